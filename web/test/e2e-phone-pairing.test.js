// End to end: pairing and unlinking a phone in headless Chromium, through
// the page host and the real command handler, against stand-in daemons for
// Ada (o1, the home) and Bo (o2), with Cy (o3) archived. Show QR code opens
// the setup code with its image; a phone's request raises the approval
// card, folds the code and focuses its Approve; Approve says "Phone approved." and then "Phone connected." once the
// list shows it connected on every orvik; a confirmed Unlink phone says
// "Phone removed" and tells each orvik not archived once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, openReadyPage, makeScratchHome, readStandinLog, removeScratch, startStandinRoster, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let daemons = [];
let dataDirs = {};
let browser;
let page;

const controlDir = () => path.join(home, '.quillmere', 'standin');
const requestsTo = (orvik, route) => readStandinLog(home).filter((entry) => entry.kind === 'http' && entry.orvik === orvik
  && entry.target === route);
const toastTitle = () => page.evaluate(() => document.querySelector('.toast h3')?.textContent ?? '');

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-phone-pairing-', ['.quillmere']));
  mkdirSync(controlDir(), { recursive: true });
  writeFileSync(path.join(controlDir(), 'script.json'), JSON.stringify({ rules: [] }));
  let base;
  ({ host, base, daemons, dataDirs } = await startStandinRoster(home, [['o1', 'Ada'], ['o2', 'Bo']]));
  // Cy is archived: no daemon, never told.
  const registryPath = path.join(home, '.quillmere', 'orviks.json');
  const registry = JSON.parse(readFileSync(registryPath, 'utf8'));
  const cy = path.join(home, '.quillmere', 'bots', 'o3');
  mkdirSync(cy, { recursive: true, mode: 0o700 });
  registry.orviks.push({ orvik_id: 'o3', display_name: 'Cy', data_dir: cy, ipc_transport: 'uds',
    ipc_endpoint: path.join(cy, 'agentd.sock'), archived: true });
  writeFileSync(registryPath, JSON.stringify(registry));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1440, height: 900 } });
  page = await openReadyPage(browser, base);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

test('a phone is paired from its setup code, approved, seen connected, then unlinked', { timeout: 180000 }, async () => {
  await page.click('.nav-item[data-nav="systems"]');
  await page.waitForSelector('[data-systems-group-select="pair"]', { timeout: 30000 });
  await page.click('[data-systems-group-select="pair"]');
  await page.waitForSelector('[data-owner-device-pair-toggle]', { timeout: 30000 });
  assert.equal(await page.locator('.owner-device-qr').count(), 0, 'no image while folded');

  await page.click('[data-owner-device-pair-toggle]');
  await page.waitForSelector('.owner-device-qr', { timeout: 30000 });
  const src = await page.getAttribute('.owner-device-qr', 'src');
  assert.match(src, /^pairing-code:\/\/localhost\/[0-9a-f]{64}$/);
  assert.equal(await page.getAttribute('.owner-device-qr', 'alt'), 'Pairing code');
  assert.equal(requestsTo('o1', '/api/v1/owner-device/pair-offer').length, 1);
  assert.equal((await page.content()).includes('quillmere-setup:'), false, 'the offer text never reaches the page');

  // The phone scans the code: its request waits at the home. The stand-in
  // wrote its store for the offer; nothing writes it while no phone waits.
  const store = path.join(dataDirs.o1, 'owner-devices.json');
  const kept = JSON.parse(readFileSync(store, 'utf8'));
  kept.pairing_requests = [{ request_id: 'req-1', rendezvous: 'rv-1', name: 'Work phone', device_name: 'Work phone',
    offer_reference: 'or-1', state: 'waiting_for_home', can_approve: true, request_contract: 1 }];
  writeFileSync(store, JSON.stringify(kept));
  await page.waitForSelector('.owner-device-approval', { timeout: 30000 });
  assert.equal((await page.textContent('.owner-device-approval h4')).trim(), 'Work phone wants to pair');
  // The scan folds the code it used and hands focus to the card's Approve.
  await page.waitForFunction(() => document.activeElement?.hasAttribute('data-owner-device-approve-now') === true, null,
    { timeout: 30000 });
  assert.equal((await page.evaluate(() => document.activeElement.textContent)).trim(), 'Approve phone');
  assert.equal(await page.$('.owner-device-qr'), null, 'the setup code folded');

  await page.click('[data-owner-device-approve-now]');
  await page.waitForFunction(() => document.querySelector('.toast h3')?.textContent === 'Phone approved', null, { timeout: 30000 });
  const approved = await page.evaluate(() => document.querySelector('.owner-device-result')?.textContent ?? '');
  assert.ok(['Phone approved.', 'Phone connected.'].includes(approved), approved);
  assert.deepEqual(requestsTo('o1', '/api/v1/owner-device/pair-accept')
    .map((entry) => JSON.parse(entry.request.slice(entry.request.indexOf('\r\n\r\n') + 4))), [{ rendezvous: 'rv-1', confirm: true }]);
  await page.waitForFunction(() => document.querySelector('.owner-device-result')?.textContent === 'Phone connected.', null,
    { timeout: 30000 });
  assert.equal(await toastTitle(), 'Phone connected');

  await page.waitForSelector('[data-owner-device-unlink="phone-req-1"]', { timeout: 30000 });
  await page.click('[data-owner-device-unlink="phone-req-1"]');
  await page.waitForSelector('[data-owner-device-confirm]', { timeout: 30000 });
  assert.equal((await page.textContent('[data-owner-device-confirm] h4')).trim(), 'Unlink this phone?');
  const before = { o1: requestsTo('o1', '/api/v1/owner-device/revoke').length, o2: requestsTo('o2', '/api/v1/owner-device/revoke').length };
  assert.deepEqual(before, { o1: 0, o2: 0 });
  await page.click('[data-owner-device-confirm-apply]');
  await page.waitForFunction(() => document.querySelector('.toast h3')?.textContent === 'Phone removed', null, { timeout: 30000 });
  await page.waitForFunction(() => !document.querySelector('[data-owner-device-confirm]'), null, { timeout: 30000 });
  // The network surface's removal at Ada, then one per-orvik removal each at Ada and Bo; none at Cy.
  assert.equal(requestsTo('o1', '/api/v1/owner-device/revoke').length, 2);
  assert.equal(requestsTo('o2', '/api/v1/owner-device/revoke').length, 1);
  assert.equal(requestsTo('o3', '/api/v1/owner-device/revoke').length, 0);
  const stored = JSON.parse(readFileSync(store, 'utf8'));
  assert.equal(stored.devices.find((row) => row.id === 'phone-req-1').status, 'revoked');
});
