// The page's one reader of the projection snapshot and of the daemon events
// the desktop pushes. It keeps the snapshot and its error, the workspace
// subscription of the orvik on screen, the recent events and the field
// offices, and publishes them as one payload only when something a screen
// could show really changed. The workspace subscription, the event intake,
// the scoped reads, the owner lines and the write settlement each keep their
// own books in modules beside this one; the store lends them its publication.

import {
  desktopApplyCardPatch, desktopBackupExport, desktopBackupRestore, desktopContactDelete, desktopContactDeleteConfirm,
  desktopContactHistory, desktopContactList, desktopContactSetAlias, desktopContactSetNote,
  desktopConversationSummaries, desktopCreateDefaultOrvik, desktopFeedbackContactAdd, desktopFeedbackSend,
  desktopFeedbackStatus, desktopOrvikArchive, desktopOrvikDefaultSet, desktopOrvikUnarchive, desktopPairingRequests,
  desktopProjectionConnectBot, desktopProjectionDisconnectBot, desktopProjectionFieldOffice, desktopProjectionSnapshot,
  desktopRecruitmentCreateOrvik, desktopSendAs, desktopSetOrvikDivision, desktopSetOrvikIconLetters,
  desktopSetOrvikName, desktopSkillCatalogRemove, desktopTransferHistory, desktopTransferOffers, desktopTransferSend,
  subscribeDesktopProjectionEvents,
} from './projection-api.js';
import { featureActionErrorMessage } from './runtime-acquisition-model.js';
import { createReadScheduler } from './file-activity-model.js';
import { createOwnerLineSync } from './owner-line-sync.js';
import { createWriteSettlement } from './write-settlement.js';
import { keepUnchangedRows, sameSemantic } from './projection-sameness.js';
import { asText, errorMessage, readFailureText, trimmedId } from './projection-texts.js';
import { connectFailure, createWorkspaceSubscription } from './workspace-subscription.js';
import { createEventIntake } from './event-intake.js';
import { createScopedReads } from './scoped-reads.js';

export {
  WRITE_OUTCOMES, WRITE_EFFECTS, WRITE_PROVENANCES, WRITE_RETRY_PERMISSIONS, WRITE_READBACK_BUDGET, writeActionKey,
  writeRecord, settlePairingDecision, settlePairingReadback, settleTransferDecision, settleTransferReadback,
  exactPairingRequestState, settleWriteThrow, writeOutcomeSentence, writeRetryAllowed,
} from './write-settlement.js';
export {
  OWNER_LINE_LIMIT, OWNER_LINE_DRAIN_PASSES, OWNER_LINE_WAITING_REFRESH_READS, OWNER_LINE_RESCAN_PASSES,
  OWNER_LINE_RECONCILE_MS, OWNER_LINE_RETRY_MS, OWNER_LINE_STALE_MS,
} from './owner-line-sync.js';

export const DEGRADED_POLL_MS = 20_000;
const FIELD_OFFICE_MAX_CONCURRENCY = 4;
const FIELD_OFFICE_TIMEOUT_MS = 2_000;
const FIELD_OFFICE_MIN_TIMEOUT_MS = 250;
// What a read the stopped store dropped from its lane answers; no owner sees it.
const STOPPED_READ = 'The page stopped reading.';

// The plain text of a failed action: an error's message, a text unchanged.
// An object without a sentence of its own still gets one, so that a failed
// action never leaves the alert empty.
const plainText = errorMessage;

const noop = () => {};

