// The Direct line pane: one orvik's line with the owner in the Chats view.
// The header and status line, the timeline of tasks, reports and the
// daemon's own lines, each task's status line and cancel row, the send
// receipt or settlement, the workspace cards, the present cards and the task
// composer. Every read it asks for is unforced and parks through the ignition
// gate while the orvik's daemon starts.

import { state, bots } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { presentError } from '../core/error-presentation.js';
import { taskDraftValidation } from '../conversations/contact-composer.js';
import { createListWindow, listBodyIn, listWindowFamily, placesCarrying } from '../frame/list-window.js';
import { isSelected } from '../frame/selection-model.js';
import { DIRECT_LINE_CONTACT } from '../conversations/selectable-rows.js';
import { rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { chatPresenceWord, presenceView } from '../conversations/conversation-list-model.js';
import { streamTimeMarkup } from '../core/conversation-stream-model.js';
import { keptStreamEntries, messageMoreButton, streamMetaRow } from '../conversations/contact-stream.js';
import { CONVERSATION_STREAM_FOLLOW_PX } from '../conversations/stream-place.js';
import {
  taskComposerHintState, taskComposerHintText, v7SendButton, v7Tray,
} from '../conversations/composer-pieces.js';
import {
  contactHistoryErrorCard, conversationScroll, isCoreSentLine, journalSummaryLine, v6EventCards, workspaceFailureCard,
  workspaceMissingCard, workspaceStartingReceipt,
} from '../frame/conversation-pieces.js';
import { mergeDirectLineTimeline } from '../core/orvik-lifecycle-model.js';
import { cardFromNote } from '../core/approval-card-model.js';
import { isPhoneDecisionReceiptRow } from './phone-decision-receipt.js';
import { directLineHighlightStyle } from './direct-line-jumps.js';
import { isOwnerTaskRow, normalizeChatEntries } from '../core/field-office-model.js';
import {
  DIRECT_LINE_SERVICE_RECHECK_MS, directLineHeadStatus, directLineServiceNotice, directLineServiceNoticeCopy,
  directLineShowOnlyWaiting, directLineTaskComposer, directLineTaskStatus, directLineWaitingLine, directLineWaitingTotal,
  mergeDirectLineStream,
} from './direct-line-model.js';
import {
  ownerTaskBacklogPickups, ownerTaskCancelKey, ownerTaskCancelOutcome, OWNER_TASK_CANCEL_QUESTION,
  OWNER_TASK_KEEP_LABEL,
} from './open-tasks-model.js';
import { ownerTaskSubmitView } from './owner-task-submit-model.js';
import { ownerTaskFileBlock } from './owner-task-files.js';
import { ownerLinePendingRows } from './field-office.js';
import { T } from '../core/vocab.js';

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());
const codenameOf = (bot) => text(bot?.codename) || text(bot?.display_name) || text(bot?.orvik_id) || 'your ORvik';

/**
 * What the pane asks of the rest of the page. Each member is filled by the
 * install of the feature that owns it, as page/features.js calls them in
 * turn, and is handed the orvik (or its bot) it answers for, never left to
 * read which line is on screen.
 */
export const directLinePaneEnv = {
  loadOwnerLine: () => {},
  loadOwnerLinePending: () => {},
  loadFieldOffice: () => {},
  igniting: () => false,
  failed: () => false,
  recoveryMessage: () => '',
  decisionCounts: () => ({}),
  connected: () => null,
  reachability: () => null,
  appName: () => '',
  queuedSentence: () => '',
  // The stopped-service fold: this orvik's measured service (true, false or
  // null), whether nothing on this computer runs, a liveness re-read no
  // older than the given age, and the failed reads of the other readers.
  serviceRunning: () => null,
  nothingRuns: () => false,
  refreshLiveness: () => {},
  otherReadFailed: () => false,
  collaborationFailed: () => false,
  // The waiting parts other features own (host approvals, approval cards,
  // collaborations, phones), each its own member so that no installer has
  // to wrap another's.
  hostApprovalsWaiting: () => 0,
  approvalCardsWaiting: () => 0,
  collaborationsWaiting: () => 0,
  phoneProblemsWaiting: () => 0,
  // Beside each part, for a reader that keeps the counts (the rail, which
  // holds thousands): until when an orvik's part stands by time alone (its
  // next expiry or the next ask of its read; 0 when it must be asked at
  // every paint), and a number that moves whenever what the part counts
  // from changed. The feature that fills a part fills its two.
  hostApprovalsWaitingUntil: () => Infinity,
  hostApprovalsGeneration: () => 0,
  approvalCardsWaitingUntil: () => Infinity,
  approvalCardsGeneration: () => 0,
  collaborationsWaitingUntil: () => Infinity,
  collaborationsGeneration: () => 0,
  phoneProblemsWaitingUntil: () => Infinity,
  phoneProblemsGeneration: () => 0,
  // Whether a note's card lives in a contact conversation instead.
  livesElsewhere: () => false,
  waitingDecisionIds: () => [],
  approvalWaitingIds: () => [],
  // The present cards in their order; each is quiet about its own read error while the service folds.
  templateStatus: () => '',
  hostApprovalCards: () => '',
  decisionCards: () => '',
  collaborationCards: () => '',
  phoneProblemCards: () => '',
  // Rows nobody typed that join the stream by their time (work session summaries).
  streamRecords: () => [],
  // The composer's slots other features fill: the paperclip with its menu
  // (files, skills, phones), the held files' chips and count, whether native
  // file dialogs exist, and the box that writes to a phone in the task
  // composer's place while a phone is the target (empty: no phone target).
  composerPaperclip: () => '',
  // The skill import's refusal, said under the box while the menu is closed.
  skillNotice: () => '',
  trayChips: () => '',
  trayExtra: () => '',
  fileDialogs: () => false,
  phoneComposer: () => '',
  // The owner's phones folded into the line: their messages and files as
  // timeline entries, each entry's author and drawing, their file cards and
  // the texts the sending allowance refused.
  phoneEntries: () => [],
  isPhoneEntry: () => false,
  phoneAuthor: () => '',
  drawPhoneEntry: () => '',
  phoneFileCards: () => '',
  phoneUnsent: () => '',
  // The selection bar when the selection is one of the given scopes (the
  // line's own, then its phones'), and the phones' scopes.
  selectionBar: () => '',
  phoneSelectionScopes: () => [],
  // Focus: the head's button, the side panel, the Focus rows read into the
  // timeline, and one Focus fact.
  focusButton: () => '',
  focusPanel: () => '',
  focusTimeline: (rows) => rows,
  focusFact: () => '',
  isDefault: () => false,
  rosterBusy: () => false,
  archiveDialog: () => '',
};

