// End to end: a group room in headless Chromium, through the page host and
// the real command handler, against two stand-in daemons that carry one
// room (o1 Pim and o2 Tam share the world file of their control folder).
// Each send stays in progress for three status reads, so its "Sending…"
// tick can be seen before "Sent".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  animationFrames, binDir, launchBrowser, killStandins, makeScratchHome, readStandinLog, recordDaemonEvents, removeScratch, startHost, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let browser;
let page;
const invoked = [];

const NOW_SECS = Math.floor(Date.now() / 1000);
const root = () => path.join(home, '.quillmere');
const dataDir = (id) => path.join(root(), 'bots', id);
const controlDir = () => path.join(root(), 'standin');
const standinLog = () => readStandinLog(home);
const commandOf = (request) => decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));
const toolArguments = (tool) => standinLog().filter((entry) => entry.kind === 'http' && entry.tool === tool)
  .map((entry) => JSON.parse(entry.request.slice(entry.request.indexOf('\r\n\r\n') + 4)).params.arguments);

const announcement = `${'Read the plan first. '.repeat(9)}${'x'.repeat(11)}`;
const members = [
  { quillmere_id: 'self-o1', is_self: true, display_name: 'Pim' },
  { quillmere_id: 'self-o2', is_self: true, display_name: 'Tam' },
  { quillmere_id: 'q-bo', display_name: 'Bo' },
  { quillmere_id: 'q-ann', display_name: 'Ann' },
];
const world = () => ({
  broadcast_reads: 3,
  rooms: [
    {
      group_id: 'g1', name: 'Plans', lifecycle_state: 'active', carriers: ['o1', 'o2'], members,
      settings: { join_mode: 'open', metadata: { name: 'Plans', announcement, announcement_state: 'set' } },
      // Newest first, as a daemon pages them.
      history: [
        { message_id: 'm3', direction: 'incoming', body: 'hello @Bo, no ids here', content_type: 'text',
          created_at: (NOW_SECS - 60) * 1000, sender_quillmere_id: 'q-ann' },
        { message_id: 'm2', direction: 'outgoing', sender_orvik: 'o1', body: 'Mine, said by Pim', content_type: 'text',
          created_at: (NOW_SECS - 120) * 1000 },
        { message_id: 'm1', direction: 'incoming', body: 'First from Bo', content_type: 'text',
          created_at: (NOW_SECS - 180) * 1000, sender_quillmere_id: 'q-bo' },
      ],
      broadcasts: [{ broadcast_id: 'm2', group_id: 'g1', state: 'completed_with_failures', recipients: 2, sent: 1,
        failed: 1, started_at: NOW_SECS - 120,
        failures: [{ member: 'Bo', reason_code: 'sender_quota_exhausted', resets_at_unix_secs: NOW_SECS - 10 }],
        members: [{ member: 'Bo', state: 'sender_quota_exhausted', resets_at_unix_secs: NOW_SECS - 10 },
          { member: 'Ann', state: 'delivered' }] }],
    },
    { group_id: 'g3', name: 'Old team', lifecycle_state: 'disbanded', disbanded_at_ms: 5, carriers: ['o1'],
      members: [members[0]], history: [] },
    { group_id: 'g2', name: 'Book club', carriers: [], invited: ['o2'],
      invited_as: { o2: { membership_state: 'invited', invited_by: 'Ann', expires_at: NOW_SECS + 90_000 } } },
  ],
});

