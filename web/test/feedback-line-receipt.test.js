import test from 'node:test';
import assert from 'node:assert/strict';

import {
  FEEDBACK_LINE_RECEIPT_PHASES, FEEDBACK_LINE_STATES, FEEDBACK_SETTLEMENT_OUTCOMES, feedbackLineDisplayText, feedbackLineNextAction, feedbackLineReceiptList, feedbackLineReceiptView,
  feedbackLineWireView, feedbackReadbackAnswer, feedbackReceiptTextKey, feedbackRetryRequest, feedbackSendAttempt,
  isFeedbackLineContact, mergeFeedbackOperationRowList, mergeFeedbackOperationRows, newFeedbackOperationId,
  pendingFeedbackReceipts, settleFeedbackSend,
} from '../src/core/feedback-line-receipt.js';

const OP = 'a'.repeat(32);
const OTHER_OP = 'b'.repeat(32);
const RECEIPT = 'c'.repeat(32);
const receipt = (extra = {}) => ({ receipt_id: RECEIPT, state: 'awaiting_channel', message: 'Trying.', ...extra });

test('the line is one exact contact id', () => {
  for (const [id, expected] of [['feedback-agent', true], ['Feedback-Agent', false], [' feedback-agent', false], [undefined, false]]) {
    assert.equal(isFeedbackLineContact(id), expected, String(id));
  }
  assert.equal(feedbackReceiptTextKey(' o1 ', ' r '), 'o1\u0000r');
  assert.equal(feedbackReceiptTextKey('o1', ' '), '');
});

test('receipt views: words, badges, retries and doors come only from what the daemon says', () => {
  const cases = [
    ['queued', receipt({ state: 'queued_locally' }), { phase: 'queued', word: 'Queued', badgeClass: 'queued' }],
    ['sent, arrival as text', receipt({ state: 'sent_to_quillmere', received_by_quillmere: 'true' }),
      { phase: 'sent', word: 'Sent', confirmed: false, badgeClass: '' }],
    ['arrival', receipt({ state: 'sent_to_quillmere', received_by_quillmere: true }),
      { phase: 'received', word: 'The team has it', confirmed: true, badgeClass: 'ok' }],
    ['empty receipt id', receipt({ receipt_id: '  ' }), { kind: 'unreadable', phase: 'unknown', word: '' }],
    ['unknown state', receipt({ state: 'delivered' }), { kind: 'unreadable' }],
    ['legacy id', receipt({ state: 'needs_attention', retryable: true, receipt_id: 'r-1' }),
      { canRetry: false, line: 'This earlier feedback item cannot be retried exactly. Send it again as a new message.' }],
    ['exact id', receipt({ state: 'needs_attention', retryable: true, message: 'Check your network.' }),
      { canRetry: true, line: 'Check your network.', badgeClass: 'retry' }],
    ['upper-case id', receipt({ state: 'needs_attention', retryable: true, receipt_id: 'C'.repeat(32) }), { canRetry: false }],
    ['still trying', receipt({ will_retry_automatically: true, client_operation_id: OP }), { stillTrying: true, operationId: OP }],
    ['door', receipt({ next_tool: ' feedback_contact_add ' }), { nextAction: { tool: 'feedback_contact_add', label: 'Add kvd' } }],
    ['no door', receipt({ next_tool: 'feedback_toggle' }), { nextAction: null }],
    ['not found', { status: 'not_found', message: 'Nothing here.' }, { kind: 'not_found', line: 'Nothing here.', phase: 'unknown' }],
  ];
  for (const [name, record, expected] of cases) {
    const view = feedbackLineReceiptView(record);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(view[key], value, `${name}: ${key}`);
    assert.ok(Object.isFrozen(view));
  }
  assert.deepEqual(feedbackLineReceiptList({ receipts: [receipt(), receipt({ receipt_id: '' }), 7] }).map((v) => v.receiptId), [RECEIPT]);
  assert.equal(feedbackLineNextAction('feedback_toggle'), null);
});

