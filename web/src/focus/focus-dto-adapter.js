// Reading the answers of owner-route commands (focus, host approvals,
// collaboration): one frozen reading per answer, so no screen reads an
// outcome word of its own, and the settlement record of a Focus write.

import { plainObject, text } from './focus-projection-model.js';
import { FOCUS_RESTRICTED_REMOVED_TEXT, focusControlResult, focusControls } from './focus-control-model.js';
import { writeRecord } from '../core/write-settlement.js';

export { plainObject };

// Only the Focus routes' own refusal codes are kept; the collaboration
// screens read their codes from the raw answer.
const FOCUS_CODE = /^focus_[a-z_]+$/u;

const LOST = Object.freeze({ kind: 'lost' });

// kind "ok" with data (an object or null), "refused" with code,
// "unsupported" (the daemon has no such route) or "lost" (no usable answer:
// it may or may not have landed).
export function focusAnswer(answer) {
  const object = plainObject(answer);
  if (!object) return LOST;
  if (object.route_missing === true) return Object.freeze({ kind: 'unsupported' });
  if (object.outcome === 'answered') {
    if (object.data === null) return Object.freeze({ kind: 'ok', data: null });
    const data = plainObject(object.data);
    return data ? Object.freeze({ kind: 'ok', data }) : LOST;
  }
  if (object.outcome === 'refused' || object.outcome === 'conflict') {
    const code = typeof object.code === 'string' && FOCUS_CODE.test(object.code) ? object.code : '';
    return Object.freeze({ kind: 'refused', code });
  }
  return LOST;
}

function record(outcome, effect, provenance, retryPermission, code = null) {
  return writeRecord({ outcome, effect, provenance, retryPermission, failure: code === null ? null : { kind: 'focus', code } });
}

// The settlement of one Focus write whose command reached the daemon (or
// was lost on the way): a lost write may only be read back.
export function focusWriteRecord(answer) {
  const reading = focusAnswer(answer);
  if (reading.kind === 'ok') return record('succeeded', 'applied', 'handler', 'none');
  if (reading.kind === 'unsupported') return record('rejected', 'none', 'handler', 'none', 'focus_requires_update');
  if (reading.kind === 'refused') return record('rejected', 'none', 'handler', 'none', reading.code);
  return record('unknown', 'unknown', 'transport', 'readback_only');
}

export function focusCardRefusalRecord(answer) {
  return focusWriteRecord(answer);
}

// The application refused the command before it reached the daemon: nothing
// is in doubt, and the same intent may be tried again by hand.
export function focusWriteNotSent() {
  return record('failed', 'none', 'bridge', 'manual');
}

const generation = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);

export function focusWriteGeneration(answer) {
  const reading = focusAnswer(answer);
  return reading.kind === 'ok' && reading.data ? generation(reading.data.generation) : null;
}

// What one control write in progress means against the latest Focus read:
// null, or {status "pending" | "settled" | "superseded", view, generation}.
export function focusWriteStatus({ write = null, read = null } = {}) {
  if (!write) return null;
  const projection = read?.kind === 'focus' ? read.projection ?? null : null;
  const view = focusControlResult(write.intent, write.record, projection);
  if (!view) return null;
  if (write.record?.inFlight === true) return Object.freeze({ status: 'pending', view });
  const shown = generation(projection?.state_generation);
  if (view.settled === true) return Object.freeze({ status: 'settled', view, generation: shown });
  const sent = generation(write.answerGeneration) ?? generation(write.sentAtGeneration);
  if (shown !== null && sent !== null && shown > sent) return Object.freeze({ status: 'superseded', view: null });
  return Object.freeze({ status: 'pending', view });
}

// Two handle records name the same run and request: the same keys, each
// with a strictly equal value.
export function focusSameHandle(a, b) {
  if (!plainObject(a) || !plainObject(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && a[key] === b[key]);
}

// ---------------------------------------------------------------------------
// Focus reads: a plan's details, its history, its card.

const FOCUS_REF = /^FOC-[0-9A-F]{16}$/;
const REVISION_ID = /^frv_[0-9a-f]{32}$/;
const DIGEST = /^sha256:[0-9a-f]{64}$/;
const natural = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);
const handleText = (value) => (typeof value === 'string' && value ? value : null);

