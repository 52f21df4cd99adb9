// Read cursors from the page: the badge hold, its settlement by summaries
// generation, the one retry 5 s later, and which writes a row makes.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';
import { fakeClock } from './fake-clock.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const marks = await import('../src/conversations/read-marks.js');
const {
  READ_OVERRIDE_UNSETTLED, READ_UPGRADE_REQUIRED_ERROR, readMarksEnv, markReadOverride, readOverrideAdjustedUnread,
  settleReadOverride, retireReadOverrides, markReadWithRetry, markConversationRead, markDirectLineRead,
} = marks;
const { chatsHooks } = await import('../src/conversations/chats-hooks.js');
marks.installReadMarks();
// The list applies each hold through the Chats hooks, as it makes its rows.
const applyReadOverride = (row) => chatsHooks.applyReadOverride(row);

let clock;
let calls;
let summaries;
let answers; // by orvik id: a list of outcomes, 'ok' or an error text, taken in turn

beforeEach(() => {
  clock = fakeClock(0);
  calls = [];
  summaries = 0;
  answers = {};
  state.chats = { summariesGeneration: 4, readOverrides: {} };
  const answer = (args) => {
    calls.push({ at: clock.now(), ...args });
    const outcome = (answers[args.orvikId] ?? []).shift() ?? 'ok';
    return outcome === 'ok' ? Promise.resolve({ ok: true }) : Promise.reject(outcome);
  };
  Object.assign(readMarksEnv, {
    wait: (ms) => new Promise((resolve) => clock.setTimer(resolve, ms)),
    render: () => {},
    loadSummaries: () => { summaries += 1; },
    markConversation: answer,
    markDirectLine: answer,
    readExactOwnsRow: () => false,
    readExactOpenMixed: () => {},
    readExactNoteLegacyRefusal: (orvikId, rowKey, error) => { throw error; },
  });
});

const group = { kind: 'group', key: 'g:g1', groupId: 'g1', myBots: ['a', 'b'], unread: 4 };
const contact = { kind: 'contact', key: 'c:a:c1', identity: 'a', contactId: 'c1', unread: 3 };

test('the hold subtracts what was read and is retired only by an answer sent after the write settled', async () => {
  markReadOverride(contact.key, 2.7);
  assert.deepEqual(state.chats.readOverrides[contact.key], { settledFrom: READ_OVERRIDE_UNSETTLED, seen: 2 });
  // A message that arrives while the write is on the wire still shows.
  assert.equal(readOverrideAdjustedUnread({ ...contact, unread: 3 }), 1);
  retireReadOverrides(99);
  assert.ok(state.chats.readOverrides[contact.key], 'an unsettled hold survives any answer');

  settleReadOverride(contact.key, true);
  assert.equal(state.chats.readOverrides[contact.key].settledFrom, 5);
  assert.equal(summaries, 1, 'the one refresh the write owes');
  retireReadOverrides(4); // the request that was in flight when the write settled
  assert.ok(state.chats.readOverrides[contact.key]);
  retireReadOverrides(5);
  assert.equal(state.chats.readOverrides[contact.key], undefined);

  markReadOverride(contact.key, 3);
  settleReadOverride(contact.key, false);
  assert.equal(state.chats.readOverrides[contact.key], undefined, 'a failed write gives the count back at once');
  state.chats.readOverrides.x = { settledFrom: 'soon', seen: 1 };
  retireReadOverrides(0);
  assert.equal(state.chats.readOverrides.x, undefined, 'a malformed hold is released');
});

test('a hold that goes repaints only when it was still taking something off its row as last drawn', () => {
  let renders = 0;
  readMarksEnv.render = () => { renders += 1; };
  // Each case: the row's count as the list was last made under the hold (null: never made), how the
  // hold goes, and whether its going repaints.
  const cases = [
    ['still taking two off', 3, 'retired', true],
    ['the count read since already down', 0, 'retired', false],
    ['never drawn yet', null, 'retired', true],
    ['a failed write, still taking two off', 3, 'failed', true],
    ['a failed write, the count already down', 0, 'failed', false],
  ];
  for (const [name, drawnUnread, goes, repaints] of cases) {
    renders = 0;
    markReadOverride(contact.key, 2);
    if (drawnUnread !== null) {
      const drawn = applyReadOverride({ ...contact, unread: drawnUnread });
      assert.equal(drawn.unread, Math.max(0, drawnUnread - 2), `${name}: drawn under the hold`);
    }
    let retired = false;
    if (goes === 'retired') {
      settleReadOverride(contact.key, true);
      retired = retireReadOverrides(5);
    } else {
      settleReadOverride(contact.key, false);
    }
    assert.equal(state.chats.readOverrides[contact.key], undefined, `${name}: the hold went`);
    assert.equal(goes === 'retired' ? retired : renders > 0, repaints, name);
  }
  assert.equal(applyReadOverride(contact), contact, 'a row with no hold is drawn as it is');
});

