// The page as the window loads it: its start-up graph is one bundled module,
// so until its first snapshot has answered the browser fetches one script of
// the page (the page host's two scripts stand in for the shell's injected
// one), runs it under the security policy without a violation, and paints
// the frame. A screen not shown at start comes in its own chunk when first
// opened, under the same policy. The bundle is an 8-bit source, its wide
// characters written as escapes: the owner reads the same dashes, ellipses,
// arrows and pictographs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withHostAndBrowser } from './e2e-harness.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-bundled-', (started) => ({ base, browser } = started), { args: ['--bundled'] });

// A page of the bundled document that records the page's scripts fetched,
// policy violations and page errors, opened once its first snapshot answered.
async function openBundledPage() {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    window.__policyViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__policyViolations.push(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  const scripts = [];
  page.on('request', (request) => {
    const { pathname } = new URL(request.url());
    if ((request.resourceType() === 'script' || pathname.endsWith('.js')) && !pathname.startsWith('/__')) {
      scripts.push(pathname);
    }
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => ['answered', 'ready'].includes(document.getElementById('app')?.dataset.boot),
    null, { timeout: 30000 });
  const violations = () => page.evaluate(() => window.__policyViolations);
  return { page, scripts, errors, violations };
}

const bodyText = (page) => page.evaluate(() => document.body.innerText);

test('the bundled start page fetches one script, breaks no policy rule and paints', { timeout: 60000 }, async () => {
  const { page, scripts, errors, violations } = await openBundledPage();
  assert.deepEqual(scripts, ['/dist/main.js']);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(errors, []);
  // The frame is drawn: the navigation rail with its buttons.
  assert.ok(await page.evaluate(() => document.querySelectorAll('#app button').length > 3));
  // A fresh computer shows the starter guide, its dash as written.
  assert.ok((await bodyText(page)).includes('The AI agent you already use works under it here — taking tasks from you'));
  await page.close();
});

test('a screen not shown at start fetches its chunk when first opened and draws it as written', { timeout: 60000 },
  async () => {
    const { page, scripts, errors, violations } = await openBundledPage();
    assert.deepEqual(scripts, ['/dist/main.js']);
    // The Team board of an empty roster holds the Backup & Restore hub, whose
    // module is not part of the start-up graph.
    await page.click('.nav-item[data-nav="desktop"]');
    await page.waitForSelector('[data-move-restore]', { timeout: 30000 });
    assert.deepEqual(scripts, ['/dist/main.js', '/dist/chunks/backup-hub.js']);
    assert.equal(await page.locator('[data-feature-loading]').count(), 0);
    const board = await bodyText(page);
    for (const words of ['journal, and keys — on this computer', '🫥', '▸ Backup & Restore']) {
      assert.ok(board.includes(words), words);
    }
    // Opened, the hub draws from its own chunk, ellipses and caret as written.
    await page.click('[data-backup-restore-toggle]');
    await page.waitForSelector('[data-sys-move-open]', { timeout: 30000 });
    const hub = await bodyText(page);
    for (const words of ['▾ Backup & Restore', 'Back up…', 'Bring an ORvik back…']) {
      assert.ok(hub.includes(words), words);
    }
    assert.deepEqual(await violations(), []);
    assert.deepEqual(errors, []);
    await page.close();
  });
