// Wires the official feedback line into the page once: its reads and sends
// over the data store, the conversation reads and moves it borrows, the
// composer's Send on the line, its receipts in the conversation pane, the
// Chats doors of the consent card and the clicks of its cards.

import { fillChatsHooks, chatsHooks } from '../conversations/chats-hooks.js';
import { sendEnv } from '../conversations/contact-send.js';
import { clearComposerDraft, composerHooks, markComposerReset } from '../conversations/contact-composer.js';
import { openConversation } from '../conversations/chats-opening.js';
import { refreshAfterContactChange } from '../sessions/new-contact.js';
import { loadContactHistory, paneEnv } from '../conversations/contact-pane.js';
import {
  FEEDBACK_LINE_CASES, cancelFeedbackLineAdd, cancelFeedbackLineAddOnRemoval, feedbackEnv, feedbackLineCards, feedbackLineComposerCard,
  feedbackLineConfirmation, feedbackLineFromRow, feedbackLineOffered, feedbackReceiptForMessageId, sendOfficialFeedback,
} from './feedback-line.js';

export function installFeedbackLine({ store, render, dispatchHooks, timers = null } = {}) {
  Object.assign(feedbackEnv, {
    store,
    render,
    loadContactHistory: (orvikId, contactId, force) => loadContactHistory(orvikId, contactId, force),
    loadContacts: (orvikId) => chatsHooks.loadContactList(orvikId, { force: false }),
    openConversation: (key) => openConversation(key, { setRail: (value) => dispatchHooks?.setChatRail?.(value) }),
    refreshAfterContactChange,
    clearComposerDraft: (draftKey) => clearComposerDraft('contact', draftKey),
    markComposerReset: (draftKey) => markComposerReset('contact', draftKey),
    ...(timers ?? {}),
  });
  Object.assign(composerHooks, { feedbackFrom: feedbackLineFromRow, feedbackCard: feedbackLineComposerCard });
  Object.assign(paneEnv, { feedbackReceipt: feedbackReceiptForMessageId, feedbackCards: feedbackLineCards });
  sendEnv.sendFeedback = (bot, contactId, words) => sendOfficialFeedback(bot, contactId, words);
  fillChatsHooks({ feedbackLineOffered, cancelFeedbackLineAdd: () => cancelFeedbackLineAdd(),
    feedbackLineRemoved: (orvikId, key) => cancelFeedbackLineAddOnRemoval(orvikId, key), feedbackLineConfirmation });
  dispatchHooks?.conversationCases?.push(...FEEDBACK_LINE_CASES);
}
