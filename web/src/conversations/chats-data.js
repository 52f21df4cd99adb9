// The data side of the Chats screen: when the conversation summaries are
// read, the cheap activity probe and the backstops that stand in for a fast
// poll, the pending file offers read beside the summaries, the clusters the
// list draws, finding a row by key, the selection and opening a conversation.
//
// A summaries read that the native cache cannot answer runs the daemon's
// command line once, so reads stay rare: the list follows the events that
// change it, re-reads when the owner looks again, probes without a process
// every 30 s and falls back to a read every five minutes only while Chats is
// on screen.

import { state, bots } from '../core/app-state.js';
import { desktopConversationActivity } from '../core/projection-api.js';
import { presentReadFailure } from '../core/error-presentation.js';
import {
  buildChatRows, chatClustersOfRows, contactKey, patchChatClusters, directKey, groupKey, parseConversationKey,
  sortDirectLines, SERVICE_ACCOUNT_CONTACT_ID,
} from './conversation-list-model.js';
import { conversationKey } from '../core/notification-category-model.js';
import { chatsHooks } from './chats-hooks.js';
import { sameJsonValue } from '../core/conversation-stream-model.js';
import { cardFromNote, cardIsOpen } from '../core/approval-card-model.js';

export const CHAT_SUMMARIES_REFRESH_MS = 30_000;
export const CHAT_SUMMARIES_FALLBACK_MS = 300_000;
export const CHAT_SUMMARIES_RECHECK_MS = 60_000;
export const CHAT_SUMMARIES_RETRY_MS = 60_000;
export const CHAT_SUMMARIES_NOTE_EVENTS = Object.freeze(['owner_note', 'owner_order']);
export const CHAT_SUMMARIES_PROBE_RETRY_MS = 120_000;
export const CHAT_SUMMARIES_PROBE_RETRY_MAX_MS = 300_000;
export const AWAITED_ROW_BUDGET_MS = 10_000;
export const INBOX_CONTACT_REFRESH_DEBOUNCE_MS = 100;

const SUMMARIES_FAILED = 'Conversation summaries could not be read.';
const SUMMARIES_FALLBACK = 'Your conversations could not be read just now.';

/**
 * The page clock, the timers, the document's visibility, the data store and
 * the probe's command. The entry module binds the store and the repaint; page
 * tests replace the clock and the timers.
 */
export const chatsEnv = {
  now: () => Date.now(),
  setTimer: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer: (id) => globalThis.clearTimeout(id),
  // The window hidden to the tray makes the web view report the page hidden.
  documentHidden() {
    const doc = globalThis.document;
    return doc?.hidden === true || doc?.visibilityState === 'hidden';
  },
  store: null,
  readActivity: () => desktopConversationActivity(),
  render: () => {},
  // Features told of every selection (the selected key), without a repaint.
  selectionListeners: [],
};

const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const list = (value) => (Array.isArray(value) ? value : []);
const isArchived = (row) => row?.archived === true || row?.status === 'archived';
const chats = () => state.chats;
const onChats = () => state.view === 'chats';
const visible = () => !chatsEnv.documentHidden();

// The active rows are asked for several times a paint (the rail, the Direct
// lines, the summary rows): kept while the roster and the page clock are the
// ones they were found from, as `bots()` keeps its rows. Each caller gets
// its own list.
let activeHeld = { roster: null, now: undefined, rows: [] };

// The held list itself, for this module's own readers, which never change it.
function activeRows() {
  if (!state.projection) return [];
  const roster = state.projection.roster;
  if (activeHeld.roster !== roster || activeHeld.now !== state.now || !Array.isArray(roster)) {
    activeHeld = { roster, now: state.now, rows: bots().filter((row) => !isArchived(row) && text(row?.orvik_id)) };
  }
  return activeHeld.rows;
}

export function activeRoster() {
  return activeRows().slice();
}

function defaultOrvikId() {
  return text(state.projection?.default_orvik);
}

// ---------------------------------------------------------------------------
// Reading the summaries

