// Drawing only the rows near a long list's view. The list draws the rows
// within a few hundred pixels of what its scroller shows; the rows beyond
// stand as blank gaps as tall as those rows last were (a guess until they
// were drawn once), so the scroll bar, the scroll position and Page Up/Down
// behave as with every row drawn. Rows the list names as kept (the selected
// one, the one holding focus, every row a text selection spans) are drawn
// wherever they are. A short list, or a document that lays nothing out, draws
// every row.
//
// A list whose rows change under a reader (rows loaded above, a stream that
// grows at its end) can ask to be drawn around the row at the top of the view
// rather than around the scroll position, and to have that row put back where
// it was after the paint; a stream read from its newest row can ask to be
// drawn from its end while the view is there.

import { KeyedList, rowHtml } from './keyed-list.js';
import { morphElement } from './dom-morph.js';
import { escapeHtml } from '../core/markup.js';

const MARGIN_PX = 800;
// The drawn rows start and end on whole chunks, so a small scroll redraws nothing.
const CHUNK = 16;
const HEIGHTS_HELD = 20000;

const laysOut = (doc) => Number(doc?.documentElement?.clientHeight) > 0;

// Every windowed list made, for readers that want the rows beside the view too.
const windows = new Set();

// The key of the row (a child of `body`) holding the node, if any.
function rowKeyHolding(body, node) {
  let el = node?.nodeType === 1 ? node : node?.parentElement ?? null;
  if (!body || !el || !body.contains(el) || el === body) return '';
  while (el.parentElement && el.parentElement !== body) el = el.parentElement;
  return el.getAttribute?.('data-stable-key') ?? '';
}

// The rows drawn wherever they are for the reader's sake: the one holding the
// focus (keyboard moves go on from it) and the ones where a text selection
// starts and ends (undrawing them would drop the selection).
function readerRowKeys(body, doc) {
  const keys = [rowKeyHolding(body, doc?.activeElement)];
  const selection = typeof doc?.getSelection === 'function' ? doc.getSelection() : null;
  if (selection && !selection.isCollapsed) {
    keys.push(rowKeyHolding(body, selection.anchorNode), rowKeyHolding(body, selection.focusNode));
  }
  return keys.filter(Boolean);
}

// Where a text selection starts and ends in the list: the body's child (a
// row or a gap) holding each end, 'before' / 'after' for an end outside the
// body; null without a selection reaching into it. An end set on the body
// itself lies between two children: the start takes the child after it, the
// end the child before it.
function selectionEnds(body, doc) {
  const selection = typeof doc?.getSelection === 'function' ? doc.getSelection() : null;
  if (!body || !selection || selection.isCollapsed || !selection.rangeCount) return null;
  const range = selection.getRangeAt(0);
  if (!range.intersectsNode(body)) return null;
  const childOf = (node) => {
    let el = node?.nodeType === 1 ? node : node?.parentElement ?? null;
    while (el && el.parentElement !== body) el = el.parentElement;
    return el;
  };
  let start = 'before';
  if (range.startContainer === body) {
    start = body.childNodes[range.startOffset] ?? null;
    while (start && start.nodeType !== 1) start = start.nextSibling;
  } else if (body.contains(range.startContainer)) start = childOf(range.startContainer);
  let end = 'after';
  if (range.endContainer === body) {
    end = range.endOffset > 0 ? body.childNodes[range.endOffset - 1] : null;
    while (end && end.nodeType !== 1) end = end.previousSibling;
  } else if (body.contains(range.endContainer)) end = childOf(range.endContainer);
  return start && end ? { start, end } : null;
}

// A selection stretched over rows standing in gaps (a Shift-click far from
// where it began, a drag through a blank stretch) draws them at once, before
// the owner copies. One listener per document, for the windows drawn in it.
const followedDocuments = new WeakSet();
function followSelections(doc) {
  if (!doc || followedDocuments.has(doc) || typeof doc.addEventListener !== 'function') return;
  followedDocuments.add(doc);
  // A caret moving in a field (each keystroke) changes nothing drawn: only a
  // selection holding something, or one that just let go, is looked at.
  let holding = false;
  doc.addEventListener('selectionchange', () => {
    const selection = doc.getSelection?.();
    const now = Boolean(selection && !selection.isCollapsed);
    if (!now && !holding) return;
    holding = now;
    for (const one of windows) one.redraw(doc);
  });
}

