// Settings › Linked devices: the phones panel. Pure markup over `state`
// plus the few moves of the read side (Check status, the filter, the Team
// sync review and retry, Send latest update); the pairing ceremony, the
// pairing codes and unlinking come in through `ownerDevicePanelParts`.

import { state, requestRender } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { EmptyState } from '../frame/components.js';
import { KeyedList } from '../frame/keyed-list.js';
import { presentError } from '../core/error-presentation.js';
import { runtimeAcquisitionStatus } from '../runtime/ignition-hydration.js';
import { homeAccountRelationNote, homeMirrorSyncView } from './home-mirror-model.js';
import { ownerDevicePanelFreshness } from './owner-device-freshness-model.js';
import {
  OWNER_DEVICE_RECOVERY_COPY, ownerDeviceCheckStatusView, ownerDeviceFilterView, ownerDevicePanelView,
  ownerDevicePhoneStatusLine, ownerDeviceSelectionView,
} from './owner-device-model.js';
import { ownerDeviceReconciliationView, ownerLinkOutboundBanner } from './owner-link-health-model.js';
import {
  checkOwnerDeviceStatus, ensureOwnerDeviceState, loadOwnerDevices, loadOwnerDeviceTeamSync,
  loadOwnerLinkHealth, ownerDeviceHooks, ownerDevicePanelOptions, ownerDeviceTeamSyncPanelViews, retryOwnerDeviceTeamSyncTargets,
  sendOwnerDeviceFreshUpdate,
} from './owner-devices.js';

const attr = (name, value) => ` ${name}="${escapeHtml(value)}"`;
const para = (cls, value) => (value ? `<p class="${cls}">${escapeHtml(value)}</p>` : '');
const name = (value) => `<bdi>${escapeHtml(value)}</bdi>`;

// The panel shows a filter bar once the list is long enough to need one.
export const OWNER_DEVICE_FILTER_FROM = 6;

/**
 * The parts of the panel the pairing and removal flows draw; each takes the
 * panel view (or a row) and returns markup, and each may be absent.
 */
export const ownerDevicePanelParts = {
  approvalPrompt: () => '',
  removalConfirmation: () => '',
  removalOpen: () => false, // a removal confirmation is on screen
  pairingDisclosure: () => '',
  rowName: (row) => `<h4 class="owner-device-name">${name(row.name)}</h4>`,
  reconnectMove: () => '', // (row) => Reconnect, first of the row's controls
  rowMoves: () => '', // (row) => Approve, Decline, Unlink, after Send latest update
  rowError: () => '', // (row) => text
  unplacedError: () => '', // (rows on screen) => a refused write's sentence no row owns
  rowAfter: () => '', // (row) => the reconnect card under the row it was minted for
};

// ---------------------------------------------------------------------------
// Send latest update: the row's receipt

function sendStatus(row) {
  const receipt = ensureOwnerDeviceState().sendUpdate[row.id];
  if (!receipt) return '';
  if (receipt.phase === 'sending') return para('owner-device-send', 'Sending the latest team state to the local service…');
  if (receipt.phase === 'handed') return para('owner-device-send', 'Handed to the local service. This row updates when the phone checks in.');
  return `<p class="owner-device-send owner-device-send-failed" role="alert">The update didn't go through — details below.`
    + `<br>${escapeHtml(receipt.error ?? '')}</p>`;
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
  const retried = sync.retryError?.deviceIds?.includes(view.deviceId) ? sync.retryError.message : '';
  const retryError = retried ? `<p class="team-sync-retry-error" role="alert">${escapeHtml(retried)}</p>` : '';
  const footer = sync.error ? para('small-muted', "Retry controls aren't available right now. Check status to try again.")
    : sync.incomplete ? para('small-muted', "Some ORviks couldn't be checked yet. Check status to try again.") : '';
  return `<div class="team-sync-card" data-state="attention">${para('team-sync-summary', view.summary)}`
    + `<button type="button" class="btn-quiet btn-sm"${attr('data-team-sync-toggle', view.deviceId)} aria-expanded="${open}">`
    + `Review ${n} ${n === 1 ? 'ORvik' : 'ORviks'}</button>${list}${retryError}${footer}</div>`;
}