/** Whether an unforced read may start now. */
export function chatSummariesDue(now) {
  const c = chats();
  const failures = Number(c.summariesFailures) || 0;
  const sinceAttempt = now - (Number(c.summariesAttemptAtMs) || 0);
  if (failures > 0) {
    const wait = Math.min(CHAT_SUMMARIES_FALLBACK_MS, CHAT_SUMMARIES_RETRY_MS * 2 ** Math.min(failures - 1, 8));
    return sinceAttempt < 0 || sinceAttempt >= wait;
  }
  if (!c.summaries) return true;
  const recheck = Number(c.summariesRecheckAtMs) || 0;
  if (recheck > 0 && (now >= recheck || recheck - now > CHAT_SUMMARIES_RECHECK_MS)) return true;
  if (!onChats() || !visible()) return false;
  const age = now - (Number(c.summariesAtMs) || 0);
  return age < 0 || age >= CHAT_SUMMARIES_FALLBACK_MS;
}

function summariesFailure() {
  const error = chatsEnv.store?.getReadState?.('', 'summaries')?.error;
  return error ?? SUMMARIES_FAILED;
}

// Two readings of one row agree when every field does (a nested object by its text).
function sameSummaryRow(a, b) {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    const x = a[key];
    const y = b[key];
    if (x === y) continue;
    if (x === null || y === null || typeof x !== 'object' || typeof y !== 'object'
      || JSON.stringify(x) !== JSON.stringify(y)) return false;
  }
  return true;
}

const summaryRowKey = (row) => `${text(row?.kind)}\u0000${text(row?.identity)}\u0000${text(row?.conversation_id)}`;

// A new reading keeps the earlier row objects of conversations that did not
// change, so the list builds and draws again only the rows that did.
function withUnchangedRowsKept(previous, answer) {
  const before = list(previous?.conversations);
  const after = answer.conversations;
  if (!before.length || !Array.isArray(after)) return answer;
  const held = new Map();
  for (const row of before) if (row && typeof row === 'object') held.set(summaryRowKey(row), row);
  let kept = 0;
  const conversations = after.map((row) => {
    const old = row && typeof row === 'object' ? held.get(summaryRowKey(row)) : undefined;
    if (old && old !== row && sameSummaryRow(old, row)) {
      kept += 1;
      return old;
    }
    return row;
  });
  if (!kept) return answer;
  // Every conversation as it was, in the same order: the list itself is kept,
  // so nothing built from it is built again.
  const unchanged = kept === before.length && conversations.length === before.length
    && conversations.every((row, at) => row === before[at]);
  return { ...answer, conversations: unchanged ? previous.conversations : conversations };
}

// A reading that says what the one before said, every conversation kept
// and nothing else changed but when it was read.
function sameSummaries(previous, answer) {
  if (!previous || answer.conversations !== previous.conversations) return false;
  const rest = (one) => ({ ...one, conversations: null, as_of_ms: null, cached: null });
  return sameJsonValue(rest(previous), rest(answer));
}

/** Starts a read of the summaries when forced or due; single flight, a forced call is never dropped. */
export async function loadConversationSummaries(force = false) {
  const c = chats();
  if (c.summariesLoading) {
    if (force) c.summariesForceQueued = true;
    return;
  }
  const now = chatsEnv.now();
  if (!force && !chatSummariesDue(now)) return;
  c.summariesLoading = true;
  c.summariesAttemptAtMs = now;
  c.summariesRecheckAtMs = 0;
  const generation = (Number(chatsHooks.readOverrideGeneration()) || 0) + 1;
  c.summariesGeneration = generation;
  loadPendingFileOfferActivities();
  let answer = null;
  try {
    answer = await chatsEnv.store?.conversationSummaries?.({ force: Boolean(force) });
  } catch {
    answer = null;
  }
  // A re-read that finds everything as it was repaints nothing.
  let drawn = true;
  if (answer && typeof answer === 'object') {
    const previous = c.summaries;
    answer = withUnchangedRowsKept(previous, answer);
    const same = sameSummaries(previous, answer);
    c.summaries = same ? previous : answer;
    chatsHooks.forgetUnlistedRooms(answer);
    const errorShown = Boolean(c.summariesError);
    c.summariesError = '';
    c.summariesAtMs = chatsEnv.now();
    c.summariesFailures = 0;
    const retired = chatsHooks.retireReadOverrides(generation);
    drawn = !same || errorShown || retired !== false;
    refreshVisibleConversationFromSummaries(previous, answer);
  } else {
    c.summariesFailures = (Number(c.summariesFailures) || 0) + 1;
    c.summariesError = presentReadFailure(summariesFailure(), SUMMARIES_FALLBACK);
  }
  c.summariesLoading = false;
  if (c.summariesForceQueued) {
    c.summariesForceQueued = false;
    loadConversationSummaries(true);
  }
  if (drawn) chatsEnv.render();
}

