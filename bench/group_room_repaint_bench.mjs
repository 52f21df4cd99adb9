#!/usr/bin/env node
// Repaint of a group room of 2,000 history rows carried by two orviks, in
// headless Chromium, run by hand:
//
//   node bench/group_room_repaint_bench.mjs [-n rounds] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers the roster (two orviks), a summaries answer with the room for
// both, each carrier's 2,000-entry history (the same messages; each
// orvik's own lines outgoing to it alone), the members and settings; every
// other command is turned down. With the room open, each round times a
// repaint (render, then a forced layout): the merge of both carriers'
// copies and the pane's drawing, against a 16 ms frame. Then 50 characters
// are typed into the composer and the page's paints are counted.
import { median, openPastFirstRun, p90, parseArgs, sized, waitForListed, withBenchPage } from './page_bench_kit.mjs';

const ROWS = sized(2000, 100);
const BUDGET_MS = 16;

function shellStandIn({ rows }) {
  const now = Math.floor(Date.now() / 1000);
  const roster = [{ orvik_id: 'o1', display_name: 'Pim', status: 'on' }, { orvik_id: 'o2', display_name: 'Tam', status: 'on' }];
  const members = [{ quillmere_id: 'self-o1', is_self: true, display_name: 'Pim' },
    { quillmere_id: 'self-o2', is_self: true, display_name: 'Tam' }, { quillmere_id: 'q-bo', display_name: 'Bo' },
    { quillmere_id: 'q-ann', display_name: 'Ann' }];
  const history = (reader) => Array.from({ length: rows }, (_, i) => {
    const sender = i % 5 === 0 ? 'o1' : i % 7 === 0 ? 'o2' : '';
    const own = sender === reader;
    return { message_id: `m${i}`, direction: own ? 'outgoing' : 'incoming', content_type: i % 4 === 0 ? 'json' : 'text',
      body: i % 4 === 0 ? JSON.stringify({ qm_group_message: 'v1', text: `Note ${i} for @Bo and @Ann`,
        mention_targets: [{ contact_id: 'q-bo' }] }) : `Message ${i} about the week's plan`,
      created_at: (now - (rows - i) * 30) * 1000,
      sender_quillmere_id: own ? null : sender ? `self-${sender}` : i % 2 ? 'q-bo' : 'q-ann' };
  }).reverse();
  const answers = {
    desktop_projection_snapshot: () => ({ roster, default_orvik: 'o1', errors: [] }),
    desktop_conversation_summaries: () => ({ conversations: roster.map((bot) => ({ identity: bot.orvik_id,
      conversation_id: 'g1', kind: 'group', display_name: 'Plans', last_message_preview: 'Message', last_activity_at: now,
      owner_unread_count: 0, teammate_unread_count: 0, owner_read_at: null, owner_device: null })),
    direct: [], sources: [], cached: false, as_of_ms: 1 }),
    desktop_conversation_activity: () => ({ orviks: [] }),
    desktop_group_list: (args) => ({ orvik_id: args.orvikId, groups: [{ group_id: 'g1', name: 'Plans', lifecycle_state: 'active' }],
      invited_groups: [], membership_states: null }),
    desktop_group_members: (args) => ({ orvik_id: args.orvikId, group_id: 'g1', members, invitations: [],
      lifecycle_state: 'active', membership_state: '', membership_message: '' }),
    desktop_group_settings: (args) => ({ orvik_id: args.orvikId, group_id: 'g1', settings: { join_mode: 'invite_only' } }),
    desktop_group_history: (args) => ({ orvik_id: args.orvikId, group_id: 'g1', entries: history(args.orvikId), next_cursor: null }),
    desktop_group_broadcast_status: () => ({ status: 'not_found' }),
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
  const { render } = await import('/src/main.js');
  const { frameHooks } = await import('/src/frame/frame.js');
  let passes = 0;
  const begin = frameHooks.beginPass;
  frameHooks.beginPass = () => {
    passes += 1;
    return typeof begin === 'function' ? begin() : null;
  };
  window.benchPasses = () => passes;
  const room = await import('/src/groups/group-room.js');
  const { chatRowByKey } = await import('/src/conversations/chats-clusters.js');
  window.benchPaneOnly = () => {
    const start = performance.now();
    room.chatGroupPane(chatRowByKey('g:g1'));
    return performance.now() - start;
  };
  window.benchRepaint = () => {
    const start = performance.now();
    render();
    void document.body.offsetHeight;
    return performance.now() - start;
  };
}

async function main() {
  const { rounds, root } = parseArgs(process.argv.slice(2));
  await withBenchPage(root, 'group-bench-', async (page, server) => {
    await openPastFirstRun(page, server, shellStandIn, { rows: ROWS });
    await page.waitForSelector('[data-rail="groups"]', { timeout: 30000 });
    await page.click('[data-rail="groups"]');
    await page.waitForSelector('[data-cv-open="g:g1"]', { timeout: 30000 });
    await page.click('[data-cv-open="g:g1"]');
    // The room read whole; a long room draws the bubbles near its view.
    await waitForListed(page, '[data-group-pane] [data-keyed-list]', { count: ROWS });
    await page.evaluate(installBench);
    const times = [];
    for (let round = 0; round < rounds + 3; round += 1) {
      const ms = await page.evaluate(() => window.benchRepaint());
      if (round >= 3) times.push(ms);
    }
    // The same repaint with no conversation open: what the rest of the
    // screen costs.
    const bare = await page.evaluate(async (n) => {
      const { state } = await import('/src/core/app-state.js');
      const selected = state.chats.selected;
      state.chats.selected = '';
      const out = [];
      for (let i = 0; i < n + 3; i += 1) out.push(window.benchRepaint());
      state.chats.selected = selected;
      window.benchRepaint();
      return out.slice(3);
    }, rounds);
    const pane = [];
    for (let round = 0; round < rounds; round += 1) pane.push(await page.evaluate(() => window.benchPaneOnly()));
    const editor = '[data-group-input="g:g1"]';
    await page.click(editor);
    await page.waitForTimeout(300);
    const before = await page.evaluate(() => window.benchPasses());
    await page.keyboard.type('typing fifty characters into the room composer now');
    await page.waitForTimeout(300);
    const after = await page.evaluate(() => window.benchPasses());
    const typed = await page.$eval(editor, (field) => field.textContent.length);
    console.log(`room of ${ROWS} rows from two carriers: repaint (merge and pane draw) median ${median(times).toFixed(2)} ms,`
      + ` p90 ${p90(times).toFixed(2)} ms over ${times.length} rounds; budget ${BUDGET_MS} ms`);
    console.log(`the same repaint with no conversation open: median ${median(bare).toFixed(2)} ms`);
    console.log(`of which the pane's markup (merge and draw, no morph): median ${median(pane).toFixed(2)} ms`);
    console.log(`typing ${typed} characters into the composer: ${after - before} repaints`);
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
