// How the page reads teammate introductions: the daemon's verdict on each
// teammate, and the answer of the one leg that ended an introduction. The
// engine's own message is shown as it stands (escaped where drawn); a row or
// answer that breaks the engine's rules is never read as a verdict.

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export const INTRODUCTION_ACTIONS = Object.freeze(['send', 'introduce', 'unavailable']);
export const INTRODUCTION_STATES = Object.freeze(['not_started', 'offered', 'connected']);
export const INTRODUCTION_BLOCKED_REASONS = Object.freeze(['same_orvik', 'different_owner',
  'teammate_identity_unavailable', 'own_identity_unavailable', 'no_open_introduction', 'different_teammate']);
// Refusals after which the teammate's row starts over.
const RESTARTING_REASONS = new Set(['no_open_introduction', 'different_teammate']);

/**
 * The option rows that count: a known action and state, a blocked reason
 * exactly when the action is unavailable, a contact exactly when connected,
 * and a message.
 */
export function introductionOptionRows(answer) {
  const rows = Array.isArray(answer?.options) ? answer.options : [];
  return rows.filter((row) => {
    if (!isObject(row) || !text(row.orvik_id) || !text(row.message)) return false;
    if (!INTRODUCTION_ACTIONS.includes(row.action) || !INTRODUCTION_STATES.includes(row.state)) return false;
    const blocked = row.blocked_reason !== null && row.blocked_reason !== undefined;
    if (blocked !== (row.action === 'unavailable')) return false;
    if (blocked && !INTRODUCTION_BLOCKED_REASONS.includes(row.blocked_reason)) return false;
    return Boolean(text(row.contact_id)) === (row.state === 'connected');
  });
}

/**
 * One introduce answer: `connected` (with the contact and whether the pair
 * already knew each other), `blocked` (the engine's message, and whether
 * the teammate's row starts over) or `unreadable`.
 */
export function readIntroductionAnswer(answer) {
  const unreadable = { kind: 'unreadable' };
  if (!isObject(answer)) return unreadable;
  const { leg, outcome } = answer;
  const contactId = text(answer.contact_id);
  const connected = (leg === 'open' && outcome === 'already_connected') || (leg === 'complete' && outcome === 'connected');
  if (connected) {
    if (!contactId) return unreadable;
    return { kind: 'connected', contactId,
      wasAlreadyConnected: leg === 'open' || answer.was_already_connected === true };
  }
  if (outcome === 'blocked' && ['open', 'accept', 'complete'].includes(leg)) {
    const reason = answer.blocked_reason;
    const message = text(answer.message);
    if (!INTRODUCTION_BLOCKED_REASONS.includes(reason) || !message) return unreadable;
    return { kind: 'blocked', reason, message, restart: RESTARTING_REASONS.has(reason) };
  }
  return unreadable;
}
