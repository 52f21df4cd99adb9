// The official feedback line on the page over a store that answers by hand
// and a clock moved by hand: the read and its bounded poll, invalidations,
// the sends and their settlements, and the consent card's add.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../src/core/app-state.js';
import {
  FEEDBACK_LINE_CASES, armFeedbackLineAdd, cancelFeedbackLineAdd, cancelFeedbackLineAddOnRemoval, confirmFeedbackLineAdd,
  feedbackEnv,
  feedbackLineKnownFor, feedbackLineOffered, feedbackSendAnswer, invalidateFeedbackReceipts,
  loadFeedbackReceipts, sendOfficialFeedback,
} from '../src/transfers/feedback-line.js';
import { fakeClock } from './fake-clock.js';

const OP = 'c'.repeat(32);
let seq = 0;

function receipt({ trying = false, state: wireState = 'awaiting_channel', op = '', id = '' } = {}) {
  seq += 1;
  return { receipt_id: id || seq.toString(16).padStart(32, '0'), state: wireState, received_by_quillmere: false,
    retryable: false, will_retry_automatically: trying, message: '', ...(op ? { client_operation_id: op } : {}) };
}

// A store whose every call waits until the test answers it.
function handStore() {
  const calls = [];
  const call = (name) => (...args) => new Promise((resolve) => calls.push({ name, args, resolve }));
  let error = '';
  return {
    calls,
    feedbackStatus: call('status'),
    feedbackSend: call('send'),
    feedbackContactAdd: call('add'),
    getError: () => error,
    setError: (text) => { error = text; },
    take(name) {
      const at = calls.findIndex((one) => one.name === name);
      assert.ok(at >= 0, `a ${name} call was made`);
      return calls.splice(at, 1)[0];
    },
  };
}

let clock;
let store;
let toasts;
let histories;

const settle = async () => { for (let i = 0; i < 8; i += 1) await Promise.resolve(); };
const openLine = (orvikId = 'o1') => { state.view = 'chats'; state.chats.selected = `c:${orvikId}:feedback-agent`; };
const statusReads = () => store.calls.filter((one) => one.name === 'status');
const listAnswer = (...receipts) => ({ orvik_id: 'o1', contact_id: 'feedback-agent', receipt: { status: 'ok', receipts } });

beforeEach(() => {
  clock = fakeClock();
  store = handStore();
  toasts = [];
  histories = [];
  Object.assign(feedbackEnv, {
    store, render: () => {}, setTimer: clock.setTimer, clearTimer: clock.clearTimer,
    toast: (title, body, tone) => toasts.push({ title, body, tone }),
    loadContactHistory: (orvikId, contactId, force) => histories.push([orvikId, contactId, force]),
    loadContacts: () => {}, openConversation: () => {}, refreshAfterContactChange: () => {},
    randomSource: { randomUUID: () => OP.replace(/(.{8})(.{4})(.{4})(.{4})(.{12})/, '$1-$2-$3-$4-$5') },
  });
  state.projection = { roster: [{ orvik_id: 'o1', codename: 'Nova' }, { orvik_id: 'o2', codename: 'Mira' }, { orvik_id: 'o3', codename: 'Lune' },
    { orvik_id: 'gone', codename: 'Old', archived: true }] };
  state.feedbackReceiptsByOrvik = {};
  state.feedbackSettlementsByOrvik = {};
  state.feedbackTextByReceipt = {};
  state.feedbackSendPending = false;
  state.contactDrafts = {};
  state.contactHistory = {};
  state.contactsByOrvik = {};
  state.kvdKnownAbsentByOrvik = {};
  state.kvdAddConfirmFor = '';
  state.kvdAddOpenFrom = '';
  state.kvdAddPending = false;
  state.chats = { ...(state.chats ?? {}), selected: '', summaries: { conversations: [] } };
  state.view = 'desktop';
});

async function answerRead(answer) {
  statusReads()[0].resolve(answer);
  store.calls.splice(store.calls.indexOf(statusReads()[0]), 1);
  await settle();
}

