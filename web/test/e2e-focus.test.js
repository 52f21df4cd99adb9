// End to end: Focus plans in headless Chromium, through the page host and
// the real command handler, against a stand-in daemon serving Pim (o1):
// the Direct line's "Focus" opens the panel, "New" opens the editor,
// "Review and turn on" saves and opens the card, "Confirm and turn on"
// confirms then activates with the same two generations, "Pause" pauses,
// the delivery filed in the line reads "Focus · …" and its "Open plan"
// selects the plan; a daemon without the Focus routes asks for an update.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, openReadyPage, makeScratchHome, readStandinLog, removeScratch, replaceFile, startStandinRoster,
  stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let daemons = [];
let dataDirs = {};
let browser;
let page;
let base;

const controlDir = () => path.join(home, '.quillmere', 'standin');
const focusRequests = (route) => readStandinLog(home).filter((entry) => entry.kind === 'http' && entry.orvik === 'o1'
  && entry.target === `/api/v1/focus/${route}`)
  .map((entry) => JSON.parse(entry.request.slice(entry.request.indexOf('\r\n\r\n') + 4)));
const storeFile = () => path.join(dataDirs.o1, 'focus-plans.json');

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-focus-', ['.quillmere']));
  mkdirSync(controlDir(), { recursive: true });
  writeFileSync(path.join(controlDir(), 'script.json'), JSON.stringify({ rules: [] }));
  ({ host, base, daemons, dataDirs } = await startStandinRoster(home, [['o1', 'Pim']]));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1440, height: 900 } });
  page = await openReadyPage(browser, base);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

const panel = '[data-focus-panel="o1"]';
const pressIn = (scope, words) => page.locator(`${scope} button`, { hasText: words }).first().click();

test('at 960x640 the panel leaves the line\'s head in view and its editor\'s keys inside the window', { timeout: 120000 },
  async () => {
    const small = await openReadyPage(browser, base);
    try {
      await small.setViewportSize({ width: 960, height: 640 });
      await small.waitForSelector('[data-rail-orvik="o1"]', { timeout: 30000 });
      await small.click('[data-rail-orvik="o1"]');
      await small.click('[data-cv-open="dl:o1"]');
      await small.waitForSelector('[data-direct-line="o1"]', { timeout: 30000 });
      await small.click('[data-cv-focus="o1"]');
      await small.waitForFunction((scope) => document.querySelector(scope)?.textContent.includes('No Focus plans yet.'), panel,
        { timeout: 30000 });
      await small.locator(`${panel} button`, { hasText: 'New' }).first().click();
      await small.waitForSelector(`${panel} [data-focus-key="cancel"]`, { timeout: 30000 });
      // What the owner sees at each control's middle is that control, inside the window.
      const seen = await small.evaluate((scope) => {
        const at = (selector) => {
          const el = document.querySelector(selector);
          const box = el.getBoundingClientRect();
          const x = (box.left + box.right) / 2;
          const y = (box.top + box.bottom) / 2;
          const inside = box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth;
          return inside && (document.elementFromPoint(x, y)?.closest(selector) === el);
        };
        const head = document.querySelector('[data-ux7-head="dl:o1"]').getBoundingClientRect();
        const sheet = document.querySelector(scope).getBoundingClientRect();
        return { focus: at('[data-cv-focus="o1"]'), name: at('[data-ux7-head-orvik="o1"]'),
          cancel: at(`${scope} [data-focus-key="cancel"]`), save: at(`${scope} [data-focus-key="save"]`),
          close: at(`${scope} [data-focus-close]`), panelTop: sheet.top, headBottom: head.bottom,
          panelBottom: sheet.bottom, height: innerHeight, width: sheet.width };
      }, panel);
      assert.deepEqual({ focus: seen.focus, name: seen.name, cancel: seen.cancel, save: seen.save, close: seen.close },
        { focus: true, name: true, cancel: true, save: true, close: true }, JSON.stringify(seen));
      assert.ok(seen.panelTop >= seen.headBottom - 1 && seen.panelBottom <= seen.height, JSON.stringify(seen));
      assert.equal(seen.width, 320, 'the narrow window\'s panel');
      await small.click(`${panel} [data-focus-key="cancel"]`);
      await small.waitForFunction((scope) => !document.querySelector(`${scope} [data-focus-key="cancel"]`), panel,
        { timeout: 30000 });
    } finally {
      await small.close();
    }
  });

