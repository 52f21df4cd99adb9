// The one way the group screens read an orvik's room list and a room's
// history, members and settings. Every read is per carrier (the owner's
// orvik that is in the room) and keyed by its orvik id. The loaders are
// called from drawing code on every repaint, so each call is cheap: a read
// in flight or still fresh makes a call do nothing, and a forced call during
// a read queues exactly one more.

import { state, bots, joinRepaint } from '../core/app-state.js';
import {
  desktopGroupHistory, desktopGroupList, desktopGroupMembers, desktopGroupSettings,
} from '../core/projection-api.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { CHAT_SUMMARIES_REFRESH_MS } from '../conversations/chats-data.js';
import { chatGroupPrimaryIdentity, chatSummaryRows } from '../conversations/chats-clusters.js';
import { scheduleInboxSummaryRefresh } from '../conversations/chats-summaries.js';
import { canonicalGroupHistoryEntries } from './group-history-canon.js';
import { keepUnchangedRows } from '../core/conversation-stream-model.js';
import { mergeGroupLifecycles } from './group-disband-model.js';
import { normalizeGroupInvitations } from './group-members-model.js';
import { noteAsks } from '../core/asked-fields.js';
import { sameSemantic } from '../core/projection-sameness.js';

// A room's name and its header converge on the Chats summaries' clock.
export const GROUP_DETAILS_REFRESH_MS = CHAT_SUMMARIES_REFRESH_MS;

const HISTORY_FALLBACK = 'This room could not be read just now.';
const MEMBERS_FALLBACK = 'The member list could not be read just now.';

/** The page clock; page tests replace it. */
export const groupsEnv = {
  now: () => Date.now(),
  // Whether the orvik's daemon is being started for the workspace: its room
  // list is read once it serves, not against a service that is not up yet.
  workspaceIgniting: () => false,
};

export const chatGroupDataKey = (orvikId, groupId) => `${orvikId}:${groupId}`;

function bucket(name) {
  state.chats ??= {};
  state.chats[name] ??= {};
  return state.chats[name];
}

const list = (value) => (Array.isArray(value) ? value : []);
const text = (value) => (typeof value === 'string' ? value : '');
const idText = (value) => (value === undefined || value === null ? '' : String(value));
const forced = (force) => force === true || force?.force === true;

export function groupDetailsAreFresh(entry, nowMs) {
  if (!entry?.loaded || !(entry.atMs > 0) || nowMs < entry.atMs) return false;
  return nowMs - entry.atMs < GROUP_DETAILS_REFRESH_MS;
}

/** The carriers of a room, the primary first, whose members and settings read is not fresh. */
export function staleRoomCarriers(row, nowMs = Date.now()) {
  const carriers = [...new Set([chatGroupPrimaryIdentity(row), ...(row?.myBots ?? [])].map(idText).filter(Boolean))];
  return carriers.filter((orvikId) => !groupDetailsAreFresh(state.chats?.groupMembers?.[chatGroupDataKey(orvikId,
    row.groupId)], nowMs));
}

// ---------------------------------------------------------------------------
// History

export function loadGroupHistory(orvikId, groupId, force = false) {
  if (!orvikId || !groupId) return;
  const histories = bucket('groups');
  const key = chatGroupDataKey(orvikId, groupId);
  const entry = histories[key];
  if (entry?.loading || (entry?.loaded && !forced(force))) return;
  histories[key] = { loaded: false, entries: [], error: '', ...(entry ?? {}), loading: true };
  const settled = joinRepaint();
  let changed = true;
  desktopGroupHistory({ orvikId, groupId }).then(
    (answer) => {
      const before = histories[key];
      const entries = keepUnchangedRows(before?.entries, canonicalGroupHistoryEntries(list(answer?.entries)),
        (one) => text(one?.message_id));
      histories[key] = { loading: false, loaded: true, error: '', entries };
      // A re-read of a room drawn with its messages that finds them all as
      // they were changes nothing drawn (an empty room showed "Opening" meanwhile).
      changed = !(before?.loaded === true && !before.error && entries === before.entries && entries.length > 0);
    },
    (failure) => {
      histories[key] = {
        loading: false, loaded: true, entries: list(histories[key]?.entries),
        error: presentCaughtError(failure, HISTORY_FALLBACK),
      };
    },
  ).finally(() => settled(changed));
}

