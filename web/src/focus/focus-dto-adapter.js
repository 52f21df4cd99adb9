// Reading the answers of owner-route commands (focus, host approvals,
// collaboration): one frozen reading per answer, so no screen reads an
// outcome word of its own, and the settlement record of a Focus write.

import { plainObject } from './focus-projection-model.js';
import { focusControlResult } from './focus-control-model.js';
import { writeRecord } from '../core/write-settlement.js';

export { plainObject };

// Only the Focus routes' own refusal codes are kept; the collaboration
// screens read their codes from the raw answer.
const FOCUS_CODE = /^focus_[a-z_]+$/u;

const LOST = Object.freeze({ kind: 'lost' });

// kind "ok" with data (an object or null), "refused" with code,
// "unsupported" (the daemon has no such route) or "lost" (no usable answer:
// it may or may not have landed).
export function focusAnswer(answer) {
  const object = plainObject(answer);
  if (!object) return LOST;
  if (object.route_missing === true) return Object.freeze({ kind: 'unsupported' });
  if (object.outcome === 'answered') {
    if (object.data === null) return Object.freeze({ kind: 'ok', data: null });
    const data = plainObject(object.data);
    return data ? Object.freeze({ kind: 'ok', data }) : LOST;
  }
  if (object.outcome === 'refused' || object.outcome === 'conflict') {
    const code = typeof object.code === 'string' && FOCUS_CODE.test(object.code) ? object.code : '';
    return Object.freeze({ kind: 'refused', code });
  }
  return LOST;
}

function record(outcome, effect, provenance, retryPermission, code = null) {
  return writeRecord({ outcome, effect, provenance, retryPermission, failure: code === null ? null : { kind: 'focus', code } });
}

// The settlement of one Focus write whose command reached the daemon (or
// was lost on the way): a lost write may only be read back.
export function focusWriteRecord(answer) {
  const reading = focusAnswer(answer);
  if (reading.kind === 'ok') return record('succeeded', 'applied', 'handler', 'none');
  if (reading.kind === 'unsupported') return record('rejected', 'none', 'handler', 'none', 'focus_requires_update');
  if (reading.kind === 'refused') return record('rejected', 'none', 'handler', 'none', reading.code);
  return record('unknown', 'unknown', 'transport', 'readback_only');
}

export function focusCardRefusalRecord(answer) {
  return focusWriteRecord(answer);
}

// The application refused the command before it reached the daemon: nothing
// is in doubt, and the same intent may be tried again by hand.
export function focusWriteNotSent() {
  return record('failed', 'none', 'bridge', 'manual');
}

const generation = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);

export function focusWriteGeneration(answer) {
  const reading = focusAnswer(answer);
  return reading.kind === 'ok' && reading.data ? generation(reading.data.generation) : null;
}

// What one control write in progress means against the latest Focus read:
// null, or {status "pending" | "settled" | "superseded", view, generation}.
export function focusWriteStatus({ write = null, read = null } = {}) {
  if (!write) return null;
  const projection = read?.kind === 'focus' ? read.projection ?? null : null;
  const view = focusControlResult(write.intent, write.record, projection);
  if (!view) return null;
  if (write.record?.inFlight === true) return Object.freeze({ status: 'pending', view });
  const shown = generation(projection?.state_generation);
  if (view.settled === true) return Object.freeze({ status: 'settled', view, generation: shown });
  const sent = generation(write.answerGeneration) ?? generation(write.sentAtGeneration);
  if (shown !== null && sent !== null && shown > sent) return Object.freeze({ status: 'superseded', view: null });
  return Object.freeze({ status: 'pending', view });
}

// Two handle records name the same run and request: the same keys, each
// with a strictly equal value.
export function focusSameHandle(a, b) {
  if (!plainObject(a) || !plainObject(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && a[key] === b[key]);
}
