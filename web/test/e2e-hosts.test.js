// End to end: the Settings tab "AI apps" in headless Chromium through the
// page host, whose real command handler asks the managed daemon copy in the
// test's home (the stand-in) about the AI programs of this computer. The
// stand-in answers from its script: four programs in four stages, a set-up
// it holds until the test releases it, and the list it answers afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, launchBrowser, makeScratchHome, privateEnv, removeScratch, startHost, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let control;
let host;
let base;
let browser;
let daemon;

const SUPPORTED = ['claude-code', 'loom', 'tern', 'harbor'];

function row(hostId, hostName, stage, kind, nextAction, extra = {}) {
  return { host: hostId, host_name: hostName, stage, detected: true, live_attachment: '', reason_code: '',
    next_action_kind: kind, next_action: nextAction, ...extra };
}

const CLAUDE = row('claude-code', 'Claude Code', 'connected_now', 'open_new_session_in_host',
  'Open a new Claude Code session to work with your ORviks.',
  { live_attachment: 'attached', stop_hook: 'unsatisfied' });
const LOOM = row('loom', 'Loom Editor', 'blocked', 'copy_diagnostics',
  "Quillmere couldn't finish setting up Loom Editor. Copy the details for support.",
  { reason_code: 'config_unwritable', blocked_detail: 'loom settings refused the write: permission denied' });
const TERN = row('tern', 'Tern', 'not_set_up', 'set_up_host', 'Set up Tern so its sessions can reach your ORviks.');
const TERN_DONE = row('tern', 'Tern', 'configured', 'open_host_once', 'Open Tern once so it loads Quillmere.');
const HARBOR = row('harbor', 'Harbor', 'setup_incomplete', 'complete_setup', 'Finish setting up Harbor.');

const TERN_SETUP = { status: 'ok', message: 'Tern is set up.', host_integrations: [TERN_DONE] };

// The stand-in's answers: the probe announces the all-program probe, which
// answers `allRows`; `setup` answers the set-up requests, Tern's held until
// the test releases it.
function writeScript(allRows, setup = { tern: TERN_SETUP }) {
  rmSync(path.join(control, 'release-setup-tern'), { force: true });
  writeFileSync(path.join(control, 'script.json'), JSON.stringify({
    host_fixture: {
      probe: { supports_batch_probe: true, supported_host_integrations: SUPPORTED, host_capabilities: [] },
      all: { status: 'ok', host_integrations: allRows },
      setup,
      setup_delay_ms: { tern: 30000 },
    },
  }));
}

// The requests the managed copy's setup helper received, oldest first. A
// line still being written is left for the next look.
const helperRuns = () => {
  const file = path.join(control, 'log.jsonl');
  if (!existsSync(file)) return [];
  const parsed = (text) => { try { return JSON.parse(text); } catch { return null; } };
  return readFileSync(file, 'utf8').split('\n').map(parsed)
    .filter((entry) => entry?.kind === 'cli' && entry.args?.[0] === 'setup-helper')
    .map((entry) => parsed(entry.args[1]));
};

async function startOrvik(id) {
  const dataDir = path.join(home, '.quillmere', 'bots', id);
  mkdirSync(path.join(dataDir, 'logs'), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(dataDir, 'ipc-token'), `token-${id}\n`, { mode: 0o600 });
  const socket = path.join(dataDir, 'agentd.sock');
  daemon = spawn(path.join(binDir, 'quillmere-agentd'),
    ['serve', '--watchdog', '--log-file', path.join(dataDir, 'logs', 'agentd.log')], {
      cwd: dataDir,
      env: { ...privateEnv(home), QUILLMERE_DATA_DIR: dataDir, QUILLMERE_ORVIK_ID: id,
        QUILLMERE_IPC_TRANSPORT: 'uds', QUILLMERE_IPC_ADDR: socket },
      stdio: 'ignore',
    });
  await until(() => existsSync(socket), 'the orvik stand-in to listen', { pollMs: 50 });
  writeFileSync(path.join(home, '.quillmere', 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: id,
    orviks: [{ orvik_id: id, display_name: 'Scout', data_dir: dataDir, ipc_transport: 'uds',
      ipc_endpoint: socket }] }));
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-hosts-', ['.quillmere/standin', '.local/bin']));
  control = path.join(home, '.quillmere', 'standin');
  // The managed daemon copy that the AI-program commands run.
  copyFileSync(path.join(binDir, 'quillmere-agentd'), path.join(home, '.local', 'bin', 'quillmere-agentd'));
  writeScript([CLAUDE, LOOM, TERN, HARBOR]);
  await startOrvik('scout');
  ({ child: host, base } = await startHost(home));
  browser = await launchBrowser(scratch, home, { permissions: ['clipboard-read', 'clipboard-write'] });
});

