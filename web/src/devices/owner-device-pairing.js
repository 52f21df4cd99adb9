// Pairing a phone on the phones panel: the setup code in its disclosure,
// the reconnect code under the row that asked for it, the rows a pairing
// adds, the one approval card, Approve, Not now and Decline, the shared
// head and tail of every phone write, and the watch that tells the owner
// when an approved phone has really arrived. The desktop keeps each code's
// text; the page only ever holds its reference and image address.

import { state, requestRender } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { displayCaughtError } from '../core/main-wording.js';
import { presentError } from '../core/error-presentation.js';
import {
  desktopCopyPairingCode, desktopDeviceConnectOffer, desktopOwnerDevicePairAccept, desktopOwnerDevicePairDecline,
  desktopOwnerDevicePairOffer,
} from '../core/projection-api.js';
import { featureActionErrorMessage } from '../core/runtime-acquisition-model.js';
import { showToast } from '../frame/navigation.js';
import { beginRuntimeAcquisition, completeRuntimeAcquisition, failRuntimeAcquisition } from '../runtime/ignition-hydration.js';
import { OWNER_DEVICE_RECOVERY_COPY, ownerDevicePanelView } from './owner-device-model.js';
import {
  deviceConnectQrView, ownerDevicePairDisclosureView, ownerDevicePairingQrView, ownerDevicePairOfferRendezvous,
  ownerDeviceSetupLinkForCopy,
} from './owner-device-pairing-qr.js';
import {
  ownerDeviceActionErrorPlacement, ownerDevicePairInstantCandidate, ownerDevicePairInstantPrompt,
  ownerDeviceWriteSettlement, pairingOutcomeFor,
} from './owner-device-pairing-model.js';
import { ownerDeviceListAnswer } from './owner-device-removal-flow.js';
import {
  ensureOwnerDeviceState, liveOrvikIds, loadOwnerDevicePairOffer, ownerDeviceHooks, ownerDevicePanelRows, ownerDeviceSetupCodeInput,
} from './owner-devices.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const bodyOf = (answer) => (isObject(answer) && isObject(answer.data) ? answer.data : answer);
const attr = (name, value) => ` ${name}="${escapeHtml(value)}"`;
const para = (cls, value) => (value ? `<p class="${cls}">${escapeHtml(value)}</p>` : '');
const disabled = (flag) => (flag ? ' disabled' : '');
const failureText = (failure) => featureActionErrorMessage(failure) || displayCaughtError(failure, 'That did not go through.');
const now = () => ownerDeviceHooks.now();

// ---------------------------------------------------------------------------
// Views of the state

export const ownerDevicePairingCodeView = () => ownerDevicePairingQrView(ownerDeviceSetupCodeInput(ensureOwnerDeviceState()), now());

/** The rows on screen now, ceremony included. */
export function ownerDeviceCurrentRows() {
  return ownerDevicePanelRows().filter((row) => row.displayState !== 'removed');
}

const instantCandidate = (rows) => {
  const devices = ensureOwnerDeviceState();
  return ownerDevicePairInstantCandidate(rows, { focus: trimmed(devices.instantFocusRendezvous),
    dismissed: trimmed(devices.instantDismissedRendezvous), confirmOpen: Boolean(devices.confirm) });
};

// ---------------------------------------------------------------------------
// The setup code

const focusSoon = (selector) => globalThis.document?.querySelector(selector)?.focus?.();

export function openOwnerDevicePairDisclosure(open) {
  const devices = ensureOwnerDeviceState();
  if (!open) {
    devices.pairDisclosureOpen = false;
    requestRender();
    focusSoon('[data-owner-device-pair-toggle]');
    return undefined;
  }
  devices.pairDisclosureOpen = true;
  putConnectOfferAway(devices);
  // A live code is shown again as it is: Show, Hide, Show mints nothing.
  if (ownerDevicePairingCodeView().state !== 'ready') return loadOwnerDevicePairOffer();
  requestRender();
  return undefined;
}

