// Lends the phones panel what pairing, unlinking and renaming draw: the
// approval card, the removal confirmation, the setup code's disclosure, the
// row's name or its editor, the row's moves and the refused write's
// sentence, and the reconnect code under its row. Returns
// the click cases of these flows; the name editor's typing and Enter are
// listened for once on the document.

import { ownerDevicePanelParts } from './owner-device-panel.js';
import {
  OWNER_DEVICE_PAIRING_CASES, deviceConnectQr, installOwnerDevicePairingHooks, ownerDeviceApprovalCard,
  ownerDevicePairDisclosure, ownerDevicePairingRowError, ownerDevicePairingRowMoves,
  ownerDeviceReconnectMove, ownerDeviceUnplacedError,
} from './owner-device-pairing.js';
import {
  OWNER_DEVICE_REMOVAL_CASES, ownerDeviceRemovalConfirmation, ownerDeviceRemovalHooks, ownerDeviceRemovalRowMoves,
  ownerDeviceRenameEnter, ownerDeviceRenameInput, ownerDeviceRenameSlot, ownerDeviceRenameSubmit,
} from './owner-device-removal.js';
import { ensureOwnerDeviceState } from './owner-devices.js';
import { keyboardHooks } from '../frame/keyboard.js';

let listening = false;

export function installOwnerDevicePairingFlows({ refreshSummaries = null } = {}) {
  installOwnerDevicePairingHooks();
  ownerDeviceRemovalHooks.refreshSummaries = refreshSummaries;
  Object.assign(ownerDevicePanelParts, {
    approvalPrompt: ownerDeviceApprovalCard,
    removalConfirmation: ownerDeviceRemovalConfirmation,
    removalOpen: () => Boolean(ensureOwnerDeviceState().confirm),
    pairingDisclosure: ownerDevicePairDisclosure,
    rowName: ownerDeviceRenameSlot,
    reconnectMove: ownerDeviceReconnectMove,
    rowMoves: (row) => `${ownerDevicePairingRowMoves(row)}${ownerDeviceRemovalRowMoves(row)}`,
    rowError: ownerDevicePairingRowError,
    rowAfter: deviceConnectQr,
    unplacedError: ownerDeviceUnplacedError,
  });
  // Enter and Escape in the name field are the keyboard rules' own.
  keyboardHooks.savePhoneName = ownerDeviceRenameEnter;
  const doc = globalThis.document;
  if (!listening && doc) {
    listening = true;
    doc.addEventListener('input', ownerDeviceRenameInput);
    doc.addEventListener('submit', ownerDeviceRenameSubmit);
  }
  return [...OWNER_DEVICE_PAIRING_CASES, ...OWNER_DEVICE_REMOVAL_CASES];
}
