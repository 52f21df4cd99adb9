// The readiness rules the frame needs: the banner of an unreadable binding
// store, and the bounds on the workspace connect and disconnect calls.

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
  if (typeof timeoutMs !== 'number' || !(timeoutMs > 0)) throw new Error('A workspace time limit must be a positive number.');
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

// One shared call per orvik; each caller waits at most `timeoutMs`. A
// connect that lands after every caller gave up is undone through
// `onLateSuccess`, and the next call for that orvik waits for that clean-up.
export function withWorkspaceConnectTimeout(connect, {
  timeoutMs = WORKSPACE_CONNECT_TIMEOUT_MS, onLateSuccess, setTimer, clearTimer,
} = {}) {
  if (typeof connect !== 'function') throw new Error('A workspace connect function is required.');
  if (typeof onLateSuccess !== 'function') throw new Error('A late-success handler is required.');
  const limit = validLimit(timeoutMs);
  const timers = { setTimer: setTimer ?? defaultTimers.setTimer, clearTimer: clearTimer ?? defaultTimers.clearTimer };
  const inFlight = new Map();
  const cleanups = new Map();

  function startShared(orvikId) {
    const flight = { waiting: 0 };
    flight.promise = Promise.resolve().then(() => connect(orvikId));
    flight.promise.then(
      (answer) => {
        inFlight.delete(orvikId);
        if (flight.waiting > 0) return;
        const cleanup = Promise.resolve()
          .then(() => onLateSuccess(answer, orvikId))
          .catch(() => {})
          .finally(() => { if (cleanups.get(orvikId) === cleanup) cleanups.delete(orvikId); });
        cleanups.set(orvikId, cleanup);
      },
      () => { inFlight.delete(orvikId); },
    );
    inFlight.set(orvikId, flight);
    return flight;
  }

  return async function boundedConnect(orvikId, ...rest) {
    const cleanup = cleanups.get(orvikId);
    if (cleanup) await cleanup;
    const flight = inFlight.get(orvikId) ?? startShared(orvikId, ...rest);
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
  if (typeof disconnect !== 'function') throw new Error('A workspace disconnect function is required.');
  const limit = validLimit(timeoutMs);
  const timers = { setTimer: setTimer ?? defaultTimers.setTimer, clearTimer: clearTimer ?? defaultTimers.clearTimer };
  return (orvikId, ...rest) => raceTimer(Promise.resolve().then(() => disconnect(orvikId, ...rest)), limit, timers);
}

// What can be said of a waiting task and of an orvik's reach, in their least
// form: the daemon's word for the task, whether a live chat can take tasks,
// and whether a workspace start has outlasted its minute.


export const WORKSPACE_CONNECT_BUDGET_MS = 60_000;

/**
 * {kind, text}: where a queued task stands, from the observation's word
 * first, then the task's. `statusOf` is the one reader of a task's
 * statement (the owner-task vocabulary's).
 */
export function taskWaitExplanation({ task = null, observation = null, statusOf = () => null } = {}) {
  const statement = observation?.owner_state ?? task?.owner_state
    ?? (typeof task?.delivery === 'string' && task.delivery ? { contract_version: 2, state: task.delivery } : null);
  const reading = statusOf(statement);
  if (reading?.status === 'update' || reading?.known) return { kind: reading.status, text: reading.word };
  return { kind: 'unknown', text: '' };
}

/** `reachable` when a candidate is live and active, `unreachable` when none is, `unknown` without a list. */
export function reachabilityView({ candidates = null, standbySessions = null } = {}) {
  if (typeof standbySessions === 'number' && standbySessions > 0) return { key: 'reachable', sentence: '' };
  if (!Array.isArray(candidates)) return { key: 'unknown', sentence: '' };
  const live = candidates.some((row) => row?.state === 'active' && row?.retired !== true && row?.live === true);
  return { key: live ? 'reachable' : 'unreachable', sentence: '' };
}

/** Exhausted once a minute has passed since this very orvik's connecting stamp. */
export function workspaceConnectBudgetView({ subscription = null, targetId = '', connectingSince = 0, now = Date.now() } = {}) {
  const mine = subscription?.targetId === targetId && subscription?.state === 'connecting' && Number(connectingSince) > 0;
  return { exhausted: mine && now - Number(connectingSince) >= WORKSPACE_CONNECT_BUDGET_MS };
}
