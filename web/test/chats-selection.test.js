// The selection bar over a contact conversation whose pane drew only some of
// the selected messages: the bar counts the ones the owner can see and names
// the hidden ones, and the two-press Remove takes exactly the visible ones.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, dismissToast } from './frame-harness.js';

const shell = fakeShell(() => Promise.resolve({ messages: [], connection_events: [], skill_activities: [] }));
installDom({ shell });
const { state } = await import('../src/core/app-state.js');
const { installChatsSelection, removeSelection, selectionBarMarkup } = await import('../src/conversations/chats-selection.js');
after(dismissToast);

const deletes = [];
installChatsSelection({
  store: { localDelete: async (request) => {
    deletes.push(request);
    return { data: { deleted_notes: [], deleted_messages: request.messageIds, message: 'Removed.' } };
  } },
  // No repaint: what the pane drew stays as the test set it.
  render: () => {},
  closeMenu: () => {},
  messageById: () => null,
  reloadContacts: () => {},
});

const IDS = ['m1', 'm2', 'm3', 'm4', 'm5'];
const bar = () => {
  const holder = document.createElement('div');
  holder.innerHTML = selectionBarMarkup();
  return holder;
};

test('the bar counts what the pane drew and names what it hid; Remove takes only the drawn messages', async () => {
  state.chats.selected = 'c:o1:c1';
  state.contactHistory = { 'o1::c1': { rows: IDS.map((id, i) => ({ message_id: id, direction: 'incoming',
    body: `Message ${id}`, created_at: 1_700_000_000 + i })) } };
  const cases = [
    ['all drawn', IDS, IDS, '5 items selected'],
    ['two hidden', IDS, ['m1', 'm3', 'm5'], '3 items selected — 2 more are hidden by the current filter'],
    ['one hidden', ['m2', 'm4'], ['m1', 'm2', 'm3'], '1 item selected — 1 more is hidden by the current filter'],
    ['all hidden', ['m4', 'm5'], ['m1'], ''],
  ];
  for (const [name, selected, drawn, count] of cases) {
    state.selectMode = { on: true, scope: 'o1:c1', selection: { ids: selected },
      drawn: { scope: 'o1:c1', selected: 'c:o1:c1', ids: drawn } };
    state.selectionDeleteConfirm = null;
    assert.equal(bar().querySelector('[data-selection-count]').textContent, count, name);
  }

  state.selectMode = { on: true, scope: 'o1:c1', selection: { ids: IDS },
    drawn: { scope: 'o1:c1', selected: 'c:o1:c1', ids: ['m1', 'm3', 'm5'] } };
  const press = () => removeSelection(bar().querySelector('[data-selection-delete]'));
  await press();
  assert.equal(bar().querySelector('[data-selection-delete]').textContent, 'Remove 3 from this device');
  assert.deepEqual(deletes, [], 'the first press only arms');
  await press();
  assert.deepEqual(deletes, [{ orvikId: 'o1', noteIds: [], messageIds: ['m1', 'm3', 'm5'] }]);
  assert.equal(state.selectMode, false, 'the selection ends');
});
