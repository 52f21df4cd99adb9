// The rows of the phones panel, made from the merged phone list. Every
// verdict about a phone is the daemon's own word for it, read and never
// worked out again: reachability from `presence`, the repair from
// `recovery_action`, the need to pair again from `home_channel_refusal`. A
// missing or unknown word reads as "could not tell", never as fine.

import { freshnessAgo } from '../core/freshness-phrasing.js';
import { T } from '../core/vocab.js';
import { homeAccountRelation, homeMirrorStatus } from './home-mirror-model.js';
import { ownerDeviceHomeRemovalLabel } from './owner-device-removal-flow.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const collapse = (value) => (typeof value === 'string' ? value.replace(/\s+/g, ' ').trim() : '');
const word = (value, allowed) => {
  const read = typeof value === 'string' ? value.trim().toLowerCase() : '';
  return allowed.includes(read) ? read : '';
};

export const OWNER_DEVICE_PRESENCE = Object.freeze(['online', 'offline', 'never']);
export const OWNER_DEVICE_RECOVERY_ACTION = Object.freeze(['none', 'send_latest', 'reconnect', 'open_on_phone']);
export const OWNER_DEVICE_HOME_CHANNEL_REFUSAL = Object.freeze(['home_relay_endpoint_mismatch']);
export const OWNER_DEVICE_DISPLAY_STATE = Object.freeze(['active', 'waiting', 'pair-again', 'offline', 'never-seen',
  'unknown', 'removed']);
export const OWNER_DEVICE_FILTER_STATUS = Object.freeze(['all', 'active', 'removed']);

/** The page's one "how long ago" phrasing, under the phones' own name. */
export const ownerDeviceTimeAgo = freshnessAgo;

export const OWNER_DEVICE_RECOVERY_COPY = Object.freeze({
  send_latest: { label: 'Send latest update', busy: 'Sending…',
    hint: 'Uses the existing connection to send the newest ORvik list.' },
  reconnect: { label: 'Reconnect', busy: 'Preparing…',
    hint: 'Scan a new code on this phone to repair its update connection. Pairing and approvals stay in place.' },
  open_on_phone: { label: 'Open Quillmere on the phone', busy: '',
    hint: "Open Quillmere on this phone to bring it back over this home's shared connection." },
});

// The words of a phone's one status line, by the line's state.
export const OWNER_DEVICE_STATUS_WORDS = Object.freeze({
  'ready': 'Ready',
  'waiting': 'Waiting for the phone to come online',
  'new-code': 'Needs a new code',
  'removed': 'Removed',
  'unknown': 'Not reported yet',
  'syncing': 'Syncing',
  'attention': 'Needs attention',
  'paused': 'Paused for every ORvik',
});

// The page's one notation of a stamp's age; seconds and milliseconds both read.
const stampMs = (value) => {
  const number = typeof value === 'number' && Number.isFinite(value) ? value : NaN;
  if (!Number.isFinite(number) || number <= 0) return 0;
  return number > 10_000_000_000 ? number : number * 1000;
};
const age = (value, now) => (stampMs(value) ? ownerDeviceTimeAgo(stampMs(value), now) : '');

/** The rows of a list answer: `data.devices`, else `devices`. */
export function ownerDeviceListRows(list) {
  if (!isObject(list)) return [];
  const holder = isObject(list.data) && Array.isArray(list.data.devices) ? list.data : list;
  return Array.isArray(holder.devices) ? holder.devices : [];
}

export function ownerDevicePairingProgress(row) {
  const entries = Array.isArray(row?.home_channel_coverage) ? row.home_channel_coverage : null;
  if (!entries) return null;
  const nonEmpty = (value) => typeof value === 'string' && value.length > 0;
  const covered = entries.filter((entry) => isObject(entry) && entry.status === 'applied'
    && nonEmpty(entry.row_incarnation) && nonEmpty(entry.authorization_epoch)).length;
  const settled = covered + entries.filter((entry) => isObject(entry) && entry.status === 'disabled').length;
  return { covered, settled, total: entries.length, complete: entries.length > 0 && settled === entries.length };
}

