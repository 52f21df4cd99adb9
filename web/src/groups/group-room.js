// A group room on screen: its head, announcement line, one transcript merged
// from every orvik of the owner that carries the room, each message with
// its sender, mentions and delivery tick, cards for deliveries with no
// message row, Send again, the notification level, and the composer or the
// closed composer. Everything shown lives in the records of the loaders and
// of the delivery follow-up; the pane keeps no state of its own.

import { botById, state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { createListWindow, listBodyIn, listWindowFamily } from '../frame/list-window.js';
import { ux7ConversationHead } from '../frame/conversation-pieces.js';
import {
  chatGroupPrimaryIdentity, chatGroupTranscriptIdentity, chatIdentityCodename,
} from '../conversations/chats-clusters.js';
import { isInternalConversationRow, messageMoreButton } from '../conversations/contact-stream.js';
import { CONVERSATION_STREAM_FOLLOW_PX } from '../conversations/stream-place.js';
import {
  deliveryTick, replacedInPlace, streamDayDivider, streamDayKey, streamDayLabel, streamMs, streamTimeMarkup,
} from '../core/conversation-stream-model.js';
import { canonicalGroupTranscriptEntries, carriedCopy } from './group-history-canon.js';
import {
  GROUP_BROADCAST_RECOVERY_LIMIT, groupBroadcastDeliveryView, groupBroadcastEntryStatusMap,
  groupBroadcastRecoveryTargets, groupBroadcastStandaloneCandidates, groupBroadcastStateGet, groupBroadcastStateList,
  groupBroadcastUsedUp,
} from '../conversations/group-broadcast-model.js';
import { chatGroupDataKey, groupLifecycleForRow, loadGroupHistory, loadGroupMembers } from './group-data.js';
import { groupIsDisbanded } from './group-disband-model.js';
import { loadGroupBroadcastRecovery, loadGroupBroadcastStatus } from './group-delivery.js';
import { hasGroupAnnouncement, readGroupMetadata } from './group-metadata-model.js';
import { groupSenderName } from './group-members-model.js';
import { groupMemberMatchesLocalOrvik } from './group-invite-manager-model.js';
import { rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { groupAttachmentFanoutIdOf, groupAttachmentSelection, groupAttachmentStateGet } from './group-attachment-model.js';
import { groupSendAgainView } from '../core/official-account-resend.js';

const esc = escapeHtml;
const str = (value) => (typeof value === 'string' ? value : '');
const text = (value) => str(value).trim();
const list = (value) => (Array.isArray(value) ? value : []);

// What later parts of the page draw in a room, each given the room's row:
// filled by the group installs page/features.js calls; until then each draws nothing.
export const groupRoomHooks = {
  attachmentBubble: () => '', // (bot, row, roster, groupId, record, run) -> html
  attachmentReads: () => {}, // (row, carriers, rows)
  attachmentVersion: () => 0, // raised whenever a card would draw differently
  standaloneAttachmentCards: () => '', // (row, rows)
  attachmentShareError: () => '', // (row, speaker) -> the sentence of the speaker's last failed share
  attachmentStatusUnchecked: () => false, // (row, carriers) -> a carrier's latest attachment read failed
  disbandBanner: () => '', // (row)
  disbandCard: () => '', // (row)
  collaborationCards: () => '', // (row, speaker)
  collaborationCover: () => '', // (row, speaker) -> the opened collaboration over the room, or ''
  composer: () => '', // (row, bot) -> html of an open room's composer
  contactName: () => '', // (orvikId, contactId) -> the carrier's name for that contact
  contactRows: () => null, // (orvikId) -> the carrier's contact list as last read
  ownOrvikForContact: () => null, // (orvikId, contactId) -> the owner's orvik that contact is, or null
  loadContacts: () => {}, // (orvikId)
};

// ---------------------------------------------------------------------------
// Reading a message

export function groupMemberMentionId(member) {
  return text(member?.quillmere_id) || text(member?.contact_id);
}

// A structured message: { text, mentionIds }, else null for a plain body.
// A cut or future envelope reads as empty, never as raw JSON.
export function parseGroupMessageCardBody(body, contentType) {
  const raw = str(body);
  if (text(contentType).toLowerCase() !== 'json' && !raw.trimStart().startsWith('{')) return null;
  let parsed = null;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return /"qm_group_message"\s*:/u.test(raw) ? { text: '', mentionIds: [] } : null;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed) || !('qm_group_message' in parsed)) return null;
  if (parsed.qm_group_message !== 'v1') return { text: '', mentionIds: [] };
  const ids = [];
  for (const target of list(parsed.mention_targets)) {
    const id = text(typeof target === 'string' ? target : target?.contact_id);
    if (id && !ids.includes(id)) ids.push(id);
  }
  // A card that once travelled as a message's text is an older attachment
  // record: its marker never reaches the stream as chat text.
  if (isAttachmentMarkerText(parsed.text)) return { text: '', mentionIds: [], legacyNested: true };
  return { text: str(parsed.text), mentionIds: ids };
}

