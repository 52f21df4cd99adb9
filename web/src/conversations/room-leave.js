// Leaving a room as one of the owner's orviks: two turns with that orvik's
// daemon, like a contact removal. The first press asks what leaving would
// do and shows the daemon's sentence; only the button under it sends the
// request to the group owner's device. Closing answers nothing.

import { GroupLeaveConfirm, groupLeaveOutcomeView } from '../frame/components-dialogs.js';

export const GROUP_LEAVE_UNAVAILABLE = "Quillmere couldn't reach this ORvik's service to check what leaving would do.";
export const GROUP_LEAVE_FAILED = "That request to leave wasn't sent. Try again.";

const text = (value) => (value === undefined || value === null ? '' : String(value));

/** The target of one member's Leave: the room key, ":" and the orvik id. */
export const groupLeaveKey = (roomKey, orvikId) => `${text(roomKey)}:${text(orvikId)}`;

/**
 * `preview` and `request` are the leave wrappers (a rejection is a typed
 * failure); `liveRoom(key, groupId)` says the room row is still a live,
 * undisbanded room; `now()` is the page clock in milliseconds.
 */
export function createRoomLeave({
  state, preview, request, liveRoom = () => true, present = (message, fallback) => text(message) || fallback,
  actionMessage = (error) => text(error?.message), toast = () => {}, paint = () => {}, forceSummaries = () => {},
  loadMembers = () => {}, now = () => Date.now(),
}) {
  const chats = () => state.chats;

  async function openGroupLeaveConfirm(row, orvikId, orvikName = '') {
    const dialog = { key: text(row?.key), target: groupLeaveKey(row?.key, orvikId), groupId: text(row?.groupId),
      groupName: text(row?.name), orvikId: text(orvikId), orvikName: text(orvikName), pendingId: '', consequences: '',
      busy: true, error: '' };
    chats().leaveDialog = dialog;
    paint();
    let answer;
    let failure = null;
    try {
      answer = await preview(dialog.orvikId, dialog.groupId);
    } catch (error) {
      failure = error;
    }
    // Matched by identity: a second press of the same Leave is a new record.
    if (chats().leaveDialog !== dialog) return;
    if (!liveRoom(dialog.key, dialog.groupId)) {
      chats().leaveDialog = null;
      paint();
      return;
    }
    dialog.busy = false;
    if (failure) {
      dialog.error = present(actionMessage(failure), GROUP_LEAVE_UNAVAILABLE);
    } else {
      dialog.pendingId = text(answer?.pending_confirmation_id);
      dialog.consequences = text(answer?.consequences);
    }
    paint();
  }

  function chatLeaveConfirmModal() {
    const dialog = chats().leaveDialog;
    if (!dialog || !liveRoom(dialog.key, dialog.groupId)) return '';
    return GroupLeaveConfirm({ groupKey: dialog.key, orvikId: dialog.orvikId, groupName: dialog.groupName,
      orvikName: dialog.orvikName, consequences: dialog.consequences, busy: dialog.busy, error: dialog.error });
  }

  function closeLeaveConfirm() {
    const dialog = chats().leaveDialog;
    if (!dialog || dialog.busy) return false;
    chats().leaveDialog = null;
    paint();
    return true;
  }

  async function applyGroupLeave() {
    const dialog = chats().leaveDialog;
    if (!dialog || dialog.busy || !dialog.pendingId) return;
    if (!liveRoom(dialog.key, dialog.groupId)) {
      chats().leaveDialog = null;
      toast({ title: 'Disbanded', body: 'You can still view its history, but new messages cannot be sent.', tone: 'amber' });
      paint();
      return;
    }
    dialog.busy = true;
    dialog.error = '';
    paint();
    let answer;
    try {
      answer = await request(dialog.orvikId, dialog.groupId, dialog.pendingId);
    } catch (error) {
      if (chats().leaveDialog === dialog) {
        dialog.busy = false;
        dialog.error = present(actionMessage(error), GROUP_LEAVE_FAILED);
      }
      paint();
      return;
    }
    if (chats().leaveDialog === dialog) chats().leaveDialog = null;
    const expires = Number(answer?.expires_at);
    const outcome = groupLeaveOutcomeView({ orvikName: dialog.orvikName, groupName: dialog.groupName,
      state: text(answer?.leave_state), ownerDisplayName: text(answer?.owner_display_name),
      ownerDeviceSyncState: text(answer?.owner_device_sync_state), expiresAt: Number.isFinite(expires) ? expires : 0,
      nowMs: now() });
    if (!chats().leaveOutcome) chats().leaveOutcome = {};
    chats().leaveOutcome[dialog.target] = { state: outcome.state, expiresAt: Number.isFinite(expires) ? expires : 0,
      waiting: outcome.waiting, body: outcome.body, ownerDisplayName: text(answer?.owner_display_name),
      ownerDeviceSyncState: text(answer?.owner_device_sync_state), atMs: now() };
    toast({ title: outcome.headline, body: outcome.body, tone: outcome.waiting ? 'green' : 'amber' });
    forceSummaries();
    loadMembers(dialog.orvikId, dialog.groupId);
    paint();
  }

  return { openGroupLeaveConfirm, chatLeaveConfirmModal, closeLeaveConfirm, applyGroupLeave };
}
