// Messages just sent and the ignition window: the pure rules, the read-back
// backoff on a fake clock, and the parking and replay of workspace demands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';
import { fakeClock } from './fake-clock.js';

installDom();
const {
  contactHistoryPresentation, contactRetryToken, createWorkspaceDemandQueue, durableSendMessageId,
  mergeConnectionEventsById, mergeHistoryRowsByMessageId, mergeWorkspaceDemands, parseContactRetryToken,
  pendingHydrationBubbles, postSendHydrationOutcome, settledHydrationIds, POST_SEND_HYDRATION_RETRY_DELAYS,
} = await import('../src/runtime/ignition-hydration.js');
const { createContactHydration } = await import('../src/conversations/contact-hydration.js');
const { createWorkspaceDemands, WORKSPACE_RECOVERY_FALLBACK } = await import('../src/conversations/workspace-demands.js');

test('retry tokens are refused rather than made ambiguous', () => {
  assert.equal(contactRetryToken(' o1 ', 'c1', 'm1'), 'o1|c1|m1');
  assert.equal(contactRetryToken('a', 'b|c'), '');
  assert.equal(contactRetryToken('a', '  '), '');
  assert.equal(contactRetryToken(), '');
  assert.deepEqual(parseContactRetryToken('o1|c1|m1', 3), ['o1', 'c1', 'm1']);
  assert.deepEqual(parseContactRetryToken('o1|c1', 3), []);
  assert.deepEqual(parseContactRetryToken('o1||m1', 3), []);
});

test('durable ids, row merges and which records are settled', () => {
  assert.equal(durableSendMessageId({ status: 'sent', result: { message_id: ' m9 ' } }), 'm9');
  assert.equal(durableSendMessageId({ result: { messageId: 'm8' } }), 'm8');
  assert.equal(durableSendMessageId({ result: {}, message_id: 'outer' }), '', 'a result without an id has none');
  assert.equal(durableSendMessageId({ message_id: 'm7' }), 'm7');
  assert.equal(durableSendMessageId(null), '');
  const merged = mergeHistoryRowsByMessageId([{ message_id: 'a', v: 1 }, { body: 'x' }, { id: 'b', v: 1 }],
    [{ message_id: 'b', v: 2 }, { body: 'y' }, { message_id: 'c' }]);
  assert.deepEqual(merged, [{ message_id: 'a', v: 1 }, { body: 'x' }, { message_id: 'b', v: 2 }, { body: 'y' },
    { message_id: 'c' }]);
  assert.deepEqual(mergeConnectionEventsById([{ event_id: 'e1', v: 1 }, { body: 'no id' }],
    [{ eventId: 'e1', v: 2 }, { event_id: 'e2' }]), [{ eventId: 'e1', v: 2 }, { event_id: 'e2' }]);
  const pending = { m2: { messageId: 'm2', createdAt: 20 }, m1: { messageId: 'm1', createdAt: 10 },
    m3: { messageId: 'm3', createdAt: 5 }, bad: { messageId: '', createdAt: 1 } };
  const rows = [{ message_id: 'm3' }];
  assert.deepEqual(pendingHydrationBubbles(pending, rows).map((r) => r.messageId), ['m1', 'm2']);
  assert.deepEqual(settledHydrationIds(pending, rows), ['m3']);
});

test('one exact read: found settles, a miss waits the next delay, the fifth miss fails', () => {
  assert.deepEqual(POST_SEND_HYDRATION_RETRY_DELAYS, [400, 1200, 2500, 5000]);
  assert.deepEqual(postSendHydrationOutcome({ attempts: 3 }, { found: true }),
    { settled: true, pending: false, failed: false, retryInMs: null, attempts: 0 });
  const steps = [0, 1, 2, 3, 4].map((attempts) => postSendHydrationOutcome({ attempts }));
  assert.deepEqual(steps.map((s) => s.retryInMs), [400, 1200, 2500, 5000, null]);
  assert.deepEqual(steps.map((s) => s.failed), [false, false, false, false, true]);
  assert.equal(postSendHydrationOutcome({ attempts: -3 }, { delays: [] }).retryInMs, 400);
});

