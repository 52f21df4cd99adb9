// The Chats context menu as drawn: which handler attribute each verb of the
// menu model carries, the rows and the box of an open menu, and the roving
// focus that survives repaints. The verbs themselves (labels, reasons,
// settled words) come from the menu model alone; an item whose id has no
// handler here is not drawn.

import { escapeHtml } from '../core/markup.js';

export const CHAT_MENU_ACTION_ATTRS = Object.freeze({
  message: Object.freeze({
    reply: 'data-cv-msgreply',
    'copy-text': 'data-cv-msgcopy',
    forward: 'data-cv-msgforward',
    collaborate: 'data-cv-msgcollab',
    select: 'data-cv-msgselect',
    delete: 'data-cv-msgdelete',
    'cancel-task': 'data-cv-msgcanceltask',
    'reply-on-phone': 'data-cv-msgreplyphone',
  }),
  'list-row': Object.freeze({
    collaborate: 'data-cv-rowcollab',
    open: 'data-cv-open',
    pin: 'data-cv-pin',
    'mark-as-read': 'data-cv-rowread',
    mute: 'data-cv-rowmute',
    'remove-group': 'data-cv-rowremovegroup',
    'edit-contact-name': 'data-cv-editname',
    'edit-contact-note': 'data-cv-editnote',
    'remove-contact': 'data-cv-rowremove',
    'group-name': 'data-cv-gmetaname',
    'group-announcement': 'data-cv-gmetaann',
    info: 'data-cv-rowinfo',
    'add-members': 'data-cv-rowaddmembers',
    contacts: 'data-cv-rowcontacts',
    activity: 'data-cv-rowactivity',
    'always-allowed': 'data-cv-rowrules',
  }),
});

const MENU_WIDTH_ROOM = 200;
const MENU_HEIGHT_ROOM = 260;

/** The model's items that have a handler, each with its attribute. */
export function drawnMenuItems(surface, items) {
  const attrs = CHAT_MENU_ACTION_ATTRS[surface] ?? {};
  return (Array.isArray(items) ? items : [])
    .filter((item) => Object.hasOwn(attrs, item?.id))
    .map((item) => ({ ...item, attr: attrs[item.id] }));
}

/** The roving position: clamped to the enabled items, 0 when there are none or it is not a number. */
export function ctxMenuActiveIndex(activeIndex, count) {
  const n = Math.max(0, Math.floor(Number(count) || 0));
  if (n === 0) return 0;
  const at = Number(activeIndex);
  if (!Number.isFinite(at)) return 0;
  return Math.min(n - 1, Math.max(0, Math.floor(at)));
}

/** The rows of one menu; `value` goes into each row's action attribute. */
export function chatMenuRows(surface, items, value, activeIndex = 0) {
  const drawn = drawnMenuItems(surface, items);
  const active = ctxMenuActiveIndex(activeIndex, drawn.filter((item) => item.enabled !== false).length);
  let enabledAt = -1;
  return drawn.map((item) => {
    const enabled = item.enabled !== false;
    if (enabled) enabledAt += 1;
    const tab = enabled && enabledAt === active ? '0' : '-1';
    const greyed = enabled ? '' : ` disabled title="${escapeHtml(item.reason ?? '')}"`;
    return `<button type="button" role="menuitem" tabindex="${tab}"${item.danger ? ' class="danger"' : ''}`
      + ` ${item.attr}="${escapeHtml(value)}"${greyed}>${escapeHtml(item.label)}</button>`;
  }).join('');
}

/** Where a menu anchored at (x, y) is placed inside a window of the given size. */
export function ctxMenuPosition(x, y, width, height) {
  const w = Number(width) > 0 ? Number(width) : 1200;
  const h = Number(height) > 0 ? Number(height) : 800;
  return { x: Math.min(Number(x) || 0, w - MENU_WIDTH_ROOM), y: Math.min(Number(y) || 0, h - MENU_HEIGHT_ROOM) };
}

/** The box of an open menu holding its rows. */
export function chatCtxMenuMarkup({ surface, items, value, x, y, activeIndex, width, height }) {
  const place = ctxMenuPosition(x, y, width, height);
  const label = surface === 'message' ? 'Message actions' : 'Conversation actions';
  return `<div class="ctx-menu" data-v6 role="menu" aria-label="${label}" style="left: ${place.x}px; top: ${place.y}px">`
    + `${chatMenuRows(surface, items, value, activeIndex)}</div>`;
}

const quoted = (value) => String(value ?? '').replace(/\\/g, '\\\\').replace(/"/g, '\\"');

/** The element that opened the menu, to hand focus back to: the ⋯ button, else the row or the bubble. */
export function ctxMenuTriggerSelector(menu) {
  if (!menu) return '';
  if (menu.returnTo) return menu.returnTo;
  return menu.type === 'msg' ? `[data-cv-mid="${quoted(menu.mid)}"]` : `[data-cv-row="${quoted(menu.key)}"]`;
}

/** The enabled items of the drawn menu, in order. */
export function ctxMenuItems(doc = globalThis.document) {
  const menu = doc?.querySelector?.('.ctx-menu');
  if (!menu) return [];
  return Array.from(menu.querySelectorAll('[role="menuitem"]')).filter((item) => !item.disabled);
}

/**
 * After every paint: an open menu takes focus onto its active item, but only
 * from nothing, the body, the menu itself or the trigger (a composer the
 * owner types in keeps it); a closed menu hands focus back to its trigger
 * once, only when focus fell to the body.
 */
export function syncCtxMenuFocus(menu, { doc = globalThis.document, pendingReturn = '' } = {}) {
  if (!doc) return;
  const active = doc.activeElement;
  const idle = !active || active === doc.body;
  if (!menu) {
    if (pendingReturn && idle) doc.querySelector(pendingReturn)?.focus?.();
    return;
  }
  const box = doc.querySelector('.ctx-menu');
  if (!box) return;
  const trigger = doc.querySelector(ctxMenuTriggerSelector(menu));
  if (!(idle || box.contains(active) || (trigger && trigger.contains(active)))) return;
  const items = ctxMenuItems(doc);
  const at = ctxMenuActiveIndex(menu.activeIndex, items.length);
  items.forEach((item, index) => item.setAttribute('tabindex', index === at ? '0' : '-1'));
  if (items[at] && active !== items[at]) items[at].focus();
}
