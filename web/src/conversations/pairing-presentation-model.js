// Connection requests as the page reads them: what one request is, whether
// the owner has a decision to make, what a settled one says, and where its
// Accept and Decline may be drawn. Pure functions over the rows of
// desktop_pairing_requests; the daemon owns every id and lifecycle, so
// nothing here decides or stores a request. A request is named by the exact
// pair (orvik id, request id) and never matched to a contact by name.

export const PAIRING_ACTION_TONE = 'amber';
export const PAIRING_TERMINAL_RETENTION_MS = 60 * 60 * 1000;

const PENDING_WORDS = new Set(['', 'open', 'pending', 'received_pending', 'waiting', 'waiting_inviter_approval',
  'waiting_for_inviter_approval']);
const OWN_WORDS = new Set(['delivery_unconfirmed', 'approved', 'declined', 'rejected', 'cancelled']);
const TERMINAL = new Set(['approved', 'declined', 'timed_out', 'rejected', 'cancelled']);

const text = (value) => (typeof value === 'string' ? value : '');
const trimmed = (value) => text(value).trim();
const firstTrimmed = (...values) => values.map(trimmed).find((value) => value) ?? '';
const present = (value) => value !== undefined && value !== null;

/** The row's lifecycle word as one of the page's states. */
export function pairingState(row) {
  const word = (typeof row?.state === 'string' ? row.state : text(row?.status)).trim().toLowerCase();
  if (PENDING_WORDS.has(word)) return 'pending';
  if (OWN_WORDS.has(word)) return word;
  if (word === 'timed_out' || word === 'expired') return 'timed_out';
  return 'unknown';
}

/** Which side the orvik is on; a word this build does not know stays unknown. */
export function pairingRole(row) {
  const role = (typeof row?.role === 'string' ? row.role : text(row?.request_role)).trim().toLowerCase();
  if (role === 'requester' || role === 'outgoing') return 'requester';
  if (role === 'inviter' || role === 'incoming') return 'inviter';
  if (role) return 'unknown';
  const word = (typeof row?.state === 'string' ? row.state : text(row?.status)).trim().toLowerCase();
  if (word === 'waiting_inviter_approval') return 'requester';
  return pairingState(row) === 'pending' ? 'inviter' : 'unknown';
}

function unixNumber(value) {
  let number = Number.NaN;
  if (typeof value === 'number') number = value;
  else if (typeof value === 'string' && value.trim()) number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
}

function firstPresentTime(row, keys) {
  for (const key of keys) if (present(row?.[key])) return unixNumber(row[key]);
  return 0;
}

function deadline(value) {
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value <= 0) return null;
  return Number.isNaN(new Date(value * 1000).getTime()) ? null : value;
}

/** A count as its sentence; empty for none or for what is not a number. */
export function pairingActionLabel(count) {
  if (typeof count !== 'number' || !Number.isFinite(count)) return '';
  const total = Math.max(0, Math.floor(count));
  if (total === 0) return '';
  return total === 1 ? '1 connection request waiting for your decision'
    : `${total} connection requests waiting for your decision`;
}

function receiptSentence(role, state, name) {
  if (role === 'requester') {
    if (state === 'approved') return `${name} approved your request.`;
    if (state === 'declined') return `${name} declined your request.`;
    if (state === 'timed_out') return `Your request to ${name} timed out.`;
  }
  if (role === 'inviter') {
    if (state === 'approved') return `You approved ${name}'s request.`;
    if (state === 'declined') return `You declined ${name}'s request.`;
    if (state === 'timed_out') return `${name}'s request timed out before you answered.`;
    if (state === 'cancelled') return `${name}'s request was cancelled — the invite link was revoked.`;
  }
  switch (state) {
    case 'approved': return 'This connection request was approved.';
    case 'declined': return 'This connection request was declined.';
    case 'timed_out': return 'This connection request timed out.';
    case 'rejected': return 'This connection request was refused.';
    case 'cancelled': return 'Cancelled — the invite link was revoked.';
    default: return "This connection request changed, but its outcome isn't available here yet.";
  }
}

const DELIVERY_SENTENCES = {
  local_saved: 'Saved on this device. Delivery has not been confirmed.',
  relay_stored: 'Saved on the server. Their device has not confirmed receipt.',
  volatile_received: 'The server received it without saving it. Their device has not confirmed receipt.',
  unrecoverable: 'This request cannot be recovered. Delivery has not been confirmed.',
};

function deliverySentence(role, state, deliveryStatus) {
  if (role !== 'requester') return '';
  if (state === 'pending' && deliveryStatus === 'inviter_received') {
    return 'Their device received it. Waiting for them to approve.';
  }
  if (state === 'delivery_unconfirmed') {
    return Object.hasOwn(DELIVERY_SENTENCES, deliveryStatus) ? DELIVERY_SENTENCES[deliveryStatus]
      : 'Delivery has not been confirmed.';
  }
  return '';
}

