#!/usr/bin/env node
// A contact conversation of 2,000 messages in headless Chromium, run by hand:
//
//   node bench/contact_stream_bench.mjs [-n rounds] [--profile] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers the roster (one orvik), the summaries with two contact
// conversations (Ana, three messages; Bo, 2,000), the contact list and each
// contact's history; every other command is turned down. Timed, each as a
// median: opening Bo's conversation from Ana's (the stream's markup, the
// morph and a forced layout, and to the next frame), and one repaint after a
// new message arrived (markup, morph and layout; budget 16 ms). With
// `--profile` the repaints run under the browser's sampling profiler and
// the functions that took the most time of their own are listed.
import { median, openPastFirstRun, p90, parseArgs, sized, topSelfTimes, waitForListed, withBenchPage } from './page_bench_kit.mjs';

const ROWS = sized(2000, 100);
const BUDGET_MS = 16;

function shellStandIn({ rows }) {
  const now = Math.floor(Date.now() / 1000);
  const roster = [{ orvik_id: 'o1', display_name: 'Pim', status: 'on' }];
  const contacts = [{ contact_id: 'c1', name: 'Ana', name_source: 'peer_display_name' },
    { contact_id: 'c2', name: 'Bo', name_source: 'peer_display_name' }];
  // Newest first, as a daemon pages them; runs of one sender, a few days.
  const messages = (contactId, count) => Array.from({ length: count }, (_, i) => ({
    message_id: `${contactId}-m${i}`, contact_id: contactId, direction: i % 3 === 0 ? 'outgoing' : 'incoming',
    content_type: 'text', body: `Message ${i} about the plans for the week, with a few more words to wrap.`,
    created_at: now - (count - i) * 240, delivery_state: i % 3 === 0 ? 'read' : '',
  })).reverse();
  const histories = { c1: messages('c1', 3), c2: messages('c2', rows) };
  const summary = (contactId, name) => ({ identity: 'o1', conversation_id: contactId, kind: 'contact', display_name: name,
    last_message_preview: 'Message', last_activity_at: now, owner_unread_count: 0, teammate_unread_count: 0,
    owner_read_at: null, owner_device: null });
  const answers = {
    desktop_projection_snapshot: () => ({ roster, default_orvik: 'o1', errors: [] }),
    desktop_conversation_summaries: () => ({ conversations: [summary('c1', 'Ana'), summary('c2', 'Bo')], direct: [],
      sources: [], cached: false, as_of_ms: 1 }),
    desktop_conversation_activity: () => ({ orviks: [] }),
    desktop_contact_list: () => ({ contacts }),
    desktop_contact_history: (args) => ({ messages: histories[args.contactId] ?? [], connection_events: [],
      skill_activities: [], file_offer_activities: [] }),
  };
  window.QuillmereShell = {
    core: {
      invoke: (command, args) => (answers[command] ? Promise.resolve(answers[command](args ?? {}))
        : Promise.reject(new Error('Not answered in this bench.'))),
    },
    event: { listen: async () => () => {} },
  };
}

async function installBench() {
  const { state } = await import('/src/core/app-state.js');
  const { render } = await import('/src/frame/frame.js');
  const stream = () => document.querySelector('[data-contacts-stream]');
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  window.benchOpen = async () => {
    state.chats.selected = 'c:o1:c1';
    render();
    await frame();
    const start = performance.now();
    state.chats.selected = 'c:o1:c2';
    render();
    void stream().scrollHeight;
    const laidOut = performance.now() - start;
    await frame();
    return { laidOut, toFrame: performance.now() - start };
  };
  let sent = 0;
  window.benchNewMessage = async () => {
    const entry = state.contactHistory['o1::c2'];
    const newest = Math.max(...entry.rows.map((row) => Number(row.created_at) || 0));
    sent += 1;
    entry.rows = [{ message_id: `bench-${sent}`, contact_id: 'c2', direction: 'incoming', body: `Bench ${sent}`,
      content_type: 'text', created_at: newest + 30 }, ...entry.rows];
    const start = performance.now();
    render();
    void stream().scrollHeight;
    const ms = performance.now() - start;
    await frame();
    return ms;
  };
  window.benchRows = () => stream()?.querySelectorAll('[data-cv-mid]').length ?? 0;
}

async function main() {
  const args = process.argv.slice(2);
  const profiling = args.includes('--profile');
  const { rounds, root } = parseArgs(args.filter((arg) => arg !== '--profile'), 21);
  await withBenchPage(root, 'contact-stream-bench-', async (page, server) => {
    await openPastFirstRun(page, server, shellStandIn, { rows: ROWS });
    await page.evaluate(async () => {
      const { state } = await import('/src/core/app-state.js');
      const { render } = await import('/src/frame/frame.js');
      state.view = 'chats';
      state.chats.selected = 'c:o1:c2';
      render();
    });
    // The stream read whole; a long stream draws the rows near its view.
    await waitForListed(page, '[data-contacts-stream] [data-keyed-list]', { count: ROWS });
    await page.evaluate(installBench);
    const laidOut = [];
    const toFrame = [];
    for (let round = 0; round < Math.max(3, Math.floor(rounds / 2)) + 2; round += 1) {
      const figures = await page.evaluate(() => window.benchOpen());
      if (round < 2) continue;
      laidOut.push(figures.laidOut);
      toFrame.push(figures.toFrame);
    }
    const session = profiling ? await page.context().newCDPSession(page) : null;
    if (session) {
      await session.send('Profiler.enable');
      await session.send('Profiler.setSamplingInterval', { interval: 100 });
      await session.send('Profiler.start');
    }
    const repaint = [];
    for (let round = 0; round < rounds + 2; round += 1) {
      const ms = await page.evaluate(() => window.benchNewMessage());
      if (round >= 2) repaint.push(ms);
    }
    const drawn = await page.evaluate(() => window.benchRows());
    console.log(`rows drawn: ${drawn}`);
    console.log(`open a ${ROWS}-message conversation (stream markup, morph, layout): median ${median(laidOut).toFixed(2)} ms,`
      + ` p90 ${p90(laidOut).toFixed(2)} ms; to the next frame: median ${median(toFrame).toFixed(2)} ms`);
    console.log(`one repaint after a new message (markup, morph, layout): median ${median(repaint).toFixed(2)} ms,`
      + ` p90 ${p90(repaint).toFixed(2)} ms over ${repaint.length} rounds; budget ${BUDGET_MS} ms`);
    if (session) {
      const { profile } = await session.send('Profiler.stop');
      console.log('most time of their own during the repaints:');
      for (const [name, ms] of topSelfTimes(profile)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${name}`);
    }
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
