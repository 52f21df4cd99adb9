// End to end: the Direct line in headless Chromium, through the page host
// and the real command handler, against two stand-in daemons: Pim (o1, the
// default) whose scripted chat takes a task 15 s after it is written and says
// it took it 90 minutes back, and Tam (o2), invited by Bo into a
// collaboration of the room "Garden" together with Ann.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, openReadyPage, makeScratchHome, readStandinLog, removeScratch, replaceFile, standinPost, startStandinRoster,
  stopChildren, openDirectLine,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let daemons = [];
let dataDirs = {};
let browser;
let page;

const BO = 'b'.repeat(64);
const ANN = 'a'.repeat(64);
const orvikRef = (id) => createHash('sha256').update(`orvik:${id}`).digest('hex');
const controlDir = () => path.join(home, '.quillmere', 'standin');
const lineFile = () => path.join(dataDirs.o1, 'owner-line.json');
const line = () => JSON.parse(readFileSync(lineFile(), 'utf8'));
const tells = () => readStandinLog(home).filter((entry) => entry.kind === 'http' && entry.orvik === 'o1'
  && entry.target === '/api/v1/owner-line/tell')
  .map((entry) => JSON.parse(entry.request.slice(entry.request.indexOf('\r\n\r\n') + 4)));

// Changes the stand-in's owner line, keeping every note it filed.
// The stand-in rewrites the file under its own lock while it serves the
// page, so a request read before this write can put the old line back: the
// change is made again until it is seen to hold. The new line is put in place
// whole (a half-written one would be read as no line, every note lost).
async function editLine(change, holds) {
  for (const deadline = Date.now() + 20000; ;) {
    const held = line();
    change(held);
    replaceFile(lineFile(), JSON.stringify(held));
    await new Promise((resolve) => setTimeout(resolve, 300));
    if (holds(line())) return;
    assert.ok(Date.now() < deadline, 'the stand-in kept the owner line as it was');
  }
}

