#!/usr/bin/env node
// Repaint of the Chats › All list while its search matches 2,000 contact
// rows, in headless Chromium, run by hand:
//
//   node bench/chats_search_repaint_bench.mjs [-n rounds] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers the roster (seven orviks), a summaries answer of 2,000 contact
// conversations whose names all hold "match", and an empty activity probe;
// every other command is turned down. With "match" typed in the search
// field, each round times a repaint (render, then a forced layout) on the
// page's clock: one where nothing changed (what a tick's repaint costs) and
// one where one row's preview changed. Printed: medians and p90 in ms.
import { median, openPastFirstRun, p90, parseArgs, sized, withBenchPage } from './page_bench_kit.mjs';

const ROWS = sized(2000, 100);

const ROSTER = Array.from({ length: 7 }, (_, i) => ({ orvik_id: `orvik-${i + 1}`,
  display_name: ['Scout', 'Ledger', 'Harbor', 'Quill', 'Atlas', 'Mosaic', 'Tern'][i], status: i < 3 ? 'on' : 'off' }));

function shellStandIn({ roster, rows }) {
  const now = Math.floor(Date.now() / 1000);
  const conversations = Array.from({ length: rows }, (_, i) => ({
    identity: roster[i % roster.length].orvik_id, conversation_id: `contact-${i}`, kind: 'contact',
    display_name: `Match ${i}`, last_message_preview: `Message ${i}`, last_activity_at: now - i * 60,
    owner_unread_count: i % 3, teammate_unread_count: 0, owner_read_at: null, owner_device: null,
  }));
  window.benchSummaries = { conversations, direct: roster.map((row) => ({ identity: row.orvik_id, owner_unread: 1,
    owner_read_at: null, last_activity_at: now, last_message_preview: 'Hello' })), sources: [], cached: false, as_of_ms: 1 };
  window.QuillmereShell = {
    core: {
      invoke: (command) => {
        if (command === 'desktop_projection_snapshot') return Promise.resolve({ roster, default_orvik: roster[0].orvik_id, errors: [] });
        if (command === 'desktop_conversation_summaries') return Promise.resolve(window.benchSummaries);
        if (command === 'desktop_conversation_activity') return Promise.resolve({ orviks: [] });
        return Promise.reject(new Error('Not answered in this bench.'));
      },
    },
    event: { listen: async () => () => {} },
  };
}

async function installBench(rowCount) {
  const { state, render } = await import('/src/main.js');
  const field = document.getElementById('chatSearchInput');
  field.value = 'match';
  field.dispatchEvent(new Event('input', { bubbles: true }));
  // A long list draws the rows near its view; the others stand in gaps, still in the list.
  const { windowedPlaces } = await import('/src/frame/list-window.js');
  const body = document.querySelector('.list-pane .chat-list-body');
  const places = windowedPlaces(body);
  const listed = places ? places.filter((place) => place.key.startsWith('row:c:')).length
    : document.querySelectorAll('.list-pane [data-cv-row^="c:"]').length;
  if (listed !== rowCount) throw new Error(`the search listed ${listed} contact rows`);
  let turn = 0;
  const timed = (step) => {
    const start = performance.now();
    step();
    void document.body.offsetHeight;
    return performance.now() - start;
  };
  window.benchSteps = {
    same: () => timed(() => render()),
    one: () => timed(() => {
      turn += 1;
      const rows = window.benchSummaries.conversations;
      const at = (turn * 97) % rows.length;
      rows[at] = { ...rows[at], last_message_preview: `Changed ${turn}` };
      state.chats.summaries = { ...window.benchSummaries, conversations: [...rows] };
      render();
    }),
  };
}

async function main() {
  const { rounds, root } = parseArgs(process.argv.slice(2));
  await withBenchPage(root, 'chats-bench-', async (page, server) => {
    await openPastFirstRun(page, server, shellStandIn, { roster: ROSTER, rows: ROWS });
    await page.waitForFunction(() => document.querySelectorAll('.list-pane [data-cv-row^="dl:"]').length === 7,
      null, { timeout: 30000 });
    await page.evaluate(installBench, ROWS);
    const times = { same: [], one: [] };
    for (let round = 0; round < rounds + 3; round += 1) {
      for (const kind of Object.keys(times)) {
        const ms = await page.evaluate((name) => window.benchSteps[name](), kind);
        if (round >= 3) times[kind].push(ms);
      }
    }
    for (const [kind, list] of Object.entries(times)) {
      const label = kind === 'same' ? 'repaint, nothing changed' : 'repaint, one row changed';
      console.log(`${label}: median ${median(list).toFixed(2)} ms, p90 ${p90(list).toFixed(2)} ms (${list.length} rounds, ${ROWS} matching rows)`);
    }
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
