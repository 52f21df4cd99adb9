// Wires the contact conversation into the page: the pane into the Chats
// screen's hooks, the send and its read-back, the delivery recheck of the
// open conversation, the ignition gate's replay, the composer rules and the
// stream place into the paint, and the clicks, keys and window events.

import { state } from '../core/app-state.js';
import { presentServiceAlert } from '../core/error-presentation.js';
import { showToast } from '../frame/navigation.js';
import { parseConversationKey } from './conversation-list-model.js';
import { chatsHooks, fillChatsHooks } from './chats-hooks.js';
import { loadConversationSummaries, noteSummariesReadState } from './chats-summaries.js';
import { chatRowByKey } from './chats-clusters.js';
import { messageSearchNavigationFailure, SEARCH_TARGET_MISSED } from './chats-search.js';
import {
  contactFileRows, contactFilesReadAtMs, fileAttentionGeneration, fileOfferSettlements, installContactFiles,
  loadContactFiles, noteFilesReadState, refreshContactFileOffers,
} from './contact-files.js';
import { ownerPhoneCardView } from '../runtime/ignition-hydration.js';
import { toggleRecordRun } from '../frame/conversation-pieces.js';
import { isFeedbackLineContact } from '../core/feedback-line-receipt.js';
import { createContactHydration, contactHistoryKey } from './contact-hydration.js';
import { createWorkspaceDemands } from './workspace-demands.js';
import { createVisibleDeliveryTracker, messageDeliveryState } from './visible-delivery-tracker.js';
import {
  applyComposerReset, applyComposerSendLock, COMPOSER_HEIGHT_SELECTOR, composerHooks, contactDraftInput,
  syncComposerHeights,
} from './contact-composer.js';
import { dismissUnsent, sendAgain, sendEnv, sendFromComposer } from './contact-send.js';
import {
  chatContactPane, loadContactHistory, noteHistoryReadState, paneEnv, pendingContactHistoryRead,
  redrawContactStreamWindows,
} from './contact-pane.js';
import { contactDeliveryWord } from './contacts-cache.js';
import { noteConversationOpened } from './contact-stream.js';
import {
  CONVERSATION_STREAM_SELECTOR, forgetConversationStreamPlace, installStreamScrollListener,
  pinConversationStreamsToLatest, placeEnv, readConversationStreams,
} from './stream-place.js';

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const rowId = (row) => text(row?.message_id) || text(row?.id);

/** The selected Chats row when it is a contact conversation, else null. */
export function selectedContactRow() {
  const key = String(state.chats?.selected ?? '');
  if (parseConversationKey(key).kind !== 'contact') return null;
  const row = chatRowByKey(key);
  return row?.kind === 'contact' ? row : null;
}

// The Chats list asks for each drawn conversation's newest row on every
// paint: found once per history answer.
const latestOf = new WeakMap();
const latestRow = (orvikId, contactId) => {
  const rows = state.contactHistory?.[contactHistoryKey(orvikId, contactId)]?.rows;
  if (!Array.isArray(rows) || !rows.length) return null;
  if (!latestOf.has(rows)) {
    latestOf.set(rows, rows.reduce((best, row) => ((Number(row?.created_at) || 0) >= (Number(best?.created_at) || 0)
      ? row : best), rows[0]));
  }
  return latestOf.get(rows);
};

let visibleDeliveryTracker = null;
let render = () => {};

// The scope is the selected contact conversation, only while Chats is shown
// and the window is not hidden; the feedback line keeps its own receipts.
// On a Direct line the follower watches the phone conversation folded into
// it that holds the newest message still on its way; the phones fill this.
export const deliveryScopeHooks = { directLine: () => null };

export function syncVisibleDeliveryTracking(immediate = false) {
  if (!visibleDeliveryTracker) return;
  const hidden = globalThis.document?.hidden === true || globalThis.document?.visibilityState === 'hidden';
  const shown = state.view === 'chats' && !hidden;
  const row = shown ? selectedContactRow() : null;
  const selected = parseConversationKey(String(state.chats?.selected ?? ''));
  const scope = row && !isFeedbackLineContact(row.contactId) ? { orvikId: row.identity, contactId: row.contactId }
    : shown && selected.kind === 'direct' ? deliveryScopeHooks.directLine(selected.orvikId) ?? null : null;
  const rows = scope ? state.contactHistory?.[contactHistoryKey(scope.orvikId, scope.contactId)]?.rows ?? [] : [];
  visibleDeliveryTracker.sync(scope, rows, { immediate });
}

