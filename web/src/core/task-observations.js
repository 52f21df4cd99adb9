// Task observations: one typed, read-only answer per request about the named
// tasks' state and delivery, fenced against stale, reordered and
// contradictory answers. Only the newest request of an orvik may change
// anything; a different root scope is a fresh start; within one epoch the
// sequence never goes back, and the same sequence must carry the same facts.

import { TASK_PROJECTION_MAX_TASKS } from './projection-api.js';

export const TASK_LAUNCH_STATES = Object.freeze(['reserved', 'not_submitted', 'submitted', 'uncertain', 'done']);
export const KNOWN_DELIVERY_SIGNALS = Object.freeze(['unreachable', 'effect_unconfirmed']);
// A whole number of one to twenty digits, never with a leading zero (so
// never zero either).
const SEQUENCE = /^[1-9][0-9]{0,19}$/;
const NEVER_OBSERVED = 'never_observed';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isText = (value) => typeof value === 'string';
const deepFreeze = (value) => {
  if (value !== null && typeof value === 'object') {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
};
const frozenCopy = (value) => deepFreeze(structuredClone(value));

export function readableTaskSnapshot(answer, orvikId, taskIds) {
  if (!isObject(answer) || answer.version !== 1 || answer.orvik_id !== orvikId) return false;
  if (!isText(answer.root_scope) || !answer.root_scope) return false;
  const generation = answer.observed_generation;
  if (!isObject(generation) || !isText(generation.epoch) || !generation.epoch) return false;
  if (!isText(generation.sequence) || !SEQUENCE.test(generation.sequence)) return false;
  if (!Array.isArray(answer.tasks) || answer.tasks.length !== taskIds.length) return false;
  const wanted = new Set(taskIds);
  const seen = new Set();
  for (const row of answer.tasks) {
    if (!isObject(row) || !isText(row.task_id) || !wanted.has(row.task_id) || seen.has(row.task_id)) return false;
    seen.add(row.task_id);
    const delivery = row.delivery;
    if (!isObject(delivery)) return false;
    if (![true, false, null].includes(delivery.still_needs_delivery)) return false;
    if (delivery.signal !== null && !isText(delivery.signal)) return false;
    const rowGeneration = delivery.observed_generation;
    if (!isObject(rowGeneration) || rowGeneration.epoch !== generation.epoch
      || rowGeneration.sequence !== generation.sequence) return false;
    if (row.owner_state !== null && !(isObject(row.owner_state) && isText(row.owner_state.state))) return false;
  }
  return true;
}

const wholeNumber = (value) => Number.isSafeInteger(value);
const nullOrText = (value) => value === null || isText(value);

function readLaunch(launch) {
  if (!isObject(launch) || !TASK_LAUNCH_STATES.includes(launch.state)) return null;
  if (!nullOrText(launch.reason) || !nullOrText(launch.outcome)) return null;
  if (!wholeNumber(launch.receipt_level) || !wholeNumber(launch.launch_epoch) || !wholeNumber(launch.updated_at)) {
    return null;
  }
  return {
    state: launch.state, reason: launch.reason, outcome: launch.outcome, receipt_level: launch.receipt_level,
    launch_epoch: launch.launch_epoch, updated_at: launch.updated_at,
  };
}

function ownerStateView(value) {
  if (!isObject(value)) return null;
  return {
    contract_version: value.contract_version === undefined ? null : value.contract_version,
    state: value.state,
    since: value.since === undefined ? null : value.since,
  };
}

const knownSignal = (value) => (KNOWN_DELIVERY_SIGNALS.includes(value) ? value : null);

// An owner hand-back deletes an intent-only claim but leaves the task's one
// wake row as it was, so a terminal signal seen again after a pickup is that
// same old row, not news. A reading that says the task needs delivery again
// with another signal, or none, ends the memory of the pickup; a reading that
// cannot tell whether the task needs delivery shows its signal and keeps it.
function carriedSignal(pickups, taskId, stillNeeds, signal) {
  if (stillNeeds === false) {
    pickups.set(taskId, { carried: null });
    return signal;
  }
  const pickup = pickups.get(taskId);
  if (stillNeeds !== true || !pickup) return signal;
  if (signal !== null && (pickup.carried === null || pickup.carried === signal)) {
    pickup.carried = signal;
    return null;
  }
  pickups.delete(taskId);
  return signal;
}

function taskView(row, signal, candidates) {
  const launch = readLaunch(row.launch);
  const targetKind = isObject(row.target) && (row.target.kind === 'orvik' || row.target.kind === 'binding')
    ? row.target.kind : 'unknown';
  return deepFreeze({
    owner_state: ownerStateView(row.owner_state),
    target: { kind: targetKind },
    delivery: { still_needs_delivery: row.delivery.still_needs_delivery, signal },
    launch,
    launch_unsupported: row.launch_unsupported === true || (row.launch !== null && row.launch !== undefined
      && launch === null),
    observed_generation: {
      epoch: row.delivery.observed_generation.epoch,
      sequence: row.delivery.observed_generation.sequence,
    },
    candidates,
  });
}

function receiverWord(candidate) {
  const receiver = candidate?.receiver;
  if (receiver === undefined || receiver === null) return null;
  if (!isObject(receiver)) return receiver;
  return receiver.receiver_state === undefined ? null : receiver.receiver_state;
}

// Per-read generations and the receiver's times are left out, so an
// unchanged answer at a new sequence does not repaint.
function visibleState(record) {
  const tasks = [...record.tasks.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([id, view]) => [
    id, view.owner_state, view.target.kind, view.delivery.still_needs_delivery, view.delivery.signal,
    view.launch_unsupported, view.launch ? [view.launch.state, view.launch.reason, view.launch.outcome] : null,
  ]);
  let candidates = NEVER_OBSERVED;
  if (record.candidates === null) candidates = null;
  else if (Array.isArray(record.candidates)) {
    candidates = record.candidates.map((c) => [c?.state, c?.retired, c?.host_identity_disputed, c?.live,
      c?.receive_mode === undefined ? null : c.receive_mode, receiverWord(c)]);
  }
  return JSON.stringify({ tasks, candidates });
}

function fullState(record) {
  return JSON.stringify({ tasks: [...record.tasks.entries()], candidates: record.candidates ?? NEVER_OBSERVED });
}

function newRecord() {
  return {
    requestSeq: 0, rootScope: '', epoch: null, sequence: 0n, digest: '', tasks: new Map(), candidates: undefined,
    pickups: new Map(), tracked: [],
  };
}

function forget(record, ids) {
  let forgotten = false;
  for (const id of ids) forgotten = record.tasks.delete(id) || forgotten;
  return forgotten;
}

export function acceptTaskSnapshot(record, answer, orvikId, taskIds) {
  if (!readableTaskSnapshot(answer, orvikId, taskIds)) {
    forget(record, taskIds);
    return;
  }
  if (answer.root_scope !== record.rootScope) {
    record.rootScope = answer.root_scope;
    record.epoch = null;
  }
  const { epoch, sequence } = answer.observed_generation;
  if (epoch !== record.epoch) {
    // A daemon restart or a renegotiated scope: across it nobody can tell
    // whether a wake was re-armed, so a warning after it shows as reported.
    record.epoch = epoch;
    record.sequence = 0n;
    record.digest = '';
    record.tasks.clear();
    record.candidates = undefined;
    record.pickups.clear();
  }
  const number = BigInt(sequence);
  const digest = JSON.stringify({ tasks: answer.tasks, candidates: answer.candidates });
  if (number < record.sequence) return;
  if (number === record.sequence) {
    // The same sequence with other facts is not a fact at all.
    if (digest !== record.digest) forget(record, taskIds);
    return;
  }
  record.sequence = number;
  record.digest = digest;
  record.candidates = Array.isArray(answer.candidates) ? deepFreeze(answer.candidates.map(frozenCopy)) : null;
  if (!taskIds.length) record.tasks.clear();
  for (const row of answer.tasks) {
    const signal = carriedSignal(record.pickups, row.task_id, row.delivery.still_needs_delivery,
      knownSignal(row.delivery.signal));
    record.tasks.set(row.task_id, taskView(row, signal, record.candidates));
  }
}

export function createTaskObservations({ loader, publish = () => {}, announce = () => {} } = {}) {
  const records = new Map();

  function tell(orvikId) {
    try {
      announce(orvikId);
    } catch {
      // A hook that throws cannot break a read.
    }
  }

  async function observe(orvikId, taskIds) {
    const id = String(orvikId ?? '').trim();
    if (!id) return null;
    const ids = [...new Set((Array.isArray(taskIds) ? taskIds : [])
      .map((task) => String(task ?? '').trim()).filter(Boolean))].slice(0, TASK_PROJECTION_MAX_TASKS);
    let record = records.get(id);
    if (!record) {
      record = newRecord();
      records.set(id, record);
    }
    record.tracked = ids;
    record.requestSeq += 1;
    const mine = record.requestSeq;
    let answer = null;
    let failed = false;
    try {
      answer = await loader(id, ids);
    } catch {
      failed = true;
    }
    // A slow older answer that arrives last is dropped.
    if (record.requestSeq !== mine) return null;
    const visibleBefore = visibleState(record);
    const fullBefore = fullState(record);
    if (failed) {
      forget(record, ids);
      if (record.candidates !== undefined) record.candidates = null;
    } else {
      acceptTaskSnapshot(record, answer, id, ids);
    }
    if (fullState(record) !== fullBefore) publish();
    if (visibleState(record) !== visibleBefore) tell(id);
    return failed ? null : answer;
  }

  function withdraw(orvikId) {
    const id = String(orvikId ?? '').trim();
    const record = records.get(id);
    if (!record) return;
    record.requestSeq += 1;
    if (forget(record, [...record.tasks.keys()])) publish();
    tell(id);
  }

  function invalidate(orvikId, taskIds) {
    const id = String(orvikId ?? '').trim();
    const record = records.get(id);
    if (!record) return Promise.resolve(null);
    const given = Array.isArray(taskIds) && taskIds.length ? taskIds.map((t) => String(t ?? '').trim()) : null;
    const ids = given ?? [...record.tracked];
    record.requestSeq += 1;
    if (forget(record, given ?? [...record.tasks.keys()])) publish();
    tell(id);
    return observe(id, ids);
  }

  return {
    observe,
    withdraw,
    invalidate,
    has: (orvikId) => records.has(String(orvikId ?? '').trim()),
    ids: () => [...records.keys()],
    getTaskObservation(orvikId, taskId) {
      return records.get(String(orvikId ?? '').trim())?.tasks.get(String(taskId ?? '').trim()) ?? null;
    },
    getTaskCandidates(orvikId) {
      const record = records.get(String(orvikId ?? '').trim());
      return record ? record.candidates : undefined;
    },
  };
}
