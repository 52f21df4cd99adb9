// The official feedback line as the conversations see it: which contact it
// is (kept with the receipt model), and whether one of its sends is in flight
// beside an ordinary one.

import { state } from '../core/app-state.js';

export { FEEDBACK_LINE_CONTACT_ID, isFeedbackLineContact } from './feedback-line-receipt.js';

// A flag kept as a boolean or as one flag per orvik.
const inFlight = (value) => value === true
  || (value !== null && typeof value === 'object' && Object.values(value).some((one) => one === true));

export function contactComposerSendPending() {
  return inFlight(state.contactSendPending) || inFlight(state.feedbackSendPending);
}