/**
 * The data store's word on a scoped read: a read waiting on its orvik's read
 * lane (the daemon asked it to wait) shows its sentence while it waits, in
 * the conversation list or the conversation it was about; one exact message's
 * read speaks only when asked. Answers whether anything shown changed.
 */
export function conversationReadState(readState) {
  const resource = String(readState?.resource ?? '');
  if (resource === 'summaries') return noteSummariesReadState(readState);
  const scoped = /^(history|files):([^:]+)$/.exec(resource);
  if (!scoped) return false;
  const note = scoped[1] === 'history' ? noteHistoryReadState : noteFilesReadState;
  return note(readState.orvikId, scoped[2], readState);
}

let installed = false;
let gateInstalled = null;

/**
 * The page's ignition gate, for the reads that park while an orvik starts
 * (`deferWorkspaceLoad`, `workspaceIgniting`); null before installation.
 */
export const workspaceDemands = () => gateInstalled;

// The composers and the message areas a paint left, by the classes they are
// drawn with: the engine keeps its own list of each class, where a walk of
// the page's elements cost a tenth of a millisecond at every paint. Neither
// stands in a list's row.
const PAINTED_BOX_CLASSES = Object.freeze(['cinput', 'group-editor', 'convo-scroll', 'convo-stream']);
const PAINTED_BOXES = `${COMPOSER_HEIGHT_SELECTOR},${CONVERSATION_STREAM_SELECTOR}`;
function paintedBoxes(doc) {
  const found = [];
  for (const name of PAINTED_BOX_CLASSES) {
    for (const el of doc.getElementsByClassName(name)) if (el.matches(PAINTED_BOXES)) found.push(el);
  }
  return found;
}