function summaries(identity, rooms) {
  return {
    source: 'live', direct: { identity, owner_unread: 0 },
    conversations: rooms.map(([id, name]) => ({ kind: 'group', conversation_id: id, identity, display_name: name,
      last_message_preview: '', last_activity_at: NOW_SECS - 60, owner_unread_count: 0 })),
  };
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-group-', ['.quillmere']));
  const orviks = [['o1', 'Pim'], ['o2', 'Tam']];
  for (const [id] of orviks) mkdirSync(dataDir(id), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(root(), 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: 'o1',
    orviks: orviks.map(([id, name]) => ({ orvik_id: id, display_name: name, data_dir: dataDir(id), ipc_transport: 'uds',
      ipc_endpoint: path.join(dataDir(id), 'agentd.sock') })) }));
  writeFileSync(path.join(dataDir('o1'), 'conversations.json'),
    JSON.stringify(summaries('o1', [['g1', 'Plans'], ['g3', 'Old team']])));
  writeFileSync(path.join(dataDir('o2'), 'conversations.json'), JSON.stringify(summaries('o2', [['g1', 'Plans']])));
  mkdirSync(controlDir(), { recursive: true });
  writeFileSync(path.join(controlDir(), 'groups.json'), JSON.stringify(world()));
  writeFileSync(path.join(controlDir(), 'script.json'), JSON.stringify({ rules: [] }));
  let base;
  ({ child: host, base } = await startHost(home, {
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' },
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
  page = await browser.newPage();
  page.on('request', (request) => {
    if (request.url().includes('/__invoke/')) invoked.push({ command: commandOf(request), body: request.postData() ?? '' });
  });
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
  await page.evaluate(async () => {
    const { FIRST_RUN_KEY, firstRunCompletedState } = await import('/src/core/first-run-model.js');
    localStorage.setItem(FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState()));
    localStorage.setItem('quillmere.desktop.groupSentAgain.v1', JSON.stringify(['o1:g1:m2']));
  });
  await recordDaemonEvents(page);
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  killStandins(home);
  removeScratch(scratch);
});

// Rooms are listed under Groups on the rail.
async function openRoom(groupId) {
  if (!(await page.$(`[data-cv-open="g:${groupId}"]`))) {
    await page.waitForSelector('[data-rail="groups"]', { timeout: 30000 });
    await page.click('[data-rail="groups"]');
  }
  await page.waitForSelector(`[data-cv-open="g:${groupId}"]`, { timeout: 30000 });
  await page.click(`[data-cv-open="g:${groupId}"]`);
  await page.waitForSelector(`[data-group-pane="g:${groupId}"]`, { timeout: 20000 });
}

const bubbleTexts = () => page.$$eval('[data-group-pane] .bubble .bubble-text', (rows) => rows.map((row) => row.textContent));

test('a room carried by two orviks: each message once, the own echo, the head, the line and the marks', { timeout: 120000 },
  async () => {
    await openRoom('g1');
    await page.waitForFunction(() => document.querySelectorAll('[data-group-pane] .bubble').length === 3, null,
      { timeout: 30000 });
    assert.deepEqual(await bubbleTexts(), ['First from Bo', 'Mine, said by Pim', 'hello @Bo, no ids here']);
    assert.equal(await page.getAttribute('[data-group-pane] .bubble.out', 'data-msg'), 'g:o1:g1:m2');
    assert.equal(await page.$('[data-group-pane] .mention'), null, 'a name without ids highlights nobody');
    assert.match(await page.textContent('[data-group-pane] .ux7-head-sub'), /Anyone with the link/u);
    const line = announcement.replace(/\s+/gu, ' ').trim();
    assert.equal(await page.textContent('.group-announcement-text'), line);
    assert.equal(await page.getAttribute('.group-announcement-open', 'title'), `${[...line].slice(0, 160).join('')}…`);
    await page.waitForSelector('.group-sent-again', { timeout: 20000 });
    assert.equal(await page.textContent('.group-sent-again'), 'You sent this to the group again.');
  });

test('typing "@An" opens the picker on Ann alone and every key lands in the same focused editor; a space closes it',
  { timeout: 120000 }, async () => {
    const editor = '[data-group-input="g:g1"]';
    await page.click(editor);
    await page.keyboard.type('Hi ');
    await page.evaluate((sel) => { window.__editor = document.querySelector(sel); }, editor);
    await page.keyboard.type('@An');
    await page.waitForFunction(() => {
      const options = [...document.querySelectorAll('[data-group-mention-menu="g:g1"] [data-group-mention-pick]')];
      return options.length === 1 && options[0].getAttribute('data-group-mention-pick') === 'q-ann';
    }, null, { timeout: 10000 });
    const look = () => page.evaluate((sel) => {
      const selection = document.getSelection();
      return { same: document.querySelector(sel) === window.__editor && window.__editor.isConnected,
        focused: document.activeElement === window.__editor, text: window.__editor.textContent,
        caretInside: window.__editor.contains(selection.anchorNode) };
    }, editor);
    assert.deepEqual(await look(), { same: true, focused: true, text: 'Hi @An', caretInside: true });
    await page.keyboard.type(' x');
    await page.waitForFunction(() => !document.querySelector('[data-group-mention-menu="g:g1"]'), null, { timeout: 10000 });
    assert.deepEqual(await look(), { same: true, focused: true, text: 'Hi @An x', caretInside: true });
    // Empty again for the tests after this one.
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === '', editor, { timeout: 10000 });
  });

