// Focus through repaints. A paint may take away the control the owner just
// pressed: disable it while its work runs, redraw it as another control, or
// put the next step where it stood. Before each paint the frame holds what
// had the focus; after it, when the focus fell to the page body (or sits on
// a control that can no longer take it), it goes to that control's
// successor: the first drawn control carrying the same `data-keep-focus`
// name (a pressed "Send code" and the code field it brings), else the
// control itself once it stands and can take focus again. A control that
// stays busy over several paints is waited for. A feature that knows where
// the focus goes next asks once with `focusWhenDrawn`; that wins at the end
// of the paint that draws it. The owner's next press with the pointer ends
// any holding, so a late answer never pulls the focus back.

export const KEEP_FOCUS_ATTRIBUTE = 'data-keep-focus';

let held = null;
let asked = null;
let installedOn = null;

const nameOf = (element) => element?.getAttribute?.(KEEP_FOCUS_ATTRIBUTE) ?? '';

function pageRoot(doc) {
  return doc.getElementById('app') ?? doc.body;
}

// Focus that nothing holds: the body, the root, an element a paint took out
// of the page, or a control since disabled (which takes no keys).
export function focusLost(doc = globalThis.document) {
  const active = doc?.activeElement;
  return !active || active === doc.body || active === doc.documentElement || !active.isConnected
    || active.disabled === true;
}

function canTake(element) {
  return Boolean(element?.isConnected) && element.disabled !== true && !element.closest('[hidden], [inert]');
}

function focusOn(element, doc) {
  if (!canTake(element)) return false;
  element.focus({ preventScroll: true });
  return doc.activeElement === element;
}

/** Before a paint: remember the control holding the focus inside the page, if any. */
export function holdFocus(doc = globalThis.document) {
  if (!doc) return;
  installPointerRelease(doc);
  const active = doc.activeElement;
  if (!active || active === doc.body || active === doc.documentElement || !pageRoot(doc).contains(active)) return;
  held = { element: active, name: nameOf(active) };
}

/** A selector for an attribute holding exactly `value`, whatever its characters. */
export function attributeSelector(name, value) {
  return `[${name}="${String(value ?? '').replace(/[\\"]/gu, (one) => `\\${one}`)}"]`;
}

/**
 * One request: once a paint draws it, focus the first element matching
 * `target`, a selector, or the element `target(doc)` answers.
 */
export function focusWhenDrawn(target) {
  asked = typeof target === 'function' ? target : String(target ?? '') || null;
}

/** After a paint: put the focus back on the held control's successor when the paint lost it. */
export function restoreFocus(doc = globalThis.document) {
  if (!doc) return;
  const request = asked;
  asked = null;
  if (request) {
    const target = typeof request === 'function' ? request(doc) : Array.from(doc.querySelectorAll(request)).find(canTake);
    if (target && focusOn(target, doc)) {
      held = { element: target, name: nameOf(target) };
      return;
    }
  }
  if (!held) return;
  const { element, name } = held;
  // The morph may redraw the held control in place as another one (a busy
  // "Share invite" becoming the link's "Show QR code"): the focus then sits
  // on a control the owner never chose, and goes to the successor as well.
  const replaced = Boolean(name) && doc.activeElement === element && nameOf(element) !== name;
  if (!replaced && !focusLost(doc)) return;
  const twin = name ? Array.from(pageRoot(doc).querySelectorAll(`[${KEEP_FOCUS_ATTRIBUTE}]`))
    .find((one) => nameOf(one) === name && canTake(one)) : null;
  if (twin && focusOn(twin, doc)) return;
  if (nameOf(element) === name && focusOn(element, doc)) return;
  // Neither stands yet: with no name to find a successor by, a control gone
  // from the page is not coming back.
  if (!name && !element.isConnected) held = null;
}

/** The successor of a control some other piece meant to give the focus back to. */
export function focusSuccessorOf(element, doc = globalThis.document) {
  if (!element || !doc) return false;
  if (element.isConnected && focusOn(element, doc)) return true;
  held = { element, name: nameOf(element) };
  restoreFocus(doc);
  return !focusLost(doc);
}

// A press of the pointer starts what the owner does next: nothing held
// before it may take the focus afterwards.
function installPointerRelease(doc) {
  if (installedOn === doc || typeof doc.addEventListener !== 'function') return;
  installedOn = doc;
  doc.addEventListener('pointerdown', () => {
    held = null;
    asked = null;
  }, true);
}
