// Settings › Linked devices with the whole page loaded in jsdom over a fake
// shell: the row words, the filter bar from six phones, the selection that
// is recomputed on every use, the send receipts that a phone coming online
// ends, the two codes Escape folds in order, and what leaving the group or
// Settings resets.
import { test, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, key, mutationsOf, until } from './frame-harness.js';

// The app tick and the snapshot poll would keep the process alive.
mock.timers.enable({ apis: ['setInterval'] });

const NOW = Date.now();
const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', codename: 'Ada', status: 'online' }], default_orvik: 'a' };
const phone = (id, extra = {}) => ({ id, name: `Phone ${id}`, status: 'active', presence: 'online', ...extra });
let devicesList = [];
let pushAnswer = () => Promise.resolve({ data: { handed: true } });
const shell = fakeShell((command) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_projection_connect_bot': return Promise.resolve({ status: 'connected' });
    case 'desktop_owner_device_list':
      return Promise.resolve({ data: { devices: structuredClone(devicesList), pairing_requests: [] } });
    case 'desktop_system_status': return Promise.resolve({ data: { relay_authenticated: true, delivery_route_stalled: false } });
    case 'desktop_owner_device_reconcile_jobs': return Promise.resolve({ data: { jobs: [], incomplete: false } });
    case 'desktop_projection_push': return pushAnswer();
    default: return Promise.reject(`Command ${command} not found`);
  }
});
const dom = installDom({ shell });
after(() => dom.window.close());

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;
const devices = await import('../src/devices/owner-devices.js');
const model = await import('../src/devices/owner-device-model.js');
const { ownerLinkOutboundSignal } = await import('../src/devices/owner-link-health-model.js');
after(() => projectionStore.stop());

const $ = (selector) => document.querySelector(selector);
const rowsShown = () => [...document.querySelectorAll('.owner-device-main > .owner-device-rows > .owner-device-row')];

async function openPanel(list) {
  devicesList = list;
  await until(() => state.projection?.roster?.length === 1, 'the first snapshot');
  if (state.view !== 'systems') click($('.nav-item[data-nav="systems"]'));
  if (state.systemsGroup !== 'pair') click($('[data-systems-group-select="pair"]'));
  await devices.loadOwnerDevices(true, false);
  render();
  await until(() => $('.owner-device-panel') && !state.ownerDevices.loading, 'the phones panel');
}

test('row words come from the daemon and nothing else', () => {
  const line = (raw) => model.ownerDevicePhoneStatusLine(model.ownerDevicePanelRow(raw, 1, { now: NOW }));
  assert.equal(line(phone('p', { presence: 'away' })).label, 'Not reported yet');
  assert.equal(line(phone('p', { presence: undefined })).label, 'Not reported yet');
  assert.equal(line(phone('p', { presence: ' Online ' })).label, 'Ready');
  const heard = [[7200, 'Last heard from this phone 2 hours ago.'], [90, 'Last heard from this phone 1 minute ago.'],
    [null, 'This phone has never reached this computer.'], [0, 'Last heard from this phone just now.'], ['soon', '']];
  for (const [secs, sentence] of heard) assert.equal(model.ownerDeviceLastHeardLabel(secs), sentence, String(secs));
  assert.equal(model.ownerDevicePanelRow(phone('p'), 1, { now: NOW }).lastHeardLabel, '', 'a missing field says nothing');

  const meta = [
    ['waiting', {}, 'Finish pairing on the phone to make it an authorized device.'],
    ['offline', { lastSeenLabel: '', recovery: 'reconnect' }, "Last seen a while ago · this phone's update connection needs repairing."],
    ['offline', { lastSeenLabel: 'Last seen 2h ago', recovery: 'open_on_phone' }, 'Last seen 2h ago · open Quillmere on this phone to bring it back.'],
    ['offline', { lastSeenLabel: 'Last seen 2h ago' }, 'Last seen 2h ago · send a fresh update and it will catch up.'],
    ['never-seen', { recovery: 'reconnect' }, 'This phone has not come online yet. Open Quillmere on it, or reconnect it with a fresh code.'],
    ['unknown', {}, "Couldn't tell whether this phone is online just now."],
    ['removed', { lastSeenLabel: 'Removed 3d ago' }, 'Removed 3d ago · kept for your records.'],
    ['active', { lastSeenLabel: '' }, 'Ready to approve selected owner actions.'],
  ];
  for (const [displayState, given, detail] of meta) {
    assert.equal(model.ownerDeviceDisplayMeta(displayState, given).detail, detail, `${displayState} ${JSON.stringify(given)}`);
  }
  assert.deepEqual(model.ownerDeviceDisplayMeta('waiting'), { detail: 'Finish pairing on the phone to make it an authorized device.',
    label: 'Waiting for phone', tone: 'amber' });

  assert.equal(ownerLinkOutboundSignal({ relay_authenticated: false, official_relay_refusal: 'waitlisted' }).detail,
    "This computer's account is still waiting for a place on the official service, so nothing can reach your phone right now. Check its account under Settings → Account.");
});

