// The group loaders against a fake command bridge: one read in flight per
// key with exactly one queued forced read, what a failed read keeps and
// clears, the 30 s freshness window, lifecycle merging that keeps a room
// disbanded, and the wrappers' argument shaping.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const api = await import('../src/core/projection-api.js');
const data = await import('../src/groups/group-data.js');
const { mergeGroupLifecycles, normalizeGroupLifecycle } = await import('../src/groups/group-disband-model.js');
const { normalizeGroupInvitations } = await import('../src/groups/group-members-model.js');
const { canonicalGroupHistoryEntries } = await import('../src/groups/group-history-canon.js');

const flush = async () => { for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r)); };

// Each invoke waits until the test answers it.
let pending;
let now;
function installBridge() {
  pending = [];
  globalThis.window.QuillmereShell = {
    core: {
      invoke(command, args) {
        return new Promise((resolve, reject) => pending.push({ command, args, resolve, reject }));
      },
    },
  };
}
const calls = (command) => pending.filter((c) => c.command === command);

beforeEach(() => {
  installBridge();
  state.chats = {};
  now = 1_000_000;
  data.groupsEnv.now = () => now;
});

test('a forced members read asked twice during a read gives exactly one more read', async () => {
  const first = data.loadGroupMembers('o1', 'g');
  assert.equal(calls('desktop_group_members').length, 1);
  assert.equal(calls('desktop_group_settings').length, 1);
  assert.equal(data.loadGroupMembers('o1', 'g', true), first);
  assert.equal(data.loadGroupMembers('o1', 'g', true), first);
  data.loadGroupMembers('o1', 'g');
  assert.equal(calls('desktop_group_members').length, 1);

  calls('desktop_group_members')[0].resolve({ members: [{ quillmere_id: 'a' }], lifecycle_state: 'active' });
  calls('desktop_group_settings')[0].reject(new Error('settings refused'));
  await flush();
  assert.equal(calls('desktop_group_members').length, 2, 'one more read after the running one');
  const entry = state.chats.groupMembers['o1:g'];
  assert.equal(entry.loading, true);
  assert.deepEqual(entry.members, [{ quillmere_id: 'a' }]);
  assert.equal(entry.settings, null, 'a failed settings read counts as no settings');

  calls('desktop_group_members')[1].resolve({ members: [] });
  calls('desktop_group_settings')[1].resolve({ settings: { join_rule: 'invite' } });
  const settled = await first;
  assert.equal(settled.loading, false);
  assert.deepEqual(settled.settings, { join_rule: 'invite' });
  assert.equal(calls('desktop_group_members').length, 2);

  // Fresh for 30 s, then read again; a clock that went back reads again too.
  data.loadGroupMembers('o1', 'g');
  now += 29_999;
  data.loadGroupMembers('o1', 'g');
  assert.equal(calls('desktop_group_members').length, 2);
  now = 999_999;
  data.loadGroupMembers('o1', 'g');
  assert.equal(calls('desktop_group_members').length, 3);
});

test('a failed members read clears the roster and standing but keeps the lifecycle', async () => {
  const read = data.loadGroupMembers('o1', 'g');
  calls('desktop_group_members')[0].resolve({
    members: [{ quillmere_id: 'a' }], invitations: [{ contact_id: 'c', state: 'Pending' }, { state: 'pending' }],
    lifecycle_state: 'disbanded', disbanded_at_ms: 500, membership_state: 'member', membership_message: 'You are in.',
  });
  calls('desktop_group_settings')[0].resolve({ settings: {} });
  await read;
  const entry = state.chats.groupMembers['o1:g'];
  assert.equal(entry.invitations.length, 1);
  assert.equal(entry.invitations[0].state, 'pending');

  const again = data.loadGroupMembers('o1', 'g', true);
  calls('desktop_group_members')[1].reject('The local service is not running.');
  calls('desktop_group_settings')[1].resolve({ settings: {} });
  await again;
  const failed = state.chats.groupMembers['o1:g'];
  assert.deepEqual(failed.members, []);
  assert.deepEqual(failed.invitations, []);
  assert.equal(failed.settings, null);
  assert.equal(failed.membership_state, '');
  assert.equal(failed.membership_message, '');
  assert.equal(failed.lifecycle_state, 'disbanded');
  assert.equal(failed.disbanded_at_ms, 500);
  assert.ok(failed.error.length > 0);
});

