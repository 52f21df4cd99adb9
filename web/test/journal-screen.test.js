// The Journal on the Profile's Records tab in jsdom: rows from the field
// office, the search's debounce, the filters panel, the saved kinds, Escape,
// a row's destination and the way back, and the task-file jump of the drawer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom, key, mutationsOf, settle } from './frame-harness.js';
import { fakeClock } from './fake-clock.js';

const S = 1_700_000_000;
const clock = fakeClock(S * 1000 + 3_600_000);
const reads = [];
let answerFor = () => null;
let state;
let profile;
let journal;
let dom;
let replaceRegion;

const CATALOG = `skill-${'b'.repeat(32)}`;
const payload = (filter) => ({
  orvik_id: 'nova',
  history: [{ event: 'bind', binding_id: 'b1', at_ms: (S + 10) * 1000 }],
  journal_entries: [
    { entry_id: 'e1', kind: 'output', provenance: 'self', text: 'Delivered the report', binding_id: 'b1', created_at: S + 20, task_id: 't1' },
    { entry_id: 'e2', kind: 'input', provenance: 'owner', text: 'Asked for a summary', binding_id: 'b1', created_at: S + 30 },
    { event_id: 'k9', kind: 'skill', skill_catalog_id: CATALOG, skill_action: 'installed', text: 'Installed “Tidy”', created_at: S + 40 },
  ],
  next_cursor: '',
  filter,
});

const store = {
  async loadFieldOffice(orvikId, filter) {
    reads.push(filter);
    const answer = answerFor(filter) ?? payload(filter);
    state.fieldOffices = { ...state.fieldOffices, [orvikId]: answer };
    return answer;
  },
};

const app = () => document.getElementById('app');
const $ = (selector) => app().querySelector(selector);
const $$ = (selector) => [...app().querySelectorAll(selector)];
function paint() {
  replaceRegion(app(), state.view === 'rolecard' ? profile.profileScreen() : '<div data-other></div>');
}
function type(value) {
  const box = $('#duty-query');
  box.value = value;
  box.dispatchEvent(new window.Event('input', { bubbles: true }));
}

before(async () => {
  // The Profile's other reads (the local service, liveness) get plain answers, so none keeps rechecking.
  dom = installDom({ shell: fakeShell(async () => ({})) });
  ({ state } = await import('../src/core/app-state.js'));
  profile = await import('../src/roster/profile-page.js');
  const { profileParts } = await import('../src/page/profile-parts.js');
  journal = await import('../src/focus/journal-screen.js');
  ({ replaceRegion } = await import('../src/frame/dom-morph.js'));
  const fieldOffice = await import('../src/focus/field-office.js');
  const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
  const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
  const jumps = await import('../src/focus/direct-line-jumps.js');
  installEventDispatch();
  installKeyboard();
  dispatchHooks.requestFrame = (fn) => fn();
  fieldOffice.installFieldOffice({ store });
  profile.installProfilePage({ registerScreen: () => {}, profileParts, dispatchHooks, render: paint, store, win: window });
  journal.installJournal({ dispatchHooks, keyboardHooks, render: paint, store, openProfile: profile.openProfile,
    section: profile.profSection, journalShown: () => profile.profJournalShown(), toast: (title, body) => { state.toast = { title, body }; } });
  Object.assign(journal.journalEnv, { now: clock.now, setTimer: clock.setTimer, clearTimer: clock.clearTimer,
    requestFrame: (fn) => setTimeout(fn, 0) });
  Object.assign(jumps.jumpEnv, { render: paint, requestFrame: () => {}, setTimer: clock.setTimer, clearTimer: clock.clearTimer });
  state.projection = { roster: [{ orvik_id: 'nova', display_name: 'Nova', codename: 'Nova', last_journal: 'today' }] };
  state.selectedOrvikId = 'nova';
  state.sessionDetails = { nova: { loaded: true, connections: [{ bindingId: 'b1', programName: 'Ed' }] } };
});

after(() => dom.window.close());

async function openJournal() {
  profile.openProfile('nova', 'journal');
  await settle();
  paint();
}

