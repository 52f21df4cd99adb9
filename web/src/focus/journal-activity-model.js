// The Journal's activity model: every record the page holds about one orvik
// (work notes, skill events, messages, files, connections) turned into one
// uniform kind of record, an atom; the five filter axes and the text search
// over atoms; their order; and the two pictures of the matching set, one row
// per record or one row per activity. Pure: the clock, the time zone and the
// screen's words come in as arguments. Only an exact identity joins two
// records, and a record whose source was never written down reads as
// `unknown`, never as the orvik's own.

import {
  buildDutySessions, buildSkillJournalRecords, bindingEventTimeMs, DEFAULT_JOURNAL_KINDS, DUTY_KINDS,
  DUTY_PROVENANCES, DUTY_TIME_WINDOWS, JOURNAL_KINDS, JOURNAL_WINDOW_SECONDS, journalEntryCreatedMs,
  journalEntryFullText, journalEntryText, journalRecordFromEntry, journalSummaryLine, journalTimeMs,
  isSessionLifecycleEvent, normalizeJournalSource, sessionAttachSegments, sessionSegmentLine, sessionSegmentTimeMs, UNATTRIBUTED_BUCKET,
} from './duty-log-model.js';
import { ANY_FACET, matchesFacets } from '../frame/selection-model.js';

export const CONNECTION_KIND = 'session';
export const ACTIVITY_PRESENTATIONS = Object.freeze(['individual', 'grouped']);
export const ACTIVITY_SOURCE_OPTIONS = Object.freeze([
  ...DUTY_PROVENANCES, Object.freeze({ id: 'unknown', label: 'Source not recorded' }),
]);
export const ACTIVITY_MIN_QUERY_CODE_POINTS = 2;
export const WHOLE_HISTORY_SCOPE = "this ORvik's whole history";
export const LOADED_WINDOW_SCOPE = 'current loaded window only';
export const ACTIVITY_NOTE_TYPES = Object.freeze(DUTY_KINDS.filter((kind) => kind.id !== 'all').map((kind) => kind.id));

const KIND_IDS = JOURNAL_KINDS.map((kind) => kind.id);
const SOURCE_IDS = new Set(ACTIVITY_SOURCE_OPTIONS.map((option) => option.id));
const BOUNDED_WINDOWS = new Set(DUTY_TIME_WINDOWS.filter((w) => w.seconds).map((w) => w.id));
const NOTE_TYPE_IDS = new Set(ACTIVITY_NOTE_TYPES);
const KNOWN_SOURCES = new Set(['owner', 'contact', 'self']);
const COVERAGE_RANK = Object.freeze({ authoritative: 0, partial: 1, legacy: 2 });
const CONNECTION_STATES = Object.freeze({ closed: 'clean_close', swept: 'noticed_later', unknown: 'ending_unknown',
  running: 'open' });

const text = (value) => (typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value)
  ? String(value) : '');
const trimmed = (value) => text(value).trim();
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const list = (value) => (Array.isArray(value) ? value : []);
const firstId = (row, keys) => {
  for (const key of keys) {
    const value = trimmed(row?.[key]);
    if (value) return value;
  }
  return '';
};

/** The Journal's filter, every axis in its allowed range. */
export function normalizeActivityFilter(input) {
  const raw = isObject(input) ? input : {};
  const asked = Array.isArray(raw.kinds) ? raw.kinds.map(text) : DEFAULT_JOURNAL_KINDS;
  const kinds = KIND_IDS.filter((id) => asked.includes(id));
  const window = text(raw.timeWindow);
  const bound = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);
  const noteTypes = [];
  for (const value of list(raw.noteTypes)) {
    const id = trimmed(value).toLowerCase();
    if (NOTE_TYPE_IDS.has(id) && !noteTypes.includes(id)) noteTypes.push(id);
  }
  return Object.freeze({
    kinds: Object.freeze(kinds.length ? kinds : [...DEFAULT_JOURNAL_KINDS]),
    source: SOURCE_IDS.has(raw.source) ? raw.source : 'all',
    sessionId: trimmed(raw.sessionId) || 'all',
    timeWindow: BOUNDED_WINDOWS.has(window) || window === 'all' || window === 'custom' ? window : 'week',
    fromMs: bound(raw.fromMs),
    toMs: bound(raw.toMs),
    query: trimmed(raw.query),
    noteTypes: Object.freeze(noteTypes),
  });
}

