// The least reading of the owner's online account that the file composer
// needs: the account's state and its daily sending allowance, asked through
// the account bridge's "status" operation (no network: the helper answers
// from its stored sign-in). An allowance is kept only whole: every count
// present and unsigned, on an active account, or none at all.

import { desktopOfficialAccount } from '../core/projection-api.js';
import { fileSendAccount } from '../conversations/file-send-install.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const counted = (value) => Number.isSafeInteger(value) && value >= 0;
const QUOTA_COUNTS = ['limit_bytes', 'committed_bytes', 'reserved_bytes', 'available_bytes', 'quota_generation',
  'policy_revision'];
const NOTICE_COUNTS = ['recorded_at_unix_secs', 'effective_utc_day', 'limit_bytes_before', 'limit_bytes_after',
  'quota_generation'];
const CHANGE_KINDS = ['raised', 'lowering_scheduled', 'lowering_cancelled', 'lowered', 'reset'];
const present = (value) => value !== undefined && value !== null;

/** The sending allowance of an account answer, or null (never a part of one). */
export function accountSendQuota(snapshot) {
  if (!isObject(snapshot) || snapshot.state !== 'active' || !isObject(snapshot.send_quota)) return null;
  const quota = snapshot.send_quota;
  if (!QUOTA_COUNTS.every((key) => counted(quota[key]))) return null;
  let scheduled = null;
  if (present(quota.scheduled_change)) {
    const change = quota.scheduled_change;
    if (!isObject(change) || !counted(change.limit_bytes) || !counted(change.effective_utc_day)) return null;
    scheduled = { limit_bytes: change.limit_bytes, effective_utc_day: change.effective_utc_day };
  }
  let last = null;
  if (present(quota.last_change)) {
    const notice = quota.last_change;
    if (!isObject(notice) || typeof notice.notice_ref !== 'string' || !CHANGE_KINDS.includes(notice.kind)
      || !NOTICE_COUNTS.every((key) => counted(notice[key]))) return null;
    last = { notice_ref: notice.notice_ref, kind: notice.kind,
      ...Object.fromEntries(NOTICE_COUNTS.map((key) => [key, notice[key]])) };
  }
  return { ...Object.fromEntries(QUOTA_COUNTS.map((key) => [key, quota[key]])), scheduled_change: scheduled,
    last_change: last };
}

/** One account reading: its state and its allowance, or null for an answer without a state. */
export function accountReading(answer) {
  if (!isObject(answer) || typeof answer.state !== 'string' || !answer.state) return null;
  return { state: answer.state, send_quota: accountSendQuota(answer) };
}

/**
 * Reads the account for the file composer. Until a first reading the state
 * is not known, so that first reading is asked for; after it, only an active
 * account is read again.
 */
export function createAccountReader({ ask = (operation, input) => desktopOfficialAccount(operation, input) } = {}) {
  let state = '';
  return {
    read: async () => {
      const reading = accountReading(await ask('status', {}));
      if (reading) state = reading.state;
      return reading;
    },
    active: () => state === '' || state === 'active',
  };
}

/** Gives the file composer its account reading; once, while the main module is evaluated. */
export function installOfficialAccountReading(options = {}) {
  const reader = createAccountReader(options);
  Object.assign(fileSendAccount, reader);
  return reader;
}
