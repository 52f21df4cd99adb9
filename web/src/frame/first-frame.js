// Runs a start-up step once the page's first frame has been drawn, not just
// rendered into the document: work whose answer would be drawn before that
// frame (the data store's first snapshot, when the daemons already serve)
// otherwise holds the window blank until the filled screen is laid out.
//
// A view that draws no frames (hidden, or a host without frames) must not
// hold the step back: it then runs at once, and in any case after
// `fallbackMs`.
export function afterFirstFrame(step, { win = globalThis, fallbackMs = 1000 } = {}) {
  let ran = false;
  const run = () => {
    if (ran) return;
    ran = true;
    step();
  };
  if (typeof win.requestAnimationFrame !== 'function' || win.document?.visibilityState === 'hidden') {
    run();
    return;
  }
  // A frame callback runs before that frame is drawn; a task queued from it
  // runs after.
  win.requestAnimationFrame(() => win.setTimeout(run, 0));
  win.setTimeout(run, fallbackMs);
}
