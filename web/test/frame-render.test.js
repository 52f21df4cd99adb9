// The frame in a jsdom document: the stable shell, the rail, routes, the
// toast's life, outside pages, pickers and the service alerts.
import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, key, settle } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const { render, frameHooks, chatRail, chatRailMarkup } = await import('../src/frame/frame.js');
const navigation = await import('../src/frame/navigation.js');
const { installEventDispatch, dispatchHooks } = await import('../src/frame/dispatch.js');

dispatchHooks.render = render;
installEventDispatch();

const app = () => document.getElementById('app');
const $ = (selector) => document.querySelector(selector);
const roster = (n) => Array.from({ length: n }, (_, i) => ({ orvik_id: `orvik-${i + 1}`, display_name: `Scout ${i + 1}`,
  status: 'on', standby_sessions: 1 }));

beforeEach(() => {
  app().replaceChildren();
  state.view = 'chats';
  state.projection = { roster: roster(2) };
  state.projectionError = '';
  state.toast = null;
  state.chats.railSelection = 'all';
  state.chats.railExpanded = false;
  state.systemsGroup = 'connect';
  delete window.QuillmereShell;
});

test('the first paint builds the frame once and later paints reuse it', () => {
  render();
  const shell = $('main.app-shell');
  assert.ok(shell);
  assert.equal(document.documentElement.getAttribute('data-theme'), state.theme);
  assert.equal(document.documentElement.getAttribute('data-plain'), 'true');
  assert.equal($('[data-shell-active-label]').textContent, 'Chats');
  assert.equal($('[data-shell-total]').textContent, '2 ORviks');
  assert.equal($('[data-shell-on-duty]').textContent, '2 online');
  assert.equal($('[data-shell-gallery]').getAttribute('data-chrome'), 'flush');
  const rail = $('.nav-rail');
  state.view = 'desktop';
  render();
  assert.equal($('main.app-shell'), shell);
  assert.equal($('.nav-rail'), rail, 'the rail is morphed, never rebuilt');
  assert.equal($('[data-shell-active-label]').textContent, 'Team');
  assert.equal($('.nav-item[data-nav="desktop"]').getAttribute('aria-current'), 'page');
  assert.equal($('.nav-item[data-nav="chats"]').getAttribute('aria-current'), 'false');
  assert.equal($('.nav-item[data-nav="systems"]').getAttribute('aria-current'), 'false');
  assert.equal($('[data-shell-gallery]').getAttribute('data-chrome'), 'page');
});

test('with the binding store unavailable the title bar shows the total and no online count', () => {
  state.projection = { roster: roster(1), binding_store_state: 'unavailable' };
  render();
  assert.equal($('[data-shell-total]').textContent, '1 ORvik');
  assert.equal($('[data-shell-on-duty]').hidden, true);
});

test('seven active orviks with the sixth selected: five rail items and a Show more fold that holds the selection', () => {
  state.projection = { roster: roster(7) };
  state.chats.railSelection = 'orvik-6';
  render();
  const items = document.querySelectorAll('[data-rail-orvik]');
  assert.deepEqual(Array.from(items, (el) => el.getAttribute('data-rail-orvik')),
    ['orvik-1', 'orvik-2', 'orvik-3', 'orvik-4', 'orvik-5']);
  const fold = $('[data-rail-fold]');
  assert.equal(fold.getAttribute('data-rail-fold'), 'expand');
  assert.equal(fold.textContent, 'Show more');
  assert.equal(fold.getAttribute('aria-expanded'), 'false');
  assert.match(fold.getAttribute('aria-label'), /the open ORvik is folded away$/);
  assert.equal(fold.hasAttribute('data-holds-selection'), true);
  click(fold);
  assert.equal(state.chats.railExpanded, true);
  assert.equal(document.querySelectorAll('[data-rail-orvik]').length, 7);
  assert.equal($('[data-rail-fold]').hasAttribute('data-holds-selection'), false, 'open, the fold holds nothing');
  assert.equal($('[data-rail-orvik="orvik-6"]').getAttribute('aria-current'), 'page');
  assert.equal($('[data-rail-fold]').textContent, 'Show less');
});

