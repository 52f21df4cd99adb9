// A contact conversation's files, read on the same key as its text history
// and drawn in the same stream: the history cache and its read rules, the
// bounded re-reads that follow a file while it moves, the read-back that
// lets an accepted offer's card turn into its saved row, the offer cards with
// their Accept and Decline, and the file row itself. A failed read is quiet:
// files already shown stay shown.

import { state, formatBytes } from '../core/app-state.js';
import { escapeHtml, sentenceMarkup } from '../core/markup.js';
import { presentError, presentReadFailure } from '../core/error-presentation.js';
import {
  conversationFileOfferProjection, presentTransfer, runAcceptedReadback, transferIsLocallyHeld, transferIsSettled,
  transferTone,
} from '../core/transfer-presentation.js';
import { quarantineHoldView, quarantineRowKey, quarantineRowOf } from './quarantine-hold-model.js';
import {
  installQuarantineHold, loadQuarantineItems, quarantineHoldButtons, quarantineState,
} from './quarantine-hold.js';
import {
  decisionCardExtras, decisionCardState, decisionToast, refreshAfterDecision, settleDecisionReads,
} from '../core/approval-card-model.js';
import {
  loadTransferResource, localFileActionButtonList, localFileCardView, transferResourceState,
} from './direct-file-card.js';
import { localFileResourceKey } from '../core/conversation-file-actions-model.js';
import { fileAttentionRefreshPlan } from '../core/file-attention-model.js';
import { contactHistoryKey } from './contact-hydration.js';
import { contactKey } from './conversation-list-model.js';
import { chatsHooks } from './chats-hooks.js';
import {
  byteProgressLabel, fileTypeLetters, keepUnchangedRows, middleEllipsis, streamTimeMarkup,
} from '../core/conversation-stream-model.js';
import { streamMetaRow } from './contact-stream.js';

const SELF_CONTACT_ID = '__self__';
const FILES_READ_FALLBACK = "This conversation's files could not be checked just now.";
const OFFER_FALLBACK = 'That file offer could not be handled right now.';
export const CONTACT_FILE_OFFER_REFRESH_MS = 5_000;
const FIRST_REPULL_MS = 4_000;
const NEXT_REPULL_MS = 8_000;
const REPULL_BUDGET = 2;

const text = (value) => (value === null || value === undefined ? '' : String(value).trim());
const list = (value) => (Array.isArray(value) ? value : []);

function documentShown() {
  const doc = globalThis.document;
  return !doc || (doc.hidden !== true && doc.visibilityState !== 'hidden');
}

/**
 * What the files borrow, bound once by the wiring: the store, the repaint,
 * the toast, the clock and timers (tests drive their own), the neighbours'
 * reads, and whether a conversation is on screen now.
 */
export const filesEnv = {
  store: null,
  render: () => {},
  toast: () => {},
  now: () => Date.now(),
  setTimer: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer: (handle) => globalThis.clearTimeout(handle),
  loadBriefExtras: () => {},
  loadContactHistory: () => {},
  loadSummaries: () => {},
  // A phone's conversation is on screen inside its orvik's open Direct line too.
  phoneShownOnDirectLine: (orvikId, contactId) => chatsHooks.directLineShowsPhone(orvikId, contactId),
  shown: (orvikId, contactId) => state.view === 'chats' && documentShown()
    && (state.chats?.selected === contactKey(orvikId, contactId) || filesEnv.phoneShownOnDirectLine(orvikId, contactId)),
};

const wait = (ms) => new Promise((resolve) => { filesEnv.setTimer(resolve, ms); });
const files = () => {
  if (!state.contactFiles || typeof state.contactFiles !== 'object') state.contactFiles = {};
  return state.contactFiles;
};
const settlements = () => {
  if (!state.transferOfferSettlements || typeof state.transferOfferSettlements !== 'object') {
    state.transferOfferSettlements = {};
  }
  return state.transferOfferSettlements;
};

export const contactFileRows = (orvikId, contactId) => list(files()[contactHistoryKey(text(orvikId), text(contactId))]?.rows);
export const contactFilesReadAtMs = (orvikId, contactId) =>
  Number(files()[contactHistoryKey(text(orvikId), text(contactId))]?.readAtMs) || 0;

// ---------------------------------------------------------------------------
// The offer settlements: the owner's answers while the daemon's reads catch up

