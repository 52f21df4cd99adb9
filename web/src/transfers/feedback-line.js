// The official feedback line as the conversations see it: which contact it
// is, and whether one of its sends is in flight beside an ordinary one. The
// feedback line's own send, receipts and consent card live with the rest of
// the feedback feature.

import { state } from '../core/app-state.js';

export const FEEDBACK_LINE_CONTACT_ID = 'feedback-agent';

/** Exactly the feedback line's id: another letter case or spaces are another contact. */
export const isFeedbackLineContact = (contactId) => contactId === FEEDBACK_LINE_CONTACT_ID;

// A flag kept as a boolean or as one flag per orvik.
const inFlight = (value) => value === true
  || (value !== null && typeof value === 'object' && Object.values(value).some((one) => one === true));

export function contactComposerSendPending() {
  return inFlight(state.contactSendPending) || inFlight(state.feedbackSendPending);
}
