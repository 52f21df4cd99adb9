// Settings › Advanced: the Quillmere service panel with its verdict, the
// Message delivery row, Repair, and the Start at login and Keep my ORviks
// available switches; Settings › About & updates: the old local service
// panel; and the daemon entry point read for the AI-app hand-off views.

import { state, requestRender } from '../core/app-state.js';
import { openPathPicker, pathPickerAvailable, showToast } from '../frame/navigation.js';
import { displayCaughtError } from '../core/main-wording.js';
import { EmptyState, escapeHtml, Switch } from '../frame/components.js';
import { DEVICE_SERVICE_PANEL, registerSettingsPanel } from '../frame/screens.js';
import { dispatchHooks } from '../frame/dispatch.js';
import { freshnessAgo } from '../core/freshness-phrasing.js';
import { DOWNLOADS_URL, provisioningRecoveryCopy } from '../core/provision-model.js';
import {
  desktopAgentdEntrypoint, desktopAgentdStatus, desktopAutostartSet, desktopAutostartStatus, desktopKeepaliveSet,
  desktopKeepaliveStatus, desktopLegacyRuntimeInspect, desktopLegacyRuntimeRetire, desktopOrvikServiceStart,
  desktopRepairAgentd, desktopSystemStatus,
} from '../core/projection-api.js';
import { normalizeRuntimeAcquisitionError } from '../core/runtime-acquisition-model.js';
import { nextServiceCheck } from '../core/readiness-model.js';
import {
  agentdRepairOutcome, deviceRuntimeHealthView, messagingHealthView, repairResultStillTrue,
} from './systems-status-model.js';
import { legacyRuntimeFailureMessage, legacyRuntimeInventoryView, legacyRuntimeReceiptView } from './legacy-runtime-model.js';
import {
  loadDaemonLiveness, measureDaemonLiveness, startOrvikService, requestDaemonLivenessRefresh, rosterBots, rosterServiceReadings,
  runtimeHooks, teammateNeedsStart,
} from './ignition-hydration.js';

export const PRODUCT_DOWNLOAD_URL = DOWNLOADS_URL;
export const AGENTD_ENTRYPOINT_RETRY_MS = 5_000;
export const DESKTOP_ENTRYPOINT_SCHEMA = 'quillmere.desktop-agentd-entrypoint.v1';

/** What other features lend the panels; each is optional. */
export const panelHooks = {
  // The linked-devices feature's read of the status report, (force) => promise.
  loadOwnerLinkHealth: null,
  // The setup feature's update check, re-read after a repair: (force).
  loadUpdateCheck: null,
  // The setup feature's diagnostics control: (nextStep) => boolean, () => markup.
  recoveryActionNamesDiagnostics: null,
  diagnosticCopyAction: null,
  // The removal feature: true while a removal holds the desktop mutation lease.
  uninstallMutationAdmissionLocked: () => false,
  // The data store's snapshot read.
  refreshProjection: null,
  // The panels drawn beside these ones in their Settings groups.
  networkPanel: null,
  offlineUpdatePanel: null,
  // The removal panel, at the foot of About & updates.
  uninstallPanel: null,
};

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const unwrap = (answer) => (isObject(answer) && answer.data !== undefined && answer.data !== null ? answer.data : answer);
const quietly = (fn, ...args) => {
  if (typeof fn !== 'function') return;
  try {
    Promise.resolve(fn(...args)).catch(() => {});
  } catch {
    // Each feature reports its own failures.
  }
};
const removalLocked = () => {
  try {
    return panelHooks.uninstallMutationAdmissionLocked?.(state.uninstall) === true;
  } catch {
    return false;
  }
};

// The least read of the status report keeps its own stamps here until the
// linked-devices feature owns the key; the runtime keys' defaults are the
// global state's own.
function ensureOwnerLinkState() {
  state.ownerLink = { payload: null, lastCheckedAt: 0, loading: false, loaded: false,
    ...(isObject(state.ownerLink) ? state.ownerLink : {}) };
}

// ---------------------------------------------------------------------------
// The locator read and its re-check

export let agentdStartingRecheckTimer = null;

export function cancelAgentdStartingRecheck() {
  if (agentdStartingRecheckTimer !== null) globalThis.clearTimeout(agentdStartingRecheckTimer);
  agentdStartingRecheckTimer = null;
}

// Settled: a read that did not fail and is not still starting. Unsettled
// reads are re-checked for as long as they stay so, never giving up.
export const agentdRuntimeIsWatched = () => state.view === 'rolecard' || state.view === 'systems';

