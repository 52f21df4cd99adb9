// The readiness rules: the banner of an unreadable binding store, the
// bounds on the workspace connect and disconnect calls, the Readiness card's
// verdict and chips, the duty-aware roster and the duty contract an AI app
// is granted. The connect card's model and the session rows stand in their
// own modules; every rule is still read from here.

import { T, statusLabelWord } from './vocab.js';
import { isRecord } from './connect-card-model.js';
export {
  CONNECT_CARD_STATES, CONNECT_CARD_TITLE, CONNECT_CARD_UI, CONNECT_CODE_STATES, CONNECT_METHOD_NOT_READY_DETAIL,
  CONNECT_NOTE_MAX_CHARS, CONNECT_NOTE_PREFIX, connectCardSteps, connectCardView, connectHandoffView, connectNoteLine,
  connectOrvikOptions, connectRejectionView, formatConnectExpiry, formatPublicOrvikId, HANDOFF_ROUTE,
  handoffRouteView, isAbsoluteBinaryPath, isPublicIdAlphabet, MCP_SERVER_ARGS, MCP_SERVER_NAME, mcpServerTuple,
  normalizeConnectCode, normalizeFullPublicOrvikId, settledConnectStatus, SYS_CONNECT_DESTINATION,
} from './connect-card-model.js';
export {
  AUTHORITATIVE_SELECTION_SOURCE, BINDING_RECOVERY, bindingRecoveryView, COPY_SESSION_ID_LABEL, DISPUTED_PROGRAM_NOTE, hostProgramView, reachabilityView,
  READINESS_SESSION_SCHEMA, readinessDrivingNow, safeReadinessSessions, SEAT_RECOVERY_READ_SCHEMA,
  SEAT_RECOVERY_ROW_SCHEMA, seatRecoveryReadComplete, seatRecoveryRowView, seatRecoverySettlement, seatRecoveryWords,
  SESSION_NOT_IDENTIFIED_LABEL, SESSION_RECEIVE_LABEL, SESSION_RECEIVE_STATES, sessionReceiveProjection,
  sessionReceiveView, taskWaitExplanation, UNIDENTIFIED_PROGRAM_LABEL, UNNAMED_PROGRAM_LABEL,
} from './session-rows-model.js';

const BINDING_STORE_BODIES = Object.freeze({
  update_required: "Quillmere needs an update before it can read this device's ORviks. Until then, which ORviks are online is unknown — nothing was removed.",
  retry: "Quillmere could not check this device's ORviks just now. Which ORviks are online is unknown; try again in a moment.",
});
const BINDING_STORE_OTHER = "Part of this device's ORvik data cannot be read safely right now. Which ORviks are online is unknown — your data stays on this device.";

// An unreadable binding store means who is on duty is unknown, never an
// empty roster; the banner says so. Nothing for any other snapshot.
export function bindingStoreAlert(snapshot) {
  if (snapshot?.binding_store_state !== 'unavailable') return null;
  const recovery = String(snapshot.binding_store_recovery ?? '').toLowerCase() || 'recovery_options';
  return { recovery, body: Object.hasOwn(BINDING_STORE_BODIES, recovery) ? BINDING_STORE_BODIES[recovery] : BINDING_STORE_OTHER };
}

// Bounds on the workspace connect and disconnect calls: a healthy first
// start of an orvik's daemon takes up to 20 s, so a call that has not
// answered in 25 s turns into a failure the owner can retry instead of a
// workspace that says "starting" for good.

export const WORKSPACE_CONNECT_TIMEOUT_MS = 25_000;
const TIMEOUT_MESSAGE = "This workspace could not reach this ORvik's local service in time.";

function validLimit(timeoutMs) {
  if (typeof timeoutMs !== 'number' || !(timeoutMs > 0)) throw new RangeError('A workspace time limit must be a positive number.');
  return timeoutMs;
}

function raceTimer(promise, timeoutMs, timers) {
  return new Promise((resolve, reject) => {
    const handle = timers.setTimer(() => reject(new Error(TIMEOUT_MESSAGE)), timeoutMs);
    promise.then(
      (value) => { timers.clearTimer(handle); resolve(value); },
      (failure) => { timers.clearTimer(handle); reject(failure); },
    );
  });
}

const defaultTimers = {
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (handle) => clearTimeout(handle),
};

