// The per-orvik read lanes with a hand-driven clock and timers, and the
// reading of file activity invalidations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createReadScheduler, parseFileActivityEvent, createFileActivityScheduler, fileActivityRefreshPlan,
  groupFileActivityInvalidationPlan, FILE_ACTIVITY_REFRESH_DEBOUNCE_MS,
} from '../src/core/file-activity-model.js';
import { fakeClock } from './fake-clock.js';

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

function lane(options = {}) {
  const clock = { t: 0 };
  const timers = new Map();
  let next = 1;
  const scheduler = createReadScheduler({
    now: () => clock.t,
    setTimer: (fn, ms) => { timers.set(next, { fn, at: clock.t + ms }); return next++; },
    clearTimer: (id) => timers.delete(id),
    ...options,
  });
  // Moves the clock and fires every timer that is due.
  async function advance(ms) {
    clock.t += ms;
    for (const [id, timer] of [...timers]) {
      if (timer.at <= clock.t && timers.has(id)) {
        timers.delete(id);
        timer.fn();
      }
    }
    await settle();
  }
  return { scheduler, clock, timers, advance };
}

function recorder() {
  const started = [];
  const gates = new Map();
  const read = (name) => () => {
    started.push(name);
    return new Promise((resolve, reject) => gates.set(name, { resolve, reject }));
  };
  return { started, gates, read };
}

test('the same orvik and resource share one request and keep the higher priority', async () => {
  const { scheduler } = lane();
  const r = recorder();
  let calls = 0;
  const slow = () => { calls += 1; return r.read('a')(); };
  const first = scheduler.read('o', 'history:c', slow, { priority: 0 });
  const second = scheduler.read('o', 'history:c', slow, { priority: 2, urgent: true });
  assert.equal(first, second);
  await settle();
  assert.equal(calls, 1);
  r.gates.get('a').resolve('v');
  assert.equal(await first, 'v');
});

test('pacing: 1.5 s between starts, urgent reads skip the gap', async () => {
  const { scheduler, advance } = lane();
  const r = recorder();
  scheduler.read('o', 'offers', r.read('offers'));
  scheduler.read('o', 'history:x', r.read('x'));
  await settle();
  r.gates.get('offers').resolve(1);
  await settle();
  assert.deepEqual(r.started, ['offers']);
  await advance(1_499);
  assert.deepEqual(r.started, ['offers']);
  await advance(1);
  assert.deepEqual(r.started, ['offers', 'x']);
  r.gates.get('x').resolve(2);
  await settle();
  scheduler.read('o', 'files:y', r.read('y'), { urgent: true });
  await settle();
  assert.deepEqual(r.started, ['offers', 'x', 'y']);
});

test('focus order: the open conversation first, left conversations last, priority otherwise', async () => {
  const { scheduler, advance } = lane();
  const r = recorder();
  scheduler.read('o', 'summaries-block', r.read('block'));
  scheduler.setFocus({ o: ['open'] });
  scheduler.read('o', 'history:other', r.read('other'), { priority: 2 });
  scheduler.read('o', 'offers', r.read('offers'), { priority: 0 });
  scheduler.read('o', 'history:open', r.read('open'), { priority: 0 });
  await settle();
  r.gates.get('block').resolve();
  for (const name of ['open', 'offers', 'other']) {
    await advance(1_500);
    r.gates.get(name).resolve();
  }
  assert.deepEqual(r.started, ['block', 'open', 'offers', 'other']);

  const unknown = lane();
  const u = recorder();
  unknown.scheduler.read('o', 'blocker', u.read('block'));
  unknown.scheduler.read('o', 'history:a', u.read('low'), { priority: 0 });
  unknown.scheduler.read('o', 'history:b', u.read('high'), { priority: 2 });
  await settle();
  u.gates.get('block').resolve();
  await unknown.advance(1_500);
  assert.deepEqual(u.started, ['block', 'high'], 'with the focus unknown, priority decides');
});