// Coverage of consumer version 1 only; targets counted against the live roster.
export function ownerDeviceCoverageCounts(row, liveOrvikIds = null) {
  const coverage = row?.coverage;
  if (!isObject(coverage) || coverage.projection_version !== 1 || !Array.isArray(coverage.targets)) return null;
  // A roster not read yet (no live orvik known) drops nobody.
  const live = liveOrvikIds ? new Set(liveOrvikIds) : null;
  const counts = { applied: 0, pending: 0, failed: 0, disabled: 0, total: 0 };
  for (const target of coverage.targets) {
    if (!isObject(target)) continue;
    const id = typeof target.orvik_id === 'string' ? target.orvik_id.trim() : '';
    if (live?.size && id && !live.has(id)) continue;
    if (['applied', 'pending', 'failed', 'disabled'].includes(target.state)) counts[target.state] += 1;
    counts.total += 1;
  }
  return counts.total ? counts : null;
}

const orviks = (n) => `${n} ${n === 1 ? 'ORvik' : 'ORviks'}`;

export function ownerDeviceCoverageLabel(row, liveOrvikIds = null) {
  if (row?.status === 'revoked') return '';
  const counts = ownerDeviceCoverageCounts(row, liveOrvikIds);
  if (!counts || counts.total === 0) return '';
  const { applied: a, pending: p, failed: f, disabled: d } = counts;
  const r = a + p + f;
  if (r === 0 && d > 0) return OWNER_DEVICE_STATUS_WORDS.paused;
  const id = collapse(row?.id ?? row?.device_id);
  if (row.coverage.stable_id === id && row.coverage.lifecycle === 'active' && p > 0 && a === 0 && f === 0 && d === 0) {
    return 'Setting up ORvik access';
  }
  const never = word(row?.presence, OWNER_DEVICE_PRESENCE) === 'never';
  const verb = never ? 'Ready for' : 'Enabled for';
  const ending = never ? ' once it comes online' : '';
  if (a === r && d === 0) return `${verb} ${r === 1 ? 'your ORvik' : `all ${r} ORviks`}${ending}`;
  const parts = [`${verb} ${a} of ${r} ${r === 1 ? 'ORvik' : 'ORviks'}${ending}`];
  if (p) parts.push(`${p} still being enabled`);
  if (f) parts.push(`${f} ${f === 1 ? 'needs' : 'need'} attention`);
  if (d) parts.push(`${d} paused`);
  return parts.join(' · ');
}

export function ownerDeviceQuietFor(ms) {
  const value = Math.max(0, Number(ms) || 0);
  const plural = (n, unit) => `${n} ${unit}${n === 1 ? '' : 's'}`;
  if (value < 3_600_000) return plural(Math.max(1, Math.floor(value / 60_000)), 'minute');
  if (value < 86_400_000) return plural(Math.floor(value / 3_600_000), 'hour');
  return plural(Math.floor(value / 86_400_000), 'day');
}

export function ownerDeviceLastHeardLabel(value) {
  if (value === null) return 'This phone has never reached this computer.';
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return '';
  if (value < 60) return 'Last heard from this phone just now.';
  return `Last heard from this phone ${ownerDeviceQuietFor(value * 1000)} ago.`;
}

function heardPhrase(row) {
  const secs = row.lastHeardSecsAgo;
  if (typeof secs === 'number' && Number.isFinite(secs) && secs >= 0) {
    return secs < 60 ? 'Last heard just now' : `Last heard ${ownerDeviceQuietFor(secs * 1000)} ago`;
  }
  // "Not seen yet" says nothing heard; the line leaves it out.
  const seen = String(row.lastSeenLabel ?? '');
  return seen.startsWith('Last seen ') ? seen : '';
}

export function ownerDeviceNeverConnectedNote(row) {
  return row?.displayState === 'never-seen' ? "This phone has never connected. Remove it if you don't recognize it." : '';
}

