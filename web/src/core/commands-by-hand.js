// What the command surface holds that no catalogue row can say: wrappers
// with logic of their own (a refusal before any call, an answer reduced, a
// stand-in answer without the installed app), the event subscriptions, the
// diagnostics sink and the window's own few calls. Each wrapper here is
// named by its command's row in core/command-catalogue.js as `by hand`; the
// page reaches all of it through core/projection-api.js.

import { redactSecrets } from './error-presentation.js';
import { hasNativeInvoke, invokeOrFetch, invokeWithoutArguments, shellApi, shellCore, str } from './command-bridge.js';

export const READ_UPGRADE_REQUIRED_ERROR = 'This needs an update before it can mark messages as read.';
export const TASK_PROJECTION_MAX_TASKS = 200;
const METADATA_WRITE_TOOLS = new Set(['group_rename', 'group_announcement_set', 'group_announcement_clear']);
const METADATA_READ_ONLY = "Not available yet — this room's shared details are read-only in this version.";
const RENAME_FAILED = "The new name couldn't be saved. Try again.";

export function isReadUpgradeRequiredError(error) {
  if (error === READ_UPGRADE_REQUIRED_ERROR) return true;
  return error !== null && typeof error === 'object' && 'message' in error
    && String(error.message) === READ_UPGRADE_REQUIRED_ERROR;
}

// ---------------------------------------------------------------------------
// Event subscriptions

function subscribe(eventName, deliver) {
  const listen = shellApi()?.event?.listen;
  if (typeof listen !== 'function') return () => {};
  let cancelled = false;
  let unlisten = null;
  let pending;
  try {
    pending = Promise.resolve(listen.call(shellApi().event, eventName, (event) => deliver(event?.payload)));
  } catch {
    return () => {};
  }
  pending.then((fn) => {
    if (typeof fn !== 'function') return;
    if (cancelled) fn();
    else unlisten = fn;
  }, () => {});
  return () => {
    if (cancelled) return;
    cancelled = true;
    const fn = unlisten;
    unlisten = null;
    if (fn) fn();
  };
}

export function subscribeDesktopProjectionEvents(onEvent) {
  return subscribe('desktop-projection://daemon-event', (payload) => onEvent(payload));
}

export function subscribeDesktopKeepaliveEvents(onEvent) {
  return subscribe('desktop-keepalive://changed', (payload) => onEvent(payload ?? {}));
}

// A click on a banner: {orvikId, surface, notificationId}.
export const subscribeNotificationActivated = (onEvent) =>
  subscribe('notification-activated', (payload) => onEvent(payload ?? {}));

// ---------------------------------------------------------------------------
// The diagnostics sink: fire and forget, one command call per report.

export function appendDesktopDiagnostic(surface, line) {
  try {
    const args = { surface: String(surface || 'ui'), line: redactSecrets(String(line || '')) };
    Promise.resolve(invokeOrFetch('desktop_append_diagnostic', args)).catch(() => {});
  } catch {
    // A broken log never disturbs the page.
  }
}

// ---------------------------------------------------------------------------
// The window's own calls

/** Shows and focuses the main window, best effort. */
export async function showMainWindow() {
  const current = shellApi()?.window?.getCurrent?.();
  try {
    await current?.show?.();
    await current?.setFocus?.();
  } catch {
    // The page is on screen anyway once the owner looks.
  }
}

/** The shell's plain notification (title and body only); false without the facility. */
export async function sendPlainNotification({ title, body }) {
  const send = shellApi()?.notification?.sendNotification;
  if (typeof send !== 'function') return false;
  await send.call(shellApi().notification, { title: str(title), body: str(body) });
  return true;
}

// ---------------------------------------------------------------------------
// Wrappers with logic of their own

export async function desktopFeedbackSend(orvikId, text, receiptId = '', clientOperationId = '') {
  if (str(receiptId)) return invokeOrFetch('desktop_feedback_send', { orvikId, receiptId: str(receiptId) });
  const args = { orvikId, text: str(text) };
  if (str(clientOperationId)) args.clientOperationId = str(clientOperationId);
  return invokeOrFetch('desktop_feedback_send', args);
}

export async function desktopFeedbackStatus(orvikId, receiptId = '', clientOperationId = '') {
  if (str(receiptId)) return invokeOrFetch('desktop_feedback_status', { orvikId, receiptId: str(receiptId) });
  const args = { orvikId };
  if (str(clientOperationId)) args.clientOperationId = str(clientOperationId);
  return invokeOrFetch('desktop_feedback_status', args);
}