/**
 * A summaries read waiting on its orvik's read lane, or settled: the list's
 * error line says so at once, not only once the read gives up. Answers
 * whether the line changed.
 */
export function noteSummariesReadState(readState) {
  const c = chats();
  const failed = readState?.phase === 'waiting' || readState?.phase === 'failed';
  const line = failed ? presentReadFailure(readState.error ?? SUMMARIES_FAILED, SUMMARIES_FALLBACK) : '';
  if ((c.summariesError ?? '') === line) return false;
  c.summariesError = line;
  return true;
}

/** The owner is looking again: a read when the last one began a minute ago or more. */
export function freshenChatSummaries(now) {
  if (!onChats()) return;
  const since = now - (Number(chats().summariesAttemptAtMs) || 0);
  if (since < 0 || since >= CHAT_SUMMARIES_RECHECK_MS) {
    chats().summariesRecheckAtMs = now;
    loadConversationSummaries(false);
  }
}

/** Something may have been missed: one read, no sooner than a minute after the last began. */
export function recheckChatSummaries(now) {
  const c = chats();
  const at = Math.max(now, (Number(c.summariesAttemptAtMs) || 0) + CHAT_SUMMARIES_RECHECK_MS);
  const held = Number(c.summariesRecheckAtMs) || 0;
  if (held > 0 && held <= at) return;
  c.summariesRecheckAtMs = at;
}

let burstTimer = null;

/** One forced read 100 ms after the first of a burst of events. */
export function scheduleForcedSummariesRead() {
  if (burstTimer !== null) return;
  burstTimer = chatsEnv.setTimer(() => {
    burstTimer = null;
    loadConversationSummaries(true);
  }, INBOX_CONTACT_REFRESH_DEBOUNCE_MS);
}

/** A daemon event: a stream reopening asks for a recheck; a note or order re-reads its line and the list. */
export function chatSummariesDaemonEvent(event, { followedOrvikId = '' } = {}) {
  const kind = text(event?.kind ?? event?.type);
  if (kind === 'open') {
    recheckChatSummaries(chatsEnv.now());
    return;
  }
  if (!CHAT_SUMMARIES_NOTE_EVENTS.includes(kind)) return;
  const orvikId = text(event?.orvik_id ?? event?.orvikId);
  if (orvikId && orvikId !== followedOrvikId) chatsHooks.loadOwnerLine(orvikId, { force: true });
  scheduleForcedSummariesRead();
}

// ---------------------------------------------------------------------------
// The probe

const probe = { inFlight: false, atMs: null, differences: new Map() };

/** For page tests: a page that has never probed. */
export function resetChatProbe() {
  probe.inFlight = false;
  probe.atMs = null;
  probe.differences = new Map();
  if (burstTimer !== null) chatsEnv.clearTimer(burstTimer);
  burstTimer = null;
  backstopAtMs = null;
  offerEpoch = 0;
  offerRowsByOrvik.clear();
}