test('each durable state reads as its phase, and every send settles in one of the seven outcomes', () => {
  assert.deepEqual(FEEDBACK_LINE_STATES, ['queued_locally', 'awaiting_channel', 'sent_to_quillmere', 'needs_attention']);
  assert.deepEqual(FEEDBACK_LINE_RECEIPT_PHASES, ['queued', 'retrying', 'sent', 'needs_attention', 'received', 'unknown']);
  FEEDBACK_LINE_STATES.forEach((state, at) => {
    assert.equal(feedbackLineReceiptView(receipt({ state })).phase, FEEDBACK_LINE_RECEIPT_PHASES[at], state);
    assert.equal(feedbackLineReceiptView(receipt({ state, received_by_quillmere: true })).phase, 'received', state);
  });
  for (const state of ['toString', '__proto__', 'constructor', 'Queued_Locally']) {
    assert.deepEqual([feedbackLineReceiptView(receipt({ state })).kind, feedbackLineReceiptView(receipt({ state })).phase],
      ['unreadable', 'unknown'], state);
  }
  const attempt = feedbackSendAttempt('o1', 'Hello', OP);
  const filed = (extra) => ({ kind: 'receipt', orvikId: 'o1', record: receipt({ client_operation_id: OP, ...extra }) });
  const replies = [
    filed({ state: 'queued_locally' }), filed({ state: 'awaiting_channel' }), filed({ state: 'sent_to_quillmere' }),
    filed({ received_by_quillmere: true }), filed({ state: 'needs_attention' }),
    { kind: 'transport_error', error: 'gone' },
    { kind: 'refused', orvikId: 'o1', record: { status: 'disabled' } },
  ];
  const outcomes = replies.map((reply) => settleFeedbackSend(attempt, reply).outcome);
  assert.deepEqual(outcomes, ['saved_on_device', 'sending', 'sent', 'received', 'needs_attention', 'unconfirmed', 'refused']);
  assert.deepEqual(FEEDBACK_SETTLEMENT_OUTCOMES, outcomes, 'the outcomes, in their order');
  for (const list of [FEEDBACK_LINE_STATES, FEEDBACK_LINE_RECEIPT_PHASES, FEEDBACK_SETTLEMENT_OUTCOMES]) assert.ok(Object.isFrozen(list));
});

test('display text and wire stamps', () => {
  for (const [body, shown] of [
    ['[Feedback:bug] It crashes\non start', 'It crashes\non start'],
    ['[Feedback:Bug] It crashes', '[Feedback:Bug] It crashes'],
    ['[Feedback:bug]It crashes', '[Feedback:bug]It crashes'],
    ['plain words', 'plain words'],
  ]) assert.equal(feedbackLineDisplayText(body), shown);
  for (const [stamp, word] of [[' Relay_Routed ', 'Sent'], ['sending', 'Queued'], ['failed', 'Needs attention'], ['read', '']]) {
    const view = feedbackLineWireView(stamp);
    assert.equal(view.word, word, stamp);
    assert.equal(view.confirmed, false);
  }
});

test('a card stays until its durable row is among the loaded rows', () => {
  const views = [{ receiptId: '1', historyMessageId: 'm1' }, { receiptId: '2', historyMessageId: 'm2' }, { receiptId: '3', historyMessageId: '' }];
  assert.deepEqual(pendingFeedbackReceipts(views, [{ message_id: 'm1' }, { id: 'x' }]).map((v) => v.receiptId), ['2', '3']);
});

test('operation ids are 32 lowercase hexadecimal digits from the platform, never made up', () => {
  assert.match(newFeedbackOperationId(), /^[0-9a-f]{32}$/);
  assert.equal(newFeedbackOperationId({ randomUUID: () => 'AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE' }), 'aaaaaaaabbbbccccddddeeeeeeeeeeee');
  const bytesOnly = { getRandomValues: (array) => array.fill(171) };
  assert.equal(newFeedbackOperationId(bytesOnly), 'ab'.repeat(16));
  assert.throws(() => newFeedbackOperationId({}), /no randomness source available to mint a feedback operation id/);
  assert.equal(feedbackSendAttempt('o1', ' hi ', 'not-exact', '', bytesOnly).operationId, 'ab'.repeat(16));
  assert.deepEqual({ ...feedbackSendAttempt(' o1 ', ' hi ', OP, ' r ') }, { orvikId: 'o1', text: ' hi ', operationId: OP, receiptId: 'r' });
});

