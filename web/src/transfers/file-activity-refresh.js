// What a landed file changes on the page: every accepted file activity event
// waits 250 ms for its siblings in one window per scope, and a fired window
// reads the summaries again, the open conversation's history and files (or
// a phone room's on the Direct line), and the group file cards it made
// stale. No read cursor is written: an unfocused conversation keeps its mark.

import { state } from '../core/app-state.js';
import { createFileActivityScheduler, fileActivityRefreshPlan } from '../core/file-activity-model.js';
import { loadConversationSummaries, openConversationReadInFull } from '../conversations/chats-summaries.js';
import { loadContactHistory } from '../conversations/contact-pane.js';
import { filesEnv, loadContactFiles } from '../conversations/contact-files.js';

// The page's own reads of a fired window. A room's file cards are the
// groups' to read again: the page's wiring hands in that refresh, which
// takes the landed activity.
function pageReads(groupCards) {
  return {
    summaries: () => { loadConversationSummaries(true)?.catch?.(() => {}); },
    history: (orvikId, contactId) => loadContactHistory(orvikId, contactId, true),
    files: (orvikId, contactId) => loadContactFiles(orvikId, contactId, true),
    phoneShown: (orvikId, contactId) => filesEnv.phoneShownOnDirectLine(orvikId, contactId),
    groupCards,
    readInFull: () => openConversationReadInFull(),
  };
}

/** The reads of one fired window. */
export function refreshForFileActivity(activity, reads) {
  const openConversationKey = state.view === 'chats' ? String(state.chats?.selected ?? '') : '';
  const plan = fileActivityRefreshPlan(activity, { openConversationKey });
  const phone = Boolean(plan && !plan.history && reads.phoneShown(plan.orvikId, plan.contactId));
  reads.summaries();
  if (plan && (plan.history || phone)) reads.history(plan.orvikId, plan.contactId);
  if (plan && (plan.files || phone)) reads.files(plan.orvikId, plan.contactId);
  if (plan?.history && plan.files) reads.readInFull?.();
  reads.groupCards(activity);
  return plan;
}

/** The page's one fold scheduler; its `schedule` is the data store's `onFileActivity`. */
export function installFileActivityRefresh({ setTimer, clearTimer, reads, refreshGroupCards = () => {} } = {}) {
  const fired = reads ?? pageReads(refreshGroupCards);
  const folds = createFileActivityScheduler({
    onFire: (activity) => refreshForFileActivity(activity, fired),
    ...(setTimer ? { setTimer } : {}),
    ...(clearTimer ? { clearTimer } : {}),
  });
  return { onFileActivity: (orvikId, activity) => folds.schedule(activity), folds };
}
