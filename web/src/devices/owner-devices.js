// The owner's linked phones, in the least form the Team board needs: until
// the phones can be read on this computer, nothing is loaded, so nothing
// offers to pair one.

import { state } from '../core/app-state.js';

export function loadOwnerDevices() {
  if (!state.ownerDevices || typeof state.ownerDevices !== 'object') {
    state.ownerDevices = { filterStatus: 'all', loading: false, loaded: false };
  }
}

export function loadOwnerDevicePairOffer() {}

/**
 * The first-use targets of linked phones that have no conversation here
 * with this orvik, each { deviceId, label, action, body, note, actionLabel }:
 * none until the phones' first-use records can be read on this computer.
 */
// Called with { devices, phoneRows, orvikId, codename }.
export function ownerPhoneHomeFirstUseTargets() {
  return { targets: [] };
}