export async function loadAgentdRuntime(force = false) {
  const runtime = state.agentdRuntime;
  if (runtime.loading || (!force && runtime.loaded)) return;
  cancelAgentdStartingRecheck();
  runtime.loading = true;
  let failed = false;
  try {
    runtime.status = unwrap(await desktopAgentdStatus());
    runtime.error = '';
  } catch (failure) {
    failed = true;
    runtime.status = null;
    runtime.error = displayCaughtError(failure, "Quillmere couldn't check the local service just now. Try again.");
  }
  runtime.loading = false;
  runtime.loaded = true;
  const next = nextServiceCheck({ serviceState: runtime.status?.state ?? '', serviceError: failed ? runtime.error : '',
    attempts: runtime.startingChecks });
  runtime.startingChecks = next.attempts;
  runtime.startingTimedOut = next.startingTimedOut;
  if (next.recheckInMs) {
    agentdStartingRecheckTimer = globalThis.setTimeout(() => {
      agentdStartingRecheckTimer = null;
      if (agentdRuntimeIsWatched()) loadAgentdRuntime(true);
      else requestRender();
    }, next.recheckInMs);
  }
  requestRender();
}

export function scheduleReadinessSnapshotRecheck(orvikId) {
  const once = () => {
    quietly(panelHooks.refreshProjection);
    quietly(loadAgentdRuntime, true);
    quietly(loadDaemonLiveness, true);
  };
  once();
  globalThis.setTimeout(() => {
    if (state.view === 'rolecard' && state.selectedOrvikId === orvikId) once();
  }, 1_000);
}

// The least read of the status report while the linked-devices feature is
// not on this page: kept whole, stamped, re-read only when forced.
export async function loadOwnerLinkHealth(force = false) {
  if (typeof panelHooks.loadOwnerLinkHealth === 'function') return panelHooks.loadOwnerLinkHealth(force);
  const link = state.ownerLink;
  if (link.loading || (!force && link.loaded)) return undefined;
  link.loading = true;
  try {
    link.payload = unwrap(await desktopSystemStatus());
  } catch {
    link.payload = null;
  }
  link.loading = false;
  link.loaded = true;
  link.lastCheckedAt = runtimeHooks.now();
  requestRender();
  return undefined;
}

// ---------------------------------------------------------------------------
// Repair

const rosterReadingsById = () => {
  const out = {};
  for (const row of rosterBots()) {
    const id = String(row.orvik_id ?? '').trim();
    if (id) out[id] = state.daemonLiveness.byId[id] ?? 'unknown';
  }
  return out;
};

// One after the other: the runtime serialises starts anyway.
export async function startStoppedTeammates() {
  await measureDaemonLiveness();
  const chosen = rosterBots().filter(teammateNeedsStart).map((row) => String(row.orvik_id).trim());
  const refusals = [];
  for (const id of chosen) {
    state.daemonLiveness.starting[id] = true;
    requestRender();
    try {
      await desktopOrvikServiceStart(id);
    } catch (failure) {
      refusals.push(normalizeRuntimeAcquisitionError(failure, runtimeHooks.now()));
    } finally {
      delete state.daemonLiveness.starting[id];
      requestRender();
    }
  }
  await measureDaemonLiveness();
  return { asked: chosen.length, refusals };
}

const REPAIR_TOASTS = { install: ['Installer needed', 'amber'], running: ['Repair finished', 'green'] };

export async function applyAgentdRepair() {
  const runtime = state.agentdRuntime;
  if (removalLocked() || runtime.repairing) return;
  runtime.repairing = true;
  runtime.error = '';
  runtime.repairError = '';
  runtime.result = null;
  requestRender();
  try {
    const answer = unwrap(await desktopRepairAgentd());
    const starts = answer?.status === 'installed' ? await startStoppedTeammates() : { asked: 0, refusals: [] };
    const roster = rosterBots().map((row) => {
      const id = String(row.orvik_id).trim();
      return { id, name: row.codename, service: state.daemonLiveness.byId[id] ?? 'unknown' };
    });
    runtime.result = agentdRepairOutcome(answer, roster, starts.asked, starts.refusals, provisioningRecoveryCopy);
    if (!(state.view === 'systems' && state.systemsGroup === 'runtime')) {
      const [title, tone] = REPAIR_TOASTS[runtime.result.status] ?? ['Still not running', 'amber'];
      showToast(title, runtime.result.message, tone);
    }
  } catch (failure) {
    // Kept apart from the locator's error, which the re-read below replaces.
    runtime.repairError = displayCaughtError(failure, "Quillmere couldn't repair the local service just now. Try again.");
  } finally {
    runtime.repairing = false;
    runtime.loaded = false;
    requestRender();
    quietly(loadAgentdRuntime, true);
    quietly(panelHooks.loadUpdateCheck, true);
  }
}

