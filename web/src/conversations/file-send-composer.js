// The file send composer. A file picked for a contact or a
// group conversation waits as a chip in that conversation's tray, with the
// daemon's estimate under it, until the conversation's Send hands it to the
// daemon as a durable operation under an id made here. From then on it is a
// card in the stream, drawn from the operation's last status, until the
// finished file row takes its place.
//
// The composer prices nothing and never writes on a timer: every write is
// one press of the owner. Before each write the operation's coordinates are
// kept in a small index in local storage, so that a lost answer or a window
// restart reads the same operation again instead of sending anew. The index
// keeps no path, no reference and no file content. The chips and cards are
// drawn from it by file-send-cards.

import { allowanceBackSince, endedUsedUpResetsAt, fileSendAgainView } from '../core/official-account-resend.js';
import { FILE_NOT_LOCAL_MESSAGE } from '../core/direct-line-drop-model.js';

export const FILE_COMPOSE_STORAGE_KEY = 'quillmere.file-compose.v1';
export const OWNER_PHONE_FILE_LIMIT_LABEL = '20 MiB';
export const FILE_SEND_LIMIT_LABEL = '100 MB';
export const OPEN_WAIT_POLL_MS = 50;

export const FILE_COMPOSE_TEXT = Object.freeze({
  indexUnreadable: 'Saved file checks could not be loaded.',
  indexUnwritable: 'Pending file details could not be saved on this device. Keep this window open and try again when '
    + 'local storage is available.',
  refused: 'The file service refused this request. Check the saved operation; no replacement send was started.',
  estimateUnavailable: 'The file estimate is unavailable. Try checking it again.',
  unconfirmed: 'The result could not be confirmed. Check the same saved operation before trying again.',
  againNoEstimate: "The file estimate is unavailable, so it wasn't sent again. Try Send again later.",
  againTooLarge: "This file is now over the file size limit, so it wasn't sent again.",
  againNothing: 'Nothing was sent again. Try Send again later.',
  checkingEstimate: 'Checking the estimate…',
  checkingOperation: 'Checking the file operation…',
  cannotSend: "This file can't be sent. Remove it to send the rest.",
  sending: 'Sending…',
  unknownStatus: 'The current result is unknown. Check before trying again.',
});

const SENDS_FROM_THIS_COMPUTER = 'Quillmere sends files from this computer only. Copy the file to a local folder and try again.';

export const HELD_STATUSES = Object.freeze(['owner_deferred', 'resource_wait']);
export const TERMINAL_STATUSES = Object.freeze(['completed', 'completed_with_failures', 'cancelled', 'declined', 'expired',
  'failed', 'local_reference', 'quarantined_by_peer']);
export const CONTACT_ACTIVE_STATUSES = Object.freeze(['queued', 'pending', 'connecting', 'initiated', 'streaming',
  'receiving', 'relay_submitted', 'finalizing', 'offered', 'awaiting_consent', 'pending_consent']);

const str = (value) => (typeof value === 'string' ? value : '');
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isHeld = (status) => HELD_STATUSES.includes(status);
export const fileSendIsTerminal = (status) => TERMINAL_STATUSES.includes(status);

