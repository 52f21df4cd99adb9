// The removal panel's pure state rules: which buttons the panel offers, how
// long a removal is followed, when the page may let the application close,
// whether the page's device changes stay held, and how a removal result reads
// (the result line, the alert after it, the attention box and the
// left-in-place block). Everything here reads its arguments only; the panel
// in uninstall-page.js draws what these return, every text escaped.

export const UNINSTALL_POLL_INTERVAL_MS = 250;
export const UNINSTALL_POLL_MAX_MS = 125_000;
export const UNINSTALL_POLL_DEADLINE_GRACE_MS = 2_000;
export const UNINSTALL_REPORT_PROBE_TIMEOUT_MS = 5_000;
export const UNINSTALL_REPORT_PATH_MAX = 4_096;
export const UNINSTALL_PREFLIGHT_KEY = 'removal_readiness';
export const UNINSTALL_PREFLIGHT_FALLBACK_MESSAGE =
  'Update or reinstall Quillmere from the official download before removing it.';

export const UNINSTALL_INTEGRATION_CHECK_CATEGORY = 'integration_check';
export const UNINSTALL_HOST_IN_USE_CATEGORY = 'host_in_use';
export const UNINSTALL_PROGRAM_IN_USE_CATEGORY = 'program_in_use';
export const UNINSTALL_NEEDS_ADMINISTRATOR_CATEGORY = 'needs_administrator';
export const UNINSTALL_ORVIK_LIST_AFTER_REMOVAL_CATEGORY = 'orvik_list_after_removal';

export const UNINSTALL_RETRY_ADVICE = 'Close running Quillmere services, then preview and try again.';
export const UNINSTALL_ON_HOLD_ADVICE = "This removal is on hold, so Quillmere can't start another one yet. "
  + 'Open the saved removal report to see what still needs attention.';
export const UNINSTALL_ADMINISTRATOR_ADVICE = 'Open Quillmere with "Run as administrator", then preview and try again.';
export const UNINSTALL_OTHER_ACCOUNT_ADVICE = 'Take ownership of these items, or sign in as the account that owns '
  + 'these items, then preview and try again.';
export const UNINSTALL_LEFT_IN_PLACE_HEADING = 'Outside Quillmere itself';
export const UNINSTALL_LEFT_IN_PLACE_CLOSE_LABEL = 'Close Quillmere';
export const UNINSTALL_ATTENTION_HEADING = 'Still needs attention';
export const UNINSTALL_COMPONENT_LABEL = 'Quillmere component';
export const UNINSTALL_STILL_RUNNING_LINE = 'Removal is still running. You can close Quillmere and check again later.';
export const UNINSTALL_STILL_RUNNING_ALERT =
  'Removal is still running. Other device changes stay unavailable until its saved report finishes.';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const collapse = (value) => String(value ?? '').replace(/\s+/gu, ' ').trim();
const HEX32 = /^[0-9a-fA-F]{32}$/;
const HEX64 = /^[0-9a-fA-F]{64}$/;
export const isHex32 = (value) => typeof value === 'string' && HEX32.test(value);
export const isHex64 = (value) => typeof value === 'string' && HEX64.test(value);
const positiveSafeInteger = (value) => Number.isSafeInteger(value) && value > 0;

// ---------------------------------------------------------------------------
// Running, following and the lock

// A removal still in progress. A report at "finalizing" is the worker
// publishing its result and removing its own copies: it still runs, holds
// the lock and is followed, so a poll that lands in that moment never calls
// a clean removal failed.
export function uninstallResultRunning(result) {
  if (!isObject(result)) return false;
  if (result.status === 'finalizing') return result.state === 'continuing';
  return (result.status === 'accepted' || result.status === 'cancel_requested')
    && (result.state === 'continuing' || result.state === 'needs_attention');
}

// The answers the poll keeps asking after.
export function uninstallResultFollowable(result) {
  return isObject(result) && (result.status === 'accepted' || result.status === 'finalizing')
    && result.state === 'continuing';
}

export function uninstallShouldKeepPolling(result, nowMs, pollDeadlineMs) {
  return uninstallResultFollowable(result) && Number(nowMs) < Number(pollDeadlineMs);
}

