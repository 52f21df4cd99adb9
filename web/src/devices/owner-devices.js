// The owner's linked phones on the page: one loader of the merged phone list
// (`loadOwnerDevices`) and one publisher of its answers, the Team sync jobs
// with their poll and retry, and the phones' link health. The loader decides
// when a read may start a resting runtime and shares a read in flight; the
// publisher lands only the newest read by set-off order and keeps the
// panel's freshness record.

import { state, bots, liveOrvikIdSet, requestRender } from '../core/app-state.js';
import { ownerDeviceReadWins } from './owner-device-removal-flow.js';
import { displayCaughtError } from '../core/main-wording.js';
import {
  desktopOwnerDeviceList, desktopOwnerDevicePairOffer, desktopOwnerDeviceReconcileJobRevive, desktopOwnerDeviceReconcileJobs,
  desktopProjectionPush,
  desktopSystemStatus,
} from '../core/projection-api.js';
import { presentError } from '../core/error-presentation.js';
import { showToast } from '../frame/navigation.js';
import {
  beginRuntimeAcquisition, completeRuntimeAcquisition, failRuntimeAcquisition, probeWithRecoverRetry,
} from '../runtime/ignition-hydration.js';
import { sameJsonValue } from '../core/conversation-stream-model.js';
import { carryHomeMirror } from './home-mirror-model.js';
import { withOwnerDeviceFreshness } from './owner-device-freshness-model.js';
import { ownerDeviceCheckSummary, ownerDeviceListRows, ownerDevicePanelView, ownerDeviceStateOf } from './owner-device-model.js';
import { ownerDevicePairingQrView, ownerDevicePairOfferRendezvous } from './owner-device-pairing-qr.js';
import { ownerDeviceTeamSyncViews, OWNER_DEVICE_TEAM_SYNC_POLL_MS, teamSyncRetryOutcome } from './owner-device-team-sync-model.js';
import { ownerLinkPayloadVerdict } from './owner-link-health-model.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const bodyOf = (answer) => (isObject(answer) && isObject(answer.data) ? answer.data : answer);

export const OWNER_DEVICE_QUIET_REFRESH_MS = 15_000;
const TEAM_SYNC_FAILED = 'Your devices could not be checked just now. Try again.';

/**
 * What other parts of the phones feature lend the loader: the approval
 * bookkeeping that sees every landed list, and the send-update bookkeeping
 * that sees every installed one. Either may be absent.
 */
export const ownerDeviceHooks = {
  now: () => Date.now(),
  afterListRead: null, // (list) => void, before the list is published
  afterReadEnded: null, // () => void, once a list read has ended and painted
  pairingBusy: () => false, // a request awaited or an offer on screen
  writeBusy: () => state.ownerDevices?.busy === true,
  windowHidden: () => globalThis.document?.visibilityState === 'hidden',
  refreshProjection: null,
};

// Fills the missing keys in place: callers keep references across awaits.
function fill(key, defaults) {
  if (!isObject(state[key])) state[key] = {};
  const target = state[key];
  for (const [name, value] of Object.entries(defaults)) {
    if (!(name in target)) target[name] = value;
  }
  return target;
}

export function ensureOwnerDeviceState() {
  const devices = fill('ownerDevices', {
    payload: null, error: '', loading: false, loaded: false, busy: false, lastCheckedAt: 0, checkRequested: false,
    actionError: null, result: '', filterStatus: 'all', filterName: '', removedOpen: false,
  });
  if (!Array.isArray(devices.selectedIds)) devices.selectedIds = [];
  if (!isObject(devices.sendUpdate)) devices.sendUpdate = {};
  if (!isObject(devices.sendUpdateGeneration)) devices.sendUpdateGeneration = {};
  if (!isObject(devices.freshness)) devices.freshness = { generation: 0, sources: {} };
  const sync = fill('ownerDeviceTeamSync', { jobs: [], loaded: false, loading: false, error: '', incomplete: false,
    unavailableCount: 0, retryError: null });
  if (!Array.isArray(sync.busyIds)) sync.busyIds = [];
  if (!Array.isArray(sync.openDeviceIds)) sync.openDeviceIds = [];
  fill('ownerLink', { payload: null, loaded: false, loading: false, lastCheckedAt: 0 });
  return devices;
}

// ---------------------------------------------------------------------------
// Freshness

export function recordOwnerDeviceFreshness(source, sourceState, generation) {
  const devices = ensureOwnerDeviceState();
  devices.freshness = withOwnerDeviceFreshness(devices.freshness, source, sourceState, generation, ownerDeviceHooks.now());
}