const waitFor = async (what, check) => {
  for (const deadline = Date.now() + 60000; !check();) {
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
};

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-direct-line-', ['.quillmere']));
  mkdirSync(controlDir(), { recursive: true });
  writeFileSync(path.join(controlDir(), 'script.json'), JSON.stringify({ rules: [] }));
  const now = Date.now();
  writeFileSync(path.join(controlDir(), 'collaboration.json'), JSON.stringify({
    contacts: {},
    groups: { g2: { epoch: '3', members: [{ orvik: 'o2', display_name: 'Tam' }, { member_ref: BO, display_name: 'Bo' },
      { member_ref: ANN, display_name: 'Ann' }] } },
    topics: [{
      task_id: 'task-90', origin_kind: 'group', group_id: 'g2', title: 'Plant the beds\nby Friday', name: 'Beds',
      state: 'submitted', coordinator: '', created_at_ms: now, entries: [],
      members: [
        { ref: BO, orvik: null, role: 'initiator', accepted: true, participation: 'starter', episode: 'ep-90-b',
          delivery: 'none', invited_at_ms: now },
        { ref: orvikRef('o2'), orvik: 'o2', role: 'responder', accepted: false, participation: 'invited',
          episode: 'ep-90-t', delivery: 'none', invited_at_ms: now },
        { ref: ANN, orvik: null, role: 'responder', accepted: false, participation: 'invited',
          episode: 'ep-90-a', delivery: 'none', invited_at_ms: now },
      ],
    }],
  }));
  let base;
  ({ host, base, daemons, dataDirs } = await startStandinRoster(home, [['o1', 'Pim'], ['o2', 'Tam']], {
    prepare: (id, dataDir) => {
      if (id === 'o1') {
        writeFileSync(path.join(dataDir, 'owner-line.json'), JSON.stringify({ notes: [],
          chat: { deliver_after_ms: 15000, delivered_ago_s: 5400 } }));
      }
    },
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1440, height: 900 } });
  page = await openReadyPage(browser, base);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

const openLine = (id) => openDirectLine(page, id);

const bubbleStatus = (noteId) => page.evaluate((id) => document.querySelector(`[data-owner-task-id="${id}"] [data-task-status]`)
  ?.textContent ?? '', noteId);

async function sendTask(words) {
  const box = '[data-order-input="o1"]';
  await page.fill(box, words);
  await page.click('[data-action="send-owner-order"]');
}

// The stand-in keeps its own binding history as a chat binds, leaves and
// goes quiet and as the owner sends as Pim; the line shows the one send and
// none of the rest.
test("the daemon's binding history puts only the owner's send in the line", { timeout: 120000 }, async () => {
  const post = async (route, body) => JSON.parse((await standinPost(dataDirs.o1, 'o1', route, body)).body);
  const code = await post('/api/v1/orvik/connect-code/create', {});
  const used = await post('/api/v1/standin/connect-code/settle',
    { connect_code_id: code.connect_code_id, action: 'use', program: 'Codex', host: 'codex' });
  writeFileSync(path.join(dataDirs.o1, 'session-records.json'),
    JSON.stringify({ readiness_sessions: [{ connection_reference: used.binding_reference }] }));
  assert.equal((await post('/api/v1/session-release/exact',
    { connection_ref: used.binding_reference, request_id: 'release-1' })).data.status, 'released');
  await post('/api/v1/standin/binding/expire', { binding_id: 'SESS-QUIET' });
  await post('/api/v1/mcp/rpc', { jsonrpc: '2.0', id: 1, method: 'tools/call',
    params: { name: 'message_send', arguments: { contact_id: 'c1', text: 'See you at noon' } } });
  const history = readFileSync(path.join(dataDirs.o1, 'bindings_history.jsonl'), 'utf8').trim().split('\n')
    .map((row) => JSON.parse(row).event);
  assert.deepEqual(history, ['bind', 'unbind', 'ttl_expire', 'owner_direct_send']);

  // The page may have read Pim's field office before the history grew: a
  // fresh page reads it afresh.
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 30000 });
  await openLine('o1');
  const pane = '[data-direct-line="o1"]';
  await page.waitForFunction((selector) => /You sent this as Pim\./.test(document.querySelector(selector)?.textContent ?? ''),
    pane, { timeout: 30000 });
  const text = await page.textContent(pane);
  assert.equal(text.split('You sent this as').length - 1, 1, 'one row for the one send, none for the binding events');
  // The send made in Pim's name wears the crown, drawn where it can be seen.
  const crown = await page.evaluate((selector) => {
    const bubble = [...document.querySelectorAll(`${selector} .msg .bubble`)]
      .find((el) => el.textContent.includes('You sent this as Pim.'));
    const mark = bubble?.querySelector('svg');
    const box = mark?.getBoundingClientRect();
    return { drawn: Boolean(box && box.width > 0 && box.height > 0), beside: mark?.closest('.bubble') === bubble };
  }, pane);
  assert.deepEqual(crown, { drawn: true, beside: true });
});

test('a task is sent once, waits, and shows its delivery 90 minutes back', { timeout: 120000 }, async () => {
  await openLine('o1');
  assert.equal(await page.getAttribute('[data-order-input="o1"]', 'placeholder'), 'Give Pim a task…');
  assert.equal(await page.getAttribute('[data-action="send-owner-order"]', 'aria-label')
    ?? await page.textContent('[data-action="send-owner-order"]'), 'Send task');
  await sendTask('Write the weekly report');
  await page.waitForFunction(() => document.querySelector('[data-owner-task-id]'), null, { timeout: 30000 });
  assert.equal(tells().length, 1, 'one tell reached the daemon');
  assert.match(tells()[0].client_operation_id, /^[0-9a-f]{32}$/);
  const noteId = line().notes[0].note_id;
  await page.waitForFunction((id) => /^Waiting for a chat to deliver to/.test(document
    .querySelector(`[data-owner-task-id="${id}"] [data-task-status]`)?.textContent ?? ''), noteId, { timeout: 30000 });
  await page.waitForFunction((id) => document.querySelector(`[data-owner-task-id="${id}"] [data-task-status]`)
    ?.textContent === 'Delivered to the chat · 1 h', noteId, { timeout: 60000 });
  assert.equal(await bubbleStatus(noteId), 'Delivered to the chat · 1 h');
});

