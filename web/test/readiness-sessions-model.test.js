// Readiness session rows: what is counted and named, seat recovery and the
// settlement of a reconnect, the pickup of one session, the chat header's
// reach and where a waiting task stands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  READINESS_SESSION_SCHEMA, SEAT_RECOVERY_READ_SCHEMA, SEAT_RECOVERY_ROW_SCHEMA, reachabilityView, readinessDrivingNow,
  safeReadinessSessions, seatRecoverySettlement, sessionReceiveProjection, sessionReceiveView, taskWaitExplanation,
} from '../src/core/readiness-model.js';

const row = (extra = {}) => ({ schema: READINESS_SESSION_SCHEMA, status: 'active', orvik_id: 'o1', session_id: 'raw-1',
  copy_session_id: true, program_name: 'Codex', program_kind: 'named', connection_reference: 'CONN-0000000A', ...extra });
const GEN = `sr1:${'a'.repeat(32)}`;
const recovery = (extra = {}) => ({ schema: SEAT_RECOVERY_ROW_SCHEMA, orvik_id: 'o1', session_reference: 'SESS-0000000A',
  generation: GEN, authority: 'saved_owner', identity_integrity: 'same', directory_instance: 'same', selection: 'usable',
  recovery_route: 'none', reason: 'none', next_step: 'none', identity_disclosure: 'safe_reference_only', ...extra });
const seatRow = (extra = {}, rec = {}) => row({ session_reference: 'SESS-0000000A', seat_recovery: recovery(rec), ...extra });
const COMPLETE = { schema: SEAT_RECOVERY_READ_SCHEMA, state: 'complete', reason: 'none' };

test('driving now counts what it cannot name and never draws an unread list as empty', () => {
  assert.deepEqual([readinessDrivingNow({}).read, readinessDrivingNow({}).connectedCount], [false, null]);
  const view = readinessDrivingNow({ sessions: [row(), row({ schema: 'other' }), row({ connection_reference: 'CONN-0000000B' })] });
  assert.deepEqual([view.rows.length, view.unreadableCount, view.connectedCount], [2, 1, null]);
  const counted = readinessDrivingNow({ sessions: [row(), row({ status: 'session_not_identified' }),
    row({ session_id: { id: 1 } }), row({ copy_session_id: undefined }), row({ status: 'historical' })] });
  assert.deepEqual([counted.rows.length, counted.unidentifiedCount, counted.connectedCount], [1, 3, 4]);
  const keyed = readinessDrivingNow({ sessions: [row({ connection_reference: 'raw-1', session_reference: '' })] });
  assert.equal(keyed.rows[0].key, 'row-0', 'a handle equal to the raw id is no key');
  const issuers = [['desktop', 'app'], ['cli', 'terminal'], ['Desktop', 'unrecorded'], [null, 'unrecorded']];
  for (const [issuer, word] of issuers) {
    assert.equal(readinessDrivingNow({ sessions: [row({ connect_code_issuer: issuer })] }).rows[0].connectedWith, word);
  }
  assert.deepEqual(safeReadinessSessions([row({ extra: 1, seat_recovery: recovery({ secret: 2 }) })])[0].session_id, undefined);
  assert.equal(safeReadinessSessions('x'), null);
});

test('seat rows check their recovery against its evidence and demote shared references', () => {
  const seat = (sessions, read = COMPLETE) => readinessDrivingNow({ sessions, requireSeatRecovery: true,
    seatRecoveryRead: read, orvikId: 'o1' });
  const usable = seat([seatRow()]);
  assert.deepEqual([usable.rows[0].live, usable.rows[0].stateLabel, usable.connectedCount], [true, 'Working now', 1]);
  assert.equal(seat([seatRow()], null).unreadableCount, 2, 'an incomplete read and the row it leaves unknown');
  const moved = seat([seatRow({}, { selection: 'needs_recovery', directory_instance: 'replaced', reason: 'directory_replaced',
    recovery_route: 'owner_connect_code', next_step: 'open_connect_card' })]);
  assert.deepEqual([moved.rows[0].recovery.next, moved.rows[0].stateLabel], ['open_connect_card', 'Folder changed']);
  const wrongStep = seat([seatRow({}, { selection: 'needs_recovery', directory_instance: 'replaced', reason: 'directory_replaced',
    recovery_route: 'owner_connect_code', next_step: 'retry_read' })]);
  assert.deepEqual([wrongStep.rows[0].recovery.selection, wrongStep.rows[0].recovery.next], ['unknown', 'none']);
  const twice = seat([seatRow(), seatRow({ connection_reference: 'CONN-0000000B' })]);
  assert.deepEqual(twice.rows.map((one) => [one.key, one.canCopy, one.stateLabel]),
    [['unknown-seat-0', false, "Couldn't check this chat just now"], ['unknown-seat-1', false, "Couldn't check this chat just now"]]);
  assert.equal(seat([seatRow({}, { authority: 'pending' })]).rows[0].stateLabel, 'This connection is being updated');
});

