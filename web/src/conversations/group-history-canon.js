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

// Every carrier's copy of a room merged into one transcript: one row per
// message id, the owner's own outgoing echo preferred, then the copy of the
// transcript's orvik, then the first seen; each row carries
// `source_identity`, the carrier whose copy is shown.
// A carrier's row as the transcript shows it, made once per row and carrier:
// an unchanged row is the same object in every merge, so the stream can tell
// it has drawn it already.
const carriedCopies = new WeakMap();
export function carriedCopy(raw, identity) {
  let copies = carriedCopies.get(raw);
  if (!copies) {
    copies = new Map();
    carriedCopies.set(raw, copies);
  }
  let row = copies.get(identity);
  if (!row) {
    row = { ...raw, source_identity: identity };
    copies.set(identity, row);
  }
  return row;
}

export function canonicalGroupTranscriptEntries(byCarrier, transcriptIdentity) {
  const chosen = new Map();
  const loose = [];
  const rank = (row) => (row.direction === 'outgoing' ? 0 : row.source_identity === transcriptIdentity ? 1 : 2);
  for (const [identity, rows] of byCarrier) {
    for (const raw of Array.isArray(rows) ? rows : []) {
      if (!raw || typeof raw !== 'object') continue;
      const row = carriedCopy(raw, identity);
      const id = typeof row.message_id === 'string' ? row.message_id : '';
      if (!id) {
        loose.push(row);
        continue;
      }
      const held = chosen.get(id);
      if (!held || rank(row) < rank(held)) chosen.set(id, row);
    }
  }
  return canonicalGroupHistoryEntries([...chosen.values(), ...loose]);
}