function randomId() {
  const crypto = globalThis.crypto;
  if (typeof crypto?.randomUUID === 'function') return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** A conversation as the composer knows it. */
export const fileSendTarget = (orvikId, targetKind, targetId) => ({ orvikId: str(orvikId), targetKind, targetId: str(targetId) });

const sameTarget = (entry, target) => entry.orvikId === str(target?.orvikId) && entry.targetKind === target?.targetKind
  && entry.targetId === str(target?.targetId);

// Keys in a fixed order, so two sources of one file compare equal as text.
function sourceOf(request) {
  const source = {};
  for (const key of ['filePath', 'resourceRef', 'transferId']) {
    const value = str(request?.[key]);
    if (value) source[key] = value;
  }
  return source;
}

const targetArgs = (entry) => (entry.targetKind === 'group' ? { groupId: entry.targetId } : { contactId: entry.targetId });
const coordinates = (entry) => ({ orvikId: entry.orvikId, operationId: entry.operationId, targetKind: entry.targetKind });

/** Ended on the daily sending allowance: its reset time, else null. */
export function fileSendUsedUpResetsAt(entry) {
  return entry?.status === 'failed' ? endedUsedUpResetsAt(entry.quota) : null;
}

// A failure of any action, as { code, text }: a refusal object answered as a
// success, or a rejected command (a text or an error object).
class ActionFailure extends Error {
  constructor(code, text) {
    super(text || code || 'failed');
    this.code = code;
    this.text = text;
  }
}

function failureOf(value) {
  if (value instanceof ActionFailure) return value;
  if (typeof value === 'string') return new ActionFailure(null, value);
  const code = typeof value?.code === 'string' ? value.code : typeof value?.error?.code === 'string' ? value.error.code : null;
  const text = str(value?.message) || str(value?.typed_message) || str(value?.legacy_message);
  return new ActionFailure(code, text);
}

const refusalOf = (answer) => (isObject(answer?.error) && typeof answer.error.code === 'string'
  ? new ActionFailure(answer.error.code, '') : null);

export const failureIsNotLocal = (failure) => failure?.code === 'file_not_local'
  || failure?.text === FILE_NOT_LOCAL_MESSAGE || str(failure?.text).includes(SENDS_FROM_THIS_COMPUTER);

function failureText(failure, action) {
  if (failureIsNotLocal(failure)) return FILE_NOT_LOCAL_MESSAGE;
  if (typeof failure.code === 'string') return FILE_COMPOSE_TEXT.refused;
  if (action === 'quote') return FILE_COMPOSE_TEXT.estimateUnavailable;
  return FILE_COMPOSE_TEXT.unconfirmed;
}

// What a saved send still allows: a kept or waiting contact send may be
// cancelled, a group send under way stopped once its fan-out is known.
export const fileSendMayCancel = (entry) => entry.saved === true
  && (entry.status === 'owner_deferred' || (entry.targetKind === 'contact' && entry.status === 'resource_wait'));

export const fileSendMayStop = (entry) => entry.targetKind === 'group'
  && (entry.status === 'in_progress' || entry.status === 'resource_wait') && Boolean(str(entry.receipt?.fanout_id));

const WRITE_ACTIONS = ['keep', 'send', 'retry', 'cancel', 'stop'];

export function createFileSendComposer({
  api = {}, storage = null, changed = () => {}, received = () => {}, precheck = () => Promise.resolve(),
  allowance = () => '', allowanceBackAtMs = () => 0, uuid = randomId, now = () => Date.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms),
} = {}) {
  const entries = new Map();
  const refreshed = new Set();
  let storageError = '';

  const wait = (ms) => new Promise((resolve) => { setTimer(resolve, ms); });

  function writeIndex() {
    const records = [];
    for (const entry of entries.values()) {
      if (!entry.saved) continue;
      records.push({ operationId: entry.operationId, orvikId: entry.orvikId, targetKind: entry.targetKind,
        targetId: entry.targetId, targetName: entry.targetName, fileName: entry.fileName, saved: true });
    }
    try {
      storage.setItem(FILE_COMPOSE_STORAGE_KEY, JSON.stringify(records));
      storageError = '';
      return true;
    } catch {
      storageError = FILE_COMPOSE_TEXT.indexUnwritable;
      return false;
    }
  }

  function newEntry(fields) {
    return {
      operationId: '', orvikId: '', targetKind: 'contact', targetId: '', targetName: '', ownerPhone: false, source: null,
      status: 'preview', pending: '', saved: false, quote: null, fileName: '', error: '', refusal: '', requiresRetry: false,
      receipt: null, quota: null, usedUpSeenAtMs: 0, resendingAs: '', resentAs: '', restored: false, ...fields,
    };
  }

  function restore() {
    let raw = null;
    try {
      raw = storage?.getItem?.(FILE_COMPOSE_STORAGE_KEY) ?? null;
    } catch {
      storageError = FILE_COMPOSE_TEXT.indexUnreadable;
      return;
    }
    if (raw === null) return;
    let records;
    try {
      records = JSON.parse(raw);
    } catch {
      records = null;
    }
    if (!Array.isArray(records)) {
      storageError = FILE_COMPOSE_TEXT.indexUnreadable;
      return;
    }
    for (const record of records) {
      if (!isObject(record) || typeof record.operationId !== 'string' || typeof record.orvikId !== 'string'
        || typeof record.targetId !== 'string' || (record.targetKind !== 'contact' && record.targetKind !== 'group')) continue;
      entries.set(record.operationId, newEntry({
        operationId: record.operationId, orvikId: record.orvikId, targetKind: record.targetKind, targetId: record.targetId,
        targetName: str(record.targetName), fileName: str(record.fileName), status: 'unknown', saved: true, restored: true,
      }));
    }
  }

  function removeEntry(id) {
    entries.delete(id);
    refreshed.delete(id);
    writeIndex();
    changed();
  }

  // Settles an answer of defer, status, resume or cancel onto its entry.
  function settle(entry, answer) {
    const refusal = refusalOf(answer);
    if (refusal) throw refusal;
    if (!isObject(answer) || answer.operation_id !== entry.operationId || typeof answer.status !== 'string') {
      throw new ActionFailure(null, 'Unreadable file status');
    }
    entry.status = answer.status;
    entry.requiresRetry = answer.requires_explicit_retry === true;
    entry.receipt = answer;
    if (Object.hasOwn(answer, 'send_quota')) entry.quota = isObject(answer.send_quota) ? answer.send_quota : null;
    if (!entry.usedUpSeenAtMs && fileSendUsedUpResetsAt(entry) !== null) entry.usedUpSeenAtMs = now();
    entry.error = '';
    writeIndex();
    received(entry);
  }

  async function readStatus(entry) {
    entry.status = 'unknown';
    settle(entry, await api.status(coordinates(entry)));
  }

  async function quoteWork(entry) {
    // The account reading is only asked for; the estimate does not wait on it.
    Promise.resolve().then(() => precheck()).catch(() => {}).then(() => changed());
    if (!entry.source) return;
    const answer = await api.quote({ ...entry.source, orvikId: entry.orvikId, ...targetArgs(entry) });
    const refusal = refusalOf(answer);
    if (refusal) throw refusal;
    if (!isObject(answer)) throw new ActionFailure(null, '');
    entry.quote = answer;
    entry.fileName = str(answer.file_name) || entry.fileName;
  }

  async function keepWork(entry, action) {
    // Saved before the first write: a lost answer or a restart finds this
    // operation again instead of starting another one.
    entry.saved = true;
    if (!writeIndex()) {
      entry.saved = false;
      return;
    }
    entry.status = 'unknown';
    changed();
    settle(entry, await api.defer({ ...entry.source, orvikId: entry.orvikId, ...targetArgs(entry),
      operationId: entry.operationId }));
    if (action === 'send' && entry.status === 'owner_deferred') {
      entry.status = 'unknown';
      changed();
      settle(entry, await api.resume(coordinates(entry)));
    }
  }

  async function stopWork(entry) {
    entry.status = 'unknown';
    await api.stopGroup({ orvikId: entry.orvikId, fanoutId: str(entry.receipt?.fanout_id) });
    // The acknowledgement says nothing of each recipient: the status does.
    await readStatus(entry);
  }

  async function failed(entry, action, value) {
    const failure = failureOf(value);
    if (typeof failure.code === 'string') entry.refusal = failure.code;
    if (WRITE_ACTIONS.includes(action) && entry.saved) {
      // Only a status read that answered may say "not_found"; a failed read
      // leaves the operation unknown, so no fresh send is offered.
      try {
        await readStatus(entry);
      } catch {
        entry.status = 'unknown';
      }
    }
    if (action === 'quote') entry.quote = null;
    entry.error = failureText(failure, action);
  }

  async function run(entry, action, work) {
    entry.pending = action;
    entry.error = '';
    changed();
    try {
      await work();
    } catch (value) {
      await failed(entry, action, value);
    } finally {
      entry.pending = '';
      changed();
    }
    return true;
  }

  const sendAgainOpen = (entry) => fileSendUsedUpResetsAt(entry) !== null && entry.source !== null
    && !entry.resendingAs && !entry.resentAs;

  async function sendAgain(entry) {
    const resetsAt = fileSendUsedUpResetsAt(entry);
    if (!sendAgainOpen(entry) || !fileSendAgainView(resetsAt, now(), backFor(entry)).ready) return false;
    const id = uuid();
    const fresh = newEntry({ operationId: id, orvikId: entry.orvikId, targetKind: entry.targetKind, targetId: entry.targetId,
      targetName: entry.targetName, ownerPhone: entry.ownerPhone, source: { ...entry.source }, fileName: entry.fileName });
    entries.set(id, fresh);
    entry.resendingAs = id;
    entry.error = '';
    changed();
    await act(id, 'quote');
    if (fresh.quote?.direct_size_eligible === true) await act(id, 'send');
    entry.resendingAs = '';
    if (fresh.saved) {
      entry.resentAs = id;
    } else {
      if (fresh.error === FILE_NOT_LOCAL_MESSAGE) entry.error = FILE_NOT_LOCAL_MESSAGE;
      else if (!fresh.quote) entry.error = FILE_COMPOSE_TEXT.againNoEstimate;
      else if (fresh.quote.direct_size_eligible === false) entry.error = FILE_COMPOSE_TEXT.againTooLarge;
      else entry.error = FILE_COMPOSE_TEXT.againNothing;
      entries.delete(id);
      writeIndex();
    }
    changed();
    return true;
  }

  /** One action on one entry; answers whether it ran. */
  function act(id, action) {
    const entry = entries.get(id);
    if (!entry || entry.pending) return Promise.resolve(false);
    const terminal = fileSendIsTerminal(entry.status);
    switch (action) {
      case 'dismiss':
        if (entry.saved && !terminal) return Promise.resolve(false);
        removeEntry(id);
        return Promise.resolve(true);
      case 'remove':
        if (!entry.saved || entry.status !== 'not_found') return Promise.resolve(false);
        removeEntry(id);
        return Promise.resolve(true);
      case 'again':
        return sendAgain(entry);
      case 'quote':
        return run(entry, 'quote', () => quoteWork(entry));
      case 'check':
        return run(entry, 'check', () => readStatus(entry));
      case 'keep':
      case 'send':
        if (!entry.source || !entry.quote || (entry.status !== 'preview' && entry.status !== 'not_found')) {
          return Promise.resolve(false);
        }
        return run(entry, action, () => keepWork(entry, action));
      case 'retry':
        if (!isHeld(entry.status) || !entry.requiresRetry) return Promise.resolve(false);
        return run(entry, 'retry', async () => {
          entry.status = 'unknown';
          settle(entry, await api.resume(coordinates(entry)));
        });
      case 'cancel':
        if (!fileSendMayCancel(entry)) return Promise.resolve(false);
        return run(entry, 'cancel', async () => {
          entry.status = 'unknown';
          settle(entry, await api.cancel(coordinates(entry)));
        });
      case 'stop':
        if (!entry.saved || !fileSendMayStop(entry)) return Promise.resolve(false);
        return run(entry, 'stop', () => stopWork(entry));
      default:
        return Promise.resolve(false);
    }
  }

  async function open(request = {}) {
    const groupId = str(request.groupId);
    const targetKind = groupId ? 'group' : 'contact';
    const target = fileSendTarget(request.orvikId, targetKind, groupId || str(request.contactId));
    const source = sourceOf(request);
    const sourceText = JSON.stringify(source);
    const find = () => [...entries.values()].find((entry) => sameTarget(entry, target)
      && !fileSendIsTerminal(entry.status) && entry.source !== null && JSON.stringify(entry.source) === sourceText);
    let existing = find();
    if (existing?.saved) {
      while (existing.pending) await wait(OPEN_WAIT_POLL_MS);
      // A second open waiting here sees the first's read pending, and
      // waits for it in turn: both end on the same operation.
      await act(existing.operationId, 'check');
      while (existing.pending) await wait(OPEN_WAIT_POLL_MS);
      existing = find();
    }
    if (existing) return existing.operationId;
    const id = str(request.operationId) || uuid();
    entries.set(id, newEntry({ operationId: id, ...target, targetName: str(request.targetName),
      ownerPhone: targetKind === 'contact' && request.ownerPhone === true, source }));
    changed();
    void act(id, 'quote');
    return id;
  }

  function backFor(entry) {
    return allowanceBackSince(allowanceBackAtMs(), entry?.usedUpSeenAtMs);
  }

  function refresh(target) {
    for (const entry of entries.values()) {
      if (!sameTarget(entry, target) || !entry.restored || !entry.saved || entry.pending || entry.status !== 'unknown'
        || refreshed.has(entry.operationId)) continue;
      refreshed.add(entry.operationId);
      // After the paint, never inside it.
      setTimer(() => { void act(entry.operationId, 'check'); }, 0);
    }
  }

  function recheckSendingWaits() {
    const reads = [];
    for (const entry of entries.values()) {
      if (entry.saved && !entry.pending && entry.quota?.wait === 'send_quota_exhausted') reads.push(act(entry.operationId, 'check'));
    }
    return Promise.all(reads);
  }

  restore();

  return {
    entries,
    get storageError() { return storageError; },
    act,
    allowance: () => str(allowance()),
    backFor,
    refresh,
    recheckSendingWaits,
    open,
    now,
  };
}

