// The Chats list at 2,000 conversations in a jsdom document: a new summaries
// answer in which one conversation changed touches that row alone, while the
// owner's focus and caret stay where they were.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, installChatsFrame, mutationsOf } from './frame-harness.js';

const shell = fakeShell(async () => ({}));
installDom({ shell });
const { state, render } = await installChatsFrame();

const NOW_S = Math.floor(Date.now() / 1000);
const COUNT = 2000;
const summary = (i, preview = `Preview ${i}`) => ({ identity: 'alpha', kind: 'contact', conversation_id: `c${i}`,
  display_name: `Contact ${i}`, last_activity_at: NOW_S - i * 60, last_message_preview: preview,
  owner_unread_count: i % 3, teammate_unread_count: 0 });

// An element's children, walked (jsdom reads a live collection slowly).
function elementsOf(parent) {
  const out = [];
  for (let el = parent.firstElementChild; el; el = el.nextElementSibling) out.push(el);
  return out;
}

// The row keys (or "outside") of every node a paint added, removed or patched.
function touchedBy(root, paint) {
  const { records, where } = mutationsOf(root, paint, '.chat-list-body > [data-stable-key]');
  const touched = new Set();
  for (const record of records) {
    if (record.type === 'childList') {
      for (const node of [...record.addedNodes, ...record.removedNodes]) {
        touched.add(node.parentElement || record.target === root ? where(node) : where(record.target));
      }
    } else touched.add(where(record.target));
  }
  return [...touched].sort();
}

test('one changed conversation of 2,000 repaints its row alone; focus and caret stay in the search field', () => {
  state.projection = { roster: [{ orvik_id: 'alpha', display_name: 'Wren' }] };
  state.view = 'chats';
  Object.assign(state.chats, { search: '', searchOpen: false, filterSet: { alpha: true }, railView: 'orvik', selected: '',
    summaries: { conversations: Array.from({ length: COUNT }, (_, i) => summary(i)), direct: [], sources: [] } });
  render();
  const body = document.querySelector('.chat-list-body');
  assert.equal(body.querySelectorAll('[data-cv-row^="c:"]').length, COUNT);
  const field = document.getElementById('chatSearchInput');
  field.focus();
  field.value = 'Cont';
  field.setSelectionRange(1, 3, 'forward');
  const rowsBefore = elementsOf(body);

  const changed = 'c:alpha:c1234';
  const touched = touchedBy(document.getElementById('app'), () => {
    const conversations = state.chats.summaries.conversations.map((row, i) => (i === 1234 ? summary(i, 'A new word') : row));
    state.chats.summaries = { ...state.chats.summaries, conversations };
    render();
  });
  assert.deepEqual(touched, [`row:${changed}`]);
  assert.match(body.querySelector(`[data-cv-row="${changed}"]`).textContent, /A new word/);
  // Every other row is the element it was.
  const rowsAfter = elementsOf(body);
  assert.equal(rowsAfter.length, rowsBefore.length);
  assert.equal(rowsAfter.filter((row, i) => row !== rowsBefore[i]).length, 0);
  assert.equal(document.activeElement, field);
  assert.deepEqual([field.value, field.selectionStart, field.selectionEnd, field.selectionDirection], ['Cont', 1, 3, 'forward']);

  // A repaint with nothing new touches nothing at all.
  assert.deepEqual(touchedBy(document.getElementById('app'), () => render()), []);
});

test('a conversation a new message moves to the top of the daemon\'s list builds that one row', async () => {
  const { chatClusters } = await import('../src/conversations/chats-clusters.js');
  const { chatsHooks } = await import('../src/conversations/chats-hooks.js');
  // No row holds a read override, as the page's read marks answer then.
  const overrideKeys = chatsHooks.readOverrideKeys;
  chatsHooks.readOverrideKeys = () => [];
  state.projection = { roster: [{ orvik_id: 'alpha', display_name: 'Wren' }] };
  state.view = 'chats';
  const rows = Array.from({ length: COUNT }, (_, i) => summary(i));
  Object.assign(state.chats, { search: '', searchOpen: false, filterSet: {}, railView: 'all', selected: '',
    summaries: { conversations: rows, direct: [], sources: [] } });
  const before = chatClusters();
  const moved = { ...summary(1234, 'A new word'), last_activity_at: NOW_S + 60 };
  const cases = [
    ['moved to the top', [moved, ...rows.slice(0, 1234), ...rows.slice(1235)], true],
    ['left where it stood', rows.map((row, i) => (i === 1234 ? moved : row)), true],
    // Two unchanged rows trading places is no change of one row.
    ['beside two rows that traded places', [moved, rows[1], rows[0], ...rows.slice(2, 1234), ...rows.slice(1235)], false],
    ['with another conversation gone and a new one come', [moved, ...rows.slice(0, 1234), summary(9999),
      ...rows.slice(1236)], false],
  ];
  for (const [name, conversations, patched] of cases) {
    state.chats.summaries = { conversations: rows, direct: [], sources: [] };
    const held = chatClusters();
    state.chats.summaries = { conversations, direct: [], sources: [] };
    const after = chatClusters();
    // A patch copies only the cluster the row is in; a build makes them all again.
    assert.equal(after.serviceAccounts === held.serviceAccounts, patched, name);
    const keys = after.conversations.map((row) => row.key);
    assert.equal(keys[0], 'c:alpha:c1234', name);
    assert.equal(after.conversations[0].preview, 'A new word', name);
    assert.equal(new Set(keys).size, keys.length, name);
  }
  assert.equal(before.conversations.length, COUNT);
  chatsHooks.readOverrideKeys = overrideKeys;
});

test('opening another of 2,000 conversations moves the open row\'s mark alone', () => {
  state.projection = { roster: [{ orvik_id: 'alpha', display_name: 'Wren' }] };
  state.view = 'chats';
  Object.assign(state.chats, { search: '', searchOpen: false, filterSet: { alpha: true }, railView: 'orvik',
    selected: 'c:alpha:c1', summaries: { conversations: Array.from({ length: COUNT }, (_, i) => summary(i)), direct: [],
      sources: [] } });
  render();
  const body = document.querySelector('.chat-list-body');
  const open = () => Array.from(body.querySelectorAll('.chat-row.selected[aria-current="true"]'),
    (row) => row.getAttribute('data-cv-row'));
  assert.deepEqual(open(), ['c:alpha:c1']);
  const rowsBefore = elementsOf(body);
  const touched = touchedBy(document.getElementById('app'), () => {
    state.chats.selected = 'c:alpha:c7';
    render();
  });
  assert.deepEqual(touched.filter((where) => where !== 'outside'), ['row:c:alpha:c1', 'row:c:alpha:c7']);
  assert.deepEqual(open(), ['c:alpha:c7']);
  assert.equal(body.querySelectorAll('[aria-current]').length, 1);
  assert.equal(elementsOf(body).filter((row, i) => row !== rowsBefore[i]).length, 0);
  // The open row's own news is drawn into it, and it stays the open one.
  const conversations = state.chats.summaries.conversations.map((row, i) => (i === 7 ? summary(i, 'A new word') : row));
  state.chats.summaries = { ...state.chats.summaries, conversations };
  render();
  assert.match(body.querySelector('[data-cv-row="c:alpha:c7"]').textContent, /A new word/);
  assert.deepEqual(open(), ['c:alpha:c7']);
});
