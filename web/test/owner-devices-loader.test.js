// The phones list's loader and publisher over a fake shell: tickets keep the
// newest read by set-off, a lazy read recovers once, teammates ask again,
// missing pairing requests are carried, Check status toasts its summary; the
// Team sync retry and the panel's markup.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, settle, until } from './frame-harness.js';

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
const dom = installDom({ shell });
after(() => dom.window.close());

const { state } = await import('../src/core/app-state.js');
const devices = await import('../src/devices/owner-devices.js');
const panel = await import('../src/devices/owner-device-panel.js');
const { replaceRegion } = await import('../src/frame/dom-morph.js');
const { activateShellView } = await import('../src/frame/navigation.js');
const { actionClickDispatcher, dispatchHooks } = await import('../src/frame/dispatch.js');
const { systemsGroupNav } = await import('../src/frame/screens.js');
const { OWNER_DEVICE_TEAM_SYNC_POLL_MS } = await import('../src/devices/owner-device-team-sync-model.js');
// The phones as the page installs them: their Settings row stops its Team
// sync poll when the owner leaves it.
(await import('../src/devices/owner-devices-install.js')).installOwnerDevices({ dispatchHooks });
// The panel as the page paints it into a region, its rows drawn into their list.
function paintedPanel() {
  const region = document.createElement('div');
  replaceRegion(region, panel.ownerDevicePanelMarkup());
  return region;
}

const calls = (command) => shell.calls.filter((call) => call.command === command);
const list = (rows, extra = {}) => ({ data: { devices: rows, ...extra }, runtime_acquisition: { state: 'available' } });
const phone = (id, presence = 'online') => ({ id, name: `Phone ${id}`, status: 'active', presence });
const NOT_RUNNING = JSON.stringify({ state: 'failed', category: 'not_running', message: 'The local service is not running.',
  next_action: 'Open Advanced in Settings to start it again.' });

beforeEach(() => {
  world = {};
  shell.calls.length = 0;
  state.ownerDevices = {};
  state.ownerDeviceTeamSync = {};
  state.ownerLink = {};
  state.toast = null;
  devices.ensureOwnerDeviceState();
});

test('a read that finds the phones as they stood repaints nothing outside the phones panel; the panel repaints each read', async () => {
  const { installRepaint } = await import('../src/core/app-state.js');
  let paints = 0;
  installRepaint(() => { paints += 1; });
  const view = state.view;
  try {
    const read = async (rows, where = 'chats', group = 'pair') => {
      state.view = where;
      state.systemsGroup = group;
      world.desktop_owner_device_list = list(rows);
      const before = paints;
      await devices.loadOwnerDevices(true, false);
      return paints - before;
    };
    assert.equal(await read([phone('p1')]), 1, 'the first list is drawn');
    assert.equal(await read([phone('p1')]), 0, 'the same phones read again repaint nothing');
    assert.equal(await read([phone('p1', 'offline')]), 1, 'a phone that went offline repaints');
    assert.equal(await read([phone('p1', 'offline')], 'systems'), 1, 'the phones panel draws the read itself');
    assert.equal(await read([phone('p1', 'offline')], 'systems', 'account'), 0,
      'another group of Settings repaints only for a change it shows');
  } finally {
    state.view = view;
    installRepaint(() => {});
  }
});

test('a read set off before a later publication is refused', async () => {
  const slow = deferred();
  world.desktop_owner_device_list = () => slow.promise;
  const poll = devices.loadOwnerDevices(true, false);
  assert.equal(devices.publishOwnerDeviceRead({ devices: [phone('removed-by-write')] }, { probe: false }), true);
  slow.resolve(list([phone('stale')]));
  await poll;
  assert.equal(state.ownerDevices.payload.devices[0].id, 'removed-by-write');
  assert.equal(devices.failOwnerDeviceRead('late'), false, 'a failure without a ticket is refused');
});

test('a lazy read recovers once; a forced read asks once with its own recover', async () => {
  world.desktop_owner_device_list = (args) => (args.recover ? Promise.resolve(list([phone('a')])) : Promise.reject(NOT_RUNNING));
  await devices.loadOwnerDevices(false);
  assert.deepEqual(calls('desktop_owner_device_list').map((call) => call.args), [{ recover: false }, { recover: true }]);
  shell.calls.length = 0;
  await devices.loadOwnerDevices(true, false);
  assert.deepEqual(calls('desktop_owner_device_list').map((call) => call.args), [{ recover: false }]);
  assert.equal(state.ownerDevices.payload, null);
  assert.match(state.ownerDevices.error, /not running/);
});