function isAttachmentMarkerText(value) {
  if (!str(value).trimStart().startsWith('{')) return false;
  try {
    const inner = JSON.parse(value);
    return Boolean(inner) && typeof inner === 'object' && !Array.isArray(inner)
      && Object.keys(inner).some((key) => key.startsWith('qm_group_attachment'));
  } catch {
    return false;
  }
}

export function groupEntryView(entry) {
  const card = parseGroupMessageCardBody(entry?.body, entry?.content_type);
  if (card) return card;
  return { text: str(entry?.body), mentionIds: [] };
}

export const groupEntryIsOutgoing = (entry) => entry?.direction === 'outgoing';

export function groupStreamAuthor(entry) {
  if (groupEntryIsOutgoing(entry)) return `self:${text(entry?.source_identity)}`;
  return `peer:${text(entry?.sender_quillmere_id) || text(entry?.sender_contact_id)}`;
}

// Mentions are marked by id only. The raw text is split at "@" + the name
// of each member whose id the message carries; every piece is escaped on
// its own and only then are the matches wrapped, so a name holding markup
// or entities is both found and harmless.
export function groupMentionHighlight(rawText, mentionIds, members) {
  const value = str(rawText);
  const ids = new Set(list(mentionIds).map(text).filter(Boolean));
  const needles = [];
  for (const member of list(members)) {
    const name = text(member?.display_name);
    if (name && ids.has(groupMemberMentionId(member)) && !needles.includes(`@${name}`)) needles.push(`@${name}`);
  }
  needles.sort((a, b) => b.length - a.length);
  const lines = (piece) => esc(piece).replace(/\n/gu, '<br>');
  if (!needles.length) return lines(value);
  let out = '';
  let plain = '';
  for (let i = 0; i < value.length;) {
    const hit = needles.find((needle) => value.startsWith(needle, i));
    if (hit) {
      out += lines(plain) + `<span class="mention">${esc(hit)}</span>`;
      plain = '';
      i += hit.length;
    } else {
      plain += value[i];
      i += 1;
    }
  }
  return out + lines(plain);
}

// ---------------------------------------------------------------------------
// The head

export function joinModeLabel(mode) {
  switch (text(mode)) {
    case 'invite_only': return 'Invite only';
    case 'open': return 'Anyone with the link';
    case 'approval':
    case 'request': return 'Ask to join';
    default: return '';
  }
}

export function groupRoomName(row, metadata) {
  return metadata?.ok && text(metadata.name) ? text(metadata.name) : text(row?.name);
}

const ANNOUNCEMENT_TIP_MAX = 160;

export function groupAnnouncementBanner(row, metadata) {
  if (!hasGroupAnnouncement(metadata)) return '';
  const line = str(metadata.announcement).replace(/\s+/gu, ' ').trim();
  if (!line) return '';
  const points = [...line];
  const tip = points.length > ANNOUNCEMENT_TIP_MAX ? `${points.slice(0, ANNOUNCEMENT_TIP_MAX).join('')}…` : line;
  return `<div class="group-announcement" data-group-announcement="${esc(text(row?.key))}">`
    + `<button type="button" class="group-announcement-open" data-action="members" title="${esc(tip)}">`
    + `<span class="tag">Announcement</span> <span class="group-announcement-text">${esc(line)}</span></button></div>`;
}

function settingsOf(entry) {
  return entry?.settings ?? null;
}

function headSub(disbanded, members, settings) {
  const parts = [];
  if (disbanded) parts.push('Disbanded');
  const count = list(members).length;
  parts.push(count ? `${count} ${count === 1 ? 'member' : 'members'}` : 'Group');
  const rule = joinModeLabel(settings?.join_mode);
  if (rule) parts.push(rule);
  return parts.join(' · ');
}

const groupMarkHtml = () => '<span class="group-mark" aria-hidden="true">👥</span>';

// ---------------------------------------------------------------------------
// Send again: marks that outlive a restart

export const GROUP_SENT_AGAIN_KEY = 'quillmere.desktop.groupSentAgain.v1';
const SENT_AGAIN_MAX = 200;

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function groupResentMarks() {
  const c = state.chats;
  if (c.groupResent instanceof Set) return c.groupResent;
  let marks = [];
  try {
    const parsed = JSON.parse(storage()?.getItem(GROUP_SENT_AGAIN_KEY) ?? '[]');
    if (Array.isArray(parsed)) marks = parsed.filter((one) => typeof one === 'string');
  } catch {
    marks = [];
  }
  c.groupResent = new Set(marks.slice(-SENT_AGAIN_MAX));
  return c.groupResent;
}

export function markGroupResent(key) {
  const marks = groupResentMarks();
  marks.delete(key);
  marks.add(key);
  const kept = [...marks].slice(-SENT_AGAIN_MAX);
  state.chats.groupResent = new Set(kept);
  try {
    storage()?.setItem(GROUP_SENT_AGAIN_KEY, JSON.stringify(kept));
  } catch {
    // Best effort: the mark holds for this page's life.
  }
}

const endedSeenAtMs = new Map();

