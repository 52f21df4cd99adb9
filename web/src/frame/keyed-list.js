// The drawing side of a keyed list. A list's markup is its container alone;
// its rows stay beside it, one entry per key, until the paint (dom-morph.js)
// takes them by the list's key. So a long list costs nothing to whatever
// compares or parses a region's markup, and the paint touches only the rows
// that differ from what their elements last showed. A row may name a version:
// while it equals the version its element last showed, the row is neither
// drawn again nor compared.

import { escapeHtml } from '../core/markup.js';

// The rows of each list drawn since its last paint, by list key: the newest
// drawing replaces an older one that was never painted.
const drawnLists = new Map();
// Rows drawn as an earlier drawing with some rows replaced in place, and
// which: the paint then looks at those alone.
const replacedIn = new WeakMap();

const MARK = 'data-keyed-list';

const markOf = (listKey) => `${MARK}="${escapeHtml(listKey)}">`;

/**
 * A list whose rows are each one element carrying `data-stable-key="<key>"`.
 * `rows` holds `{ key, html }` with `html` a string, or `{ key, version, draw }`
 * where `draw()` returns the row's HTML and is called only when `version`
 * (a string or number standing for everything the row shows) differs from the
 * one last painted. `rows` is read at the paint, so it is not changed after
 * drawing; `attrs` is the container's other attributes, already escaped.
 * `listKey` names the list within the document. `since`, when given, says
 * that `rows` is the drawing `since.rows` with only the rows at the indexes
 * `since.changed` replaced, each by a row of the same key (none: the same
 * rows again): a paint that last showed `since.rows` then looks at no other
 * row.
 */
export function KeyedList({ listKey, tag = 'ul', attrs = '', rows = [], since = null } = {}) {
  const name = String(listKey ?? '');
  const list = Array.isArray(rows) ? rows : [];
  drawnLists.set(name, list);
  if (since && Array.isArray(since.rows) && Array.isArray(since.changed)) {
    replacedIn.set(list, since);
  }
  return `<${tag}${attrs ? ` ${attrs.trim()}` : ''} ${markOf(name)}</${tag}>`;
}

/** The earlier drawing `rows` replaces rows of in place, with their indexes; null when not said. */
export function rowsReplacedIn(rows) {
  return replacedIn.get(rows) ?? null;
}

/** A row's HTML, drawn on first asking and kept on the row. */
export function rowHtml(row) {
  if (typeof row?.html === 'string') return row.html;
  if (typeof row?.draw !== 'function') return '';
  const html = String(row.draw() ?? '');
  row.html = html;
  return html;
}

// Each list's current row, marked on the page rather than drawn in its
// markup: the current row moving from one row to another then repaints
// neither. `mark(element, on)` puts the mark on a row's element or takes it
// off; the mark stands through a patch that leaves the row's own attributes
// alone, and the paint puts it back after one that does not.
const currentRows = new Map();

/**
 * Names the current row of `listKey` by its key ('' for none), and how a row
 * is marked: `mark(element, on)` marks or unmarks, answering whether the
 * element changed.
 */
export function setCurrentRow(listKey, key, mark) {
  currentRows.set(String(listKey ?? ''), { key: String(key ?? ''), mark });
}

/** The current row of a list and its mark; null when none was named. */
export function currentRowOf(listKey) {
  return currentRows.get(listKey) ?? null;
}

/** The lists drawn and not yet painted, by list key (the paint's own view). */
export function drawnKeyedLists() {
  return drawnLists;
}

/** A painted list's rows are no longer waiting for a paint. */
export function settleDrawnList(listKey, rows) {
  if (drawnLists.get(listKey) === rows) drawnLists.delete(listKey);
}

export const KEYED_LIST_ATTRIBUTE = MARK;

/**
 * The elements under `root` that match `selector`, keyed lists' rows and
 * drawings (an icon's shapes hold no field) left unvisited: what a feature
 * looks for after each paint (a composer, a stream) never stands in a row or
 * an icon. A long list's rows are most of the page, so the walk steps over
 * them: the document's selector engine would look at every row (3 ms a
 * lookup beside a 2,000-message stream). The walk is plain element links in
 * document order: a tree walker's filter called for every element cost ten
 * times as much.
 */
export function queryOutsideRows(root, selector) {
  const found = [];
  if (!root || !('firstElementChild' in root)) return found;
  let el = root.firstElementChild;
  while (el) {
    const skipped = el.hasAttribute(MARK) || el.localName === 'svg';
    if (!skipped && el.matches(selector)) found.push(el);
    let next = skipped ? null : el.firstElementChild;
    if (!next) {
      let at = el;
      while (at && at !== root && !at.nextElementSibling) at = at.parentElement;
      next = at && at !== root ? at.nextElementSibling : null;
    }
    el = next;
  }
  return found;
}
