// What the page makes of a file of a direct conversation: its key, the
// daemon's verdict on whether the bytes are on this computer, and the four
// verbs of an available one (none otherwise, with the daemon's sentence).
// And what the page makes of a group file: the local resource of a card (the
// sharer's own copy or a member's landed copy) with its verbs, a member's
// file rows, the member's and the sharer's card views with their words,
// and whether a click still fits the card it was drawn from. The daemon
// decides every state; these views only say it, and a Download that may use
// the daily allowance is offered only beside the sentence that names the
// counted size. Pure: no page, no commands, no clock of its own.

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export const TRANSFER_PICKER_REFUSED = "Choosing a file isn't available right now. Try again from the installed app.";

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
// A group's files: words and tables

const text = (value) => (value === null || value === undefined ? '' : String(value).trim());
const optionalCount = (value) => {
  if (value === null || value === undefined) return null;
  const number = Number(value);
  return Number.isFinite(number) && number >= 0 ? number : null;
};
const bodyOf = (answer) => (isObject(answer?.data) ? answer.data : answer);

export const GROUP_FILE_ACTION_LABELS = Object.freeze({
  open: 'Open', reveal: 'Show in folder', save_a_copy: 'Save a copy', share: 'Share', download: 'Download',
});
export const GROUP_FILE_RESOURCE_STATES = Object.freeze([
  'available', 'downloadable', 'awaiting_accept', 'awaiting_sender', 'receiving', 'ended', 'sender_ended', 'checking',
  'not_offered', 'not_a_file', 'file_missing', 'content_changed', 'unreadable',
]);
export const GROUP_FILE_MEMBER_STATES = Object.freeze([
  'waiting_upload', 'available', 'waiting_sender', 'queued_at_sender', 'receiving', 'busy', 'complete',
  'waiting_allowance', 'needs_choice', 'sign_in_required', 'unavailable', 'ended',
]);
export const GROUP_FILE_MOVING_STATES = Object.freeze([
  'waiting_upload', 'waiting_sender', 'queued_at_sender', 'receiving', 'busy', 'waiting_allowance',
]);
export const GROUP_FILE_CARD_ACTION_LABELS = Object.freeze({
  download: 'Download', ask_direct: 'Ask for a direct copy', stop_sharing: 'Stop sharing',
});
export const GROUP_FILE_WAIT_REASONS = Object.freeze(['interrupted', 'direct_failed']);
export const GROUP_FILE_SHARE_STATES = Object.freeze(['uploading', 'available', 'direct_only', 'ended']);
export const SANITIZED_ID_PLACEHOLDER = '[redacted-id]';
export const DIRECT_DOWNLOAD_LINE = 'Members who can connect directly can download it while your device is online.';

const LONG_HEX_RUN = /[0-9a-f]{32,}/giu;
const SIZE_OR_ALLOWANCE = /allowance|\d\s*(?:bytes|kb|mb|gb)\b/iu;

/** A daemon sentence with every long hex run hidden, so nothing in it can pass for a name. */
export const groupFileProse = (line) => text(line).replace(LONG_HEX_RUN, '…');

const isMasked = (name) => name.includes(SANITIZED_ID_PLACEHOLDER) || name.includes('[id]');
const upperFirst = (words) => (words ? words[0].toUpperCase() + words.slice(1) : words);

/** Byte counts in the card's words: 1023 bytes, 1.5 KB, 10 MB. */
export function groupFileSizeWords(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return '';
  if (value < 1024) return `${value} bytes`;
  const units = ['KB', 'MB', 'GB'];
  let amount = value / 1024;
  let unit = 0;
  while (amount >= 1024 && unit < units.length - 1) {
    amount /= 1024;
    unit += 1;
  }
  const shown = amount >= 10 ? String(Math.round(amount)) : String(Math.round(amount * 10) / 10);
  return `${shown} ${units[unit]}`;
}

