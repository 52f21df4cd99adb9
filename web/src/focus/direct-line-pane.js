// The Direct line pane: one orvik's line with the owner in the Chats view.
// The header and status line, the timeline of tasks, reports and the
// daemon's own lines, each task's status line and cancel row, the send
// receipt or settlement, the workspace cards, the present cards and the task
// composer. Every read it asks for is unforced and parks through the ignition
// gate while the orvik's daemon starts.

import { state, bots } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { presentError, validateTaskDraft } from '../core/error-presentation.js';
import { KeyedList } from '../frame/keyed-list.js';
import { renderOrvikIdentityIcon } from '../roster/orvik-identity-icon.js';
import { chatPresenceWord, presenceView } from '../conversations/conversation-list-model.js';
import { streamTimeMarkup } from '../conversations/conversation-stream-model.js';
import { conversationStreamEntries, messageMoreButton, streamMetaRow } from '../conversations/contact-stream.js';
import {
  taskComposerHintState, taskComposerHintText, v7SendButton, v7Tray,
} from '../conversations/composer-pieces.js';
import {
  contactHistoryErrorCard, isCoreSentLine, journalSummaryLine, v6EventCards, workspaceFailureCard, workspaceStartingReceipt,
} from './conversation-pieces.js';
import { isOwnerTaskRow, normalizeChatEntries } from './field-office-model.js';
import {
  directLineHeadStatus, directLineShowOnlyWaiting, directLineTaskComposer, directLineTaskStatus, directLineWaitingLine,
  directLineWaitingTotal,
} from './direct-line-model.js';
import {
  ownerTaskBacklogPickups, ownerTaskCancelKey, ownerTaskCancelOutcome, ownerTaskRowsOf, OWNER_TASK_CANCEL_QUESTION,
  OWNER_TASK_KEEP_LABEL,
} from './open-tasks-model.js';
import { ownerTaskSubmitView } from './owner-task-submit-model.js';
import { T } from '../core/vocab.js';

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());
const codenameOf = (bot) => text(bot?.codename) || text(bot?.display_name) || text(bot?.orvik_id) || 'your ORvik';

