// Connection requests as the page reads them: views, labels, counts,
// receipts, surfaces, profile sections and the optimistic outgoing seed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pairingActionCountByOrvik, pairingActionLabel, pairingCardsForSurface, pairingDeadlineLabel, pairingRequestView,
  pairingRequestViews, partitionPairingRequestViews, profileOutgoingPairingSections, projectOutgoingPairingTruth,
  seededOutgoingPairingRow,
} from '../src/conversations/pairing-presentation-model.js';

const row = (over = {}) => ({ orvik_id: 'o1', request_id: 'r1', ...over });

test('state, role and the delivery check', () => {
  const cases = [
    // [name, row, role, state, actionable]
    ['outgoing waiting is unconfirmed', row({ role: 'outgoing', state: 'waiting' }), 'requester', 'delivery_unconfirmed', false],
    ['outgoing received by the inviter', row({ role: 'outgoing', state: 'waiting', delivery_status: 'inviter_received' }),
      'requester', 'pending', false],
    ['no role, waiting for the inviter', row({ state: 'waiting_inviter_approval' }), 'requester', 'delivery_unconfirmed', false],
    ['no role, open', row({ state: 'open' }), 'inviter', 'pending', true],
    ['no role, no state', row(), 'inviter', 'pending', true],
    ['status when state is absent', row({ status: 'received_pending', role: 'incoming' }), 'inviter', 'pending', true],
    ['unknown role never acts', row({ role: 'observer', state: 'pending' }), 'unknown', 'pending', false],
    ['no role, settled', row({ state: 'approved' }), 'unknown', 'approved', false],
    ['expired with case and a blank', row({ role: 'inviter', state: 'Expired ' }), 'inviter', 'timed_out', false],
    ['unknown word', row({ role: 'inviter', state: 'paused' }), 'inviter', 'unknown', false],
  ];
  for (const [name, input, role, state, actionable] of cases) {
    const view = pairingRequestView(input);
    assert.equal(view.role, role, name);
    assert.equal(view.state, state, name);
    assert.equal(view.actionable, actionable, name);
    assert.equal(view.pairingActionCount, actionable ? 1 : 0, name);
    assert.equal(view.pairingActionTone, actionable ? 'amber' : '', name);
    assert.deepEqual(view.actionTarget, actionable ? { kind: 'request', orvikId: 'o1', requestId: 'r1' } : null, name);
    assert.equal(view.unread, 0, name);
  }
  assert.equal(pairingRequestView(row({ state: 'paused', role: 'inviter' })).pending, false);
  assert.equal(pairingRequestView(row({ state: 'paused', role: 'inviter' })).terminal, false);
});

test('rows without both ids give no view; ids and names are trimmed', () => {
  for (const input of [null, 'x', row({ orvik_id: ' ' }), row({ request_id: '' }), { orvikId: 'o', requestId: ' ' }]) {
    assert.equal(pairingRequestView(input), null, JSON.stringify(input));
  }
  const view = pairingRequestView({ orvikId: ' o2 ', requestId: ' r9 ', display_name: '  ', name: ' Ana ' });
  assert.equal(view.orvikId, 'o2');
  assert.equal(view.requestId, 'r9');
  assert.equal(view.name, 'Ana');
  assert.equal(pairingRequestView(row()).name, 'Someone');
});