test('the selection is read against the rows on screen every time', () => {
  const rows = [phone('a'), phone('b'), phone('c', { status: 'revoked' })].map((raw, i) => model.ownerDevicePanelRow(raw, i + 1));
  const all = model.ownerDeviceSelectionView(rows, ['a', 'b', 'c', 'gone']);
  assert.deepEqual(all.selectableIds, ['a', 'b']);
  assert.deepEqual(all.targetIds, ['a', 'b']);
  assert.deepEqual([all.count, all.allSelected, all.label], [2, true, '2 phones selected']);
  const filtered = model.ownerDeviceFilterView(rows, { name: 'phone a' }).rows;
  const narrowed = model.ownerDeviceSelectionView(filtered, ['a', 'b']);
  assert.deepEqual(narrowed.targets, [{ id: 'a', name: 'Phone a' }], 'b is filtered away and is no target');
  assert.equal(narrowed.label, '1 phone selected');
  assert.equal(model.ownerDeviceSelectionView([], ['a']).allSelected, false);
});

test('five phones draw no filter bar, six do, and a narrowing filter keeps it', async () => {
  await openPanel([1, 2, 3, 4].map((n) => phone(`p${n}`)).concat([phone('gone', { status: 'revoked' })]));
  assert.equal($('[data-owner-device-find]'), null);
  await openPanel([1, 2, 3, 4, 5].map((n) => phone(`p${n}`)).concat([phone('p3 old', { status: 'revoked' }),
    phone('gone', { status: 'revoked' })]));
  const find = $('[data-owner-device-find]');
  assert.ok(find);
  assert.equal(find.getAttribute('placeholder'), 'Find a phone by name');
  assert.deepEqual([...document.querySelectorAll('[data-owner-device-filter]')].map((chip) => chip.textContent),
    ['All (7)', 'Active (5)', 'Unlinked (2)']);
  state.ownerDevices.selectedIds = ['p1', 'p2'];
  find.value = 'phone p3';
  find.dispatchEvent(new window.Event('input', { bubbles: true }));
  await until(() => rowsShown().length === 1, 'one row left');
  assert.deepEqual(state.ownerDevices.selectedIds, [], 'typing empties the selection');
  assert.ok($('[data-owner-device-find]'), 'the bar stays for the narrowed list');
  assert.match($('[data-owner-device-filter-clear]').textContent, /Showing 2 of 7 · Clear filter/);
  assert.match($('[data-owner-device-removed-toggle]').textContent, /Unlinked devices · 1 of 2/);
  assert.ok($('.owner-device-removed .owner-device-row'), 'a name query opens the removed list');

  click($('[data-owner-device-filter="removed"]'));
  await until(() => rowsShown().length === 0, 'only unlinked phones');
  assert.match($('[data-owner-device-removed-toggle]').textContent, /Unlinked devices · 1 of 2/);
  assert.equal($('.owner-device-removed [data-owner-device-send]'), null, 'removed rows carry no controls');
  click($('[data-owner-device-filter-clear]'));
  await until(() => rowsShown().length === 5, 'every phone back');
  assert.equal($('.owner-device-removed .owner-device-row'), null, 'the removed list folds again');
  click($('[data-owner-device-removed-toggle]'));
  await until(() => $('.owner-device-removed .owner-device-row'), 'the owner opens it');
});