const pendingOf = (orvikId) => state.ownerLinePending?.[orvikId] ?? null;

/** The open-list row of a task, by its note id. */
export function ownerTaskPendingRow(orvikId, noteId) {
  const rows = pendingOf(orvikId)?.rows;
  if (!Array.isArray(rows) || !text(noteId)) return null;
  return rows.find((row) => text(row?.note_id ?? row?.id) === text(noteId)) ?? null;
}

const keptAnswer = (orvikId, noteId) => state.chats?.taskCancel?.notes?.[ownerTaskCancelKey(orvikId, noteId)] ?? '';

/** A task bubble's status line, or null. */
export function ownerTaskBubbleStatus(orvikId, entry) {
  if (entry?.direction !== 'order' || isCoreSentLine(entry) || !text(entry?.id)) return null;
  return directLineTaskStatus(ownerTaskPendingRow(orvikId, entry.id), entry, keptAnswer(orvikId, entry.id),
    Number(state.now) || Date.now(), { isOwnerTaskRow });
}

/**
 * The open tasks whose status line says they wait for the owner. A task
 * waiting on an approval is counted once, as its card, so under today's
 * status words this finds none.
 */
export function directLineTasksToCheck(orvikId) {
  const now = Number(state.now) || Date.now();
  return (ownerLinePendingRows(orvikId) ?? []).filter((row) => directLineTaskStatus(row, null,
    keptAnswer(orvikId, text(row?.note_id ?? row?.id)), now)?.waiting === true).length;
}

/** The cancel verb a task offers in its bubble menu, or ''. */
export function ownerTaskCancelVerb(orvikId, noteId) {
  const key = ownerTaskCancelKey(orvikId, noteId);
  const cancel = state.chats?.taskCancel ?? {};
  if (cancel.notes?.[key] || cancel.busy === key) return '';
  const line = (state.ownerLines?.[orvikId] ?? []).find((row) => text(row?.note_id ?? row?.id) === text(noteId));
  const status = ownerTaskBubbleStatus(orvikId, normalizeChatEntries({ ownerLine: line ? [line] : [] })[0]);
  return status?.cancel ?? '';
}

/** The row under a task bubble: its kept answer, "Asking…", or the armed question. */
export function ownerTaskCancelRow(orvikId, noteId, status) {
  const key = ownerTaskCancelKey(orvikId, noteId);
  const cancel = state.chats?.taskCancel ?? {};
  const kept = cancel.notes?.[key];
  if (kept) {
    const stepsAside = (kept === 'cancel_sent' && status?.state !== 'cancel_sent')
      || (kept === 'update' && !ownerTaskPendingRow(orvikId, noteId))
      || (kept === 'withdrawn' && status && status.state !== 'withdrawn');
    if (!stepsAside) {
      return `<p class="task-cancel-outcome" data-task-cancel-outcome="${escapeHtml(kept)}">`
        + `${escapeHtml(ownerTaskCancelOutcome(kept).note)}</p>`;
    }
  }
  if (cancel.busy === key) return '<p class="task-cancel-asking" role="status">Asking…</p>';
  const question = OWNER_TASK_CANCEL_QUESTION[status?.cancel];
  if (cancel.armed !== key || !question) return '';
  return `<div class="task-cancel-row" role="group" aria-label="${escapeHtml(question.question)}">`
    + `<span>${escapeHtml(question.question)}</span>`
    + `<button type="button" class="btn btn-danger btn-sm" data-cv-taskcancel="${escapeHtml(noteId)}"`
    + ` data-cv-taskorvik="${escapeHtml(orvikId)}">${escapeHtml(question.button)}</button>`
    + `<button type="button" class="btn btn-ghost btn-sm" data-cv-taskkeep="${escapeHtml(key)}">`
    + `${OWNER_TASK_KEEP_LABEL}</button></div>`;
}

function statusLineMarkup(orvikId, entry, status) {
  if (!status) return '';
  const tip = status.state === 'queued' ? directLinePaneEnv.queuedSentence(orvikId, entry.id) : '';
  return `<p class="task-status" data-task-status="${escapeHtml(status.state)}" data-tone="${escapeHtml(status.tone)}"`
    + `${tip ? ` title="${escapeHtml(tip)}"` : ''}>${escapeHtml(status.text)}</p>`;
}

const CROWN = '<svg viewBox="0 0 24 24" width="14" height="14" focusable="false" fill="currentColor">'
  + '<path d="M3 8.5l4.5 3.5L12 5l4.5 7L21 8.5 19 18H5z"/><rect x="5" y="19.5" width="14" height="2" rx="1"/></svg>';

// A long line repaints often: a bubble whose row, place in its run,
// selection, status and cancel row are unchanged is the same string again.
const bubbleMemo = new WeakMap();