export const transferOfferSettlementKey = (orvikId, offerId) => `${text(orvikId)}::${text(offerId)}`;
// The owner's answers belong to one lifetime of the projection source, not
// to one of its publications: the store publishes on each poll and on the
// daemon's own file event for the very file just saved, and an answer that
// lapsed with those would let the offer list and the history, still as read
// before the answer, ask for the same decision again. A restarted store is a
// new source, whose own reads speak for its offers.
export const fileAttentionGeneration = () => {
  const lifetime = filesEnv.store?.lifetime?.();
  return lifetime === undefined || lifetime === null ? '' : String(lifetime);
};

// Moves with every answer put or forgotten, so what is joined from the
// answers is kept only while they stand.
let settlementChanges = 0;

export function putTransferOfferSettlement(record) {
  const orvikId = text(record?.orvikId);
  const offerId = text(record?.offerId);
  if (!orvikId || !offerId) return;
  settlements()[transferOfferSettlementKey(orvikId, offerId)] = { ...record, orvikId, offerId,
    generation: fileAttentionGeneration() };
  settlementChanges += 1;
}

export function forgetTransferOfferSettlement(orvikId, offerId) {
  delete settlements()[transferOfferSettlementKey(orvikId, offerId)];
  settlementChanges += 1;
}

const settlementOf = (orvikId, offerId) => settlements()[transferOfferSettlementKey(orvikId, offerId)] ?? null;
/** The owner's answers; each scope that reads them keeps those of the current generation. */
export const fileOfferSettlements = () => Object.values(settlements());

// ---------------------------------------------------------------------------
// Reading one conversation's files

const flights = new Map();
const repulls = new Map();
let repullTimer = null;

export function loadContactFiles(orvikId, contactId, force = false, { urgent = false } = {}) {
  const orvik = text(orvikId);
  const contact = text(contactId);
  if (!orvik || !contact || contact === SELF_CONTACT_ID || !filesEnv.store) return Promise.resolve();
  const key = contactHistoryKey(orvik, contact);
  const before = files()[key];
  // A cached error counts too: a read that keeps failing is not re-asked by every repaint.
  if (!force && (before?.loaded || before?.error)) return Promise.resolve();
  const running = flights.get(key);
  if (running) {
    if (force) running.owed = true;
    if (urgent) {
      running.owedUrgent = true;
      filesEnv.store.transferHistory(orvik, contact, { urgent: true });
    }
    return running.promise;
  }
  files()[key] = { rows: list(before?.rows), loading: true, loaded: before?.loaded === true, error: before?.error ?? '',
    readAtMs: filesEnv.now() };
  const flight = { owed: false, owedUrgent: false, promise: null };
  flights.set(key, flight);
  flight.promise = (async () => {
    let answer = null;
    try {
      answer = await filesEnv.store.transferHistory(orvik, contact, { urgent });
    } catch {
      answer = null;
    }
    const held = files()[key];
    if (answer && typeof answer === 'object') {
      // Each file read as before keeps its object; a re-read that finds every
      // one as it was (a moving file followed while nothing moved) keeps the
      // list and repaints nothing.
      const rows = keepUnchangedRows(held?.rows, list(answer.transfers), (row) => text(row?.transfer_id));
      const unchanged = held?.loaded === true && !held.error && rows === held.rows;
      files()[key] = { ...held, rows, loading: false, loaded: true, error: '' };
      if (!unchanged) filesEnv.render();
      scheduleRepulls(orvik, contact, rows);
    } else {
      // A read that did not answer says nothing about what is saved.
      const failure = filesEnv.store.getReadState?.(orvik, `files:${contact}`)?.error;
      files()[key] = { ...held, loading: false,
        error: (failure ? presentReadFailure(failure, FILES_READ_FALLBACK) : '') || FILES_READ_FALLBACK };
      filesEnv.render();
    }
  })().finally(() => {
    flights.delete(key);
    if (flight.owed) loadContactFiles(orvik, contact, true, { urgent: flight.owedUrgent });
  });
  return flight.promise;
}

/**
 * Reads the file history of every contact of the orvik, so its journal
 * counts what was exchanged in conversations never opened; the loader's own
 * in-flight and loaded guards keep repeated paints from reading again.
 */
export function ensureBotTransfersLoaded(bot) {
  const orvikId = text(bot?.orvik_id);
  if (!orvikId) return;
  for (const contact of list(state.contactsByOrvik?.[orvikId]?.rows)) {
    const contactId = text(contact?.contact_id);
    if (contactId && contactId !== SELF_CONTACT_ID) loadContactFiles(orvikId, contactId);
  }
}