export function createProjectionStore(options = {}) {
  const {
    pollMs = DEGRADED_POLL_MS,
    onChange = noop,
    snapshotLoader = desktopProjectionSnapshot,
    connectLoader = desktopProjectionConnectBot,
    disconnectLoader = desktopProjectionDisconnectBot,
    eventSubscriber = subscribeDesktopProjectionEvents,
    onInboxMessage = noop,
    onFriendRequest = noop,
    onPairingDecision = noop,
    onNotificationEvent = noop,
    onNotificationConnection = noop,
    onOrvikLifecycle = noop,
    onJournalChanged = noop,
    onFeedbackReceiptsChanged = noop,
    onFileActivity = noop,
    onGroupMembership = noop,
    onConversationListEvent = noop,
    createOrvikLoader = desktopRecruitmentCreateOrvik,
    createDefaultOrvikLoader = desktopCreateDefaultOrvik,
    setDivisionLoader = desktopSetOrvikDivision,
    renameOrvikLoader = desktopSetOrvikName,
    setIconLettersLoader = desktopSetOrvikIconLetters,
    archiveLoader = desktopOrvikArchive,
    defaultOrvikLoader = desktopOrvikDefaultSet,
    unarchiveLoader = desktopOrvikUnarchive,
    backupExportLoader = desktopBackupExport,
    backupRestoreLoader = desktopBackupRestore,
    contactListLoader = desktopContactList,
    contactHistoryLoader = desktopContactHistory,
    summariesLoader = desktopConversationSummaries,
    transferHistoryLoader = desktopTransferHistory,
    transferOffersLoader = desktopTransferOffers,
    feedbackSendLoader = desktopFeedbackSend,
    feedbackStatusLoader = desktopFeedbackStatus,
    readScheduler = createReadScheduler(),
    onReadState = noop,
    now = () => Date.now(),
  } = options;

  // Snapshot, action channel and publication.
  let snapshot = null;
  let snapshotError = '';
  let actionError = '';
  let actionErrorDetail = null;
  let actionErrorAge = 0;
  let pollTimer = null;
  let stopped = true;
  // The projection source's lifetime: each start begins a new one. What the
  // page keeps for a while on the strength of this source (the owner's answers
  // to file offers, a share act's pick) belongs to one lifetime; the
  // publications inside it, which come with every poll and daemon event, do
  // not end it.
  let lifetime = 0;
  let unsubscribe = noop;
  let refreshInFlight = null;
  let refreshPending = false;
  let lastPublished = null;
  let snapshotRequestCount = 0;
  let publishCount = 0;

  // Field offices and the owner-line copies published beside them.
  const fieldOffices = new Map();
  const fieldErrors = new Map();
  const ownerLines = new Map();
  const ownerLineErrors = new Map();
  // Owner notes of a workspace being connected, re-read once it is.
  const pendingOwnerLineInvalidations = new Set();

  // The workspace on screen, the daemon events and the scoped reads.
  const workspace = createWorkspaceSubscription({
    connectLoader,
    disconnectLoader,
    publish: () => publish(),
    onConnected: (orvikId) => {
      // Failures from the start-up window are stale by definition.
      fieldErrors.delete(orvikId);
      ownerLineSync.clearError(orvikId);
      if (pendingOwnerLineInvalidations.delete(orvikId)) syncOwnerLine(orvikId, true);
    },
  });
  const subscription = () => workspace.view();
  const setWorkspaceSubscription = (orvikId, opts) => workspace.set(orvikId, opts);
  const intake = createEventIntake({
    now,
    publish: () => publish(),
    refresh: () => backgroundRefresh(),
    workspace,
    inScope: (orvikId) => fieldOffices.has(orvikId),
    ownerNote: (orvikId) => {
      // Anything may have moved a task; the sync that follows re-reads the
      // waiting ones.
      ownerLineSync.withdrawOwnerTasks(orvikId);
      syncOwnerLine(orvikId, true);
    },
    deferOwnerNote: (orvikId) => pendingOwnerLineInvalidations.add(orvikId),
    onInboxMessage, onFriendRequest, onPairingDecision, onNotificationEvent, onNotificationConnection,
    onOrvikLifecycle, onJournalChanged, onFeedbackReceiptsChanged, onFileActivity, onGroupMembership,
    onConversationListEvent,
  });
  const scoped = createScopedReads({ readScheduler, onReadState });
  const readScoped = (orvikId, resource, read, priority, urgent) => scoped.read(orvikId, resource, read, priority, urgent);
  const contactReadErrors = new Map();

  function buildPayload() {
    return {
      snapshot,
      error: actionError || snapshotError,
      daemonEvents: intake.recentEvents(),
      fieldOffices: Object.fromEntries(fieldOffices),
      fieldErrors: Object.fromEntries(fieldErrors),
      ownerLines: Object.fromEntries(ownerLines),
      ownerLineErrors: Object.fromEntries(ownerLineErrors),
      workspaceSubscription: subscription(),
      lifecycleEvents: intake.lifecycleEvents(),
      orvikLifecycle: intake.orvikLifecycle(),
    };
  }

  // Whether a publication differs from the one before in the workspace
  // subscription alone: the page then repaints only what shows it.
  function subscriptionOnly(previous, payload) {
    if (previous === null) return false;
    for (const key of Object.keys(payload)) {
      if (key !== 'workspaceSubscription' && !sameSemantic(previous[key], payload[key])) return false;
    }
    return true;
  }

  function publish() {
    const payload = buildPayload();
    if (lastPublished !== null && sameSemantic(lastPublished, payload)) {
      // The same data in newer objects: the next comparison starts from the
      // objects the store holds now, which are what it will hand over then.
      lastPublished = payload;
      return false;
    }
    const previous = lastPublished;
    // Stored before the call: `onChange` may re-enter and publish again, and
    // the equality test is what ends such a re-entry.
    lastPublished = payload;
    try {
      onChange(payload, { subscriptionOnly: subscriptionOnly(previous, payload) });
    } catch (error) {
      // The frame stays publishable: the next publication delivers it again.
      if (lastPublished === payload) lastPublished = previous;
      throw error;
    }
    publishCount += 1;
    return true;
  }

  // The owner-line copies, the task observations and the owner decisions
  // keep their own books; the store lends them its publication, its action
  // channel and its scoped reads.
  const ownerLineSync = createOwnerLineSync({
    ownerLines,
    ownerLineErrors,
    publish: () => publish(),
    isStopped: () => stopped,
    workspaceTarget: () => workspace.target(),
    refreshSnapshot: () => backgroundRefresh(),
    beginAction: () => beginAction(),
    failAction: (failure, text) => failAction(failure, text),
    plainText: (failure) => plainText(failure),
    errorMessage: (failure) => errorMessage(failure),
    now,
    ownerLineLoader: options.ownerLineLoader,
    ownerLineTellLoader: options.ownerLineTellLoader,
    ownerLineOperationStatusLoader: options.ownerLineOperationStatusLoader,
    ownerLineConfirmLoader: options.ownerLineConfirmLoader,
    localDeleteLoader: options.localDeleteLoader,
    taskProjectionLoader: options.taskProjectionLoader,
    onTaskObservation: options.onTaskObservation,
    reconcileMs: options.reconcileMs,
    retryMs: options.retryMs,
    ownerLineLimit: options.ownerLineLimit,
    ownerTaskClosed: options.ownerTaskClosed,
  });
  const syncOwnerLine = (orvikId, force) => ownerLineSync.syncOwnerLine(orvikId, force);
  const writeSettlement = createWriteSettlement({
    publish: () => publish(),
    beginAction: () => beginAction(),
    failAction: (failure, text) => failAction(failure, text),
    readScoped: (orvikId, resource, read, priority) => readScoped(orvikId, resource, read, priority),
    transferHistory: (orvikId, contactId) => store.transferHistory(orvikId, contactId),
    transferOffers: (orvikId) => store.transferOffers(orvikId),
    pairingDecideLoader: options.pairingDecideLoader,
    transferDecideLoader: options.transferDecideLoader,
    pairingReadbackLoader: options.pairingReadbackLoader,
    now,
    onWriteState: options.onWriteState,
  });
  const focusWindow = () => globalThis.window;
  const onWindowFocus = () => ownerLineSync.onWindowFocus();

  function clearActionError() {
    actionError = '';
    actionErrorDetail = null;
    actionErrorAge = 0;
  }

  async function runRefresh() {
    snapshotRequestCount += 1;
    try {
      const answer = await snapshotLoader();
      snapshot = keepUnchangedRows(snapshot, answer);
      snapshotError = '';
      if (actionError) {
        actionErrorAge += 1;
        if (actionErrorAge >= 2) clearActionError();
      } else {
        actionErrorAge = 0;
      }
    } catch (failure) {
      snapshotError = readFailureText(failure);
      // A failed read breaks the run of good reads.
      actionErrorAge = 0;
    }
    publish();
    const target = workspace.target();
    if (target && ownerLineSync.hasRecord(target)) syncOwnerLine(target, false);
  }

  function refresh() {
    if (refreshInFlight) {
      refreshPending = true;
      return refreshInFlight;
    }
    const loop = (async () => {
      try {
        do {
          refreshPending = false;
          await runRefresh();
        } while (refreshPending);
        return snapshot;
      } finally {
        // Forgotten before the promise settles, so a later call starts a new
        // loop instead of joining one that is ending.
        refreshInFlight = null;
      }
    })();
    refreshInFlight = loop;
    return loop;
  }

  const backgroundRefresh = () => {
    refresh().catch(noop);
  };

  // -------------------------------------------------------------------------
  // Field offices

  async function loadFieldOffice(orvikId, filter = {}) {
    const id = trimmedId(orvikId);
    if (!id) return null;
    try {
      const answer = await desktopProjectionFieldOffice(id, filter);
      fieldOffices.set(id, answer);
      fieldErrors.delete(id);
      publish();
      return answer;
    } catch (failure) {
      fieldErrors.set(id, readFailureText(failure));
      fieldOffices.delete(id);
      publish();
      return null;
    }
  }

  async function loadFieldOfficesBatch(orvikIds, filterForId, { concurrency = FIELD_OFFICE_MAX_CONCURRENCY,
    timeoutMs = FIELD_OFFICE_TIMEOUT_MS } = {}) {
    const ids = [...new Set((Array.isArray(orvikIds) ? orvikIds : []).map(trimmedId).filter(Boolean))];
    const limit = Math.max(FIELD_OFFICE_MIN_TIMEOUT_MS, Number.isFinite(Number(timeoutMs)) ? Number(timeoutMs)
      : FIELD_OFFICE_TIMEOUT_MS);
    const requested = Math.floor(Number(concurrency));
    const workers = Math.min(FIELD_OFFICE_MAX_CONCURRENCY, Math.max(1, Number.isFinite(requested) ? requested : 4),
      ids.length);
    const timedOutText = `Search timed out after ${Math.round(limit / 1000)}s; showing partial results.`;
    const summary = { total: ids.length, answered: [], timedOut: [], errors: {} };
    let next = 0;

    async function readOne(id) {
      const filter = typeof filterForId === 'function' ? filterForId(id) : {};
      let timer = null;
      const timeout = new Promise((resolve) => {
        timer = setTimeout(() => resolve({ timedOut: true }), limit);
      });
      const read = Promise.resolve()
        .then(() => desktopProjectionFieldOffice(id, filter ?? {}))
        .then((answer) => ({ answer }), (failure) => ({ failure }));
      const outcome = await Promise.race([read, timeout]);
      clearTimeout(timer);
      if (outcome.timedOut) {
        fieldErrors.set(id, timedOutText);
        summary.errors[id] = timedOutText;
        summary.timedOut.push(id);
      } else if ('failure' in outcome) {
        const text = readFailureText(outcome.failure);
        fieldOffices.delete(id);
        fieldErrors.set(id, text);
        summary.errors[id] = text;
        summary.answered.push(id);
      } else {
        fieldOffices.set(id, outcome.answer);
        fieldErrors.delete(id);
        summary.answered.push(id);
      }
      publish();
    }

    async function worker() {
      while (next < ids.length) {
        const id = ids[next];
        next += 1;
        await readOne(id);
      }
    }

    await Promise.all(Array.from({ length: workers }, worker));
    publish();
    return summary;
  }

  // -------------------------------------------------------------------------
  // Writes and their settlement

  function beginAction() {
    clearActionError();
  }

  function failAction(failure, text) {
    actionError = text;
    actionErrorDetail = failure;
  }

  // A reload after a mutation is a second event and no evidence about the
  // first: it never throws and never sets the action error.
  async function refreshAfterMutation() {
    try {
      await refresh();
    } catch {
      try {
        await refresh();
      } catch {
        // Left to the standing poll.
      }
    }
  }

  async function settleMutation(call, { refreshOnFailure = true, afterRefresh = null } = {}) {
    beginAction();
    let answer;
    try {
      answer = await call();
    } catch (failure) {
      failAction(failure, errorMessage(failure));
      if (refreshOnFailure) await refreshAfterMutation();
      publish();
      return null;
    }
    await refreshAfterMutation();
    if (typeof afterRefresh === 'function') afterRefresh(answer);
    return answer;
  }

  async function plainAction(call, typed) {
    beginAction();
    try {
      return await call();
    } catch (failure) {
      failAction(failure, typed ? featureActionErrorMessage(failure) : plainText(failure));
      publish();
      return null;
    }
  }

  async function silently(call) {
    try {
      return await call();
    } catch {
      return null;
    }
  }

  const store = {
    start() {
      if (!stopped) return;
      stopped = false;
      lifetime += 1;
      unsubscribe = eventSubscriber(intake.onDaemonEvent) ?? noop;
      backgroundRefresh();
      pollTimer = setInterval(backgroundRefresh, pollMs);
      focusWindow()?.addEventListener?.('focus', onWindowFocus);
    },
    stop() {
      stopped = true;
      if (pollTimer !== null) clearInterval(pollTimer);
      pollTimer = null;
      focusWindow()?.removeEventListener?.('focus', onWindowFocus);
      ownerLineSync.clearReconcile();
      // The reads still waiting their turn in a lane are dropped with the
      // lane's timer: a stopped store reads nothing more and leaves nothing
      // pending. A read already with the daemon settles as it would.
      readScheduler.dropQueued?.(new Error(STOPPED_READ));
      const end = unsubscribe;
      unsubscribe = noop;
      if (typeof end === 'function') end();
      setWorkspaceSubscription('', { force: Boolean(workspace.connected()) });
    },
    isStopped: () => stopped,
    lifetime: () => lifetime,
    refresh,
    diagnostics() {
      return {
        inFlight: refreshInFlight ? 1 : 0,
        pendingGeneration: refreshPending ? 1 : 0,
        snapshotRequestCount,
        publishCount,
        pollMs,
      };
    },
    setWorkspaceSubscription,
    retryWorkspaceSubscription: (orvikId) => workspace.retry(orvikId),
    getWorkspaceSubscription: subscription,
    loadFieldOffice,
    loadFieldOfficesBatch,
    getSnapshot: () => snapshot,
    getError: () => actionError || snapshotError,
    getErrorDetail: () => actionErrorDetail,
    getActionError: () => actionError,
    getSnapshotError: () => snapshotError,
    clearActionError() {
      if (!actionError) return;
      clearActionError();
      publish();
    },

    createOrvik: (request) => settleMutation(() => createOrvikLoader(request)),
    setDivision: (orvikId, name) => settleMutation(() => setDivisionLoader(orvikId, name)),
    // A refused rename changed nothing, so it reads nothing back.
    renameOrvik: (orvikId, name) => settleMutation(() => renameOrvikLoader(orvikId, name), { refreshOnFailure: false }),
    setOrvikIconLetters: (orvikId, letters) =>
      settleMutation(() => setIconLettersLoader(orvikId, letters), { refreshOnFailure: false }),
    archiveOrvik: (orvikId) => settleMutation(() => archiveLoader(orvikId)),
    setDefaultOrvik: (orvikId) => settleMutation(() => defaultOrvikLoader(orvikId)),
    unarchiveOrvik: (orvikId) => settleMutation(() => unarchiveLoader(orvikId)),
    backupExport: ({ orvikId, password, destDir = '', includeJournal = false } = {}) =>
      settleMutation(() => backupExportLoader({ orvikId, password, destDir, includeJournal })),
    backupRestore: ({ orvikId, password, filePath } = {}) =>
      settleMutation(() => backupRestoreLoader({ orvikId, password, filePath })),
    connectBot(orvikId) {
      return settleMutation(async () => {
        const answer = await connectLoader(orvikId);
        const refused = connectFailure(answer);
        if (refused) failAction(answer, refused);
        return answer;
      }, { afterRefresh: () => { if (actionError) publish(); } });
    },
    async createDefaultOrvik() {
      let answer;
      let failure = null;
      try {
        answer = await createDefaultOrvikLoader();
      } catch (error) {
        failure = { error };
      }
      await refreshAfterMutation();
      if (failure) throw failure.error;
      return answer;
    },
    async disconnectBot(orvikId) {
      beginAction();
      await disconnectLoader(orvikId);
      return refresh();
    },

    contactDelete: (orvikId, contactId) => plainAction(() => desktopContactDelete(orvikId, contactId), true),
    contactDeleteConfirm: (orvikId, contactId, pendingConfirmationId) =>
      plainAction(() => desktopContactDeleteConfirm(orvikId, contactId, pendingConfirmationId), true),
    feedbackContactAdd: (orvikId) => plainAction(() => desktopFeedbackContactAdd(orvikId), true),
    feedbackSend: (orvikId, text, receiptId = '', clientOperationId = '') =>
      plainAction(() => feedbackSendLoader(orvikId, text, receiptId, clientOperationId), true),
    transferSend: (orvikId, contactId, filePath) =>
      plainAction(() => desktopTransferSend(orvikId, contactId, filePath), false),
    contactSetAlias: (orvikId, contactId, alias) =>
      plainAction(() => desktopContactSetAlias(orvikId, contactId, alias), false),
    contactSetNote: (orvikId, contactId, note) =>
      plainAction(() => desktopContactSetNote(orvikId, contactId, note), false),
    skillCatalogRemove: (orvikId, catalogId) =>
      plainAction(() => desktopSkillCatalogRemove({ orvikId, catalogId }), false),
    sendAs: (orvikId, contactId, body, idempotencyKey = '') =>
      plainAction(() => desktopSendAs(orvikId, contactId, body, idempotencyKey), false),
    applyCardPatch: (orvikId, cardPatch) => plainAction(() => desktopApplyCardPatch(orvikId, cardPatch), false),

    async contactList(orvikId) {
      const key = `${asText(orvikId)}\0`;
      try {
        const answer = await contactListLoader(orvikId);
        contactReadErrors.delete(key);
        return answer;
      } catch (failure) {
        contactReadErrors.set(key, errorMessage(failure));
        return null;
      }
    },
    pairingRequests: (orvikId) => silently(() => desktopPairingRequests(orvikId)),
    feedbackStatus: (orvikId, receiptId = '', clientOperationId = '') =>
      silently(() => feedbackStatusLoader(orvikId, receiptId, clientOperationId)),

    contactHistory(orvikId, contactId, messageId = '') {
      const resource = `history:${asText(contactId)}${messageId ? `:message:${messageId}` : ''}`;
      return readScoped(orvikId, resource, () => contactHistoryLoader(orvikId, contactId, messageId), 2);
    },
    conversationSummaries(opts = {}) {
      return readScoped('', 'summaries', () => summariesLoader(opts), opts?.force ? 1 : 0);
    },
    transferOffers: (orvikId) => readScoped(orvikId, 'offers', () => transferOffersLoader(orvikId), 0),
    transferHistory(orvikId, contactId, { urgent = false } = {}) {
      return readScoped(orvikId, `files:${asText(contactId)}`, () => transferHistoryLoader(orvikId, contactId), 1,
        Boolean(urgent));
    },

    getReadState: (orvikId, resource) => scoped.state(orvikId, resource),
    getContactReadError(orvikId, contactId = '', messageId = '') {
      if (!contactId) return contactReadErrors.get(`${asText(orvikId)}\0`) ?? '';
      const resource = `history:${asText(contactId)}${messageId ? `:message:${messageId}` : ''}`;
      return scoped.state(orvikId, resource)?.error?.legacy_message ?? '';
    },
    loadOwnerLine: (orvikId, opts = {}) => ownerLineSync.loadOwnerLine(orvikId, opts),
    sendOwnerOrder: ownerLineSync.sendOwnerOrder,
    sendOwnerTask: ownerLineSync.sendOwnerTask,
    ownerTaskOperationStatus: ownerLineSync.ownerTaskOperationStatus,
    confirmOwnerCard: ownerLineSync.confirmOwnerCard,
    localDelete: ownerLineSync.localDelete,
    observeOwnerTasks: ownerLineSync.observeOwnerTasks,
    invalidateOwnerTasks: ownerLineSync.invalidateOwnerTasks,
    getTaskObservation: ownerLineSync.getTaskObservation,
    getTaskCandidates: ownerLineSync.getTaskCandidates,

    pairingRequestDecide: writeSettlement.pairingRequestDecide,
    transferDecide: writeSettlement.transferDecide,
    getWriteState: writeSettlement.getWriteState,
    getWriteRefusal: writeSettlement.getWriteRefusal,
    getWriteCooldownMs: writeSettlement.getWriteCooldownMs,
    readBackWrite: writeSettlement.readBackWrite,
    dismissWriteState: writeSettlement.dismissWriteState,

    setReadFocus(focusByOrvik) {
      if (typeof readScheduler.setFocus === 'function') readScheduler.setFocus(focusByOrvik);
    },
  };
  return store;
}
