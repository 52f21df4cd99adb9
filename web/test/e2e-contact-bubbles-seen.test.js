// End to end in headless Chromium through the page host, the page's reads
// answered by the test: what the owner sees of the quiet words of a contact
// conversation. A message whose text was not saved and the care note of an
// incoming message stand on their own line above the time, as a bubble's
// text does; and what cannot be pressed (a greyed menu verb, a Save with
// nothing to save) reads grey yet at 4.5:1 or more in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  animationFrames, faintTexts, inTheme, openAnsweredPage, pageUntil as until, withHostAndBrowser,
} from './e2e-harness.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-contact-bubbles-', (started) => ({ base, browser } = started));

const NOW_S = Math.floor(Date.now() / 1000);
// Far enough apart that each message ends a run of its own and shows its time.
const MESSAGES = [
  { message_id: 'm4', direction: 'incoming', content_type: 'text', body: 'See you', created_at: NOW_S - 60 },
  { message_id: 'm3', direction: 'incoming', content_type: 'text', body: 'Open the attached link',
    content_warning: true, created_at: NOW_S - 1860 },
  { message_id: 'm2', direction: 'incoming', content_type: 'text', body: '', created_at: NOW_S - 3660 },
].map((message) => ({ contact_id: 'c1', ...message }));

function answer(command, args) {
  return {
    desktop_projection_snapshot: { roster: [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', status: 'on' }],
      default_orvik: 'o1', errors: [] },
    desktop_conversation_summaries: { conversations: [{ identity: 'o1', conversation_id: 'c1', kind: 'contact',
      display_name: 'Ana', last_message_preview: 'See you', last_activity_at: NOW_S - 60, owner_unread_count: 0,
      teammate_unread_count: 0, owner_read_at: null, owner_device: null }], direct: [], sources: [], cached: false,
    as_of_ms: 1 },
    desktop_conversation_activity: { orviks: [] },
    desktop_contact_list: { contacts: [{ contact_id: 'c1', name: 'Ana', name_source: 'peer_display_name' }] },
    desktop_contact_history: { messages: args.contactId === 'c1' ? MESSAGES : [], connection_events: [],
      skill_activities: [], file_offer_activities: [] },
    desktop_transfer_history: { transfers: [] },
    desktop_owner_line_pending: { data: { count: 0, tasks: [] } },
    desktop_projection_connect_bot: { status: 'connected' },
  }[command];
}

async function openAna() {
  const page = await openAnsweredPage(browser, base, answer);
  await page.evaluate(async () => {
    const { state } = await import('/src/core/app-state.js');
    state.view = 'chats';
    state.chats.selected = 'c:o1:c1';
    (await import('/src/frame/frame.js')).render();
  });
  await until(page, () => document.querySelectorAll('[data-contacts-stream] [data-cv-mid]').length === 3,
    undefined, "Ana's three messages drawn");
  return page;
}

test("the missing words and the care note stand above the message's time, as a text does", { timeout: 90000 },
  async () => {
    const page = await openAna();
    const found = [];
    for (const colorScheme of ['light', 'dark']) {
      await inTheme(page, colorScheme);
      // [message, the words drawn in place of or under its text]
      for (const [id, words] of [['m4', '.bubble'], ['m3', 'small[role="note"]'], ['m2', '.bubble-missing']]) {
        const boxes = await page.$eval(`[data-cv-mid$=":${id}"]`, (message, selector) => {
          const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, text: el.textContent }; };
          return { words: box(message.querySelector(selector)), meta: box(message.querySelector('.meta')) };
        }, words);
        if (boxes.meta.top < boxes.words.bottom - 0.5) {
          found.push(`${colorScheme} ${id}: "${boxes.words.text}" ends at ${boxes.words.bottom}, its time starts at ${boxes.meta.top}`);
        }
      }
    }
    assert.deepEqual(found, []);
    assert.equal(await page.textContent('[data-cv-mid$=":m2"] .bubble-missing'), "The text of this message wasn't saved.");
    assert.equal(await page.textContent('[data-cv-mid$=":m3"] small[role="note"]'), 'Read this message with care.');
    await page.close();
  });

test('a greyed menu verb and a Save with nothing to save read at 4.5:1 in both themes', { timeout: 90000 }, async () => {
  const page = await openAna();
  // The menu of the message whose text was not saved: nothing to reply to.
  await page.click('[data-cv-mid$=":m2"] [data-cv-msgmore]');
  await page.waitForSelector('.ctx-menu [role="menuitem"]:disabled');
  const found = [];
  for (const colorScheme of ['light', 'dark']) {
    await inTheme(page, colorScheme);
    for (const faint of await faintTexts(page, '.ctx-menu')) found.push(`${colorScheme} menu: ${faint}`);
  }
  await page.keyboard.press('Escape');
  await page.waitForSelector('.ctx-menu', { state: 'detached' });

  // Ana's row stands in Pim's own list.
  await page.click('[data-rail-orvik="o1"]');
  await page.click('[data-ux7-rowmenu="c:o1:c1"]');
  await page.click('.ctx-menu [data-cv-editnote]');
  await page.waitForSelector('[data-contact-note-editor] [data-cv-editnotesave]:disabled');
  for (const colorScheme of ['light', 'dark']) {
    await inTheme(page, colorScheme);
    await animationFrames(page);
    for (const faint of await faintTexts(page, '[data-contact-note-editor] .modal-actions')) {
      found.push(`${colorScheme} note editor: ${faint}`);
    }
  }
  assert.deepEqual(found, []);
  await page.close();
});
