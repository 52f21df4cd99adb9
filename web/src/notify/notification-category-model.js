// The page's notification gate: whether a daemon event may alert the owner.
// So far it knows the level of each group room, by its Chats row key.

export const GROUP_NOTIFICATION_MODES = Object.freeze(['all', 'mentions', 'mute']);

export function groupNotificationMode(groupModes, rowKey) {
  const mode = groupModes && typeof groupModes === 'object' ? groupModes[rowKey] : undefined;
  return GROUP_NOTIFICATION_MODES.includes(mode) ? mode : 'mentions';
}

// event: { groupKey (the room's row key, absent for other events), kind
// ('group_message' or another group event), mentionsOwnOrvik }. The answer
// is the suppression reason, or '' when the event may alert.
export function groupNotificationSuppression(event, { group_modes: groupModes } = {}) {
  const key = typeof event?.groupKey === 'string' ? event.groupKey : '';
  if (!key) return '';
  const mode = groupNotificationMode(groupModes, key);
  if (event.kind === 'group_message') {
    if (mode === 'mute') return 'muted_room';
    if (mode === 'mentions' && event.mentionsOwnOrvik !== true) return 'not_a_mention';
    return '';
  }
  return mode === 'mute' ? 'muted_room' : '';
}
