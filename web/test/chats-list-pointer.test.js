// The Chats list under a resting pointer, in a jsdom document: a repaint
// that would move rows under the pointer waits until it leaves the list,
// while what changes inside the row under it, or below it, paints at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, installChatsFrame } from './frame-harness.js';

const shell = fakeShell(async () => ({}));
installDom({ shell });
const { state, render } = await installChatsFrame();

const NOW_S = Math.floor(Date.now() / 1000);
const contact = (id, minutesAgo, unread = 0) => ({ identity: 'alpha', kind: 'contact', conversation_id: id,
  display_name: `Contact ${id}`, last_activity_at: NOW_S - minutesAgo * 60, last_message_preview: `Note from ${id}`,
  owner_unread_count: unread, teammate_unread_count: 0 });
const rowOf = (id) => document.querySelector(`.list-pane [data-cv-row="c:alpha:${id}"]`);
const order = () => [...document.querySelectorAll('.list-pane [data-cv-row^="c:"]')].map((el) => el.getAttribute('data-cv-row'));
const badge = (id) => rowOf(id)?.querySelector('.chat-badge.unread')?.textContent ?? '';

function showList(conversations) {
  state.chats.summaries = { conversations, direct: [], sources: [] };
  render();
}

// The pointer rests on `id`'s row: the engine's hit test finds that row.
function restOn(id) {
  document.elementFromPoint = () => rowOf(id);
  rowOf(id).dispatchEvent(new window.MouseEvent('pointermove', { bubbles: true, clientX: 40, clientY: 120 }));
}

test('under a resting pointer the row under it and the rows below repaint at once; a row above waits for the pointer to leave', () => {
  state.projection = { roster: [{ orvik_id: 'alpha', display_name: 'Wren' }] };
  state.view = 'chats';
  Object.assign(state.chats, { search: '', searchOpen: false, filterSet: { alpha: true }, railView: 'orvik', selected: '' });
  const start = [contact('a', 10), contact('b', 20), contact('c', 30)];
  const cases = [
    ['a new message on the row under the pointer', 'b', [contact('a', 10), contact('b', 20, 3), contact('c', 30)],
      { order: ['a', 'b', 'c'], badges: { b: '3' } }],
    ['a new message below the row under the pointer', 'a', [contact('a', 10), contact('b', 20), contact('c', 30, 2)],
      { order: ['a', 'b', 'c'], badges: { c: '2' } }],
    ['a row above the one under the pointer takes a new message', 'b', [contact('a', 10, 4), contact('b', 20), contact('c', 30)],
      { order: ['a', 'b', 'c'], badges: { a: '' } }],
    ['a conversation moves above the row under the pointer', 'b', [contact('c', 1, 1), contact('a', 10), contact('b', 20)],
      { order: ['a', 'b', 'c'], badges: { c: '' } }],
  ];
  for (const [what, under, next, seen] of cases) {
    showList(start);
    restOn(under);
    showList(next);
    assert.deepEqual(order(), seen.order.map((id) => `c:alpha:${id}`), what);
    for (const [id, count] of Object.entries(seen.badges)) assert.equal(badge(id), count, `${what}: ${id}'s badge`);
    // Leaving the list paints what was held.
    document.querySelector('.gallery, [data-shell-gallery]').dispatchEvent(
      new window.MouseEvent('pointermove', { bubbles: true, clientX: 900, clientY: 400 }));
    assert.deepEqual(order(), next.map((row) => `c:alpha:${row.conversation_id}`), `${what}: after the pointer left`);
  }
});