/** One task or report bubble. */
export function v6DirectBubble(orvikId, entry, row) {
  // A Focus delivery is the daemon's message, not the owner's task.
  const own = entry.direction === 'order' && !entry.focus;
  const id = entry.source === 'binding_history' ? '' : text(entry.id);
  const scope = `${orvikId}:${DIRECT_LINE_CONTACT}`;
  const selected = Boolean(id) && state.selectMode?.on === true && state.selectMode?.scope === scope
    && isSelected(state.selectMode.selection, id);
  const status = own && id ? ownerTaskBubbleStatus(orvikId, entry) : null;
  const cancel = own && id ? ownerTaskCancelRow(orvikId, id, status) : '';
  const files = id ? fileBlock(orvikId, entry) : '';
  const signature = `${orvikId}|${row?.runEnd !== false}|${selected}|${status?.state ?? ''}|${status?.text ?? ''}|${cancel}|${files}`;
  const held = bubbleMemo.get(entry);
  if (held?.signature === signature) return held.html;
  const identity = id ? ` tabindex="-1" aria-haspopup="menu" data-cv-mid="dl:${escapeHtml(orvikId)}:${escapeHtml(id)}"`
    + `${own ? ` data-owner-task-id="${escapeHtml(id)}"` : ''}` : '';
  const words = entry.body || "The text of this message wasn't saved.";
  // A row the owner sent in the orvik's name wears its crown.
  const crown = entry.crown === true ? `<span class="dl-crown" aria-hidden="true">${CROWN}</span>` : '';
  const label = entry.focus ? `<p class="focus-label">${escapeHtml(entry.focus.label)}${entry.focus.unavailable
    ? ' · Source details unavailable' : ''}</p>` : '';
  const html = `<div class="msg ${own ? 'out' : 'in'}${selected ? ' selected' : ''}"${identity}>`
    + `${id ? messageMoreButton() : ''}${label}<div class="bubble">${crown}${escapeHtml(words)}</div>`
    + `${streamMetaRow(streamTimeMarkup(entry.created_at, row))}`
    + `${files}${statusLineMarkup(orvikId, entry, status)}${cancel}</div>`;
  bubbleMemo.set(entry, { signature, html });
  return html;
}

// ---------------------------------------------------------------------------
// The line's timeline kept between paints

// A note's entry in the line, made once per note object, so the bubble memo
// holds across paints; null for a note drawn as its approval card or with a
// phone's card, never as a bubble.
const noteEntries = new WeakMap();
// The note each entry was made from.
const entryNotes = new WeakMap();
function noteEntry(note) {
  const object = note !== null && typeof note === 'object';
  const held = object ? noteEntries.get(note) : undefined;
  if (held !== undefined) return held;
  const entry = isPhoneDecisionReceiptRow(note) || cardFromNote(note) ? null
    : normalizeChatEntries({ ownerLine: [note] })[0] ?? null;
  if (object) noteEntries.set(note, entry);
  if (object && entry && typeof entry === 'object') entryNotes.set(entry, note);
  return entry;
}

// A note without files draws no file block: most notes, and the block would look the note up by its id.
function fileBlock(orvikId, entry) {
  const note = entryNotes.get(entry);
  if (note && (!Array.isArray(note.files) || !note.files.length)) return '';
  return ownerTaskFileBlock({ orvik_id: orvikId }, entry);
}

const createdOf = (entry) => {
  const n = Number(entry?.created_at);
  return Number.isFinite(n) ? n : 0;
};

// Per orvik: what its timeline was made from and the timeline made. A poll
// hands the line over as a new list whose unchanged notes are the same
// objects; a note changed in place (same id, time and direction) takes its
// entry's place in the timeline, and notes newer than everything in it are
// added at its end. Any other change makes the timeline again.
const keptTimelines = new Map();
const KEPT_TIMELINES = 8;
// What is missing is the same nothing on every paint.
const NOTHING = Object.freeze([]);

// A phone's entries are made on every paint: the same ones stand in the same places.
const samePhoneEntry = (a, b) => a.created_at === b.created_at && a.pending === b.pending
  && (a.item?.message ?? a.item?.file) === (b.item?.message ?? b.item?.file);

// Whether the Focus reading leaves an entry as it is (an entry it reads is made anew on every paint).
const passesFocus = (entry) => {
  const out = directLinePaneEnv.focusTimeline([entry]);
  return out.length === 1 && out[0] === entry;
};

// Where an entry stands in a timeline ordered by time.
function placeOf(timeline, entry) {
  const time = createdOf(entry);
  let low = 0;
  let high = timeline.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (createdOf(timeline[mid]) < time) low = mid + 1;
    else high = mid;
  }
  for (let at = low; at < timeline.length && createdOf(timeline[at]) === time; at += 1) {
    if (timeline[at] === entry) return at;
  }
  return -1;
}

function buildTimeline(line, history, lifecycle, phones, name) {
  const perNote = line.map(noteEntry);
  const historyEntries = normalizeChatEntries({ history, botName: name });
  const entries = entriesOf(perNote, historyEntries);
  const timeline = mergeDirectLineStream(mergeDirectLineTimeline(directLinePaneEnv.focusTimeline(entries),
    lifecycle, { displayName: name }), phones);
  const phoneAt = [];
  if (phones.length) {
    const phoneSet = new Set(phones);
    timeline.forEach((entry, at) => { if (phoneSet.has(entry)) phoneAt.push(at); });
  }
  return { perNote, historyEntries, entries, timeline, phoneAt };
}