test('a starved request goes before the open conversation but not before an urgent one', async () => {
  const { scheduler, advance } = lane();
  const r = recorder();
  scheduler.setFocus({ o: ['open'] });
  scheduler.read('o', 'blocker', r.read('block'));
  await settle();
  scheduler.read('o', 'history:left', r.read('old'));
  await advance(15_000);
  scheduler.read('o', 'history:open', r.read('open'), { priority: 5 });
  scheduler.read('o', 'offers', r.read('urgent'), { urgent: true });
  r.gates.get('block').resolve();
  await settle();
  assert.deepEqual(r.started, ['block', 'urgent']);
  r.gates.get('urgent').resolve();
  await advance(1_500);
  assert.deepEqual(r.started, ['block', 'urgent', 'old']);
});

test('rate-limited failures block the lane and retry at most three times', async () => {
  const { scheduler, advance } = lane();
  const tries = [];
  let failures = 0;
  const limited = (wait) => ({ code: 'rate_limited', wait_seconds: wait });
  const promise = scheduler.read('o', 'offers', () => {
    failures += 1;
    return Promise.reject(limited(0));
  }, { onFailure: (f, info) => tries.push(info) });
  promise.catch(() => {});
  await settle();
  for (let i = 0; i < 3; i += 1) await advance(1_500);
  await assert.rejects(promise, (e) => e.code === 'rate_limited');
  assert.equal(failures, 4);
  assert.deepEqual(tries, [{ retry: true, attempt: 1 }, { retry: true, attempt: 2 }, { retry: true, attempt: 3 },
    { retry: false, attempt: 4 }]);
});

test('waits that are not whole non-negative numbers block nothing and retry nothing', async () => {
  for (const wait of ['5', -1, 2.5, null]) {
    const { scheduler } = lane();
    const infos = [];
    const p = scheduler.read('o', 'offers', () => Promise.reject({ code: 'rate_limited', wait_seconds: wait }),
      { onFailure: (f, info) => infos.push(info.retry) });
    await assert.rejects(p);
    assert.deepEqual(infos, [false], String(wait));
  }
});

test('a wait of 300 s gives up the request and every queued read of the lane', async () => {
  const { scheduler, clock, timers } = lane();
  const infos = [];
  const first = scheduler.read('o', 'offers', () => Promise.reject({ code: 'rate_limited', wait_seconds: 300 }),
    { onFailure: (f, info) => infos.push(['first', info.retry]) });
  const queued = scheduler.read('o', 'history:c', () => Promise.resolve('never'),
    { onFailure: (f, info) => infos.push(['queued', info.retry]) });
  const other = scheduler.read('p', 'offers', () => Promise.resolve('other lane'));
  await assert.rejects(first);
  await assert.rejects(queued, (e) => e.wait_seconds === 300);
  assert.equal(await other, 'other lane');
  assert.deepEqual(infos, [['first', false], ['queued', false]]);
  assert.equal(timers.size, 0, 'no timer is left armed for the oversized wait');
  assert.equal(clock.t, 0);
});

test('an urgent read still waits for a daemon wait', async () => {
  const { scheduler, advance } = lane();
  const r = recorder();
  const limitedOnce = scheduler.read('o', 'offers', () => Promise.reject({ code: 'rate_limited', wait_seconds: 3 }),
    { onFailure: () => {} });
  limitedOnce.catch(() => {});
  await settle();
  scheduler.read('o', 'files:x', r.read('urgent'), { urgent: true });
  await advance(2_999);
  assert.deepEqual(r.started, []);
  await advance(1);
  assert.deepEqual(r.started, ['urgent']);
});

