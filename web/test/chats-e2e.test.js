// End to end: the Chats list in headless Chromium through the page host,
// against two serving stand-in daemons among seven registered orviks. The
// list draws one row per orvik with its unread badge or the unknown dash,
// the rail folds after five orviks, and on the page clock the activity probe
// runs every 30,000 ms; a daemon whose conversations changed makes the next
// probe force a summaries read, whose new row does not move the rows under a
// resting pointer until the pointer leaves the list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, launchBrowser, killStandins, makeScratchHome, privateEnv, removeScratch, startHost, stopChildren,
} from './e2e-harness.js';

const IDS = ['alpha', 'beta', 'gamma', 'delta', 'echo', 'foxtrot', 'golf'];
const SERVING = new Set(['alpha', 'beta']);
const NOW_S = Math.floor(Date.now() / 1000);

let scratch;
let home;
let host;
let base;
let browser;
const daemons = [];

const dataDirOf = (id) => path.join(home, '.quillmere', 'bots', id);

function seed(id, record) {
  writeFileSync(path.join(dataDirOf(id), 'conversations.json'), JSON.stringify(record));
}

const contact = (id, name, at, preview) => ({ kind: 'contact', conversation_id: id, display_name: name,
  last_activity_at: at, last_message_preview: preview, owner_unread_count: 0, teammate_unread_count: 0 });

const ALPHA_CONVERSATIONS = [contact('c-ana', 'Ana Older', NOW_S - 7200, 'see you')];
const ALPHA_DIRECT = { owner_unread: 150, last_activity_at: NOW_S - 60, last_message_preview: 'Ready when you are' };

async function startDaemon(id) {
  const dataDir = dataDirOf(id);
  const socket = path.join(dataDir, 'agentd.sock');
  const child = spawn(path.join(binDir, 'quillmere-agentd'),
    ['serve', '--watchdog', '--log-file', path.join(dataDir, 'logs', 'agentd.log')], {
      cwd: dataDir,
      env: { ...privateEnv(home), QUILLMERE_DATA_DIR: dataDir, QUILLMERE_ORVIK_ID: id,
        QUILLMERE_IPC_TRANSPORT: 'uds', QUILLMERE_IPC_ADDR: socket },
      stdio: 'ignore',
    });
  daemons.push(child);
  await until(() => existsSync(socket), `the stand-in for ${id} to listen`, { pollMs: 50 });
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-chats-', ['.quillmere']));
  const records = [];
  for (const id of IDS) {
    const dataDir = dataDirOf(id);
    mkdirSync(path.join(dataDir, 'logs'), { recursive: true, mode: 0o700 });
    writeFileSync(path.join(dataDir, 'ipc-token'), `token-${id}\n`, { mode: 0o600 });
    records.push({ orvik_id: id, display_name: `Orvik ${id}`, data_dir: dataDir, ipc_transport: 'uds',
      ipc_endpoint: path.join(dataDir, 'agentd.sock') });
  }
  seed('alpha', { conversations: ALPHA_CONVERSATIONS, direct: ALPHA_DIRECT, source: 'live' });
  // beta's store answers without a Direct line row.
  seed('beta', { conversations: [], direct: null, source: 'live' });
  for (const id of SERVING) await startDaemon(id);
  writeFileSync(path.join(home, '.quillmere', 'orviks.json'),
    JSON.stringify({ schema_version: 2, default_orvik: 'alpha', orviks: records }));
  ({ child: host, base } = await startHost(home, {
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' },
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  // The orviks that were resting were started by the page host; end them too.
  killStandins(home);
  removeScratch(scratch);
});

const commandOf = (request) => decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The row of one conversation key, found by key in a Map of the drawn rows.
const rowBox = (page, key) => page.evaluate((wanted) => {
  const rows = new Map(Array.from(document.querySelectorAll('.list-pane [data-cv-row]'))
    .map((el) => [el.getAttribute('data-cv-row'), el]));
  const row = rows.get(wanted);
  if (!row) return null;
  const box = row.getBoundingClientRect();
  return { top: box.top, x: box.left + box.width / 2, y: box.top + box.height / 2 };
}, key);

// The starter guide is behind the owner, so Chats is what the page opens on.
async function openChats(page) {
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.evaluate(async () => {
    const { FIRST_RUN_KEY, firstRunCompletedState } = await import('/src/core/first-run-model.js');
    localStorage.setItem(FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState()));
  });
  await page.reload({ waitUntil: 'load' });
}

const rowTops = (page) => page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('.list-pane [data-cv-row]'))
  .map((el) => [el.getAttribute('data-cv-row'), el.getBoundingClientRect().top])));

