// The device's answer to "is Quillmere working here?": the verdict drawn
// from the per-orvik liveness readings, the Message delivery row from the
// local service's own status report, the wording of a repair from what was
// measured after it, and the linked phones' reconciliation notice.

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value.trim() : '');
const readingsOf = (readings) => (Array.isArray(readings) ? readings : []);

// ---------------------------------------------------------------------------
// Device runtime verdict

const NOT_RUNNING_BODY = 'Quillmere is not running on this device, so nothing can be sent or received. '
  + 'Run Repair to start it again.';

function verdict(state, label, body, actionLabel = '', extra = {}) {
  return { state, label, body, actionLabel, actionable: Boolean(actionLabel), installRequired: false, ...extra };
}

/**
 * A measured running orvik outranks whatever the locator says: the locator
 * probes a default endpoint that an install with several orviks never uses.
 * The re-check timer may only speak while nothing was measured, so a device
 * whose orviks all read stopped offers Repair instead of checking forever.
 */
export function deviceRuntimeHealthView({
  readings = [], batchInFlight = false, locatorState = '', locatorInFlight = false, recheckTimerSet = false,
} = {}) {
  const list = readingsOf(readings);
  const checking = batchInFlight === true || locatorInFlight === true;
  const anyRunning = list.includes('running');
  const measured = anyRunning || list.includes('stopped');
  let view;
  if (anyRunning) {
    view = verdict('ready', 'Ready', list.every((one) => one === 'running') ? 'Quillmere is ready on this device.'
      : 'Quillmere is ready on this device. Not every ORvik is running — open an ORvik to start it.');
  } else if (locatorState === 'missing') {
    view = verdict('install', 'Needs action', 'Install Quillmere to finish setup on this device.', 'Open installer',
      { installRequired: true });
  } else if (locatorState === 'version_too_old') {
    view = verdict('update', 'Needs action',
      'This app needs a newer version of Quillmere on this device. Run Repair from the current installer.', 'Repair');
  } else if (checking || (recheckTimerSet === true && !measured)) {
    view = verdict('checking', 'Checking', 'Checking Quillmere on this device. This happens automatically.');
  } else if (measured) {
    view = verdict('action', 'Needs action', NOT_RUNNING_BODY, 'Repair');
  } else if (!list.length && locatorState === 'ready') {
    view = verdict('ready', 'Ready', 'Quillmere is ready on this device.');
  } else if (!list.length && (locatorState === 'not_running' || locatorState === 'starting')) {
    view = verdict('action', 'Needs action', NOT_RUNNING_BODY, 'Repair');
  } else {
    view = verdict('unknown', "Couldn't check",
      "Quillmere couldn't check this device just now. Check status, and run Repair if it keeps saying this.");
  }
  return { ...view, checking, showCheck: view.state !== 'ready' && view.state !== 'checking' };
}

// Unlike the verdict, this never turns to "checking" while a read runs.
export function deviceServicesDown(readings) {
  const list = readingsOf(readings);
  return list.includes('stopped') && !list.includes('running');
}

// ---------------------------------------------------------------------------
// The official service's refusal, as far as this panel needs to word it.

const SIGN_IN_REFUSALS = new Set(['authentication_required', 'service_access_required', 'revoked', 'expired']);
const REFUSAL_FALLBACK = Object.freeze({
  label: 'Not accepted by the service',
  reason: "The official service didn't accept this computer's connection",
  next: 'Open Settings → Account and choose Check account to see why.',
});

const refusalCode = (report) => text(report?.official_relay_refusal ?? report?.officialRelayRefusal);

export function officialRelayRefusalKind(report) {
  if (!isObject(report)) return '';
  const code = refusalCode(report);
  if (!code) return '';
  if (SIGN_IN_REFUSALS.has(code)) return report.relay_authenticated === false || report.relayAuthenticated === false
    ? 'sign_in' : '';
  if (code === 'local_vault_unavailable') return 'local_vault';
  return 'other';
}

