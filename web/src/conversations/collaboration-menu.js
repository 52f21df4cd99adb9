// Which chats offer to start a collaboration from their menus: a room the
// owner still speaks in, and a contact chat that is neither the owner's own
// phone, a service account nor the feedback line. The Chats screen's row and
// message menus ask here; whether the message item is enabled (the message
// has words and no attachment) is the menu's own.

import { chatsHooks } from './chats-hooks.js';
import { chatGroupPrimaryIdentity, chatRowByKey } from './chats-clusters.js';
import { contactKey } from './conversation-list-model.js';

/** Whether a chat row's menu offers "Start a collaboration". */
export function collaborationChatAllowed(row) {
  if (row?.kind === 'group') {
    return Boolean(chatGroupPrimaryIdentity(row)) && chatsHooks.groupLifecycle(row.groupId)?.disbanded !== true;
  }
  if (row?.kind === 'contact') return Boolean(row.identity && row.contactId) && !row.ownerDevice && !row.sa && !row.feedbackLine;
  return false;
}

/**
 * Whether a message's menu offers "Start a collaboration from this": the
 * message's own chat must be one that collaborates. A Direct-line note
 * never does.
 * @param {{ kind: string, rowKey?: string, orvikId?: string, contactId?: string } | null} message
 */
export function collaborationMenuAllowed(message) {
  if (message?.kind === 'g') return collaborationChatAllowed(chatRowByKey(message.rowKey));
  if (message?.kind === 'c') return collaborationChatAllowed(chatRowByKey(contactKey(message.orvikId, message.contactId)));
  return false;
}
