// The rail's facts kept from paint to paint, with the main module loaded
// whole in jsdom over a fake shell: after each change (a card answered, a
// card expiring as time passes, an orvik added, removed or renamed, an
// approvals read landing) they equal the facts made afresh. A roster change
// asks again only the orviks it changed, a change of what the counts are
// made from asks every orvik, and a line holding cards is asked at every
// paint; a count whose read has gone stale is asked again, and its read
// starts with it.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, until } from './frame-harness.js';

// The page's clock stands still unless a test moves it; the data store's polls never come.
mock.timers.enable({ apis: ['setInterval', 'Date'], now: Date.now() });

const NOW_S = Math.floor(Date.now() / 1000);
const bot = (id, name) => ({ orvik_id: id, display_name: name, codename: name, status: 'online' });
const SNAPSHOT = { roster: [bot('a', 'Ada'), bot('b', 'Bea'), bot('c', 'Cy')], default_orvik: 'a' };

// The daemon's pending approvals by orvik, as its listing answers them.
const approvals = { a: [], b: [], c: [], d: [] };
const scope = (orvikId) => ({ orvik_id: orvikId, work: { source: 'owner_direct', work_ref: 'w1', generation: 1 },
  host: { session: { host_id: 'h1', session_ref: 'a'.repeat(64), binding_generation: 1 }, instance_ref: 'i1', turn_ref: 't1' },
  call_ref: 'c1', tool: { namespace: 'host', name: 'shell' }, params_digest: `sha256:${'b'.repeat(64)}`, expires_at_ms: null,
  topic_ref: null });
const approvalRow = (orvikId, ref) => ({ request: { request_ref: ref, scope: scope(orvikId), state: 'pending', parameters_json: '',
  created_at_ms: 1, updated_at_ms: 1 }, can_always: true, parameters_available: true, parameters_bytes: 0 });

const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_host_approval_pending':
      return Promise.resolve({ outcome: 'answered', orvik_id: args.orvikId,
        data: { requests: approvals[args.orvikId] ?? [], next_offset: null } });
    default: return Promise.reject(new Error(`Command ${command} not answered here`));
  }
});
installDom({ shell });

const { state, projectionStore, render, pageReady } = await import('../src/main.js');
// The page's store retries a failed read while its line is shown: stopped, the
// file ends with its last test instead of retrying for good.
after(() => projectionStore.stop());
await pageReady;
const { chatRailFacts } = await import('../src/conversations/chats-screen.js');
const { chatsHooks, fillChatsHooks } = await import('../src/conversations/chats-hooks.js');
const { hostApprovals } = await import('../src/focus/host-approval-controller.js');

// Every orvik whose waiting decisions are asked, in order.
const asked = [];
const countsOf = chatsHooks.directLineDecisionCounts;
fillChatsHooks({ directLineDecisionCounts: (row) => {
  asked.push(row.orvik_id);
  return countsOf(row);
} });

// What the rail draws of the facts, every orvik's row as it stands.
const drawn = (facts) => ({ groupsNew: facts.groupsNew, waiting: facts.waiting,
  roster: facts.roster.map((row) => row.orvik_id),
  perOrvik: [...facts.perOrvik].map(([id, one]) => [id, one.bot.display_name, one.waiting, one.new, one.connected]) });

// The facts made afresh, by a copy of the screen's module that never kept any.
let copies = 0;
async function wholeFacts() {
  const copy = await import(`../src/conversations/chats-screen.js?whole=${copies += 1}`);
  return copy.chatRailFacts();
}

// The page's reads settled: every approvals read answered and painted.
const settled = () => until(() => ['a', 'b', 'c', 'd'].every((id) => !hostApprovals.entry(id).loading), 'the approvals reads');

const roster = () => state.projection.roster;
const withRoster = (rows) => { state.projection = { ...state.projection, roster: rows }; };
const note = (pendingId, expiresAt, open = true) => ({ note_id: `n-${pendingId}`, created_at: NOW_S - 60, direction: 'report',
  body: 'Will send the report.', confirmation: { pending_id: pendingId, open, expires_at: expiresAt } });

test('the rail keeps each orvik\'s facts until what they were made from changes', async () => {
  await until(() => state.projection?.roster?.length === 3, 'the first snapshot');
  state.view = 'desktop';
  state.now = NOW_S * 1000;
  state.ownerLines = { b: [note('p1', NOW_S + 60), note('p2', NOW_S + 600)] };
  render();
  await settled();
  render();

  const cases = [
    ['an orvik renamed', () => withRoster(roster().map((row) => (row.orvik_id === 'c' ? { ...row, display_name: 'Cyd' } : row))),
      ['b', 'c'], { c: 0 }],
    ['a card answered', () => { state.ownerLines = { b: [note('p1', NOW_S + 60, false), state.ownerLines.b[1]] }; },
      ['a', 'b', 'c'], { b: 1 }],
    ['the other card expiring as time passes', () => { state.now = (NOW_S + 601) * 1000; }, ['b'], { b: 0 }],
    ['an orvik added', () => withRoster([...roster(), bot('d', 'Dee')]), ['b', 'd'], { d: 0 }],
    ['an approvals read landing', async () => {
      approvals.a = [approvalRow('a', 'r1')];
      await hostApprovals.load('a', true);
    }, ['a', 'b', 'c', 'd'], { a: 1 }],
    ['an orvik removed', () => withRoster(roster().filter((row) => row.orvik_id !== 'c')), ['b'], { a: 1 }],
  ];
  for (const [change, make, askedAgain, waiting] of cases) {
    asked.length = 0;
    // A read that lands repaints the page, which asks then.
    await make();
    const kept = chatRailFacts();
    // An orvik whose line holds cards is asked at every paint: its cards expire with the clock.
    assert.deepEqual([...new Set(asked)].sort(), askedAgain, `${change}: the orviks asked again`);
    asked.length = 0;
    assert.deepEqual(drawn(kept), drawn(await wholeFacts()), `${change}: the kept facts are those made afresh`);
    for (const [id, count] of Object.entries(waiting)) assert.equal(kept.perOrvik.get(id).waiting, count, `${change}: ${id}`);
    render();
  }
  const facts = chatRailFacts();
  assert.equal(chatRailFacts(), facts, 'a paint that changed nothing gets the very facts it had');
});

test('a count whose read has gone stale is asked again, and starts its read', async () => {
  await settled();
  chatRailFacts();
  const reads = () => shell.calls.filter((call) => call.command === 'desktop_host_approval_pending'
    && call.args.orvikId === 'd').length;
  const before = reads();
  asked.length = 0;
  chatRailFacts();
  assert.equal(reads(), before, 'a fresh count reads nothing');
  // A minute later the count's read is older than its freshness allows.
  mock.timers.setTime(Date.now() + 60_000);
  approvals.d = [approvalRow('d', 'r2')];
  chatRailFacts();
  assert.ok(asked.includes('d'), 'the stale count is asked again');
  assert.equal(reads(), before + 1, 'and its read starts');
  await settled();
  assert.equal(chatRailFacts().perOrvik.get('d').waiting, 1);
  assert.deepEqual(drawn(chatRailFacts()), drawn(await wholeFacts()));
});
