// The page as served asks for its whole module chain at once: the embedded
// index.html carries a modulepreload link for every module main.js reaches
// (walked here from the source files, independently of the build's own
// walk), nothing else of the checked-in document changes, and in Chromium the
// preloads load under the security policy with each module fetched once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { withHostAndBrowser } from './e2e-harness.js';
import { importGraph, webRoot } from './page-imports.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-preload-', (started) => ({ base, browser } = started));

const PRELOAD = /<link rel="modulepreload" href="([^"]+)">\n\s*/g;

test('the served index.html preloads exactly the modules main.js reaches and is otherwise the checked-in file',
  { timeout: 60000 }, async () => {
    const response = await browser.request.get(`${base}/index.html`);
    assert.equal(response.status(), 200);
    const served = await response.text();
    const hrefs = [...served.matchAll(PRELOAD)].map((match) => match[1]);
    const reachable = [...importGraph().keys()].map((key) => `./${key}`);
    assert.ok(reachable.length > 40, `only ${reachable.length} modules reached`);
    assert.deepEqual([...hrefs].sort(), [...reachable].sort());
    assert.equal(new Set(hrefs).size, hrefs.length, 'each module is preloaded once');
    assert.equal(hrefs[0], './src/main.js', 'the entry module is asked for first');
    // The links stand in the head, before the module script.
    assert.ok(served.indexOf('modulepreload') < served.indexOf('</head>'));
    // The page host puts its own two scripts first in the head; past them the
    // document is the checked-in one with the links added.
    const withoutHostScripts = served.replace(/<script src="\/__[a-z_]+\.js"><\/script>/g, '');
    assert.equal(withoutHostScripts.replace(PRELOAD, ''), readFileSync(path.join(webRoot, 'index.html'), 'utf8'));
    for (const href of hrefs.slice(0, 3)) {
      const module = await browser.request.get(new URL(href, `${base}/`).href);
      assert.equal(module.status(), 200, href);
      assert.equal(module.headers()['content-type'], 'text/javascript', href);
    }
  });

test('in Chromium every preload loads under the policy and no module is fetched twice', { timeout: 60000 }, async () => {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    window.__policyViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__policyViolations.push(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  const fetched = new Map();
  page.on('request', (request) => {
    const { pathname } = new URL(request.url());
    if (pathname.endsWith('.js') && pathname.startsWith('/src/')) fetched.set(pathname, (fetched.get(pathname) ?? 0) + 1);
  });
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => ['answered', 'ready'].includes(document.getElementById('app')?.dataset.boot),
    null, { timeout: 20000 });
  assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
  const reachable = [...importGraph().keys()].map((key) => `/${key}`).sort();
  assert.deepEqual([...fetched.keys()].sort(), reachable);
  assert.deepEqual([...fetched].filter(([, count]) => count !== 1), [], 'a module fetched more than once');
  await page.close();
});
