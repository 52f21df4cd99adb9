// The one place where a daemon transfer row, a send outcome or a quota view
// becomes words the owner reads. The daemon's status words are translated
// here once; other modules ask the predicates instead of comparing status
// words. No sentence names a raw status or speaks of transfers, relays or
// channels. No state, no document; the read-back driver takes its waits and
// its read as arguments so that it runs on a test clock.

import { accountTime, sendAmount } from './official-account-model.js';
import { chooseAgainLine, endedUsedUpResetsAt } from './official-account-resend.js';
import { fileOfferSettlementState, scopedFileOfferSettlements } from './file-attention-model.js';

const state = (tone, bytesInFlight, sent, received, named = '') =>
  Object.freeze({ tone, bytesInFlight, sent, received, named });

export const TRANSFER_STATE_COPY = Object.freeze({
  owner_deferred: state('working', false, 'Kept for later', 'Waiting'),
  resource_wait: state('working', false, 'Waiting for official resources — retry when ready', 'Waiting for the sender'),
  pending: state('working', true, 'Preparing to send', 'Preparing'),
  queued: state('working', true, 'Queued', 'Queued'),
  connecting: state('working', true, 'Connecting', 'Connecting'),
  streaming: state('working', true, 'Sending', 'Receiving'),
  receiving: state('working', true, 'Sending', 'Receiving'),
  relay_submitted: state('working', true, 'Sending', 'Receiving'),
  pending_consent: state('working', true, 'Waiting for them to accept', 'Waiting for you to accept'),
  awaiting_consent: state('working', true, 'Waiting for them to accept', 'Waiting for them to accept'),
  awaiting_sender: state('working', false, 'Waiting for the file to arrive', 'Waiting for the file to arrive',
    'Waiting for {who}'),
  finalizing: state('working', false, 'Almost there', 'Almost there'),
  completed: state('done', false, 'Sent', 'Saved'),
  failed: state('failed', false, 'Not sent', 'Not saved'),
  cancelled: state('failed', false, 'Cancelled', 'Cancelled'),
  declined: state('failed', false, 'Declined', 'Declined'),
  quarantined: state('failed', false, 'Kept aside for safety on this device', 'Kept aside for safety on this device',
    "{who}'s file was kept aside for safety on this device"),
  quarantined_by_peer: state('failed', false, 'Kept aside for safety on their device',
    'Kept aside for safety on their device', "Kept aside for safety on {who}'s device"),
});

export const KNOWN_TRANSFER_STATES = Object.freeze(Object.keys(TRANSFER_STATE_COPY));
export const ACCEPTED_RECEIVER_ROW_STATES = Object.freeze(['completed', 'awaiting_sender', 'receiving', 'quarantined',
  'quarantined_by_peer']);
export const UNNAMED_COUNTERPARTY = 'them';
export const RECEIVING_IS_FREE = "Receiving files doesn't use your daily sending allowance.";
export const TRANSFER_SEND_FALLBACK = "That file wasn't sent. Check the connection to your contact, then try again.";
export const TRANSFER_PICKER_REFUSED = "Choosing a file isn't available right now. Try again from the installed app.";
export const ACCEPTED_READBACK_DELAYS_MS = Object.freeze([0, 250, 1_000, 3_000]);
export const ACCEPTED_READBACK_DEADLINE_MS = 6_000;

const UNKNOWN_STATE = state('unknown', false, 'Checking…', 'Checking…');

const text = (value) => (value === null || value === undefined ? '' : String(value));
const word = (value) => text(value).trim().toLowerCase();
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const list = (value) => (Array.isArray(value) ? value : []);
const entryOf = (status) => (KNOWN_TRANSFER_STATES.includes(word(status)) ? TRANSFER_STATE_COPY[word(status)]
  : UNKNOWN_STATE);

/** Finished or failed; a status the page does not know keeps being followed. */
export function transferIsSettled(status) {
  const tone = entryOf(status).tone;
  return tone === 'done' || tone === 'failed';
}

/** `working`, `done`, `failed`, or `unknown` for a status the page does not know. */
export const transferTone = (status) => entryOf(status).tone;

/** This computer holds the file aside; the owner may keep or delete it. */
export const transferIsLocallyHeld = (status) => word(status) === 'quarantined';

const restoreNote = (view) => (Number.isSafeInteger(view.resets_at_unix_secs) && view.resets_at_unix_secs > 0
  ? ` It restores ${accountTime(view.resets_at_unix_secs)}.` : '');

const CONNECTING_LINE = "Connecting. A direct connection won't use your daily sending allowance.";

