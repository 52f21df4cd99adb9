// The follow-up of every accepted group send: filed under its exact
// broadcast id, read again on one back-off until the daemon calls it
// settled, the receipts of recent messages read when a room opens, the
// latest batch of a room found again after a restart, a deleted message's
// text kept from coming back, and one toast when the end is news.

import { state, joinRepaint } from '../core/app-state.js';
import { desktopGroupBroadcastStatus } from '../core/projection-api.js';
import { presentCaughtError } from '../core/error-presentation.js';
import {
  groupBroadcastDeliveryView, groupBroadcastPollDecision, groupBroadcastPollDelay, groupBroadcastStateGet,
  groupBroadcastStateKey, groupBroadcastStatePut, groupBroadcastVisibleBody, normalizeGroupBroadcastStatus,
} from '../conversations/group-broadcast-model.js';
import { localDeletePayload } from '../conversations/local-delete-model.js';
import { chatGroupDataKey, loadGroupHistory } from './group-data.js';

export const GROUP_SEND_NOT_ACCEPTED = 'The group message was not accepted for delivery.';
const STATUS_FALLBACK = 'Delivery status is not available yet.';
const STILL_CHECKING = 'Delivery status is still being checked.';

// What the follow-up needs of the rest of the page; the page's install
// fills the Chats pieces, tests the clock and timers.
export const groupDeliveryEnv = {
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (id) => clearTimeout(id),
  workspaceIgniting: () => false,
  refreshSummaries: () => {},
  // The Chats row of `g:` + group id, or null.
  groupRow: () => null,
  // Whether the room is the open conversation spoken by this orvik.
  roomOpenAs: () => false,
  localDelete: null,
};

export const groupBroadcastPollTimers = new Map();
const groupBroadcastLoadGeneration = new Map();
const groupBroadcastRecoveryGeneration = new Map();

function bucket(name) {
  state.chats ??= {};
  state.chats[name] ??= {};
  return state.chats[name];
}

const text = (value) => (typeof value === 'string' ? value.trim() : '');

export function clearGroupBroadcastPoll(key) {
  const timer = groupBroadcastPollTimers.get(key);
  if (timer !== undefined) groupDeliveryEnv.clearTimer(timer);
  groupBroadcastPollTimers.delete(key);
}

export function scheduleGroupBroadcastStatusPoll(orvikId, groupId, broadcastId, attempt) {
  const key = groupBroadcastStateKey(orvikId, groupId, broadcastId);
  clearGroupBroadcastPoll(key);
  const timer = groupDeliveryEnv.setTimer(() => {
    if (groupBroadcastPollTimers.get(key) === timer) groupBroadcastPollTimers.delete(key);
    loadGroupBroadcastStatus(orvikId, groupId, { broadcastId, force: true, follow: true, pollAttempt: attempt });
  }, groupBroadcastPollDelay(attempt));
  groupBroadcastPollTimers.set(key, timer);
}

export function trackAcceptedGroupBroadcast({ identity, groupId, body = '', accepted, announce = true } = {}) {
  const broadcastId = text(accepted?.broadcast_id);
  if (!broadcastId || accepted?.status !== 'accepted') throw new Error(GROUP_SEND_NOT_ACCEPTED);
  const recipients = Math.max(0, Number.isFinite(accepted?.recipients) ? Math.floor(accepted.recipients) : 0);
  clearGroupBroadcastPoll(groupBroadcastStateKey(identity, groupId, broadcastId));
  const status = normalizeGroupBroadcastStatus({
    broadcast_id: broadcastId, group_id: groupId, state: 'in_progress', recipients, sent: 0, pending: recipients,
    in_flight: 0, failed: 0, cancelled: 0, started_at: Math.floor(groupDeliveryEnv.now() / 1000),
  });
  // Only the acceptance itself can say that nobody else was in the room.
  if (accepted.recipients === 0) status.nobodyElse = true;
  groupBroadcastStatePut(bucket('groupBroadcasts'), {
    identity, groupId, broadcastId, loading: false, loaded: true, status, body, follow: true, announce,
    pollAttempt: 0, error: '',
  });
  loadGroupBroadcastStatus(identity, groupId, { broadcastId, force: true, follow: true, pollAttempt: 0 });
  return broadcastId;
}

