// Exact reads on the page: probing after a refused cursor write, collecting
// what was shown, the hold while operations are on the wire, verbatim
// redrives, refusals and the explicit mark.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';
import { fakeClock } from './fake-clock.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const marks = await import('../src/conversations/read-marks.js');
const exact = await import('../src/conversations/read-exact.js');

const A = 'a'.repeat(32);
const B = 'b'.repeat(32);
const readState = (capability = 'owner.read.exact.v1', revision = '3') => ({
  version: 1, capability, mode: 'exact', store_incarnation: A, request_epoch: B, read_revision: revision,
});
const row = { kind: 'contact', key: 'c:o1:c1', identity: 'o1', contactId: 'c1', unread: 2 };
const block = (id) => ({ message_id: id, read_exact: { v: 1, activity_version: A, seen: false } });

let clock;
let sent;
let outcomes; // queued answers of read-exact: 'lost', or a function of the request giving the result
let visible;
const applied = (request, revision = '4') => ({
  status: 'applied', operation_id: request.operation_id, conversation_kind: request.conversation_kind,
  conversation_id: request.conversation_id, store_incarnation: request.store_incarnation, request_epoch: request.request_epoch,
  request_digest: 'd'.repeat(64), receipt: { operation_id: request.operation_id, status: 'applied', read_revision: revision },
});

beforeEach(() => {
  clock = fakeClock(0);
  sent = { readState: 0, exact: [], cursor: 0, summaries: 0 };
  outcomes = [];
  visible = new Set(['message:m1', 'message:m2']);
  state.chats = { selected: row.key, summariesGeneration: 7, readOverrides: {} };
  state.contactHistory = { 'o1::c1': { loaded: true, loading: false, rows: [block('m1'), block('m2'), { message_id: 'm3' }] } };
  state.toast = null;
  Object.assign(marks.readMarksEnv, {
    wait: (ms) => new Promise((resolve) => clock.setTimer(resolve, ms)),
    render: () => {},
    loadSummaries: () => { sent.summaries += 1; },
    markConversation: async () => { sent.cursor += 1; throw marks.READ_UPGRADE_REQUIRED_ERROR; },
    readExactOwnsRow: exact.readExactOwnsRow,
    readExactOpenMixed: exact.readExactOpenMixed,
    readExactNoteLegacyRefusal: exact.readExactNoteLegacyRefusal,
  });
  Object.assign(exact.readExactEnv, {
    readState: async () => { sent.readState += 1; return { data: readState() }; },
    readExact: async ({ request }) => {
      sent.exact.push(request);
      const next = outcomes.shift() ?? ((r) => applied(r));
      if (next === 'lost') throw new Error('socket closed');
      return { orvik_id: 'o1', result: next(request) };
    },
    render: () => {},
    loadSummaries: () => { sent.summaries += 1; },
    rowByKey: (key) => (key === row.key ? row : null),
    afterPaint: (fn) => clock.setTimer(fn, 0),
    later: (fn, ms) => clock.setTimer(fn, ms),
    visibleKeys: () => visible,
    toast: (toast) => { state.toast = toast; },
  });
  state.chats.readExact = { byOrvik: {}, operations: {}, acked: new Map() };
});

test('without a refused cursor write nothing asks the read state', async () => {
  marks.readMarksEnv.markConversation = async () => { sent.cursor += 1; return {}; };
  await marks.markConversationRead(row);
  await clock.advance(10_000);
  assert.deepEqual([sent.cursor, sent.readState, sent.exact.length], [1, 0, 0]);
  assert.deepEqual(exact.readExactMenuTarget(row), {});
});

test('a refused cursor write probes once, then the items on screen are read exactly under dt- ids', async () => {
  const first = marks.markConversationRead(row);
  await clock.advance(1);
  await first;
  assert.equal(sent.readState, 1);
  assert.equal(exact.readExactCarrierMode('o1'), 'exact');
  assert.deepEqual(exact.readExactMenuTarget(row), { read_exact: 'exact' });
  await clock.advance(1);
  assert.equal(sent.exact.length, 1);
  const [request] = sent.exact;
  assert.match(request.operation_id, /^dt-/);
  assert.deepEqual(request.items.map((item) => item.stable_id), ['m1', 'm2']);
  assert.equal(state.chats.readExact.byOrvik.o1.fence.readRevision, '4');
  assert.equal(state.chats.readOverrides[row.key].settledFrom, 8, 'dated once the last operation settled');

  // The same items are never asked again.
  exact.readExactOpen(row);
  await clock.advance(1);
  assert.equal(sent.exact.length, 1);
  // A second refusal while probing starts no second probe.
  state.chats.readExact.byOrvik.o2 = { mode: 'probing', fence: null };
  assert.throws(() => exact.readExactNoteLegacyRefusal('o2', row.key, marks.READ_UPGRADE_REQUIRED_ERROR));
  assert.equal(sent.readState, 1);
});

