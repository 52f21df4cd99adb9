// Brings the live document into line with freshly built HTML by reusing the
// elements already there, so focus, the caret, typed text, open disclosures
// and scroll positions survive a repaint. Identity comes from keys; matching
// only ever looks forward, so a reordering costs a fresh copy of the moved
// element, never a mixed-up one. Keyed lists are the exception: their rows
// are not in the markup but beside it (keyed-list.js); they are matched by
// key, moved, and parsed only when their own HTML changed.

import {
  KEYED_LIST_ATTRIBUTE, currentRowOf, drawnKeyedLists, rowHtml, rowsReplacedIn, settleDrawnList,
} from './keyed-list.js';
import { holdsMeasuredHeight } from './measured-boxes.js';

const ELEMENT = 1;
// Attributes that name what an element shows. A conversation's message area
// is a run of optional notices and cards beside its stream; named, one that
// comes or goes costs itself alone, where matching by place would rebuild
// every one after it (the stream's container with all its rows included).
const IDENTITY_ATTRIBUTES = ['data-orvik-id', 'data-binding-id', 'data-recruit-answer', 'data-duty-evidence',
  'data-clearance-id', 'data-nav', KEYED_LIST_ATTRIBUTE, 'data-workspace-failure', 'data-workspace-missing',
  'data-workspace-starting', 'data-live-updates-starting', 'data-cv-history-error', 'data-cv-loading',
  'data-host-approvals', 'data-collaboration-direct-line'];
const CLASS_KEYED_TAGS = new Set(['HEADER', 'SECTION', 'ARTICLE', 'ASIDE', 'NAV', 'FORM', 'DETAILS']);
const LIVE_PROPERTIES = new Set(['value', 'checked', 'selected']);
// Marks a file drag puts on the live page: they belong to the drag under way,
// not to any screen, so a repaint in the middle of it keeps them.
const DRAG_MARKS = new Set(['data-file-drop-active', 'data-file-drop-over']);

// Region memory: the HTML string each patched region was last given.
const regionMemory = new WeakMap();
// Row memory: for each keyed list container, its rows by key, each with the
// element showing it, the HTML string and version that element was last
// given, and the number of the container's paint that last drew the row.
const rowMemory = new WeakMap();
const paintCount = new WeakMap();
// The rows each container was last brought into line with, when each key
// stood once: a drawing that replaces a few of them in place is painted by
// looking at those alone.
const paintedRows = new WeakMap();
// The container each list was last painted into, by list key: a list whose
// region's markup did not change is painted there directly.
const listContainers = new Map();
// Element memory: the HTML string each element morphed from a string was last given.
const elementMemory = new WeakMap();

// One paint's view of the keyed lists: the rows waiting, by list key, and
// the lists it painted, which then stop waiting.
function listPaint() {
  return { rows: drawnKeyedLists(), used: new Map() };
}

function settleListPaint(lists) {
  for (const [name, rows] of lists.used) settleDrawnList(name, rows);
}

// The lists still waiting whose container is already in `region` and was not
// reached by this paint (its region's markup is unchanged, or it sits in a
// row that is): their rows are brought into line in place.
function paintListsInPlace(region, lists) {
  for (const [name, rows] of lists.rows) {
    if (lists.used.has(name)) continue;
    const container = listContainers.get(name)?.deref();
    if (!container || !container.isConnected || !region.contains(container)) continue;
    if (container.getAttribute(KEYED_LIST_ATTRIBUTE) !== name) continue;
    syncRows(container, rows, lists);
  }
}

export function stableNodeKey(node) {
  if (!node || node.nodeType !== ELEMENT) return '';
  return keyOf(node.tagName, (name) => node.getAttribute(name));
}

// The key of an element of `tagName` whose attributes `attribute(name)` reads (null for one it lacks).
function keyOf(tagName, attribute) {
  const id = attribute('id');
  if (id) return `id:${id}`;
  const stable = attribute('data-stable-key');
  if (stable !== null) return `stable:${stable}`;
  const component = attribute('data-component');
  const identity = IDENTITY_ATTRIBUTES.find((name) => attribute(name) !== null);
  if (component !== null || identity) {
    const pair = identity ? `${identity}=${attribute(identity)}` : '';
    return `${tagName}:${component ?? ''}:${pair}`;
  }
  const cls = attribute('class');
  if (CLASS_KEYED_TAGS.has(tagName) && cls) return `${tagName}:class:${cls}`;
  return '';
}

