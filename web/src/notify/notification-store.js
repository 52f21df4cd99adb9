// The notification store the page keeps and the reads the Notifications
// panel shows: the store loaded and saved through the desktop, the system's
// permission and the panel's permission step, the owner's detail level and
// which orviks' notifications this computer is known to cover.

import { bots, state } from '../core/app-state.js';
import { displayCaughtError } from '../core/main-wording.js';
import {
  appendDesktopDiagnostic, desktopNotificationPermission, desktopNotificationPresenceStatus,
  desktopNotificationStateSave, desktopNotifyPolicyGet,
} from '../core/projection-api.js';
import {
  NOTIFICATION_CACHE_MS, PERMISSION_CONTROLS, PERMISSION_PENDING_HOLD_MS, normalizeNotificationPermission,
  normalizeNotificationStore, notificationDetailLevelOf, notificationDetailLevelTarget, readPermissionAnswer,
} from './notification-model.js';
import { platformClassOf } from '../provision/version-updates-model.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');

// Effects the tests replace: the clock, timers, randomness, the document.
export const notifyEnv = {
  render: () => {},
  now: () => Date.now(),
  setTimer: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer: (timer) => globalThis.clearTimeout(timer),
  sleep: (ms) => new Promise((resolve) => { globalThis.setTimeout(resolve, ms); }),
  nextTurn: (fn) => globalThis.setTimeout(fn, 0),
  requestFrame: (fn) => (globalThis.requestAnimationFrame ?? ((cb) => globalThis.setTimeout(cb, 0)))(fn),
  randomUUID: () => (typeof globalThis.crypto?.randomUUID === 'function' ? globalThis.crypto.randomUUID() : ''),
  platform: () => text(globalThis.navigator?.platform),
  userAgent: () => text(globalThis.navigator?.userAgent),
  documentFocused: () => globalThis.document?.hasFocus?.() === true,
};

export const platformOptions = () => ({ platform: notifyEnv.platform(), userAgent: notifyEnv.userAgent() });
export const desktopPlatformClass = () => platformClassOf(notifyEnv.userAgent());
export const render = () => notifyEnv.render();

/** The view state kept in the page's state, made fresh where it is missing. */
export function notifications() {
  const n = state.notifications;
  if (!isObject(n.store)) Object.assign(n, initialNotificationState());
  return n;
}

/** The view state of a fresh page; the phase and busy flag are never persisted. */
export function initialNotificationState() {
  return {
    store: normalizeNotificationStore({}, notifyEnv.now(), platformOptions()),
    loaded: false, loading: false, saving: false, syncing: false, error: '', lastDecision: null,
    permissionPhase: 'idle', permissionBusy: false, lastTarget: null, openEvent: null, openEventRequest: '',
  };
}

// Module caches of one page life: the detail level, presence and permission
// reads, and the permission step in flight.
export const notifyCaches = {
  detail: { level: 'compact', at: 0, loading: false },
  presence: { status: null, at: 0, startedAt: 0, loading: false, again: false },
  permissionReadAt: 0,
  withdrawnRereadAt: 0,
  focusRead: false,
};
let stepInFlight = false;

export async function persistNotificationStore() {
  const n = notifications();
  n.saving = true;
  try {
    const saved = await desktopNotificationStateSave(n.store);
    n.store = normalizeNotificationStore(saved, notifyEnv.now(), platformOptions());
    n.error = '';
  } catch (error) {
    n.error = displayCaughtError(error, 'Notification settings were not saved. Try again.');
  }
  n.saving = false;
}

