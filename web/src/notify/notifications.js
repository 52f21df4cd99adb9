// The page's notification pipeline: the notification store with the
// Notifications panel (permission steps, detail level, presence, task
// alerts), the candidate feeders and the decision pass, and delivery: the
// 250 ms handoff poll with its decision contexts, presenting a banner by one
// of three ways, and routing a click back to what the banner stood for.
// The rules are the pure models'; this module performs their effects.

import { bots, resetNotificationPermissionPhase, state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { T } from '../core/vocab.js';
import { displayCaughtError } from '../core/main-wording.js';
import {
  appendDesktopDiagnostic, desktopNotificationHandoffContext, desktopNotificationHandoffDecide,
  desktopNotificationHandoffPoll, desktopNotificationPermission, desktopNotificationPresenceStatus,
  desktopNotificationStateLoad, desktopNotificationStateSave, desktopNotifyActionable, desktopNotifyPolicyGet,
  desktopOpenNotificationSettings, sendPlainNotification, showMainWindow, subscribeNotificationActivated,
} from '../core/projection-api.js';
import {
  HANDOFF_CLASSES, handoffCandidate, handoffCovers, handoffLegacyClass, handoffSuppression, sameHandoffScope,
} from '../core/notification-handoff-model.js';
import {
  MAX_QUEUED_MESSAGE_CANDIDATES, NOTIFICATION_CACHE_MS, PERMISSION_CONTROLS, PERMISSION_PENDING_HOLD_MS,
  candidateConversations, daemonNotificationCandidate, decideCandidate, dispatchNotificationCandidate,
  foldNotification, focusPlanFor, gateKeyOf, isNotificationToken, messageNotificationCandidate,
  normalizeNotificationPermission, normalizeNotificationStore, normalizePermissionPhase, notificationActionModel,
  notificationActivationTarget, notificationBurstPlan, notificationCandidates, notificationClickConversationKey,
  notificationDetailLevelOf, notificationDetailLevelTarget, notificationDetailSentence, notificationEventAction,
  notificationFocusFor, notificationGroupId, notificationOwnershipView, notificationPermissionPill,
  notificationPlatformNote, notificationReplaceId, notificationTargetFor, ownerNameOf, primaryCandidateConversation,
  readPermissionAnswer, rememberNotificationTarget, restrictNotificationEventDetail, runningNotificationRows,
  seenMarkDecides, seenMarkHandledReason, stableCandidateId, taskNotificationStrip,
} from './notification-model.js';
import { platformClassOf } from '../provision/version-updates-model.js';
import { activateShellView, isRoute, resolveRouteAlias } from '../frame/navigation.js';
import { chatClusters, chatNotificationSettings, openConversation } from '../conversations/chats-data.js';
import { contactsInboxMessage } from '../conversations/chats-contacts.js';
import { loadBriefExtras } from '../conversations/chats-requests.js';
import { focusConversationAnchor } from '../conversations/chats-search.js';
import { chatSummariesPanel, setChatRail } from '../conversations/chats-screen.js';
import { focusDirectLineTarget } from '../focus/direct-line-jumps.js';
import { cardFromNote, cardIsOpen } from '../focus/approval-card-model.js';
import { isCoreSentLine } from '../focus/conversation-pieces.js';
import { ownerTaskStatus } from '../core/field-office-model.js';
import { loadTaskNotificationStatus } from '../focus/task-duty.js';
import { openProfile } from '../roster/profile-page.js';

export const HANDOFF_POLL_MS = 250;
export const MAX_HELD_CONTEXTS = 50;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const list = (value) => (Array.isArray(value) ? value : []);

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

const platformOptions = () => ({ platform: notifyEnv.platform(), userAgent: notifyEnv.userAgent() });
const desktopPlatformClass = () => platformClassOf(notifyEnv.userAgent());
const render = () => notifyEnv.render();

function notifications() {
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

// Module caches of one page life.
const caches = {
  detail: { level: 'compact', at: 0, loading: false },
  presence: { status: null, at: 0, startedAt: 0, loading: false, again: false },
  permissionReadAt: 0,
  withdrawnRereadAt: 0,
  focusRead: false,
};
let stepInFlight = false;
let startedAtMs = 0;

// ---------------------------------------------------------------------------
// The store, the permission and the panel's reads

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
  caches.permissionReadAt = notifyEnv.now();
  caches.presence.at = 0;
  if (caches.presence.loading) caches.presence.again = true;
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

/** The owner's effective detail level, read from one serving orvik behind a minute's cache. */
export async function refreshNotificationDetailLevel(force = false) {
  const cache = caches.detail;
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
  const cache = caches.presence;
  if (cache.loading) return;
  if (!force && cache.at && notifyEnv.now() - cache.at < NOTIFICATION_CACHE_MS) return;
  const startedAt = notifyEnv.now();
  const before = JSON.stringify([cache.status, cache.startedAt >= caches.permissionReadAt]);
  cache.loading = true;
  cache.again = false;
  try {
    const status = await desktopNotificationPresenceStatus();
    cache.status = isObject(status) ? status : null;
    cache.startedAt = startedAt;
    const n = notifications();
    if (cache.status?.os_authorized === false && n.store.permission === 'granted' && startedAt >= caches.permissionReadAt
      && notifyEnv.now() - caches.withdrawnRereadAt >= NOTIFICATION_CACHE_MS) {
      caches.withdrawnRereadAt = notifyEnv.now();
      await refreshNotificationPermission(false);
      render();
    }
  } catch {
    cache.status = null;
  }
  cache.at = cache.again ? 0 : notifyEnv.now();
  cache.loading = false;
  // Only an answer that changes the sentence repaints.
  if (JSON.stringify([cache.status, cache.startedAt >= caches.permissionReadAt]) !== before) render();
}

/** Re-read on focus: only where a withdrawn grant is not reported otherwise (Windows). */
async function rereadPermissionOnFocus() {
  const n = notifications();
  if (desktopPlatformClass() !== 'windows' || !caches.permissionReadAt || n.permissionBusy || caches.focusRead) return;
  if (n.store.permission !== 'granted' && n.store.permission !== 'denied') return;
  caches.focusRead = true;
  try {
    const before = n.store.permission;
    const after = await refreshNotificationPermission(false);
    if (after !== before) {
      n.permissionPhase = 'idle';
      if (after === 'granted') queueNotificationSync();
    }
  } finally {
    caches.focusRead = false;
    render();
  }
}

// ---------------------------------------------------------------------------
// The panel

const pill = (tone, label, attribute = '') => `<span class="notify-pill" data-tone="${escapeHtml(tone)}"${attribute}>`
  + `${escapeHtml(label)}</span>`;

function taskStripMarkup() {
  void loadTaskNotificationStatus(false);
  const strip = taskNotificationStrip(state.taskNotify?.payload);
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
  n.openEvent = restrictNotificationEventDetail(n.openEvent, caches.detail.level);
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
  const presence = caches.presence;
  const ownership = notificationOwnershipView({ presence: presence.status, rows: bots(), permission: n.store.permission,
    presenceNewer: presence.startedAt >= caches.permissionReadAt && presence.at > 0 });
  renderedLevel = caches.detail.level;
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
// Candidates and the decision pass

let queue = [];
const bursts = new Map();
let passRunning = false;
let passAgain = false;

const ownerOf = (orvikId) => ownerNameOf(bots().find((row) => row.orvik_id === orvikId), orvikId);

/** Queues candidates; a handoff candidate pushed out of the full queue is answered "unavailable". */
function enqueueCandidate(candidate) {
  const id = stableCandidateId(candidate);
  if (queue.some((held) => stableCandidateId(held) === id)) return false;
  queue.push(candidate);
  while (queue.length > MAX_QUEUED_MESSAGE_CANDIDATES) {
    const dropped = queue.shift();
    if (dropped.handoff) void finishNotificationHandoff(guardOf(dropped), 'unavailable');
  }
  return true;
}

/** A "new_message" or "group_message" event: a candidate unless the handoff covers it. */
export function enqueueMessageNotificationCandidate(orvikId, event) {
  if (coversNotificationHandoff(orvikId, handoffLegacyClass(event))) return;
  const candidate = messageNotificationCandidate(orvikId, event, { owner: ownerOf(orvikId), nowMs: notifyEnv.now() });
  if (!candidate) return;
  enqueueCandidate(candidate);
  queueNotificationSync();
}

/** A "system" or "unread_summary" event: its reads are refreshed whether or not it raises a banner. */
export function enqueueDaemonNotificationCandidate(orvikId, event) {
  // Every unread summary refreshes that orvik's contacts and the summaries,
  // whether or not it raises a banner (one read of each per burst).
  if (event?.kind === 'unread_summary') contactsInboxMessage(text(orvikId).trim());
  const candidate = daemonNotificationCandidate(orvikId, event, { owner: ownerOf(orvikId), startedAtMs });
  if (!candidate) return;
  if (candidate.class === 'pairing-result') loadBriefExtras(true, candidate.orvikId);
  if (coversNotificationHandoff(candidate.orvikId, handoffLegacyClass(event))) return;
  if (isObject(notifications().store.seen[stableCandidateId(candidate)])) return;
  if (enqueueCandidate(candidate)) queueNotificationSync();
}

export function queueNotificationSync() {
  const n = notifications();
  if (!n.loaded) return;
  if (passRunning) {
    passAgain = true;
    return;
  }
  if (n.syncing) return;
  n.syncing = true;
  notifyEnv.nextTurn(() => { void runPasses(); });
}

async function runPasses() {
  passRunning = true;
  try {
    do {
      passAgain = false;
      try {
        await syncNotificationCandidates();
      } catch {
        // One failed pass leaves the marks as they were; the next trigger tries again.
      }
    } while (passAgain);
  } finally {
    passRunning = false;
    notifications().syncing = false;
  }
}

function ownerLineNotes() {
  const out = [];
  for (const [orvikId, line] of Object.entries(isObject(state.ownerLines) ? state.ownerLines : {})) {
    const notes = Array.isArray(line) ? line : list(line?.notes);
    for (const note of notes) if (isObject(note)) out.push({ ...note, orvik_id: note.orvik_id ?? orvikId });
  }
  return out;
}

function candidateSources() {
  return {
    notes: ownerLineNotes(), cardOf: cardFromNote, cardIsOpen, isCoreSent: isCoreSentLine,
    isClosedTask: (note) => ownerTaskStatus(note.owner_state).terminal,
    skillUpdates: state.chats?.skillUpdates ?? {}, requests: list(state.briefExtras?.pairing),
    clearances: list(state.projection?.clearances), selectedId: text(state.selectedOrvikId), ownerOf,
    approvalNoun: T('approvalNoun'), queue, nowMs: notifyEnv.now(),
  };
}

// The gate's settings from the stores the screens edit: Chats mutes (hidden
// rooms count as muted), room levels, and what is on screen.
function gateSettings() {
  const chats = chatNotificationSettings();
  const selected = text(state.chats?.selected);
  let openKey = null;
  if (state.view === 'chats' && selected) openKey = gateKeyOf({ kind: kindOfListKey(selected), key: selected });
  return { muted: chats.muted, group_modes: chats.group_modes, focused: notifyEnv.documentFocused(), openConversationKey: openKey };
}

const kindOfListKey = (key) => (key.startsWith('dl:') ? 'direct' : key.startsWith('g:') ? 'group'
  : key.startsWith('rq:') ? 'request' : key.startsWith('c:') ? 'contact' : '');

// Where a candidate counts as on screen beyond the open conversation.
function openKeyFor(candidate, computed) {
  const primary = gateKeyOf(primaryCandidateConversation(candidate));
  const shows = (yes) => (yes ? primary : null);
  switch (candidate.class) {
    case 'security-alert': {
      const open = notifications().openEvent;
      return shows(state.view === 'systems' && state.systemsGroup === 'notifications'
        && open?.orvikId === candidate.orvikId && open?.eventId === candidate.eventId);
    }
    case 'pairing-result': {
      const prof = state.prof ?? {};
      const earlier = candidate.pairingOutcome !== 'approved' || prof.outgoingEarlierOpen?.[candidate.orvikId] === true;
      return shows(state.view === 'rolecard' && state.selectedOrvikId === candidate.orvikId && prof.tab === 'contacts'
        && prof.secOpen?.nc !== false && earlier);
    }
    case 'unread-summary':
      return shows(state.view === 'chats' && state.selectedOrvikId === candidate.orvikId);
    case 'message': {
      const selected = text(state.chats?.selected);
      if (state.view === 'chats' && candidate.contactId && selected === `dl:${candidate.orvikId}` && !state.chats?.onlyWaiting
        && chatClusters({ filterSet: {}, search: '' }).ownerPhones
          .some((row) => row.identity === candidate.orvikId && row.contactId === candidate.contactId)) return primary;
      return computed;
    }
    default: return computed;
  }
}

function settingsFor(candidate, base, focused) {
  return { ...base, focused, openConversationKey: openKeyFor(candidate, base.openConversationKey) };
}

function recordDecision(candidate, pushed, reason, folded) {
  notifications().lastDecision = { id: stableCandidateId(candidate), pushed, folded, reason, class: candidate.class,
    orvikId: candidate.orvikId };
}

export async function syncNotificationCandidates() {
  const n = notifications();
  pruneSecurityNotificationTargets();
  const level = await refreshNotificationDetailLevel(false);
  const candidates = notificationCandidates(candidateSources());
  const store = normalizeNotificationStore(n.store, notifyEnv.now(), platformOptions());
  let changed = false;
  for (const note of ownerLineNotes()) {
    const id = `owner-task:${note.orvik_id}:${text(note.note_id)}`;
    if (note.direction === 'order' && note.delivered_at && Object.prototype.hasOwnProperty.call(store.seen, id)) {
      delete store.seen[id];
      changed = true;
    }
  }
  const base = gateSettings();
  const discarded = new Set();
  for (const candidate of candidates) {
    const handoff = candidate.handoff;
    if (!handoff && ((candidate.class === 'contact-request' && coversNotificationHandoff(candidate.orvikId, 'friend_request'))
      || (candidate.class === 'owner-task' && coversNotificationHandoff(candidate.orvikId, 'owner_terminal')))) continue;
    const id = stableCandidateId(candidate);
    const mark = store.seen[id];
    if (mark && seenMarkDecides(mark, candidate)) {
      if (handoff) {
        candidate.handledReason = seenMarkHandledReason(mark);
        const verdict = await prepareNotificationHandoffDecision(candidate);
        await finishNotificationHandoff(guardOf(candidate), verdict ? handoffSuppression(verdict.reason) : 'unavailable');
        discarded.add(candidate);
      }
      continue;
    }
    if (mark) {
      delete store.seen[id];
      changed = true;
    }
    const verdict = handoff ? await prepareNotificationHandoffDecision(candidate)
      : decideCandidate(candidate, settingsFor(candidate, base, base.focused));
    if (!verdict) {
      discarded.add(candidate);
      await finishNotificationHandoff(guardOf(candidate), 'unavailable');
      continue;
    }
    const nowMs = notifyEnv.now();
    if (!verdict.push && verdict.reason !== 'seen') {
      if (handoff) await finishNotificationHandoff(guardOf(candidate), handoffSuppression(verdict.reason));
      store.seen[id] = { at: nowMs, class: candidate.class, orvikId: candidate.orvikId, reason: verdict.reason };
      const copy = dispatchCopy(candidate, level);
      foldNotification(store, candidate, copy, verdict.reason, nowMs);
      recordDecision(candidate, false, verdict.reason, true);
      changed = true;
      continue;
    }
    const sent = dispatchNotificationCandidate(candidate, { store, level, approvalNoun: T('approvalNoun'), nowMs });
    changed = true;
    if (!sent.pushed) {
      if (handoff) await finishNotificationHandoff(guardOf(candidate), handoffSuppression(sent.reason));
      if (sent.reason !== 'seen' && store.seen[id]) store.seen[id].reason = sent.reason;
      recordDecision(candidate, false, sent.reason, sent.reason === 'unavailable' || sent.reason === 'unauthorized');
      continue;
    }
    const plan = notificationBurstPlan(bursts, candidate, sent.copy, nowMs);
    const focus = notificationFocusFor(candidate, plan.copy, level, nowMs);
    const shown = await sendNativeNotification({ candidate, copy: plan.copy, target: { orvikId: candidate.orvikId,
      surface: sent.surface }, conversationKey: primaryCandidateConversation(candidate).key, focus,
    burstStartMs: plan.startedAtMs, level });
    if (shown) {
      store.seen[id].reason = 'shown';
      recordDecision(candidate, true, 'sent', false);
    } else {
      if (!handoff) store.permission = 'unavailable';
      foldNotification(store, candidate, plan.copy, 'unavailable', nowMs);
      store.seen[id].reason = 'unavailable';
      recordDecision(candidate, false, 'unavailable', true);
    }
  }
  queue = queue.filter((held) => !discarded.has(held) && !(isObject(store.seen[stableCandidateId(held)])
    && seenMarkDecides(store.seen[stableCandidateId(held)], held)));
  if (changed) {
    n.store = normalizeNotificationStore(store, notifyEnv.now(), platformOptions());
    await persistNotificationStore();
    render();
  }
}

const dispatchCopy = (candidate, level) => dispatchNotificationCandidate(candidate, {
  store: { seen: { [stableCandidateId(candidate)]: true } }, level, approvalNoun: T('approvalNoun'), nowMs: 0 }).copy;

// ---------------------------------------------------------------------------
// The handoff

const handoff = {
  base: '',
  epochs: new Map(),
  covered: [],
  actionable: false,
  nativeEpoch: 0,
  nativeContext: null,
  held: new Map(),
  polling: false,
  timer: null,
};

function generationBase() {
  return notifyEnv.randomUUID() || `renderer-${notifyEnv.now()}-${Math.random()}`;
}

export const handoffGeneration = (orvikId) => `${handoff.base}:${handoff.epochs.get(orvikId) ?? 0}`;

const guardOf = (candidate) => ({ context_revision: candidate.handoff?.context_revision ?? 0,
  delivery_id: candidate.handoff?.delivery_id ?? '', generation: candidate.handoff?.generation ?? '' });

export function coversNotificationHandoff(orvikId, klass) {
  return handoffCovers(handoff.covered, orvikId, klass, handoffGeneration(orvikId));
}

export function notificationHandoffScopeCurrent(given) {
  if (!isObject(given?.scope)) return false;
  const orvikId = given.scope.orvik_id;
  return given.generation === handoffGeneration(orvikId) && handoff.covered.some((entry) => isObject(entry)
    && entry.generation === given.generation && sameHandoffScope(entry.scope, given.scope));
}

export async function pollNotificationHandoff() {
  if (handoff.polling) return;
  handoff.polling = true;
  try {
    const granted = notifications().store.permission === 'granted';
    const beats = granted ? runningNotificationRows(bots()).map((row) => ({ orvik_id: row.orvik_id,
      generation: handoffGeneration(row.orvik_id), classes: [...HANDOFF_CLASSES] })) : [];
    let answer;
    try {
      answer = await desktopNotificationHandoffPoll(beats);
    } catch {
      handoff.covered = [];
      handoff.nativeContext = null;
      return;
    }
    const body = isObject(answer) ? answer : {};
    handoff.covered = list(body.covered);
    handoff.actionable = body.actionable === true;
    const epoch = body.native_epoch;
    if (Number.isSafeInteger(epoch) && epoch > 0 && epoch >= handoff.nativeEpoch) {
      handoff.nativeEpoch = epoch;
      handoff.nativeContext = typeof body.native_focused === 'boolean' ? { epoch, focused: body.native_focused } : null;
    } else {
      handoff.nativeContext = null;
    }
    republishHandoffContexts();
    let queued = false;
    for (const offer of list(body.offers)) {
      const orvikId = offer?.scope?.orvik_id;
      const candidate = offer?.generation === handoffGeneration(orvikId)
        ? handoffCandidate(offer, ownerOf(orvikId), startedAtMs) : null;
      if (!candidate) {
        void finishNotificationHandoff({ context_revision: 0, delivery_id: text(offer?.delivery_id),
          generation: text(offer?.generation) }, 'unavailable');
        continue;
      }
      if (candidate.class === 'pairing-result') loadBriefExtras(true, orvikId);
      if (enqueueCandidate(candidate)) queued = true;
    }
    if (queued) queueNotificationSync();
  } finally {
    handoff.polling = false;
  }
}

export function invalidateNotificationHandoff(orvikId) {
  const id = text(orvikId);
  if (!id) return;
  conversationMemory.delete(id);
  const n = notifications();
  if (n.lastTarget?.orvikId === id) n.lastTarget = null;
  handoff.epochs.set(id, (handoff.epochs.get(id) ?? 0) + 1);
  handoff.covered = handoff.covered.filter((entry) => entry?.scope?.orvik_id !== id);
  void pollNotificationHandoff();
}

// The decision inputs of a handoff candidate, or null without a current native sample.
function handoffDecisionInputs(candidate) {
  const native = handoff.nativeContext;
  if (!native || native.epoch !== handoff.nativeEpoch || typeof native.focused !== 'boolean') return null;
  const base = gateSettings();
  let verdict = decideCandidate(candidate, settingsFor(candidate, base, native.focused));
  if (candidate.handledReason) verdict = { ...verdict, push: false, reason: candidate.handledReason };
  const snapshot = { id: verdict.id, category: verdict.category, conversation_key: verdict.conversation_key,
    push: verdict.push, reason: verdict.reason, permission: notifications().store.permission, focused: native.focused };
  return { verdict, snapshot, signature: JSON.stringify([native.epoch, snapshot]) };
}

/** Publishes a candidate's context when it changed; resolves to the held entry, or null. */
export async function publishNotificationHandoffContext(candidate) {
  const inputs = handoffDecisionInputs(candidate);
  if (!inputs) return null;
  const deliveryId = candidate.handoff.delivery_id;
  const held = handoff.held.get(deliveryId);
  if (held && held.signature === inputs.signature) return held;
  const entry = { candidate, sequence: (held?.sequence ?? 0) + 1, signature: inputs.signature, verdict: inputs.verdict,
    ready: null };
  handoff.held.delete(deliveryId);
  handoff.held.set(deliveryId, entry);
  while (handoff.held.size > MAX_HELD_CONTEXTS) handoff.held.delete(handoff.held.keys().next().value);
  entry.ready = desktopNotificationHandoffContext({ delivery_id: deliveryId, generation: candidate.handoff.generation,
    scope: candidate.handoff.scope, sequence: entry.sequence, native_epoch: handoff.nativeEpoch, snapshot: inputs.snapshot })
    .then((answer) => answer === true, () => false);
  return entry;
}

function republishHandoffContexts() {
  for (const entry of [...handoff.held.values()]) void publishNotificationHandoffContext(entry.candidate);
}

/** Publishes, waits for the desktop's answer and checks nothing moved meanwhile: the verdict, or null. */
export async function prepareNotificationHandoffDecision(candidate) {
  const entry = await publishNotificationHandoffContext(candidate);
  if (!entry || (await entry.ready) !== true) return null;
  if (handoff.held.get(candidate.handoff.delivery_id) !== entry) return null;
  if (handoffDecisionInputs(candidate)?.signature !== entry.signature) return null;
  candidate.handoff.context_revision = entry.sequence;
  return entry.verdict;
}

const PRESENTATION_KEYS = ['title', 'body', 'subtitle', 'surface', 'notification_id', 'group_id', 'replace_id'];

/** Answers one offer; a failed call counts as neither submitted nor recordable. */
export async function finishNotificationHandoff(guard, reason, presentation = {}) {
  const decision = { guard, reason, detail_level: text(presentation.detail_level) || 'private' };
  for (const key of PRESENTATION_KEYS) decision[key] = text(presentation[key]);
  let answer;
  try {
    answer = await desktopNotificationHandoffDecide(decision);
  } catch {
    answer = null;
  }
  handoff.held.delete(guard.delivery_id);
  return isObject(answer) ? answer : { submitted: false, recordable: false };
}

// ---------------------------------------------------------------------------
// Presenting and clicks

const targets = new Map();
const conversationMemory = new Map();

function remember(target, conversationKeyGiven, token) {
  if (!target.orvikId) return;
  if (token) {
    rememberNotificationTarget(targets, token, { orvikId: target.orvikId, surface: target.surface || 'chats',
      conversationKey: conversationKeyGiven, focus: target.focus ?? null, handoff: target.handoff ?? null });
  }
  if (conversationKeyGiven) {
    const held = conversationMemory.get(target.orvikId);
    conversationMemory.set(target.orvikId, held && held !== conversationKeyGiven ? `dl:${target.orvikId}` : conversationKeyGiven);
  }
}

/** Presents a pushed candidate through the handoff, the direct command or the plain notification. */
export async function sendNativeNotification({ candidate, copy, target, conversationKey: listKey, focus, burstStartMs, level }) {
  const uuid = notifyEnv.randomUUID();
  const given = candidate.handoff;
  if (!isNotificationToken(uuid) || uuid.startsWith('nh-')) {
    // No banner goes out without a token; an offer goes back at once so the
    // daemon's own fallback can still show it.
    if (given) await finishNotificationHandoff(guardOf(candidate), 'unavailable');
    return false;
  }
  const groupId = notificationGroupId(target.orvikId, listKey);
  const replaceId = notificationReplaceId(groupId, burstStartMs);
  const n = notifications();
  if (given) {
    const token = `nh-${uuid}`;
    const answer = await finishNotificationHandoff(guardOf(candidate), 'present', { detail_level: level || 'private',
      title: copy.title, body: copy.body, subtitle: copy.subtitle || '', surface: target.surface || 'chats',
      notification_id: token, group_id: groupId, replace_id: replaceId });
    const shown = answer.submitted === true;
    if (shown && answer.recordable === true && sameHandoffScope(answer.scope, given.scope)
      && answer.generation === given.generation && notificationHandoffScopeCurrent(given)) {
      n.lastTarget = { orvikId: target.orvikId, surface: target.surface };
      remember({ ...target, focus, handoff: { scope: given.scope, generation: given.generation } }, listKey,
        handoff.actionable ? token : '');
    }
    return shown;
  }
  if (target.orvikId) {
    let shown = false;
    try {
      shown = await desktopNotifyActionable({ title: copy.title, body: copy.body, subtitle: copy.subtitle || '',
        orvikId: target.orvikId, surface: target.surface, notificationId: uuid, groupId, replaceId });
    } catch {
      shown = false;
    }
    if (shown) {
      n.lastTarget = { orvikId: target.orvikId, surface: target.surface };
      remember({ ...target, focus }, listKey, uuid);
      return true;
    }
  }
  try {
    if (!(await sendPlainNotification({ title: copy.title, body: copy.body }))) return false;
  } catch {
    return false;
  }
  if (target.orvikId) n.lastTarget = { orvikId: target.orvikId, surface: target.surface };
  remember({ ...target, focus }, listKey, '');
  return true;
}

let clickWired = false;

export function wireNotificationClickRouting() {
  if (clickWired) return;
  clickWired = true;
  subscribeNotificationActivated((payload) => { void activateNotificationToken(payload); });
}

export function pruneSecurityNotificationTargets() {
  const now = notifyEnv.now();
  for (const [token, target] of targets) {
    if (target.focus?.kind === 'system-event' && !(target.focus.expiresAtMs > now)) targets.delete(token);
  }
  const n = state.notifications;
  if (n?.openEvent && !(n.openEvent.expiresAtMs > now)) n.openEvent = null;
}

export async function activateNotificationToken(payload) {
  pruneSecurityNotificationTargets();
  const found = notificationActivationTarget(targets, payload);
  if (!found) return false;
  const opened = await openNotificationTarget(found.token, found.target);
  if (opened) found.target.activationHandled = true;
  return opened;
}

function clearChatsNavigation() {
  const chats = state.chats ?? {};
  Object.assign(chats, { search: '', filterSet: {}, messageJump: null, onlyWaiting: '', phoneSend: null });
}

export async function openNotificationTarget(token, target) {
  const orvikId = text(target?.orvikId);
  if (!orvikId) return false;
  if (text(token).startsWith('nh-') && !notificationTargetFor(targets, token)) return false;
  if (target.handoff && !notificationHandoffScopeCurrent(target.handoff)) return false;
  const alias = resolveRouteAlias(text(target.surface));
  const screen = isRoute(alias) ? alias : 'desktop';
  state.selectedOrvikId = orvikId;
  const n = notifications();
  if (screen === 'systems') {
    activateShellView('systems');
    state.systemsGroup = 'notifications';
    n.openEvent = null;
    n.openEventRequest = token;
    if (target.focus?.kind === 'system-event') void openSystemNotificationDetail(token, target);
  } else if (screen === 'rolecard') {
    state.prof ??= {};
    state.prof.outgoingEarlierOpen = { ...(state.prof.outgoingEarlierOpen ?? {}), [orvikId]: true };
    openProfile(orvikId, 'nc');
  } else if (screen === 'chats') {
    activateShellView('chats');
    clearChatsNavigation();
    const key = notificationClickConversationKey(target.conversationKey) || conversationMemory.get(orvikId) || `dl:${orvikId}`;
    const focus = target.focus;
    if (focus?.kind === 'unread-summary') {
      state.chats.filterSet = { [orvikId]: true };
      state.chats.selected = '';
      setChatRail(orvikId);
    } else if (focus?.kind === 'message') {
      state.chats.messageJump = { orvikId, contactId: focus.contactId, messageId: focus.messageId, silentOnMiss: true };
      openConversation(key, { setRail: setChatRail });
    } else if (key.startsWith('rq:')) {
      const requestId = key.slice(key.indexOf(':', 3) + 1);
      openConversation(`dl:${orvikId}`, { setRail: setChatRail });
      focusDirectLineTarget(orvikId, { kind: 'request', id: requestId });
    } else {
      openConversation(key, { setRail: setChatRail });
      const plan = focusPlanFor(orvikId, focus);
      if (plan) notifyEnv.requestFrame(() => scrollToPlan(plan));
    }
  } else {
    activateShellView(screen);
  }
  await showMainWindow();
  render();
  return true;
}

function scrollToPlan(plan) {
  const doc = globalThis.document;
  if (!plan.approvalCard) {
    focusConversationAnchor({ anchor: plan.anchor }, doc);
    return;
  }
  Array.from(doc?.querySelectorAll?.('[data-approval-card]') ?? [])
    .find((one) => one.getAttribute('data-approval-card') === plan.approvalCard)?.scrollIntoView?.({ block: 'center' });
}

export async function openSystemNotificationDetail(token, target) {
  let level = 'private';
  try {
    level = notificationDetailLevelOf(await desktopNotifyPolicyGet(target.orvikId));
  } catch {
    level = 'private';
  }
  const n = notifications();
  if (notificationTargetFor(targets, token) !== target || n.openEventRequest !== token || state.view !== 'systems'
    || state.systemsGroup !== 'notifications') return;
  const focus = target.focus;
  n.openEvent = restrictNotificationEventDetail({ orvikId: target.orvikId, eventId: focus.eventId,
    securitySubtype: focus.securitySubtype, copy: focus.copy, level: focus.level, expiresAtMs: focus.expiresAtMs }, level);
  render();
  notifyEnv.requestFrame(() => {
    const row = globalThis.document?.querySelector?.('[data-notify-event]');
    row?.scrollIntoView?.({ block: 'center' });
    row?.focus?.({ preventScroll: true });
  });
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
 * Installs the pipeline: the panel, its presses, the store's first load, the
 * 250 ms handoff poll and the re-publishing of decision contexts on focus,
 * visibility and every paint.
 */
export function installNotifications({ render: repaint, registerSettingsPanel, dispatchHooks, frameHooks,
  startPolling = true, isRunning = () => true } = {}) {
  if (typeof repaint === 'function') notifyEnv.render = repaint;
  Object.assign(state.notifications, initialNotificationState());
  startedAtMs = notifyEnv.now();
  handoff.base = generationBase();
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
  void loadNotificationState();
  // One poll every 250 ms while the data store runs (a poll still in flight
  // skips the beat); a stopped store ends it.
  if (startPolling && !handoff.timer) {
    handoff.timer = globalThis.setInterval(() => {
      if (isRunning()) void pollNotificationHandoff();
      else stopNotifications();
    }, HANDOFF_POLL_MS);
  }
}

export function stopNotifications() {
  if (handoff.timer) globalThis.clearInterval(handoff.timer);
  handoff.timer = null;
}
