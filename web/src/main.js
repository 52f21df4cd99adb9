// The page's entry module: the only module that does work when it loads.
// Its top-level statements run in a fixed order: storage, diagnostics sink,
// state, data store, listeners and timers, theme, then the start-up calls,
// the first paint before any command answer is awaited. The features (every
// screen and panel beyond the frame, page/features.js) are imported once the
// first frame is on screen; the data store starts when they are installed.

import { state, applyStorePublication, followSystemTheme } from './core/app-state.js';
import { connectionRows, sessionRows } from './core/session-context-model.js';
import { setDiagnosticsSink } from './core/error-presentation.js';
import {
  appendDesktopDiagnostic, desktopProjectionConnectBot, desktopProjectionDisconnectBot, desktopProvisionAgentd,
} from './core/projection-api.js';
import { runProvision, serviceSetupPanel, shouldStartAutomaticPass } from './core/provision-model.js';
import { createProjectionStore } from './core/projection-store.js';
import { withWorkspaceConnectTimeout, withWorkspaceDisconnectTimeout } from './core/readiness-model.js';
import { frameHooks, paintingPart, render, renderPart } from './frame/frame.js';
import { afterFirstFrame } from './frame/first-frame.js';
import { dispatchHooks, installAppTick, installEventDispatch } from './frame/dispatch.js';
import { installKeyboard, keyboardHooks } from './frame/keyboard.js';
import { installChatSplitter, repaintChatSplitterOnResize, splitterHooks } from './frame/chat-splitter.js';
import { installFirstRunFlow } from './provision/first-run-flow.js';
import { bindNavigation } from './frame/navigation.js';
import { installRailTips } from './frame/rail-tips.js';
import { createReadRetryDriver } from './core/read-retry-surfaces.js';
import { uninstallMutationAdmissionLocked } from './removal/uninstall-model.js';

export {
  DESKTOP_APP_VERSION, DESKTOP_BUILD_ID, displayError, displayCaughtError, inviteAcceptFailureView,
  inviteAcceptFailureText, displayGovernanceError, serviceAlertsHtml, chatDeleteScope,
} from './core/main-wording.js';
export { state, render };

// The installed features' readers and event handlers (page/features.js), once
// they are in. The data store starts only then, so none of its callbacks
// runs before.
let features = null;
let featuresInstalled = null;

// 1 and 3: the display preferences were read and written back in normal form,
// and the state object built, when app-state.js was evaluated.
// 2: raw failure text that the page hides still reaches the local log.
setDiagnosticsSink(appendDesktopDiagnostic);

const mount = () => document.getElementById('app');
const markBoot = (phase) => {
  const app = mount();
  if (app && app.dataset.boot !== phase) app.dataset.boot = phase;
};

// Every roster orvik's owner line is loaded on each publication, each behind
// the store's own freshness window and the ignition gate, so a task arriving for an orvik that no
// screen shows still raises its notice.
function loadOwnerLinesForRoster() {
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  for (const row of roster) {
    const id = String(row?.orvik_id ?? '').trim();
    if (id) features.loadOwnerLine(id);
  }
}

