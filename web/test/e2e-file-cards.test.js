// End to end: a received file's card in a contact conversation, in headless
// Chromium through the page host (its save panel cancelled: no path is set
// for it) and the real command handler, against the stand-in daemon of
// orvik "o1": the card's four verbs, Share… to another contact opening that
// conversation with a chip of the daemon's estimate, a cancelled Save a
// copy… that says nothing, and a landed-file event read once for the open
// conversation and only in the summaries for another.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { createHash } from 'node:crypto';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { readStandinLog } from './e2e-harness.js';
import { openContact, session, standinDataDir, standinRequests, toolCalls, useContactConversation } from './contact-conversation-fixture.js';

useContactConversation();

const NOW_SECS = Math.floor(Date.now() / 1000);
const row = '[data-conversation-file-row][data-conversation-file-transfer="t-brief"]';
const invoked = [];
let watching = false;

// The received file as the daemon keeps it, the transfer row that names it,
// and the reference the daemon's estimate finds it by.
function seedReceivedFile() {
  const incoming = path.join(standinDataDir(), 'transfers', 'incoming');
  mkdirSync(incoming, { recursive: true });
  const file = path.join(incoming, 'brief.pdf');
  writeFileSync(file, 'brief bytes');
  writeFileSync(path.join(standinDataDir(), 'transfers.json'), JSON.stringify({ offers: [], transfers: { c1: [
    { transfer_id: 't-brief', direction: 'incoming', file_name: 'brief.pdf', file_size: 11, status: 'completed',
      created_at: NOW_SECS - 600 }] } }));
  const reference = `lr-${createHash('sha256').update('o1:transfers/incoming/brief.pdf').digest('hex').slice(0, 24)}`;
  writeFileSync(path.join(standinDataDir(), 'file-sends.json'), JSON.stringify({ references: { [reference]: file } }));
  writeFileSync(path.join(standinDataDir(), 'contacts.json'), JSON.stringify({ contacts: [
    { contact_id: 'c1', name: 'Ana', display_name: 'Ana', pairing_state: 'paired' },
    { contact_id: 'c2', name: 'Bo', display_name: 'Bo', pairing_state: 'paired' }] }));
}

function watch(page) {
  if (watching) return;
  watching = true;
  page.on('requestfinished', (request) => {
    const url = request.url();
    if (url.includes('/__invoke/')) invoked.push(decodeURIComponent(new URL(url).pathname.slice('/__invoke/'.length)));
  });
}

const verbs = (page) => page.$$eval(`${row} [data-cv-fileaction]`, (nodes) => nodes.map((node) =>
  [node.getAttribute('data-cv-fileaction'), node.textContent]));
const pressVerb = async (page, action) => {
  const button = `${row} [data-cv-fileaction="${action}"]`;
  if (!(await page.isVisible(button))) await page.click(`${row} details.v7-more > summary`);
  await page.click(button);
};

test('a saved file offers exactly Open, Show in folder, Save a copy… and Share…', { timeout: 90000 }, async () => {
  const { page } = session;
  watch(page);
  seedReceivedFile();
  // Read from the start with the seeded contacts.
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
  await openContact('c1');
  await page.waitForSelector(`${row} [data-cv-fileaction="share"]`, { state: 'attached', timeout: 20000 });
  assert.deepEqual(await verbs(page), [['open', 'Open'], ['reveal', 'Show in folder'], ['save_a_copy', 'Save a copy…'],
    ['share', 'Share…']]);
});

test('the card\'s "⋯" is the card\'s menu: titled More, closed by a click outside it and by Escape', { timeout: 90000 },
  async () => {
    const { page } = session;
    const more = `${row} details.v7-more`;
    assert.deepEqual(await page.$eval(more, (menu) => ({ key: menu.getAttribute('data-stable-key'),
      title: menu.querySelector('summary').getAttribute('title'),
      name: menu.querySelector('summary').getAttribute('aria-label'),
      verbs: [...menu.querySelectorAll('.v7-menu [data-cv-fileaction]')].map((key) => key.textContent) })),
    { key: 'more:t-brief', title: 'More', name: 'More actions for brief.pdf',
      verbs: ['Show in folder', 'Save a copy…', 'Share…'] });
    const isOpen = () => page.$eval(more, (menu) => menu.open);
    await page.click(`${more} > summary`);
    assert.equal(await isOpen(), true);
    await page.click('[data-contact-input="o1::c1"]');
    assert.equal(await isOpen(), false, 'a click outside closes it');
    await page.click(`${more} > summary`);
    assert.equal(await isOpen(), true);
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(), false, 'Escape closes it');
    assert.equal(await page.evaluate(() => document.activeElement?.matches('details.v7-more > summary')), true,
      'and puts the focus on its key');
  });

