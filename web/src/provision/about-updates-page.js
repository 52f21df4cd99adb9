// Settings › About & updates and the install banner: the two reads behind
// the version card, the manual check, the command-line copy card with its
// confirm step, the install location with the move, and the one diagnostic
// copy handler. The application never downloads or runs an update itself:
// every update action is a link to the official downloads page.

import {
  appendDesktopDiagnostic, desktopAlignCli, desktopCliAlignmentStatus, desktopInstallLocationStatus,
  desktopMoveToApplications, desktopUpdateCheck, desktopVerifyInstall,
} from '../core/projection-api.js';
import { DESKTOP_APP_VERSION, DESKTOP_BUILD_ID, displayCaughtError } from '../core/main-wording.js';
import { InstallBanner, VersionUpdatesCard } from '../frame/components.js';
import { showToast } from '../frame/navigation.js';
import { uninstallMutationAdmissionLocked } from '../removal/uninstall-model.js';
import {
  DIAGNOSTIC_COPY_LABEL, DIAGNOSTIC_PRIVACY_NOTE, FIRST_RUN_ROUTES, UPDATE_READ_FALLBACK, VERIFY_READ_FALLBACK,
  VERSION_CHECK_MIN_MS, installBannerView, installDiagnosticSummary, installDiagnosticSummaryText, platformClassOf,
  sentenceNamesDiagnostics, versionUpdatesCheckToast, versionUpdatesView,
} from './version-updates-model.js';
import {
  CLI_ALIGNMENT_CONFIRMATION, CLI_SWITCH_FALLBACK, cliAlignmentCardMarkup, cliAlignmentView,
} from './cli-alignment-model.js';
import { createNetworkPage } from './network-page.js';
import { runtimeHooks } from '../runtime/ignition-hydration.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const unwrap = (answer) => (isObject(answer) && answer.data !== undefined && answer.data !== null ? answer.data : answer);
const textOf = (value) => (typeof value === 'string' ? value : '');
const LOCATION_READ_FALLBACK = "Quillmere couldn't check where it is installed. Try again.";
const MOVE_FALLBACK = "Quillmere couldn't move itself automatically. Open your Downloads folder and drag Quillmere into "
  + 'Applications to finish installing.';

const SLICES = Object.freeze({
  installVerify: { payload: null, error: '', loaded: false, loading: false },
  updateCheck: { payload: null, error: '', loaded: false, loading: false },
  versionCheck: { checking: false, startedAt: 0, checkedAt: 0 },
  cliAlignment: { status: null, error: '', loaded: false, loading: false, confirming: false, busy: false, result: null },
  installLocation: { payload: null, error: '', loaded: false, loading: false, moving: false, moveError: '',
    moveResult: null, dismissed: false },
});

/**
 * Everything the page lends: the state object and repaint, the commands,
 * the clock and the waits, the clipboard, the toast and the provisioning
 * pass that follows a successful switch. Tests hand in their own.
 */