/** The 30-second probe: live digests against the listed ones, without a process. */
export async function probeChatSummaries(now) {
  const c = chats();
  if (!onChats() || !visible()) return;
  if (!c.summaries || c.summariesLoading || (Number(c.summariesFailures) || 0) > 0 || probe.inFlight) return;
  if (probe.atMs !== null) {
    const since = now - probe.atMs;
    if (since >= 0 && since < CHAT_SUMMARIES_REFRESH_MS) return;
  }
  probe.inFlight = true;
  probe.atMs = now;
  let answer = null;
  try {
    answer = await chatsEnv.readActivity();
  } catch {
    answer = null;
  } finally {
    probe.inFlight = false;
  }
  if (!answer || typeof answer !== 'object') return;
  const at = chatsEnv.now();
  let ask = false;
  for (const row of list(answer.orviks)) {
    const id = text(row?.orvik_id);
    const digest = text(row?.digest);
    if (!id || row?.live !== true || !digest) continue;
    if (digest === text(row?.listed)) {
      probe.differences.delete(id);
      continue;
    }
    const pair = `${text(row?.listed)}>${digest}`;
    const held = probe.differences.get(id);
    if (!held || held.pair !== pair) {
      probe.differences.set(id, { pair, attempts: 1, nextAllowedAt: at + CHAT_SUMMARIES_PROBE_RETRY_MS });
      ask = true;
    } else if (at >= held.nextAllowedAt) {
      held.attempts += 1;
      held.nextAllowedAt = at + Math.min(CHAT_SUMMARIES_PROBE_RETRY_MS * 2 ** (held.attempts - 1),
        CHAT_SUMMARIES_PROBE_RETRY_MAX_MS);
      ask = true;
    }
  }
  if (ask) loadConversationSummaries(true);
}

// ---------------------------------------------------------------------------
// The open conversation

const isFeedbackLine = (contactId) => contactId === SERVICE_ACCOUNT_CONTACT_ID;

// The contact rooms and group carriers the open conversation stands on.
function openRooms() {
  const key = text(chats().selected);
  const parsed = parseConversationKey(key);
  if (parsed.kind === 'direct') {
    const phones = chatClusters({ filterSet: {}, search: '' }).ownerPhones.filter((row) => row.identity === parsed.orvikId);
    return { contacts: phones.map((row) => ({ orvikId: row.identity, contactId: row.contactId })), carriers: [], phones: true };
  }
  if (parsed.kind === 'contact' && !isFeedbackLine(parsed.contactId)) {
    return { contacts: [{ orvikId: parsed.identity, contactId: parsed.contactId }], carriers: [], phones: false };
  }
  if (parsed.kind === 'group') {
    const row = chatRowByKey(key);
    return { contacts: [], carriers: list(row?.myBots).map((id) => ({ orvikId: id, groupId: parsed.groupId })), phones: false };
  }
  return { contacts: [], carriers: [], phones: false };
}

let backstopAtMs = null;

/**
 * The open conversation was just read in full (opened, repaired from the
 * summaries, or folded after a landed file): the backstop counts its 30
 * seconds from here rather than reading it all again a moment later.
 */
export function openConversationReadInFull() {
  backstopAtMs = chatsEnv.now();
}

/** The 30-second re-read of the open conversation, while Chats is on screen. */
export function refreshVisibleConversationBackstop(now) {
  if (!onChats() || !visible()) return;
  if (backstopAtMs !== null) {
    const since = now - backstopAtMs;
    if (since >= 0 && since < CHAT_SUMMARIES_REFRESH_MS) return;
  }
  const rooms = openRooms();
  if (!rooms.contacts.length && !rooms.carriers.length) return;
  backstopAtMs = now;
  for (const room of rooms.contacts) {
    chatsHooks.loadContactHistory(room.orvikId, room.contactId, { force: true });
    chatsHooks.loadContactFiles(room.orvikId, room.contactId, { force: true });
  }
  for (const room of rooms.carriers) chatsHooks.loadGroupHistory(room.orvikId, room.groupId, { force: true });
}

const fingerprint = (row) => JSON.stringify([row?.last_activity_at ?? null, row?.last_message_preview ?? null,
  row?.owner_unread_count ?? null, row?.teammate_unread_count ?? null]);

