// The multi-select engine of every list that acts on several rows. The rule
// it keeps: an action touches only rows the owner could see at the moment of
// acting.

const trimmedId = (value) => String(value ?? '').trim();

export const emptySelection = () => ({ ids: [] });
export const clearSelection = () => ({ ids: [] });

const idsOf = (selection) => (Array.isArray(selection?.ids) ? selection.ids.map(String) : []);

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
