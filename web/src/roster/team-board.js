// The Team board (route "desktop"): one card per active orvik, the default
// first, the rest in the owner's order or a live lens; moves by drag handle,
// Move buttons or keyboard, each announced and kept on this computer. Below
// the cards: the default confirmation and the Archived list, the only way
// back for an archived orvik. The archive confirmation is armed here and on
// the Profile header.

import { state, bots, persistOrvikBoardPrefs, snapshotRowOf } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { EmptyState } from '../frame/components.js';
import { createListWindow } from '../frame/list-window.js';
import { KeyedList } from '../frame/keyed-list.js';
import {
  ArchivedRosterList, OrvikArchiveDialog, OrvikGovernancePanel, orvikGovernanceCopy,
} from '../frame/components-dialogs.js';
import { makeDefaultModalContract } from '../frame/modal-shell-model.js';
import { activateShellView, showToast } from '../frame/navigation.js';
import { isTabKey } from '../frame/keyboard.js';
import { presentError, presentServiceAlert } from '../core/error-presentation.js';
import { moveRestorePanel } from '../frame/screens.js';
import { renderOrvikIdentityIcon, rosterIdentityMark } from './orvik-identity-icon.js';
import {
  ORVIK_SORT_LABELS, ORVIK_SORT_MODES, boardWithDefault, healthActionLabel, moveOrvikStep, moveOrvikToPosition,
  normalizeOrvikOrder, orvikMoveAnnouncement, presenceLineView, visibleBoardIds,
} from '../core/orvik-board-model.js';
import {
  archiveSuccessNavigation, governanceRefusal, isArchivedOrvik, registryDateLabel,
} from './roster-governance-model.js';
import { presenceView } from '../conversations/conversation-list-model.js';
import { loadDaemonLiveness, startOrvikService, teammateHealth } from '../runtime/ignition-hydration.js';
import { loadOwnerDevices } from '../devices/owner-devices.js';
import { ownerDevicePanelView } from '../devices/owner-device-model.js';
import { desktopIntroduceTeammate } from '../core/projection-api.js';
import { chatsHooks } from '../conversations/chats-hooks.js';
import { ux7NewButton, ux7NewMenuMarkup } from '../conversations/chats-screen.js';
import {
  buildIntroductionPlan, introductionCandidates, introductionOutcomeView, introductionTeamGeneration,
  loadIntroductionOptions,
} from './introductions.js';

export const ORVIK_DRAG_THRESHOLD_PX = 5;

const hooks = {
  render: () => {},
  store: null,
  requestFrame: (fn) => (globalThis.requestAnimationFrame ?? ((cb) => setTimeout(cb, 0)))(fn),
};
const render = () => hooks.render();
const idOf = (row) => String(row?.orvik_id ?? '').trim();
const attr = (value) => escapeHtml(String(value ?? ''));
const doc = () => globalThis.document;
const findMarked = (name, value) => Array.from(doc()?.querySelectorAll(`[${name}]`) ?? [])
  .find((el) => el.getAttribute(name) === value) ?? null;

// ---------------------------------------------------------------------------
// The saved order

// Whether two rosters list the same orvik ids in the same order.
function sameOrviks(a, b) {
  if (!Array.isArray(a) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i]?.orvik_id !== b[i]?.orvik_id) return false;
  return true;
}

/** The saved order reconciled with the roster of the moment; written only when it changed. */
let reconciled = { saved: null, roster: null };

export function orvikBoardOrder() {
  const saved = state.orvikBoard.order;
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  if (!roster.length) return saved;
  // The same order over the same roster, or over a new roster of the same
  // orviks in the same order (each poll brings one), was reconciled already.
  if (reconciled.saved === saved && (reconciled.roster === roster || sameOrviks(reconciled.roster, roster))) {
    reconciled.roster = roster;
    return saved;
  }
  const order = normalizeOrvikOrder(saved, roster);
  if (order.length !== saved.length || order.some((id, i) => id !== saved[i])) {
    state.orvikBoard.order = order;
    persistOrvikBoardPrefs();
  }
  reconciled = { saved: state.orvikBoard.order, roster };
  return state.orvikBoard.order;
}

// The board of the moment, kept while the snapshot's roster, the default,
// the lens and the saved order stay the same objects (the data store
// publishes a new roster whenever it reads one): a repaint that changed none
// of them maps and sorts nothing. A new roster whose orviks stand as they
// stood for the lens keeps the board's order, its new rows put in the old
// rows' places. The roster rows' clock words are not read here, so rows kept
// across seconds never show a stale time.
let boardMemo = null;

// What the lens sorts a row by, besides its id and whether it is archived.
const LENS_KEYS = { custom: [], recent: ['last_activity_ms', 'latest_message_at_ms', 'last_seen_ms'],
  name: ['codename', 'display_name'] };

function boardKept(was, rows, sort) {
  if (rows.length !== was.rows.length) return null;
  const keys = LENS_KEYS[sort] ?? LENS_KEYS.name;
  for (let i = 0; i < rows.length; i += 1) {
    const a = was.rows[i];
    const b = rows[i];
    // The data store keeps a row that did not change, and so its mapping.
    if (a === b) continue;
    if (a?.orvik_id !== b?.orvik_id || a?.archived !== b?.archived
      || (a?.status === 'archived') !== (b?.status === 'archived')) return null;
    for (const key of keys) if (a[key] !== b[key]) return null;
  }
  return was.at;
}

// Where the board's rows stand among the roster's rows, by index, so that a
// new roster's rows are put in place without a search.
function boardIndexes(rows, active, layout) {
  const at = new Map(rows.map((row, i) => [row, i]));
  const of = (list) => list.map((row) => at.get(row));
  return { active: of(active), ordered: of(layout.ordered), others: of(layout.others),
    defaultBot: layout.defaultBot ? at.get(layout.defaultBot) : -1 };
}

