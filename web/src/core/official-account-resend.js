// When a message or file refused for a used-up sending allowance may be sent
// again, and how the reminder says so. The button never sends by itself:
// once ready, a press is one new send through the ordinary send path;
// nothing runs on a timer.

import { accountTime, knownTime } from './official-account-model.js';

export { accountTime, knownTime };

const counted = (value) => Number.isSafeInteger(value) && value >= 0;

/** The reset time of a send answer refused for a used-up allowance, else null. */
export function notSentResetsAt(answer) {
  if (answer?.status !== 'not_sent' || answer?.reason !== 'send_allowance_used_up') return null;
  return knownTime(answer.resets_at_unix_secs) ? answer.resets_at_unix_secs : null;
}

/** The reset time of a sent message the service ended on a used-up allowance, else null. */
export function endedUsedUpResetsAt(view) {
  if (view?.wait !== 'send_quota_exhausted') return null;
  return knownTime(view.resets_at_unix_secs) ? view.resets_at_unix_secs : null;
}

/** Both times by this computer's clock: the allowance came back after the refusal. */
export function allowanceBackSince(backAtMs, refusedAtMs) {
  const back = Number(backAtMs);
  return Number.isFinite(back) && back > 0 && back > (Number(refusedAtMs) || 0);
}

export function sendAgainView(resetsAt, nowMs, back = false) {
  const known = knownTime(resetsAt);
  const resetsAtMs = known ? resetsAt * 1000 : 0;
  const reached = known && Number(nowMs) >= resetsAtMs;
  const ready = !known || reached || back === true;
  let line;
  if (!known) line = "Not sent — today's sending allowance is used up. You can send it again after it resets.";
  else if (reached) line = 'Not sent — your daily sending allowance was used up. It has reset, so you can send it again now.';
  else if (back === true) line = 'Your sending allowance is available again, so you can send it again now.';
  else line = `Not sent — today's sending allowance is used up. You can send it again after ${accountTime(resetsAt)}.`;
  return {
    ready, line, label: 'Send again',
    ariaLabel: ready ? 'Send this again' : `Send again after ${accountTime(resetsAt)}`,
    resetsAtMs,
  };
}

/** The reminder without a button, for a message the resend path cannot carry as it was. */
export function notResendableLine(resetsAt, nowMs, back = false) {
  if (sendAgainView(resetsAt, nowMs, back).ready || !knownTime(resetsAt)) {
    return 'Not sent — the daily sending allowance was used up. It can be sent again now.';
  }
  return `Not sent — today's sending allowance is used up. It can be sent again after ${accountTime(resetsAt)}.`;
}

/** The same offer for a group message whose copies to some members were ended. */
export function groupSendAgainView(count, resetsAt, nowMs, back = false) {
  const view = sendAgainView(resetsAt, nowMs, back);
  const who = count === 1 ? "1 member didn't get this" : `${count} members didn't get this`;
  let line;
  if (!knownTime(resetsAt)) line = `${who} — today's sending allowance is used up. You can send it to the group again after it resets.`;
  else if (Number(nowMs) >= resetsAt * 1000) {
    line = `${who} because the daily sending allowance was used up. It has reset, so you can send it to the group again now.`;
  } else if (back === true) line = `${who}. Your sending allowance is available again, so you can send it to the group again now.`;
  else line = `${who} — today's sending allowance is used up. You can send it to the group again after ${accountTime(resetsAt)}.`;
  return { ...view, line, ariaLabel: view.ready ? 'Send this to the group again' : view.ariaLabel };
}

/** The Send again offer of a file that ended on a used-up allowance. */
export function fileSendAgainView(resetsAt, nowMs, back = false) {
  const view = sendAgainView(resetsAt, nowMs, back);
  const line = view.ready
    ? 'This file needed more sending allowance than was available. Check your current allowance before trying this '
      + 'file again, or choose a smaller file.'
    : 'This file needed more sending allowance than was available. Choose a smaller file, or try this file again after '
      + `${accountTime(resetsAt)}.`;
  return { ...view, line };
}

/** The same for a file no longer at hand: choosing it again is a new operation. */
export function chooseAgainLine(resetsAt, nowMs = Date.now(), back = false) {
  if (sendAgainView(resetsAt, nowMs, back).ready) {
    return 'This file needed more sending allowance than was available. Check your current allowance and choose the '
      + 'file again, or choose a smaller file.';
  }
  return 'This file needed more sending allowance than was available. Choose a smaller file, or choose this file '
    + `again after ${accountTime(resetsAt)}.`;
}

/** "{quota_generation}:{policy_revision}" of an allowance, else null. */
export function allowanceRoundKey(quota) {
  if (!counted(quota?.quota_generation) || !counted(quota?.policy_revision)) return null;
  return `${quota.quota_generation}:${quota.policy_revision}`;
}

/** The allowance came back: a new round since `previousKey`, with some of it available. */
export function allowanceReturned(previousKey, quota) {
  const key = allowanceRoundKey(quota);
  return Boolean(previousKey) && key !== null && key !== previousKey && counted(quota.available_bytes)
    && quota.available_bytes > 0;
}