export const WAIT_LINES = Object.freeze({
  connecting: () => CONNECTING_LINE,
  send_quota_exhausted: (view) => `Waiting: this file needs more sending allowance than is available.${restoreNote(view)}`,
  operation_limit: () => 'Waiting: there were too many sends in a short time.',
  direct_only_needs_official: () => "Waiting: this file may only go directly, and a direct connection isn't possible "
    + "right now. It isn't forwarded through Quillmere and doesn't use your allowance.",
  sender_quota_exhausted: (view) => `Waiting: the sender's daily sending allowance is used up.${restoreNote(view)}`,
  sender_not_authorized: () => "Waiting: the sender hasn't allowed Quillmere to forward this yet.",
  account_unavailable: () => 'Waiting for the Quillmere account service.',
  outcome_unknown: () => 'The result of this send is unknown. Sending it again would be a new send.',
  permit_expired: () => 'The time to finish this send through Quillmere has passed. Sending it again would be a new send.',
  proof_refresh: () => 'Waiting to confirm that your devices use the same Quillmere account.',
  resource_limited: () => "Waiting: Quillmere's official service resources are limited right now.",
  ineligible: () => "Waiting: this account can't use Quillmere's official forwarding right now.",
});

function firstQuotaLine(view) {
  const counted = Number.isSafeInteger(view.legs_charged) && view.legs_charged > 0;
  const group = Number.isSafeInteger(view.legs_total) && view.legs_total > 1;
  const amount = sendAmount(view.charged_bytes);
  const home = isObject(view.via_home) ? view.via_home : null;
  const completed = view.completed === true;
  if (home && home.same_account === false) {
    if (!counted) return 'Goes to your computer through Quillmere and counts once.';
    return completed ? `Reached your computer through Quillmere and was counted once (${amount}).`
      : `Counted once (${amount}) for the trip to your computer through Quillmere.`;
  }
  if (counted) {
    if (home) return `Your linked computer needed Quillmere to forward it. Counted ${amount} against your daily sending allowance.`;
    if (group) {
      return `Counted ${amount} against your daily sending allowance for ${view.legs_charged} of ${view.legs_total} recipients.`;
    }
    return `Counted ${amount} against your daily sending allowance. Quillmere forwarding was needed because a direct `
      + "connection wasn't possible on your side or theirs.";
  }
  if (home && home.same_account === true && view.completed_without_charge === true) {
    return "This Home copy didn't use your daily sending allowance.";
  }
  if (view.completed_without_charge === true) {
    return home ? "Your linked computer sent it directly. It didn't use your daily sending allowance."
      : "Sent directly. This file didn't use your daily sending allowance.";
  }
  if (!completed && (view.wait === null || view.wait === undefined)) {
    if (view.path === 'direct') return "Sending directly. So far this isn't using your daily sending allowance.";
    if (view.path === 'official') return 'Going through Quillmere. It counts against your daily sending allowance.';
    return CONNECTING_LINE;
  }
  return '';
}

/** What a sent file did to the daily sending allowance; no view, no line. */
export function fileQuotaLines(view) {
  if (!isObject(view)) return [];
  const first = firstQuotaLine(view);
  const lines = first ? [first] : [];
  if (typeof view.wait === 'string' && Object.hasOwn(WAIT_LINES, view.wait)) {
    const line = WAIT_LINES[view.wait](view);
    if (!lines.includes(line)) lines.push(line);
  }
  return lines;
}

function progressOf(value) {
  // No figure means no bar: the daemon's progress is never invented.
  if (value === null || value === undefined || value === '') return null;
  const n = Number(value);
  if (!Number.isFinite(n)) return null;
  return Math.min(1, Math.max(0, n));
}

/** The view of one history row; `contactDisplayName` names the person at the other end. */
export function presentTransfer(row, { contactDisplayName } = {}) {
  const r = isObject(row) ? row : {};
  const entry = entryOf(r.status);
  const outgoing = word(r.direction) === 'outgoing';
  const size = Number(r.file_size);
  const created = Number(r.created_at);
  const name = text(contactDisplayName).trim();
  const named = entry.named && name && name !== UNNAMED_COUNTERPARTY;
  const settled = entry.tone === 'done' || entry.tone === 'failed';
  let quota = [];
  if (outgoing) {
    const resetsAt = word(r.status) === 'failed' ? endedUsedUpResetsAt(r.send_quota) : null;
    quota = resetsAt !== null ? [chooseAgainLine(resetsAt)] : fileQuotaLines(r.send_quota);
  } else if (entry.tone === 'working') {
    quota = [RECEIVING_IS_FREE];
  }
  return {
    transferId: text(r.transfer_id),
    outgoing,
    fileName: text(r.file_name).trim() || 'File',
    fileSize: Number.isFinite(size) ? size : null,
    createdAt: Number.isFinite(created) ? created : 0,
    tone: entry.tone,
    label: named ? entry.named.replace('{who}', () => name) : outgoing ? entry.sent : entry.received,
    settled,
    progress: entry.tone === 'working' && entry.bytesInFlight ? progressOf(r.progress) : null,
    stillTrying: r.still_trying === true,
    stillTryingMessage: typeof r.still_trying_message === 'string' ? r.still_trying_message.trim() : '',
    nextStep: outgoing && entry.tone === 'failed' && typeof r.next_step === 'string' ? r.next_step.trim() : '',
    quota,
  };
}

const hasGeneration = (value) => value !== undefined && value !== null;

