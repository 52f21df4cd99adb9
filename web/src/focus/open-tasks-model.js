// The owner's open tasks on one orvik and what can honestly be said of them:
// the queue grouped and summarised in a fixed order, the backlog (tasks a
// chat took well after they were written), and the daemon's answer to a
// cancel. Only the daemon's `owner_state` says where a task stands.

import {
  isOwnerTaskRow, ownerTaskSince, ownerTaskState, ownerTaskStatus, OWNER_TASK_CANCEL_ANSWERS, OWNER_TASK_PROJECTION_VERSION,
  OWNER_TASK_STATUSES,
} from '../core/field-office-model.js';

export const OWNER_TASK_OPEN_ORDER = Object.freeze(['waiting_owner', 'queued', 'sent', 'delivered', 'cancel_sent']);
const TERMINAL_ORDER = Object.freeze(['replied', 'withdrawn', 'ended_without_reply']);
export const OWNER_TASK_BACKLOG_GAP_SECS = 120;
export const OWNER_LINE_QUEUE_BADGE_STALE_MS = 60_000;
export const OWNER_TASK_CANCEL_FAILED = "That didn't go through. Try again.";

export const OWNER_TASK_CANCEL_OUTCOMES = Object.freeze({
  __proto__: null,
  withdrawn: Object.freeze({
    title: 'Withdrawn', note: "Withdrawn. No chat that could answer has this task, so it won't be sent.", tone: 'green',
  }),
  cancel_sent: Object.freeze({
    title: 'Cancel message sent',
    note: 'Cancel message sent. The AI decides whether to stop; its reply will show here.',
    tone: 'amber',
  }),
  already_closed: Object.freeze({
    title: 'Nothing to cancel', note: 'This task already has a reply or was withdrawn, so nothing changed.', tone: 'amber',
  }),
  update: Object.freeze({ title: 'Update needed', note: 'Update Quillmere to see where this task stands.', tone: 'amber' }),
});
const CANCEL_NOTHING_CHANGED = Object.freeze({
  title: 'Nothing changed', note: 'No answer came back, so nothing here was changed. Reading the list again.', tone: 'amber',
});

export const OWNER_TASK_CANCEL_QUESTION = Object.freeze({
  __proto__: null,
  withdraw: Object.freeze({ question: 'Withdraw this task? No chat has read it yet.', button: 'Withdraw' }),
  send_cancel_message: Object.freeze({
    question: 'Send the chat a message asking it to stop this task?', button: 'Send cancel message',
  }),
});
export const OWNER_TASK_KEEP_LABEL = 'Keep it';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Names one task on one orvik's line; the unit separator cannot appear in either id. */
export const ownerTaskCancelKey = (orvikId, noteId) => `${String(orvikId ?? '')}\u001f${String(noteId ?? '')}`;

/** The owner-task rows of an open-list record, or null when no read has landed. */
export function ownerTaskRowsOf(pending) {
  const rows = pending?.rows;
  return Array.isArray(rows) ? rows.filter(isOwnerTaskRow) : null;
}

/** The rows by their known state, the rest under `unreported`; null stays null. */
export function ownerTaskQueueGroups(rows) {
  if (!Array.isArray(rows)) return null;
  const byState = Object.fromEntries(OWNER_TASK_STATUSES.map((status) => [status, []]));
  const unreported = [];
  for (const row of rows) {
    const status = ownerTaskState(row);
    if (status) byState[status].push(row);
    else unreported.push(row);
  }
  return { byState, unreported, total: rows.length };
}

export const ownerTaskUnreadablePhrase = (count) =>
  `${count} ${count === 1 ? 'needs' : 'need'} an Quillmere update`;
export const ownerTaskUnstatedPhrase = (count) => `${count} with no status yet`;

/** One line: each state's count in a fixed order, then what could not be read. */
export function ownerTaskQueueSummary(groups) {
  if (!groups) return '';
  const parts = [];
  for (const status of [...OWNER_TASK_OPEN_ORDER, ...TERMINAL_ORDER]) {
    const count = groups.byState[status]?.length ?? 0;
    if (count) parts.push(`${count} ${ownerTaskStatus({ contract_version: 2, state: status }).word.toLowerCase()}`);
  }
  const unreadable = groups.unreported.filter((row) => ownerTaskStatus(row?.owner_state).status === 'update').length;
  const unstated = groups.unreported.length - unreadable;
  if (unreadable) parts.push(ownerTaskUnreadablePhrase(unreadable));
  if (unstated) parts.push(ownerTaskUnstatedPhrase(unstated));
  return parts.join(' · ');
}

/** Delivered tasks a chat took at least two minutes after they were written; null without a read. */
export function ownerTaskBacklogPickups(rows) {
  if (!Array.isArray(rows)) return null;
  return rows.filter((row) => {
    const since = ownerTaskSince(row);
    const created = row?.created_at;
    return ownerTaskState(row) === 'delivered' && since !== null
      && typeof created === 'number' && Number.isFinite(created) && created > 0
      && since - created >= OWNER_TASK_BACKLOG_GAP_SECS;
  });
}

/** The daemon's cancel answer as one word; another contract version or word is `update`. */
export function ownerTaskCancelAnswer(payload) {
  const answer = isObject(payload) && isObject(payload.data) ? payload.data : payload;
  if (!isObject(answer) || answer.contract_version !== OWNER_TASK_PROJECTION_VERSION) return 'update';
  const status = typeof answer.status === 'string' ? answer.status.trim() : '';
  return OWNER_TASK_CANCEL_ANSWERS.includes(status) ? status : 'update';
}

export const ownerTaskCancelOutcome = (word) => OWNER_TASK_CANCEL_OUTCOMES[word] ?? CANCEL_NOTHING_CHANGED;