test('Chats › All: one row per orvik, 99+ above 99, the dash where the Direct line is unknown, five rail orviks and the fold',
  { timeout: 120000 }, async () => {
    const page = await browser.newPage();
    await openChats(page);
    await page.waitForFunction(() => document.querySelector('.list-pane [data-cv-row="dl:alpha"] .chat-badge.unread'),
      null, { timeout: 60000 }).catch(async (error) => {
      const seen = await page.evaluate(() => ({ boot: document.getElementById('app')?.dataset.boot,
        alert: document.querySelector('.chat-list-alert')?.textContent ?? '',
        screen: document.querySelector('[data-shell-gallery]')?.getAttribute('data-route-key'),
        text: document.querySelector('[data-shell-gallery]')?.textContent.slice(0, 300) }));
      throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
    });
    const drawn = await page.evaluate(() => {
      const rows = new Map(Array.from(document.querySelectorAll('.list-pane [data-cv-row]'))
        .map((el) => [el.getAttribute('data-cv-row'), el]));
      const dash = (key) => rows.get(key)?.querySelector('.chat-badge.unknown')?.getAttribute('title') ?? null;
      return {
        view: document.querySelector('.list-pane').getAttribute('data-chat-list-view'),
        keys: [...rows.keys()].sort(),
        alphaBadge: rows.get('dl:alpha').querySelector('.chat-badge.unread').textContent,
        alphaBadgeName: rows.get('dl:alpha').querySelector('.chat-badge.unread').getAttribute('aria-label'),
        alphaDash: dash('dl:alpha'),
        betaDash: dash('dl:beta'),
        alphaName: rows.get('dl:alpha').getAttribute('aria-label'),
        railOrviks: Array.from(document.querySelectorAll('.nav-rail [data-rail-orvik]')).map((el) => el.getAttribute('data-rail-orvik')),
        fold: document.querySelector('.nav-rail [data-rail-fold]')?.getAttribute('data-rail-fold') ?? null,
        searchHint: document.querySelector('.list-search .search-shortcut')?.textContent ?? '',
        newTitle: document.querySelector('[data-ux7-new="list"]')?.getAttribute('title') ?? '',
      };
    });
    assert.equal(drawn.view, 'all');
    assert.deepEqual(drawn.keys, IDS.map((id) => `dl:${id}`).sort(), 'one row per orvik, and nothing else');
    assert.equal(drawn.alphaBadge, '99+');
    assert.equal(drawn.alphaBadgeName, '150 unread');
    assert.equal(drawn.alphaDash, null, 'a known count draws no dash');
    assert.equal(drawn.betaDash, "Can't tell right now what you haven't seen here");
    assert.equal(drawn.alphaName, 'Orvik alpha, your ORvik');
    assert.equal(drawn.railOrviks.length, 5, 'five orviks on the rail');
    assert.equal(drawn.railOrviks[0], 'alpha', 'the default orvik first');
    assert.equal(drawn.fold, 'expand');
    assert.equal(drawn.searchHint, 'Ctrl+F');
    assert.equal(drawn.newTitle, 'New (Ctrl+N)');

    // Control+F focuses the search field.
    await page.locator('main').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+f');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'chatSearchInput');
    await page.close();
  });

