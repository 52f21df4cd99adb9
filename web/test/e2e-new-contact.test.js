// End to end: an orvik's New contact section in headless Chromium through
// the page host, whose real command handler asks a stand-in daemon for
// invite links and pairing codes. The page's own clock is driven so the
// countdowns and the code dialog's settling can be watched tick by tick.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, makeScratchHome, openReadyPage, readStandinLog, removeScratch, startStandinRoster, stopChildren,
} from './e2e-harness.js';

const SLOW = { timeout: 120000 };
const PUBLIC_ID = 'ABCDEFGHJKMNPQRS';
let scratch;
let home;
let host;
let base;
let daemons = [];
let browser;

const writeScript = (rules = []) => writeFileSync(path.join(home, '.quillmere', 'standin', 'script.json'),
  JSON.stringify({ rules }));
const logged = (predicate) => readStandinLog(home).filter(predicate);
const toolCalls = (tool) => logged((line) => line.tool === tool);
const httpCalls = (target) => logged((line) => line.kind === 'http' && line.target === target);
// What the page could send about pairing codes and links: a write to a pairing
// route, or a pairing tool that changes something. The page's background reads
// (snapshot, keepalive, approvals, the reception's pairing check) keep logging
// meanwhile and say nothing about what an action sent.
const PAIRING_READ_TOOLS = new Set(['pairing_check', 'pairing_request_list']);
const pairingWrites = () => logged((line) => line.kind === 'http' && line.method !== 'GET'
  && (/\/pairing\//.test(line.target) || (/^pairing_/.test(line.tool ?? '') && !PAIRING_READ_TOOLS.has(line.tool))));

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-new-contact-', ['.quillmere/standin']));
  writeScript();
  ({ host, base, daemons } = await startStandinRoster(home, [['ada', 'Ada']], {
    prepare: (id, dataDir) => writeFileSync(path.join(dataDir, 'identity.json'),
      JSON.stringify({ pubkey_hex: '00'.repeat(32), quillmere_id: PUBLIC_ID })),
  }));
  browser = await launchBrowser(scratch, home, { permissions: ['clipboard-read', 'clipboard-write'] });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

async function openContacts(page) {
  await page.waitForFunction(() => document.querySelector('[data-cv-rolecard="ada"]'), null, { timeout: 30000 });
  await page.click('[data-cv-rolecard="ada"]');
  await page.waitForSelector('[data-prof-page]', { timeout: 30000 });
  await page.click('[data-prof-tab="contacts"]');
  await page.waitForSelector('#prof-nc [data-public-contact-share="ada"]', { timeout: 30000 });
}

// Waits for the focus to land on `selector`; a wait that runs out says where
// the focus stood instead, and what the page held in its place.
async function focusLandsOn(page, selector) {
  try {
    await page.waitForFunction((wanted) => document.activeElement?.matches(wanted), selector, { timeout: 20000 });
  } catch (failure) {
    const where = await page.evaluate((wanted) => ({
      focused: document.activeElement?.outerHTML?.slice(0, 300) ?? null,
      wanted: [...document.querySelectorAll(wanted)].map((el) => el.outerHTML.slice(0, 300)),
    }), selector);
    throw new Error(`the focus did not land on ${selector}: ${JSON.stringify(where)}`, { cause: failure });
  }
}

test('New contact: share, the code dialog, a pairing code and its countdown, Rotate under the dialog, Copy', SLOW, async () => {
  const page = await openReadyPage(browser, base);
  await openContacts(page);
  // The tab holds only the section; the feedback line's add is its last entry when offered.
  const panel = await page.evaluate(() => {
    const body = document.querySelector('.prof-panel');
    return { children: [...body.children].map((el) => el.id), last: body.querySelector('#prof-nc .prof-section-body')
      ?.lastElementChild?.className ?? '' };
  });
  assert.deepEqual(panel.children, ['prof-nc']);
  assert.match(panel.last, /feedback-line-entry|nc-sent/);
  const reads = toolCalls('pairing_invite_qr').length;
  assert.equal(reads, 0, 'reading the card mints nothing');

  // Pressed from the keyboard, "Share invite" gives way to the link, and the
  // focus goes on to the link's Copy rather than falling to the page.
  await page.focus('[data-public-contact-share="ada"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.nc-link code', { timeout: 20000 });
  await focusLandsOn(page, '.nc-invite [data-copy-value]');
  const link = await page.textContent('.nc-link code');
  assert.match(link, /^https?:\/\//);
  assert.deepEqual(toolCalls('pairing_invite_qr').map((line) => line.arguments),
    [{ max_uses: 50, ttl_hours: 72, include_qr_svg: true }]);
  assert.match(await page.textContent('#linkCountdown'), /^(2 days 23 hours|3 days 0 hours)$/);

  await page.click('[data-cv-sharelink="ada"]');
  await page.waitForSelector('[data-invite-qr-dialog="ada"] img.nc-qr-image', { timeout: 10000 });
  assert.match(await page.getAttribute('.nc-qr-image', 'src'), /^data:image\/svg\+xml;base64,/);
  assert.equal(await page.textContent('#invite-qr-title-ada'), 'Scan to reach Ada');
  const linkId = await page.getAttribute('[data-invite-qr-dialog]', 'data-invite-qr-link');

  // Rotate underneath the dialog (as another window would): the dialog closes on the next tick.
  await page.evaluate(async () => {
    const { sharePublicContact } = await import('/src/sessions/new-contact.js');
    await sharePublicContact('ada');
  });
  await page.waitForFunction(() => !document.querySelector('[data-invite-qr-dialog]'), null, { timeout: 20000 });
  const revoked = toolCalls('pairing_revoke').map((line) => line.arguments.link_id);
  assert.deepEqual(revoked, [linkId], 'the rotate turned the old link off');
  assert.notEqual(await page.textContent('.nc-link code'), link);
  await focusLandsOn(page, '[data-cv-sharelink]');

  // A pairing code with an expiry, then one without: twenty minutes.
  await page.focus('[data-cv-paircode="ada"]');
  await page.keyboard.press('Enter');
  // The toast is read as the code is drawn (the same paint raises it): it
  // leaves on its own a few seconds later.
  const codeToast = await (await page.waitForFunction(() => document.querySelector('.nc-code')
    && document.querySelector('.toast')?.textContent, null, { timeout: 20000 })).jsonValue();
  await focusLandsOn(page, '.nc-pair [data-copy-value]');
  // Each key of the two cards says whose it is: no two share a name.
  const names = await page.$$eval('#prof-nc .nc-actions button', (buttons) => buttons.map((button) =>
    (button.getAttribute('aria-label') || button.textContent).trim()));
  assert.equal(new Set(names).size, names.length, names.join(' | '));
  for (const name of ['Copy invite link', 'Rotate invite link', 'Copy pairing code', 'Rotate pairing code', 'Revoke pairing code']) {
    assert.ok(names.includes(name), `${name} among ${names.join(' | ')}`);
  }
  assert.match(await page.textContent('.nc-code'), /^QM-/);
  assert.ok(codeToast.includes('Code ready'), codeToast);
  assert.ok(codeToast.includes('Read it to them — it works once.'), codeToast);
  writeScript([{ method: 'POST', path: '/api/v1/pairing/code-create', body: { code: 'QM-2222' }, times: 1 }]);
  await page.focus('.nc-pair [data-cv-paircode="ada"]');
  await page.keyboard.press('Enter');
  // Its countdown is read as the code is drawn: it runs on from there.
  const fresh = await (await page.waitForFunction(() => document.querySelector('.nc-code')?.textContent === 'QM-2222'
    && document.querySelector('#pcCountdown')?.textContent, null, { timeout: 20000 })).jsonValue();
  // Rotate is busy while the new code is made, then takes the focus back itself.
  await focusLandsOn(page, '.nc-pair [data-cv-paircode]');
  assert.match(fresh, /^(20:00|19:5\d)$/);
  await page.waitForFunction(() => /^19:5\d$/.test(document.querySelector('#pcCountdown')?.textContent ?? ''), null,
    { timeout: 20000 });
  const before = pairingWrites();
  assert.equal(before.length, 5, 'the share, the rotate (revoke + mint) and two codes, each logged once');
  await page.click('[data-cv-pairrevoke="ada"]');
  await page.waitForFunction(() => !document.querySelector('.nc-code'), null, { timeout: 20000 });
  assert.deepEqual(pairingWrites(), before, 'forgetting a code sends nothing');
  assert.equal(httpCalls('/api/v1/pairing/code-create').length, 2);

  // The header's Copy takes the full public id.
  await page.click('.prof-identity-line [data-copy-value]');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('Copied'), null, { timeout: 20000 });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'QM-ABCD-EFGH-JKMN-PQRS');
  await page.close();
});
