// The Chats screen's reads on the page clock: when an unforced summaries
// read is due, the single flight with its queued forced read, the failure
// back-off, the 30-second activity probe and its difference memory, the
// stop while the document is hidden, the selection and opening a row.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';
import { freshGraph } from './fresh-graph.js';

installDom();
// Each test runs on a page of its own: its modules, hooks, probe and timers
// start from their first evaluation.
let state;
let data;
let chatsHooks;
let fillChatsHooks;
let chatsEnv;
const flush = async () => { for (let i = 0; i < 6; i += 1) await null; };

function deferred() {
  let resolve;
  const promise = new Promise((done) => { resolve = done; });
  return { promise, resolve };
}

// A data store whose summaries reads the test answers one by one.
function fakeStore() {
  const reads = [];
  return {
    reads,
    conversationSummaries({ force }) {
      const wait = deferred();
      reads.push({ force, answer: wait.resolve });
      return wait.promise;
    },
    getReadState: () => ({ error: { legacy_message: 'conversation summaries failed', typed_message: '' } }),
    setReadFocus() {},
  };
}

const ANSWER = (direct = []) => ({ conversations: [
  { identity: 'o1', conversation_id: 'c1', kind: 'contact', display_name: 'Ana', last_activity_at: 50,
    last_message_preview: 'hi', owner_unread_count: 0, teammate_unread_count: 0, owner_device: null },
], direct, sources: [], cached: false, as_of_ms: 1 });

let clock;
let store;
let hidden;
let activity;

async function freshPage() {
  const load = freshGraph();
  ({ state } = await load('core/app-state.js'));
  data = {
    ...await load('conversations/chats-data.js'), ...await load('conversations/chats-summaries.js'),
    ...await load('conversations/chats-clusters.js'), ...await load('conversations/chats-opening.js'),
  };
  ({ chatsHooks, fillChatsHooks } = await load('conversations/chats-hooks.js'));
  ({ chatsEnv } = data);
  clock = 1_000_000;
  hidden = false;
  store = fakeStore();
  activity = [];
  Object.assign(chatsEnv, {
    now: () => clock,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (id) => clearTimeout(id),
    store,
    readActivity: () => {
      const wait = deferred();
      activity.push(wait.resolve);
      return wait.promise;
    },
    render: () => {},
  });
  Object.defineProperty(document, 'hidden', { get: () => hidden, configurable: true });
  state.view = 'chats';
  state.projection = { roster: [
    { orvik_id: 'o1', display_name: 'One' }, { orvik_id: 'o2', display_name: 'Two' },
  ], default_orvik: 'o1' };
  state.chats = { pinned: {}, muted: {}, groupNotif: {}, filterSet: {}, railView: 'all', search: '', selected: '' };
}

beforeEach(freshPage);