/**
 * A conversation's file read waiting on its orvik's read lane, or settled:
 * its files entry says so, its loaded files kept. Answers whether what it
 * shows changed.
 */
export function noteFilesReadState(orvikId, contactId, readState) {
  const entry = files()[contactHistoryKey(text(orvikId), text(contactId))];
  if (!entry) return false;
  entry.readState = readState;
  const failed = readState?.phase === 'waiting' || readState?.phase === 'failed';
  const error = failed
    ? (readState.error ? presentReadFailure(readState.error, FILES_READ_FALLBACK) : '') || FILES_READ_FALLBACK : '';
  if ((entry.error ?? '') === error) return false;
  entry.error = error;
  return true;
}

/** A forced re-read of one conversation, or of every conversation of the orvik already read. */
export function invalidateContactFiles(orvikId, contactId = '') {
  const orvik = text(orvikId);
  if (!orvik) return;
  if (text(contactId)) {
    loadContactFiles(orvik, contactId, true);
    return;
  }
  // Without a contact nothing is guessed: each read asks about its own conversation.
  const prefix = `${orvik}::`;
  for (const key of Object.keys(files())) {
    if (key.startsWith(prefix)) loadContactFiles(orvik, key.slice(prefix.length), true);
  }
}

// Moving files are followed by two bounded re-reads, never a standing poll.
function scheduleRepulls(orvikId, contactId, rows) {
  const key = contactHistoryKey(orvikId, contactId);
  const moving = rows.filter((row) => !transferIsSettled(row?.status));
  if (!moving.length) {
    repulls.delete(key);
  } else {
    const signature = moving.map((row) => text(row?.transfer_id)).sort().join('|');
    const held = repulls.get(key);
    if (!held || held.signature !== signature) {
      repulls.set(key, { orvikId, contactId, signature, remaining: REPULL_BUDGET, due: filesEnv.now() + FIRST_REPULL_MS });
    }
  }
  armRepulls();
}

function armRepulls() {
  if (repullTimer !== null) {
    filesEnv.clearTimer(repullTimer);
    repullTimer = null;
  }
  const live = [...repulls.values()].filter((entry) => entry.remaining > 0);
  if (!live.length) return;
  const due = Math.min(...live.map((entry) => entry.due));
  repullTimer = filesEnv.setTimer(fireRepulls, Math.max(0, due - filesEnv.now()));
}

function fireRepulls() {
  repullTimer = null;
  const at = filesEnv.now();
  for (const entry of repulls.values()) {
    if (entry.remaining <= 0 || entry.due > at) continue;
    entry.remaining -= 1;
    entry.due = at + NEXT_REPULL_MS;
    // A re-pull that falls while the conversation is off screen is spent without a read.
    if (filesEnv.shown(entry.orvikId, entry.contactId)) loadContactFiles(entry.orvikId, entry.contactId, true);
  }
  armRepulls();
}

// ---------------------------------------------------------------------------
// The accepted offer's read-back

const readbacks = new Set();

export function scheduleAcceptedOfferReadback(orvikId, contactId, offerId) {
  const orvik = text(orvikId);
  const contact = text(contactId);
  const key = transferOfferSettlementKey(orvik, offerId);
  if (readbacks.has(key)) return null;
  readbacks.add(key);
  const matched = () => {
    const id = text(settlementOf(orvik, offerId)?.transferId);
    return Boolean(id) && contactFileRows(orvik, contact).some((row) => text(row?.transfer_id) === id);
  };
  const giveUp = () => {
    const held = settlementOf(orvik, offerId);
    if (held?.phase !== 'accepted') return;
    putTransferOfferSettlement({ ...held, phase: 'readback_failed' });
    filesEnv.render();
  };
  return runAcceptedReadback({
    isMatched: matched,
    isAbandoned: () => settlementOf(orvik, offerId)?.phase !== 'accepted',
    // The owner's accept asked for these reads: they go first in the lane.
    read: () => loadContactFiles(orvik, contact, true, { urgent: true }),
    onExhausted: giveUp,
    sleep: wait,
    startDeadline: wait,
  }).then((verdict) => {
    if (verdict === 'matched') filesEnv.render();
    return verdict;
  }, () => {
    if (!matched()) giveUp();
    return 'exhausted';
  }).finally(() => readbacks.delete(key));
}

// ---------------------------------------------------------------------------
// Offer cards and the owner's answer

const lastOfferRefresh = new Map();

