// Injected by the window bench of typed keys (tests/shell/typed_key_window_test)
// after window-screens-probe.js: on a screen shown by the owner's own clicks,
// times each real key press from its keydown to the second animation frame
// after it, in turns in the screen's own field and in a plain text box laid
// over the same view, so both meet the same load. Not a test of its own;
// defines window.__typing.
(() => {
  const frames = async (n) => { for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r)); };
  const FIELDS = {
    'chats-contact': '[data-contact-input]',
    'group-room': '[data-group-input]',
    'direct-line': '[data-order-input]',
    'settings:account': '[data-account-form="start"] input[name="email"]',
  };
  // The screen's field is looked up afresh each time: a repaint may put a
  // new element in place of the one found first.
  let selector = '';
  const currentField = () => (selector ? document.querySelector(selector) : null);
  let plain = null;
  let times = { field: [], plain: [] };
  let waiters = [];
  const count = () => times.field.length + times.plain.length;

  async function onKeydown(event) {
    const which = event.target === plain ? 'plain' : selector && event.target.matches?.(selector) ? 'field' : '';
    if (!which) return;
    // The event's own time, unless the engine stamped it ahead of the page's
    // clock (seen under GDK_SCALE=2): then the moment it reached the page.
    const start = Math.min(event.timeStamp, performance.now());
    await frames(2);
    times[which].push(performance.now() - start);
    // The next key goes to the other box, once its focus has been drawn.
    (which === 'field' ? plain : currentField())?.focus();
    await frames(2);
    const ready = count();
    waiters = waiters.filter(([n, resolve]) => (n <= ready ? (resolve(ready), false) : true));
  }
  document.addEventListener('keydown', onKeydown, true);

  async function prepare(screen) {
    await window.__screens.show(screen);
    // A panel drawn after the screen's own paint (Settings › Account) comes a little later.
    selector = FIELDS[screen];
    for (let i = 0; i < 300 && !currentField(); i++) await new Promise((r) => setTimeout(r, 100));
    if (!currentField()) throw new Error(`no field on ${screen}`);
    if (!plain) {
      plain = document.createElement('input');
      plain.type = 'text';
      plain.setAttribute('aria-label', 'Plain box');
      plain.setAttribute('data-typing-plain', '');
      plain.style.cssText = 'all: initial; position: fixed; top: 4px; right: 4px; width: 140px; border: 1px solid;'
        + ' font: 13px sans-serif; background: white; color: black;';
      document.body.append(plain);
    }
    plain.value = '';
    times = { field: [], plain: [] };
    waiters = [];
    // The screen may still be settling as it is shown (a late read repaints
    // the field, or moves the focus): the focus is asked for until it has
    // landed on the field and held there over three frames.
    for (let i = 0; i < 100; i++) {
      if (document.activeElement !== currentField()) currentField()?.focus();
      await frames(3);
      if (currentField() && document.activeElement === currentField()) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    const held = document.activeElement;
    return `the focus is on ${held?.tagName ?? 'nothing'} ${held?.outerHTML?.slice(0, 120) ?? ''}`;
  }
  // Resolves once `n` keys have been timed and the box for the next has focus.
  const next = (n) => (count() >= n ? Promise.resolve(count()) : new Promise((resolve) => waiters.push([n, resolve])));

  // The field's text typed away again, so the screen keeps no draft of the bench.
  async function finish() {
    const field = currentField();
    if (field) {
      if ('value' in field) field.value = '';
      else field.textContent = '';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }
    field?.blur();
    await frames(2);
    return times;
  }

  window.__typing = { prepare, next, finish };
})();