test('"@Bo" picked becomes a chip; Send carries Bo\'s id alone, the tick goes to Sent with no toast; pasted names carry none',
  { timeout: 120000 }, async () => {
    const editor = '[data-group-input="g:g1"]';
    await page.click(editor);
    await page.keyboard.type('Hi @Bo');
    await page.waitForSelector('[data-group-mention-pick="q-bo"]', { timeout: 10000 });
    await page.click('[data-group-mention-pick="q-bo"]');
    await page.waitForSelector(`${editor} .mention-chip`, { timeout: 10000 });
    // The chip's words beside Bo's mark.
    assert.deepEqual(await page.$eval(`${editor} .mention-chip`, (chip) => [Boolean(chip.querySelector('.orvik-identity')),
      [...chip.childNodes].filter((node) => !node.classList?.contains('orvik-identity')).map((node) => node.textContent)
        .join('')]), [true, '@Bo']);
    // From a focused chip ArrowLeft leads back into the box's text, before the chip.
    await page.focus(`${editor} [data-group-mention-token="0"]`);
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await page.evaluate((sel) => {
      const selection = document.getSelection();
      return [document.activeElement === document.querySelector(sel), selection.anchorNode?.nodeValue, selection.anchorOffset];
    }, editor), [true, 'Hi ', 3]);
    // Every delivery word the new message shows, and every toast, in order.
    await page.evaluate(() => {
      window.__ticks = [];
      window.__toasts = [];
      const note = (list, word) => { if (word && list.at(-1) !== word) list.push(word); };
      const look = () => {
        for (const bubble of document.querySelectorAll('[data-group-pane] .bubble.out')) {
          if (!bubble.querySelector('.bubble-text')?.textContent.startsWith('Hi @Bo')) continue;
          const tick = bubble.querySelector('.deliv');
          note(window.__ticks, tick ? tick.getAttribute('aria-label') || tick.textContent : '');
        }
        note(window.__toasts, document.querySelector('.toast')?.textContent ?? '');
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true,
        characterData: true });
    });
    await page.click('[data-cv-group-send="g:g1"]');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-group-pane] .bubble.out .bubble-text')]
      .some((one) => one.textContent.startsWith('Hi @Bo')), null, { timeout: 30000 });
    const sent = toolArguments('group_send');
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].mention_targets, [{ contact_id: 'q-bo' }]);
    assert.equal(sent[0].group_id, 'g1');
    assert.equal(sent[0].text, 'Hi @Bo');
    await page.waitForSelector('[data-group-pane] .bubble.out [data-v7-tick][aria-label="Sent"]', { timeout: 30000 });
    const ticks = await page.evaluate(() => window.__ticks);
    assert.ok(ticks.length >= 2 && ticks.at(-1) === 'Sent', JSON.stringify(ticks));
    assert.ok(ticks.slice(0, -1).every((word) => word.startsWith('Sending…')), JSON.stringify(ticks));
    assert.deepEqual(await page.evaluate(() => window.__toasts), [], 'the open room settles without a toast');

    await page.click(editor);
    await page.evaluate((sel) => {
      const field = document.querySelector(sel);
      const data = new DataTransfer();
      data.setData('text/plain', '@Bo pasted');
      field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, editor);
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === '@Bo pasted', editor, { timeout: 10000 });
    assert.equal(await page.$(`${editor} .mention-chip`), null);
    await page.click('[data-cv-group-send="g:g1"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-group-pane] .bubble.out').length >= 3, null,
      { timeout: 30000 });
    assert.deepEqual(toolArguments('group_send')[1].mention_targets, []);
  });

