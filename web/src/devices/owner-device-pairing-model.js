// The pairing ceremony on the phones panel, as views: the rows that pending
// requests and the setup code on screen add to the phone list, which
// waiting phone the approval card shows and in which words, where a
// refused write's sentence goes, and what a watched request has come to.
// A phone is only ever found by its id, never by its name. Pure.

import { T } from '../core/vocab.js';
import { ownerDevicePanelView } from './owner-device-model.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const collapse = (value) => (typeof value === 'string' ? value.replace(/\s+/g, ' ').trim() : '');

export const OWNER_DEVICE_PENDING_ROW_ID = 'pending-phone-pairing';
const WAITING = 'waiting_for_home';
const AFTER_APPROVAL = ['approved', 'completing'];

// Seconds, or milliseconds above ten billion; 0 or absent is none.
const stampMs = (value) => {
  const number = Number(value);
  if (!Number.isFinite(number) || number <= 0) return 0;
  return number > 10_000_000_000 ? number : number * 1000;
};

export function pairingRequestDeadlineMs(request) {
  for (const key of ['decision_deadline', 'decisionDeadline', 'expires_at_ms', 'expires_at']) {
    if (request?.[key] !== undefined && request?.[key] !== null) return stampMs(request[key]);
  }
  return 0;
}

const stateOf = (request) => trimmed(request?.state).toLowerCase();
const afterApproval = (request) => request?.request_contract === 1 && AFTER_APPROVAL.includes(stateOf(request));
export const pairingRequestStableId = (request) => trimmed(request?.id) || trimmed(request?.device_id);

/** A request is shown only while it can still come to something. */
export function pairingRequestLive(request, now = Date.now()) {
  if (!isObject(request)) return false;
  if (afterApproval(request)) return true;
  const deadline = pairingRequestDeadlineMs(request);
  return deadline === 0 || deadline > now;
}

// Whether a live pairing session stands behind a waiting request.
function sessionBacked(request) {
  if (request.request_contract === 1) return request.can_approve === true;
  return !('scan_expires_at' in request) || request.scan_expires_at !== null;
}

export const pairingProgressLabel = (progress) => (progress
  ? (progress.total ? `Pairing your phone… ${progress.settled}/${progress.total}` : 'Pairing your phone…') : '');

const ceremonyBase = (extra) => ({
  status: '', persistentStatus: '', ceremony: true, displayState: 'waiting', statusTone: 'amber', pairingProgress: null,
  coverageLabel: '', coverageCounts: null, lastHeardLabel: '', neverConnectedNote: '', homeRemovalLabel: '',
  canRevoke: false, canSendUpdate: false, canReconnect: false, canAccept: false, canDecline: false, nextAction: '',
  rendezvous: '', raw: {}, ...extra,
});

function waitingRow(row, request, position) {
  const progress = row?.pairingProgress ?? null;
  const label = pairingProgressLabel(progress) || (stateOf(request) === 'approved' ? 'Approved' : 'Finishing connection');
  return ceremonyBase({
    // A phone not listed yet stands as its request's own row.
    ...(row ?? requestRow(request, position)),
    ceremony: true, displayState: 'waiting', statusTone: 'amber', statusLabel: label, pairingProgress: progress,
    displayDetail: progress ? 'Keep Quillmere open on your phone while pairing finishes.'
      : 'Open Quillmere on the phone to finish this approved connection.',
    canRevoke: false, canSendUpdate: false, canReconnect: false, canAccept: false, canDecline: false, nextAction: '',
  });
}

function requestRow(request, position) {
  const rendezvous = trimmed(request.rendezvous);
  const backed = sessionBacked(request);
  return ceremonyBase({
    id: pairingRequestStableId(request) || `pairing-phone-${position}`,
    name: collapse(request.name ?? request.display_name) || `Phone ${position}`,
    rendezvous,
    statusLabel: T('approvalNeededTitle'),
    lastSeenLabel: 'Waiting for your approval', activityLabel: 'Waiting for your approval',
    displayDetail: backed ? 'This phone is asking to pair. Approve it to continue.'
      : 'This phone asked to pair while Quillmere was closed here. Open Quillmere on the phone so it can ask again — its request is still held.',
    nextAction: backed ? 'Approve phone' : '',
    canAccept: backed && Boolean(rendezvous),
    canDecline: backed && Boolean(rendezvous),
  });
}

/**
 * The listed phones' rows with the ceremony laid in: approved requests turn
 * their phone's row into a waiting row, waiting requests add a row each, and
 * a live setup code nobody has used yet adds the row of the phone to come.
 */
