// How the account panel presents what the account adapter read: times, the
// check caption, the panel state with its title and detail, a saved error,
// what a guest gets, and the daily sending allowance and resource points in
// words. The service computes every figure; nothing here adds up what may be
// sent or decides whether something may be sent. Pure functions of their
// values and the page clock.

import { STILL_WORKS } from './official-account-words.js';

const LATEST_KNOWN_SECS = 8_640_000_000_000;
const DAY_SECS = 86_400;

// One formatter each: building one per call is most of a full panel's paint.
// They are made when the panel first draws, not at the page's start.
let formats = null;
const format = () => (formats ??= {
  time: new Intl.DateTimeFormat('en-US', { dateStyle: 'medium', timeStyle: 'short' }),
  retryTime: new Intl.DateTimeFormat('en-US', { dateStyle: 'medium', timeStyle: 'long' }),
  timeOfDay: new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit' }),
  megabytes: [new Intl.NumberFormat('en-US', { maximumFractionDigits: 1 }),
    new Intl.NumberFormat('en-US', { maximumFractionDigits: 2 })],
  count: new Intl.NumberFormat('en-US'),
});

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const counted = (value) => Number.isSafeInteger(value) && value >= 0;

/** A time in unix seconds worth showing. */
export const knownTime = (value) => Number.isSafeInteger(value) && value > 0 && value <= LATEST_KNOWN_SECS;

/** Local date and time of unix seconds, or "Not yet known". */
export function accountTime(value) {
  if (!knownTime(value)) return 'Not yet known';
  return format().time.format(new Date(value * 1000));
}

/** The same with seconds and time zone, so a second still blocked never looks open. */
export function accountRetryTime(value) {
  if (!knownTime(value)) return 'Not yet known';
  return format().retryTime.format(new Date(value * 1000));
}

/** "Checked …" for a reading this opening's check returned, "Last checked …" otherwise. */
export function accountCheckCaption(seconds, fresh) {
  if (!knownTime(seconds)) return 'Saved reading time unknown';
  return `${fresh ? 'Checked' : 'Last checked'} ${accountTime(seconds)}`;
}

const SAVED_ERROR_PHRASES = Object.freeze({
  authentication_required: "this computer had no access to Quillmere's service",
  service_access_required: "this computer had no access to Quillmere's service",
  service_access_invalid: "this computer's service authorization could not be verified",
  invalid_request: 'a request could not be accepted',
  waitlist_required: 'the account was waiting for a place',
  waitlist_full: 'Quillmere could not take new accounts',
  waitlisted: 'the account was waiting for a place',
  device_limit: 'the service device limit had been reached',
  revoked: "this computer's service access had been revoked",
  expired: 'the service session had expired',
  rate_limited: 'there were too many requests',
  recovery_required: "Quillmere's official service was recovering",
  local_vault_unavailable: "this computer's private sign-in storage could not be opened",
  unsupported_protocol: 'this version of Quillmere was not supported',
  service_unavailable: "official services couldn't be reached",
});

export const QUOTA_REPORTED = 'The service reported resource points used up';

/**
 * An error kept in the snapshot, told as found at or after the reading, never
 * as the moment it happened nor as the service's own report.
 */
export function accountSavedErrorText(error, readingSecs) {
  const code = error?.code;
  if (code === 'quota_exhausted') return `${QUOTA_REPORTED}.`;
  const phrase = Object.hasOwn(SAVED_ERROR_PHRASES, code) ? SAVED_ERROR_PHRASES[code]
    : 'an account action could not be completed';
  if (knownTime(readingSecs)) return `At or after the last check (${accountTime(readingSecs)}), ${phrase}.`;
  return `${phrase[0].toUpperCase()}${phrase.slice(1)} (saved reading time unknown).`;
}

/** The panel's state of the controller's state, first rule that matches. */
export function accountPanelState(view) {
  if (view?.closedConfirmed) return 'closed';
  const snapshot = view?.snapshot;
  if (!isObject(snapshot)) return 'unknown';
  const { state } = snapshot;
  if (state === 'signed_out' || state === 'closed') {
    if (view.signInAgain) return 'sign_in_again';
    if (view.entitlement?.state === 'none' && view.entitlement?.next_step) return 'guest_unavailable';
    return 'guest_pending';
  }
  if (state === 'unavailable') return 'unavailable';
  if (state === 'recovery_required') return 'recovering';
  if (!snapshot.masked_email) {
    if (state === 'active') return 'guest';
    return state === 'suspended' ? 'suspended' : 'unavailable';
  }
  if (state === 'active') return view.mergedByPhone ? 'merged' : 'signed_in';
  if (state === 'waitlisted') return 'waiting';
  return state === 'suspended' ? 'suspended' : 'unavailable';
}

