// The clusters the Chats list draws, built from the summaries, the contact
// lists, the requests and the file offers and patched where only a few
// conversations changed; finding a row by its key; where an approval or a
// pairing record lives; and which orvik stands for a room.

import { bots, state } from '../core/app-state.js';
import {
  buildChatClusters, buildChatRows, contactKey, directKey, groupKey, parseConversationKey, patchChatClusters,
  SERVICE_ACCOUNT_CONTACT_ID, sortDirectLines,
} from './conversation-list-model.js';
import { conversationKey } from '../core/notification-category-model.js';
import { chatsHooks } from './chats-hooks.js';
import { cardFromNote, cardIsOpen } from '../core/approval-card-model.js';
import { activeRoster, activeRows, defaultOrvikId } from './chats-data.js';

const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const list = (value) => (Array.isArray(value) ? value : []);
const chats = () => state.chats;
const isFeedbackLine = (contactId) => contactId === SERVICE_ACCOUNT_CONTACT_ID;

// ---------------------------------------------------------------------------
// Inputs of the list model

// What a build read, held to tell whether it still stands: the value itself
// and, for a list, its length, so rows added to or taken from a list in
// place are seen too. Answers replace their lists rather than edit them.
const readOf = (value) => ({ value, length: Array.isArray(value) ? value.length : -1 });
const stillRead = (held, value) => held.value === value && held.length === (Array.isArray(value) ? value.length : -1);

// Each orvik's contact rows as a build reads them, so the build can tell later
// whether every list it read is still the one it was made from.
function contactReads() {
  const reads = new Map();
  return {
    reads,
    rowsOf: (orvikId, read = chatsHooks.contactRowsOf) => {
      const rows = read(orvikId) ?? null;
      if (!reads.has(orvikId)) reads.set(orvikId, readOf(rows));
      return rows;
    },
  };
}
const contactReadsHold = (reads) => {
  for (const [orvikId, rows] of reads) if (!stillRead(rows, chatsHooks.contactRowsOf(orvikId) ?? null)) return false;
  return true;
};

// Whether the active orviks are those of `ids`, in that order.
function sameActive(ids, active) {
  if (ids.length !== active.length) return false;
  for (let at = 0; at < ids.length; at += 1) if (text(active[at].orvik_id) !== ids[at]) return false;
  return true;
}

// The summary rows stand while the answer, the active orviks and the contact
// lists they were made from do: asked many times per paint, made once.
let summaryRowsMemo = null;

export function chatSummaryRows() {
  const answer = chats().summaries;
  const conversations = list(answer?.conversations);
  const active = activeRows();
  const held = summaryRowsMemo;
  // The rows are made from the answer's conversations alone: a new answer
  // that kept its list (see withUnchangedRowsKept) makes the same rows.
  if (held && held.list === answer?.conversations && stillRead(held.conversations, conversations)
    && (held.active === active || sameActive(held.ids, active)) && contactReadsHold(held.reads)) {
    held.active = active;
    return held.rows;
  }
  const ids = active.map((bot) => text(bot.orvik_id));
  const { reads, rowsOf } = contactReads();
  const out = [];
  const listed = new Set();
  for (const row of conversations) {
    if (row?.kind === 'contact' && isFeedbackLine(text(row?.conversation_id))) {
      listed.add(text(row.identity));
      const contacts = rowsOf(text(row.identity));
      if (Array.isArray(contacts) && !contacts.some((one) => isFeedbackLine(text(one?.contact_id)))) continue;
    }
    out.push(row);
  }
  for (const id of ids) {
    const contact = list(rowsOf(id)).find((one) => isFeedbackLine(text(one?.contact_id)));
    if (!contact || listed.has(id)) continue;
    out.push({
      identity: id, conversation_id: SERVICE_ACCOUNT_CONTACT_ID, kind: 'contact',
      display_name: text(contact.name) || text(contact.alias) || 'kvd', last_message_preview: '', last_activity_at: 0,
      owner_unread_count: contact.unread_count, teammate_unread_count: 0, owner_read_at: null, owner_device: null,
    });
  }
  summaryRowsMemo = { list: answer?.conversations, conversations: readOf(conversations), active, ids, reads, rows: out };
  return out;
}

export function chatDirectRows() {
  const answer = chats().summaries;
  if (!answer) return null;
  return Array.isArray(answer.direct) ? answer.direct : [];
}

export function chatPairingRequestRows() {
  return list(chatsHooks.pairingRequestRows());
}

// The open conversation's own offers as activities of its orvik, made once per list read.
const durableOffers = new WeakMap();

