// The files a Direct line task carries, under its bubble: the owner's
// attachments under the order, the orvik's under its report, each with
// "Open", "Show in folder" and "Save a copy…" while its bytes are there. A
// control carries only the orvik, the note, the row's place and the name on
// screen; the reference is found again in the page's own state when it is
// pressed, so no reference, location or digest reaches the document.

import { state } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { desktopOwnerTaskFileAction } from '../core/projection-api.js';
import { localResourceRefusal } from '../core/conversation-file-actions-model.js';
import { journalSummaryLine } from '../frame/conversation-pieces.js';
import {
  containsHiddenLocator, normalizeTaskFileRows, taskFileActionRequest, taskFileRowViews,
} from './owner-task-file-model.js';

export const TASK_FILE_ACTION_FALLBACKS = Object.freeze({
  open: "That file couldn't be opened with your usual app.",
  reveal: "That file's folder couldn't be opened.",
  save_a_copy: "That copy wasn't saved. Try again.",
});
export const TASK_FILE_SIDE_FOR_ROLE = Object.freeze({ order_attachment: 'order', report_attachment: 'report' });

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());

// What the block asks of the rest of the page: filled by the install
// page/features.js calls; the file action is a test seam.
export const ownerTaskFilesEnv = {
  action: desktopOwnerTaskFileAction,
  reread: () => {},
  render: () => {},
  toast: () => {},
};

const files = () => {
  state.taskFiles ??= {};
  return state.taskFiles;
};

// The notes of one orvik by note id, first row per id: rebuilt only when the
// store publishes a new array, so a long line costs one pass per change.
let noteIndex = { orvikId: '', notes: null, byId: new Map() };
function rawNote(orvikId, noteId) {
  const notes = state.ownerLines?.[orvikId];
  if (noteIndex.orvikId !== orvikId || noteIndex.notes !== notes) {
    const byId = new Map();
    for (const note of Array.isArray(notes) ? notes : []) {
      const id = text(note?.note_id ?? note?.id);
      if (id && !byId.has(id)) byId.set(id, note);
    }
    noteIndex = { orvikId, notes, byId };
  }
  return noteIndex.byId.get(text(noteId)) ?? null;
}

/** The rows one bubble draws: its side's attachments, pinned to its task. */
export function taskFileRowsForNote(note) {
  const side = text(note?.direction);
  if (side !== 'order' && side !== 'report') return [];
  const own = text(note?.note_id ?? note?.id);
  const taskId = side === 'order' ? own : text(note?.reply_to) || own;
  if (!taskId) return [];
  const { rows } = normalizeTaskFileRows(note?.files, { taskId });
  return rows.filter((row) => (TASK_FILE_SIDE_FOR_ROLE[row.role] ?? 'order') === side);
}

const actionKey = (orvikId, noteId, index) => `${orvikId}:${noteId}:${index}`;

/** The markup under one Direct line bubble: one group per file. */
export function ownerTaskFileBlock(bot, entry) {
  if (entry?.source !== 'owner_line') return '';
  const orvikId = text(bot?.orvik_id);
  const noteId = text(entry?.id);
  const note = rawNote(orvikId, noteId);
  // Most notes carry no files; a long line asks this of every bubble on every paint.
  if (!note || !Array.isArray(note.files) || !note.files.length) return '';
  const views = taskFileRowViews(taskFileRowsForNote(note));
  if (!views.length) return '';
  const { pending = '', errorKey = '', error = '' } = files();
  const groups = views.map((view) => {
    const key = actionKey(orvikId, noteId, view.index);
    const busy = pending === key ? ' disabled' : '';
    const buttons = view.actions.map(({ action, label }) => `<button type="button" class="btn ${
      action === 'open' ? 'btn-primary' : 'btn-ghost'} btn-sm" data-cv-taskfileact="${escapeHtml(action)}"`
      + ` data-cv-taskfileorvik="${escapeHtml(orvikId)}" data-cv-taskfilenote="${escapeHtml(noteId)}"`
      + ` data-cv-taskfileidx="${view.index}" data-cv-taskfilename="${escapeHtml(view.name)}"`
      // Named, so a press that redraws its bubble finds its own button again.
      + ` data-keep-focus="${escapeHtml(`task-file:${key}:${action}`)}"${busy}>`
      + `${escapeHtml(label)}</button>`).join('');
    return `<div class="task-file" role="group" aria-label="${escapeHtml(view.accessibleName)}">`
      + `<span class="task-file-name" title="${escapeHtml(view.name)}">${isolatedText(view.name)}</span>`
      + `${view.sizeLabel ? `<span class="task-file-size">${escapeHtml(view.sizeLabel)}</span>` : ''}`
      + `${view.statusNote ? `<p class="task-file-note">${escapeHtml(view.statusNote)}</p>` : ''}`
      + `${buttons ? `<div class="task-file-actions">${buttons}</div>` : ''}`
      + `${errorKey === key && error ? `<p class="task-file-error" role="alert">${escapeHtml(error)}</p>` : ''}</div>`;
  });
  return `<div class="task-files" data-task-files="${escapeHtml(noteId)}">${groups.join('')}</div>`;
}

