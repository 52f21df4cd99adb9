// Collaboration activity in the chat list, against a scripted shell: a room's
// preview and time, its badge and the rail's Groups mark, what a paint marks
// seen, what the page tick reads, the Direct line's waiting count, and the
// seen marks dropped by a summaries answer.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto, createHash } from 'node:crypto';
import { installDom, fakeShell } from './frame-harness.js';

installDom({ width: 2400 });
if (!globalThis.crypto?.subtle) globalThis.crypto = webcrypto;
const { state } = await import('../src/core/app-state.js');
const screens = await import('../src/groups/collaboration-screens.js');
const { chatsEnv } = await import('../src/conversations/chats-data.js');
const { loadConversationSummaries } = await import('../src/conversations/chats-summaries.js');
const { chatClusters } = await import('../src/conversations/chats-clusters.js');
const { chatRailFacts } = await import('../src/conversations/chats-screen.js');
const { chatGroupRow } = await import('../src/conversations/chats-rows.js');
const { COLLABORATION_SEEN_KEY } = await import('../src/groups/collaboration-controller.js');

const H = (c) => c.repeat(64);
const flush = async () => {
  for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r));
  await new Promise((r) => setTimeout(r, 5));
};
const SECOND = 1_700_000_000;
const groupOf = (id) => ({ kind: 'group', group_id: id });

// The daemon's side: per room its topics ([task id, name, work text]), per
// task its activity [ms, count], per orvik its invitations and proposals.
const world = { topics: {}, activity: {}, invites: {}, proposals: {} };

function topicRow(groupId, [taskId, name, title]) {
  return { task_id: taskId, title, name, title_truncated: false, state: 'working',
    participants: [{ participant_ref: 'me', role: 'initiator', accepted: true, available: true }],
    local_participant_ref: 'me', approval_topic_ref: `ep-${taskId}`, can_control: true, can_withdraw: false,
    can_input: false, participation_notice: null,
    context: { origin: groupOf(groupId), root_task_id: taskId, episode: `ep-${taskId}`, invitation_ref: 'i',
      mode: 'joint', local_role: 'initiator', coordinator_is_local: true, withdrawn: false } };
}

function answer(command, args) {
  const data = (body) => ({ outcome: 'answered', orvik_id: args.orvikId, data: body });
  if (command === 'desktop_collaboration_invites') return data({ invites: world.invites[args.orvikId] ?? [] });
  if (command === 'desktop_collaboration_proposals') return data({ proposals: world.proposals[args.orvikId] ?? [] });
  if (command !== 'desktop_collaboration_read') return Promise.reject(new Error('not answered here'));
  const groupId = args.origin.group_id;
  const topics = (world.topics[groupId] ?? []).map((one) => topicRow(groupId, one));
  if (args.action.kind === 'list')
    return data({ origin: args.origin, topics, invites: [], next_cursor: null, next_invite_cursor: null,
      group_visible: true, group_fence: { epoch: '1', roster_digest: H('d') }, selectable_members: [] });
  const topic = topics.find((t) => t.task_id === args.action.task_id);
  const [atMs, count] = world.activity[topic.task_id] ?? [0, 0];
  const text = topic.title;
  return data({ origin: args.origin, context: topic.context, thread: { task_id: topic.task_id, state: 'working',
    items: [{ event_ref: 'e1', author_contact_id: 'me', source: 'local', kind: 'task.invite', text, byte_offset: 0,
      complete: true, content_hash: createHash('sha256').update(text).digest('hex'), reply_to: null }],
    delivery_failures: [], participants: topic.participants, local_participant_ref: 'me', participation_notice: null,
    parent_task_id: null, next: null },
  collaboration_status: { version: 2, local: { participant_ref: 'me', role: 'initiator', delivery: 'none',
    participation: 'starter' }, members: [], topic: { state: 'working', message_count: count,
    last_activity_at_ms: atMs, nobody_has_turn: false } } });
}

const shell = fakeShell(async (command, args) => answer(command, args));
window.QuillmereShell = shell;
const ticks = [];
const afterPaint = [];
screens.installCollaborationScreens({ render: () => {}, dispatchHooks: { tickLoaders: ticks },
  frameHooks: { afterPaint } });
const c = screens.collaboration();

