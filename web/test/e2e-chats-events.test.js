// End to end: the ways into a conversation and the daemon events that keep
// the Chats list current, in headless Chromium through the page host and the
// real command handler, against stand-in daemons for Pim (o1, the default)
// and Tam (o2). Tam's unread Direct line opened from his Profile is read and
// marked read as the list's opening does; notes of Tam, whose workspace the page
// does not follow, re-read his owner line and, one burst later, the list; a
// group invitation or join of Pim reads his rooms again. The page clock is
// held still where a test speaks of a delay, so nothing moves unless the
// test moves it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { until } from './wait-until.js';
import {
  killStandins, launchBrowser, makeScratchHome, readStandinLog, recordDaemonEvents, removeScratch, startStandinRoster,
  stopChildren,
} from './e2e-harness.js';
import { FIRST_RUN_KEY, firstRunCompletedState } from '../src/core/first-run-model.js';

const NOW_S = Math.floor(Date.now() / 1000);
let scratch;
let home;
let host;
let daemons = [];
let dataDirs = {};
let browser;
let page;
const invoked = [];

const controlDir = () => path.join(home, '.quillmere', 'standin');
const commandOf = (request) => decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));
const argsOf = (one) => JSON.parse(one.body || '{}');
// The commands the page asked for since `from` (an index into `invoked`), of one orvik when named.
const asked = (from, command, orvikId = '') => invoked.slice(from).filter((one) => one.command === command
  && (!orvikId || argsOf(one).orvikId === orvikId));
const arrived = (orvikId, kind) => page.evaluate(([o, k]) => window.__daemonEvents
  .filter(([orvik, one]) => orvik === o && one === k).length, [orvikId, kind]);
const waitFor = (check, what) => until(check, what, { pollMs: 50 });
const events = (orvikId, kind, ids, data) => appendFileSync(path.join(dataDirs[orvikId], 'events.jsonl'),
  ids.map((id) => `${JSON.stringify({ event: kind, id, data: { type: kind, ...data } })}\n`).join(''));

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-chats-events-', ['.quillmere']));
  mkdirSync(controlDir(), { recursive: true });
  writeFileSync(path.join(controlDir(), 'script.json'), JSON.stringify({ rules: [] }));
  writeFileSync(path.join(controlDir(), 'groups.json'), JSON.stringify({ rooms: [] }));
  ({ host, daemons, dataDirs } = await startStandinRoster(home, [['o1', 'Pim'], ['o2', 'Tam']], {
    prepare: (id, dataDir) => writeFileSync(path.join(dataDir, 'conversations.json'), JSON.stringify({
      source: 'live', conversations: [],
      // Pim's line is the newer, so Chats opens on it and Tam's stays unread.
      direct: id === 'o1' ? { identity: 'o1', owner_unread: 0, last_activity_at: NOW_S - 30, last_message_preview: 'Here' }
        : { identity: 'o2', owner_unread: 2, last_activity_at: NOW_S - 600, last_message_preview: 'Two things for you' },
    })),
  }).then(async (started) => {
    browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
    page = await browser.newPage();
    page.on('request', (request) => {
      if (request.url().includes('/__invoke/')) invoked.push({ command: commandOf(request), body: request.postData() ?? '' });
    });
    await page.addInitScript(([key, value]) => localStorage.setItem(key, value),
      [FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState())]);
    await recordDaemonEvents(page);
    await page.clock.install();
    await page.goto(`${started.base}/`, { waitUntil: 'load' });
    await page.waitForSelector('#app[data-boot="ready"]', { timeout: 30000 });
    return started;
  }));
  // Both streams are open before any test writes an event.
  await waitFor(async () => (await arrived('o1', 'open')) > 0 && (await arrived('o2', 'open')) > 0, 'both event streams');
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  killStandins(home);
  removeScratch(scratch);
});

const unreadBadge = (key) => `.list-pane [data-cv-row="${key}"] .chat-badge.unread`;
const selectedKey = () => page.evaluate(async () => (await import('/src/core/app-state.js')).state.chats.selected);

