// Boxes whose height follows their words and their width (composers, role
// boxes). Measuring a box lays the page out, so a paint measures only a box
// whose words changed, or whose height was taken away (a repaint keeps it,
// but markup that gives the box a style of its own replaces it); a change of
// width is reported by a resize observer, which measures the box then, never
// inside a paint. Without an observer the paint compares the width itself.

// Every box holding a height a measure set on it: a repaint keeps that
// height (dom-morph.js), so an unchanged box is not measured again.
const sizedBoxes = new WeakSet();

/** Whether the box holds the height a measure set on it (its inline style is the page's, not its markup's). */
export function holdsMeasuredHeight(box) {
  return sizedBoxes.has(box);
}

/**
 * `measure(box)` sets one box's height; it calls `noteMeasured(box, words)`
 * once that height is set, handing it the width read before that change
 * where it has one (read after it, the width lays the page out again).
 */
export function createMeasuredBoxes(measure) {
  const measuredAs = new WeakMap();
  const Observer = globalThis.ResizeObserver;
  const observer = typeof Observer === 'function' ? new Observer((entries) => {
    for (const { target } of entries) {
      const held = measuredAs.get(target);
      // Read after the layout that reported the change: nothing new is laid out.
      if (held && target.isConnected && held.width !== target.clientWidth) measure(target);
    }
  }) : null;
  return {
    noteMeasured(box, words, width = box.clientWidth) {
      measuredAs.set(box, { words, width, height: box.style.height });
      if (box.style.height) sizedBoxes.add(box);
      else sizedBoxes.delete(box);
      observer?.observe(box);
    },
    /** Whether a paint has to measure the box: never measured, its words changed or its height was taken away. */
    stale(box, words) {
      const held = measuredAs.get(box);
      return !held || held.words !== words || held.height !== box.style.height
        || (!observer && held.width !== box.clientWidth);
    },
  };
}
