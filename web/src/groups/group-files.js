// Files and skills shared into a room, on screen: a skill share started
// from the attachment menu, every fan-out followed on the delivery back-off
// until the daemon calls it settled, a member's download states read once
// per carrier and room, each card's local resource with its Open, Show in
// folder, Save a copy and Share, and the cards themselves: the sharer's
// (Stop sharing), the member's (Download, the click being the owner's
// consent), the skill card with its counts, and standalone cards.

import { state, requestRender, formatBytes, timeLabel } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import {
  desktopGroupAttachmentCancel, desktopGroupAttachmentResource, desktopGroupAttachmentStatus, desktopGroupFileDownload,
  desktopGroupFiles, desktopGroupShareSkill, desktopLocalResourceAction,
} from '../core/projection-api.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { groupBroadcastPollDelay } from '../conversations/group-broadcast-model.js';
import { groupFileActivityInvalidationPlan } from '../core/file-activity-model.js';
import {
  GROUP_FILE_MOVING_STATES, TRANSFER_PICKER_REFUSED, groupFileActionRows,
  groupFileClickIsCurrent, groupFileMemberCardView, groupFileSenderCardView, localResourceRefusal,
  normalizeGroupAttachmentResource, normalizeGroupFiles,
} from '../core/conversation-file-actions-model.js';
import {
  groupAttachmentCardVisibilityLine, groupAttachmentDeliveryView, groupAttachmentFanoutIdOf, groupAttachmentIsTerminal,
  groupAttachmentMarkerFor, groupAttachmentRequestIsCurrent,
  groupAttachmentRequestToken, groupAttachmentStandaloneCandidates, groupAttachmentStateGet, groupAttachmentStateKey,
  groupAttachmentStateList, groupAttachmentStatePut, normalizeGroupAttachmentStatus,
} from './group-attachment-model.js';
import { chatGroupDataKey, loadGroupHistory } from './group-data.js';
import { groupBroadcastDeliveryMarkup, groupCardPick, groupSenderLine } from './group-room.js';
import { messageMoreButton } from '../conversations/contact-stream.js';
import { streamTimeMarkup } from '../core/conversation-stream-model.js';

const esc = escapeHtml;
const str = (value) => (typeof value === 'string' ? value : '');
const text = (value) => str(value).trim();

export const GROUP_FILES_FRESH_MS = 15_000;
const NOT_ACCEPTED = 'The attachment was not accepted for delivery.';
const STATUS_FALLBACK = 'Delivery status is not available yet.';
const STILL_CHECKING = 'Delivery status is still being checked.';
const OTHER_FANOUT = 'That attachment delivery check did not match this group.';
const RECOVERY_FALLBACK = 'Attachment delivery status is not available yet.';
const RESOURCE_OTHER = 'That file status did not match this card.';
const RESOURCE_FALLBACK = 'This file cannot be checked right now.';
const FILES_FALLBACK = 'The files shared in this group could not be read just now.';
const SKILL_FALLBACK = "The skill didn't go out — choose it again to retry.";
const DOWNLOAD_FALLBACK = "That download didn't start. Check the file card and try again.";
const ACTION_FALLBACK = 'That file action did not finish. Check the card and try again.';

// What the follow-up needs of the rest of the page; the install fills it,
// tests replace the clock and timers.
export const groupFilesEnv = {
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (id) => clearTimeout(id),
  workspaceIgniting: () => false,
  refreshSummaries: () => {},
  render: () => requestRender(),
  toast: (title, body, tone) => { state.toast = { title, body, tone }; },
  // The group id of the open conversation when it is a room this orvik carries.
  openGroupFor: () => '',
  // Whether the room is the open conversation spoken by this orvik.
  roomOpenAs: () => false,
  roomName: () => '',
  pickFile: async () => null, // (options, groupId): the room whose menu opened the dialog
  openShareFile: () => {},
  openSharePick: () => {},
  skillsOf: () => [],
  loadSkills: () => {},
  // Closes the paperclip menu once a share started from it.
  closeMenu: () => {},
};

export const groupAttachmentPollTimers = new Map();
export const groupFilesPollTimers = new Map();
export const groupAttachmentLoadGeneration = new Map();
export const groupAttachmentRecoveryGeneration = new Map();
export const groupAttachmentResourceGeneration = new Map();
export const groupFilesGeneration = new Map();
// Rooms whose files were asked for afresh while a read was out.
const filesAskedAgain = new Set();

function bucket(name) {
  state.chats ??= {};
  state.chats[name] ??= {};
  return state.chats[name];
}

// Raised on every change a card may show, so the room's stream knows to
// draw its cards again.
let version = 0;
export const groupFilesVersion = () => version;
function cardsChanged() {
  version += 1;
  groupFilesEnv.render();
}

const raise = (map, key) => {
  const next = (map.get(key) ?? 0) + 1;
  map.set(key, next);
  return next;
};

// ---------------------------------------------------------------------------
// Status of a fan-out

export function clearGroupAttachmentPoll(key) {
  const timer = groupAttachmentPollTimers.get(key);
  if (timer !== undefined) groupFilesEnv.clearTimer(timer);
  groupAttachmentPollTimers.delete(key);
}

export function scheduleGroupAttachmentStatusPoll(orvikId, groupId, fanoutId, attempt) {
  const key = groupAttachmentStateKey(orvikId, groupId, fanoutId);
  clearGroupAttachmentPoll(key);
  const timer = groupFilesEnv.setTimer(() => {
    if (groupAttachmentPollTimers.get(key) === timer) groupAttachmentPollTimers.delete(key);
    loadGroupAttachmentStatus(orvikId, groupId, { fanoutId, force: true, follow: true, pollAttempt: attempt });
  }, groupBroadcastPollDelay(attempt));
  groupAttachmentPollTimers.set(key, timer);
}