export function holdsLiveValue(node) {
  if (!node || node.nodeType !== ELEMENT) return false;
  if (node.tagName === 'TEXTAREA' || node.tagName === 'SELECT') return true;
  return node.tagName === 'INPUT' && String(node.type).toLowerCase() !== 'file';
}

function compatible(a, b) {
  return a.nodeType === b.nodeType && (a.nodeType !== ELEMENT || a.tagName === b.tagName);
}

/** Parses HTML through an inert template: no script runs, nothing is attached. */
export function htmlFragment(html, doc = globalThis.document) {
  const template = doc.createElement('template');
  template.innerHTML = String(html ?? '');
  return template.content;
}

export function morphChildren(currentParent, nextParent, lists = listPaint()) {
  let cursor = currentParent.firstChild;
  for (const next of Array.from(nextParent.childNodes)) {
    const key = stableNodeKey(next);
    let match = null;
    if (cursor && compatible(cursor, next) && stableNodeKey(cursor) === key) match = cursor;
    else if (key) {
      for (let probe = cursor ? cursor.nextSibling : null; probe; probe = probe.nextSibling) {
        if (compatible(probe, next) && stableNodeKey(probe) === key) {
          match = probe;
          break;
        }
      }
    }
    if (!match) {
      currentParent.insertBefore(next, cursor);
      fillLists(next, lists);
      continue;
    }
    while (cursor && cursor !== match) {
      const gone = cursor;
      cursor = cursor.nextSibling;
      gone.remove();
    }
    if (!unchanged(match, next, lists)) morphNode(match, next, lists);
    cursor = match.nextSibling;
  }
  while (cursor) {
    const gone = cursor;
    cursor = cursor.nextSibling;
    gone.remove();
  }
}

// An element equal to its new markup needs nothing, unless it holds a field
// whose live value may differ from its markup (that value follows the markup)
// or a keyed list, whose rows are not in the markup compared.
function unchanged(current, next, lists) {
  if (current.nodeType !== ELEMENT || !current.isEqualNode(next)) return false;
  if (lists.rows.size && (next.hasAttribute(KEYED_LIST_ATTRIBUTE) || next.querySelector(`[${KEYED_LIST_ATTRIBUTE}]`))) {
    return false;
  }
  return !holdsLiveValue(current) && !current.querySelector('input, textarea, select');
}

function isEditableRichText(node) {
  return node.isContentEditable === true
    || (node.hasAttribute('contenteditable') && node.getAttribute('contenteditable') !== 'false');
}

export function morphNode(current, next, lists = listPaint()) {
  if (current.nodeType !== ELEMENT) {
    if (current.nodeValue !== next.nodeValue) current.nodeValue = next.nodeValue;
    return;
  }
  const doc = current.ownerDocument;
  const focused = doc.activeElement === current;
  const focusedRich = focused && isEditableRichText(current);
  const liveField = focused && holdsLiveValue(current);
  let held = null;
  if (liveField) {
    held = { value: current.value, start: null, end: null, direction: 'none' };
    try {
      if (typeof current.selectionStart === 'number') {
        held.start = current.selectionStart;
        held.end = current.selectionEnd;
        held.direction = current.selectionDirection || 'none';
      }
    } catch {
      // Some input types have no selection; the value alone is kept.
    }
  }
  const wasOpen = current.tagName === 'DETAILS' ? current.open : null;

  // A box's measured height stays through a repaint of markup that gives it
  // none: measuring it again would lay the page out inside the paint.
  const sized = holdsMeasuredHeight(current);
  for (const { name } of Array.from(current.attributes)) {
    if (next.hasAttribute(name) || DRAG_MARKS.has(name) || (sized && name === 'style')) continue;
    if (liveField && LIVE_PROPERTIES.has(name)) continue;
    current.removeAttribute(name);
  }
  for (const { name, value } of Array.from(next.attributes)) {
    if (liveField && LIVE_PROPERTIES.has(name)) continue;
    if (current.getAttribute(name) !== value) current.setAttribute(name, value);
  }

  // A repaint must not move the caret or split an input-method composition.
  if (!focusedRich) {
    if (current.tagName === 'TEXTAREA') {
      if (!liveField && current.textContent !== next.textContent) current.textContent = next.textContent;
    } else if (next.hasAttribute(KEYED_LIST_ATTRIBUTE)) {
      // A list's markup holds no rows: with none drawn for it, its rows stay.
      const rows = lists.rows.get(next.getAttribute(KEYED_LIST_ATTRIBUTE));
      if (rows) syncRows(current, rows, lists);
    } else {
      morphChildren(current, next, lists);
    }
  }

  if (wasOpen !== null) current.open = wasOpen;

  if (liveField) {
    if (current.value !== held.value) current.value = held.value;
    if (held.start !== null) {
      try {
        current.setSelectionRange(held.start, held.end, held.direction);
      } catch {
        // The field type lost its selection API; the value is back all the same.
      }
    }
  } else if (holdsLiveValue(current)) {
    const nextValue = current.tagName === 'TEXTAREA' ? next.textContent
      : current.tagName === 'SELECT' ? selectValue(next) : next.getAttribute('value') ?? '';
    if (nextValue !== null && current.value !== nextValue) current.value = nextValue;
    if (current.tagName === 'INPUT') current.checked = next.hasAttribute('checked');
  }
}