export async function copyOwnerDeviceSetupLink() {
  const devices = ensureOwnerDeviceState();
  let value = ownerDeviceSetupLinkForCopy(ownerDeviceSetupCodeInput(devices), now());
  if (!value) {
    await loadOwnerDevicePairOffer();
    value = ownerDeviceSetupLinkForCopy(ownerDeviceSetupCodeInput(devices), now());
  }
  if (!value) {
    showToast("Copy didn't work", 'Show a new pairing code, then copy it.', 'amber');
    return;
  }
  try {
    await desktopCopyPairingCode(value);
    showToast('Pairing code copied', "Send it to your own phone. You'll still approve it here.", 'green');
  } catch {
    showToast("Copy didn't work", 'Nothing was copied — try again.', 'amber');
  }
}

// ---------------------------------------------------------------------------
// The reconnect code

// Putting the code away also makes an answer still on its way stale: the
// owner's later choice (the setup code, another row) is not undone by it.
function putConnectOfferAway(devices) {
  Object.assign(devices, { connectOffer: null, connectError: '', connectDeviceId: '', connectOrvikId: '',
    connectTicket: (Number(devices.connectTicket) || 0) + 1 });
}

export function closeDeviceConnectOffer() {
  putConnectOfferAway(ensureOwnerDeviceState());
  requestRender();
}

export async function loadDeviceConnectOffer(phoneId, orvikId = '') {
  const devices = ensureOwnerDeviceState();
  const id = trimmed(phoneId);
  const orvik = trimmed(orvikId);
  if (!id || devices.connectLoading) return;
  devices.connectDeviceId = id;
  devices.connectOrvikId = orvik;
  devices.connectError = '';
  devices.pairDisclosureOpen = false;
  devices.connectLoading = true;
  const ticket = Number(devices.connectTicket) || 0;
  const current = () => (Number(devices.connectTicket) || 0) === ticket;
  beginRuntimeAcquisition('owner_device');
  requestRender();
  try {
    const answer = await desktopDeviceConnectOffer(id, orvik);
    completeRuntimeAcquisition('owner_device', answer);
    if (current()) devices.connectOffer = bodyOf(answer) ?? null;
  } catch (failure) {
    failRuntimeAcquisition('owner_device', failure);
    if (current()) {
      devices.connectOffer = null;
      devices.connectError = failureText(failure);
    }
  } finally {
    devices.connectLoading = false;
    requestRender();
  }
}

// The row's Reconnect puts away a code the panel minted for that same row;
// a code minted for an orvik is never hidden by it.
function reconnectPress(id) {
  const devices = ensureOwnerDeviceState();
  // Only a held code is put away: after a refusal the press asks again.
  const own = devices.connectDeviceId === id && !devices.connectOrvikId && devices.connectOffer;
  if (own) {
    closeDeviceConnectOffer();
    return undefined;
  }
  return loadDeviceConnectOffer(id, '');
}

// ---------------------------------------------------------------------------
// Writes: the shared head and tail

export function beginOwnerDeviceWrite() {
  const devices = ensureOwnerDeviceState();
  Object.assign(devices, { busy: true, actionError: null, result: '' });
  requestRender();
}

export function settleOwnerDeviceWrite({ freshPayload = null, failure = null, published = false } = {}) {
  const devices = ensureOwnerDeviceState();
  const settled = ownerDeviceWriteSettlement({ freshPayload, failure });
  // The approval's own list is installed last-write-wins, outside the order of list reads.
  if (freshPayload && !published && !failure) devices.payload = freshPayload;
  devices.actionError = settled.actionError;
  devices.loaded = settled.loaded;
  devices.busy = false;
  requestRender();
}

export async function applyOwnerDevicePairAccept(rendezvous) {
  const rv = trimmed(rendezvous);
  if (!rv) return;
  const devices = ensureOwnerDeviceState();
  beginOwnerDeviceWrite();
  let freshPayload = null;
  let failure = null;
  try {
    const answer = await desktopOwnerDevicePairAccept({ rendezvous: rv, confirm: true });
    // A daemon that answers without the list leaves the panel to read it again.
    freshPayload = ownerDeviceListAnswer(answer);
    Object.assign(devices, { confirm: null, activeRendezvous: rv, result: 'Phone approved.' });
    showToast('Phone approved', 'Waiting for the phone to confirm.', 'green');
  } catch (caught) {
    failure = { rendezvous: rv, message: failureText(caught) };
  }
  settleOwnerDeviceWrite({ freshPayload, failure });
}

