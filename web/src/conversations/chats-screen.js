// The Chats screen: the list pane in its three views (all orviks, Groups,
// one orvik), the chat part of the rail, the rows with their badges and
// marks, the list head with the New menu and the search field, the Info
// panel, the screen's keyboard shortcuts and the rule that keeps the list
// still under a resting pointer. It draws what chats-data.js assembles;
// what other parts of the page own comes through chatsHooks.

import { T } from '../core/vocab.js';
import { state, bots, timeLabel, persistChatPrefs } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { presentServiceAlert } from '../core/error-presentation.js';
import { shellGlyph } from '../frame/components.js';
import { rowHtml } from '../frame/keyed-list.js';
import { MODAL_DIALOGS, isTabKey, openModals } from '../frame/keyboard.js';
import { morphElement, forgetRegion } from '../frame/dom-morph.js';
import { createListWindow } from '../frame/list-window.js';
import { loadingOrEmpty, enterChatsView, onEnterChats, setChatsWaitingCounter } from '../frame/navigation.js';
import { chatAllListSections } from '../frame/nav-rail-model.js';
import { chatSplitterMarkup, clampChatListWidth } from '../frame/chat-splitter-model.js';
import { emptyConversationPane, measuredChatWrapWidth, registerChatSidePanels } from '../frame/screens.js';
import { rosterIdentityMark, renderOrvikIdentityIcon } from '../frame/orvik-identity-icon.js';
import {
  DIRECT_UNREAD_UNKNOWN_TIP, chatDeliveryTick, directKey, presenceView, teammateUnreadTip,
} from './conversation-list-model.js';
import { takeConversationScroll } from '../frame/conversation-pieces.js';
import { workSessionSummaryRow } from './work-session-summary-model.js';
import { chatsHooks, NO_DECISIONS } from './chats-hooks.js';
import {
  activeRoster, chatClusters, chatRowByKey, chatsEnv, chatsPaintReads, chatsTick, chatIdentityCodename,
  ensureChatSelection, enterChatsReads, freshenChatSummaries, openConversation,
} from './chats-data.js';
import { chatRequestPane, chatRequestRow, pairingActionBadge } from './chats-requests.js';
import {
  closeChatSearch, installChatsSearch, listScroller, SEARCH_CONVERSATION_CASES, searchFieldInput, withSearchBanner,
} from './chats-search.js';
import { CHATS_ACTION_CASE_ORDER, orderChatsCases } from './chats-case-order.js';

export const HOST_APPROVAL_COUNT_REFRESH_MS = 15_000;
export const UX7_INFO_WIDTH = 300;
export const UX7_INFO_OVERLAY_BELOW = 1_200;
export const SEARCH_SHORTCUT = 'Ctrl+F';
export const NEW_SHORTCUT = 'Ctrl+N';

const esc = escapeHtml;
const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const list = (value) => (Array.isArray(value) ? value : []);
const chats = () => state.chats;
const whole = (value) => Math.max(0, Math.floor(Number(value) || 0));
const CHATS_HEADING = '<h1 class="sr-only">Chats</h1>';

// ---------------------------------------------------------------------------
// The rail

/** One orvik id when exactly one is filtered, else Groups or All. */
export function chatRailSelection() {
  const c = chats();
  const ids = Object.keys(c.filterSet ?? {}).filter((id) => c.filterSet[id] === true);
  if (ids.length === 1) return ids[0];
  return c.railView === 'groups' ? 'groups' : 'all';
}

export function setChatRail(selection) {
  const c = chats();
  const wanted = text(selection) || 'all';
  if (wanted === 'all' || wanted === 'groups') {
    c.filterSet = {};
    c.railView = wanted;
  } else {
    c.filterSet = { [wanted]: true };
    c.railView = 'orvik';
  }
  c.railSelection = wanted;
}

/** The board's own order with the default orvik first. */
export function chatRailRoster() {
  const roster = activeRoster();
  const first = text(state.projection?.default_orvik);
  if (typeof chatsHooks.boardOrder === 'function') return chatsHooks.boardOrder(roster, first);
  const lead = roster.filter((row) => row.orvik_id === first);
  return [...lead, ...roster.filter((row) => row.orvik_id !== first)];
}