test('sent with Enter or with the arrow, a task leaves the box empty and the focus in it', { timeout: 120000 }, async () => {
  const box = '[data-order-input="o1"]';
  const ways = [
    ['Enter', () => page.keyboard.press('Enter')],
    ['the arrow', () => page.click('[data-action="send-owner-order"]')],
  ];
  for (const [way, press] of ways) {
    const before = tells().length;
    const words = `Water the beds, sent with ${way}`;
    await page.click(box);
    await page.keyboard.type(words);
    await press();
    await waitFor(`the tell sent with ${way}`, () => tells().length === before + 1);
    assert.equal(tells().at(-1).body, words);
    await page.waitForFunction((sent) => [...document.querySelectorAll('[data-owner-task-id]')]
      .some((bubble) => bubble.textContent.includes(sent)), words, { timeout: 30000 });
    await page.waitForFunction((selector) => document.querySelector(selector)?.value === '', box, { timeout: 30000 });
    assert.equal(await page.evaluate((selector) => document.activeElement === document.querySelector(selector), box), true,
      `the box keeps the focus after ${way}`);
    assert.equal(await page.isDisabled('[data-action="send-owner-order"]'), true, 'nothing is left to send');
  }
});

test('each task sent shows in the line: the newest bubble in view, even to an owner who scrolled up', { timeout: 120000 },
  async () => {
    const box = '[data-order-input="o1"]';
    const inView = (sent) => page.evaluate((words) => {
      const scroller = document.querySelector('[data-direct-line="o1"] .convo-scroll');
      const bubble = [...scroller.querySelectorAll('[data-owner-task-id]')].find((one) => one.textContent.includes(words));
      if (!bubble) return null;
      const view = scroller.getBoundingClientRect();
      const at = bubble.getBoundingClientRect();
      return at.bottom <= view.bottom + 1 && at.top >= view.top - 1;
    }, sent);
    const overflows = () => page.evaluate(() => {
      const scroller = document.querySelector('[data-direct-line="o1"] .convo-scroll');
      return scroller.scrollHeight > scroller.clientHeight;
    });
    for (let i = 1; i <= 12; i += 1) {
      const words = `Sort the seed packets, batch ${i}`;
      // The last one is sent by an owner reading the line's start.
      if (i === 12) await page.evaluate(() => { document.querySelector('[data-direct-line="o1"] .convo-scroll').scrollTop = 0; });
      await page.click(box);
      await page.keyboard.type(words);
      await page.keyboard.press('Enter');
      await page.waitForFunction((sent) => [...document.querySelectorAll('[data-owner-task-id]')]
        .some((bubble) => bubble.textContent.includes(sent)), words, { timeout: 30000 });
      await page.waitForFunction((selector) => document.querySelector(selector)?.value === '', box, { timeout: 30000 });
      assert.equal(await inView(words), true, `batch ${i} in view`);
    }
    assert.equal(await overflows(), true, 'the line is longer than its view');
  });