export function createAboutUpdatesPage({
  state,
  render = () => {},
  commands = {
    verifyInstall: desktopVerifyInstall, updateCheck: desktopUpdateCheck, cliStatus: desktopCliAlignmentStatus,
    alignCli: desktopAlignCli, installLocation: desktopInstallLocationStatus, moveToApplications: desktopMoveToApplications,
  },
  appendDiagnostic = appendDesktopDiagnostic,
  now = () => Date.now(),
  sleep = (ms) => new Promise((resolve) => { globalThis.setTimeout(resolve, ms); }),
  writeClipboard = (text) => globalThis.navigator.clipboard.writeText(text),
  toast = showToast,
  userAgent = () => String(globalThis.navigator?.userAgent ?? ''),
  removalHeld = () => uninstallMutationAdmissionLocked(state.uninstall),
  runProvision = () => null,
  presentError = displayCaughtError,
  appVersion = DESKTOP_APP_VERSION,
  buildId = DESKTOP_BUILD_ID,
} = {}) {
  // The read in flight of each kind: a second call waits for it instead of
  // sending again, so the manual check also waits for a read it did not start.
  const inFlight = new Map();

  function slice(key) {
    if (!isObject(state[key])) state[key] = {};
    const one = state[key];
    for (const [name, value] of Object.entries(SLICES[key])) if (!(name in one)) one[name] = value;
    return one;
  }
  const ensureState = () => {
    for (const key of Object.keys(SLICES)) slice(key);
    if (typeof state.versionNudgeDismissed !== 'boolean') state.versionNudgeDismissed = false;
  };
  const manualCheckRunning = () => slice('versionCheck').checking === true;
  const removalLocked = () => {
    try {
      return removalHeld() === true;
    } catch {
      return false;
    }
  };

  function guardedRead(key, force, work) {
    const one = slice(key);
    if (one.loading) return inFlight.get(key) ?? Promise.resolve();
    if (one.loaded && !force) return Promise.resolve();
    one.loading = true;
    const running = (async () => {
      try {
        await work(one);
      } finally {
        one.loading = false;
        one.loaded = true;
        inFlight.delete(key);
      }
    })();
    inFlight.set(key, running);
    return running;
  }

  // The two reads of the version card share their shape.
  const versionRead = (key, command, fallback) => (force = false) => guardedRead(key, force, async (one) => {
    try {
      one.payload = unwrap(await command());
      one.error = '';
    } catch (failure) {
      one.payload = null;
      one.error = presentError(failure, fallback);
    }
    one.loading = false;
    one.loaded = true;
    slice('versionCheck').checkedAt = now();
    if (!manualCheckRunning()) render();
  });
  const loadInstallVerify = versionRead('installVerify', () => commands.verifyInstall(), VERIFY_READ_FALLBACK);
  const loadUpdateCheck = versionRead('updateCheck', () => commands.updateCheck(), UPDATE_READ_FALLBACK);

  // A failed read hides the card rather than guessing; the last switch's
  // result is never cleared here.
  const loadCliAlignment = (force = false) => guardedRead('cliAlignment', force, async (one) => {
    try {
      const answer = unwrap(await commands.cliStatus());
      one.status = isObject(answer) ? answer : null;
    } catch {
      one.status = null;
    }
    one.loading = false;
    one.loaded = true;
    render();
  });

  // A failed read shows no banner; its sentence is kept, not shown.
  const loadInstallLocation = (force = false) => guardedRead('installLocation', force, async (one) => {
    try {
      const answer = unwrap(await commands.installLocation());
      one.payload = isObject(answer) ? answer : null;
      one.error = '';
    } catch {
      one.payload = null;
      one.error = LOCATION_READ_FALLBACK;
    }
    one.loading = false;
    one.loaded = true;
    render();
  });

  const quietly = (promise) => { Promise.resolve(promise).catch(() => {}); };

  function currentVersionUpdatesView() {
    const verify = slice('installVerify');
    const update = slice('updateCheck');
    return versionUpdatesView({ verify: verify.payload, verifyError: verify.error, update: update.payload,
      updateError: update.error, appVersion, buildId });
  }

  async function runVersionUpdatesCheck() {
    const check = slice('versionCheck');
    if (check.checking) return;
    check.checking = true;
    check.startedAt = now();
    render();
    slice('cliAlignment').result = null;
    await Promise.allSettled([loadInstallVerify(true), loadUpdateCheck(true), loadCliAlignment(true)]);
    // Even an instant answer visibly happened.
    const rest = VERSION_CHECK_MIN_MS - (now() - check.startedAt);
    
    if (rest > 0) await sleep(rest);
    check.checking = false;
    check.checkedAt = now();
    const note = versionUpdatesCheckToast(currentVersionUpdatesView());
    toast(note.title, note.body, note.tone);
    render();
  }

  // -------------------------------------------------------------------------
  // The command-line copy card

  async function runCliAlignment() {
    const cli = slice('cliAlignment');
    if (cli.busy || removalLocked()) return;
    cli.busy = true;
    cli.error = '';
    cli.result = null;
    render();
    try {
      const answer = unwrap(await commands.alignCli({ acknowledge: CLI_ALIGNMENT_CONFIRMATION }));
      cli.result = isObject(answer) ? answer : null;
      const word = (value, fallback) => textOf(value) || fallback;
      appendDiagnostic('provisioning', `command-line copy alignment: status=${word(answer?.status, 'unknown')}`
        + ` reason=${word(answer?.reason, 'none')} detail=${word(answer?.detail, '')}`);
    } catch (failure) {
      cli.error = presentError(failure, CLI_SWITCH_FALLBACK);
    }
    cli.busy = false;
    cli.confirming = false;
    quietly(loadCliAlignment(true));
    // Provisioning runs again from the new copy.
    if (cli.result?.status === 'aligned') quietly(runProvision());
    render();
  }

  function openCliConfirm() {
    const cli = slice('cliAlignment');
    if (removalLocked()) return;
    cli.confirming = true;
    render();
  }

  function cancelCliConfirm() {
    const cli = slice('cliAlignment');
    if (cli.busy) return;
    cli.confirming = false;
    render();
  }

  function recheckCli() {
    const cli = slice('cliAlignment');
    cli.result = null;
    cli.error = '';
    render();
    return loadCliAlignment(true);
  }

  const desktopPlatformClass = () => platformClassOf(userAgent());

  function currentCliAlignmentView() {
    const cli = slice('cliAlignment');
    return cliAlignmentView({ status: cli.status, result: cli.result, error: cli.error, confirming: cli.confirming,
      busy: cli.busy, platform: desktopPlatformClass() });
  }

  function cliAlignmentPanel() {
    quietly(loadCliAlignment(false));
    return cliAlignmentCardMarkup(currentCliAlignmentView(), removalLocked());
  }

  // -------------------------------------------------------------------------
  // The version card and the diagnostic summary

  function versionUpdatesPanel() {
    quietly(loadInstallVerify(false));
    quietly(loadUpdateCheck(false));
    const verify = slice('installVerify');
    const update = slice('updateCheck');
    return VersionUpdatesCard({ verify: verify.payload, verifyError: verify.error, update: update.payload,
      updateError: update.error, appVersion, buildId,
      checking: manualCheckRunning() || verify.loading || update.loading,
      checkedAt: slice('versionCheck').checkedAt, viewOf: () => currentVersionUpdatesView() });
  }

  function currentInstallDiagnosticSummary() {
    const verify = slice('installVerify');
    const update = slice('updateCheck');
    return installDiagnosticSummary({ verify: verify.payload, verifyError: verify.error, update: update.payload,
      updateError: update.error, installLocation: slice('installLocation').payload,
      legacyRuntime: state.legacyRuntime?.inventory ?? null, provisioning: state.provision?.report?.provisioning ?? null,
      appVersion, buildId, platform: desktopPlatformClass(), checkedAt: slice('versionCheck').checkedAt });
  }

  async function copyDiagnosticSummary() {
    const text = installDiagnosticSummaryText(currentInstallDiagnosticSummary());
    try {
      await writeClipboard(text);
      toast('Copied', 'A safe summary is on your clipboard: versions, status codes and checksums — never file paths or conversation data.',
        'green');
    } catch {
      toast("Copy didn't work", 'Nothing was copied — try again.', 'amber');
    }
    render();
  }

  // The door on a failed set-up: drawing it starts the two reads, so the
  // summary is not empty on a computer that never opened Settings.
  function diagnosticsDoor() {
    quietly(loadInstallVerify(false));
    quietly(loadUpdateCheck(false));
    return '<div class="install-verify-support" data-diagnostics-door>'
      + `<button type="button" class="quiet-action" data-diagnostic-copy="true">${DIAGNOSTIC_COPY_LABEL}</button>`
      + `<p class="small-muted">${DIAGNOSTIC_PRIVACY_NOTE}</p></div>`;
  }

  // -------------------------------------------------------------------------
  // Install location, move and the banner

  async function runMoveToApplications() {
    const place = slice('installLocation');
    if (place.moving || removalLocked()) return;
    place.moving = true;
    place.moveError = '';
    render();
    try {
      const answer = unwrap(await commands.moveToApplications());
      const status = textOf(answer?.status) || 'failed';
      if (status === 'moved') {
        place.moveResult = answer;
        place.moveError = '';
      } else if (status === 'already_installed') {
        place.moveResult = null;
        place.dismissed = true;
      } else {
        place.moveResult = null;
        place.moveError = textOf(answer?.message) || MOVE_FALLBACK;
      }
    } catch (failure) {
      place.moveResult = null;
      place.moveError = presentError(failure, MOVE_FALLBACK);
    }
    place.moving = false;
    render();
  }

  function dismissBanner(kind) {
    const place = slice('installLocation');
    if (kind === 'version') state.versionNudgeDismissed = true;
    else {
      place.dismissed = true;
      place.moveResult = null;
    }
    render();
  }

  function installBanner(routeKey = '') {
    quietly(loadInstallLocation(false));
    if (!FIRST_RUN_ROUTES.includes(routeKey)) quietly(loadUpdateCheck(false));
    const place = slice('installLocation');
    const view = installBannerView({ location: place.payload, update: slice('updateCheck').payload, route: routeKey,
      locationDismissed: place.dismissed, versionDismissed: state.versionNudgeDismissed === true,
      moveResult: place.moveResult, appVersion });
    return InstallBanner({ view, moving: place.moving, moveError: place.moveError, locked: removalLocked() });
  }

  const featureCases = [
    { selector: '[data-version-check]', handle: () => runVersionUpdatesCheck() },
    { selector: '[data-diagnostic-copy]', handle: () => copyDiagnosticSummary() },
    { selector: '[data-cli-align-start]', handle: () => openCliConfirm() },
    { selector: '[data-cli-align-confirm]', handle: () => runCliAlignment() },
    { selector: '[data-cli-align-cancel]', handle: () => cancelCliConfirm() },
    { selector: '[data-cli-align-recheck]', handle: () => recheckCli() },
    { selector: '[data-install-move]', handle: () => runMoveToApplications() },
    { selector: '[data-install-dismiss]', handle: (el) => dismissBanner(el.getAttribute('data-install-dismiss') ?? '') },
    { selector: '[data-version-nudge-dismiss]', handle: () => dismissBanner('version') },
  ];

  ensureState();
  return {
    ensureState, loadInstallVerify, loadUpdateCheck, loadCliAlignment, loadInstallLocation, runVersionUpdatesCheck,
    runCliAlignment, openCliConfirm, cancelCliConfirm, recheckCli, runMoveToApplications, dismissBanner,
    currentVersionUpdatesView, currentCliAlignmentView, currentInstallDiagnosticSummary, desktopPlatformClass,
    copyDiagnosticSummary, diagnosticsDoor, versionUpdatesPanel, cliAlignmentPanel, installBanner, featureCases,
    recoveryActionNamesDiagnostics: sentenceNamesDiagnostics,
  };
}

