// End to end: a Team board of 150 orviks in headless Chromium through the
// page host. It draws only the lines of cards near its view, laid out as the
// board's grid would place them, and still behaves as the whole board: Tab
// from the last card drawn goes on to the next card, a Move press that
// carries a focused card into a line standing in a gap draws that line and
// keeps the focus on the card, and a drag taken across a scroll drops where
// the pointer lets go.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { animationFrames as frames, pageUntil as until, withHostAndBrowser } from './e2e-harness.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-board-window-', (started) => ({ base, browser } = started));

const COUNT = 150;
const ids = Array.from({ length: COUNT }, (_, i) => `orvik-${String(i).padStart(3, '0')}`);
const roster = ids.map((id, i) => ({ orvik_id: id, display_name: `Teammate ${i}`, codename: `Teammate ${i}`,
  role: i % 4 ? 'Helps with everyday work.' : 'Keeps the plans of the week, the letters and the notes of every meeting.',
  status: i % 3 ? 'off' : 'on' }));
const commandOf = (request) => decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));
const ANSWERS = {
  desktop_projection_snapshot: { roster, default_orvik: ids[0], errors: [] },
  desktop_conversation_summaries: { conversations: [], direct: [], sources: [], cached: false, as_of_ms: 1 },
};

// The board, open once for every test; each test starts from the top of
// the board in the owner's order. Every read but the roster's stays out, as
// with daemons still busy.
let boardPage = null;
async function startBoardPage() {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.route('**/__invoke/**', (route) => {
    const value = ANSWERS[commandOf(route.request())];
    if (value) route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });
  });
  await page.addInitScript(() => localStorage.setItem('quillmere.desktop.firstRun.v2',
    JSON.stringify({ version: 2, seen: true, completed: true, completedAt: 1 })));
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => ['ready', 'answered'].includes(document.getElementById('app').dataset.boot), null,
    { timeout: 60000 });
  return page;
}

async function openBoard() {
  boardPage ??= await startBoardPage();
  const page = boardPage;
  await page.evaluate(async (order) => {
    const { state } = await import('/src/core/app-state.js');
    state.orvikBoard.order = [...order];
    document.activeElement?.blur();
    if (state.view === 'desktop') (await import('/src/frame/frame.js')).render();
    else (await import('/src/frame/navigation.js')).activateShellView('desktop');
    document.querySelector('[data-shell-gallery]').scrollTop = 0;
  }, ids);
  await until(page, () => document.querySelectorAll('[data-orvik-card]').length > 0, null, 'the first cards');
  await frames(page);
  return page;
}

// The cards drawn, each with its box; the gaps; the scroller's figures.
const facts = (page) => page.evaluate(() => {
  const pane = document.querySelector('[data-shell-gallery]');
  const body = document.querySelector('[data-keyed-list="team-board"]');
  const cards = Array.from(body.querySelectorAll('[data-orvik-card]'), (el) => {
    const box = el.getBoundingClientRect();
    return { id: el.getAttribute('data-orvik-card'), left: Math.round(box.left), top: Math.round(box.top),
      width: Math.round(box.width) };
  });
  const gaps = Array.from(body.children).filter((el) => el.classList.contains('orvik-board-gap'));
  return { cards, width: body.clientWidth, gaps: gaps.length, gapsHidden: gaps.every((el) => el.ariaHidden === 'true'),
    scrollHeight: pane.scrollHeight, clientHeight: pane.clientHeight };
});

const focusedCard = (page) => page.evaluate(() => ({
  card: document.activeElement?.closest('[data-orvik-card]')?.getAttribute('data-orvik-card') ?? '',
  move: document.activeElement?.getAttribute('data-orvik-move') ?? '',
}));