export function uninstallPollDeadline(handoff, startedAtMs = Date.now()) {
  const start = Number(startedAtMs);
  const limit = start + UNINSTALL_POLL_MAX_MS;
  const deadline = isObject(handoff) ? handoff.deadline_unix_ms : undefined;
  if (!positiveSafeInteger(deadline)) return limit;
  if (deadline <= start) return start;
  return Math.min(limit, Math.max(start, deadline + UNINSTALL_POLL_DEADLINE_GRACE_MS));
}

// Stands for a report that was not read in time.
export function uninstallTimedOutResult(reportPath, deadlineUnixMs, generation = '') {
  const deadline = Number(deadlineUnixMs);
  return {
    status: 'accepted',
    state: 'needs_attention',
    generation: text(generation),
    mutation_admission_locked: true,
    cancellation_available: false,
    mode: '',
    removed: [],
    already_absent: [],
    failures: [],
    self_healing: [],
    report_path: text(reportPath),
    deadline_unix_ms: Number.isFinite(deadline) && deadline > 0 ? deadline : 0,
    recovery_available: true,
    local_poll_deadline_reached: true,
  };
}

export function uninstallMutationAdmissionLocked(uninstall) {
  if (!isObject(uninstall)) return false;
  if (uninstall.mutationAdmissionLocked === true) return true;
  const result = isObject(uninstall.result) ? uninstall.result : null;
  if (result?.mutation_admission_locked === true) return true;
  return Boolean(text(uninstall.pendingReportPath)) && uninstallResultRunning(result);
}

export function uninstallCancelActionable(uninstall) {
  if (!isObject(uninstall) || !uninstallMutationAdmissionLocked(uninstall)) return false;
  const result = isObject(uninstall.result) ? uninstall.result : null;
  return Boolean(text(uninstall.pendingReportPath)) && isHex32(uninstall.pendingGeneration)
    && isHex32(uninstall.pendingOwnerToken) && isHex64(uninstall.pendingPlanDigest)
    && result?.cancellation_available === true && uninstallResultRunning(result);
}

// A removal is tracked by its "result.json" path and generation only when
// both have the shape a removal folder gives them.
export function uninstallTrackable(reportPath, generation) {
  const path = String(reportPath ?? '');
  return path.length > 0 && path.length <= UNINSTALL_REPORT_PATH_MAX && path.endsWith('result.json')
    && isHex32(String(generation ?? ''));
}

// The tracked values a handle takes, or null when it cannot be tracked.
export function uninstallTrackedValues(reportPath, deadlineUnixMs, generation, admissionLocked = true,
  ownerToken = '', planDigest = '') {
  if (!uninstallTrackable(reportPath, generation)) return null;
  return {
    pendingReportPath: String(reportPath),
    pendingDeadlineUnixMs: positiveSafeInteger(deadlineUnixMs) ? deadlineUnixMs : 0,
    pendingGeneration: String(generation),
    pendingOwnerToken: isHex32(ownerToken) ? ownerToken : '',
    pendingPlanDigest: isHex64(planDigest) ? planDigest : '',
    mutationAdmissionLocked: admissionLocked === true,
  };
}

export const UNTRACKED_UNINSTALL = Object.freeze({
  pendingReportPath: '', pendingDeadlineUnixMs: 0, pendingGeneration: '', pendingOwnerToken: '', pendingPlanDigest: '',
  mutationAdmissionLocked: false,
});

// ---------------------------------------------------------------------------
// The plan and the panel's buttons

export const eraseConfirmationMatches = (value) => String(value ?? '').trim().toLowerCase() === 'erase';

export function uninstallPreflightBlockedReason(plan) {
  const readiness = isObject(plan) ? plan[UNINSTALL_PREFLIGHT_KEY] : null;
  if (!isObject(readiness) || readiness.ready !== false) return '';
  return text(readiness.message).trim() || UNINSTALL_PREFLIGHT_FALLBACK_MESSAGE;
}

const PREVIEW_NOTE_KINDS = new Set(['runtimes_running', 'runtimes_left_running', 'needs_administrator']);

