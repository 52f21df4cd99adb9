// The field office payload as the Profile reads it: its role card rows
// folded into the groups Role, Ways and Boundaries.

const GROUPS = Object.freeze([
  { key: 'role', label: 'Role' },
  { key: 'ways', label: 'Ways' },
  { key: 'boundaries', label: 'Boundaries' },
]);

// The screen says a section is blank in its own place.
const EMPTY_SECTION = 'This section is empty.';

const count = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** One group per role card section present in `dossier_sections`, in order. */
export function groupDossierSections(sections) {
  const rows = Array.isArray(sections) ? sections : [];
  const groups = [];
  for (const group of GROUPS) {
    const row = rows.find((candidate) => candidate && candidate.key === group.key);
    if (!row) continue;
    const issues = (Array.isArray(row.issues) ? row.issues : []).filter((issue) => issue !== EMPTY_SECTION);
    const field = { ...row, issues, written: String(row.body ?? '').trim() !== '' };
    groups.push({
      key: group.key,
      label: group.label,
      fields: [field],
      blank: !field.written,
      issues: [...issues],
      ok: issues.length === 0 && field.written,
      proposal_count: count(row.proposal_count),
      history_count: count(row.history_count),
      boundary_state: row.boundary_state ?? null,
    });
  }
  return groups;
}

// The page's own task discovery, for daemon events: each id with where it
// was seen and whether it stood inside a task envelope.

const TASK_ID_MAX = 160;
const isRecord = (value) => value !== null && typeof value === 'object';

function cleanTaskId(value) {
  const raw = typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : null;
  const id = raw === null ? '' : raw.trim();
  return id && id.length <= TASK_ID_MAX ? id : '';
}

/** True when the value holds the task envelope marker at or below it. */
export function hasTaskEnvelope(value) {
  if (Array.isArray(value)) return value.some(hasTaskEnvelope);
  if (!isRecord(value)) return false;
  if (value.qm_agent_task === 'v1') return true;
  return Object.values(value).some(hasTaskEnvelope);
}

function collectTaskIds(value, source, evidence) {
  if (!isRecord(value)) return;
  const envelope = Array.isArray(value) ? false : hasTaskEnvelope(value);
  for (const [key, member] of Object.entries(value)) {
    if (!Array.isArray(value) && (key === 'task_id' || key === 'taskId')) {
      const id = cleanTaskId(member);
      if (id) addEvidence(evidence, id, source, envelope);
      continue;
    }
    if (isRecord(member)) collectTaskIds(member, source, evidence);
  }
}

function addEvidence(evidence, id, source, envelope) {
  const found = evidence.get(id) ?? { sources: new Set(), envelope: false };
  found.sources.add(source);
  found.envelope = found.envelope || envelope;
  evidence.set(id, found);
}

const list = (value) => (Array.isArray(value) ? value : []);

/** Task ids in the filter, the journal, the history and daemon events, each with its sources; ordered by id. */
export function discoverTaskIds({ journalEntries = [], history = [], daemonEvents = [], taskIds = [] } = {}) {
  const evidence = new Map();
  for (const raw of list(taskIds)) {
    const id = cleanTaskId(raw);
    if (id) addEvidence(evidence, id, 'filter', false);
  }
  for (const entry of list(journalEntries)) collectTaskIds(entry, 'journal', evidence);
  for (const row of list(history)) collectTaskIds(row, 'history', evidence);
  for (const event of list(daemonEvents)) collectTaskIds(event, 'subscribe', evidence);
  return Object.freeze([...evidence.entries()]
    .map(([taskId, found]) => Object.freeze({ task_id: taskId, sources: Object.freeze([...found.sources].sort()), envelope: found.envelope }))
    .sort((a, b) => a.task_id.localeCompare(b.task_id)));
}

// Owner task status words. The daemon's `owner_state` is the one statement
// of where a task stands; only contract version 2 is read, and a statement
// this page cannot read is never mapped onto one of the eight.

export const OWNER_TASK_PROJECTION_VERSION = 2;
export const OWNER_TASK_STATUSES = Object.freeze([
  'queued', 'sent', 'delivered', 'waiting_owner', 'replied', 'withdrawn', 'cancel_sent', 'ended_without_reply',
]);
export const OWNER_TASK_STATUS_WORDS = Object.freeze({
  __proto__: null,
  queued: 'Waiting for a chat to deliver to',
  sent: 'Sent',
  delivered: 'Delivered to the chat',
  waiting_owner: 'Waiting for your approval',
  replied: 'Replied',
  withdrawn: 'Withdrawn',
  cancel_sent: 'Cancel message sent',
  ended_without_reply: 'Session ended without a reply',
});
export const OWNER_TASK_TERMINAL_STATUSES = Object.freeze(['replied', 'withdrawn', 'ended_without_reply']);
export const OWNER_TASK_CANCEL_VERB = Object.freeze({
  __proto__: null,
  queued: 'withdraw',
  sent: 'withdraw',
  delivered: 'send_cancel_message',
  waiting_owner: 'send_cancel_message',
});
// The daemon's three answers to the owner's one cancel action.
export const OWNER_TASK_CANCEL_ANSWERS = Object.freeze(['withdrawn', 'cancel_sent', 'already_closed']);
export const OWNER_TASK_UPDATE_NEEDED = 'Update Quillmere to see where this task stands.';

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const reading = (fields) => Object.freeze({ status: '', word: '', terminal: false, since: null, cancel: '', known: false, ...fields });