test('an unforced read is due by the rules of failures, first answer, recheck, view and age', () => {
  const cases = [
    // [what, chats fields, view, hidden, now offset from the last attempt, due]
    ['no answer yet', { summaries: null }, 'chats', false, 0, true],
    ['fresh answer on Chats', { summaries: {}, summariesAtMs: 0 }, 'chats', false, 299_999, false],
    ['five minutes old on Chats', { summaries: {}, summariesAtMs: 0 }, 'chats', false, 300_000, true],
    ['five minutes old elsewhere', { summaries: {}, summariesAtMs: 0 }, 'desktop', false, 300_000, false],
    ['five minutes old while hidden', { summaries: {}, summariesAtMs: 0 }, 'chats', true, 300_000, false],
    ['the clock stepped back', { summaries: {}, summariesAtMs: 10 }, 'chats', false, 0, true],
    ['a recheck that came due', { summaries: {}, summariesAtMs: 0, summariesRecheckAtMs: 5 }, 'desktop', false, 5, true],
    ['a recheck far ahead (clock step)', { summaries: {}, summariesAtMs: 0, summariesRecheckAtMs: 70_000 }, 'desktop', false, 5, true],
    ['a recheck not yet due', { summaries: {}, summariesAtMs: 0, summariesRecheckAtMs: 50_000 }, 'desktop', false, 5, false],
    ['one failure, 59 s', { summaries: {}, summariesFailures: 1 }, 'chats', false, 59_999, false],
    ['one failure, 60 s', { summaries: {}, summariesFailures: 1 }, 'chats', false, 60_000, true],
    ['two failures, 119 s', { summaries: {}, summariesFailures: 2 }, 'chats', false, 119_999, false],
    ['three failures, 4 min', { summaries: {}, summariesFailures: 3 }, 'desktop', false, 240_000, true],
    ['three failures, just under', { summaries: {}, summariesFailures: 3 }, 'chats', false, 239_999, false],
    ['nine failures, capped at 5 min', { summaries: {}, summariesFailures: 9 }, 'chats', false, 300_000, true],
    ['failure with the clock stepped back', { summaries: {}, summariesFailures: 2 }, 'chats', false, -1, true],
  ];
  for (const [what, fields, view, isHidden, offset, due] of cases) {
    state.view = view;
    hidden = isHidden;
    state.chats = { summariesAttemptAtMs: 0, ...fields };
    assert.equal(data.chatSummariesDue(offset), due, what);
  }
});

test('reads are single flight: forced calls during a read give exactly one more forced read', async () => {
  data.loadConversationSummaries(false);
  assert.equal(store.reads.length, 1);
  data.loadConversationSummaries(true);
  data.loadConversationSummaries(true);
  data.loadConversationSummaries(false);
  assert.equal(store.reads.length, 1, 'nothing else starts while one is in flight');
  store.reads[0].answer(ANSWER());
  await flush();
  assert.equal(store.reads.length, 2, 'the queued forced read follows');
  assert.equal(store.reads[1].force, true);
  store.reads[1].answer(ANSWER());
  await flush();
  assert.equal(store.reads.length, 2, 'two queued forced reads gave one read');
  assert.equal(state.chats.summariesLoading, false);
});

test('a burst of events makes one forced summaries read on one timer; a fired timer makes room for the next', () => {
  const timers = [];
  chatsEnv.setTimer = (fn, ms) => { timers.push({ fn, ms }); return timers.length; };
  for (let i = 0; i < 10; i += 1) data.scheduleInboxSummaryRefresh();
  assert.deepEqual(timers.map((timer) => timer.ms), [100]);
  assert.equal(store.reads.length, 0, 'nothing is read before the timer fires');
  timers[0].fn();
  assert.deepEqual(store.reads.map((read) => read.force), [true]);
  data.scheduleInboxSummaryRefresh(250);
  data.scheduleInboxSummaryRefresh();
  assert.deepEqual(timers.map((timer) => timer.ms), [100, 250]);
});

test('failed reads keep the last answer, show a sentence and back off; a good read clears both', async () => {
  state.chats.summaries = ANSWER();
  for (let i = 0; i < 3; i += 1) {
    data.loadConversationSummaries(true);
    store.reads.at(-1).answer(null);
    await flush();
  }
  assert.equal(state.chats.summariesFailures, 3);
  assert.deepEqual(state.chats.summaries, ANSWER(), 'the previous answer stays on screen');
  assert.ok(state.chats.summariesError.length > 0);
  const third = state.chats.summariesAttemptAtMs;
  clock = third + 239_999;
  data.loadConversationSummaries(false);
  assert.equal(store.reads.length, 3, 'not before 4 minutes from the start of the third');
  clock = third + 240_000;
  data.loadConversationSummaries(false);
  assert.equal(store.reads.length, 4);
  store.reads[3].answer(ANSWER([{ identity: 'o1', owner_unread: 1 }]));
  await flush();
  assert.equal(state.chats.summariesFailures, 0);
  assert.equal(state.chats.summariesError, '');
  assert.equal(state.chats.summariesAtMs, clock);
});

