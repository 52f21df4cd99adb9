// Choosing and opening a conversation in Chats: the selection and the read
// focus it carries, following a conversation to its home in the rail, the
// open itself, and the reads of the app tick, of a paint and of entering Chats.

import { state } from '../core/app-state.js';
import { directKey, parseConversationKey } from './conversation-list-model.js';
import { chatsHooks } from './chats-hooks.js';
import { activeRoster, chatsEnv } from './chats-data.js';
import {
  chatClusters, chatGroupPrimaryIdentity, chatGroupTranscriptIdentity, chatRowByKey, chatRowByKeyUnfiltered,
} from './chats-clusters.js';
import {
  loadConversationSummaries, openConversationReadInFull, probeChatSummaries, refreshVisibleConversationBackstop,
} from './chats-summaries.js';

const text = (value) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const list = (value) => (Array.isArray(value) ? value : []);
const chats = () => state.chats;
const onChats = () => state.view === 'chats';

// ---------------------------------------------------------------------------
// Selection

let readFocus = '';

/**
 * Tells the store's read lanes which conversations the owner is in: the open
 * contact conversation, or on an orvik's Direct line its phone rooms, else
 * none. Asked on every draw, since an orvik's phones can become known while
 * its line stays open; only a change is sent.
 */
export function syncReadFocus(key) {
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
    chatsHooks.loadOwnerDevices();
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
