// The page's one copy of the roster's liveness (is each orvik's local
// service up, and what is the keepalive supervisor doing about it), the
// roster card's Start / Try again, and the glue that turns a surface's read
// into its runtime acquisition strip. Everything here is plain functions
// over `state`; each one repaints what it changed.

import { state, bots, requestRender } from '../core/app-state.js';
import { showToast } from '../frame/navigation.js';
import { displayCaughtError } from '../core/main-wording.js';
import {
  desktopDaemonLivenessBatch, desktopOrvikServiceStart, subscribeDesktopKeepaliveEvents,
} from '../core/projection-api.js';
import {
  normalizeRuntimeAcquisitionError, runtimeAcquisitionFromPayload, runtimeAcquisitionStatusMarkup,
  runtimeServiceUnavailable,
} from '../core/runtime-acquisition-model.js';
import { deviceServicesDown } from './systems-status-model.js';
import { provisioningRecoveryCopy } from '../core/provision-model.js';
import { healthActionLabel, healthView, normalizeKeepalivePhase } from '../core/orvik-board-model.js';

export const DAEMON_LIVENESS_STALE_MS = 60_000;
export const DAEMON_LIVENESS_MIN_INTERVAL_MS = 3_000;
const START_FAILED = "Quillmere couldn't start this ORvik. Open it to try again, or check Settings.";

/**
 * What the other features lend these pages. Each is optional: a feature that
 * is not on this page simply is not asked.
 */
export const runtimeHooks = {
  now: () => Date.now(),
  // Re-reads when an orvik's service comes back: (orvikId, force).
  loadOwnerLine: null,
  loadHostApprovals: null,
  loadCollaboration: null,
  wakeTeamTemplates: null,
  // The Settings surfaces that keep an acquisition outcome: surface -> (force) => read.
  surfaceLoaders: {},
  // The linked-devices feature's phone card: (ownerDeviceBlock, { now, localServiceRunning }).
  ownerDeviceConversationView: null,
};

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const quietly = (fn, ...args) => {
  if (typeof fn !== 'function') return;
  try {
    Promise.resolve(fn(...args)).catch(() => {});
  } catch {
    // Each feature reports its own failures.
  }
};

// ---------------------------------------------------------------------------
// The roster as these pages see it

const flaggedArchived = (row) => row?.archived === true;

export function rosterBots() {
  return bots().filter((row) => !flaggedArchived(row) && row.status !== 'archived');
}

export function rosterServiceReadings() {
  const byId = state.daemonLiveness.byId;
  return rosterBots().map((row) => byId[String(row.orvik_id ?? '').trim()] ?? 'unknown');
}

function livenessIds(rows) {
  return [...new Set(rows.map((row) => String(row.orvik_id ?? '').trim()).filter(Boolean))];
}

// ---------------------------------------------------------------------------
// The roster card's health words come from the board model, one copy for
// every surface that shows an orvik's service line.

export { healthView, healthActionLabel, normalizeKeepalivePhase };

export function teammateHealth(row) {
  const id = String(row?.orvik_id ?? '').trim();
  const cache = state.daemonLiveness;
  return healthView(cache.byId[id] ?? 'unknown', cache.checking, {
    keepalive: cache.keepaliveById[id], will_retry: cache.willRetryById[id] === true, attention: cache.attentionById[id],
  });
}

export function teammateNeedsStart(row) {
  return Boolean(teammateHealth(row).action) && row?.workspace_missing !== true;
}

// A stale reading never becomes a sentence about an outage.
export function localServiceRunningFor(orvikId, now = runtimeHooks.now()) {
  const id = String(orvikId ?? '').trim();
  const cache = state.daemonLiveness;
  if (!id || !cache.checkedAtMs || now - cache.checkedAtMs > DAEMON_LIVENESS_STALE_MS) return null;
  const reading = cache.byId[id];
  if (reading === 'running') return true;
  if (reading === 'stopped') return false;
  return null;
}

/** The phone card of a conversation row with one of the owner's phones (its `ownerDevice` block). */
export function ownerPhoneCardView(row, orvikId, probe = true) {
  if (probe !== false) loadDaemonLiveness(false);
  const running = localServiceRunningFor(orvikId);
  const words = runtimeHooks.ownerDeviceConversationView;
  const block = isObject(row?.ownerDevice) ? row.ownerDevice : null;
  return typeof words === 'function' ? words(block, { now: runtimeHooks.now(), localServiceRunning: running })
    : { localServiceRunning: running };
}

// ---------------------------------------------------------------------------
// The liveness cache

let keepaliveWired = false;
let updateNoticeWired = false;

// The liveness re-read on a keepalive change is wired by the first surface
// that reads liveness: until then no cache is kept that it could refresh.
export function wireKeepaliveEvents() {
  if (keepaliveWired) return;
  keepaliveWired = true;
  subscribeDesktopKeepaliveEvents(() => requestDaemonLivenessRefresh());
}

