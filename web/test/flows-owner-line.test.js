// Owner-line synchronisation in the client data store, against a fake shell
// script API whose owner line answers like the daemon: rows strictly after
// the cursor, oldest first, at most the asked limit and never above 200.
import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createProjectionStore } from '../src/core/projection-store.js';
import {
  isHeldRow, isOpenTask, isQueuedOrder, isWaitingRow, newOwnerLineRecord, ownerLineRows,
} from '../src/core/owner-line-sync.js';
import { ownerTaskStatus } from '../src/core/field-office-model.js';

const settle = async (rounds = 20) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

function deferred() {
  let resolve;
  const promise = new Promise((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

// A daemon's owner line: notes and phone receipts, updated in place by id.
function fakeLine() {
  const notes = new Map();
  const receipts = new Map();
  const calls = [];
  const since = ({ lastCheckAt, limit }) => {
    const cap = Math.min(limit, 200);
    const after = (rows) => [...rows.values()].filter((r) => r.created_at > lastCheckAt)
      .sort((a, b) => a.created_at - b.created_at).slice(0, cap);
    const entries = after(notes);
    const phone = after(receipts);
    const stamps = [...entries, ...phone].map((r) => r.created_at);
    return { entries, phone_receipts: phone, max_created_at: stamps.length ? Math.max(...stamps) : 0 };
  };
  return {
    notes,
    receipts,
    calls,
    note(id, createdAt, extra = {}) {
      notes.set(id, { note_id: id, created_at: createdAt, direction: 'report', body: `note ${id}`, ...extra });
    },
    loader: async (orvikId, args) => {
      calls.push({ orvikId, ...args });
      return structuredClone(since(args));
    },
    since,
  };
}

let shellCalls;
let line;
let clock;
const liveStores = [];

beforeEach(() => {
  shellCalls = [];
  line = fakeLine();
  clock = 1_000_000;
  globalThis.window = {
    QuillmereShell: {
      core: {
        invoke(cmd, args) {
          shellCalls.push([cmd, args]);
          if (cmd === 'desktop_owner_line_since') return Promise.resolve(structuredClone(line.since(args)));
          return Promise.reject(new Error(`unexpected ${cmd}`));
        },
      },
    },
  };
});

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
    snapshotLoader: async () => ({ roster: [] }),
    taskProjectionLoader: async () => {
      throw new Error('no task projection here');
    },
    now: () => clock,
    ...overrides,
  });
  liveStores.push(store);
  return { store, published };
}

const sinceCalls = () => shellCalls.filter(([cmd]) => cmd === 'desktop_owner_line_since').map(([, args]) => args);

test('a first sync drains a long line in pages of 200 behind a strictly-after mark', async () => {
  for (let i = 1; i <= 450; i += 1) line.note(`n${i}`, i);
  const { store, published } = storeWith();
  await store.loadOwnerLine('A');
  assert.deepEqual(sinceCalls(), [
    { orvikId: 'A', lastCheckAt: 0, limit: 200 },
    { orvikId: 'A', lastCheckAt: 199, limit: 200 },
    { orvikId: 'A', lastCheckAt: 398, limit: 200 },
  ]);
  const rows = published.at(-1).ownerLines.A;
  assert.equal(rows.length, 450, 'the overlap rows merged by id, not added twice');
  assert.deepEqual(rows.map((r) => r.created_at), Array.from({ length: 450 }, (_, i) => i + 1));

  clock += 10_000;
  assert.equal(await store.loadOwnerLine('A'), null, 'an ordinary sync inside the freshness window answers at once');
  assert.equal(sinceCalls().length, 3);
  await store.loadOwnerLine('A', { force: true });
  assert.equal(sinceCalls().at(-1).lastCheckAt, 449, 'the mark ended one second before the newest row');
});

test('cursor edge cases: a full second and a receipt newer than the notes', async () => {
  const cases = [
    {
      name: 'a full page of one second moves the mark onto that second',
      fill() {
        for (let i = 0; i < 200; i += 1) line.note(`s${i}`, 5);
        line.note('later', 6);
      },
      cursors: [0, 4, 5],
    },
    {
      name: 'a receipt newer than a full page of notes does not carry the cursor past them',
      fill() {
        for (let i = 1; i <= 300; i += 1) line.note(`n${i}`, i);
        line.receipts.set('r1', { id: 'r1', created_at: 1000 });
      },
      cursors: [0, 199],
    },
  ];
  for (const c of cases) {
    line = fakeLine();
    shellCalls = [];
    c.fill();
    const { store, published } = storeWith();
    await store.loadOwnerLine('A');
    assert.deepEqual(sinceCalls().map((a) => a.lastCheckAt), c.cursors, c.name);
    const ids = published.at(-1).ownerLines.A.map((r) => r.note_id ?? r.id);
    assert.equal(new Set(ids).size, line.notes.size + line.receipts.size, c.name);
  }
});