/** A plan's details answer as a Focus read: focus, none, unsupported or unreadable. */
export function adaptFocusProjectionRead(answer) {
  const reading = focusAnswer(answer);
  if (reading.kind === 'unsupported') return Object.freeze({ kind: 'unsupported' });
  if (reading.kind !== 'ok' || !reading.data || !Object.hasOwn(reading.data, 'projection')) {
    return Object.freeze({ kind: 'unreadable' });
  }
  const { projection } = reading.data;
  if (projection === null) return Object.freeze({ kind: 'none' });
  if (!plainObject(projection)) return Object.freeze({ kind: 'unreadable' });
  const copy = { ...projection };
  let draftHostReason = null;
  // A draft's host verdict is never a host line: it only says the draft cannot run yet.
  if (copy.state === 'draft') {
    if (copy.host_availability === 'unavailable') {
      draftHostReason = copy.host_unavailable_reason === 'no_bound_session' ? copy.host_unavailable_reason : 'no_bound_session';
    }
    delete copy.host_availability;
    delete copy.host_unavailable_reason;
  }
  return Object.freeze({ kind: 'focus', projection: Object.freeze(copy), ...(draftHostReason ? { draftHostReason } : {}) });
}

/** What pause, resume, stop and archive carry, or null so nothing is offered on a guess. */
export function focusControlHandle(read) {
  if (read?.kind !== 'focus') return null;
  const generation = natural(read.projection?.state_generation);
  const ref = read.projection?.focus_ref;
  if (generation === null || typeof ref !== 'string' || !FOCUS_REF.test(ref)) return null;
  return Object.freeze({ focus_ref: ref, expected_state_generation: generation });
}

function historyOf(revisions, nextAfterSeq) {
  const entries = [];
  const marked = { draft: [], active: [] };
  let latest = null;
  for (const row of revisions) {
    const content = plainObject(row?.content);
    entries.push(content ? Object.freeze({ body: typeof content.body === 'string' ? content.body : null,
      summary: text(content.summary), reason: text(content.reason), timezone: content.timezone ?? null,
      source: typeof row?.source === 'string' ? row.source : '', created_at: row?.created_at ?? null }) : null);
    if (row?.status === 'draft' || row?.status === 'active') marked[row.status].push(row);
    if (Number.isSafeInteger(row?.seq) && (!latest || row.seq > latest.seq)) {
      latest = Object.freeze({ seq: row.seq, source: row?.source ?? '', content: content ?? null });
    }
  }
  const one = (rows) => {
    if (rows.length !== 1 || !handleText(rows[0]?.revision_id)) return null;
    const content = plainObject(rows[0].content) ?? {};
    return Object.freeze({ revision_id: rows[0].revision_id, revision: Object.freeze({ ...content, revision_id: rows[0].revision_id }) });
  };
  return Object.freeze({ kind: 'ok', entries: Object.freeze(entries), draft: one(marked.draft), active: one(marked.active),
    latest, nextAfterSeq: natural(nextAfterSeq) });
}

/** One page of a plan's versions. */
export function adaptFocusHistory(answer) {
  const reading = focusAnswer(answer);
  if (reading.kind === 'unsupported') return Object.freeze({ kind: 'unsupported' });
  if (reading.kind !== 'ok' || !Array.isArray(reading.data?.revisions)) return Object.freeze({ kind: 'unreadable' });
  return historyOf(reading.data.revisions, reading.data.next_after_seq);
}

/** Every page of one history read, as one page: never a partial history. */
export function adaptFocusHistoryPages(answers) {
  if (!Array.isArray(answers) || !answers.length) return Object.freeze({ kind: 'unreadable' });
  const pages = answers.map(adaptFocusHistory);
  if (pages.some((page) => page.kind === 'unsupported')) return Object.freeze({ kind: 'unsupported' });
  if (pages.some((page) => page.kind !== 'ok')) return Object.freeze({ kind: 'unreadable' });
  return historyOf(answers.flatMap((answer) => focusAnswer(answer).data.revisions), null);
}

