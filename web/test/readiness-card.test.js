// The Readiness card in jsdom: the live AI sessions read for the open
// orvik, Disconnect through its dialog with the one request, the row held
// off screen after an authoritative release, a chat reference copied only
// from the paint's memory, and the duty check's send and polling.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, drawnListContent, mutationsOf, settle } from './frame-harness.js';

// The live-sessions re-read a release asks for stays in flight, so the rows on screen are the ones the test gave.
const shell = fakeShell(() => new Promise(() => {}));
installDom({ shell });
const { state } = await import('../src/core/app-state.js');
const card = await import('../src/sessions/readiness-card.js');
const { env: readinessEnv } = await import('../src/sessions/readiness-card-state.js');
const { configureConnectCard } = await import('../src/sessions/connect-card.js');
const { replaceRegion } = await import('../src/frame/dom-morph.js');
const { dispatchHooks, installEventDispatch, appTick } = await import('../src/frame/dispatch.js');
const { keyboardHooks, pageEscape } = await import('../src/frame/keyboard.js');
const { applySessionReleaseFocus } = await import('../src/frame/frame.js');
const { installHostIntegrationsPage } = await import('../src/provision/host-integrations-page.js');
const { panelHooks } = await import('../src/runtime/runtime-panel.js');
const { loadOwnerLinePending, ownerLinePendingCount } = await import('../src/focus/field-office.js');
const { openOwnerTaskQueue } = await import('../src/focus/direct-line-jumps.js');

const REF = 'CONN-0000000A';
const seat = (connection, session) => ({
  schema: 'quillmere.readiness_session.v1', status: 'active', orvik_id: 'a1', program_name: 'Codex', program_kind: 'named',
  session_reference: session, connection_reference: connection, bound_at_ms: 1_700_000_000_000,
  last_active_ms: 1_700_000_060_000, requires_reselection: false, seat_source: 'connect_code', connect_code_issuer: 'desktop',
  session_id: 'raw-session-id-never-drawn',
  seat_recovery: { schema: 'quillmere.seat-recovery-row.v1', orvik_id: 'a1', session_reference: session,
    generation: `sr1:${'0'.repeat(32)}`, authority: 'saved_owner', identity_integrity: 'same', directory_instance: 'same',
    selection: 'usable', recovery_route: 'none', reason: 'none', next_step: 'none', identity_disclosure: 'safe_reference_only' },
});
const READ = { schema: 'quillmere.seat-recovery-read.v1', state: 'complete', reason: 'none' };

let calls;
let releaseAnswer;
let hostList = [];
let clipboard;
let timers;
const app = () => document.getElementById('app');
const ROW = { orvik_id: 'a1', display_name: 'Ada', codename: 'Ada', role: 'Aide' };

function paint() {
  card.clearReadinessCopyValues();
  replaceRegion(app(), card.profReadinessSection(ROW) + card.sessionReleaseModal());
  applySessionReleaseFocus();
}

before(() => {
  installEventDispatch();
  card.installReadinessCard({ dispatchHooks, keyboardHooks, render: paint, loadOwnerLinePending, ownerLinePendingCount,
    openOwnerTaskQueue });
  installHostIntegrationsPage({ render: () => {}, listHosts: async () => hostList });
  configureConnectCard({ render: paint, listSeatRules: async () => ({ orvik_id: 'a1', rules: [], known_apps: [] }) });
  Object.assign(readinessEnv, {
    render: paint,
    setTimer: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
    clearTimer: () => {},
    writeClipboard: async (value) => { clipboard.push(value); },
    release: async (args) => { calls.push(['release', args]); return releaseAnswer(args); },
    provisionPass: async (args) => { calls.push(['provision', args]); return null; },
    setUpHost: async (key) => { calls.push(['setUp', key]); },
    tell: async (args) => { calls.push(['tell', args]); return { note: { note_id: 'n1', created_at: 1700000000 } }; },
    attest: async (args) => { calls.push(['attest', args]); return { state: 'not_on_duty', session_attached: true,
      runtime_instance: 'ri-1', correlation: 'c1' }; },
    log: () => {},
  });
});

