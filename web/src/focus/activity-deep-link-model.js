// Links between the Journal and the rest of the page: where a row or an
// activity leads and what its button may be called, and the Journal's route
// (what is drawn now, what may be saved, and a stack of trips that `Back`
// unwinds exactly). An arrival reveals its record inside the owner's view
// instead of rewriting that view. Pure: every route operation answers a new
// route and leaves its input as it was.

import { CAPTURE_KINDS } from '../core/session-context-model.js';
import { T } from '../core/vocab.js';
import {
  ACTIVITY_PRESENTATIONS, activityAtomMatches, axesHidingAtom, normalizeActivityFilter,
} from './journal-activity-model.js';

export const ACTIVITY_CTA_WORDS = Object.freeze({
  __proto__: null,
  chats: 'Open conversation',
  journal: 'Open work note',
  skills: 'Open current skill',
  readiness: 'Open session details',
  'owner-task': 'Open task',
});
export const NO_EXACT_TARGET_COPY = 'This older record does not say exactly where to open it.';
export const TARGET_GONE_COPY = 'That item is no longer available on this device.';
export const ARRIVAL_BADGE = 'Opened here';
export const MATCHING_RECORDS_SOURCE = T('activityRecords');
export const THIS_ACTIVITY_SOURCE = 'this activity';

// The Activity records switches and the Journal kinds they stand for.
const CAPTURE_TO_JOURNAL = Object.freeze({ context: 'message', file: 'file', skills: 'skill' });

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const list = (value) => (Array.isArray(value) ? value : []);

/** The words of the button that opens this target; '' for a surface without words. */
export const activityCtaLabel = (target) => ACTIVITY_CTA_WORDS[target?.surface] ?? '';

export const activityUnavailableCopy = (reason) => (reason === 'no-exact-target' ? NO_EXACT_TARGET_COPY : TARGET_GONE_COPY);

export function activityRevealNotice(source) {
  const from = text(source);
  return from ? `Opened from ${from}. This item is outside your current view.` : 'This item is outside your current view.';
}

export function activityTemporaryBanner(source) {
  const from = text(source);
  return from ? `Temporary view · opened from ${from} · Back` : 'Temporary view · Back';
}

export const activityMatchingCaptureKinds = () => CAPTURE_KINDS.map((kind) => CAPTURE_TO_JOURNAL[kind]).filter(Boolean);

const cta = (target, unavailable = null) => Object.freeze({
  target: target ? Object.freeze(target) : null,
  label: target ? activityCtaLabel(target) : '',
  unavailable: target ? null : unavailable,
});

/** A record's link: its own target, or why it has none. */
export const activityAtomCta = (atom) => cta(atom?.target ?? null, atom?.unavailable ?? 'target-gone');

/** An activity's link: the activity itself, only when its members share one anchor. */
export function activityRollupCta(rollup) {
  const anchor = rollup?.anchor;
  if (!rollup?.grouped || !anchor) return cta(null, 'no-exact-target');
  const O = rollup.orvikId;
  const first = rollup.atoms?.[0];
  switch (rollup.displayKind) {
    case 'worknote':
      if (anchor.type === 'task') return cta({ surface: 'owner-task', orvikId: O, taskId: anchor.id });
      if (anchor.type === 'entry') return cta({ surface: 'journal', orvikId: O, entryId: anchor.id });
      break;
    case 'skill':
      if (anchor.type === 'skill-catalog') return cta({ surface: 'skills', orvikId: O, catalogId: anchor.id });
      break;
    case 'session':
      if (anchor.type === 'connection') return cta({ surface: 'readiness', orvikId: O, connectionRef: anchor.id });
      break;
    case 'file':
      if (anchor.type === 'task') return cta({ surface: 'owner-task', orvikId: O, taskId: anchor.id });
      if (first?.detail?.contactId) {
        return cta({ surface: 'chats', orvikId: O, conversationKind: 'contact', conversationId: first.detail.contactId,
          item: { kind: 'file', resourceRef: anchor.id } });
      }
      break;
    case 'message':
      if (first?.detail?.conversationId) {
        return cta({ surface: 'chats', orvikId: O, conversationKind: first.detail.conversationKind || 'contact',
          conversationId: first.detail.conversationId, item: { kind: 'conversation' } });
      }
      break;
    default:
      break;
  }
  return cta(null, 'no-exact-target');
}

