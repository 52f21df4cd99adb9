// The Journal on an orvik's Records tab: one time-ordered stream of what the
// orvik did, drawn by the activity model from data the page already holds.
// This module keeps the per-orvik route in step with the field office
// request, draws the toolbar, the filters panel, the rows and groups, the
// banners and the detail drawer, opens a row's destination and comes back,
// and settles links that arrive from elsewhere (the work-log badge and the
// work session summaries). The document never carries a link target or a
// group key: each draw numbers opaque handles and keeps the maps here.

import { loadJournalPrefs, persistJournalPrefs, state, timeLabel } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { KeyedList } from '../frame/keyed-list.js';
import { desktopOwnerTaskFiles } from '../core/projection-api.js';
import { contactKey } from '../conversations/conversation-list-model.js';
import { openOrvikDirectLine } from '../conversations/direct-line.js';
import {
  PROGRAM_CHECK_FAILED_LABEL, PROGRAM_CHECK_PENDING_LABEL,
} from '../sessions/session-context-model.js';
import { fieldSkillCard } from '../roster/skill-flow-model.js';
import {
  activityAtomCta, activityPersistedPreferences, activityRollupCta, activityRouteBanner, activityUnavailableCopy, arriveAtActivityTarget,
  backFromActivityRoute, collapseActivityRollup, createActivityRoute, expandActivityRollup, activityEscapeTarget,
  openAllRecordsForActivity, openMatchingRecordsView, setActivityPresentation, showTargetInThisView, toggleActivityKind,
} from './activity-deep-link-model.js';
import { directLineHighlightFor, openDirectLineTask } from './direct-line-jumps.js';
import { directLineTargetSelector } from './direct-line-model.js';
import {
  ACTIVITY_SOURCE_OPTIONS, activityHistoryScope, activityNoteTypeTally, activityQueryIsSearchable,
  activityRollupKey, activityWindowRows, normalizeActivityAtoms, normalizeActivityFilter, projectActivityView, sortActivityAtoms,
  WHOLE_HISTORY_SCOPE, LOADED_WINDOW_SCOPE,
} from './journal-activity-model.js';
import {
  buildDutySessions, DEFAULT_JOURNAL_KINDS, DUTY_KINDS, DUTY_TIME_WINDOWS, JOURNAL_KINDS, journalSessionOptions,
  normalizeJournalView,
} from './duty-log-model.js';
import { dutyFilterFor, loadFieldOffice, taskIdsFromProjectionEvents, updateDutyFilter } from './field-office.js';
import { normalizeTaskFileRows, taskFileSizeLabel, taskFileStatusNote } from './owner-task-file-model.js';
import { ownerTaskFileFingerprints } from './owner-task-files.js';
import { journalSummaryLine } from './conversation-pieces.js';
import { connectionRowKeyFor, openSessionDetails } from '../sessions/activity-history.js';

export const JOURNAL_ROW_BUDGET = 160;
export const JOURNAL_QUERY_DEBOUNCE_MS = 250;
export const JOURNAL_FIND_TRIES = 12;
export const JOURNAL_FIND_STEP_MS = 150;
export const JOURNAL_ARRIVAL_BADGE_MS = 1_800;
export const TASK_FILE_ARRIVAL_TTL_MS = 20_000;
const ALL = '__all__';

// The labels of history events the screen owns.
const EVENT_LABELS = Object.freeze({
  __proto__: null,
  bind: 'Session attached',
  unbind: 'Session closed',
  ttl_expire: 'Noticed a session had stopped answering',
  compact: 'Checkpoint',
  focus_change: 'Focus changed',
  card_change: 'Role card change proposed',
  owner_direct_send: 'Task sent',
});

const EMPTY_STATES = Object.freeze({
  read_failed: ['Journal could not be read', 'Try again after this ORvik\'s local service answers.'],
  search_degraded: ['Search is limited', 'Search may miss older matches. Browsing saved records still works.'],
  no_records: ['No records yet', '{codename} has not recorded any Journal activity yet.'],
  no_match: ['No records match', 'Change or clear a filter to see other saved records.'],
  older_page: ['More records are further back', 'Open the older page to continue.'],
  untimed_hidden: ['Some records have no recorded time', 'Choose All time to include them.'],
});

/** What the screen asks of the rest of the page; filled by the installer (or a test). */
export const journalEnv = {
  render: () => {},
  now: () => Date.now(),
  setTimer: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer: (id) => globalThis.clearTimeout(id),
  requestFrame: (fn) => (globalThis.requestAnimationFrame ? globalThis.requestAnimationFrame(fn) : globalThis.setTimeout(fn, 0)),
  doc: () => globalThis.document,
  toast: () => {},
  // The Profile: open it at a section, draw one foldable section, whether the Journal is on screen.
  openProfile: () => {},
  section: (key, title, hint, summary, body) => body,
  journalShown: () => false,
  loadSessionDetails: () => {},
  // The store's field office read, for a link's broad read.
  readFieldOffice: null,
  ownerTaskFiles: (args) => desktopOwnerTaskFiles(args),
  rereadOwnerLine: () => {},
  openConversation: () => {},
  contactFiles: () => null,
  loadContactFiles: () => {},
};

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());
const keyOf = (orvikId) => text(orvikId) || ALL;
const selected = () => text(state.selectedOrvikId);
const prof = () => {
  state.prof ??= {};
  return state.prof;
};
const render = () => journalEnv.render();
const codenameOf = (bot) => text(bot?.codename) || text(bot?.display_name) || text(bot?.orvik_id) || 'This ORvik';
const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;

// ---------------------------------------------------------------------------
// The route and the request in step

const pickedNoteTypes = () => Object.keys(prof().noteTypes ?? {}).filter((id) => prof().noteTypes[id] === true);

/** The orvik's Journal route, made from its duty filter, view and saved preference the first time. */
export function journalRouteFor(orvikId = selected()) {
  const key = keyOf(orvikId);
  state.journalRoutes ??= {};
  if (state.journalRoutes[key]) return state.journalRoutes[key];
  const duty = dutyFilterFor(key);
  const saved = loadJournalPrefs()[key];
  const held = state.journalViews?.[key];
  const view = normalizeJournalView(held ?? { kinds: saved?.kinds?.length ? saved.kinds : DEFAULT_JOURNAL_KINDS });
  const route = createActivityRoute({
    preferences: saved ?? { kinds: view.kinds },
    filter: { kinds: view.kinds, source: duty.provenance, sessionId: view.sessionId, timeWindow: duty.timeWindow,
      query: duty.query, noteTypes: pickedNoteTypes() },
  });
  state.journalRoutes[key] = route;
  return route;
}

/** Stores a route and copies it into the journal view, the duty filter and the note types. */
export function replaceJournalRoute(orvikId, route, { persist = false, reload = false } = {}) {
  const key = keyOf(orvikId);
  state.journalRoutes ??= {};
  state.journalViews ??= {};
  state.journalRoutes[key] = route;
  state.journalViews[key] = normalizeJournalView({ kinds: route.filter.kinds, sessionId: route.filter.sessionId });
  // "Source not recorded" narrows only the rows in hand: the request asks for every source.
  updateDutyFilter({
    provenance: route.filter.source === 'unknown' ? 'all' : route.filter.source,
    timeWindow: route.filter.timeWindow,
    query: activityQueryIsSearchable(route.filter.query) ? route.filter.query : '',
    cursor: '',
  }, key);
  prof().noteTypes = Object.fromEntries(route.filter.noteTypes.map((id) => [id, true]));
  if (persist && key !== ALL) persistJournalPrefs(key, activityPersistedPreferences(route));
  if (reload && key !== ALL) loadFieldOffice(key, true);
}

const withFilter = (route, patch) => ({ ...route, filter: normalizeActivityFilter({ ...route.filter, ...patch }) });

export function updateJournalRouteFilter(patch, orvikId = selected(), { reload = false } = {}) {
  replaceJournalRoute(orvikId, withFilter(journalRouteFor(orvikId), patch), { reload });
  render();
}

/** Flips one kind and saves the choice; false when it was the last kind and nothing changed. */
export function toggleJournalKind(kindId, orvikId = selected()) {
  const route = journalRouteFor(orvikId);
  const next = toggleActivityKind(route, text(kindId));
  if (next === route) return false;
  replaceJournalRoute(orvikId, next, { persist: true });
  render();
  return true;
}

export function setJournalPresentation(presentation, orvikId = selected()) {
  replaceJournalRoute(orvikId, setActivityPresentation(journalRouteFor(orvikId), presentation), { persist: true });
  render();
}