test('on the page clock the probe runs every 30,000 ms on Chats; a changed daemon forces a read whose new row waits for the pointer to leave',
  { timeout: 240000 }, async () => {
    const page = await browser.newPage();
    const probes = [];
    const forcedReads = [];
    const answers = [];
    page.on('response', async (response) => {
      if (commandOf(response.request()) === 'desktop_conversation_activity') answers.push(await response.text().catch(() => ''));
    });
    page.on('request', (request) => {
      const command = commandOf(request);
      if (command === 'desktop_conversation_activity') probes.push(request);
      if (command === 'desktop_conversation_summaries' && /"force":\s*true/.test(request.postData() ?? '')) {
        forcedReads.push(request);
      }
    });
    await page.clock.install();
    // Each probe's time on the page clock, taken as its call leaves the page:
    // the test sees the request only later, and on a busy machine maybe
    // after the clock has moved on.
    await page.addInitScript(() => {
      const send = window.fetch;
      window.__probeTimes = [];
      window.fetch = function fetchNoted(input, ...rest) {
        if (String(input?.url ?? input).includes('/__invoke/desktop_conversation_activity')) window.__probeTimes.push(Date.now());
        return send.call(this, input, ...rest);
      };
    });
    await openChats(page);
    await page.waitForFunction(() => document.querySelector('.list-pane [data-cv-row="dl:alpha"] .chat-badge.unread'),
      null, { timeout: 60000 }).catch(async (error) => {
      const seen = await page.evaluate(() => ({ boot: document.getElementById('app')?.dataset.boot,
        alert: document.querySelector('.chat-list-alert')?.textContent ?? '',
        screen: document.querySelector('[data-shell-gallery]')?.getAttribute('data-route-key'),
        text: document.querySelector('[data-shell-gallery]')?.textContent.slice(0, 300) }));
      throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
    });

    // Alpha's own list: its Direct line, then Ana.
    await page.click('.nav-rail [data-rail-orvik="alpha"]');
    await page.waitForFunction(() => document.querySelector('.list-pane[data-chat-list-view="orvik"] [data-cv-row="c:alpha:c-ana"]'),
      null, { timeout: 30000 });

    const settle = async () => { for (let i = 0; i < 4; i += 1) await pause(60); };
    const start = Date.now() + 1000;
    await page.clock.pauseAt(start);
    const earlier = await page.evaluate(() => window.__probeTimes.length);
    // Step second by second; each probe is placed by its own time.
    for (let step = 1; step <= 62; step += 1) {
      await page.clock.runFor(1000);
      await settle();
    }
    const probeTimes = (await page.evaluate(() => window.__probeTimes)).slice(earlier);
    assert.ok(probeTimes.length >= 2, `probes at ${probeTimes.map((at) => at - start)} ms`);
    for (let i = 1; i < probeTimes.length; i += 1) {
      assert.equal(probeTimes[i] - probeTimes[i - 1], 30000, `probes 30,000 ms apart (${probeTimes.map((at) => at - start)})`);
    }

    // The pointer rests on Ana; then alpha holds a newer conversation.
    const ana = await rowBox(page, 'c:alpha:c-ana');
    await page.mouse.move(ana.x, ana.y);
    await page.mouse.move(ana.x + 1, ana.y);
    const before = await rowTops(page);
    seed('alpha', { conversations: [...ALPHA_CONVERSATIONS, contact('c-bea', 'Bea Newer', NOW_S - 30, 'just now')],
      direct: ALPHA_DIRECT, source: 'live' });
    const forcedBefore = forcedReads.length;
    const probesBefore = probes.length;
    // The probe reads at most four daemons a call, the longest-waiting first,
    // so with seven orviks alpha is read within two probes.
    for (let step = 0; step < 61 && forcedReads.length === forcedBefore; step += 1) {
      await page.clock.runFor(1000);
      await settle();
    }
    assert.ok(probes.length > probesBefore, 'the probe ran');
    assert.equal(forcedReads.length, forcedBefore + 1,
      `the digest difference forced one summaries read; probe answers: ${answers.slice(-2).join(' | ')}`);
    // Let the read answer and the list repaint.
    const answered = await forcedReads.at(-1).response();
    assert.match(await answered.text(), /c-bea/, 'the forced read answered the new conversation');
    for (let i = 0; i < 10; i += 1) {
      await page.clock.runFor(100);
      await pause(100);
    }
    const held = await page.evaluate(() => window.__chatsHeld = Array.from(document.querySelectorAll('.list-pane [data-cv-row]'))
      .map((el) => el.getAttribute('data-cv-row')));
    assert.ok(!held.includes('c:alpha:c-bea'), 'the new row waits while the pointer rests on the list');
    const after = await rowTops(page);
    for (const [key, top] of Object.entries(before)) {
      assert.ok(Math.abs(after[key] - top) <= 0.5, `${key} kept its top (${top} -> ${after[key]})`);
    }

    // The pointer leaves the list: the new row is painted above Ana.
    await page.mouse.move(900, 400);
    await page.waitForFunction(() => document.querySelector('.list-pane [data-cv-row="c:alpha:c-bea"]'), null, { timeout: 10000 });
    const order = await page.evaluate(() => Array.from(document.querySelectorAll('.list-pane [data-cv-row]'))
      .map((el) => el.getAttribute('data-cv-row')));
    assert.deepEqual(order, ['dl:alpha', 'c:alpha:c-bea', 'c:alpha:c-ana']);
    await page.close();
  });