export function checkRuntimeStatus() {
  requestDaemonLivenessRefresh();
  quietly(loadAgentdRuntime, true);
  quietly(loadOwnerLinkHealth, true);
  quietly(loadAutostartStatus, true);
  requestRender();
}

// ---------------------------------------------------------------------------
// The residency switches

function applyAutostartStatus(answer) {
  const read = unwrap(answer);
  const autostart = state.autostart;
  autostart.enabled = read?.enabled === true;
  autostart.supported = read?.supported === true;
  if (typeof read?.message === 'string') autostart.message = read.message;
}

function applyKeepaliveStatus(answer) {
  state.keepalive.enabled = unwrap(answer)?.enabled !== false;
}

function switchLoader(key, read, apply, fallback) {
  return async (force = false) => {
    const one = state[key];
    if (one.loading || (!force && one.loaded)) return;
    one.loading = true;
    try {
      apply(await read());
      one.error = '';
    } catch (failure) {
      one.error = displayCaughtError(failure, fallback);
    }
    one.loading = false;
    one.loaded = true;
    requestRender();
  };
}

// The switch repaints from what the application answers, never from the request.
function switchSetter(key, write, apply, fallback, after = () => {}) {
  return async (enabled) => {
    const one = state[key];
    if (one.saving) return;
    one.saving = true;
    one.pending = enabled === true;
    one.error = '';
    requestRender();
    try {
      apply(await write({ enabled: enabled === true }));
      after();
    } catch (failure) {
      one.error = displayCaughtError(failure, fallback);
    } finally {
      one.saving = false;
      one.pending = null;
      requestRender();
    }
  };
}

export const loadAutostartStatus = switchLoader('autostart', desktopAutostartStatus, applyAutostartStatus,
  "Quillmere couldn't read the start-at-login setting.");
export const setAutostart = switchSetter('autostart', desktopAutostartSet, applyAutostartStatus,
  "Quillmere couldn't change the start-at-login setting.");
export const loadKeepaliveStatus = switchLoader('keepalive', desktopKeepaliveStatus, applyKeepaliveStatus,
  "Quillmere couldn't read the keep-available setting.");
// The roster's offline sentences name this setting: re-read them at once.
export const setKeepalive = switchSetter('keepalive', desktopKeepaliveSet, applyKeepaliveStatus,
  "Quillmere couldn't change the keep-available setting.", () => requestDaemonLivenessRefresh());

function switchRow({ id, title, line, second = '', checked, disabled, error }) {
  return `<div class="systems-row runtime-switch"><div class="runtime-switch-text"><strong>${escapeHtml(title)}</strong>`
    + `<p class="small-muted">${escapeHtml(line)}</p>${second ? `<p class="small-muted">${escapeHtml(second)}</p>` : ''}`
    + `${error ? `<p class="runtime-error" role="alert">${escapeHtml(error)}</p>` : ''}</div>`
    + `${Switch({ id, label: title, checked: checked === true, disabled })}</div>`;
}

export function autostartRow() {
  quietly(loadAutostartStatus, false);
  const one = state.autostart;
  const checked = one.pending ?? one.enabled;
  // Turning it off stays possible wherever this copy runs.
  const disabled = one.loading || one.saving || (!one.supported && !one.enabled);
  return switchRow({ id: 'autostart-toggle', title: 'Start at login',
    line: 'Quillmere starts in the background when you sign in, so alerts still reach you.',
    second: String(one.message ?? '').trim(), checked, disabled, error: one.error });
}

export function keepaliveRow() {
  quietly(loadKeepaliveStatus, false);
  const one = state.keepalive;
  return switchRow({ id: 'keepalive-toggle', title: 'Keep my ORviks available while Quillmere is open',
    line: 'Quillmere starts your ORviks for you while the app is open, so messages reach them without you opening '
      + 'each one. Turning this off never stops an ORvik that is already running.',
    checked: one.pending ?? one.enabled, disabled: one.loading || one.saving, error: one.error });
}

