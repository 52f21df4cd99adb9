#!/usr/bin/env node
// Collaboration activity in a chat list of 250 rooms with two collaborations
// each, in headless Chromium, run by hand:
//
//   node bench/collaboration_activity_bench.mjs [-n rounds] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers the roster (one orvik), a summaries answer with the 250 rooms, and
// each room's collaboration list (two topics) and thread pages with a
// version-2 status, every answer after a few milliseconds as a daemon's
// would arrive; every other command is turned down. With the Groups list on
// screen it reports:
//  - paints per settled refresh: every room's list is read again (and each
//    topic's status), and the page's paints are counted until all of it has
//    settled, first when the statuses are new, then when nothing changed;
//  - the activity summary per paint: its calls, the controller's summaries
//    and storage reads it makes, and its milliseconds against the whole
//    paint's.
import { createHash } from 'node:crypto';
import { median, openPastFirstRun, p90, parseArgs, sized, waitForListed, withBenchPage } from './page_bench_kit.mjs';

const ROOMS = sized(250, 20);
const TOPICS = 2;
const WORK = 'Plan the week';

function shellStandIn({ rooms, topics, work, hash }) {
  const now = Math.floor(Date.now() / 1000);
  const roster = [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', status: 'on' }];
  const ids = Array.from({ length: rooms }, (_, i) => `g${i}`);
  const ref = (c) => c.repeat(64);
  const origin = (groupId) => ({ kind: 'group', group_id: groupId });
  const context = (groupId, taskId) => ({ origin: origin(groupId), root_task_id: taskId, episode: `ep-${taskId}`,
    invitation_ref: 'i', mode: 'joint', local_role: 'initiator', coordinator_is_local: true, withdrawn: false });
  const participants = [{ participant_ref: ref('1'), role: 'initiator', accepted: true, available: true }];
  const topicRow = (groupId, taskId) => ({ task_id: taskId, title: work, title_truncated: false, state: 'working',
    participants, local_participant_ref: ref('1'), approval_topic_ref: `ep-${taskId}`, can_control: true,
    can_withdraw: false, can_input: false, participation_notice: null, context: context(groupId, taskId) });
  // Each topic's activity moves on by one message per status read.
  const reads = new Map();
  const list = (args) => ({ orvik_id: args.orvikId, outcome: 'answered', data: { origin: args.origin,
    topics: Array.from({ length: topics }, (_, t) => topicRow(args.origin.group_id, `${args.origin.group_id}-t${t}`)),
    invites: [], next_cursor: null, next_invite_cursor: null, group_visible: true,
    group_fence: { epoch: '1', roster_digest: ref('d') }, selectable_members: [] } });
  const thread = (args) => {
    const taskId = args.action.task_id;
    const count = (reads.get(taskId) ?? 1) + (window.benchMoving ? 1 : 0);
    reads.set(taskId, count);
    return { orvik_id: args.orvikId, outcome: 'answered', data: { origin: args.origin,
      context: context(args.origin.group_id, taskId),
      thread: { task_id: taskId, state: 'working', items: [{ event_ref: 'e1', author_contact_id: ref('1'), source: 'local',
        kind: 'task.invite', text: work, byte_offset: 0, complete: true, content_hash: hash, reply_to: null }],
      delivery_failures: [], participants, local_participant_ref: ref('1'), participation_notice: null,
      parent_task_id: null, next: null },
      collaboration_status: { version: 2, local: { participant_ref: ref('1'), role: 'initiator', delivery: 'none',
        participation: 'starter' }, members: [], topic: { state: 'working', message_count: count,
        last_activity_at_ms: (now - 600 + count) * 1000, nobody_has_turn: false } } } };
  };
  const answers = {
    desktop_projection_snapshot: () => ({ roster, default_orvik: 'o1', errors: [] }),
    desktop_conversation_summaries: () => ({ conversations: ids.map((id, i) => ({ identity: 'o1', conversation_id: id,
      kind: 'group', display_name: `Room ${i}`, last_message_preview: 'Hello', last_activity_at: now - 3600 - i,
      owner_unread_count: 0, teammate_unread_count: 0, owner_read_at: null, owner_device: null })),
    direct: [], sources: [{ orvik_id: 'o1', status: 'ok', source: 'live' }], cached: false, as_of_ms: 1 }),
    desktop_conversation_activity: () => ({ orviks: [] }),
    desktop_group_list: (args) => ({ orvik_id: args.orvikId, groups: ids.map((id, i) => ({ group_id: id, name: `Room ${i}`,
      lifecycle_state: 'active' })), invited_groups: [], membership_states: null }),
    desktop_collaboration_read: (args) => (args.action.kind === 'list' ? list(args) : thread(args)),
    desktop_collaboration_invites: (args) => ({ orvik_id: args.orvikId, outcome: 'answered', data: { invites: [] } }),
    desktop_collaboration_proposals: (args) => ({ orvik_id: args.orvikId, outcome: 'answered', data: { proposals: [] } }),
  };
  let turn = 0;
  window.QuillmereShell = {
    core: {
      invoke: (command, args) => {
        if (!answers[command]) return Promise.reject(new Error('Not answered in this bench.'));
        turn += 1;
        const answer = answers[command](args ?? {});
        return new Promise((resolve) => setTimeout(() => resolve(answer), 1 + (turn % 7)));
      },
    },
    event: { listen: async () => () => {} },
  };
}

async function installBench() {
  const { render, frameHooks } = await import('/src/frame/frame.js');
  const { chatsHooks } = await import('/src/conversations/chats-hooks.js');
  const { collaboration } = await import('/src/groups/collaboration-screens.js');
  let passes = 0;
  const begin = frameHooks.beginPass;
  frameHooks.beginPass = () => {
    passes += 1;
    return typeof begin === 'function' ? begin() : null;
  };
  const counts = { activity: 0, summaries: 0, storage: 0, ms: 0 };
  const activity = chatsHooks.withCollaborationActivity;
  chatsHooks.withCollaborationActivity = (...args) => {
    counts.activity += 1;
    const start = performance.now();
    try { return activity(...args); } finally { counts.ms += performance.now() - start; }
  };
  const c = collaboration();
  const summary = c.summary;
  c.summary = (...args) => {
    counts.summaries += 1;
    return summary(...args);
  };
  const getItem = Storage.prototype.getItem;
  Storage.prototype.getItem = function counted(...args) {
    counts.storage += 1;
    return getItem.apply(this, args);
  };
  window.benchPasses = () => passes;
  window.benchSettled = (rooms, topics) => {
    for (let i = 0; i < rooms; i += 1) {
      const e = c.entry('o1', { kind: 'group', group_id: `g${i}` });
      if (e.loading || e.statusLoading.size || e.statuses.size !== topics || e.fetchedAt === 0) return false;
    }
    return true;
  };
  window.benchRefreshAll = (rooms) => {
    for (let i = 0; i < rooms; i += 1) c.load('o1', { kind: 'group', group_id: `g${i}` }, true);
  };
  window.benchRefreshOne = (i) => c.load('o1', { kind: 'group', group_id: `g${i}` }, true);
  // Statuses count as old so the next list reads ask each topic again.
  window.benchAgeStatuses = (rooms) => {
    for (let i = 0; i < rooms; i += 1)
      for (const held of c.entry('o1', { kind: 'group', group_id: `g${i}` }).statuses.values()) held.at -= 60_000;
  };
  window.benchPaint = () => {
    Object.assign(counts, { activity: 0, summaries: 0, storage: 0, ms: 0 });
    const start = performance.now();
    render();
    void document.body.offsetHeight;
    return { total: performance.now() - start, ...counts };
  };
}

async function settledRefresh(page, moving, only = null) {
  return page.evaluate(async ([rooms, topics, m, one]) => {
    window.benchMoving = m;
    window.benchAgeStatuses(rooms);
    const before = window.benchPasses();
    if (one === null) window.benchRefreshAll(rooms);
    else window.benchRefreshOne(one);
    const started = performance.now();
    while (!window.benchSettled(rooms, topics) && performance.now() - started < 120000)
      await new Promise((resolve) => setTimeout(resolve, 5));
    // Let the last coalesced repaint run.
    await new Promise((resolve) => setTimeout(resolve, 300));
    return window.benchPasses() - before;
  }, [ROOMS, TOPICS, moving, only]);
}

async function main() {
  const { rounds, root } = parseArgs(process.argv.slice(2), 20);
  const hash = createHash('sha256').update(WORK).digest('hex');
  await withBenchPage(root, 'collab-bench-', async (page, server) => {
    await openPastFirstRun(page, server, shellStandIn, { rooms: ROOMS, topics: TOPICS, work: WORK, hash });
    await page.waitForSelector('[data-rail="groups"]', { timeout: 30000 });
    await page.click('[data-rail="groups"]');
    // Every room listed; a long list draws the rows near its view.
    await waitForListed(page, '.list-pane .chat-list-body', { key: `row:g:g${ROOMS - 1}` });
    await page.evaluate(installBench);
    // The page tick reads every room on its own; wait until that has settled.
    await page.waitForFunction(([n, t]) => window.benchSettled(n, t), [ROOMS, TOPICS], { timeout: 120000, polling: 50 });
    await page.waitForTimeout(500);
    const moved = await settledRefresh(page, true);
    const still = await settledRefresh(page, false);
    const single = [];
    for (let round = 0; round < rounds; round += 1) single.push(await settledRefresh(page, true, round % ROOMS));
    const paints = [];
    for (let round = 0; round < rounds + 3; round += 1) {
      const one = await page.evaluate(() => window.benchPaint());
      if (round >= 3) paints.push(one);
    }
    const pick = (key) => paints.map((one) => one[key]);
    const badges = await page.$$eval('[data-cv-row^="g:"] .chat-badge, [data-cv-row^="g:"] [data-badge]',
      (rows) => rows.length);
    console.log(`${ROOMS} rooms, ${TOPICS} collaborations each, on screen in the Groups list (${badges} badges drawn)`);
    console.log(`settled refresh of every room where each topic moved: ${moved} paints`
      + ` (${(moved / ROOMS).toFixed(3)} per room); budget one coalesced paint`);
    console.log(`settled refresh of every room where nothing moved: ${still} paints`);
    console.log(`settled refresh of one room whose two topics moved: median ${median(single)}, most ${Math.max(...single)}`
      + ` paints over ${single.length} rooms`);
    console.log(`a paint of the Chats screen: median ${median(pick('total')).toFixed(2)} ms,`
      + ` p90 ${p90(pick('total')).toFixed(2)} ms over ${paints.length} paints`);
    console.log(`of which the activity summary: median ${median(pick('ms')).toFixed(2)} ms, p90 ${p90(pick('ms')).toFixed(2)} ms;`
      + ` ${median(pick('activity'))} calls, ${median(pick('summaries'))} summaries, ${median(pick('storage'))} storage reads`
      + ' per paint');
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
