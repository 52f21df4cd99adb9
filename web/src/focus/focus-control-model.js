// Which controls a Focus plan offers now, and what one control write
// (enable, pause, resume, stop) means against the latest reading of the
// plan. A write is only ever settled by a later read: an answered write is
// pending until the plan shows what it asked for, a lost one may only be
// read back, and one the desktop never sent leaves the keys to the owner.

export const FOCUS_CONTROL_INTENTS = Object.freeze(['enable', 'pause', 'resume', 'stop']);

const HOST_BOUND = (projection) => projection?.host_availability !== 'unavailable';

/**
 * The controls of a plan from its projection (the wire record). `details`
 * says the plan's details were read, where a draft can also be ended;
 * `draftNeedsHost` that the daemon says the draft cannot run for want of a
 * chat; `archived` turns every control off.
 */
export function focusControls(projection, { details = false, draftNeedsHost = false, archived = false } = {}) {
  const state = projection?.state ?? '';
  const reason = state === 'paused' ? projection?.pause_reason ?? '' : '';
  const host = HOST_BOUND(projection);
  const on = !archived;
  return Object.freeze({
    canEnable: on && state === 'draft' && !draftNeedsHost,
    canPause: on && (state === 'active' || state === 'awaiting_owner'),
    canResume: on && state === 'paused' && (reason === 'owner_paused' || reason === 'no_reply_streak') && host,
    canStop: on && (state === 'active' || state === 'awaiting_owner' || state === 'paused' || (details && state === 'draft')),
    canReview: on && state === 'paused' && reason === 'review_due' && host,
    canConfirmAgain: on && state === 'paused' && reason === 'authorization_invalid' && host,
    labels: Object.freeze({
      enable: 'Review and turn on',
      pause: 'Pause',
      resume: 'Resume',
      stop: state === 'draft' ? 'End this plan' : 'Send stop message',
      review: 'Review and keep it on',
      confirmAgain: 'Review and confirm again',
    }),
  });
}

/** Whether a projection shows what an intent asks for. */
export function focusShowsIntent(projection, intent) {
  const state = projection?.state ?? '';
  if (intent === 'pause') return state === 'paused';
  if (intent === 'stop') return state === 'ended';
  return state === 'active' || state === 'awaiting_owner';
}

const TURN_ON = 'turn this Focus on';

export const FOCUS_RESTRICTED_REMOVED_TEXT = 'Focus no longer has separate access limits. Each scheduled message goes'
  + ' to the chat you connected, and that chat works with the permissions it already has.';

// The turn-on refusals, by the daemon's code.
export const FOCUS_TURN_ON_REFUSALS = Object.freeze({
  focus_version_conflict: 'This Focus changed somewhere else. Look at the latest version, then try again.',
  focus_not_found: 'This Focus no longer exists.',
  focus_requires_update: 'Update Quillmere on this computer to do this.',
  focus_unsupported_action: "This can't be done from here.",
  focus_owner_confirmation_required: 'This needs your confirmation first.',
  focus_confirmation_stale: 'That confirmation is out of date. Review the latest version and confirm again.',
  focus_provenance_invalid: 'Only you can do this, from Quillmere on your own computer or one of your devices.',
  focus_cross_scope: 'That confirmation belongs to a different Focus.',
  focus_authorization_revoked: 'Your approval for this Focus was withdrawn. Review it and confirm again.',
  focus_activation_unavailable: "Focus can't be turned on in this version of Quillmere yet.",
  focus_restricted_removed: FOCUS_RESTRICTED_REMOVED_TEXT,
  focus_storage_full: "There isn't enough space on this computer to save this.",
});

/** The sentence of a refused turn-on (or card request). */
export function focusTurnOnRefusalText(code) {
  return FOCUS_TURN_ON_REFUSALS[code] ?? "That didn't go through.";
}

/**
 * The view of one control write against a projection: `settled`, whether
 * the keys are live, and the note (only a turn-on has words of its own; the
 * "Now" card says nothing for the others). Null for no write.
 */
export function focusControlResult(intent, record, projection) {
  if (!record || !FOCUS_CONTROL_INTENTS.includes(intent)) return null;
  const view = (settled, keysLive, note = '') => Object.freeze({ intent, settled, keysLive, note });
  if (record.inFlight === true) return view(false, false);
  const shown = Boolean(projection) && focusShowsIntent(projection, intent);
  const enable = intent === 'enable';
  switch (record.outcome) {
    case 'unknown':
      return view(shown, false, enable && shown ? 'On.' : '');
    case 'failed':
      return view(false, true, enable ? `Your request to ${TURN_ON} didn't go through.` : '');
    case 'succeeded':
      return view(shown, false, !enable ? '' : shown ? 'On.'
        : 'Turn on requested. Quillmere is waiting to see it take effect.');
    default:
      // Refused by the daemon, or rejected as needing an update: settled at once.
      return view(true, true, enable ? focusTurnOnRefusalText(record.failure?.code ?? '') : '');
  }
}