/** The keys of the places whose markup carries any of the attribute texts (`name="value"`, escaped as drawn). */
export function placesCarrying(places, wanted) {
  const kept = new Set();
  if (!wanted.length) return kept;
  for (const place of places) {
    const html = place.version ?? rowHtml(place);
    if (typeof html === 'string' && wanted.some((one) => html.includes(one))) kept.add(place.key);
  }
  return kept;
}

/**
 * One windowed list. `list` is the keyed list's `{ listKey, tag, attrs }`;
 * `scroller(doc)` and `body(doc)` find its scrolling box and its keyed list
 * container on the page; `kept(doc)` gives the keys of rows drawn wherever
 * they are; `isRow(place)` tells rows from the labels between them, which
 * are always drawn; `rowHeight` and `otherHeight` are the guesses for rows
 * and labels never drawn; `gapClass` names the gaps' class and `gapTag`
 * their element (an `li` inside a list element). `chunk` is the number of
 * rows the drawn rows start and end on (fewer for tall rows, so that a scroll
 * draws a few at a time).
 *
 * `followsReader`: a paint draws the rows around the row at the top of the
 * view, wherever the rows before it put it now; with `keepsReader` the window
 * also puts that row back at its place after the paint (in `redraw`), for a
 * list nothing else holds still. `followsEnd` (pixels): while the list is not
 * on the page yet, or its view is within that distance of its end, a paint
 * draws its last rows.
 */
