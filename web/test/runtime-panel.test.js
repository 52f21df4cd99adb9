// Settings › Advanced and About & updates, loaded through the page's main
// module over a fake shell script API: the service verdict, Check status,
// Repair, the two residency switches, the old local service and the entry
// point read. The standing poll and the app tick are mocked intervals.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, click, settle, until } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const FP = 'c0ffee'.padEnd(64, '0');
const world = {
  services: { a: 'running', b: 'stopped', c: 'stopped' },
  locator: { state: 'ready', path: '/opt/q/quillmere-agentd', version: '0.1.40', required_version: '0.1.35',
    service_state: 'installed', repair_available: false },
  autostart: { enabled: false, supported: false, message: 'Start at login isn\'t available for this copy of Quillmere.' },
  keepalive: true,
  repair: { status: 'installed', message: '', url: '', action: 'none', mutates_host: false, dry_run_only: false },
  startsComeUp: true,
  inventory: { state: 'absent', health: 'absent', artifact_count: 0, retained_count: 0, blocker_count: 0,
    retirable: false, fingerprint: '' },
  retire: () => Promise.resolve({ already_retired: false, moved_data_count: 1, moved_service_count: 1, retained_count: 2 }),
  picker: () => Promise.resolve('/home/owner/Archive'),
  entrypoint: { schema: 'quillmere.desktop-agentd-entrypoint.v1', agentd: { path: '/opt/q/quillmere-agentd',
    source: 'platform_default', state: 'verified' }, shell_kind: 'posix' },
  status: { relay_authenticated: true, delivery_route_stalled: false, outbox_saturated: false, outbox_pressure: false },
};
const calls = [];
const shell = {
  core: {
    invoke(command, args = {}) {
      calls.push({ command, args });
      switch (command) {
        case 'desktop_projection_snapshot':
          return Promise.resolve({ roster: [['a', 'Ada'], ['b', 'Bo'], ['c', 'Cy']].map(([orvik_id, display_name]) =>
            ({ orvik_id, display_name, status: 'on' })), default_orvik: 'a' });
        case 'desktop_daemon_liveness_batch': {
          const results = {};
          for (const id of args.orvikIds) {
            results[id] = { service: world.services[id] ?? 'unknown', keepalive: world.keepalive ? 'watching' : 'off',
              will_retry: world.keepalive };
          }
          return Promise.resolve({ results, checked_at_ms: Date.now() });
        }
        case 'desktop_agentd_status': return Promise.resolve(structuredClone(world.locator));
        case 'desktop_system_status': return Promise.resolve(structuredClone(world.status));
        case 'desktop_autostart_status': return Promise.resolve(structuredClone(world.autostart));
        case 'desktop_autostart_set':
          world.autostart.enabled = args.enabled;
          return Promise.resolve(structuredClone(world.autostart));
        case 'desktop_keepalive_status': return Promise.resolve({ enabled: world.keepalive });
        case 'desktop_keepalive_set':
          world.keepalive = args.enabled;
          return Promise.resolve({ enabled: world.keepalive });
        case 'desktop_repair_agentd': return Promise.resolve(structuredClone(world.repair));
        case 'desktop_orvik_service_start':
          if (world.startsComeUp) world.services[args.orvikId] = 'running';
          return Promise.resolve({ orvik_id: args.orvikId, spawn_attempted: true, status: {} });
        case 'desktop_legacy_runtime_inspect': return Promise.resolve(structuredClone(world.inventory));
        case 'desktop_legacy_runtime_retire': return world.retire(args);
        case 'desktop_agentd_entrypoint': return Promise.resolve(structuredClone(world.entrypoint));
        default: return Promise.reject(`Command ${command} not found`);
      }
    },
  },
  event: { listen: async () => () => {} },
  dialog: { open: (options) => { calls.push({ command: 'dialog', args: options }); return world.picker(); } },
};
installDom({ shell });