// ---------------------------------------------------------------------------
// Trays

const trayRuns = new Set();
const trayKey = (target) => (str(target?.orvikId) && str(target?.targetId)
  ? [target.orvikId, target.targetKind, target.targetId].join('\u001f') : '');

export const fileSendTrayRows = (composer, target) => [...(composer?.entries?.values() ?? [])]
  .filter((entry) => !entry.saved && sameTarget(entry, target));

export const fileSendCardRows = (composer, target) => [...(composer?.entries?.values() ?? [])]
  .filter((entry) => entry.saved && sameTarget(entry, target));

export function fileSendTrayState(composer, target) {
  const chips = fileSendTrayRows(composer, target);
  const busy = chips.some((entry) => entry.pending);
  const blocked = chips.find((entry) => !entry.pending
    && (!entry.source || !entry.quote || entry.quote.direct_size_eligible === false)) ?? null;
  let reason = '';
  if (busy) reason = FILE_COMPOSE_TEXT.checkingEstimate;
  else if (blocked?.error === FILE_NOT_LOCAL_MESSAGE) reason = FILE_NOT_LOCAL_MESSAGE;
  else if (blocked && !blocked.quote) reason = FILE_COMPOSE_TEXT.estimateUnavailable;
  else if (blocked) reason = FILE_COMPOSE_TEXT.cannotSend;
  return { count: chips.length, busy, blocked, ready: chips.length > 0 && !busy && !blocked, reason };
}

export const fileSendTrayBusy = (target) => trayRuns.has(trayKey(target));

/** Sends every chip of the tray, one after another; answers how many were handed to send. */
export async function sendFileSendTray(composer, target) {
  const key = trayKey(target);
  if (!key || trayRuns.has(key) || !fileSendTrayState(composer, target).ready) return 0;
  trayRuns.add(key);
  let started = 0;
  try {
    for (const entry of fileSendTrayRows(composer, target)) {
      const running = composer.act(entry.operationId, 'send');
      // Begun when the entry shows the send in flight, whatever its result.
      if (entry.pending === 'send') started += 1;
      await running;
    }
  } finally {
    trayRuns.delete(key);
  }
  return started;
}
