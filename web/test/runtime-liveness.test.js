// The page's liveness cache and what hangs off it: the batch rules, the
// keepalive event, a roster card's Start, the strip's way forward, and the
// re-reads when the default orvik's service comes back. Over a fake shell
// script API that answers as the application does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle } from './frame-harness.js';

const services = {};
const keepalive = {};
let batchGate = null;
let batchFails = false;
let startAnswer = () => Promise.resolve({ orvik_id: 'a', spawn_attempted: true, status: {} });
const listeners = {};
const calls = [];

function batchAnswer(ids) {
  const results = {};
  for (const id of ids) results[id] = { service: services[id] ?? 'unknown', keepalive: keepalive[id] ?? 'watching',
    will_retry: true };
  return { results, checked_at_ms: clock.now };
}
const clock = { now: 1_700_000_000_000 };
const shell = {
  core: {
    invoke(command, args) {
      calls.push({ command, args });
      if (command === 'desktop_daemon_liveness_batch') {
        if (batchFails) return Promise.reject('service liveness worker stopped: boom');
        const answer = batchAnswer(args.orvikIds);
        return batchGate ? batchGate.then(() => answer) : Promise.resolve(answer);
      }
      if (command === 'desktop_orvik_service_start') return startAnswer(args);
      return Promise.reject(`Command ${command} not found`);
    },
  },
  event: {
    listen: async (name, handler) => {
      (listeners[name] ??= []).push(handler);
      return () => {};
    },
  },
};
installDom({ shell });

const { state } = await import('../src/core/app-state.js');
const hydration = await import('../src/runtime/ignition-hydration.js');
const {
  runtimeHooks, loadDaemonLiveness, requestDaemonLivenessRefresh, acceptDaemonLiveness, localServiceRunningFor,
  startOrvikService, runtimeStripNextStep, runtimeAcquisitionStatus, failRuntimeAcquisition, completeRuntimeAcquisition,
  probeWithRecoverRetry, beginRuntimeAcquisition, teammateNeedsStart,
} = hydration;
runtimeHooks.now = () => clock.now;

const batches = () => calls.filter((call) => call.command === 'desktop_daemon_liveness_batch');
const roster = (rows) => {
  state.projection = { roster: rows.map(([orvik_id, display_name, extra = {}]) => ({ orvik_id, display_name, ...extra })),
    default_orvik: rows[0]?.[0] ?? '' };
};
function resetCache() {
  Object.assign(state.daemonLiveness, { byId: {}, keepaliveById: {}, willRetryById: {}, attentionById: {}, starting: {},
    checking: false, refreshRequested: false, checkedAtMs: 0, attemptedAtMs: 0 });
}

test('a batch is accepted whole: phases normalised, attention kept, archived orviks never asked', async () => {
  roster([['a', 'Ada'], ['b', 'Bo'], ['z', 'Zed', { archived: true }]]);
  resetCache();
  acceptDaemonLiveness({ data: { results: {
    a: { service: 'running', keepalive: 'sleeping', will_retry: 'yes' },
    b: { service: 'crashed', keepalive: 'attention', will_retry: false, attention: '  Bo refused again; parked.  ' },
  }, checked_at_ms: 0 } }, 42);
  assert.deepEqual(state.daemonLiveness.byId, { a: 'running', b: 'unknown' });
  assert.deepEqual(state.daemonLiveness.keepaliveById, { a: 'watching', b: 'attention' });
  assert.deepEqual(state.daemonLiveness.willRetryById, { a: false, b: false });
  assert.deepEqual(state.daemonLiveness.attentionById, { b: 'Bo refused again; parked.' });
  assert.equal(state.daemonLiveness.checkedAtMs, 42);

  resetCache();
  services.a = 'running';
  await loadDaemonLiveness(true);
  assert.deepEqual(batches().at(-1).args, { orvikIds: ['a', 'b'] });
});

test('forced reads during a batch collapse into exactly one more batch', async () => {
  roster([['a', 'Ada']]);
  resetCache();
  let release;
  batchGate = new Promise((resolve) => { release = resolve; });
  const before = batches().length;
  const first = loadDaemonLiveness(true);
  requestDaemonLivenessRefresh();
  requestDaemonLivenessRefresh();
  assert.equal(state.daemonLiveness.refreshRequested, true);
  batchGate = null;
  release();
  await first;
  await settle();
  assert.equal(batches().length, before + 2);
  assert.equal(state.daemonLiveness.checking, false);
});

