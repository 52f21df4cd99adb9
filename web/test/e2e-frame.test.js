// End to end: the page frame in headless Chromium, served by the headless
// page host from the embedded asset table. Boot order, theme following,
// external links, failure wording on every frame screen, a screenshot of
// each top-level view (kept under the build folder) and the repaint timings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binDir, killStandins, launchBrowser, makeScratchHome, removeScratch, startHost, stopChildren } from './e2e-harness.js';

const artifacts = path.resolve(binDir, '..', 'test-artifacts', 'frame');
const RAW_FAILURE = 'ECONNREFUSED connect /home/owner/.quillmere/orvik-7f3a2b/ipc.sock (os error 111) '
  + 'token=0123456789abcdef0123456789abcdef';
const RAW_PATTERN = /ECONNREFUSED|\/home\/|ipc\.sock|os error|0123456789abcdef|orvik-7f3a2b|not allowed by ACL|Command desktop_/;

let scratch;
let home;
let host;
let base;
let browser;

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-frame-'));
  mkdirSync(artifacts, { recursive: true });
  ({ child: host, base } = await startHost(home));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  // The orvik the first run set up is served by a daemon of its own, which
  // outlives the page host as it outlives the application.
  if (home) killStandins(home);
  removeScratch(scratch);
});

const commandOf = (request) => decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));

async function openPage({ routes = null, colorScheme = 'dark' } = {}) {
  const page = await browser.newPage();
  await page.emulateMedia({ colorScheme });
  if (routes) await page.route('**/__invoke/**', routes);
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('main.app-shell');
  return page;
}

test('the first paint happens before any command answers', { timeout: 60000 }, async () => {
  const held = [];
  const page = await openPage({ routes: (route) => { held.push(route); } });
  // The frame stands while every command is still unanswered.
  await page.waitForFunction(() => document.querySelector('[data-shell-gallery] [data-screen-root]'));
  assert.ok(held.some((route) => commandOf(route.request()) === 'desktop_projection_snapshot'));
  const painted = await page.evaluate(() => ({
    boot: document.getElementById('app').dataset.boot,
    loading: document.querySelector('[data-shell-gallery]').textContent,
  }));
  assert.equal(painted.boot, 'painted');
  assert.match(painted.loading, /Loading local roster/);
  for (const route of held.splice(0)) await route.continue();
  await page.unroute('**/__invoke/**');
  await page.waitForFunction(() => ['ready', 'answered'].includes(document.getElementById('app').dataset.boot));
  await page.close();
});

test('switching the system colour scheme repaints in the other theme and stores it', { timeout: 60000 }, async () => {
  const page = await openPage({ colorScheme: 'light' });
  const theme = () => page.evaluate(() => ({
    attribute: document.documentElement.getAttribute('data-theme'),
    stored: JSON.parse(localStorage.getItem('quillmere.desktop.display.v1') ?? 'null'),
    background: getComputedStyle(document.querySelector('.app-shell')).backgroundColor,
  }));
  const light = await theme();
  assert.equal(light.attribute, 'day');
  assert.equal(light.background, 'rgb(247, 250, 249)');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
  const dark = await theme();
  assert.deepEqual(dark.stored, { version: 3, theme: 'dark' });
  assert.equal(dark.background, 'rgb(15, 26, 22)');
  await page.close();
});

const TOP_LEVEL_VIEWS = [['chats', 'Chats'], ['desktop', 'Team'], ['systems', 'Settings']];

