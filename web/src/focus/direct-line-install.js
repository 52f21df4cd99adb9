// Wires the Direct line into the page: its pane into the Chats screen's
// hooks, the open-task read, the task composer with its one-send rule, the
// cancel row's two presses and the daemon's answer, and the connection
// reading the list and the header share.

import { state } from '../core/app-state.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { desktopOwnerLineCancel, desktopOwnerLinePending } from '../core/projection-api.js';
import { showToast } from '../frame/navigation.js';
import { chatsHooks, fillChatsHooks } from '../conversations/chats-hooks.js';
import { directKey, parseConversationKey, presenceView } from '../conversations/conversation-list-model.js';
import { chatRowByKey } from '../conversations/chats-clusters.js';
import { workspaceDemands } from '../conversations/contact-conversation.js';
import { paneSelectionBar } from '../conversations/chats-selection.js';
import { clearComposerDraft } from '../conversations/contact-composer.js';
import { openConnectCard } from '../sessions/connect-card.js';
import { readOwnerTaskSummaryWith } from '../sessions/readiness-card.js';
import { reachabilityView, taskWaitExplanation } from '../core/readiness-model.js';
import { T } from '../core/vocab.js';
import {
  chatDirectPane, directLinePaneEnv, directLineTasksToCheck, ownerTaskBubbleStatus, ownerTaskCancelVerb,
  redrawDirectLineWindows, toggleOnlyWaiting,
  toggleStatusLine,
} from './direct-line-pane.js';
import { hostApprovals } from './host-approval-controller.js';
import { botStandbyCount, refreshOrvikDutyAxes, refreshOwnerTaskQueueBadge } from './task-duty.js';
import { pairingRequestViews } from '../conversations/pairing-presentation-model.js';
import { directLineDecisionCounts } from '../conversations/chats-rail.js';
import {
  loadDaemonLiveness, localServiceRunningFor, rosterServiceReadings,
} from '../runtime/ignition-hydration.js';
import { deviceServicesDown } from '../runtime/systems-status-model.js';
import { teamTemplateInboxFailed, teamTemplateOwnerStatus } from '../roster/team-templates.js';
import { archiveDialog } from '../roster/team-board-governance.js';
import {
  drawsOwnerLinePendingReadTime, installOwnerLinePending, loadOwnerLinePending, ownerLinePendingRows,
} from './field-office.js';
import { isOwnerTaskRow, normalizeChatEntries, ownerTaskStatus } from '../core/field-office-model.js';
import {
  ownerTaskCancelAnswer, ownerTaskCancelKey, ownerTaskCancelOutcome, OWNER_TASK_CANCEL_FAILED, ownerTaskQueueGroups,
  ownerTaskQueueSummary,
} from './open-tasks-model.js';
import { createOwnerTaskSubmitter } from './owner-task-submit.js';
import { isPhoneDecisionReceiptRow } from './phone-decision-receipt.js';

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());
const isArchived = (bot) => bot?.archived === true || bot?.status === 'archived';

let store = null;

/** The candidates a waiting task could reach: the task projection's list once read, else the roster's bindings. */
export function taskWaitCandidates(bot) {
  if (!bot || isArchived(bot) || state.projection?.binding_store_state === 'unavailable') return null;
  const observed = store?.getTaskCandidates?.(text(bot.orvik_id));
  if (observed === null || Array.isArray(observed)) return observed;
  return Array.isArray(bot.bindings) ? bot.bindings : null;
}

const bindingsOf = (bot) => (Array.isArray(bot?.bindings) ? bot.bindings : []);

/** The one AI app the orvik's active bindings name, or empty when none or several. */
export function directLineAppName(bot) {
  const names = new Set();
  for (const row of bindingsOf(bot)) {
    if (row?.state !== 'active' || row?.retired === true || row?.host_program_kind !== 'named') continue;
    const name = typeof row.host_program === 'string' ? row.host_program.trim() : '';
    if (name) names.add(name);
  }
  return names.size === 1 ? [...names][0] : '';
}

// The app of one task candidate: the one roster binding of the same
// connection and host, when it names its program.
function candidateAppName(bot, candidate) {
  const matches = bindingsOf(bot).filter((row) => text(row?.connection_reference) === text(candidate?.connection_reference)
    && text(row?.host_id) === text(candidate?.host_id));
  const [only] = matches;
  return matches.length === 1 && only.host_program_kind === 'named' && typeof only.host_program === 'string'
    ? only.host_program : '';
}