export function chatFileOfferActivities() {
  const registry = list(chats().fileOfferActivities);
  const parsed = parseConversationKey(text(chats().selected));
  if (parsed.kind !== 'contact') return registry;
  const source = list(chatsHooks.historyFileOfferActivities(parsed.identity, parsed.contactId));
  let durable = durableOffers.get(source);
  if (!durable || durable.identity !== parsed.identity) {
    durable = { identity: parsed.identity, rows: source.map((activity) => ({ ...activity, identity: parsed.identity })) };
    durableOffers.set(source, durable);
  }
  return [...registry, ...durable.rows];
}

// What the rows are built from, kept as the same list while it holds the
// same items: a row built from the same inputs is kept across paints.
const steadyLists = new Map();
function steadyList(name, value) {
  const items = list(value);
  const held = steadyLists.get(name);
  if (held && held.length === items.length && held.every((item, at) => item === items[at])) return held;
  steadyLists.set(name, items);
  return items;
}

const contactListAsked = new Set();

export function chatContactRowsOf(orvikId) {
  const rows = chatsHooks.contactRowsOf(orvikId);
  if (rows === null || rows === undefined) {
    if (!contactListAsked.has(orvikId)) {
      contactListAsked.add(orvikId);
      chatsHooks.loadContactList(orvikId, { force: false });
    }
    return null;
  }
  return rows;
}

// Whether this orvik lists the contact: a contact row of its summaries, or a
// contact of its contact list.
// The (carrier, contact) pairs of one list of summary rows, made once per list.
const listedContacts = new WeakMap();
function listsContact(orvikId, contactId) {
  const rows = chatSummaryRows();
  let pairs = listedContacts.get(rows);
  if (!pairs) {
    pairs = new Set();
    for (const row of rows) if (row?.kind === 'contact') pairs.add(`${text(row.identity)}\u0000${text(row.conversation_id)}`);
    listedContacts.set(rows, pairs);
  }
  return pairs.has(`${orvikId}\u0000${contactId}`)
    || list(chatsHooks.contactRowsOf(orvikId)).some((row) => text(row?.contact_id) === contactId);
}

/**
 * Where a Direct line approval record lives, as a conversation key: a settled
 * card whose action was applied to a file of a contact this orvik lists (a
 * contact row of its summaries, or a contact of its contact list) belongs to
 * that contact's conversation; every other card stays in the Direct line.
 * Decided by the card's typed effect reference alone, never by its words.
 */
export function approvalRecordHome(bot, card, nowMs = Date.now()) {
  const orvikId = text(bot?.orvik_id);
  const line = directKey(orvikId);
  const ref = card?.effectRef;
  if (!card || cardIsOpen(card, nowMs) || text(card.effectState).trim() !== 'applied' || ref?.kind !== 'contact_file') return line;
  const contactId = text(ref.contact_id);
  if (!orvikId || !contactId) return line;
  return listsContact(orvikId, contactId) ? contactKey(orvikId, contactId) : line;
}

/** Where a settled connect request lives: an approved one whose typed effect names a listed contact is that contact's. */
export function pairingRecordHome(bot, row) {
  const orvikId = text(bot?.orvik_id);
  const line = directKey(orvikId);
  const ref = row?.effect_ref;
  const settled = text(row?.state ?? row?.status).toLowerCase();
  if (settled !== 'approved' || ref?.kind !== 'pairing_contact') return line;
  const contactId = text(ref.contact_id);
  if (!orvikId || !contactId) return line;
  return listsContact(orvikId, contactId) ? contactKey(orvikId, contactId) : line;
}

/** A note lives elsewhere when its card's answer belongs to a contact conversation. */
export function noteLivesElsewhere(bot, note, nowMs = Date.now()) {
  const card = cardFromNote(note);
  return Boolean(card) && approvalRecordHome(bot, card, nowMs) !== directKey(text(bot?.orvik_id));
}

/** The pending ids of the line's answers that live in a contact conversation. */
export function directLineMovedPendingIds(bot, nowMs = Date.now()) {
  const ids = new Set();
  for (const note of list(state.ownerLines?.[text(bot?.orvik_id)])) {
    if (noteLivesElsewhere(bot, note, nowMs)) ids.add(cardFromNote(note).pendingId);
  }
  return ids;
}

// ---------------------------------------------------------------------------
// The clusters

const byActivity = (pinned) => (a, b) => {
  const pa = pinned?.[a.key] === true ? 1 : 0;
  const pb = pinned?.[b.key] === true ? 1 : 0;
  if (pa !== pb) return pb - pa;
  return (Number(b.lastActivityAt) || 0) - (Number(a.lastActivityAt) || 0);
};

