// The store's synchronised copy of each orvik's owner line: incremental reads
// behind a per-orvik high-water mark, merged by note id so a row the daemon
// updated in place replaces the old copy; bounded re-reads of the rows that
// change in place; a targeted re-read or a complete re-scan to learn a card's
// terminal state; the reconcile timer; the sends of the owner line; and the
// task observations that ride on every sync.

import {
  desktopLocalDelete, desktopOwnerLineConfirm, desktopOwnerLineOperationStatus, desktopOwnerLineSince,
  desktopOwnerLineTell, desktopOwnerTaskProjection,
} from './projection-api.js';
import { featureActionErrorMessage } from './runtime-acquisition-model.js';
import { ownerTaskStatus } from './field-office-model.js';
import { createTaskObservations } from './task-observations.js';

export const OWNER_LINE_LIMIT = 200;
export const OWNER_LINE_DRAIN_PASSES = 5;
export const OWNER_LINE_WAITING_REFRESH_READS = 3;
export const OWNER_LINE_RESCAN_PASSES = 40;
export const OWNER_LINE_RECONCILE_MS = 1_000;
export const OWNER_LINE_RETRY_MS = 4_000;
export const OWNER_LINE_STALE_MS = 15_000;
export const OWNER_LINE_RESCAN_FAILED = "Some of this ORvik's history could not be re-read just now.";

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const stampOf = (row) => (Number.isFinite(row?.created_at) ? row.created_at : 0);
const hasStamp = (row) => Number.isFinite(row?.created_at);
// Ids are compared trimmed: a row whose id is only white space has none.
const idText = (value) => (value === undefined || value === null ? '' : String(value).trim());
const noteIdOf = (row) => idText(row?.note_id) || idText(row?.id);
const receiptIdOf = (row) => idText(row?.id ?? row?.receipt_id);
const absent = (value) => value === undefined || value === null;

function firstList(answer, fields) {
  if (!isObject(answer)) return [];
  for (const field of fields) if (Array.isArray(answer[field])) return answer[field];
  return [];
}

export const ownerLineNotes = (answer) => firstList(answer, ['entries', 'notes', 'owner_line']);
export const ownerLineReceipts = (answer) => firstList(answer, ['phone_receipts', 'receipts']);

// A row's `delivered_at` or `replied_at` says it happened only as a time: a
// missing, empty or zero stamp is the thing not having happened yet.
const unstamped = (value) => absent(value) || value === '' || value === 0;

// Whether an order's own status word says the task is over (replied,
// withdrawn, ended without a reply). The one rule of the page for it: the
// same reading keeps such an order from raising a "task waiting" banner.
export const ownerOrderClosed = (row) => ownerTaskStatus(row?.owner_state).terminal;

// Row classes. The daemon closes a task nobody took by writing `replied_at`
// alone, so such a task is not queued. An order whose own status word says
// it is over is not open either, whatever its stamps: nothing more can come
// to it, so it is neither re-read every second nor observed, and a line
// holding many such orders without `replied_at` would otherwise be re-read
// every second for as long as it is open. `closed` replaces the rule.
export const isOpenTask = (row, closed = ownerOrderClosed) =>
  row?.direction === 'order' && unstamped(row.replied_at) && !closed(row);
export const isQueuedOrder = (row, closed = ownerOrderClosed) => isOpenTask(row, closed) && unstamped(row.delivered_at);
export const isWaitingRow = (row, closed = ownerOrderClosed) =>
  row?.confirmation?.open === true || isQueuedOrder(row, closed);
export const isHeldRow = (row, closed = ownerOrderClosed) => isOpenTask(row, closed) && !unstamped(row.delivered_at);

export function newOwnerLineRecord() {
  return {
    entries: new Map(), receipts: new Map(), mark: 0, loaded: false, inFlight: null, error: '', queued: null,
    lastAttemptAt: 0, lastSyncAt: 0, waitingServedAt: 0, heldServedAt: 0, heldServedTime: null,
  };
}

