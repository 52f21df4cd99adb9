// The Records tab's Activity records and the Readiness card's Session details
// fold in jsdom, through the shell's commands: the recording switch's three
// outcomes each followed by a re-read, the passive read's pacing on a clock,
// an observed ingest, the records delete; opening a session row (its records
// asked for that row only), keep with the scanner's question, the viewer's
// token, and the session delete's scope taken from the checked radio.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, settle, until } from './frame-harness.js';

let answers;
const shell = fakeShell((command, args) => {
  const answer = answers[command];
  return typeof answer === 'function' ? answer(args) : Promise.resolve(answer ?? {});
});
installDom({ shell });
const { state } = await import('../src/core/app-state.js');
const history = await import('../src/sessions/activity-history.js');
const { env: activityEnv } = await import('../src/sessions/session-activity-reads.js');
const { createReadRetryDriver } = await import('../src/core/read-retry-surfaces.js');
const { connectionRows, sessionRows, sessionRowKey } = await import('../src/core/session-context-model.js');
const { replaceRegion } = await import('../src/frame/dom-morph.js');
const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');

const ROW = { orvik_id: 'a1', display_name: 'Ada', codename: 'Ada', role: 'Aide' };
const app = () => document.getElementById('app');
const calls = (command) => shell.calls.filter((call) => call.command === command).map((call) => call.args);
let clock = 1_000_000;

const SESSIONS = [
  { session_id: 'raw-s1', host_kind: 'codex', host_program: 'Codex', host_program_kind: 'named', identity_quality: 'session',
    session_reference: 'SESS-0000000A', transcript_path: '/x/s1.jsonl', transcript_bytes: 2048, last_seen_at: 1_700_000_000 },
  { session_id: 'raw-s2', host_kind: 'codex', host_program: 'Codex', host_program_kind: 'named', identity_quality: 'workspace',
    transcript_path: '', seated: true },
];
const CONNECTIONS = [{ binding_id: 'raw-binding', host_id: 'claude-code', host_program: 'Claude Code', host_program_kind: 'named',
  identity_level: 'connection', connection_reference: 'CONN-0000000B', live: true, connected_at_ms: 1_700_000_000_000 }];

function detailsAnswer(args) {
  const records = args.sessionId === 'raw-s1' ? [{ record_id: 'r1', kind: 'context', byte_len: 10 },
    { record_id: 'r2', kind: 'skills', byte_len: 4 }] : [];
  return { data: { sessions: SESSIONS, connections: CONNECTIONS, activity_records: records } };
}

const readRetry = createReadRetryDriver({ state, render: () => paint(), now: () => clock,
  openSessionVariant: (orvikId) => {
    const a = state.activity ?? {};
    return a.openOrvikId === orvikId ? sessionRowKey(a.openSessionId, a.openHostKind) : '';
  },
  sessionRows: (payload) => ({ rows: sessionRows(payload), connections: connectionRows(payload) }) });

function paint() {
  readRetry.beginPass();
  replaceRegion(app(), history.profActivityHistorySection(ROW) + history.sessionDetailsFold(ROW));
  readRetry.endPass();
}

before(() => {
  installEventDispatch();
  history.installActivityHistory({ dispatchHooks, render: paint, loadSessionDetails: readRetry.loadSessionDetails, doc: document });
  Object.assign(activityEnv, { now: () => clock, writeClipboard: async () => {} });
});

beforeEach(() => {
  shell.calls.length = 0;
  answers = {
    desktop_session_context_status: { data: { categories: { context: true }, storage_bytes: 4096 } },
    desktop_session_details_list: detailsAnswer,
    desktop_session_archive_list: { data: { archives: [{ revision: 2, captured_at: 1_700_000_100, archived_bytes: 30_000,
      body_present: true }, { revision: 1, captured_at: 1_700_000_000, archived_bytes: 10, body_present: false }] } },
  };
  state.projection = { roster: [ROW] };
  state.view = 'rolecard';
  state.selectedOrvikId = 'a1';
  state.toast = null;
  state.sessionContext = {};
  state.sessionContextConfirm = null;
  state.sessionContextBusy = {};
  state.sessionArchives = {};
  state.sessionDetails = {};
  state.activity = {};
  state.prof = { secOpen: {} };
  clock += 1_000_000;
});

