// The splitter between the Chats list and the open conversation: one
// measured clamp serves dragging, the keyboard, the saved width and the
// accessibility attributes. The conversation pane always keeps its room, so
// in a narrow window the list shrinks below its minimum and resizing stops.

export const CHAT_LIST_DEFAULT_WIDTH = 330;
export const CHAT_LIST_MIN_WIDTH = 260;
export const CHAT_LIST_MAX_WIDTH = 560;
export const CHAT_PANE_MIN_WIDTH = 360;
export const CHAT_SPLITTER_KEY_STEP = 16;
export const COLLAB_PANEL_MIN = 300;
export const COLLAB_PANEL_MAX = 720;

const finite = (value) => typeof value === 'number' && Number.isFinite(value);

export function chatListWidthBounds(wrapWidth, sidePanelWidth = 0) {
  const W = finite(wrapWidth) && wrapWidth >= 0 ? Math.floor(wrapWidth) : CHAT_LIST_DEFAULT_WIDTH + CHAT_PANE_MIN_WIDTH;
  const P = finite(sidePanelWidth) && sidePanelWidth >= 0 ? sidePanelWidth : 0;
  const available = Math.max(0, W - CHAT_PANE_MIN_WIDTH - P);
  const narrow = available < CHAT_LIST_MIN_WIDTH;
  const min = narrow ? available : CHAT_LIST_MIN_WIDTH;
  const max = narrow ? available : Math.min(CHAT_LIST_MAX_WIDTH, available);
  return { min, max, narrow, resizable: max > min, rightMin: CHAT_PANE_MIN_WIDTH, available };
}

export function clampChatListWidth(value, wrapWidth, sidePanelWidth = 0) {
  const { min, max } = chatListWidthBounds(wrapWidth, sidePanelWidth);
  const wanted = finite(value) ? value : CHAT_LIST_DEFAULT_WIDTH;
  return Math.round(Math.min(max, Math.max(min, wanted)));
}

// The kept width ignores side panels, so opening one never changes it.
export function readChatListWidthPreference(record, wrapWidth) {
  return clampChatListWidth(record?.listWidth, wrapWidth, 0);
}

export function writeChatListWidthPreference(record, width, wrapWidth) {
  const base = record !== null && typeof record === 'object' ? record : {};
  return { ...base, listWidth: clampChatListWidth(width, wrapWidth, 0) };
}

export function chatSplitterPointerWidth({ startWidth, startClientX, clientX, wrapWidth, sidePanelWidth = 0 } = {}) {
  const start = finite(startWidth) ? startWidth : CHAT_LIST_DEFAULT_WIDTH;
  const origin = finite(startClientX) ? startClientX : 0;
  const moved = finite(clientX) ? clientX - origin : 0;
  return clampChatListWidth(start + moved, wrapWidth, sidePanelWidth);
}

export function chatSplitterKeyAction({ key, width, wrapWidth, sidePanelWidth = 0, step = CHAT_SPLITTER_KEY_STEP } = {}) {
  const current = clampChatListWidth(width, wrapWidth, sidePanelWidth);
  if (key === 'Escape') return { handled: true, nextWidth: current, commit: false, cancel: true };
  const bounds = chatListWidthBounds(wrapWidth, sidePanelWidth);
  if (!bounds.resizable) return null;
  const delta = finite(step) ? Math.max(1, step) : CHAT_SPLITTER_KEY_STEP;
  let next;
  if (key === 'ArrowLeft') next = current - delta;
  else if (key === 'ArrowRight') next = current + delta;
  else if (key === 'Home') next = bounds.min;
  else if (key === 'End') next = bounds.max;
  else return null;
  return { handled: true, nextWidth: clampChatListWidth(next, wrapWidth, sidePanelWidth), commit: true, cancel: false };
}

export function chatSplitterA11y(width, wrapWidth, sidePanelWidth = 0) {
  const bounds = chatListWidthBounds(wrapWidth, sidePanelWidth);
  return {
    role: 'separator',
    tabIndex: bounds.resizable ? 0 : -1,
    ariaDisabled: bounds.resizable ? 'false' : 'true',
    ariaOrientation: 'vertical',
    ariaLabel: 'Resize Chats list',
    ariaValueMin: bounds.min,
    ariaValueMax: bounds.max,
    ariaValueNow: clampChatListWidth(width, wrapWidth, sidePanelWidth),
  };
}

/** The splitter between the Chats list and its conversation pane. */
export function chatSplitterMarkup(width, wrapWidth, sidePanelWidth = 0) {
  const a11y = chatSplitterA11y(width, wrapWidth, sidePanelWidth);
  return `<div class="chat-splitter" data-chat-splitter role="${a11y.role}" tabindex="${a11y.tabIndex}"`
    + ` aria-disabled="${a11y.ariaDisabled}" aria-orientation="${a11y.ariaOrientation}" aria-label="${a11y.ariaLabel}"`
    + ` aria-valuemin="${a11y.ariaValueMin}" aria-valuemax="${a11y.ariaValueMax}" aria-valuenow="${a11y.ariaValueNow}"></div>`;
}

// The collaboration drawer on the right of a conversation.
export function collabPanelWidthBounds({ wrapWidth, listWidth, infoWidth = 0 } = {}) {
  let room = Number(wrapWidth) - Number(listWidth) - CHAT_PANE_MIN_WIDTH - (Number(infoWidth) || 0);
  if (!Number.isFinite(room) || room <= 0) room = COLLAB_PANEL_MIN;
  return { min: COLLAB_PANEL_MIN, max: Math.max(COLLAB_PANEL_MIN, Math.min(COLLAB_PANEL_MAX, room)) };
}

export function collabPanelWidth(narrow, wanted, bounds = { min: COLLAB_PANEL_MIN, max: COLLAB_PANEL_MAX }) {
  const base = finite(wanted) && wanted > 0 ? wanted : narrow ? 300 : 360;
  return Math.round(Math.min(bounds.max, Math.max(bounds.min, base)));
}