// ---------------------------------------------------------------------------
// The Quillmere service panel

export function runtimeVisualTone(verdictState) {
  if (verdictState === 'ready') return 'ready';
  if (verdictState === 'checking') return 'starting';
  if (verdictState === 'install') return 'missing';
  return 'repair';
}

function locatorWord(runtime) {
  if (!runtime.status && runtime.error) return 'error';
  const word = String(runtime.status?.state ?? '');
  return word === 'unknown' ? '' : word;
}

export function runtimePanel() {
  const runtime = state.agentdRuntime;
  quietly(loadAgentdRuntime, false);
  quietly(loadDaemonLiveness, false);
  quietly(loadOwnerLinkHealth, false);
  const liveness = state.daemonLiveness;
  const word = locatorWord(runtime);
  const view = deviceRuntimeHealthView({ readings: rosterServiceReadings(), batchInFlight: liveness.checking,
    locatorState: word, locatorInFlight: runtime.loading, recheckTimerSet: agentdStartingRecheckTimer !== null });
  const report = state.ownerLink?.payload ?? null;
  const delivery = messagingHealthView(report);
  const reading = liveness.checking || runtime.loading || state.ownerLink?.loading === true;
  if (runtime.result && !repairResultStillTrue(runtime.result, rosterReadingsById())) runtime.result = null;
  const result = runtime.result;

  const showCheck = view.showCheck || delivery.needsCheck || view.state === 'checking';
  const check = showCheck ? `<button type="button" class="quiet-action" data-runtime-refresh="true"${reading ? ' disabled' : ''}>`
    + `${reading ? 'Checking…' : 'Check status'}</button>` : '';
  const newest = Math.max(Number(liveness.checkedAtMs) || 0, Number(state.ownerLink?.lastCheckedAt) || 0);
  const age = newest ? freshnessAgo(newest, runtimeHooks.now()) : '';
  const checked = reading ? 'Checking…' : age ? `Checked ${age}` : 'Not checked yet';
  const canAct = view.actionable && !runtime.repairing && !removalLocked();
  const action = view.actionLabel ? `<button type="button" class="primary-action" data-runtime-repair="true"`
    + `${canAct ? '' : ' disabled'}>${escapeHtml(runtime.repairing ? 'Repairing…' : view.actionLabel)}</button>` : '';
  const url = String(result?.url || (view.installRequired ? PRODUCT_DOWNLOAD_URL : ''));
  const downloads = url ? `<a class="quiet-action" href="${escapeHtml(url)}" target="_blank" rel="noopener">Downloads</a>` : '';
  const names = typeof panelHooks.recoveryActionNamesDiagnostics === 'function' && result?.nextAction
    && panelHooks.recoveryActionNamesDiagnostics(result.nextAction) === true;
  const diagnostics = names && typeof panelHooks.diagnosticCopyAction === 'function' ? panelHooks.diagnosticCopyAction() : '';
  const line = (cls, value) => (value ? `<p class="${cls}">${escapeHtml(value)}</p>` : '');
  const resultBlock = result ? `<div class="runtime-repair-result" data-repair-status="${escapeHtml(result.status)}">`
    + `${line('', result.message)}${line('small-muted', result.reason)}${line('runtime-next-step', result.nextAction)}`
    + `${diagnostics || ''}</div>` : '';
  const errors = [runtime.repairError, runtime.error ? displayCaughtError(runtime.error,
    "Quillmere couldn't check this device just now.") : ''].filter(Boolean);
  return '<section class="systems-panel runtime-panel" data-runtime-panel>'
    + '<div class="systems-panel-head"><div><h3>Quillmere service</h3>'
    + '<p class="small-muted">Whether Quillmere is working on this device, and what to do if it is not.</p></div>'
    + `${check}</div>`
    + `<div class="runtime-state" data-state="${runtimeVisualTone(view.state)}" data-runtime-verdict="${escapeHtml(view.state)}"`
    + ` data-runtime-locator="${escapeHtml(word)}"><span class="runtime-dot" aria-hidden="true"></span>`
    + `<div><strong>${escapeHtml(view.label)}</strong>${line('small-muted', view.body)}</div></div>`
    + `<div class="runtime-actions">${action}${downloads}</div>`
    + `<p class="small-muted runtime-checked">${escapeHtml(checked)}</p>${resultBlock}`
    + errors.map((text) => `<p class="runtime-error" role="alert">${escapeHtml(text)}</p>`).join('')
    + `<div class="systems-row runtime-delivery" data-delivery-state="${escapeHtml(delivery.state)}">`
    + `<strong>Message delivery</strong><span>${escapeHtml(delivery.label)}</span>`
    + `${delivery.state === 'working' ? '' : line('small-muted', delivery.detail)}</div>`
    + `${autostartRow()}${keepaliveRow()}</section>`;
}

