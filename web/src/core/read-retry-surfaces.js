// The thin layer that performs the read-retry model's effects for the lazily
// read Profile sections: it runs the reads, keeps one timer per key, projects
// each key into the entry shape the screens read, and tells keys that a
// render pass no longer drew that they were left. The main module creates
// one driver and hands it its state object and its render.

import {
  READ_ONCE, emptyReadRetryState, readRetryView, reduceReadRetry,
} from './read-retry-model.js';
import { presentCaughtError } from './error-presentation.js';
import { escapeHtml } from './markup.js';
import {
  desktopSessionDetailsList, desktopSkillCatalog, desktopSkillSubscriptions,
} from './projection-api.js';

export const READ_RETRY_PENDING_NOTE = 'Trying again…';
const SESSION_DETAILS_LIMIT = 50;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const listOf = (value) => (Array.isArray(value) ? value : []);

// The session-details variant is the open row's session id, optionally
// followed by a colon and the host kind.
function splitSessionVariant(variant) {
  const text = String(variant ?? '');
  const at = text.lastIndexOf(':');
  return at < 0 ? { sessionId: text, hostKind: '' } : { sessionId: text.slice(0, at), hostKind: text.slice(at + 1) };
}

function defaultSessionRows(payload) {
  const body = isObject(payload) && payload.data !== undefined && payload.data !== null ? payload.data : payload;
  const rows = isObject(body) ? listOf(body.sessions ?? body.rows) : listOf(body);
  const connections = isObject(body) ? listOf(body.connections) : [];
  return { rows, connections };
}

export const READ_RETRY_SURFACES = Object.freeze({
  'session-details': Object.freeze({
    read: (orvikId, variant) => {
      const { sessionId, hostKind } = splitSessionVariant(variant);
      return desktopSessionDetailsList({ orvikId, sessionId, hostKind, limit: SESSION_DETAILS_LIMIT });
    },
    failure: () => "Could not read this ORvik's sessions.",
    project: projectSessionDetails,
    target: ['sessionDetails'],
  }),
  'skill-catalog': Object.freeze({
    read: (orvikId) => desktopSkillCatalog({ orvikId }),
    failure: (orvikId) => `${orvikId}'s skills aren't readable right now — is their service awake?`,
    project: projectSkillCatalog,
    target: ['prof', 'skillCatalog'],
  }),
  'skill-subscriptions': Object.freeze({
    read: (orvikId) => desktopSkillSubscriptions({ orvikId }),
    failure: (orvikId) => `${orvikId}'s skill subscriptions aren't readable right now — is their service awake?`,
    project: projectSkillSubscriptions,
    target: ['prof', 'skillSubscriptions'],
  }),
});

export function readRetryKey(surface, orvikId) {
  return `${surface}:${orvikId}`;
}

// The key is split back at its first colon: orvik ids may hold colons.
export function splitReadRetryKey(key) {
  const text = String(key ?? '');
  const at = text.indexOf(':');
  return at < 0 ? { surface: text, orvikId: '' } : { surface: text.slice(0, at), orvikId: text.slice(at + 1) };
}

// What a screen reads for one key. Session details count held rows only
// when they answer the row asked now, so a switch of rows never shows the
// row just left under the new row's name. A failure shows the sentence the
// caught error was presented as; the surface's own sentence only stands in
// when no reason reached the model.
export function projectReadRetryEntry(surface, key, view, failureSentence, sessionRows = defaultSessionRows) {
  const sessions = surface === 'session-details';
  const current = view.hasData && (!sessions || view.dataVariant === view.variant);
  const failed = view.status === 'failed';
  const sentence = (failed && typeof view.error === 'string' && view.error) || failureSentence;
  const entry = {
    key,
    loading: view.busy && !current,
    loaded: current || (failed && !view.busy),
    error: failed && !current ? sentence : '',
    unconfirmed: view.unconfirmed,
    unconfirmedNote: failed && current ? sentence : '',
    retryPending: view.retryPending,
  };
  const payload = current ? view.payload : null;
  if (sessions) {
    const body = isObject(payload) && payload.data !== undefined && payload.data !== null ? payload.data : payload;
    const extracted = current ? sessionRows(payload) : { rows: [], connections: [] };
    entry.sessionId = current ? view.dataVariant : '';
    entry.payload = current ? body : null;
    entry.rows = listOf(extracted.rows);
    entry.connections = listOf(extracted.connections);
    entry.records = isObject(body) ? listOf(body.activity_records) : [];
  } else if (surface === 'skill-catalog') {
    entry.rows = isObject(payload) ? listOf(payload.skills) : [];
  } else {
    entry.rows = isObject(payload) ? listOf(payload.subscriptions) : [];
  }
  return entry;
}