test('a repaint touches only the phone rows whose words changed', async () => {
  await openPanel([phone('m1'), phone('m2'), phone('m3')]);
  const list = $('.owner-device-main > .owner-device-rows');
  const quiet = mutationsOf(list, () => render());
  assert.deepEqual(quiet.records.map((record) => quiet.where(record.target)), []);
  state.ownerDevices.payload.devices[1].presence = 'offline';
  const changed = mutationsOf(list, () => render());
  const touched = new Set(changed.records.map((record) => changed.where(record.target)));
  assert.deepEqual([...touched], ['owner-device:m2']);
  assert.match($('[data-stable-key="owner-device:m2"]').textContent, /Waiting for the phone to come online/);
});

test('tick boxes and the selection bar come with a second removable phone', async () => {
  await openPanel([phone('s1'), phone('old', { status: 'revoked' })]);
  assert.equal($('[data-owner-device-select-all]'), null);
  assert.equal($('[data-owner-device-select]'), null);
  await openPanel([phone('s1'), phone('s2')]);
  assert.deepEqual([...document.querySelectorAll('[data-owner-device-select]')].map((box) => box.getAttribute('aria-label')),
    ['Select Phone s1', 'Select Phone s2']);
  click($('[data-owner-device-select-all]'));
  await until(() => $('[data-owner-device-unlink-selected]'), 'Unlink selected');
  assert.match($('.owner-device-selection').textContent, /Clear selection2 phones selectedUnlink selected/);
  click($('[data-owner-device-select="s1"]'));
  await until(() => /1 phone selected/.test($('.owner-device-selection').textContent), 'one left');
  assert.deepEqual(state.ownerDevices.selectedIds, ['s2']);
  click($('[data-owner-device-select-all]'));
  click($('[data-owner-device-select-all]'));
  await until(() => !$('[data-owner-device-unlink-selected]'), 'the selection cleared');
  assert.deepEqual(state.ownerDevices.selectedIds, []);
});

