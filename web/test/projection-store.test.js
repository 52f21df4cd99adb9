// The client data store: publication, coalesced refreshes, the action
// error's lifetime, the workspace drain and the event intake. Timers are
// node's mock timers; no test waits for real time.
import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createProjectionStore, writeRecord } from '../src/core/projection-store.js';
import { keepUnchangedRows, semanticJson } from '../src/core/projection-sameness.js';
import { errorMessage } from '../src/core/projection-texts.js';
import { withWorkspaceConnectTimeout, withWorkspaceDisconnectTimeout } from '../src/core/readiness-model.js';
import { createReadScheduler } from '../src/core/file-activity-model.js';

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = async (rounds = 10) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

let shellCalls;
beforeEach(() => {
  shellCalls = [];
  globalThis.window = {
    QuillmereShell: {
      core: {
        invoke(cmd, args) {
          shellCalls.push([cmd, args]);
          return Promise.resolve({ generated_at_ms: shellCalls.length, rows: [] });
        },
      },
    },
  };
});
// Stores are stopped after every test, so a failing assertion cannot leave
// a standing poll that keeps the test process alive.
const liveStores = [];
afterEach(() => {
  for (const store of liveStores.splice(0)) store.stop();
  delete globalThis.window;
  mock.timers.reset();
});

function storeWith(overrides = {}) {
  const published = [];
  const store = createProjectionStore({
    onChange: (payload) => published.push(payload),
    eventSubscriber: () => () => {},
    ...overrides,
  });
  liveStores.push(store);
  return { store, published };
}

test('a snapshot differing only in generated_at_ms publishes nothing', async () => {
  let n = 0;
  const { store, published } = storeWith({
    snapshotLoader: async () => ({ roster: [{ orvik_id: 'a' }], ops_replay: { generated_at_ms: ++n, ops: [] } }),
  });
  await store.refresh();
  await store.refresh();
  assert.equal(published.length, 1);
  assert.equal(store.getSnapshot().ops_replay.generated_at_ms, 2, 'the newer object is kept');
  assert.equal(semanticJson({ a: { generated_at_ms: 1, b: [{ generated_at_ms: 2, c: 3 }] } }), '{"a":{"b":[{"c":3}]}}');
});

test('a lifetime of the source is one start: publications inside it leave it, a restart begins the next', async () => {
  mock.timers.enable({ apis: ['setInterval'] });
  let n = 0;
  const { store, published } = storeWith({ snapshotLoader: async () => ({ roster: [{ orvik_id: 'a', seen: ++n }] }) });
  assert.equal(store.lifetime(), 0, 'none before the first start');
  store.start();
  store.start();
  await store.refresh();
  await store.refresh();
  assert.ok(published.length >= 2);
  assert.equal(store.lifetime(), 1);
  store.stop();
  assert.equal(store.lifetime(), 1, 'a stop alone begins nothing');
  store.start();
  assert.equal(store.lifetime(), 2);
});

test('each poll parses a new answer; the published roster keeps the rows whose data did not change', async () => {
  const answers = [
    { roster: [{ orvik_id: 'a', role: 'one' }, { orvik_id: 'b', role: 'two', bindings: [{ state: 'live' }] }] },
    { roster: [{ orvik_id: 'a', role: 'one' }, { orvik_id: 'b', role: 'two', bindings: [{ state: 'idle' }] }] },
  ];
  let n = 0;
  const { store, published } = storeWith({ snapshotLoader: async () => JSON.parse(JSON.stringify(answers[n++])) });
  await store.refresh();
  await store.refresh();
  assert.equal(published.length, 2);
  const [first, second] = published.map((payload) => payload.snapshot.roster);
  assert.equal(second[0], first[0], 'the unchanged row is the row already shown');
  assert.notEqual(second[1], first[1]);
  assert.equal(second[1].bindings[0].state, 'idle');
});

test('a poll publishes exactly when the semantic text of what it read changed, row by row', async () => {
  const row = (id, extra = {}) => ({ orvik_id: id, role: 'r', ...extra });
  const answers = [
    { roster: [row('a'), row('b')] },
    // Only a build stamp inside a row differs: nothing to publish.
    { roster: [row('a', { generated_at_ms: 5 }), row('b')] },
    { roster: [row('a', { generated_at_ms: 6 }), row('b', { role: 's' })] },
    { roster: [row('a'), row('b', { role: 's' })], default_orvik: 'a' },
    { roster: null, default_orvik: 'a' },
    { roster: [], default_orvik: 'a' },
    { roster: [], default_orvik: 'a' },
  ];
  let n = 0;
  const { store, published } = storeWith({ snapshotLoader: async () => JSON.parse(JSON.stringify(answers[n++])) });
  for (let i = 0; i < answers.length; i += 1) await store.refresh();
  assert.deepEqual(published.map((payload) => JSON.stringify(payload.snapshot.roster?.map((one) => one.role) ?? null)
    + (payload.snapshot.default_orvik ?? '')), ['["r","r"]', '["r","s"]', '["r","s"]a', 'nulla', '[]a']);
});