test('group lists merge rows, replace invitations and keep everything on a failure', async () => {
  const first = data.loadGroupList('o1');
  assert.deepEqual(calls('desktop_group_list')[0].args, { orvikId: 'o1' });
  calls('desktop_group_list')[0].resolve({
    groups: [{ group_id: 'g', name: 'Old', lifecycle_state: 'disbanded', disbanded_at_ms: 900 }, { group_id: 'h' }],
    invited_groups: [{ group_id: 'i' }],
  });
  await first;

  const second = data.loadGroupList('o1', true);
  calls('desktop_group_list')[1].resolve({
    groups: [{ group_id: 'g', name: 'New', lifecycle_state: 'active', disbanded_at_ms: 0 }], invited_groups: [],
  });
  const entry = await second;
  assert.deepEqual(entry.groups.map((row) => row.group_id), ['g', 'h'], 'a room left out of the answer stays');
  assert.equal(entry.groups[0].name, 'New');
  assert.equal(entry.groups[0].lifecycle_state, 'disbanded', 'a later active never reopens a disbanded room');
  assert.equal(entry.groups[0].disbanded_at_ms, 900);
  assert.deepEqual(entry.invitedGroups, []);

  const third = data.loadGroupList('o1', true);
  calls('desktop_group_list')[2].resolve({ groups: [], invited_groups: [{ group_id: 'j' }] });
  await third;
  const failing = data.loadGroupList('o1', true);
  calls('desktop_group_list')[3].reject(new Error('daemon returned HTTP 500'));
  const kept = await failing;
  assert.deepEqual(kept.invitedGroups, [{ group_id: 'j' }], 'a failed read keeps the invited rooms');
  assert.deepEqual(kept.groups.map((row) => row.group_id), ['g', 'h']);
  assert.ok(kept.error);
  assert.equal(kept.atMs, now);

  assert.equal(await data.loadGroupList(''), null);
});

test('history is read once at a time and de-duplicated', async () => {
  data.loadGroupHistory('o1', 'g');
  data.loadGroupHistory('o1', 'g', true);
  assert.equal(calls('desktop_group_history').length, 1, 'a forced read during a read is dropped');
  assert.deepEqual(calls('desktop_group_history')[0].args, { orvikId: 'o1', groupId: 'g' });
  calls('desktop_group_history')[0].resolve({ entries: [
    { message_id: 'm1' }, { message_id: 'm1' }, { message_id: '' }, { message_id: '' },
    { message_id: 'f1', attachment: { version: 'v2', kind: 'file', fanout_id: 'F' } },
    { message_id: 'f2', attachment: { version: 'v2', kind: 'file', fanout_id: 'F' } },
    { message_id: 'u1', attachment: { version: 'unsupported', kind: 'unsupported' } },
  ] });
  await flush();
  const entry = state.chats.groups['o1:g'];
  assert.deepEqual(entry.entries.map((row) => row.message_id), ['m1', '', '', 'f1', 'u1']);
  data.loadGroupHistory('o1', 'g');
  assert.equal(calls('desktop_group_history').length, 1);

  data.loadGroupHistory('o1', 'g', true);
  calls('desktop_group_history')[1].reject(new Error('read IPC response: reset'));
  await flush();
  assert.equal(state.chats.groups['o1:g'].entries.length, 5, 'a failed read keeps the rows');
  assert.equal(state.chats.groups['o1:g'].error, 'This room could not be read just now.');
  assert.deepEqual(canonicalGroupHistoryEntries('no rows'), []);
});

