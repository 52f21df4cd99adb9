// Wires the linked phones into the page: the Settings row "pair", the
// panel's moves, the app tick's reads, and the hooks the Chats, Runtime and
// Systems pages leave for the phones' reads.

import { fillChatsHooks } from '../conversations/chats-hooks.js';
import { loadConversationSummaries } from '../conversations/chats-summaries.js';
import { onLeaveSettingsRow } from '../frame/navigation.js';
import { panelHooks } from '../runtime/runtime-panel.js';
import { runtimeHooks } from '../runtime/ignition-hydration.js';
import { OWNER_DEVICE_PANEL_CASES, ownerDeviceFilterInput, ownerDevicePanelMarkup } from './owner-device-panel.js';
import {
  ensureOwnerDeviceState, loadOwnerDevicePairOffer, loadOwnerDevices, loadOwnerLinkHealth, ownerDeviceHooks, ownerDeviceTick,
  stopOwnerDeviceTeamSyncPoll,
} from './owner-devices.js';
import { installOwnerDevicePairingFlows } from './owner-device-flows.js';
import { ownerDeviceConversationView } from './owner-phone-surface-model.js';

let installed = false;

export function installOwnerDevices({ dispatchHooks, registerSettingsPanel, refreshProjection } = {}) {
  ensureOwnerDeviceState();
  if (typeof registerSettingsPanel === 'function') {
    registerSettingsPanel('pair', () => `<div class="systems-stack">${ownerDevicePanelMarkup()}</div>`);
  }
  // The Team sync poll runs only while its page is shown.
  if (!installed) onLeaveSettingsRow((row) => { if (row === 'pair') stopOwnerDeviceTeamSyncPoll(); });
  if (typeof refreshProjection === 'function') ownerDeviceHooks.refreshProjection = refreshProjection;
  panelHooks.loadOwnerLinkHealth = (force) => loadOwnerLinkHealth(force);
  // A Direct line reads lazily, with the teammates' first-use answers: a
  // list already loaded with them is not read again on every opening.
  fillChatsHooks({ loadOwnerDevices: () => loadOwnerDevices(false, false, { teammates: true }) });
  // Every conversation with one of the owner's phones shows this card.
  runtimeHooks.ownerDeviceConversationView = ownerDeviceConversationView;
  // The default orvik's runtime came back while the strip said unavailable.
  runtimeHooks.surfaceLoaders.owner_device = () => loadOwnerDevices(true, false);
  // Pairing, unlinking and renaming draw into the panel and take its moves.
  const flowCases = installOwnerDevicePairingFlows({ refreshSummaries: () => loadConversationSummaries(true) });
  if (dispatchHooks) {
    // The frame's "Pair my phone" asks for a setup code as it opens the panel.
    dispatchHooks.loadOwnerDevicePairOffer = loadOwnerDevicePairOffer;
    if (Array.isArray(dispatchHooks.featureCases)) dispatchHooks.featureCases.push(...OWNER_DEVICE_PANEL_CASES, ...flowCases);
    if (Array.isArray(dispatchHooks.tickLoaders)) dispatchHooks.tickLoaders.push((now) => ownerDeviceTick(now));
  }
  const doc = globalThis.document;
  if (!installed && doc) {
    installed = true;
    doc.addEventListener('input', ownerDeviceFilterInput);
  }
}