// ---------------------------------------------------------------------------
// Rows

function rowMarkup(row, { team, check, controls, busy, selection }) {
  const line = ownerDevicePhoneStatusLine(row, { team, disposalNote: controls && row.canRevoke ? row.neverConnectedNote : '' });
  const receipt = check.label === 'Checking…' || check.label === "Couldn't check" ? ` · ${check.label}` : '';
  const active = controls && row.persistentStatus === 'active';
  const mirror = active ? homeMirrorSyncView(row.homeMirror) : null;
  const devices = state.ownerDevices;
  const mirrorLine = mirror ? `<div class="owner-device-mirror"><strong class="owner-device-state" data-tone="amber">`
    + `${escapeHtml(mirror.label)}</strong>`
    + `<span>${escapeHtml(mirror.line)}</span><button type="button" class="btn-quiet btn-sm"`
    + `${attr('data-owner-device-mirror', mirror.control.action)}`
    + `${mirror.control.action === 'check' && (devices.loading || busy) ? ' disabled' : ''}>`
    + `${escapeHtml(mirror.control.label)}</button></div>` : '';
  let moves = '';
  let error = '';
  if (controls) {
    const reconnect = ownerDevicePanelParts.reconnectMove(row) || '';
    const sending = devices.sendUpdate[row.id]?.phase === 'sending';
    const copy = OWNER_DEVICE_RECOVERY_COPY.send_latest;
    const send = row.canSendUpdate && row.id
      ? `<button type="button" class="${reconnect ? 'btn-quiet' : 'btn-primary'} btn-sm"${attr('data-owner-device-send', row.id)}`
        + `${attr('title', copy.hint)}${sending || busy ? ' disabled' : ''}>${sending ? copy.busy : copy.label}</button>` : '';
    moves = `${reconnect}${send}${ownerDevicePanelParts.rowMoves(row) || ''}`;
    error = ownerDevicePanelParts.rowError(row) || '';
  }
  return `<li class="owner-device-row"${attr('data-stable-key', `owner-device:${row.id || row.name}`)}`
    + `${attr('data-display-state', row.displayState)}>`
    + `<div class="owner-device-head">${controls && selection ? rowTick(row, selection, busy) : ''}`
    + `${ownerDevicePanelParts.rowName(row, { controls })}</div>`
    + `<p class="owner-device-line"><strong class="owner-device-state"${attr('data-tone', line.tone)}>`
    + `${escapeHtml(line.label)}</strong>${escapeHtml(line.detail ? ` · ${line.detail}` : '')}${escapeHtml(receipt)}</p>`
    + (active ? para('small-muted', homeAccountRelationNote(row.accountRelation)) : '')
    + mirrorLine
    + (controls && row.canSendUpdate ? sendStatus(row) : '')
    + (controls ? teamSyncCard(team, row.name) : '')
    + (error ? `<p class="owner-device-row-error" role="alert">${escapeHtml(presentError(error, 'That phone could not be updated.'))}</p>` : '')
    + (moves ? `<div class="owner-device-moves">${moves}</div>` : '')
    + `${controls ? ownerDevicePanelParts.rowAfter(row) || '' : ''}</li>`;
}

// The tick box of a row that carries its own Unlink, while the selection bar shows.
function rowTick(row, selection, busy) {
  if (!row.canRevoke || !row.id) return '';
  const ticked = selection.targetIds.includes(row.id);
  return `<input type="checkbox" class="owner-device-tick"${attr('data-owner-device-select', row.id)}`
    + `${attr('aria-label', `Select ${row.name}`)}${ticked ? ' checked' : ''}${busy ? ' disabled' : ''}>`;
}

function selectionBar(selection, busy) {
  const off = busy ? ' disabled' : '';
  return '<div class="owner-device-selection" role="group" aria-label="Select phones">'
    + `<button type="button" class="btn-quiet btn-sm" data-owner-device-select-all${off}>`
    + `${selection.allSelected ? 'Clear selection' : 'Select all shown'}</button>`
    + (selection.count ? `<span class="owner-device-selection-label">${escapeHtml(selection.label)}</span>`
      + `<button type="button" class="btn-danger btn-sm" data-owner-device-unlink-selected${off}>Unlink selected</button>` : '')
    + '</div>';
}