// The runtime keys as the page holds them before any module has asked anything.
const { state: firstState } = await import('../src/core/app-state.js');
const defaults = structuredClone({ agentdRuntime: firstState.agentdRuntime, autostart: firstState.autostart,
  keepalive: firstState.keepalive, legacyRuntime: firstState.legacyRuntime });
const { state, projectionStore, render, pageReady } = await import('../src/main.js');
// The page's store retries a failed read while its line is shown: stopped, the
// file ends with its last test instead of retrying for good.
after(() => projectionStore.stop());
await pageReady;
const panel = await import('../src/runtime/runtime-panel.js');
const { panelHooks, cancelAgentdStartingRecheck, loadAgentdEntrypoint, handoffRouteFor } = panel;
const { runtimeHooks } = await import('../src/runtime/ignition-hydration.js');
after(() => cancelAgentdStartingRecheck());

const count = (command) => calls.filter((call) => call.command === command).length;
const $ = (selector) => document.querySelector(selector);
function openSettings(group) {
  state.firstRun = { ...state.firstRun, routeSuspended: true };
  state.view = 'systems';
  state.systemsGroup = group;
  render();
}
const verdict = () => $('[data-runtime-verdict]');

test('before any answer the runtime keys claim nothing, and Keep my ORviks available reads on', () => {
  assert.deepEqual(defaults, {
    agentdRuntime: { status: null, error: '', loaded: false, loading: false, repairing: false, result: null,
      startingChecks: 0, startingTimedOut: false, repairError: '' },
    autostart: { enabled: false, supported: false, message: '', error: '', loaded: false, loading: false, saving: false,
      pending: null },
    keepalive: { enabled: true, error: '', loaded: false, loading: false, saving: false, pending: null },
    legacyRuntime: { inventory: null, receipt: null, error: '', loaded: false, loading: false, archiving: false },
  });
});

test('one orvik running of three: Ready, without Check status or Repair', async () => {
  await until(() => state.projection?.roster?.length === 3, 'the roster');
  openSettings('runtime');
  await until(() => state.daemonLiveness.checkedAtMs > 0 && state.agentdRuntime.loaded && !state.agentdRuntime.loading,
    'the first reads');
  await settle();
  assert.equal(verdict().dataset.runtimeVerdict, 'ready');
  assert.match(verdict().textContent, /Ready.*Not every ORvik is running — open an ORvik to start it\./);
  assert.equal($('[data-runtime-refresh]'), null);
  assert.equal($('[data-runtime-repair]'), null);
  assert.equal($('.runtime-delivery').dataset.deliveryState, 'working');
  assert.match($('.runtime-checked').textContent, /^Checked just now$/);
});

test('every orvik stopped while the locator keeps starting: Repair, never Checking once settled', async () => {
  world.services = { a: 'stopped', b: 'stopped', c: 'stopped' };
  world.locator.state = 'starting';
  click($('[data-runtime-refresh]') ?? document.body);
  panel.checkRuntimeStatus();
  await until(() => !state.daemonLiveness.checking && !state.agentdRuntime.loading
    && state.daemonLiveness.byId.a === 'stopped' && state.agentdRuntime.status?.state === 'starting', 'the re-read');
  render();
  assert.notEqual(panel.agentdStartingRecheckTimer, null, 'an unsettled read is re-checked');
  assert.equal(verdict().dataset.runtimeVerdict, 'action');
  assert.equal(verdict().dataset.state, 'repair');
  assert.equal($('[data-runtime-repair]').textContent, 'Repair');
  assert.equal($('[data-runtime-repair]').disabled, false);
  assert.equal($('[data-runtime-refresh]').textContent, 'Check status');
  cancelAgentdStartingRecheck();
  world.locator.state = 'ready';
});