test("the rail's chat part is chatRail's model, drawn by chatRailMarkup, with the selected orvik current on Chats only", () => {
  state.projection = { roster: roster(7) };
  state.chats.railSelection = 'orvik-2';
  const model = chatRail();
  assert.deepEqual(model.items.filter((item) => item.kind === 'orvik').map((item) => [item.orvikId, item.selected]),
    [['orvik-1', false], ['orvik-2', true], ['orvik-3', false], ['orvik-4', false], ['orvik-5', false]]);
  assert.deepEqual([model.fold.action, model.fold.holdsSelection], ['expand', false]);
  const { html, current } = chatRailMarkup('chats');
  assert.deepEqual(current, [['data-rail-orvik', 'orvik-2']]);
  assert.deepEqual(chatRailMarkup('desktop').current, []);
  render();
  const drawn = document.createElement('div');
  drawn.innerHTML = html;
  assert.deepEqual(Array.from(drawn.querySelectorAll('[data-rail-orvik], [data-rail], [data-rail-fold]'), (el) => el.outerHTML),
    Array.from($('.nav-rail').querySelectorAll('[data-rail-orvik], [data-rail], [data-rail-fold]'), (el) => {
      const copy = el.cloneNode(true);
      copy.removeAttribute('aria-current');
      return copy.outerHTML;
    }));
});

test('the rail marks the screen shown, and only it, from screen to screen and through a rail that changes', () => {
  state.projection = { roster: roster(3) };
  const current = () => Array.from(document.querySelectorAll('.nav-rail [aria-current="page"]'),
    (el) => `${el.getAttribute('data-nav') ?? el.getAttribute('data-rail-orvik')}=${el.getAttribute('aria-current')}`);
  // [what, the route, the rail's selection, the orviks, the items marked after]
  const cases = [
    ['the Team board', 'desktop', 'all', 3, ['desktop=page']],
    ['an orvik in Chats', 'chats', 'orvik-2', 3, ['chats=page', 'orvik-2=page']],
    ['another orvik', 'chats', 'orvik-3', 3, ['chats=page', 'orvik-3=page']],
    ['the same orvik, the rail drawn with one more', 'chats', 'orvik-3', 4, ['chats=page', 'orvik-3=page']],
    ['back to the Team board', 'desktop', 'orvik-3', 4, ['desktop=page']],
  ];
  for (const [what, view, selection, count, marked] of cases) {
    state.projection = { roster: roster(count) };
    state.view = view;
    state.chats.railSelection = selection;
    state.chats.filterSet = selection === 'all' ? {} : { [selection]: true };
    render();
    assert.deepEqual(current(), marked, what);
    // The rail's places not shown say so; its chat items carry no mark but the current one's.
    assert.deepEqual(Array.from(document.querySelectorAll('.nav-item'), (el) => el.getAttribute('aria-current'))
      .filter((mark) => mark !== 'page'), ['false', 'false'], what);
    assert.equal(document.querySelectorAll('.rail-chat-item[aria-current]:not([aria-current="page"])').length, 0, what);
  }
});

test('old route names resolve in one hop and only through the table own keys', () => {
  const cases = [['brief', 'desktop'], ['clearances', 'desktop'], ['field', 'chats'], ['toString', 'toString'],
    ['__proto__', '__proto__'], ['systems', 'systems']];
  for (const [name, route] of cases) assert.equal(navigation.resolveRouteAlias(name), route, name);
  state.view = 'toString';
  render();
  assert.equal(state.view, 'chats', 'an unknown route draws Chats');
  assert.equal($('[data-shell-gallery]').getAttribute('data-route-key'), 'chats');
});

test('a route change replaces the gallery and scrolls it to the top; the same route keeps its scroll', () => {
  state.view = 'desktop';
  render();
  const gallery = $('[data-shell-gallery]');
  const root = gallery.firstElementChild;
  gallery.scrollTop = 120;
  render();
  assert.equal(gallery.firstElementChild, root);
  assert.equal(gallery.scrollTop, 120);
  // The scroll goes back while the old screen stands: a scroll set after the
  // new screen is written lays the page out inside the paint.
  let scrolledOver = '';
  const scroll = Object.getOwnPropertyDescriptor(window.Element.prototype, 'scrollTop');
  Object.defineProperty(gallery, 'scrollTop', { configurable: true, get() { return scroll.get.call(this); },
    set(value) {
      scrolledOver = this.firstElementChild?.getAttribute('data-screen-root') ?? '';
      scroll.set.call(this, value);
    } });
  try {
    navigation.activateShellView('systems');
  } finally {
    delete gallery.scrollTop;
  }
  assert.notEqual(gallery.firstElementChild, root);
  assert.equal(gallery.scrollTop, 0);
  assert.equal(scrolledOver, 'desktop', 'scrolled to the top over the screen being left');
  assert.equal(gallery.firstElementChild.getAttribute('data-screen-root'), 'systems');
});

