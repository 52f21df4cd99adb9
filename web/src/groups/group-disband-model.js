// Whether a room has ended, read from any source that speaks of it (a group
// row, a group-list row, a members answer). Disbanded is sticky: an older
// "active" never outweighs a newer "disbanded", and no text is ever read to
// guess that a room ended.

export const GROUP_LIFECYCLE = Object.freeze({ ACTIVE: 'active', DISBANDED: 'disbanded', UNKNOWN: 'unknown' });

const word = (source) => {
  for (const key of ['lifecycle_state', 'lifecycleState', 'state']) {
    if (typeof source?.[key] === 'string') return source[key].trim().toLowerCase();
  }
  return '';
};

const disbandedTime = (source) => {
  const raw = source?.disbanded_at_ms ?? source?.disbandedAtMs;
  return typeof raw === 'number' && Number.isFinite(raw) && raw > 0 ? Math.floor(raw) : 0;
};

export function normalizeGroupLifecycle(source) {
  const state = word(source);
  if (state === 'disbanded') return { state: 'disbanded', disbandedAtMs: disbandedTime(source) };
  if (state === 'active') return { state: 'active', disbandedAtMs: 0 };
  return { state: 'unknown', disbandedAtMs: 0 };
}

export function mergeGroupLifecycles(...sources) {
  let disbanded = false;
  let active = false;
  let at = 0;
  for (const source of sources.flat(Infinity)) {
    if (source === null || source === undefined) continue;
    const read = normalizeGroupLifecycle(source);
    if (read.state === 'disbanded') {
      disbanded = true;
      at = Math.max(at, read.disbandedAtMs);
    } else if (read.state === 'active') {
      active = true;
    }
  }
  if (disbanded) return { state: 'disbanded', disbandedAtMs: at };
  return { state: active ? 'active' : 'unknown', disbandedAtMs: 0 };
}

export const groupIsDisbanded = (source) => normalizeGroupLifecycle(source).state === 'disbanded';