// Each surface's projection: the entry its screens read, from the model's
// view, the surface's own failure sentence and the session-row extraction.
export function projectSessionDetails(key, view, failureSentence, sessionRows = defaultSessionRows) {
  return projectReadRetryEntry('session-details', key, view, failureSentence, sessionRows);
}

export function projectSkillCatalog(key, view, failureSentence) {
  return projectReadRetryEntry('skill-catalog', key, view, failureSentence);
}

export function projectSkillSubscriptions(key, view, failureSentence) {
  return projectReadRetryEntry('skill-subscriptions', key, view, failureSentence);
}

// The Try again button of a read that could not be confirmed.
export function readRetryAgainButton(entry) {
  return `<button type="button" class="linkish" data-cv-readretry="${escapeHtml(entry?.key ?? '')}"`
    + `${entry?.loading ? ' disabled' : ''}>Try again</button>`;
}

// The one notice such a read may draw: an alert in place of content when
// nothing current can be shown, else a quiet note beside the rows still
// shown. No countdown or number is ever shown.
export function readRetryNotice(entry, { style = '' } = {}) {
  const text = entry?.error || entry?.unconfirmedNote || '';
  if (!text) return '';
  const cls = entry.error ? 'projection-alert compact-alert' : 'sdesc';
  const styleAttr = style ? ` style="${escapeHtml(style)}"` : '';
  const pending = entry.retryPending ? ` ${READ_RETRY_PENDING_NOTE}` : '';
  return `<div class="${cls}" data-read-retry-notice="${escapeHtml(entry.key ?? '')}"${styleAttr}>`
    + `${escapeHtml(text)}${escapeHtml(pending)} ${readRetryAgainButton(entry)}</div>`;
}