test('the panel strip of a stopped service offers what is running allows, the way the other Settings strips do', async (t) => {
  const kept = { projection: state.projection, daemonLiveness: state.daemonLiveness };
  t.after(() => Object.assign(state, kept));
  state.projection = { roster: [{ orvik_id: 'a', display_name: 'Ada' }, { orvik_id: 'b', display_name: 'Bo' }], default_orvik: 'a' };
  const stopped = JSON.stringify({ ...JSON.parse(NOT_RUNNING), subject_orvik_id: 'a', subject_display_name: 'Ada' });
  world.desktop_owner_device_list = () => Promise.reject(stopped);
  const scope = "Only Ada is affected — this doesn't touch your other ORviks.";
  // readings of Ada and Bo; the way forward; its button; whether the scope line stands
  const cases = [
    [{ a: 'stopped', b: 'running' }, 'Start Ada again.', '[data-orvik-service-start="a"]', true],
    [{ a: 'stopped', b: 'stopped' }, 'Open Advanced in Settings to start it again.', '[data-cv-jumpsystems="runtime"]', false],
  ];
  for (const [byId, step, button, scoped] of cases) {
    world.desktop_daemon_liveness_batch = { results: Object.entries(byId).map(([orvik_id, service]) => ({ orvik_id, service })) };
    state.daemonLiveness = { ...kept.daemonLiveness, byId, checkedAtMs: Date.now(), attemptedAtMs: Date.now() };
    await devices.loadOwnerDevices(true, false);
    const strip = paintedPanel().querySelector('.runtime-acquisition[data-runtime-surface="owner_device"]');
    const what = JSON.stringify(byId);
    assert.ok(strip.textContent.includes(step), `${what}: ${strip.textContent}`);
    assert.ok(strip.querySelector(button), `${what}: its button`);
    assert.equal(strip.querySelectorAll('button').length, 1, `${what}: one way forward`);
    assert.equal(strip.textContent.includes(scope), scoped, `${what}: the scope line`);
    assert.doesNotMatch(strip.textContent, /Last checked|Not checked yet/, `${what}: no last-checked line`);
  }
});

test('teammates ask again after a read without them; requests are carried when missing', async () => {
  const first = deferred();
  world.desktop_owner_device_list = (args) => (args.teammates ? Promise.resolve(list([phone('a')]))
    : first.promise);
  const plain = devices.loadOwnerDevices(true, false);
  const withTeam = devices.loadOwnerDevices({ force: false, teammates: true });
  first.resolve(list([phone('a')], { pairing_requests: [{ request_id: 'r1' }] }));
  await plain;
  await withTeam;
  assert.deepEqual(calls('desktop_owner_device_list').map((call) => call.args), [{ recover: false }, { recover: false, teammates: true }]);
  assert.deepEqual(state.ownerDevices.payload.pairing_requests, [{ request_id: 'r1' }], 'a read without the array keeps them');
  world.desktop_owner_device_list = list([phone('a')], { pairing_requests: [] });
  await devices.loadOwnerDevices(true, false);
  assert.deepEqual(state.ownerDevices.payload.pairing_requests, [], 'an empty array clears them');
});

test('opening a Direct line reads the list lazily with teammates: once loaded with them, opening again reads nothing', async () => {
  const { chatsHooks } = await import('../src/conversations/chats-hooks.js');
  world.desktop_owner_device_list = list([phone('a')]);
  await chatsHooks.loadOwnerDevices();
  await chatsHooks.loadOwnerDevices();
  await chatsHooks.loadOwnerDevices();
  assert.deepEqual(calls('desktop_owner_device_list').map((call) => call.args), [{ recover: false, teammates: true }]);
});

test('Check status reads the list first and toasts the summary of the read it started', async () => {
  world.desktop_owner_device_list = list([phone('a'), phone('b', 'offline')]);
  world.desktop_system_status = { data: { relay_authenticated: true, delivery_route_stalled: false } };
  world.desktop_owner_device_reconcile_jobs = { data: { status: 'listed', jobs: [], incomplete: false, unavailable_count: 0 } };
  const reads = ['desktop_owner_device_list', 'desktop_system_status', 'desktop_owner_device_reconcile_jobs'];
  await devices.checkOwnerDeviceStatus();
  await settle();
  assert.deepEqual(shell.calls.map((call) => call.command).filter((command) => reads.includes(command)), reads,
    'the list, then the link health and Team sync');
  assert.deepEqual(state.toast, { title: 'Status checked', body: 'Status checked — 1 of 2 phones are still offline.', tone: 'green' });
  assert.equal(state.ownerDevices.freshness.generation, 1);
  assert.deepEqual(calls('desktop_owner_device_list').at(-1).args, { recover: true });
  assert.deepEqual(calls('desktop_owner_device_reconcile_jobs').map((call) => call.args), [{ recover: false }]);
  const sources = state.ownerDevices.freshness.sources;
  assert.deepEqual([sources.runtime.state, sources.devices.state, sources.link.state], ['ok', 'attention', 'ok']);
});

