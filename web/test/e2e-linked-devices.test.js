// End to end: Settings › Linked devices in headless Chromium, through the
// page host and the real command handler, against stand-in daemons for Ada
// (o1, the home) and Bo (o2). The panel lists the two orviks' phones merged
// by id (Bo's revoked row wins, a phone only Bo knows is added); Check
// status toasts its summary; a failed Team sync job shows "Review 1 ORvik"
// and Retry sends one revive; the setup code's copy lands on the page
// host's clipboard and toasts; a reconnect code folds the setup code; and
// Escape folds whichever code is open, giving focus back to its control.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, openReadyPage, makeScratchHome, readStandinLog, removeScratch, startStandinRoster, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let daemons = [];
let browser;
let page;

const NOW_S = Math.floor(Date.now() / 1000);
const coverage = { projection_version: 1, stable_id: 'pa', lifecycle: 'active',
  targets: [{ orvik_id: 'o1', state: 'applied' }, { orvik_id: 'o2', state: 'pending' }] };
const STORES = {
  o1: { devices: [
    { id: 'pa', name: 'Pixel', status: 'active', presence: 'online', last_seen_at: NOW_S - 30, coverage },
    { id: 'pb', name: 'Old iPad', status: 'active', presence: 'online', last_seen_at: NOW_S - 60 },
  ] },
  o2: { devices: [
    { id: 'pb', name: 'Old iPad', status: 'revoked', revoked_at: NOW_S - 600 },
    { id: 'pc', name: 'Work phone', status: 'active', presence: 'offline', recovery_action: 'reconnect',
      last_seen_at: NOW_S - 7200 },
  ], jobs: [{ job_id: 'j1', kind: 'pair', device_id: 'pa', orvik_id: 'o2', state: 'failed', reason: 'transport',
    updated_at_ms: Date.now() - 1000 }] },
};

const requestsTo = (orvik, route) => readStandinLog(home).filter((entry) => entry.kind === 'http' && entry.orvik === orvik
  && entry.target === route);
const toast = async (title) => page.waitForFunction((wanted) => document.querySelector('.toast h3')?.textContent === wanted,
  title, { timeout: 30000 });
const shownNames = () => page.$$eval('.owner-device-main > .owner-device-rows > .owner-device-row .owner-device-name',
  (names) => names.map((one) => one.textContent.trim()));

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-linked-devices-', ['.quillmere']));
  const control = path.join(home, '.quillmere', 'standin');
  mkdirSync(control, { recursive: true });
  writeFileSync(path.join(control, 'script.json'), JSON.stringify({ rules: [] }));
  let base;
  ({ host, base, daemons } = await startStandinRoster(home, [['o1', 'Ada'], ['o2', 'Bo']], {
    prepare: (id, dataDir) => writeFileSync(path.join(dataDir, 'owner-devices.json'), JSON.stringify(STORES[id])),
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1440, height: 900 } });
  page = await openReadyPage(browser, base);
  await page.click('.nav-item[data-nav="systems"]');
  await page.waitForSelector('[data-systems-group-select="pair"]', { timeout: 30000 });
  await page.click('[data-systems-group-select="pair"]');
  await page.waitForSelector('.owner-device-main .owner-device-row', { timeout: 30000 });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

test('the merged phones, Check status, and a Team sync retry', { timeout: 120000 }, async () => {
  // Each orvik's list lands on its own: the first row drawn may be from
  // either, so wait for both before reading the merged list.
  await page.waitForFunction(() => document.querySelectorAll(
    '.owner-device-main > .owner-device-rows > .owner-device-row').length >= 2, null, { timeout: 30000 });
  assert.deepEqual(await shownNames(), ['Pixel', 'Work phone']);
  await page.click('[data-owner-device-removed-toggle]');
  await page.waitForSelector('.owner-device-removed .owner-device-row', { timeout: 30000 });
  assert.match(await page.textContent('.owner-device-removed'), /Unlinked devices · 1.*Old iPad/s);

  await page.click('[data-owner-device-check]');
  await toast('Status checked');
  assert.equal(await page.textContent('.toast p'), 'Status checked — 1 of 2 phones are still offline.');

  await page.waitForSelector('[data-team-sync-toggle="pa"]', { timeout: 30000 });
  assert.equal((await page.textContent('[data-team-sync-toggle="pa"]')).trim(), 'Review 1 ORvik');
  await page.click('[data-team-sync-toggle="pa"]');
  await page.waitForSelector('[data-team-sync-retry="j1"]', { timeout: 30000 });
  assert.equal(await page.getAttribute('[data-team-sync-retry="j1"]', 'aria-label'), 'Retry syncing Bo to Pixel');
  await page.click('[data-team-sync-retry="j1"]');
  await toast('Sync restarted');
  const revives = requestsTo('o2', '/api/v1/owner-device/reconcile-jobs/revive');
  assert.equal(revives.length, 1);
  assert.deepEqual(JSON.parse(revives[0].request.slice(revives[0].request.indexOf('\r\n\r\n') + 4)), { job_id: 'j1' });
  assert.equal(requestsTo('o1', '/api/v1/owner-device/reconcile-jobs/revive').length, 0);
});

test('copying the setup code, a reconnect code in its place, and Escape one code at a time', { timeout: 120000 }, async () => {
  await page.click('[data-owner-device-pair-toggle]');
  await page.waitForSelector('.owner-device-pair .owner-device-qr', { timeout: 30000 });
  assert.match(await page.getAttribute('.owner-device-pair .owner-device-qr', 'src'), /^pairing-code:\/\/localhost\/[0-9a-f]{64}$/);
  await page.click('[data-owner-device-copy-setup]');
  await toast('Pairing code copied');
  assert.equal((await page.content()).includes('quillmere-setup:'), false, 'the offer text never reaches the page');

  // A reconnect code for the offline phone folds the setup code.
  await page.click('[data-owner-device-reconnect="pc"]');
  await page.waitForSelector('.owner-device-connect .owner-device-qr', { timeout: 30000 });
  assert.equal(await page.getAttribute('[data-owner-device-pair-toggle]', 'aria-expanded'), 'false');
  assert.equal(await page.locator('.owner-device-pair .owner-device-qr').count(), 0);
  assert.equal((await page.textContent('.owner-device-connect h4')).trim(), 'Scan this on Work phone');
  assert.equal(requestsTo('o1', '/api/v1/device-sync/connect-offer').length, 1);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.owner-device-connect'), null, { timeout: 30000 });
  // The focus moves back with the repaint that puts the code away.
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-owner-device-reconnect') === 'pc', null,
    { timeout: 10000 }).catch(() => {});
  const focused = () => page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120));
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-owner-device-reconnect')), 'pc',
    await focused());

  // The setup code open: Escape folds it, back on its toggle.
  await page.click('[data-owner-device-reconnect="pc"]');
  await page.waitForSelector('.owner-device-connect .owner-device-qr', { timeout: 30000 });
  await page.click('[data-owner-device-pair-toggle]');
  await page.waitForSelector('.owner-device-pair .owner-device-qr', { timeout: 30000 });
  assert.equal(await page.locator('.owner-device-connect').count(), 0, 'opening the setup code put the reconnect code away');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.owner-device-pair .owner-device-qr'), null, { timeout: 30000 });
  await page.waitForFunction(() => document.activeElement?.hasAttribute('data-owner-device-pair-toggle') === true, null,
    { timeout: 10000 }).catch(() => {});
  assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-owner-device-pair-toggle')), true,
    await focused());
});