// The value a freshly parsed select would show: its selected option, else the first.
function selectValue(select) {
  const options = Array.from(select.querySelectorAll('option'));
  const chosen = options.find((option) => option.hasAttribute('selected')) ?? options[0];
  if (!chosen) return null;
  return chosen.hasAttribute('value') ? chosen.getAttribute('value') : chosen.textContent;
}

/** Morphs one region's children when its string changed since the last patch. */
// A region whose markup is unchanged still gets the rows drawn since for the
// keyed lists it holds.
export function patchStableRegion(region, html) {
  if (!region) return false;
  const text = String(html ?? '');
  const lists = listPaint();
  const same = regionMemory.get(region) === text;
  if (!same) morphChildren(region, htmlFragment(text, region.ownerDocument), lists);
  paintListsInPlace(region, lists);
  settleListPaint(lists);
  regionMemory.set(region, text);
  return !same || lists.used.size > 0;
}

/** Replaces one region's children with freshly built HTML, keyed lists filled. */
export function replaceRegion(region, html) {
  if (!region) return;
  const text = String(html ?? '');
  const lists = listPaint();
  const fragment = htmlFragment(text, region.ownerDocument);
  fillLists(fragment, lists);
  region.replaceChildren(fragment);
  settleListPaint(lists);
  regionMemory.set(region, text);
}

/** Morphs one element into the single element `html` builds, when that string changed. */
export function morphElement(current, html) {
  if (!current) return;
  const text = String(html ?? '');
  const lists = listPaint();
  const before = elementMemory.get(current);
  if (before !== text && !patchInPlace(current, before, text)) {
    const next = htmlFragment(text, current.ownerDocument).firstElementChild;
    if (next) morphNode(current, next, lists);
  }
  paintListsInPlace(current, lists);
  settleListPaint(lists);
  elementMemory.set(current, text);
}

// A feature that changed a patched region's children itself makes the next
// paint of that region count again.
export function forgetRegion(region) {
  if (!region) return;
  regionMemory.delete(region);
  elementMemory.delete(region);
}

// ---------------------------------------------------------------------------
// Keyed lists

// Fills the keyed list containers of a freshly inserted subtree, whose
// markup holds none of their rows.
function fillLists(node, lists) {
  if (!lists.rows.size || typeof node.querySelectorAll !== 'function') return;
  const containers = Array.from(node.querySelectorAll(`[${KEYED_LIST_ATTRIBUTE}]`));
  if (node.nodeType === ELEMENT && node.hasAttribute(KEYED_LIST_ATTRIBUTE)) containers.unshift(node);
  for (const container of containers) {
    const rows = lists.rows.get(container.getAttribute(KEYED_LIST_ATTRIBUTE));
    if (rows) syncRows(container, rows, lists);
  }
}