test('a failed job shows Review 1 ORvik and Retry sends one revive', async () => {
  state.view = 'systems';
  state.systemsGroup = 'pair';
  const coverage = { projection_version: 1, targets: [{ orvik_id: 'o1', state: 'pending' }] };
  world.desktop_owner_device_list = list([{ ...phone('p1'), coverage }]);
  world.desktop_system_status = { data: { relay_authenticated: true, delivery_route_stalled: false } };
  world.desktop_owner_device_reconcile_jobs = { data: { jobs: [{ job_id: 'j1', kind: 'pair', device_id: 'p1', orvik_id: 'o1', state: 'failed', updated_at_ms: 3 }] } };
  world.desktop_owner_device_reconcile_job_revive = { data: { status: 'revived' } };
  await devices.loadOwnerDevices(true, false);
  await devices.loadOwnerDeviceTeamSync(true, false);
  const drawn = paintedPanel();
  assert.deepEqual([...drawn.querySelectorAll('[data-team-sync-toggle]')].map((button) => button.textContent), ['Review 1 ORvik']);
  const check = drawn.querySelector('button[data-owner-device-check]');
  assert.deepEqual([check.getAttribute('aria-label'), check.textContent.startsWith('Check status')],
    ['Check the status of your phones', true]);
  assert.match(drawn.textContent, /Linked devices/);
  await devices.retryOwnerDeviceTeamSyncTargets([{ retryId: 'j1', orvikId: 'o1' }]);
  assert.deepEqual(calls('desktop_owner_device_reconcile_job_revive').map((call) => call.args), [{ jobId: 'j1', orvikId: 'o1' }]);
  assert.deepEqual(state.toast, { title: 'Sync restarted', body: 'Quillmere is syncing that ORvik to your phone again.', tone: 'green' });
  // The owner leaves Settings: the poll of the phone still syncing stops.
  activateShellView('desktop');
});

test('leaving the Linked devices row, for another row or another view, stops its Team sync poll', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const coverage = { projection_version: 1, targets: [{ orvik_id: 'o1', state: 'pending' }] };
  world.desktop_owner_device_list = list([{ ...phone('p1'), coverage }]);
  world.desktop_owner_device_reconcile_jobs = { data: { jobs: [{ job_id: 'j1', kind: 'pair', device_id: 'p1',
    orvik_id: 'o1', state: 'running', updated_at_ms: 3 }] } };
  const settingsRow = (id) => {
    document.body.innerHTML = systemsGroupNav(state.systemsGroup);
    return actionClickDispatcher({ target: document.querySelector(`[data-systems-group-select="${id}"]`) });
  };
  const jobReads = () => calls('desktop_owner_device_reconcile_jobs').length;
  const ways = [
    // [how the owner leaves the row and comes back within the poll's wait, polls]
    ['stays on the row', async () => {}, 1],
    ['another row and back', async () => { await settingsRow('backup'); await settingsRow('pair'); }, 0],
    ['another view and back', async () => {
      activateShellView('desktop');
      activateShellView('systems');
      await settingsRow('pair');
    }, 0],
  ];
  for (const [what, leaveAndReturn, polls] of ways) {
    state.view = 'systems';
    state.systemsGroup = 'pair';
    await devices.loadOwnerDevices(true, false);
    await devices.loadOwnerDeviceTeamSync(true, false);
    const before = jobReads();
    await leaveAndReturn();
    t.mock.timers.tick(OWNER_DEVICE_TEAM_SYNC_POLL_MS);
    assert.equal(jobReads() - before, polls, what);
    // What the poll set off lands before the next way is tried.
    await until(() => !state.ownerDeviceTeamSync.loading && !state.ownerDevices.loading, `${what}: the reads landed`);
  }
  activateShellView('desktop');
});

