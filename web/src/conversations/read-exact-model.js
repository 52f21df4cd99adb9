// Exact reads, the pure rules: a daemon's read state read into a decision,
// a history row's exact-read block, the visible items collected and frozen
// into operations of at most 200, the request body, the judgement of an
// answer, the store fence, and a room's badge when several orviks carry it.
// Nothing here has side effects; operation ids come from the caller's mint.

export const READ_EXACT_CAPABILITY = 'owner.read.exact.v1';
export const READ_EXACT_MAX_ITEMS = 200;
export const READ_EXACT_VERSION = 1;

const READ_EXACT_REFUSAL_ACTIONS = Object.freeze({
  unsupported: 'upgrade', upgrade_required: 'upgrade',
  stale_store: 'refresh_fence', stale_epoch: 'refresh_fence',
  invalid_items: 'refresh', too_many_items: 'refresh', stale_activity: 'refresh', unknown_conversation: 'refresh',
  invalid_request: 'refresh', snapshot_unavailable: 'refresh', snapshot_too_large: 'refresh',
  operation_conflict: 'drop', unauthorized: 'drop', revoked: 'drop',
  read_state_incomplete: 'keep_unknown', storage_error: 'keep_unknown',
});

const KINDS_OF = { contact: ['message', 'transfer'], group: ['message'], direct: ['note'] };
const KIND_ORDER = { message: 0, transfer: 1, note: 2 };

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const str = (value) => (typeof value === 'string' ? value : '');
export const isHex32 = (value) => typeof value === 'string' && /^[0-9a-f]{32}$/.test(value);
export const isDecimalRevision = (value) => typeof value === 'string' && /^(0|[1-9][0-9]{0,18})$/.test(value);
const isDigest = (value) => typeof value === 'string' && /^[0-9a-f]{64}$/.test(value);
const cleanId = (value) => typeof value === 'string' && value !== '' && value.trim() === value;
const dataOf = (answer) => (isObject(answer?.data) ? answer.data : answer);

export function readExactStateView(answer) {
  const data = dataOf(answer);
  const unknown = { mode: 'unknown', fence: null };
  if (!isObject(data) || data.version !== 1) return unknown;
  if (data.mode === 'prepared' || data.mode === 'not_installed') return { mode: 'prepared', fence: null };
  if (data.mode !== 'exact') return unknown;
  if (!isHex32(data.store_incarnation) || !isHex32(data.request_epoch) || !isDecimalRevision(data.read_revision)) return unknown;
  const fence = { storeIncarnation: data.store_incarnation, requestEpoch: data.request_epoch, readRevision: data.read_revision };
  if (data.capability === READ_EXACT_CAPABILITY) return { mode: 'exact', fence };
  if (data.capability === null) return { mode: 'upgrade_required', fence };
  return unknown;
}

export function readExactRowBlock(row) {
  const block = row?.read_exact;
  if (!isObject(block)) return null;
  const keys = Object.keys(block).sort();
  if (keys.length !== 3 || keys[0] !== 'activity_version' || keys[1] !== 'seen' || keys[2] !== 'v') return null;
  if (block.v !== 1 || !isHex32(block.activity_version) || typeof block.seen !== 'boolean') return null;
  return { activityVersion: block.activity_version, seen: block.seen };
}