export function uninstallPreviewNotes(plan) {
  const notes = isObject(plan) && Array.isArray(plan.before_you_remove) ? plan.before_you_remove : [];
  const out = [];
  for (const note of notes) {
    if (!isObject(note) || !PREVIEW_NOTE_KINDS.has(note.kind)) continue;
    const message = collapse(text(note.message));
    if (message && !out.includes(message)) out.push(message);
  }
  return out;
}

// Each present item's label once, in first-seen order.
export function uninstallPlanItems(plan) {
  const items = isObject(plan) && Array.isArray(plan.items) ? plan.items : [];
  const out = [];
  for (const item of items) {
    if (!isObject(item) || item.present === false) continue;
    const label = text(item.label).trim() || UNINSTALL_COMPONENT_LABEL;
    if (!out.includes(label)) out.push(label);
  }
  return out;
}

export function uninstallPanelGates(uninstall) {
  const u = isObject(uninstall) ? uninstall : {};
  const mode = text(u.mode) || 'remove';
  const erase = mode === 'erase';
  const plan = isObject(u.plan) ? u.plan : null;
  const copy = isObject(plan?.copy) ? plan.copy : {};
  const blockedReason = uninstallPreflightBlockedReason(plan);
  const selectedCopy = erase
    ? { heading: text(copy.erase_heading), body: text(copy.erase_body) }
    : { heading: text(copy.remove_heading), body: text(copy.remove_body) };
  const hasDigest = Boolean(text(plan?.plan_digest));
  const current = u.loadedMode === mode && hasDigest && Boolean(selectedCopy.heading) && Boolean(selectedCopy.body);
  const locked = uninstallMutationAdmissionLocked(u);
  const busy = u.busy === true;
  return {
    blockedReason,
    selectedCopy,
    canOpen: hasDigest && !blockedReason && !locked && !busy,
    canApply: !blockedReason && !locked && !busy && u.loading !== true && current
      && (!erase || eraseConfirmationMatches(u.confirmation)),
  };
}

// The owner's typed confirmation for erase, the word the page supplies for remove.
export const uninstallConfirmationSent = (mode, typed) => (mode === 'erase' ? String(typed ?? '') : 'REMOVE');

// ---------------------------------------------------------------------------
// Letting the application close

export function uninstallExitAcknowledgementAllowed(uninstall, result, reportPath, expectedGeneration) {
  if (!isObject(uninstall) || !isObject(result)) return false;
  if (result.status !== 'clean' && result.status !== 'exit_required') return false;
  const path = String(reportPath ?? '');
  const generation = String(expectedGeneration ?? '');
  return Boolean(path) && Boolean(generation) && text(result.generation) === generation
    && text(uninstall.pendingReportPath) === path && text(uninstall.pendingGeneration) === generation;
}

// An automatic close also waits for a left-in-place note to be read.
export function uninstallAutoExitAllowed(uninstall, result, reportPath, expectedGeneration) {
  return uninstallExitAcknowledgementAllowed(uninstall, result, reportPath, expectedGeneration)
    && uninstallLeftInPlaceView(result) === null;
}

// ---------------------------------------------------------------------------
// Result wording

const LOCK_REFUSAL = /^Removal did not start because [^\r\n\u2028\u2029]{8,400}$/u;

export function uninstallLockRefusalSentence(result) {
  if (!isObject(result) || result.status !== 'mutation_exclusion_active') return '';
  const first = Array.isArray(result.failures) ? result.failures[0] : null;
  const sentence = collapse(isObject(first) ? text(first.error) : '');
  return LOCK_REFUSAL.test(sentence) ? sentence : '';
}

const WALL_NONE = ['active data owner', 'local data is owned', 'background runtime'];
const WALL_OTHER = ['belongs to another user', 'belongs to another account'];
const WALL_ADMIN = ['needs full administrator access', 'saved by an app running as administrator'];
const WALL_ADMIN_LATE = ['access is denied', '(os error 5)'];
const PROGRAM_FILE_CATEGORIES = new Set(['binary', 'desktop_app']);

