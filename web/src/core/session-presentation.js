// How the sessions of an orvik read on its Profile: the header's actions and
// the Readiness card's Session details fold (its app connections, folded by
// their tag, and its session history), built from one session details answer.

import { T } from './vocab.js';
import { readinessDrivingNow, SESSION_NOT_IDENTIFIED_LABEL } from './readiness-model.js';
import { connectionRowView, sessionRowView } from './session-context-model.js';

export const APP_CONNECTIONS_EMPTY = 'No app connections recorded.';
export const SESSION_HISTORY_EMPTY = 'No session history.';
export const CONNECTED_APP_NOT_IDENTIFIED = 'Connected app; session not identified.';
export const SESSION_DETAILS_TITLE = T('sessionDetails');
export const APP_CONNECTIONS_TITLE = 'App connections';
export const SESSION_HISTORY_TITLE = 'Session history';

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const listOf = (value) => (Array.isArray(value) ? value : []);

export function profileName(row) {
  for (const value of [row?.codename, row?.display_name, row?.orvik_id, row?.orvikId]) {
    if (typeof value === 'string' && value.trim()) return value.trim();
  }
  return 'this ORvik';
}

/**
 * `identity` is the public id view; `renaming` whether a rename is open;
 * `archiving` whether an archive call runs.
 */
export function profileHeaderModel({ row, identity, renaming = false, archiving = false } = {}) {
  const name = profileName(row);
  const actions = [];
  if (identity?.available) {
    actions.push({ id: 'toggle', label: identity.expanded ? 'Show short' : 'Show full' });
    actions.push({ id: 'copy', label: 'Copy', copyValue: identity.copyValue,
      tip: 'Copies the full ID — the short one is just for reading aloud' });
  }
  const archived = row?.archived === true || (typeof row?.status === 'string' && row.status.trim().toLowerCase() === 'archived');
  if (!archived) {
    actions.push({ id: 'archive', label: 'Archive', ariaLabel: `Archive ${name}`, disabled: renaming || archiving });
  }
  return {
    primary: { id: 'chat', label: 'Chat', ariaLabel: `Open ${name}'s ${T('handlerLine')}`, disabled: renaming },
    actions,
  };
}

// Connections that carry the same tag are one association, listed once; an
// untagged row stands alone, as two of them may be one or two real ones.
function foldConnections(list) {
  const rows = [];
  const byKey = new Map();
  list.forEach((raw, index) => {
    const view = connectionRowView(raw);
    const handle = view.sessionReference || view.reference;
    const key = handle ? `ref:${handle}` : `pos:${index}`;
    const held = byKey.get(key);
    if (held) {
      held.mergedCount += 1;
      if (view.bindingId) held.bindingIds.push(view.bindingId);
      if (view.lastActiveMs > held.lastActiveMs) held.lastActiveMs = view.lastActiveMs;
      if (view.live) held.live = true;
      return;
    }
    const row = { ...view, key, detail: view.exact ? '' : CONNECTED_APP_NOT_IDENTIFIED,
      stateLabel: view.exact ? view.stateLabel : SESSION_NOT_IDENTIFIED_LABEL, mergedCount: 1,
      canCopy: Boolean(view.copyValue), bindingIds: view.bindingId ? [view.bindingId] : [] };
    byKey.set(key, row);
    rows.push(row);
  });
  return rows.map((row) => Object.freeze({ ...row, bindingIds: Object.freeze(row.bindingIds) }));
}

/** The fold's view of one session details answer. */
export function sessionDetailsView({ payload = null, readinessSessions = null, stamp = null, seatRecoveryRead = null,
  requireSeatRecovery = false, orvikId = '', loading = false, error = '' } = {}) {
  const failure = typeof error === 'string' ? error.trim() : '';
  const body = isRecord(payload) ? payload : null;
  const state = failure ? 'failed' : loading || !body ? 'loading' : 'read';
  const read = state === 'read';
  const connections = read ? foldConnections(listOf(body.connections)) : [];
  const history = read ? listOf(body.sessions).map((raw, index) => {
    const view = sessionRowView(raw);
    return Object.freeze({ ...view, key: view.tag ? `tag:${view.tag}` : `pos:${index}`, live: false,
      stateLabel: 'Earlier session', canCopy: false });
  }) : [];
  const current = readinessDrivingNow({ sessions: readinessSessions, generation: stamp, requireSeatRecovery,
    seatRecoveryRead, orvikId });
  return Object.freeze({
    title: SESSION_DETAILS_TITLE, placement: 'readiness', collapsible: true, legacyProfileEntryRemoved: true,
    preamble: '', subtitle: '', state, read, error: failure,
    generation: body && body.generation !== undefined && body.generation !== null ? body.generation : null,
    currentSessionsVisible: current.rows.length, unidentifiedCurrentCount: current.unidentifiedCount,
    connectedCount: current.read ? current.connectedCount : null,
    appConnections: Object.freeze({ title: APP_CONNECTIONS_TITLE, rows: connections,
      empty: read && connections.length === 0 ? APP_CONNECTIONS_EMPTY : '' }),
    sessionHistory: Object.freeze({ title: SESSION_HISTORY_TITLE, rows: history,
      empty: read && history.length === 0 ? SESSION_HISTORY_EMPTY : '' }),
  });
}