// An owner line whose daemon answers each read with the rows a case gives,
// each a new object as a parsed answer is.
function scriptedOwnerLine(first) {
  let rows = first;
  return {
    answer(next) {
      rows = next;
    },
    loader: async () => ({ notes: JSON.parse(JSON.stringify(rows)), max_created_at: 0 }),
  };
}

test('an owner line or field office read again publishes exactly when its data changed', async () => {
  const note = (id, at, extra = {}) => ({ note_id: id, created_at: at, direction: 'report', body: `Note ${id}`, ...extra });
  const notes = [note('n1', 10), note('n2', 20, { owner_state: { state: 'replied', since: 21 } }), note('n3', 30)];
  const line = scriptedOwnerLine(notes);
  let office = { history: [{ id: 'h1', body: 'first' }], generated_at_ms: 1 };
  globalThis.window.QuillmereShell.core.invoke = async () => JSON.parse(JSON.stringify(office));
  const { store, published } = storeWith({ ownerLineLoader: line.loader });
  await store.loadOwnerLine('A');
  await store.loadFieldOffice('A');
  assert.equal(published.length, 2);
  const bodies = () => published.at(-1).ownerLines.A.map((row) => `${row.note_id}:${row.body}`);
  const cases = [
    { name: 'the same notes in new objects', rows: notes, publishes: false },
    { name: 'a build stamp deep inside a note',
      rows: [notes[0], { ...notes[1], owner_state: { ...notes[1].owner_state, generated_at_ms: 9 } }, notes[2]],
      publishes: false },
    { name: 'a note changed in place', rows: [notes[0], { ...notes[1], body: 'Changed' }, notes[2]], publishes: true,
      shows: ['n1:Note n1', 'n2:Changed', 'n3:Note n3'] },
    { name: 'a state changed deep inside a note',
      rows: [{ ...notes[1], body: 'Changed', owner_state: { state: 'withdrawn', since: 21 } }], publishes: true,
      check: () => assert.equal(published.at(-1).ownerLines.A[1].owner_state.state, 'withdrawn') },
    { name: 'a new note between two', rows: [note('n4', 25)], publishes: true,
      shows: ['n1:Note n1', 'n2:Changed', 'n4:Note n4', 'n3:Note n3'] },
  ];
  for (const one of cases) {
    const before = published.length;
    line.answer(one.rows);
    await store.loadOwnerLine('A', { force: true });
    assert.equal(published.length - before, one.publishes ? 1 : 0, one.name);
    if (one.shows) assert.deepEqual(bodies(), one.shows, one.name);
    one.check?.();
  }
  const officeCases = [
    { name: 'the same answer built later', answer: { ...office, generated_at_ms: 2 }, publishes: false },
    { name: 'a history entry changed', answer: { history: [{ id: 'h1', body: 'second' }], generated_at_ms: 3 },
      publishes: true },
  ];
  for (const one of officeCases) {
    const before = published.length;
    office = one.answer;
    await store.loadFieldOffice('A');
    assert.equal(published.length - before, one.publishes ? 1 : 0, one.name);
  }
  assert.equal(published.at(-1).fieldOffices.A.history[0].body, 'second');
});

test('a publication after one note changed reads none of the notes that stayed', async () => {
  // Each note's body tells when it is read: whatever compares or writes out a note reads it.
  const read = new Set();
  const counted = (id, at) => {
    const row = { note_id: id, created_at: at, direction: 'report' };
    Object.defineProperty(row, 'body', { enumerable: true, get: () => { read.add(id); return `Note ${id}`; } });
    return row;
  };
  const notes = Array.from({ length: 500 }, (_, i) => counted(`n${i}`, i + 1));
  let answer = notes;
  const { store, published } = storeWith({
    ownerLineLoader: async () => ({ notes: answer, max_created_at: 0 }),
  });
  await store.loadOwnerLine('A');
  assert.equal(published.at(-1).ownerLines.A.length, 500);
  answer = [{ note_id: 'n7', created_at: 8, direction: 'report', body: 'Changed' }];
  read.clear();
  const before = published.length;
  await store.loadOwnerLine('A', { force: true });
  assert.equal(published.length - before, 1, 'the changed note is published');
  assert.equal(published.at(-1).ownerLines.A[7].body, 'Changed');
  assert.deepEqual([...read], ['n7'], 'only the note replaced was read');
});

