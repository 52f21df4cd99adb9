// The one conversation on screen gets a bounded, single-flight budget of
// history re-reads while any of its outgoing messages is still on its way,
// and a message still unconfirmed after ten minutes is marked so instead of
// reading "Sent" for ever. No delivery state is invented here: the tracker
// only re-reads and marks what did not confirm in time.

export const DELIVERY_RECHECK_STEPS_MS = Object.freeze([5_000, 10_000, 15_000]);
export const DELIVERY_RECHECK_BUDGET_MS = 600_000;

const PENDING_STATES = new Set(['sending', 'queued', 'queued_local', 'sent', 'sent_to_relay', 'relay_routed']);
const text = (value) => (typeof value === 'string' ? value.trim() : '');

/**
 * The reconciliation is the durable authority; a raw "delivered" can mean
 * only that the relay took the envelope, so it reads as "sent".
 */
export function messageDeliveryState(row) {
  const reconciliation = row?.reconciliation;
  if (reconciliation && typeof reconciliation === 'object') {
    if (reconciliation.read === true) return 'read';
    if (reconciliation.peer_received === true) return 'peer_received';
  }
  for (const key of ['delivery', 'delivery_state', 'status']) {
    const word = text(row?.[key]).toLowerCase();
    if (word) return word === 'delivered' ? 'sent' : word;
  }
  return '';
}

export function deliveryStillPending(row) {
  return row?.direction === 'outgoing' && PENDING_STATES.has(messageDeliveryState(row));
}

const rowId = (row) => text(row?.message_id) || text(row?.id);

function scopeKeyOf(scope) {
  const orvikId = text(scope?.orvikId);
  const contactId = text(scope?.contactId);
  return orvikId && contactId ? JSON.stringify([orvikId, contactId]) : '';
}

// The ids of a history's messages still on their way, found once per
// history answer: every repaint asks, and a long history has few. A row is
// judged once: an answer that replaced one row judges that row.
const pendingIds = new WeakMap();
const pendingRowIds = new WeakMap();
function pendingIdOf(row) {
  if (row === null || typeof row !== 'object') return '';
  let id = pendingRowIds.get(row);
  if (id === undefined) {
    id = deliveryStillPending(row) ? rowId(row) : '';
    pendingRowIds.set(row, id);
  }
  return id;
}

function pendingIdsOf(rows) {
  if (!Array.isArray(rows)) return [];
  let ids = pendingIds.get(rows);
  if (!ids) {
    ids = [];
    for (const row of rows) {
      const id = pendingIdOf(row);
      if (id) ids.push(id);
    }
    pendingIds.set(rows, ids);
  }
  return ids;
}

export function createVisibleDeliveryTracker({
  read, changed = () => {}, now = () => Date.now(),
  setTimer = (fn, ms) => globalThis.setTimeout(fn, ms), clearTimer = (id) => globalThis.clearTimeout(id),
} = {}) {
  let key = '';
  let scope = null;
  let records = new Map();
  let step = 0;
  let timer = null;
  let dueAt = 0;
  let flight = null;
  let flights = 0;

  const spacing = (index) => DELIVERY_RECHECK_STEPS_MS[Math.min(index, DELIVERY_RECHECK_STEPS_MS.length - 1)];

  function clear() {
    if (timer !== null) clearTimer(timer);
    timer = null;
  }

  function expire() {
    const at = now();
    let any = false;
    for (const record of records.values()) {
      if (!record.unconfirmed && record.startedAt + DELIVERY_RECHECK_BUDGET_MS <= at) {
        record.unconfirmed = true;
        any = true;
      }
    }
    if (any) changed();
  }

  const active = () => [...records.values()].filter((record) => !record.unconfirmed);

  function arm() {
    clear();
    const live = active();
    if (!key || !live.length) return;
    const deadline = Math.min(...live.map((record) => record.startedAt + DELIVERY_RECHECK_BUDGET_MS));
    const at = flight !== null ? deadline : Math.min(dueAt, deadline);
    timer = setTimer(() => {
      timer = null;
      expire();
      if (!active().length) return;
      if (flight !== null) arm();
      else pull();
    }, Math.max(0, at - now()));
  }

  function pull() {
    if (!key || flight !== null) return;
    clear();
    const readKey = key;
    flights += 1;
    const token = flights;
    flight = token;
    dueAt = now() + spacing(step);
    step += 1;
    // Armed before the read starts, so a read that never answers cannot
    // keep the unconfirmed mark away.
    arm();
    const done = () => {
      if (flight === token) flight = null;
      if (key === readKey) {
        expire();
        arm();
      }
    };
    let pending;
    try {
      pending = Promise.resolve(read({ ...scope }));
    } catch {
      pending = Promise.resolve();
    }
    // A failed read is no delivery verdict: it only ends the flight.
    pending.then(done, done);
  }

  function sync(nextScope, rows, { immediate = false } = {}) {
    const nextKey = scopeKeyOf(nextScope);
    let entered = false;
    if (nextKey !== key) {
      clear();
      key = nextKey;
      scope = nextKey ? { orvikId: text(nextScope.orvikId), contactId: text(nextScope.contactId) } : null;
      records = new Map();
      flight = null;
      step = 0;
      dueAt = now() + DELIVERY_RECHECK_STEPS_MS[0];
      entered = true;
    }
    const pending = new Set();
    if (key) {
      for (const id of pendingIdsOf(rows)) {
        pending.add(id);
        if (!records.has(id)) records.set(id, { startedAt: now(), unconfirmed: false });
      }
    }
    for (const id of [...records.keys()]) if (!pending.has(id)) records.delete(id);
    expire();
    if ((entered || immediate) && key && records.size > 0 && flight === null) pull();
    else arm();
  }

  function isUnconfirmed(askedScope, messageId) {
    const askedKey = scopeKeyOf(askedScope);
    return Boolean(askedKey) && askedKey === key && records.get(text(messageId))?.unconfirmed === true;
  }

  function unconfirmedIds(askedScope) {
    const askedKey = scopeKeyOf(askedScope);
    if (!askedKey || askedKey !== key) return [];
    return [...records].filter(([, record]) => record.unconfirmed).map(([id]) => id);
  }

  return { sync, isUnconfirmed, unconfirmedIds };
}
