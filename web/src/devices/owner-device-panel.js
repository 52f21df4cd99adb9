// Settings › Linked devices: the phones panel. Pure markup over `state`
// plus the few moves of the read side (Check status, the filter, the Team
// sync review and retry, Send latest update); the pairing ceremony, the
// pairing codes and unlinking come in through `ownerDevicePanelParts`.

import { state, requestRender } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { displayCaughtError } from '../core/main-wording.js';
import { presentError } from '../core/error-presentation.js';
import { desktopProjectionPush } from '../core/projection-api.js';
import { runtimeAcquisitionStatusMarkup } from '../core/runtime-acquisition-model.js';
import { homeAccountRelationNote, homeMirrorSyncView } from './home-mirror-model.js';
import { ownerDevicePanelFreshness } from './owner-device-freshness-model.js';
import {
  OWNER_DEVICE_RECOVERY_MOVES, ownerDeviceCheckStatusView, ownerDeviceFilterView, ownerDevicePanelView,
  ownerDevicePhoneStatusLine,
} from './owner-device-model.js';
import { ownerDeviceReconciliationView, ownerLinkOutboundBanner } from './owner-link-health-model.js';
import {
  checkOwnerDeviceStatus, ensureOwnerDeviceState, liveOrvikIds, loadOwnerDevices, loadOwnerDeviceTeamSync,
  loadOwnerLinkHealth, ownerDeviceHooks, ownerDeviceTeamSyncPanelViews, retryOwnerDeviceTeamSyncTargets,
} from './owner-devices.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const attr = (name, value) => ` ${name}="${escapeHtml(value)}"`;
const para = (cls, value) => (value ? `<p class="${cls}">${escapeHtml(value)}</p>` : '');
const name = (value) => `<bdi>${escapeHtml(value)}</bdi>`;

// The panel shows a filter bar once the list is long enough to need one.
export const OWNER_DEVICE_FILTER_FROM = 6;
const SEND_FALLBACK = "The local service didn't take the update. Try again in a moment.";

/**
 * The parts of the panel the pairing and removal flows draw; each takes the
 * panel view and returns markup, and each may be absent.
 */
export const ownerDevicePanelParts = {
  ceremonyRows: null, // (rows) => rows
  approvalPrompt: () => '',
  selectionBar: () => '',
  removalConfirmation: () => '',
  pairingDisclosure: () => '',
  rowName: (row) => `<strong class="owner-device-name">${name(row.name)}</strong>`,
  rowMoves: () => '', // (row) => extra moves: Reconnect, Approve, Decline, Unlink
  rowError: () => '', // (row) => text
  unplacedError: () => '', // (rows) => a refused write's text no row owns
};

// ---------------------------------------------------------------------------
// Send latest update: one receipt per phone, kept only for its generation

const sends = { receipts: new Map(), generations: new Map() };

function forgetActiveReceipts(list) {
  for (const row of ownerDevicePanelView(list, { liveOrvikIds: liveOrvikIds() }).rows) {
    if (row.displayState !== 'active' || !row.id) continue;
    sends.receipts.delete(row.id);
    sends.generations.set(row.id, (sends.generations.get(row.id) ?? 0) + 1);
  }
}

export function ownerDeviceSendReceipt(id) {
  return sends.receipts.get(id) ?? null;
}

export async function sendLatestOwnerDeviceUpdate(id) {
  const devices = ensureOwnerDeviceState();
  if (!id || ownerDeviceHooks.writeBusy() || sends.receipts.get(id)?.phase === 'sending') return;
  devices.result = '';
  const generation = sends.generations.get(id) ?? 0;
  const settle = (receipt) => {
    if ((sends.generations.get(id) ?? 0) === generation) sends.receipts.set(id, { ...receipt, atMs: ownerDeviceHooks.now() });
  };
  settle({ phase: 'sending', error: '' });
  requestRender();
  try {
    const answer = await desktopProjectionPush({});
    const handed = isObject(answer?.data) ? answer.data.handed : answer?.handed;
    const error = isObject(answer?.data) ? answer.data.error : answer?.error;
    settle(handed === true ? { phase: 'handed', error: '' }
      : { phase: 'failed', error: presentError(typeof error === 'string' ? error : '', SEND_FALLBACK) || SEND_FALLBACK });
  } catch (failure) {
    settle({ phase: 'failed', error: displayCaughtError(failure, SEND_FALLBACK) });
  }
  forgetActiveReceipts(devices.payload);
  if (typeof ownerDeviceHooks.refreshProjection === 'function') ownerDeviceHooks.refreshProjection();
  requestRender();
}

