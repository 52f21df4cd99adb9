// End to end: a Chats list of 2,000 conversations in headless Chromium through
// the page host draws only the rows near its view, and still moves as a whole
// list would: the scroll height of every row, rows drawn where the owner
// scrolls, Tab and Alt+Down walking row after row past the drawn ones, and
// the selected row kept with its aria-current wherever the view is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withHostAndBrowser } from './e2e-harness.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-chats-window-', (started) => ({ base, browser } = started));

const COUNT = 2000;
const commandOf = (request) => decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));
const NOW_S = Math.floor(Date.now() / 1000);

// The test answers the roster, the conversations and the contacts; the rest
// goes to the page host, which has no daemon behind it and answers with its failures.
const ANSWERS = {
  desktop_projection_snapshot: { roster: [{ orvik_id: 'o1', display_name: 'Pim', status: 'on' }], default_orvik: 'o1',
    errors: [] },
  desktop_conversation_summaries: { conversations: Array.from({ length: COUNT }, (_, i) => ({ identity: 'o1',
    conversation_id: `c${i}`, kind: 'contact', display_name: `Contact ${i}`, last_message_preview: `Preview ${i}`,
    last_activity_at: NOW_S - i * 60, owner_unread_count: i % 4, teammate_unread_count: 0, owner_read_at: null,
    owner_device: null })), direct: [], sources: [], cached: false, as_of_ms: 1 },
  desktop_contact_list: { contacts: Array.from({ length: COUNT }, (_, i) => ({ contact_id: `c${i}`, name: `Contact ${i}`,
    name_source: 'peer_display_name' })) },
};

async function openOrvikList() {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.route('**/__invoke/**', (route) => {
    const answer = ANSWERS[commandOf(route.request())];
    return answer ? route.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ ok: true, value: answer }) }) : route.continue();
  });
  await page.addInitScript(() => localStorage.setItem('quillmere.desktop.firstRun.v2',
    JSON.stringify({ version: 2, seen: true, completed: true, completedAt: 1 })));
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => ['ready', 'answered'].includes(document.getElementById('app').dataset.boot));
  await page.click('.nav-item[data-nav="chats"]');
  await page.evaluate(async () => {
    (await import('/src/conversations/chats-rail.js')).setChatRail('o1');
    (await import('/src/frame/frame.js')).render();
  });
  await page.waitForFunction(async (count) => (await import('/src/conversations/chats-list.js'))
    .chatListRowKeys().length === count, COUNT + 1, { timeout: 30000 });
  return page;
}

// What the list shows now: drawn row keys, the list's length, scroll figures, gaps.
const listFacts = (page) => page.evaluate(async () => {
  const screen = await import('/src/conversations/chats-list.js');
  const scroller = document.querySelector('.list-pane .list-scroll');
  const drawn = Array.from(document.querySelectorAll('.list-pane [data-cv-row]'), (el) => el.getAttribute('data-cv-row'));
  const gaps = Array.from(document.querySelectorAll('.chat-list-gap'));
  return { drawn, keys: screen.chatListRowKeys(), scrollHeight: scroller.scrollHeight, clientHeight: scroller.clientHeight,
    scrollTop: scroller.scrollTop, gapsHidden: gaps.every((gap) => gap.getAttribute('aria-hidden') === 'true'),
    gaps: gaps.length, focused: document.activeElement?.getAttribute('data-cv-row') ?? '',
    current: document.querySelector('.list-pane [aria-current="true"]')?.getAttribute('data-cv-row') ?? '' };
});

const frames = (page, count = 2) => page.evaluate((n) => new Promise((resolve) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : resolve());
  step(n);
}), count);