test('a short page resumes one second before the answer\'s max_created_at, or from 0 without one', async () => {
  const rows = [1, 2, 5].map((at) => ({ note_id: `n${at}`, created_at: at, direction: 'report' }));
  const cases = [
    ['the daemon names the newest second', { max_created_at: 9 }, 8],
    ['the newest second equals the newest row', { max_created_at: 5 }, 4],
    ['no max_created_at', {}, 0],
    ['a max_created_at that is no number', { max_created_at: '9' }, 0],
  ];
  for (const [name, extra, resumed] of cases) {
    shellCalls = [];
    globalThis.window.QuillmereShell.core.invoke = (cmd, args) => {
      shellCalls.push([cmd, args]);
      return Promise.resolve({ entries: structuredClone(rows), ...extra });
    };
    const { store, published } = storeWith();
    await store.loadOwnerLine('A');
    await store.loadOwnerLine('A', { force: true });
    assert.deepEqual(sinceCalls().map((a) => a.lastCheckAt), [0, resumed], name);
    assert.deepEqual(published.at(-1).ownerLines.A.map((r) => r.note_id), ['n1', 'n2', 'n5'], name);
  }
});

test('a report answering a kept open order marks it replied before the order is re-read', async () => {
  line.note('o1', 10, { direction: 'order' });
  line.note('o2', 11, { direction: 'order', delivered_at: 12 });
  line.note('q1', 12);
  line.note('c1', 13, { confirmation: { open: true, pending_id: 'p1' } });
  line.note('o3', 14, { direction: 'order' });
  line.note('o4', 15, { direction: 'order' });
  const { store, published } = storeWith({ ownerLineLoader: line.loader });
  await store.loadOwnerLine('A');
  // The daemon answers the orders; only the new reports are past the mark.
  line.note('r1', 20, { reply_to: ' o1 ' });
  line.note('r2', 21, { reply_to: 'o2' });
  // Replies to notes that are not orders: a report and a card stay as sent.
  line.note('r3', 22, { reply_to: 'q1' });
  line.note('r4', 23, { reply_to: 'c1' });
  // A blank `note_id` gives way to `id`; a report with no id at all is skipped
  // whole, its reply with it.
  line.notes.set('r5', { note_id: '  ', id: 'r5', created_at: 24, direction: 'report', reply_to: 'o3' });
  line.notes.set('r6', { note_id: '  ', created_at: 25, direction: 'report', reply_to: 'o4' });
  await store.loadOwnerLine('A', { force: true });
  const rows = published.at(-1).ownerLines.A;
  const byId = Object.fromEntries(rows.map((r) => [String(r.note_id).trim() || r.id, r]));
  assert.equal(byId.r5?.id, 'r5', 'a row kept under its `id` when `note_id` is blank');
  assert.equal(byId.o3.replied_at, 24);
  assert.equal(byId.o4.replied_at, undefined, 'a report without an id answers nothing');
  assert.equal(byId.o1.replied_at, 20, 'the order named with spaces around its id');
  assert.equal(byId.o1.delivered_at, 20, 'an order never delivered counts as delivered by its reply');
  assert.equal(byId.o2.replied_at, 21);
  assert.equal(byId.o2.delivered_at, 12, 'a known delivery stamp is kept');
  assert.deepEqual([byId.q1, byId.c1], [line.notes.get('q1'), line.notes.get('c1')], 'only an order is answered');
});

