// The follow-up of group sends against a fake command bridge and a fake
// clock: the back-off between reads, sends that never touch each other's
// timers, what a room's latest batch may not overwrite, a delete that
// empties a tracked text before the next read, the delete receipts and the
// one toast of a settled send.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';
import { fakeClock } from './fake-clock.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const delivery = await import('../src/groups/group-delivery.js');
const { groupBroadcastDeliveryView, groupBroadcastStateGet } = await import('../src/conversations/group-broadcast-model.js');

const flush = async () => { for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r)); };

// Every invoke is kept; `answer` decides at once when it is set, else the
// test settles it by hand.
let calls;
let answer;
let clock;
beforeEach(() => {
  calls = [];
  answer = null;
  clock = fakeClock(1_000_000);
  globalThis.window.QuillmereShell = {
    core: {
      invoke(command, args) {
        return new Promise((resolve, reject) => {
          const call = { command, args, resolve, reject, at: clock.now() };
          calls.push(call);
          if (answer) {
            const out = answer(call);
            if (out instanceof Error) reject(out); else resolve(out);
          }
        });
      },
    },
  };
  state.chats = {};
  state.toast = null;
  for (const key of [...delivery.groupBroadcastPollTimers.keys()]) delivery.clearGroupBroadcastPoll(key);
  Object.assign(delivery.groupDeliveryEnv, {
    now: clock.now, setTimer: clock.setTimer, clearTimer: clock.clearTimer,
    groupRow: (groupId) => ({ kind: 'group', key: `g:${groupId}`, groupId, name: 'Plans', myBots: ['o1', 'o2'] }),
    roomOpenAs: () => false, refreshSummaries: () => {}, workspaceIgniting: () => false,
  });
});

const statusReads = () => calls.filter((c) => c.command === 'desktop_group_broadcast_status');
const moving = (id, extra = {}) => ({ status: 'found', broadcast_id: id, group_id: 'g', state: 'in_progress',
  recipients: 2, sent: 0, pending: 2, ...extra });
const accepted = (id, recipients = 2) => ({ status: 'accepted', broadcast_id: id, recipients });

test('a followed send is read again after 1.5 s below 5 reads, 4 s below 20, then every 10 s', async () => {
  answer = (call) => moving(call.args.broadcastId);
  delivery.trackAcceptedGroupBroadcast({ identity: 'o1', groupId: 'g', body: 'hi', accepted: accepted('b1') });
  await clock.advance(200_000);
  const times = statusReads().map((c) => c.at);
  const gaps = times.slice(1).map((at, i) => at - times[i]);
  assert.ok(gaps.length >= 21, `only ${gaps.length + 1} reads`);
  assert.deepEqual(gaps.slice(0, 4), [1_500, 1_500, 1_500, 1_500]);
  assert.deepEqual(gaps.slice(4, 19), Array(15).fill(4_000));
  assert.equal(gaps[19], 10_000, 'the 21st read comes 10 s after the 20th');
  assert.ok(gaps.slice(19).every((gap) => gap === 10_000));
  assert.equal(delivery.groupBroadcastPollTimers.size, 1);
});

test('two sends in one room keep their own timers and records', async () => {
  answer = (call) => moving(call.args.broadcastId);
  delivery.trackAcceptedGroupBroadcast({ identity: 'o1', groupId: 'g', body: 'one', accepted: accepted('b1') });
  await clock.advance(1_000);
  delivery.trackAcceptedGroupBroadcast({ identity: 'o1', groupId: 'g', body: 'two', accepted: accepted('b2') });
  await clock.advance(10);
  assert.deepEqual([...delivery.groupBroadcastPollTimers.keys()].sort(), ['o1:g:b1', 'o1:g:b2']);
  await clock.advance(20_000);
  const ids = statusReads().map((c) => c.args.broadcastId);
  assert.ok(ids.filter((id) => id === 'b1').length >= 5 && ids.filter((id) => id === 'b2').length >= 5);
  assert.equal(groupBroadcastStateGet(state.chats.groupBroadcasts, 'o1', 'g', 'b1').body, 'one');
  assert.throws(() => delivery.trackAcceptedGroupBroadcast({ identity: 'o1', groupId: 'g', accepted: { status: 'Accepted', broadcast_id: 'x' } }),
    /The group message was not accepted for delivery\./);
});

test('a send to a room of one says nobody else received it, and keeps being read', async () => {
  answer = (call) => moving(call.args.broadcastId, { recipients: 0, pending: 0 });
  delivery.trackAcceptedGroupBroadcast({ identity: 'o1', groupId: 'g', accepted: accepted('b1', 0) });
  await clock.advance(5_000);
  const record = groupBroadcastStateGet(state.chats.groupBroadcasts, 'o1', 'g', 'b1');
  assert.equal(groupBroadcastDeliveryView(record.status).label, 'Nobody else is in this group yet, so nobody received this.');
  assert.ok(statusReads().length >= 3);
});