// ---------------------------------------------------------------------------
// What waits

// The waiting requests of every orvik, counted once per request list: the
// list's items stand while no request changes, and the rail asks once per
// orvik. A list with other items (a request answered, one come in) is
// counted again.
let requestCountsHeld = { requests: null, rows: [], counts: new Map() };

function requestCounts() {
  const requests = chatsHooks.requests;
  if (!requests) return null;
  const rows = list(chatsHooks.pairingRequestRows());
  const held = requestCountsHeld;
  if (held.requests === requests && held.rows.length === rows.length && held.rows.every((row, at) => row === rows[at])) {
    return held.counts;
  }
  const counts = new Map(Object.entries(requests.countByOrvik(rows) ?? {}));
  requestCountsHeld = { requests, rows, counts };
  return counts;
}

/** The connection requests of one orvik that wait for the owner's decision. */
export function pairingRequestCount(orvikId, counts = requestCounts()) {
  if (!counts || !orvikId) return 0;
  return whole(counts.get(orvikId));
}

export function directLineDecisionCounts(bot, counts = requestCounts()) {
  const own = chatsHooks.directLineDecisionCounts(bot) ?? NO_DECISIONS;
  const approvals = whole(own.approvals);
  const requests = Math.max(whole(own.requests), pairingRequestCount(text(bot?.orvik_id), counts));
  const collaborations = whole(own.collaborations);
  const phoneProblems = whole(own.phoneProblems);
  const tasksToCheck = whole(own.tasksToCheck);
  return { approvals, requests, collaborations, phoneProblems, tasksToCheck,
    total: approvals + requests + collaborations + phoneProblems + tasksToCheck };
}

export function directLineDecisionNouns(counts) {
  const task = T('taskNoun');
  const nouns = [];
  const add = (n, one, many) => { if (n > 0) nouns.push(`${n} ${n === 1 ? one : many}`); };
  add(counts.approvals, 'approval', 'approvals');
  add(counts.requests, 'connection request', 'connection requests');
  add(counts.collaborations, 'collaboration', 'collaborations');
  add(counts.phoneProblems, 'phone to pair again', 'phones to pair again');
  add(counts.tasksToCheck, `${task} to check`, `${task}s to check`);
  return nouns;
}

const joinWords = (words) => (words.length <= 1 ? words.join('')
  : `${words.slice(0, -1).join(', ')} and ${words[words.length - 1]}`);

export function directLineWaitingSentence(counts) {
  const nouns = directLineDecisionNouns(counts);
  if (!nouns.length) return '';
  return `${joinWords(nouns)}${counts.total === 1 ? ' is waiting for you' : ' are waiting for you'}`;
}

const waitingTip = (n) => (n === 1 ? '1 thing is waiting for you' : `${n} things are waiting for you`);

// Every orvik's roll-up from one pass over a cluster pair, kept while the
// clusters are the same lists (the rail, the count and each Direct row ask).
const rollups = new WeakMap();
const NO_ROLLUP = Object.freeze({ waiting: 0, waitingRows: Object.freeze([]), fresh: false });

function rollupsOf(clusters) {
  const held = rollups.get(clusters.conversations);
  if (held?.serviceAccounts === clusters.serviceAccounts) return held.byOrvik;
  const byOrvik = new Map();
  for (const rows of [clusters.conversations, clusters.serviceAccounts]) {
    for (const row of rows) {
      if (row.kind !== 'contact') continue;
      let one = byOrvik.get(row.identity);
      if (!one) {
        one = { waiting: 0, waitingRows: [], fresh: false };
        byOrvik.set(row.identity, one);
      }
      const badge = whole(row.actionBadge);
      if (badge > 0) {
        one.waiting += badge;
        one.waitingRows.push(row);
      }
      if (whole(row.unread) > 0) one.fresh = true;
    }
  }
  rollups.set(clusters.conversations, { serviceAccounts: clusters.serviceAccounts, byOrvik });
  return byOrvik;
}

/** What one orvik's contact conversations hold for the owner, never its groups. */
export function chatContactRollup(orvikId, clusters) {
  const one = rollupsOf(clusters).get(orvikId) ?? NO_ROLLUP;
  return { waiting: one.waiting, waitingRows: [...one.waitingRows], fresh: one.fresh };
}

