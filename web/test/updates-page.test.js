// About & updates in a jsdom document over a fake shell script API: the
// reads behind the version card, the manual check with its least duration
// and toast, the command-line copy card's confirm step and switch, the move
// to Applications from the banner, and the diagnostic copy.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, settle, until as untilHolds } from './frame-harness.js';

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const MATCH = { state: 'match', binary_sha256: 'ab'.repeat(32), doctor_exit_code: null, setup_status_exit_code: null };
const CURRENT = { state: 'current', trusted_manifest: true, latest_version: '0.1.58', agentd_version: '0.1.58',
  signature_status: 'verified', url: 'https://quillmere.app/downloads/', message: 'Quillmere is up to date.' };

// Each command answers from `world`; a function there decides per call.
let world = {};
const shell = fakeShell((command, args) => {
  const answer = world[command];
  if (answer === undefined) return Promise.reject(`Command ${command} not found`);
  return typeof answer === 'function' ? answer(args) : Promise.resolve(structuredClone(answer));
});
installDom({ shell });

const { state } = await import('../src/core/app-state.js');
const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
const { createAboutUpdatesPage } = await import('../src/provision/about-updates-page.js');

installEventDispatch();
const app = document.getElementById('app');
let toasts = [];
let diagnostics = [];
let provisions = 0;
let clipboard = { writes: [], refuse: false };
let page;
let draw = () => '';
// The page's clock and waits: time moves only when a test moves it.
let clock = 0;
let sleeps = [];

const calls = (command) => shell.calls.filter((call) => call.command === command);
const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? '';
const verdict = () => app.querySelector('[data-version-verdict]')?.getAttribute('data-version-verdict');
const until = (condition, what) => untilHolds(condition, what, { pollMs: 0 });

beforeEach(() => {
  for (const key of ['installVerify', 'updateCheck', 'versionCheck', 'cliAlignment', 'installLocation']) state[key] = {};
  state.versionNudgeDismissed = false;
  state.uninstall = {};
  world = {
    desktop_verify_install: MATCH,
    desktop_update_check: CURRENT,
    desktop_cli_alignment_status: { state: 'in_step', reason: '', app_version: '0.1.58', newer_version: '' },
    desktop_install_location_status: { state: 'installed', should_offer_move: false, message: '' },
  };
  shell.calls.length = 0;
  toasts = [];
  diagnostics = [];
  provisions = 0;
  clipboard = { writes: [], refuse: false };
  clock = 1_000_000;
  sleeps = [];
  dispatchHooks.featureCases.length = 0;
  page = createAboutUpdatesPage({
    state,
    render: () => { app.innerHTML = draw(); },
    appendDiagnostic: (surface, line) => diagnostics.push([surface, line]),
    toast: (title, body, tone) => toasts.push({ title, body, tone }),
    writeClipboard: async (value) => {
      if (clipboard.refuse) throw new Error('denied');
      clipboard.writes.push(value);
    },
    userAgent: () => 'Mozilla/5.0 (X11; Linux x86_64)',
    now: () => clock,
    sleep: (ms) => new Promise((resolve) => { sleeps.push({ ms, resolve }); }),
    runProvision: () => { provisions += 1; },
  });
  dispatchHooks.featureCases.push(...page.featureCases);
  draw = () => page.versionUpdatesPanel() + page.cliAlignmentPanel();
});

test('the card reads both once, says Checking until both answered, and never Up to date early', async () => {
  const verify = deferred();
  world.desktop_verify_install = () => verify.promise;
  app.innerHTML = draw();
  await until(() => state.updateCheck.loaded, 'the update check');
  app.innerHTML = draw();
  assert.equal(verdict(), 'checking');
  assert.match(text(app), /Quillmere is checking this copy and the official release list\./);
  assert.equal(text(app.querySelector('[data-version-check]')), 'Checking…', 'a read runs');
  verify.resolve(MATCH);
  await until(() => verdict() === 'up_to_date', 'the verdict');
  assert.match(text(app.querySelector('[data-version-installed]')), /^Installed v0\.1\.58 · build [0-9a-f]+$/);
  assert.match(text(app.querySelector('[data-version-checked]')), /^Last checked \d\d:\d\d:\d\d\.$/);
  assert.ok(app.querySelector('[data-diagnostic-disclosure] [data-diagnostic-copy]'), 'folded under Support details');
  app.innerHTML = draw();
  await settle();
  assert.equal(calls('desktop_verify_install').length, 1, 'an unforced read runs once');
  assert.equal(calls('desktop_update_check').length, 1);
});