test('the probe runs every 30,000 ms on Chats and a digest difference forces one summaries read', async () => {
  state.chats.summaries = ANSWER();
  state.chats.summariesAtMs = clock;
  const tick = async () => {
    data.chatsTick(clock);
    await flush();
  };
  await tick();
  assert.equal(activity.length, 1, 'the first tick probes');
  activity[0]({ orviks: [{ orvik_id: 'o1', live: true, digest: 'a', listed: 'a' }] });
  await flush();
  assert.equal(store.reads.length, 0, 'equal digests read nothing');
  for (let step = 0; step < 29; step += 1) {
    clock += 1_000;
    await tick();
  }
  assert.equal(activity.length, 1, 'no probe within 30,000 ms');
  clock += 1_000;
  await tick();
  assert.equal(activity.length, 2, 'the next probe at 30,000 ms');
  activity[1]({ orviks: [{ orvik_id: 'o1', live: true, digest: 'b', listed: 'a' },
    { orvik_id: 'o2', live: false }]});
  await flush();
  assert.deepEqual(store.reads.map((read) => read.force), [true], 'a difference forces a read');
  store.reads[0].answer(ANSWER());
  await flush();

  // The same pair again: no read until 120,000 ms after it was first seen.
  const seen = clock;
  const probeWith = async (digest) => {
    clock += 30_000;
    await tick();
    activity.at(-1)({ orviks: [{ orvik_id: 'o1', live: true, digest, listed: 'a' }] });
    await flush();
  };
  await probeWith('b');
  await probeWith('b');
  await probeWith('b');
  assert.equal(store.reads.length, 1, `the same pair within 2 minutes (${clock - seen} ms) reads nothing`);
  await probeWith('b');
  assert.equal(store.reads.length, 2, 'the same pair reads again after 2 minutes');
  store.reads[1].answer(ANSWER());
  await flush();
  await probeWith('c');
  assert.equal(store.reads.length, 3, 'a new pair reads at once');
});

test('while the document is hidden, or off Chats, neither the probe nor the fallback read runs', async () => {
  for (const [what, setup] of [
    ['document.hidden', () => { hidden = true; }],
    ['another view', () => { state.view = 'desktop'; }],
  ]) {
    await freshPage();
    state.chats.summaries = ANSWER();
    state.chats.summariesAtMs = clock - 600_000;
    state.chats.summariesAttemptAtMs = clock - 600_000;
    setup();
    data.chatsTick(clock);
    await data.probeChatSummaries(clock);
    await data.loadConversationSummaries(false);
    await flush();
    assert.equal(activity.length, 0, `${what}: no probe`);
    assert.equal(store.reads.length, 0, `${what}: no fallback read`);
  }
  hidden = false;
  state.view = 'chats';
  data.chatsTick(clock);
  await flush();
  assert.equal(store.reads.length, 1, 'visible again on Chats: the overdue read runs');
});

test('a re-read that finds every summary and offer as it was repaints nothing; a change, a cleared error or a let-go hold repaints', async () => {
  let paints = 0;
  chatsEnv.render = () => { paints += 1; };
  let offers = [];
  let letGo = false;
  fillChatsHooks({ readTransferOffers: async () => ({ offers }), retireReadOverrides: () => letGo });
  const preview = (words) => {
    const answer = ANSWER();
    answer.conversations[0].last_message_preview = words;
    return answer;
  };
  const paintsOf = async (answer) => {
    const before = paints;
    data.loadConversationSummaries(true);
    store.reads.at(-1).answer(answer);
    for (let i = 0; i < 4; i += 1) await flush();
    return paints - before;
  };
  assert.ok(await paintsOf(preview('hi')) > 0, 'the first answer is drawn');
  const kept = state.chats.summaries;
  assert.equal(await paintsOf({ ...preview('hi'), as_of_ms: 9, cached: true }), 0, 'the same summaries, read later');
  assert.equal(state.chats.summaries, kept, 'the reading held stands');
  const cases = [
    // [what, set before the read, the answer, repaints]
    ['a changed preview', () => {}, preview('bye'), 1],
    ['the same again', () => {}, preview('bye'), 0],
    ['a new file offer', () => { offers = [{ contact_id: 'c1', offer_id: 'f1', file_name: 'a.pdf' }]; }, preview('bye'), 1],
    ['the same offer again', () => {}, preview('bye'), 0],
    ['a hold let go', () => { letGo = true; }, preview('bye'), 1],
    ['a failed read', () => { letGo = false; }, null, 1],
    ['the same summaries after the failure: its error goes', () => {}, preview('bye'), 1],
  ];
  for (const [what, before, answer, drawn] of cases) {
    before();
    assert.equal(await paintsOf(answer), drawn, what);
  }
});

