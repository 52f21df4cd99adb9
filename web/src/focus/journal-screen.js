// The Journal on an orvik's Records tab: one time-ordered stream of what the
// orvik did, drawn by the activity model from data the page already holds.
// This module draws the toolbar, the filters panel, the rows and groups and
// the banners, and takes the presses and keys; the route, the records, the
// destinations and what they share stand beside it. The document never
// carries a link target or a group key: each draw numbers opaque handles and
// keeps the maps in the records.

import { state } from '../core/app-state.js';
import { sessionWindowLabel } from '../conversations/composer-pieces.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { KeyedList } from '../frame/keyed-list.js';
import {
  activityAtomCta, activityEscapeTarget, activityRollupCta, activityRouteBanner, backFromActivityRoute,
  collapseActivityRollup, expandActivityRollup, openAllRecordsForActivity, openMatchingRecordsView,
  showTargetInThisView,
} from './activity-deep-link-model.js';
import {
  ACTIVITY_SOURCE_OPTIONS, activityHistoryScope, activityNoteTypeTally, activityQueryIsSearchable, activityWindowRows,
  LOADED_WINDOW_SCOPE, projectActivityView, sortActivityAtoms, WHOLE_HISTORY_SCOPE,
} from './journal-activity-model.js';
import {
  buildDutySessions, DEFAULT_JOURNAL_KINDS, DUTY_KINDS, DUTY_TIME_WINDOWS, JOURNAL_KINDS, journalSessionOptions,
} from './duty-log-model.js';
import {
  codenameOf, EMPTY_STATES, JOURNAL_ROW_BUDGET, journalEnv, keyOf, plural, prof, render, selected, text,
} from './journal-env.js';
import {
  applyJournalFilterChip, clearJournalFilters, journalRouteFor, replaceJournalRoute, scheduleJournalQuery,
  setJournalPresentation, toggleJournalKind, toggleNoteType,
} from './journal-route.js';
import {
  badge, buildAtoms, captureJournalRouteUi, ctaMarkup, focusJournalViewKey, focusKeyOf,
  kindTag, kindWords, openJournalAt, programLabelFor, restoreScrollPlace, rollupBook, rollupHandle, rollupHandles,
  rowTime, settleJournalDeepLink, systemTimeZone, targetBook, targetHandle, targetHandles, windowOf,
} from './journal-records.js';
import {
  byAttribute, closeDrawer, openDrawer, openJournalActivityTarget, openTaskFileRecord, pickTaskFileCandidate,
  queryAll, restoreJournalReturn,
} from './journal-destinations.js';
export {
  JOURNAL_ARRIVAL_BADGE_MS, JOURNAL_FIND_STEP_MS, JOURNAL_FIND_TRIES, JOURNAL_QUERY_DEBOUNCE_MS, JOURNAL_ROW_BUDGET,
  journalEnv, TASK_FILE_ARRIVAL_TTL_MS,
} from './journal-env.js';
export {
  applyJournalFilterChip, clearJournalFilters, commitJournalQuery, journalRouteFor, replaceJournalRoute,
  scheduleJournalQuery, setJournalPresentation, toggleJournalKind, updateJournalRouteFilter,
} from './journal-route.js';
export {
  captureJournalRouteUi, focusJournalViewKey, hydrateJournalDeepLink, openJournalAt, settleJournalDeepLink,
} from './journal-records.js';
export {
  journalEvidenceDrawer, journalIntervalSummary, journalReturnBanner, openJournalActivityTarget, openTaskFileRecord,
  restoreJournalReturn, taskFileDeepLink, withJournalReturnBanner,
} from './journal-destinations.js';

// ---------------------------------------------------------------------------
// Drawing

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
    { programLabel: programLabelFor(text(bot?.orvik_id)), windowLabel: sessionWindowLabel }), filter.sessionId));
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
    + `<p class="small-muted">${escapeHtml(line.replace('{codename}', () => codenameOf(bot)))}</p></div>`;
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
// Focus keys that name something other than a record row.
const NOT_RECORD_KEYS = /^(rollup|activity-records|worklog|id):/;

/**
 * When the record that had focus no longer matches, and nothing else holds
 * focus, the result count takes it, so a keyboard or screen-reader user is
 * told what is left rather than dropped on the page.
 */
function focusCountWhenRecordLeaves(route, view) {
  const key = text(route.focusKey);
  if (!key || NOT_RECORD_KEYS.test(key)) return;
  const viewKey = key.replace(/^atom:/, '');
  if (view.matching.some((atom) => atom.viewKey === viewKey)) return;
  journalEnv.requestFrame(() => {
    const doc = journalEnv.doc();
    const active = doc?.activeElement;
    if (active && active !== doc.body && active.isConnected !== false) return;
    doc?.getElementById('journal-results-count')?.focus?.();
  });
}

export function renderJournalV2(bot, field) {
  const id = text(bot?.orvik_id);
  if (!id) return '';
  // Asked on every draw: the read's own driver keeps its freshness and retries.
  journalEnv.loadSessionDetails(id);
  journalEnv.ensureBotTransfersLoaded(bot);
  const atoms = buildAtoms(bot, field);
  settleJournalDeepLink(bot, atoms);
  const route = journalRouteFor(id);
  const revealAtom = state.journalRevealAtoms?.[id] ?? null;
  const view = viewFor(bot, field, route, atoms);
  focusCountWhenRecordLeaves(route, view);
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
  journalShown, loadSessionDetails, toast, openConversation, rereadOwnerLine, contactFiles, ensureBotTransfersLoaded,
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
  if (typeof ensureBotTransfersLoaded === 'function') journalEnv.ensureBotTransfersLoaded = ensureBotTransfersLoaded;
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
