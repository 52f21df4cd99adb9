// Owner decisions on pairing requests and file offers, and how the store
// settles what a click actually did. Each click is kept as four separate
// facts (outcome, effect, provenance, retry permission) because they come
// from different evidence: a limiter refusal never reached the handler, a
// timed-out call may have finished after the bridge stopped listening, and a
// click that lost to another screen's opposite answer did nothing at all.
// Nothing here retries by itself; an unknown result is settled by a bounded
// number of exact readbacks through the orvik's read lane.

import { normalizeReadFailure } from './error-presentation.js';
import {
  desktopPairingRequestDecide, desktopPairingRequests, desktopTransferDecide,
} from './projection-api.js';

export const WRITE_OUTCOMES = Object.freeze(['succeeded', 'rejected', 'failed', 'unknown']);
export const WRITE_EFFECTS = Object.freeze(['none', 'applied', 'unknown']);
export const WRITE_PROVENANCES = Object.freeze(['pre_gate', 'handler', 'transport', 'bridge']);
export const WRITE_RETRY_PERMISSIONS = Object.freeze(['manual', 'readback_only', 'none']);
export const WRITE_READBACK_BUDGET = 3;

const PAIRING_TERMINAL = Object.freeze({ approve: 'approved', decline: 'declined' });
const PAIRING_TERMINAL_STATES = Object.freeze(['approved', 'declined', 'timed_out', 'cancelled']);
const PAIRING_WAITING_STATES = Object.freeze(['received_pending', 'waiting_inviter_approval']);
const PAIRING_PRE_CLAIM = Object.freeze(['expired', 'not_found', 'unavailable', 'not_waiting']);
const TRANSFER_ACCEPTED = Object.freeze(['completed', 'accepted']);
const TRANSFER_LANDED = Object.freeze(['completed', 'accepted', 'pending', 'receiving', 'awaiting_sender',
  'awaiting_consent', 'quarantined']);
const TRANSFER_NOT_ARRIVED = Object.freeze(['failed', 'cancelled', 'declined', 'rejected']);

// Owner-route refusals of a pairing decision, read only from the handler.
export const PAIRING_OWNER_ROUTE = Object.freeze({
  pairing_request_not_found: 'not_found',
  pairing_request_expired: 'expired',
  pairing_request_not_waiting: 'not_waiting',
  collaboration_unavailable: 'retryable',
  pairing_unavailable: 'retryable',
  collaboration_invalid_request: 'refused',
  owner_approval_unavailable: 'refused',
  pairing_request_refused: 'refused',
});

const oneOf = (list, value, fallback) => (list.includes(value) ? value : fallback);
const asText = (value) => (value === null || value === undefined ? '' : String(value));
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const routeWord = (code) => (typeof code === 'string' && Object.prototype.hasOwnProperty.call(PAIRING_OWNER_ROUTE, code)
  ? PAIRING_OWNER_ROUTE[code] : '');

export function writeActionKey(orvikId, target, decision, operation) {
  return JSON.stringify([asText(orvikId), asText(target), asText(decision), asText(operation)]);
}

export function writeTargetKey(orvikId, target, operation) {
  return JSON.stringify([asText(orvikId), asText(target), asText(operation)]);
}

export function writeRecord(fields = {}) {
  const f = fields ?? {};
  return Object.freeze({
    orvikId: asText(f.orvikId),
    target: asText(f.target),
    decision: asText(f.decision),
    operation: f.operation === 'transfer' ? 'transfer' : 'pairing',
    outcome: oneOf(WRITE_OUTCOMES, f.outcome, 'unknown'),
    effect: oneOf(WRITE_EFFECTS, f.effect, 'unknown'),
    provenance: oneOf(WRITE_PROVENANCES, f.provenance, 'bridge'),
    retryPermission: oneOf(WRITE_RETRY_PERMISSIONS, f.retryPermission, 'readback_only'),
    finalDecision: f.finalDecision === 'approve' || f.finalDecision === 'decline' ? f.finalDecision : null,
    finalState: asText(f.finalState),
    paired: typeof f.paired === 'boolean' ? f.paired : null,
    waitSeconds: Number.isSafeInteger(f.waitSeconds) ? f.waitSeconds : null,
    transferId: asText(f.transferId),
    failure: f.failure === null || f.failure === undefined ? null : normalizeReadFailure(f.failure),
  });
}