test('a re-check of a starting service stops when the owner leaves for a route that shows no orvik', async () => {
  world.locator.state = 'starting';
  openSettings('runtime');
  await panel.loadAgentdRuntime(true);
  render();
  assert.notEqual(panel.agentdStartingRecheckTimer, null, 'Settings keeps its re-check');
  state.view = 'desktop';
  render();
  assert.equal(panel.agentdStartingRecheckTimer, null);
  const before = count('desktop_agentd_status');
  await new Promise((resolve) => setTimeout(resolve, 1_200));
  assert.equal(count('desktop_agentd_status'), before, 'no re-read after the owner left');
  world.locator.state = 'ready';
  openSettings('runtime');
  await panel.loadAgentdRuntime(true);
});

test('Repair starts every stopped orvik one by one and words what it measured afterwards', async () => {
  const startsBefore = count('desktop_orvik_service_start');
  click($('[data-runtime-repair]'));
  assert.equal($('[data-runtime-repair]').textContent, 'Repairing…');
  await until(() => !state.agentdRuntime.repairing, 'the repair');
  assert.equal(count('desktop_orvik_service_start') - startsBefore, 3);
  assert.equal(state.agentdRuntime.result.status, 'running');
  render();
  assert.equal($('[data-repair-status]').textContent, 'Quillmere is running on this device.');
  assert.equal(state.toast, null, 'no toast while the owner is on Advanced');

  // One of two stays stopped: partial, naming it; gone once it reads running.
  world.services = { a: 'running', b: 'stopped', c: 'stopped' };
  world.startsComeUp = false;
  await panel.applyAgentdRepair();
  const result = state.agentdRuntime.result;
  assert.deepEqual([result.status, result.message, result.nextAction], ['partial',
    "Bo and Cy didn't start. Your other ORviks are running.",
    "Open each of them to try again. If it still doesn't start, copy the diagnostic summary below."]);
  world.services = { a: 'running', b: 'running', c: 'running' };
  await panel.checkRuntimeStatus();
  await until(() => state.daemonLiveness.byId.b === 'running', 'the next batch');
  render();
  assert.equal(state.agentdRuntime.result, null, 'a result that no longer holds is dropped');
  assert.equal($('[data-repair-status]'), null);
  world.startsComeUp = true;
});

test('Repair away from Advanced toasts; Repair during a removal does nothing', async () => {
  world.repair = { status: 'needs_installer', message: '', url: 'https://quillmere.app/download' };
  state.systemsGroup = 'connect';
  await panel.applyAgentdRepair();
  assert.deepEqual(state.toast, { title: 'Installer needed', body: 'Open the installer to continue.', tone: 'amber' });
  state.toast = null;
  world.repair = { status: 'installed' };
  panelHooks.uninstallMutationAdmissionLocked = () => true;
  const before = count('desktop_repair_agentd');
  await panel.applyAgentdRepair();
  assert.equal(count('desktop_repair_agentd'), before);
  panelHooks.uninstallMutationAdmissionLocked = () => false;
});

test('no orvik: Settings keeps its empty state with the service panel under it', async () => {
  const snapshot = state.projection;
  state.projection = { ...snapshot, roster: [] };
  state.agentdRuntime.result = null;
  const cases = [
    ['missing', 'install', 'missing', 'Needs action', 'Open installer'],
    ['ready', 'ready', 'ready', 'Ready', null],
    ['not_running', 'action', 'repair', 'Needs action', 'Repair'],
  ];
  for (const [locator, verdictState, tone, label, action] of cases) {
    state.agentdRuntime.status = { state: locator };
    openSettings('runtime');
    assert.ok($('[data-destination-empty="systems"]'), 'the empty state stays');
    assert.equal($('[data-settings-list]'), null);
    const shown = verdict();
    assert.deepEqual([shown.dataset.runtimeVerdict, shown.dataset.state, shown.querySelector('strong').textContent],
      [verdictState, tone, label], locator);
    assert.equal($('[data-runtime-repair]')?.textContent ?? null, action, locator);
    assert.ok($('#keepalive-toggle') && $('#autostart-toggle'), 'the residency switches come with it');
  }
  state.agentdRuntime.status = { state: 'missing' };
  render();
  assert.equal($('.runtime-actions a[target="_blank"]').getAttribute('href'), 'https://quillmere.app/downloads/');

  // Before the first snapshot there is no verdict to give.
  state.projection = null;
  render();
  assert.equal(verdict(), null);
  state.projection = snapshot;
  await panel.loadAgentdRuntime(true);
});

