// Where the toast floats. It lies over the screen at the window's top right
// and takes no room of its own, so nothing under it moves as it comes and
// goes; where a control lies under that place (a screen's own buttons at
// its top right), it is moved clear of them: down the right side past the
// controls, else down the left side, else it stays at the top right. The
// place is read from what the engine drew (hit tests, which see through
// nothing a scroller clips away), once a paint with a toast has been laid out.

const CONTROLS = 'button, input, select, textarea, a[href], summary, [contenteditable="true"], [role="button"],'
  + ' [tabindex]:not([tabindex="-1"])';
// The toast's own place: 18 px from the window's right, 58 px from its top.
export const TOAST_RIGHT = 18;
export const TOAST_TOP = 58;
// Apart from a control it is moved clear of.
export const TOAST_MARGIN = 8;
const PROBE_STEP = 12;

/**
 * The place of a `size` toast inside `area` (the window's part the screen
 * shows) clear of the controls that `controlBelow(rect)` finds under a rect
 * (the lowest bottom of such a control, or null where none is): the top
 * right, else the first clear place down the right side, then down the left;
 * where neither side has one, the top right.
 */
export function toastPlace(area, size, controlBelow, { right = TOAST_RIGHT, top = TOAST_TOP, margin = TOAST_MARGIN } = {}) {
  const width = Math.min(size.width, Math.max(0, area.right - area.left - 2 * right));
  const first = Math.max(area.top, top);
  const sides = [area.right - right - width, area.left + right];
  for (const left of sides) {
    let at = first;
    for (let step = 0; step < 8 && at + size.height <= area.bottom; step += 1) {
      const below = controlBelow({ left, top: at, right: left + width, bottom: at + size.height });
      if (below === null) return { left, top: at };
      at = Math.max(at + 1, below + margin);
    }
  }
  return { left: sides[0], top: first };
}

// The bottom of the lowest control the engine shows under `rect`, sampled on
// a grid of hit tests; the toast's own strip is not hit while it is measured.
function controlBelowIn(doc) {
  return (rect) => {
    let bottom = null;
    for (let y = rect.top; y <= rect.bottom; y += PROBE_STEP) {
      for (let x = rect.left; x <= rect.right; x += PROBE_STEP) {
        const hit = doc.elementFromPoint(Math.min(x, rect.right - 1), Math.min(y, rect.bottom - 1));
        const control = hit?.closest?.(CONTROLS);
        if (!control) continue;
        const box = control.getBoundingClientRect();
        if (bottom === null || box.bottom > bottom) bottom = box.bottom;
      }
    }
    return bottom;
  };
}

/** Places the toast of `slot` over `gallery` (the screen's area); nothing when no toast shows. */
export function placeToast(slot, gallery, doc = globalThis.document) {
  const stack = slot?.firstElementChild;
  if (!stack || !gallery || typeof doc?.elementFromPoint !== 'function') return;
  const box = gallery.getBoundingClientRect();
  const view = doc.defaultView;
  const area = { left: box.left, top: 0, right: view?.innerWidth ?? box.right,
    bottom: Math.min(box.bottom, view?.innerHeight ?? box.bottom) };
  stack.style.visibility = 'hidden';
  stack.style.pointerEvents = 'none';
  const own = stack.getBoundingClientRect();
  const place = toastPlace(area, { width: own.width, height: own.height }, controlBelowIn(doc));
  stack.style.right = 'auto';
  stack.style.bottom = 'auto';
  stack.style.left = `${Math.round(place.left)}px`;
  stack.style.top = `${Math.round(place.top)}px`;
  stack.style.visibility = '';
  stack.style.pointerEvents = '';
}
