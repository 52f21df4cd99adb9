// Owner decision settlement: pairing and transfer decisions sent through
// the store, their four facts, cooldowns, readbacks and sentences. The
// decision commands answer through a fake shell script API with the
// evidence the commands gather.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createProjectionStore } from '../src/core/projection-store.js';
import {
  settlePairingDecision, settleTransferDecision, writeOutcomeSentence, exactPairingRequestState,
} from '../src/core/write-settlement.js';
import { createReadScheduler } from '../src/core/file-activity-model.js';

const settle = async (rounds = 30) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

let clock;
let invokes;
let handlers;
beforeEach(() => {
  clock = 5_000_000;
  invokes = [];
  handlers = {};
  globalThis.window = {
    QuillmereShell: {
      core: {
        invoke(cmd, args) {
          invokes.push([cmd, args]);
          const handler = handlers[cmd];
          if (!handler) return Promise.reject(new Error(`unexpected ${cmd}`));
          try {
            return Promise.resolve(handler(args));
          } catch (failure) {
            return Promise.reject(failure);
          }
        },
      },
    },
  };
});
afterEach(() => {
  delete globalThis.window;
});

// Readbacks pass the read lane; a lane without spacing keeps the tests fast
// while still going through it.
function storeWith(overrides = {}) {
  const states = [];
  const store = createProjectionStore({
    eventSubscriber: () => () => {},
    snapshotLoader: async () => ({}),
    now: () => clock,
    readScheduler: createReadScheduler({ intervalMs: 0, now: () => clock }),
    onWriteState: (record) => states.push(record),
    ...overrides,
  });
  return { store, states };
}

const rateLimited = (wait) => ({ attempt: { ok: false, error: { kind: 'typed', code: 'rate_limited', provenance: 'pre_gate',
  wait_seconds: wait, legacy_message: 'rate limited', typed_message: 'Slow down.' } } });
const calls = (cmd) => invokes.filter(([name]) => name === cmd);

test('a pre-gate refusal starts a cooldown over every card of that orvik', async () => {
  const { store } = storeWith();
  handlers.desktop_pairing_request_decide = () => rateLimited(7);
  assert.equal(await store.pairingRequestDecide('A', 'r1', 'approve'), null);
  assert.equal(store.getActionError(), 'This ORvik is busy. Please wait 7 seconds, then try again.');
  const record = store.getWriteState('A', 'r1', 'pairing');
  assert.deepEqual([record.outcome, record.effect, record.provenance, record.retryPermission, record.waitSeconds],
    ['rejected', 'none', 'pre_gate', 'manual', 7]);

  const countdown = [[0, 'This ORvik is busy. Please wait 7 seconds.'], [1, 'This ORvik is busy. Please wait 7 seconds.'], [1_000, 'This ORvik is busy. Please wait 6 seconds.'],
    [6_001, 'This ORvik is busy. Please wait 1 second.'], [6_999, 'This ORvik is busy. Please wait 1 second.'],
    [7_000, '']];
  const start = clock;
  for (const [after, expected] of countdown) {
    clock = start + after;
    assert.equal(store.getWriteRefusal('A', 'r2', 'pairing'), expected, `${after} ms in`);
  }
  clock = start + 3_000;
  handlers.desktop_pairing_request_decide = () => { throw new Error('must not be sent'); };
  assert.equal(await store.pairingRequestDecide('A', 'r2', 'decline'), null);
  assert.equal(store.getActionError(), 'This ORvik is busy. Please wait 4 seconds.');
  assert.equal(calls('desktop_pairing_request_decide').length, 1, 'a refused click sends nothing');
  assert.equal(store.getWriteRefusal('B', 'r9', 'pairing'), '', 'other orviks are not held');
  assert.equal(store.getWriteCooldownMs('A'), 4_000);

  handlers.desktop_transfer_decide = () => rateLimited(0);
  clock = start + 7_000;
  await store.transferDecide('C', 'f1', 'accept');
  assert.equal(store.getWriteCooldownMs('C'), 1_000, 'a wait of 0 still holds for one second');
  assert.equal(store.getActionError(), 'This ORvik is busy. Please wait 0 seconds, then try again.');
});

