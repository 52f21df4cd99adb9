#!/usr/bin/env node
// One exact-read collect over an open contact conversation of 2,000
// messages, in headless Chromium, run by hand:
//
//   node bench/read_exact_collect_bench.mjs [-n rounds] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers the roster (one orvik), the summaries with one contact
// conversation, its history of 2,000 incoming messages each with an unseen
// exact-read block, a cursor write refused as needing an update, and a read
// state that names the exact capability; exact reads it leaves unanswered,
// so each round's operations stay on the wire. With the conversation open
// and painted (all 2,000 bubbles drawn, the newest in view) the ack memory
// is filled to its 2,000 keys with the messages scrolled past, and each
// round times the parts of one look apart (the visible keys read from the
// painted layout, the candidates of the history, the visible unseen items
// less those already owed, the freeze) and then one whole collect.
import { median, openPastFirstRun, p90, parseArgs, sized, waitForListed, withBenchPage } from './page_bench_kit.mjs';

const MESSAGES = sized(2000, 100);
const BUDGET_MS = 16;

function shellStandIn({ messages: messageCount }) {
  const now = Math.floor(Date.now() / 1000);
  const hex = (n) => n.toString(16).padStart(32, '0');
  const roster = [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', quillmere_id: 'q-o1', status: 'on' }];
  const messages = Array.from({ length: messageCount }, (_, i) => ({
    message_id: `m${i}`, contact_id: 'c1', direction: 'incoming', body: `Message ${i} of a long conversation`,
    content_type: 'text', created_at: now - (messageCount - i) * 30,
    read_exact: { v: 1, activity_version: hex(i + 1), seen: false },
  }));
  const answers = {
    desktop_projection_snapshot: () => ({ roster, default_orvik: 'o1', errors: [] }),
    desktop_conversation_summaries: () => ({ conversations: [{ identity: 'o1', conversation_id: 'c1', kind: 'contact',
      display_name: 'Ana', last_message_preview: messages[messages.length - 1].body, last_activity_at: now,
      owner_unread_count: messageCount, teammate_unread_count: 0, owner_read_at: null, owner_device: null }],
    direct: [], sources: [], cached: false, as_of_ms: 1 }),
    desktop_conversation_activity: () => ({ orviks: [] }),
    desktop_contact_history: () => ({ orvik_id: 'o1', contact_id: 'c1', messages }),
    desktop_conversation_read_state: () => ({ version: 1, capability: 'owner.read.exact.v1', mode: 'exact',
      store_incarnation: 'a'.repeat(32), request_epoch: 'b'.repeat(32), read_revision: '7' }),
    desktop_conversation_read_exact: () => new Promise(() => {}),
  };
  window.QuillmereShell = {
    core: {
      invoke: (command, args) => {
        if (command === 'desktop_conversation_mark_read') {
          return Promise.reject(new Error('This needs an update before it can mark messages as read.'));
        }
        return answers[command] ? Promise.resolve(answers[command](args ?? {}))
          : Promise.reject(new Error('Not answered in this bench.'));
      },
    },
    event: { listen: async () => () => {} },
  };
}

async function installBench() {
  const { state } = await import('/src/core/app-state.js');
  const exact = await import('/src/conversations/read-exact.js');
  const model = await import('/src/conversations/read-exact-model.js');
  const { chatRowByKey } = await import('/src/conversations/chats-clusters.js');
  const key = 'c:o1:c1';
  const row = () => chatRowByKey(key);
  exact.readExactEnv.render = () => {};
  const readExact = () => state.chats.readExact;
  // The ack memory holds the 2,000 newest keys: the messages scrolled past
  // and, to fill it, keys of an older fence.
  const fillAcks = (visible) => {
    const fence = readExact().byOrvik.o1.fence;
    readExact().acked = new Map();
    const old = { ...fence, requestEpoch: 'c'.repeat(32) };
    const filler = Array.from({ length: exact.READ_EXACT_ACK_LIMIT }, (_, i) => ({
      item_kind: 'message', stable_id: `old${i}`, activity_version: 'd'.repeat(32) }));
    exact.readExactRemember('o1', old, filler);
    const past = exact.readExactCandidates(row(), 'o1').filter((one) => !visible.has(`message:${one.stable_id}`))
      .map((one) => ({ item_kind: one.item_kind, stable_id: one.stable_id, activity_version: one.row.read_exact.activity_version }));
    exact.readExactRemember('o1', fence, past);
  };
  const reset = () => {
    readExact().operations = {};
    state.chats.readOverrides = {};
  };
  const time = (work) => {
    const start = performance.now();
    const out = work();
    return [performance.now() - start, out];
  };
  window.benchParts = () => {
    reset();
    const current = row();
    const fence = readExact().byOrvik.o1.fence;
    const [visibleMs, visible] = time(() => exact.readExactVisibleKeys(current));
    fillAcks(visible);
    // The same rows a look at every painted box finds.
    const scroll = document.getElementById('convoScroll');
    const view = scroll.getBoundingClientRect();
    const everyBox = [...scroll.querySelectorAll('[data-cv-mid]')].filter((one) => {
      const box = one.getBoundingClientRect();
      return box.height > 0 && box.bottom > view.top && box.top < view.bottom;
    }).length;
    const [candidatesMs, candidates] = time(() => exact.readExactCandidates(current, 'o1'));
    const [itemsMs, items] = time(() => model.readExactVisibleItems({ conversationKind: 'contact', candidates, visible })
      .filter((item) => !exact.readExactAlreadyOwed('o1', fence, item)));
    const [freezeMs, operations] = time(() => model.freezeReadExactOperations({ orvikId: 'o1', conversationKind: 'contact',
      conversationId: 'c1', fence, items, mintOperationId: exact.readExactMintOperationId }));
    reset();
    const [collectMs] = time(() => exact.readExactCollect(key));
    const sentItems = Object.values(readExact().operations).reduce((sum, entry) => sum + entry.op.items.length, 0);
    return { everyBox, visibleMs, candidatesMs, itemsMs, freezeMs, collectMs, visible: visible.size, candidates: candidates.length,
      items: items.length, operations: operations.length, sentItems, acked: readExact().acked.size };
  };
}

async function main() {
  const { rounds, root } = parseArgs(process.argv.slice(2));
  await withBenchPage(root, 'read-exact-collect-bench-', async (page, server) => {
    await openPastFirstRun(page, server, shellStandIn, { messages: MESSAGES });
    await page.waitForSelector('[data-rail-orvik="o1"]', { timeout: 30000 });
    await page.click('[data-rail-orvik="o1"]');
    await page.waitForSelector('[data-cv-open="c:o1:c1"]', { timeout: 30000 });
    await page.click('[data-cv-open="c:o1:c1"]');
    // The stream read whole; a long stream draws the rows near its view.
    await waitForListed(page, '#convoScroll [data-keyed-list]', { count: MESSAGES });
    // The refused cursor write made the page ask the read state; the carrier is exact once it answered. The
    // test is synchronous: a promise would count as an answer at once.
    await page.evaluate(async () => { window.benchState = (await import('/src/core/app-state.js')).state; });
    await page.waitForFunction(() => window.benchState.chats.readExact?.byOrvik?.o1?.mode === 'exact', null,
      { timeout: 30000 });
    await page.mouse.move(1100, 400);
    await page.evaluate(installBench);
    const parts = { visibleMs: [], candidatesMs: [], itemsMs: [], freezeMs: [], collectMs: [] };
    let shape = null;
    for (let round = 0; round < rounds + 3; round += 1) {
      const one = await page.evaluate(() => window.benchParts());
      shape = one;
      if (round < 3) continue;
      for (const key of Object.keys(parts)) parts[key].push(one[key]);
    }
    if (!shape.visible || shape.sentItems !== shape.items || shape.everyBox !== shape.visible) throw new Error(`nothing to measure: ${JSON.stringify(shape)}`);
    const line = (label, list) => `${label}: median ${median(list).toFixed(2)} ms, p90 ${p90(list).toFixed(2)} ms`;
    console.log(`Exact-read collect over ${MESSAGES} painted messages, ack memory at ${shape.acked} keys, ${rounds} rounds`
      + ` (${shape.visible} visible keys, ${shape.candidates} candidates, ${shape.items} items frozen into`
      + ` ${shape.operations} operation${shape.operations === 1 ? '' : 's'})`);
    console.log(line('visible keys (painted layout)', parts.visibleMs));
    console.log(line('candidates of the history', parts.candidatesMs));
    console.log(line('visible unseen items less those owed', parts.itemsMs));
    console.log(line('freeze', parts.freezeMs));
    console.log(`${line('one whole collect', parts.collectMs)} (budget ${BUDGET_MS} ms)`);
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