function roomName(groupId) {
  return text(groupDeliveryEnv.groupRow(groupId)?.name) || 'the group';
}

export function groupBroadcastTerminalToast(status, groupId) {
  const view = groupBroadcastDeliveryView(status);
  if (view.kind === 'sent') return { title: 'Sent', body: `Delivery to ${roomName(groupId)} finished.`, tone: 'green' };
  if (view.kind === 'partial') return { title: view.label, body: 'Open the message to see who needs attention.', tone: 'amber' };
  return { title: 'Not sent', body: view.failures[0]?.reason || 'No group member received this message.', tone: 'amber' };
}

function settle(record, orvikId, groupId) {
  clearGroupBroadcastPoll(groupBroadcastStateKey(orvikId, groupId, record.broadcastId));
  if (record.follow) {
    loadGroupHistory(orvikId, groupId, true);
    groupDeliveryEnv.refreshSummaries();
  }
  if (record.announce) {
    const view = groupBroadcastDeliveryView(record.status);
    if (!(view.kind === 'sent' && groupDeliveryEnv.roomOpenAs(groupId, orvikId))) {
      state.toast = groupBroadcastTerminalToast(record.status, groupId);
    }
    record.announce = false;
  }
}

export function loadGroupBroadcastStatus(orvikId, groupId, options = {}) {
  const broadcastId = text(options.broadcastId);
  if (!orvikId || !groupId || !broadcastId || groupDeliveryEnv.workspaceIgniting(orvikId)) return;
  const store = bucket('groupBroadcasts');
  const key = groupBroadcastStateKey(orvikId, groupId, broadcastId);
  const earlier = store[key];
  if (!options.force && (earlier?.loaded || earlier?.loading)) return;
  const generation = (groupBroadcastLoadGeneration.get(key) ?? 0) + 1;
  groupBroadcastLoadGeneration.set(key, generation);
  groupBroadcastStatePut(store, {
    identity: orvikId, groupId, broadcastId, status: earlier?.status ?? null, pollAttempt: earlier?.pollAttempt ?? 0,
    loaded: earlier?.loaded ?? false,
    loading: true, error: '', body: options.body ?? earlier?.body ?? '',
    follow: Boolean(options.follow || earlier?.follow), announce: Boolean(options.announce || earlier?.announce),
  });
  const attempt = Number.isFinite(options.pollAttempt) ? options.pollAttempt : (earlier?.pollAttempt ?? 0);
  const settled = joinRepaint();
  desktopGroupBroadcastStatus({ orvikId, broadcastId }).then((answer) => {
    if (groupBroadcastLoadGeneration.get(key) !== generation) return false;
    const status = normalizeGroupBroadcastStatus(answer);
    if (status && (status.broadcastId !== broadcastId || (status.groupId && status.groupId !== groupId))) {
      throw new Error('That delivery check did not match this message.');
    }
    const record = store[key];
    if (status && record.status?.nobodyElse) status.nobodyElse = true;
    record.loading = false;
    record.loaded = true;
    record.status = status ?? record.status ?? null;
    record.body = groupBroadcastVisibleBody(status, record.body);
    record.pollAttempt = attempt + 1;
    record.error = record.status || !record.follow ? '' : STILL_CHECKING;
    if (groupBroadcastPollDecision(record.status).terminal) settle(record, orvikId, groupId);
    else if (record.status || record.follow) scheduleGroupBroadcastStatusPoll(orvikId, groupId, broadcastId, record.pollAttempt);
    return true;
  }).catch((failure) => {
    if (groupBroadcastLoadGeneration.get(key) !== generation) return false;
    const record = store[key];
    record.loading = false;
    record.loaded = true;
    record.pollAttempt = attempt + 1;
    record.error = record.follow ? presentCaughtError(failure, STATUS_FALLBACK) : '';
    if (record.follow && !groupBroadcastPollDecision(record.status).terminal) {
      scheduleGroupBroadcastStatusPoll(orvikId, groupId, broadcastId, record.pollAttempt);
    }
    return true;
  }).then(settled);
}