test('pairing decisions settled from their evidence', () => {
  const base = { orvikId: 'A', target: 'r1', decision: 'approve' };
  const handlerFailure = (code, typed = '') => ({ attempt: { ok: false, error: { kind: 'typed', code,
    provenance: 'handler', typed_message: typed, legacy_message: code } } });
  const cases = [
    ['readback approved, contact paired', { attempt: { ok: true, payload: { status: 'approved' } },
      readback: { ok: true, state: 'approved' }, contact: { ok: true, pairing_state: 'paired' } },
    { outcome: 'succeeded', effect: 'applied', retryPermission: 'none', paired: true, finalState: 'approved' }, ''],
    ['readback declined', { attempt: { ok: true, payload: {} }, readback: { ok: true, state: 'declined' } },
      { outcome: 'rejected', effect: 'none', retryPermission: 'none', finalDecision: 'decline' },
      'This request was already declined.'],
    ['retryable route refusal', handlerFailure('pairing_unavailable'),
      { outcome: 'failed', effect: 'none', provenance: 'handler', retryPermission: 'manual' },
      'That request could not be handled right now. Try again.'],
    ['refused in the daemon words', handlerFailure('pairing_request_refused', 'This contact blocked new requests.'),
      { outcome: 'rejected', retryPermission: 'none' }, 'This contact blocked new requests.'],
    ['expired before the claim', handlerFailure('pairing_request_expired'),
      { outcome: 'rejected', effect: 'none', finalState: 'timed_out' }, 'This request expired before it was answered.'],
    ['answer not_waiting', { attempt: { ok: true, payload: { status: 'not_waiting' } } },
      { outcome: 'rejected', retryPermission: 'none' }, 'This request is no longer waiting for an answer.'],
    ['another screen won the claim', { attempt: { ok: true, payload: { status: 'ok', final_decision: 'decline' } } },
      { outcome: 'rejected', finalDecision: 'decline', finalState: 'declined' }, 'This request was already declined.'],
    ['handler took it, readback owed', { attempt: { ok: true, payload: { status: 'ok', final_decision: 'approve' } } },
      { outcome: 'unknown', effect: 'applied', provenance: 'handler', retryPermission: 'readback_only' },
      "Quillmere couldn't confirm your answer yet. It is checking again."],
    ['lost on the transport', { attempt: { ok: false, error: { kind: 'typed', provenance: 'transport', legacy_message: 'x' } } },
      { outcome: 'unknown', effect: 'unknown', provenance: 'transport' },
      "Quillmere couldn't confirm your answer yet. It is checking again."],
  ];
  for (const [name, evidence, expected, sentence] of cases) {
    const record = settlePairingDecision(base, evidence);
    for (const [field, value] of Object.entries(expected)) assert.deepEqual(record[field], value, `${name}: ${field}`);
    assert.equal(writeOutcomeSentence(record), sentence, name);
  }
});

test('an approve read back declined and one read back approved, through the store', async () => {
  const { store } = storeWith();
  handlers.desktop_pairing_request_decide = ({ requestId }) => (requestId === 'r1'
    ? { attempt: { ok: true, payload: { status: 'approved', final_decision: 'approve' } },
      readback: { ok: true, state: 'approved' }, contact: { ok: true, pairing_state: 'paired' } }
    : { attempt: { ok: true, payload: { status: 'ok' } }, readback: { ok: true, state: 'declined' } });
  assert.deepEqual(await store.pairingRequestDecide('A', 'r1', 'approve'),
    { status: 'approve', orvik_id: 'A', request_id: 'r1', paired: true });
  assert.equal(await store.pairingRequestDecide('A', 'r2', 'approve'), null);
  assert.equal(store.getActionError(), 'This request was already declined.');
  assert.equal(store.getWriteRefusal('A', 'r1', 'pairing'), 'This one is already settled.');
});

