// End to end in headless Chromium through the page host, against one
// serving stand-in daemon: a peer asking to connect reaches the Chats list
// as a request row with its amber count; Accept settles through the data
// store and re-reads the contacts and the summaries; typing in the search
// field sends one message search 250 ms after the second character, a hit
// opens its conversation, and Back restores the query, the selection and
// the list's scroll.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, launchBrowser, makeScratchHome, privateEnv, recordDaemonEvents, removeScratch, standinPost as postToStandin,
  startHost, stopChildren,
} from './e2e-harness.js';
import { FIRST_RUN_KEY, firstRunCompletedState } from '../src/core/first-run-model.js';

const ID = 'alpha';
const NOW_S = Math.floor(Date.now() / 1000);
const CONTACTS = Array.from({ length: 24 }, (_, i) => ({ id: `c${String(i).padStart(2, '0')}`, name: `Person ${i}` }));

let scratch;
let home;
let host;
let base;
let browser;
let dataDir;
const daemons = [];

const commandOf = (request) => decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));

// A request to the stand-in over its socket, as its owner's tools would.
const standinPost = (route, body) => postToStandin(dataDir, ID, route, body);

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-requests-', ['.quillmere']));
  dataDir = path.join(home, '.quillmere', 'bots', ID);
  mkdirSync(path.join(dataDir, 'logs'), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(dataDir, 'ipc-token'), `token-${ID}\n`, { mode: 0o600 });
  writeFileSync(path.join(dataDir, 'conversations.json'), JSON.stringify({
    conversations: CONTACTS.map((one, i) => ({ kind: 'contact', conversation_id: one.id, display_name: one.name,
      last_activity_at: NOW_S - 600 * (i + 1), last_message_preview: `note ${i}`, owner_unread_count: 0,
      teammate_unread_count: 0 })),
    direct: { owner_unread: 0, last_activity_at: NOW_S - 30, last_message_preview: 'Ready' }, source: 'live' }));
  writeFileSync(path.join(dataDir, 'contacts.json'), JSON.stringify({ contacts: CONTACTS.map((one) => ({
    contact_id: one.id, display_name: one.name, pairing_state: 'paired' })) }));
  // The hit lies in the conversation drawn last, so the list is scrolled to reach it.
  writeFileSync(path.join(dataDir, 'messages.json'), JSON.stringify({ messages: [
    { message_id: 'm-1', contact_id: 'c23', direction: 'incoming', body: 'Here is the paper', created_at: NOW_S - 900 },
    { message_id: 'm-2', contact_id: 'c23', direction: 'outgoing', body: 'Thanks', created_at: NOW_S - 800 },
  ] }));
  const socket = path.join(dataDir, 'agentd.sock');
  daemons.push(spawn(path.join(binDir, 'quillmere-agentd'),
    ['serve', '--watchdog', '--log-file', path.join(dataDir, 'logs', 'agentd.log')], {
      cwd: dataDir,
      env: { ...privateEnv(home), QUILLMERE_DATA_DIR: dataDir, QUILLMERE_ORVIK_ID: ID,
        QUILLMERE_IPC_TRANSPORT: 'uds', QUILLMERE_IPC_ADDR: socket },
      stdio: 'ignore',
    }));
  await until(() => existsSync(socket), 'the stand-in to listen', { pollMs: 50 });
  writeFileSync(path.join(home, '.quillmere', 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: ID,
    orviks: [{ orvik_id: ID, display_name: 'Wren', data_dir: dataDir, ipc_transport: 'uds', ipc_endpoint: socket }] }));
  ({ child: host, base } = await startHost(home, {
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' },
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 640 } });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

// The starter guide is behind the owner, so Chats is what the page opens on,
// in one load; the kinds of daemon events the page receives are noted, so
// a test knows when the orvik's event stream is open.
async function openChats(page) {
  // Every address the page host does not know answers with the page itself,
  // which starts the page's event listeners anew: the browser's own icon
  // request is answered here instead.
  await page.route('**/favicon.ico', (route) => route.fulfill({ status: 404, body: '' }));
  await recordDaemonEvents(page);
  await page.addInitScript(([key, value]) => localStorage.setItem(key, value),
    [FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState())]);
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('.list-pane [data-cv-row="dl:alpha"]'), null, { timeout: 60000 });
}

