// Ending exactly one AI session's seat from the Readiness card: pointing at
// a row, the confirmation, the one request, and what each answer means.
// Pure: every transition returns a new frozen state, or the very same state
// when nothing changed, so identity tells the caller whether anything did.
//
// Only an authoritative `released` or `released_pending` takes a row off
// the screen; a lost answer is unknown, never a failure. A row is named by
// its opaque handle, the snapshot it was read under and its orvik, never by
// its place in the list or a session id.

import { presentError } from '../core/error-presentation.js';
import { UNIDENTIFIED_PROGRAM_LABEL } from '../core/readiness-model.js';

export const SESSION_RELEASE_STATUSES = Object.freeze(['released', 'released_pending', 'already_released', 'stale_target',
  'unavailable']);
export const SESSION_RELEASE_REPLY_SCHEMA = 'quillmere.session_release.v1';
export const SESSION_RELEASE_ACTION_LABEL = 'Disconnect';
export const SESSION_RELEASE_SECTION_REF = 'driving-now';
export const SESSION_RELEASE_TITLE_ID = 'session-release-title';
export const SESSION_RELEASE_BODY_ID = 'session-release-body';
export const SESSION_RELEASE_ANSWER_BUDGET_MS = 15_000;
export const SESSION_RELEASE_UNAVAILABLE_FALLBACK = 'Quillmere could not confirm whether that session was disconnected.'
  + ' Check the list before trying again.';

const REFUSAL_NOTES = Object.freeze({
  no_teammate: 'Quillmere is still reading this ORvik.',
  not_exact: 'Quillmere cannot tell which session this is yet.',
  no_safe_reference: 'Quillmere cannot point at this session safely yet.',
  no_snapshot: 'Quillmere is still reading the list.',
  busy: 'Quillmere is still finishing the last request.',
  superseded: 'The list changed, so nothing was disconnected. Check it and try again.',
});

const OUTCOMES = Object.freeze({
  released: ['Disconnected.', '', true, true],
  released_pending: ['That AI session is disconnected.', 'Its task history will finish updating when the local service is available.',
    true, true],
  already_released: ['That AI session was already disconnected.', 'Check the refreshed list.', false, true],
  stale_target: ['The list changed before Quillmere could act, so nothing was disconnected.',
    'Check the refreshed list and try again.', false, true],
  unavailable: [SESSION_RELEASE_UNAVAILABLE_FALLBACK, 'Try again in a moment.', false, false],
  no_answer: ['Quillmere did not get an answer, so it cannot say whether that AI session was disconnected.',
    'Check the list; you can ask again from the row if it is still there.', false, true],
  unreadable: ['This version of Quillmere could not read the answer, so it cannot say what happened.',
    'Check the list before asking again.', false, true],
});

const fold = (value) => (typeof value === 'string' ? value.replace(/\s+/g, ' ').trim() : '');
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const freeze = (value) => Object.freeze(value);

const IDLE = freeze({ phase: 'idle', target: null, confirm: null, outcome: null, effect: null, focus: null, refusal: null,
  seatRule: null });

export const sessionReleaseIdle = () => IDLE;

export function sessionReleaseControlId(orvikId, key) {
  return `release::${orvikId}::${key}`;
}

const refusal = (reason) => freeze({ reason, note: REFUSAL_NOTES[reason] });

/** The one target of a release, or `{ refusal }` when the row cannot be pointed at safely. */
export function sessionReleaseTarget(row, orvikId, stamp) {
  const orvik = fold(orvikId);
  if (!orvik) return freeze({ refusal: refusal('no_teammate') });
  if (!isObject(row) || !(row.live === true || row.dormantSelection === true) || row.sessionIdKnown !== true) {
    return freeze({ refusal: refusal('not_exact') });
  }
  const key = fold(row.key);
  if (!key || /^row-\d+$/.test(key) || key === fold(row.sessionId)) return freeze({ refusal: refusal('no_safe_reference') });
  if (typeof stamp !== 'number' || !Number.isInteger(stamp) || stamp <= 0) return freeze({ refusal: refusal('no_snapshot') });
  return freeze({ orvikId: orvik, connectionRef: key, generation: stamp, requestId: `release:${orvik}:${key}`,
    controlId: sessionReleaseControlId(orvik, key) });
}

