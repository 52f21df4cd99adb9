// Keyboard rules in a jsdom document: Escape closes one layer at a time,
// Enter sends only when the send button allows it and never while an input
// method composes, the Tab trap, the splitter keys.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, key, settle } from './frame-harness.js';

installDom({ width: 1400 });
const { state } = await import('../src/core/app-state.js');
const { render } = await import('../src/frame/frame.js');
const { installEventDispatch, dispatchHooks } = await import('../src/frame/dispatch.js');
const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
const { installChatSplitter, splitterHooks } = await import('../src/frame/chat-splitter.js');
const { chatSplitterMarkup, clampChatListWidth } = await import('../src/frame/chat-splitter-model.js');
const { measuredChatWrapWidth, registerScreen } = await import('../src/frame/screens.js');

// Chats as its feature draws it, reduced to the wrap and the splitter the
// keys act on.
registerScreen('chats', () => {
  const wrapWidth = measuredChatWrapWidth();
  return `<div class="chats-wrap" data-v6 style="--chat-list-width: ${clampChatListWidth(state.chats.listWidth, wrapWidth)}px">`
    + `${chatSplitterMarkup(state.chats.listWidth, wrapWidth)}</div>`;
});

let renders = 0;
const counted = () => {
  renders += 1;
  render();
};
dispatchHooks.render = counted;
keyboardHooks.render = counted;
splitterHooks.render = counted;
installEventDispatch();
installChatSplitter();
installKeyboard();

const $ = (selector) => document.querySelector(selector);

beforeEach(() => {
  document.getElementById('app').replaceChildren();
  document.body.querySelectorAll('.probe').forEach((el) => el.remove());
  state.view = 'chats';
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Scout' }] };
  state.chats.infoOpen = false;
  state.chats.listWidth = 330;
  state.orvikGovernance = {};
  renders = 0;
});

function composer() {
  const wrap = document.createElement('div');
  wrap.className = 'probe';
  wrap.setAttribute('data-composer', '');
  wrap.innerHTML = '<textarea data-order-input="o1"></textarea><button type="button" data-action="send-owner-order">Send</button>';
  document.body.appendChild(wrap);
  const sent = [];
  wrap.querySelector('button').addEventListener('click', () => sent.push('send'));
  return { input: wrap.querySelector('textarea'), button: wrap.querySelector('button'), sent };
}

test('Enter sends only through an enabled send button and never while composing', () => {
  const { input, button, sent } = composer();
  const cases = [
    [{ key: 'Enter', keyCode: 229 }, false, 0],
    [{ key: 'Enter', isComposing: true }, false, 0],
    [{ key: 'Enter', shiftKey: true }, false, 0],
    [{ key: 'Enter', ctrlKey: true }, false, 0],
    [{ key: 'Enter' }, true, 1],
  ];
  for (const [init, prevented, count] of cases) {
    const event = key(input, init);
    assert.equal(event.defaultPrevented, prevented, JSON.stringify(init));
    assert.equal(sent.length, count, JSON.stringify(init));
  }
  button.disabled = true;
  const event = key(input, { key: 'Enter' });
  assert.equal(event.defaultPrevented, true, 'Enter never adds a newline in a composer');
  assert.equal(sent.length, 1, 'a disabled send button decides: nothing is sent');
});

