// What may become a notification and the pass that decides it: the feeders
// (daemon events, the desktop's handoff poll, the stores the screens read),
// the queue they fill, and one decision pass at a time that marks, folds or
// presents each candidate and keeps the store.

import { bots, state } from '../core/app-state.js';
import { flattenOwnerLines } from '../focus/s5-model.js';
import { T } from '../core/vocab.js';
import { desktopNotificationHandoffPoll } from '../core/projection-api.js';
import {
  HANDOFF_CLASSES, handoffCandidate, handoffLegacyClass, handoffSuppression,
} from '../core/notification-handoff-model.js';
import {
  MAX_QUEUED_MESSAGE_CANDIDATES, daemonNotificationCandidate, decideCandidate, dispatchNotificationCandidate,
  foldNotification, messageNotificationCandidate, normalizeNotificationStore, notificationBurstPlan,
  notificationCandidates, notificationFocusFor, ownerNameOf, primaryCandidateConversation, runningNotificationRows,
  seenMarkDecides, seenMarkHandledReason, stableCandidateId,
} from './notification-model.js';
import { contactsInboxMessage } from '../conversations/chats-contacts.js';
import { loadBriefExtras } from '../conversations/chats-requests.js';
import { cardFromNote, cardIsOpen } from '../core/approval-card-model.js';
import { isCoreSentLine } from '../frame/conversation-pieces.js';
import { ownerTaskStatus } from '../core/field-office-model.js';
import {
  notifications, notifyEnv, render, platformOptions, persistNotificationStore, refreshNotificationDetailLevel,
} from './notification-store.js';
import { gateSettings, settingsFor } from './notification-gate.js';
import {
  clearHandoffPoll, coversNotificationHandoff, finishNotificationHandoff, forgetHandoffScope, guardOf,
  handoffGeneration, prepareNotificationHandoffDecision, takeHandoffPoll,
} from './notification-handoff.js';
import {
  forgetNotificationConversation, pruneSecurityNotificationTargets, sendNativeNotification,
} from './notification-targets.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const list = (value) => (Array.isArray(value) ? value : []);

let queue = [];
const bursts = new Map();
let passRunning = false;
let passAgain = false;
let polling = false;
let startedAtMs = 0;

/** Where this page life's candidates begin: an event from before is no news. */
export function startNotificationPasses(nowMs) {
  startedAtMs = nowMs;
}

const ownerOf = (orvikId) => ownerNameOf(bots().find((row) => row.orvik_id === orvikId), orvikId);

const isQueued = (candidate) => {
  const id = stableCandidateId(candidate);
  return queue.some((held) => stableCandidateId(held) === id);
};
// A held copy of the same message stands for a new one, unless the new copy
// mentions the owner and no held copy does: that one must still reach the pass.
const heldCopyStandsFor = (candidate) => {
  const id = stableCandidateId(candidate);
  return queue.some((held) => stableCandidateId(held) === id && (held.isMention === true || candidate.isMention !== true));
};

/**
 * Queues a candidate, also one whose stable id is already held: a second
 * handoff copy of one event (another orvik in the same room) must still be
 * answered, and the pass answers it from the first copy's seen mark. A
 * handoff candidate pushed out of the full queue is answered "unavailable".
 */
function enqueueCandidate(candidate) {
  queue.push(candidate);
  while (queue.length > MAX_QUEUED_MESSAGE_CANDIDATES) {
    const dropped = queue.shift();
    if (dropped.handoff) void finishNotificationHandoff(guardOf(dropped), 'unavailable');
  }
}

/** A "new_message" or "group_message" event: a candidate unless the handoff covers it. */
export function enqueueMessageNotificationCandidate(orvikId, event) {
  if (coversNotificationHandoff(orvikId, handoffLegacyClass(event))) return;
  const candidate = messageNotificationCandidate(orvikId, event, { owner: ownerOf(orvikId), nowMs: notifyEnv.now() });
  if (!candidate) return;
  if (!heldCopyStandsFor(candidate)) enqueueCandidate(candidate);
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
  if (isQueued(candidate)) return;
  enqueueCandidate(candidate);
  queueNotificationSync();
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

function candidateSources() {
  return {
    notes: flattenOwnerLines(state.ownerLines), cardOf: cardFromNote, cardIsOpen, isCoreSent: isCoreSentLine,
    isClosedTask: (note) => ownerTaskStatus(note.owner_state).terminal,
    skillUpdates: state.chats?.skillUpdates ?? {}, requests: list(state.briefExtras?.pairing),
    clearances: list(state.projection?.clearances), selectedId: text(state.selectedOrvikId), ownerOf,
    approvalNoun: T('approvalNoun'), queue, nowMs: notifyEnv.now(),
  };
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
  for (const note of flattenOwnerLines(state.ownerLines)) {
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

export async function pollNotificationHandoff() {
  if (polling) return;
  polling = true;
  try {
    const granted = notifications().store.permission === 'granted';
    const beats = granted ? runningNotificationRows(bots()).map((row) => ({ orvik_id: row.orvik_id,
      generation: handoffGeneration(row.orvik_id), classes: [...HANDOFF_CLASSES] })) : [];
    let answer;
    try {
      answer = await desktopNotificationHandoffPoll(beats);
    } catch {
      clearHandoffPoll();
      return;
    }
    let queued = false;
    for (const offer of takeHandoffPoll(answer)) {
      const orvikId = offer?.scope?.orvik_id;
      const candidate = offer?.generation === handoffGeneration(orvikId)
        ? handoffCandidate(offer, ownerOf(orvikId), startedAtMs) : null;
      if (!candidate) {
        void finishNotificationHandoff({ context_revision: 0, delivery_id: text(offer?.delivery_id),
          generation: text(offer?.generation) }, 'unavailable');
        continue;
      }
      if (candidate.class === 'pairing-result') loadBriefExtras(true, orvikId);
      enqueueCandidate(candidate);
      queued = true;
    }
    if (queued) queueNotificationSync();
  } finally {
    polling = false;
  }
}

export function invalidateNotificationHandoff(orvikId) {
  const id = text(orvikId);
  if (!id) return;
  forgetNotificationConversation(id);
  const n = notifications();
  if (n.lastTarget?.orvikId === id) n.lastTarget = null;
  forgetHandoffScope(id);
  void pollNotificationHandoff();
}