// What kind of account stands in a failure's way: "other", "admin" or null.
function accountWall(failure) {
  const f = isObject(failure) ? failure : {};
  const reason = (text(f.failure_reason).trim() || text(f.error).trim()).toLowerCase();
  const has = (words) => words.some((word) => reason.includes(word));
  if (!reason || has(WALL_NONE)) return null;
  if (has(WALL_OTHER)) return 'other';
  if (has(WALL_ADMIN)) return 'admin';
  if (PROGRAM_FILE_CATEGORIES.has(f.category)) return null;
  return has(WALL_ADMIN_LATE) ? 'admin' : null;
}

function accountWallAdvice(failures) {
  if (failures.length === 0) return '';
  const walls = failures.map(accountWall);
  if (walls.some((wall) => wall === null)) return '';
  return walls.includes('other') ? UNINSTALL_OTHER_ACCOUNT_ADVICE : UNINSTALL_ADMINISTRATOR_ADVICE;
}

const OWN_SENTENCE_CATEGORIES = new Set([UNINSTALL_HOST_IN_USE_CATEGORY, UNINSTALL_PROGRAM_IN_USE_CATEGORY,
  UNINSTALL_NEEDS_ADMINISTRATOR_CATEGORY, UNINSTALL_ORVIK_LIST_AFTER_REMOVAL_CATEGORY]);

// While the removal still holds the lock these categories read as any other
// failure, so the panel never points to a step its disabled buttons refuse.
const shownWithOwnSentence = (failure, result) => isObject(failure) && OWN_SENTENCE_CATEGORIES.has(failure.category)
  && result.mutation_admission_locked !== true;

const failuresOf = (result) => (isObject(result) && Array.isArray(result.failures) ? result.failures : []);

export function uninstallAttentionView(result) {
  if (!isObject(result) || uninstallLockRefusalSentence(result)) return null;
  const failures = failuresOf(result);
  const items = [];
  // Each kind keeps its own list, so an item of one never hides another's.
  const seen = { check: new Set(), own: new Set(), other: new Set() };
  let generic = false;
  const addOnce = (kind, key, item) => {
    if (seen[kind].has(key)) return;
    seen[kind].add(key);
    items.push(item);
  };
  for (const entry of failures) {
    const failure = isObject(entry) ? entry : {};
    const label = text(failure.label).trim() || UNINSTALL_COMPONENT_LABEL;
    if (failure.category === UNINSTALL_INTEGRATION_CHECK_CATEGORY) {
      const shown = text(failure.item).trim() || label;
      const detail = text(failure.error).trim();
      if (!detail) generic = true;
      addOnce('check', JSON.stringify([shown, detail]), { label: shown, detail });
    } else if (shownWithOwnSentence(failure, result)) {
      const detail = text(failure.error).trim();
      if (!detail) generic = true;
      addOnce('own', JSON.stringify([label, detail]), { label, detail });
    } else {
      generic = true;
      addOnce('other', label, { label, detail: '' });
    }
  }
  if (items.length === 0) return null;
  let nextStep = '';
  if (generic) {
    nextStep = result.mutation_admission_locked === true
      ? UNINSTALL_ON_HOLD_ADVICE
      : accountWallAdvice(failures) || UNINSTALL_RETRY_ADVICE;
  }
  return { heading: UNINSTALL_ATTENTION_HEADING, items, nextStep };
}

const STEP_CATEGORIES = new Set([UNINSTALL_HOST_IN_USE_CATEGORY, UNINSTALL_PROGRAM_IN_USE_CATEGORY,
  UNINSTALL_ORVIK_LIST_AFTER_REMOVAL_CATEGORY]);

function everyItemHasStep(result, box) {
  return Boolean(box) && !box.nextStep && failuresOf(result).every((failure) => isObject(failure)
    && (failure.category === UNINSTALL_INTEGRATION_CHECK_CATEGORY
      || (shownWithOwnSentence(failure, result) && STEP_CATEGORIES.has(failure.category))));
}

const hostShown = (failure, result) => shownWithOwnSentence(failure, result)
  && failure.category === UNINSTALL_HOST_IN_USE_CATEGORY;

export function uninstallHostStillOpen(result) {
  const box = uninstallAttentionView(result);
  return Boolean(box) && !box.nextStep && failuresOf(result).every((failure) => hostShown(failure, result));
}

