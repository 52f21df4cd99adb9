// One facet filter and multi-select engine for every list that narrows and
// then acts on several rows. The rule it keeps: an action touches only rows
// the owner could see at the moment of acting.

export const ANY_FACET = 'all';

const isAny = (value) => value === undefined || value === null || value === '' || value === ANY_FACET;
const trimmedId = (value) => String(value ?? '').trim();

export function matchesFacets(item, facets = {}) {
  if (!item || typeof item !== 'object') return false;
  const f = facets ?? {};
  if (!isAny(f.kind) && String(item.kind ?? '') !== String(f.kind)) return false;
  if (!isAny(f.sessionId) && String(item.sessionId ?? '') !== String(f.sessionId)) return false;
  const since = isAny(f.sinceMs) ? null : Number(f.sinceMs);
  const until = isAny(f.untilMs) ? null : Number(f.untilMs);
  if (since !== null || until !== null) {
    // A row that cannot be proven inside the window never widens an action.
    if (typeof item.atMs !== 'number' || !Number.isFinite(item.atMs)) return false;
    if (since !== null && item.atMs < since) return false;
    if (until !== null && item.atMs > until) return false;
  }
  const query = isAny(f.query) ? '' : String(f.query).trim().toLowerCase();
  if (query && !String(item.text ?? '').toLowerCase().includes(query)) return false;
  return true;
}

export function applyFacets(items, facets) {
  return Array.isArray(items) ? items.filter((item) => matchesFacets(item, facets)) : [];
}

export const emptySelection = () => ({ ids: [] });
export const clearSelection = () => ({ ids: [] });

const idsOf = (selection) => (Array.isArray(selection?.ids) ? selection.ids.map(String) : []);

export function isSelected(selection, id) {
  return idsOf(selection).includes(String(id));
}

export function toggleSelection(selection, id) {
  const ids = idsOf(selection);
  const key = trimmedId(id);
  if (!key) return { ids };
  return ids.includes(key) ? { ids: ids.filter((one) => one !== key) } : { ids: [...ids, key] };
}

export function selectAllVisible(selection, visible) {
  const ids = idsOf(selection);
  for (const item of Array.isArray(visible) ? visible : []) {
    const key = trimmedId(item?.id);
    if (key && !ids.includes(key)) ids.push(key);
  }
  return { ids };
}

// The only way a selection becomes work: selected and visible, in visible order.
export function resolveSelection(selection, visible) {
  const wanted = new Set(idsOf(selection).map(trimmedId).filter(Boolean));
  const ids = [];
  for (const item of Array.isArray(visible) ? visible : []) {
    const key = trimmedId(item?.id);
    if (key && wanted.has(key) && !ids.includes(key)) ids.push(key);
  }
  return { ids, dropped: Math.max(0, wanted.size - ids.length) };
}

// The count is the resolved one: a selected row the filter hides is named
// as hidden, never counted as selected.
export function selectionSummary(count, dropped = 0) {
  const n = Math.max(0, Math.floor(Number(count) || 0));
  if (n === 0) return '';
  let text = `${n} ${n === 1 ? 'item' : 'items'} selected`;
  const k = Math.max(0, Math.floor(Number(dropped) || 0));
  if (k === 1) text += ' — 1 more is hidden by the current filter';
  else if (k > 1) text += ` — ${k} more are hidden by the current filter`;
  return text;
}

export function selectionCopyPlan(rows, ids) {
  const wanted = new Set((Array.isArray(ids) ? ids : []).map(trimmedId).filter(Boolean));
  const texts = [];
  for (const row of Array.isArray(rows) ? rows : []) {
    const key = trimmedId(row?.id);
    const text = typeof row?.text === 'string' ? row.text : '';
    if (key && wanted.has(key) && text) texts.push(text);
  }
  const copyable = texts.length;
  const total = wanted.size;
  return { copyable, total, text: texts.join('\n\n'),
    label: copyable > 0 && copyable < total ? `Copy ${copyable} of ${total}` : 'Copy' };
}

// A deletion by facet is a fixed list taken when the owner confirms, never a
// predicate evaluated later.
export function idsMatchingFacets(items, facets) {
  return applyFacets(items, facets).map((item) => trimmedId(item.id)).filter(Boolean);
}