test('rows are kept by their data: moved, changed, repeated and missing rows', () => {
  const row = (id, extra = {}) => ({ orvik_id: id, role: 'r', bindings: [{ state: 'live' }], ...extra });
  const last = { roster: [row('a'), row('b'), row('c'), row('d', { focus: 'x' })] };
  const cases = [
    // [what, new roster, for each new row the index of the last row it must be, or -1 for the new row itself]
    ['the same data, rows in another order', [row('c'), row('a'), row('b'), row('d', { focus: 'x' })], [2, 0, 1, 3]],
    ['a nested value changed', [row('a'), row('b', { bindings: [{ state: 'idle' }] }), row('c'), row('d', { focus: 'x' })],
      [0, -1, 2, 3]],
    ['the same keys in another order', [row('a'), row('b'), row('c'), { focus: 'x', ...row('d') }], [0, 1, 2, -1]],
    ['a field added, a row gone', [row('a', { unread_count: 1 }), row('c'), row('d', { focus: 'x' })], [-1, 2, 3]],
    ['one id twice with the same data', [row('a'), row('a'), row('b')], [0, -1, 1]],
    ['a row without an id', [{ role: 'r' }, row('b')], [-1, 1]],
  ];
  for (const [what, roster, expected] of cases) {
    const fresh = JSON.parse(JSON.stringify({ default_orvik: 'a', roster }));
    const kept = keepUnchangedRows(last, fresh);
    assert.equal(kept.default_orvik, 'a', what);
    assert.deepEqual(kept.roster, fresh.roster, `${what}: the data is the new answer's`);
    expected.forEach((from, at) => {
      assert.equal(kept.roster[at], from < 0 ? fresh.roster[at] : last.roster[from], `${what}: row ${at}`);
    });
  }
  const same = keepUnchangedRows(last, JSON.parse(JSON.stringify(last)));
  assert.equal(same.roster, last.roster, 'a roster whose every row is unchanged is the last roster');
  for (const [before, after] of [[null, { roster: [] }], [last, { error: 'x' }], [{ roster: [] }, { roster: [row('a')] }]]) {
    assert.equal(keepUnchangedRows(before, after), after);
  }
});

test('three refreshes during one pass cost exactly one more pass', async () => {
  const passes = [];
  const { store } = storeWith({
    snapshotLoader: () => {
      const d = deferred();
      passes.push(d);
      return d.promise;
    },
  });
  const first = store.refresh();
  const joined = [store.refresh(), store.refresh(), store.refresh()];
  for (const p of joined) assert.equal(p, first);
  assert.deepEqual(store.diagnostics(), { inFlight: 1, pendingGeneration: 1, snapshotRequestCount: 1, publishCount: 0,
    pollMs: 20_000 });
  passes[0].resolve({ v: 1 });
  await settle();
  assert.equal(passes.length, 2);
  passes[1].resolve({ v: 2 });
  assert.deepEqual(await first, { v: 2 }, 'the last pass answer is kept');
  assert.equal(store.diagnostics().inFlight, 0);
  const later = store.refresh();
  assert.notEqual(later, first, 'a call after the loop ended starts a new loop');
  passes[2].resolve({ v: 3 });
  await later;
  assert.equal(store.diagnostics().snapshotRequestCount, 3);
});

test('a throwing onChange leaves the frame publishable', async () => {
  let throwNext = true;
  const seen = [];
  const store = createProjectionStore({
    snapshotLoader: async () => ({ v: 1 }),
    onChange: (payload) => {
      seen.push(payload.snapshot);
      if (throwNext) {
        throwNext = false;
        throw new Error('paint failed');
      }
    },
  });
  await assert.rejects(store.refresh(), /paint failed/);
  await store.refresh();
  assert.deepEqual(seen, [{ v: 1 }, { v: 1 }]);
});

test('the action error lives until the second good snapshot read', async () => {
  const reads = [];
  const { store, published } = storeWith({
    snapshotLoader: async () => {
      const next = reads.shift() ?? 'ok';
      if (next === 'fail') throw new Error('snapshot unavailable');
      return { ok: true };
    },
    archiveLoader: async () => {
      throw 'This ORvik is already archived.';
    },
  });
  assert.equal(await store.archiveOrvik('a'), null);
  assert.equal(store.getActionError(), 'This ORvik is already archived.', 'first good read (the reload) ages it to 1');
  assert.equal(published.at(-1).error, 'This ORvik is already archived.');
  await store.refresh();
  assert.equal(store.getActionError(), '', 'second good read clears it');
  assert.equal(published.at(-1).error, '');

  await store.archiveOrvik('a');
  reads.push('fail');
  await store.refresh();
  assert.equal(store.getError(), 'This ORvik is already archived.', 'the action error wins over the snapshot error');
  await store.refresh();
  assert.equal(store.getActionError(), 'This ORvik is already archived.', 'a failed read reset the age');
  await store.refresh();
  assert.equal(store.getActionError(), '');
});

