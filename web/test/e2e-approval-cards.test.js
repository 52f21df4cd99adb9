// End to end: an owner-line approval card in headless Chromium, through the
// page host and the real command handler, against a stand-in daemon serving
// Pim (o1) with one card waiting, one connect request and one file offer
// that names no conversation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, makeScratchHome, openReadyPage, readStandinLog, removeScratch, startStandinRoster, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let daemons = [];
let browser;
let page;

const NOW_S = Math.floor(Date.now() / 1000);

function confirmBodies() {
  return readStandinLog(home).filter((entry) => entry.kind === 'http' && entry.target === '/api/v1/owner-line/confirm')
    .map((entry) => entry.request.slice(entry.request.indexOf('\r\n\r\n') + 4));
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-approval-cards-', ['.quillmere']));
  let base;
  ({ host, base, daemons } = await startStandinRoster(home, [['o1', 'Pim']], {
    prepare: (id, dataDir) => {
      writeFileSync(path.join(dataDir, 'owner-line.json'), JSON.stringify({
        notes: [{ note_id: 'n1', created_at: NOW_S - 60, direction: 'report', body: 'Will send the weekly report to Ann.',
          confirmation: { pending_id: 'p1', open: true, expires_at: NOW_S + 3_600, can_always: true, tool_name: 'send_file' } }],
        receipts: [],
      }));
      writeFileSync(path.join(dataDir, 'pairing.json'), JSON.stringify({
        incoming_requests: [{ request_id: 'rq1', display_name: 'Bo', state: 'pending', role: 'inviter', created_at: NOW_S - 30 }],
      }));
      writeFileSync(path.join(dataDir, 'transfers.json'), JSON.stringify({
        transfers: {}, offers: [{ offer_id: 'of1', file_name: 'plan.txt', size_bytes: 1200 }],
      }));
    },
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
  page = await openReadyPage(browser, base);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

test('a card offers its three keys, Deny leaves a record line, and the event cards wait in the line', { timeout: 120000 }, async () => {
  await page.waitForSelector('.list-pane [data-cv-row="dl:o1"]', { timeout: 60000 });
  await page.click('.list-pane [data-cv-row="dl:o1"]');
  const card = '[data-direct-line="o1"] article[data-approval-card="p1"]';
  await page.waitForSelector(card, { timeout: 30000 });
  assert.deepEqual(await page.$$eval(`${card} [data-approval-choice]`, (keys) => keys.map((key) => key.textContent)),
    ['Allow once', 'Always allow', 'Deny']);
  await page.waitForSelector('[data-direct-line="o1"] [data-pairing-card="rq1"]', { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('[data-direct-waiting-count]')?.getAttribute('data-direct-waiting-count') === '2',
    null, { timeout: 15000 });

  await page.click(`${card} [data-approval-choice="cancel"]`);
  const line = '[data-direct-line="o1"] [data-approval-card="p1"][data-approval-answered="plain"]';
  await page.waitForSelector(line, { timeout: 15000 });
  assert.match(await page.$eval(line, (el) => el.textContent), /You declined: send the weekly report to Ann/u);
  assert.deepEqual(confirmBodies(), ['{"pending_id":"p1","choice":"cancel"}']);

  // What still waits: the connect request alone.
  await page.waitForFunction(() => document.querySelector('[data-direct-waiting-count]')?.textContent.replace(/\s+/gu, ' ')
    .trim() === '1 waiting', null, { timeout: 15000 });
  assert.match(await page.$eval('[data-pairing-card="rq1"]', (el) => el.textContent), /Bo wants to connect/u);
  const offer = '[data-direct-line="o1"] [data-direct-line-file-offer="of1"]';
  await page.waitForSelector(offer, { timeout: 30000 });
  assert.match(await page.$eval(offer, (el) => el.textContent), /Someone sent a file/u);
  assert.deepEqual(await page.$$eval(`${offer} button`, (keys) => keys.map((key) => key.textContent)), ['Accept', 'Decline']);
});
