// End to end, headless Chromium over the page host run from an application
// copy with the fake notification server and two stand-ins, o1 "Ada" and
// o2 "Bea", both handing offers over: the same group message offered by
// both orviks (one room the two share) gives one banner, and both offers are
// answered — one submitted, the other suppressed as grouped into it — also
// when both copies wait in the queue before the decision pass runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, killStandins, launchBrowser, makeScratchHome, openReadyPage, placeAppCopy, readStandinLog, removeScratch,
  serveStandin, startFakeNotificationBus, startHost, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let bus;
let browser;
const children = [];

const control = () => path.join(home, '.quillmere', 'standin');
const writeScript = (script) => writeFileSync(path.join(control(), 'script.json'), JSON.stringify(script));

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-handoff-shared-room-'));
  bus = await startFakeNotificationBus(scratch);
  mkdirSync(control(), { recursive: true, mode: 0o700 });
  writeScript({ rules: [] });
  const records = [];
  for (const [id, name] of [['o1', 'Ada'], ['o2', 'Bea']]) {
    const dataDir = path.join(home, '.quillmere', 'bots', id);
    mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    writeFileSync(path.join(dataDir, 'ipc-token'), `token-${id}\n`, { mode: 0o600 });
    const { child, socket } = await serveStandin(home, id, dataDir);
    children.push(child);
    records.push({ orvik_id: id, display_name: name, data_dir: dataDir, ipc_transport: 'uds', ipc_endpoint: socket });
  }
  writeFileSync(path.join(home, '.quillmere', 'orviks.json'), JSON.stringify({ schema_version: 2,
    default_orvik: 'o1', orviks: records }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren(children);
  if (home) killStandins(home);
  if (bus) await bus.stop();
  removeScratch(scratch);
});

async function until(check, what, limit = 30000) {
  const end = Date.now() + limit;
  for (;;) {
    const found = await check();
    if (found) return found;
    if (Date.now() > end) throw new Error(`waited in vain for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('one group message offered by two orviks: one banner, both offers answered', async () => {
  const copy = placeAppCopy(path.join(scratch, 'apps', 'Quillmere'));
  const host = await startHost(home, { executable: copy, env: { DBUS_SESSION_BUS_ADDRESS: bus.address,
    // The daemons this test serves are the ones the desktop must find its own.
    QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'),
    QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' } });
  children.push(host.child);
  const page = await openReadyPage(browser, host.base);
  const decided = [];
  const offered = new Set();
  page.on('request', (request) => {
    if (!request.url().endsWith('/__invoke/desktop_notification_handoff_decide')) return;
    const { decision } = JSON.parse(request.postData() || '{}');
    decided.push([decision?.guard?.delivery_id, decision?.reason]);
  });
  page.on('response', async (response) => {
    if (!response.url().endsWith('/__invoke/desktop_notification_handoff_poll')) return;
    try {
      const answer = await response.json();
      for (const offer of answer.value?.offers ?? []) offered.add(offer.delivery_id);
    } catch {
      // A page that went away mid-answer.
    }
  });
  await until(() => page.evaluate(async () => {
    const { coversNotificationHandoff } = await import('/src/notify/notification-handoff.js');
    return coversNotificationHandoff('o1', 'group_message') && coversNotificationHandoff('o2', 'group_message');
  }), 'both orviks covered', 60000);

  // No pass starts until both copies have reached the page's queue.
  await page.evaluate(async () => { (await import('/src/core/app-state.js')).state.notifications.loaded = false; });
  const timestamp = Math.floor(Date.now() / 1000);
  const offer = (orvik, deliveryId) => ({ orvik, delivery_id: deliveryId, remaining_ms: 2000,
    origin: { kind: 'group_message', group_id: 'G1' },
    push: { method: 'notifications/quillmere/message', params: { type: 'group_message', group_id: 'G1',
      group_public_id: 'P1', message_id: 'gm1', contact_name: 'Cy', preview: 'hello both', mentions_me: true,
      timestamp } } });
  writeScript({ rules: [], handoff_offers: [offer('o1', 'dvA'), offer('o2', 'dvB')] });
  await until(() => offered.has('dvA') && offered.has('dvB'), 'both offers polled');
  await page.evaluate(async () => {
    (await import('/src/core/app-state.js')).state.notifications.loaded = true;
    (await import('/src/notify/notification-pass.js')).queueNotificationSync();
  });

  const completed = () => Object.fromEntries(readStandinLog(home)
    .filter((entry) => entry.kind === 'handoff' && entry.line?.op === 'complete')
    .map((entry) => [entry.line.delivery_id, entry.line.result]));
  const results = await until(() => {
    const seen = completed();
    return seen.dvA && seen.dvB ? seen : null;
  }, 'both offers completed');
  const outcomes = [results.dvA, results.dvB].map((result) => result.outcome).sort();
  assert.deepEqual(outcomes, ['submitted', 'suppressed_by_policy'], JSON.stringify(results));
  const grouped = [results.dvA, results.dvB].find((result) => result.outcome === 'suppressed_by_policy');
  assert.equal(grouped.reason, 'grouped_into_submitted');
  assert.deepEqual(decided.map(([, reason]) => reason).sort(), ['grouped', 'present']);
  assert.deepEqual(decided.map(([id]) => id).sort(), ['dvA', 'dvB']);
  const banners = bus.records().filter((record) => record.summary === 'Cy');
  assert.equal(banners.length, 1, JSON.stringify(bus.records()));
  await page.close();
});
