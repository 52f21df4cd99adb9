// The activity log: what the field office read returns about one orvik (its
// binding history and journal rows) turned into the pieces the Journal is
// drawn from: the filters' words, the page's copy of the field office
// filter, the connections with their attach intervals and the line each
// interval shows, and the skill lifecycle records. Pure: the clock and the
// program names come in as arguments.

import { journalSummaryLine } from '../frame/conversation-pieces.js';
import { UNNAMED_PROGRAM_LABEL } from '../core/session-context-model.js';

export { journalSummaryLine, UNNAMED_PROGRAM_LABEL };

const freeze = (rows) => Object.freeze(rows.map((row) => Object.freeze(row)));

export const DUTY_TIME_WINDOWS = freeze([
  { id: 'hour', label: '1 hour', seconds: 3_600 },
  { id: 'shift', label: 'Last 12 hours', seconds: 43_200 },
  { id: 'day', label: 'Today', seconds: 86_400 },
  { id: 'week', label: '7 days', seconds: 604_800 },
  { id: 'month', label: '30 days', seconds: 2_592_000 },
  { id: 'all', label: 'All time', seconds: null },
]);
export const JOURNAL_WINDOW_SECONDS = Object.freeze(Object.fromEntries(DUTY_TIME_WINDOWS.map((w) => [w.id, w.seconds])));

export const DUTY_KINDS = freeze([
  { id: 'all', label: 'Every note' },
  { id: 'input', label: 'Asked' },
  { id: 'output', label: 'Delivered' },
  { id: 'decision', label: 'Decided' },
  { id: 'note', label: 'Note' },
]);

export const DUTY_PROVENANCES = freeze([
  { id: 'all', label: 'All sources' },
  { id: 'owner', label: 'From you' },
  { id: 'contact', label: 'From a contact' },
  { id: 'self', label: 'By this ORvik' },
]);

export const JOURNAL_KINDS = freeze([
  { id: 'message', label: 'Messages' },
  { id: 'skill', label: 'Skills' },
  { id: 'file', label: 'Files' },
  { id: 'worknote', label: 'Work notes' },
  { id: 'session', label: 'Connections' },
]);
export const DEFAULT_JOURNAL_KINDS = Object.freeze(['skill', 'file', 'worknote', 'session']);
export const ALL_SESSIONS = 'all';
export const UNATTRIBUTED_BUCKET = 'unattributed';
export const DUTY_FILTER_DEFAULT_LIMIT = 60;
export const DUTY_FILTER_MAX_LIMIT = 200;
export const SESSION_LIFECYCLE_EVENTS = Object.freeze(['bind', 'unbind', 'ttl_expire']);
const TASK_ID_MAX = 160;

const text = (value) => (typeof value === 'string' ? value : '');
const trimmed = (value) => text(value).trim();
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const listed = (rows, value, fallback) => (rows.some((row) => row.id === value) ? value : fallback);
const firstText = (entry, keys) => {
  for (const key of keys) {
    const value = trimmed(entry?.[key]);
    if (value) return value;
  }
  return '';
};

/** The page's copy of the field office filter, every field in its allowed range. */
export function normalizeDutyFilter(input) {
  const raw = isObject(input) ? input : {};
  const number = raw.limit === undefined || raw.limit === null || raw.limit === '' ? NaN : Number(raw.limit);
  const limit = Number.isFinite(number) && number > 0
    ? Math.min(DUTY_FILTER_MAX_LIMIT, Math.floor(number)) : DUTY_FILTER_DEFAULT_LIMIT;
  const ids = Array.isArray(raw.taskIds) ? raw.taskIds : Array.isArray(raw.task_ids) ? raw.task_ids : [];
  return Object.freeze({
    query: trimmed(raw.query),
    kind: listed(DUTY_KINDS, raw.kind, 'all'),
    provenance: listed(DUTY_PROVENANCES, raw.provenance, 'all'),
    timeWindow: listed(DUTY_TIME_WINDOWS, raw.timeWindow, 'week'),
    limit,
    cursor: trimmed(raw.cursor),
    taskIds: Object.freeze(ids.map((id) => (typeof id === 'string' ? id.trim() : ''))
      .filter((id) => id && id.length <= TASK_ID_MAX)),
  });
}