test('the Records tab draws the notes; one letter reads nothing, two read 250 ms later, Enter at once', async () => {
  await openJournal();
  assert.equal(reads.length, 1);
  assert.equal(reads[0].timeWindow, 'week');
  assert.deepEqual($$('[data-journal-row]').map((row) => row.getAttribute('data-journal-row')),
    ['skill:nova:k9', 'worknote:nova:e2', 'worknote:nova:e1', 'connection:nova:b1:0']);
  assert.equal($('#journal-results-count').textContent, '4 records');
  assert.match($('[data-journal-row="connection:nova:b1:0"]').textContent, /Ed · connected .* · still connected/);
  type('a');
  await clock.advance(1_000);
  assert.equal(reads.length, 1, 'one letter starts no search');
  type('ab');
  await clock.advance(200);
  type('abc');
  await clock.advance(249);
  assert.equal(reads.length, 1);
  await clock.advance(1);
  assert.equal(reads.length, 2);
  assert.equal(reads[1].query, 'abc');
  type('abcd');
  key($('#duty-query'), { key: 'Enter' });
  await settle();
  assert.equal(reads.length, 3);
  assert.equal(reads[2].query, 'abcd');
  type('');
  await settle();
  assert.equal(reads.at(-1).query, '');
});

test('All time reads again and counts one filter; Escape closes the panel before the drawer', async () => {
  await openJournal();
  $('[data-journal-filters-toggle]').click();
  await settle();
  const allTime = $$('[data-journal-chip="time"]').find((chip) => chip.textContent === 'All time');
  const before = reads.length;
  allTime.click();
  await settle();
  assert.equal(reads.length, before + 1);
  assert.equal(reads.at(-1).timeWindow, 'all');
  assert.equal($('[data-journal-filters-toggle]').textContent, 'Filters · 1');
  assert.ok($('[data-journal-active]').textContent.includes('Time: all time'));
  // "Source not recorded" narrows the rows in hand and asks for every source.
  $$('[data-journal-chip="source"]').find((chip) => chip.textContent === 'Source not recorded').click();
  await settle();
  assert.equal(reads.at(-1).provenance, 'all');
  assert.deepEqual($$('[data-journal-row]').map((row) => row.getAttribute('data-journal-row')), ['skill:nova:k9']);
  $$('[data-journal-chip="source"]').find((chip) => chip.textContent === 'All sources').click();
  await settle();
  $('[data-journal-row="worknote:nova:e1"]').click();
  await settle();
  assert.ok($('[data-journal-drawer]'));
  assert.ok($('[data-journal-filters]'));
  key(document.body, { key: 'Escape' });
  await settle();
  assert.equal($('[data-journal-filters]'), null);
  assert.ok($('[data-journal-drawer]'), 'the drawer stays');
  assert.equal(document.activeElement, $('[data-journal-filters-toggle]'));
  key(document.body, { key: 'Escape' });
  await settle();
  assert.equal($('[data-journal-drawer]'), null);
  $('[data-journal-clear]').click();
  await settle();
  assert.equal($('[data-journal-filters-toggle]').textContent, 'Filters');
});

test('a kind toggle is saved; the last kind cannot be unticked', async () => {
  await openJournal();
  $('[data-journal-kind="message"]').click();
  await settle();
  const saved = JSON.parse(localStorage.getItem('quillmere.desktop.journal.v2'));
  assert.deepEqual(saved.nova, { presentation: 'individual', kinds: ['message', 'skill', 'file', 'worknote', 'session'] });
  assert.equal($('[data-journal-kind="message"]').textContent, 'Messages — read in conversations');
  for (const kind of ['message', 'skill', 'file', 'session']) $(`[data-journal-kind="${kind}"]`).click();
  await settle();
  assert.equal(journal.toggleJournalKind('worknote', 'nova'), false);
  assert.deepEqual(JSON.parse(localStorage.getItem('quillmere.desktop.journal.v2')).nova.kinds, ['worknote']);
  for (const kind of ['skill', 'file', 'session']) $(`[data-journal-kind="${kind}"]`).click();
  await settle();
});

