// The words of a group message's delivery, from the daemon's batch status.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeGroupBroadcastStatus, groupBroadcastDeliveryView, groupBroadcastPollDecision,
} from '../src/conversations/group-broadcast-model.js';

const status = (fields) => normalizeGroupBroadcastStatus({ broadcast_id: 'b1', group_id: 'g1', ...fields });

test('a settled batch reads Sent, Not sent or how many of the recipients it reached', () => {
  const cases = [
    [{ state: 'completed', recipients: 3, sent: 2 }, 'Sent to 2 of 3 · 1 needs attention', 'partial'],
    [{ state: 'completed', recipients: 3, sent: 5 }, 'Sent', 'sent'],
    // More sends counted than recipients never read as more than all of them.
    [{ state: 'completed_with_failures', recipients: 3, sent: 5, failed: 1 }, 'Sent to 3 of 3 · 1 needs attention', 'partial'],
    [{ state: 'recipient_acked', recipients: 4, sent: 1, failed: 2, cancelled: 1 }, 'Sent to 1 of 4 · 3 need attention', 'partial'],
    [{ state: 'failed', recipients: 3, sent: 0 }, 'Not sent', 'failed'],
    [{ state: 'completed', recipients: 0, sent: 2 }, 'Not sent', 'failed'],
  ];
  for (const [fields, label, kind] of cases) {
    const view = groupBroadcastDeliveryView(status(fields));
    assert.equal(view.label, label, JSON.stringify(fields));
    assert.equal(view.kind, kind, JSON.stringify(fields));
    assert.equal(view.terminal, true);
  }
});

test('only the daemon ends a batch: counts alone never settle an unknown or moving state', () => {
  const unknown = status({ state: 'mystery', recipients: 2, sent: 2 });
  assert.equal(groupBroadcastDeliveryView(unknown).label, 'Sending… 2 of 2 delivered');
  assert.equal(groupBroadcastPollDecision(unknown).poll, true);
  assert.equal(groupBroadcastPollDecision(status({ state: 'not_cancelled', recipients: 2, sent: 2 })).terminal, true);
  const moving = status({ state: 'not_cancelled', recipients: 2, sent: 1, members: [{ member: 'Ann', state: 'sending' }] });
  assert.equal(groupBroadcastPollDecision(moving).terminal, false);
  assert.equal(groupBroadcastDeliveryView(moving).label, 'Sending… waiting on Ann — sending');
});

test('a moving batch counts delivered from the daemon\'s sent count, and its waits and failures read as the owner meets them', () => {
  const cases = [
    // Members listed without a delivered state still count the sends the daemon made.
    [{ state: 'in_progress', recipients: 3, sent: 2, members: [{ member: 'Ann', state: 'delivered' }] },
      { label: 'Sending… 2 of 3 delivered', tone: 'queued', needsAttention: 0 }],
    [{ state: 'in_progress', recipients: 2, sent: 4 }, { label: 'Sending… 2 of 2 delivered', tone: 'queued', needsAttention: 0 }],
    [{ state: 'owner_accepted', recipients: 3, sent: 2, pending: 0,
      members: [{ member: 'Ann', state: 'sender_quota_exhausted' }] },
      { label: 'Sent to 2 of 3 · 1 needs attention', tone: 'retry', needsAttention: 1 }],
    [{ state: 'in_progress', recipients: 0, nobodyElse: true }, { kind: 'no_recipients', tone: 'retry' }],
  ];
  for (const [fields, want] of cases) {
    const { nobodyElse, ...answer } = fields;
    const view = groupBroadcastDeliveryView({ ...status(answer), ...(nobodyElse ? { nobodyElse } : {}) });
    for (const [key, value] of Object.entries(want)) assert.equal(view[key], value, `${key} of ${JSON.stringify(fields)}`);
  }
  const sent = groupBroadcastDeliveryView(status({ state: 'completed', recipients: 1, sent: 1,
    failures: [{ member: 'Ann', reason: 'socket reset' }] }));
  assert.deepEqual([sent.kind, sent.failures], ['sent', []]);
  const partial = groupBroadcastDeliveryView(status({ state: 'completed', recipients: 2, sent: 1, failed: 1,
    failures: [{ member: 'Ann', reason: 'socket reset' }] }));
  assert.deepEqual([partial.needsAttention, partial.failures[0].reason], [1, 'This delivery could not be completed.']);
});

test('a status read back in the page\'s own field names normalises the same, and only an ended copy carries its reason code', () => {
  const read = normalizeGroupBroadcastStatus({ broadcastId: ' b2 ', groupId: 'g2', state: 'completed', inFlight: 1,
    startedAt: 7, expiresAt: 9, failures: [{ member: 'Ann', reason_code: 'sender_quota_exhausted', resets_at_unix_secs: 5 },
      { member: 'Bo', reason: 'x' }] });
  assert.deepEqual([read.broadcastId, read.groupId, read.inFlight, read.startedAt, read.expiresAt],
    ['b2', 'g2', 1, 7, 9]);
  assert.deepEqual(read.failures, [
    { member: 'Ann', reason: 'Not delivered — your daily sending allowance was used up.', reasonCode: 'sender_quota_exhausted', resetsAt: 5 },
    { member: 'Bo', reason: 'This delivery could not be completed.' }]);
});