const phoneUnread = (orvikId, clusters) => clusters.ownerPhones
  .filter((row) => row.identity === orvikId).reduce((sum, row) => sum + whole(row.unread), 0);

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
  const total = directLineDecisionCounts(bot, counts).total;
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
// Row pieces

const oneLine = (value) => text(value).replace(/\s+/g, ' ').trim();

// Thousands of rows share a few counts: each count's badge is drawn once.
const unreadBadges = new Map();
function unreadBadge(n) {
  let badge = unreadBadges.get(n);
  if (badge === undefined) {
    const shown = n > 99 ? '99+' : String(n);
    badge = `<span class="chat-badge unread" aria-label="${esc(`${n} unread`)}">${esc(shown)}</span>`;
    if (unreadBadges.size >= 1000) unreadBadges.clear();
    unreadBadges.set(n, badge);
  }
  return badge;
}

const unknownDash = () => `<span class="chat-badge unknown" title="${esc(DIRECT_UNREAD_UNKNOWN_TIP)}"`
  + ` aria-label="${esc(DIRECT_UNREAD_UNKNOWN_TIP)}">–</span>`;

const muteMark = () => `<span class="chat-mark" aria-label="Muted" role="img">${shellGlyph('mute', { size: 13 })}</span>`;
const pinMark = () => `<span class="chat-mark" aria-label="Pinned" role="img">${shellGlyph('pin', { size: 13 })}</span>`;

function tickMark(word) {
  const tick = chatDeliveryTick(word);
  if (!tick.kind) return '';
  const glyph = tick.kind === 'clock' ? shellGlyph('clock', { size: 13 })
    : tick.kind === 'one' ? shellGlyph('check', { size: 13 })
      : `${shellGlyph('check', { size: 13 })}${shellGlyph('check', { size: 13 })}`;
  return `<span class="chat-tick tick-${esc(tick.kind)}" role="img" aria-label="${esc(tick.label || word)}">${glyph}</span>`;
}

// A paint draws the same few times and marks on many rows: each is drawn
// once per task and reused (the letters of a mark may change between tasks).
let paintMemo = null;
function memo(kind, key, draw) {
  if (!paintMemo) {
    paintMemo = new Map();
    queueMicrotask(() => { paintMemo = null; });
  }
  const slot = `${kind}\u0000${key}`;
  if (!paintMemo.has(slot)) paintMemo.set(slot, draw());
  return paintMemo.get(slot);
}

// A time reads the same whatever the hour (the formatter is made once), so
// its drawing is kept across paints; thousands of rows each have their own.
const drawnTimes = new Map();
function timeOf(value) {
  if (value === null || value === undefined) return '';
  let drawn = drawnTimes.get(value);
  if (drawn === undefined) {
    if (drawnTimes.size >= 20000) drawnTimes.clear();
    drawn = `<span class="chat-row-time">${esc(timeLabel(value))}</span>`;
    drawnTimes.set(value, drawn);
  }
  return drawn;
}

function identityMark(bot, size) {
  const key = `${text(bot?.orvik_id)}\u0000${text(bot?.display_name)}\u0000${size}`;
  if (typeof chatsHooks.identityMark === 'function') return memo('mark', key, () => chatsHooks.identityMark(bot, size));
  return memo('mark', key, () => rosterIdentityMark(bot, size));
}

const nameOfOrvik = (orvikId) => memo('name', orvikId, () => chatIdentityCodename(orvikId));

function rowShell({ key, label, selected, body, menuName }) {
  const k = esc(key);
  return `<div class="row-wrap" data-stable-key="row:${k}">`
    + `<div class="chat-row${selected ? ' selected' : ''}" role="button" tabindex="0" data-cv-open="${k}" data-cv-row="${k}"`
    + ` aria-label="${esc(label)}"${selected ? ' aria-current="true"' : ''}>${body}</div>`
    + `<button type="button" class="chat-row-more" data-ux7-rowmenu="${k}" aria-haspopup="menu"`
    + ` aria-label="${esc(`More actions for ${menuName}`)}" title="More">${shellGlyph('more', { size: 16 })}</button></div>`;
}

