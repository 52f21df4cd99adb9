// The Team board in jsdom: the saved order against the roster, the sort
// lens and its keys, Move buttons and their announcement, the default
// orvik's card, and the default confirmation read back from the snapshot.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, key, settle } from './frame-harness.js';

let state;
let board;
let replaceRegion;
const store = { answer: null, snapshot: null, error: '', async setDefaultOrvik() { return this.answer; },
  getSnapshot() { return this.snapshot; }, getActionError() { return this.error; } };

function paint() {
  replaceRegion(document.getElementById('app'), board.orviksScreen());
  return document.getElementById('app');
}

const stored = () => JSON.parse(window.localStorage.getItem('quillmere.desktop.orviks.v1'));

before(async () => {
  installDom();
  ({ state } = await import('../src/core/app-state.js'));
  // The board's screen with its model, its lines and its confirmations.
  board = { ...(await import('../src/roster/team-board.js')), ...(await import('../src/roster/team-board-model.js')),
    ...(await import('../src/roster/team-board-lines.js')), ...(await import('../src/roster/team-board-governance.js')) };
  ({ replaceRegion } = await import('../src/frame/dom-morph.js'));
  const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
  installEventDispatch();
  dispatchHooks.requestFrame = (fn) => fn();
  board.installTeamBoard({ registerScreen: () => {}, dispatchHooks, render: paint, store });
  const { installChatsScreen } = await import('../src/conversations/chats-screen.js');
  installChatsScreen({ render: paint });
});

test('the saved order is kept before the first snapshot and reconciled after it', () => {
  state.projection = null;
  state.orvikBoard.order = ['gone'];
  assert.deepEqual(board.orvikBoardOrder(), ['gone'], 'before the first snapshot the order is untouched');
  state.projection = { roster: [] };
  assert.deepEqual(board.orvikBoardOrder(), ['gone'], 'nor against an empty roster');
  state.projection = { roster: [{ orvik_id: 'x' }, { orvik_id: 'y' }] };
  state.orvikBoard.order = ['y', 'gone', 'y'];
  assert.deepEqual(board.orvikBoardOrder(), ['y', 'x']);
  assert.deepEqual(stored().order, ['y', 'x']);
});

test('the sort lens: a new mode is chosen, announced and stored; the chosen one changes nothing', () => {
  state.projection = { roster: [{ orvik_id: 'a' }, { orvik_id: 'b' }] };
  state.orvikBoard.sort = 'custom';
  window.localStorage.clear();
  assert.equal(board.chooseOrvikSort('recent'), true);
  assert.equal(state.orvikBoard.announce, 'Sorted by Recently active');
  assert.equal(stored().sort, 'recent');
  window.localStorage.clear();
  assert.equal(board.chooseOrvikSort('recent'), false);
  assert.equal(board.chooseOrvikSort('bogus'), false);
  assert.equal(window.localStorage.getItem('quillmere.desktop.orviks.v1'), null, 'nothing is written');
  paint().querySelector('[data-orvik-sort="recent"]').focus();
  key(document.activeElement, { key: 'ArrowRight' });
  assert.equal(state.orvikBoard.sort, 'name');
  assert.equal(document.activeElement.getAttribute('data-orvik-sort'), 'name');
  key(document.activeElement, { key: 'ArrowRight' });
  assert.equal(state.orvikBoard.sort, 'custom', 'wraps');
  assert.equal(state.orvikBoard.announce, 'Showing your order');
});

test('the default card comes first without order controls; Move walks the others and is announced', async () => {
  state.orvikBoard.sort = 'custom';
  state.orvikBoard.order = [];
  state.projection = { default_orvik: 'd', roster: [
    { orvik_id: 'a', display_name: 'Ann' }, { orvik_id: 'd', display_name: 'Dee' },
    { orvik_id: 'x', display_name: 'Gone', archived: true }, { orvik_id: 'b', display_name: 'Bee' },
    { orvik_id: 'c', display_name: 'Cee' },
  ] };
  let root = paint();
  const names = () => Array.from(root.querySelectorAll('.orvik-card-name')).map((el) => el.textContent);
  assert.deepEqual(names(), ['Dee', 'Ann', 'Bee', 'Cee']);
  const first = root.querySelector('[data-orvik-card="d"]');
  assert.match(first.textContent, /★ Default/);
  assert.equal(first.querySelector('[data-orvik-drag], [data-orvik-move], [data-orvik-default-arm]'), null);
  assert.equal(first.hasAttribute('data-orvik-drop'), false);
  assert.equal(root.querySelector('[data-orvik-move="up"][data-orvik-id="a"]').disabled, true);
  root.querySelector('[data-orvik-move="up"][data-orvik-id="c"]').click();
  await settle();
  root = document.getElementById('app');
  assert.deepEqual(names(), ['Dee', 'Ann', 'Cee', 'Bee']);
  assert.equal(state.orvikBoard.announce, 'Moved Cee to position 3 of 4');
  assert.deepEqual(stored(), { sort: 'custom', order: ['a', 'd', 'x', 'c', 'b'] }, 'the archived slot stays put');
  assert.equal(document.activeElement.getAttribute('data-orvik-move'), 'up', 'focus stays on the same arrow');
  assert.match(root.querySelector('[data-archived-roster]').textContent, /Archived · 1/);

  state.projection.roster = state.projection.roster.slice(0, 2);
  assert.equal(paint().querySelector('[data-orvik-drag]'), null, 'one card besides the default: no order controls');
  state.projection.roster = [{ orvik_id: 'a' }];
  assert.equal(paint().querySelector('[data-orvik-sort]'), null, 'one orvik: no sort control');
});