const DISPLAY_COPY = Object.freeze({
  'waiting': ['Waiting for phone', 'amber'],
  'pair-again': ['Pair again', 'amber'],
  'offline': ['Not online', 'amber'],
  'never-seen': ['Authorized · not checked in yet', 'amber'],
  'unknown': ['Not checked', 'neutral'],
  'removed': ['Removed', 'amber'],
  'active': ['Active', 'green'],
});

const NEXT_ACTION = Object.freeze({
  'waiting': 'Waiting for phone', 'pair-again': 'Pair again', 'removed': 'Pair a replacement', 'active': 'Unlink phone',
});
const RECOVERY_ACTION_LABEL = Object.freeze({ reconnect: 'Reconnect', open_on_phone: 'Open Quillmere on the phone' });

/**
 * The detail a row's display state gives, from the row's last-seen label,
 * its removed label and its recovery word; a waiting row also has its own
 * label and tone.
 */
export function ownerDeviceDisplayMeta(displayState, { lastSeenLabel = '', removedLabel = '', recovery = '' } = {}) {
  const seen = String(lastSeenLabel ?? '');
  const since = seen || 'Last seen a while ago';
  // A state this list does not know is "could not tell", never active.
  switch (OWNER_DEVICE_DISPLAY_STATE.includes(displayState) ? displayState : 'unknown') {
    case 'waiting':
      return { detail: 'Finish pairing on the phone to make it an authorized device.', label: 'Waiting for phone', tone: 'amber' };
    case 'pair-again':
      return { detail: 'This phone needs to be paired with this home again before it can connect.' };
    case 'offline':
      if (recovery === 'reconnect') return { detail: `${since} · this phone's update connection needs repairing.` };
      if (recovery === 'open_on_phone') return { detail: `${since} · open Quillmere on this phone to bring it back.` };
      return { detail: `${since} · send a fresh update and it will catch up.` };
    case 'never-seen':
      if (recovery === 'reconnect') {
        return { detail: 'This phone has not come online yet. Open Quillmere on it, or reconnect it with a fresh code.' };
      }
      if (recovery === 'open_on_phone') {
        return { detail: "This phone has not come online yet. Open Quillmere on it to connect it over this home's shared connection." };
      }
      return { detail: 'This phone has not come online yet. Open Quillmere on it to bring it in.' };
    case 'unknown': return { detail: "Couldn't tell whether this phone is online just now." };
    case 'removed': return { detail: `${String(removedLabel ?? '') || seen} · kept for your records.` };
    default: return { detail: seen || 'Ready to approve selected owner actions.' };
  }
}

function displayDetail(state, recovery, lastSeen, removedLabel) {
  const { detail } = ownerDeviceDisplayMeta(state, { lastSeenLabel: lastSeen, removedLabel, recovery });
  let next = NEXT_ACTION[state] ?? '';
  if (state === 'offline') next = RECOVERY_ACTION_LABEL[recovery] ?? 'Send latest update';
  if (state === 'never-seen') next = RECOVERY_ACTION_LABEL[recovery] ?? '';
  return [detail, next];
}

/**
 * A device record's display state by the daemon's three words alone
 * (status, home-channel refusal, presence); pairing progress is the row's
 * own later step.
 */
export function ownerDeviceStateOf(raw) {
  if (raw?.status === 'revoked') return 'removed';
  if (word(raw?.home_channel_refusal, OWNER_DEVICE_HOME_CHANNEL_REFUSAL)) return 'pair-again';
  return { online: 'active', offline: 'offline', never: 'never-seen' }[word(raw?.presence, OWNER_DEVICE_PRESENCE)] ?? 'unknown';
}

