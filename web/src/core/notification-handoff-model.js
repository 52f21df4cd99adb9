// Daemon event readings of the notification pipeline that the data store
// needs before the rest of the pipeline exists.

export const GROUP_MEMBERSHIP_KINDS = Object.freeze(['group_invited', 'group_joined']);

const SIGNAL_KINDS = Object.freeze({ group_invited: 'invited', group_joined: 'joined' });
const EVENT_ID = /^[^:\s]+:\d+$/;

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

// A group invitation or join only asks the page to read that orvik's groups
// again; a frame that does not carry a well-formed id and group is refused.
export function groupMembershipSignal(event, orvikId = '') {
  if (!isPlainObject(event) || !Object.prototype.hasOwnProperty.call(SIGNAL_KINDS, event.kind)) return null;
  const owner = trimmed(orvikId) || trimmed(event.orvik_id) || trimmed(event.orvikId);
  const payload = event.payload;
  if (!owner || !isPlainObject(payload)) return null;
  const eventId = typeof payload.id === 'string' ? payload.id : '';
  if (!EVENT_ID.test(eventId)) return null;
  const data = payload.data;
  if (!isPlainObject(data) || data.type !== event.kind) return null;
  const groupId = trimmed(data.group_id);
  if (!groupId) return null;
  return { orvikId: owner, kind: SIGNAL_KINDS[event.kind], groupId, eventId };
}

// Connection requests waiting for the owner as notification candidates: one
// per (orvik, request), whose activation opens the request's conversation.
// Named by the exact pair, never by the person's name.
export function contactRequestCandidates(pairingRows) {
  const seen = new Set();
  const candidates = [];
  for (const row of Array.isArray(pairingRows) ? pairingRows : []) {
    const orvikId = trimmed(row?.orvikId) || trimmed(row?.orvik_id);
    const requestId = trimmed(row?.request_id) || trimmed(row?.requestId);
    if (!orvikId || !requestId) continue;
    const key = `contact-request:${orvikId}:${requestId}`;
    if (seen.has(key)) continue;
    seen.add(key);
    candidates.push({ class: 'contact-request', key, orvikId, requestId, conversationKey: `rq:${orvikId}:${requestId}` });
  }
  return candidates;
}

// Asks for one sync of the page's notification candidates: calls made in
// the same turn are merged, and the rows are read when the sync runs, so it
// offers what the page holds then.
export function createNotificationSyncQueue({ readPairingRows = () => [], deliver = () => {},
  schedule = (run) => queueMicrotask(run) } = {}) {
  let queued = false;
  return function queueNotificationSync() {
    if (queued) return;
    queued = true;
    schedule(() => {
      queued = false;
      deliver(contactRequestCandidates(readPairingRows()));
    });
  };
}