export function trackAcceptedGroupAttachment({ identity, groupId, accepted, announce = true } = {}) {
  const fanoutId = text(accepted?.fanout_id);
  if (!fanoutId || accepted?.status !== 'accepted') throw new Error(NOT_ACCEPTED);
  let status = null;
  if (accepted.kind !== 'file') {
    const recipients = Number.isSafeInteger(accepted.recipients) && accepted.recipients >= 0 ? accepted.recipients : 0;
    status = normalizeGroupAttachmentStatus({
      fanout_id: fanoutId, group_id: groupId, kind: accepted.kind, state: 'in_progress', recipients, sent: 0,
      pending: recipients, in_flight: 0, failed: 0, cancelled: 0, file_name: accepted.file_name,
      file_size: accepted.file_size, skill_name: accepted.skill_name,
      started_at: Math.floor(groupFilesEnv.now() / 1000),
    });
  }
  clearGroupAttachmentPoll(groupAttachmentStateKey(identity, groupId, fanoutId));
  groupAttachmentStatePut(bucket('groupAttachments'), {
    identity, groupId, fanoutId, loading: false, loaded: true, status, follow: true, announce, pollAttempt: 0,
    cancelRequested: false, error: '',
  });
  loadGroupAttachmentStatus(identity, groupId, { fanoutId, force: true, follow: true, pollAttempt: 0 });
  return fanoutId;
}

export function groupAttachmentTerminalToast(status, groupName) {
  const noun = status?.kind === 'skill' ? 'skill' : 'file';
  const view = groupAttachmentDeliveryView(status);
  if (view.kind === 'sent') return { title: 'Sent', body: `The ${noun} reached everyone in ${groupName || 'the group'}.`, tone: 'green' };
  if (view.kind === 'partial') return { title: view.label, body: `Open the ${noun} card to see who needs attention.`, tone: 'amber' };
  return { title: 'Not sent', body: view.failures?.[0]?.reason || `No group member received this ${noun}.`, tone: 'amber' };
}

// In the open room the card already shows a send going well: only a
// problem is worth a toast there.
export function showGroupAttachmentToast(toast, groupId, orvikId) {
  if (toast.tone === 'green' && groupFilesEnv.roomOpenAs(groupId, orvikId)) return false;
  groupFilesEnv.toast(toast.title, toast.body, toast.tone);
  return true;
}

function settleTerminal(record, orvikId, groupId) {
  clearGroupAttachmentPoll(groupAttachmentStateKey(orvikId, groupId, record.fanoutId));
  loadGroupHistory(orvikId, groupId, true);
  groupFilesEnv.refreshSummaries();
  if (record.announce && !record.status?.fileShare && !record.status?.kept) {
    showGroupAttachmentToast(groupAttachmentTerminalToast(record.status, groupFilesEnv.roomName(groupId)), groupId, orvikId);
  }
  record.announce = false;
}

export function loadGroupAttachmentStatus(orvikId, groupId, options = {}) {
  const fanoutId = text(options.fanoutId);
  if (!orvikId || !groupId || !fanoutId || groupFilesEnv.workspaceIgniting(orvikId)) return;
  const store = bucket('groupAttachments');
  const key = groupAttachmentStateKey(orvikId, groupId, fanoutId);
  const earlier = store[key];
  if (!options.force && (earlier?.loaded || earlier?.loading)) {
    // A live file share that stopped being followed while its room was out
    // of sight is read once more when drawn.
    const unfollowed = earlier?.loaded && !earlier.loading && earlier.status?.fileShare
      && !groupAttachmentIsTerminal(earlier.status) && !groupAttachmentPollTimers.has(key) && !earlier.readWhenShown;
    if (!unfollowed) return;
    earlier.readWhenShown = true;
  }
  const token = groupAttachmentRequestToken(orvikId, groupId, fanoutId, raise(groupAttachmentLoadGeneration, key));
  const attempt = Number.isFinite(options.pollAttempt) ? options.pollAttempt : (earlier?.pollAttempt ?? 0);
  groupAttachmentStatePut(store, {
    identity: orvikId, groupId, fanoutId, status: earlier?.status ?? null, loaded: earlier?.loaded ?? false, loading: true,
    follow: Boolean(options.follow || earlier?.follow), announce: Boolean(options.announce || earlier?.announce),
    pollAttempt: earlier?.pollAttempt ?? 0, cancelRequested: earlier?.cancelRequested ?? false, error: earlier?.error ?? '',
  });
  const current = () => groupAttachmentRequestIsCurrent(token,
    groupAttachmentRequestToken(orvikId, groupId, fanoutId, groupAttachmentLoadGeneration.get(key)));
  desktopGroupAttachmentStatus({ orvikId, fanoutId, includeMembers: false }).then((answer) => {
    if (!current()) return false;
    const status = normalizeGroupAttachmentStatus(answer);
    if (status && (status.fanoutId !== fanoutId || (status.groupId && status.groupId !== groupId))) throw new Error(OTHER_FANOUT);
    const record = store[key];
    record.loading = false;
    record.loaded = true;
    record.status = status ?? record.status ?? null;
    record.pollAttempt = attempt + 1;
    const terminal = groupAttachmentIsTerminal(record.status);
    record.follow = Boolean(record.follow || (record.status && !terminal));
    if (terminal) record.cancelRequested = false;
    record.error = record.status || !record.follow ? '' : STILL_CHECKING;
    if (terminal) settleTerminal(record, orvikId, groupId);
    else if (record.status?.fileShare && !groupFilesEnv.roomOpenAs(groupId, orvikId)) {
      // The daemon uploads on its own; the card is read again when drawn.
      clearGroupAttachmentPoll(key);
      record.readWhenShown = false;
    } else if (record.status || record.follow) scheduleGroupAttachmentStatusPoll(orvikId, groupId, fanoutId, record.pollAttempt);
    return true;
  }).catch((failure) => {
    if (!current()) return false;
    const record = store[key];
    record.loading = false;
    record.loaded = true;
    record.pollAttempt = attempt + 1;
    record.error = presentCaughtError(failure, STATUS_FALLBACK);
    if (record.follow && !groupAttachmentIsTerminal(record.status)) {
      scheduleGroupAttachmentStatusPoll(orvikId, groupId, fanoutId, record.pollAttempt);
    }
    return true;
  }).then((changed) => {
    if (changed) cardsChanged();
  });
}

