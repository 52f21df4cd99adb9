// The Direct line's rows as the owner handles them, with the main module
// loaded whole in jsdom over a fake shell: the list row's second line comes
// from the newest note, Select from a bubble's menu starts a selection whose
// bar selects all, copies and removes only the drawn notes (by note id), and
// a jump to a task that arrives later still lands and highlights it.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, until, dismissToast, testTimers, openDirectLineOf } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', codename: 'Ada', status: 'online' }], default_orvik: 'a' };
let notes = [
  { note_id: 'n1', created_at: 1000, direction: 'order', origin: 'owner', body: 'write the report' },
  { note_id: 'n2', created_at: 1100, direction: 'report', body: 'done: the report is attached' },
  { note_id: 'n3', created_at: 1200, direction: 'order', origin: 'owner_cancel', body: '' },
];
const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_owner_line_since':
      return Promise.resolve({ notes: notes.filter((note) => note.created_at > args.lastCheckAt), max_created_at: 0 });
    case 'desktop_owner_line_pending': return Promise.resolve({ data: { count: 0, tasks: [] } });
    case 'desktop_projection_field_office': return Promise.resolve({ history: [] });
    case 'desktop_projection_connect_bot': return Promise.resolve({ status: 'connected' });
    case 'desktop_local_delete':
      notes = notes.filter((note) => !args.noteIds.includes(note.note_id));
      return Promise.resolve({ data: { deleted_notes: args.noteIds, deleted_messages: [], message: 'Removed.' } });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });
const copied = [];
Object.defineProperty(window.navigator, 'clipboard', { value: { writeText: async (value) => { copied.push(value); } },
  configurable: true });
globalThis.navigator = window.navigator;

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;
const { directKey } = await import('../src/conversations/conversation-list-model.js');
const { openDirectLineTask, jumpEnv } = await import('../src/focus/direct-line-jumps.js');
// A landed jump's highlight lasts seconds past the last test.
const jumpTimers = testTimers();
Object.assign(jumpEnv, { setTimer: jumpTimers.setTimer, clearTimer: jumpTimers.clearTimer });
after(() => jumpTimers.end());
after(dismissToast);
after(() => projectionStore.stop());

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));
const pane = () => document.querySelector('[data-direct-line="a"]');
const bubble = (id) => pane()?.querySelector(`[data-cv-mid="dl:a:${id}"]`);
const bar = () => document.querySelector('[data-selection-bar]');

test('the row reads the newest note; Select, Select all, Copy and Remove act on the drawn notes only', async () => {
  await openDirectLineOf('a');
  await until(() => { render(); return bubble('n2'); }, 'the notes');
  const row = [...document.querySelectorAll('[data-cv-row]')].find((one) => one.getAttribute('data-cv-row') === directKey('a'));
  assert.match(row.querySelector('.chat-row-sub').textContent, /^Cancel message sent$/);
  assert.equal(pane().querySelector('[data-owner-cancel-message="n3"] [data-cv-mid]'), null);
  assert.equal(bubble('n3'), null, "the daemon's own line has nothing to select");

  click(bubble('n1').querySelector('[data-cv-msgmore]'));
  await settle();
  const select = document.querySelector('[data-cv-msgselect="dl:a:n1"]');
  assert.ok(select, 'the bubble menu offers Select');
  click(select);
  await settle();
  assert.equal(bar().querySelector('[data-selection-count]').textContent, '1 item selected');
  assert.equal(document.querySelectorAll('[data-selection-bar]').length, 1, 'one bar, the line\'s own');
  assert.equal(bar().closest('[data-direct-line]'), pane(), 'the bar stands inside the pane');
  assert.equal(bar().nextElementSibling?.id, 'convoScroll', 'right above the stream');
  click(bar().querySelector('[data-select-all]'));
  await settle();
  assert.equal(bar().querySelector('[data-selection-count]').textContent, '2 items selected');
  assert.ok(bubble('n2').classList.contains('selected'));

  click(bar().querySelector('[data-selection-copy]'));
  await until(() => copied.length === 1, 'the copy');
  assert.equal(copied[0], 'write the report\n\ndone: the report is attached');

  const remove = () => bar().querySelector('[data-selection-delete]');
  click(remove());
  await settle();
  const contactReads = () => shell.calls.filter((one) => one.command === 'desktop_contact_list' && one.args.orvikId === 'a')
    .length;
  const readsBefore = contactReads();
  click(remove());
  await until(() => shell.calls.some((call) => call.command === 'desktop_local_delete'), 'the remove');
  const call = shell.calls.find((one) => one.command === 'desktop_local_delete');
  assert.deepEqual(call.args, { orvikId: 'a', noteIds: ['n1', 'n2'], messageIds: [] });
  await settle();
  assert.equal(bar(), null, 'the selection ends');
  // What the line lists of its contacts is read again after the remove, as for any conversation.
  await until(() => contactReads() === readsBefore + 1, "the orvik's contact list read again");
});

test('a jump to a task that is drawn later still lands and highlights it', async () => {
  state.chats.filterSet = {};
  state.chats.railView = 'groups';
  openDirectLineTask('a', 'n4');
  await settle();
  assert.deepEqual([state.chats.filterSet, state.chats.railView], [{ a: true }, 'orvik'], 'the orvik is chosen on the rail');
  assert.match(pane().querySelector('style[data-dl-highlight-style]').textContent,
    /^\[data-direct-line="a"\] \[data-owner-task-id="n4"\] \{ outline: 2px solid var\(--amber\);/);
  notes.push({ note_id: 'n4', created_at: 1300, direction: 'order', origin: 'owner', body: 'one more' });
  projectionStore.loadOwnerLine('a', { force: true });
  await until(() => { render(); return pane().querySelector('[data-owner-task-id="n4"]'); }, 'the late task');
  await until(() => document.activeElement?.getAttribute('data-owner-task-id') === 'n4', 'the focus on the task');
  assert.ok(state.chats.dlHighlight.until - Date.now() <= 4000, 'the highlight lasts 4 s from the landing');
});
