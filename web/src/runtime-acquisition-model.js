// How the page reads the outcome of a command that may have to get an
// orvik's local service ready first: one failure reading for every shape a
// rejection can take (a typed error object, JSON in a text, a plain text).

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