test('failed reads feed the verdict with the fallback sentences; the support control opens', async () => {
  world.desktop_verify_install = () => Promise.reject(new Error(''));
  world.desktop_update_check = () => Promise.reject(new Error(''));
  await Promise.all([page.loadInstallVerify(), page.loadUpdateCheck()]);
  assert.equal(state.installVerify.error, "Quillmere couldn't check this installation just now. Try again.");
  assert.equal(state.updateCheck.error, "Quillmere couldn't check for updates just now. Try again.");
  assert.equal(state.installVerify.payload, null);
  app.innerHTML = draw();
  assert.equal(verdict(), 'unable_to_check');
  assert.equal(app.querySelector('[data-diagnostic-disclosure]'), null, 'shown openly, not folded');
  assert.ok(app.querySelector('[data-diagnostic-copy]'));
});

test('a manual check forces the three reads, stays visible for 500 ms and ends with a Checked toast', async () => {
  await Promise.all([page.loadInstallVerify(), page.loadUpdateCheck(), page.loadCliAlignment()]);
  state.cliAlignment.result = { status: 'aligned', reason: '', detail: '' };
  app.innerHTML = draw();
  const started = clock;
  const verify = deferred();
  world.desktop_verify_install = () => verify.promise;
  click(app.querySelector('[data-version-check]'));
  const button = app.querySelector('[data-version-check]');
  assert.equal(text(button), 'Checking…');
  assert.equal(button.getAttribute('aria-disabled'), 'true');
  assert.equal(text(app.querySelector('[data-version-check-progress]')), 'Checking for updates…');
  assert.equal(state.cliAlignment.result, null, 'the last switch result is cleared');
  click(app.querySelector('[data-version-check]'));
  // The answers come 40 ms in: the check waits out the other 460 ms.
  clock += 40;
  verify.resolve(MATCH);
  await until(() => sleeps.length === 1, 'the wait for the least duration');
  assert.equal(sleeps[0].ms, 460);
  assert.deepEqual(toasts, [], 'no toast before 500 ms');
  assert.equal(text(app.querySelector('[data-version-check]')), 'Checking…');
  clock += 460;
  sleeps[0].resolve();
  await until(() => toasts.length === 1, 'the toast');
  assert.deepEqual(toasts[0], { title: 'Checked', body: "You're up to date.", tone: 'green' });
  for (const command of ['desktop_verify_install', 'desktop_update_check', 'desktop_cli_alignment_status']) {
    assert.equal(calls(command).length, 2, `${command} read again, once`);
  }
  assert.equal(state.versionCheck.checking, false);
  assert.equal(state.versionCheck.checkedAt, started + 500);
  assert.equal(text(app.querySelector('[data-version-check]')), 'Check for updates');
});

test('a manual check waits for a read that was already running and names its cause', async () => {
  const slow = deferred();
  world.desktop_update_check = () => slow.promise;
  const first = page.loadUpdateCheck();
  const check = page.runVersionUpdatesCheck();
  clock += 600;
  for (let i = 0; i < 20; i += 1) await settle();
  assert.equal(toasts.length, 0, 'still waiting for the running read');
  assert.equal(calls('desktop_update_check').length, 1, 'the forced read was dropped');
  slow.resolve({ ...CURRENT, state: 'offline_unknown', trusted_manifest: false, signature_status: 'unavailable' });
  await Promise.all([first, check]);
  assert.equal(sleeps.length, 0, 'a check that already took 500 ms waits no longer');
  assert.deepEqual(toasts[0], { title: 'Checked', body: "Still can't reach the official release list. Your install is unchanged.",
    tone: 'amber' });
});