test('settled mutations: refused renames read nothing, reloads never fail a landed change', async () => {
  let snapshotReads = 0;
  let throwsLeft = 0;
  const store = createProjectionStore({
    snapshotLoader: async () => ({ n: ++snapshotReads }),
    onChange: () => {
      if (throwsLeft > 0) {
        throwsLeft -= 1;
        throw new Error('paint failed');
      }
    },
    renameOrvikLoader: async () => {
      throw new Error('That name is taken.');
    },
    backupRestoreLoader: async (args) => ({ restored: args.filePath }),
    connectLoader: async () => ({ orvik_id: 'a', error: 'This ORvik is archived.' }),
    createDefaultOrvikLoader: async () => {
      throw 'refused';
    },
  });
  assert.equal(await store.renameOrvik('a', 'x'), null);
  assert.equal(snapshotReads, 0);
  assert.equal(store.getActionError(), 'That name is taken.');

  throwsLeft = 2;
  assert.deepEqual(await store.backupRestore({ orvikId: 'a', password: 'p', filePath: '/b' }), { restored: '/b' });
  assert.equal(store.getActionError(), '');

  const answer = await store.connectBot('a');
  assert.equal(answer.error, 'This ORvik is archived.');
  assert.equal(store.getActionError(), 'This ORvik is archived.');

  store.clearActionError();
  const reads = snapshotReads;
  await assert.rejects(store.createDefaultOrvik(), (e) => e === 'refused');
  assert.equal(snapshotReads, reads + 1, 'reloads before rethrowing');
  assert.equal(store.getActionError(), '', 'the refusal is not an action error');
});

test('plain action writes: typed and plain texts, no snapshot reload', async () => {
  let snapshotReads = 0;
  const { store } = storeWith({ snapshotLoader: async () => ({ n: ++snapshotReads }) });
  globalThis.window.QuillmereShell.core.invoke = (cmd) => Promise.reject(cmd === 'desktop_contact_delete'
    ? { category: 'not_running', message: 'Quillmere couldn\'t get this ORvik ready. Try again or check Systems.' }
    : { detail: 'x' });
  assert.equal(await store.contactDelete('a', 'c'), null);
  assert.equal(store.getActionError(), "Quillmere couldn't get this ORvik ready. Try again or check Systems.");
  assert.equal(await store.contactSetNote('a', 'c', 'n'), null);
  assert.equal(store.getActionError(), 'This request could not be completed.');
  assert.equal(snapshotReads, 0);
  assert.equal(await store.pairingRequests('a'), null);
  assert.equal(store.getActionError(), 'This request could not be completed.', 'a silent read leaves the channel');
});

test('switching workspace A to B while A connects ends with B connected and A disconnected', async () => {
  const connects = new Map();
  const log = [];
  const { store } = storeWith({
    connectLoader: (id) => {
      log.push(`connect ${id}`);
      const d = deferred();
      connects.set(id, d);
      return d.promise;
    },
    disconnectLoader: async (id) => {
      log.push(`disconnect ${id}`);
      return {};
    },
  });
  const first = store.setWorkspaceSubscription('A');
  await settle();
  const second = store.setWorkspaceSubscription('B');
  assert.equal(second, first, 'the running drain is joined');
  connects.get('A').resolve({ orvik_id: 'A', error: '' });
  await settle();
  assert.notEqual(store.getWorkspaceSubscription().state, 'current');
  connects.get('B').resolve({ orvik_id: 'B' });
  assert.deepEqual(await second, { targetId: 'B', connectedId: 'B', state: 'current', error: '' });
  assert.deepEqual(log, ['connect A', 'disconnect A', 'connect B']);

  const again = await store.setWorkspaceSubscription(' B ');
  assert.equal(again.state, 'current');
  assert.deepEqual(log.length, 3, 'an already connected target connects nothing');
});

test('a publication tells whether the workspace subscription is all it changed', async () => {
  const told = [];
  let answer = { roster: [{ orvik_id: 'A' }] };
  const { store } = storeWith({
    onChange: (payload, change) => told.push([payload.workspaceSubscription.state, change?.subscriptionOnly]),
    snapshotLoader: async () => structuredClone(answer),
    connectLoader: async () => ({ orvik_id: 'A' }),
    disconnectLoader: async () => ({}),
  });
  await store.refresh();
  await store.setWorkspaceSubscription('A');
  answer = { roster: [{ orvik_id: 'A', display_name: 'Ada' }] };
  await store.refresh();
  await store.setWorkspaceSubscription('');
  assert.deepEqual(told, [
    ['idle', false], // the first publication: nothing before it to compare
    ['connecting', true],
    ['current', true],
    ['current', false], // the roster changed
    ['idle', true], // left,
    ['idle', true], // then disconnected
  ]);
});

