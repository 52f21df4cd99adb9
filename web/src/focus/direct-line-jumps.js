// Jumps into a Direct line: open it on one task or card and highlight that
// target once it is drawn. The highlight lives in state, so it holds across
// repaints and covers cards this pane does not draw itself; a target that
// never shows ends the search quietly after its tries.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { openOrvikDirectLine } from '../conversations/direct-line.js';
import { setChatRail } from '../conversations/chats-rail.js';
import {
  DIRECT_LINE_HIGHLIGHT_MS, DIRECT_LINE_LANDING_STEP_MS, DIRECT_LINE_LANDING_TRIES, directLineCssValue,
  directLineTargetSelector,
} from './direct-line-model.js';
import { ownerTaskStatus } from '../core/field-office-model.js';

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());

// The clock, timers, frame and document are test seams; the repaint is the
// one page/features.js hands the install.
export const jumpEnv = {
  render: () => {},
  now: () => Date.now(),
  setTimer: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer: (timer) => globalThis.clearTimeout(timer),
  requestFrame: (fn) => (globalThis.requestAnimationFrame ? globalThis.requestAnimationFrame(fn) : globalThis.setTimeout(fn, 0)),
  doc: () => globalThis.document,
};

/** Takes the page's repaint; called once at start. */
export function installDirectLineJumps({ render } = {}) {
  if (typeof render === 'function') jumpEnv.render = render;
}

const activeOrvik = (orvikId) => (Array.isArray(state.projection?.roster) ? state.projection.roster : [])
  .some((row) => row?.orvik_id === orvikId && row.archived !== true && row.status !== 'archived');

let highlightTimer = null;

/** Highlights the selector in this orvik's line for `ms`; one page-wide timer clears it, if it is still this one. */
export function directLineHighlightFor(orvikId, selector, ms) {
  state.chats ??= {};
  state.chats.dlHighlight = { orvikId: text(orvikId), selector, until: jumpEnv.now() + ms };
  if (highlightTimer !== null) jumpEnv.clearTimer(highlightTimer);
  highlightTimer = jumpEnv.setTimer(() => {
    highlightTimer = null;
    if (state.chats?.dlHighlight?.selector !== selector) return;
    state.chats.dlHighlight = null;
    jumpEnv.render();
  }, ms + 50);
}

/** The style that outlines the highlighted target inside this orvik's pane, while it lasts. */
export function directLineHighlightStyle(orvikId, now = Number(state.now) || jumpEnv.now()) {
  const mark = state.chats?.dlHighlight;
  if (!mark || mark.orvikId !== text(orvikId) || !mark.selector || !(Number(mark.until) > now)) return '';
  const scope = `[data-direct-line="${directLineCssValue(orvikId)}"] ${mark.selector}`;
  return `<style data-dl-highlight-style="${escapeHtml(mark.selector)}">${scope} { outline: 2px solid var(--amber);`
    + ' outline-offset: 2px; border-radius: 10px; background: var(--amber-tint); }</style>';
}

function closePhoneBox() {
  if (state.chats) state.chats.phoneSend = null;
}

function lineShown(orvikId, doc) {
  if (state.view !== 'chats') return null;
  return [...(doc?.querySelectorAll?.('[data-direct-line]') ?? [])]
    .find((pane) => pane.getAttribute('data-direct-line') === orvikId) ?? null;
}

/** Looks for the target until it is drawn, then centres, focuses and highlights it. */
export function focusDirectLineTarget(orvikId, target) {
  const id = text(orvikId);
  const selector = directLineTargetSelector(target?.kind, target?.id);
  if (!id || !selector) return;
  state.chats ??= {};
  if (target.kind === 'message' || target.kind === 'task') {
    state.chats.onlyWaiting = '';
    state.chats.onlyWaitingShown = null;
  }
  closePhoneBox();
  directLineHighlightFor(id, selector,
    DIRECT_LINE_LANDING_TRIES * DIRECT_LINE_LANDING_STEP_MS + DIRECT_LINE_HIGHLIGHT_MS);
  jumpEnv.render();
  let misses = 0;
  const look = () => {
    const pane = lineShown(id, jumpEnv.doc());
    if (!pane) return;
    const element = pane.querySelector(selector);
    if (element) {
      directLineHighlightFor(id, selector, DIRECT_LINE_HIGHLIGHT_MS);
      jumpEnv.render();
      const drawn = pane.querySelector(selector) ?? element;
      drawn.scrollIntoView?.({ block: 'center' });
      drawn.focus?.({ preventScroll: true });
      return;
    }
    misses += 1;
    if (misses > DIRECT_LINE_LANDING_TRIES) {
      if (state.chats?.dlHighlight?.selector === selector) {
        state.chats.dlHighlight = null;
        jumpEnv.render();
      }
      return;
    }
    jumpEnv.setTimer(look, DIRECT_LINE_LANDING_STEP_MS);
  };
  jumpEnv.requestFrame(look);
}

const RANK = Object.freeze({ __proto__: null, waiting_owner: 0, delivered: 1, cancel_sent: 1, sent: 2, queued: 3 });

/** The open task to land on: the one that most needs the owner, oldest first within its rank. */
export function directLineTaskToOpen(rows) {
  let best = null;
  for (const row of Array.isArray(rows) ? rows : []) {
    const id = text(row?.note_id ?? row?.id);
    if (!id) continue;
    const rank = RANK[ownerTaskStatus(row?.owner_state).status] ?? 4;
    const at = Number(row?.created_at) || 0;
    if (!best || rank < best.rank || (rank === best.rank && at < best.at)) best = { id, rank, at };
  }
  return best?.id ?? '';
}

/** Opens an orvik's line on one task (or the open task that most needs the owner), else on its composer. */
export function openDirectLineTask(orvikId, taskId = '') {
  const id = text(orvikId);
  if (!id || !activeOrvik(id)) return;
  const task = text(taskId) || directLineTaskToOpen(state.ownerLinePending?.[id]?.rows);
  state.chats ??= {};
  state.chats.onlyWaiting = '';
  state.chats.onlyWaitingShown = null;
  closePhoneBox();
  openOrvikDirectLine(id);
  setChatRail(id);
  if (!task) {
    jumpEnv.render();
    jumpEnv.requestFrame(() => {
      const box = [...(jumpEnv.doc()?.querySelectorAll?.('[data-order-input]') ?? [])]
        .find((element) => element.getAttribute('data-order-input') === id);
      box?.focus?.();
    });
    return;
  }
  focusDirectLineTarget(id, { kind: 'task', id: task });
}

export const openOwnerTaskQueue = (orvikId) => openDirectLineTask(orvikId);
