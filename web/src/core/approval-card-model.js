// An approval card of an orvik's work: the keys it offers while open and
// the receipt it leaves once closed. A card is
//   { pendingId, preview, askedAt and expiresAt (Unix seconds, 0 = none),
//     open, canAlways, outcome ('confirmed' | 'cancelled' | 'expired' | ''),
//     effectState (the daemon's text or null), effectMessage,
//     effectNextStep, effectRef }.
// The group disband card draws from the same rules with its own words:
// outcome 'approved' reads as 'confirmed', and `effectSentence` and
// `nextStep` stand for the effect sentence and next step.
//
// The decision cards' shared helpers: what a card's keys may do while the
// store holds a decision of the owner (in flight, cooling down, unconfirmed,
// refused), the note under the keys, the amber toast of a decision that did
// not succeed, and the reads a decision owes once it has settled. Connect
// request cards and file offer cards both draw from here.

import { escapeHtml } from './markup.js';
import { writeOutcomeSentence } from './write-settlement.js';

export const CARD_ACTIONS = Object.freeze(['once', 'always', 'cancel']);
export const WORKING_LABEL = 'Working…';
export const EFFECT_STATES = Object.freeze(['applied', 'no_effect', 'unknown']);
export const SETTLED_CARD_RETENTION_MS = 3_600_000;
// The shared model keeps the phone's own words for the keys; the desktop shows these.
export const CLEARANCE_KEY_WORDS = Object.freeze({ __proto__: null, once: 'Allow once', always: 'Always allow', cancel: 'Deny' });
export const APPROVAL_TONE_GLYPH = Object.freeze({ __proto__: null, ok: '✓', no: '✕', unsure: '?' });

const KEY_LABELS = Object.freeze({ once: 'Just this time', always: 'Always', cancel: 'Cancel' });
const OUTCOME_WORDS = Object.freeze({
  __proto__: null,
  confirmed: 'You approved this.', cancelled: 'You cancelled this.', expired: 'This expired before anyone answered.',
});

const str = (value) => (typeof value === 'string' ? value : '');
const seconds = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

const expiredAt = (card, nowMs) => seconds(card?.expiresAt) > 0 && Number(nowMs) >= seconds(card.expiresAt) * 1000;

const plainObject = (value) => (value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null);
const idText = (value) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');

/**
 * The approval card of an owner-line note's confirmation, or null when the
 * note carries none or its pending id is blank.
 */
export function cardFromNote(note) {
  const confirmation = plainObject(note?.confirmation);
  const pendingId = idText(confirmation?.pending_id).trim();
  if (!confirmation || !pendingId) return null;
  const number = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  return {
    noteId: idText(note.note_id) || idText(note.id),
    pendingId,
    toolName: str(confirmation.tool_name),
    preview: str(note.body),
    askedAt: number(note.created_at),
    expiresAt: number(confirmation.expires_at),
    open: confirmation.open,
    outcome: str(confirmation.outcome),
    canAlways: confirmation.can_always === true,
    effectState: typeof confirmation.effect_state === 'string' ? confirmation.effect_state : null,
    effectMessage: str(confirmation.effect_message),
    effectNextStep: str(confirmation.effect_next_step),
    effectRef: plainObject(confirmation.effect_ref),
  };
}

/** The cards of a note list, in list order. */
export function cardsFromNotes(notes) {
  const cards = [];
  for (const note of Array.isArray(notes) ? notes : []) {
    const card = cardFromNote(note);
    if (card) cards.push(card);
  }
  return cards;
}

/** Only the daemon decides which actions may be granted for good. */
export const canOfferAlways = (card) => card?.canAlways === true;

/** Whether a card still waits for a decision: open, and its deadline (if any) not yet reached. */
export function cardIsOpen(card, nowMs = Date.now()) {
  return card?.open === true && !expiredAt(card, nowMs);
}

/** The keys of an open card before its deadline; while busy the first reads "Working…" and all are disabled. */
export function cardButtons(card, { busy = false, nowMs = Date.now() } = {}) {
  if (!cardIsOpen(card, nowMs)) return [];
  const ids = canOfferAlways(card) ? CARD_ACTIONS : CARD_ACTIONS.filter((id) => id !== 'always');
  return ids.map((id, index) => ({
    id, label: busy && index === 0 ? WORKING_LABEL : KEY_LABELS[id], disabled: busy === true, primary: index === 0,
  }));
}

/** The set of pending ids whose answer is on its way; one press per card at a time. */
export function createPendingApprovals() {
  const ids = new Set();
  const key = (id) => idText(id).trim();
  return {
    isPending: (id) => ids.has(key(id)),
    begin(id) {
      const one = key(id);
      if (!one || ids.has(one)) return false;
      ids.add(one);
      return true;
    },
    end: (id) => { ids.delete(key(id)); },
    size: () => ids.size,
  };
}

