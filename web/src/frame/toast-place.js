// Where the toast floats. It lies over the screen at the window's foot and
// takes no room of its own, so nothing under it moves as it comes and goes;
// it is placed clear of the controls it would lie over (a composer, a form's
// buttons): at the foot's right, else its left, else lifted above them. The
// place is read from what the engine drew (hit tests, which see through
// nothing a scroller clips away), once a paint with a toast has been laid out.

const CONTROLS = 'button, input, select, textarea, a[href], summary, [contenteditable="true"], [role="button"],'
  + ' [tabindex]:not([tabindex="-1"])';
export const TOAST_MARGIN = 12;
const PROBE_STEP = 12;

/**
 * The place of a `size` toast inside `area` clear of the controls that
 * `controlUnder(rect)` finds under a rect (the highest such control's top, or
 * null where none is): the lowest clear place at the right, then at the left;
 * where neither side has one, the foot's right.
 */
export function toastPlace(area, size, controlUnder, margin = TOAST_MARGIN) {
  const width = Math.min(size.width, Math.max(0, area.right - area.left - 2 * margin));
  const foot = area.bottom - margin - size.height;
  const sides = [area.right - margin - width, area.left + margin];
  let best = null;
  for (const left of sides) {
    let top = foot;
    for (let step = 0; step < 8 && top >= area.top + margin; step += 1) {
      const under = controlUnder({ left, top, right: left + width, bottom: top + size.height });
      if (under === null) {
        if (!best || top > best.top) best = { left, top };
        break;
      }
      top = Math.min(top - 1, under - margin - size.height);
    }
    if (best && best.top === foot) break;
  }
  return best ?? { left: sides[0], top: foot };
}

// The top of the highest control the engine shows under `rect`, sampled on a
// grid of hit tests; the toast's own strip is not hit while it is measured.
function controlUnderIn(doc) {
  return (rect) => {
    let top = null;
    for (let y = rect.top; y <= rect.bottom; y += PROBE_STEP) {
      for (let x = rect.left; x <= rect.right; x += PROBE_STEP) {
        const hit = doc.elementFromPoint(Math.min(x, rect.right - 1), Math.min(y, rect.bottom - 1));
        const control = hit?.closest?.(CONTROLS);
        if (!control) continue;
        const box = control.getBoundingClientRect();
        if (top === null || box.top < top) top = box.top;
      }
    }
    return top;
  };
}

/** Places the toast of `slot` over `gallery` (the screen's area); nothing when no toast shows. */
export function placeToast(slot, gallery, doc = globalThis.document) {
  const stack = slot?.firstElementChild;
  if (!stack || !gallery || typeof doc?.elementFromPoint !== 'function') return;
  const box = gallery.getBoundingClientRect();
  const area = { left: box.left, top: box.top, right: box.right, bottom: Math.min(box.bottom, doc.defaultView?.innerHeight ?? box.bottom) };
  stack.style.visibility = 'hidden';
  stack.style.pointerEvents = 'none';
  const own = stack.getBoundingClientRect();
  const place = toastPlace(area, { width: own.width, height: own.height }, controlUnderIn(doc));
  stack.style.right = 'auto';
  stack.style.bottom = 'auto';
  stack.style.left = `${Math.round(place.left)}px`;
  stack.style.top = `${Math.round(place.top)}px`;
  stack.style.visibility = '';
  stack.style.pointerEvents = '';
}