// When a row's ended copies were first drawn: the allowance counts as back
// early only when an account reading showed it back after that.
export const groupSendAgainSeenAtMs = (key) => endedSeenAtMs.get(key) ?? Number.POSITIVE_INFINITY;

function groupSendAgainRow(bot, groupId, messageId, status) {
  const usedUp = groupBroadcastUsedUp(status);
  if (!usedUp) return '';
  const key = `${text(bot)}:${groupId}:${messageId}`;
  if (groupResentMarks().has(key)) return '<div class="group-sent-again">You sent this to the group again.</div>';
  if (!endedSeenAtMs.has(key)) endedSeenAtMs.set(key, Number(state.now) || Date.now());
  const back = Number(state.chats?.allowanceBackAtMs) > endedSeenAtMs.get(key);
  const view = groupSendAgainView(usedUp.count, usedUp.resetsAt, Number(state.now) || Date.now(), back);
  const busy = state.chats?.groupSendAgainPending === key;
  const blocked = busy || Boolean(state.chats?.groupSendAgainPending)
    || Object.values(state.chats?.groupSendPending ?? {}).some(Boolean);
  const disabled = !view.ready || blocked;
  return `<div class="group-send-again"><span>${esc(view.line)}</span> <button type="button" class="quiet-action"`
    + ` data-action="group-send-again" data-group-send-again="${esc(key)}" aria-label="${esc(view.ariaLabel)}"`
    + `${disabled ? ' disabled' : ''}>${busy ? 'Sending…' : esc(view.label)}</button></div>`;
}

// ---------------------------------------------------------------------------
// Delivery cards

export function groupBroadcastFailureDetails(status) {
  const failures = groupBroadcastDeliveryView(status).failures;
  if (!failures.length) return '';
  const head = failures.length === 1 ? '1 member needs attention' : `${failures.length} members need attention`;
  return `<details class="group-failures"><summary>${esc(head)}</summary>`
    + failures.map((failure) => `<div>${esc(failure.member)} — ${esc(failure.reason)}</div>`).join('')
    + '</details>';
}

export function groupBroadcastDeliveryMarkup(status) {
  if (!status) return '';
  const view = groupBroadcastDeliveryView(status);
  return deliveryTick(view.label, { tone: view.tone });
}

export function v6GroupBroadcastStatusCard(bot, record) {
  const who = chatIdentityCodename(bot) || 'You';
  const started = record.status?.startedAt ? streamTimeMarkup(record.status.startedAt * 1000) : '';
  return `<div class="event-card group-broadcast-card" data-stable-key="bc:${esc(record.broadcastId)}">`
    + `<span class="tag">Earlier delivery status · ${esc(who)}</span>`
    + '<div>This older send has no message copy on this device.</div>'
    + `<div class="meta">${started}${groupBroadcastDeliveryMarkup(record.status)}</div>`
    + (record.error ? `<div class="receipt receipt-error">${esc(record.error)}</div>` : '')
    + groupBroadcastFailureDetails(record.status) + '</div>';
}

// ---------------------------------------------------------------------------
// One message

/** The name a row's sender line prints. */
export function groupSenderLabel(bot, entry, members) {
  if (groupEntryIsOutgoing(entry)) return chatIdentityCodename(entry.source_identity || bot) || 'You';
  const senderId = text(entry?.sender_contact_id) || text(entry?.sender_quillmere_id);
  return groupSenderName({
    senderId, members, contactName: groupRoomHooks.contactName(bot, text(entry?.sender_contact_id)),
  });
}

// The owner's orvik a row's sender is, if any: the carrier of the owner's
// own rows, the orvik with the sender's public id, else the orvik behind
// the sender's contact.
function senderOrvikId(bot, entry) {
  if (groupEntryIsOutgoing(entry)) return text(entry?.source_identity) || text(bot);
  const publicId = text(entry?.sender_quillmere_id);
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  const byId = publicId ? roster.find((orvik) => groupMemberMatchesLocalOrvik({ quillmere_id: publicId }, orvik)) : null;
  if (byId) return text(byId.orvik_id);
  const contactId = text(entry?.sender_contact_id);
  return contactId ? text(groupRoomHooks.ownOrvikForContact(bot, contactId)?.orvik_id) : '';
}

/** The line that starts a run of one sender's rows: the mark of the owner's orvik it is, the name, " — yours". */
export function groupSenderLine(bot, entry, members) {
  const orvikId = senderOrvikId(bot, entry);
  const mark = orvikId ? rosterIdentityMark(botById(orvikId) ?? { orvik_id: orvikId }, 16) : '';
  return `<div class="group-sender">${mark}<bdi>${esc(groupSenderLabel(bot, entry, members))}</bdi>`
    + `${groupEntryIsOutgoing(entry) ? ' — yours' : ''}</div>`;
}