/** Whether a chat of the orvik can be reached now: the readiness model's reading, or null. */
export function directLineReachability(bot) {
  if (!bot || isArchived(bot) || state.projection?.binding_store_state === 'unavailable') return null;
  const candidates = store?.getTaskCandidates?.(text(bot.orvik_id));
  return reachabilityView({ candidates: Array.isArray(candidates) ? candidates : null,
    standbySessions: botStandbyCount(bot), appNameFor: (candidate) => candidateAppName(bot, candidate) });
}

/** Whether a chat holds this orvik: true, false, or null when it cannot be told. A live standby counts. */
export function directLineChatBound(bot) {
  if (!bot) return null;
  if (presenceView(bot, Number(state.now) || Date.now()).key === 'on') return true;
  const candidates = taskWaitCandidates(bot);
  if (!Array.isArray(candidates)) return null;
  return candidates.some((row) => row?.state === 'active' && row?.retired !== true);
}

/** Whether a chat can take this orvik's tasks: true, false, or null when it cannot be told. */
export function directLineConnected(bot) {
  if (!bot) return null;
  if (directLineReachability(bot)?.key === 'reachable') return true;
  return directLineChatBound(bot);
}

/** The one sentence of a queued task; the receipt and the status tooltip read the same observation. */
export function taskQueuedExpectation(orvikId, taskId) {
  const observation = taskId ? store?.getTaskObservation?.(orvikId, taskId) ?? null : null;
  const bot = (Array.isArray(state.projection?.roster) ? state.projection.roster : [])
    .find((row) => text(row?.orvik_id) === text(orvikId)) ?? null;
  return taskWaitExplanation({ context: 'queued', task: { note_id: taskId, delivery: 'queued' }, observation,
    candidates: taskWaitCandidates(bot), standbySessions: botStandbyCount(bot), statusOf: ownerTaskStatus }).text;
}

/**
 * What waits in a Direct line besides its connection requests (the list
 * adds those itself): approvals, collaborations, phones to pair again and
 * tasks to check, each part read from the feature that owns it.
 */
export function directLineWaitingParts(orvikId) {
  // The rail asks this of every orvik on every paint: the parts are added as they are read.
  const approvals = wholeCount(directLinePaneEnv.hostApprovalsWaiting(orvikId))
    + wholeCount(directLinePaneEnv.approvalCardsWaiting(orvikId));
  const collaborations = wholeCount(directLinePaneEnv.collaborationsWaiting(orvikId));
  const phoneProblems = wholeCount(directLinePaneEnv.phoneProblemsWaiting(orvikId));
  const tasksToCheck = directLineTasksToCheck(orvikId);
  return { approvals, requests: 0, collaborations, phoneProblems, tasksToCheck,
    total: approvals + collaborations + phoneProblems + tasksToCheck };
}

const wholeCount = (value) => Math.max(0, Math.floor(Number(value) || 0));

/** Until when the parts of an orvik's waiting count stand by time alone, for a reader that keeps them. */
export function directLineWaitingUntil(orvikId) {
  const env = directLinePaneEnv;
  return Math.min(env.hostApprovalsWaitingUntil(orvikId), env.approvalCardsWaitingUntil(orvikId),
    env.collaborationsWaitingUntil(orvikId), env.phoneProblemsWaitingUntil(orvikId));
}

/** A number that moves whenever what any part of a waiting count counts from changed. */
export function directLineWaitingGeneration() {
  const env = directLinePaneEnv;
  return env.hostApprovalsGeneration() + env.approvalCardsGeneration() + env.collaborationsGeneration()
    + env.phoneProblemsGeneration();
}

const oneLine = (value) => text(value).replace(/\s+/g, ' ');

/**
 * The Direct line's newest record: its newest note that lives in the line
 * (not in a contact's conversation), the later one of equal times; null
 * when every note lives elsewhere, undefined when the line holds no notes
 * at all. Read from the end, only a note newer than the best so far is
 * asked where it lives: a long line asks about a note or two.
 */