test('a plan is written, confirmed and turned on, paused, and found again from its delivery', { timeout: 180000 }, async () => {
  await page.waitForSelector('[data-rail-orvik="o1"]', { timeout: 30000 });
  await page.click('[data-rail-orvik="o1"]');
  await page.click('[data-cv-open="dl:o1"]');
  await page.waitForSelector('[data-direct-line="o1"]', { timeout: 30000 });

  await page.click('[data-cv-focus="o1"]');
  await page.waitForFunction((scope) => document.querySelector(scope)?.textContent.includes('No Focus plans yet.'), panel,
    { timeout: 30000 });
  await pressIn(panel, 'New');
  await page.fill(`${panel} textarea[data-focus-field="body"]`, 'Read the week\'s notes and list what changed since Monday.');
  await pressIn(panel, 'Review and turn on');
  await page.waitForSelector(`${panel} [data-focus-card]`, { timeout: 30000 });
  assert.equal(await page.textContent(`${panel} [data-focus-card] h3`), 'Turn on this Focus?');

  await pressIn(`${panel} [data-focus-card]`, 'Confirm and turn on');
  await page.waitForFunction((scope) => [...document.querySelectorAll(`${scope} .focus-plan-status`)]
    .some((one) => one.textContent === 'On'), panel, { timeout: 30000 });
  const [confirm] = focusRequests('confirm');
  const [activate] = focusRequests('activate');
  assert.equal(confirm.orvik_id, 'o1');
  assert.deepEqual([activate.expected_generation, activate.expected_revocation_generation],
    [confirm.expected_generation, confirm.expected_revocation_generation]);

  await pressIn(`${panel} .focus-now`, 'Pause');
  await page.waitForFunction((scope) => document.querySelector(`${scope} [data-focus-status]`)?.textContent === 'Paused', panel,
    { timeout: 30000 });
  // The pause reads the plan again, not the list: the app tick reads the
  // list once its freshness has passed (the panel's clock moved past it), so
  // the plan's row follows the "Now" card without anything else repainting.
  await page.evaluate(async () => {
    const { focusPanelEnv } = await import('/src/focus/focus-multi-state.js');
    const real = focusPanelEnv.now;
    focusPanelEnv.now = () => real() + 15_000;
  });
  await page.waitForFunction((scope) => document.querySelector(`${scope} .focus-plan-status`)?.textContent === 'Paused', panel,
    { timeout: 30000 });
  await page.evaluate(async () => {
    const { focusPanelEnv } = await import('/src/focus/focus-multi-state.js');
    focusPanelEnv.now = () => Date.now();
  });

  // The delivery filed when it turned on: one fact, whose "Open plan" selects the plan.
  const fact = '[data-direct-line="o1"] .focus-chat-fact';
  await page.waitForSelector(fact, { timeout: 30000 });
  assert.match(await page.textContent(`${fact} span`), /^Focus · /);
  const ref = JSON.parse(readFileSync(storeFile(), 'utf8')).plans[0].focus_ref;
  await page.evaluate(async () => {
    const { state } = await import('/src/core/app-state.js');
    state.focusMulti.o1.selectedRef = null;
  });
  await page.click(`${fact} [data-focus-chat-plan]`);
  await page.waitForFunction((wanted) => document.querySelector('.focus-plan-row.selected')?.getAttribute('data-focus-ref')
    === wanted, ref, { timeout: 30000 });

  // A daemon without the Focus routes.
  const store = JSON.parse(readFileSync(storeFile(), 'utf8'));
  replaceFile(storeFile(), JSON.stringify({ ...store, old_daemon: true }));
  await pressIn(panel, 'Close');
  await page.waitForFunction(async () => {
    const { state } = await import('/src/core/app-state.js');
    if (state.focusMulti.o1.loading) return false;
    state.focusMulti.o1.fetchedAtMs = 0;
    return true;
  }, null, { timeout: 30000 });
  await page.click('[data-cv-focus="o1"]');
  await page.waitForFunction((scope) => document.querySelector(scope)?.textContent
    .includes('Update Quillmere to manage Focus plans on this computer.'), panel, { timeout: 30000 });
  assert.equal(await page.locator(`${panel} button`, { hasText: 'Try again' }).count(), 1);
});
