// End to end: the real page, served by the headless page host, opened in
// headless Chromium with an invite in its launch address. The pending-invite
// banner stands above the ordinary screen; a launch whose invite parameter
// is empty says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { createInterface } from 'node:readline';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = process.env.QUILLMERE_BIN_DIR || path.resolve(here, '..', '..', 'build', 'bin');
const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const TOKEN = 'AbCdEfGhIjKlMnOpQrStUvWxYz0123456_';
const LINK = `https://quillmere.app/i#${TOKEN}`;

let scratch;
let host;
let base;
let browser;

// The host and the browser see only the test's own home, and no display.
function privateEnv(home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    QUILLMERE_TEST_ACCOUNT_HOME: home,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

function startHost(home) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(binDir, 'quillmere-page-host'), ['--port', '0'], {
      env: privateEnv(home),
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const timer = setTimeout(() => reject(new Error('the page host did not announce itself')), 15000);
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the page host exited early (${code})`));
    });
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const match = /^listening (http:\/\/127\.0\.0\.1:\d+) token [0-9a-f]{64}$/.exec(line);
      if (!match) {
        reject(new Error(`unexpected first line: ${line}`));
        return;
      }
      child.removeAllListeners('exit');
      resolve({ child, base: match[1] });
    });
  });
}

before(async () => {
  scratch = mkdtempSync(path.join(os.tmpdir(), 'quillmere-e2e-flows-'));
  const home = path.join(scratch, 'home');
  for (const folder of ['.local/share', '.config', '.cache', 'run']) {
    mkdirSync(path.join(home, folder), { recursive: true, mode: 0o700 });
  }
  ({ child: host, base } = await startHost(home));
  browser = await chromium.launchPersistentContext(path.join(scratch, 'chromium-profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    env: privateEnv(home),
  });
});

after(async () => {
  if (browser) await browser.close();
  if (host && host.exitCode === null) {
    const exited = new Promise((resolve) => host.once('exit', resolve));
    host.kill('SIGTERM');
    await exited;
  }
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// An owner who finished first run earlier, so the ordinary screens stand.
async function openLaunch(query) {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    localStorage.setItem('quillmere.desktop.firstRun.v2', JSON.stringify({ version: 2, seen: true, completed: true,
      completedAt: '2026-01-01T00:00:00.000Z', showAgain: false, dutyLogBubbleSeen: false }));
  });
  await page.goto(`${base}/${query}`, { waitUntil: 'load' });
  return page;
}

test('a launch with an invite shows the saved-invitation banner', { timeout: 60000 }, async () => {
  const page = await openLaunch(`?invite=${encodeURIComponent(LINK)}`);
  const banner = page.locator('.pending-invite-banner');
  await banner.waitFor({ timeout: 20000 });
  assert.equal((await banner.locator('strong').textContent()).trim(), 'Invitation saved');
  assert.equal((await banner.locator('span').textContent()).trim(),
    'Review it when you are ready. It will not interrupt this page.');
  assert.equal(await banner.getAttribute('aria-label'), 'Saved invitation');
  assert.equal(await page.locator('[data-first-run-reopen]').count(), 1);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('quillmere_pending_invite'))), { url: LINK });
  await page.close();
});

test('a launch whose invite parameter is empty explains itself', { timeout: 60000 }, async () => {
  const page = await browser.newPage();
  await page.goto(`${base}/?invite=`, { waitUntil: 'load' });
  const alert = page.locator('[data-screen-root] .projection-alert', {
    hasText: "That link didn't include an invitation. Ask for the invite link or pairing code again." });
  await alert.first().waitFor({ timeout: 20000 });
  assert.equal(await page.locator('.pending-invite-banner').count(), 0);
  await page.close();
});