test('the command-line switch is sent only from the confirm step, with the confirmation word', async () => {
  world.desktop_cli_alignment_status = { state: 'alignable', reason: '', app_version: '0.1.58', newer_version: '' };
  const switching = deferred();
  world.desktop_align_cli = () => switching.promise;
  await page.loadCliAlignment();
  app.innerHTML = draw();
  assert.equal(text(app.querySelector('[data-cli-alignment-title]')), 'Command line out of step');
  click(app.querySelector('[data-cli-align-start]'));
  await settle();
  assert.equal(calls('desktop_align_cli').length, 0, 'the offer only opens the confirm step');
  click(app.querySelector('[data-cli-align-cancel]'));
  await settle();
  assert.equal(app.querySelector('[data-cli-alignment-confirm]'), null);
  click(app.querySelector('[data-cli-align-start]'));
  await settle();
  click(app.querySelector('[data-cli-align-confirm]'));
  await settle();
  assert.equal(text(app.querySelector('[data-cli-align-confirm]')), 'Switching…');
  click(app.querySelector('[data-cli-align-confirm]'));
  await settle();
  assert.deepEqual(calls('desktop_align_cli').map((call) => call.args), [{ acknowledge: 'align-command-line-copy' }]);

  world.desktop_cli_alignment_status = { state: 'in_step', reason: '', app_version: '0.1.58', newer_version: '' };
  switching.resolve({ data: { status: 'aligned', reason: '', detail: '/x now holds the release bytes' } });
  await until(() => state.cliAlignment.status?.state === 'in_step', 'the status read after the switch');
  assert.equal(text(app.querySelector('[data-cli-alignment-title]')), 'Command line switched');
  assert.equal(provisions, 1, 'provisioning runs again from the new copy');
  assert.deepEqual(diagnostics, [['provisioning',
    'command-line copy alignment: status=aligned reason=none detail=/x now holds the release bytes']]);
  assert.doesNotMatch(text(app), /holds the release bytes/, 'the detail never reaches the screen');
});

test('a refused or failed switch: its own words, the fallback sentence, and Check again', async () => {
  world.desktop_cli_alignment_status = { state: 'alignable', reason: '', app_version: '0.1.58', newer_version: '' };
  world.desktop_align_cli = { status: 'refused', reason: 'not_diverged', detail: 'not offered: in_step ' };
  await page.loadCliAlignment();
  world.desktop_cli_alignment_status = { state: 'in_step', reason: '', app_version: '0.1.58', newer_version: '' };
  await page.runCliAlignment();
  await until(() => !state.cliAlignment.loading, 'the re-read');
  app.innerHTML = draw();
  assert.equal(text(app.querySelector('[data-cli-alignment-title]')), 'Already in step', 'shown although the status hides the card');
  assert.equal(provisions, 0);

  world.desktop_align_cli = () => Promise.reject(new Error(''));
  await page.runCliAlignment();
  await until(() => !state.cliAlignment.loading, 'the re-read');
  app.innerHTML = draw();
  assert.equal(text(app.querySelector('[data-cli-alignment-body]')),
    "Quillmere couldn't switch the command line just now. Nothing was changed.");
  assert.deepEqual(diagnostics.map(([, line]) => line), ['command-line copy alignment: status=refused reason=not_diverged detail=not offered: in_step ']);
  const before = calls('desktop_cli_alignment_status').length;
  click(app.querySelector('[data-cli-align-recheck]'));
  await until(() => calls('desktop_cli_alignment_status').length === before + 1, 'the forced read');
  await settle();
  assert.equal(app.querySelector('[data-cli-alignment-card]'), null, 'in step, no result, no error: hidden');
});

test('no switch while a removal holds the mutation admission', async () => {
  world.desktop_cli_alignment_status = { state: 'alignable', reason: '', app_version: '0.1.58', newer_version: '' };
  world.desktop_align_cli = { status: 'aligned', reason: '', detail: '' };
  await page.loadCliAlignment();
  // The lock as the flag says it, and as a tracked removal still finishing says it.
  for (const uninstall of [{ mutationAdmissionLocked: true },
    { pendingReportPath: '/h/r/result.json', result: { status: 'finalizing', state: 'continuing' } }]) {
    state.uninstall = uninstall;
    state.cliAlignment.confirming = false;
    app.innerHTML = draw();
    assert.equal(app.querySelector('[data-cli-align-start]').disabled, true);
    state.cliAlignment.confirming = true;
    await page.runCliAlignment();
    assert.equal(calls('desktop_align_cli').length, 0);
  }
});

