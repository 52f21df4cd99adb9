// The global state object, its persisted preferences and the derived
// readings. Each scenario loads a fresh copy of the module over its own
// jsdom storage, because the preferences are read when the module loads.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';

let loads = 0;
async function loadWith(stored = {}, { throwing = false } = {}) {
  const dom = new JSDOM('<!doctype html><div id="app"></div>', { url: 'http://localhost/' });
  for (const [key, value] of Object.entries(stored)) dom.window.localStorage.setItem(key, value);
  globalThis.window = dom.window;
  if (throwing) {
    Object.defineProperty(globalThis, 'localStorage', { configurable: true, get() { throw new Error('denied'); } });
  } else {
    Object.defineProperty(globalThis, 'localStorage', { configurable: true, value: dom.window.localStorage });
  }
  loads += 1;
  const module = await import(`../src/core/app-state.js?load=${loads}`);
  return { module, storage: dom.window.localStorage };
}

afterEach(() => {
  delete globalThis.window;
  delete globalThis.localStorage;
});

test('a first start with empty storage', async () => {
  const { module, storage } = await loadWith();
  const { state } = module;
  assert.equal(Object.keys(state).length, 138);
  assert.equal(state.view, 'chats');
  assert.equal(state.systemsGroup, 'connect');
  assert.equal(state.theme, 'day');
  assert.deepEqual(JSON.parse(storage.getItem('quillmere.desktop.display.v1')), { version: 3, theme: 'day' });
  assert.deepEqual(Object.keys(state).slice(0, 20), ['view', 'theme', 'search', 'statusFilter', 'projection',
    'projectionError', 'projectionEvents', 'workspaceSubscription', 'workspaceConnectingSince', 'selectedOrvikId',
    'lifecycleEvents', 'orvikLifecycle', 'readRetry', 'projectionGeneration', 'systemsGroup', 'alertsExpanded', 'now',
    'toast', 'externalOpen', 'firstRun']);
  module.applySystemTheme(() => ({ matches: false }));
  assert.equal(state.theme, 'dark');
  assert.deepEqual(JSON.parse(storage.getItem('quillmere.desktop.display.v1')).theme, 'day', 'the first setting is not written');
});

test('stored display records of other shapes are rewritten as the default', async () => {
  const cases = ['{"version":2,"theme":"dark"}', '{"version":3,"theme":"sepia"}', 'not json', '[1]'];
  for (const stored of cases) {
    const { module, storage } = await loadWith({ 'quillmere.desktop.display.v1': stored });
    assert.equal(module.state.theme, 'day', stored);
    assert.deepEqual(JSON.parse(storage.getItem('quillmere.desktop.display.v1')), { version: 3, theme: 'day' }, stored);
  }
  const { module } = await loadWith({ 'quillmere.desktop.display.v1': '{"version":3,"theme":"dark"}' });
  assert.equal(module.state.theme, 'dark');
});

test('a storage that throws still lets the page start', async () => {
  const { module } = await loadWith({}, { throwing: true });
  assert.equal(module.state.theme, 'day');
  assert.doesNotThrow(() => module.persistChatPrefs());
});

test('chat and board preferences read their rules', async () => {
  const { module, storage } = await loadWith({
    'quillmere.desktop.chats.v1': JSON.stringify({ pinned: [1], muted: { a: true }, collabPanelWidth: 'wide',
      listWidth: 200 }),
    'quillmere.desktop.orviks.v1': JSON.stringify({ sort: 'alphabet', order: [1, 'b'] }),
    'quillmere.desktop.journal.v2': JSON.stringify({ a: { presentation: 'grouped', kinds: ['note', 3], source: 'x' },
      b: 'junk' }),
  });
  const { state } = module;
  assert.deepEqual(state.chats.pinned, {});
  assert.deepEqual(state.chats.muted, { a: true });
  assert.equal(state.chats.wrapUps, true);
  assert.equal(state.chats.collabPanelWidth, 0);
  assert.equal(state.chats.listWidth, 200);
  assert.equal(state.orvikBoard.sort, 'custom');
  assert.deepEqual(state.orvikBoard.order, ['1', 'b']);
  assert.deepEqual(module.loadJournalPrefs(), { a: { presentation: 'grouped', kinds: ['note'] } });
  module.persistJournalPrefs('  ', { presentation: 'grouped' });
  module.persistJournalPrefs(' c ', { presentation: 'odd', kinds: ['k'], source: 'never written' });
  assert.deepEqual(JSON.parse(storage.getItem('quillmere.desktop.journal.v2')).c, { presentation: 'individual', kinds: ['k'] });
  state.chats.wrapUps = 'maybe';
  module.persistChatPrefs();
  assert.equal(JSON.parse(storage.getItem('quillmere.desktop.chats.v1')).wrapUps, true);
});

