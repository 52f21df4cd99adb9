// The Profile's "Now:" line: the owner's own focus line when there is one,
// else what the daemon derived from the orvik's active tasks, only when
// every part of it reads. No line at all rather than a sentence saying
// there is no focus.

export const ACTIVITY_FOCUS_MAX_SUMMARY_CHARS = 160;
export const ACTIVITY_FOCUS_MAX_GENERATION = 2 ** 48;

const TASK_REF = /^TASK-[0-9A-F]{16}$/;
const FORMAT = /\p{Cf}/gu;
const CONTROL = /\p{Cc}/u;

// Format characters removed, control characters made spaces, white space collapsed.
function clean(value) {
  return typeof value === 'string' ? value.replace(FORMAT, '').replace(/\p{Cc}/gu, ' ').replace(/\s+/gu, ' ').trim() : '';
}

const codePoints = (value) => Array.from(value);

/**
 * {label "Now:", text} or null. `ownerLine` is the owner's own focus line;
 * `activity` the daemon's derived record ({latest_summary, count,
 * generation, task_refs}); `expectedGeneration`, when given, must match.
 */
export function activityFocusPresentation({ ownerLine = '', activity = null, expectedGeneration = null } = {}) {
  const own = clean(ownerLine);
  if (own) return Object.freeze({ label: 'Now:', text: codePoints(own).slice(0, ACTIVITY_FOCUS_MAX_SUMMARY_CHARS).join('') });
  const a = activity !== null && typeof activity === 'object' && !Array.isArray(activity) ? activity : null;
  if (!a || typeof a.latest_summary !== 'string' || CONTROL.test(a.latest_summary)) return null;
  const summary = clean(a.latest_summary);
  if (!summary || codePoints(summary).length > ACTIVITY_FOCUS_MAX_SUMMARY_CHARS) return null;
  const { count, generation } = a;
  if (!Number.isSafeInteger(count) || count < 1) return null;
  if (!Number.isSafeInteger(generation) || generation < 1 || generation > ACTIVITY_FOCUS_MAX_GENERATION) return null;
  if (expectedGeneration !== null && expectedGeneration !== undefined && generation !== expectedGeneration) return null;
  const refs = Array.isArray(a.task_refs) ? a.task_refs : null;
  if (!refs || refs.length !== count || new Set(refs).size !== count || !refs.every((ref) => typeof ref === 'string'
    && TASK_REF.test(ref))) return null;
  return Object.freeze({ label: 'Now:', text: count > 1 ? `${summary} · ${count} active tasks` : summary });
}
