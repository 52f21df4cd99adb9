// Which AI sessions work as an orvik right now (the Readiness card's "AI
// sessions"), read on demand for the open orvik only, since its rows carry
// chat references. Other features learn of each completed read through
// `readinessReadSettled`.

import { state, requestRender } from '../core/app-state.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { desktopSessionDetailsList } from '../core/projection-api.js';
import { safeReadinessSessions } from '../core/readiness-model.js';

/** Called with (orvik id, request epoch) after each read that still counts. */
export const readinessReadSettled = [];

const READINESS_READ_FAILED = 'Could not read which Agent sessions are driving this ORvik.';
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function emptyEntry() {
  return { sessions: null, connections: null, activityFocus: null, seatRecoveryRead: null, loading: false, loaded: false,
    generation: null, readGeneration: null, error: '', requestEpoch: 0, settledReadEpoch: 0, rereadPending: false,
    released: new Set(), releaseEpoch: 0 };
}

/** The open orvik's entry (every other orvik's is dropped), created empty. */
export function readinessSessionsEntry(orvikId) {
  const id = String(orvikId ?? '').trim();
  if (!id) return null;
  const kept = state.readinessSessions?.[id];
  state.readinessSessions = { [id]: kept ?? emptyEntry() };
  return state.readinessSessions[id];
}

/**
 * Reads the live sessions, stamped with the projection generation the read
 * was issued under: one read per snapshot unless forced, one at a time (a
 * forced ask during one reads once more after).
 */
export function loadReadinessSessions(orvikId, force = false) {
  const id = String(orvikId ?? '').trim();
  const entry = readinessSessionsEntry(id);
  if (!entry) return;
  if (entry.loading) {
    if (force) entry.rereadPending = true;
    return;
  }
  // One read per snapshot, answered or not: a failed read leaves `generation`
  // null, and asking again on every paint would repeat it without end.
  if (!force && entry.loaded && entry.readGeneration === state.projectionGeneration) return;
  const issued = state.projectionGeneration;
  entry.readGeneration = issued;
  const issuedReleaseEpoch = entry.releaseEpoch;
  entry.loading = true;
  entry.requestEpoch += 1;
  const epoch = entry.requestEpoch;
  const current = () => state.readinessSessions?.[id] === entry && entry.requestEpoch === epoch;
  Promise.resolve().then(() => desktopSessionDetailsList({ orvikId: id, sessionId: '', limit: 200 })).then((answer) => {
    if (!current()) return;
    const payload = isRecord(answer?.data) ? answer.data : answer;
    const steady = state.projectionGeneration === issued;
    entry.sessions = safeReadinessSessions(payload?.readiness_sessions);
    entry.connections = Array.isArray(payload?.connections) ? payload.connections : null;
    entry.activityFocus = steady && isRecord(payload?.activity_focus) ? payload.activity_focus : null;
    const recovery = payload?.seat_recovery_read;
    entry.seatRecoveryRead = isRecord(recovery)
      ? Object.freeze({ schema: recovery.schema, state: recovery.state, reason: recovery.reason }) : null;
    entry.generation = steady ? issued : null;
    entry.error = '';
  }, (failure) => {
    if (!current()) return;
    Object.assign(entry, { sessions: null, connections: null, seatRecoveryRead: null, activityFocus: null, generation: null,
      error: presentCaughtError(failure, READINESS_READ_FAILED) });
  }).finally(() => {
    if (!current()) return;
    entry.settledReadEpoch = epoch;
    entry.loaded = true;
    entry.loading = false;
    // A read already out when a release landed cannot retire the hold.
    if (issuedReleaseEpoch === entry.releaseEpoch) entry.released.clear();
    for (const settled of readinessReadSettled) settled(id, epoch);
    if (entry.rereadPending) {
      entry.rereadPending = false;
      loadReadinessSessions(id, true);
    }
    requestRender();
  });
}
