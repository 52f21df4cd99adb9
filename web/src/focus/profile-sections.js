// The Profile's sections of focus, journal and approvals. Each draws
// nothing until its part is built; the Profile keeps their places.

import { hostApprovals } from './host-approval-controller.js';
import { renderHostApprovals } from './host-approval-panel.js';

export const profFocusSection = () => '';
export const profJournalSection = () => '';

/** One part ("cards" or "rules") of an orvik's host approvals; drawing it asks for a read behind the usual freshness window. */
export function hostApprovalsMarkup(orvikId, part, { quietError = false } = {}) {
  const id = String(orvikId ?? '');
  if (!id) return '';
  hostApprovals.load(id);
  return renderHostApprovals(hostApprovals.entry(id), { orvikId: id, part, quietError });
}

export const profEvidenceDrawer = () => '';
export const journalDestinationBackMarkup = () => '';