/** Unix seconds as a short weekday, the hour and two-digit minutes. */
export function groupFileTimeWords(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  return new Date(seconds * 1000).toLocaleString(undefined, { weekday: 'short', hour: 'numeric', minute: '2-digit' });
}

// ---------------------------------------------------------------------------
// The local resource of a card

/** The resource view of one attachment on this computer, or null when any part of it does not hold together. */
export function normalizeGroupAttachmentResource(answer, { groupId, fanoutId } = {}) {
  const body = bodyOf(answer);
  if (!isObject(body)) return null;
  const view = {
    groupId: text(body.group_id), fanoutId: text(body.fanout_id), kind: text(body.kind), role: text(body.role),
    state: text(body.state), message: text(body.message), resourceRef: text(body.resource_ref),
  };
  if (!view.groupId || !view.fanoutId || !['file', 'skill'].includes(view.kind)) return null;
  if (!['sender', 'receiver'].includes(view.role) || !GROUP_FILE_RESOURCE_STATES.includes(view.state) || !view.message) return null;
  if (text(groupId) && text(groupId) !== view.groupId) return null;
  if (text(fanoutId) && text(fanoutId) !== view.fanoutId) return null;
  if (!Array.isArray(body.actions)) return null;
  const actions = body.actions.map(text);
  if (new Set(actions).size !== actions.length) return null;
  for (const action of actions) {
    if (!Object.hasOwn(GROUP_FILE_ACTION_LABELS, action)) return null;
    if (view.state !== (action === 'download' ? 'downloadable' : 'available')) return null;
  }
  if ((view.resourceRef !== '') !== (view.state === 'available')) return null;
  const size = body.file_size;
  return Object.freeze({
    ...view, fileName: typeof body.file_name === 'string' ? body.file_name : '',
    fileSize: typeof size === 'number' && Number.isFinite(size) ? size : null, actions: Object.freeze(actions),
  });
}

/** The verbs of a landed copy in the daemon's order; the card's Download never comes from here. */
export function groupFileActionRows(view) {
  if (!view || !Array.isArray(view.actions)) return [];
  return view.actions.filter((action) => action !== 'download')
    .map((action) => ({ action, label: GROUP_FILE_ACTION_LABELS[action], resourceRef: view.resourceRef }));
}

const landedName = (resource) => (resource?.state === 'available' ? resource.fileName : '');

/** The verified name unchanged, else the first typed or marker name that is not masked, else "File". */
export function groupFileCardTitle(markerName, typedName, verifiedName) {
  if (typeof verifiedName === 'string' && verifiedName.trim()) return verifiedName;
  for (const name of [typedName, markerName]) {
    const candidate = text(name);
    if (candidate && !isMasked(candidate)) return candidate;
  }
  return 'File';
}

const RESOURCE_LINES = Object.freeze({
  available: (name) => `${name} is on this computer.`,
  awaiting_accept: (name) => `${name} is waiting for you to accept it before it can be opened or saved.`,
  receiving: (name) => `Receiving ${name}…`,
  not_offered: (name) => `${name} has not been offered to this computer, so there is nothing to open yet.`,
  downloadable: (name) => `${name} is shared in this group. Download it when you want it.`,
  file_missing: (name) => `${name} is no longer where it was, so it can't be opened. It may have been moved or deleted.`,
  content_changed: (name) => `${name} has changed since it was shared, so this card no longer matches what is on this computer.`,
  unreadable: (name) => `${name} can't be read right now. Check that you still have permission to open it.`,
});

// The page's own line names the file with the card's title, but only when
// the daemon said exactly that line about the same name; anything else is
// the daemon's sentence, scrubbed.
function resourceLineFor(title) {
  return (resource) => {
    if (!resource) return '';
    const line = RESOURCE_LINES[resource.state];
    if (line && resource.message === line(resource.fileName)) return line(title === 'File' ? 'That file' : title);
    return groupFileProse(resource.message);
  };
}

