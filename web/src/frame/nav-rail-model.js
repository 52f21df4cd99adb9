// The chat part of the navigation rail: Chats, Groups, then the owner's
// orviks in the Team board's own order, folded after a few so the rail stays
// short. The rail never re-sorts itself: a selected orvik that is folded away
// is announced on the fold instead of being pulled out of order.

export const RAIL_FOLD_LIMIT = 5;

const isArchived = (row) => row?.archived === true || row?.status === 'archived';
const idOf = (row) => String(row?.orvik_id ?? '').trim();

// A count that is not a finite positive number counts nothing.
function wholeCount(value) {
  const n = Number(value);
  return typeof value !== 'boolean' && value !== null && value !== '' && Number.isFinite(n) && n > 0
    ? Math.floor(n) : 0;
}

function nameOf(row) {
  for (const value of [row?.codename, row?.display_name]) {
    const text = typeof value === 'string' ? value.trim() : '';
    if (text) return text;
  }
  return idOf(row);
}

/**
 * @param {{roster?: object[], selection?: string, expanded?: boolean,
 *   perOrvik?: Record<string, {waiting?: number, new?: boolean, connected?: boolean}>
 *     | Map<string, {waiting?: number, new?: boolean, connected?: boolean}>,
 *   groupsWaiting?: number, groupsNew?: boolean}} input
 */
export function chatRailModel({ roster = [], selection = 'all', expanded = false, perOrvik = {},
  groupsWaiting = 0, groupsNew = false } = {}) {
  const own = perOrvik instanceof Map ? (id) => perOrvik.get(id) ?? null
    : (id) => (perOrvik && Object.prototype.hasOwnProperty.call(perOrvik, id) ? perOrvik[id] : null);
  // Each orvik's facts are read once, and only the orviks drawn keep an
  // entry: with thousands of orviks the sums below are one pass.
  const wanted = String(selection ?? '');
  const limit = expanded ? Infinity : RAIL_FOLD_LIMIT;
  const shown = [];
  let activeCount = 0;
  let holdsWanted = false;
  let allCount = 0;
  let anyNew = false;
  let hiddenCount = 0;
  let hiddenNew = false;
  let hiddenIds = null;
  for (const row of Array.isArray(roster) ? roster : []) {
    const id = idOf(row);
    if (!id || isArchived(row)) continue;
    const facts = own(id);
    const waiting = wholeCount(facts?.waiting);
    const fresh = facts?.new === true;
    activeCount += 1;
    allCount += waiting;
    anyNew ||= fresh;
    holdsWanted ||= id === wanted;
    if (shown.length < limit) shown.push({ row, id, waiting, fresh, connected: facts?.connected === true });
    else {
      hiddenCount += waiting;
      hiddenNew ||= fresh;
      (hiddenIds ??= new Set()).add(id);
    }
  }
  anyNew ||= groupsNew === true;
  const chosen = wanted === 'groups' ? 'groups' : holdsWanted ? wanted : 'all';
  const groupsCount = wholeCount(groupsWaiting);
  const items = [
    { kind: 'all', selected: chosen === 'all', count: allCount, dot: allCount === 0 && anyNew },
    { kind: 'groups', selected: chosen === 'groups', count: groupsCount, dot: groupsCount === 0 && groupsNew === true },
  ];

  const folds = activeCount > RAIL_FOLD_LIMIT;
  for (const { row, id, waiting, fresh, connected } of shown) {
    items.push({ kind: 'orvik', orvikId: id, name: nameOf(row), selected: chosen === id,
      count: waiting, dot: waiting === 0 && fresh, connected });
  }

  let fold = null;
  if (folds) {
    fold = {
      action: expanded ? 'collapse' : 'expand',
      label: expanded ? 'Show less' : 'Show more',
      count: hiddenCount,
      dot: hiddenCount === 0 && hiddenNew,
      holdsSelection: hiddenIds?.has(chosen) === true,
    };
  }
  return { selection: chosen, items, fold };
}

export function chatRailItemName(item) {
  if (!item) return '';
  if (item.action === 'expand' || item.action === 'collapse') {
    let name = item.label;
    if (item.count > 0) name += `, ${item.count} waiting for you`;
    if (item.holdsSelection) name += ', the open ORvik is folded away';
    return name;
  }
  let name = item.kind === 'all' ? 'Chats' : item.kind === 'groups' ? 'Groups' : String(item.name ?? '');
  if (item.count > 0) name += `, ${item.count} waiting for you`;
  else if (item.dot) name += ', something new';
  if (item.kind === 'orvik') name += item.connected ? ', connected to an AI chat' : ', not connected to an AI chat';
  return name;
}

const byNewest = (activityOf) => (a, b) => (Number(activityOf(b)) || 0) - (Number(activityOf(a)) || 0);

export function chatAllListSections(rows, { isWaiting = () => false, isPinned = () => false,
  activityOf = (row) => row?.lastActivityAt } = {}) {
  const list = Array.isArray(rows) ? rows : [];
  const newest = byNewest(activityOf);
  const waiting = list.filter((row) => isWaiting(row)).sort(newest);
  const rest = list.filter((row) => !isWaiting(row));
  const pinned = rest.filter((row) => isPinned(row)).sort(newest);
  const others = rest.filter((row) => !isPinned(row)).sort(newest);
  return { waiting, recent: [...pinned, ...others] };
}