test('a silent connect ends after 25,000 ms with the workspace time-out sentence', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const undone = [];
  const connect = withWorkspaceConnectTimeout(() => new Promise(() => {}), {
    onLateSuccess: (answer, id) => undone.push(id),
  });
  const disconnect = withWorkspaceDisconnectTimeout(async () => ({}));
  const { store, published } = storeWith({ connectLoader: connect, disconnectLoader: disconnect });
  const pending = store.setWorkspaceSubscription('A');
  await settle();
  mock.timers.tick(24_999);
  await settle();
  assert.equal(store.getWorkspaceSubscription().state, 'connecting');
  mock.timers.tick(1);
  const result = await pending;
  assert.deepEqual(result, { targetId: 'A', connectedId: '', state: 'error',
    error: "This workspace could not reach this ORvik's local service in time." });
  assert.equal(published.at(-1).workspaceSubscription.state, 'error');
});

test('a connect that lands after its callers gave up is undone, and the next waits for that', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const flights = [];
  const log = [];
  const connect = withWorkspaceConnectTimeout((id) => {
    log.push(`connect ${id}`);
    const d = deferred();
    flights.push(d);
    return d.promise;
  }, { onLateSuccess: async (answer, id) => log.push(`undo ${id}`) });
  const a = connect('A');
  const b = connect('A');
  await settle();
  assert.equal(flights.length, 1, 'callers for one orvik share one call');
  mock.timers.tick(25_000);
  await assert.rejects(a, /could not reach/);
  await assert.rejects(b, /could not reach/);
  flights[0].resolve({ ok: true });
  await settle();
  const c = connect('A');
  await settle();
  flights[1].resolve({ ok: 2 });
  assert.deepEqual(await c, { ok: 2 });
  assert.deepEqual(log, ['connect A', 'undo A', 'connect A']);
  assert.throws(() => withWorkspaceConnectTimeout(async () => {}, { onLateSuccess: () => {}, timeoutMs: 0 }));
  assert.throws(() => withWorkspaceConnectTimeout(async () => {}, {}));
});