// The settings are switches: on is what `aria-checked` says.
const isOn = (control) => control.getAttribute('aria-checked') === 'true';

test('start at login: unsupported and off cannot be turned on, on can be turned off, and the answer wins', async () => {
  openSettings('runtime');
  await until(() => state.autostart.loaded && !state.autostart.loading, 'the start-at-login read');
  render();
  const box = () => $('#autostart-toggle');
  assert.equal(box().disabled, true);
  assert.equal(isOn(box()), false);
  assert.match(box().closest('.runtime-switch').textContent, /isn't available for this copy/);

  world.autostart = { enabled: true, supported: false, message: 'Move it first.' };
  await panel.loadAutostartStatus(true);
  assert.equal(box().disabled, false, 'turning it off stays possible');
  assert.equal(isOn(box()), true);
  click(box());
  assert.equal(state.autostart.pending, false);
  assert.equal(box().disabled, true, 'no second change while saving');
  assert.equal(isOn(box()), false, 'the asked-for value shows while it is saved');
  await until(() => !state.autostart.saving, 'the change');
  assert.deepEqual(calls.filter((c) => c.command === 'desktop_autostart_set').at(-1).args, { enabled: false });
  assert.equal(isOn(box()), false);

  // The application refuses: the switch shows what it reports, not the request.
  world.autostart = { enabled: false, supported: true, message: '' };
  await panel.loadAutostartStatus(true);
  const original = shell.core.invoke;
  shell.core.invoke = (command, args) => (command === 'desktop_autostart_set'
    ? Promise.reject('Quillmere couldn\'t change the start-at-login setting. Please try again.') : original(command, args));
  click(box());
  await until(() => !state.autostart.saving, 'the refused change');
  shell.core.invoke = original;
  assert.equal(isOn(box()), false);
  assert.match(box().closest('.runtime-switch').textContent, /couldn't change the start-at-login setting/);
});

test('turning Keep my ORviks available off re-reads the roster at once', async () => {
  openSettings('runtime');
  await until(() => state.keepalive.loaded && !state.daemonLiveness.checking, 'the keep-available read');
  render();
  assert.equal(isOn($('#keepalive-toggle')), true);
  const before = count('desktop_daemon_liveness_batch');
  click($('#keepalive-toggle'));
  assert.equal(isOn($('#keepalive-toggle')), false, 'the asked-for value shows while it is saved');
  assert.equal($('#keepalive-toggle').disabled, true);
  await until(() => !state.keepalive.saving && count('desktop_daemon_liveness_batch') > before, 'the change and re-read');
  await until(() => !state.daemonLiveness.checking, 'the batch');
  assert.deepEqual(calls.filter((c) => c.command === 'desktop_keepalive_set').at(-1).args, { enabled: false });
  assert.equal(isOn($('#keepalive-toggle')), false);
  assert.deepEqual(Object.values(state.daemonLiveness.keepaliveById), ['off', 'off', 'off']);
});

test('the old local service: nothing found takes no space; archiving asks a folder and reports', async () => {
  openSettings('updates');
  await until(() => state.legacyRuntime.loaded, 'the inspect');
  render();
  assert.equal($('[data-legacy-runtime]'), null);

  world.inventory = { state: 'present', health: 'readable', blocker_count: 0, retirable: true, fingerprint: FP };
  await panel.loadLegacyRuntime(true);
  assert.equal($('[data-legacy-runtime]').dataset.legacyRuntime, 'available');
  assert.equal($('[data-legacy-runtime-archive]').textContent, 'Archive old local service…');

  world.picker = () => Promise.resolve('');
  await panel.archiveLegacyRuntime();
  assert.equal(count('desktop_legacy_runtime_retire'), 0);
  assert.equal(state.legacyRuntime.error, '', 'a cancelled picker changes nothing');

  world.picker = () => Promise.resolve('/home/owner/Archive');
  world.inventory = { state: 'retired', health: 'absent', blocker_count: 0, retirable: false, fingerprint: '' };
  click($('[data-legacy-runtime-archive]'));
  await until(() => count('desktop_legacy_runtime_retire') === 1 && !state.legacyRuntime.archiving, 'the archive');
  assert.deepEqual(calls.find((c) => c.command === 'desktop_legacy_runtime_retire').args,
    { archiveDir: '/home/owner/Archive', acknowledge: FP });
  assert.deepEqual(calls.filter((c) => c.command === 'dialog').at(-1).args,
    { directory: true, title: 'Choose a folder for the old local service archive', multiple: false });
  assert.equal(state.toast.title, 'Old local service archived');
  assert.match($('[data-legacy-runtime]').textContent, /Archived 2 old items\. Kept 2 current items in place\./);

  // A refusal: the owner reads why, nothing else.
  world.inventory = { state: 'present', health: 'readable', blocker_count: 0, retirable: true, fingerprint: FP };
  await panel.refreshLegacyRuntime();
  world.retire = () => Promise.reject('old local service archive: inventory changed since inspect');
  await panel.archiveLegacyRuntime();
  assert.equal(state.legacyRuntime.error, 'The old local service changed after the check. Check again, then try once more.');
  state.toast = null;
});

test('the old local service without a folder picker', async () => {
  const dialog = shell.dialog;
  delete shell.dialog;
  state.legacyRuntime.error = '';
  render();
  assert.match($('[data-legacy-runtime]').textContent, /Archiving is available in the installed app\./);
  assert.equal($('[data-legacy-runtime-archive]'), null);
  await panel.archiveLegacyRuntime();
  assert.equal(state.legacyRuntime.error, 'Folder selection is not available right now. Try again.');
  shell.dialog = dialog;
});

test('the entry point: another schema is refused and re-asked only after 5 s', async () => {
  let now = 1_000_000;
  const realNow = runtimeHooks.now;
  runtimeHooks.now = () => now;
  // The connect card drawn at start-up read the entry point already; this test starts unread.
  state.agentdEntrypoint = { entrypoint: null, loading: false, loaded: false, at: 0, error: '' };
  world.entrypoint = { ...world.entrypoint, schema: 'quillmere.desktop-agentd-entrypoint.v2' };
  assert.equal(await loadAgentdEntrypoint(), null);
  assert.equal(handoffRouteFor().shellAvailable, null);
  const before = count('desktop_agentd_entrypoint');
  now += 4_000;
  await loadAgentdEntrypoint();
  assert.equal(count('desktop_agentd_entrypoint'), before);
  now += 1_000;
  world.entrypoint = { ...world.entrypoint, schema: 'quillmere.desktop-agentd-entrypoint.v1' };
  await loadAgentdEntrypoint();
  assert.equal(count('desktop_agentd_entrypoint'), before + 1);
  assert.deepEqual(handoffRouteFor(), { toolsVisible: false, shellAvailable: true, binaryPath: '/opt/q/quillmere-agentd',
    binaryVerified: true, shellKind: 'posix', shellCommandLine: '' });
  now += 60_000;
  await loadAgentdEntrypoint();
  assert.equal(count('desktop_agentd_entrypoint'), before + 1, 'an accepted answer is kept');
  runtimeHooks.now = realNow;
});