// ---------------------------------------------------------------------------
// The old local service

export async function loadLegacyRuntime(force = false) {
  const legacy = state.legacyRuntime;
  if (legacy.loading) return legacy.inventory;
  if (!force && legacy.loaded) return legacy.inventory;
  legacy.loading = true;
  legacy.error = '';
  try {
    legacy.inventory = unwrap(await desktopLegacyRuntimeInspect());
  } catch (failure) {
    legacy.inventory = null;
    legacy.error = displayCaughtError(failure, 'Quillmere could not check for an old local service just now.');
  }
  legacy.loading = false;
  legacy.loaded = true;
  requestRender();
  return legacy.inventory;
}

export async function archiveLegacyRuntime() {
  const legacy = state.legacyRuntime;
  const view = legacyRuntimeInventoryView(legacy.inventory);
  if (!view.actionable || !view.fingerprint || legacy.archiving || removalLocked()) return;
  const folder = await openPathPicker({ directory: true, title: 'Choose a folder for the old local service archive' });
  if (folder === null) {
    legacy.error = 'Folder selection is not available right now. Try again.';
    requestRender();
    return;
  }
  if (!folder) return;
  legacy.archiving = true;
  legacy.error = '';
  legacy.receipt = null;
  requestRender();
  try {
    legacy.receipt = unwrap(await desktopLegacyRuntimeRetire({ archiveDir: folder, acknowledge: view.fingerprint }));
    await loadLegacyRuntime(true);
    const receipt = legacyRuntimeReceiptView(legacy.receipt);
    showToast(receipt.title, receipt.body, 'green');
  } catch (failure) {
    legacy.error = legacyRuntimeFailureMessage(failure);
  } finally {
    legacy.archiving = false;
    requestRender();
  }
}

export function refreshLegacyRuntime() {
  state.legacyRuntime.receipt = null;
  return loadLegacyRuntime(true);
}

export function legacyRuntimePanel() {
  const legacy = state.legacyRuntime;
  quietly(loadLegacyRuntime, false);
  const checking = legacy.loading && !legacy.loaded;
  const view = legacyRuntimeInventoryView(legacy.inventory);
  const invState = legacy.inventory?.state;
  const worth = invState === 'present' || invState === 'adopted_by_runtime' || legacy.receipt || legacy.archiving
    || legacy.error;
  if (!worth) return '';
  const recheck = legacy.error || (legacy.loaded && !legacy.loading && view.state === 'unknown')
    ? `<button type="button" class="quiet-action" data-legacy-runtime-refresh="true"${legacy.loading ? ' disabled' : ''}>`
      + `${legacy.loading ? 'Checking…' : 'Check again'}</button>` : '';
  const line = (cls, value) => (value ? `<p class="${cls}">${escapeHtml(value)}</p>` : '');
  const picker = pathPickerAvailable();
  let action = '';
  if (view.actionable && !picker) action = line('small-muted', 'Archiving is available in the installed app.');
  if (view.actionable && picker) {
    const disabled = legacy.archiving || removalLocked();
    action = `<button type="button" class="quiet-action" data-legacy-runtime-archive="true"${disabled ? ' disabled' : ''}>`
      + `${escapeHtml(legacy.archiving ? 'Archiving…' : view.actionLabel)}</button>`;
  }
  return `<section class="systems-panel legacy-runtime-panel" data-legacy-runtime="${escapeHtml(view.state)}">`
    + '<div class="systems-panel-head"><div><h3>Old local service</h3>'
    + '<p class="small-muted">A one-time check for files left by an earlier Quillmere setup.</p></div>'
    + `${recheck}</div><strong>${escapeHtml(checking ? 'Checking…' : view.title)}</strong>`
    + `${line('small-muted', checking ? 'Looking for an earlier local setup.' : view.body)}`
    + `${legacy.receipt ? line('small-muted', legacyRuntimeReceiptView(legacy.receipt).body) : ''}`
    + `${legacy.error ? `<p class="runtime-error" role="alert">${escapeHtml(legacy.error)}</p>` : ''}${action}</section>`;
}