function board() {
  const roster = state.projection?.roster;
  const order = orvikBoardOrder();
  const defaultId = state.projection?.default_orvik;
  const { sort } = state.orvikBoard;
  const held = boardMemo;
  if (held && held.roster === roster && held.order === order && held.defaultId === defaultId && held.sort === sort) {
    return held.board;
  }
  const sameRoster = held && held.roster === roster;
  const rows = sameRoster ? held.board.rows : bots();
  const kept = held && !sameRoster && held.order === order && held.defaultId === defaultId && held.sort === sort
    ? boardKept(held.board, rows, sort) : null;
  const from = (indexes) => indexes.map((i) => rows[i]);
  const active = kept ? from(kept.active) : rows.filter((row) => !isArchivedOrvik(row));
  const layout = kept ? { ...held.board.layout, ordered: from(kept.ordered), others: from(kept.others),
    defaultBot: kept.defaultBot >= 0 ? rows[kept.defaultBot] : null } : boardWithDefault(active, defaultId, sort, order);
  const movable = sort === 'custom' && layout.others.length >= 2;
  // Each card's place on the board, by orvik id.
  const places = kept ? held.board.places : new Map(layout.ordered.map((row, i) => [idOf(row), i]));
  const at = kept ?? (sameRoster ? held.board.at : boardIndexes(rows, active, layout));
  boardMemo = { roster, order, defaultId, sort, board: { rows, active, layout, movable, places, at } };
  return boardMemo.board;
}

function movableIds() {
  const { active, layout } = board();
  return visibleBoardIds(active.filter((row) => row !== layout.defaultBot), 'custom', orvikBoardOrder());
}

/** Commits a move's result: silent when the rules gave nothing. */
export function commitOrvikOrder(result, orvikId) {
  if (!result) return false;
  state.orvikBoard.order = result.order;
  persistOrvikBoardPrefs();
  const { layout } = board();
  const extra = layout.defaultBot ? 1 : 0;
  const row = layout.ordered.find((candidate) => idOf(candidate) === orvikId);
  state.orvikBoard.announce = orvikMoveAnnouncement(row?.codename || orvikId, result.to + extra, result.total + extra);
  return true;
}

export function moveOrvikByStep(orvikId, step) {
  if (state.orvikBoard.sort !== 'custom') return false;
  const moved = commitOrvikOrder(moveOrvikStep(orvikBoardOrder(), movableIds(), orvikId, step), orvikId);
  if (!moved) return false;
  const arrow = step < 0 ? 'up' : 'down';
  repaintFocusing(orvikId, () => {
    const button = Array.from(doc()?.querySelectorAll('[data-orvik-move]') ?? [])
      .find((el) => el.getAttribute('data-orvik-move') === arrow && el.getAttribute('data-orvik-id') === orvikId);
    if (button && !button.disabled) button.focus();
    else findMarked('data-orvik-drag', orvikId)?.focus();
  });
  return true;
}

export function chooseOrvikSort(next) {
  if (!ORVIK_SORT_MODES.includes(next) || state.orvikBoard.sort === next) return false;
  state.orvikBoard.sort = next;
  state.orvikBoard.drag = null;
  pointer = null;
  state.orvikBoard.announce = next === 'custom' ? 'Showing your order' : `Sorted by ${ORVIK_SORT_LABELS[next]}`;
  persistOrvikBoardPrefs();
  render();
  return true;
}

// ---------------------------------------------------------------------------
// Pointer drags: nothing is drawn until the pointer has moved far enough.

let pointer = null;

function dropTargetAt(x, y) {
  const under = doc()?.elementFromPoint?.(x, y)?.closest?.('[data-orvik-drop]');
  if (!under) return { overId: '', before: false };
  const box = under.getBoundingClientRect();
  return { overId: under.getAttribute('data-orvik-drop') ?? '', before: y < box.top + box.height / 2 };
}

export function endOrvikDrag(commit) {
  const drag = state.orvikBoard.drag;
  const dragged = pointer?.id ?? drag?.id ?? '';
  pointer = null;
  state.orvikBoard.drag = null;
  if (!commit || !drag?.overId || drag.overId === dragged) {
    render();
    return;
  }
  const visible = movableIds();
  const from = visible.indexOf(dragged);
  let target = visible.indexOf(drag.overId);
  if (from >= 0 && target >= 0) {
    if (drag.before && target > from) target -= 1;
    if (!drag.before && target < from) target += 1;
    commitOrvikOrder(moveOrvikToPosition(orvikBoardOrder(), visible, dragged, target), dragged);
  }
  repaintFocusing(dragged, () => findMarked('data-orvik-drag', dragged)?.focus());
}

function onPointerDown(event) {
  const handle = event.target?.closest?.('[data-orvik-drag]');
  if (!handle || event.button !== 0 || state.view !== 'desktop' || state.orvikBoard.sort !== 'custom') return;
  pointer = { id: handle.getAttribute('data-orvik-drag') ?? '', pointerId: event.pointerId, x: event.clientX,
    y: event.clientY, active: false };
  try {
    handle.setPointerCapture?.(event.pointerId);
  } catch {
    // A pointer the system already took back: the document's listeners still follow it.
  }
}

function onPointerMove(event) {
  if (!pointer || event.pointerId !== pointer.pointerId) return;
  if (!pointer.active && Math.hypot(event.clientX - pointer.x, event.clientY - pointer.y) < ORVIK_DRAG_THRESHOLD_PX) return;
  pointer.active = true;
  event.preventDefault();
  const { overId, before } = dropTargetAt(event.clientX, event.clientY);
  const drag = state.orvikBoard.drag;
  if (drag && drag.id === pointer.id && drag.overId === overId && drag.before === before) return;
  state.orvikBoard.drag = { id: pointer.id, overId, before };
  render();
}

function onPointerUp(event) {
  if (!pointer || event.pointerId !== pointer.pointerId) return;
  if (!pointer.active) {
    pointer = null;
    return;
  }
  endOrvikDrag(true);
}

function onPointerCancel(event) {
  if (pointer && event.pointerId === pointer.pointerId) endOrvikDrag(false);
}

// ---------------------------------------------------------------------------
// The screen