export async function declineOwnerDevicePairing(rendezvous) {
  const rv = trimmed(rendezvous);
  const devices = ensureOwnerDeviceState();
  if (!rv || devices.busy) return;
  devices.busy = true;
  devices.actionError = null;
  requestRender();
  try {
    const list = ownerDeviceListAnswer(await desktopOwnerDevicePairDecline(rv));
    if (list) devices.payload = list;
    else devices.loaded = false;
  } catch (failure) {
    // A write's refusal belongs beside the request that asked, never to the list's read.
    devices.actionError = { ids: [], rendezvous: rv,
      message: displayCaughtError(failure, 'This request could not be declined. Try again.') };
    // The request may have moved on at the daemon: the list is read again.
    devices.loaded = false;
  } finally {
    devices.busy = false;
    requestRender();
  }
}

function notNow(rendezvous) {
  const devices = ensureOwnerDeviceState();
  devices.instantDismissedRendezvous = rendezvous;
  if (trimmed(devices.instantFocusRendezvous) === rendezvous) devices.instantFocusRendezvous = '';
  requestRender();
}

// The row's own approve button only brings the card for that phone.
function askToApprove(rendezvous) {
  const devices = ensureOwnerDeviceState();
  Object.assign(devices, { instantFocusRendezvous: rendezvous, actionError: null, error: '' });
  if (trimmed(devices.instantDismissedRendezvous) === rendezvous) devices.instantDismissedRendezvous = '';
  requestRender();
  const card = approvalCardFor(rendezvous);
  if (!card) return;
  card.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  card.querySelector('[data-owner-device-approve-now]')?.focus();
}

const approvalCardFor = (rendezvous) => [...(globalThis.document?.querySelectorAll('[data-owner-device-approval]') ?? [])]
  .find((element) => element.getAttribute('data-owner-device-approval') === rendezvous);

// ---------------------------------------------------------------------------
// The watch of an approved phone

const watch = { rendezvous: '', line: '' };

/** Whether a held setup code is still alive by its own expiry. */
export function ownerDeviceOfferLive(offer, nowMs) {
  if (!isObject(offer)) return false;
  const ms = Number.isFinite(offer.expires_at_ms) ? offer.expires_at_ms
    : Number.isFinite(offer.expires_at) ? offer.expires_at * 1000 : 0;
  return ms > nowMs;
}
const waitingFor = (requests, rv) => requests.some((request) => trimmed(request?.rendezvous) === rv
  && trimmed(request?.state).toLowerCase() === 'waiting_for_home');

/** Runs on every list answer before it is published. */
export function watchOwnerDevicePairing(list) {
  const devices = ensureOwnerDeviceState();
  const requests = Array.isArray(list?.pairing_requests) ? list.pairing_requests : null;
  const active = trimmed(devices.activeRendezvous);
  if (active && requests) {
    const request = requests.find((one) => trimmed(one?.rendezvous) === active);
    if (!request) {
      devices.activeRendezvous = '';
      if (watch.rendezvous === active && watch.line && devices.result === watch.line) devices.result = '';
    } else {
      const outcome = pairingOutcomeFor({ request, devices: list }, now());
      if (outcome.connected) {
        if (active !== devices.completedRendezvous) {
          Object.assign(devices, { completedRendezvous: active, activeRendezvous: '', pairDisclosureOpen: false, result: outcome.result });
          putConnectOfferAway(devices);
          showToast(outcome.toast.title, outcome.toast.body, outcome.toast.tone);
        }
      } else if (outcome.result) {
        // The first line replaces only the approval's own; later ones only
        // the line this watch wrote, never another action's receipt.
        const first = watch.rendezvous !== active && (devices.result === '' || devices.result === 'Phone approved.');
        const mine = watch.rendezvous === active && devices.result === watch.line;
        if (first || mine) {
          devices.result = outcome.result;
          Object.assign(watch, { rendezvous: active, line: outcome.result });
        }
      }
    }
  }
  if (requests) {
    if (devices.instantDismissedRendezvous && !waitingFor(requests, trimmed(devices.instantDismissedRendezvous))) devices.instantDismissedRendezvous = '';
    if (devices.instantFocusRendezvous && !waitingFor(requests, trimmed(devices.instantFocusRendezvous))) devices.instantFocusRendezvous = '';
    noteScannedPhones(devices, list, requests);
  }
}