/** Which card the screen offers and for which version, or null. */
export function focusCardPlan({ read = null, history = null } = {}) {
  const handle = focusControlHandle(read);
  if (!handle || history?.kind !== 'ok') return null;
  const projection = read.projection;
  const controls = focusControls(projection, { draftNeedsHost: Boolean(read.draftHostReason) });
  const available = projection.host_availability === 'available';
  let kind = null;
  if (projection.state === 'draft') kind = 'first';
  else if (controls.canReview || controls.canConfirmAgain) kind = 'expansion';
  else if (projection.state === 'expired' && projection.expiry_reason === 'trial_ended' && available) kind = 'again';
  else if (history.draft && available) {
    if (['active', 'paused', 'awaiting_owner'].includes(projection.state)) kind = 'update';
    else if (['ended', 'expired', 'completed'].includes(projection.state)) kind = 'first';
  }
  if (!kind) return null;
  const target = kind === 'first' || kind === 'update' ? history.draft : history.draft ?? history.active;
  if (!target) return null;
  return Object.freeze({ kind, revision_id: target.revision_id, revision: target.revision,
    generation: handle.expected_state_generation });
}

/** The card's input, or null; the revision only when the daemon's card names it. */
export function adaptFocusCardInput({ cardAnswer = null, previewAnswer = null, revision = null, kind = 'first' } = {}) {
  const card = focusAnswer(cardAnswer);
  if (card.kind !== 'ok' || !card.data) return null;
  const preview = focusAnswer(previewAnswer);
  return Object.freeze({
    kind: kind === 'update' || kind === 'expansion' ? 'expansion' : 'first',
    card: card.data,
    revision: revision && revision.revision_id === card.data.revision_id ? revision : null,
    preview: preview.kind === 'ok' ? preview.data : null,
    limits: plainObject(card.data.limits),
    executorLabel: typeof card.data.host_display_name === 'string' ? card.data.host_display_name : '',
  });
}

/** The review interval a card offers to change, with the daemon's bounds, or null. */
export function focusCardReviewPeriod(input) {
  if (input?.revision?.term?.kind !== 'continuous_with_review') return null;
  const days = input.card?.arrangement?.review_period_days;
  const min = input.limits?.review_period_min_days;
  const max = input.limits?.review_period_max_days;
  if (![days, min, max].every(Number.isSafeInteger)) return null;
  return Object.freeze({ days, min, max });
}

/** A typed review interval: {days} within the bounds, else {text} saying what is allowed. */
export function focusReviewDaysCheck(value, period) {
  const typed = String(value ?? '').trim();
  const days = /^[0-9]+$/.test(typed) ? Number(typed) : NaN;
  if (period && Number.isSafeInteger(days) && days >= period.min && days <= period.max) return Object.freeze({ days });
  return Object.freeze({ text: period ? `Choose a whole number of days from ${period.min} to ${period.max}.` : '' });
}

/**
 * The handles a confirmation sends back (the card, the version and the
 * arrangement it covers), or null when the card's do not read. Never drawn.
 */
export function focusConfirmHandles(card) {
  const c = plainObject(card);
  if (!c || !handleText(c.card_ref) || typeof c.revision_id !== 'string' || !REVISION_ID.test(c.revision_id)
    || typeof c.arrangement_digest !== 'string' || !DIGEST.test(c.arrangement_digest)) return null;
  return Object.freeze({ card_ref: c.card_ref, revision_id: c.revision_id, arrangement_digest: c.arrangement_digest });
}

/** The confirmation's request: the handles and the generations they were issued at, or null. */
export function focusConfirmRequest(card) {
  const handles = focusConfirmHandles(card);
  if (!handles) return null;
  const generation = natural(card.generation);
  const revocation = natural(card.revocation_generation);
  if (generation === null || revocation === null || !handleText(card.focus_id)) return null;
  return Object.freeze({ ...handles, focus_id: card.focus_id, expected_generation: generation,
    expected_revocation_generation: revocation });
}

/** The activation built from a confirmation for the same version and arrangement, or null. */
export function focusActivateRequest({ card = null, confirmAnswer = null } = {}) {
  const request = focusConfirmRequest(card);
  const answer = focusAnswer(confirmAnswer);
  if (!request || answer.kind !== 'ok' || !answer.data) return null;
  const auth = answer.data;
  if (auth.revision_id !== request.revision_id || auth.arrangement_digest !== request.arrangement_digest
    || !handleText(auth.authorization_id)) return null;
  return Object.freeze({ authorization_id: auth.authorization_id, expected_generation: request.expected_generation,
    expected_revocation_generation: request.expected_revocation_generation });
}