// One shared call per orvik (its id trimmed, so ' a' and 'a' are one orvik);
// each caller waits at most `timeoutMs`. A connect that lands after every
// caller gave up is undone through `onLateSuccess`, given the answer and the
// arguments the connect was started with; the next call for that orvik waits
// for that clean-up.
export function withWorkspaceConnectTimeout(connect, {
  timeoutMs = WORKSPACE_CONNECT_TIMEOUT_MS, onLateSuccess, setTimer, clearTimer,
} = {}) {
  if (typeof connect !== 'function') throw new TypeError('A workspace connect function is required.');
  if (typeof onLateSuccess !== 'function') throw new TypeError('A late-success handler is required.');
  const limit = validLimit(timeoutMs);
  const timers = { setTimer: setTimer ?? defaultTimers.setTimer, clearTimer: clearTimer ?? defaultTimers.clearTimer };
  const inFlight = new Map();
  const cleanups = new Map();

  function startShared(key, args) {
    const flight = { waiting: 0 };
    flight.promise = Promise.resolve().then(() => connect(...args));
    flight.promise.then(
      (answer) => {
        inFlight.delete(key);
        if (flight.waiting > 0) return;
        const cleanup = Promise.resolve()
          .then(() => onLateSuccess(answer, ...args))
          .catch(() => {})
          .finally(() => { if (cleanups.get(key) === cleanup) cleanups.delete(key); });
        cleanups.set(key, cleanup);
      },
      () => { inFlight.delete(key); },
    );
    inFlight.set(key, flight);
    return flight;
  }

  return async function boundedConnect(...args) {
    const key = String(args[0] ?? '').trim();
    const cleanup = cleanups.get(key);
    if (cleanup) await cleanup;
    const flight = inFlight.get(key) ?? startShared(key, args);
    flight.waiting += 1;
    try {
      return await raceTimer(flight.promise, limit, timers);
    } finally {
      flight.waiting -= 1;
    }
  };
}

// A disconnect that answers late is simply ignored.
export function withWorkspaceDisconnectTimeout(disconnect, {
  timeoutMs = WORKSPACE_CONNECT_TIMEOUT_MS, setTimer, clearTimer,
} = {}) {
  if (typeof disconnect !== 'function') throw new TypeError('A workspace disconnect function is required.');
  const limit = validLimit(timeoutMs);
  const timers = { setTimer: setTimer ?? defaultTimers.setTimer, clearTimer: clearTimer ?? defaultTimers.clearTimer };
  return (orvikId, ...rest) => raceTimer(Promise.resolve().then(() => disconnect(orvikId, ...rest)), limit, timers);
}

// Whether a workspace start has outlasted its minute.

export const WORKSPACE_CONNECT_BUDGET_MS = 60_000;

/**
 * How long this very orvik has shown "starting": its stamp counts only when
 * `connectingSince.targetId` is the target, and only while the subscription
 * is connecting to it.
 */
export function workspaceConnectBudgetView({ subscription = null, targetId = '', connectingSince = null,
  now = Date.now(), budgetMs = WORKSPACE_CONNECT_BUDGET_MS } = {}) {
  const target = String(targetId ?? '').trim();
  const connecting = target !== '' && subscription?.targetId === target && subscription?.state === 'connecting';
  const stamp = connectingSince?.targetId === target ? Number(connectingSince.atMs) : 0;
  const budget = Number(budgetMs);
  if (!connecting || !(stamp > 0) || !(budget > 0)) {
    return Object.freeze({ connecting, exhausted: false, elapsedMs: 0, expiresAtMs: 0 });
  }
  const elapsedMs = Math.max(0, Number(now) - stamp);
  return Object.freeze({ connecting, exhausted: elapsedMs >= budget, elapsedMs, expiresAtMs: stamp + budget });
}

// ---------------------------------------------------------------------------
// The Readiness card's verdict: one status word, one sentence and at most
// two actions, decided only from what was measured. An input nobody read
// stays unknown; it never becomes "Not connected" or "Installed".

export const RECOVERY = Object.freeze({ updateRequired: 'update_required', setupRequired: 'setup_required', retry: 'retry',
  repairOptions: 'repair_options', recoveryOptions: 'recovery_options' });
/** The words for an AI app's task and its copy door, the same for every host program. */
export function hostTaskGuidance() {
  return Object.freeze({ taskLabel: T('agentSessionNoun'), copyLabel: T('agentCopyLabel') });
}

