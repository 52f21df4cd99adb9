// The Chats list pane: its head with the New menu and the search field, the
// places of its three views (all orviks, Groups, one orvik), the rows drawn
// near the view of a long list, and the rule that keeps the list still under
// a resting pointer.

import { T } from '../core/vocab.js';
import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { shellGlyph } from '../frame/components.js';
import { rowHtml, setCurrentRow } from '../frame/keyed-list.js';
import { forgetRegion, morphElement } from '../frame/dom-morph.js';
import { createListWindow } from '../frame/list-window.js';
import { chatAllListSections } from '../frame/nav-rail-model.js';
import { chatsHooks } from './chats-hooks.js';
import { activeRoster, chatsEnv } from './chats-data.js';
import { chatClusters } from './chats-clusters.js';
import { chatRequestRow } from './chats-requests.js';
import { listScroller } from './chats-search.js';
import {
  chatContactRollup, chatRailRoster, chatRailSelection, directLineWaitingCount, requestCounts,
} from './chats-rail.js';
import {
  chatDirectRow, chatFeedbackAddRow, chatFeedbackOpenLink, chatGroupRow, chatInvitedGroupRow, chatRowMark, contactRowPlace,
  nameOfOrvik, placeKey,
} from './chats-rows.js';

const esc = escapeHtml;
const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const list = (value) => (Array.isArray(value) ? value : []);
const chats = () => state.chats;
const whole = (value) => Math.max(0, Math.floor(Number(value) || 0));

export const SEARCH_SHORTCUT = 'Ctrl+F';
export const NEW_SHORTCUT = 'Ctrl+N';

// ---------------------------------------------------------------------------
// The list head and the New menu

export function ux7NewButton(from) {
  const open = chats().newMenu?.from === from;
  return `<button type="button" class="list-new" data-ux7-new="${esc(from)}" aria-haspopup="menu" aria-expanded="${open}"`
    + ` aria-label="New contact, group or ORvik" title="New (${NEW_SHORTCUT})">${shellGlyph('compose', { size: 18 })}</button>`;
}

export function ux7NewMenuMarkup(from) {
  const menu = chats().newMenu;
  if (!menu || menu.from !== from) return '';
  if (menu.step === 'pick') {
    const items = chatRailRoster().map((bot) => `<button type="button" role="menuitem" data-ux7-new-contact-for="${esc(bot.orvik_id)}">`
      + `${esc(nameOfOrvik(bot.orvik_id))}</button>`).join('');
    return `<div class="ux7-new-menu" role="menu" data-ux7-new-menu aria-label="For which ORvik?">`
      + `<p class="ux7-new-step">For which ORvik?</p>${items}</div>`;
  }
  return '<div class="ux7-new-menu" role="menu" data-ux7-new-menu aria-label="New">'
    + '<button type="button" role="menuitem" data-ux7-new-item="contact">New contact</button>'
    + '<button type="button" role="menuitem" data-ux7-new-item="group" data-action="newgroup">New group</button>'
    + `<button type="button" role="menuitem" data-ux7-new-item="orvik" data-nav="recruitment">${esc(T('newOrvik'))}</button>`
    + '</div>';
}

export function ux7ListHead({ title, subtitle = '' }) {
  const search = text(chats().search);
  const tail = search
    ? '<button type="button" class="search-clear" data-cv-searchclose aria-label="Clear search">'
      + `${shellGlyph('close', { size: 14 })}</button>`
    : `<kbd class="search-shortcut" aria-hidden="true">${SEARCH_SHORTCUT}</kbd>`;
  return '<div class="list-head"><div class="list-head-top">'
    + `<h2 class="list-title">${esc(title)}</h2><span class="list-new-anchor">${ux7NewButton('list')}${ux7NewMenuMarkup('list')}</span></div>`
    + (subtitle ? `<p class="list-subtitle small-muted">${esc(subtitle)}</p>` : '')
    + `<div class="list-search">${shellGlyph('search', { size: 15 })}<input id="chatSearchInput" type="search" data-cv-search`
    + ' placeholder="Search chats and messages" aria-label="Search chats and messages" aria-keyshortcuts="Control+F"'
    + ` autocomplete="off" spellcheck="false" value="${esc(search)}">${tail}</div></div>`;
}

// ---------------------------------------------------------------------------
// Keeping the list still under the pointer

const pointer = { over: false, x: 0, y: 0 };
let held = null; // { key, places }
let refused = null; // { key, held, body }
let pendingCheck = null; // { rowKey, tops: Map }

