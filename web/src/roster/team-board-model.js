// The Team board's model: the owner's saved order reconciled with the roster
// of the moment, the board that order and the lens make of the roster (kept
// across the polls that change none of it), the orviks a move may carry, and
// a move's result committed and announced.

import { state, bots, persistOrvikBoardPrefs } from '../core/app-state.js';
import { boardWithDefault, normalizeOrvikOrder, orvikMoveAnnouncement, visibleBoardIds } from '../core/orvik-board-model.js';
import { isArchivedOrvik } from './roster-governance-model.js';
import { idOf } from './team-board-shared.js';

// ---------------------------------------------------------------------------
// The saved order

// Whether two rosters list the same orvik ids in the same order.
function sameOrviks(a, b) {
  if (!Array.isArray(a) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i]?.orvik_id !== b[i]?.orvik_id) return false;
  return true;
}

/** The saved order reconciled with the roster of the moment; written only when it changed. */
let reconciled = { saved: null, roster: null };

export function orvikBoardOrder() {
  const saved = state.orvikBoard.order;
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  if (!roster.length) return saved;
  // The same order over the same roster, or over a new roster of the same
  // orviks in the same order (each poll brings one), was reconciled already.
  if (reconciled.saved === saved && (reconciled.roster === roster || sameOrviks(reconciled.roster, roster))) {
    reconciled.roster = roster;
    return saved;
  }
  const order = normalizeOrvikOrder(saved, roster);
  if (order.length !== saved.length || order.some((id, i) => id !== saved[i])) {
    state.orvikBoard.order = order;
    persistOrvikBoardPrefs();
  }
  reconciled = { saved: state.orvikBoard.order, roster };
  return state.orvikBoard.order;
}

// The board of the moment, kept while the snapshot's roster, the default,
// the lens and the saved order stay the same objects (the data store
// publishes a new roster whenever it reads one): a repaint that changed none
// of them maps and sorts nothing. A new roster whose orviks stand as they
// stood for the lens keeps the board's order, its new rows put in the old
// rows' places. The roster rows' clock words are not read here, so rows kept
// across seconds never show a stale time.
let boardMemo = null;

// What the lens sorts a row by, besides its id and whether it is archived.
const LENS_KEYS = { custom: [], recent: ['last_activity_ms', 'latest_message_at_ms', 'last_seen_ms'],
  name: ['codename', 'display_name'] };

function boardKept(was, rows, sort) {
  if (rows.length !== was.rows.length) return null;
  const keys = LENS_KEYS[sort] ?? LENS_KEYS.name;
  for (let i = 0; i < rows.length; i += 1) {
    const a = was.rows[i];
    const b = rows[i];
    // The data store keeps a row that did not change, and so its mapping.
    if (a === b) continue;
    if (a?.orvik_id !== b?.orvik_id || a?.archived !== b?.archived
      || (a?.status === 'archived') !== (b?.status === 'archived')) return null;
    for (const key of keys) if (a[key] !== b[key]) return null;
  }
  return was.at;
}

// Where the board's rows stand among the roster's rows, by index, so that a
// new roster's rows are put in place without a search.
function boardIndexes(rows, active, layout) {
  const at = new Map(rows.map((row, i) => [row, i]));
  const of = (list) => list.map((row) => at.get(row));
  return { active: of(active), ordered: of(layout.ordered), others: of(layout.others),
    defaultBot: layout.defaultBot ? at.get(layout.defaultBot) : -1 };
}

export function teamBoard() {
  const roster = state.projection?.roster;
  const order = orvikBoardOrder();
  const defaultId = state.projection?.default_orvik;
  const { sort } = state.orvikBoard;
  const held = boardMemo;
  if (held && held.roster === roster && held.order === order && held.defaultId === defaultId && held.sort === sort) {
    return held.board;
  }
  const sameRoster = held && held.roster === roster;
  const rows = sameRoster ? held.board.rows : bots();
  const kept = held && !sameRoster && held.order === order && held.defaultId === defaultId && held.sort === sort
    ? boardKept(held.board, rows, sort) : null;
  const from = (indexes) => indexes.map((i) => rows[i]);
  const active = kept ? from(kept.active) : rows.filter((row) => !isArchivedOrvik(row));
  const layout = kept ? { ...held.board.layout, ordered: from(kept.ordered), others: from(kept.others),
    defaultBot: kept.defaultBot >= 0 ? rows[kept.defaultBot] : null } : boardWithDefault(active, defaultId, sort, order);
  const movable = sort === 'custom' && layout.others.length >= 2;
  // Each card's place on the board, by orvik id.
  const places = kept ? held.board.places : new Map(layout.ordered.map((row, i) => [idOf(row), i]));
  const at = kept ?? (sameRoster ? held.board.at : boardIndexes(rows, active, layout));
  boardMemo = { roster, order, defaultId, sort, board: { rows, active, layout, movable, places, at } };
  return boardMemo.board;
}

export function movableIds() {
  const { active, layout } = teamBoard();
  return visibleBoardIds(active.filter((row) => row !== layout.defaultBot), 'custom', orvikBoardOrder());
}

/** Commits a move's result: silent when the rules gave nothing. */
export function commitOrvikOrder(result, orvikId) {
  if (!result) return false;
  state.orvikBoard.order = result.order;
  persistOrvikBoardPrefs();
  const { layout } = teamBoard();
  const extra = layout.defaultBot ? 1 : 0;
  const row = layout.ordered.find((candidate) => idOf(candidate) === orvikId);
  state.orvikBoard.announce = orvikMoveAnnouncement(row?.codename || orvikId, result.to + extra, result.total + extra);
  return true;
}