test('a reconnect settles only on the target chat and a newer Readiness read', () => {
  const target = { reference: 'SESS-0000000A', generation: GEN, orvikId: 'o1', attempt: 'cc1', usedReadEpoch: 3 };
  const used = (binding) => ({ connect_code_id: 'cc1', orvik_id: 'o1', state: 'used', binding_reference: binding });
  const settle = (extra) => seatRecoverySettlement({ target, attempt: 'cc1', orvikId: 'o1', status: used('SESS-0000000A'),
    readEpoch: 3, ...extra }).state;
  assert.equal(settle({ status: { ...used('SESS-0000000A'), state: 'issued' } }), 'waiting');
  assert.equal(settle({ status: used('SESS-0000000B') }), 'another');
  assert.equal(settle({ status: used('nope') }), 'unknown');
  assert.equal(settle({ readPending: true }), 'checking');
  const unverified = seatRecoverySettlement({ target, attempt: 'cc1', orvikId: 'o1', status: used('SESS-0000000A'), readEpoch: 3 });
  assert.deepEqual([unverified.state, unverified.retryLabel], ['unverified', 'Check again']);
  const rows = [{ recovery: { reference: 'SESS-0000000A', selection: 'usable', generation: GEN } }];
  assert.equal(settle({ readEpoch: 4, rows }), 'restored');
  assert.equal(settle({ readEpoch: 4, rows: [...rows, ...rows] }), 'unverified');
});

test('the pickup of one session: its receiver first, else the declared mode', () => {
  const cases = [
    [{ receiver: 'connected' }, 'unknown'],
    [{ receiver: { state: ' Connected ' } }, 'receiving'],
    [{ receiver: { state: 'writer_held' } }, 'busy_elsewhere'],
    [{ receiver: { state: 'configured', task_queue: { queue_readiness: 'available', background_resume: 'reachable' } } }, 'configured'],
    [{ receiver: { state: 'configured', task_queue: { queue_readiness: 'pending', background_resume: 'reachable' } } }, 'unknown'],
    [{ mode: 'none' }, 'not_enabled'],
    [{ mode: 'turn-boundary', leg: 'satisfied' }, 'turn_boundary'],
    [{ mode: 'turn-boundary', leg: 'satisfied', trust: 'not_recorded' }, 'waiting'],
    [{ mode: 'turn-boundary', leg: 'unsatisfied' }, 'waiting'],
    [{ mode: 'host-managed-standby' }, 'unknown'],
  ];
  for (const [input, state] of cases) assert.equal(sessionReceiveView(input).state, state, JSON.stringify(input));
  assert.equal(sessionReceiveView({ mode: 'turn-boundary', leg: 'unsatisfied', legHost: 'claude', legSetUpName: 'Claude Code' }).detail,
    'This app picks up tasks only while you are using it. To have waiting tasks handed over when a reply finishes, set up'
    + ' Claude Code in Settings → AI apps.');
  const projection = sessionReceiveProjection({ sessions: [row({ receive: { host: 'codex', mode: 'none', receiver: null } }),
    row({ receive: { host: 'x' } }), row({ connection_reference: 'CONN-0000000C', receive: { host: 'codex', receiver: { state: 'connected' } } })] });
  assert.equal(projection.byKey['CONN-0000000A'].unreadable, true, 'a handle seen twice poisons its entry');
  assert.deepEqual(projection.byKey['CONN-0000000C'].receiver, { state: 'connected' });
});

test("the header's reach takes the best class and names the app only when every candidate agrees", () => {
  const candidate = (state, name, extra = {}) => ({ state: 'active', retired: false, host_identity_disputed: false,
    receiver: { state }, name, ...extra });
  const named = ({ name }) => name;
  assert.equal(reachabilityView({ candidates: [candidate('connected', 'Codex')], standbySessions: 2 }), null);
  assert.equal(reachabilityView({ candidates: [{ state: 'active' }] }), null);
  assert.deepEqual(reachabilityView({ candidates: [candidate('offline', 'Codex'), candidate('recovering', 'Codex')], appNameFor: named }),
    { key: 'resuming', word: 'Resuming', sentence: 'Codex is reopening this conversation to deliver waiting tasks.' });
  assert.deepEqual(reachabilityView({ candidates: [candidate('offline', 'Codex'), candidate('offline', 'Zed')], appNameFor: named }),
    { key: 'offline', word: 'Not reachable', sentence: "Its app isn't running this conversation right now. New tasks wait here until you open it again." });
  assert.equal(reachabilityView({ candidates: [candidate('error', 'Codex')], appNameFor: named }).sentence,
    "Automatic pickup stopped working in Codex. Open this ORvik's Readiness to check it.");
});

