// Presenting a notification and routing its click back: a pushed candidate
// shown through the handoff, the direct command or the plain notification,
// the targets its token leads to, and the screen, conversation or security
// event a click opens.

import { state } from '../core/app-state.js';
import {
  desktopNotifyActionable, desktopNotifyPolicyGet, sendPlainNotification, showMainWindow,
  subscribeNotificationActivated,
} from '../core/projection-api.js';
import { sameHandoffScope } from '../core/notification-handoff-model.js';
import {
  focusPlanFor, isNotificationToken, notificationActivationTarget, notificationClickConversationKey,
  notificationDetailLevelOf, notificationGroupId, notificationReplaceId, notificationTargetFor,
  rememberNotificationTarget, restrictNotificationEventDetail,
} from './notification-model.js';
import { activateShellView, isRoute, resolveRouteAlias } from '../frame/navigation.js';
import { openConversation, selectConversationKey } from '../conversations/chats-opening.js';
import { focusConversationAnchor } from '../conversations/chats-search.js';
import { setChatRail } from '../conversations/chats-rail.js';
import { focusDirectLineTarget } from '../focus/direct-line-jumps.js';
import { openProfile } from '../roster/profile-page.js';
import { notifications, notifyEnv, render } from './notification-store.js';
import {
  finishNotificationHandoff, guardOf, handoffActionable, notificationHandoffScopeCurrent,
} from './notification-handoff.js';

const text = (value) => (typeof value === 'string' ? value : '');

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

/** Forgets where an orvik's banners last led in Chats. */
export function forgetNotificationConversation(orvikId) {
  conversationMemory.delete(orvikId);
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
        handoffActionable() ? token : '');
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
      selectConversationKey('');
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