test('unknown pairing decisions read back three times per window', async () => {
  const cases = [
    { name: 'every readback sees it waiting', reads: ['p', 'p', 'p'], permission: 'manual' },
    { name: 'one readback missed the id', reads: ['p', 'x', 'p'], permission: 'readback_only' },
  ];
  for (const c of cases) {
    invokes = [];
    const { store, states } = storeWith();
    const reads = [...c.reads];
    handlers.desktop_pairing_request_decide = () => ({ attempt: { ok: false, error: { provenance: 'bridge',
      legacy_message: 'the reply was lost' } } });
    handlers.desktop_pairing_requests = () => {
      const next = reads.shift() ?? 'p';
      if (next === 'x') throw new Error('not readable');
      return { requests: [{ request_id: 'r1' }], recent_incoming_requests: [] };
    };
    assert.equal(await store.pairingRequestDecide('A', 'r1', 'approve'), null);
    await settle();
    assert.equal(calls('desktop_pairing_requests').length, 3, c.name);
    const record = store.getWriteState('A', 'r1', 'pairing');
    assert.equal(record.outcome, 'unknown', c.name);
    assert.equal(record.retryPermission, c.permission, c.name);
    assert.equal(record.readbackExhausted, true, c.name);
    assert.ok(states.some((s) => s.inFlight === true), 'the click was announced in flight');
    if (c.permission === 'readback_only') {
      assert.equal(writeOutcomeSentence(record), "Quillmere couldn't confirm your answer. Check again to look once more.");
      assert.equal(store.getWriteRefusal('A', 'r1', 'pairing'),
        'Quillmere is still checking whether your last answer went through.');
      // "Check again" opens a new window of three.
      await store.readBackWrite('A', 'r1', 'pairing');
      await settle();
      assert.equal(calls('desktop_pairing_requests').length, 6);
      assert.equal(store.getWriteState('A', 'r1', 'pairing').retryPermission, 'manual');
    }
  }
});

test('a Check again during a running readback joins it', async () => {
  const { store } = storeWith();
  let release;
  let reads = 0;
  handlers.desktop_pairing_request_decide = () => ({ attempt: { ok: false, error: { provenance: 'bridge' } } });
  handlers.desktop_pairing_requests = () => {
    reads += 1;
    if (reads === 1) return new Promise((resolve) => { release = () => resolve({ requests: [], recent_incoming_requests: [] }); });
    return { requests: [], recent_incoming_requests: [{ request_id: 'r1', state: 'approved' }] };
  };
  await store.pairingRequestDecide('A', 'r1', 'approve');
  await settle();
  assert.equal(reads, 1);
  const joined = store.readBackWrite('A', 'r1', 'pairing');
  await settle();
  assert.equal(reads, 1, 'no extra readback');
  release();
  await joined;
  await settle();
  assert.equal(store.getWriteState('A', 'r1', 'pairing').outcome, 'succeeded', 'the next automatic readback settled it');
  assert.equal(reads, 2);
});

test('transfer decisions and their readbacks', async () => {
  const accepted = { stage: 'confirm', attempt: { ok: true, payload: { status: 'accepted', transfer_id: 'T' } } };
  const base = { orvikId: 'A', target: 'f1', decision: 'accept' };
  const first = settleTransferDecision(base, accepted);
  assert.deepEqual([first.outcome, first.effect, first.transferId], ['unknown', 'applied', 'T']);
  const direct = [
    [{ stage: 'offer', attempt: { ok: true, payload: { pending: true } } }, 'failed', 'manual'],
    [{ stage: 'offer', attempt: { ok: true, payload: { status: 'not_found' } } }, 'rejected', 'none'],
    [{ stage: 'confirm', attempt: { ok: true, payload: { cancelled: true } } }, 'rejected', 'none'],
    [{ stage: 'confirm', attempt: { ok: true, payload: { status: 'failed' } } }, 'failed', 'none'],
    [{ ...accepted, readback: { ok: true, transfer_id: 'T', status: 'quarantined' } }, 'succeeded', 'none'],
  ];
  for (const [evidence, outcome, permission] of direct) {
    const record = settleTransferDecision(base, evidence);
    assert.deepEqual([record.outcome, record.retryPermission], [outcome, permission], JSON.stringify(evidence));
  }

  const rows = [['quarantined', 'succeeded', 'applied'], ['failed', 'failed', 'applied'], ['mystery', 'unknown', 'applied']];
  for (const [status, outcome, effect] of rows) {
    invokes = [];
    const { store } = storeWith();
    handlers.desktop_transfer_decide = () => accepted;
    handlers.desktop_transfer_history = ({ contactId }) => {
      assert.equal(contactId, 'c1');
      return { transfers: [{ transfer_id: 'other', status: 'completed' }, { transfer_id: 'T', status }] };
    };
    const shape = await store.transferDecide('A', 'f1', 'accept', 'c1');
    await settle();
    const record = store.getWriteState('A', 'f1', 'transfer');
    assert.deepEqual([record.outcome, record.effect], [outcome, effect], status);
    assert.equal(shape, null, 'the readback settles after the click answered');
    if (outcome === 'unknown') {
      assert.equal(calls('desktop_transfer_history').length, 3);
      assert.equal(store.getActionError(), "Quillmere couldn't confirm what happened to that file yet. It is checking again.");
      assert.equal(writeOutcomeSentence(record), "Quillmere couldn't confirm what happened to that file. Check again to look once more.");
    }
  }
});

