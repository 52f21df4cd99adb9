// Drawing only the rows near a long list's view. The list draws the rows
// within a few hundred pixels of what its scroller shows; the rows beyond
// stand as blank gaps as tall as those rows last were (a guess until they
// were drawn once), so the scroll bar, the scroll position and Page Up/Down
// behave as with every row drawn. Rows the list names as kept (the selected
// one, the one holding focus) are drawn wherever they are. A short list, or
// a document that lays nothing out, draws every row.

import { KeyedList } from './keyed-list.js';
import { morphElement } from './dom-morph.js';

const MARGIN_PX = 800;
// The drawn rows start and end on whole chunks, so a small scroll redraws nothing.
const CHUNK = 16;
const HEIGHTS_HELD = 20000;

const laysOut = (doc) => Number(doc?.documentElement?.clientHeight) > 0;

// Every windowed list made, for readers that want the rows beside the view too.
const windows = new Set();

// The key of the row (a child of `body`) that holds the focus, if any.
function focusedRowKey(body, doc) {
  let el = doc?.activeElement ?? null;
  if (!body || !el || !body.contains(el) || el === body) return '';
  while (el.parentElement && el.parentElement !== body) el = el.parentElement;
  return el.getAttribute?.('data-stable-key') ?? '';
}

/**
 * One windowed list. `list` is the keyed list's `{ listKey, tag, attrs }`;
 * `scroller(doc)` and `body(doc)` find its scrolling box and its keyed list
 * container on the page; `kept(doc)` gives the keys of rows drawn wherever
 * they are; `isRow(place)` tells rows from the labels between them, which
 * are always drawn; `rowHeight` and `otherHeight` are the guesses for rows
 * and labels never drawn; `gapClass` names the gaps' class.
 */
