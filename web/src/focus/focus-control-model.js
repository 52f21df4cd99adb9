// What a Focus control write (enable, pause, resume, stop) means against the
// latest Focus reading. The Focus screens come later; until they do there is
// no view of a control write to give.

export function focusControlResult() {
  return null;
}