test('a decline without a transfer id ends by the offer list', async () => {
  for (const [listed, permission] of [[true, 'manual'], [false, 'none']]) {
    const { store, states } = storeWith();
    handlers.desktop_transfer_decide = () => ({ stage: 'confirm', attempt: { ok: false, error: { provenance: 'transport' } } });
    handlers.desktop_transfer_offers = () => ({ offers: listed ? [{ offer_id: 'f1' }] : [] });
    await store.transferDecide('A', 'f1', 'decline');
    await settle();
    const record = store.getWriteState('A', 'f1', 'transfer');
    assert.equal(record.retryPermission, permission);
    const dismissed = store.dismissWriteState('A', 'f1', 'transfer');
    assert.equal(dismissed, permission === 'manual');
    if (dismissed) {
      assert.equal(states.at(-1).dismissed, true);
      assert.equal(store.getWriteState('A', 'f1', 'transfer'), null);
    } else {
      assert.equal(store.getWriteState('A', 'f1', 'transfer'), record, 'a settled record is kept');
    }
  }
});

test('a readback that answers after the owner re-sent changes nothing', async () => {
  const { store } = storeWith();
  const waiting = { requests: [{ request_id: 'r1' }], recent_incoming_requests: [] };
  handlers.desktop_pairing_request_decide = () => ({ attempt: { ok: false, error: { provenance: 'bridge' } } });
  handlers.desktop_pairing_requests = () => waiting;
  await store.pairingRequestDecide('A', 'r1', 'approve');
  await settle();
  assert.equal(store.getWriteState('A', 'r1', 'pairing').retryPermission, 'manual');

  // The owner's Check again reads once more, slowly; meanwhile the owner
  // sends the same intent again.
  const slow = [];
  handlers.desktop_pairing_requests = () => new Promise((resolve) => slow.push(resolve));
  const oldReadback = store.readBackWrite('A', 'r1', 'pairing');
  await settle();
  assert.equal(slow.length, 1);
  await store.pairingRequestDecide('A', 'r1', 'approve');
  const newer = store.getWriteState('A', 'r1', 'pairing');
  assert.equal(newer.attempt, 2);
  slow[0]({ requests: [], recent_incoming_requests: [{ request_id: 'r1', state: 'declined' }] });
  await oldReadback;
  await settle();
  const after = store.getWriteState('A', 'r1', 'pairing');
  assert.equal(after.attempt, 2);
  assert.equal(after.outcome, 'unknown', 'the old answer settled nothing of the newer attempt');
  assert.equal(after.finalDecision, null);
  // The newer attempt's own readbacks still run through the lane.
  assert.equal(slow.length, 2);
  slow[1](waiting);
  await settle();
  assert.equal(slow.length, 3);
});

test('exact pairing state reads the live list, then the recent list, and proves nothing by absence', () => {
  const cases = [
    [{ requests: [{ request_id: 'r1' }] }, 'r1', 'received_pending'],
    [{ requests: [], recent_incoming_requests: [{ request_id: 'r1', state: 'declined' }] }, 'r1', 'declined'],
    [{ requests: [{ request_id: 'r2' }], recent_incoming_requests: [] }, 'r1', ''],
    [{ requests: [{ request_id: 'r1' }] }, '', ''],
    [null, 'r1', ''],
  ];
  for (const [answer, id, expected] of cases) assert.equal(exactPairingRequestState(answer, id), expected);
});