/** The Source, Time and Connection chips; only the first two read again. */
export function applyJournalFilterChip(axis, value, orvikId = selected()) {
  if (axis === 'source') updateJournalRouteFilter({ source: value }, orvikId, { reload: true });
  else if (axis === 'time') updateJournalRouteFilter({ timeWindow: value, fromMs: 0, toMs: 0 }, orvikId, { reload: true });
  else if (axis === 'session') updateJournalRouteFilter({ sessionId: value }, orvikId);
}

function toggleNoteType(id, orvikId = selected()) {
  const route = journalRouteFor(orvikId);
  const types = route.filter.noteTypes.includes(id)
    ? route.filter.noteTypes.filter((one) => one !== id) : [...route.filter.noteTypes, id];
  updateJournalRouteFilter({ noteTypes: types }, orvikId);
}

/** Clear filters: the default filter, every group closed, no arrival; nothing written down. */
export function clearJournalFilters(orvikId = selected()) {
  const route = journalRouteFor(orvikId);
  if (state.journalRevealAtoms) delete state.journalRevealAtoms[keyOf(orvikId)];
  replaceJournalRoute(orvikId, { ...route, filter: normalizeActivityFilter({}), expandedKeys: [], arrival: null },
    { reload: true });
  render();
}

// ---------------------------------------------------------------------------
// The search box

let queryTimer = null;

function holdTypedQuery(orvikId, value) {
  const route = journalRouteFor(orvikId);
  state.journalRoutes[keyOf(orvikId)] = withFilter(route, { query: String(value ?? '') });
}

/** Commits a query: the request changes only when the searchable text does. */
export function commitJournalQuery(value, orvikId = selected()) {
  const trimmed = text(value);
  const query = activityQueryIsSearchable(trimmed) ? trimmed : '';
  if (query === dutyFilterFor(keyOf(orvikId)).query) return;
  updateDutyFilter({ query, cursor: '' }, keyOf(orvikId));
  loadFieldOffice(keyOf(orvikId), true);
  render();
}

/** Every keystroke: held at once; committed 250 ms after the last one, at once when asked or not searchable. */
export function scheduleJournalQuery(value, { composing = false, immediate = false } = {}) {
  const orvikId = selected();
  holdTypedQuery(orvikId, value);
  if (queryTimer !== null) journalEnv.clearTimer(queryTimer);
  queryTimer = null;
  if (composing) return;
  if (immediate || !activityQueryIsSearchable(value)) {
    commitJournalQuery(value, orvikId);
    return;
  }
  queryTimer = journalEnv.setTimer(() => {
    queryTimer = null;
    if (selected() === orvikId) commitJournalQuery(value, orvikId);
  }, JOURNAL_QUERY_DEBOUNCE_MS);
}

// ---------------------------------------------------------------------------
// Labels the model is given

const windowOf = (id) => DUTY_TIME_WINDOWS.find((window) => window.id === id);
const kindOf = (id) => JOURNAL_KINDS.find((kind) => kind.id === id);
const rowTime = (ms) => (ms ? timeLabel(ms) : '');

function programLabelFor(orvikId) {
  const details = state.sessionDetails?.[orvikId];
  return (session) => {
    if (details?.error) return PROGRAM_CHECK_FAILED_LABEL;
    if (!details?.loaded) return PROGRAM_CHECK_PENDING_LABEL;
    const row = (Array.isArray(details.connections) ? details.connections : [])
      .find((one) => text(one?.bindingId ?? one?.binding_id) === session.bindingId);
    return text(row?.programName ?? row?.program_name);
  };
}

// What the program labels depend on, as one text: the session details
// entry is rebuilt by every paint pass of its read.
function programSignature(orvikId) {
  const details = state.sessionDetails?.[orvikId];
  const rows = Array.isArray(details?.connections) ? details.connections : [];
  return `${Boolean(details?.loaded)}|${Boolean(details?.error)}|${rows.map((one) =>
    `${text(one?.bindingId ?? one?.binding_id)}=${text(one?.programName ?? one?.program_name)}`).join(',')}`;
}

function connectionWindowLabel(session) {
  const from = session.startedAtMs;
  const to = session.endedAtMs;
  if (!from && !to) return 'time unknown';
  if (!from || !to || from === to) return rowTime(from || to);
  return `${rowTime(from)} - ${rowTime(to)}`;
}

const kindTag = (kind) => (kind === 'session' ? 'CONNECTION'
  : kindOf(kind) ? kindOf(kind).label.replace(/s$/, '').toUpperCase() : 'RECORD');
const kindWords = (kind) => (kind === 'session' ? 'Connection'
  : kindOf(kind) ? kindOf(kind).label.replace(/s$/, '') : 'Record');

// ---------------------------------------------------------------------------
// Atoms of one orvik, built again only when what they are made of changed

const atomMemo = new Map();

function transfersOf(orvikId) {
  const contacts = state.contactsByOrvik?.[orvikId]?.rows;
  const groups = [];
  for (const contact of Array.isArray(contacts) ? contacts : []) {
    const contactId = text(contact?.contact_id);
    const rows = contactId ? journalEnv.contactFiles(orvikId, contactId) : null;
    if (Array.isArray(rows) && rows.length) groups.push({ contactId, contactName: text(contact.name), rows });
  }
  return groups;
}

function buildAtoms(bot, field) {
  const id = text(bot?.orvik_id);
  const transfers = transfersOf(id);
  // The roster row the page holds is kept until a new snapshot (`bot` itself is a copy made per paint); each
  // contact's file rows are compared list by list.
  const inputs = [field, state.ownerLines?.[id], state.contactsByOrvik?.[id], programSignature(id),
    state.projection?.roster, ...transfers.map((group) => group.rows)];
  const held = atomMemo.get(id);
  if (held && held.inputs.length === inputs.length && held.inputs.every((value, index) => value === inputs[index])) {
    return held.atoms;
  }
  const atoms = atomsFrom(bot, field, id, transfers);
  atomMemo.set(id, { inputs, atoms });
  return atoms;
}

function atomsFrom(bot, field, id, transfers = transfersOf(id)) {
  return normalizeActivityAtoms({
    bot: { ...bot, orvik_id: id },
    field: field ?? {},
    ownerLine: state.ownerLines?.[id] ?? [],
    contacts: state.contactsByOrvik?.[id]?.rows ?? [],
    transfers,
    taskFiles: ownerTaskFileFingerprints(id),
    receivedSkills: fieldSkillCard(field?.skill_flow).received_skills,
  }, {
    programLabel: programLabelFor(id),
    timeLabel: rowTime,
    eventLabel: (name) => EVENT_LABELS[name] ?? name,
  });
}

// ---------------------------------------------------------------------------
// Links arriving from elsewhere

/** The work-log badge and the work session summaries lead here. */
export function openJournalAt(orvikId, { sessionId = '', fromSecs = null, toSecs = null } = {}) {
  const id = text(orvikId);
  const row = (Array.isArray(state.projection?.roster) ? state.projection.roster : [])
    .find((one) => one?.orvik_id === id && one.archived !== true && one.status !== 'archived');
  if (!row) return;
  const route = captureJournalRouteUi(journalRouteFor(id), `worklog:${id}`);
  state.journalRoutes[keyOf(id)] = route;
  const secs = (value) => (typeof value === 'number' && Number.isFinite(value) ? Math.max(0, Math.floor(value)) : null);
  const binding = text(sessionId);
  state.journalDeepLink = { orvikId: id, sessionId: binding, fromSecs: secs(fromSecs), toSecs: secs(toSecs),
    source: binding ? 'Work session' : 'Work verified', read: false, answer: null };
  journalEnv.openProfile(id, 'journal');
  hydrateJournalDeepLink(id);
}

/** The link's broad read: all time, every source and kind, the duty filter's ceiling. */
export function hydrateJournalDeepLink(orvikId) {
  const link = state.journalDeepLink;
  if (!link || link.orvikId !== text(orvikId) || link.reading || link.read) return;
  link.reading = true;
  const filter = { query: '', kind: 'all', provenance: 'all', timeWindow: 'all', limit: 200, cursor: '',
    taskIds: taskIdsFromProjectionEvents(link.orvikId) };
  const read = typeof journalEnv.readFieldOffice === 'function'
    ? Promise.resolve().then(() => journalEnv.readFieldOffice(link.orvikId, filter)) : Promise.resolve(null);
  read.catch(() => null).then((answer) => {
    if (state.journalDeepLink === link) {
      link.answer = answer && typeof answer === 'object' ? answer : null;
      link.read = true;
      link.reading = false;
      render();
    }
    loadFieldOffice(link.orvikId, true);
  });
}