// ---------------------------------------------------------------------------
// A member's files

function memberRow(raw) {
  if (!isObject(raw)) return null;
  const fanoutId = text(raw.fanout_id);
  const state = text(raw.state);
  if (!fanoutId || !GROUP_FILE_MEMBER_STATES.includes(state)) return null;
  return Object.freeze({
    fanoutId, fileName: text(raw.file_name), fileSize: optionalCount(raw.file_size),
    countedBytes: optionalCount(raw.counted_bytes), sentence: text(raw.sentence), sharer: text(raw.sharer) || 'the sharer',
    shareExpiresAt: optionalCount(raw.share_expires_at), state,
    stored: typeof raw.stored === 'boolean' ? raw.stored : null, stalled: raw.stalled === true, reason: text(raw.reason),
    directPossible: raw.direct_possible === true, path: text(raw.path), receivedBytes: optionalCount(raw.received_bytes),
    resetsAt: optionalCount(raw.resets_at),
  });
}

/** The member's list of a group's files, one row per fan-out id (a later row replaces an earlier one), or null. */
export function normalizeGroupFiles(answer, { groupId } = {}) {
  const body = bodyOf(answer);
  if (!isObject(body)) return null;
  const named = text(body.group_id);
  if (!named || (text(groupId) && text(groupId) !== named) || !Array.isArray(body.files)) return null;
  const rows = Object.create(null);
  for (const raw of body.files) {
    const row = memberRow(raw);
    if (row) rows[row.fanoutId] = row;
  }
  return { groupId: named, member: body.member !== false, rows };
}

/** The sentence that names the counted size; empty when the daemon counted nothing. */
export function groupFileAllowanceSentence(row, { formatSize = groupFileSizeWords } = {}) {
  const counted = row?.countedBytes;
  if (counted === null || counted === undefined || !(counted > 0)) return '';
  return `Downloading through Quillmere's servers uses ${formatSize(counted)} of your daily allowance once, when it`
    + ` completes. A direct connection is free while ${text(row.sharer) || 'the sharer'} is online.`;
}

// Why a member's copy waits, in the daemon's words: one of the wait reasons, else none.
const waitReasonOf = (row) => (GROUP_FILE_WAIT_REASONS.includes(row?.reason) ? row.reason : '');

export function groupFileWaitingSentence(row, sharer) {
  const who = text(sharer) || 'the sharer';
  if (row?.state === 'queued_at_sender') return `${upperFirst(who)}'s device is sending this file to others. Yours starts by itself.`;
  const reason = waitReasonOf(row);
  if (reason === 'interrupted') {
    return `The direct download from ${who}'s device was interrupted. It continues by itself when a direct connection works.`;
  }
  if (reason === 'direct_failed') {
    return `The direct copy from ${who}'s device didn't get through. This device asks again by itself.`;
  }
  return `Waiting for ${who}'s device. The download starts by itself when it's online and a direct connection works.`;
}

/** What a click must still match: state, stored, stalled, direct, counted bytes and reason. */
export function groupFileMemberStateToken(row) {
  if (!row) return '';
  return [
    row.state, row.stored === null || row.stored === undefined ? '-' : String(row.stored), row.stalled ? 'stalled' : '-',
    row.directPossible ? 'direct' : '-', row.countedBytes ?? '-', row.reason || '-',
  ].join(':');
}

const download = (allowCharge) => ({ action: 'download', label: GROUP_FILE_CARD_ACTION_LABELS.download, allowCharge });

function endedSentence(row) {
  if (row.reason === 'file_changed') return `No longer shared. ${upperFirst(row.sharer)} changed the file.`;
  if (row.reason === 'mismatch') return "This file didn't match what was shared.";
  return `No longer shared. Ask ${row.sharer} to share it again.`;
}

