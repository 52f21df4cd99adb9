// End to end: the paperclip of a contact conversation in headless Chromium,
// through the page host (its file chooser answers QUILLMERE_PAGE_HOST_PICK)
// and the real command handler, against the stand-in daemon of orvik "o1":
// the menu opens with focus on its first entry, Escape and an outside click
// close it, and a picked file becomes a tray chip that holds Send until its
// estimate allows it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { openContact, script, session, useContactConversation } from './contact-conversation-fixture.js';

useContactConversation({ env: (home) => {
  const file = path.join(home, 'notes.pdf');
  writeFileSync(file, Buffer.alloc(3000, 7));
  return { QUILLMERE_PAGE_HOST_PICK: file };
} });

const CLIP = '[data-composer] [data-cv-attach="true"]';
const MENU = '[data-composer] [data-attach-menu]';
const SEND = '[data-composer] [data-action="contact-send-as"]';

const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return { attach: el?.getAttribute('data-cv-attach') ?? null, inMenu: Boolean(el?.closest('[data-attach-menu]')),
    input: el?.getAttribute('data-contact-input') ?? null };
});
const sendState = (page) => page.$eval(SEND, (el) => ({ disabled: el.disabled, title: el.title,
  description: el.getAttribute('aria-description') }));

test('the paperclip opens its menu; Escape and an outside click close it, each leaving focus where it belongs',
  { timeout: 120000 }, async () => {
    const { page } = session;
    await openContact('c1');
    assert.equal(await page.getAttribute(CLIP, 'aria-expanded'), 'false');
    assert.equal(await page.$(MENU), null);
    await page.click(CLIP);
    await page.waitForSelector(MENU, { timeout: 10000 });
    assert.equal(await page.getAttribute(CLIP, 'aria-expanded'), 'true');
    const item = `${MENU} [data-contact-file-send="c1"]`;
    assert.equal(await page.textContent(`${item} .v7-mi-label`), 'File from this computer');
    assert.equal(await page.textContent(`${item} .v7-mi-sub`), 'Up to 100 MB');
    assert.deepEqual(await focused(page), { attach: null, inMenu: true, input: null }, 'focus moves into the menu');

    await page.keyboard.press('Escape');
    await page.waitForSelector(MENU, { state: 'detached', timeout: 10000 });
    assert.deepEqual(await focused(page), { attach: 'true', inMenu: false, input: null }, 'Escape returns to the paperclip');

    await page.click(CLIP);
    await page.waitForSelector(MENU, { timeout: 10000 });
    await page.click('[data-composer] [data-contact-input="o1::c1"]');
    await page.waitForSelector(MENU, { state: 'detached', timeout: 10000 });
    assert.deepEqual(await focused(page), { attach: null, inMenu: false, input: 'o1::c1' }, 'the box keeps the focus');
    assert.equal(await page.getAttribute(CLIP, 'aria-expanded'), 'false');
  });

test('a picked file becomes a tray chip that holds Send until its estimate allows it', { timeout: 120000 }, async () => {
  const { page } = session;
  // The first estimate fails: the chip is not ready and Send says why.
  script([{ method: 'POST', path: '/api/v1/local-resource/file-quote', times: 1, status: 500,
    body: { error: { code: 'internal', message: 'The estimate could not be made.' } } }]);
  await openContact('c1');
  await page.click(CLIP);
  await page.click(`${MENU} [data-contact-file-send="c1"]`);
  const chip = '[data-composer] [data-v7-tray] [data-file-compose-chip]';
  await page.waitForSelector(chip, { timeout: 20000 });
  assert.equal(await page.$(MENU), null, 'the pick closed the menu');
  assert.equal(await page.textContent(`${chip} .file-chip-name`), 'notes.pdf');
  const unavailable = 'The file estimate is unavailable. Try checking it again.';
  // "Checking the estimate…" stands between the pick and the failed estimate's answer.
  await page.waitForFunction(([sel, text]) => document.querySelector(sel)?.title === text, [SEND, unavailable],
    { timeout: 30000 });
  assert.deepEqual(await sendState(page), { disabled: true, title: unavailable, description: unavailable });

  // Typing patches Send in place with the same gate: words never open it past the tray.
  await page.fill('[data-contact-input="o1::c1"]', 'the notes');
  assert.deepEqual(await sendState(page), { disabled: true, title: unavailable, description: unavailable });

  await page.click(`${chip} .file-chip-more summary`);
  await page.click(`${chip} [data-file-compose-action="quote"]`);
  await page.waitForFunction((sel) => document.querySelector(`${sel} .file-chip-sub`)?.textContent === '2.9 KB', chip,
    { timeout: 20000 });
  await page.waitForFunction((sel) => !document.querySelector(sel)?.disabled, SEND, { timeout: 20000 });
  assert.deepEqual(await sendState(page), { disabled: false, title: 'Send', description: null });
});