function linkTarget(atoms, link) {
  let best = null;
  for (const one of atoms) {
    if (one.displayKind !== 'worknote') continue;
    if (link.sessionId && one.sessionRef !== link.sessionId) continue;
    if (link.fromSecs !== null && (one.occurredAt === null || one.occurredAt < link.fromSecs * 1000)) continue;
    if (link.toSecs !== null && (one.occurredAt === null || one.occurredAt > link.toSecs * 1000)) continue;
    if (!best || (one.occurredAt ?? -1) > (best.occurredAt ?? -1)) best = one;
  }
  return best;
}

let badgeTimers = new Map();

/** During a draw: lands a pending link on its work note once one is known, or says it is gone. */
export function settleJournalDeepLink(bot, atoms) {
  const link = state.journalDeepLink;
  const id = text(bot?.orvik_id);
  if (!link || link.orvikId !== id) return;
  let target = linkTarget(atoms, link);
  if (!target && link.answer) target = linkTarget(atomsFrom(bot, link.answer, id), link);
  if (!target && !link.read) return;
  state.journalDeepLink = null;
  let route = arriveAtActivityTarget(journalRouteFor(id), { atom: target, source: link.source, nowMs: journalEnv.now() });
  if (target && route.presentation === 'grouped') {
    route = expandActivityRollup(route, activityRollupKey(target, systemTimeZone()));
  }
  state.journalRevealAtoms ??= {};
  if (target) state.journalRevealAtoms[keyOf(id)] = target;
  replaceJournalRoute(id, route);
  if (!target) return;
  journalEnv.requestFrame(() => focusJournalViewKey(target.viewKey, { scroll: true }));
  if (route.arrival?.mode === 'in-view') {
    const arrival = route.arrival;
    if (badgeTimers.has(id)) journalEnv.clearTimer(badgeTimers.get(id));
    badgeTimers.set(id, journalEnv.setTimer(() => {
      badgeTimers.delete(id);
      const now = journalRouteFor(id);
      if (now.arrival !== arrival) return;
      state.journalRoutes[keyOf(id)] = { ...now, arrival: null };
      render();
    }, JOURNAL_ARRIVAL_BADGE_MS));
  }
}

// ---------------------------------------------------------------------------
// Focus keys and the scroll place

const scroller = () => journalEnv.doc()?.querySelector?.('.gallery') ?? null;
const rowPane = () => journalEnv.doc()?.querySelector?.('[data-journal-rows]') ?? null;

// Opaque handles for what the document may not carry (a link's target, a
// group's key). A handle stays with its slot, what it stands for, from one
// draw to the next, so a row that only moved keeps its markup and is not
// drawn again; a draw forgets the slots it did not use.
function handleBook(prefix) {
  let count = 0;
  let last = new Map();
  let slots = new Map();
  const values = new Map();
  return {
    values,
    begin() {
      last = slots;
      slots = new Map();
      values.clear();
    },
    take(value, slot = '') {
      let handle = slot ? slots.get(slot) ?? last.get(slot) : undefined;
      if (handle === undefined) {
        count += 1;
        handle = `${prefix}-${count}`;
      }
      if (slot) slots.set(slot, handle);
      values.set(handle, value);
      return handle;
    },
  };
}
const rollupBook = handleBook('journal-rollup');
const targetBook = handleBook('journal-target');
const rollupHandles = rollupBook.values;
const targetHandles = targetBook.values;

function focusKeyOf(element) {
  if (!element || typeof element.closest !== 'function') return '';
  const row = element.closest('[data-journal-row]');
  if (row) return `atom:${row.getAttribute('data-journal-row')}`;
  const group = element.closest('[data-journal-rollup]');
  if (group) {
    const key = rollupHandles.get(group.getAttribute('data-journal-rollup'));
    if (key) return `rollup:${key}`;
  }
  const records = element.closest('[data-journal-matching-records]');
  if (records) return `activity-records:${records.getAttribute('data-journal-matching-records')}`;
  const badge = element.closest('[data-journal-worklog]');
  if (badge) return `worklog:${badge.getAttribute('data-journal-worklog')}`;
  return element.id ? `id:${element.id}` : '';
}

/** The route with the focused element's key and the scroll place, taken before a trip. */
export function captureJournalRouteUi(route, fallbackFocusKey = '') {
  const focusKey = focusKeyOf(journalEnv.doc()?.activeElement) || text(fallbackFocusKey);
  const place = `${Math.round(scroller()?.scrollTop ?? 0)}:${Math.round(rowPane()?.scrollTop ?? 0)}`;
  return { ...route, focusKey, scrollKey: place };
}

function restoreScrollPlace(place) {
  const match = /^([0-9]+):([0-9]+)$/.exec(text(place));
  if (!match) return;
  const page = scroller();
  const pane = rowPane();
  if (page) page.scrollTop = Number(match[1]);
  if (pane) pane.scrollTop = Number(match[2]);
}

function elementForFocusKey(key) {
  const doc = journalEnv.doc();
  const raw = text(key);
  if (!doc || !raw) return null;
  const find = (selector, attribute, value) => [...(doc.querySelectorAll?.(selector) ?? [])]
    .find((element) => element.getAttribute(attribute) === value) ?? null;
  if (raw.startsWith('rollup:')) {
    const handle = [...rollupHandles.entries()].find(([, rollupKey]) => rollupKey === raw.slice(7))?.[0];
    return handle ? find('[data-journal-rollup]', 'data-journal-rollup', handle) : null;
  }
  if (raw.startsWith('activity-records:')) return find('[data-journal-matching-records]', 'data-journal-matching-records', raw.slice(17));
  if (raw.startsWith('worklog:')) return find('[data-journal-worklog]', 'data-journal-worklog', raw.slice(8));
  if (raw.startsWith('id:')) return doc.getElementById?.(raw.slice(3)) ?? null;
  const viewKey = raw.startsWith('atom:') ? raw.slice(5) : raw;
  return find('[data-journal-row]', 'data-journal-row', viewKey);
}

/** Focuses the element a focus key names; scrolls it to the centre only when asked. */
export function focusJournalViewKey(key, { scroll = false } = {}) {
  const element = elementForFocusKey(key);
  if (!element) return false;
  if (scroll) element.scrollIntoView?.({ block: 'center', behavior: reducedMotion() ? 'auto' : 'smooth' });
  element.focus?.({ preventScroll: true });
  return true;
}

const reducedMotion = () => globalThis.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches === true;

