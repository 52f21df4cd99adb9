// End to end: the connect card in headless Chromium through the page host,
// whose real command handler asks a stand-in daemon for connect codes, seat
// rules and the programs it can open. The stand-in's own control route
// plays the chat that uses a code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { copyFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, launchBrowser, makeScratchHome, openReadyPage, readStandinLog, removeScratch, standinPost as postToStandin,
  startStandinRoster, stopChildren,
} from './e2e-harness.js';

const SLOW = { timeout: 120000 };
const ID = 'ada';
let scratch;
let home;
let host;
let base;
let daemons = [];
let dataDirs;
let browser;

const CLAUDE = { host: 'claude-code', host_name: 'Claude Code', stage: 'connected_now', detected: true,
  live_attachment: 'attached', reason_code: '', next_action_kind: 'open_new_session_in_host',
  next_action: 'Open a new Claude Code session to work with your ORviks.' };

function writeScript(rules = []) {
  writeFileSync(path.join(home, '.quillmere', 'standin', 'script.json'), JSON.stringify({
    rules,
    host_fixture: {
      probe: { supports_batch_probe: true, supported_host_integrations: ['claude-code'], host_capabilities: [] },
      all: { status: 'ok', host_integrations: [CLAUDE] },
    },
  }));
}

const standinPost = (route, body) => postToStandin(dataDirs[ID], ID, route, body);

const requests = (target) => readStandinLog(home).filter((line) => line.kind === 'http' && line.target.startsWith(target));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-connect-', ['.quillmere/standin', '.local/bin']));
  // The managed daemon copy that lists the AI programs of this computer.
  copyFileSync(path.join(binDir, 'quillmere-agentd'), path.join(home, '.local', 'bin', 'quillmere-agentd'));
  writeScript();
  ({ host, base, daemons, dataDirs } = await startStandinRoster(home, [[ID, 'Ada']]));
  browser = await launchBrowser(scratch, home, { permissions: ['clipboard-read', 'clipboard-write'] });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

async function openAiApps() {
  const page = await openReadyPage(browser, base);
  await page.click('.nav-item[data-nav="systems"]');
  await page.waitForSelector('[data-settings-detail="connect"] [data-connect-card]', { timeout: 30000 });
  return page;
}

test('Settings › AI apps mints one code, copies the exact message and settles when a chat uses it', SLOW, async () => {
  writeScript();
  const page = await openAiApps();
  // The only orvik is chosen by itself, and its card mints one code.
  await page.waitForSelector('[data-connect-card="ready"]', { timeout: 30000 });
  assert.equal(requests('/api/v1/orvik/connect-code/create').length, 1);
  await page.waitForSelector('[data-connect-primary="copy"]:not([disabled])', { timeout: 30000 });

  await page.click('[data-connect-fold="message"]');
  const preview = await page.textContent('[data-connect-preview]');
  assert.match(preview, /^In this session, act as my ORvik “Ada” \(ID: ada\)\.\nConnect code: QM-[0-9A-Z]{4}-[0-9A-Z]{4} \(valid until \d\d:\d\d, one use\)\.\n/);
  await page.click('[data-connect-primary="copy"]');
  await page.waitForSelector('[data-connect-card="copied"]', { timeout: 10000 });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), preview);

  // A chat of Codex uses the code: the card says so within a poll or two, then stops asking.
  await until(() => requests('/api/v1/orvik/connect-code/status').length, 'the card to ask for its code', { pollMs: 100 });
  const attempt = (requests('/api/v1/orvik/connect-code/status?connect_code_id=').at(-1)?.target ?? '').split('=')[1];
  assert.ok(attempt, 'the card has asked for its code at least once');
  const used = await standinPost('/api/v1/standin/connect-code/settle',
    { connect_code_id: attempt, action: 'use', program: 'Codex' });
  assert.equal(used.status, 200);
  const at = Date.now();
  await page.waitForFunction(() => document.querySelector('[data-connect-headline]')?.textContent === 'Connected · Codex',
    null, { timeout: 10000 });
  assert.ok(Date.now() - at < 5000, 'the next poll or the one after found it');
  const asked = requests('/api/v1/orvik/connect-code/status').length;
  await sleep(4500);
  assert.equal(requests('/api/v1/orvik/connect-code/status').length, asked, 'a settled code is not asked again');

  // "Connect without a code": Allow for Codex.
  await page.waitForSelector('[data-seat-rule-app="codex"] [data-seat-rule-action="allow"]', { timeout: 10000 });
  // One "Allow" per app: each is named for its app.
  const keys = await page.$$eval('[data-seat-rule-action]', (buttons) => buttons.map((button) =>
    (button.getAttribute('aria-label') || button.textContent).trim()));
  assert.ok(keys.filter((name) => name.startsWith('Allow')).length > 1, keys.join(' | '));
  assert.equal(new Set(keys).size, keys.length, keys.join(' | '));
  assert.ok(keys.includes('Allow Codex'), keys.join(' | '));
  await page.click('[data-seat-rule-app="codex"] [data-seat-rule-action="allow"]');
  await page.waitForFunction(() => document.querySelector('[data-seat-rule-notice]')?.textContent
    === 'New chats of Codex now connect to Ada when you ask them to use Quillmere.', null, { timeout: 10000 });
  await page.waitForSelector('[data-seat-rule-app="codex"][data-seat-rule-state="here_on"]', { timeout: 10000 });
  await page.close();
});

