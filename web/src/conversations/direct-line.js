// What the Profile uses of conversations while the Chats area is not built:
// the way to an orvik's own conversation, the read of its conversation
// extras and its presence word.

import { state } from '../core/app-state.js';
import { directKey } from './conversation-list-model.js';

const hooks = { render: () => {}, store: null };

/** Bound once at start by the page's entry module. */
export function installDirectLine({ render, store } = {}) {
  if (typeof render === 'function') hooks.render = render;
  hooks.store = store ?? null;
}

const activeRow = (orvikId) => (Array.isArray(state.projection?.roster) ? state.projection.roster : [])
  .find((row) => row?.orvik_id === orvikId && row.archived !== true && row.status !== 'archived');

/** Opens the Chats route on an active orvik's own conversation; nothing for an archived or unknown one. */
export function openOrvikDirectLine(orvikId) {
  const id = String(orvikId ?? '');
  if (!id || !activeRow(id)) return;
  state.selectedOrvikId = id;
  state.chats = { ...(state.chats ?? {}), selected: directKey(id) };
  state.view = 'chats';
  hooks.render();
}

/** The conversation extras of an orvik; read once the Chats area reads them. */
export function loadBriefExtras() {}

// Presence has one reading, the Chats list model's.
export { presenceView } from './conversation-list-model.js';
