// Task observations: the typed answers about queued tasks, fenced against
// stale, reordered and contradictory answers, through the store and through
// a fake shell script API.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createProjectionStore } from '../src/core/projection-store.js';
import { readableTaskSnapshot } from '../src/core/task-observations.js';

const settle = async (rounds = 10) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

function row(taskId, { epoch = 'e1', sequence = '1', still = true, signal = null, launch = null, extra = {} } = {}) {
  return {
    task_id: taskId,
    owner_state: { contract_version: 1, state: 'queued', since: 100 },
    target: { kind: 'orvik' },
    delivery: { still_needs_delivery: still, signal, observed_generation: { epoch, sequence } },
    launch,
    launch_unsupported: false,
    ...extra,
  };
}

function answer({ epoch = 'e1', sequence = '1', tasks = [], candidates, scope = 'root-1', orvik = 'A' } = {}) {
  const out = { version: 1, orvik_id: orvik, root_scope: scope, observed_generation: { epoch, sequence }, tasks };
  if (candidates !== undefined) out.candidates = candidates;
  return out;
}

let invokes;
let replies;
beforeEach(() => {
  invokes = [];
  replies = [];
  globalThis.window = {
    QuillmereShell: {
      core: {
        invoke(cmd, args) {
          invokes.push([cmd, args]);
          const next = replies.shift();
          if (typeof next === 'function') return next(args);
          return next instanceof Error ? Promise.reject(next) : Promise.resolve(structuredClone(next));
        },
      },
    },
  };
});
afterEach(() => {
  delete globalThis.window;
});

function storeWith(overrides = {}) {
  const announced = [];
  const store = createProjectionStore({
    eventSubscriber: () => () => {},
    snapshotLoader: async () => ({}),
    onTaskObservation: (orvikId) => announced.push(orvikId),
    ...overrides,
  });
  return { store, announced };
}

test('answers go through the shell command with distinct trimmed ids', async () => {
  const { store, announced } = storeWith();
  replies.push(answer({ tasks: [row('t1'), row('t2')] }));
  await store.observeOwnerTasks(' A ', [' t1', 't2', 't1', '', '  ']);
  assert.deepEqual(invokes, [['desktop_owner_task_projection', { orvikId: 'A', taskIds: ['t1', 't2'] }]]);
  assert.equal(store.getTaskObservation('A', 't1').delivery.still_needs_delivery, true);
  assert.ok(Object.isFrozen(store.getTaskObservation('A', 't1').delivery));
  assert.deepEqual(announced, ['A']);
});

test('within one epoch an older sequence changes nothing; a new epoch replaces everything', async () => {
  const { store, announced } = storeWith();
  replies.push(answer({ sequence: '9', tasks: [row('t1', { sequence: '9', still: false })] }));
  await store.observeOwnerTasks('A', ['t1']);
  replies.push(answer({ sequence: '8', tasks: [row('t1', { sequence: '8', still: true, signal: 'unreachable' })] }));
  await store.observeOwnerTasks('A', ['t1']);
  assert.equal(store.getTaskObservation('A', 't1').delivery.still_needs_delivery, false, 'sequence 8 after 9 is stale');
  assert.deepEqual(announced, ['A'], 'a stale answer announces nothing');

  replies.push(answer({ sequence: '9', tasks: [row('t1', { sequence: '9', still: true })] }));
  await store.observeOwnerTasks('A', ['t1']);
  assert.equal(store.getTaskObservation('A', 't1'), null, 'the same sequence with other facts is not a fact');

  replies.push(answer({ epoch: 'e2', sequence: '1', tasks: [row('t1', { epoch: 'e2', sequence: '1', signal: 'unreachable' })] }));
  await store.observeOwnerTasks('A', ['t1']);
  const view = store.getTaskObservation('A', 't1');
  assert.deepEqual(view.observed_generation, { epoch: 'e2', sequence: '1' });
  assert.equal(view.delivery.signal, 'unreachable', 'no pickup memory survives a new epoch');
});