function systemTimeZone() {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

// ---------------------------------------------------------------------------
// Drawing

const targetHandle = (target, slot) => targetBook.take(target, slot);
const rollupHandle = (rollupKey) => rollupBook.take(rollupKey, rollupKey);

function ctaMarkup({ target, label, unavailable }, { primary = false, handle = null, slot = '' } = {}) {
  if (target && label) {
    return `<button type="button" class="${primary ? 'primary-action' : 'quiet-action'} small journal-link"`
      + ` data-journal-target="${handle ?? targetHandle(target, slot)}">${escapeHtml(label)}</button>`;
  }
  return `<span class="journal-no-link">${escapeHtml(activityUnavailableCopy(unavailable))}</span>`;
}

const badge = (words, tone = '') => `<span class="journal-badge${tone ? ` is-${tone}` : ''}">${escapeHtml(words)}</span>`;

function rowMarkup(atom, view, route, { nested = false, handle = null } = {}) {
  const time = rowTime(atom.occurredAt);
  const scope = activityHistoryScope(atom.displayKind);
  const arrived = route.arrival?.mode === 'in-view' && route.arrival.atomKey === atom.viewKey;
  const badges = [
    view.matchedKeys.has(atom.viewKey) ? badge('Matched', 'match') : '',
    arrived ? badge(route.arrival.badge, 'arrived') : '',
    atom.coverage === 'legacy' ? badge('Older record') : '',
    scope !== WHOLE_HISTORY_SCOPE ? badge(LOADED_WINDOW_SCOPE) : '',
  ].join('');
  const name = [kindWords(atom.displayKind), atom.summary, time || 'time not recorded', scope].filter(Boolean).join(' · ');
  const key = escapeHtml(atom.viewKey);
  return `<div class="journal-row${nested ? ' is-nested' : ''}${arrived ? ' is-arrived' : ''}" role="listitem"`
    + ` data-stable-key="journal-row:${key}">`
    + `<button type="button" class="journal-row-main" data-journal-row="${key}" aria-label="${escapeHtml(name)}">`
    + `<span class="journal-time">${escapeHtml(time || '—')}</span>`
    + `<span class="journal-kind-tag">${escapeHtml(kindTag(atom.displayKind))}</span>`
    + `<span class="journal-summary">${atom.summary ? isolatedText(atom.summary) : 'No summary was saved.'}</span>`
    + `${badges}</button>${ctaMarkup(activityAtomCta(atom), { handle, slot: `${nested ? 'nested' : 'row'}:${atom.viewKey}` })}</div>`;
}

function groupMarkup(rollup, view, route, open, budget) {
  const handle = rollupHandle(rollup.rollupKey);
  const time = rowTime(rollup.lastAt);
  const tally = activityNoteTypeTally(rollup).map((one) => `${one.label} ${one.count}`).join(' · ');
  const badges = [
    rollup.connectionIntervals ? badge(plural(rollup.connectionIntervals, 'connection interval', 'connection intervals')) : '',
    tally ? badge(tally) : '',
    rollup.historyScope !== WHOLE_HISTORY_SCOPE ? badge(LOADED_WINDOW_SCOPE) : '',
  ].join('');
  const members = open ? rollup.atoms.slice(0, Math.max(0, budget)) : [];
  // A group whose records share no one anchor has no link of its own: its
  // records keep theirs, and it says nothing of an older record.
  const link = activityRollupCta(rollup);
  return {
    cost: 1 + members.length,
    key: `journal-group:${handle}`,
    html: `<div class="journal-group" role="listitem" data-stable-key="journal-group:${handle}">`
      + `<button type="button" class="journal-group-head" data-journal-rollup="${handle}" aria-expanded="${open}">`
      + `<span class="journal-time">${escapeHtml(time || '—')}</span>`
      + `<span class="journal-kind-tag">${escapeHtml(kindTag(rollup.displayKind))}</span>`
      + `<span class="journal-summary">${isolatedText(rollup.summary || 'Activity')}`
      + ` · ${escapeHtml(plural(rollup.matchingCount, 'matching record', 'matching records'))}</span>`
      + `<span aria-hidden="true">${open ? '▴' : '▾'}</span></button>`
      + `<div class="journal-group-foot">${badges}${link.target ? ctaMarkup(link, { slot: `rollup:${rollup.rollupKey}` }) : ''}`
      + `<button type="button" class="quiet-action small" data-journal-all-records="${handle}">`
      + 'Show all records for this activity</button></div>'
      + (members.length ? `<div role="list">${members.map((atom) => rowMarkup(atom, view, route, { nested: true })).join('')}</div>` : '')
      + '</div>',
  };
}

// The rows as keyed list rows: a record row is drawn again only when what it
// shows (its handle, time, summary and badges) changed since it was painted.
function journalListRows(view, route) {
  if (view.presentation === 'grouped') {
    const open = new Set([...route.expandedKeys, ...view.autoExpandKeys]);
    const window = activityWindowRows(view.rollups, { start: 0, count: JOURNAL_ROW_BUDGET,
      pinnedKeys: route.expandedKeys });
    const out = [];
    let used = 0;
    for (const rollup of window.rows) {
      if (used >= JOURNAL_ROW_BUDGET) break;
      const drawn = groupMarkup(rollup, view, route, open.has(rollup.rollupKey), JOURNAL_ROW_BUDGET - used - 1);
      used += drawn.cost;
      out.push({ key: drawn.key, html: drawn.html });
    }
    return out;
  }
  const focused = text(route.focusKey).replace(/^atom:/, '');
  const window = activityWindowRows(view.matching, { start: 0, count: JOURNAL_ROW_BUDGET, focusedKey: focused });
  const arrivedKey = route.arrival?.mode === 'in-view' ? route.arrival.atomKey : '';
  return window.rows.map((atom) => {
    const cta = activityAtomCta(atom);
    const handle = cta.target && cta.label ? targetHandle(cta.target, `row:${atom.viewKey}`) : '';
    const version = `${handle}|${view.matchedKeys.has(atom.viewKey)}|${arrivedKey === atom.viewKey}|${atom.occurredAt}|${atom.summary}`;
    return { key: `journal-row:${atom.viewKey}`, version, draw: () => rowMarkup(atom, view, route, { handle }) };
  });
}

function chip(label, pressed, attrs) {
  return `<button type="button" class="chip" aria-pressed="${pressed}" ${attrs}>${escapeHtml(label)}</button>`;
}

function radioGroup(label, axis, options, value) {
  const marked = options.some((option) => option.id === value) ? value : options[0]?.id;
  const chips = options.map((option) => {
    const on = option.id === marked;
    return `<button type="button" class="chip" role="radio" aria-checked="${on}" tabindex="${on ? 0 : -1}"`
      + ` data-journal-chip="${axis}" data-journal-value="${escapeHtml(option.id)}">${escapeHtml(option.label)}</button>`;
  }).join('');
  return `<div class="journal-filter-group"><p class="journal-filter-label">${escapeHtml(label)}</p>`
    + `<div class="chip-row" role="radiogroup" aria-label="${escapeHtml(label)}">${chips}</div></div>`;
}

function panelFilterCount(filter) {
  return (filter.source !== 'all') + (filter.timeWindow !== 'week') + (filter.sessionId !== 'all')
    + (filter.noteTypes.length > 0);
}

function filtersPanel(bot, field, route) {
  const filter = route.filter;
  const parts = [];
  if (filter.kinds.includes('worknote')) {
    const chips = DUTY_KINDS.filter((kind) => kind.id !== 'all')
      .map((kind) => chip(kind.label, filter.noteTypes.includes(kind.id), `data-journal-note-type="${kind.id}"`)).join('');
    parts.push(`<div class="journal-filter-group"><p class="journal-filter-label">Note type</p>`
      + `<div class="chip-row">${chips}</div></div>`);
  }
  parts.push(radioGroup('Source', 'source', ACTIVITY_SOURCE_OPTIONS, filter.source));
  parts.push(radioGroup('Time', 'time', DUTY_TIME_WINDOWS, filter.timeWindow));
  const sessions = buildDutySessions({ field, bot });
  parts.push(radioGroup('Connection', 'session', journalSessionOptions(sessions,
    { programLabel: programLabelFor(text(bot?.orvik_id)), windowLabel: connectionWindowLabel }), filter.sessionId));
  return `<div class="journal-filters" role="group" aria-label="Journal filters" data-journal-filters>${parts.join('')}`
    + '<button type="button" class="btn small" data-journal-filters-done>Done</button></div>';
}

function activeFiltersLine(route) {
  const filter = route.filter;
  const chips = [];
  if (filter.kinds.join() !== DEFAULT_JOURNAL_KINDS.join()) chips.push(`Kinds: ${filter.kinds.length}`);
  if (filter.source !== 'all') chips.push(`Source: ${ACTIVITY_SOURCE_OPTIONS.find((o) => o.id === filter.source)?.label}`);
  if (filter.sessionId !== 'all') chips.push('One connection');
  if (filter.timeWindow !== 'week') {
    chips.push(`Time: ${windowOf(filter.timeWindow)?.label.toLowerCase() ?? 'a limited window'}`);
  }
  if (activityQueryIsSearchable(filter.query)) chips.push(`Text: ${filter.query}`);
  if (filter.noteTypes.length) chips.push(`Note type: ${filter.noteTypes.length}`);
  if (!chips.length) return '';
  return '<div class="journal-active" data-journal-active><span class="journal-filter-label">Active filters</span>'
    + chips.map((words) => `<span class="chip">${isolatedText(words)}</span>`).join('')
    + '<button type="button" class="quiet-action small" data-journal-clear>Clear filters</button></div>';
}

function toolbar(bot, field, route) {
  const filter = route.filter;
  const views = [['individual', 'Individual records'], ['grouped', 'Grouped activity']]
    .map(([id, label]) => chip(label, route.presentation === id, `data-journal-presentation="${id}"`)).join('');
  const kinds = JOURNAL_KINDS.map((kind) => {
    const on = filter.kinds.includes(kind.id);
    const label = kind.id === 'message' ? (on ? 'Messages — read in conversations' : 'Messages (off — read in conversations)')
      : kind.label;
    return chip(label, on, `data-journal-kind="${kind.id}"`);
  }).join('');
  const count = panelFilterCount(filter);
  const open = prof().journalFiltersOpen === true;
  return '<div class="journal-toolbar">'
    + `<div class="journal-filter-group"><span class="journal-filter-label">View</span><div class="chip-row">${views}</div></div>`
    + `<div class="journal-filter-group"><span class="journal-filter-label">Kind</span><div class="chip-row">${kinds}</div></div>`
    + '<div class="journal-search"><input type="search" id="duty-query" placeholder="Search this Journal"'
    + ` aria-label="Search this Journal" value="${escapeHtml(filter.query)}" autocomplete="off"></div>`
    + `<button type="button" class="btn small" data-journal-filters-toggle aria-expanded="${open}">`
    + `${escapeHtml(count ? `Filters · ${count}` : 'Filters')}</button></div>`
    + (open ? filtersPanel(bot, field, route) : '');
}

function revealBanner(route, revealAtom, view) {
  const arrival = route.arrival;
  if (arrival?.mode === 'unavailable') {
    return `<div class="projection-alert compact-alert" role="alert" data-journal-unavailable>${escapeHtml(arrival.copy)}`
      + ' <button type="button" class="linkish" data-journal-dismiss-arrival>Back</button></div>';
  }
  if (arrival?.mode !== 'reveal' || !revealAtom) return '';
  const axes = arrival.hiddenAxes.join(', ');
  return '<div class="journal-banner journal-reveal" data-journal-reveal>'
    + `<p class="journal-banner-title">${escapeHtml(arrival.notice)}</p>`
    + `<p class="small-muted">${isolatedText(revealAtom.summary || 'No summary was saved.')}`
    + ` · hidden by ${escapeHtml(axes)}</p><div role="list">${rowMarkup(revealAtom, view, route)}</div>`
    + '<div class="journal-banner-actions"><button type="button" class="btn small" data-journal-show-here>'
    + 'Show in this view</button> <button type="button" class="quiet-action small" data-journal-back>Back</button></div></div>';
}

function temporaryBanner(route) {
  if (route.arrival?.mode === 'reveal') return '';
  const banner = activityRouteBanner(route);
  if (banner) {
    return `<div class="journal-banner" data-journal-temporary><span aria-hidden="true">↩</span> ${escapeHtml(banner)}`
      + ' <button type="button" class="quiet-action small" data-journal-back>Back</button></div>';
  }
  if (!route.stack.length) return '';
  const source = route.stack[route.stack.length - 1].source || 'another view';
  return `<div class="journal-banner" data-journal-temporary><span aria-hidden="true">↩</span>`
    + ` ${escapeHtml(`Opened from ${source} · Back`)}`
    + ' <button type="button" class="quiet-action small" data-journal-back>Back</button></div>';
}

function coverageLine(view) {
  if (view.coverage === 'index_degraded') {
    return '<p class="small-muted journal-coverage">Search may miss older matches. Browsing saved records still works.</p>';
  }
  if (view.coverage !== 'partial') return '';
  const names = view.unavailableSources.slice(0, 3).join(', ');
  return `<p class="small-muted journal-coverage">${names ? `${escapeHtml(names)} could not be searched. ` : ''}`
    + 'Results from the records that answered are shown. Some record types show the current loaded window only.</p>';
}

function emptyMarkup(bot, state) {
  const [title, line] = EMPTY_STATES[state] ?? ['Nothing to show', 'Change a filter to look somewhere else.'];
  return '<div class="empty-state journal-empty"><div class="empty-state-icon" aria-hidden="true">🗒</div>'
    + `<h4 class="empty-state-title">${escapeHtml(title)}</h4>`
    + `<p class="small-muted">${escapeHtml(line.replace('{codename}', codenameOf(bot)))}</p></div>`;
}

// The view is projected again only when its inputs change, or the clock moved to another second.
const viewMemo = new Map();
function viewFor(bot, field, route, atoms) {
  const id = text(bot?.orvik_id);
  const inputs = [atoms, route.filter, route.presentation, field, state.fieldErrors?.[id], Math.floor(journalEnv.now() / 1000)];
  const held = viewMemo.get(id);
  if (held && held.inputs.every((value, index) => value === inputs[index])) return held.view;
  const view = projectViewFor(bot, field, route, atoms, id);
  viewMemo.set(id, { inputs, view });
  return view;
}

// The records in their shown order, kept beside them: each filter's matching
// set then comes out already sorted, and its sort costs one pass.
const shownOrders = new WeakMap();
function inShownOrder(atoms) {
  if (!shownOrders.has(atoms)) shownOrders.set(atoms, Object.freeze(sortActivityAtoms(atoms)));
  return shownOrders.get(atoms);
}

function projectViewFor(bot, field, route, atoms, id) {
  const unavailable = Array.isArray(field?.unavailable_sources) ? field.unavailable_sources : [];
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  return projectActivityView({
    atoms: inShownOrder(atoms),
    filter: route.filter,
    presentation: route.presentation,
    timeZone: systemTimeZone(),
    nowMs: journalEnv.now(),
    readFailed: Boolean(state.fieldErrors?.[id]) && !field,
    searchDegraded: field?.search_degraded === true || field?.index_degraded === true,
    hasOlderPage: text(field?.next_cursor) !== '' || field?.has_more === true,
    unavailableSources: unavailable.map((one) => {
      const row = roster.find((entry) => entry?.orvik_id === one);
      return text(row?.display_name) || text(one);
    }).filter(Boolean),
  });
}

/** The Journal's body for one orvik. */
export function renderJournalV2(bot, field) {
  const id = text(bot?.orvik_id);
  if (!id) return '';
  // Asked on every draw: the read's own driver keeps its freshness and retries.
  journalEnv.loadSessionDetails(id);
  for (const contact of state.contactsByOrvik?.[id]?.rows ?? []) {
    if (text(contact?.contact_id)) journalEnv.loadContactFiles(id, text(contact.contact_id));
  }
  const atoms = buildAtoms(bot, field);
  settleJournalDeepLink(bot, atoms);
  const route = journalRouteFor(id);
  const revealAtom = state.journalRevealAtoms?.[id] ?? null;
  const view = viewFor(bot, field, route, atoms);
  state.journalRendered ??= {};
  state.journalRendered[id] = { atoms, view, route };
  targetBook.begin();
  rollupBook.begin();
  const rows = journalListRows(view, route);
  const undated = view.undatedCount
    ? `<p class="small-muted">${escapeHtml(view.undatedCount === 1 ? '1 record has no recorded time.'
      : `${view.undatedCount} records have no recorded time.`)}</p>` : '';
  const older = view.windowTruncated ? '<p class="small-muted">Older records are on another page.</p>' : '';
  return '<div class="journal" data-journal="' + escapeHtml(id) + '">'
    + toolbar(bot, field, route)
    + activeFiltersLine(route)
    + temporaryBanner(route)
    + revealBanner(route, revealAtom, view)
    + coverageLine(view)
    // Keyed, so the filter lines that come and go above it never take its
    // place in a repaint (its rows would all be drawn again).
    + '<div class="journal-results" data-stable-key="journal-results">'
    + `<p id="journal-results-count" class="journal-count" tabindex="-1" role="status" aria-live="polite" aria-atomic="true">`
    + `${escapeHtml(view.countSentence)}</p>`
    + (rows.length ? KeyedList({ listKey: `journal-rows:${id}`, tag: 'div',
      attrs: 'class="journal-rows" role="list" data-journal-rows', rows }) : emptyMarkup(bot, view.emptyState))
    + `${undated}${older}</div></div>`;
}

/** The Journal section of the Records tab; its count sentence stands beside the heading while folded. */
export function journalSectionMarkup(bot) {
  const id = text(bot?.orvik_id);
  if (!id) return '';
  const field = state.fieldOffices?.[id] ?? null;
  const folded = state.prof?.secOpen?.journal === false;
  const body = folded ? '' : renderJournalV2(bot, field);
  const summary = folded ? escapeHtml(state.journalRendered?.[id]?.view?.countSentence ?? '') : '';
  return journalEnv.section('journal', 'Journal', `what happened with ${isolatedText(codenameOf(bot))}`, summary, body);
}

// ---------------------------------------------------------------------------
// The detail drawer

function atomByViewKey(orvikId, key) {
  const drawn = state.journalRendered?.[orvikId];
  const reveal = state.journalRevealAtoms?.[orvikId];
  if (reveal?.viewKey === key) return reveal;
  return drawn?.atoms?.find((one) => one.viewKey === key) ?? null;
}

const PLACES = Object.freeze({ chats: 'Chats', readiness: 'Readiness' });

/** The drawer of the row whose view key is the evidence key. */
export function journalEvidenceDrawer(orvikId) {
  const id = text(orvikId);
  const key = text(state.prof?.evidenceKey);
  if (!id || !key || !journalEnv.journalShown()) return '';
  const atom = atomByViewKey(id, key);
  if (!atom) return '';
  const time = rowTime(atom.occurredAt);
  let body;
  if (atom.primaryBodySurface === 'journal') {
    const full = atom.displayKind === 'worknote' ? text(atom.detail.fullText) : '';
    body = `<p class="journal-drawer-text">${escapeHtml(full || atom.summary || 'No summary was saved.')}</p>`;
  } else {
    body = `<p class="journal-drawer-text">${escapeHtml(atom.summary || 'No summary was saved.')}</p>`
      + `<p class="small-muted">${escapeHtml(`The full item stays in ${PLACES[atom.primaryBodySurface] ?? 'its original place'}.`)}</p>`;
  }
  const scope = activityHistoryScope(atom.displayKind) !== WHOLE_HISTORY_SCOPE ? badge(LOADED_WINDOW_SCOPE) : '';
  return `<aside class="v6-drawer journal-drawer" aria-label="Journal details" data-journal-drawer data-stable-key="journal-drawer">`
    + `<div class="journal-drawer-head"><strong>${escapeHtml(kindWords(atom.displayKind))}`
    + ` · ${escapeHtml(time || 'Time not recorded')}</strong>`
    + ' <button type="button" class="quiet-action small" data-journal-drawer-close aria-label="Close Journal details">×</button></div>'
    + `<div class="journal-drawer-body">${body}${scope}`
    + `${atom.detail.taskFile ? taskFileJumpBlock(id, atom) : ''}`
    + `<div class="journal-drawer-actions">${ctaMarkup(activityAtomCta(atom), { primary: true, slot: `drawer:${atom.viewKey}` })}</div></div></aside>`;
}

function openDrawer(viewKey) {
  prof().evidenceKey = text(viewKey);
  render();
  journalEnv.requestFrame(() => journalEnv.doc()?.querySelector?.('[data-journal-drawer-close]')?.focus?.());
}

function closeDrawer() {
  const key = text(state.prof?.evidenceKey);
  prof().evidenceKey = null;
  state.taskFileJump = null;
  render();
  journalEnv.requestFrame(() => focusJournalViewKey(key));
}

// ---------------------------------------------------------------------------
// The task a task-file record belongs to, found again by its exact reference

const TASK_FILE_JUMP_FAILED = "That task couldn't be opened just now. Try again.";

/** How a re-read of one file settles: the exact row, candidates, the rows left, or nothing. */
export function taskFileDeepLink(rows, { refId = '', taskId = '' } = {}) {
  const list = Array.isArray(rows) ? rows : [];
  const ref = text(refId);
  const task = text(taskId);
  if (ref) {
    const exact = list.find((row) => row.refId === ref && (!task || row.taskId === task));
    if (exact) return { kind: 'exact', rows: [exact] };
    const others = list.filter((row) => row.refId !== ref);
    return others.length ? { kind: 'stale', rows: others } : { kind: 'not_found', rows: [] };
  }
  const scoped = task ? list.filter((row) => row.taskId === task) : list;
  if (!scoped.length) return { kind: 'not_found', rows: [] };
  return scoped.length === 1 ? { kind: 'exact', rows: scoped } : { kind: 'candidates', rows: scoped };
}

function taskFileJumpSentence(result) {
  if (result.kind === 'stale') return 'That exact attachment is gone. The same file is still attached to the tasks below.';
  if (result.kind === 'not_found') return 'Quillmere has a record of this file, but it is no longer attached to a task.';
  if (result.kind !== 'candidates') return '';
  const tasks = new Set(result.rows.map((row) => row.taskId));
  return tasks.size > 1 ? `This file is attached to ${tasks.size} tasks. Choose the one to open.`
    : `This task has ${result.rows.length} copies of this file. Choose the one to open.`;
}

function candidateLabel(row, index, total) {
  const size = taskFileSizeLabel(row.sizeBytes);
  return `${row.taskLabel || `File ${index + 1} of ${total}`} — ${row.name}${size ? ` · ${size}` : ''}`;
}

function taskFileJumpBlock(orvikId, atom) {
  const file = atom.detail.taskFile;
  const row = file.row ?? {};
  const jump = state.taskFileJump?.viewKey === atom.viewKey ? state.taskFileJump : null;
  const size = taskFileSizeLabel(row.sizeBytes);
  const note = taskFileStatusNote(row);
  const busy = jump?.busy === true;
  const candidates = (jump?.result?.rows ?? []).filter(() => jump.result.kind !== 'exact');
  return `<div class="journal-taskfile" data-journal-taskfile>`
    + `<p><span class="task-file-name">${isolatedText(file.name)}</span>${size ? ` <span class="small-muted">${escapeHtml(size)}</span>` : ''}</p>`
    + (note ? `<p class="small-muted">${escapeHtml(note)}</p>` : '')
    + `<button type="button" class="btn small" data-cv-taskfilejump="${escapeHtml(orvikId)}"`
    + ` data-cv-taskfiletask="${escapeHtml(file.taskId)}" data-cv-taskfileside="${escapeHtml(file.side)}"`
    + ` data-cv-taskfileidx="${escapeHtml(String(file.slot))}" data-cv-taskfilename="${escapeHtml(file.name)}"`
    + `${busy ? ' disabled' : ''}>${busy ? 'Opening…' : 'Open the task'}</button>`
    + (jump?.error ? `<p class="task-file-error" role="alert">${escapeHtml(jump.error)}</p>` : '')
    + (jump?.result ? `<p class="small-muted" role="status">${escapeHtml(taskFileJumpSentence(jump.result))}</p>` : '')
    + candidates.map((one, index) => `<button type="button" class="quiet-action small" data-cv-taskfilepick="${index}">`
      + `${escapeHtml(candidateLabel(one, index, candidates.length))}</button>`).join('')
    + '</div>';
}

function noteLabel(orvikId, noteId) {
  const note = (state.ownerLines?.[orvikId] ?? []).find((one) => text(one?.note_id ?? one?.id) === noteId);
  return journalSummaryLine(note?.body).line;
}

function landOnTask(orvikId, taskId) {
  prof().evidenceKey = null;
  state.taskFileJump = null;
  journalEnv.rereadOwnerLine(orvikId);
  openDirectLineTask(orvikId, taskId);
  const selector = directLineTargetSelector('task', taskId);
  if (selector) directLineHighlightFor(orvikId, selector, TASK_FILE_ARRIVAL_TTL_MS);
  findDestination(() => {
    const pane = [...(journalEnv.doc()?.querySelectorAll?.('[data-direct-line]') ?? [])]
      .find((element) => element.getAttribute('data-direct-line') === orvikId);
    return selector ? pane?.querySelector?.(selector) ?? null : null;
  }, (element) => {
    element.setAttribute?.('data-task-file-arrived', 'true');
    journalEnv.setTimer(() => element.removeAttribute?.('data-task-file-arrived'), TASK_FILE_ARRIVAL_TTL_MS);
  });
}

/** "Open the task": the record found again by task, side, position and name, then its reference asked once. */
export async function openTaskFileRecord({ orvikId, taskId, side, index, name } = {}) {
  const id = text(orvikId);
  const viewKey = text(state.prof?.evidenceKey);
  const record = ownerTaskFileFingerprints(id).find((one) => one.taskFile.taskId === text(taskId)
    && one.taskFile.side === text(side) && String(one.taskFile.slot) === text(index) && one.taskFile.name === String(name ?? ''));
  if (!record) {
    prof().evidenceKey = null;
    state.taskFileJump = null;
    journalEnv.rereadOwnerLine(id);
    render();
    return;
  }
  if (state.taskFileJump?.busy) return;
  const jump = { viewKey, busy: true, result: null, error: '' };
  state.taskFileJump = jump;
  render();
  let result = null;
  let error = '';
  try {
    const answer = await journalEnv.ownerTaskFiles({ orvikId: id, refId: record.taskFile.refId });
    const listed = Array.isArray(answer?.files) ? answer.files : Array.isArray(answer?.data?.files) ? answer.data.files
      : Array.isArray(answer) ? answer : [];
    const rebuilt = listed.map((row) => ({
      ref_id: row?.ref_id, task_id: row?.task_id, role: row?.role, file_name: row?.file_name, size_bytes: row?.size_bytes,
      status: row?.status, message: row?.message, actions: row?.actions, added_by: row?.added_by,
      task_label: noteLabel(id, text(row?.task_id)),
    }));
    result = taskFileDeepLink(normalizeTaskFileRows(rebuilt).rows,
      { refId: record.taskFile.refId, taskId: record.taskFile.taskId });
  } catch {
    error = TASK_FILE_JUMP_FAILED;
  }
  if (state.taskFileJump !== jump) return;
  if (result?.kind === 'exact') {
    landOnTask(id, result.rows[0].taskId);
    render();
    return;
  }
  const sentence = error || taskFileJumpSentence(result);
  if (text(state.prof?.evidenceKey) !== viewKey) {
    state.taskFileJump = null;
    journalEnv.toast('That file', sentence, 'amber');
  } else {
    state.taskFileJump = { viewKey, busy: false, result, error };
  }
  render();
}

function pickTaskFileCandidate(index) {
  const jump = state.taskFileJump;
  const row = jump?.result?.rows?.[Number(index)];
  const orvikId = selected();
  if (!row || !orvikId) return;
  landOnTask(orvikId, row.taskId);
  render();
}

// ---------------------------------------------------------------------------
// Destinations and the way back

const DESTINATION_MISSED = ['Item not opened', 'That item is no longer available on this device.'];

function findDestination(find, found = () => {}) {
  let tries = 0;
  const look = () => {
    const element = find();
    if (element) {
      element.scrollIntoView?.({ block: 'center', behavior: reducedMotion() ? 'auto' : 'smooth' });
      element.focus?.({ preventScroll: true });
      found(element);
      return;
    }
    tries += 1;
    if (tries > JOURNAL_FIND_TRIES) {
      journalEnv.toast(DESTINATION_MISSED[0], DESTINATION_MISSED[1], 'amber');
      render();
      return;
    }
    journalEnv.setTimer(look, JOURNAL_FIND_STEP_MS);
  };
  journalEnv.requestFrame(look);
}

const queryAll = (selector) => [...(journalEnv.doc()?.querySelectorAll?.(selector) ?? [])];
const byAttribute = (selector, attribute, value) => queryAll(selector).find((el) => el.getAttribute(attribute) === value) ?? null;

/** Opens a row's destination, remembering the way back to the Journal. */
export function openJournalActivityTarget(target, focusKey = '') {
  if (!target?.surface) return;
  const orvikId = text(target.orvikId);
  if (target.surface === 'journal') {
    openDrawer(`worknote:${orvikId}:${text(target.entryId)}`);
    return;
  }
  const drawerKey = text(state.prof?.evidenceKey);
  const route = captureJournalRouteUi(journalRouteFor(orvikId), focusKey || (drawerKey ? `atom:${drawerKey}` : ''));
  state.journalRoutes[keyOf(orvikId)] = route;
  state.journalReturn = { orvikId, focusKey: route.focusKey, evidenceKey: drawerKey, scrollPlace: route.scrollKey };
  prof().evidenceKey = null;
  state.journalDestination = { target, targetKey: focusKey };
  if (target.surface === 'chats') {
    const item = target.item ?? {};
    if (target.conversationKind === 'owner-line') {
      openOrvikDirectLine(orvikId);
      const selector = item.kind === 'message' ? directLineTargetSelector('message', item.messageId) : '';
      findDestination(() => {
        const pane = byAttribute('[data-direct-line]', 'data-direct-line', orvikId);
        return (selector ? pane?.querySelector?.(selector) : pane?.querySelector?.('.convo-scroll')) ?? null;
      });
      return;
    }
    const contactId = text(target.conversationId);
    if ((item.kind === 'message' || item.kind === 'skill-share') && item.messageId) {
      state.chats ??= {};
      state.chats.messageJump = { orvikId, contactId, messageId: text(item.messageId), silentOnMiss: true };
    }
    journalEnv.openConversation(contactKey(orvikId, contactId));
    findDestination(() => {
      if (item.kind === 'file' && item.resourceRef) {
        return byAttribute('[data-transfer-id]', 'data-transfer-id', text(item.resourceRef));
      }
      if (item.messageId) return byAttribute('[data-cv-mid]', 'data-cv-mid', `c:${orvikId}:${contactId}:${item.messageId}`);
      return journalEnv.doc()?.querySelector?.('.convo-scroll, .convo-stream') ?? null;
    });
    return;
  }
  if (target.surface === 'owner-task') {
    openDirectLineTask(orvikId, text(target.taskId));
    const selector = directLineTargetSelector('task', text(target.taskId));
    findDestination(() => (selector ? byAttribute('[data-direct-line]', 'data-direct-line', orvikId)?.querySelector?.(selector) : null));
    return;
  }
  if (target.surface === 'skills') {
    journalEnv.openProfile(orvikId, 'skills');
    const catalogRow = (state.prof?.skillCatalog?.[orvikId]?.rows ?? [])
      .find((row) => text(row?.catalog_id) === text(target.catalogId));
    prof().skillView = { orvikId, catalogId: text(target.catalogId), skillName: text(catalogRow?.name) || 'This skill',
      ...(text(target.lifecycleEventId) ? { lifecycleEventId: text(target.lifecycleEventId) } : {}) };
    render();
    findDestination(() => journalEnv.doc()?.querySelector?.('.skill-drawer') ?? null);
    return;
  }
  if (target.surface === 'readiness') {
    // The connection lands inside the Readiness card's Session details fold,
    // found by its row there: a binding id never reaches markup.
    openSessionDetails(orvikId);
    journalEnv.openProfile(orvikId, 'readiness');
    findDestination(() => {
      if (target.intervalRef) {
        const banner = journalEnv.doc()?.querySelector?.('[data-journal-interval-banner]');
        if (banner) return banner;
      }
      const rowKey = connectionRowKeyFor(orvikId, text(target.connectionRef));
      if (rowKey) return byAttribute('[data-connection-row]', 'data-connection-row', rowKey);
      // A connection no longer listed lands on the fold once it has been read.
      const details = state.sessionDetails?.[orvikId];
      return details?.loaded && !details.loading ? byAttribute('[data-session-details]', 'data-session-details', orvikId) : null;
    });
  }
}

/** The loaded Journal's summary of one connection interval, or null when it is no longer loaded. */
export function journalIntervalSummary(orvikId, intervalRef) {
  const atoms = atomMemo.get(text(orvikId))?.atoms ?? [];
  const found = atoms.find((atom) => atom?.target?.surface === 'readiness' && text(atom.target.intervalRef) === text(intervalRef));
  return found ? text(found.summary) : null;
}

/** "Opened from Journal" with "Back to Journal", while a trip from the Journal is open. */
export function journalReturnBanner() {
  if (!state.journalReturn) return '';
  return '<div class="journal-banner journal-return" data-journal-return><span aria-hidden="true">↩</span>'
    + ' <span>Opened from Journal</span> <button type="button" class="quiet-action small" data-journal-back-to>'
    + 'Back to Journal</button></div>';
}

/** Back to Journal: the profile on its Records tab, the drawer as it was, the place and the row. */
export function restoreJournalReturn() {
  const back = state.journalReturn;
  if (!back) return;
  state.journalReturn = null;
  state.journalDestination = null;
  state.selectedOrvikId = back.orvikId;
  journalEnv.openProfile(back.orvikId, 'journal');
  prof().evidenceKey = back.evidenceKey || null;
  render();
  journalEnv.requestFrame(() => {
    restoreScrollPlace(back.scrollPlace);
    focusJournalViewKey(back.focusKey);
  });
}

/** Puts the return banner right after the pane's opening tag. */
export function withJournalReturnBanner(paneHtml) {
  const banner = journalReturnBanner();
  if (!banner || !paneHtml) return paneHtml;
  const end = paneHtml.indexOf('>');
  return end < 0 ? paneHtml : `${paneHtml.slice(0, end + 1)}${banner}${paneHtml.slice(end + 1)}`;
}

// ---------------------------------------------------------------------------
// Presses and keys

function goBack(orvikId = selected()) {
  const route = journalRouteFor(orvikId);
  const next = backFromActivityRoute(route);
  if (!next.arrival || next.arrival.mode !== 'reveal') delete state.journalRevealAtoms?.[keyOf(orvikId)];
  replaceJournalRoute(orvikId, next, { reload: true });
  render();
  journalEnv.requestFrame(() => {
    restoreScrollPlace(next.scrollKey);
    focusJournalViewKey(next.focusKey);
  });
}

function toggleFiltersPanel(open = !(prof().journalFiltersOpen === true)) {
  prof().journalFiltersOpen = open;
  render();
  journalEnv.requestFrame(() => {
    const doc = journalEnv.doc();
    const to = open ? doc?.querySelector?.('[data-journal-filters] button') : doc?.querySelector?.('[data-journal-filters-toggle]');
    to?.focus?.();
  });
}

function toggleGroup(handle) {
  const key = rollupHandles.get(text(handle));
  const orvikId = selected();
  if (!key || !orvikId) return;
  const route = journalRouteFor(orvikId);
  const rendered = state.journalRendered?.[orvikId];
  const open = route.expandedKeys.includes(key) || rendered?.view?.autoExpandKeys?.has?.(key);
  replaceJournalRoute(orvikId, open ? collapseActivityRollup(route, key) : expandActivityRollup(route, key));
  render();
  journalEnv.requestFrame(() => focusJournalViewKey(`rollup:${key}`));
}

function allRecordsFor(handle) {
  const key = rollupHandles.get(text(handle));
  const orvikId = selected();
  if (!key || !orvikId) return;
  const route = captureJournalRouteUi(journalRouteFor(orvikId), `rollup:${key}`);
  replaceJournalRoute(orvikId, openAllRecordsForActivity(route, { rollupKey: key }), { reload: true });
  render();
}

/** "View matching records" of the Activity records section. */
export function openMatchingRecords(orvikId) {
  const id = text(orvikId) || selected();
  if (!id) return;
  const route = captureJournalRouteUi(journalRouteFor(id), `activity-records:${id}`);
  replaceJournalRoute(id, openMatchingRecordsView(route), { reload: true });
  journalEnv.openProfile(id, 'journal');
  render();
}

function showHere() {
  const orvikId = selected();
  const route = journalRouteFor(orvikId);
  if (route.arrival?.mode !== 'reveal') return;
  delete state.journalRevealAtoms?.[keyOf(orvikId)];
  const next = showTargetInThisView(route);
  replaceJournalRoute(orvikId, next, { reload: true });
  render();
  journalEnv.requestFrame(() => focusJournalViewKey(next.arrival?.atomKey ?? '', { scroll: true }));
}

function dismissArrival() {
  const orvikId = selected();
  delete state.journalRevealAtoms?.[keyOf(orvikId)];
  replaceJournalRoute(orvikId, { ...journalRouteFor(orvikId), arrival: null });
  render();
  journalEnv.requestFrame(() => focusJournalViewKey(`worklog:${orvikId}`));
}

function moveRadio(event) {
  const chip = event.target?.closest?.('[role="radio"][data-journal-chip]');
  if (!chip || event.altKey || event.ctrlKey || event.metaKey) return false;
  const group = [...(chip.closest('[role="radiogroup"]')?.querySelectorAll('[role="radio"]') ?? [])];
  const at = group.indexOf(chip);
  const moves = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: group.length - 1 };
  if (!Object.hasOwn(moves, event.key) || !group.length) return false;
  event.preventDefault();
  const next = group[(moves[event.key] + group.length) % group.length];
  const axis = next.getAttribute('data-journal-chip');
  const value = next.getAttribute('data-journal-value');
  applyJournalFilterChip(axis, value);
  journalEnv.requestFrame(() => queryAll('[data-journal-chip]')
    .find((el) => el.getAttribute('data-journal-chip') === axis && el.getAttribute('data-journal-value') === value)?.focus?.());
  return true;
}

