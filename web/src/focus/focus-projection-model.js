// The small value readers every owner-route model shares. Each answers null
// (or the empty string) for anything it cannot vouch for, so a daemon's odd
// value never reaches a screen as if it were a real one.

// The value when it is an object and not an array, else null.
export function plainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
}

// The value when it is a string listed in `list`, else null.
export function oneOf(list, value) {
  return typeof value === 'string' && list.includes(value) ? value : null;
}

const U32_MAX = 4294967295;

export function u32(value) {
  return Number.isSafeInteger(value) && value >= 0 && value <= U32_MAX ? value : null;
}

// Unix milliseconds written by the daemon's clock: a safe integer above 0.
export function instant(value) {
  return Number.isSafeInteger(value) && value > 0 ? value : null;
}

export function bool(value) {
  return typeof value === 'boolean' ? value : null;
}

// Every run of white space one space, both ends trimmed.
export function text(value) {
  return typeof value === 'string' ? value.replace(/\s+/gu, ' ').trim() : '';
}

// Formatters are made when first used: each costs the page's start-up, and
// the first screen may draw none.
let grouped;
const GROUPED = () => (grouped ??= new Intl.NumberFormat('en-US'));

// "1 approval", "1,024 approvals", or with the plural given.
export function countWord(count, singular, plural = `${singular}s`) {
  return `${GROUPED().format(count)} ${count === 1 ? singular : plural}`;
}

// ---------------------------------------------------------------------------
// The Focus projection: one versioned record of a plan as its daemon keeps
// it (contract 3). Only that version is read; a word outside a closed list
// is never guessed at, and the screen then says to update instead.

export const FOCUS_CONTRACT_VERSION = 3;
export const FOCUS_STATE_KINDS = Object.freeze(['draft', 'active', 'paused', 'awaiting_owner', 'completed', 'ended', 'expired']);
export const FOCUS_PAUSE_REASONS = Object.freeze(['owner_paused', 'review_due', 'no_reply_streak', 'authorization_invalid',
  'integrity_error']);
export const FOCUS_EXPIRY_REASONS = Object.freeze(['trial_ended', 'term_ended', 'one_shot_missed', 'runs_exhausted']);
export const FOCUS_ACTIVITY_LAYERS = Object.freeze(['saved', 'enabled', 'queued', 'sent', 'delivered']);
export const FOCUS_ESTIMATE_BASES = Object.freeze(['schedule_only']);
export const FOCUS_HOST_AVAILABILITY = Object.freeze(['available', 'unavailable']);
export const FOCUS_HOST_UNAVAILABLE_REASONS = Object.freeze(['no_bound_session']);
export const FOCUS_DELIVERY_STATUSES = Object.freeze(['queued', 'sent', 'delivered', 'replied', 'no_reply', 'missed', 'stop_sent']);
export const FOCUS_MISSED_REASONS = Object.freeze(['no_bound_session', 'no_delivery_moment', 'outside_window', 'paused', 'budget']);
export const FOCUS_DELIVERY_CHANNELS = Object.freeze(['plugin', 'standby', 'turn_boundary', 'host_schedule']);
export const FOCUS_REPLY_SOURCES = Object.freeze(['ai_reply']);

export const FOCUS_DELIVERY_LABEL = 'Latest message';
export const FOCUS_NEEDS_UPDATE_TEXT = 'Update Quillmere on this computer to see this Focus.';
export const LONG_UNREVIEWED_TEXT = 'Long gap between reviews';
export const FOCUS_HOST_UNAVAILABLE_TEXT = 'No chat is connected to this ORvik. Connect one so Focus can send it messages.';

const generationOf = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);
// Absent, null, or a word of the list; anything else is unreadable.
const optionalWord = (list, value) => value === undefined || value === null || list.includes(value);

/** A today's estimate that reads whole, else null: the estimate never exceeds what is left. */
export function normalizeTodayEstimate(payload) {
  const estimate = plainObject(payload);
  if (!estimate) return null;
  const runs = u32(estimate.runs_estimate);
  const slots = u32(estimate.slots_remaining_today);
  const budget = u32(estimate.budget_remaining);
  const basis = oneOf(FOCUS_ESTIMATE_BASES, estimate.basis);
  if (runs === null || slots === null || budget === null || basis === null || instant(estimate.computed_at) === null) return null;
  if (runs > slots || runs > budget) return null;
  return Object.freeze({ runs, basis });
}