// The timeline with the notes of `line` that changed since `held.line` in
// place; null when a change moves anything.
function patchTimeline(held, line) {
  const before = held.line;
  if (line.length < before.length) return null;
  let perNote = held.perNote;
  let timeline = held.timeline;
  const own = () => {
    if (perNote === held.perNote) perNote = perNote.slice();
    if (timeline === held.timeline) timeline = timeline.slice();
  };
  let replaced = false;
  for (let at = 0; at < before.length; at += 1) {
    if (line[at] === before[at]) continue;
    const was = held.perNote[at];
    const now = noteEntry(line[at]);
    if (was === now) continue;
    replaced = true;
    if (!was || !now || text(was.id) !== text(now.id) || createdOf(was) !== createdOf(now)
      || Number(was.created_at) !== Number(now.created_at) || was.direction !== now.direction
      || !passesFocus(was) || !passesFocus(now)) return null;
    const place = placeOf(held.timeline, was);
    if (place < 0) return null;
    own();
    perNote[at] = now;
    timeline[place] = now;
  }
  for (let at = before.length; at < line.length; at += 1) {
    const now = noteEntry(line[at]);
    own();
    perNote.push(now);
    if (!now) continue;
    // Only a note newer than everything before it (phones' included) goes at the end.
    const last = timeline.at(-1);
    if (!Number.isFinite(Number(now.created_at)) || (last && createdOf(now) <= createdOf(last)) || !passesFocus(now)) {
      return null;
    }
    own();
    timeline.push(now);
  }
  let { entries } = held;
  if (perNote !== held.perNote && replaced) entries = entriesOf(perNote, held.historyEntries);
  else if (perNote !== held.perNote) {
    // Notes only added: the entries of the notes before them stand as they were.
    entries = held.entries.slice(0, held.entries.length - held.historyEntries.length)
      .concat(entriesOf(perNote.slice(before.length), held.historyEntries));
  }
  return { ...held, line, perNote, entries, timeline };
}

// A line's entries: its notes' (those it draws), then its history's.
function entriesOf(perNote, historyEntries) {
  const entries = [];
  for (const one of perNote) if (one) entries.push(one);
  for (const one of historyEntries) entries.push(one);
  return entries;
}

/** The line's entries and its timeline (notes, its history, its receipts and its phones, oldest first). */
function lineTimeline(orvikId, bot) {
  const line = Array.isArray(state.ownerLines?.[orvikId]) ? state.ownerLines[orvikId] : NOTHING;
  const history = state.fieldOffices?.[orvikId]?.history ?? NOTHING;
  const lifecycle = state.lifecycleEvents?.[orvikId] ?? NOTHING;
  const phones = directLinePaneEnv.phoneEntries(bot) ?? NOTHING;
  const name = codenameOf(bot);
  const lifecycleSign = JSON.stringify(lifecycle);
  let held = keptTimelines.get(orvikId);
  const fits = held && held.history === history && held.name === name && held.lifecycleSign === lifecycleSign
    && held.focus === directLinePaneEnv.focusTimeline && held.phones.length === phones.length
    && held.phones.every((one, at) => samePhoneEntry(one, phones[at]));
  let next = fits ? (held.line === line ? held : patchTimeline(held, line)) : null;
  if (next && phones.length && phones.some((one, at) => one !== held.phones[at])) {
    // This paint's phone entries in the places of the last ones.
    const timeline = next.timeline === held.timeline ? next.timeline.slice() : next.timeline;
    next.phoneAt.forEach((place, at) => { timeline[place] = phones[held.phones.indexOf(timeline[place])] ?? timeline[place]; });
    next = { ...next, timeline };
  }
  // A timeline made again still hands its stream rows over: the rows of items that stayed are kept there.
  held = next ?? { ...buildTimeline(line, history, lifecycle, phones, name), history, name, lifecycleSign,
    focus: directLinePaneEnv.focusTimeline, stream: held?.stream ?? null };
  held.line = line;
  held.phones = phones;
  keptTimelines.delete(orvikId);
  keptTimelines.set(orvikId, held);
  if (keptTimelines.size > KEPT_TIMELINES) keptTimelines.delete(keptTimelines.keys().next().value);
  return held;
}

/** The cancel message the daemon sent a chat for an earlier task. */
export function v6OwnerCancelMessageRow(bot, entry) {
  const body = entry.body ? `: “${escapeHtml(entry.body)}”` : '';
  return `<p class="receipt" data-owner-cancel-message="${escapeHtml(entry.id)}">`
    + `${escapeHtml(`Cancel message sent to ${codenameOf(bot)}'s chat`)}${body}`
    + ` · ${streamTimeMarkup(entry.created_at, null)}</p>`;
}

/** A collaboration's stop message: said to have gone, its words never shown. */
export function v6PeerStopMessageRow(bot, entry) {
  return `<p class="receipt" data-peer-stop-message="${escapeHtml(entry.id)}">`
    + `${escapeHtml(`Collaboration stop message sent to ${codenameOf(bot)}'s chat`)}`
    + ` · ${streamTimeMarkup(entry.created_at, null)}</p>`;
}

/** How the owner answered an approval card on a device: one record line, its body and result never drawn. */
export function ownerCardResultRecord(bot, entry) {
  const time = entry.created_at ? ` · ${streamTimeMarkup(entry.created_at, null)}` : '';
  return `<p class="receipt" data-owner-card-result="${escapeHtml(entry.id)}">`
    + `${escapeHtml(`Your answer went to ${codenameOf(bot)}'s chat`)}${time}</p>`;
}

/** A connection receipt: its words and time, nothing to select. */
export function v6DirectLifecycleReceipt(entry) {
  return `<p class="receipt" data-lifecycle-receipt="${escapeHtml(entry.eventId ?? '')}">`
    + `${escapeHtml(entry.body)} · ${streamTimeMarkup(entry.created_at, null)}</p>`;
}

/** The backlog receipt: tasks a chat took well after the owner wrote them. */
export function ownerTaskPickupReceipt(bot) {
  const orvikId = text(bot?.orvik_id);
  const rows = ownerTaskBacklogPickups(ownerLinePendingRows(orvikId));
  if (!rows?.length) return '';
  const count = rows.length;
  const first = journalSummaryLine(rows[0]?.body).line;
  const which = first ? `starting with “${first}”${count > 1 ? ` and ${count - 1} more` : ''}`
    : count === 1 ? 'one you sent earlier' : `${count} you sent earlier`;
  return `<p class="receipt" data-task-pickup="${escapeHtml(orvikId)}">`
    + `${escapeHtml(`Delivered ${count === 1 ? '1 task' : `${count} tasks`} you sent earlier to ${codenameOf(bot)}'s chat — `)}`
    + `${escapeHtml(which)}. Nothing new was added on its own.</p>`;
}