test('the connect bound shares one call per trimmed orvik id and undoes a late success with the same arguments', async () => {
  // A hand-driven timer: the bound takes its clock, so nothing sleeps.
  const timers = [];
  const setTimer = (fn) => { timers.push(fn); return timers.length - 1; };
  const clearTimer = (handle) => { timers[handle] = null; };
  const fire = () => { for (const [at, fn] of timers.entries()) { timers[at] = null; fn?.(); } };
  const calls = [];
  const flights = [];
  const undone = [];
  const connect = withWorkspaceConnectTimeout((...args) => {
    calls.push(args);
    const d = deferred();
    flights.push(d);
    return d.promise;
  }, { onLateSuccess: (answer, ...args) => undone.push([answer, ...args]), setTimer, clearTimer });
  const first = connect(' a ', 'extra');
  const joined = connect('a');
  await settle();
  assert.deepEqual(calls, [[' a ', 'extra']], "' a ' and 'a' are one orvik, connected once with the first caller's arguments");
  fire();
  await assert.rejects(first, /could not reach this ORvik's local service in time/);
  await assert.rejects(joined, /in time/);
  flights[0].resolve('ok');
  await settle();
  assert.deepEqual(undone, [['ok', ' a ', 'extra']]);
});

test('the connect and disconnect bounds refuse a missing function as a type and a bad limit as a range', () => {
  const late = () => {};
  const rows = [
    [() => withWorkspaceConnectTimeout(null, { onLateSuccess: late }), TypeError],
    [() => withWorkspaceConnectTimeout(async () => {}, {}), TypeError],
    [() => withWorkspaceConnectTimeout(async () => {}, { onLateSuccess: late, timeoutMs: 0 }), RangeError],
    [() => withWorkspaceConnectTimeout(async () => {}, { onLateSuccess: late, timeoutMs: '25000' }), RangeError],
    [() => withWorkspaceDisconnectTimeout('nope'), TypeError],
    [() => withWorkspaceDisconnectTimeout(async () => {}, { timeoutMs: -1 }), RangeError],
  ];
  for (const [make, type] of rows) assert.throws(make, type);
});

test('forced retry reconnects; a failing disconnect shows the error and connects nothing', async () => {
  const log = [];
  let failDisconnect = false;
  const { store } = storeWith({
    connectLoader: async (id) => {
      log.push(`connect ${id}`);
      return {};
    },
    disconnectLoader: async (id) => {
      log.push(`disconnect ${id}`);
      if (failDisconnect) throw new Error('socket closed');
      return {};
    },
  });
  await store.setWorkspaceSubscription('A');
  await store.retryWorkspaceSubscription('A');
  assert.deepEqual(log, ['connect A', 'disconnect A', 'connect A']);
  failDisconnect = true;
  const result = await store.retryWorkspaceSubscription('A');
  assert.equal(result.state, 'error');
  assert.equal(result.error, 'socket closed');
  assert.deepEqual(log.slice(3), ['disconnect A']);
  await assert.rejects(store.retryWorkspaceSubscription('   '), /Choose which ORvik to check again\./);
});

test('workspace events: connection errors, recovery and deferred events', async () => {
  let handler;
  const gate = deferred();
  const { store, published } = storeWith({
    eventSubscriber: (fn) => {
      handler = fn;
      return () => {};
    },
    snapshotLoader: async () => ({}),
    connectLoader: () => gate.promise,
  });
  store.start();
  const pending = store.setWorkspaceSubscription('A');
  await settle();
  handler({ orvik_id: 'A', kind: 'owner_note', payload: {} });
  assert.equal(published.at(-1).daemonEvents.at(-1).deferred, true);
  handler({ orvik_id: 'Z', kind: 'owner_note', payload: {} });
  assert.equal(published.at(-1).daemonEvents.length, 1, 'events of other orviks are not recorded');
  gate.resolve({});
  await pending;
  handler({ orvik_id: 'A', kind: 'connection_error', payload: { message: 'stream reset' } });
  assert.deepEqual(store.getWorkspaceSubscription(), { targetId: 'A', connectedId: 'A', state: 'error', error: 'stream reset' });
  handler({ orvik_id: 'A', kind: 'connection_error', payload: {} });
  assert.equal(store.getWorkspaceSubscription().error, 'Workspace updates were interrupted.');
  handler({ orvik_id: 'A', kind: 'open', payload: null });
  assert.equal(store.getWorkspaceSubscription().state, 'current');
  store.stop();
});

function eventHarness(extra = {}) {
  let handler;
  const hooks = [];
  const hook = (name) => (...args) => hooks.push([name, ...args]);
  let snapshotReads = 0;
  const { store, published } = storeWith({
    eventSubscriber: (fn) => {
      handler = fn;
      return () => {};
    },
    snapshotLoader: async () => ({ n: ++snapshotReads }),
    onFriendRequest: hook('friend'),
    onPairingDecision: hook('pairing'),
    onOrvikLifecycle: hook('lifecycle'),
    onJournalChanged: hook('journal'),
    onFileActivity: hook('file'),
    onInboxMessage: hook('inbox'),
    onGroupMembership: hook('group'),
    ...extra,
  });
  store.start();
  return { store, published, hooks, send: (e) => handler(e), reads: () => snapshotReads };
}

test('a repeated friend_request id is forwarded once, and forgotten after 256 newer keys', async () => {
  const { hooks, send, store } = eventHarness();
  const request = (id) => ({ orvik_id: 'a', kind: 'friend_request', payload: { id, data: {} } });
  send(request('r1'));
  send(request(' r1 '));
  send(request(null));
  send(request(null));
  send({ orvik_id: 'b', kind: 'friend_request', payload: { id: 'r1' } });
  assert.equal(hooks.filter((h) => h[0] === 'friend').length, 4);
  store.stop();

  const fresh = eventHarness();
  const forwarded = () => fresh.hooks.filter((h) => h[0] === 'friend').length;
  fresh.send(request('first'));
  for (let i = 0; i < 255; i += 1) fresh.send(request(`n${i}`));
  fresh.send(request('first'));
  assert.equal(forwarded(), 256, 'with 256 keys remembered the first is still known');
  fresh.send(request('one-more'));
  fresh.send(request('first'));
  assert.equal(forwarded(), 258, 'beyond 256 keys the oldest is forgotten and forwarded again');
  fresh.store.stop();
});

test('lifecycle events pass only with a strictly newer generation', async () => {
  const { hooks, send, reads, published, store } = eventHarness();
  await settle();
  const lifecycle = (generation) => ({ orvik_id: 'a', kind: 'orvik_lifecycle',
    payload: { id: '1', data: { event_kind: 'duty_changed', lifecycle_state: 'on_duty', generation } } });
  send(lifecycle(5));
  await settle();
  const afterFirst = reads();
  assert.deepEqual(hooks.map((h) => h[0]), ['lifecycle']);
  assert.equal(published.at(-1).orvikLifecycle.a.generation, 5);
  for (const stale of [5, 4, '6', 0]) send(lifecycle(stale));
  await settle();
  assert.equal(hooks.length, 1, 'no hook for a stale or malformed generation');
  assert.equal(reads(), afterFirst, 'no refresh either');
  send(lifecycle(6));
  assert.equal(hooks.length, 2);
  store.stop();
});

test('journal and file activity gates', async () => {
  const { hooks, send, store } = eventHarness();
  const journal = (generation) => ({ orvik_id: 'a', kind: 'journal_changed',
    payload: { data: { event_kind: 'journal_changed', generation, entry_id: 'e1' } } });
  send(journal(3));
  assert.equal(hooks.length, 0, 'out of scope');
  await store.loadFieldOffice('a');
  send(journal(3));
  assert.deepEqual(hooks.map((h) => h[0]), ['journal'], 'the gate did not move while out of scope');

  const file = (revision) => ({ orvik_id: 'a', kind: 'file_activity_changed',
    payload: { data: { event_kind: 'file_activity_changed', revision, contact_id: 'c' } } });
  send(file(10));
  send(file(4));
  send({ orvik_id: 'a', kind: 'open', payload: null });
  send(file(4));
  assert.deepEqual(hooks.filter((h) => h[0] === 'file').map((h) => h[2].revision), [10, 4]);
  store.stop();
});

test('messages reach the inbox hook without being recorded; group joins are de-duplicated', async () => {
  const { hooks, send, published, store } = eventHarness();
  await settle();
  const count = published.length;
  send({ orvik_id: 'x', kind: 'new_message', payload: { data: { sender_id: 's' } } });
  assert.deepEqual(hooks.map((h) => h[0]), ['inbox']);
  assert.equal(published.length, count);
  const joined = { orvik_id: 'x', kind: 'group_joined', payload: { id: 'ev:12', data: { type: 'group_joined', group_id: 'g' } } };
  send(joined);
  send(joined);
  assert.equal(hooks.filter((h) => h[0] === 'group').length, 1);
  assert.equal(published.at(-1).daemonEvents.at(-1).groupMembership, true);
  store.stop();
});

test('the standing poll runs every 20,000 ms and stops with the store', async () => {
  mock.timers.enable({ apis: ['setInterval'] });
  const { store, reads } = eventHarness();
  await settle();
  assert.equal(reads(), 1);
  mock.timers.tick(19_999);
  await settle();
  assert.equal(reads(), 1);
  mock.timers.tick(1);
  await settle();
  assert.equal(reads(), 2);
  store.stop();
  mock.timers.tick(40_000);
  await settle();
  assert.equal(reads(), 2);
});

test('field office batch: at most four at once, time limit at least 250 ms', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const pending = [];
  let running = 0;
  let peak = 0;
  globalThis.window.QuillmereShell.core.invoke = (cmd, args) => {
    running += 1;
    peak = Math.max(peak, running);
    const d = deferred();
    pending.push({ id: args.orvikId, d });
    return d.promise.finally(() => { running -= 1; });
  };
  const { store, published } = storeWith();
  const batch = store.loadFieldOfficesBatch(['a', 'b', 'a', '', 'c', 'd', 'e', 'f'], () => ({}), {
    concurrency: 10, timeoutMs: 100 });
  await settle();
  assert.equal(peak, 4);
  for (const p of pending.splice(0)) if (p.id !== 'b') p.d.resolve({ office: p.id });
  await settle();
  mock.timers.tick(249);
  await settle();
  for (const p of pending.splice(0)) p.d.reject(new Error(`no ${p.id}`));
  await settle();
  mock.timers.tick(1);
  const summary = await batch;
  assert.equal(summary.total, 6);
  assert.deepEqual(summary.timedOut, ['b']);
  assert.deepEqual(summary.answered.sort(), ['a', 'c', 'd', 'e', 'f']);
  assert.deepEqual(summary.errors, { b: 'Search timed out after 0s; showing partial results.', e: 'no e', f: 'no f' });
  assert.deepEqual(Object.keys(published.at(-1).fieldOffices).sort(), ['a', 'c', 'd']);
});

