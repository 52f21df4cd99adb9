// The per-orvik read lanes with a hand-driven clock and timers, and the
// reading of file activity invalidations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createReadScheduler, parseFileActivityEvent } from '../src/core/file-activity-model.js';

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

test('file activity frames', () => {
  const ev = (data, orvik = 'a') => ({ orvik_id: orvik, kind: 'file_activity_changed', payload: { id: '1', data } });
  const base = { event_kind: 'file_activity_changed', revision: 4, contact_id: 'c', occurred_at: 9 };
  assert.deepEqual(parseFileActivityEvent(ev(base), 'a'),
    { orvikId: 'a', contactId: 'c', groupId: '', revision: 4, occurredAt: 9 });
  const refused = [{ ...base, revision: 0 }, { ...base, revision: '4' }, { ...base, group_id: 'g' },
    { ...base, contact_id: '' }, { ...base, orvik_id: 'z' }, { ...base, event_kind: 'journal_changed' }];
  for (const data of refused) assert.equal(parseFileActivityEvent(ev(data), 'a'), null, JSON.stringify(data));
});