function rowText({ title, marks = '', time = '', sub = '', subClass = '' }) {
  return `<span class="chat-row-main"><span class="chat-row-top"><span class="chat-row-title">${esc(title)}</span>`
    + `${marks}<span class="chat-row-when">${time}</span></span>`
    + `<span class="chat-row-sub${subClass ? ` ${subClass}` : ''}">${sub}</span></span>`;
}

// ---------------------------------------------------------------------------
// Rows

/** The Direct line row's second line, as markup: its own snippet, its preview, else the invitation to give a task. */
export function directLineSnippet(bot, row) {
  const own = chatsHooks.directLineSnippet(bot);
  if (own) return esc(own);
  const preview = oneLine(row?.preview);
  return preview ? esc(preview) : `Give ${isolatedText(text(bot?.codename) || text(bot?.orvik_id))} a ${esc(T('taskNoun'))}`;
}

export function chatDirectRow(row, { inAll = false, clusters } = {}) {
  const bot = row.bot;
  const id = text(bot?.orvik_id);
  const name = text(bot?.codename) || id;
  const counts = directLineDecisionCounts(bot);
  const rollup = inAll && clusters ? chatContactRollup(id, clusters) : { waiting: 0, waitingRows: [], fresh: false };
  const presence = presenceView(bot, state.now || chatsEnv.now());
  let sub = directLineSnippet(bot, row);
  let subClass = '';
  const sentence = directLineWaitingSentence(counts);
  if (sentence) {
    sub = esc(sentence);
    subClass = 'amber';
  } else if (rollup.waiting > 0) {
    subClass = 'amber';
    sub = rollup.waitingRows.length === 1
      ? esc(`${rollup.waitingRows[0].name}: ${rollup.waitingRows[0].actionLabel || 'waiting for your decision'}`)
      : esc(`${rollup.waitingRows.length} conversations are waiting for you`);
  }
  const waiting = counts.total + rollup.waiting;
  const badges = [];
  // Connection requests keep their own amber mark; the rest wait together.
  if (counts.requests > 0) badges.push(pairingActionBadge(counts.requests));
  const others = waiting - counts.requests;
  if (others > 0) badges.push(`<span class="chat-badge waiting" title="${esc(waitingTip(others))}">${others}</span>`);
  const unread = (row.unreadKnown ? whole(row.unread) : 0) + (clusters ? phoneUnread(id, clusters) : 0);
  if (unread > 0) badges.push(unreadBadge(unread));
  else if (inAll && rollup.fresh) {
    badges.push(`<span class="chat-badge fresh" title="${esc(`Something new in ${name}'s conversations`)}"`
      + ` aria-label="${esc(`Something new in ${name}'s conversations`)}"></span>`);
  } else if (row.directLoaded && !row.unreadKnown) badges.push(unknownDash());
  const muted = chats().muted?.[row.key] === true;
  const mark = `<span class="identity-ringed">${identityMark(bot, 40)}`
    + `<span class="presence-ring ${esc(presence.key)}" aria-hidden="true"></span></span>`;
  // The line's own newest record sets the time, with the tick of the owner's
  // last task while that task is the newest record.
  const newest = chatsHooks.directLineNewest(bot);
  const time = `${timeOf(newest?.at || row.lastActivityAt)}${newest?.tick ? tickMark(newest.tick) : ''}`;
  const body = mark + rowText({ title: name, marks: muted ? muteMark() : '', time, sub, subClass }) + `<span class="chat-row-badges">${badges.join('')}</span>`;
  return rowShell({ key: row.key, label: `${name}, your ORvik`, selected: chats().selected === row.key, body,
    menuName: name });
}

// A conversation's unsent composer text, shown on its row while another
// conversation is open (the open one shows it in its own composer).
function rowDraft(key, draft) {
  if (chats().selected === key) return '';
  return oneLine(typeof draft === 'string' ? draft.trim() : '');
}
const draftLine = (draft) => `<span class="chat-draft">Draft:</span> ${esc(draft)}`;

const groupMark = () => `<span class="group-mark" aria-hidden="true">${shellGlyph('groups', { size: 22 })}</span>`;

export function chatGroupRow(row) {
  const level = chats().groupNotif?.[row.key] ?? 'mentions';
  const marks = (row.disbanded ? '<span class="chat-chip">Disbanded</span>' : '')
    + (level === 'mute' ? muteMark() : '') + (chats().pinned?.[row.key] === true ? pinMark() : '');
  const preview = oneLine(row.preview);
  const draft = rowDraft(row.key, chats().groupDrafts?.[row.key]);
  const sub = draft ? draftLine(draft) : esc((row.disbanded ? 'Disbanded · ' : '')
    + (preview || (row.disbanded ? 'History is still available' : 'No messages yet')));
  // Topics with collaboration news count beside the unread messages.
  const count = whole(row.unread) + whole(row.collabUnseen);
  const body = groupMark() + rowText({ title: row.name, marks, time: timeOf(row.lastActivityAt), sub })
    + `<span class="chat-row-badges">${count > 0 ? unreadBadge(count) : ''}</span>`;
  return rowShell({ key: row.key, label: row.name, selected: chats().selected === row.key, body, menuName: row.name });
}

export function chatInvitedGroupRow(room) {
  const expired = room?.expired === true;
  const line = [text(room?.invitedBy), text(room?.status)].filter(Boolean).join(' · ');
  return `<div class="row-wrap" data-stable-key="invited:${esc(text(room?.groupId))}"`
    + ` data-invited-group="${esc(text(room?.groupId))}" data-invited-state="${expired ? 'expired' : 'pending'}">`
    + `<div class="chat-row inert">${groupMark()}${rowText({ title: text(room?.name) || 'Group',
      marks: `<span class="chat-chip">${expired ? 'Invitation ended' : 'Not joined yet'}</span>`, sub: esc(line) })}`
    + '</div></div>';
}

/** The newest history row, claimed only when it is plainly the message the preview shows. */
export function contactRowLastMessage(row) {
  const latest = chatsHooks.latestHistoryRow(row.identity, row.contactId);
  if (!latest) return null;
  const trim = (value) => oneLine(value).replace(/(…|\.\.\.)$/, '');
  const preview = trim(row.preview);
  const body = trim(latest.body ?? latest.text);
  if (!preview || !body) return null;
  const at = Number(latest.created_at ?? latest.createdAt);
  if (at !== Number(row.lastActivityAt)) return null;
  if (!preview.startsWith(body) && !body.startsWith(preview)) return null;
  const outgoing = latest.direction === 'outgoing' || latest.direction === 'outbound' || latest.outgoing === true;
  let tick = '';
  if (outgoing && !row.ownerDevice && !row.feedbackLine) {
    tick = chatsHooks.heldUnconfirmed(row) ? 'Still unconfirmed' : text(chatsHooks.deliveryWord(row));
  }
  return { outgoing, tick };
}

// What a contact row shows, read from the row, the hooks and the screen's
// state, each as the plain value its drawing uses: the row is drawn from
// these alone, so equal inputs stand for an unchanged row.
function contactRowInputs(row, { via = false } = {}) {
  const carrier = nameOfOrvik(row.identity);
  const carrierBot = memo('bot', row.identity, () => bots().find((bot) => bot.orvik_id === row.identity))
    ?? { orvik_id: row.identity };
  const own = chatsHooks.ownOrvikForContact(row.identity, row.contactId);
  const claimed = contactRowLastMessage(row);
  const c = chats();
  return {
    key: text(row.key), name: text(row.name), label: `${row.name}, carried by ${carrier}`, carrier: text(carrier),
    mark: own ? identityMark(own, 40) : identityMark(carrierBot, 40), own: Boolean(own),
    via: Boolean(via || row.carrierAmbiguous), teammate: whole(row.teammateUnread) > 0, saWord: text(row.saWord),
    muted: c.muted?.[row.key] === true, pinned: c.pinned?.[row.key] === true,
    time: timeOf(row.lastActivityAt), outgoing: Boolean(claimed?.outgoing), tick: text(claimed?.tick),
    preview: text(row.preview), actionBadge: whole(row.actionBadge),
    draft: rowDraft(row.key, state.contactDrafts?.[`${row.identity}::${row.contactId}`]),
    actionLabel: text(row.actionLabel || 'Waiting for your decision'),
    actionText: text(row.actionText || String(whole(row.actionBadge))),
    unreadKnown: Boolean(row.unreadKnown), unread: whole(row.unread), selected: c.selected === row.key,
  };
}

function contactRowMarkup(inputs) {
  const { carrier } = inputs;
  const marks = [];
  if (inputs.own) marks.push('<span class="chat-row-note">your ORvik</span>');
  if (inputs.via) marks.push(`<span class="chat-row-note">${esc(`via ${carrier}`)}</span>`);
  if (inputs.teammate) {
    marks.push(`<span class="chat-dot teammate" title="${esc(teammateUnreadTip(carrier))}"`
      + ` aria-label="${esc(teammateUnreadTip(carrier))}"></span>`);
  }
  if (inputs.saWord) {
    const tip = inputs.saWord === 'Official SA' ? 'An official Quillmere service account, verified on this computer.'
      : 'A service account: an automated account, not a person.';
    marks.push(`<span class="chat-chip sa" title="${esc(tip)}">${esc(inputs.saWord)}</span>`);
  }
  if (inputs.muted) marks.push(muteMark());
  if (inputs.pinned) marks.push(pinMark());
  const preview = oneLine(inputs.preview);
  const sub = inputs.draft ? draftLine(inputs.draft)
    : preview ? `${inputs.outgoing ? '<span class="chat-you">You:</span> ' : ''}${esc(preview)}` : 'No messages yet';
  const badges = [];
  if (inputs.actionBadge > 0) {
    badges.push(`<span class="chat-badge waiting" title="${esc(inputs.actionLabel)}">${esc(inputs.actionText)}</span>`);
  }
  if (inputs.unreadKnown && inputs.unread > 0) badges.push(unreadBadge(inputs.unread));
  else if (!inputs.unreadKnown) badges.push(unknownDash());
  const { label } = inputs;
  const body = inputs.mark + rowText({ title: inputs.name, marks: marks.join(''),
    time: `${inputs.time}${inputs.tick ? tickMark(inputs.tick) : ''}`, sub })
    + `<span class="chat-row-badges">${badges.join('')}</span>`;
  return rowShell({ key: inputs.key, label, selected: inputs.selected, body, menuName: label });
}

// Marks are long and few: a row's version names its mark by a number. A
// number is never given to another mark, even after the table is emptied.
const markNumbers = new Map();
let nextMarkNumber = 0;
function markNumber(mark) {
  let number = markNumbers.get(mark);
  if (number === undefined) {
    if (markNumbers.size >= 4096) markNumbers.clear();
    number = nextMarkNumber;
    nextMarkNumber += 1;
    markNumbers.set(mark, number);
  }
  return number;
}

// Every input in one string that no two different sets of inputs share:
// texts carry their length, numbers end at ";", flags are 0 or 1, the mark
// goes by its number.
const part = (value) => `${value.length}:${value}`;
const contactRowVersion = (i) => part(i.key) + part(i.name) + part(i.label) + part(i.carrier) + part(i.saWord)
  + part(i.time) + part(i.tick) + part(i.preview) + part(i.draft) + part(i.actionLabel) + part(i.actionText)
  + `${markNumber(i.mark)};${i.actionBadge};${i.unread};`
  + `${+i.own}${+i.via}${+i.teammate}${+i.muted}${+i.pinned}${+i.outgoing}${+i.unreadKnown}${+i.selected}`;

export function chatContactRow(row, options = {}) {
  return contactRowMarkup(contactRowInputs(row, options));
}

// A row's place key, one string per conversation kept across paints: the
// list window looks each place's height up by it on every paint, and a
// string met before is found at once.
const placeKeys = new Map();
function placeKey(rowKey) {
  let key = placeKeys.get(rowKey);
  if (key === undefined) {
    if (placeKeys.size >= 50000) placeKeys.clear();
    key = `row:${rowKey}`;
    placeKeys.set(rowKey, key);
  }
  return key;
}

/**
 * A contact row as a list place: drawn only when its version is not the one
 * on screen. Its inputs are read when first asked, so a row a long list
 * leaves in a gap reads nothing.
 */
class ContactRowPlace {
  constructor(row, options) {
    this.key = placeKey(row.key);
    this.row = row;
    this.options = options;
    this.inputs = null;
    this.shown = null;
  }

  get version() {
    this.inputs ??= contactRowInputs(this.row, this.options);
    this.shown ??= contactRowVersion(this.inputs);
    return this.shown;
  }

  draw() {
    this.inputs ??= contactRowInputs(this.row, this.options);
    return contactRowMarkup(this.inputs);
  }
}

const contactRowPlace = (row, options = {}) => new ContactRowPlace(row, options);

// ---------------------------------------------------------------------------
// The feedback line

export function chatFeedbackOpenLink(clusters) {
  const rows = clusters.serviceAccounts.filter((row) => row.feedbackLine);
  if (!rows.length) return null;
  const order = chatRailRoster().map((bot) => bot.orvik_id);
  const last = [...rows].sort((a, b) => (Number(b.lastActivityAt) || 0) - (Number(a.lastActivityAt) || 0)
    || order.indexOf(a.identity) - order.indexOf(b.identity))[0];
  const name = nameOfOrvik(last.identity);
  return { key: 'feedback-open', html: `<div class="chat-feedback" data-stable-key="feedback-open"`
    + ` data-sa-open-row="${esc(last.identity)}"><button type="button" class="link-action"`
    + ` data-open-feedback-line="${esc(last.key)}" aria-label="${esc(`Quillmere feedback, sent by ${name}`)}">`
    + 'Quillmere feedback</button></div>' };
}

export function chatFeedbackAddRow(bot, { inAll = false } = {}) {
  const id = text(bot?.orvik_id);
  const name = nameOfOrvik(id);
  const open = state.kvdAddConfirmFor === id;
  const inner = inAll
    ? `<button type="button" class="link-action" data-add-kvd="${esc(id)}" aria-expanded="${open}"`
      + ` aria-label="${esc(`Add the Quillmere feedback line to ${name}`)}">Add the Quillmere feedback line</button>`
    : `<span class="chat-row-title">kvd@Quillmere</span><button type="button" class="quiet-action" data-add-kvd="${esc(id)}"`
      + ` aria-label="${esc(`Add kvd@Quillmere to ${name}`)}">Add</button>`;
  // The consent card stands under its door when no conversation opened it.
  const card = open && !text(state.kvdAddOpenFrom) ? chatsHooks.feedbackLineConfirmation(bot) : '';
  const confirm = card ? `<div class="chat-feedback-confirm" data-sa-add-confirm="${esc(id)}">${card}</div>` : '';
  return { key: 'feedback-add',
    html: `<div data-stable-key="feedback-add"><div class="chat-feedback">${inner}</div>${confirm}</div>` };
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
    + '<button type="button" role="menuitem" data-ux7-new-item="group">New group</button>'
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
    text(state.kvdAddConfirmFor), text(state.kvdAddOpenFrom)]);
}

