// How the page reads the outcome of a command that may have to get an
// orvik's local service ready first: one failure reading for every shape a
// rejection can take (a typed error object, JSON in a text, a plain text),
// and the strip that tells the owner what happened and what to do next.

import { escapeHtml } from './markup.js';
import { freshnessAgo } from './freshness-phrasing.js';

const FALLBACK_MESSAGE = 'This request could not be completed.';
const START_AGAIN = 'Open Advanced in Settings to start it again.';
const WAIT_AND_RETRY = 'Wait a few seconds, then try again.';

export const CATEGORY_LABELS = Object.freeze({
  authentication: 'connection check',
  data_integrity: 'data check',
  permission: 'permission',
  invalid_input: 'details',
  server_rejected: 'request rejected',
  runtime_crash: 'service stopped',
  service_busy: 'not finished yet',
  transport_timeout: 'still answering',
  health_timeout: 'startup timeout',
  not_running: 'not running',
  unreachable: 'unreachable',
  workspace_missing: 'not on this computer',
});

export const NEXT_ACTIONS = Object.freeze({
  authentication: 'Run Repair from the official Quillmere download to restore this local connection.',
  data_integrity: 'Run Repair from the official Quillmere download before trying again. ' +
    'For an update, choose a fresh official update folder.',
  permission: 'Check that this account can use the local service, then run Repair from the official Quillmere download.',
  invalid_input: 'Review the details you entered, then try again.',
  server_rejected: WAIT_AND_RETRY,
  runtime_crash: START_AGAIN,
  service_busy: WAIT_AND_RETRY,
  transport_timeout: WAIT_AND_RETRY,
  health_timeout: START_AGAIN,
  not_running: START_AGAIN,
  unreachable: START_AGAIN,
  workspace_missing: 'Archive this ORvik to take it off your list. Your other ORviks are not affected.',
});

export const RUNTIME_REPAIR_CATEGORIES = Object.freeze(['runtime_crash', 'health_timeout', 'not_running', 'unreachable']);

const isObject = (value) => value !== null && typeof value === 'object';
const text = (value) => (typeof value === 'string' ? value.trim() : '');

export function runtimeServiceUnavailable(outcome) {
  return isObject(outcome) && (outcome.state === 'failed' || outcome.state === 'still_unavailable')
    && RUNTIME_REPAIR_CATEGORIES.includes(outcome.category);
}

function rejectionObject(rejection) {
  if (isObject(rejection) && !(rejection instanceof Error)) return rejection;
  const raw = rejection instanceof Error ? rejection.message : rejection;
  const message = raw === undefined || raw === null ? '' : String(raw);
  if (message.trim().startsWith('{')) {
    try {
      const parsed = JSON.parse(message);
      if (isObject(parsed) && !Array.isArray(parsed)) return parsed;
    } catch {
      // Not JSON after all: read it as a sentence.
    }
  }
  return { state: 'failed', category: 'server_rejected', message: message || FALLBACK_MESSAGE };
}

export function normalizeRuntimeAcquisitionError(rejection, now = Date.now()) {
  const given = rejectionObject(rejection);
  const category = Object.prototype.hasOwnProperty.call(CATEGORY_LABELS, given.category)
    ? given.category : 'server_rejected';
  const provisioning = isObject(given.provisioning)
    ? { state: text(given.provisioning.state), reason_code: text(given.provisioning.reason_code) } : null;
  return {
    state: given.state === 'still_unavailable' ? 'still_unavailable' : 'failed',
    category,
    message: typeof given.message === 'string' && given.message ? given.message : FALLBACK_MESSAGE,
    next_action: typeof given.next_action === 'string' && given.next_action ? given.next_action : NEXT_ACTIONS[category],
    checked_at_ms: Number.isFinite(given.checked_at_ms) ? given.checked_at_ms : now,
    request_attempts: Number.isFinite(given.request_attempts) ? given.request_attempts : 1,
    spawn_attempted: Boolean(given.spawn_attempted),
    provisioning: provisioning && (provisioning.state || provisioning.reason_code) ? provisioning : null,
    subject_orvik_id: text(given.subject_orvik_id),
    subject_display_name: text(given.subject_display_name),
    auto_relaunch: given.auto_relaunch === true,
  };
}

// One feature call proves nothing about the whole machine's service, so the
// sentence is all a feature takes from the reading.
export function featureActionErrorMessage(rejection) {
  return normalizeRuntimeAcquisitionError(rejection).message;
}

export function runtimeAcquisitionFromPayload(payload, now = Date.now()) {
  const meta = isObject(payload) && isObject(payload.runtime_acquisition) ? payload.runtime_acquisition : null;
  if (!meta) return { state: 'available', checked_at_ms: now, request_attempts: 1, spawn_attempted: false, auto_relaunch: false };
  return {
    state: meta.state === 'recovered' ? 'recovered' : 'available',
    checked_at_ms: Number.isFinite(meta.checked_at_ms) ? meta.checked_at_ms : now,
    request_attempts: Number.isFinite(meta.request_attempts) ? meta.request_attempts : 1,
    spawn_attempted: Boolean(meta.spawn_attempted),
    auto_relaunch: meta.auto_relaunch === true,
  };
}

// ---------------------------------------------------------------------------
// The strip: one status block per Settings surface that keeps such an outcome.

const LOADING_BODY = 'Checking the local service and recovering it when that is safe.';