// Once per carrier and room per page life: the room's latest fan-out, so a
// share that failed for everyone and posted no card is still found.
export function loadGroupAttachmentRecovery(orvikId, groupId, force = false) {
  if (!orvikId || !groupId || groupFilesEnv.workspaceIgniting(orvikId)) return;
  const recovery = bucket('groupAttachmentRecovery');
  const key = chatGroupDataKey(orvikId, groupId);
  if (!force && (recovery[key]?.loaded || recovery[key]?.loading)) return;
  const generation = raise(groupAttachmentRecoveryGeneration, key);
  recovery[key] = { identity: orvikId, groupId, loaded: false, latestFanoutId: '', error: '', ...(recovery[key] ?? {}), loading: true };
  desktopGroupAttachmentStatus({ orvikId, groupId, includeMembers: false }).then((answer) => {
    if (groupAttachmentRecoveryGeneration.get(key) !== generation) return false;
    const status = normalizeGroupAttachmentStatus(answer);
    if (status?.groupId && status.groupId !== groupId) throw new Error(OTHER_FANOUT);
    recovery[key] = { identity: orvikId, groupId, loading: false, loaded: true, latestFanoutId: status?.fanoutId ?? '', error: '' };
    const store = bucket('groupAttachments');
    if (status && !groupAttachmentStateGet(store, orvikId, groupId, status.fanoutId)) {
      const terminal = groupAttachmentIsTerminal(status);
      groupAttachmentStatePut(store, {
        identity: orvikId, groupId, fanoutId: status.fanoutId, loading: false, loaded: true, status, follow: !terminal,
        announce: false, pollAttempt: 0, cancelRequested: false, error: '',
      });
      if (!terminal && !status.kept) scheduleGroupAttachmentStatusPoll(orvikId, groupId, status.fanoutId, 0);
    }
    return true;
  }).catch((failure) => {
    if (groupAttachmentRecoveryGeneration.get(key) !== generation) return false;
    recovery[key] = { ...recovery[key], loading: false, loaded: true, error: presentCaughtError(failure, RECOVERY_FALLBACK) };
    return true;
  }).then((changed) => {
    if (changed) cardsChanged();
  });
}

// ---------------------------------------------------------------------------
// The local resource of a card

export const groupAttachmentResourceState = (orvikId, groupId, fanoutId) =>
  bucket('groupAttachmentResources')[groupAttachmentStateKey(orvikId, groupId, fanoutId)] ?? null;

export function loadGroupAttachmentResource(orvikId, groupId, fanoutId, force = false) {
  if (!orvikId || !groupId || !fanoutId || groupFilesEnv.workspaceIgniting(orvikId)) return;
  const resources = bucket('groupAttachmentResources');
  const key = groupAttachmentStateKey(orvikId, groupId, fanoutId);
  const earlier = resources[key];
  if (!force && (earlier?.loading || earlier?.loaded)) return;
  const generation = raise(groupAttachmentResourceGeneration, key);
  resources[key] = { identity: orvikId, groupId, fanoutId, loaded: false, view: null, error: '', ...(earlier ?? {}), loading: true };
  desktopGroupAttachmentResource({ orvikId, groupId, fanoutId }).then((answer) => {
    if (groupAttachmentResourceGeneration.get(key) !== generation) return false;
    const view = normalizeGroupAttachmentResource(answer, { groupId, fanoutId });
    if (!view) throw new Error(RESOURCE_OTHER);
    resources[key] = { ...resources[key], loading: false, loaded: true, view, error: '' };
    return true;
  }).catch((failure) => {
    if (groupAttachmentResourceGeneration.get(key) !== generation) return false;
    resources[key] = { ...resources[key], loading: false, loaded: true, error: presentCaughtError(failure, RESOURCE_FALLBACK) };
    return true;
  }).then((changed) => {
    if (changed) cardsChanged();
  });
}

export function settleGroupAttachmentResourceRefusal(orvikId, groupId, fanoutId, refusal) {
  const resources = bucket('groupAttachmentResources');
  const key = groupAttachmentStateKey(orvikId, groupId, fanoutId);
  const entry = resources[key] ?? { identity: orvikId, groupId, fanoutId, loaded: true, view: null, error: '' };
  if (entry.view) {
    entry.view = { ...entry.view, state: refusal.reason, message: refusal.message, actions: [], resourceRef: null };
  } else entry.error = refusal.message;
  resources[key] = entry;
  loadGroupAttachmentResource(orvikId, groupId, fanoutId, true);
}