function orviksPageHead(withSort) {
  const sort = withSort
    ? `<div class="orvik-sort" role="radiogroup" aria-label="Order the board by">${ORVIK_SORT_MODES.map((mode) => {
      const on = state.orvikBoard.sort === mode;
      return `<button type="button" role="radio" class="orvik-sort-option" data-orvik-sort="${mode}" aria-checked="${on}"`
        + ` tabindex="${on ? 0 : -1}">${escapeHtml(ORVIK_SORT_LABELS[mode])}</button>`;
    }).join('')}</div>` : '';
  return '<header class="gallery-header"><div><h1>Team</h1><p class="small-muted">Your team of AI identities. Each one'
    + ' keeps its own contacts, journal, and keys — on this computer.</p></div>'
    + `<div class="toolbar">${sort}<span class="list-new-anchor">${ux7NewButton('team')}${ux7NewMenuMarkup('team')}</span>`
    + '</div></header>';
}

function alertEntries() {
  const seen = new Set();
  const entries = [];
  const add = (text, dismissable = false) => {
    const shown = presentServiceAlert(text);
    if (!shown || seen.has(shown)) return;
    seen.add(shown);
    entries.push(`<div class="alert-row" role="alert"><span>${escapeHtml(shown)}</span>${dismissable
      ? '<button type="button" class="drawer-x" data-alert-dismiss="true" aria-label="Dismiss this alert" title="Dismiss">×</button>'
      : ''}</div>`);
  };
  if (state.projection?.binding_store_state === 'unavailable') {
    add("Quillmere couldn't read which AI apps are connected. Restart Quillmere, then try again.");
  }
  const actionError = hooks.store?.getActionError?.() ?? '';
  if (actionError) add(actionError, true);
  if (state.projectionError) add(state.projectionError);
  for (const text of Array.isArray(state.projection?.errors) ? state.projection.errors : []) add(text);
  // Guidance comes after every error.
  if (phonePairingNudgeShown()) entries.push(PHONE_PAIRING_NUDGE);
  return entries;
}

const PHONE_PAIRING_NUDGE = '<div class="alert-row alert-guidance" data-pair-nudge="true"><div class="alert-guidance-text">'
  + '<span class="small-muted">Take your team with you</span><strong>See your team on your phone</strong>'
  + '<span>Pair your phone once. Team updates follow you after that.</span></div><div class="alert-guidance-actions">'
  + '<button type="button" class="primary-action compact" data-pair-phone-nav="true">Pair my phone</button>'
  + '<button type="button" class="quiet-action compact" data-pair-nudge-later="true">Later</button></div></div>';

// The nudge to pair a phone: only for an owner with an orvik on the board,
// whose phones read without error, who can pair one and has none active, and
// who has not put it off ("Later") since the page started.
function phonePairingNudgeShown() {
  if (state.pairNudgeLater === true || !bots().some((bot) => bot?.archived !== true && bot?.status !== 'archived')) return false;
  loadOwnerDevices(false);
  const devices = state.ownerDevices;
  if (devices?.loaded !== true || devices.error) return false;
  const view = ownerDevicePanelView(devices.payload, { error: devices.error });
  return view.available === true && view.activeCount === 0;
}

export function alertRegion() {
  const entries = alertEntries();
  if (!entries.length) return '';
  const expanded = state.alertsExpanded === true;
  const shown = entries.length > 2 && !expanded ? entries.slice(0, 1) : entries;
  const more = entries.length > 2
    ? (expanded ? '<button type="button" class="quiet-action" data-alerts-collapse="true">Show fewer</button>'
      : `<button type="button" class="quiet-action" data-alerts-expand="true">${entries.length - 1} more</button>`) : '';
  return `<section class="alert-region" aria-label="Alerts and tips">${shown.join('')}${more}</section>`;
}

const DEFAULT_TIP = 'Listed first and used for machine-wide connection checks. Choosing the default does not connect any'
  + ' AI chats. Existing conversations stay where they are.';

function orvikDragHandle(row, position, total, movableIndex, movableCount) {
  const id = attr(idOf(row));
  const name = attr(row.codename);
  return `<div class="orvik-order"><span class="orvik-position" aria-hidden="true">${position}</span>`
    + `<button type="button" class="orvik-drag-handle" data-orvik-drag="${id}" style="touch-action: none; cursor: grab"`
    + ` aria-roledescription="sortable ORvik — drag, or use the move buttons"`
    + ` aria-label="Reorder ${name}. Position ${position} of ${total}." title="Drag to reorder ${name}">∷</button>`
    + `<button type="button" class="quiet-action compact" data-orvik-move="up" data-orvik-id="${id}"`
    + ` aria-label="Move ${name} up" title="Move up"${movableIndex === 0 ? ' disabled' : ''}>↑</button>`
    + `<button type="button" class="quiet-action compact" data-orvik-move="down" data-orvik-id="${id}"`
    + ` aria-label="Move ${name} down" title="Move down"${movableIndex === movableCount - 1 ? ' disabled' : ''}>↓</button></div>`;
}

// What each card was last drawn from, by orvik id: its snapshot record and
// a stamp that moves only when the record's content changed. A new snapshot
// brings every record as a new object; the content decides.
const cardRecords = new Map();
let recordStamp = 0;

function sameValue(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

function sameRecord(a, b) {
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && sameValue(a[key], b[key]));
}

function recordStampOf(id, record) {
  const held = cardRecords.get(id);
  if (held && (held.record === record || sameRecord(held.record, record))) {
    held.record = record;
    return held.stamp;
  }
  recordStamp += 1;
  cardRecords.set(id, { record, stamp: recordStamp });
  return recordStamp;
}

function forgetGoneCards(ordered) {
  if (cardRecords.size <= ordered.length) return;
  const shown = new Set(ordered.map(idOf));
  for (const id of cardRecords.keys()) if (!shown.has(id)) cardRecords.delete(id);
}

/**
 * Everything one card shows, as a version: its record's stamp, its place on
 * the board, its presence (whose basis follows the clock only at the grain
 * it is written in), its service line and start control, and the drag's
 * marks on it.
 */
