// An orvik's Focus plans as the page reads them: one page of the list, the
// pages joined, one plan's details with what it allows, and the attention
// reading that says whether a plan needs the owner. Every check is strict:
// a page that does not read is never taken as an empty list.

import { focusAnswer } from './focus-dto-adapter.js';
import { focusControls } from './focus-control-model.js';
import { FOCUS_STATE_KINDS, plainObject, text } from './focus-projection-model.js';

export const FOCUS_READ_REFRESH_MS = 15_000;
export const FOCUS_HISTORY_PAGE = 10;
const FOCUS_REF = /^FOC-[0-9A-F]{16}$/;

export const FOCUS_STATUS_WORDS = Object.freeze({
  draft: 'Saved, not turned on', active: 'On', paused: 'Paused', awaiting_owner: 'Waiting for you', completed: 'Finished',
  ended: 'Ended', expired: 'Ended',
});

export const FOCUS_LIST_UPDATE_TEXT = "Update Quillmere on this computer to see this ORvik's Focus plans.";
export const FOCUS_LIST_OLD_FORMAT_TEXT = "This ORvik's saved Focus plans are in an older format that this version of Quillmere"
  + " can't open. Its chats and other work are not affected.";
export const FOCUS_LIST_NOT_OPENED_TEXT = "Quillmere did not open this ORvik's Focus plans. Its chats and other work are not affected.";
export const FOCUS_BACKUP_TEXT = 'Focus plans are not included in backups.';

const natural = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);
const positive = (value) => (Number.isSafeInteger(value) && value > 0 ? value : null);
export const isFocusRef = (value) => typeof value === 'string' && FOCUS_REF.test(value);

const refusalOf = (answer, reading) => {
  if (reading.kind === 'unsupported') return Object.freeze({ kind: 'unsupported' });
  if (reading.kind === 'refused' && plainObject(answer)?.can_retry !== true) {
    return Object.freeze({ kind: 'refused', text: reading.code === 'focus_requires_update' ? FOCUS_LIST_OLD_FORMAT_TEXT
      : FOCUS_LIST_NOT_OPENED_TEXT });
  }
  return Object.freeze({ kind: 'unreadable' });
};

// The envelope every list and details answer carries, or null.
function envelope(data) {
  if (!plainObject(data) || data.contract_version !== 1 || data.capability !== 'focus_multi_v1'
    || data.backup_includes_focus !== false) return null;
  const limits = plainObject(data.limits);
  const max = positive(limits?.max_unarchived_focus);
  const pageMax = positive(limits?.history_page_max);
  return max !== null && pageMax !== null ? { max, pageMax } : null;
}

/** One page of an orvik's plans: ready, refused (lasting, with its text), unsupported or unreadable. */
export function readFocusMultiList(answer, orvikId) {
  const reading = focusAnswer(answer);
  if (reading.kind !== 'ok') return refusalOf(answer, reading);
  const data = reading.data;
  const limits = envelope(data);
  const unreadable = Object.freeze({ kind: 'unreadable' });
  if (!limits) return unreadable;
  const count = natural(data.unarchived_count);
  if (count === null || !Array.isArray(data.items) || data.items.length > limits.pageMax) return unreadable;
  if (data.next_cursor !== null && !isFocusRef(data.next_cursor)) return unreadable;
  const items = [];
  const refs = new Set();
  for (const raw of data.items) {
    const item = plainObject(raw);
    if (!item || item.orvik_id !== orvikId || !isFocusRef(item.focus_ref) || refs.has(item.focus_ref)) return unreadable;
    const generation = natural(item.generation);
    const archivedAt = item.archived_at === null ? null : natural(item.archived_at);
    const runs = natural(item.runs_consumed);
    const total = item.total_runs === null || item.total_runs === undefined ? null : positive(item.total_runs);
    if (generation === null || (item.archived_at !== null && archivedAt === null) || runs === null
      || (item.total_runs !== null && item.total_runs !== undefined && total === null)) return unreadable;
    if (!FOCUS_STATE_KINDS.includes(item.state)) return Object.freeze({ kind: 'refused', text: FOCUS_LIST_UPDATE_TEXT });
    refs.add(item.focus_ref);
    items.push(Object.freeze({ orvikId, focusRef: item.focus_ref, generation, state: item.state,
      title: text(item.summary) || 'Untitled Focus', archivedAt, runsConsumed: runs, totalRuns: total,
      status: FOCUS_STATUS_WORDS[item.state] }));
  }
  return Object.freeze({
    kind: 'ready', orvikId, items: Object.freeze(items), nextCursor: data.next_cursor ?? null, unarchivedCount: count,
    limit: limits.max, canCreate: count < limits.max,
    capacityText: `${count} of ${limits.max} unarchived Focus plans`, backupText: FOCUS_BACKUP_TEXT,
  });
}

