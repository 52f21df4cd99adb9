// End to end: a file sent from a contact conversation in headless Chromium,
// through the page host (its file chooser answers QUILLMERE_PAGE_HOST_PICK)
// and the real command handler, against the stand-in daemon of orvik "o1":
// a chip with the daemon's estimate, Send as one kept operation resumed
// once, the card after a reload read once, and the card stepping aside for
// the finished row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { openContact, session, standinDataDir, standinRequests, useContactConversation } from './contact-conversation-fixture.js';
import { replaceFile } from './e2e-harness.js';

useContactConversation({ env: (home) => {
  const file = path.join(home, 'plan.bin');
  writeFileSync(file, Buffer.alloc(3000, 7));
  return { QUILLMERE_PAGE_HOST_PICK: file };
} });

const bodyOf = (entry) => {
  const raw = String(entry.request ?? '');
  try {
    return JSON.parse(raw.slice(raw.indexOf('\r\n\r\n') + 4));
  } catch {
    return null;
  }
};
const routeCalls = (route) => standinRequests().filter((entry) => String(entry.request ?? '').startsWith(`POST ${route} `))
  .map(bodyOf);
const card = '[data-file-compose-card]';
const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent));

test('File from this computer, Send, a reload and the finished row', { timeout: 120000 }, async () => {
  const { page } = session;
  await openContact('c1');
  await page.click('[data-cv-attach="true"]');
  await page.click('[data-attach-menu] [data-contact-file-send="c1"]');
  const chip = '[data-file-compose-chip]';
  await page.waitForFunction((sel) => document.querySelector(`${sel} .file-chip-sub`)?.textContent === '2.9 KB', chip,
    { timeout: 20000 });
  assert.equal(await page.textContent(`${chip} .file-chip-name`), 'plan.bin');
  // The stand-in's estimate: the size and recipients under Details, the limits in view.
  assert.equal((await texts(page, `${chip} details [data-file-compose-quote-line]`))[0], '3,000 bytes · 1 recipient');
  assert.equal((await texts(page, `${chip} [data-file-compose-quote] [data-file-compose-quote-line]`))[0],
    "A direct connection doesn't use your daily sending allowance.");
  assert.equal(routeCalls('/api/v1/local-resource/file-quote').length, 1);

  await page.click('[data-action="contact-send-as"]');
  await page.waitForFunction((sel) => /Sending$/.test(document.querySelector(`${sel} .v7-file-detail`)?.textContent ?? ''),
    card, { timeout: 20000 });
  const notes = await texts(page, `${card} .file-note`);
  assert.ok(notes.includes('Delivery is not confirmed.'), notes.join(' | '));
  assert.ok(notes.includes('Sending has started and cannot be cancelled here.'), notes.join(' | '));
  const defers = routeCalls('/api/v1/local-resource/file-defer');
  const resumes = routeCalls('/api/v1/local-resource/file-defer/resume');
  assert.equal(defers.length, 1);
  assert.equal(resumes.length, 1);
  assert.equal(resumes[0].operation_id, defers[0].operation_id);
  assert.equal(await page.$(chip), null, 'the chip became the card');

  // After a reload the card comes back from the saved index and is read once.
  const store = path.join(standinDataDir(), 'file-sends.json');
  assert.ok(existsSync(store));
  replaceFile(store, JSON.stringify({ ...JSON.parse(readFileSync(store, 'utf8')), complete_on_status: true }));
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
  await openContact('c1');
  await page.waitForFunction(() => document.querySelectorAll('[data-file-compose-card]').length === 1
    || document.querySelector('[data-conversation-file-row]'), null, { timeout: 20000 });
  // The read finished the send: the completed row arrives and the card steps aside.
  await page.waitForFunction((sel) => !document.querySelector(sel)
    && document.querySelector('[data-conversation-file-row]'), card, { timeout: 20000 });
  const statuses = routeCalls('/api/v1/local-resource/file-defer/status');
  assert.equal(statuses.length, 1);
  assert.equal(statuses[0].operation_id, defers[0].operation_id);
  assert.equal(routeCalls('/api/v1/local-resource/file-defer').length, 1, 'nothing was sent again');
});
