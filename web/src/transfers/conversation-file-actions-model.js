// What the page makes of a file of a direct conversation: its key, the
// daemon's verdict on whether the bytes are on this computer, and the four
// verbs of an available one (none otherwise, with the daemon's sentence).
// And what the page makes of a group file: the local resource of a card (the
// sharer's own copy or a member's landed copy) with the actions the owner
// may take on it, a member's file rows, the member's and the sharer's card
// views, whether a click still fits the card it was drawn from, and which
// cached resources a file activity event makes stale. Pure: no page, no
// commands, no clock of its own.

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const str = (value) => (typeof value === 'string' ? value : '');
const text = (value) => str(value).trim();
const whole = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);

export const GROUP_FILE_MEMBER_STATES = Object.freeze([
  'waiting_upload', 'available', 'waiting_sender', 'queued_at_sender', 'receiving', 'busy', 'complete',
  'waiting_allowance', 'needs_choice', 'sign_in_required', 'unavailable', 'ended',
]);
export const GROUP_FILE_MOVING_STATES = Object.freeze([
  'waiting_upload', 'waiting_sender', 'queued_at_sender', 'receiving', 'busy', 'waiting_allowance',
]);

const RESOURCE_STATES = Object.freeze([
  'available', 'downloadable', 'awaiting_accept', 'awaiting_sender', 'receiving', 'ended', 'sender_ended', 'checking',
  'not_offered', 'not_a_file', 'file_missing', 'content_changed', 'unreadable',
]);
const RESOURCE_ACTIONS = Object.freeze(['open', 'reveal', 'save_a_copy', 'share', 'download']);
const ACTION_LABELS = Object.freeze({ open: 'Open', reveal: 'Show in folder', save_a_copy: 'Save a copy', share: 'Share' });

export const TRANSFER_PICKER_REFUSED = "Choosing a file isn't available right now. Try again from the installed app.";

const hasReference = (ref) => ref !== undefined && ref !== null && ref !== '';

// ---------------------------------------------------------------------------
// A direct conversation's file

const trimmed = (value) => (value === null || value === undefined ? '' : String(value).trim());

export const LOCAL_FILE_ACTION_LABELS = Object.freeze({
  open: 'Open', reveal: 'Show in folder', save_a_copy: 'Save a copy…', share: 'Share…',
});
export const AVAILABLE_LOCAL_FILE_ACTIONS = Object.freeze(['open', 'reveal', 'save_a_copy', 'share']);

/** One key for a file's verdict, its action in flight and its last failure. */
export const localFileResourceKey = (orvikId, transferId) => `${trimmed(orvikId)}::${trimmed(transferId)}`;

/**
 * The transfer view as the card reads it, or null: a reference exists
 * exactly when the bytes are there, and any other answer is not acted on.
 */
export function normalizeTransferResource(payload) {
  const body = isObject(payload?.data) ? payload.data : payload;
  if (!isObject(body)) return null;
  const state = trimmed(body.state);
  if (!state) return null;
  const resourceRef = trimmed(body.resource_ref);
  if ((state === 'available') !== (resourceRef !== '')) return null;
  const size = body.file_size === undefined || body.file_size === null ? NaN : Number(body.file_size);
  return { state, message: trimmed(body.message), fileName: trimmed(body.file_name),
    fileSize: Number.isFinite(size) ? size : null, resourceRef };
}

/** The four verbs of a file whose bytes are here, in their order; none for any other verdict. */
export function localFileActionRows(resource) {
  if (trimmed(resource?.state) !== 'available' || !trimmed(resource?.resourceRef)) return [];
  return AVAILABLE_LOCAL_FILE_ACTIONS.map((action) => ({ action, label: LOCAL_FILE_ACTION_LABELS[action] }));
}

/** The one note line of a settled card, or the empty text. */
export function localFileStatusNote({ resource = null, loaded = false, error = '', hasTransferId = true } = {}) {
  if (!hasTransferId) return 'Quillmere has a record of this file, but no copy of it on this computer.';
  if (trimmed(error)) return trimmed(error);
  if (!loaded || !resource) return '';
  if (trimmed(resource.state) === 'available') return '';
  return trimmed(resource.message);
}

/** The unavailable answer of a file action, or null. */
export function localResourceRefusal(answer) {
  if (!isObject(answer) || trimmed(answer.status) !== 'unavailable') return null;
  const reason = trimmed(answer.reason);
  const message = trimmed(answer.message);
  return reason && message ? { reason, message } : null;
}

// ---------------------------------------------------------------------------
// The local resource of a card