beforeEach(async () => {
  calls = [];
  clipboard = [];
  timers = [];
  releaseAnswer = (args) => ({ data: { schema: 'quillmere.session_release.v1', request_id: args.requestId,
    connection_ref: args.connectionRef, orvik_id: 'a1', generation: args.generation, status: 'released' } });
  state.projection = { roster: [ROW] };
  state.projectionGeneration = 4;
  state.view = 'rolecard';
  state.selectedOrvikId = 'a1';
  state.toast = null;
  state.sessionRelease = null;
  state.activationAttestations = {};
  state.readinessSessions = { a1: { sessions: [seat(REF, 'SESS-0000000B'), seat('CONN-0000000C', 'SESS-0000000D')],
    connections: [], activityFocus: null, seatRecoveryRead: READ, loading: false, loaded: true, generation: 4, error: '',
    requestEpoch: 1, settledReadEpoch: 1, rereadPending: false, released: new Set(), releaseEpoch: 0, readGeneration: 4 } };
});

test('Disconnect asks first, sends one request for that row only, and the released row leaves at once', async () => {
  paint();
  assert.equal(app().querySelectorAll('[data-drive-row]').length, 2);
  assert.equal(app().querySelector('[data-driving-now] h4').textContent, 'AI sessions');
  assert.ok(!app().innerHTML.includes('raw-session-id-never-drawn'), 'a raw session id never reaches markup');
  assert.ok(shell.calls.some((call) => call.command === 'desktop_agentd_entrypoint'), 'the entry point is read with the card');
  click(app().querySelector(`[data-session-release="${REF}"]`));
  assert.equal(app().querySelector('#session-release-title').textContent, 'Disconnect Codex?');
  assert.equal(document.activeElement?.textContent, 'Keep it connected');
  assert.ok(app().querySelector('[data-session-release="CONN-0000000C"]').disabled, 'every Disconnect is held meanwhile');

  click(app().querySelector('[data-session-release-confirm]'));
  click(app().querySelector('[data-session-release-confirm]'));
  await settle();
  const releases = calls.filter(([name]) => name === 'release');
  assert.deepEqual(releases.map(([, args]) => args), [{ orvikId: 'a1', connectionRef: REF, generation: 4,
    requestId: `release:a1:${REF}` }]);
  assert.equal(timers[0].ms, 15000);
  assert.equal(app().querySelector('#session-release-body').textContent, 'Disconnected.');
  assert.deepEqual([...app().querySelectorAll('[data-drive-row]')].map((el) => el.getAttribute('data-drive-row')),
    ['CONN-0000000C']);
  assert.equal(shell.calls.filter((call) => call.command === 'desktop_session_details_list').length, 1, 'the list is read again');
  click(app().querySelector('[data-session-release-close]'));
  assert.equal(app().querySelector('[data-session-release-dialog]'), null);
});

