// The words of AI-app sessions that other screens share: the Activity
// records switches in their order, and the names a connection's program
// reads under while it is unknown, being checked, or could not be checked.

export const CAPTURE_KINDS = Object.freeze(['context', 'file', 'skills']);
export const UNNAMED_PROGRAM_LABEL = 'Unknown AI app';
export const PROGRAM_CHECK_PENDING_LABEL = 'Checking…';
export const PROGRAM_CHECK_FAILED_LABEL = "Couldn't check";
