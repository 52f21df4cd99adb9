// What a bulk selection may act on, recomputed at the moment of the click:
// the rows of the selection's scope (a room, an orvik's Direct line, or one
// contact conversation), narrowed in the last two to what the pane drew on
// its last paint. An action never touches a row the owner could not see.

import { state } from '../core/app-state.js';
import { isCoreSentLine } from '../frame/conversation-pieces.js';
import { conversationStream, selectableMessages } from './contact-stream.js';
import { contactHistoryKey } from './contact-hydration.js';
import { chatRowByKey } from './chats-clusters.js';
import { chatsHooks } from './chats-hooks.js';

const idText = (value) => (typeof value === 'string' || typeof value === 'number' ? String(value).trim() : '');
const list = (value) => (Array.isArray(value) ? value : []);
const seconds = (value) => {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};

/** The contact id of an orvik's own conversation in a selection scope. */
export const DIRECT_LINE_CONTACT = '__self__';

/** The scope of a room's selection: the transcript orvik, ":g:" and the group id. */
export const groupSelectionScope = (orvikId, groupId) => `${idText(orvikId)}:g:${idText(groupId)}`;

/** A selection scope read back: `{kind: 'group'|'direct'|'contact', orvikId, groupId?, contactId?}`, or null. */
export function parseSelectionScope(scope) {
  const value = typeof scope === 'string' ? scope : '';
  const room = value.indexOf(':g:');
  if (room > 0) {
    const groupId = value.slice(room + 3);
    return groupId ? { kind: 'group', orvikId: value.slice(0, room), groupId } : null;
  }
  const cut = value.indexOf(':');
  if (cut <= 0 || cut === value.length - 1) return null;
  const orvikId = value.slice(0, cut);
  const contactId = value.slice(cut + 1);
  return contactId === DIRECT_LINE_CONTACT ? { kind: 'direct', orvikId } : { kind: 'contact', orvikId, contactId };
}

/** Direct line entries (owner line and field-office history) as selectable rows; the daemon's own lines never. */
export function selectableRows(entries) {
  const rows = [];
  for (const entry of list(entries)) {
    if (!entry || typeof entry !== 'object' || isCoreSentLine(entry)) continue;
    const id = idText(entry.note_id) || idText(entry.id) || idText(entry.message_id);
    if (!id) continue;
    rows.push({ id, kind: entry.direction === 'order' ? 'order' : 'reply', atMs: seconds(entry.created_at) * 1000,
      text: typeof entry.body === 'string' ? entry.body : '' });
  }
  return rows;
}

/**
 * Rows of the Direct line or of a contact, narrowed to the ids the pane drew
 * on its last paint, when that paint was of this scope and this conversation.
 */
export function directLineDrawnOnly(rows, mode = state.selectMode, selected = state.chats?.selected) {
  const drawn = mode?.drawn;
  if (!drawn || drawn.scope !== mode?.scope || drawn.selected !== selected || !Array.isArray(drawn.ids)) return rows;
  const ids = new Set(drawn.ids.map(idText));
  return list(rows).filter((row) => ids.has(idText(row?.id)));
}

function ownerLineEntries(orvikId) {
  const line = state.ownerLines?.[orvikId];
  const notes = Array.isArray(line) ? line : list(line?.notes);
  return [...notes, ...list(state.fieldOffices?.[orvikId]?.history)];
}

function contactStreamOf(orvikId, contactId) {
  const entry = state.contactHistory?.[contactHistoryKey(orvikId, contactId)] ?? {};
  return conversationStream(entry.rows, [], entry.connectionEvents, entry.skillActivities, '');
}

/** The rows the current selection may act on; none while select mode is off. */
export function currentSelectableRows() {
  const mode = state.selectMode;
  if (!mode?.on) return [];
  const scope = parseSelectionScope(mode.scope);
  if (!scope) return [];
  if (scope.kind === 'group') {
    const open = chatRowByKey(idText(state.chats?.selected));
    const carriers = open?.kind === 'group' && idText(open.groupId) === scope.groupId ? list(open.myBots) : [];
    return chatsHooks.groupSelectableRows(scope.orvikId, scope.groupId, carriers.length ? carriers : [scope.orvikId]);
  }
  if (scope.kind === 'direct') return directLineDrawnOnly(selectableRows(ownerLineEntries(scope.orvikId)));
  return directLineDrawnOnly(selectableMessages(contactStreamOf(scope.orvikId, scope.contactId)));
}
