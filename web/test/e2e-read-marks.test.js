// End to end: read marks in headless Chromium, through the page host and the
// real command handler, against a stand-in daemon whose read store is a
// cursor store for Ana's conversation and then an exact store for Bo's and
// Cy's, whose answers the stand-in's script may lose.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, killIfStillOurs, launchBrowser, makeScratchHome, openReadyPage, removeScratch, startHost, stopChildren,
} from './e2e-harness.js';

const NOW = Math.floor(Date.now() / 1000);
let scratch;
let home;
let host;
let base;
let browser;
let page;
const dataDir = () => path.join(home, '.quillmere', 'bots', 'o1');
const logFile = () => path.join(home, '.quillmere', 'standin', 'log.jsonl');
const requests = (target) => (existsSync(logFile()) ? readFileSync(logFile(), 'utf8').split('\n').filter(Boolean)
  .map((line) => JSON.parse(line)).filter((entry) => entry.kind === 'http' && entry.target === target) : []);
const bodyOf = (entry) => JSON.parse(entry.request.slice(entry.request.indexOf('\r\n\r\n') + 4));
const script = (rules) => writeFileSync(path.join(home, '.quillmere', 'standin', 'script.json'), JSON.stringify({ rules }));
const readMode = (mode) => writeFileSync(path.join(dataDir(), 'reads.json'), JSON.stringify({ mode }));
const waitFor = (check, what) => until(check, what, { pollMs: 100 });
const incoming = (contact, id, minutesAgo) => ({
  message_id: id, contact_id: contact, direction: 'incoming', body: `Note ${id}`, content_type: 'text', created_at: NOW - minutesAgo * 60,
});

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-reads-', ['.quillmere']));
  mkdirSync(dataDir(), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(home, '.quillmere', 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: 'o1', orviks: [{
    orvik_id: 'o1', display_name: 'Pim', data_dir: dataDir(), ipc_transport: 'uds', ipc_endpoint: path.join(dataDir(), 'agentd.sock'),
  }] }));
  const conversation = (id, name) => ({ kind: 'contact', conversation_id: id, identity: 'o1', display_name: name,
    last_message_preview: 'Note', last_activity_at: NOW - 60, owner_unread_count: 2 });
  writeFileSync(path.join(dataDir(), 'conversations.json'), JSON.stringify({
    source: 'live', direct: { identity: 'o1', owner_unread: 0 }, conversations: [conversation('c1', 'Ana'), conversation('c2', 'Bo'), conversation('c3', 'Cy')],
  }));
  writeFileSync(path.join(dataDir(), 'messages.json'), JSON.stringify({ messages: [
    incoming('c1', 'a1', 5), incoming('c1', 'a2', 4), incoming('c2', 'b1', 3), incoming('c2', 'b2', 2),
    incoming('c3', 'y1', 3), incoming('c3', 'y2', 2),
  ] }));
  readMode('cursor');
  ({ child: host } = await startHost(home, {
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' },
  }).then(async (started) => {
    ({ base } = started);
    browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
    page = await browser.newPage();
    await page.goto(`${started.base}/`, { waitUntil: 'load' });
    await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
    await page.evaluate(async () => {
      const { FIRST_RUN_KEY, firstRunCompletedState } = await import('/src/core/first-run-model.js');
      localStorage.setItem(FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState()));
    });
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
    return started;
  }));
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  for (const entry of existsSync(logFile()) ? readFileSync(logFile(), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []) {
    if (entry.kind === 'listening') killIfStillOurs(entry.pid, entry.at_ms);
  }
  rmSync(path.join(home, '.quillmere', 'standin'), { recursive: true, force: true });
  removeScratch(scratch);
});

async function openContact(contactId) {
  if (!(await page.$(`[data-cv-open="c:o1:${contactId}"]`))) {
    await page.waitForSelector('[data-rail-orvik="o1"]', { timeout: 30000 });
    await page.click('[data-rail-orvik="o1"]');
  }
  await page.waitForSelector(`[data-cv-open="c:o1:${contactId}"]`, { timeout: 30000 });
  await page.click(`[data-cv-open="c:o1:${contactId}"]`);
}