/** The send settlement of a non-accepted act, else the live receipt of an accepted one. */
export function v6OrderReceipt(orvikId, entries) {
  const settlement = state.ownerTask?.settlement;
  if (settlement && settlement.orvikId === orvikId && settlement.outcome !== 'accepted') {
    const view = ownerTaskSubmitView(settlement);
    const busy = state.orderPending === true || state.ownerTask?.checking === true;
    const action = view.actionLabel === 'Check status'
      ? `<button type="button" class="btn btn-sm" data-action="owner-task-check"${busy ? ' disabled' : ''}>`
        + `${busy ? 'Checking…' : 'Check status'}</button>`
      : view.actionLabel === 'Try again'
        ? `<button type="button" class="btn btn-sm" data-action="owner-task-retry"${busy ? ' disabled' : ''}>`
          + `${busy ? 'Sending…' : 'Try again'}</button>` : '';
    const dismiss = settlement.confirmed
      ? '<button type="button" class="btn btn-ghost btn-sm" data-action="owner-task-dismiss">Dismiss</button>' : '';
    return `<div class="order-settlement" data-order-settlement="${escapeHtml(view.tone)}">`
      + `<p role="status" data-order-receipt>${escapeHtml(`${view.status} — ${view.detail}`)}</p>${action}${dismiss}</div>`;
  }
  const receipt = state.orderReceipts?.[orvikId];
  if (!receipt) return '';
  const task = entries.find((entry) => entry.id === text(receipt.noteId));
  const status = task ? ownerTaskBubbleStatus(orvikId, task) : null;
  const pending = pendingOf(orvikId);
  const leftList = task && Array.isArray(pending?.rows) && Number(pending.at) > Number(task.created_at) * 1000
    && !ownerTaskPendingRow(orvikId, task.id);
  if ((status && status.state !== 'queued') || leftList) {
    delete state.orderReceipts[orvikId];
    return '';
  }
  const sentence = receipt.live && receipt.noteId ? directLinePaneEnv.queuedSentence(orvikId, receipt.noteId) || receipt.text
    : receipt.text;
  return `<p class="receipt" role="status" data-order-receipt>${escapeHtml(sentence)}</p>`;
}

function directLineWaitingPill(orvikId, total) {
  const line = directLineWaitingLine(total);
  if (!line) return '';
  const on = directLineShowOnlyWaiting(state.chats?.onlyWaiting, orvikId, total);
  return `<button type="button" class="ux7-pill" data-cv-onlywaiting="${escapeHtml(orvikId)}"`
    + ` data-direct-waiting-count="${total}" aria-pressed="${on}" title="${escapeHtml(line)}"`
    + ` aria-label="${escapeHtml(`${line}. ${on ? 'Show everything' : 'Show only these'}`)}"><b>${total}</b> waiting</button>`;
}

/** The Direct line's header: the orvik's mark and name (opening its Profile), its subtitle and actions. */
export function directLineHead(bot, total) {
  const orvikId = text(bot?.orvik_id);
  const name = codenameOf(bot);
  const presence = presenceView(bot, Number(state.now) || Date.now());
  const connected = directLinePaneEnv.connected(bot);
  const reach = directLinePaneEnv.reachability(bot);
  let status = text(reach?.sentence);
  if (!status) {
    status = connected === null || connected === undefined
      ? "Can't tell right now whether an AI chat is connected"
      : directLineHeadStatus(connected, directLinePaneEnv.appName(bot));
  }
  const mark = rosterIdentityMark(bot, 34);
  const profile = T('orvikProfile');
  const stateWord = connected === true ? 'connected' : connected === false ? 'not-connected' : 'unknown';
  return `<header class="ux7-head" data-ux7-head="dl:${escapeHtml(orvikId)}">`
    + `<button type="button" class="ux7-head-open" data-ux7-head-orvik="${escapeHtml(orvikId)}"`
    + ` aria-label="${escapeHtml(`${name} — open ${profile.toLowerCase()}`)}" title="${escapeHtml(`Open ${profile}`)}">${mark}`
    + `<span class="ux7-head-text"><span class="ux7-head-name"><bdi>${escapeHtml(name)}</bdi></span>`
    + `<span class="ux7-head-sub" data-direct-status="${stateWord}" data-presence="${escapeHtml(presence.key)}"`
    + `${reach?.key ? ` data-direct-reachability="${escapeHtml(reach.key)}"` : ''}>`
    + `${escapeHtml(`Your ORvik · ${chatPresenceWord(presence).word} · ${status}`)}</span></span></button>`
    + `<div class="ux7-head-actions">${directLineWaitingPill(orvikId, total)}${directLinePaneEnv.focusButton(bot)}`
    + `<button type="button" class="btn btn-ghost btn-sm" data-cv-rolecard="${escapeHtml(orvikId)}"`
    + ` aria-label="${escapeHtml(`Open ${name}'s profile`)}">${escapeHtml(profile)}</button></div>`
    + `<button type="button" class="icon-action ux7-head-more" data-ux7-headmore="dl:${escapeHtml(orvikId)}"`
    + ` aria-haspopup="menu" aria-label="${escapeHtml(`More actions for ${name}`)}" title="More">⋯</button></header>`;
}

/**
 * Whether the line's read errors fold into one notice about a stopped
 * service. Four readers report failed reads here: the owner-line sync, the
 * shared templates' inbox, the host approvals and the collaborations.
 */
