// When Chats reads its conversation summaries: the read itself, kept row
// by row where nothing changed, the cheap activity probe, the backstops that
// stand in for a fast poll while a conversation is open, and the pending
// file offers read beside the summaries.
//
// A summaries read that the native cache cannot answer runs the daemon's
// command line once, so reads stay rare: the list follows the events that
// change it, re-reads when the owner looks again, probes without a process
// every 30 s and falls back to a read every five minutes only while Chats is
// on screen.

import { state } from '../core/app-state.js';
import { presentReadFailure } from '../core/error-presentation.js';
import { parseConversationKey, SERVICE_ACCOUNT_CONTACT_ID } from './conversation-list-model.js';
import { chatsHooks } from './chats-hooks.js';
import { sameJsonValue } from '../core/conversation-stream-model.js';
import {
  activeRoster, CHAT_SUMMARIES_FALLBACK_MS, CHAT_SUMMARIES_NOTE_EVENTS, CHAT_SUMMARIES_PROBE_RETRY_MAX_MS,
  CHAT_SUMMARIES_PROBE_RETRY_MS, CHAT_SUMMARIES_RECHECK_MS, CHAT_SUMMARIES_REFRESH_MS, CHAT_SUMMARIES_RETRY_MS,
  chatsEnv, INBOX_CONTACT_REFRESH_DEBOUNCE_MS,
} from './chats-data.js';
import { chatClusters, chatRowByKey } from './chats-clusters.js';

const SUMMARIES_FAILED = 'Conversation summaries could not be read.';
const SUMMARIES_FALLBACK = 'Your conversations could not be read just now.';

const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const list = (value) => (Array.isArray(value) ? value : []);
const chats = () => state.chats;
const onChats = () => state.view === 'chats';
const visible = () => !chatsEnv.documentHidden();
const isFeedbackLine = (contactId) => contactId === SERVICE_ACCOUNT_CONTACT_ID;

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

let inboxSummaryRefreshTimer = null;

/** One forced read `delay` ms after the first of a burst of events. */
export function scheduleInboxSummaryRefresh(delay = INBOX_CONTACT_REFRESH_DEBOUNCE_MS) {
  if (inboxSummaryRefreshTimer !== null) return;
  inboxSummaryRefreshTimer = chatsEnv.setTimer(() => {
    inboxSummaryRefreshTimer = null;
    loadConversationSummaries(true);
  }, delay);
}

/**
 * A daemon event of any orvik: a stream reopening asks for a recheck (frames
 * may have been lost while it was down); a note or order re-reads that
 * orvik's line, unless the store already follows its workspace, and the list
 * once per burst.
 */
export function chatSummariesDaemonEvent(orvikId, event, { followedOrvikId = '' } = {}) {
  const kind = text(event?.kind);
  if (kind === 'open') {
    recheckChatSummaries(chatsEnv.now());
    return;
  }
  if (!CHAT_SUMMARIES_NOTE_EVENTS.includes(kind)) return;
  const id = text(orvikId);
  if (id && id !== followedOrvikId) chatsHooks.loadOwnerLine(id, { force: true });
  scheduleInboxSummaryRefresh();
}

// ---------------------------------------------------------------------------
// The probe

const probe = { inFlight: false, atMs: null, differences: new Map() };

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
