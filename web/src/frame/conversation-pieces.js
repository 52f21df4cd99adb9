// The pieces of a conversation pane that the owner line shares with the
// contact conversations: the head every chat wears, the start, loading and
// failure notices of an orvik's workspace, the read error card, records
// placed in a stream with their folded runs, the one-line summary of a
// body, and a time limit for a step that may never answer.

import { state } from '../core/app-state.js';
import { escapeHtml, isolatedText, sentenceMarkup } from '../core/markup.js';
import { workspaceConnectBudgetView } from '../core/readiness-model.js';
import { streamRunLabel } from '../core/conversation-stream-model.js';

const text = (value) => String(value ?? '').trim();
const codenameOf = (row) => text(row?.codename) || text(row?.display_name) || text(row?.orvik_id) || 'your ORvik';

// ---------------------------------------------------------------------------
// Records in a stream

/** A row nobody typed: an approval and its answer, a connection outcome, a work session summary. */
export function streamRecord(key, time, waiting, alone, draw) {
  return { kind: 'stream-record', key: text(key), created_at: time, waiting: waiting === true, alone: alone === true,
    draw: typeof draw === 'function' ? draw : () => '' };
}

export const isStreamRecord = (item) => item?.kind === 'stream-record';

/** The line of a folded run; opening it shows the records it holds (`state.chats.recordRunOpen`). */
export function streamRecordRunMarkup(run, paint = (row) => row.item.draw()) {
  const key = text(run?.key);
  const rows = Array.isArray(run?.rows) ? run.rows : [];
  const open = state.chats?.recordRunOpen?.[key] === true;
  return `<div class="v7-record-run" data-stream-record-run="${escapeHtml(key)}"`
    + ` data-stable-key="record-run:${escapeHtml(key)}">`
    + `<button type="button" class="v7-record-run-toggle" data-cv-record-run="${escapeHtml(key)}"`
    + ` aria-expanded="${open}">${escapeHtml(streamRunLabel(rows.length, open))}</button>`
    + `${open ? rows.map((row) => paint(row)).join('') : ''}</div>`;
}

/**
 * One centred line of a record: its glyph, its words (also the tooltip) and
 * actions at its end; with more to say, the words open the rest in place
 * (`state.chats.recordOpen`).
 */
export function streamRecordLine({ key, glyph = '', tone = '', words = '', more = '', actions = '', attrs = '' } = {}) {
  const id = text(key);
  const open = Boolean(more) && state.chats?.recordOpen?.[id] === true;
  const mark = glyph ? `<span class="record-glyph" data-tone="${escapeHtml(tone)}" aria-hidden="true">${escapeHtml(glyph)}</span>` : '';
  const said = more
    ? `<button type="button" class="record-words" data-cv-recordtoggle="${escapeHtml(id)}" aria-expanded="${open}"`
      + ` title="${escapeHtml(words)}">${escapeHtml(words)}</button>`
    : `<span class="record-words" title="${escapeHtml(words)}">${escapeHtml(words)}</span>`;
  return `<div class="stream-record-line" data-stream-record="${escapeHtml(id)}" data-stable-key="${escapeHtml(id)}"${attrs}>`
    + `<p class="record-line">${mark}${said}${actions}</p>${open ? `<div class="record-more">${more}</div>` : ''}</div>`;
}

/** Opens or closes one key of an open-state map under `state.chats`. */
export function toggleOpenKey(mapName, key) {
  const id = text(key);
  if (!id || !state.chats) return;
  const open = { ...(state.chats[mapName] ?? {}) };
  if (open[id]) delete open[id];
  else open[id] = true;
  state.chats[mapName] = open;
}

export function toggleRecordRun(key) {
  toggleOpenKey('recordRunOpen', key);
}

// ---------------------------------------------------------------------------
// The head of a conversation

/** One button of mark, name and subtitle that opens the Info panel, then the More menu. */
export function ux7ConversationHead(key, name, mark, sub, extraName = '', { infoTitle = 'Contact info', subNames = [] } = {}) {
  const shown = text(name);
  const open = state.chats?.infoOpen === true;
  const infoWord = infoTitle ? infoTitle.toLowerCase() : 'info';
  const label = `${shown} — ${open ? 'close' : 'open'} ${infoWord}`;
  const tip = open ? `Close ${infoWord}` : infoTitle || 'Open info';
  return `<header class="ux7-head" data-ux7-head="${escapeHtml(key)}">`
    + `<button type="button" class="ux7-head-open" data-ux7-info-open aria-expanded="${open}"`
    + ` aria-label="${escapeHtml(label)}" title="${escapeHtml(tip)}">${mark}`
    + `<span class="ux7-head-text"><span class="ux7-head-name">${escapeHtml(shown)}${extraName}</span>`
    + `<span class="ux7-head-sub">${sentenceMarkup(sub, subNames)}</span></span></button>`
    + `<button type="button" class="icon-action ux7-head-more" data-ux7-headmore="${escapeHtml(key)}"`
    + ` aria-haspopup="menu" aria-label="${escapeHtml(`More actions for ${shown}`)}" title="More">⋯</button></header>`;
}