/** A query searches once it holds two code points. */
export const activityQueryIsSearchable = (query) => Array.from(trimmed(query)).length >= ACTIVITY_MIN_QUERY_CODE_POINTS;

/** The time bounds of a filter at `nowMs`. */
export function activityTimeBounds(filter, nowMs) {
  if (filter?.timeWindow === 'custom') {
    const fromMs = Number(filter.fromMs) || 0;
    const toMs = Number(filter.toMs) || 0;
    return { fromMs, toMs, bounded: fromMs > 0 || toMs > 0 };
  }
  const seconds = JOURNAL_WINDOW_SECONDS[filter?.timeWindow] ?? null;
  const fromMs = seconds ? Math.max(0, (Number(nowMs) || 0) - seconds * 1000) : 0;
  return { fromMs, toMs: 0, bounded: fromMs > 0 };
}

export const activityHistoryScope = (kind) => (kind === 'worknote' ? WHOLE_HISTORY_SCOPE : LOADED_WINDOW_SCOPE);

// ---------------------------------------------------------------------------
// Atoms

const atomSource = (value) => {
  const source = normalizeJournalSource(value);
  return KNOWN_SOURCES.has(source) ? source : 'unknown';
};
const when = (ms) => (ms > 0 ? ms : null);

function atom(fields) {
  const expandableBody = fields.expandableBody === true;
  const target = fields.target ?? null;
  return Object.freeze({
    canonicalId: fields.canonicalId,
    orvikId: fields.orvikId,
    displayKind: fields.displayKind,
    source: fields.source,
    occurredAt: fields.occurredAt ?? null,
    sessionRef: fields.sessionRef || UNATTRIBUTED_BUCKET,
    anchor: fields.anchor ? Object.freeze(fields.anchor) : null,
    summary: fields.summary ?? '',
    truncated: fields.truncated === true,
    primaryBodySurface: fields.primaryBodySurface,
    expandableBody,
    target: target ? Object.freeze(target) : null,
    unavailable: !target && !expandableBody ? 'no-exact-target' : null,
    lifecycleState: fields.lifecycleState ?? null,
    coverage: fields.coverage,
    viewKey: fields.viewKey,
    rollupKey: fields.rollupKey,
    groupable: fields.groupable === true,
    searchText: fields.searchText ?? '',
    producerMatched: fields.producerMatched === true,
    detail: Object.freeze(fields.detail ?? {}),
  });
}

function workNoteAtom(O, row, sessionRef, ordinal) {
  const id = firstId(row, ['entry_id', 'id']);
  const occurredAt = when(journalEntryCreatedMs(row));
  const canonicalId = id ? `worknote:${O}:${id}`
    : `legacy:worknote:${O}:${sessionRef}:${occurredAt ?? 'undated'}:#${ordinal}`;
  const taskId = trimmed(row.task_id);
  const summary = journalSummaryLine(journalEntryText(row));
  return atom({
    canonicalId, orvikId: O, displayKind: 'worknote', source: atomSource(row.provenance ?? row.source),
    occurredAt, sessionRef,
    anchor: taskId ? { type: 'task', id: taskId } : id ? { type: 'entry', id } : null,
    summary: summary.line, truncated: summary.truncated, searchText: journalEntryFullText(row),
    primaryBodySurface: 'journal', expandableBody: true,
    target: id ? { surface: 'journal', orvikId: O, entryId: id } : null,
    coverage: id ? 'authoritative' : 'legacy',
    viewKey: id ? `worknote:${O}:${id}` : `legacy:${canonicalId}`,
    rollupKey: taskId ? `worknote:task:${O}:${taskId}` : id ? `worknote:entry:${O}:${id}` : `atom:${canonicalId}`,
    groupable: Boolean(id),
    producerMatched: row.match_snippet !== undefined && row.match_snippet !== null,
    detail: { noteType: trimmed(row.kind).toLowerCase(), entryId: id, fullText: journalEntryFullText(row) },
  });
}