export function normalizeGroupAttachmentResource(answer, { groupId, fanoutId } = {}) {
  const body = isObject(answer) && 'fanout_id' in answer ? answer : isObject(answer?.data) ? answer.data : null;
  if (!body) return null;
  const kind = str(body.kind);
  const role = str(body.role);
  const state = str(body.state);
  const message = text(body.message);
  if (str(body.group_id) !== str(groupId) || str(body.fanout_id) !== str(fanoutId) || !str(fanoutId)) return null;
  if (!['file', 'skill'].includes(kind) || !['sender', 'receiver'].includes(role)) return null;
  if (!RESOURCE_STATES.includes(state) || !message || !Array.isArray(body.actions)) return null;
  const actions = body.actions;
  if (new Set(actions).size !== actions.length) return null;
  for (const action of actions) {
    if (!RESOURCE_ACTIONS.includes(action)) return null;
    if (action === 'download' ? state !== 'downloadable' : state !== 'available') return null;
  }
  const ref = body.resource_ref;
  if (hasReference(ref) !== (state === 'available')) return null;
  return Object.freeze({
    groupId: str(groupId), fanoutId: str(fanoutId), kind, role, fileName: text(body.file_name),
    fileSize: whole(body.file_size), state, message, actions: Object.freeze([...actions]),
    resourceRef: hasReference(ref) ? ref : null,
  });
}

export function groupFileActionRows(view) {
  if (!view) return [];
  return view.actions.filter((action) => action !== 'download')
    .map((action) => ({ action, label: ACTION_LABELS[action], resourceRef: view.resourceRef }));
}


// ---------------------------------------------------------------------------
// A member's files

function memberRow(raw) {
  const fanoutId = text(raw?.fanout_id);
  const state = str(raw?.state);
  if (!fanoutId || !GROUP_FILE_MEMBER_STATES.includes(state)) return null;
  return Object.freeze({
    fanoutId, fileName: text(raw.file_name), fileSize: whole(raw.file_size), countedBytes: whole(raw.counted_bytes),
    sentence: text(raw.sentence), sharer: text(raw.sharer) || 'the sharer', shareExpiresAt: whole(raw.share_expires_at),
    state, stored: typeof raw.stored === 'boolean' ? raw.stored : null, stalled: raw.stalled === true,
    reason: typeof raw.reason === 'string' ? raw.reason : null,
    directPossible: typeof raw.direct_possible === 'boolean' ? raw.direct_possible : null,
    path: raw.path === 'direct' || raw.path === 'stored' ? raw.path : null,
    receivedBytes: whole(raw.received_bytes), resetsAt: whole(raw.resets_at),
  });
}

export function normalizeGroupFiles(answer, { groupId } = {}) {
  if (!isObject(answer) || str(answer.group_id) !== str(groupId) || !str(groupId) || !Array.isArray(answer.files)) return null;
  const rows = {};
  for (const raw of answer.files) {
    const row = memberRow(raw);
    if (row) rows[row.fanoutId] = row;
  }
  return { groupId: str(groupId), member: answer.member !== false, rows };
}

// ---------------------------------------------------------------------------
// Card views

const MEMBER_DETAIL = Object.freeze({
  waiting_upload: 'Waiting for the sharer to finish uploading',
  available: 'Ready to download',
  waiting_sender: 'Waiting for the sharer to come online',
  queued_at_sender: 'Queued on the sharer’s computer',
  receiving: 'Downloading…',
  busy: 'Busy — this will continue by itself',
  complete: 'Downloaded to this computer',
  waiting_allowance: 'Waiting for the daily allowance to reset',
  needs_choice: 'This download would use your daily allowance',
  sign_in_required: 'Sign in to download this file',
  unavailable: 'Not available to download',
  ended: 'No longer shared',
});

const plainFormat = (bytes) => `${bytes} bytes`;

// What a member's card offers: a download (saying whether it may use the
// allowance, and how much the card shows), asking the sharer for a direct
// copy, or the landed copy's own actions.
function memberActions(row, resource) {
  if (!row) return groupFileActionRows(resource).map((one) => ({ ...one, allowCharge: false, chargeBytes: null }));
  if (row.state === 'complete') return groupFileActionRows(resource).map((one) => ({ ...one, allowCharge: false, chargeBytes: null }));
  const charged = row.countedBytes !== null && row.countedBytes > 0;
  if (row.state === 'available' && row.stored === true) {
    return [{ action: 'download', label: 'Download', allowCharge: charged, chargeBytes: charged ? row.countedBytes : null }];
  }
  if (row.state === 'available' && row.stored === false && row.directPossible !== false) {
    return [{ action: 'ask_direct', label: 'Ask for a direct copy', allowCharge: false, chargeBytes: null }];
  }
  if (row.state === 'needs_choice') {
    return [{ action: 'download', label: 'Download', allowCharge: true, chargeBytes: row.countedBytes }];
  }
  return [];
}

