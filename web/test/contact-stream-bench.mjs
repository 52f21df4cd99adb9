// By-hand bench, not a test: in headless Chromium against the stand-in,
// opening a conversation of 2,000 messages (stream markup, morph and
// layout) and one repaint after a new message, each as a median.
//   QUILLMERE_BIN_DIR=<build>/bin node --test web/test/contact-stream-bench.mjs
import { test } from 'node:test';
import { openContact, session, useContactConversation } from './contact-conversation-fixture.js';

useContactConversation();

const SETUP = `
  const { state } = await import('/src/core/app-state.js');
  const { render } = await import('/src/frame/frame.js');
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const stream = () => document.querySelector('[data-contacts-stream]');
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));`;

test('2,000-message conversation: open and one repaint after a new message', { timeout: 180000 }, async () => {
  const page = session.page;
  await openContact('c1');
  await openContact('c2');
  await page.waitForFunction(() => document.querySelectorAll('[data-contacts-stream] [data-cv-mid]').length === 2000,
    null, { timeout: 60000 });
  const figures = await page.evaluate(`(async () => {${SETUP}
    const open = [];
    const openFrame = [];
    for (let i = 0; i < 11; i += 1) {
      state.chats.selected = 'c:o1:c1';
      render();
      await frame();
      const start = performance.now();
      state.chats.selected = 'c:o1:c2';
      render();
      void stream().scrollHeight;
      open.push(performance.now() - start);
      await frame();
      openFrame.push(performance.now() - start);
    }
    const repaint = [];
    const entry = state.contactHistory['o1::c2'];
    for (let i = 0; i < 21; i += 1) {
      const newest = Math.max(...entry.rows.map((row) => Number(row.created_at) || 0));
      entry.rows = [{ message_id: 'bench' + i, contact_id: 'c2', direction: 'incoming', body: 'Bench ' + i,
        content_type: 'text', created_at: newest + 30 }, ...entry.rows];
      const start = performance.now();
      render();
      void stream().scrollHeight;
      repaint.push(performance.now() - start);
      await frame();
    }
    return { rows: stream().querySelectorAll('[data-cv-mid]').length, openMs: median(open),
      openToFrameMs: median(openFrame), repaintMs: median(repaint) };
  })()`);
  console.log(`rows drawn: ${figures.rows}`);
  console.log(`open a 2,000-message conversation (stream markup, morph and layout): ${figures.openMs.toFixed(2)} ms`
    + ` median of 11; to the next frame: ${figures.openToFrameMs.toFixed(2)} ms`);
  console.log(`one repaint after a new message (markup, morph and layout): ${figures.repaintMs.toFixed(2)} ms median of 21`
    + ' (budget 16 ms)');
});
