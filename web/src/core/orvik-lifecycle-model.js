// Reading of the two body-less invalidations an orvik's service publishes:
// its binding or duty changed (`orvik_lifecycle`) and a note reached its
// journal (`journal_changed`). Anything not recognised is refused whole; a
// late event never undoes a newer one, because every event passes a gate on
// its generation.

export const LIFECYCLE_EVENT_KINDS = Object.freeze(['binding_changed', 'duty_changed']);
export const LIFECYCLE_STATES = Object.freeze([
  'agent_session_attached', 'agent_session_resumed', 'on_duty', 'stand_down', 'unbound',
]);
const ON_DUTY_STATES = new Set(['agent_session_attached', 'agent_session_resumed', 'on_duty']);
export const LIFECYCLE_LOG_LIMIT = 40;
export const LIFECYCLE_UNKNOWN_PROGRAM_NOTE = 'Agent program not identified';
const SEPARATOR = ' \u00b7 ';

function text(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/\s+/g, ' ').trim();
}

// A generation is a true positive whole number; anything else reads as 0,
// which every gate refuses.
function generationOf(value) {
  return Number.isSafeInteger(value) && value > 0 ? value : 0;
}

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function bodyOf(event) {
  if (!isPlainObject(event)) return null;
  const payload = event.payload;
  if (isPlainObject(payload) && isPlainObject(payload.data)) return payload.data;
  if (isPlainObject(payload)) return payload;
  return null;
}

// The orvik comes from the stream the frame arrived on; a body naming
// another orvik has two answers and is refused.
function scopeAndBody(event, orvikId) {
  const scope = text(orvikId) || (isPlainObject(event) ? text(event.orvik_id) || text(event.orvikId) : '');
  const body = bodyOf(event);
  if (!scope || !body) return null;
  const named = text(body.orvik_id);
  if (named && named !== scope) return null;
  return { scope, body };
}

export function parseOrvikLifecycleEvent(event, orvikId = '') {
  const found = scopeAndBody(event, orvikId);
  if (!found) return null;
  const { scope, body } = found;
  const eventKind = text(body.event_kind);
  const state = text(body.lifecycle_state);
  const generation = generationOf(body.generation);
  if (!LIFECYCLE_EVENT_KINDS.includes(eventKind) || !LIFECYCLE_STATES.includes(state) || !generation) return null;
  const occurred = Number.isFinite(body.occurred_at) ? Math.floor(body.occurred_at) : 0;
  return {
    orvikId: scope,
    eventKind,
    state,
    generation,
    occurredAtMs: Math.max(0, occurred),
    programLabel: text(body.program_label),
    connectionRef: text(body.connection_ref),
    onDuty: ON_DUTY_STATES.has(state),
  };
}

export function parseJournalChangedEvent(event, orvikId = '') {
  const found = scopeAndBody(event, orvikId);
  if (!found) return null;
  const { scope, body } = found;
  const generation = generationOf(body.generation);
  const entryId = text(body.entry_id);
  if (text(body.event_kind) !== 'journal_changed' || !generation || !entryId) return null;
  return {
    orvikId: scope,
    generation,
    entryId,
    kind: text(body.kind),
    occurredAt: Number.isFinite(body.occurred_at) ? Math.floor(body.occurred_at) : 0,
  };
}

export function orvikLifecycleEventId(entry) {
  if (!isPlainObject(entry)) return '';
  return [text(entry.orvikId), text(entry.eventKind), text(entry.state), String(generationOf(entry.generation))]
    .join(':');
}

export function createGenerationGate() {
  const last = new Map();
  return {
    accept(orvikId, generation) {
      const id = text(orvikId);
      const value = generationOf(generation);
      if (!id || !value || value <= (last.get(id) ?? 0)) return false;
      last.set(id, value);
      return true;
    },
    current(orvikId) {
      return last.get(text(orvikId)) ?? 0;
    },
    forget(orvikId) {
      last.delete(text(orvikId));
    },
  };
}

// The receipts are confirmations for this run of the page, not a history;
// the cap keeps a window that stays open for days from growing without end.
export function createOrvikLifecycleLog({ limit = LIFECYCLE_LOG_LIMIT } = {}) {
  const cap = typeof limit === 'number' && Number.isFinite(limit) && limit !== 0
    ? Math.max(1, Math.floor(limit)) : LIFECYCLE_LOG_LIMIT;
  const gate = createGenerationGate();
  const receipts = new Map();
  const copyOf = (list) => list.map((receipt) => ({ ...receipt }));
  return {
    record(entry) {
      const eventId = orvikLifecycleEventId(entry);
      if (!eventId || !gate.accept(entry.orvikId, entry.generation)) return false;
      const id = text(entry.orvikId);
      const list = receipts.get(id) ?? [];
      list.push({ ...entry, eventId });
      while (list.length > cap) list.shift();
      receipts.set(id, list);
      return true;
    },
    generationFor(orvikId) {
      return gate.current(orvikId);
    },
    eventsFor(orvikId) {
      return copyOf(receipts.get(text(orvikId)) ?? []);
    },
    states() {
      const out = {};
      for (const [id, list] of receipts) if (list.length) out[id] = { ...list[list.length - 1] };
      return out;
    },
    events() {
      const out = {};
      for (const [id, list] of receipts) out[id] = copyOf(list);
      return out;
    },
  };
}

const LINE_TEMPLATES = {
  agent_session_attached: (who, name) => `${who} connected to ${name} · Connected`,
  agent_session_resumed: (who, name) => `${who} reconnected to ${name} · Connected`,
  on_duty: (who, name) => `${who} is working as ${name} · Connected`,
  stand_down: (who, name) => `${who} disconnected from ${name} · Disconnected`,
  unbound: (who, name) => `${who} disconnected from ${name} · Disconnected`,
};

// A receipt, not a message: no session id, no generation, no internal
// state name. An unidentified program is said so rather than dropped.
export function orvikLifecycleLine(entry, { displayName = '' } = {}) {
  if (!isPlainObject(entry)) return '';
  const template = Object.prototype.hasOwnProperty.call(LINE_TEMPLATES, entry.state) ? LINE_TEMPLATES[entry.state] : null;
  if (!template) return '';
  const label = text(entry.programLabel);
  const who = label || 'An AI app';
  const name = text(displayName) || text(entry.orvikId) || 'this ORvik';
  const line = template(who, name);
  return label ? line : `${line}${SEPARATOR}${LIFECYCLE_UNKNOWN_PROGRAM_NOTE}`;
}

export function mergeDirectLineTimeline(rows = [], receipts = [], { displayName = '' } = {}) {
  const lifecycleRows = [];
  for (const receipt of Array.isArray(receipts) ? receipts : []) {
    const body = orvikLifecycleLine(receipt, { displayName });
    if (!body) continue;
    lifecycleRows.push({
      id: '',
      eventId: receipt.eventId ?? orvikLifecycleEventId(receipt),
      direction: 'system',
      kind: 'lifecycle',
      body,
      created_at: Math.floor((Number(receipt.occurredAtMs) || 0) / 1000),
      delivery: '',
      source: 'lifecycle_event',
    });
  }
  const all = [...(Array.isArray(rows) ? rows : []), ...lifecycleRows];
  // Array sort is stable, so the Direct line's own rows stay ahead of
  // receipts stamped with the same second.
  return all.sort((a, b) => (Number(a?.created_at) || 0) - (Number(b?.created_at) || 0));
}