function skillAtom(O, record, ordinal) {
  const identity = record.eventId || record.messageId;
  const row = isObject(record.entry) ? record.entry : {};
  const canonicalId = identity ? `skill:${O}:${identity}`
    : `legacy:skill:${O}:${record.sessionId}:${record.atMs || 'undated'}:#${ordinal}`;
  const catalogId = record.skillCatalogId;
  const conversationId = trimmed(row.contact_id) || trimmed(row.conversation_id);
  let target = null;
  if (catalogId) {
    target = { surface: 'skills', orvikId: O, catalogId, lifecycleEventId: record.eventId };
  } else if (record.messageId && conversationId) {
    target = { surface: 'chats', orvikId: O, conversationKind: 'contact', conversationId,
      item: { kind: 'skill-share', messageId: record.messageId } };
  }
  const full = journalEntryFullText(row);
  return atom({
    canonicalId, orvikId: O, displayKind: 'skill', source: atomSource(record.source),
    occurredAt: when(record.atMs), sessionRef: record.sessionId,
    anchor: catalogId ? { type: 'skill-catalog', id: catalogId } : null,
    summary: record.text, truncated: journalSummaryLine(journalEntryText(row)).truncated || full.length > record.text.length,
    searchText: full || record.text,
    primaryBodySurface: 'journal', expandableBody: false, target,
    lifecycleState: record.pending ? 'waiting' : record.skillAction,
    coverage: identity ? 'authoritative' : 'legacy',
    viewKey: identity ? `skill:${O}:${identity}` : `legacy:${canonicalId}`,
    rollupKey: catalogId ? `skill:catalog:${O}:${catalogId}` : `atom:${canonicalId}`,
    groupable: Boolean(catalogId),
    producerMatched: row.match_snippet !== undefined && row.match_snippet !== null,
    detail: { skillName: record.skillName, catalogId },
  });
}

function connectionAtom(O, segment, line) {
  const canonicalId = `connection:${O}:${segment.key}`;
  return atom({
    canonicalId, orvikId: O, displayKind: CONNECTION_KIND, source: 'self',
    occurredAt: when(sessionSegmentTimeMs(segment)), sessionRef: segment.bindingId,
    anchor: { type: 'connection', id: segment.bindingId },
    summary: line, searchText: line, primaryBodySurface: 'readiness',
    target: { surface: 'readiness', orvikId: O, connectionRef: segment.bindingId, intervalRef: segment.key },
    lifecycleState: CONNECTION_STATES[segment.ending] ?? 'ending_unknown',
    coverage: 'authoritative', viewKey: canonicalId, rollupKey: `session:connection:${O}:${segment.bindingId}`,
    groupable: true,
  });
}

function ledgerAtom(O, event, bindingId, label, ordinal) {
  const name = trimmed(event.event) || 'event';
  const ms = bindingEventTimeMs(event);
  const canonicalId = `connection-event:${O}:${bindingId}:${name}:${ms}:#${ordinal}`;
  return atom({
    canonicalId, orvikId: O, displayKind: CONNECTION_KIND, source: 'self', occurredAt: when(ms), sessionRef: bindingId,
    summary: label, searchText: label, primaryBodySurface: 'readiness',
    target: bindingId !== UNATTRIBUTED_BUCKET ? { surface: 'readiness', orvikId: O, connectionRef: bindingId } : null,
    coverage: 'authoritative', viewKey: canonicalId, rollupKey: `atom:${canonicalId}`,
  });
}