// What a place shows: its version when it names one, else its HTML.
const placeShown = (place) => `${place.key}\u0003${place.version ?? rowHtml(place)}`;
const placesHtml = (places) => places.map(placeShown).join('\u0002');

export function chatListPaintKey(selection) {
  const c = chats();
  return JSON.stringify([selection, text(c.selected), text(c.search), c.hiddenGroupsOpen === true, c.pinned ?? {},
    text(state.kvdAddConfirmFor), text(state.kvdAddOpenFrom), state.kvdAddPending === true]);
}

const CHAT_LIST = 'chat-list';

function listBody(doc = globalThis.document) {
  return doc?.querySelector?.(`.list-pane [data-keyed-list="${CHAT_LIST}"]`) ?? null;
}

function rowTops(body) {
  const tops = new Map();
  for (const el of body?.querySelectorAll?.('[data-cv-row]') ?? []) {
    tops.set(el.getAttribute('data-cv-row'), el.getBoundingClientRect().top);
  }
  return tops;
}

function rowUnderPointer(doc = globalThis.document) {
  if (!pointer.over || typeof doc?.elementFromPoint !== 'function') return '';
  const hit = doc.elementFromPoint(pointer.x, pointer.y);
  const wrap = hit?.closest?.('.list-pane .row-wrap');
  return wrap?.querySelector?.('[data-cv-row]')?.getAttribute('data-cv-row') ?? '';
}

const samePlaces = (a, b, count) => {
  if (a.length < count || b.length < count) return false;
  for (let i = 0; i < count; i += 1) if (placeShown(a[i]) !== placeShown(b[i])) return false;
  return true;
};

/** The body to paint: the new one, unless it would move rows under a resting pointer. */
export function chatListBodyMarkup(places, selection) {
  const key = chatListPaintKey(selection);
  const c = chats();
  const resting = pointer.over && held && c.listPaintKey === key;
  let chosen = places;
  // The whole list as one string is megabytes on a long list: it is joined
  // only when a resting pointer makes the comparison matter.
  const body = resting ? placesHtml(places) : '';
  const heldBody = resting ? placesHtml(held.places) : '';
  if (resting && heldBody !== body) {
    if (refused && refused.key === key && refused.held === heldBody && refused.body === body) {
      chosen = held.places;
    } else {
      const under = rowUnderPointer();
      // The places above the row under the pointer must stand as they were;
      // that row itself need only stay in its place, so what it shows (its
      // badge, its time, its line) is painted while the pointer rests on it.
      // The check after the morph puts everything back if it moved all the same.
      const at = under ? held.places.findIndex((place) => place.key === `row:${under}`) : -1;
      const allowed = at >= 0 ? samePlaces(held.places, places, at) && places[at]?.key === held.places[at].key : false;
      if (allowed) pendingCheck = { rowKey: under, tops: rowTops(listBody()), previous: held };
      else {
        refused = { key, held: heldBody, body };
        chosen = held.places;
      }
    }
  }
  held = { key, places: chosen };
  c.listPaintKey = key;
  return listBodyOf(chosen);
}

// ---------------------------------------------------------------------------
// Drawing only the rows near the view

// A long list draws the conversation rows near its view (list-window.js).
// Labels, links and the message search are always drawn, and so are the
// selected and the focused row.
export const WINDOW_FROM_ROWS = 150;

const isRowPlace = (place) => place.key.startsWith('row:');

// The rows a paint keeps drawn wherever they are: the selected one (the focused one is kept by the window).
function keptRowKeys() {
  const kept = new Set();
  const selected = text(chats().selected);
  if (selected) kept.add(`row:${selected}`);
  return kept;
}

const chatWindow = createListWindow({
  list: { listKey: CHAT_LIST, tag: 'div', attrs: 'class="chat-list-body"' },
  scroller: (doc) => listScroller(doc), body: (doc) => listBody(doc), kept: keptRowKeys, isRow: isRowPlace,
  rowHeight: 56, otherHeight: 40, gapClass: 'chat-list-gap', fromRows: WINDOW_FROM_ROWS,
});

/** The places to draw and what they stand for; every place when the list is short or nothing is laid out. */
// The list body with the rows near the view; remembers what it drew.
function listBodyOf(places) {
  return chatWindow.markup(places);
}

/** Draws the rows that came near the view since the last paint of the list, when they differ. */
export function redrawChatListWindow(doc = globalThis.document) {
  return chatWindow.redraw(doc);
}