/** One list row as the panel shows it. */
export function ownerDevicePanelRow(raw, position, { now = Date.now(), liveOrvikIds = null } = {}) {
  const source = isObject(raw) ? raw : {};
  const id = collapse(typeof source.id === 'string' ? source.id : source.device_id);
  const name = collapse(typeof source.name === 'string' ? source.name : source.display_name) || `Phone ${position}`;
  const status = source.status === 'revoked' ? 'revoked' : 'active';
  const presence = word(source.presence, OWNER_DEVICE_PRESENCE);
  const recovery = word(source.recovery_action, OWNER_DEVICE_RECOVERY_ACTION);
  const refusal = word(source.home_channel_refusal, OWNER_DEVICE_HOME_CHANNEL_REFUSAL);
  const progress = ownerDevicePairingProgress(source);
  let displayState = ownerDeviceStateOf(source);
  const waiting = status === 'active' && progress && !progress.complete;
  if (waiting) displayState = 'waiting';
  const removedAge = age(source.revoked_at, now);
  const seenAge = age(source.last_seen_at, now);
  const pairedAge = age(source.paired_at, now);
  const lastSeenLabel = status === 'revoked' ? (removedAge ? `Removed ${removedAge}` : 'Removed')
    : seenAge ? `Last seen ${seenAge}` : 'Not seen yet';
  const activityLabel = seenAge ? `Last seen ${seenAge}` : pairedAge ? `Paired ${pairedAge}` : 'Pairing recorded';
  let [statusLabel, statusTone] = DISPLAY_COPY[displayState];
  let [detail, nextAction] = displayDetail(displayState, recovery, lastSeenLabel, lastSeenLabel);
  if (waiting) {
    statusLabel = pairingProgressLabel(progress);
    detail = 'Keep Quillmere open on your phone while pairing finishes.';
  }
  const secs = source.last_heard_secs_ago;
  const lastHeardSecsAgo = secs === null ? null : typeof secs === 'number' && Number.isFinite(secs) ? secs : undefined;
  const row = {
    id, name, status, persistentStatus: status, displayState, pairingProgress: progress,
    statusLabel, statusTone, displayDetail: detail, neverConnectedNote: '', nextAction,
    pairedAt: stampMs(source.paired_at), revokedAt: stampMs(source.revoked_at), lastSeenAt: stampMs(source.last_seen_at),
    lastSeenLabel, activityLabel, presence, coverageLabel: ownerDeviceCoverageLabel(source, liveOrvikIds),
    coverageCounts: ownerDeviceCoverageCounts(source, liveOrvikIds),
    homeRemovalLabel: status === 'revoked' ? ownerDeviceHomeRemovalLabel(source) : '',
    canRevoke: status === 'active' && Boolean(id),
    lastHeardSecsAgo, lastHeardLabel: lastHeardSecsAgo === undefined ? '' : ownerDeviceLastHeardLabel(lastHeardSecsAgo),
    recoveryAction: recovery,
    // Only the daemon's word "none" takes the button from an offline phone;
    // a phone it said nothing about keeps it.
    canSendUpdate: status === 'active' && Boolean(id)
      && (displayState === 'active' || (displayState === 'offline' && recovery !== 'none')),
    accountRelation: homeAccountRelation(source.account_relation),
    homeMirror: homeMirrorStatus(source.home_mirror_status),
    canReconnect: status === 'active' && Boolean(id) && recovery === 'reconnect'
      && (!progress || progress.complete) && displayState !== 'pair-again',
    canAccept: false,
    synthetic: false,
    awaitingPhone: false,
    raw: source,
  };
  row.neverConnectedNote = ownerDeviceNeverConnectedNote(row);
  return row;
}

const tail = (id) => String(id ?? '').replace(/[^0-9A-Za-z]/g, '').slice(-4).toUpperCase();

// Names used more than once get the last four letters or digits of the id.
export function disambiguateOwnerDeviceNames(rows) {
  const counts = new Map();
  for (const row of rows) counts.set(row.name, (counts.get(row.name) ?? 0) + 1);
  return rows.map((row) => (counts.get(row.name) > 1 && tail(row.id) ? { ...row, name: `${row.name} · ${tail(row.id)}` } : row));
}

