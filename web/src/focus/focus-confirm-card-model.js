// The confirmation card of one saved Focus version: sixteen items, each
// worded from the daemon's card, its preview and its limits (never from a
// number of the page's own), an item that does not read marked so, and
// whether the card can be confirmed. The handles a confirmation sends back
// stay out of the view.

import { countWord, exactDuration, focusTimezone, focusZoneName, plainObject, text } from './focus-projection-model.js';
import { focusConfirmHandles, focusCardReviewPeriod } from './focus-dto-adapter.js';

export const FOCUS_ITEM_UNREADABLE = "Quillmere couldn't read this part of the plan.";
const HOST_SENTENCE = 'No chat is connected to this ORvik. Connect one so Focus can send it messages.';

const int = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);

// Made when first used: a formatter costs the page's start-up.
let dayFormatter;
const dayFormat = () => (dayFormatter ??= new Intl.DateTimeFormat('en-US',
  { month: 'short', day: 'numeric', year: 'numeric', timeZone: 'UTC' }));

// "HH:MM" on a 12-hour clock: "9:00 AM".
function clock(value) {
  const match = /^(\d{2}):(\d{2})$/.exec(String(value ?? ''));
  if (!match) return null;
  const h = Number(match[1]);
  const m = match[2];
  if (h > 23 || Number(m) > 59) return null;
  return `${h % 12 === 0 ? 12 : h % 12}:${m} ${h < 12 ? 'AM' : 'PM'}`;
}

// A local minute "YYYY-MM-DDTHH:MM" as "Sep 26, 2025 at 9:00 AM".
function localMoment(value) {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}:\d{2})$/.exec(String(value ?? '').slice(0, 16));
  if (!match) return null;
  const time = clock(match[4]);
  const date = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3])));
  return time && !Number.isNaN(date.getTime()) ? `${dayFormat().format(date)} at ${time}` : null;
}

const andList = (parts) => (parts.length < 2 ? parts.join('') : `${parts.slice(0, -1).join(', ')} and ${parts.at(-1)}`);

function scheduleText(revision, limits) {
  const trigger = plainObject(revision?.trigger);
  if (trigger?.kind === 'once_at') {
    const at = localMoment(trigger.at);
    return at ? `Once, on ${at}.` : null;
  }
  if (trigger?.kind === 'every_interval') {
    const secs = int(trigger.interval_secs);
    const min = int(limits?.repeat_min_interval_secs);
    const start = localMoment(trigger.anchor);
    if (secs === null || !start || (min !== null && secs < min)) return null;
    return `Every ${exactDuration(secs).replace(/^1 /, '')}, starting ${start}.`;
  }
  if (trigger?.kind === 'daily_at' && Array.isArray(trigger.times) && trigger.times.length) {
    const times = trigger.times.map(clock);
    return times.every(Boolean) ? `Every day at ${andList(times)}.` : null;
  }
  return null;
}

// An end instant as the day it falls on in the plan's zone (this computer's
// when the plan names none that reads): the day the owner chose.
function endDay(ms, zone) {
  return new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric',
    ...(zone ? { timeZone: zone } : {}) }).format(new Date(ms));
}

function termText(revision, limits, zone) {
  const term = plainObject(revision?.term);
  if (term?.kind === 'trial_default') {
    const days = int(limits?.default_trial_term_days);
    return days ? `A ${days}-day trial. It ends ${countWord(days, 'day')} after you turn it on.` : null;
  }
  if (term?.kind === 'until') {
    return Number.isSafeInteger(term.at) && term.at > 0 ? `Ends ${endDay(term.at, zone)}.` : null;
  }
  if (term?.kind === 'continuous_with_review') return 'No end date. It keeps going as long as you keep reviewing it.';
  return null;
}

const BINDING_NOTE = 'This confirmation covers this version of the plan and its schedule. Changing the plan requires a new'
  + ' confirmation.';