/**
 * A later page joined to the list: rows keyed by plan, a later row
 * replacing an earlier one; the same plan at two generations, or a cursor
 * seen twice, is an error ("pages changed").
 */
export function appendFocusMultiPage(list, page, seenCursors = new Set()) {
  if (list?.kind !== 'ready' || page?.kind !== 'ready') return { error: 'pages changed' };
  if (page.nextCursor !== null && seenCursors.has(page.nextCursor)) return { error: 'pages changed' };
  const rows = new Map(list.items.map((item) => [item.focusRef, item]));
  for (const item of page.items) {
    const held = rows.get(item.focusRef);
    if (held && held.generation !== item.generation) return { error: 'pages changed' };
    rows.set(item.focusRef, item);
  }
  return { list: Object.freeze({ ...page, items: Object.freeze([...rows.values()]) }) };
}

const LIVE_DELIVERY = new Set(['queued', 'sent', 'delivered']);
const FINISHED = new Set(['completed', 'ended', 'expired']);

/** One plan's details: ready with what it allows, unsupported, refused or unreadable. */
export function readFocusMultiDetails(answer, orvikId, focusRef) {
  const reading = focusAnswer(answer);
  if (reading.kind !== 'ok') return refusalOf(answer, reading);
  const data = reading.data;
  const unreadable = Object.freeze({ kind: 'unreadable' });
  if (!envelope(data)) return unreadable;
  const state = plainObject(data.state);
  const projection = plainObject(data.projection);
  const generation = natural(state?.generation);
  if (!state || state.orvik_id !== orvikId || state.focus_ref !== focusRef || generation === null) return unreadable;
  if (data.focus_ref !== focusRef || (projection && projection.focus_ref !== focusRef)) return unreadable;
  if (!FOCUS_STATE_KINDS.includes(state.state) || (projection && projection.contract_version !== 3)) {
    return Object.freeze({ kind: 'unsupported' });
  }
  if (!projection || projection.state_generation !== generation || projection.state !== state.state) return unreadable;
  const archivedAt = data.archived_at === null || data.archived_at === undefined ? null : natural(data.archived_at);
  if (data.archived_at !== null && data.archived_at !== undefined && archivedAt === null) return unreadable;
  const archived = archivedAt !== null;
  const latestDelivery = plainObject(projection.latest_delivery);
  const controls = focusControls(projection, { details: true, archived });
  return Object.freeze({
    kind: 'ready', orvikId, focusRef, generation, state: state.state, archivedAt, projection, latestDelivery,
    canEdit: !archived,
    canArchive: !archived && FINISHED.has(state.state) && !LIVE_DELIVERY.has(latestDelivery?.status),
    controls,
  });
}

/**
 * The attention reading from the whole unarchived list and the details of
 * its paused plans: ready or partial with needsYou, else unreadable (never
 * an all-clear on a failed read).
 */
export function focusAttention(items, pausedDetails = new Map()) {
  let needsYou = items.some((item) => item.state === 'draft' || item.state === 'awaiting_owner');
  let partial = false;
  for (const item of items.filter((one) => one.state === 'paused')) {
    const details = pausedDetails.get(item.focusRef);
    const reason = details?.projection?.pause_reason;
    if (details?.kind !== 'ready' || details.generation !== item.generation || details.state !== item.state
      || details.archivedAt !== item.archivedAt || typeof reason !== 'string') {
      partial = true;
      continue;
    }
    if (reason !== 'owner_paused') needsYou = true;
  }
  return Object.freeze({ kind: partial ? 'partial' : 'ready', needsYou, count: items.length,
    subjects: Object.freeze(items.map((item) => Object.freeze({ focusRef: item.focusRef, generation: item.generation,
      state: item.state }))) });
}

/** Whether a plan in the shown list (or the attention reading) needs the owner. */
export function focusNeedsYou(list, attention) {
  const shown = list?.kind === 'ready'
    && list.items.some((item) => item.archivedAt === null && (item.state === 'draft' || item.state === 'awaiting_owner'));
  return shown || attention?.needsYou === true;
}

/** The Profile's line: "Focus plans" until read, then the unarchived count. */
export function focusProfileCountLine(list) {
  if (list?.kind !== 'ready') return 'Focus plans';
  return `${list.unarchivedCount} ${list.unarchivedCount === 1 ? 'Focus plan' : 'Focus plans'}`;
}
