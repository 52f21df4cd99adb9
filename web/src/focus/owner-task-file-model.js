// The files a task carries, as the page may show them: every row rebuilt
// from an allow-list, the daemon's prose scrubbed of anything that looks
// like a location or a digest, and actions offered only for a file whose
// bytes the daemon says are there. Pure: no I/O, no imports.

export const TASK_FILE_ACTION_LABELS = Object.freeze({ open: 'Open', reveal: 'Show in folder', save_a_copy: 'Save a copy…' });
export const TASK_FILE_STATUSES = Object.freeze(['available', 'file_missing', 'blocked', 'unreadable']);
export const TASK_FILE_ROLES = Object.freeze(['order_attachment', 'report_attachment']);
export const TASK_FILE_ADDED_BY = Object.freeze(['owner', 'agent']);
export const TASK_FILE_STATUS_SENTENCES = Object.freeze({
  file_missing: 'Quillmere no longer has a copy of this file.',
  blocked: 'Quillmere cannot open this file.',
  unreadable: 'This file could not be read.',
});
export const TASK_FILE_NAME_BOUND = 200;
export const TASK_FILE_NAME_TAIL = 24;
export const TASK_FILE_MESSAGE_BOUND = 300;
export const TASK_FILE_LABEL_BOUND = 120;

const VERBS = Object.freeze(Object.keys(TASK_FILE_ACTION_LABELS));
const isPlain = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const trimmedText = (value) => (typeof value === 'string' ? value.trim() : '');

const HIDDEN_LOCATORS = Object.freeze([
  /[A-Za-z]:[\\/]/,
  /[^\s]\\[^\s]/,
  /(^|[^\w.-])[~/][^\s]*\/[^\s]/,
  /([^\s/]+\/){2,}[^\s/]+/,
  /[^\s/]+\/[^\s/]*\.[A-Za-z0-9]{1,8}(?![A-Za-z0-9])/,
  /\b[0-9a-f]{32,}\b/i,
]);

/** True when the text holds something that reads as a path, a drive or a digest. */
export function containsHiddenLocator(value) {
  const text = trimmedText(value);
  return HIDDEN_LOCATORS.some((pattern) => pattern.test(text));
}

/** One line: control and format characters (bidirectional overrides among them) removed, trimmed. */
export function taskFileOneLine(value) {
  return trimmedText(value).replace(/[\p{Cc}\p{Cf}]/gu, '').trim();
}

/** The last segment of a name, bounded; '' when there is none. */
export function taskFileDisplayName(value) {
  const segments = taskFileOneLine(value).split(/[/\\]+/);
  const last = segments[segments.length - 1].trim();
  if (!last || last === '.' || last === '..') return '';
  const chars = Array.from(last);
  if (chars.length <= TASK_FILE_NAME_BOUND) return last;
  return `${chars.slice(0, TASK_FILE_NAME_BOUND - TASK_FILE_NAME_TAIL - 1).join('')}…${chars.slice(-TASK_FILE_NAME_TAIL).join('')}`;
}

const UNITS = Object.freeze(['B', 'KB', 'MB', 'GB', 'TB']);

/** "1.5 KB", "1 MB", "0 B"; '' for a size that is missing or unusable. */
export function taskFileSizeLabel(value) {
  if (value === null || value === undefined || value === '') return '';
  const bytes = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : Number.NaN;
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  let amount = bytes;
  let unit = 0;
  while (amount >= 1024 && unit < UNITS.length - 1) {
    amount /= 1024;
    unit += 1;
  }
  let shown = amount >= 10 || unit === 0 ? Math.round(amount) : Math.round(amount * 10) / 10;
  if (shown === 1024 && unit < UNITS.length - 1) {
    shown = 1;
    unit += 1;
  }
  return `${shown} ${UNITS[unit]}`;
}

