// End to end in headless Chromium through the page host, against two serving
// stand-in daemons: "nova" carries the official feedback line with a receipt
// the daemon is still working on, "mira" does not carry it yet. The line's
// receipts are read on opening and then after 4 s, 8 s, 15 s and every 30 s
// on the page's own clock while one is still trying, and no more once none
// is; a first send whose answer is lost is read back by its operation id and,
// none found, says so and offers Try again, which files the same act once;
// from All, the line's carrier menu opens over its switch inside the window;
// a failed add leaves the card's buttons ready again under a resting
// pointer; mira's Add opens the consent card and its Add adds the contact;
// a receipt the team has reads at 4.5:1 or more in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until as untilHolds } from './wait-until.js';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  animationFrames, faintTexts, inTheme, launchBrowser, makeScratchHome, openReadyPage, readStandinLog, removeScratch,
  startStandinRoster, stopChildren,
} from './e2e-harness.js';

const NOW_S = Math.floor(Date.now() / 1000);
const HELD = 'a'.repeat(32);

let scratch;
let home;
let host;
let base;
let browser;
let dataDirs = {};
let daemons = [];

const seed = (orvikId, name, value) => writeFileSync(path.join(dataDirs[orvikId], name), JSON.stringify(value));
const scriptPath = () => path.join(home, '.quillmere', 'standin', 'script.json');
// The stand-in counts a rule's uses by its place in the script, across
// scripts: a new script starts from no uses.
function writeScript(rules) {
  rmSync(path.join(home, '.quillmere', 'standin', 'rule-uses.json'), { force: true });
  writeFileSync(scriptPath(), JSON.stringify({ rules }));
}
const toolCalls = (tool, orvikId) => readStandinLog(home).filter((entry) => entry.tool === tool
  && (!orvikId || entry.orvik === orvikId));
const listReads = () => toolCalls('feedback_status', 'nova').filter((entry) => entry.arguments?.limit === 20).length;

function heldReceipt(trying) {
  return { receipt_id: HELD, state: trying ? 'awaiting_channel' : 'sent_to_quillmere',
    status: trying ? 'awaiting_channel' : 'sent_to_quillmere', received_by_quillmere: false, retryable: false,
    will_retry_automatically: trying, message: '', client_operation_id: 'b'.repeat(32), orvik_id: 'nova' };
}

const until = (check, what) => untilHolds(check, what, { pollMs: 50 });

