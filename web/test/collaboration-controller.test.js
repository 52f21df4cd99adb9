// The collaboration controller against a scripted provider and a hand-moved
// clock: lost answers asked again with their first identity, confirmation
// steps, read coalescing, the seen map's baseline and the stored receipts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto, createHash } from 'node:crypto';
import { fakeClock } from './fake-clock.js';

if (!globalThis.crypto?.subtle) globalThis.crypto = webcrypto;
const {
  createCollaborationController, COLLABORATION_STORE_PREFIX, COLLABORATION_SEEN_KEY, RECEIPT_KEEP_MS, START_UNCONFIRMED,
} = await import('../src/groups/collaboration-controller.js');

const H = (c) => c.repeat(64);
const contact = { kind: 'contact', contact_id: 'c1' };
const group = { kind: 'group', group_id: 'g1' };
const DAY = 86_400_000;

function topicRow(origin, id, over = {}) {
  return { task_id: id, title: `Work ${id}`, title_truncated: false, state: 'working',
    participants: [{ participant_ref: 'me', role: 'initiator', accepted: true, available: true }],
    local_participant_ref: 'me', approval_topic_ref: `ep-${id}`, can_control: true, can_withdraw: false, can_input: true,
    participation_notice: null,
    context: { origin, root_task_id: id, episode: `ep-${id}`, invitation_ref: 'i', mode: 'joint', local_role: 'initiator',
      coordinator_is_local: true, withdrawn: false }, ...over };
}

// A daemon the test scripts: the listed topics per chat, statuses per task,
// and an answer function for writes (null: the answer is lost).
function fakeDaemon({ origin = contact, topics = [topicRow(origin, 't1')], activity = {} } = {}) {
  const calls = [];
  const daemon = {
    calls, topics, activity, write: () => null, hold: null,
    listAnswer: () => ({ outcome: 'answered', orvik_id: 'o1', data: { origin, topics: daemon.topics, invites: [],
      next_cursor: null, next_invite_cursor: null, group_visible: origin.kind === 'group', selectable_members: [],
      ...(origin.kind === 'group' ? { group_fence: { epoch: '1', roster_digest: H('d') } } : {}) } }),
    threadAnswer: (taskId) => {
      const text = `Work ${taskId}`;
      const at = daemon.activity[taskId] ?? [0, 0];
      return { outcome: 'answered', orvik_id: 'o1', data: { origin,
        context: daemon.topics.find((t) => t.task_id === taskId).context,
        thread: { task_id: taskId, state: 'working', items: [{ event_ref: 'e1', author_contact_id: 'me', source: 'local',
          kind: 'task.invite', text, byte_offset: 0, complete: true,
          content_hash: createHash('sha256').update(text).digest('hex'), reply_to: null }],
        delivery_failures: [], participants: [{ participant_ref: 'me', role: 'initiator', accepted: true, available: true }],
        local_participant_ref: 'me', participation_notice: null, parent_task_id: null, next: null },
        collaboration_status: { version: 2, local: { participant_ref: 'me', role: 'initiator', delivery: 'none',
          participation: 'starter' }, members: [], topic: { state: 'working', message_count: at[1],
          last_activity_at_ms: at[0], nobody_has_turn: false } } } };
    },
  };
  const provider = {
    async read(orvikId, o, action) {
      calls.push({ kind: `read:${action.kind}`, action });
      if (daemon.hold) await daemon.hold;
      if (action.kind === 'thread' && daemon.holdThreads) await daemon.holdThreads;
      return action.kind === 'list' ? daemon.listAnswer() : daemon.threadAnswer(action.task_id);
    },
    async action(orvikId, o, action, requestId, name = null) {
      calls.push({ kind: 'action', action: structuredClone(action), requestId, name });
      return daemon.write({ kind: 'action', action, requestId });
    },
    async continueTopic(orvikId, o, args) {
      calls.push({ kind: 'continue', ...args });
      return daemon.write({ kind: 'continue', ...args });
    },
    invites: async (orvikId) => ({ outcome: 'answered', orvik_id: orvikId, data: { invites: daemon.invites ?? [] } }),
    proposals: async (orvikId) => ({ outcome: 'answered', orvik_id: orvikId, data: { proposals: daemon.proposals ?? [] } }),
    async dismissProposal(orvikId, proposalId) {
      calls.push({ kind: 'dismiss', proposalId });
      return { outcome: 'answered', orvik_id: orvikId, data: { dismissed: true } };
    },
    async startProposal(orvikId, proposalId, memberRefs) {
      calls.push({ kind: 'start', proposalId, memberRefs });
      return daemon.write({ kind: 'start', proposalId });
    },
  };
  return { daemon, provider };
}

