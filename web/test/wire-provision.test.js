// The provisioning wiring of the main module: on a fresh computer the first
// snapshot fails, which starts exactly one automatic pass; a failed pass puts
// the set-up panel above the first-run screen, and its button runs the pass
// again.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, until } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

let provisionAnswer = { status: 'failed', action: 'install', detail: 'copy failed', provisioning: { reason_code: 'runtime_missing' } };
const shell = fakeShell((command) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.reject('The local service is not reachable right now.');
    case 'desktop_provision_agentd': return Promise.resolve(structuredClone(provisionAnswer));
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, projectionStore, pageReady } = await import('../src/main.js');
// The page's store retries a failed read while its line is shown: stopped, the
// file ends with its last test instead of retrying for good.
after(() => projectionStore.stop());
await pageReady;
const calls = (command) => shell.calls.filter((call) => call.command === command);

test('a failing first snapshot starts one pass, and its failure is logged and shown with a retry', async () => {
  await until(() => state.provision.phase === 'failed', 'the automatic pass to fail');
  assert.equal(calls('desktop_provision_agentd').length, 1);
  const logged = calls('desktop_append_diagnostic').map((call) => call.args);
  assert.ok(logged.some((args) => args.surface === 'provisioning' && String(args.line).startsWith('provision failed: status=failed')),
    JSON.stringify(logged));

  // Later publications never start another automatic pass.
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(calls('desktop_provision_agentd').length, 1);

  // The set-up panel stands above the first-run screen while the pass failed.
  const { frameHooks } = await import('../src/frame/frame.js');
  const screen = frameHooks.firstRunScreen('starter-guide');
  assert.match(screen, /data-form="failed"/);
  const holder = document.createElement('div');
  holder.innerHTML = screen;
  document.body.append(holder);
  provisionAnswer = { status: 'ready', action: 'keep' };
  click(holder.querySelector('[data-provision-retry]'));
  await until(() => calls('desktop_provision_agentd').length === 2, 'the retry to run the pass again');
  await until(() => state.provision.phase !== 'running', 'the retry to settle');
  assert.doesNotMatch(frameHooks.firstRunScreen('starter-guide'), /data-form="running"/);
});
