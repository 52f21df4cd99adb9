// Every sentence the account panel says about a refusal, a sign-in code, a
// password, a waiting place or a wait. The helper answers typed codes only;
// the page words them here, one sentence per typed refusal and one general
// sentence for the rest. No sentence tells whether an address has an
// account: a sign-in start always answers CODE_ON_ITS_WAY. Pure functions of
// their values and the page clock.

export const CODE_ON_ITS_WAY = 'If this address can receive mail, a code is on its way.';
export const SIGNED_IN = 'Signed in.';
export const NOT_SIGNED_IN = 'This device is not signed in to an Quillmere account.';
export const NOT_A_CODE = 'Enter the 8-digit code from the email.';
export const PW_RULE = 'Use 10 to 128 characters: letters, digits, spaces and symbols on a standard keyboard.';
export const PW_PAIR_DIFFERS = 'The two passwords are not the same. Nothing was changed.';
export const PW_IS_SET = 'Your password is set.';
export const PW_IS_REMOVED = 'Your password is removed. Sign in with an emailed code from now on.';
export const UNREACHABLE = 'Quillmere could not be reached. Check the network connection, then try again.';
export const RECOVERING = "Quillmere's official service is recovering and can't be used yet. Check again later.";
export const WAITING_NOT_IN_LINE = 'Your account is waiting for a place, but it is not in line now. Take a place to be '
  + 'switched on when one is free.';
export const BUSY = 'Quillmere is busy. Try again in a few seconds.';
export const REQUEST_NOT_ACCEPTED = "Quillmere could not accept this device's request. Nothing was changed. Update "
  + 'Quillmere, then try again.';
export const ACCOUNT_WAITS = 'That account is waiting for a place. This device stays as it is; sign in again when the '
  + 'account is switched on.';
export const ACCOUNT_UNUSABLE = 'That account cannot be used. This device stays as it is.';
export const VAULT_UNUSABLE = "This device's Quillmere account storage cannot be used safely.";
export const NOT_ACCEPTED = 'Quillmere did not accept that. Nothing was changed.';
export const SIGN_UP_FULL = 'Quillmere cannot take new accounts right now. Nothing was created. Try again later.';
export const MAX_DEVICE_COUNT = 16;
export const STILL_WORKS = 'This computer, your local network and direct connections keep working.';

export const START_REFUSALS = Object.freeze({
  address_limit: 'A code was requested for this address a moment ago. Wait, then ask again.',
  network_limit: 'Too many codes were requested from your network today. Try again tomorrow, or from another network.',
  daily_limit: 'Quillmere has sent all the verification emails it can send today. Try again tomorrow. If you set a '
    + 'password you can sign in with it now.',
  disposable_address: 'This looks like a temporary email address. Use an address you keep.',
  undeliverable_domain: 'This email domain cannot receive mail. Check the address for a typing mistake.',
});

// Which request a refusal answers: one code means different things at
// different requests.
export const FLOWS = Object.freeze({
  start: 'start', startClose: 'start', verify: 'finish', passwordSignIn: 'password_sign_in',
  passwordSet: 'password_change', passwordRemove: 'password_change', waitlistJoin: 'queue', waitlistExit: 'queue',
});

const flowOf = (action) => (Object.hasOwn(FLOWS, action) ? FLOWS[action] : 'session');
const counted = (value) => Number.isSafeInteger(value) && value >= 0;

/** A number of seconds as a duration with its unit: 45 seconds, 12 minutes, 3 hours. */
export function waitWords(seconds) {
  const value = Number.isSafeInteger(seconds) && seconds > 0 ? seconds : 0;
  let count;
  let unit;
  if (value < 120) [count, unit] = [Math.max(1, value), 'second'];
  else if (value < 7_200) [count, unit] = [Math.ceil(value / 60), 'minute'];
  else [count, unit] = [Math.ceil(value / 3_600), 'hour'];
  return `${count} ${unit}${count === 1 ? '' : 's'}`;
}

// The wait a refusal names: until its reset when it has one, else its
// retry delay, else none.
function refusalWait(retryAfter, resetsAt, nowSecs) {
  if (counted(resetsAt)) return Math.max(0, resetsAt - Math.floor(Number(nowSecs) || 0));
  if (counted(retryAfter)) return retryAfter;
  return null;
}