test('a lost answer releases the hold; the next look resends the same operation; the third loss drops it', async () => {
  state.chats.readExact.byOrvik.o1 = { mode: 'exact', fence: { storeIncarnation: A, requestEpoch: B, readRevision: '3' } };
  outcomes = ['lost', 'lost'];
  exact.readExactOpen(row);
  await clock.advance(1);
  assert.equal(sent.exact.length, 1);
  assert.equal(marks.readOverrideAdjustedUnread(row), 0, 'the badge holds while the operation and its retry are pending');
  await clock.advance(5_000);
  assert.equal(sent.exact.length, 2);
  assert.equal(sent.exact[1].operation_id, sent.exact[0].operation_id);
  assert.equal(marks.readOverrideAdjustedUnread(row), 2, 'a lost answer gives the count back');
  const [entry] = Object.values(state.chats.readExact.operations);
  assert.equal(entry.state, 'unknown');

  exact.readExactOpen(row);
  await clock.advance(1);
  assert.deepEqual(sent.exact[2], sent.exact[0], 'resent verbatim');
  assert.deepEqual(state.chats.readExact.operations, {}, 'its answer settled it');
  assert.equal(state.chats.readExact.acked.size, 2);

  outcomes = ['lost', 'lost', 'lost', 'lost'];
  state.chats.readExact.acked.clear();
  visible = new Set(['message:m9']);
  const op = { ...entry.op };
  state.chats.readExact.operations = { [op.operationId]: { op, rowKey: row.key, state: 'unknown', fence: entry.fence, unknowns: 2 } };
  exact.readExactOpen(row);
  await clock.advance(5_001);
  assert.deepEqual(state.chats.readExact.operations, {}, 'dropped after the third lost answer');
});

test('a stale epoch drops every operation of the carrier and asks its read state again', async () => {
  state.chats.readExact.byOrvik.o1 = { mode: 'exact', fence: { storeIncarnation: A, requestEpoch: B, readRevision: '3' } };
  outcomes = [() => ({ status: 'refused', reason: 'stale_epoch' })];
  exact.readExactOpen(row);
  await clock.advance(1);
  assert.equal(sent.readState, 1);
  assert.deepEqual(state.chats.readExact.operations, {});
  assert.equal(state.chats.readOverrides[row.key], undefined, 'nothing recorded, the badge comes back');
  assert.equal(sent.cursor, 0, 'a refusal is never answered with a cursor write');
});

test('the explicit mark tells what happened', async () => {
  const fence = { storeIncarnation: A, requestEpoch: B, readRevision: '3' };
  const item = (id) => ({ item_kind: 'message', stable_id: id, activity_version: A });
  const snapshot = (count) => async () => ({ status: 'applied', snapshot_id: 's1', item_count: count, store_incarnation: A, request_epoch: B });
  const cases = [
    ['nothing unread', { snapshot: snapshot(0) }, [], 'Marked as read.', 'Marked as read'],
    ['two pages, the second refused', {
      snapshot: snapshot(3),
      snapshotPage: async ({ afterOrdinal }) => (afterOrdinal === undefined
        ? { status: 'applied', items: [item('m1'), item('m2')], next_after_ordinal: 2 }
        : { status: 'applied', items: [item('m3')], next_after_ordinal: null }),
    }, [(r) => applied(r), () => ({ status: 'refused', reason: 'operation_conflict' })],
    'Some messages were marked as read. The rest are still unread — try again.', 'Mark as read'],
    ['no snapshot', { snapshot: async () => { throw new Error('down'); } }, [], 'This list changed. Choose Mark as read again.', 'Mark as read'],
  ];
  for (const [name, env, answers, copy, title] of cases) {
    state.chats.readExact.byOrvik.o1 = { mode: 'exact', fence };
    outcomes = [...answers];
    Object.assign(exact.readExactEnv, env);
    const outcome = await exact.readExactMarkRow(row);
    assert.equal(outcome.copy, copy, name);
    assert.equal(state.toast.title, title, name);
  }
  state.chats.readExact.byOrvik.o1 = { mode: 'upgrade_required', fence };
  assert.equal((await exact.readExactMarkRow(row)).copy, 'Update Quillmere on this computer to mark messages as read here.');
});
