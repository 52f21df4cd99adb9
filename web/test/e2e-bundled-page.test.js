// The page as the window loads it: its start-up graph is one bundled module,
// so the browser fetches one script of the page before the frame's first
// paint (the page host's two scripts stand in for the shell's injected one),
// then the features' one chunk before the first snapshot; it runs them under
// the security policy without a violation. The bundle is an 8-bit source, its wide characters written as
// escapes: the owner reads the same dashes, ellipses, carets and pictographs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withHostAndBrowser } from './e2e-harness.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-bundled-', (started) => ({ base, browser } = started), { args: ['--bundled'] });

test('the bundled start page paints from one script, then fetches the features, breaks no policy rule', { timeout: 60000 }, async () => {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    window.__policyViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__policyViolations.push(`${event.effectiveDirective} ${event.blockedURI}`);
    });
    // The page's scripts fetched when the frame is first painted.
    new MutationObserver(() => {
      if (window.__scriptsAtPaint || document.getElementById('app')?.dataset.boot !== 'painted') return;
      window.__scriptsAtPaint = performance.getEntriesByType('resource').map((entry) => new URL(entry.name).pathname)
        .filter((pathname) => pathname.endsWith('.js') && !pathname.startsWith('/__'));
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-boot'] });
  });
  const scripts = [];
  page.on('request', (request) => {
    const { pathname } = new URL(request.url());
    if (request.resourceType() === 'script' || pathname.endsWith('.js')) scripts.push(pathname);
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => ['answered', 'ready'].includes(document.getElementById('app')?.dataset.boot),
    null, { timeout: 30000 });

  assert.deepEqual(await page.evaluate(() => window.__scriptsAtPaint), ['/dist/main.js']);
  assert.deepEqual(scripts.filter((pathname) => !pathname.startsWith('/__')), ['/dist/main.js', '/dist/chunks/features.js']);
  assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
  assert.deepEqual(errors, []);
  // The frame is drawn: the navigation rail with its buttons.
  assert.ok(await page.evaluate(() => document.querySelectorAll('#app button').length > 3));
  // A fresh computer shows the starter guide, its dash as written.
  assert.ok((await page.evaluate(() => document.body.innerText))
    .includes('The AI agent you already use works under it here — taking tasks from you'));
  // The Team board of an empty roster and its Backup & Restore hub, opened.
  await page.click('.nav-item[data-nav="desktop"]');
  await page.waitForSelector('[data-backup-restore-toggle]', { timeout: 30000 });
  await page.click('[data-backup-restore-toggle]');
  await page.waitForSelector('[data-sys-move-open]', { timeout: 30000 });
  const board = await page.evaluate(() => document.body.innerText);
  for (const words of ['journal, and keys — on this computer', '🫥', '▾ Backup & Restore', 'Back up…',
    'Bring an ORvik back…']) {
    assert.ok(board.includes(words), words);
  }
  assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
  assert.deepEqual(errors, []);
  await page.close();
});