export const groupHistoryLoading = (orvikId, groupId) =>
  Boolean(bucket('groups')[chatGroupDataKey(orvikId, groupId)]?.loading);

// ---------------------------------------------------------------------------
// Reads collapsed per key: one in flight, a forced call queues one more.

// What a screen can draw of an entry: all but the read's own bookkeeping.
const BOOKKEEPING = new Set(['loading', 'promise', 'forceQueued', 'atMs']);
const drawnOf = (entry) => Object.fromEntries(Object.keys(entry ?? {}).filter((key) => !BOOKKEEPING.has(key))
  .map((key) => [key, entry[key]]));

// A read that found everything drawn as it was keeps the very values held, so
// what was built from them holds too, and repaints nothing unless a paint
// meanwhile drew the entry being read. `owed`: a queued read's end paints
// what the read before it left unpainted.
function collapsedRead(entries, key, force, read, settle, owed = false) {
  const entry = entries[key];
  if (entry?.loading) {
    if (forced(force)) entry.forceQueued = true;
    return entry.promise;
  }
  if (!forced(force) && groupDetailsAreFresh(entry, groupsEnv.now())) return Promise.resolve(entry);
  const before = drawnOf(entry);
  const current = { loaded: false, error: '', atMs: 0, ...(entry ?? {}), loading: true, forceQueued: false };
  const asked = noteAsks(current, 'loading');
  entries[key] = current;
  const settledRead = joinRepaint();
  current.promise = read().then(
    (answer) => settle(current, answer, null),
    (failure) => settle(current, null, failure ?? new Error('read failed')),
  ).then(() => {
    const settled = entries[key];
    settled.loading = false;
    settled.promise = null;
    const same = entry !== undefined && sameSemantic(drawnOf(settled), before);
    if (same) Object.assign(settled, before);
    const changed = owed || !same || asked('loading');
    if (settled.forceQueued) {
      settled.forceQueued = false;
      settledRead(false);
      return collapsedRead(entries, key, true, read, settle, changed);
    }
    settledRead(changed);
    return settled;
  });
  return current.promise;
}

// ---------------------------------------------------------------------------
// Room lists

function lifecycleMembers(previous, next) {
  const merged = mergeGroupLifecycles(previous, next);
  if (merged.state === 'unknown') {
    return { lifecycle_state: next?.lifecycle_state ?? previous?.lifecycle_state ?? null,
      disbanded_at_ms: next?.disbanded_at_ms ?? previous?.disbanded_at_ms ?? null };
  }
  return { lifecycle_state: merged.state, disbanded_at_ms: merged.disbandedAtMs || null };
}

// Earlier rows stay even when a new answer leaves them out (a disbanded room
// must not vanish); a new row replaces an earlier one field by field, its
// lifecycle merged.
export function mergeGroupListRows(earlier, incoming) {
  const rows = new Map();
  for (const row of list(earlier)) if (text(row?.group_id)) rows.set(row.group_id, row);
  for (const row of list(incoming)) {
    const id = text(row?.group_id);
    if (!id) continue;
    const previous = rows.get(id);
    rows.set(id, { ...(previous ?? {}), ...row, ...lifecycleMembers(previous, row) });
  }
  return [...rows.values()];
}