// ---------------------------------------------------------------------------
// The route

const presentationOf = (value, fallback = 'individual') => (ACTIVITY_PRESENTATIONS.includes(value) ? value : fallback);

function freezeRoute(route) {
  return Object.freeze({
    ...route,
    preferences: Object.freeze({ presentation: route.preferences.presentation,
      kinds: Object.freeze([...route.preferences.kinds]) }),
    expandedKeys: Object.freeze([...route.expandedKeys]),
    stack: Object.freeze([...route.stack]),
  });
}

/** A fresh route: the saved presentation and kinds over the given filter. */
export function createActivityRoute({ preferences = {}, filter = {} } = {}) {
  const saved = preferences && typeof preferences === 'object' ? preferences : {};
  const presentation = presentationOf(saved.presentation);
  const base = normalizeActivityFilter(filter);
  const normal = Array.isArray(saved.kinds) && saved.kinds.length ? normalizeActivityFilter({ ...base, kinds: saved.kinds }) : base;
  return freezeRoute({
    preferences: { presentation, kinds: normal.kinds },
    presentation,
    filter: normal,
    expandedKeys: [],
    scrollKey: '',
    focusKey: '',
    stack: [],
    arrival: null,
  });
}

/** The one pair of the Journal that is saved. */
export function activityPersistedPreferences(route) {
  return Object.freeze({
    presentation: presentationOf(route?.preferences?.presentation),
    kinds: Object.freeze([...list(route?.preferences?.kinds)]),
  });
}

export const activityIsTemporary = (route) => list(route?.stack).some((frame) => frame.blocksPreferences);

const change = (route, fields) => freezeRoute({ ...route, ...fields });

export function setActivityPresentation(route, presentation) {
  const next = presentationOf(presentation, route.presentation);
  const preferences = activityIsTemporary(route) ? route.preferences : { ...route.preferences, presentation: next };
  return change(route, { presentation: next, preferences });
}

/** Flips one kind; unticking the last one is refused and the route comes back unchanged. */
export function toggleActivityKind(route, kindId) {
  const kinds = route.filter.kinds.includes(kindId)
    ? route.filter.kinds.filter((id) => id !== kindId) : [...route.filter.kinds, kindId];
  if (!kinds.length) return route;
  const filter = normalizeActivityFilter({ ...route.filter, kinds });
  if (filter.kinds.join() === route.filter.kinds.join()) return route;
  const preferences = activityIsTemporary(route) ? route.preferences : { ...route.preferences, kinds: filter.kinds };
  return change(route, { filter, preferences });
}

const snapshotOf = (route) => Object.freeze({
  filter: route.filter,
  presentation: route.presentation,
  expandedKeys: Object.freeze([...route.expandedKeys]),
  scrollKey: route.scrollKey,
  focusKey: route.focusKey,
  arrival: route.arrival,
});

const frame = (route, kind, source, blocksPreferences, banner) => Object.freeze({
  kind, source, blocksPreferences, banner, snapshot: snapshotOf(route),
});

/** "View matching records": only the kinds change, to those the Activity records capture. */
export function openMatchingRecordsView(route, { source = MATCHING_RECORDS_SOURCE } = {}) {
  const from = text(source) || MATCHING_RECORDS_SOURCE;
  const pushed = frame(route, 'temporary', from, true, activityTemporaryBanner(from));
  return change(route, { stack: [...route.stack, pushed],
    filter: normalizeActivityFilter({ ...route.filter, kinds: activityMatchingCaptureKinds() }) });
}

/** "Show all records for this activity": all time, the group opened. */
export function openAllRecordsForActivity(route, { source = THIS_ACTIVITY_SOURCE, rollupKey = '' } = {}) {
  const from = text(source) || THIS_ACTIVITY_SOURCE;
  const pushed = frame(route, 'temporary', from, true, activityTemporaryBanner(from));
  const expandedKeys = rollupKey && !route.expandedKeys.includes(rollupKey)
    ? [...route.expandedKeys, rollupKey] : [...route.expandedKeys];
  return change(route, { stack: [...route.stack, pushed], expandedKeys,
    filter: normalizeActivityFilter({ ...route.filter, timeWindow: 'all', fromMs: 0, toMs: 0 }) });
}