test('dropped lanes: a queued read is refused and its timer cleared; one with the daemon settles and is not tried again', async () => {
  const { scheduler, timers, advance } = lane();
  const r = recorder();
  const infos = [];
  const first = scheduler.read('o', 'offers', r.read('first'));
  const queued = scheduler.read('o', 'files:x', r.read('queued'));
  await settle();
  r.gates.get('first').resolve('a');
  assert.equal(await first, 'a');
  assert.equal(timers.size, 1, 'the queued read waits for its turn');
  const inflight = scheduler.read('p', 'offers', r.read('inflight'), { onFailure: (f, info) => infos.push(info.retry) });
  await settle();
  scheduler.dropQueued(new Error('stopped'));
  assert.equal(timers.size, 0);
  await assert.rejects(queued, /stopped/);
  r.gates.get('inflight').reject({ code: 'rate_limited', wait_seconds: 1 });
  await assert.rejects(inflight, (e) => e.code === 'rate_limited');
  await advance(5_000);
  assert.deepEqual(infos, [false]);
  assert.deepEqual(r.started, ['first', 'inflight']);
  assert.equal(timers.size, 0);
  // The same resource asked again starts afresh.
  assert.equal(await scheduler.read('o', 'files:x', () => Promise.resolve('again')), 'again');
});

test('file activity frames', () => {
  const ev = (data, orvik = 'a') => ({ orvik_id: orvik, kind: 'file_activity_changed', payload: { id: '1', data } });
  const base = { event_kind: 'file_activity_changed', revision: 4, contact_id: 'c', occurred_at: 9 };
  assert.deepEqual(parseFileActivityEvent(ev(base), 'a'),
    { orvikId: 'a', contactId: 'c', groupId: '', revision: 4, occurredAt: 9 });
  const refused = [{ ...base, revision: 0 }, { ...base, revision: '4' }, { ...base, group_id: 'g' },
    { ...base, contact_id: '' }, { ...base, orvik_id: 'z' }, { ...base, event_kind: 'journal_changed' },
    { ...base, revision: 2.5 }, { ...base, revision: -3 }];
  for (const data of refused) assert.equal(parseFileActivityEvent(ev(data), 'a'), null, JSON.stringify(data));
  // The moment is only passed on: a finite number rounded down, anything else 0.
  for (const [occurred, want] of [[1700000000.9, 1700000000], [-1.5, -2], ['9', 0], [null, 0], [undefined, 0], [Infinity, 0]]) {
    assert.equal(parseFileActivityEvent(ev({ ...base, occurred_at: occurred }), 'a').occurredAt, want, String(occurred));
  }
  // The scope comes from the subscription; a body naming it is fine, a bare string frame is not.
  assert.equal(parseFileActivityEvent(ev({ ...base, orvik_id: 'a', contact_id: undefined, group_id: ' g ' }), '').groupId, 'g');
  assert.equal(parseFileActivityEvent({ orvik_id: 'a', payload: '{"event_kind":"file_activity_changed"}' }, 'a'), null);
  assert.equal(parseFileActivityEvent(ev(base, ''), ''), null);
});

test('a burst of one scope fires once per window with the highest revision; scopes never fold together', async () => {
  const clock = fakeClock(0);
  const fired = [];
  const folds = createFileActivityScheduler({ onFire: (one) => fired.push(one), setTimer: clock.setTimer,
    clearTimer: clock.clearTimer });
  assert.equal(FILE_ACTIVITY_REFRESH_DEBOUNCE_MS, 250);
  assert.equal(folds.schedule({ orvikId: 'a', contactId: 'c', revision: 7 }), true);
  await clock.advance(100);
  assert.equal(folds.schedule({ orvikId: 'a', contactId: 'c', revision: 8 }), false);
  assert.equal(folds.schedule({ orvikId: 'a', contactId: 'c', revision: 5 }), false);
  assert.equal(folds.schedule({ orvikId: 'a', groupId: 'c', revision: 3 }), true); // a group named like the contact
  assert.equal(folds.schedule({ orvikId: 'b', contactId: 'c', revision: 1 }), true);
  assert.equal(folds.pendingCount(), 3);
  await clock.advance(149);
  assert.deepEqual(fired, []);
  await clock.advance(1); // the window was not restarted by the later events
  assert.deepEqual(fired, [{ orvikId: 'a', contactId: 'c', groupId: '', revision: 8 }]);
  await clock.advance(100);
  assert.deepEqual(fired.slice(1), [{ orvikId: 'a', contactId: '', groupId: 'c', revision: 3 },
    { orvikId: 'b', contactId: 'c', groupId: '', revision: 1 }]);
  // Nothing is scheduled without an orvik or without a scope.
  for (const bad of [{ contactId: 'c' }, { orvikId: 'a' }, null]) assert.equal(folds.schedule(bad), false);
  folds.schedule({ orvikId: 'a', contactId: 'c', revision: 9 });
  folds.cancelAll();
  await clock.advance(1_000);
  assert.equal(fired.length, 3);
  assert.equal(folds.pendingCount(), 0);
});