// A file event: the open room's files are read again, and every cached
// resource it makes stale is reset; only the open room's are read now.
export function refreshGroupAttachmentResourcesForFileActivity(activity) {
  const orvikId = text(activity?.orvikId);
  if (!orvikId) return false;
  const openGroupId = groupFilesEnv.openGroupFor(orvikId);
  if (openGroupId && bucket('groupFiles')[chatGroupDataKey(orvikId, openGroupId)]) loadGroupFiles(orvikId, openGroupId, true);
  const resources = bucket('groupAttachmentResources');
  const plan = groupFileActivityInvalidationPlan(activity, resources, openGroupId);
  for (const step of plan) {
    raise(groupAttachmentResourceGeneration, step.key);
    resources[step.key] = { ...resources[step.key], loading: false, loaded: false, view: null, error: '' };
    if (step.reload) loadGroupAttachmentResource(step.identity, step.groupId, step.fanoutId, true);
  }
  if (plan.length) cardsChanged();
  return plan.length > 0;
}

// ---------------------------------------------------------------------------
// A member's files

export const groupFilesState = (orvikId, groupId) => bucket('groupFiles')[chatGroupDataKey(orvikId, groupId)] ?? null;
export const groupFileMemberRow = (orvikId, groupId, fanoutId) => groupFilesState(orvikId, groupId)?.rows?.[fanoutId] ?? null;
export const groupFilesAreMoving = (rows) =>
  Object.values(rows ?? {}).some((row) => GROUP_FILE_MOVING_STATES.includes(row?.state));

export function scheduleGroupFilesPoll(orvikId, groupId, attempt) {
  const key = chatGroupDataKey(orvikId, groupId);
  const before = groupFilesPollTimers.get(key);
  if (before !== undefined) groupFilesEnv.clearTimer(before);
  const timer = groupFilesEnv.setTimer(() => {
    if (groupFilesPollTimers.get(key) === timer) groupFilesPollTimers.delete(key);
    // Out of sight the poll simply stops; the room starts fresh when shown.
    if (groupFilesEnv.roomOpenAs(groupId, orvikId)) loadGroupFiles(orvikId, groupId, true);
  }, groupBroadcastPollDelay(attempt));
  groupFilesPollTimers.set(key, timer);
}

export function loadGroupFiles(orvikId, groupId, force = false) {
  if (!orvikId || !groupId || groupFilesEnv.workspaceIgniting(orvikId)) return;
  const all = bucket('groupFiles');
  const key = chatGroupDataKey(orvikId, groupId);
  const earlier = all[key];
  if (earlier?.loading) {
    // A file event or a moved card asks afresh: the read out may have been
    // answered before that change, so one more follows when it lands.
    if (force) filesAskedAgain.add(key);
    return;
  }
  if (!force && earlier?.loaded && groupFilesEnv.now() - earlier.atMs < GROUP_FILES_FRESH_MS) return;
  const generation = raise(groupFilesGeneration, key);
  const before = earlier?.rows ?? {};
  const wasMoving = groupFilesAreMoving(before);
  all[key] = { identity: orvikId, groupId, loaded: false, rows: {}, member: true, error: '', attempt: 0, atMs: 0,
    ...(earlier ?? {}), loading: true };
  desktopGroupFiles({ orvikId, groupId }).then((answer) => {
    if (groupFilesGeneration.get(key) !== generation) return false;
    const read = normalizeGroupFiles(answer, { groupId });
    if (!read) throw new Error(FILES_FALLBACK);
    for (const id of new Set([...Object.keys(before), ...Object.keys(read.rows)])) {
      if (before[id]?.state !== read.rows[id]?.state) loadGroupAttachmentResource(orvikId, groupId, id, true);
    }
    const moving = groupFilesAreMoving(read.rows);
    all[key] = { identity: orvikId, groupId, loading: false, loaded: true, rows: read.rows, member: read.member, error: '',
      attempt: moving ? (earlier?.attempt ?? 0) + 1 : 0, atMs: groupFilesEnv.now() };
    if (moving) scheduleGroupFilesPoll(orvikId, groupId, all[key].attempt);
    return true;
  }).catch((failure) => {
    if (groupFilesGeneration.get(key) !== generation) return false;
    const entry = all[key];
    Object.assign(entry, { loading: false, loaded: true, error: presentCaughtError(failure, FILES_FALLBACK),
      attempt: (entry.attempt ?? 0) + 1, atMs: groupFilesEnv.now() });
    if (wasMoving) scheduleGroupFilesPoll(orvikId, groupId, entry.attempt);
    return true;
  }).then((changed) => {
    if (changed) cardsChanged();
    if (changed && filesAskedAgain.delete(key)) loadGroupFiles(orvikId, groupId, true);
  });
}

// ---------------------------------------------------------------------------
// Drawing

const timeOf = (secs) => timeLabel(secs, true);

const buttonMarkup = (one, className) => `<button type="button" class="${className}" data-action="${esc(one.action)}"`
  + `${Object.entries(one.data ?? {}).map(([name, value]) => ` data-${name}="${esc(value)}"`).join('')}`
  + `${one.disabled ? ' disabled' : ''}>${esc(one.label)}</button>`;

// A file card's controls, all in view, the first as the main one.
const buttons = (list) => list.map((one, index) => buttonMarkup(one, index === 0 ? 'primary-action' : 'quiet-action')).join('');