function baseOf(record) {
  return { orvikId: record.orvikId, target: record.target, decision: record.decision, operation: record.operation };
}

function attemptFailure(evidence) {
  const attempt = evidence?.attempt;
  return isObject(attempt) && attempt.ok === false ? normalizeReadFailure(attempt.error) : null;
}

const isPreGate = (failure) => failure !== null && failure.provenance === 'pre_gate' && failure.code === 'rate_limited';

function preGateRecord(base, failure) {
  return writeRecord({ ...base, outcome: 'rejected', effect: 'none', provenance: 'pre_gate', retryPermission: 'manual',
    waitSeconds: failure.wait_seconds, failure });
}

function settlePairingTerminal(base, state, { provenance, failure, paired }) {
  const finalDecision = state === 'approved' ? 'approve' : state === 'declined' ? 'decline' : null;
  if (state === PAIRING_TERMINAL[base.decision]) {
    return writeRecord({ ...base, outcome: 'succeeded', effect: 'applied', provenance, retryPermission: 'none',
      finalDecision, finalState: state, paired: base.decision === 'approve' ? paired : null, failure });
  }
  // Terminal states never change and the claim has exactly one winner, so
  // nothing of this click can be sent again.
  return writeRecord({ ...base, outcome: 'rejected', effect: 'none', provenance, retryPermission: 'none',
    finalDecision, finalState: state, failure });
}

export function settlePairingDecision(base, evidence) {
  const b = { ...base, operation: 'pairing' };
  const failure = attemptFailure(evidence);
  if (isPreGate(failure)) return preGateRecord(b, failure);
  const attempt = evidence?.attempt;
  const answer = isObject(attempt) && attempt.ok === true ? (isObject(attempt.payload) ? attempt.payload : {}) : null;
  const provenance = failure ? failure.provenance ?? 'bridge' : 'handler';
  const readback = evidence?.readback;
  const readbackState = isObject(readback) && readback.ok === true ? asText(readback.state) : '';
  if (PAIRING_TERMINAL_STATES.includes(readbackState)) {
    const contact = evidence?.contact;
    const paired = isObject(contact) && contact.ok === true ? contact.pairing_state === 'paired' : null;
    return settlePairingTerminal(b, readbackState, { provenance, failure, paired });
  }
  let tableWord = '';
  if (failure && failure.provenance === 'handler') {
    const word = routeWord(failure.code);
    if (word === 'retryable') {
      return writeRecord({ ...b, outcome: 'failed', effect: 'none', provenance: 'handler', retryPermission: 'manual',
        failure });
    }
    if (word === 'refused') {
      return writeRecord({ ...b, outcome: 'rejected', effect: 'none', provenance: 'handler', retryPermission: 'none',
        failure });
    }
    tableWord = word;
  }
  const status = answer && typeof answer.status === 'string' && answer.status ? answer.status : tableWord;
  if ((answer || tableWord) && PAIRING_PRE_CLAIM.includes(status)) {
    return writeRecord({ ...b, outcome: 'rejected', effect: 'none', provenance: 'handler', retryPermission: 'none',
      finalState: status === 'expired' ? 'timed_out' : '', failure });
  }
  const finalDecision = answer?.final_decision === 'approve' || answer?.final_decision === 'decline'
    ? answer.final_decision : null;
  if (finalDecision && finalDecision !== b.decision) {
    // The daemon's one durable claim went to another screen.
    return writeRecord({ ...b, outcome: 'rejected', effect: 'none', provenance: 'handler', retryPermission: 'none',
      finalDecision, finalState: PAIRING_TERMINAL[finalDecision], failure });
  }
  // The handler records the durable decision before it answers, so only the
  // exact readback is owed.
  return writeRecord({ ...b, outcome: 'unknown', effect: finalDecision === b.decision ? 'applied' : 'unknown',
    provenance, retryPermission: 'readback_only', finalDecision, failure });
}

