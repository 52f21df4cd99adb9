// Pure helpers of the Direct line pane: the task composer's plan, the
// waiting count, a task's status line, the header's sentence, the stopped
// service notice and the selectors of a jump. Data in, frozen data out.

import { ownerTaskStatus } from '../core/field-office-model.js';
import { T } from '../core/vocab.js';

export const DIRECT_LINE_SERVICE_RECHECK_MS = 30_000;
export const DIRECT_LINE_HIGHLIGHT_MS = 4_000;
export const DIRECT_LINE_LANDING_TRIES = 40;
export const DIRECT_LINE_LANDING_STEP_MS = 250;
export const WAITING_PARTS = Object.freeze(['approvals', 'requests', 'collaborations', 'phoneProblems', 'tasksToCheck']);

export const TASK_STATUS_TONE = Object.freeze({
  __proto__: null,
  queued: 'grey', sent: 'grey', delivered: 'green', waiting_owner: 'amber', replied: 'green', withdrawn: 'grey',
  cancel_sent: 'grey', update: 'amber',
});

const text = (value) => (value === undefined || value === null ? '' : String(value));

/** The task composer's plan for one orvik; null for a blank id. */
export function directLineTaskComposer(orvikId, codename) {
  const id = text(orvikId).trim();
  if (!id) return null;
  return Object.freeze({
    orvikId: id,
    placeholder: `Give ${text(codename).trim()} a ${T('taskNoun')}…`,
    sendLabel: T('sendTask'),
    inputAttribute: 'data-order-input',
  });
}

const part = (value) => {
  const number = Math.floor(Number(value));
  return Number.isFinite(number) && number > 0 ? number : 0;
};

export const directLineWaitingTotal = (counts) => WAITING_PARTS.reduce((sum, key) => sum + part(counts?.[key]), 0);

export function directLineWaitingLine(total) {
  const count = part(total);
  if (!count) return '';
  return count === 1 ? '1 thing is waiting for you' : `${count} things are waiting for you`;
}

export const directLineShowOnlyWaiting = (setting, orvikId, count) =>
  Boolean(text(orvikId)) && text(setting) === text(orvikId) && part(count) > 0;

/** "just now", "{m} min", "{h} h", "{d} day(s)" since `since` (seconds), or '' when not known. */
export function sinceLabel(since, nowMs) {
  if (typeof since !== 'number' || !Number.isFinite(since) || since <= 0) return '';
  const minutes = Math.floor((nowMs - since * 1000) / 60_000);
  if (!Number.isFinite(minutes) || minutes < 0) return '';
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h`;
  const days = Math.floor(hours / 24);
  return days === 1 ? '1 day' : `${days} days`;
}

const FINAL = new Set(['replied', 'withdrawn', 'ended_without_reply']);

/**
 * A task's status line, first match wins: the owner's own final cancel
 * answer, the open list's statement, a final statement of the line row.
 * Null when nothing may be said.
 */
export function directLineTaskStatus(taskRow, lineRow, keptAnswer, nowMs, { isOwnerTaskRow = () => false } = {}) {
  let reading = null;
  let fromOpenList = false;
  if (FINAL.has(text(keptAnswer))) {
    reading = ownerTaskStatus({ contract_version: 2, state: keptAnswer });
  } else if (taskRow) {
    reading = ownerTaskStatus(taskRow.owner_state);
    if (reading.status === 'absent') return null;
    fromOpenList = true;
  } else if (isOwnerTaskRow(lineRow)) {
    const own = ownerTaskStatus(lineRow?.owner_state);
    if (own.known && own.terminal) reading = own;
  }
  if (!reading) return null;
  const label = reading.known && !reading.terminal ? sinceLabel(reading.since, nowMs) : '';
  return Object.freeze({
    state: reading.status,
    text: label && label !== 'just now' ? `${reading.word} · ${label}` : reading.word,
    tone: TASK_STATUS_TONE[reading.status] ?? 'grey',
    waiting: false,
    cancel: fromOpenList && reading.known ? reading.cancel : '',
    terminal: reading.terminal,
  });
}

/** The header's connection sentence. */
export function directLineHeadStatus(connected, appName = '', chatName = '') {
  if (connected !== true) return 'Not connected to an AI chat — tasks wait';
  const where = text(appName).trim() ? `your ${text(appName).trim()} chat` : 'your AI chat';
  return text(chatName).trim() ? `works in ${where} “${text(chatName).trim()}”` : `works in ${where}`;
}

/** Whether the stopped service folds the line's read errors, and which notice speaks for them. */
export function directLineServiceNotice({ serviceRunning, nothingRuns = false, readFailed = false, startFailed = false,
  starting = false } = {}) {
  if (serviceRunning !== false) return Object.freeze({ fold: false, kind: '' });
  if (!readFailed || startFailed || starting) return Object.freeze({ fold: true, kind: '' });
  return Object.freeze({ fold: true, kind: nothingRuns ? 'device' : 'teammate' });
}

export function directLineServiceNoticeCopy(kind, codename) {
  const name = text(codename);
  const body = `${name}'s messages, approvals, shared templates and invitations can't load until it's running. `
    + 'Your data stays on this device.';
  if (kind === 'device') return Object.freeze({ title: "Quillmere isn't running on this computer", body, action: 'Open Advanced' });
  if (kind === 'teammate') return Object.freeze({ title: `${name} isn't running`, body, action: 'Try again' });
  return null;
}

