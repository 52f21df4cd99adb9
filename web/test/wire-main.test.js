// The main module's wiring, loaded whole in a jsdom document over a fake
// shell script API: the owner lines follow each publication and a task
// observation repaints; leaving the starter guide is saved; the read-retry
// driver wraps each paint and answers Try again; the decision hooks reach
// the store; the New orvik screen's role boxes are sized after each paint
// off Chats and on a resize. The app tick and the standing poll are mocked intervals, so
// nothing runs by itself.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, until } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

function deferred() {
  let resolve;
  const promise = new Promise((res) => { resolve = res; });
  return { promise, resolve };
}

// Answers that a test takes over are parked here until it releases them.
const parked = new Map();
const park = (command) => {
  const gate = deferred();
  parked.set(command, gate);
  return gate;
};
const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', status: 'online' }], default_orvik: 'a' };
const QUEUED_ORDER = { note_id: 'n1', direction: 'order', body: 'Check the build', created_at: 100 };
const TASK_ANSWER = {
  version: 1, orvik_id: 'a', root_scope: 'root-1', observed_generation: { epoch: 'e1', sequence: '1' },
  tasks: [{ task_id: 'n1', delivery: { still_needs_delivery: true, signal: null,
    observed_generation: { epoch: 'e1', sequence: '1' } }, owner_state: null, target: { kind: 'orvik' },
  launch: null, launch_unsupported: false }],
  candidates: [],
};
let catalogAnswer = () => Promise.reject(new Error('skill catalog offline'));
const taskGate = park('desktop_owner_task_projection');

