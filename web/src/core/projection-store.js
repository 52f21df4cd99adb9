// The page's one reader of the projection snapshot and of the daemon events
// the desktop pushes. It keeps the snapshot and its error, the workspace
// subscription of the orvik on screen, the recent events and the field
// offices, and publishes them as one payload only when something a screen
// could show really changed.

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
import { normalizeReadFailure } from './error-presentation.js';
import { featureActionErrorMessage } from './runtime-acquisition-model.js';
import {
  createGenerationGate, createOrvikLifecycleLog, parseJournalChangedEvent, parseOrvikLifecycleEvent,
} from './orvik-lifecycle-model.js';
import { createReadScheduler, parseFileActivityEvent } from './file-activity-model.js';
import { groupMembershipSignal } from './notification-handoff-model.js';
import { createOwnerLineSync } from './owner-line-sync.js';
import { createWriteSettlement } from './write-settlement.js';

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
export const VOLATILE_SEMANTIC_KEYS = Object.freeze(['generated_at_ms']);
const PUBLISHED_EVENT_COUNT = 20;
const DEDUPE_CAPACITY = 256;
const FIELD_OFFICE_MAX_CONCURRENCY = 4;
const FIELD_OFFICE_TIMEOUT_MS = 2_000;
const FIELD_OFFICE_MIN_TIMEOUT_MS = 250;
const FALLBACK_FAILURE = 'This request could not be completed.';
const WORKSPACE_INTERRUPTED = 'Workspace updates were interrupted.';

const asText = (value) => (value === null || value === undefined ? '' : String(value));

// The comparison text of a payload: build-time stamps are left out at any
// depth, so an answer that differs only by when it was built repaints nothing.
export function semanticJson(value) {
  return JSON.stringify(value, (key, inner) => (VOLATILE_SEMANTIC_KEYS.includes(key) ? undefined : inner));
}

// Whether two values parsed from JSON hold the same data, keys in the same order.
function sameData(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let at = 0; at < a.length; at += 1) if (!sameData(a[at], b[at])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const keys = Object.keys(a);
  const others = Object.keys(b);
  if (keys.length !== others.length) return false;
  for (let at = 0; at < keys.length; at += 1) {
    if (keys[at] !== others[at] || !sameData(a[keys[at]], b[keys[at]])) return false;
  }
  return true;
}

/**
 * A new snapshot whose roster rows that hold the same data as a row of the
 * last one are that last row, and whose roster is the last one when every
 * row is. Each poll parses a whole new answer, and what screens make of a
 * row (its card, its counts) is kept while it is the same row: with
 * thousands of orviks, one changed orvik is then one row to make again.
 * A last row stands for one new row at most.
 */
export function keepUnchangedRows(before, after) {
  const last = before?.roster;
  const next = after?.roster;
  if (!Array.isArray(last) || !Array.isArray(next) || !last.length || !next.length) return after;
  let byId = null;
  const taken = new Set();
  let kept = 0;
  const roster = next.map((row, at) => {
    let was = last[at];
    if (was?.orvik_id !== row?.orvik_id || taken.has(was)) {
      if (!byId) {
        byId = new Map();
        for (const one of last) if (!byId.has(one?.orvik_id)) byId.set(one?.orvik_id, one);
      }
      was = byId.get(row?.orvik_id);
    }
    if (was === undefined || taken.has(was) || !sameData(was, row)) return row;
    taken.add(was);
    if (was === last[at]) kept += 1;
    return was;
  });
  return { ...after, roster: kept === last.length && roster.length === last.length ? last : roster };
}

// Whether two payloads have the same semantic text, found without writing
// either out. A publication keeps the payload it compared last, and what did
// not change since is the very same object in the new one: the roster rows
// that held the same data (`keepUnchangedRows`), an owner line's notes, a
// field office's answer. Such a part is the same at no cost, so a
// publication compares only the parts that were replaced, and of those only
// down to the first difference. Published parts are never changed in place:
// a changed part is always a new object.
const volatileKeys = new Set(VOLATILE_SEMANTIC_KEYS);

// Objects and arrays that JSON writes member by member; anything else is
// compared by its own JSON text.
const isComposite = (value) => value !== null && typeof value === 'object' && typeof value.toJSON !== 'function';