export function settlePairingReadback(record, state, { exhausted = false, allPending = false } = {}) {
  if (!record || record.operation !== 'pairing' || record.outcome !== 'unknown') return record;
  if (PAIRING_TERMINAL_STATES.includes(state)) {
    return settlePairingTerminal(baseOf(record), state, { provenance: record.provenance, failure: record.failure,
      paired: null });
  }
  // A re-send is safe only when every readback of the window saw this exact
  // request still waiting: the daemon answers a second decision on the same
  // request with its first durable claim.
  if (PAIRING_WAITING_STATES.includes(state) && exhausted && allPending) {
    return writeRecord({ ...record, retryPermission: 'manual' });
  }
  return record;
}

// The recent list is cut off at ten terminal requests, so an absent id
// proves nothing.
export function exactPairingRequestState(answer, requestId) {
  const id = asText(requestId);
  if (!id || !isObject(answer)) return '';
  const live = Array.isArray(answer.requests) ? answer.requests : [];
  if (live.some((row) => isObject(row) && asText(row.request_id) === id)) return 'received_pending';
  const recent = Array.isArray(answer.recent_incoming_requests) ? answer.recent_incoming_requests : [];
  const row = recent.find((r) => isObject(r) && asText(r.request_id) === id);
  return row ? asText(row.state) : '';
}

function settleTransferRow(record, status) {
  if (TRANSFER_LANDED.includes(status)) {
    return writeRecord({ ...record, outcome: 'succeeded', effect: 'applied', retryPermission: 'none',
      finalState: status });
  }
  if (TRANSFER_NOT_ARRIVED.includes(status)) {
    return writeRecord({ ...record, outcome: 'failed', effect: 'applied', retryPermission: 'none', finalState: status });
  }
  return record;
}

export function settleTransferDecision(base, evidence) {
  const b = { ...base, operation: 'transfer' };
  const failure = attemptFailure(evidence);
  if (isPreGate(failure)) return preGateRecord(b, failure);
  const attempt = evidence?.attempt;
  const answer = isObject(attempt) && attempt.ok === true ? (isObject(attempt.payload) ? attempt.payload : {}) : null;
  const provenance = failure ? failure.provenance ?? 'bridge' : 'handler';
  const status = answer && typeof answer.status === 'string' ? answer.status : '';
  const unknown = (extra = {}) => writeRecord({ ...b, outcome: 'unknown', effect: 'unknown', provenance,
    retryPermission: 'readback_only', failure, ...extra });
  if (b.decision === 'accept' && evidence?.stage === 'offer') {
    // The first turn only opens a confirmation; it never takes the offer.
    if (failure || answer?.pending === true) {
      return writeRecord({ ...b, outcome: 'failed', effect: 'none', provenance, retryPermission: 'manual', failure });
    }
    if (status === 'not_found') {
      return writeRecord({ ...b, outcome: 'rejected', effect: 'none', provenance, retryPermission: 'none', failure });
    }
    return unknown();
  }
  if (failure) return unknown();
  if (answer?.cancelled === true || status === 'not_found') {
    return writeRecord({ ...b, outcome: 'rejected', effect: 'none', provenance, retryPermission: 'none' });
  }
  if (b.decision === 'decline' && status === 'declined') {
    // Declining keeps no row to read back: the handler's answer is the record.
    return writeRecord({ ...b, outcome: 'succeeded', effect: 'applied', provenance, retryPermission: 'none' });
  }
  if (b.decision === 'accept' && status === 'failed') {
    // The single-use offer was taken; the save failed.
    return writeRecord({ ...b, outcome: 'failed', effect: 'unknown', provenance, retryPermission: 'none' });
  }
  const transferId = asText(answer?.transfer_id).trim();
  if (b.decision === 'accept' && TRANSFER_ACCEPTED.includes(status) && transferId) {
    const record = writeRecord({ ...b, outcome: 'unknown', effect: 'applied', provenance,
      retryPermission: 'readback_only', transferId });
    const readback = evidence?.readback;
    if (isObject(readback) && readback.ok === true && asText(readback.transfer_id) === transferId) {
      return settleTransferRow(record, asText(readback.status));
    }
    return record;
  }
  return unknown();
}