test('a kind tick through the page\'s morph touches only the rows it adds or takes; the others keep focus and links', async (t) => {
  await openJournal();
  const { patchStableRegion } = await import('../src/frame/dom-morph.js');
  const morph = () => patchStableRegion(app(), state.view === 'rolecard' ? profile.profileScreen() : '<div data-other></div>');
  const drawn = journal.journalEnv.render;
  journal.journalEnv.render = morph;
  t.after(() => {
    journal.journalEnv.render = drawn;
  });
  replaceRegion(app(), '');
  morph();
  const order = () => $$('[data-journal-row]').map((row) => row.getAttribute('data-journal-row'));
  const all = ['skill:nova:k9', 'worknote:nova:e2', 'worknote:nova:e1', 'connection:nova:b1:0'];
  assert.deepEqual(order(), all);
  const e1 = $('[data-journal-row="worknote:nova:e1"]');
  e1.focus();
  for (const [shown, touched] of [[all.slice(1), 'journal-row:skill:nova:k9'], [all, 'journal-row:skill:nova:k9']]) {
    const { records, where } = mutationsOf($('[data-journal-rows]'), () => journal.toggleJournalKind('skill', 'nova'));
    assert.deepEqual(order(), shown);
    assert.deepEqual([...new Set(records.flatMap((record) => [...record.addedNodes, ...record.removedNodes]).map(where))],
      [touched], 'no other row is drawn again');
    assert.ok(records.every((record) => record.type === 'childList'));
    assert.equal($('[data-journal-row="worknote:nova:e1"]'), e1);
    assert.equal(document.activeElement, e1);
  }
  // Each link still opens its own record after the rows moved.
  journal.toggleJournalKind('skill', 'nova');
  e1.closest('.journal-row').querySelector('[data-journal-target]').click();
  await settle();
  assert.equal(state.prof.evidenceKey, 'worknote:nova:e1');
  journal.toggleJournalKind('skill', 'nova');
  $('[data-journal-row="skill:nova:k9"]').closest('.journal-row').querySelector('[data-journal-target]').click();
  await settle();
  assert.equal(state.prof.skillView?.lifecycleEventId, 'k9');
  journal.restoreJournalReturn();
  state.prof.evidenceKey = null;
  state.prof.skillView = null;
  await settle();
});

test('a skill row opens the skill with its lifecycle event; a task row opens the Direct line and Back returns', async () => {
  await openJournal();
  $('[data-journal-row="skill:nova:k9"]').closest('.journal-row').querySelector('[data-journal-target]').click();
  await settle();
  assert.deepEqual(state.prof.skillView, { orvikId: 'nova', catalogId: CATALOG, skillName: 'This skill', lifecycleEventId: 'k9' });
  assert.equal(state.prof.tab, 'role');
  assert.ok($('[data-journal-return]'), 'Opened from Journal');
  $('[data-journal-back-to]').click();
  await settle();
  assert.equal(state.journalReturn, null);
  assert.equal(state.prof.tab, 'records');
  assert.equal(document.activeElement, $('[data-journal-row="skill:nova:k9"]'));
  state.prof.skillView = null;
  paint();
  // A work note's own link opens its drawer; the activity of task t1 opens the task in the Direct line.
  $('[data-journal-row="worknote:nova:e1"]').closest('.journal-row').querySelector('[data-journal-target]').click();
  await settle();
  assert.equal(state.prof.evidenceKey, 'worknote:nova:e1');
  $('[data-journal-presentation="grouped"]').click();
  await settle();
  const task = $$('.journal-group [data-journal-target]').find((button) => button.textContent === 'Open task');
  task.click();
  await settle();
  assert.equal(state.view, 'chats');
  assert.equal(state.chats.selected, 'dl:nova');
  assert.equal(state.journalReturn.evidenceKey, 'worknote:nova:e1');
  await clock.advance(13 * 150);
  assert.equal(state.toast?.title, 'Item not opened');
  journal.restoreJournalReturn();
  await settle();
  assert.equal(state.view, 'rolecard');
  assert.ok($('[data-journal-drawer]'), 'the drawer as it was');
  journal.journalEnv.doc().querySelector('[data-journal-drawer-close]').click();
  $('[data-journal-presentation="individual"]').click();
  await settle();
});