test('a change of screen forgets the way back to a profile and unticks the backup Journal box', () => {
  state.view = 'systems';
  state.backup = { ...state.backup, includeJournal: true, returnToProfileId: 'o1' };
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.id = 'backup-include-journal';
  box.checked = true;
  document.body.appendChild(box);
  navigation.activateShellView('desktop');
  assert.equal(state.backup.includeJournal, false);
  assert.equal(state.backup.returnToProfileId, '');
  assert.equal(box.checked, false);
  box.remove();
});

test('Settings: rows, the default row, jumps and an unknown row', () => {
  state.view = 'chats';
  navigation.activateShellView('systems');
  assert.equal($('[data-settings-detail]').getAttribute('data-settings-detail'), 'connect');
  click($('[data-systems-group-select="pair"]'));
  assert.equal(state.systemsGroup, 'pair');
  assert.equal($('[data-systems-group-select="pair"]').getAttribute('aria-current'), 'page');
  state.ownerDevices.filterStatus = 'revoked';
  click($('.nav-item[data-nav="systems"]'));
  assert.equal(state.systemsGroup, 'connect', 'the rail lands on AI apps');
  assert.equal(state.ownerDevices.filterStatus, 'all', 'and resets the phones filter');
  const jumps = [['install', 'updates'], ['phones', 'connect'], ['backup', 'backup']];
  for (const [row, target] of jumps) assert.equal(navigation.systemsJumpTarget(row), target);
  state.systemsGroup = 'nonsense';
  render();
  assert.equal($('[data-settings-detail]').getAttribute('data-settings-detail'), 'connect');
});

test('without an orvik each destination shows its own empty state with one way to create one', () => {
  state.projection = { roster: [] };
  for (const view of ['chats', 'desktop', 'systems']) {
    state.view = view;
    render();
    const empty = $(`[data-destination-empty="${view}"]`);
    assert.ok(empty, view);
    assert.equal(empty.querySelector('button[data-empty-cta]').getAttribute('data-nav'), 'recruitment');
  }
  click($('[data-empty-cta]'));
  assert.equal(state.view, 'recruitment');
  assert.equal($('[data-shell-active-label]').textContent, 'New ORvik');
});

test('a replaced toast lives a full 6,000 ms from its own first paint', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    state.toast = { title: 'First', body: '', tone: 'green' };
    render();
    mock.timers.tick(5000);
    const second = { title: 'Second', body: '', tone: 'amber' };
    state.toast = second;
    render();
    mock.timers.tick(1500);
    assert.equal(state.toast, second, 'the first toast timer never removes its successor');
    render();
    mock.timers.tick(4499);
    assert.equal(state.toast, second, 'a repaint of the same toast does not restart its time');
    assert.equal($('.toast h3').textContent, 'Second');
    mock.timers.tick(1);
    assert.equal(state.toast, null);
    assert.equal($('.toast'), null);
  } finally {
    mock.timers.reset();
  }
});

test('a toast leaves with the screen it was shown over, and stays while that screen repaints', () => {
  // Settings › Contacts' code, then Settings › AI apps; a conversation's toast, then another conversation.
  const cases = [
    ['systems', () => { state.systemsGroup = 'contacts'; }, () => { state.systemsGroup = 'connect'; }],
    ['chats', () => { state.chats.selected = 'c:o1:c1'; }, () => { state.chats.selected = 'c:o1:c2'; }],
    ['desktop', () => {}, () => { state.view = 'systems'; }],
  ];
  for (const [view, before, after] of cases) {
    state.view = view;
    before();
    render();
    state.toast = { title: 'Code ready', body: 'Read it to them — it works once.', tone: 'green' };
    render();
    render();
    assert.equal($('.toast h3')?.textContent, 'Code ready', `${view}: a repaint of its own screen keeps it`);
    after();
    render();
    assert.equal(state.toast, null, `${view}: the next screen has no toast of the last`);
    assert.equal($('.toast'), null, view);
  }
  // A toast raised as the owner moves on is shown on the screen it was first drawn over.
  state.view = 'desktop';
  render();
  state.toast = { title: 'Sent', body: '', tone: 'green' };
  state.view = 'systems';
  render();
  render();
  assert.equal($('.toast h3')?.textContent, 'Sent');
});

