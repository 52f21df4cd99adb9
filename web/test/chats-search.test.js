// The Chats message search on the screen in a jsdom document: the results
// section (escaped words, sent or received, the orvik's name, the lines
// under the hits), hits that changed or whose conversation is gone, and
// Escape dropping a search still waiting for its 250 ms.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, key } from './frame-harness.js';

const shell = fakeShell(async () => ({ searched_orviks: 1, failed_orviks: 0, results: [] }));
installDom({ shell });
const { state } = await import('../src/core/app-state.js');
const { render, frameHooks } = await import('../src/frame/frame.js');
const { installEventDispatch, dispatchHooks, conversationClickDispatcher } = await import('../src/frame/dispatch.js');
const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
const { registerScreen } = await import('../src/frame/screens.js');
const { installChatsScreen } = await import('../src/conversations/chats-screen.js');
const search = await import('../src/conversations/chats-search.js');
const { openOrvikDirectLine } = await import('../src/conversations/direct-line.js');
const hooksModule = await import('../src/conversations/chats-hooks.js');
const { emptyMessageSearch } = await import('../src/conversations/message-search-controller.js');
const { globalMessageSearchCoverage } = await import('../src/conversations/conversation-list-model.js');

dispatchHooks.render = render;
keyboardHooks.render = render;
installEventDispatch();
installKeyboard();
installChatsScreen({ registerScreen, frameHooks, dispatchHooks, keyboardHooks, render });

const NOW_S = Math.floor(Date.now() / 1000);

beforeEach(() => {
  state.projection = { roster: [{ orvik_id: 'alpha', display_name: 'Wren' }] };
  state.view = 'chats';
  state.toast = null;
  Object.assign(state.chats, {
    search: '', searchOpen: false, messageSearch: emptyMessageSearch(''), searchRouteStack: [], searchRouteKey: '', messageJump: null,
    filterSet: {}, railView: 'all', selected: 'dl:alpha',
    summaries: { conversations: [{ identity: 'alpha', kind: 'contact', conversation_id: 'c1', display_name: 'Ana',
      last_activity_at: NOW_S - 60, last_message_preview: 'hi', owner_unread_count: 0, teammate_unread_count: 0 }],
    direct: [], sources: [] },
  });
  shell.calls.length = 0;
});

const hit = (extra) => ({ orvikId: 'alpha', contactId: 'c1', messageId: 'm1', snippet: 'the <i>paper</i>',
  direction: 'outgoing', createdAt: NOW_S - 30, ...extra });

function stored(rows, extra = {}) {
  state.chats.search = 'pe';
  state.chats.searchOpen = true;
  state.chats.messageSearch = { query: 'pe', rows, loading: false, loaded: true, error: '',
    coverage: globalMessageSearchCoverage({ searched_orviks: 1, failed_orviks: 0 }), ...extra };
  const host = document.createElement('div');
  host.innerHTML = search.chatMessageSearchSection();
  return host;
}

test('the results section draws at most four hits with their words escaped, and the line under them', () => {
  let host = stored([hit({}), hit({ messageId: 'm2', direction: 'incoming', contactId: 'gone', snippet: '' }),
    hit({ messageId: 'm3' }), hit({ messageId: 'm4' }), hit({ messageId: 'm5' })]);
  assert.equal(host.querySelector('.sect-label').textContent, 'Messages — across all your ORviks');
  const buttons = [...host.querySelectorAll('[data-cv-message-search-hit]')];
  assert.equal(buttons.length, 4);
  assert.equal(buttons[0].querySelector('i'), null);
  assert.match(buttons[0].textContent, /Ana.*the <i>paper<\/i>.*Sent · Wren/s);
  assert.match(buttons[1].textContent, /gone.*Matched message.*Received · Wren/s);
  assert.deepEqual([buttons[1].getAttribute('data-message-orvik-id'), buttons[1].getAttribute('data-message-contact-id'),
    buttons[1].getAttribute('data-message-id')], ['alpha', 'gone', 'm2']);

  host = stored([]);
  assert.match(host.textContent, /No matching messages\./);
  host = stored([], { coverage: globalMessageSearchCoverage({ searched_orviks: 2, failed_orviks: 1 }),
    error: 'Wren could not be searched.' });
  assert.doesNotMatch(host.textContent, /No matching messages/);
  assert.equal(host.querySelector('.projection-alert.compact-alert').textContent, 'Wren could not be searched.');
  host = stored([], { loading: true, loaded: false });
  assert.match(host.textContent, /Searching message history…/);
  state.chats.search = 'p';
  assert.equal(search.chatMessageSearchSection(), '', 'one character draws no section');
});