// Merges one page into a record (or a staging copy) and reports where a
// forward read may continue. It never moves the high-water mark.
export function mergeOwnerLinePayload(record, answer, pageSize, nowMs = Date.now()) {
  const notes = ownerLineNotes(answer);
  const receipts = ownerLineReceipts(answer);
  // The daemon's own newest second, not the newest row here: a short page
  // resumes from it, and an answer that names none resumes from the start.
  const newest = Number.isFinite(answer?.max_created_at) ? answer.max_created_at : 0;
  let added = 0;
  let lastNoteStamp = 0;
  let lastReceiptStamp = 0;
  for (const row of notes) {
    const id = noteIdOf(row);
    if (!id) continue;
    if (!record.entries.has(id)) added += 1;
    record.entries.set(id, row);
    record.queued = null;
    lastNoteStamp = Math.max(lastNoteStamp, stampOf(row));
  }
  // The daemon writes an answered order's `replied_at` on an old row that
  // the forward read never fetches again; mirroring it keeps the copy right
  // until the row is re-read.
  for (const row of notes) {
    if (row?.direction !== 'report' || absent(row.reply_to) || !noteIdOf(row)) continue;
    const orderId = idText(row.reply_to);
    const order = orderId ? record.entries.get(orderId) : null;
    if (order?.direction !== 'order' || !unstamped(order.replied_at)) continue;
    const repliedAt = hasStamp(row) ? row.created_at : Math.floor(nowMs / 1000);
    const deliveredAt = !unstamped(order.delivered_at) ? order.delivered_at : hasStamp(row) ? row.created_at : null;
    record.entries.set(orderId, { ...order, replied_at: repliedAt, delivered_at: deliveredAt });
    record.queued = null;
  }
  for (const row of receipts) {
    const id = receiptIdOf(row);
    if (!id) continue;
    if (!record.receipts.has(id)) added += 1;
    record.receipts.set(id, row);
    lastReceiptStamp = Math.max(lastReceiptStamp, stampOf(row));
  }
  // Two ascending lists share one cursor: a full list still has unread rows
  // right after its newest one, so it bounds the cursor; a short list is
  // complete. The minus one keeps the overlap the strictly-after filter
  // needs for rows written later in the same second.
  const notesFull = notes.length >= pageSize;
  const receiptsFull = receipts.length >= pageSize;
  const bounds = [];
  if (notesFull) bounds.push(lastNoteStamp);
  if (receiptsFull) bounds.push(lastReceiptStamp);
  const resume = Math.max(0, (bounds.length ? Math.min(...bounds) : newest) - 1);
  return { added, full: notesFull || receiptsFull, notesFull, lastNoteStamp, newest, resume };
}

// A read that started above the mark leaves it alone: the rows in between
// were never fetched.
export function advanceOwnerLineMark(record, start, resume) {
  if (start <= record.mark && resume > record.mark) record.mark = resume;
}

// Oldest first; rows of one second keep the order they were stored in (the
// sort is stable). The line is sorted again after every read, while a task
// waits about once a second, so no pair is made for each row to sort it.
export function ownerLineRows(record) {
  return [...record.entries.values(), ...record.receipts.values()].sort((a, b) => stampOf(a) - stampOf(b));
}

// Asked at every paint that shows the line, so answered once for the
// entries as they stand; every change of an entry forgets the answer.
function hasQueued(record, closed) {
  if (record.queued === null) {
    record.queued = false;
    for (const row of record.entries.values()) {
      if (!isQueuedOrder(row, closed)) continue;
      record.queued = true;
      break;
    }
  }
  return record.queued;
}

// Serves stamps after the one served last time first, then wraps around.
function inTurn(stamps, servedAt) {
  return [...stamps.filter((s) => s > servedAt), ...stamps.filter((s) => s <= servedAt)];
}