test('a disbanded room with no history is closed; an invited room is listed as not joined', { timeout: 120000 }, async () => {
  await openRoom('g3');
  await page.waitForSelector('[data-group-empty]', { timeout: 30000 });
  assert.equal(await page.textContent('[data-group-empty] span'),
    'The group is closed, and there is no earlier history on this device.');
  assert.ok(await page.$('[data-group-closed]'));
  // An orvik's room list is read again on a paint once its 30 s window has
  // passed; a read made before Tam's service was up failed, so paint until
  // the list read after it lands.
  const until = Date.now() + 60000;
  while (!(await page.$('[data-invited-group="g2"]')) && Date.now() < until) {
    await page.click('[data-rail="groups"]');
    await page.waitForTimeout(2000);
  }
  assert.match(await page.textContent('[data-invited-group="g2"]'), /Not joined yet/u);
});

test('Select on a room message, a click on another, and two presses of Remove delete both from every carrier',
  { timeout: 120000 }, async () => {
    await openRoom('g1');
    const bubble = (id) => `[data-group-pane] .bubble[data-msg$=":g1:${id}"]`;
    await page.waitForSelector(bubble('m3'), { timeout: 30000 });
    await page.click(bubble('m1'), { button: 'right' });
    await page.waitForSelector('.ctx-menu [data-cv-msgselect]', { timeout: 10000 });
    assert.deepEqual(await page.$$eval('.ctx-menu [role="menuitem"]', (items) => items.map((item) => item.textContent)),
      ['Reply', 'Copy', 'Forward…', 'Start a collaboration from this', 'Select', 'Remove from this device']);
    await page.click('.ctx-menu [data-cv-msgselect]');
    await page.click(`${bubble('m3')} .bubble-text`);
    await page.waitForFunction(() => document.querySelectorAll('[data-group-pane] .v7-row.selected').length === 2, null,
      { timeout: 10000 });
    await page.click('[data-selection-delete]');
    await page.waitForFunction(() => document.querySelector('[data-selection-delete]')?.textContent
      === 'Remove 2 from this device', null, { timeout: 10000 });
    const deletes = () => standinLog().filter((entry) => entry.kind === 'http' && entry.target === '/api/v1/local-delete');
    assert.equal(deletes().length, 0, 'the first press only arms');
    await page.click('[data-selection-delete]');
    await page.waitForFunction(() => (document.querySelector('.toast')?.textContent ?? '').includes('Removed from this computer'),
      null, { timeout: 30000 });
    const sent = deletes().map((entry) => [entry.orvik, JSON.parse(entry.request.slice(entry.request.indexOf('\r\n\r\n') + 4))]);
    assert.deepEqual(sent.map(([orvik, body]) => [orvik, body.message_ids]).sort(), [['o1', ['m1', 'm3']], ['o2', ['m1', 'm3']]]);
    assert.equal(await page.$('[data-selection-bar]'), null, 'the selection ends');
  });

test('Forward on a room message opens the share picker with its words; the room sends them', { timeout: 120000 },
  async () => {
    await openRoom('g1');
    const bubble = '[data-group-pane] .bubble[data-msg$=":g1:m2"]';
    await page.waitForSelector(bubble, { timeout: 30000 });
    // The bubble's own ⋯ opens the same menu; hovering the bubble shows it beside the bubble.
    await page.hover(`${bubble} .bubble-text`);
    const [own, more] = await Promise.all([bubble, `${bubble} > [data-cv-msgmore]`]
      .map((sel) => page.$eval(sel, (el) => el.getBoundingClientRect().toJSON())));
    assert.ok(more.top >= own.top && more.bottom <= own.bottom && more.right <= own.left + 1,
      `the ⋯ sits beside its own message: ${JSON.stringify([own, more])}`);
    await page.click(`${bubble} > [data-cv-msgmore]`);
    await page.waitForSelector('.ctx-menu [data-cv-msgforward]', { timeout: 10000 });
    await page.click('.ctx-menu [data-cv-msgforward]');
    await page.waitForSelector('[data-share-picker] [data-share-target="group:g1"]', { timeout: 30000 });
    const before = toolArguments('group_send').length;
    await page.click('[data-share-picker] [data-share-target="group:g1"]');
    const until = Date.now() + 30000;
    while (toolArguments('group_send').length === before && Date.now() < until) await page.waitForTimeout(200);
    const sent = toolArguments('group_send').at(-1);
    assert.deepEqual([sent.group_id, sent.text], ['g1', 'Mine, said by Pim']);
  });