const currentGeneration = () => Number(ensureOwnerDeviceState().freshness.generation) || 0;

// ---------------------------------------------------------------------------
// The list: loader and publisher

const loader = { inFlight: null, inFlightTeammates: false, landedTeammates: false, nextTicket: 0, published: 0 };
let offerInFlight = null;

/** The live roster's orvik ids (not archived), in a list. */
export const liveOrvikIds = () => [...liveOrvikIdSet()];

/** What the setup-code view is made from: the held code, a mint in flight, its failure. */
export function ownerDeviceSetupCodeInput(devices = ensureOwnerDeviceState()) {
  return { offer: devices.offer ?? null, loading: devices.offerLoading === true, error: devices.offerError ?? '' };
}

/**
 * The options every panel view of the installed list is made with: the
 * clock, the live roster, and the setup code on screen (its view's state and
 * its identity), so a pairing's rows are the same wherever they are counted.
 */
export function ownerDevicePanelOptions(devices = ensureOwnerDeviceState()) {
  const now = ownerDeviceHooks.now();
  return { now, liveOrvikIds: liveOrvikIds(),
    pairOfferState: ownerDevicePairingQrView(ownerDeviceSetupCodeInput(devices), now).state,
    pairOfferRendezvous: ownerDevicePairOfferRendezvous(devices.offer, now) };
}

export function ownerDevicePanelRows(list = ensureOwnerDeviceState().payload) {
  return ownerDevicePanelView(list, ownerDevicePanelOptions()).rows;
}

// A missing array means the pairing daemon did not answer, not that the
// requests are over.
export function ownerDevicePairingRequestsRead(previous, next) {
  if (!isObject(next) || Array.isArray(next.pairing_requests)) return next;
  if (isObject(previous) && Array.isArray(previous.pairing_requests)) return { ...next, pairing_requests: previous.pairing_requests };
  return next;
}

export function publishOwnerDeviceRead(list, { generation = currentGeneration(), ticket = ++loader.nextTicket, probe = true } = {}) {
  const devices = ensureOwnerDeviceState();
  if (!ownerDeviceReadWins(loader.published, ticket)) return false;
  loader.published = ticket;
  devices.payload = carryHomeMirror(devices.payload, list);
  reconcileOwnerDeviceSendUpdateLifecycle(devices.payload);
  devices.error = '';
  devices.lastCheckedAt = ownerDeviceHooks.now();
  if (probe) recordOwnerDeviceFreshness('runtime', 'ok', generation);
  // The verdict counts the rows the panel shows, a phone asking to pair among them.
  const rows = ownerDevicePanelRows(devices.payload);
  recordOwnerDeviceFreshness('devices', rows.some((row) => row.displayState !== 'active') ? 'attention' : 'ok', generation);
  return true;
}

export function failOwnerDeviceRead(message, { generation = currentGeneration(), ticket } = {}) {
  const devices = ensureOwnerDeviceState();
  if (!ownerDeviceReadWins(loader.published, ticket)) return false;
  loader.published = ticket;
  devices.payload = null;
  devices.error = String(message ?? '');
  recordOwnerDeviceFreshness('runtime', 'failed', generation);
  recordOwnerDeviceFreshness('devices', 'failed', generation);
  return true;
}

// What a screen other than the phones panel draws of the phones list: a read
// that leaves it as it stood (the Direct line's read on opening, the poll of
// a live code under another group of Settings) repaints nothing there. The
// panel draws the read itself (Checking…, when it was checked).
const drawnOutsideSettings = (devices) => ({ loaded: devices.loaded === true, payload: devices.payload,
  error: devices.error, actionError: devices.actionError });

async function readList(force, recover, teammates) {
  const devices = ensureOwnerDeviceState();
  const before = drawnOutsideSettings(devices);
  loader.inFlightTeammates = teammates;
  if (force && recover) devices.actionError = null;
  devices.loading = true;
  beginRuntimeAcquisition('owner_device');
  const generation = currentGeneration();
  const ticket = ++loader.nextTicket;
  recordOwnerDeviceFreshness('runtime', 'checking', generation);
  recordOwnerDeviceFreshness('devices', 'checking', generation);
  if (force && recover) requestRender();
  const ask = (withRecover) => desktopOwnerDeviceList({ recover: withRecover, teammates });
  try {
    const answer = force ? await ask(recover) : await probeWithRecoverRetry(ask);
    completeRuntimeAcquisition('owner_device', answer);
    loader.landedTeammates = teammates;
    const list = ownerDevicePairingRequestsRead(devices.payload, bodyOf(answer));
    if (typeof ownerDeviceHooks.afterListRead === 'function') ownerDeviceHooks.afterListRead(list);
    publishOwnerDeviceRead(list, { generation, ticket });
  } catch (failure) {
    const strip = failRuntimeAcquisition('owner_device', failure);
    failOwnerDeviceRead(strip?.message || displayCaughtError(failure, 'Linked devices could not be updated.'), { generation, ticket });
  } finally {
    devices.loading = false;
    devices.loaded = true;
    const toasted = devices.checkRequested === true;
    if (toasted) {
      devices.checkRequested = false;
      showToast('Status checked', ownerDeviceCheckSummary(ownerDevicePanelRows(), devices.error), devices.error ? 'amber' : 'green');
    }
    if (toasted || ownerDeviceTeamSyncShown() || !sameJsonValue(before, drawnOutsideSettings(devices))) requestRender();
    if (typeof ownerDeviceHooks.afterReadEnded === 'function') ownerDeviceHooks.afterReadEnded();
  }
}