test('a failing batch is silent, keeps the old readings and is not re-sent within 3 s', async () => {
  roster([['a', 'Ada']]);
  resetCache();
  services.a = 'stopped';
  await loadDaemonLiveness(true);
  const stamp = state.daemonLiveness.checkedAtMs;
  batchFails = true;
  clock.now += 61_000;
  const before = batches().length;
  await loadDaemonLiveness(false);
  assert.equal(batches().length, before + 1);
  assert.equal(state.daemonLiveness.byId.a, 'stopped');
  assert.equal(state.daemonLiveness.checkedAtMs, stamp, 'the failed batch leaves the honest age');
  assert.equal(state.toast, null);
  clock.now += 2_000;
  await loadDaemonLiveness(false);
  assert.equal(batches().length, before + 1, 'no re-send on every repaint');
  clock.now += 1_500;
  await loadDaemonLiveness(false);
  assert.equal(batches().length, before + 2);
  batchFails = false;
});

test('a stale or unknown reading says nothing about the local service', () => {
  roster([['a', 'Ada'], ['b', 'Bo']]);
  resetCache();
  acceptDaemonLiveness({ results: { a: { service: 'stopped' }, b: { service: 'unknown' } }, checked_at_ms: clock.now });
  const cases = [['a', 0, false], ['a', 61_000, null], ['b', 0, null], ['', 0, null], ['x', 0, null]];
  for (const [id, later, expected] of cases) assert.equal(localServiceRunningFor(id, clock.now + later), expected, `${id}+${later}`);
});

test('the strip’s way forward depends on what is measured', () => {
  const notRunning = { state: 'failed', category: 'not_running', subject_orvik_id: '', subject_display_name: 'Ada' };
  roster([['a', 'Ada'], ['b', 'Bo']]);
  const cases = [
    ['every orvik stopped', { a: 'stopped', b: 'stopped' }, {}, { kind: 'runtime' }],
    ['another runs, the default offers Start', { a: 'stopped', b: 'running' }, {},
      { kind: 'teammate', id: 'a', name: 'Ada', label: 'Start', busy: false }],
    ['another runs, the default is starting', { a: 'stopped', b: 'running' }, { a: 'starting' }, { kind: 'wait' }],
    ['another runs, the default is parked', { a: 'stopped', b: 'running' }, { a: 'attention' },
      { kind: 'teammate', id: 'a', name: 'Ada', label: 'Try again', busy: false }],
  ];
  for (const [name, readings, phases, expected] of cases) {
    resetCache();
    acceptDaemonLiveness({ results: Object.fromEntries(Object.entries(readings).map(([id, service]) =>
      [id, { service, keepalive: phases[id] ?? 'watching' }])), checked_at_ms: clock.now });
    assert.deepEqual(runtimeStripNextStep(notRunning), expected, name);
  }
  // A workspace gone from this computer is never offered a start.
  roster([['a', 'Ada', { workspace_missing: true }], ['b', 'Bo']]);
  assert.equal(teammateNeedsStart(state.projection.roster[0]), false);

  roster([['a', 'Ada'], ['b', 'Bo']]);
  resetCache();
  acceptDaemonLiveness({ results: { a: { service: 'stopped' }, b: { service: 'running' } }, checked_at_ms: clock.now });
  failRuntimeAcquisition('network', JSON.stringify({ category: 'not_running', subject_display_name: 'Ada' }));
  const html = runtimeAcquisitionStatus('network');
  const box = document.createElement('div');
  box.innerHTML = html;
  assert.equal(box.querySelector('.runtime-next-step').textContent, 'Start Ada again.');
  assert.equal(box.querySelector('[data-orvik-service-start]').getAttribute('data-orvik-service-start'), 'a');
  assert.match(box.textContent, /Only Ada is affected/);
});

test('a surface read misses once quietly, then tries with acquisition', async () => {
  const asked = [];
  const value = await probeWithRecoverRetry(async (acquire) => {
    asked.push(acquire);
    if (!acquire) throw new Error('not running');
    return { mode: 'relay', runtime_acquisition: { state: 'recovered' } };
  });
  assert.deepEqual(asked, [false, true]);
  assert.equal(completeRuntimeAcquisition('network', value).state, 'recovered');
  const cases = [[['first', 'second'], 'second'], [['first', ''], 'first'], [['first', null], 'first']];
  for (const [[one, two], expected] of cases) {
    let n = 0;
    await assert.rejects(probeWithRecoverRetry(async () => { n += 1; throw n === 1 ? one : two; }),
      (error) => error === expected);
  }
  state.runtimeAcquisition.network = { state: 'failed', category: 'unreachable', message: 'x' };
  beginRuntimeAcquisition('network');
  assert.deepEqual(state.runtimeAcquisition.network, { state: 'loading', category: 'unreachable', message: 'x' });
});