test('receipts and their tones', () => {
  const cases = [
    ['requester approved', row({ role: 'requester', state: 'approved', name: 'Ana' }), 'Ana approved your request.', 'ok'],
    ['requester declined', row({ role: 'requester', state: 'declined', name: 'Ana' }), 'Ana declined your request.', 'no'],
    ['requester timed out', row({ role: 'requester', state: 'expired', name: 'Ana' }), 'Your request to Ana timed out.', 'no'],
    ['requester refused', row({ role: 'requester', state: 'rejected', name: 'Ana' }), 'This connection request was refused.', 'no'],
    ['inviter approved', row({ role: 'inviter', state: 'approved', name: 'Ana' }), "You approved Ana's request.", 'ok'],
    ['inviter declined', row({ role: 'inviter', state: 'declined', name: 'Ana' }), "You declined Ana's request.", 'no'],
    ['inviter timed out', row({ role: 'inviter', state: 'timed_out', name: 'Ana' }),
      "Ana's request timed out before you answered.", 'no'],
    ['inviter cancelled', row({ role: 'inviter', state: 'cancelled', name: 'Ana' }),
      "Ana's request was cancelled — the invite link was revoked.", 'no'],
    ['inviter refused without a hint', row({ role: 'inviter', state: 'rejected' }), 'This connection request was refused.', 'no'],
    ['unknown role cancelled', row({ role: 'observer', state: 'cancelled' }), 'Cancelled — the invite link was revoked.', 'no'],
    ['unknown word', row({ role: 'inviter', state: 'paused' }),
      "This connection request changed, but its outcome isn't available here yet.", 'unsure'],
    ['the daemon hint wins', row({ role: 'inviter', state: 'declined', hint: ' Code already used. ' }), 'Code already used.', 'no'],
    ['pending has none', row({ role: 'inviter', state: 'pending', hint: 'x' }), '', ''],
  ];
  for (const [name, input, receipt, tone] of cases) {
    const view = pairingRequestView(input);
    assert.equal(view.receipt, receipt, name);
    assert.equal(view.receiptTone, tone, name);
  }
  const sameAsHint = pairingRequestView(row({ name: 'Code used', hint: 'Code used', state: 'declined', role: 'inviter' }));
  assert.equal(sameAsHint.name, 'Someone');
  assert.equal(sameAsHint.receipt, 'Code used');
});

test('delivery sentences, deadlines and their labels', () => {
  const delivery = [
    ['inviter_received', 'waiting', 'Their device received it. Waiting for them to approve.'],
    ['local_saved', 'waiting', 'Saved on this device. Delivery has not been confirmed.'],
    ['relay_stored', 'delivery_unconfirmed', 'Saved on the server. Their device has not confirmed receipt.'],
    ['volatile_received', 'waiting',
      'The server received it without saving it. Their device has not confirmed receipt.'],
    ['unrecoverable', 'waiting', 'This request cannot be recovered. Delivery has not been confirmed.'],
    ['', 'waiting', 'Delivery has not been confirmed.'],
    ['inviter_received', 'approved', ''],
  ];
  for (const [status, state, sentence] of delivery) {
    const view = pairingRequestView(row({ role: 'requester', state, delivery_status: status }));
    assert.equal(view.deliveryLabel, sentence, `${status}/${state}`);
  }
  assert.equal(pairingRequestView(row({ role: 'inviter', delivery_status: 'local_saved' })).deliveryLabel, '');

  const at = (unix) => `t${unix}`;
  const inviter = pairingRequestView(row({ role: 'inviter', expires_at_unix: 1_700_000_000 }));
  assert.equal(inviter.approvalDeadlineUnix, 1_700_000_000, 'an inviter falls back to the expiry');
  assert.equal(pairingDeadlineLabel(inviter, at), 'Approval deadline: t1700000000');
  const textual = pairingRequestView(row({ role: 'inviter', approval_deadline_unix: '1700000000', expires_at_unix: 5 }));
  assert.equal(textual.approvalDeadlineUnix, null, 'a numeric text is no deadline, and blocks the fallback');
  assert.equal(pairingDeadlineLabel(textual, at), '');
  const unconfirmed = pairingRequestView(row({ role: 'requester', delivery_status: 'relay_stored',
    delivery_deadline_unix: 1_700_000_100, approval_deadline_unix: 1_700_000_200 }));
  assert.equal(pairingDeadlineLabel(unconfirmed, at), 'Delivery deadline: t1700000100');
  const received = pairingRequestView(row({ role: 'requester', delivery_status: 'inviter_received',
    delivery_deadline_unix: 1_700_000_100, approval_deadline_unix: 1_700_000_200 }));
  assert.equal(pairingDeadlineLabel(received, at), 'Approval deadline: t1700000200');
  const lost = pairingRequestView(row({ role: 'requester', delivery_status: 'unrecoverable', delivery_deadline_unix: 9 }));
  assert.equal(pairingDeadlineLabel(lost, at), '');
  for (const bad of [true, 1.5, -3, 0, Number.MAX_SAFE_INTEGER]) {
    assert.equal(pairingRequestView(row({ delivery_deadline_unix: bad })).deliveryDeadlineUnix, null, String(bad));
  }
});