// The resident orviks' update notice rides the same event, once, whatever
// screen is open: the backend hands it over a single time, so it is listened
// for from the page's start, not from the first surface that reads liveness.
export function wireOrvikUpdateNotices() {
  if (updateNoticeWired) return;
  updateNoticeWired = true;
  subscribeDesktopKeepaliveEvents((payload) => {
    const notice = trimmed(payload?.orvik_update_notice);
    if (!notice) return;
    showToast('Your ORviks', notice, payload?.orvik_update_attention === true ? 'amber' : 'green');
    requestRender();
  });
}

function rereadAfterServiceReturn(orvikId) {
  if (state.ownerLineErrors?.[orvikId]) quietly(runtimeHooks.loadOwnerLine, orvikId, true);
  quietly(runtimeHooks.loadHostApprovals, orvikId, true);
  quietly(runtimeHooks.loadCollaboration, orvikId, true);
  quietly(runtimeHooks.wakeTeamTemplates);
  // The Settings reads address the default orvik; another orvik's return
  // must not make them start a service nobody asked for.
  if (orvikId !== String(state.projection?.default_orvik ?? '').trim()) return;
  for (const surface of ['network', 'owner_device', 'offline_update']) {
    if (runtimeServiceUnavailable(state.runtimeAcquisition[surface])) quietly(runtimeHooks.surfaceLoaders?.[surface], true);
  }
}

export function acceptDaemonLiveness(answer, now = runtimeHooks.now()) {
  const body = isObject(answer) && isObject(answer.data) ? answer.data : answer;
  const results = isObject(body?.results) ? body.results : {};
  const cache = state.daemonLiveness;
  const before = cache.byId;
  const maps = { byId: {}, keepaliveById: {}, willRetryById: {}, attentionById: {} };
  for (const [id, member] of Object.entries(results)) {
    const one = isObject(member) ? member : {};
    maps.byId[id] = one.service === 'running' || one.service === 'stopped' ? one.service : 'unknown';
    maps.keepaliveById[id] = normalizeKeepalivePhase(one.keepalive);
    maps.willRetryById[id] = one.will_retry === true;
    const attention = trimmed(one.attention);
    if (attention) maps.attentionById[id] = attention;
  }
  Object.assign(cache, maps);
  const stamp = Number(body?.checked_at_ms);
  cache.checkedAtMs = Number.isFinite(stamp) && stamp > 0 ? stamp : now;
  for (const [id, reading] of Object.entries(maps.byId)) {
    if (reading === 'running' && before[id] === 'stopped') rereadAfterServiceReturn(id);
  }
}

export async function loadDaemonLiveness(force = false, maxAgeMs = DAEMON_LIVENESS_STALE_MS) {
  wireKeepaliveEvents();
  const cache = state.daemonLiveness;
  if (cache.checking) return;
  const now = runtimeHooks.now();
  if (!force) {
    const window = Math.max(Number(maxAgeMs) || 0, DAEMON_LIVENESS_MIN_INTERVAL_MS);
    if (cache.checkedAtMs && now - cache.checkedAtMs < window) return;
    // A batch that keeps failing is not re-sent on every repaint.
    if (cache.attemptedAtMs && now - cache.attemptedAtMs < DAEMON_LIVENESS_MIN_INTERVAL_MS) return;
  }
  const ids = livenessIds(bots().filter((row) => !flaggedArchived(row)));
  if (!ids.length) return;
  cache.checking = true;
  cache.refreshRequested = false;
  cache.attemptedAtMs = now;
  try {
    acceptDaemonLiveness(await desktopDaemonLivenessBatch(ids));
  } catch {
    // Silent: the last good readings keep their honest age.
  }
  cache.checking = false;
  requestRender();
  if (cache.refreshRequested) await loadDaemonLiveness(true);
}

// Every re-read that must not be lost comes through here: one asked for
// while a batch runs is remembered, and all such asks collapse into one.
export function requestDaemonLivenessRefresh() {
  const cache = state.daemonLiveness;
  if (cache.checking) {
    cache.refreshRequested = true;
    return Promise.resolve();
  }
  return loadDaemonLiveness(true);
}

// An awaited batch for a caller that must word what it measured.
export async function measureDaemonLiveness() {
  const ids = livenessIds(rosterBots());
  if (!ids.length) return;
  try {
    acceptDaemonLiveness(await desktopDaemonLivenessBatch(ids));
  } catch {
    // The caller words what the cache holds.
  }
}

// ---------------------------------------------------------------------------
// Start / Try again on a roster card