test('a failure is tried once more 5 s later; the upgrade sentence is final', async () => {
  const cases = [
    [['boom', 'ok'], true, 2],
    [['boom', 'boom'], false, 2],
    [[READ_UPGRADE_REQUIRED_ERROR], false, 1],
    [[{ message: READ_UPGRADE_REQUIRED_ERROR }], false, 1],
  ];
  for (const [outcomes, resolves, attempts] of cases) {
    let n = 0;
    const done = markReadWithRetry(() => {
      n += 1;
      const outcome = outcomes[n - 1];
      return outcome === 'ok' ? Promise.resolve('fine') : Promise.reject(outcome);
    }).then(() => true, () => false);
    await clock.advance(4_999);
    assert.equal(n, 1, JSON.stringify(outcomes));
    await clock.advance(1);
    assert.equal(await done, resolves, JSON.stringify(outcomes));
    assert.equal(n, attempts, JSON.stringify(outcomes));
  }
});

test('a room is recorded at the first carrier that succeeds, and comes back only when every carrier failed', async () => {
  answers = { a: ['boom', 'boom'] };
  const first = markConversationRead(group);
  assert.deepEqual(calls.map((c) => [c.orvikId, c.conversationKind, c.conversationId]), [['a', 'group', 'g1'], ['b', 'group', 'g1']]);
  assert.equal(readOverrideAdjustedUnread(group), 0);
  await clock.advance(5_000);
  await first;
  assert.equal(state.chats.readOverrides[group.key].settledFrom, 5);

  state.chats.readOverrides = {};
  calls = [];
  answers = { a: ['boom', 'boom'], b: ['boom', 'boom'] };
  const start = clock.now();
  const second = markConversationRead(group);
  await clock.advance(5_000);
  await second;
  assert.deepEqual(calls.map((c) => [c.orvikId, c.at - start]), [['a', 0], ['b', 0], ['a', 5_000], ['b', 5_000]]);
  assert.equal(state.chats.readOverrides[group.key], undefined);
  assert.equal(readOverrideAdjustedUnread(group), 4);
});

test('which rows write a cursor, and which go to exact reads', async () => {
  const direct = { kind: 'direct', key: 'dl:a', bot: { orvik_id: 'a' }, unread: 2, unreadKnown: true };
  const nothing = [
    () => markConversationRead({ ...contact, unread: 0 }),
    () => markConversationRead({ ...direct }),
    () => { state.chats.coveredChat = contact.key; return markConversationRead(contact); },
    () => markDirectLineRead({ ...direct, unreadKnown: false }),
    () => markDirectLineRead({ ...direct, unread: 0 }),
    () => markDirectLineRead({ ...direct, bot: null }),
  ];
  for (const attempt of nothing) await attempt();
  assert.deepEqual(calls, []);
  assert.deepEqual(state.chats.readOverrides, {});

  state.chats.coveredChat = '';
  await markDirectLineRead(direct);
  assert.deepEqual(calls.map((c) => c.orvikId), ['a']);
  assert.equal('conversationKind' in calls[0], false);
  assert.equal(state.chats.readOverrides[direct.key].settledFrom, 5);

  const mixed = [];
  readMarksEnv.readExactOwnsRow = (row) => row.key === contact.key;
  readMarksEnv.readExactOpenMixed = (row) => mixed.push(row.key);
  calls = [];
  await markConversationRead(contact);
  assert.deepEqual(mixed, [contact.key]);
  assert.deepEqual(calls, []);
});

test('an upgrade refusal is noted for the exact path and not retried', async () => {
  const noted = [];
  readMarksEnv.readExactNoteLegacyRefusal = (orvikId, rowKey, error) => {
    noted.push([orvikId, rowKey]);
    throw error;
  };
  answers = { a: [READ_UPGRADE_REQUIRED_ERROR] };
  await markConversationRead(contact);
  await clock.advance(10_000);
  assert.deepEqual(noted, [['a', contact.key]]);
  assert.equal(calls.length, 1);
  assert.equal(state.chats.readOverrides[contact.key], undefined);
});