// A status's start in unix seconds: a finite number above 0, else null.
const sinceSeconds = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null);

/** The one reader of a task's `owner_state`: its status, word, finality, time and cancel verb. */
export function ownerTaskStatus(ownerState) {
  if (ownerState === undefined || ownerState === null) return reading({ status: 'absent' });
  if (!isPlainObject(ownerState) || ownerState.contract_version !== OWNER_TASK_PROJECTION_VERSION
    || !OWNER_TASK_STATUSES.includes(ownerState.state)) {
    return reading({ status: 'update', word: OWNER_TASK_UPDATE_NEEDED });
  }
  const status = ownerState.state;
  const since = sinceSeconds(ownerState.since);
  return reading({
    status,
    word: OWNER_TASK_STATUS_WORDS[status],
    terminal: OWNER_TASK_TERMINAL_STATUSES.includes(status),
    since,
    cancel: OWNER_TASK_CANCEL_VERB[status] ?? '',
    known: true,
  });
}

/** A row's known owner-task state, or null when its `owner_state` is missing or unreadable. */
export function ownerTaskState(row) {
  const read = ownerTaskStatus(row?.owner_state);
  return read.known ? read.status : null;
}

/** When a row's owner-task state began (its `owner_state.since`), or null. */
export function ownerTaskSince(row) {
  return isPlainObject(row?.owner_state) ? sinceSeconds(row.owner_state.since) : null;
}

/** Whether an owner-line row is the owner's own task: its own marker decides, never its look. */
export function isOwnerTaskRow(row) {
  if (!isPlainObject(row)) return false;
  const origin = typeof row.origin === 'string' ? row.origin : '';
  if (origin === 'owner') return true;
  if (origin) return false;
  return row.owner_state !== undefined && row.owner_state !== null && !ownerTaskStatus(row.owner_state).known;
}

const trimmed = (value) => (value === undefined || value === null ? '' : String(value).trim());
const stampOrNull = (value) => (typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value : null);

function ownerLineChatRow(entry) {
  const order = entry.direction === 'order';
  const row = {
    id: trimmed(entry.note_id ?? entry.id),
    direction: order ? 'order' : 'report',
    kind: trimmed(entry.kind) || 'reply',
    body: trimmed(entry.body),
    created_at: typeof entry.created_at === 'number' && Number.isFinite(entry.created_at) ? entry.created_at : 0,
    delivered_at: stampOrNull(entry.delivered_at),
    replied_at: stampOrNull(entry.replied_at),
    execution_state: trimmed(entry.execution_state),
    owner_state: order ? (entry.owner_state ?? null) : null,
    origin: order ? trimmed(entry.origin) : '',
    focus_display: entry.focus_display,
    delivery: '',
    crown: false,
    source: 'owner_line',
  };
  if (order) {
    const status = ownerTaskStatus(entry.owner_state).status;
    row.delivery = status === 'absent' ? '' : status;
  }
  return row;
}

// Of the binding history only the owner's own sends are messages; a chat
// binding, leaving or going quiet is the Journal's, never a line here.
const OWNER_DIRECT_SEND = 'owner_direct_send';

function bindingHistoryChatRow(entry, botName) {
  const atMs = typeof entry.at_ms === 'number' && Number.isFinite(entry.at_ms) ? entry.at_ms : 0;
  return {
    id: trimmed(entry.binding_id) || `${OWNER_DIRECT_SEND}-${atMs}`,
    direction: 'send-as',
    kind: OWNER_DIRECT_SEND,
    body: `You sent this as ${trimmed(botName) || 'ORvik'}.`,
    created_at: Math.floor(atMs / 1000),
    delivered_at: null,
    replied_at: null,
    delivery: '',
    crown: true,
    source: 'binding_history',
  };
}

/** The Direct line's rows: the owner-line entries and the owner's sends of the binding history, as one shape. */
export function normalizeChatEntries({ ownerLine = [], history = [], botName = '' } = {}) {
  const rows = [];
  for (const entry of Array.isArray(ownerLine) ? ownerLine : []) {
    if (!isPlainObject(entry)) continue;
    const row = ownerLineChatRow(entry);
    // A note with no words is left out, unless files came with it: those
    // are drawn below the line's own words for a text that wasn't saved.
    if (row.body || (Array.isArray(entry.files) && entry.files.length)) rows.push(row);
  }
  for (const entry of Array.isArray(history) ? history : []) {
    if (isPlainObject(entry) && entry.event === OWNER_DIRECT_SEND) rows.push(bindingHistoryChatRow(entry, botName));
  }
  // Oldest first; the sort is stable, so a tie keeps the line's rows before the history's.
  return rows.sort((a, b) => a.created_at - b.created_at);
}
