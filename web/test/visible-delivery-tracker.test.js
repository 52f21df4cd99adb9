// The visible delivery tracker on a fake clock: when it re-reads, when it
// stops, and when a message becomes "Still unconfirmed".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createVisibleDeliveryTracker, deliveryStillPending, messageDeliveryState, DELIVERY_RECHECK_BUDGET_MS,
} from '../src/conversations/visible-delivery-tracker.js';
import { fakeClock } from './fake-clock.js';

const SCOPE = { orvikId: 'o1', contactId: 'c1' };
const out = (id, delivery, extra = {}) => ({ message_id: id, direction: 'outgoing', delivery, ...extra });

function setup({ hang = false } = {}) {
  const time = fakeClock();
  const reads = [];
  let changedCount = 0;
  const tracker = createVisibleDeliveryTracker({
    read: (scope) => {
      reads.push({ at: time.now(), scope });
      return hang ? new Promise(() => {}) : Promise.resolve();
    },
    changed: () => { changedCount += 1; },
    now: time.now, setTimer: time.setTimer, clearTimer: time.clearTimer,
  });
  return { time, reads, tracker, changed: () => changedCount };
}

test('delivery state: reconciliation first, a raw delivered counts as sent', () => {
  const cases = [
    [{ reconciliation: { read: true, peer_received: true }, delivery: 'sent' }, 'read'],
    [{ reconciliation: { peer_received: true }, delivery: 'sent' }, 'peer_received'],
    [{ delivery: 'Delivered' }, 'sent'],
    [{ delivery: '', delivery_state: 'QUEUED', status: 'failed' }, 'queued'],
    [{ status: 'failed' }, 'failed'],
    [{}, ''],
  ];
  for (const [row, expected] of cases) assert.equal(messageDeliveryState(row), expected, JSON.stringify(row));
  assert.equal(deliveryStillPending(out('m', 'delivered')), true, 'delivered without reconciliation is still pending');
  assert.equal(deliveryStillPending(out('m', 'sent', { reconciliation: { peer_received: true } })), false);
  assert.equal(deliveryStillPending({ message_id: 'm', direction: 'incoming', delivery: 'sending' }), false);
  for (const word of ['sending', 'queued', 'queued_local', 'sent', 'sent_to_relay', 'relay_routed']) {
    assert.equal(deliveryStillPending(out('m', word)), true, word);
  }
});

test('one pending message: reads at 0, 5 and 15 s, then every 15 s', async () => {
  const { time, reads, tracker } = setup();
  tracker.sync(SCOPE, [out('m1', 'sent')]);
  assert.deepEqual(reads.map((r) => r.at), [0]);
  assert.deepEqual(reads[0].scope, SCOPE);
  await time.advance(60_000);
  assert.deepEqual(reads.map((r) => r.at), [0, 5_000, 15_000, 30_000, 45_000, 60_000]);
});

test('nothing pending: no timer and no read; a message that turns read leaves, and with it the timer', async () => {
  const { time, reads, tracker } = setup();
  tracker.sync(SCOPE, [out('m1', 'read'), { message_id: 'in', direction: 'incoming', delivery: 'sending' }]);
  assert.equal(reads.length, 0);
  assert.equal(time.pending(), 0);
  tracker.sync(SCOPE, [out('m2', 'queued')], { immediate: true });
  assert.equal(reads.length, 1);
  assert.equal(time.pending(), 1);
  tracker.sync(SCOPE, [out('m2', 'sent', { reconciliation: { read: true } })]);
  assert.equal(time.pending(), 0);
  await time.advance(120_000);
  assert.equal(reads.length, 1);
});

test('after ten minutes a hanging read still leaves the message unconfirmed, once, and reads stop', async () => {
  const { time, reads, tracker, changed } = setup({ hang: true });
  tracker.sync(SCOPE, [out('m1', 'sent')]);
  assert.equal(reads.length, 1);
  await time.advance(DELIVERY_RECHECK_BUDGET_MS - 1);
  assert.equal(tracker.isUnconfirmed(SCOPE, 'm1'), false);
  await time.advance(1);
  assert.equal(tracker.isUnconfirmed(SCOPE, 'm1'), true);
  assert.equal(changed(), 1);
  assert.equal(reads.length, 1, 'the hanging read was the only one');
  assert.equal(time.pending(), 0);
  assert.equal(tracker.isUnconfirmed({ orvikId: 'o1', contactId: 'other' }, 'm1'), false);
});

test('with answering reads the budget still ends the re-reads at ten minutes', async () => {
  const { time, reads, tracker, changed } = setup();
  tracker.sync(SCOPE, [out('m1', 'sent')]);
  await time.advance(DELIVERY_RECHECK_BUDGET_MS + 60_000);
  assert.equal(changed(), 1);
  assert.ok(reads.every((r) => r.at <= DELIVERY_RECHECK_BUDGET_MS));
  assert.equal(time.pending(), 0);
  tracker.sync(SCOPE, [out('m1', 'sent')]);
  assert.equal(tracker.isUnconfirmed(SCOPE, 'm1'), true, 'the mark holds while the scope stays');
});

test('leaving and coming back restarts the budget; hiding stops reads and showing reads at once', async () => {
  const { time, reads, tracker } = setup();
  tracker.sync(SCOPE, [out('m1', 'sent')]);
  await time.advance(DELIVERY_RECHECK_BUDGET_MS);
  assert.equal(tracker.isUnconfirmed(SCOPE, 'm1'), true);
  tracker.sync(null, []);
  assert.equal(time.pending(), 0);
  const before = reads.length;
  await time.advance(100_000);
  assert.equal(reads.length, before, 'no reads while hidden');
  tracker.sync(SCOPE, [out('m1', 'sent')], { immediate: true });
  assert.equal(reads.length, before + 1, 'read at once on coming back');
  assert.equal(tracker.isUnconfirmed(SCOPE, 'm1'), false, 'the ten minutes start again');
});