export function loadOwnerDevices(force = false, recover = force, { teammates = false } = {}) {
  // The Chats hooks and the Direct line hand one options object.
  if (isObject(force)) return loadOwnerDevices(force.force === true, force.recover ?? force.force === true, force);
  const devices = ensureOwnerDeviceState();
  const wantsTeammates = teammates === true;
  if (loader.inFlight) {
    if (wantsTeammates && !loader.inFlightTeammates) {
      return loader.inFlight.then(() => loadOwnerDevices(true, false, { teammates: true }));
    }
    return loader.inFlight;
  }
  if (!force && devices.loaded) {
    if (wantsTeammates && !loader.landedTeammates) return loadOwnerDevices(true, false, { teammates: true });
    return Promise.resolve();
  }
  const read = readList(force === true, recover === true, wantsTeammates);
  loader.inFlight = read.finally(() => { loader.inFlight = null; });
  return loader.inFlight;
}

// ---------------------------------------------------------------------------
// Send latest update: a receipt per phone that says only what the local
// service took, never that the phone got it. A phone seen online ends the
// story: its receipt goes and its generation moves on, so the late outcome
// of an attempt from its offline spell is dropped.

const SEND_FALLBACK = "The local service didn't take the update. Try again in a moment.";

export function reconcileOwnerDeviceSendUpdateLifecycle(list = ensureOwnerDeviceState().payload) {
  const devices = ensureOwnerDeviceState();
  for (const raw of ownerDeviceListRows(list)) {
    const id = typeof raw?.id === 'string' ? raw.id.trim() : '';
    if (!id || ownerDeviceStateOf(raw) !== 'active' || !(id in devices.sendUpdate)) continue;
    delete devices.sendUpdate[id];
    devices.sendUpdateGeneration[id] = (Number(devices.sendUpdateGeneration[id]) || 0) + 1;
  }
}

/** Writes an attempt's outcome only while the phone's generation is the one the attempt noted. */
export function settleOwnerDeviceSendUpdateAttempt(deviceId, generation, outcome) {
  const devices = ensureOwnerDeviceState();
  if ((Number(devices.sendUpdateGeneration[deviceId]) || 0) !== generation) return false;
  devices.sendUpdate[deviceId] = { ...outcome, atMs: ownerDeviceHooks.now() };
  return true;
}

export async function sendOwnerDeviceFreshUpdate(deviceId) {
  const devices = ensureOwnerDeviceState();
  const id = String(deviceId ?? '');
  if (!id || ownerDeviceHooks.writeBusy() || devices.sendUpdate[id]?.phase === 'sending') return;
  const generation = Number(devices.sendUpdateGeneration[id]) || 0;
  devices.result = '';
  devices.sendUpdate[id] = { phase: 'sending', atMs: ownerDeviceHooks.now() };
  requestRender();
  try {
    const answer = await desktopProjectionPush();
    const body = bodyOf(answer);
    if (body?.handed === true) settleOwnerDeviceSendUpdateAttempt(id, generation, { phase: 'handed' });
    else {
      const error = typeof body?.error === 'string' ? body.error : '';
      settleOwnerDeviceSendUpdateAttempt(id, generation, { phase: 'failed',
        error: presentError(error, SEND_FALLBACK) || SEND_FALLBACK });
    }
  } catch (failure) {
    settleOwnerDeviceSendUpdateAttempt(id, generation, { phase: 'failed', error: displayCaughtError(failure, SEND_FALLBACK) });
  }
  // Whatever the push came to, the snapshot is read again.
  if (typeof ownerDeviceHooks.refreshProjection === 'function') ownerDeviceHooks.refreshProjection();
  reconcileOwnerDeviceSendUpdateLifecycle(devices.payload);
  requestRender();
}