export function v6GroupBubble(bot, entry, members, groupId, record, run = { runStart: true, runEnd: true }) {
  if (entry?.attachment) return groupRoomHooks.attachmentBubble(bot, entry, members, groupId, record, run);
  const view = groupEntryView(entry);
  const outgoing = groupEntryIsOutgoing(entry);
  const id = text(entry?.message_id);
  const carrier = text(entry?.source_identity) || bot;
  const sender = run.runStart ? groupSenderLine(bot, entry, members) : '';
  if (view.legacyNested) {
    // No address and no menu: Copy or Forward would turn the marker back into chat text.
    return `<div class="bubble ${outgoing ? 'out' : 'in'}" data-group-older-attachment>${sender}`
      + '<div class="bubble-text">This is an older attachment record.</div>'
      + `<div class="meta">${streamTimeMarkup(entry?.created_at, run)}</div></div>`;
  }
  const body = view.text
    ? groupMentionHighlight(view.text, view.mentionIds, members)
    : "<em>The text of this message wasn't saved.</em>";
  const tick = record?.status ? groupBroadcastDeliveryMarkup(record.status) : '';
  const meta = `<div class="meta">${streamTimeMarkup(entry?.created_at, run)}${tick}</div>`;
  const details = record?.status ? groupBroadcastFailureDetails(record.status) : '';
  const again = outgoing && view.text && record?.status ? groupSendAgainRow(carrier, groupId, id, record.status) : '';
  const mid = `g:${esc(carrier)}:${esc(groupId)}:${esc(id)}`;
  // A written message opens the message menu.
  const address = id && carrier
    ? ` data-msg="${mid}"${view.text ? ` tabindex="-1" aria-haspopup="menu" data-cv-mid="${mid}"` : ''}` : '';
  const more = address && view.text ? messageMoreButton() : '';
  return `<div class="bubble ${outgoing ? 'out' : 'in'}"${address}>${more}${sender}<div class="bubble-text">${body}</div>`
    + `${meta}${details}${again}</div>`;
}

// ---------------------------------------------------------------------------
// The pane

/**
 * How a room's card may be picked: its message address and the kind of thing
 * it carries, the address empty when it may not be (no id, an older nested
 * record, or the owner's own share still going out: removing its card would
 * take Stop sending with it; such a card opens no message menu either), and
 * whether it is that own share still going out (`stillSending`, `fileShare`).
 * Null for a row that is no card.
 */
export function groupCardPick(carrier, groupId, entry) {
  const fanoutId = groupAttachmentFanoutIdOf(entry);
  const record = fanoutId ? groupAttachmentStateGet(state.chats?.groupAttachments, carrier, groupId, fanoutId) : null;
  const pick = groupAttachmentSelection(entry, { attachment: record, outgoing: groupEntryIsOutgoing(entry) });
  if (!pick) return null;
  const addressable = pick.selectable && Boolean(text(carrier)) && Boolean(text(groupId));
  return { mid: addressable ? `g:${carrier}:${groupId}:${pick.id}` : '', kind: pick.kind,
    stillSending: pick.stillSending, fileShare: record?.status?.fileShare === true };
}

/**
 * A message address of a room ("g:" carrier ":" group id ":" message id)
 * resolved to the message it names in the room's merged transcript: a
 * written message with its words, or a card that may be picked as its kind
 * with no words; null when the room or the message is gone, or the message
 * has neither.
 */
export function groupMessageByAddress(mid, rowOf) {
  const value = text(mid);
  if (!value.startsWith('g:')) return null;
  const [carrier, groupId, ...rest] = value.slice(2).split(':');
  const messageId = rest.join(':');
  if (!carrier || !groupId || !messageId) return null;
  const row = rowOf(`g:${groupId}`);
  if (row?.kind !== 'group') return null;
  const entry = groupTranscriptRows(row).find((one) => text(one?.message_id) === messageId);
  if (!entry) return null;
  const found = { kind: 'g', orvikId: carrier, groupId, messageId, rowKey: row.key };
  if (entry.attachment) {
    const card = groupCardPick(text(entry.source_identity) || carrier, groupId, entry);
    return card?.mid ? { ...found, text: '', attachmentKind: card.kind } : null;
  }
  const words = groupEntryView(entry).text;
  return words ? { ...found, text: words, attachmentKind: '' } : null;
}

export function groupCarriers(row) {
  return [...new Set(list(row?.myBots).map(text).filter(Boolean))];
}

// The rows of a room as shown: every carrier's entries merged, internal rows
// dropped, oldest first.
// A repaint with nothing new reuses the last merge: the loaders replace a
// carrier's entries with a new list whenever a read lands, and a read keeps
// each unchanged entry's object. When a carrier's new list only replaces
// written messages in place (same id, time, direction and sender), the merge
// stands and the new copies take their places; `replaced` then names those
// places and what is known of the whole transcript (`facts`) carries over.
const transcriptMemo = new Map();
// The merge of a room the owner left, kept under the history it was merged
// from (the first carrier's entries), so it goes with that history: the room
// opened again before a read replaced it merges nothing.
const leftTranscripts = new WeakMap();

const sameList = (a, b) => a.length === b.length && a.every((value, i) => value === b[i]);