test('where a task stands: the core word first, then delivery, then the candidates', () => {
  const statusOf = (statement) => (statement?.contract_version === 2 ? { status: statement.state, known: true }
    : { status: 'update' });
  const live = (extra = {}) => ({ state: 'active', retired: false, host_identity_disputed: false, live: true,
    host_program: 'Codex', receive_mode: 'turn-boundary', ...extra });
  const explain = (input) => taskWaitExplanation({ statusOf, ...input });
  assert.equal(explain({ task: { owner_state: { contract_version: 3 } } }).kind, 'update');
  assert.equal(explain({ observation: { owner_state: { contract_version: 2, state: 'replied' } } }).text, 'This task has a reply.');
  assert.equal(explain({ observation: { owner_state: { contract_version: 2, state: 'sent' },
    delivery: { still_needs_delivery: true, resume: { observed_at_ms: 5, evidence: 'warning', reason_code: 'writer_held' } } } }).text,
  "This task was sent. Quillmere can't confirm the chat has it yet. On the last attempt to resume this chat, Codex reported"
    + ' that another connection held it. Continue the same saved chat when you are ready.');
  assert.equal(explain({ observation: { delivery: { still_needs_delivery: true, signal: 'unreachable' }, candidates: [] } }).kind,
    'unreachable');
  assert.deepEqual(explain({ task: { delivery: 'queued' }, candidates: [] }), { kind: 'unconnected',
    text: "Task saved. Connect a conversation from this ORvik's page, then ask it to check for waiting tasks." });
  assert.equal(explain({ task: { delivery: 'queued' }, candidates: [live({ receiver: { state: 'connected' } })] }).text,
    'Task saved. Tasks reach this Codex conversation automatically.');
  assert.equal(explain({ context: 'draft', candidates: [live()], receive: 'turn_boundary', trust: 'recorded', entry: 'available' }).text,
    'Continue this Codex conversation to check for waiting tasks.');
  assert.equal(explain({ context: 'draft', candidates: [live()], receive: 'turn_boundary', trust: 'recorded', entry: 'unknown' }).text,
    "Quillmere can't confirm how this Codex conversation picks up tasks right now. Check this ORvik's Readiness.");
  assert.equal(explain({ task: { delivery: 'queued' }, candidates: [live(), live()] }).text,
    "Task saved. Quillmere can't confirm how your conversations pick up tasks right now. Check this ORvik's Readiness.");
  assert.equal(explain({ candidates: [live({ live: false, durable_selection: true })] }).kind, 'inactive');
  assert.equal(explain({ candidates: [live()], standbySessions: 1 }).kind, 'standing_by');
});

test('a row names its program only when the daemon named it and nothing disputes it, in both modes', () => {
  const DISPUTED = "Quillmere can't confirm which app this is, so it isn't naming one.";
  const cases = [
    ['named', {}, ['Codex', true, false, ''], 'Copy session ID for Codex'],
    ['disputed', { program_identity_disputed: true }, ['Agent program not identified', false, true, DISPUTED], 'Copy session ID'],
    ['disputed as text', { program_identity_disputed: 'true' }, ['Agent program not identified', false, true, DISPUTED],
      'Copy session ID'],
    ['no kind', { program_kind: '' }, ['Agent program not identified', false, false, ''], 'Copy session ID'],
    ['no name', { program_name: ' ' }, ['Agent program not identified', false, false, ''], 'Copy session ID'],
  ];
  for (const [why, extra, program, copyName] of cases) {
    const plain = readinessDrivingNow({ sessions: [row(extra)] }).rows[0];
    const seat = readinessDrivingNow({ sessions: [seatRow(extra)], requireSeatRecovery: true, seatRecoveryRead: COMPLETE,
      orvikId: 'o1' }).rows[0];
    for (const one of [plain, seat]) {
      assert.deepEqual([one.programName, one.programIdentified, one.disputed, one.programNote], program, why);
    }
    assert.equal(plain.copyAccessibleName, copyName, why);
  }
});