/** Reads the permission (asking the system only when `request`), keeps and saves it. */
export async function refreshNotificationPermission(request) {
  let read;
  try {
    read = readPermissionAnswer(await desktopNotificationPermission({ request: request === true }));
  } catch {
    read = { permission: 'unavailable', reason: 'probe_failed' };
  }
  if (read.reason) appendDesktopDiagnostic('notifications', `notification permission unavailable: reason=${read.reason}`);
  const n = notifications();
  n.store = normalizeNotificationStore({ ...n.store, permission: read.permission }, notifyEnv.now(), platformOptions());
  notifyCaches.permissionReadAt = notifyEnv.now();
  notifyCaches.presence.at = 0;
  if (notifyCaches.presence.loading) notifyCaches.presence.again = true;
  await persistNotificationStore();
  return n.store.permission;
}

/**
 * One press of the panel's action: its pending frame for at least 500 ms,
 * then the settled frame. Only one step runs at a time.
 */
export async function runPermissionStep(attribute, { probe, openSettings, report, now = notifyEnv.now,
  sleep = notifyEnv.sleep }) {
  const pending = Object.prototype.hasOwnProperty.call(PERMISSION_CONTROLS, attribute) ? PERMISSION_CONTROLS[attribute] : '';
  const idle = { phase: 'idle', changed: false };
  if (!pending) return idle;
  if (stepInFlight) return { ...idle, refused: 'in_flight' };
  stepInFlight = true;
  try {
    const started = now();
    report(pending);
    let outcome;
    let permission = '';
    if (pending === 'opening') {
      try {
        await openSettings();
        outcome = 'opened';
      } catch {
        outcome = 'failed';
      }
    } else {
      outcome = 'answered';
      try {
        permission = normalizeNotificationPermission(await probe(pending === 'requesting'));
      } catch {
        permission = 'unavailable';
      }
    }
    const held = Math.max(0, PERMISSION_PENDING_HOLD_MS - (now() - started));
    if (held > 0) await sleep(held);
    const phase = outcome === 'answered' ? 'answered' : outcome === 'opened' ? 'settings_open' : 'settings_failed';
    report(phase);
    return { phase, changed: true, outcome, permission, heldMs: held };
  } finally {
    stepInFlight = false;
  }
}

/** The owner's effective detail level, read from one serving orvik behind a minute's cache. */
export async function refreshNotificationDetailLevel(force = false) {
  const cache = notifyCaches.detail;
  if (cache.loading) return cache.level;
  if (!force && cache.at && notifyEnv.now() - cache.at < NOTIFICATION_CACHE_MS) return cache.level;
  const target = notificationDetailLevelTarget(bots(), state.selectedOrvikId);
  if (!target) return cache.level;
  cache.loading = true;
  try {
    cache.level = notificationDetailLevelOf(await desktopNotifyPolicyGet(target));
  } catch {
    cache.level = 'compact';
  }
  cache.at = notifyEnv.now();
  cache.loading = false;
  return cache.level;
}

export async function loadNotificationPresence(force = false) {
  const cache = notifyCaches.presence;
  if (cache.loading) return;
  if (!force && cache.at && notifyEnv.now() - cache.at < NOTIFICATION_CACHE_MS) return;
  const startedAt = notifyEnv.now();
  const before = JSON.stringify([cache.status, cache.startedAt >= notifyCaches.permissionReadAt]);
  cache.loading = true;
  cache.again = false;
  try {
    const status = await desktopNotificationPresenceStatus();
    cache.status = isObject(status) ? status : null;
    cache.startedAt = startedAt;
    const n = notifications();
    if (cache.status?.os_authorized === false && n.store.permission === 'granted' && startedAt >= notifyCaches.permissionReadAt
      && notifyEnv.now() - notifyCaches.withdrawnRereadAt >= NOTIFICATION_CACHE_MS) {
      notifyCaches.withdrawnRereadAt = notifyEnv.now();
      await refreshNotificationPermission(false);
      render();
    }
  } catch {
    cache.status = null;
  }
  cache.at = cache.again ? 0 : notifyEnv.now();
  cache.loading = false;
  // Only an answer that changes the sentence repaints.
  if (JSON.stringify([cache.status, cache.startedAt >= notifyCaches.permissionReadAt]) !== before) render();
}