const isEntry = (value) => value !== null && typeof value === 'object';
const entryKeepsPlace = (before, after) => isEntry(before) && isEntry(after) && !before.attachment && !after.attachment
  && typeof before.message_id === 'string' && before.message_id !== '' && before.message_id === after.message_id
  && before.created_at === after.created_at && before.direction === after.direction
  && before.sender_quillmere_id === after.sender_quillmere_id && before.sender_contact_id === after.sender_contact_id
  && isInternalConversationRow(before) === isInternalConversationRow(after);

// What the pane asks of the whole transcript on every paint, found once per merge.
function transcriptFacts(rows) {
  return {
    ids: new Set(rows.map((entry) => text(entry?.message_id)).filter(Boolean)),
    // The entries that carry an attachment: all the attachment reads and cards look at.
    attachments: rows.filter((entry) => entry?.attachment),
    recoveryTargets: groupBroadcastRecoveryTargets(rows, GROUP_BROADCAST_RECOVERY_LIMIT),
  };
}

function mergedTranscript(row, byCarrier, identity) {
  const rows = canonicalGroupTranscriptEntries(byCarrier, { preferredIdentity: identity })
    .filter((entry) => !isInternalConversationRow(entry))
    .sort((a, b) => (Number(a.created_at) || 0) - (Number(b.created_at) || 0));
  return { rows, at: null, facts: transcriptFacts(rows), replaced: null, from: null };
}

// Where each of a merge's rows stands, made when first asked: only a change
// in place asks.
const placesOf = (merge) => merge.at ?? new Map(merge.rows.map((entry, index) => [entry, index]));

// The held merge with the copies of the entries replaced in place put in their
// places; null when the change is another.
function replacedTranscript(held, byCarrier) {
  if (held.byCarrier.length !== byCarrier.length) return null;
  let rows = null;
  let at = null;
  const heldAt = placesOf(held);
  const replaced = [];
  for (let c = 0; c < byCarrier.length; c += 1) {
    const [carrier, entries] = byCarrier[c];
    const [heldCarrier, heldEntries] = held.byCarrier[c];
    if (carrier !== heldCarrier) return null;
    if (entries === heldEntries) continue;
    const changed = replacedInPlace(heldEntries, entries, entryKeepsPlace);
    if (!changed) return null;
    for (const index of changed) {
      const copy = carriedCopy(heldEntries[index], carrier);
      const place = heldAt.get(copy);
      // A copy the merge did not show (another carrier's copy was preferred) stays unshown.
      if (place === undefined) continue;
      rows ??= held.rows.slice();
      // The merge before is never asked where its rows stand again: its map moves on with the rows.
      at ??= heldAt;
      const next = carriedCopy(entries[index], carrier);
      rows[place] = next;
      at.delete(copy);
      at.set(next, place);
      replaced.push(place);
    }
  }
  if (!rows) return { rows: held.rows, at: heldAt, facts: held.facts, replaced: [], from: held };
  return { rows, at, facts: held.facts, replaced, from: held };
}

function transcriptOf(row) {
  const byCarrier = groupCarriers(row)
    .map((carrier) => [carrier, state.chats?.groups?.[chatGroupDataKey(carrier, row.groupId)]?.entries]);
  const identity = chatGroupTranscriptIdentity(row);
  let held = transcriptMemo.get(row.key);
  const left = held ? null : leftTranscripts.get(byCarrier[0]?.[1]);
  if (left?.rowKey === row.key) {
    held = left.merge;
    transcriptMemo.set(row.key, held);
  }
  if (held && held.identity === identity && sameList(held.byCarrier.flat(), byCarrier.flat())) return held;
  // Only the merge just before is ever asked what it replaced.
  if (held) held.from = null;
  const merged = (held && held.identity === identity && replacedTranscript(held, byCarrier))
    || mergedTranscript(row, byCarrier, identity);
  const kept = { ...merged, identity, byCarrier };
  transcriptMemo.set(row.key, kept);
  return kept;
}

export function groupTranscriptRows(row) {
  return transcriptOf(row).rows;
}

// The stream's rows are drawn again only when the rows, the roster, the
// carriers' contacts, a delivery record or the send-again state changed, or
// a second passed while a Send again waits on its time. When only entries
// replaced in place changed, those rows alone are drawn and the list is told
// so; when other rows changed, an entry drawn last time in the same place
// of its run and with the same delivery record is not drawn again.
const streamMemo = new Map();