function ownerDirectSendAtom(O, event, ordinal) {
  const contactId = trimmed(event.contact_id);
  const ms = bindingEventTimeMs(event);
  const canonicalId = `message:${O}:owner-direct:${contactId}:${ms}:#${ordinal}`;
  return atom({
    canonicalId, orvikId: O, displayKind: 'message', source: 'owner', occurredAt: when(ms),
    primaryBodySurface: 'chats',
    target: contactId ? { surface: 'chats', orvikId: O, conversationKind: 'contact', conversationId: contactId,
      item: { kind: 'conversation' } } : null,
    coverage: 'partial', viewKey: `message:owner-direct:${O}:${trimmed(event.binding_id)}:${ms}`,
    rollupKey: `atom:${canonicalId}`,
    detail: { conversationKind: 'contact', conversationId: contactId },
  });
}

function ownerLineAtom(O, row, ordinal) {
  const id = firstId(row, ['note_id', 'id', 'message_id']);
  const ms = journalTimeMs(row.created_at);
  const canonicalId = id ? `message:${O}:owner-line:owner:${id}` : `legacy:message:${O}:owner-line:${ms}:#${ordinal}`;
  const body = trimmed(row.body);
  const summary = journalSummaryLine(body);
  return atom({
    canonicalId, orvikId: O, displayKind: 'message', source: row.direction === 'order' ? 'owner' : 'self',
    occurredAt: when(ms), anchor: id ? { type: 'message', id } : null,
    summary: summary.line, truncated: summary.truncated, searchText: body, primaryBodySurface: 'chats',
    target: id ? { surface: 'chats', orvikId: O, conversationKind: 'owner-line', conversationId: 'owner',
      item: { kind: 'message', messageId: id } } : null,
    coverage: id ? 'authoritative' : 'legacy',
    viewKey: id ? `message:line:${O}:${id}` : `legacy:${canonicalId}`,
    rollupKey: `message:conversation:${O}:owner-line:owner`,
    groupable: Boolean(id),
    detail: { conversationKind: 'owner-line', conversationId: 'owner' },
  });
}

function unreadSummaryAtom(O, contact) {
  const contactId = trimmed(contact.contact_id);
  const canonicalId = `message:${O}:contact:${contactId}:unread-summary`;
  const last = trimmed(contact.last_summary);
  const summary = journalSummaryLine(`${trimmed(contact.name) || 'New contact'} ${last}`);
  return atom({
    canonicalId, orvikId: O, displayKind: 'message', source: 'contact', occurredAt: when(journalTimeMs(contact.last_at_ms)),
    summary: summary.line, truncated: summary.truncated, searchText: last, primaryBodySurface: 'chats',
    target: { surface: 'chats', orvikId: O, conversationKind: 'contact', conversationId: contactId,
      item: { kind: 'conversation' } },
    coverage: 'partial', viewKey: `message:contact:${O}:${contactId}`, rollupKey: `atom:${canonicalId}`,
    detail: { conversationKind: 'contact', conversationId: contactId },
  });
}

function transferAtom(O, group, row, ordinal) {
  const id = trimmed(row.transfer_id);
  const contactId = trimmed(group.contactId);
  const ms = journalTimeMs(row.created_at);
  const canonicalId = id ? `file:${O}:transfer:${id}` : `legacy:file:${O}:${contactId}:${ms}:#${ordinal}`;
  const label = trimmed(row.file_name) || trimmed(row.name) || 'File';
  const summary = journalSummaryLine(`${label} — ${trimmed(group.contactName) || contactId || 'Contact'}`);
  const state = (trimmed(row.state) || trimmed(row.status)).toLowerCase();
  return atom({
    canonicalId, orvikId: O, displayKind: 'file', source: row.direction === 'outgoing' ? 'owner' : 'contact',
    occurredAt: when(ms), anchor: id ? { type: 'transfer', id } : null,
    summary: summary.line, truncated: summary.truncated, searchText: label, primaryBodySurface: 'chats',
    target: id && contactId ? { surface: 'chats', orvikId: O, conversationKind: 'contact', conversationId: contactId,
      item: { kind: 'file', resourceRef: id } } : null,
    lifecycleState: state || null,
    coverage: id ? 'authoritative' : 'legacy', viewKey: id ? `file:${O}:${id}` : canonicalId,
    rollupKey: id ? `file:transfer:${O}:${id}` : `atom:${canonicalId}`, groupable: Boolean(id),
    detail: { contactId },
  });
}