// The owner's orviks: Pim (o1, the default) and Tam (o2). Rooms carried by
// the given orviks, every row's last message at `at` seconds.
function rooms(list) {
  state.projection = { default_orvik: 'o1', roster: [{ orvik_id: 'o1', codename: 'Pim', display_name: 'Pim' },
    { orvik_id: 'o2', codename: 'Tam', display_name: 'Tam' }] };
  state.chats.summaries = { conversations: list.flatMap(({ id, carriers = ['o1'], at = SECOND, unread = 0 }) =>
    carriers.map((identity) => ({ kind: 'group', conversation_id: id, identity, display_name: `Room ${id}`,
      last_activity_at: at, last_message_preview: `Last words in ${id}`, owner_unread_count: unread }))) };
  state.chats.summariesAtMs = Date.now();
  state.chats.filterSet = {};
  state.chats.search = '';
  state.chats.sendAs = {};
  state.chats.pinned = {};
}

// Reads a room's list and every status afresh, as a later tick would.
async function readRoom(orvikId, groupId) {
  for (const held of c.entry(orvikId, groupOf(groupId)).statuses.values()) held.at -= 60_000;
  await c.load(orvikId, groupOf(groupId), true);
  await flush();
}

const groupRow = (key) => chatClusters().groups.find((row) => row.key === key);
// A paint's end: the activity is read afresh by the next one.
const endOfPaint = () => screens.collaborationSeenOnPaint();

beforeEach(() => {
  state.view = 'groups';
  state.chats.selected = '';
  state.chats.coveredChat = '';
  document.getElementById('app').innerHTML = '';
  endOfPaint();
});

test('a room\'s activity moves its time and preview when newer; in its message\'s second only with news', async () => {
  world.topics.g1 = [['t1', 'Launch', 'Plan the launch\nDetails']];
  world.activity.t1 = [SECOND * 1000 + 400, 2];
  rooms([{ id: 'g1' }]);
  await readRoom('o1', 'g1');
  const sentence = 'Collaboration · Launch: ';
  const base = { kind: 'group', key: 'g:g1', groupId: 'g1', myBots: ['o1'], preview: 'Hi' };
  const cases = [
    // [row time, moved] with no news: the first sight is the baseline.
    [SECOND - 1, true],
    [(SECOND - 1) * 1000 + 999, true],
    [SECOND, false],
    [SECOND * 1000 + 900, false],
    [SECOND + 1, false],
  ];
  for (const [at, moved] of cases) {
    const row = screens.withCollaborationActivity({ ...base, lastActivityAt: at });
    assert.equal(row.collabUnseen, 0, `${at}`);
    assert.equal(row.lastActivityAt, moved ? SECOND : at, `${at}`);
    assert.equal(row.preview.startsWith(sentence), moved, `${at}: ${row.preview}`);
    if (moved) assert.ok(row.preview.length > sentence.length);
  }
  // A second message within the same second is news: now the row's own
  // second moves too, and the topic counts.
  world.activity.t1 = [SECOND * 1000 + 700, 3];
  await readRoom('o1', 'g1');
  endOfPaint();
  const same = screens.withCollaborationActivity({ ...base, lastActivityAt: SECOND });
  assert.equal(same.collabUnseen, 1);
  assert.ok(same.preview.startsWith(sentence));
  const later = screens.withCollaborationActivity({ ...base, lastActivityAt: SECOND + 1 });
  assert.deepEqual([later.collabUnseen, later.lastActivityAt, later.preview], [1, SECOND + 1, 'Hi']);
  // Not a group row: untouched.
  const contact = { kind: 'contact', key: 'c:o1:x', lastActivityAt: 1 };
  assert.equal(screens.withCollaborationActivity(contact), contact);
});

test('the preview names the topic by its short name, else its first line, and says who is invited', async () => {
  world.topics.g2 = [['t2', '', '  \n  Write the brief  \nmore']];
  world.topics.g3 = [['t3', '', '']];
  world.topics.g4 = [['t4', 'Offsite', 'Plan it']];
  world.activity.t2 = [SECOND * 1000, 1];
  world.activity.t3 = [SECOND * 1000, 1];
  world.activity.t4 = [SECOND * 1000, 1];
  world.invites.o2 = [{ origin: groupOf('g4'), task_id: 't4', title: 'Plan it', name: 'Offsite',
    invite: { kind: 'group', exact: { source_message_id: 'm4', body_sha256: H('b'), group_id: 'g4' } } }];
  rooms([{ id: 'g2', at: 1 }, { id: 'g3', at: 1 }, { id: 'g4', carriers: ['o1', 'o2'], at: 1 }]);
  for (const id of ['g2', 'g3', 'g4']) await readRoom('o1', id);
  await c.loadOrvik('o2', true);
  await flush();
  endOfPaint();
  const g2 = groupRow('g:g2').preview;
  const g3 = groupRow('g:g3').preview;
  assert.match(g2, /^Collaboration · Write the brief: \S/);
  assert.match(g3, /^Collaboration: \S/);
  // Both working topics read the same card sentence after the name.
  assert.equal(g2.slice('Collaboration · Write the brief: '.length), g3.slice('Collaboration: '.length));
  assert.equal(groupRow('g:g4').preview, 'Collaboration · Offsite: Waiting for you · Tam is invited');
  world.invites.o2 = [];
});

