// Read retry: the pure reducer, the driver that performs its effects with
// node's mock timers and a fake shell script API, and the one phrasing of
// "how long ago".
import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  READ_ONCE, reduceReadRetry, readRetryView, retryDelayMs, emptyReadRetryState,
} from '../src/core/read-retry-model.js';
import { createReadRetryDriver, splitReadRetryKey } from '../src/core/read-retry-surfaces.js';
import { freshnessAgo } from '../src/core/freshness-phrasing.js';

const settle = async (rounds = 10) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

// Runs actions in order, collecting every effect.
function run(actions, start = emptyReadRetryState()) {
  let state = start;
  const effects = [];
  for (const action of actions) {
    const out = reduceReadRetry(state, action);
    state = out.state;
    effects.push(...out.effects);
  }
  return { state, effects };
}

const K = 'skill-catalog:A';

test('retry waits: 1,000 ms after each of the first four failures, then 5,000 ms', () => {
  const waits = [];
  let { state } = run([{ type: 'request', key: K, ttlMs: READ_ONCE, nowMs: 0 }]);
  for (let failure = 1; failure <= 7; failure += 1) {
    const entry = state[K];
    const out = run([{ type: 'failed', key: K, generation: entry.inFlight, reason: 'down', nowMs: failure }], state);
    const scheduled = out.effects.find((e) => e.type === 'schedule');
    waits.push(scheduled.inMs);
    ({ state } = run([{ type: 'tick', key: K, scheduleId: scheduled.scheduleId, nowMs: failure }], out.state));
  }
  assert.deepEqual(waits, [1_000, 1_000, 1_000, 1_000, 5_000, 5_000, 5_000]);
  for (const [attempts, wait] of [[0, 1_000], [4.9, 1_000], [5, 5_000], [Number.NaN, 5_000], [Infinity, 5_000],
    ['x', 5_000], [-3, 1_000]]) {
    assert.equal(retryDelayMs(attempts), wait, String(attempts));
  }
});

test('the reducer keeps rows on failure, drops stale replies and remembers a forced request', () => {
  const out = run([
    { type: 'request', key: K, ttlMs: READ_ONCE, nowMs: 10 },
    { type: 'succeeded', key: K, generation: 1, payload: { skills: ['a'] }, nowMs: 20 },
    { type: 'request', key: K, ttlMs: READ_ONCE, nowMs: 30 },
  ]);
  assert.deepEqual(out.effects.map((e) => e.type), ['read'], 'held data under READ_ONCE is not read again');
  const failedRefresh = run([
    { type: 'request', key: K, force: true, nowMs: 40 },
    { type: 'failed', key: K, generation: 2, reason: 'Could not read.', nowMs: 50 },
  ], out.state);
  const view = readRetryView(failedRefresh.state, K, 50);
  assert.deepEqual([view.status, view.hasData, view.unconfirmed, view.error, view.payload, view.retryInMs],
    ['failed', true, true, 'Could not read.', { skills: ['a'] }, 1_000]);
  assert.equal(readRetryView(failedRefresh.state, K).retryInMs, null, 'no clock, no number');

  const stale = run([
    { type: 'tick', key: K, scheduleId: 99, nowMs: 60 },
    { type: 'succeeded', key: K, generation: 1, payload: 'late', nowMs: 60 },
  ], failedRefresh.state);
  assert.deepEqual(stale.effects, [], 'a stale timer and a superseded reply change nothing');
  assert.equal(stale.state, failedRefresh.state);

  const queued = run([
    { type: 'request', key: 'session-details:A', variant: 's1', ttlMs: READ_ONCE, nowMs: 0 },
    { type: 'request', key: 'session-details:A', variant: 's2', ttlMs: READ_ONCE, nowMs: 1 },
    { type: 'request', key: 'session-details:A', variant: 's3', ttlMs: READ_ONCE, nowMs: 2 },
    { type: 'succeeded', key: 'session-details:A', generation: 1, payload: 'rows of s1', nowMs: 3 },
  ]);
  assert.deepEqual(queued.effects.map((e) => [e.type, e.variant]), [['read', 's1'], ['read', 's3']],
    'the force is issued once, for the variant wanted last');
});

