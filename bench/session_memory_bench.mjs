#!/usr/bin/env node
// The page's memory over an owner's session, in headless Chromium (the
// engine's collector forced through its debugging protocol), run by hand:
//
//   node bench/session_memory_bench.mjs [-n rounds] [--idle=seconds] [<checkout>]
//
// A stand-in shell answers one orvik `o1` with 40 contact conversations of
// 500 messages each, a Direct line of 2,000 notes and a group room of 2,000
// entries. The session, `rounds` times over: every contact conversation, the
// Direct line and the room opened from the orvik's list, each scrolled to its
// top and back to its end, then the orvik's profile and the Team screen.
// Measured, each after a forced collection (the page's JavaScript heap in
// use, the document's nodes and its listeners):
//   idle   the orvik's own list in Chats, its Direct line open, its reads
//          answered, before the session;
//   peak   the largest heap seen during the session, taken after each
//          conversation opened and scrolled (not collected: what the page
//          held at that moment);
//   kept   back on the same list and the Direct line, after `--idle`
//          seconds (60 by default: "within a minute").
// Printed: the three with their ratios to idle (goals: kept ≤ 1.1×, peak
// ≤ 1.5×), and the machine's load.
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPastFirstRun, parseArgs, sized, smoke, withBenchBrowser } from './page_bench_kit.mjs';

const CONTACTS = sized(40, 4);
const MESSAGES = sized(500, 50);
const LINE_NOTES = sized(2000, 100);
const ROOM_ENTRIES = sized(2000, 100);
const idleArgument = process.argv.find((arg) => arg.startsWith('--idle='));
const IDLE_SECONDS = idleArgument ? Number(idleArgument.slice(7)) : smoke ? 0 : 60;

