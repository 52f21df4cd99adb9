// End to end: files kept aside in Ana's conversation, in headless Chromium
// through the page host and the real command handler, against a stand-in
// daemon holding them for orvik "o1". A row with exactly one matching held
// item offers Keep it and Delete it; Delete it asks once before anything
// reaches the daemon; Keep it ends on the kept sentence with Show in folder;
// a row that two held items could be offers nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { openContact, session, standinDataDir, toolCalls, useContactConversation } from './contact-conversation-fixture.js';

useContactConversation();

const NOW_SECS = Math.floor(Date.now() / 1000);
const held = (id, name, size) => ({ transfer_id: id, direction: 'incoming', file_name: name, file_size: size,
  status: 'quarantined', progress: null, created_at: NOW_SECS - 90 });
const item = (id, name, size) => ({ item_id: id, original_name: name, file_size: size, status: 'quarantined' });
const row = (id) => `[data-conversation-file-row][data-conversation-file-transfer="${id}"]`;
const keysOf = (page, id) => page.$$eval(`${row(id)} [data-cv-holdaction]`, (keys) => keys.map((key) => key.textContent));
const textOf = (page, id) => page.textContent(row(id));

test('one held item gives its row Keep it and Delete it; two of the same name and size give none',
  { timeout: 120000 }, async () => {
    const page = session.page;
    const incoming = path.join(standinDataDir(), 'transfers', 'incoming');
    mkdirSync(incoming, { recursive: true });
    writeFileSync(path.join(incoming, 'report.pdf'), 'twelve bytes');
    writeFileSync(path.join(standinDataDir(), 'transfers.json'), JSON.stringify({
      transfers: { c1: [held('t1', 'report.pdf', 12), held('t2', 'twin.txt', 5)] }, offers: [] }));
    writeFileSync(path.join(standinDataDir(), 'quarantine.json'), JSON.stringify({
      items: [item('q1', 'report.pdf', 12), item('q2', 'twin.txt', 5), item('q3', 'twin.txt', 5)] }));
    await openContact('c1');

    await page.waitForSelector(`${row('t1')} [data-cv-holdaction]`, { timeout: 30000 });
    assert.deepEqual(await keysOf(page, 't1'), ['Keep it', 'Delete it']);
    assert.match(await textOf(page, 't1'), /Ana sent this\. Keeping it saves the file on this computer\./);
    assert.deepEqual(await keysOf(page, 't2'), []);
    assert.match(await textOf(page, 't2'), /More than one file kept aside could be this one/);
    assert.equal(toolCalls('quarantine_list').length, 1);

    // Delete it only asks.
    await page.click(`${row('t1')} [data-cv-holdaction="delete"]`);
    await page.waitForSelector(`${row('t1')} [data-cv-holdaction="delete-confirm"]`, { timeout: 10000 });
    assert.deepEqual(await keysOf(page, 't1'), ['Delete for good', 'Cancel']);
    assert.match(await textOf(page, 't1'), /Deleting it removes the file from this computer for good\./);
    assert.equal(toolCalls('quarantine_delete').length, 0);
    await page.click(`${row('t1')} [data-cv-holdaction="cancel"]`);
    await page.waitForSelector(`${row('t1')} [data-cv-holdaction="keep"]`, { timeout: 10000 });

    await page.click(`${row('t1')} [data-cv-holdaction="keep"]`);
    await page.waitForSelector(`${row('t1')} [data-cv-holdaction="reveal"]`, { timeout: 20000 });
    assert.deepEqual(await keysOf(page, 't1'), ['Show in folder']);
    assert.match(await textOf(page, 't1'), /You kept this file\. It is saved on this computer\./);
    assert.deepEqual(toolCalls('quarantine_release').map((entry) => entry.arguments), [{ item_id: 'q1' }]);
    assert.equal(toolCalls('confirm').at(-1).arguments.user_response_text, 'yes');
    assert.equal(toolCalls('quarantine_delete').length, 0);
    assert.ok(!existsSync(path.join(incoming, 'report.pdf')));
    assert.equal(readFileSync(path.join(standinDataDir(), 'released', 'report.pdf'), 'utf8'), 'twelve bytes');

    // After the forced re-read the daemon's own "released" keeps the row kept.
    // (the first read, the command's own read-back, the page's forced re-read).
    await until(() => toolCalls('quarantine_list').length >= 3, 'the forced re-read', { pollMs: 100 });
    assert.equal(toolCalls('quarantine_list').length, 3);
    await page.waitForTimeout(300);
    assert.deepEqual(await keysOf(page, 't1'), ['Show in folder']);
    assert.deepEqual(await keysOf(page, 't2'), []);
  });
