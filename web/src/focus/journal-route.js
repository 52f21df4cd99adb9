// The Journal's per-orvik route kept in step with the field office request:
// its filters, presentation and note types, and the search box's typed
// query, committed after a pause or at once.

import { loadJournalPrefs, persistJournalPrefs, state } from '../core/app-state.js';
import {
  activityPersistedPreferences, createActivityRoute, setActivityPresentation, toggleActivityKind,
} from './activity-deep-link-model.js';
import { activityQueryIsSearchable, normalizeActivityFilter } from './journal-activity-model.js';
import { DEFAULT_JOURNAL_KINDS, normalizeJournalView } from './duty-log-model.js';
import { dutyFilterFor, loadFieldOffice, updateDutyFilter } from './field-office.js';
import { ALL, JOURNAL_QUERY_DEBOUNCE_MS, journalEnv, keyOf, prof, render, selected, text } from './journal-env.js';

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

export function toggleNoteType(id, orvikId = selected()) {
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