/** The latest delivery's status (and why it was missed), else null. */
export function normalizeFocusDelivery(payload) {
  const delivery = plainObject(payload);
  if (!delivery) return null;
  const status = oneOf(FOCUS_DELIVERY_STATUSES, delivery.status);
  if (!status || typeof delivery.delivery_ref !== 'string' || !delivery.delivery_ref) return null;
  if (!optionalWord(FOCUS_DELIVERY_CHANNELS, delivery.channel) || !optionalWord(FOCUS_REPLY_SOURCES, delivery.reply_source)) return null;
  if (status !== 'missed') return Object.freeze({ status, missedReason: null });
  const missedReason = oneOf(FOCUS_MISSED_REASONS, delivery.missed_reason);
  return missedReason ? Object.freeze({ status, missedReason }) : null;
}

/**
 * null for no payload; {kind "needs_update"} for anything this build cannot
 * vouch for; else {kind "focus", reading}. With an expected generation, a
 * projection of any other generation is null: a late read never overwrites.
 */
export function readFocusProjection(payload, { expectedGeneration = null } = {}) {
  if (payload === undefined || payload === null) return null;
  const p = plainObject(payload);
  const update = Object.freeze({ kind: 'needs_update' });
  if (!p || p.contract_version !== FOCUS_CONTRACT_VERSION) return update;
  const state = oneOf(FOCUS_STATE_KINDS, p.state);
  const layer = oneOf(FOCUS_ACTIVITY_LAYERS, p.layer);
  if (!state || !layer) return update;
  if (!optionalWord(FOCUS_HOST_AVAILABILITY, p.host_availability) || !optionalWord(FOCUS_PAUSE_REASONS, p.pause_reason)
    || !optionalWord(FOCUS_EXPIRY_REASONS, p.expiry_reason)
    || !optionalWord(FOCUS_HOST_UNAVAILABLE_REASONS, p.host_unavailable_reason)) return update;
  const estimate = plainObject(p.today_estimate);
  if (p.today_estimate !== undefined && p.today_estimate !== null
    && (!estimate || !optionalWord(FOCUS_ESTIMATE_BASES, estimate.basis))) return update;
  let latestDelivery = null;
  if (p.latest_delivery !== undefined && p.latest_delivery !== null) {
    latestDelivery = normalizeFocusDelivery(p.latest_delivery);
    if (!latestDelivery) return update;
  }
  const generation = generationOf(p.projection_generation);
  if (expectedGeneration !== null && expectedGeneration !== undefined && generation !== expectedGeneration) return null;
  const times = Array.isArray(p.next_three_at) && p.next_three_at.length <= 3
    && p.next_three_at.every((at, i) => instant(at) !== null && (i === 0 || at > p.next_three_at[i - 1]))
    ? Object.freeze([...p.next_three_at]) : null;
  const positive = (value) => (u32(value) !== null && value > 0 ? value : null);
  const hostAvailability = oneOf(FOCUS_HOST_AVAILABILITY, p.host_availability);
  return Object.freeze({
    kind: 'focus',
    reading: Object.freeze({
      state, layer,
      pauseReason: state === 'paused' ? oneOf(FOCUS_PAUSE_REASONS, p.pause_reason) : null,
      expiryReason: state === 'expired' ? oneOf(FOCUS_EXPIRY_REASONS, p.expiry_reason) : null,
      summary: text(p.summary),
      timezone: focusTimezone(p.timezone),
      nextThreeAt: times,
      runsConsumed: u32(p.runs_consumed),
      totalRuns: positive(p.total_runs),
      termEndsAt: instant(p.term_ends_at),
      reviewPeriodDays: positive(p.review_period_days),
      nextReviewAt: instant(p.next_review_at),
      longUnreviewed: bool(p.long_unreviewed),
      todayEstimate: normalizeTodayEstimate(p.today_estimate),
      latestDelivery,
      hostAvailability,
      hostUnavailableReason: hostAvailability === 'unavailable' ? oneOf(FOCUS_HOST_UNAVAILABLE_REASONS, p.host_unavailable_reason) : null,
      generation,
    }),
  });
}

