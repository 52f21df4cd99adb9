// End to end: collaborations in headless Chromium, through the page host and
// the real command handler, against two stand-in daemons that share one
// collaboration world: Pim (o1, the default) and Tam (o2). Pim is in the room
// "Plans" (g1) with Bo and Ann, people of other owners, and knows Tam as the
// contact "c-tam"; Tam knows Pim as "c-pim".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, makeScratchHome, openReadyPage, readStandinLog, removeScratch, startStandinRoster, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let daemons = [];
let browser;
let page;

const NOW_SECS = Math.floor(Date.now() / 1000);
const BO = 'b'.repeat(64);
const ANN = 'a'.repeat(64);
const controlDir = () => path.join(home, '.quillmere', 'standin');
const world = () => JSON.parse(readFileSync(path.join(controlDir(), 'collaboration.json'), 'utf8'));

// The bodies the page sent to one collaboration route, per orvik, oldest first.
function routeBodies(route, orvik = null) {
  return readStandinLog(home).filter((entry) => entry.kind === 'http' && entry.target === `/api/v1/collaboration/${route}`
    && (!orvik || entry.orvik === orvik))
    .map((entry) => JSON.parse(entry.request.slice(entry.request.indexOf('\r\n\r\n') + 4)));
}

function seedOrvik(dataDir, { contacts, groups }) {
  writeFileSync(path.join(dataDir, 'contacts.json'), JSON.stringify({ contacts }));
  writeFileSync(path.join(dataDir, 'messages.json'), JSON.stringify({ page_size: 200, messages: [] }));
  writeFileSync(path.join(dataDir, 'conversations.json'), JSON.stringify({
    source: 'live', direct: { identity: path.basename(dataDir), owner_unread: 0 },
    conversations: [
      ...contacts.map((contact) => ({ kind: 'contact', conversation_id: contact.contact_id, identity: path.basename(dataDir),
        display_name: contact.name, last_message_preview: 'Hello', last_activity_at: NOW_SECS - 120, owner_unread_count: 0 })),
      ...groups.map(([id, name]) => ({ kind: 'group', conversation_id: id, identity: path.basename(dataDir), display_name: name,
        last_message_preview: 'Hi all', last_activity_at: NOW_SECS - 60, owner_unread_count: 0 })),
    ],
  }));
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-collab-', ['.quillmere']));
  mkdirSync(controlDir(), { recursive: true });
  writeFileSync(path.join(controlDir(), 'script.json'), JSON.stringify({ rules: [] }));
  writeFileSync(path.join(controlDir(), 'collaboration.json'), JSON.stringify({
    contacts: { o1: { 'c-tam': 'o2' }, o2: { 'c-pim': 'o1' } },
    groups: { g1: { epoch: '7', members: [{ orvik: 'o1', display_name: 'Pim' },
      { member_ref: BO, display_name: 'Bo' }, { member_ref: ANN, display_name: 'Ann' }] } },
  }));
  writeFileSync(path.join(controlDir(), 'groups.json'), JSON.stringify({ rooms: [{
    group_id: 'g1', name: 'Plans', lifecycle_state: 'active', carriers: ['o1'],
    members: [{ quillmere_id: 'self-o1', is_self: true, display_name: 'Pim' }, { quillmere_id: 'q-bo', display_name: 'Bo' },
      { quillmere_id: 'q-ann', display_name: 'Ann' }],
    settings: { join_mode: 'open', metadata: { name: 'Plans' } }, history: [],
  }] }));
  let base;
  ({ host, base, daemons } = await startStandinRoster(home, [['o1', 'Pim'], ['o2', 'Tam']], {
    prepare: (id, dataDir) => seedOrvik(dataDir, id === 'o1'
      ? { contacts: [{ contact_id: 'c-tam', name: 'Tam' }], groups: [['g1', 'Plans']] }
      : { contacts: [{ contact_id: 'c-pim', name: 'Pim' }], groups: [] }),
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1800, height: 900 } });
  page = await openReadyPage(browser, base);
  // A drawer width kept by an earlier run, wider than the drawer may be.
  await page.evaluate(() => localStorage.setItem('quillmere.desktop.chats.v1', JSON.stringify({ collabPanelWidth: 900 })));
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 30000 });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