test('what a conversation says: starting, empty, reconnecting or the read error', () => {
  const show = (history, options) => Object.entries(contactHistoryPresentation(history, options))
    .filter(([, on]) => on).map(([name]) => name).join(',');
  const cases = [
    [{}, {}, 'showStarting'],
    [{ loaded: true }, {}, 'showEmpty'],
    [{ loaded: true }, { rowCount: 3 }, ''],
    [{ loaded: true }, { rowCount: 3, igniting: true }, 'showLiveReconnecting'],
    [{ error: 'x' }, {}, 'showReadError'],
    [{ error: 'x' }, { igniting: true }, 'showStarting'],
    [{ error: 'x' }, { igniteFailed: true }, ''],
    [{}, { igniteFailed: true }, ''],
    [{ loaded: true, error: 'x' }, { rowCount: 2 }, 'showReadError'],
  ];
  for (const [history, options, expected] of cases) {
    assert.equal(show(history, options), expected, JSON.stringify([history, options]));
  }
});

function hydrationWith({ findOn = Infinity } = {}) {
  const time = fakeClock(1_000);
  const state = { contactHydration: {} };
  const reads = [];
  let hydration = null;
  hydration = createContactHydration({
    state, now: time.now, setTimer: time.setTimer, clearTimer: time.clearTimer,
    read(orvikId, contactId, messageId) {
      reads.push(time.now());
      // The read answers at once; the pane reports what it found.
      hydration.noteContactHydrationRead(orvikId, contactId, messageId, reads.length >= findOn);
    },
  });
  return { time, state, reads, hydration };
}

test('a message that never shows is read at once and then 400, 1,200, 2,500 and 5,000 ms after each miss', async () => {
  const { time, state, reads, hydration } = hydrationWith();
  assert.equal(hydration.beginContactHydration('o1', 'c1', 'm1', 'hello'), true);
  await time.advance(60_000);
  assert.deepEqual(reads.map((at) => at - 1_000), [0, 400, 1_600, 4_100, 9_100]);
  const record = state.contactHydration['o1::c1'].m1;
  assert.deepEqual({ body: record.body, attempts: record.attempts, failed: record.failed },
    { body: 'hello', attempts: 5, failed: true });
  assert.equal(hydration.pendingTimers(), 0);

  assert.equal(hydration.retry('o1|c1'), false, 'two parts do nothing');
  assert.equal(reads.length, 5);
  assert.equal(hydration.retry(hydration.token('o1', 'c1', 'm1')), true);
  assert.equal(reads.length, 6);
  assert.equal(state.contactHydration['o1::c1'].m1.failed, false, 'Check again restarts the budget');
  await time.advance(400);
  assert.equal(reads.length, 7);
});

test('four failed reads then a find drop the record; a full read settles one too; no id makes none', async () => {
  const found = hydrationWith({ findOn: 5 });
  found.hydration.beginContactHydration('o1', 'c1', 'm1', 'hi');
  await found.time.advance(60_000);
  assert.equal(found.reads.length, 5);
  assert.deepEqual(found.state.contactHydration, {}, 'the key goes with its last record');

  const full = hydrationWith();
  full.hydration.beginContactHydration('o1', 'c1', 'm1', 'a');
  full.hydration.beginContactHydration('o1', 'c1', 'm2', 'b');
  full.hydration.forgetSettledHydration('o1::c1', [{ message_id: 'm1' }]);
  assert.deepEqual(Object.keys(full.state.contactHydration['o1::c1']), ['m2']);
  assert.equal(full.hydration.pendingTimers(), 1);

  assert.equal(full.hydration.beginContactHydration('o1', 'c1', '', 'no id'), false);
  assert.equal(full.hydration.beginContactHydration('o1', ' ', 'm3', 'no contact'), false);
});

function gateWith() {
  const state = { workspaceSubscription: { targetId: '', state: 'idle', error: '' }, selectedContactByOrvik: {},
    contactsByOrvik: { o1: { rows: [{ contact_id: 'x' }], loaded: true, loading: true } }, ownerLinePending: {} };
  const ran = [];
  const runner = (kind) => (...args) => ran.push([kind, ...args]);
  const gate = createWorkspaceDemands({
    state,
    runners: Object.fromEntries(['field-office', 'owner-line', 'contacts', 'contact-history', 'contact-files',
      'owner-line-pending'].map((kind) => [kind, runner(kind)])),
    presentServiceAlert: (value) => `worded: ${value}`,
  });
  const subscribe = (targetId, sub, error = '') => {
    state.workspaceSubscription = { targetId, connectedId: '', state: sub, error };
    gate.followSubscription();
  };
  return { state, ran, gate, subscribe };
}

