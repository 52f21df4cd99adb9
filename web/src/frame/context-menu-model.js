// Keyboard movement inside an open context menu and where a keyboard-opened
// menu is anchored. The Chats surface draws and fills the menu; the frame
// only opens, moves and closes it.

export const CTX_MENU_MOVE_KEYS = Object.freeze(['ArrowDown', 'ArrowUp', 'Home', 'End']);

/**
 * The index a movement key lands on among `count` enabled items, with
 * `current` the focused one (-1 when none): arrows wrap, Home and End jump.
 * Answers -1 for any other key or an empty menu.
 */
export function nextMenuIndex(key, current, count) {
  const n = Math.max(0, Math.floor(Number(count) || 0));
  if (n === 0 || !CTX_MENU_MOVE_KEYS.includes(key)) return -1;
  const at = Number.isInteger(current) && current >= 0 && current < n ? current : -1;
  if (key === 'Home') return 0;
  if (key === 'End') return n - 1;
  if (key === 'ArrowDown') return at === -1 ? 0 : (at + 1) % n;
  return at === -1 ? n - 1 : (at - 1 + n) % n;
}

// The ContextMenu key, or Shift+F10, asks for the keyboard menu.
export function isContextMenuKey(event) {
  return event?.key === 'ContextMenu' || (event?.key === 'F10' && event?.shiftKey === true);
}

// A keyboard-opened menu sits at the anchor's left edge and bottom.
export function keyboardMenuAnchor(rect) {
  return { x: Math.round(Number(rect?.left) || 0), y: Math.round(Number(rect?.bottom) || 0) };
}

/** Moves focus among the enabled menu items of `menu`; answers the new index or -1. */
export function moveMenuFocus(menu, key) {
  if (!menu) return -1;
  const items = Array.from(menu.querySelectorAll('[role="menuitem"]'))
    .filter((item) => !item.disabled && item.getAttribute('aria-disabled') !== 'true');
  const current = items.indexOf(menu.ownerDocument.activeElement);
  const next = nextMenuIndex(key, current, items.length);
  if (next < 0) return -1;
  items.forEach((item, index) => item.setAttribute('tabindex', index === next ? '0' : '-1'));
  items[next].focus();
  return next;
}