test('the jump to a skill from the Journal leaves the edit of the skill open before it behind', async () => {
  await openJournal();
  // The owner is editing another skill when the Journal's link is pressed.
  Object.assign(state.prof, { skillView: { orvikId: 'nova', catalogId: 'own', skillName: 'Own' }, skillEditing: true,
    skillDraft: 'typed for Own', skillForkAsk: { catalogId: 'own', hint: 'Ask', subscribedFrom: '' }, skillSaveError: 'Earlier' });
  $('[data-journal-row="skill:nova:k9"]').closest('.journal-row').querySelector('[data-journal-target]').click();
  await settle();
  assert.equal(state.prof.skillView?.catalogId, CATALOG);
  assert.deepEqual([state.prof.skillEditing, state.prof.skillDraft, state.prof.skillForkAsk, state.prof.skillSaveError],
    [false, '', null, '']);
  journal.restoreJournalReturn();
  state.prof.skillView = null;
  paint();
  await settle();
});

test('a group of Direct line notes has no link of its own and no older-record sentence; each note keeps its link', async () => {
  state.ownerLines = { nova: [
    { note_id: 'n1', body: 'Check the invoices', direction: 'order', created_at: S + 50 },
    { note_id: 'n2', body: 'Check the receipts', direction: 'order', created_at: S + 60 },
  ] };
  await openJournal();
  $('[data-journal-kind="message"]').click();
  $('[data-journal-presentation="grouped"]').click();
  await settle();
  const group = $$('.journal-group').find((one) => one.textContent.includes('Check the receipts'));
  assert.ok(group, `the two notes stand in one group: ${$$('.journal-group, .journal-row').map((one) => one.textContent).join(' / ')}`);
  const foot = group.querySelector('.journal-group-foot');
  assert.equal(foot.querySelector('[data-journal-target]'), null, 'two notes share no one anchor');
  assert.equal(foot.querySelector('.journal-no-link'), null);
  assert.ok(!foot.textContent.includes('This older record does not say exactly where to open it.'));
  group.querySelector('[data-journal-rollup]').click();
  await settle();
  const opened = $$('.journal-group').find((one) => one.textContent.includes('Check the receipts'));
  assert.deepEqual(opened.querySelectorAll('[role="list"] [data-journal-target]').length, 2);
  $('[data-journal-kind="message"]').click();
  $('[data-journal-presentation="individual"]').click();
  await settle();
  state.ownerLines = {};
});

test('the task-file jump settles on the exact reference, never on a neighbour', async () => {
  const rows = [{ refId: 'r1', taskId: 't1' }, { refId: 'r2', taskId: 't2' }, { refId: 'r3', taskId: 't2' }];
  const cases = [
    [{ refId: 'r1', taskId: 't1' }, 'exact', ['r1']],
    [{ refId: 'r1', taskId: 't2' }, 'stale', ['r2', 'r3']],
    [{ refId: 'r9', taskId: 't1' }, 'stale', ['r1', 'r2', 'r3']],
    [{ taskId: 't2' }, 'candidates', ['r2', 'r3']],
    [{ taskId: 't1' }, 'exact', ['r1']],
    [{}, 'candidates', ['r1', 'r2', 'r3']],
  ];
  for (const [pins, kind, refs] of cases) {
    const result = journal.taskFileDeepLink(rows, pins);
    assert.equal(result.kind, kind, JSON.stringify(pins));
    assert.deepEqual(result.rows.map((row) => row.refId), refs);
  }
  assert.equal(journal.taskFileDeepLink([], { refId: 'r1' }).kind, 'not_found');

  // Through the drawer: the attachment's reference is asked alone, and an exact answer lands on its task.
  const file = { ref_id: 'ref-a', task_id: 'n1', role: 'order_attachment', file_name: 'a.txt', size_bytes: 5,
    status: 'available', message: '', actions: ['open'], added_by: 'owner' };
  state.ownerLines = { nova: [{ note_id: 'n1', direction: 'order', origin: 'owner', body: 'Read this', created_at: S + 50, files: [file] }] };
  const asked = [];
  journal.journalEnv.ownerTaskFiles = async (args) => {
    asked.push(args);
    return asked.length === 1 ? { files: [{ ...file, ref_id: 'ref-b' }] } : { files: [file] };
  };
  await openJournal();
  const row = $$('[data-journal-row]').find((one) => one.getAttribute('data-journal-row').startsWith('taskfile:'));
  assert.equal(row.getAttribute('data-journal-row'), 'taskfile:nova:n1:order:0');
  assert.ok(!app().innerHTML.includes('ref-a'), 'no reference in the document');
  row.click();
  await settle();
  $('[data-cv-taskfilejump]').click();
  await settle();
  await settle();
  assert.deepEqual(asked[0], { orvikId: 'nova', refId: 'ref-a' });
  assert.equal($('[data-journal-taskfile] [role="status"]').textContent,
    'That exact attachment is gone. The same file is still attached to the tasks below.');
  assert.match($('[data-cv-taskfilepick]').textContent, /^Read this — a\.txt · 5 B$/);
  $('[data-cv-taskfilejump]').click();
  await settle();
  await settle();
  assert.equal(state.view, 'chats');
  assert.equal(state.chats.selected, 'dl:nova');
  assert.equal(state.prof.evidenceKey, null);
});

