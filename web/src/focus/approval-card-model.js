// A confirmation card of an orvik's work: the buttons it offers while open
// and the receipt it leaves once closed. A card is
//   { open, expiresAt (Unix seconds, 0 = no deadline), canAlways,
//     outcome ('approved' | 'cancelled' | ''), effectState ('applied' |
//     'no_effect' | ''), effectSentence, nextStep }.
//
// The decision cards' shared helpers: what a card's keys may do while the
// store holds a decision of the owner (in flight, cooling down, unconfirmed,
// refused), the note under the keys, the amber toast of a decision that did
// not succeed, and the reads a decision owes once it has settled. Connect
// request cards and file offer cards both draw from here.

import { escapeHtml } from '../core/markup.js';
import { writeOutcomeSentence } from '../core/write-settlement.js';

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

/** Whether a card still waits for a decision: open, and its deadline (if any) not yet reached. */
export function cardIsOpen(card, nowMs = Date.now()) {
  return card?.open === true && !expiredAt(card, nowMs);
}

/** The buttons of an open card before its deadline; while busy the first reads "Working…" and all are disabled. */
export function cardButtons(card, { busy = false, nowMs = Date.now() } = {}) {
  if (card?.open !== true || expiredAt(card, nowMs)) return [];
  const buttons = [{ id: 'once', label: 'Just this time' }];
  if (card.canAlways === true) buttons.push({ id: 'always', label: 'Always' });
  buttons.push({ id: 'cancel', label: 'Cancel' });
  return buttons.map((button, index) => ({
    ...button, label: busy && index === 0 ? 'Working…' : button.label, disabled: busy === true, primary: index === 0,
  }));
}

/** Null while the card is open; else { tone, label, message, nextStep }. */
export function cardReceipt(card, nowMs = Date.now()) {
  if (!card) return null;
  const nextStep = str(card.nextStep);
  const effect = str(card.effectSentence).trim();
  if (card.open === true) {
    if (!expiredAt(card, nowMs)) return null;
    return { tone: 'unsure', label: 'This expired before anyone answered.', message: '', nextStep };
  }
  if (card.effectState === 'no_effect' && effect) return { tone: 'no', label: effect, message: '', nextStep };
  if (card.outcome === 'approved') {
    const label = 'You approved this.';
    const message = card.effectState === 'applied' && effect !== label ? effect : '';
    return { tone: 'ok', label, message, nextStep };
  }
  if (card.outcome === 'cancelled') return { tone: 'no', label: 'You cancelled this.', message: '', nextStep };
  if (card.outcome === 'expired') return { tone: 'unsure', label: 'This expired before anyone answered.', message: '', nextStep };
  return { tone: 'unsure', label: '', message: '', nextStep };
}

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

/** The keys' state of one decision card, from the store's record, cooldown and refusal. */
export function decisionCardState(store, orvikId, target, operation) {
  const record = store?.getWriteState?.(orvikId, target, operation) ?? null;
  const busy = record?.inFlight === true;
  const blocked = Boolean(store?.getWriteRefusal?.(orvikId, target, operation));
  const left = Number(store?.getWriteCooldownMs?.(orvikId)) || 0;
  const waitSeconds = left > 0 ? Math.ceil(left / 1000) : 0;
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
  reads();
  return 'now';
}

/** The store's report of a decision record: owed reads run once it has settled. */
export function noteDecisionRecord(record) {
  const key = cardKey(record);
  const reads = owed.get(key);
  if (!reads || record.inFlight || unconfirmed(record)) return;
  owed.delete(key);
  try {
    reads();
  } catch {
    // A read that throws leaves the card to its next repaint.
  }
}
