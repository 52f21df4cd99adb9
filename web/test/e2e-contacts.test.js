// End to end: contacts and rooms in headless Chromium, through the page host
// and the real command handler, against a stand-in daemon. One orvik "o1"
// (Pim) with the contacts Ana ("c1") and Bo ("c2") and the room "Garden
// club" ("g1"). Ana's conversation holds a message with words, one whose
// words were not saved, and an outgoing one the daemon calls "delivered"
// without a receipt.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeScratchHome, removeScratch, stopChildren } from './e2e-harness.js';
import { killStandins, loggedRequests, NOW_SECS, seedOrvik, startPage } from './contacts-fixture.js';

let scratch;
let home;
let host;
let browser;
let page;

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-contacts-', ['.quillmere']));
  seedOrvik(home, {
    contacts: [
      { contact_id: 'c1', name: 'Ana', name_source: 'peer_display_name' },
      { contact_id: 'c2', name: 'Bo', name_source: 'peer_display_name' },
    ],
    groups: [{ id: 'g1', name: 'Garden club' }],
    messages: [
      { message_id: 'a3', contact_id: 'c1', direction: 'outgoing', body: 'On my way', content_type: 'text',
        delivery_state: 'delivered', created_at: NOW_SECS - 120 },
      { message_id: 'a2', contact_id: 'c1', direction: 'incoming', body: '', content_type: 'text', created_at: NOW_SECS - 300 },
      { message_id: 'a1', contact_id: 'c1', direction: 'incoming', body: 'Hello from Ana', content_type: 'text',
        created_at: NOW_SECS - 600 },
    ],
  });
  ({ host, browser, page } = await startPage(scratch, home));
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  killStandins(home);
  removeScratch(scratch);
});

async function showOrvik() {
  if (!(await page.$('[data-cv-row="c:o1:c1"]'))) {
    await page.waitForSelector('[data-rail-orvik="o1"]', { timeout: 30000 });
    await page.click('[data-rail-orvik="o1"]');
  }
  await page.waitForSelector('[data-cv-row="c:o1:c1"]', { timeout: 30000 });
}

async function openAna() {
  await showOrvik();
  await page.click('[data-cv-open="c:o1:c1"]');
  await page.waitForSelector('[data-contacts-stream] [data-cv-mid="c:o1:c1:a1"]', { timeout: 30000 });
}

const menuLabels = () => page.$$eval('.ctx-menu [role="menuitem"]', (items) => items.map((item) => item.textContent));
const focusedLabel = () => page.evaluate(() => document.activeElement?.textContent ?? '');

async function closeMenu() {
  await page.keyboard.press('Escape');
  await page.waitForSelector('.ctx-menu', { state: 'detached' });
}

test('right-click and ⋯ open the same menu; the arrows skip greyed items', { timeout: 120000 }, async () => {
  await openAna();
  await page.click('[data-cv-row="c:o1:c1"]', { button: 'right' });
  await page.waitForSelector('.ctx-menu[aria-label="Conversation actions"]');
  const byRightClick = await menuLabels();
  assert.deepEqual(byRightClick, ['Pin', 'Start a collaboration', 'Mute', 'Edit contact name', 'Add a private note',
    'Remove contact']);
  await closeMenu();
  await page.hover('[data-cv-row="c:o1:c1"]');
  await page.click('[data-ux7-rowmenu="c:o1:c1"]');
  await page.waitForSelector('.ctx-menu[aria-label="Conversation actions"]');
  assert.deepEqual(await menuLabels(), byRightClick);
  await closeMenu();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-ux7-rowmenu')), 'c:o1:c1',
    'focus goes back to the ⋯ that opened the menu');

  await page.click('[data-cv-mid="c:o1:c1:a2"]', { button: 'right' });
  await page.waitForSelector('.ctx-menu[aria-label="Message actions"]');
  const greyed = await page.$$eval('.ctx-menu [role="menuitem"][disabled]', (items) => items.map((item) => item.textContent));
  assert.deepEqual(greyed, ['Reply', 'Copy', 'Forward…', 'Start a collaboration from this']);
  assert.equal(await focusedLabel(), 'Select');
  const walk = [];
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowUp', 'Home', 'End']) {
    await page.keyboard.press(key);
    walk.push(await focusedLabel());
  }
  assert.deepEqual(walk, ['Remove from this device', 'Select', 'Remove from this device', 'Select', 'Select',
    'Remove from this device']);
  await closeMenu();
});