function summaryRow(answer, kind, identity, conversationId) {
  return list(answer?.conversations).find((row) => row?.kind === kind && text(row?.identity) === identity
    && text(row?.conversation_id) === conversationId) ?? null;
}

/** Repairs the open conversation after a read from what changed between the two answers. */
export function refreshVisibleConversationFromSummaries(previous, next) {
  const c = chats();
  if (!onChats() || !visible()) {
    c.visibleContentStale = true;
    return;
  }
  const key = text(c.selected);
  const parsed = parseConversationKey(key);
  const now = chatsEnv.now();
  if (parsed.kind === 'group') {
    const carriers = new Set(list(chatRowByKey(key)?.myBots));
    let retry = false;
    for (const row of list(next?.conversations)) {
      if (row?.kind !== 'group' || text(row?.conversation_id) !== parsed.groupId || !carriers.has(text(row?.identity))) continue;
      const old = summaryRow(previous, 'group', text(row.identity), parsed.groupId);
      if (!c.visibleContentStale && old && fingerprint(old) === fingerprint(row)) continue;
      if (chatsHooks.groupHistoryLoading(row.identity, parsed.groupId)) retry = true;
      else chatsHooks.loadGroupHistory(row.identity, parsed.groupId, { force: true });
    }
    c.visibleContentStale = retry;
    return;
  }
  const rooms = openRooms();
  for (const room of rooms.contacts) {
    const fresh = summaryRow(next, 'contact', room.orvikId, room.contactId);
    if (!fresh) continue;
    const old = summaryRow(previous, 'contact', room.orvikId, room.contactId);
    const changed = c.visibleContentStale === true || !old || fingerprint(old) !== fingerprint(fresh);
    c.visibleContentStale = false;
    if (changed) chatsHooks.loadContactHistory(room.orvikId, room.contactId, { force: true });
    const filesAge = now - (Number(chatsHooks.contactFilesReadAtMs(room.orvikId, room.contactId)) || 0);
    if (changed || filesAge >= CHAT_SUMMARIES_REFRESH_MS) chatsHooks.loadContactFiles(room.orvikId, room.contactId, { force: true });
    if (changed && !rooms.phones) openConversationReadInFull();
    if (rooms.phones && !c.onlyWaiting) chatsHooks.markPhoneRead({ identity: room.orvikId, contactId: room.contactId });
  }
}

// ---------------------------------------------------------------------------
// Pending file offers

let offerEpoch = 0;
const offerRowsByOrvik = new Map();

function offerRows(answer) {
  const offers = Array.isArray(answer) ? answer : list(answer?.offers);
  return offers;
}

