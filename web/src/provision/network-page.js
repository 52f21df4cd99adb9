// The network panel of Settings › Advanced (the mode switch with its
// confirmation, the hub address, the connectivity line and the local network
// access block) and the offline update panel of Settings › About & updates.
// The page only forwards the owner's choices: the service verifies and
// installs an update, and switching the network is never an orvik's tool.

import {
  desktopLocalNetworkRetry, desktopLocalNetworkStatus, desktopNetworkModeGet, desktopNetworkModeSet,
  desktopUpgradeImport, desktopUpgradeStatus,
} from '../core/projection-api.js';
import { escapeHtml as esc, Switch } from '../frame/components.js';
import { browseControl, openPathPicker } from '../frame/navigation.js';
import {
  beginRuntimeAcquisition, completeRuntimeAcquisition, failRuntimeAcquisition, probeWithRecoverRetry,
  runtimeAcquisitionStatus,
} from '../runtime/ignition-hydration.js';
import { featureActionErrorMessage, runtimeServiceUnavailable } from '../core/runtime-acquisition-model.js';
import {
  networkConnectivityView, networkHubGuidance, networkModeView, networkSwitchConfirm,
} from './network-model.js';
import {
  LOCAL_NETWORK_REREAD_MS, localNetworkAccessDue, localNetworkAccessView,
} from './local-network-access-model.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const unwrap = (answer) => (isObject(answer) && answer.data !== undefined && answer.data !== null ? answer.data : answer);
const textOf = (value) => (typeof value === 'string' ? value : '');
const disabledIf = (flag) => (flag ? ' disabled' : '');
export const IMPORT_DONE_MESSAGE = 'Update imported. Quillmere stays available.';
export const PATH_PICKER_REFUSED = "Browse isn't available right now. Type the location in the field instead.";
export const SERVICE_DOWN_FOR_UPDATE = "An offline update needs the local service, which isn't running yet.";

const SLICES = Object.freeze({
  network: { status: null, error: '', loaded: false, loading: false, busy: false, confirm: null, hubDraft: null, notes: [],
    actionError: '', advancedOpen: false },
  localNetwork: { status: null, loaded: false, loading: false, busy: false, error: '', generation: 0, timer: null },
  upgrade: { pathDraft: '', busy: false, runtimeLoaded: false, runtimeLoading: false, result: null, error: '',
    foldOpen: false },
});

