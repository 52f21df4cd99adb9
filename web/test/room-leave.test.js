// Leaving a room as one orvik: the preview's sentence gates the request, a
// stale preview is ignored, a disbanded room sends nothing, and the outcome
// is told as the engine reported it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRoomLeave, GROUP_LEAVE_UNAVAILABLE } from '../src/conversations/room-leave.js';

const room = { kind: 'group', key: 'g:g1', groupId: 'g1', name: 'Atelier' };

function harness() {
  const state = { chats: { leaveDialog: null, leaveOutcome: {} } };
  const sent = [];
  const toasts = [];
  let live = true;
  const previews = [];
  let requestAnswer = async () => ({ status: 'leave_requested', leave_state: 'owner_received', owner_display_name: 'Mira',
    owner_device_sync_state: 'synced', expires_at: 2_000_000_000 });
  const leave = createRoomLeave({
    state,
    preview: (orvikId, groupId) => new Promise((resolve, reject) => previews.push({ orvikId, groupId, resolve, reject })),
    request: (...args) => { sent.push(args); return requestAnswer(...args); },
    liveRoom: () => live, toast: (entry) => toasts.push(entry), now: () => 1_700_000_000_000,
    present: (message, fallback) => (message && !message.includes('/') ? message : fallback),
  });
  return { state, sent, toasts, leave, previews, kill: () => { live = false; }, answer: (fn) => { requestAnswer = fn; } };
}

test('the second press sends only the pending of the sentence on screen, and the outcome is toasted', async () => {
  const h = harness();
  const first = h.leave.openGroupLeaveConfirm(room, 'o1', 'Kit');
  assert.match(h.leave.chatLeaveConfirmModal(), /Checking what leaving Atelier would do…/);
  const second = h.leave.openGroupLeaveConfirm(room, 'o1', 'Kit');
  h.previews[0].resolve({ pending_confirmation_id: 'stale', consequences: 'Old.' });
  await first;
  assert.equal(h.state.chats.leaveDialog.pendingId, '');
  h.previews[1].resolve({ pending_confirmation_id: 'p1', consequences: 'Kit leaves.' });
  await second;
  assert.match(h.leave.chatLeaveConfirmModal(), /data-cv-leaveconfirm="g:g1:o1">Leave group/);
  await h.leave.applyGroupLeave();
  assert.deepEqual(h.sent, [['o1', 'g1', 'p1']]);
  assert.equal(h.state.chats.leaveDialog, null);
  assert.deepEqual(h.toasts.at(-1), { title: 'Leave request sent for Kit',
    body: "Mira's device is updating the member list · No approval is needed.", tone: 'green' });
  assert.equal(h.state.chats.leaveOutcome['g:g1:o1'].state, 'owner_received');
});

test('a failed preview leaves nothing to confirm; a rejected request reads like an expired one', async () => {
  const h = harness();
  const opened = h.leave.openGroupLeaveConfirm(room, 'o1', 'Kit');
  h.previews[0].reject(new Error('connect /run/x.sock: refused'));
  await opened;
  assert.equal(h.state.chats.leaveDialog.error, GROUP_LEAVE_UNAVAILABLE);
  assert.match(h.leave.chatLeaveConfirmModal(), /data-cv-leaveconfirm="g:g1:o1" disabled>Leave group/);
  await h.leave.applyGroupLeave();
  assert.equal(h.sent.length, 0);

  const again = h.leave.openGroupLeaveConfirm(room, 'o1', 'Kit');
  h.previews[1].resolve({ pending_confirmation_id: 'p2', consequences: 'Kit leaves.' });
  await again;
  h.answer(async () => ({ leave_state: 'rejected', expires_at: 'soon' }));
  await h.leave.applyGroupLeave();
  assert.deepEqual(h.toasts.at(-1), { title: 'That request to leave Atelier is no longer waiting',
    body: "Nothing came back from the group owner's device. Kit is still in the room — ask again whenever you like.", tone: 'amber' });
});

test('a room disbanded between the presses sends nothing', async () => {
  const h = harness();
  const opened = h.leave.openGroupLeaveConfirm(room, 'o1', 'Kit');
  h.previews[0].resolve({ pending_confirmation_id: 'p1', consequences: 'Kit leaves.' });
  await opened;
  h.kill();
  assert.equal(h.leave.chatLeaveConfirmModal(), '');
  await h.leave.applyGroupLeave();
  assert.equal(h.sent.length, 0);
  assert.deepEqual(h.toasts.at(-1), { title: 'Disbanded', body: 'You can still view its history, but new messages cannot be sent.', tone: 'amber' });
});