function taskFileAtom(O, record, ordinal) {
  const file = isObject(record.taskFile) ? record.taskFile : {};
  const refId = trimmed(file.refId);
  const taskId = trimmed(file.taskId);
  const canonicalId = refId ? `file:${O}:resource:${refId}` : `legacy:file:${O}:${taskId}:${file.side}:${file.slot}:#${ordinal}`;
  const label = trimmed(record.label) || 'File';
  const summary = journalSummaryLine(`${label} — ${trimmed(record.task) || 'Task'}`);
  return atom({
    canonicalId, orvikId: O, displayKind: 'file', source: atomSource(record.source),
    occurredAt: when(journalTimeMs(record.atMs)), anchor: taskId ? { type: 'task', id: taskId } : null,
    summary: summary.line, truncated: summary.truncated, searchText: label, primaryBodySurface: 'chats',
    target: taskId ? { surface: 'owner-task', orvikId: O, taskId } : null,
    coverage: refId ? 'authoritative' : 'legacy',
    viewKey: `taskfile:${O}:${taskId}:${file.side}:${file.slot}`,
    rollupKey: `file:resource:${O}:${refId}`, groupable: Boolean(refId),
    detail: { taskFile: record.taskFile ?? null },
  });
}

/**
 * Every record the page holds about one orvik as atoms, in the model's
 * order: skill events, then per connection its other journal rows, its
 * attach intervals and its other history events, then the owner line, the
 * unread contacts, the transfers and the task attachments.
 */
export function normalizeActivityAtoms(payload = {}, labels = {}) {
  const bot = isObject(payload.bot) ? payload.bot : {};
  const O = text(bot.orvik_id);
  const programLabel = typeof labels.programLabel === 'function' ? labels.programLabel : () => '';
  const timeLabel = typeof labels.timeLabel === 'function' ? labels.timeLabel : (ms) => String(ms);
  const eventLabel = typeof labels.eventLabel === 'function' ? labels.eventLabel : (name) => name;
  const atoms = [];
  let ordinal = 0;
  const next = () => ordinal++;

  const sessions = buildDutySessions({ field: payload.field, bot });
  const rows = sessions.flatMap((session) => session.journalEntries);
  const taken = new Set();
  for (const record of buildSkillJournalRecords({ orvikId: O, journalEntries: rows, receivedSkills: payload.receivedSkills })) {
    if (!record.pending) taken.add(record.entry);
    atoms.push(skillAtom(O, record, next()));
  }
  for (const session of sessions) {
    session.journalEntries.forEach((row, index) => {
      if (taken.has(row)) return;
      if (trimmed(row.kind).toLowerCase() === 'skill') {
        atoms.push(skillAtom(O, journalRecordFromEntry(row, { orvikId: O, fallback: index }), next()));
      } else {
        atoms.push(workNoteAtom(O, row, session.bindingId, next()));
      }
    });
    const program = session.unattributed ? '' : programLabel(session);
    for (const segment of sessionAttachSegments(session)) {
      atoms.push(connectionAtom(O, segment, sessionSegmentLine(segment, { programLabel: program, timeLabel })));
    }
    for (const event of session.events) {
      const name = trimmed(event.event);
      if (!session.unattributed && isSessionLifecycleEvent(name)) continue;
      if (name === 'owner_direct_send') atoms.push(ownerDirectSendAtom(O, event, next()));
      else atoms.push(ledgerAtom(O, event, session.bindingId, eventLabel(name || 'event'), next()));
    }
  }
  for (const row of list(payload.ownerLine)) {
    if (isObject(row) && trimmed(row.origin) !== 'owner_card_result') atoms.push(ownerLineAtom(O, row, next()));
  }
  for (const contact of list(payload.contacts)) {
    if (isObject(contact) && Number(contact.unread_count) > 0 && trimmed(contact.contact_id)) {
      atoms.push(unreadSummaryAtom(O, contact));
    }
  }
  for (const group of list(payload.transfers)) {
    for (const row of list(group?.rows)) if (isObject(row)) atoms.push(transferAtom(O, group, row, next()));
  }
  for (const record of list(payload.taskFiles)) if (isObject(record)) atoms.push(taskFileAtom(O, record, next()));
  return Object.freeze(atoms);
}

