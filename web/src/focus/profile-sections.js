// The Profile's sections of focus, journal and approvals. A section whose
// part is not built draws nothing; the Profile keeps its place.

import { hostApprovals } from './host-approval-controller.js';
import { renderHostApprovals } from './host-approval-panel.js';
import { activityFocusPresentation } from './activity-focus-model.js';
import { profFocusLine } from './focus-multi-panel.js';
import { escapeHtml, isolatedText } from '../core/markup.js';

/** The Profile's Focus line: the "Now:" line when there is one, the plan count and "Open Focus". */
export function profFocusSection(row) {
  const now = activityFocusPresentation({ ownerLine: row?.manualFocus ?? '' });
  return `${now ? `<p class="prof-line" data-focus-now><span class="prof-line-label">${escapeHtml(now.label)}</span> `
    + `${isolatedText(now.text)}</p>` : ''}${profFocusLine(row)}`;
}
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