function memoryStore(initial = {}) {
  const data = new Map(Object.entries(initial).map(([k, v]) => [k, JSON.stringify(v)]));
  return {
    data,
    failWrites: false,
    read(key) { return data.has(key) ? JSON.parse(data.get(key)) : null; },
    write(key, value) { if (this.failWrites) throw new Error('full'); data.set(key, JSON.stringify(value)); },
    keys() { return [...data.keys()]; },
  };
}

function setup(options = {}, store = memoryStore(), clock = fakeClock(1_000_000)) {
  const { daemon, provider } = fakeDaemon(options);
  let paints = 0;
  let quiet = 0;
  let id = 0;
  const controller = createCollaborationController(provider, () => { paints += 1; },
    { store, clock, newId: () => `req-${(id += 1)}`, settled: () => { quiet += 1; } });
  return { daemon, provider, controller, clock, store, paints: () => paints, quiet: () => quiet };
}

const actions = (daemon) => daemon.calls.filter((c) => c.kind === 'action');

test('a lost choice is asked again with its first identity on list reads, three sends in all, then only by the check key', async () => {
  const { daemon, controller, clock } = setup();
  await controller.load('o1', contact, true);
  controller.dispatch({ orvikId: 'o1', origin: contact, action: 'pause', taskId: 't1', expectedEpisode: 'ep-t1' });
  await clock.advance(10);
  for (let i = 0; i < 4; i += 1) {
    await controller.load('o1', contact, true);
    await clock.advance(10);
  }
  const sent = actions(daemon);
  assert.equal(sent.length, 3);
  assert.deepEqual(sent.map((c) => c.requestId), ['req-1', 'req-1', 'req-1']);
  for (const call of sent)
    assert.deepEqual(call.action, { kind: 'control', task_id: 't1', expected_episode: 'ep-t1', control: 'pause' });
  const e = controller.entry('o1', contact);
  assert.equal(e.operations.get('t1').exhausted, true);
  assert.match(e.notes.get('t1'), /check your last choice/);
  // A new key while the choice is unsettled sends nothing new.
  controller.dispatch({ orvikId: 'o1', origin: contact, action: 'resume', taskId: 't1', expectedEpisode: 'ep-t1' });
  await clock.advance(10);
  assert.equal(actions(daemon).length, 3);
  daemon.write = ({ action }) => ({ outcome: 'answered', orvik_id: 'o1',
    data: { control: { task_id: action.task_id, state: 'suspended', stop_message_sent: false } } });
  await controller.dispatch({ orvikId: 'o1', origin: contact, action: 'check-choice', taskId: 't1' });
  await clock.advance(10);
  assert.equal(actions(daemon).length, 4);
  assert.equal(actions(daemon)[3].requestId, 'req-1');
  assert.equal(e.operations.has('t1'), false);
  assert.equal(e.notes.get('t1'), 'Your choice was received. Reading the latest state…');
});

test('an uncertain refusal keeps the choice and the create request with their identity; a plain refusal drops them', async () => {
  const cases = [
    ['collaboration_unavailable', true], ['collaboration_settings_unreadable', true], ['collaboration_owner_only', false],
  ];
  for (const [code, kept] of cases) {
    const { daemon, controller, clock } = setup();
    daemon.write = () => ({ outcome: 'refused', orvik_id: 'o1', code });
    await controller.load('o1', contact, true);
    controller.dispatch({ orvikId: 'o1', origin: contact, action: 'pause', taskId: 't1', expectedEpisode: 'ep-t1' });
    await clock.advance(10);
    const e = controller.entry('o1', contact);
    assert.equal(e.operations.has('t1'), kept, code);
    controller.dispatch({ orvikId: 'o1', origin: contact, action: 'open-editor' }, 'Plan the launch');
    await controller.dispatch({ orvikId: 'o1', origin: contact, action: 'create' });
    await clock.advance(10);
    assert.equal(Boolean(e.createRequest), kept, code);
    if (kept) {
      const requestId = e.createRequest.requestId;
      await controller.dispatch({ orvikId: 'o1', origin: contact, action: 'create' });
      await clock.advance(10);
      const creates = actions(daemon).filter((c) => c.action.kind === 'create');
      assert.deepEqual(creates.map((c) => c.requestId), [requestId, requestId], code);
    } else {
      assert.equal(e.createNote, "This collaboration couldn't be started. Check the members you picked and try again.");
    }
  }
});