test('leaving keeps unconfirmed data, so re-entry reads at once; a clock gone back is stale', () => {
  const left = run([
    { type: 'request', key: K, ttlMs: READ_ONCE, nowMs: 0 },
    { type: 'succeeded', key: K, generation: 1, payload: 1, nowMs: 0 },
    { type: 'request', key: K, force: true, nowMs: 1 },
    { type: 'failed', key: K, generation: 2, nowMs: 2 },
    { type: 'left', key: K },
  ]);
  assert.deepEqual(left.effects.map((e) => e.type), ['read', 'read', 'schedule', 'cancelSchedule']);
  const view = readRetryView(left.state, K, 3);
  assert.deepEqual([view.status, view.error, view.attempts, view.unconfirmed, view.retryPending],
    ['ready', '', 0, true, false]);
  assert.deepEqual(run([{ type: 'request', key: K, ttlMs: READ_ONCE, nowMs: 4 }], left.state).effects.map((e) => e.type),
    ['read']);

  const windowed = run([
    { type: 'request', key: K, ttlMs: 1_000, nowMs: 5_000 },
    { type: 'succeeded', key: K, generation: 1, payload: 1, nowMs: 5_000 },
  ]);
  const again = (nowMs) => run([{ type: 'request', key: K, ttlMs: 1_000, nowMs }], windowed.state).effects.length;
  assert.deepEqual([again(5_500), again(6_000), again(4_000)], [0, 1, 1]);
  assert.throws(() => reduceReadRetry({}, { type: 'poke', key: K }), {
    name: 'TypeError', message: 'reduceReadRetry: unknown action type "poke"',
  });
  assert.deepEqual(reduceReadRetry({}, { type: 'request', key: '' }), { state: {}, effects: [] });
});

let invokes;
let failing;
beforeEach(() => {
  invokes = [];
  failing = true;
  globalThis.window = {
    QuillmereShell: {
      core: {
        invoke(cmd, args) {
          invokes.push([cmd, args, Date.now()]);
          if (failing) return Promise.reject(new Error('connect ECONNREFUSED: the daemon socket is closed'));
          return Promise.resolve({ skills: [{ id: 'notes' }] });
        },
      },
    },
  };
});
afterEach(() => {
  delete globalThis.window;
  mock.timers.reset();
});

test('a failing surface is read again on the retry rhythm however often the page paints', async () => {
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 0 });
  const state = {};
  let renders = 0;
  const driver = createReadRetryDriver({ state, render: () => { renders += 1; } });
  const paint = () => {
    driver.beginPass();
    driver.loadSkillCatalog('A');
    driver.endPass();
  };
  paint();
  await settle();
  for (let i = 0; i < 20; i += 1) paint();
  await settle();
  assert.equal(invokes.length, 1, 'paints while the timer is armed read nothing');
  const entry = state.prof.skillCatalog.A;
  assert.equal(entry.error, "A's skills aren't readable right now — is their service awake?");
  assert.equal(entry.retryPending, true);
  for (const step of [1_000, 1_000, 1_000, 1_000, 5_000]) {
    mock.timers.tick(step - 1);
    await settle();
    const before = invokes.length;
    mock.timers.tick(1);
    await settle();
    assert.equal(invokes.length, before + 1, `a read after ${step} ms`);
  }
  assert.deepEqual(invokes.map(([, , at]) => at), [0, 1_000, 2_000, 3_000, 4_000, 9_000]);
  assert.deepEqual(invokes[0].slice(0, 2), ['desktop_skill_catalog', { orvikId: 'A' }]);

  failing = false;
  mock.timers.tick(5_000);
  await settle();
  assert.deepEqual(state.prof.skillCatalog.A.rows, [{ id: 'notes' }]);
  assert.equal(state.prof.skillCatalog.A.retryPending, false);
  assert.ok(renders > 0);

  // Folding the section away tells the key it was left.
  failing = true;
  driver.retryReadNow('skill-catalog:A');
  await settle();
  assert.equal(state.prof.skillCatalog.A.unconfirmedNote, "A's skills aren't readable right now — is their service awake?");
  assert.deepEqual(state.prof.skillCatalog.A.rows, [{ id: 'notes' }], 'rows stay behind the note');
  driver.beginPass();
  driver.endPass();
  const reads = invokes.length;
  mock.timers.tick(10_000);
  await settle();
  assert.equal(invokes.length, reads, 'a left key has no retry timer');
  assert.deepEqual(splitReadRetryKey('session-details:a:b'), { surface: 'session-details', orvikId: 'a:b' });
});

