// Exact reads on the page. For each orvik carrying a conversation the page
// learns, after its daemon refused a cursor write as needing an update,
// whether it keeps exact reads; for those that do it records exactly the
// items painted inside the conversation's viewport while the window is
// focused, in frozen operations of at most 200 items. A lost answer resends
// the same operation; a refusal is never retried nor answered with a cursor
// write; an answer moves the badge only under the fence the page knows.
// Until some carrier has a record nothing here runs.

import { bots, state, requestRender } from '../core/app-state.js';
import {
  desktopConversationMarkRead, desktopConversationReadExact, desktopConversationReadSnapshot,
  desktopConversationReadSnapshotPage, desktopConversationReadState, desktopOwnerLineMarkRead,
} from '../core/projection-api.js';
import { readExactSnapshotOutcome } from '../frame/context-menu-model.js';
import { MODAL_DIALOGS, openModals } from '../frame/keyboard.js';
import {
  freezeReadExactOperations, readExactFenceAccepts, readExactRequestBody, readExactStateView, readExactVerdict,
  readExactVisibleItems,
} from './read-exact-model.js';
import { contactHistoryKey } from './contact-hydration.js';
import { contactConversationFirstRead } from './contact-pane.js';
import { chatsHooks, fillChatsHooks } from './chats-hooks.js';
import { approvalRecordHome, chatRowByKey } from './chats-clusters.js';
import { contactKey, directKey } from './conversation-list-model.js';
import { cardFromNote } from '../core/approval-card-model.js';
import { fileArrivalReadCandidates } from '../core/file-attention-model.js';
import {
  isReadUpgradeRequiredError, markReadWithRetry, READ_OVERRIDE_UNSETTLED, readMarksEnv, readOverrideGeneration,
} from './read-marks.js';

export const READ_EXACT_ACK_LIMIT = 2_000;
export const READ_EXACT_COLLECT_TRIES = 20;
export const READ_EXACT_COLLECT_WAIT_MS = 250;
export const READ_EXACT_MAX_REDRIVES = 3;
const MODAL_SELECTOR = `.v6-scrim, ${MODAL_DIALOGS}`;

// The driver's commands, timers and document, replaced by tests; rows come by their key.
export const readExactEnv = {
  readState: desktopConversationReadState,
  readExact: desktopConversationReadExact,
  snapshot: desktopConversationReadSnapshot,
  snapshotPage: desktopConversationReadSnapshotPage,
  markConversation: desktopConversationMarkRead,
  markDirectLine: desktopOwnerLineMarkRead,
  render: () => requestRender(),
  loadSummaries: () => readMarksEnv.loadSummaries(true),
  rowByKey: (key) => chatRowByKey(key),
  reload: (op) => readExactReloadConversation(op),
  later: (fn, ms) => setTimeout(fn, ms),
  afterPaint: (fn) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(fn));
    else setTimeout(fn, 0);
  },
  document: () => (typeof document === 'undefined' ? null : document),
  visibleKeys: (row) => readExactVisibleKeys(row),
  toast: (toast) => { state.toast = toast; },
};

const text = (value) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));
const list = (value) => (Array.isArray(value) ? value : []);

export function readExactState() {
  state.chats ??= {};
  const c = state.chats;
  c.readExact ??= { byOrvik: {}, operations: {}, acked: new Map() };
  c.readOverrides ??= {};
  return c.readExact;
}
// Row keys with a collect waiting for its paint: one collect per row in flight.
export const readExactCollectScheduled = new Set();

