// The local service set-up: the recovery sentences, the three forms of the
// set-up panel, and one provisioning pass with its state and diagnostics.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import {
  PROVISIONING_RECOVERY_COPY, provisioningRecoveryCopy, recoveryCopyForReport, provisionFailureLine,
  initialProvisionState, runProvision, serviceSetupPanel, shouldStartAutomaticPass, DOWNLOADS_URL,
} from '../src/core/provision-model.js';

function draw(html) {
  const dom = new JSDOM(`<body>${html}</body>`);
  const section = dom.window.document.querySelector('section');
  return {
    form: section.dataset.form,
    heading: section.querySelector('h2').textContent,
    texts: [...section.querySelectorAll('p')].map((p) => p.textContent),
    buttons: [...section.querySelectorAll('button')].map((b) => ({ label: b.textContent, disabled: b.disabled })),
  };
}

test('recovery copy follows the reason, then the data-integrity fallback, then the general one', () => {
  const cases = [
    [{ reason_code: 'RUNTIME_STOPPED' }, PROVISIONING_RECOVERY_COPY.RUNTIME_STOPPED.message],
    [{ state: 'FAILED_DATA_INTEGRITY', reason_code: 'SOMETHING_NEW' }, "Quillmere can't safely open the saved workspace."],
    [{ state: 'FAILED', reason_code: 'SOMETHING_NEW' }, 'This usually resolves on a second try. Your data stays on this device.'],
    [{ reason_code: 'toString' }, 'This usually resolves on a second try. Your data stays on this device.'],
    [null, 'This usually resolves on a second try. Your data stays on this device.'],
  ];
  for (const [block, message] of cases) assert.equal(provisioningRecoveryCopy(block).message, message, JSON.stringify(block));
  assert.equal(recoveryCopyForReport({ install_removed_at_restart: true }).action, 'Restart this computer, then open Quillmere again.');
});

test('the set-up panel draws its three forms', () => {
  const running = draw(serviceSetupPanel({ provision: { phase: 'running', report: null } }));
  assert.equal(running.heading, 'Setting up Quillmere');
  assert.deepEqual(running.texts, ['Preparing your private workspace service.',
    'This runs once on first launch and takes a few seconds.', 'Setting things up…']);
  assert.equal(running.buttons.length, 0);

  const missing = draw(serviceSetupPanel({ provision: { phase: 'failed', report: { status: 'no_sidecar' } } }));
  assert.equal(missing.heading, 'Set up the Quillmere service');
  assert.equal(missing.texts[0], "This build doesn't include the bundled service.");
  assert.ok(missing.texts[1].includes(DOWNLOADS_URL));
  assert.deepEqual(missing.buttons, [{ label: 'Check again', disabled: false }]);

  const door = () => '<button type="button" data-action="diagnostics-door">Copy diagnostic summary</button>';
  const failed = draw(serviceSetupPanel({
    provision: { phase: 'failed', report: { status: 'failed', provisioning: { reason_code: 'RUNTIME_START_FAILED' }, detail: 'spawn /x: secret path' } },
    removalLocked: true, diagnosticsDoor: door,
  }));
  assert.equal(failed.heading, 'Almost there');
  assert.deepEqual(failed.texts, ["Quillmere couldn't finish setting up its background service.",
    "Quillmere couldn't start its background service.",
    'Try again. If it still cannot start, copy the diagnostic summary below.']);
  assert.deepEqual(failed.buttons, [{ label: 'Try again', disabled: true }, { label: 'Copy diagnostic summary', disabled: false }]);
  assert.ok(!serviceSetupPanel({ provision: { phase: 'failed', report: { detail: 'spawn /x: secret path' } } }).includes('secret path'));

  const restart = draw(serviceSetupPanel({ provision: { phase: 'failed', report: { status: 'failed', install_removed_at_restart: true } }, diagnosticsDoor: door }));
  assert.deepEqual(restart.buttons, [{ label: 'Check again', disabled: false }]);
});

