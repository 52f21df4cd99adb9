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
