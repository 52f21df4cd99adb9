// Which Agent sessions drive an orvik (the "Driving now" axis), read on
// demand; other features learn of each completed read through
// `readinessReadSettled`.

import { state, requestRender } from '../core/app-state.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { desktopSessionDetailsList } from '../core/projection-api.js';

/** Called with (orvik id, request epoch) after each read that still counts. */
export const readinessReadSettled = [];

const READINESS_READ_FAILED = 'Could not read which Agent sessions are driving this ORvik.';

/**
 * Re-reads which sessions drive an orvik, stamped with the projection
 * generation the read was issued under; only the open orvik's entry is kept,
 * and one read runs at a time (a forced ask during one reads once more after).
 */
export function loadReadinessSessions(orvikId, force = false) {
  const id = String(orvikId ?? '').trim();
  if (!id) return;
  const kept = state.readinessSessions?.[id];
  state.readinessSessions = { [id]: kept ?? { sessions: null, loading: false, loaded: false, generation: null,
    error: '', requestEpoch: 0, rereadPending: false } };
  const entry = state.readinessSessions[id];
  if (entry.loading) {
    if (force) entry.rereadPending = true;
    return;
  }
  if (!force && entry.loaded && entry.generation === state.projectionGeneration) return;
  const issued = state.projectionGeneration;
  entry.loading = true;
  entry.requestEpoch += 1;
  const epoch = entry.requestEpoch;
  const current = () => state.readinessSessions?.[id] === entry && entry.requestEpoch === epoch;
  Promise.resolve().then(() => desktopSessionDetailsList({ orvikId: id, sessionId: '', limit: 200 })).then((answer) => {
    if (!current()) return;
    const payload = answer?.data && typeof answer.data === 'object' ? answer.data : answer;
    entry.sessions = Array.isArray(payload?.readiness_sessions) ? payload.readiness_sessions : null;
    entry.generation = state.projectionGeneration === issued ? issued : null;
    entry.error = '';
  }, (failure) => {
    if (!current()) return;
    entry.sessions = null;
    entry.generation = null;
    entry.error = presentCaughtError(failure, READINESS_READ_FAILED);
  }).finally(() => {
    if (!current()) return;
    entry.loaded = true;
    entry.loading = false;
    for (const settled of readinessReadSettled) settled(id, epoch);
    if (entry.rereadPending) {
      entry.rereadPending = false;
      loadReadinessSessions(id, true);
    }
    requestRender();
  });
}
