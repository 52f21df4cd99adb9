// The field office reads of the Profile: one read per orvik and filter in
// flight, an answer already held costs nothing, and any number of forced
// asks during a read lead to exactly one more read after it.

import { state } from '../core/app-state.js';
import { normalizeDutyFilter } from './duty-log-model.js';
import { discoverTaskIds } from '../core/field-office-model.js';
import { ownerTaskRowsOf } from './open-tasks-model.js';
import { sameSemantic } from '../core/projection-sameness.js';

let store = null;
// The page's ignition gate: answers true when it parked the read as a
// workspace demand because the orvik's daemon is starting or failed to; the
// read then stays away from the daemon and is replayed, forced, once it serves.
let parkRead = () => false;
// Whether the orvik's daemon is being started now (not failed to start): the
// workspace subscription aims at it and is still connecting.
let startingNow = (orvikId) => state.workspaceSubscription?.targetId === orvikId
  && state.workspaceSubscription?.state === 'connecting';
const pendingFieldLoads = new Set();
const pendingFieldLoadForce = new Set();
const loadedFieldKeys = new Map();

/** Bound once at start by the page's entry module. */
export function installFieldOffice({ store: projectionStore, defer, igniting, setTimer, clearTimer } = {}) {
  store = projectionStore ?? null;
  if (typeof defer === 'function') parkRead = defer;
  if (typeof igniting === 'function') startingNow = igniting;
  if (typeof setTimer === 'function') timers = { set: setTimer, clear: typeof clearTimer === 'function' ? clearTimer : () => {} };
}

const parked = (orvikId, kind, force) => parkRead(orvikId, { kind, force }) === true;

export const JOURNAL_REFRESH_FOLD_MS = 1_000;
const ALL_ORVIKS = '__all__';
let timers = { set: (fn, ms) => globalThis.setTimeout(fn, ms), clear: (id) => globalThis.clearTimeout(id) };
const journalRefreshTimers = new Map();

const selectedOrvik = () => String(state.selectedOrvikId ?? '').trim();

/** The orvik's duty filter, normalised and kept. */
export function dutyFilterFor(orvikId = selectedOrvik()) {
  const key = String(orvikId ?? '').trim() || ALL_ORVIKS;
  state.dutyFilters ??= {};
  state.dutyFilters[key] = normalizeDutyFilter(state.dutyFilters[key]);
  return state.dutyFilters[key];
}

/** Merges a patch into the orvik's duty filter. */
export function updateDutyFilter(patch, orvikId = selectedOrvik()) {
  const key = String(orvikId ?? '').trim() || ALL_ORVIKS;
  const next = normalizeDutyFilter({ ...dutyFilterFor(key), ...(patch ?? {}) });
  state.dutyFilters[key] = next;
  return next;
}

/** The task ids of the recent daemon events that name the orvik. */
export function taskIdsFromProjectionEvents(orvikId = '') {
  const id = String(orvikId ?? '');
  const events = (Array.isArray(state.projectionEvents) ? state.projectionEvents : [])
    .filter((event) => !id || JSON.stringify(event ?? null).includes(id));
  return discoverTaskIds({ daemonEvents: events }).map((row) => row.task_id);
}

/** The filter the page sends: the Journal's duty filter with the task ids of recent events. */
export function fieldFilterFor(orvikId = selectedOrvik()) {
  const { query, kind, provenance, timeWindow, limit, cursor } = dutyFilterFor(orvikId);
  return { query, kind, provenance, timeWindow, limit, cursor, taskIds: taskIdsFromProjectionEvents(orvikId) };
}

/**
 * The store's journal-changed hook: the first event opens a 1,000 ms
 * window and later ones within it join the same forced read.
 */
export function scheduleJournalRefresh(orvikId) {
  const id = String(orvikId ?? '').trim();
  if (!id || journalRefreshTimers.has(id)) return;
  journalRefreshTimers.set(id, timers.set(() => {
    journalRefreshTimers.delete(id);
    loadFieldOffice(id, true);
  }, JOURNAL_REFRESH_FOLD_MS));
}