export function directLineServiceState(bot) {
  const orvikId = text(bot?.orvik_id);
  const readFailed = Boolean(state.ownerLineErrors?.[orvikId]) || directLinePaneEnv.otherReadFailed(orvikId) === true;
  if (readFailed) directLinePaneEnv.refreshLiveness(DIRECT_LINE_SERVICE_RECHECK_MS);
  return directLineServiceNotice({
    serviceRunning: directLinePaneEnv.serviceRunning(orvikId),
    nothingRuns: directLinePaneEnv.nothingRuns() === true,
    readFailed,
    startFailed: directLinePaneEnv.failed(orvikId),
    starting: directLinePaneEnv.igniting(orvikId),
  });
}

function serviceAction(kind, orvikId, label) {
  return kind === 'device'
    ? `<button type="button" class="link-button" data-cv-jumpsystems="runtime">${escapeHtml(label)}</button>`
    : `<button type="button" class="link-button" data-readiness-retry="${escapeHtml(orvikId)}">${escapeHtml(label)}</button>`;
}

/** The stopped service's card; for an orvik whose workspace is gone, the missing-workspace card. */
export function directLineServiceNoticeCard(bot, service) {
  if (bot?.workspace_missing === true) return missingCard(bot);
  const copy = directLineServiceNoticeCopy(service?.kind, codenameOf(bot));
  if (!copy) return '';
  return `<div class="receipt receipt-warn" role="status" data-direct-service-notice="${escapeHtml(service.kind)}">`
    + `<strong>⚠️ ${escapeHtml(copy.title)}</strong><p>${escapeHtml(copy.body)}</p>`
    + `${serviceAction(service.kind, text(bot?.orvik_id), copy.action).replace('link-button', 'quiet-action')}</div>`;
}

function missingCard(bot) {
  const orvikId = text(bot?.orvik_id);
  return workspaceMissingCard(bot, { isDefault: directLinePaneEnv.isDefault(orvikId),
    busy: directLinePaneEnv.rosterBusy(), archiveDialog: directLinePaneEnv.archiveDialog(bot) });
}

/** The status line's notices, in order: the stopped service, then a chat that is not connected. */
export function directLineStatusNotices(bot, service) {
  const orvikId = text(bot?.orvik_id);
  const notices = [];
  const copy = directLineServiceNoticeCopy(service?.kind, codenameOf(bot));
  if (copy && bot?.workspace_missing !== true) {
    notices.push({ key: 'service', tone: 'warn', text: copy.title, detail: copy.body,
      action: serviceAction(service.kind, orvikId, copy.action) });
  }
  if (directLinePaneEnv.connected(bot) === false) {
    notices.push({ key: 'not-connected', tone: 'warn', text: 'Not connected to an AI chat — tasks wait', detail: '',
      action: `<button type="button" class="link-button" data-cv-handoff="${escapeHtml(orvikId)}">Connect an AI app</button>` });
  }
  return notices;
}

// Which chats' status lines show all their notices: for the page's lifetime.
const expandedStatusLines = new Set();

export function toggleStatusLine(key) {
  if (expandedStatusLines.has(key)) expandedStatusLines.delete(key);
  else expandedStatusLines.add(key);
}

/** The first notice, and "{n} more" that unfolds the rest. */
export function ux7StatusLine(key, notices) {
  if (!notices.length) return '';
  const open = expandedStatusLines.has(key);
  const shown = open ? notices : notices.slice(0, 1);
  const rows = shown.map((notice) => `<p class="ux7-status-row" data-ux7-status-notice="${escapeHtml(notice.key)}"`
    + ` data-tone="${escapeHtml(notice.tone)}"${notice.detail ? ` title="${escapeHtml(notice.detail)}"` : ''}>`
    + `<span>${escapeHtml(notice.text)}</span> ${notice.action}</p>`).join('');
  const more = notices.length > 1
    ? `<button type="button" class="link-button ux7-status-more" data-ux7-status-more="${escapeHtml(key)}"`
      + ` aria-expanded="${open}">${open ? 'Show less' : `${notices.length - 1} more`}</button>` : '';
  return `<div class="ux7-status" role="status">${rows}${more}</div>`;
}

/** The task composer of the Direct line. */
export function chatDirectComposer(bot, plan) {
  if (!plan) return '';
  const phone = directLinePaneEnv.phoneComposer(bot, plan);
  if (phone) return phone;
  const orvikId = plan.orvikId;
  const draft = String(state.orderDrafts?.[orvikId] ?? '');
  const pending = state.orderPending === true;
  const validation = taskDraftValidation(orvikId);
  const attachmentError = state.chats?.directAttachmentError?.[orvikId] || directLinePaneEnv.skillNotice(orvikId) || '';
  const hint = taskComposerHintText(validation, attachmentError);
  const hintState = taskComposerHintState(validation, attachmentError);
  const box = `<textarea class="cinput" rows="1" ${plan.inputAttribute}="${escapeHtml(orvikId)}"`
    + ` data-stable-key="direct-composer-input" placeholder="${escapeHtml(plan.placeholder)}">${escapeHtml(draft)}</textarea>`;
  const send = v7SendButton('data-action="send-owner-order"', plan.sendLabel, validation.ok, pending);
  const hintLine = `<p class="sendas composer-hint" data-composer-hint data-composer-hint-state="${hintState}"`
    + `${hintState === 'attachment-error' ? ' data-direct-attachment-error' : ''}${hint ? '' : ' hidden'}`
    + ` role="status" aria-live="polite" aria-atomic="true">${escapeHtml(hint)}</p>`;
  const drop = directLinePaneEnv.fileDialogs() === true ? ' · Drop files anywhere to attach' : '';
  const keys = hint ? '' : `<p class="v7-keys" aria-hidden="true"><kbd>Enter</kbd> ${escapeHtml(plan.sendLabel.toLowerCase())}`
    + ` · <kbd>Shift</kbd>+<kbd>Enter</kbd> new line${drop}</p>`;
  return `<div class="v6-composer v7-composer" data-direct-task-drop-target="${escapeHtml(orvikId)}">`
    + `${v7Tray(directLinePaneEnv.trayChips(orvikId), `dl:${orvikId}`, directLinePaneEnv.trayExtra(orvikId))}`
    + `<div class="crow v7-box">${directLinePaneEnv.composerPaperclip(bot, orvikId)}${box}${send}</div>${hintLine}${keys}</div>`;
}

