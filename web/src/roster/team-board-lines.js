// The Team board's cards in lines, drawn near the view. The cards stand in
// lines of as many columns as the board's width holds; a board of many
// lines draws only the lines near its view, the lines beyond standing as
// gaps as tall as they last were. Each line is a keyed list of its cards, so
// a changed card is the only one of its line parsed again.

import { state, snapshotRowOf } from '../core/app-state.js';
import { createListWindow } from '../frame/list-window.js';
import { KeyedList } from '../frame/keyed-list.js';
import { cardVersion, forgetGoneCards, v6OrvikCard } from './team-board-cards.js';
import { boardHooks, doc, idOf, render } from './team-board-shared.js';

// The cards stand in lines of as many columns as the board's width holds,
// each column at least CARD_MIN_PX wide with CARD_GAP_PX between them (the
// stylesheet's gap). A board of many lines draws only the lines near its view
// (list-window.js): the lines beyond stand as blank gaps as tall as they last
// were, so the scroll bar and Page Up/Down behave as with every card drawn,
// and Tab, walking from card to card, scrolls the next lines in before it
// reaches them. Laying out thousands of cards was most of a repaint's cost.
const CARD_MIN_PX = 280;
const CARD_GAP_PX = 12;
export const BOARD_WINDOW_FROM_LINES = 40;
// A line of cards is about 150 px tall: a scroll draws four lines at a time,
// 600 px, inside the window's margin, rather than sixteen in one frame.
const BOARD_WINDOW_CHUNK = 4;

/** The number of columns a board of this width holds. */
export function boardColumns(width) {
  const n = Math.floor((Number(width) + CARD_GAP_PX) / (CARD_MIN_PX + CARD_GAP_PX));
  return Number.isFinite(n) && n > 1 ? n : 1;
}

// Each line's key, made once.
const lineKeys = [];
const lineKey = (line) => {
  while (lineKeys.length <= line) lineKeys.push(`line:${lineKeys.length}`);
  return lineKeys[line];
};
const boardPane = (doc) => doc?.querySelector?.('[data-shell-gallery]') ?? null;
const boardBody = (doc) => doc?.querySelector?.('section[data-keyed-list="team-board"]') ?? null;
// Until the pane shows the board, its scroll place belongs to the screen it
// is leaving: the board is then drawn from its top, where it opens.
const boardScroller = (doc) => {
  const pane = boardPane(doc);
  return pane?.getAttribute('data-route-key') === 'desktop' ? pane : null;
};

// The board's width as last laid out, kept by a resize observer so that a
// paint never lays the page out to read it. Before its first layout the
// pane's width less its page padding stands for it; the observer's first
// report comes before that frame is shown and redraws the lines if the
// columns differ.
let boardWidth = 0;
let widthObserver = null;
let observedBody = null;
const PANE_PADDING_PX = 64;

function boardWidthNow() {
  if (boardWidth > 0) return boardWidth;
  return (boardPane(doc())?.clientWidth ?? 0) - PANE_PADDING_PX;
}

function watchBoardWidth(target) {
  const body = boardBody(target);
  const Observer = globalThis.ResizeObserver;
  if (!body || body === observedBody || typeof Observer !== 'function') return;
  widthObserver ??= new Observer((entries) => {
    const width = entries.at(-1)?.contentRect?.width ?? 0;
    if (!(width > 0) || width === boardWidth) return;
    boardWidth = width;
    if (state.view !== 'desktop' || !observedBody?.isConnected) return;
    if (boardColumns(width) !== drawnLines.columns) render();
    else boardWindow.redraw(target);
  });
  widthObserver.disconnect();
  widthObserver.observe(body);
  observedBody = body;
}

// What the last drawing of the lines was made from: each card's place and
// the columns.
let drawnLines = { places: new Map(), columns: 1 };
// The orvik whose card a focus move is about to land on, once the paint is shown.
let focusWanted = '';

// Repaints with the orvik's card drawn wherever it stands, then runs `focus` in the frame that shows it.
export function repaintFocusing(orvikId, focus) {
  focusWanted = orvikId;
  render();
  boardHooks.requestFrame(() => {
    focusWanted = '';
    focus();
  });
}