function withOverride(row) {
  const adjusted = chatsHooks.applyReadOverride(row) ?? row;
  // An unknown count is never turned into 0.
  if (row.kind === 'direct' && !row.unreadKnown) return { ...adjusted, unread: row.unread, unreadKnown: false };
  return adjusted;
}

// A summaries answer, a contact list, an offer read each replace their own
// value, so the costly part of the clusters (the contact and group rows, by
// filter and search) is made again only when a value it was made from is no
// longer the one the page holds. What the page lays over it (the Direct
// lines from the roster, read overrides, rooms' lifecycle) is cheap and made
// on every call, so it never lags behind.
let partMemo = null;
const FILTERS_HELD = 16;

function rowPartInputs() {
  return {
    rows: chatSummaryRows(), pairingRequests: steadyList('pairing', chatPairingRequestRows()),
    fileOfferActivities: steadyList('offers', chatFileOfferActivities()),
    fileOfferSettlements: steadyList('settlements', chatsHooks.fileOfferSettlements()),
    fileAttentionGeneration: chatsHooks.fileAttentionGeneration(),
    hiddenGroups: steadyList('hidden', chatsHooks.hiddenGroupIds()), requests: chatsHooks.requests,
  };
}

const PART_INPUTS = ['rows', 'pairingRequests', 'fileOfferActivities', 'fileOfferSettlements', 'fileAttentionGeneration',
  'hiddenGroups', 'requests'];

/** The contact, group and request rows before the filter and the search, with what they were made from. */
function rowPart() {
  const inputs = rowPartInputs();
  const held = partMemo;
  if (held && PART_INPUTS.every((name) => held.inputs[name] === inputs[name] || (name === 'fileAttentionGeneration'
    && !offersOfGeneration(inputs))) && contactReadsHold(held.reads)) return held;
  const { reads, rowsOf } = contactReads();
  const requests = inputs.requests;
  const rows = buildChatRows({ ...inputs, requests: requests || undefined,
    contactRowsOf: (orvikId) => rowsOf(orvikId, chatContactRowsOf) });
  partMemo = { inputs, reads, rows, byFilter: new Map(), unfiltered: new Map(), changes: null, previous: null };
  if (held) {
    partMemo.changes = changedContacts(held, partMemo);
    if (partMemo.changes) partMemo.previous = held.byFilter;
  }
  return partMemo;
}

// The generation moves when the projection source starts a new lifetime;
// the rows read it only to pick the file offers and answers of the current
// one, so without offers a new generation builds the same rows.
const offersOfGeneration = (inputs) => list(inputs.fileOfferActivities).length > 0;

// Past this many changed conversations the clusters are built whole.
const PATCHED_AT_MOST = 16;

// The contact rows replaced between two parts, in pairs (before, after),
// when nothing else changed: the same conversations, every row that did not
// change in the same order among the others (a conversation with a new
// message comes first in the daemon's list), the same rooms, requests and
// hidden rooms. Else null.
function changedContacts(before, after) {
  const was = before.rows.contacts;
  const now = after.rows.contacts;
  if (was.length !== now.length || before.inputs.pairingRequests !== after.inputs.pairingRequests
    || before.inputs.requests !== after.inputs.requests || before.inputs.hiddenGroups !== after.inputs.hiddenGroups
    || JSON.stringify(before.rows.groups) !== JSON.stringify(after.rows.groups)) return null;
  const changes = [];
  // Rows are found by key only once one stands elsewhere than it stood.
  let places = null;
  let taken = null;
  let lastKept = -1;
  for (let i = 0; i < now.length; i += 1) {
    let at = i;
    if (was[i].key !== now[i].key) {
      if (!places) {
        places = new Map(was.map((row, j) => [row.key, j]));
        if (places.size !== was.length) return null;
        // The rows before this one stood where they stood.
        taken = new Uint8Array(was.length).fill(1, 0, i);
      }
      at = places.get(now[i].key);
      if (at === undefined) return null;
    }
    if (taken) {
      if (taken[at]) return null;
      taken[at] = 1;
    }
    if (was[at] === now[i]) {
      if (at < lastKept) return null;
      lastKept = at;
      continue;
    }
    if (changes.length >= PATCHED_AT_MOST) return null;
    changes.push([was[at], now[i]]);
  }
  return changes;
}