export function groupFileStateToken(row) {
  if (!row) return '';
  return JSON.stringify([row.state, row.reason, row.stored, row.countedBytes, row.receivedBytes, row.path,
    row.directPossible, row.stalled]);
}

const resourceLine = (view) => (view ? view.message : '');

export function groupFileMemberCardView({ row = null, resource = null, formatSize = plainFormat, markerName = '' } = {}) {
  const size = row?.fileSize ?? resource?.fileSize ?? null;
  const title = row?.fileName || resource?.fileName || text(markerName) || 'File';
  const parts = [];
  if (size !== null) parts.push(formatSize(size));
  if (row) parts.push(MEMBER_DETAIL[row.state]);
  if (row?.state === 'needs_choice' && row.countedBytes) parts.push(`counts ${formatSize(row.countedBytes)}`);
  const notes = [];
  if (row?.sentence) notes.push(row.sentence);
  if (row && row.state !== 'complete' && row.state !== 'ended') notes.push(`Shared by ${row.sharer}`);
  const progress = row?.state === 'receiving' && size && row.receivedBytes !== null
    ? Math.max(0, Math.min(100, Math.round((row.receivedBytes / size) * 100))) : null;
  return {
    title, detail: parts.join(' · '), notes, progress, actions: memberActions(row, resource),
    moving: Boolean(row && GROUP_FILE_MOVING_STATES.includes(row.state)), stateToken: groupFileStateToken(row),
    prose: (line) => text(line), resourceLine: resourceLine,
  };
}

export function normalizeGroupFileShareStatus(answer) {
  if (!isObject(answer) || answer.file_share !== true) return null;
  const fanoutId = text(answer.fanout_id);
  const state = str(answer.state);
  if (!fanoutId || !['uploading', 'available', 'direct_only', 'ended'].includes(state)) return null;
  const upload = isObject(answer.upload) ? { percent: whole(answer.upload.percent) ?? 0, paused: answer.upload.paused === true } : null;
  return Object.freeze({
    fileShare: true, kept: false, kind: 'file', fanoutId, groupId: text(answer.group_id), fileName: text(answer.file_name),
    fileSize: whole(answer.file_size), state, stored: answer.stored === true, shareExpiresAt: whole(answer.share_expires_at),
    reason: typeof answer.reason === 'string' ? answer.reason : null, upload,
    direct: { serving: whole(answer.direct?.serving) ?? 0, waiting: whole(answer.direct?.waiting) ?? 0 },
    sentence: text(answer.sentence), directSentence: text(answer.direct_sentence), resetsAt: whole(answer.resets_at),
    cardState: str(answer.card_state).toLowerCase(), cardMessageId: text(answer.card_message_id),
    historyVisible: answer.history_visible !== false,
  });
}

export const groupFileShareIsEnded = (status) => Boolean(status?.fileShare && status.state === 'ended');

export function groupFileSenderCardView(status, { formatSize = plainFormat, formatTime = (secs) => String(secs) } = {}) {
  const size = status?.fileSize ?? null;
  const parts = size !== null ? [formatSize(size)] : [];
  let progress = null;
  switch (status?.state) {
    case 'uploading':
      progress = status.upload?.percent ?? 0;
      parts.push(status.upload?.paused ? `Upload paused at ${progress}%` : `Uploading… ${progress}%`);
      break;
    case 'available':
      parts.push(`Shared with the group until ${formatTime(status.shareExpiresAt)}`);
      break;
    case 'direct_only':
      parts.push('Members download it from this computer while it is online');
      break;
    case 'ended':
      parts.push('No longer shared');
      break;
    default:
      parts.push('Checking…');
  }
  const notes = [status?.sentence, status?.state === 'direct_only' ? status?.directSentence : ''].filter(Boolean);
  if (status?.direct?.serving) notes.push(`${status.direct.serving} downloading directly now`);
  return {
    title: status?.fileName || 'File', detail: parts.join(' · '), notes, progress,
    actions: status && !groupFileShareIsEnded(status) ? [{ action: 'stop_sharing', label: 'Stop sharing' }] : [],
    prose: (line) => text(line), resourceLine,
  };
}

// A click counts only while the card still offers that very action, with
// the same allowance flag, from the same row state.
export function groupFileClickIsCurrent(row, { action, allowCharge, stateToken } = {}) {
  if (!row || groupFileStateToken(row) !== stateToken) return false;
  return memberActions(row, null).some((one) => one.action === action && one.allowCharge === (allowCharge === true));
}