test('ids are read trimmed: a blank id is none, and a card or a sent task with spaces is the same row', async () => {
  const card = (open) => ({ note_id: ' c1 ', created_at: 100, direction: 'report',
    confirmation: { open, pending_id: ' p1 ' } });
  line.notes.set('c1', card(true));
  line.notes.set('blank', { note_id: '   ', created_at: 101, direction: 'report', body: 'no id of its own' });
  line.receipts.set('r1', { id: ' r1', created_at: 102 });
  line.receipts.set('rb', { id: ' ', created_at: 103 });
  const { store, published } = storeWith({
    ownerLineLoader: line.loader,
    ownerLineConfirmLoader: async () => {
      line.notes.set('c1', card(false));
      return { result: { status: 'approved' } };
    },
    ownerLineTellLoader: async () => {
      line.notes.set('t1', { note_id: 't1', created_at: 120, direction: 'order' });
      return { outcome: 'answered', note: { note_id: ' t1 ', created_at: 120, direction: 'order' } };
    },
  });
  await store.loadOwnerLine('A');
  const ids = () => published.at(-1).ownerLines.A.map((r) => String(r.note_id ?? r.id).trim());
  assert.deepEqual(ids(), ['c1', 'r1']);

  line.calls.length = 0;
  await store.confirmOwnerCard('A', 'p1', 'once');
  assert.deepEqual(line.calls.map((c) => c.lastCheckAt), [99], 'one page at the card, never the whole line again');
  assert.equal(published.at(-1).ownerLines.A[0].confirmation.open, false);

  await store.sendOwnerOrder('A', 'file the report');
  await store.loadOwnerLine('A', { force: true });
  assert.deepEqual(ids(), ['c1', 'r1', 't1'], 'the task shown at once is the row the read brings');
});

test('a stamp of 0 or an empty one is no reply: the order stays open and a later report answers it', async () => {
  line.note('o0', 10, { direction: 'order', replied_at: 0, delivered_at: 0 });
  line.note('oe', 11, { direction: 'order', replied_at: '', delivered_at: 11 });
  line.note('od', 12, { direction: 'order', replied_at: 13, delivered_at: 12 });
  const { store, published } = storeWith({ ownerLineLoader: line.loader });
  await store.loadOwnerLine('A');
  line.note('r0', 20, { reply_to: 'o0' });
  line.note('re', 21, { reply_to: 'oe' });
  line.note('rd', 22, { reply_to: 'od' });
  await store.loadOwnerLine('A', { force: true });
  const byId = Object.fromEntries(published.at(-1).ownerLines.A.map((r) => [r.note_id, r]));
  assert.deepEqual([byId.o0.replied_at, byId.o0.delivered_at], [20, 20]);
  assert.deepEqual([byId.oe.replied_at, byId.oe.delivered_at], [21, 11]);
  assert.deepEqual([byId.od.replied_at, byId.od.delivered_at], [13, 12], 'an answered order is left as it is');

  const order = (stamps) => ({ direction: 'order', ...stamps });
  const classes = [
    [order({}), { queued: true, open: true, waiting: true, held: false }],
    [order({ replied_at: 0, delivered_at: 0 }), { queued: true, open: true, waiting: true, held: false }],
    [order({ replied_at: '', delivered_at: null }), { queued: true, open: true, waiting: true, held: false }],
    [order({ replied_at: 0, delivered_at: 5 }), { queued: false, open: true, waiting: false, held: true }],
    [order({ replied_at: 7 }), { queued: false, open: false, waiting: false, held: false }],
    [{ direction: 'report', replied_at: 0 }, { queued: false, open: false, waiting: false, held: false }],
  ];
  for (const [row, expected] of classes) {
    assert.deepEqual({ queued: isQueuedOrder(row), open: isOpenTask(row), waiting: isWaitingRow(row), held: isHeldRow(row) },
      expected, JSON.stringify(row));
  }
});

