// Whether a phone uses this computer's account, and whether every update of
// this home has reached it (the home mirror). Both are the daemon's words;
// a read that says nothing keeps what the previous read said.

import { accountTime, knownTime } from '../core/official-account-model.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export const HOME_ACCOUNT_RELATION = Object.freeze(['same_account', 'different_account', 'unknown']);
export const HOME_MIRROR_REASONS = Object.freeze(['quota_exhausted', 'resource_limited', 'proof_refresh',
  'account_unavailable']);

export function homeAccountRelation(value) {
  return HOME_ACCOUNT_RELATION.includes(value) ? value : 'unknown';
}

/** {state "synced"} or {state "incomplete", reason, missing_items, since_unix_secs}, else null. */
export function homeMirrorStatus(value) {
  if (!isObject(value)) return null;
  if (value.state === 'synced') return { state: 'synced' };
  if (value.state !== 'incomplete') return null;
  const missing = Number.isInteger(value.missing_items) && value.missing_items > 0 ? value.missing_items : 0;
  const since = knownTime(value.since_unix_secs) ? value.since_unix_secs : null;
  return { state: 'incomplete', reason: HOME_MIRROR_REASONS.includes(value.reason) ? value.reason : '',
    missing_items: missing, since_unix_secs: since };
}

export function homeAccountRelationNote(relation) {
  return relation === 'different_account'
    ? "This phone uses a different account from this computer. Messages between them count toward each account's daily sending allowance."
    : '';
}

const REASONS = Object.freeze({
  quota_exhausted: ["this computer's daily sending allowance is used up. Updates go to the phone after it resets.",
    { label: 'View sending allowance', action: 'open_account' }],
  resource_limited: ["Quillmere's official service is limited right now. This computer keeps trying on its own.",
    { label: 'Check again', action: 'check' }],
  proof_refresh: ['this computer is waiting for the phone to confirm which account it uses. Open Quillmere on the phone so it can.',
    { label: 'Check again', action: 'check' }],
  account_unavailable: ["the account service couldn't be reached. This computer keeps trying on its own.",
    { label: 'Check account', action: 'open_account' }],
});

/** The sync view of an incomplete mirror, else null; its time in the account's own wording. */
export function homeMirrorSyncView(mirror, { formatTime = accountTime } = {}) {
  if (!isObject(mirror) || mirror.state !== 'incomplete') return null;
  const n = mirror.missing_items;
  let line = n === 1 ? "1 update hasn't reached this phone"
    : n > 1 ? `${n} updates haven't reached this phone` : "Some updates haven't reached this phone";
  if (mirror.since_unix_secs) line += ` since ${formatTime(mirror.since_unix_secs)}`;
  const known = REASONS[mirror.reason];
  line += known ? `: ${known[0]}` : '.';
  return { label: 'Sync incomplete', line, control: known ? known[1] : { label: 'Check again', action: 'check' } };
}

/**
 * A new list whose rows say nothing about the account keeps, per phone, what
 * the previous list said; the list keeps its shape.
 */
export function carryHomeMirror(previous, next) {
  const rowsOf = (list) => {
    if (!isObject(list)) return null;
    if (isObject(list.data) && Array.isArray(list.data.devices)) return list.data.devices;
    return Array.isArray(list.devices) ? list.devices : null;
  };
  const before = rowsOf(previous);
  const after = rowsOf(next);
  if (!before || !after) return next;
  const known = new Map();
  for (const row of before) {
    if (!isObject(row) || typeof row.id !== 'string') continue;
    if (homeAccountRelation(row.account_relation) !== 'unknown' || homeMirrorStatus(row.home_mirror_status)) known.set(row.id, row);
  }
  if (!known.size) return next;
  const carried = after.map((row) => {
    if (!isObject(row) || typeof row.id !== 'string' || !known.has(row.id)) return row;
    if (homeAccountRelation(row.account_relation) !== 'unknown' || homeMirrorStatus(row.home_mirror_status)) return row;
    const old = known.get(row.id);
    return { ...row, account_relation: old.account_relation, home_mirror_status: old.home_mirror_status };
  });
  if (isObject(next.data) && Array.isArray(next.data.devices)) return { ...next, data: { ...next.data, devices: carried } };
  return { ...next, devices: carried };
}