export const SERVICE_RECHECK_FAST_MS = 1_000;
export const SERVICE_RECHECK_SLOW_MS = 5_000;
export const SERVICE_RECHECK_FAST_ATTEMPTS = 5;
export const DEFAULT_HOST_KIND = 'claude-code';

/**
 * The service probe's next step: a settled check (not failed, not
 * starting) resets the count; otherwise the count grows and the probe looks
 * again after 1 s, from the fifth attempt after 5 s, without end. Only a
 * genuine `starting` is ever called timed out.
 */
export function nextServiceCheck({ serviceState = '', serviceError = '', attempts = 0 } = {}) {
  const stateWord = String(serviceState ?? '').trim().toLowerCase();
  if (!serviceError && stateWord !== 'starting') return Object.freeze({ attempts: 0, startingTimedOut: false, recheckInMs: 0 });
  const previous = Math.max(0, Math.floor(Number(attempts) || 0));
  const next = previous + 1;
  return Object.freeze({ attempts: next, startingTimedOut: stateWord === 'starting' && next >= SERVICE_RECHECK_FAST_ATTEMPTS,
    recheckInMs: next < SERVICE_RECHECK_FAST_ATTEMPTS ? SERVICE_RECHECK_FAST_MS : SERVICE_RECHECK_SLOW_MS });
}

/** With a list (an empty one included) the host must be on it; without one only claude-code counts. */
export function hostOnAutomaticConnectAxis(hostIntegrationSupported, hostKind = DEFAULT_HOST_KIND) {
  const kind = String(hostKind ?? '').trim() || DEFAULT_HOST_KIND;
  if (Array.isArray(hostIntegrationSupported)) return hostIntegrationSupported.some((host) => String(host ?? '').trim() === kind);
  return kind === DEFAULT_HOST_KIND;
}

const ON_DUTY_FIELDS = ['session_attached', 'identity_selected', 'runtime_healthy', 'bound', 'owner_line_ready'];

export function activationIsOnDuty(evidence) {
  return Boolean(evidence) && typeof evidence === 'object' && ON_DUTY_FIELDS.every((field) => evidence[field] === true);
}

const action = (key, label) => Object.freeze({ key, label });
const COPY_FOR_TASK = 'Copy for this task';
const DOWNGRADES = Object.freeze({
  reselect: [action('reselect', 'Choose this ORvik again'), 'This task is connected to a different ORvik.', ''],
  retry_attestation: [action('retry-attestation', 'Check again'), "This ORvik's local service is not responding to this task.",
    RECOVERY.retry],
  repair: [action('retry-attestation', 'Check again'),
    "This ORvik's local data needs attention before this task can continue. Checking again is safe.", RECOVERY.recoveryOptions],
  finish_duty_check: [action('finish-duty-check', 'Finish duty check'), 'This task has not answered the latest duty check yet.', ''],
  reattest: [action('reattest', 'Reconnect this task'), 'This task reconnected and needs a fresh duty check.', ''],
  copy_handoff: [action('copy', COPY_FOR_TASK), 'This task has not completed its connection to this ORvik.', ''],
  claim_task: [action('copy', COPY_FOR_TASK), "This ORvik is connected, but this task hasn't reached its chat yet.", ''],
});

// What evidence that is not on duty asks for: its recovery first, then its next action.
function downgrade(evidence) {
  const recovery = String(evidence?.recovery ?? '').toLowerCase();
  if (recovery === RECOVERY.updateRequired) {
    return [null, "Quillmere needs an update before it can read this ORvik's data. Update Quillmere, then come back.",
      RECOVERY.updateRequired];
  }
  if (recovery === RECOVERY.retry) {
    return [action('retry-attestation', 'Check again'), "Quillmere could not check this ORvik's data just now.", RECOVERY.retry];
  }
  const next = String(evidence?.next_action ?? '').toLowerCase();
  return Object.hasOwn(DOWNGRADES, next) ? DOWNGRADES[next] : DOWNGRADES.copy_handoff;
}

const unattached = (evidence) => !evidence || typeof evidence !== 'object' || evidence.session_attached === undefined
  || evidence.session_attached === null;

export function activationActionKey(evidence) {
  if (activationIsOnDuty(evidence)) return '';
  if (unattached(evidence)) return 'copy';
  return downgrade(evidence)[0]?.key ?? '';
}