after(async () => {
  // A test that failed while Tern's set-up was held lets the helper end.
  if (control && existsSync(control)) writeFileSync(path.join(control, 'release-setup-tern'), '');
  if (browser) await browser.close();
  await stopChildren([host, daemon]);
  removeScratch(scratch);
});

// An owner past first run, on Settings ▸ AI apps.
// Six or fewer choices are chips; more open from the list button.
async function chooseApp(page, key) {
  if (await page.$('[data-connect-app-menu]')) await page.click('[data-connect-app-menu]');
  else if (!await page.$(`[data-connect-app-option="${key}"]`)) await page.click('[data-connect-app-expand]');
  await page.click(`[data-connect-app-option="${key}"]`);
}

async function openAiApps() {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    localStorage.setItem('quillmere.desktop.firstRun.v2', JSON.stringify({ version: 2, seen: true, completed: true,
      completedAt: '2026-01-01T00:00:00.000Z', showAgain: false, dutyLogBubbleSeen: false }));
  });
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('.nav-item[data-nav="systems"]');
  await page.click('.nav-item[data-nav="systems"]');
  await page.waitForSelector('[data-settings-detail="connect"] [data-host-row]', { timeout: 30000 });
  return page;
}

const rowView = (page, key) => page.evaluate((wanted) => {
  const el = document.querySelector(`[data-settings-detail="connect"] [data-host-row="${wanted}"]`);
  if (!el) return null;
  const status = el.querySelector('.host-status');
  return {
    name: el.querySelector('.host-row-head strong').textContent,
    status: status.textContent,
    tone: status.dataset.tone,
    next: el.querySelector('.host-next')?.textContent ?? '',
    buttons: [...el.querySelectorAll('.host-row-actions button')].map((button) => ({
      text: button.textContent, action: button.dataset.hostAction ?? 'taskPickup', disabled: button.disabled })),
  };
}, key);

const button = (text, action, disabled = false) => ({ text, action, disabled });

const SLOW = { timeout: 120000 };

test('the AI apps tab lists the programs the managed copy reports with stage words and buttons', SLOW, async () => {
  writeScript([CLAUDE, LOOM, TERN, HARBOR]);
  const page = await openAiApps();
  const keys = await page.$$eval('[data-settings-detail="connect"] [data-host-row]',
    (els) => els.map((el) => el.dataset.hostRow));
  assert.deepEqual(keys, SUPPORTED, 'one row per program, in the order the service answered');
  const expected = [
    ['claude-code', 'Claude Code', 'Connected now', 'ok', CLAUDE.next_action,
      [button('Check again', 'recheck'), button('Turn on task pickup', 'taskPickup')]],
    ['loom', 'Loom Editor', 'Setup stopped', 'danger', LOOM.next_action,
      [button('Copy diagnostics', 'copyDiagnostics')]],
    ['tern', 'Tern', 'Not set up', 'warning', TERN.next_action, [button('Set up', 'setUp')]],
    ['harbor', 'Harbor', 'Setup incomplete', 'warning', HARBOR.next_action, [button('Finish setup', 'setUp')]],
  ];
  for (const [key, name, status, tone, next, buttons] of expected) {
    assert.deepEqual(await rowView(page, key), { name, status, tone, next, buttons }, key);
  }
  // The stopped set-up's details are for support only, never on screen.
  assert.doesNotMatch(await page.innerText('[data-settings-detail="connect"]'), /permission denied/);
  // The list came from the managed copy in this test's home.
  const runs = helperRuns();
  assert.deepEqual(runs[0], { op: 'probe' });
  assert.equal(runs.find((run) => run.host_integrations_all === true)?.host_integration_agentd_path,
    path.join(home, '.local', 'bin', 'quillmere-agentd'));
  await page.close();
});

