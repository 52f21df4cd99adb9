// The exact-read rules of the Chats list model: the read-state decision,
// history row blocks, visible items, frozen operations, verdicts and fences.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  READ_EXACT_CAPABILITY, readExactStateView, readExactRowBlock, readExactVisibleItems, freezeReadExactOperations,
  readExactRequestBody, readExactVerdict, readExactFenceAccepts, readExactCarrierAdjustedUnread,
} from '../src/conversations/conversation-list-model.js';

const A = 'a'.repeat(32);
const B = 'b'.repeat(32);
const fence = { storeIncarnation: A, requestEpoch: B, readRevision: '10' };
const counter = () => {
  let n = 0;
  return () => `dt-${++n}`;
};

test('a read state becomes exact, upgrade_required, prepared or unknown', () => {
  const data = { version: 1, capability: READ_EXACT_CAPABILITY, mode: 'exact', store_incarnation: A, request_epoch: B, read_revision: '10' };
  const cases = [
    [{ data }, { mode: 'exact', fence }],
    [data, { mode: 'exact', fence }],
    [{ data: { ...data, capability: null } }, { mode: 'upgrade_required', fence }],
    [{ data: { ...data, capability: 'owner.read.exact.v2' } }, { mode: 'unknown', fence: null }],
    [{ data: { ...data, version: 2 } }, { mode: 'unknown', fence: null }],
    [{ data: { ...data, mode: 'not_installed' } }, { mode: 'prepared', fence: null }],
    [{ data: { ...data, mode: 'unavailable' } }, { mode: 'unknown', fence: null }],
    [{ data: { ...data, read_revision: '010' } }, { mode: 'unknown', fence: null }],
    [{ data: { ...data, request_epoch: B.toUpperCase() } }, { mode: 'unknown', fence: null }],
    [null, { mode: 'unknown', fence: null }],
  ];
  for (const [answer, expected] of cases) assert.deepEqual(readExactStateView(answer), expected, JSON.stringify(answer));
});

test('only a block of exactly v 1, a hex-32 version and a boolean seen is read', () => {
  const good = { v: 1, activity_version: A, seen: false };
  assert.deepEqual(readExactRowBlock({ read_exact: good }), { activityVersion: A, seen: false });
  for (const block of [{ ...good, extra: 1 }, { ...good, v: 2 }, { ...good, seen: 'false' }, { ...good, activity_version: A.slice(1) }, [good], null]) {
    assert.equal(readExactRowBlock({ read_exact: block }), null, JSON.stringify(block));
  }
});

test('visible unseen items are collected once, sorted, only for their conversation kind', () => {
  const row = (seen, version = A) => ({ read_exact: { v: 1, activity_version: version, seen } });
  const candidates = [
    { item_kind: 'transfer', stable_id: 't1', row: row(false) },
    { item_kind: 'message', stable_id: 'm2', row: row(false) },
    { item_kind: 'message', stable_id: 'm1', row: row(false, B) },
    { item_kind: 'message', stable_id: 'm1', row: row(false, B) },
    { item_kind: 'message', stable_id: 'm3', row: row(true) },
    { item_kind: 'message', stable_id: 'm4', row: {} },
    { item_kind: 'message', stable_id: ' m5', row: row(false) },
    { item_kind: 'message', stable_id: 'hidden', row: row(false) },
    { item_kind: 'note', stable_id: 'n1', row: row(false) },
  ];
  const visible = new Set(['transfer:t1', 'message:m1', 'message:m2', 'message:m3', 'message:m4', 'message: m5', 'note:n1']);
  assert.deepEqual(readExactVisibleItems({ conversationKind: 'contact', candidates, visible }), [
    { item_kind: 'message', stable_id: 'm1', activity_version: B },
    { item_kind: 'message', stable_id: 'm2', activity_version: A },
    { item_kind: 'transfer', stable_id: 't1', activity_version: A },
  ]);
  assert.deepEqual(readExactVisibleItems({ conversationKind: 'group', candidates, visible }).map((i) => i.stable_id), ['m1', 'm2']);
  assert.deepEqual(readExactVisibleItems({ conversationKind: 'direct', candidates, visible }).map((i) => i.stable_id), ['n1']);
  assert.deepEqual(readExactVisibleItems({ conversationKind: 'contact', candidates, visible: new Set() }), []);
  assert.deepEqual(readExactVisibleItems({ conversationKind: 'room', candidates, visible }), []);
});

test('450 items freeze into operations of 200, 200 and 50 with distinct ids', () => {
  const items = Array.from({ length: 450 }, (_, i) => ({ item_kind: 'message', stable_id: `m${String(i).padStart(3, '0')}`, activity_version: A }));
  const operations = freezeReadExactOperations({
    orvikId: 'o1', conversationKind: 'contact', conversationId: ' c1 ', fence, items: [...items].reverse(), mintOperationId: counter(),
  });
  assert.deepEqual(operations.map((op) => op.items.length), [200, 200, 50]);
  assert.deepEqual(operations.map((op) => op.operationId), ['dt-1', 'dt-2', 'dt-3']);
  assert.equal(operations[0].items[0].stable_id, 'm000');
  assert.equal(operations[0].conversationId, 'c1');
  assert.ok(Object.isFrozen(operations[0]) && Object.isFrozen(operations[0].items));
  assert.deepEqual(readExactRequestBody(operations[2]), {
    version: 1, operation_id: 'dt-3', conversation_kind: 'contact', conversation_id: 'c1', store_incarnation: A, request_epoch: B,
    mode: 'visible', items: items.slice(400),
  });
});