export function createNetworkPage({
  state,
  render = () => {},
  commands = {
    modeGet: desktopNetworkModeGet, modeSet: desktopNetworkModeSet, localStatus: desktopLocalNetworkStatus,
    localRetry: desktopLocalNetworkRetry, upgradeStatus: desktopUpgradeStatus, upgradeImport: desktopUpgradeImport,
  },
  acquisition = { begin: beginRuntimeAcquisition, complete: completeRuntimeAcquisition, fail: failRuntimeAcquisition,
    strip: runtimeAcquisitionStatus },
  loadOwnerLinkHealth = () => null,
  pickFolder = (options) => openPathPicker(options),
  browse = browseControl,
  setTimer = (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer = (timer) => globalThis.clearTimeout(timer),
  doc = () => globalThis.document,
} = {}) {
  function slice(key) {
    if (!isObject(state[key])) state[key] = {};
    const one = state[key];
    for (const [name, value] of Object.entries(SLICES[key])) if (!(name in one)) one[name] = value;
    if (key === 'network' && !Array.isArray(one.notes)) one.notes = [];
    return one;
  }
  const ensureState = () => { for (const key of Object.keys(SLICES)) slice(key); };
  const quietly = (value) => { Promise.resolve(value).catch(() => {}); };
  const advancedShown = () => state.view === 'systems' && state.systemsGroup === 'runtime';

  // -------------------------------------------------------------------------
  // Network mode

  async function loadNetworkMode(force = false) {
    const net = slice('network');
    if (net.loading || (!force && net.loaded)) return;
    net.loading = true;
    acquisition.begin('network');
    if (force) render();
    try {
      // An automatic read first asks without starting anything, so a healthy
      // service never shows a failure on its first miss.
      const answer = force ? await commands.modeGet({ recover: true })
        : await probeWithRecoverRetry((recover) => commands.modeGet({ recover }));
      acquisition.complete('network', answer);
      const record = unwrap(answer);
      net.status = isObject(record) ? record : null;
      net.error = '';
    } catch (failure) {
      acquisition.fail('network', failure);
      net.status = null;
      net.error = featureActionErrorMessage(failure);
    }
    net.loading = false;
    net.loaded = true;
    render();
  }

  async function applyNetworkModeSet({ mode = '', hub = '' } = {}) {
    const net = slice('network');
    const args = {};
    if (textOf(mode).trim()) args.mode = mode.trim();
    if (textOf(hub).trim()) args.hub = hub.trim();
    net.busy = true;
    net.actionError = '';
    net.notes = [];
    render();
    try {
      const answer = unwrap(await commands.modeSet(args));
      if (isObject(answer)) net.status = answer;
      net.notes = Array.isArray(answer?.notes) ? answer.notes.filter((note) => typeof note === 'string') : [];
      net.confirm = null;
      if (args.hub) net.hubDraft = null;
    } catch (failure) {
      // The machine-wide reading stays owned by the read.
      net.actionError = featureActionErrorMessage(failure);
    }
    net.busy = false;
    net.loaded = true;
    render();
    // The hub reachability and the mode after the reconnection come back
    // from the service, never from the request.
    await loadNetworkMode(true);
  }

  function pressSwitch(target) {
    const net = slice('network');
    const view = networkModeView(net.status);
    net.confirm = target === view.targetMode && networkSwitchConfirm(target) ? target : null;
    net.actionError = '';
    net.notes = [];
    render();
  }

  function cancelSwitch() {
    slice('network').confirm = null;
    render();
  }

  function confirmSwitch() {
    const net = slice('network');
    if (net.busy || !net.confirm) return undefined;
    return applyNetworkModeSet({ mode: net.confirm });
  }

  function saveHub() {
    const net = slice('network');
    const value = textOf(net.hubDraft ?? networkModeView(net.status).hub).trim();
    if (!value || net.busy) return undefined;
    return applyNetworkModeSet({ hub: value });
  }

  function refreshNetwork() {
    quietly(loadLocalNetworkAccess(true));
    quietly(loadNetworkMode(true));
    quietly(loadOwnerLinkHealth(true));
  }

  // -------------------------------------------------------------------------
  // Local network access

  function cancelLocalNetworkReread() {
    const local = slice('localNetwork');
    if (local.timer) clearTimer(local.timer);
    local.timer = null;
  }

  function scheduleLocalNetworkRead() {
    const local = slice('localNetwork');
    cancelLocalNetworkReread();
    if (local.status?.busy !== true) return;
    local.timer = setTimer(() => {
      local.timer = null;
      if (advancedShown()) quietly(loadLocalNetworkAccess(true));
    }, LOCAL_NETWORK_REREAD_MS);
  }

  async function loadLocalNetworkAccess(force = false) {
    const local = slice('localNetwork');
    if (local.busy || (!force && (local.loaded || local.loading))) return;
    local.generation = (Number(local.generation) || 0) + 1;
    const generation = local.generation;
    local.loading = true;
    let status = null;
    let error = '';
    try {
      status = await commands.localStatus();
    } catch {
      error = 'check_failed';
    }
    if (local.generation !== generation) return;
    local.status = isObject(status) ? status : null;
    local.error = error;
    local.loading = false;
    local.loaded = advancedShown();
    scheduleLocalNetworkRead();
    render();
  }

  async function retryLocalNetworkAccess() {
    const local = slice('localNetwork');
    if (local.busy) return;
    cancelLocalNetworkReread();
    local.generation = (Number(local.generation) || 0) + 1;
    const generation = local.generation;
    local.loading = false;
    local.busy = true;
    local.error = '';
    render();
    let status = null;
    let error = '';
    try {
      status = await commands.localRetry();
    } catch {
      error = 'retry_failed';
    }
    if (local.generation === generation) {
      local.status = isObject(status) ? status : null;
      local.error = error;
    }
    local.busy = false;
    local.loaded = advancedShown();
    scheduleLocalNetworkRead();
    render();
  }

  function localNetworkAccessPanel() {
    quietly(loadLocalNetworkAccess(false));
    const view = localNetworkAccessView(slice('localNetwork'));
    if (view.hidden) return '';
    const retry = view.retryLabel ? `<button type="button" class="quiet-action" data-local-network-retry="true">`
      + `${esc(view.retryLabel)}</button>` : '';
    return '<div class="local-network-access" data-local-network-access>'
      + '<h4>Local network access</h4>'
      + `<p role="status" aria-live="polite" data-local-network-message>${esc(view.message)}</p>${retry}</div>`;
  }

  // -------------------------------------------------------------------------
  // The network panel

  function connectivityLine() {
    const link = isObject(state.ownerLink) ? state.ownerLink : {};
    const view = networkConnectivityView(link.payload, { loading: link.loading === true });
    return `<p class="network-connectivity" data-network-connectivity><strong>${esc(view.label)}</strong>`
      + `${view.detail ? ` · ${esc(view.detail)}` : ''}</p>`;
  }

  function confirmMarkup(net) {
    const copy = net.confirm ? networkSwitchConfirm(net.confirm) : null;
    if (!copy) return '';
    return `<div class="network-confirm" role="alertdialog" aria-label="${esc(copy.title)}" data-network-confirm="${esc(copy.target)}">`
      + `<strong>${esc(copy.title)}</strong><p>${esc(copy.body)}</p><div class="runtime-actions">`
      + `<button type="button" class="quiet-action" data-network-cancel="true"${disabledIf(net.busy)}>Cancel</button>`
      + `<button type="button" class="primary-action" data-network-apply="true"${disabledIf(net.busy)}>`
      + `${net.busy ? 'Switching...' : esc(copy.confirm)}</button></div></div>`;
  }

  function hubSection(net, view) {
    if (!view.isLan) return '';
    const value = net.hubDraft ?? view.hub;
    return `<details class="network-advanced" data-network-advanced${net.advancedOpen ? ' open' : ''}>`
      + '<summary>Advanced</summary><h4>Share on my network</h4>'
      + `<p class="small-muted">${esc(networkHubGuidance(view))}</p>`
      + `<span class="chip small-chip" data-network-hub-status>Hub ${esc(view.hubStatusLabel)}</span>`
      + '<label class="field">Hub address<input type="text" id="network-hub-input" placeholder="ws://127.0.0.1:8443"'
      + ` spellcheck="false" autocomplete="off" value="${esc(value)}"></label>`
      + `<button type="button" class="quiet-action" data-network-hub-save="true"${disabledIf(net.busy || !textOf(value).trim())}>`
      + 'Save hub address</button></details>';
  }

  // A surface whose service answered without recovery says nothing; every
  // other reading shows its strip.
  function serviceStrip(surface) {
    return state.runtimeAcquisition?.[surface]?.state === 'available' ? '' : acquisition.strip(surface);
  }

  function networkPanel() {
    quietly(loadNetworkMode(false));
    quietly(loadOwnerLinkHealth(false));
    const net = slice('network');
    const view = networkModeView(net.status);
    const strip = serviceStrip('network');
    const refresh = `<button type="button" class="quiet-action" data-network-refresh="true"${disabledIf(net.loading)}>`
      + `${net.loading ? 'Checking...' : 'Refresh'}</button>`;
    const local = localNetworkAccessDue({ isLan: view.isLan, record: slice('localNetwork').status })
      ? localNetworkAccessPanel() : '';
    let body;
    if (!view.available) {
      body = connectivityLine() + local;
    } else {
      const canMove = view.switchable && !net.busy;
      const tooltip = view.switchable ? view.toggleLabel : 'Managed on this machine';
      body = (view.statusMessage ? `<p class="small-muted" data-network-hub-line>${esc(view.statusMessage)}</p>` : '')
        + `<div class="systems-row network-mode-row" data-network-mode="${esc(view.mode)}"><div><strong>Internet</strong>`
        + `<p class="small-muted">${esc(view.setting)}</p></div>`
        + `${Switch({ label: 'Internet', checked: !view.isLan, disabled: !canMove, title: tooltip,
          marker: ` data-network-toggle="${esc(view.targetMode)}"` })}</div>`
        + connectivityLine()
        + (view.lockNote ? `<p class="network-lock-note" role="note" data-network-lock>${esc(view.lockNote)}</p>` : '')
        + confirmMarkup(net) + local + hubSection(net, view);
    }
    const notes = (Array.isArray(net.notes) ? net.notes : [])
      .map((note) => `<p class="network-note" data-network-note>${esc(note)}</p>`).join('');
    const error = net.actionError ? `<p class="runtime-error" role="alert" data-network-error>${esc(net.actionError)}</p>` : '';
    return '<section class="systems-panel network-panel" data-network-panel>'
      + `<div class="systems-panel-head"><div><h3>Network</h3></div>${refresh}</div>`
      + `${strip}${body}${notes}${error}</section>`;
  }

  function typeHub(field) {
    slice('network').hubDraft = field.value;
    const save = field.closest('[data-network-panel]')?.querySelector('[data-network-hub-save]');
    if (save) save.disabled = slice('network').busy || !field.value.trim();
  }

  // -------------------------------------------------------------------------
  // Offline update

  const offlineUpdateServiceDown = () => runtimeServiceUnavailable(state.runtimeAcquisition?.offline_update);

  async function loadUpgradeRuntime(force = false) {
    const up = slice('upgrade');
    if (up.runtimeLoading || (!force && up.runtimeLoaded)) return;
    up.runtimeLoading = true;
    acquisition.begin('offline_update');
    if (force) render();
    try {
      acquisition.complete('offline_update', await commands.upgradeStatus({ recover: force === true }));
      up.error = '';
    } catch (failure) {
      const outcome = acquisition.fail('offline_update', failure);
      // A stopped service is said once at page level instead.
      up.error = runtimeServiceUnavailable(outcome) ? '' : featureActionErrorMessage(failure);
    }
    up.runtimeLoading = false;
    up.runtimeLoaded = true;
    render();
  }

  async function applyUpgradeImport() {
    const up = slice('upgrade');
    const path = textOf(up.pathDraft).trim();
    if (!path || up.busy) return;
    up.busy = true;
    up.error = '';
    up.result = null;
    acquisition.begin('offline_update');
    render();
    try {
      const answer = await commands.upgradeImport({ path });
      acquisition.complete('offline_update', answer);
      const data = unwrap(answer);
      const empty = data === null || data === undefined || data === '' || (isObject(data) && !Object.keys(data).length);
      up.result = empty ? { message: IMPORT_DONE_MESSAGE } : data;
    } catch (failure) {
      acquisition.fail('offline_update', failure);
      up.error = featureActionErrorMessage(failure);
    }
    up.busy = false;
    render();
  }

  async function browseUpdateFolder() {
    const up = slice('upgrade');
    const chosen = await pickFolder({ directory: true, title: 'Choose the update folder' });
    if (chosen === null) {
      up.error = PATH_PICKER_REFUSED;
      render();
      return;
    }
    if (!chosen) return;
    up.pathDraft = chosen;
    up.error = '';
    up.result = null;
    // Written into the field first: choosing the same folder again after
    // editing the field is never lost to a repaint that sees no change.
    const field = doc()?.querySelector('#upgrade-import-input');
    if (field) field.value = chosen;
    render();
  }

  function typeUpgradePath(field) {
    const up = slice('upgrade');
    up.pathDraft = field.value;
    up.error = '';
    up.result = null;
    const button = field.closest('[data-offline-upgrade]')?.querySelector('[data-upgrade-import]');
    if (button) button.disabled = up.busy || !field.value.trim();
  }

  function offlineUpgradePanel() {
    quietly(loadUpgradeRuntime(false));
    const up = slice('upgrade');
    const down = offlineUpdateServiceDown();
    const reading = state.runtimeAcquisition?.offline_update?.state;
    const ready = !down && (reading === 'available' || reading === 'recovered');
    const refresh = `<button type="button" class="quiet-action" data-upgrade-runtime-refresh="true"${disabledIf(up.runtimeLoading)}>`
      + `${up.runtimeLoading ? 'Checking...' : 'Refresh'}</button>`;
    const form = ready ? '<label class="field">Update folder<input type="text" id="upgrade-import-input"'
      + ` placeholder="/path/to/QuillmereAi-v.../" spellcheck="false" autocomplete="off" value="${esc(up.pathDraft)}"></label>`
      + `${browse('data-upgrade-browse', 'Update folder')}`
      + `<button type="button" class="primary-action" data-upgrade-import="true"${disabledIf(up.busy || !textOf(up.pathDraft).trim())}>`
      + `${up.busy ? 'Importing...' : 'Import update'}</button>` : '';
    const message = textOf(up.result?.message);
    return '<section class="systems-panel offline-upgrade-panel" data-offline-upgrade>'
      + '<h3>Other ways to update</h3>'
      + `<details class="offline-upgrade-fold" data-upgrade-fold${up.foldOpen ? ' open' : ''}>`
      + '<summary>Offline update · install an update from a file, no internet needed</summary>'
      + '<p>Point to the folder you unpacked from the update file. Your operator confirms each update — the desktop never updates on its own.</p>'
      + refresh
      + (down ? `<p class="small-muted" data-upgrade-service-down>${esc(SERVICE_DOWN_FOR_UPDATE)}</p>` : serviceStrip('offline_update'))
      + form + '</details>'
      + (message ? `<p class="upgrade-result" role="status" data-upgrade-result>${esc(message)}</p>` : '')
      + (up.error ? `<p class="runtime-error" role="alert" data-upgrade-error>${esc(up.error)}</p>` : '')
      + '</section>';
  }

  function updatesServiceNotice() {
    return offlineUpdateServiceDown()
      ? `<div class="updates-service-notice" data-updates-service-notice>${acquisition.strip('offline_update', false)}</div>` : '';
  }

  // Folds keep their open state across repaints.
  function noteToggle(details) {
    if (details.matches('[data-upgrade-fold]')) slice('upgrade').foldOpen = details.open;
    if (details.matches('[data-network-advanced]')) slice('network').advancedOpen = details.open;
  }

  const featureCases = [
    { selector: '[data-network-refresh]', handle: () => refreshNetwork() },
    { selector: '[data-network-toggle]', handle: (el) => pressSwitch(el.getAttribute('data-network-toggle') ?? '') },
    { selector: '[data-network-cancel]', handle: () => cancelSwitch() },
    { selector: '[data-network-apply]', handle: () => confirmSwitch() },
    { selector: '[data-network-hub-save]', handle: () => saveHub() },
    { selector: '[data-local-network-retry]', handle: () => retryLocalNetworkAccess() },
    { selector: '[data-upgrade-runtime-refresh]', handle: () => loadUpgradeRuntime(true) },
    { selector: '[data-upgrade-import]', handle: () => applyUpgradeImport() },
    { selector: '[data-upgrade-browse]', handle: () => browseUpdateFolder() },
  ];

  ensureState();
  return {
    ensureState, loadNetworkMode, applyNetworkModeSet, pressSwitch, cancelSwitch, confirmSwitch, saveHub, refreshNetwork,
    loadLocalNetworkAccess, retryLocalNetworkAccess, scheduleLocalNetworkRead, localNetworkAccessPanel, networkPanel,
    typeHub, loadUpgradeRuntime, applyUpgradeImport, browseUpdateFolder, typeUpgradePath, offlineUpgradePanel,
    updatesServiceNotice, offlineUpdateServiceDown, noteToggle, featureCases,
  };
}
