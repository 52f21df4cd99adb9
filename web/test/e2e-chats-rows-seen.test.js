// End to end in headless Chromium through the page host, against one serving
// stand-in daemon for o1 Pim: what the owner sees of the Chats list's rows.
// The rooms Pim was invited to stand under the member room, dimmed yet
// readable (every text at 4.5:1 or more at the opacity it is drawn with, in
// the light and the dark theme) and with their whole status line, countdown
// included, at the list's default width; a pinned contact moves to the top of
// Pim's list and back when unpinned; and a message search that finds nothing
// says so in line with the words around it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  animationFrames, faintTexts, inTheme, launchBrowser, makeScratchHome, openReadyPage, removeScratch, startStandinRoster,
  stopChildren,
} from './e2e-harness.js';

const NOW_S = Math.floor(Date.now() / 1000);

let scratch;
let home;
let host;
let base;
let browser;
let daemons = [];

const contacts = [['c-ann', 'Ann', 10], ['c-bo', 'Bo', 20], ['c-cy', 'Cy', 30]];

function seedOrvik(id, dataDir) {
  const seed = (name, value) => writeFileSync(path.join(dataDir, name), JSON.stringify(value));
  seed('contacts.json', { contacts: contacts.map(([contactId, name]) => ({ contact_id: contactId, display_name: name,
    contact_class: 'peer', pairing_state: 'paired' })) });
  seed('conversations.json', { source: 'live', direct: { identity: id, owner_unread: 0, last_activity_at: NOW_S - 5 },
    conversations: [
      ...contacts.map(([contactId, name, minutes]) => ({ kind: 'contact', conversation_id: contactId, identity: id,
        display_name: name, last_activity_at: NOW_S - minutes * 60, last_message_preview: `From ${name}`,
        owner_unread_count: 0, teammate_unread_count: 0 })),
      { kind: 'group', conversation_id: 'g1', identity: id, display_name: 'Plans', last_activity_at: NOW_S - 60,
        last_message_preview: 'See you there', owner_unread_count: 0 },
    ] });
  seed('messages.json', { messages: contacts.map(([contactId, name], i) => ({ message_id: `m${i}`,
    contact_id: contactId, direction: 'incoming', body: `From ${name}`, created_at: NOW_S - 600 * (i + 1) })) });
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-chats-rows-', ['.quillmere/standin']));
  writeFileSync(path.join(home, '.quillmere', 'standin', 'groups.json'), JSON.stringify({ rooms: [
    { group_id: 'g1', name: 'Plans', lifecycle_state: 'active', carriers: ['o1'],
      members: [{ quillmere_id: 'q-o1', is_self: true, display_name: 'Pim' }], history: [] },
    { group_id: 'g2', name: 'Book club', carriers: [], invited: ['o1'],
      invited_as: { o1: { membership_state: 'invited', invited_by: 'Ann', expires_at: NOW_S + 90_000 } } },
    { group_id: 'g3', name: 'Old trip', carriers: [], invited: ['o1'],
      invited_as: { o1: { membership_state: 'invitation_expired', invited_by: 'Bo' } } },
  ] }));
  ({ host, base, daemons } = await startStandinRoster(home, [['o1', 'Pim']], { prepare: seedOrvik }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

test('an invited room is drawn dimmed yet readable in both themes, its whole status line shown', { timeout: 120000 },
  async () => {
    const page = await openReadyPage(browser, base);
    await page.waitForSelector('[data-rail="groups"]', { timeout: 30000 });
    await page.click('[data-rail="groups"]');
    await page.waitForSelector('[data-invited-group="g2"]', { timeout: 30000 });
    await page.waitForSelector('[data-invited-group="g3"]', { timeout: 30000 });
    const found = [];
    for (const colorScheme of ['light', 'dark']) {
      await inTheme(page, colorScheme);
      for (const id of ['g2', 'g3']) {
        for (const faint of await faintTexts(page, `[data-invited-group="${id}"]`)) found.push(`${colorScheme} ${id}: ${faint}`);
      }
    }
    assert.deepEqual(found, []);

    const lines = await page.$$eval('[data-invited-group] .chat-row-sub', (subs) => subs.map((sub) => {
      const pane = sub.closest('.list-pane').getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(sub);
      const inside = [...range.getClientRects()].every((r) => r.left >= pane.left - 0.5 && r.right <= pane.right + 0.5);
      return { text: sub.textContent, cut: sub.scrollWidth > sub.clientWidth + 1, inside };
    }));
    assert.deepEqual(lines, [
      { text: 'Invited by Ann · Waiting for their device to confirm · expires in 1 day', cut: false, inside: true },
      { text: 'Invited by Bo · That invitation ended before you could join', cut: false, inside: true },
    ]);
    // The member room comes first; the invitations keep their own chips and draw no press target.
    assert.deepEqual(await page.$$eval('.list-pane [data-cv-row], .list-pane [data-invited-group]', (rows) => rows.map(
      (row) => row.getAttribute('data-cv-row') ?? row.getAttribute('data-invited-group'))), ['g:g1', 'g2', 'g3']);
    assert.deepEqual(await page.$$eval('[data-invited-group] .chat-chip', (chips) => chips.map((chip) => chip.textContent)),
      ['Not joined yet', 'Invitation ended']);
    assert.equal(await page.$$eval('[data-invited-group] button, [data-invited-group] [data-cv-open]', (els) => els.length), 0);
    await page.close();
  });

const contactOrder = (page) => page.$$eval('.list-pane [data-cv-row^="c:o1:"]',
  (rows) => rows.map((row) => row.getAttribute('data-cv-row').slice('c:o1:'.length)));

test('Pin lifts a contact to the top of its orvik\'s list, above newer ones, and Unpin puts it back', { timeout: 120000 },
  async () => {
    const page = await openReadyPage(browser, base);
    await page.waitForSelector('[data-rail-orvik="o1"]', { timeout: 30000 });
    await page.click('[data-rail-orvik="o1"]');
    await page.waitForSelector('.list-pane [data-cv-row="c:o1:c-cy"]', { timeout: 30000 });
    assert.deepEqual(await contactOrder(page), ['c-ann', 'c-bo', 'c-cy']);
    const steps = [
      ['c-cy', 'Pin', 'Pinned', ['c-cy', 'c-ann', 'c-bo']],
      ['c-bo', 'Pin', 'Pinned', ['c-bo', 'c-cy', 'c-ann']],
      ['c-cy', 'Unpin', 'Unpinned', ['c-bo', 'c-ann', 'c-cy']],
    ];
    for (const [id, verb, toast, order] of steps) {
      await page.click(`.list-pane [data-cv-row="c:o1:${id}"]`, { button: 'right' });
      const item = `.ctx-menu [data-cv-pin="c:o1:${id}"]`;
      await page.waitForSelector(item, { timeout: 10000 });
      assert.equal(await page.textContent(item), verb);
      await page.click(item);
      await page.waitForFunction((title) => document.querySelector('.toast')?.textContent.includes(title), toast,
        { timeout: 10000 });
      // The press paints the toast and the list together.
      await animationFrames(page);
      assert.deepEqual(await contactOrder(page), order, `after ${verb} on ${id}`);
    }
    await page.close();
  });

test('a message search that finds nothing says so in line with the heading and the rows above it', { timeout: 120000 },
  async () => {
    const page = await openReadyPage(browser, base);
    await page.waitForSelector('#chatSearchInput', { timeout: 30000 });
    await page.fill('#chatSearchInput', 'cabin');
    await page.waitForFunction(() => document.querySelector('[data-global-message-search-results]')?.textContent
      .includes('No matching messages.'), null, { timeout: 30000 });
    // Where each text's first letter is drawn.
    const lefts = await page.evaluate(() => {
      const textLeft = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return Math.round(range.getClientRects()[0].left);
      };
      const section = document.querySelector('[data-global-message-search-results]');
      const note = [...section.querySelectorAll('p')].find((p) => p.textContent === 'No matching messages.');
      return { heading: textLeft(section.querySelector('.sect-label')), note: textLeft(note),
        empty: textLeft(document.querySelector('.chat-list-empty')) };
    });
    const { empty, ...others } = lefts;
    assert.deepEqual(others, { heading: empty, note: empty });
    await page.close();
  });