test('the default orvik coming back re-reads only the Settings surfaces that failed for runtime reasons', async () => {
  roster([['a', 'Ada'], ['b', 'Bo']]);
  resetCache();
  const reread = [];
  runtimeHooks.surfaceLoaders = Object.fromEntries(['network', 'owner_device', 'offline_update']
    .map((surface) => [surface, (force) => reread.push([surface, force])]));
  runtimeHooks.loadOwnerLine = (id, force) => reread.push(['owner_line', id, force]);
  runtimeHooks.loadCollaboration = (id, force) => reread.push(['collaboration', id, force]);
  state.ownerLineErrors = { a: 'failed' };
  state.runtimeAcquisition.network = { state: 'failed', category: 'not_running' };
  state.runtimeAcquisition.owner_device = { state: 'failed', category: 'permission' };
  state.runtimeAcquisition.offline_update = { state: 'available' };
  acceptDaemonLiveness({ results: { a: { service: 'stopped' }, b: { service: 'stopped' } } });
  acceptDaemonLiveness({ results: { a: { service: 'stopped' }, b: { service: 'running' } } });
  await settle();
  assert.deepEqual(reread, [['collaboration', 'b', true]], 'another orvik never re-reads Settings');
  reread.length = 0;
  acceptDaemonLiveness({ results: { a: { service: 'running' }, b: { service: 'running' } } });
  await settle();
  assert.deepEqual(reread, [['owner_line', 'a', true], ['collaboration', 'a', true], ['network', true]]);
  runtimeHooks.surfaceLoaders = {};
});

test('Start on a card: one request at a time, a refusal toasts once, and the cache is re-read', async () => {
  roster([['a', 'Ada']]);
  resetCache();
  let release;
  startAnswer = () => new Promise((_, reject) => { release = () => reject({ category: 'health_timeout',
    message: 'Ada took too long to start.' }); });
  const pending = startOrvikService(' a ');
  assert.equal(state.daemonLiveness.starting.a, true);
  await startOrvikService('a');
  assert.equal(calls.filter((c) => c.command === 'desktop_orvik_service_start').length, 1);
  const before = batches().length;
  release();
  await pending;
  await settle();
  assert.deepEqual(state.toast, { title: "Ada didn't start", body: 'Ada took too long to start.', tone: 'danger' });
  assert.equal(state.daemonLiveness.starting.a, undefined);
  assert.equal(batches().length, before + 1);

  startAnswer = () => Promise.reject('spawn /home/x/.quillmere/bin failed: ENOENT');
  await startOrvikService('ghost');
  assert.deepEqual(state.toast, { title: "This ORvik didn't start",
    body: "Quillmere couldn't start this ORvik. Open it to try again, or check Settings.", tone: 'danger' });
  state.toast = null;
});

test('a keepalive event re-reads the cache, and the liveness reader wires that once', async () => {
  roster([['a', 'Ada']]);
  resetCache();
  await loadDaemonLiveness(true);
  const handlers = listeners['desktop-keepalive://changed'];
  assert.equal(handlers.length, 1, 'wired once');
  await loadDaemonLiveness(true);
  assert.equal(listeners['desktop-keepalive://changed'].length, 1);
  const before = batches().length;
  state.toast = null;
  for (const handler of handlers) handler({ event: 'desktop-keepalive://changed', payload: {} });
  await settle();
  assert.equal(batches().length, before + 1);
  assert.equal(state.toast, null, 'the liveness reader shows nothing');
});

test('the update notice listener is wired once and turns each notice into one toast of its tone', () => {
  const wiredBefore = listeners['desktop-keepalive://changed']?.length ?? 0;
  hydration.wireOrvikUpdateNotices();
  hydration.wireOrvikUpdateNotices();
  const handlers = listeners['desktop-keepalive://changed'].slice(wiredBefore);
  assert.equal(handlers.length, 1, 'wired once');
  const cases = [
    [{ orvik_update_notice: ' Updated 2 of your ORviks. ', orvik_update_attention: true },
      { title: 'Your ORviks', body: 'Updated 2 of your ORviks.', tone: 'amber' }],
    [{ orvik_update_notice: 'Updated 1 of your ORviks to the latest version.', orvik_update_attention: false },
      { title: 'Your ORviks', body: 'Updated 1 of your ORviks to the latest version.', tone: 'green' }],
    [{ orvik_update_notice: '1 of your ORviks is busy and will update when it finishes.' },
      { title: 'Your ORviks', body: '1 of your ORviks is busy and will update when it finishes.', tone: 'green' }],
    [{ orvik_update_notice: 'Updated 3 of your ORviks.', orvik_update_attention: 'true' },
      { title: 'Your ORviks', body: 'Updated 3 of your ORviks.', tone: 'green' }],
    [{}, null],
    [{ orvik_update_notice: '   ', orvik_update_attention: true }, null],
    [{ orvik_update_notice: 7 }, null],
  ];
  for (const [payload, toast] of cases) {
    state.toast = null;
    handlers[0]({ event: 'desktop-keepalive://changed', payload });
    assert.deepEqual(state.toast, toast, JSON.stringify(payload));
  }
  state.toast = null;
});
