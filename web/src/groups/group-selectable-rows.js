// A room's selectable rows: its transcript across the carriers the owner
// has in it, each written message by the sentence its bubble shows and each
// card only while it may be selected.

import { state } from '../core/app-state.js';
import { canonicalGroupTranscriptEntries } from './group-history-canon.js';
import { isInternalConversationRow } from '../conversations/contact-stream.js';
import { groupEntryView } from './group-room.js';
import {
  groupAttachmentFanoutIdOf, groupAttachmentIndexByFanout, groupAttachmentSelection, groupAttachmentStateList,
} from './group-attachment-model.js';

const idText = (value) => (typeof value === 'string' || typeof value === 'number' ? String(value).trim() : '');
const list = (value) => (Array.isArray(value) ? value : []);
const seconds = (value) => {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};

/**
 * A room's selectable rows over its transcript across the given carriers:
 * written messages by the sentence the bubble shows (never the raw
 * envelope), and cards only while they are selectable.
 */
export function groupSelectableRows(orvikId, groupId, carriers, chats = state.chats) {
  const gid = idText(groupId);
  const identities = [...new Set([...list(carriers), orvikId].map(idText).filter(Boolean))];
  if (!gid || !identities.length) return [];
  const byCarrier = identities.map((carrier) => [carrier, chats?.groups?.[`${carrier}:${gid}`]?.entries]);
  const cards = groupAttachmentIndexByFanout(groupAttachmentStateList(chats?.groupAttachments, identities, gid));
  const rows = [];
  // In the order the room shows them: oldest first.
  const transcript = canonicalGroupTranscriptEntries(byCarrier, { preferredIdentity: idText(orvikId) || identities[0] })
    .sort((a, b) => (Number(a.created_at) || 0) - (Number(b.created_at) || 0));
  for (const entry of transcript) {
    if (isInternalConversationRow(entry)) continue;
    const sourceIdentity = idText(entry.source_identity);
    const atMs = seconds(entry.created_at) * 1000;
    if (entry.attachment) {
      const pick = groupAttachmentSelection(entry, { attachment: cards.get(groupAttachmentFanoutIdOf(entry)) ?? null,
        outgoing: entry.direction === 'outgoing' });
      if (pick?.selectable) rows.push({ id: pick.id, kind: pick.kind, label: pick.label, text: '', atMs, sourceIdentity });
      continue;
    }
    const id = idText(entry.message_id);
    if (id) rows.push({ id, kind: 'message', text: groupEntryView(entry).text, atMs, sourceIdentity });
  }
  return rows;
}