test('a hit that changed, or whose conversation is gone, says so and stays on the list', async () => {
  stored([hit({ contactId: 'gone' })]);
  const button = (index) => {
    const el = document.createElement('button');
    el.setAttribute('data-cv-message-search-hit', String(index));
    document.body.appendChild(el);
    return el;
  };
  await conversationClickDispatcher({ target: button(3) });
  assert.deepEqual([state.toast?.title, state.toast?.body, state.toast?.tone], ['Message not opened',
    'That search result changed before it could be opened. Search again to refresh it.', 'amber']);
  await conversationClickDispatcher({ target: button(0) });
  assert.equal(state.toast?.body, 'That conversation is not available on this device, so the message was not opened.');
  assert.notEqual(state.chats.selected, 'c:alpha:gone');
  assert.equal(state.chats.searchRouteStack.length, 0, 'nothing to go back to');

  stored([hit({})]);
  await conversationClickDispatcher({ target: button(0) });
  assert.equal(state.chats.selected, 'c:alpha:c1');
  assert.equal(state.chats.searchRouteStack.length, 1);
  assert.deepEqual(state.chats.messageJump, { orvikId: 'alpha', contactId: 'c1', messageId: 'm1' });
  render();
  assert.equal(state.chats.selected, 'c:alpha:c1', 'the name filter does not close the opened hit');
  search.backFromChatSearchRoute();
  assert.deepEqual([state.chats.searchRouteKey, state.chats.searchRouteStack.length, state.chats.search], ['', 0, 'pe']);
});

test('Escape, or opening a Direct line from elsewhere, empties the field and drops the search still waiting', () => {
  state.projection.roster.push({ orvik_id: 'beta', display_name: 'Moss' });
  const leaves = [
    () => key(document.getElementById('chatSearchInput'), { key: 'Escape' }),
    () => openOrvikDirectLine('alpha'),
  ];
  for (const leave of leaves) {
    render();
    const field = document.getElementById('chatSearchInput');
    field.value = 'pe';
    field.dispatchEvent(new window.InputEvent('input', { bubbles: true }));
    assert.equal(state.chats.messageSearch.query, 'pe', 'the search waits for its 250 ms');
    leave();
    assert.equal(state.chats.search, '');
    assert.equal(state.chats.searchOpen, false);
    assert.deepEqual(state.chats.messageSearch, emptyMessageSearch(''));
  }
  // The list's filters go too, so the opened line's row is in the list.
  for (const [filterSet, railView] of [[{ beta: true }, 'orvik'], [{}, 'groups']]) {
    Object.assign(state.chats, { filterSet, railView, selected: 'c:alpha:c1' });
    openOrvikDirectLine('alpha');
    assert.deepEqual([state.chats.filterSet, state.chats.railView, state.chats.selected], [{}, 'all', 'dl:alpha']);
  }
});