const ACCOUNT_NEXT = 'Check its account under Settings → Account.';
const REFUSAL_REASONS = Object.freeze([
  [['waitlist_required', 'waitlisted'], 'waitlist', 'Waiting for a place',
    "This computer's account is still waiting for a place on the official service", ACCOUNT_NEXT],
  [['waitlist_full'], 'waitlist_full', 'Waiting list full',
    "The official service's waiting list is full, so this computer's account can't use it yet",
    'Check again later under Settings → Account.'],
  [['device_limit', 'binding_limit'], 'device_limit', 'Device limit reached',
    "This computer's account already has as many devices as it can use",
    'Remove a device you no longer use under Settings → Account.'],
  [['service_access_invalid', 'binding_conflict', 'invalid_proof'], 'sign_in_again', 'Sign in again',
    "This computer's sign-in to the official service couldn't be confirmed", 'Sign in again under Settings → Account.'],
  [['quota_exhausted'], 'allowance_used_up', 'Allowance used up',
    "This computer's daily official service allowance is used up",
    'It comes back when the allowance resets; Settings → Account shows when.'],
  [['rate_limited', 'mapping_limit'], 'busy', 'Service busy',
    'The official service asked this computer to wait before connecting again', 'This computer tries again on its own.'],
  [['service_unavailable', 'stale_boot', 'stale_day', 'stale_epoch'], 'unavailable', 'Service unavailable',
    'The official service is unavailable for a moment', 'This computer tries again on its own.'],
  [['recovery_required'], 'recovery', 'Service recovering',
    "Quillmere's official service is recovering and can't accept connections yet",
    'Check again later under Settings → Account.'],
  [['unsupported_protocol', 'descriptor_changed', 'untrusted_origin'], 'update', 'Update needed',
    "This version of Quillmere can't use the official service", 'Update Quillmere under Settings → About & updates.'],
]);

// Looked up only for a refusal of kind "other"; an unknown code reads as the
// fallback row.
export function officialRelayRefusalReason(report) {
  if (officialRelayRefusalKind(report) !== 'other') return null;
  const code = refusalCode(report);
  const row = REFUSAL_REASONS.find(([codes]) => codes.includes(code));
  if (!row) return { kind: 'unknown', ...REFUSAL_FALLBACK };
  const [, kind, label, reason, next] = row;
  return { kind, label, reason, next };
}

// ---------------------------------------------------------------------------
// Message delivery

const DELIVERY_ROWS = Object.freeze({
  working: ['Working', 'Messages are going out from this device.', false],
  background_delayed: ['Some background updates are delayed',
    'Older updates are still catching up. You can keep sending messages.', false],
  paused: ['Sending paused',
    'Quillmere paused sending while it clears older messages. Check again in a moment.', true],
  offline: ['Offline', 'Messages will stay here and go out when this device is back online.', true],
  sign_in_needed: ['Waiting for the service', "This computer isn't connected to Quillmere's service yet, so messages "
    + 'wait here. Settings → Account shows why and what you can do.', true],
  sign_in_storage: ["Can't open sign-in storage",
    "This computer's private sign-in storage can't be opened safely right now, so messages wait here.", true],
  unknown: ['Unknown', "Quillmere couldn't check this just now.", true],
});

function deliveryRow(state) {
  const [label, detail, needsCheck] = DELIVERY_ROWS[state];
  return { state, label, detail, needsCheck };
}

// A missing axis or one that is not a boolean is unknown, never healthy.
function axis(report, snake, camel) {
  const value = Object.prototype.hasOwnProperty.call(report, snake) ? report[snake] : report[camel];
  return typeof value === 'boolean' ? value : null;
}

export function messagingHealthView(report, {
  refusalKind = officialRelayRefusalKind, refusalReason = officialRelayRefusalReason,
} = {}) {
  if (!isObject(report)) return deliveryRow('unknown');
  const authenticated = axis(report, 'relay_authenticated', 'relayAuthenticated');
  const stalled = axis(report, 'delivery_route_stalled', 'deliveryRouteStalled');
  const saturated = axis(report, 'outbox_saturated', 'outboxSaturated');
  const pressure = axis(report, 'outbox_pressure', 'outboxPressure');
  const outbox = isObject(report.outbox) && report.outbox.available === true ? report.outbox : null;
  // The scope verdict is the service's own; the page never works it out from the queue figures.
  const routeLimitedOnly = outbox !== null && outbox.route_limited_only === true;
  const kind = refusalKind(report);
  if (kind === 'sign_in') return deliveryRow('sign_in_needed');
  if (kind === 'local_vault') return deliveryRow('sign_in_storage');
  if (kind === 'other') {
    const refusal = { ...REFUSAL_FALLBACK, ...(refusalReason(report) ?? {}) };
    return { state: 'not_accepted', label: refusal.label, detail: `${refusal.reason}, so messages wait here. ${refusal.next}`,
      needsCheck: true };
  }
  if (authenticated === false) return deliveryRow('offline');
  if (saturated === true || pressure === true) {
    if (!outbox) return deliveryRow('unknown');
    return deliveryRow(routeLimitedOnly ? 'background_delayed' : 'paused');
  }
  if (routeLimitedOnly || stalled === true) return deliveryRow('background_delayed');
  if (authenticated === true && stalled === false && saturated === false && pressure === false) {
    return deliveryRow('working');
  }
  return deliveryRow('unknown');
}