test("the board's head opens the lists' New menu under its own button, by press and by Control+N", () => {
  state.view = 'desktop';
  state.projection = { roster: [{ orvik_id: 'a', display_name: 'Ann' }] };
  const menuItems = () => Array.from(document.querySelectorAll('.gallery-header [data-ux7-new-menu] [role="menuitem"]'),
    (item) => item.textContent);
  paint().querySelector('.gallery-header [data-ux7-new="team"]').click();
  assert.deepEqual(menuItems(), ['New contact', 'New group', 'New ORvik']);
  assert.equal(document.activeElement.textContent, 'New contact');
  assert.equal(document.querySelector('[data-ux7-new-item="orvik"]').getAttribute('data-nav'), 'recruitment');
  key(document.activeElement, { key: 'Escape' });
  assert.deepEqual(menuItems(), []);
  assert.equal(document.activeElement.getAttribute('data-ux7-new'), 'team', 'the focus goes back to the button');
  key(document.body, { key: 'n', ctrlKey: true });
  assert.equal(state.view, 'desktop', 'the Team board stays');
  assert.deepEqual(menuItems(), ['New contact', 'New group', 'New ORvik']);
  key(document.activeElement, { key: 'Escape' });
});

test('the default confirmation is confirmed only when the snapshot bears it out', async () => {
  state.projection = { default_orvik: 'a', roster: [{ orvik_id: 'a', display_name: 'Ann' }, { orvik_id: 'b', display_name: 'Bee' }] };
  state.orvikDefault = {};
  let root = paint();
  root.querySelector('[data-orvik-default-arm="b"]').click();
  await settle();
  root = document.getElementById('app');
  const dialog = root.querySelector('[data-orvik-default-dialog="b"]');
  assert.equal(dialog.getAttribute('role'), 'alertdialog');
  assert.equal(root.querySelector('#orvik-default-title').textContent, 'Make Bee the default ORvik?');
  // Drawn from the dialog contract: a head with the h2, a body with the description and the buttons.
  assert.deepEqual([...dialog.children].map((part) => part.className), ['modal-head', 'modal-body']);
  assert.equal(dialog.querySelector('.modal-head > h2').id, 'orvik-default-title');
  assert.equal(dialog.querySelector('.modal-body > p').id, dialog.getAttribute('aria-describedby'));
  assert.equal(dialog.querySelectorAll('.modal-body button').length, 2);
  assert.match(dialog.getAttribute('style'), /width: min\(480px, ?94%\)/);
  assert.equal(document.activeElement.getAttribute('data-orvik-default-confirm'), 'b');

  store.answer = { default_orvik: 'b' };
  store.snapshot = { default_orvik: 'a', roster: [{ orvik_id: 'b', is_default: false }] };
  await board.confirmDefault();
  assert.equal(state.orvikDefault.confirmId, 'b', 'not borne out: the dialog stays');
  assert.equal(state.orvikDefault.error, 'Quillmere could not verify the new default ORvik. Try again.');

  store.snapshot = { default_orvik: 'b', roster: [{ orvik_id: 'b', display_name: 'Bee', is_default: true }] };
  await board.confirmDefault();
  assert.equal(state.orvikDefault.confirmId, '');
  assert.equal(state.toast.title, 'Default ORvik changed');
  assert.match(state.toast.body, /^Bee is now listed first/);

  state.orvikDefault = { confirmId: 'b' };
  paint();
  key(document.body, { key: 'Escape' });
  assert.equal(state.orvikDefault.confirmId, '', 'Escape closes it');
});

