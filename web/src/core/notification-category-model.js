// The page's notification gate: whether one candidate may interrupt the
// owner. Categories (approvals, alerts and messages push; everything else
// stays quiet), the group room's own level, per-conversation mutes and
// silence for the conversation on screen. Pure: no state, clock or command.

export const NOTIFICATION_CATEGORY_FOR_CLASS = Object.freeze({
  clearance: 'approval',
  'skill-update': 'approval',
  alert: 'alert',
  'contact-request': 'alert',
  'owner-task': 'alert',
  message: 'message',
  'security-alert': 'alert',
  'pairing-result': 'alert',
  'unread-summary': 'alert',
});

/** The categories that may reach the operating system. */
const PUSH_CATEGORIES = Object.freeze(['approval', 'alert', 'message']);

export const GROUP_NOTIFICATION_MODES = Object.freeze(['all', 'mentions', 'mute']);

/** The desktop's burst window: banners of one conversation this close together fold into one. */
export const DEFAULT_BURST_WINDOW_MS = 60_000;

const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const isObject = (value) => value !== null && typeof value === 'object';

/** The key every mute, room level and open-conversation check uses. */
export function conversationKey(kind, id) {
  return `${trimmed(kind) || 'conversation'}:${trimmed(id)}`;
}

export function categorizeNotificationClass(klass) {
  const key = trimmed(klass).toLowerCase();
  return own(NOTIFICATION_CATEGORY_FOR_CLASS, key) ? NOTIFICATION_CATEGORY_FOR_CLASS[key] : 'quiet';
}

/** A room's level by its conversation id; a room without a valid level is "mentions". */
export function groupNotificationMode(groupModes, id) {
  const mode = isObject(groupModes) && own(groupModes, id) ? groupModes[id] : undefined;
  return GROUP_NOTIFICATION_MODES.includes(mode) ? mode : 'mentions';
}

function verdictReason(event, settings, { klass, category, primary, id }) {
  const seen = isObject(settings.seen) ? settings.seen : {};
  if (own(seen, id)) return 'seen';
  if (!PUSH_CATEGORIES.includes(category)) return 'quiet_category';
  const surface = isObject(settings.surface) ? settings.surface : {};
  const focused = surface.focused === true;
  const onScreen = focused && surface.open_conversation_key === primary;
  if (klass === 'security-alert' && trimmed(event.priority) === 'high') return onScreen ? 'on_screen' : 'push';
  const kind = trimmed(event.conversation_kind);
  const level = kind === 'group' ? groupNotificationMode(settings.group_modes, trimmed(event.conversation_id)) : '';
  if (category === 'message') {
    if (level === 'mute') return 'muted_room';
    if (level === 'mentions' && event.is_mention !== true) return 'not_a_mention';
  } else if (level === 'mute') {
    return 'muted_room';
  }
  const muted = isObject(settings.muted) ? settings.muted : {};
  const quieters = (Array.isArray(event.also_quieted_by) ? event.also_quieted_by : [])
    .map(trimmed).filter((key) => key && key !== primary);
  if ([primary, ...quieters].some((key) => own(muted, key) && muted[key] === true)) return 'muted';
  if (onScreen) return 'on_screen';
  if (settings.active_elsewhere === true && !focused) return 'active_elsewhere';
  return 'push';
}

/**
 * The gate. `event`: id, class (or kind), orvik_id, conversation_kind,
 * conversation_id, also_quieted_by, at_ms, is_mention, priority.
 * `settings`: muted, group_modes, surface {focused, open_conversation_key},
 * active_elsewhere, seen. Records nothing and groups nothing.
 */
export function decideNotificationEvent(event = {}, settings = {}) {
  const given = isObject(event) ? event : {};
  const rules = isObject(settings) ? settings : {};
  const klass = trimmed(given.class ?? given.kind).toLowerCase();
  const category = categorizeNotificationClass(klass);
  const primary = conversationKey(given.conversation_kind, given.conversation_id);
  const atMs = Number.isFinite(given.at_ms) ? given.at_ms : 0;
  const id = trimmed(given.id) || `${klass || 'event'}:${primary}:${atMs}`;
  const reason = verdictReason(given, rules, { klass, category, primary, id });
  return { id, category, conversation_key: primary, push: reason === 'push', reason };
}