test('stop sends nothing until it is confirmed; stop-confirm sends a control cancel', async () => {
  const { daemon, controller, clock } = setup();
  daemon.write = ({ action }) => ({ outcome: 'answered', orvik_id: 'o1',
    data: { control: { task_id: action.task_id, state: 'ended', stop_message_sent: true } } });
  await controller.load('o1', contact, true);
  const key = { orvikId: 'o1', origin: contact, taskId: 't1', expectedEpisode: 'ep-t1' };
  controller.dispatch({ ...key, action: 'stop-confirm' });
  controller.dispatch({ ...key, action: 'stop' });
  controller.dispatch({ ...key, action: 'stop-keep' });
  controller.dispatch({ ...key, action: 'stop-confirm' });
  await clock.advance(10);
  assert.equal(actions(daemon).length, 0);
  controller.dispatch({ ...key, action: 'stop' });
  assert.deepEqual(controller.entry('o1', contact).confirm, { taskId: 't1', action: 'cancel' });
  controller.dispatch({ ...key, action: 'stop-confirm' });
  await clock.advance(10);
  assert.deepEqual(actions(daemon).map((c) => c.action),
    [{ kind: 'control', task_id: 't1', expected_episode: 'ep-t1', control: 'cancel' }]);
  assert.equal(controller.entry('o1', contact).confirm, null);
  assert.equal(controller.entry('o1', contact).notes.get('t1'), 'Ended. A stop message was sent to its chat.');
});

test('two forced loads during a read give exactly one more read; an unforced one within 3 s gives none', async () => {
  const { daemon, controller, clock } = setup();
  let release;
  daemon.hold = new Promise((resolve) => { release = resolve; });
  const first = controller.load('o1', contact, true);
  assert.equal(controller.load('o1', contact, true), first);
  controller.load('o1', contact, true);
  daemon.hold = null;
  release();
  await first;
  await clock.advance(10);
  assert.equal(daemon.calls.filter((c) => c.kind === 'read:list').length, 2);
  await controller.load('o1', contact);
  assert.equal(daemon.calls.filter((c) => c.kind === 'read:list').length, 2);
  await clock.advance(3000);
  await controller.load('o1', contact);
  assert.equal(daemon.calls.filter((c) => c.kind === 'read:list').length, 3);
});

