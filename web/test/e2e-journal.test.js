// End to end: the Journal in headless Chromium through the page host and the
// real command handler, against a stand-in whose orvik Pim has work notes and
// a work session that ended today. The Records tab shows the notes; one
// typed letter reads nothing, a second reads through the search 250 ms
// later; All time counts one filter; a ticked kind survives a reload; and
// the Direct line shows the session's quiet "Work session" record.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, makeScratchHome, openReadyPage, readStandinLog, removeScratch, startStandinRoster, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let daemons = [];
let browser;
let base;

const FIELD_OFFICE = 'desktop_projection_field_office';
const commandOf = (request) => decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-journal-', ['.quillmere']));
  mkdirSync(path.join(home, '.quillmere', 'standin'), { recursive: true });
  writeFileSync(path.join(home, '.quillmere', 'standin', 'script.json'), JSON.stringify({ rules: [] }));
  const now = Date.now();
  // The session ends today: run just after local midnight, every time is
  // moved later (never past now) so that its end is not yesterday's.
  const midnight = new Date(now).setHours(0, 0, 0, 0);
  const shift = Math.max(0, midnight + 1 - (now - 400_000));
  const ago = (ms) => now - ms + shift;
  const secs = (ms) => Math.floor(ago(ms) / 1000);
  ({ host, base, daemons } = await startStandinRoster(home, [['o1', 'Pim']], {
    prepare: (id, dataDir) => {
      const notes = [
        { entry_id: 'w1', reader_id: 'r1', kind: 'input', provenance: 'owner', created_at: secs(900_000),
          text: 'Asked to sort the garden invoices', task_id: 't1', binding_id: 'b1' },
        { entry_id: 'w2', reader_id: 'r2', kind: 'output', provenance: 'self', created_at: secs(600_000),
          text: 'Delivered the invoice summary', task_id: 't1', binding_id: 'b1' },
        { entry_id: 'w3', reader_id: 'r3', kind: 'decision', provenance: 'self', created_at: secs(500_000),
          text: 'Decided to keep the receipts', binding_id: 'b1' },
      ];
      writeFileSync(path.join(dataDir, 'worklog.jsonl'), `${notes.map((note) => JSON.stringify(note)).join('\n')}\n`);
      writeFileSync(path.join(dataDir, 'bindings_history.jsonl'), [
        { event: 'bind', binding_id: 'b1', host_id: 'ed', at_ms: ago(1_000_000) },
        { event: 'unbind', binding_id: 'b1', host_id: 'ed', at_ms: ago(400_000) },
      ].map((row) => JSON.stringify(row)).join('\n') + '\n');
    },
  }));
  browser = await launchBrowser(scratch, home);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

async function openJournal(page) {
  await page.evaluate(async () => (await import('/src/roster/profile-page.js')).openProfile('o1', 'journal'));
  await page.waitForSelector('[data-journal-row="worknote:o1:w2"]', { timeout: 30000 });
}

test('the Journal shows the notes, debounces its search and keeps its filters and kinds', { timeout: 120000 }, async () => {
  const page = await openReadyPage(browser, base);
  const reads = [];
  page.on('request', (request) => {
    if (request.url().includes('/__invoke/') && commandOf(request) === FIELD_OFFICE) {
      reads.push({ at: Date.now(), filter: JSON.parse(request.postData() || '{}').filter ?? {} });
    }
  });
  await openJournal(page);
  assert.ok(await page.isVisible('#prof-tab-records[aria-selected="true"]'));
  const rows = await page.$$eval('[data-journal-row]', (all) => all.map((row) => row.getAttribute('data-journal-row')));
  assert.deepEqual(rows.filter((key) => key.startsWith('worknote:')), ['worknote:o1:w3', 'worknote:o1:w2', 'worknote:o1:w1']);
  assert.match(await page.textContent('[data-journal-row="worknote:o1:w2"]'), /WORK NOTE.*Delivered the invoice summary/);

  // One letter: held in the box, nothing read.
  await page.waitForTimeout(1500);
  const settled = reads.length;
  await page.focus('#duty-query');
  await page.keyboard.type('a');
  await page.waitForTimeout(700);
  assert.equal(reads.length, settled, 'one letter reads nothing');
  assert.equal(await page.inputValue('#duty-query'), 'a');
  const typed = Date.now();
  await page.keyboard.type('b');
  await until(() => reads.length !== settled, 'the read after the second letter', { pollMs: 20 });
  assert.equal(reads.length, settled + 1);
  assert.equal(reads.at(-1).filter.query, 'ab');
  assert.ok(reads.at(-1).at - typed >= 240, `read ${reads.at(-1).at - typed} ms after the second letter`);
  // The rows in hand narrow at once; the read goes through the command-line search, its words after --.
  await page.waitForFunction(() => document.querySelector('#journal-results-count')?.textContent === '0 records');
  const searched = () => readStandinLog(home).some((entry) => entry.kind === 'cli' && entry.args.includes('search')
    && entry.args.at(-1) === 'ab' && entry.args.at(-2) === '--');
  await until(searched, 'the search to run with its words after --', { pollMs: 50 });

  // All time: read again, and the button counts one filter.
  await page.fill('#duty-query', '');
  await page.click('[data-journal-filters-toggle]');
  await page.click('[data-journal-chip="time"][data-journal-value="all"]');
  await page.waitForFunction(() => document.querySelector('[data-journal-filters-toggle]')?.textContent === 'Filters · 1');
  await until(() => reads.at(-1).filter.timeWindow === 'all', 'the read over all time', { pollMs: 20 });
  assert.match(await page.textContent('[data-journal-active]'), /Time: all time/);

  // A kind ticked now is there after a reload.
  await page.click('[data-journal-kind="message"]');
  await page.waitForSelector('[data-journal-kind="message"][aria-pressed="true"]');
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 30000 });
  await openJournal(page);
  assert.equal(await page.getAttribute('[data-journal-kind="message"]', 'aria-pressed'), 'true');
  assert.equal(await page.textContent('[data-journal-kind="message"]'), 'Messages — read in conversations');
  await page.close();
});

test('a work session that ended today shows one Work session record in the Direct line', { timeout: 120000 }, async () => {
  const page = await openReadyPage(browser, base);
  await page.evaluate(async () => (await import('/src/conversations/direct-line.js')).openOrvikDirectLine('o1'));
  await page.waitForSelector('[data-direct-line="o1"] .v7-rec-ws', { timeout: 30000 });
  assert.equal(await page.locator('[data-direct-line="o1"] .v7-rec-ws').count(), 1);
  assert.match(await page.textContent('[data-direct-line="o1"] .v7-rec-ws'), /Work session/);
  // Its way into the work log lands on the session's newest work note.
  await page.click('[data-direct-line="o1"] .v7-rec-ws [data-cv-digest]');
  await page.click('[data-direct-line="o1"] [data-cv-worklog]');
  await page.waitForSelector('[data-journal-row="worknote:o1:w3"]', { timeout: 30000 });
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-journal-row') === 'worknote:o1:w3');
  await page.close();
});