/** Arrives at a record: in view it is only focused and badged; hidden, it is shown apart, the filter untouched. */
export function arriveAtActivityTarget(route, { atom = null, source = '', nowMs = 0 } = {}) {
  const from = text(source);
  if (!atom || !atom.target) {
    return change(route, { arrival: Object.freeze({ mode: 'unavailable',
      copy: activityUnavailableCopy(atom ? atom.unavailable : 'target-gone'), source: from }) });
  }
  if (activityAtomMatches(atom, route.filter, nowMs)) {
    return change(route, {
      stack: [...route.stack, frame(route, 'arrival-in-view', from, false, '')],
      focusKey: atom.viewKey,
      scrollKey: atom.viewKey,
      arrival: Object.freeze({ mode: 'in-view', atomKey: atom.viewKey, badge: ARRIVAL_BADGE, source: from,
        hiddenAxes: Object.freeze([]) }),
    });
  }
  const hiddenAxes = axesHidingAtom(atom, route.filter, nowMs);
  return change(route, {
    stack: [...route.stack, frame(route, 'reveal', from, true, activityTemporaryBanner(from))],
    focusKey: atom.viewKey,
    arrival: Object.freeze({ mode: 'reveal', atomKey: atom.viewKey, badge: ARRIVAL_BADGE, source: from,
      hiddenAxes: Object.freeze(hiddenAxes), atomKind: atom.displayKind, notice: activityRevealNotice(from),
      summary: atom.summary, occurredAt: atom.occurredAt }),
  });
}

/** "Show in this view": releases exactly the axes that hid the revealed record. */
export function showTargetInThisView(route) {
  const arrival = route.arrival;
  if (arrival?.mode !== 'reveal') return route;
  const filter = { ...route.filter };
  for (const axis of arrival.hiddenAxes) {
    if (axis === 'time') Object.assign(filter, { timeWindow: 'all', fromMs: 0, toMs: 0 });
    if (axis === 'kinds') filter.kinds = [...route.filter.kinds, arrival.atomKind];
    if (axis === 'source') filter.source = 'all';
    if (axis === 'sessionId') filter.sessionId = 'all';
    if (axis === 'noteTypes') filter.noteTypes = [];
    if (axis === 'query') filter.query = '';
  }
  const pushed = frame(route, 'temporary', arrival.source, true, activityTemporaryBanner(arrival.source));
  return change(route, { stack: [...route.stack, pushed], filter: normalizeActivityFilter(filter),
    arrival: Object.freeze({ mode: 'in-view', atomKey: arrival.atomKey, badge: ARRIVAL_BADGE, source: arrival.source,
      hiddenAxes: Object.freeze([]) }) });
}

/** One step back: a frame that blocked saving restores its whole snapshot, any other only the place. */
export function backFromActivityRoute(route) {
  if (!route.stack.length) return route;
  const top = route.stack[route.stack.length - 1];
  const stack = route.stack.slice(0, -1);
  const { snapshot } = top;
  if (top.blocksPreferences) {
    return change(route, { stack, filter: snapshot.filter, presentation: snapshot.presentation,
      expandedKeys: snapshot.expandedKeys, scrollKey: snapshot.scrollKey, focusKey: snapshot.focusKey,
      arrival: snapshot.arrival });
  }
  return change(route, { stack, scrollKey: snapshot.scrollKey, focusKey: snapshot.focusKey, arrival: snapshot.arrival });
}

/** The banner of the newest frame that blocks saving, else ''. */
export function activityRouteBanner(route) {
  for (let index = list(route?.stack).length - 1; index >= 0; index -= 1) {
    if (route.stack[index].blocksPreferences) return route.stack[index].banner;
  }
  return '';
}

/** The group Escape closes: the most recently opened one still on screen. */
export function activityEscapeTarget({ expandedKeys = [], visibleKeys = [] } = {}) {
  const visible = new Set(list(visibleKeys));
  const open = list(expandedKeys);
  for (let index = open.length - 1; index >= 0; index -= 1) if (visible.has(open[index])) return open[index];
  return null;
}

export function collapseActivityRollup(route, key) {
  return route.expandedKeys.includes(key) ? change(route, { expandedKeys: route.expandedKeys.filter((k) => k !== key) }) : route;
}

export function expandActivityRollup(route, key) {
  return !key || route.expandedKeys.includes(key) ? route : change(route, { expandedKeys: [...route.expandedKeys, key] });
}
