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

const GROUPED = new Intl.NumberFormat('en-US');

// "1 approval", "1,024 approvals", or with the plural given.
export function countWord(count, singular, plural = `${singular}s`) {
  return `${GROUPED.format(count)} ${count === 1 ? singular : plural}`;
}