// 4: the data store, created now and started once the features are in.
export const projectionStore = createProjectionStore({
  // Journal events fold into one forced field office read a second.
  onJournalChanged: (orvikId) => features.scheduleJournalRefresh(orvikId),
  onChange(payload, change) {
    applyStorePublication(payload);
    // A fresh computer answers its first snapshot with an error: that starts
    // the one automatic provisioning pass. The payload's error is an action's
    // while one stands, and a refused action says nothing of the service.
    if (shouldStartAutomaticPass(state.provision, projectionStore.getSnapshotError())) {
      queueMicrotask(() => startProvisionPass());
    }
    loadOwnerLinesForRoster();
    features.queueNotificationSync();
    // The workspace starting, failing or coming up shows in the open
    // conversation alone: that is all that is drawn again.
    if (change?.subscriptionOnly && typeof frameHooks.workspacePart === 'function') renderPart(frameHooks.workspacePart);
    else render();
    markBoot(state.projection ? 'ready' : 'answered');
  },
  connectLoader: withWorkspaceConnectTimeout(desktopProjectionConnectBot, {
    onLateSuccess: (answer, orvikId) => desktopProjectionDisconnectBot(orvikId),
  }),
  disconnectLoader: withWorkspaceDisconnectTimeout(desktopProjectionDisconnectBot),
  // A read that waits on its orvik's read lane says so where it is shown, while it waits.
  onReadState: (readState) => features?.readStateChanged(readState),
  // A task observation changes only what the task lines say: a repaint.
  onTaskObservation: () => render(),
  // A decision record changes only its own card: a repaint, and the reads it owed once it settled.
  onWriteState: (record) => {
    features.noteDecisionRecord(record);
    render();
  },
  // A message event refreshes that orvik's contacts, the list and, when its
  // conversation is on screen, its history, once per burst; it may become a banner.
  onInboxMessage: (orvikId, event) => {
    features.contactsInboxMessage(orvikId, event);
    features.enqueueMessageNotificationCandidate(orvikId, event);
  },
  // Alerts and unread summaries; a summary also refreshes that orvik's
  // contacts and the summaries, once per burst.
  onNotificationEvent: (orvikId, event) => features.enqueueDaemonNotificationCandidate(orvikId, event),
  // A stream that opens or fails starts that orvik's handoff over.
  onNotificationConnection: (orvikId) => features.invalidateNotificationHandoff(orvikId),
  // Each request event is counted once by its id.
  onFriendRequest: (orvikId) => features.pairingRequestEvent(orvikId),
  onPairingDecision: (orvikId) => features.refreshAfterPairingDecision(orvikId),
  onFileActivity: (orvikId, activity) => features.fileActivity.onFileActivity(orvikId, activity),
  onFeedbackReceiptsChanged: (orvikId) => features.invalidateFeedbackReceipts(orvikId),
  // An invitation or a join reads that orvik's rooms again.
  onGroupMembership: (orvikId, signal) => features.refreshAfterGroupMembership(orvikId, signal),
  // Every orvik's Direct line row follows its notes and orders; a reopened stream rechecks the list.
  onConversationListEvent: (orvikId, event, options) => features.chatSummariesDaemonEvent(orvikId, event, options),
  // A binding or duty event (the store has refreshed the snapshot already) moves the readiness axes together.
  onOrvikLifecycle: (orvikId) => features.refreshOrvikDutyAxes(orvikId),
  // An order the daemon calls over needs no more re-reads, stamps or not.
  ownerTaskClosed: (row) => features?.ownerTaskClosed(row) ?? false,
});

// A paint before the data store has started (a screen shown before the
// features are in) only names the workspace it shows: opening it publishes,
// and a publication reaches the features. The store opens the last one named
// once it starts.
let workspaceBeforeStart = null;
function askWorkspace(orvikId) {
  projectionStore.setWorkspaceSubscription(orvikId)?.catch?.(() => {});
}
frameHooks.setWorkspaceSubscription = (orvikId) => {
  if (projectionStore.isStopped() && !features) {
    workspaceBeforeStart = orvikId;
    return;
  }
  askWorkspace(orvikId);
};
dispatchHooks.render = render;
dispatchHooks.clearActionError = () => projectionStore.clearActionError();
dispatchHooks.readBackWrite = ({ orvikId, target, operation }) => projectionStore.readBackWrite(orvikId, target, operation);
dispatchHooks.dismissWriteState = ({ orvikId, target, operation }) =>
  projectionStore.dismissWriteState(orvikId, target, operation);

// The open session row's key, the session-details read's question: its
// session id, then a colon and the host kind when known; empty when no row
// of that orvik is open.
export function openSessionVariant(orvikId) {
  const open = state.activity ?? {};
  const sessionId = String(open.openSessionId ?? '');
  if (!sessionId || String(open.openOrvikId ?? '') !== String(orvikId ?? '')) return '';
  const hostKind = String(open.openHostKind ?? '');
  return hostKind ? `${sessionId}:${hostKind}` : sessionId;
}

// The lazily read Profile sections retry on their own; each paint is one
// pass, and a key the pass no longer drew is told it was left.
export const readRetry = createReadRetryDriver({ state, render, openSessionVariant,
  sessionRows: (payload) => ({ rows: sessionRows(payload), connections: connectionRows(payload) }) });
frameHooks.beginPass = () => readRetry.beginPass();
// A pass that drew one part of the screen leaves the reads the rest of it watches as they were.
frameHooks.endPass = () => readRetry.endPass({ kept: paintingPart() });
dispatchHooks.retryReadNow = (key) => readRetry.retryReadNow(key);
keyboardHooks.render = render;
splitterHooks.render = render;
splitterHooks.requestFrame = (fn) => requestAnimationFrame(fn);