// The keys JSON writes of an object: neither a build stamp nor a member it leaves out.
function writtenKeys(value) {
  const keys = Object.keys(value);
  let kept = null;
  for (let at = 0; at < keys.length; at += 1) {
    const inner = value[keys[at]];
    const left = volatileKeys.has(keys[at]) || inner === undefined || typeof inner === 'function'
      || typeof inner === 'symbol' || (inner !== null && typeof inner === 'object' && !isComposite(inner)
        && semanticJson(inner) === undefined);
    if (left && !kept) kept = keys.slice(0, at);
    else if (!left && kept) kept.push(keys[at]);
  }
  return kept ?? keys;
}

// `inArray`: a member JSON leaves out is written as null inside an array.
function sameSemantic(a, b, inArray = false) {
  if (a === b) return true;
  if (!isComposite(a) || !isComposite(b)) {
    const left = semanticJson(a);
    const right = semanticJson(b);
    return inArray ? (left ?? 'null') === (right ?? 'null') : left === right;
  }
  const list = Array.isArray(a);
  if (list !== Array.isArray(b)) return false;
  if (list) {
    if (a.length !== b.length) return false;
    for (let at = 0; at < a.length; at += 1) if (!sameSemantic(a[at], b[at], true)) return false;
    return true;
  }
  const keys = writtenKeys(a);
  const others = writtenKeys(b);
  if (keys.length !== others.length) return false;
  for (let at = 0; at < keys.length; at += 1) {
    if (keys[at] !== others[at] || !sameSemantic(a[keys[at]], b[keys[at]])) return false;
  }
  return true;
}

export function errorMessage(error) {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object') {
    if (typeof error.message === 'string' && error.message) return error.message;
    if (error.error !== null && typeof error.error === 'object' && typeof error.error.message === 'string'
      && error.error.message) return error.error.message;
    return FALLBACK_FAILURE;
  }
  return String(error);
}

// The plain text of a failed action: an error's message, a text unchanged.
// An object without a sentence of its own still gets one, so that a failed
// action never leaves the alert empty.
const plainText = errorMessage;

// The sentence of a failed background read (snapshot, field office). The
// backend answers typed failures as objects; one without a message of its
// own is read the way the error presentation reads it, so what is kept is
// always a sentence, never an object's text form.
function readFailureText(failure) {
  const text = errorMessage(failure);
  if (text !== FALLBACK_FAILURE || failure === null || typeof failure !== 'object') return text;
  const read = normalizeReadFailure(failure);
  return read.typed_message || String(read.legacy_message ?? '').trim() || FALLBACK_FAILURE;
}

function trimmedId(value) {
  return typeof value === 'string' ? value.trim() : asText(value).trim();
}

