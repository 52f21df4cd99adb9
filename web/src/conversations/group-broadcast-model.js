// How far one group message (a broadcast) has got: the daemon's status read
// into fixed fields, whether it is settled, the words of its tick, when to
// read it again, and the store of tracked sends under their exact key.

const str = (value) => (typeof value === 'string' ? value : '');
const list = (value) => (Array.isArray(value) ? value : []);
const count = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);

export const GROUP_SENDER_OPERATION_DISPOSITIONS = Object.freeze({
  awaiting_owner: 'in_flight', owner_accepted: 'in_flight', recipient_pending: 'in_flight', cancel_requested: 'in_flight',
  recipient_acked: 'settled', failed: 'settled', expired: 'settled', revoked: 'settled', stale_epoch: 'settled',
  cancelled_before_delivery: 'settled', cancelled_partial: 'converging', not_cancelled: 'converging',
});
export const GROUP_LEGACY_BROADCAST_DISPOSITIONS = Object.freeze({
  in_progress: 'in_flight', completed: 'settled', completed_with_failures: 'settled', cancelled: 'converging',
});
const DISPOSITIONS = { ...GROUP_SENDER_OPERATION_DISPOSITIONS, ...GROUP_LEGACY_BROADCAST_DISPOSITIONS };

export function groupBroadcastStateDisposition(state) {
  const word = str(state).trim().toLowerCase();
  return Object.prototype.hasOwnProperty.call(DISPOSITIONS, word) ? DISPOSITIONS[word] : 'unknown';
}

const MEMBER_STATE_WORDS = Object.freeze({
  waiting_for_membership: 'waiting to join the room', queued: 'queued', sending: 'sending',
  awaiting_confirmation: 'waiting for confirmation', delivered: 'delivered', rejected: 'turned it down',
  expired: 'the request ran out of time', revoked: 'the request was withdrawn',
  membership_changed: 'left the room before it arrived',
  sender_quota_exhausted: 'your daily sending allowance was used up',
  sender_not_authorized: "the group's owner couldn't pass it on for you in time", cancelled: 'cancelled',
  unknown: 'not reported',
});
const WAITING_STATES = new Set(['waiting_for_membership', 'queued', 'sending', 'awaiting_confirmation']);
const ENDED_BY_OWNER = new Set(['sender_quota_exhausted', 'sender_not_authorized']);

function failureReason(raw) {
  const code = str(raw?.reason_code).trim();
  const reason = str(raw?.reason);
  if (code === 'sender_quota_exhausted') return 'Not delivered — your daily sending allowance was used up.';
  if (code === 'sender_not_authorized') return "Not delivered — the group's owner couldn't pass it on for you in time.";
  if (reason.includes("isn't in your contacts") || reason.includes('is not in your contacts')) {
    return "This member isn't in your contacts.";
  }
  if (reason.includes('member type') && reason.includes('not supported')) return "This member can't receive group messages yet.";
  return 'This delivery could not be completed.';
}

// When the allowance comes back: a whole number of unix seconds as the daemon
// gave it, never a rounded guess.
const resetOf = (raw) => {
  const at = raw?.resets_at_unix_secs;
  return Number.isSafeInteger(at) && at > 0 ? at : null;
};

export function normalizeGroupBroadcastStatus(answer) {
  if (!answer || typeof answer !== 'object' || str(answer.status) === 'not_found') return null;
  // Either the daemon's field or the same field once the page has read it.
  const field = (wire, page) => (answer[wire] !== undefined ? answer[wire] : answer[page]);
  const broadcastId = str(field('broadcast_id', 'broadcastId')).trim();
  if (!broadcastId) return null;
  const failures = list(answer.failures).map((raw) => {
    const code = str(raw?.reason_code).trim();
    const failure = { member: str(raw?.member).trim() || 'Group member', reason: failureReason(raw) };
    if (ENDED_BY_OWNER.has(code)) failure.reasonCode = code;
    if (code === 'sender_quota_exhausted') failure.resetsAt = resetOf(raw);
    return failure;
  });
  const members = Array.isArray(answer.members) ? answer.members.map((raw) => {
    const word = str(raw?.state).trim().toLowerCase();
    const state = Object.prototype.hasOwnProperty.call(MEMBER_STATE_WORDS, word) ? word : '';
    const member = {
      member: str(raw?.member).trim() || 'Group member', state, reason: MEMBER_STATE_WORDS[state || 'unknown'],
      attempts: count(raw?.attempts), read: raw?.read === true, acknowledged: raw?.acknowledged === true,
      contributed: raw?.contributed === true,
    };
    if (state === 'sender_quota_exhausted') member.resetsAt = resetOf(raw);
    return member;
  }) : null;
  return {
    broadcastId,
    groupId: str(field('group_id', 'groupId')).trim(),
    state: str(answer.state).trim().toLowerCase(),
    recipients: count(answer.recipients),
    sent: count(answer.sent),
    pending: count(answer.pending),
    inFlight: count(field('in_flight', 'inFlight')),
    failed: count(answer.failed),
    cancelled: count(answer.cancelled),
    startedAt: count(field('started_at', 'startedAt')),
    expiresAt: count(field('expires_at', 'expiresAt')),
    failures,
    historyVisible: answer.history_visible !== false,
    members,
  };
}