test('an order its own status word calls over is neither re-read nor reconciled, stamps or not', async () => {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const word = (state) => ({ contract_version: 2, state, since: 5 });
  const cases = [
    { states: ['replied', 'withdrawn', 'ended_without_reply'], reconciles: false },
    // An open word changes nothing: the stamps still say the task is queued.
    { states: ['sent'], reconciles: true },
    // A word this page cannot read says nothing about the task being over.
    { states: ['replied'], version: 1, reconciles: true },
  ];
  // The store's own rule is the page's one reading of the status word; a
  // store given a reader of its own uses that.
  const readers = [undefined, (row) => ownerTaskStatus(row?.owner_state).terminal];
  for (const c of cases.flatMap((one) => readers.map((reader) => ({ ...one, reader })))) {
    line = fakeLine();
    // More orders, each in its own second, than one sync re-reads.
    for (let i = 0; i < 9; i += 1) {
      line.note(`o${i}`, 10 + i, { direction: 'order', origin: 'owner',
        owner_state: { ...word(c.states[i % c.states.length]), contract_version: c.version ?? 2 } });
    }
    line.note('r', 30);
    const { store } = storeWith({
      connectLoader: async () => ({}),
      ownerLineLoader: line.loader,
      ownerTaskClosed: c.reader,
    });
    store.start();
    await store.setWorkspaceSubscription('A');
    await store.loadOwnerLine('A', { force: true });
    await settle();
    const settled = line.calls.length;
    const name = `${JSON.stringify(c)}, ${c.reader ? 'its own reader' : "the store's rule"}`;
    assert.ok(settled >= 1, name);
    mock.timers.tick(1_000);
    await settle();
    mock.timers.tick(1_000);
    await settle();
    if (c.reconciles) assert.ok(line.calls.length > settled, `${name}: a queued task keeps the line reconciling`);
    else assert.equal(line.calls.length, settled, `${name}: no read after the sync`);
    store.stop();
  }

  const closed = (row) => ownerTaskStatus(row?.owner_state).terminal;
  const order = (extra) => ({ direction: 'order', ...extra });
  const classes = [
    [order({ owner_state: word('replied') }), { queued: false, open: false, waiting: false, held: false }],
    [order({ owner_state: word('withdrawn'), delivered_at: 5 }), { queued: false, open: false, waiting: false, held: false }],
    [order({ owner_state: word('delivered'), delivered_at: 5 }), { queued: false, open: true, waiting: false, held: true }],
    [order({ owner_state: word('sent') }), { queued: true, open: true, waiting: true, held: false }],
    [order({ owner_state: null }), { queued: true, open: true, waiting: true, held: false }],
    [{ direction: 'report', owner_state: word('replied'), confirmation: { open: true } },
      { queued: false, open: false, waiting: true, held: false }],
  ];
  for (const [row, expected] of classes) {
    assert.deepEqual({ queued: isQueuedOrder(row, closed), open: isOpenTask(row, closed),
      waiting: isWaitingRow(row, closed), held: isHeldRow(row, closed) }, expected, JSON.stringify(row));
    assert.deepEqual({ queued: isQueuedOrder(row), open: isOpenTask(row), waiting: isWaitingRow(row),
      held: isHeldRow(row) }, expected, `the classes' own rule: ${JSON.stringify(row)}`);
  }
});

test('a paint asking whether the line is fresh reads each order once until the line changes', async () => {
  line = fakeLine();
  for (let i = 0; i < 9; i += 1) {
    line.note(`o${i}`, 10 + i, { direction: 'order', origin: 'owner',
      owner_state: { contract_version: 2, state: 'replied', since: 5 } });
  }
  let asked = 0;
  const { store } = storeWith({
    connectLoader: async () => ({}),
    ownerLineLoader: line.loader,
    ownerTaskClosed: (row) => {
      asked += 1;
      return ownerTaskStatus(row?.owner_state).terminal;
    },
  });
  store.start();
  await store.setWorkspaceSubscription('A');
  await store.loadOwnerLine('A', { force: true });
  await settle();
  const paints = async () => {
    asked = 0;
    for (let paint = 0; paint < 20; paint += 1) await store.loadOwnerLine('A');
    return asked;
  };
  assert.ok(await paints() <= 9, 'one look at each order for twenty paints');
  line.note('o9', 40, { direction: 'order', origin: 'owner', owner_state: { contract_version: 2, state: 'sent', since: 40 } });
  asked = 0;
  await store.loadOwnerLine('A', { force: true });
  await settle();
  assert.ok(asked > 0, 'the changed line is looked at again');
  assert.ok(await paints() <= 10, 'and once more at most for twenty paints');
  store.stop();
});

test('forced syncs joining a running one earn exactly one more read', async () => {
  line.note('n1', 1);
  const gates = [];
  const { store } = storeWith({
    ownerLineLoader: async (orvikId, args) => {
      const gate = deferred();
      gates.push(gate);
      await gate.promise;
      return line.loader(orvikId, args);
    },
  });
  const first = store.loadOwnerLine('A');
  const joined = [store.loadOwnerLine('A', { force: true }), store.loadOwnerLine('A', { force: true })];
  for (const p of joined) assert.equal(p, first, 'a forced request joins the running sync');
  gates[0].resolve();
  await first;
  await settle();
  assert.equal(gates.length, 2, 'one re-run after the running read');
  gates[1].resolve();
  await settle();
  assert.equal(line.calls.length, 2);
});