const shell = fakeShell((command, args) => {
  const gate = parked.get(command);
  if (gate) return gate.promise.then((answer) => (typeof answer === 'function' ? answer(args) : answer));
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_owner_line_since': return Promise.resolve({ entries: [QUEUED_ORDER] });
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_skill_catalog': return catalogAnswer(args);
    case 'desktop_pairing_request_decide':
      return Promise.reject(args.requestId === 'busy'
        ? { kind: 'typed', code: 'rate_limited', provenance: 'pre_gate', wait_seconds: 2, legacy_message: 'rate limited' }
        : new Error('the reply was lost'));
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, projectionStore, readRetry, pageReady } = await import('../src/main.js');
// The page's store retries a failed read while its line is shown: stopped, the
// file ends with its last test instead of retrying for good.
after(() => projectionStore.stop());
await pageReady;
const { frameHooks } = await import('../src/frame/frame.js');
const { dispatchHooks } = await import('../src/frame/dispatch.js');
const { FIRST_RUN_KEY } = await import('../src/core/first-run-model.js');

const calls = (command) => shell.calls.filter((call) => call.command === command);
const paintedTheme = () => document.documentElement.getAttribute('data-theme');
function pressable(attributes) {
  const button = document.createElement('button');
  for (const [name, value] of Object.entries(attributes)) button.setAttribute(name, value);
  document.body.append(button);
  return button;
}

test('a publication loads the roster owner lines, and a task observation repaints', async () => {
  await until(() => calls('desktop_owner_task_projection').length === 1, 'the queued task to be observed');
  // The first-orvik ask repaints when it answers; it must be over first.
  await until(() => state.defaultOrvik.phase === 'has_orviks', 'the first-orvik ask to answer');
  assert.deepEqual(calls('desktop_owner_line_since')[0].args.orvikId, 'a');
  assert.deepEqual(calls('desktop_owner_task_projection')[0].args, { orvikId: 'a', taskIds: ['n1'] });
  assert.deepEqual(state.ownerLines.a.map((row) => row.note_id), ['n1']);
  // Changed without a repaint: only the observation's hook can paint it.
  const before = paintedTheme();
  state.theme = before === 'day' ? 'dark' : 'day';
  parked.delete('desktop_owner_task_projection');
  taskGate.resolve(structuredClone(TASK_ANSWER));
  await until(() => paintedTheme() === state.theme, 'the observation to repaint');
});

test('leaving the starter guide through the rail is saved as seen', async () => {
  assert.ok(document.querySelector('[data-screen-root="starter-guide"]'), 'an unseen first run shows the guide');
  assert.equal(JSON.parse(localStorage.getItem(FIRST_RUN_KEY)).seen, false);
  click(document.querySelector('.nav-item[data-nav="desktop"]'));
  const record = JSON.parse(localStorage.getItem(FIRST_RUN_KEY));
  assert.equal(record.seen, true, 'a restart does not bring the guide back');
  assert.equal(record.showAgain, false);
  assert.equal(state.view, 'desktop');
  assert.ok(document.querySelector('[data-screen-root="desktop"]'));
});

test('each paint is one read-retry pass: a key no longer drawn stops retrying', async () => {
  let drawing = true;
  const askCatalog = () => { if (drawing) readRetry.loadSkillCatalog('a'); };
  frameHooks.afterPaint.push(askCatalog);
  try {
    dispatchHooks.render();
    await until(() => state.prof.skillCatalog?.a?.retryPending === true, 'the failed read to arm its retry');
    assert.equal(calls('desktop_skill_catalog').length, 1);
    assert.match(state.prof.skillCatalog.a.error, /skill catalog offline|skills aren't readable/);
    drawing = false;
    dispatchHooks.render();
    assert.equal(state.prof.skillCatalog.a.retryPending, false, 'leaving the key cancels its retry');
  } finally {
    frameHooks.afterPaint.splice(frameHooks.afterPaint.indexOf(askCatalog), 1);
  }
});

test('Try again reads the pressed key at once', async () => {
  catalogAnswer = () => Promise.resolve({ skills: [{ name: 'triage' }] });
  const before = calls('desktop_skill_catalog').length;
  const button = pressable({ 'data-cv-readretry': 'skill-catalog:a' });
  click(button);
  await until(() => state.prof.skillCatalog.a.rows?.length === 1, 'the retried read to land');
  assert.equal(calls('desktop_skill_catalog').length, before + 1);
  assert.deepEqual(calls('desktop_skill_catalog').at(-1).args, { orvikId: 'a' });
  assert.equal(state.prof.skillCatalog.a.error, '');
  button.remove();
});

test('the decision hooks reach the store: check again and dismiss', async () => {
  assert.equal(await projectionStore.pairingRequestDecide('a', 'busy', 'approve'), null);
  const held = projectionStore.getWriteState('a', 'busy', 'pairing');
  assert.equal(held.retryPermission, 'manual');
  const checked = await dispatchHooks.readBackWrite({ orvikId: 'a', target: 'busy', operation: 'pairing' });
  assert.equal(checked, held, 'a settled record is answered as it stands');

  click(pressable({ 'data-decision-dismiss': '', 'data-decision-orvik': 'a', 'data-decision-target': 'busy',
    'data-decision-operation': 'pairing' }));
  assert.equal(projectionStore.getWriteState('a', 'busy', 'pairing'), null, 'the notice was put away');
});

test('a decision settled by its readback repaints through the write hook', async () => {
  // Another orvik: the busy answer above left a cooldown on the first one.
  const readback = park('desktop_pairing_requests');
  assert.equal(await projectionStore.pairingRequestDecide('b', 'r2', 'approve'), null);
  assert.equal(projectionStore.getWriteState('b', 'r2', 'pairing').outcome, 'unknown');
  await until(() => calls('desktop_pairing_requests').length === 1, 'the automatic readback');
  state.theme = paintedTheme() === 'day' ? 'dark' : 'day';
  readback.resolve({ requests: [], recent_incoming_requests: [{ request_id: 'r2', state: 'approved' }] });
  await until(() => projectionStore.getWriteState('b', 'r2', 'pairing').outcome === 'succeeded', 'the settlement');
  assert.equal(paintedTheme(), state.theme, 'the settled card was repainted');
});

test('Chats clicked from another screen paints once, with the workspace it shows already asked for', async () => {
  assert.equal(state.view, 'desktop');
  state.selectedOrvikId = 'a';
  const painted = [];
  const count = (routeKey) => painted.push([routeKey, state.workspaceSubscription?.targetId ?? '']);
  frameHooks.afterPaint.push(count);
  try {
    click(document.querySelector('.nav-item[data-nav="chats"]'));
  } finally {
    frameHooks.afterPaint.splice(frameHooks.afterPaint.indexOf(count), 1);
  }
  assert.deepEqual(painted, [['chats', 'a']], 'one paint, drawn with the workspace subscription it asked for');
  assert.ok(document.querySelector('[data-screen-root="chats"]'));
});

test('a role box is sized to its words after a paint off Chats and on a resize, and left alone on Chats', () => {
  const view = state.view;
  const box = document.createElement('textarea');
  box.className = 'recruit-card-box';
  document.body.append(box);
  let reads = 0;
  Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => {
    reads += 1;
    return box.value.split('\n').length * 20;
  } });
  try {
    state.view = 'chats';
    dispatchHooks.render();
    assert.deepEqual([reads, box.style.height], [0, ''], 'a paint of Chats measures no role box');
    state.view = 'desktop';
    dispatchHooks.render();
    assert.equal(box.style.height, '20px');
    box.value = 'one\ntwo';
    window.dispatchEvent(new window.Event('resize'));
    assert.equal(box.style.height, '40px');
  } finally {
    box.remove();
    state.view = view;
    dispatchHooks.render();
  }
});

test('once the features are in, every route has its screen and every Settings row its panel', async () => {
  // Last in the file: drawing every screen here reads what the screens read.
  // A second copy of the screens module has no feature in it: it draws what a
  // route or a row shows when its feature never registered.
  const wired = await import('../src/frame/screens.js');
  const bare = await import('../src/frame/screens.js?bare');
  const { systemsTabs } = await import('../src/frame/navigation.js');
  const routes = Object.keys(wired.viewScreens).filter((route) => route !== 'systems'
    && wired.viewScreens[route]() === bare.viewScreens[route]());
  const rows = [...systemsTabs().map((row) => row.id).filter((id) => id !== 'account'), wired.DEVICE_SERVICE_PANEL]
    .filter((row) => wired.systemsGroupBody(row) === '');
  assert.deepEqual({ routes, rows }, { routes: [], rows: [] });
});