test('demands merge by key: two history demands of one contact become one forced demand with both ids', () => {
  const merged = mergeWorkspaceDemands([
    { kind: 'contact-history', contactId: ' c1 ', messageIds: ['a', ' ', 'a'] },
    { kind: '', contactId: 'x' },
    { kind: 'contacts' },
    { kind: 'contact-history', contactId: 'c1', force: true, messageIds: ['b', 'a'] },
  ]);
  assert.deepEqual(merged, [
    { kind: 'contact-history', contactId: 'c1', force: true, messageIds: ['a', 'b'] },
    { kind: 'contacts', contactId: '', force: false, messageIds: [] },
  ]);
  const queue = createWorkspaceDemandQueue();
  assert.equal(queue.remember(' ', { kind: 'contacts' }), false);
  assert.equal(queue.remember('o1', { kind: '' }), false);
  assert.equal(queue.remember('o1', { kind: 'contacts' }), true);
  assert.equal(queue.list('o1').length, 1);
  assert.equal(queue.take('o1').length, 1);
  assert.deepEqual(queue.take('o1'), []);
});

test('a demand parked while starting, through a failure and a retry, runs exactly once', () => {
  const { state, ran, gate, subscribe } = gateWith();
  assert.equal(gate.deferWorkspaceLoad('o1', { kind: 'contacts' }), false, 'nothing parks while idle');
  subscribe('o1', 'connecting');
  assert.equal(gate.deferWorkspaceLoad('o1', { kind: 'contacts' }), true);
  assert.equal(gate.deferWorkspaceLoad('o1', { kind: 'contact-history', contactId: 'c1', messageIds: ['a'] }), true);
  assert.equal(gate.deferWorkspaceLoad('o1', { kind: 'contact-history', contactId: 'c1', messageIds: ['b'] }), true);
  subscribe('o1', 'error', 'connect ECONNREFUSED /tmp/x.sock');
  assert.deepEqual(state.contactsByOrvik.o1, { rows: [{ contact_id: 'x' }], loading: false, loaded: true,
    settledGeneration: null, error: 'worded: connect ECONNREFUSED /tmp/x.sock' });
  assert.equal(ran.length, 0);
  subscribe('o1', 'connecting');
  subscribe('o1', 'current');
  const histories = ran.filter(([kind]) => kind === 'contact-history');
  assert.deepEqual(histories, [['contact-history', 'o1', 'c1', true, 'a'], ['contact-history', 'o1', 'c1', true, 'b']]);
  assert.deepEqual(ran.filter(([kind]) => kind === 'contacts'), [['contacts', 'o1', true]]);
  const count = ran.length;
  subscribe('o1', 'current');
  assert.equal(ran.length, count, 'staying current replays nothing');
  assert.equal(gate.workspaceRecoveryMessage({ error: '' }), WORKSPACE_RECOVERY_FALLBACK);
});

test('moving to another orvik keeps the first one\'s demands for its return; the open contact is re-read', () => {
  const { state, ran, gate, subscribe } = gateWith();
  state.selectedContactByOrvik = { o1: 'c7', o2: '__self__' };
  subscribe('o1', 'connecting');
  gate.deferWorkspaceLoad('o1', { kind: 'owner-line-pending' });
  subscribe('o2', 'connecting');
  assert.deepEqual(state.ownerLinePending.o1, { loading: false, at: 0, error: '' });
  subscribe('o2', 'current');
  assert.ok(!ran.some(([kind, id]) => kind === 'owner-line-pending' || (id === 'o1')));
  assert.ok(!ran.some(([kind]) => kind === 'contact-history'), 'the self contact is no conversation');
  subscribe('o1', 'current');
  assert.deepEqual(ran.filter(([, id]) => id === 'o1').map(([kind]) => kind),
    ['owner-line-pending', 'field-office', 'owner-line', 'contacts', 'contact-history', 'contact-files']);
});