// A skill or fallback card's controls: the first is its main action, the
// rest sit under its "⋯", which the page's one rule for such menus opens,
// closes and dismisses with Escape (details.v7-more).
function mainAndMore(list, title, key) {
  const [main, ...rest] = list;
  if (!main) return '';
  const more = rest.length ? `<details class="v7-more" data-stable-key="${esc(`more:attachment:${key}`)}">`
    + `<summary aria-label="${esc(`More actions for ${title}`)}" title="More">⋯</summary>`
    + `<div class="v7-menu">${rest.map((one) => buttonMarkup(one, 'quiet-action')).join('')}</div></details>` : '';
  return buttonMarkup(main, 'primary-action') + more;
}

const controlsMarkup = (parts, key) => (parts.menu ? mainAndMore(parts.controls, parts.title, key) : buttons(parts.controls));

function card({ icon, title, detail, progress, notes, controls, key, tag = '', foot = '' }) {
  const bar = Number.isFinite(progress)
    ? `<div class="attachment-progress" role="progressbar" aria-valuenow="${progress}" aria-valuemin="0" aria-valuemax="100"`
      + ` aria-label="${esc(title)}"><span style="width:${progress}%"></span></div>` : '';
  return `<div class="attachment-card" data-attachment-card="${esc(key)}">${tag}`
    + `<div class="attachment-head"><span class="attachment-icon" aria-hidden="true">${icon}</span>`
    + `<div><div class="attachment-title">${esc(title)}</div><div class="attachment-detail">${esc(detail)}</div></div></div>`
    + bar + notes.filter(Boolean).map((note) => `<div class="attachment-note">${esc(note)}</div>`).join('')
    + (controls ? `<div class="attachment-actions">${controls}</div>` : '') + foot + '</div>';
}

/** A card's local file actions (never download), in the daemon's order; all held while one runs. */
export function groupAttachmentResourceActionList(bot, groupId, fanoutId) {
  const entry = groupAttachmentResourceState(bot, groupId, fanoutId);
  if (!entry?.view) return [];
  const running = bucket('groupAttachmentResourcePending')[groupAttachmentStateKey(bot, groupId, fanoutId)];
  return groupFileActionRows(entry.view).map((row) => ({
    action: 'group-resource-action', label: running === row.action ? `${row.label}…` : row.label, disabled: Boolean(running),
    data: { 'group-resource': JSON.stringify([bot, groupId, fanoutId, row.action, row.resourceRef]) },
  }));
}

function stopButton(bot, groupId, fanoutId, record, label) {
  const key = groupAttachmentStateKey(bot, groupId, fanoutId);
  const stopping = record?.cancelRequested || bucket('groupAttachmentCancelPending')[key];
  return { action: 'group-attachment-cancel', label: stopping ? 'Stopping…' : label, disabled: Boolean(stopping),
    data: { 'group-attachment': key } };
}

const retryButton = (bot, groupId, fanoutId) => ({ action: 'group-attachment-retry', label: 'Check again',
  data: { 'group-attachment': groupAttachmentStateKey(bot, groupId, fanoutId) } });

/** A file card (v2): the sharer's view on the owner's own card, else the member's. */
export function v6GroupFileContent(bot, groupId, marker, record, own) {
  const fanoutId = text(marker?.fanout_id);
  const resource = groupAttachmentResourceState(bot, groupId, fanoutId);
  if (own) {
    const status = record?.status?.fileShare ? record.status : null;
    const view = groupFileSenderCardView(status, { formatTime: timeOf, markerName: marker?.file_name, resource: resource?.view })
      ?? { ...groupFileMemberCardView({ markerName: marker?.file_name, formatSize: formatBytes }), detail: 'Checking…', actions: [] };
    const controls = [];
    if (view.actions.some((one) => one.action === 'stop_sharing')) controls.push(stopButton(bot, groupId, fanoutId, record, 'Stop sharing'));
    if (record?.error || !record?.status) controls.push(retryButton(bot, groupId, fanoutId));
    controls.push(...groupAttachmentResourceActionList(bot, groupId, fanoutId));
    return { icon: '📎', title: view.title || text(marker?.file_name) || 'File', detail: view.detail, progress: view.progress,
      notes: [...view.notes, resource?.view ? view.resourceLine(resource.view) : resource?.error, record?.error], controls };
  }
  const files = groupFilesState(bot, groupId);
  const row = files?.rows?.[fanoutId] ?? null;
  const view = groupFileMemberCardView({ row, resource: resource?.view ?? null, formatSize: formatBytes, formatTime: timeOf,
    nowMs: groupFilesEnv.now(), markerName: marker?.file_name });
  const landed = view.actions.some((one) => one.action !== 'download' && one.action !== 'ask_direct');
  const key = groupAttachmentStateKey(bot, groupId, fanoutId);
  const starting = bucket('groupFileDownloadPending')[key] === true;
  const controls = landed ? groupAttachmentResourceActionList(bot, groupId, fanoutId) : view.actions.map((one) => ({
    action: 'group-file-download', label: starting ? 'Starting…' : one.label, disabled: starting,
    // The counted size the card shows beside a charged Download goes along,
    // so the daemon confirms no larger charge than the one this click saw.
    data: { 'group-file': JSON.stringify([bot, groupId, fanoutId, one.action, one.allowCharge,
      one.allowCharge ? row?.countedBytes ?? null : null, view.stateToken]) },
  }));
  const detail = row || resource?.view ? view.detail
    : [Number.isFinite(marker?.file_size) ? formatBytes(marker.file_size) : '', 'Checking…'].filter(Boolean).join(' · ');
  const notes = view.notes.length ? view.notes : [resource?.error || files?.error];
  return { icon: '📎', title: view.title, detail, progress: view.progress, notes, controls };
}