test('the chat list sorts rooms by their activity, adds news to the badge and marks the rail\'s Groups', async () => {
  world.topics.g5 = [['t5', 'Quiet', 'Quiet work']];
  world.topics.g6 = [['t6', 'Busy', 'Busy work']];
  world.activity.t5 = [(SECOND - 50) * 1000, 1];
  world.activity.t6 = [(SECOND - 50) * 1000, 1];
  // g6's last message is older than g5's, but its collaboration is newer.
  rooms([{ id: 'g5', at: SECOND - 100 }, { id: 'g6', at: SECOND - 200, unread: 2 }]);
  await readRoom('o1', 'g5');
  await readRoom('o1', 'g6');
  endOfPaint();
  assert.deepEqual(chatClusters().groups.map((row) => row.key), ['g:g5', 'g:g6'], 'g5 moves to its topic\'s time');
  world.activity.t6 = [(SECOND + 10) * 1000, 2];
  await readRoom('o1', 'g6');
  endOfPaint();
  const groups = chatClusters().groups;
  assert.deepEqual(groups.map((row) => [row.key, row.lastActivityAt, row.collabUnseen, row.unread]),
    [['g:g6', SECOND + 10, 1, 2], ['g:g5', SECOND - 50, 0, 0]]);
  const badge = (row) => {
    const host = document.createElement('div');
    host.innerHTML = chatGroupRow(row);
    return host.querySelector('.chat-badge')?.textContent ?? '';
  };
  assert.equal(badge(groups[0]), '3', 'two messages and one topic with news');
  assert.equal(badge(groups[1]), '');
  assert.equal(chatRailFacts().groupsNew, true);
  // Once the only unread is the topic, the rail still shows Groups as new.
  rooms([{ id: 'g5', at: SECOND - 100 }, { id: 'g6', at: SECOND - 200 }]);
  endOfPaint();
  assert.equal(chatRailFacts().groupsNew, true);
  assert.equal(badge(groupRow('g:g6')), '1');
});

test('a paint marks the selected room seen only in sight: Chats shown, focused, visible, nothing over it', async () => {
  world.topics.g7 = [['t7', 'Seen', 'Seen work']];
  world.activity.t7 = [SECOND * 1000, 1];
  rooms([{ id: 'g7' }]);
  await readRoom('o1', 'g7');
  assert.equal(c.summary('o1', groupOf('g7')).unseen, 0, 'first sight is the baseline');
  const news = async () => {
    world.activity.t7 = [world.activity.t7[0], world.activity.t7[1] + 1];
    await readRoom('o1', 'g7');
    assert.equal(c.summary('o1', groupOf('g7')).unseen, 1);
  };
  const app = document.getElementById('app');
  const stream = '<div class="convo-stream" data-conversation-stream="g:g7"></div>';
  const inSight = () => {
    state.view = 'chats';
    state.chats.selected = 'g:g7';
    state.chats.coveredChat = '';
    app.innerHTML = stream;
    document.hasFocus = () => true;
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  };
  const cases = [
    ['a collaboration open over the room', () => { app.innerHTML = `${stream}<section class="collab-main" data-collaboration-main="t7"></section>`; }],
    ['the room marked covered', () => { state.chats.coveredChat = 'g:g7'; }],
    ['the window without focus', () => { document.hasFocus = () => false; }],
    ['the window hidden', () => Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true })],
    ['a modal open', () => { app.innerHTML = `${stream}<div class="modal" role="dialog" aria-modal="true"></div>`; }],
    ['another screen shown', () => { state.view = 'groups'; }],
    ['the room\'s stream not drawn', () => { app.innerHTML = ''; }],
    ['another room selected', () => { state.chats.selected = 'g:other'; }],
  ];
  await news();
  for (const [what, change] of cases) {
    inSight();
    change();
    afterPaint.forEach((hook) => hook());
    assert.equal(c.summary('o1', groupOf('g7')).unseen, 1, what);
  }
  // Back in the room with nothing over it: the next paint marks it seen.
  inSight();
  afterPaint.forEach((hook) => hook());
  assert.equal(c.summary('o1', groupOf('g7')).unseen, 0);
  const stored = JSON.parse(localStorage.getItem(COLLABORATION_SEEN_KEY));
  assert.deepEqual(stored[JSON.stringify(['o1', 'group', 'g7'])].t7, { atMs: SECOND * 1000, messageCount: 2 });
  state.view = 'groups';
});

