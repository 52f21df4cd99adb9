// The Profile's sections of focus, journal and approvals.

import { hostApprovals } from './host-approval-controller.js';
import { renderHostApprovals } from './host-approval-panel.js';
import { profFocusLine } from './focus-multi-panel.js';
import { journalEvidenceDrawer, journalReturnBanner, journalSectionMarkup } from './journal-screen.js';

/**
 * The Profile's Focus line: the plan count and "Open Focus". The Profile's
 * one "Now:" line is the Readiness card's, which also knows the activity
 * the daemon derived.
 */
export const profFocusSection = (row) => profFocusLine(row);

/** The Journal section of the Records tab. */
export const profJournalSection = (row) => journalSectionMarkup(row);

/** One part ("cards" or "rules") of an orvik's host approvals; drawing it asks for a read behind the usual freshness window. */
export function hostApprovalsMarkup(orvikId, part, { quietError = false } = {}) {
  const id = String(orvikId ?? '');
  if (!id) return '';
  hostApprovals.load(id);
  return renderHostApprovals(hostApprovals.entry(id), { orvikId: id, part, quietError });
}

/** The Journal's detail drawer of the open row, while the Journal is shown. */
export const profEvidenceDrawer = (orvikId) => journalEvidenceDrawer(orvikId);
/** "Opened from Journal" and its way back, while a trip from the Journal is open. */
export const journalDestinationBackMarkup = () => journalReturnBanner();