function passDeps(answer, { healthy = true } = {}) {
  const calls = { diagnostics: [], invoked: [], renders: 0, hostReads: [] };
  const deps = {
    provision: initialProvisionState(),
    invoke: async (args) => {
      calls.invoked.push(args);
      if (answer instanceof Error || typeof answer === 'string') throw answer;
      return answer;
    },
    render: () => { calls.renders += 1; },
    removalLocked: () => false,
    appendDiagnostic: (surface, line) => calls.diagnostics.push([surface, line]),
    logger: { warn() {} },
    refreshStore: async () => {},
    storeHealthy: () => healthy,
    loadHostIntegrations: (reason) => calls.hostReads.push(reason),
  };
  return { deps, calls };
}

test('a failed pass writes its diagnostics line under provisioning and never shows the detail', async () => {
  const report = {
    status: 'failed', action: 'diverged', service_state: 'runtime_ready', host_integration_state: 'unknown',
    provisioning: { state: '', reason_code: '' }, installed_build_diverges: true, install_removed_at_restart: false,
    detail: 'setup-helper returned no JSON',
  };
  const { deps, calls } = passDeps(report);
  assert.equal(await runProvision({}, deps), report);
  assert.equal(deps.provision.phase, 'failed');
  assert.deepEqual(calls.invoked, [{ hostIntegration: null, forceHostIntegration: false }]);
  assert.deepEqual(calls.diagnostics, [['provisioning',
    'provision failed: status=failed decision=diverged service_state=runtime_ready host_integration=unknown reason=none '
    + 'diverged=true removed_at_restart=false detail=setup-helper returned no JSON']]);
  assert.equal(provisionFailureLine(null),
    'provision failed: status=unknown decision=unknown service_state=unknown host_integration=unknown reason=none '
    + 'diverged=false removed_at_restart=false detail=');
});

test('pass outcomes: success with a healthy store, success with a broken store, a thrown command', async () => {
  const ok = passDeps({ status: 'provisioned', host_integration_state: 'router_ready' });
  ok.deps.provision.connectRequested = true;
  await runProvision({ hostIntegration: 'claude-code', forceHostIntegration: true }, ok.deps);
  assert.equal(ok.deps.provision.phase, 'done');
  assert.equal(ok.deps.provision.connectRequested, false);
  assert.deepEqual(ok.calls.hostReads, ['connected']);
  assert.deepEqual(ok.calls.diagnostics, []);

  const broken = passDeps({ status: 'provisioned' }, { healthy: false });
  await runProvision({ forceHostIntegration: true }, broken.deps);
  assert.equal(broken.deps.provision.phase, 'failed');
  assert.equal(broken.deps.provision.connectRequested, true);

  const thrown = passDeps(new Error('worker stopped'));
  assert.equal(await runProvision({}, thrown.deps), null);
  assert.deepEqual(thrown.calls.diagnostics, [['provisioning', 'provision error: worker stopped']]);
  const silent = passDeps({});
  silent.deps.invoke = async () => { throw {}; };
  await runProvision({}, silent.deps);
  assert.deepEqual(silent.calls.diagnostics, [['provisioning', 'provision threw']]);
});

test('no pass while one runs or while a removal holds the admission; one automatic pass only', async () => {
  const { deps, calls } = passDeps({ status: 'ready' });
  deps.provision.phase = 'running';
  assert.equal(await runProvision({}, deps), null);
  deps.provision.phase = 'failed';
  deps.removalLocked = () => true;
  assert.equal(await runProvision({}, deps), null);
  assert.equal(calls.invoked.length, 0);
  assert.equal(shouldStartAutomaticPass({ phase: 'idle' }, 'snapshot failed'), true);
  assert.equal(shouldStartAutomaticPass({ phase: 'failed' }, 'snapshot failed'), false);
  assert.equal(shouldStartAutomaticPass({ phase: 'idle' }, ''), false);
});
