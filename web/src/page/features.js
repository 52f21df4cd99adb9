// The page's features: every screen, panel, dialog and reader beyond the
// frame. The entry module draws the frame's first paint without them and
// imports this module once that frame is on screen, so the window's first
// paint waits for the script engine to read only the frame's code. The
// features are installed before the data store starts: every answer and
// event the store hands on finds its feature in place.

import { rosterRowHooks, state } from '../core/app-state.js';
import { frameHooks, paintsBegun, render } from '../frame/frame.js';
import { dispatchHooks } from '../frame/dispatch.js';
import { keyboardHooks } from '../frame/keyboard.js';
import { registerScreen, registerSettingsPanel } from '../frame/screens.js';
import { enterChatsView, showToast } from '../frame/navigation.js';
import { installNotifications, loadNotificationState } from '../notify/notifications.js';
import {
  enqueueDaemonNotificationCandidate, enqueueMessageNotificationCandidate, invalidateNotificationHandoff,
  queueNotificationSync,
} from '../notify/notification-pass.js';
import { installFileActivityRefresh } from '../transfers/file-activity-refresh.js';
import { installGroupFiles } from '../groups/group-files-install.js';
import { refreshGroupAttachmentResourcesForFileActivity } from '../groups/group-files.js';
import { refreshAfterGroupMembership } from '../groups/group-data.js';
import { noteDecisionRecord } from '../core/approval-card-model.js';
import { invalidateFeedbackReceipts } from '../transfers/feedback-line.js';
import { installRuntimePages, loadAgentdEntrypoint, loadOwnerLinkHealth, panelHooks } from '../runtime/runtime-panel.js';
import {
  connectAppField, connectAppRows, hostRowsMarkup, installHostIntegrationsPage, loadHostIntegrations, taskPickupMarkup,
} from '../provision/host-integrations-page.js';
import { chooseConnectApp, handoffModal, installConnectCard, openConnectCard } from '../sessions/connect-card.js';
import { diagnosticsDoor, installAboutUpdatesPages } from '../provision/about-updates-page.js';
import { installUninstallPage } from '../removal/uninstall-page.js';
import { installProfilePage, openProfile, profBot, profJournalShown, profSection } from '../roster/profile-page.js';
import { profileParts } from './profile-parts.js';
import { installSkillImport } from '../skills/skills-section.js';
import { setOrvikIconLettersSource } from '../frame/orvik-identity-icon.js';
import { normalizeCardBoundaryState } from '../roster/card-boundaries-model.js';
import {
  drawsOwnerLinePendingReadTime, installFieldOffice, loadFieldOffice, loadOwnerLine, loadOwnerLinePending,
  ownerLinePendingCount, scheduleJournalRefresh,
} from '../focus/field-office.js';
import { openOwnerTaskQueue } from '../focus/direct-line-jumps.js';
import { ownerTaskStatus } from '../core/field-office-model.js';
import { chatsEnv } from '../conversations/chats-data.js';
import { chatSummariesDaemonEvent, loadConversationSummaries } from '../conversations/chats-summaries.js';
import { openConversation } from '../conversations/chats-opening.js';
import { eventCardHooks } from '../frame/conversation-pieces.js';
import { runtimeHooks, wireOrvikUpdateNotices } from '../runtime/ignition-hydration.js';
import { installTeamTemplates } from '../roster/team-templates.js';
import { installSkillUpdates } from '../roster/skill-updates.js';
import { installSkillsCatalog } from '../roster/skills-catalog.js';
import { chatsSkillDrawer, installSkillDrawer } from '../roster/skill-drawer.js';
import { installDirectLineFileDrop } from '../focus/window-drop.js';
import { fileSendComposer, installFileSend, settleConversationFileAdmission } from '../conversations/file-send-install.js';
import { ensureBotTransfersLoaded } from '../conversations/contact-files.js';
import { closeAttachMenuForAction, installAttachMenu } from '../conversations/attachment-menu.js';
import { installTeamBoard } from '../roster/team-board.js';
import { revealArchivedOrvik } from '../roster/team-board-governance.js';
import {
  installRecruitment, loadRecruitmentTemplates, recruitmentScreen, syncRoleBoxHeights,
} from '../roster/recruitment-screen.js';
import { installChatsScreen } from '../conversations/chats-screen.js';
import { setChatRail } from '../conversations/chats-rail.js';
import {
  conversationReadState, installContactConversation, workspaceDemands,
} from '../conversations/contact-conversation.js';
import { installReadMarks } from '../conversations/read-marks.js';
import { installReadExact } from '../conversations/read-exact.js';
import { contactsInboxMessage, installChatsContacts } from '../conversations/chats-contacts.js';
import { loadIntroductionOptions } from '../roster/introductions.js';
import { installGroupRooms } from '../groups/group-install.js';
import { trackAcceptedGroupBroadcast } from '../groups/group-delivery.js';
import { installDirectLinePane } from '../focus/direct-line-install.js';
import { installDirectLineJumps } from '../focus/direct-line-jumps.js';
import { installTaskDuty, refreshOrvikDutyAxes } from '../focus/task-duty.js';
import { installOwnerTaskFiles } from '../focus/owner-task-files.js';
import { installWorkSessionCards } from '../focus/work-session-cards.js';
import { installHostApprovals } from '../focus/host-approval-install.js';
import { installApprovalCards } from '../focus/approval-cards.js';
import { directLinePhoneIds, directLinePhoneTargets, installDirectLinePhones } from '../focus/direct-line-phones.js';
import { installFocusPanel } from '../focus/focus-panel-install.js';
import { installOfficialAccount } from '../devices/official-account-panel.js';
import { installOwnerDevices } from '../devices/owner-devices-install.js';
import { installCollaborationScreens } from '../groups/collaboration-screens.js';
import {
  installChatsRequests, refreshAfterPairingDecision, pairingRequestEvent, settleInviteAnswer,
} from '../conversations/chats-requests.js';
import { installOfflineHolding } from '../roster/offline-holding.js';
import { installNewContact, refreshPublicContactLedger } from '../sessions/new-contact.js';
import { installReadinessCard } from '../sessions/readiness-card.js';
import { installActivityHistory } from '../sessions/activity-history.js';
import { installJournal, journalIntervalSummary, withJournalReturnBanner } from '../focus/journal-screen.js';
import { installFeedbackLine } from '../transfers/feedback-line-install.js';
import { chatsHooks, fillChatsHooks } from '../conversations/chats-hooks.js';
import { installSharePicker } from '../transfers/share-picker-install.js';
import { openSharePick } from '../transfers/share-picker.js';
import { installBackupHub } from '../transfers/backup-hub.js';

