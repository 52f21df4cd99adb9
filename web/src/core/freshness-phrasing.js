// The one notation of "how long ago" on the page. Every surface that reports
// the age of a read says it through this function, so one panel never shows
// two notations for one moment.

const MS_STAMP_ABOVE = 10_000_000_000;
const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

// A stamp above ten billion is milliseconds, anything else seconds. A
// missing, zero or non-numeric stamp has nothing to report (never "just now").
export function freshnessAgo(stamp, now = Date.now()) {
  const value = typeof stamp === 'number' ? stamp : typeof stamp === 'string' && stamp.trim() ? Number(stamp) : NaN;
  if (!Number.isFinite(value) || value === 0) return '';
  const atMs = value > MS_STAMP_ABOVE ? value : value * 1000;
  const nowMs = Number(now);
  const age = Math.max(0, (Number.isFinite(nowMs) ? nowMs : Date.now()) - atMs);
  if (age < MINUTE_MS) return 'just now';
  if (age < HOUR_MS) return `${Math.round(age / MINUTE_MS)}m ago`;
  if (age < DAY_MS) return `${Math.round(age / HOUR_MS)}h ago`;
  return `${Math.round(age / DAY_MS)}d ago`;
}
