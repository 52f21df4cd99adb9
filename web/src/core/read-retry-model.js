// The state machine behind every lazily read Profile section. A read asked
// from a render must never latch dead after one failure, never let a late
// answer overwrite a newer one, keep the rows it has when a refresh fails,
// and never lose a forced refresh that arrives while a read runs. The
// reducer holds no clock, timer or module state: time and timer firings come
// in as actions, reads and timers go out as effects.

export const READ_RETRY_FAST_MS = 1_000;
export const READ_RETRY_SLOW_MS = 5_000;
export const READ_RETRY_FAST_ATTEMPTS = 5;
// Read the first time, then never again unless forced. A window of 0 would
// re-read on every paint.
export const READ_ONCE = Number.POSITIVE_INFINITY;

export function emptyReadRetryState() {
  return {};
}

const EMPTY_ENTRY = Object.freeze({
  generation: 0,
  inFlight: 0,
  variant: '',
  dataVariant: '',
  status: 'idle',
  payload: null,
  hasData: false,
  loadedAtMs: 0,
  unconfirmed: false,
  error: '',
  attempts: 0,
  forceQueued: false,
  wantedVariant: '',
  scheduleSeq: 0,
  scheduleId: 0,
  retryAtMs: 0,
});

// There is no "gave up" value: a failing surface keeps healing at the slow
// rate for as long as it is on screen.
export function retryDelayMs(attempts) {
  const count = Math.floor(Number(attempts));
  if (!Number.isFinite(count) || count >= READ_RETRY_FAST_ATTEMPTS) return READ_RETRY_SLOW_MS;
  return READ_RETRY_FAST_MS;
}

const asText = (value) => (value === undefined || value === null ? '' : String(value));

function normalizeWindow(ttlMs) {
  if (ttlMs === READ_ONCE) return READ_ONCE;
  const n = typeof ttlMs === 'number' ? ttlMs : Number.NaN;
  return Number.isFinite(n) && n > 0 ? n : 0;
}

function isFresh(entry, variant, window, nowMs) {
  if (!entry.hasData || entry.dataVariant !== variant || !(window > 0) || entry.unconfirmed) return false;
  if (window === READ_ONCE) return true;
  // A clock that went backwards never makes data look newer.
  return nowMs >= entry.loadedAtMs && nowMs - entry.loadedAtMs < window;
}

function entryOf(state, key) {
  const found = state && Object.prototype.hasOwnProperty.call(state, key) ? state[key] : null;
  return found ? { ...EMPTY_ENTRY, ...found } : { ...EMPTY_ENTRY };
}

function cancelTimer(entry, effects, key) {
  if (entry.scheduleId !== 0) {
    effects.push({ type: 'cancelSchedule', key, scheduleId: entry.scheduleId });
    entry.scheduleId = 0;
    entry.retryAtMs = 0;
  }
}

function issueRead(entry, effects, key, variant) {
  cancelTimer(entry, effects, key);
  entry.generation += 1;
  effects.push({ type: 'read', key, generation: entry.generation, variant });
  if (variant !== entry.variant) entry.attempts = 0;
  entry.inFlight = entry.generation;
  entry.variant = variant;
  entry.status = 'loading';
  entry.error = '';
  entry.forceQueued = false;
  entry.wantedVariant = '';
}

function armRetry(entry, effects, key, nowMs) {
  entry.scheduleSeq += 1;
  entry.scheduleId = entry.scheduleSeq;
  const inMs = retryDelayMs(entry.attempts);
  entry.retryAtMs = nowMs + inMs;
  effects.push({ type: 'schedule', key, scheduleId: entry.scheduleId, inMs, atMs: entry.retryAtMs });
}

function onRequest(entry, effects, key, action, nowMs, isRetryNow) {
  const wanted = asText(action.variant);
  const forced = isRetryNow || Boolean(action.force);
  const window = isRetryNow ? 0 : normalizeWindow(action.ttlMs);
  if (isRetryNow) entry.attempts = 0;
  if (entry.inFlight !== 0) {
    if (!forced && wanted === entry.variant) {
      // A queued force aimed at another row is re-aimed at the row open now.
      if (entry.forceQueued) entry.wantedVariant = wanted;
      return;
    }
    entry.forceQueued = true;
    entry.wantedVariant = wanted;
    return;
  }
  if (!forced && isFresh(entry, wanted, window, nowMs)) return;
  issueRead(entry, effects, key, wanted);
}