test('closing and reopening the modal during a slow mint sends one create', SLOW, async () => {
  // The daemon's own answer, one byte every 12 ms: a mint of about 3 s, well inside its 6 s limit.
  writeScript([{ method: 'POST', path: '/api/v1/orvik/connect-code/create', drip_ms: 12, times: 1 }]);
  const before = requests('/api/v1/orvik/connect-code/create').length;
  const page = await openReadyPage(browser, base);
  await page.click('.nav-item[data-nav="chats"]');
  await page.waitForSelector(`[data-cv-row="dl:${ID}"]`, { timeout: 30000 });
  await page.click(`[data-cv-row="dl:${ID}"]`);
  await page.waitForSelector(`[data-cv-handoff="${ID}"]`, { timeout: 30000 });
  await page.click(`[data-cv-handoff="${ID}"]`);
  await page.waitForSelector('[data-connect-entry="orvik-detail"][data-connect-card="loading"]', { timeout: 10000 });
  await page.click('[data-connect-close]');
  await page.waitForFunction(() => !document.querySelector('[data-connect-entry="orvik-detail"]'));
  await page.click(`[data-cv-handoff="${ID}"]`);
  await page.waitForSelector('[data-connect-entry="orvik-detail"][data-connect-card="ready"]', { timeout: 30000 });
  assert.equal(requests('/api/v1/orvik/connect-code/create').length - before, 1);
  // Escape closes the modal.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('[data-connect-entry="orvik-detail"]'));
  await page.close();
});

test('the card that opens on its own gives the focus, on Escape or its Close button, to the way back into it', SLOW, async () => {
  const page = await openReadyPage(browser, base);
  await page.click('.nav-item[data-nav="chats"]');
  await page.waitForSelector(`[data-cv-row="dl:${ID}"]`, { timeout: 30000 });
  await page.click(`[data-cv-row="dl:${ID}"]`);
  await page.waitForSelector(`[data-order-input="${ID}"]`, { timeout: 30000 });
  const ways = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['the Close button', async () => {
      await page.focus('[data-connect-close]');
      await page.keyboard.press('Enter');
    }],
  ];
  for (const [way, close] of ways) {
    // As on the landing after an orvik was made: nothing on the page opened it.
    await page.evaluate(async (id) => {
      document.activeElement?.blur();
      (await import('/src/sessions/connect-card.js')).openConnectCard(id, { firstLaunch: true });
      (await import('/src/frame/frame.js')).render();
    }, ID);
    await page.waitForSelector('[data-connect-entry="orvik-detail"]', { timeout: 10000 });
    await page.waitForFunction(() => document.activeElement?.closest('[data-connect-entry="orvik-detail"]'), null,
      { timeout: 5000 });
    await close();
    await page.waitForFunction(() => !document.querySelector('[data-connect-entry="orvik-detail"]'));
    const back = await page.waitForFunction((id) => document.activeElement?.matches(`[data-cv-handoff="${id}"], [data-order-input="${id}"]`),
      ID, { timeout: 5000 }).then(() => true, () => false);
    assert.ok(back, `${way} gives the focus back`);
  }
  await page.close();
});