// Parses the given rows' HTML in one pass, one element per row; a row whose
// HTML is not exactly one element is parsed on its own.
function parseRows(htmls, doc) {
  const fragment = htmlFragment(htmls.join(''), doc);
  // Walked rather than read from a live collection, whose indexing some DOMs
  // make cost a scan per row.
  const parsed = [];
  let nodes = 0;
  for (let node = fragment.firstChild; node; node = node.nextSibling) {
    nodes += 1;
    if (node.nodeType === ELEMENT) parsed.push(node);
  }
  if (parsed.length === htmls.length && nodes === htmls.length) return parsed;
  return htmls.map((html) => htmlFragment(html, doc).firstElementChild);
}

// The row elements a container holds by key, when it has no row memory yet
// (painted by a plain morph or by a feature).
function rowsInPlace(container) {
  const found = new Map();
  for (let el = container.firstElementChild; el; el = el.nextElementSibling) {
    const key = el.getAttribute('data-stable-key');
    if (key !== null && !found.has(key)) found.set(key, el);
  }
  return found;
}

// Brings a keyed list container's rows into line with `rows`: a row whose
// version or HTML equals what its element was last given is left alone, a
// changed row is morphed into its element, a new row is inserted, a gone row
// removed, and rows out of order are moved, as few as the order allows.
function syncRows(container, rows, lists) {
  const name = container.getAttribute(KEYED_LIST_ATTRIBUTE);
  lists.used.set(name, rows);
  if (listContainers.get(name)?.deref() !== container) listContainers.set(name, new WeakRef(container));
  if (!syncReplacedRows(container, rows, lists)) syncAllRows(container, rows, lists);
  settleCurrentRow(container, name);
}

// The row element each list container shows marked current, with its mark.
const markedRows = new WeakMap();

// Marks a row element or takes its mark off. The mark joins what the
// element was last given as its patch in place knows it (`html`, its
// markup): the element is proven to show that markup first, and its
// serialisation is kept as marked. A patch that leaves the row's own
// attributes alone then leaves the mark standing, with no restyle.
function markRow(node, mark, on, html = null) {
  if (on && typeof html === 'string' && patchedMarkup.get(node)?.html !== html) patchInPlace(node, html, html);
  if (!mark(node, on)) return;
  const held = patchedMarkup.get(node);
  if (held) held.serial = node.outerHTML;
}

// The list's current row carries the mark, and no other row. A patch of
// the marked row may have taken its mark off: the row is marked again,
// which changes nothing where the mark still stands.
function settleCurrentRow(container, name) {
  const current = currentRowOf(name);
  const held = markedRows.get(container);
  const entry = current?.key ? rowMemory.get(container)?.get(current.key) : undefined;
  const wanted = entry?.node?.parentNode === container ? entry.node : null;
  if (held && (held.node !== wanted || held.mark !== current?.mark)) {
    markRow(held.node, held.mark, false);
    markedRows.delete(container);
  }
  if (wanted) {
    markRow(wanted, current.mark, true, entry.html);
    markedRows.set(container, { node: wanted, mark: current.mark });
  }
}

