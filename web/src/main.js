// The page's entry module: the only module that does work when it loads.
// Its top-level statements run in a fixed order: storage, diagnostics sink,
// state, data store, listeners and timers, theme, then the start-up calls,
// the first paint before any command answer is awaited.

import { state, applyStorePublication, followSystemTheme } from './core/app-state.js';
import { connectionRows, sessionRows } from './sessions/session-context-model.js';
import { setDiagnosticsSink } from './core/error-presentation.js';
import {
  appendDesktopDiagnostic, desktopProjectionConnectBot, desktopProjectionDisconnectBot, desktopProvisionAgentd,
} from './core/projection-api.js';
import { runProvision, serviceSetupPanel, shouldStartAutomaticPass } from './provision/provision-model.js';
import { createProjectionStore } from './core/projection-store.js';
import { installGroupFiles } from './groups/group-files-install.js';
import { installFileActivityRefresh } from './transfers/file-activity-refresh.js';
import { noteDecisionRecord } from './focus/approval-card-model.js';
import { withWorkspaceConnectTimeout, withWorkspaceDisconnectTimeout } from './core/readiness-model.js';
import { frameHooks, render } from './frame/frame.js';
import { afterFirstFrame } from './frame/first-frame.js';
import { dispatchHooks, installAppTick, installEventDispatch } from './frame/dispatch.js';
import { installKeyboard, keyboardHooks } from './frame/keyboard.js';
import { installChatSplitter, repaintChatSplitterOnResize, splitterHooks } from './frame/chat-splitter.js';
import { installFirstRunFlow } from './provision/first-run-flow.js';
import { bindNavigation, showToast } from './frame/navigation.js';
import { installRailTips } from './frame/rail-tips.js';
import { createReadRetryDriver } from './core/read-retry-surfaces.js';
import { invalidateFeedbackReceipts } from './transfers/feedback-line.js';
import {
  enqueueDaemonNotificationCandidate, enqueueMessageNotificationCandidate, installNotifications,
  invalidateNotificationHandoff, queueNotificationSync,
} from './notify/notifications.js';

export {
  DESKTOP_APP_VERSION, DESKTOP_BUILD_ID, displayError, displayCaughtError, inviteAcceptFailureView,
  inviteAcceptFailureText, displayGovernanceError, serviceAlertsHtml, chatDeleteScope,
} from './core/main-wording.js';
export { state, render };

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
    if (id) loadOwnerLine(id);
  }
}

// A burst of landed files folds into one set of reads per scope.
const fileActivity = installFileActivityRefresh();

// 4: the data store, created now and started after the first paint.
export const projectionStore = createProjectionStore({
  // Journal events fold into one forced field office read a second.
  onJournalChanged: (orvikId) => scheduleJournalRefresh(orvikId),
  onChange(payload) {
    applyStorePublication(payload);
    // A fresh computer answers its first snapshot with an error: that starts
    // the one automatic provisioning pass.
    if (shouldStartAutomaticPass(state.provision, payload?.error)) queueMicrotask(() => startProvisionPass());
    loadOwnerLinesForRoster();
    queueNotificationSync();
    render();
    markBoot(state.projection ? 'ready' : 'answered');
  },
  connectLoader: withWorkspaceConnectTimeout(desktopProjectionConnectBot, {
    onLateSuccess: (answer, orvikId) => desktopProjectionDisconnectBot(orvikId),
  }),
  disconnectLoader: withWorkspaceDisconnectTimeout(desktopProjectionDisconnectBot),
  // A task observation changes only what the task lines say: a repaint.
  onTaskObservation: () => render(),
  // A decision record changes only its own card: a repaint, and the reads it owed once it settled.
  onWriteState: (record) => {
    noteDecisionRecord(record);
    render();
  },
  // A new message of an open contact conversation is read after its burst,
  // and may become a banner.
  onInboxMessage: (orvikId, event) => {
    contactInboxMessage(orvikId, event);
    contactsInboxMessage(orvikId);
    enqueueMessageNotificationCandidate(orvikId, event);
  },
  // Alerts and unread summaries; a summary also refreshes that orvik's
  // contacts and the summaries, once per burst.
  onNotificationEvent: (orvikId, event) => enqueueDaemonNotificationCandidate(orvikId, event),
  // A stream that opens or fails starts that orvik's handoff over.
  onNotificationConnection: (orvikId) => invalidateNotificationHandoff(orvikId),
  // Each request event is counted once by its id.
  onFriendRequest: (orvikId) => pairingRequestEvent(orvikId),
  onPairingDecision: (orvikId) => pairingDecisionEvent(orvikId),
  onFileActivity: (orvikId, activity) => fileActivity.onFileActivity(orvikId, activity),
  onFeedbackReceiptsChanged: (orvikId) => invalidateFeedbackReceipts(orvikId),
  // A binding or duty event (the store has refreshed the snapshot already) moves the readiness axes together.
  onOrvikLifecycle: (orvikId) => refreshOrvikDutyAxes(orvikId),
});

