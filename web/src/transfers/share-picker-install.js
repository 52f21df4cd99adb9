// Wires the Share picker and the direct file card's verbs into the page: what it borrows of Chats, the
// composer, sending as an orvik, group sends and introductions; its clicks,
// its Escape, and the doors that open it (a skill's Share on the profile,
// a skill of a contact's paperclip menu).

import { state } from '../core/app-state.js';
import { desktopIntroduceTeammate } from '../core/projection-api.js';
import { enterChatsView, showToast } from '../frame/navigation.js';
import { loadConversationSummaries } from '../conversations/chats-summaries.js';
import { chatClusters } from '../conversations/chats-clusters.js';
import { openConversation } from '../conversations/chats-opening.js';
import { chatsHooks, fillChatsHooks } from '../conversations/chats-hooks.js';
import { setChatRail } from '../conversations/chats-rail.js';
import { holdAllowanceUnsent, sendEnv } from '../conversations/contact-send.js';
import { attachMenuEnv } from '../conversations/attachment-menu.js';
import { notSentResetsAt } from '../core/official-account-resend.js';
import { durableSendMessageId } from '../runtime/ignition-hydration.js';
import { introduceLocalTeammate } from '../roster/team-board-introductions.js';
import { skillsCatalogHooks } from '../roster/skills-catalog.js';
import { directFileEnv, pressFileAction } from '../conversations/direct-file-card.js';
import {
  SHARE_PICKER_CASES, chatSharePickModal, openSharePick, shareEnv, shareEscape,
} from './share-picker.js';

// `trackGroupBroadcast(args)` follows a share accepted into a room: the
// groups' own delivery tracking, which the page's wiring hands in.
export function installSharePicker({ store, render, dispatchHooks, keyboardHooks, openFileComposer,
  trackGroupBroadcast = () => {} } = {}) {
  Object.assign(shareEnv, {
    render: typeof render === 'function' ? render : shareEnv.render,
    toast: (title, body, tone) => showToast(title, body, tone),
    contactRowsOf: (orvikId) => chatsHooks.contactRowsOf(orvikId),
    loadContactList: (orvikId, options) => chatsHooks.loadContactList(orvikId, options),
    groupRooms: () => chatClusters({ filterSet: {}, search: '' }).groups,
    openConversation: (key) => {
      enterChatsView();
      openConversation(key, { setRail: setChatRail });
    },
    loadSummaries: (force) => { loadConversationSummaries(force)?.catch?.(() => {}); },
    sendAs: (orvikId, contactId, body) => store.sendAs(orvikId, contactId, body),
    sendError: () => store.getError?.() ?? '',
    durableMessageId: (answer) => durableSendMessageId(answer),
    notSentResetsAt: (answer) => notSentResetsAt(answer),
    holdAllowanceUnsent: (orvikId, contactId, body, resetsAt) => holdAllowanceUnsent(orvikId, contactId, body, resetsAt),
    beginHydration: (...args) => sendEnv.beginContactHydration(...args),
    trackGroupBroadcast,
    introduceLocalTeammate: (fromId, mateId) => introduceLocalTeammate(fromId, mateId),
    introduceTeammate: (args) => desktopIntroduceTeammate(args),
    // Not the count of publications: a poll or a daemon event during an
    // introduction leaves the pick as it was, while a restarted store is a
    // new source that the pick was not made in.
    projectionGeneration: () => String(store?.lifetime?.() ?? 0),
  });
  if (typeof openFileComposer === 'function') shareEnv.openFileComposer = openFileComposer;
  skillsCatalogHooks.openSharePick = (request) => openSharePick(request);
  attachMenuEnv.openSharePick = (request) => openSharePick(request);
  Object.assign(directFileEnv, { render: shareEnv.render, toast: shareEnv.toast,
    openSharePick: (request) => openSharePick(request) });
  if (dispatchHooks) {
    dispatchHooks.featureCases.push(...SHARE_PICKER_CASES);
    dispatchHooks.conversationCases.push({ selector: '[data-cv-fileaction]', handle: (element) => pressFileAction(element) });
  }
  if (keyboardHooks) keyboardHooks.shareEscape = () => shareEscape();
  const dialogsBefore = chatsHooks.dialogsMarkup;
  fillChatsHooks({ dialogsMarkup: () => dialogsBefore() + (state.view === 'chats' ? chatSharePickModal() : '') });
}
