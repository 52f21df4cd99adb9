// End to end: Settings › About & updates' removal panel in headless Chromium
// through the page host and the real command handler, against the stand-in
// installed through the installation record as the trusted removal worker.
// The plan in the fold, the erase word, a remove that runs to "Removal
// finished." and closes the page host, a left-in-place note that waits for
// its close button, and a removal held at running that a fresh page finds
// again, keeps every device change held and is asked to stop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, killIfStillOurs, killStandins, launchBrowser, makeScratchHome, placeAppCopy, removeScratch, serveStandin, startHost,
  stopChildren,
} from './e2e-harness.js';
import { FIRST_RUN_KEY, firstRunCompletedState } from '../src/core/first-run-model.js';

const SLOW = { timeout: 240_000 };
const CANCEL_RECORDED = 'Quillmere will stop after the current removal step has a saved result.';
let scratch;
let home;
let browser;
let executable;
let orvik;
const hosts = [];

const control = () => path.join(home, '.quillmere', 'standin');

// The worker's knobs for this run (start and resume alike).
function scriptWorker(knobs) {
  writeFileSync(path.join(control(), 'script.json'), JSON.stringify({
    rules: ['uninstall-worker', 'uninstall-worker-resume'].map((word) => ({ cli: [word], worker: knobs })),
  }));
}

// The daemon installed in ~/Applications and named by the installation
// record, as the installer leaves it: the one worker a removal trusts.
function installWorker() {
  const folder = path.join(home, 'Applications', 'Quillmere');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const worker = path.join(folder, 'quillmere-agentd');
  copyFileSync(path.join(binDir, 'quillmere-agentd'), worker);
  chmodSync(worker, 0o700);
  const sha256 = createHash('sha256').update(readFileSync(worker)).digest('hex');
  writeFileSync(path.join(home, '.quillmere', 'installed-via-quillmere.json'), JSON.stringify({ format_version: 2,
    entries: [{ category: 'binary', component: 'agentd', path: worker, sha256, digest_algorithm: 'sha256' }] }),
  { mode: 0o600 });
}

// A page host of the unpacked copy in Downloads, finding its daemon only
// through the record; `{ child, base, exited }`.
async function startRemovalHost() {
  const started = await startHost(home, { executable,
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: '', QUILLMERE_AGENTD_BIN: '', QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' } });
  hosts.push(started.child);
  const exited = new Promise((resolve) => started.child.once('exit', (code, signal) => resolve({ code, signal })));
  return { ...started, exited };
}

// Every text the result line showed, in order, and the removal commands sent.
async function openRemovalPanel(base) {
  const page = await browser.newPage();
  page.sent = [];
  page.on('request', (request) => {
    if (!request.url().includes('/__invoke/')) return;
    const command = decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));
    if (command.startsWith('desktop_uninstall')) page.sent.push({ command, body: request.postDataJSON() });
  });
  await page.route('**/favicon.ico', (route) => route.fulfill({ status: 404, body: '' }));
  await page.addInitScript(([key, value]) => {
    localStorage.setItem(key, value);
    window.__resultLines = [];
    document.addEventListener('DOMContentLoaded', () => new MutationObserver(() => {
      const line = document.querySelector('[data-uninstall-result]')?.textContent ?? '';
      if (line && window.__resultLines.at(-1) !== line) window.__resultLines.push(line);
    }).observe(document.body, { subtree: true, childList: true, characterData: true }));
  }, [FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState())]);
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 30000 });
  await page.click('.nav-item[data-nav="systems"]');
  await page.click('[data-systems-group-select="updates"]');
  await page.waitForSelector('[data-uninstall-panel]', { timeout: 30000 });
  return page;
}

async function openFold(page) {
  if (!await page.$eval('[data-uninstall-fold]', (el) => el.open)) await page.click('[data-uninstall-reveal]');
  await page.waitForSelector('[data-uninstall-plan] li', { timeout: 30000 });
}

const BUSY = 'Another device change is still in progress. Finish it, then try removing Quillmere again.';

// Presses Remove and Apply. A device change the page host makes while it
// starts up can hold the admission for a moment; the owner then reads its
// sentence and presses Apply again, and so does this.
async function startRemove(page) {
  await openFold(page);
  await page.click('[data-uninstall-open="remove"]');
  for (let attempt = 0; ; attempt += 1) {
    await page.waitForSelector('[data-uninstall-apply]:not([disabled])', { timeout: 30000 });
    await page.click('[data-uninstall-apply]');
    await page.waitForFunction(() => document.querySelector('[data-uninstall-result], [data-uninstall-error]'),
      null, { timeout: 60000 });
    const error = await page.$eval('[data-uninstall-panel]',
      (el) => el.querySelector('[data-uninstall-error]')?.textContent ?? '');
    if (error !== BUSY || attempt === 10) return;
    await page.waitForTimeout(500);
  }
}