function cardVersion(row, record, place) {
  const id = idOf(row);
  const presence = presenceView(row, state.now);
  const health = teammateHealth(row);
  const drag = state.orvikBoard.drag;
  const mark = drag ? `${drag.id === id ? 'dragged' : ''}${drag.overId === id ? (drag.before ? 'before' : 'after') : ''}` : '';
  return `${recordStampOf(id, record)}|${place.isDefault ? 'd' : ''}${place.movable ? 'm' : ''}|${place.position}`
    + `|${place.total}|${place.movableIndex}|${place.movableCount}|${presence.key}|${presence.word}|${presence.basis}`
    + `|${health.word}|${health.tone}|${health.compact}|${health.action}|${health.detail}`
    + `|${state.daemonLiveness?.starting?.[id] === true}|${mark}`;
}

export function v6OrvikCard(row, { isDefault, position, total, movableIndex, movableCount, movable }) {
  const id = idOf(row);
  const name = row.codename;
  const presence = presenceLineView(presenceView(row, state.now));
  const health = teammateHealth(row);
  const drag = state.orvikBoard.drag;
  const journal = Boolean(row.last_journal) || (row.lastJournal && String(row.lastJournal).toLowerCase() !== 'no journal yet');
  const badges = (isDefault ? `<span class="orvik-badge" title="${attr(DEFAULT_TIP)}" aria-label="${attr(`Default ORvik. ${DEFAULT_TIP}`)}">★ Default</span>` : '')
    + (journal ? '<span class="orvik-badge" title="Proof of real work on this computer — see their journal">✓ Work verified</span>' : '');
  const service = health.compact
    ? `<span class="health-line health--${attr(health.tone)}" title="${attr(health.detail)}"><span class="dot" aria-hidden="true"></span>${escapeHtml(health.word)}</span>`
    : `<span class="health-line health--${attr(health.tone)}"><span class="dot" aria-hidden="true"></span>${escapeHtml(health.word)}</span>`
      + (health.detail && health.detail !== health.word ? `<span class="small-muted health-detail">${escapeHtml(health.detail)}</span>` : '');
  const label = healthActionLabel(health, state.daemonLiveness?.starting?.[id] === true);
  const actions = (label ? `<button type="button" class="quiet-action" data-orvik-service-start="${attr(id)}"`
    + ` aria-label="${attr(`${label} ${name}`)}"${state.daemonLiveness?.starting?.[id] ? ' disabled' : ''}>${escapeHtml(label)}</button>` : '')
    + (isDefault ? '' : `<button type="button" class="quiet-action" data-orvik-default-arm="${attr(id)}"`
      + ` aria-label="${attr(`Make ${name} the default ORvik`)}">Make default…</button>`);
  const classes = ['orvik-card'];
  if (drag?.id === id) classes.push('is-dragging');
  if (!isDefault && drag && drag.overId === id && drag.id !== id) classes.push(drag.before ? 'drop-before' : 'drop-after');
  return `<article class="${classes.join(' ')}" data-stable-key="board:${attr(id)}" data-orvik-card="${attr(id)}"`
    + `${isDefault ? '' : ` data-orvik-drop="${attr(id)}"`}>`
    + `<button type="button" class="orvik-card-open" data-cv-rolecard="${attr(id)}" aria-label="${attr(`Open ${name}`)}">`
    + `<span class="identity-ringed">${renderOrvikIdentityIcon({ kind: 'orvik', id, name: row.display_name || id, size: 46,
      nameAlreadyVisible: true })}<span class="presence-ring ${attr(presence.key)}" aria-hidden="true"></span></span>`
    + `<span class="orvik-card-text"><strong class="orvik-card-name">${escapeHtml(name)}</strong>${badges}`
    + `<span class="orvik-card-role">${escapeHtml(row.role)}</span>`
    + `<span class="presence-line"><span class="dot dot--${attr(presence.key)}" aria-hidden="true"></span>${escapeHtml(presence.word ?? '')}`
    + `${presence.basis ? ` · ${escapeHtml(presence.basis)}` : ''}</span>${service}</span></button>`
    + (movable && !isDefault ? orvikDragHandle(row, position, total, movableIndex, movableCount) : '')
    + (actions ? `<div class="orvik-card-actions">${actions}</div>` : '') + '</article>';
}

// ---------------------------------------------------------------------------
// Introductions between teammates

const withQuillmereId = (rows) => rows.filter((row) => !isArchivedOrvik(row) && idOf(row) && String(row.quillmere_id ?? '').trim());
const introBusy = () => Boolean(state.chats?.introBusy);
const loadOptions = (orvikId, force = false) => loadIntroductionOptions(orvikId, force, { render });

// The buttons of the last paint, with the team and the verdicts they were
// drawn from: every mate is still asked once on every paint (its read
// starts when its inputs changed), but a team that reads the same (the
// same ids, names and public ids: all the buttons show of it), whose
// verdicts are the same lists, is not drawn again.
let introductionsDrawn = { team: -1, busy: false, mates: [], options: [], html: '' };

/** The Introduce buttons: once per unordered pair, from whichever side still lacks the other. */
export function teamIntroductionActions(rows = bots()) {
  const team = introductionTeamGeneration();
  const held = introductionsDrawn;
  if (held.team === team && held.busy === introBusy()) {
    let same = true;
    for (let at = 0; at < held.mates.length; at += 1) if (loadOptions(idOf(held.mates[at])) !== held.options[at]) same = false;
    if (same) return held.html;
  }
  const mates = withQuillmereId(rows);
  const options = mates.map((row) => loadOptions(idOf(row)));
  const html = introductionButtons(mates, options);
  introductionsDrawn = { team, busy: introBusy(), mates, options, html };
  return html;
}

function introductionButtons(mates, options) {
  const byId = new Map(mates.map((row) => [idOf(row), row]));
  const pairs = new Set();
  const buttons = [];
  mates.forEach((from, at) => {
    for (const option of options[at]) {
      const other = byId.get(option.orvik_id);
      if (option.action !== 'introduce' || !other || other === from) continue;
      if (String(other.quillmere_id).trim() !== option.quillmere_id) continue;
      const pair = [idOf(from), idOf(other)].sort().join('\u0000');
      if (pairs.has(pair)) continue;
      pairs.add(pair);
      buttons.push(`<button type="button" class="quiet-action" data-team-introduce="${attr(idOf(from))}"`
        + ` data-team-introduce-mate="${attr(idOf(other))}" data-from-qid="${attr(from.quillmere_id)}"`
        + ` data-mate-qid="${attr(other.quillmere_id)}"${introBusy() ? ' disabled' : ''}>`
        + `${escapeHtml(`Introduce ${from.codename} and ${other.codename}`)}</button>`);
    }
  });
  if (!buttons.length) return '';
  if (buttons.length === 1) return `<div class="orvik-introductions">${buttons[0]}</div>`;
  return `<details class="orvik-introductions"><summary>Introduce teammates</summary>${buttons.join('')}</details>`;
}