function onSettled(entry, effects, key, action, nowMs, succeeded) {
  if (entry.inFlight === 0 || action.generation !== entry.inFlight) return false;
  cancelTimer(entry, effects, key);
  entry.inFlight = 0;
  if (succeeded) {
    entry.status = 'ready';
    entry.payload = action.payload === undefined ? null : action.payload;
    entry.hasData = true;
    entry.dataVariant = entry.variant;
    entry.loadedAtMs = nowMs;
    entry.error = '';
    entry.attempts = 0;
    entry.unconfirmed = false;
  } else {
    entry.status = 'failed';
    const reason = asText(action.reason);
    entry.error = reason || 'unknown';
    entry.attempts += 1;
    // What was last known could not be confirmed just now; it is never
    // taken for "nothing is there".
    entry.unconfirmed = entry.hasData;
  }
  if (entry.forceQueued) issueRead(entry, effects, key, entry.wantedVariant);
  else if (!succeeded) armRetry(entry, effects, key, nowMs);
  return true;
}

export function reduceReadRetry(state, action) {
  const current = state && typeof state === 'object' ? state : {};
  const type = action?.type;
  const known = ['request', 'succeeded', 'failed', 'tick', 'retryNow', 'left'];
  if (!known.includes(type)) {
    // A wrong wiring must not silently give a surface that never reads.
    throw new TypeError(`reduceReadRetry: unknown action type ${JSON.stringify(type)}`);
  }
  const key = asText(action.key);
  if (!key) return { state: current, effects: [] };
  const nowMs = typeof action.nowMs === 'number' && Number.isFinite(action.nowMs) ? action.nowMs : 0;
  const entry = entryOf(current, key);
  const effects = [];
  let changed = true;
  switch (type) {
    case 'request':
      onRequest(entry, effects, key, action, nowMs, false);
      break;
    case 'retryNow':
      onRequest(entry, effects, key, action, nowMs, true);
      break;
    case 'succeeded':
      changed = onSettled(entry, effects, key, action, nowMs, true);
      break;
    case 'failed':
      changed = onSettled(entry, effects, key, action, nowMs, false);
      break;
    case 'tick':
      if (entry.scheduleId === 0 || action.scheduleId !== entry.scheduleId) {
        changed = false;
        break;
      }
      // The spent timer needs no cancelling.
      entry.scheduleId = 0;
      entry.retryAtMs = 0;
      issueRead(entry, effects, key, entry.variant);
      break;
    case 'left':
      // Generations only grow, so the abandoned read's reply never matches
      // again. `unconfirmed` stays: unconfirmed data is read again on entry.
      entry.inFlight = 0;
      entry.forceQueued = false;
      entry.wantedVariant = '';
      entry.attempts = 0;
      entry.error = '';
      entry.status = entry.hasData ? 'ready' : 'idle';
      cancelTimer(entry, effects, key);
      break;
    default:
      break;
  }
  if (!changed) return { state: current, effects: [] };
  return { state: { ...current, [key]: entry }, effects };
}

export function readRetryView(state, key, nowMs) {
  const entry = entryOf(state, asText(key));
  const armed = entry.scheduleId !== 0;
  let retryInMs = 0;
  if (armed) {
    retryInMs = typeof nowMs === 'number' && Number.isFinite(nowMs) ? Math.max(0, entry.retryAtMs - nowMs) : null;
  }
  return {
    status: entry.status,
    busy: entry.inFlight !== 0,
    hasData: entry.hasData,
    payload: entry.payload,
    dataVariant: entry.dataVariant,
    variant: entry.variant,
    unconfirmed: entry.unconfirmed,
    loadedAtMs: entry.loadedAtMs,
    error: entry.status === 'failed' ? entry.error : '',
    attempts: entry.attempts,
    retryPending: armed,
    retryInMs,
  };
}
