// Puts Focus in its places: the panel beside the Direct line with the head's
// "Focus" button, the Focus rows and facts of the line, the Profile's line
// with "Open Focus", and the presses, typing and Escape of the panel.

import { state } from '../core/app-state.js';
import { openOrvikDirectLine } from '../conversations/direct-line.js';
import { openConnectCard } from '../sessions/connect-card.js';
import { profSection } from '../roster/profile-page.js';
import { directLinePaneEnv } from './direct-line-pane.js';
import { focusChatTimeline } from './focus-chat-model.js';
import {
  closeFocusSidebar, dispatchFocusKey, dispatchFocusMulti, focusChatFactMarkup, focusEditorInput, focusHeadButton,
  focusMultiPanel, focusPanelEnv, focusReviewInput, openFocusPlan, openFocusSidebar, readDrawnFocus,
} from './focus-multi-panel.js';

// In a narrow window the panel lies over the line below the line's head
// (focus.css): the head's height, as the engine reports it after a layout,
// is handed to the style sheet. Kept per head and put back after each paint,
// as a paint's morph takes away the style the markup does not carry.
const headHeights = new WeakMap();
let headWatch = null;
function keepPanelBelowHead(doc) {
  if (!state.focusSidebar) return;
  for (const layout of doc?.getElementsByClassName?.('direct-line-layout') ?? []) {
    const head = layout.querySelector(':scope > .convo-pane > .ux7-head');
    if (!head) continue;
    if (!headHeights.has(head)) {
      headHeights.set(head, null);
      const Observer = globalThis.ResizeObserver;
      if (typeof Observer !== 'function') continue;
      headWatch ??= new Observer((entries) => {
        for (const { target, borderBoxSize, contentRect } of entries) {
          const height = borderBoxSize?.[0]?.blockSize ?? contentRect.height;
          headHeights.set(target, height);
          target.closest('.direct-line-layout')?.style.setProperty('--direct-line-head', `${height}px`);
        }
      });
      headWatch.observe(head);
    }
    const height = headHeights.get(head);
    if (height !== null && layout.style.getPropertyValue('--direct-line-head') !== `${height}px`) {
      layout.style.setProperty('--direct-line-head', `${height}px`);
    }
  }
}

export function installFocusPanel({ render = () => {}, dispatchHooks, keyboardHooks, frameHooks,
  doc = globalThis.document } = {}) {
  frameHooks?.afterPaint?.push(() => keepPanelBelowHead(doc));
  Object.assign(focusPanelEnv, {
    render,
    openDirectLine: (orvikId) => openOrvikDirectLine(orvikId),
    connectChat: (orvikId) => {
      openConnectCard(orvikId);
      render();
    },
    historySection: profSection,
  });
  Object.assign(directLinePaneEnv, {
    focusButton: focusHeadButton,
    focusPanel: focusMultiPanel,
    focusTimeline: focusChatTimeline,
    focusFact: focusChatFactMarkup,
  });

  // The app tick keeps what is drawn of Focus current while nothing else
  // repaints it: a plan the daemon moves on its own, a list row after a pause.
  dispatchHooks?.tickLoaders?.push(() => readDrawnFocus(doc));

  const orvikOf = (element) => element.getAttribute('data-focus-orvik') ?? '';
  const cases = [
    ['[data-cv-focus]', (element) => openFocusSidebar(element.getAttribute('data-cv-focus'), { toggle: true })],
    ['[data-focus-close]', () => closeFocusSidebar()],
    ['[data-focus-multi]', (element) => dispatchFocusMulti(element)],
    ['[data-focus-key]', (element, event) => {
      // The fold's own toggle draws from state, not from the browser's.
      if (element.tagName === 'SUMMARY') event?.preventDefault?.();
      return dispatchFocusKey(element);
    }],
    ['[data-focus-chat-plan]', (element) => openFocusPlan(orvikOf(element), element.getAttribute('data-focus-chat-plan'))],
    ['[data-prof-focus-open]', (element) => openFocusSidebar(element.getAttribute('data-prof-focus-open'))],
  ];
  for (const [selector, handle] of cases) dispatchHooks?.conversationCases.push({ selector, handle });

  const focusField = (target) => target.matches?.('[data-focus-field]');
  keyboardHooks?.inputFields.push({
    match: (target) => focusField(target) || target.matches?.('[data-focus-review]'),
    handle: (target) => {
      const orvikId = orvikOf(target);
      const focusRef = target.getAttribute('data-focus-ref') || null;
      if (target.matches('[data-focus-review]')) {
        focusReviewInput(orvikId, focusRef, target.value);
        render();
        return;
      }
      const index = target.hasAttribute('data-focus-index') ? Number(target.getAttribute('data-focus-index')) : null;
      focusEditorInput(orvikId, focusRef, target.getAttribute('data-focus-field'), target.value, index);
      // The save key follows whether the goal is blank, without a repaint.
      if (target.getAttribute('data-focus-field') === 'body') {
        const save = target.closest('[data-focus-editor]')?.querySelector('[data-focus-key="save"]');
        if (save && !save.textContent.startsWith('Saving')) save.disabled = !target.value.trim();
      }
    },
  });
  keyboardHooks?.changeFields.push({
    match: (target) => focusField(target) || target.matches?.('[data-focus-review]'),
    handle: (target) => {
      const orvikId = orvikOf(target);
      const focusRef = target.getAttribute('data-focus-ref') || null;
      if (target.matches('[data-focus-review]')) {
        focusReviewInput(orvikId, focusRef, target.value, { finished: true });
        render();
        return;
      }
      const index = target.hasAttribute('data-focus-index') ? Number(target.getAttribute('data-focus-index')) : null;
      if (focusEditorInput(orvikId, focusRef, target.getAttribute('data-focus-field'), target.value, index)) render();
    },
  });
  // Escape closes the panel once nothing else in Chats took it.
  if (keyboardHooks) {
    keyboardHooks.focusEscape = () => {
      if (!state.focusSidebar || state.view !== 'chats') return false;
      closeFocusSidebar();
      return true;
    };
  }
}