test('a list read that repeats a task fails whole and empties the invitations, keeping the topics', async () => {
  const { daemon, controller, clock } = setup();
  await controller.load('o1', contact, true);
  await clock.advance(10);
  daemon.topics = [topicRow(contact, 't1'), topicRow(contact, 't1')];
  await controller.load('o1', contact, true);
  const e = controller.entry('o1', contact);
  assert.match(e.error, /couldn't be read/);
  assert.deepEqual(e.topics.map((t) => t.task_id), ['t1']);
  assert.deepEqual(e.invites, []);
});

test('a room seen for the first time takes its topics as the baseline; later news counts, same-second news too', async () => {
  const store = memoryStore();
  const { daemon, controller, clock } = setup({ origin: group,
    topics: [topicRow(group, 't1'), topicRow(group, 't2')], activity: { t1: [5000, 2], t2: [7000, 1] } }, store);
  let release;
  daemon.holdThreads = new Promise((resolve) => { release = resolve; });
  await controller.load('o1', group, true);
  assert.deepEqual(controller.summary('o1', group), { latest: null, unseen: 0 });
  assert.equal(controller.markSeen('o1', group), false);
  assert.equal(store.read(COLLABORATION_SEEN_KEY), null, 'nothing is written while a status is unread');
  daemon.holdThreads = null;
  release();
  await clock.advance(10);
  const first = controller.summary('o1', group);
  assert.equal(first.unseen, 0);
  assert.equal(first.latest.topic.task_id, 't2');
  assert.ok(store.read(COLLABORATION_SEEN_KEY)[JSON.stringify(['o1', 'group', 'g1'])]);
  daemon.activity.t1 = [5000, 3];
  await clock.advance(6000);
  await controller.load('o1', group, true);
  await clock.advance(10);
  const after = controller.summary('o1', group);
  assert.equal(after.unseen, 1);
  assert.equal(after.latest.topic.task_id, 't2', 'the newest row when the news is older');
  assert.equal(controller.markSeen('o1', group), true);
  assert.equal(controller.summary('o1', group).unseen, 0);
  assert.equal(controller.markSeen('o1', group), false);
});

test('a failing seen write warns once and is written again by the next prune', async () => {
  const store = memoryStore();
  const { controller, clock } = setup({ origin: group, activity: { t1: [5000, 1] } }, store);
  const warnings = [];
  const warn = console.warn;
  console.warn = (text) => warnings.push(text);
  try {
    store.failWrites = true;
    await controller.load('o1', group, true);
    await clock.advance(10);
    controller.summary('o1', group);
    controller.summary('o1', group);
    controller.pruneSeenRooms({ conversations: [{ kind: 'group', identity: 'o1', conversation_id: 'g1' }],
      sources: [{ orvik_id: 'o1', status: 'ok', source: 'live' }] });
    assert.deepEqual(warnings, ['Could not save collaboration seen state. Will retry after the next snapshot.']);
    store.failWrites = false;
    controller.pruneSeenRooms({ cached: true, conversations: [{ kind: 'group', identity: 'o1', conversation_id: 'g1' }],
      sources: [{ orvik_id: 'o1', status: 'ok', source: 'live' }] });
    assert.equal(store.read(COLLABORATION_SEEN_KEY), null, 'a cached answer prunes nothing');
    controller.pruneSeenRooms({ conversations: [{ kind: 'group', identity: 'o1', conversation_id: 'g1' }],
      sources: [{ orvik_id: 'o1', status: 'ok', source: 'live' }] });
    assert.ok(store.read(COLLABORATION_SEEN_KEY)[JSON.stringify(['o1', 'group', 'g1'])]);
    controller.pruneSeenRooms({ conversations: [{ kind: 'group', identity: 'o1', conversation_id: 'g2' }],
      sources: [{ orvik_id: 'o1', status: 'ok', source: 'live' }] });
    assert.deepEqual(store.read(COLLABORATION_SEEN_KEY), {});
  } finally {
    console.warn = warn;
  }
});

test('a summaries answer that cannot be trusted prunes nothing', async () => {
  const seenKey = JSON.stringify(['o1', 'group', 'g1']);
  const ok = { orvik_id: 'o1', status: 'ok', source: 'live' };
  const other = [{ kind: 'group', identity: 'o1', conversation_id: 'g2' }];
  const untrusted = [
    ['cached', { cached: true, conversations: other, sources: [ok] }],
    ['no conversations', { conversations: [], sources: [ok] }],
    ['a source not ok', { conversations: other, sources: [ok, { orvik_id: 'o2', status: 'error', source: 'live' }] }],
    ['a source of another kind', { conversations: other, sources: [{ ...ok, source: 'cache' }] }],
    ['a source without an orvik', { conversations: other, sources: [{ ...ok, orvik_id: '' }] }],
    ['no sources list', { conversations: other }],
    ['a row of an orvik not among the sources', { conversations: [...other, { kind: 'group', identity: 'o9',
      conversation_id: 'g3' }], sources: [ok] }],
    ['a row without its conversation id', { conversations: [...other, { kind: 'contact', identity: 'o1' }],
      sources: [ok] }],
  ];
  const store = memoryStore({ [COLLABORATION_SEEN_KEY]: { [seenKey]: { t1: { atMs: 5000, messageCount: 1 } } } });
  const { controller } = setup({ origin: group }, store);
  for (const [what, answer] of untrusted) {
    controller.pruneSeenRooms(answer);
    assert.ok(store.read(COLLABORATION_SEEN_KEY)[seenKey], what);
  }
  controller.pruneSeenRooms({ conversations: other, sources: [{ ...ok, source: 'cold/stopped' }] });
  assert.deepEqual(store.read(COLLABORATION_SEEN_KEY), {});
});

test('a topic this page cannot read does not keep its room from taking a baseline', async () => {
  const store = memoryStore();
  const { controller, clock } = setup({ origin: group,
    topics: [topicRow(group, 't1'), topicRow(group, 't2', { state: 'archived' })], activity: { t1: [5000, 1] } }, store);
  await controller.load('o1', group, true);
  await clock.advance(10);
  assert.equal(controller.summary('o1', group).unseen, 0);
  assert.deepEqual(store.read(COLLABORATION_SEEN_KEY)[JSON.stringify(['o1', 'group', 'g1'])],
    { t1: { atMs: 5000, messageCount: 1 } });
});

function invite(taskId) {
  return { origin: contact, task_id: taskId, title: `Join ${taskId}`,
    invite: { kind: 'contact', exact: { source_message_id: `m-${taskId}`, body_sha256: H('b'), contact_id: 'c1' } } };
}

test('invitation receipts outlive a reload for 7 days and the 21st pushes out the oldest', async () => {
  const store = memoryStore();
  const clock = fakeClock(10 * DAY);
  const { daemon, controller } = setup({}, store, clock);
  daemon.invites = Array.from({ length: 21 }, (_, i) => invite(`t${i}`));
  daemon.write = ({ action }) => ({ outcome: 'answered', orvik_id: 'o1', data: { declined: action.kind === 'decline' } });
  await controller.loadOrvik('o1', true);
  for (let i = 0; i < 21; i += 1) {
    await controller.dispatchOrvik({ orvikId: 'o1', action: 'decline', taskId: `t${i}` });
    await clock.advance(1000);
  }
  const saved = store.read(`${COLLABORATION_STORE_PREFIX}o1`);
  assert.equal(saved.receipts.length, 20);
  assert.equal(saved.receipts.some((r) => r.taskId === 't0'), false);
  assert.equal(saved.receipts[0].taskId, 't20');

  const reloaded = setup({}, store, clock).controller;
  assert.equal(reloaded.orvik('o1').receipts.size, 20);
  assert.equal(reloaded.orvik('o1').receipts.get('t20').choice, 'decline');
  await clock.advance(RECEIPT_KEEP_MS - 30_000);
  assert.equal(setup({}, store, clock).controller.orvik('o1').receipts.size, 20);
  await clock.advance(60_000);
  assert.equal(setup({}, store, clock).controller.orvik('o1').receipts.size, 0);
});

test('an earlier layout with proposalCreates is rewritten at start into a "sending" mark that withholds Start', async () => {
  const pid = `cp1_${'ab'.repeat(16)}`;
  const clock = fakeClock(5 * DAY);
  const store = memoryStore({ [`${COLLABORATION_STORE_PREFIX}o1`]: {
    receipts: [], proposalCreates: { [pid]: { proposalId: pid, requestId: 'old', atMs: 5 * DAY - 1000 } },
    proposalReceipts: { [`cp1_${'cd'.repeat(16)}`]: { dismissed: true, atMs: 5 * DAY - 500 } } } });
  const { daemon, controller } = setup({}, store, clock);
  assert.deepEqual(store.read(`${COLLABORATION_STORE_PREFIX}o1`),
    { receipts: [], proposals: { [pid]: { state: 'sending', atMs: 5 * DAY - 1000 } } });
  daemon.proposals = [{ proposal_id: pid, conversation: contact, title: 'Launch', text: 'Plan', members: [] }];
  await controller.loadOrvik('o1', true);
  const o = controller.orvik('o1');
  assert.equal(o.noStart.has(pid), true);
  await controller.dispatchOrvik({ orvikId: 'o1', action: 'proposal-start', proposalId: pid });
  assert.equal(daemon.calls.filter((c) => c.kind === 'start').length, 0);
});

test('a Start whose answer is lost waits for the owner and is asked again by itself once the proposal is gone', async () => {
  const pid = `cp1_${'ef'.repeat(16)}`;
  const { daemon, controller, clock } = setup();
  daemon.proposals = [{ proposal_id: pid, conversation: contact, title: 'Launch', text: 'Plan', members: [] }];
  await controller.loadOrvik('o1', true);
  await controller.dispatchOrvik({ orvikId: 'o1', action: 'proposal-start', proposalId: pid });
  const o = controller.orvik('o1');
  assert.equal(o.notes.get(pid), START_UNCONFIRMED);
  await controller.dispatchOrvik({ orvikId: 'o1', action: 'proposal-dismiss', proposalId: pid });
  assert.equal(daemon.calls.filter((c) => c.kind === 'dismiss').length, 0);
  daemon.proposals = [];
  daemon.write = () => ({ outcome: 'answered', orvik_id: 'o1', data: { task_id: 'tp' } });
  await clock.advance(15_000);
  await controller.loadOrvik('o1', true);
  assert.equal(daemon.calls.filter((c) => c.kind === 'start').length, 2);
  assert.equal(o.proposalReceipts.get(pid).taskId, 'tp');
  assert.equal(o.startUnconfirmed.has(pid), false);
});

test('the statuses one list read asks for repaint once when the last has answered, and not at all when none moved', async () => {
  for (const [moved, expected] of [[['t1', 't2'], 1], [['t2'], 1], [[], 0]]) {
    const topics = [topicRow(group, 't1'), topicRow(group, 't2')];
    const { daemon, controller, clock, paints } = setup({ origin: group, topics,
      activity: { t1: [5_000, 1], t2: [5_000, 1] } });
    await controller.load('o1', group, true);
    await clock.advance(100);
    assert.equal(controller.entry('o1', group).statuses.size, 2);
    await clock.advance(7_000);
    for (const taskId of moved) daemon.activity[taskId] = [9_000, 2];
    // The two answers come 5 ms and 40 ms after they were asked.
    const delays = [5, 40];
    Object.defineProperty(daemon, 'holdThreads', { configurable: true,
      get: () => new Promise((resolve) => clock.setTimer(resolve, delays.shift() ?? 0)) });
    const before = paints();
    await controller.load('o1', group, true);
    await clock.advance(100);
    assert.equal(daemon.calls.filter((c) => c.kind === 'read:thread').length, 4, `${moved}: both statuses read again`);
    assert.equal(paints() - before, expected, `${moved}`);
    for (const taskId of ['t1', 't2'])
      assert.equal(controller.entry('o1', group).statuses.get(taskId).status.topic.messageCount,
        moved.includes(taskId) ? 2 : 1);
  }
});

test("an orvik's invitations and proposals read again repaint only when what they draw changed", async () => {
  const pid = `cp1_${'12'.repeat(16)}`;
  const proposal = (title) => ({ proposal_id: pid, conversation: contact, title, text: 'Plan', members: [] });
  const { daemon, provider, controller, clock, paints, quiet } = setup();
  let fails = false;
  const invites = provider.invites;
  provider.invites = async (orvikId) => {
    if (fails) throw new Error('connect: refused');
    return invites(orvikId);
  };
  // Each case reads after the one before; `paints` is whether its end repaints (else it is heard as settled).
  const cases = [
    ['the first read', () => { daemon.invites = [invite('t1')]; }, true],
    ['the same invitation', () => {}, false],
    ['an invitation more', () => { daemon.invites = [invite('t1'), invite('t2')]; }, true],
    ['a proposal', () => { daemon.proposals = [proposal('Launch')]; }, true],
    ['the same proposal', () => {}, false],
    ['the proposal renamed', () => { daemon.proposals = [proposal('Launch it')]; }, true],
    ['the invitations unreadable', () => { fails = true; }, true],
    ['unreadable again', () => {}, false],
    ['readable again', () => { fails = false; }, true],
  ];
  for (const [name, arrange, repaints] of cases) {
    arrange();
    const before = [paints(), quiet()];
    const held = controller.orvik('o1').invites;
    await clock.advance(1000);
    await controller.loadOrvik('o1', true);
    assert.deepEqual([paints() - before[0], quiet() - before[1]], repaints ? [1, 0] : [0, 1], name);
    if (!repaints) assert.equal(controller.orvik('o1').invites, held, `${name}: the invitations held stay`);
  }
  assert.equal(controller.waitingCount('o1') > 0, true);
});
