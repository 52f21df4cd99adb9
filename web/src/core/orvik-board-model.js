// The Team board's order and its cards' status lines, as pure functions.
// The owner's order is a list of orvik ids kept on this computer only:
// nothing but an explicit move rearranges it, archived ids keep their slots,
// and the live lenses only read it.

export const ORVIK_SORT_MODES = Object.freeze(['custom', 'recent', 'name']);
export const ORVIK_SORT_LABELS = Object.freeze({ custom: 'My order', recent: 'Recently active', name: 'Name' });
export const KEEPALIVE_PHASES = Object.freeze(['off', 'external', 'watching', 'starting', 'attention']);

const idOf = (row) => String(row?.orvik_id ?? '').trim();
const isArchived = (row) => row?.archived === true || row?.status === 'archived';
const text = (value) => (typeof value === 'string' ? value : '');

function activityOf(row) {
  for (const key of ['last_activity_ms', 'latest_message_at_ms', 'last_seen_ms']) {
    const value = Number(row?.[key]);
    if (Number.isFinite(value) && value !== 0) return value;
  }
  return 0;
}

const nameKey = (row) => (text(row?.codename) || text(row?.display_name) || idOf(row)).toLocaleLowerCase();

/** The saved order reconciled with the full roster, archived orviks included. */
export function normalizeOrvikOrder(saved, roster) {
  const present = new Set((Array.isArray(roster) ? roster : []).map(idOf).filter(Boolean));
  const taken = new Set();
  const order = [];
  for (const entry of Array.isArray(saved) ? saved : []) {
    const id = String(entry ?? '').trim();
    if (!id || taken.has(id) || !present.has(id)) continue;
    taken.add(id);
    order.push(id);
  }
  for (const row of Array.isArray(roster) ? roster : []) {
    const id = idOf(row);
    if (id && !taken.has(id)) {
      taken.add(id);
      order.push(id);
    }
  }
  return order;
}