export async function startOrvikService(orvikId) {
  const id = String(orvikId ?? '').trim();
  const cache = state.daemonLiveness;
  if (!id || cache.starting[id]) return;
  cache.starting[id] = true;
  requestRender();
  try {
    await desktopOrvikServiceStart(id);
  } catch (failure) {
    const row = bots().find((one) => String(one.orvik_id) === id);
    showToast(`${row ? row.codename : 'This ORvik'} didn't start`, displayCaughtError(failure, START_FAILED), 'danger');
  } finally {
    delete cache.starting[id];
    requestDaemonLivenessRefresh();
    requestRender();
  }
}

// ---------------------------------------------------------------------------
// Runtime acquisition glue of the Settings surfaces

export function beginRuntimeAcquisition(surface) {
  state.runtimeAcquisition[surface] = { ...(state.runtimeAcquisition[surface] ?? {}), state: 'loading' };
  return state.runtimeAcquisition[surface];
}

export function completeRuntimeAcquisition(surface, payload) {
  state.runtimeAcquisition[surface] = runtimeAcquisitionFromPayload(payload, runtimeHooks.now());
  return state.runtimeAcquisition[surface];
}

export function failRuntimeAcquisition(surface, error) {
  state.runtimeAcquisition[surface] = normalizeRuntimeAcquisitionError(error, runtimeHooks.now());
  return state.runtimeAcquisition[surface];
}

const emptyRejection = (error) => error === undefined || error === null || error === ''
  || (error instanceof Error && !error.message);

/**
 * An automatic surface read: first without starting anything, then once with
 * acquisition, so a healthy service that was merely resting never shows a
 * failure on first open.
 */
export async function probeWithRecoverRetry(probe) {
  let first;
  try {
    return await probe(false);
  } catch (error) {
    first = error;
  }
  try {
    return await probe(true);
  } catch (second) {
    throw emptyRejection(second) ? first : second;
  }
}

export function runtimeStripNextStep(outcome) {
  if (!rosterServiceReadings().includes('running')) return { kind: 'runtime' };
  const wanted = trimmed(outcome?.subject_orvik_id) || String(state.projection?.default_orvik ?? '').trim();
  const row = rosterBots().find((one) => String(one.orvik_id ?? '').trim() === wanted);
  if (!row || !teammateNeedsStart(row)) return { kind: 'wait' };
  const busy = state.daemonLiveness.starting[wanted] === true;
  return { kind: 'teammate', id: wanted, name: row.codename, label: healthActionLabel(teammateHealth(row), busy), busy };
}

export function runtimeAcquisitionStatus(surface, showLastChecked = true) {
  const outcome = state.runtimeAcquisition[surface];
  // The way forward depends on what is running, so a stopped service asks.
  if (runtimeServiceUnavailable(outcome)) loadDaemonLiveness(false);
  return runtimeAcquisitionStatusMarkup(surface, outcome, {
    now: runtimeHooks.now(), recoveryCopy: provisioningRecoveryCopy, showLastChecked,
    deviceDown: deviceServicesDown(rosterServiceReadings()), nextStep: runtimeStripNextStep(outcome),
  });
}

// ---------------------------------------------------------------------------
// Between "sent" and "readable", and the ignition window of a resting orvik.
// A just-sent message is read back on a bounded backoff; reads aimed at an
// orvik that is still starting park as demands and replay once it serves.
// These are the pure rules; the timers and records live with the pane.

export const POST_SEND_HYDRATION_RETRY_DELAYS = Object.freeze([400, 1_200, 2_500, 5_000]);

const idText = (value) => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const messageIdOf = (row) => idText(row?.message_id) || idText(row?.id);
const eventIdOf = (row) => idText(row?.event_id) || idText(row?.eventId);

/** Identifiers joined by "|"; refused (empty) when any is empty or holds "|". */
export function contactRetryToken(...identifiers) {
  const parts = identifiers.map((part) => String(part ?? '').trim());
  if (!parts.length || parts.some((part) => !part || part.includes('|'))) return '';
  return parts.join('|');
}

export function parseContactRetryToken(value, expectedParts) {
  const parts = String(value ?? '').split('|');
  return parts.length === expectedParts && parts.every((part) => part !== '') ? parts : [];
}

function normalizeDemand(demand) {
  const ids = [];
  for (const id of Array.isArray(demand?.messageIds) ? demand.messageIds : []) {
    const one = String(id ?? '').trim();
    if (one && !ids.includes(one)) ids.push(one);
  }
  return {
    kind: String(demand?.kind ?? '').trim(),
    contactId: String(demand?.contactId ?? '').trim(),
    force: demand?.force === true,
    messageIds: ids,
  };
}

export function workspaceDemandKey(demand) {
  const one = normalizeDemand(demand);
  if (!one.kind) return '';
  return one.contactId ? `${one.kind}:${one.contactId}` : one.kind;
}

