// Rooms kept off this computer's list: the reader, the writer with its
// toasts, the informed dialog and the Removed rooms fold.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHiddenRooms, settledBody } from '../src/conversations/hidden-rooms.js';
import { contextMenuFor } from '../src/frame/context-menu-model.js';
import { escapeHtml } from '../src/core/markup.js';
import { CHATS_CONVERSATION_CASE_ORDER } from '../src/conversations/chats-case-order.js';

function harness({ list = async () => ({ hidden: [] }), set, paint } = {}) {
  const state = { chats: { hiddenGroups: [], hiddenGroupsLoaded: false, hiddenGroupsLoading: false, hiddenGroupsOpen: false,
    removeGroupDialog: null } };
  const toasts = [];
  const logged = [];
  let selected = 'g:g1';
  const store = new Set();
  const rooms = createHiddenRooms({
    state, list, paint: () => paint?.(rooms),
    set: set ?? (async ({ groupId, hidden }) => {
      if (hidden) store.add(groupId); else store.delete(groupId);
      return { hidden: [...store].sort() };
    }),
    diagnostic: (surface, line) => logged.push([surface, line]),
    present: (error, fallback) => (error?.message && !error.message.includes('/') ? error.message : fallback),
    toast: (entry) => toasts.push(entry),
    selectedKey: () => selected,
    clearSelection: () => { selected = ''; },
    escape: escapeHtml,
  });
  return { state, rooms, toasts, logged, selected: () => selected };
}

const groupRow = { kind: 'group', key: 'g:g1', groupId: 'g1', name: 'Atelier' };
const removeItem = (name) => contextMenuFor('list-row', { kind: 'group', display_name: name }).find((i) => i.id === 'remove-group');

test('the reader keeps every room shown until an answer, and asks again after a failure', async () => {
  let calls = 0;
  const h = harness({ list: async () => { calls += 1; if (calls === 1) throw new Error(''); return { hidden: ['g1', 7] }; } });
  await h.rooms.loadHiddenRooms();
  assert.deepEqual([h.state.chats.hiddenGroupsLoaded, h.rooms.hiddenGroupIds()], [false, []]);
  assert.deepEqual(h.logged, [['hidden-rooms', 'Hidden rooms could not be read.']]);
  await h.rooms.loadHiddenRooms();
  assert.deepEqual(h.rooms.hiddenGroupIds(), ['g1', '7']);
  await h.rooms.loadHiddenRooms();
  assert.equal(calls, 2);
});

test('a failed read does not repaint, so a list that reads on every paint does not ask again at once', async () => {
  let calls = 0;
  let paints = 0;
  const h = harness({
    list: async () => { calls += 1; if (calls > 1) throw new Error('no store'); return { hidden: [] }; },
    // The screen asks on every paint; the cap only keeps a regression from hanging the run.
    paint: (rooms) => { paints += 1; if (paints < 20) rooms.loadHiddenRooms(); },
  });
  h.state.chats.hiddenGroupsLoaded = false;
  await h.rooms.loadHiddenRooms();
  assert.deepEqual([calls, paints], [1, 1], 'a read that answered repaints once');
  h.state.chats.hiddenGroupsLoaded = false;
  await h.rooms.loadHiddenRooms();
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual([calls, paints], [2, 1]);
  assert.equal(h.state.chats.hiddenGroupsLoading, false);
  assert.deepEqual(h.logged, [['hidden-rooms', 'no store']]);
});

test('remove from my list opens the informed dialog, hides the room and clears its selection', async () => {
  const h = harness();
  assert.equal(h.rooms.openGroupRemoveConfirm({ kind: 'contact' }, removeItem('x')), false);
  assert.equal(h.rooms.openGroupRemoveConfirm(groupRow, removeItem('Atelier')), true);
  const markup = h.rooms.removeGroupDialogMarkup();
  assert.match(markup, /role="alertdialog"/);
  assert.match(markup, /Remove Atelier from your list\?<\/h3>/);
  assert.match(markup, /<li>This hides the room from Chats on this computer\.<\/li><li>You can put it back under Removed rooms\.<\/li>/);
  assert.match(markup, /aria-label="Close without removing"/);
  // The dialog's controls carry the attributes the click dispatcher orders.
  const drawn = new Set([...markup.matchAll(/\b(data-cv-[a-z-]+)=/g)].map((m) => m[1]));
  assert.deepEqual([...drawn].sort(), ['data-cv-groupremovebg', 'data-cv-groupremovecancel', 'data-cv-groupremoveconfirm']);
  for (const attr of drawn) assert.ok(CHATS_CONVERSATION_CASE_ORDER.includes(`[${attr}]`), attr);
  await h.rooms.applyGroupRemoveFromList();
  assert.equal(h.state.chats.removeGroupDialog, null);
  assert.deepEqual(h.rooms.hiddenGroupIds(), ['g1']);
  assert.equal(h.selected(), '');
  assert.deepEqual(h.toasts.at(-1), { title: 'Atelier is off your list', body: 'It stays removed; find it again under Removed rooms.', tone: 'green' });

  const fold = h.rooms.removedRoomsMarkup([groupRow]);
  assert.match(fold, /Removed rooms · 1/);
  assert.doesNotMatch(fold, /Put back/);
  h.rooms.toggleRemovedRooms();
  assert.match(h.rooms.removedRoomsMarkup([groupRow]), /data-cv-unhidegrp="g1">Put back/);
  await h.rooms.putBack('g1', 'Atelier');
  assert.deepEqual(h.toasts.at(-1), { title: 'Atelier is back on your list', body: 'It sits with your other rooms again.', tone: 'green' });
  assert.equal(h.state.chats.hiddenGroupsOpen, false, 'the last room put back closes the fold');
});

test('a failed write keeps the dialog open and says what did not change', async () => {
  const h = harness({ set: async () => { throw new Error('save removed rooms: /x/y: denied'); } });
  h.rooms.openGroupRemoveConfirm(groupRow, removeItem('Atelier'));
  await h.rooms.applyGroupRemoveFromList();
  assert.deepEqual([h.state.chats.removeGroupDialog.busy, h.state.chats.removeGroupDialog.error], [false, 'That room is still on your list.']);
  assert.deepEqual(h.toasts.at(-1), { title: 'Not removed', body: 'That room is still on your list — try again.', tone: 'amber' });
  assert.match(h.rooms.removeGroupDialogMarkup(), /That room is still on your list\./);
  await h.rooms.putBack('g1', '');
  assert.deepEqual(h.toasts.at(-1), { title: 'Not restored', body: 'That room is still put away — try again.', tone: 'amber' });
  assert.equal(h.rooms.closeGroupRemoveConfirm(), true);
});

test('the toast body drops a first sentence that repeats the title', () => {
  assert.equal(settledBody('Atelier is off your list. It stays removed.', 'ATELIER is off your list'), 'It stays removed.');
  assert.equal(settledBody('Gone.', 'Other'), 'Gone.');
  assert.equal(settledBody('Atelier is off your list.', 'Atelier is off your list'),
    "You're still in the room — your ORviks keep receiving it. Find it again under Removed rooms.");
});
