#!/usr/bin/env node
// Group info of a room with 500 members and 200 invitations, in headless
// Chromium, run by hand:
//
//   node bench/group_info_bench.mjs [-n rounds] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers the roster (one orvik, the room's owner), the summaries with the
// room, its members (500) and invitations (200, some for the same person,
// some failed), settings that let the owner invite, and 300 peer contacts;
// every other command is turned down (the contacts read lands in the page's
// state directly, as the shell has no workspace subscription). With the room and Group info open,
// each round times three parts apart: the invite manager (who may invite,
// and the candidates among the contacts), the not-yet-joined rows, and the
// panel's draw (its markup), then a whole repaint with the panel open.
import { median, openPastFirstRun, p90, parseArgs, sized, withBenchPage } from './page_bench_kit.mjs';

const MEMBERS = sized(500, 30);
const INVITATIONS = sized(200, 10);
const CONTACTS = sized(300, 20);

function shellStandIn({ members: memberCount, invitations: invitationCount, contacts: contactCount }) {
  const now = Math.floor(Date.now() / 1000);
  const roster = [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', quillmere_id: 'q-o1', status: 'on' }];
  const members = [{ quillmere_id: 'q-o1', is_self: true, display_name: 'Pim', role: 'owner' }];
  for (let i = 1; i < memberCount; i += 1) {
    members.push({ quillmere_id: `q-m${i}`, local_contact_id: `c${i}`, display_name: `Member ${i}`, role: i % 50 ? 'member' : 'admin' });
  }
  const states = ['pending', 'awaiting_owner', 'awaiting_acceptance', 'failed', 'expired'];
  const invitations = Array.from({ length: invitationCount }, (_, i) => ({
    contact_id: `c${400 + (i % 150)}`, display_name: `Guest ${400 + (i % 150)}`, state: states[i % states.length],
    terminal: false, updated_at: now - i, expires_at: now + 3600, reason: '',
  }));
  const contacts = Array.from({ length: contactCount }, (_, i) => ({
    contact_id: `c${i + 300}`, name: `Contact ${i + 300}`, contact_class: 'peer', pairing_state: 'paired',
  }));
  const answers = {
    desktop_projection_snapshot: () => ({ roster, default_orvik: 'o1', errors: [] }),
    desktop_conversation_summaries: () => ({ conversations: [{ identity: 'o1', conversation_id: 'g1', kind: 'group',
      display_name: 'Plans', last_message_preview: '', last_activity_at: now, owner_unread_count: 0, teammate_unread_count: 0,
      owner_read_at: null, owner_device: null }], direct: [], sources: [], cached: false, as_of_ms: 1 }),
    desktop_conversation_activity: () => ({ orviks: [] }),
    desktop_group_list: () => ({ orvik_id: 'o1', groups: [{ group_id: 'g1', name: 'Plans', lifecycle_state: 'active' }],
      invited_groups: [], membership_states: null }),
    desktop_group_members: () => ({ orvik_id: 'o1', group_id: 'g1', members, invitations, lifecycle_state: 'active',
      membership_state: '', membership_message: '' }),
    desktop_group_settings: () => ({ orvik_id: 'o1', group_id: 'g1', settings: { join_mode: 'invite_only',
      metadata: { revision: 3, name: 'Plans', announcement: 'Read the plan.', announcement_state: 'set', your_role: 'owner',
        can_edit: true, name_max_characters: 64, announcement_max_characters: 500 } } }),
    desktop_group_history: () => ({ orvik_id: 'o1', group_id: 'g1', entries: [], next_cursor: null }),
    desktop_group_broadcast_status: () => ({ status: 'not_found' }),
    desktop_contact_list: () => ({ contacts }),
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
  const { state } = await import('/src/core/app-state.js');
  const info = await import('/src/groups/group-info.js');
  const { groupPendingInvitationRows } = await import('/src/groups/group-members-model.js');
  const { chatRowByKey } = await import('/src/conversations/chats-clusters.js');
  const row = () => chatRowByKey('g:g1');
  const time = (work) => {
    const start = performance.now();
    const out = work();
    return [performance.now() - start, out];
  };
  window.benchParts = () => {
    const [manager, model] = time(() => info.groupInviteModelFor(row()));
    const entry = state.chats.groupMembers['o1:g1'];
    const retryable = new Set(model.candidates.filter((one) => one.action?.retry).map((one) => one.contact.contact_id));
    const [pending, rows] = time(() => groupPendingInvitationRows(entry.invitations, entry.members, retryable));
    const [draw] = time(() => info.groupMembersDrawer(row(), 'o1'));
    return { manager, pending, draw, candidates: model.candidates.length, rows: rows.length };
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
  await withBenchPage(root, 'group-info-bench-', async (page, server) => {
    await openPastFirstRun(page, server, shellStandIn, { members: MEMBERS, invitations: INVITATIONS, contacts: CONTACTS });
    await page.waitForSelector('[data-rail="groups"]', { timeout: 30000 });
    await page.click('[data-rail="groups"]');
    await page.waitForSelector('[data-cv-open="g:g1"]', { timeout: 30000 });
    await page.click('[data-cv-open="g:g1"]');
    await page.waitForSelector('[data-group-pane="g:g1"]', { timeout: 30000 });
    await page.click('[data-ux7-info-open]');
    await page.waitForFunction((n) => document.querySelectorAll('[data-group-roster] li').length === n, MEMBERS,
      { timeout: 60000 });
    await page.click('[data-invite-pick="g:g1"]');
    // The page reads contacts once the orvik's workspace subscription is up,
    // which this shell has none of: the contacts read is put in place as it
    // would land.
    await page.evaluate(async () => {
      const { state } = await import('/src/core/app-state.js');
      const answer = await window.QuillmereShell.core.invoke('desktop_contact_list', { orvikId: 'o1' });
      state.contactsByOrvik = { ...(state.contactsByOrvik ?? {}), o1: { rows: answer.contacts, loading: false, loaded: true, error: '' } };
      const { render } = await import('/src/main.js');
      render();
  });
  await page.waitForSelector('.group-invite-candidates li', { timeout: 30000 });
  await page.evaluate(installBench);
  const parts = { manager: [], pending: [], draw: [] };
  let shape = null;
  for (let round = 0; round < rounds + 3; round += 1) {
    const one = await page.evaluate(() => window.benchParts());
    shape = one;
    if (round < 3) continue;
    for (const key of Object.keys(parts)) parts[key].push(one[key]);
  }
  const repaint = [];
  for (let round = 0; round < rounds + 3; round += 1) {
    const ms = await page.evaluate(() => window.benchRepaint());
    if (round >= 3) repaint.push(ms);
  }
  const line = (label, list) => `${label}: median ${median(list).toFixed(2)} ms, p90 ${p90(list).toFixed(2)} ms`;
  console.log(`Group info of ${MEMBERS} members and ${INVITATIONS} invitations, ${CONTACTS} contacts,`
    + ` ${rounds} rounds (${shape.candidates} candidates, ${shape.rows} not-yet-joined rows)`);
  console.log(line('invite manager (who may invite, the candidates)', parts.manager));
  console.log(line('not-yet-joined rows', parts.pending));
  console.log(line('the panel\'s draw (markup)', parts.draw));
  console.log(line('whole repaint with Group info open (render and layout)', repaint));
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