export function lastDirectLineNote(bot) {
  const orvikId = text(bot?.orvik_id);
  const notes = state.ownerLines?.[orvikId];
  if (!Array.isArray(notes) || !notes.length) return undefined;
  let best = null;
  let bestAt = 0;
  for (let at = notes.length - 1; at >= 0; at -= 1) {
    const note = notes[at];
    const time = Number(note?.created_at) || 0;
    if (best && time <= bestAt) continue;
    if (isPhoneDecisionReceiptRow(note) || directLinePaneEnv.livesElsewhere(orvikId, note)) continue;
    best = note;
    bestAt = time;
  }
  return best;
}

const LIST_TICKS = Object.freeze({ __proto__: null, queued: 'Queued', sent: 'Sent', delivered: 'Delivered' });

/**
 * The Direct row's latest, from the line's newest note, looked for once:
 * its time and tick (the note's time and, while that note is the owner's
 * own task, its open-list word as a tick; lines the service wrote get
 * none), null with no note of its own; and its second line, null while the
 * line holds no notes at all.
 */
export function directLineLatest(bot) {
  const orvikId = text(bot?.orvik_id);
  const newest = lastDirectLineNote(bot);
  return { newest: newest ? newestView(orvikId, newest) : null,
    snippet: newest === undefined ? null : ownSnippet(bot, newest) };
}

function newestView(orvikId, newest) {
  const [entry] = normalizeChatEntries({ ownerLine: [newest] });
  const status = entry && isOwnerTaskRow(newest) ? ownerTaskBubbleStatus(orvikId, entry) : null;
  return { at: Number(newest.created_at) || 0, tick: LIST_TICKS[status?.state] ?? '' };
}

function ownSnippet(bot, newest) {
  const name = text(bot?.codename) || text(bot?.orvik_id);
  if (!newest) return `Give ${name} a ${T('taskNoun')}`;
  const origin = text(newest.origin);
  if (origin === 'owner_cancel') return 'Cancel message sent';
  if (origin === 'peer_stop') return 'Collaboration stop message sent';
  if (origin === 'owner_card_result') return `Your answer went to ${name}'s chat`;
  return newest.direction === 'order' ? `You: ${oneLine(newest.body)}` : oneLine(newest.body);
}

/** The request ids of this orvik's connect requests that wait for the owner. */
function connectRequestIds(orvikId) {
  return pairingRequestViews(chatsHooks.pairingRequestRows())
    .filter((view) => view.orvikId === orvikId && view.actionable).map((view) => view.requestId);
}

/** The ids waiting in a line right now, recorded when "Show only these" turns on: open approval cards' and connect requests'. */
export function directLineWaitingDecisionIds(orvikId) {
  return [...directLinePaneEnv.approvalWaitingIds(orvikId), ...connectRequestIds(orvikId)];
}

// The tick's reads follow the line on screen.
function selectedDirectBot() {
  if (state.view !== 'chats') return null;
  const key = parseConversationKey(text(state.chats?.selected));
  return key.kind === 'direct' ? ownerTaskComposerBot(key.orvikId) : null;
}

/** The orvik of a Direct line that can take a task, or null. */
function ownerTaskComposerBot(orvikId) {
  const bot = text(orvikId) ? chatRowByKey(directKey(text(orvikId)))?.bot : null;
  return bot && !isArchived(bot) ? bot : null;
}

function taskCancel() {
  state.chats ??= {};
  state.chats.taskCancel ??= { armed: '', busy: '', notes: {} };
  state.chats.taskCancel.notes ??= {};
  return state.chats.taskCancel;
}