const STILL_RUNNING = 'Removal is still running. You can close Quillmere and check again later.';

// Waits for the result line. The page gives its poll up when one report read
// takes over 5 s, which a loaded machine can make it do; an owner then
// presses "Check removal status", and so does this (at most three times).
async function resultLine(page, text) {
  try {
    for (let presses = 0; ; presses += 1) {
      const seen = await page.waitForFunction(([wanted, gaveUp]) => {
        const shown = document.querySelector('[data-uninstall-result]')?.textContent;
        return (shown === wanted || shown === gaveUp) && shown;
      }, [text, STILL_RUNNING], { timeout: 60000 }).then((handle) => handle.jsonValue());
      if (seen === text) break;
      if (presses === 3) throw new Error('the poll gave up after every check');
      await page.click('[data-uninstall-recover]:not([disabled])', { timeout: 30000 });
      await page.waitForFunction((gaveUp) => document.querySelector('[data-uninstall-result]')?.textContent !== gaveUp,
        STILL_RUNNING, { timeout: 60000 }).catch(() => {});
    }
  } catch (error) {
    const seen = await page.evaluate(() => [window.__resultLines,
      document.querySelector('[data-uninstall-panel]')?.innerText]).catch(() => []);
    throw new Error(`no "${text}": ${JSON.stringify(seen)} ${JSON.stringify(page.sent)}`, { cause: error });
  }
}

// Ends the workers a test left running: each one its removal's lease names.
function killWorkers() {
  const root = path.join(home, '.quillmere-desktop-runtime');
  if (!existsSync(root)) return;
  for (const folder of readdirSync(root).filter((name) => name.startsWith('quillmere-desktop-removal-'))) {
    const lease = path.join(root, folder, 'lease.v3.json');
    if (!existsSync(lease)) continue;
    // A worker wrote its line when it began: it began no later than the lease was last written.
    const writtenAtMs = statSync(lease).mtimeMs;
    for (const line of readFileSync(lease, 'utf8').split('\n').filter(Boolean)) {
      const pid = (() => { try { return JSON.parse(line).worker_pid; } catch { return 0; } })();
      killIfStillOurs(pid, writtenAtMs);
    }
  }
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-removal-', ['.quillmere/standin', 'Downloads']));
  installWorker();
  const dataDir = path.join(home, '.quillmere', 'bots', 'scout');
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(dataDir, 'ipc-token'), 'token-scout\n', { mode: 0o600 });
  orvik = await serveStandin(home, 'scout', dataDir);
  writeFileSync(path.join(home, '.quillmere', 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: 'scout',
    orviks: [{ orvik_id: 'scout', display_name: 'Scout', data_dir: dataDir, ipc_transport: 'uds',
      ipc_endpoint: orvik.socket }] }));
  executable = placeAppCopy(path.join(home, 'Downloads', 'Quillmere'));
  browser = await launchBrowser(scratch, home, { permissions: ['clipboard-read', 'clipboard-write'] });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([...hosts, orvik?.child]);
  if (home) {
    killWorkers();
    killStandins(home);
  }
  removeScratch(scratch);
});

test('preview, the erase word, and a remove that finishes and closes the application', SLOW, async () => {
  scriptWorker({});
  const { base, exited } = await startRemovalHost();
  const page = await openRemovalPanel(base);
  await openFold(page);
  const items = await page.$$eval('[data-uninstall-plan] li', (els) => els.map((el) => el.textContent));
  assert.ok(items.length > 0 && items.every((item) => item === 'Quillmere service state'), items.join(', '));
  assert.equal(await page.textContent('[data-uninstall-reveal]'), 'Remove Quillmere from this computer…');

  await page.click('[data-uninstall-open="erase"]');
  await page.waitForSelector('#uninstall-confirmation');
  // Opening the box previews the plan again; the word is judged once it is in.
  await page.waitForFunction(() => !document.querySelector('[data-uninstall-fold]').textContent
    .includes('Preparing the removal list'), null, { timeout: 30000 });
  const applyDisabled = () => page.$eval('[data-uninstall-apply]', (el) => el.disabled);
  assert.equal(await applyDisabled(), true);
  await page.fill('#uninstall-confirmation', 'eras');
  assert.equal(await applyDisabled(), true);
  await page.fill('#uninstall-confirmation', ' erase ');
  assert.equal(await applyDisabled(), false);
  await page.click('[data-uninstall-cancel]');
  await page.waitForSelector('[data-uninstall-confirm]', { state: 'detached' });

  await startRemove(page);
  await resultLine(page, 'Removal finished.');
  const confirmed = page.sent.filter((one) => one.command === 'desktop_uninstall' && one.body.dryRun === false);
  assert.equal(confirmed.length, 1);
  assert.equal(confirmed[0].body.mode, 'remove');
  assert.equal(confirmed[0].body.confirmation, 'REMOVE');
  assert.match(confirmed[0].body.planDigest, /^[0-9a-f]{64}$/);
  const lines = await page.evaluate(() => window.__resultLines);
  assert.ok(lines.length >= 2 && lines.at(-1) === 'Removal finished.', lines.join(' | '));
  assert.notEqual(lines[0], 'Removal finished.', 'the handoff showed first');
  assert.deepEqual(await exited, { code: 0, signal: null });
  assert.ok(page.sent.some((one) => one.command === 'desktop_uninstall_acknowledge'));
  await page.close();
});

