// What can honestly be said of an orvik's duty and its waiting tasks beyond
// the Direct line: whether it is on duty and how many standby sessions it
// holds, the freshness of the Chats list's queue badge, whether a queued
// task can wake a driving agent (the task-notification link), and the
// re-read of the four readiness axes as one act.

import { state, requestRender } from '../core/app-state.js';
import { desktopTaskNotificationStatus } from '../core/projection-api.js';
import { dutyVerdictView } from '../conversations/conversation-list-model.js';
import { loadDaemonLiveness } from '../runtime/ignition-hydration.js';
import { loadReadinessSessions } from '../sessions/profile-sections.js';
import { loadOwnerLinePending } from './field-office.js';
import { OWNER_LINE_QUEUE_BADGE_STALE_MS } from './open-tasks-model.js';

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());
const isArchived = (bot) => bot?.archived === true || bot?.status === 'archived';

// The clock is a test seam; the repaint and the snapshot's refresh are what
// page/features.js hands the install.
export const taskDutyEnv = {
  now: () => Date.now(),
  render: () => requestRender(),
  refreshSnapshot: () => {},
};

/** Takes the page's repaint and the snapshot's refresh; called once at start. */
export function installTaskDuty({ render, refreshSnapshot } = {}) {
  if (typeof render === 'function') taskDutyEnv.render = render;
  if (typeof refreshSnapshot === 'function') taskDutyEnv.refreshSnapshot = refreshSnapshot;
}

/** Keeps the list's badge fresh: an unforced open-list read once the last finished read is a minute old. */
export function refreshOwnerTaskQueueBadge(orvikId) {
  const id = text(orvikId);
  if (!id) return;
  const at = Number(state.ownerLinePending?.[id]?.at) || 0;
  if (at && taskDutyEnv.now() - at < OWNER_LINE_QUEUE_BADGE_STALE_MS) return;
  loadOwnerLinePending(id, false);
}

/** True, false, or null when the binding store could not be read; a live binding alone is never duty. */
export function botIsOnDuty(bot) {
  if (!bot || isArchived(bot)) return false;
  if (state.projection?.binding_store_state === 'unavailable') return null;
  return dutyVerdictView(bot).onDuty ?? null;
}

/** The live standby sessions, or null when an older service does not say (never a zero). */
export function botStandbyCount(bot) {
  const count = bot?.standby_sessions;
  return typeof count === 'number' && Number.isFinite(count) ? count : null;
}

function notifyState() {
  state.taskNotify ??= { payload: null, loading: false, loaded: false };
  return state.taskNotify;
}

/** Reads whether a queued task can wake a driving agent; once per window life unless forced. */
export async function loadTaskNotificationStatus(force = false) {
  const record = notifyState();
  if (record.loading || (!force && record.loaded)) return;
  record.loading = true;
  try {
    const answer = await desktopTaskNotificationStatus();
    record.payload = answer && typeof answer === 'object' && answer.data && typeof answer.data === 'object'
      ? answer.data : answer && typeof answer === 'object' ? answer : null;
  } catch {
    record.payload = null;
  }
  record.loaded = true;
  record.loading = false;
  taskDutyEnv.render();
}

const LINK_STATES = new Set(['connected', 'linked', 'waiting_first', 'not_connected']);

export function taskNotifyState() {
  const word = notifyState().payload?.state;
  return typeof word === 'string' && LINK_STATES.has(word) ? word : 'unknown';
}

/** The daemon's own stop-hook field: true, false, or null when not known. */
export function stopHookInstalledState() {
  void loadTaskNotificationStatus(false);
  const value = notifyState().payload?.stop_hook_installed;
  return typeof value === 'boolean' ? value : null;
}

/** Presence, driving now, agent connection and tasks move together: one forced re-read of each. */
export function refreshOrvikDutyAxes(orvikId, { snapshot = false } = {}) {
  const id = text(orvikId);
  if (!id) return;
  if (snapshot) taskDutyEnv.refreshSnapshot();
  loadOwnerLinePending(id, true);
  loadDaemonLiveness(true)?.catch?.(() => {});
  loadReadinessSessions(id, true);
}
