// The decision cards' helpers over a store's records, and what a settled
// file accept tells its card about the saved row.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  cardFromNote, cardIsOpen, decisionCardExtras, decisionCardState, decisionCooldown, decisionToast, noteDecisionRecord,
  refreshAfterDecision, settleDecisionReads,
} from '../src/core/approval-card-model.js';
import { writeRecord } from '../src/core/write-settlement.js';
import { createProjectionStore } from '../src/core/projection-store.js';
import { createReadScheduler } from '../src/core/file-activity-model.js';

const record = (over = {}) => Object.freeze({ ...writeRecord({ orvikId: 'a1', target: 'o1', decision: 'accept',
  operation: 'transfer', ...over }), inFlight: over.inFlight ?? false, readbackExhausted: over.readbackExhausted ?? false });
const storeOf = (held, { refusal = '', cooldownMs = 0 } = {}) => ({
  getWriteState: () => held, getWriteRefusal: () => refusal, getWriteCooldownMs: () => cooldownMs,
});

test('a card reads its keys and note from the store', () => {
  const cases = [
    [null, {}, { busy: false, blocked: false, waitSeconds: 0, checkAgain: false, dismissible: false, note: '' }],
    [record({ inFlight: true }), { refusal: 'This one is still being handled.' },
      { busy: true, blocked: true, checkAgain: false, note: '' }],
    [record({ outcome: 'unknown', retryPermission: 'readback_only' }), { refusal: 'x' },
      { checkAgain: true, note: 'Quillmere is checking whether your answer to this file went through.' }],
    [record({ outcome: 'unknown', retryPermission: 'readback_only', readbackExhausted: true }), {},
      { checkAgain: true, note: "Quillmere couldn't confirm what happened to that file. Check again to look once more." }],
    [record({ outcome: 'rejected', provenance: 'pre_gate', retryPermission: 'manual' }), { cooldownMs: 1_200 },
      { waitSeconds: 2, dismissible: true, note: 'This ORvik is busy. You can answer again in 2 seconds.' }],
    [record({ outcome: 'failed', retryPermission: 'manual' }), {},
      { dismissible: true, note: "Your last answer didn't go through. You can answer again." }],
    [record({ outcome: 'unknown', retryPermission: 'none' }), {},
      { note: "Quillmere couldn't confirm whether this file was saved. Check this conversation's files." }],
    [record({ outcome: 'rejected', retryPermission: 'none' }), {},
      { note: 'That file offer already expired or was withdrawn. Ask the sender to send it again.' }],
    [record({ outcome: 'succeeded', retryPermission: 'none' }), {}, { note: '', dismissible: false }],
  ];
  for (const [held, options, expected] of cases) {
    const view = decisionCardState(storeOf(held, options), 'a1', 'o1', 'transfer');
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(view[key], value, `${JSON.stringify(held)} ${key}`);
  }
  const view = decisionCardState(storeOf(record({ outcome: 'unknown', retryPermission: 'readback_only' })), 'a1', 'o1',
    'transfer');
  const extras = decisionCardExtras(view, { orvikId: 'a"1', target: 'o1', operation: 'transfer' });
  assert.match(extras.keys, /data-decision-readback data-decision-orvik="a&quot;1" data-decision-target="o1"/);
  assert.doesNotMatch(extras.keys, /Dismiss/);
  assert.match(extras.note, /data-decision-note="unknown"/);
  assert.deepEqual(decisionCardExtras(decisionCardState(storeOf(null), 'a1', 'o1', 'transfer')), { note: '', keys: '' });
});

test('a card counting its cooldown down schedules one page-wide repaint, clamped to 50–1,000 ms', async () => {
  // The first test's card scheduled its repaint on the real clock: it runs first.
  await new Promise((resolve) => setTimeout(resolve, 1_100));
  const timers = [];
  let paints = 0;
  Object.assign(decisionCooldown, { setTimer: (step, ms) => timers.push({ step, ms }), render: () => { paints += 1; } });
  decisionCardState(storeOf(null, { cooldownMs: 20 }), 'a1', 'o1', 'transfer');
  decisionCardState(storeOf(null, { cooldownMs: 2_500 }), 'a1', 'o1', 'transfer');
  assert.deepEqual(timers.map((timer) => timer.ms), [50], 'one waits at a time');
  timers[0].step();
  assert.equal(paints, 1);
  decisionCardState(storeOf(null, { cooldownMs: 2_500 }), 'a1', 'o1', 'transfer');
  decisionCardState(storeOf(null), 'a1', 'o1', 'transfer');
  assert.deepEqual(timers.map((timer) => timer.ms), [50, 1_000]);
  timers[1].step();
});

test('the toast of a decision that did not succeed', () => {
  const cases = [
    [record({ provenance: 'pre_gate', outcome: 'rejected' }), '', 'ORvik is busy', 'That file offer could not be handled right now.'],
    [record({ outcome: 'unknown' }), 'Still checking.', 'Checking your answer', 'Still checking.'],
    [record({ operation: 'pairing', decision: 'approve', finalDecision: 'decline', outcome: 'rejected' }), ' ',
      'Already answered', 'That request could not be handled right now.'],
    [record({ outcome: 'failed' }), 'No.', 'Not done yet', 'No.'],
  ];
  for (const [held, sentence, title, body] of cases) {
    assert.deepEqual(decisionToast(held, sentence), { title, body, tone: 'amber' });
  }
});