test('a send that settles after its phone came online leaves no late text', async () => {
  await openPanel([phone('q', { presence: 'offline', recovery_action: 'send_latest' })]);
  let answer;
  pushAnswer = () => new Promise((resolve) => { answer = resolve; });
  await until(() => $('[data-owner-device-send="q"]'), 'the send control');
  click($('[data-owner-device-send="q"]'));
  await until(() => /Sending the latest team state/.test($('.owner-device-row').textContent), 'the sending receipt');
  assert.equal($('[data-owner-device-send="q"]').textContent, 'Sending…');
  devicesList = [phone('q')];
  await devices.loadOwnerDevices(true, false);
  answer({ data: { handed: true } });
  await until(() => !/Sending the latest|Handed to the local service/.test($('.owner-device-row').textContent), 'no receipt');
  render();
  assert.equal(state.ownerDevices.sendUpdate.q, undefined);
  assert.equal(state.ownerDevices.sendUpdateGeneration.q, 1);

  // A phone still offline keeps the outcome.
  devicesList = [phone('q', { presence: 'offline', recovery_action: 'send_latest' })];
  await devices.loadOwnerDevices(true, false);
  pushAnswer = () => Promise.resolve({ data: { handed: false, error: 'The sync surface is busy.' } });
  render();
  click($('[data-owner-device-send="q"]'));
  await until(() => /didn't go through/.test($('.owner-device-row').textContent), 'the failed receipt');
  assert.match($('.owner-device-send-failed').textContent, /The sync surface is busy\./);
});

test('the snapshot is read again after every outcome of a push: handed, refused, or the call rejected', async () => {
  const outcomes = [
    ['handed', () => Promise.resolve({ data: { handed: true } }), /Handed to the local service/],
    ['refused', () => Promise.resolve({ data: { handed: false, error: 'The sync surface is busy.' } }), /The sync surface is busy\./],
    ['rejected', () => Promise.reject({ state: 'failed', category: 'service_unavailable', message: 'The local service stopped.' }),
      /The local service stopped\./],
  ];
  for (const [name, answer, receipt] of outcomes) {
    await openPanel([phone('u', { presence: 'offline', recovery_action: 'send_latest' })]);
    pushAnswer = answer;
    await until(() => $('[data-owner-device-send="u"]') && !$('[data-owner-device-send="u"]').disabled, `the send control (${name})`);
    const snapshots = () => shell.calls.filter((call) => call.command === 'desktop_projection_snapshot').length;
    const before = snapshots();
    click($('[data-owner-device-send="u"]'));
    await until(() => receipt.test($('.owner-device-row').textContent), `the ${name} receipt`);
    await until(() => snapshots() > before, `the snapshot read after the ${name} push`);
  }
});

test('Escape folds the setup code first, then the reconnect code; leaving resets the visit', async () => {
  await openPanel([phone('r')]);
  Object.assign(state.ownerDevices, { pairDisclosureOpen: true, connectOffer: { native_reference: 'x' }, connectDeviceId: 'r' });
  render();
  key(document.body, { key: 'Escape' });
  assert.equal(state.ownerDevices.pairDisclosureOpen, false);
  assert.ok(state.ownerDevices.connectOffer, 'the reconnect code stays');
  key(document.body, { key: 'Escape' });
  assert.equal(state.ownerDevices.connectOffer, null);
  assert.equal(state.ownerDevices.connectDeviceId, '');

  Object.assign(state.ownerDevices, { filterStatus: 'removed', filterName: 'x', selectedIds: ['r'], removedOpen: true,
    connectOffer: { native_reference: 'y' }, connectDeviceId: 'r', pairDisclosureOpen: true });
  state.ownerDeviceTeamSync.openDeviceIds = ['r'];
  click($('[data-systems-group-select="account"]'));
  assert.deepEqual(state.ownerDeviceTeamSync.openDeviceIds, [], "another group closes Team sync's open rows");
  assert.deepEqual([state.ownerDevices.filterStatus, state.ownerDevices.filterName, state.ownerDevices.selectedIds,
    state.ownerDevices.removedOpen, state.ownerDevices.connectOffer, state.ownerDevices.pairDisclosureOpen],
  ['all', '', [], false, null, false]);
  assert.equal(state.ownerDevices.loaded, true, 'another group keeps the list');

  Object.assign(state.ownerDevices, { actionError: { ids: ['r'], message: 'No.' }, instantFocusRendezvous: 'rv',
    instantDismissedRendezvous: 'rw' });
  click($('.nav-item[data-nav="desktop"]'));
  assert.deepEqual([state.ownerDevices.actionError, state.ownerDevices.instantFocusRendezvous,
    state.ownerDevices.instantDismissedRendezvous, state.ownerDevices.loaded, state.ownerLink.loaded],
  ['', '', '', false, false]);

  // A list read in flight keeps the list due for its own answer, but both
  // codes and the prompt's marks go all the same: the owner has left.
  click($('.nav-item[data-nav="systems"]'));
  click($('[data-systems-group-select="pair"]'));
  const codes = { connectOffer: { native_reference: 'z' }, connectError: 'Not now.', connectDeviceId: 'r', connectOrvikId: 'a',
    pairDisclosureOpen: true, instantDismissedRendezvous: 'rw', instantFocusRendezvous: 'rv' };
  Object.assign(state.ownerDevices, { loading: true, loaded: true, filterName: 'x', ...codes });
  click($('.nav-item[data-nav="desktop"]'));
  const left = Object.fromEntries(Object.keys(codes).map((name) => [name, state.ownerDevices[name]]));
  assert.deepEqual(left, { connectOffer: null, connectError: '', connectDeviceId: '', connectOrvikId: '',
    pairDisclosureOpen: false, instantDismissedRendezvous: '', instantFocusRendezvous: '' });
  assert.equal(state.ownerDevices.loaded, true, 'the list read in flight is not marked unread');
  assert.equal(state.ownerDevices.filterName, '', 'the view state goes');
  state.ownerDevices.loading = false;
});

test('a status strip or banner coming and going above the phones keeps their elements and the focus', async () => {
  await openPanel([phone('r')]);
  const toggle = $('[data-owner-device-pair-toggle]');
  toggle.focus();
  const shown = [];
  for (const strip of [{ state: 'loading' }, undefined]) {
    if (strip) state.runtimeAcquisition.owner_device = strip;
    else delete state.runtimeAcquisition.owner_device;
    render();
    shown.push(Boolean($('.owner-device-panel .runtime-acquisition')));
    assert.equal($('[data-owner-device-pair-toggle]'), toggle, 'the toggle is the same element');
    assert.equal(document.activeElement, toggle, 'the focus stays on the toggle');
  }
  assert.deepEqual(shown, [true, false], 'the strip came and went');
});