export function loadGroupList(orvikId, force = false) {
  if (!orvikId) return Promise.resolve(null);
  const lists = bucket('groupLists');
  return collapsedRead(lists, orvikId, force, () => desktopGroupList(orvikId), (entry, answer, failure) => {
    entry.atMs = groupsEnv.now();
    entry.loaded = true;
    if (failure) {
      // The last good rooms stay: one failed read must not make a room the
      // owner waits on blink out.
      entry.error = presentCaughtError(failure, 'The group list could not be read just now.');
      return;
    }
    if (Array.isArray(answer?.groups)) entry.groups = mergeGroupListRows(entry.groups, answer.groups);
    else entry.groups = list(entry.groups);
    // An invitation leaves this list by being honoured, so it is replaced.
    entry.invitedGroups = list(answer?.invited_groups);
    entry.error = '';
  });
}

export function loadGroupListsForRoster() {
  const ids = new Set();
  for (const row of list(chatSummaryRows())) if (row?.kind === 'group' && text(row.identity)) ids.add(row.identity);
  for (const bot of list(bots())) {
    if (bot?.archived === true || bot?.status === 'archived' || !text(bot?.orvik_id)) continue;
    ids.add(bot.orvik_id);
  }
  for (const id of ids) if (!groupsEnv.workspaceIgniting(id)) loadGroupList(id);
}

// ---------------------------------------------------------------------------
// Members, invitations and settings

export function loadGroupMembers(orvikId, groupId, force = false) {
  if (!orvikId || !groupId) return Promise.resolve(null);
  const members = bucket('groupMembers');
  const read = () => Promise.all([
    desktopGroupMembers({ orvikId, groupId }),
    desktopGroupSettings({ orvikId, groupId }).catch(() => null),
  ]);
  return collapsedRead(members, chatGroupDataKey(orvikId, groupId), force, read, (entry, answers, failure) => {
    entry.atMs = groupsEnv.now();
    entry.loaded = true;
    if (failure) {
      // A failed read proves nothing about the room's standing; its
      // lifecycle, learnt earlier, stays.
      Object.assign(entry, {
        members: [], invitations: [], settings: null, membership_state: '', membership_message: '',
        error: presentCaughtError(failure, MEMBERS_FALLBACK),
      });
      return;
    }
    const [answer, settings] = answers;
    Object.assign(entry, {
      members: list(answer?.members),
      invitations: normalizeGroupInvitations(answer?.invitations),
      settings: settings?.settings ?? null,
      ...lifecycleMembers(entry, answer),
      membership_state: text(answer?.membership_state),
      membership_message: text(answer?.membership_message),
      invited_by: answer?.invited_by ?? null,
      invited_at: answer?.invited_at ?? null,
      expires_at: answer?.expires_at ?? null,
      error: '',
    });
  });
}

/**
 * A group invitation or join of one orvik: its room list again, the list of
 * conversations too for a join (once per burst), and the room's members
 * where they were read.
 */
export function refreshAfterGroupMembership(orvikId, signal) {
  const id = idText(orvikId);
  loadGroupList(id, true);
  if (signal?.kind === 'joined') scheduleInboxSummaryRefresh();
  const groupId = idText(signal?.groupId);
  if (groupId && state.chats?.groupMembers?.[chatGroupDataKey(id, groupId)]?.loaded) loadGroupMembers(id, groupId, true);
}

// ---------------------------------------------------------------------------
// A room's lifecycle, from every source that speaks of it

export function groupLifecycleForRow(row) {
  if (row?.kind !== 'group') return { state: 'unknown', disbandedAtMs: 0 };
  const sources = [row];
  for (const carrier of list(row.myBots)) {
    sources.push(bucket('groupMembers')[chatGroupDataKey(carrier, row.groupId)]);
    sources.push(list(bucket('groupLists')[carrier]?.groups).find((room) => room?.group_id === row.groupId));
  }
  const card = bucket('groupDisband')[row.key];
  if (card?.phase === 'disbanded') {
    sources.push({ lifecycle_state: 'disbanded', disbanded_at_ms: card.disbandedAtMs ?? 0 });
  }
  return mergeGroupLifecycles(sources);
}