test('a history re-read that finds every message as it was repaints nothing; a changed one repaints', async () => {
  const { installRepaint } = await import('../src/core/app-state.js');
  let paints = 0;
  installRepaint(() => { paints += 1; });
  try {
    const answer = (at, body) => calls('desktop_group_history')[at].resolve({ entries: [
      { message_id: 'm1', body: 'hello' }, { message_id: 'm2', body } ] });
    data.loadGroupHistory('o1', 'g');
    answer(0, 'first');
    await flush();
    assert.equal(paints, 1, 'the first answer is drawn');
    const entries = state.chats.groups['o1:g'].entries;
    data.loadGroupHistory('o1', 'g', true);
    answer(1, 'first');
    await flush();
    assert.equal(paints, 1, 'the same messages read again repaint nothing');
    assert.equal(state.chats.groups['o1:g'].entries, entries);
    assert.equal(state.chats.groups['o1:g'].loading, false);
    data.loadGroupHistory('o1', 'g', true);
    answer(2, 'edited');
    await flush();
    assert.equal(paints, 2, 'a changed message repaints');
  } finally {
    installRepaint(() => {});
  }
});

test('a room list or members read again repaints only when what it answers changes what is drawn', async () => {
  const { installRepaint } = await import('../src/core/app-state.js');
  let paints = 0;
  installRepaint(() => { paints += 1; });
  try {
    const rooms = (invited) => ({ groups: [{ group_id: 'g', name: 'Plans', lifecycle_state: 'active' }], invited_groups: invited });
    const members = (names) => [{ members: names.map((name) => ({ quillmere_id: name })), invitations: [{ contact_id: 'c', state: 'pending' }],
      lifecycle_state: 'active' }, { settings: { join_mode: 'invite_only' } }];
    const lists = () => state.chats.groupLists?.o1;
    const roster = () => state.chats.groupMembers?.['o1:g'];
    const answerList = (answer) => {
      const call = calls('desktop_group_list').at(-1);
      return answer instanceof Error ? call.reject(answer) : call.resolve(answer);
    };
    const answerMembers = (answer) => {
      const [list, settings] = answer instanceof Error ? [answer, null] : answer;
      if (list instanceof Error) calls('desktop_group_members').at(-1).reject(list);
      else calls('desktop_group_members').at(-1).resolve(list);
      calls('desktop_group_settings').at(-1).resolve(settings);
    };
    // Each case reads again after the one before: its answer, what happens while it is out, whether its end repaints.
    const cases = [
      ['the first room list', () => data.loadGroupList('o1', true), answerList, rooms([]), () => {}, true],
      ['the same rooms', () => data.loadGroupList('o1', true), answerList, rooms([]), () => {}, false],
      ['a room the orvik is invited to', () => data.loadGroupList('o1', true), answerList, rooms([{ group_id: 'i' }]), () => {}, true],
      ['the same invitation', () => data.loadGroupList('o1', true), answerList, rooms([{ group_id: 'i' }]), () => {}, false],
      ['a failed list', () => data.loadGroupList('o1', true), answerList, new Error('daemon returned HTTP 500'), () => {}, true],
      ['the same failure', () => data.loadGroupList('o1', true), answerList, new Error('daemon returned HTTP 500'), () => {}, false],
      ['the list back', () => data.loadGroupList('o1', true), answerList, rooms([{ group_id: 'i' }]), () => {}, true],
      ['the first members', () => data.loadGroupMembers('o1', 'g', true), answerMembers, members(['a']), () => {}, true],
      ['the same members', () => data.loadGroupMembers('o1', 'g', true), answerMembers, members(['a']), () => {}, false],
      ['the same members, drawn as being read meanwhile', () => data.loadGroupMembers('o1', 'g', true), answerMembers,
        members(['a']), () => assert.equal(roster().loading, true), true],
      ['a member more', () => data.loadGroupMembers('o1', 'g', true), answerMembers, members(['a', 'b']), () => {}, true],
      ['a failed members read', () => data.loadGroupMembers('o1', 'g', true), answerMembers, new Error('refused'), () => {}, true],
      ['the same failure again', () => data.loadGroupMembers('o1', 'g', true), answerMembers, new Error('refused'), () => {}, false],
    ];
    for (const [name, start, answer, with_, during, repaints] of cases) {
      const before = paints;
      const held = [lists()?.groups, roster()?.members];
      const read = start();
      during();
      answer(with_);
      await read;
      await flush();
      assert.equal(paints - before, repaints ? 1 : 0, name);
      if (!repaints && held[0]) assert.equal(lists().groups, held[0], `${name}: the rooms held stay`);
      if (!repaints && held[1]) assert.equal(roster().members, held[1], `${name}: the members held stay`);
    }
    assert.deepEqual(lists().invitedGroups, [{ group_id: 'i' }]);
    assert.equal(lists().error, '');

    // A forced read queued behind one that changed the room paints once, at its end, though it finds no more change.
    const before = paints;
    const read = data.loadGroupList('o1', true);
    data.loadGroupList('o1', true);
    answerList(rooms([]));
    await flush();
    assert.equal(paints, before, 'nothing painted while the queued read runs');
    answerList(rooms([]));
    await read;
    await flush();
    assert.equal(paints, before + 1, 'the change is painted');
    assert.deepEqual(lists().invitedGroups, []);
  } finally {
    installRepaint(() => {});
  }
});

