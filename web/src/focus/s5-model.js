// Two helpers of the owner's line across orviks: every note of every line
// in one list, and the orvik the page opens when none is chosen yet (the
// frame's own rule, which picks it at each publication).

export { chooseFocusBot } from '../core/app-state.js';

const idText = (value) => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');

/** The notes of every orvik's line as one list; a note without an orvik is given the one it was kept under. */
export function flattenOwnerLines(lines) {
  const entries = lines instanceof Map ? [...lines.entries()]
    : lines !== null && typeof lines === 'object' ? Object.entries(lines) : [];
  const out = [];
  for (const [orvikId, notes] of entries) {
    for (const note of Array.isArray(notes) ? notes : []) {
      if (note === null || typeof note !== 'object') continue;
      out.push(idText(note.orvik_id) ? note : { ...note, orvik_id: orvikId });
    }
  }
  return out;
}