// ---------------------------------------------------------------------------
// Pairing ceremonies: the rows the list's pairing requests and the setup code
// on screen add to the listed phones. A request finds its phone by the
// phone's own id (`device_id`), never by its name.

export const OWNER_DEVICE_PENDING_ROW_ID = 'pending-phone-pairing';
const WAITING_FOR_HOME = 'waiting_for_home';
const AFTER_APPROVAL = ['approved', 'completing'];
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const requestState = (request) => trimmed(request?.state).toLowerCase();
const afterApproval = (request) => request?.request_contract === 1 && AFTER_APPROVAL.includes(requestState(request));
export const pairingRequestDeviceId = (request) => trimmed(request?.device_id);

// Seconds, or milliseconds above ten billion; 0 or absent is none.
const requestStampMs = (value) => {
  const number = Number(value);
  if (!Number.isFinite(number) || number <= 0) return 0;
  return number > 10_000_000_000 ? number : number * 1000;
};

export function pairingRequestDeadlineMs(request) {
  for (const key of ['decision_deadline', 'decisionDeadline', 'expires_at_ms', 'expires_at']) {
    if (request?.[key] !== undefined && request?.[key] !== null) return requestStampMs(request[key]);
  }
  return 0;
}

/** A request is shown only while it can still come to something. */
export function pairingRequestLive(request, now = Date.now()) {
  if (!isObject(request)) return false;
  if (afterApproval(request)) return true;
  const deadline = pairingRequestDeadlineMs(request);
  return deadline === 0 || deadline > now;
}

// Whether a live pairing session stands behind a waiting request; a `null`
// scan expiry means the daemon only holds a report of it.
function sessionBacked(request) {
  if (request.request_contract === 1) return request.can_approve === true;
  return !('scan_expires_at' in request) || request.scan_expires_at !== null;
}

export function pairingProgressLabel(progress) {
  if (!progress) return '';
  return progress.total ? `Pairing your phone… ${progress.settled}/${progress.total}` : 'Pairing your phone…';
}

const ceremonyBase = (extra) => ({
  status: '', persistentStatus: '', synthetic: true, awaitingPhone: false, displayState: 'waiting', statusTone: 'amber',
  pairingProgress: null, coverageLabel: '', coverageCounts: null, lastHeardLabel: '', neverConnectedNote: '',
  homeRemovalLabel: '', canRevoke: false, canSendUpdate: false, canReconnect: false, canAccept: false, canDecline: false,
  nextAction: '', rendezvous: '', raw: {}, ...extra,
});

/** The row of a phone asking to pair, approvable only while a live session stands behind it. */
export function pairingRequestRow(request, position) {
  const rendezvous = trimmed(request.rendezvous);
  const awaitingPhone = !sessionBacked(request);
  return ceremonyBase({
    id: pairingRequestDeviceId(request) || `pairing-phone-${position}`,
    name: collapse(request.name ?? request.display_name) || `Phone ${position}`,
    rendezvous,
    awaitingPhone,
    statusLabel: T('approvalNeededTitle'),
    lastSeenLabel: 'Waiting for your approval', activityLabel: 'Waiting for your approval',
    displayDetail: awaitingPhone
      ? 'This phone asked to pair while Quillmere was closed here. Open Quillmere on the phone so it can ask again — its request is still held.'
      : 'This phone is asking to pair. Approve it to continue.',
    nextAction: awaitingPhone ? '' : 'Approve phone',
    canAccept: !awaitingPhone && Boolean(rendezvous),
    canDecline: !awaitingPhone && Boolean(rendezvous),
  });
}

// An approved request holds its phone's row (or its own, while the phone is
// not listed yet) at waiting until the phone itself arrives.
function approvedRequestRow(row, request, position) {
  const progress = row?.pairingProgress ?? null;
  const label = pairingProgressLabel(progress) || (requestState(request) === 'approved' ? 'Approved' : 'Finishing connection');
  return ceremonyBase({
    ...(row ?? pairingRequestRow(request, position)),
    synthetic: true, displayState: 'waiting', statusTone: 'amber', statusLabel: label, pairingProgress: progress,
    displayDetail: progress ? 'Keep Quillmere open on your phone while pairing finishes.'
      : 'Open Quillmere on the phone to finish this approved connection.',
    canRevoke: false, canSendUpdate: false, canReconnect: false, canAccept: false, canDecline: false, nextAction: '',
  });
}