const readableCard = (marker) => Boolean(marker) && marker.unsupported === false && !marker.legacy_nested;

/**
 * What a skill card, an unsupported card or the fallback card of a file
 * that never posted its own says: icon, title, detail, progress and notes.
 */
export function groupAttachmentCardParts(bot, groupId, marker, record, own) {
  // Only a card read as a file or a skill says what it is; any other is shown as one this version cannot read.
  if (!readableCard(marker)) {
    return { icon: '📎', title: 'Group attachment', detail: "Details aren't available in this version.", progress: null,
      notes: [] };
  }
  const file = marker.kind === 'file';
  const status = record?.status ?? null;
  const view = status ? groupAttachmentDeliveryView(status) : null;
  let progress = null;
  if (status && !groupAttachmentIsTerminal(status) && status.recipients > 0) {
    progress = Math.max(0, Math.min(100, Math.round(((status.sent + status.failed + status.cancelled) / status.recipients) * 100)));
  }
  const label = view?.label || (own ? 'Checking delivery…' : 'Shared with this group');
  const size = file && Number.isFinite(marker.file_size) ? formatBytes(marker.file_size) : '';
  const detail = [size, label].filter(Boolean).join(' · ');
  const resource = file ? groupAttachmentResourceState(bot, groupId, text(marker.fanout_id)) : null;
  // A file here is named and described as a member's card would be: its
  // own name, the verified one where a producer masked it.
  const fileView = file ? groupFileMemberCardView({ resource: resource?.view ?? null, formatSize: formatBytes,
    formatTime: timeOf, nowMs: groupFilesEnv.now(), markerName: marker.file_name }) : null;
  const notes = fileView?.notes.length ? fileView.notes
    : [text(resource?.view?.message) || resource?.error || record?.error];
  return { icon: file ? '📎' : '🎁', title: file ? fileView.title : text(marker.skill_name) || 'Skill', detail, progress,
    notes };
}

/** The controls of such a card, in order: its file's local actions, Stop sending, Check again. */
export function groupAttachmentCardActionList(bot, groupId, marker, record, own) {
  if (!readableCard(marker)) return [];
  const fanoutId = text(marker.fanout_id);
  const status = record?.status ?? null;
  const list = groupAttachmentResourceActionList(bot, groupId, fanoutId);
  if (own && status && !status.kept && !groupAttachmentIsTerminal(status)) {
    list.push(stopButton(bot, groupId, fanoutId, record, 'Stop sending'));
  }
  if (own && (record?.error || !status)) list.push(retryButton(bot, groupId, fanoutId));
  return list;
}

export function v6GroupAttachmentContent(bot, groupId, marker, record, own) {
  if (readableCard(marker) && marker.kind === 'file' && marker.version === 'v2') {
    return { ...v6GroupFileContent(bot, groupId, marker, record, own), menu: false };
  }
  return { ...groupAttachmentCardParts(bot, groupId, marker, record, own),
    controls: groupAttachmentCardActionList(bot, groupId, marker, record, own), menu: true };
}

// A history row carrying a card: the room pane's hook. `delivery` is the
// tracked delivery of the card's own message; `run` whether the row starts
// or ends its sender's run.
export function v6GroupAttachmentMessage(bot, entry, members, groupId, delivery = null,
  run = { runStart: true, runEnd: true }) {
  const marker = groupAttachmentMarkerFor(entry);
  const own = entry?.direction === 'outgoing';
  const carrier = text(entry?.source_identity) || bot;
  const fanoutId = groupAttachmentFanoutIdOf(entry);
  const record = fanoutId ? groupAttachmentStateGet(state.chats?.groupAttachments, carrier, groupId, fanoutId) : null;
  const parts = v6GroupAttachmentContent(carrier, groupId, marker, record, own);
  const id = text(entry?.message_id);
  // A card that may be picked carries the same address and menu as a written message.
  const pick = groupCardPick(carrier, groupId, entry);
  const menu = pick?.mid ? ` tabindex="-1" aria-haspopup="menu" data-cv-mid="${esc(pick.mid)}"` : '';
  // While this room's messages are being picked, an own share still going out says why it cannot be.
  const picking = state.selectMode?.on === true && str(state.selectMode.scope).endsWith(`:g:${groupId}`);
  const hold = picking && pick?.stillSending ? `<p class="small-muted" data-card-hold>${pick.fileShare
    ? 'Still shared — stop sharing first, then it can be removed from this computer.'
    : 'Still sending — stop it first, then it can be removed from this computer.'}</p>` : '';
  const sender = run?.runStart !== false ? groupSenderLine(bot, entry, members) : '';
  const tick = own && delivery?.status ? ` Card · ${groupBroadcastDeliveryMarkup(delivery.status)}` : '';
  const meta = `<div class="meta">${streamTimeMarkup(entry?.created_at, run)}${tick}</div>`;
  return `<div class="bubble ${own ? 'out' : 'in'} attachment-bubble"${id ? ` data-msg="g:${esc(carrier)}:${esc(groupId)}:${esc(id)}"` : ''}${menu}>`
    + (pick?.mid ? messageMoreButton() : '') + sender
    + card({ ...parts, controls: controlsMarkup(parts, `${carrier}:${groupId}:${fanoutId}`), key: `${carrier}:${groupId}:${fanoutId}` })
    + hold + meta + '</div>';
}

