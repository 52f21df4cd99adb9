// The drawing side of a keyed list. A list's markup is plain HTML, rows
// included, so whatever reads it sees the whole list; beside it the list
// leaves its rows, one HTML string per key, where the morph finds them. The
// morph then cuts the rows out before parsing and parses only the rows whose
// string changed since they were last painted (see dom-morph.js).

import { escapeHtml } from '../core/markup.js';

// The rows of each list drawn since its last paint, by list key: the newest
// drawing replaces an older one that was never painted.
const drawnLists = new Map();

const MARK = 'data-keyed-list';

// The container's opening tag ends with the list's mark, so the rows start
// right after the mark: where the morph looks for them.
const markOf = (listKey) => `${MARK}="${escapeHtml(listKey)}">`;

/**
 * A list whose rows are each one element carrying `data-stable-key="<key>"`.
 * `rows` holds `{ key, html }`, both strings, and is read again at the paint,
 * so it is not changed after drawing; `attrs` is the container's other
 * attributes, already escaped. `listKey` names the list within the document.
 */
export function KeyedList({ listKey, tag = 'ul', attrs = '', rows = [] } = {}) {
  const name = String(listKey ?? '');
  const list = Array.isArray(rows) ? rows : [];
  const body = list.map((row) => row.html).join('');
  drawnLists.set(name, { rows: list, body });
  return `<${tag}${attrs ? ` ${attrs.trim()}` : ''} ${markOf(name)}${body}</${tag}>`;
}

/**
 * Takes the lists drawn into `html` out of it: returns the markup with each
 * such list's rows cut out of its container, and the rows by list key. A list
 * whose rows are not found where its mark is (it sits inside another list's
 * row, or the markup was changed after drawing) stays in the markup as it is.
 */
export function takeDrawnLists(html) {
  const lists = new Map();
  if (drawnLists.size === 0) return { html, lists };
  let text = html;
  for (const [name, drawn] of drawnLists) {
    const mark = markOf(name);
    const at = text.indexOf(mark);
    if (at < 0) continue;
    const start = at + mark.length;
    if (drawn.body && !text.startsWith(drawn.body, start)) continue;
    text = text.slice(0, start) + text.slice(start + drawn.body.length);
    lists.set(name, drawn.rows);
    drawnLists.delete(name);
  }
  return { html: text, lists };
}

export const KEYED_LIST_ATTRIBUTE = MARK;