function withCeremonies(deviceRows, requests, { now, pairOfferState, pairOfferRendezvous }) {
  const out = [...deviceRows];
  // A waiting request for a phone already paired is a late echo of its pairing.
  const activeIds = new Set(deviceRows.filter((row) => row.raw?.status === 'active' && row.id).map((row) => row.id));
  const live = requests.map((request, index) => ({ request, position: index + 1 }))
    .filter(({ request }) => pairingRequestLive(request, now));
  for (const { request, position } of live.filter(({ request }) => afterApproval(request))) {
    const id = pairingRequestDeviceId(request);
    const at = id ? out.findIndex((row) => row.id === id) : -1;
    if (at >= 0) out[at] = approvedRequestRow(out[at], request, position);
    else out.push(approvedRequestRow(null, request, position));
  }
  const seen = new Set();
  let appended = 0;
  for (const { request, position } of live) {
    if (requestState(request) !== WAITING_FOR_HOME) continue;
    const id = pairingRequestDeviceId(request);
    if (id && activeIds.has(id)) continue;
    const rendezvous = trimmed(request.rendezvous);
    // Requests with neither key are never merged.
    const key = rendezvous ? `rendezvous:${rendezvous}` : id ? `device:${id}` : '';
    if (key && seen.has(key)) continue;
    if (key) seen.add(key);
    out.push(pairingRequestRow(request, position));
    appended += 1;
  }
  const identity = trimmed(pairOfferRendezvous);
  const claimed = identity
    ? live.some(({ request }) => (trimmed(request.offer_reference) || trimmed(request.rendezvous)) === identity)
    : appended > 0;
  if (pairOfferState === 'ready' && !claimed) {
    out.push(ceremonyBase({ id: OWNER_DEVICE_PENDING_ROW_ID, name: 'New phone', statusLabel: 'Waiting for phone',
      displayDetail: ownerDeviceDisplayMeta('waiting').detail, lastSeenLabel: 'Waiting for phone',
      activityLabel: 'Waiting for phone' }));
  }
  return out;
}

/**
 * The panel's view of the installed list: a row per listed phone, then the
 * pairing ceremonies laid in. `pairOfferState` is the setup-code view's state
 * and `pairOfferRendezvous` the identity of the code on screen; with a ready
 * code nobody has used yet, the row of the phone to come is added.
 */
export function ownerDevicePanelView(list, {
  error = '', now = Date.now(), liveOrvikIds = null, pairOfferState = '', pairOfferRendezvous = '',
} = {}) {
  if (!isObject(list)) {
    return { available: false, state: 'error', rows: [], activeCount: 0, revokedCount: 0, auditSummary: '', auditRows: [],
      emptyTitle: 'Linked devices unavailable',
      emptyBody: error ? 'Start an ORvik on this machine to manage paired phones.' : 'Checking authorized devices...' };
  }
  const deviceRows = ownerDeviceListRows(list).map((raw, index) => ownerDevicePanelRow(raw, index + 1, { now, liveOrvikIds }));
  const holder = Array.isArray(list.pairing_requests) || !isObject(list.data) ? list : list.data;
  const requests = Array.isArray(holder.pairing_requests) ? holder.pairing_requests : [];
  const rows = disambiguateOwnerDeviceNames(withCeremonies(deviceRows, requests, { now, pairOfferState, pairOfferRendezvous }));
  const audit = isObject(list.audit) ? list.audit : isObject(list.data?.audit) ? list.data.audit : {};
  const total = Number.isInteger(audit.total) && audit.total > 0 ? audit.total : 0;
  const recent = (Array.isArray(audit.recent) ? audit.recent.slice(0, 4) : []).map((event) => {
    const entry = isObject(event) ? event : {};
    return { label: collapse(entry.label) || 'Security event',
      name: collapse(typeof entry.device_name === 'string' ? entry.device_name : entry.name),
      timeLabel: ownerDeviceTimeAgo(entry.at, now) };
  });
  return {
    available: true,
    state: rows.length ? 'ready' : 'empty',
    rows,
    activeCount: rows.filter((row) => row.persistentStatus === 'active').length,
    revokedCount: rows.filter((row) => row.persistentStatus === 'revoked').length,
    auditSummary: total ? `${total} security ${total === 1 ? 'event' : 'events'}` : 'No security events yet',
    auditRows: recent,
    emptyTitle: 'No phones linked',
    emptyBody: 'Link a phone: show its QR code here and scan it with the phone.',
  };
}