export function groupBroadcastWaitingOn(status) {
  return list(status?.members).filter((member) => WAITING_STATES.has(member.state));
}

export function groupBroadcastUsedUp(status) {
  if (!status) return null;
  const ended = status.members
    ? status.members.filter((member) => member.state === 'sender_quota_exhausted')
    : list(status.failures).filter((failure) => failure.reasonCode === 'sender_quota_exhausted');
  if (!ended.length) return null;
  const times = ended.map((one) => one.resetsAt).filter((at) => at > 0);
  return { count: ended.length, resetsAt: times.length ? Math.max(...times) : null };
}

export function groupBroadcastIsTerminal(status) {
  if (!status) return false;
  const disposition = groupBroadcastStateDisposition(status.state);
  if (disposition === 'settled') return true;
  if (disposition === 'converging') {
    return status.pending === 0 && status.inFlight === 0 && groupBroadcastWaitingOn(status).length === 0;
  }
  return false;
}

export function groupBroadcastPollDecision(status) {
  const terminal = groupBroadcastIsTerminal(status);
  return { disposition: groupBroadcastStateDisposition(status?.state), terminal, poll: !terminal };
}

const needWord = (n) => (n > 1 ? 'need' : 'needs');

export function groupBroadcastDeliveryView(status) {
  const terminal = groupBroadcastIsTerminal(status);
  const failures = list(status?.failures);
  const waitingOn = groupBroadcastWaitingOn(status);
  const recipients = count(status?.recipients);
  const sent = count(status?.sent);
  // A daemon may count more sends than recipients; the words never say so.
  const delivered = Math.min(sent, recipients);
  const view = (kind, label, tone, needsAttention = 0) => ({
    kind, label, tone, terminal, overallSuccess: kind === 'sent', needsAttention,
    failures: kind === 'sent' ? [] : failures, waitingOn,
  });
  if (!terminal) {
    const endedByOwner = list(status?.members).filter((member) => ENDED_BY_OWNER.has(member.state)).length;
    if (endedByOwner && !waitingOn.length && !count(status?.pending) && recipients) {
      return view('partial', `Sent to ${delivered} of ${recipients} · ${endedByOwner} ${needWord(endedByOwner)} attention`, 'retry',
        endedByOwner);
    }
    if (status?.nobodyElse && recipients === 0 && !waitingOn.length) {
      return view('no_recipients', 'Nobody else is in this group yet, so nobody received this.', 'retry');
    }
    let label = 'Sending…';
    if (waitingOn.length === 1) label = `Sending… waiting on ${waitingOn[0].member} — ${waitingOn[0].reason}`;
    else if (waitingOn.length > 1) {
      const others = waitingOn.length - 1;
      label = `Sending… waiting on ${waitingOn[0].member} — ${waitingOn[0].reason} and ${others} ${others === 1 ? 'other' : 'others'}`;
    } else if (recipients) {
      label = `Sending… ${delivered} of ${recipients} delivered`;
    }
    return view('sending', label, 'queued');
  }
  if (!recipients || !delivered) return view('failed', 'Not sent', 'retry', recipients);
  const attention = Math.min(recipients, Math.max(count(status.failed) + count(status.cancelled), recipients - delivered));
  if (attention > 0) return view('partial', `Sent to ${delivered} of ${recipients} · ${attention} ${needWord(attention)} attention`, 'retry', attention);
  return view('sent', 'Sent', 'ok');
}

