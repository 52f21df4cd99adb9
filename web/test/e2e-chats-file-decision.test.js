// End to end in headless Chromium, through the page host and the real command
// handler, against a stand-in daemon whose contact Ana has offered o1 a file
// that waits for the owner's decision: the Chats list tells it before Ana's
// conversation has ever been opened. In All, o1's row reads Ana's name and
// "1 file needs your decision" in amber with the count 1, and the rail counts
// it on o1; with a long name for Ana, what waits still reads whole at the two
// window sizes an owner meets most.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { session, toolCalls, useContactConversation } from './contact-conversation-fixture.js';

const ANA = 'Ana Beatriz Okonkwo-Lindqvist';

useContactConversation({
  seed: (dataDir) => {
    writeFileSync(path.join(dataDir, 'transfers.json'), JSON.stringify({ transfers: {},
      offers: [{ offer_id: 'of-1', file_name: 'plan.pdf', size_bytes: 2048, contact_id: 'c1', from: 'Ana' }] }));
    const file = path.join(dataDir, 'conversations.json');
    const record = JSON.parse(readFileSync(file, 'utf8'));
    for (const row of record.conversations) if (row.conversation_id === 'c1') row.display_name = ANA;
    writeFileSync(file, JSON.stringify(record));
  },
});

test('a waiting file offer shows on the orvik\'s All row and the rail without its conversation being opened',
  { timeout: 90000 }, async () => {
    const { page } = session;
    // Once o1's daemon serves, the owner comes to Chats from another screen.
    await page.waitForFunction(async () => (await import('/src/core/app-state.js')).state.workspaceSubscription?.state
      === 'current', null, { timeout: 30000 });
    await page.click('.nav-item[data-nav="desktop"]');
    await page.click('.nav-item[data-nav="chats"]');
    const row = '[data-cv-row="dl:o1"]';
    await page.waitForFunction(([sel, name]) => document.querySelector(`${sel} .chat-row-sub`)?.textContent
      === `${name}: 1 file needs your decision`, [row, ANA], { timeout: 30000 });
    const seen = await page.evaluate((sel) => {
      const shown = document.querySelector(sel);
      return {
        amber: shown.querySelector('.chat-row-sub').classList.contains('amber'),
        count: shown.querySelector('.chat-badge.waiting')?.textContent,
        rail: document.querySelector('[data-rail-orvik="o1"] .nav-badge')?.textContent,
        selected: document.querySelector('.chat-row.selected')?.getAttribute('data-cv-row'),
      };
    }, row);
    assert.deepEqual(seen, { amber: true, count: '1', rail: '1', selected: 'dl:o1' });
    // What waits is drawn inside the row's line, not cut by its end.
    for (const size of [{ width: 1440, height: 900 }, { width: 960, height: 640 }]) {
      await page.setViewportSize(size);
      await page.waitForFunction(([width, sel]) => window.innerWidth === width && document.querySelector(sel), [size.width, row]);
      const fits = await page.evaluate((sel) => {
        const line = document.querySelector(`${sel} .chat-row-sub`);
        const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
        let node = walker.nextNode();
        while (node && !node.data.includes('1 file')) node = walker.nextNode();
        const range = document.createRange();
        range.setStart(node, node.data.indexOf('1 file'));
        range.setEnd(node, node.data.length);
        const [words, box] = [range.getBoundingClientRect(), line.getBoundingClientRect()];
        return { inside: words.left >= box.left - 0.5 && words.right <= box.right + 0.5, words: words.right, line: box.right };
      }, row);
      assert.ok(fits.inside, `at ${size.width}x${size.height} the decision is cut: ${JSON.stringify(fits)}`);
    }
    // Ana's conversation was never read: the list learned of the offer from the orvik's offers alone.
    assert.deepEqual(toolCalls('message_history').filter((entry) => entry.request.includes('"c1"')), []);
  });