// The lines drawn wherever they are: the one holding the focused card's
// place now (a Move press carries the card into the next line), the card a
// focus move is about to land on, the dragged card and the one under the
// pointer, and the card whose default confirmation is open.
function keptLines(target) {
  const drag = state.orvikBoard.drag;
  const focused = target?.activeElement?.closest?.('[data-orvik-card]')?.getAttribute('data-orvik-card');
  const kept = new Set();
  for (const id of [focused, focusWanted, drag?.id, drag?.overId, state.orvikDefault?.confirmId]) {
    const at = id ? drawnLines.places.get(id) : undefined;
    if (at !== undefined) kept.add(lineKey(Math.floor(at / drawnLines.columns)));
  }
  return kept;
}

const boardWindow = createListWindow({
  list: { listKey: 'team-board', tag: 'section', attrs: 'class="orvik-board" aria-label="Team"' },
  scroller: boardScroller, body: boardBody, kept: keptLines, rowHeight: 150, gapClass: 'orvik-board-gap',
  fromRows: BOARD_WINDOW_FROM_LINES, chunk: BOARD_WINDOW_CHUNK,
});

/**
 * One card as a row of its line's own keyed list: a changed card is the only
 * one of its line parsed again, and the others are not compared.
 */
class BoardCard {
  constructor(row, place) {
    this.row = row;
    this.place = place;
    this.key = `board:${idOf(row)}`;
    this.stamp = null;
  }

  get version() {
    this.stamp ??= cardVersion(this.row, snapshotRowOf(this.row), this.place);
    return this.stamp;
  }

  draw() {
    return v6OrvikCard(this.row, this.place);
  }
}

/**
 * One line of cards from `first`, as a keyed row: its version is everything
 * its cards show, asked only of the lines a paint draws, so a board of
 * thousands versions the few dozen cards near the view. The line itself is
 * the keyed list of its cards. (Classes: a paint makes one per line, and an
 * object literal with a getter is slow to make.)
 */
class BoardLine {
  constructor(cardsFrom, first, columns) {
    this.key = lineKey(first / columns);
    this.from = cardsFrom;
    this.first = first;
    this.columns = columns;
    this.shown = null;
    this.stamp = null;
  }

  get cards() {
    if (this.shown) return this.shown;
    const { layout, movable } = this.from;
    this.shown = layout.ordered.slice(this.first, this.first + this.columns).map((row, i) => {
      const index = this.first + i;
      const isDefault = row === layout.defaultBot;
      return new BoardCard(row, { isDefault, position: index + 1, total: layout.ordered.length,
        movableIndex: isDefault ? -1 : index - (layout.defaultBot ? 1 : 0), movableCount: layout.others.length, movable });
    });
    return this.shown;
  }

  get version() {
    this.stamp ??= `${this.columns}\n${this.cards.map((card) => card.version).join('\n')}`;
    return this.stamp;
  }

  draw() {
    return KeyedList({ listKey: `team-board:${this.key}`, tag: 'div', rows: this.cards,
      attrs: `class="orvik-board-line" data-stable-key="${this.key}"`
        + ` style="grid-template-columns: repeat(${this.columns}, minmax(0, 1fr))"` });
  }
}

/** The lines of the board's cards, those near the view drawn and the others held as gaps. */
export function boardLinesMarkup({ layout, movable, places }) {
  const columns = boardColumns(boardWidthNow());
  drawnLines = { places, columns };
  const lines = [];
  const cardsFrom = { layout, movable };
  for (let first = 0; first < layout.ordered.length; first += columns) lines.push(new BoardLine(cardsFrom, first, columns));
  forgetGoneCards(layout.ordered);
  return boardWindow.markup(lines);
}

/** After a paint of the board: the lines that came near the view are drawn, and the board's width is watched. */
export function afterBoardPaint(target) {
  boardWindow.redraw(target);
  watchBoardWidth(target);
}

/** A scroll of the board draws the lines it brought near the view. */
export const boardScrolled = (event, target) => boardWindow.scrolled(event, target);