test('a daemon\'s unread summary refreshes that orvik\'s contacts and the summaries once per burst; other notices do not',
  { timeout: 120000 }, async () => {
    await openRoom('g1');
    const seen = (kind) => page.evaluate((k) => window.__daemonEvents.filter(([orvik, one]) => orvik === 'o1'
      && one === k).length, kind);
    await page.waitForFunction(() => window.__daemonEvents.some(([orvik, kind]) => orvik === 'o1' && kind === 'open'),
      null, { timeout: 30000 });
    const reads = (command, orvikId = '') => invoked.filter((one) => one.command === command
      && (!orvikId || JSON.parse(one.body || '{}').orvikId === orvikId)).length;
    const counts = () => [reads('desktop_contact_list', 'o1'), reads('desktop_contact_list', 'o2'),
      reads('desktop_conversation_summaries')];
    const events = (kind, ids, data) => appendFileSync(path.join(dataDir('o1'), 'events.jsonl'),
      ids.map((id) => `${JSON.stringify({ event: kind, id, data })}\n`).join(''));
    const stamp = () => Math.floor(Date.now() / 1000);

    // Reads that earlier sends still owe land first: three quiet seconds.
    const quiet = async () => {
      for (let last = JSON.stringify(counts()), still = 0, waited = 0; still < 3000 && waited < 60000; waited += 250) {
        await page.waitForTimeout(250);
        const now = JSON.stringify(counts());
        still = now === last ? still + 250 : 0;
        last = now;
      }
    };
    await quiet();
    let before = counts();
    events('system', ['system:1'], { type: 'system', priority: 'normal', sender_id: 'system:other', timestamp: stamp() });
    await page.waitForFunction(() => window.__daemonEvents.some(([orvik, kind]) => orvik === 'o1' && kind === 'system'),
      null, { timeout: 30000 });
    await page.waitForTimeout(600);
    assert.deepEqual(counts(), before, 'a system notice reads nothing');

    await quiet();
    before = counts();
    events('unread_summary', ['us:1', 'us:2', 'us:3', 'us:4'], { type: 'unread_summary', timestamp: stamp() });
    const until = Date.now() + 30000;
    while ((await seen('unread_summary')) < 4 && Date.now() < until) await page.waitForTimeout(50);
    assert.equal(await seen('unread_summary'), 4);
    while ((counts()[0] === before[0] || counts()[2] === before[2]) && Date.now() < until) await page.waitForTimeout(50);
    await quiet();
    // The page folds the events of one 100 ms window into one read of each. The four lines are written at
    // once and nearly always arrive inside one window; a loaded machine may hand them over in pieces more
    // than 100 ms apart, and each such piece is then a window of its own.
    const arrivals = await page.evaluate(() => window.__daemonEvents
      .filter(([orvik, kind]) => orvik === 'o1' && kind === 'unread_summary').map(([, , at]) => at));
    let windows = 0;
    for (let i = 0, start = -Infinity; i < arrivals.length; i += 1) {
      if (arrivals[i] >= start + 100) {
        windows += 1;
        start = arrivals[i];
      }
    }
    const after = counts();
    const seenHow = `arrivals ${JSON.stringify(arrivals.map((at) => at - arrivals[0]))} ms, reads before ${before}, after ${after}`;
    assert.equal(after[1], before[1], `o2's contacts are not read: ${seenHow}`);
    for (const [at, what] of [[0, 'o1\'s contacts'], [2, 'the summaries']]) {
      assert.ok(after[at] - before[at] >= 1 && after[at] - before[at] <= windows,
        `one forced read of ${what} per window of the burst: ${seenHow}`);
    }
  });