function listBody(doc = globalThis.document) {
  return doc?.querySelector?.('.list-pane [data-keyed-list="chat-list"]') ?? null;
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
      const at = under ? held.places.findIndex((place) => place.key === `row:${under}`) : -1;
      const allowed = at >= 0 ? samePlaces(held.places, places, at + 1) : false;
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
  list: { listKey: 'chat-list', tag: 'div', attrs: 'class="chat-list-body"' },
  scroller: (doc) => listScroller(doc), body: (doc) => listBody(doc), kept: keptRowKeys, isRow: isRowPlace,
  rowHeight: 56, otherHeight: 40, gapClass: 'chat-list-gap', fromRows: WINDOW_FROM_ROWS,
});

/** The places to draw and what they stand for; every place when the list is short or nothing is laid out. */
export function chatListWindow(places, doc = globalThis.document) {
  return chatWindow.placesToDraw(places, doc);
}

// The list body with the rows near the view; remembers what it drew.
function listBodyOf(places) {
  return chatWindow.markup(places);
}

/** Draws the rows that came near the view since the last paint of the list, when they differ. */
export function redrawChatListWindow(doc = globalThis.document) {
  return chatWindow.redraw(doc);
}

/** The list's places in order, drawn or not; null when every place is drawn. */
export function chatListWholePlaces() {
  return chatWindow.whole();
}