test('while a receipt is still trying the line is read after 4 s, 8 s, 15 s, then every 30 s; a settled read stops it', async () => {
  openLine();
  loadFeedbackReceipts('o1');
  assert.equal(statusReads().length, 1);
  assert.deepEqual(statusReads()[0].args, ['o1']);
  const held = receipt({ trying: true, id: 'd'.repeat(32) });
  await answerRead(listAnswer(held));
  for (const wait of [4_000, 8_000, 15_000, 30_000, 30_000]) {
    await clock.advance(wait - 1);
    assert.equal(statusReads().length, 0, `nothing read before ${wait} ms`);
    loadFeedbackReceipts('o1');
    assert.equal(statusReads().length, 0, 'a repaint while the poll watches reads nothing');
    await clock.advance(1);
    assert.equal(statusReads().length, 1, `one read at ${wait} ms`);
    await answerRead(listAnswer(held));
  }
  await clock.advance(30_000);
  await answerRead(listAnswer({ ...held, state: 'sent_to_quillmere', will_retry_automatically: false }));
  assert.equal(clock.pending(), 0, 'a settled read leaves no watch armed');
  await clock.advance(120_000);
  loadFeedbackReceipts('o1');
  assert.equal(statusReads().length, 0, 'a settled line reads nothing, by clock or repaint');
});

test('leaving the line stops the watch at its tick and resets it; reopening reads at once and starts again at 4 s', async () => {
  openLine();
  loadFeedbackReceipts('o1');
  await answerRead(listAnswer(receipt({ trying: true })));
  await clock.advance(4_000);
  await answerRead(listAnswer(receipt({ trying: true })));
  assert.equal(clock.pending(), 1, 'the watch waits for its next read');
  state.chats.selected = 'c:o1:someone';
  await clock.advance(8_000);
  assert.equal(statusReads().length, 0);
  assert.equal(clock.pending(), 0, 'leaving the line disarms the watch');
  openLine();
  loadFeedbackReceipts('o1');
  assert.equal(statusReads().length, 1, 'a line with something in flight reads at once when reopened');
  await answerRead(listAnswer(receipt({ trying: true })));
  await clock.advance(3_999);
  assert.equal(statusReads().length, 0);
  await clock.advance(1);
  assert.equal(statusReads().length, 1);
});

// Its own orvik: the test before leaves o1's watch pending on its own clock.
test('a failed read keeps the rows and arms the next, longer wait', async () => {
  openLine('o3');
  loadFeedbackReceipts('o3');
  const held = receipt({ trying: true });
  await answerRead({ ...listAnswer(held), orvik_id: 'o3' });
  await clock.advance(4_000);
  await answerRead(null);
  assert.deepEqual(state.feedbackReceiptsByOrvik.o3.views.map((view) => view.receiptId), [held.receipt_id]);
  assert.equal(state.feedbackReceiptsByOrvik.o3.loading, false);
  await clock.advance(7_999);
  assert.equal(statusReads().length, 0);
  await clock.advance(1);
  assert.equal(statusReads().length, 1);
});

test('a forced read during a read runs once after it, and only while the line is on screen', async () => {
  for (const open of [true, false]) {
    state.feedbackReceiptsByOrvik = {};
    openLine('o2');
    loadFeedbackReceipts('o2');
    if (!open) state.chats.selected = '';
    invalidateFeedbackReceipts('o2');
    invalidateFeedbackReceipts('o2');
    assert.equal(statusReads().length, 1);
    await answerRead({ ...listAnswer(), orvik_id: 'o2' });
    assert.equal(statusReads().length, open ? 1 : 0, `follow-up when open=${open}`);
    if (open) await answerRead({ ...listAnswer(), orvik_id: 'o2' });
    assert.equal(state.feedbackReceiptsByOrvik.o2.loaded, open, 'a line left unread stays marked');
  }
});

test('a send\'s answer: only a readable receipt is one; a lost or unreadable answer is never a refusal', () => {
  const cases = [
    [null, 'transport_error'],
    [{ outcome: 'transport_lost', error: 'HTTP 500' }, 'transport_error'],
    [{ outcome: 'refused', error: 'disabled here', orvik_id: 'o1' }, 'refused'],
    [{ outcome: 'answered', orvik_id: 'o1', receipt: receipt() }, 'receipt'],
    [{ outcome: 'answered', orvik_id: 'o1', receipt: { status: 'not_found', receipt_id: 'x' } }, 'refused'],
    [{ outcome: 'answered', orvik_id: 'o1', receipt: { state: 'unheard_of', receipt_id: 'x' } }, 'transport_error'],
    [{ outcome: 'answered', orvik_id: 'o1' }, 'transport_error'],
  ];
  for (const [answer, kind] of cases) assert.equal(feedbackSendAnswer(answer).kind, kind, JSON.stringify(answer));
});

