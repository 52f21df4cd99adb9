// End to end: read marks in headless Chromium, through the page host and the
// real command handler, against a stand-in daemon whose read store is a
// cursor store for Ana's conversation and then an exact store for Bo's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binDir, launchBrowser, makeScratchHome, removeScratch, startHost, stopChildren } from './e2e-harness.js';

const NOW = Math.floor(Date.now() / 1000);
let scratch;
let home;
let host;
let browser;
let page;
const dataDir = () => path.join(home, '.quillmere', 'bots', 'o1');
const logFile = () => path.join(home, '.quillmere', 'standin', 'log.jsonl');
const requests = (target) => (existsSync(logFile()) ? readFileSync(logFile(), 'utf8').split('\n').filter(Boolean)
  .map((line) => JSON.parse(line)).filter((entry) => entry.kind === 'http' && entry.target === target) : []);
const bodyOf = (entry) => JSON.parse(entry.request.slice(entry.request.indexOf('\r\n\r\n') + 4));
const readMode = (mode) => writeFileSync(path.join(dataDir(), 'reads.json'), JSON.stringify({ mode }));
const waitFor = async (check, what) => {
  for (let i = 0; i < 300 && !check(); i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.ok(check(), what);
};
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
    source: 'live', direct: { identity: 'o1', owner_unread: 0 }, conversations: [conversation('c1', 'Ana'), conversation('c2', 'Bo')],
  }));
  writeFileSync(path.join(dataDir(), 'messages.json'), JSON.stringify({ messages: [
    incoming('c1', 'a1', 5), incoming('c1', 'a2', 4), incoming('c2', 'b1', 3), incoming('c2', 'b2', 2),
  ] }));
  readMode('cursor');
  ({ child: host } = await startHost(home, {
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' },
  }).then(async (started) => {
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
    if (entry.kind === 'listening') try { process.kill(entry.pid, 'SIGKILL'); } catch { /* gone */ }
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
