// The Chats splitter in the live page: a drag paints the width in place (two
// CSS properties and a few attributes, no render, no storage write); the
// release or a key commits once.

import { state, persistChatPrefs } from '../core/app-state.js';
import {
  chatSplitterA11y, chatSplitterKeyAction, chatSplitterPointerWidth, clampChatListWidth, writeChatListWidthPreference,
} from './chat-splitter-model.js';
import { chatSidePanels, chatSidePanelWidth, measuredChatWrapWidth } from './screens.js';

export const splitterHooks = { render: () => {}, requestFrame: (fn) => globalThis.setTimeout(fn, 0) };

let drag = null;

export function paintChatSplitterWidth(width, wrapWidth, doc = globalThis.document) {
  const wrap = doc.querySelector('.chats-wrap[data-v6]');
  const splitter = doc.querySelector('[data-chat-splitter]');
  const { column, reserved: side } = chatSidePanels();
  const a11y = chatSplitterA11y(width, wrapWidth, side);
  wrap?.style.setProperty('--chat-list-width', `${clampChatListWidth(width, wrapWidth, side)}px`);
  wrap?.style.setProperty('--chat-side-panel-width', `${column}px`);
  if (!splitter) return;
  splitter.setAttribute('tabindex', String(a11y.tabIndex));
  splitter.setAttribute('aria-disabled', a11y.ariaDisabled);
  splitter.setAttribute('aria-valuemin', String(a11y.ariaValueMin));
  splitter.setAttribute('aria-valuemax', String(a11y.ariaValueMax));
  splitter.setAttribute('aria-valuenow', String(a11y.ariaValueNow));
}

function commitWidth(width, wrapWidth) {
  state.chats.listWidth = writeChatListWidthPreference({}, width, wrapWidth).listWidth;
  persistChatPrefs();
  splitterHooks.render();
  splitterHooks.requestFrame(() => globalThis.document.querySelector('[data-chat-splitter]')?.focus());
}

export function finishChatSplitterDrag({ commit }) {
  if (!drag) return;
  const ended = drag;
  drag = null;
  try {
    ended.splitter.releasePointerCapture?.(ended.pointerId);
  } catch {
    // The capture may already be gone with the pointer.
  }
  ended.splitter.removeAttribute('data-active');
  if (commit) commitWidth(ended.preview, ended.wrapWidth);
  else paintChatSplitterWidth(ended.start, ended.wrapWidth);
}

export function installChatSplitter({ doc = globalThis.document } = {}) {
  doc.addEventListener('pointerdown', (event) => {
    const splitter = event.target?.closest?.('[data-chat-splitter]');
    if (!splitter || event.button !== 0 || splitter.getAttribute('aria-disabled') === 'true') return;
    const wrapWidth = measuredChatWrapWidth(doc);
    const sidePanelWidth = chatSidePanelWidth();
    const start = clampChatListWidth(state.chats.listWidth, wrapWidth, sidePanelWidth);
    drag = { pointerId: event.pointerId, startX: event.clientX, start, preview: start, wrapWidth, sidePanelWidth, splitter };
    try {
      splitter.setPointerCapture?.(event.pointerId);
    } catch {
      // Without capture the drag still follows moves over the document.
    }
    splitter.setAttribute('data-active', 'true');
    splitter.focus();
    event.preventDefault();
  });
  doc.addEventListener('pointermove', (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    drag.preview = chatSplitterPointerWidth({ startWidth: drag.start, startClientX: drag.startX, clientX: event.clientX,
      wrapWidth: drag.wrapWidth, sidePanelWidth: drag.sidePanelWidth });
    paintChatSplitterWidth(drag.preview, drag.wrapWidth, doc);
  });
  doc.addEventListener('pointerup', (event) => {
    if (drag && event.pointerId === drag.pointerId) finishChatSplitterDrag({ commit: true });
  });
  doc.addEventListener('pointercancel', (event) => {
    if (drag && event.pointerId === drag.pointerId) finishChatSplitterDrag({ commit: false });
  });
  doc.addEventListener('keydown', (event) => {
    const splitter = event.target?.closest?.('[data-chat-splitter]');
    if (!splitter) return;
    if (event.key === 'Escape' && drag) {
      event.stopImmediatePropagation();
      finishChatSplitterDrag({ commit: false });
      return;
    }
    const wrapWidth = measuredChatWrapWidth(doc);
    const action = chatSplitterKeyAction({ key: event.key, width: state.chats.listWidth, wrapWidth,
      sidePanelWidth: chatSidePanelWidth() });
    if (!action || !action.commit) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    commitWidth(action.nextWidth, wrapWidth);
  });
}

// A resize repaints the width in place; the saved width does not change.
export function repaintChatSplitterOnResize() {
  if (state.view !== 'chats' || drag) return;
  paintChatSplitterWidth(state.chats.listWidth, measuredChatWrapWidth());
}