export function loadGroupBroadcastRecovery(identity, groupId, force = false) {
  if (!identity || !groupId || groupDeliveryEnv.workspaceIgniting(identity)) return;
  const recovery = bucket('groupBroadcastRecovery');
  const key = chatGroupDataKey(identity, groupId);
  const earlier = recovery[key];
  if (!force && (earlier?.loaded || earlier?.loading)) return;
  const generation = (groupBroadcastRecoveryGeneration.get(key) ?? 0) + 1;
  groupBroadcastRecoveryGeneration.set(key, generation);
  recovery[key] = { identity, groupId, loaded: false, latestBroadcastId: '', error: '', ...(earlier ?? {}), loading: true };
  const settled = joinRepaint();
  desktopGroupBroadcastStatus({ orvikId: identity, groupId }).then((answer) => {
    if (groupBroadcastRecoveryGeneration.get(key) !== generation) return false;
    const status = normalizeGroupBroadcastStatus(answer);
    if (status?.groupId && status.groupId !== groupId) throw new Error('That delivery check did not match this room.');
    recovery[key] = { identity, groupId, loading: false, loaded: true, latestBroadcastId: status?.broadcastId ?? '', error: '' };
    const store = bucket('groupBroadcasts');
    // A tracked send is never replaced by what the room's latest batch says.
    if (status && !groupBroadcastStateGet(store, identity, groupId, status.broadcastId)) {
      const terminal = groupBroadcastPollDecision(status).terminal;
      groupBroadcastStatePut(store, {
        identity, groupId, broadcastId: status.broadcastId, loading: false, loaded: true, status, body: '',
        follow: !terminal, announce: false, pollAttempt: 0, error: '',
      });
      if (!terminal) scheduleGroupBroadcastStatusPoll(identity, groupId, status.broadcastId, 0);
    }
    return true;
  }).catch((failure) => {
    if (groupBroadcastRecoveryGeneration.get(key) !== generation) return false;
    recovery[key] = { ...recovery[key], loading: false, loaded: true, error: presentCaughtError(failure, STATUS_FALLBACK) };
    return true;
  }).then(settled);
}

// A local delete does not recall a send still going out, so its record
// stays; but its text is emptied now, and the daemon's hidden flag is read.
export function forgetDeletedGroupBroadcasts(groupId, messageIds) {
  const ids = new Set((Array.isArray(messageIds) ? messageIds : []).map(text).filter(Boolean));
  for (const record of Object.values(bucket('groupBroadcasts'))) {
    if (record?.groupId !== groupId || !ids.has(record.broadcastId)) continue;
    record.body = '';
    loadGroupBroadcastStatus(record.identity, groupId, { broadcastId: record.broadcastId, force: true, follow: false });
  }
}

function distinct(values) {
  return [...new Set(values.map(text).filter(Boolean))];
}

export async function deleteGroupTranscriptMessages(groupId, messageIds, fallbackOrvikId) {
  const row = groupDeliveryEnv.groupRow(groupId);
  const carriers = distinct([...(row?.kind === 'group' ? row.myBots ?? [] : []), fallbackOrvikId ?? '']);
  if (!carriers.length) throw new Error('No local copy of this room is available.');
  const ids = distinct(Array.isArray(messageIds) ? messageIds : []);
  if (!ids.length) throw new Error('Pick a message to remove first.');
  const results = await Promise.all(carriers.map(async (orvikId) => {
    try {
      const answer = await groupDeliveryEnv.localDelete({ orvikId, noteIds: [], messageIds: ids });
      const read = localDeletePayload(answer);
      return { complete: read.ok && !ids.some((id) => read.stillRunning?.includes(id)), removed: read.removed ?? 0 };
    } catch {
      return { complete: false, removed: 0 };
    } finally {
      loadGroupHistory(orvikId, groupId, true);
    }
  }));
  const removed = results.reduce((sum, one) => sum + one.removed, 0);
  if (removed > 0) forgetDeletedGroupBroadcasts(groupId, ids);
  if (results.some((one) => !one.complete)) {
    return { ok: false, removed, tone: 'amber', title: removed > 0 ? 'Partly removed' : 'Not removed',
      body: 'Some local ORvik copies could not be removed. Reopen this room and try again.' };
  }
  if (!removed) {
    return { ok: true, removed, tone: 'amber', title: 'Nothing removed',
      body: 'Those messages were already absent from every local ORvik carrying this room.' };
  }
  return { ok: true, removed, tone: 'green', title: 'Removed from this computer',
    body: 'Removed every local ORvik copy of the selected group message. The other members still have their copy.' };
}