test('lifecycles merge with disbanded sticky and the larger time', () => {
  const cases = [
    [[{ lifecycle_state: 'disbanded', disbanded_at_ms: 10 }, { lifecycle_state: 'active' }, { state: ' DISBANDED ', disbandedAtMs: 30.7 }],
      { state: 'disbanded', disbandedAtMs: 30 }],
    [[[{ lifecycleState: 'active' }], null, {}], { state: 'active', disbandedAtMs: 0 }],
    [[{ lifecycle_state: 'gone' }, { lifecycle_state: 'disbanded', disbanded_at_ms: -5 }], { state: 'disbanded', disbandedAtMs: 0 }],
    [[], { state: 'unknown', disbandedAtMs: 0 }],
  ];
  for (const [sources, expected] of cases) assert.deepEqual(mergeGroupLifecycles(...sources), expected);
  assert.deepEqual(normalizeGroupLifecycle({ lifecycle_state: 'Ended', state: 'disbanded' }), { state: 'unknown', disbandedAtMs: 0 });

  state.chats.groupLists = { o1: { groups: [{ group_id: 'g', lifecycle_state: 'disbanded', disbanded_at_ms: 7 }] } };
  state.chats.groupMembers = { 'o2:g': { lifecycle_state: 'active' } };
  assert.deepEqual(data.groupLifecycleForRow({ kind: 'group', key: 'g:g', groupId: 'g', myBots: ['o1', 'o2'] }),
    { state: 'disbanded', disbandedAtMs: 7 });
  assert.deepEqual(data.groupLifecycleForRow({ kind: 'contact', lifecycle_state: 'disbanded' }),
    { state: 'unknown', disbandedAtMs: 0 });
});

test('invitations keep rows with an id and read their state strictly', () => {
  const rows = normalizeGroupInvitations([
    { contact_id: ' c1 ', state: 'Accepted', updated_at: 5.9, reason: ' ok ' },
    { quillmereId: 'q', invitation_state: 'awaiting_owner', terminal: 'yes', note: 'queued', expires_at: -1 },
    { display_name: 'nobody', state: 'pending' },
    { contact_id: 'c2', state: 'lost' },
  ]);
  assert.deepEqual(rows, [
    { contactId: 'c1', quillmereId: '', displayName: '', state: 'accepted', terminal: true, updatedAt: 5, expiresAt: 0, reason: 'ok' },
    { contactId: '', quillmereId: 'q', displayName: '', state: 'awaiting_owner', terminal: false, updatedAt: 0, expiresAt: 0, reason: 'queued' },
    { contactId: 'c2', quillmereId: '', displayName: '', state: '', terminal: false, updatedAt: 0, expiresAt: 0, reason: '' },
  ]);
});

