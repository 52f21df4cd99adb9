// The Chats screen: the facts the frame's rail draws for each orvik, the
// Chats setting of work session summaries, the New menu's opening, the Info
// panel, the conversation beside the list with its side panels, and the
// screen's clicks, keyboard shortcuts and installation. The list pane
// stands in chats-list.js, its rows in chats-rows.js, what the rail has
// chosen and what waits in chats-rail.js. It draws what chats-clusters.js
// assembles; what other parts of the page own comes through chatsHooks.

import { T } from '../core/vocab.js';
import { bots, persistChatPrefs, state } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { presentServiceAlert } from '../core/error-presentation.js';
import { shellGlyph } from '../frame/components.js';
import { isTabKey, MODAL_DIALOGS, openModals } from '../frame/keyboard.js';
import { enterChatsView, loadingOrEmpty, onEnterChats, setChatsWaitingCounter } from '../frame/navigation.js';
import { chatSplitterMarkup, clampChatListWidth } from '../frame/chat-splitter-model.js';
import { emptyConversationPane, measuredChatWrapWidth, registerChatSidePanels } from '../frame/screens.js';
import { renderOrvikIdentityIcon, rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { chatOnlineCount, directKey } from './conversation-list-model.js';
import { takeConversationScroll } from '../frame/conversation-pieces.js';
import { STREAM_COLUMN_MAX_PX } from '../core/conversation-stream-model.js';
import { workSessionSummaryRow } from './work-session-summary-model.js';
import { chatsHooks } from './chats-hooks.js';
import { chatsEnv } from './chats-data.js';
import { freshenChatSummaries } from './chats-summaries.js';
import { chatClusters } from './chats-clusters.js';
import {
  chatsPaintReads, chatsTick, ensureChatSelection, enterChatsReads, openConversation, selectConversationKey, syncReadFocus,
} from './chats-opening.js';
import { chatRowForTarget } from './chats-contacts.js';
import { chatRequestPane } from './chats-requests.js';
import {
  closeChatSearch, installChatsSearch, SEARCH_CONVERSATION_CASES, searchFieldInput, withSearchBanner,
} from './chats-search.js';
import { CHATS_ACTION_CASE_ORDER, orderChatsCases } from './chats-case-order.js';
import {
  chatRailRoster, chatRailSelection, directLineWaitingCount, NO_ROLLUP, requestCounts, rollupsOf, setChatRail,
} from './chats-rail.js';
import {
  chatListPane, chatListRowKeys, leaveList, listScrolled, settleChatListPaint, trackPointer,
} from './chats-list.js';
import { memo, nameOfOrvik } from './chats-rows.js';

export const UX7_INFO_WIDTH = 300;
export const UX7_INFO_OVERLAY_BELOW = 1_200;

const esc = escapeHtml;
const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const list = (value) => (Array.isArray(value) ? value : []);
const chats = () => state.chats;
const whole = (value) => Math.max(0, Math.floor(Number(value) || 0));
const CHATS_HEADING = '<h1 class="sr-only">Chats</h1>';

// ---------------------------------------------------------------------------
// The rail's facts

// One orvik's facts on the rail. Whether it is connected to an AI chat is
// read only of the few orviks the rail draws: asked, not made for thousands.
class RailFacts {
  constructor(bot, waiting, fresh) {
    this.bot = bot;
    this.waiting = waiting;
    this.new = fresh;
  }

  get connected() {
    return chatsHooks.aiChatConnected(this.bot) === true;
  }

  // The orvik's own mark, as its Chats rows draw it: the rail tells orviks
  // apart by it, not only by the name under it. The rail shows a tip of its
  // own, so the mark carries no hover title.
  get mark() {
    const key = `${text(this.bot?.orvik_id)}\u0000${text(this.bot?.display_name)}`;
    return memo('rail-mark', key, () => rosterIdentityMark(this.bot, RAIL_MARK_SIZE, { titled: false }));
  }
}

const RAIL_MARK_SIZE = 26;

// What the rail asked each orvik's Direct line last: its decisions waiting,
// kept while the orvik's row, the connection requests and what the line's
// parts count from stand, until the time the parts said they stand by time
// alone (an expiry, the next ask of a read). A new roster with one orvik
// changed asks that one orvik; every other keeps its count.
const railDecisions = new Map();

function railDecisionTotal(bot, counts, generation, now) {
  const id = bot.orvik_id;
  const was = railDecisions.get(id);
  if (was !== undefined && was.bot === bot && was.counts === counts && was.generation === generation && now < was.until) {
    return was.total;
  }
  const total = directLineWaitingCount(bot, counts);
  // Asked after the count: the count may have started a read, which holds it until the read ends.
  const until = Number(chatsHooks.directLineWaitingUntil(bot)) || 0;
  railDecisions.set(id, { bot, counts, generation, until, total });
  return total;
}

// The orviks gone from the roster leave the kept counts.
function forgetGoneDecisions(roster) {
  if (railDecisions.size <= roster.length) return;
  const listed = new Set(roster.map((bot) => bot.orvik_id));
  for (const id of railDecisions.keys()) if (!listed.has(id)) railDecisions.delete(id);
}

// The rail's facts as last made: an orvik whose row, count and new mark
// read as they did keeps its facts, and a paint in which none changed, in
// the same order, gets the very facts of the paint before.
let railHeld = null;

/** The facts the frame's rail draws for each orvik and for Groups. */
export function chatRailFacts() {
  if (!state.projection) return { perOrvik: new Map(), groupsNew: false, waiting: 0 };
  // The rail reads each orvik's own line, never the lines' order.
  const clusters = chatClusters({ filterSet: {}, search: '', directOrder: false });
  // Each orvik's Direct line and phones' unread, found in one pass rather than
  // by a search of every row per orvik (thousands of orviks on the rail).
  const directOf = new Map();
  for (const row of clusters.directLines) {
    const id = row.bot?.orvik_id;
    if (!directOf.has(id)) directOf.set(id, row);
  }
  const phonesUnread = new Map();
  for (const row of clusters.ownerPhones) {
    phonesUnread.set(row.identity, (phonesUnread.get(row.identity) ?? 0) + whole(row.unread));
  }
  const rollups = rollupsOf(clusters);
  const counts = requestCounts();
  const roster = chatRailRoster();
  const generation = chatsHooks.directLineWaitingGeneration();
  const now = Date.now();
  const held = railHeld;
  const heldFacts = held?.facts.perOrvik;
  // Each orvik's facts, in the roster's order: kept where they read as they did.
  const entries = new Array(roster.length);
  let same = held !== null && held.entries.length === roster.length;
  for (let at = 0; at < roster.length; at += 1) {
    const bot = roster[at];
    const id = bot.orvik_id;
    const rollup = rollups.get(id) ?? NO_ROLLUP;
    const waiting = railDecisionTotal(bot, counts, generation, now) + rollup.waiting;
    const fresh = whole(directOf.get(id)?.unread) > 0 || rollup.fresh || (phonesUnread.get(id) ?? 0) > 0;
    const was = heldFacts?.get(id);
    const facts = was !== undefined && was.bot === bot && was.waiting === waiting && was.new === fresh ? was
      : new RailFacts(bot, waiting, fresh);
    entries[at] = facts;
    same &&= facts === held.entries[at];
  }
  forgetGoneDecisions(roster);
  const groupsNew = clusters.groups.some((row) => whole(row.unread) > 0 || whole(row.collabUnseen) > 0);
  if (same && held.facts.groupsNew === groupsNew) return held.facts;
  const facts = { perOrvik: heldFacts, groupsNew, roster, waiting: held?.facts.waiting ?? 0 };
  if (!keptInPlace(facts, held, entries)) {
    // By orvik id in a map: thousands of keys make a plain object slow to fill.
    facts.perOrvik = new Map();
    for (const one of entries) facts.perOrvik.set(one.bot.orvik_id, one);
    // An orvik listed twice counts once, as its one entry of the facts does.
    facts.waiting = 0;
    for (const one of facts.perOrvik.values()) facts.waiting += whole(one.waiting);
  }
  railHeld = { facts, entries };
  return facts;
}

// The orviks standing where they stood, each listed once: the changed
// entries are written into the map the facts had, and the sum moves by what
// they changed. Else nothing is written, and false is answered.
function keptInPlace(facts, held, entries) {
  if (!held || held.entries.length !== entries.length || held.facts.perOrvik.size !== entries.length) return false;
  const changed = [];
  for (let at = 0; at < entries.length; at += 1) {
    const was = held.entries[at];
    if (entries[at] === was) continue;
    if (entries[at].bot.orvik_id !== was.bot.orvik_id) return false;
    changed.push(at);
  }
  for (const at of changed) {
    const was = held.entries[at];
    facts.perOrvik.set(was.bot.orvik_id, entries[at]);
    facts.waiting += whole(entries[at].waiting) - whole(was.waiting);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Settings: work-session summaries

/** The Chats setting of work-session summaries, drawn in Settings › Notifications. */
export function chatSummariesPanel() {
  const on = chats().wrapUps !== false;
  const { title, body } = workSessionSummaryRow(T('handlerLine'));
  return '<section class="chat-summaries-panel" aria-labelledby="chat-summaries-heading" data-chat-summaries>'
    + `<h3 class="chat-summaries-heading" id="chat-summaries-heading">${esc("In your ORviks' chats")}</h3>`
    + '<div class="notify-strip" data-work-session-summaries><div class="notify-strip-text">'
    + `<p class="notify-title">${esc(title)}</p><p class="notify-line">${esc(body)}</p></div>`
    + `<button type="button" class="switch" role="switch" aria-checked="${on}" aria-label="${esc(title)}"`
    + ` data-cv-wrapups="${on ? 'off' : 'on'}"><span class="switch-knob" aria-hidden="true"></span></button></div></section>`;
}

export function ux7OpenNewMenu(from = 'list') {
  chats().newMenu = { step: 'menu', from };
  chatsEnv.render();
  globalThis.document?.querySelector('[data-ux7-new-menu] [role="menuitem"]')?.focus();
}

export function ux7CloseNewMenu({ focusButton = false } = {}) {
  const from = chats().newMenu?.from;
  chats().newMenu = null;
  chatsEnv.render();
  if (focusButton && from) {
    Array.from(globalThis.document?.querySelectorAll('[data-ux7-new]') ?? [])
      .find((el) => el.getAttribute('data-ux7-new') === from)?.focus();
  }
}

// ---------------------------------------------------------------------------
// The Info panel

export function ux7InfoInFlowWidth(row) {
  if (!chats().infoOpen || !row || row.kind === 'direct') return 0;
  return (Number(globalThis.window?.innerWidth) || 0) >= UX7_INFO_OVERLAY_BELOW ? UX7_INFO_WIDTH : 0;
}

export function ux7InfoMenuVerb(row, verb, label = '') {
  const item = list(chatsHooks.rowMenuVerbs(row)).find((one) => one?.verb === verb);
  if (!item) return '';
  return `<button type="button" class="quiet-action" ${esc(item.attr)}="${esc(item.value ?? row.key)}"`
    + `${item.disabled ? ` disabled title="${esc(item.reason ?? '')}"` : ''}>${esc(label || item.label)}</button>`;
}

export function ux7InfoHead(title) {
  return `<div class="ux7-info-head"><h2>${esc(title)}</h2><button type="button" class="icon-action" data-ux7-info-close`
    + ` aria-label="Close info">${shellGlyph('close', { size: 16 })}</button></div>`;
}

export function ux7ContactInfo(row) {
  const phone = Boolean(row.ownerDevice);
  const carrier = nameOfOrvik(row.identity);
  const bot = bots().find((one) => one.orvik_id === row.identity) ?? { orvik_id: row.identity };
  const contact = list(chatsHooks.contactRowsOf(row.identity)).find((one) => one?.contact_id === row.contactId);
  const note = text(contact?.note).trim();
  const files = list(chatsHooks.contactFiles(row.identity, row.contactId));
  const peer = !phone && !row.sa && !row.feedbackLine;
  const fileList = files.slice(0, 20).map((file) => `<li>${esc(text(file?.file_name ?? file?.fileName))}`
    + `${file?.size_bytes !== undefined ? ` <span class="small-muted">${esc(String(file.size_bytes))}</span>` : ''}</li>`).join('');
  return ux7InfoHead(phone ? 'Phone info' : 'Contact info')
    + `<div class="ux7-info-identity">${renderOrvikIdentityIcon({ kind: phone ? 'device' : 'human', id: row.contactId,
      name: row.name, size: 64, nameAlreadyVisible: true }, { decorative: true })}`
    + `<p class="ux7-info-name">${esc(row.name)}</p><p class="small-muted">${phone ? 'Your phone' : `${isolatedText(carrier)}'s contact`}</p></div>`
    + `<div class="ux7-info-quick">${ux7InfoMenuVerb(row, 'mute')}${ux7InfoMenuVerb(row, 'pin')}`
    + (peer ? '<button type="button" class="quiet-action" data-ux7-info-action="collaborate">Collaborate</button>' : '')
    + '</div>'
    + (note ? `<section class="ux7-info-note"><h3>Private note</h3><p>${esc(note)}</p></section>` : '')
    + `<section class="ux7-info-files"><h3>${esc(`Files · ${files.length}`)}</h3>${fileList ? `<ul>${fileList}</ul>` : ''}</section>`
    + (peer && row.contactId !== 'feedback-agent' ? chatsHooks.contactInfoSections(row) : '')
    + `<div class="ux7-info-verbs">${ux7InfoMenuVerb(row, 'edit-contact-name', 'Edit name')}`
    + `${ux7InfoMenuVerb(row, 'edit-contact-note')}${ux7InfoMenuVerb(row, 'remove-contact')}</div>`;
  // The carrier's own mark is not repeated: the head names the contact.
  void bot;
}

/** Where the open Info panel stands: 'flow' (a column of its own), 'overlay' (over the conversation), or '' (none). */
function ux7InfoPlacement(row) {
  if (!chats().infoOpen || (row?.kind !== 'group' && row?.kind !== 'contact')) return '';
  return ux7InfoInFlowWidth(row) === 0 ? 'overlay' : 'flow';
}

export function ux7InfoPanel(row) {
  const placement = ux7InfoPlacement(row);
  if (!placement) return '';
  const overlay = placement === 'overlay' ? ' data-ux7-info-overlay' : '';
  if (row.kind === 'group') {
    return `<aside class="chat-info" data-ux7-info="group" aria-label="Group info"${overlay}>`
      + `${ux7InfoHead('Group info')}${chatsHooks.groupMembersPanel(row)}</aside>`;
  }
  if (row.kind === 'contact') {
    return `<aside class="chat-info" data-ux7-info="contact" aria-label="Contact info"${overlay}>${ux7ContactInfo(row)}</aside>`;
  }
  return '';
}

export function ux7ToggleInfo(open = !chats().infoOpen) {
  chats().infoOpen = open;
  chats().membersOpen = open;
  chatsEnv.render();
  globalThis.document?.querySelector('[data-ux7-info-open]')?.focus();
}

// ---------------------------------------------------------------------------
// The screen

/** The selected conversation's pane: by the row's kind, or "Pick a conversation" with none. */
function chatConvoPane(row) {
  const own = row?.kind === 'request' ? chatRequestPane(row) : row ? chatsHooks.conversationPane(row) : '';
  if (own) return withSearchBanner(own);
  return emptyConversationPane();
}

// A pane's markup, with its message area and what lies outside it: the
// outside stands with a mark where the message area was.
function paneMarkup(row) {
  takeConversationScroll();
  const html = chatConvoPane(row);
  const scroll = takeConversationScroll();
  const at = scroll ? html.indexOf(scroll) : -1;
  if (at < 0) return { html, scroll: '', outside: html };
  return { html, scroll, outside: `${html.slice(0, at)}\u0000${html.slice(at + scroll.length)}` };
}

// The conversation the screen last drew, by its row, its pane's markup
// outside the message area, and whether a collaboration drawer stood beside it.
let paneDrawn = null;

// The Focus panel stands beside a Direct line in a wide window; in a narrower
// one it lies over the line (focus.css) and takes no room.
export const FOCUS_PANEL_WIDTH = 360;
export const FOCUS_PANEL_OVERLAY_BELOW = 1_101;

function focusPanelInFlowWidth(row) {
  const orvikId = text(row?.bot?.orvik_id);
  if (row?.kind !== 'direct' || !orvikId || state.focusSidebar !== orvikId) return 0;
  return (Number(globalThis.window?.innerWidth) || 0) >= FOCUS_PANEL_OVERLAY_BELOW ? FOCUS_PANEL_WIDTH : 0;
}

// What stands beside the conversation: the drawer's column, and all the room
// taken from the list (the drawer or the Focus panel, and an in-flow Info panel).
function sidePanelsOf(row, drawer) {
  const column = drawer ? whole(chatsHooks.collaborationAsideWidth()) : 0;
  return { column, reserved: column + focusPanelInFlowWidth(row) + ux7InfoInFlowWidth(row) };
}

// The splitter measures between paints (a drag, a key, a window resize) by
// the conversation last drawn, so it holds the list to the paint's bounds.
registerChatSidePanels(() => (paneDrawn ? sidePanelsOf(paneDrawn.row, paneDrawn.drawer) : { column: 0, reserved: 0 }));

/**
 * The open conversation's pane alone, for a change that shows in it and
 * nowhere else on the screen (the workspace starting, failing or up): its
 * element on the page and the markup a whole paint would draw for it now;
 * null when the screen must be drawn whole. When all the pane draws anew is
 * in its message area, that area is the part.
 */
export function chatConversationPart(doc = globalThis.document) {
  const drawn = paneDrawn;
  if (!drawn || state.view !== 'chats' || text(chats().selected) !== drawn.selected) return null;
  const wrap = doc?.querySelector?.('[data-shell-gallery] .chats-wrap');
  const element = wrap?.querySelector(':scope > [data-chat-splitter]')?.nextElementSibling ?? null;
  if (!element) return null;
  const pane = paneMarkup(drawn.row);
  if (pane.scroll && pane.outside === drawn.outside) {
    const scroll = element.querySelector('.convo-scroll');
    if (scroll) return { element: scroll, html: pane.scroll };
  }
  // A pane of another kind (an empty one giving way to a conversation) is drawn with its screen.
  const opening = `<${element.localName} class="${element.getAttribute('class') ?? ''}"`;
  if (!pane.html.startsWith(opening)) return null;
  drawn.outside = pane.outside;
  return { element, html: pane.html };
}

export function chatsScreen() {
  const empty = loadingOrEmpty('chats');
  paneDrawn = null;
  if (empty) {
    const alert = state.projectionError
      ? `<div class="projection-alert">${esc(presentServiceAlert(state.projectionError))}</div>` : '';
    return `<div class="flush-page">${CHATS_HEADING}${alert}${empty}</div>`;
  }
  chatsPaintReads();
  const c = chats();
  c.membersOpen = c.infoOpen === true;
  c.railSelection = chatRailSelection();
  const clusters = chatClusters();
  const row = ensureChatSelection(clusters);
  const wrapWidth = measuredChatWrapWidth();
  // An owner phone and the feedback line carry no collaborations.
  const aside = row && !row.ownerDevice && !row.feedbackLine ? chatsHooks.collaborationAside(row) : '';
  const panels = sidePanelsOf(row, Boolean(aside));
  const side = panels.reserved;
  const shown = clampChatListWidth(c.listWidth, wrapWidth, side);
  const list = chatListPane(clusters);
  const pane = paneMarkup(row);
  paneDrawn = { row, selected: text(c.selected), outside: pane.outside, drawer: Boolean(aside) };
  // The columns follow the side panels the wrap says it holds: found by
  // :has(), every row added to a conversation restyled the wrap. Every
  // conversation reads in one centred column of the stream's width.
  const info = ux7InfoPlacement(row);
  return `<div class="chats-wrap" data-v6${state.selectMode?.on ? ' data-selmode="true"' : ''}`
    + `${info ? ` data-info-panel="${info}"` : ''}${aside ? ' data-collab-drawer' : ''}`
    + ` style="--chat-list-width: ${shown}px; --chat-side-panel-width: ${panels.column}px;`
    + ` --stream-column-max: ${STREAM_COLUMN_MAX_PX}px">${CHATS_HEADING}`
    + list
    + chatSplitterMarkup(c.listWidth, wrapWidth, side)
    + pane.html + aside + ux7InfoPanel(row) + '</div>'
    + chatsHooks.dialogsMarkup();
}

// ---------------------------------------------------------------------------
// Clicks, keys and installation

const MODAL_SELECTOR = `.v6-scrim, ${MODAL_DIALOGS}`;

export function ux7ModalOpen(doc = globalThis.document) {
  return openModals(doc, MODAL_SELECTOR).length > 0;
}

export function ux7OpenRowMenu(key, anchor) {
  if (chatsHooks.openRowMenu(key, anchor) === true) return true;
  return false;
}

export function ux7StepChat(direction) {
  const keys = chatListRowKeys();
  if (!keys.length) return;
  const at = keys.indexOf(text(chats().selected));
  const next = at < 0 ? (direction > 0 ? 0 : keys.length - 1) : at + direction;
  if (next < 0 || next >= keys.length) return;
  openConversation(keys[next], { setRail: setChatRail });
  const byKey = new Map(Array.from(globalThis.document.querySelectorAll('.list-pane [data-cv-row]'))
    .map((el) => [el.getAttribute('data-cv-row'), el]));
  byKey.get(keys[next])?.scrollIntoView?.({ block: 'nearest' });
}

const marked = (target, selector) => (target && typeof target.closest === 'function' ? target.closest(selector) : null);

function newContact() {
  const roster = chatRailRoster();
  if (roster.length > 1) {
    chats().newMenu = { ...chats().newMenu, step: 'pick' };
    chatsEnv.render();
    globalThis.document?.querySelector('[data-ux7-new-menu] [role="menuitem"]')?.focus();
  } else if (roster.length === 1) {
    chats().newMenu = null;
    chatsHooks.openProfile(roster[0].orvik_id, 'nc');
  }
}

/** The New menu's New group: the dialog opens on Chats. */
function newGroupFromMenu() {
  chats().newMenu = null;
  if (state.view !== 'chats') enterChatsView();
  // The menu goes as the dialog comes: the New key it hung from is what
  // opened the dialog, and takes the focus back when it closes.
  globalThis.document?.querySelector('.list-new-anchor [data-ux7-new]')?.focus();
  chatsHooks.openNewGroup();
  chatsEnv.render();
}

function shellClickCapture(event) {
  const target = event.target;
  const button = marked(target, '[data-ux7-new]');
  if (button) {
    if (chats().newMenu) ux7CloseNewMenu();
    else ux7OpenNewMenu(button.getAttribute('data-ux7-new'));
    return;
  }
  const item = marked(target, '[data-ux7-new-item]');
  if (item) {
    const kind = item.getAttribute('data-ux7-new-item');
    if (kind === 'contact') newContact();
    else {
      chats().newMenu = null;
      // New group goes on through its dispatcher action, New ORvik through
      // its navigation marker.
    }
    return;
  }
  const pick = marked(target, '[data-ux7-new-contact-for]');
  if (pick) {
    chats().newMenu = null;
    chatsHooks.openProfile(pick.getAttribute('data-ux7-new-contact-for'), 'nc');
    chatsEnv.render();
    return;
  }
  if (chats().newMenu && !marked(target, '[data-ux7-new-menu]')) {
    queueMicrotask(() => {
      if (chats().newMenu) ux7CloseNewMenu();
    });
  }
  const more = marked(target, '[data-ux7-rowmenu], [data-ux7-headmore]');
  if (more) {
    const key = more.getAttribute('data-ux7-rowmenu') ?? more.getAttribute('data-ux7-headmore');
    ux7OpenRowMenu(key, more);
    return;
  }
  if (marked(target, '[data-ux7-info-open]')) {
    ux7ToggleInfo();
    return;
  }
  const head = marked(target, '[data-ux7-head-orvik]');
  if (head) {
    chatsHooks.openProfile(head.getAttribute('data-ux7-head-orvik'), '');
    return;
  }
  if (marked(target, '[data-ux7-info-close]')) {
    ux7ToggleInfo(false);
    return;
  }
  if (marked(target, '[data-ux7-info-action]')) {
    chats().infoOpen = false;
    chats().membersOpen = false;
  }
}

function newMenuKeydown(event) {
  const menu = marked(event.target, '[data-ux7-new-menu]');
  if (!menu || !chats().newMenu) return false;
  const items = Array.from(menu.querySelectorAll('[role="menuitem"]'));
  const at = items.indexOf(event.target.closest('[role="menuitem"]'));
  let next = -1;
  if (event.key === 'ArrowDown') next = (at + 1) % items.length;
  else if (event.key === 'ArrowUp') next = (at - 1 + items.length) % items.length;
  else if (event.key === 'Home') next = 0;
  else if (event.key === 'End') next = items.length - 1;
  else if (isTabKey(event)) {
    chats().newMenu = null;
    chatsEnv.render();
    return true;
  } else if (event.key === 'Escape') {
    event.preventDefault();
    event.stopImmediatePropagation();
    if (chats().newMenu.step === 'pick') {
      chats().newMenu = { ...chats().newMenu, step: 'menu' };
      chatsEnv.render();
      globalThis.document.querySelector('[data-ux7-new-menu] [role="menuitem"]')?.focus();
    } else ux7CloseNewMenu({ focusButton: true });
    return true;
  } else return false;
  event.preventDefault();
  items[next]?.focus();
  return true;
}

function shortcutKeydown(event) {
  if (newMenuKeydown(event)) return;
  if (ux7ModalOpen()) return;
  const control = event.ctrlKey && !event.metaKey && !event.altKey;
  const letter = String(event.key).toLowerCase();
  if (control && letter === 'f') {
    event.preventDefault();
    if (state.view !== 'chats') enterChatsView();
    chatsEnv.render();
    const field = globalThis.document.getElementById('chatSearchInput');
    field?.focus();
    field?.select?.();
    return;
  }
  if (control && letter === 'n') {
    event.preventDefault();
    if (state.view === 'desktop' && globalThis.document.querySelector('[data-ux7-new="team"]')) ux7OpenNewMenu('team');
    else {
      if (state.view !== 'chats') enterChatsView();
      ux7OpenNewMenu('list');
    }
    return;
  }
  if (event.altKey && !event.ctrlKey && !event.metaKey && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
    if (state.view !== 'chats' || chats().newMenu || chats().ctxMenu) return;
    event.preventDefault();
    ux7StepChat(event.key === 'ArrowDown' ? 1 : -1);
  }
}

// What the conversation dispatcher does with the list's own markers.
const CONVERSATION_CASES = [
  ['[data-cv-open]', (element) => {
    openConversation(element.getAttribute('data-cv-open'), { setRail: setChatRail });
  }],
  ...SEARCH_CONVERSATION_CASES,
  ['[data-cv-searchclose]', () => {
    closeChatSearch();
    chatsEnv.render();
    globalThis.document.getElementById('chatSearchInput')?.focus();
  }],
  ['[data-cv-members]', () => ux7ToggleInfo()],
  ['[data-cv-pin]', (element) => {
    const key = element.getAttribute('data-cv-pin');
    const pinned = { ...(chats().pinned ?? {}) };
    const was = pinned[key] === true;
    if (was) delete pinned[key];
    else pinned[key] = true;
    chats().pinned = pinned;
    chats().ctxMenu = null;
    persistChatPrefs();
    state.toast = was ? { title: 'Unpinned', body: 'Back to its place in the list.', tone: 'green' }
      : { title: 'Pinned', body: 'It stays at the top of your conversations.', tone: 'green' };
    chatsEnv.render();
  }],
];

let installed = false;

/**
 * Installs the screen once: its drawing, the rail's facts, the tick's steps,
 * the reads on entering Chats and on the owner looking again, the clicks,
 * shortcuts and the pointer tracking of the list.
 */
export function installChatsScreen({ registerScreen, frameHooks, dispatchHooks, keyboardHooks, store, render,
  doc = globalThis.document, win = globalThis.window } = {}) {
  if (typeof render === 'function') chatsEnv.render = render;
  if (store) chatsEnv.store = store;
  registerScreen?.('chats', chatsScreen);
  installChatsSearch({ setRail: setChatRail, requestFrame: dispatchHooks?.requestFrame, frameHooks });
  if (frameHooks) {
    frameHooks.chatRailFacts = chatRailFacts;
    frameHooks.onlineCount = (rows) => chatOnlineCount(rows, Date.now());
    frameHooks.workspacePart = chatConversationPart;
    frameHooks.afterPaint.push((routeKey) => {
      if (routeKey === 'chats') settleChatListPaint();
      syncReadFocus(routeKey === 'chats' ? chats().selected : '');
    });
  }
  // The rail's facts of this paint, when given, already hold the sum.
  setChatsWaitingCounter((given) => (given?.perOrvik ? given : chatRailFacts()).waiting);
  if (dispatchHooks) {
    dispatchHooks.setChatRail = setChatRail;
    dispatchHooks.openDirectLine = (orvikId) => openConversation(directKey(orvikId), { setRail: setChatRail });
    dispatchHooks.selectDirectLine = (orvikId) => selectConversationKey(directKey(orvikId));
    dispatchHooks.chatRowForTarget = chatRowForTarget;
    dispatchHooks.tickLoaders.push((now) => chatsTick(now));
    dispatchHooks.actionWords.set('newgroup', () => newGroupFromMenu());
    for (const [selector, handle] of CONVERSATION_CASES) dispatchHooks.conversationCases.push({ selector, handle });
    // Every Chats case, whoever registered it, is tried in the surfaces' one order.
    dispatchHooks.orderCases = (cases, dispatcher) => (dispatcher === 'conversation' ? orderChatsCases(cases)
      : orderChatsCases(cases, CHATS_ACTION_CASE_ORDER, []));
    dispatchHooks.onWindowFocus.push(() => freshenChatSummaries(chatsEnv.now()));
    dispatchHooks.onVisibilityChange.push((shown) => { if (shown) freshenChatSummaries(chatsEnv.now()); });
  }
  if (keyboardHooks) {
    keyboardHooks.inputFields.push({
      match: (target) => target.matches?.('[data-cv-search]'),
      handle: (target, event) => searchFieldInput(target, event),
    });
    keyboardHooks.chatSearchCleared = () => closeChatSearch();
  }
  onEnterChats(({ from }) => { if (from !== 'chats') enterChatsReads(); });
  if (installed || !doc) return;
  installed = true;
  doc.addEventListener('click', shellClickCapture, true);
  doc.addEventListener('keydown', shortcutKeydown, true);
  doc.addEventListener('pointermove', trackPointer, { passive: true });
  doc.addEventListener('scroll', listScrolled, { capture: true, passive: true });
  doc.addEventListener('compositionend', (event) => {
    if (event.target?.matches?.('[data-cv-search]')) searchFieldInput(event.target, null);
  });
  doc.documentElement?.addEventListener?.('mouseleave', leaveList);
  void win;
}
