// End to end: files on a Direct line task in headless Chromium, through the
// page host, the real command handler and a stand-in daemon. Two files
// dragged onto the line (through the page host's /__drag, as the window
// reports a drag) are highlighted while over it, held as chips and sent
// with the task in their order; the orvik's report carries a file whose
// "Save a copy…" writes where the save seam points, and neither the file's
// location nor its digest ever reaches the document.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { makeScratchHome, removeScratch, stopChildren } from './e2e-harness.js';
import { killStandins, loggedRequests, NOW_SECS, orvikDataDir, seedOrvik, startPage } from './contacts-fixture.js';

let scratch;
let home;
let host;
let base;
let token;
let browser;
let page;
let savedAs;
let stored;
const digest = 'c0ffee'.repeat(10) + 'c0ff';

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-direct-files-', ['.quillmere']));
  seedOrvik(home, { contacts: [] });
  const dataDir = orvikDataDir(home);
  stored = path.join(dataDir, 'task-files', 'tf-report', 'findings.txt');
  mkdirSync(path.dirname(stored), { recursive: true });
  writeFileSync(stored, 'what was found');
  const reportFile = { ref_id: 'tf-report', task_id: 'n0', role: 'report_attachment', file_name: 'findings.txt',
    size_bytes: 14, status: 'available', message: null, actions: ['open', 'reveal', 'save_a_copy'], added_by: 'agent',
    task_label: 'Look into it', location: stored, digest };
  writeFileSync(path.join(dataDir, 'owner-line.json'), JSON.stringify({ notes: [
    { note_id: 'n0', created_at: NOW_SECS - 600, direction: 'order', origin: 'owner', kind: 'agenda', body: 'Look into it',
      files: [reportFile], owner_state: { contract_version: 2, state: 'replied', since: NOW_SECS - 300 } },
    { note_id: 'r-n0', created_at: NOW_SECS - 300, direction: 'report', reply_to: 'n0', body: 'Here is what I found.',
      files: [reportFile] },
  ] }));
  for (const name of ['first.txt', 'second.txt']) writeFileSync(path.join(scratch, name), `${name} bytes`);
  savedAs = path.join(scratch, 'saved-copy.txt');
  ({ host, base, token, browser, page } = await startPage(scratch, home, { QUILLMERE_PAGE_HOST_SAVE_AS: savedAs }));
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  killStandins(home);
  removeScratch(scratch);
});

// One drag event as the window would report it, at a point of the page.
async function drag(kind, paths, point) {
  const answer = await fetch(`${base}/__drag`, { method: 'POST', headers: { 'X-Quillmere-Token': token },
    body: JSON.stringify({ kind, paths, x: point.x, y: point.y }) });
  assert.equal(answer.status, 204);
}

async function openDirectLine() {
  await page.waitForSelector('[data-cv-open="dl:o1"]', { timeout: 30000 });
  await page.click('[data-cv-open="dl:o1"]');
  await page.waitForSelector('[data-direct-line="o1"] [data-cv-mid="dl:o1:r-n0"]', { timeout: 30000 });
}

test('two dropped files become the task\'s chips and go with it in their order', { timeout: 120000 }, async () => {
  await openDirectLine();
  const point = await page.$eval('[data-file-drop-zone="direct:o1"]', (zone) => {
    const box = zone.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  });
  const paths = [path.join(scratch, 'first.txt'), path.join(scratch, 'second.txt')];
  await drag('enter', paths, point);
  await drag('over', [], point);
  await page.waitForSelector('.convo-pane[data-file-drop-over="true"]', { timeout: 10000 });
  const overlay = await page.$eval('.convo-pane[data-file-drop-over="true"]',
    (pane) => getComputedStyle(pane, '::after').content);
  assert.match(overlay, /Drop to attach/);
  await drag('drop', paths, point);
  await page.waitForFunction(() => document.querySelectorAll('[data-direct-file-chip]').length === 2, null, { timeout: 10000 });
  assert.equal(await page.$('[data-file-drop-over], [data-file-drop-active]'), null);
  assert.deepEqual(await page.$$eval('[data-direct-file-chip] .v7-chip-name', (names) => names.map((name) => name.textContent)),
    ['first.txt', 'second.txt']);

  await page.fill('[data-order-input="o1"]', 'Read both of these');
  await page.click('[data-action="send-owner-order"]');
  const started = Date.now();
  let told = [];
  while (Date.now() - started < 30000) {
    told = loggedRequests(home, '/api/v1/owner-line/tell');
    if (told.length) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.equal(told.length, 1, 'the task went out once');
  const body = JSON.parse(told[0].request.slice(told[0].request.indexOf('\r\n\r\n') + 4));
  assert.deepEqual(body.files, paths.map((one) => ({ path: one })));
  await page.waitForFunction(() => document.querySelectorAll('[data-direct-file-chip]').length === 0, null, { timeout: 10000 });
});

test('a report\'s file offers its actions, hides where it lies and saves a copy', { timeout: 120000 }, async () => {
  await openDirectLine();
  const report = '[data-cv-mid="dl:o1:r-n0"]';
  await page.waitForSelector(`${report} [data-cv-taskfileact]`, { timeout: 30000 });
  assert.deepEqual(await page.$$eval(`${report} [data-cv-taskfileact]`, (buttons) => buttons.map((button) => button.textContent)),
    ['Open', 'Show in folder', 'Save a copy…']);
  assert.equal(await page.$(`[data-cv-mid="dl:o1:n0"] [data-cv-taskfileact]`), null, 'a report\'s file is not under the order');
  const html = await page.content();
  for (const secret of [stored, digest, 'tf-report']) assert.equal(html.includes(secret), false, secret);

  // From the keyboard: the key is busy while the copy is made, and the focus is on it again after.
  await page.focus(`${report} [data-cv-taskfileact="save_a_copy"]`);
  await page.keyboard.press('Enter');
  // The task sent before may still have its "Sent" toast up: wait for this one.
  await page.waitForFunction(() => [...document.querySelectorAll('.toast h3')].some((title) => title.textContent === 'Copy saved'),
    null, { timeout: 30000 });
  await page.waitForFunction((selector) => document.activeElement?.matches(selector),
    `${report} [data-cv-taskfileact="save_a_copy"]`, { timeout: 5000 });
  assert.ok(existsSync(savedAs));
  assert.equal(readFileSync(savedAs, 'utf8'), 'what was found');
});