test('the jump scrolls to and focuses its message once a paint draws it', () => {
  state.chats.messageJump = { orvikId: 'alpha', contactId: 'c1', messageId: 'm7' };
  const other = document.createElement('div');
  other.setAttribute('data-cv-mid', 'c:alpha:c1:m6');
  document.body.appendChild(other);
  assert.equal(search.settleMessageJump(), false, 'not drawn yet: the jump waits');
  assert.ok(state.chats.messageJump);
  const row = document.createElement('div');
  row.setAttribute('data-cv-mid', 'c:alpha:c1:m7');
  row.tabIndex = -1;
  let scrolled = null;
  row.scrollIntoView = (options) => { scrolled = options; };
  document.body.appendChild(row);
  assert.equal(search.settleMessageJump(), true);
  assert.equal(document.activeElement, row);
  assert.deepEqual(scrolled, { block: 'center' });
  assert.equal(state.chats.messageJump, null, 'once');
});

test('a collaboration drawer beside a contact conversation takes its width from the list; the feedback line shows none', () => {
  const { fillChatsHooks, chatsHooks } = hooksModule;
  const held = { collaborationAside: chatsHooks.collaborationAside, collaborationAsideWidth: chatsHooks.collaborationAsideWidth };
  fillChatsHooks({ collaborationAside: (row) => (row.kind === 'contact' ? '<div class="collab-drawer-wrap" data-test-drawer></div>' : ''),
    collaborationAsideWidth: () => 360 });
  try {
    for (const [selected, feedback, side] of [['c:alpha:c1', false, 360], ['c:alpha:feedback-agent', true, 0]]) {
      if (feedback) state.chats.summaries.conversations.push({ identity: 'alpha', kind: 'contact', conversation_id: 'feedback-agent',
        display_name: 'Feedback', last_activity_at: NOW_S, owner_unread_count: 0, teammate_unread_count: 0 });
      state.chats.selected = selected;
      render();
      const wrap = document.querySelector('.chats-wrap[data-v6]');
      assert.match(wrap.getAttribute('style'), new RegExp(`--chat-side-panel-width: ${side}px`), selected);
      assert.equal(Boolean(document.querySelector('[data-test-drawer]')), side > 0, selected);
    }
  } finally {
    fillChatsHooks(held);
  }
});

test('a conversation holding a draft says so on its row while another one is open', () => {
  state.chats.summaries.conversations.push({ identity: 'alpha', kind: 'group', conversation_id: 'g1', display_name: 'Garden',
    last_activity_at: NOW_S - 30, last_message_preview: 'seeds', owner_unread_count: 0, teammate_unread_count: 0 });
  state.contactDrafts = { 'alpha::c1': '  see\\n you <b>  ' };
  state.chats.groupDrafts = { 'g:g1': 'bring tools' };
  const sub = (key) => document.querySelector(`[data-cv-row="${key}"] .chat-row-sub`)?.innerHTML ?? '';
  try {
    for (const [selected, contact, group] of [
      ['dl:alpha', '<span class="chat-draft">Draft:</span> see\\n you &lt;b&gt;', '<span class="chat-draft">Draft:</span> bring tools'],
      ['c:alpha:c1', 'hi', '<span class="chat-draft">Draft:</span> bring tools'],
      ['g:g1', '<span class="chat-draft">Draft:</span> see\\n you &lt;b&gt;', 'seeds'],
    ]) {
      state.chats.selected = selected;
      Object.assign(state.chats, { filterSet: { alpha: true }, railView: 'orvik' });
      render();
      assert.equal(sub('c:alpha:c1'), contact, selected);
      Object.assign(state.chats, { filterSet: {}, railView: 'groups' });
      render();
      assert.equal(sub('g:g1'), group, selected);
    }
  } finally {
    state.contactDrafts = {};
    state.chats.groupDrafts = {};
  }
});