test('the toast close button removes it at once', () => {
  state.toast = { title: 'Saved', body: 'Done', tone: 'green' };
  render();
  click($('[data-toast-dismiss]'));
  assert.equal(state.toast, null);
  assert.equal($('.toast'), null);
});

test('outside pages: only official https addresses reach the desktop, and a failure names the host', async () => {
  const shell = fakeShell((command) => (command === 'desktop_open_external'
    ? Promise.reject('Quillmere couldn\'t open your browser.') : Promise.resolve({})));
  window.QuillmereShell = shell;
  const refused = ['http://quillmere.app/', 'https://quillmere.app/a%20b', 'https://quillmere.app:443/',
    'https://user@quillmere.app/', 'https://evil.example/', 'https://quillmere.app/a b', 'https://quillmere.app/(x)'];
  for (const url of refused) {
    assert.equal(await navigation.openExternalPage(url), false, url);
    assert.deepEqual(state.externalOpen, { url, phase: 'failed' });
    assert.equal(state.toast.body, 'Quillmere only opens official Quillmere pages.');
  }
  assert.equal(shell.calls.length, 0, 'nothing refused is ever sent');
  assert.equal(await navigation.openExternalPage('https://WWW.quillmere.app/help'), false);
  assert.deepEqual(shell.calls, [{ command: 'desktop_open_external', args: { url: 'https://WWW.quillmere.app/help' } }]);
  assert.equal(state.toast.body, 'Visit WWW.quillmere.app in your browser to continue.');
  window.QuillmereShell = fakeShell(() => Promise.resolve({ state: 'opened' }));
  assert.equal(await navigation.openExternalPage('https://quillmere.app/download'), true);
  assert.equal(state.externalOpen.phase, 'opened');
  assert.equal(state.toast.title, 'Opened in your browser');
});

test('a click on an external link never navigates and goes through the opener', async () => {
  const shell = fakeShell(() => Promise.resolve({ state: 'opened' }));
  window.QuillmereShell = shell;
  render();
  const link = document.createElement('a');
  link.href = 'https://quillmere.app/help';
  link.target = '_blank';
  link.innerHTML = '<span data-nav="desktop">Help</span>';
  $('[data-screen-root]').appendChild(link);
  const event = new window.MouseEvent('click', { bubbles: true, cancelable: true });
  link.firstChild.dispatchEvent(event);
  await settle();
  assert.equal(event.defaultPrevented, true);
  assert.equal(state.view, 'chats', 'the data-nav inside the link was not taken');
  assert.deepEqual(shell.calls.map((c) => c.args.url), ['https://quillmere.app/help']);
});

test('path pickers: absent without the dialog facility; answers read as paths', async () => {
  assert.equal(navigation.pathPickerAvailable(), false);
  assert.equal(navigation.browseControl('data-backup-browse', 'backup folder'), '');
  assert.equal(await navigation.openPathPicker(), null);
  const answers = [['/a/b', '/a/b'], [null, ''], [{ path: '/r' }, '/r'], [['/x', '/y'], '/x']];
  for (const [answer, expected] of answers) {
    window.QuillmereShell = { dialog: { open: async () => answer } };
    assert.equal(await navigation.openPathPicker({ directory: true }), expected);
  }
  window.QuillmereShell = { dialog: { open: async () => ['/x', '', { path: '/z' }] } };
  assert.deepEqual(await navigation.openPathsPicker(), ['/x', '/z']);
  window.QuillmereShell = { dialog: { open: async () => { throw new Error('boom'); } } };
  assert.equal(await navigation.openPathPicker(), null);
  assert.match(navigation.browseControl('data-backup-browse', 'backup folder'), /aria-label="Browse backup folder">Browse…</);
});

test('raw failure text never reaches a frame screen', () => {
  const raw = 'ECONNREFUSED connect /home/owner/.quillmere/orvik-7f3a/ipc.sock token=abcdef0123456789abcdef0123456789';
  state.projection = null;
  state.projectionError = raw;
  for (const view of ['chats', 'desktop', 'rolecard', 'systems', 'recruitment']) {
    state.view = view;
    render();
    const text = app().textContent;
    assert.doesNotMatch(text, /ECONNREFUSED|\/home\/|\.sock|abcdef0123/, view);
  }
  state.view = 'desktop';
  render();
  assert.match(app().textContent, /Quillmere cannot reach part of the local service right now/);
});