const itemKey = (item) => `${item.item_kind}\u0000${item.stable_id}\u0000${item.activity_version}`;
const compareText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
function sortItems(items) {
  return items.sort((a, b) => (KIND_ORDER[a.item_kind] - KIND_ORDER[b.item_kind])
    || compareText(a.stable_id, b.stable_id) || compareText(a.activity_version, b.activity_version));
}
function distinct(items) {
  const seen = new Set();
  return items.filter((item) => {
    const key = itemKey(item);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function readExactVisibleItems({ conversationKind, candidates, visible } = {}) {
  const allowed = KINDS_OF[conversationKind];
  if (!allowed || !(visible instanceof Set) || visible.size === 0) return [];
  const items = [];
  for (const candidate of Array.isArray(candidates) ? candidates : []) {
    const kind = candidate?.item_kind;
    const id = candidate?.stable_id;
    if (!allowed.includes(kind) || !cleanId(id) || !visible.has(`${kind}:${id}`)) continue;
    const block = readExactRowBlock(candidate.row);
    if (!block || block.seen) continue;
    items.push({ item_kind: kind, stable_id: id, activity_version: block.activityVersion });
  }
  return sortItems(distinct(items));
}

export function freezeReadExactOperations({
  orvikId, conversationKind, conversationId, fence, items, mode = 'visible', snapshotId = null, mintOperationId,
} = {}) {
  const allowed = KINDS_OF[conversationKind];
  const id = str(conversationId).trim();
  if (!str(orvikId) || !allowed || !id) return [];
  if (conversationKind === 'direct' && id !== 'owner-line') return [];
  if (!isHex32(fence?.storeIncarnation) || !isHex32(fence?.requestEpoch)) return [];
  if (mode !== 'visible' && mode !== 'explicit_snapshot') return [];
  const snapshot = mode === 'explicit_snapshot' ? str(snapshotId).trim() : null;
  if (mode === 'explicit_snapshot' && !snapshot) return [];
  if (mode === 'visible' && snapshotId !== null) return [];
  if (typeof mintOperationId !== 'function') return [];
  const clean = (Array.isArray(items) ? items : []).filter((item) => allowed.includes(item?.item_kind)
    && cleanId(item.stable_id) && isHex32(item.activity_version))
    .map((item) => ({ item_kind: item.item_kind, stable_id: item.stable_id, activity_version: item.activity_version }));
  const sorted = sortItems(distinct(clean));
  const operations = [];
  for (let start = 0; start < sorted.length; start += READ_EXACT_MAX_ITEMS) {
    const operationId = str(mintOperationId());
    if (!operationId.trim()) return [];
    operations.push(Object.freeze({
      operationId, orvikId, conversationKind, conversationId: id,
      storeIncarnation: fence.storeIncarnation, requestEpoch: fence.requestEpoch, mode, snapshotId: snapshot,
      items: Object.freeze(sorted.slice(start, start + READ_EXACT_MAX_ITEMS).map((item) => Object.freeze(item))),
    }));
  }
  return operations;
}

export function readExactRequestBody(operation) {
  const body = {
    version: READ_EXACT_VERSION,
    operation_id: operation.operationId,
    conversation_kind: operation.conversationKind,
    conversation_id: operation.conversationId,
    store_incarnation: operation.storeIncarnation,
    request_epoch: operation.requestEpoch,
    mode: operation.mode,
    items: operation.items.map((item) => ({
      item_kind: item.item_kind, stable_id: item.stable_id, activity_version: item.activity_version,
    })),
  };
  if (operation.mode === 'explicit_snapshot') body.snapshot_id = operation.snapshotId;
  return body;
}

export function readExactVerdict(operation, answer) {
  const data = dataOf(answer);
  if (!operation || !isObject(data)) return { outcome: 'invalid' };
  if (data.status === 'refused') {
    const reason = str(data.reason) || 'unknown';
    const action = Object.hasOwn(READ_EXACT_REFUSAL_ACTIONS, reason) ? READ_EXACT_REFUSAL_ACTIONS[reason] : 'keep_unknown';
    return { outcome: 'refused', reason, action };
  }
  if (data.status !== 'applied' && data.status !== 'replayed') return { outcome: 'invalid' };
  const receipt = data.receipt;
  const echoes = data.operation_id === operation.operationId && data.conversation_kind === operation.conversationKind
    && data.conversation_id === operation.conversationId && data.store_incarnation === operation.storeIncarnation
    && data.request_epoch === operation.requestEpoch && isDigest(data.request_digest)
    && isObject(receipt) && receipt.operation_id === operation.operationId && receipt.status === 'applied';
  if (!echoes) return { outcome: 'invalid' };
  const revision = receipt.read_revision;
  if (Number.isSafeInteger(revision) && revision >= 0) return { outcome: 'applied', readRevision: String(revision) };
  if (isDecimalRevision(revision)) return { outcome: 'applied', readRevision: revision };
  return { outcome: 'invalid' };
}

export function readExactFenceAccepts(current, candidate) {
  if (!current || !candidate) return false;
  if (current.storeIncarnation !== candidate.storeIncarnation || current.requestEpoch !== candidate.requestEpoch) return false;
  if (!isDecimalRevision(current.readRevision) || !isDecimalRevision(candidate.readRevision)) return false;
  return BigInt(candidate.readRevision) >= BigInt(current.readRevision);
}

const nonNegative = (value) => (Number.isFinite(Number(value)) && Number(value) > 0 ? Math.floor(Number(value)) : 0);

export function readExactCarrierAdjustedUnread(row, seenByCarrier) {
  const byCarrier = row?.unreadByCarrier;
  if (!isObject(byCarrier) || !isObject(seenByCarrier)) return nonNegative(row?.unread);
  let largest = 0;
  for (const [carrier, unread] of Object.entries(byCarrier)) {
    largest = Math.max(largest, Math.max(0, nonNegative(unread) - nonNegative(seenByCarrier[carrier])));
  }
  return largest;
}
