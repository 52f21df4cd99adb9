// End to end in headless Chromium through the page host, against three
// serving stand-in daemons of which the second refuses every backup: Settings
// › Backup backs all three up one at a time, the run list says done, failed,
// done with the amber notice counting 2 of 3, and Retry asks the refusing one
// again, only it, in place, then counts all three.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, makeScratchHome, openReadyPage, readStandinLog, removeScratch, startStandinRoster, stopChildren,
} from './e2e-harness.js';

const ORVIKS = [['alba', 'Alba'], ['brio', 'Brio'], ['cleo', 'Cleo']];
const PASSWORD = 'correct horse battery';

let scratch;
let home;
let host;
let base;
let browser;
let dataDirs = {};
let daemons = [];

const faultPath = () => path.join(dataDirs.brio, 'backup-fault.json');
const exportsOf = (orvikId) => readStandinLog(home).filter((entry) => entry.tool === 'backup_export' && entry.orvik === orvikId);

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-backup-hub-', ['.quillmere']));
  ({ host, base, daemons, dataDirs } = await startStandinRoster(home, ORVIKS));
  writeFileSync(faultPath(), JSON.stringify({ error_code: 'backup_destination_unusable', field: 'destination',
    message: 'That folder cannot take a backup.' }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 900 } });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

const runStates = (page) => page.$$eval('[data-backup-run-row]', (rows) => rows.map((row) => [
  row.getAttribute('data-backup-run-row'), row.getAttribute('data-run-status')]));
const toastText = (page) => page.$eval('.toast', (el) => el.textContent).catch(() => '');

test('backing up three orviks whose second export fails: done, failed, done; Retry asks only the failed one again',
  { timeout: 180000 }, async () => {
    const page = await openReadyPage(browser, base);
    await page.click('.nav-item[data-nav="systems"]');
    await page.click('[data-systems-group-select="backup"]');
    await page.click('[data-backup-restore-toggle]');
    await page.click('[data-sys-move-open="backup"]');
    await page.waitForSelector('[data-backup-password-hint="backup"][data-password-state="ready"]', { timeout: 30000 });

    await page.fill('#backup-password', PASSWORD.slice(0, 11));
    assert.equal(await page.textContent('[data-backup-password-hint="backup"]'), 'Use at least 12 characters. Add 1 more.');
    assert.equal(await page.getAttribute('#backup-password', 'aria-invalid'), 'true');
    assert.equal(await page.isDisabled('[data-backup-bundle]'), true);
    await page.fill('#backup-password', PASSWORD);
    assert.equal(await page.isDisabled('[data-backup-bundle]'), false);
    assert.equal((await page.textContent('[data-backup-bundle]')).trim(), 'Back up all 3 active ORviks');

    await page.click('[data-backup-bundle]');
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('did not finish'), null,
      { timeout: 60000 });
    assert.deepEqual(await runStates(page), [['alba', 'done'], ['brio', 'failed'], ['cleo', 'done']]);
    const toast = await toastText(page);
    assert.ok(toast.includes('Some backups did not finish'), toast);
    assert.ok(toast.includes('2 of 3 finished. The list below says which, and you can retry just those.'), toast);
    assert.equal((await page.textContent('[data-backup-alert]')).trim(), 'Choose another folder for the backup, then try again.');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'backup-dest', 'the failure\'s field has the focus');
    assert.equal((await page.textContent('[data-backup-retry-failed]')).trim(), 'Retry the 1 that did not finish');
    for (const [id] of ORVIKS) {
      const calls = exportsOf(id);
      assert.equal(calls[0]?.arguments?.password, PASSWORD, `${id} was asked with the typed password`);
      assert.equal(calls[0]?.arguments?.include_journal, false);
    }
    const before = Object.fromEntries(ORVIKS.map(([id]) => [id, exportsOf(id).length]));

    rmSync(faultPath());
    await page.click('[data-backup-retry-failed]');
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('Backup complete'), null,
      { timeout: 60000 });
    assert.deepEqual(await runStates(page), [['alba', 'done'], ['brio', 'done'], ['cleo', 'done']], 'the row was re-armed in place');
    assert.ok((await toastText(page)).includes('3 ORviks are backed up — one file each.'));
    assert.equal(exportsOf('alba').length, before.alba, 'alba was not asked again');
    assert.equal(exportsOf('cleo').length, before.cleo, 'cleo was not asked again');
    assert.ok(exportsOf('brio').length > before.brio, 'brio was asked again');
    assert.equal(await page.$$eval('[data-backup-retry-failed]', (keys) => keys.length), 0);
    await page.close();
  });

test("an orvik's profile shows its backup line, whose door opens the hub with that orvik chosen", { timeout: 120000 },
  async () => {
    const page = await openReadyPage(browser, base);
    await page.click('.nav-item[data-nav="desktop"]');
    await page.click('[data-cv-rolecard="cleo"]');
    await page.waitForSelector('[data-prof-backup="cleo"]', { timeout: 30000 });
    // Backups are remembered by the page that made them; this page has made none.
    assert.match(await page.textContent('[data-prof-backup="cleo"]'), /No backup made from this window yet\./);
    await page.click('[data-backup-target="cleo"]');
    await page.waitForSelector('[data-backup-password-hint="backup"]', { timeout: 30000 });
    assert.equal(await page.$eval('#backup-target', (select) => select.value), 'cleo');
    await page.waitForFunction(() => document.activeElement?.getAttribute('type') === 'password', null, { timeout: 10000 });
    await page.close();
  });
