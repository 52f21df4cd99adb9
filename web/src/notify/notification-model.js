// The page's notification models: the notification store and the
// Notifications panel, the candidates with their copy and bursts, and the
// tokens, click targets and focus plans of delivered banners. Pure: every
// clock reading, command and timer belongs to notifications.js.

import {
  DEFAULT_BURST_WINDOW_MS, conversationKey, decideNotificationEvent,
} from '../core/notification-category-model.js';
import { groupMessageCandidate, isEventPosition, SECURITY_ALERT_TYPES } from '../core/notification-handoff-model.js';
import { T } from '../core/vocab.js';

export { groupMessageCandidate };

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const trimmed = (value) => text(value).trim();
const list = (value) => (Array.isArray(value) ? value : []);
const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

export const DAY_MS = 86_400_000;
export const NOTIFICATION_CACHE_MS = 60_000;
export const PERMISSION_PENDING_HOLD_MS = 500;
export const MAX_FOLDED_NOTIFICATIONS = 24;
export const MAX_DAEMON_EVENT_MARKS = 200;
export const MAX_QUEUED_MESSAGE_CANDIDATES = 50;
export const MAX_REMEMBERED_NOTIFICATION_TARGETS = 200;
export const OWNER_TASK_AGE_FLOOR_SECS = 120;
export const NOTIFICATION_TEXT_LIMIT = 120;
export const SECURITY_TARGET_LIFE_MS = DAY_MS;

// ---------------------------------------------------------------------------
// The store

export const NOTIFICATION_PERMISSIONS = Object.freeze(['granted', 'denied', 'prompt', 'unavailable', 'unknown']);

const PLATFORM_NOTES = Object.freeze([
  'macOS: first run uses the system authorization prompt.',
  'Windows: toasts are available for installed apps; development builds may show the shell host name.',
  'Linux: desktop notifications need a notification service such as notify-send/libnotify.',
]);
const NOTE_ORDER = Object.freeze({ darwin: [0, 1, 2], windows: [1, 0, 2], linux: [2, 0, 1] });

/** The platform key of the notes, from the browser's platform and user-agent texts. */
export function notificationPlatformKey(platform, userAgent) {
  const os = text(platform).toLowerCase();
  const agent = text(userAgent).toLowerCase();
  if (os.includes('mac') || agent.includes('mac os')) return 'darwin';
  if (os.includes('win') || agent.includes('windows')) return 'windows';
  if (os.includes('linux') || agent.includes('linux')) return 'linux';
  return 'unknown';
}

export const notificationPlatformNotes = (key) => (NOTE_ORDER[key] ?? [0, 1, 2]).map((at) => PLATFORM_NOTES[at]);

export const normalizeNotificationPermission = (value) => (NOTIFICATION_PERMISSIONS.includes(value) ? value : 'unknown');