test('the probe stays off while a failed read is counted', async () => {
  state.chats.summaries = ANSWER();
  state.chats.summariesFailures = 1;
  state.chats.summariesAttemptAtMs = clock;
  await data.probeChatSummaries(clock);
  assert.equal(activity.length, 0);
});

test('the selection stays on a row that exists, else falls to the first Direct row; an awaited group is kept', async () => {
  data.loadConversationSummaries(true);
  store.reads[0].answer(ANSWER([{ identity: 'o1', owner_unread: 0 }, { identity: 'o2', owner_unread: 2 }]));
  await flush();
  const cases = [
    // [what, selected, filter, awaited, expected selection]
    ['an existing contact row stays', 'c:o1:c1', {}, null, 'c:o1:c1'],
    ['a row filtered away falls to the first Direct row', 'c:o1:c1', { o2: true }, null, 'dl:o2'],
    ['an unknown key falls to the default orvik first', 'c:o9:x', {}, null, 'dl:o1'],
    ['an awaited new group is kept within its budget', 'g:new', {}, { key: 'g:new', untilMs: clock + 1 }, 'g:new'],
    ['an awaited group past its budget is replaced', 'g:new', {}, { key: 'g:new', untilMs: clock }, 'dl:o1'],
  ];
  for (const [what, selected, filterSet, awaitedRow, expected] of cases) {
    Object.assign(state.chats, { selected, filterSet, awaitedRow });
    data.ensureChatSelection();
    assert.equal(state.chats.selected, expected, what);
  }
  Object.assign(state.chats, { selected: 'c:o1:c1', filterSet: {} });
  data.ensureChatSelection();
  assert.equal(state.selectedOrvikId, 'o1', 'a contact row makes its carrier the selected orvik');
  assert.equal(state.selectedContactByOrvik.o1, 'c1');
});

test('opening a contact moves the rail home, reads its history and files and marks it read', async () => {
  data.loadConversationSummaries(true);
  store.reads[0].answer(ANSWER([{ identity: 'o1', owner_unread: 0 }]));
  await flush();
  const asked = [];
  fillChatsHooks({
    loadContactHistory: (orvikId, contactId, opts) => asked.push(['history', orvikId, contactId, opts.force]),
    loadContactFiles: (orvikId, contactId, opts) => asked.push(['files', orvikId, contactId, opts.force]),
    markConversationRead: (row) => asked.push(['read', row.key]),
  });
  const rails = [];
  state.chats.infoOpen = true;
  data.openConversation('c:o1:c1', { setRail: (value) => rails.push(value) });
  assert.deepEqual(rails, ['o1']);
  assert.equal(state.chats.selected, 'c:o1:c1');
  assert.equal(state.chats.infoOpen, false, 'opening closes the Info panel');
  assert.deepEqual(asked, [['history', 'o1', 'c1', true], ['files', 'o1', 'c1', true], ['read', 'c:o1:c1']]);
  assert.equal(chatsHooks.contactRowsOf('o1'), null, 'the hook answers no contacts yet');
});