test('open waiting rows are re-read three windows per sync, in turn', async () => {
  for (const stamp of [10, 20, 30, 40, 50]) line.note(`o${stamp}`, stamp, { direction: 'order' });
  const { store } = storeWith({ ownerLineLimit: 2, ownerLineLoader: line.loader });
  await store.loadOwnerLine('A');
  assert.deepEqual(line.calls.map((c) => c.lastCheckAt), [0, 19, 29, 39, 49], 'the first sync only drains');
  const passes = [];
  for (let i = 0; i < 2; i += 1) {
    line.calls.length = 0;
    await store.loadOwnerLine('A', { force: true });
    passes.push(line.calls.map((c) => c.lastCheckAt));
  }
  assert.deepEqual(passes, [[49, 9, 19, 29], [49, 39, 9, 19]]);
  assert.ok(line.calls.every((c) => c.limit === 2));
});

test('a re-scan that cannot reach a short page swaps nothing and says so', async () => {
  for (let i = 1; i <= 3; i += 1) line.note(`n${i}`, i);
  const { store, published } = storeWith({ ownerLineLoader: line.loader });
  await store.loadOwnerLine('A');
  const before = published.at(-1).ownerLines.A;
  for (let i = 4; i <= 9_000; i += 1) line.note(`n${i}`, i);
  line.calls.length = 0;
  assert.equal(await store.loadOwnerLine('A', { refreshPendingId: 'never-seen' }), null);
  assert.equal(line.calls.length, 40);
  assert.equal(line.calls[0].lastCheckAt, 0, 'the scan starts from the beginning');
  const last = published.at(-1);
  assert.deepEqual(last.ownerLines.A, before, 'nothing of the partial scan is shown');
  assert.equal(last.ownerLineErrors.A, "Some of this ORvik's history could not be re-read just now.");
});

test('a re-scan that finishes swaps the line, keeps a task sent meanwhile and drops a deleted note', async () => {
  line.note('old', 1);
  line.note('gone', 2);
  const scanGate = deferred();
  const { store, published } = storeWith({
    ownerLineLoader: async (orvikId, args) => {
      if (line.calls.length >= 1) {
        // The scan's page is held until the owner has filed a task; another
        // screen deleted a note meanwhile.
        await scanGate.promise;
        line.notes.delete('gone');
        line.note('card', 3, { confirmation: { open: false, pending_id: 'p9' } });
      }
      return line.loader(orvikId, args);
    },
    ownerLineTellLoader: async () => ({ outcome: 'answered', note: { note_id: 'sent', created_at: 4, direction: 'order' } }),
  });
  await store.loadOwnerLine('A');
  const scan = store.loadOwnerLine('A', { refreshPendingId: 'p9' });
  await store.sendOwnerOrder('A', 'file the report');
  assert.deepEqual(published.at(-1).ownerLines.A.map((r) => r.note_id), ['old', 'gone', 'sent']);
  scanGate.resolve();
  await scan;
  const ids = published.at(-1).ownerLines.A.map((r) => r.note_id);
  assert.deepEqual(ids, ['old', 'card', 'sent']);
  assert.equal(published.at(-1).ownerLineErrors.A, undefined);
});

test('answering a held card reads one page from a second before its row', async () => {
  line.note('c1', 100, { confirmation: { open: true, pending_id: 'p1' } });
  line.note('n2', 150);
  const { store, published } = storeWith({
    ownerLineLoader: line.loader,
    ownerLineConfirmLoader: async ({ pendingId, choice }) => {
      line.note('c1', 100, { confirmation: { open: false, pending_id: pendingId, choice } });
      return { data: { result: { status: 'expired', message: 'The card waited too long.' } } };
    },
  });
  await store.loadOwnerLine('A');
  line.calls.length = 0;
  const result = await store.confirmOwnerCard('A', 'p1', 'once');
  assert.deepEqual(result, { status: 'expired', message: 'The card waited too long.' });
  assert.deepEqual(line.calls.map((c) => c.lastCheckAt), [99]);
  const card = published.at(-1).ownerLines.A.find((r) => r.note_id === 'c1');
  assert.equal(card.confirmation.open, false, "the daemon's terminal state is shown");
});