// Reads a room's cards need: each carrier's files once, each card's status
// (own cards) and resource.
export function groupAttachmentReads(row, carriers, rows) {
  for (const carrier of carriers) {
    loadGroupAttachmentRecovery(carrier, row.groupId);
    if (rows.some((entry) => groupAttachmentFanoutIdOf(entry) && groupAttachmentMarkerFor(entry).kind === 'file'
      && entry.direction !== 'outgoing')) loadGroupFiles(carrier, row.groupId);
  }
  for (const entry of rows) {
    const fanoutId = groupAttachmentFanoutIdOf(entry);
    if (!fanoutId) continue;
    const carrier = text(entry.source_identity) || carriers[0];
    if (entry.direction === 'outgoing') loadGroupAttachmentStatus(carrier, row.groupId, { fanoutId });
    if (groupAttachmentMarkerFor(entry).kind === 'file') loadGroupAttachmentResource(carrier, row.groupId, fanoutId);
  }
}

export function v6GroupAttachmentStatusCard(record, codename) {
  const status = record.status;
  const marker = status.fileShare
    ? { unsupported: false, version: 'v2', kind: 'file', fanout_id: record.fanoutId, file_name: status.fileName }
    : { unsupported: false, version: 'v1', kind: status.kind || 'skill', fanout_id: record.fanoutId, skill_name: status.skillName,
      file_name: status.fileName, file_size: status.fileSize };
  const parts = v6GroupAttachmentContent(record.identity, record.groupId, marker, record, true);
  const tag = `<span class="tag">Latest group attachment · ${esc(codename || 'You')}</span>`;
  const visibility = groupAttachmentCardVisibilityLine(status.cardState, { fileShare: status.fileShare,
    ended: groupAttachmentIsTerminal(status) && status.fileShare, sentence: status.sentence });
  const started = !status.fileShare && status.startedAt
    ? `<div class="meta">${streamTimeMarkup(status.startedAt * 1000)}</div>` : '';
  const key = `${record.identity}:${record.groupId}:${record.fanoutId}`;
  return card({ ...parts, notes: [...parts.notes, visibility], controls: controlsMarkup(parts, key), key, tag, foot: started });
}

export function groupAttachmentStandaloneCards(row, rows, carriers, codenameOf) {
  const owned = new Set(rows.map(groupAttachmentFanoutIdOf).filter(Boolean));
  const records = groupAttachmentStateList(state.chats?.groupAttachments, carriers, row.groupId);
  return groupAttachmentStandaloneCandidates(records, owned)
    .map((record) => v6GroupAttachmentStatusCard(record, codenameOf(record.identity))).join('');
}

// The composer's attachment menu for a room: a file from this computer
// and the carrier's reviewed skills.
/** The paperclip menu's "File from this computer" of a room spoken by `speaker`; busy while a share is starting. */
export function groupFileItem(row, speaker) {
  const busy = bucket('groupAttachmentSharePending')[chatGroupDataKey(speaker, row.groupId)] === true;
  return { attrs: `data-cv-group-attachment-file="true" data-attachment-orvik="${esc(speaker)}"`
    + ` data-attachment-group="${esc(row.groupId)}"`, busy, limit: '100 MB' };
}

/** The attributes of one skill's button in a room's paperclip menu. */
export function groupSkillAttrs(row, speaker, skill) {
  return `data-cv-group-attachment-skill="${esc(text(skill?.name))}" data-attachment-orvik="${esc(speaker)}"`
    + ` data-attachment-group="${esc(row.groupId)}" data-attachment-skill-catalog="${esc(text(skill?.catalog_id))}"`;
}

/** The sentence of the speaker's last failed share in a room, or the empty text. */
export const groupAttachmentShareError = (row, speaker) =>
  text(bucket('groupAttachmentComposerError')[chatGroupDataKey(speaker, row?.groupId)]);

/** Whether a carrier's read of the room's latest share failed. */
export const groupAttachmentStatusUnchecked = (row, carriers) => (Array.isArray(carriers) ? carriers : [])
  .some((carrier) => Boolean(bucket('groupAttachmentRecovery')[chatGroupDataKey(carrier, row?.groupId)]?.error));

// ---------------------------------------------------------------------------
// Clicks