export const FOCUS_NEEDS_HOST_WORDS = Object.freeze({ title: 'Needs a connected chat', connect: 'Connect a chat' });

// A draft is offered for turning on unless the daemon says no chat is bound
// to run it; a read without any such verdict (an older daemon) keeps offering it.
export function focusOffersEnable(read) {
  return read?.kind === 'focus' && read.projection?.state === 'draft' && !read.draftHostReason;
}

export function focusDraftNeedsHost(read) {
  if (read?.kind !== 'focus' || read.projection?.state !== 'draft' || focusOffersEnable(read)) return null;
  return Object.freeze({ title: FOCUS_NEEDS_HOST_WORDS.title, text: 'Focus sends each scheduled message to the chat'
    + ' connected to this ORvik, and none is connected yet. Connect a chat, then turn it on.' });
}

// ---------------------------------------------------------------------------
// The Focus editor: which editor is offered, the form opened from the
// daemon's latest version, the choices, the save request, the reading of a
// save's answer and the read-back of a lost one. Units are converted, never
// clamped: every limit is the daemon's, and its refusal says which.

export const FOCUS_EDITOR_CHOICES = Object.freeze({
  trigger: Object.freeze([['daily_at', 'Every day at set times'], ['every_interval', 'Repeat every…'],
    ['once_at', 'Once, at a set time']]),
  runCount: Object.freeze([['continuous', 'Keep going until I stop it'], ['finite', 'A set number of times'],
    ['once', 'Just once']]),
  term: Object.freeze([['trial_default', 'Try it for a while first'], ['until', 'Until a date I choose'],
    ['continuous_with_review', 'Keep it on, and remind me to review it']]),
  unit: Object.freeze([['minutes', 'minutes'], ['hours', 'hours'], ['days', 'days']]),
});

const UNIT_SECS = Object.freeze({ minutes: 60, hours: 3600, days: 86400 });

/** The choices offered now for this form, with the run-count note. */
export function focusEditorChoices(form) {
  const once = form?.trigger === 'once_at';
  const review = !once && form?.term === 'continuous_with_review';
  const runCount = FOCUS_EDITOR_CHOICES.runCount.filter(([value]) => (once ? value === 'once'
    : value !== 'once' && !(review && value === 'finite')));
  return Object.freeze({
    trigger: FOCUS_EDITOR_CHOICES.trigger, runCount: Object.freeze(runCount),
    term: once ? Object.freeze([]) : FOCUS_EDITOR_CHOICES.term, unit: FOCUS_EDITOR_CHOICES.unit,
    runCountNote: review ? "With review reminders, a Focus keeps going until you stop it, so it can't be set to a number of times."
      : '',
  });
}

/** A new "How long": review reminders and a set number of times do not go together. */
export function focusEditorTermPatch(form, term) {
  const patch = { term };
  if (term === 'continuous_with_review' && form?.runCount === 'finite') patch.runCount = 'continuous';
  return Object.freeze(patch);
}

/** A new "When": leaving "once" starts a continuous plan, and an end date already past goes. */
export function focusEditorTriggerPatch(form, trigger, nowMs) {
  const patch = { trigger };
  if (form?.trigger === 'once_at' && trigger !== 'once_at') {
    patch.runCount = 'continuous';
    patch.totalRuns = '';
    if (form.term === 'until') {
      const end = localMinuteMs(form.until);
      if (end === null || !(end > nowMs)) Object.assign(patch, { term: 'trial_default', until: '', untilShown: '' });
    }
  }
  return Object.freeze(patch);
}

export function focusEditedRunning(read) {
  return read?.kind === 'focus' && ['active', 'paused', 'awaiting_owner'].includes(read.projection?.state);
}

/** "create", "edit" or null (an older daemon, a failed read, an unreadable history). */
export function focusEditorEntry({ read = null, history = null } = {}) {
  if (read?.kind === 'none') return Object.freeze({ kind: 'create', label: 'Set up a Focus' });
  if (read?.kind === 'focus' && focusControlHandle(read) && history?.kind === 'ok' && (history.draft || history.active)) {
    return Object.freeze({ kind: 'edit', label: 'Edit' });
  }
  return null;
}

const pad = (n) => String(n).padStart(2, '0');