// Installs every feature, in the page's fixed order, into the page the entry
// module has started; answers the features' readers and event handlers that
// the entry module's data store and first-run flow call.
export function installFeatures({ projectionStore, readRetry, firstRunFlow, servicePanel, provisionPass }) {
  // The notification pipeline first: the Notifications panel and the 250 ms
  // handoff poll; its store's first load is the last start-up call.
  installNotifications({ render, registerSettingsPanel, dispatchHooks, frameHooks,
    isRunning: () => !projectionStore.isStopped(), loadState: false });
  // A burst of landed files folds into one set of reads per scope.
  const fileActivity = installFileActivityRefresh({
    refreshGroupCards: (activity) => refreshGroupAttachmentResourcesForFileActivity(activity) });

  // The runtime pages: the Quillmere service panel and the residency switches
  // of Settings › Advanced, the old local service of About & updates, and the
  // click cases of Start, Check status, Repair and archive.
  installRuntimePages({ projectionStore, frameHooks });
  // "Your ORviks": the resident orviks' update notice, heard on every screen.
  wireOrvikUpdateNotices();

  // The Settings tab "AI apps": the AI programs on this computer, their
  // set-up, task pickup, support details and the connect card's verdict.
  installHostIntegrationsPage({ frameHooks, dispatchHooks, registerSettingsPanel, render, loadAgentdEntrypoint,
    chooseCardApp: (key) => chooseConnectApp(key) });
  // The connect card on Settings › AI apps and as a modal over an orvik's page
  // or Chats, with its seat rules and "Open in an AI app".
  installConnectCard({ frameHooks, dispatchHooks, registerSettingsPanel, render,
    loadAgentdEntrypoint, loadHostIntegrations: (reason) => loadHostIntegrations(reason), hostRows: () => connectAppRows(),
    appField: (options) => connectAppField(options), hostRowsMarkup: () => hostRowsMarkup(),
    taskPickupMarkup: (key) => taskPickupMarkup(key),
    refreshProjection: () => projectionStore.refresh() });

  // Settings › About & updates (version card, command-line copy, offline
  // update), the install banner of every screen, and the network panel of
  // Settings › Advanced.
  installAboutUpdatesPages({ state, frameHooks, dispatchHooks, panelHooks, render, loadOwnerLinkHealth,
    runProvision: () => provisionPass?.() });
  // The removal panel at the foot of About & updates, and the lock it lends
  // every screen that holds device changes back. A removal an earlier run left
  // pending is looked for once the data store has started.
  const uninstallPage = installUninstallPage({ dispatchHooks, keyboardHooks, panelHooks, render });

  // The roster: the Profile page with the role card, the identity mark's saved
  // letters from the snapshot, and the legacy boundaries of a row without any.
  rosterRowHooks.boundaryState = () => normalizeCardBoundaryState();
  setOrvikIconLettersSource(() => state.projection?.icon_letters ?? {});
  installFieldOffice({ store: projectionStore,
    defer: (orvikId, demand) => workspaceDemands()?.deferWorkspaceLoad(orvikId, demand) === true });
  // Chats reads the field office and the owner lines through the same readers,
  // so every such read passes the ignition gate.
  fillChatsHooks({
    loadFieldOffice: (orvikId, { force = false } = {}) => loadFieldOffice(orvikId, force),
    loadOwnerLine: (orvikId, { force = false } = {}) => loadOwnerLine(orvikId, force),
    // The menu's Contacts, Activity and Always-allowed actions, the line's
    // avatar and the new-contact paths open the orvik's Profile.
    openProfile: (orvikId, section = '') => openProfile(orvikId, section),
  });
  installProfilePage({ registerScreen, dispatchHooks, render, store: projectionStore, profileParts });
  installSkillImport({ dispatchHooks, render, loadSkillCatalog: readRetry.loadSkillCatalog, chatsEnv, openSharePick });
  // What contacts send into conversations: team template offers with their
  // review, and skill updates with their cards, read on the app tick.
  installTeamTemplates({ dispatchHooks, render, eventCardHooks, runtimeHooks });
  installSkillUpdates({ dispatchHooks, render, eventCardHooks });
  // The Skills section's catalog rows: Remove, Share and the subscriptions read.
  installSkillsCatalog({ dispatchHooks, render, store: projectionStore, loadSkillCatalog: readRetry.loadSkillCatalog,
    loadSkillSubscriptions: readRetry.loadSkillSubscriptions, loadHostIntegrations: (reason) => loadHostIntegrations(reason) });
  // The skill drawer: Open and View skill on the Skills section, edit and save.
  installSkillDrawer({ dispatchHooks, keyboardHooks, render, loadSkillCatalog: readRetry.loadSkillCatalog,
    loadSkillSubscriptions: readRetry.loadSkillSubscriptions });
  // Files dropped on the window: a SKILL.md or skill folder goes to the import
  // first; the rest into the Direct line's task or a conversation's tray. The
  // task composer's "Files" entry and its chips. The first start-up call, once
  // every feature is in.
  const fileDrop = () => installDirectLineFileDrop({ dispatchHooks, render,
    settleConversation: settleConversationFileAdmission,
    phones: (orvikId) => directLinePhoneTargets(orvikId),
    closeMenu: () => {
      closeAttachMenuForAction();
      render();
    } });

  // The Team board: order, lenses, moves, the default and archive confirmations.
  installTeamBoard({ registerScreen, dispatchHooks, frameHooks, render, store: projectionStore });
  // The New orvik screen, also the starter guide's create step; the role
  // template catalog is read among the start-up calls.
  installRecruitment({ registerScreen, dispatchHooks, keyboardHooks, render, store: projectionStore, firstRun: firstRunFlow,
    servicePanel: () => servicePanel() });

  // Chats: the conversation list, its reads and probe, the rail's facts, the
  // list's shortcuts. What later parts add reaches it through chatsHooks.
  installChatsScreen({ registerScreen, frameHooks, dispatchHooks, keyboardHooks, store: projectionStore, render });
  // The contact conversation inside Chats: its pane, the send and the read-back
  // of what was sent, the delivery recheck, and the stream's scroll place.
  // A Direct line's phones are written to from the contact send, which checks them by the orvik it sends for.
  installContactConversation({ store: projectionStore, render, frameHooks, dispatchHooks, keyboardHooks,
    sendablePhoneIds: (orvikId) => directLinePhoneIds(orvikId), syncRoleBoxHeights: (doc) => syncRoleBoxHeights(doc),
  });
  // Read cursors written when a conversation is opened, and the badge hold.
  installReadMarks();
  installReadExact();
  // Contacts with their editors and removal, the rooms kept off this
  // computer's list, the room leave dialog, the context menu and the
  // selection bar.
  installChatsContacts({ store: projectionStore, render, paintsBegun, frameHooks, dispatchHooks, keyboardHooks,
    sharePick: (request) => openSharePick(request),
    teammateVerdicts: (orvikId, repaint) => loadIntroductionOptions(orvikId, false, { render: repaint }) });
  // Group rooms in Chats: room lists, histories and lifecycles, the room pane
  // with its composer and mentions, and the follow-up of every send.
  installGroupRooms({ store: projectionStore, render, dispatchHooks, keyboardHooks, frameHooks });
  // The Direct line in Chats: its pane, the open tasks, the task composer with
  // its one-send rule and the cancel of a task.
  installDirectLinePane({ store: projectionStore, render, dispatchHooks, keyboardHooks, frameHooks });
  // Jumps into a line and the duty readings repaint the page; the duty's
  // re-read of the four axes refreshes the snapshot too.
  installDirectLineJumps({ render });
  installTaskDuty({ render, refreshSnapshot: () => { projectionStore.refresh()?.catch?.(() => {}); } });
  // The files a task carries, under its bubbles: open, show in folder, save a copy.
  installOwnerTaskFiles({ render, dispatchHooks, toast: (title, body, tone) => showToast(title, body, tone),
    reread: (orvikId) => chatsHooks.loadOwnerLine(orvikId, { force: true }) });
  // The Direct line's work session summaries, from the shift digest.
  installWorkSessionCards({ render, dispatchHooks });
  // Host approvals: the waiting calls in the Direct line, the always-allowed
  // actions and history on the Profile's Records tab.
  installHostApprovals({ render, dispatchHooks, openProfile });
  // The Direct line's approval cards, their records and phone answers, and its
  // event cards (connect requests, offers that name no conversation).
  installApprovalCards({ store: projectionStore, render, dispatchHooks, eventCardHooks });
  // The owner's phones in the Direct line: their messages and files, problem
  // cards, unsent texts and the box that writes to a phone.
  installDirectLinePhones({ render, dispatchHooks, keyboardHooks, setRail: setChatRail });
  // Focus plans: the panel beside the Direct line, its rows in the line and the Profile's line.
  installFocusPanel({ render, dispatchHooks, keyboardHooks, frameHooks });
  // The file send composer: chips, saved operations and their cards, for contacts and rooms alike.
  installFileSend({ render, dispatchHooks });
  // Settings › Account: the account controller, its panel mounted after every
  // repaint, and the allowance reading of a file preview.
  installOfficialAccount({ render, frameHooks });
  // Settings › Linked devices: the merged phone list, Team sync and the phones' link health.
  installOwnerDevices({ dispatchHooks, registerSettingsPanel, refreshProjection: () => projectionStore.refresh() });
  installAttachMenu({ render, dispatchHooks, keyboardHooks, chatsEnv });
  installGroupFiles({ render, dispatchHooks, loadSkillCatalog: readRetry.loadSkillCatalog });
  // Collaborations in Chats: the cards, the opened collaboration, the drawers
  // and the chat list's activity.
  installCollaborationScreens({ render, dispatchHooks, frameHooks });
  // Connection requests across the roster, their rows, pane and decisions, the
  // invite box of an orvik's contacts; the Profile's offline holding line.
  installChatsRequests({ store: projectionStore, render, dispatchHooks, keyboardHooks,
    loadSummaries: (force) => loadConversationSummaries(force), onRequestsStored: () => queueNotificationSync(),
    refreshPublicContactLedger: (orvikId, force) => refreshPublicContactLedger(orvikId, force) });
  // An orvik's New contact section: its public link, pairing code and code
  // dialog, their upkeep on the tick, and Chats' roster-wide reception read.
  installNewContact({ dispatchHooks, render, refreshProjection: () => projectionStore.refresh() });
  // The Readiness card: the verdict, the AI sessions with their Disconnect, the
  // chips and the duty check polled on the tick.
  installReadinessCard({ frameHooks, dispatchHooks, keyboardHooks, render, refreshProjection: () => projectionStore.refresh(),
    provisionPass, loadOwnerLinePending: (orvikId, force) => loadOwnerLinePending(orvikId, force),
    ownerLinePendingCount: (orvikId) => ownerLinePendingCount(orvikId), openOwnerTaskQueue: (orvikId) => openOwnerTaskQueue(orvikId),
    drawsOwnerLinePendingReadTime });
  // The Records tab's Activity records and the Readiness card's Session
  // details: the recording reading on the tick, focus and visibility, the
  // session rows' keep, view and delete.
  installActivityHistory({ dispatchHooks, render, journalIntervalSummary,
    loadSessionDetails: (orvikId, force = false) => readRetry.loadSessionDetails(orvikId, force) });
  installOfflineHolding({ render });
  // The official feedback line: its consent card, receipts, poll and sends.
  installFeedbackLine({ store: projectionStore, render, dispatchHooks });
  // A received skill opened from a conversation's skill card draws its drawer over Chats.
  const dialogsBeforeSkillDrawer = chatsHooks.dialogsMarkup;
  fillChatsHooks({ dialogsMarkup: () => dialogsBeforeSkillDrawer() + chatsSkillDrawer() });
  // The connect card opened over Chats (the Direct line's "Connect an AI app").
  const dialogsBeforeConnectCard = chatsHooks.dialogsMarkup;
  fillChatsHooks({ dialogsMarkup: () => dialogsBeforeConnectCard() + (state.view === 'chats' ? handoffModal() : '') });
  // The one Share picker, on Chats and the Profile, handing files to the composer.
  installSharePicker({ store: projectionStore, render, dispatchHooks, keyboardHooks,
    openFileComposer: (request) => fileSendComposer?.open(request) ?? false,
    trackGroupBroadcast: (args) => trackAcceptedGroupBroadcast(args) });
  render();
  // Settings › Backup and the empty roster: the Backup & Restore hub, with its
  // doors to the Profile and the roster's Archived list.
  installBackupHub({ store: projectionStore, render, dispatchHooks, registerSettingsPanel, openProfile,
    profileOrvikId: () => profBot()?.orvik_id ?? '', revealArchivedOrvik });
  // The Journal on the Profile's Records tab: its rows, filters and drawer, the
  // trips to a row's destination and back, and the links into it from the
  // work-log badge and the work session summaries.
  installJournal({ dispatchHooks, keyboardHooks, render, store: projectionStore, openProfile, section: profSection,
    journalShown: () => profJournalShown(), loadSessionDetails: (orvikId) => readRetry.loadSessionDetails(orvikId),
    toast: (title, body, tone) => showToast(title, body, tone),
    openConversation: (key) => {
      enterChatsView();
      openConversation(key, { setRail: setChatRail });
    },
    rereadOwnerLine: (orvikId) => chatsHooks.loadOwnerLine(orvikId, { force: true }),
    contactFiles: (orvikId, contactId) => chatsHooks.contactFiles(orvikId, contactId),
    ensureBotTransfersLoaded });
  const paneBeforeJournal = chatsHooks.conversationPane;
  fillChatsHooks({ conversationPane: (row) => withJournalReturnBanner(paneBeforeJournal(row)) });

  return {
    readStateChanged: (readState) => {
      if (conversationReadState(readState)) render();
    },
    chatSummariesDaemonEvent, contactsInboxMessage, diagnosticsDoor, enqueueDaemonNotificationCandidate,
    enqueueMessageNotificationCandidate, fileActivity, installDirectLineFileDrop: fileDrop, invalidateFeedbackReceipts,
    invalidateNotificationHandoff, loadHostIntegrations, loadNotificationState, loadOwnerLine, loadRecruitmentTemplates,
    noteDecisionRecord, openConnectCard,
    refreshAfterGroupMembership, refreshAfterPairingDecision, pairingRequestEvent, queueNotificationSync, recruitmentScreen, refreshOrvikDutyAxes,
    scheduleJournalRefresh, settleInviteAnswer, uninstallPage,
    ownerTaskClosed: (row) => ownerTaskStatus(row?.owner_state).terminal,
  };
}