export function createReadRetryDriver({
  state,
  render = () => {},
  surfaces = READ_RETRY_SURFACES,
  openSessionVariant = () => '',
  sessionRows = defaultSessionRows,
  now = () => Date.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (handle) => clearTimeout(handle),
} = {}) {
  if (!isObject(state.readRetry)) state.readRetry = emptyReadRetryState();
  // The rows of each answer, made once: every paint asks again, and an
  // answer of a thousand sessions would otherwise be turned into rows each time.
  const extracted = new WeakMap();
  const rowsOf = (payload) => {
    if (!isObject(payload)) return sessionRows(payload);
    if (!extracted.has(payload)) extracted.set(payload, sessionRows(payload));
    return extracted.get(payload);
  };
  const timers = new Map();
  let readRetryWatched = new Set();
  let readRetryPassWatched = null;

  function project(key) {
    const { surface, orvikId } = splitReadRetryKey(key);
    const spec = surfaces[surface];
    if (!spec || !orvikId) return;
    const view = readRetryView(state.readRetry, key, now());
    const entry = spec.project(key, view, spec.failure(orvikId), rowsOf);
    let holder = state;
    for (const part of spec.target) {
      if (!isObject(holder[part])) holder[part] = {};
      holder = holder[part];
    }
    holder[orvikId] = entry;
  }

  function perform(effect) {
    const { surface, orvikId } = splitReadRetryKey(effect.key);
    const spec = surfaces[surface];
    if (effect.type === 'cancelSchedule') {
      const held = timers.get(effect.key);
      // A different id is a timer already dropped; clearing it would kill a
      // live one.
      if (held && held.scheduleId === effect.scheduleId) {
        clearTimer(held.handle);
        timers.delete(effect.key);
      }
      return;
    }
    if (effect.type === 'schedule') {
      const held = timers.get(effect.key);
      if (held) clearTimer(held.handle);
      const handle = setTimer(() => {
        timers.delete(effect.key);
        dispatch({ type: 'tick', key: effect.key, scheduleId: effect.scheduleId });
        render();
      }, effect.inMs);
      timers.set(effect.key, { scheduleId: effect.scheduleId, handle });
      return;
    }
    if (effect.type === 'read' && spec) {
      const fallback = spec.failure(orvikId);
      Promise.resolve()
        .then(() => spec.read(orvikId, effect.variant))
        .then(
          (reply) => dispatch({ type: 'succeeded', key: effect.key, generation: effect.generation,
            payload: reply === undefined ? null : reply }),
          (failure) => dispatch({ type: 'failed', key: effect.key, generation: effect.generation,
            reason: presentCaughtError(failure, fallback) }),
        )
        .then(() => render(), () => render());
    }
  }

  function dispatch(action) {
    let given = action;
    if (action?.type === 'failed' && !String(action.reason ?? '').trim()) {
      // The model's own stand-in word for a missing reason is no sentence
      // for the owner: a failure without one reads as the surface's.
      const { surface, orvikId } = splitReadRetryKey(action.key);
      const spec = surfaces[surface];
      if (spec && orvikId) given = { ...action, reason: spec.failure(orvikId) };
    }
    const { state: next, effects } = reduceReadRetry(state.readRetry, { ...given, nowMs: now() });
    state.readRetry = next;
    project(String(action.key ?? ''));
    for (const effect of effects) perform(effect);
    return effects;
  }

  function askReadRetry(surface, orvikId, { variant = '', force = false } = {}) {
    const id = String(orvikId ?? '');
    if (!id) return;
    const key = readRetryKey(surface, id);
    // Entering the view is a freshness boundary: the held answer was true
    // when the owner last looked.
    const entering = !readRetryWatched.has(key) && !(readRetryPassWatched && readRetryPassWatched.has(key));
    if (readRetryPassWatched) readRetryPassWatched.add(key);
    else readRetryWatched.add(key);
    const view = readRetryView(state.readRetry, key, now());
    const wanted = String(variant ?? '');
    // The armed timer owns the next read; otherwise every paint after a
    // failure would read and the back-off would be one read per paint.
    if (!force && !entering && view.retryPending && view.variant === wanted) return;
    dispatch({ type: 'request', key, variant: wanted, force: Boolean(force) || entering, ttlMs: READ_ONCE });
  }

  function retryReadNow(key) {
    const { surface, orvikId } = splitReadRetryKey(key);
    if (!surfaces[surface] || !orvikId) return;
    const variant = surface === 'session-details' ? String(openSessionVariant(orvikId) ?? '') : '';
    dispatch({ type: 'retryNow', key: String(key), variant });
    render();
  }

  // The frame opens a pass around each outermost render (a nested render
  // joins it). A pass that never ended was a paint that threw: its keys are
  // merged into the watched set and nothing is told it was left. So are the
  // keys of a pass that drew only a part of the screen (`kept`).
  function beginPass() {
    if (readRetryPassWatched) readRetryWatched = new Set([...readRetryWatched, ...readRetryPassWatched]);
    readRetryPassWatched = new Set();
  }

  function endPass(options) {
    const kept = options?.failed === true || options?.kept === true;
    const pass = readRetryPassWatched ?? new Set();
    readRetryPassWatched = null;
    if (kept) {
      readRetryWatched = new Set([...readRetryWatched, ...pass]);
      return;
    }
    const previous = readRetryWatched;
    readRetryWatched = pass;
    for (const key of previous) if (!pass.has(key)) dispatch({ type: 'left', key });
  }

  return {
    askReadRetry,
    retryReadNow,
    dispatchReadRetry: dispatch,
    beginPass,
    endPass,
    loadSessionDetails: (orvikId, force = false) =>
      askReadRetry('session-details', orvikId, { variant: openSessionVariant(orvikId) ?? '', force }),
    loadSkillCatalog: (orvikId, force = false) => askReadRetry('skill-catalog', orvikId, { force }),
    loadSkillSubscriptions: (orvikId, force = false) => askReadRetry('skill-subscriptions', orvikId, { force }),
  };
}