/** One request's view, or null when the row lacks its orvik or request id. */
export function pairingRequestView(row) {
  if (!row || typeof row !== 'object') return null;
  const orvikId = firstTrimmed(row.orvik_id, row.orvikId);
  const requestId = firstTrimmed(row.request_id, row.requestId);
  if (!orvikId || !requestId) return null;
  const hint = trimmed(row.hint);
  let name = firstTrimmed(row.display_name, row.name, row.from);
  if (!name || name === text(row.hint)) name = 'Someone';
  const role = pairingRole(row);
  const deliveryStatus = trimmed(row.delivery_status);
  let state = pairingState(row);
  // A waiting state alone is no proof that the other side received it.
  if (role === 'requester' && state === 'pending' && deliveryStatus !== 'inviter_received') {
    state = 'delivery_unconfirmed';
  }
  const createdAt = firstPresentTime(row, ['created_at', 'createdAt', 'received_at_unix']);
  const decidedAt = firstPresentTime(row, ['decided_at', 'decidedAt', 'terminal_at_unix', 'terminal_at', 'resolved_at']);
  const pending = state === 'pending' || state === 'delivery_unconfirmed';
  const terminal = TERMINAL.has(state);
  const actionable = state === 'pending' && role === 'inviter';
  const receipt = terminal || state === 'unknown' ? hint || receiptSentence(role, state, name) : '';
  let receiptTone = '';
  if (state === 'approved') receiptTone = 'ok';
  else if (terminal) receiptTone = 'no';
  else if (receipt) receiptTone = 'unsure';
  let approvalDeadlineUnix = deadline(row.approval_deadline_unix);
  if (!present(row.approval_deadline_unix) && role === 'inviter') approvalDeadlineUnix = deadline(row.expires_at_unix);
  return {
    orvikId,
    requestId,
    name,
    role,
    state,
    deliveryStatus,
    historicallyReceived: row.historically_received === true,
    deliveryDeadlineUnix: deadline(row.delivery_deadline_unix),
    approvalDeadlineUnix,
    deliveryLabel: deliverySentence(role, state, deliveryStatus),
    method: text(row.method) ? trimmed(row.method) : trimmed(row.source),
    createdAt,
    decidedAt,
    lastActivityAt: decidedAt || createdAt,
    pending,
    terminal,
    actionable,
    pairingActionCount: actionable ? 1 : 0,
    pairingActionTone: actionable ? PAIRING_ACTION_TONE : '',
    pairingActionLabel: actionable ? pairingActionLabel(1) : '',
    unread: 0,
    actionTarget: actionable ? { kind: 'request', orvikId, requestId } : null,
    receipt,
    receiptTone,
  };
}

const compareText = (a, b) => a.localeCompare(b);

/** One view per (orvik, request), terminal truth first, newest first. */
export function pairingRequestViews(rows) {
  const kept = new Map();
  for (const row of Array.isArray(rows) ? rows : []) {
    const view = pairingRequestView(row);
    if (!view) continue;
    const key = `${view.orvikId}\u0000${view.requestId}`;
    const held = kept.get(key);
    if (!held
      || (view.terminal && !held.terminal)
      || (view.terminal === held.terminal && view.lastActivityAt > held.lastActivityAt)) {
      kept.set(key, view);
    }
  }
  return [...kept.values()].sort((a, b) => (b.lastActivityAt - a.lastActivityAt)
    || compareText(a.orvikId, b.orvikId) || compareText(a.requestId, b.requestId));
}

/** Orvik id → how many of its requests wait for the owner's decision. */
export function pairingActionCountByOrvik(rows) {
  const counts = new Map();
  for (const view of pairingRequestViews(rows)) {
    if (view.actionable) counts.set(view.orvikId, (counts.get(view.orvikId) ?? 0) + 1);
  }
  return counts;
}

/** Settled views decided more than an hour ago fold into `earlier`. */
export function partitionPairingRequestViews(rows, nowMs = Date.now()) {
  const current = [];
  const earlier = [];
  for (const view of pairingRequestViews(rows)) {
    const folded = view.terminal && view.decidedAt > 0
      && nowMs - view.decidedAt * 1000 > PAIRING_TERMINAL_RETENTION_MS;
    (folded ? earlier : current).push(view);
  }
  return { current, earlier };
}

/**
 * The views that may carry Accept and Decline on a surface. A contact
 * conversation never does: a same-named person must not borrow a decision.
 */