// The first-run record and a launch address's invite are read before the
// first paint; the flow fills the frame's first-run slots.
const firstRunFlow = installFirstRunFlow({ frameHooks, dispatchHooks, render, store: projectionStore,
  // An invite the owner accepts before the features are in is settled once they are.
  settleInviteAnswer: (orvikId, answer) => {
    void whenFeaturesInstalled().then((installed) => installed.settleInviteAnswer(orvikId, answer));
  },
  // The starter guide needs the first snapshot, which comes after the features.
  newOrvikScreen: (emptyRoster) => features?.recruitmentScreen({ emptyRoster, guide: true }) ?? '',
  openConnectCard: (orvikId, options) => features.openConnectCard(orvikId, options),
  // While the page has no usable snapshot the first-run screens draw the
  // service's set-up panel in place of the step that needs it.
  servicePanel: () => servicePanel() });
// Leaving the starter guide through any navigation is saved as "seen".
bindNavigation({ suspendFirstRunRoute: () => firstRunFlow.suspendFirstRunRoute() });

// While a removal holds the device-change lock the service set-up neither
// runs nor offers its buttons.
const removalHeld = () => uninstallMutationAdmissionLocked(state.uninstall);
function servicePanel() {
  return serviceSetupPanel({ provision: state.provision, removalLocked: removalHeld(),
    diagnosticsDoor: features?.diagnosticsDoor });
}

// The provisioning pass, automatic or from the set-up panel's button; after
// a successful one a removal plan already previewed is previewed again.
function startProvisionPass(options = {}) {
  return runProvision(options, {
    provision: state.provision,
    removalLocked: removalHeld,
    reloadRemovalPlan: () => (state.uninstall.loadedMode
      ? features.uninstallPage.loadUninstallPlan(state.uninstall.mode, true) : null),
    invoke: desktopProvisionAgentd,
    render,
    appendDiagnostic: appendDesktopDiagnostic,
    refreshStore: () => projectionStore.refresh(),
    storeHealthy: () => !state.projectionError,
    loadHostIntegrations: (reason) => features.loadHostIntegrations(reason),
    recruitmentReady: () => state.recruitment?.catalogPhase === 'ready',
    reloadRecruitment: () => features.loadRecruitmentTemplates(),
  }).catch(() => null);
}
dispatchHooks.featureCases.push({ selector: '[data-provision-retry]', handle: () => startProvisionPass() });

// 5: document listeners and the page-wide timers, in source order (the
// features add theirs when they are installed).
installEventDispatch();
installAppTick();
installChatSplitter();
installKeyboard({ onResize: repaintChatSplitterOnResize });
installRailTips(document, { afterPaint: frameHooks.afterPaint });

// 6: the theme follows the computer's colour scheme from now on.
followSystemTheme(render);

// 7: the start-up calls. The first paint happens before any command answers.
render();
markBoot(window.QuillmereShell ? 'painted' : 'no-shell');

// The features, imported once the first frame is on screen, then painted; the
// data store starts after them. With the daemons serving, the first snapshot
// answered before the first frame, and the filled screen was laid out before
// anything was shown.
function whenFeaturesInstalled() {
  featuresInstalled ??= import('./page/features.js').then(({ installFeatures }) => {
    features = installFeatures({ projectionStore, readRetry, firstRunFlow, servicePanel, provisionPass: startProvisionPass });
    // The start-up calls after the first paint, in their order from here on:
    // the window's file drop, the data store, the pending removal report,
    // the role templates and the notification settings; none awaited.
    void features.installDirectLineFileDrop();
    render();
    return features;
  });
  return featuresInstalled;
}

/** Settles once every feature is installed and the data store has started. */
export const pageReady = new Promise((resolve, reject) => {
  afterFirstFrame(() => {
    whenFeaturesInstalled().then(() => {
      projectionStore.start();
      const named = workspaceBeforeStart;
      workspaceBeforeStart = null;
      if (named !== null) askWorkspace(named);
      void features.uninstallPage.discoverPendingUninstallReport();
      void features.loadRecruitmentTemplates();
      void features.loadNotificationState();
      resolve();
    }, (error) => {
      appendDesktopDiagnostic('ui', `the page's features could not be loaded: ${String(error?.message ?? error)}`);
      reject(error);
    });
  });
});
// Told to the local log above; the window has no one else to tell.
pageReady.catch(() => {});