// A request naming the held setup code in any of these states has used it.
const OFFER_USED_STATES = new Set(['waiting_for_home', 'accepting', 'accepted', 'approved', 'completing', 'connected',
  'declined', 'superseded', 'revoked', 'expired']);

// A phone that scans the code while it is on screen: the code folds and the
// approval card's Approve button takes focus once the read has painted. The
// first read only learns which phones were already waiting, so a request
// present when the panel opened is not taken for a scan.
function noteScannedPhones(devices, list, requests) {
  const identity = ownerDevicePairOfferRendezvous(devices.offer, now());
  if (identity && requests.some((request) => (trimmed(request?.offer_reference) || trimmed(request?.rendezvous)) === identity
    && OFFER_USED_STATES.has(trimmed(request?.state).toLowerCase()))) devices.offer = null;
  // Without the code on screen: only phones that asked count.
  const rows = ownerDevicePanelView(list, { now: now(), liveOrvikIds: liveOrvikIds() }).rows;
  const waiting = rows.filter((row) => row.displayState !== 'removed' && row.canAccept && trimmed(row.rendezvous))
    .map((row) => trimmed(row.rendezvous));
  const seen = Array.isArray(devices.seenWaitingRendezvous) ? devices.seenWaitingRendezvous : [];
  const arrival = devices.waitingSeeded === true ? waiting.find((rv) => !seen.includes(rv)) : undefined;
  Object.assign(devices, { seenWaitingRendezvous: waiting, waitingSeeded: true });
  if (arrival && devices.pairDisclosureOpen === true) {
    devices.pairDisclosureOpen = false;
    devices.focusApprovalRendezvous = arrival;
  }
}

/** Runs once a list read has ended and painted. */
export function focusScannedPhoneApproval() {
  const devices = ensureOwnerDeviceState();
  const rendezvous = trimmed(devices.focusApprovalRendezvous);
  if (!rendezvous) return;
  devices.focusApprovalRendezvous = '';
  requestRender();
  approvalCardFor(rendezvous)?.querySelector('[data-owner-device-approve-now]')?.focus();
}

// ---------------------------------------------------------------------------
// Markup

const bdi = (value) => `<bdi>${escapeHtml(value)}</bdi>`;

export function ownerDeviceApprovalCard(view) {
  const devices = ensureOwnerDeviceState();
  const chosen = instantCandidate(view?.rows ?? []);
  if (!chosen) return '';
  const rv = trimmed(chosen.row.rendezvous);
  const prompt = ownerDevicePairInstantPrompt(chosen.row);
  const name = prompt.title.slice(0, -' wants to pair'.length);
  const busy = devices.busy === true;
  // A dialog in the panel's flow, not a modal: the rest of the panel stays in reach.
  return `<div class="owner-device-approval" role="dialog" aria-label="Phone pairing approval"`
    + ` aria-describedby="owner-device-approval-title"`
    + `${attr('data-owner-device-approval', rv)}${attr('data-stable-key', `owner-device-approval:${rv}`)}`
    + `${chosen.asked ? ' data-asked="true"' : ''}>`
    + `<h4 id="owner-device-approval-title">${bdi(name)} wants to pair</h4>${para('owner-device-approval-body', prompt.body)}`
    + `<div class="owner-device-moves"><button type="button" class="btn-quiet btn-sm"${attr('data-owner-device-not-now', rv)}`
    + `${disabled(busy)}>${escapeHtml(prompt.dismissLabel)}</button>`
    + `<button type="button" class="btn-primary btn-sm"${attr('data-owner-device-approve-now', rv)}`
    + `${disabled(busy)}>${busy ? 'Working...' : escapeHtml(prompt.confirmLabel)}</button></div></div>`;
}

