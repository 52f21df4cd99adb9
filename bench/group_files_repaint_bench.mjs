#!/usr/bin/env node
// Repaint of a group room holding 1,000 file cards, in headless Chromium,
// run by hand:
//
//   node bench/group_files_repaint_bench.mjs [-n rounds] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers the roster (one orvik), the summaries with the room, a history
// of 1,000 file cards shared by other members (every tenth one the
// orvik's own), the member's 1,000 file rows, each card's resource and
// status; every other command is turned down. With the room open and
// every card read, each round times a repaint (render, then a forced
// layout) against a 16 ms frame, first with nothing changed, then after a
// card changed, when every card is drawn again.
import { median, openPastFirstRun, p90, parseArgs, sized, waitForListed, withBenchPage } from './page_bench_kit.mjs';

const CARDS = sized(1000, 50);
const BUDGET_MS = 16;

function shellStandIn({ cards }) {
  const now = Math.floor(Date.now() / 1000);
  const roster = [{ orvik_id: 'o1', display_name: 'Pim', status: 'on' }];
  const members = [{ quillmere_id: 'self-o1', is_self: true, display_name: 'Pim' }, { quillmere_id: 'q-bo', display_name: 'Bo' }];
  const fanout = (i) => `${i.toString(16).padStart(8, '0')}-file`;
  const states = ['available', 'receiving', 'complete', 'waiting_upload'];
  const history = Array.from({ length: cards }, (_, i) => {
    const own = i % 10 === 0;
    return { message_id: `m${i}`, direction: own ? 'outgoing' : 'incoming', content_type: 'json',
      body: '', attachment: { version: 'v2', kind: 'file', fanout_id: fanout(i), file_name: `report-${i}.pdf`,
        file_size: 100000 + i, store: 'uploading', share_expires_at_ms: (now + 80000) * 1000 },
      created_at: (now - (cards - i) * 30) * 1000, sender_quillmere_id: own ? null : 'q-bo' };
  }).reverse();
  const files = Array.from({ length: cards }, (_, i) => ({ fanout_id: fanout(i), file_name: `report-${i}.pdf`,
    file_size: 100000 + i, counted_bytes: 100000 + i, sharer: 'Bo', share_expires_at: now + 80000,
    state: states[i % 4], stored: true, received_bytes: i % 4 === 1 ? 5000 : null }));
  const answers = {
    desktop_projection_snapshot: () => ({ roster, default_orvik: 'o1', errors: [] }),
    desktop_conversation_summaries: () => ({ conversations: [{ identity: 'o1', conversation_id: 'g1', kind: 'group',
      display_name: 'Plans', last_message_preview: 'File', last_activity_at: now, owner_unread_count: 0,
      teammate_unread_count: 0, owner_read_at: null, owner_device: null }], direct: [], sources: [], cached: false, as_of_ms: 1 }),
    desktop_conversation_activity: () => ({ orviks: [] }),
    desktop_group_list: () => ({ orvik_id: 'o1', groups: [{ group_id: 'g1', name: 'Plans', lifecycle_state: 'active' }],
      invited_groups: [], membership_states: null }),
    desktop_group_members: () => ({ orvik_id: 'o1', group_id: 'g1', members, invitations: [], lifecycle_state: 'active',
      membership_state: '', membership_message: '' }),
    desktop_group_settings: () => ({ orvik_id: 'o1', group_id: 'g1', settings: { join_mode: 'invite_only' } }),
    desktop_group_history: () => ({ orvik_id: 'o1', group_id: 'g1', entries: history, next_cursor: null }),
    desktop_group_broadcast_status: () => ({ status: 'not_found' }),
    desktop_group_files: () => ({ orvik_id: 'o1', group_id: 'g1', member: true, refused: 0, files }),
    desktop_group_attachment_status: (args) => (args.fanoutId ? { orvik_id: 'o1', fanout_id: args.fanoutId, group_id: 'g1',
      kind: 'file', file_share: true, file_name: 'own.pdf', file_size: 10, state: 'available', stored: true,
      share_expires_at: now + 80000, direct: { serving: 0, waiting: 0 }, upload: null } : { status: 'not_found' }),
    desktop_group_attachment_resource: (args) => {
      const i = parseInt(args.fanoutId, 16);
      const landed = i % 10 === 0 || i % 4 === 2;
      return { group_id: 'g1', fanout_id: args.fanoutId, kind: 'file', role: i % 10 === 0 ? 'sender' : 'receiver',
        file_name: `report-${i}.pdf`, file_size: 100000 + i, state: landed ? 'available' : 'downloadable',
        message: landed ? 'This file is on this computer.' : 'You can download this file.',
        actions: landed ? ['open', 'reveal', 'save_a_copy', 'share'] : ['download'], resource_ref: landed ? `rr-${i}` : null };
    },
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
  const { groupRoomHooks } = await import('/src/groups/group-room.js');
  const steady = groupRoomHooks.attachmentVersion;
  let bump = 0;
  // A repaint after a card changed draws every card again.
  window.benchCardsChanged = (on) => {
    groupRoomHooks.attachmentVersion = on ? () => { bump += 1; return -bump; } : steady;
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
  await withBenchPage(root, 'group-files-bench-', async (page, server) => {
    await openPastFirstRun(page, server, shellStandIn, { cards: CARDS });
    await page.waitForSelector('[data-rail="groups"]', { timeout: 30000 });
    await page.click('[data-rail="groups"]');
    await page.waitForSelector('[data-cv-open="g:g1"]', { timeout: 30000 });
    await page.click('[data-cv-open="g:g1"]');
    // The room read whole; a long room draws the cards near its view.
    await waitForListed(page, '[data-group-pane] [data-keyed-list]', { count: CARDS });
    // Every card's resource and the files have landed once nothing reads.
    await page.waitForFunction(() => document.querySelectorAll('[data-group-pane] [data-action="group-resource-action"]').length > 0,
      null, { timeout: 60000 });
    await page.waitForTimeout(2000);
    await page.evaluate(installBench);
    const times = [];
    for (let round = 0; round < rounds + 3; round += 1) {
      const ms = await page.evaluate(() => window.benchRepaint());
      if (round >= 3) times.push(ms);
    }
    await page.evaluate(() => window.benchCardsChanged(true));
    const redraw = [];
    for (let round = 0; round < rounds + 3; round += 1) {
      const ms = await page.evaluate(() => window.benchRepaint());
      if (round >= 3) redraw.push(ms);
    }
    console.log(`room of ${CARDS} file cards, nothing changed: repaint median ${median(times).toFixed(2)} ms,`
      + ` p90 ${p90(times).toFixed(2)} ms over ${times.length} rounds; budget ${BUDGET_MS} ms`);
    console.log(`the same room after a card changed (every card drawn again): median ${median(redraw).toFixed(2)} ms,`
      + ` p90 ${p90(redraw).toFixed(2)} ms`);
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