// `syncRoleBoxHeights(doc)` sizes the New orvik screen's role boxes to their
// words; it runs in this paint's order, after the composers and before the
// streams take their place, and on every resize.
export function installContactConversation({ store, render: repaint, frameHooks, dispatchHooks, keyboardHooks,
  sendablePhoneIds, syncRoleBoxHeights = () => {}, doc = globalThis.document, win = globalThis.window } = {}) {
  render = typeof repaint === 'function' ? repaint : () => {};
  const hydration = createContactHydration({
    state, render, read: (orvikId, contactId, messageId) => loadContactHistory(orvikId, contactId, false, messageId),
  });
  visibleDeliveryTracker = createVisibleDeliveryTracker({
    read: (scope) => pendingContactHistoryRead(scope.orvikId, scope.contactId)
      ?? loadContactHistory(scope.orvikId, scope.contactId, true),
    changed: () => queueMicrotask(() => render()),
  });
  const gate = createWorkspaceDemands({
    state, presentServiceAlert,
    runners: {
      'contact-history': (orvikId, contactId, force, messageId) => loadContactHistory(orvikId, contactId, force, messageId),
      'contact-files': (orvikId, contactId, force) => chatsHooks.loadContactFiles(orvikId, contactId, { force }),
      contacts: (orvikId, force) => chatsHooks.loadContactList(orvikId, { force }),
      'owner-line': (orvikId, force) => chatsHooks.loadOwnerLine(orvikId, { force }),
      'owner-line-pending': (orvikId, force) => chatsHooks.loadOwnerLinePending(orvikId, { force }),
      'field-office': (orvikId, force) => chatsHooks.loadFieldOffice(orvikId, { force }),
    },
    afterReplay: () => syncVisibleDeliveryTracking(true),
  });
  gateInstalled = gate;

  Object.assign(paneEnv, {
    store, render,
    noteHydrationRead: hydration.noteContactHydrationRead,
    forgetSettledHydration: hydration.forgetSettledHydration,
    igniting: gate.workspaceIgniting,
    failed: gate.workspaceFailed,
    recoveryMessage: () => gate.workspaceRecoveryMessage(state.workspaceSubscription),
    isUnconfirmed: (scope, id) => visibleDeliveryTracker.isUnconfirmed(scope, id),
    unconfirmedIds: (scope) => visibleDeliveryTracker.unconfirmedIds(scope),
    loadContactList: (orvikId) => chatsHooks.loadContactList(orvikId, { force: false }),
    loadContactFiles: (orvikId, contactId) => chatsHooks.loadContactFiles(orvikId, contactId, { force: false }),
    phoneView: (row, orvikId) => ownerPhoneCardView(row, orvikId),
    isOwnerPhone: (orvikId, contactId) => Boolean(chatRowByKey(`c:${orvikId}:${contactId}`)?.ownerDevice),
    searchJumpMissed: (words) => messageSearchNavigationFailure(words || SEARCH_TARGET_MISSED),
  });
  Object.assign(sendEnv, {
    store, render,
    toast: (title, body, tone) => showToast(title, body, tone),
    beginContactHydration: hydration.beginContactHydration,
    syncDelivery: () => syncVisibleDeliveryTracking(),
    openContactRow: selectedContactRow,
  });
  if (typeof sendablePhoneIds === 'function') sendEnv.sendablePhoneIds = sendablePhoneIds;
  composerHooks.openContact = () => {
    const row = selectedContactRow();
    return row ? { orvikId: row.identity, contactId: row.contactId } : null;
  };
  placeEnv.streamRows = (key) => {
    const parsed = parseConversationKey(key);
    if (parsed.kind !== 'contact') return { rows: [], waiting: null };
    const dataKey = contactHistoryKey(parsed.identity, parsed.contactId);
    const rows = state.contactHistory?.[dataKey]?.rows ?? [];
    const records = Object.values(state.contactHydration?.[dataKey] ?? {});
    // Most paints wait on nothing: a long history's ids are gathered only when something waits.
    const ids = records.length ? new Set(rows.map(rowId)) : null;
    const waiting = records.filter((record) => !ids.has(record.messageId));
    return { rows, waiting };
  };

  installContactFiles({
    store, render, dispatchHooks, toast: (title, body, tone) => showToast(title, body, tone),
    loadBriefExtras: (force, orvikId) => chatsHooks.loadBriefExtras({ force, orvikId }),
    loadContactHistory: (orvikId, contactId, force) => loadContactHistory(orvikId, contactId, force),
    loadSummaries: (force) => loadConversationSummaries(force),
  });
  // An open contact conversation keeps its orvik's offers fresh on every tick.
  dispatchHooks?.tickLoaders?.push(() => {
    const open = state.view === 'chats' ? selectedContactRow() : null;
    if (open) refreshContactFileOffers(open.identity, open.contactId);
  });

  // The visit's unread divider is counted when the selection moves to a conversation.
  let openedKey = '';
  fillChatsHooks({
    loadContactFiles: (orvikId, contactId, { force = false } = {}) => { loadContactFiles(orvikId, contactId, force); },
    contactFilesReadAtMs,
    contactFiles: contactFileRows,
    // The list counts every orvik's waiting offers, whether or not their conversation was ever opened.
    readTransferOffers: (orvikId) => store?.transferOffers?.(orvikId) ?? null,
    fileOfferSettlements,
    fileAttentionGeneration,
    conversationPane: (row) => {
      if (row?.kind !== 'contact') return '';
      if (state.chats.selected !== openedKey) {
        openedKey = state.chats.selected;
        const opened = state.chats.openedUnread;
        noteConversationOpened(opened?.key === row.key ? { key: row.key, unread: opened.unread } : row);
        // Opening is the owner asking what happened meanwhile.
        refreshContactFileOffers(row.identity, row.contactId, true);
      }
      return chatContactPane(row);
    },
    loadContactHistory: (orvikId, contactId, { force = false } = {}) => {
      loadContactHistory(orvikId, contactId, force);
    },
    latestHistoryRow: latestRow,
    historyFileOfferActivities: (orvikId, contactId) =>
      state.contactHistory?.[contactHistoryKey(orvikId, contactId)]?.fileOfferActivities ?? [],
    deliveryWord: (row) => contactDeliveryWord(messageDeliveryState(latestRow(row.identity, row.contactId))),
    heldUnconfirmed: (row) => visibleDeliveryTracker.isUnconfirmed({ orvikId: row.identity, contactId: row.contactId },
      rowId(latestRow(row.identity, row.contactId))),
  });

  // The paint: the streams are read before anything is morphed; after the
  // morph come the send lock, the reset, the composer heights, the role-box
  // heights (the recruitment card boxes) and the place; the
  // delivery recheck follows every repaint.
  let readings = [];
  let lastRoute = state.view;
  if (frameHooks) {
    const beginPass = frameHooks.beginPass;
    frameHooks.beginPass = () => {
      readings = readConversationStreams(doc);
      if (state.view !== lastRoute) {
        lastRoute = state.view;
        forgetConversationStreamPlace();
      }
      // A daemon that came up replays its parked reads before the screen is
      // built: the screen's own asks then join those reads, not follow them.
      gate.followSubscription(state.workspaceSubscription);
      return typeof beginPass === 'function' ? beginPass() : null;
    };
    const endPass = frameHooks.endPass;
    frameHooks.endPass = (pass) => {
      if (typeof endPass === 'function') endPass(pass);
      syncVisibleDeliveryTracking();
    };
    let paints = 0;
    frameHooks.afterPaint.push((routeKey) => {
      paints += 1;
      const paint = paints;
      const found = paintedBoxes(doc);
      const fields = found.filter((el) => el.matches(COMPOSER_HEIGHT_SELECTOR));
      applyComposerSendLock(doc, fields);
      applyComposerReset(doc, fields);
      syncComposerHeights(doc, fields);
      // The role boxes stand in New ORvik and the starter guide, never in Chats.
      if (routeKey !== 'chats') syncRoleBoxHeights(doc);
      gate.followSubscription(state.workspaceSubscription);
      // A paint run meanwhile (from a step above) may have put another stream in place: the page is looked at again.
      const streams = paint === paints ? found.filter((el) => el.matches(CONVERSATION_STREAM_SELECTOR)) : null;
      pinConversationStreamsToLatest(doc, readings, streams);
      // With the place set, a long stream draws the rows near where it now stands.
      redrawContactStreamWindows(null, doc);
    });
    doc?.addEventListener?.('scroll', (event) => redrawContactStreamWindows(event, doc), { capture: true, passive: true });
  }
  if (dispatchHooks) {
    dispatchHooks.actionWords.set('contact-send-as', (button) => sendFromComposer(button));
    dispatchHooks.actionWords.set('send-again', (button) => sendAgain(button));
    dispatchHooks.actionWords.set('send-again-dismiss', (button) => dismissUnsent(button));
    const cases = [
      ['[data-cv-history-retry]', (element) => {
        loadContactHistory(element.getAttribute('data-cv-history-retry'), element.getAttribute('data-cv-history-contact'),
          true);
        render();
      }],
      ['[data-cv-hydration-retry]', (element) => hydration.retry(element.getAttribute('data-cv-hydration-retry'))],
      ['[data-cv-record-run]', (element) => {
        toggleRecordRun(element.getAttribute('data-cv-record-run'));
        render();
      }],
      ['[data-readiness-retry]', (element) => {
        const id = element.getAttribute('data-readiness-retry') ?? '';
        store?.retryWorkspaceSubscription?.(id)?.catch?.(() => {});
        render();
      }],
    ];
    for (const [selector, handle] of cases) dispatchHooks.conversationCases.push({ selector, handle });
    dispatchHooks.onWindowFocus.push(() => syncVisibleDeliveryTracking(true));
    dispatchHooks.onVisibilityChange.push((shown) => syncVisibleDeliveryTracking(shown));
  }
  keyboardHooks?.inputFields.push({
    match: (target) => target.matches?.('[data-contact-input]'),
    handle: (target) => contactDraftInput(target),
  });
  if (installed || !doc) return { hydration, visibleDeliveryTracker, gate };
  installed = true;
  installStreamScrollListener(doc);
  win?.addEventListener?.('resize', () => {
    syncComposerHeights(doc);
    syncRoleBoxHeights(doc);
  });
  return { hydration, visibleDeliveryTracker, gate };
}