/** Escape while the Journal is shown: the panel, else the drawer, else a reveal, else the last open group. */
export function journalEscape(event) {
  if (event.key !== 'Escape' || event.isComposing || !journalEnv.journalShown()) return false;
  const doc = journalEnv.doc();
  if (doc?.querySelector?.('[aria-modal="true"], [data-orvik-archive-dialog], [data-session-release-dialog]')) return false;
  const orvikId = selected();
  if (prof().journalFiltersOpen) {
    toggleFiltersPanel(false);
    return true;
  }
  if (state.prof?.evidenceKey) {
    closeDrawer();
    return true;
  }
  const route = journalRouteFor(orvikId);
  if (route.arrival?.mode === 'reveal') {
    goBack(orvikId);
    return true;
  }
  const visible = [...rollupHandles.entries()].filter(([handle]) => byAttribute('[data-journal-rollup]', 'data-journal-rollup', handle))
    .map(([, key]) => key);
  const key = activityEscapeTarget({ expandedKeys: route.expandedKeys, visibleKeys: visible });
  if (!key) return false;
  replaceJournalRoute(orvikId, collapseActivityRollup(route, key));
  render();
  journalEnv.requestFrame(() => focusJournalViewKey(`rollup:${key}`));
  return true;
}

function onKeydown(event) {
  if (event.key === 'Enter' && event.target?.id === 'duty-query' && !event.isComposing) {
    event.preventDefault();
    scheduleJournalQuery(event.target.value, { immediate: true });
    return;
  }
  if (moveRadio(event)) return;
  if (journalEscape(event)) {
    event.preventDefault();
    event.stopPropagation();
  }
}

