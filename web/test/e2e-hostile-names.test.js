// End to end in headless Chromium through the page host, against one serving
// stand-in daemon whose every name is hostile: each holds an unbroken word of
// 400 letters and a right-to-left override (U+202E) left open. On every
// screen that draws them (the Chats list, a contact conversation with its
// files, offer, kept-aside file, template and composer, a group room with its
// members, the Team board, the Profile with its skills, message search, the
// Direct line with its Focus panel, the Journal, the Readiness card and the
// session details, the Contacts tab, the connect card and every Settings tab:
// AI apps, notifications, linked devices, account, updates and removal) no
// box is pushed wider than it is, and the page's own words still read left to
// right: every name is drawn isolated and wraps or truncates inside its box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, killStandins, launchBrowser, makeScratchHome, openReadyPage, removeScratch, serveStandin, startHost,
  stopChildren,
} from './e2e-harness.js';

const NOW_S = Math.floor(Date.now() / 1000);
const LONG = 'w'.repeat(400);
// A name that both overflows and turns the words after it around when it is not isolated.
const hostile = (start) => `${start}\u202E${LONG}`;

let scratch;
let home;
let host;
let browser;
let page;
const daemons = [];

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-hostile-', ['.quillmere']));
  const dataDir = path.join(home, '.quillmere', 'bots', 'o1');
  const control = path.join(home, '.quillmere', 'standin');
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  mkdirSync(control, { recursive: true });
  writeFileSync(path.join(dataDir, 'ipc-token'), 'token-o1\n', { mode: 0o600 });
  const seed = (name, value) => writeFileSync(path.join(dataDir, name), JSON.stringify(value));
  seed('conversations.json', { source: 'live', direct: { identity: 'o1', owner_unread: 0, last_activity_at: NOW_S - 30 },
    conversations: [
      { kind: 'contact', conversation_id: 'c1', identity: 'o1', display_name: hostile('Ana'), last_activity_at: NOW_S - 60,
        last_message_preview: hostile('Message'), owner_unread_count: 2, teammate_unread_count: 0 },
      { kind: 'group', conversation_id: 'g1', identity: 'o1', display_name: hostile('Group'), last_activity_at: NOW_S - 90,
        last_message_preview: hostile('Said'), owner_unread_count: 0 },
    ] });
  seed('contacts.json', { contacts: [{ contact_id: 'c1', display_name: hostile('Ana'), alias: hostile('Alias'),
    note: hostile('Note'), pairing_state: 'paired' }] });
  seed('messages.json', { messages: [
    { message_id: 'm1', contact_id: 'c1', direction: 'incoming', body: hostile('Message'), content_type: 'text',
      created_at: NOW_S - 60 },
    { message_id: 'm2', contact_id: 'c1', direction: 'outgoing', body: hostile('Reply'), content_type: 'text',
      created_at: NOW_S - 50 },
  ] });
  mkdirSync(path.join(dataDir, 'transfers', 'incoming'), { recursive: true });
  seed('transfers.json', {
    transfers: { c1: [
      { transfer_id: 't1', direction: 'incoming', file_name: hostile('File'), file_size: 2048, status: 'completed',
        created_at: NOW_S - 40 },
      { transfer_id: 't2', direction: 'incoming', file_name: hostile('Held'), file_size: 12, status: 'quarantined',
        created_at: NOW_S - 35 },
    ] },
    offers: [{ offer_id: 'of1', file_name: hostile('Offer'), size_bytes: 1200, contact_id: 'c1', from: hostile('Ana') }],
  });
  seed('quarantine.json', { items: [{ item_id: 'q1', original_name: hostile('Held'), file_size: 12, status: 'quarantined' }] });
  seed('skill-catalog.json', { entries: [{ catalog_id: 'sk1', name: hostile('Skill'), description: hostile('Describes'),
    host: 'claude', provenance_kind: 'local_import', reviewed_at: NOW_S - 3600, file_count: 1, content_bytes: 10 }] });
  seed('team-templates.json', { items: [{ import_id: 'imp1', source_contact_id: 'c1', state: 'quarantined',
    trust_label: 'verified', received_at: NOW_S - 300, expires_at: NOW_S + 86_400, display_name: hostile('Template'),
    description: hostile('Finds'), import_action: 'create_new', sections: { role: { incoming: hostile('Role') } } }] });
  const members = [
    { quillmere_id: 'self-o1', is_self: true, display_name: hostile('Pim') },
    { quillmere_id: 'q-bo', display_name: hostile('Member') },
  ];
  writeFileSync(path.join(control, 'groups.json'), JSON.stringify({ rooms: [{ group_id: 'g1', name: hostile('Group'),
    lifecycle_state: 'active', carriers: ['o1'], members,
    settings: { join_mode: 'open', metadata: { name: hostile('Group'), announcement: hostile('Announce'),
      announcement_state: 'set' } },
    history: [{ message_id: 'gm1', direction: 'incoming', body: hostile('Said'), content_type: 'text',
      created_at: (NOW_S - 90) * 1000, sender_quillmere_id: 'q-bo' }] }] }));
  writeFileSync(path.join(control, 'script.json'), JSON.stringify({ rules: [] }));
  const { child, socket } = await serveStandin(home, 'o1', dataDir);
  daemons.push(child);
  writeFileSync(path.join(home, '.quillmere', 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: 'o1',
    orviks: [{ orvik_id: 'o1', display_name: hostile('Pim'), division: hostile('Division'), data_dir: dataDir,
      ipc_transport: 'uds', ipc_endpoint: socket }] }));
  let base;
  ({ child: host, base } = await startHost(home, {
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' },
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
  page = await openReadyPage(browser, base);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  killStandins(home);
  removeScratch(scratch);
});

/**
 * What breaks on the screen now: every box (outside one that truncates with
 * an ellipsis by design) whose content is wider than itself, and every word
 * of three letters or more outside a hostile name's run of letters (the
 * page's own, or a name's start before its override) whose first letter is
 * drawn right of its last.
 */
function brokenNow() {
  const found = [];
  const app = document.getElementById('app');
  const root = document.scrollingElement;
  if (root.scrollWidth > root.clientWidth) found.push(`the page scrolls sideways: ${root.scrollWidth} > ${root.clientWidth}`);
  const label = (el) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string'
    ? `.${el.className.trim().split(/\s+/u).join('.')}` : ''}`;
  const truncates = (el) => {
    for (let at = el; at && at !== app; at = at.parentElement) {
      if (getComputedStyle(at).textOverflow === 'ellipsis') return true;
    }
    return false;
  };
  for (const el of app.querySelectorAll('*')) {
    // The boxes a hostile text stands in, up to the screen's own.
    if (el.clientWidth <= 2 || !el.textContent.includes('\u202E') || truncates(el)) continue;
    if (el.scrollWidth <= el.clientWidth + 1) continue;
    // A control placed beside its box on purpose (a message's ⋯) counts only when it leaves the window.
    const right = el.getBoundingClientRect().left + el.clientWidth;
    const placed = (one) => ['absolute', 'fixed'].includes(getComputedStyle(one).position)
      && one.getBoundingClientRect().right <= root.clientWidth;
    const over = [...el.querySelectorAll('*')].filter((one) => one.getBoundingClientRect().right > right + 1);
    if (over.length && over.every((one) => placed(one) || one.closest('*') !== one && [...over].some((o) => o !== one
      && o.contains(one) && placed(o)))) continue;
    found.push(`${label(el)} ${el.scrollWidth} > ${el.clientWidth}${over.length ? `, by ${label(over[0])}` : ''}`);
  }
  const walker = document.createTreeWalker(app, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const value = node.nodeValue;
    // A hostile name's own letters are the run of w; every other word is the page's or a name's start.
    if (!node.parentElement?.getClientRects().length) continue;
    for (const match of value.matchAll(/[A-Za-z]{3,}/gu)) {
      if (match[0].includes('www')) continue;
      const at = (index) => {
        const range = document.createRange();
        range.setStart(node, index);
        range.setEnd(node, index + 1);
        return range.getBoundingClientRect();
      };
      const first = at(match.index);
      const last = at(match.index + match[0].length - 1);
      if (first.width === 0 || last.width === 0 || Math.abs(first.top - last.top) > 2) continue;
      if (first.left > last.left) found.push(`"${match[0]}" in ${label(node.parentElement)} reads backwards`);
    }
  }
  return [...new Set(found)];
}

async function assertWhole(where) {
  // One paint more, so what an answer just drew is laid out.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.deepEqual(await page.evaluate(brokenNow), [], where);
}

const go = (view) => page.evaluate(async (v) => (await import('/src/frame/navigation.js')).activateShellView(v), view);
const shows = (selector, text) => page.waitForFunction(([sel, words]) => [...document.querySelectorAll(sel)]
  .some((el) => el.textContent.includes(words)), [selector, text], { timeout: 30000 });

test('the Chats list, a contact conversation and its files, offer, kept-aside file and template', { timeout: 180000 },
  async () => {
    await page.waitForSelector('[data-rail-orvik="o1"]', { timeout: 30000 });
    await page.click('[data-rail-orvik="o1"]');
    await page.waitForSelector('[data-cv-open="c:o1:c1"]', { timeout: 30000 });
    await shows('.chat-row', 'Alias');
    await assertWhole('the Chats list of the orvik');

    await page.click('[data-cv-open="c:o1:c1"]');
    await page.waitForSelector('[data-contact-input="o1::c1"]', { timeout: 20000 });
    await shows('.bubble', 'Message');
    await page.waitForSelector('[data-conversation-file-card="of1"]', { timeout: 30000 });
    await page.waitForSelector('[data-conversation-file-transfer="t2"] [data-cv-holdaction]', { timeout: 30000 });
    await page.fill('[data-contact-input="o1::c1"]', hostile('Draft'));
    await assertWhole("Ana's conversation");
    await page.click('[data-ux7-info-open]');
    await shows('[data-ux7-info="contact"]', 'Note');
    await assertWhole("Ana's contact info");
    await page.click('[data-ux7-info-open]');

    // The template Ana shared is offered in her conversation; its review shows what it holds.
    await page.waitForSelector('[data-team-template-card="o1"] [data-tt-review="imp1"]', { timeout: 30000 });
    await page.click('[data-team-template-card="o1"] [data-tt-review="imp1"]');
    await page.waitForSelector('[data-team-template-card="o1"] .tt-review', { timeout: 15000 });
    await assertWhole('the review of the shared template');
  });

test('a group room, its head, messages and members', { timeout: 180000 }, async () => {
  await page.click('[data-rail="groups"]');
  await page.waitForSelector('[data-cv-open="g:g1"]', { timeout: 30000 });
  await assertWhole('the Groups list');
  await page.click('[data-cv-open="g:g1"]');
  await page.waitForSelector('[data-group-pane="g:g1"] .bubble', { timeout: 30000 });
  await assertWhole('the room');
  await page.click('[data-group-pane="g:g1"] [data-ux7-info-open]');
  await shows('[data-group-roster]', 'Member');
  await assertWhole("the room's info and members");
});

test('the Team board, the Profile with its skills, and message search', { timeout: 180000 }, async () => {
  await go('desktop');
  await page.waitForSelector('[data-cv-rolecard="o1"]', { timeout: 30000 });
  await assertWhole('the Team board');
  await page.click('[data-cv-rolecard="o1"]');
  await page.waitForSelector('[data-prof-page]', { timeout: 30000 });
  await page.evaluate(async () => (await import('/src/roster/profile-page.js')).openProfile('o1', 'skills'));
  await page.waitForSelector('[data-skill-row="sk1"]', { timeout: 30000 });
  await assertWhole('the Profile');

  await go('chats');
  await page.fill('[data-cv-search]', 'Message');
  await page.waitForSelector('[data-cv-message-search-hit]', { timeout: 30000 });
  await assertWhole('the search hits');
});

const openProfileTab = (tab) => page.evaluate(async (t) => (await import('/src/roster/profile-page.js')).openProfile('o1', t), tab);

test('the Direct line, its Focus panel and the Chats column of the picked orvik', { timeout: 180000 }, async () => {
  await go('chats');
  await page.fill('[data-cv-search]', '');
  await page.click('[data-rail-orvik="o1"]');
  // The column's heading names the orvik on one line and leaves the list in view.
  await page.waitForSelector('[data-cv-open="c:o1:c1"]', { timeout: 30000 });
  const column = await page.evaluate(() => {
    const title = document.querySelector('.list-title').getBoundingClientRect();
    const row = document.querySelector('[data-cv-open="c:o1:c1"]').getBoundingClientRect();
    return { titleHeight: title.height, rowTop: row.top, windowHeight: innerHeight };
  });
  assert.ok(column.titleHeight < 40, `the heading is one line (${column.titleHeight} px)`);
  assert.ok(column.rowTop < column.windowHeight, `the list starts in view (${column.rowTop} of ${column.windowHeight})`);
  await assertWhole('the Chats column of the orvik');

  await page.click('[data-cv-open="dl:o1"]');
  await page.waitForSelector('[data-order-input="o1"]', { timeout: 30000 });
  await assertWhole('the Direct line');
  await page.click('[data-cv-focus="o1"]');
  await page.waitForSelector('[data-focus-panel="o1"]', { timeout: 30000 });
  // "Focus" stays one word on one line beside the name.
  const heading = await page.$eval('.focus-panel-head h2', (h2) => {
    const range = document.createRange();
    range.selectNodeContents(h2);
    return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
  });
  assert.equal(heading, 1, 'the Focus heading on one line');
  await assertWhole('the Focus panel');
  await page.click('[data-focus-close]');
});

test('the connect card and Settings: AI apps, notifications, linked devices, account, updates and removal',
  { timeout: 240000 }, async () => {
    await page.evaluate(async () => {
      (await import('/src/sessions/connect-card.js')).openConnectCard('o1');
      (await import('/src/frame/frame.js')).render();
    });
    await page.waitForSelector('[data-connect-entry="orvik-detail"]', { timeout: 30000 });
    await assertWhole('the connect card');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[data-connect-entry="orvik-detail"]'));

    await go('systems');
    for (const [tab, ready] of [['connect', '[data-connect-card]'], ['notifications', '[data-settings-detail="notifications"]'],
      ['pair', '[data-settings-detail="pair"]'], ['account', '[data-official-account]'],
      ['updates', '[data-settings-detail="updates"]']]) {
      await page.click(`[data-systems-group-select="${tab}"]`);
      await page.waitForSelector(ready, { timeout: 30000 });
      if (tab === 'connect') {
        // The orvik's chip stays inside its card.
        await shows('[data-settings-detail="connect"]', 'Pim');
        const chip = await page.evaluate(() => {
          const one = [...document.querySelectorAll('[data-settings-detail="connect"] .connect-chip')]
            .find((el) => el.textContent.includes('\u202E'));
          const card = one?.closest('.connect-step, .connect-card')?.getBoundingClientRect();
          const box = one?.getBoundingClientRect();
          return one ? { right: box.right, cardRight: card.right, width: box.width } : null;
        });
        assert.ok(chip, 'the orvik is offered as a chip');
        assert.ok(chip.right <= chip.cardRight + 1, `the chip (${chip.width} px) stays in its card`);
      }
      await assertWhole(`Settings › ${tab}`);
    }
  });

test('the Profile: Readiness with the session details, the Journal and the Contacts tab', { timeout: 180000 }, async () => {
  await openProfileTab('overview');
  await page.waitForSelector('[data-readiness-state]', { timeout: 30000 });
  await assertWhole('the Readiness card');
  for (const [tab, ready] of [['recording', '[data-prof-page]'], ['journal', '.journal']]) {
    await openProfileTab(tab);
    await page.waitForSelector(ready, { timeout: 30000 });
    await assertWhole(`the Profile's ${tab} tab`);
  }
  await page.click('[data-prof-tab="contacts"]');
  await page.waitForSelector('#prof-nc [data-public-contact-share="o1"]', { timeout: 30000 });
  await assertWhole("the Profile's Contacts tab");
});