function emptyHero(bot) {
  return '<div class="empty-hero"><h2>This line is ready</h2>'
    + `<p>${escapeHtml(`Anything you type here becomes a ${T('taskNoun')} for `)}${isolatedText(codenameOf(bot))}. `
    + `${escapeHtml('Try a small one — “introduce yourself” works fine.')}</p></div>`;
}

/**
 * The cards that describe the present, in their order; quiet about their own
 * read errors while the service folds. With a record list (the normal view)
 * the approval cards and connect requests join the stream there instead.
 */
export function directLinePresentCards(bot, service, records = null) {
  const orvikId = text(bot?.orvik_id);
  const quietError = service.fold === true;
  return [
    service.kind && bot?.workspace_missing === true ? directLineServiceNoticeCard(bot, service) : '',
    quietError ? '' : directLinePaneEnv.templateStatus(orvikId),
    directLinePaneEnv.hostApprovalCards(bot, { quietError }),
    directLinePaneEnv.decisionCards(bot, records),
    directLinePaneEnv.collaborationCards(bot, { quietError }),
    v6EventCards(bot, '', records),
    directLinePaneEnv.phoneProblemCards(bot),
  ].join('');
}

/** Whether an answered card stays on screen while "Show only these" is on: it was waiting when the view was turned on. */
export function directLineOnlyWaitingKeep(orvikId, id) {
  const shown = state.chats?.onlyWaitingShown;
  return Boolean(shown) && shown.orvikId === text(orvikId) && (shown.ids ?? []).includes(text(id));
}

/** The pill: "Show only these" on, with what waits right now recorded, or off. */
export function toggleOnlyWaiting(orvikId) {
  const id = text(orvikId);
  if (!id) return;
  state.chats ??= {};
  if (state.chats.onlyWaiting === id) {
    state.chats.onlyWaiting = '';
    state.chats.onlyWaitingShown = null;
  } else {
    state.chats.onlyWaiting = id;
    state.chats.onlyWaitingShown = { orvikId: id, ids: [...directLinePaneEnv.waitingDecisionIds(id)].map(text) };
  }
}

/**
 * Who a Direct line entry's run belongs to: a phone's own author for its
 * rows, "owner" for a task, "orvik" for its notes, and nobody (never joins a
 * run) for a focus fact or row, a system entry or a line the core sent.
 */
export function directLineStreamAuthor(entry) {
  if (directLinePaneEnv.isPhoneEntry(entry)) return directLinePaneEnv.phoneAuthor(entry);
  if (entry?.focusFact || entry?.focus || entry?.direction === 'system' || isCoreSentLine(entry)) return '';
  return entry?.direction === 'order' ? 'owner' : 'orvik';
}

function drawEntry(bot, entry, annotated) {
  if (directLinePaneEnv.isPhoneEntry(entry)) return directLinePaneEnv.drawPhoneEntry(bot, entry, annotated);
  if (entry.focusFact) return directLinePaneEnv.focusFact(text(bot?.orvik_id), entry);
  if (entry.direction === 'system') return v6DirectLifecycleReceipt(entry);
  const origin = text(entry.origin);
  if (origin === 'owner_cancel') return v6OwnerCancelMessageRow(bot, entry);
  if (origin === 'peer_stop') return v6PeerStopMessageRow(bot, entry);
  return isCoreSentLine(entry) ? ownerCardResultRecord(bot, entry) : v6DirectBubble(text(bot?.orvik_id), entry, annotated);
}

// ---------------------------------------------------------------------------
// A long line draws the rows near its view (list-window.js)

function streamScroller(doc, orvikId) {
  // By class: matching an attribute on every element of a long conversation costs a paint.
  for (const pane of doc?.getElementsByClassName?.('convo-pane') ?? []) {
    if (pane.getAttribute('data-direct-line') !== orvikId) continue;
    // The scroller is one of the pane's own children; a paint asks for it several times.
    for (let child = pane.firstElementChild; child; child = child.nextElementSibling) {
      if (child.classList.contains('convo-scroll')) return child;
    }
    return pane.querySelector('.convo-scroll');
  }
  return null;
}

// A selector of the form [name="value"] read back into the attribute text a row's markup carries.
function markupOfSelector(selector) {
  const found = /^\[([a-z-]+)="((?:[^"\\]|\\.)*)"\]$/.exec(text(selector));
  if (!found) return '';
  const value = found[2].replace(/\\(3c |.)/g, (all, one) => (one === '3c ' ? '<' : one));
  return `${found[1]}="${escapeHtml(value)}"`;
}

// Rows drawn wherever they are: the target of a jump or its arrival mark
// while its highlight lasts, and the bubble whose menu is open.
function keptStreamRows(orvikId, places) {
  const wanted = [];
  const mark = state.chats?.dlHighlight;
  if (mark?.orvikId === orvikId && Number(mark.until) > (Number(state.now) || Date.now())) {
    const attribute = markupOfSelector(mark.selector);
    if (attribute) wanted.push(attribute);
  }
  const menu = state.chats?.ctxMenu;
  if (menu?.type === 'msg' && text(menu.mid).startsWith(`dl:${orvikId}:`)) wanted.push(`data-cv-mid="${escapeHtml(menu.mid)}"`);
  return placesCarrying(places, wanted);
}