/** Approve and Decline on a waiting phone's row. */
export function ownerDevicePairingRowMoves(row) {
  if (!row?.canAccept || !trimmed(row.rendezvous)) return '';
  const busy = ensureOwnerDeviceState().busy === true;
  const rv = trimmed(row.rendezvous);
  return `<button type="button" class="btn-primary btn-sm"${attr('data-owner-device-approve', rv)}`
    + `${attr('aria-label', `Approve phone: ${row.name}`)}${disabled(busy)}>Approve phone</button>`
    + `<button type="button" class="btn-quiet btn-sm"${attr('data-owner-device-decline', rv)}`
    + `${attr('aria-label', `Decline: ${row.name}`)}${disabled(busy)}>Decline</button>`;
}

/** The sentence of a refused write on the row that owns it. */
export function ownerDevicePairingRowError(row) {
  const placement = ownerDeviceActionErrorPlacement(ensureOwnerDeviceState().actionError, [row]);
  return placement.placed ? placement.message : '';
}

/** A refused write no row on screen owns. */
export function ownerDeviceUnplacedError(rows) {
  return ownerDeviceActionErrorPlacement(ensureOwnerDeviceState().actionError, rows).fallback;
}

export function ownerDeviceReconnectMove(row) {
  if (!row?.canReconnect || !row.id) return '';
  const devices = ensureOwnerDeviceState();
  const move = OWNER_DEVICE_RECOVERY_COPY.reconnect;
  // One reconnect code is minted at a time: every row waits for the one in flight.
  const minting = devices.connectLoading === true;
  const loading = minting && devices.connectDeviceId === row.id;
  return `<button type="button" class="btn-primary btn-sm"${attr('data-owner-device-reconnect', row.id)}`
    + `${attr('title', move.hint)}${disabled(minting || devices.busy === true)}>${escapeHtml(loading ? move.busy : move.label)}</button>`;
}

function codeImage(view, alt) {
  if (!view.showQr || !view.qrSvg) return '';
  return `<img class="owner-device-qr"${attr('src', view.qrSvg)}${attr('alt', alt)} width="200" height="200">`
    + para('small-muted', view.expiryLabel) + (view.home ? `<p class="small-muted">Home device ${bdi(view.home)}</p>` : '');
}

/** The reconnect card, under the row that asked for it. */
export function deviceConnectQr(row) {
  const devices = ensureOwnerDeviceState();
  if (!row?.id || devices.connectDeviceId !== row.id) return '';
  if (!devices.connectOffer && !devices.connectLoading && !devices.connectError) return '';
  const view = deviceConnectQrView({ offer: devices.connectOffer, loading: devices.connectLoading === true,
    error: devices.connectError }, now());
  const body = view.state === 'error' ? presentError(devices.connectError, view.body) || view.body : view.body;
  return `<div class="owner-device-code owner-device-connect"${attr('data-stable-key', `owner-device-connect:${row.id}`)}>`
    + `<h4>Scan this on ${bdi(row.name || view.title)}</h4><p class="owner-device-code-body">${escapeHtml(body)}</p>`
    + codeImage(view, 'Connect code')
    + `<div class="owner-device-moves"><button type="button" class="btn btn-sm"${attr('data-owner-device-connect-refresh', row.id)}`
    + `${disabled(view.state === 'loading')}>${escapeHtml(view.state === 'loading' ? 'Preparing…' : view.refreshLabel)}</button>`
    + '<button type="button" class="btn-quiet btn-sm" data-owner-device-connect-close>Hide code</button></div></div>';
}

/** The setup code's disclosure: one line at rest, the steps and the code when open. */
export function ownerDevicePairDisclosure() {
  const devices = ensureOwnerDeviceState();
  const view = ownerDevicePairingCodeView();
  const disclosure = ownerDevicePairDisclosureView(view, { open: devices.pairDisclosureOpen === true });
  const toggle = `<button type="button" class="btn btn-sm" data-owner-device-pair-toggle`
    + ` aria-expanded="${disclosure.open}" aria-controls="owner-device-pair-code"${disabled(disclosure.toggleDisabled)}>`
    + `${escapeHtml(disclosure.toggleLabel)}</button>`;
  const head = `<div class="owner-device-pair-head"><p class="owner-device-pair-summary">${escapeHtml(disclosure.summary)}</p>${toggle}</div>`;
  if (!disclosure.open) return `<div class="owner-device-pair" data-stable-key="owner-device-pair">${head}</div>`;
  return `<div class="owner-device-pair" data-stable-key="owner-device-pair">${head}`
    + '<ol class="owner-device-pair-steps"><li>Open Quillmere on your phone.</li>'
    + '<li>Scan the code below, or copy its link to your phone.</li><li>Approve it here when it asks.</li></ol>'
    + ownerDevicePairQr(view, disclosure) + '</div>';
}