/** The rows of one render in the mode's order; the saved order is only read. */
export function sortBoard(rows, mode, saved) {
  const placed = (Array.isArray(rows) ? rows : []).filter((row) => idOf(row));
  if (mode === 'recent' || mode === 'name') {
    // Each row's keys are read once, not once per comparison: a board of
    // thousands would lower-case its names tens of thousands of times.
    const recent = mode === 'recent';
    return placed.map((row) => ({ row, activity: recent ? activityOf(row) : 0, name: nameKey(row), id: idOf(row) }))
      .sort((a, b) => b.activity - a.activity || a.name.localeCompare(b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
      .map((entry) => entry.row);
  }
  const rank = new Map();
  (Array.isArray(saved) ? saved : []).forEach((id, index) => {
    if (!rank.has(id)) rank.set(id, index);
  });
  const known = rank.size ? Math.max(...rank.values()) + 1 : 0;
  return placed.map((row, index) => ({ row, key: rank.get(idOf(row)) ?? known + index, index }))
    .sort((a, b) => a.key - b.key || a.index - b.index).map((entry) => entry.row);
}

/** The default orvik first, the rest in the lens's order. */
export function boardWithDefault(rows, defaultOrvikId, mode, saved) {
  const active = (Array.isArray(rows) ? rows : []).filter((row) => idOf(row) && !isArchived(row));
  const wanted = String(defaultOrvikId ?? '').trim();
  const defaultBot = wanted ? active.find((row) => idOf(row) === wanted) ?? null : null;
  const others = sortBoard(defaultBot ? active.filter((row) => row !== defaultBot) : active, mode, saved);
  return { ordered: defaultBot ? [defaultBot, ...others] : others, defaultOrvikId: defaultBot ? wanted : '', defaultBot,
    others };
}

export function visibleBoardIds(rows, mode, saved) {
  return sortBoard((Array.isArray(rows) ? rows : []).filter((row) => !isArchived(row)), mode, saved).map(idOf);
}

/** Swaps the visible card with its visible neighbour inside the saved order. */
export function moveOrvikStep(saved, visibleIds, orvikId, step) {
  const visible = Array.isArray(visibleIds) ? visibleIds : [];
  const from = visible.indexOf(orvikId);
  if (from < 0 || (step !== 1 && step !== -1)) return null;
  const to = from + step;
  if (to < 0 || to >= visible.length) return null;
  const order = [...(Array.isArray(saved) ? saved : [])];
  const a = order.indexOf(orvikId);
  const b = order.indexOf(visible[to]);
  if (a < 0 || b < 0) return null;
  [order[a], order[b]] = [order[b], order[a]];
  return { order, from, to, total: visible.length };
}

/** Puts the card next to the visible card now at the target position. */
export function moveOrvikToPosition(saved, visibleIds, orvikId, targetIndex) {
  const visible = Array.isArray(visibleIds) ? visibleIds : [];
  const from = visible.indexOf(orvikId);
  const to = Math.trunc(Number(targetIndex));
  if (from < 0 || !Number.isFinite(to) || to < 0 || to >= visible.length || to === from) return null;
  const neighbour = visible[to];
  const order = (Array.isArray(saved) ? saved : []).filter((id) => id !== orvikId);
  const at = order.indexOf(neighbour);
  if (at < 0) return null;
  order.splice(to > from ? at + 1 : at, 0, orvikId);
  return { order, from, to, total: visible.length };
}

export function orvikMoveAnnouncement(name, index, total) {
  const label = String(name ?? '').trim() || 'ORvik';
  return `Moved ${label} to position ${Number(index) + 1} of ${total}`;
}

const stripped = (value) => String(value ?? '').toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');

export function presenceLineView(presence) {
  const view = { ...(presence ?? {}) };
  const basis = stripped(view.basis);
  if (!basis || basis === stripped(view.word) || (view.key === 'recent' && basis === 'activejustnow')) view.basis = '';
  return view;
}

export function normalizeKeepalivePhase(word) {
  const phase = String(word ?? '').trim().toLowerCase();
  return KEEPALIVE_PHASES.includes(phase) ? phase : 'watching';
}

const view = (word, detail, warn, compact, tone, action = '') => ({ word, detail, warn, compact, tone, action });

/** The service line of one orvik: a socket that answers outranks the bookkeeping about it. */
export function healthView(reading, checking, { keepalive = 'watching', will_retry: willRetry = false,
  attention = '' } = {}) {
  if (reading === 'running') {
    return view('Available', 'Available — this ORvik can receive messages now', false, true, 'healthy');
  }
  if (reading === 'stopped') {
    const phase = normalizeKeepalivePhase(keepalive);
    if (phase === 'starting') {
      return view('Starting', 'Starting — Quillmere is bringing this ORvik back. Messages will reach it in a moment.',
        false, false, 'info');
    }
    if (phase === 'attention') {
      return view('Needs attention', String(attention ?? '').trim()
        || "Quillmere couldn't start this ORvik on its own. Open it to try again.", true, false, 'warn', 'retry');
    }
    if (phase === 'external') {
      return view('Managed externally', "Offline — this ORvik is started outside Quillmere, so Quillmere won't start it"
        + " for you. It can't receive new messages until it's running again.", true, false, 'quiet');
    }
    const offline = "Offline — this ORvik can't receive new messages right now.";
    const detail = phase === 'off' ? `${offline} Start it here, or turn on “Keep my ORviks available” in Settings.`
      : willRetry === true ? `${offline} Start it here or open it; Quillmere will also try again shortly.`
        : `${offline} Start it here or open it.`;
    return view('Offline', detail, true, false, 'warn', 'start');
  }
  if (checking) return view('Service check running', 'Service check running', false, false, 'info');
  return view('Status not reported yet', 'Status not reported yet', true, false, 'warn');
}

export function healthActionLabel(health, busy) {
  if (!health?.action) return '';
  if (busy) return 'Starting…';
  return health.action === 'retry' ? 'Try again' : 'Start';
}