// A position is an integer given as a number or as digits; anything else
// finds nothing.
function position(value) {
  if (typeof value === 'number') return Number.isInteger(value) && value >= 0 ? value : -1;
  return /^[0-9]+$/.test(text(value)) ? Number(text(value)) : -1;
}

/** One press of a file's action button. */
export async function performOwnerTaskFileAction({ orvikId, noteId, index, name, verb } = {}) {
  const slot = files();
  if (slot.pending) return;
  const orvik = text(orvikId);
  const note = rawNote(orvik, noteId);
  if (!note) return;
  const at = position(index);
  const row = at >= 0 ? taskFileRowsForNote(note)[at] : null;
  const request = row && row.name === String(name ?? '') ? taskFileActionRequest(row, verb) : null;
  if (!request) {
    // The row moved or no longer offers that: read the line again, never
    // act on a neighbour.
    ownerTaskFilesEnv.reread(orvik);
    ownerTaskFilesEnv.render();
    return;
  }
  const key = actionKey(orvik, text(noteId), at);
  slot.pending = key;
  slot.errorKey = '';
  slot.error = '';
  ownerTaskFilesEnv.render();
  try {
    const answer = await ownerTaskFilesEnv.action({
      orvikId: orvik, refId: request.ref_id, taskId: request.task_id, action: request.action,
    });
    const refusal = localResourceRefusal(answer);
    if (refusal) {
      ownerTaskFilesEnv.reread(orvik);
      ownerTaskFilesEnv.toast('File unavailable', refusal.message, 'amber');
    } else if (request.action === 'save_a_copy' && answer?.status === 'saved') {
      ownerTaskFilesEnv.toast('Copy saved', `“${row.name}” was copied where you chose.`, 'green');
    }
  } catch (failure) {
    slot.errorKey = key;
    slot.error = presentCaughtError(failure, TASK_FILE_ACTION_FALLBACKS[request.action]);
  } finally {
    slot.pending = '';
    ownerTaskFilesEnv.render();
  }
}

// The Journal's time rule: up to 10,000,000,000 a value is seconds.
const atMs = (value) => {
  const number = Number(value);
  if (!Number.isFinite(number) || number <= 0) return 0;
  return number <= 10_000_000_000 ? number * 1000 : number;
};

/** One Journal record per attachment of the orvik's line, each reference once. */
export function ownerTaskFileFingerprints(orvikId) {
  const notes = state.ownerLines?.[text(orvikId)];
  const taken = new Set();
  const records = [];
  for (const note of Array.isArray(notes) ? notes : []) {
    const side = text(note?.direction);
    taskFileRowsForNote(note).forEach((row, slot) => {
      if (taken.has(row.refId)) return;
      taken.add(row.refId);
      const words = journalSummaryLine(note?.body).line;
      records.push(Object.freeze({
        label: row.name,
        transferId: '',
        completed: false,
        task: words && !containsHiddenLocator(words) ? words : 'Task',
        atMs: atMs(note?.created_at),
        source: row.addedBy === 'agent' ? 'self' : 'owner',
        taskFile: Object.freeze({ refId: row.refId, taskId: row.taskId, side, slot, name: row.name, row }),
      }));
    });
  }
  return Object.freeze(records);
}

/** Registers the file buttons' presses; once at start. */
export function installOwnerTaskFiles({ render, dispatchHooks, toast, reread } = {}) {
  if (typeof render === 'function') ownerTaskFilesEnv.render = render;
  if (typeof toast === 'function') ownerTaskFilesEnv.toast = toast;
  if (typeof reread === 'function') ownerTaskFilesEnv.reread = reread;
  dispatchHooks?.conversationCases.push({ selector: '[data-cv-taskfileact]', handle: (element) => {
    if (element.disabled) return undefined;
    return performOwnerTaskFileAction({
      orvikId: element.getAttribute('data-cv-taskfileorvik') ?? '',
      noteId: element.getAttribute('data-cv-taskfilenote') ?? '',
      index: element.getAttribute('data-cv-taskfileidx') ?? '',
      name: element.getAttribute('data-cv-taskfilename') ?? '',
      verb: element.getAttribute('data-cv-taskfileact') ?? '',
    });
  } });
}