function sendStatus(row) {
  const receipt = sends.receipts.get(row.id);
  if (!receipt) return '';
  if (receipt.phase === 'sending') return para('owner-device-send', 'Sending the latest team state to the local service…');
  if (receipt.phase === 'handed') return para('owner-device-send', 'Handed to the local service. This row updates when the phone checks in.');
  return `<p class="owner-device-send owner-device-send-failed" role="alert">The update didn't go through — details below.`
    + `<br>${escapeHtml(receipt.error)}</p>`;
}

// ---------------------------------------------------------------------------
// Team sync card

function teamSyncCard(view, phoneName) {
  if (!view || !view.attentionTargets.length) return '';
  const sync = state.ownerDeviceTeamSync;
  const open = sync.openDeviceIds.includes(view.deviceId);
  const n = view.attentionTargets.length;
  const busy = (target) => sync.busyIds.includes(target.retryId);
  const allBusy = view.retryableTargets.length > 0 && view.retryableTargets.every(busy);
  let list = '';
  if (open) {
    const retryAll = view.retryableTargets.length > 1
      ? `<button type="button" class="btn-quiet btn-sm"${attr('data-team-sync-retry-all', view.deviceId)}${allBusy ? ' disabled' : ''}>`
        + `${allBusy ? 'Retrying…' : 'Retry all'}</button>` : '';
    list = `<div class="team-sync-review">${retryAll}<ul class="team-sync-targets">`
      + view.attentionTargets.map((target) => `<li class="team-sync-target"${attr('data-stable-key', `team-sync:${view.deviceId}:${target.orvikId}`)}>`
        + `<strong>${name(target.name)}</strong>${para('small-muted', target.reason)}`
        + (target.retryable ? `<button type="button" class="btn-quiet btn-sm"${attr('data-team-sync-retry', target.retryId)}`
          + `${attr('data-team-sync-orvik', target.orvikId)}${attr('aria-label', `Retry syncing ${target.name} to ${phoneName}`)}`
          + `${busy(target) ? ' disabled' : ''}>${busy(target) ? 'Retrying…' : 'Retry'}</button>` : '')
        + '</li>').join('')
      + '</ul></div>';
  }
  const footer = sync.error ? para('small-muted', "Retry controls aren't available right now. Check status to try again.")
    : sync.incomplete ? para('small-muted', "Some ORviks couldn't be checked yet. Check status to try again.") : '';
  return `<div class="team-sync-card" data-state="attention">${para('team-sync-summary', view.summary)}`
    + `<button type="button" class="btn-quiet btn-sm"${attr('data-team-sync-toggle', view.deviceId)} aria-expanded="${open}">`
    + `Review ${n} ${n === 1 ? 'ORvik' : 'ORviks'}</button>${list}${footer}</div>`;
}

// ---------------------------------------------------------------------------
// Rows

function rowMarkup(row, { team, check }) {
  const line = ownerDevicePhoneStatusLine(row, { team });
  const chip = check.label === 'Checking…' || check.label === "Couldn't check" ? ` · ${check.label}` : '';
  const active = row.persistentStatus === 'active';
  const mirror = active ? homeMirrorSyncView(row.homeMirror) : null;
  const mirrorLine = mirror ? `<div class="owner-device-mirror"><strong>${escapeHtml(mirror.label)}</strong>`
    + `<span>${escapeHtml(mirror.line)}</span><button type="button" class="btn-quiet btn-sm"`
    + `${attr('data-owner-device-mirror', mirror.control.action)}>${escapeHtml(mirror.control.label)}</button></div>` : '';
  const reconnect = row.canReconnect ? 'reconnect' : '';
  const sending = sends.receipts.get(row.id)?.phase === 'sending';
  const send = row.canSendUpdate && row.id
    ? `<button type="button" class="${reconnect ? 'btn-quiet' : 'btn-primary'} btn-sm"${attr('data-owner-device-send', row.id)}`
      + `${attr('title', OWNER_DEVICE_RECOVERY_MOVES.send_latest.hint)}${sending ? ' disabled' : ''}>`
      + `${sending ? OWNER_DEVICE_RECOVERY_MOVES.send_latest.busy : OWNER_DEVICE_RECOVERY_MOVES.send_latest.label}</button>` : '';
  const error = ownerDevicePanelParts.rowError(row);
  return `<li class="owner-device-row"${attr('data-stable-key', `owner-device:${row.id || row.key || row.name}`)}`
    + `${attr('data-display-state', row.displayState)}>`
    + `<div class="owner-device-head">${ownerDevicePanelParts.rowName(row)}`
    + `<span class="owner-device-pill"${attr('data-tone', line.tone)}>${escapeHtml(line.label)}</span></div>`
    + para('owner-device-line', `${line.detail}${chip}`)
    + para('small-muted', row.coverageLabel)
    + para('small-muted', row.lastHeardLabel)
    + para('small-muted', row.neverConnectedNote)
    + (active ? para('small-muted', homeAccountRelationNote(row.accountRelation)) : '')
    + mirrorLine
    + (row.canSendUpdate ? sendStatus(row) : '')
    + teamSyncCard(team, row.name)
    + (error ? `<p class="owner-device-row-error" role="alert">${escapeHtml(presentError(error, 'That phone could not be updated.'))}</p>` : '')
    + `<div class="owner-device-moves">${ownerDevicePanelParts.rowMoves(row)}${send}</div></li>`;
}