test('a click on an external link never navigates and goes through desktop_open_external', { timeout: 60000 }, async () => {
  const opened = [];
  const page = await openPage({
    routes: async (route) => {
      if (commandOf(route.request()) !== 'desktop_open_external') return route.continue();
      // Answered here: a test never starts the computer's real browser.
      opened.push(route.request().postDataJSON());
      return route.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ ok: true, value: { state: 'opened', url: opened.at(-1).url } }) });
    },
  });
  const before = page.url();
  await page.evaluate(() => {
    const link = document.createElement('a');
    link.href = 'https://quillmere.app/help';
    link.target = '_blank';
    link.id = 'probe-link';
    link.innerHTML = '<span data-nav="systems">Help</span>';
    // Outside the painted root, so a repaint from a late answer cannot take
    // it away before the click; the dispatch listens on the whole document.
    document.body.prepend(link);
  });
  let popup = null;
  page.context().once('page', (other) => { popup = other; });
  await page.click('#probe-link span');
  await page.waitForSelector('.toast h3');
  await page.waitForFunction(() => document.querySelector('.toast h3')?.textContent === 'Opened in your browser');
  assert.equal(page.url(), before);
  assert.equal(popup, null);
  assert.deepEqual(opened, [{ url: 'https://quillmere.app/help' }]);
  assert.notEqual(await page.evaluate(() => document.querySelector('[data-shell-gallery]').dataset.routeKey), 'systems');
  // A toast leaves with the screen it was drawn over; on every top-level view,
  // at both window sizes, a toast of that view's own stands in the one place,
  // 18 px from the window's right and 58 px from its top, above what lies there.
  for (const size of [{ width: 1440, height: 900 }, { width: 960, height: 640 }]) {
    await page.setViewportSize(size);
    for (const [view] of TOP_LEVEL_VIEWS) {
      await page.evaluate((nav) => document.querySelector(`.nav-rail [data-nav="${nav}"]`).click(), view);
      await page.waitForFunction((nav) => document.querySelector('[data-shell-gallery]').dataset.routeKey === nav, view);
      await page.evaluate(async () => {
        (await import('/src/frame/navigation.js')).showToast('Opened in your browser', 'Continue on the page that just opened.');
        (await import('/src/frame/frame.js')).render();
      });
      await page.waitForFunction(() => document.querySelector('.toast h3')?.textContent === 'Opened in your browser');
      const seen = await page.evaluate(() => {
        const box = document.querySelector('.toast').getBoundingClientRect();
        const inset = 4;
        const points = [[box.left + inset, box.top + inset], [box.right - inset, box.top + inset],
          [box.left + inset, box.bottom - inset], [box.right - inset, box.bottom - inset],
          [(box.left + box.right) / 2, (box.top + box.bottom) / 2]];
        return {
          right: Math.round(window.innerWidth - box.right), top: Math.round(box.top),
          width: Math.round(box.width),
          covered: points.filter(([x, y]) => !document.elementFromPoint(x, y)?.closest('.toast')).length,
        };
      });
      const where = `${view} at ${size.width}x${size.height}`;
      assert.deepEqual({ right: seen.right, top: seen.top }, { right: 18, top: 58 }, `${where}: the toast's place`);
      assert.equal(seen.width, Math.min(340, size.width - 36), `${where}: the toast's width`);
      assert.equal(seen.covered, 0, `${where}: nothing lies over the toast`);
    }
  }
  await page.close();
});

test('no raw error, id or path on any frame screen when every command fails', { timeout: 90000 }, async () => {
  let turn = 0;
  const page = await openPage({
    routes: (route) => {
      turn += 1;
      // Alternate a raw text and a raw error object, the two shapes a failure takes.
      const error = turn % 2 ? RAW_FAILURE : { message: RAW_FAILURE, category: 'unreachable' };
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error }) });
    },
  });
  await page.waitForFunction(() => document.getElementById('app').dataset.boot === 'answered');
  for (const [view] of [...TOP_LEVEL_VIEWS, ['recruitment']]) {
    if (view === 'recruitment') {
      await page.evaluate(async () => (await import('/src/frame/navigation.js')).activateShellView('recruitment'));
    } else {
      await page.click(`.nav-item[data-nav="${view}"]`);
    }
    await page.waitForFunction((v) => document.querySelector('[data-shell-gallery]').dataset.routeKey === v, view);
    const text = await page.evaluate(() => document.body.innerText);
    assert.doesNotMatch(text, RAW_PATTERN, view);
    assert.match(text, /Quillmere cannot reach part of the local service right now|Loading local roster/, view);
  }
  await page.close();
});

// A roster answered by the test itself, so the screenshots also show the
// rail's chat part and the Settings rows.
const FIXTURE_ROSTER = Array.from({ length: 7 }, (_, i) => ({ orvik_id: `orvik-${i + 1}`,
  display_name: ['Scout', 'Ledger', 'Harbor', 'Quill', 'Atlas', 'Mosaic', 'Tern'][i], status: i < 3 ? 'on' : 'off' }));
const answerRoster = (route) => (commandOf(route.request()) === 'desktop_projection_snapshot'
  ? route.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify({ ok: true, value: { roster: FIXTURE_ROSTER, errors: [] } }) })
  : route.continue());

test('a screenshot of each top-level view is kept as a test artifact', { timeout: 120000 }, async () => {
  for (const [scheme, variant] of [['dark', 'empty'], ['light', 'empty'], ['dark', 'roster'], ['light', 'roster']]) {
    const page = await openPage({ colorScheme: scheme, routes: variant === 'roster' ? answerRoster : null });
    await page.waitForFunction(() => ['ready', 'answered'].includes(document.getElementById('app').dataset.boot));
    if (variant === 'roster') assert.equal(await page.locator('[data-rail-orvik]').count(), 5);
    for (const [view, label] of [...TOP_LEVEL_VIEWS, ['recruitment', 'New ORvik']]) {
      if (view === 'recruitment') {
        await page.evaluate(async () => (await import('/src/frame/navigation.js')).activateShellView('recruitment'));
      } else {
        await page.click(`.nav-item[data-nav="${view}"]`);
      }
      await page.waitForFunction((v) => document.querySelector('[data-shell-gallery]').dataset.routeKey === v, view);
      assert.equal(await page.textContent('[data-shell-active-label]'), label);
      const file = path.join(artifacts, `${view}-${variant}-${scheme}.png`);
      await page.screenshot({ path: file });
    }
    await page.close();
  }
});