test('a clean result with a left-in-place note waits for "Close Quillmere"', SLOW, async () => {
  scriptWorker({ left_in_place: ['Remove the line that adds ~/.local/bin to PATH in ~/.bashrc.'] });
  const { base, exited, child } = await startRemovalHost();
  const page = await openRemovalPanel(base);
  await startRemove(page);
  await resultLine(page, 'Removal finished.');
  await page.waitForSelector('[data-uninstall-left-in-place] li');
  assert.equal(await page.textContent('[data-uninstall-left-in-place] li'),
    'Remove the line that adds ~/.local/bin to PATH in ~/.bashrc.');
  assert.equal(await page.textContent('[data-uninstall-left-in-place-copy]'), 'Copy this note');
  // An automatic close comes 350 ms after its acknowledgement: none was sent.
  await page.waitForTimeout(1_500);
  assert.equal(page.sent.filter((one) => one.command === 'desktop_uninstall_acknowledge').length, 0);
  assert.equal(child.exitCode, null);
  await page.click('[data-uninstall-left-in-place-copy]');
  await page.waitForSelector('.toast', { timeout: 10000 });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
    'Remove the line that adds ~/.local/bin to PATH in ~/.bashrc.');
  await page.click('[data-uninstall-left-in-place-close]');
  assert.deepEqual(await exited, { code: 0, signal: null });
  await page.close();
});

test('a removal held at running: a fresh page finds it, holds device changes back, and asks it to stop', SLOW, async () => {
  // Held until the cancel for as long as a loaded machine may take to get there; the test ends it.
  scriptWorker({ hold_for_cancel: true, hold_for_cancel_ms: 240_000, linger_after_cancel_ms: 60_000 });
  const { base } = await startRemovalHost();
  const first = await openRemovalPanel(base);
  await startRemove(first);
  await first.waitForSelector('[data-uninstall-recover]', { timeout: 60000 });
  // The handoff's own words stay while the poll asks quietly.
  assert.equal(await first.textContent('[data-uninstall-result]'),
    'Removal has started. Quillmere will close while it continues. The final report will be saved on this device.');
  await first.close();

  const page = await openRemovalPanel(base);
  await page.waitForSelector('[data-uninstall-recover]', { timeout: 30000 });
  await page.waitForSelector('[data-uninstall-cancel-active]', { timeout: 30000 });
  assert.ok(page.sent.some((one) => one.command === 'desktop_uninstall_pending_report'));
  assert.equal(await page.textContent('[data-uninstall-result]'),
    'Removal is continuing in the background. Its final report will be saved on this device.');
  await openFold(page);
  for (const mode of ['remove', 'erase']) {
    assert.equal(await page.$eval(`[data-uninstall-open="${mode}"]`, (el) => el.disabled), true, mode);
  }
  // The move into Applications, offered to this copy in Downloads, is held.
  await page.waitForSelector('[data-install-banner="move"] [data-install-move]', { timeout: 30000 });
  assert.equal(await page.$eval('[data-install-move]', (el) => el.disabled), true);

  await page.click('[data-uninstall-cancel-active]');
  await resultLine(page, CANCEL_RECORDED);
  assert.ok(await page.$('[data-uninstall-recover]'), 'still tracked');
  assert.equal(await page.$eval('[data-uninstall-open="remove"]', (el) => el.disabled), true, 'still locked');
  const cancel = page.sent.find((one) => one.command === 'desktop_uninstall_cancel').body;
  assert.match(cancel.expectedGeneration, /^[0-9a-f]{32}$/);
  assert.match(cancel.expectedOwnerToken, /^[0-9a-f]{32}$/);
  assert.match(cancel.expectedPlanDigest, /^[0-9a-f]{64}$/);
  assert.match(cancel.reportPath, /\/quillmere-desktop-removal-[0-9a-f]{32}\/result\.json$/);

  await page.close();
});