test('2,000 conversations: a few screens of rows drawn, the scroll of every row, rows drawn where the owner scrolls',
  { timeout: 120000 }, async () => {
    const page = await openOrvikList();
    const first = await listFacts(page);
    // The orvik's Direct line, then its conversations, newest first.
    assert.equal(first.keys.length, COUNT + 1);
    assert.deepEqual(first.keys.slice(0, 3), ['dl:o1', 'c:o1:c0', 'c:o1:c1']);
    assert.ok(first.drawn.length > 0 && first.drawn.length < 120, `drawn ${first.drawn.length}`);
    assert.deepEqual(first.drawn.slice(0, 2), ['dl:o1', 'c:o1:c0']);
    assert.ok(first.gapsHidden && first.gaps >= 1);
    // Every row counts in the scroll height, as if drawn (56 px a row).
    assert.ok(Math.abs(first.scrollHeight - (COUNT + 1) * 56) < 56 * 4, `scroll height ${first.scrollHeight}`);

    await page.evaluate(() => { document.querySelector('.list-pane .list-scroll').scrollTop = 1001 * 56; });
    await page.waitForFunction(() => document.querySelector('.list-pane [data-cv-row="c:o1:c1000"]'));
    const middle = await listFacts(page);
    assert.ok(!middle.drawn.includes('c:o1:c0'));
    assert.ok(middle.drawn.length < 120);
    assert.equal(middle.scrollTop, 1001 * 56, 'the view stays where the owner put it');
    const rowTop = await page.evaluate(() => {
      const scroller = document.querySelector('.list-pane .list-scroll');
      const row = document.querySelector('.list-pane [data-cv-row="c:o1:c1000"]');
      return row.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    });
    assert.ok(Math.abs(rowTop) < 2, `row 1000 at ${rowTop}px from the top of the view`);

    await page.evaluate(() => {
      const scroller = document.querySelector('.list-pane .list-scroll');
      scroller.scrollTop = scroller.scrollHeight;
    });
    await page.waitForFunction((last) => document.querySelector(`.list-pane [data-cv-row="${last}"]`), `c:o1:c${COUNT - 1}`);
    await page.close();
  });

test('Tab and Alt+Down walk past the drawn rows; the selected row stays drawn and current wherever the view is',
  { timeout: 120000 }, async () => {
    const page = await openOrvikList();
    const start = await listFacts(page);
    // From the last row drawn, Tab reaches each next row (its ⋯ button between).
    const from = start.keys.indexOf(start.drawn.at(-1)) - 2;
    await page.focus(`.list-pane [data-cv-row="${start.keys[from]}"]`);
    for (let step = 1; step <= 24; step += 1) {
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await frames(page);
      assert.equal((await listFacts(page)).focused, start.keys[from + step], `Tab step ${step}`);
    }
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal((await listFacts(page)).focused, start.keys[from + 23]);

    // Alt+Down opens each next conversation, the rows beyond the drawn ones included.
    await page.click(`.list-pane [data-cv-row="${start.keys[from]}"]`);
    for (let step = 1; step <= 24; step += 1) {
      await page.keyboard.press('Alt+ArrowDown');
      await frames(page);
      const facts = await listFacts(page);
      assert.equal(facts.current, start.keys[from + step], `Alt+Down step ${step}`);
    }
    const selected = start.keys[from + 24];
    const visible = await page.evaluate((key) => {
      const scroller = document.querySelector('.list-pane .list-scroll').getBoundingClientRect();
      const row = document.querySelector(`.list-pane [data-cv-row="${key}"]`).getBoundingClientRect();
      return row.top >= scroller.top - 1 && row.bottom <= scroller.bottom + 1;
    }, selected);
    assert.ok(visible, 'the opened row is in view');

    // Scrolled far away, the selected row is still drawn, current, in its place among the gaps.
    await page.evaluate(() => {
      const scroller = document.querySelector('.list-pane .list-scroll');
      scroller.scrollTop = scroller.scrollHeight;
    });
    await page.waitForFunction((last) => document.querySelector(`.list-pane [data-cv-row="${last}"]`), `c:o1:c${COUNT - 1}`);
    const far = await listFacts(page);
    assert.equal(far.current, selected);
    assert.ok(far.drawn.includes(selected));
    const order = far.drawn.map((key) => far.keys.indexOf(key));
    assert.deepEqual(order, [...order].sort((a, b) => a - b), 'drawn rows keep the list order');
    await page.close();
  });