const view = (key, label, body = '', primary = null, secondary = null, recovery = '') => Object.freeze({
  key, label, body, action: primary, secondaryAction: secondary, recovery });

const SERVICE_NOT_READY = Object.freeze({
  missing: ['Quillmere needs to be installed before this workspace can connect.', RECOVERY.setupRequired],
  version_too_old: ['Quillmere needs an update before this workspace can connect.', RECOVERY.updateRequired],
  not_running: ['The local Quillmere service is not running.', RECOVERY.repairOptions],
  error: ['Quillmere could not check the local service.', RECOVERY.retry],
});

/**
 * The Readiness card's verdict. A measured answer about this orvik outranks
 * the app-wide probe both ways, and an install blocker outranks any
 * per-orvik probe.
 */
export function deriveReadiness({ serviceStatus = null, serviceLoading = false, serviceError = '', serviceTimedOut = false,
  liveness = '', workspace = null, orvikId = '', liveBindings = 0, evidence = null, hostKind = DEFAULT_HOST_KIND,
  hostIntegrationState = 'unknown', hostChecking = false, hostIntegrationSupported = undefined, hostName = '',
  resetConfirmOpen = false, provisionPhase = '', connectRequested = false } = {}) {
  const stateWord = String(serviceStatus?.state ?? '').trim().toLowerCase();
  const blocked = stateWord === 'missing' || stateWord === 'version_too_old';
  const running = !blocked && liveness === 'running';
  const stopped = !blocked && liveness === 'stopped';
  if (!running) {
    if (serviceLoading || (!serviceStatus && !serviceError)) {
      return view('connecting', 'Connecting…', 'Checking the local Quillmere service.');
    }
    if (stopped) {
      return view('needs-attention', 'Waking up', "This ORvik's own service isn't answering yet. Quillmere keeps checking"
        + ' — you can also check again now.', action('retry', 'Check again'), null, RECOVERY.retry);
    }
    if (serviceError || serviceTimedOut) {
      const body = serviceTimedOut
        ? "Quillmere still doesn't have a clear answer about this ORvik. It keeps checking on its own — you can also check again now."
        : "Quillmere couldn't finish its last check on this ORvik. It keeps checking on its own — you can also check again now.";
      return view('check-again', 'Checking hit a snag', body, action('retry', 'Check again'), null, RECOVERY.retry);
    }
    if (stateWord === 'starting') return view('connecting', 'Connecting…', 'The local Quillmere service is starting.');
    if (stateWord !== 'ready') {
      const [body, recovery] = Object.hasOwn(SERVICE_NOT_READY, stateWord) ? SERVICE_NOT_READY[stateWord]
        : ['The local Quillmere service is not ready.', RECOVERY.repairOptions];
      const primary = recovery === RECOVERY.retry ? action('retry', 'Check again') : action('resolve-setup', 'Resolve setup');
      return view('needs-attention', 'Needs attention', body, primary, null, recovery);
    }
  }
  const integration = String(hostIntegrationState ?? '').trim() || 'unknown';
  const name = String(hostName ?? '').trim();
  const connection = name ? `${name} connection` : 'Agent connection';
  if (hostOnAutomaticConnectAxis(hostIntegrationSupported, hostKind)) {
    if (hostChecking) return view('connecting', T('agentConnecting'), 'Checking the Agent connection on this device.');
    if (integration === 'blocked' && resetConfirmOpen) {
      return view('needs-attention', `${T('agentReset')}?`, `This clears the old ${connection} on this device and sets up a fresh`
        + ' one. Your saved ORviks and message history stay untouched.', action('reset-host-confirm', T('agentReset')),
      action('reset-host-cancel', 'Not now'));
    }
    if (integration === 'blocked') {
      return view('needs-attention', T('agentAttention'), `Quillmere couldn't safely update the ${connection} on this device.`
        + ' Resetting it clears the old connection and sets up a fresh one.', action('reset-host', T('agentReset')));
    }
    if (integration !== 'router_ready' && connectRequested && provisionPhase === 'failed') {
      return view('needs-attention', T('agentAttention'), 'Quillmere tried to connect your Agent on this device and couldn\'t finish.',
        action('connect-host', 'Try again'), null, RECOVERY.retry);
    }
    if (integration !== 'router_ready') {
      return view('needs-attention', 'Connect', 'Quillmere is running, but your Agent is not connected to it yet.',
        action('connect-host', 'Connect'));
    }
  }
  const target = String(orvikId ?? '').trim();
  if (workspace?.state === 'error' && target && String(workspace.targetId ?? '').trim() === target) {
    const second = (Number(liveBindings) || 0) <= 0 ? action('copy', hostTaskGuidance().copyLabel) : null;
    return view('needs-attention', 'Needs attention', "This workspace could not reach this ORvik's local service. Try again, or"
      + ' use the instructions below to start working with it now.', action('retry', 'Try again'), second, RECOVERY.retry);
  }
  if (unattached(evidence)) return view('ready', 'Ready for a new or connected task', '', action('copy', hostTaskGuidance().copyLabel));
  if (activationIsOnDuty(evidence)) {
    return view('on-duty', statusLabelWord('on'), 'This task is connected to this ORvik and can receive and answer your work.');
  }
  const [primary, body, recovery] = downgrade(evidence);
  return view('needs-attention', 'Needs attention', body, primary, null, recovery);
}