// ---------------------------------------------------------------------------
// Filtering and order

// The filter read once per pass: its kinds as a set, its bounds and its
// lower-cased query.
function axesContext(filter, nowMs) {
  const normal = normalizeActivityFilter(filter);
  const searchable = activityQueryIsSearchable(normal.query);
  return {
    filter: normal,
    kinds: new Set(normal.kinds),
    bounds: activityTimeBounds(normal, nowMs),
    noteTypes: new Set(normal.noteTypes),
    query: searchable ? normal.query.toLowerCase() : '',
  };
}

// Each axis the list's facet engine can judge is asked of it one facet at a
// time, so the Journal names which axis hides an atom; an undated atom is
// never proven inside a time window.
// The text axis is a plain search: the facet engine reads "all" as no
// filter, which a search for the word "all" must not be.
const atomTextMatches = (atom, query) => `${atom.summary}\n${atom.searchText}`.toLowerCase().includes(query);

function hidingAxes(atom, context) {
  const axes = [];
  const { filter, bounds } = context;
  if (!context.kinds.has(atom.displayKind)) axes.push('kinds');
  if (filter.source !== ANY_FACET && filter.source !== atom.source) axes.push('source');
  if (!matchesFacets({ sessionId: atom.sessionRef || UNATTRIBUTED_BUCKET }, { sessionId: filter.sessionId })) {
    axes.push('sessionId');
  }
  if (bounds.bounded && !matchesFacets({ atMs: atom.occurredAt ?? Number.NaN },
    { sinceMs: bounds.fromMs || null, untilMs: bounds.toMs || null })) axes.push('time');
  if (context.noteTypes.size && atom.displayKind === 'worknote' && !context.noteTypes.has(atom.detail.noteType)) {
    axes.push('noteTypes');
  }
  if (context.query && !atom.producerMatched && !atomTextMatches(atom, context.query)) axes.push('query');
  return axes;
}

/** The axes that hide an atom, in their fixed order; empty when it shows. */
export const axesHidingAtom = (atom, filter, nowMs) => hidingAxes(atom, axesContext(filter, nowMs));

/** Whether the filter shows the atom: no axis hides it. */
export const activityAtomMatches = (atom, filter, nowMs) => axesHidingAtom(atom, filter, nowMs).length === 0;

/** Newer first, undated last, ties by identity descending: never by input order. */
export function compareActivityAtoms(a, b) {
  const at = a.occurredAt;
  const bt = b.occurredAt;
  if (at !== bt) {
    if (at === null) return 1;
    if (bt === null) return -1;
    return bt - at;
  }
  return a.canonicalId < b.canonicalId ? 1 : a.canonicalId > b.canonicalId ? -1 : 0;
}

export const sortActivityAtoms = (atoms) => [...list(atoms)].sort(compareActivityAtoms);

/** The atoms no axis hides, sorted, and how many undated atoms the time window alone hid. */
export function filterActivityAtoms(atoms, filter, nowMs) {
  const context = axesContext(filter, nowMs);
  const matching = [];
  let undatedCount = 0;
  for (const one of list(atoms)) {
    const axes = hidingAxes(one, context);
    if (!axes.length) matching.push(one);
    else if (one.occurredAt === null && axes.length === 1 && axes[0] === 'time') undatedCount += 1;
  }
  matching.sort(compareActivityAtoms);
  return { matching, undatedCount };
}

// ---------------------------------------------------------------------------
// Grouping