test('settlements of one send', () => {
  const attempt = feedbackSendAttempt('o1', 'The sidebar is slow', OP);
  const cases = [
    ['lost answer', { kind: 'transport_error', error: 'x' },
      { outcome: 'unconfirmed', needsReadback: true, keepDraft: true, canRetry: true, status: "Couldn't confirm whether it was saved" }],
    ['sent for this act', { kind: 'receipt', orvikId: 'o1', record: receipt({ state: 'sent_to_quillmere', client_operation_id: OP }) },
      { outcome: 'sent', tone: 'green', keepDraft: false, exactReadbackAvailable: true }],
    ['another act', { kind: 'receipt', orvikId: 'o1', record: receipt({ client_operation_id: OTHER_OP }) },
      { outcome: 'unconfirmed', needsReadback: true }],
    ['no stamp', { kind: 'receipt', orvikId: 'o1', record: receipt({ state: 'queued_locally' }) },
      { outcome: 'saved_on_device', tone: 'amber', exactReadbackAvailable: false }],
    ['another orvik', { kind: 'receipt', orvikId: 'o2', record: receipt({ state: 'sent_to_quillmere' }) },
      { outcome: 'unconfirmed', tone: 'amber' }],
    ['stamped for another orvik', { kind: 'receipt', orvikId: 'o1', record: receipt({ state: 'sent_to_quillmere', orvik_id: 'o2' }) },
      { outcome: 'unconfirmed' }],
    ['read-back naming no orvik', { kind: 'readback', payload: receipt({ client_operation_id: OP }) },
      { outcome: 'unconfirmed', needsReadback: false, canRetry: true }],
    ['read-back found', { kind: 'readback', orvikId: 'o1', payload: { receipts: [receipt({ client_operation_id: OP, state: 'sent_to_quillmere', received_by_quillmere: true })] } },
      { outcome: 'received', tone: 'green', confirmed: true }],
    ['read-back not found for this id', { kind: 'readback', orvikId: 'o1', payload: { status: 'not_found', client_operation_id: OP } },
      { outcome: 'unconfirmed', exactReadbackAvailable: true, canRetry: true }],
    ['read-back not found for another id', { kind: 'readback', orvikId: 'o1', payload: { status: 'not_found', client_operation_id: OTHER_OP } },
      { outcome: 'unconfirmed', exactReadbackAvailable: false }],
    ['refused not found', { kind: 'refused', orvikId: 'o1', record: { status: 'not_found', message: 'Gone.' } },
      { outcome: 'refused', status: 'Not accepted', canRetry: true, retryText: 'The sidebar is slow', keepDraft: true, line: 'Gone.' }],
    ['refused disabled', { kind: 'refused', orvikId: 'o1', record: { status: 'disabled', message: 'Off.' } },
      { outcome: 'refused', canRetry: false }],
  ];
  for (const [name, reply, expected] of cases) {
    const settled = settleFeedbackSend(attempt, reply);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(settled[key], value, `${name}: ${key}`);
    assert.equal(settled.row.operationId, OP, name);
  }
  const retry = feedbackRetryRequest(settleFeedbackSend(attempt, { kind: 'transport_error' }));
  assert.deepEqual({ ...retry }, { orvikId: 'o1', operationId: OP, receiptId: '', text: 'The sidebar is slow' });
  const held = settleFeedbackSend(attempt, { kind: 'receipt', orvikId: 'o1', record: receipt({ state: 'needs_attention', retryable: true, client_operation_id: OP }) });
  assert.deepEqual({ ...feedbackRetryRequest(held) }, { orvikId: 'o1', operationId: OP, receiptId: RECEIPT, text: '' });
  assert.equal(feedbackRetryRequest(settleFeedbackSend(attempt, { kind: 'refused', orvikId: 'o1', record: { status: 'disabled' } })), null);
});

test('one act, one row: merges keep order and never undo an arrival', () => {
  const a = { kind: 'receipt', receiptId: '1', operationId: 'x', confirmed: false };
  const b = { kind: 'receipt', receiptId: '2', operationId: 'y', confirmed: false };
  assert.deepEqual(mergeFeedbackOperationRowList([], [a, b]), [a, b]);
  const confirmed = { ...a, confirmed: true, word: 'The team has it' };
  const later = mergeFeedbackOperationRows([b, confirmed], { ...a, word: 'Retrying' });
  assert.deepEqual(later, [b, confirmed]);
  const replaced = mergeFeedbackOperationRows([b, a], { ...a, confirmed: true });
  assert.equal(replaced[1].confirmed, true);
  assert.equal(replaced.length, 2);
  // A placeholder of the act stands first and its arrived receipt second: a
  // later unconfirmed row of both keeps the arrival, in the first one's place.
  const pending = { kind: 'operation', receiptId: '', operationId: 'x', confirmed: false };
  const arrived = { kind: 'receipt', receiptId: '1', operationId: '', confirmed: true };
  assert.deepEqual(mergeFeedbackOperationRows([pending, b, arrived], { ...a, word: 'Sent' }), [arrived, b]);

  const placeholder = { kind: 'operation', receiptId: '', operationId: 'z', correlatable: false };
  assert.deepEqual(mergeFeedbackOperationRowList([placeholder], []), [placeholder]);
  assert.deepEqual(mergeFeedbackOperationRowList([placeholder], [a]), [a]);
  const correlatable = { ...placeholder, correlatable: true };
  assert.deepEqual(mergeFeedbackOperationRowList([correlatable], [a]), [a, correlatable]);
});

test('read-back answers: lists, one receipt, and the only positive evidence of absence', () => {
  assert.equal(feedbackReadbackAnswer({ receipts: [receipt()] }).rows.length, 1);
  assert.equal(feedbackReadbackAnswer(receipt()).rows[0].receiptId, RECEIPT);
  assert.equal(feedbackReadbackAnswer({ status: 'not_found', client_operation_id: OP }).absentOperationId, OP);
  assert.equal(feedbackReadbackAnswer({ status: 'disabled', client_operation_id: OP }).absentOperationId, '');
  assert.equal(feedbackReadbackAnswer(null).rows.length, 0);
});