test('a first send whose answer is lost is read back by its operation id; none found keeps the words and offers Try again', async () => {
  openLine();
  const sending = sendOfficialFeedback({ orvik_id: 'o1' }, 'feedback-agent', 'The button hides.');
  assert.equal(state.feedbackSendPending, true);
  const send = store.take('send');
  assert.deepEqual(send.args, ['o1', 'The button hides.', '', OP]);
  sendOfficialFeedback({ orvik_id: 'o1' }, 'feedback-agent', 'second press');
  assert.equal(store.calls.filter((one) => one.name === 'send').length, 0, 'a second Send during a send does nothing');
  send.resolve({ outcome: 'transport_lost', error: 'HTTP 500', orvik_id: 'o1', contact_id: 'feedback-agent' });
  await settle();
  const readBack = store.take('status');
  assert.deepEqual(readBack.args, ['o1', '', OP]);
  readBack.resolve({ orvik_id: 'o1', contact_id: 'feedback-agent',
    receipt: { status: 'not_found', client_operation_id: OP, message: 'No feedback with that id.' } });
  await sending;
  assert.equal(toasts.at(-1).title, "Couldn't confirm whether it was saved");
  assert.equal(toasts.at(-1).body, "Your words are still here. Try again when you're ready — it won't be filed twice.");
  assert.equal(toasts.at(-1).tone, 'amber');
  assert.equal(state.contactDrafts['o1::feedback-agent'], 'The button hides.');
  const rows = state.feedbackReceiptsByOrvik.o1.views;
  assert.deepEqual(rows.map((row) => [row.kind, row.operationId, row.canRetry]), [['operation', OP, true]]);
  assert.equal(state.feedbackSendPending, false);

  // Try again on the placeholder: the same act, the same words, settled in place.
  const button = { getAttribute: (name) => (name === 'data-feedback-retry-op' ? `${OP}:o1` : null) };
  const retryCase = FEEDBACK_LINE_CASES.find((one) => one.selector === '[data-feedback-retry-op]');
  const retrying = retryCase.handle(button);
  const again = store.take('send');
  assert.deepEqual(again.args, ['o1', 'The button hides.', '', OP]);
  again.resolve({ outcome: 'answered', orvik_id: 'o1', contact_id: 'feedback-agent',
    receipt: receipt({ state: 'sent_to_quillmere', op: OP, id: 'e'.repeat(32) }) });
  await retrying;
  assert.equal(toasts.at(-1).title, 'Sent to Quillmere');
  assert.equal(toasts.at(-1).tone, 'green');
  assert.deepEqual(state.feedbackReceiptsByOrvik.o1.views.map((row) => [row.kind, row.operationId]), [['receipt', OP]]);
  assert.equal(state.contactDrafts['o1::feedback-agent'], undefined, 'the draft was cleared');
  assert.equal(state.feedbackTextByReceipt[`o1\u0000${'e'.repeat(32)}`], 'The button hides.');
});

test('a send answered for another orvik never turns green', async () => {
  const sending = sendOfficialFeedback({ orvik_id: 'o1' }, 'feedback-agent', 'hi');
  store.take('send').resolve({ outcome: 'answered', orvik_id: 'o2', contact_id: 'feedback-agent',
    receipt: receipt({ state: 'sent_to_quillmere', op: OP }) });
  await settle();
  store.take('status').resolve({ orvik_id: 'o2', receipt: receipt({ state: 'sent_to_quillmere', op: OP }) });
  await sending;
  assert.equal(toasts.at(-1).tone, 'amber');
  assert.notEqual(toasts.at(-1).title, 'Sent to Quillmere');
});

