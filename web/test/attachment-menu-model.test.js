// The paperclip menu: what may close it, what it keeps for later, where
// focus goes, and the fence of its operations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';
import {
  ATTACHMENT_MENU_REFUSALS, createAttachmentMenuState, attachmentMenuReduce, attachmentMenuView,
} from '../src/conversations/attachment-menu-model.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const menu = await import('../src/conversations/attachment-menu.js');

const A = { conversationKey: 'c:o1:c1', orvikId: 'o1' };
const B = { conversationKey: 'g:g1', orvikId: 'o2' };

// Applies intents in turn; returns every step.
function run(intents, start = createAttachmentMenuState()) {
  let current = start;
  return intents.map((intent) => {
    const step = attachmentMenuReduce(current, intent);
    current = step.state;
    return step;
  });
}
const last = (steps) => steps.at(-1);
const reviewed = [
  { type: 'open', ...A },
  { type: 'actionStart', kind: 'preview' },
  { type: 'actionSettle', requestId: 1, result: 'ok', review: { previewId: 'p1', name: '' } },
];

test('an operation in flight refuses every dismissal, and a Confirm refuses Cancel too', () => {
  const confirming = last(run([...reviewed, { type: 'actionStart', kind: 'confirm' }])).state;
  assert.equal(confirming.phase, 'confirming');
  assert.equal(attachmentMenuView(confirming).review.name, 'Shared skill');
  const refusals = [
    [{ type: 'escape' }, 'in_flight'],
    [{ type: 'outsideClick', intoFocusable: true }, 'in_flight'],
    [{ type: 'toggle', ...A }, 'in_flight'],
    [{ type: 'open', ...B }, 'in_flight'],
    [{ type: 'cancel' }, 'in_flight'],
    [{ type: 'actionStart', kind: 'files' }, 'in_flight'],
    [{ type: 'open', ...A }, 'already_open'],
    [{ type: 'open', conversationKey: 'c:o1\u0000x', orvikId: 'o1' }, 'invalid_target'],
    // A control character at an end counts as one inside: trimming never hides it.
    [{ type: 'open', conversationKey: 'c:o1:x\n', orvikId: 'o1' }, 'invalid_target'],
    [{ type: 'open', conversationKey: 'c:o1:x', orvikId: '\to1' }, 'invalid_target'],
    [{ type: 'jump' }, 'unknown_intent'],
  ];
  for (const [intent, reason] of refusals) {
    const step = attachmentMenuReduce(confirming, intent);
    assert.equal(step.refused, reason, JSON.stringify(intent));
    assert.equal(step.changed, false);
    assert.equal(step.state, confirming);
  }
  const view = attachmentMenuView(confirming);
  assert.equal(view.dismissBlockedReason, 'in_flight');
  assert.match(menu.attachMenuStatusRow(view), /data-attach-menu-status role="status">Still working — this stays open until it/);
  assert.equal(menu.attachMenuStatusRow(attachmentMenuView(createAttachmentMenuState())), '');
});

test('every refusal names one of the twelve reasons, and each reason is one a refusal gives', () => {
  const idle = createAttachmentMenuState();
  const open = last(run([{ type: 'open', ...A }])).state;
  const previewing = last(run([{ type: 'open', ...A }, { type: 'actionStart', kind: 'preview' }])).state;
  const held = last(run(reviewed)).state;
  const settled = last(run([{ type: 'actionStart', kind: 'confirm' }, { type: 'actionSettle', requestId: 2, result: 'ok' }],
    held)).state;
  const cases = [
    // the state, the intent, the reason
    [idle, { type: 'open' }, 'invalid_target'],
    [open, { type: 'open', ...A }, 'already_open'],
    [idle, { type: 'escape' }, 'already_closed'],
    [idle, { type: 'actionStart', kind: 'files' }, 'not_open'],
    [previewing, { type: 'escape' }, 'in_flight'],
    [held, { type: 'actionStart', kind: 'preview' }, 'review_in_hand'],
    [open, { type: 'actionStart', kind: 'confirm' }, 'no_review'],
    [open, { type: 'actionStart', kind: 'fetch' }, 'unknown_kind'],
    [settled, { type: 'actionStart', kind: 'confirm' }, 'already_settled'],
    [open, { type: 'acknowledge' }, 'nothing_to_acknowledge'],
    [open, { type: 'cancel' }, 'nothing_to_cancel'],
    [open, { type: 'shake' }, 'unknown_intent'],
  ];
  for (const [from, intent, reason] of cases) {
    const step = attachmentMenuReduce(from, intent);
    assert.deepEqual([step.refused, step.changed, step.state], [reason, false, from], JSON.stringify(intent));
  }
  assert.deepEqual(cases.map(([, , reason]) => reason), [...ATTACHMENT_MENU_REFUSALS]);
  assert.ok(Object.isFrozen(ATTACHMENT_MENU_REFUSALS));
});

test('navigation closes a running Confirm; its answer lands in the kept entry and reopening shows it', () => {
  const steps = run([
    ...reviewed,
    { type: 'actionStart', kind: 'confirm' },
    { type: 'conversationChange', ...B },
    { type: 'actionSettle', requestId: 2, result: 'ok', line: 'Added.', previewId: 'p1' },
    { type: 'open', ...B },
    { type: 'escape' },
    { type: 'open', ...A },
  ]);
  assert.deepEqual([steps[4].closed, steps[4].focus, steps[4].handoff], [true, 'none', null]);
  assert.equal(steps[5].changed, true);
  const reopened = last(steps);
  assert.equal(reopened.state.phase, 'settled');
  assert.equal(reopened.state.receipt.line, 'Added.');
  assert.equal(reopened.state.receipt.requestId, 2);
  assert.equal(attachmentMenuView(reopened.state).confirmEnabled, false, 'a landed review is spent');
  const closed = attachmentMenuReduce(reopened.state, { type: 'outsideClick', intoFocusable: true });
  assert.deepEqual([closed.focus, closed.handoff.line, closed.handoff.kind], ['none', 'Added.', 'settled']);
});