/** The sentence of a refused sign-in start. */
export function startRefusedWords(reason, retryAfter, resetsAt, nowSecs) {
  if (!Object.hasOwn(START_REFUSALS, reason)) return NOT_ACCEPTED;
  const wait = refusalWait(retryAfter, resetsAt, nowSecs);
  return wait > 0 ? `${START_REFUSALS[reason]} You can ask again in ${waitWords(wait)}.` : START_REFUSALS[reason];
}

/** The sentence of a refusal of `action`, by its safe error. */
export function refusalWords(action, error, nowSecs) {
  const flow = flowOf(action);
  const code = error?.code;
  const wait = refusalWait(error?.retry_after_secs, error?.resets_at_unix_secs, nowSecs);
  const orWait = (seconds) => waitWords(wait ?? seconds);
  const atLeast = (seconds) => waitWords(Math.max(wait ?? 0, seconds));
  const password = flow === 'password_sign_in' || flow === 'password_change';
  const finishing = flow === 'finish' || flow === 'password_sign_in';
  if (code === 'local_vault_unavailable') return VAULT_UNUSABLE;
  if (password && code === 'service_unavailable' && counted(error?.retry_after_secs)) return BUSY;
  if (code === 'recovery_required') return RECOVERING;
  if (code === 'service_unavailable') return UNREACHABLE;
  if (code === 'waitlist_full') return SIGN_UP_FULL;
  if (code === 'device_limit') {
    return `This account is signed in on ${MAX_DEVICE_COUNT} devices. Remove one in the device list, then try again.`;
  }
  if (code === 'binding_limit') return "This account has too many connected ORviks to take this device's.";
  if (flow === 'start' && code === 'rate_limited') return `Too many requests. Try again in ${orWait(60)}.`;
  if (flow === 'start' && code === 'invalid_request') {
    return 'That is not an email address Quillmere can use. Check it for a typing mistake.';
  }
  if (flow === 'finish' && code === 'invalid_proof') return 'That code is not right.';
  if (flow === 'finish' && code === 'rate_limited' && counted(error?.resets_at_unix_secs)) {
    return `Too many wrong codes today. Try again in ${orWait(3_600)}.`;
  }
  if (finishing && code === 'waitlisted') return ACCOUNT_WAITS;
  if (finishing && code === 'revoked') return ACCOUNT_UNUSABLE;
  if (flow === 'finish' && code === 'challenge_expired') return 'That code has expired or was tried too often. Ask for a new one.';
  if (flow === 'finish' && code === 'challenge_superseded') return 'A newer code was sent. Use the newest one.';
  if (flow === 'finish' && code === 'challenge_consumed') return 'That code was already used. Ask for a new one.';
  if (finishing && code === 'invalid_request') return REQUEST_NOT_ACCEPTED;
  if (flow === 'password_sign_in' && code === 'invalid_proof') return 'Email or password is not right.';
  if (flow === 'password_sign_in' && code === 'rate_limited') {
    return `Too many attempts. Try again in ${atLeast(60)}, or sign in with an emailed code.`;
  }
  if (flow === 'password_change' && code === 'challenge_expired') {
    return 'To change your password, sign in with an emailed code first, then try again.';
  }
  if (flow === 'password_change' && code === 'invalid_proof') return 'The current password is not right.';
  if (flow === 'password_change' && code === 'rate_limited') return `Too many attempts. Try again in ${atLeast(60)}.`;
  if (flow === 'password_change' && code === 'invalid_request') {
    return 'A password can be set after signing in with an email address.';
  }
  if (code === 'authentication_required' || code === 'revoked' || code === 'expired') return NOT_SIGNED_IN;
  if (code === 'rate_limited' || code === 'quota_exhausted') return `Too many requests. Try again in ${orWait(60)}.`;
  return NOT_ACCEPTED;
}

/** The place in line of a waiting account. */
export function waitingWords(position) {
  return 'Your account is created. Quillmere is at capacity, so it is not switched on yet. It turns on by itself when '
    + `a place is free; you do not need to do anything. You are number ${position} in line.`;
}

/** The eight digits of a typed sign-in code, or null. */
export function loginCodeOrNull(typed) {
  let code = String(typed ?? '').replace(/\s+/gu, '');
  if (/^[0-9]{4}-[0-9]{4}$/.test(code)) code = code.replace('-', '');
  return /^[0-9]{8}$/.test(code) ? code : null;
}

/** Whether a password may be sent: 10 to 128 characters from a standard keyboard. */
export function passwordAcceptable(text) {
  return typeof text === 'string' && text.length >= 10 && text.length <= 128 && /^[\x20-\x7e]+$/.test(text);
}