// Every row looked at: the way a list goes whose changed rows the drawing did not name.
function syncAllRows(container, rows, lists) {
  paintedRows.delete(container);
  const doc = container.ownerDocument;
  const paint = (paintCount.get(container) ?? 0) + 1;
  paintCount.set(container, paint);
  let memory = rowMemory.get(container);
  let inPlace = null;
  let twice = false;
  if (!memory) {
    memory = new Map();
    rowMemory.set(container, memory);
    inPlace = rowsInPlace(container);
  }
  const placed = new Array(rows.length);
  const changed = [];
  let kept = 0;
  for (let index = 0; index < rows.length; index += 1) {
    const row = rows[index];
    const { key } = row;
    let entry = memory.get(key);
    if (entry && entry.paint === paint) {
      // A key met twice in one paint: the later row is drawn afresh and not remembered.
      changed.push({ index, node: null, entry: null });
      twice = true;
      continue;
    }
    let node = entry?.node ?? null;
    if (entry && node.parentNode !== container) {
      // A row element something else took out or replaced: the element now
      // carrying the key, if any, is morphed.
      inPlace ??= rowsInPlace(container);
      node = inPlace.get(key) ?? null;
      entry = undefined;
    } else if (!entry && inPlace) {
      node = inPlace.get(key) ?? null;
    }
    if (!entry) {
      entry = { node, html: null, version: undefined, paint };
      memory.set(key, entry);
    }
    entry.paint = paint;
    kept += 1;
    if (node && entry.html !== null && row.version !== undefined && entry.version === row.version) {
      placed[index] = node;
      continue;
    }
    const html = rowHtml(row);
    entry.version = row.version;
    if (node && entry.html === html) {
      placed[index] = node;
      continue;
    }
    if (node && patchInPlace(node, entry.html, html)) {
      entry.html = html;
      placed[index] = node;
    } else changed.push({ index, node, entry });
  }
  if (memory.size > kept) {
    for (const [key, entry] of memory) if (entry.paint !== paint) memory.delete(key);
  }
  if (changed.length) {
    const parsed = parseRows(changed.map(({ index }) => rowHtml(rows[index])), doc);
    changed.forEach(({ index, node, entry }, n) => {
      const next = parsed[n] ?? doc.createTextNode('');
      let shown = next;
      if (node && node.tagName === next.tagName) {
        morphNode(node, next, lists);
        shown = node;
      } else {
        fillLists(next, lists);
      }
      placed[index] = shown;
      if (entry) {
        entry.node = shown;
        entry.html = rowHtml(rows[index]);
      }
    });
  }
  placeRows(container, placed);
  if (!twice) paintedRows.set(container, rows);
}

// Rows drawn as the ones the container last showed with a few replaced in
// place: only those are drawn and patched, the others neither compared nor
// visited. False, with nothing done, when the drawing does not say so of
// the rows last painted here or a replaced row's element is no longer in
// place; the whole list is then brought into line.
function syncReplacedRows(container, rows, lists) {
  const since = rowsReplacedIn(rows);
  const memory = rowMemory.get(container);
  if (!since || !memory || paintedRows.get(container) !== since.rows || since.rows.length !== rows.length) return false;
  const work = [];
  for (const index of since.changed) {
    const row = rows[index];
    const entry = row ? memory.get(row.key) : undefined;
    if (!entry || since.rows[index]?.key !== row.key || entry.node?.parentNode !== container || entry.html === null) {
      return false;
    }
    work.push({ row, entry });
  }
  const doc = container.ownerDocument;
  for (const { row, entry } of work) {
    const { version } = row;
    if (version !== undefined && entry.version === version) continue;
    const html = rowHtml(row);
    entry.version = version;
    if (entry.html === html) continue;
    if (patchInPlace(entry.node, entry.html, html)) {
      entry.html = html;
      continue;
    }
    const next = htmlFragment(html, doc).firstElementChild ?? doc.createTextNode('');
    if (entry.node.tagName === next.tagName) {
      morphNode(entry.node, next, lists);
    } else {
      fillLists(next, lists);
      entry.node.replaceWith(next);
      entry.node = next;
    }
    entry.html = html;
  }
  paintedRows.set(container, rows);
  return true;
}