test('Edit name saves and the row shows the name after the forced re-read', { timeout: 120000 }, async () => {
  await showOrvik();
  await page.click('[data-cv-row="c:o1:c1"]', { button: 'right' });
  await page.click('.ctx-menu [data-cv-editname]');
  await page.waitForSelector('[data-contact-name-editor="c1"]');
  assert.equal(await page.inputValue('[data-cv-editnameinput]'), 'Ana');
  assert.equal(await page.isDisabled('[data-cv-editnamesave]'), true, "the contact's own name cannot be saved unchanged");
  await page.fill('[data-cv-editnameinput]', '  Ann  ');
  await page.click('[data-cv-editnamesave]');
  await page.waitForSelector('[data-contact-name-editor]', { state: 'detached', timeout: 20000 });
  await page.waitForFunction(() => document.querySelector('[data-cv-row="c:o1:c1"] .chat-row-title')?.textContent === 'Ann',
    null, { timeout: 20000 });
  const sent = loggedRequests(home, '/api/v1/contact/set-alias');
  assert.equal(sent.length, 1);
  assert.match(sent[0].request, /\{"contact_id":"c1","alias":"Ann"\}/);
  // On a loaded machine the row can show the name (the summaries are read again too) before the
  // stand-in has logged the list's own read: that line is waited for.
  const listReads = () => loggedRequests(home, '"name":"contact_list"').length;
  for (const deadline = Date.now() + 20000; listReads() < 2 && Date.now() < deadline;) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.ok(listReads() >= 2, 'the list was read again after the write');
});

test('Remove contact stays disabled until the daemon sentence shows; closing the dialog sends nothing',
  { timeout: 120000 }, async () => {
    await showOrvik();
    await page.click('[data-cv-row="c:o1:c2"]', { button: 'right' });
    await page.click('.ctx-menu [data-cv-rowremove]');
    await page.waitForSelector('[data-contact-remove-confirm="c2"]');
    const early = await page.evaluate(() => ({
      sentence: document.querySelector('[data-remove-consequences]')?.textContent ?? '',
      disabled: document.querySelector('[data-cv-removeconfirm]')?.disabled,
    }));
    if (!early.sentence) assert.equal(early.disabled, true, 'no sentence, no confirm');
    await page.waitForFunction(() => (document.querySelector('[data-remove-consequences]')?.textContent ?? '').trim() !== '',
      null, { timeout: 20000 });
    assert.equal(await page.isDisabled('[data-cv-removeconfirm]'), false);
    assert.equal(loggedRequests(home, '"name":"contact_delete"').length, 1, 'the first turn asked the daemon once');
    await page.click('[data-contact-remove-confirm] [data-cv-removecancel]');
    await page.waitForSelector('[data-contact-remove-confirm]', { state: 'detached' });
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(loggedRequests(home, '"name":"confirm"'), [], 'closing answers nothing');
    assert.ok(await page.$('[data-cv-row="c:o1:c2"]'), 'Bo is still listed');
  });

test('"Remove from my list" moves a room under "Removed rooms · 1" and "Put back" restores it', { timeout: 120000 },
  async () => {
    await page.click('[data-rail="groups"]');
    await page.waitForSelector('[data-cv-row="g:g1"]', { timeout: 30000 });
    await page.click('[data-cv-row="g:g1"]', { button: 'right' });
    await page.click('.ctx-menu [data-cv-rowremovegroup]');
    await page.waitForSelector('[data-remove-group-confirm="g1"]');
    assert.equal(await page.textContent('#remove-group-title'), 'Remove Garden club from your list?');
    await page.click('[data-cv-groupremoveconfirm]');
    await page.waitForSelector('[data-remove-group-confirm]', { state: 'detached', timeout: 20000 });
    await page.waitForSelector('[data-cv-row="g:g1"]', { state: 'detached' });
    const fold = await page.textContent('[data-cv-hiddenrooms]');
    assert.match(fold, /Removed rooms · 1$/);
    await page.click('[data-cv-hiddenrooms]');
    await page.click('[data-cv-unhidegrp="g1"]');
    await page.waitForSelector('[data-cv-row="g:g1"]', { timeout: 20000 });
    assert.equal(await page.$('[data-cv-hiddenrooms]'), null, 'nothing is put away any more');
  });