test('a publication moves the frame keys', async () => {
  const { module } = await loadWith();
  const { state, applyStorePublication } = module;
  const snapshot = { roster: [{ orvik_id: 'a' }, { orvik_id: 'b', live_binding_count: 1 }], default_orvik: 'a' };
  const connecting = { targetId: 'b', connectedId: '', state: 'connecting', error: '' };
  applyStorePublication({ snapshot, error: '', workspaceSubscription: connecting }, 100);
  assert.equal(state.selectedOrvikId, 'b', 'the focus orvik wins');
  assert.equal(state.projectionGeneration, 1);
  assert.deepEqual(state.workspaceConnectingSince, { targetId: 'b', atMs: 100 });
  applyStorePublication({ snapshot, error: 'x', workspaceSubscription: connecting }, 200);
  assert.equal(state.workspaceConnectingSince.atMs, 100, 'a repeated connecting frame keeps the first time');
  applyStorePublication({ snapshot, workspaceSubscription: { ...connecting, targetId: 'a' } }, 300);
  assert.equal(state.workspaceConnectingSince.atMs, 300);
  applyStorePublication({ snapshot: { roster: [] } }, 400);
  assert.equal(state.selectedOrvikId, 'b', 'an empty roster leaves the selection');
  assert.equal(state.workspaceConnectingSince.atMs, 300, 'no subscription published keeps the old one');
  applyStorePublication({ snapshot: { roster: [{ orvik_id: 'c', archived: true }, { orvik_id: 'd' }],
    active_connections: [{ orvik_id: 'd' }] }, workspaceSubscription: { state: 'current', targetId: 'd' } }, 500);
  assert.equal(state.selectedOrvikId, 'd');
  assert.equal(state.workspaceConnectingSince, null);
});

test('a word capitalised by its first character, and the live orviks by trimmed id', async () => {
  const { module } = await loadWith();
  const { state, capitalizeWord, liveOrvikIdSet } = module;
  const words = [['orvik', 'Orvik'], ['', ''], [undefined, ''], ['éclair', 'Éclair'], ['𐐨ong', '𐐀ong'],
    ['Already', 'Already'], ['3 requests', '3 requests'], ['a', 'A']];
  for (const [word, shown] of words) assert.equal(capitalizeWord(word), shown, String(word));
  const rosters = [
    ['none yet', null, []],
    ['archived either way, blank and duplicate ids', [
      { orvik_id: ' a ', status: 'on' }, { orvik_id: 'b', archived: true }, { orvik_id: 'c', status: 'archived' },
      { orvik_id: '  ' }, { orvik_id: 'a' }, { orvik_id: 'd', status: 'off' }], ['a', 'd']],
  ];
  for (const [name, roster, ids] of rosters) {
    state.projection = roster ? { roster } : null;
    const live = liveOrvikIdSet();
    assert.ok(live instanceof Set, name);
    assert.deepEqual([...live], ids, name);
  }
  state.projection = null;
});

