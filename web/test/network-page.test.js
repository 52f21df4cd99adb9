// The network panel and the offline update panel in a jsdom document over a
// fake shell script API: the switch and its confirmation, the forced read
// after every change, the hub address, the local network access block with
// its generations and re-reads, and the offline update import.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, settle, until as untilHolds } from './frame-harness.js';

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

let world = {};
const shell = fakeShell((command, args) => {
  const answer = world[command];
  if (answer === undefined) return Promise.reject(`Command ${command} not found`);
  return typeof answer === 'function' ? answer(args) : Promise.resolve(structuredClone(answer));
});
installDom({ shell });

const { state } = await import('../src/core/app-state.js');
const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
const { createNetworkPage } = await import('../src/provision/network-page.js');
const { installAboutUpdatesPages } = await import('../src/provision/about-updates-page.js');
const { acceptDaemonLiveness } = await import('../src/runtime/ignition-hydration.js');

installEventDispatch();
const app = document.getElementById('app');
let renders = 0;
let timers = [];
let picker = async () => null;
let page;
let draw = () => '';

const calls = (command) => shell.calls.filter((call) => call.command === command);
const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? '';
const until = (condition, what) => untilHolds(condition, what, { pollMs: 0 });
const LAN = { mode: 'lan', source: 'setting', can_switch_here: true, lan_hub: 'ws://127.0.0.1:8443', lan_hub_reachable: true };
const NOT_RUNNING = JSON.stringify({ state: 'failed', category: 'not_running', message: 'The local service is not running.',
  next_action: 'Open Advanced in Settings to start it again.' });

beforeEach(() => {
  for (const key of ['network', 'localNetwork', 'upgrade']) state[key] = {};
  state.runtimeAcquisition = { owner_device: { state: 'idle' }, network: { state: 'idle' }, offline_update: { state: 'idle' } };
  state.ownerLink = { payload: { relay_authenticated: true }, loading: false, loaded: true };
  state.view = 'systems';
  state.systemsGroup = 'runtime';
  world = {
    desktop_network_mode_get: { data: structuredClone(LAN) },
    desktop_local_network_status: { decision: 'not_applicable', permission: 'missing', busy: false },
    desktop_upgrade_status: { version: '0.1.58' },
  };
  shell.calls.length = 0;
  renders = 0;
  timers = [];
  picker = async () => null;
  dispatchHooks.featureCases.length = 0;
  page = createNetworkPage({
    state,
    render: () => { renders += 1; app.innerHTML = draw(); },
    pickFolder: (options) => picker(options),
    browse: (attribute, label) => `<button type="button" ${attribute}="true" aria-label="Browse ${label}">Browse…</button>`,
    setTimer: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
    clearTimer: (id) => { if (timers[id - 1]) timers[id - 1].fn = null; },
  });
  dispatchHooks.featureCases.push(...page.featureCases);
  draw = () => page.networkPanel();
});