// The lines opened last keep their windows (a window holds its line's rows
// and their heights); an older one is made again when opened, so a session
// through many orviks' lines keeps none of the lines it left behind.
const streamWindows = listWindowFamily((orvikId) => {
  const listKey = `direct-stream:${orvikId}`;
  return createListWindow({
    list: { listKey, tag: 'div', attrs: 'class="v7-stream"' },
    scroller: (doc) => streamScroller(doc, orvikId), body: (doc) => listBodyIn(streamScroller(doc, orvikId), listKey),
    kept: (doc, places) => keptStreamRows(orvikId, places), rowHeight: 60, gapClass: 'stream-gap',
    // A line opens on its newest note: drawn from its top, it was drawn and laid out again once scrolled there.
    followsEnd: CONVERSATION_STREAM_FOLLOW_PX,
  });
}, KEPT_TIMELINES);

const streamWindow = (orvikId) => streamWindows.of(orvikId);

/** After a paint or a scroll of a Direct line: the rows near its view, when they changed. */
export function redrawDirectLineWindows(event = null, doc = globalThis.document) {
  streamWindows.redraw(event, doc);
}

/** The line's selection bar: its own selection's, else the first of its phones' that has one. */
export function directLineSelBar(orvikId) {
  return directLinePaneEnv.selectionBar([`${orvikId}:${DIRECT_LINE_CONTACT}`, ...directLinePaneEnv.phoneSelectionScopes(orvikId)]);
}

/** One orvik's Direct line. */
export function chatDirectPane(row) {
  const orvikId = text(row?.bot?.orvik_id ?? row?.orvikId ?? row?.identity);
  const bot = bots().find((one) => one.orvik_id === orvikId) ?? row?.bot;
  if (!bot) return '';
  directLinePaneEnv.loadOwnerLine(orvikId);
  directLinePaneEnv.loadFieldOffice(orvikId);
  directLinePaneEnv.loadOwnerLinePending(orvikId);

  // A note that carries an approval card is drawn as its card, never as a
  // bubble; a phone's answer to a card is drawn with its card.
  const kept = lineTimeline(orvikId, bot);
  const { entries, timeline } = kept;
  const igniting = directLinePaneEnv.igniting(orvikId);
  const failed = directLinePaneEnv.failed(orvikId);
  const error = state.ownerLineErrors?.[orvikId] ?? '';
  const total = directLineWaitingTotal(directLinePaneEnv.decisionCounts(bot));
  // With nothing left waiting the view ends for good: the next card must not fold the line away by itself.
  if (state.chats?.onlyWaiting === orvikId && total === 0) {
    state.chats.onlyWaiting = '';
    state.chats.onlyWaitingShown = null;
  }
  const onlyWaiting = directLineShowOnlyWaiting(state.chats?.onlyWaiting, orvikId, total);
  const service = directLineServiceState(bot);
  const records = onlyWaiting ? null : [...directLinePaneEnv.streamRecords(bot, state.fieldOffices?.[orvikId] ?? null)];
  const present = directLinePresentCards(bot, service, records);

  let body;
  if (onlyWaiting) {
    // No task waits on its own under the present status words: a task that waits for the owner is its approval card.
    body = present;
  } else {
    kept.stream = keptStreamEntries(kept.stream ?? null, timeline, {
      key: row?.key ?? `dl:${orvikId}`, at: (entry) => entry.created_at,
      author: directLineStreamAuthor,
      incoming: (entry) => (directLinePaneEnv.isPhoneEntry(entry) ? directLinePaneEnv.phoneAuthor(entry).endsWith(':in')
        : entry.direction === 'report' && !entry.focusFact),
      draw: (entry, annotated) => drawEntry(bot, entry, annotated),
      records,
    });
    const { rows, since } = kept.stream;
    body = [
      failed ? workspaceFailureCard(bot, directLinePaneEnv.recoveryMessage(orvikId), {
        isDefault: directLinePaneEnv.isDefault(orvikId), busy: directLinePaneEnv.rosterBusy(),
        archiveDialog: directLinePaneEnv.archiveDialog(bot) }) : '',
      error && !service.fold
        ? contactHistoryErrorCard(presentError(error, 'This conversation could not be read just now.'), orvikId, '') : '',
      streamWindow(orvikId).markup(rows, globalThis.document, null, since),
      directLinePaneEnv.phoneFileCards(bot),
      directLinePaneEnv.phoneUnsent(bot),
      !timeline.length && !records.length && !igniting ? emptyHero(bot) : '',
      igniting ? workspaceStartingReceipt(bot) : '',
      ownerTaskPickupReceipt(bot),
      v6OrderReceipt(orvikId, entries),
      present,
    ].join('');
  }
  // The layout says it holds the Focus panel: found by :has(), every note
  // added to the line restyled it.
  const focus = directLinePaneEnv.focusPanel(bot);
  // Keyed as a pane of its own kind: a contact's pane giving way to it, or it
  // to one, is drawn afresh, not morphed element by element into the other.
  return `<div class="direct-line-layout"${focus ? ' data-focus-beside' : ''} data-stable-key="pane:direct-line"><section class="convo-pane"`
    + ` data-direct-line="${escapeHtml(orvikId)}"${onlyWaiting ? ' data-direct-only-waiting="true"' : ''}>`
    + `${directLineHighlightStyle(orvikId)}${directLineHead(bot, total)}${ux7StatusLine(row?.key ?? `dl:${orvikId}`, directLineStatusNotices(bot, service))}`
    + `${directLineSelBar(orvikId)}`
    + conversationScroll(` data-contacts-self-stream data-file-drop-zone="direct:${escapeHtml(orvikId)}"`, body)
    + `${chatDirectComposer(bot, directLineTaskComposer(orvikId, codenameOf(bot)))}</section>`
    + `${focus}</div>`;
}