test("the room's latest batch never replaces a tracked send, and an untracked one is filed", async () => {
  delivery.trackAcceptedGroupBroadcast({ identity: 'o1', groupId: 'g', body: 'mine', accepted: accepted('b1') });
  statusReads()[0].resolve(moving('b1', { sent: 1, pending: 1 }));
  await flush();
  delivery.loadGroupBroadcastRecovery('o1', 'g');
  const latest = calls.at(-1);
  assert.deepEqual(latest.args, { orvikId: 'o1', groupId: 'g' });
  latest.resolve({ status: 'found', broadcast_id: 'b1', group_id: 'g', state: 'completed', recipients: 2, sent: 2 });
  await flush();
  const record = groupBroadcastStateGet(state.chats.groupBroadcasts, 'o1', 'g', 'b1');
  assert.equal(record.status.state, 'in_progress');
  assert.equal(record.body, 'mine');
  assert.equal(state.chats.groupBroadcastRecovery['o1:g'].latestBroadcastId, 'b1');

  delivery.loadGroupBroadcastRecovery('o2', 'g');
  calls.at(-1).resolve({ status: 'found', broadcast_id: 'b9', group_id: 'g', state: 'completed_with_failures',
    recipients: 2, sent: 0, failed: 2, failures: [{ member: 'Ann', reason_code: 'sender_quota_exhausted', resets_at_unix_secs: 5 }] });
  await flush();
  const found = groupBroadcastStateGet(state.chats.groupBroadcasts, 'o2', 'g', 'b9');
  assert.equal(found.follow, false);
  assert.equal(found.status.failures[0].reason, 'Not delivered — your daily sending allowance was used up.');

  delivery.loadGroupBroadcastRecovery('o2', 'h');
  calls.at(-1).resolve({ status: 'found', broadcast_id: 'b8', group_id: 'other' });
  await flush();
  assert.equal(state.chats.groupBroadcastRecovery['o2:h'].error, 'That delivery check did not match this room.');
});

test('after a delete the tracked text is empty before the next read returns, and the receipts say what happened', async () => {
  delivery.trackAcceptedGroupBroadcast({ identity: 'o1', groupId: 'g', body: 'secret', accepted: accepted('b1') });
  statusReads()[0].resolve(moving('b1'));
  await flush();
  const cases = [
    { name: 'all removed', answers: { o1: { deleted_notes: [], deleted_messages: ['b1'], message: 'ok' },
      o2: { deleted_notes: [], deleted_messages: ['b1'], message: 'ok' } },
      want: { ok: true, title: 'Removed from this computer', tone: 'green' } },
    { name: 'nothing there', answers: { o1: { deleted_notes: [], deleted_messages: [], message: 'ok' },
      o2: { deleted_notes: [], deleted_messages: [], already_absent: ['b1'], message: 'ok' } },
      want: { ok: true, title: 'Nothing removed', tone: 'amber' } },
    { name: 'one carrier failed', answers: { o1: { deleted_notes: [], deleted_messages: ['b1'], message: 'ok' },
      o2: new Error('gone') }, want: { ok: false, title: 'Partly removed', tone: 'amber' } },
    { name: 'still running', answers: { o1: { deleted_notes: [], deleted_messages: [], still_running: ['b1'], message: 'ok' },
      o2: { deleted_notes: [], deleted_messages: [], message: 'ok' } }, want: { ok: false, title: 'Not removed', tone: 'amber' } },
  ];
  for (const c of cases) {
    let bodyAtRead = null;
    delivery.groupDeliveryEnv.localDelete = async ({ orvikId, messageIds }) => {
      assert.deepEqual(messageIds, ['b1']);
      const out = c.answers[orvikId];
      if (out instanceof Error) throw out;
      return out;
    };
    const before = statusReads().length;
    const receipt = await delivery.deleteGroupTranscriptMessages('g', ['b1', ' b1', ''], 'o1');
    assert.deepEqual({ ok: receipt.ok, title: receipt.title, tone: receipt.tone }, c.want, c.name);
    if (c.want.title === 'Removed from this computer' || c.want.title === 'Partly removed') {
      bodyAtRead = groupBroadcastStateGet(state.chats.groupBroadcasts, 'o1', 'g', 'b1').body;
      assert.equal(bodyAtRead, '', c.name);
      assert.ok(statusReads().length > before, `${c.name}: the hidden flag is read`);
    }
  }
  await assert.rejects(delivery.deleteGroupTranscriptMessages('g', [' '], 'o1'), /Pick a message to remove first\./);
});

test('a clean delivery toasts "Sent" only when the room is not open as that speaker', async () => {
  for (const open of [true, false]) {
    state.toast = null;
    delivery.groupDeliveryEnv.roomOpenAs = (groupId, orvikId) => open && groupId === 'g' && orvikId === 'o1';
    const id = open ? 'b-open' : 'b-away';
    delivery.trackAcceptedGroupBroadcast({ identity: 'o1', groupId: 'g', body: 'hi', accepted: accepted(id) });
    statusReads().at(-1).resolve({ status: 'found', broadcast_id: id, group_id: 'g', state: 'completed', recipients: 2, sent: 2 });
    await flush();
    assert.deepEqual(state.toast, open ? null : { title: 'Sent', body: 'Delivery to Plans finished.', tone: 'green' });
    assert.equal(groupBroadcastStateGet(state.chats.groupBroadcasts, 'o1', 'g', id).announce, false);
    assert.equal(delivery.groupBroadcastPollTimers.has(`o1:g:${id}`), false);
  }
  // A failed delivery is news wherever the owner is.
  delivery.trackAcceptedGroupBroadcast({ identity: 'o1', groupId: 'g', accepted: accepted('b-fail') });
  statusReads().at(-1).resolve({ status: 'found', broadcast_id: 'b-fail', group_id: 'g', state: 'completed', recipients: 2, sent: 0 });
  await flush();
  assert.deepEqual(state.toast, { title: 'Not sent', body: 'No group member received this message.', tone: 'amber' });
});