test('the Tab trap keeps focus inside the dialog painted last', () => {
  const host = document.createElement('div');
  host.className = 'probe';
  host.innerHTML = '<button id="outside">Outside</button>'
    + '<div class="modal" data-orvik-archive-dialog="a" tabindex="-1"><button id="a1">A1</button></div>'
    + '<div class="modal" data-session-release-dialog tabindex="-1"><button id="b1">B1</button><button id="b2">B2</button>'
    + '<button id="b3" disabled>B3</button></div>';
  document.body.appendChild(host);
  document.getElementById('outside').focus();
  key(document.activeElement, { key: 'Tab' });
  assert.equal(document.activeElement.id, 'b1');
  key(document.activeElement, { key: 'Tab' });
  assert.equal(document.activeElement.id, 'b2');
  key(document.activeElement, { key: 'Tab' });
  assert.equal(document.activeElement.id, 'b1', 'wraps past the disabled button');
  key(document.activeElement, { key: 'Tab', shiftKey: true });
  assert.equal(document.activeElement.id, 'b2');
  // Shift+Tab as an X keymap may hand it to the engine: no key name, the Tab key's code.
  key(document.activeElement, { key: 'Unidentified', code: 'Tab', shiftKey: true });
  assert.equal(document.activeElement.id, 'b1');
  host.querySelector('[data-session-release-dialog]').remove();
  host.querySelector('#a1').disabled = true;
  key(document.activeElement, { key: 'Tab' });
  assert.equal(document.activeElement.getAttribute('data-orvik-archive-dialog'), 'a', 'focus parks on the dialog');
});

test('Escape disarms an armed archive dialog and returns focus to its control', () => {
  state.view = 'desktop';
  const host = document.createElement('div');
  host.className = 'probe';
  host.innerHTML = '<div data-orvik-archive-dialog="o1"></div><button data-orvik-governance="archive" data-orvik-id="o1">Archive</button>';
  document.body.appendChild(host);
  state.orvikGovernance = { confirm: { orvikId: 'o1', action: 'archive' }, busy: false, error: 'x' };
  key(document.body, { key: 'Escape' });
  assert.equal(state.orvikGovernance.confirm, null);
  assert.equal(state.orvikGovernance.error, '');
  assert.equal(document.activeElement.getAttribute('data-orvik-governance'), 'archive');
});

test('splitter keys commit a width once; a narrow window leaves the splitter disabled', () => {
  window.localStorage.clear();
  render();
  const splitter = $('[data-chat-splitter]');
  assert.equal(splitter.getAttribute('aria-disabled'), 'false');
  splitter.focus();
  renders = 0;
  key(splitter, { key: 'End' });
  assert.equal(state.chats.listWidth, 560);
  assert.equal(renders, 1);
  assert.equal(JSON.parse(window.localStorage.getItem('quillmere.desktop.chats.v1')).listWidth, 560);
  assert.equal($('[data-chat-splitter]').getAttribute('aria-valuenow'), '560');

  Object.defineProperty(window, 'innerWidth', { value: 672, configurable: true });
  try {
    render();
    const narrow = $('[data-chat-splitter]');
    assert.equal(narrow.getAttribute('aria-disabled'), 'true');
    assert.equal(narrow.getAttribute('tabindex'), '-1');
    assert.equal(narrow.getAttribute('aria-valuenow'), '240');
    assert.match($('.chats-wrap').getAttribute('style'), /--chat-list-width: 240px/);
    renders = 0;
    key(narrow, { key: 'ArrowLeft' });
    assert.equal(renders, 0);
    assert.equal(state.chats.listWidth, 560, 'the owner width is kept for a wider window');
  } finally {
    Object.defineProperty(window, 'innerWidth', { value: 1400, configurable: true });
  }
});

test('Escape closes an open send-as menu or mention picker and leaves the Info panel under it for the next press', () => {
  const cases = [
    { name: 'send-as menu', open: { asMenu: 'g:g1' }, closed: { asMenu: false } },
    { name: 'mention picker', open: { groupMentionPick: 'g:g1', groupMentionQuery: 'Bo', groupMentionAt: 3 },
      closed: { groupMentionPick: '', groupMentionQuery: '', groupMentionAt: -1 } },
  ];
  for (const c of cases) {
    Object.assign(state.chats, { infoOpen: true }, c.open);
    key(document.body, { key: 'Escape' });
    for (const [field, value] of Object.entries(c.closed)) assert.equal(state.chats[field], value, `${c.name}: ${field}`);
    assert.equal(state.chats.infoOpen, true, `${c.name}: Info stays open`);
    key(document.body, { key: 'Escape' });
    assert.equal(state.chats.infoOpen, false, `${c.name}: the next Escape closes Info`);
  }
});