async function openRoom() {
  if (!(await page.$('[data-cv-open="g:g1"]'))) {
    await page.waitForSelector('[data-rail="groups"]', { timeout: 30000 });
    await page.click('[data-rail="groups"]');
  }
  await page.waitForSelector('[data-cv-open="g:g1"]', { timeout: 30000 });
  await page.click('[data-cv-open="g:g1"]');
  await page.waitForSelector('[data-group-pane="g:g1"]', { timeout: 30000 });
}

async function openTam() {
  if (!(await page.$('[data-cv-open="c:o1:c-tam"]'))) {
    await page.waitForSelector('[data-rail-orvik="o1"]', { timeout: 30000 });
    await page.click('[data-rail-orvik="o1"]');
  }
  await page.waitForSelector('[data-cv-open="c:o1:c-tam"]', { timeout: 30000 });
  await page.click('[data-cv-open="c:o1:c-tam"]');
  await page.waitForSelector('[data-contacts-stream]', { timeout: 30000 });
}

// The row menu's "Start a collaboration", once the room's members are read.
async function startFromRow(rowKey) {
  const drawer = '.collab-drawer-wrap [data-collaboration-start]';
  for (let tries = 0; tries < 20 && !(await page.$(drawer)); tries += 1) {
    await page.click(`[data-cv-row="${rowKey}"]`, { button: 'right' });
    const item = await page.waitForSelector('.ctx-menu [role="menuitem"]:has-text("Start a collaboration")', { timeout: 10000 });
    if (await item.isDisabled()) {
      await page.keyboard.press('Escape');
      await page.waitForTimeout(500);
      continue;
    }
    await item.click();
    await page.waitForSelector(drawer, { timeout: 10000 }).catch(() => null);
  }
  return page.waitForSelector(drawer, { timeout: 1000 });
}

// How an opened collaboration stands over the chat pane `pane`: its box and
// the pane's, whether it comes after the composer, whether every control of
// its own lies inside the window, and, for each control of the chat under
// it, whether the pointer at its centre or a script's focus reaches it.
const coverOf = (pane) => page.evaluate((selector) => {
  const host = document.querySelector(selector);
  const main = host?.querySelector('[data-collaboration-main]');
  if (!main) return null;
  const box = (element) => {
    const r = element.getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom].map((n) => Math.round(n));
  };
  const composer = host.querySelector('.v7-composer');
  const under = {};
  for (const [name, one] of [['info', '[data-ux7-info-open]'], ['more', '[data-ux7-headmore]'],
    ['attach', '.v7-attach-wrap > button'], ['input', '[data-group-input], textarea[data-contact-input]']]) {
    const element = host.querySelector(one);
    if (!element) { under[name] = 'missing'; continue; }
    const r = element.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    element.focus();
    under[name] = { pointer: element.contains(hit), keyboard: document.activeElement === element,
      seen: getComputedStyle(element).visibility !== 'hidden' };
  }
  const own = [...main.querySelectorAll('button, textarea, input')].filter((element) => element.getClientRects().length)
    .filter((element) => {
      element.scrollIntoView({ block: 'nearest' });
      const [left, top, right, bottom] = box(element);
      return left < 0 || top < 0 || right > window.innerWidth || bottom > window.innerHeight
        || document.elementFromPoint((left + right) / 2, (top + bottom) / 2)?.closest('[data-collaboration-main]') !== main;
    }).map((element) => element.textContent.trim() || element.outerHTML.slice(0, 80));
  return { main: box(main), pane: box(host), afterComposer: Boolean(composer
    && composer.compareDocumentPosition(main) & Node.DOCUMENT_POSITION_FOLLOWING), under, ownOutside: own };
}, pane);

// The controls of the chat under the opened collaboration that Tab and
// Shift+Tab reach from its back key, a few steps each way: the chat lies
// just before the collaboration in the page's order.
async function tabbedUnder(pane) {
  const reached = [];
  for (const key of ['Tab', 'Shift+Tab']) {
    await page.focus('[data-collaboration-main] [data-collaboration-action="close-panel"]');
    for (let step = 0; step < 8; step += 1) {
      await page.keyboard.press(key);
      const where = await page.evaluate((selector) => {
        const active = document.activeElement;
        return active?.closest(`${selector} .collab-underneath`) ? active.outerHTML.slice(0, 80) : '';
      }, pane);
      if (where) reached.push(`${key}: ${where}`);
    }
  }
  return reached;
}