function seedOrvik(id, dataDir) {
  dataDirs[id] = dataDir;
  const live = (conversations) => ({ source: 'live', direct: { owner_unread: 0, last_activity_at: NOW_S - 30 }, conversations });
  if (id === 'mira') {
    seed(id, 'contacts.json', { contacts: [] });
    seed(id, 'conversations.json', live([]));
    return;
  }
  seed(id, 'contacts.json', { contacts: [{ contact_id: 'feedback-agent', display_name: 'kvd', contact_class: 'service_account' }] });
  seed(id, 'conversations.json', live([{ kind: 'contact', conversation_id: 'feedback-agent', display_name: 'kvd',
    last_activity_at: NOW_S - 60, last_message_preview: '', owner_unread_count: 0, teammate_unread_count: 0 }]));
  seed(id, 'feedback-receipts.json', { receipts: [heldReceipt(true)] });
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-feedback-', ['.quillmere/standin']));
  ({ host, base, daemons, dataDirs } = await startStandinRoster(home, [['nova', 'Nova'], ['mira', 'Mira']],
    { prepare: seedOrvik }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

const openPage = (options) => openReadyPage(browser, base, options);

async function openLine(page, orvikId) {
  await page.waitForSelector(`[data-rail-orvik="${orvikId}"]`, { timeout: 30000 });
  await page.click(`[data-rail-orvik="${orvikId}"]`);
  await page.waitForSelector(`[data-cv-open="c:${orvikId}:feedback-agent"]`, { timeout: 30000 });
  await page.click(`[data-cv-open="c:${orvikId}:feedback-agent"]`);
}

const toastText = (page) => page.$eval('.toast', (el) => el.textContent).catch(() => '');

test('the line reads its receipts after 4 s, 8 s, 15 s, then every 30 s while one is still trying, and stops when none is',
  { timeout: 180000 }, async () => {
    const page = await openPage({ clock: true });
    // From here the page's time moves only when the test moves it.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await openLine(page, 'nova');
    await page.waitForSelector(`[data-feedback-receipt-card="${HELD}"] [data-feedback-working]`, { timeout: 30000 });
    await until(() => listReads() >= 1, 'the read on opening');
    // Let reads already under way settle before the clock is moved.
    await new Promise((resolve) => setTimeout(resolve, 500));
    let reads = listReads();
    for (const wait of [4_000, 8_000, 15_000, 30_000, 30_000]) {
      await page.clock.runFor(wait - 300);
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(listReads(), reads, `no read before ${wait} ms`);
      await page.clock.runFor(300);
      await until(() => listReads() === reads + 1, `the read after ${wait} ms`);
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(listReads(), reads + 1, `one read after ${wait} ms`);
      reads += 1;
    }
    seed('nova', 'feedback-receipts.json', { receipts: [heldReceipt(false)] });
    await page.clock.runFor(30_000);
    await until(() => listReads() === reads + 1, 'the read that finds the receipt settled');
    await page.waitForSelector(`[data-feedback-receipt-card="${HELD}"]:not(:has([data-feedback-working]))`, { timeout: 10000 });
    reads += 1;
    await page.clock.runFor(150_000);
    await new Promise((resolve) => setTimeout(resolve, 800));
    assert.equal(listReads(), reads, 'no read once nothing is still trying');
    await page.close();
  });

test('a first send whose answer is lost is read back by its operation id; none found, it says so and Try again files it once',
  { timeout: 120000 }, async () => {
    seed('nova', 'feedback-receipts.json', { receipts: [], next_will_retry: false, next_state: 'sent_to_quillmere' });
    writeFileSync(scriptPath(), JSON.stringify({ rules: [{ orvik: 'nova', tool: 'feedback_send', status: 500, times: 1 }] }));
    try {
      const page = await openPage();
      await openLine(page, 'nova');
      const box = '[data-contact-input="nova::feedback-agent"]';
      await page.waitForSelector(box, { timeout: 30000 });
      await page.fill(box, '  The export button is hard to find.  ');
      await page.click('[data-action="contact-send-as"]');
      await page.waitForSelector('[data-feedback-retry-op]', { timeout: 20000 });
      const toast = await toastText(page);
      assert.ok(toast.includes("Couldn't confirm whether it was saved"), toast);
      assert.ok(toast.includes("Your words are still here. Try again when you're ready — it won't be filed twice."), toast);
      assert.equal((await page.inputValue(box)).trim(), 'The export button is hard to find.', 'the words stay in the composer');

      const sends = toolCalls('feedback_send', 'nova');
      assert.equal(sends.length, 1);
      const operationId = sends[0].arguments.client_operation_id;
      assert.match(operationId, /^[0-9a-f]{32}$/);
      assert.deepEqual(sends[0].arguments, { text: 'The export button is hard to find.', client_operation_id: operationId });
      const readBacks = toolCalls('feedback_status', 'nova').filter((entry) => entry.arguments?.client_operation_id);
      assert.deepEqual(readBacks.map((entry) => entry.arguments), [{ client_operation_id: operationId }]);
      assert.equal(await page.getAttribute('[data-feedback-retry-op]', 'data-feedback-retry-op'), `${operationId}:nova`);

      await page.click('[data-feedback-retry-op]');
      await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('Sent to Quillmere'), null,
        { timeout: 20000 });
      const again = toolCalls('feedback_send', 'nova');
      assert.equal(again.length, 2);
      assert.deepEqual(again[1].arguments, { text: 'The export button is hard to find.', client_operation_id: operationId });
      assert.equal(await page.$$eval('[data-feedback-retry-op]', (keys) => keys.length), 0, 'the placeholder gave way');
      assert.equal(await page.$$eval(`[data-feedback-row="${operationId}"]`, (rows) => rows.length) <= 1, true);
      await page.close();
    } finally {
      rmSync(scriptPath(), { force: true });
    }
  });

// Where each matched element is drawn, and whether the window's hit test at
// its centre lands on it (nothing drawn over it, nothing cut off).
const boxesOf = (page, selector) => page.$$eval(selector, (els) => els.map((el) => {
  const box = el.getBoundingClientRect();
  const hit = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  return { text: el.textContent.trim(), left: box.left, top: box.top, right: box.right, bottom: box.bottom,
    reachable: Boolean(hit && (hit === el || el.contains(hit))), width: innerWidth, height: innerHeight };
}));

function outsideWindow(boxes, what) {
  return boxes.filter((box) => box.left < 0 || box.top < 0 || box.right > box.width || box.bottom > box.height || !box.reachable)
    .map((box) => `${what} "${box.text}" at ${Math.round(box.left)},${Math.round(box.top)}`
      + `–${Math.round(box.right)},${Math.round(box.bottom)}${box.reachable ? '' : ', not reachable'}`);
}

test('opened from All, the line\'s carrier menu stands over its switch inside the window, and a pick opens the card there',
  { timeout: 120000 }, async () => {
    const page = await openPage();
    await page.waitForSelector('[data-open-feedback-line="c:nova:feedback-agent"]', { timeout: 30000 });
    await page.click('[data-open-feedback-line="c:nova:feedback-agent"]');
    await page.waitForSelector('[data-contact-input="nova::feedback-agent"]', { timeout: 30000 });
    // The link follows the line to its orvik; Chats on the rail shows every orvik again, the line still open.
    await page.click('.nav-item[data-nav="chats"]');
    const chip = '[data-cv-kvd-asmenu="true"]';
    await page.waitForSelector(chip, { timeout: 30000 });
    await page.click(chip);
    await page.waitForSelector('[data-kvd-carrier-menu] [data-cv-aspicksa="mira"]:not([disabled])', { timeout: 30000 });
    const [switchBox] = await boxesOf(page, chip);
    const [menu] = await boxesOf(page, '[data-kvd-carrier-menu]');
    const items = await boxesOf(page, '[data-kvd-carrier-menu] [data-cv-aspicksa]');
    assert.equal(items.length, 2, 'Nova and Mira are offered');
    assert.deepEqual([...outsideWindow([menu], 'the menu'), ...outsideWindow(items, 'the item')], []);
    // It opens from the switch: just above it, over its left edge.
    assert.ok(menu.bottom <= switchBox.top && switchBox.top - menu.bottom < 12,
      `the menu ends at y ${menu.bottom}, the switch starts at ${switchBox.top}`);
    assert.ok(menu.left <= switchBox.left && switchBox.left < menu.right,
      `the menu spans x ${menu.left}–${menu.right}, the switch starts at ${switchBox.left}`);

    await page.click('[data-kvd-carrier-menu] [data-cv-aspicksa="mira"]');
    const card = '.v6-composer .contact-add-kvd-confirm[role="alertdialog"]';
    await page.waitForSelector(card, { timeout: 10000 });
    assert.equal(await page.$$eval('[data-kvd-carrier-menu]', (menus) => menus.length), 0, 'the menu closed');
    assert.equal(await page.getAttribute(card, 'aria-label'), 'Add the Quillmere feedback line to Mira');
    assert.deepEqual([...outsideWindow(await boxesOf(page, card), 'the card'),
      ...outsideWindow(await boxesOf(page, `${card} button`), 'the button')], []);
    await page.click('[data-add-kvd-cancel="mira"]');
    await page.waitForFunction((selector) => !document.querySelector(selector), card, { timeout: 10000 });
    await page.close();
  });

test('after "Not added" the card in the list offers Add and Not now again while the pointer rests on it',
  { timeout: 120000 }, async () => {
    writeScript([{ orvik: 'mira', tool: 'feedback_contact_add', status: 500, times: 1 }]);
    const earlier = toolCalls('feedback_contact_add', 'mira').length;
    try {
      const page = await openPage();
      await page.waitForSelector('[data-rail-orvik="mira"]', { timeout: 30000 });
      await page.click('[data-rail-orvik="mira"]');
      await page.waitForSelector('[data-add-kvd="mira"]', { timeout: 30000 });
      assert.equal(await page.textContent('.chat-feedback .chat-row-title'), 'kvd@Quillmere');
      await page.click('[data-add-kvd="mira"]');
      const card = '[data-sa-add-confirm="mira"] .contact-add-kvd-confirm';
      await page.waitForSelector(card, { timeout: 10000 });
      // The pointer stays on Add, inside the list, from the press to the answer.
      await page.click('[data-add-kvd-confirm="mira"]');
      await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('Not added'), null,
        { timeout: 20000 });
      await animationFrames(page);
      assert.deepEqual(await page.$$eval(`${card} button`, (keys) => keys.map((key) => [key.textContent, key.disabled])),
        [['Add', false], ['Not now', false]]);
      assert.equal(toolCalls('feedback_contact_add', 'mira').length, earlier + 1);
      await page.click('[data-add-kvd-cancel="mira"]');
      await page.waitForFunction((selector) => !document.querySelector(selector), card, { timeout: 10000 });
      await page.close();
    } finally {
      rmSync(scriptPath(), { force: true });
    }
  });

test('an orvik without the line offers Add; the consent card\'s Add adds the contact once', { timeout: 120000 }, async () => {
  const earlier = toolCalls('feedback_contact_add', 'mira').length;
  const page = await openPage();
  await page.waitForSelector('[data-rail-orvik="mira"]', { timeout: 30000 });
  await page.click('[data-rail-orvik="mira"]');
  await page.waitForSelector('[data-add-kvd="mira"]', { timeout: 30000 });
  await page.click('[data-add-kvd="mira"]');
  // The card follows the Add row in its own element.
  const card = '[data-sa-add-confirm="mira"] .contact-add-kvd-confirm[role="alertdialog"]';
  await page.waitForSelector(card, { timeout: 10000 });
  assert.equal(await page.getAttribute(card, 'aria-label'), 'Add the Quillmere feedback line to Mira');
  assert.deepEqual(await page.$$eval(`${card} button`, (keys) => keys.map((key) => key.textContent)), ['Add', 'Not now']);
  // The two buttons stand apart, and the sentence wraps inside the card.
  const [gap, sentenceInside] = await page.$eval(card, (node) => {
    const [add, notNow] = [...node.querySelectorAll('button')].map((key) => key.getBoundingClientRect());
    const box = node.getBoundingClientRect();
    const sentence = node.querySelector('p').getBoundingClientRect();
    return [notNow.left - add.right, sentence.right <= box.right + 0.5 && sentence.bottom <= box.bottom + 0.5];
  });
  assert.ok(gap >= 4, `the card's buttons stand ${gap} px apart`);
  assert.ok(sentenceInside, 'the sentence stays inside its card');
  await page.click('[data-add-kvd-confirm="mira"]');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('Contact added'), null,
    { timeout: 20000 });
  assert.ok((await toastText(page)).includes("kvd is in this ORvik's contacts now."));
  assert.equal(await page.$$eval(card, (cards) => cards.length), 0, 'the card closed');
  assert.equal(toolCalls('feedback_contact_add', 'mira').length, earlier + 1);
  await page.close();
});

test('a receipt the team has is read at 4.5:1 or more over the line in the light and the dark theme',
  { timeout: 120000 }, async () => {
    const arrived = 'c'.repeat(32);
    seed('nova', 'feedback-receipts.json', { receipts: [{ ...heldReceipt(false), receipt_id: arrived,
      client_operation_id: 'd'.repeat(32), received_by_quillmere: true }] });
    const page = await openPage();
    await openLine(page, 'nova');
    const badge = `[data-feedback-receipt-card="${arrived}"] [data-feedback-receipt="received"]`;
    await page.waitForSelector(badge, { timeout: 30000 });
    assert.equal((await page.textContent(badge)).trim(), '✓ The team has it');
    const found = [];
    for (const colorScheme of ['light', 'dark']) {
      await inTheme(page, colorScheme);
      for (const faint of await faintTexts(page, badge)) found.push(`${colorScheme}: ${faint}`);
    }
    assert.deepEqual(found, []);
    await page.close();
  });
