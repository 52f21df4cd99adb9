// A fan-out's status as the group screens read it: a skill (or an older
// file fan-out) counted member by member like a text send, a file share
// with its own four states, or a file kept for later. Records are filed
// under the exact key of orvik, room and fan-out; a request token fences
// each read so an older answer never lands.

import {
  GROUP_SENDER_OPERATION_DISPOSITIONS, groupBroadcastDeliveryView, groupBroadcastIsTerminal, normalizeGroupBroadcastStatus,
} from '../conversations/group-broadcast-model.js';
import {
  groupFileProse, groupFileShareIsEnded, normalizeGroupFileShareStatus,
} from '../core/conversation-file-actions-model.js';

const str = (value) => (typeof value === 'string' ? value : '');
const text = (value) => str(value).trim();
const whole = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);

export function normalizeGroupAttachmentStatus(answer) {
  if (!answer || typeof answer !== 'object' || str(answer.status) === 'not_found') return null;
  const fanoutId = text(answer.fanout_id);
  if (!fanoutId) return null;
  if (answer.kept === true || (answer.kind === 'file' && answer.state === 'kept' && !('share_expires_at' in answer))) {
    return { fanoutId, groupId: text(answer.group_id), kind: 'file', kept: true, fileShare: false, state: 'kept',
      sentence: text(answer.sentence), historyVisible: false };
  }
  // An answer that says it is a file share is read as one or refused: read
  // as a batch it would say "Sending…" and be polled for ever.
  if (answer.file_share === true || (answer.kind === 'file' && 'share_expires_at' in answer)) {
    return normalizeGroupFileShareStatus(answer);
  }
  const batch = normalizeGroupBroadcastStatus({ ...answer, broadcast_id: fanoutId });
  if (!batch) return null;
  const { broadcastId: _broadcastId, ...counted } = batch;
  const kind = ['file', 'skill'].includes(answer.kind) ? answer.kind : '';
  return { ...counted, fanoutId, kind, kept: false, fileShare: false, fileName: text(answer.file_name),
    fileSize: whole(answer.file_size), skillName: text(answer.skill_name), cardMessageId: text(answer.card_message_id),
    cardState: text(answer.card_state).toLowerCase() };
}

export const GROUP_ATTACHMENT_CARD_NOT_POSTED = 'not_posted';

/** Whether a fan-out's card stands in the room's chat; an older word reads as unknown. */
export function groupAttachmentCardVisibility(cardState) {
  const word = text(cardState).toLowerCase();
  if (word === GROUP_ATTACHMENT_CARD_NOT_POSTED) return { known: true, posted: false, disposition: '' };
  if (!Object.hasOwn(GROUP_SENDER_OPERATION_DISPOSITIONS, word)) return { known: false, posted: false, disposition: '' };
  return { known: true, posted: true, disposition: GROUP_SENDER_OPERATION_DISPOSITIONS[word] };
}

/** What a fan-out whose card is not in the room's chat means for its members; empty when it is, or unknown. */
export function groupAttachmentCardVisibilityLine(cardState, { fileShare = false, ended = false, sentence = '' } = {}) {
  const seen = groupAttachmentCardVisibility(cardState);
  if (!seen.known || seen.posted) return '';
  if (fileShare) {
    if (ended) return '';
    return groupFileProse(sentence)
      || "The file card isn't in the group conversation yet, so nobody can download this file until it's posted.";
  }
  return "It isn't shown in this room's chat — only the people it reached can open it.";
}

export function groupAttachmentIsTerminal(status) {
  if (!status) return false;
  if (status.kept) return true;
  if (status.fileShare) return groupFileShareIsEnded(status);
  return groupBroadcastIsTerminal(status);
}

export function groupAttachmentDeliveryView(status) {
  if (status?.kept) return { kind: 'kept', label: '', tone: '', terminal: true, failures: [] };
  if (status?.fileShare) {
    const ended = groupFileShareIsEnded(status);
    return { kind: ended ? 'ended' : 'sharing', label: ended ? 'No longer shared' : 'Shared', tone: '', terminal: ended,
      failures: [] };
  }
  return groupBroadcastDeliveryView(status);
}

export const groupAttachmentStateKey = (orvikId, groupId, fanoutId) => `${orvikId}:${groupId}:${fanoutId}`;

export function groupAttachmentStatePut(store, record) {
  if (!record?.identity || !record.groupId || !record.fanoutId) return null;
  const key = groupAttachmentStateKey(record.identity, record.groupId, record.fanoutId);
  store[key] = { ...(store[key] ?? {}), ...record };
  return store[key];
}

