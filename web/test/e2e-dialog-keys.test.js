// End to end, by keyboard alone: the New group dialog takes focus, keeps Tab
// inside and gives focus back when Escape closes it; the "Remove …?"
// confirmation takes focus on its Cancel, so Enter closes it without
// removing anyone; Escape takes back a skill's "Remove — sure?". Headless
// Chromium through the page host against one stand-in daemon.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { makeScratchHome, removeScratch, stopChildren } from './e2e-harness.js';
import { killStandins, loggedRequests, orvikDataDir, seedOrvik, startPage } from './contacts-fixture.js';

let scratch;
let home;
let host;
let browser;
let page;

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-dialog-keys-', ['.quillmere']));
  seedOrvik(home, {
    contacts: [
      { contact_id: 'c1', name: 'Ana Reyes', name_source: 'peer_display_name' },
      { contact_id: 'c2', name: 'Ben Okafor', name_source: 'peer_display_name' },
    ],
  });
  writeFileSync(path.join(orvikDataDir(home), 'skill-catalog.json'), JSON.stringify({ entries: [
    { catalog_id: 'cat-demo', name: 'Demo Skill', host: '', provenance_kind: 'local_import', reviewed_at: 1,
      file_count: 1, content_bytes: 10 },
  ] }));
  ({ host, browser, page } = await startPage(scratch, home));
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  killStandins(home);
  removeScratch(scratch);
});

const focused = () => page.evaluate(() => {
  const element = document.activeElement;
  return { inDialog: Boolean(element?.closest('[aria-modal="true"]')), tag: element?.tagName ?? '',
    text: (element?.textContent ?? '').trim(), attrs: element ? element.getAttributeNames() : [] };
});

async function showContacts() {
  if (!(await page.$('[data-cv-row="c:o1:c2"]'))) {
    await page.waitForSelector('[data-rail-orvik="o1"]', { timeout: 30000 });
    await page.click('[data-rail-orvik="o1"]');
  }
  await page.waitForSelector('[data-cv-row="c:o1:c2"]', { timeout: 30000 });
}

test('the New group dialog takes focus, keeps Tab inside, and Escape gives focus back', { timeout: 120000 }, async () => {
  await showContacts();
  await page.focus('[data-cv-row="c:o1:c1"]');
  await page.evaluate(async () => {
    const { chatsHooks } = await import('/src/conversations/chats-hooks.js');
    chatsHooks.openNewGroup();
  });
  await page.waitForSelector('[data-new-group]');
  await page.waitForFunction(() => document.activeElement?.closest('[data-new-group]'));
  const stops = await page.$$eval('[data-new-group] button:not([disabled]), [data-new-group] input:not([disabled])',
    (elements) => elements.length);
  // Twice round the dialog and a little more: focus never leaves it.
  for (let i = 0; i < stops * 2 + 3; i++) {
    await page.keyboard.press(i % 5 === 4 ? 'Shift+Tab' : 'Tab');
    assert.equal((await focused()).inDialog, true, `Tab ${i + 1} left the dialog`);
  }
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-new-group]', { state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-cv-row')), 'c:o1:c1',
    'focus is back on the row it left');
});

test('the Remove confirmation takes focus on Cancel: Enter closes it and removes nobody', { timeout: 120000 }, async () => {
  await showContacts();
  await page.click('[data-cv-row="c:o1:c2"]', { button: 'right' });
  await page.waitForSelector('.ctx-menu [data-cv-rowremove]');
  await page.focus('.ctx-menu [data-cv-rowremove]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-contact-remove-confirm="c2"]');
  await page.waitForFunction(() => !document.querySelector('[data-cv-removeconfirm]')?.disabled, null, { timeout: 20000 });
  await page.waitForFunction(() => document.activeElement?.hasAttribute('data-cv-removecancel'), null, { timeout: 5000 });
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    assert.equal((await focused()).inDialog, true, 'Tab stays in the confirmation');
  }
  await page.focus('[data-contact-remove-confirm] .modal-actions [data-cv-removecancel]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-contact-remove-confirm]', { state: 'detached' });
  assert.equal(await page.$('.ctx-menu'), null, 'Enter did not open the row menu behind it');
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(loggedRequests(home, '"name":"confirm"'), [], 'nothing was removed');
  assert.ok(await page.$('[data-cv-row="c:o1:c2"]'));
});

test("Escape takes back a skill's Remove — sure?", { timeout: 120000 }, async () => {
  await page.click('.nav-item[data-nav="desktop"]');
  await page.waitForSelector('[data-cv-rolecard="o1"]', { timeout: 30000 });
  await page.click('[data-cv-rolecard="o1"]');
  await page.waitForSelector('#prof-tab-role', { timeout: 30000 });
  await page.click('#prof-tab-role');
  const remove = '[data-cv-skillremove="o1:Demo Skill"]';
  await page.waitForSelector(remove, { timeout: 30000 });
  await page.focus(remove);
  await page.keyboard.press('Enter');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'Remove — sure?', remove);
  await page.keyboard.press('Escape');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'Remove', remove);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-cv-skillremove')), 'o1:Demo Skill');
  assert.deepEqual(loggedRequests(home, 'skill_catalog_remove'), [], 'nothing was removed');
});