export function createListWindow({
  list, scroller, body, kept = () => new Set(), isRow = () => true, rowHeight, otherHeight = rowHeight, gapClass,
  fromRows = 150,
}) {
  const heights = new Map();
  // What the body last showed: null when every row is drawn.
  let drawn = null;


  // The part of the list in view, in the list body's own coordinates.
  function viewOf(doc) {
    const box = scroller(doc);
    const height = box?.clientHeight || Number(doc.defaultView?.innerHeight) || 800;
    const inner = box ? body(doc) : null;
    const offset = inner && box.contains(inner)
      ? inner.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop : 0;
    return { top: (box?.scrollTop ?? 0) - offset, height };
  }

  function keptKeys(doc, places) {
    const keep = new Set(kept(doc, places));
    const focused = focusedRowKey(body(doc), doc);
    if (focused) keep.add(focused);
    return keep;
  }
  const keptSign = (doc, places) => [...keptKeys(doc, places)].join('\u0001');

  /** The places to draw and what they stand for; every place when the list is short or nothing is laid out. */
  function placesToDraw(places, doc = globalThis.document) {
    const rows = places.map(isRow);
    let rowCount = 0;
    for (const row of rows) if (row) rowCount += 1;
    if (rowCount < fromRows || !laysOut(doc)) return { places, sign: '' };
    const sizes = places.map((place, at) => heights.get(place.key) ?? (rows[at] ? rowHeight : otherHeight));
    const view = viewOf(doc);
    const from = Math.max(0, view.top - MARGIN_PX);
    const to = view.top + view.height + MARGIN_PX;
    // The first and last rows (by their order among rows) that reach into [from, to].
    let first = -1;
    let last = -1;
    let y = 0;
    let n = 0;
    places.forEach((place, at) => {
      const height = sizes[at];
      if (rows[at]) {
        if (y + height > from && y < to) {
          if (first < 0) first = n;
          last = n;
        }
        n += 1;
      }
      y += height;
    });
    if (first < 0) {
      first = Math.max(0, rowCount - CHUNK);
      last = rowCount - 1;
    }
    first -= first % CHUNK;
    last = Math.min(rowCount - 1, last - (last % CHUNK) + CHUNK - 1);
    const keep = keptKeys(doc, places);
    const shown = [];
    let gap = 0;
    let gaps = 0;
    const closeGap = () => {
      if (gap <= 0) return;
      const key = `gap:${gaps}`;
      gaps += 1;
      shown.push({ key, html: `<div class="${gapClass}" data-stable-key="${key}" aria-hidden="true"`
        + ` style="height: ${Math.round(gap)}px"></div>` });
      gap = 0;
    };
    n = 0;
    places.forEach((place, at) => {
      if (rows[at]) {
        const inside = n >= first && n <= last;
        n += 1;
        if (!inside && !keep.has(place.key)) {
          gap += sizes[at];
          return;
        }
      }
      closeGap();
      shown.push(place);
    });
    closeGap();
    const keepSign = [...keep].join('\u0001');
    return { places: shown, sign: `${first}:${last}:${keepSign}:${places.length}`, view, keep: keepSign };
  }

  /** The list's markup with the rows near the view; remembers what it drew. */
  function markup(places, doc = globalThis.document) {
    const { places: shown, sign, view, keep } = placesToDraw(places, doc);
    drawn = sign ? { places, sign, shown: new Set(shown), view, keep } : null;
    return KeyedList({ ...list, rows: shown });
  }

  // Each drawn place's height, read after a paint, stands for it while it is
  // not drawn. Whether any height changed is answered.
  function measure(inner) {
    if (!drawn || !inner) return false;
    if (heights.size > HEIGHTS_HELD) heights.clear();
    let changed = false;
    for (let el = inner.firstElementChild; el; el = el.nextElementSibling) {
      const key = el.getAttribute('data-stable-key');
      const height = el.offsetHeight;
      if (!key || key.startsWith('gap:') || height <= 0 || heights.get(key) === height) continue;
      heights.set(key, height);
      changed = true;
    }
    return changed;
  }

  // The first drawn row reaching below the scroller's top edge, and how far below that edge it starts.
  function readAnchor(box, inner) {
    const top = box.getBoundingClientRect().top;
    for (let el = inner.firstElementChild; el; el = el.nextElementSibling) {
      const key = el.getAttribute('data-stable-key');
      if (!key || key.startsWith('gap:')) continue;
      const rect = el.getBoundingClientRect();
      if (rect.bottom > top) return { key, offset: rect.top - top };
    }
    return null;
  }

  // Rows drawn above the view in place of a guessed gap move what the reader
  // sees; the row at the top of the view is put back where it was.
  function restoreAnchor(box, inner, anchor) {
    if (!anchor) return;
    for (let el = inner.firstElementChild; el; el = el.nextElementSibling) {
      if (el.getAttribute('data-stable-key') !== anchor.key) continue;
      const moved = el.getBoundingClientRect().top - box.getBoundingClientRect().top - anchor.offset;
      if (Math.abs(moved) >= 1) box.scrollTop += moved;
      return;
    }
  }

  /** Draws the rows that came near the view since the last paint of the list, when they differ. */
  function redraw(doc = globalThis.document) {
    const inner = body(doc);
    if (!drawn || !inner) return false;
    const resized = measure(inner);
    const { places } = drawn;
    // With every height and the view as the drawing took them, and the same
    // rows kept, it would choose the same rows again.
    if (!resized && keptSign(doc, places) === drawn.keep) {
      const now = viewOf(doc);
      if (now.top === drawn.view.top && now.height === drawn.view.height) return false;
    }
    if (placesToDraw(places, doc).sign === drawn.sign) return false;
    const box = scroller(doc);
    const anchor = box ? readAnchor(box, inner) : null;
    morphElement(inner, markup(places, doc));
    measure(inner);
    if (box && anchor) restoreAnchor(box, inner, anchor);
    return true;
  }

  const one = {
    placesToDraw,
    markup,
    redraw,
    /** The list's places in order, drawn or not; null when every place is drawn. */
    whole: () => (drawn ? drawn.places : null),
    /** After a scroll of the list's own scroller: the rows near the new view. */
    scrolled(event, doc = globalThis.document) {
      if (drawn && event?.target && event.target === scroller(doc)) redraw(doc);
    },
    reset() {
      drawn = null;
    },
    /** The places the last drawing left in gaps, when its body is under `root`. */
    besideView(root) {
      const inner = drawn ? body(root?.ownerDocument ?? root) : null;
      if (!inner || !root.contains(inner)) return [];
      return drawn.places.filter((place) => !drawn.shown.has(place));
    },
  };
  windows.add(one);
  return one;
}

/** The rows of every windowed list under `root` that stand in gaps: part of the list, not drawn. */
export function rowsBesideView(root = globalThis.document) {
  const rows = [];
  for (const one of windows) rows.push(...one.besideView(root));
  return rows;
}