test("the Readiness card's Connect connects the default AI app from the card, without leaving it", SLOW, async () => {
  const page = await openReadyPage(browser, base);
  // The pass is answered here as failed: the card is what is looked at, not the set-up.
  const asked = [];
  let answered;
  const pass = new Promise((resolve) => { answered = resolve; });
  await page.route('**/__invoke/desktop_provision_agentd', (route) => {
    asked.push(JSON.parse(route.request().postData() || '{}'));
    answered();
    return route.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ ok: true, value: { status: 'failed', action: 'keep', host_integration_state: 'not_set_up',
        provisioning: {} } }) });
  });
  await page.waitForSelector(`[data-cv-rolecard="${ID}"]`, { timeout: 30000 });
  await page.click(`[data-cv-rolecard="${ID}"]`);
  await page.waitForSelector('[data-readiness-state]', { timeout: 30000 });
  // The card's key as it draws it while the agent is not connected yet.
  await page.evaluate((id) => {
    document.querySelector('[data-readiness-state]').insertAdjacentHTML('beforeend',
      `<button type="button" class="primary-action" data-provision-connect-host="${id}"`
      + ' data-probe-connect>Connect</button>');
    document.querySelector('[data-probe-connect]').click();
  }, ID);
  await pass;
  assert.deepEqual(asked.map((args) => [args.hostIntegration, args.forceHostIntegration]), [['claude-code', true]]);
  assert.equal(await page.$('[data-settings-detail="connect"]'), null, 'the card stays where the owner pressed');
  await page.close();
});

test('a set-up pressed in the first-visit list chooses that app on the card before its set-up runs', SLOW, async () => {
  const ED = { host: 'ed', host_name: 'Ed', stage: 'not_set_up', detected: true, next_action_kind: 'set_up_host',
    next_action: 'Set up Ed.' };
  writeFileSync(path.join(home, '.quillmere', 'standin', 'script.json'), JSON.stringify({ rules: [], host_fixture: {
    probe: { supports_batch_probe: true, supported_host_integrations: ['claude-code', 'ed'], host_capabilities: [] },
    all: { status: 'ok', host_integrations: [CLAUDE, ED] },
    setup: { ed: { status: 'ok', host_integrations: [{ ...ED, stage: 'configured', next_action_kind: 'none',
      next_action: '' }] } },
  } }));
  const page = await openReadyPage(browser, base);
  const setUps = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname !== '/__invoke/desktop_host_integrations') return;
    const args = JSON.parse(request.postData() || '{}');
    if (args.setUp) setUps.push({ setUp: args.setUp });
  });
  await page.evaluate(async (id) => {
    (await import('/src/sessions/connect-card.js')).openConnectCard(id, { firstLaunch: true });
    (await import('/src/frame/frame.js')).render();
  }, ID);
  const button = '[data-connect-entry="orvik-detail"] [data-connect-first-setups] [data-connect-repair-host="ed"]';
  await page.waitForSelector(`${button}:not([disabled])`, { timeout: 30000 });
  const chosenChip = () => page.evaluate(() => [...document.querySelectorAll(
    '[data-connect-entry="orvik-detail"] [data-connect-app-option][aria-checked="true"]')]
    .map((el) => el.getAttribute('data-connect-app-option')));
  assert.deepEqual(await chosenChip(), ['compatible']);
  await page.click(button);
  await until(() => setUps.length === 1, 'the set-up of Ed', { pollMs: 50 });
  assert.deepEqual(setUps.map((one) => one.setUp), ['ed']);
  assert.equal(await page.evaluate(async () => (await import('/src/core/app-state.js')).state.connectAppHostId), 'ed');
  await page.waitForFunction(() => !document.querySelector('[data-connect-first-setups] [data-connect-repair-host="ed"]')
    || document.querySelector('[data-connect-first-setups] [data-connect-repair-host="ed"]').textContent !== 'Setting up…',
  null, { timeout: 30000 });
  assert.deepEqual(await chosenChip(), ['ed'], 'the card now shows Ed chosen');
  await page.close();
  writeScript();
});
