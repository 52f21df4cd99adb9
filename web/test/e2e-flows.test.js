// End to end: the real page, served by the headless page host, opened in
// headless Chromium with an invite in its launch address. The pending-invite
// banner stands above the ordinary screen; a launch whose invite parameter
// is empty says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withHostAndBrowser } from './e2e-harness.js';

const TOKEN = 'AbCdEfGhIjKlMnOpQrStUvWxYz0123456_';
const LINK = `https://quillmere.app/i#${TOKEN}`;

let base;
let browser;
withHostAndBrowser('quillmere-e2e-flows-', (started) => ({ base, browser } = started));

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
