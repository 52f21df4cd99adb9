// The network panel's pure views: the mode record's reading, the lock notes,
// the hub address that points back at this machine, the switch
// confirmation, the connectivity line and the local network access block.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  NETWORK_LOCK_NOTES, isLoopbackHub, networkConnectivityView, networkHubGuidance, networkModeView, networkSwitchConfirm,
} from '../src/provision/network-model.js';
import { localNetworkAccessDue, localNetworkAccessView } from '../src/provision/local-network-access-model.js';

test('a mode record reads as internet only when it says so', () => {
  const cases = [
    [{ mode: 'internet', can_switch_here: true }, 'internet', true, 'lan', 'Switch to local network only'],
    [{ mode: 'lan', can_switch_here: true }, 'lan', true, 'internet', 'Switch to internet'],
    [{ mode: 'hub', can_switch_here: true }, 'lan', true, 'internet', 'Switch to internet'],
    [{ can_switch_here: 'true' }, 'lan', false, 'internet', 'Switch to internet'],
    [null, 'lan', false, 'internet', 'Switch to internet'],
  ];
  for (const [record, mode, switchable, target, toggle] of cases) {
    const view = networkModeView(record);
    assert.deepEqual([view.mode, view.switchable, view.targetMode, view.toggleLabel], [mode, switchable, target, toggle],
      JSON.stringify(record));
  }
  assert.equal(networkModeView({ mode: 'internet' }).setting, 'Uses the internet');
  assert.equal(networkModeView({ mode: 'lan' }).setting, 'Uses the local network only');
});

test('the lock note names the environment setting or the lock file; none when the switch moves or nothing was read', () => {
  assert.equal(networkModeView({ can_switch_here: 'true', source: 'env' }).lockNote, NETWORK_LOCK_NOTES.env);
  assert.equal(networkModeView({ can_switch_here: false, source: 'lock' }).lockNote, NETWORK_LOCK_NOTES.lock);
  assert.equal(networkModeView({ can_switch_here: false, source: 'anything' }).lockNote, NETWORK_LOCK_NOTES.lock);
  assert.equal(networkModeView({ can_switch_here: true, source: 'env' }).lockNote, '');
  assert.equal(networkModeView(null).lockNote, '');
});

test('the hub line and chip appear only in local network mode', () => {
  const cases = [
    [{ mode: 'lan', lan_hub_reachable: true }, 'Your hub answered the last check.', 'Reachable'],
    [{ mode: 'lan', lan_hub_reachable: false }, "Your hub isn't reachable. Start it or check its address.", 'Not reachable'],
    [{ mode: 'lan', lan_hub_reachable: 'yes' }, '', 'Checking'],
    [{ mode: 'internet', lan_hub_reachable: false }, '', ''],
  ];
  for (const [record, line, chip] of cases) {
    const view = networkModeView(record);
    assert.deepEqual([view.statusMessage, view.hubStatusLabel], [line, chip], JSON.stringify(record));
  }
});

test('a hub address points back at this machine only for a loopback host', () => {
  const cases = [
    ['wss://LOCALHOST:8443/relay', true],
    ['  ws://127.0.0.1:8443  ', true],
    ['ws://[::1]', true],
    ['ws://localhost/', true],
    ['ws://192.168.1.20:8443', false],
    ['http://127.0.0.1:8443', false],
    ['ws://127.0.0.1.example.com', false],
    ['ws://localhost:84x3', false],
    ['', false],
  ];
  for (const [address, expected] of cases) assert.equal(isLoopbackHub(address), expected, address);
  assert.match(networkHubGuidance(networkModeView({ mode: 'lan', lan_hub: 'ws://127.0.0.1:8443' })), /^Your hub runs on this machine only/);
  assert.match(networkHubGuidance(networkModeView({ mode: 'lan', lan_hub: 'ws://192.168.1.20:8443' })), /^This machine points at a hub/);
  assert.equal(networkHubGuidance(networkModeView({ mode: 'internet' })), "Hub settings apply while you're on local network only.");
});