// ---------------------------------------------------------------------------
// Repair result

export function joinNames(names) {
  const list = names.filter(Boolean);
  if (list.length <= 1) return list.join('');
  return `${list.slice(0, -1).join(', ')} and ${list.at(-1)}`;
}

const DIAGNOSTIC_TAIL = "If it still doesn't start, copy the diagnostic summary below.";

function copyFor(verdictOf, recoveryCopy) {
  if (!isObject(verdictOf) || typeof recoveryCopy !== 'function') return null;
  try {
    const copy = recoveryCopy(verdictOf);
    return isObject(copy) ? { message: text(copy.message), action: text(copy.action) } : null;
  } catch {
    return null;
  }
}

/**
 * A start that returned is no evidence that it worked, and a refused start no
 * evidence that it failed: only the reading taken afterwards decides, and a
 * refusal only supplies the reason.
 */
export function agentdRepairOutcome(install, roster, startsAsked, refusals, recoveryCopy = null) {
  const answer = isObject(install) ? install : {};
  if (answer.status !== 'installed') {
    return { status: 'install', message: text(answer.message) || 'Open the installer to continue.', reason: '',
      nextAction: '', url: text(answer.url), stoppedIds: [] };
  }
  const rows = (Array.isArray(roster) ? roster : []).filter(isObject);
  const stopped = rows.filter((row) => row.service === 'stopped');
  const running = rows.some((row) => row.service === 'running');
  const result = { status: '', message: '', reason: '', nextAction: '', url: '', stoppedIds: [] };
  if (!stopped.length) {
    if (running) return { ...result, status: 'running', message: 'Quillmere is running on this device.' };
    return { ...result, status: 'unconfirmed', message: "Quillmere couldn't confirm whether the local service is running.",
      nextAction: 'Choose Check status to read it again.' };
  }
  result.stoppedIds = stopped.map((row) => String(row.id));
  result.status = running ? 'partial' : 'not_started';
  result.message = running
    ? `${joinNames(stopped.map((row) => String(row.name || row.id)))} didn't start. Your other ORviks are running.`
    : "Repair tried, but the local service didn't start.";
  if (!(Number(startsAsked) > 0)) {
    return { ...result, message: "Quillmere didn't start anything. These ORviks are already starting, or they are "
      + 'started outside Quillmere.', nextAction: 'Choose Check status in a moment.' };
  }
  const refused = (Array.isArray(refusals) ? refusals : []).filter(isObject);
  const first = refused.find((one) => isObject(one.provisioning)) ?? refused[0] ?? null;
  const copy = first ? copyFor(first.provisioning, recoveryCopy) : null;
  result.reason = copy?.message || text(first?.message) || '';
  if (copy?.action) result.nextAction = copy.action;
  else if (!running) result.nextAction = `Choose Repair to try again. ${DIAGNOSTIC_TAIL}`;
  else if (stopped.length === 1) result.nextAction = `Open ${String(stopped[0].name || stopped[0].id)} to try again. ${DIAGNOSTIC_TAIL}`;
  else result.nextAction = `Open each of them to try again. ${DIAGNOSTIC_TAIL}`;
  return result;
}

// A result that no longer describes the device is dropped, never reworded.
export function repairResultStillTrue(result, readingsById) {
  if (!isObject(result)) return false;
  const readings = isObject(readingsById) ? readingsById : {};
  const words = Object.values(readings);
  const anyRunning = words.includes('running');
  if (result.status === 'running') return !words.includes('stopped');
  const ids = Array.isArray(result.stoppedIds) ? result.stoppedIds : [];
  if (!ids.length) return !anyRunning;
  const nowStopped = new Set(Object.keys(readings).filter((id) => readings[id] === 'stopped'));
  const sameSet = nowStopped.size === new Set(ids).size && ids.every((id) => nowStopped.has(id));
  return sameSet && anyRunning === (result.status === 'partial');
}

// ---------------------------------------------------------------------------
// Linked phones' reconciliation notice: only a degraded block with a notice speaks.

export function ownerDeviceReconciliationView(report) {
  const block = isObject(report) ? report.owner_device_reconciliation : null;
  const status = isObject(block) ? text(block.status) : '';
  const notice = isObject(block) ? text(block.notice) : '';
  if (status === 'degraded' && notice) return { visible: true, state: 'degraded', notice };
  return { visible: false, state: status, notice: '' };
}