test('against a cursor store, opening a conversation posts one mark-read and never asks the read state', { timeout: 90000 }, async () => {
  await openContact('c1');
  await waitFor(() => requests('/api/v1/conversation/mark-read').length > 0, 'a cursor write');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const writes = requests('/api/v1/conversation/mark-read');
  assert.equal(writes.length, 1);
  assert.deepEqual(bodyOf(writes[0]), { conversation_kind: 'contact', conversation_id: 'c1' });
  assert.equal(requests('/api/v1/conversation/read-state').length, 0);
});

test('against an exact store, the refused cursor write leads to the painted items recorded under dt- ids', { timeout: 90000 }, async () => {
  readMode('exact');
  await openContact('c2');
  await waitFor(() => requests('/api/v1/conversation/read-exact').length > 0, 'an exact read');
  assert.equal(requests('/api/v1/conversation/read-state').length, 1, 'asked once, after the one refused cursor write');
  const [sent] = requests('/api/v1/conversation/read-exact').map(bodyOf);
  assert.match(sent.operation_id, /^dt-[0-9a-f-]{36}$/);
  assert.deepEqual([sent.conversation_kind, sent.conversation_id, sent.mode], ['contact', 'c2', 'visible']);
  assert.deepEqual(sent.items.map((item) => item.stable_id), ['b1', 'b2']);
  // The next look owes nothing: both items are remembered as read.
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(requests('/api/v1/conversation/read-exact').length, 1);
});

const unreadBadge = (key) => `[data-cv-row="${key}"] .chat-badge.unread`;

test('a pending exact read holds the badge through its retry; a lost answer gives it back and the next look resends it verbatim',
  { timeout: 120000 }, async () => {
    readMode('exact');
    // Both the attempt and its retry lose their answer; the stand-in applies the third.
    mkdirSync(path.join(home, '.quillmere', 'standin'), { recursive: true });
    script([{ method: 'POST', path: '/api/v1/conversation/read-exact', close: true, times: 2 }]);
    // A fresh page knows no carrier yet and runs on its own clock, so the 5 s retry is moved by hand.
    await page.close();
    page = await openReadyPage(browser, base, { clock: true });
    const before = requests('/api/v1/conversation/read-exact').length;
    const sent = () => requests('/api/v1/conversation/read-exact').slice(before).map(bodyOf);
    await openContact('c3');
    // A pointer resting on the list keeps its rows still; the badge is read with the pointer away.
    await page.mouse.move(1100, 400);
    await waitFor(() => sent().length === 1, 'the first exact read');
    await page.waitForSelector(unreadBadge('c:o1:c3'), { state: 'detached', timeout: 5000 });
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await page.$(unreadBadge('c:o1:c3')), null, 'the badge holds while the retry is owed');
    assert.equal(sent().length, 1, 'the retry waits for its 5 s');

    await page.clock.fastForward(5000);
    await waitFor(() => sent().length === 2, 'the retry');
    const [first, retry] = sent();
    assert.deepEqual(retry, first, 'the retry sends the same operation');
    assert.deepEqual([first.conversation_id, first.items.map((item) => item.stable_id)], ['c3', ['y1', 'y2']]);
    await page.waitForSelector(unreadBadge('c:o1:c3'), { timeout: 10000 });
    assert.equal(await page.textContent(unreadBadge('c:o1:c3')), '2', 'the lost answer gave the count back');

    // The next look at the row sends the kept operation again, unchanged.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(() => sent().length === 3, 'the redrive');
    assert.deepEqual(sent()[2], first);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(sent().length, 3, 'applied at last, so nothing is owed');
  });

test('Mark as read on an exact row marks its frozen snapshot and says so', { timeout: 90000 }, async () => {
  script([]);
  const before = requests('/api/v1/conversation/read-exact').length;
  await page.click('[data-ux7-rowmenu="c:o1:c1"]');
  await page.click('[data-cv-rowread]');
  await page.waitForSelector('[data-shell-toast] :text("Marked as read.")', { timeout: 15000 });
  const marked = requests('/api/v1/conversation/read-exact').slice(before).map(bodyOf);
  assert.equal(marked.length, 1);
  assert.deepEqual([marked[0].mode, marked[0].conversation_id, marked[0].items.map((item) => item.stable_id)],
    ['explicit_snapshot', 'c1', ['a1', 'a2']]);
  assert.match(marked[0].snapshot_id, /^snap-/);
  assert.equal(requests('/api/v1/conversation/read-snapshot').length, 1);
});