test('Save a copy… with the save panel cancelled shows neither a toast nor an error', { timeout: 90000 }, async () => {
  const { page } = session;
  const before = invoked.filter((name) => name === 'desktop_local_resource_action').length;
  await pressVerb(page, 'save_a_copy');
  await until(() => invoked.filter((name) => name === 'desktop_local_resource_action').length !== before,
    'the save-a-copy command to answer', { pollMs: 100 });
  // One more paint after the answer.
  await page.waitForTimeout(500);
  assert.equal(await page.$('[data-component="Toast"]'), null);
  assert.equal(await page.$(`${row} .file-error`), null);
  assert.equal(await page.$(`${row} [data-cv-fileaction="save_a_copy"][disabled]`), null, 'the verbs are free again');
});

test('Share… to a contact opens that conversation with a chip holding the daemon’s estimate', { timeout: 90000 }, async () => {
  const { page } = session;
  await pressVerb(page, 'share');
  await page.waitForSelector('[data-share-picker] h3', { timeout: 10000 });
  assert.equal(await page.textContent('[data-share-picker] h3'), 'Share “brief.pdf”');
  await page.click('[data-share-target="contact:c2"]');
  await page.waitForSelector('[data-contact-input="o1::c2"]', { timeout: 20000 });
  assert.equal(await page.$('[data-share-picker]'), null, 'the picker closed');
  const chip = '[data-file-compose-chip]';
  await page.waitForFunction((sel) => document.querySelector(`${sel} details [data-file-compose-quote-line]`), chip,
    { timeout: 20000 });
  assert.equal(await page.textContent(`${chip} .file-chip-name`), 'brief.pdf');
  const lines = await page.$$eval(`${chip} details [data-file-compose-quote-line]`, (nodes) => nodes.map((node) => node.textContent));
  assert.equal(lines[0], '11 bytes · 1 recipient');
  const quotes = standinRequests().filter((entry) => String(entry.request ?? '').startsWith('POST /api/v1/local-resource/file-quote '));
  assert.equal(quotes.length, 1);
  assert.match(String(quotes[0].request), /"contact_id":"c2"/u);
});

// The reads a landed-file event costs, told apart by what the stand-in was asked.
// The summaries come from one run of the daemon's command line for all orviks.
const home = () => path.resolve(standinDataDir(), '..', '..', '..');
const summaryReads = () => readStandinLog(home()).filter((entry) => entry.kind === 'cli'
  && JSON.stringify(entry.args).includes('"conversations","--json"')).length;
const toolReads = (tool, contactId) => toolCalls(tool).filter((entry) => String(entry.request ?? '')
  .includes(`"contact_id":"${contactId}"`)).length;
const historyReads = (contactId) => toolReads('message_history', contactId);
const fileReads = (contactId) => toolReads('transfer_list', contactId);
const counts = () => ({ summaries: summaryReads(), history: historyReads('c1'), files: fileReads('c1') });

let revision = 5000;
// Waits until the reads `expected` names have come, then a little longer so
// that any extra read would be seen too; answers the reads past `before`.
async function landedFileFor(page, contactId, expected) {
  // The page paces its reads one after another: first every read the
  // conversation's opening queued has gone (nothing counted for 4 s, which
  // is also past the summaries' 3 s reuse).
  let before = counts();
  for (let settled = false, waited = 0; !settled; waited += 4000) {
    assert.ok(waited < 40000, 'the conversation settled');
    await page.waitForTimeout(4000);
    const now = counts();
    settled = JSON.stringify(now) === JSON.stringify(before);
    before = now;
  }
  revision += 1;
  const line = { event: 'file_activity_changed', id: `fa-${revision}`, data: { event_kind: 'file_activity_changed',
    orvik_id: 'o1', contact_id: contactId, revision, occurred_at: Math.floor(Date.now() / 1000) } };
  appendFileSync(path.join(standinDataDir(), 'events.jsonl'), `${JSON.stringify(line)}\n`);
  const since = () => {
    const now = counts();
    return { summaries: now.summaries - before.summaries, history: now.history - before.history, files: now.files - before.files };
  };
  await until(() => {
    const seen = since();
    return Object.keys(expected).every((name) => seen[name] >= expected[name]);
  }, `the reads ${JSON.stringify(expected)}`, { pollMs: 200 });
  await page.waitForTimeout(2500);
  return since();
}

test('a landed file of the open conversation reads the summaries, its history and its files once each; another only the summaries',
  { timeout: 120000 }, async () => {
    const { page } = session;
    await openContact('c1');
    await page.waitForSelector(row, { timeout: 20000 });
    const open = { summaries: 1, history: 1, files: 1 };
    assert.deepEqual(await landedFileFor(page, 'c1', open), open);
    const other = { summaries: 1, history: 0, files: 0 };
    assert.deepEqual(await landedFileFor(page, 'c2', other), other);
  });
