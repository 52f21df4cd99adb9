// The Team board (route "desktop"): one card per active orvik, the default
// first, the rest in the owner's order or a live lens; moves by drag handle,
// Move buttons or keyboard, each announced and kept on this computer. Below
// the cards: the default confirmation and the Archived list, the only way
// back for an archived orvik. The archive confirmation is armed here and on
// the Profile header.

import { state, bots, persistOrvikBoardPrefs } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { EmptyState } from '../frame/components.js';
import { presentServiceAlert } from '../core/error-presentation.js';
import { moveRestorePanel } from '../frame/screens.js';
import {
  ORVIK_SORT_LABELS, ORVIK_SORT_MODES, moveOrvikStep, moveOrvikToPosition,
} from '../core/orvik-board-model.js';
import { loadDaemonLiveness, startOrvikService } from '../runtime/ignition-hydration.js';
import { loadOwnerDevices } from '../devices/owner-devices.js';
import { ownerDevicePanelView } from '../devices/owner-device-model.js';
import { ux7NewButton, ux7NewMenuMarkup } from '../conversations/chats-list.js';
import { boardHooks, doc, findMarked, render } from './team-board-shared.js';
import { commitOrvikOrder, movableIds, orvikBoardOrder, teamBoard } from './team-board-model.js';
import { afterBoardPaint, boardLinesMarkup, boardScrolled, repaintFocusing } from './team-board-lines.js';
import { pressIntroduce, teamIntroductionActions } from './team-board-introductions.js';
import {
  applyGovernance, archiveDialog, archivedSection, armDefault, armGovernance, closeDefault, confirmDefault,
  defaultDialog, disarmGovernance,
} from './team-board-governance.js';

export const ORVIK_DRAG_THRESHOLD_PX = 5;

// ---------------------------------------------------------------------------
// Moves and the lens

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
  const actionError = boardHooks.store?.getActionError?.() ?? '';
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

function orvikOrderLiveRegion() {
  return `<div class="sr-only" role="status" aria-live="polite" data-orvik-order-live>${escapeHtml(state.orvikBoard.announce ?? '')}</div>`;
}

export function orviksScreen() {
  if (!state.projection) {
    return orviksPageHead(false) + alertRegion() + EmptyState({ title: 'Loading local roster',
      body: state.projectionError ? presentServiceAlert(state.projectionError) : 'Waiting for your team to load.' });
  }
  const shown = teamBoard();
  const { rows, active } = shown;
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
  return orviksPageHead(active.length >= 2) + alertRegion() + boardLinesMarkup(shown)
    + teamIntroductionActions(rows) + orvikOrderLiveRegion() + defaultDialog() + archiveDialog(rows)
    + archivedSection(rows);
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
    boardHooks.requestFrame(() => findMarked('data-orvik-sort', next)?.focus());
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

/** Registers the board, its presses and its pointer handling; called once at start. */
export function installTeamBoard({ registerScreen, dispatchHooks, frameHooks, render: repaint, store,
  doc: target = globalThis.document } = {}) {
  if (typeof repaint === 'function') boardHooks.render = repaint;
  if (store) boardHooks.store = store;
  if (typeof dispatchHooks?.requestFrame === 'function') boardHooks.requestFrame = dispatchHooks.requestFrame;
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
    afterBoardPaint(target);
  });
  target?.addEventListener?.('scroll', (event) => { if (state.view === 'desktop') boardScrolled(event, target); },
    { capture: true, passive: true });
}