/** The decision words of an outcome, or ''. */
export const outcomeLabel = (outcome) => OUTCOME_WORDS[str(outcome)] ?? '';

const effectSentenceOf = (card) => str(card?.effectMessage) || str(card?.effectSentence);
const nextStepOf = (card) => str(card?.effectNextStep) || str(card?.nextStep);

/** The decision as read now: a card the clock closed is expired, 'approved' is the disband card's 'confirmed'. */
function outcomeOf(card, nowMs) {
  if (card?.open === true) return expiredAt(card, nowMs) ? 'expired' : '';
  const outcome = str(card?.outcome).trim();
  return outcome === 'approved' ? 'confirmed' : outcome;
}

/**
 * The effect axis: { state, informative }. No text and nothing said about
 * the effect is no axis at all; an unreadable value reads "unknown" and
 * always says something; the daemon's own "unknown" with no next step says
 * nothing, because most tools have no effect rule.
 */
export function cardEffectState(card) {
  const raw = typeof card?.effectState === 'string' ? card.effectState.trim() : '';
  const sentence = effectSentenceOf(card).trim();
  const nextStep = nextStepOf(card).trim();
  if (raw) {
    if (!EFFECT_STATES.includes(raw)) return { state: 'unknown', informative: true };
    return { state: raw, informative: !(raw === 'unknown' && !nextStep) };
  }
  if (sentence || nextStep) return { state: 'unknown', informative: true };
  return { state: null, informative: false };
}

export function cardReceiptTone(card, nowMs = Date.now()) {
  const outcome = outcomeOf(card, nowMs);
  if (outcome !== 'confirmed') return outcome ? 'no' : 'unsure';
  const effect = cardEffectState(card);
  if (!effect.informative) return 'ok';
  if (effect.state === 'applied') return 'ok';
  return effect.state === 'no_effect' ? 'no' : 'unsure';
}

export function cardOutcomeLabel(card, nowMs = Date.now()) {
  const outcome = outcomeOf(card, nowMs);
  const effect = cardEffectState(card);
  if (!effect.informative) return outcomeLabel(outcome);
  if (outcome !== 'confirmed') {
    const sentence = effectSentenceOf(card).trim();
    return effect.state === 'no_effect' && sentence ? sentence : outcomeLabel(outcome);
  }
  if (effect.state === 'applied') return OUTCOME_WORDS.confirmed;
  if (effect.state === 'no_effect') return 'You said yes, but this did not happen.';
  return 'You said yes. Whether it happened has not been confirmed.';
}

/** Null while the card is open; else { tone, label, message, nextStep, outcome }. */
export function cardReceipt(card, nowMs = Date.now()) {
  if (!card || cardIsOpen(card, nowMs)) return null;
  const label = cardOutcomeLabel(card, nowMs);
  const sentence = effectSentenceOf(card).trim();
  return {
    tone: cardReceiptTone(card, nowMs),
    label,
    message: sentence === label ? '' : sentence,
    nextStep: nextStepOf(card).trim(),
    outcome: outcomeOf(card, nowMs),
  };
}

/**
 * Cards still worth showing under "Show only these": an answered card whose
 * anchor (the later of its ask and its deadline) is over an hour old retires.
 */
export function partitionCards(cards, nowMs = Date.now()) {
  const live = [];
  const retired = [];
  for (const card of Array.isArray(cards) ? cards : []) {
    const anchor = Math.max(seconds(card?.askedAt), seconds(card?.expiresAt)) * 1000;
    const old = !cardIsOpen(card, nowMs) && anchor > 0 && nowMs - anchor > SETTLED_CARD_RETENTION_MS;
    (old ? retired : live).push(card);
  }
  return { live, retired };
}

export const pendingCardCount = (cards, nowMs = Date.now()) =>
  (Array.isArray(cards) ? cards : []).filter((card) => cardIsOpen(card, nowMs)).length;

// ---------------------------------------------------------------------------
// Decision cards

const secondsWord = (n) => `${n} second${n === 1 ? '' : 's'}`;
const isFile = (operation) => operation === 'transfer';
const unconfirmed = (record) => Boolean(record) && record.outcome === 'unknown'
  && record.retryPermission === 'readback_only';

function noteFor(record, { busy, waitSeconds, operation }) {
  if (busy) return '';
  if (record && !record.inFlight && unconfirmed(record)) {
    if (record.readbackExhausted) return writeOutcomeSentence(record);
    return isFile(operation) ? 'Quillmere is checking whether your answer to this file went through.'
      : 'Quillmere is checking whether your answer went through.';
  }
  if (waitSeconds > 0) return `This ORvik is busy. You can answer again in ${secondsWord(waitSeconds)}.`;
  if (!record) return '';
  if (record.retryPermission === 'manual') {
    return record.outcome === 'unknown' ? "Quillmere couldn't confirm your last answer. Answering again is safe."
      : "Your last answer didn't go through. You can answer again.";
  }
  if (record.outcome === 'unknown') {
    return isFile(operation) ? "Quillmere couldn't confirm whether this file was saved. Check this conversation's files."
      : "Quillmere couldn't confirm your answer.";
  }
  return record.outcome === 'succeeded' ? '' : writeOutcomeSentence(record);
}