function typedCopyOf(outcome, recoveryCopy) {
  if (!isObject(outcome?.provisioning) || typeof recoveryCopy !== 'function') return null;
  try {
    const copy = recoveryCopy(outcome.provisioning);
    return isObject(copy) ? { message: text(copy.message), action: text(copy.action) } : null;
  } catch {
    return null;
  }
}

function repairSentence(step) {
  if (step?.kind === 'teammate') return `Start ${step.name || 'this ORvik'} again.`;
  if (step?.kind === 'wait') return 'Check again in a moment.';
  return '';
}

/**
 * The strip's words for one outcome. `nextStep` is the way forward the page
 * measured ({kind: 'runtime'|'wait'|'teammate', ...}); it only speaks for a
 * stopped service, because only then is starting something the cure.
 */
export function runtimeAcquisitionView(outcome, options = {}) {
  const {
    now = Date.now(), recoveryCopy = null, showLastChecked = true, deviceDown = false, nextStep = null,
  } = options ?? {};
  const given = isObject(outcome) ? outcome : {};
  const known = ['available', 'recovered', 'still_unavailable', 'failed'];
  const shown = known.includes(given.state) ? given.state : 'loading';
  const typed = shown === 'failed' || shown === 'still_unavailable' ? typedCopyOf(given, recoveryCopy) : null;
  const repairStep = !typed && runtimeServiceUnavailable(given) ? (isObject(nextStep) ? nextStep : { kind: 'runtime' }) : null;
  const category = Object.prototype.hasOwnProperty.call(CATEGORY_LABELS, given.category) ? given.category : '';
  const stamp = Number(given.checked_at_ms);
  const age = Number.isFinite(stamp) && stamp > 0 ? freshnessAgo(stamp, now) : '';
  const view = {
    state: shown, tone: 'starting', title: 'Checking', body: LOADING_BODY, scopeLine: '', nextStep: '',
    openRuntime: false, teammate: null, lastChecked: '',
  };
  if (showLastChecked) view.lastChecked = age ? `Last checked ${age}` : 'Not checked yet';
  if (shown === 'loading') return view;
  const subject = text(given.subject_display_name);
  if (subject && !deviceDown) view.scopeLine = `Only ${subject} is affected — this doesn't touch your other ORviks.`;
  if (shown === 'available') return { ...view, tone: 'ready', title: 'Available', body: 'The local service answered without needing recovery.' };
  if (shown === 'recovered') {
    return { ...view, tone: 'ready', title: 'Recovered', body: given.auto_relaunch === true
      ? 'The local service had stopped, so Quillmere started it again and completed the request.'
      : 'Quillmere recovered the local service and completed the request.' };
  }
  const message = text(given.message);
  const lastFallback = shown === 'still_unavailable' ? NEXT_ACTIONS.unreachable : NEXT_ACTIONS.server_rejected;
  view.nextStep = repairSentence(repairStep) || typed?.action || text(given.next_action)
    || (category ? NEXT_ACTIONS[category] : '') || lastFallback;
  view.openRuntime = repairStep?.kind === 'runtime';
  if (repairStep?.kind === 'teammate') {
    view.teammate = { id: String(repairStep.id ?? ''), name: String(repairStep.name ?? ''),
      label: String(repairStep.label || 'Start'), busy: repairStep.busy === true };
  }
  if (shown === 'still_unavailable') {
    return { ...view, tone: 'repair', title: 'Still unavailable',
      body: typed?.message || message || 'The local service is still unavailable.' };
  }
  return { ...view, tone: 'failed', title: `Failed — ${category ? CATEGORY_LABELS[category] : 'request'}`,
    body: typed?.message || message || FALLBACK_MESSAGE };
}

const attr = (name, value) => ` ${name}="${escapeHtml(value)}"`;

export function runtimeAcquisitionStatusMarkup(surface, outcome, options = {}) {
  const view = runtimeAcquisitionView(outcome, options);
  const given = isObject(outcome) ? outcome : {};
  const subject = text(given.subject_orvik_id);
  const line = (cls, value) => (value ? `<p class="${cls}">${escapeHtml(value)}</p>` : '');
  const teammate = view.teammate;
  const buttons = (view.openRuntime
    ? '<button type="button" class="quiet-action" data-cv-jumpsystems="runtime">Open Runtime</button>' : '')
    + (teammate ? `<button type="button" class="quiet-action"${attr('data-orvik-service-start', teammate.id)}`
      + `${attr('aria-label', `${teammate.label} ${teammate.name}`.trim())}${teammate.busy ? ' disabled' : ''}>`
      + `${escapeHtml(teammate.label)}</button>` : '');
  return `<div class="runtime-state runtime-acquisition"${attr('data-state', view.tone)}${attr('data-runtime-surface', surface)}`
    + `${attr('data-runtime-state', view.state)}${attr('data-runtime-category', text(given.category))}`
    + `${subject ? attr('data-runtime-subject', subject) : ''}>`
    + '<span class="runtime-dot" aria-hidden="true"></span><div class="runtime-acquisition-text">'
    + `<strong>${escapeHtml(view.title)}</strong>${line('small-muted', view.body)}${line('small-muted', view.scopeLine)}`
    + `${line('runtime-next-step', view.nextStep)}${buttons ? `<div class="runtime-actions">${buttons}</div>` : ''}`
    + `${line('small-muted runtime-last-checked', view.lastChecked)}</div></div>`;
}