export function groupBroadcastPollDelay(attempt) {
  const n = Number(attempt) || 0;
  if (n < 5) return 1_500;
  if (n < 20) return 4_000;
  return 10_000;
}

export const groupBroadcastStateKey = (orvikId, groupId, broadcastId) => `${orvikId}:${groupId}:${broadcastId}`;

// Merges a record into the store; a record without all three ids is refused.
export function groupBroadcastStatePut(store, record) {
  const identity = str(record?.identity);
  const groupId = str(record?.groupId);
  const broadcastId = str(record?.broadcastId);
  if (!store || !identity || !groupId || !broadcastId) return null;
  const key = groupBroadcastStateKey(identity, groupId, broadcastId);
  store[key] = { ...(store[key] ?? {}), ...record };
  return store[key];
}

export const groupBroadcastStateGet = (store, identity, groupId, broadcastId) =>
  store?.[groupBroadcastStateKey(identity, groupId, broadcastId)] ?? null;

export function groupBroadcastStateList(store, identities, groupId) {
  const ids = new Set(list(identities));
  return Object.values(store ?? {}).filter((record) => ids.has(record?.identity) && record?.groupId === groupId);
}

export const groupBroadcastVisibleBody = (status, body) => (status?.historyVisible === false ? '' : str(body));

export const GROUP_BROADCAST_RECOVERY_LIMIT = 8;

const outgoing = (row) => row?.direction === 'outgoing';

export function groupBroadcastRecoveryTargets(rows, limitIn = GROUP_BROADCAST_RECOVERY_LIMIT) {
  const given = Number(limitIn);
  const limit = given > 0 ? Math.floor(given) : 0;
  const ids = [];
  const sorted = list(rows).filter((row) => outgoing(row) && str(row?.message_id))
    .sort((a, b) => (Number(b.created_at) || 0) - (Number(a.created_at) || 0));
  for (const row of sorted) {
    if (ids.length >= limit) break;
    if (!ids.includes(row.message_id)) ids.push(row.message_id);
  }
  return ids;
}

/** The records of the rows shown, by id; `shown` is the rows' ids when the caller has them already. */
export function groupBroadcastEntryStatusMap(rows, records,
  shown = new Set(list(rows).map((row) => str(row?.message_id)).filter(Boolean))) {
  const map = new Map();
  for (const record of list(records)) {
    // The first candidate of an id is the one its row shows.
    if (shown.has(record?.broadcastId) && !map.has(record.broadcastId)) map.set(record.broadcastId, record);
  }
  return map;
}

export function groupBroadcastStandaloneCandidates(rows, records, owned = groupBroadcastEntryStatusMap(rows, records)) {
  return list(records).filter((record) => {
    const status = record?.status;
    if (!status || status.historyVisible === false || owned.has(record.broadcastId)) return false;
    if (!Object.prototype.hasOwnProperty.call(GROUP_LEGACY_BROADCAST_DISPOSITIONS, status.state)) return false;
    const kind = groupBroadcastDeliveryView(status).kind;
    return kind === 'failed' || kind === 'partial';
  }).sort((a, b) => (a.status.startedAt || 0) - (b.status.startedAt || 0));
}

/**
 * A Share or Forward to a group that the service accepted: the tracker files
 * and follows the broadcast (it throws when the send was not accepted, and
 * then the room's voice stays as it was), the room now speaks as the orvik
 * that sent it, and the toast says where its delivery will show.
 * @returns {{ broadcastId: string, toast: { title: string, body: string, tone: string } }}
 */
export function completeAcceptedGroupShare({
  chats, recipientGroup, recipientName, identity, groupId, body, accepted, trackAcceptedBroadcast,
}) {
  const broadcastId = trackAcceptedBroadcast({ identity, groupId, body, accepted });
  const rowKey = `g:${str(recipientGroup?.id).trim() || groupId}`;
  chats.sendAs = { ...(chats.sendAs ?? {}), [rowKey]: identity };
  const name = str(recipientName).trim() || 'the group';
  return { broadcastId, toast: { title: 'Sending…', body: `Delivery status will update in ${name}.`, tone: 'green' } };
}
