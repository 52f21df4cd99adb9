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
