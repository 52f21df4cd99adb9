// The Profile's sections of focus, journal and approvals. Each draws
// nothing until its part is built; the Profile keeps their places.

export const profFocusSection = () => '';
export const profJournalSection = () => '';
export const hostApprovalsMarkup = () => '';
export const profEvidenceDrawer = () => '';
export const journalDestinationBackMarkup = () => '';
