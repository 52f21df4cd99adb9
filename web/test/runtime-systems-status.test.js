// The device verdict, the Message delivery row, the repair wording and when
// a repair result still holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  deviceRuntimeHealthView, deviceServicesDown, messagingHealthView, agentdRepairOutcome, repairResultStillTrue,
  ownerDeviceReconciliationView,
} from '../src/runtime/systems-status-model.js';

const NOT_RUNNING = 'Quillmere is not running on this device, so nothing can be sent or received. Run Repair to start it again.';

test('the device runtime verdict', () => {
  const cases = [
    ['one of three running', { readings: ['running', 'stopped', 'stopped'], locatorState: 'missing' },
      ['ready', 'Ready', 'Quillmere is ready on this device. Not every ORvik is running — open an ORvik to start it.', '', false]],
    ['all running while checking', { readings: ['running', 'running'], batchInFlight: true },
      ['ready', 'Ready', 'Quillmere is ready on this device.', '', false]],
    ['no roster, locator missing', { readings: [], locatorState: 'missing' },
      ['install', 'Needs action', 'Install Quillmere to finish setup on this device.', 'Open installer', true]],
    ['too old', { readings: ['stopped'], locatorState: 'version_too_old' }, ['update', 'Needs action',
      'This app needs a newer version of Quillmere on this device. Run Repair from the current installer.', 'Repair', true]],
    ['all stopped, locator still starting, timer set', { readings: ['stopped', 'stopped'], locatorState: 'starting',
      recheckTimerSet: true }, ['action', 'Needs action', NOT_RUNNING, 'Repair', true]],
    ['batch in flight', { readings: ['stopped'], batchInFlight: true }, ['checking', 'Checking',
      'Checking Quillmere on this device. This happens automatically.', '', false]],
    ['timer set, nothing measured', { readings: ['unknown'], recheckTimerSet: true }, ['checking', 'Checking',
      'Checking Quillmere on this device. This happens automatically.', '', false]],
    ['no roster, locator ready', { readings: [], locatorState: 'ready' },
      ['ready', 'Ready', 'Quillmere is ready on this device.', '', false]],
    ['no roster, locator not running', { readings: [], locatorState: 'not_running' },
      ['action', 'Needs action', NOT_RUNNING, 'Repair', true]],
    ['nothing known', { readings: ['unknown'], locatorState: 'error' }, ['unknown', "Couldn't check",
      "Quillmere couldn't check this device just now. Check status, and run Repair if it keeps saying this.", '', true]],
  ];
  for (const [name, input, [state, label, body, action, showCheck]] of cases) {
    const view = deviceRuntimeHealthView(input);
    assert.deepEqual([view.state, view.label, view.body, view.actionLabel, view.showCheck], [state, label, body, action,
      showCheck], name);
    assert.equal(view.actionable, action !== '', name);
  }
  assert.equal(deviceRuntimeHealthView({ readings: [], locatorState: 'missing' }).installRequired, true);
});

test('services down needs a stopped reading and nothing running', () => {
  const cases = [[['stopped', 'unknown'], true], [['stopped', 'running'], false], [['unknown'], false], [[], false]];
  for (const [readings, expected] of cases) assert.equal(deviceServicesDown(readings), expected, readings.join());
});

