// The field office reads of the Profile: one read per orvik and filter in
// flight, an answer already held costs nothing, and any number of forced
// asks during a read lead to exactly one more read after it.

import { state } from '../core/app-state.js';

let store = null;
const pending = new Set();
const pendingForce = new Set();
const loadedKeys = new Map();

/** Bound once at start by the page's entry module. */
export function installFieldOffice({ store: projectionStore } = {}) {
  store = projectionStore ?? null;
}

// The journal's filter joins when the Journal is built; until then every
// read asks for the whole office.
const fieldFilterFor = () => ({});

export function loadFieldOffice(orvikId, force = false) {
  const id = String(orvikId ?? '').trim();
  if (!id || typeof store?.loadFieldOffice !== 'function') return;
  const filter = fieldFilterFor(id);
  const key = `${id}:${JSON.stringify(filter)}`;
  if (!force && state.fieldOffices?.[id] && loadedKeys.get(id) === key) return;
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

/** The owner line of an orvik, behind the store's own freshness window. */
export function loadOwnerLine(orvikId) {
  const id = String(orvikId ?? '').trim();
  if (id) store?.loadOwnerLine?.(id)?.catch?.(() => {});
}