/** A moment on this computer's clock as "YYYY-MM-DDTHH:MM"; empty for no valid date. */
export function focusLocalMinute(ms) {
  const date = new Date(ms);
  if (!Number.isFinite(ms) || Number.isNaN(date.getTime())) return '';
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

function localMinuteMs(value) {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(String(value ?? ''));
  if (!match) return null;
  const [, y, mo, d, h, mi] = match.map(Number);
  const date = new Date(y, mo - 1, d, h, mi);
  return Number.isNaN(date.getTime()) ? null : date.getTime();
}

// A summary the daemon derived from the body: opened empty so it is derived again.
function derivedSummary(summary, body) {
  if (!summary || summary === body) return true;
  return summary.endsWith('…') && body.startsWith(summary.slice(0, -1));
}

function intervalFields(secs) {
  if (!Number.isSafeInteger(secs) || secs <= 0) return { everyAmount: '', everyUnit: 'hours' };
  for (const unit of ['days', 'hours', 'minutes']) {
    if (secs % UNIT_SECS[unit] === 0) return { everyAmount: String(secs / UNIT_SECS[unit]), everyUnit: unit };
  }
  return { everyAmount: String(secs / 60), everyUnit: 'minutes' };
}

/** The editor opened on the daemon's latest version (or empty for a new plan), else null. */
export function focusEditorOpen({ read = null, history = null, timezone = '', nowMs = 0 } = {}) {
  const entry = focusEditorEntry({ read, history });
  if (!entry) return null;
  const now = focusLocalMinute(nowMs);
  if (entry.kind === 'create') {
    return Object.freeze({ entry, focusRef: null, expectedGeneration: null, base: Object.freeze({}), form: {
      body: '', summary: '', timezone, trigger: 'daily_at', dailyTimes: ['09:00'], onceAt: now, everyAmount: '1',
      everyUnit: 'hours', everyStart: now, runCount: 'continuous', totalRuns: '', term: 'trial_default', until: '',
      untilShown: '', files: [] } });
  }
  const base = history.draft?.revision ?? history.active.revision;
  const handle = focusControlHandle(read);
  const body = text(base.body);
  const summary = text(base.summary);
  const trigger = plainObject(base.trigger) ?? {};
  const kind = ['daily_at', 'every_interval', 'once_at'].includes(trigger.kind) ? trigger.kind : 'daily_at';
  const times = kind === 'daily_at' && Array.isArray(trigger.times) && trigger.times.length
    ? trigger.times.map(String) : ['09:00'];
  const term = plainObject(base.term) ?? {};
  const until = term.kind === 'until' && Number.isSafeInteger(term.at) ? focusLocalMinute(term.at) : '';
  return Object.freeze({ entry, focusRef: handle?.focus_ref ?? null, expectedGeneration: handle?.expected_state_generation ?? null,
    base: Object.freeze({ ...base }), form: {
      body, summary: derivedSummary(summary, body) ? '' : summary,
      timezone: typeof base.timezone === 'string' && base.timezone ? base.timezone : timezone,
      trigger: kind, dailyTimes: times,
      onceAt: kind === 'once_at' && typeof trigger.at === 'string' ? trigger.at : now,
      ...(kind === 'every_interval' ? intervalFields(trigger.interval_secs) : { everyAmount: '1', everyUnit: 'hours' }),
      everyStart: kind === 'every_interval' && typeof trigger.anchor === 'string' ? trigger.anchor : now,
      runCount: ['continuous', 'finite', 'once'].includes(base.run_count_kind) ? base.run_count_kind : 'continuous',
      totalRuns: Number.isSafeInteger(base.total_runs) ? String(base.total_runs) : '',
      term: ['trial_default', 'until', 'continuous_with_review'].includes(term.kind) ? term.kind : 'trial_default',
      until, untilShown: until, files: [] } });
}

const SAVE_FIELDS = ['body', 'reason', 'summary', 'trigger', 'window', 'timezone', 'run_count_kind', 'total_runs', 'term',
  'missed_policy', 'overlap_policy'];
const finiteNumber = (value) => {
  const n = Number(String(value ?? '').trim());
  return String(value ?? '').trim() !== '' && Number.isFinite(n) ? n : null;
};

/** The save request built from the form on top of the base version's allowed fields. */
export function focusSaveRequest(editor) {
  const form = editor?.form;
  if (!plainObject(form)) return null;
  const base = plainObject(editor.base) ?? {};
  const revision = {};
  for (const key of SAVE_FIELDS) if (base[key] !== undefined && base[key] !== null) revision[key] = base[key];
  revision.body = String(form.body ?? '');
  if (String(form.summary ?? '').trim()) revision.summary = String(form.summary);
  else delete revision.summary;
  revision.timezone = String(form.timezone ?? '');
  const once = form.trigger === 'once_at';
  if (once) {
    revision.trigger = { kind: 'once_at', at: String(form.onceAt ?? '').slice(0, 16) };
  } else if (form.trigger === 'every_interval') {
    const amount = finiteNumber(form.everyAmount);
    const unit = UNIT_SECS[form.everyUnit];
    revision.trigger = { kind: 'every_interval', interval_secs: amount === null || !unit ? null : Math.round(amount * unit),
      anchor: String(form.everyStart ?? '').slice(0, 16) };
  } else {
    revision.trigger = { kind: String(form.trigger ?? 'daily_at'),
      times: (Array.isArray(form.dailyTimes) ? form.dailyTimes : []).map((t) => String(t ?? '').slice(0, 5)).filter(Boolean) };
  }
  revision.run_count_kind = once ? 'once' : String(form.runCount ?? 'continuous');
  delete revision.total_runs;
  if (!once && form.runCount === 'finite') revision.total_runs = finiteNumber(form.totalRuns);
  if (once) {
    revision.term = { kind: 'trial_default' };
  } else if (form.term === 'until') {
    const untouched = form.until === form.untilShown && base.term?.kind === 'until';
    revision.term = { kind: 'until', at: untouched ? base.term.at : localMinuteMs(form.until) };
  } else {
    revision.term = { kind: String(form.term ?? 'trial_default') };
  }
  return Object.freeze({ focusRef: editor.focusRef ?? null, expectedGeneration: editor.expectedGeneration ?? null, revision });
}

function durationWords(secs) {
  for (const [size, unit] of [[86400, 'day'], [3600, 'hour'], [60, 'minute']]) {
    if (secs % size === 0) return `${secs / size} ${unit}${secs / size === 1 ? '' : 's'}`;
  }
  return `${secs} seconds`;
}

/** The sentence of a refused save, from its code and the daemon's numbers; neither is ever shown. */
export function focusEditorRefusalText(code, detail = null) {
  const d = plainObject(detail) ?? {};
  const limit = Number.isSafeInteger(d.limit) ? d.limit : null;
  const field = typeof d.field === 'string' ? d.field.replace(/^request\./, '') : '';
  const what = field.startsWith('summary') ? 'The short name' : field.startsWith('reason') ? 'The reason' : 'The goal';
  switch (code) {
    case 'focus_capacity_reached':
      return limit !== null ? `You can keep up to ${limit} unarchived Focus plans. Archive a finished one before creating another.`
        : 'Archive a finished Focus before creating another.';
    case 'focus_ref_required': return 'Choose the Focus you want to change, then try again.';
    case 'focus_archive_not_ready': return 'This Focus must finish or stop before it can be archived.';
    case 'focus_version_conflict':
      return 'This Focus was changed somewhere else. Your edits are still here — check the latest version before you save again.';
    case 'focus_text_too_long':
      return limit !== null ? `${what} is too long. Keep it to ${limit} characters or fewer.` : `${what} is too long. Shorten it and try again.`;
    case 'focus_text_too_large':
    case 'focus_revision_too_large': return 'This Focus is too long to save. Shorten the goal and try again.';
    case 'focus_restricted_removed': return FOCUS_RESTRICTED_REMOVED_TEXT;
    case 'focus_credential_detected': return 'This looks like it contains a password or key. Remove it before you save.';
    case 'focus_interval_below_minimum':
      return limit !== null && limit > 0 ? `That repeats too often. It can repeat at most once every ${durationWords(limit)}.`
        : 'That repeats too often. Choose a longer gap.';
    case 'focus_schedule_invalid': return "Quillmere can't work out when this should run. Check the schedule.";
    case 'focus_timezone_unknown': return "Quillmere doesn't recognize that time zone. Check its name.";
    case 'focus_total_runs_out_of_range':
      return limit !== null ? `Choose a number of times from 1 to ${limit}.` : 'Choose a different number of times.';
    case 'focus_review_period_out_of_range':
      return Number.isSafeInteger(d.min) && Number.isSafeInteger(d.max)
        ? `The review reminder must be between ${d.min} and ${d.max} days.` : 'Choose a different review reminder.';
    case 'focus_storage_full': return "There isn't enough space on this computer to save this. Nothing was changed.";
    case 'focus_requires_update': return 'Setting a Focus needs a newer version of Quillmere. Update Quillmere and try again.';
    case 'focus_unknown_value':
      if (field === 'body') return 'Write what this Focus should work toward.';
      if (field.startsWith('timezone')) return "Quillmere doesn't recognize that time zone. Check its name.";
      if (field.startsWith('trigger')) return "Check the schedule — one of its times or numbers isn't valid.";
      if (field.startsWith('total_runs')) return 'Enter how many times it should run.';
      if (field.startsWith('term')) return 'Check when this Focus should end.';
      return "Something in this Focus isn't valid. Check it and try again.";
    default: return "Quillmere couldn't save this Focus. Check it and try again.";
  }
}

/** A save's answer: saved (the next read gives the card), refused (with its sentence), or unknown. */
export function focusSaveResult(answer, { orvikId = undefined, focusRef = null } = {}) {
  const reading = focusAnswer(answer);
  if (reading.kind === 'ok') {
    const data = reading.data ?? {};
    const generation = natural(data.generation);
    const good = typeof data.focus_ref === 'string' && FOCUS_REF.test(data.focus_ref) && generation !== null
      && typeof data.revision_id === 'string' && REVISION_ID.test(data.revision_id)
      && (orvikId === undefined || data.orvik_id === orvikId) && (focusRef === null || data.focus_ref === focusRef);
    return good ? Object.freeze({ status: 'saved', focusRef: data.focus_ref, generation, revisionId: data.revision_id })
      : Object.freeze({ status: 'unknown' });
  }
  if (reading.kind === 'unsupported') {
    return Object.freeze({ status: 'refused', conflict: false, text: focusEditorRefusalText('focus_requires_update') });
  }
  if (reading.kind === 'refused') {
    return Object.freeze({ status: 'refused', conflict: reading.code === 'focus_version_conflict',
      text: focusEditorRefusalText(reading.code, plainObject(answer)?.detail ?? null) });
  }
  return Object.freeze({ status: 'unknown' });
}

// Sent and stored alike: arrays element by element, records by the keys
// that hold a value, other values strictly.
function sameAsSent(sent, stored) {
  if (Array.isArray(sent)) {
    return Array.isArray(stored) && sent.length === stored.length && sent.every((one, i) => sameAsSent(one, stored[i]));
  }
  if (plainObject(sent)) {
    if (!plainObject(stored)) return false;
    const held = (object) => Object.keys(object).filter((key) => object[key] !== null && object[key] !== undefined);
    const keys = held(sent);
    return keys.length === held(stored).length && keys.every((key) => sameAsSent(sent[key], stored[key]));
  }
  return sent === stored;
}

/** A lost save read back by a read that began after it: saved, not_saved, unclear or not_known_yet. */
export function focusSaveReadback({ sent = null, read = null, history = null } = {}) {
  if (read?.kind !== 'focus' || history?.kind !== 'ok') return 'not_known_yet';
  const ref = sent?.focusRef;
  if (typeof ref !== 'string' || !FOCUS_REF.test(ref) || read.projection?.focus_ref !== ref) return 'not_known_yet';
  if (natural(read.projection?.state_generation) === sent.expectedGeneration) return 'not_saved';
  const latest = history.latest;
  const stored = latest?.content;
  if (latest?.source !== 'owner_local' || !plainObject(stored)) return 'unclear';
  const revision = plainObject(sent.revision) ?? {};
  const matches = Object.keys(revision).every((key) => {
    // A one-time plan's term is the daemon's to fill in.
    if (key === 'term' && revision.term?.kind === 'trial_default' && stored.term?.kind === 'until'
      && revision.trigger?.kind === 'once_at') return true;
    return sameAsSent(revision[key], stored[key]);
  });
  return matches ? 'saved' : 'unclear';
}
