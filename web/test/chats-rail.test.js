// The chat part of the rail as the page draws it with the Chats screen in
// place: each orvik item carries that orvik's own identity mark.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, installChatsFrame } from './frame-harness.js';

installDom({ shell: fakeShell(async () => ({})) });
const { state, render, frameHooks, dispatchHooks, registerScreen } = await installChatsFrame();

test('each orvik on the rail shows its own identity mark with its connection dot', () => {
  state.projection = { roster: [{ orvik_id: 'alpha', display_name: 'Wren' }, { orvik_id: 'beta', display_name: 'Ash' },
    { orvik_id: 'gamma', display_name: '' }] };
  state.view = 'chats';
  render();
  const marks = [...document.querySelectorAll('[data-rail-orvik] .rail-orvik-mark')];
  assert.equal(marks.length, 3);
  const drawn = marks.map((mark) => mark.querySelector('.orvik-identity-mark'));
  assert.ok(drawn.every(Boolean), 'every rail orvik draws an identity mark');
  assert.equal(document.querySelector('.nav-rail [title]'), null, 'the rail shows its own tips, no hover titles');
  // The buttons are named by their words, the mark's letters left out: a label over them would not hold them.
  const buttons = marks.map((mark) => mark.closest('[data-rail-orvik]'));
  assert.deepEqual(buttons.map((button) => button.getAttribute('aria-label')), [null, null, null]);
  assert.deepEqual(buttons.map((button) => [...button.querySelectorAll(':scope > .nav-code, :scope > .sr-only')]
    .map((el) => el.textContent).join('')),
  ['Wren, not connected to an AI chat', 'Ash, not connected to an AI chat', 'gamma, not connected to an AI chat']);
  const hues = drawn.map((mark) => mark.getAttribute('style') ?? '');
  assert.notEqual(hues[0], hues[1], 'two orviks differ by their hue');
  assert.equal(marks[0].querySelector('svg text')?.textContent, 'WRE');
  assert.equal(marks[1].querySelector('svg text')?.textContent, 'ASH');
  for (const mark of marks) assert.match(mark.querySelector('.connection-dot').className, /\b(on|off)\b/);
});

test("the rail's orviks read the Team board's sequence after a move on the board", async () => {
  const { installTeamBoard } = await import('../src/roster/team-board.js');
  const { installEventDispatch, dispatchHooks } = await import('../src/frame/dispatch.js');
  const { frameHooks } = await import('../src/frame/frame.js');
  const { registerScreen } = await import('../src/frame/screens.js');
  installEventDispatch();
  dispatchHooks.requestFrame = (fn) => fn();
  installTeamBoard({ registerScreen, dispatchHooks, frameHooks, render });
  state.orvikBoard.sort = 'custom';
  state.orvikBoard.order = [];
  state.projection = { default_orvik: 'nova', roster: ['nova', 'atlas', 'zephyr', 'beta']
    .map((id) => ({ orvik_id: id, codename: id, display_name: id })) };
  const shown = (selector, attribute) => [...document.querySelectorAll(selector)].map((el) => el.getAttribute(attribute));
  state.view = 'desktop';
  render();
  document.querySelector('[data-orvik-move="down"][data-orvik-id="atlas"]').click();
  await new Promise((resolve) => { setImmediate(resolve); });
  render();
  const board = shown('[data-orvik-card]', 'data-orvik-card');
  assert.deepEqual(board, ['nova', 'zephyr', 'atlas', 'beta']);
  // A lens on the board is only a lens: the rail keeps the owner's order.
  state.orvikBoard.sort = 'name';
  state.view = 'chats';
  render();
  assert.deepEqual(shown('[data-rail-orvik]', 'data-rail-orvik'), board);
});