test('a peer asking to connect brings its amber row; Accept settles through the store and re-reads contacts and summaries',
  { timeout: 120000 }, async () => {
    const page = await browser.newPage();
    const invoked = [];
    page.on('request', (request) => {
      if (request.url().includes('/__invoke/')) invoked.push({ command: commandOf(request), body: request.postData() ?? '' });
    });
    await openChats(page);
    await page.click('[data-rail-orvik="alpha"]');
    await page.waitForSelector('.list-pane[data-chat-list-view="orvik"]', { timeout: 10000 });
    // The stand-in streams only what happens after the stream opened.
    await page.waitForFunction(() => window.__daemonEventKinds.includes('open'), null, { timeout: 30000 });
    const sent = await standinPost('/api/v1/standin/pairing/incoming', { request_id: 'rq-e2e', name: 'Nia <b>' });
    assert.equal(sent.status, 200);

    const row = '.list-pane [data-cv-row="rq:alpha:rq-e2e"]';
    await page.waitForSelector(row, { timeout: 30000 });
    assert.ok(await page.$eval(row, (el) => el.classList.contains('row-request')));
    assert.equal(await page.$eval(`${row} [data-pairing-action-count]`, (el) => el.getAttribute('data-pairing-action-count')), '1');
    assert.match(await page.$eval(row, (el) => el.textContent), /Nia <b>.*Wants to connect · needs your yes/s);
    assert.equal(await page.$(`${row} b`), null, 'the name is drawn as text');
    // Beside the orvik's chip and the badge, the line wraps whole in both themes, never cut short.
    for (const colorScheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme });
      await page.waitForFunction((theme) => document.documentElement.getAttribute('data-theme') === theme,
        colorScheme === 'light' ? 'day' : 'dark');
      assert.deepEqual(await page.$eval(`${row} .chat-row-sub`, (sub) => {
        const pane = sub.closest('.list-pane').getBoundingClientRect();
        const badges = sub.closest('.chat-row').querySelector('.chat-row-badges').getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(sub);
        const rects = [...range.getClientRects()];
        return { text: sub.textContent, cut: sub.scrollWidth > sub.clientWidth + 1,
          inside: rects.every((r) => r.left >= pane.left - 0.5 && r.right <= pane.right + 0.5),
          clearOfBadges: rects.every((r) => r.right <= badges.left + 0.5 || r.top >= badges.bottom - 0.5) };
      }), { text: 'Wants to connect · needs your yes', cut: false, inside: true, clearOfBadges: true }, colorScheme);
    }
    // The carrying orvik's own row has the same amber mark.
    assert.equal(await page.$eval('.list-pane [data-cv-row="dl:alpha"] [data-pairing-action-count]',
      (el) => el.getAttribute('data-pairing-action-count')), '1');

    await page.click(row);
    const accept = '[data-request-pane] [data-pairing-decide="approve"]';
    await page.waitForSelector(accept, { timeout: 10000 });
    const before = invoked.length;
    await page.click(accept);
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('Request approved'),
      null, { timeout: 20000 });
    await page.waitForFunction((sel) => !document.querySelector(sel), row, { timeout: 20000 });
    const after = () => invoked.slice(before);
    const decide = after().find((one) => one.command === 'desktop_pairing_request_decide');
    assert.ok(decide, 'the decision went through the command');
    assert.deepEqual(JSON.parse(decide.body), { orvikId: 'alpha', requestId: 'rq-e2e', decision: 'approve' });
    const rereads = ['desktop_contact_list', 'desktop_conversation_summaries', 'desktop_pairing_requests'];
    await until(() => rereads.every((wanted) => after().some((one) => one.command === wanted)),
      `${rereads.join(', ')} to be read again after the approval`, { pollMs: 100 });
    const summaries = after().filter((one) => one.command === 'desktop_conversation_summaries');
    assert.ok(summaries.some((one) => JSON.parse(one.body || '{}').force === true), 'the summaries read is forced');
    const store = JSON.parse(readFileSync(path.join(dataDir, 'pairing.json'), 'utf8'));
    assert.equal(store.incoming_requests.find((one) => one.request_id === 'rq-e2e') ?? null, null);
    await page.close();
  });

test('two characters search once after 250 ms; a hit opens its conversation and Back restores query, selection and scroll',
  { timeout: 120000 }, async () => {
    const page = await browser.newPage();
    const searches = [];
    page.on('request', (request) => {
      if (request.url().includes('/__invoke/') && commandOf(request) === 'desktop_message_search') {
        searches.push({ at: Date.now(), body: JSON.parse(request.postData() ?? '{}') });
      }
    });
    await openChats(page);
    await page.click('[data-rail-orvik="alpha"]');
    await page.waitForSelector('.list-pane [data-cv-row="c:alpha:c23"]', { timeout: 30000 });

    await page.focus('#chatSearchInput');
    await page.keyboard.type('p');
    await new Promise((resolve) => setTimeout(resolve, 600));
    assert.equal(searches.length, 0, 'one character sends nothing');
    assert.equal(await page.$('[data-global-message-search-results]'), null);
    const typedAt = Date.now();
    await page.keyboard.type('e');
    await page.waitForSelector('[data-cv-message-search-hit="0"]', { timeout: 15000 });
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(searches.length, 1, 'one search for the two characters');
    assert.deepEqual(searches[0].body, { query: 'pe', limit: 4 });
    assert.ok(searches[0].at - typedAt >= 240, `the search waited 250 ms (${searches[0].at - typedAt} ms)`);
    assert.equal(await page.$eval('[data-cv-message-search-hit="0"]', (el) => el.getAttribute('data-message-id')), 'm-1');

    // The list is scrolled to the hit, which is then opened.
    const scroller = '.list-pane .list-scroll';
    await page.$eval('[data-cv-message-search-hit="0"]', (el) => el.scrollIntoView({ block: 'end' }));
    const scrolled = await page.$eval(scroller, (el) => el.scrollTop);
    assert.ok(scrolled > 0, 'the list was scrolled');
    const selectedBefore = await page.evaluate(async () => (await import('/src/core/app-state.js')).state.chats.selected);
    await page.click('[data-cv-message-search-hit="0"]');
    await page.waitForSelector('[data-chat-search-route]', { timeout: 10000 });
    const opened = await page.evaluate(async () => (await import('/src/core/app-state.js')).state.chats.selected);
    assert.equal(opened, 'c:alpha:c23');
    assert.match(await page.$eval('[data-chat-search-route]', (el) => el.textContent), /Opened from message search/);

    await page.click('[data-chat-search-back]');
    await page.waitForFunction(() => !document.querySelector('[data-chat-search-route]'), null, { timeout: 10000 });
    await page.waitForFunction((top) => document.querySelector('.list-pane .list-scroll')?.scrollTop === top, scrolled,
      { timeout: 5000 });
    assert.equal(await page.$eval('#chatSearchInput', (el) => el.value), 'pe');
    const back = await page.evaluate(async () => (await import('/src/core/app-state.js')).state.chats.selected);
    assert.equal(back, selectedBefore);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-message-id')), 'm-1');
    assert.equal(searches.length, 1, 'Back searches nothing again');
    await page.close();
  });