function filterBar(filter) {
  const chip = (value, label) => `<button type="button" class="chip"${attr('data-owner-device-filter', value)}`
    + ` aria-pressed="${filter.status === value}">${escapeHtml(label)} (${filter.counts[value]})</button>`;
  const devices = state.ownerDevices;
  return '<div class="owner-device-filter" role="search">'
    + '<input type="search" class="owner-device-find" id="owner-device-filter-name" data-owner-device-find maxlength="80"'
    + ` placeholder="Find a phone by name" aria-label="Find a phone by name"${attr('value', devices.filterName ?? '')}>`
    + `<div class="owner-device-chips">${chip('all', 'All')}${chip('active', 'Active')}${chip('removed', 'Unlinked')}`
    + (filter.filtered ? `<button type="button" class="chip" data-owner-device-filter-clear>`
      + `${escapeHtml(filter.summary)} · Clear filter</button>` : '')
    + '</div></div>';
}

function removedDisclosure(removed, filter, rowHtml) {
  if (!removed.length) return '';
  const devices = state.ownerDevices;
  const open = devices.removedOpen === true || filter.status === 'removed' || filter.name !== '';
  const complete = filter.counts.removed;
  const count = removed.length < complete ? `${removed.length} of ${complete}` : String(complete);
  return `<div class="owner-device-removed"><button type="button" class="owner-device-removed-toggle"`
    + ` data-owner-device-removed-toggle aria-expanded="${open}">`
    + `<span aria-hidden="true">${open ? '▾' : '▸'}</span> Unlinked devices · ${escapeHtml(count)}</button>`
    + (open ? `<ul class="owner-device-rows">${rowHtml(removed)}</ul>` : '') + '</div>';
}

function securityEvents(view) {
  if (!view.auditRows.length) return '';
  return `<details class="owner-device-audit"><summary>Security events (${view.auditRows.length})</summary><ul>`
    + view.auditRows.map((event) => `<li>${escapeHtml(event.label)}${event.name ? ` ${name(event.name)}` : ''}`
      + `${event.timeLabel ? escapeHtml(` · ${event.timeLabel}`) : ''}</li>`).join('')
    + '</ul></details>';
}

// The current rows as a keyed list: a row is drawn again, and compared with
// its element, only when something it shows changed, so a long list costs a
// paint little more than the rows that moved. What the pairing and removal
// flows draw into rows follows the state they read, taken once per paint.
function currentRows(current, { teams, check, busy, selection }) {
  const devices = state.ownerDevices;
  const flows = JSON.stringify([devices.rename, devices.actionError, devices.connectDeviceId, devices.connectOrvikId,
    devices.connectOffer, devices.connectLoading, devices.connectError, devices.confirm, devices.activeRendezvous,
    devices.instantFocusRendezvous, state.ownerDeviceTeamSync.busyIds, state.ownerDeviceTeamSync.openDeviceIds,
    state.ownerDeviceTeamSync.error, state.ownerDeviceTeamSync.retryError, state.ownerDeviceTeamSync.incomplete, devices.loading]);
  const rows = current.map((row) => {
    const team = teams.get(row.id);
    const ticked = selection ? selection.targetIds.includes(row.id) : null;
    return {
      key: `owner-device:${row.id || row.name}`,
      version: JSON.stringify([row, team ?? null, check.label, busy, ticked, devices.sendUpdate[row.id] ?? null, flows]),
      draw: () => rowMarkup(row, { team, check, controls: true, busy, selection }),
    };
  });
  return KeyedList({ listKey: 'owner-device-rows', attrs: 'class="owner-device-rows"', rows });
}