test('derived readings', async () => {
  const { module } = await loadWith();
  const { state, hueFor, ageLabel, formatBytes, bots, summaryMetrics } = module;
  assert.equal(hueFor(''), hueFor('orvik'));
  for (const id of ['a', 'orvik-123', '中文', '😀']) {
    const hue = hueFor(id);
    assert.ok(hue >= 120 && hue <= 211, id);
  }
  const ages = [[null, 'No activity yet'], [0, 'No activity yet'], [999_500, '1s ago'], [940_000, '1m ago'],
    [1_000_000 - 3_600_000 * 2, '2h ago'], [1_000_000 - 86_400_000 * 3, '3d ago'], [2_000_000, '1s ago']];
  for (const [ms, label] of ages) assert.equal(ageLabel(ms, 1_000_000), label, String(ms));
  const sizes = [[undefined, 'Unknown'], [0, '0 B'], [1023, '1023 B'], [1536, '1.5 KB'], [10240, '10 KB'],
    [5 * 1024 ** 4, '5120 GB']];
  for (const [bytes, label] of sizes) assert.equal(formatBytes(bytes), label, String(bytes));

  state.projection = { roster: [
    { orvik_id: 'a', display_name: 'Ann', status: 'on', unread_count: '2', storage_bytes: 10 },
    { orvik_id: 'b', status: 'archived', archived: true, unread_count: 1 },
  ] };
  const rows = bots();
  assert.equal(rows[0].codename, 'Ann');
  assert.equal(rows[0].unread, 2);
  assert.equal(rows[0].unattended, true);
  assert.equal(rows[1].ringStatus, 'off');
  assert.equal(rows[1].unattended, false);
  assert.deepEqual(summaryMetrics(rows), { total: 1, onDuty: 1, unread: 3, storageBytes: 10 });

  // A new roster maps only the rows it does not share with the last one,
  // whatever the clock; a new legacy boundary reading maps every row again.
  const [a, b] = state.projection.roster;
  const c = { ...b, unread_count: 0, last_activity_ms: 1_000 };
  state.now = 61_000;
  const before = bots();
  state.now = 3_601_000;
  state.projection = { roster: [a, c] };
  const after = bots();
  assert.equal(after[0], before[0], 'the shared row keeps its mapping');
  assert.notEqual(after[1], before[1]);
  assert.equal(after[1].unread, 0);
  assert.equal(after[1].lastActivityMs, 1_000);
  // A row kept from one second to the next still reads its age at the tick.
  const ticks = [[3_601_000, '1h ago'], [3_601_000 + 86_400_000 * 2, '2d ago'], [31_000, '30s ago']];
  for (const [now, label] of ticks) {
    state.now = now;
    const kept = bots();
    assert.equal(kept[1], after[1], `the row is kept at ${now}`);
    assert.equal(kept[1].lastActivity, label, String(now));
    assert.equal(kept[0].lastActivity, 'No activity yet');
  }
  assert.equal({ ...after[1] }.lastActivity, '30s ago', 'a copy of a row carries the label of its moment');
  module.rosterRowHooks.boundaryState = () => ({ legacy: true });
  state.projection = { roster: [a, c] };
  const again = bots();
  assert.notEqual(again[0], after[0]);
  assert.deepEqual(again[0].boundary_state, { legacy: true });
});

test('timeLabel: seconds and milliseconds read as the same moment, with the same words every call; no time and a date past the calendar never throw', async () => {
  const { module } = await loadWith();
  const words = (ms) => new Date(ms).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  const cases = [
    [1_700_000_000, false, words(1_700_000_000_000)],
    [1_700_000_000_000, false, words(1_700_000_000_000)],
    [1_700_000_123_456, false, words(1_700_000_123_456)],
    [5, true, words(5_000)],
    [0, false, 'unknown time'],
    ['soon', false, 'unknown time'],
    [9e15, false, 'Invalid Date'],
  ];
  for (const [value, inSeconds, expected] of cases) {
    assert.equal(module.timeLabel(value, inSeconds), expected, String(value));
    assert.equal(module.timeLabel(value, inSeconds), expected, `${value}, asked again`);
  }
});

test('the New orvik flow starts from its one initial state, and each visit starts from it again', async () => {
  const { module } = await loadWith();
  const { initialRecruitmentState } = module;
  const initial = initialRecruitmentState();
  assert.deepEqual(module.state.recruitment, initial);
  const fields = [['step', 'gallery'], ['catalogPhase', 'loading'], ['name', ''], ['template', ''], ['division', ''],
    ['note', ''], ['pending', false], ['blankStart', false], ['cardDraft', {}], ['iconLettersEdited', false],
    ['selectedCodename', ''], ['customCodename', ''], ['suggestions', []], ['createdOrvikId', ''], ['error', '']];
  for (const [field, value] of fields) assert.deepEqual(initial[field], value, field);
  assert.notEqual(initialRecruitmentState().cardDraft, initial.cardDraft, 'each call is a fresh record');
});