// ---------------------------------------------------------------------------
// Notices of a conversation and of its orvik's workspace

// The message area of the conversation pane built last. A change that
// shows in the message area alone (the workspace starting, failing or up) is
// drawn into it alone: the screen reads it back right after the pane is built.
let scrollBuilt = '';

/**
 * A conversation's message area: its scroller, which holds the stream and the
 * cards under it; `covered` while an opened collaboration stands over the chat.
 */
export function conversationScroll(attributes, body, covered = false) {
  scrollBuilt = `<div class="convo-scroll${covered ? ' collab-main-open' : ''}" id="convoScroll"${attributes}>${body}</div>`;
  return scrollBuilt;
}

/** The message area of the pane built last, taken: each is read back once, by the paint that built it. */
export function takeConversationScroll() {
  const built = scrollBuilt;
  scrollBuilt = '';
  return built;
}

export function contactHistoryErrorCard(error, orvikId, contactId) {
  return '<div class="receipt receipt-error" role="alert" data-cv-history-error>'
    + `<span>${escapeHtml(error)}</span> <button type="button" class="quiet-action"`
    + ` data-cv-history-retry="${escapeHtml(text(orvikId))}" data-cv-history-contact="${escapeHtml(text(contactId))}">`
    + 'Try again</button></div>';
}

export function conversationLoadingReceipt() {
  return '<p class="receipt" role="status" data-cv-loading>Loading this conversation…</p>';
}

/** Whether this orvik's start has outlasted its minute. */
export function workspaceStartingBudget(row, now = Number(state.now) || Date.now()) {
  return workspaceConnectBudgetView({ subscription: state.workspaceSubscription, targetId: text(row?.orvik_id),
    connectingSince: state.workspaceConnectingSince, now });
}

function startRetryButton(id, label) {
  return `<button type="button" class="quiet-action" data-readiness-retry="${escapeHtml(id)}">${label}</button>`;
}

/**
 * The words of an orvik's start: one calm sentence within its minute; past
 * it a title and a body that say it still hasn't started.
 */
export function workspaceStartingCopy(name, exhausted) {
  if (exhausted) {
    return Object.freeze({ exhausted: true, title: `⚠️ ${name} still hasn't started`,
      body: `Quillmere has been waiting for ${name}'s local service and it hasn't answered. Anything already sent is safe.` });
  }
  return Object.freeze({ exhausted: false, title: '', body: `Starting ${name}… messages load here in a moment.` });
}

/** Calm within the start's minute; past it a card that says so and offers the retry. */
export function workspaceStartingReceipt(row) {
  const id = text(row?.orvik_id);
  const name = codenameOf(row);
  const copy = workspaceStartingCopy(name, workspaceStartingBudget(row).exhausted);
  if (copy.exhausted) {
    return `<div class="receipt receipt-warn" role="status" data-workspace-starting="${escapeHtml(id)}" data-budget-exhausted>`
      + `<strong>${sentenceMarkup(copy.title, [name])}</strong>`
      + `<p>${sentenceMarkup(copy.body, [name])}</p>`
      + `${startRetryButton(id, 'Try again')}</div>`;
  }
  return `<p class="receipt" role="status" data-workspace-starting="${escapeHtml(id)}">${sentenceMarkup(copy.body, [name])}</p>`;
}

export function liveUpdatesStartingReceipt(row) {
  const id = text(row?.orvik_id);
  const name = codenameOf(row);
  if (workspaceStartingBudget(row).exhausted) {
    return `<div class="receipt receipt-warn" role="status" data-live-updates-starting="${escapeHtml(id)}" data-budget-exhausted>`
      + `<p>${isolatedText(name)}'s local service hasn't answered, so new messages won't arrive here on their own yet. `
      + 'What\'s already here is complete.</p>'
      + `${startRetryButton(id, 'Try again')}</div>`;
  }
  return `<p class="receipt" role="status" data-live-updates-starting="${escapeHtml(id)}">`
    + `Still starting ${isolatedText(name)} — new messages will appear here on their own once it's ready.</p>`;
}