/** Today's local date as "YYYY-MM-DD". */
export function localDay(nowMs) {
  const at = new Date(nowMs);
  const two = (n) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

const budget = (value, fallback) => {
  const number = typeof value === 'number' ? value : Number.NaN;
  return Number.isFinite(number) ? Math.min(5, Math.max(0, Math.round(number))) : fallback;
};

const DAEMON_MARK = /^(security-alert|pairing-result|unread-summary):daemon:/;

function pruneSeen(seen, nowMs) {
  const kept = {};
  const daemonIds = [];
  for (const [id, mark] of Object.entries(isObject(seen) ? seen : {})) {
    if (!isObject(mark)) continue;
    const daemonMark = DAEMON_MARK.test(id);
    if (id.startsWith('message:') || daemonMark) {
      if (!(typeof mark.at === 'number' && Number.isFinite(mark.at)) || nowMs - mark.at >= DAY_MS) continue;
    }
    if (daemonMark) daemonIds.push(id);
    kept[id] = mark;
  }
  for (const id of daemonIds.slice(0, Math.max(0, daemonIds.length - MAX_DAEMON_EVENT_MARKS))) delete kept[id];
  return kept;
}

const SECURITY_FOLD = Object.freeze({ title: 'Quillmere', body: '1 alert' });

function normalizeFolded(entries) {
  return list(entries).filter(isObject).slice(0, MAX_FOLDED_NOTIFICATIONS)
    .map((entry) => (entry.class === 'security-alert' ? { ...entry, ...SECURITY_FOLD } : { ...entry }));
}

/**
 * The store as every load and save leaves it. `platform` holds the
 * browser's platform and user-agent texts for the notes.
 */
export function normalizeNotificationStore(input, nowMs, { platform = '', userAgent = '' } = {}) {
  const raw = isObject(input) ? input : {};
  const day = localDay(nowMs);
  const defaultBudget = budget(raw.defaultBudget, 5);
  const overrides = {};
  for (const [id, value] of Object.entries(isObject(raw.overrides) ? raw.overrides : {})) {
    overrides[id] = budget(value, defaultBudget);
  }
  const counters = {};
  if (raw.day === day) {
    for (const [id, value] of Object.entries(isObject(raw.counters) ? raw.counters : {})) {
      const number = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : 0;
      counters[id] = Math.max(0, number);
    }
  }
  return {
    schemaVersion: 1,
    day,
    defaultBudget,
    overrides,
    counters,
    seen: pruneSeen(raw.seen, nowMs),
    folded: normalizeFolded(raw.folded),
    permission: normalizeNotificationPermission(raw.permission),
    platformNotes: notificationPlatformNotes(notificationPlatformKey(platform, userAgent)),
  };
}

const REASON_CODE = /^[a-z][a-z_]{0,39}$/;

/** The permission of a command answer and, when it is "unavailable", why. */
export function readPermissionAnswer(answer) {
  const status = isObject(answer) ? answer.status : undefined;
  if (status === 'granted' || status === 'denied' || status === 'prompt') return { permission: status, reason: '' };
  if (status !== 'unavailable') return { permission: 'unavailable', reason: 'unrecognized_answer' };
  return { permission: 'unavailable', reason: REASON_CODE.test(text(answer.reason)) ? answer.reason : 'unspecified' };
}

// ---------------------------------------------------------------------------
// The permission journey and the panel

export const PERMISSION_PHASES = Object.freeze(['idle', 'requesting', 'checking', 'opening', 'answered',
  'settings_open', 'settings_failed']);
export const normalizePermissionPhase = (phase) => (PERMISSION_PHASES.includes(phase) ? phase : 'idle');

/** The pending phase of a pressed control, by its data attribute. */
export const PERMISSION_CONTROLS = Object.freeze({
  'data-notifications-enable': 'requesting',
  'data-notifications-refresh': 'checking',
  'data-notifications-open-settings': 'opening',
});

const ACTIONS = Object.freeze({
  enable: { id: 'enable', attribute: 'data-notifications-enable', label: 'Enable' },
  refresh: { id: 'refresh', attribute: 'data-notifications-refresh', label: 'Check permission' },
  settings: { id: 'settings', attribute: 'data-notifications-open-settings', label: 'Open notification settings' },
});
const PENDING_ACTION = Object.freeze({ requesting: 'enable', checking: 'refresh', opening: 'settings' });
const PROGRESS = Object.freeze({
  requesting: 'Waiting for your system to answer…',
  checking: 'Checking with your system…',
  opening: 'Opening your notification settings…',
});

export function notificationSettingsPath(platformClass) {
  switch (platformClass) {
    case 'macos': return 'System Settings › Notifications › Quillmere';
    case 'windows': return 'Settings › System › Notifications › Quillmere';
    case 'linux': return "your desktop's notification settings";
    default: return "your system's notification settings";
  }
}

function restingFrame(permission, path) {
  switch (permission) {
    case 'granted': return { action: '', guidance: '' };
    case 'prompt': return { action: 'enable', guidance: `Your system asks for this once. If no permission box appears, allow notifications for Quillmere in ${path} — Enable then reads the answer again.` };
    case 'denied': return { action: 'settings', guidance: `Your system is blocking notifications from Quillmere, and only your system can unblock them. Open notification settings takes you to ${path}.` };
    case 'unavailable': return { action: 'refresh', guidance: "Your system hasn't confirmed that Quillmere can show notifications. Nothing is lost — everything still waits for you in Chats. Choose Check permission to check again." };
    default: return { action: 'refresh', guidance: '' };
  }
}

const PILLS = Object.freeze({
  granted: { label: 'Authorized', tone: 'green' },
  denied: { label: 'Denied', tone: 'danger' },
  prompt: { label: 'Needs permission', tone: 'amber' },
  unavailable: { label: 'Unavailable', tone: 'danger' },
  unknown: { label: 'Checking', tone: 'amber' },
});
export const notificationPermissionPill = (permission) => PILLS[normalizeNotificationPermission(permission)];

const ANSWERED = Object.freeze({
  granted: 'Your system now allows notifications from Quillmere.',
  prompt: "Your system hasn't answered yet, so notifications are still off.",
  denied: 'Your system is still blocking notifications from Quillmere.',
  unavailable: "Quillmere asked your system and couldn't get an answer.",
  unknown: "Quillmere hasn't read your system's answer yet.",
});

/**
 * The panel's one action with its lines: {action ({id, attribute, label}
 * or null), busy, progress, outcome, tone, guidance}.
 */
export function notificationActionModel({ permission, phase, platform }) {
  const held = normalizeNotificationPermission(permission);
  const step = normalizePermissionPhase(phase);
  const path = notificationSettingsPath(platform);
  const resting = restingFrame(held, path);
  const frame = (action, extra = {}) => ({ action: action ? ACTIONS[action] : null, busy: false, progress: '',
    outcome: '', tone: '', guidance: '', ...extra });
  if (step === 'idle') return frame(resting.action, { guidance: resting.guidance });
  if (own(PENDING_ACTION, step)) {
    const pressed = PENDING_ACTION[step];
    return frame(pressed, { busy: true, progress: PROGRESS[step],
      guidance: resting.action === pressed ? resting.guidance : '' });
  }
  if (step === 'answered') {
    const blocked = held === 'prompt' || held === 'denied';
    return frame(blocked ? 'settings' : resting.action, { outcome: ANSWERED[held], tone: PILLS[held].tone,
      guidance: blocked ? `Open notification settings takes you to ${path}, where you can allow them for Quillmere.`
        : resting.guidance });
  }
  const granted = held === 'granted';
  if (step === 'settings_open') {
    return frame(granted ? '' : 'refresh', { outcome: 'Your notification settings are open.', tone: 'amber',
      guidance: granted ? '' : 'Allow notifications for Quillmere there, then choose Check permission.' });
  }
  return frame(granted ? '' : 'refresh', { outcome: "Quillmere couldn't open your notification settings.",
    tone: 'danger', guidance: granted ? '' : `Open ${path} yourself, then choose Check permission.` });
}

export const DETAIL_LEVELS = Object.freeze(['rich', 'compact', 'private']);

/** The effective detail level of a policy answer; anything unreadable is "compact". */
export function notificationDetailLevelOf(answer) {
  const body = isObject(answer) && isObject(answer.data) ? answer.data : answer;
  const level = isObject(body) ? body.effective_detail_level : undefined;
  return DETAIL_LEVELS.includes(level) ? level : 'compact';
}

const isRunningRow = (row) => isObject(row) && trimmed(row.orvik_id) !== '' && row.archived !== true
  && row.status !== 'archived';

/** The roster rows the handoff and the ownership sentence count: with an id, not archived. */
export const runningNotificationRows = (rows) => list(rows).filter(isRunningRow);

/** The orvik whose policy answers the owner's one detail level: the selected one when serving, else the first. */
export function notificationDetailLevelTarget(rows, selectedId) {
  const serving = runningNotificationRows(rows).filter((row) => row.status !== 'off');
  return (serving.find((row) => row.orvik_id === selectedId) ?? serving[0])?.orvik_id ?? '';
}

const DETAIL_SENTENCES = Object.freeze({
  rich: 'Alerts show who wrote and what they said.',
  private: 'Alerts show only that something is waiting.',
  compact: 'Alerts show who wrote, but not what they said.',
});
export const notificationDetailSentence = (level) => DETAIL_SENTENCES[DETAIL_LEVELS.includes(level) ? level : 'compact'];

const rowName = (row) => trimmed(row.display_name) || trimmed(row.codename) || trimmed(row.orvik_id);

/** Who shows the owner's notifications: {state, sentence}. */
export function notificationOwnershipView({ presence, rows, permission, presenceNewer }) {
  const status = isObject(presence) ? presence : null;
  const withdrawn = presenceNewer === true && status?.os_authorized === false;
  const decided = ['granted', 'denied', 'prompt', 'unavailable'].includes(permission);
  const authorized = decided ? permission === 'granted' && !withdrawn : status?.os_authorized === true;
  if (permission === 'denied' || (!decided && status?.os_authorized === false)) {
    return { state: 'unauthorized',
      sentence: 'Notification coverage is not confirmed — Quillmere is not allowed to show notifications yet.' };
  }
  const covered = new Set(list(status?.confirmed_orvik_ids).map(String));
  const uncovered = runningNotificationRows(rows).filter((row) => !covered.has(row.orvik_id)).map(rowName);
  if (!authorized || covered.size === 0 || uncovered.length > 0) {
    if (uncovered.length === 0) return { state: 'service', sentence: 'Notification coverage is not confirmed.' };
    const rest = Math.max(0, uncovered.length - 2);
    const who = uncovered.slice(0, 2);
    return { state: 'service', who, rest,
      sentence: `Notification coverage is not confirmed for ${who.join(' and ')}${rest > 0 ? ` and ${rest} more` : ''}.` };
  }
  return { state: 'app', sentence: 'Notifications are handled here.' };
}

const STRIPS = Object.freeze({
  connected: { tone: 'green', label: 'Connected', sentence: "Task alerts reach your ORviks' work sessions.", action: null },
  linked: { tone: 'amber', label: 'Installed · not yet verified',
    sentence: 'Task alerts are installed on this device. The connection will be verified when the first task alert is picked up.',
    action: null },
  waiting_first: { tone: 'amber', label: 'Almost ready',
    sentence: "The alert route is set up and finishes on its first delivery. Until then, new tasks wait for each ORvik's next connection.",
    action: null },
  not_connected: { tone: 'amber', label: 'Not connected',
    sentence: "New tasks wait for each ORvik's next connection. Run the Quillmere installer again to connect task alerts.",
    action: { attribute: 'data-task-notify-resolve', label: 'Finish setup' } },
  unknown: { tone: 'amber', label: 'Unknown', sentence: "Quillmere couldn't check task alerts right now.",
    action: { attribute: 'data-task-notify-refresh', label: 'Check again' } },
});

/** The task alert strip of a task notification link state word. */
export function taskNotificationStrip(word) {
  const state = own(STRIPS, word) ? word : 'unknown';
  return { state, ...STRIPS[state] };
}

/** The platform note of this computer: the stored note for its class, without its prefix. */
export function notificationPlatformNote(notes, platformClass) {
  const prefix = { macos: 'macOS: ', windows: 'Windows: ', linux: 'Linux: ' }[platformClass];
  if (!prefix) return '';
  const note = list(notes).find((one) => text(one).startsWith(prefix));
  if (!note) return '';
  const rest = note.slice(prefix.length);
  return rest.charAt(0).toUpperCase() + rest.slice(1);
}

// ---------------------------------------------------------------------------
// Candidates

const ELIGIBLE_CLASSES = Object.freeze(['alert', 'clearance', 'message', 'contact-request', 'owner-task', 'skill-update',
  'security-alert', 'pairing-result', 'unread-summary']);
const PULL_ONLY_CLASSES = Object.freeze(['brief', 'journal', 'dossier', 'task', 'routine']);

/** What a class is to dispatch: "eligible", "pull_only" or "routine". */
export function classifyNotificationCandidate(candidate) {
  const klass = text(candidate?.class);
  if (ELIGIBLE_CLASSES.includes(klass)) return 'eligible';
  return PULL_ONLY_CLASSES.includes(klass) ? 'pull_only' : 'routine';
}

/** The id seen marks are keyed by: the class prefix, a colon and the candidate's own id. */
export function stableCandidateId(candidate) {
  const klass = text(candidate?.class);
  const prefix = ELIGIBLE_CLASSES.includes(klass) || PULL_ONLY_CLASSES.includes(klass) ? klass : 'routine';
  const id = trimmed(candidate?.id) || trimmed(candidate?.noteId) || trimmed(candidate?.clearanceId)
    || `${text(candidate?.orvikId)}${text(candidate?.title) || text(candidate?.body)}`;
  return `${prefix}:${id}`;
}

const SURFACE_FOR_CLASS = Object.freeze({
  'contact-request': 'chats', message: 'chats', clearance: 'chats', alert: 'chats', 'owner-task': 'chats',
  'skill-update': 'chats', 'unread-summary': 'chats', 'security-alert': 'systems', 'pairing-result': 'rolecard',
});
export const surfaceForClass = (klass) => (own(SURFACE_FOR_CLASS, klass) ? SURFACE_FOR_CLASS[klass] : 'desktop');

/** A candidate's conversations, most specific first; none means its orvik's Direct line. */
export function candidateConversations(candidate) {
  const named = list(candidate?.conversations).filter((one) => isObject(one) && trimmed(one.key));
  return named.length ? named : [{ kind: 'direct', key: `dl:${text(candidate?.orvikId)}` }];
}
export const primaryCandidateConversation = (candidate) => candidateConversations(candidate)[0];
export const burstCandidateConversation = (candidate) => candidateConversations(candidate).at(-1);

/** The gate key of a list key: a contact's is "contact:" and its list key, and so on. */
export const gateKeyOf = (conversation) => conversationKey(conversation.kind, conversation.key);

export const ownerNameOf = (row, orvikId) => trimmed(row?.display_name) || trimmed(orvikId) || 'ORvik';

const firstLine = (value) => text(value).split('\n').map((line) => line.trim()).find(Boolean) ?? '';

/**
 * The candidate of a "system" or "unread_summary" daemon event, or null.
 * `startedAtMs` is this page's start.
 */
export function daemonNotificationCandidate(orvikId, event, { owner = '', startedAtMs = 0 } = {}) {
  const orvik = trimmed(orvikId);
  const payload = isObject(event?.payload) ? event.payload : {};
  const data = isObject(payload.data) ? payload.data : {};
  const eventId = text(payload.id);
  const atMs = Number(data.timestamp) * 1000;
  if (!orvik || !isEventPosition(eventId) || !Number.isFinite(atMs) || atMs <= 0) return null;
  const base = { id: `daemon:${orvik}:${event.kind}:${eventId}`, orvikId: orvik, owner: text(owner) || orvik,
    at_ms: atMs, eventId, title: '', conversations: [{ kind: 'direct', key: `dl:${orvik}` }] };
  if (event.kind === 'unread_summary') {
    if (atMs < Math.floor(startedAtMs / 1000) * 1000) return null;
    return { ...base, class: 'unread-summary', body: 'Updates arrived during quiet hours. Open Chats to catch up.' };
  }
  if (event.kind !== 'system') return null;
  const sender = text(data.sender_id);
  const preview = text(data.preview);
  if (data.priority === 'high' && sender.startsWith('system:') && SECURITY_ALERT_TYPES.includes(sender.slice(7))) {
    return { ...base, class: 'security-alert', securitySubtype: sender.slice(7), priority: 'high', body: preview,
      conversations: [{ kind: 'system', key: `runtime:${orvik}:${eventId}` }] };
  }
  if (data.priority === 'normal' && sender.startsWith('pairing-decision:')) {
    const outcome = sender.slice(sender.lastIndexOf(':') + 1);
    if (['approved', 'declined', 'timed_out'].includes(outcome)) {
      return { ...base, class: 'pairing-result', pairingOutcome: outcome, body: preview };
    }
  }
  return null;
}

/** The candidate of a "new_message" or "group_message" event, or null. */
export function messageNotificationCandidate(orvikId, event, { owner = '', nowMs = 0 } = {}) {
  const orvik = trimmed(orvikId);
  const data = isObject(event?.payload?.data) ? event.payload.data : {};
  if (!orvik) return null;
  if (event?.kind === 'group_message') return groupMessageCandidate(orvik, data, owner, nowMs);
  if (event?.kind !== 'new_message') return null;
  const contactId = trimmed(data.sender_id) || trimmed(data.contact_id);
  const messageId = trimmed(data.message_id);
  if (!contactId || !messageId) return null;
  const seconds = Number(data.timestamp);
  return { id: `message:${orvik}:${messageId}`, class: 'message', orvikId: orvik, owner: text(owner) || orvik,
    conversations: [{ kind: 'contact', key: `c:${orvik}:${contactId}` }], sender: text(data.contact_name),
    preview: text(data.preview), mergedCount: data.merged_count ?? 1, contactId, messageId, title: '',
    body: text(data.preview), at_ms: Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : nowMs };
}

/**
 * Every candidate a pass considers, in order: alerts and waiting tasks of the
 * owner lines, held skill updates, connect requests, clearances, then the
 * queue. `sources`: {notes (flat owner-line notes with orvik_id), cardOf,
 * cardIsOpen, isCoreSent, isClosedTask (whether an order's own status word
 * says it is over), skillUpdates (orvik id to rows), requests, clearances,
 * selectedId, ownerOf (orvik id to name), approvalNoun, queue, nowMs}.
 */
export function notificationCandidates(sources) {
  const { notes = [], cardOf = () => null, cardIsOpen = () => false, isCoreSent = () => false, isClosedTask = () => false,
    skillUpdates = {},
    requests = [], clearances = [], selectedId = '', ownerOf = (id) => id || 'ORvik', approvalNoun = 'approval',
    queue = [], nowMs = 0 } = sources;
  const out = [];
  for (const note of list(notes)) {
    const orvikId = trimmed(note?.orvik_id);
    const noteId = text(note?.note_id);
    const owner = ownerOf(orvikId);
    if (note?.direction === 'report' && note.kind === 'alert') {
      const card = cardOf(note);
      if (card && !cardIsOpen(card, nowMs)) continue;
      out.push({ id: `owner-alert:${orvikId}:${noteId || note.created_at || text(note.body)}`, class: 'alert', orvikId,
        owner, noteId, pendingId: card?.pendingId ?? '', title: `${owner} alert`,
        body: firstLine(note.body) || 'Open the alert in Quillmere.' });
    } else if (note?.direction === 'order' && note.kind === 'agenda' && !isCoreSent(note) && !note.delivered_at
      && !note.replied_at && !isClosedTask(note) && noteId && typeof note.created_at === 'number'
      && nowMs / 1000 - note.created_at >= OWNER_TASK_AGE_FLOOR_SECS) {
      out.push({ id: `${orvikId}:${noteId}`, class: 'owner-task', orvikId, owner, noteId,
        title: `${owner} — task waiting`, body: `${owner} hasn't opened this task yet. Open the conversation to review it.`,
        taskFirstLine: firstLine(note.body) });
    }
  }
  for (const [orvikId, entry] of Object.entries(isObject(skillUpdates) ? skillUpdates : {})) {
    const owner = ownerOf(orvikId);
    for (const row of list(entry?.rows)) {
      const contactId = trimmed(row?.contact_id);
      if (row?.status !== 'held_needs_decision' || !trimmed(row.update_id) || !contactId) continue;
      out.push({ id: row.update_id, class: 'skill-update', orvikId, owner,
        conversations: [{ kind: 'contact', key: `c:${orvikId}:${contactId}` }],
        title: `${owner} — skill update waiting`,
        body: 'A skill update needs your yes before it installs. Open the conversation to review it.',
        senderName: text(row.from), skillName: text(row.skill_name) });
    }
  }
  for (const row of list(requests)) {
    const orvikId = trimmed(row?.orvikId);
    const requestId = trimmed(row?.request_id);
    if (!requestId) continue;
    const owner = ownerOf(orvikId);
    out.push({ id: `${orvikId}:${requestId}`, class: 'contact-request', orvikId, owner,
      conversations: [{ kind: 'request', key: `rq:${orvikId}:${requestId}` }, { kind: 'direct', key: `dl:${orvikId}` }],
      title: `${owner} — new contact request`, body: 'Someone wants to connect. Open the conversation to say yes or no.',
      requesterName: text(row.from?.display_name ?? row.from), requestId });
  }
  for (const item of list(clearances)) {
    const orvikId = trimmed(item?.orvik_id) || trimmed(selectedId) || 'unknown';
    const title = text(item?.title);
    out.push({ id: `clearance:${text(item?.id) || text(item?.orvik_id) || title || text(item?.impact)}`,
      class: 'clearance', orvikId, owner: ownerOf(orvikId), clearanceId: text(item?.id), title: title || T('approvalNeededTitle'),
      body: text(item?.impact) || title || `Review this ${approvalNoun} in Quillmere.` });
  }
  out.push(...list(queue));
  return out.filter((candidate) => candidate.orvikId && candidate.orvikId !== 'unknown');
}

/** Whether an existing seen mark decides a candidate (a mention overrides a "not a mention" mark). */
export function seenMarkDecides(mark, candidate) {
  if (!isObject(mark)) return false;
  return !(mark.reason === 'not_a_mention' && candidate?.isMention === true);
}

/** The reason a handoff copy reports when another copy already decided. */
export function seenMarkHandledReason(mark) {
  if (mark?.reason === 'shown') return 'grouped';
  return text(mark?.reason) || 'seen';
}

// ---------------------------------------------------------------------------
// Copy

const HIDDEN_WORDS = /\b(?:stack trace|jwt|token|pubkey|hash|blob|sqlite|wal|binding_id|note_id|task_id)\b/gi;
const FALLBACK_BODY = 'Open Quillmere for details.';

/** The first `limit` code points of a text, never splitting one. */
export const cutCodePoints = (value, limit) => Array.from(text(value)).slice(0, limit).join('');

/** A sender's own words: white space folded, cut to 120 code points. */
export function collapseNotificationText(value, fallback = FALLBACK_BODY) {
  const folded = text(value).replace(/\s+/g, ' ').trim();
  return cutCodePoints(folded, NOTIFICATION_TEXT_LIMIT) || fallback;
}

/** An app-composed text: internal words become "details", white space folded, cut to 120 code points. */
export function sanitizeNotificationCopy(value, fallback = FALLBACK_BODY) {
  const cleaned = text(value).replace(HIDDEN_WORDS, 'details').replace(/\s+/g, ' ').trim();
  return cutCodePoints(cleaned, NOTIFICATION_TEXT_LIMIT).trim() || fallback;
}

const count = (value) => {
  const number = Math.round(Number(value));
  return Number.isFinite(number) && number > 1 ? number : 1;
};

function privateWording(candidate, approvalNoun) {
  switch (candidate.class) {
    case 'message': {
      const n = count(candidate.mergedCount);
      return n === 1 ? '1 new message' : `${n} new messages`;
    }
    case 'owner-task': return '1 task waiting';
    case 'contact-request': return '1 new contact request';
    case 'skill-update': return '1 skill update waiting';
    case 'clearance': return `1 ${approvalNoun} waiting`;
    case 'pairing-result': return '1 connection request update';
    case 'unread-summary': return 'Updates waiting in Chats';
    default: return '1 alert';
  }
}

function richTitle(candidate, owner) {
  switch (candidate.class) {
    case 'clearance': return `${owner} needs clearance`;
    case 'message': return text(candidate.sender) || 'Quillmere';
    case 'contact-request': return `${owner} — new contact request`;
    case 'owner-task': return text(candidate.title) || `${owner} — task waiting`;
    case 'skill-update': return `${owner} — skill update waiting`;
    case 'pairing-result': return `${owner} — connection request updated`;
    case 'unread-summary': return `${owner} — updates waiting`;
    default: return `${owner} alert`;
  }
}

/**
 * The banner's words at a detail level: {title, subtitle, body}. Sender
 * words are folded and cut, every other text sanitised.
 */
export function notificationCopyForCandidate(candidate, { level = 'compact', approvalNoun = 'approval' } = {}) {
  const detail = DETAIL_LEVELS.includes(level) ? level : 'compact';
  const wording = privateWording(candidate, approvalNoun);
  if (detail === 'private') return { title: 'Quillmere', subtitle: '', body: wording };
  const owner = text(candidate.owner) || text(candidate.orvikId) || 'ORvik';
  const rich = detail === 'rich';
  const inGroup = primaryCandidateConversation(candidate).kind === 'group';
  const subtitle = candidate.class === 'message' && text(candidate.sender) && (!inGroup || candidate.isMention === true)
    ? sanitizeNotificationCopy(`to ${owner}`, '') : '';
  let body;
  switch (candidate.class) {
    case 'message': {
      if (rich && text(candidate.preview)) {
        body = collapseNotificationText(candidate.preview);
      } else {
        const n = count(candidate.mergedCount);
        body = n === 1 ? 'sent 1 message' : `sent ${n} messages`;
      }
      break;
    }
    case 'owner-task':
      body = rich && text(candidate.taskFirstLine)
        ? `Still waiting: ${collapseNotificationText(candidate.taskFirstLine)}` : sanitizeNotificationCopy(candidate.body);
      break;
    case 'contact-request':
      body = sanitizeNotificationCopy(rich && text(candidate.requesterName)
        ? `${candidate.requesterName} wants to connect with ${owner}` : candidate.body);
      break;
    case 'skill-update':
      body = sanitizeNotificationCopy(rich && text(candidate.senderName) && text(candidate.skillName)
        ? `${candidate.senderName} wants to update “${candidate.skillName}”` : candidate.body);
      break;
    default:
      body = rich ? sanitizeNotificationCopy(text(candidate.body) || richTitle(candidate, owner)) : wording;
  }
  return { title: sanitizeNotificationCopy(richTitle(candidate, owner), 'Quillmere alert'), subtitle,
    body: cutCodePoints(body, NOTIFICATION_TEXT_LIMIT) };
}

const MORE = ' · More updates';

/** The copy of a banner that continues a burst: its body ends with " · More updates" within 120 code points. */
export function notificationBurstCopy(copy) {
  if (!text(copy.body)) return { ...copy, body: 'More updates' };
  const room = NOTIFICATION_TEXT_LIMIT - Array.from(MORE).length;
  return { ...copy, body: `${cutCodePoints(copy.body, room)}${MORE}` };
}

/**
 * Plans a pushed candidate's burst against the burst memory (a Map it
 * updates): {key, startedAtMs, copy}. A security alert never bursts.
 */
export function notificationBurstPlan(bursts, candidate, copy, nowMs) {
  if (candidate.class === 'security-alert') return { key: '', startedAtMs: nowMs, copy };
  const broadest = burstCandidateConversation(candidate);
  const key = broadest ? gateKeyOf(broadest) : `direct:${candidate.orvikId}`;
  const held = bursts.get(key);
  if (held && nowMs - held.lastAtMs <= DEFAULT_BURST_WINDOW_MS) {
    held.lastAtMs = nowMs;
    return { key, startedAtMs: held.startedAtMs, copy: notificationBurstCopy(copy) };
  }
  bursts.set(key, { startedAtMs: nowMs, lastAtMs: nowMs });
  return { key, startedAtMs: nowMs, copy };
}

const hourMinute = (nowMs) => {
  const at = new Date(nowMs);
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
};

/** Puts a kept-quiet candidate at the front of the store's folded trail. */
export function foldNotification(store, candidate, copy, reason, nowMs) {
  const id = stableCandidateId(candidate);
  const security = candidate.class === 'security-alert';
  const entry = { id, orvikId: candidate.orvikId, class: candidate.class, reason,
    title: security ? 'Quillmere' : text(copy?.title) || 'Notification folded',
    body: security ? '1 alert' : text(copy?.body) || FALLBACK_BODY, time: hourMinute(nowMs) };
  store.folded = [entry, ...list(store.folded).filter((one) => one?.id !== id)].slice(0, MAX_FOLDED_NOTIFICATIONS);
  return entry;
}

/**
 * Dispatch of one candidate the gate let through. It writes the seen mark
 * into `store`; answers {pushed, reason, copy, surface}.
 */
export function dispatchNotificationCandidate(candidate, { store, level, approvalNoun, nowMs }) {
  const id = stableCandidateId(candidate);
  const surface = text(candidate.surface) || surfaceForClass(candidate.class);
  const copy = notificationCopyForCandidate(candidate, { level, approvalNoun });
  if (own(store.seen, id)) return { pushed: false, reason: 'seen', copy, surface };
  store.seen[id] = { at: nowMs, class: candidate.class, orvikId: candidate.orvikId };
  if (classifyNotificationCandidate(candidate) !== 'eligible') return { pushed: false, reason: 'pull_only', copy, surface };
  if (store.permission !== 'granted') {
    const reason = store.permission === 'unavailable' ? 'unavailable' : 'unauthorized';
    foldNotification(store, candidate, copy, reason, nowMs);
    return { pushed: false, reason, copy, surface };
  }
  return { pushed: true, reason: 'sent', copy, surface };
}

/**
 * The gate's event and settings for one candidate. `settings`: {muted,
 * group_modes, focused, openConversationKey (a gate key or null)}.
 */
export function notificationDecisionInputs(candidate, settings) {
  const conversations = candidateConversations(candidate);
  const [first, ...rest] = conversations;
  const event = { id: stableCandidateId(candidate), class: candidate.class, priority: text(candidate.priority),
    orvik_id: candidate.orvikId, conversation_kind: first.kind, conversation_id: first.key,
    also_quieted_by: rest.map(gateKeyOf), is_mention: candidate.isMention === true, at_ms: candidate.at_ms ?? 0 };
  const ignoresMutes = candidate.class === 'owner-task' && Boolean(candidate.handoff);
  return { event, settings: { muted: ignoresMutes ? {} : settings.muted, group_modes: settings.group_modes,
    surface: { focused: settings.focused === true, open_conversation_key: settings.openConversationKey ?? null } } };
}

export const decideCandidate = (candidate, settings) => {
  const { event, settings: rules } = notificationDecisionInputs(candidate, settings);
  return decideNotificationEvent(event, rules);
};

// ---------------------------------------------------------------------------
// Delivery: ids, tokens, targets and focus

const TOKEN = /^(?:nh-)?[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
export const isNotificationToken = (value) => typeof value === 'string' && TOKEN.test(value);

/** The thread of a conversation's banners: "<orvik>.<base-36 FNV-1a of the list key>"; "" without either. */
export function notificationGroupId(orvikId, conversationListKey) {
  const orvik = text(orvikId);
  const key = text(conversationListKey);
  if (!orvik || !key) return '';
  let hash = 0x811c9dc5;
  for (let at = 0; at < key.length; at += 1) {
    hash ^= key.charCodeAt(at);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `${orvik}.${(hash >>> 0).toString(36)}`;
}

/** The key under which banners of one burst replace each other; "" without a group or a burst start. */
export function notificationReplaceId(groupId, burstStartMs) {
  if (!text(groupId) || !(Number(burstStartMs) > 0)) return '';
  return `${groupId}.${Math.floor(Number(burstStartMs)).toString(36)}`;
}

/** Records a click target under its token (a Map, oldest first), at most 200. */
export function rememberNotificationTarget(targets, token, target) {
  targets.delete(token);
  targets.set(token, { ...target, activationHandled: false });
  while (targets.size > MAX_REMEMBERED_NOTIFICATION_TARGETS) targets.delete(targets.keys().next().value);
  return targets.get(token);
}

export const notificationTargetFor = (targets, token) => (isNotificationToken(token) ? targets.get(token) ?? null : null);

/** The recorded target a click payload names, or null: only a token this page recorded, never coordinates. */
export function notificationActivationTarget(targets, payload) {
  const token = isObject(payload) ? payload.notificationId : undefined;
  const target = notificationTargetFor(targets, token);
  if (!target || target.activationHandled || !text(target.surface)) return null;
  return { token, target };
}

const LIST_KEY = /^(?:dl:.+|c:[^:]+:.+|g:.+|rq:[^:]+:.+)$/;
/** A remembered conversation key when it reads as a Chats list key, else "". */
export const notificationClickConversationKey = (key) => (LIST_KEY.test(text(key)) ? text(key) : '');

/** Where inside the screen a click lands. */
export function notificationFocusFor(candidate, copy, level, nowMs) {
  switch (candidate.class) {
    case 'security-alert':
      return { kind: 'system-event', eventId: text(candidate.eventId), securitySubtype: text(candidate.securitySubtype),
        copy: { ...copy }, level, detail: level, expiresAtMs: nowMs + SECURITY_TARGET_LIFE_MS };
    case 'pairing-result': return { kind: 'pairing-result', outcome: text(candidate.pairingOutcome) };
    case 'unread-summary': return { kind: 'unread-summary' };
    default: break;
  }
  if (candidate.class === 'message' && text(candidate.contactId) && text(candidate.messageId)) {
    return { kind: 'message', contactId: candidate.contactId, messageId: candidate.messageId };
  }
  if (candidate.class === 'alert' && text(candidate.pendingId)) return { kind: 'approval', pendingId: candidate.pendingId };
  if ((candidate.class === 'alert' || candidate.class === 'owner-task') && text(candidate.noteId)) {
    return { kind: 'owner-note', noteId: candidate.noteId };
  }
  return null;
}

/** The anchor a click scrolls to inside its conversation, or null. */
export function focusPlanFor(orvikId, focus) {
  switch (focus?.kind) {
    case 'message': return { anchor: `c:${orvikId}:${focus.contactId}:${focus.messageId}` };
    case 'owner-note': return { anchor: `dl:${orvikId}:${focus.noteId}` };
    case 'approval': return { approvalCard: text(focus.pendingId) };
    default: return null;
  }
}

/** A security event's detail at a level: it only ever loses detail. */
export function restrictNotificationEventDetail(detail, level) {
  if (!isObject(detail)) return detail;
  if (detail.level === 'private') return detail;
  if (level === 'private') return { ...detail, level: 'private', copy: { title: 'Quillmere', subtitle: '', body: '1 alert' } };
  if (level === 'compact' && detail.level === 'rich') {
    return { ...detail, level: 'compact', copy: { ...detail.copy, subtitle: '', body: '1 alert' } };
  }
  return detail;
}

/** The one action of an open security event's row, or null. */
export function notificationEventAction(detail) {
  if (!isObject(detail) || detail.level === 'private') return null;
  if (detail.securitySubtype === 'owner_device_repair_required') return { attribute: 'data-notify-event-pair', label: 'Pair a phone' };
  if (detail.securitySubtype === 'task_authorization_needed') return { attribute: 'data-notify-event-chat', label: 'Open chat' };
  return null;
}