test('a hit marks the searched words of its snippet, escaped and isolated', () => {
  const host = stored([hit({ snippet: 'Pen <b>PEN</b> open ‮pet' })]);
  const sub = host.querySelector('.chat-row-sub');
  assert.equal(sub.querySelector('b'), null, 'the daemon\'s text draws no markup');
  assert.deepEqual([...sub.querySelectorAll('mark')].map((mark) => mark.textContent), ['Pe', 'PE', 'pe', 'pe']);
  assert.equal(sub.firstElementChild.tagName, 'BDI', 'the snippet is isolated');
  assert.equal(sub.textContent, 'Pen <b>PEN</b> open ‮pet');
  assert.equal(host.querySelector('.chat-row-title').innerHTML, '<bdi>Ana</bdi>');
  assert.equal(stored([hit({ snippet: '' })]).querySelector('.chat-row-sub').textContent, 'Matched message');
  // A match far into a long snippet is shown from a word shortly before it.
  for (const [snippet, shown] of [
    ['Hello from Ana, shall we meet tomorrow morning to talk about the plan we made?', '…morning to talk about the plan we made?'],
    ['The plan is ready', 'The plan is ready'],
    ['nothing matches here at all, not a single word of it in the whole long line', 'nothing matches here at all, not a single word of it in the whole long line'],
  ]) assert.equal(search.snippetAroundMatch(snippet, 'plan'), shown, snippet);
});

test('clearing the search keeps the way back: Back to results brings the search, its hits and the list again', async () => {
  // This shell draws no contact pane: the banner is what the pane would place on top.
  const banner = () => search.chatSearchBackMarkup();
  const press = async (attribute) => {
    const button = document.createElement('button');
    button.setAttribute(attribute, '0');
    document.body.appendChild(button);
    await conversationClickDispatcher({ target: button });
    button.remove();
  };
  const clears = [
    ['the clear button', () => conversationClickDispatcher({ target: document.querySelector('[data-cv-searchclose]') })],
    ['Escape', () => key(document.getElementById('chatSearchInput'), { key: 'Escape' })],
    ['the field emptied', () => {
      const field = document.getElementById('chatSearchInput');
      field.value = '';
      field.dispatchEvent(new window.InputEvent('input', { bubbles: true }));
    }],
    ['a Direct line opened from elsewhere', () => openOrvikDirectLine('alpha')],
  ];
  for (const [name, clear] of clears) {
    stored([hit({})]);
    state.chats.selected = 'dl:alpha';
    render();
    await press('data-cv-message-search-hit');
    render();
    assert.equal(state.chats.selected, 'c:alpha:c1', `${name}: the hit is open`);
    assert.ok(banner(), `${name}: the banner shows while the search stands`);
    await clear();
    render();
    assert.equal(state.chats.search, '', `${name}: the field is empty`);
    assert.ok(banner(), `${name}: the way back stays once the search is cleared`);
    assert.equal(state.chats.searchRouteStack.length, 1, name);
    await press('data-chat-search-back');
    render();
    assert.equal(banner(), '', `${name}: Back took the frame`);
    assert.deepEqual([state.chats.search, state.chats.searchOpen, state.chats.searchRouteKey], ['pe', true, ''], name);
    assert.deepEqual(state.chats.messageSearch.rows.map((row) => row.messageId), ['m1'], `${name}: the hits are back`);
    assert.ok(document.querySelector('[data-cv-message-search-hit="0"]'), `${name}: and drawn under the list`);
  }
});

test('a search that leaves the open conversation out of the list opens the first row it shows instead', () => {
  state.chats.summaries.conversations.push({ ...state.chats.summaries.conversations[0], conversation_id: 'c2',
    display_name: 'Bob', last_message_preview: 'yo' });
  Object.assign(state.chats, { selected: 'c:alpha:c2', filterSet: { alpha: true }, railView: 'orvik' });
  render();
  assert.ok(document.querySelector('[data-cv-row="c:alpha:c2"]'));
  const field = document.getElementById('chatSearchInput');
  field.focus();
  for (const typed of ['A', 'An', 'Ana']) {
    field.value = typed;
    field.dispatchEvent(new window.InputEvent('input', { bubbles: true }));
    const shown = [...document.querySelectorAll('.list-pane [data-cv-row]')].map((row) => row.getAttribute('data-cv-row'));
    assert.ok(!shown.includes('c:alpha:c2'), `${typed}: the list leaves Bob out`);
    assert.equal(state.chats.selected, shown[0], `${typed}: the first row shown is open`);
    assert.equal(document.querySelector('[data-cv-row].selected, [data-cv-row][aria-selected="true"]')
      ?.getAttribute('data-cv-row'), shown[0], `${typed}: and drawn as the open one`);
  }
  assert.equal(document.getElementById('chatSearchInput'), document.activeElement, 'typing goes on in the field');
  search.closeChatSearch();
  render();
  assert.ok(document.querySelector('[data-cv-row="c:alpha:c2"]'), 'the cleared search lists Bob again');
  assert.notEqual(state.chats.selected, 'c:alpha:c2', 'and the conversation opened in his place stays open');
});