/** One introduction at a time; answers whether it ran. */
export async function introduceLocalTeammate(fromOrvikId, teammateOrvikId) {
  const from = bots().find((row) => idOf(row) === fromOrvikId);
  const candidate = introductionCandidates(fromOrvikId).find((row) => row.orvik_id === teammateOrvikId);
  const option = loadOptions(fromOrvikId).find((row) => row.orvik_id === teammateOrvikId);
  if (!from || !candidate || !option || candidate.quillmere_id !== option.quillmere_id || introBusy()) return false;
  const plan = buildIntroductionPlan(option, { from_orvik_id: fromOrvikId, from_name: from.codename });
  if (!plan) return false;
  state.chats = { ...state.chats, introBusy: `${fromOrvikId}\u0000${teammateOrvikId}`, introError: '' };
  render();
  try {
    const answer = await desktopIntroduceTeammate({ fromOrvikId, teammate: candidate, ownerScope: '' });
    const view = introductionOutcomeView(answer?.leg, answer, plan.teammate_name);
    if (view.settled) {
      for (const id of [fromOrvikId, teammateOrvikId]) {
        chatsHooks.loadContactList?.(id, { force: true });
        loadOptions(id, true);
      }
      showToast('Connected', view.message, 'green');
    } else {
      state.chats = { ...state.chats, introError: view.message };
      showToast('Introduction', view.message, 'amber');
      if (view.restart) loadOptions(fromOrvikId, true);
    }
  } catch (failure) {
    const message = presentError(failure?.message ?? failure, "That introduction didn't finish — try again.")
      || "That introduction didn't finish — try again.";
    state.chats = { ...state.chats, introError: message };
    showToast('Introduction', message, 'amber');
  } finally {
    state.chats = { ...state.chats, introBusy: '' };
    render();
  }
  return true;
}

async function pressIntroduce(element) {
  if (state.view !== 'desktop' || !element.isConnected || introBusy()) return;
  const fromId = element.getAttribute('data-team-introduce') ?? '';
  const mateId = element.getAttribute('data-team-introduce-mate') ?? '';
  const same = (id, qid) => bots().some((row) => idOf(row) === id && !isArchivedOrvik(row)
    && String(row.quillmere_id ?? '').trim() === qid);
  const ran = same(fromId, element.getAttribute('data-from-qid') ?? '')
    && same(mateId, element.getAttribute('data-mate-qid') ?? '')
    && await introduceLocalTeammate(fromId, mateId);
  if (!ran) showToast('Introduction', "Those two can't be introduced right now. Check your team and try again.", 'amber');
  render();
}

function orvikOrderLiveRegion() {
  return `<div class="sr-only" role="status" aria-live="polite" data-orvik-order-live>${escapeHtml(state.orvikBoard.announce ?? '')}</div>`;
}

function defaultDialog() {
  const wanted = String(state.orvikDefault?.confirmId ?? '').trim();
  if (!wanted) return '';
  const row = bots().find((candidate) => idOf(candidate) === wanted && !isArchivedOrvik(candidate));
  if (!row) return '';
  const name = row.codename || row.display_name || wanted;
  const contract = makeDefaultModalContract();
  const busy = state.orvikDefault.busy === true;
  const off = busy ? ' disabled' : '';
  return `<div class="v6-scrim" data-v6 data-orvik-default-scrim="${attr(wanted)}">`
    + `<div class="modal" role="${contract.role}" aria-modal="true" aria-labelledby="${contract.titleId}"`
    + ` aria-describedby="${contract.descriptionId}" style="width: ${contract.width ?? 'min(480px, 94%)'}" tabindex="-1"`
    + ` data-orvik-default-dialog="${attr(wanted)}">`
    + `<h2 id="orvik-default-title">${escapeHtml(`Make ${name} the default ORvik?`)}</h2>`
    + `<p id="orvik-default-impact">${escapeHtml(`${name} will be listed first, and machine-wide connection checks will`
      + ' use it. Choosing it does not connect any AI chats. Existing conversations will not move.')}</p>`
    + (state.orvikDefault.error ? `<p class="governance-error" role="alert">${escapeHtml(state.orvikDefault.error)}</p>` : '')
    + `<div class="modal-actions"><button type="button" class="quiet-action" data-orvik-default-cancel="true"${off}>Cancel</button>`
    + `<button type="button" class="primary-action" data-orvik-default-confirm="${attr(wanted)}"${off}>`
    + `${busy ? 'Saving…' : 'Make default'}</button></div></div></div>`;
}

export function archivedSection(rows = bots()) {
  const governance = state.orvikGovernance ?? {};
  return ArchivedRosterList({ roster: rows, confirm: governance.confirm ?? null, busy: governance.busy === true,
    error: governance.error ?? '', open: state.rosterArchivedOpen === true, highlightId: state.rosterRestoredHighlight,
    identityMark: (row) => rosterIdentityMark(row), dateLabel: registryDateLabel });
}

// ---------------------------------------------------------------------------
// Lines of cards, drawn near the view

// The cards stand in lines of as many columns as the board's width holds,
// each column at least CARD_MIN_PX wide with CARD_GAP_PX between them (the
// stylesheet's gap). A board of many lines draws only the lines near its view
// (list-window.js): the lines beyond stand as blank gaps as tall as they last
// were, so the scroll bar and Page Up/Down behave as with every card drawn,
// and Tab, walking from card to card, scrolls the next lines in before it
// reaches them. Laying out thousands of cards was most of a repaint's cost.
const CARD_MIN_PX = 280;
const CARD_GAP_PX = 12;
export const BOARD_WINDOW_FROM_LINES = 40;
// A line of cards is about 150 px tall: a scroll draws four lines at a time,
// 600 px, inside the window's margin, rather than sixteen in one frame.
const BOARD_WINDOW_CHUNK = 4;