function createDedupeMemory(capacity = DEDUPE_CAPACITY) {
  const keys = new Set();
  const order = [];
  return {
    // True when the key is new (and now remembered).
    add(key) {
      if (keys.has(key)) return false;
      keys.add(key);
      order.push(key);
      while (order.length > capacity) keys.delete(order.shift());
      return true;
    },
  };
}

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

  // Workspace subscription.
  let wsTarget = '';
  let wsConnected = '';
  let wsState = 'idle';
  let wsError = '';
  let wsGeneration = 0;
  let wsApplied = 0;
  let wsForceGeneration = 0;
  let drainClaim = null;

  // Events and their routing.
  const daemonEvents = [];
  const pendingOwnerLineInvalidations = new Set();
  const pairingMemory = createDedupeMemory();
  const groupMembershipMemory = createDedupeMemory();
  const lifecycleLog = createOrvikLifecycleLog();
  const journalGate = createGenerationGate();
  const fileActivityGate = createGenerationGate();

  // Field offices and the owner-line copies published beside them.
  const fieldOffices = new Map();
  const fieldErrors = new Map();
  const ownerLines = new Map();
  const ownerLineErrors = new Map();

  // Scoped reads.
  const readStates = new Map();
  const readFlights = new Map();
  const contactReadErrors = new Map();

  function subscription() {
    return { targetId: wsTarget, connectedId: wsConnected, state: wsState, error: wsError };
  }

  function buildPayload() {
    return {
      snapshot,
      error: actionError || snapshotError,
      daemonEvents: daemonEvents.slice(-PUBLISHED_EVENT_COUNT),
      fieldOffices: Object.fromEntries(fieldOffices),
      fieldErrors: Object.fromEntries(fieldErrors),
      ownerLines: Object.fromEntries(ownerLines),
      ownerLineErrors: Object.fromEntries(ownerLineErrors),
      workspaceSubscription: subscription(),
      lifecycleEvents: lifecycleLog.events(),
      orvikLifecycle: lifecycleLog.states(),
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
    workspaceTarget: () => wsTarget,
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
    if (wsTarget && ownerLineSync.hasRecord(wsTarget)) syncOwnerLine(wsTarget, false);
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
  // Workspace subscription

  function claimWorkspaceDrain() {
    if (drainClaim) return drainClaim;
    const claim = { started: false };
    claim.promise = new Promise((resolve, reject) => {
      claim.resolve = resolve;
      claim.reject = reject;
    });
    // Paints set the target without awaiting; a failure still reaches any
    // caller that does await it.
    claim.promise.catch(noop);
    drainClaim = claim;
    return claim;
  }

  function startClaimedDrain(claim) {
    if (claim.started) return;
    claim.started = true;
    drainWorkspaceSubscription(claim);
  }

  async function drainWorkspaceSubscription(claim) {
    let failure = null;
    let failed = false;
    try {
      while (wsApplied < wsGeneration) await drainPass();
    } catch (error) {
      failed = true;
      failure = error;
    }
    if (drainClaim === claim) drainClaim = null;
    if (wsApplied < wsGeneration && !drainClaim) startClaimedDrain(claimWorkspaceDrain());
    if (failed) claim.reject(failure);
    else claim.resolve(subscription());
  }

  function markApplied(generation) {
    wsApplied = Math.max(wsApplied, generation);
  }

  function connectFailure(answer) {
    if (answer === null || typeof answer !== 'object') return '';
    const error = answer.error;
    return typeof error === 'string' ? error : error ? errorMessage(error) : '';
  }

  async function drainPass() {
    const generation = wsGeneration;
    const target = wsTarget;
    const forced = wsForceGeneration !== 0 && wsForceGeneration === generation;
    const isCurrent = () => wsGeneration === generation && wsTarget === target;

    if (wsConnected && (wsConnected !== target || forced)) {
      const leaving = wsConnected;
      try {
        await disconnectLoader(leaving);
        if (wsConnected === leaving) wsConnected = '';
      } catch (failure) {
        if (wsGeneration === generation) {
          wsState = 'error';
          wsError = errorMessage(failure);
          markApplied(generation);
          publish();
          return;
        }
      }
    }
    if (wsGeneration !== generation) {
      markApplied(generation);
      return;
    }
    if (!target) {
      wsState = 'idle';
      wsError = '';
      markApplied(generation);
      publish();
      return;
    }
    if (wsConnected === target && !forced) {
      wsState = 'current';
      wsError = '';
      markApplied(generation);
      publish();
      return;
    }

    let failure = null;
    let connected = false;
    try {
      const answer = await connectLoader(target);
      const refused = connectFailure(answer);
      if (refused) failure = refused;
      else connected = true;
    } catch (error) {
      failure = error;
    }

    if (connected && !isCurrent()) {
      // Connected although nobody wants it any more: undo it.
      wsConnected = target;
      try {
        await disconnectLoader(target);
        if (wsConnected === target) wsConnected = '';
        markApplied(generation);
      } catch (error) {
        wsState = 'error';
        wsError = errorMessage(error);
        markApplied(wsGeneration);
        publish();
      }
      return;
    }
    if (connected) {
      wsConnected = target;
      wsState = 'current';
      wsError = '';
      // Failures from the start-up window are stale by definition.
      fieldErrors.delete(target);
      ownerLineSync.clearError(target);
      if (pendingOwnerLineInvalidations.delete(target)) syncOwnerLine(target, true);
    } else if (isCurrent()) {
      wsState = 'error';
      wsError = errorMessage(failure);
    }
    markApplied(generation);
    publish();
  }

  function setWorkspaceSubscription(orvikId, { force = false } = {}) {
    const id = trimmedId(orvikId);
    if (!force && id === wsTarget) {
      if (drainClaim) return drainClaim.promise;
      // A `connecting` target whose drain was lost is re-armed below.
      if (wsState !== 'connecting') return Promise.resolve(subscription());
    }
    wsTarget = id;
    wsGeneration += 1;
    wsForceGeneration = force ? wsGeneration : 0;
    wsState = id ? 'connecting' : 'idle';
    wsError = '';
    // Ownership is settled before any page code runs, so a throwing
    // `onChange` cannot leave a generation without a drain.
    const claim = claimWorkspaceDrain();
    let thrown = null;
    try {
      publish();
    } catch (error) {
      thrown = { error };
    }
    startClaimedDrain(claim);
    if (thrown) throw thrown.error;
    return claim.promise;
  }

  function retryWorkspaceSubscription(orvikId) {
    const id = trimmedId(orvikId);
    if (!id) return Promise.reject(new Error('Choose which ORvik to check again.'));
    return setWorkspaceSubscription(id, { force: true });
  }

  // -------------------------------------------------------------------------
  // Daemon events

  function recordEvent(event, marker) {
    const recorded = { ...event, seenAtMs: now() };
    if (marker) recorded[marker] = true;
    daemonEvents.push(recorded);
    while (daemonEvents.length > PUBLISHED_EVENT_COUNT) daemonEvents.shift();
  }

  function onDaemonEvent(event) {
    const orvikId = trimmedId(event?.orvik_id) || trimmedId(event?.orvikId);
    if (!orvikId) {
      backgroundRefresh();
      return;
    }
    const kind = event.kind;
    if (kind === 'open' || kind === 'connection_error') onNotificationConnection(orvikId, kind);
    if (kind === 'open') {
      // A restarted daemon may count its revisions from below the old mark,
      // and nothing is replayed on reconnect.
      fileActivityGate.forget(orvikId);
      onFeedbackReceiptsChanged(orvikId);
    }
    if (kind === 'feedback_receipts_changed') {
      onFeedbackReceiptsChanged(orvikId);
      return;
    }
    if (kind === 'friend_request' || kind === 'pairing_decision') {
      const id = trimmedId(event.payload?.id);
      const fresh = id ? pairingMemory.add(`${orvikId}:${kind}:${id}`) : true;
      if (fresh) (kind === 'friend_request' ? onFriendRequest : onPairingDecision)(orvikId, event);
    }
    if (kind === 'system' || kind === 'unread_summary') onNotificationEvent(orvikId, event);
    if (kind === 'new_message' || kind === 'group_message') onInboxMessage(orvikId, event);
    if (kind === 'group_invited' || kind === 'group_joined') {
      const signal = groupMembershipSignal(event, orvikId);
      if (!signal || !groupMembershipMemory.add(`${signal.orvikId}:${kind}:${signal.eventId}`)) return;
      recordEvent(event, 'groupMembership');
      publish();
      onGroupMembership(orvikId, signal);
      return;
    }
    if (kind === 'orvik_lifecycle') {
      const entry = parseOrvikLifecycleEvent(event, orvikId);
      if (!entry || !lifecycleLog.record(entry)) return;
      recordEvent(event, 'lifecycle');
      publish();
      backgroundRefresh();
      onOrvikLifecycle(orvikId, entry);
      return;
    }
    if (kind === 'journal_changed') {
      const entry = parseJournalChangedEvent(event, orvikId);
      const inScope = fieldOffices.has(orvikId) || orvikId === wsTarget || orvikId === wsConnected;
      // An out-of-scope event does not move the gate.
      if (!entry || !inScope || !journalGate.accept(orvikId, entry.generation)) return;
      recordEvent(event, 'journal');
      publish();
      onJournalChanged(orvikId, entry);
      return;
    }
    if (kind === 'file_activity_changed') {
      const activity = parseFileActivityEvent(event, orvikId);
      if (!activity || !fileActivityGate.accept(orvikId, activity.revision)) return;
      recordEvent(event, 'fileActivity');
      publish();
      onFileActivity(orvikId, activity);
      return;
    }
    if (orvikId !== wsTarget || orvikId !== wsConnected) {
      if (orvikId === wsTarget || orvikId === wsConnected) {
        // The workspace of this orvik is being opened or closed; without a
        // record the event would be lost.
        recordEvent(event, 'deferred');
        if (kind === 'owner_note') pendingOwnerLineInvalidations.add(orvikId);
        publish();
      }
      return;
    }
    recordEvent(event);
    if (kind === 'connection_error') {
      const message = event.payload?.message;
      wsState = 'error';
      wsError = typeof message === 'string' && message.trim() ? message : WORKSPACE_INTERRUPTED;
    } else {
      wsState = 'current';
      wsError = '';
    }
    if (kind === 'owner_note') {
      // Anything may have moved a task; the sync that follows re-reads the
      // waiting ones.
      ownerLineSync.withdrawOwnerTasks(orvikId);
      syncOwnerLine(orvikId, true);
    }
    publish();
    backgroundRefresh();
  }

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

  function notifyReadState(readState) {
    try {
      onReadState({ ...readState });
    } catch {
      // A broken hook cannot break the read.
    }
  }

  const readAsks = new Map();
  function readScoped(orvikId, resource, read, priority, urgent = false) {
    const id = asText(orvikId);
    const key = JSON.stringify([id, resource]);
    const running = readFlights.get(key);
    if (running) {
      // A read not yet handed to the lane takes the ask with it; one already queued is promoted there.
      const asked = readAsks.get(key);
      if (asked) {
        asked.priority = Math.max(asked.priority, priority);
        asked.urgent = asked.urgent || Boolean(urgent);
      }
      readScheduler.promote?.(id, resource, priority, { urgent });
      return running;
    }
    const previous = readStates.get(key);
    const generation = (previous?.generation ?? 0) + 1;
    readStates.set(key, { orvikId: id, resource, generation, phase: 'loading', error: previous?.error ?? null });
    const isNewest = () => readStates.get(key)?.generation === generation;
    const settle = (phase, error) => {
      const next = { ...readStates.get(key), phase, error };
      readStates.set(key, next);
      notifyReadState(next);
    };
    let flight = null;
    const asked = { priority, urgent: Boolean(urgent) };
    readAsks.set(key, asked);
    flight = (async () => {
      await null;
      readAsks.delete(key);
      try {
        const answer = await readScheduler.read(id, resource, read, {
          priority: asked.priority,
          urgent: asked.urgent,
          onFailure: (failure, { retry } = {}) => {
            if (isNewest()) settle(retry ? 'waiting' : 'failed', normalizeReadFailure(failure));
          },
        });
        if (isNewest()) settle('succeeded', null);
        return answer;
      } catch {
        return null;
      } finally {
        if (readFlights.get(key) === flight) readFlights.delete(key);
      }
    })();
    readFlights.set(key, flight);
    return flight;
  }

  const store = {
    start() {
      if (!stopped) return;
      stopped = false;
      lifetime += 1;
      unsubscribe = eventSubscriber(onDaemonEvent) ?? noop;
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
      const end = unsubscribe;
      unsubscribe = noop;
      if (typeof end === 'function') end();
      setWorkspaceSubscription('', { force: Boolean(wsConnected) });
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
    retryWorkspaceSubscription,
    getWorkspaceSubscription: subscription,
    loadFieldOffice,
    loadFieldOfficesBatch,
    getSnapshot: () => snapshot,
    getError: () => actionError || snapshotError,
    getErrorDetail: () => actionErrorDetail,
    getActionError: () => actionError,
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

    getReadState(orvikId, resource) {
      const found = readStates.get(JSON.stringify([asText(orvikId), resource]));
      return found ? { ...found } : null;
    },
    getContactReadError(orvikId, contactId = '', messageId = '') {
      if (!contactId) return contactReadErrors.get(`${asText(orvikId)}\0`) ?? '';
      const resource = `history:${asText(contactId)}${messageId ? `:message:${messageId}` : ''}`;
      return readStates.get(JSON.stringify([asText(orvikId), resource]))?.error?.legacy_message ?? '';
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