/**
 * An orvik whose saved workspace is gone: nothing restores it here; the
 * owner archives it (or, for the default, makes another one first).
 */
export function workspaceMissingCard(row, { isDefault = false, busy = false, archiveDialog = '' } = {}) {
  const id = text(row?.orvik_id);
  const name = isolatedText(codenameOf(row));
  const next = isDefault
    ? `<p>${name} is your default ORvik, so make another ORvik the default first, then archive ${name}.</p>`
      + '<button type="button" class="quiet-action" data-nav="recruitment">Create another ORvik</button>'
    : `<p>Archive ${name} to take it off your list. Your other ORviks are not affected.</p>`
      + `<button type="button" class="quiet-action" data-orvik-governance="archive" data-orvik-id="${escapeHtml(id)}"`
      + `${busy ? ' disabled' : ''}>Archive ${name}</button>${archiveDialog}`;
  return `<div class="receipt receipt-error" role="alert" data-workspace-missing="${escapeHtml(id)}">`
    + `<strong>⚠️ ${name}'s workspace isn't on this computer</strong>`
    + `<p>${name} is still on your list, but its saved workspace was removed from this computer. `
    + `Quillmere won't start ${name} here, so nothing new is created in its place.</p>`
    + `${next} ${startRetryButton(id, 'Check again')}</div>`;
}

/** "Could not start" with the recovery words and its own Retry; a missing workspace says so instead. */
export function workspaceFailureCard(row, recoveryMessage, missing = {}) {
  if (row?.workspace_missing === true) return workspaceMissingCard(row, missing);
  const id = text(row?.orvik_id);
  return `<div class="receipt receipt-error" role="alert" data-workspace-failure="${escapeHtml(id)}">`
    + `<strong>⚠️ Could not start ${isolatedText(codenameOf(row))}</strong>`
    + `<p>${escapeHtml(recoveryMessage)}</p>`
    + `${startRetryButton(id, 'Retry')}</div>`;
}

/**
 * The drawers of a conversation's event cards, filled by the features that
 * read them: connect requests (with records for their settled outcomes),
 * the offers that name no conversation, the team template offers of a
 * contact (or, without one, of the Direct line) and, for a contact only,
 * that contact's skill updates.
 */
export const eventCardHooks = {
  connectRequests: () => '',
  fileOffers: () => '',
  templateOffers: () => '',
  skillUpdates: () => '',
};

/**
 * The event cards of one conversation, in order. With a record list (the
 * Direct line's normal view) the connect requests join the stream as
 * records; the offers stay cards; the skill updates come last.
 */
export function v6EventCards(bot, contactId = '', records = null) {
  const orvikId = text(bot?.orvik_id);
  if (!orvikId) return '';
  const contact = text(contactId);
  return eventCardHooks.connectRequests(orvikId, contact, records)
    + (contact ? '' : eventCardHooks.fileOffers(orvikId))
    + eventCardHooks.templateOffers(orvikId, contact)
    + (contact ? eventCardHooks.skillUpdates(orvikId, contact) : '');
}

// ---------------------------------------------------------------------------
// A body in one line

export function journalSummaryLine(body) {
  const lines = String(body ?? '').split(/\r?\n/).map((line) => line.trim()).filter(Boolean);
  const first = lines[0] ?? '';
  if (first.length > 160) return { line: `${first.slice(0, 159)}…`, truncated: true };
  return { line: first, truncated: lines.length > 1 };
}

// ---------------------------------------------------------------------------
// A time limit

/** The promise's result, or a rejection naming the step that did not answer in time; the timer is always cleared. */
export function within(promise, ms, step, { setTimer = globalThis.setTimeout, clearTimer = globalThis.clearTimeout } = {}) {
  let timer = null;
  const limit = new Promise((_, reject) => {
    timer = setTimer(() => reject(new Error(`${step} did not answer`)), ms);
  });
  return Promise.race([Promise.resolve(promise), limit]).finally(() => clearTimer(timer));
}

// The daemon's own lines in a Direct line: a chat's cancel message, a
// collaboration's stop message and how an approval card was answered on a
// device. They are not the owner's tasks: no status, no verb, nothing to select.
const CORE_SENT_ORIGINS = new Set(['owner_cancel', 'peer_stop', 'owner_card_result']);

export function isCoreSentLine(entry) {
  return typeof entry?.origin === 'string' && CORE_SENT_ORIGINS.has(entry.origin.trim());
}