test('a failure shows the rejection\'s own presentable sentence, else the surface\'s', async () => {
  const rebuilt = 'The skill catalog is being rebuilt. Try again in a minute.';
  const surfaces = [
    ['skill-catalog', (d) => d.loadSkillCatalog('o1'), (s) => s.prof.skillCatalog.o1,
      "o1's skills aren't readable right now — is their service awake?"],
    ['skill-subscriptions', (d) => d.loadSkillSubscriptions('o1'), (s) => s.prof.skillSubscriptions.o1,
      "o1's skill subscriptions aren't readable right now — is their service awake?"],
    ['session-details', (d) => d.loadSessionDetails('o1'), (s) => s.sessionDetails.o1,
      "Could not read this ORvik's sessions."],
  ];
  const rejections = [
    [new Error(rebuilt), rebuilt],
    [{ user_message: 'Your ORvik is restarting.', message: 'handler failed: E_RESTART' }, 'Your ORvik is restarting.'],
    [{ kind: 'typed', code: 'rate_limited', legacy_message: 'rate limited', wait_seconds: 3 },
      'This ORvik is busy. Please wait 3 seconds.'],
    [new Error('connect ECONNREFUSED /run/user/1000/quillmere/daemon.sock'), null],
    [new Error('skill_catalog_unavailable'), null],
    [undefined, null],
  ];
  for (const [surface, load, entryOf, own] of surfaces) {
    for (const [rejection, shown] of rejections) {
      const expected = shown ?? own;
      const label = `${surface} ${JSON.stringify(String(rejection?.message ?? rejection?.user_message ?? rejection))}`;
      let answer = () => Promise.reject(rejection);
      window.QuillmereShell.core.invoke = () => answer();
      const state = {};
      const driver = createReadRetryDriver({ state, setTimer: () => 0, clearTimer: () => {} });
      load(driver);
      await settle();
      assert.equal(entryOf(state).error, expected, `${label}: nothing held`);
      assert.equal(entryOf(state).unconfirmedNote, '', label);
      answer = () => Promise.resolve({ skills: [], subscriptions: [], sessions: [] });
      driver.retryReadNow(`${surface}:o1`);
      await settle();
      assert.equal(entryOf(state).error, '', `${label}: read`);
      answer = () => Promise.reject(rejection);
      driver.retryReadNow(`${surface}:o1`);
      await settle();
      assert.equal(entryOf(state).unconfirmedNote, expected, `${label}: behind held rows`);
      assert.equal(entryOf(state).error, '', label);
    }
  }
  // A failure dispatched without any reason never shows the model's stand-in word.
  const state = {};
  const driver = createReadRetryDriver({ state, setTimer: () => 0, clearTimer: () => {} });
  window.QuillmereShell.core.invoke = () => new Promise(() => {});
  driver.loadSkillCatalog('o1');
  driver.dispatchReadRetry({ type: 'failed', key: 'skill-catalog:o1', generation: state.readRetry['skill-catalog:o1'].inFlight });
  assert.equal(state.prof.skillCatalog.o1.error, "o1's skills aren't readable right now — is their service awake?");
});

test('freshnessAgo speaks one notation', () => {
  const now = 1_700_000_000_000;
  const cases = [
    [0, ''], [undefined, ''], ['soon', ''], [null, ''],
    [now - 30_000, 'just now'],
    [now - (59 * 60 + 40) * 1000, '60m ago'],
    [now - 90 * 60 * 1000, '2h ago'],
    [now - 3 * 86_400_000, '3d ago'],
    [(now - 5 * 60_000) / 1000, '5m ago'],
    [now + 60_000, 'just now'],
  ];
  for (const [stamp, expected] of cases) assert.equal(freshnessAgo(stamp, now), expected, String(stamp));
  assert.equal(freshnessAgo((now - 7_200_000) / 1000, now), freshnessAgo(now - 7_200_000, now));
});

test('the notice: an alert without rows, a quiet note beside them, never a number', async () => {
  const { readRetryNotice } = await import('../src/core/read-retry-surfaces.js');
  const cases = [
    [{ key: 'skill-catalog:A', error: 'A <b> is down', retryPending: true, loading: false },
      /^<div class="projection-alert compact-alert" data-read-retry-notice="skill-catalog:A">A &lt;b&gt; is down Trying again… <button type="button" class="linkish" data-cv-readretry="skill-catalog:A">Try again<\/button><\/div>$/],
    [{ key: 'k:A', unconfirmedNote: 'Stale', retryPending: false, loading: true },
      /^<div class="sdesc" data-read-retry-notice="k:A" style="margin:0">Stale <button [^>]* disabled>Try again<\/button><\/div>$/],
  ];
  for (const [entry, shape] of cases) assert.match(readRetryNotice(entry, { style: entry.error ? '' : 'margin:0' }), shape);
  assert.equal(readRetryNotice({ key: 'k:A' }), '');
});