const parseJson = (value) => {
  try {
    const parsed = JSON.parse(str(value));
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
};

export async function shareGroupSkill(orvikId, groupId, catalogId, skillName) {
  const key = chatGroupDataKey(orvikId, groupId);
  const pending = bucket('groupAttachmentSharePending');
  if (!groupFilesEnv.roomOpenAs(groupId, orvikId) || pending[key]) return false;
  groupFilesEnv.closeMenu();
  pending[key] = true;
  bucket('groupAttachmentComposerError')[key] = '';
  cardsChanged();
  try {
    const accepted = await desktopGroupShareSkill({ orvikId, groupId, catalogId, skillName });
    trackAcceptedGroupAttachment({ identity: orvikId, groupId, accepted });
    loadGroupHistory(orvikId, groupId, true);
    groupFilesEnv.setTimer(() => loadGroupHistory(orvikId, groupId, true), 1_500);
    groupFilesEnv.refreshSummaries();
    return true;
  } catch (failure) {
    bucket('groupAttachmentComposerError')[key] = presentCaughtError(failure, SKILL_FALLBACK);
    groupFilesEnv.toast('Not sent', bucket('groupAttachmentComposerError')[key], 'amber');
    return false;
  } finally {
    pending[key] = false;
    cardsChanged();
  }
}

export async function pickGroupShareFile(orvikId, groupId) {
  const key = chatGroupDataKey(orvikId, groupId);
  if (!groupFilesEnv.roomOpenAs(groupId, orvikId) || bucket('groupAttachmentSharePending')[key]) return false;
  const chosen = await groupFilesEnv.pickFile({ title: 'Choose a file to share with this group' }, groupId);
  if (chosen === '') return false;
  if (chosen === null) {
    bucket('groupAttachmentComposerError')[key] = TRANSFER_PICKER_REFUSED;
    cardsChanged();
    return false;
  }
  groupFilesEnv.closeMenu();
  bucket('groupAttachmentComposerError')[key] = '';
  groupFilesEnv.openShareFile({ orvikId, groupId, filePath: chosen, targetName: groupFilesEnv.roomName(groupId) || 'the group' });
  cardsChanged();
  return true;
}

export async function downloadGroupFile(value) {
  const [bot, groupId, fanoutId, action, allowCharge, chargeBytes, stateToken] = parseJson(value);
  const key = groupAttachmentStateKey(bot, groupId, fanoutId);
  const pending = bucket('groupFileDownloadPending');
  if (!bot || !groupId || !fanoutId || pending[key]) return false;
  const row = groupFileMemberRow(bot, groupId, fanoutId);
  const reread = () => {
    loadGroupFiles(bot, groupId, true);
    loadGroupAttachmentResource(bot, groupId, fanoutId, true);
  };
  if (!groupFileClickIsCurrent(row, { action, allowCharge, stateToken, nowMs: groupFilesEnv.now() })) {
    reread();
    return false;
  }
  pending[key] = true;
  cardsChanged();
  try {
    const answer = await desktopGroupFileDownload({ orvikId: bot, groupId, fanoutId, allowCharge: allowCharge === true,
      shownChargeBytes: allowCharge === true ? chargeBytes : null });
    if (answer?.status === 'not_member' || answer?.status === 'not_found') {
      const fallback = answer.status === 'not_member' ? "You're no longer in this group." : "This file isn't shared in this group.";
      groupFilesEnv.toast("Download didn't start", text(answer.sentence) || fallback, 'amber');
    }
    return true;
  } catch (failure) {
    groupFilesEnv.toast("Download didn't start", presentCaughtError(failure, DOWNLOAD_FALLBACK), 'amber');
    return false;
  } finally {
    pending[key] = false;
    reread();
    cardsChanged();
  }
}

export async function runGroupResourceAction(value) {
  const [bot, groupId, fanoutId, action, resourceRef] = parseJson(value);
  const key = groupAttachmentStateKey(bot, groupId, fanoutId);
  const entry = groupAttachmentResourceState(bot, groupId, fanoutId);
  const running = bucket('groupAttachmentResourcePending');
  // The drawn control may be one repaint behind a refreshed reference.
  if (!entry?.view || JSON.stringify(entry.view.resourceRef) !== JSON.stringify(resourceRef) || running[key]) {
    loadGroupAttachmentResource(bot, groupId, fanoutId, true);
    return false;
  }
  const name = entry.view.fileName || 'File';
  if (action === 'share') {
    groupFilesEnv.openSharePick({ kind: 'file', name, identity: bot, resourceRef });
    return true;
  }
  running[key] = action;
  cardsChanged();
  try {
    const answer = await desktopLocalResourceAction({ orvikId: bot, resourceRef, action });
    const refusal = localResourceRefusal(answer);
    if (refusal) {
      settleGroupAttachmentResourceRefusal(bot, groupId, fanoutId, refusal);
      groupFilesEnv.toast('File unavailable', refusal.message, 'amber');
    } else if (answer?.status === 'saved') {
      groupFilesEnv.toast('Copy saved', `“${name}” was copied where you chose.`, 'green');
    }
    return true;
  } catch (failure) {
    groupFilesEnv.toast('File unavailable', presentCaughtError(failure, ACTION_FALLBACK), 'amber');
    return false;
  } finally {
    delete running[key];
    cardsChanged();
  }
}

export function retryGroupAttachment(key) {
  const record = bucket('groupAttachments')[key];
  if (!record) return false;
  loadGroupAttachmentStatus(record.identity, record.groupId, { fanoutId: record.fanoutId, force: true });
  loadGroupAttachmentResource(record.identity, record.groupId, record.fanoutId, true);
  return true;
}

export async function stopGroupAttachment(key) {
  const record = bucket('groupAttachments')[key];
  const pending = bucket('groupAttachmentCancelPending');
  if (!record?.status || record.status.fanoutId !== record.fanoutId || groupAttachmentIsTerminal(record.status)
    || pending[key] || record.cancelRequested) return false;
  const share = Boolean(record.status.fileShare);
  pending[key] = true;
  cardsChanged();
  try {
    await desktopGroupAttachmentCancel({ orvikId: record.identity, fanoutId: record.fanoutId });
    record.cancelRequested = true;
    if (share) groupFilesEnv.toast('Sharing stopped', "Members can't download it any more. Files they already downloaded stay with them.", 'amber');
    else groupFilesEnv.toast('Stopping…', 'Anything already on its way may still finish. The card will keep updating.', 'amber');
    loadGroupAttachmentStatus(record.identity, record.groupId, { fanoutId: record.fanoutId, force: true, follow: true, pollAttempt: 0 });
    return true;
  } catch (failure) {
    record.cancelRequested = false;
    record.error = presentCaughtError(failure, share ? 'Sharing could not be stopped just now. Check the card and try again.'
      : 'Sending could not be stopped just now. Check the card and try again.');
    groupFilesEnv.toast(share ? 'Still shared' : 'Still sending', record.error, 'amber');
    return false;
  } finally {
    pending[key] = false;
    cardsChanged();
  }
}
