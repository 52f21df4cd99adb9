// Sending a task once: the model's identities and settlements, and the page's
// read-back timing on a hand-moved clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeClock } from './fake-clock.js';
import {
  advanceOwnerTaskSettlement, armOwnerTaskSubmit, isExactOwnerTaskOperationId, newOwnerTaskOperationId, ownerTaskDraft,
  ownerTaskSubmitView, reviseOwnerTaskDraft, settleOwnerTaskSubmit, ownerTaskWriteVerdict, OWNER_TASK_SUBMIT_OUTCOMES,
} from '../src/focus/owner-task-submit-model.js';
import { createOwnerTaskSubmitter } from '../src/focus/owner-task-submit.js';

test('an identity is armed once per draft and retired by any edit', () => {
  assert.ok(isExactOwnerTaskOperationId(newOwnerTaskOperationId()));
  assert.throws(() => newOwnerTaskOperationId({}), /no randomness source/);
  const draft = ownerTaskDraft({ orvikId: 'o1', body: 'do it', files: [{ path: '/a' }, { path: '/b' }] });
  const first = armOwnerTaskSubmit(draft);
  assert.equal(armOwnerTaskSubmit(first.draft).attempt.operationId, first.attempt.operationId);
  assert.equal(reviseOwnerTaskDraft(first.draft, { body: 'do it' }).operationId, first.attempt.operationId);
  assert.equal(reviseOwnerTaskDraft(first.draft, { body: 'do it!' }).operationId, '');
  assert.equal(reviseOwnerTaskDraft(first.draft, { files: [{ path: '/b' }, { path: '/a' }] }).operationId, '');
  assert.equal(armOwnerTaskSubmit(ownerTaskDraft({ orvikId: 'o1', body: '  ' })), null);
  assert.throws(() => ownerTaskDraft({ orvikId: 'o1', body: 'x', files: [{ path: ' ' }] }), /file #0 carries no usable path/);
});

test('settlements: a late answer never undoes a confirmed act', () => {
  const { attempt } = armOwnerTaskSubmit(ownerTaskDraft({ orvikId: 'o1', body: 'x' }));
  const note = { note_id: 'n1', client_operation_id: attempt.operationId, created_at: 5 };
  const accepted = settleOwnerTaskSubmit(attempt, { kind: 'accepted', orvikId: 'o1', note, write: 'created' });
  assert.deepEqual([accepted.outcome, accepted.taskId, accepted.createdAt], ['accepted', 'n1', 5]);
  assert.equal(settleOwnerTaskSubmit(attempt, { kind: 'accepted', orvikId: 'o2', note }).outcome, 'unconfirmed');
  const notFiled = settleOwnerTaskSubmit(attempt, {
    kind: 'readback', orvikId: 'o1', payload: { found: false, state: 'absent', client_operation_id: attempt.operationId },
  });
  assert.equal(notFiled.outcome, 'not_filed');
  assert.equal(advanceOwnerTaskSettlement(accepted, notFiled), accepted);
  const refused = settleOwnerTaskSubmit(attempt, { kind: 'refused', orvikId: 'o1', refusal: { message: 'No.' } });
  const view = ownerTaskSubmitView(refused);
  assert.deepEqual([view.status, view.detail, view.actionLabel], ['Not sent', 'No.', '']);
  const lost = settleOwnerTaskSubmit(attempt, { kind: 'transport_error', error: 'gone' });
  assert.deepEqual([lost.outcome, lost.needsReadback, ownerTaskSubmitView(lost).actionLabel],
    ['unconfirmed', true, 'Check status']);
  const duplicate = settleOwnerTaskSubmit(attempt, { kind: 'readback', orvikId: 'o1', payload: { found: true, note } });
  assert.deepEqual([duplicate.outcome, duplicate.duplicate, ownerTaskSubmitView(duplicate).detail],
    ['accepted', true, 'Quillmere already had this task, so it was not sent twice.']);
});

test('an unconfirmed act offers a retry under its own identity unless its rule says otherwise', () => {
  const { attempt } = armOwnerTaskSubmit(ownerTaskDraft({ orvikId: 'o1', body: 'x' }));
  const own = attempt.operationId;
  const other = 'f'.repeat(32);
  // [case, answer, read owed, retry offered]
  const cases = [
    ['a lost answer', { kind: 'transport_error', error: 'gone' }, true, true],
    ['an answer with no kind and nothing in it', {}, true, true],
    ['an answer attributed to another orvik', { kind: 'accepted', orvikId: 'o2', note: { note_id: 'n1' } }, true, true],
    ['an accept whose note has no id', { kind: 'accepted', orvikId: 'o1', note: { client_operation_id: own } }, true, true],
    ['an accept of another identity', { kind: 'accepted', orvikId: 'o1', note: { note_id: 'n1', client_operation_id: other } },
      true, true],
    ['an answer of a kind not known', { kind: 'strange', orvikId: 'o1' }, true, true],
    ['a refused read nobody attributed', { kind: 'readback_refused', orvikId: '' }, true, false],
    ['a refused read of this orvik', { kind: 'readback_refused', orvikId: 'o1' }, false, true],
    ['a read that reached no daemon', { kind: 'readback', orvikId: '', payload: null }, true, false],
    ['a read still being saved', { kind: 'readback', orvikId: 'o1', payload: { state: 'pending', operation_id: own } }, true,
      false],
    ['a read that found another identity', { kind: 'readback', orvikId: 'o1',
      payload: { found: true, note: { note_id: 'n2', client_operation_id: other } } }, true, false],
    ['a read of a daemon that carries identities, naming another', { kind: 'readback', orvikId: 'o1',
      payload: { found: false, operation_id: other } }, true, false],
    ['a read of a daemon without identities', { kind: 'readback', orvikId: 'o1', payload: { supported: false } }, false, true],
  ];
  for (const [name, answer, owed, retry] of cases) {
    const settled = settleOwnerTaskSubmit(attempt, answer);
    assert.deepEqual([settled.outcome, settled.needsReadback, settled.canRetry, settled.retryOperationId],
      ['unconfirmed', owed, retry, retry ? own : ''], name);
    // A read owed is what the owner is offered first, whatever the retry.
    assert.equal(ownerTaskSubmitView(settled).actionLabel, owed ? 'Check status' : 'Try again', name);
  }
});

// A page with one orvik's composer, a store whose send and read answer as
// each test says, and a clock moved by hand.
function page({ send, read }) {
  const clock = fakeClock(1_000_000);
  const state = { orderDrafts: { o1: 'write the report' }, chats: {}, orderPending: false };
  const reads = [];
  const toasts = [];
  const store = {
    sendOwnerTask: async (orvikId, attempt) => send(attempt),
    ownerTaskOperationStatus: async (orvikId, operationId) => {
      reads.push(clock.now());
      return read(operationId, reads.length);
    },
  };
  const submitter = createOwnerTaskSubmitter({
    state, store, now: clock.now, setTimer: clock.setTimer, clearTimer: clock.clearTimer,
    toast: (t) => toasts.push(t), ownerTaskComposerBot: (orvikId) => (orvikId === 'o1' ? { orvik_id: 'o1' } : null),
    clearComposer: (id) => delete state.orderDrafts[id],
  });
  return { clock, state, reads, toasts, submitter };
}

test('a lost answer is read back after 600 ms, then after 1, 2, 4, 8 and 8 s, and then waits for the owner', async () => {
  const { clock, state, reads, submitter } = page({ send: async () => ({ outcome: 'transport_lost', error: 'x' }), read: () => null });
  await submitter.submitOwnerTask('o1');
  assert.equal(state.ownerTask.settlement.outcome, 'unconfirmed');
  assert.equal(state.orderDrafts.o1, 'write the report', 'the words stay in the composer');
  await clock.advance(60_000);
  const gaps = reads.map((at, i) => at - (i ? reads[i - 1] : 1_000_000));
  assert.deepEqual(gaps, [600, 1000, 2000, 4000, 8000, 8000]);
  const view = ownerTaskSubmitView(state.ownerTask.settlement);
  assert.deepEqual([view.detail, view.actionLabel], ['Select Check status to check again.', 'Check status']);
  assert.equal(clock.pending(), 0);
  await submitter.checkOwnerTask();
  assert.equal(reads.length, 7);
});

test('an absence read 3 s after the send is asked again at the 10 s mark; the task found there is Sent once', async () => {
  let committed = false;
  const { clock, state, reads, toasts, submitter } = page({
    send: async () => ({ outcome: 'transport_lost', error: 'x' }),
    read: (operationId, count) => {
      if (count === 2) committed = true;
      return committed
        ? { outcome: 'answered', orvik_id: 'o1', data: { found: true, state: 'committed',
          note: { note_id: 'n1', client_operation_id: operationId } } }
        : { outcome: 'answered', orvik_id: 'o1', data: { found: false, state: 'absent', client_operation_id: operationId } };
    },
  });
  state.ownerTask = { drafts: {} };
  await submitter.submitOwnerTask('o1');
  // Push the first read to 3 s after the send left.
  clock.clearTimer(state.ownerTask.readbackTimer);
  await clock.advance(3000);
  await submitter.checkOwnerTask();
  assert.equal(reads[0] - 1_000_000, 3000);
  await clock.advance(7000);
  assert.equal(reads[1] - 1_000_000, 10_000);
  assert.equal(state.ownerTask.settlement.outcome, 'accepted');
  assert.equal(ownerTaskSubmitView(state.ownerTask.settlement).detail, 'Quillmere already had this task, so it was not sent twice.');
  assert.equal(state.orderDrafts.o1, undefined, 'the composer still held the words that landed, so it was cleared');
  assert.equal(toasts.at(-1).title, 'Sent');
});

test('a second Send while one is out does nothing, and a retry reuses the identity', async () => {
  const sent = [];
  let release;
  const { state, submitter } = page({
    send: (attempt) => {
      sent.push(attempt.operationId);
      return new Promise((resolve) => { release = resolve; });
    },
    read: () => null,
  });
  const first = submitter.submitOwnerTask('o1');
  await submitter.submitOwnerTask('o1');
  assert.equal(sent.length, 1);
  release({ outcome: 'refused', orvik_id: 'o1', message: 'Busy.', can_retry: true });
  await first;
  assert.equal(ownerTaskSubmitView(state.ownerTask.settlement).actionLabel, 'Try again');
  const retried = submitter.retryOwnerTask();
  release({ outcome: 'answered', orvik_id: 'o1', note: { note_id: 'n9' } });
  await retried;
  assert.deepEqual(sent, [sent[0], sent[0]]);
  assert.equal(state.ownerTask.settlement.outcome, 'accepted');
});

test('the write verdict of each outcome: committed, not executed or unknown, and nothing inherited', () => {
  const cases = [['accepted', 'committed'], ['not_filed', 'not_executed'], ['refused', 'not_executed'],
    ['conflict', 'not_executed'], ['unconfirmed', 'unknown'], ['constructor', 'unknown'], ['__proto__', 'unknown'],
    ['toString', 'unknown'], ['', 'unknown'], [undefined, 'unknown']];
  for (const [outcome, verdict] of cases) assert.equal(ownerTaskWriteVerdict(outcome), verdict, String(outcome));
  assert.deepEqual(OWNER_TASK_SUBMIT_OUTCOMES.map(ownerTaskWriteVerdict),
    ['committed', 'not_executed', 'not_executed', 'not_executed', 'unknown']);
});
