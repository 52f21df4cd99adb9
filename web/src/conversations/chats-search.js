// The Chats search field's message search on the screen: the field's typing
// into the one search gate, the results section under the conversation
// rows, opening a hit in its conversation and the banner whose Back returns
// to the list exactly as it was: query, filters, rail, selection, scroll
// and the focused hit.

import { state, bots, timeLabel } from '../core/app-state.js';
import { escapeHtml, isolatedText, markedText, searchWordsPattern } from '../core/markup.js';
import { desktopMessageSearch } from '../core/projection-api.js';
import { showToast } from '../frame/navigation.js';
import { rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { contactKey, globalMessageSearchQuery, GLOBAL_MESSAGE_SEARCH_LIMIT } from './conversation-list-model.js';
import {
  createMessageSearchController, emptyMessageSearch, messageSearchFootnote, popSearchRoute, pushSearchRoute,
} from './message-search-controller.js';
import { chatsEnv } from './chats-data.js';
import { chatRowByKeyUnfiltered } from './chats-clusters.js';
import { openConversation, selectConversationKey } from './chats-opening.js';
import { fillChatsHooks } from './chats-hooks.js';

const esc = escapeHtml;
const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const chats = () => state.chats;

export const SEARCH_HIT_CHANGED =
  'That search result changed before it could be opened. Search again to refresh it.';
export const SEARCH_HIT_UNAVAILABLE =
  'That conversation is not available on this device, so the message was not opened.';
export const SEARCH_TARGET_MISSED = 'That exact message could not be opened. Try searching again.';

const env = {
  setRail: () => {},
  requestFrame: (fn) => (globalThis.requestAnimationFrame ?? ((cb) => globalThis.setTimeout(cb, 0)))(fn),
};

let controller = null;
function searchController() {
  if (!controller) {
    controller = createMessageSearchController({
      chats: chats(),
      search: ({ query, limit }) => desktopMessageSearch({ query, limit }),
      roster: () => bots(),
      repaint: () => chatsEnv.render(),
    });
  }
  return controller;
}

// The state object is replaced by some page tests; the controller follows it.
let boundChats = null;
function current() {
  if (boundChats !== chats()) {
    boundChats = chats();
    controller = null;
  }
  chats().messageSearch ??= emptyMessageSearch('');
  return searchController();
}

export const scheduleGlobalMessageSearch = (value) => current().schedule(value);
export const cancelGlobalMessageSearch = () => current().cancel();

/** The toast of a jump that could not be honoured. */
export function messageSearchNavigationFailure(body = SEARCH_TARGET_MISSED) {
  showToast('Message not opened', body || SEARCH_TARGET_MISSED, 'amber');
}

/** Every change of the search field; nothing is sent while an input method composes. */
export function searchFieldInput(target, event) {
  const c = chats();
  c.search = target.value;
  c.searchOpen = Boolean(target.value);
  if (event?.isComposing === true) {
    cancelGlobalMessageSearch();
    return;
  }
  scheduleGlobalMessageSearch(target.value);
  const caret = [target.selectionStart, target.selectionEnd];
  chatsEnv.render();
  const field = globalThis.document?.getElementById('chatSearchInput');
  if (field) {
    field.focus();
    if (caret[0] !== null && caret[0] !== undefined) field.setSelectionRange?.(caret[0], caret[1]);
  }
}

/**
 * The close of the search: the field emptied and the message search
 * cancelled. A hit opened before keeps its way back: Back to results
 * brings the search it came from back with its list.
 */
export function closeChatSearch() {
  const c = chats();
  c.search = '';
  c.searchOpen = false;
  cancelGlobalMessageSearch();
}

const botOf = (orvikId) => bots().find((bot) => bot?.orvik_id === orvikId) ?? null;

// Where a long snippet's first match lies past its first line, it is shown
// from a word shortly before the match, so the marked word is on screen.
const SNIPPET_LEAD = 24;
export function snippetAroundMatch(snippet, query) {
  const found = searchWordsPattern(query)?.exec(snippet);
  if (!found || found.index <= SNIPPET_LEAD * 2) return snippet;
  const from = snippet.lastIndexOf(' ', found.index - SNIPPET_LEAD);
  const start = from < 0 ? found.index - SNIPPET_LEAD : from + 1;
  return `…${snippet.slice(start)}`;
}

// The hit's snippet with the searched words marked, or the page's own words.
function hitSnippet(hit, query) {
  const snippet = text(hit.snippet);
  return snippet ? markedText(snippetAroundMatch(snippet, query), query) : 'Matched message';
}

function hitButton(hit, index, query) {
  const bot = botOf(hit.orvikId);
  const mark = rosterIdentityMark(bot ?? { orvik_id: '' }, 34);
  const row = chatRowByKeyUnfiltered(contactKey(hit.orvikId, hit.contactId));
  const name = (row?.kind === 'contact' ? text(row.name) : '') || hit.contactId;
  const sideWord = hit.direction === 'outgoing' ? 'Sent' : 'Received';
  const orvikName = text(bot?.codename) || hit.orvikId;
  return `<button type="button" class="row chat-search-hit" data-cv-message-search-hit="${index}"`
    + ` data-message-orvik-id="${esc(hit.orvikId)}" data-message-contact-id="${esc(hit.contactId)}"`
    + ` data-message-id="${esc(hit.messageId)}">${mark}<span class="chat-row-main">`
    + `<span class="chat-row-title">${isolatedText(name)}</span><span class="chat-row-sub">${hitSnippet(hit, query)}</span>`
    + `</span><span class="chat-row-when">${hit.createdAt ? esc(timeLabel(hit.createdAt)) : ''} ${esc(sideWord)} · `
    + `${isolatedText(orvikName)}</span></button>`;
}

/** The results section under the conversation rows, while the query has two characters or more. */
export function chatMessageSearchSection() {
  const query = globalMessageSearchQuery(chats().search);
  if (!query) return '';
  const stored = chats().messageSearch ?? emptyMessageSearch('');
  const rows = stored.query === query ? stored.rows.slice(0, GLOBAL_MESSAGE_SEARCH_LIMIT) : [];
  const note = stored.query === query ? messageSearchFootnote(stored) : '';
  return '<div data-global-message-search-results><h3 class="sect-label">Messages — across all your ORviks</h3>'
    + rows.map((row, index) => hitButton(row, index, query)).join('')
    + (note ? `<p class="small-muted chat-search-note">${esc(note)}</p>` : '')
    + (stored.query === query && stored.error
      ? `<div class="projection-alert compact-alert" role="alert">${esc(stored.error)}</div>` : '')
    + '</div>';
}

export function listScroller(doc = globalThis.document) {
  return doc?.querySelector?.('.list-pane .list-scroll') ?? null;
}

/** Opens one hit in its conversation, remembering the list for Back; false when it cannot. */
export function openMessageSearchResult(hit) {
  const orvikId = text(hit?.orvikId);
  const contactId = text(hit?.contactId);
  const key = contactKey(orvikId, contactId);
  const row = orvikId && contactId ? chatRowByKeyUnfiltered(key) : null;
  if (!row || row.kind !== 'contact' || row.identity !== orvikId || row.contactId !== contactId) {
    messageSearchNavigationFailure(SEARCH_HIT_UNAVAILABLE);
    chatsEnv.render();
    return false;
  }
  pushSearchRoute(chats(), { targetKey: key, listScrollTop: listScroller()?.scrollTop ?? 0,
    focus: { orvikId, contactId, messageId: text(hit.messageId) } });
  chats().messageJump = { orvikId, contactId, messageId: text(hit.messageId) };
  // The hit's conversation stays open even where the name filter hides its row.
  chats().searchRouteKey = key;
  openConversation(key, { setRail: env.setRail });
  return true;
}

/** Scrolls to and focuses the jump's message once it is drawn; says so when it is not there. */
export function focusMessageSearchTarget(target, doc = globalThis.document) {
  const jump = chats().messageJump;
  const silent = target?.silentOnMiss === true || jump?.silentOnMiss === true;
  const same = jump && jump.orvikId === target?.orvikId && jump.contactId === target?.contactId
    && jump.messageId === target?.messageId;
  if (same) chats().messageJump = null;
  const anchor = `c:${text(target?.orvikId)}:${text(target?.contactId)}:${text(target?.messageId)}`;
  const element = Array.from(doc?.querySelectorAll?.('[data-cv-mid]') ?? [])
    .find((one) => one.getAttribute('data-cv-mid') === anchor);
  if (element) {
    element.scrollIntoView?.({ block: 'center' });
    element.focus?.({ preventScroll: true });
    return true;
  }
  if (!silent) {
    messageSearchNavigationFailure(SEARCH_TARGET_MISSED);
    chatsEnv.render();
  }
  return false;
}

/**
 * Brings one conversation element to the owner: the element of the plan's
 * `selector`, else the first `[data-cv-mid]` whose value is the plan's
 * `anchor`, scrolled to the middle of the view and focused without a second
 * scroll. False, silently, when it is not on screen.
 */
export function focusConversationAnchor(plan, doc = globalThis.document) {
  const selector = typeof plan?.selector === 'string' ? plan.selector : '';
  const anchor = typeof plan?.anchor === 'string' ? plan.anchor : '';
  let element = null;
  try {
    element = selector ? doc?.querySelector?.(selector) ?? null : null;
  } catch {
    element = null;
  }
  if (!element && anchor) {
    element = Array.from(doc?.querySelectorAll?.('[data-cv-mid]') ?? []).find((one) => one.getAttribute('data-cv-mid') === anchor)
      ?? null;
  }
  if (!element) return false;
  element.scrollIntoView?.({ block: 'center' });
  element.focus?.({ preventScroll: true });
  return true;
}

/** The banner drawn on top of the open conversation while a route frame exists. */
export function chatSearchBackMarkup() {
  if (!(chats().searchRouteStack ?? []).length) return '';
  return '<div class="banner" data-chat-search-route><span aria-hidden="true">↩</span>'
    + '<span class="banner-title">Opened from message search</span>'
    + '<button type="button" class="quiet-action small" data-chat-search-back>Back to results</button></div>';
}

/** Back: the list as it was when the hit was opened. */
export function backFromChatSearchRoute() {
  const frame = popSearchRoute(chats());
  if (!frame) return;
  const stack = chats().searchRouteStack ?? [];
  chats().searchRouteKey = stack.length ? stack[stack.length - 1].targetKey : '';
  selectConversationKey(frame.selected);
  chatsEnv.render();
  env.requestFrame(() => {
    const scroller = listScroller();
    if (scroller) scroller.scrollTop = frame.listScrollTop;
    const wanted = frame.focus;
    Array.from(globalThis.document?.querySelectorAll?.('[data-cv-message-search-hit]') ?? [])
      .find((el) => el.getAttribute('data-message-orvik-id') === wanted.orvikId
        && el.getAttribute('data-message-contact-id') === wanted.contactId
        && el.getAttribute('data-message-id') === wanted.messageId)?.focus();
  });
}

/** Puts the banner right after the pane's opening tag. */
export function withSearchBanner(paneHtml) {
  const banner = chatSearchBackMarkup();
  if (!banner || !paneHtml) return paneHtml;
  const end = paneHtml.indexOf('>');
  return end < 0 ? paneHtml : `${paneHtml.slice(0, end + 1)}${banner}${paneHtml.slice(end + 1)}`;
}

export const SEARCH_CONVERSATION_CASES = [
  ['[data-cv-message-search-hit]', (element) => {
    const index = Number(element.getAttribute('data-cv-message-search-hit'));
    const hit = Number.isInteger(index) ? chats().messageSearch?.rows?.[index] : null;
    if (!hit) {
      messageSearchNavigationFailure(SEARCH_HIT_CHANGED);
      chatsEnv.render();
      return;
    }
    openMessageSearchResult(hit);
  }],
  ['[data-chat-search-back]', () => backFromChatSearchRoute()],
];

/** The jump's message once a paint has drawn it: scrolled to and focused, once. */
export function settleMessageJump(doc = globalThis.document) {
  const jump = chats().messageJump;
  if (!jump || state.view !== 'chats') return false;
  const anchor = `c:${text(jump.orvikId)}:${text(jump.contactId)}:${text(jump.messageId)}`;
  const drawn = Array.from(doc?.querySelectorAll?.('[data-cv-mid]') ?? [])
    .some((one) => one.getAttribute('data-cv-mid') === anchor);
  return drawn ? focusMessageSearchTarget(jump, doc) : false;
}

/** Binds the rail writer, fills the results section of the list and follows the jump after each paint. */
export function installChatsSearch({ setRail, requestFrame, frameHooks } = {}) {
  if (typeof setRail === 'function') env.setRail = setRail;
  if (typeof requestFrame === 'function') env.requestFrame = requestFrame;
  fillChatsHooks({ searchSection: () => chatMessageSearchSection() });
  // In the next frame, once the paint has set each stream's place: the jump's
  // scroll is the last word, so the place does not take the reader back.
  frameHooks?.afterPaint?.push(() => { if (chats().messageJump) env.requestFrame(() => settleMessageJump()); });
}