test('a conversation anchor is brought to the middle of the view and focused; one not on screen answers false', () => {
  const host = document.createElement('div');
  host.innerHTML = '<div class="msg" tabindex="-1" data-cv-mid="c:o1:c1:m1">one</div>'
    + '<div class="msg" tabindex="-1" data-cv-mid="dl:o1:n&quot;2">two</div><button data-card="k">card</button>';
  document.body.append(host);
  const scrolled = [];
  for (const el of host.querySelectorAll('*')) el.scrollIntoView = (how) => scrolled.push([el.textContent, how.block]);
  try {
    for (const [plan, found, focused] of [
      [{ anchor: 'dl:o1:n"2' }, true, 'two'],
      [{ selector: '[data-card="k"]' }, true, 'card'],
      [{ selector: '[data-card="none"]', anchor: 'c:o1:c1:m1' }, true, 'one'],
      [{ selector: '[[bad', anchor: 'c:o1:c1:m1' }, true, 'one'],
      [{ anchor: 'c:o1:c1:gone' }, false, null],
    ]) {
      document.body.focus();
      scrolled.length = 0;
      assert.equal(search.focusConversationAnchor(plan), found, JSON.stringify(plan));
      assert.equal(found ? document.activeElement.textContent : null, focused);
      assert.deepEqual(scrolled, found ? [[focused, 'center']] : []);
    }
  } finally {
    host.remove();
  }
});

test("a Journal link's conversation stays open under a search that leaves it out, until Back to Journal", async () => {
  const { installJournal } = await import('../src/focus/journal-screen.js');
  const { openJournalActivityTarget, restoreJournalReturn } = await import('../src/focus/journal-destinations.js');
  const { openConversation } = await import('../src/conversations/chats-opening.js');
  installJournal({ dispatchHooks, keyboardHooks, render, openConversation: (key) => openConversation(key) });
  state.chats.summaries.conversations.push({ ...state.chats.summaries.conversations[0], conversation_id: 'c2',
    display_name: 'Bob', last_message_preview: 'yo' });
  render();
  const field = document.getElementById('chatSearchInput');
  field.value = 'Ana';
  field.dispatchEvent(new window.InputEvent('input', { bubbles: true }));
  const shown = () => [...document.querySelectorAll('.list-pane [data-cv-row]')].map((row) => row.getAttribute('data-cv-row'));
  assert.ok(!shown().includes('c:alpha:c2'), 'the search leaves Bob out');

  openJournalActivityTarget({ surface: 'chats', conversationKind: 'contact', orvikId: 'alpha', conversationId: 'c2' });
  render();
  assert.equal(state.chats.search, 'Ana', 'the search text stands');
  assert.equal(state.chats.selected, 'c:alpha:c2', "the Journal's link stays open");
  render();
  assert.equal(state.chats.selected, 'c:alpha:c2', 'and the next paint keeps it');

  restoreJournalReturn();
  state.view = 'chats';
  render();
  assert.equal(state.chats.journalLinkKey, '');
  assert.notEqual(state.chats.selected, 'c:alpha:c2', 'without the way back, the search closes Bob');
  assert.equal(state.chats.selected, shown()[0]);
});
