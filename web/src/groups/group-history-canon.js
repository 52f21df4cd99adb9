// One room's history as every reader of it sees it: a message that arrives
// twice (the same exact message id) is kept once, and an attachment shared
// once is one card however many rows carry it. Rows without an id are never
// dropped; the order is kept.

import { groupAttachmentFanoutIdOf } from './group-attachment-model.js';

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
    const fanout = groupAttachmentFanoutIdOf(row);
    if (!fanout) return true;
    if (seenFanouts.has(fanout)) return false;
    seenFanouts.add(fanout);
    return true;
  });
}

// Every carrier's copy of a room merged into one transcript: one row per
// message id, the owner's own outgoing echo preferred, then the copy of the
// preferred orvik, then the first seen; each row carries `source_identity`,
// the carrier whose copy is shown. The rows stand in time order, and rows of
// one time by message id, then carrier, so the merge reads the same whichever
// carrier answered first.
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

const textOf = (value) => (typeof value === 'string' ? value : '');
const score = (row, preferred) => (row.direction === 'outgoing' ? 4 : 0) + (row.source_identity === preferred ? 2 : 0);
const order = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

function transcriptOrder(a, b) {
  return ((Number(a.created_at) || 0) - (Number(b.created_at) || 0))
    || order(textOf(a.message_id), textOf(b.message_id)) || order(textOf(a.source_identity), textOf(b.source_identity));
}

export function canonicalGroupTranscriptEntries(byCarrier, { preferredIdentity = '' } = {}) {
  const chosen = new Map();
  const loose = [];
  for (const [identity, rows] of byCarrier) {
    for (const raw of Array.isArray(rows) ? rows : []) {
      if (!raw || typeof raw !== 'object') continue;
      const row = carriedCopy(raw, identity);
      const id = textOf(row.message_id);
      if (!id) {
        loose.push(row);
        continue;
      }
      const held = chosen.get(id);
      if (!held || score(row, preferredIdentity) > score(held, preferredIdentity)) chosen.set(id, row);
    }
  }
  return canonicalGroupHistoryEntries([...chosen.values(), ...loose].sort(transcriptOrder));
}