test('a tell the daemon committed before hanging up is read back, never sent twice', { timeout: 120000 }, async () => {
  await editLine((held) => {
    held.tell_mode = 'commit_then_hang_up';
    held.chat = {};
  }, (held) => held.tell_mode === 'commit_then_hang_up' && !held.chat.deliver_after_ms);
  await sendTask('Tidy the shared folder');
  await page.waitForFunction(() => /^Couldn't confirm this task was saved/.test(document
    .querySelector('[data-order-settlement] [data-order-receipt]')?.textContent ?? ''), null, { timeout: 30000 });
  // Under load the page can give up on the hung-up call before the stand-in
  // has filed the task; the line is changed only once it holds the task.
  await waitFor('the stand-in to file the task', () => line().notes.some((note) => note.body === 'Tidy the shared folder'));
  await editLine((held) => { delete held.tell_mode; }, (held) => !('tell_mode' in held));
  // Read back as filed: "Sent", and the receipt says it was not sent twice.
  await page.waitForFunction(() => /Sent.*Quillmere already had this task, so it was not sent twice\./
    .test(document.querySelector('.toast-slot')?.textContent ?? ''), null, { timeout: 60000 });
  assert.equal(await page.$('[data-order-settlement]'), null, 'the unconfirmed settlement gave way');
  assert.equal(line().notes.filter((note) => note.body === 'Tidy the shared folder').length, 1, 'the daemon holds one note');
  assert.equal(tells().filter((body) => body.body === 'Tidy the shared folder').length, 1, 'it was never sent again');
});

test("a waiting task's ⋯ offers Withdraw, which asks first; Forward… opens the share picker with the words",
  { timeout: 120000 }, async () => {
    const noteId = line().notes.find((note) => note.body === 'Tidy the shared folder').note_id;
    const bubble = `[data-owner-task-id="${noteId}"]`;
    await page.waitForSelector(bubble, { timeout: 30000 });
    await page.hover(bubble);
    await page.click(`${bubble} [data-cv-msgmore]`);
    await page.waitForSelector('.ctx-menu [data-cv-msgforward]', { timeout: 10000 });
    await page.click('.ctx-menu [data-cv-msgforward]');
    await page.waitForSelector('.share-modal', { timeout: 10000 });
    assert.match(await page.textContent('.share-modal'), /Tidy the shared folder/);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.share-modal', { state: 'detached', timeout: 10000 });

    await page.hover(bubble);
    await page.click(`${bubble} [data-cv-msgmore]`);
    const withdraw = await page.waitForSelector('.ctx-menu [role="menuitem"]:has-text("Withdraw")', { timeout: 10000 });
    await withdraw.click();
    await page.waitForFunction((id) => /Withdraw this task\? No chat has read it yet\./.test(document
      .querySelector(`[data-owner-task-id="${id}"]`)?.textContent ?? ''), noteId, { timeout: 10000 });
    await page.click(`[data-cv-taskcancel="${noteId}"]`);
    await page.waitForFunction(() => /Withdrawn/.test(document.querySelector('.toast-slot')?.textContent ?? ''), null,
      { timeout: 30000 });
    await page.waitForFunction((id) => document.querySelector(`[data-owner-task-id="${id}"] [data-task-status]`)
      ?.textContent === 'Withdrawn', noteId, { timeout: 30000 });
    assert.equal(line().notes.find((note) => note.note_id === noteId).owner_state.state, 'withdrawn');
  });

test("in the other orvik's line, Join of a collaboration says who joined what", { timeout: 120000 }, async () => {
  await openLine('o2');
  const card = '[data-direct-line="o2"] [data-collaboration-invite-card="task-90"]';
  await page.waitForSelector(card, { timeout: 60000 });
  assert.match(await page.textContent(card), /Join “Beds”\?/);
  // The room's own list names the starter and the others it asks.
  await page.waitForFunction((selector) => document.querySelector(selector)?.textContent
    .includes('Bo started it and invites Tam to reply in it, together with Ann.'), card, { timeout: 60000 });
  await page.click(`${card} [data-collaboration-action="accept"]`);
  const receipt = '[data-direct-line="o2"] [data-collaboration-invite-receipt="task-90"]';
  await page.waitForSelector(receipt, { timeout: 60000 });
  assert.match(await page.textContent(receipt), /^✓ You said yes · \d{1,2}:\d{2}(?: ?[AP]M)? — Tam joined “Beds”\./);
});