/** The Journal's kinds, in their order and never none, and its connection. */
export function normalizeJournalView(input) {
  const raw = isObject(input) ? input : {};
  const asked = Array.isArray(raw.kinds) ? raw.kinds : DEFAULT_JOURNAL_KINDS;
  const kinds = JOURNAL_KINDS.map((kind) => kind.id).filter((id) => asked.includes(id));
  return Object.freeze({
    kinds: Object.freeze(kinds.length ? kinds : [...DEFAULT_JOURNAL_KINDS]),
    sessionId: trimmed(raw.sessionId) || ALL_SESSIONS,
  });
}

export function normalizeJournalSource(value) {
  const source = trimmed(value).toLowerCase();
  return source === 'operator' ? 'owner' : source;
}

/** A time in seconds or milliseconds, as milliseconds; 0 when unusable. */
export function journalTimeMs(raw) {
  const value = typeof raw === 'number' ? raw : NaN;
  if (!Number.isFinite(value) || value <= 0) return 0;
  return value > 10_000_000_000 ? value : value * 1000;
}

export const journalEntryText = (entry) => firstText(entry, ['text', 'summary', 'match_snippet', 'title']);
export const journalEntryFullText = (entry) => firstText(entry, ['full', 'full_text', 'text', 'summary', 'match_snippet']);
export const journalEntryBindingId = (entry) => firstText(entry, ['binding_id', 'binding']) || UNATTRIBUTED_BUCKET;
export const journalEntryCreatedMs = (entry) => journalTimeMs(entry?.created_at_ms ?? entry?.created_at);
export const bindingEventTimeMs = (event) => journalTimeMs(event?.at_ms ?? event?.created_at_ms ?? event?.created_at);

const keyPart = (value) => (value === undefined || value === null ? '' : String(value));

export function journalEntryKey(entry, fallback, orvikId) {
  const orvik = text(orvikId) || keyPart(entry?.orvik_id);
  const id = keyPart(entry?.entry_id ?? entry?.id ?? 'entry');
  const at = entry?.created_at ?? entry?.created_at_ms ?? fallback;
  return [orvik, id, journalEntryBindingId(entry), keyPart(at)].join(':');
}

const SKILL_ACTIONS = new Set(['imported', 'updated', 'installed', 'removed']);
const CATALOG_ID = /^skill-[0-9a-f]{32}$/;

function quotedName(body) {
  const start = body.indexOf('\u201c');
  if (start < 0) return '';
  const end = body.indexOf('\u201d', start + 1);
  return end < 0 ? '' : body.slice(start + 1, end).trim();
}

/** One journal row as a Journal record: a skill lifecycle event or a work note. */
export function journalRecordFromEntry(entry, { orvikId = '', fallback = '' } = {}) {
  const row = isObject(entry) ? entry : {};
  const eventId = firstText(row, ['event_id', 'entry_id', 'id']);
  const messageId = trimmed(row.message_id);
  const kind = trimmed(row.kind).toLowerCase() === 'skill' ? 'skill' : 'worknote';
  const catalogId = text(row.skill_catalog_id);
  const skillAction = kind === 'skill' && CATALOG_ID.test(catalogId) && SKILL_ACTIONS.has(row.skill_action)
    ? row.skill_action : null;
  const skillCatalogId = skillAction ? catalogId : '';
  const skillName = trimmed(row.skill_ref) || trimmed(row.skill_name) || quotedName(journalEntryText(row));
  return Object.freeze({
    key: eventId ? `${orvikId}:journal:${eventId}` : journalEntryKey(row, fallback, orvikId),
    kind,
    atMs: journalEntryCreatedMs(row),
    source: normalizeJournalSource(row.provenance ?? row.source),
    sessionId: journalEntryBindingId(row),
    text: journalSummaryLine(journalEntryText(row)).line,
    eventId,
    messageId,
    skillRef: skillCatalogId || skillName,
    skillCatalogId,
    skillAction,
    skillName,
    entry,
    pending: false,
  });
}