/** The reading's facts, or null for anything this build cannot vouch for. */
export function focusHostView(availability, reason) {
  if (availability === 'available') return Object.freeze({ available: true, text: '' });
  if (availability !== 'unavailable') return null;
  void reason;
  return Object.freeze({ available: false, text: FOCUS_HOST_UNAVAILABLE_TEXT });
}

const DELIVERY_WORDS = Object.freeze({
  queued: ['Due — waiting for a chat to deliver to', 'attention'],
  sent: ['Sent', 'neutral'],
  delivered: ['Delivered to the chat', 'neutral'],
  replied: ['Replied', 'neutral'],
  no_reply: ['Delivered, no reply', 'attention'],
  missed: ['Missed', 'attention'],
  stop_sent: ['Stop message sent', 'neutral'],
});

export const FOCUS_MISSED_REASON_TEXT = Object.freeze({
  no_bound_session: "No chat is connected to this ORvik, so the message wasn't sent.",
  no_delivery_moment: "The chat didn't pick up the message in time, so it was withdrawn.",
  outside_window: 'The message was still waiting when its working hours ended.',
  paused: 'The Focus was paused or ended before the message reached the chat.',
  budget: 'The daily limit for scheduled messages was reached.',
});

export function focusDeliveryView(delivery) {
  const words = delivery ? DELIVERY_WORDS[delivery.status] : null;
  if (!words) return null;
  return Object.freeze({ label: FOCUS_DELIVERY_LABEL, text: words[0], tone: words[1],
    reason: delivery.status === 'missed' ? FOCUS_MISSED_REASON_TEXT[delivery.missedReason] ?? '' : '' });
}

export const TODAY_ESTIMATE_BASIS = 'Estimated from the schedule and what\'s left of the daily limit. A message still waiting'
  + ' for its reply makes the next due time wait, so it may send fewer.';

export function todayEstimateView(estimate) {
  if (!estimate) return null;
  return Object.freeze({ text: estimate.runs === 0 ? 'No more messages expected today'
    : `About ${countWord(estimate.runs, 'message')} today`, basis: TODAY_ESTIMATE_BASIS });
}

const STATUS = Object.freeze({
  draft: ['Saved, not turned on', 'neutral'], active: ['On', 'neutral'], paused: ['Paused', 'attention'],
  awaiting_owner: ['Waiting for you', 'attention'], completed: ['Done', 'done'], ended: ['Ended', 'done'], expired: ['Ended', 'done'],
});

export const FOCUS_REASON_TEXT = Object.freeze({
  owner_paused: 'You paused it.',
  review_due: "It's time to review it. It stays paused until you do.",
  no_reply_streak: 'It paused after 3 messages in a row got no reply. Resume it when the chat is ready to answer.',
  authorization_invalid: 'Your approval for it is no longer valid. Confirm it again to continue.',
  integrity_error: 'Quillmere found a problem with its saved details, so it paused.',
  trial_ended: 'Its trial period ended.',
  term_ended: 'It reached its end date.',
  one_shot_missed: 'Its one message was missed.',
  runs_exhausted: 'It sent all of its messages.',
});

const DORMANT = new Set(['paused', 'completed', 'ended', 'expired']);

/** The Focus reading's facts, or null for anything this build cannot vouch for. */
export function normalizeFocusProjection(payload, options = {}) {
  const read = readFocusProjection(payload, options);
  return read?.kind === 'focus' ? read.reading : null;
}

