// The parts of an orvik's Profile that the areas above the roster draw and
// read, by the names the Profile page takes them under: handed to it at
// install, each with the row or the orvik id it works for.

import { loadFieldOffice, loadOwnerLine } from '../focus/field-office.js';
import {
  hostApprovalsMarkup, journalDestinationBackMarkup, profEvidenceDrawer, profFocusSection, profJournalSection,
} from '../focus/profile-sections.js';
import {
  handoffModal, inviteQrModal, leaveSessionRowsExcept, loadPublicContact, loadSessionContext, profActivityHistorySection,
  profContactsLine, profNewContactSection, profReadinessSection, sessionReleaseModal, withdrawSessionReleaseFor,
} from '../sessions/profile-sections.js';
import { profBackupSection } from '../transfers/backup-hub.js';
import { chatSharePickModal } from '../transfers/share-picker.js';
import { feedbackLineEntry } from '../transfers/feedback-line.js';

export const profileParts = Object.freeze({
  loadFieldOffice: (orvikId, force) => loadFieldOffice(orvikId, force),
  loadOwnerLine: (orvikId) => loadOwnerLine(orvikId),
  loadPublicContact: (orvikId, force) => loadPublicContact(orvikId, force),
  loadSessionContext: (orvikId, force) => loadSessionContext(orvikId, force),
  leaveSessionRowsExcept: (orvikId) => leaveSessionRowsExcept(orvikId),
  withdrawSessionReleaseFor: (orvikId) => withdrawSessionReleaseFor(orvikId),
  readinessSection: (row) => profReadinessSection(row),
  focusSection: (row) => profFocusSection(row),
  contactsLine: (row) => profContactsLine(row),
  backupSection: (row) => profBackupSection(row),
  newContactSection: (row) => profNewContactSection(row, (bot) => feedbackLineEntry(bot)),
  activityHistorySection: (row) => profActivityHistorySection(row),
  journalSection: (row) => profJournalSection(row),
  inviteQrModal: (row) => inviteQrModal(row),
  hostApprovals: (orvikId, part) => hostApprovalsMarkup(orvikId, part),
  evidenceDrawer: (orvikId) => profEvidenceDrawer(orvikId),
  journalBack: (orvikId) => journalDestinationBackMarkup(orvikId),
  sessionReleaseModal: () => sessionReleaseModal(),
  handoffModal: () => handoffModal(),
  sharePickModal: () => chatSharePickModal(),
});
