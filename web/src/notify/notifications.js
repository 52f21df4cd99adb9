// The page's notification pipeline as the page installs it: the
// Notifications panel (permission steps, detail level, presence, task
// alerts) with its presses, the store's first load, and the 250 ms handoff
// poll with the re-publishing of decision contexts on focus, visibility and
// every paint. The store, the gate, the handoff, the decision pass and the
// banners' targets each stand in a module of their own; the rules are the
// pure models'.

import { bots, resetNotificationPermissionPhase, state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { T } from '../core/vocab.js';
import { displayCaughtError } from '../core/main-wording.js';
import { desktopNotificationStateLoad, desktopOpenNotificationSettings } from '../core/projection-api.js';
import {
  normalizeNotificationStore, normalizePermissionPhase, notificationActionModel, notificationDetailSentence,
  notificationEventAction, notificationOwnershipView, notificationPermissionPill, notificationPlatformNote,
  restrictNotificationEventDetail, taskNotificationStrip,
} from './notification-model.js';
import { activateShellView } from '../frame/navigation.js';
import { openConversation } from '../conversations/chats-opening.js';
import { chatSummariesPanel } from '../conversations/chats-screen.js';
import { setChatRail } from '../conversations/chats-rail.js';
import { loadTaskNotificationStatus, taskNotifyState } from '../focus/task-duty.js';
import {
  desktopPlatformClass, initialNotificationState, loadNotificationPresence, notifications, notifyCaches, notifyEnv,
  platformOptions, refreshNotificationDetailLevel, refreshNotificationPermission, render, runPermissionStep,
} from './notification-store.js';
import { republishHandoffContexts, startNotificationHandoff } from './notification-handoff.js';
import { pollNotificationHandoff, queueNotificationSync, startNotificationPasses } from './notification-pass.js';
import { pruneSecurityNotificationTargets, wireNotificationClickRouting } from './notification-targets.js';

export const HANDOFF_POLL_MS = 250;

let pollTimer = null;

// ---------------------------------------------------------------------------
// The store's first load and the panel's permission steps

export async function loadNotificationState() {
  const n = notifications();
  Object.assign(n, { loading: true, error: '' });
  render();
  try {
    n.store = normalizeNotificationStore(await desktopNotificationStateLoad(), notifyEnv.now(), platformOptions());
  } catch (error) {
    n.error = displayCaughtError(error, 'Notification settings could not be read just now. Try again.');
    n.store = normalizeNotificationStore(n.store, notifyEnv.now(), platformOptions());
  }
  Object.assign(n, { permissionPhase: 'idle', loaded: true, loading: false });
  await refreshNotificationPermission(true);
  wireNotificationClickRouting();
  queueNotificationSync();
  render();
}

export async function driveNotificationPermission(attribute) {
  const n = notifications();
  if (n.permissionBusy) return;
  n.permissionBusy = true;
  try {
    const step = await runPermissionStep(attribute, {
      probe: (request) => refreshNotificationPermission(request),
      openSettings: () => desktopOpenNotificationSettings(),
      report: (phase) => {
        n.permissionPhase = normalizePermissionPhase(phase);
        render();
      },
    });
    if (step.changed && step.permission === 'granted') queueNotificationSync();
  } catch {
    n.permissionPhase = 'idle';
  } finally {
    n.permissionBusy = false;
    render();
  }
}

/** Re-read on focus: only where a withdrawn grant is not reported otherwise (Windows). */
async function rereadPermissionOnFocus() {
  const n = notifications();
  if (desktopPlatformClass() !== 'windows' || !notifyCaches.permissionReadAt || n.permissionBusy || notifyCaches.focusRead) return;
  if (n.store.permission !== 'granted' && n.store.permission !== 'denied') return;
  notifyCaches.focusRead = true;
  try {
    const before = n.store.permission;
    const after = await refreshNotificationPermission(false);
    if (after !== before) {
      n.permissionPhase = 'idle';
      if (after === 'granted') queueNotificationSync();
    }
  } finally {
    notifyCaches.focusRead = false;
    render();
  }
}

// ---------------------------------------------------------------------------
// The panel

const pill = (tone, label, attribute = '') => `<span class="notify-pill" data-tone="${escapeHtml(tone)}"${attribute}>`
  + `${escapeHtml(label)}</span>`;

function taskStripMarkup() {
  void loadTaskNotificationStatus(false);
  const strip = taskNotificationStrip(taskNotifyState());
  const busy = state.taskNotify?.loading === true ? ' disabled' : '';
  const action = strip.action
    ? `<button type="button" class="btn btn-sm" ${strip.action.attribute}${busy}>${escapeHtml(strip.action.label)}</button>` : '';
  return `<div class="notify-strip" data-task-notify-state="${escapeHtml(strip.state)}">`
    + `<div class="notify-strip-text"><p class="notify-title">Task alerts</p>`
    + `<p class="notify-line">${escapeHtml(strip.sentence)}</p></div>`
    + `${pill(strip.tone, strip.label)}${action}</div>`;
}

function actionMarkup(n) {
  const model = notificationActionModel({ permission: n.store.permission, phase: n.permissionPhase,
    platform: desktopPlatformClass() });
  const disabled = model.busy || n.permissionBusy || n.loading ? ' disabled' : '';
  const button = model.action
    ? `<button type="button" class="btn btn-primary" ${model.action.attribute}${disabled}>${escapeHtml(model.action.label)}</button>` : '';
  const line = (cls, value, extra = '') => (value ? `<p class="${cls}"${extra}>${escapeHtml(value)}</p>` : '');
  return `<div class="notify-permission" data-notifications-phase="${escapeHtml(normalizePermissionPhase(n.permissionPhase))}">`
    + button
    + line('notify-line notify-progress', model.progress, ' role="status"')
    + line('notify-line notify-outcome', model.outcome, model.tone ? ` data-tone="${escapeHtml(model.tone)}"` : '')
    + line('notify-line notify-guidance', model.guidance)
    + '</div>';
}

/** The open security event's row, restricted again to the cached detail level on every paint. */
export function notificationEventDetailMarkup() {
  pruneSecurityNotificationTargets();
  const n = notifications();
  if (!n.openEvent) return '';
  n.openEvent = restrictNotificationEventDetail(n.openEvent, notifyCaches.detail.level);
  const detail = n.openEvent;
  const action = notificationEventAction(detail);
  const button = action ? `<button type="button" class="btn btn-sm" ${action.attribute}`
    + ` data-orvik-id="${escapeHtml(detail.orvikId)}">${escapeHtml(action.label)}</button>` : '';
  return `<div class="notify-event" tabindex="-1" data-notify-event="${escapeHtml(detail.eventId)}">`
    + `<p class="notify-title"><bdi>${escapeHtml(detail.copy?.title)}</bdi></p>`
    + `<p class="notify-line"><bdi>${escapeHtml(detail.copy?.body)}</bdi></p>`
    + '<p class="notify-line small-muted">This alert is available while Quillmere stays open.</p>'
    + `${button}</div>`;
}

export function notificationPanel() {
  const n = notifications();
  void loadNotificationPresence(false);
  void refreshNotificationDetailLevel(false).then((level) => {
    if (level !== renderedLevel) render();
  });
  const permission = notificationPermissionPill(n.store.permission);
  const presence = notifyCaches.presence;
  const ownership = notificationOwnershipView({ presence: presence.status, rows: bots(), permission: n.store.permission,
    presenceNewer: presence.startedAt >= notifyCaches.permissionReadAt && presence.at > 0 });
  renderedLevel = notifyCaches.detail.level;
  // The note says what showing notifications takes on this kind of computer:
  // once the system allows them (here, a notification service answered) it
  // would tell the owner of a need that is already met.
  const note = n.store.permission === 'granted' ? '' : notificationPlatformNote(n.store.platformNotes, desktopPlatformClass());
  return '<div class="notify-panel" data-notifications-panel>'
    + '<div class="notify-head"><p class="notify-line">'
    + `${escapeHtml(`Messages, ${T('approvalNounPlural')} and alerts push. Muted conversations and the one you're looking at stay quiet.`)}`
    + `</p>${pill(permission.tone, permission.label, ' data-notifications-pill')}</div>`
    + notificationEventDetailMarkup()
    + taskStripMarkup()
    + actionMarkup(n)
    + `<p class="notify-line" data-notify-ownership="${escapeHtml(ownership.state)}">${ownershipMarkup(ownership)}</p>`
    + `<p class="notify-line" data-notify-detail="${escapeHtml(renderedLevel)}">`
    + `${escapeHtml(`${notificationDetailSentence(renderedLevel)} Change it by telling your ORvik.`)}</p>`
    + (note ? `<p class="notify-line small-muted" data-notify-platform-note>${escapeHtml(note)}</p>` : '')
    + (n.error ? `<p class="notify-line notify-error" role="alert">${escapeHtml(n.error)}</p>` : '')
    + chatSummariesPanel()
    + '</div>';
}
let renderedLevel = 'compact';

// The orviks' names are isolated, each in its own <bdi>.
function ownershipMarkup(view) {
  if (!view.who?.length) return escapeHtml(view.sentence);
  const names = view.who.map((name) => `<bdi>${escapeHtml(name)}</bdi>`).join(' and ');
  return `Notification coverage is not confirmed for ${names}${view.rest > 0 ? ` and ${view.rest} more` : ''}.`;
}

// ---------------------------------------------------------------------------
// Install

export const PANEL_CASES = [
  ['[data-notifications-enable]', () => driveNotificationPermission('data-notifications-enable')],
  ['[data-notifications-refresh]', () => driveNotificationPermission('data-notifications-refresh')],
  ['[data-notifications-open-settings]', () => driveNotificationPermission('data-notifications-open-settings')],
  ['[data-task-notify-refresh]', async () => {
    const pending = loadTaskNotificationStatus(true);
    render();
    await pending;
  }],
  ['[data-task-notify-resolve]', () => {
    // Another Systems group, as its own switch does: the permission step's frame goes.
    if (state.systemsGroup !== 'updates') resetNotificationPermissionPhase();
    state.systemsGroup = 'updates';
    render();
    // The install verification and the update check share one card there.
    notifyEnv.requestFrame(() => globalThis.document?.querySelector?.('[data-component="VersionUpdatesCard"]')
      ?.scrollIntoView?.({ block: 'start' }));
  }],
  ['[data-notify-event-pair]', () => {
    state.systemsGroup = 'pair';
    render();
  }],
  ['[data-notify-event-chat]', (element) => {
    const orvikId = element.getAttribute('data-orvik-id') ?? '';
    activateShellView('chats');
    openConversation(`dl:${orvikId}`, { setRail: setChatRail });
  }],
];

/**
 * Installs the pipeline: the panel, its presses, the store's first load
 * (unless `loadState` is false: the page then makes it in its start-up
 * order), the 250 ms handoff poll and the re-publishing of decision
 * contexts on focus, visibility and every paint.
 */
export function installNotifications({ render: repaint, registerSettingsPanel, dispatchHooks, frameHooks,
  startPolling = true, isRunning = () => true, loadState = true } = {}) {
  if (typeof repaint === 'function') notifyEnv.render = repaint;
  Object.assign(state.notifications, initialNotificationState());
  startNotificationPasses(notifyEnv.now());
  startNotificationHandoff();
  registerSettingsPanel?.('notifications', notificationPanel);
  for (const [selector, handle] of PANEL_CASES) dispatchHooks?.featureCases.push({ selector, handle });
  const focusChanged = () => {
    republishHandoffContexts();
    void rereadPermissionOnFocus();
  };
  dispatchHooks?.onWindowFocus.push(focusChanged);
  dispatchHooks?.onVisibilityChange.push(() => republishHandoffContexts());
  globalThis.window?.addEventListener?.('blur', () => republishHandoffContexts());
  // What a render changes (an opened conversation, a mute) can change a
  // held offer's grounds: each paint publishes them again where they moved.
  frameHooks?.afterPaint?.push(() => republishHandoffContexts());
  if (loadState) void loadNotificationState();
  // One poll every 250 ms while the data store runs (a poll still in flight
  // skips the beat); a stopped store ends it.
  if (startPolling && !pollTimer) {
    pollTimer = globalThis.setInterval(() => {
      if (isRunning()) void pollNotificationHandoff();
      else stopNotifications();
    }, HANDOFF_POLL_MS);
  }
}

export function stopNotifications() {
  if (pollTimer) globalThis.clearInterval(pollTimer);
  pollTimer = null;
}