// An element whose markup changed in its words and attributes alone (a
// time, a last line, the row that is now the selected one, the rail's
// current item) takes them in place: parsing it whole again to find them
// cost more than the rest of its paint. It qualifies only while the element
// shows exactly what its last markup gave (the same elements with the same
// attributes, the same words, nothing a feature added or changed by hand),
// only markup whose every text comes back from the parser as one text node
// of its own, and only where no element changes what it stands for (its
// key) or holds state the morph keeps apart from its markup (an open
// disclosure, a measured height); what is put in is then what the morph
// would have put there. Anything else is morphed as usual.
const PIECES = /(<[^>]*>)/;
// Raw texts, comments, fields (their values follow the morph's rules), tables
// (the parser moves their texts), nested lists and rich text.
const NOT_PLAIN = /<(?:!|\/?(?:textarea|script|style|title|pre|listing|xmp|plaintext|noscript|noembed|noframes|iframe|template|select|option|input|table|tbody|thead|tfoot|tr|td|th|caption|colgroup)\b)|contenteditable|data-keyed-list/i;
const ENTITY = /&(amp|lt|gt|quot|#39|#34|nbsp);/g;
const CHARACTERS = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", '#34': '"', nbsp: '\u00a0' };
// One attribute of a start tag, from where the last one ended: a name, then a double-quoted value or none.
const ATTRIBUTE = /\s+([^\s"'<>/=]+)(?:="([^"]*)")?/y;
// What each element patched in place was given: its markup, in pieces, and
// the element as it then serialised, which tells the next patch whether
// anything touched it since.
const patchedMarkup = new WeakMap();
// Elements, texts and comments, as a walk over the row meets them.
const SHOWN_NODES = 1 | 4 | 128;

// A text as the parser gives it back; null for one holding what it would read otherwise.
function parsedText(markup) {
  if (markup.includes('\r') || markup.includes('\0')) return null;
  if (!markup.includes('&')) return markup;
  return markup.replace(ENTITY, '').includes('&') ? null : markup.replace(ENTITY, (all, name) => CHARACTERS[name]);
}

// A start tag as the parser reads it: its name in lower case and its
// attributes in order, each value as the parser gives it back; null for a
// tag holding what the parser would read otherwise. Tags repeat from row to
// row and paint to paint, so each is read once.
const TAG_NAME = /^<([^\s/>]+)/;
const readTags = new Map();
const READ_TAGS_HELD = 4096;

function readTag(tag) {
  let read = readTags.get(tag);
  if (read !== undefined) return read;
  read = null;
  const named = TAG_NAME.exec(tag);
  if (named) {
    const name = named[1];
    const text = tag.slice(name.length + 1, tag.endsWith('/>') ? -2 : -1);
    const pairs = [];
    let at = 0;
    ATTRIBUTE.lastIndex = 0;
    for (let found = ATTRIBUTE.exec(text); found; found = ATTRIBUTE.exec(text)) {
      const value = parsedText(found[2] ?? '');
      at = ATTRIBUTE.lastIndex;
      if (value === null) {
        pairs.length = 0;
        at = -1;
        break;
      }
      pairs.push(found[1], value);
    }
    if (at >= 0 && /^\s*$/.test(text.slice(at))) read = { name: name.toLowerCase(), pairs };
  }
  if (readTags.size >= READ_TAGS_HELD) readTags.clear();
  readTags.set(tag, read);
  return read;
}

// Whether the element is what the start tag makes: its name and its attributes, no more.
function elementOfTag(element, tag) {
  if (element?.nodeType !== ELEMENT) return false;
  const read = readTag(tag);
  if (!read || read.name !== element.localName.toLowerCase()) return false;
  const { pairs } = read;
  for (let at = 0; at < pairs.length; at += 2) if (element.getAttribute(pairs[at]) !== pairs[at + 1]) return false;
  return element.attributes.length === pairs.length / 2;
}

// A start tag's attributes by name; null for a tag not of `name`, one the
// parser would read otherwise, or one naming an attribute twice.
function tagAttributes(tag, name) {
  const read = readTag(tag);
  if (!read || read.name !== name.toLowerCase()) return null;
  const attributes = new Map();
  for (let at = 0; at < read.pairs.length; at += 2) {
    if (attributes.has(read.pairs[at])) return null;
    attributes.set(read.pairs[at], read.pairs[at + 1]);
  }
  return attributes;
}

// The attribute changes that bring `element`, showing `was`, to `now`; null
// where the element would stand for something else or keeps state of its own.
function attributeChanges(element, was, now) {
  if (element.tagName === 'DETAILS' || holdsMeasuredHeight(element)) return null;
  const read = (attributes) => (name) => (attributes.has(name) ? attributes.get(name) : null);
  if (keyOf(element.tagName, read(was)) !== keyOf(element.tagName, read(now))) return null;
  const changes = [];
  for (const name of was.keys()) if (!now.has(name)) changes.push([name, null]);
  for (const [name, value] of now) if (was.get(name) !== value) changes.push([name, value]);
  return changes;
}

function patchInPlace(node, before, after) {
  if (typeof before !== 'string' || node?.nodeType !== ELEMENT || NOT_PLAIN.test(after)) return false;
  const held = patchedMarkup.get(node);
  const known = held?.html === before;
  const was = known ? held.pieces : before.split(PIECES);
  const now = after.split(PIECES);
  // Texts at the even places, tags at the odd ones; a row is one element, nothing around it.
  if (was.length !== now.length || was[0] || now[0] || was.at(-1) || now.at(-1)) return false;
  // An element serialised as it was when patched last shows that markup
  // still: only what the new markup changes needs looking at.
  const proven = known && node.outerHTML === held.serial;
  const walker = node.ownerDocument.createTreeWalker(node, SHOWN_NODES);
  const words = [];
  const attributes = [];
  let shown = node;
  for (let at = 1; at < was.length - 1; at += 1) {
    const piece = was[at];
    const same = piece === now[at];
    if (at % 2) {
      if (piece.startsWith('</')) {
        if (!same) return false;
        continue;
      }
      if (!(proven || elementOfTag(shown, piece))) return false;
      if (!same) {
        const shows = tagAttributes(piece, shown.localName);
        const next = now[at].startsWith('</') ? null : tagAttributes(now[at], shown.localName);
        const changes = shows && next ? attributeChanges(shown, shows, next) : null;
        if (!changes) return false;
        attributes.push([shown, changes]);
      }
    } else {
      if (!piece !== !now[at]) return false;
      if (!piece) continue;
      if (!proven && (shown?.nodeType !== 3 || shown.nodeValue !== parsedText(piece))) return false;
      if (!same) {
        const value = parsedText(now[at]);
        if (value === null) return false;
        if (value !== shown.nodeValue) words.push([shown, value]);
      }
    }
    shown = walker.nextNode();
  }
  if (shown) return false;
  for (const [element, changes] of attributes) {
    for (const [name, value] of changes) {
      if (value === null) element.removeAttribute(name);
      else element.setAttribute(name, value);
    }
  }
  for (const [text, value] of words) text.nodeValue = value;
  patchedMarkup.set(node, { html: after, pieces: now, serial: node.outerHTML });
  return true;
}

// Puts the container's children in the order of `placed`, moving as few as
// possible; a focused field that had to move gets its focus and caret back.
function placeRows(container, placed) {
  let cursor = container.firstChild;
  let index = 0;
  while (index < placed.length && cursor === placed[index]) {
    cursor = cursor.nextSibling;
    index += 1;
  }
  if (index === placed.length && cursor === null) return;
  if (cursor === null) {
    // Rows only added after the last one: they go at the end, nothing moves.
    for (; index < placed.length; index += 1) container.appendChild(placed[index]);
    return;
  }

  const doc = container.ownerDocument;
  const active = doc.activeElement;
  const held = active && container.contains(active) ? heldSelection(active) : null;
  const wanted = new Map(placed.map((node, at) => [node, at]));
  for (let node = container.firstChild; node;) {
    const following = node.nextSibling;
    if (!wanted.has(node)) node.remove();
    node = following;
  }
  const staying = longestRisingRun(Array.from(container.childNodes, (node) => wanted.get(node)));
  let anchor = null;
  for (let at = placed.length - 1; at >= 0; at -= 1) {
    const node = placed[at];
    if (!staying.has(at)) container.insertBefore(node, anchor);
    anchor = node;
  }
  if (held && active.isConnected && doc.activeElement !== active) {
    active.focus({ preventScroll: true });
    restoreSelection(active, held);
  }
}

function heldSelection(field) {
  try {
    if (typeof field.selectionStart === 'number') {
      return { start: field.selectionStart, end: field.selectionEnd, direction: field.selectionDirection || 'none' };
    }
  } catch {
    // A field type without a selection; focus alone comes back.
  }
  return { start: null };
}

function restoreSelection(field, held) {
  if (held.start === null) return;
  try {
    field.setSelectionRange(held.start, held.end, held.direction);
  } catch {
    // The field lost its selection API; focus is back all the same.
  }
}

// The positions (values of `order`) forming a longest increasing run: the
// rows that keep their place while the others move around them.
function longestRisingRun(order) {
  const tails = [];
  const previous = new Array(order.length);
  for (let i = 0; i < order.length; i += 1) {
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (order[tails[mid]] < order[i]) low = mid + 1;
      else high = mid;
    }
    previous[i] = low > 0 ? tails[low - 1] : -1;
    tails[low] = i;
  }
  const run = new Set();
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = previous[i]) run.add(order[i]);
  return run;
}