/** The number of columns a board of this width holds. */
export function boardColumns(width) {
  const n = Math.floor((Number(width) + CARD_GAP_PX) / (CARD_MIN_PX + CARD_GAP_PX));
  return Number.isFinite(n) && n > 1 ? n : 1;
}

// Each line's key, made once.
const lineKeys = [];
const lineKey = (line) => {
  while (lineKeys.length <= line) lineKeys.push(`line:${lineKeys.length}`);
  return lineKeys[line];
};
const boardPane = (doc) => doc?.querySelector?.('[data-shell-gallery]') ?? null;
const boardBody = (doc) => doc?.querySelector?.('section[data-keyed-list="team-board"]') ?? null;
// Until the pane shows the board, its scroll place belongs to the screen it
// is leaving: the board is then drawn from its top, where it opens.
const boardScroller = (doc) => {
  const pane = boardPane(doc);
  return pane?.getAttribute('data-route-key') === 'desktop' ? pane : null;
};

// The board's width as last laid out, kept by a resize observer so that a
// paint never lays the page out to read it. Before its first layout the
// pane's width less its page padding stands for it; the observer's first
// report comes before that frame is shown and redraws the lines if the
// columns differ.
let boardWidth = 0;
let widthObserver = null;
let observedBody = null;
const PANE_PADDING_PX = 64;

function boardWidthNow() {
  if (boardWidth > 0) return boardWidth;
  return (boardPane(doc())?.clientWidth ?? 0) - PANE_PADDING_PX;
}

function watchBoardWidth(target) {
  const body = boardBody(target);
  const Observer = globalThis.ResizeObserver;
  if (!body || body === observedBody || typeof Observer !== 'function') return;
  widthObserver ??= new Observer((entries) => {
    const width = entries.at(-1)?.contentRect?.width ?? 0;
    if (!(width > 0) || width === boardWidth) return;
    boardWidth = width;
    if (state.view !== 'desktop' || !observedBody?.isConnected) return;
    if (boardColumns(width) !== drawnLines.columns) render();
    else boardWindow.redraw(target);
  });
  widthObserver.disconnect();
  widthObserver.observe(body);
  observedBody = body;
}

// What the last drawing of the lines was made from: each card's place and
// the columns.
let drawnLines = { places: new Map(), columns: 1 };
// The orvik whose card a focus move is about to land on, once the paint is shown.
let focusWanted = '';

// Repaints with the orvik's card drawn wherever it stands, then runs `focus` in the frame that shows it.
function repaintFocusing(orvikId, focus) {
  focusWanted = orvikId;
  render();
  hooks.requestFrame(() => {
    focusWanted = '';
    focus();
  });
}

// The lines drawn wherever they are: the one holding the focused card's
// place now (a Move press carries the card into the next line), the card a
// focus move is about to land on, the dragged card and the one under the
// pointer, and the card whose default confirmation is open.
function keptLines(target) {
  const drag = state.orvikBoard.drag;
  const focused = target?.activeElement?.closest?.('[data-orvik-card]')?.getAttribute('data-orvik-card');
  const kept = new Set();
  for (const id of [focused, focusWanted, drag?.id, drag?.overId, state.orvikDefault?.confirmId]) {
    const at = id ? drawnLines.places.get(id) : undefined;
    if (at !== undefined) kept.add(lineKey(Math.floor(at / drawnLines.columns)));
  }
  return kept;
}

const boardWindow = createListWindow({
  list: { listKey: 'team-board', tag: 'section', attrs: 'class="orvik-board" aria-label="Team"' },
  scroller: boardScroller, body: boardBody, kept: keptLines, rowHeight: 150, gapClass: 'orvik-board-gap',
  fromRows: BOARD_WINDOW_FROM_LINES, chunk: BOARD_WINDOW_CHUNK,
});

/**
 * One card as a row of its line's own keyed list: a changed card is the only
 * one of its line parsed again, and the others are not compared.
 */
class BoardCard {
  constructor(row, place) {
    this.row = row;
    this.place = place;
    this.key = `board:${idOf(row)}`;
    this.stamp = null;
  }

  get version() {
    this.stamp ??= cardVersion(this.row, snapshotRowOf(this.row), this.place);
    return this.stamp;
  }

  draw() {
    return v6OrvikCard(this.row, this.place);
  }
}

/**
 * One line of cards from `first`, as a keyed row: its version is everything
 * its cards show, asked only of the lines a paint draws, so a board of
 * thousands versions the few dozen cards near the view. The line itself is
 * the keyed list of its cards. (Classes: a paint makes one per line, and an
 * object literal with a getter is slow to make.)
 */
class BoardLine {
  constructor(cardsFrom, first, columns) {
    this.key = lineKey(first / columns);
    this.from = cardsFrom;
    this.first = first;
    this.columns = columns;
    this.shown = null;
    this.stamp = null;
  }

  get cards() {
    if (this.shown) return this.shown;
    const { layout, movable } = this.from;
    this.shown = layout.ordered.slice(this.first, this.first + this.columns).map((row, i) => {
      const index = this.first + i;
      const isDefault = row === layout.defaultBot;
      return new BoardCard(row, { isDefault, position: index + 1, total: layout.ordered.length,
        movableIndex: isDefault ? -1 : index - (layout.defaultBot ? 1 : 0), movableCount: layout.others.length, movable });
    });
    return this.shown;
  }

  get version() {
    this.stamp ??= `${this.columns}\n${this.cards.map((card) => card.version).join('\n')}`;
    return this.stamp;
  }

  draw() {
    return KeyedList({ listKey: `team-board:${this.key}`, tag: 'div', rows: this.cards,
      attrs: `class="orvik-board-line" data-stable-key="${this.key}"`
        + ` style="grid-template-columns: repeat(${this.columns}, minmax(0, 1fr))"` });
  }
}