test('the session release focus instruction lands once, falling back outward', async () => {
  const { applySessionReleaseFocus } = await import('../src/frame/frame.js');
  const probe = document.createElement('div');
  document.body.appendChild(probe);
  const cases = [
    ['<div data-session-release-dialog tabindex="-1"><button data-session-release-cancel>c</button>'
      + '<button data-session-release-confirm>ok</button></div>', { kind: 'dialog', initialFocus: 'cancel' }, '[data-session-release-cancel]'],
    ['<div data-session-release-dialog tabindex="-1"><button data-session-release-cancel disabled>c</button>'
      + '<button data-session-release-confirm disabled>ok</button></div>', { kind: 'dialog', initialFocus: 'cancel' }, '[data-session-release-dialog]'],
    ['<button id="rel-1">release</button>', { kind: 'row-release', ref: 'rel-1' }, '#rel-1'],
    ['<div data-readiness-state="ready">card</div>', { kind: 'row-release', ref: 'gone' }, '[data-readiness-state]'],
    ['<section data-driving-now tabindex="-1">now</section>', { kind: 'section', ref: 'driving-now' }, '[data-driving-now]'],
  ];
  for (const [html, instruction, expected] of cases) {
    probe.innerHTML = html;
    document.body.focus();
    state.sessionReleaseFocus = instruction;
    applySessionReleaseFocus();
    assert.equal(document.activeElement, probe.querySelector(expected), JSON.stringify(instruction));
    assert.equal(state.sessionReleaseFocus, null, 'the instruction is used once');
  }
  probe.remove();
});

test('the rail draws its own tips beside each item, inside the window, and never the engine\'s title tip', async () => {
  const tips = await import('../src/frame/rail-tips.js');
  const view = { width: 960, height: 640 };
  const place = (anchor, tip) => tips.railTipPlacement({ height: 48, ...anchor }, tip, view);
  for (const [name, anchor, tip, expected] of [
    ['beside, centred', { top: 100, right: 70 }, { width: 60, height: 24 }, { left: 78, top: 112 }],
    ['near the bottom', { top: 600, right: 70 }, { width: 60, height: 24 }, { left: 78, top: 612 }],
    ['past the bottom', { top: 620, right: 70 }, { width: 60, height: 40 }, { left: 78, top: 596 }],
    ['above the top', { top: -30, right: 70 }, { width: 60, height: 24 }, { left: 78, top: 4 }],
    ['wider than the room', { top: 100, right: 70 }, { width: 920, height: 24 }, { left: 36, top: 112 }],
  ]) assert.deepEqual(place(anchor, tip), expected, name);

  state.chats.railExpanded = true;
  render();
  tips.installRailTips(document, { afterPaint: frameHooks.afterPaint });
  const items = [...document.querySelectorAll('.nav-rail button')].filter((el) => el.hasAttribute('data-rail-tip'));
  assert.ok(items.some((el) => el.matches('[data-nav="chats"]')) && items.some((el) => el.matches('[data-rail-orvik]')));
  assert.equal(document.querySelector('.nav-rail [title]'), null, 'no rail item carries a title');
  const orvik = $('[data-rail-orvik="orvik-2"]');
  orvik.getBoundingClientRect = () => ({ left: 8, right: 68, top: 300, bottom: 348, width: 60, height: 48 });
  orvik.dispatchEvent(new window.MouseEvent('pointerover', { bubbles: true }));
  const tip = $('[data-rail-tip-box]');
  assert.equal(tip.hidden, false);
  assert.equal(tip.textContent, 'Scout 2');
  assert.equal(tip.getAttribute('aria-hidden'), 'true', 'the button already carries its name');
  assert.ok(parseInt(tip.style.left, 10) >= 68, 'to the right of the item, not over the next one');
  // A repaint that moves the item (a toast's strip appearing) takes the tip along.
  orvik.getBoundingClientRect = () => ({ left: 8, right: 68, top: 250, bottom: 298, width: 60, height: 48 });
  tips.refreshRailTip();
  assert.ok(parseInt(tip.style.top, 10) < 290 && parseInt(tip.style.top, 10) > 240, tip.style.top);
  // A paint leaves the layout alone; the tip follows its item on the next frame.
  let measured = 0;
  orvik.getBoundingClientRect = () => {
    measured += 1;
    return { left: 8, right: 68, top: 400, bottom: 448, width: 60, height: 48 };
  };
  render();
  assert.equal(measured, 0, 'nothing measured inside the paint');
  await new Promise((resolve) => window.requestAnimationFrame(() => setTimeout(resolve, 0)));
  assert.ok(measured > 0 && parseInt(tip.style.top, 10) > 390, tip.style.top);
  orvik.dispatchEvent(new window.MouseEvent('pointerout', { bubbles: true, relatedTarget: document.body }));
  assert.equal(tip.hidden, true);
  orvik.dispatchEvent(new window.MouseEvent('pointerover', { bubbles: true }));
  document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(tip.hidden, true, 'Escape takes it away');
});

