// The Chats splitter beside a conversation's side panels, in a jsdom
// document with the real Chats screen: the paint, the splitter's keys, a
// drag and a window resize all hold the list to the room the collaboration
// drawer, a Direct line's Focus panel and an in-flow Info panel leave it.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, key } from './frame-harness.js';

const shell = fakeShell(async () => ({}));
installDom({ width: 1200, shell });
const { state } = await import('../src/core/app-state.js');
const { render, frameHooks } = await import('../src/frame/frame.js');
const { installEventDispatch, dispatchHooks } = await import('../src/frame/dispatch.js');
const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
const { registerScreen } = await import('../src/frame/screens.js');
const { installChatSplitter, repaintChatSplitterOnResize, splitterHooks } = await import('../src/frame/chat-splitter.js');
const { installChatsScreen } = await import('../src/conversations/chats-screen.js');
const { fillChatsHooks } = await import('../src/conversations/chats-hooks.js');

dispatchHooks.render = render;
keyboardHooks.render = render;
splitterHooks.render = render;
installEventDispatch();
installKeyboard();
installChatSplitter();
installChatsScreen({ registerScreen, frameHooks, dispatchHooks, keyboardHooks, render });
// A drawer beside every contact conversation, 360 px wide.
fillChatsHooks({ collaborationAside: (row) => (row.kind === 'contact' ? '<div class="collab-drawer-wrap"></div>' : ''),
  collaborationAsideWidth: () => 360 });

const NOW_S = Math.floor(Date.now() / 1000);
const $ = (selector) => document.querySelector(selector);
const splitter = () => $('[data-chat-splitter]');
const wrapStyle = (name) => $('.chats-wrap[data-v6]').style.getPropertyValue(name);
const setWidth = (width) => Object.defineProperty(window, 'innerWidth', { value: width, configurable: true });

beforeEach(() => {
  setWidth(1200);
  window.localStorage.clear();
  state.projection = { roster: [{ orvik_id: 'alpha', display_name: 'Wren' }] };
  state.view = 'chats';
  state.focusSidebar = null;
  Object.assign(state.chats, {
    filterSet: {}, railView: 'all', selected: 'c:alpha:c1', infoOpen: false, listWidth: 330, search: '', searchOpen: false,
    summaries: { conversations: [{ identity: 'alpha', kind: 'contact', conversation_id: 'c1', display_name: 'Ana',
      last_activity_at: NOW_S - 60, last_message_preview: 'hi', owner_unread_count: 0, teammate_unread_count: 0 }],
    direct: [], sources: [] },
  });
});

// The window is 1200 px: 1128 px for the Chats wrap beside the rail.
test('the room each side panel takes from the list, as painted', () => {
  const cases = [
    // what is open, selected, focus sidebar, window width, widest list
    ['a drawer beside a contact', 'c:alpha:c1', null, 1200, 1128 - 360 - 360],
    ['a Direct line alone', 'dl:alpha', null, 1200, 560],
    ['a Direct line with its Focus panel', 'dl:alpha', 'alpha', 1200, 1128 - 360 - 360],
    ['the Focus panel of another orvik', 'dl:alpha', 'beta', 1200, 560],
    ['a narrow window lays Focus over the line', 'dl:alpha', 'alpha', 1100, 560],
  ];
  for (const [name, selected, focus, width, max] of cases) {
    setWidth(width);
    state.chats.selected = selected;
    state.focusSidebar = focus;
    render();
    assert.equal(splitter().getAttribute('aria-valuemax'), String(max), name);
  }
});

test('End on the splitter beside a drawer keeps the width the list can have there', () => {
  render();
  assert.equal(wrapStyle('--chat-side-panel-width'), '360px');
  splitter().focus();
  key(splitter(), { key: 'End' });
  assert.equal(state.chats.listWidth, 408);
  assert.equal(splitter().getAttribute('aria-valuenow'), '408');
  assert.equal(wrapStyle('--chat-list-width'), '408px');
});

test('a drag beside a drawer stops where the conversation keeps its room, and a resize keeps the drawer column', () => {
  render();
  const pointer = (type, clientX) => {
    const event = new window.MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX });
    Object.defineProperty(event, 'pointerId', { value: 7 });
    splitter().dispatchEvent(event);
  };
  pointer('pointerdown', 400);
  pointer('pointermove', 900);
  assert.equal(wrapStyle('--chat-list-width'), '408px');
  assert.equal(wrapStyle('--chat-side-panel-width'), '360px');
  assert.equal(splitter().getAttribute('aria-valuenow'), '408');
  pointer('pointerup', 900);
  assert.equal(state.chats.listWidth, 408);

  state.chats.listWidth = 560;
  setWidth(1300);
  repaintChatSplitterOnResize();
  assert.equal(wrapStyle('--chat-side-panel-width'), '360px');
  assert.equal(wrapStyle('--chat-list-width'), `${1228 - 360 - 360}px`);
  assert.equal(splitter().getAttribute('aria-valuemax'), String(1228 - 360 - 360));
});

test('every conversation and its composer read in one centred column of the stream\'s width', async () => {
  const { STREAM_COLUMN_MAX_PX } = await import('../src/core/conversation-stream-model.js');
  const { readFileSync } = await import('node:fs');
  render();
  assert.equal(STREAM_COLUMN_MAX_PX, 760);
  assert.equal(wrapStyle('--stream-column-max'), `${STREAM_COLUMN_MAX_PX}px`);
  // The stylesheet pads the stream and the composer from that width, never from a number of its own.
  const sheet = readFileSync(new URL('../src/styles/conversations.css', import.meta.url), 'utf8');
  for (const [rule, least] of [['.convo-scroll', 22], ['.v6-composer', 16]]) {
    const body = sheet.match(new RegExp(`^\\${rule} \\{([^}]*)\\}`, 'm'))?.[1] ?? '';
    assert.match(body, new RegExp(`padding: \\d+px max\\(${least}px, calc\\(\\(100% - var\\(--stream-column-max\\)\\) / 2\\)\\)`), rule);
  }
});