test('times: present keys stop the search, numeric texts count', () => {
  const view = pairingRequestView(row({ created_at: null, createdAt: '120', received_at_unix: 999, terminal_at_unix: 0,
    resolved_at: 500 }));
  assert.equal(view.createdAt, 120);
  assert.equal(view.decidedAt, 0, 'a present 0 ends the search');
  assert.equal(view.lastActivityAt, 120);
  assert.equal(pairingRequestView(row({ decided_at: '300' })).lastActivityAt, 300);
  assert.equal(pairingRequestView(row({ created_at: 'soon' })).createdAt, 0);
  assert.equal(pairingRequestView(row({ method: '', source: ' invite_link ' })).method, 'invite_link');
  assert.equal(pairingRequestView(row({ method: ' code ', source: 'x' })).method, 'code');
});

test('views: one per request, terminal truth wins, newest first', () => {
  const rows = [
    row({ request_id: 'r1', role: 'inviter', state: 'pending', created_at: 10 }),
    row({ request_id: 'r1', role: 'inviter', state: 'approved', terminal_at_unix: 20 }),
    row({ request_id: 'r1', role: 'inviter', state: 'pending', created_at: 99 }),
    row({ orvik_id: 'o0', request_id: 'r2', created_at: 50 }),
    row({ orvik_id: 'o0', request_id: 'r3', created_at: 50 }),
    row({ orvik_id: 'o2', request_id: 'r1', created_at: 80 }),
  ];
  const views = pairingRequestViews(rows);
  assert.deepEqual(views.map((v) => `${v.orvikId}/${v.requestId}/${v.state}`),
    ['o2/r1/pending', 'o0/r2/pending', 'o0/r3/pending', 'o1/r1/approved']);
  assert.deepEqual([...pairingActionCountByOrvik(rows)], [['o2', 1], ['o0', 2]]);
});

test('action labels', () => {
  const cases = [[1, '1 connection request waiting for your decision'],
    [2.7, '2 connection requests waiting for your decision'], [0, ''], [0.5, ''], [-3, ''], ['2', ''], [Number.NaN, '']];
  for (const [count, label] of cases) assert.equal(pairingActionLabel(count), label, String(count));
  assert.equal(pairingRequestView(row()).pairingActionLabel, '1 connection request waiting for your decision');
});

test('settled requests fold into Earlier an hour after their decision', () => {
  const now = 1_700_000_000_000;
  const decided = (id, minutesAgo) => row({ request_id: id, role: 'inviter', state: 'declined',
    terminal_at_unix: (now - minutesAgo * 60_000) / 1000 });
  const { current, earlier } = partitionPairingRequestViews(
    [decided('r59', 59), decided('r61', 61), row({ request_id: 'rx', role: 'inviter', state: 'declined' }),
      row({ request_id: 'rp' })], now);
  assert.deepEqual(current.map((v) => v.requestId).sort(), ['r59', 'rp', 'rx']);
  assert.deepEqual(earlier.map((v) => v.requestId), ['r61']);
});

test('cards only on the Direct line and the request pane, never in a contact conversation', () => {
  const rows = [row({ request_id: 'r1', name: 'Ana' }), row({ request_id: 'r2' }),
    row({ request_id: 'r3', state: 'approved', role: 'inviter' }), row({ orvik_id: 'o2', request_id: 'r4' })];
  const ids = (surface) => pairingCardsForSurface(rows, surface).map((v) => v.requestId).sort();
  assert.deepEqual(ids({ kind: ' Direct ', orvikId: 'o1' }), ['r1', 'r2']);
  assert.deepEqual(ids({ kind: 'request', orvikId: 'o1', requestId: 'r2' }), ['r2']);
  assert.deepEqual(ids({ kind: 'request', orvikId: 'o1', requestId: 'r3' }), [], 'a settled request draws no keys');
  assert.deepEqual(ids({ kind: 'request', orvikId: 'o1' }), []);
  assert.deepEqual(ids({ kind: 'contact', orvikId: 'o1', contactId: 'Ana', name: 'Ana' }), []);
  assert.deepEqual(ids({ kind: 'group', orvikId: 'o1' }), []);
  assert.deepEqual(ids({ kind: 'direct' }), []);
});