test('a refused archive or default change is worded by the governance wording, never shown raw', async () => {
  state.projection = { default_orvik: 'a', roster: [{ orvik_id: 'a', display_name: 'Ann' }, { orvik_id: 'b', display_name: 'Bee' }] };
  const cases = [
    ['b has an active Codex session', 'Close the active session before archiving this ORvik.'],
    ['b is the default ORvik', 'Choose another default before archiving this ORvik.'],
    ['The registry is locked.', 'The registry is locked.'],
  ];
  store.archiveOrvik = async () => null;
  try {
    for (const [refusal, words] of cases) {
      store.answer = null;
      store.error = refusal;
      state.orvikGovernance = { confirm: { action: 'archive', orvikId: 'b' } };
      await board.applyGovernance();
      assert.equal(state.orvikGovernance.error, words, `archive: ${refusal}`);
      assert.equal(paint().querySelector('[data-orvik-archive-dialog="b"]')?.textContent.includes(words), true, refusal);
      state.orvikDefault = { confirmId: 'b' };
      await board.confirmDefault();
      assert.equal(state.orvikDefault.error, words, `default: ${refusal}`);
      assert.equal(paint().querySelector('[data-orvik-default-dialog="b"] .governance-error').textContent, words, refusal);
    }
  } finally {
    delete store.archiveOrvik;
    store.error = '';
    state.orvikGovernance = {};
    state.orvikDefault = {};
  }
});

test('a card is drawn again only when what it shows changed, its clock words at their own grain', async () => {
  const { drawnKeyedLists } = await import('../src/frame/keyed-list.js');
  // Each line is the keyed list of its cards (one a line: nothing is laid out
  // here); a card is drawn again when its version moves, and so is its line.
  const cardRows = () => {
    board.orviksScreen();
    return drawnKeyedLists().get('team-board').map((line) => {
      line.draw();
      return { line, cards: drawnKeyedLists().get(`team-board:${line.key}`) };
    });
  };
  const versions = () => new Map(cardRows().flatMap(({ line, cards }) => cards.map((card) => [card.key,
    `${line.version}\u0000${card.version}`])));
  const t0 = 1_800_000_000_000;
  const roster = [
    { orvik_id: 'a', display_name: 'Ann' },
    // Active recently, "1m ago": its basis turns at 2 minutes.
    { orvik_id: 'b', display_name: 'Bee', live_binding_count: 1, last_activity_ms: t0 - 90_000 },
    { orvik_id: 'c', display_name: 'Cee', standby_sessions: 0, last_activity_ms: t0 - 3 * 86_400_000 },
    { orvik_id: 'd', display_name: 'Dee' },
  ];
  Object.assign(state, { now: t0, orvikDefault: {}, projection: { default_orvik: 'a', roster } });
  state.orvikBoard.sort = 'custom';
  state.orvikBoard.drag = null;
  const liveness = state.daemonLiveness;
  const cases = [
    ['nothing new', () => {}, []],
    ['a new snapshot with the same records', () => {
      state.projection = { ...state.projection, roster: state.projection.roster.map((row) => ({ ...row })) };
    }, []],
    ['a role changed in a new snapshot', () => {
      state.projection = { ...state.projection, roster: state.projection.roster.map((row) => (
        { ...row, ...(row.orvik_id === 'c' ? { role: 'Writes the plans' } : {}) })) };
    }, ['board:c']],
    ['a second later', () => { state.now = t0 + 1_000; }, []],
    ['the minute a card shows turns', () => { state.now = t0 + 30_000; }, ['board:b']],
    ['one service reads running', () => { state.daemonLiveness = { ...liveness, byId: { d: 'running' } }; }, ['board:d']],
    ['a drag over another card', () => { state.orvikBoard.drag = { id: 'b', overId: 'd', before: false }; },
      ['board:b', 'board:d']],
    ['the drag moves to the upper half', () => { state.orvikBoard.drag = { id: 'b', overId: 'd', before: true }; },
      ['board:d']],
  ];
  try {
    let before = versions();
    for (const [what, change, redrawn] of cases) {
      change();
      const after = versions();
      assert.deepEqual([...after.keys()], [...before.keys()], what);
      const moved = (at) => [...after].filter(([card, version]) => before.get(card)?.split('\u0000')[at]
        !== version.split('\u0000')[at]).map(([card]) => card);
      assert.deepEqual(moved(1), redrawn, `${what}: the cards`);
      assert.deepEqual(moved(0), redrawn, `${what}: their lines`);
      before = after;
    }
    const card = (id) => cardRows().flatMap(({ cards }) => cards).find((one) => one.key === `board:${id}`).draw();
    assert.match(card('b'), /active 2m ago/);
    assert.match(card('c'), /Writes the plans/);
    assert.match(card('d'), /Available/);
  } finally {
    state.daemonLiveness = liveness;
    state.orvikBoard.drag = null;
  }
});

