// Stored records of the page's first start. The display record lives here
// because it is read and normalised at the same moment as the first-run
// record, before the first paint.

export const DISPLAY_PREFERENCES_KEY = 'quillmere.desktop.display.v1';
const DISPLAY_VERSION = 3;
const THEMES = new Set(['day', 'dark']);

export function normalizeDisplayPreferences(value) {
  const ok = value !== null && typeof value === 'object' && !Array.isArray(value)
    && value.version === DISPLAY_VERSION && THEMES.has(value.theme);
  return { version: DISPLAY_VERSION, theme: ok ? value.theme : 'day' };
}

// Writes are best effort: a storage that refuses keeps the in-memory value
// in force for this run.
export function persistDisplayPreferences(storage, value) {
  const record = normalizeDisplayPreferences(value);
  try {
    storage?.setItem(DISPLAY_PREFERENCES_KEY, JSON.stringify(record));
  } catch {
    // Nothing to do: the page keeps working with what it has.
  }
  return record;
}

// Any other shape than the current record becomes the default, and the
// normalised record is written back at once.
export function loadDisplayPreferences(storage) {
  let stored = null;
  try {
    const text = storage?.getItem(DISPLAY_PREFERENCES_KEY);
    stored = typeof text === 'string' ? JSON.parse(text) : null;
  } catch {
    stored = null;
  }
  return persistDisplayPreferences(storage, stored);
}
