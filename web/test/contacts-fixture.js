// One orvik "o1" (Pim) served by the stand-in daemon, with contacts, their
// conversations and a room, for the end-to-end contacts test and the
// contact-list bench: the seed files, the page host and a booted page.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binDir, launchBrowser, startHost } from './e2e-harness.js';

const NOW_SECS = Math.floor(Date.now() / 1000);

export const orvikRoot = (home) => path.join(home, '.quillmere');
export const orvikDataDir = (home) => path.join(orvikRoot(home), 'bots', 'o1');
const controlDir = (home) => path.join(orvikRoot(home), 'standin');

/** Every line the stand-ins logged. */
export function standinLog(home) {
  const file = path.join(controlDir(home), 'log.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

/** The logged requests whose text holds `needle` (a tool name, a route). */
export { killStandins } from './e2e-harness.js';

export const loggedRequests = (home, needle) => standinLog(home)
  .filter((entry) => entry.kind === 'http' && String(entry.request ?? '').includes(needle));


/**
 * Seeds `contacts` (records as the daemon's contact_list gives them, each
 * with `contact_id` and `name`) with one conversation each, `groups`
 * ({id, name}) and `messages` (message rows of the stand-in's store).
 */
export function seedOrvik(home, { contacts, groups = [], messages = [] }) {
  const dataDir = orvikDataDir(home);
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  mkdirSync(controlDir(home), { recursive: true });
  writeFileSync(path.join(controlDir(home), 'script.json'), JSON.stringify({ rules: [] }));
  writeFileSync(path.join(orvikRoot(home), 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: 'o1', orviks: [{
    orvik_id: 'o1', display_name: 'Pim', data_dir: dataDir, ipc_transport: 'uds',
    ipc_endpoint: path.join(dataDir, 'agentd.sock'),
  }] }));
  writeFileSync(path.join(dataDir, 'contacts.json'), JSON.stringify({ contacts }));
  writeFileSync(path.join(dataDir, 'conversations.json'), JSON.stringify({
    source: 'live',
    direct: { identity: 'o1', owner_unread: 0 },
    conversations: [
      ...contacts.map((contact, index) => ({ kind: 'contact', conversation_id: contact.contact_id, identity: 'o1',
        display_name: contact.name, last_message_preview: 'Hello', last_activity_at: NOW_SECS - 60 * (index + 1),
        owner_unread_count: 0 })),
      ...groups.map((group) => ({ kind: 'group', conversation_id: group.id, identity: 'o1', display_name: group.name,
        last_message_preview: 'Hi all', last_activity_at: NOW_SECS - 30, owner_unread_count: 0 })),
    ],
  }));
  writeFileSync(path.join(dataDir, 'messages.json'), JSON.stringify({ page_size: 200, messages }));
}

/** The page host over the seeded home (with `env` besides) and one booted page past the starter guide. */
export async function startPage(scratch, home, env = {}) {
  const { child, base, token } = await startHost(home, {
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600',
      ...env },
  });
  const browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
  const page = await browser.newPage();
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 30000 });
  await page.evaluate(async () => {
    const { FIRST_RUN_KEY, firstRunCompletedState } = await import('/src/core/first-run-model.js');
    localStorage.setItem(FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState()));
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 30000 });
  return { host: child, base, token, browser, page };
}

export { NOW_SECS };