/** Registers the Journal's presses, keys and the links into it; called once at start. */
export function installJournal({ dispatchHooks, keyboardHooks, render: repaint, store, openProfile, section,
  journalShown, loadSessionDetails, toast, openConversation, rereadOwnerLine, contactFiles, loadContactFiles,
  doc = globalThis.document } = {}) {
  if (typeof repaint === 'function') journalEnv.render = repaint;
  if (typeof openProfile === 'function') journalEnv.openProfile = openProfile;
  if (typeof section === 'function') journalEnv.section = section;
  if (typeof journalShown === 'function') journalEnv.journalShown = journalShown;
  if (typeof loadSessionDetails === 'function') journalEnv.loadSessionDetails = loadSessionDetails;
  if (typeof toast === 'function') journalEnv.toast = toast;
  if (typeof openConversation === 'function') journalEnv.openConversation = openConversation;
  if (typeof rereadOwnerLine === 'function') journalEnv.rereadOwnerLine = rereadOwnerLine;
  if (typeof contactFiles === 'function') journalEnv.contactFiles = contactFiles;
  if (typeof loadContactFiles === 'function') journalEnv.loadContactFiles = loadContactFiles;
  if (typeof store?.loadFieldOffice === 'function') journalEnv.readFieldOffice = (id, filter) => store.loadFieldOffice(id, filter);
  const attr = (name) => (element) => element.getAttribute(name) ?? '';
  dispatchHooks?.featureCases.push(
    { selector: '[data-journal-row]', handle: (element) => openDrawer(attr('data-journal-row')(element)) },
    { selector: '[data-journal-target]', handle: (element) => {
      const target = targetHandles.get(attr('data-journal-target')(element));
      if (target) openJournalActivityTarget(target, focusKeyOf(element.closest('.journal-row, .journal-group, [data-journal-drawer]')
        ?.querySelector?.('[data-journal-row], [data-journal-rollup]') ?? element));
    } },
    { selector: '[data-journal-rollup]', handle: (element) => toggleGroup(attr('data-journal-rollup')(element)) },
    { selector: '[data-journal-all-records]', handle: (element) => allRecordsFor(attr('data-journal-all-records')(element)) },
    { selector: '[data-journal-kind]', handle: (element) => toggleJournalKind(attr('data-journal-kind')(element)) },
    { selector: '[data-journal-presentation]', handle: (element) => setJournalPresentation(attr('data-journal-presentation')(element)) },
    { selector: '[data-journal-note-type]', handle: (element) => toggleNoteType(attr('data-journal-note-type')(element)) },
    { selector: '[data-journal-chip]', handle: (element) => applyJournalFilterChip(attr('data-journal-chip')(element),
      attr('data-journal-value')(element)) },
    { selector: '[data-journal-filters-toggle]', handle: () => toggleFiltersPanel() },
    { selector: '[data-journal-filters-done]', handle: () => toggleFiltersPanel(false) },
    { selector: '[data-journal-clear]', handle: () => clearJournalFilters() },
    { selector: '[data-journal-back]', handle: () => goBack() },
    { selector: '[data-journal-show-here]', handle: () => showHere() },
    { selector: '[data-journal-dismiss-arrival]', handle: () => dismissArrival() },
    { selector: '[data-journal-drawer-close]', handle: () => closeDrawer() },
    { selector: '[data-journal-back-to]', handle: () => restoreJournalReturn() },
    { selector: '[data-journal-worklog]', handle: (element) => openJournalAt(attr('data-journal-worklog')(element)) },
    { selector: '[data-journal-matching-records]', handle: (element) => openMatchingRecords(attr('data-journal-matching-records')(element)) },
    { selector: '[data-cv-taskfilejump]', handle: (element) => (element.disabled ? undefined : openTaskFileRecord({
      orvikId: attr('data-cv-taskfilejump')(element), taskId: attr('data-cv-taskfiletask')(element),
      side: attr('data-cv-taskfileside')(element), index: attr('data-cv-taskfileidx')(element),
      name: attr('data-cv-taskfilename')(element) })) },
    { selector: '[data-cv-taskfilepick]', handle: (element) => pickTaskFileCandidate(attr('data-cv-taskfilepick')(element)) },
  );
  dispatchHooks?.conversationCases.push(
    { selector: '[data-cv-worklog]', handle: (element) => {
      const number = (name) => {
        const value = element.getAttribute(name);
        return value === null || value === '' ? null : Number(value);
      };
      openJournalAt(attr('data-cv-worklog')(element), { sessionId: attr('data-cv-worklog-session')(element),
        fromSecs: number('data-cv-worklog-from'), toSecs: number('data-cv-worklog-to') });
    } },
  );
  keyboardHooks?.inputFields.push({ match: (target) => target.id === 'duty-query',
    handle: (target, event) => scheduleJournalQuery(target.value, { composing: event?.isComposing === true }) });
  keyboardHooks?.changeFields.push({ match: (target) => target.id === 'duty-query',
    handle: (target) => scheduleJournalQuery(target.value, { immediate: true }) });
  doc?.addEventListener?.('compositionend', (event) => {
    if (event.target?.id === 'duty-query') scheduleJournalQuery(event.target.value);
  });
  doc?.addEventListener?.('keydown', onKeydown, true);
}