test('"Copy diagnostics" copies a stopped set-up\'s details; "Check again" reads the list again', SLOW, async () => {
  writeScript([CLAUDE, LOOM, TERN, HARBOR]);
  const page = await openAiApps();
  await page.click('[data-host-row="loom"] [data-host-action="copyDiagnostics"]');
  await page.waitForFunction(() => document.querySelector('.toast h3')?.textContent === 'Details copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), LOOM.blocked_detail);

  // The service now reports Claude Code as set up but not attached.
  writeScript([{ ...CLAUDE, stage: 'configured' }, LOOM, TERN, HARBOR]);
  const probes = helperRuns().length;
  await page.click('[data-host-row="claude-code"] [data-host-action="recheck"]');
  await page.waitForFunction(() => document.querySelector('[data-host-row="claude-code"] .host-status')?.textContent
    === 'Configured');
  assert.ok(helperRuns().length > probes, 'the press asked the service again');
  assert.equal(await page.textContent('[data-host-integrations-refresh]'), 'Apps up to date');
  await page.close();
});

async function waitForHelperRun(match) {
  await until(() => helperRuns().some(match), 'the set-up helper to run', { pollMs: 50 });
  return helperRuns().filter(match);
}

// Every control that starts a set-up: the rows' own, task pickup, and the
// connect card's notice for the chosen app.
const setUpControls = (page) => page.$$eval(
  '[data-host-action="setUp"], [data-task-pickup-setup], [data-connect-repair-host]',
  (els) => els.map((el) => ({ key: el.dataset.hostKey ?? el.dataset.taskPickupSetup ?? el.dataset.connectRepairHost,
    text: el.textContent, disabled: el.disabled })),
);

test('while a set-up runs its button reads "Setting up…" and every set-up button is disabled', SLOW, async () => {
  writeScript([CLAUDE, LOOM, TERN, HARBOR]);
  const page = await openAiApps();
  // Harbor chosen on the connect card: its notice offers Harbor's set-up too.
  await chooseApp(page, 'harbor');
  await page.waitForSelector('[data-connect-repair-host="harbor"]');
  const idle = [
    { key: 'harbor', text: 'Finish setup', disabled: false },
    { key: 'claude-code', text: 'Turn on task pickup', disabled: false },
    { key: 'tern', text: 'Set up', disabled: false },
    { key: 'harbor', text: 'Finish setup', disabled: false },
  ];
  assert.deepEqual(await setUpControls(page), idle);

  await page.click('[data-host-row="tern"] [data-host-action="setUp"]');
  // The stand-in holds the set-up until this test releases it.
  assert.deepEqual(await waitForHelperRun((run) => run.op === 'host_integration'),
    [{ op: 'host_integration', host_integration: 'tern' }]);
  await page.waitForFunction(
    () => document.querySelector('[data-host-row="tern"] [data-host-action="setUp"]')?.textContent === 'Setting up…');
  assert.deepEqual(await setUpControls(page), [
    { key: 'harbor', text: 'Finish setup', disabled: true },
    { key: 'claude-code', text: 'Turn on task pickup', disabled: true },
    { key: 'tern', text: 'Setting up…', disabled: true },
    { key: 'harbor', text: 'Finish setup', disabled: true },
  ]);
  assert.equal(await page.isDisabled('[data-host-integrations-refresh]'), true);
  assert.equal(await page.isEnabled('[data-host-row="claude-code"] [data-host-action="recheck"]'), true);

  // The service finishes: the list it answers now has Tern set up.
  writeScript([CLAUDE, LOOM, TERN_DONE, HARBOR]);
  writeFileSync(path.join(control, 'release-setup-tern'), '');
  await page.waitForFunction(
    () => document.querySelector('[data-host-row="tern"] .host-status')?.textContent === 'Configured',
    null, { timeout: 30000 });
  assert.deepEqual(await rowView(page, 'tern'), { name: 'Tern', status: 'Configured', tone: 'ok',
    next: TERN_DONE.next_action, buttons: [button('Check again', 'recheck')] });
  assert.deepEqual(await setUpControls(page), idle.filter((control) => control.key !== 'tern'));
  assert.equal(await page.isDisabled('[data-host-integrations-refresh]'), false);
  await page.close();
});

test('the set-up-by-hand form keeps only the allowed characters of the short name', SLOW, async () => {
  writeScript([CLAUDE, LOOM, TERN, HARBOR]);
  const page = await openAiApps();
  await chooseApp(page, 'other');
  const field = page.locator('[data-connect-another-tool-host]');
  await field.waitFor({ timeout: 20000 });
  const values = () => page.$$eval('[data-connect-another-values] .connect-value',
    (els) => els.map((el) => [el.querySelector('dt').textContent, el.querySelector('dd code').textContent]));
  const managed = path.join(home, '.local', 'bin', 'quillmere-agentd');
  assert.deepEqual(await values(), [['Command', managed], ['Arguments', 'mcp-server']]);
  assert.equal(await page.locator('[data-mcp-shared-id]').count(), 1);
  // Drawn as a list: each label in a column of its own, clear of its value and
  // its copy key on the same line; every sentence of the section in one size.
  const layout = await page.$eval('[data-connect-another-tool]', (section) => ({
    rows: [...section.querySelectorAll('.connect-value')].map((row) => {
      const [label, value, copy] = ['dt', 'dd code', 'dd button'].map((sel) => row.querySelector(sel).getBoundingClientRect());
      return { apart: label.right + 4 <= value.left && value.right <= copy.left, level: Math.abs(label.top - value.top) < 8,
        column: Math.round(value.left) };
    }),
    sizes: [...new Set([...section.querySelectorAll('p')].map((p) => getComputedStyle(p).fontSize))],
  }));
  assert.deepEqual(layout.rows.map(({ apart, level }) => [apart, level]), [[true, true], [true, true]]);
  assert.equal(new Set(layout.rows.map((row) => row.column)).size, 1, 'the values start in one column');
  assert.equal(layout.sizes.length, 1, `one text size: ${layout.sizes.join(', ')}`);

  for (const [typed, cleaned] of [['My Editor/2', 'myeditor2'], ['Zed_AI.v-1 (Beta)!', 'zed_ai.v-1beta']]) {
    await field.fill('');
    await field.click();
    await page.keyboard.type(typed);
    assert.equal(await field.inputValue(), cleaned, typed);
    assert.equal(await page.evaluate(() => document.activeElement?.matches('[data-connect-another-tool-host]')), true,
      'typing keeps the field focused');
    assert.deepEqual(await values(), [['Command', managed], ['Arguments', 'mcp-server'],
      ['Environment', `QUILLMERE_HOST_KIND=${cleaned}`]], typed);
    assert.equal(await page.locator('[data-mcp-shared-id]').count(), 0,
      'a named program gets its own record');
  }
  await page.close();
});

test('a set-up that fails says why under that program only and keeps the rows', SLOW, async () => {
  const refused = { status: 'ok', message: "Harbor's settings folder is read-only.", host_integrations: [] };
  writeScript([CLAUDE, LOOM, TERN, HARBOR], { harbor: refused });
  const page = await openAiApps();
  const earlier = helperRuns().length;
  await page.click('[data-host-row="harbor"] [data-host-action="setUp"]');
  await page.waitForSelector('[data-host-row="harbor"] .host-row-error', { timeout: 30000 });
  assert.deepEqual(await page.$$eval('[data-host-rows] .host-row-error', (els) => els.map((el) => el.textContent)),
    [refused.message]);
  assert.deepEqual(await rowView(page, 'harbor'), { name: 'Harbor', status: 'Setup incomplete', tone: 'warning',
    next: HARBOR.next_action, buttons: [button('Finish setup', 'setUp')] });
  // Nothing was listed after the refused set-up.
  assert.deepEqual(helperRuns().slice(earlier), [{ op: 'host_integration', host_integration: 'harbor' }]);
  await page.close();
});