/** The flags the panel draws by: who holds what on this computer. */
export function accountPanelFlags(view) {
  const panel = accountPanelState(view);
  const guest = panel === 'guest';
  const merged = panel === 'merged';
  const signedIn = ['signed_in', 'merged', 'waiting', 'suspended', 'unavailable', 'recovering'].includes(panel)
    && Boolean(view?.snapshot?.masked_email);
  return { panel, guest, merged, signedIn, member: panel === 'signed_in' || merged, subject: guest || signedIn };
}

const STATUS_WORDS = Object.freeze({
  unknown: ['Account', "Checking this computer's account…"],
  guest: ['Using Quillmere without an account',
    "This computer uses Quillmere's service without an account. Signing in is optional."],
  guest_pending: ['Using Quillmere without an account',
    `This computer is getting access to Quillmere's service on its own. ${STILL_WORKS}`],
  guest_unavailable: ["Not connected to Quillmere's service", null],
  sign_in_again: ['Sign in again', `This device was signed out of its Quillmere account. Sign in again. ${STILL_WORKS}`],
  signed_in: ['Signed in', "This computer uses Quillmere's service with your account."],
  merged: ["Using your phone's account", "This computer uses Quillmere's service with the account your phone is "
    + 'signed in to. Removing that phone takes this computer out of that account.'],
  waiting: ['Waiting for a place', 'Quillmere is at capacity. Your account turns on by itself when a place is free.'],
  suspended: ['Account suspended', "Quillmere's service can't be used with this account."],
  closed: ['Account closed', 'Your local conversations and ORviks are kept. This computer goes on without an account.'],
  unavailable: ['Service unavailable', 'The account service could not be reached. Your local data is kept.'],
  recovering: ['Service recovering', "Quillmere's official service is recovering and can't be used yet. Check again later."],
});

/** The panel state with its title and detail. */
export function accountStatusView(view) {
  const state = accountPanelState(view);
  const [title, detail] = STATUS_WORDS[state] ?? STATUS_WORDS.unavailable;
  let words = detail;
  if (state === 'guest_unavailable') words = `${view.entitlement.next_step} This computer tries again on its own.`;
  const saved = view?.snapshot?.error;
  if (state === 'signed_in' && !view?.error && saved && saved.code !== 'quota_exhausted') {
    words = "Signed in, but this computer's last request to Quillmere's service did not go through; what is known "
      + `is below. ${STILL_WORKS}`;
  }
  return { state, title, detail: words };
}

/** What a guest gets of the service, by the entitlement; null claims nothing. */
export function guestIncludesView(entitlement) {
  if (entitlement?.state !== 'guest') return null;
  if (entitlement.guest_service_open === false) {
    return { includes: '', excludes: '', closed: 'The official service is not available without an account right '
      + 'now. Sign in to use it. This computer, your local network and direct connections keep working.' };
  }
  const limit = entitlement.daily_send_limit_bytes;
  return {
    includes: Number.isSafeInteger(limit) && limit > 0 ? "Without an account, Quillmere's service carries your text "
      + "messages and your paired phone's sync, within the daily allowance below." : '',
    excludes: entitlement.relay_file_fallback === false || entitlement.turn_relay === false ? 'Files and voice go only '
      + "over a direct connection. Signing in lets Quillmere's service carry them when a direct connection isn't "
      + 'possible.' : '',
    closed: '',
  };
}

// ---------------------------------------------------------------------------
// The daily sending allowance and resource points

/**
 * Bytes in decimal megabytes: steps of 0.01 MB below 1 MB and of 0.1 MB from
 * there, rounded, or rounded down with `floor` (what is still available, so a
 * figure never promises more than is left).
 */
export function sendAmount(bytes, floor = false) {
  if (!counted(bytes)) return 'Not yet known';
  if (bytes === 0) return '0 MB';
  if (bytes < 10_000) return 'less than 0.01 MB';
  const [step, decimals] = bytes < 1_000_000 ? [10_000, 2] : [100_000, 1];
  const steps = floor ? Math.floor(bytes / step) : Math.round(bytes / step);
  return `${format().megabytes[decimals - 1].format(steps / 10 ** decimals)} MB`;
}