// A removed row's line says "Removed" once: the home-wide progress while
// other ORviks still catch up, else how long ago it was removed.
function removedDetail(row) {
  const home = row.homeRemovalLabel ?? '';
  if (home && home !== 'Removed from this computer') return home.replace(/^Removed · /, '');
  return String(row.lastSeenLabel ?? '').replace(/^Removed\s*/, '');
}

/**
 * The one verdict a phone card shows. `team` is the phone's Team sync view,
 * `disposalNote` a note a removal flow may add.
 */
export function ownerDevicePhoneStatusLine(row, { team = null, disposalNote = '' } = {}) {
  // Every state but a pairing one takes its label from the status words.
  const line = (state, detail, tone, neverConnected = false, label = OWNER_DEVICE_STATUS_WORDS[state]) => (
    { state, label, detail, tone, neverConnected });
  const unknownDetail = "Quillmere couldn't tell whether this phone is online just now.";
  if (!row) return line('unknown', unknownDetail, 'neutral');
  const counts = row.coverageCounts;
  const pausedForAll = Boolean(counts) && counts.disabled > 0 && counts.applied + counts.pending + counts.failed === 0;
  const pausedNote = !counts || counts.disabled === 0 ? ''
    : pausedForAll ? OWNER_DEVICE_STATUS_WORDS.paused
      : `${counts.disabled} of ${counts.total} ${counts.total === 1 ? 'ORvik' : 'ORviks'} paused`;
  const openHint = row.recoveryAction === 'open_on_phone' ? OWNER_DEVICE_RECOVERY_COPY.open_on_phone.hint : '';
  const joined = (...parts) => parts.filter(Boolean).join(' · ');
  if (row.synthetic || row.displayState === 'waiting') {
    return line('pairing', row.displayDetail, row.statusTone || 'amber', false, row.statusLabel);
  }
  switch (row.displayState) {
    case 'removed':
      return line('removed', removedDetail(row), 'neutral');
    case 'pair-again':
      return line('new-code', 'Pair this phone again to reconnect it.', 'amber');
    case 'never-seen':
      return line('waiting', joined(disposalNote || 'This phone has never connected.', openHint, pausedNote), 'amber',
        Boolean(disposalNote));
    case 'offline':
      return line(row.canReconnect ? 'new-code' : 'waiting', joined(heardPhrase(row), openHint, pausedNote), 'amber');
    case 'active':
      break;
    default:
      return line('unknown', unknownDetail, 'neutral');
  }
  if (pausedForAll) return line('paused', heardPhrase(row), 'amber');
  if (team?.state === 'attention') return line('attention', team.helper, 'amber');
  if (team?.state === 'syncing') return line('syncing', team.helper, 'neutral');
  const readyNote = pausedNote || (team?.state === 'ready' && team.total > 0
    ? `${team.ready} of ${team.total} ${team.total === 1 ? 'ORvik' : 'ORviks'} ready` : '');
  return line('ready', joined(heardPhrase(row), readyNote), 'green');
}