export function readExactMintOperationId() {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === 'function') return `dt-${uuid.call(globalThis.crypto)}`;
  return `dt-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export function readExactRowCarriers(row) {
  if (row?.kind === 'direct') return text(row.bot?.orvik_id) ? [text(row.bot.orvik_id)] : [];
  if (row?.kind === 'contact') return text(row.identity) ? [text(row.identity)] : [];
  if (row?.kind === 'group') return list(row.myBots).map(text).filter(Boolean);
  return [];
}

export function readExactConversation(row) {
  if (row?.kind === 'contact') return { kind: 'contact', id: text(row.contactId) };
  if (row?.kind === 'group') return { kind: 'group', id: text(row.groupId) };
  if (row?.kind === 'direct') return { kind: 'direct', id: 'owner-line' };
  return null;
}

export const readExactCarrierMode = (orvikId) => text(readExactState().byOrvik[orvikId]?.mode);
const modes = (row) => readExactRowCarriers(row).map(readExactCarrierMode);

export function readExactOwnsRow(row) {
  return modes(row).some((mode) => mode === 'exact' || mode === 'upgrade_required');
}

export function readExactRowPrecision(row) {
  const all = modes(row);
  if (all.includes('exact')) return 'exact';
  if (all.length && all.every((mode) => mode === 'upgrade_required')) return 'upgrade_required';
  return undefined;
}

export function readExactMenuTarget(row) {
  if (!Object.keys(readExactState().byOrvik).length) return {};
  const precision = readExactRowPrecision(row);
  return precision ? { read_exact: precision } : {};
}

export function readExactNoteLegacyRefusal(orvikId, rowKey, error) {
  if (isReadUpgradeRequiredError(error)) readExactProbe(orvikId, rowKey);
  throw error;
}

export async function readExactProbe(orvikId, rowKey = '') {
  const exact = readExactState();
  if (!orvikId || exact.byOrvik[orvikId]?.mode === 'probing') return;
  exact.byOrvik[orvikId] = { mode: 'probing', fence: null };
  let view = { mode: 'unknown', fence: null };
  try {
    view = readExactStateView(await readExactEnv.readState({ orvikId }));
  } catch {
    view = { mode: 'unknown', fence: null };
  }
  if (view.mode === 'exact' || view.mode === 'upgrade_required') {
    exact.byOrvik[orvikId] = { mode: view.mode, fence: Object.freeze({ ...view.fence }) };
  } else delete exact.byOrvik[orvikId];
  if (rowKey && state.chats.selected === rowKey && view.mode === 'exact') readExactOpen(readExactEnv.rowByKey(rowKey));
  readExactEnv.render();
}

// ---------------------------------------------------------------------------
// Acks and holds

const ackKey = (orvikId, fence, item) => [orvikId, fence.storeIncarnation, fence.requestEpoch, item.item_kind,
  item.stable_id, item.activity_version].join('\u0000');

export function readExactRemember(orvikId, fence, items) {
  const acked = readExactState().acked;
  for (const item of items) {
    const key = ackKey(orvikId, fence, item);
    acked.delete(key);
    acked.set(key, true);
  }
  for (const key of acked.keys()) {
    if (acked.size <= READ_EXACT_ACK_LIMIT) break;
    acked.delete(key);
  }
}

export function readExactAlreadyOwed(orvikId, fence, item) {
  const exact = readExactState();
  const key = ackKey(orvikId, fence, item);
  if (exact.acked.has(key)) return true;
  return Object.values(exact.operations).some((entry) => entry.op.orvikId === orvikId
    && entry.op.items.some((owed) => ackKey(orvikId, fence, owed) === key));
}

function readExactHold(row, plans) {
  const holds = state.chats.readOverrides;
  const held = holds[row.key];
  const open = held?.seenByCarrier && held.settledFrom === READ_OVERRIDE_UNSETTLED;
  const seenByCarrier = open ? { ...held.seenByCarrier } : {};
  for (const plan of plans) {
    const count = plan.count ?? plan.operations.reduce((sum, op) => sum + op.items.length, 0);
    seenByCarrier[plan.carrier] = (seenByCarrier[plan.carrier] ?? 0) + count;
  }
  holds[row.key] = {
    settledFrom: READ_OVERRIDE_UNSETTLED,
    seen: Object.values(seenByCarrier).reduce((sum, n) => sum + n, 0),
    seenByCarrier,
  };
}

function readExactRelease(entry, recorded) {
  const exact = readExactState();
  const holds = state.chats.readOverrides;
  const hold = holds[entry.rowKey];
  // Only an operation that still holds its part gives it back: a redriven
  // one holds none.
  if (hold?.seenByCarrier && !recorded && entry.held) {
    const part = entry.op.legacyCount ?? entry.op.items.length;
    const left = Math.max(0, (hold.seenByCarrier[entry.op.orvikId] ?? 0) - part);
    if (left > 0) hold.seenByCarrier[entry.op.orvikId] = left;
    else delete hold.seenByCarrier[entry.op.orvikId];
    hold.seen = Object.values(hold.seenByCarrier).reduce((sum, n) => sum + n, 0);
  }
  entry.held = false;
  if (Object.values(exact.operations).some((other) => other.rowKey === entry.rowKey && other.state === 'pending')) return;
  if (!hold?.seenByCarrier) {
    if (recorded) readExactEnv.loadSummaries();
    return;
  }
  if (hold.seen > 0) {
    hold.settledFrom = readOverrideGeneration() + 1;
    readExactEnv.loadSummaries();
  } else delete holds[entry.rowKey];
}

// ---------------------------------------------------------------------------
// Driving operations

function readExactRefused(op, verdict) {
  const exact = readExactState();
  if (verdict.action === 'upgrade' || verdict.action === 'refresh_fence') {
    for (const [id, entry] of Object.entries(exact.operations)) if (entry.op.orvikId === op.orvikId) delete exact.operations[id];
    delete exact.byOrvik[op.orvikId];
    readExactProbe(op.orvikId);
  } else if (verdict.action === 'refresh') readExactEnv.reload(op);
}

// Records the answered items; moves the carrier's fence only forward.
function readExactRecord(op, verdict, sentUnder) {
  const carrier = readExactState().byOrvik[op.orvikId];
  const answered = { storeIncarnation: op.storeIncarnation, requestEpoch: op.requestEpoch, readRevision: verdict.readRevision };
  if (!carrier?.fence || carrier.fence.storeIncarnation !== answered.storeIncarnation
    || carrier.fence.requestEpoch !== answered.requestEpoch) return false;
  if (sentUnder && !readExactFenceAccepts(sentUnder, answered)) return false;
  if (readExactFenceAccepts(carrier.fence, answered)) carrier.fence = Object.freeze(answered);
  readExactRemember(op.orvikId, answered, op.items);
  return true;
}

function readExactSettle(entry, answer) {
  const exact = readExactState();
  delete exact.operations[entry.op.operationId];
  const verdict = readExactVerdict(entry.op, answer);
  let recorded = false;
  if (verdict.outcome === 'applied') recorded = readExactRecord(entry.op, verdict, entry.fence);
  else if (verdict.outcome === 'refused') readExactRefused(entry.op, verdict);
  readExactRelease(entry, recorded);
  readExactEnv.render();
}

export async function readExactDrive(entry) {
  const exact = readExactState();
  entry.state = 'pending';
  let answer;
  try {
    answer = await markReadWithRetry(() => readExactEnv.readExact({
      orvikId: entry.op.orvikId, request: readExactRequestBody(entry.op),
    }));
  } catch {
    entry.unknowns = (entry.unknowns ?? 0) + 1;
    entry.state = 'unknown';
    if (entry.unknowns >= READ_EXACT_MAX_REDRIVES) delete exact.operations[entry.op.operationId];
    readExactRelease(entry, false);
    readExactEnv.render();
    return;
  }
  if (exact.operations[entry.op.operationId] !== entry) return; // voided while on the wire
  readExactSettle(entry, answer?.result);
}

function store(rowKey, op, fence) {
  // Stored as it is added to its row's hold.
  const entry = { op, rowKey, state: 'pending', fence, unknowns: 0, held: true };
  readExactState().operations[op.operationId] = entry;
  return entry;
}

// ---------------------------------------------------------------------------
// What was shown

function historyEntry(row, carrier) {
  if (row.kind === 'contact') return state.contactHistory?.[contactHistoryKey(carrier, row.contactId)];
  if (row.kind === 'group') return state.chats.groups?.[`${carrier}:${row.groupId}`];
  return null;
}
const notesOf = (carrier) => {
  const line = state.ownerLines?.[carrier];
  return Array.isArray(line) ? line : Array.isArray(line?.notes) ? line.notes : null;
};

function readExactHistoryPending(row, carrier) {
  if (row.kind === 'direct') return notesOf(carrier) === null;
  const entry = historyEntry(row, carrier);
  // A contact conversation shows none of its rows until its files answered too.
  if (row.kind === 'contact' && contactConversationFirstRead(contactHistoryKey(carrier, row.contactId))) return true;
  return !entry || !entry.loaded || entry.loading === true;
}

export function readExactCandidates(row, carrier) {
  if (row.kind === 'contact') {
    const key = contactHistoryKey(carrier, row.contactId);
    const messages = list(state.contactHistory?.[key]?.rows)
      .map((one) => ({ item_kind: 'message', stable_id: text(one?.message_id), row: one }));
    const files = fileArrivalReadCandidates(state.contactFiles?.[key]?.rows);
    return [...messages, ...files];
  }
  if (row.kind === 'group') {
    return list(historyEntry(row, carrier)?.entries).map((one) => ({ item_kind: 'message', stable_id: text(one?.message_id), row: one }));
  }
  return list(notesOf(carrier)).map((one) => ({ item_kind: 'note', stable_id: text(one?.note_id), row: one }));
}

/**
 * The elements of a list, in document order, whose painted box lies at least
 * partly inside the viewport `view`. A stream paints its rows top to bottom
 * in document order, so the first row not above the viewport is found by
 * halving and the walk ends at the first painted row below it: a long
 * conversation measures a few dozen boxes, not thousands. Unpainted rows
 * (no height) are never shown and are stepped over.
 */
export function readExactShownElements(elements, view) {
  const boxes = new Map();
  const boxOf = (index) => {
    let box = boxes.get(index);
    if (!box) {
      box = elements[index].getBoundingClientRect();
      boxes.set(index, box);
    }
    return box;
  };
  let low = 0;
  let high = elements.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    let probe = middle;
    while (probe < high && !(boxOf(probe).height > 0)) probe += 1;
    if (probe === high || boxOf(probe).bottom > view.top) high = middle;
    else low = probe + 1;
  }
  const shown = [];
  for (let index = low; index < elements.length; index += 1) {
    const box = boxOf(index);
    if (!(box.height > 0)) continue;
    if (box.top >= view.bottom) break;
    if (box.bottom > view.top) shown.push(elements[index]);
  }
  return shown;
}

export function readExactVisibleKeys(row) {
  const keys = new Set();
  const doc = readExactEnv.document();
  if (!doc || !row || doc.visibilityState !== 'visible') return keys;
  if (typeof doc.hasFocus === 'function' && !doc.hasFocus()) return keys;
  if (state.chats.selected !== row.key || openModals(doc, MODAL_SELECTOR).length) return keys;
  const scroll = doc.getElementById('convoScroll');
  if (!scroll || scroll.closest('.collab-main-open')) return keys;
  const view = scroll.getBoundingClientRect();
  const carrier = readExactRowCarriers(row)[0] ?? '';
  for (const element of readExactShownElements(scroll.querySelectorAll('[data-cv-mid]'), view)) {
    const mid = element.getAttribute('data-cv-mid') ?? '';
    let id = '';
    let kind = 'message';
    if (row.kind === 'contact' && mid.startsWith(`c:${carrier}:${row.contactId}:`)) id = mid.slice(`c:${carrier}:${row.contactId}:`.length);
    else if (row.kind === 'group' && mid.startsWith('g:') && mid.includes(`:${row.groupId}:`)) {
      id = mid.slice(mid.indexOf(`:${row.groupId}:`) + row.groupId.length + 2);
    } else if (row.kind === 'direct' && mid.startsWith(`dl:${carrier}:`)) {
      id = mid.slice(`dl:${carrier}:`.length);
      kind = 'note';
    }
    if (id) keys.add(`${kind}:${id}`);
  }
  if (row.kind === 'contact') {
    for (const element of readExactShownElements(scroll.querySelectorAll('[data-conversation-file-transfer]'), view)) {
      const id = element.getAttribute('data-conversation-file-transfer') ?? '';
      if (id) keys.add(`transfer:${id}`);
    }
  }
  return keys;
}

export function readExactOpen(row, tries = 0) {
  if (!row || readExactCollectScheduled.has(row.key)) return;
  readExactCollectScheduled.add(row.key);
  readExactEnv.afterPaint(() => readExactCollect(row.key, tries));
}

export function readExactCollect(rowKey, tries = 0) {
  readExactCollectScheduled.delete(rowKey);
  const exact = readExactState();
  const row = readExactEnv.rowByKey(rowKey);
  if (!row || state.chats.selected !== rowKey) return;
  const carriers = readExactRowCarriers(row).filter((carrier) => readExactCarrierMode(carrier) === 'exact');
  if (carriers.some((carrier) => readExactHistoryPending(row, carrier))) {
    if (tries < READ_EXACT_COLLECT_TRIES) readExactEnv.later(() => readExactOpen(readExactEnv.rowByKey(rowKey), tries + 1), READ_EXACT_COLLECT_WAIT_MS);
    return;
  }
  // A lost operation goes out again as it was, holding nothing: its part of
  // the badge came back when its answer was lost, and stays back until an
  // answer records it.
  for (const entry of Object.values(exact.operations)) {
    if (entry.rowKey === rowKey && entry.state === 'unknown') readExactDrive(entry);
  }
  const visible = readExactEnv.visibleKeys(row);
  if (!visible.size) return;
  const conversation = readExactConversation(row);
  const plans = [];
  for (const carrier of carriers) {
    const fence = exact.byOrvik[carrier]?.fence;
    if (!fence) continue;
    const items = readExactVisibleItems({ conversationKind: conversation.kind, candidates: readExactCandidates(row, carrier), visible })
      .filter((item) => !readExactAlreadyOwed(carrier, fence, item));
    const operations = freezeReadExactOperations({
      orvikId: carrier, conversationKind: conversation.kind, conversationId: conversation.id, fence, items,
      mintOperationId: readExactMintOperationId,
    });
    if (operations.length) plans.push({ carrier, operations, fence });
  }
  if (row.kind === 'contact') readExactCollectMovedReceipts(row, visible);
  if (!plans.length) return;
  readExactHold(row, plans);
  for (const plan of plans) for (const op of plan.operations) readExactDrive(store(rowKey, op, plan.fence));
  readExactEnv.render();
}

/**
 * A Direct line note whose applied file card lives in this contact
 * conversation is read here, once its transfer's row is on screen; it is
 * recorded against the Direct line's own store and held on the Direct line
 * row, where its count stands.
 */
export function readExactCollectMovedReceipts(row, visible) {
  const carrier = text(row?.identity);
  const bot = bots().find((one) => text(one?.orvik_id) === carrier);
  const fence = readExactState().byOrvik[carrier]?.fence;
  if (row?.kind !== 'contact' || !bot || readExactCarrierMode(carrier) !== 'exact' || !fence) return;
  const home = contactKey(carrier, text(row.contactId));
  const shown = new Set();
  for (const note of list(notesOf(carrier))) {
    const card = cardFromNote(note);
    if (!card || approvalRecordHome(bot, card) !== home) continue;
    const transfer = text(card.effectRef?.transfer_id);
    const noteId = text(note?.note_id);
    if (transfer && noteId && visible.has(`transfer:${transfer}`)) shown.add(`note:${noteId}`);
  }
  if (!shown.size) return;
  const line = readExactEnv.rowByKey(directKey(carrier));
  if (!line) return;
  const items = readExactVisibleItems({ conversationKind: 'direct', candidates: readExactCandidates(line, carrier), visible: shown })
    .filter((item) => !readExactAlreadyOwed(carrier, fence, item));
  const operations = freezeReadExactOperations({
    orvikId: carrier, conversationKind: 'direct', conversationId: 'owner-line', fence, items,
    mintOperationId: readExactMintOperationId,
  });
  if (!operations.length) return;
  readExactHold(line, [{ carrier, operations }]);
  for (const op of operations) readExactDrive(store(line.key, op, fence));
  readExactEnv.render();
}

// ---------------------------------------------------------------------------
// Rows with carriers of both kinds, and the explicit mark

function readExactCarrierCount(row, carrier) {
  const value = row.unreadByCarrier && typeof row.unreadByCarrier === 'object' ? row.unreadByCarrier[carrier] : row.unread;
  return Number.isFinite(Number(value)) && Number(value) > 0 ? Math.floor(Number(value)) : 0;
}

export async function readExactLegacyCarrier(row, carrier, explicit = false) {
  const count = readExactCarrierCount(row, carrier);
  if (!count) return { status: 'applied' };
  const exact = readExactState();
  const op = Object.freeze({ operationId: `legacy:${carrier}:${readExactMintOperationId()}`, orvikId: carrier, items: Object.freeze([]), legacyCount: count });
  const entry = store(row.key, op, undefined);
  readExactHold(row, [{ carrier, count }]);
  const conversation = readExactConversation(row);
  const attempt = () => (row.kind === 'direct'
    ? readExactEnv.markDirectLine({ orvikId: carrier })
    : readExactEnv.markConversation({ orvikId: carrier, conversationKind: row.kind, conversationId: conversation.id })
  ).catch((error) => readExactNoteLegacyRefusal(carrier, explicit ? '' : row.key, error));
  let recorded = true;
  try {
    await markReadWithRetry(attempt);
  } catch {
    recorded = false;
  }
  delete exact.operations[op.operationId];
  readExactRelease(entry, recorded);
  readExactEnv.render();
  return { status: recorded ? 'applied' : 'failed' };
}

export function readExactOpenMixed(row) {
  for (const carrier of readExactRowCarriers(row)) if (!readExactCarrierMode(carrier)) readExactLegacyCarrier(row, carrier);
  readExactOpen(row);
}

async function readExactApplyPage(op) {
  let answer;
  try {
    answer = await markReadWithRetry(() => readExactEnv.readExact({ orvikId: op.orvikId, request: readExactRequestBody(op) }));
  } catch {
    return { status: 'failed' };
  }
  const verdict = readExactVerdict(op, answer?.result);
  if (verdict.outcome === 'applied') {
    readExactRecord(op, verdict, null);
    return { status: 'applied' };
  }
  if (verdict.outcome === 'refused') {
    readExactRefused(op, verdict);
    return { status: 'refused', action: verdict.action };
  }
  return { status: 'failed' };
}

async function markCarrierSnapshot(carrier, conversation, pages) {
  let created;
  try {
    created = await readExactEnv.snapshot({ orvikId: carrier, conversationKind: conversation.kind, conversationId: conversation.id });
  } catch {
    return { created: false };
  }
  if (created?.status !== 'applied') {
    const upgrade = created?.reason === 'unsupported' || created?.reason === 'upgrade_required';
    return upgrade ? { upgrade: true } : { created: false };
  }
  if (Number(created.item_count) === 0) {
    pages.push({ status: 'applied' });
    return {};
  }
  const fence = { storeIncarnation: created.store_incarnation, requestEpoch: created.request_epoch };
  let after;
  for (;;) {
    let page;
    try {
      page = await readExactEnv.snapshotPage({ orvikId: carrier, snapshotId: created.snapshot_id, afterOrdinal: after });
    } catch {
      pages.push({ status: 'failed' });
      return {};
    }
    if (page?.status !== 'applied') {
      pages.push({ status: 'refused', action: 'refresh' });
      return {};
    }
    const [op] = freezeReadExactOperations({
      orvikId: carrier, conversationKind: conversation.kind, conversationId: conversation.id, fence, items: page.items,
      mode: 'explicit_snapshot', snapshotId: created.snapshot_id, mintOperationId: readExactMintOperationId,
    });
    const result = op ? await readExactApplyPage(op) : { status: 'applied' };
    pages.push(result);
    if (result.status !== 'applied' || page.next_after_ordinal === null || page.next_after_ordinal === undefined) return {};
    after = page.next_after_ordinal;
  }
}

export async function readExactMarkSnapshot(row) {
  const pages = [];
  let created = true;
  let upgrade = false;
  const conversation = readExactConversation(row);
  for (const carrier of readExactRowCarriers(row)) {
    const mode = readExactCarrierMode(carrier);
    if (mode === 'upgrade_required') upgrade = true;
    else if (!mode) pages.push(await readExactLegacyCarrier(row, carrier, true));
    else if (mode === 'exact') {
      const result = await markCarrierSnapshot(carrier, conversation, pages);
      if (result.created === false) created = false;
      if (result.upgrade) upgrade = true;
    }
  }
  readExactEnv.loadSummaries();
  return readExactSnapshotOutcome({ created, pages, upgrade: upgrade && pages.length === 0 });
}

/** Scrolling, refocusing or showing the window reads what came into view. */
export function readExactOnPresence() {
  const exact = readExactState();
  if (!Object.values(exact.byOrvik).some((carrier) => carrier.mode === 'exact')) return;
  const row = readExactEnv.rowByKey(state.chats.selected);
  if (row && readExactRowCarriers(row).some((carrier) => readExactCarrierMode(carrier) === 'exact')) readExactOpen(row);
}

// A refused "refresh" reads the conversation again; the next look collects anew.
function readExactReloadConversation(op) {
  if (op.conversationKind === 'contact') {
    chatsHooks.loadContactHistory(op.orvikId, op.conversationId, { force: true });
    chatsHooks.loadContactFiles(op.orvikId, op.conversationId, { force: true });
  } else if (op.conversationKind === 'group') chatsHooks.loadGroupHistory(op.orvikId, op.conversationId, { force: true });
  else chatsHooks.loadOwnerLine(op.orvikId, { force: true });
}

/** The row menu's "Mark as read": exact rows mark a frozen snapshot and say what happened. */
export async function readExactMarkRow(row) {
  const outcome = await readExactMarkSnapshot(row);
  readExactEnv.toast({ title: outcome.complete ? 'Marked as read' : 'Mark as read', body: outcome.copy, tone: outcome.tone });
  readExactEnv.render();
  return outcome;
}

export function installReadExact() {
  Object.assign(readMarksEnv, { readExactOwnsRow, readExactOpenMixed, readExactNoteLegacyRefusal });
  fillChatsHooks({
    readExactOpen: (row) => readExactOpen(row),
    readExactMenuTarget,
    // An exact row's marking reports its own outcome.
    markRowRead: (row) => {
      if (readExactOwnsRow(row)) {
        readExactMarkRow(row);
        return true;
      }
      chatsHooks.markConversationRead(row);
      return false;
    },
  });
  const doc = readExactEnv.document();
  if (!doc) return;
  doc.addEventListener('scroll', readExactOnPresence, { capture: true, passive: true });
  doc.addEventListener('visibilitychange', readExactOnPresence);
  doc.defaultView?.addEventListener('focus', readExactOnPresence);
}