async function shown() {
  paint();
  await until(() => app().querySelector('[data-cv-recswitch]') && state.sessionDetails.a1?.loaded, 'the first reads');
  paint();
}

test('a refused switch stays put, a lost one waits for the re-read; each toast is followed by one read', async () => {
  await shown();
  assert.equal(app().querySelector('[data-cv-recswitch]').getAttribute('data-cv-recswitch'), 'a1:context:off');
  assert.match(app().textContent, /Only supported AI tools can add summaries\./);
  assert.doesNotMatch(app().textContent, /nothing new is being written down/, 'Claude Code hands conversations over');
  for (const [status, toast] of [[400, 'That setting could not be saved.'],
    [500, "Quillmere couldn't confirm whether that was saved, so it's checking the setting again."]]) {
    const before = calls('desktop_session_context_status').length;
    answers.desktop_session_context_switch = () => Promise.reject(new Error(`daemon returned HTTP ${status}`));
    click(app().querySelector('[data-cv-recswitch]'));
    await until(() => state.toast?.body === toast, `the ${status} toast`);
    await until(() => !state.sessionContext.a1.loading, 'the re-read');
    paint();
    assert.equal(state.toast.title, 'Activity records');
    assert.deepEqual(calls('desktop_session_context_switch').at(-1), { orvikId: 'a1', kind: 'context', enabled: false });
    assert.equal(calls('desktop_session_context_status').length, before + 1, 're-read at once');
    assert.equal(state.sessionContext.a1.data.categories.context, true, 'the switch did not move');
  }
});

test('the passive read waits 30 s after a failed re-read; visibility reads at once; a new record marks the reading behind', async () => {
  await shown();
  const reads = () => calls('desktop_session_context_status').length;
  const first = reads();
  answers.desktop_session_context_status = () => Promise.reject(new Error('daemon returned HTTP 503'));
  clock += 31_000;
  paint();
  await until(() => state.sessionContext.a1.refreshError, 'the failed re-read');
  paint();
  assert.equal(reads(), first + 1);
  assert.match(app().querySelector('[data-summary-behind]').textContent, /this is what it read earlier/);
  clock += 10_000;
  for (const tick of dispatchHooks.tickLoaders) tick(clock);
  paint();
  assert.equal(reads(), first + 1, 'no read 10 s after the failure');
  clock += 20_000;
  for (const tick of dispatchHooks.tickLoaders) tick(clock);
  await settle();
  assert.equal(reads(), first + 2, 'one read 30 s after it');
  answers.desktop_session_context_status = { data: { storage_bytes: 1 } };
  await until(() => !state.sessionContext.a1.loading, 'that read');
  for (const hook of dispatchHooks.onVisibilityChange) hook(true);
  await settle();
  assert.equal(reads(), first + 3, 'coming back into view reads at once');
  await until(() => !state.sessionContext.a1.loading, 'the visibility read');

  // Records of the open session: first seen is the baseline, one more record marks the reading.
  history.observeSessionContextRecords('a1', { loaded: true, sessionId: 's9:codex', records: [{ record_id: 'r1', byte_len: 2 }] });
  assert.equal(state.sessionContext.a1.staleReason ?? '', '');
  history.observeSessionContextRecords('a1', { loaded: true, sessionId: 's9:codex',
    records: [{ record_id: 'r1', byte_len: 2 }, { record_id: 'r2', byte_len: 3 }] });
  assert.equal(state.sessionContext.a1.staleReason, 'ingest_observed');
});