test('the banner offers the move, shows a failure under it, and a move result until Got it', async () => {
  draw = () => page.installBanner('chats');
  world.desktop_install_location_status = { state: 'unmoved', should_offer_move: true,
    message: 'Quillmere is running from a temporary location. Move it to your Applications folder to finish installing.' };
  app.innerHTML = draw();
  await until(() => app.querySelector('[data-install-banner="move"]'), 'the move offer');
  assert.match(text(app), /Finish installing Quillmere/);

  world.desktop_move_to_applications = { status: 'not_applicable',
    message: "Quillmere isn't running from an installable copy, so there's nothing to move." };
  click(app.querySelector('[data-install-move]'));
  await until(() => app.querySelector('[role="alert"]'), 'the move error');
  assert.equal(text(app.querySelector('[role="alert"]')), "Quillmere isn't running from an installable copy, so there's nothing to move.");

  world.desktop_move_to_applications = () => Promise.reject(new Error(''));
  await page.runMoveToApplications();
  assert.match(state.installLocation.moveError, /^Quillmere couldn't move itself automatically\./);

  world.desktop_move_to_applications = { status: 'moved', installed_path: '', replaced_existing: true, message: '' };
  click(app.querySelector('[data-install-move]'));
  await until(() => app.querySelector('[data-install-banner="moved"]'), 'the moved banner');
  assert.match(text(app), /Quillmere is installed/);
  click(app.querySelector('[data-install-dismiss]'));
  await settle();
  assert.equal(app.querySelector('[data-install-banner]'), null, 'Got it dismisses for this run');
});

test('already installed removes the banner for this run; the version nudge has its own Dismiss', async () => {
  draw = () => page.installBanner('chats');
  world.desktop_install_location_status = { state: 'unmoved', should_offer_move: true, message: '' };
  world.desktop_move_to_applications = { status: 'already_installed', message: '' };
  world.desktop_update_check = { ...CURRENT, state: 'update_available', latest_version: '0.1.60' };
  app.innerHTML = draw();
  await until(() => app.querySelector('[data-install-banner="move"]'), 'the move offer');
  click(app.querySelector('[data-install-move]'));
  await until(() => app.querySelector('[data-install-banner="version"]'), 'the nudge after the move offer left');
  assert.match(text(app), /A newer version of Quillmere is available \(v0\.1\.60\)\./);
  click(app.querySelector('[data-version-nudge-dismiss]'));
  await settle();
  assert.equal(app.querySelector('[data-install-banner]'), null);
});

test('on a first-run route the banner does not read the update check', async () => {
  world.desktop_install_location_status = { state: 'unmoved', should_offer_move: true, message: '' };
  draw = () => page.installBanner('starter-setup');
  app.innerHTML = draw();
  await until(() => state.installLocation.loaded, 'the location read');
  assert.equal(calls('desktop_update_check').length, 0);
  assert.match(page.installBanner('starter-setup'), /data-install-banner="move"/);
});

test('the diagnostic copy writes the safe summary; a refused clipboard says so', async () => {
  world.desktop_verify_install = { ...MATCH, binary_sha256: '/home/owner/.local/bin/quillmere-agentd' };
  state.provision = { phase: 'failed', report: { provisioning: { state: 'FAILED_RUNTIME', reason_code: 'RUNTIME_STOPPED' } } };
  state.legacyRuntime = { inventory: { state: 'present' } };
  await Promise.all([page.loadInstallVerify(), page.loadUpdateCheck()]);
  app.innerHTML = draw();
  click(app.querySelector('[data-diagnostic-copy]'));
  await until(() => toasts.length === 1, 'the toast');
  assert.deepEqual(toasts[0], { title: 'Copied', tone: 'green',
    body: 'A safe summary is on your clipboard: versions, status codes and checksums — never file paths or conversation data.' });
  const lines = clipboard.writes[0].split('\n');
  assert.equal(lines[0], 'Quillmere diagnostic summary');
  for (const line of ['platform: linux', 'binary_sha256: unknown', 'provisioning_reason: RUNTIME_STOPPED',
    'old_local_service: present', 'install_location: unknown', 'verdict: up_to_date']) {
    assert.ok(lines.includes(line), line);
  }
  assert.doesNotMatch(clipboard.writes[0], /\/home/);
  clipboard.refuse = true;
  await page.copyDiagnosticSummary();
  assert.deepEqual(toasts[1], { title: "Copy didn't work", body: 'Nothing was copied — try again.', tone: 'amber' });
});

test('the diagnostics door starts the two reads so the summary is never empty', async () => {
  const door = page.diagnosticsDoor();
  assert.match(door, /Copy diagnostic summary/);
  assert.match(door, /never file paths or conversation data/);
  await until(() => state.installVerify.loaded && state.updateCheck.loaded, 'the two reads');
  assert.equal(page.currentInstallDiagnosticSummary().install_state, 'match');
  assert.equal(page.recoveryActionNamesDiagnostics('Try again. If it still cannot start, copy the diagnostic summary below.'), true);
});