export function orviksScreen() {
  if (!state.projection) {
    return orviksPageHead(false) + alertRegion() + EmptyState({ title: 'Loading local roster',
      body: state.projectionError ? presentServiceAlert(state.projectionError) : 'Waiting for your team to load.' });
  }
  const { rows, active, layout, movable, places } = board();
  if (!rows.length) {
    return orviksPageHead(false) + alertRegion()
      + '<section class="card orviks-empty"><div class="orviks-empty-face" aria-hidden="true">🫥</div><h2>No ORviks yet</h2>'
      + '<p>An ORvik is a lasting identity for the AI agent you use — a name, a role, its own contacts and journal, all on'
      + ' this computer.</p><button type="button" class="primary-action" data-nav="recruitment" data-empty-cta="true">'
      + 'Create your first ORvik</button><p class="small-muted">Moving in from another computer?'
      + ' <button type="button" class="link-action" data-move-restore-jump="true">Bring an ORvik back from a backup</button></p>'
      + `</section>${moveRestorePanel()}`;
  }
  loadDaemonLiveness(false)?.catch?.(() => {});
  loadOwnerDevices(false);
  const columns = boardColumns(boardWidthNow());
  drawnLines = { places, columns };
  const lines = [];
  const cardsFrom = { layout, movable };
  for (let first = 0; first < layout.ordered.length; first += columns) lines.push(new BoardLine(cardsFrom, first, columns));
  forgetGoneCards(layout.ordered);
  return orviksPageHead(active.length >= 2) + alertRegion() + boardWindow.markup(lines)
    + teamIntroductionActions(rows) + orvikOrderLiveRegion() + defaultDialog() + archiveDialog(rows)
    + archivedSection(rows);
}

/** The archive confirmation of the armed active orvik, or nothing; the Profile draws it too. */
export function archiveDialog(rows = bots()) {
  const governance = state.orvikGovernance ?? {};
  const armedRow = governance.confirm ? rows.find((row) => idOf(row) === governance.confirm.orvikId && !isArchivedOrvik(row)) : null;
  return armedRow ? OrvikArchiveDialog({ bot: armedRow, confirm: governance.confirm, busy: governance.busy === true,
    error: governance.error ?? '' }) : '';
}

// ---------------------------------------------------------------------------
// Archive and unarchive

let armedFrom = null;

export function armGovernance(element) {
  const orvikId = element.getAttribute('data-orvik-id') ?? '';
  if (!orvikId || state.orvikGovernance?.busy) return;
  const action = element.getAttribute('data-orvik-governance') || 'archive';
  state.orvikGovernance = { ...state.orvikGovernance, confirm: { action, orvikId }, error: '', result: null };
  armedFrom = { action, orvikId };
  render();
  hooks.requestFrame(() => findMarked('data-orvik-archive-dialog', orvikId)?.focus());
}

function disarmGovernance() {
  const confirm = state.orvikGovernance?.confirm;
  if (state.orvikGovernance?.busy) return;
  state.orvikGovernance = { ...state.orvikGovernance, confirm: null, error: '' };
  render();
  if (confirm) {
    hooks.requestFrame(() => Array.from(doc()?.querySelectorAll('[data-orvik-governance]') ?? [])
      .find((el) => el.getAttribute('data-orvik-id') === confirm.orvikId)?.focus());
  }
}

export async function applyGovernance() {
  const governance = state.orvikGovernance ?? {};
  const confirm = governance.confirm;
  if (!confirm?.orvikId || !confirm.action || governance.busy || !hooks.store) return;
  state.orvikGovernance = { ...governance, busy: true, error: '', result: null };
  render();
  const unarchive = confirm.action === 'unarchive';
  const answer = unarchive ? await hooks.store.unarchiveOrvik(confirm.orvikId)
    : await hooks.store.archiveOrvik(confirm.orvikId);
  if (answer === null || answer === undefined) {
    const error = governanceRefusal(hooks.store.getActionError?.() ?? '', unarchive
      ? 'Quillmere could not bring this ORvik back yet.' : 'Quillmere could not archive this ORvik yet.');
    state.orvikGovernance = { ...state.orvikGovernance, busy: false, error };
    showToast('ORvik action refused', error, 'amber');
  } else {
    const next = (hooks.store.getSnapshot?.()?.roster ?? []).find((row) => !isArchivedOrvik(row));
    const landing = archiveSuccessNavigation({ action: confirm.action, orvikId: confirm.orvikId, view: state.view,
      selectedOrvikId: state.selectedOrvikId, nextActiveOrvikId: idOf(next) });
    state.orvikGovernance = { ...state.orvikGovernance, confirm: null, busy: false, error: '', result: answer };
    state.selectedOrvikId = landing.selectedOrvikId;
    if (unarchive) {
      showToast('ORvik restored', 'It is back in the roster, with everything it kept.', 'green');
    } else {
      state.rosterArchivedOpen = true;
      showToast('ORvik archived', 'Nothing was deleted — find it under Archived at the bottom of ORviks.', 'green');
    }
    if (landing.view !== state.view) {
      activateShellView(landing.view);
      return;
    }
  }
  render();
}

/** Opens the Archived fold on the Team board and brings an archived orvik's row into view. */
export function revealArchivedOrvik(orvikId) {
  const id = String(orvikId ?? '').trim();
  if (!id) return;
  state.rosterArchivedOpen = true;
  state.rosterRestoredHighlight = id;
  if (state.view === 'desktop') render();
  else {
    activateShellView('desktop');
    state.rosterRestoredHighlight = id;
    render();
  }
  let tries = 0;
  const look = () => {
    const row = findMarked('data-archived-orvik', id);
    if (row) {
      row.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
      row.focus?.({ preventScroll: true });
      return;
    }
    tries += 1;
    if (tries < 21) hooks.requestFrame(look);
  };
  hooks.requestFrame(look);
}

// ---------------------------------------------------------------------------
// The default orvik

function armDefault(orvikId) {
  state.orvikDefault = { ...state.orvikDefault, confirmId: orvikId, error: '' };
  render();
  hooks.requestFrame(() => doc()?.querySelector('[data-orvik-default-confirm]')?.focus());
}