// ---------------------------------------------------------------------------
// Team sync

const teamSync = { inFlight: null, queued: null, pollTimer: null };

export const ownerDeviceTeamSyncShown = () => state.view === 'systems' && state.systemsGroup === 'pair';

export function ownerDeviceTeamSyncPanelViews() {
  const devices = ensureOwnerDeviceState();
  return ownerDeviceTeamSyncViews(devices.payload, state.ownerDeviceTeamSync.jobs, bots());
}

function scheduleTeamSyncPoll() {
  if (teamSync.pollTimer !== null || !ownerDeviceTeamSyncShown()) return;
  if (!ownerDeviceTeamSyncPanelViews().some((view) => view.shouldPoll)) return;
  teamSync.pollTimer = globalThis.setTimeout(() => {
    teamSync.pollTimer = null;
    if (!ownerDeviceTeamSyncShown()) return;
    loadOwnerDeviceTeamSync(true, false);
    loadOwnerDevices(true, false);
  }, OWNER_DEVICE_TEAM_SYNC_POLL_MS);
}

export function stopOwnerDeviceTeamSyncPoll() {
  if (teamSync.pollTimer !== null) globalThis.clearTimeout(teamSync.pollTimer);
  teamSync.pollTimer = null;
}

async function readTeamSync(force, recoverMissing) {
  const sync = state.ownerDeviceTeamSync;
  sync.loading = true;
  if (force) requestRender();
  try {
    let answer = await desktopOwnerDeviceReconcileJobs({ recover: false });
    if (recoverMissing && bodyOf(answer)?.incomplete === true) answer = await desktopOwnerDeviceReconcileJobs({ recover: true });
    const body = bodyOf(answer);
    sync.jobs = Array.isArray(body?.jobs) ? body.jobs : [];
    sync.incomplete = body?.incomplete === true;
    sync.unavailableCount = Number.isInteger(body?.unavailable_count) ? body.unavailable_count : 0;
    sync.error = '';
  } catch (failure) {
    sync.error = displayCaughtError(failure, TEAM_SYNC_FAILED);
    sync.incomplete = true;
  } finally {
    sync.loading = false;
    sync.loaded = true;
    requestRender();
  }
}

export function loadOwnerDeviceTeamSync(force = false, recoverMissing = !force) {
  ensureOwnerDeviceState();
  if (teamSync.inFlight) {
    // Every queued caller is served by the one re-read: a caller that asked
    // to recover stopped orviks must not lose that to a later passive one.
    if (force) teamSync.queued = { recover: teamSync.queued?.recover === true || recoverMissing };
    return teamSync.inFlight;
  }
  if (!force && state.ownerDeviceTeamSync.loaded) return undefined;
  teamSync.inFlight = readTeamSync(force, recoverMissing).finally(() => {
    teamSync.inFlight = null;
    const queued = teamSync.queued;
    teamSync.queued = null;
    if (queued) loadOwnerDeviceTeamSync(true, queued.recover);
    else scheduleTeamSyncPoll();
  });
  return teamSync.inFlight;
}

export async function retryOwnerDeviceTeamSyncTargets(targets) {
  const sync = state.ownerDeviceTeamSync;
  const views = ownerDeviceTeamSyncPanelViews();
  const same = (target) => (one) => one.retryId === target.retryId && one.orvikId === target.orvikId;
  const wanted = (Array.isArray(targets) ? targets : []).filter((target) => views.some((view) =>
    view.retryableTargets.some(same(target))));
  const deviceIds = views.filter((view) => wanted.some((target) => view.retryableTargets.some(same(target))))
    .map((view) => view.deviceId);
  if (!wanted.length || wanted.some((target) => sync.busyIds.includes(target.retryId))) return;
  sync.busyIds = [...sync.busyIds, ...wanted.map((target) => target.retryId)];
  sync.retryError = null;
  requestRender();
  const outcomes = await Promise.all(wanted.map(async (target) => {
    try {
      const status = bodyOf(await desktopOwnerDeviceReconcileJobRevive({ jobId: target.retryId, orvikId: target.orvikId }))?.status;
      return status === 'revived' || status === 'already_active';
    } catch {
      return false;
    }
  }));
  const retried = new Set(wanted.map((target) => target.retryId));
  sync.busyIds = sync.busyIds.filter((id) => !retried.has(id));
  const outcome = teamSyncRetryOutcome(wanted.length, outcomes.filter((ok) => !ok).length);
  // The retry's own sentence, apart from the read's failure: the re-reads
  // below succeeding do not mean the retry did.
  sync.retryError = outcome.error ? { message: outcome.error, deviceIds } : null;
  if (outcome.toast) showToast(outcome.toast.title, outcome.toast.body, outcome.toast.tone);
  requestRender();
  loadOwnerDeviceTeamSync(true, false);
  loadOwnerDevices(true, false);
}

