// The Profile's sections of AI-app sessions and reception, and their reads.
// Each draws nothing, and each read does nothing, until its part is built;
// the readiness sessions are read already (the "Driving now" axis).

export { loadReadinessSessions } from './readiness-sessions.js';

export function loadPublicContact() {}
export function loadSessionContext() {}
export function withdrawSessionReleaseFor() {}
export const profReadinessSection = () => '';
export { profOfflineHoldingLine } from '../notify/offline-holding.js';
export const profContactsLine = () => '';
export { profBackupSection } from '../transfers/backup-hub.js';
// Until the New contact section's invite doors are built, the section holds
// only its last entry: the official feedback line's add.
export { feedbackLineEntry as profNewContactSection } from '../transfers/feedback-line.js';
export const profActivityHistorySection = () => '';
export const inviteQrModal = () => '';
export const sessionReleaseModal = () => '';
export { handoffModal } from './connect-card.js';