test('Delete activity records asks with the codename, sends the kind only and reads both again', async () => {
  await shown();
  click(app().querySelector('[data-recording-delete]'));
  assert.match(app().querySelector('.activity-confirm').textContent,
    /Delete the recorded conversations for Ada\? This can't be undone\.Any copies you kept/);
  answers.desktop_session_context_delete = { data: { message: 'Deleted 3 records.' } };
  const details = calls('desktop_session_details_list').length;
  click(app().querySelector('[data-cv-recdeleteconfirm]'));
  await until(() => state.toast?.body === 'Deleted 3 records.', 'the delete toast');
  assert.deepEqual(calls('desktop_session_context_delete'), [{ orvikId: 'a1', kind: 'context' }]);
  assert.equal(state.sessionContextConfirm, null);
  assert.ok(calls('desktop_session_details_list').length > details, 'the session details are read again');
});

test('opening a session row asks for its records only, keeps a copy after the scanner\'s question, and views the latest copy asked', async () => {
  history.openSessionDetails('a1');
  await shown();
  assert.equal(app().querySelectorAll('[data-connection-row]').length, 1);
  const heads = () => [...app().querySelectorAll('[data-cv-actsession]')];
  assert.equal(heads().length, 2);
  click(heads()[0]);
  assert.match(app().querySelector('.session-row-body').textContent, /Activity records — Reading…/);
  await until(() => app().querySelector('.session-row-body')?.textContent.includes('Conversations 1 · Skills 1'), 'the row\'s records');
  assert.deepEqual(calls('desktop_session_details_list').at(-1), { orvikId: 'a1', sessionId: 'raw-s1', hostKind: 'codex', limit: 50 });
  await until(() => app().querySelectorAll('.kept-copies li').length === 2, 'the kept copies');
  assert.equal(app().querySelectorAll('[data-cv-actview]').length, 1, 'a copy whose words are gone has no view button');

  let create = 0;
  answers.desktop_session_archive_create = (args) => {
    create += 1;
    return create === 1 ? { data: { outcome: 'confirmation_required', scan_hit: 'api key', source_sha256: 'abc' } }
      : { data: { outcome: 'created' } };
  };
  click(app().querySelector('[data-cv-actarchive]'));
  await until(() => app().querySelector('[data-cv-actarchiveconfirm]'), 'the question');
  assert.match(app().textContent, /something shaped like a api key in this session.*Keep it anyway\?/);
  click(app().querySelector('[data-cv-actarchiveconfirm]'));
  await until(() => state.toast?.body === 'Kept a copy of this session on this device.', 'the kept toast');
  assert.deepEqual(calls('desktop_session_archive_create').map((args) => args.acknowledgedSourceSha256), ['', 'abc']);

  // Two views before either answers: only the later one paints.
  const pending = [];
  answers.desktop_session_archive_read = (args) => new Promise((resolve) => pending.push({ args, resolve }));
  const view = app().querySelector('[data-cv-actview]');
  assert.match(view.getAttribute('data-cv-actview'), /:2$/);
  click(view);
  click(app().querySelector('[data-cv-actview]'));
  await settle();
  assert.equal(pending.length, 2);
  pending[1].resolve({ data: { body: 'y'.repeat(20_001) } });
  await settle();
  pending[0].resolve({ data: { body: 'first read' } });
  await settle();
  assert.equal(app().querySelector('.kept-text').textContent.length, 20_000);
  assert.ok(!app().innerHTML.includes('raw-'), 'no raw session or binding id reaches markup');
  assert.match(app().querySelector('.kept-viewer').textContent, /Showing the beginning of this copy\. 29 KB is saved/);
});

test('the session delete sends the scope of the checked radio; a seated session cannot lose everything', async () => {
  history.openSessionDetails('a1');
  await shown();
  click(app().querySelectorAll('[data-cv-actsession]')[1]);
  await until(() => state.sessionDetails.a1?.sessionId === 'raw-s2:codex' && state.sessionArchives['a1:raw-s2:codex']?.loaded,
    'the second row');
  paint();
  assert.ok(app().textContent.includes('This tool left no file of this session on disk'));
  click(app().querySelector('[data-cv-actdelete]'));
  const radio = (scope) => app().querySelector(`input[data-cv-actdeletescope="${scope}"]`);
  assert.equal(radio('everything').disabled, true);
  assert.equal(radio('kept_copies').checked, true);
  // Chosen by keyboard: the radio is checked without a change handled yet.
  radio('activity').checked = true;
  answers.desktop_session_archive_delete = { data: { status: 'still_connected', message: 'Disconnect it first.' } };
  click(app().querySelector('[data-cv-actdeleteconfirm]'));
  await until(() => state.toast?.body === 'Disconnect it first.', 'the delete toast');
  assert.equal(state.toast.tone, 'amber');
  assert.deepEqual(calls('desktop_session_archive_delete'), [{ orvikId: 'a1', sessionId: 'raw-s2', hostKind: 'codex', scope: 'activity' }]);
  assert.equal(state.activity.deleteConfirm, '');
});