test('owed reads run once, when the unconfirmed record settles', () => {
  let reads = 0;
  const run = () => { reads += 1; };
  assert.equal(settleDecisionReads(record({ provenance: 'pre_gate', outcome: 'rejected' }), run), 'none');
  assert.equal(settleDecisionReads(record({ outcome: 'failed', retryPermission: 'manual' }), run), 'now');
  assert.equal(reads, 1);
  assert.equal(settleDecisionReads(record({ outcome: 'unknown', retryPermission: 'readback_only' }), run), 'owed');
  noteDecisionRecord(record({ outcome: 'unknown', retryPermission: 'readback_only' }));
  assert.equal(reads, 1);
  noteDecisionRecord(record({ outcome: 'succeeded', retryPermission: 'none' }));
  noteDecisionRecord(record({ outcome: 'succeeded', retryPermission: 'none' }));
  assert.equal(reads, 2);
});

test('a read that throws after a decision stays inside the refresh, now or owed', () => {
  const ran = [];
  const failing = () => { ran.push('read'); throw new Error('read failed'); };
  assert.doesNotThrow(() => refreshAfterDecision(failing));
  assert.doesNotThrow(() => settleDecisionReads(record({ target: 'o2', outcome: 'failed', retryPermission: 'manual' }),
    failing));
  assert.equal(settleDecisionReads(record({ target: 'o3', outcome: 'unknown', retryPermission: 'readback_only' }),
    failing), 'owed');
  assert.doesNotThrow(() => noteDecisionRecord(record({ target: 'o3', outcome: 'succeeded', retryPermission: 'none' })));
  assert.deepEqual(ran, ['read', 'read', 'read']);
});

afterEach(() => { delete globalThis.window; });

test('a settled accept answers the saved row status beside the decision', async () => {
  const settleAll = async () => { for (let i = 0; i < 30; i += 1) await new Promise((r) => setImmediate(r)); };
  for (const status of ['completed', 'receiving', 'quarantined']) {
    globalThis.window = { QuillmereShell: { core: { invoke: async (cmd) => {
      assert.equal(cmd, 'desktop_transfer_decide');
      return { stage: 'confirm', attempt: { ok: true, payload: { status: 'completed', transfer_id: 'T' } },
        readback: { ok: true, transfer_id: 'T', status } };
    } } } };
    const store = createProjectionStore({ eventSubscriber: () => () => {}, snapshotLoader: async () => ({}),
      readScheduler: createReadScheduler({ intervalMs: 0 }) });
    const shape = await store.transferDecide('A', 'f1', 'accept', 'c1');
    await settleAll();
    assert.deepEqual(shape, { status: 'accept', orvik_id: 'A', offer_id: 'f1', transfer_id: 'T', final_state: status });
  }
});

test('a note\'s confirmation becomes its card; a note without one, or with a blank pending id, has none', () => {
  const note = (confirmation, extra = {}) => ({ note_id: 'n1', body: 'Save it?', created_at: 20, confirmation, ...extra });
  assert.equal(cardFromNote(note(undefined)), null);
  assert.equal(cardFromNote(note(['p1'])), null);
  assert.equal(cardFromNote(note({ pending_id: '  ' })), null);
  const card = cardFromNote(note({ pending_id: ' p1 ', open: false, expires_at: 30, can_always: 'yes', effect_state: 'applied',
    effect_ref: { kind: 'contact_file', contact_id: 'c1', transfer_id: 't1' } }));
  assert.deepEqual(card, {
    noteId: 'n1', pendingId: 'p1', toolName: '', preview: 'Save it?', askedAt: 20, expiresAt: 30, open: false, outcome: '',
    canAlways: false, effectState: 'applied', effectMessage: '', effectNextStep: '',
    effectRef: { kind: 'contact_file', contact_id: 'c1', transfer_id: 't1' },
  });
  assert.equal(cardFromNote(note({ pending_id: 'p1', effect_ref: ['x'] }, { note_id: undefined, id: 'n2' })).noteId, 'n2');
  assert.equal(cardFromNote(note({ pending_id: 'p1', effect_ref: ['x'] })).effectRef, null);
});

test('a card is open until the daemon closes it or its deadline passes', () => {
  const cases = [
    [{ open: true, expiresAt: 0 }, 10_000_000, true],
    [{ open: true, expiresAt: 100 }, 99_999, true],
    [{ open: true, expiresAt: 100 }, 100_000, false],
    [{ open: false, expiresAt: 0 }, 0, false],
    [{ open: 'true', expiresAt: 0 }, 0, false],
  ];
  for (const [card, now, open] of cases) assert.equal(cardIsOpen(card, now), open, JSON.stringify([card, now]));
});