test('Tam\'s Profile "Chat" opens his Direct line read, and writes its read cursor at his daemon', { timeout: 120000 }, async () => {
  await page.waitForSelector(unreadBadge('dl:o2'), { timeout: 60000 });
  await waitFor(async () => (await selectedKey()) === 'dl:o1', 'Chats on Pim\'s line');
  await page.evaluate(async () => (await import('/src/roster/profile-page.js')).openProfile('o2'));
  await page.waitForSelector('[data-prof-chat="o2"]', { timeout: 30000 });
  const from = invoked.length;
  const cursors = () => readStandinLog(home).filter((entry) => entry.kind === 'http'
    && entry.target === '/api/v1/owner-line/mark-read' && entry.orvik === 'o2');
  const cursorsBefore = cursors().length;
  await page.click('[data-prof-chat="o2"]');
  await waitFor(async () => (await selectedKey()) === 'dl:o2', 'Tam\'s line open');
  await waitFor(() => asked(from, 'desktop_owner_line_mark_read', 'o2').length === 1, 'the Direct line\'s cursor write');
  await waitFor(() => cursors().length > cursorsBefore, 'the cursor at Tam\'s daemon');
  // Opened as the list opens it: its owner line, its open tasks and its phones are read.
  await waitFor(() => asked(from, 'desktop_owner_line_pending', 'o2').length > 0, 'Tam\'s open tasks');
  assert.ok(asked(from, 'desktop_owner_line_since', 'o2').length > 0, 'Tam\'s owner line is read');
  assert.ok(asked(from, 'desktop_owner_device_list').length > 0, 'the linked phones are read');
  await page.waitForSelector('[data-direct-line="o2"]', { timeout: 30000 });
  assert.equal(asked(from, 'desktop_owner_line_mark_read', 'o2').length, 1, 'one write for one opening');
});

// What the list's read stands at: in flight or not, and how many reads began.
const listRead = () => page.evaluate(async () => {
  const { chats } = (await import('/src/core/app-state.js')).state;
  return { loading: chats.summariesLoading === true, generation: Number(chats.summariesGeneration) || 0 };
});
// A read of one orvik's lane waits at most this long behind the one before.
const LANE_SPACING_MS = 1500;

// The page clock held still with no list read on its way, so each step of
// the clock below is all that moves the page's timers.
async function holdClockStill() {
  await waitFor(async () => {
    await page.clock.resume();
    await waitFor(async () => !(await listRead()).loading, 'no list read in flight');
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    return !(await listRead()).loading;
  }, 'a still page');
}

test('notes of an orvik the page does not follow re-read its owner line, then the list once, 100 ms on',
  { timeout: 120000 }, async () => {
    await page.evaluate(async () => (await import('/src/conversations/direct-line.js')).openOrvikDirectLine('o1'));
    await waitFor(async () => (await selectedKey()) === 'dl:o1', 'Pim\'s line open');
    await holdClockStill();
    const from = invoked.length;
    const before = await listRead();
    const notesBefore = await arrived('o2', 'owner_note');
    events('o2', 'owner_note', ['on:1', 'on:2', 'on:3'], { note_id: 'n1' });
    await waitFor(async () => (await arrived('o2', 'owner_note')) === notesBefore + 3, 'the three notes');
    await waitFor(() => asked(from, 'desktop_owner_line_since', 'o2').length > 0, 'Tam\'s owner line read again');
    await page.clock.runFor(99);
    assert.deepEqual(await listRead(), before, 'no list read before 100 ms');
    await page.clock.runFor(1);
    assert.equal((await listRead()).generation, before.generation + 1, 'one list read for the burst');
    await page.clock.runFor(LANE_SPACING_MS);
    await waitFor(() => asked(from, 'desktop_conversation_summaries').length > 0, 'the list read');
    assert.equal(argsOf(asked(from, 'desktop_conversation_summaries')[0]).force, true, 'a forced read');
    await page.clock.resume();
  });

test('with Chats › Groups open, an invitation reads the rooms again; a join the list too, 100 ms on',
  { timeout: 120000 }, async () => {
    await page.click('[data-rail="groups"]');
    await waitFor(() => page.evaluate(async () => (await import('/src/core/app-state.js')).state.chats.railView === 'groups'),
      'Chats › Groups');
    for (const [kind, id, listToo] of [['group_invited', 'gi:1', false], ['group_joined', 'gj:1', true]]) {
      await holdClockStill();
      const from = invoked.length;
      const before = await listRead();
      const seen = await arrived('o1', kind);
      events('o1', kind, [id], { group_id: 'g9' });
      await waitFor(async () => (await arrived('o1', kind)) === seen + 1, `the ${kind} event`);
      await waitFor(() => asked(from, 'desktop_group_list', 'o1').length > 0, `Pim's rooms read after ${kind}`);
      assert.equal(argsOf(asked(from, 'desktop_group_list', 'o1')[0]).orvikId, 'o1');
      assert.deepEqual(asked(from, 'desktop_group_list', 'o2'), [], `${kind} of Pim reads only Pim's rooms`);
      await page.clock.runFor(99);
      assert.deepEqual(await listRead(), before, `no list read before 100 ms after ${kind}`);
      await page.clock.runFor(1);
      assert.equal((await listRead()).generation, before.generation + (listToo ? 1 : 0),
        listToo ? 'a join reads the list' : 'an invitation changes no row');
    }
    await page.clock.resume();
  });