export function ownerDeviceCeremonyRows(rows, { requests = [], offerIdentity = '', offerReady = false, now = Date.now() } = {}) {
  const out = Array.isArray(rows) ? [...rows] : [];
  const live = (Array.isArray(requests) ? requests : []).map((request, index) => ({ request, position: index + 1 }))
    .filter(({ request }) => pairingRequestLive(request, now));
  for (const { request, position } of live.filter(({ request }) => afterApproval(request))) {
    const id = pairingRequestStableId(request);
    const at = id ? out.findIndex((row) => row.id === id) : -1;
    if (at >= 0) out[at] = waitingRow(out[at], request, position);
    else out.push(waitingRow(null, request, position));
  }
  const activeIds = new Set(out.filter((row) => row.raw?.status === 'active' && !row.ceremony).map((row) => row.id));
  const seen = new Set();
  let requestRows = 0;
  for (const { request, position } of live) {
    if (stateOf(request) !== WAITING) continue;
    const id = pairingRequestStableId(request);
    if (id && activeIds.has(id)) continue; // a late echo of a phone already paired
    const key = trimmed(request.rendezvous) ? `rv:${trimmed(request.rendezvous)}` : id ? `id:${id}` : '';
    if (key && seen.has(key)) continue;
    if (key) seen.add(key);
    out.push(requestRow(request, position));
    requestRows += 1;
  }
  const identity = trimmed(offerIdentity);
  const claimed = identity
    ? live.some(({ request }) => (trimmed(request.offer_reference) || trimmed(request.rendezvous)) === identity)
    : requestRows > 0;
  if (offerReady && !claimed) {
    out.push(ceremonyBase({ id: OWNER_DEVICE_PENDING_ROW_ID, name: 'New phone', statusLabel: 'Waiting for phone',
      displayDetail: 'Finish pairing on the phone to make it an authorized device.', lastSeenLabel: 'Waiting for phone',
      activityLabel: 'Waiting for phone' }));
  }
  return out;
}

// ---------------------------------------------------------------------------
// The approval card

/** The waiting phone the card shows, or null; `asked` when the owner picked it. */
export function ownerDevicePairInstantCandidate(rows, { focus = '', dismissed = '', confirmOpen = false } = {}) {
  if (confirmOpen) return null;
  const candidates = (Array.isArray(rows) ? rows : [])
    .filter((row) => row.displayState !== 'removed' && row.canAccept && trimmed(row.rendezvous));
  const focused = focus ? candidates.find((row) => trimmed(row.rendezvous) === focus) : null;
  const row = focused ?? candidates.find((one) => trimmed(one.rendezvous) !== dismissed) ?? null;
  return row ? { row, asked: Boolean(focused) } : null;
}

export function ownerDevicePairInstantPrompt(row) {
  const name = collapse(row?.name) || 'A phone';
  return {
    title: `${name} wants to pair`,
    body: "It used your setup code. Approve only if it's your phone — it finishes connecting on its own. "
      + "If this phone is signed in and this computer has no account of its own, this computer can use the phone's account.",
    confirmLabel: 'Approve phone',
    dismissLabel: 'Not now',
  };
}

// ---------------------------------------------------------------------------
// Writes

/** How a phone write ends: whether the list counts as loaded, and the failure to place. */
export function ownerDeviceWriteSettlement({ freshPayload = null, failure = null } = {}) {
  const message = trimmed(failure?.message);
  const ids = (Array.isArray(failure?.ids) ? failure.ids : []).map(trimmed).filter(Boolean);
  const rendezvous = trimmed(failure?.rendezvous);
  const failed = Boolean(message || ids.length || rendezvous);
  return { loaded: Boolean(freshPayload) && !failed, actionError: failed ? { ids, rendezvous, message } : null };
}

/** Which rows own a write's failure; the panel shows it itself when none does. */
export function ownerDeviceActionErrorPlacement(actionError, rows) {
  const message = trimmed(actionError?.message);
  if (!message) return { message: '', rowIds: [], placed: false, fallback: '' };
  const ids = new Set((Array.isArray(actionError.ids) ? actionError.ids : []).map(trimmed).filter(Boolean));
  const rendezvous = trimmed(actionError.rendezvous);
  const rowIds = (Array.isArray(rows) ? rows : [])
    .filter((row) => ids.has(trimmed(row.id)) || (rendezvous && trimmed(row.rendezvous) === rendezvous))
    .map((row) => trimmed(row.id));
  const placed = rowIds.length > 0;
  return { message, rowIds, placed, fallback: placed ? '' : message };
}

// ---------------------------------------------------------------------------
// The watch of an approved phone

const HEADLINES = Object.freeze({
  'never-seen': 'Phone paired · waiting for it to check in.',
  'offline': 'Phone paired. It has gone quiet since.',
  'unknown': 'Phone paired.',
  'pair-again': 'Phone needs pairing again.',
});
const UNKNOWN_DETAIL = "Couldn't tell whether this phone is online just now.";

/** What an approved request has come to, judged from the phone's own row. */
export function pairingOutcomeFor({ request, devices } = {}, now = Date.now()) {
  const paired = stateOf(request) === 'connected';
  const deviceId = trimmed(request?.device_id);
  const rows = ownerDevicePanelView(isObject(devices) ? devices : { devices: Array.isArray(devices) ? devices : [] }, { now }).rows;
  const row = deviceId ? rows.find((one) => one.id === deviceId) ?? null : null;
  const displayState = row ? row.displayState : 'unknown';
  const progress = row?.pairingProgress ?? null;
  const none = { paired, connected: false, deviceId, displayState, result: '', toast: null };
  if (paired && displayState === 'active' && progress?.complete) {
    return { ...none, connected: true, result: 'Phone connected.',
      toast: { title: 'Phone connected', body: 'Both devices confirmed the connection.', tone: 'green' } };
  }
  if (!paired) return none;
  if (progress && !progress.complete) return { ...none, result: pairingProgressLabel(progress) };
  const headline = HEADLINES[displayState];
  if (!headline) return none;
  const detail = row ? row.displayDetail : UNKNOWN_DETAIL;
  return { ...none, result: detail ? `${headline} ${detail}` : headline };
}