test('the board draws the lines near its view, each laid out as the whole grid would be', { timeout: 120000 }, async () => {
  const page = await openBoard();
  const opened = await facts(page);
  const columns = Math.floor((opened.width + 12) / (280 + 12));
  assert.ok(columns >= 2, `${columns} columns in ${opened.width} px`);
  assert.ok(opened.cards.length < COUNT / 2, `${opened.cards.length} cards drawn`);
  assert.ok(opened.gaps >= 1 && opened.gapsHidden);
  assert.deepEqual(opened.cards.map((card) => card.id), ids.slice(0, opened.cards.length), 'the first cards in order');
  // Cards sit in rows of `columns`, each row's cards side by side at one top and width, the last row's first card under the first.
  const rows = [];
  for (let at = 0; at < opened.cards.length; at += columns) rows.push(opened.cards.slice(at, at + columns));
  for (const row of rows) {
    assert.equal(new Set(row.map((card) => card.top)).size, 1, `one top in ${row.map((card) => card.id)}`);
    assert.equal(new Set(row.map((card) => card.width)).size, 1);
    row.slice(1).forEach((card, i) => assert.ok(card.left > row[i].left + row[i].width));
    assert.equal(row[0].left, rows[0][0].left);
  }
  rows.slice(1).forEach((row, i) => assert.ok(row[0].top > rows[i][0].top));
  // The whole board's height stands in the page: its end shows the last cards.
  assert.ok(opened.scrollHeight > (COUNT / columns) * 100, `${opened.scrollHeight} px for ${COUNT / columns} rows`);
  await page.evaluate(() => { const pane = document.querySelector('[data-shell-gallery]'); pane.scrollTop = pane.scrollHeight; });
  await until(page, (last) => Boolean(document.querySelector(`[data-orvik-card="${last}"]`)), ids.at(-1), 'the last card');
});

test('Tab from the last card drawn goes on to the next card', { timeout: 120000 }, async () => {
  const page = await openBoard();
  const { cards } = await facts(page);
  const last = cards.at(-1).id;
  // The owner's focus walks to the last card drawn: its last control.
  await page.evaluate((id) => Array.from(document.querySelector(`[data-orvik-card="${id}"]`).querySelectorAll('button'))
    .at(-1).focus(), last);
  await frames(page);
  await page.keyboard.press('Tab');
  assert.deepEqual(await focusedCard(page), { card: ids[ids.indexOf(last) + 1], move: '' });
});

test('a Move press carrying the focused card into a line beyond the view draws it there, focused', { timeout: 120000 },
  async () => {
    const page = await openBoard();
    const { width } = await facts(page);
    const columns = Math.floor((width + 12) / (280 + 12));
    // The last card of the second line, its Move down focused; then the owner scrolls far below.
    const card = ids[2 * columns - 1];
    await page.focus(`[data-orvik-card="${card}"] [data-orvik-move="down"]`);
    await page.evaluate(() => { document.querySelector('[data-shell-gallery]').scrollTop = 1e6; });
    await frames(page);
    const next = ids[2 * columns];
    assert.equal(await page.$(`[data-orvik-card="${next}"]`), null, 'the next line stands in a gap');
    await page.keyboard.press('Enter');
    await frames(page);
    assert.deepEqual(await focusedCard(page), { card, move: 'down' });
    const order = await page.evaluate(async () => (await import('/src/core/app-state.js')).state.orvikBoard.order);
    assert.deepEqual(order.slice(2 * columns - 1, 2 * columns + 1), [next, card]);
  });

test('a drag held across a scroll drops before the card under the pointer in another line and column', { timeout: 120000 },
  async () => {
    const page = await openBoard();
    const handle = await page.$(`[data-orvik-drag="${ids[1]}"]`);
    const from = await handle.boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + 8);
    // The wheel takes the view far down the board while the card is held.
    await page.mouse.wheel(0, 5000);
    await until(page, () => document.querySelector('[data-shell-gallery]').scrollTop > 4000, null, 'the scroll');
    await frames(page);
    const target = await page.evaluate(() => {
      const pane = document.querySelector('[data-shell-gallery]').getBoundingClientRect();
      const cards = Array.from(document.querySelectorAll('[data-orvik-drop]'));
      const seen = cards.filter((el) => {
        const box = el.getBoundingClientRect();
        return box.top > pane.top + 100 && box.bottom < pane.bottom - 100;
      });
      // A card in the second column, so the drop lands in another line and column.
      const card = seen.find((el) => el.previousElementSibling?.matches('[data-orvik-card]'));
      const box = card.getBoundingClientRect();
      return { id: card.getAttribute('data-orvik-card'), x: box.left + box.width / 2, y: box.top + 10 };
    });
    await page.mouse.move(target.x, target.y, { steps: 3 });
    await page.mouse.up();
    await frames(page);
    const order = await page.evaluate(async () => (await import('/src/core/app-state.js')).state.orvikBoard.order);
    assert.equal(order[order.indexOf(target.id) - 1], ids[1], `${ids[1]} dropped before ${target.id}`);
    assert.equal(order.indexOf(ids[1]), ids.indexOf(target.id) - 1);
  });
