// The Profile's sections of AI-app sessions and reception, and their reads.

export { loadReadinessSessions } from './readiness-sessions.js';

export { loadPublicContact, profContactsLine, profNewContactSection, inviteQrModal } from './new-contact.js';
export { leaveSessionRowsExcept, loadSessionContext, profActivityHistorySection } from './activity-history.js';
export { profReadinessSection, sessionReleaseModal, withdrawSessionReleaseFor } from './readiness-card.js';
export { handoffModal } from './connect-card.js';