export const groupAttachmentStateGet = (store, identity, groupId, fanoutId) =>
  store?.[groupAttachmentStateKey(identity, groupId, fanoutId)] ?? null;

export function groupAttachmentStateList(store, identities, groupId) {
  const ids = new Set(identities);
  return Object.values(store ?? {}).filter((record) => ids.has(record?.identity) && record.groupId === groupId);
}

export const groupAttachmentRequestToken = (identity, groupId, fanoutId, generation) =>
  Object.freeze({ identity, groupId, fanoutId, generation });

export const groupAttachmentRequestIsCurrent = (token, current) => Boolean(token && current)
  && token.identity === current.identity && token.groupId === current.groupId && token.fanoutId === current.fanoutId
  && token.generation === current.generation;

/** Whether the open conversation is still the room a file action began in, spoken by the same orvik. */
export const groupAttachmentTargetMatches = (current, initiating) => Boolean(current && initiating)
  && current.kind === 'group' && Boolean(text(current.groupId)) && current.groupId === initiating.groupId
  && Boolean(text(current.identity)) && current.identity === initiating.identity;

// ---------------------------------------------------------------------------
// The card a room message carries

const CARD_KEY = 'qm_group_attachment';
const FILE_CARD_KEYS = Object.freeze([CARD_KEY, 'kind', 'fanout_id', 'file_name', 'file_size', 'sha256', 'store',
  'share_expires_at_ms']);
const FILE_STORES = Object.freeze(['uploading', 'direct_only']);
// An object key of the card family, found even in text that is not JSON.
const MARKER_KEY = /"qm_group_attachment[A-Za-z0-9_]*"\s*:/u;

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isJsonType = (contentType) => text(contentType).toLowerCase() === 'json';

/** A card that carries the marker but breaks its rules: drawn as such, never as chat text. */
export const GROUP_ATTACHMENT_UNSUPPORTED_CARD = Object.freeze({
  unsupported: true, version: '', kind: 'unsupported', fanout_id: '', file_name: '', file_size: null, skill_name: '',
});

const fileCard = (fields) => Object.freeze({ unsupported: false, version: 'v2', kind: 'file', fanout_id: fields.fanoutId,
  file_name: fields.fileName, file_size: fields.fileSize, store: fields.store,
  share_expires_at_ms: fields.expiresAtMs, skill_name: '' });
const skillCard = (fanoutId, skillName) => Object.freeze({ unsupported: false, version: 'v1', kind: 'skill',
  fanout_id: fanoutId, file_name: '', file_size: null, skill_name: skillName });

// The card of a parsed object, or null when no key carries the marker.
function cardOfObject(object) {
  const keys = Object.keys(object);
  if (!keys.some((key) => key.startsWith(CARD_KEY))) return null;
  if (!Object.hasOwn(object, CARD_KEY)) return GROUP_ATTACHMENT_UNSUPPORTED_CARD;
  const fanoutId = text(object.fanout_id);
  const kind = text(object.kind);
  if (!fanoutId) return GROUP_ATTACHMENT_UNSUPPORTED_CARD;
  if (object[CARD_KEY] === 'v2') {
    const exact = keys.length === FILE_CARD_KEYS.length && FILE_CARD_KEYS.every((key) => Object.hasOwn(object, key));
    const fileName = text(object.file_name);
    const store = text(object.store);
    if (!exact || kind !== 'file' || !fileName || whole(object.file_size) === null || !text(object.sha256)
      || !FILE_STORES.includes(store) || whole(object.share_expires_at_ms) === null) return GROUP_ATTACHMENT_UNSUPPORTED_CARD;
    return fileCard({ fanoutId, fileName, fileSize: object.file_size, store, expiresAtMs: object.share_expires_at_ms });
  }
  if (object[CARD_KEY] === 'v1') {
    const skillName = text(object.skill_name);
    return kind === 'skill' && skillName ? skillCard(fanoutId, skillName) : GROUP_ATTACHMENT_UNSUPPORTED_CARD;
  }
  return GROUP_ATTACHMENT_UNSUPPORTED_CARD;
}

/**
 * The card a group message body holds: a file (v2) or a skill (v1) card, the
 * unsupported card for anything else that carries the marker (text that is
 * not JSON included), or null for a body that is no card. Only a body of
 * content type json is read.
 */
export function parseGroupAttachmentCardBody(body, contentType) {
  if (!isJsonType(contentType)) return null;
  const raw = str(body);
  let parsed;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return MARKER_KEY.test(raw) ? GROUP_ATTACHMENT_UNSUPPORTED_CARD : null;
  }
  return isPlainObject(parsed) ? cardOfObject(parsed) : null;
}