test('unreadable answers are never partly believed', async () => {
  const good = () => answer({ sequence: '5', tasks: [row('t1', { sequence: '5' }), row('t2', { sequence: '5' })] });
  const cases = [
    ['sequence zero', (a) => { a.observed_generation.sequence = '0'; }],
    ['leading zero', (a) => { a.observed_generation.sequence = '05'; }],
    ['21 digits', (a) => { a.observed_generation.sequence = '123456789012345678901'; }],
    ['sequence as a number', (a) => { a.observed_generation.sequence = 5; }],
    ['row generation differs', (a) => { a.tasks[1].delivery.observed_generation.sequence = '4'; }],
    ['missing row', (a) => { a.tasks.pop(); }],
    ['duplicate row', (a) => { a.tasks[1] = row('t1', { sequence: '5' }); }],
    ['another orvik', (a) => { a.orvik_id = 'B'; }],
    ['empty root scope', (a) => { a.root_scope = ''; }],
    ['owner state without a text state', (a) => { a.tasks[0].owner_state = { state: 3 }; }],
    ['version 2', (a) => { a.version = 2; }],
  ];
  assert.equal(readableTaskSnapshot(good(), 'A', ['t1', 't2']), true);
  assert.equal(readableTaskSnapshot(answer({ sequence: '12345678901234567890', tasks: [] }), 'A', []), true,
    'twenty digits are still a sequence');
  for (const [name, spoil] of cases) {
    const a = good();
    spoil(a);
    assert.equal(readableTaskSnapshot(a, 'A', ['t1', 't2']), false, name);
  }
  const { store } = storeWith();
  replies.push(good());
  await store.observeOwnerTasks('A', ['t1', 't2']);
  const spoiled = good();
  spoiled.observed_generation.sequence = '06';
  replies.push(spoiled);
  await store.observeOwnerTasks('A', ['t1', 't2']);
  assert.equal(store.getTaskObservation('A', 't1'), null, 'an unreadable answer withdraws the asked views');
});

test('the delivery signal carried over a pickup', async () => {
  const { store } = storeWith();
  const steps = [
    [{ still: false, signal: null }, null],
    [{ still: true, signal: 'unreachable' }, null],
    [{ still: true, signal: 'unreachable' }, null],
    [{ still: true, signal: 'effect_unconfirmed' }, 'effect_unconfirmed'],
    [{ still: true, signal: 'unreachable' }, 'unreachable'],
    [{ still: true, signal: 'some_new_word' }, null],
    // A reading that cannot tell whether the task needs delivery shows its
    // signal but keeps the pickup, with a signal or without: the same old
    // warning after it stays hidden.
    [{ still: false, signal: null }, null],
    [{ still: null, signal: 'unreachable' }, 'unreachable'],
    [{ still: true, signal: 'unreachable' }, null],
    [{ still: false, signal: null }, null],
    [{ still: null, signal: null }, null],
    [{ still: true, signal: 'unreachable' }, null],
    // A reading without a signal after a pickup ends it too.
    [{ still: false, signal: null }, null],
    [{ still: true, signal: null }, null],
    [{ still: true, signal: 'unreachable' }, 'unreachable'],
  ];
  let sequence = 1;
  for (const [reading, shown] of steps) {
    const seq = String(sequence++);
    replies.push(answer({ sequence: seq, tasks: [row('t1', { sequence: seq, ...reading })] }));
    await store.observeOwnerTasks('A', ['t1']);
    assert.equal(store.getTaskObservation('A', 't1').delivery.signal, shown, JSON.stringify(reading));
  }
});

test('an answer without a readable candidate list still tells each task', async () => {
  const cases = [
    ['candidates null', (a) => { a.candidates = null; }],
    ['candidates absent', (a) => { delete a.candidates; }],
    ['candidates not a list', (a) => { a.candidates = {}; }],
    ['a row without target, launch or launch_unsupported', (a) => {
      delete a.tasks[0].target; delete a.tasks[0].launch; delete a.tasks[0].launch_unsupported;
    }],
  ];
  for (const [name, change] of cases) {
    const { store } = storeWith();
    const reply = answer({ sequence: '3', tasks: [row('t1', { sequence: '3', signal: 'unreachable' })], candidates: [] });
    change(reply);
    replies.push(reply);
    assert.ok(await store.observeOwnerTasks('A', ['t1']), name);
    const view = store.getTaskObservation('A', 't1');
    assert.deepEqual(view?.delivery, { still_needs_delivery: true, signal: 'unreachable' }, name);
    if (name.startsWith('candidates')) assert.equal(store.getTaskCandidates('A'), null, name);
    else assert.equal(view.target.kind, 'unknown', name);
  }
});