export function ownerDevicePairQr(view = ownerDevicePairingCodeView(), disclosure = ownerDevicePairDisclosureView(view, { open: true })) {
  const loading = view.state === 'loading';
  const rotate = loading ? 'Preparing…' : disclosure.canRotate ? 'New code' : view.refreshLabel;
  return `<div class="owner-device-code" id="owner-device-pair-code" data-state="${escapeHtml(view.state)}">`
    + `<h4>${escapeHtml(view.title)}</h4><p class="owner-device-code-body">${escapeHtml(view.body)}</p>`
    + '<div class="owner-device-moves">'
    + (view.canCopyLink ? '<button type="button" class="btn-primary btn-sm" data-owner-device-copy-setup>Copy pairing code</button>' : '')
    + `<button type="button" class="btn btn-sm" data-owner-device-pair-new${disabled(loading)}>${escapeHtml(rotate)}</button></div>`
    + para('small-muted', view.copySafety)
    + (disclosure.showQr ? codeImage(view, 'Pairing code') : '') + '</div>';
}

// ---------------------------------------------------------------------------
// Moves

const valueOf = (element, name) => trimmed(element.getAttribute(name) ?? '');

export const OWNER_DEVICE_PAIRING_CASES = Object.freeze([
  { selector: '[data-owner-device-pair-toggle]', handle: () => openOwnerDevicePairDisclosure(ensureOwnerDeviceState().pairDisclosureOpen !== true) },
  { selector: '[data-owner-device-pair-new]', handle: () => loadOwnerDevicePairOffer() },
  { selector: '[data-owner-device-copy-setup]', handle: () => copyOwnerDeviceSetupLink() },
  { selector: '[data-owner-device-reconnect]', handle: (element) => reconnectPress(valueOf(element, 'data-owner-device-reconnect')) },
  { selector: '[data-owner-device-connect-refresh]', handle: () => {
    const devices = ensureOwnerDeviceState();
    return loadDeviceConnectOffer(devices.connectDeviceId, devices.connectOrvikId);
  } },
  { selector: '[data-owner-device-connect-close]', handle: () => closeDeviceConnectOffer() },
  { selector: '[data-owner-device-approve-now]', handle: (element) => applyOwnerDevicePairAccept(valueOf(element, 'data-owner-device-approve-now')) },
  { selector: '[data-owner-device-not-now]', handle: (element) => notNow(valueOf(element, 'data-owner-device-not-now')) },
  { selector: '[data-owner-device-approve]', handle: (element) => askToApprove(valueOf(element, 'data-owner-device-approve')) },
  { selector: '[data-owner-device-decline]', handle: (element) => declineOwnerDevicePairing(valueOf(element, 'data-owner-device-decline')) },
]);

/** What the loader asks of the pairing: its watch, and whether to keep reading while a code or a phone is awaited. */
export function installOwnerDevicePairingHooks() {
  ownerDeviceHooks.afterListRead = watchOwnerDevicePairing;
  ownerDeviceHooks.afterReadEnded = focusScannedPhoneApproval;
  ownerDeviceHooks.writeBusy = () => state.ownerDevices?.busy === true;
  ownerDeviceHooks.pairingBusy = () => {
    const devices = ensureOwnerDeviceState();
    if (trimmed(devices.activeRendezvous)) return true;
    // A held setup code counts while it lives, shown or folded away: the
    // phone may have scanned it before the owner hid it.
    if (ownerDeviceOfferLive(devices.offer, now())) return true;
    return Boolean(devices.connectOffer) && deviceConnectQrView({ offer: devices.connectOffer }, now()).state === 'ready';
  };
}