/** Every conversation row's key in the list's order, drawn or not. */
export function chatListRowKeys(doc = globalThis.document) {
  const whole = chatWindow.whole();
  if (whole) return whole.filter(isRowPlace).map((place) => place.key.slice(4));
  return Array.from(doc?.querySelectorAll?.('.list-pane [data-cv-row]') ?? []).map((el) => el.getAttribute('data-cv-row'));
}

export function listScrolled(event) {
  chatWindow.scrolled(event);
}

/** After the morph: rows that moved under the pointer are put back as they were. */
export function settleChatListPaint() {
  const check = pendingCheck;
  pendingCheck = null;
  const previous = check?.previous;
  if (check && previous) settleHeldRows(check, previous);
  redrawChatListWindow();
}

function settleHeldRows(check, previous) {
  const body = listBody();
  if (!body) return;
  const now = rowTops(body);
  let moved = false;
  if (check.rowKey) {
    const before = check.tops.get(check.rowKey);
    moved = rowUnderPointer() !== check.rowKey || !now.has(check.rowKey) || Math.abs(now.get(check.rowKey) - before) > 0.5;
  } else {
    for (const [rowKey, top] of check.tops) if (now.has(rowKey) && Math.abs(now.get(rowKey) - top) > 0.5) moved = true;
  }
  if (!moved) return;
  const doc = globalThis.document;
  const focusedKey = doc.activeElement?.getAttribute?.('data-cv-row') ?? '';
  const focusedMenu = doc.activeElement?.getAttribute?.('data-ux7-rowmenu') ?? '';
  const scroller = body.closest('.list-scroll');
  const scrollTop = scroller?.scrollTop ?? 0;
  refused = { key: previous.key, held: placesHtml(previous.places), body: placesHtml(held.places) };
  morphElement(body, listBodyOf(previous.places));
  held = previous;
  if (scroller) scroller.scrollTop = scrollTop;
  forgetRegion(doc.querySelector('[data-shell-gallery]'));
  const wanted = focusedKey || focusedMenu;
  if (wanted) {
    const attr = focusedKey ? 'data-cv-row' : 'data-ux7-rowmenu';
    const byKey = new Map(Array.from(body.querySelectorAll(`[${attr}]`)).map((el) => [el.getAttribute(attr), el]));
    byKey.get(wanted)?.focus();
  }
}

export function trackPointer(event) {
  if (event.pointerType === 'touch') return;
  const inside = event.target?.closest?.('.list-pane .list-scroll');
  if (inside) {
    pointer.over = true;
    pointer.x = event.clientX;
    pointer.y = event.clientY;
    return;
  }
  leaveList();
}

export function leaveList() {
  if (!pointer.over) return;
  pointer.over = false;
  refused = null;
  if (state.view === 'chats') chatsEnv.render();
}

// ---------------------------------------------------------------------------
// The list pane

function labelPlace(id, words) {
  return { key: `label:${id}`, html: `<h3 class="chat-section-label" data-stable-key="label:${esc(id)}">${esc(words)}</h3>` };
}

const emptyPlace = (words) => ({ key: 'empty', html: `<p class="chat-list-empty small-muted" data-stable-key="empty">${esc(words)}</p>` });

const rowPlace = (row, html) => ({ key: placeKey(row.key), html });

const newestFirst = (a, b) => (Number(b.lastActivityAt) || 0) - (Number(a.lastActivityAt) || 0);
// An orvik's list joins two clusters: the rows the owner pinned stay above the rest there too.
const pinnedThenNewest = (a, b) => (chats().pinned?.[b.key] === true ? 1 : 0) - (chats().pinned?.[a.key] === true ? 1 : 0)
  || newestFirst(a, b);

function allPlaces(clusters) {
  const searching = Boolean(text(chats().search).trim());
  const whole = chatClusters({ filterSet: {}, search: '' });
  const counts = requestCounts();
  const waitingOf = (row) => directLineWaitingCount(row.bot, counts) + chatContactRollup(row.bot?.orvik_id, whole).waiting;
  const { waiting, recent } = chatAllListSections(clusters.directLines, {
    isWaiting: (row) => waitingOf(row) > 0,
    isPinned: (row) => chats().pinned?.[row.key] === true,
  });
  const places = [];
  if (waiting.length) places.push(labelPlace('waiting', 'Waiting for you'));
  for (const row of [...waiting, ...recent]) places.push(rowPlace(row, chatDirectRow(row, { inAll: true, clusters: whole })));
  if (searching) {
    const found = [...clusters.groups, ...clusters.conversations, ...clusters.serviceAccounts].sort(newestFirst);
    for (const row of found) places.push(conversationRowPlace(row, { via: true }));
  }
  if (!places.length) places.push(emptyPlace(searching ? 'No conversations match your search.' : 'Your ORviks appear here.'));
  if (!searching) {
    const open = chatFeedbackOpenLink(whole);
    if (open) places.push(open);
    else {
      // Offered to the orvik the owner stands on, as every other door offers it to the orvik in view.
      const rail = chatRailRoster();
      const selected = rail.find((bot) => bot.orvik_id === text(state.selectedOrvikId)) ?? rail[0];
      if (selected && chatsHooks.feedbackLineOffered(selected)) places.push(chatFeedbackAddRow(selected, { inAll: true }));
    }
  }
  return places;
}