// A member row's notes, actions and whether it shows progress; the first
// row of the table that fits the row's state wins.
function memberCase(row, { formatSize, formatTime, nowMs }) {
  const sharer = row.sharer || 'the sharer';
  const Sharer = upperFirst(sharer);
  const say = (fallback) => (row.sentence ? groupFileProse(row.sentence) : fallback);
  const allowance = groupFileAllowanceSentence(row, { formatSize });
  const expired = Number.isFinite(nowMs) && row.shareExpiresAt > 0 && row.shareExpiresAt * 1000 <= nowMs;
  const sizeWords = sizeOf(row, formatSize);
  const none = { notes: [], actions: [], progress: false, detail: sizeWords };
  const with_ = (fields) => ({ ...none, ...fields });
  switch (row.state) {
    case 'waiting_upload':
      if (row.stalled) {
        return with_({ notes: [say(`Not available yet. ${Sharer}'s device hasn't finished uploading it.`)],
          actions: row.directPossible ? [{ action: 'ask_direct', label: GROUP_FILE_CARD_ACTION_LABELS.ask_direct, allowCharge: false }] : [] });
      }
      return with_({ notes: [say(`${Sharer}'s device is uploading this file. It becomes available by itself.`)] });
    case 'available':
      if (row.stored === true && expired) return with_({ notes: [`No longer shared. Ask ${sharer} to share it again.`] });
      if (row.stored === true) {
        const until = row.shareExpiresAt ? formatTime(row.shareExpiresAt) : '';
        return with_({
          notes: [allowance || (row.sentence ? groupFileProse(row.sentence) : '')].filter(Boolean),
          actions: allowance ? [download(true)] : [],
          detail: [sizeWords, until ? `until ${until}` : ''].filter(Boolean).join(' · '),
        });
      }
      if (row.stored === false) {
        return with_({ notes: [say(`This file can only download directly from ${sharer}'s device while it's online.`)],
          actions: [download(false)] });
      }
      return none;
    case 'needs_choice':
      return with_({
        notes: [say("This file needs Quillmere's servers to reach you, which uses your daily allowance. Choose Download to continue."),
          allowance].filter(Boolean),
        actions: allowance ? [download(true)] : [],
      });
    case 'waiting_sender':
    case 'queued_at_sender': {
      const waiting = groupFileWaitingSentence(row, sharer);
      const progress = waitReasonOf(row) === 'interrupted';
      if (row.stored === true && !expired && allowance) return with_({ notes: [waiting, allowance], actions: [download(true)], progress });
      return with_({ notes: [say(waiting)], progress });
    }
    case 'receiving': {
      const line = row.path === 'stored' ? "Downloading from Quillmere's servers."
        : row.path === 'direct' ? `Downloading directly from ${sharer}'s device.` : 'Downloading. It continues by itself.';
      return with_({ notes: [say(line)], progress: true });
    }
    case 'busy':
      return with_({ notes: [say("Quillmere's servers are busy. The download continues by itself.")] });
    case 'complete':
      return with_({ notes: [say('Downloaded. It matches what was shared.')] });
    case 'waiting_allowance': {
      const reset = (row.resetsAt ? formatTime(row.resetsAt) : '') || 'the daily reset';
      return with_({ notes: [say("Not enough of today's allowance left to download this through Quillmere's servers."
        + ` It continues after ${reset}, or now if a direct connection works.`)] });
    }
    case 'sign_in_required':
      return with_({ notes: [say("Sign in to download this file through Quillmere's servers. A direct connection can still work.")] });
    case 'unavailable':
      return with_({ notes: [say(`This file isn't available from Quillmere's servers. Ask ${sharer} to share it again later.`)] });
    case 'ended':
      return with_({ notes: [say(endedSentence(row))] });
    default:
      return none;
  }
}

// The page's own byte format may word an unknown size; an unknown size says nothing here.
const sizeOf = (row, formatSize) => (row && row.fileSize !== null && row.fileSize !== undefined ? formatSize(row.fileSize) : '');

