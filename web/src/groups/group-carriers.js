// The owner's orviks that carry a room, in the room's stable order.

import { chatGroupMyBotsInOrder } from '../conversations/chats-clusters.js';

export const groupCarrierIds = (row) => chatGroupMyBotsInOrder(row).filter(Boolean);