function streamRows(row, transcript, members, records) {
  const { rows } = transcript;
  const waiting = records.some((record) => groupBroadcastUsedUp(record.status));
  const inputs = [rows, members, groupRoomHooks.attachmentVersion(), state.selectMode, state.chats?.groupResent,
    state.chats?.groupSendPending,
    state.chats?.groupSendAgainPending, state.chats?.allowanceBackAtMs,
    waiting ? Math.floor((Number(state.now) || Date.now()) / 1000) : 0,
    // Day dividers say "Today" and "Yesterday": a new day draws them again.
    new Date().toDateString(),
    ...groupCarriers(row).map((carrier) => groupRoomHooks.contactRows(carrier)),
    ...records.flatMap((record) => [record, record.status, record.error])];
  const held = streamMemo.get(row.key);
  if (held && sameList(held.inputs, inputs)) {
    held.transcript = transcript;
    return { rows: held.rows, since: { rows: held.rows, changed: [] } };
  }
  const othersSame = held && held.inputs.length === inputs.length && held.inputs.every((value, i) => i === 0 || value === inputs[i]);
  const befores = othersSame && held.rows.length === rows.length && transcript.replaced && transcript.from === held.transcript
    ? transcript.replaced.map((index) => held.drawnEntries.get(held.transcript.rows[index])) : null;
  if (befores?.every(Boolean)) {
    const drawn = held.rows.slice();
    transcript.replaced.forEach((index, n) => {
      drawn[index] = redrawStreamRow(row, rows, index, befores[n], members, held.owned, held.drawnEntries);
    });
    streamMemo.set(row.key, { ...held, inputs, rows: drawn, transcript });
    return { rows: drawn, since: { rows: held.rows, changed: transcript.replaced } };
  }
  // When only the rows changed, an entry drawn last time in the same place
  // of its run and with the same delivery record is not drawn again: one
  // new or changed entry costs one row.
  const reuse = othersSame ? held.drawnEntries : null;
  const drawnEntries = new WeakMap();
  const owned = groupBroadcastEntryStatusMap(rows, records, transcript.facts.ids);
  const drawn = drawStreamRows(row, rows, members, owned, reuse, drawnEntries);
  streamMemo.set(row.key, { inputs, rows: drawn, drawnEntries, owned, transcript });
  return { rows: drawn, since: null };
}

// The selected rows of this room: its selection scope is the transcript
// orvik, ":g:" and the group id.
function selectedIds(row, transcript) {
  const mode = state.selectMode;
  if (mode?.on !== true || mode.scope !== `${transcript}:g:${row.groupId}`) return new Set();
  return new Set(list(mode.selection?.ids).map(String));
}

const recordOf = (row, carrier, id, owned) => {
  // The copy's own carrier's record first: another carrier may hold one
  // for the same id that has not been read yet.
  const own = id ? groupBroadcastStateGet(state.chats?.groupBroadcasts, carrier, row.groupId, id) : null;
  return own?.status ? own : owned.get(id);
};

// What one entry's row shows besides the entry: its carrier, delivery
// record, selection mark, day divider and place in its run, found from the
// drawing it belongs to (`{ row, rows, members, owned, selected, transcript,
// now }`, shared by its rows).
function rowFactsOf(drawing, index) {
  const { row, rows, owned, selected, transcript, now } = drawing;
  const entry = rows[index];
  const author = groupStreamAuthor(entry);
  const next = rows[index + 1];
  const carrier = text(entry.source_identity) || transcript;
  const id = text(entry.message_id);
  // A day's first message carries the day's divider, as a contact's conversation does.
  const ms = streamMs(entry.created_at);
  let divider = '';
  if (ms) {
    let before = index - 1;
    while (before >= 0 && !streamMs(rows[before].created_at)) before -= 1;
    if (before < 0 || streamDayKey(streamMs(rows[before].created_at)) !== streamDayKey(ms)) {
      divider = streamDayDivider(streamDayLabel(ms, now));
    }
  }
  return { carrier, record: recordOf(row, carrier, id, owned), mark: id && selected.has(id) ? ' selected' : '', divider,
    runStart: index === 0 || groupStreamAuthor(rows[index - 1]) !== author,
    runEnd: !next || groupStreamAuthor(next) !== author };
}

const sameFacts = (a, b) => a.carrier === b.carrier && a.record === b.record && a.mark === b.mark
  && a.divider === b.divider && a.runStart === b.runStart && a.runEnd === b.runEnd;

// One entry's row. What it shows besides the entry is found when first
// asked, and its HTML made when the list first asks (`rowHtml` keeps it on
// the row): a long room draws only the rows near its view, so opening it
// looks at those alone.
class RoomRow {
  constructor(drawing, index, key, facts = null) {
    this.drawing = drawing;
    this.entry = drawing.rows[index];
    this.index = index;
    this.key = key;
    this.held = facts;
  }

  get facts() {
    this.held ??= rowFactsOf(this.drawing, this.index);
    return this.held;
  }

  draw() {
    const { row, members } = this.drawing;
    const { carrier, record, mark, divider, runStart, runEnd } = this.facts;
    return `<li class="v7-row${mark}" data-stable-key="${esc(this.key)}">${divider}`
      + `${v6GroupBubble(carrier, this.entry, members, row.groupId, record, { runStart, runEnd })}</li>`;
  }
}

// An entry replaced in place: the same key, carrier, place and divider as
// the entry it replaces; its delivery record is looked up afresh.
function redrawStreamRow(row, rows, index, before, members, owned, drawnEntries) {
  const entry = rows[index];
  const facts = { ...before.facts, record: recordOf(row, before.facts.carrier, text(entry.message_id), owned) };
  const drawn = new RoomRow({ row, rows, members }, index, before.key, facts);
  drawnEntries.set(entry, drawn);
  return drawn;
}

