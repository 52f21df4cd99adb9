// The field office reads of the Profile: one read per orvik and filter in
// flight, an answer already held costs nothing, and any number of forced
// asks during a read lead to exactly one more read after it.

import { state } from '../core/app-state.js';

let store = null;
// The page's ignition gate: answers true when it parked the read as a
// workspace demand because the orvik's daemon is starting or failed to; the
// read then stays away from the daemon and is replayed, forced, once it serves.
let parkRead = () => false;
const pending = new Set();
const pendingForce = new Set();
const loadedKeys = new Map();

/** Bound once at start by the page's entry module. */
export function installFieldOffice({ store: projectionStore, defer } = {}) {
  store = projectionStore ?? null;
  if (typeof defer === 'function') parkRead = defer;
}

const parked = (orvikId, kind, force) => parkRead(orvikId, { kind, force }) === true;

// The journal's filter joins when the Journal is built; until then every
// read asks for the whole office.
const fieldFilterFor = () => ({});

export function loadFieldOffice(orvikId, force = false) {
  const id = String(orvikId ?? '').trim();
  if (!id || typeof store?.loadFieldOffice !== 'function') return;
  const filter = fieldFilterFor(id);
  const key = `${id}:${JSON.stringify(filter)}`;
  if (!force && state.fieldOffices?.[id] && loadedKeys.get(id) === key) return;
  if (parked(id, 'field-office', force)) return;
  if (pending.has(key)) {
    if (force) pendingForce.add(key);
    return;
  }
  pending.add(key);
  Promise.resolve(store.loadFieldOffice(id, filter))
    .then((answer) => {
      if (answer) loadedKeys.set(id, key);
    })
    .catch(() => {})
    .finally(() => {
      pending.delete(key);
      if (pendingForce.delete(key)) loadFieldOffice(id, true);
    });
}

/** The owner line of an orvik, behind the store's own freshness window unless forced. */
export function loadOwnerLine(orvikId, force = false) {
  const id = String(orvikId ?? '').trim();
  if (!id || parked(id, 'owner-line', force)) return;
  store?.loadOwnerLine?.(id, { force: force === true })?.catch?.(() => {});
}