// ---------------------------------------------------------------------------
// On the page: one install call from the main module.

let installed = null;

// The diagnostics door for the first-run set-up panel's failed form.
export const diagnosticsDoor = () => installed?.about.diagnosticsDoor() ?? '';

/**
 * Puts About & updates, the install banner and the network panel on the
 * page. The tab's layout: the stopped-service notice of the offline update,
 * the version card beside the command-line copy card, then the offline
 * update panel; the runtime feature draws its own panels after these.
 */
export function installAboutUpdatesPages({ state, frameHooks, dispatchHooks, panelHooks, render, loadOwnerLinkHealth,
  ...options } = {}) {
  const about = createAboutUpdatesPage({ state, render, ...options });
  const network = createNetworkPage({ state, render, loadOwnerLinkHealth });
  // The default orvik's service came back while these strips said it was
  // down: each is read again, forced, past the latch of its first read.
  runtimeHooks.surfaceLoaders.network = (force) => network.loadNetworkMode(force);
  runtimeHooks.surfaceLoaders.offline_update = (force) => network.loadUpgradeRuntime(force);
  if (frameHooks) frameHooks.installBanner = (routeKey) => about.installBanner(routeKey);
  if (panelHooks) {
    panelHooks.offlineUpdatePanel = () => `${network.updatesServiceNotice()}<div class="about-updates-columns">`
      + `${about.versionUpdatesPanel()}${about.cliAlignmentPanel()}</div>${network.offlineUpgradePanel()}`;
    panelHooks.networkPanel = () => network.networkPanel();
    panelHooks.loadUpdateCheck = (force) => about.loadUpdateCheck(force);
    panelHooks.recoveryActionNamesDiagnostics = (sentence) => about.recoveryActionNamesDiagnostics(sentence);
    panelHooks.diagnosticCopyAction = () => about.diagnosticsDoor();
  }
  if (Array.isArray(dispatchHooks?.featureCases)) dispatchHooks.featureCases.push(...about.featureCases, ...network.featureCases);
  const doc = globalThis.document;
  if (!installed && doc) {
    doc.addEventListener('input', (event) => {
      const hub = event.target?.closest?.('#network-hub-input');
      if (hub) installed.network.typeHub(hub);
      const path = event.target?.closest?.('#upgrade-import-input');
      if (path) installed.network.typeUpgradePath(path);
    });
    // A fold's toggle does not bubble; it is caught on the way down.
    doc.addEventListener('toggle', (event) => {
      if (event.target?.matches?.('details')) installed.network.noteToggle(event.target);
    }, true);
  }
  installed = { about, network };
  return installed;
}
