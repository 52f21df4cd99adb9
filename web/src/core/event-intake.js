// The store's intake of the daemon events the desktop pushes: each kind
// routed to the part of the page that answers it, a repeated request or
// membership told once, the lifecycle, journal and file activity events
// behind their generation gates, and the recent events kept for publication.
// An event of the workspace on screen moves the subscription's state; one of
// a workspace being opened or closed is kept so it is not lost.

import {
  createGenerationGate, createOrvikLifecycleLog, parseJournalChangedEvent, parseOrvikLifecycleEvent,
} from './orvik-lifecycle-model.js';
import { parseFileActivityEvent } from './file-activity-model.js';
import { GROUP_MEMBERSHIP_KINDS, groupMembershipSignal } from './notification-handoff-model.js';
import { trimmedId } from './projection-texts.js';

export const PUBLISHED_EVENT_COUNT = 20;
const DEDUPE_CAPACITY = 256;
const WORKSPACE_INTERRUPTED = 'Workspace updates were interrupted.';
// What the conversation list follows of every orvik, not only of the
// workspace on screen: a note or an order changes its Direct line row, and a
// reopened stream may have lost frames.
const CONVERSATION_LIST_KINDS = new Set(['open', 'owner_note', 'owner_order']);
const noop = () => {};

function createDedupeMemory(capacity = DEDUPE_CAPACITY) {
  const keys = new Set();
  const order = [];
  return {
    // True when the key is new (and now remembered).
    add(key) {
      if (keys.has(key)) return false;
      keys.add(key);
      order.push(key);
      while (order.length > capacity) keys.delete(order.shift());
      return true;
    },
  };
}

/**
 * `workspace` is the store's workspace subscription; `inScope(orvikId)` says
 * whether the store holds a field office of the orvik; `ownerNote(orvikId)`
 * re-reads the owner line of the workspace on screen after an owner note,
 * and `deferOwnerNote(orvikId)` keeps that re-read for the connect under way.
 * `onConversationListEvent(orvikId, event, { followedOrvikId })` is told of
 * every orvik's notes, orders and reopened streams, with the workspace the
 * store follows, whose owner line it re-reads itself.
 */
export function createEventIntake({
  now, publish, refresh, workspace, inScope = () => false, ownerNote = noop, deferOwnerNote = noop,
  onInboxMessage = noop, onFriendRequest = noop, onPairingDecision = noop, onNotificationEvent = noop,
  onNotificationConnection = noop, onOrvikLifecycle = noop, onJournalChanged = noop, onFeedbackReceiptsChanged = noop,
  onFileActivity = noop, onGroupMembership = noop, onConversationListEvent = noop,
}) {
  const daemonEvents = [];
  const pairingMemory = createDedupeMemory();
  const groupMembershipMemory = createDedupeMemory();
  const lifecycleLog = createOrvikLifecycleLog();
  const journalGate = createGenerationGate();
  const fileActivityGate = createGenerationGate();

  function recordEvent(event, marker) {
    const recorded = { ...event, seenAtMs: now() };
    if (marker) recorded[marker] = true;
    daemonEvents.push(recorded);
    while (daemonEvents.length > PUBLISHED_EVENT_COUNT) daemonEvents.shift();
  }

  function onDaemonEvent(event) {
    const orvikId = trimmedId(event?.orvik_id) || trimmedId(event?.orvikId);
    if (!orvikId) {
      refresh();
      return;
    }
    const kind = event.kind;
    if (kind === 'open' || kind === 'connection_error') onNotificationConnection(orvikId, kind);
    if (kind === 'open') {
      // A restarted daemon may count its revisions from below the old mark,
      // and nothing is replayed on reconnect.
      fileActivityGate.forget(orvikId);
      onFeedbackReceiptsChanged(orvikId);
    }
    if (CONVERSATION_LIST_KINDS.has(kind)) onConversationListEvent(orvikId, event, { followedOrvikId: workspace.target() });
    if (kind === 'feedback_receipts_changed') {
      onFeedbackReceiptsChanged(orvikId);
      return;
    }
    if (kind === 'friend_request' || kind === 'pairing_decision') {
      const id = trimmedId(event.payload?.id);
      const fresh = id ? pairingMemory.add(`${orvikId}:${kind}:${id}`) : true;
      if (fresh) (kind === 'friend_request' ? onFriendRequest : onPairingDecision)(orvikId, event);
    }
    if (kind === 'system' || kind === 'unread_summary') onNotificationEvent(orvikId, event);
    if (kind === 'new_message' || kind === 'group_message') onInboxMessage(orvikId, event);
    if (GROUP_MEMBERSHIP_KINDS.includes(kind)) {
      const signal = groupMembershipSignal(event, orvikId);
      if (!signal || !groupMembershipMemory.add(`${signal.orvikId}:${kind}:${signal.eventId}`)) return;
      recordEvent(event, 'groupMembership');
      publish();
      onGroupMembership(orvikId, signal);
      return;
    }
    if (kind === 'orvik_lifecycle') {
      const entry = parseOrvikLifecycleEvent(event, orvikId);
      if (!entry || !lifecycleLog.record(entry)) return;
      recordEvent(event, 'lifecycle');
      publish();
      refresh();
      onOrvikLifecycle(orvikId, entry);
      return;
    }
    if (kind === 'journal_changed') {
      const entry = parseJournalChangedEvent(event, orvikId);
      const held = inScope(orvikId) || orvikId === workspace.target() || orvikId === workspace.connected();
      // An out-of-scope event does not move the gate.
      if (!entry || !held || !journalGate.accept(orvikId, entry.generation)) return;
      recordEvent(event, 'journal');
      publish();
      onJournalChanged(orvikId, entry);
      return;
    }
    if (kind === 'file_activity_changed') {
      const activity = parseFileActivityEvent(event, orvikId);
      if (!activity || !fileActivityGate.accept(orvikId, activity.revision)) return;
      recordEvent(event, 'fileActivity');
      publish();
      onFileActivity(orvikId, activity);
      return;
    }
    const target = workspace.target();
    const connected = workspace.connected();
    if (orvikId !== target || orvikId !== connected) {
      if (orvikId === target || orvikId === connected) {
        // The workspace of this orvik is being opened or closed; without a
        // record the event would be lost.
        recordEvent(event, 'deferred');
        if (kind === 'owner_note') deferOwnerNote(orvikId);
        publish();
      }
      return;
    }
    recordEvent(event);
    if (kind === 'connection_error') {
      const message = event.payload?.message;
      workspace.note('error', typeof message === 'string' && message.trim() ? message : WORKSPACE_INTERRUPTED);
    } else {
      workspace.note('current');
    }
    if (kind === 'owner_note') ownerNote(orvikId);
    publish();
    refresh();
  }

  return {
    onDaemonEvent,
    recentEvents: () => daemonEvents.slice(-PUBLISHED_EVENT_COUNT),
    lifecycleEvents: () => lifecycleLog.events(),
    orvikLifecycle: () => lifecycleLog.states(),
  };
}