// ---------------------------------------------------------------------------
// Link health

const link = { inFlight: null, queued: false };

async function readLinkHealth() {
  const health = state.ownerLink;
  health.loading = true;
  const generation = currentGeneration();
  recordOwnerDeviceFreshness('link', 'checking', generation);
  try {
    const answer = await desktopSystemStatus();
    const body = bodyOf(answer);
    health.payload = isObject(body) ? body : null;
    health.lastCheckedAt = ownerDeviceHooks.now();
    recordOwnerDeviceFreshness('link', ownerLinkPayloadVerdict(health.payload), generation);
  } catch {
    recordOwnerDeviceFreshness('link', 'failed', generation);
    health.payload = null;
    health.lastCheckedAt = 0;
  } finally {
    health.loading = false;
    health.loaded = true;
  }
}

export function loadOwnerLinkHealth(force = false) {
  ensureOwnerDeviceState();
  if (link.inFlight) {
    if (force) link.queued = true;
    return link.inFlight;
  }
  if (!force && state.ownerLink.loaded) return undefined;
  link.inFlight = readLinkHealth().finally(() => {
    link.inFlight = null;
    if (link.queued) {
      link.queued = false;
      loadOwnerLinkHealth(true);
    } else {
      requestRender();
    }
  });
  return link.inFlight;
}

// ---------------------------------------------------------------------------
// Check status and the tick

export async function checkOwnerDeviceStatus() {
  const devices = ensureOwnerDeviceState();
  const waiting = loader.inFlight;
  if (!waiting) devices.checkRequested = true;
  devices.freshness = { ...devices.freshness, generation: currentGeneration() + 1 };
  // The list first: behind the read in flight when there is one, else now.
  const listRead = waiting
    ? waiting.catch(() => {}).then(() => {
      devices.checkRequested = true;
      return loadOwnerDevices(true, true);
    })
    : loadOwnerDevices(true, true);
  await Promise.allSettled([listRead, loadOwnerLinkHealth(true), loadOwnerDeviceTeamSync(true, true)]);
}

const quiet = { visiting: false, lastAttempt: 0 };

/** The app tick's reads while Settings › Linked devices is on screen. */
export function ownerDeviceTick(now = ownerDeviceHooks.now()) {
  // A phone may scan the setup code, or an approved one arrive, while the
  // owner looks at another group of Settings: the list is read every second
  // there too, so the request surfaces without a manual refresh.
  if (state.view === 'systems' && ownerDeviceHooks.pairingBusy() && !ownerDeviceHooks.writeBusy()) {
    loadOwnerDevices(true, false);
    return;
  }
  if (!ownerDeviceTeamSyncShown()) {
    quiet.visiting = false;
    return;
  }
  const devices = ensureOwnerDeviceState();
  if (ownerDeviceHooks.windowHidden() || devices.loading || state.ownerLink.loading) return;
  if (!quiet.visiting) {
    quiet.visiting = true;
    if (!devices.lastCheckedAt || now - devices.lastCheckedAt < OWNER_DEVICE_QUIET_REFRESH_MS) {
      quiet.lastAttempt = now;
      return;
    }
  } else if (now - quiet.lastAttempt < OWNER_DEVICE_QUIET_REFRESH_MS) {
    return;
  }
  quiet.lastAttempt = now;
  loadOwnerDevices(true, false);
  loadOwnerLinkHealth(true);
}

// A fresh setup code for a new phone. One request at a time: a press while
// one is on its way shares it. The answer holds only the code's reference
// and image address; a failure leaves no code and says why.

export function loadOwnerDevicePairOffer() {
  if (offerInFlight) return offerInFlight;
  const devices = ensureOwnerDeviceState();
  devices.offerLoading = true;
  devices.offerError = '';
  beginRuntimeAcquisition('owner_device');
  requestRender();
  offerInFlight = (async () => {
    try {
      const answer = await desktopOwnerDevicePairOffer();
      completeRuntimeAcquisition('owner_device', answer);
      devices.offer = bodyOf(answer) ?? null;
    } catch (failure) {
      const strip = failRuntimeAcquisition('owner_device', failure);
      devices.offer = null;
      devices.offerError = strip?.message || displayCaughtError(failure, 'A setup code could not be prepared.');
    } finally {
      devices.offerLoading = false;
      offerInFlight = null;
      requestRender();
    }
  })();
  return offerInFlight;
}