async function expectCovered(pane) {
  const cover = await coverOf(pane);
  assert.ok(cover, 'the collaboration is open');
  assert.deepEqual(cover.main, cover.pane, 'it covers the chat pane exactly');
  assert.ok(cover.afterComposer, 'drawn after the composer');
  const closed = { pointer: false, keyboard: false, seen: false };
  assert.deepEqual(cover.under, { info: closed, more: closed, attach: closed, input: closed },
    'the chat under it takes neither the pointer nor the keyboard, and is out of sight');
  assert.deepEqual(cover.ownOutside, [], 'its own controls lie inside the window');
  assert.deepEqual(await tabbedUnder(pane), [], 'Tab never lands in the chat under it');
}

const cardSentence = (taskId) => page.evaluate((id) => [...document.querySelectorAll('[data-collaboration-card]')]
  .find((card) => card.getAttribute('data-collaboration-card') === id)?.querySelector('.collab-sentence')?.textContent ?? '',
taskId);

test('a stored drawer width of 900 draws 720', { timeout: 120000 }, async () => {
  await openRoom();
  await startFromRow('g:g1');
  const width = await page.evaluate(() => document.querySelector('.collab-drawer-wrap').getBoundingClientRect().width);
  assert.equal(Math.round(width), 720);
  assert.equal(await page.getAttribute('[data-collab-panel-resize]', 'aria-valuenow'), '720');
  const edge = await page.evaluate(() => {
    const box = document.querySelector('[data-collab-panel-resize]').getBoundingClientRect();
    return { width: box.width, over: box.left - document.querySelector('.collab-drawer-wrap').getBoundingClientRect().left };
  });
  assert.equal(edge.width, 8);
  assert.ok(edge.over < 0 && edge.over + edge.width > 1, `an 8 px strip over the drawer's 1 px left border: ${edge.over}`);
  await page.click('[data-collaboration-start] [data-collaboration-action="cancel-editor"]:has-text("Cancel")');
  await page.waitForSelector('[data-collaboration-start]', { state: 'detached', timeout: 10000 });
});

test('in a room, Send invitations sends a create with the group fence; two invited, none joined, reads so on the card',
  { timeout: 180000 }, async () => {
    await openRoom();
    await startFromRow('g:g1');
    await page.waitForSelector('[data-collaboration-start] input[data-collaboration-member]', { timeout: 30000 });
    await page.fill('[data-collaboration-start] textarea[data-collaboration-input="title"]', 'Plan the <launch> & "party"');
    await page.click('[data-collaboration-start] [data-collaboration-action="create"]');
    await page.waitForSelector('[data-collaboration-start]', { state: 'detached', timeout: 30000 });

    const creates = routeBodies('action', 'o1');
    assert.equal(creates.length, 1);
    assert.deepEqual(creates[0].origin, { kind: 'group', group_id: 'g1' });
    assert.equal(creates[0].action.kind, 'create');
    assert.equal(creates[0].action.title, 'Plan the <launch> & "party"');
    assert.equal(creates[0].action.mode, 'joint');
    const byRef = (a, b) => (a.member_ref < b.member_ref ? -1 : 1);
    assert.deepEqual([...creates[0].action.selection].sort(byRef),
      [ANN, BO].map((ref) => ({ member_ref: ref, role: 'responder' })));
    assert.equal(creates[0].action.expected_group.epoch, '7');
    assert.match(creates[0].action.expected_group.roster_digest, /^[0-9a-f]{64}$/);
    // The daemon starts a group collaboration only when the fence is the room's own.
    assert.equal(world().topics.length, 1);
    assert.match(creates[0].request_id, /^[0-9a-f-]{36}$/);
    assert.equal('name' in creates[0], false, 'no name was typed, so none is sent');

    const taskId = world().topics[0].task_id;
    const column = await page.waitForSelector('[data-collaboration-main] .collab-column', { timeout: 30000 });
    assert.equal(await column.evaluate((element) => getComputedStyle(element).maxWidth), '860px',
      'the opened collaboration reads at most 860 px wide');
    await page.click('[data-collaboration-main] [data-collaboration-action="close-panel"]');
    await page.waitForFunction((id) => [...document.querySelectorAll('[data-group-pane] [data-collaboration-card]')]
      .some((card) => card.getAttribute('data-collaboration-card') === id
        && card.textContent.includes('Waiting for owners · 0 of 2 said yes')), taskId, { timeout: 60000 });
    assert.match(await cardSentence(taskId), /^Waiting for owners · 0 of 2 said yes$/);
    // A waiting card is grey: its edge is the neutral line colour; the card's box and dot as drawn.
    const look = await page.evaluate((id) => {
      const card = [...document.querySelectorAll('[data-collaboration-card]')]
        .find((one) => one.getAttribute('data-collaboration-card') === id);
      const style = getComputedStyle(card);
      const dot = card.querySelector('.collab-dot').getBoundingClientRect();
      return { padding: style.padding, radius: style.borderTopLeftRadius, edge: style.borderLeftWidth,
        neutral: style.borderLeftColor === style.borderTopColor, gap: getComputedStyle(card.parentElement).rowGap,
        dot: [dot.width, dot.height] };
    }, taskId);
    assert.deepEqual(look, { padding: '11px 14px', radius: '12px', edge: '3px', neutral: true, gap: '10px', dot: [7, 7] });
    const name = await page.evaluate((id) => [...document.querySelectorAll('[data-collaboration-card]')]
      .find((card) => card.getAttribute('data-collaboration-card') === id).querySelector('.collab-name').textContent, taskId);
    assert.equal(name, 'Plan the <launch> & "party"', 'the name is drawn as text');
  });