export function settleTransferReadback(record, { listed = null, exhausted = false, rowStatus = '' } = {}) {
  if (!record || record.operation !== 'transfer' || record.outcome !== 'unknown') return record;
  // The offer list, which the accept itself emptied, is never evidence for
  // a record that names its transfer.
  if (record.transferId) return rowStatus ? settleTransferRow(record, rowStatus) : record;
  if (!exhausted) return record;
  if (listed === true) return writeRecord({ ...record, retryPermission: 'manual' });
  if (listed === false) return writeRecord({ ...record, retryPermission: 'none' });
  return record;
}

// Where a thrown call stopped cannot be told, so neither can its effect.
export function settleWriteThrow(base, rejection) {
  const failure = normalizeReadFailure(rejection);
  if (isPreGate(failure)) return preGateRecord(base, failure);
  return writeRecord({ ...base, outcome: 'unknown', effect: 'unknown', provenance: failure.provenance ?? 'bridge',
    retryPermission: 'readback_only', failure });
}

const seconds = (n) => `${n} second${n === 1 ? '' : 's'}`;

export function writeOutcomeSentence(record) {
  if (!record || record.outcome === 'succeeded') return '';
  const transfer = record.operation === 'transfer';
  if (record.provenance === 'pre_gate') {
    if (record.waitSeconds === null || record.waitSeconds === undefined) {
      return 'This ORvik is busy. Please try again in a moment.';
    }
    return `This ORvik is busy. Please wait ${seconds(record.waitSeconds)}, then try again.`;
  }
  if (record.outcome === 'unknown') {
    if (record.readbackExhausted) {
      return transfer ? "Quillmere couldn't confirm what happened to that file. Check again to look once more."
        : "Quillmere couldn't confirm your answer. Check again to look once more.";
    }
    return transfer ? "Quillmere couldn't confirm what happened to that file yet. It is checking again."
      : "Quillmere couldn't confirm your answer yet. It is checking again.";
  }
  if (record.outcome === 'rejected') {
    if (transfer) return 'That file offer already expired or was withdrawn. Ask the sender to send it again.';
    if (record.finalDecision && record.finalDecision !== record.decision) {
      return record.finalDecision === 'approve' ? 'This request was already approved.'
        : 'This request was already declined.';
    }
    if (record.finalState === 'timed_out') return 'This request expired before it was answered.';
    if (record.finalState === 'cancelled') return 'This request was withdrawn.';
    const failure = record.failure;
    if (failure && routeWord(failure.code) === 'refused' && failure.typed_message) return failure.typed_message;
    return 'This request is no longer waiting for an answer.';
  }
  if (record.retryPermission === 'none') {
    return transfer ? "That file wasn't saved. Ask the sender to send it again."
      : 'That request could not be handled right now. Try again.';
  }
  return transfer ? 'That file offer could not be handled right now. Try again.'
    : 'That request could not be handled right now. Try again.';
}

export function writeRetryAllowed(record, now, cooldownEnd = 0) {
  if (cooldownEnd > now) return false;
  if (!record) return true;
  if (record.inFlight) return false;
  return record.retryPermission === 'manual';
}