test('the switch opens its confirmation; only the confirm button sends, and a forced read follows', async () => {
  app.innerHTML = draw();
  await until(() => state.network.loaded, 'the first read');
  assert.deepEqual(calls('desktop_network_mode_get').map((call) => call.args), [{ recover: false }]);
  const toggle = app.querySelector('[data-network-toggle]');
  assert.equal(toggle.getAttribute('aria-checked'), 'false');
  assert.equal(toggle.getAttribute('title'), 'Switch to internet');
  assert.match(text(app), /Uses the local network only/);
  assert.match(text(app), /Connected · This computer is connected to Quillmere's service\./);

  click(toggle);
  await settle();
  assert.equal(text(app.querySelector('[data-network-confirm] strong')), 'Switch to internet?');
  click(app.querySelector('[data-network-cancel]'));
  await settle();
  assert.equal(app.querySelector('[data-network-confirm]'), null);
  assert.equal(calls('desktop_network_mode_set').length, 0);

  const change = deferred();
  world.desktop_network_mode_set = () => change.promise;
  click(app.querySelector('[data-network-toggle]'));
  await settle();
  click(app.querySelector('[data-network-apply]'));
  await settle();
  assert.equal(text(app.querySelector('[data-network-apply]')), 'Switching...');
  assert.equal(app.querySelector('[data-network-cancel]').disabled, true);
  assert.deepEqual(calls('desktop_network_mode_set').map((call) => call.args), [{ mode: 'internet' }]);

  world.desktop_network_mode_get = { ...LAN, mode: 'internet' };
  change.resolve({ ...LAN, mode: 'internet', notes: ['Reconnecting your ORviks.'] });
  await until(() => calls('desktop_network_mode_get').length === 2 && !state.network.loading, 'the forced read');
  assert.deepEqual(calls('desktop_network_mode_get')[1].args, { recover: true });
  assert.equal(app.querySelector('[data-network-confirm]'), null);
  assert.equal(app.querySelector('[data-network-toggle]').getAttribute('aria-checked'), 'true');
  assert.deepEqual([...app.querySelectorAll('[data-network-note]')].map(text), ['Reconnecting your ORviks.']);
  assert.equal(app.querySelector('[data-network-advanced]'), null, 'hub settings only in local network mode');
});

test('a failed change keeps the record and shows its sentence; an answer without notes clears them', async () => {
  await page.loadNetworkMode();
  state.network.notes = ['older note'];
  world.desktop_network_mode_set = () => Promise.reject(JSON.stringify({ state: 'failed', category: 'service_busy',
    message: 'The local service is busy.' }));
  page.pressSwitch('internet');
  await page.confirmSwitch();
  assert.equal(state.network.actionError, 'The local service is busy.');
  assert.equal(state.network.status.mode, 'lan');
  assert.equal(state.network.confirm, 'internet', 'the confirmation stays open after a failure');
  assert.equal(state.runtimeAcquisition.network.state, 'available', 'a failed change never writes the reading');
  assert.equal(text(app.querySelector('[data-network-error]')), 'The local service is busy.');

  world.desktop_network_mode_set = 'not a record';
  await page.confirmSwitch();
  assert.deepEqual(state.network.notes, []);
  assert.equal(state.network.status.mode, 'lan');
});

test('a pinned mode cannot move: the lock note names its source', async () => {
  for (const [record, note] of [
    [{ ...LAN, can_switch_here: 'true', source: 'env' }, /managed by an environment setting/],
    [{ ...LAN, can_switch_here: false, source: 'lock' }, /remove the lock file at ~\/\.quillmere\/lan\.lock\./],
  ]) {
    world.desktop_network_mode_get = record;
    await page.loadNetworkMode(true);
    const toggle = app.querySelector('[data-network-toggle]');
    assert.equal(toggle.disabled, true);
    assert.equal(toggle.getAttribute('title'), 'Managed on this machine');
    assert.match(text(app.querySelector('[data-network-lock]')), note);
  }
});

test('an automatic read retries once with recovery; a failed read leaves no record and shows the strip', async () => {
  world.desktop_network_mode_get = () => Promise.reject(NOT_RUNNING);
  await page.loadNetworkMode();
  assert.deepEqual(calls('desktop_network_mode_get').map((call) => call.args), [{ recover: false }, { recover: true }]);
  assert.equal(state.network.status, null);
  assert.equal(state.network.error, 'The local service is not running.');
  assert.equal(state.runtimeAcquisition.network.category, 'not_running');
  assert.ok(app.querySelector('[data-runtime-surface="network"]'));
  assert.equal(app.querySelector('[data-network-toggle]'), null);
  assert.ok(app.querySelector('[data-local-network-access]'), 'a missing record reads as local network mode');
});

test('the hub address: typing stores the draft without a repaint; saving trims, blanks send nothing', async () => {
  world.desktop_network_mode_set = (args) => Promise.resolve({ ...LAN, lan_hub: args.hub ?? LAN.lan_hub });
  state.network.advancedOpen = true;
  await page.loadNetworkMode();
  assert.match(text(app.querySelector('[data-network-advanced]')), /Your hub runs on this machine only/);
  assert.equal(text(app.querySelector('[data-network-hub-status]')), 'Hub Reachable');
  const field = app.querySelector('#network-hub-input');
  assert.equal(field.value, 'ws://127.0.0.1:8443');

  await page.saveHub();
  assert.deepEqual(calls('desktop_network_mode_set').at(-1).args, { hub: 'ws://127.0.0.1:8443' }, 'saved without typing');

  const before = renders;
  const typed = app.querySelector('#network-hub-input');
  typed.value = '   ';
  page.typeHub(typed);
  assert.equal(renders, before, 'typing does not repaint');
  assert.equal(app.querySelector('[data-network-hub-save]').disabled, true);
  const sent = calls('desktop_network_mode_set').length;
  await page.saveHub();
  assert.equal(calls('desktop_network_mode_set').length, sent, 'a blank draft sends nothing');

  typed.value = '  ws://192.168.1.20:8443 ';
  page.typeHub(typed);
  assert.equal(app.querySelector('[data-network-hub-save]').disabled, false);
  await page.saveHub();
  assert.deepEqual(calls('desktop_network_mode_set').at(-1).args, { hub: 'ws://192.168.1.20:8443' });
  assert.equal(state.network.hubDraft, null, 'a saved hub clears the draft');
});

test('a local network read answered after the owner left Advanced and came back is dropped', async () => {
  const late = deferred();
  world.desktop_local_network_status = () => late.promise;
  const first = page.loadLocalNetworkAccess();
  const row = document.createElement('button');
  document.body.append(row);
  row.setAttribute('data-systems-group-select', 'updates');
  click(row);
  row.setAttribute('data-systems-group-select', 'runtime');
  click(row);
  await settle();
  assert.equal(state.localNetwork.loading, false, 'the tab switch dropped the read in flight');
  world.desktop_local_network_status = { decision: 'not_applicable', permission: 'configured', busy: false };
  await page.loadLocalNetworkAccess();
  late.resolve({ decision: 'failed', permission: 'missing', busy: false });
  await first;
  assert.equal(state.localNetwork.status.permission, 'configured');
  assert.equal(state.localNetwork.loaded, true);
  row.remove();
});

test('a busy record re-reads every second only while Advanced is shown; a failed retry offers Try again', async () => {
  world.desktop_local_network_status = { decision: 'not_applicable', permission: 'unknown', busy: true };
  draw = () => page.localNetworkAccessPanel();
  await page.loadLocalNetworkAccess();
  assert.match(text(app.querySelector('[data-local-network-message]')), /^Checking local network access\./);
  assert.equal(timers.length, 1);
  assert.equal(timers[0].ms, 1000);
  timers[0].fn();
  await until(() => calls('desktop_local_network_status').length === 2, 'the re-read');
  await settle();
  assert.equal(timers.length, 2);
  state.systemsGroup = 'updates';
  timers[1].fn();
  await settle();
  assert.equal(calls('desktop_local_network_status').length, 2, 'no re-read off the tab');

  state.systemsGroup = 'runtime';
  world.desktop_local_network_status = { decision: 'not_applicable', permission: 'missing', busy: false };
  await page.loadLocalNetworkAccess(true);
  world.desktop_local_network_retry = () => Promise.reject('Install the local service before changing its network permission.');
  click(app.querySelector('[data-local-network-retry]'));
  await until(() => state.localNetwork.error === 'retry_failed' && !state.localNetwork.busy, 'the retry');
  assert.equal(text(app.querySelector('[data-local-network-message]')), 'Quillmere could not finish this step. You can try again.');
  assert.equal(text(app.querySelector('[data-local-network-retry]')), 'Try again');
  world.desktop_local_network_status = { decision: 'not_applicable', permission: 'not_applicable', busy: false };
  await page.loadLocalNetworkAccess(true);
  assert.equal(app.innerHTML, '', 'not applicable hides the block');
});

test('the offline update: typing enables Import in place, the import sends the trimmed path', async () => {
  draw = () => page.offlineUpgradePanel();
  state.upgrade.foldOpen = true;
  app.innerHTML = draw();
  await until(() => state.upgrade.runtimeLoaded, 'the availability probe');
  assert.deepEqual(calls('desktop_upgrade_status').map((call) => call.args), [{ recover: false }]);
  assert.equal(app.querySelector('[data-runtime-surface="offline_update"]'), null,
    'a service that answered without recovery needs no strip');
  const field = app.querySelector('#upgrade-import-input');
  const button = app.querySelector('[data-upgrade-import]');
  assert.equal(button.disabled, true);
  const before = renders;
  field.value = '  /media/usb/QuillmereAi-v0.1.60/ ';
  page.typeUpgradePath(field);
  assert.equal(button.disabled, false);
  field.value = ' ';
  page.typeUpgradePath(field);
  assert.equal(button.disabled, true);
  assert.equal(renders, before, 'typing works without a repaint');

  field.value = '  /media/usb/QuillmereAi-v0.1.60/ ';
  page.typeUpgradePath(field);
  world.desktop_upgrade_import = {};
  click(app.querySelector('[data-upgrade-import]'));
  await until(() => app.querySelector('[data-upgrade-result]'), 'the result');
  assert.deepEqual(calls('desktop_upgrade_import').map((call) => call.args), [{ path: '/media/usb/QuillmereAi-v0.1.60/' }]);
  assert.equal(text(app.querySelector('[data-upgrade-result]')), 'Update imported. Quillmere stays available.');

  world.desktop_upgrade_import = () => Promise.reject(JSON.stringify({ state: 'failed', category: 'data_integrity',
    message: 'The update folder could not be verified.' }));
  state.upgrade.foldOpen = false;
  await page.applyUpgradeImport();
  assert.equal(text(app.querySelector('[data-upgrade-error]')), 'The update folder could not be verified.',
    'shown also with the fold closed');
});

test('a stopped service is said at page level and inside the fold, never as an error line', async () => {
  world.desktop_upgrade_status = () => Promise.reject(NOT_RUNNING);
  await page.loadUpgradeRuntime();
  assert.equal(page.offlineUpdateServiceDown(), true);
  assert.equal(state.upgrade.error, '');
  app.innerHTML = page.updatesServiceNotice() + page.offlineUpgradePanel();
  assert.ok(app.querySelector('[data-updates-service-notice] [data-runtime-surface="offline_update"]'));
  assert.equal(text(app.querySelector('[data-upgrade-service-down]')),
    "An offline update needs the local service, which isn't running yet.");
  assert.equal(app.querySelector('#upgrade-import-input'), null);
  assert.equal(app.querySelector('[data-upgrade-error]'), null);
  await page.loadUpgradeRuntime(true);
  assert.deepEqual(calls('desktop_upgrade_status').at(-1).args, { recover: true }, 'Refresh may start the service');
});

test('the folder picker: refused asks to type, cancelled changes nothing, chosen fills the field', async () => {
  draw = () => page.offlineUpgradePanel();
  await page.loadUpgradeRuntime();
  await page.browseUpdateFolder();
  assert.equal(state.upgrade.error, "Browse isn't available right now. Type the location in the field instead.");
  picker = async () => '';
  state.upgrade.error = '';
  await page.browseUpdateFolder();
  assert.equal(state.upgrade.pathDraft, '');
  let asked = null;
  picker = async (options) => { asked = options; return '/media/usb/update'; };
  click(app.querySelector('[data-upgrade-browse]'));
  await until(() => state.upgrade.pathDraft === '/media/usb/update', 'the chosen folder');
  assert.deepEqual(asked, { directory: true, title: 'Choose the update folder' });
  assert.equal(app.querySelector('#upgrade-import-input').value, '/media/usb/update');
  assert.equal(app.querySelector('[data-upgrade-import]').disabled, false);
});

test('the default orvik coming back reads Network and the offline update again, forced, and their strips clear', async () => {
  const panelHooks = {};
  installAboutUpdatesPages({ state, render: () => { app.innerHTML = draw(); }, panelHooks,
    dispatchHooks: { featureCases: [] } });
  draw = () => panelHooks.networkPanel() + panelHooks.offlineUpdatePanel();
  state.projection = { roster: [{ orvik_id: 'a', display_name: 'Ada' }, { orvik_id: 'b', display_name: 'Bo' }],
    default_orvik: 'a' };
  world.desktop_network_mode_get = () => Promise.reject(NOT_RUNNING);
  world.desktop_upgrade_status = () => Promise.reject(NOT_RUNNING);
  world.desktop_verify_install = () => new Promise(() => {});
  world.desktop_update_check = () => new Promise(() => {});
  world.desktop_cli_alignment_status = () => new Promise(() => {});
  app.innerHTML = draw();
  await until(() => state.network.loaded && state.upgrade.runtimeLoaded, 'both first reads');
  app.innerHTML = draw();
  const offered = () => [...app.querySelectorAll('[data-runtime-surface] [data-cv-jumpsystems="runtime"]')]
    .map((button) => button.closest('[data-runtime-surface]').getAttribute('data-runtime-surface')).sort();
  assert.deepEqual(offered(), ['network', 'offline_update'], 'each strip offers Open Runtime');

  world.desktop_network_mode_get = { data: structuredClone(LAN) };
  world.desktop_upgrade_status = { version: '0.1.58' };
  const before = { mode: calls('desktop_network_mode_get').length, upgrade: calls('desktop_upgrade_status').length };
  // Another orvik's return reads no Settings surface; the default orvik's does.
  acceptDaemonLiveness({ results: { a: { service: 'stopped' }, b: { service: 'stopped' } } });
  acceptDaemonLiveness({ results: { a: { service: 'stopped' }, b: { service: 'running' } } });
  await settle();
  assert.deepEqual([calls('desktop_network_mode_get').length, calls('desktop_upgrade_status').length],
    [before.mode, before.upgrade]);
  acceptDaemonLiveness({ results: { a: { service: 'running' }, b: { service: 'running' } } });
  await until(() => state.runtimeAcquisition.network.state === 'available'
    && state.runtimeAcquisition.offline_update.state === 'available', 'both surfaces read again');
  assert.deepEqual(calls('desktop_network_mode_get').slice(before.mode).map((call) => call.args), [{ recover: true }]);
  assert.deepEqual(calls('desktop_upgrade_status').slice(before.upgrade).map((call) => call.args), [{ recover: true }]);
  app.innerHTML = draw();
  assert.deepEqual(offered(), []);
  assert.ok(app.querySelector('[data-network-toggle]'), 'the network record is back');
  assert.ok(app.querySelector('#upgrade-import-input'), 'the offline update form is offered again');
});