test('sends: a typed refusal is handed back, a dead call is rethrown, a filed task shows at once', async () => {
  const answers = [
    { outcome: 'transport_lost', message: 'The answer was lost on the way back.' },
    { outcome: 'conflict', error: 'Another task is being filed.' },
  ];
  let dead = false;
  const sent = [];
  const { store, published } = storeWith({
    ownerLineLoader: line.loader,
    ownerLineTellLoader: async (args) => {
      sent.push(args);
      if (dead) throw { state: 'failed', category: 'unreachable', message: 'The local service is not answering.' };
      return answers.shift() ?? { outcome: 'answered', note: { note_id: 't1', created_at: 5, direction: 'order' } };
    },
  });
  const attempt = { body: 'Summarise the week', kind: 'agenda', files: ['/tmp/a'], operationId: 'op-1' };
  const lost = await store.sendOwnerTask('A', attempt);
  assert.equal(lost.outcome, 'transport_lost');
  assert.equal(store.getActionError(), 'The answer was lost on the way back.');
  assert.equal(await store.sendOwnerOrder('A', 'check in'), null);
  assert.equal(store.getActionError(), 'Another task is being filed.');
  const filed = await store.sendOwnerTask('A', attempt);
  assert.equal(filed.outcome, 'answered');
  assert.equal(store.getActionError(), '');
  assert.deepEqual(published.at(-1).ownerLines.A.map((r) => r.note_id), ['t1']);
  assert.equal(sent[0].operationId, sent[2].operationId, 'a retry carries the same identity');
  assert.notEqual(sent[0].files, attempt.files, 'the files are a copy');
  dead = true;
  await assert.rejects(store.sendOwnerTask('A', attempt), { category: 'unreachable' });
  assert.equal(store.getActionError(), 'The local service is not answering.');
});

test('a failed read waits before an ordinary retry; the open workspace reconciles on its own', async () => {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  let failing = true;
  line.note('q1', 1, { direction: 'order' });
  const { store, published } = storeWith({
    connectLoader: async () => ({}),
    ownerLineLoader: async (orvikId, args) => {
      if (failing) {
        line.calls.push(args);
        throw 'The owner line could not be read.';
      }
      return line.loader(orvikId, args);
    },
  });
  store.start();
  await store.setWorkspaceSubscription('A');
  assert.equal(await store.loadOwnerLine('A'), null);
  assert.equal(published.at(-1).ownerLineErrors.A, 'The owner line could not be read.');
  clock += 3_000;
  await store.loadOwnerLine('A');
  assert.equal(line.calls.length, 1, 'an ordinary sync waits 4,000 ms after a failure');
  failing = false;
  mock.timers.tick(3_999);
  await settle();
  assert.equal(line.calls.length, 1);
  mock.timers.tick(1);
  await settle();
  assert.equal(line.calls.length, 2, 'the reconcile timer retried the workspace line');
  assert.equal(published.at(-1).ownerLineErrors.A, undefined);
  // A queued task keeps the workspace line reconciling every second.
  mock.timers.tick(1_000);
  await settle();
  assert.ok(line.calls.length >= 3);
});

test('a task a conversation holds is re-read at most once per 15 seconds', async () => {
  line.note('h1', 10, { direction: 'order', delivered_at: 11 });
  line.note('n2', 50);
  const { store } = storeWith({ ownerLineLoader: line.loader });
  await store.loadOwnerLine('A');
  const passes = [];
  for (const advance of [1_000, 1_000, 15_000]) {
    clock += advance;
    line.calls.length = 0;
    await store.loadOwnerLine('A', { force: true });
    passes.push(line.calls.map((c) => c.lastCheckAt));
  }
  assert.deepEqual(passes, [[49, 9], [49], [49, 9]]);
});

test('the line: oldest first, an untimed row oldest, rows of one second as stored, notes before receipts', () => {
  const record = newOwnerLineRecord();
  for (const [id, at] of [['b', 5], ['a', 3], ['c', 5], ['d', undefined], ['e', 5]]) {
    record.entries.set(id, { note_id: id, created_at: at });
  }
  for (const [id, at] of [['r', 5], ['s', 1]]) record.receipts.set(id, { id, created_at: at });
  assert.deepEqual(ownerLineRows(record).map((row) => row.note_id ?? row.id), ['d', 's', 'a', 'b', 'c', 'e', 'r']);
  // Sorted afresh from the store each time, never the store's own order changed.
  assert.deepEqual([...record.entries.keys()], ['b', 'a', 'c', 'd', 'e']);
});