// The store's bookkeeping of decisions: kept records, cooldowns per orvik
// and the readback windows per card.
export function createWriteSettlement({
  publish = () => {},
  beginAction = () => {},
  failAction = () => {},
  readScoped,
  transferHistory,
  transferOffers,
  pairingDecideLoader = (orvikId, requestId, decision) =>
    desktopPairingRequestDecide(orvikId, requestId, decision),
  transferDecideLoader = (orvikId, offerId, decision) => desktopTransferDecide({ orvikId, offerId, decision }),
  pairingReadbackLoader = async (orvikId, requestId) =>
    exactPairingRequestState(await desktopPairingRequests(orvikId), requestId),
  now = () => Date.now(),
  onWriteState = () => {},
} = {}) {
  const records = new Map();
  const latest = new Map();
  const cooldowns = new Map();
  const used = new Map();
  const sightings = new Map();
  const flights = new Map();
  let attemptSequence = 0;

  function announce(record) {
    try {
      onWriteState(record);
    } catch {
      // A hook that throws cannot break a decision.
    }
  }

  function newest(targetKey) {
    const key = latest.get(targetKey);
    return key ? records.get(key) ?? null : null;
  }

  function keep(record, extra) {
    const kept = Object.freeze({ ...record, ...extra });
    const actionKey = writeActionKey(kept.orvikId, kept.target, kept.decision, kept.operation);
    records.set(actionKey, kept);
    latest.set(writeTargetKey(kept.orvikId, kept.target, kept.operation), actionKey);
    announce(kept);
    return kept;
  }

  function cooldownLeft(orvikId) {
    return Math.max(0, (cooldowns.get(asText(orvikId)) ?? 0) - now());
  }

  function writeRefusal(orvikId, target, operation) {
    const record = newest(writeTargetKey(orvikId, target, operation));
    if (record?.inFlight) return 'This one is still being handled.';
    const left = cooldownLeft(orvikId);
    if (left > 0) {
      return `This ORvik is busy. Please wait ${seconds(Math.ceil(left / 1000))}.`;
    }
    if (writeRetryAllowed(record, now())) return '';
    if (record.retryPermission === 'readback_only') {
      return 'Quillmere is still checking whether your last answer went through.';
    }
    return 'This one is already settled.';
  }

  async function runWrite(base, call, settle, successShape, contactId = '') {
    const refusal = writeRefusal(base.orvikId, base.target, base.operation);
    if (refusal) {
      failAction(null, refusal);
      publish();
      return null;
    }
    beginAction();
    attemptSequence += 1;
    const attempt = attemptSequence;
    const extra = { attempt, contactId: asText(contactId), readbackExhausted: false };
    keep(writeRecord(base), { ...extra, inFlight: true });
    let settled;
    try {
      settled = settle(base, await call());
    } catch (rejection) {
      settled = settleWriteThrow(base, rejection);
    }
    if (settled.provenance === 'pre_gate') {
      const wait = Math.max(1_000, (settled.waitSeconds ?? 1) * 1_000);
      const id = asText(base.orvikId);
      cooldowns.set(id, Math.max(cooldowns.get(id) ?? 0, now() + wait));
    }
    const targetKey = writeTargetKey(base.orvikId, base.target, base.operation);
    used.set(targetKey, 0);
    sightings.set(targetKey, 0);
    const kept = keep(settled, { ...extra, inFlight: false });
    if (kept.outcome === 'unknown') readBack(kept, { automatic: true }).catch(() => {});
    if (kept.outcome === 'succeeded') return successShape(kept);
    failAction(kept.failure, writeOutcomeSentence(kept));
    publish();
    return null;
  }

  const stillOwed = (record, attempt) => record !== null && record.attempt === attempt && !record.inFlight
    && record.outcome === 'unknown';

  async function readOnce(record) {
    const { orvikId, target, attempt } = record;
    if (record.operation === 'pairing') {
      const state = await readScoped(orvikId, `pairing:${target}:${attempt}`,
        () => pairingReadbackLoader(orvikId, target), 1);
      return { state: typeof state === 'string' ? state : '' };
    }
    if (record.transferId && record.contactId) {
      const answer = await transferHistory(orvikId, record.contactId);
      const rows = Array.isArray(answer?.transfers) ? answer.transfers : [];
      const row = rows.find((r) => isObject(r) && asText(r.transfer_id) === record.transferId);
      return { rowStatus: row ? asText(row.status) : '' };
    }
    const answer = await transferOffers(orvikId);
    if (!isObject(answer)) return { listed: null };
    const offers = Array.isArray(answer.offers) ? answer.offers : [];
    return { listed: offers.some((o) => isObject(o) && asText(o.offer_id) === record.target) };
  }

  async function oneReadback(targetKey, attempt, automatic, release) {
    const start = newest(targetKey);
    if (!stillOwed(start, attempt)) return start;
    const seen = await readOnce(start);
    const current = newest(targetKey);
    // An old answer never grants or removes a newer attempt's permission.
    if (!stillOwed(current, attempt)) return current;
    const count = (used.get(targetKey) ?? 0) + 1;
    used.set(targetKey, count);
    const exhausted = count >= WRITE_READBACK_BUDGET;
    let settled;
    if (current.operation === 'pairing') {
      let sighted = sightings.get(targetKey) ?? 0;
      if (PAIRING_WAITING_STATES.includes(seen.state)) sighted += 1;
      sightings.set(targetKey, sighted);
      settled = settlePairingReadback(current, seen.state, { exhausted, allPending: sighted === count });
    } else {
      settled = settleTransferReadback(current, { listed: seen.listed ?? null, exhausted, rowStatus: seen.rowStatus });
    }
    let result = current;
    const changed = settled !== current;
    if (changed || Boolean(current.readbackExhausted) !== exhausted) {
      result = keep(settled, { inFlight: false, attempt, contactId: current.contactId, readbackExhausted: exhausted });
      if (changed) publish();
    }
    if (automatic && result.outcome === 'unknown' && !exhausted) {
      release();
      readBack(result, { automatic: true }).catch(() => {});
    }
    return result;
  }

  function readBack(record, { automatic = false } = {}) {
    const targetKey = writeTargetKey(record.orvikId, record.target, record.operation);
    const running = flights.get(targetKey);
    // One daemon read is one readback and one sighting, however many wait.
    if (running && running.attempt === record.attempt) return running.promise;
    const flight = { attempt: record.attempt, promise: null };
    const release = () => {
      if (flights.get(targetKey) === flight) flights.delete(targetKey);
    };
    flight.promise = oneReadback(targetKey, record.attempt, automatic, release).finally(release);
    flights.set(targetKey, flight);
    return flight.promise;
  }

  return {
    writeRefusal,
    pairingRequestDecide(orvikId, requestId, decision) {
      const base = { orvikId: asText(orvikId), target: asText(requestId), decision: asText(decision),
        operation: 'pairing' };
      return runWrite(base, () => pairingDecideLoader(orvikId, requestId, decision), settlePairingDecision,
        (r) => ({ status: base.decision, orvik_id: base.orvikId, request_id: base.target, paired: r.paired }));
    },
    transferDecide(orvikId, offerId, decision, contactId = '') {
      const base = { orvikId: asText(orvikId), target: asText(offerId), decision: asText(decision),
        operation: 'transfer' };
      return runWrite(base, () => transferDecideLoader(orvikId, offerId, decision), settleTransferDecision,
        (r) => ({ status: base.decision, orvik_id: base.orvikId, offer_id: base.target,
          transfer_id: r.transferId || null, final_state: r.finalState }), contactId);
    },
    getWriteState: (orvikId, target, operation) => newest(writeTargetKey(orvikId, target, operation)),
    getWriteRefusal: (orvikId, target, operation) => writeRefusal(orvikId, target, operation),
    getWriteCooldownMs: (orvikId) => cooldownLeft(orvikId),
    readBackWrite(orvikId, target, operation) {
      const targetKey = writeTargetKey(orvikId, target, operation);
      const record = newest(targetKey);
      if (!record) return Promise.resolve(null);
      const running = flights.get(targetKey);
      const joinable = running && running.attempt === record.attempt;
      if (!joinable && record.operation === 'pairing' && record.outcome === 'unknown'
        && record.retryPermission === 'readback_only' && record.readbackExhausted) {
        // A new window: an old miss no longer pins the card.
        used.set(targetKey, 0);
        sightings.set(targetKey, 0);
        return readBack(record, { automatic: true });
      }
      return readBack(record, { automatic: false });
    },
    dismissWriteState(orvikId, target, operation) {
      const targetKey = writeTargetKey(orvikId, target, operation);
      const record = newest(targetKey);
      // Forgetting an unsettled or settled record would put the same intent
      // back on keys that must stay dead.
      if (!record || record.inFlight || record.retryPermission !== 'manual') return false;
      records.delete(latest.get(targetKey));
      latest.delete(targetKey);
      announce(Object.freeze({ ...record, dismissed: true }));
      return true;
    },
  };
}