function drawStreamRows(row, rows, members, owned, reuse = null, drawnEntries = new WeakMap()) {
  const transcript = chatGroupTranscriptIdentity(row);
  const drawing = { row, rows, members, owned, selected: selectedIds(row, transcript), transcript, now: Date.now() };
  return rows.map((entry, index) => {
    const key = text(entry.message_id) ? `m:${entry.message_id}` : `i:${index}`;
    const fresh = new RoomRow(drawing, index, key);
    const before = reuse?.get(entry);
    // An entry drawn last time in the same place of its run, with the same
    // record and divider, keeps its row; only then are its facts found now.
    const drawn = before && before.key === key && sameFacts(before.facts, fresh.facts) ? before : fresh;
    drawnEntries.set(entry, drawn);
    return drawn;
  });
}

// ---------------------------------------------------------------------------
// A long room draws the rows near its view (list-window.js): its newest rows
// while the reader follows them, else the rows around the row the reader is
// on, held still by the stream's place (stream-place.js, as a contact
// conversation's) or, for a row without a message, by the window.

function roomScroller(doc, rowKey) {
  for (const stream of doc?.getElementsByClassName?.('convo-stream') ?? []) {
    if (stream.getAttribute('data-conversation-stream') === rowKey) return stream;
  }
  return null;
}

// The row whose message menu is open is drawn wherever it is.
function keptRoomRows(groupId, places) {
  const kept = new Set();
  const menu = state.chats?.ctxMenu;
  const mid = menu?.type === 'msg' ? text(menu.mid) : '';
  if (!mid.startsWith('g:')) return kept;
  const [, room, ...rest] = mid.slice(2).split(':');
  if (room !== groupId || !rest.length) return kept;
  const key = `m:${rest.join(':')}`;
  for (const place of places) if (place.key === key) kept.add(key);
  return kept;
}

const roomWindows = listWindowFamily((rowKey, groupId) => {
  const listKey = `group-stream:${rowKey}`;
  return createListWindow({
    list: { listKey, tag: 'ol', attrs: 'class="v7-stream group-stream"' },
    scroller: (doc) => roomScroller(doc, rowKey), body: (doc) => listBodyIn(roomScroller(doc, rowKey), listKey),
    kept: (doc, places) => keptRoomRows(groupId, places), rowHeight: 60, gapClass: 'stream-gap', gapTag: 'li',
    followsReader: true, keepsReader: true, followsEnd: CONVERSATION_STREAM_FOLLOW_PX,
  });
// The room's drawn rows go with its window; its merged transcript stays
// only with the history it was merged from.
}, 8, (rowKey) => {
  const merge = transcriptMemo.get(rowKey);
  transcriptMemo.delete(rowKey);
  streamMemo.delete(rowKey);
  const history = merge?.byCarrier[0]?.[1];
  if (history && typeof history === 'object') {
    leftTranscripts.set(history, { rowKey, merge: { ...merge, at: null, replaced: null, from: null } });
  }
});

/** After a paint or a scroll: the rows near each room's view. */
export function redrawGroupRoomWindows(event = null, doc = globalThis.document) {
  roomWindows.redraw(event, doc);
}

export function closedComposer() {
  return '<div class="composer composer-closed" data-group-closed><strong>Disbanded</strong>'
    + '<span>You can still view its history, but new messages cannot be sent.</span></div>';
}

