// What the Profile uses of conversations: the way to an orvik's own
// conversation, the read of its connection requests and file offers, and
// its presence word.

import { state } from '../core/app-state.js';
import { directKey } from './conversation-list-model.js';
import { chatsHooks } from './chats-hooks.js';
import { closeChatSearch } from './chats-search.js';
import { setChatRail } from './chats-rail.js';
import { openConversation } from './chats-opening.js';
import { enterChatsView } from '../frame/navigation.js';

const activeRow = (orvikId) => (Array.isArray(state.projection?.roster) ? state.projection.roster : [])
  .find((row) => row?.orvik_id === orvikId && row.archived !== true && row.status !== 'archived');

/**
 * Opens the Chats route on an active orvik's own conversation; nothing for an
 * archived or unknown one. It is opened as the list opens it, so it is read
 * and marked read wherever the owner came from.
 */
export function openOrvikDirectLine(orvikId) {
  const id = String(orvikId ?? '');
  if (!id || !activeRow(id)) return;
  // Coming from elsewhere, the owner wants that Direct line, not a search
  // or a list filter (Groups, another orvik) that may hide its row.
  closeChatSearch();
  setChatRail('all');
  enterChatsView();
  openConversation(directKey(id), { setRail: setChatRail });
}

/** A forced or unforced read of connection requests and file offers, for one orvik or the roster. */
export function loadBriefExtras(force = false, orvikId = '', orvikIds = []) {
  chatsHooks.loadBriefExtras({ force, orvikId, orvikIds });
}

// Presence has one reading, the Chats list model's.
export { presenceView } from './conversation-list-model.js';