function filterBar(filter) {
  const chip = (value, label) => `<button type="button" class="chip"${attr('data-owner-device-filter', value)}`
    + ` aria-pressed="${filter.status === value}">${escapeHtml(label)} (${filter.counts[value === 'all' ? 'all' : value]})</button>`;
  const devices = state.ownerDevices;
  return '<div class="owner-device-filter" role="search">'
    + `<input type="search" class="owner-device-find" data-owner-device-find placeholder="Find a phone by name"`
    + ` aria-label="Find a phone by name"${attr('value', devices.filterName ?? '')}>`
    + `<div class="owner-device-chips">${chip('all', 'All')}${chip('active', 'Active')}${chip('removed', 'Removed')}</div>`
    + (filter.summary ? `<span class="small-muted">${escapeHtml(filter.summary)}</span>` : '')
    + '</div>';
}

export function ownerDevicePanelMarkup() {
  const devices = ensureOwnerDeviceState();
  loadOwnerDevices(false);
  loadOwnerLinkHealth(false);
  const now = ownerDeviceHooks.now();
  const view = ownerDevicePanelView(devices.payload, { error: devices.error, now, liveOrvikIds: liveOrvikIds(),
    ceremonyRows: ownerDevicePanelParts.ceremonyRows });
  const raw = Array.isArray(devices.payload?.devices) ? devices.payload.devices : [];
  if (raw.some((row) => row?.status === 'active' && row?.coverage?.projection_version === 1)) loadOwnerDeviceTeamSync(false);
  const freshness = ownerDevicePanelFreshness({ ...devices.freshness, now });
  const check = ownerDeviceCheckStatusView({ loading: devices.loading, error: devices.error, lastCheckedAt: devices.lastCheckedAt, now });
  const strip = state.runtimeAcquisition?.owner_device;
  const stripMarkup = strip && strip.state && strip.state !== 'available' ? runtimeAcquisitionStatusMarkup('owner_device', strip) : '';
  const head = '<div class="owner-device-head-row"><div><h3>Linked devices</h3>'
    + para('small-muted', 'Phones that can approve selected owner actions.')
    + `<p class="owner-device-freshness"${attr('data-tone', freshness.tone)}>${escapeHtml(freshness.label)}</p>`
    + para('small-muted', freshness.detail) + '</div>'
    + `<button type="button" class="btn-quiet" data-owner-device-check`
    + ` aria-label="${devices.loading ? 'Checking…' : 'Check status'} of your phones"`
    + `${devices.loading ? ' disabled' : ''}>${devices.loading ? 'Checking…' : 'Check status'}</button></div>`;
  let body = '';
  if (view.available) {
    const banner = ownerLinkOutboundBanner({ status: state.ownerLink.payload, devices: raw });
    const notice = ownerDeviceReconciliationView(state.ownerLink.payload);
    const filter = ownerDeviceFilterView(view.rows, { status: devices.filterStatus, name: devices.filterName });
    const teams = new Map(ownerDeviceTeamSyncPanelViews().map((team) => [team.deviceId, team]));
    const shown = filter.rows;
    const current = shown.filter((row) => row.displayState !== 'removed');
    const removed = shown.filter((row) => row.displayState === 'removed');
    const rows = (list) => list.map((row) => rowMarkup(row, { team: teams.get(row.id), check })).join('');
    let empty = '';
    if (!current.length && !removed.length) {
      empty = filter.filtered ? `<div class="owner-device-empty"><strong>${escapeHtml(filter.emptyTitle)}</strong>${para('small-muted', filter.emptyBody)}</div>`
        : `<div class="owner-device-empty"><strong>${escapeHtml(view.emptyTitle)}</strong>${para('small-muted', view.emptyBody)}</div>`;
    }
    const removedOpen = filter.status === 'removed' || filter.name !== '' || devices.removedOpen === true;
    const removedBlock = removed.length ? `<details class="owner-device-removed"${removedOpen ? ' open' : ''}>`
      + `<summary>Unlinked devices · ${removed.length}</summary><ul class="owner-device-rows">${rows(removed)}</ul></details>` : '';
    const audit = view.auditRows.length ? `<details class="owner-device-audit"><summary>Security events (${view.auditRows.length})</summary>`
      + `<ul>${view.auditRows.map((event) => `<li>${escapeHtml(isObject(event) ? String(event.summary ?? event.kind ?? event.event ?? '') : String(event))}</li>`).join('')}</ul></details>` : '';
    body = (banner.visible ? `<div class="owner-device-banner" role="status"${attr('data-tone', banner.tone)}>`
      + `<strong>${escapeHtml(banner.headline)}</strong>${para('small-muted', banner.detail)}</div>` : '')
      + (notice.visible ? '<div class="owner-device-notice"><span class="owner-device-pill" data-tone="amber">Needs attention</span>'
        + `${para('', notice.notice)}</div>` : '')
      + '<div class="owner-device-columns"><div class="owner-device-main">'
      + ownerDevicePanelParts.approvalPrompt(view)
      + (view.rows.filter((row) => row.persistentStatus).length >= OWNER_DEVICE_FILTER_FROM ? filterBar(filter) : '')
      + ownerDevicePanelParts.selectionBar(view)
      + (current.length ? `<ul class="owner-device-rows">${rows(current)}</ul>` : '')
      + empty + ownerDevicePanelParts.removalConfirmation(view) + removedBlock + audit
      + `</div><aside class="owner-device-side">${ownerDevicePanelParts.pairingDisclosure(view)}</aside></div>`;
  } else {
    body = `<div class="owner-device-empty"><strong>${escapeHtml(view.emptyTitle)}</strong>${para('small-muted', view.emptyBody)}</div>`;
  }
  // A refused write shows here only when no row on screen owns it.
  const unowned = typeof devices.actionError === 'string' ? devices.actionError
    : ownerDevicePanelParts.unplacedError?.(view.rows) ?? '';
  const footer = para('owner-device-result', devices.result)
    + (unowned ? `<p class="owner-device-error" role="alert">${escapeHtml(presentError(unowned, 'Linked devices could not be updated.'))}</p>` : '')
    + (devices.error ? `<p class="owner-device-error" role="alert">${escapeHtml(presentError(devices.error, 'Linked devices could not be updated.'))}</p>` : '');
  return `<section class="systems-panel owner-device-panel">${head}${stripMarkup}${body}${footer}</section>`;
}

