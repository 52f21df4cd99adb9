// The page's HTML-string basics, below every module that draws: the one
// escaping every dynamic text passes through, and the product's web host
// that links and chips name.

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Safe in text and in double-quoted attribute values. */
export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (ch) => ENTITIES[ch]);
}

export const PRODUCT_WEB_HOST = 'quillmere.app';
