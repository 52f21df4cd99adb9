// In a home that uses Home pairing, only an orvik's own daemon can say
// whether an authorized phone can reach that orvik. This model reads, for one
// orvik, the first-use records the merged phone list carries per row and
// turns them into one target per phone with the move that daemon stated.
// Nothing here decides readiness: a record that cannot be read strictly is
// "try again", never ready.

import { ownerDeviceTimeAgo } from './owner-device-model.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const collapse = (value) => (typeof value === 'string' ? value.replace(/\s+/g, ' ').trim() : '');
const word = (value, allowed) => {
  const read = typeof value === 'string' ? value.trim().toLowerCase() : '';
  return allowed.includes(read) ? read : '';
};
const lowered = (value) => (typeof value === 'string' ? value.trim().toLowerCase() : '') || 'unknown';

export const HOME_FIRST_USE_SCHEMA = 'quillmere.home_first_use.v1';
export const HOME_FIRST_USE_ACTION = Object.freeze(['open_conversation', 'open_empty_conversation', 'wait', 're_pair_home',
  'change_access', 'retry', 'none']);

const TRANSPORT = ['home', 'pre_home', 'unavailable'];
const SAME_HOME = ['same', 'different', 'unknown'];
const AUTHORIZATION = ['ready', 'preparing', 'denied', 'revoked', 'unknown'];
const HISTORY = ['present', 'absent', 'conflict'];
const REASONS = ['mode_unavailable', 'pre_home', 'serving_identity_unavailable', 'evidence_unreadable',
  'host_policy_unavailable', 'revoked', 'reapproval_required', 'home_pairing_pending', 'not_in_home',
  'excluded_for_this_orvik', 'target_reconciling', 'legacy_pairing', 'conflict', 'binding_damaged', 'different_home',
  'epoch_unavailable', 'unclassified'];

// ---------------------------------------------------------------------------
// The phone card: one verdict about an owner phone for every surface that
// shows a conversation with it. The daemon's `sendable` is necessary but not
// enough: a phone nobody has scanned yet, or one the relation or lifecycle
// rule out, is never offered as a place to send.

export const OWNER_DEVICE_CONNECT_PHASE = Object.freeze(['legacy', 'home_prepared', 'phone_confirmed']);
export const OWNER_DEVICE_CREDENTIAL_ORIGIN = Object.freeze(['ceremony', 'mint', 'channel', 'unrecorded']);

const OPEN_DEVICES = Object.freeze({ kind: 'open_authorized_devices', label: 'Open Linked devices' });
const OPEN_CONVERSATION = Object.freeze({ kind: 'open_conversation', label: 'Open conversation' });
const FINISHING = 'Keep Quillmere open on your phone while pairing finishes.';

function phoneCardVerdict({ relation, lifecycle, awaitingScan, channelConnecting, sendable, stopped, origin, phase }) {
  if (lifecycle === 'revoked') {
    return ['Removed', 'This phone was removed. Its history stays here, but new messages are disabled.', OPEN_DEVICES];
  }
  if (relation === 'conflict' || relation === 'orphaned') return ['Needs attention', "Messaging isn't ready.", OPEN_DEVICES];
  if (lifecycle === 'suspended') return ['Unavailable', "Messaging isn't ready.", OPEN_DEVICES];
  if (relation === 'current' && channelConnecting) return ['Pairing your phone…', FINISHING, OPEN_CONVERSATION];
  if (relation === 'current' && (awaitingScan || lifecycle === 'pending')) {
    const action = { kind: 'open_authorized_devices', label: 'View pairing progress' };
    return awaitingScan ? ['Waiting for this phone to scan', 'Scan the pairing code shown on this computer.', action]
      : ['Pairing your phone…', FINISHING, action];
  }
  if (sendable && stopped) {
    return ['Not sending', "Quillmere isn't running on this computer right now, so nothing can go out. Open Settings to start it again.",
      OPEN_DEVICES];
  }
  if (sendable) {
    return ['Ready to send', origin === 'mint' && phase !== 'phone_confirmed'
      ? "This phone hasn't confirmed the last code made for it. You can confirm it from Linked devices."
      : 'Messages may wait here until this phone reconnects.', OPEN_CONVERSATION];
  }
  if (relation === 'current' && lifecycle === 'active') return ['Needs attention', "Messaging isn't ready.", OPEN_DEVICES];
  return ['Not available', "Messaging isn't ready.", OPEN_DEVICES];
}