export function installDirectLinePane({ store: projectionStore, render = () => {}, dispatchHooks, keyboardHooks, frameHooks,
  doc = globalThis.document, toast = (title, body, tone) => showToast(title, body, tone) } = {}) {
  store = projectionStore ?? null;
  installOwnerLinePending({ read: (orvikId) => desktopOwnerLinePending(orvikId), render });
  // The Readiness card's Open tasks chip says what the open tasks are, in the line's own words.
  readOwnerTaskSummaryWith((orvikId) => ownerTaskQueueSummary(ownerTaskQueueGroups(
    ownerLinePendingRows(orvikId))));
  // A sent task's receipt goes once a read made after the task no longer lists it.
  drawsOwnerLinePendingReadTime((orvikId) => Boolean(state.orderReceipts?.[orvikId]));
  const gate = () => workspaceDemands();
  Object.assign(directLinePaneEnv, {
    loadOwnerLine: (orvikId) => chatsHooks.loadOwnerLine(orvikId, { force: false }),
    loadOwnerLinePending: (orvikId) => loadOwnerLinePending(orvikId),
    loadFieldOffice: (orvikId) => chatsHooks.loadFieldOffice(orvikId, { force: false }),
    igniting: (orvikId) => gate()?.workspaceIgniting(orvikId) === true,
    failed: (orvikId) => gate()?.workspaceFailed(orvikId) === true,
    recoveryMessage: () => gate()?.workspaceRecoveryMessage(state.workspaceSubscription) ?? '',
    decisionCounts: (bot) => directLineDecisionCounts(bot),
    connected: directLineConnected,
    reachability: directLineReachability,
    appName: directLineAppName,
    queuedSentence: taskQueuedExpectation,
    serviceRunning: (orvikId) => localServiceRunningFor(orvikId),
    nothingRuns: () => deviceServicesDown(rosterServiceReadings()),
    refreshLiveness: (maxAgeMs) => { loadDaemonLiveness(false, maxAgeMs)?.catch?.(() => {}); },
    otherReadFailed: (orvikId) => teamTemplateInboxFailed(orvikId) || hostApprovals.hasError(orvikId)
      || directLinePaneEnv.collaborationFailed(orvikId) === true,
    waitingDecisionIds: directLineWaitingDecisionIds,
    templateStatus: (orvikId) => teamTemplateOwnerStatus(orvikId),
    selectionBar: paneSelectionBar,
    isDefault: (orvikId) => text(state.projection?.default_orvik) === text(orvikId),
    rosterBusy: () => state.orvikGovernance?.busy === true,
    archiveDialog: (bot) => archiveDialog([bot]),
  });

  const submitter = createOwnerTaskSubmitter({
    state, store, render,
    toast: ({ title, message, tone }) => toast(title, message, tone),
    ownerTaskComposerBot,
    // The one reset every composer states, so the box on screen empties too.
    clearComposer: (orvikId) => clearComposerDraft('order', orvikId),
    // A task that leaves shows the line's newest row, as a message sent in
    // a conversation does, even to an owner reading its history.
    jumpToNewest: () => { state.conversationJumpNonce = (Number(state.conversationJumpNonce) || 0) + 1; },
    queuedSentence: taskQueuedExpectation,
  });

  const paneBefore = chatsHooks.conversationPane;
  fillChatsHooks({
    conversationPane: (row) => (row?.kind === 'direct' ? chatDirectPane(row) : paneBefore(row)),
    directLineDecisionCounts: (bot) => directLineWaitingParts(text(bot?.orvik_id)),
    directLineWaitingUntil: (bot) => directLineWaitingUntil(text(bot?.orvik_id)),
    directLineWaitingGeneration,
    directLineLatest: (bot) => {
      refreshOwnerTaskQueueBadge(text(bot?.orvik_id));
      return directLineLatest(bot);
    },
    loadOwnerLinePending: (orvikId, { force = false } = {}) => loadOwnerLinePending(orvikId, force),
    aiChatConnected: directLineConnected,
    directLineCancelVerb: (orvikId, noteId) => ownerTaskCancelVerb(orvikId, noteId),
  });

  // Taking back a task: the first press only asks; the daemon's answer is
  // the word kept; what is still open is read again, never edited here.
  async function pressCancel(orvikId, noteId) {
    const cancel = taskCancel();
    const key = ownerTaskCancelKey(orvikId, noteId);
    if (cancel.armed !== key) {
      cancel.armed = key;
      render();
      return;
    }
    cancel.armed = '';
    cancel.busy = key;
    render();
    try {
      const word = ownerTaskCancelAnswer(await desktopOwnerLineCancel({ orvikId, noteId }));
      cancel.notes[key] = word;
      const outcome = ownerTaskCancelOutcome(word);
      toast(outcome.title, outcome.note, outcome.tone);
      loadOwnerLinePending(orvikId, true);
      chatsHooks.loadOwnerLine(orvikId, { force: true });
    } catch (failure) {
      // A transport text never reaches the screen; the daemon's own sentence does.
      toast('Nothing changed', presentCaughtError(failure, OWNER_TASK_CANCEL_FAILED), 'amber');
    } finally {
      cancel.busy = '';
      render();
    }
  }

  function armFromMenu(mid) {
    const value = text(mid);
    if (!value.startsWith('dl:')) return;
    const rest = value.slice(3);
    const cut = rest.indexOf(':');
    if (cut <= 0) return;
    const orvikId = rest.slice(0, cut);
    const noteId = rest.slice(cut + 1);
    // The menu closes as every menu item's press closes it, so the question under the bubble is in view.
    state.chats.ctxMenu = null;
    state.chats.ctxMenuPending = null;
    if (!ownerTaskCancelVerb(orvikId, noteId)) {
      render();
      return;
    }
    taskCancel().armed = ownerTaskCancelKey(orvikId, noteId);
    render();
    // Focus lands on "Keep it", so an Enter right after cannot cancel.
    globalThis.requestAnimationFrame?.(() => globalThis.document?.querySelector?.('[data-cv-taskkeep]')?.focus?.());
  }

  if (dispatchHooks) {
    dispatchHooks.actionWords.set('send-owner-order', (button) => {
      // The box keeps the focus whichever way the task left: a press of the
      // arrow would leave it on a button the send is about to disable.
      const box = button?.closest?.('.v7-box')?.querySelector?.('[data-order-input]');
      box?.focus?.({ preventScroll: true });
      return submitter.submitOwnerTask(box?.getAttribute?.('data-order-input') ?? '');
    });
    dispatchHooks.actionWords.set('owner-task-check', () => submitter.checkOwnerTask());
    dispatchHooks.actionWords.set('owner-task-retry', () => submitter.retryOwnerTask());
    dispatchHooks.actionWords.set('owner-task-dismiss', () => submitter.dismissOwnerTaskSettlement());
    const cases = [
      ['[data-cv-taskcancel]', (element) => pressCancel(element.getAttribute('data-cv-taskorvik') ?? '',
        element.getAttribute('data-cv-taskcancel') ?? '')],
      ['[data-cv-taskkeep]', () => {
        taskCancel().armed = '';
        render();
      }],
      ['[data-cv-msgcanceltask]', (element) => armFromMenu(element.getAttribute('data-cv-msgcanceltask'))],
      ['[data-cv-onlywaiting]', (element) => {
        const orvikId = element.getAttribute('data-cv-onlywaiting') ?? '';
        toggleOnlyWaiting(orvikId);
        // A request answered elsewhere drops out of the view.
        chatsHooks.loadBriefExtras({ force: true, orvikId });
        render();
      }],
      ['[data-ux7-status-more]', (element) => {
        toggleStatusLine(element.getAttribute('data-ux7-status-more') ?? '');
        render();
      }],
      ['[data-cv-handoff]', (element) => {
        openConnectCard(element.getAttribute('data-cv-handoff'));
        render();
      }],
    ];
    for (const [selector, handle] of cases) dispatchHooks.conversationCases.push({ selector, handle });
  }
  // The app tick repaints what is visible behind each read's own freshness
  // window: the open line's open-task list (10 s) and its notes move even
  // when nothing else repaints the pane.
  dispatchHooks?.tickLoaders?.push(() => {
    const bot = selectedDirectBot();
    if (!bot) return;
    loadOwnerLinePending(text(bot.orvik_id), false);
    chatsHooks.loadOwnerLine(text(bot.orvik_id), { force: false });
  });
  // Back in front with an orvik's Profile open, its readiness axes are read again together.
  dispatchHooks?.onVisibilityChange?.push((shown) => {
    if (shown && state.view === 'rolecard') refreshOrvikDutyAxes(state.selectedOrvikId, { snapshot: true });
  });
  // A long line draws the rows near its view: again after each paint of Chats and as the owner scrolls it.
  frameHooks?.afterPaint?.push((routeKey) => { if (routeKey === 'chats') redrawDirectLineWindows(null, doc); });
  if (frameHooks) {
    doc?.addEventListener?.('scroll', (event) => redrawDirectLineWindows(event, doc), { capture: true, passive: true });
  }
  keyboardHooks?.inputFields.push({
    match: (target) => target.matches?.('[data-order-input]'),
    handle: (target) => {
      const orvikId = target.getAttribute('data-order-input') ?? '';
      state.orderDrafts ??= {};
      state.orderDrafts[orvikId] = target.value;
      const button = target.closest('.v7-box')?.querySelector('[data-action="send-owner-order"]');
      if (button && state.orderPending !== true) button.disabled = !String(target.value).trim();
    },
  });
  return { submitter };
}
