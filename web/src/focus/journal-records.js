// What the Journal's rows are made of: the labels the activity model is
// given, each orvik's atoms built again only when their inputs changed, the
// links that arrive from elsewhere and settle on a record, the opaque
// handles a draw numbers, the focus keys and the scroll place.

import { state, timeLabel } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { PROGRAM_CHECK_FAILED_LABEL, PROGRAM_CHECK_PENDING_LABEL } from '../core/session-context-model.js';
import { fieldSkillCard } from '../roster/skill-flow-model.js';
import { activityUnavailableCopy, arriveAtActivityTarget, expandActivityRollup } from './activity-deep-link-model.js';
import { activityRollupKey, normalizeActivityAtoms } from './journal-activity-model.js';
import { DUTY_TIME_WINDOWS, JOURNAL_KINDS } from './duty-log-model.js';
import { loadFieldOffice, taskIdsFromProjectionEvents } from './field-office.js';
import { ownerTaskFileFingerprints } from './owner-task-files.js';
import { EVENT_LABELS, JOURNAL_ARRIVAL_BADGE_MS, journalEnv, keyOf, render, text } from './journal-env.js';
import { journalRouteFor, replaceJournalRoute } from './journal-route.js';

// ---------------------------------------------------------------------------
// Labels the model is given

export const windowOf = (id) => DUTY_TIME_WINDOWS.find((window) => window.id === id);
const kindOf = (id) => JOURNAL_KINDS.find((kind) => kind.id === id);
export const rowTime = (ms) => (ms ? timeLabel(ms) : '');

export function programLabelFor(orvikId) {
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

export const kindTag = (kind) => (kind === 'session' ? 'CONNECTION'
  : kindOf(kind) ? kindOf(kind).label.replace(/s$/, '').toUpperCase() : 'RECORD');
export const kindWords = (kind) => (kind === 'session' ? 'Connection'
  : kindOf(kind) ? kindOf(kind).label.replace(/s$/, '') : 'Record');

// ---------------------------------------------------------------------------
// Atoms of one orvik, built again only when what they are made of changed

export const atomMemo = new Map();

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

export function buildAtoms(bot, field) {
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
export const rollupBook = handleBook('journal-rollup');
export const targetBook = handleBook('journal-target');
export const rollupHandles = rollupBook.values;
export const targetHandles = targetBook.values;

export function focusKeyOf(element) {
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

export function restoreScrollPlace(place) {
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

export const reducedMotion = () => globalThis.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches === true;

export function systemTimeZone() {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

export const targetHandle = (target, slot) => targetBook.take(target, slot);
export const rollupHandle = (rollupKey) => rollupBook.take(rollupKey, rollupKey);

export function ctaMarkup({ target, label, unavailable }, { primary = false, handle = null, slot = '' } = {}) {
  if (target && label) {
    return `<button type="button" class="${primary ? 'primary-action' : 'quiet-action'} small journal-link"`
      + ` data-journal-target="${handle ?? targetHandle(target, slot)}">${escapeHtml(label)}</button>`;
  }
  return `<span class="journal-no-link">${escapeHtml(activityUnavailableCopy(unavailable))}</span>`;
}

export const badge = (words, tone = '') => `<span class="journal-badge${tone ? ` is-${tone}` : ''}">${escapeHtml(words)}</span>`;