/**
 * The phone card of a conversation row's `owner_device` block.
 * `localServiceRunning` is the orvik's measured liveness: true, false, or
 * null when nobody measured it recently enough (never read as stopped).
 */
export function ownerDeviceConversationView(block, { now = Date.now(), localServiceRunning = null } = {}) {
  const device = isObject(block) ? block : {};
  const name = collapse(device.device_label) || 'Owner phone';
  const suffix = (typeof device.stable_suffix === 'string' ? device.stable_suffix : '').replace(/[^0-9A-Za-z]/g, '')
    .slice(-4).toUpperCase();
  const relation = lowered(device.relation);
  const lifecycle = lowered(device.lifecycle);
  const phase = word(device.phase, OWNER_DEVICE_CONNECT_PHASE);
  const origin = word(device.credential_origin, OWNER_DEVICE_CREDENTIAL_ORIGIN);
  const awaitingScan = phase === 'home_prepared';
  const channelConnecting = awaitingScan && origin === 'channel';
  const sendable = device.sendable === true && relation === 'current' && lifecycle === 'active' && !awaitingScan;
  const stopped = localServiceRunning === false;
  const [status, nextStep, action] = phoneCardVerdict({ relation, lifecycle, awaitingScan, channelConnecting, sendable,
    stopped, origin, phase });
  const deviceId = collapse(typeof device.device_id === 'string' ? device.device_id : device.id);
  const contactId = collapse(device.contact_id);
  const heard = ownerDeviceTimeAgo(device.last_heard_at, now);
  return Object.freeze({
    deviceId, contactId,
    label: suffix ? `${name} · ${suffix}` : name,
    status,
    lastHeard: heard ? `Last heard ${heard}` : stopped ? "Quillmere hasn't been listening on this computer"
      : 'Last heard time unavailable',
    localServiceStopped: stopped,
    canSend: sendable,
    nextStep,
    lifecycle, relation,
    primaryAction: Object.freeze({ kind: action.kind, label: action.label, deviceId, contactId }),
  });
}

// ---------------------------------------------------------------------------
// Home first use

const UNKNOWN_VIEW = Object.freeze({ known: false, transportMode: 'unknown', targetAuthorization: 'unknown',
  historyContactId: '', nextAction: 'retry' });

// The one move the other fields call for, or '' when none fits.
function calledFor(transport, authorization, reason, history) {
  if (transport === 'pre_home') return 'none';
  if (transport === 'unavailable') return authorization === 'unknown' ? 'retry' : '';
  switch (authorization) {
    case 'ready': return { present: 'open_conversation', absent: 'open_empty_conversation', conflict: 'none' }[history];
    case 'preparing': return 'wait';
    case 'denied': return reason === 'excluded_for_this_orvik' ? 'change_access' : 're_pair_home';
    case 'revoked': return 're_pair_home';
    default: return 'retry';
  }
}

export function homeFirstUseView(record) {
  if (!isObject(record) || record.schema !== HOME_FIRST_USE_SCHEMA) return { ...UNKNOWN_VIEW };
  const { transport_mode: transport, same_home: sameHome, target_authorization: authorization,
    history_address: history, next_action: next } = record;
  // Both keys are part of the record even when null: one left out is not read as null.
  const has = (key) => Object.prototype.hasOwnProperty.call(record, key);
  if (!has('reason') || !has('history_contact_id')) return { ...UNKNOWN_VIEW };
  const { reason, history_contact_id: contact } = record;
  if (!TRANSPORT.includes(transport) || !SAME_HOME.includes(sameHome) || !AUTHORIZATION.includes(authorization)
    || !HISTORY.includes(history) || !HOME_FIRST_USE_ACTION.includes(next)) return { ...UNKNOWN_VIEW };
  if (authorization === 'ready' ? reason !== null : !REASONS.includes(reason)) return { ...UNKNOWN_VIEW };
  if (contact !== null && typeof contact !== 'string') return { ...UNKNOWN_VIEW };
  const contactId = typeof contact === 'string' ? contact.trim() : '';
  if ((history === 'present') !== (contactId !== '')) return { ...UNKNOWN_VIEW };
  if (calledFor(transport, authorization, reason, history) !== next) return { ...UNKNOWN_VIEW };
  return { known: true, transportMode: transport, targetAuthorization: authorization, historyContactId: contactId, nextAction: next };
}