const dayStart = (day) => (counted(day) ? day * DAY_SECS : null);

/** The words of an operator's change of the daily allowance, or empty. */
export function sendAllowanceNoticeText(notice) {
  if (!isObject(notice)) return '';
  const before = sendAmount(notice.limit_bytes_before);
  const after = sendAmount(notice.limit_bytes_after);
  switch (notice.kind) {
    case 'raised': return `The daily sending allowance was raised from ${before} to ${after}.`;
    case 'lowering_scheduled':
      return `The daily sending allowance will change from ${before} to ${after} from ${accountTime(dayStart(notice.effective_utc_day))}.`;
    case 'lowering_cancelled':
      return `A planned change of the daily sending allowance to ${before} was cancelled. It stays at ${after}.`;
    case 'lowered': return `The daily sending allowance was lowered from ${before} to ${after}.`;
    case 'reset': return `Quillmere restored the daily sending allowance (${accountTime(notice.recorded_at_unix_secs)}). `
      + 'What you sent before still shows in your history.';
    default: return '';
  }
}

const activeQuota = (snapshot) => (isObject(snapshot) && snapshot.state === 'active' && isObject(snapshot.send_quota)
  ? snapshot.send_quota : null);

/** The allowance of an active snapshot in words, or null: never an implied full or empty allowance. */
export function sendAllowanceView(snapshot) {
  const quota = activeQuota(snapshot);
  if (!quota) return null;
  const last = isObject(quota.last_change) ? quota.last_change : null;
  const plan = isObject(quota.scheduled_change) ? quota.scheduled_change : null;
  const planNamed = plan && last?.kind === 'lowering_scheduled' && last.limit_bytes_after === plan.limit_bytes
    && last.effective_utc_day === plan.effective_utc_day;
  return {
    available: sendAmount(quota.available_bytes, true),
    terms: `Daily allowance ${sendAmount(quota.limit_bytes)} · ${last?.kind === 'reset' ? 'Used since the restore' : 'Used'} `
      + `${sendAmount(quota.committed_bytes)} · Restores ${accountTime(snapshot.resets_at_unix_secs)}`,
    held: quota.reserved_bytes > 0 ? `Available already leaves out ${sendAmount(quota.reserved_bytes)} held for sends in `
      + "progress. It is given back if they don't go out." : '',
    plan: plan && !planNamed ? `From ${accountTime(dayStart(plan.effective_utc_day))}, the daily sending allowance will `
      + `be ${sendAmount(plan.limit_bytes)}.` : '',
    notice: sendAllowanceNoticeText(last),
  };
}

// 32-bit FNV-1a over the text's code points, each XORed whole.
function fnv1a(text) {
  let hash = 0x811c9dc5;
  for (const character of text) {
    hash = Math.imul((hash ^ character.codePointAt(0)) >>> 0, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

/** "{scope}:{digest}:{kind}" of the snapshot's change notice; no key without a scope or a notice. */
export function sendAllowanceNoticeKey(snapshot, scope) {
  const notice = activeQuota(snapshot)?.last_change;
  if (typeof scope !== 'string' || !scope || !isObject(notice) || typeof notice.notice_ref !== 'string') return null;
  return `${scope}:${fnv1a(notice.notice_ref)}:${notice.kind}`;
}

/** The one allowance line of a send preview, or empty. */
export function sendAllowancePreviewLine(snapshot) {
  const view = sendAllowanceView(snapshot);
  if (!view) return '';
  return `Your daily sending allowance had ${view.available} available at the last check `
    + `(${accountTime(snapshot.server_unix_secs)}).`;
}

/** Daily points less points debited, never below 0; null when either is not known. */
export function accountPointsLeft(snapshot) {
  const limit = snapshot?.daily_limit_points;
  const debited = snapshot?.debited_points;
  if (!Number.isSafeInteger(limit) || !Number.isSafeInteger(debited)) return null;
  return Math.max(0, limit - debited);
}

/** A count in US English grouping, or "Not yet known". */
export function accountNumber(value) {
  return counted(value) ? format().count.format(value) : 'Not yet known';
}

/** The time of day of the daily reset, or "Not yet known". */
export function accountDailyReset(seconds) {
  if (!knownTime(seconds)) return 'Not yet known';
  return format().timeOfDay.format(new Date(seconds * 1000));
}