const dayFormats = new Map();
function dayFormat(timeZone) {
  const zone = trimmed(timeZone);
  if (!dayFormats.has(zone)) {
    let format;
    try {
      format = new Intl.DateTimeFormat('en-CA', { timeZone: zone || undefined, year: 'numeric', month: '2-digit', day: '2-digit' });
    } catch {
      format = new Intl.DateTimeFormat('en-CA', { year: 'numeric', month: '2-digit', day: '2-digit' });
    }
    dayFormats.set(zone, format);
  }
  return dayFormats.get(zone);
}

/** The calendar day of a time in a zone, YYYY-MM-DD; `undated` without a time. */
export function activityLocalDay(occurredAt, timeZone) {
  if (occurredAt === null || occurredAt === undefined || !Number.isFinite(occurredAt)) return 'undated';
  const parts = dayFormat(timeZone).formatToParts(new Date(occurredAt));
  const part = (type) => parts.find((p) => p.type === type)?.value ?? '';
  return `${part('year')}-${part('month')}-${part('day')}`;
}

export function activityRollupKey(atom, timeZone) {
  if (!atom.groupable) return `atom:${atom.canonicalId}`;
  if (atom.displayKind === 'message') return `${atom.rollupKey}:${activityLocalDay(atom.occurredAt, timeZone)}`;
  return atom.rollupKey;
}

const sameAnchor = (a, b) => Boolean(a && b && a.type === b.type && a.id === b.id);

export function compareActivityRollups(a, b) {
  const at = a.latestMatchingAt;
  const bt = b.latestMatchingAt;
  if (at !== bt) {
    if (at === null) return 1;
    if (bt === null) return -1;
    return bt - at;
  }
  return a.rollupKey < b.rollupKey ? 1 : a.rollupKey > b.rollupKey ? -1 : 0;
}

/** The matching atoms as activities: one row per rollup key, newest first. */
export function rollupActivityAtoms(atoms, { timeZone = '' } = {}) {
  const groups = new Map();
  for (const one of list(atoms)) {
    const key = activityRollupKey(one, timeZone);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(one);
  }
  const rollups = [];
  for (const [rollupKey, members] of groups) {
    members.sort(compareActivityAtoms);
    const newest = members[0];
    const anchor = members.every((member) => sameAnchor(member.anchor, newest.anchor)) ? newest.anchor : null;
    let coverage = 'authoritative';
    for (const member of members) if (COVERAGE_RANK[member.coverage] > COVERAGE_RANK[coverage]) coverage = member.coverage;
    const noteTypeCounts = {};
    if (newest.displayKind === 'worknote') {
      for (const member of members) noteTypeCounts[member.detail.noteType] = (noteTypeCounts[member.detail.noteType] ?? 0) + 1;
    }
    rollups.push(Object.freeze({
      rollupKey,
      orvikId: newest.orvikId,
      displayKind: newest.displayKind,
      anchor,
      grouped: members.every((member) => member.groupable),
      matchingCount: members.length,
      lastAt: newest.occurredAt,
      latestMatchingAt: newest.occurredAt,
      coverage,
      partial: coverage !== 'authoritative' || activityHistoryScope(newest.displayKind) !== WHOLE_HISTORY_SCOPE,
      historyScope: activityHistoryScope(newest.displayKind),
      connectionIntervals: newest.displayKind === CONNECTION_KIND
        ? members.filter((member) => member.lifecycleState !== null).length : 0,
      noteTypeCounts: Object.freeze(noteTypeCounts),
      summary: newest.summary,
      atoms: Object.freeze(members),
    }));
  }
  return rollups.sort(compareActivityRollups);
}

/** A work-note group's note types with their counts, in the note types' order. */
export function activityNoteTypeTally(rollup) {
  if (rollup?.displayKind !== 'worknote') return [];
  const counts = rollup.noteTypeCounts ?? {};
  return DUTY_KINDS.filter((kind) => kind.id !== 'all' && counts[kind.id] > 0)
    .map((kind) => Object.freeze({ id: kind.id, label: kind.label, count: counts[kind.id] }));
}

const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;

export function activityCountSentence({ presentation = 'individual', records = 0, rollups = 0 } = {}) {
  if (presentation === 'grouped') {
    return `${plural(rollups, 'rollup', 'rollups')} · ${plural(records, 'matching record', 'matching records')}`;
  }
  return plural(records, 'record', 'records');
}