export function createOwnerLineSync({
  ownerLines,
  ownerLineErrors,
  publish,
  isStopped = () => false,
  workspaceTarget = () => '',
  refreshSnapshot = () => {},
  beginAction = () => {},
  failAction = () => {},
  plainText = (failure) => String(failure),
  errorMessage = (failure) => String(failure),
  now = () => Date.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (handle) => clearTimeout(handle),
  ownerLineLoader = (orvikId, { lastCheckAt, limit }) => desktopOwnerLineSince(orvikId, { lastCheckAt, limit }),
  ownerLineTellLoader = ({ orvikId, body, kind, files, operationId }) =>
    desktopOwnerLineTell({ orvikId, body, kind, files, operationId }),
  ownerLineOperationStatusLoader = ({ orvikId, operationId }) =>
    desktopOwnerLineOperationStatus({ orvikId, operationId }),
  ownerLineConfirmLoader = ({ orvikId, pendingId, choice }) => desktopOwnerLineConfirm({ orvikId, pendingId, choice }),
  localDeleteLoader = ({ orvikId, noteIds, messageIds }) => desktopLocalDelete({ orvikId, noteIds, messageIds }),
  taskProjectionLoader = desktopOwnerTaskProjection,
  onTaskObservation = () => {},
  reconcileMs = OWNER_LINE_RECONCILE_MS,
  retryMs = OWNER_LINE_RETRY_MS,
  ownerLineLimit = OWNER_LINE_LIMIT,
  // Whether an order's own status word says the task is over.
  ownerTaskClosed = ownerOrderClosed,
} = {}) {
  const records = new Map();
  const rerun = new Set();
  const requested = Math.floor(Number(ownerLineLimit));
  const pageSize = Math.min(OWNER_LINE_LIMIT, Number.isFinite(requested) && requested > 0 ? requested : OWNER_LINE_LIMIT);
  let reconcileTimer = null;

  const observations = createTaskObservations({
    loader: taskProjectionLoader,
    publish: () => publish(),
    announce: (orvikId) => onTaskObservation(orvikId),
  });

  function recordFor(orvikId) {
    let record = records.get(orvikId);
    if (!record) {
      record = newOwnerLineRecord();
      records.set(orvikId, record);
    }
    return record;
  }

  function project(orvikId) {
    const record = records.get(orvikId);
    if (!record) return;
    if (record.loaded || record.entries.size || record.receipts.size) ownerLines.set(orvikId, ownerLineRows(record));
    if (record.error) ownerLineErrors.set(orvikId, record.error);
    else ownerLineErrors.delete(orvikId);
  }

  function publishLine(orvikId) {
    project(orvikId);
    publish();
  }

  const readPage = (orvikId, lastCheckAt) => ownerLineLoader(orvikId, { lastCheckAt, limit: pageSize });

  function markGood(record) {
    record.loaded = true;
    record.error = '';
    record.lastSyncAt = now();
  }

  async function targetedRead(orvikId, record, pendingId) {
    const row = [...record.entries.values()].find((r) => idText(r?.confirmation?.pending_id) === pendingId);
    if (!row) return fullOwnerLineRescan(orvikId, record);
    // The daemon answers a card by updating its row in place, so only a read
    // aimed at that row can see the answer.
    const start = Math.max(0, stampOf(row) - 1);
    const page = await readPage(orvikId, start);
    const report = mergeOwnerLinePayload(record, page, pageSize, now());
    advanceOwnerLineMark(record, start, report.resume);
    markGood(record);
    publishLine(orvikId);
    return page;
  }

  async function fullOwnerLineRescan(orvikId, record) {
    const before = new Set(record.entries.keys());
    const staging = newOwnerLineRecord();
    let cursor = 0;
    for (let pass = 0; pass < OWNER_LINE_RESCAN_PASSES; pass += 1) {
      const page = await readPage(orvikId, cursor);
      const report = mergeOwnerLinePayload(staging, page, pageSize, now());
      if (!report.full) {
        // A task sent during the scan stays; a note deleted meanwhile does
        // not come back.
        for (const [id, row] of record.entries) {
          if (!before.has(id) && !staging.entries.has(id)) staging.entries.set(id, row);
        }
        record.entries = staging.entries;
        record.queued = null;
        record.receipts = staging.receipts;
        if (report.resume > record.mark) record.mark = report.resume;
        markGood(record);
        publishLine(orvikId);
        return page;
      }
      // One second holding a whole page cannot be stepped over here: the
      // scan replaces the record and must not drop what it cannot reach.
      if (report.resume <= cursor) break;
      cursor = report.resume;
    }
    // Half a history would read as the whole line: nothing is swapped.
    record.error = OWNER_LINE_RESCAN_FAILED;
    publishLine(orvikId);
    return null;
  }

  async function refreshMutableOwnerRows(orvikId, record, start) {
    const stampsOf = (test) => [...new Set([...record.entries.values()]
      .filter((row) => test(row) && hasStamp(row) && row.created_at <= start).map((row) => row.created_at))]
      .sort((a, b) => a - b);
    const waiting = stampsOf((row) => isWaitingRow(row, ownerTaskClosed));
    const held = stampsOf((row) => isHeldRow(row, ownerTaskClosed));
    const covered = [];
    const isCovered = (stamp) => covered.some(([from, to]) => stamp >= from && stamp <= to);
    let windows = 0;

    async function window(stamp) {
      const page = await readPage(orvikId, Math.max(0, stamp - 1));
      const report = mergeOwnerLinePayload(record, page, pageSize, now());
      covered.push([stamp, report.notesFull ? report.lastNoteStamp - 1 : Number.POSITIVE_INFINITY]);
      windows += 1;
    }

    let waitingReads = 0;
    for (const stamp of inTurn(waiting, record.waitingServedAt)) {
      if (waitingReads >= OWNER_LINE_WAITING_REFRESH_READS) break;
      if (isCovered(stamp)) continue;
      await window(stamp);
      record.waitingServedAt = stamp;
      waitingReads += 1;
    }
    const heldDue = record.heldServedTime === null || now() - record.heldServedTime >= OWNER_LINE_STALE_MS;
    if (heldDue) {
      const stamp = inTurn(held, record.heldServedAt).find((s) => !isCovered(s));
      if (stamp !== undefined) {
        await window(stamp);
        record.heldServedAt = stamp;
        record.heldServedTime = now();
      }
    }
    if (windows) {
      record.lastSyncAt = now();
      publishLine(orvikId);
    }
  }

  async function forwardRead(orvikId, record) {
    const start = record.mark;
    let added = 0;
    let lastPage = null;
    let reachedEnd = false;
    for (let pass = 0; pass < OWNER_LINE_DRAIN_PASSES; pass += 1) {
      const cursor = record.mark;
      const page = await readPage(orvikId, cursor);
      lastPage = page;
      const report = mergeOwnerLinePayload(record, page, pageSize, now());
      added += report.added;
      markGood(record);
      if (report.full && report.resume <= cursor) {
        // One second holds a whole page and the daemon has no tie-break
        // inside a second: step over its overflow rather than read the same
        // page again and again.
        advanceOwnerLineMark(record, cursor, cursor + 1);
      } else {
        advanceOwnerLineMark(record, cursor, report.resume);
      }
      publishLine(orvikId);
      if (!report.full) {
        reachedEnd = true;
        break;
      }
    }
    if (reachedEnd) await refreshMutableOwnerRows(orvikId, record, start);
    else if (!isStopped() && added > 0) rerun.add(orvikId);
    return lastPage;
  }

  function freshnessWindow(record) {
    return hasQueued(record, ownerTaskClosed) ? reconcileMs : OWNER_LINE_STALE_MS;
  }

  function loadOwnerLine(orvikId, { force = false, refreshPendingId = '' } = {}) {
    const id = idText(orvikId).trim();
    if (!id) return Promise.resolve(null);
    const record = recordFor(id);
    const pendingId = idText(refreshPendingId).trim();
    if (record.inFlight) {
      if (pendingId) {
        return record.inFlight.then(() => loadOwnerLine(id, { force: true, refreshPendingId: pendingId }));
      }
      // The running read chose its cursor before a pushed note existed, so
      // joining it alone could miss that very note.
      if (force) rerun.add(id);
      return record.inFlight;
    }
    if (!force && !pendingId) {
      const at = now();
      if (record.error && at - record.lastAttemptAt < retryMs) return Promise.resolve(null);
      if (record.loaded && !record.error && at - record.lastSyncAt < freshnessWindow(record)) {
        return Promise.resolve(null);
      }
    }
    record.lastAttemptAt = now();
    const run = (async () => {
      let page = null;
      try {
        page = pendingId ? await targetedRead(id, record, pendingId) : await forwardRead(id, record);
      } catch (failure) {
        record.error = errorMessage(failure);
        publishLine(id);
        page = null;
      }
      record.inFlight = null;
      const again = rerun.delete(id);
      scheduleOwnerLineReconcile();
      if (again) loadOwnerLine(id, { force: true }).catch(() => {});
      else if (!record.error) observeQueuedOwnerTasks(id).catch(() => {});
      return page;
    })();
    record.inFlight = run;
    return run;
  }

  function scheduleOwnerLineReconcile() {
    if (isStopped() || reconcileTimer !== null) return;
    const target = workspaceTarget();
    const record = target ? records.get(target) : null;
    if (!record || (!hasQueued(record, ownerTaskClosed) && !record.error)) return;
    const delay = record.error ? Math.max(reconcileMs, retryMs) : reconcileMs;
    reconcileTimer = setTimer(() => {
      reconcileTimer = null;
      const current = workspaceTarget();
      if (current) loadOwnerLine(current, { force: true }).catch(() => {});
    }, delay);
  }

  function clearReconcile() {
    if (reconcileTimer !== null) clearTimer(reconcileTimer);
    reconcileTimer = null;
  }

  function adoptOwnerNote(orvikId, note) {
    const id = noteIdOf(isObject(note) ? { note_id: note.note_id } : null);
    if (!id) return;
    // A replayed send carries the same note, so one act never shows twice.
    const record = recordFor(orvikId);
    record.entries.set(id, note);
    record.queued = null;
    project(orvikId);
  }

  function refusalText(answer) {
    const message = answer?.message;
    if (typeof message === 'string' && message) return message;
    const error = answer?.error;
    return typeof error === 'string' ? error : '';
  }

  function adoptAnswered(orvikId, answer) {
    adoptOwnerNote(orvikId, answer?.note);
    publish();
    scheduleOwnerLineReconcile();
    refreshSnapshot();
  }

  async function sendOwnerOrder(orvikId, body, kind = 'agenda', files = []) {
    const id = idText(orvikId).trim();
    beginAction();
    let answer;
    try {
      answer = await ownerLineTellLoader({ orvikId: id, body, kind, files });
    } catch (failure) {
      failAction(failure, plainText(failure));
      publish();
      return null;
    }
    if ((answer?.outcome ?? 'answered') !== 'answered') {
      failAction(answer, refusalText(answer));
      publish();
      return null;
    }
    adoptAnswered(id, answer);
    return answer;
  }

  // The same identity on every retry: a lost answer re-sent is the same
  // send, never a second task.
  async function sendOwnerTask(orvikId, attempt = {}) {
    const id = idText(orvikId).trim();
    beginAction();
    let answer;
    try {
      answer = await ownerLineTellLoader({
        orvikId: id, body: attempt.body, kind: attempt.kind,
        files: Array.isArray(attempt.files) ? [...attempt.files] : [], operationId: attempt.operationId,
      });
    } catch (failure) {
      failAction(failure, featureActionErrorMessage(failure));
      publish();
      throw failure;
    }
    if ((answer?.outcome ?? 'answered') === 'answered') adoptAnswered(id, answer);
    else {
      failAction(answer, refusalText(answer));
      publish();
    }
    return answer;
  }

  async function ownerTaskOperationStatus(orvikId, operationId) {
    try {
      return await ownerLineOperationStatusLoader({ orvikId, operationId });
    } catch {
      return null;
    }
  }

  // The card's terminal state is the daemon's to decide (a click can lose a
  // race with the expiry sweeper), so the row is re-read, never patched.
  async function confirmOwnerCard(orvikId, pendingId, choice) {
    beginAction();
    let answer;
    try {
      answer = await ownerLineConfirmLoader({ orvikId, pendingId, choice });
    } catch (failure) {
      failAction(failure, plainText(failure));
      publish();
      return null;
    }
    const envelope = isObject(answer) && !absent(answer.data) ? answer.data : answer;
    const result = isObject(envelope) && !absent(envelope.result) ? envelope.result : envelope;
    await loadOwnerLine(orvikId, { refreshPendingId: pendingId });
    publish();
    refreshSnapshot();
    return result;
  }

  async function localDelete({ orvikId, noteIds = [], messageIds = [] } = {}) {
    beginAction();
    const report = await localDeleteLoader({ orvikId, noteIds, messageIds });
    await loadOwnerLine(orvikId, { force: true });
    publish();
    refreshSnapshot();
    return report;
  }

  function observeQueuedOwnerTasks(orvikId) {
    const record = records.get(orvikId);
    if (!record) return Promise.resolve(null);
    const held = [];
    record.entries.forEach((row, id) => {
      if (isQueuedOrder(row, ownerTaskClosed)) held.push([id, row]);
    });
    const queued = held.sort(([, a], [, b]) => stampOf(b) - stampOf(a)).map(([id]) => id);
    if (!queued.length && !observations.has(orvikId)) return Promise.resolve(null);
    // An empty list still clears what the orvik showed.
    return observations.observe(orvikId, queued);
  }

  function onWindowFocus() {
    for (const id of observations.ids()) observations.invalidate(id).catch(() => {});
  }

  return {
    loadOwnerLine,
    syncOwnerLine: (orvikId, force = false) => loadOwnerLine(orvikId, { force }).catch(() => null),
    hasRecord: (orvikId) => records.has(idText(orvikId).trim()),
    clearError(orvikId) {
      const record = records.get(orvikId);
      if (record) record.error = '';
      ownerLineErrors.delete(orvikId);
    },
    scheduleOwnerLineReconcile,
    clearReconcile,
    sendOwnerOrder,
    sendOwnerTask,
    ownerTaskOperationStatus,
    confirmOwnerCard,
    localDelete,
    observeOwnerTasks: (orvikId, taskIds) => observations.observe(orvikId, taskIds),
    invalidateOwnerTasks: (orvikId, taskIds) => observations.invalidate(orvikId, taskIds),
    withdrawOwnerTasks: (orvikId) => observations.withdraw(orvikId),
    getTaskObservation: (orvikId, taskId) => observations.getTaskObservation(orvikId, taskId),
    getTaskCandidates: (orvikId) => observations.getTaskCandidates(orvikId),
    onWindowFocus,
  };
}
