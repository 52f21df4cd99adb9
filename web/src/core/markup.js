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

export const PRODUCT_WEB_HOST = 'quillmere.app';
