// The AI apps tab wired into the real page: Settings lands on it, opening it
// reads the AI programs once, and a press on a row's Set up reaches the
// service through the document's own dispatcher.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, settle, until } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', status: 'online' }], default_orvik: 'a' };
const ROWS = [
  { host: 'claude-code', host_name: 'Claude Code', stage: 'connected_now', detected: true, next_action_kind: 'none' },
  { host: 'ed', host_name: 'Ed', stage: 'blocked', detected: true, next_action_kind: 'try_again',
    next_action: 'Try setting Ed up again.' },
];
const shell = fakeShell((command) => {
  if (command === 'desktop_projection_snapshot') return Promise.resolve(structuredClone(SNAPSHOT));
  if (command === 'desktop_host_integrations') return Promise.resolve(structuredClone(ROWS));
  return Promise.reject(`Command ${command} not found`);
});
installDom({ shell });

const { state, projectionStore, render, pageReady } = await import('../src/main.js');
// The page's store retries a failed read while its line is shown: stopped, the
// file ends with its last test instead of retrying for good.
after(() => projectionStore.stop());
await pageReady;
const calls = () => shell.calls.filter((call) => call.command === 'desktop_host_integrations');

test('opening Settings shows the AI apps tab and reads the AI programs once', async () => {
  await until(() => state.projection, 'the first snapshot');
  // The starter guide steps aside, as it does once the owner has left it.
  state.firstRun = { ...state.firstRun, routeSuspended: true };
  state.view = 'systems';
  state.systemsGroup = 'connect';
  render();
  await until(() => document.querySelector('[data-host-row="ed"]'), 'the rows to be drawn');
  assert.equal(calls().length, 1);
  const detail = document.querySelector('[data-settings-detail="connect"]');
  assert.ok(detail.querySelector('[data-connect-card]'));
  const status = (key) => detail.querySelector(`[data-host-row="${key}"] .host-status`).textContent;
  assert.deepEqual([status('claude-code'), status('ed')], ['Connected now', 'Setup stopped']);
  // Repaints while the card stays on screen read nothing more.
  render();
  await settle();
  assert.equal(calls().length, 1);
});

test("a row's Try again sets that program up through the document dispatcher", async () => {
  click(document.querySelector('[data-host-row="ed"] [data-host-action="setUp"]'));
  await until(() => calls().length === 2, 'the set-up call');
  assert.deepEqual(calls()[1].args, { setUp: 'ed' });
  await until(() => state.hostIntegrations.settingUpHost === '', 'the set-up to end');
});

test('the Settings list keeps its order, glyphs and hint; AI apps is the default and unknown jumps land there', async () => {
  const { systemsTabs, systemsJumpTarget, SYSTEMS_DEFAULT_TAB, SYSTEMS_TITLE } = await import('../src/frame/navigation.js');
  assert.deepEqual(systemsTabs().map((row) => [row.id, row.label, row.icon]), [
    ['account', 'Account', 'user'], ['pair', 'Linked devices', 'phone'], ['connect', 'AI apps', 'link'],
    ['notifications', 'Notifications', 'bell'], ['backup', 'Backup', 'backup'], ['runtime', 'Advanced', 'advanced'],
    ['updates', 'About & updates', 'updates']]);
  assert.equal(systemsTabs().find((row) => row.id === 'runtime').detail, 'Quillmere service, network');
  // The phones' hint counts the last list read, also once a visit marked it due again.
  const kept = state.ownerDevices;
  for (const [devices, hint] of [[null, ''], [{ loaded: false, payload: { devices: [{ status: 'active' }, { status: 'revoked' }] } }, '1 phone'],
    [{ loaded: true, payload: { devices: [{ status: 'active' }, { status: 'active' }] } }, '2 phones'],
    // A status word other than "revoked" counts as active, as the panel shows it.
    [{ loaded: true, payload: { devices: [{ status: 'pending' }, {}, { status: 'revoked' }] } }, '2 phones'],
    [{ loaded: true, payload: null }, '']]) {
    state.ownerDevices = devices;
    assert.equal(systemsTabs().find((row) => row.id === 'pair').detail, hint, hint || 'no list');
  }
  state.ownerDevices = kept;
  assert.deepEqual([SYSTEMS_DEFAULT_TAB, SYSTEMS_TITLE], ['connect', 'Settings']);
  for (const [group, lands] of [['install', 'updates'], ['pair', 'pair'], ['phones', 'connect'], ['', 'connect']]) {
    assert.equal(systemsJumpTarget(group), lands, group);
  }
});
