// End to end in headless Chromium through the page host and the real
// command handler, whose account bridge runs the stand-in daemon's helper
// beside it: Settings › Account shows a guest, a mailed code signs in and
// names the masked address, a repaint while the owner types keeps the text,
// the focus and the selection, a file preview's allowance line reads the
// panel's controller, and a close whose outcome is unknown disables "Close
// account". Last, one paint of a full panel is timed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, makeScratchHome, openReadyPage, removeScratch, startStandinRoster, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let base;
let browser;
let daemons = [];

const control = () => path.join(home, '.quillmere', 'standin');
const asked = () => {
  const file = path.join(control(), 'official-account.log');
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line).operation) : [];
};

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-account-', ['.quillmere/standin']));
  ({ host, base, daemons } = await startStandinRoster(home, [['alba', 'Alba']]));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 900 } });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

const panelText = (page) => page.textContent('[data-official-account]');
const waitForText = (page, text) => page.waitForFunction((wanted) => document.querySelector('[data-official-account]')
  ?.textContent.includes(wanted), text, { timeout: 30000 });
const idle = (page) => page.waitForSelector('[data-official-account][aria-busy="false"]', { timeout: 30000 });

test('sign in with a mailed code, keep typing through a repaint, and a close that may have happened',
  { timeout: 180000 }, async () => {
    const page = await openReadyPage(browser, base);
    await page.click('.nav-item[data-nav="systems"]');
    await page.click('[data-systems-group-select="account"]');
    await waitForText(page, 'Using Quillmere without an account');
    await idle(page);
    assert.equal(await page.getAttribute('[data-official-account]', 'data-account-state'), 'guest');
    assert.match(await page.textContent('[data-systems-group-select="account"]'), /Without an account/);

    await page.fill('[data-account-form="start"] input[name="email"]', 'owner@example.com');
    // "Send code" from the keyboard: once the code is on its way the focus is in its field.
    await page.focus('[data-account-form="start"] button[type="submit"]');
    await page.keyboard.press('Enter');
    await waitForText(page, 'If this address can receive mail, a code is on its way.');
    await idle(page);
    await page.waitForFunction(() => document.activeElement?.matches('[data-account-form="verify"] input[name="code"]'), null,
      { timeout: 5000 });
    await page.fill('[data-account-form="verify"] input[name="code"]', '1234 5678');
    await page.click('[data-account-form="verify"] button[type="submit"]');
    await waitForText(page, 'Signed in.');
    await idle(page);
    assert.match(await panelText(page), /o\*\*\*@example\.com/);
    assert.equal(await page.getAttribute('[data-official-account]', 'data-account-state'), 'signed_in');
    assert.match(await page.textContent('[data-systems-group-select="account"]'), /o\*\*\*@example\.com/);
    assert.ok(asked().includes('verify') && asked().includes('devices'), asked().join(' '));

    // Typing the closure address when a check repaints the panel twice.
    await page.click('[data-account-fold="more"] > summary');
    const field = '[data-account-form="startClose"] input[name="email"]';
    await page.click(field);
    await page.keyboard.type('owner@exa');
    await page.evaluate((selector) => document.querySelector(selector).setSelectionRange(2, 5), field);
    const checks = asked().length;
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await until(() => asked().length > checks, 'the window becoming visible to ask for a check', { pollMs: 50 });
    await idle(page);
    const kept = await page.evaluate((selector) => {
      const input = document.querySelector(selector);
      return { value: input.value, focused: document.activeElement === input, selection: [input.selectionStart, input.selectionEnd],
        open: document.querySelector('[data-account-fold="more"]').open };
    }, field);
    assert.deepEqual(kept, { value: 'owner@exa', focused: true, selection: [2, 5], open: true });

    // A file preview words the allowance from the same controller, after a fresh reading.
    const before = asked().length;
    const line = await page.evaluate(async () => {
      const { fileSendAccount } = await import('/src/conversations/file-send-install.js');
      const { sendAllowancePreviewLine } = await import('/src/core/official-account-model.js');
      await fileSendAccount.precheck();
      return sendAllowancePreviewLine(fileSendAccount.snapshot());
    });
    assert.match(line, /^Your daily sending allowance had 60 MB available at the last check \(/);
    assert.deepEqual(asked().slice(before), ['refresh']);

    // The helper cannot tell whether the close went through.
    await page.fill(field, 'owner@example.com');
    await page.click('[data-account-form="startClose"] button[type="submit"]');
    await page.waitForSelector('[data-account-form="close"]', { timeout: 30000 });
    await idle(page);
    writeFileSync(path.join(control(), 'official-account.json'), JSON.stringify({ close: { status: 503,
      body: { error: { code: 'service_unavailable' }, close_outcome: 'unknown' } } }));
    await page.fill('[data-account-form="close"] input[name="email_reverification"]', '12345678');
    await page.click('[data-account-form="close"] button[type="submit"]');
    await waitForText(page, 'Account closure is not confirmed.');
    await idle(page);
    assert.equal(await page.isDisabled('[data-account-form="close"] button[type="submit"]'), true);
    assert.equal(await page.inputValue('[data-account-form="close"] input[name="email_reverification"]'), '');
    await page.close();
  });

test('one paint of a full Account panel: 16 devices, both allowance sections and a new notice', { timeout: 120000 },
  async () => {
    const page = await openReadyPage(browser, base);
    const median = await page.evaluate(async () => {
      const { renderOfficialAccountPanel } = await import('/src/devices/official-account-panel.js');
      const now = Math.floor(Date.now() / 1000);
      const day = Math.floor(now / 86_400);
      const devices = Array.from({ length: 16 }, (_, i) => ({ device_ref: `dev_${i}`, created_at_unix_secs: now - 9_000,
        last_used_at_unix_secs: now - i, expires_at_unix_secs: now + 86_400, is_current: i === 0, let_in_by_you: i === 3 }));
      const list = { server_unix_secs: now, you_can_remove_others: true, devices, notice_scope: 'c615ca9a96883de0c69d7a6df725697a' };
      const view = { snapshot: { state: 'active', masked_email: 'o***@example.com', server_unix_secs: now, utc_day: day,
        resets_at_unix_secs: (day + 1) * 86_400, daily_limit_points: 1_000, debited_points: 120,
        allocated_to_connections_points: 0, waiting_position: null, password_set: true, error: null,
        send_quota: { limit_bytes: 100_000_000, committed_bytes: 30_000_000, reserved_bytes: 10_000_000,
          available_bytes: 60_000_000, quota_generation: 2, policy_revision: 1, scheduled_change: null,
          last_change: { notice_ref: 'notice_A1', kind: 'raised', recorded_at_unix_secs: now, effective_utc_day: day,
            limit_bytes_before: 50_000_000, limit_bytes_after: 100_000_000, quota_generation: 2 } } },
      entitlement: { state: 'member' }, busy: false, loaded: true, method: 'code', devices: list, passwordForm: null };
      const opening = { fresh: true, checking: false, newNotice: true,
        devices: { opening: 1, devices: list, check: true, secs: now } };
      const host = document.createElement('div');
      host.style.width = '720px';
      document.body.append(host);
      // One paint: the panel's text, its element, and the layout; the floor
      // is the same element made and laid out from the text made beforehand.
      const paint = (html) => {
        const template = document.createElement('template');
        template.innerHTML = html;
        host.replaceChildren(template.content.firstElementChild);
        void host.offsetHeight;
      };
      const text = renderOfficialAccountPanel(view, opening);
      const times = { paint: [], words: [], floor: [] };
      for (let i = 0; i < 41; i += 1) {
        let started = performance.now();
        paint(renderOfficialAccountPanel(view, opening));
        times.paint.push(performance.now() - started);
        started = performance.now();
        renderOfficialAccountPanel(view, opening);
        times.words.push(performance.now() - started);
        started = performance.now();
        paint(text);
        times.floor.push(performance.now() - started);
      }
      host.remove();
      const median = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
      return { paint: median(times.paint), words: median(times.words), floor: median(times.floor) };
    });
    process.stdout.write(`# account panel paint (16 devices, allowance, points, new notice): median ${median.paint.toFixed(2)} ms;`
      + ` its text alone ${median.words.toFixed(2)} ms; floor (the same text parsed and laid out) ${median.floor.toFixed(2)} ms\n`);
    assert.ok(median.paint < 100, `one paint took ${median.paint} ms`);
    await page.close();
  });
