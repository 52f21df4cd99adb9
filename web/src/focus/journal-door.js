// The Journal's way in. The Journal (the Profile's Records tab) is not on
// screen at start, so its module is imported when it is first drawn or when
// a door to it (a work-log link, "View matching records") is pressed; until
// then these stand in for it. What only the Journal's own work can bring
// about (its drawer, a trip from it and the way back) is nothing before it
// has come.

import { lazyFeature } from '../frame/lazy-feature.js';

export const journalFeature = lazyFeature(() => import('./journal-screen.js'));

/** The Journal section of the Records tab; the loading state while the Journal is on its way. */
export const journalSectionMarkup = journalFeature.draw('journalSectionMarkup');
export const journalEvidenceDrawer = journalFeature.whenLoaded('journalEvidenceDrawer', () => '');
export const journalReturnBanner = journalFeature.whenLoaded('journalReturnBanner', () => '');
export const withJournalReturnBanner = journalFeature.whenLoaded('withJournalReturnBanner', (paneHtml) => paneHtml);
/** A connection interval's summary needs the loaded Journal: null before it. */
export const journalIntervalSummary = journalFeature.whenLoaded('journalIntervalSummary', () => null);

const attr = (element, name) => element.getAttribute(name) ?? '';
const number = (element, name) => {
  const value = element.getAttribute(name);
  return value === null || value === '' ? null : Number(value);
};

/** The presses that lead into the Journal from other screens and sections. */
export const JOURNAL_DOOR_CONVERSATION_CASES = Object.freeze([
  { selector: '[data-cv-worklog]', handle: (element) => journalFeature.forward('openJournalAt')(attr(element, 'data-cv-worklog'),
    { sessionId: attr(element, 'data-cv-worklog-session'), fromSecs: number(element, 'data-cv-worklog-from'),
      toSecs: number(element, 'data-cv-worklog-to') }) },
]);
export const JOURNAL_DOOR_FEATURE_CASES = Object.freeze([
  { selector: '[data-journal-worklog]', handle: (element) => journalFeature.forward('openJournalAt')(
    attr(element, 'data-journal-worklog')) },
  { selector: '[data-journal-matching-records]', handle: (element) => journalFeature.forward('openMatchingRecords')(
    attr(element, 'data-journal-matching-records')) },
]);