/** An open contact conversation re-reads its orvik's offers more often than the lane's own window. */
export function refreshContactFileOffers(orvikId, contactId, force = false) {
  const orvik = text(orvikId);
  const contact = text(contactId);
  if (!orvik || !contact || contact === SELF_CONTACT_ID) return;
  const key = `${orvik}::${contact}`;
  const at = filesEnv.now();
  if (!force && at - (lastOfferRefresh.get(key) ?? -Infinity) < CONTACT_FILE_OFFER_REFRESH_MS) return;
  lastOfferRefresh.set(key, at);
  filesEnv.loadBriefExtras(true, orvik);
}

// The last join of each conversation, kept while the offers, the read rows
// and the answers are the same: a repaint then hands the stream the same
// rows, which it can keep in turn.
const projections = new Map();

/** The offers, saved rows and cards of one conversation, joined. */
export function contactFileProjection(orvikId, contactId) {
  const offers = state.briefExtras?.transfers;
  const rows = files()[contactHistoryKey(text(orvikId), text(contactId))]?.rows;
  const answers = settlements();
  const key = `${orvikId}\u0000${contactId}`;
  const generation = fileAttentionGeneration();
  const held = projections.get(key);
  if (held && held.offers === offers && held.rows === rows && held.answers === answers
    && held.changes === settlementChanges && held.generation === generation) return held.projection;
  const projection = conversationFileOfferProjection({ offers: list(offers), historyRows: list(rows),
    settlements: fileOfferSettlements(), orvikId, contactId, generation });
  projections.set(key, { offers, rows, answers, changes: settlementChanges, generation, projection });
  return projection;
}

const OFFER_PHASES = Object.freeze({
  pending: { detail: 'Waiting for your decision', note: 'Nothing is saved until you accept.' },
  accepting: { detail: 'Checking and saving…', note: 'Quillmere is checking the file before saving it on this device.' },
  accepted: { detail: 'Saving…', note: 'Accepted. The saved copy will be ready here in a moment.' },
  readback_failed: { detail: "Saved — actions aren't ready yet",
    note: "The file is saved on this device. This conversation can't open it yet." },
  declining: { detail: 'Declining…', note: 'Nothing is being saved.' },
  declined: { detail: 'Declined', note: 'Nothing was saved.' },
  unknown: { detail: 'Checking…', note: 'The latest file status is being checked.' },
});

const sizeOf = (value) => {
  const n = Number(value);
  return typeof value === 'number' && Number.isFinite(n) && n > 0 ? formatBytes(n) : '';
};

function decisionKeys(offerId, orvikId, contactId, view, { acceptLabel = 'Accept' } = {}) {
  const carry = ` data-transfer-offer="${escapeHtml(offerId)}" data-transfer-orvik="${escapeHtml(orvikId)}"`
    + ` data-transfer-contact="${escapeHtml(contactId)}"`;
  const off = view.busy || view.blocked ? ' disabled' : '';
  const accept = view.waitSeconds > 0 ? `Wait ${view.waitSeconds}s` : acceptLabel;
  return `<button type="button" class="primary-action" data-transfer-decide="accept"${carry}${off}>${escapeHtml(accept)}</button>`
    + `<button type="button" class="quiet-action" data-transfer-decide="decline"${carry}${off}>Decline</button>`;
}

/** One offer card in a contact conversation, from the offer card projection. */
export function v6ConversationFileOfferCard(card) {
  const offer = card?.offer ?? {};
  const id = text(card?.cardId) || text(offer.offer_id);
  if (!id) return '';
  const orvikId = text(offer.orvikId);
  const contactId = text(offer.contact_id);
  const words = OFFER_PHASES[card.phase] ?? OFFER_PHASES.unknown;
  const size = sizeOf(offer.size_bytes);
  const view = decisionCardState(filesEnv.store, orvikId, id, 'transfer');
  const extras = decisionCardExtras(view, { orvikId, target: id, operation: 'transfer' });
  let actions = '';
  if (card.actionable && card.phase === 'pending') actions = decisionKeys(id, orvikId, contactId, view) + extras.keys;
  else if (card.retryable) {
    actions = `<button type="button" class="quiet-action" data-transfer-readback-retry="${escapeHtml(id)}"`
      + ` data-transfer-orvik="${escapeHtml(orvikId)}" data-transfer-contact="${escapeHtml(contactId)}">Check again</button>`;
  }
  return `<div class="msg in" data-conversation-file-card="${escapeHtml(id)}">`
    + v6AttachmentBubble({ title: text(offer.file_name) || 'File', detail: `${size ? `${size} · ` : ''}${words.detail}`,
      note: view.note ? '' : words.note, noteMarkup: view.note ? extras.note : '', actions,
      tone: card.phase === 'pending' ? 'waiting' : '', stableKey: id })
    + '</div>';
}