// ---------------------------------------------------------------------------
// Moves

export const OWNER_DEVICE_PANEL_CASES = Object.freeze([
  { selector: '[data-owner-device-check]', handle: () => checkOwnerDeviceStatus() },
  { selector: '[data-owner-device-filter]', handle: (element) => {
    const devices = ensureOwnerDeviceState();
    devices.filterStatus = element.getAttribute('data-owner-device-filter') || 'all';
    devices.selectedIds = [];
    requestRender();
  } },
  { selector: '[data-owner-device-send]', handle: (element) => sendLatestOwnerDeviceUpdate(element.getAttribute('data-owner-device-send')) },
  { selector: '[data-team-sync-toggle]', handle: (element) => {
    const id = element.getAttribute('data-team-sync-toggle');
    const sync = state.ownerDeviceTeamSync;
    sync.openDeviceIds = sync.openDeviceIds.includes(id) ? sync.openDeviceIds.filter((one) => one !== id) : [...sync.openDeviceIds, id];
    requestRender();
  } },
  { selector: '[data-team-sync-retry-all]', handle: (element) => {
    const view = ownerDeviceTeamSyncPanelViews().find((one) => one.deviceId === element.getAttribute('data-team-sync-retry-all'));
    if (view) return retryOwnerDeviceTeamSyncTargets(view.retryableTargets);
    return undefined;
  } },
  { selector: '[data-team-sync-retry]', handle: (element) => retryOwnerDeviceTeamSyncTargets([{
    retryId: element.getAttribute('data-team-sync-retry'), orvikId: element.getAttribute('data-team-sync-orvik') }]) },
  { selector: '[data-owner-device-mirror]', handle: (element) => {
    if (element.getAttribute('data-owner-device-mirror') === 'account') {
      state.systemsGroup = 'account';
      requestRender();
      return undefined;
    }
    return loadOwnerDevices(true, false);
  } },
]);

// Typing in the name filter narrows the rows; clearing it empties the selection.
export function ownerDeviceFilterInput(event) {
  const field = event.target?.closest?.('[data-owner-device-find]');
  if (!field) return;
  const devices = ensureOwnerDeviceState();
  devices.filterName = field.value;
  if (!String(field.value).trim() && devices.filterStatus === 'all') devices.selectedIds = [];
  requestRender();
}

export function installOwnerDeviceSends() {
  ownerDeviceHooks.afterListInstalled = forgetActiveReceipts;
}