test('the tick reads every listed room through its primary orvik, once per 30 s; a paint reads nothing', async () => {
  world.topics.h1 = [];
  world.topics.h2 = [];
  rooms([{ id: 'h1' }, { id: 'h2', carriers: ['o1', 'o2'] }]);
  state.chats.sendAs = { 'g:h2': 'o2' };
  // A filter that hides every room: the rail still counts them all.
  state.chats.filterSet = { o3: true };
  const lists = () => shell.calls.filter((call) => call.command === 'desktop_collaboration_read'
    && call.args.action.kind === 'list' && call.args.origin.group_id.startsWith('h'))
    .map((call) => `${call.args.orvikId}:${call.args.origin.group_id}`);
  const before = shell.calls.length;
  chatClusters({ filterSet: {}, search: '' });
  endOfPaint();
  assert.equal(shell.calls.length, before, 'a paint asks for no read');
  ticks.forEach((tick) => tick());
  await flush();
  assert.deepEqual(lists().sort(), ['o1:h1', 'o2:h2']);
  ticks.forEach((tick) => tick());
  await flush();
  assert.equal(lists().length, 2, 'read again only when 30 s old');
  state.chats.filterSet = {};
});

test('the Direct line\'s waiting count: pending invitations and proposals of that orvik, read on first ask', async () => {
  assert.equal(screens.collaborationWaitingCount(''), 0);
  const invite = (n) => ({ origin: groupOf('w1'), task_id: `w${n}`, title: `Work ${n}`,
    invite: { kind: 'group', exact: { source_message_id: `mw${n}`, body_sha256: H('b'), group_id: 'w1' } } });
  world.invites.o3 = [invite(1), invite(2)];
  world.proposals.o3 = [{ proposal_id: `cp1_${'a'.repeat(32)}`, conversation: groupOf('w1'), title: 'P', text: 'Do it',
    members: [] }];
  const asked = () => shell.calls.filter((call) => call.command === 'desktop_collaboration_invites'
    && call.args.orvikId === 'o3').length;
  assert.equal(screens.collaborationWaitingCount('o3'), 0, 'nothing known before the read answers');
  await flush();
  assert.equal(asked(), 1);
  assert.equal(screens.collaborationWaitingCount('o3'), 3);
  assert.equal(asked(), 1, 'a fresh read is not asked again');
});

test('a trusted summaries answer drops the seen marks of rooms no longer listed', async () => {
  world.topics.k1 = [['u1', 'Keep', 'Keep']];
  world.topics.k2 = [['u2', 'Drop', 'Drop']];
  world.activity.u1 = [SECOND * 1000, 1];
  world.activity.u2 = [SECOND * 1000, 1];
  rooms([{ id: 'k1' }, { id: 'k2' }]);
  await readRoom('o1', 'k1');
  await readRoom('o1', 'k2');
  endOfPaint();
  chatClusters();
  const seenRooms = () => Object.keys(JSON.parse(localStorage.getItem(COLLABORATION_SEEN_KEY)))
    .map((key) => JSON.parse(key)[2]).filter((id) => id.startsWith('k')).sort();
  assert.deepEqual(seenRooms(), ['k1', 'k2']);
  const listed = { conversations: [{ kind: 'group', identity: 'o1', conversation_id: 'k1', display_name: 'Room k1' }],
    direct: [], cached: false };
  const answers = [
    { ...listed, sources: [{ orvik_id: 'o1', status: 'error', source: 'live' }] },
    { ...listed, sources: [{ orvik_id: 'o1', status: 'ok', source: 'live' }] },
  ];
  chatsEnv.store = { conversationSummaries: async () => answers.shift() };
  await loadConversationSummaries(true);
  assert.deepEqual(seenRooms(), ['k1', 'k2'], 'a source that is not ok prunes nothing');
  await loadConversationSummaries(true);
  assert.deepEqual(seenRooms(), ['k1']);
  chatsEnv.store = null;
});