function mergeTwoDemands(first, second) {
  const ids = [...first.messageIds];
  for (const id of second.messageIds) if (!ids.includes(id)) ids.push(id);
  return { kind: first.kind, contactId: first.contactId, force: first.force || second.force, messageIds: ids };
}

export function mergeWorkspaceDemands(demands) {
  const byKey = new Map();
  for (const demand of Array.isArray(demands) ? demands : []) {
    const key = workspaceDemandKey(demand);
    if (!key) continue;
    const one = normalizeDemand(demand);
    byKey.set(key, byKey.has(key) ? mergeTwoDemands(byKey.get(key), one) : one);
  }
  return [...byKey.values()];
}

export function createWorkspaceDemandQueue() {
  const buckets = new Map();
  return {
    remember(orvikId, demand) {
      const id = String(orvikId ?? '').trim();
      const key = workspaceDemandKey(demand);
      if (!id || !key) return false;
      const bucket = buckets.get(id) ?? new Map();
      const one = normalizeDemand(demand);
      bucket.set(key, bucket.has(key) ? mergeTwoDemands(bucket.get(key), one) : one);
      buckets.set(id, bucket);
      return true;
    },
    take(orvikId) {
      const id = String(orvikId ?? '').trim();
      const bucket = buckets.get(id);
      buckets.delete(id);
      return bucket ? [...bucket.values()] : [];
    },
    list(orvikId) {
      const bucket = buckets.get(String(orvikId ?? '').trim());
      return bucket ? [...bucket.values()] : [];
    },
  };
}

export function durableSendMessageId(receipt) {
  const from = (value) => idText(value?.message_id) || idText(value?.messageId);
  if (receipt?.result && typeof receipt.result === 'object') return from(receipt.result);
  return from(receipt);
}

function mergeById(existingRows, incomingRows, idOf, keepIdless) {
  const out = [];
  const placed = new Map();
  for (const row of [...(Array.isArray(existingRows) ? existingRows : []),
    ...(Array.isArray(incomingRows) ? incomingRows : [])]) {
    const id = idOf(row);
    if (!id) {
      if (keepIdless) out.push(row);
      continue;
    }
    if (placed.has(id)) out[placed.get(id)] = row;
    else {
      placed.set(id, out.length);
      out.push(row);
    }
  }
  return out;
}

export const mergeHistoryRowsByMessageId = (existingRows, incomingRows) =>
  mergeById(existingRows, incomingRows, messageIdOf, true);

export const mergeConnectionEventsById = (existingRows, incomingRows) =>
  mergeById(existingRows, incomingRows, eventIdOf, false);

/** What one exact read-back means: only finding the row settles a record. */
export function postSendHydrationOutcome(record, { found = false, delays = POST_SEND_HYDRATION_RETRY_DELAYS } = {}) {
  if (found) return { settled: true, pending: false, failed: false, retryInMs: null, attempts: 0 };
  const list = Array.isArray(delays) && delays.length ? delays : POST_SEND_HYDRATION_RETRY_DELAYS;
  const before = Number.isSafeInteger(record?.attempts) && record.attempts > 0 ? record.attempts : 0;
  const attempts = before + 1;
  const retryInMs = attempts <= list.length ? list[attempts - 1] : null;
  return { settled: false, pending: retryInMs !== null, failed: retryInMs === null, retryInMs, attempts };
}

const rowIds = (rows) => new Set((Array.isArray(rows) ? rows : []).map(messageIdOf).filter(Boolean));

export function pendingHydrationBubbles(pending, rows) {
  const records = Object.values(pending && typeof pending === 'object' ? pending : {});
  // Most paints wait on nothing: a long history's ids are gathered only when something waits.
  if (!records.length) return [];
  const have = rowIds(rows);
  return records
    .filter((record) => idText(record?.messageId) && !have.has(idText(record.messageId)))
    .sort((a, b) => (Number(a.createdAt) || 0) - (Number(b.createdAt) || 0));
}

export function settledHydrationIds(pending, rows) {
  const have = rowIds(rows);
  return Object.entries(pending && typeof pending === 'object' ? pending : {})
    .filter(([, record]) => have.has(idText(record?.messageId)))
    .map(([key]) => key);
}

/** Which of four exclusive states a conversation shows; a failed start has its own card. */
export function contactHistoryPresentation(history, { rowCount = 0, igniting = false, igniteFailed = false } = {}) {
  const error = Boolean(history?.error);
  const loaded = history?.loaded === true;
  const nothing = !loaded && rowCount === 0;
  return {
    showStarting: nothing && !igniteFailed && (!error || igniting),
    showEmpty: !error && loaded && rowCount === 0 && !igniting && !igniteFailed,
    showLiveReconnecting: igniting && !nothing,
    showReadError: error && !igniting && !igniteFailed,
  };
}