const namedProgram = (row) => {
  const name = fold(row?.programName);
  return row?.programIdentified === true && name && name !== UNIDENTIFIED_PROGRAM_LABEL ? name : '';
};

export function sessionReleaseConfirm(row, displayName) {
  const program = namedProgram(row);
  const name = fold(displayName) || 'this ORvik';
  return freeze({
    title: program ? `Disconnect ${program}?` : 'Disconnect this AI session?',
    body: `${program || 'It'} will stop working as ${name} on this machine. Everything it already saved stays, and it can connect`
      + ' again from the AI app itself.',
    confirmLabel: SESSION_RELEASE_ACTION_LABEL,
    cancelLabel: 'Keep it connected',
    contract: freeze({ role: 'alertdialog', titleId: SESSION_RELEASE_TITLE_ID, descriptionId: SESSION_RELEASE_BODY_ID,
      widthPx: 460, initialFocus: 'cancel' }),
  });
}

export function sessionReleaseOutcomeView(outcome, message = '') {
  const key = Object.hasOwn(OUTCOMES, outcome) ? outcome : 'unreadable';
  const [headline, nextStep, removesRow, reread] = OUTCOMES[key];
  // The daemon's own words reach the dialog only as the owner may read them:
  // a path, a socket or an engine error becomes the plain sentence, and the
  // raw text goes to the diagnostics log.
  const said = key === 'unavailable'
    ? presentError(fold(message), SESSION_RELEASE_UNAVAILABLE_FALLBACK, 'session-release') : '';
  return freeze({ outcome: key, headline: said || headline, nextStep, removesRow, reread });
}

export function sessionReleaseRemovesRow(view) {
  return Boolean(view) && (view.outcome === 'released' || view.outcome === 'released_pending') && view.removesRow === true;
}

const dialogFocus = (confirm) => freeze({ kind: 'dialog', initialFocus: confirm?.contract?.initialFocus ?? 'cancel' });
const rowFocus = (target) => freeze({ kind: 'row-release', ref: target.controlId });
const sectionFocus = () => freeze({ kind: 'section', ref: SESSION_RELEASE_SECTION_REF });
const holding = (state) => state.phase === 'confirming' || state.phase === 'releasing';

function settle(state, outcome, message = '', seatRule = null) {
  const view = sessionReleaseOutcomeView(outcome, message);
  const keepRule = (view.outcome === 'released' || view.outcome === 'released_pending') && isObject(seatRule) ? seatRule : null;
  return freeze({ ...state, phase: 'settled', outcome: view, effect: null, focus: dialogFocus(state.confirm), refusal: null,
    seatRule: keepRule });
}

export function sessionReleaseRequested(state, row, orvikId, stamp, displayName) {
  if (holding(state)) return freeze({ ...state, effect: null, refusal: refusal('busy') });
  const target = sessionReleaseTarget(row, orvikId, stamp);
  if (target.refusal) return freeze({ ...IDLE, refusal: target.refusal });
  const confirm = sessionReleaseConfirm(row, displayName);
  return freeze({ ...IDLE, phase: 'confirming', target, confirm, focus: dialogFocus(confirm) });
}

export function sessionReleaseCancelled(state) {
  if (state.phase === 'releasing') return settle(state, 'no_answer');
  if (state.phase === 'confirming') return freeze({ ...IDLE, focus: state.target ? rowFocus(state.target) : sectionFocus() });
  return state;
}

export function sessionReleaseConfirmed(state) {
  if (state.phase === 'releasing') return state.effect === null ? state : freeze({ ...state, effect: null });
  if (state.phase !== 'confirming' || !state.target) return state;
  const { orvikId, connectionRef, generation, requestId } = state.target;
  return freeze({ ...state, phase: 'releasing', refusal: null, focus: dialogFocus(state.confirm),
    effect: freeze({ kind: 'release', budgetMs: SESSION_RELEASE_ANSWER_BUDGET_MS,
      request: freeze({ orvikId, connectionRef, generation, requestId }) }) });
}