export function createListWindow({
  list, scroller, body, kept = () => new Set(), isRow = () => true, rowHeight, otherHeight = rowHeight, gapClass,
  gapTag = 'div', fromRows = 150, followsReader = false, keepsReader = false, followsEnd = 0, chunk = CHUNK,
}) {
  const heights = new Map();
  // What the body last showed: null when every row is drawn.
  let drawn = null;
  // The row at the top of the view when the last drawing followed it, and
  // the scroll position then, to put the row back after its paint unless
  // something else (a pin to the newest row, a jump) moved the view since.
  let readerRow = null;

  // The part of the list the scroll position shows, in the list body's own coordinates.
  function scrollView(doc) {
    const box = scroller(doc);
    const height = box?.clientHeight || Number(doc.defaultView?.innerHeight) || 800;
    const inner = box ? body(doc) : null;
    const offset = inner && box.contains(inner)
      ? inner.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop : 0;
    return { top: (box?.scrollTop ?? 0) - offset, height };
  }

  // The part of the list to draw around: its end while it follows its end,
  // the reader's row (with it) when it follows the reader, else the scroll's.
  function viewOf(doc, laid) {
    const box = scroller(doc);
    const height = box?.clientHeight || Number(doc.defaultView?.innerHeight) || 800;
    const inner = box ? body(doc) : null;
    const shown = Boolean(inner) && box.contains(inner);
    if (followsEnd > 0 && (!shown || box.scrollHeight - box.clientHeight - box.scrollTop <= followsEnd)) {
      return { top: laid.tops[laid.keys.length] - height, height };
    }
    if (followsReader && shown && drawn) {
      const reader = readAnchor(box, inner);
      const at = reader ? indexOfKey(laid, reader.key) : -1;
      if (at >= 0) return { top: laid.tops[at] - reader.offset, height, reader: { ...reader, scrollTop: box.scrollTop } };
    }
    return scrollView(doc);
  }

  function keptKeys(doc, places) {
    const keep = new Set(kept(doc, places));
    for (const key of readerRowKeys(body(doc), doc)) keep.add(key);
    return keep;
  }
  // The places a text selection spans, as `from` and `to` indexes; null
  // without one. An end in a gap stands for the places the gap stood for when
  // drawn; `moves` names, for each such end, the row it is put on once those
  // places are drawn (the gap it lay in is gone then).
  function spannedPlaces(doc, places) {
    const ends = selectionEnds(body(doc), doc);
    if (!ends) return null;
    const moves = [];
    const at = (end, side) => {
      if (end === 'before') return 0;
      if (end === 'after') return places.length - 1;
      const key = end.getAttribute('data-stable-key') ?? '';
      const gap = key.startsWith('gap:') ? drawn?.gaps?.get(key) : null;
      if (gap) moves.push({ side, key: gap[side] });
      const wanted = gap ? gap[side] : key;
      return wanted ? places.findIndex((place) => place.key === wanted) : -1;
    };
    const from = at(ends.start, 0);
    const to = at(ends.end, 1);
    return from >= 0 && to >= from ? { from, to, moves } : null;
  }
  // What the kept rows and the selection's span were: a paint that finds them the same draws the same rows.
  const keepSignOf = (keep, span) => `${[...keep].join('\u0001')}\u0002${span ? `${span.from},${span.to}` : ''}`;
  const keptSign = (doc, places) => keepSignOf(keptKeys(doc, places), spannedPlaces(doc, places));

  // Puts the ends of the selection that lay in gaps on the rows drawn in
  // their place, where they were meant: the start before the gap's first
  // row, the end after its last. Left where the gap's removal put them (on
  // the list between rows), an end would fall before or after those rows.
  function settleSelection(inner, doc) {
    const moves = drawn?.moves;
    if (!moves?.length || !inner) return;
    drawn.moves = null;
    const selection = doc.getSelection?.();
    if (!selection?.rangeCount) return;
    const range = selection.getRangeAt(0);
    const forward = selection.anchorNode === range.startContainer && selection.anchorOffset === range.startOffset;
    let ends = [range.startContainer, range.startOffset, range.endContainer, range.endOffset];
    for (const { side, key } of moves) {
      if ((side === 0 ? range.startContainer : range.endContainer) !== inner) continue;
      let row = inner.firstElementChild;
      while (row && row.getAttribute('data-stable-key') !== key) row = row.nextElementSibling;
      if (!row) continue;
      if (side === 0) ends = [row, 0, ends[2], ends[3]];
      else ends = [ends[0], ends[1], row, row.childNodes.length];
    }
    if (forward) selection.setBaseAndExtent(...ends);
    else selection.setBaseAndExtent(ends[2], ends[3], ends[0], ends[1]);
  }

  // The places of the last call laid out: each one's key, whether it is a
  // row, its top (and the list's height after the last), the indexes of its
  // rows and of the labels between them. A call over the same places, or
  // over them with some replaced in place (`since`, as the keyed list takes
  // it), finds the rows near the view by a search over these instead of a
  // walk over every place, so one changed row of a long list costs what a
  // short one does.
  let layout = null;

  function layOut(places) {
    const count = places.length;
    const keys = new Array(count);
    const rows = new Array(count);
    const tops = new Array(count + 1);
    const rowAt = [];
    const others = [];
    let y = 0;
    for (let at = 0; at < count; at += 1) {
      const place = places[at];
      const row = Boolean(isRow(place));
      keys[at] = place.key;
      rows[at] = row;
      tops[at] = y;
      y += heights.get(place.key) ?? (row ? rowHeight : otherHeight);
      (row ? rowAt : others).push(at);
    }
    tops[count] = y;
    return { places, keys, rows, tops, rowAt, others, index: null };
  }

  function layoutOf(places, since) {
    if (layout?.places === places && layout.keys.length === places.length) return layout;
    const before = layout;
    if (before && since && since.rows === before.places && Array.isArray(since.changed)
      && places.length === before.places.length
      && since.changed.every((at) => places[at]?.key === before.keys[at] && Boolean(isRow(places[at])) === before.rows[at])) {
      layout = { ...before, places };
      return layout;
    }
    layout = grownFrom(before, places) ?? layOut(places);
    return layout;
  }

  // The last layout's places with more after them (a stream's new rows): the
  // new ones are laid out after its end, and its index of keys grows with
  // them. Counting the tops and keying the places of a long list again cost
  // more than the rest of a new row's paint. The arrays are the last
  // layout's own, which is not read again.
  function grownFrom(before, places) {
    const count = before?.keys.length ?? 0;
    if (!count || places.length <= count) return null;
    const { keys, rows, tops, rowAt, others, index } = before;
    const was = before.places;
    for (let at = 0; at < count; at += 1) {
      const place = places[at];
      if (place === was[at]) continue;
      if (place?.key !== keys[at] || Boolean(isRow(place)) !== rows[at]) return null;
    }
    let y = tops[count];
    for (let at = count; at < places.length; at += 1) {
      const place = places[at];
      const row = Boolean(isRow(place));
      keys.push(place.key);
      rows.push(row);
      tops[at] = y;
      y += heights.get(place.key) ?? (row ? rowHeight : otherHeight);
      (row ? rowAt : others).push(at);
      index?.set(place.key, at);
    }
    tops[places.length] = y;
    return { places, keys, rows, tops, rowAt, others, index };
  }

  // A place's index by its key, made once for a layout when first asked.
  function indexOfKey(laid, key) {
    if (!laid.index) laid.index = new Map(laid.keys.map((one, at) => [one, at]));
    return laid.index.get(key) ?? -1;
  }

  // Heights measured after a paint move the places below them: the tops are
  // counted again from the first place whose height changed.
  function reLayOut(changedKeys) {
    if (!layout || !changedKeys.length) return;
    let from = layout.keys.length;
    for (const key of changedKeys) {
      const at = indexOfKey(layout, key);
      if (at >= 0 && at < from) from = at;
    }
    const { keys, rows, tops } = layout;
    for (let at = from; at < keys.length; at += 1) {
      tops[at + 1] = tops[at] + (heights.get(keys[at]) ?? (rows[at] ? rowHeight : otherHeight));
    }
  }

  // The first index in [0, count) for which `test` holds, `count` for none; `test` holds from some index on.
  function firstWhere(count, test) {
    let lo = 0;
    let hi = count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (test(mid)) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  /**
   * The places to draw and what they stand for; every place when the list is
   * short or nothing is laid out. `since`: the places are those of the last
   * call with the ones at `since.changed` replaced in place.
   */
  function placesToDraw(places, doc = globalThis.document, since = null) {
    if (places.length < fromRows || !laysOut(doc)) return { places, sign: '' };
    const laid = layoutOf(places, since);
    const { keys, tops, rowAt, others } = laid;
    const rowCount = rowAt.length;
    if (rowCount < fromRows) return { places, sign: '' };
    const view = viewOf(doc, laid);
    const from = Math.max(0, view.top - MARGIN_PX);
    const to = view.top + view.height + MARGIN_PX;
    // The first and last rows (by their order among rows) that reach into [from, to].
    let first = firstWhere(rowCount, (n) => tops[rowAt[n] + 1] > from);
    let last = firstWhere(rowCount, (n) => tops[rowAt[n]] >= to) - 1;
    if (first > last) {
      first = Math.max(0, rowCount - chunk);
      last = rowCount - 1;
    }
    first -= first % chunk;
    last = Math.min(rowCount - 1, last - (last % chunk) + chunk - 1);
    const keep = keptKeys(doc, places);
    const span = spannedPlaces(doc, places);
    // The places drawn, by index: the rows near the view, every label, the
    // kept rows and the selection's span; the rest stand in gaps.
    const drawnAt = others.slice();
    for (let n = first; n <= last; n += 1) drawnAt.push(rowAt[n]);
    for (const key of keep) {
      const at = indexOfKey(laid, key);
      if (at >= 0) drawnAt.push(at);
    }
    if (span) for (let at = span.from; at <= span.to; at += 1) drawnAt.push(at);
    drawnAt.sort((a, b) => a - b);
    const shown = [];
    // Each gap's first and last place, by key.
    const gaps = new Map();
    // A gap for the places from `at` up to (not with) `end`: named by the
    // first place it stands for, so a gap standing for other places is
    // another element and an end of a selection left in it is never taken
    // for places it did not hold.
    const gapBefore = (at, end) => {
      if (end <= at) return;
      const key = `gap:${keys[at]}`;
      gaps.set(key, [keys[at], keys[end - 1]]);
      shown.push({ key, html: `<${gapTag} class="${gapClass}" data-stable-key="${escapeHtml(key)}" aria-hidden="true"`
        + ` style="height: ${Math.round(tops[end] - tops[at])}px"></${gapTag}>` });
    };
    let next = 0;
    for (const at of drawnAt) {
      if (at < next) continue;
      gapBefore(next, at);
      shown.push(places[at]);
      next = at + 1;
    }
    gapBefore(next, places.length);
    const keepSign = keepSignOf(keep, span);
    return { places: shown, sign: `${first}:${last}:${keepSign}:${places.length}`, keep: keepSign,
      reader: view.reader ?? null, gaps, moves: span?.moves ?? null };
  }

  // What a drawing that replaced rows of the last one in place (`since`, as
  // the keyed list takes it) replaced of what the window last drew: the same
  // rows drawn, the same gaps, only some rows new. Null when it drew others.
  function replacedSinceLast(shown, since) {
    const before = drawn?.list;
    if (!since || since.rows !== drawn?.places || !before || before.length !== shown.length) return null;
    const rows = shown.slice();
    const changed = [];
    for (let at = 0; at < rows.length; at += 1) {
      if (rows[at] === before[at]) continue;
      if (rows[at].key !== before[at].key) return null;
      if (rows[at].key.startsWith('gap:') && rows[at].html === before[at].html) rows[at] = before[at];
      else changed.push(at);
    }
    return { rows, since: { rows: before, changed } };
  }

  /**
   * The list's markup with the rows near the view; remembers what it drew.
   * `since` is the keyed list's: the places are those of the last drawing
   * with some replaced in place. `standing`, in the same form, says only
   * that the places stand where they stood (for a list whose other rows may
   * draw anew all the same): the rows near the view are found without a
   * walk over every place.
   */
  function markup(places, doc = globalThis.document, since = null, standing = since) {
    const { places: shown, sign, keep, reader, gaps, moves } = placesToDraw(places, doc, standing);
    const replaced = sign ? replacedSinceLast(shown, since) : null;
    const rows = replaced?.rows ?? shown;
    drawn = sign ? { places, sign, shown: new Set(rows), list: rows, view: scrollView(doc), keep, gaps, moves } : null;
    if (sign) followSelections(doc);
    readerRow = keepsReader ? reader : null;
    return KeyedList({ ...list, rows, since: sign ? replaced?.since ?? null : since });
  }

  // Each drawn place's height, read after a paint, stands for it while it is
  // not drawn. Whether any height changed is answered.
  function measure(inner) {
    if (!drawn || !inner) return false;
    if (heights.size > HEIGHTS_HELD) {
      heights.clear();
      layout = null;
    }
    const changed = [];
    for (let el = inner.firstElementChild; el; el = el.nextElementSibling) {
      const key = el.getAttribute('data-stable-key');
      const height = el.offsetHeight;
      if (!key || key.startsWith('gap:') || height <= 0 || heights.get(key) === height) continue;
      heights.set(key, height);
      changed.push(key);
    }
    reLayOut(changed);
    return changed.length > 0;
  }

  // The first drawn row reaching below the scroller's top edge, and how far
  // below that edge it starts; none when no drawn row is in view (a jump of
  // the scroll into a gap) or the view is at the very top, which stays there.
  function readAnchor(box, inner) {
    if (box.scrollTop <= 1) return null;
    const top = box.getBoundingClientRect().top;
    for (let el = inner.firstElementChild; el; el = el.nextElementSibling) {
      const key = el.getAttribute('data-stable-key');
      if (!key || key.startsWith('gap:')) continue;
      const rect = el.getBoundingClientRect();
      if (rect.bottom > top) return rect.top - top < box.clientHeight ? { key, offset: rect.top - top } : null;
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

  // A view at the very end (End pressed, the newest row followed) stays there
  // whatever the rows drawn above it measure.
  const atEnd = (box) => box.scrollTop > 1 && box.scrollHeight - box.clientHeight - box.scrollTop < 1;

  /** Draws the rows that came near the view since the last paint of the list, when they differ. */
  function redraw(doc = globalThis.document) {
    const inner = body(doc);
    if (!drawn || !inner) return false;
    settleSelection(inner, doc);
    const box = scroller(doc);
    if (box && readerRow && Math.abs(box.scrollTop - readerRow.scrollTop) < 1) restoreAnchor(box, inner, readerRow);
    readerRow = null;
    const resized = measure(inner);
    const { places } = drawn;
    // With every height and the view as the drawing took them, and the same
    // rows kept, it would choose the same rows again.
    if (!resized && keptSign(doc, places) === drawn.keep) {
      const now = scrollView(doc);
      if (now.top === drawn.view.top && now.height === drawn.view.height) return false;
    }
    if (placesToDraw(places, doc).sign === drawn.sign) return false;
    const end = box ? atEnd(box) : false;
    const anchor = box && !end ? readAnchor(box, inner) : null;
    morphElement(inner, markup(places, doc));
    readerRow = null;
    settleSelection(inner, doc);
    measure(inner);
    if (box && end) box.scrollTop = box.scrollHeight;
    else if (box && anchor) restoreAnchor(box, inner, anchor);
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
      readerRow = null;
    },
    /**
     * The list is off the page: what the window drew and laid out goes (the
     * rows themselves among it); the heights it measured stay, so the list
     * shown again draws the rows its view shows at their heights at once.
     */
    letGo() {
      drawn = null;
      readerRow = null;
      layout = null;
    },
    /** Leaves the page-wide readers (`rowsBesideView`): the list is gone for good. */
    close() {
      windows.delete(one);
    },
    drawsInto(element) {
      return Boolean(drawn && element) && body(element.ownerDocument) === element;
    },
    /** Whether `doc` shows the list. */
    shownIn: (doc) => Boolean(body(doc)),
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

/**
 * Windows made on demand, one per key (a conversation), the most recent
 * `held` kept: a window holds its list's last places and row heights.
 * `make(key, ...details)` makes one from what `of` is given first for it.
 * A window whose list a paint no longer shows (the owner left its
 * conversation) lets go of its places and keeps only the heights it
 * measured; one past the `held` most recent goes whole. Either way
 * `forget(key, ...details)` then lets go of what was kept beside it.
 */
export function listWindowFamily(make, held = 8, forget = () => {}) {
  const made = new Map();
  const drop = (key) => {
    const { one, details, shown } = made.get(key);
    made.delete(key);
    one.close();
    if (shown) forget(key, ...details);
  };
  const leave = (kept, key) => {
    kept.shown = false;
    kept.one.letGo();
    forget(key, ...kept.details);
  };
  return {
    of(key, ...details) {
      let kept = made.get(key);
      if (kept) made.delete(key);
      else kept = { one: make(key, ...details), details };
      kept.shown = true;
      made.set(key, kept);
      for (const old of made.keys()) {
        if (made.size <= held) break;
        drop(old);
      }
      return kept.one;
    },
    /** After a paint (no event) or a scroll of one of their lists: the rows near each view. */
    redraw(event = null, doc = globalThis.document) {
      for (const [key, kept] of made) {
        const { one } = kept;
        if (event) one.scrolled(event, doc);
        else if (one.shownIn(doc)) one.redraw(doc);
        else if (kept.shown) leave(kept, key);
      }
    },
  };
}

/** The keyed list `listKey` among the children of `parent` (a scroller), if there. */
export function listBodyIn(parent, listKey) {
  for (let el = parent?.firstElementChild; el; el = el.nextElementSibling) {
    if (el.getAttribute('data-keyed-list') === listKey) return el;
  }
  return null;
}

/**
 * The places a window last drew into this list element, drawn or not; null
 * when it is no windowed list. The page benches count a long list's rows by
 * it: the markup holds only the rows near the view.
 */
export function windowedPlaces(element) {
  for (const one of windows) if (one.drawsInto(element)) return one.whole();
  return null;
}

/** The rows of every windowed list under `root` that stand in gaps: part of the list, not drawn. */
export function rowsBesideView(root = globalThis.document) {
  const rows = [];
  for (const one of windows) rows.push(...one.besideView(root));
  return rows;
}
