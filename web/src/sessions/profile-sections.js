// The Profile's sections of AI-app sessions and reception, and their reads.
// The session sections draw nothing, and their reads do nothing, until their
// part is built; the readiness sessions are read already (the "Driving now"
// axis), and the New contact section is whole.

export { loadReadinessSessions } from './readiness-sessions.js';

export { loadPublicContact, profContactsLine, profNewContactSection, inviteQrModal } from './new-contact.js';
export function loadSessionContext() {}
export { profReadinessSection, sessionReleaseModal, withdrawSessionReleaseFor } from './readiness-card.js';
export { profOfflineHoldingLine } from '../notify/offline-holding.js';
export { profBackupSection } from '../transfers/backup-hub.js';
export const profActivityHistorySection = () => '';
export { handoffModal } from './connect-card.js';
