// The page's HTML-string basics, below every module that draws: the one
// escaping every dynamic text passes through, and the product's web host
// that links and chips name.

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Safe in text and in double-quoted attribute values. */
export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (ch) => ENTITIES[ch]);
}

/**
 * A name or text from a daemon or the owner set among the page's own words:
 * isolated, so a direction override in it never turns the words around it.
 */
export function isolatedText(value) {
  return `<bdi>${escapeHtml(value)}</bdi>`;
}

/** One of the page's sentences as markup, every given name in it isolated. */
export function sentenceMarkup(sentence, names = []) {
  let html = escapeHtml(sentence);
  for (const name of names) {
    const shown = escapeHtml(String(name ?? '').trim());
    if (shown) html = html.split(shown).join(`<bdi>${shown}</bdi>`);
  }
  return html;
}

const REGEX_SPECIAL = /[.*+?^${}()|[\]\\]/g;

/**
 * The words of a search `query` as one pattern, matched without regard to
 * case (longest first); words of one letter only when the query has nothing
 * longer. Null for a blank query.
 */
export function searchWordsPattern(query) {
  const words = String(query ?? '').trim().split(/\s+/u).filter(Boolean);
  const long = words.filter((word) => [...word].length > 1);
  const wanted = (long.length ? long : words).sort((a, b) => b.length - a.length)
    .map((word) => word.replace(REGEX_SPECIAL, '\\$&'));
  return wanted.length ? new RegExp(wanted.join('|'), 'giu') : null;
}

/**
 * A text from a daemon with the words of `query` marked (`<mark>`),
 * everything escaped and the whole isolated.
 */
export function markedText(value, query) {
  const textValue = String(value ?? '');
  const pattern = searchWordsPattern(query);
  if (!pattern || !textValue) return isolatedText(textValue);
  let html = '';
  let at = 0;
  for (const found of textValue.matchAll(pattern)) {
    if (!found[0]) continue;
    html += `${escapeHtml(textValue.slice(at, found.index))}<mark>${escapeHtml(found[0])}</mark>`;
    at = found.index + found[0].length;
  }
  return `<bdi>${html}${escapeHtml(textValue.slice(at))}</bdi>`;
}

export const PRODUCT_WEB_HOST = 'quillmere.app';