test('the online count is the orviks connected now, the number each header calls Online', async () => {
  // The Chats area gives the frame its count, as the page installs it (last
  // in this file: the Chats screen stays installed).
  const { installChatsScreen } = await import('../src/conversations/chats-screen.js');
  const { registerScreen } = await import('../src/frame/screens.js');
  const { keyboardHooks } = await import('../src/frame/keyboard.js');
  installChatsScreen({ registerScreen, frameHooks, dispatchHooks, keyboardHooks, render });
  const cases = [
    { row: { status: 'on', standby_sessions: 1 }, online: 1 },
    // On duty through a recent session, but no live connection: not online.
    { row: { status: 'on', standby_sessions: 0, live_binding_count: 1 }, online: 0 },
    { row: { status: 'on' }, online: 0 },
    { row: { status: 'on', standby_sessions: 2, archived: true }, online: 0 },
  ];
  for (const { row, online } of cases) {
    state.projection = { roster: [{ orvik_id: 'orvik-1', display_name: 'Scout 1', ...row }, roster(1)[0]]
      .map((r, i) => ({ ...r, orvik_id: `orvik-${i + 1}` })) };
    render();
    assert.equal($('[data-shell-on-duty]').textContent, `${online + 1} online`, JSON.stringify(row));
  }
});

test('the title bar names the Chats route whatever its rail shows: all, the rooms or one orvik', async () => {
  // The Chats screen is installed by the test above; the rail is set as its press sets it.
  const { setChatRail } = await import('../src/conversations/chats-rail.js');
  state.projection = { roster: roster(2) };
  state.view = 'chats';
  for (const selection of ['all', 'groups', 'orvik-2', 'groups']) {
    setChatRail(selection);
    render();
    assert.equal($('[data-shell-active-label]').textContent, 'Chats', selection);
  }
});

test('Chats lends the dispatch its rows: a skill link opens on the selected orvik\'s Direct line, and the menu key on a '
  + 'row\'s More button opens that row\'s menu', async () => {
  // The Chats screen is installed by the tests above.
  state.projection = { roster: roster(2) };
  state.view = 'desktop';
  state.selectedOrvikId = 'orvik-2';
  state.chats.selected = '';
  render();
  const link = document.createElement('button');
  link.setAttribute('data-skill-link', 'true');
  document.body.appendChild(link);
  click(link);
  await settle();
  link.remove();
  assert.equal(state.view, 'chats');
  assert.equal(state.chats.selected, 'dl:orvik-2');
  assert.deepEqual([state.toast?.title, state.toast?.tone], ['Skill review', 'amber']);

  const opened = [];
  const before = dispatchHooks.openChatCtxMenu;
  dispatchHooks.openChatCtxMenu = (target) => {
    opened.push(target.getAttribute('data-cv-row'));
    return true;
  };
  const host = document.createElement('div');
  host.innerHTML = '<div class="row-wrap"><div class="chat-row" tabindex="0" data-cv-row="dl:orvik-1"></div>'
    + '<button type="button" class="chat-row-more" data-ux7-rowmenu="dl:orvik-1">More</button></div>'
    + '<button type="button" id="elsewhere">Elsewhere</button>';
  document.body.appendChild(host);
  try {
    // [where the key is pressed, the key, the menus opened after]
    const cases = [
      ['the More button beside the row', { key: 'F10', shiftKey: true }, ['dl:orvik-1']],
      ['the More button, the ContextMenu key', { key: 'ContextMenu' }, ['dl:orvik-1', 'dl:orvik-1']],
      ['a button outside any row', { key: 'ContextMenu' }, ['dl:orvik-1', 'dl:orvik-1']],
    ];
    for (const [where, init, after] of cases) {
      const target = where.startsWith('a button') ? host.querySelector('#elsewhere') : host.querySelector('.chat-row-more');
      const event = key(target, init);
      assert.deepEqual(opened, after, where);
      assert.equal(event.defaultPrevented, !where.startsWith('a button'), where);
    }
  } finally {
    host.remove();
    dispatchHooks.openChatCtxMenu = before;
  }
});