export function activityEmptyState({ readFailed = false, matching = 0, searchDegraded = false, hasOlderPage = false,
  atoms = 0, undatedCount = 0 } = {}) {
  if (readFailed) return 'read_failed';
  if (matching > 0) return null;
  if (searchDegraded) return 'search_degraded';
  if (hasOlderPage) return 'older_page';
  if (atoms === 0) return 'no_records';
  if (undatedCount > 0) return 'untimed_hidden';
  return 'no_match';
}

export function activityCoverage({ readFailed = false, searchDegraded = false, unavailableSources = [], matching = [] } = {}) {
  if (readFailed) return 'unavailable';
  if (searchDegraded) return 'index_degraded';
  if (list(unavailableSources).length) return 'partial';
  const partial = list(matching).some((one) => one.coverage !== 'authoritative'
    || activityHistoryScope(one.displayKind) !== WHOLE_HISTORY_SCOPE);
  return partial ? 'partial' : 'complete';
}

/** What the Journal draws: the matching set in the asked picture, with its sentences and states. */
export function projectActivityView({ atoms = [], filter = {}, presentation = 'individual', timeZone = '', nowMs = 0,
  readFailed = false, searchDegraded = false, hasOlderPage = false, unavailableSources = [] } = {}) {
  const shown = ACTIVITY_PRESENTATIONS.includes(presentation) ? presentation : 'individual';
  const normal = normalizeActivityFilter(filter);
  const { matching, undatedCount } = filterActivityAtoms(atoms, normal, nowMs);
  const rollups = shown === 'grouped' ? rollupActivityAtoms(matching, { timeZone }) : [];
  const matchedKeys = new Set();
  const autoExpandKeys = new Set();
  if (activityQueryIsSearchable(normal.query)) {
    const query = normal.query.toLowerCase();
    for (const one of matching) if (atomTextMatches(one, query)) matchedKeys.add(one.viewKey);
    if (shown === 'grouped') {
      for (const rollup of rollups) {
        if (rollup.atoms.some((one) => matchedKeys.has(one.viewKey))) autoExpandKeys.add(rollup.rollupKey);
      }
    }
  }
  const counts = { records: matching.length, rollups: rollups.length };
  return Object.freeze({
    presentation: shown,
    matching,
    rows: shown === 'grouped' ? rollups : matching,
    rollups,
    counts,
    coverage: activityCoverage({ readFailed, searchDegraded, unavailableSources, matching }),
    unavailableSources: list(unavailableSources),
    matchedKeys,
    autoExpandKeys,
    countSentence: activityCountSentence({ presentation: shown, ...counts }),
    undatedCount,
    windowTruncated: hasOlderPage === true,
    emptyState: activityEmptyState({ readFailed, matching: matching.length, searchDegraded, hasOlderPage,
      atoms: list(atoms).length, undatedCount }),
  });
}

const rowKey = (row) => row?.viewKey ?? row?.rollupKey ?? '';

/** A window of rows, keeping the focused and pinned rows even when they lie outside it. */
export function activityWindowRows(rows, { start = 0, count, focusedKey = '', pinnedKeys = [] } = {}) {
  const all = list(rows);
  const size = Math.max(1, Math.floor(Number.isFinite(Number(count)) && count !== null && count !== undefined ? Number(count) : 60));
  const first = Math.min(Math.max(0, Math.floor(Number(start) || 0)), Math.max(0, all.length - 1));
  const keep = new Set(list(pinnedKeys));
  if (focusedKey) keep.add(focusedKey);
  if (!keep.size) return { rows: all.slice(first, first + size), start: first, retained: [] };
  const out = [];
  const retained = [];
  all.forEach((row, index) => {
    if (index >= first && index < first + size) {
      out.push(row);
      return;
    }
    if (keep.has(rowKey(row))) {
      out.push(row);
      retained.push(rowKey(row));
    }
  });
  return { rows: out, start: first, retained };
}