test('profile sections of the owner\'s own requests', () => {
  const now = 1_700_000_000_000;
  const rows = [
    row({ request_id: 'p', role: 'requester', state: 'waiting' }),
    row({ request_id: 'd', role: 'requester', state: 'declined', terminal_at_unix: now / 1000 - 60 }),
    row({ request_id: 'a', role: 'requester', state: 'approved', terminal_at_unix: now / 1000 - 60 }),
    row({ request_id: 'old', role: 'requester', state: 'declined', terminal_at_unix: now / 1000 - 7200 }),
    row({ request_id: 'in', role: 'inviter', state: 'declined' }),
    { orvikId: 'o2', request_id: 'other', role: 'requester' },
  ];
  const sections = profileOutgoingPairingSections(rows, ' o1 ', now);
  const ids = (list) => list.map((v) => v.requestId).sort();
  assert.deepEqual(ids(sections.pending), ['p']);
  assert.deepEqual(ids(sections.attention), ['d']);
  assert.deepEqual(ids(sections.earlier), ['a', 'old']);
});

test('the optimistic outgoing request', () => {
  const now = 1_700_000_000_500;
  const accepted = { status: 'accepted', accept: { status: 'delivery_unconfirmed', request_id: ' rq1 ' } };
  const seeded = seededOutgoingPairingRow(' o1 ', accepted, [], now);
  assert.deepEqual(seeded, {
    request_id: 'rq1', name: 'New contact', source: 'invite_link', invite_group_id: '',
    received_at_unix: 1_700_000_000, expires_at_unix: null, expires_in_seconds: null, state: 'delivery_unconfirmed',
    delivery_status: 'local_saved', historically_received: false, delivery_deadline_unix: null,
    approval_deadline_unix: null, terminal_at_unix: null, hint: '', role: 'requester', orvikId: 'o1',
    optimistic: true, bucket: 'pending',
  });
  const waiting = seededOutgoingPairingRow('o1', { accept: { status: 'waiting_for_peer', request_id: 'rq2',
    state: 'waiting_inviter_approval', delivery_status: 'relay_stored', historically_received: 'yes' } }, [], now);
  assert.equal(waiting.state, 'waiting_inviter_approval');
  assert.equal(waiting.delivery_status, 'relay_stored');
  assert.equal(waiting.historically_received, false);
  assert.equal(seededOutgoingPairingRow('o1', { data: { accept: { status: 'paired', request_id: 'x' } } }, [], now)
    .delivery_status, 'unknown');

  const refused = [
    ['a refusal', { accept: { status: ' Rejected ', request_id: 'rq1' } }, []],
    ['no request id', { accept: { status: 'paired' } }, []],
    ['the daemon holds it', accepted, [{ orvikId: 'o1', request_id: 'rq1', state: 'waiting' }]],
    ['settled already', accepted, [{ orvikId: 'o1', request_id: 'rq1', state: 'approved', optimistic: true }]],
  ];
  for (const [name, answer, outgoing] of refused) {
    assert.equal(seededOutgoingPairingRow('o1', answer, outgoing, now), null, name);
  }
  assert.equal(seededOutgoingPairingRow('', accepted, [], now), null);
  assert.notEqual(seededOutgoingPairingRow('o1', accepted, [{ orvikId: 'o1', request_id: 'rq1', optimistic: true }], now),
    null, 'an earlier seed is replaced');
});

test('outgoing truth is bucketed and keeps its own role', () => {
  assert.deepEqual(projectOutgoingPairingTruth('o1', [{ request_id: 'a' }], [{ request_id: 'b', role: 'inviter' }, 'x']),
    [{ request_id: 'a', role: 'requester', orvikId: 'o1', bucket: 'pending' },
      { request_id: 'b', role: 'inviter', orvikId: 'o1', bucket: 'recent' }]);
});