function partialLine(result) {
  const box = uninstallAttentionView(result);
  if (uninstallHostStillOpen(result)) return 'Your data was not deleted. An app that uses Quillmere still has it open.';
  if (box && !box.nextStep) {
    const count = box.items.length;
    if (failuresOf(result).some((failure) => hostShown(failure, result))) {
      return `Your data was not deleted. ${count} items need a step from you.`;
    }
    return count === 1 ? 'Removal finished. One item needs a step from you.'
      : `Removal finished. ${count} items need a step from you.`;
  }
  return 'Removal finished, but some items still need attention.';
}

const STATUS_LINES = Object.freeze({
  clean: 'Removal finished.',
  exit_required: 'Quillmere is closing so removal can finish.',
  cancelled: 'Removal was cancelled safely.',
  plan_changed: 'The removal plan changed. Start the preview again in this window.',
  unknown: 'Quillmere could not confirm how removal finished.',
  refused: 'Removal did not start.',
  recovery_handoff_required: 'Removal did not start.',
});

export function uninstallResultCopy(result) {
  if (!isObject(result)) return '';
  if (uninstallResultRunning(result)) return text(result.message).trim() || UNINSTALL_STILL_RUNNING_LINE;
  if (result.status === 'partial') return partialLine(result);
  if (result.status === 'mutation_exclusion_active') return uninstallLockRefusalSentence(result) || 'Removal did not start.';
  return Object.hasOwn(STATUS_LINES, result.status) ? STATUS_LINES[result.status] : 'Removal did not finish.';
}

const REVIEW = ' Review the report before trying again.';

export function uninstallTerminalTransition(result) {
  const answer = (error, dropPlan = false) => ({ error, clearCachedPlan: dropPlan, refreshPlan: dropPlan });
  if (uninstallResultRunning(result)) return answer(UNINSTALL_STILL_RUNNING_ALERT);
  switch (isObject(result) ? result.status : undefined) {
    case 'clean':
    case 'exit_required':
    case 'cancelled':
      return answer('');
    case 'plan_changed':
      return answer('Start the preview again in this window before trying again.', true);
    case 'partial':
      return answer(everyItemHasStep(result, uninstallAttentionView(result)) ? ''
        : 'Some items still need attention. Review the removal report before trying again.');
    case 'unknown':
      return answer(`Quillmere could not confirm how removal finished.${REVIEW}`);
    case 'mutation_exclusion_active':
      return answer(uninstallLockRefusalSentence(result) ? '' : `Removal did not start.${REVIEW}`);
    case 'refused':
    case 'recovery_handoff_required':
      return answer(`Removal did not start.${REVIEW}`);
    default:
      return answer(`Removal did not finish.${REVIEW}`);
  }
}

// Stores the result and its alert; answers whether a fresh plan is wanted.
export function applyUninstallTerminalResult(uninstall, result) {
  const transition = uninstallTerminalTransition(result);
  uninstall.result = result;
  uninstall.error = transition.error;
  if (transition.clearCachedPlan) {
    uninstall.plan = null;
    uninstall.loadedMode = '';
    uninstall.confirmation = '';
  }
  return transition.refreshPlan;
}

export function uninstallLeftInPlaceView(result) {
  const entries = isObject(result) && Array.isArray(result.left_in_place) ? result.left_in_place : [];
  const items = [];
  for (const entry of entries) {
    const note = collapse(entry === null || entry === undefined ? '' : String(entry));
    if (note && !items.includes(note)) items.push(note);
  }
  if (items.length === 0) return null;
  return {
    heading: UNINSTALL_LEFT_IN_PLACE_HEADING,
    items,
    copyLabel: items.length === 1 ? 'Copy this note' : 'Copy these notes',
    copyText: items.join('\n\n'),
    closeLabel: UNINSTALL_LEFT_IN_PLACE_CLOSE_LABEL,
  };
}

export function uninstallKeepsRecoveryPath(result) {
  return isObject(result) && (result.status === 'unknown' || result.status === 'exit_required'
    || uninstallResultRunning(result));
}

export function uninstallRetainsReport(result) {
  return uninstallKeepsRecoveryPath(result) || uninstallLeftInPlaceView(result) !== null;
}
