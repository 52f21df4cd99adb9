// What the Team board's parts share: the page's repaint, data store and
// frame request, given once at install, and the few helpers each of them
// reads rows and marks with.

import { escapeHtml } from '../core/markup.js';

export const boardHooks = {
  render: () => {},
  store: null,
  requestFrame: (fn) => (globalThis.requestAnimationFrame ?? ((cb) => setTimeout(cb, 0)))(fn),
};
export const render = () => boardHooks.render();
export const idOf = (row) => String(row?.orvik_id ?? '').trim();
export const attr = (value) => escapeHtml(String(value ?? ''));
export const doc = () => globalThis.document;
export const findMarked = (name, value) => Array.from(doc()?.querySelectorAll(`[${name}]`) ?? [])
  .find((el) => el.getAttribute(name) === value) ?? null;