// The part's clusters for one filter and search, made once per part: from
// the previous part's when only a few conversations changed, else whole.
function filteredPart(part, filterSet, search, pinned) {
  const key = JSON.stringify([filterSet, search, pinned]);
  let built = part.byFilter.get(key);
  if (!built) {
    if (part.byFilter.size >= FILTERS_HELD) part.byFilter.clear();
    const earlier = part.previous?.get(key);
    built = (earlier && patchChatClusters(earlier, part.changes, { pinned, filterSet, search }))
      || buildChatClusters({ pinned, filterSet, search }, part.rows);
    part.byFilter.set(key, built);
  }
  return built;
}

// The Direct rows come from the roster, whose rows carry ages that change
// with the clock (the roster's rows are made again as it moves). While the
// Direct lines' answer and the requests stand, a row made from a roster row
// standing where it stood is kept: a new roster in which one orvik changed
// makes one row.
let directHeld = { summaries: null, direct: null, pairingRequests: null, requests: null, active: [], part: null };

function directPart(input) {
  const active = activeRows();
  const summaries = chats().summaries;
  const requests = input.requests || undefined;
  const held = directHeld;
  const same = held.part !== null && held.summaries === summaries && held.direct === summaries?.direct
    && held.pairingRequests === input.pairingRequests && held.requests === requests;
  if (same && held.active === active) return held.part;
  const was = same ? held.active : [];
  const rows = new Array(active.length);
  let missing = null;
  for (let at = 0; at < active.length; at += 1) {
    if (was[at] === active[at]) rows[at] = held.part.direct[at];
    else (missing ??= []).push(at);
  }
  if (missing) {
    const made = buildChatRows({ roster: missing.map((at) => active[at]), directRows: chatDirectRows(),
      pairingRequests: input.pairingRequests, requests }).direct;
    missing.forEach((at, i) => { rows[at] = made[i]; });
  }
  const part = { direct: rows, groups: [], hidden: new Set(), contacts: [], requestRows: [] };
  directHeld = { summaries, direct: summaries?.direct, pairingRequests: input.pairingRequests, requests, active, part };
  return part;
}

// Read overrides touch the few rows that hold one; a list none touches is
// kept as it is.
function withOverrides(rows) {
  const keys = chatsHooks.readOverrideKeys();
  if (!Array.isArray(keys)) return rows.map(withOverride);
  if (!keys.length) return rows;
  const wanted = new Set(keys);
  let out = null;
  rows.forEach((row, at) => {
    if (!wanted.has(row.key)) return;
    const adjusted = withOverride(row);
    if (adjusted === row) return;
    out ??= rows.slice();
    out[at] = adjusted;
  });
  return out ?? rows;
}

/**
 * The clusters the screen draws: the model's, with the page's overrides and
 * orders. `directOrder: false` leaves the Direct lines in the roster's order,
 * for a caller that only reads each orvik's line (the rail's facts, on every
 * paint of every screen).
 */
export function chatClusters({ filterSet = chats().filterSet ?? {}, search = chats().search ?? '', directOrder = true } = {}) {
  const part = rowPart();
  const pinned = chats().pinned ?? {};
  const built = filteredPart(part, filterSet, search, pinned);
  const direct = directPart(part.inputs);
  const first = defaultOrvikId();
  if (!directOrder && !text(search).trim() && !Object.values(filterSet ?? {}).includes(true)) {
    return { ...clustersOverlaid(built, pinned), directLines: withOverrides(direct.direct), directNavigation: [] };
  }
  let directLines = buildChatClusters({ pinned, defaultOrvikId: first, filterSet, search }, direct).directLines;
  if (text(search).trim()) {
    const askers = new Set(built.conversations.filter((row) => row.kind === 'request' && row.actionable)
      .map((row) => row.orvikId));
    if (askers.size) {
      const unfiltered = buildChatClusters({ pinned, defaultOrvikId: first }, direct).directLines;
      for (const row of unfiltered) {
        if (askers.has(row.bot?.orvik_id) && !directLines.some((one) => one.key === row.key)) directLines = [...directLines, row];
      }
    }
  }
  directLines = sortDirectLines(directLines.map(withOverride), { defaultOrvikId: first, pinned });
  return { ...clustersOverlaid(built, pinned), directLines, directNavigation: [...directLines] };
}

