// End to end: an empty orvik root, the real page in headless Chromium
// through the page host, the stand-in as the daemon. The first-run ask
// creates the default orvik and lands on its Profile, which shows the role
// card the stand-in wrote; a card in the older layout says so once and
// offers no Edit. The identity mark's masks and letters are checked as the
// browser draws them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binDir, launchBrowser, killStandins, makeScratchHome, removeScratch, startHost, stopChildren } from './e2e-harness.js';

const OLDER = 'This role card is stored in an older layout. It updates itself the next time the local service starts; the text is safe.';

let scratch;
let home;
let host;
let base;
let browser;

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-profile-', ['.quillmere/standin', '.local/bin']));
  // This computer has one AI app that can be set up: the first visit offers it.
  copyFileSync(path.join(binDir, 'quillmere-agentd'), path.join(home, '.local', 'bin', 'quillmere-agentd'));
  writeFileSync(path.join(home, '.quillmere', 'standin', 'script.json'), JSON.stringify({ rules: [], host_fixture: {
    probe: { supports_batch_probe: true, supported_host_integrations: ['ed'], host_capabilities: [] },
    all: { status: 'ok', host_integrations: [{ host: 'ed', host_name: 'Ed', stage: 'not_set_up', detected: true,
      next_action_kind: 'set_up_host', next_action: 'Set up Ed.' }] },
  } }));
  ({ child: host, base } = await startHost(home, { env: {
    QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'),
  } }));
  browser = await launchBrowser(scratch, home);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  // The orvik the page created was started by the page host; end it too.
  killStandins(home);
  removeScratch(scratch);
});

test('the first orvik is created, toasted and opened on its Profile', { timeout: 120000 }, async () => {
  const page = await browser.newPage();
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.textContent.includes('Your first ORvik is ready'), null,
    { timeout: 60000 });
  await page.waitForSelector('[data-prof-page]', { timeout: 30000 });
  // The landing opens the new orvik's connect card over its Profile; closing it leaves the Profile.
  await page.waitForSelector('[data-connect-entry="orvik-detail"][data-connect-card-orvik="nova"]', { timeout: 30000 });
  // It mints the new orvik's first code, and this first visit offers each app's own set-up.
  await page.waitForSelector('[data-connect-card="ready"]', { timeout: 30000 });
  await page.waitForSelector('[data-connect-first-setups] [data-connect-repair-host="ed"]', { timeout: 30000 });
  assert.equal(await page.textContent('[data-connect-first-setups] li bdi'), 'Ed');
  await page.click('[data-connect-close]');
  await page.waitForFunction(() => !document.querySelector('[data-connect-entry="orvik-detail"]'));
  const registry = JSON.parse(readFileSync(path.join(home, '.quillmere', 'orviks.json'), 'utf8'));
  assert.equal(registry.default_orvik, 'nova');
  assert.equal(await page.textContent('.prof-name'), 'Nova');

  // The mark: hue from the id, letters split by the browser's own segmenter,
  // layers masked by the alpha of small masks.
  const mark = await page.evaluate(() => {
    const layer = document.querySelector('.prof-header .orvik-identity-layer.is-fill');
    const style = getComputedStyle(layer);
    return {
      letters: document.querySelector('.prof-header .orvik-identity-letters text')?.textContent,
      maskMode: style.maskMode || style.webkitMaskMode || '',
      maskImage: style.maskImage || style.webkitMaskImage || '',
      hue: document.querySelector('.prof-header .orvik-identity-mark').getAttribute('style'),
      segmenter: typeof Intl.Segmenter,
      nfc: 'e\u0301'.normalize('NFC') === '\u00e9',
    };
  });
  assert.equal(mark.letters, 'NOV');
  assert.equal(mark.maskMode, 'alpha');
  assert.match(mark.maskImage, /layer-fill\.png/);
  assert.match(mark.hue, /--orvik-icon-hue: var\(--id-(blue|teal|violet|amber|rose)\)/);
  assert.equal(mark.segmenter, 'function');
  assert.equal(mark.nfc, true);

  await page.click('#prof-tab-role');
  await page.waitForSelector('#prof-role .prof-card', { timeout: 30000 });
  const card = JSON.parse(readFileSync(path.join(home, '.quillmere', 'bots', 'nova', 'card.json'), 'utf8'));
  const shown = await page.textContent('#prof-role');
  for (const text of [card.role, card.ways, card.boundaries]) assert.ok(shown.includes(text), text);
  assert.equal(await page.locator('#prof-role [data-card-edit]').count(), 3);

  await page.click('[data-cv-sectoggle="role"]');
  assert.equal(await page.textContent('#prof-role .prof-section-summary'), 'Role · Ways · Boundaries');
  await page.click('[data-cv-sectoggle="role"]');
  await page.waitForSelector('#prof-role .prof-card');

  // The daemon side moves to an older card: read afresh, the sentence shows
  // once and no section can be edited.
  writeFileSync(path.join(home, '.quillmere', 'bots', 'nova', 'card.json'),
    JSON.stringify({ mission: 'Old', role: 'Researcher' }));
  await page.evaluate(async () => {
    const { loadFieldOffice } = await import('/src/focus/field-office.js');
    loadFieldOffice('nova', true);
  });
  await page.waitForFunction((sentence) => document.body.textContent.includes(sentence), OLDER, { timeout: 30000 });
  const body = await page.textContent('#prof-role');
  assert.equal(body.split(OLDER).length - 1, 1);
  assert.equal(await page.locator('#prof-role [data-card-edit]').count(), 0);
  await page.close();
});
