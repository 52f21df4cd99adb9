// One room's history as every reader of it sees it: a message that arrives
// twice (the same exact message id) is kept once, and an attachment shared
// once is one card however many rows carry it. Rows without an id are never
// dropped; the order is kept.

const fanoutOf = (row) => {
  const card = row?.attachment;
  if (!card || typeof card !== 'object' || card.kind === 'unsupported') return '';
  return typeof card.fanout_id === 'string' ? card.fanout_id : '';
};

export function canonicalGroupHistoryEntries(rows) {
  const seenIds = new Set();
  const unique = [];
  for (const row of Array.isArray(rows) ? rows : []) {
    const id = typeof row?.message_id === 'string' ? row.message_id : '';
    if (id) {
      if (seenIds.has(id)) continue;
      seenIds.add(id);
    }
    unique.push(row);
  }
  const seenFanouts = new Set();
  return unique.filter((row) => {
    const fanout = fanoutOf(row);
    if (!fanout) return true;
    if (seenFanouts.has(fanout)) return false;
    seenFanouts.add(fanout);
    return true;
  });
}
