// The rows of the Chats list: the pieces every row draws (badges, marks,
// times and the orvik's mark, each drawn once per paint or kept across
// paints), the Direct line, room, invited-room and contact rows with their
// place keys and versions, and the feedback line's rows.

import { T } from '../core/vocab.js';
import { bots, state, timeLabel } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { shellGlyph } from '../frame/components.js';
import { rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import {
  chatDeliveryTick, DIRECT_UNREAD_UNKNOWN_TIP, presenceView, teammateUnreadTip,
} from './conversation-list-model.js';
import { chatsHooks } from './chats-hooks.js';
import { chatsEnv } from './chats-data.js';
import { chatIdentityCodename } from './chats-clusters.js';
import { pairingActionBadge } from './chats-requests.js';
import {
  chatContactRollup, chatRailRoster, directLineDecisionCounts, directLineWaitingSentence, phoneUnread, waitingTip,
} from './chats-rail.js';

const esc = escapeHtml;
const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const chats = () => state.chats;
const whole = (value) => Math.max(0, Math.floor(Number(value) || 0));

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
export function memo(kind, key, draw) {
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
  return memo('mark', key, () => rosterIdentityMark(bot, size));
}

/**
 * A contact conversation's head: the contact's name as its title and the
 * carrying orvik's mark (a carrier missing from the roster gets one without
 * letters), or, when the contact is one of the owner's own orviks, that
 * orvik's own mark.
 */
export function conversationIdentityHead(row, bot, size = 40) {
  const own = chatsHooks.ownOrvikForContact(text(row?.identity), text(row?.contactId));
  return { title: text(row?.name), mark: identityMark(own ?? bot ?? { orvik_id: text(row?.identity) }, size) };
}

export const nameOfOrvik = (orvikId) => memo('name', orvikId, () => chatIdentityCodename(orvikId));

// The open conversation's row is marked on the page (chatRowMark), not in
// its markup: opening another conversation repaints neither row.
function rowShell({ key, label, body, menuName }) {
  const k = esc(key);
  return `<div class="row-wrap" data-stable-key="row:${k}">`
    + `<div class="chat-row" role="button" tabindex="0" data-cv-open="${k}" data-cv-row="${k}"`
    + ` aria-label="${esc(label)}">${body}</div>`
    + `<button type="button" class="chat-row-more" data-ux7-rowmenu="${k}" aria-haspopup="menu"`
    + ` aria-label="${esc(`More actions for ${menuName}`)}" title="More">${shellGlyph('more', { size: 16 })}</button></div>`;
}

/**
 * Marks a list row's element as the open conversation's, or takes the mark
 * off; answers whether the element changed. A mark already standing is
 * left untouched: setting it again would restyle the row and its list.
 */
export function chatRowMark(element, on) {
  const row = element?.firstElementChild;
  if (!row?.hasAttribute('data-cv-row')) return false;
  if (row.classList.contains('selected') === on && row.hasAttribute('aria-current') === on) return false;
  row.classList.toggle('selected', on);
  if (on) row.setAttribute('aria-current', 'true');
  else row.removeAttribute('aria-current');
  return true;
}

function rowText({ title, marks = '', time = '', sub = '', subClass = '' }) {
  return `<span class="chat-row-main"><span class="chat-row-top"><span class="chat-row-title">${esc(title)}</span>`
    + `${marks}<span class="chat-row-when">${time}</span></span>`
    + `<span class="chat-row-sub${subClass ? ` ${subClass}` : ''}">${sub}</span></span>`;
}

// ---------------------------------------------------------------------------
// Rows

/** The Direct line row's second line, as markup: its own snippet (`own`), its preview, else the invitation to give a task. */
export function directLineSnippet(bot, row, own) {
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
  const latest = chatsHooks.directLineLatest(bot);
  let sub = directLineSnippet(bot, row, latest?.snippet);
  let subClass = '';
  const sentence = directLineWaitingSentence(counts);
  if (sentence) {
    sub = esc(sentence);
    subClass = 'amber';
  } else if (rollup.waiting > 0) {
    subClass = 'amber';
    if (rollup.waitingRows.length === 1) {
      // What waits is said whole: where it does not fit beside the contact's
      // name it goes on a line of its own under it.
      const [one] = rollup.waitingRows;
      subClass = 'amber chat-row-waits';
      sub = `<span class="chat-row-waits-who">${isolatedText(one.name)}:</span> `
        + `<span class="chat-row-waits-what">${esc(one.actionLabel || 'waiting for your decision')}</span>`;
    } else sub = esc(`${rollup.waitingRows.length} conversations are waiting for you`);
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
  const newest = latest?.newest;
  const time = `${timeOf(newest?.at || row.lastActivityAt)}${newest?.tick ? tickMark(newest.tick) : ''}`;
  const body = mark + rowText({ title: name, marks: muted ? muteMark() : '', time, sub, subClass }) + `<span class="chat-row-badges">${badges.join('')}</span>`;
  return rowShell({ key: row.key, label: `${name}, your ORvik`, body, menuName: name });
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
  return rowShell({ key: row.key, label: row.name, body, menuName: row.name });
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
    unreadKnown: Boolean(row.unreadKnown), unread: whole(row.unread),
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
  return rowShell({ key: inputs.key, label, body, menuName: label });
}

/** A contact conversation's row; `inputs` are its values when the caller read them already. */
export function chatContactRow(row, options = {}, inputs = contactRowInputs(row, options)) {
  return contactRowMarkup(inputs);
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
  + `${+i.own}${+i.via}${+i.teammate}${+i.muted}${+i.pinned}${+i.outgoing}${+i.unreadKnown}`;

// A row's place key, one string per conversation kept across paints: the
// list window looks each place's height up by it on every paint, and a
// string met before is found at once.
const placeKeys = new Map();
export function placeKey(rowKey) {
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
    return chatContactRow(this.row, this.options, this.inputs);
  }
}

export const contactRowPlace = (row, options = {}) => new ContactRowPlace(row, options);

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
