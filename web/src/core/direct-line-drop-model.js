// The one admission of files dropped or picked for a composer: what can be
// proved from the facts the native side measured is refused early, with one
// sentence per kind of refusal. Pure: no I/O, no imports.

export const DIRECT_LINE_MAX_TASK_FILES = 8;
export const DIRECT_LINE_MAX_TASK_FILE_BYTES = 100_000_000;
export const DIRECT_LINE_DROP_SOURCES = Object.freeze(['os_drop', 'picker']);
export const DIRECT_LINE_DROP_TRANSPORTS = Object.freeze(['native', 'webview']);
export const DIRECT_LINE_DROP_DISPOSITIONS = Object.freeze(['delivered', 'cancelled']);
export const DIRECT_LINE_ITEM_KINDS = Object.freeze(['os_file', 'os_directory', 'os_unreadable', 'os_not_local', 'web_text']);
export const DIRECT_LINE_ITEM_VERDICTS = Object.freeze(['accepted', 'duplicate', 'directory', 'not_a_file', 'unreadable',
  'not_local', 'too_large', 'over_limit']);
export const DIRECT_LINE_DROP_OUTCOMES = Object.freeze(['accepted', 'partial', 'refused', 'unchanged']);
export const DIRECT_LINE_DROP_FOCUS = Object.freeze(['composer', 'attach_button', 'none']);
export const DIRECT_LINE_DROP_PROBE_TIMEOUT_MS = 5_000;
export const DIRECT_LINE_FILE_PICKER_REFUSED = "Quillmere couldn't open the file chooser. Try again.";
export const FILE_NOT_LOCAL_MESSAGE = "This file isn't on this computer. Copy it to a local folder (or download it) and try again.";
export const DIRECT_LINE_DROP_BUSY_REFUSAL = "Files can't be added while this is sending. Try again once it goes out.";

const isPlain = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const oneOf = (value, list, fallback) => (list.includes(trimmed(value)) ? trimmed(value) : fallback);
const megabytes = Math.round(DIRECT_LINE_MAX_TASK_FILE_BYTES / 1_000_000);
const [ALL_ACCEPTED, PARTIAL, REFUSED, UNCHANGED] = DIRECT_LINE_DROP_OUTCOMES;
const [TO_COMPOSER, TO_ATTACH_BUTTON, FOCUS_STAYS] = DIRECT_LINE_DROP_FOCUS;

// One sentence per kind of refusal, in this order: [count key, one, several].
const REFUSALS = [
  ['not_a_file', "One item wasn't a file from this computer.", "{n} items weren't files from this computer."],
  ['unverified', "One item couldn't be added.", "{n} items couldn't be added."],
  ['directory', "One folder wasn't added — attach the files inside it instead.",
    "{n} folders weren't added — attach the files inside them instead."],
  ['not_local', FILE_NOT_LOCAL_MESSAGE,
    "{n} files aren't on this computer. Copy them to a local folder (or download them) and try again."],
  ['unreadable', "One file couldn't be read.", "{n} files couldn't be read."],
  ['too_large', `One file is over the ${megabytes} MB limit.`, `{n} files are over the ${megabytes} MB limit.`],
  ['duplicate', 'One file is already attached.', '{n} files are already attached.'],
  ['over_limit', `Only ${DIRECT_LINE_MAX_TASK_FILES} files can be attached at once — one didn't fit.`,
    `Only ${DIRECT_LINE_MAX_TASK_FILES} files can be attached at once — {n} didn't fit.`],
];

function normalizeAttached(attached) {
  const seen = new Set();
  const files = [];
  for (const entry of Array.isArray(attached) ? attached : []) {
    if (!isPlain(entry) || typeof entry.path !== 'string' || !entry.path.trim() || seen.has(entry.path)) continue;
    seen.add(entry.path);
    files.push({ path: entry.path });
  }
  return files;
}

function classify(item) {
  if (!isPlain(item)) return { kind: null, name: '', detail: typeof item === 'string' ? 'string_item' : 'malformed' };
  const name = trimmed(item.name);
  const kind = trimmed(item.kind);
  if (!DIRECT_LINE_ITEM_KINDS.includes(kind)) return { kind: null, name, detail: 'unclassified' };
  return { kind, name, item };
}