/** The rows on screen and their selection: the selection bar's view. */
export function ownerDevicePanelSelection() {
  const devices = ensureOwnerDeviceState();
  const view = ownerDevicePanelView(devices.payload, { error: devices.error, ...ownerDevicePanelOptions(devices) });
  const filter = ownerDeviceFilterView(view.rows, { status: devices.filterStatus, name: devices.filterName });
  const current = filter.rows.filter((row) => row.displayState !== 'removed');
  return ownerDeviceSelectionView(current, devices.selectedIds);
}

export function ownerDevicePanelMarkup() {
  const devices = ensureOwnerDeviceState();
  loadOwnerDevices(false);
  loadOwnerLinkHealth(false);
  const now = ownerDeviceHooks.now();
  const view = ownerDevicePanelView(devices.payload, { error: devices.error, ...ownerDevicePanelOptions(devices), now });
  const raw = Array.isArray(devices.payload?.devices) ? devices.payload.devices : [];
  if (raw.some((row) => row?.status === 'active' && row?.coverage?.projection_version === 1)) loadOwnerDeviceTeamSync(false);
  const busy = ownerDeviceHooks.writeBusy();
  const freshness = ownerDevicePanelFreshness({ ...devices.freshness, now });
  const check = ownerDeviceCheckStatusView({ loading: devices.loading, error: devices.error, lastCheckedAt: devices.lastCheckedAt, now });
  const strip = state.runtimeAcquisition?.owner_device;
  // The shared strip: a stopped service gets the way forward that what is
  // running allows, the same as every other Settings surface.
  const stripMarkup = strip && strip.state && strip.state !== 'available' ? runtimeAcquisitionStatus('owner_device', false) : '';
  const freshnessLine = freshness.state === 'checking' ? `<span class="owner-device-chip">${escapeHtml(freshness.label)}</span>`
    : `<span class="owner-device-pill"${attr('data-tone', freshness.tone)}>${escapeHtml(freshness.label)}</span>`;
  const head = '<div class="owner-device-head-row"><div><h3>Linked devices</h3>'
    + para('small-muted', 'Phones that can approve selected owner actions.') + '</div>'
    + '<div class="owner-device-check">'
    + `<div class="owner-device-freshness" aria-live="polite">${freshnessLine}${para('small-muted', freshness.detail)}</div>`
    + `<button type="button" class="btn-quiet" data-owner-device-check`
    // The name says what is checked; while it reads, the button's own words
    // are its name.
    + `${devices.loading ? '' : ' aria-label="Check the status of your phones"'}`
    + `${devices.loading ? ' disabled' : ''}>${devices.loading ? 'Checking…' : 'Check status'}</button></div></div>`;
  let body = '';
  if (view.available) {
    const banner = ownerLinkOutboundBanner({ status: state.ownerLink.payload, devices: raw });
    const notice = ownerDeviceReconciliationView(state.ownerLink.payload);
    const filter = ownerDeviceFilterView(view.rows, { status: devices.filterStatus, name: devices.filterName });
    const teams = new Map(ownerDeviceTeamSyncPanelViews().map((team) => [team.deviceId, team]));
    const current = filter.rows.filter((row) => row.displayState !== 'removed');
    const removed = filter.rows.filter((row) => row.displayState === 'removed');
    const selection = ownerDeviceSelectionView(current, devices.selectedIds);
    const selecting = selection.selectableCount > 1 || selection.count > 0;
    const rows = (list, controls) => list.map((row) => rowMarkup(row, { team: teams.get(row.id), check, controls, busy,
      selection: selecting ? selection : null })).join('');
    let empty = '';
    if (!current.length && !removed.length) {
      empty = filter.filtered ? `<div class="owner-device-empty"><strong>${escapeHtml(filter.emptyTitle)}</strong>${para('small-muted', filter.emptyBody)}</div>`
        : EmptyState({ title: view.emptyTitle, body: view.emptyBody, icon: 'PH' });
    }
    const showFilter = filter.filtered || filter.counts.all >= OWNER_DEVICE_FILTER_FROM;
    body = (banner.visible ? `<div class="owner-device-banner" role="status"${attr('data-tone', banner.tone)}>`
      + `<strong>${escapeHtml(banner.headline)}</strong>${para('small-muted', banner.detail)}</div>` : '')
      + (notice.visible ? '<div class="owner-device-notice"><span class="owner-device-pill" data-tone="amber">Needs attention</span>'
        + `${para('', notice.notice)}</div>` : '')
      // Keyed: a status strip or banner that comes or goes above the columns
      // would otherwise be morphed into them, and the phones and codes drawn
      // afresh would drop the owner's focus.
      + '<div class="owner-device-columns" data-stable-key="owner-devices:columns"><div class="owner-device-main">'
      + (ownerDevicePanelParts.removalOpen() ? '' : ownerDevicePanelParts.approvalPrompt(view))
      + (showFilter ? filterBar(filter) : '')
      + (selecting ? selectionBar(selection, busy) : '')
      + (current.length ? currentRows(current, { teams, check, busy, selection: selecting ? selection : null }) : '')
      + empty + ownerDevicePanelParts.removalConfirmation(view)
      + removedDisclosure(removed, filter, (list) => rows(list, false)) + securityEvents(view)
      + '</div><section class="owner-device-side" aria-label="Link a phone">'
      + `${ownerDevicePanelParts.pairingDisclosure(view)}</section></div>`;
  }
  const unowned = ownerDevicePanelParts.unplacedError(view.rows) || '';
  const footer = para('owner-device-result', devices.result)
    + (unowned ? `<p class="owner-device-error" role="alert">${escapeHtml(presentError(unowned, 'Linked devices could not be updated.'))}</p>` : '')
    + (view.available && devices.error ? `<p class="owner-device-error" role="alert">${escapeHtml(presentError(devices.error, 'Linked devices could not be updated.'))}</p>` : '');
  return `<section class="systems-panel owner-device-panel">${head}${stripMarkup}${body}${footer}</section>`;
}

