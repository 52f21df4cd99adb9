// The page as the window loads it: its start-up graph is one bundled module,
// so until its first snapshot has answered the browser fetches one script of
// the page (the page host's two scripts stand in for the shell's injected
// one), runs it under the security policy without a violation, and paints
// the frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withHostAndBrowser } from './e2e-harness.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-bundled-', (started) => ({ base, browser } = started), { args: ['--bundled'] });

test('the bundled start page fetches one script, breaks no policy rule and paints', { timeout: 60000 }, async () => {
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
    if (request.resourceType() === 'script' || pathname.endsWith('.js')) scripts.push(pathname);
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => ['answered', 'ready'].includes(document.getElementById('app')?.dataset.boot),
    null, { timeout: 30000 });

  assert.deepEqual(scripts.filter((pathname) => !pathname.startsWith('/__')), ['/dist/main.js']);
  assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
  assert.deepEqual(errors, []);
  // The frame is drawn: the navigation rail with its buttons.
  assert.ok(await page.evaluate(() => document.querySelectorAll('#app button').length > 3));
  await page.close();
});