test('only the exact minted id, and for a Confirm the same review, settles an operation', () => {
  const confirming = last(run([...reviewed, { type: 'actionStart', kind: 'confirm' }])).state;
  for (const answer of [{ requestId: '2' }, { requestId: 3 }, { requestId: 2, previewId: 'p9' }, { requestId: 2.5 }]) {
    const step = attachmentMenuReduce(confirming, { type: 'actionSettle', result: 'ok', ...answer });
    assert.equal(step.changed, false, JSON.stringify(answer));
    assert.equal(step.state.phase, 'confirming');
  }
  const outcomes = [
    ['ok', 'settled', 'imported', false, true],
    ['repreview', 'error', 'repreview_required', false, false],
    ['failed', 'error', 'confirm_unconfirmed', true, true],
  ];
  for (const [result, phase, code, retryable, keepsReview] of outcomes) {
    const { state: after } = attachmentMenuReduce(confirming, { type: 'actionSettle', requestId: 2, result });
    assert.deepEqual([after.phase, after.receipt.code, after.receipt.retryable, Boolean(after.review), after.receipt.previewId],
      [phase, code, retryable, keepsReview, 'p1'], result);
  }
});

test('starting actions: reviews in hand, spent reviews and ids that only grow', () => {
  const held = last(run(reviewed)).state;
  assert.equal(attachmentMenuReduce(held, { type: 'actionStart', kind: 'preview' }).refused, 'review_in_hand');
  assert.equal(attachmentMenuReduce(held, { type: 'actionStart', kind: 'fetch' }).refused, 'unknown_kind');
  const open = last(run([{ type: 'open', ...A }])).state;
  assert.equal(attachmentMenuReduce(open, { type: 'actionStart', kind: 'confirm' }).refused, 'no_review');
  const settled = last(run([{ type: 'actionStart', kind: 'confirm' }, { type: 'actionSettle', requestId: 2, result: 'ok' }], held)).state;
  assert.equal(attachmentMenuReduce(settled, { type: 'actionStart', kind: 'confirm' }).refused, 'already_settled');
  const again = attachmentMenuReduce(settled, { type: 'actionStart', kind: 'preview' });
  assert.equal(again.requestId, 3);
  assert.equal(again.state.review, null, 'a new review drops the spent one');

  const kept = { phase: 'previewing', owner: B, request: { id: 5, kind: 'files', previewId: '' }, review: null, receipt: null };
  const stored = { ...createAttachmentMenuState(), retained: { [`${B.conversationKey}\u0000${B.orvikId}`]: kept }, nextRequestId: 1 };
  const minted = run([{ type: 'open', ...A }, { type: 'actionStart', kind: 'files' }], stored);
  assert.equal(last(minted).requestId, 6);
  assert.equal(attachmentMenuReduce({ phase: 'weird' }, { type: 'open', ...A }).state.nextRequestId, 1, 'a foreign state starts afresh');
});

test('a refused Confirm runs nothing; a refused pick or review still runs unfenced', async () => {
  state.chats = { attachMenuState: last(run([...reviewed, { type: 'actionStart', kind: 'confirm' }])).state };
  menu.attachMenuEnv.render = () => {};
  let runs = 0;
  const work = async () => { runs += 1; return 'done'; };
  const describe = () => ({ result: 'ok' });
  const confirm = await menu.runAttachMenuAction('confirm', A, work, describe);
  assert.deepEqual([confirm.fenced, confirm.refused, runs], [false, 'in_flight', 0]);
  const files = await menu.runAttachMenuAction('files', A, work, describe);
  assert.deepEqual([files.fenced, files.result, runs], [false, 'done', 1]);

  state.chats = { attachMenuState: last(run([{ type: 'open', ...A }])).state };
  const fenced = await menu.runAttachMenuAction('files', A, async () => { throw new Error('gone'); }, (result, error) => ({ result: error ? 'failed' : 'ok' }));
  assert.equal(fenced.fenced, true);
  assert.equal(state.chats.attachMenuState.receipt.code, 'files_failed');
});

test('dismissing a landed import on screen counts as read: no toast repeats it', () => {
  const landed = last(run([...reviewed, { type: 'actionStart', kind: 'confirm' },
    { type: 'actionSettle', requestId: 2, result: 'ok', line: 'Added.' }])).state;
  state.chats = { attachMenuState: landed };
  state.toast = null;
  menu.attachMenuEnv.selectedOwner = () => A;
  const step = menu.dismissAttachMenu({ type: 'escape' });
  assert.deepEqual([step.closed, step.focus, step.handoff, step.dismissedOwner], [true, 'trigger', null, A]);
  assert.equal(state.toast, null);

  state.chats = { attachMenuState: landed };
  menu.attachMenuEnv.selectedOwner = () => B; // the menu is not on screen
  const elsewhere = menu.dismissAttachMenu({ type: 'escape' });
  assert.deepEqual(state.toast, { title: 'Skill import', body: 'Added.', tone: 'green' });
  assert.equal(elsewhere.handoff.retained, true);
});