test('scoped reads share one daemon read and track their state', async () => {
  let clock = 0;
  const timers = [];
  const scheduler = createReadScheduler({
    now: () => clock,
    setTimer: (fn, ms) => { timers.push({ fn, at: clock + ms }); return timers.length - 1; },
    clearTimer: (i) => { timers[i] = null; },
  });
  const states = [];
  let attempts = 0;
  const { store } = storeWith({
    readScheduler: scheduler,
    onReadState: (s) => states.push(`${s.resource}:${s.phase}`),
    contactHistoryLoader: async () => {
      attempts += 1;
      if (attempts === 1) throw { code: 'rate_limited', wait_seconds: 5, legacy_message: 'slow down' };
      return { messages: [] };
    },
  });
  const a = store.contactHistory('o', 'c');
  const b = store.contactHistory('o', 'c');
  assert.equal(a, b);
  await settle();
  assert.deepEqual(states, ['history:c:waiting']);
  assert.equal(store.getReadState('o', 'history:c').error.wait_seconds, 5);
  clock += 5_000;
  timers.filter(Boolean).at(-1).fn();
  assert.deepEqual(await a, { messages: [] });
  assert.equal(attempts, 2);
  assert.deepEqual(states, ['history:c:waiting', 'history:c:succeeded']);
});