// The charge the owner saw goes along only with a consent that is exactly true.
export async function desktopGroupFileDownload({ orvikId, groupId, fanoutId, allowCharge, shownChargeBytes } = {}) {
  const consent = allowCharge === true;
  const shown = consent && Number.isSafeInteger(shownChargeBytes) && shownChargeBytes >= 0 ? shownChargeBytes : null;
  return invokeOrFetch('desktop_group_file_download', {
    orvikId: str(orvikId), groupId: str(groupId), fanoutId: str(fanoutId), allowCharge: consent, shownChargeBytes: shown,
  });
}

export async function desktopSkillCatalogRemove({ orvikId, catalogId } = {}) {
  if (typeof orvikId !== 'string' || !orvikId.trim()) throw new Error('Choose an ORvik first.');
  if (typeof catalogId !== 'string' || !catalogId || catalogId !== catalogId.trim()) {
    throw new Error('Choose a skill to remove first.');
  }
  return invokeOrFetch('desktop_skill_catalog_remove', { orvikId, catalogId });
}

export async function desktopGroupMetadataUpdate({ orvikId, groupId, toolName, arguments: toolArgs } = {}) {
  if (!METADATA_WRITE_TOOLS.has(toolName)) throw new Error(METADATA_READ_ONLY);
  const plain = toolArgs !== null && typeof toolArgs === 'object' && !Array.isArray(toolArgs)
    && Object.getPrototypeOf(toolArgs) === Object.prototype;
  return invokeOrFetch('desktop_group_metadata_update',
    { orvikId: str(orvikId), groupId: str(groupId), toolName, arguments: plain ? toolArgs : {} });
}

export async function desktopOwnerTaskProjection(orvikId, taskIds) {
  const distinct = [...new Set(Array.isArray(taskIds) ? taskIds : [])];
  if (distinct.length > TASK_PROJECTION_MAX_TASKS) {
    throw { kind: 'too_many', message: 'Check at most 200 tasks at a time.' };
  }
  if (!hasNativeInvoke()) throw { kind: 'unavailable', message: 'Task progress is available in the installed app.' };
  return invokeOrFetch('desktop_owner_task_projection', { orvikId, taskIds: distinct });
}

export async function desktopHostIntegrations({ setUp, vrqTarget } = {}) {
  const host = String(setUp ?? '').trim();
  if (!host) return invokeWithoutArguments('desktop_host_integrations');
  const args = { setUp: host };
  if (vrqTarget !== undefined && vrqTarget !== null) args.vrqTarget = vrqTarget;
  return invokeOrFetch('desktop_host_integrations', args);
}

export async function desktopClassifyDroppedPaths(paths) {
  const asked = (Array.isArray(paths) ? paths : []).map((p) => (typeof p === 'string' ? p : ''));
  const unreadable = () => asked.map(() => ({ kind: 'os_unreadable', name: 'file' }));
  if (!hasNativeInvoke()) return unreadable();
  const answer = await invokeOrFetch('desktop_classify_dropped_paths', { paths: asked });
  return Array.isArray(answer) && answer.length === asked.length ? answer : unreadable();
}

export async function desktopPickTaskFiles() {
  if (!hasNativeInvoke()) return null;
  const answer = await invokeOrFetch('desktop_pick_task_files', {});
  return Array.isArray(answer) ? answer : [];
}

export async function desktopDaemonLivenessBatch(orvikIds) {
  const ids = (Array.isArray(orvikIds) ? orvikIds : []).filter((id) => id !== undefined && id !== null && id !== '')
    .map(String);
  return invokeOrFetch('desktop_daemon_liveness_batch', { orvikIds: ids });
}

const ACTIONABLE_FIELDS = ['title', 'subtitle', 'body', 'orvikId', 'groupId', 'surface', 'notificationId', 'replaceId'];

export async function desktopNotifyActionable(notice = {}) {
  if (!hasNativeInvoke()) return false;
  const args = {};
  for (const field of ACTIONABLE_FIELDS) args[field] = str(notice?.[field]);
  if (notice?.handoffGuard !== undefined && notice?.handoffGuard !== null) args.handoffGuard = notice.handoffGuard;
  return (await invokeOrFetch('desktop_notify_actionable', args)) === true;
}