test('a retry that partly fails says so on its phone, and the re-reads that follow keep the sentence', async () => {
  state.view = 'systems';
  state.systemsGroup = 'pair';
  const coverage = { projection_version: 1, targets: [{ orvik_id: 'o1', state: 'pending' }, { orvik_id: 'o2', state: 'pending' }] };
  world.desktop_owner_device_list = list([{ ...phone('p1'), coverage }, { ...phone('p2'), coverage: { projection_version: 1,
    targets: [{ orvik_id: 'o1', state: 'failed' }] } }]);
  const job = (id, orvik) => ({ job_id: id, kind: 'pair', device_id: 'p1', orvik_id: orvik, state: 'failed', updated_at_ms: 3 });
  world.desktop_owner_device_reconcile_jobs = { data: { jobs: [job('j1', 'o1'), job('j2', 'o2')] } };
  world.desktop_owner_device_reconcile_job_revive = ({ jobId }) => (jobId === 'j1' ? Promise.resolve({ data: { status: 'already_active' } })
    : Promise.reject('The local service did not answer.'));
  await devices.loadOwnerDevices(true, false);
  await devices.loadOwnerDeviceTeamSync(true, false);
  state.ownerDeviceTeamSync.openDeviceIds = ['p1', 'p2'];
  const reads = calls('desktop_owner_device_reconcile_jobs').length;
  await devices.retryOwnerDeviceTeamSyncTargets([{ retryId: 'j1', orvikId: 'o1' }, { retryId: 'j2', orvikId: 'o2' }]);
  await devices.loadOwnerDeviceTeamSync(true, false);
  assert.ok(calls('desktop_owner_device_reconcile_jobs').length > reads, 'the jobs were read again');
  assert.equal(state.ownerDeviceTeamSync.error, '');
  const drawn = paintedPanel();
  const card = (id) => [...drawn.querySelectorAll('.team-sync-card')].find((one) => one.querySelector(`[data-team-sync-toggle="${id}"]`));
  assert.equal(card('p1').querySelector('.team-sync-retry-error')?.textContent, "1 ORvik couldn't be retried yet.");
  assert.doesNotMatch(card('p1').textContent, /Retry controls aren't available/);
  assert.equal(card('p2').querySelector('.team-sync-retry-error'), null, 'the other phone was not retried');
  // The owner leaves Settings: the poll of the phone still syncing stops.
  activateShellView('desktop');
});

test('forced team-sync reads queued behind one in flight keep any request to recover stopped orviks', async () => {
  const first = deferred();
  const answers = [first.promise];
  world.desktop_owner_device_reconcile_jobs = () => answers.shift() ?? Promise.resolve({ data: { jobs: [], incomplete: true } });
  const inFlight = devices.loadOwnerDeviceTeamSync(true, false);
  devices.loadOwnerDeviceTeamSync(true, true);
  devices.loadOwnerDeviceTeamSync(true, false);
  first.resolve({ data: { jobs: [] } });
  await inFlight;
  await until(() => calls('desktop_owner_device_reconcile_jobs').length === 3 && !state.ownerDeviceTeamSync.loading, 'the queued read');
  assert.deepEqual(calls('desktop_owner_device_reconcile_jobs').map((call) => call.args),
    [{ recover: false }, { recover: false }, { recover: true }]);
});

test('the quiet refresh reads the list and the link health while a phone write is in flight, spaced by its attempts', async () => {
  state.view = 'systems';
  state.systemsGroup = 'pair';
  world.desktop_owner_device_list = list([phone('a')]);
  world.desktop_system_status = { data: { relay_authenticated: true, delivery_route_stalled: false } };
  const start = Date.now();
  await devices.loadOwnerDevices(true, false);
  state.ownerDevices.lastCheckedAt = start - 20_000;
  const reads = () => calls('desktop_owner_device_list').length + calls('desktop_system_status').length;
  const before = reads();
  // A write in flight holds only the every-second poll, not this refresh.
  state.ownerDevices.busy = true;
  devices.ownerDeviceTick(start);
  assert.equal(reads(), before + 2, 'the list and the link health are read during the write');
  await until(() => !state.ownerDevices.loading && !state.ownerLink.loading, 'the quiet reads');
  devices.ownerDeviceTick(start + 5_000);
  assert.equal(reads(), before + 2, 'the next refresh waits for its spacing');
  devices.ownerDeviceTick(start + 16_000);
  assert.equal(reads(), before + 4);
  await until(() => !state.ownerDevices.loading && !state.ownerLink.loading, 'the second quiet reads');
  state.ownerDevices.busy = false;
  state.view = 'desktop';
});

test('a phone whose updates have not all reached it carries an amber Sync incomplete line with its one button', async () => {
  world.desktop_owner_device_list = list([{ ...phone('p1'), account_relation: 'different_account',
    home_mirror_status: { state: 'incomplete', reason: 'account_unavailable', missing_items: 2 } }]);
  await devices.loadOwnerDevices(true, false);
  const drawn = paintedPanel();
  const block = drawn.querySelector('.owner-device-mirror');
  assert.equal(block.querySelector('.owner-device-state[data-tone="amber"]')?.textContent, 'Sync incomplete');
  assert.equal(block.querySelector('span').textContent,
    "2 updates haven't reached this phone: the account service couldn't be reached. This computer keeps trying on its own.");
  assert.equal(block.querySelector('[data-owner-device-mirror="open_account"]').textContent, 'Check account');
  assert.match(drawn.textContent, /This phone uses a different account from this computer\./);
});

test('daemon texts are escaped in the panel', async () => {
  world.desktop_owner_device_list = list([{ id: 'x', name: '<img src=x onerror=alert(1)>', status: 'active', presence: 'online' }]);
  world.desktop_system_status = { data: { relay_authenticated: true, delivery_route_stalled: false,
    owner_device_reconciliation: { status: 'degraded', notice: '<b>bold</b>' } } };
  await devices.loadOwnerDevices(true, false);
  await devices.loadOwnerLinkHealth(true);
  const drawn = paintedPanel();
  assert.equal(drawn.querySelector('img, b'), null);
  assert.match(drawn.textContent, /<img src=x onerror=alert\(1\)>/, 'the name reads as its text');
  assert.match(drawn.textContent, /Needs attention/);
});

test('a verdict after Check status is a pill alone; what an amber one found is said once, where it was found', async () => {
  // The panel as the page wires it: its rows include the phones asking to pair.
  (await import('../src/devices/owner-device-flows.js')).installOwnerDevicePairingFlows();
  const signedIn = { relay_authenticated: true, delivery_route_stalled: false };
  const signedOut = { relay_authenticated: false, official_relay_refusal: 'authentication_required' };
  const signInSentence = "This computer isn't connected to Quillmere's service yet, so nothing can reach your phone right now. "
    + 'Settings → Account shows why and what you can do.';
  // what, rows, status report, pill tone, the sentence that stands exactly once (in its banner or notice), requests
  const cases = [
    ['a phone that needs a new code', [{ ...phone('a'), home_channel_refusal: 'home_relay_endpoint_mismatch' }], signedIn,
      'amber', ''],
    ['a phone whose connection only a new code repairs, and one still pairing',
      [{ ...phone('a', 'offline'), recovery_action: 'reconnect' },
        { ...phone('b'), home_channel_coverage: [{ status: 'applied', row_incarnation: 'r', authorization_epoch: 'e' }, { status: 'pending' }] }],
      signedIn, 'amber', ''],
    ['a computer not signed in, its phones online', [phone('a')], signedOut, 'amber', signInSentence],
    ['two phones away, the link degraded', [phone('a', 'offline'), phone('b', 'never')],
      { ...signedIn, owner_device_reconciliation: { status: 'degraded', notice: 'Phone access records are being checked again.' } },
      'amber', 'Phone access records are being checked again.'],
    ['a phone asking to pair, waiting for the owner', [phone('a')], signedIn, 'amber', '',
      [{ rendezvous: 'rv-1', state: 'waiting_for_home', name: 'Tablet' }]],
    ['every phone online, the computer signed in', [phone('a')], signedIn, 'green', ''],
  ];
  for (const [what, rows, status, tone, once, requests = []] of cases) {
    world.desktop_owner_device_list = list(rows, { pairing_requests: requests });
    world.desktop_system_status = { data: status };
    world.desktop_owner_device_reconcile_jobs = { data: { status: 'listed', jobs: [], incomplete: false, unavailable_count: 0 } };
    await devices.checkOwnerDeviceStatus();
    await until(() => !state.ownerDevices.loading && !state.ownerLink.loading, what);
    const drawn = paintedPanel();
    const line = drawn.querySelector('.owner-device-freshness');
    assert.equal(line.querySelector('.owner-device-pill')?.dataset.tone, tone, what);
    assert.equal(line.querySelector('.owner-device-pill').textContent, 'Checked just now', what);
    assert.equal(line.textContent, 'Checked just now', `${what}: no sentence under the pill`);
    if (once) assert.equal(drawn.textContent.split(once).length - 1, 1, `${what}: said once`);
  }
});
