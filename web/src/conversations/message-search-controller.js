// The Chats search field's message search: every change restarts a 250 ms
// wait, then one search across all orviks; an answer for anything but the
// field's current query is dropped. And the route frames that let Back
// return from an opened hit to the list exactly as it was.

import {
  createGlobalMessageSearchGate, globalMessageSearchCoverage, globalMessageSearchNotice, globalMessageSearchQuery,
  GLOBAL_MESSAGE_SEARCH_LIMIT, normalizeGlobalMessageSearchRows,
} from './conversation-list-model.js';

export const MESSAGE_SEARCH_UNAVAILABLE =
  "Message search isn't available right now. Conversation-name search still works.";

/** The state of one query before anything came back. */
export function emptyMessageSearch(query = '') {
  return { query, rows: [], loading: false, loaded: false, error: '', coverage: globalMessageSearchCoverage(null) };
}

/**
 * `chats` is the screen's state (`search`, `messageSearch`); `search` sends
 * one query; `roster` gives the rows failed orviks are named from at the
 * moment an answer lands; `repaint` draws.
 */
export function createMessageSearchController({ chats, search, roster = () => [], repaint = () => {}, gate } = {}) {
  const searchGate = gate ?? createGlobalMessageSearchGate();
  const fieldQuery = () => globalMessageSearchQuery(chats.search);

  function cancel() {
    searchGate.invalidate();
    chats.messageSearch = emptyMessageSearch('');
  }

  function schedule(value) {
    const query = globalMessageSearchQuery(value);
    if (!query) {
      cancel();
      return;
    }
    chats.messageSearch = emptyMessageSearch(query);
    searchGate.schedule(async (generation) => {
      if (!searchGate.isCurrent(generation)) return;
      chats.messageSearch = { ...emptyMessageSearch(query), loading: true };
      repaint();
      const stale = () => !searchGate.isCurrent(generation) || fieldQuery() !== query;
      try {
        const answer = await search({ query, limit: GLOBAL_MESSAGE_SEARCH_LIMIT });
        if (stale()) return;
        const rows = normalizeGlobalMessageSearchRows(answer);
        const coverage = globalMessageSearchCoverage(answer);
        chats.messageSearch = {
          query, rows, loading: false, loaded: true, coverage,
          error: globalMessageSearchNotice(coverage, roster(), { hasResults: rows.length > 0 }),
        };
      } catch {
        if (stale()) return;
        chats.messageSearch = { ...emptyMessageSearch(query), loaded: true, error: MESSAGE_SEARCH_UNAVAILABLE };
      }
      repaint();
    });
  }

  return { schedule, cancel };
}

/** What the results section shows under its hits. */
export function messageSearchFootnote(messageSearch) {
  if (messageSearch?.loading) return 'Searching message history…';
  if (messageSearch?.loaded && messageSearch.rows.length === 0 && messageSearch.coverage?.canClaimNoMatches) {
    return 'No matching messages.';
  }
  return '';
}

// The screen keeps its filter as a set of ids; a list is copied as a list.
const copyFilter = (filter) => (Array.isArray(filter) ? [...filter] : { ...(filter ?? {}) });

const copySearch = (search) => ({ ...search, rows: [...(search?.rows ?? [])], coverage: { ...(search?.coverage ?? {}) } });

/** Remembers the list as it is before a hit opens its conversation. */
export function pushSearchRoute(chats, { targetKey, listScrollTop = 0, focus }) {
  const frame = {
    targetKey,
    searchOpen: chats.searchOpen,
    search: chats.search,
    filterSet: copyFilter(chats.filterSet),
    railView: chats.railView,
    messageSearch: copySearch(chats.messageSearch),
    selected: chats.selected,
    listScrollTop,
    focus: { orvikId: focus?.orvikId, contactId: focus?.contactId, messageId: focus?.messageId },
  };
  chats.searchRouteStack = [...(chats.searchRouteStack ?? []), frame];
  return frame;
}

/**
 * Back: the top frame's list restored (its selection is left to the caller's
 * one selection writer, with the scroll offset and focus); null when there
 * is no frame.
 */
export function popSearchRoute(chats) {
  const stack = chats.searchRouteStack ?? [];
  if (stack.length === 0) return null;
  const frame = stack[stack.length - 1];
  chats.searchRouteStack = stack.slice(0, -1);
  chats.searchOpen = frame.searchOpen;
  chats.search = frame.search;
  chats.filterSet = copyFilter(frame.filterSet);
  chats.railView = frame.railView;
  chats.messageSearch = copySearch(frame.messageSearch);
  chats.messageJump = null;
  return frame;
}