test('a freeze is refused whole when its conversation, fence, mode or mint is wrong', () => {
  const items = [{ item_kind: 'note', stable_id: 'n1', activity_version: A }];
  const base = { orvikId: 'o1', conversationKind: 'direct', conversationId: 'owner-line', fence, items, mintOperationId: counter() };
  assert.equal(freezeReadExactOperations(base).length, 1);
  const refused = [
    { conversationId: 'owner-line2' }, { orvikId: '' }, { conversationKind: 'room' }, { fence: { ...fence, requestEpoch: 'x' } },
    { mode: 'all' }, { mode: 'explicit_snapshot', snapshotId: '  ' }, { snapshotId: 's1' }, { mintOperationId: undefined },
    { mintOperationId: () => ' ' },
  ];
  for (const change of refused) assert.deepEqual(freezeReadExactOperations({ ...base, ...change }), [], JSON.stringify(change));
  const [snapshot] = freezeReadExactOperations({ ...base, mode: 'explicit_snapshot', snapshotId: ' s1 ' });
  const body = readExactRequestBody(snapshot);
  assert.equal(body.snapshot_id, 's1');
  assert.equal(Object.keys(body).at(-1), 'snapshot_id');
});

test('an answer applies only when it echoes the operation; refusals carry their action', () => {
  const [op] = freezeReadExactOperations({
    orvikId: 'o1', conversationKind: 'group', conversationId: 'g1', fence,
    items: [{ item_kind: 'message', stable_id: 'm1', activity_version: A }], mintOperationId: counter(),
  });
  const applied = {
    status: 'applied', operation_id: 'dt-1', conversation_kind: 'group', conversation_id: 'g1', store_incarnation: A, request_epoch: B,
    request_digest: 'c'.repeat(64), receipt: { operation_id: 'dt-1', status: 'applied', read_revision: '11' },
  };
  const cases = [
    [{ data: applied }, { outcome: 'applied', readRevision: '11' }],
    [{ ...applied, status: 'replayed', receipt: { ...applied.receipt, read_revision: 12 } }, { outcome: 'applied', readRevision: '12' }],
    [{ ...applied, receipt: { ...applied.receipt, operation_id: 'dt-9' } }, { outcome: 'invalid' }],
    [{ ...applied, request_digest: 'C'.repeat(64) }, { outcome: 'invalid' }],
    [{ ...applied, receipt: { ...applied.receipt, read_revision: -1 } }, { outcome: 'invalid' }],
    [{ ...applied, status: 'done' }, { outcome: 'invalid' }],
    [{ status: 'refused', reason: 'stale_epoch' }, { outcome: 'refused', reason: 'stale_epoch', action: 'refresh_fence' }],
    [{ status: 'refused', reason: 'upgrade_required' }, { outcome: 'refused', reason: 'upgrade_required', action: 'upgrade' }],
    [{ status: 'refused', reason: 'operation_conflict' }, { outcome: 'refused', reason: 'operation_conflict', action: 'drop' }],
    [{ status: 'refused', reason: 'snapshot_too_large' }, { outcome: 'refused', reason: 'snapshot_too_large', action: 'refresh' }],
    [{ status: 'refused', reason: 'never_heard_of' }, { outcome: 'refused', reason: 'never_heard_of', action: 'keep_unknown' }],
    [{ status: 'refused' }, { outcome: 'refused', reason: 'unknown', action: 'keep_unknown' }],
  ];
  for (const [answer, expected] of cases) assert.deepEqual(readExactVerdict(op, answer), expected, JSON.stringify(answer));
  assert.deepEqual(readExactVerdict(null, { data: applied }), { outcome: 'invalid' });
});

test('a fence accepts only the same store at the same or a later revision, compared as numbers', () => {
  const at = (readRevision, change = {}) => ({ ...fence, readRevision, ...change });
  assert.equal(readExactFenceAccepts(at('10'), at('9')), false);
  assert.equal(readExactFenceAccepts(at('10'), at('11')), true);
  assert.equal(readExactFenceAccepts(at('10'), at('10')), true);
  assert.equal(readExactFenceAccepts(at('99999999999999999'), at('100000000000000000')), true);
  assert.equal(readExactFenceAccepts(at('10'), at('11', { requestEpoch: A })), false);
  assert.equal(readExactFenceAccepts(at('10'), at('011')), false);
  assert.equal(readExactFenceAccepts(null, at('11')), false);
});

test("a room's badge keeps the count of the carrier that did not record", () => {
  const row = { unread: 5, unreadByCarrier: { a: 5, b: 3 } };
  assert.equal(readExactCarrierAdjustedUnread(row, { a: 5 }), 3);
  assert.equal(readExactCarrierAdjustedUnread(row, { a: 5, b: 4 }), 0);
  assert.equal(readExactCarrierAdjustedUnread({ unread: 4 }, { a: 2 }), 4);
  assert.equal(readExactCarrierAdjustedUnread({ unread: -2 }, null), 0);
});