test('Escape keeps the seat; no answer in time is unknown, and the row stays', async () => {
  paint();
  click(app().querySelector(`[data-session-release="${REF}"]`));
  pageEscape(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(state.sessionRelease.phase, 'idle');
  assert.equal(calls.length, 0);

  releaseAnswer = () => new Promise(() => {});
  paint();
  click(app().querySelector(`[data-session-release="${REF}"]`));
  click(app().querySelector('[data-session-release-confirm]'));
  timers[0].fn();
  assert.equal(app().querySelector('#session-release-body').textContent,
    'Quillmere did not get an answer, so it cannot say whether that AI session was disconnected.');
  assert.ok(app().querySelector(`[data-drive-row="${REF}"]`));
});

test('through the page\'s morph a live row is drawn again when what it shows changed, and only then', async (t) => {
  const { patchStableRegion } = await import('../src/frame/dom-morph.js');
  const morph = () => {
    card.clearReadinessCopyValues();
    patchStableRegion(app(), card.profReadinessSection(ROW) + card.sessionReleaseModal());
  };
  readinessEnv.render = morph;
  t.after(() => { readinessEnv.render = paint; });
  releaseAnswer = () => new Promise(() => {});
  state.now = 1_700_000_070_000;
  state.ownerLinePending = {};
  replaceRegion(app(), '');
  morph();
  const rows = () => app().querySelector('.drive-rows');
  const row = (key) => app().querySelector(`[data-drive-row="${key}"]`);
  // The same card drawn from nothing, to hold the morphed rows against.
  const fresh = () => {
    card.profReadinessSection(ROW);
    return drawnListContent('drive-rows:a1');
  };
  const touched = (change) => {
    const { records, where } = mutationsOf(rows(), () => {
      change();
      morph();
    }, '[data-drive-row]');
    return [...new Set(records.map((record) => where(record.target)))].sort();
  };
  const both = [REF, 'CONN-0000000C'].sort();
  const cases = [
    ['nothing', () => {}, [], null, null],
    ['the age shown', () => { state.now += 60_000; }, both, REF, /last active 1m ago/],
    ['what blocks another seat', () => {
      state.readinessSessions.a1.connections = [{ connection_reference: REF, binding_id: 'b1' },
        { connection_reference: 'CONN-0000000C', binding_id: 'b2' }];
      state.ownerLinePending = { a1: { rows: [{ binding_id: 'b1', owner_state: { contract_version: 2, state: 'queued' } },
        { binding_id: 'b2', owner_state: { contract_version: 9, state: 'thinking' } }], loading: false, error: '', at: 10 } };
    }, both, 'CONN-0000000C', /can't tell what Ada is doing with that task/],
    ['a Disconnect asked', () => click(row(REF).querySelector('[data-session-release]')), both, null, null],
    ['the release under way', () => click(app().querySelector('[data-session-release-confirm]')), [REF], REF, /Disconnecting…/],
  ];
  for (const [change, apply, drawn, key, shows] of cases) {
    assert.deepEqual(touched(apply), drawn, change);
    assert.equal(rows().innerHTML, await fresh(), change);
    if (shows) assert.match(row(key).textContent, shows, change);
  }
  assert.ok(row('CONN-0000000C').querySelector('[data-session-release]').disabled, 'held while one release runs');
  // Rows left as they were still copy their chat reference.
  click(row('CONN-0000000C').querySelector('[data-readiness-copy]'));
  await settle();
  assert.deepEqual(clipboard, ['SESS-0000000D']);
});

test('a chat reference is copied from the paint\'s memory only; a row gone since is not copied', async () => {
  paint();
  const button = app().querySelector('[data-readiness-copy]');
  assert.equal(button.getAttribute('data-readiness-copy'), `a1::${REF}`);
  click(button);
  await settle();
  assert.deepEqual(clipboard, ['SESS-0000000B']);
  assert.equal(state.toast.body, 'The chat reference is on your clipboard.');
  // A paint that no longer draws the row empties the map; the button still on screen copies nothing.
  state.readinessSessions.a1.sessions = [];
  card.clearReadinessCopyValues();
  click(app().querySelector('[data-readiness-copy]'));
  await settle();
  assert.deepEqual(clipboard, ['SESS-0000000B']);
  assert.equal(state.toast.title, 'Nothing to copy');
});

test('the duty check sends its exact text, pins the first runtime and is read again about every 2 s', async () => {
  await card.startActivationHandoff(ROW);
  const tell = calls.find(([name]) => name === 'tell')[1];
  assert.deepEqual(tell, { orvikId: 'a1', kind: 'agenda', body: 'Quillmere duty check: read your role, act as this ORvik in'
    + ' this task, reply to this check, then follow the duty terms Quillmere gave you when you took this seat. Don\'t ask'
    + ' again on a timer.' });
  const entry = card.activationStateFor('a1');
  assert.deepEqual([entry.taskId, entry.taskCreatedAt, entry.expectedRuntimeInstance], ['n1', 1700000000, 'ri-1']);
  const attests = () => calls.filter(([name]) => name === 'attest').length;
  assert.equal(attests(), 1);
  appTick(entry.lastCheckedAt + 1000);
  assert.equal(attests(), 1);
  appTick(entry.lastCheckedAt + 2000);
  await settle();
  assert.equal(attests(), 2);
  assert.equal(calls.filter(([name]) => name === 'attest')[1][1].expectedRuntimeInstance, 'ri-1');
  assert.equal(card.activationStateFor('  '), null);
  state.chats.handoffView = '';
});

test('what blocks another seat: unread tasks cannot be verified, a known task holds nothing, an unreadable one is shown', async () => {
  const fence = (key) => app().querySelector(`[data-seat-fence="${key}"]`);
  state.ownerLinePending = {};
  paint();
  assert.match(fence(REF).textContent, /^Can't verify yet.*couldn't reach Ada to check whether anything is still open/);
  state.readinessSessions.a1.connections = [{ connection_reference: REF, binding_id: 'b1' },
    { connection_reference: 'CONN-0000000C', binding_id: 'b2' }];
  state.ownerLinePending = { a1: { rows: [{ binding_id: 'b1', owner_state: { contract_version: 2, state: 'queued' } },
    { binding_id: 'b2', owner_state: { contract_version: 9, state: 'thinking' } }], loading: false, error: '', at: 10 } };
  paint();
  assert.equal(fence(REF), null, 'a task whose status is known holds no session');
  assert.match(fence('CONN-0000000C').textContent, /Can't tell what Ada is doing with that task yet\./i);
  for (let press = 0; press < 3; press += 1) {
    click(fence('CONN-0000000C').querySelector('[data-readiness-fence-retry]'));
    await settle();
  }
  assert.match(fence('CONN-0000000C').textContent, /^Still can't check this.*Quillmere has tried 3 times\./);
  assert.deepEqual([...fence('CONN-0000000C').querySelectorAll('button')].map((b) => b.textContent), ['Try once more', 'Review']);
  // The owner tasks read again: the count starts over.
  state.ownerLinePending.a1.at = Date.now() + 60_000;
  paint();
  assert.match(fence('CONN-0000000C').textContent, /^Can't verify yet/);
});

test('the open-tasks chip is named by what it opens, with the count its label shows', () => {
  const queued = (binding) => ({ binding_id: binding, owner_state: { contract_version: 2, state: 'queued' } });
  const chip = () => app().querySelector('[data-readiness-chip="owner_tasks"]');
  for (const [rows, name, label] of [
    [[queued('b1')], 'Open 1 task for Ada', 'Open tasks · 1'],
    [[queued('b1'), queued('b2'), queued('b3')], 'Open 3 tasks for Ada', 'Open tasks · 3'],
  ]) {
    state.ownerLinePending = { a1: { rows, count: rows.length, loading: false, error: '', at: 10 } };
    paint();
    assert.equal(chip()?.tagName, 'BUTTON', name);
    assert.equal(chip().getAttribute('aria-label'), name);
    assert.match(chip().textContent, new RegExp(label), 'the label the number is taken from');
  }
  state.ownerLinePending = {};
  paint();
  assert.equal(chip()?.getAttribute('aria-label'), null, 'a chip that opens nothing is not a button with that name');
});

// The card's top as an owner reads it: its verdict, its buttons, and the
// lines under them.
const top = () => app().querySelector('.readiness-top');
const buttons = () => [...top().querySelectorAll('button')].map((b) => b.textContent);
const pressTop = (label) => click([...top().querySelectorAll('button')].find((b) => b.textContent === label));

async function withService(stage, t) {
  hostList = [{ host: 'claude-code', host_name: 'Claude Code', stage, detected: true }];
  state.hostIntegrations = { rows: hostList, loaded: true, loading: false, loadedAt: Date.now(), error: '' };
  state.agentdRuntime = { ...state.agentdRuntime, status: { state: 'ready' }, loading: false, loaded: true, error: '' };
  state.daemonLiveness = { ...state.daemonLiveness, byId: { a1: 'running' }, checkedAtMs: Date.now() };
  const provision = state.provision;
  state.provision = { phase: 'idle', report: null, resetConfirmPending: false, connectRequested: false };
  t.after(() => { state.provision = provision; hostList = []; });
}

test('the activity line: the owner\'s own focus first, else the reading\'s activity while it is of this snapshot', async () => {
  const line = () => app().querySelector('[data-focus-now]')?.textContent ?? null;
  const activity = { latest_summary: 'Sorting the March invoices', count: 2, generation: 9,
    task_refs: ['TASK-00000000000000A1', 'TASK-00000000000000A2'] };
  state.readinessSessions.a1.activityFocus = activity;
  paint();
  assert.equal(line(), 'Now: Sorting the March invoices · 2 active tasks');
  // A read that crossed a snapshot is not the current task state.
  state.projectionGeneration = 5;
  paint();
  assert.equal(line(), null);
  state.projectionGeneration = 4;
  const own = ROW.manualFocus;
  ROW.manualFocus = 'Taxes first';
  paint();
  ROW.manualFocus = own;
  assert.equal(line(), 'Now: Taxes first');
  // The Profile's lines under the card do not draw it a second time.
  const { profFocusSection } = await import('../src/focus/profile-sections.js');
  assert.doesNotMatch(profFocusSection({ ...ROW, manualFocus: 'Taxes first' }), /Now:/);
  state.readinessSessions.a1.activityFocus = null;
  paint();
  assert.equal(line(), null, 'no line at all when there is nothing to say');
});

test('a failed connect pass shows what went wrong on the card, and Try again connects the default AI app', async (t) => {
  await withService('not_set_up', t);
  paint();
  assert.deepEqual(buttons(), ['Connect']);
  assert.ok(top().querySelector('[data-provision-connect-host="a1"]'), 'the connect pass is the set-up feature\'s control');
  assert.equal(app().querySelector('[data-readiness-connect-failure]'), null);
  pressTop('Connect');
  assert.deepEqual(calls.at(-1), ['provision', { forceHostIntegration: true, hostIntegration: 'claude-code' }]);
  assert.equal(state.view, 'rolecard', 'the card connects where it stands');

  const door = panelHooks.diagnosticCopyAction;
  const names = panelHooks.recoveryActionNamesDiagnostics;
  panelHooks.diagnosticCopyAction = () => '<button type="button" data-diagnostic-copy>Copy diagnostic summary</button>';
  panelHooks.recoveryActionNamesDiagnostics = (sentence) => /diagnostic summary/.test(sentence);
  t.after(() => { panelHooks.diagnosticCopyAction = door; panelHooks.recoveryActionNamesDiagnostics = names; });
  Object.assign(state.provision, { phase: 'failed', connectRequested: true,
    report: { status: 'failed', installed_build_diverges: true, provisioning: {} } });
  paint();
  // The manual door follows, as the automatic route did not work.
  assert.deepEqual(buttons(), ['Try again', 'Connect an AI app']);
  const failure = app().querySelector('[data-readiness-connect-failure]');
  assert.ok(failure, 'the failure block is drawn');
  assert.match(failure.textContent, /copy the diagnostic summary below\./);
  assert.match(failure.textContent, /Quillmere also found another copy of itself already installed on this computer and left that/);
  assert.ok(failure.querySelector('[data-diagnostic-copy]'));
  state.provision.report = { status: 'failed', provisioning: {} };
  paint();
  assert.doesNotMatch(app().querySelector('[data-readiness-connect-failure]').textContent, /another copy of itself/);
  pressTop('Try again');
  assert.deepEqual(calls.at(-1), ['provision', { forceHostIntegration: true, hostIntegration: 'claude-code' }]);
});

test('resetting a blocked AI app asks on the card itself; only the confirmed reset runs a pass', async (t) => {
  await withService('blocked', t);
  paint();
  assert.equal(top().querySelector('.readiness-verdict').textContent, 'Your Agent needs attention');
  assert.ok(top().querySelector('[data-provision-reset-host="a1"]'), 'the reset is the set-up feature\'s control');
  pressTop('Reset Agent connection');
  assert.equal(state.view, 'rolecard');
  assert.equal(top().querySelector('.readiness-verdict').textContent, 'Reset Agent connection?');
  assert.ok(top().querySelector('[data-provision-reset-host-confirm="a1"]'));
  assert.ok(top().querySelector('[data-provision-reset-host-cancel="a1"]'));
  assert.match(top().textContent, /This clears the old Claude Code connection on this device and sets up a fresh one\./);
  assert.deepEqual(buttons(), ['Reset Agent connection', 'Not now', 'Connect an AI app']);
  assert.equal(calls.filter(([name]) => name === 'provision').length, 0);
  pressTop('Not now');
  assert.equal(top().querySelector('.readiness-verdict').textContent, 'Your Agent needs attention');
  pressTop('Reset Agent connection');
  pressTop('Reset Agent connection');
  assert.deepEqual(calls.filter(([name]) => name === 'provision'),
    [['provision', { forceHostIntegration: true, hostIntegration: 'claude-code' }]]);
});

test('a step only the AI session can take is said in words; the page keeps its own two buttons', () => {
  const markup = card.seatFenceMarkup('a1', REF, { kind: 'unverified', title: 'Can\'t verify yet', body: 'Waiting.',
    actions: [{ key: 'reselect', label: 'choose this ORvik again' }, { key: 'finish', label: 'finish the duty check' },
      { key: 'retry', label: 'Retry' }] });
  const box = document.createElement('div');
  box.innerHTML = markup;
  assert.match(box.textContent, /Next step, in the AI session itself: choose this ORvik again or finish the duty check\./);
  assert.deepEqual([...box.querySelectorAll('button')].map((b) => b.textContent), ['Review', 'Retry']);
  assert.equal(card.seatFenceMarkup('a1', REF, { kind: 'none', actions: [] }), '');
});

test('a chat whose tasks wait in its app\'s own queue folds the way to carry it over under its pickup line', () => {
  const sessions = state.readinessSessions.a1.sessions;
  state.readinessSessions.a1.sessions = [{ ...seat(REF, 'SESS-0000000B'), receive: { host: 'codex', mode: 'queue',
    receiver: { state: 'configured', receiver_source: 'codex_queue',
      task_queue: { queue_readiness: 'available', background_resume: 'unavailable' } } } }];
  paint();
  state.readinessSessions.a1.sessions = sessions;
  const row = app().querySelector(`[data-drive-row="${REF}"]`);
  const children = [...row.children];
  const receive = children.findIndex((el) => el.matches('.drive-receive'));
  const help = children.findIndex((el) => el.matches('details.drive-help'));
  assert.ok(receive >= 0 && help === receive + 1, 'the fold follows the pickup line');
  assert.equal(row.querySelector('.drive-help summary').textContent, 'Continue this chat in Codex Desktop');
  assert.match(row.querySelector('.drive-help p').textContent, /^Finish the current turn in the original Codex client/);
});

test('a card about another AI app that it can neither connect nor set up offers no Connect', async (t) => {
  await withService('not_set_up', t);
  hostList = [{ host: 'claude-code', host_name: 'Claude Code', stage: 'not_set_up', detected: true },
    { host: 'zed', host_name: 'Zed', stage: 'not_detected', detected: false }];
  state.hostIntegrations = { rows: hostList, loaded: true, loading: false, loadedAt: Date.now(), error: '' };
  const connections = state.readinessSessions.a1.connections;
  state.readinessSessions.a1.connections = [{ host_id: 'zed', live: true, last_active_ms: 1 }];
  t.after(() => { state.readinessSessions.a1.connections = connections; });
  paint();
  assert.doesNotMatch(top().querySelector('.readiness-verdict').textContent, /^Connect$/);
  assert.ok(!buttons().includes('Connect'), 'no key that would do nothing');
});

test('a row whose app the daemon disputes names no app and says why', () => {
  const sessions = state.readinessSessions.a1.sessions;
  state.readinessSessions.a1.sessions = [{ ...seat(REF, 'SESS-0000000B'), program_identity_disputed: true }];
  paint();
  state.readinessSessions.a1.sessions = sessions;
  const row = app().querySelector(`[data-drive-row="${REF}"]`);
  assert.ok(!row.textContent.includes('Codex'), 'the disputed name is not drawn');
  assert.ok(row.textContent.includes('Agent program not identified'));
  assert.deepEqual([...row.querySelectorAll('p')].map((p) => p.textContent)
    .filter((line) => line.includes('confirm')), ["Quillmere can't confirm which app this is, so it isn't naming one."]);
});
