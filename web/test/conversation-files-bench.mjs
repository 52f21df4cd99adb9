// By-hand bench, not a test: in headless Chromium against the stand-in, a
// conversation of 2,000 files (Ana's, beside her few messages) and the
// repaint after one of its rows changes, as a median (budget 100 ms), and
// after a fresh read of all of them.
//   QUILLMERE_BIN_DIR=<build>/bin node --test web/test/conversation-files-bench.mjs
import { test } from 'node:test';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { openContact, session, standinDataDir, useContactConversation } from './contact-conversation-fixture.js';

useContactConversation();

const ROWS = 2000;
const now = Math.floor(Date.now() / 1000);

function seed() {
  const rows = Array.from({ length: ROWS }, (_, i) => ({
    transfer_id: `t${i}`, direction: i % 2 ? 'incoming' : 'outgoing', file_name: `report-${i}.pdf`,
    file_size: 10_000 + i, status: 'completed', created_at: now - (ROWS - i) * 60,
    send_quota: i % 2 ? null : { net_bytes_per_copy: 10_000, legs_total: 1, legs_charged: 1, charged_bytes: 10_000,
      path: 'official', wait: null, resets_at_unix_secs: null, completed: true, via_home: null },
  }));
  writeFileSync(path.join(standinDataDir(), 'transfers.json'), JSON.stringify({ transfers: { c1: rows }, offers: [] }));
}

test('2,000-file conversation: one repaint after a row changes', { timeout: 180000 }, async () => {
  const page = session.page;
  seed();
  await openContact('c1');
  await page.waitForFunction((n) => document.querySelectorAll('[data-conversation-file-row]').length === n, ROWS,
    { timeout: 60000 });
  const figures = await page.evaluate(async () => {
    const { state } = await import('/src/core/app-state.js');
    const { render } = await import('/src/frame/frame.js');
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const stream = () => document.querySelector('[data-contacts-stream]');
    const entry = state.contactFiles['o1::c1'];
    const repaint = [];
    for (let i = 0; i < 21; i += 1) {
      // The daemon's answer is a new list; one row has moved on.
      entry.rows = entry.rows.map((row, at) => (at === i ? { ...row, status: 'failed', next_step: `Try again ${i}.` } : row));
      const start = performance.now();
      render();
      void stream().scrollHeight;
      repaint.push(performance.now() - start);
      await frame();
    }
    // A fresh answer of the daemon: every row is a new object.
    const reread = [];
    for (let i = 0; i < 11; i += 1) {
      entry.rows = entry.rows.map((row) => ({ ...row }));
      const start = performance.now();
      render();
      void stream().scrollHeight;
      reread.push(performance.now() - start);
      await frame();
    }
    return { rows: stream().querySelectorAll('[data-conversation-file-row]').length, repaintMs: median(repaint),
      rereadMs: median(reread) };
  });
  console.log(`file rows drawn: ${figures.rows}`);
  console.log(`one repaint after a file row changed (markup, morph and layout): ${figures.repaintMs.toFixed(2)} ms`
    + ' median of 21 (budget 100 ms)');
  console.log(`one repaint after a fresh read of all 2,000 rows: ${figures.rereadMs.toFixed(2)} ms median of 11`);
});
