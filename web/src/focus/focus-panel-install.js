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
  focusMultiPanel, focusPanelEnv, focusReviewInput, openFocusPlan, openFocusSidebar,
} from './focus-multi-panel.js';

export function installFocusPanel({ render = () => {}, dispatchHooks, keyboardHooks } = {}) {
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