/** Reads every orvik's pending file offers, one after the other; only the latest whole pass lands. */
export async function loadPendingFileOfferActivities() {
  const targets = activeRoster().map((row) => text(row.orvik_id));
  if (!targets.length) {
    chats().fileOfferActivities = [];
    return;
  }
  offerEpoch += 1;
  const epoch = offerEpoch;
  for (const orvikId of targets) {
    let answer = null;
    try {
      answer = await chatsHooks.readTransferOffers(orvikId);
    } catch {
      answer = null;
    }
    // A failed read is not evidence that nothing waits: the last rows stay.
    if (!answer) continue;
    const rows = [];
    for (const offer of offerRows(answer)) {
      const contactId = text(offer?.contact_id).trim();
      const offerId = text(offer?.offer_id).trim();
      const fileName = text(offer?.file_name).trim();
      if (!contactId || !offerId || !fileName) continue;
      rows.push({ activity_kind: 'file_offer_pending', activity_state: 'pending', identity: orvikId,
        contact_id: contactId, offer_id: offerId, file_name: fileName, preview: '', created_at: 0 });
    }
    offerRowsByOrvik.set(orvikId, rows);
  }
  if (epoch !== offerEpoch) return;
  const offers = targets.flatMap((id) => offerRowsByOrvik.get(id) ?? []);
  // The same offers read again (or none again) repaint nothing.
  if (sameJsonValue(chats().fileOfferActivities, offers)) return;
  chats().fileOfferActivities = offers;
  chatsEnv.render();
}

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
      || chatClustersOfRows(part.rows, { pinned, filterSet, search });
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
  let directLines = chatClustersOfRows(direct, { pinned, defaultOrvikId: first, filterSet, search }).directLines;
  if (text(search).trim()) {
    const askers = new Set(built.conversations.filter((row) => row.kind === 'request' && row.actionable)
      .map((row) => row.orvikId));
    if (askers.size) {
      const unfiltered = chatClustersOfRows(direct, { pinned, defaultOrvikId: first }).directLines;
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
    clusters = chatClustersOfRows({ direct: only('direct', direct), groups: only('group', rows.groups),
      hidden: new Set(), contacts: only('contact', rows.contacts), requestRows: only('request', rows.requestRows) },
    { pinned, defaultOrvikId: defaultOrvikId() });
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
  // While the owner types a search, the open conversation stays open even
  // where the name filter leaves its row out of the list.
  const searching = text(c.search) ? c.selected : '';
  const routed = [c.searchRouteKey, c.journalLinkKey, searching].map(text).filter(Boolean);
  if (routed.includes(key)) return chatRowByKeyUnfiltered(key);
  return null;
}

// ---------------------------------------------------------------------------
// Selection

let readFocus = '';

function syncReadFocus(key) {
  const parsed = parseConversationKey(key);
  const focus = {};
  if (parsed.kind === 'contact') focus[parsed.identity] = [parsed.contactId];
  else if (parsed.kind === 'direct') {
    const phones = chatClusters({ filterSet: {}, search: '' }).ownerPhones.filter((row) => row.identity === parsed.orvikId);
    if (phones.length) focus[parsed.orvikId] = phones.map((row) => row.contactId);
  }
  const wire = JSON.stringify(focus);
  if (wire === readFocus) return;
  readFocus = wire;
  chatsEnv.store?.setReadFocus?.(focus);
}

/** The one writer of the selected key; it never repaints. */
export function selectConversationKey(key) {
  const c = chats();
  if (c.attachMenu) c.attachMenu = null;
  c.selected = text(key);
  syncReadFocus(c.selected);
  for (const listener of chatsEnv.selectionListeners) listener(c.selected);
}

function standFor(row) {
  if (!row) return;
  if (row.kind === 'direct') state.selectedOrvikId = text(row.bot?.orvik_id);
  else if (row.kind === 'contact') {
    state.selectedOrvikId = row.identity;
    state.selectedContactByOrvik = { ...(state.selectedContactByOrvik ?? {}), [row.identity]: row.contactId };
  } else if (row.kind === 'group') state.selectedOrvikId = chatGroupPrimaryIdentity(row);
  else if (row.kind === 'request') state.selectedOrvikId = row.orvikId;
}

/** Keeps the selection while its row exists (or is a new group still awaited), else takes the first row. */
export function ensureChatSelection(clusters = chatClusters()) {
  const c = chats();
  const key = text(c.selected);
  const row = key ? chatRowByKey(key, clusters) : null;
  if (row) {
    standFor(row);
    return row;
  }
  const awaited = c.awaitedRow;
  if (awaited && awaited.key === key && chatsEnv.now() < Number(awaited.untilMs)) return null;
  const next = clusters.directLines[0] ?? clusters.conversations[0] ?? clusters.groups[0] ?? null;
  selectConversationKey(next ? next.key : '');
  standFor(next);
  return next;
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

// ---------------------------------------------------------------------------
// Opening a conversation

/** Moves the rail to a row's home: a contact's orvik, a group's Groups. */
export function followConversationHome(key, setRail) {
  const row = chatRowByKeyUnfiltered(key);
  if (!row) return;
  const home = row.kind === 'contact' ? row.identity : row.kind === 'group' ? 'groups' : '';
  if (!home) return;
  if (home !== 'groups' && !activeRoster().some((bot) => bot.orvik_id === home)) return;
  const filter = Object.keys(chats().filterSet ?? {}).filter((id) => chats().filterSet[id] === true);
  const here = home === 'groups' ? chats().railView === 'groups' && filter.length === 0
    : filter.length === 1 && filter[0] === home;
  if (!here) setRail(home);
}

export function openConversation(key, { setRail = () => {} } = {}) {
  const c = chats();
  const wanted = text(key);
  const parsed = parseConversationKey(wanted);
  if (parsed.kind === 'contact') {
    const phone = chatClusters({ filterSet: {}, search: '' }).ownerPhones
      .find((row) => row.key === wanted);
    if (phone) {
      const jump = c.messageJump;
      if (jump && !(jump.orvikId === phone.identity && jump.contactId === phone.contactId)) c.messageJump = null;
      const line = directKey(phone.identity);
      if (!chatClusters().directLines.some((row) => row.key === line)) setRail(phone.identity);
      openConversation(line, { setRail });
      return;
    }
  }
  if (state.kvdAddOpenFrom && state.kvdAddOpenFrom !== wanted) chatsHooks.cancelFeedbackLineAdd();
  followConversationHome(wanted, setRail);
  const row = chatRowByKey(wanted);
  if (c.selected !== wanted) {
    c.phoneSend = null;
    if (row) c.openedUnread = { key: wanted, unread: row.unread ?? 0 };
  }
  if (row?.kind === 'direct') c.onlyWaiting = '';
  selectConversationKey(wanted);
  Object.assign(c, { membersOpen: false, infoOpen: false, asMenu: false, groupMentionPick: '', groupMentionQuery: '',
    groupMentionAt: -1 });
  if (!row) {
    chatsEnv.render();
    return;
  }
  standFor(row);
  if (row.kind === 'direct') {
    const id = text(row.bot?.orvik_id);
    chatsHooks.loadFieldOffice(id);
    chatsHooks.loadOwnerLine(id, { force: true });
    chatsHooks.loadOwnerLinePending(id);
    chatsHooks.loadOwnerDevices({ force: true });
    for (const phone of chatClusters({ filterSet: {}, search: '' }).ownerPhones.filter((one) => one.identity === id)) {
      chatsHooks.loadContactHistory(phone.identity, phone.contactId, { force: true });
      chatsHooks.loadContactFiles(phone.identity, phone.contactId, { force: true });
      chatsHooks.markPhoneRead(phone);
    }
  } else if (row.kind === 'contact') {
    chatsHooks.loadContactList(row.identity, { force: false });
    chatsHooks.loadContactHistory(row.identity, row.contactId, { force: true });
    chatsHooks.loadContactFiles(row.identity, row.contactId, { force: true });
    openConversationReadInFull();
  } else if (row.kind === 'group') {
    chatsHooks.loadContactList(chatGroupTranscriptIdentity(row), { force: false });
    for (const carrier of list(row.myBots)) chatsHooks.loadGroupHistory(carrier, row.groupId, { force: true });
  }
  chatsHooks.markConversationRead(row);
  chatsEnv.render();
}

// ---------------------------------------------------------------------------
// The tick and the paint

/** The app tick's Chats steps: the unforced read, the probe and the backstop. */
export function chatsTick(now) {
  if (!onChats()) return;
  loadConversationSummaries(false);
  probeChatSummaries(now);
  refreshVisibleConversationBackstop(now);
}

/** The reads each paint of the screen starts, each guarded by its owner against repeats. */
export function chatsPaintReads() {
  loadConversationSummaries(false);
  chatsHooks.loadGroupLists();
  chatsHooks.loadHiddenRooms();
  for (const bot of activeRoster()) chatsHooks.loadOwnerLine(text(bot.orvik_id), { force: false });
  chatsHooks.loadReception({ force: false });
  chatsHooks.loadBriefExtras({ force: false });
}

/** Entering Chats from another view: forced reads of the list and of the extras. */
export function enterChatsReads() {
  loadConversationSummaries(true);
  chatsHooks.loadBriefExtras({ force: true });
}