/** An id made safe inside a double-quoted attribute selector. */
export function directLineCssValue(value) {
  return text(value).replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/[\n\r\f]/g, ' ').replace(/</g, '\\3c ');
}

const TARGETS = Object.freeze({
  __proto__: null,
  task: 'data-owner-task-id', approval: 'data-approval-card', request: 'data-pairing-card', message: 'data-cv-mid',
  'phone-problem': 'data-phone-problem',
});

export function directLineTargetSelector(kind, id) {
  const attribute = TARGETS[kind];
  if (!attribute || !text(id)) return '';
  return `[${attribute}="${directLineCssValue(id)}"]`;
}

// ---------------------------------------------------------------------------
// The owner's phones in the line

/**
 * A phone that needs the owner: not removed (a removed phone is history),
 * and in conflict, orphaned or suspended. A phone still pairing waits on the
 * phone, not on the owner.
 */
export function directLinePhoneHasProblem(view) {
  if (!view || text(view.lifecycle) === 'revoked') return false;
  const relation = text(view.relation);
  return relation === 'conflict' || relation === 'orphaned' || text(view.lifecycle) === 'suspended';
}

/** The card's words; a Home first-use card (`ownerPhoneProblemCards`) brings its own. */
export function directLinePhoneProblemCopy(item, codename) {
  const orvik = text(codename).trim() || 'this ORvik';
  const home = item?.home ?? null;
  if (home) {
    return Object.freeze({
      title: text(home.title).trim(),
      body: text(home.body).trim(),
      primary: text(home.actionLabel).trim() || 'Pair again',
      secondary: 'Not now',
    });
  }
  const phone = text(item?.view?.label).trim() || 'phone';
  return Object.freeze({
    title: `Your ${phone} can't reach ${orvik}`,
    body: `Messages between ${phone} and ${orvik} stop here until you pair it again.`,
    primary: 'Pair again',
    secondary: 'Not now',
  });
}

/** The key "Not now" keeps: one state of one phone, so the same phone failing differently comes back. */
export function directLinePhoneProblemKey(item) {
  const home = item?.home ?? null;
  if (home) return text(home.key);
  const view = item?.view ?? null;
  return [text(view?.deviceId), text(view?.relation), text(view?.lifecycle)].join('\u001f');
}

const createdNumber = (entry) => {
  const n = Number(entry?.created_at);
  return Number.isFinite(n) ? n : 0;
};

/** The line's entries and the phones' entries by time; at equal times the line's come first. */
export function mergeDirectLineStream(lineEntries, phoneEntries) {
  const tagged = [
    ...(Array.isArray(lineEntries) ? lineEntries : []).map((entry, index) => ({ entry, rank: 0, index })),
    ...(Array.isArray(phoneEntries) ? phoneEntries : []).map((entry, index) => ({ entry, rank: 1, index })),
  ];
  return tagged.sort((a, b) => createdNumber(a.entry) - createdNumber(b.entry) || a.rank - b.rank || a.index - b.index)
    .map(({ entry }) => entry);
}
