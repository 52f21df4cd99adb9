// The pairing ceremony on the phones panel, as views: which waiting phone
// the approval card shows and in which words, where a refused write's
// sentence goes, and what a watched request has come to. The rows a pairing
// adds are the panel view's own. A phone is only ever found by its id,
// never by its name. Pure.

import { ownerDeviceListRows, ownerDevicePanelView, pairingProgressLabel } from './owner-device-model.js';

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const collapse = (value) => (typeof value === 'string' ? value.replace(/\s+/g, ' ').trim() : '');

const stateOf = (request) => trimmed(request?.state).toLowerCase();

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
  // The phone's own row, built from the listed phones alone: no roster, no
  // offer and no requests.
  const listed = Array.isArray(devices) ? devices : ownerDeviceListRows(devices);
  const rows = ownerDevicePanelView({ devices: listed }, { now }).rows;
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