frameHooks.setWorkspaceSubscription = (orvikId) => {
  projectionStore.setWorkspaceSubscription(orvikId)?.catch?.(() => {});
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
frameHooks.endPass = () => readRetry.endPass();
dispatchHooks.retryReadNow = (key) => readRetry.retryReadNow(key);
keyboardHooks.render = render;
splitterHooks.render = render;
splitterHooks.requestFrame = (fn) => requestAnimationFrame(fn);

// The first-run record and a launch address's invite are read before the
// first paint; the flow fills the frame's first-run slots.
const firstRunFlow = installFirstRunFlow({ frameHooks, dispatchHooks, render, store: projectionStore, settleInviteAnswer,
  newOrvikScreen: (emptyRoster) => recruitmentScreen({ emptyRoster, guide: true }) });
// While the service is being set up, or could not be, its panel stands above
// the first-run screens.
const firstRunScreenOf = frameHooks.firstRunScreen;
frameHooks.firstRunScreen = (routeKey) => {
  const phase = state.provision?.phase;
  const panel = phase === 'running' || phase === 'failed' ? servicePanel() : '';
  return panel + firstRunScreenOf(routeKey);
};
// Leaving the starter guide through any navigation is saved as "seen".
bindNavigation({ suspendFirstRunRoute: () => firstRunFlow.suspendFirstRunRoute() });

// While a removal holds the device-change lock the service set-up neither
// runs nor offers its buttons.
const removalHeld = () => uninstallMutationAdmissionLocked(state.uninstall);
function servicePanel() {
  return serviceSetupPanel({ provision: state.provision, removalLocked: removalHeld(), diagnosticsDoor });
}

// The provisioning pass, automatic or from the set-up panel's button; after
// a successful one a removal plan already previewed is previewed again.
function startProvisionPass() {
  return runProvision({}, {
    provision: state.provision,
    removalLocked: removalHeld,
    reloadRemovalPlan: () => (state.uninstall.loadedMode ? uninstallPage.loadUninstallPlan(state.uninstall.mode, true) : null),
    invoke: desktopProvisionAgentd,
    render,
    appendDiagnostic: appendDesktopDiagnostic,
    refreshStore: () => projectionStore.refresh(),
    storeHealthy: () => !state.projectionError,
    loadHostIntegrations: (reason) => loadHostIntegrations(reason),
    recruitmentReady: () => state.recruitment?.catalogPhase === 'ready',
    reloadRecruitment: () => loadRecruitmentTemplates(),
  }).catch(() => null);
}
dispatchHooks.actionWords.set('provision-retry', () => startProvisionPass());

// 5: document listeners and the page-wide timers, in source order: the
// notification pipeline (its store's first load, the Notifications panel and
// the 250 ms handoff poll) first.
installNotifications({ render, registerSettingsPanel, dispatchHooks, frameHooks,
  isRunning: () => !projectionStore.isStopped() });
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
// Started once the first frame is on screen: with the daemons serving, the
// first snapshot answered before it, and the filled screen was laid out
// before anything was shown.
afterFirstFrame(() => projectionStore.start());

// The runtime pages: the Quillmere service panel and the residency switches
// of Settings › Advanced, the old local service of About & updates, and the
// click cases of Start, Check status, Repair and archive.
import { installRuntimePages } from './runtime/runtime-panel.js';
installRuntimePages({ projectionStore, frameHooks });

// The Settings tab "AI apps": the AI programs on this computer, their
// set-up, task pickup, support details and the connect card's verdict.
import { installHostIntegrationsPage, loadHostIntegrations } from './provision/host-integrations-page.js';
import { loadAgentdEntrypoint } from './runtime/runtime-panel.js';
import { registerSettingsPanel } from './frame/screens.js';
installHostIntegrationsPage({ frameHooks, dispatchHooks, registerSettingsPanel, render, loadAgentdEntrypoint });
// The connect card on Settings › AI apps and as a modal over an orvik's page
// or Chats, with its seat rules and "Open in an AI app".
import { installConnectCard } from './sessions/connect-card.js';
import { connectAppField, connectAppRows, hostRowsMarkup } from './provision/host-integrations-page.js';
installConnectCard({ frameHooks, dispatchHooks, registerSettingsPanel, render,
  loadAgentdEntrypoint, loadHostIntegrations: (reason) => loadHostIntegrations(reason), hostRows: () => connectAppRows(),
  appField: (options) => connectAppField(options), hostRowsMarkup: () => hostRowsMarkup(),
  refreshProjection: () => projectionStore.refresh() });

// Settings › About & updates (version card, command-line copy, offline
// update), the install banner of every screen, and the network panel of
// Settings › Advanced.
import { diagnosticsDoor, installAboutUpdatesPages } from './provision/about-updates-page.js';
import { loadOwnerLinkHealth, panelHooks } from './runtime/runtime-panel.js';
installAboutUpdatesPages({ state, frameHooks, dispatchHooks, panelHooks, render, loadOwnerLinkHealth });
// The removal panel at the foot of About & updates, and the lock it lends
// every screen that holds device changes back. A removal an earlier run left
// pending is looked for once, now that the first paint is done.
import { installUninstallPage } from './removal/uninstall-page.js';
import { uninstallMutationAdmissionLocked } from './removal/uninstall-model.js';
const uninstallPage = installUninstallPage({ dispatchHooks, keyboardHooks, panelHooks, render });
void uninstallPage.discoverPendingUninstallReport();

// The roster: the Profile page with the role card, the identity mark's saved
// letters from the snapshot, and the legacy boundaries of a row without any.
import { installProfilePage } from './roster/profile-page.js';
import { installSkillImport } from './skills/skills-section.js';
import { setOrvikIconLettersSource } from './roster/orvik-identity-icon.js';
import { normalizeCardBoundaryState } from './roster/card-boundaries-model.js';
import { installFieldOffice, loadFieldOffice, loadOwnerLine, scheduleJournalRefresh } from './focus/field-office.js';
import { installDirectLine } from './conversations/direct-line.js';
import { registerScreen } from './frame/screens.js';
import { rosterRowHooks } from './core/app-state.js';
rosterRowHooks.boundaryState = () => normalizeCardBoundaryState();
setOrvikIconLettersSource(() => state.projection?.icon_letters ?? {});
installFieldOffice({ store: projectionStore,
  defer: (orvikId, demand) => workspaceDemands()?.deferWorkspaceLoad(orvikId, demand) === true });
// Chats reads the field office and the owner lines through the same readers,
// so every such read passes the ignition gate.
fillChatsHooks({
  loadFieldOffice: (orvikId, { force = false } = {}) => loadFieldOffice(orvikId, force),
  loadOwnerLine: (orvikId, { force = false } = {}) => loadOwnerLine(orvikId, force),
});
installDirectLine({ render, store: projectionStore });
installProfilePage({ registerScreen, dispatchHooks, render, store: projectionStore });
import { chatsEnv } from './conversations/chats-data.js';
installSkillImport({ dispatchHooks, render, loadSkillCatalog: readRetry.loadSkillCatalog, chatsEnv });
// What contacts send into conversations: team template offers with their
// review, and skill updates with their cards, read on the app tick.
import { eventCardHooks } from './focus/conversation-pieces.js';
import { runtimeHooks } from './runtime/ignition-hydration.js';
import { installTeamTemplates } from './roster/team-templates.js';
import { installSkillUpdates } from './roster/skill-updates.js';
installTeamTemplates({ dispatchHooks, render, eventCardHooks, runtimeHooks });
installSkillUpdates({ dispatchHooks, render, eventCardHooks });
// The Skills section's catalog rows: Remove, Share and the subscriptions read.
import { installSkillsCatalog } from './roster/skills-catalog.js';
installSkillsCatalog({ dispatchHooks, render, store: projectionStore, loadSkillCatalog: readRetry.loadSkillCatalog,
  loadSkillSubscriptions: readRetry.loadSkillSubscriptions, loadHostIntegrations: (reason) => loadHostIntegrations(reason) });
// The skill drawer: Open and View skill on the Skills section, edit and save.
import { installSkillDrawer } from './roster/skill-drawer.js';
import { profBot } from './roster/profile-page.js';
installSkillDrawer({ dispatchHooks, keyboardHooks, render, loadSkillCatalog: readRetry.loadSkillCatalog,
  loadSkillSubscriptions: readRetry.loadSkillSubscriptions, profileOrvikId: () => profBot()?.orvik_id ?? '' });
// Files dropped on the window: a SKILL.md or skill folder goes to the import
// first; the rest into the Direct line's task or a conversation's tray. The
// task composer's "Files" entry and its chips.
import { installDirectLineFileDrop } from './focus/window-drop.js';
import { admitConversationDrop, fileSendComposer, installFileSend } from './conversations/file-send-install.js';
import { closeAttachMenuForAction, installAttachMenu } from './conversations/attachment-menu.js';
void installDirectLineFileDrop({ dispatchHooks, render, fileFallback: (drop) => admitConversationDrop(drop),
  closeMenu: () => {
    closeAttachMenuForAction();
    render();
    globalThis.document?.querySelector?.('[data-cv-attach="true"]')?.focus?.();
  } });

// The Team board: order, lenses, moves, the default and archive confirmations.
import { installTeamBoard } from './roster/team-board.js';
installTeamBoard({ registerScreen, dispatchHooks, frameHooks, render, store: projectionStore });
// The New orvik screen, also the starter guide's create step; the role
// template catalog is read once now.
import { installRecruitment, loadRecruitmentTemplates, recruitmentScreen } from './roster/recruitment-screen.js';
installRecruitment({ registerScreen, dispatchHooks, keyboardHooks, render, store: projectionStore, firstRun: firstRunFlow,
  servicePanel: () => servicePanel() });

// Chats: the conversation list, its reads and probe, the rail's facts, the
// list's shortcuts. What later parts add reaches it through chatsHooks.
import { installChatsScreen } from './conversations/chats-screen.js';
installChatsScreen({ registerScreen, frameHooks, dispatchHooks, keyboardHooks, store: projectionStore, render });
// The contact conversation inside Chats: its pane, the send and the read-back
// of what was sent, the delivery recheck, and the stream's scroll place.
import { contactInboxMessage, installContactConversation, workspaceDemands } from './conversations/contact-conversation.js';
installContactConversation({ store: projectionStore, render, frameHooks, dispatchHooks, keyboardHooks });
// Read cursors written when a conversation is opened, and the badge hold.
import { installReadMarks } from './conversations/read-marks.js';
installReadMarks();
import { installReadExact } from './conversations/read-exact.js';
installReadExact();
// Contacts with their editors and removal, the rooms kept off this
// computer's list, the room leave dialog, the context menu and the
// selection bar.
import { contactsInboxMessage, installChatsContacts } from './conversations/chats-contacts.js';
installChatsContacts({ store: projectionStore, render, frameHooks, dispatchHooks, keyboardHooks });
// Group rooms in Chats: room lists, histories and lifecycles, the room pane
// with its composer and mentions, and the follow-up of every send.
import { installGroupRooms } from './groups/group-install.js';
installGroupRooms({ store: projectionStore, render, dispatchHooks, keyboardHooks, frameHooks });
// The Direct line in Chats: its pane, the open tasks, the task composer with
// its one-send rule and the cancel of a task.
import { installDirectLinePane } from './focus/direct-line-install.js';
import { refreshOrvikDutyAxes } from './focus/task-duty.js';
installDirectLinePane({ store: projectionStore, render, dispatchHooks, keyboardHooks, frameHooks });
// The files a task carries, under its bubbles: open, show in folder, save a copy.
import { installOwnerTaskFiles } from './focus/owner-task-files.js';
installOwnerTaskFiles({ render, dispatchHooks, toast: (title, body, tone) => showToast(title, body, tone),
  reread: (orvikId) => chatsHooks.loadOwnerLine(orvikId, { force: true }) });
// The Direct line's work session summaries, from the shift digest.
import { installWorkSessionCards } from './focus/work-session-cards.js';
installWorkSessionCards({ render, dispatchHooks });
// Host approvals: the waiting calls in the Direct line, the always-allowed
// actions and history on the Profile's Records tab.
import { installHostApprovals } from './focus/host-approval-install.js';
installHostApprovals({ render, dispatchHooks, openProfile });
// The Direct line's approval cards, their records and phone answers, and its
// event cards (connect requests, offers that name no conversation).
import { installApprovalCards } from './focus/approval-cards.js';
installApprovalCards({ store: projectionStore, render, dispatchHooks });
// The owner's phones in the Direct line: their messages and files, problem
// cards, unsent texts and the box that writes to a phone.
import { installDirectLinePhones } from './focus/direct-line-phones.js';
import { setChatRail } from './conversations/chats-screen.js';
installDirectLinePhones({ render, dispatchHooks, keyboardHooks, setRail: setChatRail });
// Focus plans: the panel beside the Direct line, its rows in the line and the Profile's line.
import { installFocusPanel } from './focus/focus-panel-install.js';
installFocusPanel({ render, dispatchHooks, keyboardHooks });
// The file send composer: chips, saved operations and their cards, for contacts and rooms alike.
installFileSend({ render, dispatchHooks });
// Settings › Account: the account controller, its panel mounted after every
// repaint, and the allowance reading of a file preview.
import { installOfficialAccount } from './devices/official-account-panel.js';
installOfficialAccount({ render, frameHooks });
// Settings › Linked devices: the merged phone list, Team sync and the phones' link health.
import { installOwnerDevices } from './devices/owner-devices-install.js';
installOwnerDevices({ dispatchHooks, registerSettingsPanel, refreshProjection: () => projectionStore.refresh() });
installAttachMenu({ render, dispatchHooks, keyboardHooks, chatsEnv });
installGroupFiles({ render, dispatchHooks });
// Collaborations in Chats: the cards, the opened collaboration, the drawers
// and the chat list's activity.
import { installCollaborationScreens } from './groups/collaboration-screens.js';
installCollaborationScreens({ render, dispatchHooks, frameHooks });
// Connection requests across the roster, their rows, pane and decisions, the
// invite box of an orvik's contacts; the Profile's offline holding line.
import {
  installChatsRequests, pairingDecisionEvent, pairingRequestEvent, settleInviteAnswer,
} from './conversations/chats-requests.js';
import { loadConversationSummaries } from './conversations/chats-data.js';
import { installOfflineHolding } from './notify/offline-holding.js';
installChatsRequests({ store: projectionStore, render, dispatchHooks, keyboardHooks,
  loadSummaries: (force) => loadConversationSummaries(force), onRequestsStored: () => queueNotificationSync(),
  refreshPublicContactLedger: (orvikId, force) => refreshPublicContactLedger(orvikId, force) });
// An orvik's New contact section: its public link, pairing code and code
// dialog, their upkeep on the tick, and Chats' roster-wide reception read.
import { installNewContact, refreshPublicContactLedger } from './sessions/new-contact.js';
installNewContact({ dispatchHooks, render, refreshProjection: () => projectionStore.refresh() });
// The Readiness card: the verdict, the AI sessions with their Disconnect, the
// chips and the duty check polled on the tick.
import { installReadinessCard } from './sessions/readiness-card.js';
installReadinessCard({ frameHooks, dispatchHooks, keyboardHooks, render, refreshProjection: () => projectionStore.refresh() });
// The Records tab's Activity records and the Readiness card's Session
// details: the recording reading on the tick, focus and visibility, the
// session rows' keep, view and delete.
import { installActivityHistory } from './sessions/activity-history.js';
import { journalIntervalSummary } from './focus/journal-screen.js';
installActivityHistory({ dispatchHooks, render, journalIntervalSummary,
  loadSessionDetails: (orvikId, force = false) => readRetry.loadSessionDetails(orvikId, force) });
installOfflineHolding({ render });
// The official feedback line: its consent card, receipts, poll and sends.
import { installFeedbackLine } from './transfers/feedback-line-install.js';
installFeedbackLine({ store: projectionStore, render, dispatchHooks });
// A received skill opened from a conversation's skill card draws its drawer over Chats.
import { chatsHooks, fillChatsHooks } from './conversations/chats-hooks.js';
import { chatsSkillDrawer } from './roster/skill-drawer.js';
const dialogsBeforeSkillDrawer = chatsHooks.dialogsMarkup;
fillChatsHooks({ dialogsMarkup: () => dialogsBeforeSkillDrawer() + chatsSkillDrawer() });
// The connect card opened over Chats (the Direct line's "Connect an AI app").
import { handoffModal } from './sessions/connect-card.js';
const dialogsBeforeConnectCard = chatsHooks.dialogsMarkup;
fillChatsHooks({ dialogsMarkup: () => dialogsBeforeConnectCard() + (state.view === 'chats' ? handoffModal() : '') });
// The one Share picker, on Chats and the Profile, handing files to the composer.
import { installSharePicker } from './transfers/share-picker-install.js';
installSharePicker({ store: projectionStore, render, dispatchHooks, keyboardHooks,
  openFileComposer: (request) => fileSendComposer?.open(request) ?? false });
render();
// Settings › Backup and the empty roster: the Backup & Restore hub, with its
// doors to the Profile and the roster's Archived list.
import { installBackupHub } from './transfers/backup-hub.js';
import { openProfile } from './roster/profile-page.js';
import { revealArchivedOrvik } from './roster/team-board.js';
installBackupHub({ store: projectionStore, render, dispatchHooks, registerSettingsPanel, openProfile,
  profileOrvikId: () => profBot()?.orvik_id ?? '', revealArchivedOrvik });
// The Journal on the Profile's Records tab: its rows, filters and drawer, the
// trips to a row's destination and back, and the links into it from the
// work-log badge and the work session summaries.
import { installJournal, withJournalReturnBanner } from './focus/journal-screen.js';
import { profJournalShown, profSection } from './roster/profile-page.js';
import { enterChatsView } from './frame/navigation.js';
import { openConversation } from './conversations/chats-data.js';
installJournal({ dispatchHooks, keyboardHooks, render, store: projectionStore, openProfile, section: profSection,
  journalShown: () => profJournalShown(), loadSessionDetails: (orvikId) => readRetry.loadSessionDetails(orvikId),
  toast: (title, body, tone) => showToast(title, body, tone),
  openConversation: (key) => {
    enterChatsView();
    openConversation(key, { setRail: setChatRail });
  },
  rereadOwnerLine: (orvikId) => chatsHooks.loadOwnerLine(orvikId, { force: true }),
  contactFiles: (orvikId, contactId) => chatsHooks.contactFiles(orvikId, contactId),
  loadContactFiles: (orvikId, contactId) => chatsHooks.loadContactFiles(orvikId, contactId) });
const paneBeforeJournal = chatsHooks.conversationPane;
fillChatsHooks({ conversationPane: (row) => withJournalReturnBanner(paneBeforeJournal(row)) });
