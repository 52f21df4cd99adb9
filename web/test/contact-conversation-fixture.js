// A contact conversation in headless Chromium, through the page host and the
// real command handler, against a stand-in daemon: one orvik "o1" (Pim) with
// the contacts Ana ("c1", a few days of history) and Bo ("c2", 2,000
// messages). Tests script the stand-in through its control folder.
import { before, after } from 'node:test';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, launchBrowser, killStandins, makeScratchHome, removeScratch, startHost, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let base;
let browser;
let page;

const DAY = 86_400;
const NOW_SECS = Math.floor(Date.now() / 1000);
const root = () => path.join(home, '.quillmere');
const dataDir = () => path.join(root(), 'bots', 'o1');
/** The stand-in's data folder of "o1", where tests seed its files. */
export const standinDataDir = () => dataDir();
const controlDir = () => path.join(root(), 'standin');
// The stand-in counts a rule's uses by its place in the list. A read still
// in flight may take its rule from the script it read just before a new one
// was written and count that use afterwards; so a new script's rules take
// places after every earlier rule (kept, spent), and such a late count can
// only land on a rule that no longer answers.
let earlier = [];
export const script = (rules) => {
  mkdirSync(controlDir(), { recursive: true });
  const all = [...earlier, ...rules];
  const file = path.join(controlDir(), 'script.json');
  writeFileSync(`${file}.new`, JSON.stringify({ rules: all }));
  renameSync(`${file}.new`, file);
  earlier = all.map((rule) => ({ ...rule, times: 0 }));
};
const standinLog = () => {
  const file = path.join(controlDir(), 'log.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
};
export const standinRequests = () => standinLog().filter((entry) => entry.kind === 'http');
export const toolCalls = (tool) => standinLog().filter((entry) => entry.kind === 'http' && String(entry.request ?? '')
  .includes(`"name":"${tool}"`));

// Ana's history: three messages over three days, seeded newest first as a
// daemon pages them, plus one background envelope that must never show.
function anaMessages() {
  const at = (daysAgo, hour) => {
    const d = new Date((NOW_SECS - daysAgo * DAY) * 1000);
    d.setHours(hour, 0, 0, 0);
    return Math.floor(d.getTime() / 1000);
  };
  return [
    { message_id: 'a3', contact_id: 'c1', direction: 'incoming', body: 'See you today', content_type: 'text',
      created_at: at(0, 0) + 60 },
    { message_id: 'env', contact_id: 'c1', direction: 'incoming', content_type: 'text', created_at: at(1, 10),
      body: '{"kind":"sync","v":1,"as_of":3,"payload":{}}' },
    { message_id: 'a2', contact_id: 'c1', direction: 'outgoing', body: 'Yes, tomorrow', content_type: 'text',
      delivery_state: 'read', reconciliation: { read: true, peer_received: true }, created_at: at(1, 9) },
    { message_id: 'a1', contact_id: 'c1', direction: 'incoming', body: 'Hello from Ana', content_type: 'text',
      created_at: at(2, 9) },
  ];
}

function boMessages(count) {
  const start = NOW_SECS - count * 60;
  return Array.from({ length: count }, (_, i) => ({
    message_id: `b${i}`, contact_id: 'c2', direction: i % 3 === 0 ? 'outgoing' : 'incoming',
    body: `Message number ${i} about the plan`, content_type: 'text', created_at: start + i * 60,
    delivery_state: 'read', reconciliation: { read: true, peer_received: true },
  })).reverse();
}

/** The page of the conversation, once the file's set-up has run. */
export const session = { page: null };

/**
 * Registers the file's set-up and tear-down: seeds, page host, browser and
 * page. `seed(dataDir)` writes more of o1's files before anything reads them.
 */
export function useContactConversation({ env = {}, seed = () => {} } = {}) {
  before(async () => {
    ({ scratch, home } = makeScratchHome('quillmere-contact-', ['.quillmere']));
    mkdirSync(dataDir(), { recursive: true, mode: 0o700 });
    writeFileSync(path.join(root(), 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: 'o1', orviks: [{
      orvik_id: 'o1', display_name: 'Pim', data_dir: dataDir(), ipc_transport: 'uds',
      ipc_endpoint: path.join(dataDir(), 'agentd.sock'),
    }] }));
    writeFileSync(path.join(dataDir(), 'conversations.json'), JSON.stringify({
      source: 'live',
      direct: { identity: 'o1', owner_unread: 0 },
      conversations: [
        { kind: 'contact', conversation_id: 'c1', identity: 'o1', display_name: 'Ana', last_message_preview: 'See you today',
          last_activity_at: NOW_SECS - 60, owner_unread_count: 0 },
        { kind: 'contact', conversation_id: 'c2', identity: 'o1', display_name: 'Bo', last_message_preview: 'Message',
          last_activity_at: NOW_SECS - 120, owner_unread_count: 0 },
      ],
    }));
    writeFileSync(path.join(dataDir(), 'messages.json'), JSON.stringify({
      page_size: 2000, messages: [...anaMessages(), ...boMessages(2000)],
    }));
    seed(dataDir());
    script([]);
    ({ child: host, base } = await startHost(home, {
      env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600',
        ...(typeof env === 'function' ? env(home) : env) },
    }));
    browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
    page = await browser.newPage();
    await page.goto(`${base}/`, { waitUntil: 'load' });
    await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
    await page.evaluate(async () => {
      const { FIRST_RUN_KEY, firstRunCompletedState } = await import('/src/core/first-run-model.js');
      localStorage.setItem(FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState()));
    });
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
    session.page = page;
  });

  after(async () => {
    if (browser) await browser.close();
    await stopChildren([host]);
    killStandins(home);
    removeScratch(scratch);
  });
}

// Contacts are listed under their orvik on the rail.
export async function openContact(contactId) {
  if (!(await page.$(`[data-cv-open="c:o1:${contactId}"]`))) {
    await page.waitForSelector('[data-rail-orvik="o1"]', { timeout: 30000 });
    await page.click('[data-rail-orvik="o1"]');
  }
  await page.waitForSelector(`[data-cv-open="c:o1:${contactId}"]`, { timeout: 30000 });
  await page.click(`[data-cv-open="c:o1:${contactId}"]`);
  await page.waitForSelector(`[data-contact-input="o1::${contactId}"]`, { timeout: 20000 });
}