function percentOf(row) {
  if (row.receivedBytes === null || !(row.fileSize > 0)) return null;
  return Math.max(0, Math.min(100, Math.floor((row.receivedBytes / row.fileSize) * 100)));
}

/** What a member's card shows: a landed copy first, then the resource alone, then the member row's state. */
export function groupFileMemberCardView({
  row = null, resource = null, formatSize = groupFileSizeWords, formatTime = groupFileTimeWords, nowMs, markerName = '',
} = {}) {
  const title = groupFileCardTitle(markerName, row?.fileName, landedName(resource));
  const resourceLine = resourceLineFor(title);
  const base = { title, detail: '', notes: [], progress: null, actions: [], moving: false, prose: groupFileProse, resourceLine };
  if (resource?.state === 'available' && text(resource.resourceRef)) {
    return { ...base, detail: sizeOf(row, formatSize), actions: groupFileActionRows(resource),
      stateToken: `landed:${text(resource.resourceRef)}` };
  }
  if (!row) {
    let notes = [];
    if (resource) {
      // Only the member list can vouch for the allowance or the size it
      // would use, so a resource message that speaks of either is not shown.
      notes = [resource.message && !SIZE_OR_ALLOWANCE.test(resource.message) ? resourceLine(resource)
        : 'This file is shared in this group.'];
    }
    return { ...base, notes, stateToken: `resource:${resource?.state ?? ''}` };
  }
  const shown = memberCase(row, { formatSize, formatTime, nowMs });
  return {
    ...base, detail: shown.detail, notes: shown.notes.map(groupFileProse).filter(Boolean),
    progress: shown.progress ? percentOf(row) : null, actions: shown.actions,
    moving: GROUP_FILE_MOVING_STATES.includes(row.state), stateToken: groupFileMemberStateToken(row),
  };
}

/** A download click is sent only while the card drawn from the row now still offers that very action. */
export function groupFileClickIsCurrent(row, { action, allowCharge, stateToken, nowMs } = {}) {
  if (!row || groupFileMemberStateToken(row) !== text(stateToken)) return false;
  return groupFileMemberCardView({ row, nowMs }).actions
    .some((one) => one.action === action && one.allowCharge === allowCharge);
}

// ---------------------------------------------------------------------------
// The sharer's status of one file share

export function normalizeGroupFileShareStatus(answer) {
  const body = bodyOf(answer);
  if (!isObject(body) || body.file_share !== true || text(body.kind) !== 'file') return null;
  const fanoutId = text(body.fanout_id);
  const state = text(body.state);
  if (!fanoutId || !GROUP_FILE_SHARE_STATES.includes(state)) return null;
  const direct = isObject(body.direct) ? body.direct : {};
  return Object.freeze({
    fileShare: true, kept: false, fanoutId, groupId: text(body.group_id), kind: 'file', fileName: text(body.file_name),
    fileSize: optionalCount(body.file_size), sentence: text(body.sentence), directSentence: text(body.direct_sentence),
    state, stored: body.stored === true, shareExpiresAt: optionalCount(body.share_expires_at), reason: text(body.reason),
    resetsAt: optionalCount(body.resets_at), serving: optionalCount(direct.serving) ?? 0,
    waiting: optionalCount(direct.waiting) ?? 0,
    upload: isObject(body.upload) ? Object.freeze({ percent: optionalCount(body.upload.percent), paused: body.upload.paused === true }) : null,
    cardState: text(body.card_state).toLowerCase(), cardMessageId: text(body.card_message_id),
    historyVisible: body.history_visible !== false,
  });
}

export const groupFileShareIsEnded = (status) => Boolean(status?.fileShare && status.state === 'ended');

export function groupFileDirectServingLine(status) {
  const serving = status?.serving ?? 0;
  const waiting = status?.waiting ?? 0;
  if (!(serving > 0) && !(waiting > 0)) return '';
  return `Sending directly to ${serving} member${serving === 1 ? '' : 's'} · ${waiting} waiting`;
}