// ---------------------------------------------------------------------------
// Moves

const emptySelection = (devices) => { devices.selectedIds = []; };

export const OWNER_DEVICE_PANEL_CASES = Object.freeze([
  { selector: '[data-owner-device-check]', handle: () => checkOwnerDeviceStatus() },
  { selector: '[data-owner-device-filter]', handle: (element) => {
    const devices = ensureOwnerDeviceState();
    devices.filterStatus = element.getAttribute('data-owner-device-filter') || 'all';
    emptySelection(devices);
    requestRender();
  } },
  { selector: '[data-owner-device-filter-clear]', handle: () => {
    const devices = ensureOwnerDeviceState();
    Object.assign(devices, { filterStatus: 'all', filterName: '' });
    emptySelection(devices);
    requestRender();
  } },
  { selector: '[data-owner-device-select-all]', handle: () => {
    const devices = ensureOwnerDeviceState();
    const selection = ownerDevicePanelSelection();
    devices.selectedIds = selection.allSelected ? [] : selection.selectableIds;
    requestRender();
  } },
  { selector: '[data-owner-device-select]', handle: (element) => {
    const devices = ensureOwnerDeviceState();
    const id = element.getAttribute('data-owner-device-select');
    const kept = ownerDevicePanelSelection().targetIds.filter((one) => one !== id);
    devices.selectedIds = element.checked ? [...kept, id] : kept;
    requestRender();
  } },
  { selector: '[data-owner-device-removed-toggle]', handle: () => {
    const devices = ensureOwnerDeviceState();
    devices.removedOpen = devices.removedOpen !== true;
    requestRender();
  } },
  { selector: '[data-owner-device-send]', handle: (element) => sendOwnerDeviceFreshUpdate(element.getAttribute('data-owner-device-send')) },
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
    if (element.getAttribute('data-owner-device-mirror') === 'open_account') {
      globalThis.document?.querySelector('[data-systems-group-select="account"]')?.click();
      return undefined;
    }
    requestRender();
    return loadOwnerDevices(true, true);
  } },
]);

// Typing in the name filter narrows the rows at once and empties the
// selection; a composition in progress waits for its text.
export function ownerDeviceFilterInput(event) {
  const field = event.target?.closest?.('[data-owner-device-find]');
  if (!field || event.isComposing === true) return;
  const devices = ensureOwnerDeviceState();
  devices.filterName = field.value;
  emptySelection(devices);
  requestRender();
}
