// The Chats message search on the page: the 250 ms wait, stale answers,
// the sentences under the hits and the route frames of Back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createGlobalMessageSearchGate } from '../src/conversations/conversation-list-model.js';
import {
  createMessageSearchController, emptyMessageSearch, MESSAGE_SEARCH_UNAVAILABLE, messageSearchFootnote, popSearchRoute,
  pushSearchRoute,
} from '../src/conversations/message-search-controller.js';
import { fakeClock } from './fake-clock.js';

function harness() {
  const clock = fakeClock();
  const chats = { search: '', messageSearch: emptyMessageSearch('') };
  const sent = [];
  const answers = new Map();
  let paints = 0;
  const search = (args) => {
    sent.push(args);
    const answer = answers.get(args.query);
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
  };
  const roster = [{ orvik_id: 'o1', codename: 'Wren' }, { orvik_id: 'o2', codename: 'Pike' }];
  const controller = createMessageSearchController({
    chats, search, roster: () => roster, repaint: () => { paints += 1; },
    gate: createGlobalMessageSearchGate({ setTimer: clock.setTimer, clearTimer: clock.clearTimer }),
  });
  const type = (value) => { chats.search = value; controller.schedule(value); };
  return { clock, chats, sent, answers, type, controller, paints: () => paints };
}

test('one character sends nothing; the second sends once, 250 ms after the last key', async () => {
  const h = harness();
  h.type('h');
  await h.clock.advance(1000);
  assert.deepEqual(h.sent, []);
  assert.deepEqual(h.chats.messageSearch, emptyMessageSearch(''));
  h.answers.set('he', { searched_orviks: 2, failed_orviks: 0, results: [] });
  h.type('he');
  await h.clock.advance(249);
  assert.deepEqual(h.sent, []);
  assert.equal(h.chats.messageSearch.query, 'he');
  await h.clock.advance(1);
  assert.deepEqual(h.sent, [{ query: 'he', limit: 4 }]);
  assert.equal(h.chats.messageSearch.loaded, true);
  assert.equal(messageSearchFootnote(h.chats.messageSearch), 'No matching messages.');
});

test('typing fast sends the last query only; an older answer is dropped', async () => {
  const h = harness();
  for (const value of ['he', 'hel', 'hell']) {
    h.type(value);
    await h.clock.advance(100);
  }
  await h.clock.advance(250);
  assert.deepEqual(h.sent.map((s) => s.query), ['hell']);

  // An answer that lands after the field moved on is not shown.
  let release;
  h.answers.set('hello', new Promise((resolve) => { release = resolve; }));
  h.type('hello');
  await h.clock.advance(250);
  assert.equal(h.chats.messageSearch.loading, true);
  assert.equal(messageSearchFootnote(h.chats.messageSearch), 'Searching message history…');
  h.type('help');
  release({ searched_orviks: 1, results: [{ orvik_id: 'o1', message_id: 'm', contact_id: 'c' }] });
  await h.clock.advance(0);
  assert.equal(h.chats.messageSearch.query, 'help');
  assert.deepEqual(h.chats.messageSearch.rows, []);
});

test('answers become rows and the sentence of who could not be searched', async () => {
  const cases = [
    ['partial with hits', { searched_orviks: 2, failed_orviks: 1, errors: [{ orvik_id: 'o2' }],
      results: [{ orvik_id: 'o1', message_id: 'm1', contact_id: 'c1', match_snippet: 'hi', created_at: 5 }] },
    1, "Pike couldn't be searched right now. Results from the ORviks that answered are shown.", ''],
    ['partial without hits', { searched_orviks: 2, failed_orviks: 1, errors: [{ orvik_id: 'o9' }], results: [] },
      0, "One of your ORviks couldn't be searched right now. No matches were found on the ORviks that answered.", ''],
    ['all failed', { searched_orviks: 2, failed_orviks: 2, errors: [] }, 0,
      "Message search isn't available across your ORviks right now. Conversation-name search still works.", ''],
    ['rejected', new Error('worker stopped'), 0, MESSAGE_SEARCH_UNAVAILABLE, ''],
    ['nothing found everywhere', { searched_orviks: 2, failed_orviks: 0, results: [] }, 0, '', 'No matching messages.'],
  ];
  for (const [name, answer, rows, error, footnote] of cases) {
    const h = harness();
    h.answers.set('hi', answer);
    h.type('hi');
    await h.clock.advance(250);
    assert.equal(h.chats.messageSearch.rows.length, rows, name);
    assert.equal(h.chats.messageSearch.error, error, name);
    assert.equal(h.chats.messageSearch.loaded, true, name);
    assert.equal(messageSearchFootnote(h.chats.messageSearch), footnote, name);
  }
});

test('cancelling drops a late answer and empties the state', async () => {
  const h = harness();
  h.answers.set('hi', { searched_orviks: 1, results: [{ orvik_id: 'o1', message_id: 'm', contact_id: 'c' }] });
  h.type('hi');
  h.chats.search = '';
  h.controller.cancel();
  await h.clock.advance(1000);
  assert.deepEqual(h.sent, []);
  assert.deepEqual(h.chats.messageSearch, emptyMessageSearch(''));
  assert.equal(h.paints(), 0);
});

test('Back restores the list exactly as it was before the hit opened', () => {
  const chats = {
    searchOpen: true, search: 'budget', filterSet: ['unread'], railView: 'all', selected: 'dl:o1',
    messageSearch: { query: 'budget', rows: [{ orvikId: 'o1', contactId: 'c1', messageId: 'm1' }], loaded: true,
      loading: false, error: '', coverage: { searchedOrviks: 1 } },
  };
  pushSearchRoute(chats, { targetKey: 'c:o1:c1', listScrollTop: 320, focus: { orvikId: 'o1', contactId: 'c1', messageId: 'm1' } });
  // The owner moves on inside the conversation.
  Object.assign(chats, { searchOpen: false, search: '', filterSet: [], railView: 'o1', selected: 'c:o1:c1',
    messageJump: { orvikId: 'o1', contactId: 'c1', messageId: 'm1' } });
  chats.messageSearch.rows.length = 0;
  const frame = popSearchRoute(chats);
  assert.equal(frame.selected, 'dl:o1');
  assert.equal(frame.listScrollTop, 320);
  assert.deepEqual(frame.focus, { orvikId: 'o1', contactId: 'c1', messageId: 'm1' });
  assert.equal(chats.search, 'budget');
  assert.equal(chats.searchOpen, true);
  assert.deepEqual(chats.filterSet, ['unread']);
  assert.equal(chats.railView, 'all');
  assert.equal(chats.messageSearch.rows.length, 1, 'the frame kept its own copy of the hits');
  assert.equal(chats.messageJump, null);
  assert.deepEqual(chats.searchRouteStack, []);
  assert.equal(popSearchRoute(chats), null);
});