export function ownerDeviceCheckStatusView({ loading = false, error = '', lastCheckedAt = 0, now = Date.now() } = {}) {
  if (loading) return { label: 'Checking…', tone: 'neutral' };
  if (error) return { label: "Couldn't check", tone: 'amber' };
  if (!lastCheckedAt) return { label: '', tone: 'neutral' };
  return { label: `Checked ${ownerDeviceTimeAgo(lastCheckedAt, now)}`, tone: 'neutral' };
}

export function ownerDeviceCheckSummary(rows, error = '') {
  if (error) return "Couldn't check your phones just now.";
  const phones = (Array.isArray(rows) ? rows : []).filter((row) => row?.persistentStatus === 'active');
  const n = phones.length;
  if (!n) return 'Status checked — no phones are paired yet.';
  const away = phones.filter((row) => row.displayState !== 'active');
  const k = away.length;
  if (!k) return n === 1 ? `Status checked — ${phones[0].name} is online.` : `Status checked — all ${n} phones are online.`;
  const states = new Set(away.map((row) => row.displayState));
  const one = n === 1 ? phones[0].name : '';
  if (states.size === 1) {
    const [only] = states;
    if (only === 'offline') return one ? `Status checked — ${one} is still offline.` : `Status checked — ${k} of ${n} phones are still offline.`;
    if (only === 'never-seen') return one ? `Status checked — ${one} has not come online yet.` : `Status checked — ${k} of ${n} phones have not come online yet.`;
    if (only === 'unknown') return one ? `Status checked — Quillmere couldn't tell whether ${one} is online.` : `Status checked — Quillmere couldn't tell whether ${k} of ${n} phones are online.`;
  }
  return `Status checked — ${k} of ${n} phones aren't online right now.`;
}

export function ownerDeviceFilterView(rows, { status = 'all', name = '' } = {}) {
  const chosen = OWNER_DEVICE_FILTER_STATUS.includes(status) ? status : 'all';
  const query = collapse(String(name ?? '')).toLowerCase();
  const list = Array.isArray(rows) ? rows : [];
  const persistent = list.filter((row) => row?.persistentStatus);
  const active = persistent.filter((row) => row.persistentStatus === 'active').length;
  const removed = persistent.filter((row) => row.persistentStatus === 'revoked').length;
  const filtered = chosen !== 'all' || query !== '';
  const keeps = (row) => {
    if (!row?.persistentStatus) return true;
    if (chosen === 'active' && row.persistentStatus !== 'active') return false;
    if (chosen === 'removed' && row.persistentStatus !== 'revoked') return false;
    return !query || String(row.name ?? '').toLowerCase().includes(query);
  };
  const shown = list.filter(keeps);
  const matched = shown.filter((row) => row?.persistentStatus).length;
  const total = persistent.length;
  return {
    status: chosen, name: query, filtered, rows: shown,
    counts: { all: total, active, removed }, matched,
    summary: filtered ? `Showing ${matched} of ${total}` : '',
    emptyTitle: 'No devices match',
    emptyBody: total === 1 ? 'Clear the filter to see the one device on this machine.'
      : `Clear the filter to see all ${total} devices on this machine.`,
  };
}

/**
 * The rows a batch removal may take: rows on screen with their own Unlink
 * (`canRevoke` and an id). The stored ids are read against them on every
 * use, so an id whose row is gone, filtered away or no longer removable is
 * never a target.
 */
export function ownerDeviceSelectionView(rows, selectedIds = []) {
  const stored = new Set((Array.isArray(selectedIds) ? selectedIds : []).map((id) => String(id ?? '')));
  const selectable = (Array.isArray(rows) ? rows : []).filter((row) => row?.canRevoke === true && row.id);
  const targets = selectable.filter((row) => stored.has(row.id)).map((row) => ({ id: row.id, name: row.name }));
  const count = targets.length;
  return {
    selectableIds: selectable.map((row) => row.id),
    selectableCount: selectable.length,
    targetIds: targets.map((target) => target.id),
    targets,
    count,
    allSelected: selectable.length > 0 && count === selectable.length,
    label: count === 1 ? '1 phone selected' : `${count} phones selected`,
  };
}