test('a timer that fires at once still finds its own window', () => {
  const fired = [];
  const folds = createFileActivityScheduler({ onFire: (one) => fired.push(one.revision), setTimer: (fn) => { fn(); return 1; },
    clearTimer: () => {} });
  assert.equal(folds.schedule({ orvikId: 'a', contactId: 'c', revision: 2 }), true);
  assert.equal(folds.schedule({ orvikId: 'a', contactId: 'c', revision: 3 }), true);
  assert.deepEqual(fired, [2, 3]);
  assert.equal(folds.pendingCount(), 0);
});

test('a fired window reads the open conversation again, and only the summaries for another', () => {
  const activity = { orvikId: 'a', contactId: 'c', revision: 1 };
  assert.deepEqual(fileActivityRefreshPlan(activity, { openConversationKey: 'c:a:c' }),
    { orvikId: 'a', contactId: 'c', force: true, summaries: true, history: true, files: true });
  assert.deepEqual(fileActivityRefreshPlan(activity, { openConversationKey: 'c:a:d' }),
    { orvikId: 'a', contactId: 'c', force: true, summaries: true, history: false, files: false });
  assert.equal(fileActivityRefreshPlan(activity).history, false);
  assert.equal(fileActivityRefreshPlan({ orvikId: 'a', groupId: 'g' }, { openConversationKey: 'g:g' }), null);
  assert.equal(fileActivityRefreshPlan({ contactId: 'c' }), null);
});

test('group cards made stale by an event: the group, or every group of the orvik, reloading only the open one', () => {
  const cached = {
    k1: { identity: 'o1', groupId: 'g', fanoutId: 'f1' },
    k2: { identity: 'o1', groupId: 'h', fanoutId: 'f2' },
    k3: { identity: 'o2', groupId: 'g', fanoutId: 'f3' },
    k4: { identity: 'o1', groupId: 'g', fanoutId: '' },
  };
  const steps = (activity, open) => groupFileActivityInvalidationPlan(activity, cached, open)
    .map((step) => [step.key, step.groupId, step.fanoutId, step.reload]);
  assert.deepEqual(steps({ orvikId: 'o1', groupId: 'g' }, 'g'), [['k1', 'g', 'f1', true]]);
  assert.deepEqual(steps({ orvikId: 'o1', groupId: 'h' }, 'g'), [['k2', 'h', 'f2', false]]);
  assert.deepEqual(steps({ orvikId: 'o1', contactId: 'c' }, 'h'), [['k1', 'g', 'f1', false], ['k2', 'h', 'f2', true]]);
  assert.deepEqual(steps({ orvikId: 'o1', contactId: 'c' }), [['k1', 'g', 'f1', false], ['k2', 'h', 'f2', false]]);
  assert.deepEqual(steps({ orvikId: 'o1' }, 'g'), []);
  assert.deepEqual(steps({ groupId: 'g' }, 'g'), []);
});