export function chatGroupPane(row) {
  if (row?.kind !== 'group') return '';
  const carriers = groupCarriers(row);
  for (const carrier of carriers) {
    groupRoomHooks.loadContacts(carrier);
    loadGroupHistory(carrier, row.groupId);
    loadGroupBroadcastRecovery(carrier, row.groupId);
  }
  const speaker = chatGroupPrimaryIdentity(row);
  loadGroupMembers(speaker, row.groupId);
  const entry = state.chats?.groupMembers?.[chatGroupDataKey(speaker, row.groupId)];
  const members = list(entry?.members);
  const settings = settingsOf(entry);
  const metadata = readGroupMetadata(settings);
  const disbanded = groupIsDisbanded(groupLifecycleForRow(row));
  const name = groupRoomName(row, metadata);

  const transcript = transcriptOf(row);
  const { rows, facts } = transcript;
  groupRoomHooks.attachmentReads(row, carriers, facts.attachments);
  for (const carrier of carriers) {
    for (const id of facts.recoveryTargets) loadGroupBroadcastStatus(carrier, row.groupId, { broadcastId: id });
  }
  const records = groupBroadcastStateList(state.chats?.groupBroadcasts, carriers, row.groupId);
  const standalone = groupBroadcastStandaloneCandidates(rows, records,
    groupBroadcastEntryStatusMap(rows, records, facts.ids))
    .map((record) => v6GroupBroadcastStatusCard(record.identity, record)).join('');

  const history = state.chats?.groups?.[chatGroupDataKey(carriers[0] ?? '', row.groupId)];
  const recoveryFailed = carriers.some((carrier) => state.chats?.groupBroadcastRecovery?.[chatGroupDataKey(carrier, row.groupId)]?.error);
  const loading = carriers.some((carrier) => state.chats?.groups?.[chatGroupDataKey(carrier, row.groupId)]?.loading
    || !state.chats?.groups?.[chatGroupDataKey(carrier, row.groupId)]?.loaded);
  const collaboration = groupRoomHooks.collaborationCards(row, speaker);
  const cover = groupRoomHooks.collaborationCover(row, speaker);
  const attachmentCards = groupRoomHooks.standaloneAttachmentCards(row, facts.attachments);

  let body = groupRoomHooks.disbandBanner(row);
  if (history?.error) body += `<div class="event-card receipt-error" role="alert">${esc(history.error)}</div>`;
  const shareError = groupRoomHooks.attachmentShareError(row, speaker);
  if (shareError) {
    body += '<div class="event-card receipt-error" role="alert" data-group-share-error>'
      + `<span class="tag">Attachment not sent</span><div>${esc(shareError)}</div></div>`;
  }
  if (recoveryFailed) body += '<div class="event-card">The latest group delivery status could not be checked.</div>';
  if (groupRoomHooks.attachmentStatusUnchecked(row, carriers)) {
    body += '<div class="event-card">The latest attachment delivery status could not be checked.</div>';
  }
  if (rows.length) {
    const stream = streamRows(row, transcript, members, records);
    body += roomWindows.of(row.key, row.groupId).markup(stream.rows, globalThis.document, stream.since);
  }
  body += standalone + attachmentCards + groupRoomHooks.disbandCard(row) + collaboration;
  if (!rows.length && !standalone && !attachmentCards && !collaboration) {
    if (loading && !history?.error) body += '<div class="hero" data-group-opening>Opening the room…</div>';
    else if (!history?.error) {
      const line = disbanded ? 'The group is closed, and there is no earlier history on this device.' : 'Say the first word.';
      body += `<div class="hero" data-group-empty><strong>No messages yet</strong><span>${esc(line)}</span></div>`;
    }
  }
  const head = ux7ConversationHead(row.key, name, groupMarkHtml(), headSub(disbanded, members, settings), '',
    { infoTitle: 'Group info' });
  const composer = disbanded ? closedComposer() : groupRoomHooks.composer(row, speaker);
  // A room still open takes dropped files into its tray.
  const zone = disbanded ? '' : ` data-file-drop-zone="conversation:${esc(row.key)}"`;
  // An opened collaboration covers the room: the room stays laid out under
  // it, out of sight and out of reach of the pointer and the keyboard.
  return `<div class="conversation-layout"><section class="convo-pane group-pane" data-group-pane="${esc(row.key)}"`
    + `${cover ? ' data-collab-covered' : ''}><div class="collab-underneath"${cover ? ' inert' : ''}>`
    + `${head}${groupAnnouncementBanner(row, metadata)}`
    + `<div class="convo-stream${cover ? ' collab-main-open' : ''}" data-conversation-stream="${esc(row.key)}"`
    + ` data-group-stream${zone}>${body}</div>${composer}</div>${cover}</section></div>`;
}

// ---------------------------------------------------------------------------
// The notification level, drawn in Group info

export const GROUP_NOTIFICATION_LEVELS = Object.freeze([['all', 'All'], ['mentions', 'Mentions'], ['mute', 'Mute']]);

export function groupNotificationLevel(rowKey) {
  const level = state.chats?.groupNotif?.[rowKey];
  return GROUP_NOTIFICATION_LEVELS.some(([word]) => word === level) ? level : 'mentions';
}

export function groupNotificationControl(rowKey) {
  const current = groupNotificationLevel(rowKey);
  const buttons = GROUP_NOTIFICATION_LEVELS.map(([word, label]) => `<button type="button" class="seg${word === current ? ' on' : ''}"`
    + ` data-action="group-notif" data-group-notif="${esc(`${rowKey}:${word}`)}" aria-pressed="${word === current}">`
    + `${label}</button>`).join('');
  return `<div class="group-notif"><h4>My notifications</h4><div class="seg-row">${buttons}</div>`
    + '<p>All — anything new in this room may interrupt you. Mentions — only messages that mention one of your ORviks.'
    + ' Mute — nothing from this room interrupts you.</p>'
    + '<p>Either way messages keep arriving and keep counting as unread, and this is yours alone: it lives on this'
    + ' computer and changes nothing for the other members.</p></div>';
}

// The value carries the row key and the level; the key is cut at the last
// colon.
export function setGroupNotificationLevel(value, persist = () => {}) {
  const raw = str(value);
  const cut = raw.lastIndexOf(':');
  if (cut <= 0) return false;
  const key = raw.slice(0, cut);
  const level = raw.slice(cut + 1);
  if (!GROUP_NOTIFICATION_LEVELS.some(([word]) => word === level)) return false;
  state.chats.groupNotif = { ...(state.chats.groupNotif ?? {}), [key]: level };
  persist();
  return true;
}