/** The Direct line's card of an offer that names no contact. */
export function directLineFileOfferCard(offer) {
  const id = text(offer?.offer_id);
  const orvikId = text(offer?.orvikId);
  if (!id || !orvikId) return '';
  const view = decisionCardState(filesEnv.store, orvikId, id, 'transfer');
  const extras = decisionCardExtras(view, { orvikId, target: id, operation: 'transfer' });
  const size = sizeOf(offer.size_bytes);
  const keys = decisionKeys(id, orvikId, '', view, { acceptLabel: view.busy ? 'Working…' : 'Accept' });
  return `<div class="event-card" data-direct-line-file-offer="${escapeHtml(id)}">`
    + `<p class="event-card-title">${escapeHtml(`${text(offer.from) || 'Someone'} sent a file`)}</p>`
    + `<p>${escapeHtml(text(offer.file_name) || 'File')}${size ? ` · ${escapeHtml(size)}` : ''}</p>`
    + '<p>This offer cannot be matched to a conversation yet. Nothing is saved until you accept.</p>'
    + `${extras.note}<div class="event-card-actions">${keys}${extras.keys}</div></div>`;
}

/** The offers that name no contact, for the orvik's own Direct line. */
export function directLineFileOfferCards(orvikId) {
  const { offerCards } = conversationFileOfferProjection({ offers: list(state.briefExtras?.transfers),
    settlements: fileOfferSettlements(), orvikId, contactId: '', generation: fileAttentionGeneration() });
  return offerCards.map((card) => directLineFileOfferCard(card.offer)).join('');
}

// A file the check kept aside was accepted but not saved: its toast takes
// the tone its row is drawn in, never the tone of a saved file.
function acceptedToast(result) {
  const status = text(result?.final_state);
  if (!status || status === 'completed' || status === 'accepted') {
    return ['File saved', 'The file was checked and saved on this device.', 'green'];
  }
  return ['File accepted', presentTransfer({ direction: 'incoming', status }).label,
    transferTone(status) === 'failed' ? 'amber' : 'green'];
}

export async function answerFileOffer(button) {
  const store = filesEnv.store;
  const decision = button?.getAttribute('data-transfer-decide') === 'decline' ? 'decline' : 'accept';
  const offerId = text(button?.getAttribute('data-transfer-offer'));
  const orvikId = text(button?.getAttribute('data-transfer-orvik'));
  // Read from the card now: the offer is gone from the lane once the decision settles.
  const contactId = text(button?.getAttribute('data-transfer-contact'));
  if (!offerId || !orvikId || !store) return;
  const refusal = store.getWriteRefusal?.(orvikId, offerId, 'transfer') ?? '';
  if (refusal) {
    filesEnv.toast('Not sent', refusal, 'amber');
    filesEnv.render();
    return;
  }
  const offer = list(state.briefExtras?.transfers).find((row) => text(row?.orvikId) === orvikId
    && text(row?.offer_id) === offerId) ?? { offer_id: offerId, orvikId, contact_id: contactId };
  putTransferOfferSettlement({ orvikId, contactId, offerId, decision, transferId: '', offer,
    phase: decision === 'accept' ? 'accepting' : 'declining' });
  filesEnv.render();
  let result = null;
  try {
    result = await store.transferDecide(orvikId, offerId, decision, contactId);
  } catch {
    result = null;
  }
  // Read again after the await: a record that changed meanwhile is never overwritten with a stale phase.
  const current = settlementOf(orvikId, offerId) ?? { orvikId, contactId, offerId, decision, offer };
  const transferId = decision === 'accept' ? text(result?.transfer_id) : '';
  if (result) {
    putTransferOfferSettlement({ ...current, decision, transferId, phase: decision === 'accept' ? 'accepted' : 'declined' });
    const [title, body, tone] = decision === 'accept' ? acceptedToast(result)
      : ['Offer declined', 'Nothing was saved.', 'green'];
    filesEnv.toast(title, body, tone);
  } else {
    const record = store.getWriteState?.(orvikId, offerId, 'transfer') ?? null;
    const toast = decisionToast(record, presentError(store.getError?.() ?? '', OFFER_FALLBACK) || OFFER_FALLBACK);
    filesEnv.toast(toast.title, toast.body, toast.tone);
    // The store's record speaks for the card now.
    forgetTransferOfferSettlement(orvikId, offerId);
  }
  const reads = () => {
    // A settled decision owes the reads its plan names; one that did not
    // complete re-reads the same, concluding nothing.
    const plan = fileAttentionRefreshPlan(settlementOf(orvikId, offerId),
      { orvikId, contactId, generation: fileAttentionGeneration() })
      ?? { offers: true, files: true, history: Boolean(contactId), summaries: Boolean(contactId) };
    if (plan.offers) filesEnv.loadBriefExtras(true, orvikId);
    if (plan.files) invalidateContactFiles(orvikId, contactId);
    if (plan.history) filesEnv.loadContactHistory(orvikId, contactId, true);
    if (plan.summaries) filesEnv.loadSummaries(true);
  };
  const record = store.getWriteState?.(orvikId, offerId, 'transfer') ?? null;
  if (record && (record.provenance === 'pre_gate'
    || (record.outcome === 'unknown' && record.retryPermission === 'readback_only'))) settleDecisionReads(record, reads);
  else refreshAfterDecision(reads);
  if (result && decision === 'accept' && contactId) {
    // Only the returned transfer id can ever join the card to its saved row.
    if (transferId) scheduleAcceptedOfferReadback(orvikId, contactId, offerId);
    else putTransferOfferSettlement({ ...settlementOf(orvikId, offerId), phase: 'readback_failed' });
  }
  filesEnv.render();
}