test('a task-file candidate lands in the line of the orvik its list was read for, whichever Profile is selected by the press', async () => {
  const file = { ref_id: 'ref-a', task_id: 'n1', role: 'order_attachment', file_name: 'a.txt', size_bytes: 5,
    status: 'available', message: '', actions: ['open'], added_by: 'owner' };
  state.ownerLines = { nova: [{ note_id: 'n1', direction: 'order', origin: 'owner', body: 'Read this', created_at: S + 50, files: [file] }] };
  journal.journalEnv.ownerTaskFiles = async () => ({ files: [{ ...file, ref_id: 'ref-b' }] });
  await openJournal();
  $$('[data-journal-row]').find((one) => one.getAttribute('data-journal-row').startsWith('taskfile:')).click();
  await settle();
  $('[data-cv-taskfilejump]').click();
  await settle();
  await settle();
  const candidate = $('[data-cv-taskfilepick]');
  state.selectedOrvikId = 'vega';
  try {
    candidate.click();
    await settle();
    assert.deepEqual([state.view, state.chats.selected, state.taskFileJump], ['chats', 'dl:nova', null]);
  } finally {
    state.selectedOrvikId = 'nova';
    state.ownerLines = {};
  }
});

test('a work session link lands on its newest work note; a period without one says it is gone', async () => {
  await openJournal();
  const before = reads.length;
  journal.openJournalAt('nova', { sessionId: 'b1', fromSecs: S, toSecs: S + 35 });
  await settle();
  await settle();
  assert.equal(reads.length, before, 'a note on the page needs no broad read');
  assert.equal(state.journalDeepLink, null);
  assert.equal(document.activeElement, $('[data-journal-row="worknote:nova:e2"]'));
  paint();
  assert.match($('[data-journal-row="worknote:nova:e2"]').textContent, /Opened here/);
  await clock.advance(1_800);
  paint();
  assert.doesNotMatch($('[data-journal-row="worknote:nova:e2"]').textContent, /Opened here/);
  journal.openJournalAt('nova', { sessionId: 'b1', fromSecs: S + 100, toSecs: S + 200 });
  await settle();
  await settle();
  paint();
  assert.deepEqual([reads[before].timeWindow, reads[before].provenance, reads[before].limit], ['all', 'all', 200],
    'the broad read, then the owner\'s own');
  assert.equal(reads.at(-1).timeWindow, 'week');
  assert.equal($('[data-journal-unavailable]').textContent.startsWith('That item is no longer available on this device.'), true);
  $('[data-journal-dismiss-arrival]').click();
  await settle();
  assert.equal($('[data-journal-unavailable]'), null);
});