/** One daemon row made safe to show, or null when it cannot be explained. */
export function normalizeTaskFileRow(payload, { taskId = '', refId = '' } = {}) {
  const row = isPlain(payload?.data) ? payload.data : payload;
  if (!isPlain(row)) return null;
  const ref = trimmedText(row.ref_id);
  const task = trimmedText(row.task_id);
  if (!ref || !task) return null;
  if ((trimmedText(taskId) && task !== trimmedText(taskId)) || (trimmedText(refId) && ref !== trimmedText(refId))) return null;
  const status = trimmedText(row.status);
  if (!TASK_FILE_STATUSES.includes(status)) return null;
  const name = taskFileDisplayName(row.file_name);
  if (!name) return null;
  const role = trimmedText(row.role);
  const addedBy = trimmedText(row.added_by);
  if ((role && !TASK_FILE_ROLES.includes(role)) || (addedBy && !TASK_FILE_ADDED_BY.includes(addedBy))) return null;
  if (!Array.isArray(row.actions)) return null;
  const actions = [];
  for (const entry of row.actions) {
    const verb = trimmedText(entry);
    if (!VERBS.includes(verb) || actions.includes(verb)) return null;
    actions.push(verb);
  }
  if ((status === 'available') !== (actions.length > 0)) return null;
  const size = row.size_bytes;
  const message = taskFileOneLine(row.message);
  const label = Array.from(taskFileOneLine(row.task_label)).slice(0, TASK_FILE_LABEL_BOUND).join('').trim();
  return Object.freeze({
    refId: ref,
    taskId: task,
    name,
    sizeBytes: typeof size === 'number' && Number.isFinite(size) && size >= 0 ? size : null,
    status,
    role,
    addedBy,
    taskLabel: containsHiddenLocator(label) ? '' : label,
    actions: Object.freeze(actions),
    message: Array.from(message).length > TASK_FILE_MESSAGE_BOUND || containsHiddenLocator(message) ? '' : message,
  });
}

/** Each entry normalised in order; refused rows and repeated references dropped. */
export function normalizeTaskFileRows(list, pins = {}) {
  const rows = [];
  const seen = new Set();
  let dropped = 0;
  for (const entry of Array.isArray(list) ? list : []) {
    const row = normalizeTaskFileRow(entry, pins);
    if (!row || seen.has(row.refId)) {
      dropped += 1;
      continue;
    }
    seen.add(row.refId);
    rows.push(row);
  }
  return Object.freeze({ rows: Object.freeze(rows), dropped });
}

/** The sentence under a file that is not there, or ''. */
export function taskFileStatusNote(row) {
  const status = row?.status;
  if (!TASK_FILE_STATUSES.includes(status) || status === 'available') return '';
  return row.message || TASK_FILE_STATUS_SENTENCES[status];
}

/** The actions a row offers, in the daemon's order, each with its label. */
export function taskFileActionRows(row) {
  if (row?.status !== 'available' || !Array.isArray(row.actions)) return Object.freeze([]);
  return Object.freeze(row.actions.filter((verb) => VERBS.includes(verb))
    .map((action) => Object.freeze({ action, label: TASK_FILE_ACTION_LABELS[action] })));
}

/** The command's request for one verb on one row, or null. */
export function taskFileActionRequest(row, verb) {
  const action = trimmedText(verb);
  if (!VERBS.includes(action) || row?.status !== 'available' || !Array.isArray(row.actions)
    || !row.actions.includes(action)) return null;
  const ref = trimmedText(row.refId);
  const task = trimmedText(row.taskId);
  if (!ref || !task) return null;
  return Object.freeze({ ref_id: ref, task_id: task, action });
}

/** What one row draws. */
export function taskFileRowView(row, index = 0) {
  const sizeLabel = taskFileSizeLabel(row?.sizeBytes);
  const statusNote = taskFileStatusNote(row);
  const name = row?.name ?? '';
  return Object.freeze({
    index,
    name,
    sizeLabel,
    statusNote,
    actions: taskFileActionRows(row),
    accessibleName: [name, sizeLabel, statusNote].filter(Boolean).join(', '),
  });
}

export function taskFileRowViews(rows) {
  return Object.freeze((Array.isArray(rows) ? rows : []).map((row, index) => taskFileRowView(row, index)));
}