export function checkAcceptedOfferAgain(button) {
  const offerId = text(button?.getAttribute('data-transfer-readback-retry'));
  const orvikId = text(button?.getAttribute('data-transfer-orvik'));
  const contactId = text(button?.getAttribute('data-transfer-contact'));
  const held = settlementOf(orvikId, offerId);
  if (!contactId || held?.phase !== 'readback_failed') return;
  putTransferOfferSettlement({ ...held, phase: 'accepted' });
  loadContactFiles(orvikId, contactId, true);
  scheduleAcceptedOfferReadback(orvikId, contactId, offerId);
  filesEnv.render();
}

// ---------------------------------------------------------------------------
// The file row

/** The one file card: its parts joined without whitespace, since the bubble keeps line breaks. */
export function v6AttachmentBubble({ title = '', detail = '', progress = null, progressLabel = '', note = '',
  noteMarkup = '', notes = [], quota = [], error = '', actions = '', main = [], more = [], tone = '', stableKey = '',
  names = [] } = {}) {
  const name = String(title || 'File');
  const parts = [
    `<div class="v7-file-head"><span class="v7-file-type" aria-hidden="true">${escapeHtml(fileTypeLetters(name))}</span>`
      + `<span class="v7-file-name" title="${escapeHtml(name)}">${escapeHtml(middleEllipsis(name, 34))}</span>`
      + `<span class="v7-file-detail">${sentenceMarkup(detail, names)}</span></div>`,
  ];
  if (Number.isFinite(progress)) {
    const percent = Math.round(Math.max(0, Math.min(1, progress)) * 100);
    parts.push(`<div class="v7-file-progress" role="img" aria-label="${escapeHtml(progressLabel || `${percent}% done`)}">`
      + `<span style="width: ${percent}%"></span></div>`);
    if (progressLabel) parts.push(`<span class="v7-file-bytes">${escapeHtml(progressLabel)}</span>`);
  }
  if (note) parts.push(`<p class="file-note">${sentenceMarkup(note, names)}</p>`);
  if (noteMarkup) parts.push(noteMarkup);
  // A further note is a sentence, or a sentence with its own marker attribute ({ text, marker }).
  for (const line of list(notes)) {
    const words = typeof line === 'string' ? line : text(line?.text);
    const marker = typeof line === 'string' || !text(line?.marker) ? '' : ` ${escapeHtml(text(line.marker))}`;
    if (words) parts.push(`<p class="file-note"${marker}>${sentenceMarkup(words, names)}</p>`);
  }
  const quotaLines = list(quota).filter(Boolean);
  if (quotaLines.length) {
    parts.push(`<div class="file-note file-quota" data-file-quota>${quotaLines.map((line) => `<p>${escapeHtml(line)}</p>`)
      .join('')}</div>`);
  }
  if (error) parts.push(`<p class="file-error" role="alert">${escapeHtml(error)}</p>`);
  // The card's keys and, while it has none, the card itself share one focus
  // name through every form the card takes: a pressed Accept hands the focus
  // to the card while the file is checked, and the card to the saved file's
  // Open once that is drawn.
  const focusName = stableKey ? ` data-keep-focus="${escapeHtml(`file:${stableKey}`)}"` : '';
  const named = (markup) => (focusName ? markup.replace(/<button(?![^>]*data-keep-focus)/gu, `<button${focusName}`) : markup);
  // The main keys in view; the rest under a "⋯" that the page's one closing rule knows (details.v7-more).
  const keys = named(`${actions}${list(main).join('')}`);
  const extra = list(more).filter(Boolean);
  const menu = extra.length ? `<details class="v7-more" data-stable-key="${escapeHtml(`more:${stableKey || name}`)}">`
    + `<summary aria-label="${escapeHtml(`More actions for ${name}`)}" title="More">⋯</summary>`
    + `<div class="v7-menu">${named(extra.join(''))}</div></details>` : '';
  if (keys || menu) parts.push(`<div class="v7-file-actions">${keys}${menu}</div>`);
  const key = stableKey ? ` data-stable-key="${escapeHtml(`file:${stableKey}`)}"` : '';
  const holds = focusName && !keys && !menu ? ` tabindex="-1"${focusName}` : '';
  return `<div class="bubble file-bubble v7-file"${tone ? ` data-v7-tone="${escapeHtml(tone)}"` : ''}${key}${holds}>`
    + `${parts.join('')}</div>`;
}

