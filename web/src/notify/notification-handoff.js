// The desktop's notification handoff as the page serves it: the generations
// of each orvik's offers, what the last poll said is covered, the decision
// contexts published for held offers (again whenever their grounds move), and
// the answer to each offer.

import { desktopNotificationHandoffContext, desktopNotificationHandoffDecide } from '../core/projection-api.js';
import { handoffCovers, sameHandoffScope } from '../core/notification-handoff-model.js';
import { decideCandidate } from './notification-model.js';
import { notifications, notifyEnv } from './notification-store.js';
import { gateSettings, settingsFor } from './notification-gate.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const list = (value) => (Array.isArray(value) ? value : []);

export const MAX_HELD_CONTEXTS = 50;

const handoff = {
  base: '',
  epochs: new Map(),
  covered: [],
  actionable: false,
  nativeEpoch: 0,
  nativeContext: null,
  held: new Map(),
};

function generationBase() {
  return notifyEnv.randomUUID() || `renderer-${notifyEnv.now()}-${Math.random()}`;
}

/** A new page life's generation base: offers of an earlier one are no longer this page's. */
export function startNotificationHandoff() {
  handoff.base = generationBase();
}

export const handoffGeneration = (orvikId) => `${handoff.base}:${handoff.epochs.get(orvikId) ?? 0}`;

/** The guard an answer to a candidate's offer carries. */
export const guardOf = (candidate) => ({ context_revision: candidate.handoff?.context_revision ?? 0,
  delivery_id: candidate.handoff?.delivery_id ?? '', generation: candidate.handoff?.generation ?? '' });

export function coversNotificationHandoff(orvikId, klass) {
  return handoffCovers(handoff.covered, orvikId, klass, handoffGeneration(orvikId));
}

export function notificationHandoffScopeCurrent(given) {
  if (!isObject(given?.scope)) return false;
  const orvikId = given.scope.orvik_id;
  return given.generation === handoffGeneration(orvikId) && handoff.covered.some((entry) => isObject(entry)
    && entry.generation === given.generation && sameHandoffScope(entry.scope, given.scope));
}

/** Whether the desktop can route a click on a handed-off banner back to the page. */
export const handoffActionable = () => handoff.actionable;

/** A failed poll: nothing is covered and no native sample stands. */
export function clearHandoffPoll() {
  handoff.covered = [];
  handoff.nativeContext = null;
}

/** Takes one poll's answer: what is covered, whether clicks route, the native sample; answers its offers. */
export function takeHandoffPoll(answer) {
  const body = isObject(answer) ? answer : {};
  handoff.covered = list(body.covered);
  handoff.actionable = body.actionable === true;
  const epoch = body.native_epoch;
  if (Number.isSafeInteger(epoch) && epoch > 0 && epoch >= handoff.nativeEpoch) {
    handoff.nativeEpoch = epoch;
    handoff.nativeContext = typeof body.native_focused === 'boolean' ? { epoch, focused: body.native_focused } : null;
  } else {
    handoff.nativeContext = null;
  }
  republishHandoffContexts();
  return list(body.offers);
}

/** An orvik's offers of the generation so far stop counting: a new generation, nothing of it covered. */
export function forgetHandoffScope(orvikId) {
  handoff.epochs.set(orvikId, (handoff.epochs.get(orvikId) ?? 0) + 1);
  handoff.covered = handoff.covered.filter((entry) => entry?.scope?.orvik_id !== orvikId);
}

// The decision inputs of a handoff candidate, or null without a current native sample.
function handoffDecisionInputs(candidate) {
  const native = handoff.nativeContext;
  if (!native || native.epoch !== handoff.nativeEpoch || typeof native.focused !== 'boolean') return null;
  const base = gateSettings();
  let verdict = decideCandidate(candidate, settingsFor(candidate, base, native.focused));
  if (candidate.handledReason) verdict = { ...verdict, push: false, reason: candidate.handledReason };
  const snapshot = { id: verdict.id, category: verdict.category, conversation_key: verdict.conversation_key,
    push: verdict.push, reason: verdict.reason, permission: notifications().store.permission, focused: native.focused };
  return { verdict, snapshot, signature: JSON.stringify([native.epoch, snapshot]) };
}

/** Publishes a candidate's context when it changed; resolves to the held entry, or null. */
export async function publishNotificationHandoffContext(candidate) {
  const inputs = handoffDecisionInputs(candidate);
  if (!inputs) return null;
  const deliveryId = candidate.handoff.delivery_id;
  const held = handoff.held.get(deliveryId);
  if (held && held.signature === inputs.signature) return held;
  const entry = { candidate, sequence: (held?.sequence ?? 0) + 1, signature: inputs.signature, verdict: inputs.verdict,
    ready: null };
  handoff.held.delete(deliveryId);
  handoff.held.set(deliveryId, entry);
  while (handoff.held.size > MAX_HELD_CONTEXTS) handoff.held.delete(handoff.held.keys().next().value);
  entry.ready = desktopNotificationHandoffContext({ delivery_id: deliveryId, generation: candidate.handoff.generation,
    scope: candidate.handoff.scope, sequence: entry.sequence, native_epoch: handoff.nativeEpoch, snapshot: inputs.snapshot })
    .then((answer) => answer === true, () => false);
  return entry;
}

/** Publishes every held context again where its grounds moved. */
export function republishHandoffContexts() {
  for (const entry of [...handoff.held.values()]) void publishNotificationHandoffContext(entry.candidate);
}

/** Publishes, waits for the desktop's answer and checks nothing moved meanwhile: the verdict, or null. */
export async function prepareNotificationHandoffDecision(candidate) {
  const entry = await publishNotificationHandoffContext(candidate);
  if (!entry || (await entry.ready) !== true) return null;
  if (handoff.held.get(candidate.handoff.delivery_id) !== entry) return null;
  if (handoffDecisionInputs(candidate)?.signature !== entry.signature) return null;
  candidate.handoff.context_revision = entry.sequence;
  return entry.verdict;
}

const PRESENTATION_KEYS = ['title', 'body', 'subtitle', 'surface', 'notification_id', 'group_id', 'replace_id'];

/** Answers one offer; a failed call counts as neither submitted nor recordable. */
export async function finishNotificationHandoff(guard, reason, presentation = {}) {
  const decision = { guard, reason, detail_level: text(presentation.detail_level) || 'private' };
  for (const key of PRESENTATION_KEYS) decision[key] = text(presentation[key]);
  let answer;
  try {
    answer = await desktopNotificationHandoffDecide(decision);
  } catch {
    answer = null;
  }
  handoff.held.delete(guard.delivery_id);
  return isObject(answer) ? answer : { submitted: false, recordable: false };
}