test('the switch confirmation for each target', () => {
  assert.deepEqual(networkSwitchConfirm('internet'), { target: 'internet', title: 'Switch to internet?',
    body: 'Your ORviks will reconnect over the internet. People you reach over the internet can find you again, and you can reach them. This takes a few seconds.',
    confirm: 'Switch to internet' });
  assert.equal(networkSwitchConfirm('lan').confirm, 'Switch to local network only');
  assert.equal(networkSwitchConfirm('hub'), null);
});

test('the connectivity line comes from the status report, never from the setting', () => {
  const cases = [
    [{ relay_authenticated: true }, false, 'Connected', "This computer is connected to Quillmere's service."],
    [{ relayAuthenticated: true }, false, 'Connected', "This computer is connected to Quillmere's service."],
    [{ relay_authenticated: false, official_relay_refusal: 'local_vault_unavailable' }, false, 'Not connected',
      "This computer's private sign-in storage can't be opened safely right now."],
    [{ relay_authenticated: false }, false, 'Not connected', "This computer isn't connected to Quillmere's service right now."],
    [{ relay_authenticated: 'false' }, true, 'Checking…', ''],
    [null, false, 'Not checked yet', ''],
  ];
  for (const [report, loading, label, detail] of cases) {
    assert.deepEqual(networkConnectivityView(report, { loading }), { label, detail }, JSON.stringify(report));
  }
  const other = networkConnectivityView({ relay_authenticated: false, official_relay_refusal: 'device_revoked' });
  assert.equal(other.label, 'Not connected');
  assert.match(other.detail, /^The official service didn't accept this computer's connection\. /);
});

test('the local network access block: hidden when not applicable, else one message and its retry', () => {
  const cases = [
    [{ status: { permission: 'not_applicable', decision: 'failed' } }, null, ''],
    [{ status: { permission: 'missing' }, busy: true }, 'Checking local network access. If Windows asks for confirmation, finish that step first.', ''],
    [{ status: { permission: 'missing', busy: true } }, 'Checking local network access. If Windows asks for confirmation, finish that step first.', ''],
    [{ status: { permission: 'configured' }, error: 'check_failed' }, 'Quillmere could not finish this step. You can try again.', ''],
    [{ status: { permission: 'missing' }, error: 'retry_failed' }, 'Quillmere could not finish this step. You can try again.', 'Try again'],
    [{ status: { permission: 'configured' } }, "Quillmere's local network permissions are set up.", ''],
    [{ status: { permission: 'not_installed' } }, 'Install the local service before setting up local network access.', ''],
    [{ status: { permission: 'blocked', decision: 'failed' } }, 'Windows is still blocking local network access. Review access to try again. Rules managed by your organization need its administrator.', 'Try again'],
    [{ status: { permission: 'missing', decision: 'failed' } }, 'Local network access could not be set up. Try again to allow direct connections from nearby devices.', 'Try again'],
    [{ status: { permission: 'missing', decision: 'declined' } }, 'Local network access was not allowed. You can review your choice whenever you are ready.', 'Review access…'],
    [{ status: { permission: 'missing' } }, 'Allow nearby devices to discover Quillmere and connect directly on this network.', 'Review access…'],
    [{ status: { permission: 'unknown' } }, 'Quillmere could not check local network access. Refresh to check again.', 'Review access…'],
  ];
  for (const [given, message, retry] of cases) {
    const view = localNetworkAccessView(given);
    const what = JSON.stringify(given);
    if (message === null) {
      assert.equal(view.hidden, true, what);
      continue;
    }
    assert.deepEqual([view.hidden, view.message, view.retryLabel], [false, message, retry], what);
  }
});

test('the block is due in local network mode, and in internet mode only while a retry must stay reachable', () => {
  const cases = [
    [true, null, true],
    [false, null, false],
    [false, { permission: 'blocked' }, true],
    [false, { decision: 'failed' }, true],
    [false, { decision: 'declined' }, true],
    [false, { permission: 'missing', decision: 'undecided' }, false],
  ];
  for (const [isLan, record, due] of cases) assert.equal(localNetworkAccessDue({ isLan, record }), due, JSON.stringify(record));
});