export function loadFieldOffice(orvikId, force = false) {
  const id = String(orvikId ?? '').trim();
  if (!id || typeof store?.loadFieldOffice !== 'function') return;
  const filter = fieldFilterFor(id);
  const key = `${id}:${JSON.stringify(filter)}`;
  if (!force && state.fieldOffices?.[id] && loadedFieldKeys.get(id) === key) return;
  if (parked(id, 'field-office', force)) return;
  if (pendingFieldLoads.has(key)) {
    if (force) pendingFieldLoadForce.add(key);
    return;
  }
  pendingFieldLoads.add(key);
  Promise.resolve(store.loadFieldOffice(id, filter))
    .then((answer) => {
      if (answer) loadedFieldKeys.set(id, key);
    })
    .catch(() => {})
    .finally(() => {
      pendingFieldLoads.delete(key);
      if (pendingFieldLoadForce.delete(key)) loadFieldOffice(id, true);
    });
}

/** The owner line of an orvik, behind the store's own freshness window unless forced. */
export function loadOwnerLine(orvikId, force = false) {
  const id = String(orvikId ?? '').trim();
  if (!id || parked(id, 'owner-line', force)) return;
  store?.loadOwnerLine?.(id, { force: force === true })?.catch?.(() => {});
}

export const OWNER_LINE_PENDING_STALE_MS = 10_000;
const pendingLoads = new Set();
const pendingLoadForce = new Set();
let pendingReader = null;
let paint = () => {};
let clock = () => Date.now();

/** The open-task read and the repaint, bound once by the page's entry module (or a test). */
export function installOwnerLinePending({ read, render, now } = {}) {
  if (typeof read === 'function') pendingReader = read;
  if (typeof render === 'function') paint = render;
  if (typeof now === 'function') clock = now;
}

// Screens that draw something from when the open tasks were last read, not
// only from what they were (a sent task's receipt that goes once the task
// has left the list, the presses counted since the last read): each answers
// whether it does so for an orvik now. A read that finds the list as it was
// repaints only for them.
const readTimeDrawers = [];
export function drawsOwnerLinePendingReadTime(drawer) {
  if (typeof drawer === 'function') readTimeDrawers.push(drawer);
}

function pendingRecord(id) {
  state.ownerLinePending ??= {};
  state.ownerLinePending[id] ??= { count: null, rows: null, loading: false, at: 0, error: '' };
  return state.ownerLinePending[id];
}

/** The orvik's waiting tasks, read without taking delivery of any; null means not told, never zero. */
export function loadOwnerLinePending(orvikId, force = false) {
  const id = String(orvikId ?? '').trim();
  if (!id || typeof pendingReader !== 'function') return;
  const record = pendingRecord(id);
  if (parked(id, 'owner-line-pending', force)) {
    // Loading only while the workspace is being opened. After a failed start
    // the record keeps the quiet error its settling gave it: a paint that
    // asks again must not set it spinning until a retry serves.
    if (startingNow(id)) {
      record.loading = true;
      record.error = '';
    }
    return;
  }
  if (pendingLoads.has(id)) {
    if (force) pendingLoadForce.add(id);
    return;
  }
  if (!force && record.at && clock() - record.at < OWNER_LINE_PENDING_STALE_MS) return;
  pendingLoads.add(id);
  const before = { error: record.error };
  record.loading = true;
  record.error = '';
  Promise.resolve().then(() => pendingReader(id))
    .then((answer) => {
      const data = answer?.data !== undefined && answer?.data !== null ? answer.data : answer;
      return { count: typeof data?.count === 'number' && Number.isFinite(data.count) ? data.count : null,
        rows: Array.isArray(data?.tasks) ? data.tasks : null, error: '' };
    }, (failure) => ({ count: null, rows: null, error: String(failure?.message ?? failure ?? '') }))
    .then((read) => {
      const record = pendingRecord(id);
      // The rows as they were stay the very rows held, so what was built from
      // them holds too. A failure is always drawn: the read cleared the last
      // one's words as it began.
      const same = !read.error && !before.error && read.count === record.count && sameSemantic(read.rows, record.rows);
      if (!same) Object.assign(record, { count: read.count, rows: read.rows });
      record.error = read.error;
      record.loading = false;
      record.at = clock();
      pendingLoads.delete(id);
      if (pendingLoadForce.delete(id)) loadOwnerLinePending(id, true);
      if (!same || readTimeDrawers.some((drawer) => drawer(id) === true)) paint();
    });
}

/** The owner-task rows of the last successful open-list read, or null when none has landed. */
export function ownerLinePendingRows(orvikId) {
  return ownerTaskRowsOf(state.ownerLinePending?.[String(orvikId ?? '').trim()]);
}

/** The waiting-task count of the last successful read, or null. */
export function ownerLinePendingCount(orvikId) {
  const count = state.ownerLinePending?.[String(orvikId ?? '').trim()]?.count;
  return typeof count === 'number' ? count : null;
}