test('the consent card: arming is refused for an unknown or archived orvik and while an add runs', () => {
  const cases = [['nobody', false], ['gone', false], [' o1 ', true]];
  for (const [id, armed] of cases) assert.equal(armFeedbackLineAdd(id), armed, id);
  assert.equal(state.kvdAddConfirmFor, 'o1');
  state.kvdAddPending = true;
  assert.equal(armFeedbackLineAdd('o2'), false);
  assert.equal(cancelFeedbackLineAdd(), false);
  state.kvdAddPending = false;
  assert.equal(cancelFeedbackLineAdd('o2'), false, 'only the armed orvik is cancelled');
  assert.equal(cancelFeedbackLineAdd('o1'), true);
  assert.equal(state.kvdAddConfirmFor, '');
});

test("removing the line's contact closes only a card armed for that orvik or opened from that conversation", () => {
  const cases = [
    // armed for, opened from, removed from orvik, removed conversation, closes
    ['o1', '', 'o1', 'c:o1:feedback-agent', true],
    ['o2', 'c:o1:feedback-agent', 'o1', 'c:o1:feedback-agent', true],
    ['o2', '', 'o1', 'c:o1:feedback-agent', false],
    ['o2', 'c:o2:feedback-agent', 'o1', 'c:o1:feedback-agent', false],
    ['', '', 'o1', 'c:o1:feedback-agent', false],
  ];
  for (const [armed, from, orvikId, key, closes] of cases) {
    Object.assign(state, { kvdAddConfirmFor: armed, kvdAddOpenFrom: from, kvdAddPending: false });
    const label = JSON.stringify([armed, from, orvikId]);
    assert.equal(cancelFeedbackLineAddOnRemoval(orvikId, key), closes, label);
    assert.deepEqual([state.kvdAddConfirmFor, state.kvdAddOpenFrom], closes ? ['', ''] : [armed, from], label);
  }
  Object.assign(state, { kvdAddConfirmFor: 'o1', kvdAddOpenFrom: '', kvdAddPending: true });
  assert.equal(cancelFeedbackLineAddOnRemoval('o1', 'c:o1:feedback-agent'), false, 'never while an add is in flight');
  assert.equal(state.kvdAddConfirmFor, 'o1');
  Object.assign(state, { kvdAddConfirmFor: '', kvdAddPending: false });
});

test('an add counts only when its answer names the target and the feedback contact', async () => {
  for (const [answer, added] of [
    [{ status: 'added', orvik_id: 'o2', contact_id: 'feedback-agent' }, true],
    [{ status: 'added', orvik_id: 'o2' }, false],
    [{ status: 'added', orvik_id: 'o1', contact_id: 'feedback-agent' }, false],
    [null, false],
  ]) {
    state.contactsByOrvik = { o2: { rows: [], loaded: true, error: '' } };
    state.kvdKnownAbsentByOrvik = { o2: true };
    store.setError(answer ? '' : 'The feedback contact is off for this build.');
    armFeedbackLineAdd('o2');
    assert.equal(feedbackLineOffered({ orvik_id: 'o2' }), true);
    const confirming = confirmFeedbackLineAdd();
    store.take('add').resolve(answer);
    await confirming;
    assert.equal(toasts.at(-1).title, added ? 'Contact added' : 'Not added', JSON.stringify(answer));
    assert.equal(feedbackLineKnownFor('o2'), added);
    assert.equal(state.kvdAddConfirmFor, added ? '' : 'o2', 'a failed add leaves the card open');
    assert.equal(state.kvdAddPending, false);
    if (!answer) assert.equal(toasts.at(-1).body, 'The feedback contact is off for this build.');
    cancelFeedbackLineAdd();
  }
});

test('asking whether the line is offered reads a contact list once, never again after a failed read', () => {
  const asked = [];
  const held = feedbackEnv.loadContacts;
  feedbackEnv.loadContacts = (id) => asked.push(id);
  try {
    state.contactsByOrvik = { o2: { rows: undefined, loaded: false, error: 'Could not read contacts.' } };
    for (let paint = 0; paint < 3; paint += 1) {
      assert.equal(feedbackLineOffered({ orvik_id: 'o2' }), false);
      assert.equal(feedbackLineOffered({ orvik_id: 'o3' }), false);
    }
    // o3 has never been read: each paint asks until the list has an entry; o2's failed read is not asked again.
    assert.deepEqual(asked, ['o3', 'o3', 'o3']);
  } finally {
    feedbackEnv.loadContacts = held;
  }
});
