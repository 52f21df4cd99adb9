// How the daily sending allowance is put in words: an amount counted against
// it, and what to do when a file needed more of it than was left.

import { accountTime, knownTime } from './official-account-resend.js';

export { accountTime, endedUsedUpResetsAt, knownTime } from './official-account-resend.js';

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
