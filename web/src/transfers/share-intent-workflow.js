// One press on "Introduce & share" is one consented act of two legs: the
// introduction of two of the owner's orviks, then the hand-off of exactly the
// file the picker was opened for to the composer of the new conversation.
// The controller captures that intent at the press and never lets it drift:
// another picker, another item or a lost identity cancels the act instead of
// re-targeting it. One operation id serves the act across its retries. The
// controller decides nothing itself; it reaches the page only through the
// ports it is given.

import { buildIntroductionPlan, introductionOutcomeView, normalizeIntroductionOption } from '../core/share-selector-model.js';

const OPERATION_ID = /^[a-z0-9:._-]{8,128}$/;
const COORDINATES = Object.freeze(['from_orvik_id', 'teammate_orvik_id', 'source_generation', 'picker_id',
  'source_conversation_key', 'source_item_id']);
const FIELDS = Object.freeze(['kind', ...COORDINATES, 'resource_ref', 'transfer_id']);
const UNVERIFIED = 'The connection could not be verified. Choose the recipient again.';
const FINAL_REASONS = new Set(['same_orvik', 'different_owner']);

const filled = (value) => typeof value === 'string' && value.trim() !== '';

/** The frozen intent of one file pick towards one teammate, or null when any coordinate is missing. */
export function captureShareIntent(raw) {
  if (raw === null || typeof raw !== 'object' || raw.kind !== 'file') return null;
  if (!COORDINATES.every((key) => filled(raw[key]))) return null;
  if (!filled(raw.resource_ref) && !filled(raw.transfer_id)) return null;
  const intent = {};
  for (const key of FIELDS) intent[key] = typeof raw[key] === 'string' ? raw[key] : '';
  return Object.freeze(intent);
}

const sameIntent = (a, b) => Boolean(a && b) && FIELDS.every((key) => a[key] === b[key]);

/** A controller for one picker and teammate, or null when the act cannot be made safely. */
export function createShareIntentWorkflow(config = {}, ports = {}) {
  const intent = captureShareIntent(config.intent);
  if (!intent) return null;
  const operationId = typeof config.operation_id === 'string' ? config.operation_id : '';
  if (!OPERATION_ID.test(operationId)) return null;
  const option = normalizeIntroductionOption(config.option);
  if (!option || option.orvik_id !== intent.teammate_orvik_id.trim() || option.orvik_id === intent.from_orvik_id.trim()) {
    return null;
  }
  const plan = buildIntroductionPlan(option, { from_orvik_id: intent.from_orvik_id, from_name: config.from_name,
    consent: config.consent, item: intent });
  if (!plan || plan.auto_send !== true) return null;
  const { currentIntent, introduce, share, onChange } = ports;
  if (typeof currentIntent !== 'function' || typeof introduce !== 'function' || typeof share !== 'function') return null;

  let phase = 'ready';
  let contactId = '';
  let retryable = false;
  let failure = '';
  let running = null;

  const snapshot = () => Object.freeze({ operation_id: operationId, contact_id: contactId, phase, retryable });
  function move(next, extra = {}) {
    phase = next;
    retryable = extra.retryable === true;
    failure = extra.failure ?? '';
    if (typeof onChange === 'function') {
      try {
        onChange(snapshot());
      } catch {
        // A repaint that fails cannot change the act.
      }
    }
  }
  function current() {
    if (phase === 'cancelled') return false;
    let live;
    try {
      live = currentIntent();
    } catch {
      live = null;
    }
    if (sameIntent(live, intent)) return true;
    move('cancelled');
    return false;
  }

  async function step() {
    if (!current()) return snapshot();
    if (phase !== 'ready' && !(phase === 'introduction_failed' && retryable)) return snapshot();
    if (!contactId) {
      move('introducing');
      let answer = null;
      try {
        answer = await introduce({ intent, operation_id: operationId, contact_id: contactId });
      } catch {
        answer = null; // no answer, never a verdict
      }
      if (!current()) return snapshot();
      const names = (key, want) => answer?.[key] === undefined || answer[key] === null || String(answer[key]).trim() === want.trim();
      if (!names('orvik_id', intent.from_orvik_id) || !names('teammate_orvik_id', intent.teammate_orvik_id)) {
        move('introduction_failed', { failure: UNVERIFIED });
        return snapshot();
      }
      const outcome = introductionOutcomeView(answer?.leg, answer, plan.teammate_name);
      if (!outcome.settled) {
        const message = outcome.message || introductionOutcomeView('', null, plan.teammate_name).message;
        move('introduction_failed', { failure: message, retryable: !FINAL_REASONS.has(outcome.blockedReason) });
        return snapshot();
      }
      contactId = outcome.contactId;
    }
    move('sharing');
    if (!current()) return snapshot();
    await share({ intent, operation_id: operationId, contact_id: contactId });
    return snapshot();
  }

  return {
    run() {
      if (!running) running = step().finally(() => { running = null; });
      return running;
    },
    cancel() {
      if (phase !== 'cancelled') move('cancelled');
    },
    snapshot,
    view() {
      const words = {
        ready: [plan.cta_label, ''],
        introducing: ['Introducing…', ''],
        sharing: ['Sending file offer…', ''],
        introduction_failed: ["Couldn't connect", failure],
        cancelled: ['Share stopped', 'Choose the recipient again to continue. Anything already sent is unchanged.'],
      }[phase];
      return { label: words[0], detail: words[1], retryable, action_label: retryable ? 'Try again' : '' };
    },
  };
}
