// The pure rules by which the page takes part in the notification handoff:
// an offer the desktop holds becomes a notification candidate, verdict
// reasons become decision reasons, legacy daemon events map to handoff
// classes, coverage and scope tests, and the two group-membership frames the
// event stream carries beside notifications. No state, no calls, no timers.
// It lives in core/ because the data store reads groupMembershipSignal.

export const HANDOFF_CLASSES = Object.freeze(['new_message', 'group_message', 'friend_request', 'pairing_decision',
  'security_alert', 'owner_order', 'owner_terminal', 'owner_digest', 'unread_summary']);

export const SECURITY_ALERT_TYPES = Object.freeze(['session_resync', 'session_resync_completed',
  'owner_device_repair_required', 'task_authorization_needed']);

export const PAIRING_OUTCOMES = Object.freeze(['approved', 'declined', 'timed_out']);

export const HANDOFF_PUSH_METHOD = 'notifications/quillmere/message';

// Never handoff classes.
export const GROUP_MEMBERSHIP_KINDS = Object.freeze(['group_invited', 'group_joined']);
const SIGNAL_KINDS = Object.freeze({ group_invited: 'invited', group_joined: 'joined' });
const EVENT_POSITION = /^[^:\s]+:\d+$/;
const LEGACY_CLASSES = new Set(['new_message', 'group_message', 'friend_request', 'unread_summary', 'pairing_decision']);

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const text = (value) => (typeof value === 'string' ? value : '');
/** A coordinate: a text that is not blank. */
const coordinate = (value) => trimmed(value) !== '';

/** Whether a text is an event position: "<text without colon or space>:<digits>". */
export const isEventPosition = (value) => typeof value === 'string' && EVENT_POSITION.test(value);

/**
 * The candidate of a group message, as every page path builds it: the same
 * id in every orvik's copy ("group:" group id ":" public id), so two orviks
 * in one room make one banner. Null unless the data names the room, the
 * public id and the message.
 */
export function groupMessageCandidate(orvikId, data, owner, nowMs) {
  const orvik = trimmed(orvikId);
  if (!orvik || !isPlainObject(data) || data.type !== 'group_message') return null;
  const groupId = trimmed(data.group_id);
  const publicId = trimmed(data.group_public_id);
  const messageId = trimmed(data.message_id);
  if (!groupId || !publicId || !messageId) return null;
  const seconds = Number(data.timestamp);
  return {
    id: `group:${groupId}:${publicId}`,
    class: 'message',
    orvikId: orvik,
    owner: text(owner) || orvik,
    conversations: [{ kind: 'group', key: `g:${groupId}` }],
    sender: text(data.contact_name),
    preview: text(data.preview),
    mergedCount: data.merged_count ?? 1,
    groupId,
    messageId,
    isMention: data.mentions_me === true,
    at_ms: Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : nowMs,
    title: '',
    body: text(data.preview),
  };
}

function offerBase(offer, owner) {
  const scope = offer?.scope;
  if (!isPlainObject(scope) || !coordinate(scope.orvik_id) || !coordinate(scope.data_root)
    || !coordinate(scope.daemon_boot)) return null;
  if (!coordinate(offer.delivery_id) || !coordinate(offer.generation)) return null;
  if (!(typeof offer.remaining_ms === 'number' && offer.remaining_ms > 0)) return null;
  const push = offer.push;
  if (!isPlainObject(offer.origin) || !isPlainObject(push) || !isPlainObject(push.params)) return null;
  if (push.method !== HANDOFF_PUSH_METHOD) return null;
  const atMs = Number(push.params.timestamp) * 1000;
  if (!Number.isFinite(atMs) || atMs <= 0) return null;
  const orvikId = scope.orvik_id;
  return {
    id: `handoff:${scope.daemon_boot}:${offer.delivery_id}`,
    orvikId,
    owner,
    at_ms: atMs,
    conversations: [{ kind: 'direct', key: `dl:${orvikId}` }],
    eventId: offer.delivery_id,
    body: text(push.params.preview),
    handoff: { delivery_id: offer.delivery_id, generation: offer.generation,
      scope: { daemon_boot: scope.daemon_boot, data_root: scope.data_root, orvik_id: orvikId } },
  };
}