test('two observations in flight: only the later answer is used', async () => {
  const { store } = storeWith();
  let releaseFirst;
  replies.push(() => new Promise((resolve) => {
    releaseFirst = () => resolve(answer({ sequence: '7', tasks: [row('t1', { sequence: '7', still: false })] }));
  }));
  replies.push(answer({ sequence: '3', tasks: [row('t1', { sequence: '3', still: true })] }));
  const first = store.observeOwnerTasks('A', ['t1']);
  const second = store.observeOwnerTasks('A', ['t1']);
  await second;
  releaseFirst();
  assert.equal(await first, null);
  assert.equal(store.getTaskObservation('A', 't1').delivery.still_needs_delivery, true);
});

test('candidates: never observed, not known, and the list', async () => {
  const { store } = storeWith();
  assert.equal(store.getTaskCandidates('A'), undefined);
  replies.push(answer({ sequence: '1', tasks: [row('t1')] }));
  await store.observeOwnerTasks('A', ['t1']);
  assert.equal(store.getTaskCandidates('A'), null, 'an answer without a list');
  replies.push(answer({ sequence: '2', tasks: [row('t1', { sequence: '2' })], candidates: [{ state: 'live', receiver: { receiver_state: 'idle' } }] }));
  await store.observeOwnerTasks('A', ['t1']);
  assert.deepEqual(store.getTaskCandidates('A'), [{ state: 'live', receiver: { receiver_state: 'idle' } }]);
  assert.ok(Object.isFrozen(store.getTaskCandidates('A')[0].receiver));
  replies.push(new Error('the service stopped'));
  assert.equal(await store.observeOwnerTasks('A', ['t1']), null);
  assert.equal(store.getTaskCandidates('A'), null, 'a failed read after an answer makes them not known');
  assert.equal(store.getTaskObservation('A', 't1'), null);
});

test('an owner note withdraws the views; window focus re-observes the tracked tasks', async () => {
  let handler;
  const focusListeners = new Set();
  globalThis.window.addEventListener = (name, fn) => name === 'focus' && focusListeners.add(fn);
  globalThis.window.removeEventListener = (name, fn) => focusListeners.delete(fn);
  const { store, announced } = storeWith({
    eventSubscriber: (fn) => {
      handler = fn;
      return () => {};
    },
    connectLoader: async () => ({}),
    ownerLineLoader: async () => ({ entries: [{ note_id: 't1', created_at: 5, direction: 'order' }] }),
  });
  store.start();
  await store.setWorkspaceSubscription('A');
  replies.push(answer({ sequence: '1', tasks: [row('t1')] }));
  await store.observeOwnerTasks('A', ['t1']);
  announced.length = 0;
  handler({ orvik_id: 'A', kind: 'owner_note', payload: {} });
  assert.equal(store.getTaskObservation('A', 't1'), null);
  assert.deepEqual(announced, ['A']);
  // The forced sync that followed observes the queued task again.
  replies.push(answer({ sequence: '2', tasks: [row('t1', { sequence: '2' })] }));
  await settle();
  assert.equal(store.getTaskObservation('A', 't1').observed_generation.sequence, '2');
  replies.push(answer({ sequence: '3', tasks: [row('t1', { sequence: '3', still: false })] }));
  for (const listener of focusListeners) listener();
  await settle();
  assert.equal(store.getTaskObservation('A', 't1').delivery.still_needs_delivery, false);
  store.stop();
  assert.equal(focusListeners.size, 0, 'stop removes the focus listener');
});