/** The card's view: title, overview, the sixteen items, notes and whether it can be confirmed. */
export function focusConfirmCard(input, { planKind = 'first', hostBound = true } = {}) {
  const card = plainObject(input?.card) ?? {};
  const revision = plainObject(input?.revision);
  const limits = plainObject(input?.limits) ?? {};
  const preview = plainObject(input?.preview);
  const zone = focusTimezone(revision?.timezone);
  const samePreview = preview && preview.revision_id === card.revision_id && preview.timezone === revision?.timezone;
  const once = revision?.trigger?.kind === 'once_at';
  const period = focusCardReviewPeriod(input);
  const hostBlocked = !hostBound || preview?.host_availability === 'unavailable';
  const missed = card.arrangement?.missed_policy ?? revision?.missed_policy ?? 'skip';
  const item = (key, title, value, extra = {}) => Object.freeze({ key, title, text: value ?? '', readable: value !== null
    && value !== undefined && value !== '', ...extra });
  const quota = int(limits.rolling_attempt_quota);
  const window = int(limits.rolling_window_secs);
  const streak = int(limits.no_reply_streak_limit);
  const wait = int(limits.reply_wait_max_secs);
  const missedWindow = int(limits.missed_window_secs);
  const estimate = plainObject(preview?.today_estimate);
  const runs = int(estimate?.runs_estimate);
  const shortest = int(limits.repeat_min_interval_secs);
  const runCount = revision?.run_count_kind;
  const total = int(revision?.total_runs);
  const defaultReview = int(limits.review_period_default_days);
  const longLimit = int(limits.long_unreviewed_threshold_days);
  const bindingReads = Boolean(focusConfirmHandles(card)) && card.arrangement?.revision_id === card.revision_id;
  const nextTimes = samePreview && zone && Array.isArray(preview.next_three_at)
    ? preview.next_three_at.slice(0, once ? 1 : 3) : null;
  const items = [
    item('goal_text', 'Goal', revision && typeof revision.body === 'string' ? revision.body : null),
    item('schedule', 'Schedule', revision ? scheduleText(revision, limits) : null),
    item('next_times', 'Next due', nextTimes === null ? null : nextTimes.length
      ? nextTimes.map((at) => new Intl.DateTimeFormat('en-US', { timeZone: zone, weekday: 'short', month: 'short', day: 'numeric',
        hour: 'numeric', minute: '2-digit' }).format(new Date(at))).join(' · ') : 'Nothing is due yet.'),
    item('timezone', 'Timezone', zone ? `Times use ${focusZoneName(zone)} (${zone}).` : null),
    item('today_estimate', 'Today', runs === null ? null : `${runs === 0 ? 'No more messages expected today'
      : `About ${countWord(runs, 'message')} today`}. Estimated from the schedule and what's left of the daily limit. A message`
      + ' still waiting for its reply makes the next due time wait, so it may send fewer.'
      + (shortest ? ` Due times are at least ${exactDuration(shortest)} apart. That's the shortest gap allowed, not a promise`
        + ' that it sends that often.' : '')),
    item('daily_quota', 'Daily limit', quota === null || !window ? null : `At most ${countWord(quota, 'scheduled message')} in`
      + ` any rolling ${exactDuration(window)} for this ORvik. Each one the chat works on is a real request to your AI model,`
      + ' billed to your own account. Quillmere shows how many were sent, not what they cost.'),
    item('run_count', 'How many messages', once ? 'Sends one message.' : runCount === 'finite'
      ? (total ? `Sends ${countWord(total, 'message')}.` : null) : runCount === 'continuous' ? 'Keeps sending until you end it.' : null),
    item('term', 'How long', revision ? termText(revision, limits, zone) : null),
    item('review', 'Reviews', revision?.term?.kind === 'continuous_with_review'
      ? (period && defaultReview ? `You'll be asked to review it every ${countWord(period.days, 'day')} (the usual is every`
        + ` ${countWord(defaultReview, 'day')}). If you don't answer, it pauses.${preview?.long_unreviewed === true
          ? (longLimit ? ` That's more than ${countWord(longLimit, 'day')} between reviews.` : " That's a long gap between reviews.")
          : ''}` : null)
      : 'No reviews needed. It ends on its own.'),
    item('no_reply_rule', 'If nobody replies', streak ? `It pauses after ${countWord(streak, 'message')} in a row get no reply.`
      + ' Any reply starts the count again.' : null),
    item('overlap_rule', 'Overlapping messages', 'While the previous message is still waiting for its reply, the next due time is skipped.'),
    item('missed_rule', 'Missed due times', missed === 'skip' ? 'Missed due times are skipped, not made up later. A due time when no'
      + ' chat is connected to this ORvik is missed.' : missed === 'catch_up_latest' && missedWindow
      ? 'If due times are missed, for example while this computer is asleep, only the latest one is made up, and only within'
        + ` ${exactDuration(missedWindow)}. A due time when no chat is connected to this ORvik is missed.` : null),
    item('reply_wait', 'Waiting for a reply', wait ? `It waits for a reply until the next due time or ${exactDuration(wait)},`
      + ' whichever comes first, and then records that there was no reply.' : null),
    item('delivery', 'Where it goes', 'Each message goes to the chat you connected to this ORvik, as a message from you. The AI'
      + ` there decides how to do it, with the permissions that chat already has.${hostBlocked ? ` ${HOST_SENTENCE}` : ''}`,
    { blocks: hostBlocked }),
    item('notification', "Where you'll hear from it", "The AI's replies appear in this ORvik's chat in Quillmere. Ending the plan"
      + ' sends that chat a stop message if one of its messages is still unanswered.'),
    item('binding', 'This confirmation', bindingReads ? BINDING_NOTE : null),
  ];
  const missingCount = items.filter((one) => !one.readable).length;
  const change = planKind === 'update' || planKind === 'expansion';
  const overview = [text(revision?.summary), items[1].readable ? items[1].text : '',
    items[4].readable ? items[4].text.split('. ')[0] : '', items[7].readable ? items[7].text : ''].filter(Boolean);
  return Object.freeze({
    title: change ? 'Confirm the changes to this Focus?' : 'Turn on this Focus?',
    overview: Object.freeze(overview),
    flags: Object.freeze(preview?.long_unreviewed === true && revision?.term?.kind === 'continuous_with_review'
      ? ['Long gap between reviews'] : []),
    goal: items[0],
    items: Object.freeze(items),
    details: Object.freeze(items.slice(1)),
    note: BINDING_NOTE,
    replaces: planKind === 'update' ? "Confirming replaces the version that's on now with this one." : '',
    incomplete: missingCount ? "Some of this plan couldn't be read, so it can't be confirmed yet." : '',
    complete: missingCount === 0, missingCount, hostBlocked,
    reviewPeriod: period,
    canConfirm: missingCount === 0 && card.status === 'open' && !items.some((one) => one.blocks),
  });
}
