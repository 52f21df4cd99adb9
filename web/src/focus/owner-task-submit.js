// The page side of sending a task once: the composer's Send, Check status,
// Try again and Dismiss, the read-back timers after a lost answer, the
// toasts and the in-thread receipt. The rules are the model's; this module
// only wires them to the page's state, the store and the clock. The page
// never sends a task again on its own.

import { presentError } from '../core/error-presentation.js';
import { taskDraftValidation } from '../conversations/contact-composer.js';
import {
  advanceOwnerTaskSettlement, armOwnerTaskSubmit, ownerTaskAutomaticChecksEnded, ownerTaskDraft,
  ownerTaskReadbackRequest, ownerTaskRetryRequest, ownerTaskSubmitAttempt, ownerTaskSubmitView,
  retireOwnerTaskOperationId, reviseOwnerTaskDraft, settleOwnerTaskSubmit, OWNER_TASK_ABSENCE_SETTLE_MS,
  OWNER_TASK_AUTOMATIC_READS, OWNER_TASK_DUPLICATE_DETAIL, OWNER_TASK_READBACK_DELAY_MS,
  OWNER_TASK_READ_BACKOFF_MAX_MS, OWNER_TASK_SAVING_FOLLOW_MS, TASK_ATTACHMENT_UNREADABLE,
} from './owner-task-submit-model.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (value === undefined || value === null ? '' : String(value));

/** The answer of a send, as the settlement reads it. */
export function ownerTaskSendAnswer(answer) {
  const orvikId = text(answer?.orvik_id);
  switch (answer?.outcome) {
    case 'answered':
      return { kind: 'accepted', orvikId, note: answer.note, write: answer.write };
    case 'conflict':
      return { kind: 'conflict', orvikId, conflict: { message: presentError(answer.message, '') } };
    case 'refused':
      return {
        kind: 'refused', orvikId, refusal: { message: presentError(answer.message, ''), can_retry: answer.can_retry === true },
      };
    default:
      return { kind: 'transport_error', error: text(answer?.error) };
  }
}

/** A rejected send: a conflict only when the daemon's object says so, else a lost answer. */
export function ownerTaskThrownAnswer(failure) {
  if (isObject(failure) && failure.reason === 'client_operation_conflict') {
    return { kind: 'conflict', orvikId: text(failure.orvik_id), conflict: { message: presentError(failure.message, '') } };
  }
  return { kind: 'transport_error', error: text(failure?.message ?? failure) };
}

