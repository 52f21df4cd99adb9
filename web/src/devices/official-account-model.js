// How the daily sending allowance is put in words: an amount counted against
// it, and what to do when a file needed more of it than was left.

import { accountTime, knownTime } from './official-account-resend.js';

export {
  accountTime, allowanceBackSince, endedUsedUpResetsAt, fileSendAgainView, knownTime,
} from './official-account-resend.js';

const grouped = (value, digits) => value.toLocaleString('en-US',
  { minimumFractionDigits: digits, maximumFractionDigits: digits });

/** A byte count in decimal megabytes, rounded as the allowance counts it. */
export function sendAmount(bytes) {
  if (typeof bytes !== 'number' || !Number.isInteger(bytes) || bytes < 0) return 'Not yet known';
  if (bytes === 0) return '0 MB';
  if (bytes < 10_000) return 'less than 0.01 MB';
  if (bytes < 1_000_000) return `${grouped(Math.round(bytes / 10_000) / 100, 2)} MB`;
  return `${grouped(Math.round(bytes / 100_000) / 10, 1)} MB`;
}

/** The sentence for a file refused for a used-up allowance, by this computer's clock. */
export function chooseAgainLine(resetsAt, nowMs = Date.now()) {
  if (knownTime(resetsAt) && Number(nowMs) < resetsAt * 1000) {
    return 'This file needed more sending allowance than was available. Choose a smaller file, or choose this file '
      + `again after ${accountTime(resetsAt)}.`;
  }
  return 'This file needed more sending allowance than was available. Check your current allowance and choose the '
    + 'file again, or choose a smaller file.';
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const counted = (value) => Number.isSafeInteger(value) && value >= 0;

// The sending allowance of one account reading, when it carries one whole.
function allowanceOf(snapshot) {
  const quota = isObject(snapshot) ? snapshot.send_quota : null;
  if (!isObject(quota) || !counted(quota.quota_generation) || !counted(quota.policy_revision)) return null;
  return quota;
}

/** A new reading shows another allowance round than the one before it, with some allowance left. */
export function allowanceReturned(previous, next) {
  const before = allowanceOf(previous);
  const after = allowanceOf(next);
  if (!before || !after) return false;
  const sameRound = before.quota_generation === after.quota_generation && before.policy_revision === after.policy_revision;
  return !sameRound && counted(after.available_bytes) && after.available_bytes > 0;
}

/** The allowance round of a reading changed since an earlier reading (both carrying one). */
export function allowanceRoundChanged(previous, next) {
  const before = allowanceOf(previous);
  const after = allowanceOf(next);
  return Boolean(before && after)
    && (before.quota_generation !== after.quota_generation || before.policy_revision !== after.policy_revision);
}

/** The line under a file estimate: what is left of today's allowance, from the latest reading, or nothing. */
export function sendAllowancePreviewLine(snapshot) {
  const quota = allowanceOf(snapshot);
  if (!quota || !counted(quota.available_bytes)) return '';
  if (counted(quota.limit_bytes) && quota.limit_bytes > 0) {
    return `Your daily sending allowance has ${sendAmount(quota.available_bytes)} left of ${sendAmount(quota.limit_bytes)} today.`;
  }
  return `Your daily sending allowance has ${sendAmount(quota.available_bytes)} left today.`;
}

/**
 * The account controller as the file composer needs it: `precheck` asks for
 * a new account reading when a file is previewed, only for an active account
 * and never twice at once; `view().snapshot` is the latest reading. Each new
 * reading is passed to `onReading` with the one before it.
 */
export function createAccountController({ read = null, active = () => false, onReading = () => {} } = {}) {
  let snapshot = null;
  let running = null;
  function precheck() {
    if (running) return running;
    if (typeof read !== 'function' || active() !== true) return Promise.resolve(snapshot);
    running = Promise.resolve().then(() => read()).then((next) => {
      if (isObject(next)) {
        const previous = snapshot;
        snapshot = next;
        onReading(previous, next);
      }
      return snapshot;
    }, () => snapshot).finally(() => { running = null; });
    return running;
  }
  return { precheck, view: () => ({ snapshot }) };
}
