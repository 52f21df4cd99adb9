// A phone's answer to an approval card: the owner-line row the daemon writes
// when a card is answered on a paired phone, read into what the page may
// show. The phone's own identifiers never leave the row, so no template can
// put them on screen. A receipt is joined to its card only by the card's
// exact pending id; a phone answer never closes a card.

export const PHONE_DECISION_RECEIPT_TYPE = 'phone_clearance_receipt';
export const PHONE_DECISION_WORDS = Object.freeze(['approved', 'declined', 'always']);
export const PHONE_DECISION_FALLBACK_SENTENCE = 'Answered on your phone.';

const idText = (value) => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');

// Only the type tells a receipt row; nothing else on the row is looked at.
export const isPhoneDecisionReceiptRow = (row) => row !== null && typeof row === 'object'
  && typeof row.type === 'string' && row.type.trim() === PHONE_DECISION_RECEIPT_TYPE;

/** The receipt of one row, or null for a row of another type or without a clearance id. */
export function phoneDecisionReceipt(row) {
  if (!isPhoneDecisionReceiptRow(row)) return null;
  const clearanceId = idText(row.clearance_id) || idText(row.clearanceId);
  if (!clearanceId) return null;
  const decision = typeof row.decision === 'string' ? row.decision.trim().toLowerCase() : '';
  const message = typeof row.message === 'string' ? row.message.trim() : '';
  const createdAt = row.created_at ?? row.createdAt;
  return Object.freeze({
    clearanceId,
    decision: PHONE_DECISION_WORDS.includes(decision) ? decision : '',
    message: message || PHONE_DECISION_FALLBACK_SENTENCE,
    createdAt: typeof createdAt === 'number' && Number.isFinite(createdAt) ? createdAt : 0,
  });
}

/**
 * One receipt per clearance id, oldest first: a strictly newer one replaces
 * the one held, an equal time keeps it, so a re-read never flickers. A line
 * grown at its end is read on from `from`, into the receipts `kept` held for
 * what it had (clearance id to receipt; the map is updated in place).
 */
export function phoneDecisionReceipts(rows, kept = new Map(), from = 0) {
  return receiptsInOrder(keptPhoneDecisions(kept, rows, from));
}

function keptPhoneDecisions(kept, rows, from) {
  const list = Array.isArray(rows) ? rows : [];
  for (let at = from; at < list.length; at += 1) {
    const receipt = phoneDecisionReceipt(list[at]);
    if (!receipt) continue;
    const held = kept.get(receipt.clearanceId);
    if (!held || receipt.createdAt > held.createdAt) kept.set(receipt.clearanceId, receipt);
  }
  return kept;
}

// Oldest first; equal times in the order first met.
function receiptsInOrder(kept) {
  return [...kept.values()].map((receipt, index) => [receipt, index])
    .sort(([a, i], [b, j]) => a.createdAt - b.createdAt || i - j).map(([receipt]) => receipt);
}

/** The receipt whose clearance id is exactly the pending id, or null. */
export function phoneDecisionForCard(receipts, pendingId) {
  const id = idText(pendingId);
  if (!id) return null;
  return (Array.isArray(receipts) ? receipts : []).find((receipt) => receipt.clearanceId === id) ?? null;
}

/** The receipts that answer no card on this line. */
export function unattachedPhoneDecisions(receipts, cards) {
  const ids = new Set((Array.isArray(cards) ? cards : []).map((card) => idText(card?.pendingId)).filter(Boolean));
  return (Array.isArray(receipts) ? receipts : []).filter((receipt) => !ids.has(receipt.clearanceId));
}

/** Whether a standing grant was stored is in the daemon's sentence, so `always` is never louder than `approved`. */
export function phoneDecisionTone(receipt) {
  const decision = receipt?.decision;
  if (decision === 'approved' || decision === 'always') return 'ok';
  return decision === 'declined' ? 'no' : 'unsure';
}