export function createOwnerTaskSubmitter({
  state, store, render = () => {}, toast = () => {}, now = () => Date.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms), clearTimer = (handle) => clearTimeout(handle),
  ownerTaskComposerBot = () => null, clearComposer = () => {}, jumpToNewest = () => {}, closeAttachMenu = () => {},
  queuedSentence = () => '', random,
} = {}) {
  const task = () => {
    state.ownerTask ??= {};
    state.ownerTask.drafts ??= {};
    return state.ownerTask;
  };
  const chats = () => {
    state.chats ??= {};
    state.chats.directFiles ??= {};
    state.chats.directAttachmentError ??= {};
    return state.chats;
  };
  const filesOf = (orvikId) => (Array.isArray(chats().directFiles[orvikId]) ? chats().directFiles[orvikId] : []);
  const orderDraftFor = (orvikId) => text(state.orderDrafts?.[orvikId]).trim();

  function currentOwnerTaskDraft(orvikId) {
    const stored = task().drafts[orvikId] ?? ownerTaskDraft({ orvikId });
    return reviseOwnerTaskDraft(stored, { orvikId, kind: 'agenda', body: orderDraftFor(orvikId), files: filesOf(orvikId) });
  }

  function cancelTimer() {
    const owner = task();
    if (owner.readbackTimer !== null && owner.readbackTimer !== undefined) clearTimer(owner.readbackTimer);
    owner.readbackTimer = null;
  }

  function settleOwnerTask(next) {
    const owner = task();
    const standing = advanceOwnerTaskSettlement(owner.settlement ?? null, next);
    owner.settlement = standing;
    const orvikId = standing.orvikId;
    if (standing.outcome === 'accepted') {
      const stored = task().drafts[orvikId];
      if (stored) {
        const revised = reviseOwnerTaskDraft(stored, { body: orderDraftFor(orvikId), files: filesOf(orvikId) });
        // Only the words that landed are cleared; newer typing stays.
        if (revised.operationId === standing.operationId) {
          clearComposer(orvikId);
          delete task().drafts[orvikId];
          delete chats().directFiles[orvikId];
          closeAttachMenu(orvikId);
        }
      }
      delete chats().directAttachmentError[orvikId];
      cancelTimer();
      const receiptText = standing.duplicate ? OWNER_TASK_DUPLICATE_DETAIL : queuedSentence(orvikId, standing.taskId);
      state.orderReceipts ??= {};
      state.orderReceipts[orvikId] = { noteId: standing.taskId, live: !standing.duplicate, text: receiptText };
      toast({ title: 'Sent', message: receiptText, tone: 'green' });
    } else {
      const view = ownerTaskSubmitView(standing);
      toast({ title: view.status, message: view.detail, tone: 'amber' });
      if (standing.outcome === 'refused' || standing.outcome === 'conflict') chats().directAttachmentError[orvikId] = view.detail;
      else delete chats().directAttachmentError[orvikId];
    }
    render();
    return standing;
  }

  function scheduleOwnerTaskReadback(attempt, delay) {
    cancelTimer();
    task().readbackTimer = setTimer(() => {
      task().readbackTimer = null;
      readBackOwnerTask(attempt).catch(() => {});
    }, delay);
  }

  async function runOwnerTaskAttempt(attempt) {
    const owner = task();
    if (state.orderPending === true) return null;
    state.orderPending = true;
    owner.lostSend = { operationId: attempt.operationId, sentAt: now(), readbackCount: 0 };
    render();
    let answer;
    try {
      answer = ownerTaskSendAnswer(await store.sendOwnerTask(attempt.orvikId, attempt));
    } catch (failure) {
      answer = ownerTaskThrownAnswer(failure);
    }
    const next = settleOwnerTaskSubmit(attempt, answer);
    state.orderPending = false;
    if (next.outcome === 'conflict' && task().drafts[attempt.orvikId]) {
      task().drafts[attempt.orvikId] = retireOwnerTaskOperationId(task().drafts[attempt.orvikId], attempt.operationId);
    }
    const standing = settleOwnerTask(next);
    if (standing.needsReadback && standing.operationId === attempt.operationId) {
      scheduleOwnerTaskReadback(attempt, OWNER_TASK_READBACK_DELAY_MS);
    }
    return standing;
  }

  async function readBackOwnerTask(attempt) {
    const owner = task();
    const owed = ownerTaskReadbackRequest(owner.settlement);
    if (!owed || owed.operationId !== attempt.operationId || state.orderPending === true || owner.checking) return;
    const lost = owner.lostSend?.operationId === attempt.operationId ? owner.lostSend : null;
    if (lost) lost.readbackCount += 1;
    owner.checking = true;
    render();
    try {
      const answer = await store.ownerTaskOperationStatus(attempt.orvikId, attempt.operationId);
      if (task().settlement?.operationId !== attempt.operationId) return;
      const data = isObject(answer?.data) ? answer.data : null;
      if (answer?.outcome === 'answered' && data?.found === false && lost
        && now() - lost.sentAt < OWNER_TASK_ABSENCE_SETTLE_MS) {
        // Too early to believe an absence: the send may still be landing.
        scheduleOwnerTaskReadback(attempt, lost.sentAt + OWNER_TASK_ABSENCE_SETTLE_MS - now());
        return;
      }
      const by = text(answer?.orvik_id);
      let next = answer?.outcome === 'refused'
        ? settleOwnerTaskSubmit(attempt, { kind: 'readback_refused', orvikId: by })
        : settleOwnerTaskSubmit(attempt, {
          kind: 'readback', orvikId: answer?.outcome === 'answered' ? by : '',
          payload: answer?.outcome === 'answered' ? data : undefined,
        });
      const saving = data?.state === 'pending' && lost && now() - lost.sentAt < OWNER_TASK_SAVING_FOLLOW_MS;
      const again = next.needsReadback && next.exactReadbackAvailable && lost
        && (saving || lost.readbackCount < OWNER_TASK_AUTOMATIC_READS);
      if (!again) next = ownerTaskAutomaticChecksEnded(next);
      const standing = settleOwnerTask(next);
      if (again && standing.operationId === attempt.operationId) {
        scheduleOwnerTaskReadback(attempt, Math.min(1000 * 2 ** (lost.readbackCount - 1), OWNER_TASK_READ_BACKOFF_MAX_MS));
      }
    } finally {
      task().checking = false;
      render();
    }
  }

  // The orvik is the one whose composer was pressed; ownerTaskComposerBot answers its
  // row only while that line can take a task.
  async function submitOwnerTask(composerOrvikId) {
    if (state.orderPending === true) return null;
    const bot = ownerTaskComposerBot(text(composerOrvikId).trim());
    const orvikId = text(bot?.orvik_id);
    const verdict = taskDraftValidation(orvikId, state);
    if (!verdict.ok) {
      toast({ title: 'Task not sent', message: verdict.hint, tone: 'amber' });
      return null;
    }
    let armed;
    try {
      armed = armOwnerTaskSubmit(currentOwnerTaskDraft(orvikId), random);
    } catch {
      chats().directAttachmentError[orvikId] = TASK_ATTACHMENT_UNREADABLE;
      toast({ title: 'Task not sent', message: TASK_ATTACHMENT_UNREADABLE, tone: 'amber' });
      render();
      return null;
    }
    if (!armed) {
      toast({ title: 'Task not sent', message: 'Write a task before sending.', tone: 'amber' });
      return null;
    }
    // Stored armed, so pressing Send again on the same words reuses the identity.
    task().drafts[orvikId] = armed.draft;
    jumpToNewest(orvikId);
    return runOwnerTaskAttempt(armed.attempt);
  }

  function attemptOf(settlement) {
    const owed = ownerTaskReadbackRequest(settlement);
    if (!owed) return null;
    const draft = task().drafts[owed.orvikId];
    return ownerTaskSubmitAttempt({
      orvikId: owed.orvikId, kind: draft?.kind, body: draft?.body, files: draft?.files, operationId: owed.operationId,
    });
  }

  async function checkOwnerTask() {
    const attempt = attemptOf(task().settlement);
    if (!attempt) return;
    cancelTimer();
    await readBackOwnerTask(attempt);
  }

  async function retryOwnerTask() {
    if (state.orderPending === true) return null;
    const retry = ownerTaskRetryRequest(task().settlement);
    if (!retry) return null;
    // A new line of settlements: an earlier confirmed "Not sent" cannot overrule it.
    task().settlement = null;
    return runOwnerTaskAttempt(ownerTaskSubmitAttempt(retry));
  }

  function dismissOwnerTaskSettlement() {
    if (task().settlement?.confirmed !== true) return;
    task().settlement = null;
    render();
  }

  return {
    submitOwnerTask, checkOwnerTask, retryOwnerTask, dismissOwnerTaskSettlement, currentOwnerTaskDraft, readBackOwnerTask,
  };
}
