// Boxes whose height follows their words and their width (composers, role
// boxes). Measuring a box lays the page out, so a paint measures only a box
// whose words changed; a change of width is reported by a resize observer,
// which measures the box then, never inside a paint. Without an observer the
// paint compares the width itself.

/**
 * `measure(box)` sets one box's height; it calls `noteMeasured(box, words)`
 * once it has laid the box out.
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
    noteMeasured(box, words) {
      measuredAs.set(box, { words, width: box.clientWidth });
      observer?.observe(box);
    },
    /** Whether a paint has to measure the box: never measured, or its words changed. */
    stale(box, words) {
      const held = measuredAs.get(box);
      return !held || held.words !== words || (!observer && held.width !== box.clientWidth);
    },
  };
}
