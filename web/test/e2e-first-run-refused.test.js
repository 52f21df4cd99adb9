// End to end: an empty orvik root whose daemon refuses to set up the first
// orvik, with a file path in its sentence. The starter guide keeps the path
// to itself, offers the New ORvik screen in its place, and, since every pool
// name may be taken, asks for a name of the owner's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binDir, launchBrowser, makeScratchHome, removeScratch, startHost, stopChildren } from './e2e-harness.js';

test('a refused first orvik leaves the create flow with a name of the owner\'s own', { timeout: 120000 }, async (t) => {
  const { scratch, home } = makeScratchHome('quillmere-e2e-refused-');
  const control = path.join(home, '.quillmere', 'standin');
  mkdirSync(control, { recursive: true });
  const refusal = { outcome: 'error', message: `Could not write ${home}/.quillmere/bots/nova/card.json: permission denied` };
  writeFileSync(path.join(control, 'script.json'), JSON.stringify({ rules: [
    { cli: ['orvik', 'create-default'], exit_code: 1, stdout: `${JSON.stringify(refusal)}\n` },
  ] }));
  const { child: host, base } = await startHost(home, { env: {
    QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'),
  } });
  const browser = await launchBrowser(scratch, home);
  t.after(async () => {
    await browser.close();
    await stopChildren([host]);
    removeScratch(scratch);
  });
  const page = await browser.newPage();
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('[data-default-orvik-error]', { timeout: 60000 });
  assert.equal(await page.textContent('[data-default-orvik-error]'),
    "Quillmere couldn't set up your first ORvik. Create one below.");
  assert.ok(!(await page.textContent('body')).includes('/.quillmere/'), 'the path is not shown');
  assert.equal(await page.textContent('[data-starter-guide-create] h2'), 'Create your first ORvik');

  await page.click('[data-starter-guide-create] [data-recruit-next]:not([disabled])', { timeout: 30000 });
  await page.waitForSelector('#recruit-custom-codename');
  const kicker = await page.textContent('[data-starter-guide-create] .recruit-name > p.small-muted');
  assert.equal(kicker, 'Enter a name of your own.');
  assert.equal(await page.locator('[data-recruit-suggestion], [data-recruit-new-names]').count(), 0);
  assert.equal(await page.getAttribute('#recruit-custom-codename', 'placeholder'), null);
});