test('each new snapshot puts the cards where the lens puts them, and shows the new rows', () => {
  const t0 = 1_800_000_000_000;
  const row = (id, name, ago, extra = {}) => ({ orvik_id: id, display_name: name, last_activity_ms: t0 - ago * 60_000, ...extra });
  Object.assign(state, { now: t0, orvikDefault: {} });
  state.orvikBoard.order = ['a', 'b', 'c', 'd'];
  state.orvikBoard.drag = null;
  const names = () => Array.from(paint().querySelectorAll('.orvik-card-name'), (el) => el.textContent).join(' ');
  let roster = [row('a', 'Ann', 4), row('b', 'Bee', 3), row('c', 'Cee', 2), row('d', 'Dee', 1)];
  // Each step is a new snapshot: every row a new object, as each poll brings.
  const steps = [
    ['custom', 'the same rows', (rows) => rows, 'Ann Bee Cee Dee'],
    ['custom', 'a role changed', (rows) => rows.map((one) => (one.orvik_id === 'b' ? { ...one, role: 'Plans' } : one)),
      'Ann Bee Cee Dee'],
    ['recent', 'the lens by activity', (rows) => rows, 'Dee Cee Bee Ann'],
    ['recent', 'Ann active just now', (rows) => rows.map((one) => (one.orvik_id === 'a' ? { ...one, last_activity_ms: t0 } : one)),
      'Ann Dee Cee Bee'],
    ['name', 'the lens by name', (rows) => rows, 'Ann Bee Cee Dee'],
    ['name', 'Ann renamed', (rows) => rows.map((one) => (one.orvik_id === 'a' ? { ...one, display_name: 'Zed' } : one)),
      'Bee Cee Dee Zed'],
    ['custom', 'Cee archived', (rows) => rows.map((one) => (one.orvik_id === 'c' ? { ...one, archived: true } : one)),
      'Zed Bee Dee'],
    ['custom', 'Cee back', (rows) => rows.map((one) => (one.orvik_id === 'c' ? { ...one, archived: false } : one)),
      'Zed Bee Cee Dee'],
  ];
  for (const [sort, what, change, expected] of steps) {
    state.orvikBoard.sort = sort;
    roster = change(roster).map((one) => ({ ...one }));
    state.projection = { roster };
    assert.equal(names(), expected, what);
    const bee = roster.find((one) => one.orvik_id === 'b');
    assert.ok(document.querySelector('[data-orvik-card="b"] .orvik-card-role').textContent === (bee.role ?? 'ORvik'),
      `${what}: the card shows the new row`);
  }
});

test('a board holds as many columns as fit at 280 px each with 12 px between', () => {
  const cases = [[0, 1], [-64, 1], [Number.NaN, 1], [279, 1], [280, 1], [571, 1], [572, 2], [864, 3], [1155, 3],
    [1156, 4], [2000, 6]];
  assert.deepEqual(cases.map(([width]) => board.boardColumns(width)), cases.map(([, columns]) => columns));
});

test('a board whose owner has no linked phone suggests pairing one, last, until Later', async () => {
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', status: 'online' }] };
  state.projectionError = '';
  store.error = '';
  const devices = (fields) => { state.ownerDevices = { ...state.ownerDevices, loaded: true, error: '', payload: { devices: [] }, ...fields }; };
  const nudge = () => paint().querySelector('[data-pair-nudge]');
  const cases = [
    ['no phone linked', {}, true],
    ['a phone linked', { payload: { devices: [{ id: 'p1', name: 'Work phone', status: 'active', presence: 'offline' }] } }, false],
    ['only a removed phone', { payload: { devices: [{ id: 'p1', name: 'Old', status: 'revoked' }] } }, true],
    ['phones unreadable', { error: 'The local service did not answer.' }, false],
    ['pairing unavailable', { payload: null }, false],
  ];
  for (const [name, fields, shown] of cases) {
    devices(fields);
    assert.equal(Boolean(nudge()), shown, name);
  }
  devices({});
  store.error = 'That ORvik could not be started.';
  const region = paint().querySelector('.alert-region');
  assert.equal(region.getAttribute('aria-label'), 'Alerts and tips');
  assert.ok(region.lastElementChild.matches('[data-pair-nudge]'), 'the tip comes after the error');
  assert.match(nudge().textContent, /^Take your team with youSee your team on your phonePair your phone once\. Team updates follow you after that\.Pair my phoneLater$/);
  store.error = '';
  nudge().querySelector('[data-pair-nudge-later]').click();
  await settle();
  assert.equal(nudge(), null, 'put off until the page starts again');
  state.pairNudgeLater = false;
  nudge().querySelector('[data-pair-phone-nav]').click();
  await settle();
  assert.equal(state.view, 'systems');
  assert.equal(state.systemsGroup, 'pair');
  assert.equal(state.ownerDevices.pairDisclosureOpen, true);
});