/** Whether the card also offers the short note to paste by hand, and its words. */
export function manualSetupFallback({ readiness = null, hostIntegrationSupported = undefined, hostKind = DEFAULT_HOST_KIND,
  hostIntegrationState = 'unknown', provisionPhase = '' } = {}) {
  const offered = [readiness?.action, readiness?.secondaryAction].filter(Boolean);
  const troubled = !hostOnAutomaticConnectAxis(hostIntegrationSupported, hostKind) || hostIntegrationState === 'blocked'
    || provisionPhase === 'failed';
  const available = !offered.some((one) => one.key === 'copy') && (troubled || offered.length === 0);
  return Object.freeze({
    available,
    summary: troubled ? 'Having trouble?' : 'Connect another Agent?',
    label: 'Manual setup',
    body: troubled
      ? 'Set this up by hand instead: copy the short note below and paste it into the Agent program you want to use on this'
        + ' computer. Come back to this page afterwards — it says who is connected as soon as that Agent answers.'
      : 'Copy the short note below and paste it into another Agent program on this computer to have it work with this ORvik'
        + ' too. Come back to this page afterwards — it lists everyone connected as soon as that Agent answers.',
  });
}

// ---------------------------------------------------------------------------
// The duty-aware roster. The daemon's roster never infers duty from a
// binding: a row is put on duty only on exact activation evidence, and every
// surface reads the roster made here. The result depends on the arguments
// alone; what is kept below only lets an unchanged row, roster and snapshot
// come back as the same objects, so screens that keep their work per row
// (thousands of orviks) redo only the rows whose status moved.

const attestedRows = new WeakMap(); // a daemon row → { evidence, row }: its last re-statused copy and what made it
const attestedRosters = new WeakMap(); // a daemon roster → its last re-statused roster
const attestedSnapshots = new WeakMap(); // a daemon snapshot → its last attested copy

function attestedStatus(row, onDuty) {
  const said = String(row.status ?? '').trim().toLowerCase();
  if (row.archived === true || said === 'archived') return 'archived';
  if (onDuty) return 'on';
  if (row.deploy_requested === true || said === 'requested') return 'requested';
  if (said === 'on' || said === 'standby') return 'standby';
  return 'off';
}

// The evidence of an orvik's activation state: its `evidence`, or the state itself.
function evidenceOf(states, row) {
  if (states === null) return null;
  const id = String(row.orvik_id ?? '').trim();
  if (!id || !Object.hasOwn(states, id)) return null;
  const entry = states[id];
  return isRecord(entry) && Object.hasOwn(entry, 'evidence') ? entry.evidence : entry;
}

function attestedRow(row, states) {
  if (!isRecord(row)) return row;
  const evidence = evidenceOf(states, row);
  const held = attestedRows.get(row);
  if (held !== undefined && held.evidence === evidence) return held.row;
  const status = attestedStatus(row, activationIsOnDuty(evidence));
  const onDuty = status === 'on';
  const actionKey = activationActionKey(evidence);
  const kept = held?.row;
  const made = kept && kept.status === status && kept.attested_on_duty === onDuty && kept.readiness_action_key === actionKey
    ? kept : { ...row, status, attested_on_duty: onDuty, readiness_action_key: actionKey };
  attestedRows.set(row, { evidence, row: made });
  return made;
}

