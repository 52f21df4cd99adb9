// The official feedback line on the page: which orviks carry it, the one
// consent card every door opens, the line's receipts read back from the
// daemon (on opening, on its change events, and on a bounded poll while it
// still works on one), the sends and their settlements, and the cards and
// badges drawn for them. The words a receipt means are the receipt model's;
// what is kept here is in memory only, so a reload reads the daemon again.

import { state, bots, selectedBot } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { displayError, displayCaughtError } from '../core/main-wording.js';
import { showToast } from '../frame/navigation.js';
import { contactKey } from '../conversations/conversation-list-model.js';
import { contactHistoryKey } from '../conversations/contact-hydration.js';
import { feedbackLineBadge } from '../conversations/contacts-cache.js';
import { rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { v7FromChip } from '../conversations/composer-pieces.js';
import {
  FEEDBACK_LINE_CONTACT_ID, feedbackLineReceiptList, feedbackLineReceiptView,
  feedbackReceiptTextKey, feedbackRetryRequest, feedbackSendAttempt, isExactFeedbackOperationId,
  mergeFeedbackOperationRowList, mergeFeedbackOperationRows, pendingFeedbackReceipts, settleFeedbackSend,
} from '../core/feedback-line-receipt.js';

export const KVD_CONTACT_ID = FEEDBACK_LINE_CONTACT_ID;
export const FEEDBACK_RECEIPT_POLL_STEPS_MS = Object.freeze([4_000, 8_000, 15_000, 30_000]);

const NOT_ADDED_FALLBACK = "The feedback contact isn't available right now. Try again in a little while.";
const REFUSED_FALLBACK = "The Quillmere team's channel didn't accept that. Your text is kept.";

/**
 * What the line borrows from the rest of the page, bound once by the wiring:
 * the data store, the repaint, the toast, the conversation reads and moves,
 * the composer's draft reset, the timer the poll waits on (a seam so a
 * test drives the waits instead of sleeping through them), and the
 * platform's randomness each send's operation id is minted from.
 */
export const feedbackEnv = {
  store: null,
  render: () => {},
  toast: (title, body, tone) => showToast(title, body, tone),
  loadContactHistory: () => {},
  loadContacts: () => {},
  openConversation: () => {},
  refreshAfterContactChange: () => {},
  clearComposerDraft: (draftKey) => { if (state.contactDrafts) delete state.contactDrafts[draftKey]; },
  markComposerReset: () => {},
  setTimer: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer: (id) => globalThis.clearTimeout(id),
  randomSource: globalThis.crypto,
};

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const list = (value) => (Array.isArray(value) ? value : []);
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
// A flag kept as a boolean or as one flag per orvik.
const inFlight = (value) => value === true
  || (isObject(value) && Object.values(value).some((one) => one === true));
const isArchived = (row) => row?.archived === true || row?.status === 'archived';
const activeRosterRow = (orvikId) => bots().find((row) => row?.orvik_id === orvikId && !isArchived(row)) ?? null;
const draftKeyOf = (orvikId, contactId) => `${orvikId}::${contactId}`;
const render = () => feedbackEnv.render();

export const feedbackLineKey = (orvikId) => contactKey(orvikId, KVD_CONTACT_ID);

// ---------------------------------------------------------------------------
// Which orviks carry the line, and the consent to add it

const addPending = () => inFlight(state.kvdAddPending);

export function feedbackContactRow(orvikId) {
  const rows = list(state.contactsByOrvik?.[text(orvikId)]?.rows);
  return rows.find((row) => row?.contact_id === KVD_CONTACT_ID) ?? null;
}

export function feedbackSummaryRowExists(orvikId) {
  const id = text(orvikId);
  if (!id || state.kvdKnownAbsentByOrvik?.[id] === true) return false;
  const rows = list(state.chats?.summaries?.conversations);
  return rows.some((row) => row?.identity === id && row?.conversation_id === KVD_CONTACT_ID);
}

export function feedbackLineKnownFor(orvikId, carrier = '') {
  const id = text(orvikId);
  if (!id) return false;
  return id === text(carrier) || feedbackSummaryRowExists(id) || Boolean(feedbackContactRow(id));
}

export function feedbackLineOffered(bot) {
  const id = text(bot?.orvik_id);
  if (!id) return false;
  const entry = state.contactsByOrvik?.[id];
  // Asked on every paint: read the list once; a failed read is retried by
  // the list's own readers, never again from here on each paint.
  if (!entry) feedbackEnv.loadContacts(id);
  return entry?.loaded === true && !entry.error && !feedbackContactRow(id);
}

const orvikName = (bot) => text(bot?.codename) || text(bot?.orvik_id);

export function feedbackLineConfirmation(bot) {
  const id = text(bot?.orvik_id);
  if (!id || state.kvdAddConfirmFor !== id) return '';
  const name = orvikName(bot);
  const busy = addPending();
  const disabled = busy ? ' disabled' : '';
  return `<div class="contact-add-kvd-confirm feedback-line-entry" role="alertdialog"`
    + ` aria-label="${escapeHtml(`Add the Quillmere feedback line to ${name}`)}">`
    + `<p>${escapeHtml(`Add the Quillmere feedback line to ${name}? It is a service account run by the Quillmere team,`
      + ' takes text only, and can be removed any time.')}</p>`
    + `<button type="button" class="primary small" data-add-kvd-confirm="${escapeHtml(id)}"${disabled}>`
    + `${busy ? 'Adding…' : 'Add'}</button>`
    + `<button type="button" class="ghost small" data-add-kvd-cancel="${escapeHtml(id)}"${disabled}>Not now</button></div>`;
}

export function feedbackLineEntry(bot) {
  if (!feedbackLineOffered(bot)) return '';
  const id = text(bot?.orvik_id);
  if (state.kvdAddConfirmFor === id) return feedbackLineConfirmation(bot);
  return `<div class="feedback-line-entry"><button type="button" class="linkish" data-add-kvd="${escapeHtml(id)}">`
    + 'Add the Quillmere feedback line</button></div>';
}

export function armFeedbackLineAdd(orvikId, origin = '') {
  const id = text(orvikId);
  if (!id || !activeRosterRow(id) || addPending()) return false;
  state.kvdAddConfirmFor = id;
  state.kvdAddOpenFrom = text(origin);
  if (state.chats) state.chats.asMenu = false;
  return true;
}

export function cancelFeedbackLineAdd(orvikId = '') {
  if (addPending()) return false;
  const id = text(orvikId);
  if (id && id !== state.kvdAddConfirmFor) return false;
  state.kvdAddConfirmFor = '';
  state.kvdAddOpenFrom = '';
  return true;
}

/**
 * The line's contact was removed from `orvikId`: a card armed for that orvik,
 * or opened from that conversation, has nothing left to add; any other card
 * stays. True when it closed one.
 */
export function cancelFeedbackLineAddOnRemoval(orvikId, conversationKey = '') {
  const armed = text(state.kvdAddConfirmFor);
  if (!armed) return false;
  const key = text(conversationKey);
  if (armed !== text(orvikId) && !(key && text(state.kvdAddOpenFrom) === key)) return false;
  return cancelFeedbackLineAdd();
}

export function advanceContactListGeneration(orvikId) {
  const id = text(orvikId);
  if (!id) return;
  if (!isObject(state.contactListGenerationByOrvik)) state.contactListGenerationByOrvik = {};
  state.contactListGenerationByOrvik[id] = (Number(state.contactListGenerationByOrvik[id]) || 0) + 1;
}

export function cacheVerifiedFeedbackContact(orvikId) {
  const id = text(orvikId);
  if (!id) return;
  if (isObject(state.kvdKnownAbsentByOrvik)) delete state.kvdKnownAbsentByOrvik[id];
  if (!isObject(state.contactsByOrvik)) state.contactsByOrvik = {};
  const entry = state.contactsByOrvik[id] ?? {};
  if (list(entry.rows).some((row) => row?.contact_id === KVD_CONTACT_ID)) return;
  state.contactsByOrvik[id] = {
    ...entry,
    rows: [...list(entry.rows), { contact_id: KVD_CONTACT_ID, name: 'kvd', alias: 'kvd', unread_count: 0 }],
    loaded: true,
    error: '',
  };
}

export async function confirmFeedbackLineAdd() {
  if (addPending()) return;
  const target = text(state.kvdAddConfirmFor);
  const origin = text(state.kvdAddOpenFrom);
  if (!target || !activeRosterRow(target)) return;
  state.kvdAddPending = true;
  render();
  try {
    const answer = await feedbackEnv.store.feedbackContactAdd(target);
    if (answer?.orvik_id === target && answer?.contact_id === KVD_CONTACT_ID) {
      const openLine = Boolean(origin) && state.view === 'chats' && state.chats?.selected === origin;
      advanceContactListGeneration(target);
      cacheVerifiedFeedbackContact(target);
      state.kvdAddConfirmFor = '';
      state.kvdAddOpenFrom = '';
      feedbackEnv.toast('Contact added', "kvd is in this ORvik's contacts now.", 'green');
      feedbackEnv.refreshAfterContactChange(target);
      if (openLine) feedbackEnv.openConversation(feedbackLineKey(target));
    } else {
      const body = displayError(feedbackEnv.store.getError?.() ?? '', NOT_ADDED_FALLBACK) || NOT_ADDED_FALLBACK;
      feedbackEnv.toast('Not added', body, 'amber');
    }
  } catch (error) {
    feedbackEnv.toast('Not added', displayCaughtError(error, NOT_ADDED_FALLBACK) || NOT_ADDED_FALLBACK, 'amber');
  } finally {
    state.kvdAddPending = false;
    render();
  }
}

// ---------------------------------------------------------------------------
// Who sends on the line: the composer's carrier switch and its menu

const parseLineKey = (key) => {
  const value = text(key);
  const tail = `:${KVD_CONTACT_ID}`;
  return value.startsWith('c:') && value.endsWith(tail) ? value.slice(2, -tail.length) : '';
};

// The switch is offered only while the Chats rail shows every orvik.
const railShowsAll = () => {
  const c = state.chats ?? {};
  const filtered = Object.values(c.filterSet ?? {}).some((on) => on === true);
  return !filtered && c.railView !== 'groups';
};

const carrierMenuOpenFor = (rowKey) => Boolean(rowKey) && state.chats?.asMenu === rowKey;

// The small note at the end of one orvik's item in the carrier menu.
function carrierNote(bot, carrier) {
  const id = text(bot?.orvik_id);
  if (id === carrier) return '✓';
  if (feedbackLineKnownFor(id, carrier)) return '';
  const entry = state.contactsByOrvik?.[id];
  if (entry?.loading === true) return 'Checking…';
  if (entry?.loaded !== true || entry.error) return 'adds their line if needed';
  return 'adds kvd for them';
}

/**
 * The line composer's "from" row: the sending orvik, as a switch only while
 * the rail shows every orvik, and, while the switch is open, the menu of
 * every active orvik (their contact lists are read while it is open).
 */
export function feedbackLineFromRow(row) {
  const rowKey = text(row?.key);
  const carrier = text(row?.identity);
  const words = ' — the official feedback line takes words only, straight to the Quillmere team.';
  const switchable = railShowsAll();
  const open = switchable && carrierMenuOpenFor(rowKey);
  const chip = v7FromChip(carrier, switchable
    ? `data-cv-kvd-asmenu="true" title="Pick which ORvik sends" aria-haspopup="menu" aria-expanded="${open}"` : '');
  const from = `<div class="v7-from-row">${chip}<span class="v7-from-words">${escapeHtml(words)}</span></div>`;
  // The menu opens upwards from the row that holds its switch, which is
  // therefore the box it is placed in, not the window.
  if (!open) return `<div class="as-menu-anchor">${from}</div>`;
  const items = bots().filter((bot) => text(bot?.orvik_id) && !isArchived(bot)).map((bot) => {
    const id = text(bot.orvik_id);
    if (!state.contactsByOrvik?.[id]) feedbackEnv.loadContacts(id);
    const note = carrierNote(bot, carrier);
    const checking = state.contactsByOrvik?.[id]?.loading === true && id !== carrier;
    return `<button type="button" role="menuitem" data-cv-aspicksa="${escapeHtml(id)}"`
      + `${id === carrier ? ' aria-current="true"' : ''}${checking ? ' disabled' : ''}>`
      + `${rosterIdentityMark(bot, 17)}${escapeHtml(orvikName(bot))}`
      + (note ? ` <span class="small-muted">${escapeHtml(note)}</span>` : '') + '</button>';
  }).join('');
  return `<div class="as-menu-anchor">${from}<div class="as-menu" role="menu" data-kvd-carrier-menu`
    + ` aria-label="Sending as">${items}</div></div>`;
}

/** The consent card under the line's composer, when the card was opened from this conversation. */
export function feedbackLineComposerCard(row) {
  const rowKey = text(row?.key);
  if (!rowKey || text(state.kvdAddOpenFrom) !== rowKey) return '';
  const bot = activeRosterRow(text(state.kvdAddConfirmFor));
  return bot ? feedbackLineConfirmation(bot) : '';
}

/** Opens or closes the carrier menu of the open line. */
export function toggleFeedbackCarrierMenu() {
  const rowKey = text(state.chats?.selected);
  if (!parseLineKey(rowKey) || !state.chats || !railShowsAll()) return false;
  state.chats.asMenu = carrierMenuOpenFor(rowKey) ? false : rowKey;
  return true;
}

/**
 * The owner picked who sends on the open line: an orvik that carries the
 * line takes over the conversation; any other opens the consent card, with
 * this conversation as its origin.
 */
export function pickFeedbackLineCarrier(orvikId) {
  const id = text(orvikId);
  const rowKey = text(state.chats?.selected);
  const carrier = parseLineKey(rowKey);
  const bot = activeRosterRow(id);
  if (!carrier || !bot) return false;
  if (id === carrier) {
    state.chats.asMenu = false;
    feedbackEnv.toast('Already here', `${orvikName(bot)} already carries this line.`, 'green');
    return true;
  }
  if (feedbackLineKnownFor(id)) {
    state.chats.asMenu = false;
    feedbackEnv.openConversation(feedbackLineKey(id));
    feedbackEnv.toast('Sending as switched', `${orvikName(bot)} sends in this conversation now.`, 'green');
    return true;
  }
  return armFeedbackLineAdd(id, rowKey);
}

// ---------------------------------------------------------------------------
// Reading the receipts back, and the poll

const readsInFlight = new Set();
const readsOwed = new Set();
const pollTimers = new Map();
const pollSteps = new Map();

const receiptsOf = () => {
  if (!isObject(state.feedbackReceiptsByOrvik)) state.feedbackReceiptsByOrvik = {};
  return state.feedbackReceiptsByOrvik;
};
const entryOf = (orvikId) => receiptsOf()[orvikId] ?? null;
const rowsOf = (orvikId) => list(entryOf(orvikId)?.views);
const anyStillTrying = (views) => list(views).some((view) => view?.stillTrying === true);

export function feedbackLineIsOpen(orvikId) {
  const id = text(orvikId);
  return Boolean(id) && state.view === 'chats' && state.chats?.selected === feedbackLineKey(id);
}

export function scheduleFeedbackReceiptPoll(orvikId, restart = false) {
  const id = text(orvikId);
  if (!id) return;
  if (pollTimers.has(id)) {
    if (!restart) return;
    feedbackEnv.clearTimer(pollTimers.get(id));
    pollTimers.delete(id);
  }
  if (restart) pollSteps.set(id, 0);
  const step = pollSteps.get(id) ?? 0;
  const delay = FEEDBACK_RECEIPT_POLL_STEPS_MS[Math.min(step, FEEDBACK_RECEIPT_POLL_STEPS_MS.length - 1)];
  pollSteps.set(id, step + 1);
  pollTimers.set(id, feedbackEnv.setTimer(() => {
    pollTimers.delete(id);
    if (!feedbackLineIsOpen(id)) {
      pollSteps.set(id, 0);
      return;
    }
    loadFeedbackReceipts(id, true);
  }, delay));
}

const historyRowIds = (orvikId) => new Set(list(state.contactHistory?.[contactHistoryKey(orvikId, KVD_CONTACT_ID)]?.rows)
  .map((row) => text(row?.message_id) || text(row?.id)).filter(Boolean));

export async function loadFeedbackReceipts(orvikId, force = false) {
  const id = text(orvikId);
  if (!id) return;
  const before = entryOf(id);
  if (!force && before?.loaded === true && (pollTimers.has(id) || !anyStillTrying(before.views))) return;
  if (readsInFlight.has(id)) {
    if (force) readsOwed.add(id);
    return;
  }
  readsInFlight.add(id);
  receiptsOf()[id] = { views: list(before?.views), loading: true, loaded: before?.loaded === true, error: '' };
  try {
    const answer = await feedbackEnv.store.feedbackStatus(id);
    const held = entryOf(id) ?? {};
    if (!answer) {
      receiptsOf()[id] = { ...held, loading: false, loaded: held.loaded === true };
      if (anyStillTrying(held.views)) scheduleFeedbackReceiptPoll(id);
      render();
      return;
    }
    const views = feedbackLineReceiptList(answer.receipt);
    const landed = historyRowIds(id);
    let awaited = false;
    for (const view of views) {
      if (!view.historyMessageId) continue;
      if (landed.has(view.historyMessageId)) {
        if (isObject(state.feedbackTextByReceipt)) delete state.feedbackTextByReceipt[feedbackReceiptTextKey(id, view.receiptId)];
      } else awaited = true;
    }
    receiptsOf()[id] = { views: mergeFeedbackOperationRowList(held.views, views), loading: false, loaded: true, error: '' };
    if (anyStillTrying(views)) scheduleFeedbackReceiptPoll(id);
    else pollSteps.set(id, 0);
    if (awaited) feedbackEnv.loadContactHistory(id, KVD_CONTACT_ID, true);
    render();
  } finally {
    readsInFlight.delete(id);
    if (readsOwed.delete(id)) {
      const entry = entryOf(id);
      if (entry) entry.loaded = false;
      if (feedbackLineIsOpen(id)) loadFeedbackReceipts(id, true);
    }
  }
}

export function invalidateFeedbackReceipts(orvikId) {
  const id = text(orvikId);
  if (!id) return;
  const entry = entryOf(id);
  if (entry) entry.loaded = false;
  if (readsInFlight.has(id)) readsOwed.add(id);
  if (feedbackLineIsOpen(id)) loadFeedbackReceipts(id, true);
}

// ---------------------------------------------------------------------------
// Sending and settling

/** A send's answer as a reply the receipt model settles. */
export function feedbackSendAnswer(answer, errorText = '') {
  if (!answer) return { kind: 'transport_error', error: text(errorText) };
  if (answer.outcome === 'transport_lost') return { kind: 'transport_error', error: text(answer.error) };
  if (answer.outcome === 'refused') {
    return { kind: 'refused', orvikId: text(answer.orvik_id),
      record: { status: 'rejected', message: displayError(answer.error, REFUSED_FALLBACK) || REFUSED_FALLBACK } };
  }
  if (isObject(answer.receipt)) {
    const view = feedbackLineReceiptView(answer.receipt);
    if (view.kind === 'receipt') return { kind: 'receipt', orvikId: text(answer.orvik_id), record: answer.receipt };
    if (['not_found', 'disabled', 'legacy_unrecoverable'].includes(view.kind)) {
      return { kind: 'refused', orvikId: text(answer.orvik_id), record: answer.receipt };
    }
  }
  return { kind: 'transport_error', error: '' };
}

export function feedbackSettlementBody(settlement) {
  if (settlement?.line) return settlement.line;
  if (settlement?.outcome !== 'unconfirmed') return '';
  return settlement.canRetry
    ? "Your words are still here. Try again when you're ready — it won't be filed twice."
    : 'Your words are still here.';
}

function keepSettlement(orvikId, settlement) {
  if (!isObject(state.feedbackSettlementsByOrvik)) state.feedbackSettlementsByOrvik = {};
  const held = { ...(state.feedbackSettlementsByOrvik[orvikId] ?? {}), [settlement.operationId]: settlement };
  for (const [operationId, one] of Object.entries(held)) if (one?.canRetry !== true) delete held[operationId];
  state.feedbackSettlementsByOrvik[orvikId] = held;
}

export async function sendOfficialFeedback(bot, contactId = KVD_CONTACT_ID, words = '', retry = null) {
  if (state.feedbackSendPending === true) return;
  const orvikId = text(retry?.orvikId) || text(bot?.orvik_id);
  let attempt;
  try {
    attempt = retry
      ? feedbackSendAttempt(orvikId, retry.text, retry.operationId, retry.receiptId, feedbackEnv.randomSource)
      : feedbackSendAttempt(orvikId, words, '', '', feedbackEnv.randomSource);
  } catch (error) {
    feedbackEnv.toast('Not sent', displayCaughtError(error, 'Quillmere could not prepare this send. Try again.'), 'amber');
    render();
    return;
  }
  const rearm = Boolean(attempt.receiptId);
  const line = text(contactId) || KVD_CONTACT_ID;
  state.feedbackSendPending = true;
  render();
  try {
    const store = feedbackEnv.store;
    const answer = rearm
      ? await store.feedbackSend(attempt.orvikId, '', attempt.receiptId, '')
      : await store.feedbackSend(attempt.orvikId, attempt.text, '', attempt.operationId);
    let settlement = settleFeedbackSend(attempt, feedbackSendAnswer(answer, answer ? '' : store.getError?.() ?? ''));
    if (settlement.needsReadback) {
      const read = await store.feedbackStatus(attempt.orvikId, '', attempt.operationId);
      settlement = settleFeedbackSend(attempt, read
        ? { kind: 'readback', orvikId: text(read.orvik_id), payload: read.receipt }
        : { kind: 'readback' });
    }
    keepSettlement(attempt.orvikId, settlement);
    const draftKey = draftKeyOf(attempt.orvikId, line);
    if (settlement.keepDraft) {
      if (settlement.retryText && !text(state.contactDrafts?.[draftKey])) {
        if (!isObject(state.contactDrafts)) state.contactDrafts = {};
        state.contactDrafts[draftKey] = settlement.retryText;
        feedbackEnv.markComposerReset(draftKey);
      }
    } else {
      feedbackEnv.clearComposerDraft(draftKey);
      const receiptId = settlement.receipt?.receiptId;
      if (attempt.text && receiptId) {
        if (!isObject(state.feedbackTextByReceipt)) state.feedbackTextByReceipt = {};
        state.feedbackTextByReceipt[feedbackReceiptTextKey(attempt.orvikId, receiptId)] = attempt.text;
      }
    }
    const entry = entryOf(attempt.orvikId);
    receiptsOf()[attempt.orvikId] = { views: mergeFeedbackOperationRows(entry?.views, settlement.row), loading: false,
      loaded: true, error: '' };
    feedbackEnv.toast(settlement.status, feedbackSettlementBody(settlement), settlement.tone === 'green' ? 'green' : 'amber');
    if (settlement.receipt?.stillTrying) scheduleFeedbackReceiptPoll(attempt.orvikId, true);
    feedbackEnv.loadContactHistory(attempt.orvikId, line, true);
  } finally {
    state.feedbackSendPending = false;
    render();
  }
}

// ---------------------------------------------------------------------------
// What the conversation draws

export const pendingFeedbackReceiptsFor = (orvikId, historyRows) => pendingFeedbackReceipts(rowsOf(text(orvikId)), historyRows);

export function feedbackReceiptForMessageId(orvikId, messageId) {
  const id = text(messageId);
  return id ? rowsOf(text(orvikId)).find((view) => view?.historyMessageId === id) ?? null : null;
}

export function feedbackReceiptCard(orvikId, view) {
  const id = text(orvikId);
  const words = view?.receiptId ? state.feedbackTextByReceipt?.[feedbackReceiptTextKey(id, view.receiptId)] : '';
  const busy = state.feedbackSendPending === true;
  const working = view?.stillTrying
    ? ' <span class="deliv queued" data-feedback-working>Still working on it</span>' : '';
  let actions = '';
  if (view?.canRetry) {
    const target = view.kind === 'operation' || !view.receiptId
      ? `data-feedback-retry-op="${escapeHtml(`${view.operationId}:${id}`)}"`
      : `data-feedback-retry="${escapeHtml(view.receiptId)}"`;
    actions += `<button type="button" class="primary small" ${target}${busy ? ' disabled' : ''}>`
      + `${busy ? 'Sending…' : 'Try again'}</button>`;
  }
  if (view?.nextAction) {
    actions += `<button type="button" class="primary small" data-feedback-next="${escapeHtml(`${view.nextAction.tool}:${id}`)}">`
      + `${escapeHtml(view.nextAction.label)}</button>`;
  }
  return `<div class="msg out" data-feedback-row="${escapeHtml(view?.operationId || view?.receiptId || '')}"`
    + ` data-feedback-receipt-card="${escapeHtml(view?.receiptId ?? '')}">`
    + (words ? `<div class="bubble">${escapeHtml(words)}</div>` : '')
    + `<div class="meta">${feedbackLineBadge('', view)}${working}</div>`
    + (view?.line ? `<div class="receipt" data-feedback-receipt-line>${escapeHtml(view.line)}</div>` : '')
    + (actions ? `<div class="akeys">${actions}</div>` : '')
    + '</div>';
}

/** The line's cards after its history, counted as content by the pane. */
export function feedbackLineCards(orvikId, historyRows) {
  loadFeedbackReceipts(orvikId);
  return pendingFeedbackReceiptsFor(orvikId, historyRows).map((view) => feedbackReceiptCard(orvikId, view));
}

// ---------------------------------------------------------------------------
// The clicks of the consent card and of the line's cards

const valueOf = (element, name) => element?.getAttribute(name) ?? '';
const splitOnce = (value) => {
  const at = value.indexOf(':');
  return at < 0 ? [value, ''] : [value.slice(0, at), value.slice(at + 1)];
};

export const FEEDBACK_LINE_CASES = Object.freeze([
  { selector: '[data-open-feedback-line]', handle: (element) => feedbackEnv.openConversation(valueOf(element, 'data-open-feedback-line')) },
  { selector: '[data-cv-kvd-asmenu]', handle: () => { if (toggleFeedbackCarrierMenu()) render(); } },
  { selector: '[data-cv-aspicksa]', handle: (element) => {
    if (pickFeedbackLineCarrier(valueOf(element, 'data-cv-aspicksa'))) render();
  } },
  { selector: '[data-add-kvd]', handle: (element) => { if (armFeedbackLineAdd(valueOf(element, 'data-add-kvd'))) render(); } },
  { selector: '[data-add-kvd-cancel]', handle: (element) => { if (cancelFeedbackLineAdd(valueOf(element, 'data-add-kvd-cancel'))) render(); } },
  { selector: '[data-add-kvd-confirm]', handle: async (element) => {
    if (valueOf(element, 'data-add-kvd-confirm') === state.kvdAddConfirmFor) await confirmFeedbackLineAdd();
  } },
  { selector: '[data-feedback-retry-op]', handle: async (element) => {
    const [operationId, orvikId] = splitOnce(valueOf(element, 'data-feedback-retry-op'));
    const bot = activeRosterRow(orvikId);
    const request = feedbackRetryRequest(state.feedbackSettlementsByOrvik?.[orvikId]?.[operationId]);
    if (bot && request) await sendOfficialFeedback(bot, KVD_CONTACT_ID, '', request);
  } },
  { selector: '[data-feedback-retry]', handle: async (element) => {
    const bot = selectedBot();
    const receiptId = valueOf(element, 'data-feedback-retry');
    const row = rowsOf(text(bot?.orvik_id)).find((view) => view?.receiptId === receiptId);
    if (!bot || !row) return;
    const operationId = isExactFeedbackOperationId(row.operationId) ? row.operationId : '';
    await sendOfficialFeedback(bot, KVD_CONTACT_ID, '',
      { orvikId: bot.orvik_id, text: '', operationId, receiptId });
  } },
  { selector: '[data-feedback-next]', handle: (element) => {
    const [tool, orvikId] = splitOnce(valueOf(element, 'data-feedback-next'));
    if (tool === 'feedback_contact_add' && armFeedbackLineAdd(orvikId, feedbackLineKey(orvikId))) render();
  } },
]);