// Why the daemon stores no copy for the group, by its reason word.
export function groupFileNotStoredSentence(status, { formatTime = groupFileTimeWords } = {}) {
  const reset = (status?.resetsAt ? formatTime(status.resetsAt) : '') || 'the daily reset';
  switch (status?.reason) {
    case 'allowance':
      return `Not enough of today's allowance left to store this file for the group. ${DIRECT_DOWNLOAD_LINE}`
        + ` It will be stored after ${reset} if you're still sharing.`;
    case 'store_full':
      return `Quillmere's storage is full right now. ${DIRECT_DOWNLOAD_LINE} It will try again.`;
    case 'held_bytes_exceeded':
      return 'You already have as much stored for groups as your daily allowance. This one can download directly until older ones end.';
    case 'guest':
      return 'Sign in so members can download this file while your device is offline.';
    case 'too_large':
      return `This file is over the 20 MiB Quillmere can store for a group. ${DIRECT_DOWNLOAD_LINE}`;
    case 'upload_stalled':
    case 'seal_incomplete':
      return `Quillmere couldn't store this file. ${DIRECT_DOWNLOAD_LINE} It will try again.`;
    case 'store_off':
    case 'store_unavailable':
      return `Quillmere isn't storing group files right now. ${DIRECT_DOWNLOAD_LINE}`;
    default:
      return `No copy is stored on Quillmere's servers. ${DIRECT_DOWNLOAD_LINE}`;
  }
}

/** The sharer's card of one file share, or null for anything but a file share. */
export function groupFileSenderCardView(status, {
  formatTime = groupFileTimeWords, markerName = '', resource = null,
} = {}) {
  if (!status?.fileShare) return null;
  const title = groupFileCardTitle(markerName, status.fileName, landedName(resource));
  const name = title === 'File' ? 'This file' : title;
  const until = status.shareExpiresAt ? formatTime(status.shareExpiresAt) : '';
  const ended = status.state === 'ended';
  let detail = '';
  let progress = null;
  const notes = [];
  switch (status.state) {
    case 'uploading':
      if (status.upload?.paused) {
        detail = 'Upload paused';
        notes.push('Upload paused. It continues when this device is online.');
      } else if (status.upload?.percent !== null && status.upload?.percent !== undefined) {
        progress = Math.min(100, Math.floor(status.upload.percent));
        detail = `Uploading for the group · ${progress}%`;
      } else detail = 'Uploading for the group';
      break;
    case 'available':
    case 'direct_only':
      detail = until ? `Shared until ${until}` : 'Shared with the group';
      if (status.state === 'direct_only') {
        // A card not yet posted already says so in its own line.
        notes.push(status.sentence && status.cardState !== 'not_posted' ? groupFileProse(status.sentence)
          : groupFileNotStoredSentence(status, { formatTime }));
      }
      break;
    case 'ended':
      detail = !status.reason || status.reason === 'expired' ? 'Sharing ended' : 'Sharing stopped';
      if (status.reason === 'file_changed') {
        notes.push(`${name} changed after you shared it, so sharing stopped. Share it again to send the new version.`);
      } else if (status.sentence) notes.push(groupFileProse(status.sentence));
      else if (status.reason === 'closed') {
        notes.push('Sharing stopped. Quillmere is deleting any stored copy. Files members already downloaded stay with them.');
      } else notes.push('Sharing ended after 24 hours.');
      break;
    default:
      break;
  }
  if (!ended) {
    const direct = groupFileProse(status.directSentence) || groupFileDirectServingLine(status);
    if (direct) notes.push(direct);
  }
  return {
    title, detail, notes, progress, moving: !ended,
    actions: ended ? [] : [{ action: 'stop_sharing', label: GROUP_FILE_CARD_ACTION_LABELS.stop_sharing }],
    prose: groupFileProse, resourceLine: resourceLineFor(title),
  };
}