test('the Message delivery row', () => {
  const clean = { relay_authenticated: true, delivery_route_stalled: false, outbox_saturated: false, outbox_pressure: false };
  const cases = [
    ['no report', null, 'unknown', 'Unknown'],
    ['all axes clean', clean, 'working', 'Working'],
    ['camel-case axes', { relayAuthenticated: true, deliveryRouteStalled: false, outboxSaturated: false,
      outboxPressure: false }, 'working', 'Working'],
    ['a missing axis is never healthy', { ...clean, delivery_route_stalled: undefined }, 'unknown', 'Unknown'],
    ['a text axis is never healthy', { ...clean, outbox_pressure: 'false' }, 'unknown', 'Unknown'],
    ['pressure without a counting outbox', { ...clean, outbox_pressure: true, outbox: { available: false } },
      'unknown', 'Unknown'],
    ['pressure with a counting outbox', { ...clean, outbox_pressure: true, outbox: { available: true } },
      'paused', 'Sending paused'],
    ['pressure only on limited routes', { ...clean, outbox_saturated: true,
      outbox: { available: true, route_limited_only: true } }, 'background_delayed', 'Some background updates are delayed'],
    ['a stalled route', { ...clean, delivery_route_stalled: true }, 'background_delayed',
      'Some background updates are delayed'],
    ['not authenticated', { ...clean, relay_authenticated: false }, 'offline', 'Offline'],
    ['sign-in refusal', { ...clean, relay_authenticated: false, official_relay_refusal: 'expired' }, 'sign_in_needed',
      'Waiting for the service'],
    ['vault refusal', { ...clean, official_relay_refusal: 'local_vault_unavailable' }, 'sign_in_storage',
      "Can't open sign-in storage"],
    ['unknown refusal', { ...clean, official_relay_refusal: 'device_banned' }, 'not_accepted',
      'Not accepted by the service'],
  ];
  for (const [name, report, state, label] of cases) {
    const row = messagingHealthView(report);
    assert.deepEqual([row.state, row.label, row.needsCheck], [state, label, !['working', 'background_delayed'].includes(state)],
      name);
  }
  assert.equal(messagingHealthView({ ...clean, official_relay_refusal: 'device_banned' }).detail,
    "The official service didn't accept this computer's connection, so messages wait here. "
    + 'Open Settings → Account and choose Check account to see why.');
  const told = messagingHealthView({ official_relay_refusal: 'quota' }, {
    refusalKind: () => 'other', refusalReason: () => ({ label: 'Over the limit', reason: 'This computer sent too much',
      next: 'Wait until tomorrow.' }) });
  assert.deepEqual([told.label, told.detail], ['Over the limit',
    'This computer sent too much, so messages wait here. Wait until tomorrow.']);
});

test('wording the repair result from the second reading', () => {
  const installed = { status: 'installed' };
  const copy = (v) => (v.reason_code === 'IDENTITY_MISSING' ? { message: 'Its identity is missing.',
    action: 'Restore it from a backup.' } : null);
  const stoppedRefusal = { message: 'The local service did not start.', provisioning: null };
  const cases = [
    ['installer needed', [{ status: 'needs_installer', message: '', url: 'https://quillmere.app/download' }, [], 0, []],
      { status: 'install', message: 'Open the installer to continue.', nextAction: '', url: 'https://quillmere.app/download',
        stoppedIds: [] }],
    ['both came up', [installed, [{ id: 'a', name: 'Ada', service: 'running' }, { id: 'b', name: 'Bo', service: 'running' }],
      2, []], { status: 'running', message: 'Quillmere is running on this device.', nextAction: '', stoppedIds: [] }],
    ['nothing measured', [installed, [{ id: 'a', name: 'Ada', service: 'unknown' }], 1, []], { status: 'unconfirmed',
      message: "Quillmere couldn't confirm whether the local service is running.",
      nextAction: 'Choose Check status to read it again.', stoppedIds: [] }],
    ['one of two stays stopped', [installed, [{ id: 'a', name: 'Ada', service: 'running' },
      { id: 'b', name: 'Bo', service: 'stopped' }], 2, [stoppedRefusal]], { status: 'partial',
      message: "Bo didn't start. Your other ORviks are running.", reason: 'The local service did not start.',
      nextAction: "Open Bo to try again. If it still doesn't start, copy the diagnostic summary below.", stoppedIds: ['b'] }],
    ['three stay stopped beside a running one', [installed, [{ id: 'a', name: 'Ada', service: 'running' },
      { id: 'b', name: 'Bo', service: 'stopped' }, { id: 'c', name: 'Cy', service: 'stopped' },
      { id: 'd', name: 'Di', service: 'stopped' }], 3, []], { status: 'partial',
      message: "Bo, Cy and Di didn't start. Your other ORviks are running.", reason: '',
      nextAction: "Open each of them to try again. If it still doesn't start, copy the diagnostic summary below.",
      stoppedIds: ['b', 'c', 'd'] }],
    ['nothing started, the verdict explains', [installed, [{ id: 'a', name: 'Ada', service: 'stopped' }], 1,
      [stoppedRefusal, { message: 'raw', provisioning: { state: 'failed', reason_code: 'IDENTITY_MISSING' } }]],
    { status: 'not_started', message: "Repair tried, but the local service didn't start.", reason: 'Its identity is missing.',
      nextAction: 'Restore it from a backup.', stoppedIds: ['a'] }],
    ['nothing started and nothing refused', [installed, [{ id: 'a', name: 'Ada', service: 'stopped' }], 1, []],
      { status: 'not_started', reason: '',
        nextAction: "Choose Repair to try again. If it still doesn't start, copy the diagnostic summary below." }],
    ['no start was asked for', [installed, [{ id: 'a', name: 'Ada', service: 'stopped' }], 0, []], { status: 'not_started',
      message: "Quillmere didn't start anything. These ORviks are already starting, or they are started outside Quillmere.",
      nextAction: 'Choose Check status in a moment.' }],
  ];
  for (const [name, [install, roster, asked, refusals], expected] of cases) {
    const result = agentdRepairOutcome(install, roster, asked, refusals, copy);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(result[key], value, `${name}: ${key}`);
  }
});

