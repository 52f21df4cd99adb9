// End to end: the real page, served by the headless page host from the
// embedded asset table, loaded in headless Chromium. Shows that the page loads
// under its security policy, that an inline script is refused, and that a
// command goes to the backend and back through the shell script API; and
// that the page host lets in only a browser that opened it with its token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, makeScratchHome, removeScratch, startHost, stopChildren } from './e2e-harness.js';

let scratch;
let home;
let host;
let base;
let token;
let browser;

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-'));
  ({ child: host, base, token } = await startHost(home));
  browser = await launchBrowser(scratch, home);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  removeScratch(scratch);
});

async function openPage() {
  const page = await browser.newPage();
  // Record every policy violation from the first moment of the document.
  await page.addInitScript(() => {
    window.__policyViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__policyViolations.push(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  const response = await page.goto(`${base}/`, { waitUntil: 'load' });
  return { page, response };
}

test('the page loads under its policy and its module runs', { timeout: 60000 }, async () => {
  const { page, response } = await openPage();
  assert.equal(response.status(), 200);
  const headers = response.headers();
  assert.equal(headers['content-type'], 'text/html');
  const policy = headers['content-security-policy'];
  assert.ok(policy, 'the page document carries the policy header');
  const directives = policy.split('; ').map((part) => part.split(' '));
  assert.equal(directives.length, 10);
  const scriptSrc = directives.find(([name]) => name === 'script-src');
  assert.equal(scriptSrc[1], "'self'");
  assert.ok(scriptSrc.length > 2, 'one hash per module follows self');
  for (const source of scriptSrc.slice(2)) assert.match(source, /^'sha256-[A-Za-z0-9+/]{43}='$/);

  // main.js writes its state into #app once it has heard back from the backend.
  await page.waitForFunction(() => {
    const app = document.getElementById('app');
    return app && (app.dataset.boot === 'answered' || app.dataset.boot === 'ready');
  }, null, { timeout: 20000 });
  const shellIsFrozen = await page.evaluate(() => Object.isFrozen(window.QuillmereShell));
  assert.equal(shellIsFrozen, true);
  // The page's own files, the token script and the shell script API all load
  // within the policy.
  assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
  const styles = await page.evaluate(() => Array.from(document.styleSheets, (sheet) => new URL(sheet.href).pathname));
  assert.deepEqual(styles, [
    '/src/styles/tokens.css',
    '/src/styles/frame.css',
    '/src/styles/orvik-identity-icon.css',
    '/src/styles/removal.css',
    '/src/styles/runtime.css',
    '/src/styles/provision.css',
    '/src/styles/conversations.css',
    '/src/styles/devices.css',
    '/src/styles/skills.css',
    '/src/styles/roster.css',
    '/src/styles/sessions.css',
    '/src/styles/transfers.css',
    '/src/styles/focus.css',
    '/src/styles/groups.css',
    '/src/styles/notify.css',
  ]);
  await page.close();
});

test('an inline script is blocked by the policy', { timeout: 60000 }, async () => {
  const { page } = await openPage();
  const violation = await page.evaluate(
    () =>
      new Promise((resolve) => {
        // Without a policy the script would run and no violation would come.
        setTimeout(() => resolve({ directive: null, blocked: null }), 5000);
        document.addEventListener(
          'securitypolicyviolation',
          (event) => resolve({ directive: event.effectiveDirective, blocked: event.blockedURI }),
          { once: true },
        );
        const script = document.createElement('script');
        script.textContent = 'window.__inlineScriptRan = true;';
        document.body.appendChild(script);
      }),
  );
  assert.equal(violation.directive, 'script-src-elem');
  assert.equal(violation.blocked, 'inline');
  assert.equal(await page.evaluate(() => window.__inlineScriptRan), undefined);
  await page.close();
});

test('a command goes to the backend and its failure comes back unchanged', { timeout: 60000 }, async () => {
  const { page } = await openPage();
  const outcomes = await page.evaluate(async () => {
    const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
    const shell = window.QuillmereShell;
    return {
      refused: await settle(shell.core.invoke('desktop_Group_List', {})),
      windowShow: await settle(shell.window.getCurrent().show()),
      listen: await settle(shell.event.listen('desktop-keepalive://changed', () => {})),
    };
  });
  assert.deepEqual(outcomes.refused, { error: 'Command desktop_Group_List not allowed by ACL' });
  assert.deepEqual(outcomes.windowShow, { error: 'Command plugin:window|show not allowed by ACL' });
  assert.equal(outcomes.listen.error, undefined, 'listening to an event is granted');
  await page.close();
});

test('the page host refuses every request without its token, and answers it with the token', { timeout: 30000 },
  async () => {
    const requests = [
      ['GET', '/'],
      ['GET', '/src/main.js'],
      ['GET', '/__page_host.js'],
      ['GET', '/__shell_api.js'],
      ['GET', '/__events'],
      ['POST', '/__invoke/desktop_Group_List'],
    ];
    for (const [method, target] of requests) {
      const body = method === 'POST' ? '{}' : undefined;
      const refused = await fetch(`${base}${target}`, { method, body });
      assert.equal(refused.status, 403, `${method} ${target}`);
      assert.doesNotMatch(await refused.text(), new RegExp(token));
      const allowed = await fetch(`${base}${target}`, { method, body, headers: { 'X-Quillmere-Token': token } });
      assert.equal(allowed.status, 200, `${method} ${target} with the token`);
      if (target === '/__events') await allowed.body.cancel();
      else if (method === 'POST') {
        assert.deepEqual(await allowed.json(), { ok: false, error: 'Command desktop_Group_List not allowed by ACL' });
      } else await allowed.arrayBuffer();
    }
  });

test('a browser opens the page once with the token, then its cookie alone lets it in', { timeout: 60000 }, async () => {
  const outsider = await launchBrowser(path.join(scratch, 'outsider'), home, { admit: false });
  try {
    const page = await outsider.newPage();
    assert.equal((await page.goto(`${base}/`)).status(), 403);

    const opened = await page.goto(`${base}/?token=${token}`, { waitUntil: 'load' });
    assert.equal(opened.status(), 200);
    assert.equal((await opened.request().redirectedFrom().response()).status(), 303);
    assert.equal(page.url(), `${base}/`, 'the token is gone from the address');
    const port = new URL(base).port;
    const cookies = (await outsider.cookies(base)).map(({ name, value, path: cookiePath, httpOnly, sameSite }) => ({
      name, value, path: cookiePath, httpOnly, sameSite,
    }));
    assert.deepEqual(cookies, [
      { name: `quillmere_page_host_${port}`, value: token, path: '/', httpOnly: true, sameSite: 'Strict' },
    ]);
    // The page's modules, token script, calls and event stream go with the
    // cookie alone; the page's own scripts cannot read it.
    await page.waitForFunction(() => {
      const app = document.getElementById('app');
      return app && (app.dataset.boot === 'answered' || app.dataset.boot === 'ready');
    }, null, { timeout: 20000 });
    assert.equal(await page.evaluate(() => document.cookie), '');
    const listened = await page.evaluate(() =>
      window.QuillmereShell.event.listen('desktop-keepalive://changed', () => {}).then(() => 'ok', (error) => error));
    assert.equal(listened, 'ok');

    assert.equal((await page.goto(`${base}/`, { waitUntil: 'load' })).status(), 200);
    await page.close();
  } finally {
    await outsider.close();
  }
});