test('a connection opens Session details on the Readiness card: the interval it came from, or the connection\'s own row', async () => {
  (await import('../src/sessions/session-activity-reads.js')).env.journalIntervalSummary = journal.journalIntervalSummary;
  state.sessionDetails = { nova: { loaded: true, loading: false, error: '', sessionId: '',
    connections: [{ bindingId: 'b1', programName: 'Ed' }],
    payload: { sessions: [], connections: [{ binding_id: 'b1', host_program: 'Ed', host_program_kind: 'named',
      identity_level: 'connection', connection_reference: 'CONN-000000AA' }] } } };
  await openJournal();
  const row = $$('[data-journal-row^="connection:nova:"]')[0];
  const summary = row.closest('.journal-row').textContent;
  row.closest('.journal-row').querySelector('[data-journal-target]').click();
  await settle();
  await settle();
  assert.equal(state.prof.tab, 'overview');
  assert.equal($('details[data-session-details="nova"]').open, true, 'the fold is open');
  const banner = $('[data-journal-interval-banner]');
  assert.equal(document.activeElement, banner);
  assert.match(banner.textContent, /^Opened from Journal/);
  assert.ok(summary.includes(banner.querySelector('.small-muted').textContent), 'the Journal entry\'s own summary');
  assert.ok(!app().innerHTML.includes('"b1"'), 'the binding id never reaches markup');
  journal.restoreJournalReturn();
  await settle();
  assert.equal(state.prof.tab, 'records');

  // A connection event without an interval lands on the connection's row.
  state.toast = null;
  journal.openJournalActivityTarget({ surface: 'readiness', orvikId: 'nova', connectionRef: 'b1' });
  await settle();
  await settle();
  assert.equal(document.activeElement, $('[data-connection-row="ref:CONN-000000AA"]'));
  assert.notEqual(state.toast?.title, 'Item not opened');
  journal.restoreJournalReturn();
  await settle();
});

test('an empty Journal names its ORvik as the name stands, replacement patterns and all', async () => {
  const before = { projection: state.projection, selected: state.selectedOrvikId, details: state.sessionDetails, answer: answerFor };
  for (const codename of ['Pay$&Day', "$'x", '$`y', '$1']) {
    state.projection = { roster: [{ orvik_id: 'pay', display_name: codename, last_journal: '' }] };
    state.selectedOrvikId = 'pay';
    state.sessionDetails = { pay: { loaded: true, connections: [] } };
    answerFor = (filter) => ({ orvik_id: 'pay', history: [], journal_entries: [], next_cursor: '', filter });
    profile.openProfile('pay', 'journal');
    await settle();
    paint();
    assert.equal($('.journal-empty .small-muted')?.textContent, `${codename} has not recorded any Journal activity yet.`, codename);
  }
  Object.assign(state, { projection: before.projection, selectedOrvikId: before.selected, sessionDetails: before.details });
  answerFor = before.answer;
});

test('the record that had focus stops matching: the result count takes focus, unless something else holds it', async () => {
  const routes = await import('../src/focus/journal-route.js');
  const frame = () => new Promise((resolve) => setTimeout(resolve, 0));
  // The route as a press on the row would leave it: its focus key names the note.
  const setFocusKey = (focusKey) => {
    const route = routes.journalRouteFor('nova');
    const key = Object.keys(state.journalRoutes).find((one) => state.journalRoutes[one] === route);
    state.journalRoutes[key] = Object.freeze({ ...route, focusKey });
  };
  const outside = document.body.appendChild(document.createElement('button'));
  const cases = [
    ['nothing else focused', () => {}, () => $('#journal-results-count')],
    ['a key outside the Journal focused', () => outside.focus(), () => outside],
  ];
  for (const [name, arrange, focused] of cases) {
    answerFor = () => null;
    await openJournal();
    state.fieldOffices = { ...state.fieldOffices, nova: payload(state.fieldOffices.nova.filter) };
    paint();
    await frame();
    const row = $('[data-journal-row="worknote:nova:e2"]');
    assert.ok(row, `${name}: the note is drawn`);
    row.focus();
    setFocusKey('atom:worknote:nova:e2');
    // The note leaves the payload; its row goes with the paint.
    const held = state.fieldOffices.nova;
    state.fieldOffices = { ...state.fieldOffices, nova: { ...held,
      journal_entries: held.journal_entries.filter((entry) => entry.entry_id !== 'e2') } };
    arrange();
    paint();
    await frame();
    assert.equal($('[data-journal-row="worknote:nova:e2"]'), null, `${name}: the row is gone`);
    assert.equal(document.activeElement, focused(), name);
  }
  setFocusKey('');
  outside.remove();
});