/**
 * Admits dropped or picked items against the files already held. Answers the
 * whole list to hold, the new entries, one verdict per item (never a path),
 * the counts, the refusal sentence, where focus goes and whether anything
 * was added.
 */
export function admitDirectLineFiles(payload = {}, { attached = [], busy = false } = {}) {
  const source = oneOf(payload?.source, DIRECT_LINE_DROP_SOURCES, 'os_drop');
  const transport = oneOf(payload?.transport, DIRECT_LINE_DROP_TRANSPORTS, 'webview');
  const disposition = oneOf(payload?.disposition, DIRECT_LINE_DROP_DISPOSITIONS, 'delivered');
  const settledFocus = source === 'picker' ? TO_ATTACH_BUTTON : TO_COMPOSER;
  const idleFocus = source === 'picker' ? TO_ATTACH_BUTTON : FOCUS_STAYS;
  const files = normalizeAttached(attached);
  const counts = Object.fromEntries([...DIRECT_LINE_ITEM_VERDICTS, 'unverified'].map((verdict) => [verdict, 0]));
  const result = (fields) => Object.freeze({ outcome: UNCHANGED, files, accepted: [], items: [], counts, refusal: '',
    focus: idleFocus, added: false, ...fields });
  if (busy === true) return result({ outcome: REFUSED, refusal: DIRECT_LINE_DROP_BUSY_REFUSAL });
  const raw = Array.isArray(payload?.items) ? Array.from(payload.items) : [];
  if (disposition === 'cancelled' || raw.length === 0) return result({});

  const held = new Set(files.map((file) => file.path));
  const accepted = [];
  const items = raw.map((entry, index) => {
    const one = classify(entry);
    let { detail = '' } = one;
    let verdict;
    let sizeKnown = false;
    let unverified = false;
    if (one.kind === null || (one.kind !== 'web_text' && transport === 'webview')) {
      verdict = 'not_a_file';
      unverified = true;
      if (one.kind !== null) detail = 'webview_transport';
    } else if (one.kind === 'web_text') {
      verdict = 'not_a_file';
      detail = 'web_text';
    } else if (one.kind === 'os_unreadable') verdict = 'unreadable';
    else if (one.kind === 'os_not_local') verdict = 'not_local';
    else if (typeof one.item.path !== 'string' || !one.item.path.trim()) {
      verdict = 'not_a_file';
      unverified = true;
      detail = 'empty_path';
    } else if (one.kind === 'os_directory') verdict = 'directory';
    else {
      const size = one.item.sizeBytes;
      let bytes = null;
      if (size !== undefined && size !== null) {
        if (typeof size === 'number' && Number.isFinite(size) && size >= 0) bytes = size;
        else detail = 'size_unusable';
      }
      sizeKnown = bytes !== null;
      const path = one.item.path;
      if (held.has(path)) verdict = 'duplicate';
      else if (bytes !== null && bytes > DIRECT_LINE_MAX_TASK_FILE_BYTES) verdict = 'too_large';
      else if (files.length >= DIRECT_LINE_MAX_TASK_FILES) verdict = 'over_limit';
      else {
        verdict = 'accepted';
        held.add(path);
        files.push({ path });
        accepted.push({ path });
      }
    }
    counts[verdict] += 1;
    if (unverified) counts.unverified += 1;
    return Object.freeze({ index, name: one.name, verdict, detail, sizeKnown });
  });

  const refused = items.length - accepted.length;
  let outcome = REFUSED;
  if (!refused) outcome = ALL_ACCEPTED;
  else if (accepted.length) outcome = PARTIAL;
  const sentences = [];
  if (refused) {
    for (const [key, one, several] of REFUSALS) {
      const n = key === 'not_a_file' ? counts.not_a_file - counts.unverified : counts[key];
      if (n > 0) sentences.push(n === 1 ? one : several.replace('{n}', String(n)));
    }
  }
  return result({ outcome, accepted, items, refusal: sentences.join(' '), focus: accepted.length ? settledFocus : idleFocus,
    added: accepted.length > 0 });
}
