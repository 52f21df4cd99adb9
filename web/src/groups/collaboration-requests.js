// How the collaboration controller reads the daemon's answer to a request it
// may have to ask again: which refusals say nothing of what happened, how
// often a request is asked again on its own, and the note of a start not
// yet confirmed.
export const MAX_AUTOMATIC_ATTEMPTS = 3;
// Refusals that say nothing of what happened: read like no answer, so the
// request keeps its identity and is asked again rather than sent anew.
export const UNCERTAIN_CODES = Object.freeze(['collaboration_unavailable', 'collaboration_settings_unreadable']);
export const CREATE_UNKNOWN = "Sending isn't confirmed yet. “Check the invitations” repeats the same request; it never sends a second one.";

export const uncertain = (reading) => reading.kind === 'refused' && UNCERTAIN_CODES.includes(reading.code);
export const refusedForGood = (reading) => reading.kind === 'refused' && !UNCERTAIN_CODES.includes(reading.code);
export const sameJson = (a, b) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