const SETTLED_INBOX_STATES = new Set(['installed', 'declined', 'rejected', 'removed']);

/** The skill records: lifecycle rows of the journal, each once, then the received skills still waiting for review. */
export function buildSkillJournalRecords({ orvikId = '', journalEntries = [], receivedSkills = [] } = {}) {
  const takenEvents = new Set();
  const takenMessages = new Set();
  const records = [];
  (Array.isArray(journalEntries) ? journalEntries : []).forEach((entry, index) => {
    const record = journalRecordFromEntry(entry, { orvikId, fallback: index });
    if (record.kind !== 'skill' || (!record.eventId && !record.messageId)) return;
    if (record.eventId ? takenEvents.has(record.eventId) : takenMessages.has(record.messageId)) return;
    if (record.eventId) takenEvents.add(record.eventId);
    if (record.messageId) takenMessages.add(record.messageId);
    records.push(record);
  });
  for (const row of Array.isArray(receivedSkills) ? receivedSkills : []) {
    if (!isObject(row)) continue;
    const state = (trimmed(row.install_state) || 'received').toLowerCase();
    const eventId = trimmed(row.event_id);
    const messageId = trimmed(row.message_id);
    if (SETTLED_INBOX_STATES.has(state) || (!eventId && !messageId)) continue;
    if ((eventId && takenEvents.has(eventId)) || (messageId && takenMessages.has(messageId))) continue;
    if (eventId) takenEvents.add(eventId);
    if (messageId) takenMessages.add(messageId);
    const name = trimmed(row.skill_name) || 'Shared skill';
    records.push(Object.freeze({
      key: `${orvikId}:skill-pending:${eventId || messageId}`,
      kind: 'skill',
      atMs: journalTimeMs(row.received_at ?? row.created_at),
      source: 'contact',
      sessionId: UNATTRIBUTED_BUCKET,
      text: `${name} · waiting for review`,
      eventId,
      messageId,
      skillRef: trimmed(row.skill_ref) || name,
      skillCatalogId: '',
      skillAction: null,
      skillName: name,
      entry: row,
      pending: true,
    }));
  }
  return Object.freeze(records);
}

/** The connections met in the binding list, the history and the journal rows, latest first. */
export function buildDutySessions({ field = null, bot = null } = {}) {
  const orvikId = text(bot?.orvik_id) || text(field?.orvik_id);
  const byId = new Map();
  const connection = (bindingId, live = false) => {
    let found = byId.get(bindingId);
    if (!found) {
      const unattributed = bindingId === UNATTRIBUTED_BUCKET;
      found = { bindingId, unattributed, hostId: '', live, events: [], journalEntries: [], startedAtMs: 0, endedAtMs: 0 };
      byId.set(bindingId, found);
    }
    return found;
  };
  const widen = (record, ms) => {
    if (!ms || record.unattributed) return;
    record.startedAtMs = record.startedAtMs ? Math.min(record.startedAtMs, ms) : ms;
    record.endedAtMs = Math.max(record.endedAtMs, ms);
  };
  for (const binding of Array.isArray(bot?.bindings) ? bot.bindings : []) {
    const id = trimmed(binding?.binding_id);
    if (!id) continue;
    const record = connection(id, binding.live === true);
    record.hostId = trimmed(binding.host_id);
    record.live = binding.live === true;
  }
  for (const event of Array.isArray(field?.history) ? field.history : []) {
    if (!isObject(event)) continue;
    const record = connection(trimmed(event.binding_id) || UNATTRIBUTED_BUCKET);
    record.events.push(event);
    widen(record, bindingEventTimeMs(event));
  }
  (Array.isArray(field?.journal_entries) ? field.journal_entries : []).forEach((entry, index) => {
    if (!isObject(entry)) return;
    const record = connection(journalEntryBindingId(entry));
    record.journalEntries.push({ ...entry, __key: journalEntryKey(entry, index, orvikId) });
    widen(record, journalEntryCreatedMs(entry));
  });
  const sessions = [...byId.values()];
  for (const record of sessions) {
    if (!record.hostId) record.hostId = record.events.map((event) => trimmed(event.host_id)).find(Boolean) ?? '';
    record.events.sort((a, b) => bindingEventTimeMs(a) - bindingEventTimeMs(b));
    record.journalEntries.sort((a, b) => journalEntryCreatedMs(a) - journalEntryCreatedMs(b));
  }
  sessions.sort((a, b) => b.endedAtMs - a.endedAtMs);
  return Object.freeze(sessions.map((record) => Object.freeze(record)));
}