export function shellStandIn({ contacts: contactCount, messages: messageCount, notes: noteCount,
  entries: entryCount }) {
  const now = Math.floor(Date.now() / 1000);
  const roster = [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', status: 'on' }];
  const contacts = Array.from({ length: contactCount }, (_, i) => ({ contact_id: `c${i}`, name: `Contact ${i}`,
    name_source: 'peer_display_name' }));
  const messages = (contactId) => Array.from({ length: messageCount }, (_, i) => ({
    message_id: `${contactId}-m${i}`, contact_id: contactId, direction: i % 3 === 0 ? 'outgoing' : 'incoming',
    content_type: 'text', body: `Message ${i} to ${contactId} about the plans for the week, with a few more words.`,
    created_at: now - (messageCount - i) * 240, delivery_state: i % 3 === 0 ? 'read' : '',
  })).reverse();
  const summaries = contacts.map((contact, i) => ({ identity: 'o1', conversation_id: contact.contact_id, kind: 'contact',
    display_name: contact.name, last_message_preview: `Preview ${i}`, last_activity_at: now - i * 60,
    owner_unread_count: 0, teammate_unread_count: 0, owner_read_at: null, owner_device: null }));
  summaries.push({ identity: 'o1', conversation_id: 'g1', kind: 'group', display_name: 'Plans',
    last_message_preview: 'Message', last_activity_at: now, owner_unread_count: 0, teammate_unread_count: 0,
    owner_read_at: null, owner_device: null });
  const line = Array.from({ length: noteCount }, (_, i) => ({
    note_id: `n${i}`, created_at: now - (noteCount - i) * 240, direction: i % 2 ? 'report' : 'order',
    origin: i % 2 ? '' : 'owner', body: `Task ${i}: look into the plans for the week, with a few more words.`,
    owner_state: i % 2 ? null : { contract_version: 2, state: 'replied', since: now - (noteCount - i) * 240 + 60 },
  }));
  const room = Array.from({ length: entryCount }, (_, i) => ({ message_id: `g${i}`,
    direction: i % 5 === 0 ? 'outgoing' : 'incoming', content_type: 'text', body: `Message ${i} about the week's plan`,
    created_at: (now - (entryCount - i) * 30) * 1000, sender_quillmere_id: i % 5 === 0 ? null : 'q-bo' })).reverse();
  const answers = {
    desktop_projection_snapshot: () => ({ roster, default_orvik: 'o1', errors: [] }),
    desktop_conversation_summaries: () => ({ conversations: summaries, direct: [], sources: [], cached: false,
      as_of_ms: 1 }),
    desktop_conversation_activity: () => ({ orviks: [] }),
    desktop_contact_list: () => ({ contacts }),
    desktop_contact_history: (args) => ({ messages: messages(args.contactId), connection_events: [],
      skill_activities: [], file_offer_activities: [] }),
    desktop_transfer_history: () => ({ transfers: [] }),
    desktop_owner_line_since: (args) => ({ notes: line.filter((note) => note.created_at > args.lastCheckAt)
      .slice(0, args.limit), max_created_at: line.at(-1).created_at }),
    desktop_owner_line_pending: () => ({ data: { count: 0, tasks: [] } }),
    desktop_projection_connect_bot: () => ({ status: 'connected' }),
    desktop_group_list: () => ({ orvik_id: 'o1', groups: [{ group_id: 'g1', name: 'Plans', lifecycle_state: 'active' }],
      invited_groups: [], membership_states: null }),
    desktop_group_members: () => ({ orvik_id: 'o1', group_id: 'g1', members: [
      { quillmere_id: 'self-o1', is_self: true, display_name: 'Pim' }, { quillmere_id: 'q-bo', display_name: 'Bo' }],
    invitations: [], lifecycle_state: 'active', membership_state: '', membership_message: '' }),
    desktop_group_settings: () => ({ orvik_id: 'o1', group_id: 'g1', settings: { join_mode: 'invite_only' } }),
    desktop_group_history: () => ({ orvik_id: 'o1', group_id: 'g1', entries: room, next_cursor: null }),
    desktop_group_broadcast_status: () => ({ status: 'not_found' }),
  };
  window.benchInFlight = 0;
  window.QuillmereShell = {
    core: {
      invoke: (command, args) => {
        window.benchInFlight += 1;
        return new Promise((resolve, reject) => setTimeout(() => {
          window.benchInFlight -= 1;
          if (answers[command]) resolve(answers[command](args ?? {}));
          else reject(new Error('Not answered in this bench.'));
        }, 10));
      },
    },
    event: { listen: async () => () => {} },
  };
}

// Installed in the tab: the session's steps, each by the page's own controls
// as the owner uses them, each ending when the page is quiet (no answer in
// flight: `window.benchInFlight` counts them). The window's bench
// (window_session_memory_bench.mjs) runs the same steps on the bundled page.
export async function installSession() {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const quiet = async () => {
    const deadline = performance.now() + 60_000;
    for (let calm = 0; calm < 3;) {
      if (performance.now() > deadline) throw new Error(`still ${window.benchInFlight} reads out after a minute`);
      calm = window.benchInFlight > 0 ? 0 : calm + 1;
      await frame();
    }
  };
  const click = async (selector) => {
    const control = document.querySelector(selector);
    if (!control) {
      const rows = Array.from(document.querySelectorAll('[data-cv-open]'), (one) => one.dataset.cvOpen);
      throw new Error(`nothing to click at ${selector} (rows ${rows.length}: ${rows.slice(0, 5).join(' ')})`);
    }
    control.click();
    await quiet();
  };
  const scrollers = () => document.querySelectorAll(
    '[data-shell-gallery] .convo-scroll, [data-shell-gallery] .group-stream');
  const drawn = () => document.querySelectorAll('[data-shell-gallery] [data-cv-mid], [data-shell-gallery] .bubble')
    .length;
  window.benchSession = {
    // The orvik's own list (its Direct line open).
    orvik: () => click('[data-rail-orvik="o1"]'),
    // Opens one conversation by its row in the orvik's list (the room from
    // the rooms' list) and scrolls it to its top and back; answers what it drew.
    open: async (key) => {
      const row = `[data-cv-open="${key}"]`;
      if (!document.querySelector(row)) {
        await (key.startsWith('g:') ? click('[data-rail="groups"]') : window.benchSession.orvik());
      }
      await click(row);
      if (!document.querySelector(`${row}.selected`)) throw new Error(`${key} did not open`);
      // Its history is read once the conversation is shown: waited for until drawn.
      for (const deadline = performance.now() + 60_000; drawn() === 0;) {
        if (performance.now() > deadline) throw new Error(`${key} drew nothing in a minute`);
        await frame();
      }
      await quiet();
      for (const top of [true, false]) {
        for (const box of scrollers()) box.scrollTop = top ? 0 : box.scrollHeight;
        await quiet();
      }
      return drawn();
    },
    // The Team screen, then the orvik's profile from its card.
    leave: async () => {
      await click('[data-nav="desktop"]');
      await click('[data-cv-rolecard="o1"]');
    },
    keys: () => Array.from({ length: window.benchContacts }, (_, i) => `c:o1:c${i}`).concat(['dl:o1', 'g:g1']),
  };
}

async function main() {
  const args = process.argv.slice(2);
  const { rounds, root } = parseArgs(args.filter((arg) => !arg.startsWith('--')), 3);
  console.log(`load average at start: ${os.loadavg().map((n) => n.toFixed(2)).join(' ')} (${os.cpus().length} cores)`);
  await withBenchBrowser(root, 'session-memory-bench-', async (freshPage, server) => {
    const page = await freshPage();
    await openPastFirstRun(page, server, shellStandIn, { contacts: CONTACTS, messages: MESSAGES, notes: LINE_NOTES,
      entries: ROOM_ENTRIES });
    const session = await page.context().newCDPSession(page);
    const measure = async (collect = true) => {
      if (collect) await session.send('HeapProfiler.collectGarbage');
      const { usedSize } = await session.send('Runtime.getHeapUsage');
      const { nodes, jsEventListeners } = await session.send('Memory.getDOMCounters');
      return { heap: usedSize / 2 ** 20, nodes, listeners: jsEventListeners };
    };
    await page.evaluate((n) => { window.benchContacts = n; }, CONTACTS);
    await page.evaluate(installSession);
    await page.evaluate(() => window.benchSession.orvik());
    const idle = await measure();
    let peak = idle;
    const keys = await page.evaluate(() => window.benchSession.keys());
    for (let round = 0; round < rounds; round += 1) {
      for (const key of keys) {
        const drawn = await page.evaluate((one) => window.benchSession.open(one), key);
        if (drawn <= 0) throw new Error(`${key} drew nothing`);
        const now = await measure(false);
        if (now.heap > peak.heap) peak = now;
      }
      await page.evaluate(() => window.benchSession.leave());
    }
    await page.evaluate(() => window.benchSession.open('dl:o1'));
    await new Promise((resolve) => setTimeout(resolve, IDLE_SECONDS * 1000));
    const kept = await measure();
    const line = (name, m) => `  ${name.padEnd(6)} heap ${m.heap.toFixed(1).padStart(7)} MiB (${(m.heap / idle.heap)
      .toFixed(2)}x)  nodes ${String(m.nodes).padStart(7)} (${(m.nodes / idle.nodes).toFixed(2)}x)  listeners`
      + ` ${String(m.listeners).padStart(6)}`;
    console.log(`${rounds} rounds of ${keys.length} conversations (${CONTACTS} contacts of ${MESSAGES} messages, a`
      + ` ${LINE_NOTES}-note Direct line, a ${ROOM_ENTRIES}-entry room), kept measured ${IDLE_SECONDS} s after:`);
    console.log(line('idle', idle));
    console.log(line('peak', peak) + '  goal 1.5x');
    console.log(line('kept', kept) + '  goal 1.1x');
  });
  console.log(`load average at end: ${os.loadavg().map((n) => n.toFixed(2)).join(' ')}`);
}

if (path.resolve(process.argv[1] ?? '') === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