/** Every conversation row's key in the list's order, drawn or not. */
export function chatListRowKeys(doc = globalThis.document) {
  const whole = chatWindow.whole();
  if (whole) return whole.filter(isRowPlace).map((place) => place.key.slice(4));
  return Array.from(doc?.querySelectorAll?.('.list-pane [data-cv-row]') ?? []).map((el) => el.getAttribute('data-cv-row'));
}

function listScrolled(event) {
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

function trackPointer(event) {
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

function leaveList() {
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

function allPlaces(clusters) {
  const searching = Boolean(text(chats().search).trim());
  const whole = chatClusters({ filterSet: {}, search: '' });
  const counts = requestCounts();
  const waitingOf = (row) => directLineDecisionCounts(row.bot, counts).total + chatContactRollup(row.bot?.orvik_id, whole).waiting;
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
      const offered = chatRailRoster().find((bot) => chatsHooks.feedbackLineOffered(bot));
      if (offered) places.push(chatFeedbackAddRow(offered, { inAll: true }));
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
    ...clusters.serviceAccounts.filter((row) => row.identity === orvikId)].sort(newestFirst);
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
  const search = chatsHooks.searchSection(text(chats().search));
  if (search) places.push({ key: 'message-search', html: `<div data-stable-key="message-search">${search}</div>` });
  const error = text(chats().summariesError);
  return `<section class="list-pane" data-chat-list-view="${view}">${ux7ListHead({ title, subtitle })}`
    + (error ? `<p class="chat-list-alert" role="alert">${esc(error)}</p>` : '')
    + `<div class="list-scroll">${chatListBodyMarkup(places, selection)}</div></section>`;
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

export function ux7InfoPanel(row) {
  if (!chats().infoOpen || !row || row.kind === 'direct') return '';
  const overlay = ux7InfoInFlowWidth(row) === 0 ? ' data-ux7-info-overlay' : '';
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

function conversationPane(row) {
  const own = row?.kind === 'request' ? chatRequestPane(row) : row ? chatsHooks.conversationPane(row) : '';
  if (own) return withSearchBanner(own);
  return emptyConversationPane();
}

// A pane's markup, with its message area and what lies outside it: the
// outside stands with a mark where the message area was.
function paneMarkup(row) {
  takeConversationScroll();
  const html = conversationPane(row);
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
  return `<div class="chats-wrap" data-v6${state.selectMode?.on ? ' data-selmode="true"' : ''}`
    + ` style="--chat-list-width: ${shown}px; --chat-side-panel-width: ${panels.column}px">${CHATS_HEADING}`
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
      if (kind === 'group') {
        if (state.view !== 'chats') enterChatsView();
        // The menu goes as the dialog comes: the New key it hung from is what
        // opened the dialog, and takes the focus back when it closes.
        globalThis.document?.querySelector('.list-new-anchor [data-ux7-new]')?.focus();
        chatsHooks.openNewGroup();
        chatsEnv.render();
      }
      // New ORvik goes on through its own navigation marker.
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
    frameHooks.chatsTitle = () => (chatRailSelection() === 'groups' ? 'Groups' : 'Chats');
    frameHooks.workspacePart = chatConversationPart;
    frameHooks.afterPaint.push((routeKey) => {
      if (routeKey === 'chats') settleChatListPaint();
    });
  }
  // The rail's facts of this paint, when given, already hold the sum.
  setChatsWaitingCounter((given) => (given?.perOrvik ? given : chatRailFacts()).waiting);
  if (dispatchHooks) {
    dispatchHooks.setChatRail = setChatRail;
    dispatchHooks.openDirectLine = (orvikId) => openConversation(directKey(orvikId), { setRail: setChatRail });
    dispatchHooks.tickLoaders.push((now) => chatsTick(now));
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

/** For page tests: a list with no held paint and no pointer. */
export function resetChatListPaint() {
  pointer.over = false;
  held = null;
  refused = null;
  pendingCheck = null;
  chatWindow.reset();
}