/** The panel's words for one projection: null without one, the update panel when it does not read. */
export function focusProfilePanel({ projection = null, expectedGeneration = null } = {}) {
  // Keys are drawn only from facts this build vouches for; anything else is
  // no panel (no projection, another generation) or the update panel.
  const r = normalizeFocusProjection(projection, { expectedGeneration });
  if (!r) {
    if (!readFocusProjection(projection, { expectedGeneration })) return null;
    return Object.freeze({ status: Object.freeze({ text: FOCUS_NEEDS_UPDATE_TEXT, tone: 'attention' }), reason: '', host: null,
      nextTimes: Object.freeze([]), runs: '', term: '', review: '', longUnreviewed: '', today: null, readable: false });
  }
  const [word, tone] = STATUS[r.state];
  const host = focusHostView(r.hostAvailability, r.hostUnavailableReason);
  const dormant = DORMANT.has(r.state);
  const reason = r.state === 'ended' ? 'You ended it. No more scheduled messages will be sent.'
    : FOCUS_REASON_TEXT[r.pauseReason ?? r.expiryReason ?? ''] ?? '';
  const nextTimes = !dormant && r.nextThreeAt && r.timezone
    ? r.nextThreeAt.map((at) => formatFocusInstant(at, r.timezone)).filter(Boolean) : [];
  let runs = '';
  if (r.runsConsumed !== null) {
    if (r.totalRuns !== null) {
      runs = r.runsConsumed > r.totalRuns ? ''
        : `${GROUPED().format(r.runsConsumed)} of ${countWord(r.totalRuns, 'message')} delivered`;
    } else {
      runs = `${countWord(r.runsConsumed, 'message')} delivered so far`;
    }
  }
  const termAt = r.termEndsAt !== null ? formatFocusInstant(r.termEndsAt, r.timezone) : '';
  const reviewParts = [
    r.reviewPeriodDays !== null ? `review every ${countWord(r.reviewPeriodDays, 'day')}` : '',
    r.nextReviewAt !== null && formatFocusInstant(r.nextReviewAt, r.timezone)
      ? `next review due ${formatFocusInstant(r.nextReviewAt, r.timezone)}` : '',
  ].filter(Boolean).join(' · ');
  return Object.freeze({
    status: Object.freeze({ text: word, tone: r.state === 'active' && host?.available === false ? 'attention' : tone }),
    reason, host, nextTimes: Object.freeze(nextTimes), runs,
    term: termAt ? `Ends ${termAt}` : '',
    review: reviewParts ? reviewParts[0].toUpperCase() + reviewParts.slice(1) : '',
    longUnreviewed: r.longUnreviewed === true ? LONG_UNREVIEWED_TEXT : '',
    today: dormant ? null : todayEstimateView(r.todayEstimate),
    readable: true,
  });
}

// ---------------------------------------------------------------------------
// Time words: always in the plan's own zone, never this computer's.

const ZONE = /^[A-Za-z][A-Za-z0-9_+-]*(?:\/[A-Za-z0-9_+-]+)*$/;
const formatters = new Map();

function formatterFor(zone, purpose, make) {
  const key = `${purpose}\u0000${zone}`;
  if (!formatters.has(key)) {
    let made = null;
    try {
      made = make();
    } catch {
      made = null;
    }
    formatters.set(key, made);
  }
  return formatters.get(key);
}

const instantFormatter = (zone) => formatterFor(zone, 'instant', () => new Intl.DateTimeFormat('en-US', {
  timeZone: zone, weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', timeZoneName: 'short',
}));

/** A zone this build can format in, else null. */
export function focusTimezone(value) {
  if (typeof value !== 'string' || !ZONE.test(value)) return null;
  return instantFormatter(value) ? value : null;
}

/** "Fri, Sep 26, 9:00 AM GMT+8"; empty for an instant or zone that does not read. */
export function formatFocusInstant(value, timezone) {
  const at = instant(value);
  const zone = focusTimezone(timezone);
  if (at === null || !zone) return '';
  return instantFormatter(zone).format(new Date(at));
}

/** The zone's generic long name ("Eastern Time"), the same in summer and winter. */
export function focusZoneName(timezone) {
  const zone = focusTimezone(timezone);
  if (!zone) return '';
  const named = (style) => formatterFor(zone, `name:${style}`, () => new Intl.DateTimeFormat('en-US', { timeZone: zone,
    timeZoneName: style }));
  const formatter = named('longGeneric') ?? named('long');
  const part = formatter?.formatToParts(new Date(0)).find((one) => one.type === 'timeZoneName');
  return part?.value ?? '';
}

/** A positive whole number of seconds worded exactly: 86,400 s is "24 hours", never "1 day". */
export function exactDuration(secs) {
  if (!Number.isSafeInteger(secs) || secs <= 0) return '';
  if (secs % 86400 === 0 && secs !== 86400) return countWord(secs / 86400, 'day');
  if (secs % 3600 === 0) return countWord(secs / 3600, 'hour');
  if (secs % 60 === 0) return countWord(secs / 60, 'minute');
  return countWord(secs, 'second');
}
