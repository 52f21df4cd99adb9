// End to end: a conversation's files in headless Chromium, through the page
// host and the real command handler, against a stand-in daemon keeping the
// transfers and offers of orvik "o1": a moving file is re-read twice and no
// more, an offer card turns into its saved row after Accept, whose file it offers, and a saved row
// that never shows leaves the card with Check again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { ACCEPTED_READBACK_DEADLINE_MS } from '../src/core/transfer-presentation.js';
import { openContact, script, session, standinDataDir, toolCalls, useContactConversation } from './contact-conversation-fixture.js';

useContactConversation();
let page;

const NOW_SECS = Math.floor(Date.now() / 1000);
const seed = (store) => writeFileSync(path.join(standinDataDir(), 'transfers.json'), JSON.stringify(store));
const stored = () => JSON.parse(readFileSync(path.join(standinDataDir(), 'transfers.json'), 'utf8'));
const listReads = () => toolCalls('transfer_list').filter((entry) => entry.arguments?.contact_id === 'c1');
const card = (id) => `.msg[data-conversation-file-card="${id}"]:not([data-conversation-file-row])`;

test('a moving file is read again about 4 s and 12 s after the answer that showed it, then no more',
  { timeout: 90000 }, async () => {
    page = session.page;
    seed({ transfers: { c1: [{ transfer_id: 't1', direction: 'outgoing', file_name: 'plan.pdf', file_size: 2048,
      status: 'streaming', progress: 0.25, created_at: NOW_SECS - 30 }] }, offers: [] });
    await openContact('c1');
    const row = '[data-conversation-file-row][data-conversation-file-transfer="t1"]';
    await page.waitForSelector(row, { timeout: 20000 });
    assert.match(await page.textContent(`${row} .v7-file-detail`), /^2\.0 KB · Sending$/);
    assert.equal(await page.getAttribute(`${row} .v7-file-progress`, 'aria-label'), '512 B of 2.0 KB');
    // Opening reads once, and a forced ask during that read owes one more, paced by the lane;
    // that second read follows the first's answer, which a loaded machine can delay past 3 s.
    const first = listReads()[0].at_ms;
    await page.waitForTimeout(18_000);
    const later = listReads().map((entry) => entry.at_ms - first).filter((ms) => ms > 3_500);
    assert.equal(later.length, 2, `re-reads at ${later.join(', ')} ms`);
    assert.ok(later[0] > 3_500 && later[0] < 7_000, `first re-read at ${later[0]} ms`);
    assert.ok(later[1] > 11_500 && later[1] < 15_000, `second re-read at ${later[1]} ms`);
  });

test('Accept on an offer card: "File saved", and the card gives way to the saved row of the confirmed transfer',
  { timeout: 90000 }, async () => {
    page = session.page;
    seed({ transfers: { c1: [] }, offers: [{ offer_id: 'o1', file_name: 'notes.txt', size_bytes: 1200, contact_id: 'c1',
      from: 'Ana' }] });
    // The open conversation keeps its orvik's offers fresh every few seconds.
    await page.waitForSelector(card('o1'), { timeout: 15000 });
    assert.match(await page.textContent(`${card('o1')} .v7-file-detail`), /Waiting for your decision$/);
    await page.click(`${card('o1')} [data-transfer-decide="accept"]`);
    await page.waitForFunction(() => document.querySelector('[data-component="Toast"] h3')?.textContent === 'File saved',
      null, { timeout: 15000 });
    const saved = stored().transfers.c1.at(-1).transfer_id;
    assert.match(saved, /^t-/);
    assert.deepEqual(toolCalls('transfer_status').map((entry) => entry.arguments), [{ transfer_id: saved }]);
    const row = `[data-conversation-file-row][data-conversation-file-transfer="${saved}"]`;
    await page.waitForSelector(row, { timeout: 15000 });
    assert.equal(await page.getAttribute(row, 'data-conversation-file-card'), 'o1');
    assert.equal(await page.$(card('o1')), null);
    assert.match(await page.textContent(`${row} .v7-file-detail`), /Saved$/);
    // The daemon saved the checked file, so the saved row offers it, never "no longer on this computer".
    await page.waitForSelector(`${row} [data-cv-fileaction="open"]`, { state: 'attached', timeout: 15000 });
    assert.doesNotMatch(await page.textContent(row), /no longer on this computer/);
  });

test('when the saved row never shows, the card reads "Saved — actions aren\'t ready yet" with Check again',
  { timeout: 90000 }, async () => {
    page = session.page;
    const before = stored();
    seed({ ...before, offers: [{ offer_id: 'o2', file_name: 'late.txt', size_bytes: 10, contact_id: 'c1' }] });
    await page.waitForSelector(card('o2'), { timeout: 15000 });
    // Every read answers, but without the new row.
    script([{ tool: 'transfer_list', payload: { contact_id: 'c1', transfers: [] } }]);
    await page.click(`${card('o2')} [data-transfer-decide="accept"]`);
    const pressed = Date.now();
    // The accept itself landed: its toast shows before the read-back gives up (and may be gone after).
    await page.waitForFunction(() => document.querySelector('[data-component="Toast"] h3')?.textContent === 'File saved',
      null, { timeout: 15000 });
    await page.waitForFunction((sel) => /Saved — actions aren.t ready yet/.test(document.querySelector(sel)?.textContent ?? ''),
      card('o2'), { timeout: 15000 });
    const took = Date.now() - pressed;
    // The schedule's waits come first; then the read-back's own deadline ends it even when
    // reads are slow, so the card turns no later than that deadline plus the page's own latency.
    assert.ok(took > 4_000, `gave up only after the schedule, at ${took} ms`);
    assert.ok(took < ACCEPTED_READBACK_DEADLINE_MS + 4_000, `gave up after ${took} ms`);
    assert.equal(await page.textContent(`${card('o2')} [data-transfer-readback-retry="o2"]`), 'Check again');
    assert.equal(await page.$(`${card('o2')} [data-transfer-decide]`), null);
    script([]);
  });