test('group wrappers shape their arguments', async () => {
  const cases = [
    [() => api.desktopGroupFileDownload({ orvikId: 'o', groupId: 'g', fanoutId: 'f', allowCharge: 'true', shownChargeBytes: 9 }),
      ['desktop_group_file_download', { orvikId: 'o', groupId: 'g', fanoutId: 'f', allowCharge: false, shownChargeBytes: null }]],
    [() => api.desktopGroupFileDownload({ orvikId: 'o', groupId: 'g', fanoutId: 'f', allowCharge: true, shownChargeBytes: 9 }),
      ['desktop_group_file_download', { orvikId: 'o', groupId: 'g', fanoutId: 'f', allowCharge: true, shownChargeBytes: 9 }]],
    [() => api.desktopGroupFileDownload({ orvikId: 'o', allowCharge: true, shownChargeBytes: -1 }),
      ['desktop_group_file_download', { orvikId: 'o', groupId: '', fanoutId: '', allowCharge: true, shownChargeBytes: null }]],
    [() => api.desktopGroupSend({ orvikId: 'o', groupId: 'g', body: ' hi ', mentionTargets: [' a', '', 'b '] }),
      ['desktop_group_send', { orvikId: 'o', groupId: 'g', body: ' hi ', mentionTargets: ['a', 'b'] }]],
    [() => api.desktopGroupSend({ orvikId: 'o', groupId: 'g', body: 'x', mentionTargets: 'a' }),
      ['desktop_group_send', { orvikId: 'o', groupId: 'g', body: 'x', mentionTargets: [] }]],
    [() => api.desktopGroupBroadcastStatus({ orvikId: 'o', broadcastId: '', groupId: 'g' }),
      ['desktop_group_broadcast_status', { orvikId: 'o', groupId: 'g' }]],
    [() => api.desktopGroupAttachmentStatus({ orvikId: 'o', fanoutId: 'f' }),
      ['desktop_group_attachment_status', { orvikId: 'o', includeMembers: true, fanoutId: 'f' }]],
    [() => api.desktopGroupShareSkill({ orvikId: 'o', groupId: 'g', skillName: 'Tidy' }),
      ['desktop_group_share_skill', { orvikId: 'o', groupId: 'g', skillName: 'Tidy' }]],
    [() => api.desktopGroupCreate({ orvikId: 'o', name: 'Team', description: '' }),
      ['desktop_group_create', { orvikId: 'o', name: 'Team' }]],
    [() => api.desktopGroupDisbandConfirm({ orvikId: 'o', pendingConfirmationId: 'p', choice: 'confirm' }),
      ['desktop_group_disband_confirm', { orvikId: 'o', pendingConfirmationId: 'p', choice: 'confirm' }]],
    [() => api.desktopGroupList('o'), ['desktop_group_list', { orvikId: 'o' }]],
  ];
  for (const [call, expected] of cases) {
    pending = [];
    call();
    assert.deepEqual(pending.map((c) => [c.command, c.args]), [expected]);
  }
});

test('the roster sweep of room lists skips an orvik whose daemon is being started, and reads it once it serves', () => {
  const saved = state.projection;
  state.projection = { roster: [{ orvik_id: 'o1' }, { orvik_id: 'o2' }, { orvik_id: 'o3', archived: true }] };
  let igniting = 'o1';
  data.groupsEnv.workspaceIgniting = (orvikId) => orvikId === igniting;
  try {
    data.loadGroupListsForRoster();
    assert.deepEqual(calls('desktop_group_list').map((c) => c.args.orvikId), ['o2']);
    igniting = '';
    data.loadGroupListsForRoster();
    assert.deepEqual(calls('desktop_group_list').map((c) => c.args.orvikId), ['o2', 'o1'], 'o2 is in flight already');
  } finally {
    data.groupsEnv.workspaceIgniting = () => false;
    state.projection = saved;
  }
});