test('an exact-message failure is reported only when asked by that id', async () => {
  const { store } = storeWith({
    readScheduler: createReadScheduler({ now: () => 0 }),
    contactHistoryLoader: async (o, c, m) => {
      if (m) throw 'message gone';
      return {};
    },
  });
  assert.equal(await store.contactHistory('o', 'c', 'm1'), null);
  assert.equal(store.getContactReadError('o', 'c'), '');
  assert.equal(store.getContactReadError('o', 'c', 'm1'), 'message gone');
});

test('write records and failure texts', () => {
  const record = writeRecord({ orvikId: 'o', target: 't', decision: 'approve', outcome: 'maybe', failure: 'boom' });
  assert.ok(Object.isFrozen(record));
  assert.equal(record.outcome, 'unknown');
  assert.equal(record.provenance, 'bridge');
  assert.equal(record.retryPermission, 'readback_only');
  assert.equal(record.failure.legacy_message, 'boom');
  const cases = [[new Error('e'), 'e'], ['t', 't'], [{ message: 'm' }, 'm'], [{ error: { message: 'n' } }, 'n'],
    [{ code: 1 }, 'This request could not be completed.'], [42, '42']];
  for (const [value, expected] of cases) assert.equal(errorMessage(value), expected);
});

test('a throwing onChange still leaves the new generation with a drain; stop disconnects', async () => {
  const log = [];
  let throwOnce = true;
  const store = createProjectionStore({
    eventSubscriber: () => () => {},
    snapshotLoader: async () => ({}),
    onChange: () => {
      if (throwOnce) {
        throwOnce = false;
        throw new Error('paint failed');
      }
    },
    connectLoader: async (id) => {
      log.push(`connect ${id}`);
      return {};
    },
    disconnectLoader: async (id) => {
      log.push(`disconnect ${id}`);
      return {};
    },
  });
  liveStores.push(store);
  assert.throws(() => store.setWorkspaceSubscription('A'), /paint failed/);
  await settle();
  assert.deepEqual(store.getWorkspaceSubscription(), { targetId: 'A', connectedId: 'A', state: 'current', error: '' });
  store.start();
  store.stop();
  await settle();
  assert.deepEqual(log, ['connect A', 'disconnect A']);
  assert.deepEqual(store.getWorkspaceSubscription(), { targetId: '', connectedId: '', state: 'idle', error: '' });
});

test('a stopped store drops the reads still waiting their turn and leaves no timer behind', async () => {
  const timers = new Set();
  const scheduler = createReadScheduler({
    now: () => 0,
    setTimer: (fn, ms) => {
      const timer = { fn, ms };
      timers.add(timer);
      return timer;
    },
    clearTimer: (timer) => timers.delete(timer),
  });
  const read = [];
  const store = createProjectionStore({ eventSubscriber: () => () => {}, snapshotLoader: async () => ({}),
    readScheduler: scheduler, transferHistoryLoader: async (orvikId, contactId) => {
      read.push(contactId);
      return { transfers: [] };
    } });
  liveStores.push(store);
  store.start();
  const first = store.transferHistory('A', 'c1');
  const second = store.transferHistory('A', 'c2');
  assert.deepEqual(await first, { transfers: [] });
  await settle();
  assert.deepEqual([...timers].map((timer) => timer.ms), [1_500], 'one orvik\'s reads are spaced');
  store.stop();
  assert.equal(timers.size, 0);
  assert.equal(await second, null);
  assert.deepEqual(read, ['c1']);
});

test('an urgent ask joining a read not yet in the lane makes that read urgent', async () => {
  const asked = [];
  const lane = {
    read: (orvikId, resource, read, options) => { asked.push([resource, options.priority, options.urgent]); return read(); },
    promote: () => {},
  };
  const store = createProjectionStore({ eventSubscriber: () => () => {}, snapshotLoader: async () => ({}),
    readScheduler: lane, transferHistoryLoader: async () => ({ transfers: [] }) });
  const first = store.transferHistory('A', 'c1');
  const joined = store.transferHistory('A', 'c1', { urgent: true });
  assert.equal(joined, first);
  await first;
  assert.deepEqual(asked, [['files:c1', 1, true]]);
});
