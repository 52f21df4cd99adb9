// Boxes whose height follows their words and their width (composers, role
// boxes). Measuring a box lays the page out, so a paint measures only a box
// whose words changed, or whose height a repaint took away (a box's markup
// carries no height: morphing it back drops the one set on it); a change of
// width is reported by a resize observer, which measures the box then, never
// inside a paint. Without an observer the paint compares the width itself.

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