test("the open conversation's 30-second backstop counts from its last full read: opening it or a landed file's fold", async () => {
  data.loadConversationSummaries(true);
  store.reads[0].answer(ANSWER([{ identity: 'o1', owner_unread: 0 }]));
  await flush();
  const asked = [];
  fillChatsHooks({
    loadContactHistory: (orvikId, contactId) => asked.push(['history', contactId]),
    loadContactFiles: (orvikId, contactId) => asked.push(['files', contactId]),
  });
  data.chatsTick(clock);
  asked.length = 0;
  clock += 1_000;
  data.openConversation('c:o1:c1');
  asked.length = 0;
  const at = (ms) => { clock += ms; data.chatsTick(clock); return asked.splice(0); };
  assert.deepEqual(at(29_000), [], 'a backstop 29 s after the opening read would read it all again');
  data.openConversationReadInFull();
  assert.deepEqual(at(20_000), [], 'nor 20 s after a fold read it in full');
  assert.deepEqual(at(10_000), [['history', 'c1'], ['files', 'c1']], '30 s after the last full read');
  assert.deepEqual(at(1_000), [], 'and not again at once');
});

test('rows made once stand only while what they were made from does: a change in the same task shows at once', async () => {
  data.loadConversationSummaries(true);
  store.reads[0].answer(ANSWER([{ identity: 'o1', owner_unread: 0 }]));
  await flush();
  let contacts = { o1: [{ contact_id: 'c1', name: 'Ana' }], o2: [] };
  let overrides = {};
  fillChatsHooks({
    contactRowsOf: (orvikId) => contacts[orvikId] ?? null,
    applyReadOverride: (row) => (row.key in overrides ? { ...row, unread: overrides[row.key] } : row),
    readOverrideKeys: () => Object.keys(overrides),
  });
  const row = (key) => data.chatRowByKey(key, data.chatClusters({ filterSet: {}, search: '' }));
  const first = data.chatClusters({ filterSet: {}, search: '' });
  assert.equal(data.chatClusters({ filterSet: {}, search: '' }).conversations, first.conversations,
    'asked again with nothing changed, the same rows');
  // Each step changes one input and reads the rows back at once, with no
  // await in between: what is read must already follow the change.
  const steps = [
    ['a contact list answered with the feedback line adds its row', () => {
      contacts = { ...contacts, o2: [{ contact_id: 'feedback-agent', name: 'kvd' }] };
    }, () => row('c:o2:feedback-agent')?.feedbackLine === true],
    ['the same list edited in place is seen too', () => {
      contacts.o1.push({ contact_id: 'feedback-agent', name: 'kvd' });
    }, () => row('c:o1:feedback-agent')?.feedbackLine === true],
    ['a contact record marking a service account', () => {
      contacts = { ...contacts, o1: [{ contact_id: 'c1', contact_class: 'service_account' }] };
    }, () => row('c:o1:c1')?.saWord === 'SA'],
    ['a new summaries answer', () => {
      state.chats.summaries = { ...state.chats.summaries, conversations: [{ ...state.chats.summaries.conversations[0],
        last_message_preview: 'changed' }] };
    }, () => row('c:o1:c1')?.preview === 'changed'],
    ['a row added to the answer in place', () => {
      state.chats.summaries.conversations.push({ ...state.chats.summaries.conversations[0], conversation_id: 'c2' });
    }, () => row('c:o1:c2') !== null],
    ['a read override', () => { overrides = { 'c:o1:c1': 0 }; }, () => row('c:o1:c1')?.unread === 0],
    ['a pin', () => { state.chats.pinned = { 'c:o1:c2': true }; },
      () => data.chatClusters({ filterSet: {}, search: '' }).conversations[0].key === 'c:o1:c2'],
    ['an archived orvik', () => {
      state.projection = { ...state.projection, roster: [state.projection.roster[0],
        { ...state.projection.roster[1], archived: true }] };
    }, () => row('c:o2:feedback-agent') === null],
  ];
  for (const [what, change, holds] of steps) {
    change();
    assert.ok(holds(), what);
  }
});