// The card the native side already read from the body, taken only in the
// shapes it writes; anything else is unsupported.
function cardOfProjection(projection) {
  if (projection.unsupported === true) return GROUP_ATTACHMENT_UNSUPPORTED_CARD;
  const fanoutId = text(projection.fanout_id);
  if (!fanoutId) return GROUP_ATTACHMENT_UNSUPPORTED_CARD;
  if (projection.kind === 'file' && projection.version === 'v2') {
    return fileCard({ fanoutId, fileName: text(projection.file_name), fileSize: whole(projection.file_size),
      store: text(projection.store), expiresAtMs: whole(projection.share_expires_at_ms) });
  }
  if (projection.kind === 'skill' && projection.version === 'v1') return skillCard(fanoutId, text(projection.skill_name));
  return GROUP_ATTACHMENT_UNSUPPORTED_CARD;
}

// A text message whose text is itself a card: an older record, never chat text.
function nestedCardOf(body, contentType) {
  if (!isJsonType(contentType)) return null;
  let parsed;
  try {
    parsed = JSON.parse(str(body));
  } catch {
    return null;
  }
  if (!isPlainObject(parsed) || parsed.qm_group_message !== 'v1' || typeof parsed.text !== 'string') return null;
  const card = parseGroupAttachmentCardBody(parsed.text, 'json');
  return card ? Object.freeze({ ...card, legacy_nested: true }) : null;
}

// A row's card is read once per row and the three members it is read from.
const markers = new WeakMap();

/** The card of a history row: file, skill, unsupported, an older nested record, or null for a message. */
export function groupAttachmentMarkerFor(entry) {
  if (!isPlainObject(entry)) return null;
  const { attachment, body, content_type: contentType } = entry;
  const held = markers.get(entry);
  if (held && held.attachment === attachment && held.body === body && held.contentType === contentType) return held.marker;
  let marker;
  if (isPlainObject(attachment)) marker = cardOfProjection(attachment);
  else marker = parseGroupAttachmentCardBody(body, contentType) ?? nestedCardOf(body, contentType);
  markers.set(entry, { attachment, body, contentType, marker });
  return marker;
}

// The fan-out id of a history row's card; empty for ordinary messages, an
// unsupported card and an older nested record.
export function groupAttachmentFanoutIdOf(row) {
  const marker = groupAttachmentMarkerFor(row);
  return marker && !marker.unsupported && !marker.legacy_nested ? marker.fanout_id : '';
}

// The records that no shown card owns and that are not hidden from history.
export function groupAttachmentStandaloneCandidates(records, owned) {
  return records.filter((record) => record.status && record.status.historyVisible !== false
    && !owned.has(record.fanoutId) && !record.status.kept)
    .sort((a, b) => (a.status.startedAt ?? 0) - (b.status.startedAt ?? 0));
}

// One reading per fan-out id: readings with neither a status nor an error
// are skipped; the first wins unless it has no status and a later one has.
export function groupAttachmentIndexByFanout(records) {
  const index = new Map();
  for (const record of Array.isArray(records) ? records : []) {
    const fanoutId = text(record?.fanoutId);
    if (!fanoutId || (!record.status && !record.error)) continue;
    const held = index.get(fanoutId);
    if (!held || (!held.status && record.status)) index.set(fanoutId, record);
  }
  return index;
}

const ATTACHMENT_NOUNS = Object.freeze({ skill: 'Skill', file: 'File' });

/**
 * Whether a room's card may be picked in a selection: null for an ordinary
 * message; an older nested record never; any other card once it has an id
 * and is not an own share still going out.
 */
export function groupAttachmentSelection(row, { attachment = null, outgoing = false } = {}) {
  const marker = groupAttachmentMarkerFor(row);
  if (!marker) return null;
  if (marker.legacy_nested) return { id: '', kind: 'attachment', label: 'Older attachment record', selectable: false,
    stillSending: false };
  const kind = ['skill', 'file'].includes(marker.kind) ? marker.kind : 'attachment';
  const label = text(marker.skill_name) || text(marker.file_name) || ATTACHMENT_NOUNS[kind] || 'Attachment';
  const id = text(row.message_id);
  const stillSending = outgoing === true && Boolean(attachment?.status) && !groupAttachmentIsTerminal(attachment.status);
  return { id, kind, label, selectable: Boolean(id) && !stillSending, stillSending };
}