export function sessionReleaseSettled(state, reply) {
  const answer = isObject(reply) && isObject(reply.data) ? reply.data : reply;
  const body = isObject(answer) ? answer : {};
  const target = state.target;
  const present = (key) => Object.hasOwn(body, key) && body[key] !== undefined && body[key] !== null;
  if (state.phase !== 'releasing' || !target) {
    const resolvesLost = state.phase === 'settled' && state.outcome?.outcome === 'no_answer' && target
      && body.request_id === target.requestId;
    if (!resolvesLost) return state;
  }
  if (present('request_id') && body.request_id !== target.requestId) return state;
  if (present('schema') && body.schema !== SESSION_RELEASE_REPLY_SCHEMA) return settle(state, 'unreadable');
  if ((present('connection_ref') && body.connection_ref !== target.connectionRef)
    || (present('orvik_id') && body.orvik_id !== target.orvikId)
    || (present('generation') && body.generation !== target.generation)) return settle(state, 'unreadable');
  const status = typeof body.status === 'string' ? body.status.toLowerCase() : '';
  if (!SESSION_RELEASE_STATUSES.includes(status)) return settle(state, 'unreadable');
  return settle(state, status, typeof body.message === 'string' ? body.message : '', body.seat_rule);
}

export function sessionReleaseNoAnswer(state, requestId = '') {
  if (state.phase !== 'releasing' || !state.target) return state;
  if (requestId && requestId !== state.target.requestId) return state;
  return settle(state, 'no_answer');
}

export function sessionReleaseSnapshotChanged(state, stamp, rowKeys = null) {
  const target = state.target;
  if (!target) return state;
  const survives = !Array.isArray(rowKeys) || rowKeys.includes(target.connectionRef);
  const readable = typeof stamp === 'number' && Number.isInteger(stamp) && stamp > 0;
  if (readable && stamp === target.generation && survives) return state;
  if (state.phase === 'confirming' && Array.isArray(rowKeys) && survives) {
    return readable && stamp > target.generation ? freeze({ ...state, target: freeze({ ...target, generation: stamp }) }) : state;
  }
  if (state.phase === 'releasing') return state.effect === null ? state : freeze({ ...state, effect: null });
  if (state.phase === 'confirming') {
    return freeze({ ...IDLE, refusal: refusal('superseded'), focus: survives ? rowFocus(target) : sectionFocus() });
  }
  return state;
}

export function sessionReleaseAcknowledged(state, rowKeys = null) {
  if (state.phase !== 'settled') return state;
  const gone = sessionReleaseRemovesRow(state.outcome) || state.outcome?.outcome === 'already_released'
    || (Array.isArray(rowKeys) && state.target && !rowKeys.includes(state.target.connectionRef));
  return freeze({ ...IDLE, focus: gone || !state.target ? sectionFocus() : rowFocus(state.target) });
}

/** The Disconnect control of one row. */
export function sessionReleaseRowView(state, row, orvikId, stamp) {
  const target = sessionReleaseTarget(row, orvikId, stamp);
  if (target.refusal) {
    return freeze({ available: false, disabled: true, busy: false, note: target.refusal.note, label: SESSION_RELEASE_ACTION_LABEL,
      accessibleName: SESSION_RELEASE_ACTION_LABEL, controlId: '' });
  }
  const busy = state.phase === 'releasing' && state.target?.controlId === target.controlId;
  const program = namedProgram(row);
  return freeze({ available: true, disabled: holding(state), busy, note: busy ? 'Disconnecting…' : '',
    label: SESSION_RELEASE_ACTION_LABEL, accessibleName: program ? `Disconnect ${program}` : SESSION_RELEASE_ACTION_LABEL,
    controlId: target.controlId });
}