function recordsOf(row) {
  if (!isObject(row)) return [];
  const map = isObject(row.home_first_use_by_orvik) ? Object.values(row.home_first_use_by_orvik) : [];
  return Object.prototype.hasOwnProperty.call(row, 'home_first_use') ? [...map, row.home_first_use] : map;
}

export function ownerPhoneHomeMode(rows) {
  let preHome = false;
  let unreadable = false;
  for (const row of Array.isArray(rows) ? rows : []) {
    for (const record of recordsOf(row)) {
      const view = homeFirstUseView(record);
      if (view.known && view.transportMode === 'home') return 'home';
      // Pre-home holds only when every record says so: an unreadable
      // record, or one that could not tell the mode, leaves it unknown.
      if (view.known && view.transportMode === 'pre_home') preHome = true;
      else unreadable = true;
    }
  }
  return preHome && !unreadable ? 'pre_home' : 'unknown';
}

const COPY = Object.freeze({
  open_empty_conversation: ['No messages with {t} yet.', 'Send the first message from your phone to continue here.', ''],
  open_conversation: ['You and {t} have talked on this phone.', '', 'Open conversation'],
  wait: ['This phone is still being set up for {t}.', 'Check again soon.', 'Check again'],
  re_pair_home: ['This phone can no longer reach {t}.', 'Pair the phone with this home again to use it.', 'Pair phone again'],
  change_access: ['This phone is not allowed to reach {t}.', 'You can change that in Linked devices.', 'Manage access'],
  none: ["This phone's conversation with {t} needs a look.", 'Check it in Linked devices.', 'Open Linked devices'],
  retry: ["Couldn't check this phone for {t} just now.", 'Try again in a moment.', 'Try again'],
});

const cardedDevice = (row) => {
  const device = isObject(row?.ownerDevice) ? row.ownerDevice : isObject(row?.owner_device) ? row.owner_device : row;
  return collapse(device?.device_id ?? device?.id ?? '');
};

export function ownerPhoneHomeFirstUseTargets({ devices = [], phoneRows = [], orvikId = '', codename = '' } = {}) {
  const rows = Array.isArray(devices) ? devices : [];
  const mode = ownerPhoneHomeMode(rows);
  if (mode === 'pre_home') return { mode, targets: [] };
  const teammate = collapse(codename) || 'this ORvik';
  const carded = new Set((Array.isArray(phoneRows) ? phoneRows : []).map(cardedDevice).filter(Boolean));
  const seen = new Set();
  const targets = [];
  const id = String(orvikId ?? '').trim();
  for (const row of rows) {
    if (!isObject(row)) continue;
    const deviceId = collapse(row.id);
    if (!deviceId || seen.has(deviceId) || carded.has(deviceId) || row.status !== 'active') continue;
    seen.add(deviceId);
    const own = isObject(row.home_first_use_by_orvik) && Object.prototype.hasOwnProperty.call(row.home_first_use_by_orvik, id)
      ? homeFirstUseView(row.home_first_use_by_orvik[id]) : { ...UNKNOWN_VIEW };
    const view = own.known && own.transportMode !== 'home' ? { ...UNKNOWN_VIEW } : own;
    const action = view.nextAction;
    const [body, note, actionLabel] = COPY[action] ?? COPY.retry;
    targets.push({
      deviceId, label: collapse(row.name) || 'Owner phone', action,
      contactId: action === 'open_conversation' ? view.historyContactId : '',
      emptyConversation: action === 'open_empty_conversation', writes: false,
      // A name is text: a function fill never reads `$` patterns in it.
      body: body.replace('{t}', () => teammate), note, actionLabel,
    });
  }
  return { mode, targets };
}

/** The Direct line's phone-problem cards of one orvik's targets. */
export function ownerPhoneProblemCards(targets, codename, dismissed = new Set()) {
  const name = collapse(codename) || 'this ORvik';
  return (Array.isArray(targets) ? targets : [])
    .filter((target) => target.action === 're_pair_home' || target.action === 'change_access')
    .map((target) => ({
      key: ['home', target.deviceId, target.action].join('\u001f'),
      deviceId: target.deviceId, action: target.action,
      title: target.action === 'change_access' ? `Your ${target.label} isn't allowed to reach ${name}`
        : `Your ${target.label} can't reach ${name}`,
      body: `${target.body} ${target.note}`,
      actionLabel: target.actionLabel,
    }))
    .filter((card) => !dismissed.has(card.key));
}