// A row read once is drawn once: its markup is kept with the row object and
// what else it depends on (the conversation's words for it, and its file
// card's verdict and action, compared as the objects that hold them), so a
// repaint of a long conversation only builds the rows that changed. A row
// whose words follow the clock (a used-up allowance with its reset time) is
// never kept.
const fileRowMemo = new WeakMap();

/**
 * The keys under which a conversation's held rows occur more than once: two
 * rows over one held item (a stale kept-aside row and a fresh send of the
 * same file) must not both be bound to it.
 */
const heldCounts = new WeakMap();

export function sharedHeldRowKeys(orvikId, rows, { counted = true } = {}) {
  const shown = list(rows);
  // Counted once per read of the rows.
  let counts = heldCounts.get(shown);
  if (!counts) {
    counts = new Map();
    for (const row of shown) {
      if (!transferIsLocallyHeld(row?.status)) continue;
      const key = quarantineRowKey(quarantineRowOf(row));
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    heldCounts.set(shown, counts);
  }
  return new Set(counted ? [...counts].filter(([, count]) => count > 1).map(([key]) => key) : []);
}

/** One history row in the conversation stream, in the words of its state. */
export function v6FileRow(row, { cardId = '', contactName = '', run = null, orvikId = '', contactId = '',
  sharedHeld = null } = {}) {
  const orvik = text(orvikId);
  // A held row follows the held list and the owner's decisions, so it is drawn afresh.
  const held = orvik !== '' && transferIsLocallyHeld(row?.status);
  // Wherever a held row is drawn it asks for the orvik's held list (once,
  // cached), so a conversation without a held row never pays for the read.
  if (held) loadQuarantineItems(orvik);
  const keep = !held && row !== null && typeof row === 'object' && row.send_quota?.wait !== 'send_quota_exhausted';
  // A completed file's card follows its cached verdict and the page's file action.
  const transferId = text(row?.transfer_id);
  const fileKey = orvik && transferId ? localFileResourceKey(orvik, transferId) : '';
  const resource = fileKey ? transferResourceState(orvik, transferId) : null;
  const action = state.fileAction;
  const busy = Boolean(fileKey) && action?.pending === fileKey;
  const failure = fileKey && action?.key === fileKey ? text(action.error) : '';
  const stable = text(cardId);
  const runEnd = run ? run.runEnd !== false : null;
  if (keep) {
    const memo = fileRowMemo.get(row);
    if (memo && memo.resource === resource && memo.busy === busy && memo.failure === failure && memo.stable === stable
      && memo.contactName === contactName && memo.runEnd === runEnd) {
      // A verdict not asked yet (the orvik's workspace was starting) is asked once it may be.
      if (!resource && transferTone(row.status) === 'done') loadTransferResource(orvik, transferId);
      return memo.html;
    }
  }
  const html = fileRowMarkup(row, { cardId, contactName, run, orvikId: orvik,
    hold: held ? { orvikId: orvik, contactId: text(contactId), sharedHeld } : null });
  if (keep) {
    // Drawing may have asked for the verdict: the entry it left is the one shown.
    fileRowMemo.set(row, { resource: fileKey ? transferResourceState(orvik, transferId) : null, busy, failure, stable,
      contactName, runEnd, html });
  }
  return html;
}

// The note, keys and error of a held row, from the orvik's held list.
function holdParts(row, transferId, contactName, { orvikId, contactId, sharedHeld }) {
  const shown = quarantineRowOf(row);
  const held = quarantineState();
  const view = quarantineHoldView(shown, held.byOrvik[orvikId] ?? {}, {
    pendingDelete: held.pendingDelete, busy: held.busy, outcome: transferId ? held.outcomes[transferId] ?? '' : '',
    contactDisplayName: contactName, rowIsUnique: !(sharedHeld instanceof Set && sharedHeld.has(quarantineRowKey(shown))),
  });
  return { note: view.note, keys: quarantineHoldButtons({ orvikId, contactId }, transferId, view, shown.fileName),
    error: transferId ? text(held.errors[transferId]) : '' };
}

// The verbs of a completed file, its note and its last failure (Open in view, the rest under "⋯").
function completedCard(orvikId, view) {
  if (!orvikId || view.tone !== 'done') return null;
  loadTransferResource(orvikId, view.transferId);
  const card = localFileCardView(orvikId, view.transferId, { completed: true });
  const [first = '', ...more] = localFileActionButtonList(orvikId, view.transferId, card);
  return { note: card.note, error: card.error, keys: first, more };
}

function fileRowMarkup(row, { cardId, contactName, run, hold, orvikId = '' }) {
  const view = presentTransfer(row, { contactDisplayName: contactName });
  const size = view.fileSize !== null ? formatBytes(view.fileSize) : '';
  const progressLabel = view.progress !== null && view.fileSize
    ? byteProgressLabel(Math.round(view.progress * view.fileSize), view.fileSize, formatBytes) : '';
  const stable = text(cardId) || view.transferId;
  const kept = hold ? holdParts(row, view.transferId, contactName, hold) : completedCard(orvikId, view);
  const trying = view.stillTrying && view.stillTryingMessage ? view.stillTryingMessage : '';
  const notes = [trying || kept?.note || '', { text: view.nextStep, marker: 'data-file-next-step' }];
  const account = view.nextStep ? '<button type="button" class="quiet-action" data-cv-jumpsystems="account"'
    + ' data-file-next-step-account>Open Account</button>' : '';
  return `<div class="msg ${view.outgoing ? 'out' : 'in'}" data-conversation-file-row="true"`
    + ` data-conversation-file-transfer="${escapeHtml(view.transferId)}" data-conversation-file-card="${escapeHtml(stable)}"`
    + ` data-file-tone="${escapeHtml(view.tone)}">`
    + v6AttachmentBubble({ title: view.fileName, detail: size ? `${size} · ${view.label}` : view.label,
      progress: view.progress, progressLabel, notes, error: kept?.error ?? '', actions: (kept?.keys ?? '') + account,
      more: kept?.more ?? [], quota: view.quota,
      tone: view.tone, stableKey: stable, names: [contactName] })
    + `${streamMetaRow(streamTimeMarkup(view.createdAt || null, run))}</div>`;
}

// ---------------------------------------------------------------------------
// Wiring

/** Binds the files to the store and the page, and registers the offer keys. */
export function installContactFiles({ store, render, toast, dispatchHooks, loadBriefExtras, loadContactHistory,
  loadSummaries } = {}) {
  filesEnv.store = store ?? null;
  if (typeof render === 'function') filesEnv.render = render;
  if (typeof toast === 'function') filesEnv.toast = toast;
  if (typeof loadBriefExtras === 'function') filesEnv.loadBriefExtras = loadBriefExtras;
  if (typeof loadContactHistory === 'function') filesEnv.loadContactHistory = loadContactHistory;
  if (typeof loadSummaries === 'function') filesEnv.loadSummaries = loadSummaries;
  installQuarantineHold({
    render: () => filesEnv.render(), dispatchHooks,
    closeContextMenu: () => { if (state.chats) state.chats.ctxMenu = null; },
    // The decided row's own status word moves only with its conversation's files.
    reloadConversationFiles: (orvikId, contactId) => loadContactFiles(orvikId, contactId, true),
  });
  if (!dispatchHooks) return;
  dispatchHooks.featureCases.push(
    { selector: '[data-transfer-decide]', handle: (element) => { answerFileOffer(element); } },
    { selector: '[data-transfer-readback-retry]', handle: (element) => checkAcceptedOfferAgain(element) },
  );
}
