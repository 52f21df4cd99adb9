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
 *   perOrvik?: Record<string, {waiting?: number, new?: boolean, connected?: boolean}>,
 *   groupsWaiting?: number, groupsNew?: boolean}} input
 */
export function chatRailModel({ roster = [], selection = 'all', expanded = false, perOrvik = {},
  groupsWaiting = 0, groupsNew = false } = {}) {
  const own = (id) => (perOrvik && Object.prototype.hasOwnProperty.call(perOrvik, id) ? perOrvik[id] : null);
  // Each orvik's facts are read once: with thousands of orviks the sums
  // below and the items are one pass, not one per question.
  const active = [];
  const wanted = String(selection ?? '');
  let holdsWanted = false;
  let allCount = 0;
  let anyNew = groupsNew === true;
  for (const row of Array.isArray(roster) ? roster : []) {
    const id = idOf(row);
    if (!id || isArchived(row)) continue;
    const facts = own(id);
    const entry = { row, id, waiting: wholeCount(facts?.waiting), fresh: facts?.new === true, connected: facts?.connected === true };
    active.push(entry);
    allCount += entry.waiting;
    anyNew ||= entry.fresh;
    holdsWanted ||= id === wanted;
  }
  const chosen = wanted === 'groups' ? 'groups' : holdsWanted ? wanted : 'all';
  const groupsCount = wholeCount(groupsWaiting);
  const items = [
    { kind: 'all', selected: chosen === 'all', count: allCount, dot: allCount === 0 && anyNew },
    { kind: 'groups', selected: chosen === 'groups', count: groupsCount, dot: groupsCount === 0 && groupsNew === true },
  ];

  const folds = active.length > RAIL_FOLD_LIMIT;
  const shown = folds && !expanded ? active.slice(0, RAIL_FOLD_LIMIT) : active;
  for (const { row, id, waiting, fresh, connected } of shown) {
    items.push({ kind: 'orvik', orvikId: id, name: nameOf(row), selected: chosen === id,
      count: waiting, dot: waiting === 0 && fresh, connected });
  }

  let fold = null;
  if (folds) {
    const hidden = expanded ? [] : active.slice(RAIL_FOLD_LIMIT);
    const count = hidden.reduce((sum, one) => sum + one.waiting, 0);
    fold = {
      action: expanded ? 'collapse' : 'expand',
      label: expanded ? 'Show less' : 'Show more',
      count,
      dot: count === 0 && hidden.some((one) => one.fresh),
      holdsSelection: hidden.some((one) => one.id === chosen),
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