export const isSessionLifecycleEvent = (event) => SESSION_LIFECYCLE_EVENTS.includes(trimmed(event));

/** The connection's attachments, each with how it ended. */
export function sessionAttachSegments(session) {
  if (!session || session.unattributed) return Object.freeze([]);
  const segments = [];
  let open = null;
  const start = (startedAtMs) => {
    open = { bindingId: session.bindingId, hostId: session.hostId ?? '', startedAtMs, endedAtMs: 0, ending: 'running' };
    segments.push(open);
  };
  for (const event of Array.isArray(session.events) ? session.events : []) {
    const name = trimmed(event?.event);
    if (!isSessionLifecycleEvent(name)) continue;
    const at = bindingEventTimeMs(event);
    if (name === 'bind') {
      if (open) open.ending = 'unknown';
      start(at);
      continue;
    }
    if (!open) start(0);
    open.endedAtMs = at;
    open.ending = name === 'unbind' ? 'closed' : 'swept';
    open = null;
  }
  return Object.freeze(segments.map((segment, index) => Object.freeze({ ...segment, key: `${segment.bindingId}:${index}` })));
}

export const sessionSegmentTimeMs = (segment) => segment?.endedAtMs || segment?.startedAtMs || 0;

/** The one line an attachment shows. */
export function sessionSegmentLine(segment, { programLabel = '', timeLabel = (ms) => String(ms) } = {}) {
  const who = trimmed(programLabel) || UNNAMED_PROGRAM_LABEL;
  const from = segment?.startedAtMs ? timeLabel(segment.startedAtMs) : '';
  const to = segment?.endedAtMs ? timeLabel(segment.endedAtMs) : '';
  const connected = from ? ` · connected ${from}` : '';
  switch (segment?.ending) {
    case 'swept':
      return `${who}${connected} · stopped answering, noticed ${to} — it stopped some time before that`;
    case 'unknown':
      return from ? `${who}${connected} · connected again later, with no record of this one closing`
        : `${who} · no record of this one closing`;
    case 'closed':
      return `${who}${connected} · left ${to}`;
    default:
      return `${who}${connected} · still connected`;
  }
}

export function sessionIsQuiet(session) {
  if (!session || session.unattributed) return false;
  return !(session.journalEntries ?? []).length
    && (session.events ?? []).every((event) => isSessionLifecycleEvent(event?.event));
}

/** The Journal's connection choices: every connection, then each one once. */
export function journalSessionOptions(sessions, { programLabel = () => '', windowLabel = () => '' } = {}) {
  const options = [{ id: ALL_SESSIONS, label: 'All connections' }];
  for (const session of Array.isArray(sessions) ? sessions : []) {
    if (session?.unattributed) {
      options.push({ id: UNATTRIBUTED_BUCKET, label: 'Not tied to a connection' });
      continue;
    }
    const who = trimmed(programLabel(session)) || UNNAMED_PROGRAM_LABEL;
    const when = text(windowLabel(session));
    options.push({ id: session.bindingId, label: when ? `${who} · ${when}` : who });
  }
  const seen = new Set();
  return Object.freeze(options.filter((option) => !seen.has(option.id) && seen.add(option.id)).map(Object.freeze));
}