// ---------------------------------------------------------------------------
// The daemon entry point

export async function loadAgentdEntrypoint(force = false) {
  const one = state.agentdEntrypoint;
  if (one.loading) return one.entrypoint;
  const now = runtimeHooks.now();
  // An accepted answer describes the installation, not the moment: kept for the page's life.
  if (!force && (one.entrypoint || (one.loaded && now - (Number(one.at) || 0) < AGENTD_ENTRYPOINT_RETRY_MS))) {
    return one.entrypoint;
  }
  one.loading = true;
  try {
    const answer = unwrap(await desktopAgentdEntrypoint());
    one.entrypoint = isObject(answer) && answer.schema === DESKTOP_ENTRYPOINT_SCHEMA ? answer : null;
    one.error = '';
  } catch (failure) {
    one.entrypoint = null;
    one.error = displayCaughtError(failure, "Quillmere couldn't check how to start that session. Try again.");
  }
  one.loading = false;
  one.loaded = true;
  one.at = runtimeHooks.now();
  requestRender();
  return one.entrypoint;
}

export function handoffRouteFor() {
  const one = state.agentdEntrypoint;
  const accepted = one.entrypoint && !one.loading ? one.entrypoint : null;
  const agentd = isObject(one.entrypoint?.agentd) ? one.entrypoint.agentd : {};
  const textOf = (value) => (typeof value === 'string' ? value : '');
  return {
    toolsVisible: false,
    shellAvailable: accepted ? true : null,
    binaryPath: textOf(agentd.path),
    binaryVerified: agentd.state === 'verified',
    shellKind: textOf(one.entrypoint?.shell_kind),
    shellCommandLine: textOf(one.entrypoint?.shell_entrance?.command_line),
  };
}

// ---------------------------------------------------------------------------
// On screen: the two Settings groups and the click cases of these pages.

const valueOf = (element, name) => element?.getAttribute(name) ?? '';

export const RUNTIME_CLICK_CASES = Object.freeze([
  { selector: '[data-orvik-service-start]', handle: (el) => startOrvikService(valueOf(el, 'data-orvik-service-start')) },
  { selector: '[data-runtime-refresh]', handle: () => checkRuntimeStatus() },
  { selector: '[data-runtime-repair]', handle: () => applyAgentdRepair() },
  { selector: '[data-legacy-runtime-archive]', handle: () => archiveLegacyRuntime() },
  { selector: '[data-legacy-runtime-refresh]', handle: () => refreshLegacyRuntime() },
  // A press asks for the opposite of what the switch shows.
  { selector: '#autostart-toggle', handle: (el) => setAutostart(el.getAttribute('aria-checked') !== 'true') },
  { selector: '#keepalive-toggle', handle: (el) => setKeepalive(el.getAttribute('aria-checked') !== 'true') },
]);

export function installRuntimePages({ projectionStore = null, frameHooks = null } = {}) {
  ensureOwnerLinkState();
  // The re-check of a local service that is still starting serves the
  // profile and the Settings panel that read it; a route that shows no
  // orvik, Settings aside, leaves nobody watching it.
  if (frameHooks) frameHooks.noOrvikShown = cancelAgentdStartingRecheck;
  if (projectionStore && typeof projectionStore.refresh === 'function') {
    panelHooks.refreshProjection = () => projectionStore.refresh();
  }
  if (projectionStore && typeof projectionStore.loadOwnerLine === 'function') {
    runtimeHooks.loadOwnerLine ??= (orvikId, force) => projectionStore.loadOwnerLine(orvikId, { force });
  }
  for (const one of RUNTIME_CLICK_CASES) {
    if (!dispatchHooks.featureCases.some((known) => known.selector === one.selector)) dispatchHooks.featureCases.push(one);
  }
  registerSettingsPanel('runtime', () => `<div class="systems-stack">${runtimePanel()}`
    + `${typeof panelHooks.networkPanel === 'function' ? panelHooks.networkPanel() : ''}</div>`);
  registerSettingsPanel(DEVICE_SERVICE_PANEL, () => runtimePanel());
  registerSettingsPanel('updates', () => '<div class="systems-stack">'
    + `${typeof panelHooks.offlineUpdatePanel === 'function' ? panelHooks.offlineUpdatePanel() : ''}`
    + `${legacyRuntimePanel()}`
    + `${typeof panelHooks.uninstallPanel === 'function' ? panelHooks.uninstallPanel() : ''}</div>`);
}
