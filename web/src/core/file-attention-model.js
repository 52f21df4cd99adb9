// The owner's answers to file offers as the page keeps them until the
// daemon's own reads catch up: which records count for one conversation,
// when an answer is final, how many decisions a conversation row still shows,
// which reads one decision makes stale, and which file rows an exact read may
// mark as read. No state, no document.

const trim = (value) => (value === null || value === undefined ? '' : String(value).trim());
const list = (value) => (Array.isArray(value) ? value : []);
const hasGeneration = (scope) => scope?.generation !== undefined && scope?.generation !== null;

export function sameScope(value, scope) {
  const orvikId = trim(scope?.orvikId);
  if (!orvikId || trim(value?.orvikId) !== orvikId) return false;
  if (trim(value?.contactId) !== trim(scope?.contactId)) return false;
  // A scope with a generation refuses a record of an earlier projection lifetime.
  return !hasGeneration(scope) || value?.generation === scope.generation;
}

/** "accepted", "declined" or null: a press or a request in flight is no decision. */
export function fileOfferSettlementState(settlement) {
  if (settlement?.decision === 'accept' && (settlement.phase === 'accepted' || settlement.phase === 'readback_failed')) {
    return 'accepted';
  }
  if (settlement?.decision === 'decline' && settlement.phase === 'declined') return 'declined';
  return null;
}

/** One record per offer id of the scope; a terminal record gives way only to another terminal one. */
export function scopedFileOfferSettlements(settlements, scope) {
  const byOffer = new Map();
  for (const settlement of list(settlements)) {
    const offerId = trim(settlement?.offerId);
    if (!offerId || !sameScope(settlement, scope)) continue;
    const held = byOffer.get(offerId);
    if (held && fileOfferSettlementState(held) && !fileOfferSettlementState(settlement)) continue;
    byOffer.set(offerId, settlement);
  }
  return [...byOffer.values()];
}

export function fileAttention(pendingOfferIds, settlements, scope, unreadCount) {
  const answered = new Set(scopedFileOfferSettlements(settlements, scope)
    .filter((settlement) => fileOfferSettlementState(settlement))
    .map((settlement) => trim(settlement.offerId)));
  const ids = [...new Set(list(pendingOfferIds).map(trim).filter(Boolean))].filter((id) => !answered.has(id));
  const n = ids.length;
  const unreadKnown = Number.isSafeInteger(unreadCount) && unreadCount >= 0;
  return {
    pendingOfferIds: ids,
    decisionCount: n,
    decisionLabel: n === 0 ? '' : `${n} ${n === 1 ? 'file needs' : 'files need'} your decision`,
    decisionText: n === 0 ? '' : `\u{1F4CE} ${n}`,
    unread: unreadKnown ? unreadCount : null,
    unreadKnown,
  };
}

/** The four reads one decision of a contact conversation makes stale, or null. */
export function fileAttentionRefreshPlan(settlement, scope) {
  const offerId = trim(settlement?.offerId);
  if (!sameScope(settlement, scope) || !trim(scope?.contactId) || !offerId) return null;
  if (settlement.decision !== 'accept' && settlement.decision !== 'decline') return null;
  return {
    orvikId: trim(scope.orvikId), contactId: trim(scope.contactId), offerId, generation: scope.generation,
    force: true, offers: true, history: true, files: true, summaries: true,
    terminal: fileOfferSettlementState(settlement),
  };
}

/** Incoming file rows as exact-read candidates; a file the owner sent is never theirs to read. */
export function fileArrivalReadCandidates(rows) {
  return list(rows)
    .filter((row) => trim(row?.direction) === 'incoming')
    .map((row) => ({ item_kind: 'transfer', stable_id: trim(row.transfer_id), row }))
    .filter((candidate) => candidate.stable_id !== '');
}
