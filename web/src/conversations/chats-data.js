// What the data side of the Chats screen shares: its clock, timers, store
// and repaint, the intervals of its reads, and the active orviks it reads
// for. When the summaries are read stands in chats-summaries.js, the
// clusters the list draws and finding a row in chats-clusters.js, the
// selection and opening a conversation in chats-opening.js.

import { bots, state } from '../core/app-state.js';
import { desktopConversationActivity } from '../core/projection-api.js';

export const CHAT_SUMMARIES_REFRESH_MS = 30_000;
export const CHAT_SUMMARIES_FALLBACK_MS = 300_000;
export const CHAT_SUMMARIES_RECHECK_MS = 60_000;
export const CHAT_SUMMARIES_RETRY_MS = 60_000;
export const CHAT_SUMMARIES_NOTE_EVENTS = Object.freeze(['owner_note', 'owner_order']);
export const CHAT_SUMMARIES_PROBE_RETRY_MS = 120_000;
export const CHAT_SUMMARIES_PROBE_RETRY_MAX_MS = 300_000;
export const AWAITED_ROW_BUDGET_MS = 10_000;
export const INBOX_CONTACT_REFRESH_DEBOUNCE_MS = 100;

/**
 * The page clock, the timers, the document's visibility, the data store and
 * the probe's command. The entry module binds the store and the repaint; page
 * tests replace the clock and the timers.
 */
export const chatsEnv = {
  now: () => Date.now(),
  setTimer: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer: (id) => globalThis.clearTimeout(id),
  // The window hidden to the tray makes the web view report the page hidden.
  documentHidden() {
    const doc = globalThis.document;
    return doc?.hidden === true || doc?.visibilityState === 'hidden';
  },
  store: null,
  readActivity: () => desktopConversationActivity(),
  render: () => {},
  // Features told of every selection (the selected key), without a repaint.
  selectionListeners: [],
};

const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const isArchived = (row) => row?.archived === true || row?.status === 'archived';

// The active rows are asked for several times a paint (the rail, the Direct
// lines, the summary rows): kept while the roster and the page clock are the
// ones they were found from, as `bots()` keeps its rows. Each caller gets
// its own list.
let activeHeld = { roster: null, now: undefined, rows: [] };

// The held list itself, for the readers of the Chats data, which never change it.
export function activeRows() {
  if (!state.projection) return [];
  const roster = state.projection.roster;
  if (activeHeld.roster !== roster || activeHeld.now !== state.now || !Array.isArray(roster)) {
    activeHeld = { roster, now: state.now, rows: bots().filter((row) => !isArchived(row) && text(row?.orvik_id)) };
  }
  return activeHeld.rows;
}

export function activeRoster() {
  return activeRows().slice();
}

export function defaultOrvikId() {
  return text(state.projection?.default_orvik);
}