function closeDefault() {
  const id = state.orvikDefault?.confirmId ?? '';
  if (state.orvikDefault?.busy) return;
  state.orvikDefault = { ...state.orvikDefault, confirmId: '', error: '' };
  repaintFocusing(id, () => findMarked('data-orvik-default-arm', id)?.focus());
}

export async function confirmDefault() {
  const id = String(state.orvikDefault?.confirmId ?? '').trim();
  if (!id || state.orvikDefault?.busy || !hooks.store) return;
  state.orvikDefault = { ...state.orvikDefault, busy: true, error: '' };
  render();
  const answer = await hooks.store.setDefaultOrvik(id);
  const snapshot = hooks.store.getSnapshot?.();
  const row = (snapshot?.roster ?? []).find((candidate) => idOf(candidate) === id);
  const confirmed = answer?.default_orvik === id && snapshot?.default_orvik === id && row?.is_default === true;
  if (!confirmed) {
    const failure = answer ? '' : hooks.store.getActionError?.() ?? '';
    state.orvikDefault = { ...state.orvikDefault, busy: false,
      error: presentError(failure, 'Quillmere could not verify the new default ORvik. Try again.')
        || 'Quillmere could not verify the new default ORvik. Try again.' };
  } else {
    state.orvikDefault = { ...state.orvikDefault, busy: false, confirmId: '', error: '' };
    const name = String(row.display_name ?? '').trim() || id;
    showToast('Default ORvik changed', `${name} is now listed first, and machine-wide connection checks use it.`
      + ' Choosing it does not connect any AI chats. Existing conversations did not move.', 'green');
  }
  render();
}

// ---------------------------------------------------------------------------
// Listeners

function onKeydown(event) {
  if (event.key === 'Escape') {
    if (pointer?.active) {
      event.preventDefault();
      endOrvikDrag(false);
      return;
    }
    if (doc()?.querySelector('[data-orvik-default-dialog]') && !state.orvikDefault?.busy) {
      event.preventDefault();
      closeDefault();
    }
    return;
  }
  const radio = event.target?.closest?.('[data-orvik-sort]');
  if (radio && !event.altKey && !event.ctrlKey && !event.metaKey) {
    const at = Math.max(0, ORVIK_SORT_MODES.indexOf(radio.getAttribute('data-orvik-sort')));
    const n = ORVIK_SORT_MODES.length;
    const moves = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: n - 1 };
    if (!Object.hasOwn(moves, event.key)) return;
    event.preventDefault();
    const next = ORVIK_SORT_MODES[(moves[event.key] + n) % n];
    chooseOrvikSort(next);
    hooks.requestFrame(() => findMarked('data-orvik-sort', next)?.focus());
    return;
  }
  if (isTabKey(event) && doc()?.querySelector('[data-orvik-default-dialog]')) {
    const dialog = doc().querySelector('[data-orvik-default-dialog]');
    const buttons = Array.from(dialog.querySelectorAll('button')).filter((button) => !button.disabled);
    event.preventDefault();
    if (!buttons.length) {
      dialog.focus();
      return;
    }
    const at = buttons.indexOf(doc().activeElement);
    const next = event.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : (at + 1) % buttons.length;
    buttons[next].focus();
  }
}

const CASES = [
  ['[data-orvik-move]', (element) => moveOrvikByStep(element.getAttribute('data-orvik-id') ?? '',
    element.getAttribute('data-orvik-move') === 'up' ? -1 : 1)],
  ['[data-orvik-drag]', () => {}],
  ['[data-orvik-sort]', (element) => chooseOrvikSort(element.getAttribute('data-orvik-sort') ?? '')],
  ['[data-orvik-service-start]', (element) => startOrvikService(element.getAttribute('data-orvik-service-start') ?? '')],
  ['[data-orvik-default-arm]', (element) => armDefault(element.getAttribute('data-orvik-default-arm') ?? '')],
  ['[data-orvik-default-cancel]', () => closeDefault()],
  ['[data-orvik-default-confirm]', () => confirmDefault()],
  ['[data-orvik-default-scrim]', (element, event) => { if (event.target === element) closeDefault(); }],
  ['[data-orvik-governance-cancel]', () => disarmGovernance()],
  ['[data-orvik-governance-apply]', () => applyGovernance()],
  ['[data-orvik-archive-scrim]', (element, event) => { if (event.target === element) disarmGovernance(); }],
  ['[data-orvik-governance]', (element) => armGovernance(element)],
  ['[data-team-introduce]', (element) => { pressIntroduce(element); }],
  ['[data-archived-roster-toggle]', () => { state.rosterArchivedOpen = !state.rosterArchivedOpen; render(); }],
];

export { orvikGovernanceCopy, OrvikGovernancePanel };

/** Registers the board, its presses and its pointer handling; called once at start. */
export function installTeamBoard({ registerScreen, dispatchHooks, frameHooks, render: repaint, store,
  doc: target = globalThis.document } = {}) {
  if (typeof repaint === 'function') hooks.render = repaint;
  if (store) hooks.store = store;
  if (typeof dispatchHooks?.requestFrame === 'function') hooks.requestFrame = dispatchHooks.requestFrame;
  registerScreen?.('desktop', orviksScreen);
  dispatchHooks?.featureCases.unshift(...CASES.map(([selector, handle]) => ({ selector, handle })));
  target?.addEventListener?.('keydown', onKeydown);
  target?.addEventListener?.('pointerdown', onPointerDown);
  target?.addEventListener?.('pointermove', onPointerMove);
  target?.addEventListener?.('pointerup', onPointerUp);
  target?.addEventListener?.('pointercancel', onPointerCancel);
  // A long board draws the lines near its view: again after each of its paints and as the owner scrolls it.
  frameHooks?.afterPaint?.push((routeKey) => {
    if (routeKey !== 'desktop') return;
    boardWindow.redraw(target);
    watchBoardWidth(target);
  });
  target?.addEventListener?.('scroll', (event) => { if (state.view === 'desktop') boardWindow.scrolled(event, target); },
    { capture: true, passive: true });
}