test('a re-read finding every conversation as it was, or a publication with no file offers, builds no row again', async () => {
  let generation = 1;
  const noContacts = [];
  fillChatsHooks({ contactRowsOf: () => noContacts, readOverrideKeys: () => [], fileAttentionGeneration: () => String(generation) });
  data.loadConversationSummaries(true);
  store.reads[0].answer(ANSWER());
  await flush();
  const rows = data.chatSummaryRows();
  const clusters = data.chatClusters({ filterSet: {}, search: '' });
  // Each answer is new objects of the same conversations, as every read of the daemon's is.
  data.loadConversationSummaries(true);
  store.reads[1].answer(ANSWER());
  await flush();
  assert.equal(data.chatSummaryRows(), rows, 'the same conversations read again: the same rows');
  generation = 2;
  assert.equal(data.chatClusters({ filterSet: {}, search: '' }).conversations, clusters.conversations,
    'a new publication with no file offer changes no row');
  const changed = ANSWER();
  changed.conversations[0].last_message_preview = 'later';
  data.loadConversationSummaries(true);
  store.reads[2].answer(changed);
  await flush();
  assert.notEqual(data.chatSummaryRows(), rows);
  assert.equal(data.chatRowByKey('c:o1:c1', data.chatClusters({ filterSet: {}, search: '' }))?.preview, 'later',
    'a changed conversation is drawn as it is now');
});

test('an owner phone conversation opens its Direct line instead', async () => {
  data.loadConversationSummaries(true);
  const answer = ANSWER([{ identity: 'o2', owner_unread: 0 }]);
  answer.conversations.push({ identity: 'o2', conversation_id: 'p1', kind: 'contact', display_name: 'Phone',
    last_activity_at: 1, last_message_preview: '', owner_unread_count: 0, teammate_unread_count: 0,
    owner_device: { contact_id: 'p1', last_heard_at: 1 } });
  store.reads[0].answer(answer);
  await flush();
  const rails = [];
  state.chats.filterSet = { o1: true };
  data.openConversation('c:o2:p1', { setRail: (value) => rails.push(value) });
  assert.equal(state.chats.selected, 'dl:o2');
  assert.deepEqual(rails, ['o2'], 'the rail moves to the orvik whose Direct line was not listed');
});

test("the notification gate reads Chats: mutes by gate key (hidden rooms muted), each room's level by its row key", async () => {
  const { decideNotificationEvent } = await import('../src/core/notification-category-model.js');
  state.chats.groupNotif = { 'g:g1': 'mute', 'g:g2': 'all' };
  state.chats.muted = { 'c:o1:p1': true, 'dl:o2': false };
  fillChatsHooks({ hiddenGroupIds: () => ['g4'] });
  const settings = data.chatNotificationSettings();
  const room = (id, isMention = false) => ({ id: 'x', class: 'message', conversation_kind: 'group', conversation_id: id,
    is_mention: isMention });
  const cases = [
    [room('g:g1', true), 'muted_room'],
    [room('g:g2'), 'push'],
    [room('g:g3'), 'not_a_mention'],
    [room('g:g3', true), 'push'],
    [room('g:g4', true), 'muted', 'a room kept off this computer\'s list'],
    [{ id: 'x', class: 'message', conversation_kind: 'contact', conversation_id: 'c:o1:p1' }, 'muted'],
    [{ id: 'x', class: 'message', conversation_kind: 'direct', conversation_id: 'dl:o2' }, 'push', 'unmuted'],
  ];
  for (const [event, reason, name] of cases) {
    assert.equal(decideNotificationEvent(event, settings).reason, reason, name ?? JSON.stringify(event));
  }
  settings.group_modes['g:g1'] = 'all';
  assert.equal(state.chats.groupNotif['g:g1'], 'mute', 'the gate gets a copy');
});