/** What the pane asks of the rest of the page; filled by the installer. */
export const directLinePaneEnv = {
  loadOwnerLine: () => {},
  loadOwnerLinePending: () => {},
  loadFieldOffice: () => {},
  igniting: () => false,
  failed: () => false,
  recoveryMessage: () => '',
  decisionCounts: () => ({}),
  presentCards: () => '',
  connected: () => null,
  appName: () => '',
  queuedSentence: () => '',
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
      || (kept === 'update' && !status) || (kept === 'withdrawn' && status && status.state !== 'withdrawn');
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

// A long line repaints often: a bubble whose row, place in its run,
// selection, status and cancel row are unchanged is the same string again.
const bubbleMemo = new WeakMap();

/** One task or report bubble. */
export function v6DirectBubble(orvikId, entry, row) {
  const own = entry.direction === 'order';
  const id = entry.source === 'binding_history' ? '' : text(entry.id);
  const scope = `${orvikId}:__self__`;
  const selected = Boolean(id) && state.selectMode?.on === true && state.selectMode?.scope === scope
    && (state.selectMode?.selection?.ids ?? []).includes(id);
  const status = own && id ? ownerTaskBubbleStatus(orvikId, entry) : null;
  const cancel = own && id ? ownerTaskCancelRow(orvikId, id, status) : '';
  const signature = `${orvikId}|${row?.runEnd !== false}|${selected}|${status?.state ?? ''}|${status?.text ?? ''}|${cancel}`;
  const held = bubbleMemo.get(entry);
  if (held?.signature === signature) return held.html;
  const identity = id ? ` tabindex="-1" aria-haspopup="menu" data-cv-mid="dl:${escapeHtml(orvikId)}:${escapeHtml(id)}"`
    + `${own ? ` data-owner-task-id="${escapeHtml(id)}"` : ''}` : '';
  const words = entry.body || "The text of this message wasn't saved.";
  const html = `<div class="msg ${own ? 'out' : 'in'}${selected ? ' selected' : ''}"${identity}>`
    + `${id ? messageMoreButton() : ''}<div class="bubble">${escapeHtml(words)}</div>`
    + `${streamMetaRow(streamTimeMarkup(entry.created_at, row))}`
    + `${statusLineMarkup(orvikId, entry, status)}${cancel}</div>`;
  bubbleMemo.set(entry, { signature, html });
  return html;
}

// The line's rows keep their identity while their notes do, so the bubble
// memo holds across paints.
const rowMemo = new WeakMap();
function chatRowsOf(notes, history, botName) {
  const rows = [];
  for (const note of notes) {
    let held = rowMemo.get(note);
    if (!held) {
      [held] = normalizeChatEntries({ ownerLine: [note] });
      if (held && note && typeof note === 'object') rowMemo.set(note, held);
    }
    if (held) rows.push(held);
  }
  return [...rows, ...normalizeChatEntries({ history, botName })];
}

function coreSentLine(bot, entry) {
  const name = codenameOf(bot);
  const time = streamTimeMarkup(entry.created_at, null);
  const origin = text(entry.origin);
  if (origin === 'owner_cancel') {
    const body = entry.body ? `: “${escapeHtml(entry.body)}”` : '';
    return `<p class="receipt" data-owner-cancel-message="${escapeHtml(entry.id)}">`
      + `${escapeHtml(`Cancel message sent to ${name}'s chat`)}${body} · ${time}</p>`;
  }
  if (origin === 'peer_stop') {
    return `<p class="receipt" data-peer-stop-message="${escapeHtml(entry.id)}">`
      + `${escapeHtml(`Collaboration stop message sent to ${name}'s chat`)} · ${time}</p>`;
  }
  return `<p class="receipt" data-owner-card-result="${escapeHtml(entry.id)}">`
    + `${escapeHtml(`Your answer went to ${name}'s chat`)}${entry.created_at ? ` · ${time}` : ''}</p>`;
}

/** The backlog receipt: tasks a chat took well after the owner wrote them. */
export function ownerTaskPickupReceipt(bot) {
  const orvikId = text(bot?.orvik_id);
  const rows = ownerTaskBacklogPickups(ownerTaskRowsOf(pendingOf(orvikId)));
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
  const status = connected === null || connected === undefined
    ? "Can't tell right now whether an AI chat is connected"
    : directLineHeadStatus(connected, directLinePaneEnv.appName(bot));
  const mark = renderOrvikIdentityIcon({ kind: 'orvik', id: orvikId, name, size: 34, nameAlreadyVisible: true },
    { decorative: true });
  const profile = T('orvikProfile');
  const stateWord = connected === true ? 'connected' : connected === false ? 'not-connected' : 'unknown';
  return `<header class="ux7-head" data-ux7-head="dl:${escapeHtml(orvikId)}">`
    + `<button type="button" class="ux7-head-open" data-ux7-head-orvik="${escapeHtml(orvikId)}"`
    + ` aria-label="${escapeHtml(`${name} — open ${profile.toLowerCase()}`)}" title="${escapeHtml(`Open ${profile}`)}">${mark}`
    + `<span class="ux7-head-text"><span class="ux7-head-name"><bdi>${escapeHtml(name)}</bdi></span>`
    + `<span class="ux7-head-sub" data-direct-status="${stateWord}" data-presence="${escapeHtml(presence.key)}">`
    + `${escapeHtml(`Your ORvik · ${chatPresenceWord(presence).word} · ${status}`)}</span></span></button>`
    + `<div class="ux7-head-actions">${directLineWaitingPill(orvikId, total)}`
    + `<button type="button" class="btn btn-ghost btn-sm" data-cv-rolecard="${escapeHtml(orvikId)}"`
    + ` aria-label="${escapeHtml(`Open ${name}'s profile`)}">${escapeHtml(profile)}</button></div>`
    + `<button type="button" class="icon-action ux7-head-more" data-ux7-headmore="dl:${escapeHtml(orvikId)}"`
    + ` aria-haspopup="menu" aria-label="${escapeHtml(`More actions for ${name}`)}" title="More">⋯</button></header>`;
}

function statusLine(bot) {
  if (directLinePaneEnv.connected(bot) !== false) return '';
  return `<div class="ux7-status" role="status"><p data-ux7-status-notice="not-connected">`
    + 'Not connected to an AI chat — tasks wait '
    + `<button type="button" class="link-button" data-cv-handoff="${escapeHtml(text(bot?.orvik_id))}">`
    + 'Connect an AI app</button></p></div>';
}

/** The task composer of the Direct line. */
export function chatDirectComposer(bot, plan) {
  if (!plan) return '';
  const orvikId = plan.orvikId;
  const draft = String(state.orderDrafts?.[orvikId] ?? '');
  const pending = state.orderPending === true;
  const validation = validateTaskDraft({ hasTeammate: true, body: draft, pending });
  const attachmentError = state.chats?.directAttachmentError?.[orvikId] ?? '';
  const hint = taskComposerHintText(validation, attachmentError);
  const hintState = taskComposerHintState(validation, attachmentError);
  const box = `<textarea class="cinput" rows="1" ${plan.inputAttribute}="${escapeHtml(orvikId)}"`
    + ` data-stable-key="direct-composer-input" placeholder="${escapeHtml(plan.placeholder)}">${escapeHtml(draft)}</textarea>`;
  const send = v7SendButton('data-action="send-owner-order"', plan.sendLabel, validation.ok, pending);
  const hintLine = `<p class="sendas composer-hint" data-composer-hint data-composer-hint-state="${hintState}"`
    + `${hintState === 'attachment-error' ? ' data-direct-attachment-error' : ''}${hint ? '' : ' hidden'}`
    + ` role="status" aria-live="polite" aria-atomic="true">${escapeHtml(hint)}</p>`;
  const keys = hint ? '' : `<p class="v7-keys" aria-hidden="true"><kbd>Enter</kbd> ${escapeHtml(plan.sendLabel.toLowerCase())}`
    + ' · <kbd>Shift</kbd>+<kbd>Enter</kbd> new line</p>';
  return `<div class="v6-composer v7-composer" data-direct-task-drop-target="${escapeHtml(orvikId)}">`
    + `${v7Tray('', `dl:${orvikId}`, '')}<div class="crow v7-box">${box}${send}</div>${hintLine}${keys}</div>`;
}

function emptyHero(bot) {
  return '<div class="empty-hero"><h2>This line is ready</h2>'
    + `<p>${escapeHtml(`Anything you type here becomes a ${T('taskNoun')} for `)}${isolatedText(codenameOf(bot))}. `
    + `${escapeHtml('Try a small one — “introduce yourself” works fine.')}</p></div>`;
}

/** One orvik's Direct line. */
export function chatDirectPane(row) {
  const orvikId = text(row?.bot?.orvik_id ?? row?.orvikId ?? row?.identity);
  const bot = bots().find((one) => one.orvik_id === orvikId) ?? row?.bot;
  if (!bot) return '';
  directLinePaneEnv.loadOwnerLine(orvikId);
  directLinePaneEnv.loadFieldOffice(orvikId);
  directLinePaneEnv.loadOwnerLinePending(orvikId);

  // A note that carries an approval card is drawn as its card, never as a bubble.
  const notes = (state.ownerLines?.[orvikId] ?? []).filter((note) => !note?.confirmation);
  const entries = chatRowsOf(notes, state.fieldOffices?.[orvikId]?.history ?? [], codenameOf(bot));
  const igniting = directLinePaneEnv.igniting(orvikId);
  const failed = directLinePaneEnv.failed(orvikId);
  const error = state.ownerLineErrors?.[orvikId] ?? '';
  const total = directLineWaitingTotal(directLinePaneEnv.decisionCounts(bot));
  if (state.chats?.onlyWaiting === orvikId && total === 0) state.chats.onlyWaiting = '';

  const draw = (entry, annotated) => (isCoreSentLine(entry) ? coreSentLine(bot, entry) : v6DirectBubble(orvikId, entry, annotated));
  const rows = conversationStreamEntries(entries, {
    key: row?.key ?? `dl:${orvikId}`, at: (entry) => entry.created_at,
    author: (entry) => (isCoreSentLine(entry) ? '' : entry.direction === 'order' ? 'owner' : 'orvik'),
    incoming: (entry) => entry.direction === 'report', draw,
  });
  const present = directLinePaneEnv.presentCards(bot);
  const body = [
    failed ? workspaceFailureCard(bot, directLinePaneEnv.recoveryMessage(orvikId)) : '',
    error ? contactHistoryErrorCard(presentError(error, 'This conversation could not be read just now.'), orvikId, '') : '',
    KeyedList({ listKey: `direct-stream:${orvikId}`, tag: 'div', attrs: 'class="v7-stream"', rows }),
    !entries.length && !igniting && !present ? emptyHero(bot) : '',
    igniting ? workspaceStartingReceipt(bot) : '',
    ownerTaskPickupReceipt(bot),
    v6OrderReceipt(orvikId, entries),
    present,
    v6EventCards(bot),
  ].join('');
  return '<div class="direct-line-layout"><section class="convo-pane"'
    + ` data-direct-line="${escapeHtml(orvikId)}">`
    + `${directLineHead(bot, total)}${statusLine(bot)}`
    + `<div class="convo-scroll" id="convoScroll" data-file-drop-zone="direct:${escapeHtml(orvikId)}">${body}</div>`
    + `${chatDirectComposer(bot, directLineTaskComposer(orvikId, codenameOf(bot)))}</section></div>`;
}