/** The snapshot with each roster row re-statused from the activation states by orvik id. */
export function deriveAttestedProjection(snapshot, activationStates) {
  if (!isRecord(snapshot) || !Array.isArray(snapshot.roster)) return snapshot;
  // Most orviks never had a duty check: with none at all, no row looks for evidence.
  const states = isRecord(activationStates) && Object.keys(activationStates).length ? activationStates : null;
  const rows = snapshot.roster.map((row) => attestedRow(row, states));
  const was = attestedRosters.get(snapshot.roster);
  const same = was !== undefined && was.length === rows.length && rows.every((row, at) => row === was[at]);
  const roster = same ? was : rows;
  if (!same) attestedRosters.set(snapshot.roster, roster);
  const held = attestedSnapshots.get(snapshot);
  if (held?.roster === roster) return held;
  const made = { ...snapshot, roster };
  attestedSnapshots.set(snapshot, made);
  return made;
}

// ---------------------------------------------------------------------------
// The duty contract an AI app is granted: resident only on the exact
// contract; anything partial, unknown or absent is the single shift. Model
// polling is never allowed.

const RESIDENT_DUTY = Object.freeze({ style: 'resident', mode: 'park_event_watcher', taskDelivery: 'wake_on_task',
  modelPollingAllowed: false });
const SINGLE_SHIFT_DUTY = Object.freeze({ style: 'single_shift', mode: 'hand_back',
  taskDelivery: 'durable_until_next_shift', modelPollingAllowed: false });

export function normalizeDutyContract(block) {
  if (!isRecord(block)) return SINGLE_SHIFT_DUTY;
  const guidance = block.standby_guidance;
  const resident = block.duty_style === 'resident' && block.background_reinvoke_supported === true
    && block.single_shift !== true && isRecord(guidance) && guidance.mode === 'park_event_watcher'
    && guidance.task_delivery === 'wake_on_task' && guidance.model_polling_allowed === false;
  return resident ? RESIDENT_DUTY : SINGLE_SHIFT_DUTY;
}

const countOf = (value) => (typeof value === 'number' && Number.isFinite(value) ? Math.max(0, Math.floor(value)) : null);
const stampOf = (value) => ((typeof value === 'string' && value.trim()) || (typeof value === 'number' && Number.isFinite(value))
  ? value : null);
export const WAKE_CHIP_STATES = Object.freeze(['ready', 'waiting', 'unknown']);
const [CHIP_READY, CHIP_WAITING, CHIP_UNKNOWN] = WAKE_CHIP_STATES;

const chip = (id, label, stateWord, detail, actionable = false) => Object.freeze({ id, label, state: stateWord, detail,
  actionable });

/** The two outcome chips: the agent connection and the open tasks. */
export function wakeRouteChips({ standbySessions = null, pendingTasks = null, pendingSummary = '', pendingOpenable = false,
  drivingNow = null, generation = null } = {}) {
  const pending = countOf(pendingTasks);
  let tasks;
  if (pending === null) tasks = chip('owner_tasks', 'Tasks', CHIP_UNKNOWN, 'Not reported');
  else if (pending === 0) tasks = chip('owner_tasks', 'Tasks', CHIP_READY, 'None');
  else {
    tasks = chip('owner_tasks', `Open tasks · ${pending}`, CHIP_WAITING, String(pendingSummary ?? '').trim() || `${pending} open`,
      pendingOpenable === true);
  }
  const reported = countOf(standbySessions);
  const live = drivingNow?.read === true ? countOf(drivingNow.connectedCount) : null;
  let count = reported;
  if (live !== null) {
    const a = stampOf(drivingNow.generation);
    const b = stampOf(generation);
    if (a === null || b === null || a !== b) count = null;
    else if (reported === null && live === 0) count = null;
    else count = Math.max(reported ?? 0, live);
  }
  let agent;
  if (count === null) agent = chip('agent_connection', 'Agent connection', CHIP_UNKNOWN, 'Not reported');
  else if (count === 0) agent = chip('agent_connection', 'Agent connection', CHIP_WAITING, 'Not connected');
  else agent = chip('agent_connection', 'Agent connection', CHIP_READY, count === 1 ? 'Connected' : `${count} connected`);
  return Object.freeze([agent, tasks]);
}