test('Escape during a stop confirmation closes only the confirmation', { timeout: 120000 }, async () => {
  await openRoom();
  // A draft in the room's composer stays under the collaboration.
  await page.click('[data-group-pane] [data-group-input]');
  await page.keyboard.type('Draft under the cover');
  const card = await page.waitForSelector('[data-group-pane] [data-collaboration-card]', { timeout: 30000 });
  await (await card.$('[data-collaboration-action="open"]')).click();
  await page.waitForSelector('[data-collaboration-main] [data-collaboration-action="stop"]', { timeout: 30000 });
  await expectCovered('[data-group-pane]');
  await page.click('[data-collaboration-main] [data-collaboration-action="stop"]');
  await page.waitForSelector('[role="alertdialog"][aria-label="Stop this collaboration"]', { timeout: 10000 });
  await page.keyboard.press('Escape');
  await page.waitForSelector('[role="alertdialog"]', { state: 'detached', timeout: 10000 });
  assert.ok(await page.$('[data-collaboration-main]'), 'the collaboration stays open');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-collaboration-main]', { state: 'detached', timeout: 10000 });
  assert.equal(await page.textContent('[data-group-pane] [data-group-input]'), 'Draft under the cover');
  assert.equal(routeBodies('action').filter((body) => body.action?.kind === 'control').length, 0, 'nothing was stopped');
  assert.equal(world().topics[0].state, 'submitted');
});

test('from a chat with the owner\'s other orvik, that orvik joins without a second question; the chat shows the card',
  { timeout: 180000 }, async () => {
    await openTam();
    await startFromRow('c:o1:c-tam');
    await page.fill('[data-collaboration-start] textarea[data-collaboration-input="title"]', 'Sort the photos');
    await page.click('[data-collaboration-start] [data-collaboration-action="create"]');
    await page.waitForSelector('[data-collaboration-start]', { state: 'detached', timeout: 30000 });
    const topic = () => world().topics.find((one) => one.title === 'Sort the photos');
    const taskId = topic().task_id;
    // The join runs on Tam's daemon, which checks that Pim is an orvik of this computer.
    const until = Date.now() + 60000;
    while (Date.now() < until && topic().members.find((m) => m.orvik === 'o2')?.participation !== 'joined')
      await page.waitForTimeout(250);
    assert.equal(topic().members.find((m) => m.orvik === 'o2').participation, 'joined');
    assert.deepEqual(routeBodies('own-orvik-accept', 'o2').at(-1), { task_id: taskId, from_orvik: 'o1' });
    assert.equal(routeBodies('action', 'o2').length, 0, 'Tam was not asked through an invitation answer');
    assert.equal(routeBodies('own-orvik-accept', 'o1').length, 0);

    await expectCovered('.conversation-layout[data-stable-key="pane:contact"] > .convo-pane');
    await page.click('[data-collaboration-main] [data-collaboration-action="close-panel"]');
    await page.waitForFunction((id) => [...document.querySelectorAll('[data-contacts-stream] [data-collaboration-card]')]
      .some((card) => card.getAttribute('data-collaboration-card') === id), taskId, { timeout: 60000 });
    // Back in the chat, which takes the keyboard again.
    assert.equal(await page.$$eval('.collab-underneath[inert]', (nodes) => nodes.length), 0, 'the chat is no longer inert');
    const kicker = await page.evaluate(() => document.querySelector('[data-contacts-stream] [data-collaboration-card] .collab-kicker')
      .textContent);
    assert.equal(kicker, 'Collaboration · started by Pim');
  });