export function pairingCardsForSurface(rows, surface) {
  const kind = trimmed(surface?.kind).toLowerCase();
  const orvikId = trimmed(surface?.orvikId);
  if (!orvikId) return [];
  const actionable = pairingRequestViews(rows).filter((view) => view.actionable && view.orvikId === orvikId);
  if (kind === 'direct') return actionable;
  if (kind === 'request') {
    const requestId = trimmed(surface?.requestId);
    return requestId ? actionable.filter((view) => view.requestId === requestId) : [];
  }
  return [];
}

/** The owner's own requests of one orvik, for its profile. */
export function profileOutgoingPairingSections(rows, orvikId, nowMs = Date.now()) {
  const id = trimmed(orvikId);
  const own = (Array.isArray(rows) ? rows : [])
    .filter((row) => row && firstTrimmed(row.orvik_id, row.orvikId) === id);
  const { current, earlier: folded } = partitionPairingRequestViews(own, nowMs);
  const requester = (view) => view.role === 'requester';
  const pending = current.filter((view) => requester(view) && view.pending);
  const attention = current.filter((view) => requester(view) && !view.pending && view.state !== 'approved');
  const earlier = [...current, ...folded]
    .filter((view) => requester(view) && view.terminal && !attention.includes(view));
  return { pending, attention, earlier };
}

/** "Approval deadline: …" or "Delivery deadline: …" for a pending view. */
export function pairingDeadlineLabel(view, formatTime) {
  if (!view || typeof formatTime !== 'function') return '';
  const approval = (view.role === 'inviter' && view.state === 'pending')
    || (view.role === 'requester' && view.state === 'pending' && view.deliveryStatus === 'inviter_received');
  if (approval && view.approvalDeadlineUnix) return `Approval deadline: ${formatTime(view.approvalDeadlineUnix)}`;
  const delivery = view.role === 'requester' && view.state === 'delivery_unconfirmed'
    && ['local_saved', 'relay_stored', 'volatile_received'].includes(view.deliveryStatus);
  if (delivery && view.deliveryDeadlineUnix) return `Delivery deadline: ${formatTime(view.deliveryDeadlineUnix)}`;
  return '';
}

/**
 * The outgoing request an invite accept just sent, seeded until the
 * daemon's next list of that orvik replaces it; null when nothing may be
 * seeded (a refusal, no ids, or the daemon already holds the request).
 */
export function seededOutgoingPairingRow(orvikId, answer, outgoing, nowMs = Date.now()) {
  const pick = [answer?.accept?.data, answer?.accept, answer?.data?.accept?.data, answer?.data?.accept]
    .find((value) => value !== undefined && value !== null);
  const result = pick && typeof pick === 'object' ? pick : {};
  if (trimmed(result.status).toLowerCase() === 'rejected') return null;
  const requestId = trimmed(result.request_id);
  const id = trimmed(orvikId);
  if (!requestId || !id) return null;
  const rows = Array.isArray(outgoing) ? outgoing : [];
  const same = (row) => firstTrimmed(row?.orvik_id, row?.orvikId) === id
    && firstTrimmed(row?.request_id, row?.requestId) === requestId;
  if (rows.some((row) => same(row) && row.optimistic !== true)) return null;
  if (pairingRequestViews(rows).some((view) => view.orvikId === id && view.requestId === requestId && view.terminal)) {
    return null;
  }
  const status = text(result.status);
  const orNull = (value) => (present(value) ? value : null);
  return {
    request_id: requestId,
    name: 'New contact',
    source: 'invite_link',
    invite_group_id: '',
    received_at_unix: Math.floor(nowMs / 1000),
    expires_at_unix: null,
    expires_in_seconds: null,
    state: text(result.state) || status || 'delivery_unconfirmed',
    delivery_status: text(result.delivery_status) || (status === 'delivery_unconfirmed' ? 'local_saved' : 'unknown'),
    historically_received: result.historically_received === true,
    delivery_deadline_unix: orNull(result.delivery_deadline_unix),
    approval_deadline_unix: orNull(result.approval_deadline_unix),
    terminal_at_unix: orNull(result.terminal_at_unix),
    hint: text(result.hint),
    role: 'requester',
    orvikId: id,
    optimistic: true,
    bucket: 'pending',
  };
}

/** The daemon's outgoing truth of one orvik, bucketed for the page. */
export function projectOutgoingPairingTruth(orvikId, pendingRows, recentRows) {
  const tag = (rows, bucket) => (Array.isArray(rows) ? rows : [])
    .filter((row) => row && typeof row === 'object')
    .map((row) => ({ ...row, role: trimmed(row.role) ? row.role : 'requester', orvikId, bucket }));
  return [...tag(pendingRows, 'pending'), ...tag(recentRows, 'recent')];
}