test('a repair result holds only while the readings agree with it', () => {
  const partial = { status: 'partial', stoppedIds: ['b'] };
  const cases = [
    ['running holds while nothing is stopped', { status: 'running', stoppedIds: [] }, { a: 'running', b: 'unknown' }, true],
    ['running falls when one stops', { status: 'running', stoppedIds: [] }, { a: 'running', b: 'stopped' }, false],
    ['unconfirmed holds while nothing runs', { status: 'unconfirmed', stoppedIds: [] }, { a: 'unknown' }, true],
    ['unconfirmed falls once one runs', { status: 'unconfirmed', stoppedIds: [] }, { a: 'running' }, false],
    ['partial holds for the same set', partial, { a: 'running', b: 'stopped' }, true],
    ['partial falls when its orvik runs', partial, { a: 'running', b: 'running' }, false],
    ['partial falls when another stops too', partial, { a: 'running', b: 'stopped', c: 'stopped' }, false],
    ['partial falls when nothing runs', partial, { a: 'stopped', b: 'stopped' }, false],
    ['not started falls when something runs', { status: 'not_started', stoppedIds: ['a'] }, { a: 'stopped', b: 'running' },
      false],
    ['not started holds', { status: 'not_started', stoppedIds: ['a'] }, { a: 'stopped', b: 'unknown' }, true],
  ];
  for (const [name, result, readings, expected] of cases) assert.equal(repairResultStillTrue(result, readings), expected, name);
});

test('the linked phones reconciliation notice', () => {
  const cases = [
    [null, false, ''],
    [{}, false, ''],
    [{ owner_device_reconciliation: { status: ' degraded ', notice: ' Two phones are behind. ', job: 'x' } }, true,
      'Two phones are behind.'],
    [{ owner_device_reconciliation: { status: 'degraded', notice: '  ' } }, false, ''],
    [{ owner_device_reconciliation: { status: 'retrying', notice: 'Trying again.' } }, false, ''],
  ];
  for (const [report, visible, notice] of cases) {
    const view = ownerDeviceReconciliationView(report);
    assert.deepEqual([view.visible, view.notice], [visible, notice], JSON.stringify(report));
  }
});