/** The pending offers that belong to one conversation, or to the orvik's own direct line. */
export function offersForConversation(offers, scope) {
  const orvikId = text(scope?.orvikId).trim();
  if (!orvikId) return [];
  const contactId = text(scope?.contactId).trim();
  return list(offers).filter((offer) => {
    if (!isObject(offer) || text(offer.orvikId).trim() !== orvikId) return false;
    if (hasGeneration(scope?.generation) && hasGeneration(offer.generation) && offer.generation !== scope.generation) {
      return false;
    }
    // An offer that names its contact has one home, its contact conversation.
    return text(offer.contact_id).trim() === contactId;
  });
}

function shownPhase(settlement, terminal) {
  const raw = text(settlement?.phase) || 'pending';
  if (terminal) return raw;
  const decision = settlement?.decision;
  if (raw === 'pending'
    || (raw === 'decision_failed' && (decision === 'accept' || decision === 'decline'))
    || (raw === 'accepting' && decision === 'accept')
    || (raw === 'declining' && decision === 'decline')) return raw;
  return 'unknown';
}

/**
 * Joins a conversation's pending offers and its file history. Only the
 * transfer id an accept handed back joins an offer to its saved row; name,
 * size and time never do.
 */
export function conversationFileOfferProjection({ offers = [], historyRows = [], settlements = [], orvikId = '',
  contactId = '', generation } = {}) {
  const scope = { orvikId, contactId, generation };
  const shown = new Map();
  for (const offer of offersForConversation(offers, scope)) {
    const id = text(offer.offer_id).trim();
    if (id && !shown.has(id)) shown.set(id, offer);
  }
  const rows = [];
  const seen = new Set();
  for (const row of list(historyRows)) {
    if (hasGeneration(generation) && isObject(row) && hasGeneration(row.generation) && row.generation !== generation) continue;
    const id = text(row?.transfer_id).trim();
    if (id) {
      if (seen.has(id)) continue;
      seen.add(id);
    }
    rows.push(row);
  }
  const byOffer = new Map();
  for (const settlement of scopedFileOfferSettlements(settlements, scope)) {
    const id = text(settlement.offerId).trim();
    byOffer.set(id, settlement);
    // The card stays on screen while its decision is in flight, though the offer list already dropped it.
    const copy = settlement.offer;
    if (!shown.has(id) && isObject(copy) && text(copy.offer_id).trim() === id
      && offersForConversation([copy], scope).length === 1) shown.set(id, copy);
  }
  const offerCards = [];
  const fileCardIds = {};
  for (const [id, offer] of shown) {
    const settlement = byOffer.get(id) ?? null;
    const terminal = fileOfferSettlementState(settlement);
    const phase = shownPhase(settlement, terminal);
    const transferId = text(settlement?.transferId).trim();
    if (terminal === 'accepted' && transferId) {
      const saved = rows.find((row) => text(row?.transfer_id).trim() === transferId && row.direction === 'incoming'
        && ACCEPTED_RECEIVER_ROW_STATES.includes(row.status));
      if (saved) {
        fileCardIds[transferId] = id;
        continue;
      }
    }
    offerCards.push({
      cardId: id,
      phase,
      actionable: phase === 'pending' || phase === 'decision_failed',
      retryable: phase === 'readback_failed' || phase === 'decision_failed',
      retryKind: phase === 'decision_failed' ? 'decision' : phase === 'readback_failed' ? 'readback' : null,
      retryDecision: phase === 'decision_failed' ? settlement.decision : null,
      offer,
    });
  }
  return { offerCards, historyRows: rows, fileCardIds };
}

const realSleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

/**
 * Follows one accepted offer until its saved row is readable: "matched",
 * "abandoned" (the decision is no longer an accepted one) or "exhausted".
 * The schedule races a wall-clock deadline, since each attempt waits for its
 * read and a read may never answer.
 */
export async function runAcceptedReadback({ delays, isMatched = () => false, isAbandoned = () => false,
  read = async () => {}, onExhausted = () => {}, sleep = realSleep, startDeadline = realSleep,
  deadlineMs = ACCEPTED_READBACK_DEADLINE_MS } = {}) {
  const schedule = Array.isArray(delays) && delays.length ? delays : ACCEPTED_READBACK_DELAYS_MS;
  const check = () => (isAbandoned() ? 'abandoned' : isMatched() ? 'matched' : null);
  const attempts = (async () => {
    for (const delay of schedule) {
      let verdict = check();
      if (verdict) return verdict;
      if (delay > 0) await sleep(delay);
      verdict = check();
      if (verdict) return verdict;
      await read();
      verdict = check();
      if (verdict) return verdict;
    }
    return 'exhausted';
  })();
  const deadline = Promise.resolve(startDeadline(deadlineMs)).then(() => 'exhausted');
  const verdict = await Promise.race([attempts, deadline]);
  // The loop may still finish a wait or a read; what it says later is ignored.
  attempts.catch(() => {});
  if (verdict === 'exhausted') onExhausted();
  return verdict;
}