// While a card counts its cooldown down, one page-wide repaint waits for the
// next second to turn. Display only: the store's cooldown is what refuses a press.
export const decisionCooldown = {
  render: () => {},
  setTimer: (step, ms) => globalThis.setTimeout(step, ms),
};
let cooldownTimer = null;

/** Schedules the one repaint after the time left, clamped to 50–1,000 ms; false when one is already waiting. */
export function scheduleDecisionCooldownTick(leftMs) {
  if (!(Number(leftMs) > 0) || cooldownTimer !== null) return false;
  cooldownTimer = decisionCooldown.setTimer(() => {
    cooldownTimer = null;
    decisionCooldown.render();
  }, Math.min(1_000, Math.max(50, Number(leftMs))));
  return true;
}

/** The keys' state of one decision card, from the store's record, cooldown and refusal. */
export function decisionCardState(store, orvikId, target, operation) {
  const record = store?.getWriteState?.(orvikId, target, operation) ?? null;
  const busy = record?.inFlight === true;
  const blocked = Boolean(store?.getWriteRefusal?.(orvikId, target, operation));
  const left = Number(store?.getWriteCooldownMs?.(orvikId)) || 0;
  const waitSeconds = left > 0 ? Math.ceil(left / 1000) : 0;
  if (waitSeconds > 0) scheduleDecisionCooldownTick(left);
  return {
    record,
    busy,
    blocked,
    waitSeconds,
    checkAgain: !busy && unconfirmed(record),
    dismissible: Boolean(record) && !busy && record.retryPermission === 'manual',
    note: noteFor(record, { busy, waitSeconds, operation }),
  };
}

/** The note as a live paragraph and the Check again and Dismiss keys of a card. */
export function decisionCardExtras(view, { orvikId = '', target = '', operation = '' } = {}) {
  const carry = ` data-decision-orvik="${escapeHtml(orvikId)}" data-decision-target="${escapeHtml(target)}"`
    + ` data-decision-operation="${escapeHtml(operation)}"`;
  const note = view?.note ? `<p class="decision-note" role="status" data-decision-note="${
    escapeHtml(view.record?.outcome ?? '')}">${escapeHtml(view.note)}</p>` : '';
  const keys = [
    view?.checkAgain ? `<button type="button" class="quiet-action" data-decision-readback${carry}>Check again</button>` : '',
    view?.dismissible ? `<button type="button" class="quiet-action" data-decision-dismiss${carry}>Dismiss</button>` : '',
  ].join('');
  return { note, keys };
}

/** The amber toast of a decision that did not succeed. */
export function decisionToast(record, sentence = '') {
  const body = String(sentence ?? '').trim() || (isFile(record?.operation)
    ? 'That file offer could not be handled right now.' : 'That request could not be handled right now.');
  let title = 'Not done yet';
  if (record?.provenance === 'pre_gate') title = 'ORvik is busy';
  else if (record?.outcome === 'unknown') title = 'Checking your answer';
  else if (record?.finalDecision && record.finalDecision !== record.decision) title = 'Already answered';
  return { title, body, tone: 'amber' };
}

// Reads owed by decisions whose outcome only a read-back can settle, by
// card; each runs once, when the store reports its record settled.
const owed = new Map();
const cardKey = (record) => JSON.stringify([record?.orvikId ?? '', record?.target ?? '', record?.operation ?? '']);

/**
 * Runs the reads a decision owes, once. A read that throws leaves the card
 * to its next repaint rather than breaking the press that asked for it.
 */
export function refreshAfterDecision(reads) {
  try {
    reads();
  } catch {
    // The next repaint asks again.
  }
}

/**
 * The reads after a decision: none for a refusal before the daemon's gate,
 * owed until an unconfirmed record settles, else `reads()` now. Answers
 * "none", "owed" or "now".
 */
export function settleDecisionReads(record, reads) {
  if (record?.provenance === 'pre_gate') return 'none';
  if (record && (record.inFlight || unconfirmed(record))) {
    owed.set(cardKey(record), reads);
    return 'owed';
  }
  refreshAfterDecision(reads);
  return 'now';
}

/** The store's report of a decision record: owed reads run once it has settled. */
export function noteDecisionRecord(record) {
  const key = cardKey(record);
  const reads = owed.get(key);
  if (!reads || record.inFlight || unconfirmed(record)) return;
  owed.delete(key);
  refreshAfterDecision(reads);
}