test("the selection bar's first press only arms its Remove", { timeout: 120000 }, async () => {
  await openAna();
  await page.click('[data-cv-mid="c:o1:c1:a1"]', { button: 'right' });
  await page.click('.ctx-menu [data-cv-msgselect]');
  await page.click('[data-cv-mid="c:o1:c1:a3"] .bubble');
  await page.waitForFunction(() => document.querySelector('[data-selection-count]')?.textContent === '2 items selected');
  await page.click('[data-selection-delete]');
  await page.waitForFunction(() => document.querySelector('[data-selection-delete]')?.textContent === 'Remove 2 from this device');
  assert.deepEqual(loggedRequests(home, '/api/v1/local-delete'), [], 'nothing was removed yet');
  await page.click('[data-select-mode-off]');
  await page.waitForSelector('[data-selection-bar]', { state: 'detached' });
});

test('a bare "delivered" stays Sent; a sent message turns Delivered once the daemon has its receipt', { timeout: 120000 },
  async () => {
    await openAna();
    assert.equal(await page.getAttribute('[data-cv-mid="c:o1:c1:a3"] [data-v7-tick]', 'aria-label'), 'Sent');
    await page.fill('[data-contact-input="o1::c1"]', 'See you at noon');
    await page.press('[data-contact-input="o1::c1"]', 'Enter');
    await page.waitForFunction(() => {
      const rows = Array.from(document.querySelectorAll('[data-contacts-stream] .msg.out[data-cv-mid]'));
      const last = rows.at(-1);
      return last?.textContent.includes('See you at noon')
        && last.querySelector('[data-v7-tick]')?.getAttribute('aria-label') === 'Delivered';
    }, null, { timeout: 60000 });
    assert.equal(await page.getAttribute('[data-cv-mid="c:o1:c1:a3"] [data-v7-tick]', 'aria-label'), 'Sent');
  });

test('Start a collaboration puts its drawer in its own column beside the conversation', { timeout: 120000 }, async () => {
  await openAna();
  await page.click('[data-cv-row="c:o1:c1"]', { button: 'right' });
  await page.click('.ctx-menu [role="menuitem"]:has-text("Start a collaboration")');
  await page.waitForSelector('.collab-drawer-wrap [data-collaboration-start]', { timeout: 20000 });
  const boxes = await page.evaluate(() => {
    const box = (sel) => document.querySelector(sel).getBoundingClientRect().toJSON();
    return { pane: box('.chats-wrap > .conversation-layout'), drawer: box('.chats-wrap > .collab-drawer-wrap'),
      side: document.querySelector('.chats-wrap').style.getPropertyValue('--chat-side-panel-width') };
  });
  assert.equal(boxes.side.trim(), `${Math.round(boxes.drawer.width)}px`);
  assert.ok(boxes.drawer.width >= 300, `drawer ${boxes.drawer.width} px wide`);
  assert.ok(Math.abs(boxes.drawer.top - boxes.pane.top) < 1, 'the drawer sits on the conversation row, not under it');
  assert.ok(boxes.drawer.left >= boxes.pane.right - 1, 'the drawer is right of the conversation');
  // Info takes a column right of the drawer; in a window too narrow for that
  // column it lies over the conversation, and the drawer keeps its column.
  await page.click('[data-ux7-info-open]');
  await page.waitForSelector('.chats-wrap > .chat-info');
  const sides = () => page.evaluate(() => {
    const box = (sel) => document.querySelector(sel).getBoundingClientRect().toJSON();
    return { pane: box('.chats-wrap > .conversation-layout'), drawer: box('.chats-wrap > .collab-drawer-wrap'),
      info: box('.chats-wrap > .chat-info'), wrap: box('.chats-wrap') };
  });
  const wide = await sides();
  assert.ok(Math.abs(wide.info.top - wide.drawer.top) < 1, 'Info sits on the conversation row');
  assert.ok(wide.info.left >= wide.drawer.right - 1, 'Info is right of the drawer');
  const size = page.viewportSize();
  try {
    await page.setViewportSize({ width: 1100, height: size.height });
    await page.waitForSelector('.chats-wrap > .chat-info[data-ux7-info-overlay]');
    const narrow = await sides();
    assert.ok(Math.abs(narrow.drawer.top - narrow.pane.top) < 1, 'the drawer stays on the conversation row');
    assert.ok(narrow.drawer.left >= narrow.pane.right - 1, 'the drawer stays right of the conversation');
    assert.ok(Math.abs(narrow.info.right - narrow.wrap.right) < 1 && narrow.info.left < narrow.drawer.right,
      'Info lies over the right edge');
  } finally {
    await page.setViewportSize(size);
  }
  await page.click('[data-ux7-info-close]');
  await page.waitForSelector('.chats-wrap > .chat-info', { state: 'detached' });
});