const ORIGIN_RULES = new Map([
  ['new_message', (origin, data, base) => {
    if (data.type !== 'new_message' || !coordinate(origin.contact_id) || !coordinate(data.message_id)) return null;
    if (origin.contact_id !== data.sender_id) return null;
    const contactId = origin.contact_id;
    const messageId = data.message_id;
    return { ...base, id: `message:${base.orvikId}:${messageId}`, class: 'message', contactId, messageId,
      sender: text(data.contact_name), preview: text(data.preview), mergedCount: data.merged_count ?? 1,
      conversations: [{ kind: 'contact', key: `c:${base.orvikId}:${contactId}` }] };
  }],
  ['group_message', (origin, data, base) => {
    if (!coordinate(origin.group_id) || origin.group_id !== data.group_id) return null;
    const group = groupMessageCandidate(base.orvikId, data, base.owner, base.at_ms);
    return group ? { ...base, ...group } : null;
  }],
  ['friend_request', (origin, data, base) => (data.type !== 'friend_request' ? null : {
    ...base, class: 'contact-request', senderName: text(data.contact_name),
    body: 'Someone wants to connect. Open Chats to review the request.' })],
  ['pairing_decision', (origin, data, base) => {
    if (data.type !== 'system' || !coordinate(origin.contact_id) || !PAIRING_OUTCOMES.includes(origin.outcome)) return null;
    return { ...base, class: 'pairing-result', contactId: origin.contact_id, pairingOutcome: origin.outcome };
  }],
  ['security_alert', (origin, data, base) => {
    if (data.type !== 'system' || data.priority !== 'high' || !SECURITY_ALERT_TYPES.includes(origin.alert_type)) return null;
    return { ...base, class: 'security-alert', priority: 'high', securitySubtype: origin.alert_type,
      conversations: [{ kind: 'system', key: `runtime:${base.orvikId}:${base.eventId}` }] };
  }],
  ['owner_order', ownerTask],
  ['owner_terminal', ownerTask],
  ['owner_digest', (origin, data, base) => (data.type !== 'owner_order' ? null : {
    ...base, class: 'owner-task', title: `${base.owner} — tasks waiting` })],
]);

function ownerTask(origin, data, base) {
  if (data.type !== 'owner_order' || !coordinate(origin.task_id) || origin.task_id !== data.message_id) return null;
  return { ...base, class: 'owner-task', noteId: origin.task_id, title: `${base.owner} — task waiting` };
}

/** The candidate of one offer of the poll answer, or null. */
export function handoffCandidate(offer, owner, startedAtMs) {
  const base = offerBase(offer, text(owner));
  if (!base) return null;
  const { origin } = offer;
  const data = offer.push.params;
  if (origin.kind === 'unread_summary') {
    if (data.type !== 'unread_summary') return null;
    if (base.at_ms < Math.floor(Number(startedAtMs) / 1000) * 1000) return null;
    return { ...base, class: 'unread-summary', body: 'Updates arrived during quiet hours. Open Chats to catch up.' };
  }
  const rule = typeof origin.kind === 'string' ? ORIGIN_RULES.get(origin.kind) : undefined;
  return rule ? rule(origin, data, base) : null;
}

/** The decision reason of a page verdict reason; what proves nothing was shown is "unavailable". */
export function handoffSuppression(reason) {
  switch (reason) {
    case 'muted':
    case 'muted_room': return 'muted';
    case 'on_screen': return 'on_screen';
    case 'grouped': return 'grouped';
    case 'active_elsewhere':
    case 'category_off':
    case 'not_a_mention': return 'intensity';
    default: return 'unavailable';
  }
}

/** The handoff class a daemon event of the stream belongs to, or "". */
export function handoffLegacyClass(event) {
  const kind = isPlainObject(event) ? event.kind : '';
  if (LEGACY_CLASSES.has(kind)) return kind;
  if (kind !== 'system') return '';
  const sender = text(event.payload?.data?.sender_id);
  if (sender.startsWith('pairing-decision:')) return 'pairing_decision';
  if (sender.startsWith('system:') && SECURITY_ALERT_TYPES.includes(sender.slice(7))) return 'security_alert';
  return '';
}

const fullScope = (scope) => isPlainObject(scope) && coordinate(scope.data_root) && coordinate(scope.daemon_boot);

/** Whether the coverage of the last poll hands `klass` of this orvik over under `generation`. */
export function handoffCovers(coverage, orvikId, klass, generation) {
  if (!text(klass)) return false;
  return (Array.isArray(coverage) ? coverage : []).some((entry) => isPlainObject(entry) && fullScope(entry.scope)
    && entry.scope.orvik_id === orvikId && entry.generation === generation
    && Array.isArray(entry.classes) && entry.classes.includes(klass));
}

export function sameHandoffScope(a, b) {
  return isPlainObject(a) && isPlainObject(b) && a.orvik_id === b.orvik_id && a.data_root === b.data_root
    && a.daemon_boot === b.daemon_boot;
}

// A group invitation or join only asks the page to read that orvik's groups
// again; a frame that does not carry a well-formed id and group is refused.
export function groupMembershipSignal(event, orvikId = '') {
  if (!isPlainObject(event) || !GROUP_MEMBERSHIP_KINDS.includes(event.kind)) return null;
  const owner = trimmed(orvikId) || trimmed(event.orvik_id);
  const payload = event.payload;
  if (!owner || !isPlainObject(payload)) return null;
  const eventId = trimmed(payload.id);
  if (!EVENT_POSITION.test(eventId)) return null;
  const data = payload.data;
  if (!isPlainObject(data) || data.type !== event.kind) return null;
  const groupId = trimmed(data.group_id);
  if (!groupId) return null;
  return { orvikId: owner, kind: SIGNAL_KINDS[event.kind], groupId, eventId };
}