// The part's rooms and conversations with the page's overrides laid over.
function clustersOverlaid(built, pinned) {
  // Collaboration activity can move a room's time and preview, so it is
  // applied before the rooms are sorted.
  const groups = built.groups.map((row) => {
    const life = chatsHooks.groupLifecycle(row.groupId) ?? null;
    const active = chatsHooks.withCollaborationActivity(row) ?? row;
    return withOverride({ ...active, disbanded: life?.disbanded === true, disbandedAt: life?.disbandedAt ?? null });
  }).sort(byActivity(pinned));
  const hiddenGroups = built.hiddenGroups.map((row) => {
    const life = chatsHooks.groupLifecycle(row.groupId) ?? null;
    return withOverride({ ...row, disbanded: life?.disbanded === true, disbandedAt: life?.disbandedAt ?? null });
  });
  return {
    ...built,
    groups,
    hiddenGroups,
    conversations: withOverrides(built.conversations),
    ownerPhones: withOverrides(built.ownerPhones),
    serviceAccounts: withOverrides(built.serviceAccounts),
  };
}

function findIn(clusters, key) {
  for (const name of ['directLines', 'groups', 'conversations', 'ownerPhones', 'serviceAccounts', 'hiddenGroups']) {
    const found = clusters[name].find((row) => row.key === key);
    if (found) return found;
  }
  return null;
}

/**
 * What the notification gate reads of Chats: the muted conversations by gate
 * key (a room kept off this computer's list counts as muted) and each room's
 * level by its row key.
 */
export function chatNotificationSettings() {
  const c = chats();
  const muted = {};
  for (const [key, on] of Object.entries(c.muted ?? {})) {
    const kind = parseConversationKey(key).kind;
    if (on === true && kind) muted[conversationKey(kind, key)] = true;
  }
  for (const groupId of list(chatsHooks.hiddenGroupIds())) muted[conversationKey('group', groupKey(text(groupId)))] = true;
  return { muted, group_modes: { ...(c.groupNotif ?? {}) } };
}

/** A row by key from a build with no filter, no search, no Direct line answer and no hidden rooms. */
// Several features look rows up this way on every paint (the rooms' lifecycle
// for each room, the collaboration aside): the rows are the list's own, kept
// by kind while they stand. A room, a Direct line or a request is looked for
// among the rows of its own kind alone; contacts (whose names mark each
// other) among all contacts.
export function chatRowByKeyUnfiltered(key) {
  const part = rowPart();
  const { kind } = parseConversationKey(key);
  const pinned = chats().pinned ?? {};
  const slot = JSON.stringify([kind, pinned]);
  let clusters = part.unfiltered.get(slot);
  if (!clusters) {
    const rows = part.rows;
    const only = (name, value) => (!kind || kind === name ? value : []);
    const direct = !kind || kind === 'direct' ? buildChatRows({ roster: activeRows(), directRows: null }).direct : [];
    clusters = buildChatClusters({ pinned, defaultOrvikId: defaultOrvikId() }, { direct: only('direct', direct),
      groups: only('group', rows.groups), hidden: new Set(), contacts: only('contact', rows.contacts),
      requestRows: only('request', rows.requestRows) });
    // The Direct rows carry the roster's rows, made again on every call.
    if (kind && kind !== 'direct') {
      if (part.unfiltered.size >= FILTERS_HELD) part.unfiltered.clear();
      part.unfiltered.set(slot, clusters);
    }
  }
  return findIn(clusters, key);
}

/** The row of a key among what the list shows (hidden rooms included), or a routed target, or null. */
export function chatRowByKey(key, clusters = chatClusters()) {
  const found = findIn(clusters, key);
  if (found) return found;
  const c = chats();
  // Only a routed target stands outside what the list shows: a row that a
  // search or a filter leaves out is not there, and gives way to the
  // default selection at the next paint.
  const routed = [c.searchRouteKey, c.journalLinkKey].map(text).filter(Boolean);
  if (routed.includes(key)) return chatRowByKeyUnfiltered(key);
  return null;
}

// ---------------------------------------------------------------------------
// Which orvik stands for a room

export function chatGroupMyBotsInOrder(row) {
  const roster = activeRoster().map((bot) => text(bot.orvik_id));
  const first = defaultOrvikId();
  const place = (id) => (id === first ? -1 : roster.includes(id) ? roster.indexOf(id) : roster.length);
  return [...list(row?.myBots)].sort((a, b) => place(a) - place(b) || (a < b ? -1 : a > b ? 1 : 0));
}

export function chatGroupPrimaryIdentity(row) {
  const ordered = chatGroupMyBotsInOrder(row);
  const voice = text(chats().sendAs?.[row?.key]);
  return voice && ordered.includes(voice) ? voice : ordered[0] ?? '';
}

export function chatGroupTranscriptIdentity(row) {
  return chatGroupMyBotsInOrder(row)[0] ?? '';
}

export function chatIdentityCodename(orvikId) {
  const bot = bots().find((row) => row.orvik_id === orvikId);
  return text(bot?.codename) || text(orvikId);
}