test('a 2,000-row list on screen: one changed row is the only one touched, and the repaint timings', { timeout: 120000 }, async () => {
  // The owner has been through the starter guide (its record says so from
  // the page's start), so the list, not the guide, is what stands on screen
  // whether the roster answers before or after it is painted.
  const page = await openPage({ routes: answerRoster });
  await page.evaluate(async () => {
    const { FIRST_RUN_KEY, firstRunCompletedState } = await import('/src/core/first-run-model.js');
    localStorage.setItem(FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState()));
  });
  await page.reload({ waitUntil: 'load' });
  const timings = await page.evaluate(async () => {
    const { registerScreen } = await import('/src/frame/screens.js');
    const { render } = await import('/src/frame/frame.js');
    const { KeyedList } = await import('/src/frame/keyed-list.js');
    const { state } = await import('/src/core/app-state.js');
    let generation = 0;
    let changedRow = -1;
    const rows = () => Array.from({ length: 2000 }, (_, i) => ({ key: `row:${i}`,
      html: `<li data-stable-key="row:${i}"><span class="name">Row ${i}</span>`
        + `<span class="meta">${i === changedRow ? `changed ${generation}` : `gen ${generation}`}</span>`
        + `<input class="note" value="note ${i}"></li>` }));
    registerScreen('desktop', () => KeyedList({ listKey: 'bench', attrs: 'class="bench-list"', rows: rows() }));
    state.view = 'desktop';
    render();
    const shown = () => document.querySelectorAll('[data-screen-root="desktop"] .bench-list > li');
    const first = shown().length;
    // The roster's answer lands after the first paint as well as before it.
    await new Promise((resolve) => {
      const settled = () => ['ready', 'answered'].includes(document.getElementById('app').dataset.boot);
      const wait = () => (settled() ? resolve() : setTimeout(wait, 20));
      wait();
    });
    const afterAnswer = shown().length;
    const median = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const every = [];
    for (let i = 0; i < 20; i++) {
      generation += 1;
      const start = performance.now();
      render();
      every.push(performance.now() - start);
    }
    const field = shown()[3].querySelector('input');
    field.focus();
    field.setSelectionRange(2, 4);
    const one = [];
    const touched = new Set();
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        const element = record.target.nodeType === 1 ? record.target : record.target.parentElement;
        touched.add(element.closest('[data-stable-key^="row:"]')?.dataset.stableKey ?? 'outside');
      }
    });
    observer.observe(document.querySelector('[data-shell-gallery]'),
      { subtree: true, childList: true, attributes: true, characterData: true });
    for (let i = 0; i < 20; i++) {
      changedRow = 100 + ((i * 97) % 1800);
      const start = performance.now();
      render();
      one.push(performance.now() - start);
    }
    for (const record of observer.takeRecords()) {
      const element = record.target.nodeType === 1 ? record.target : record.target.parentElement;
      touched.add(element.closest('[data-stable-key^="row:"]')?.dataset.stableKey ?? 'outside');
    }
    observer.disconnect();
    const changedKeys = Array.from({ length: 20 }, (_, i) => `row:${100 + ((i * 97) % 1800)}`);
    const list = shown();
    localStorage.clear();
    return { allRowsMs: median(every), oneRowMs: median(one), first, afterAnswer, rows: list.length,
      changed: list[changedRow].querySelector('.meta').textContent,
      onlyChangedTouched: [...touched].every((key) => changedKeys.includes(key)) && touched.size === changedKeys.length,
      focusKept: document.activeElement === field && field.selectionStart === 2 && field.selectionEnd === 4 };
  });
  assert.equal(timings.first, 2000);
  assert.equal(timings.afterAnswer, 2000);
  assert.equal(timings.rows, 2000);
  assert.equal(timings.changed, `changed ${20}`);
  assert.equal(timings.onlyChangedTouched, true);
  assert.equal(timings.focusKept, true);
  writeFileSync(path.join(artifacts, 'render-timings.json'), `${JSON.stringify(timings, null, 2)}\n`);
  console.log(`render + morph of 2,000 changed rows: ${timings.allRowsMs.toFixed(2)} ms (median of 20); `
    + `one changed row: ${timings.oneRowMs.toFixed(2)} ms (median of 20)`);
  await page.close();
});
