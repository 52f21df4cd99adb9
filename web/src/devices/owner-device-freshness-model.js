// The phones panel's freshness: three sources (did the local service
// answer, the phone list, the link health), each stamped with the question
// generation it answers, and the one line the panel builds from them. A
// record of an older generation never replaces a newer one, so an answer
// always counts for the question that was open when it set off.

import { ownerDeviceTimeAgo } from './owner-device-model.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

const OWNER_DEVICE_FRESHNESS_SOURCE = Object.freeze({ runtime: 'runtime', devices: 'devices', link: 'link' });
export const OWNER_DEVICE_SOURCE_STATE = Object.freeze(['idle', 'checking', 'ok', 'attention', 'unknown', 'failed']);
export const OWNER_DEVICE_PANEL_HEALTH = Object.freeze({ checking: 'neutral', ok: 'green', attention: 'amber', unknown: 'neutral' });

const SOURCES = Object.values(OWNER_DEVICE_FRESHNESS_SOURCE);
const SETTLED = new Set(['ok', 'attention', 'unknown']);

const stateOf = (record) => (isObject(record) && OWNER_DEVICE_SOURCE_STATE.includes(record.state) ? record.state : 'idle');

export function mergeOwnerDeviceFreshness(previous, next) {
  if (!isObject(previous)) return next;
  return (Number(previous.generation) || 0) > (Number(next?.generation) || 0) ? previous : next;
}

/** Records one source's state under `generation` into a freshness record {generation, sources}. */
export function withOwnerDeviceFreshness(freshness, source, sourceState, generation, atMs = Date.now()) {
  if (!SOURCES.includes(source)) return freshness;
  const record = { generation: Number(generation) || 0, atMs, state: sourceState };
  const sources = isObject(freshness?.sources) ? freshness.sources : {};
  return { ...freshness, sources: { ...sources, [source]: mergeOwnerDeviceFreshness(sources[source], record) } };
}

export function ownerDevicePanelFreshness({ generation = 0, sources = {}, now = Date.now() } = {}) {
  const records = SOURCES.map((source) => (isObject(sources) ? sources[source] : null));
  const states = records.map(stateOf);
  const settled = records.filter((record, index) => SETTLED.has(states[index]));
  const result = (state, label, detail = '', sameGeneration = false) => ({
    state, tone: OWNER_DEVICE_PANEL_HEALTH[state], label, detail, sameGeneration, settledCount: settled.length,
  });
  if (states.includes('checking')) return result('checking', 'Checking…');
  if (states.every((state) => state === 'idle')) return result('unknown', 'Not checked yet');
  // A source without a stamp gives no age; the others still date the panel.
  const stamps = settled.map((record) => Number(record.atMs) || 0).filter((at) => at > 0);
  const label = stamps.length ? `Checked ${ownerDeviceTimeAgo(Math.min(...stamps), now)}` : 'Not checked yet';
  if (states.includes('failed')) {
    return result('unknown', label, "Quillmere couldn't finish this check, so what's below may be out of date. Try Check status again.");
  }
  const mixed = states.includes('idle') || settled.some((record) => (Number(record.generation) || 0) !== (Number(generation) || 0));
  if (mixed) {
    return result('unknown', label, 'Not everything here was read at the same moment. Choose Check status for one up-to-date answer.');
  }
  // What an amber verdict found is said where it was found (the rows, the
  // outbound banner, the access-record notice), not a second time here.
  if (states.includes('attention')) return result('attention', label, '', true);
  if (states.includes('unknown')) {
    return result('unknown', label, "Quillmere couldn't read everything about this computer's connection, so this isn't a full all-clear.", true);
  }
  return result('ok', label, '', true);
}