test('a room on its newest message keeps it in view as the window shrinks, and a reader in the history keeps the row',
  { timeout: 120000 }, async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await openRoom('g1');
    const stream = '[data-group-pane="g:g1"] [data-conversation-stream]';
    await page.waitForFunction((sel) => document.querySelector(sel)?.querySelectorAll('.bubble').length >= 3, stream,
      { timeout: 30000 });
    // WebKitGTK has no scroll anchoring of its own: only the page's keeping of the place counts.
    await page.evaluate((sel) => { document.querySelector(sel).style.overflowAnchor = 'none'; }, stream);
    const facts = () => page.evaluate((sel) => {
      const box = document.querySelector(sel);
      const bubbles = box.querySelectorAll('.bubble');
      const last = bubbles[bubbles.length - 1].getBoundingClientRect();
      const view = box.getBoundingClientRect();
      return { overflow: box.scrollHeight - box.clientHeight, gap: box.scrollHeight - box.clientHeight - box.scrollTop,
        lastBelow: last.bottom - view.bottom, scrollTop: box.scrollTop };
    }, stream);
    await animationFrames(page, 3);
    assert.ok((await facts()).gap < 2, 'the room opens on its newest message');
    await page.setViewportSize({ width: 1280, height: 430 });
    await animationFrames(page, 3);
    const shrunk = await facts();
    assert.ok(shrunk.overflow > 100, `the shrunk room scrolls: ${JSON.stringify(shrunk)}`);
    assert.ok(shrunk.gap < 2 && shrunk.lastBelow <= 1, `the newest message stays in view: ${JSON.stringify(shrunk)}`);
    // A reader scrolled up to the first message keeps reading it through another change of size.
    await page.evaluate((sel) => { document.querySelector(sel).scrollTop = 0; }, stream);
    await animationFrames(page, 3);
    await page.setViewportSize({ width: 1280, height: 400 });
    await animationFrames(page, 3);
    const reading = await facts();
    assert.ok(reading.scrollTop < 2 && reading.gap > 50, `the reader is left in the history: ${JSON.stringify(reading)}`);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

test('a toast floats over the room at the top right: the rail, the stream and the composer stay put, and it leaves with the room',
  { timeout: 120000 }, async () => {
    await page.setViewportSize({ width: 960, height: 640 });
    await openRoom('g1');
    await page.waitForSelector('[data-group-input="g:g1"]', { timeout: 30000 });
    await animationFrames(page, 3);
    const parts = ['.nav-rail', '[data-shell-gallery]', '[data-group-pane="g:g1"] [data-conversation-stream]',
      '[data-group-input="g:g1"]', '[data-cv-group-send="g:g1"]', '[data-group-pane="g:g1"] .ux7-head'];
    const rects = () => page.evaluate((selectors) => selectors.map((selector) => {
      const { left, top, width, height } = document.querySelector(selector).getBoundingClientRect();
      return { selector, left, top, width, height };
    }), parts);
    const before = await rects();
    await page.evaluate(async () => {
      (await import('/src/frame/navigation.js')).showToast('Copied', 'The room\'s words are on the clipboard.');
      (await import('/src/frame/frame.js')).render();
    });
    await page.waitForSelector('.toast', { timeout: 10000 });
    await animationFrames(page, 3);
    assert.deepEqual(await rects(), before, 'nothing moves as the toast comes');
    // It stands at the window's top right, above what lies there.
    const placed = await page.evaluate(() => {
      const toast = document.querySelector('.toast-stack').getBoundingClientRect();
      const centre = document.elementFromPoint((toast.left + toast.right) / 2, (toast.top + toast.bottom) / 2);
      return { right: Math.round(innerWidth - toast.right), top: Math.round(toast.top), above: Boolean(centre?.closest('.toast-stack')) };
    });
    assert.deepEqual(placed, { right: 18, top: 58, above: true });
    await page.click('[data-toast-dismiss]');
    await page.waitForFunction(() => !document.querySelector('.toast'), null, { timeout: 10000 });
    assert.deepEqual(await rects(), before, 'nothing moves as it goes');

    // A toast of the room does not follow the owner to Settings.
    await page.evaluate(async () => {
      (await import('/src/frame/navigation.js')).showToast('Copied', '');
      (await import('/src/frame/frame.js')).render();
    });
    await page.waitForSelector('.toast', { timeout: 10000 });
    await page.click('.nav-item[data-nav="systems"]');
    await page.waitForSelector('[data-systems-group-select]', { timeout: 30000 });
    assert.equal(await page.$('.toast'), null);
    await page.setViewportSize({ width: 1280, height: 800 });
  });