function conversationRowPlace(row, { via = false } = {}) {
  if (row.kind === 'group') return rowPlace(row, chatGroupRow(row));
  if (row.kind === 'request') return rowPlace(row, chatRequestRow(row));
  return contactRowPlace(row, { via });
}

function groupPlaces(clusters) {
  const searching = Boolean(text(chats().search).trim());
  const places = clusters.groups.map((row) => rowPlace(row, chatGroupRow(row)));
  const memberships = new Set([...clusters.groups, ...clusters.hiddenGroups].map((row) => row.groupId));
  const invited = list(chatsHooks.invitedRooms()).filter((room) => !memberships.has(text(room?.groupId)));
  for (const room of invited) places.push({ key: `invited:${text(room?.groupId)}`, html: chatInvitedGroupRow(room) });
  if (!places.length && !clusters.hiddenGroups.length) {
    places.push(emptyPlace(searching ? 'No groups match your search.' : 'No groups yet — start one for a project.'));
  }
  if (clusters.hiddenGroups.length) {
    const html = chatsHooks.removedRoomsMarkup(clusters);
    if (html) places.push({ key: 'removed-rooms', html: `<div data-stable-key="removed-rooms">${html}</div>` });
  }
  return places;
}

function orvikPlaces(clusters, orvikId) {
  const searching = Boolean(text(chats().search).trim());
  const places = clusters.directLines.filter((row) => row.bot?.orvik_id === orvikId)
    .map((row) => rowPlace(row, chatDirectRow(row, { clusters })));
  const contacts = [...clusters.conversations.filter((row) => (row.kind === 'request' ? row.orvikId : row.identity) === orvikId),
    ...clusters.serviceAccounts.filter((row) => row.identity === orvikId)].sort(pinnedThenNewest);
  for (const row of contacts) places.push(conversationRowPlace(row));
  const bot = activeRoster().find((one) => one.orvik_id === orvikId);
  if (!searching && bot && !contacts.some((row) => row.feedbackLine) && chatsHooks.feedbackLineOffered(bot)) {
    places.push(chatFeedbackAddRow(bot));
  }
  if (!places.length) places.push(emptyPlace(searching ? 'Nothing here matches your search.' : 'No conversations yet.'));
  return places;
}

function orvikSubtitle(bot) {
  if (!bot) return '';
  const connected = chatsHooks.aiChatConnected(bot);
  if (connected === true) return 'Connected to an AI chat';
  if (connected === false) return 'Not connected to an AI chat';
  return "Can't tell if an AI chat is connected";
}

export function chatListPane(clusters) {
  const selection = chatRailSelection();
  let title = 'Chats';
  let subtitle = '';
  let places;
  let view = 'all';
  if (selection === 'groups') {
    title = 'Groups';
    view = 'groups';
    places = groupPlaces(clusters);
  } else if (selection !== 'all') {
    const bot = activeRoster().find((one) => one.orvik_id === selection);
    title = text(bot?.codename) || 'ORvik';
    subtitle = orvikSubtitle(bot);
    view = 'orvik';
    places = orvikPlaces(clusters, selection);
  } else places = allPlaces(clusters);
  const open = text(chats().selected);
  setCurrentRow(CHAT_LIST, open ? placeKey(open) : '', chatRowMark);
  const search = chatsHooks.searchSection(text(chats().search));
  if (search) places.push({ key: 'message-search', html: `<div data-stable-key="message-search">${search}</div>` });
  const error = text(chats().summariesError);
  return `<section class="list-pane" data-chat-list-view="${view}">${ux7ListHead({ title, subtitle })}`
    + (error ? `<p class="chat-list-alert" role="alert">${esc(error)}</p>` : '')
    + `<div class="list-scroll">${chatListBodyMarkup(places, selection)}</div></section>`;
}