// Copying a setup code and declining a phone only mean something to the
// installed app's own shell.
export async function desktopCopyPairingCode(reference) {
  if (!hasNativeInvoke()) throw new Error('Open Quillmere to copy this setup code.');
  return shellCore().invoke('desktop_copy_pairing_code', { reference: str(reference) });
}
export async function desktopOwnerDevicePairDecline(rendezvous) {
  if (!hasNativeInvoke()) throw new Error('Open Quillmere to decline this request.');
  return shellCore().invoke('desktop_owner_device_pair_decline', { rendezvous: str(rendezvous) });
}
// The handoff's three commands: without the shell nothing is covered or offered.
export async function desktopNotificationHandoffPoll(beats) {
  if (!hasNativeInvoke()) return { covered: [], offers: [] };
  return invokeOrFetch('desktop_notification_handoff_poll', { beats: Array.isArray(beats) ? beats : [] });
}
export async function desktopNotificationHandoffDecide(decision) {
  if (!hasNativeInvoke()) return false;
  return invokeOrFetch('desktop_notification_handoff_decide', { decision });
}
export async function desktopNotificationHandoffContext(update) {
  if (!hasNativeInvoke()) return false;
  return (await invokeOrFetch('desktop_notification_handoff_context', { update })) === true;
}

export async function renameOwnerDevice(deviceId, name) {
  let answer;
  try {
    answer = await invokeOrFetch('desktop_owner_device_rename', { id: String(deviceId || ''), name: String(name ?? '') });
  } catch (failure) {
    const raw = typeof failure === 'string' ? failure
      : typeof failure?.message === 'string' ? failure.message : '';
    return { ok: false, error: raw.trim() || RENAME_FAILED };
  }
  const read = answer?.data !== undefined && answer?.data !== null ? answer.data : answer;
  const device = read?.device;
  if (!device || typeof device.id !== 'string' || typeof device.name !== 'string') {
    return { ok: false, error: RENAME_FAILED };
  }
  return { ok: true, device, changed: read.changed === true };
}

export async function desktopOfflineHoldingStatus(orvikId) {
  const core = shellCore();
  if (!core || typeof core.invoke !== 'function') throw new Error('offline holding status needs the desktop app');
  return core.invoke('desktop_offline_holding_status', { orvikId: str(orvikId) });
}

// Without the shell there is no system to ask: the page is told so, never refused.
export const desktopNotificationPermission = async ({ request = false } = {}) => (hasNativeInvoke()
  ? invokeOrFetch('desktop_notification_permission', { request: request === true })
  : { status: 'unavailable', source: 'dev' });
export async function desktopNotificationPresenceStatus() {
  if (!hasNativeInvoke()) return null;
  return invokeOrFetch('desktop_notification_presence_status', {});
}
// Without the shell the notification store lives in the page's own storage.
const NOTIFICATION_STATE_STORAGE_KEY = 'quillmere.desktop.notificationState.v1';
const pageStorage = () => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};
export async function desktopNotificationStateLoad() {
  if (hasNativeInvoke()) return invokeOrFetch('desktop_notification_state_load', {});
  try {
    const stored = pageStorage()?.getItem(NOTIFICATION_STATE_STORAGE_KEY);
    return stored ? JSON.parse(stored) : {};
  } catch {
    return {};
  }
}
export async function desktopNotificationStateSave(store) {
  if (hasNativeInvoke()) return invokeOrFetch('desktop_notification_state_save', { state: store });
  pageStorage()?.setItem(NOTIFICATION_STATE_STORAGE_KEY, JSON.stringify(store));
  return store;
}
export async function desktopNotifyPolicyGet(orvikId) {
  if (!hasNativeInvoke()) return null;
  return invokeOrFetch('desktop_notify_policy_get', { orvikId: str(orvikId) });
}
export async function desktopOpenNotificationSettings() {
  if (!hasNativeInvoke()) throw new Error("Quillmere couldn't open your notification settings.");
  return invokeOrFetch('desktop_open_notification_settings', {});
}
export const desktopTaskNotificationStatus = async () => (hasNativeInvoke()
  ? invokeOrFetch('desktop_task_notification_status', {})
  : { state: 'unknown', push_route_status: '', hook_installed: false, stop_hook_installed: null, probe_status: '', error: '' });
