// Event dispatch and the app tick: action words, the sort lens, crossings
// that repaint exactly once, keyboard access to chat rows and menus.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, key, click, settle } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const dispatch = await import('../src/frame/dispatch.js');

let renders = 0;
dispatch.dispatchHooks.render = () => { renders += 1; };
dispatch.installEventDispatch();

const host = (html) => {
  const div = document.createElement('div');
  div.className = 'probe';
  div.innerHTML = html;
  document.body.appendChild(div);
  return div;
};

beforeEach(() => {
  document.querySelectorAll('.probe').forEach((el) => el.remove());
  renders = 0;
  state.view = 'chats';
  state.projection = { roster: [{ orvik_id: 'o1' }, { orvik_id: 'o2' }] };
  state.selectedOrvikId = 'o1';
  state.ownerLines = {};
  state.workspaceConnectingSince = null;
  state.chats.ctxMenu = null;
});

test('an unknown action word only repaints; a known one runs its handler', async () => {
  const div = host('<button data-action="nobody-knows"><span>x</span></button><button data-action="known">k</button>');
  click(div.querySelector('span'));
  await settle();
  assert.equal(renders, 1);
  const seen = [];
  dispatch.dispatchHooks.actionWords.set('known', (el) => { seen.push(el.textContent); });
  click(div.querySelector('[data-action="known"]'));
  await settle();
  assert.deepEqual(seen, ['k']);
  assert.equal(renders, 1, 'the handler decides about its own repaint');
  dispatch.dispatchHooks.actionWords.delete('known');
});

test('a rail orvik pressed outside Chats switches to Chats and opens its Direct line', async () => {
  state.view = 'desktop';
  const opened = [];
  dispatch.dispatchHooks.openDirectLine = (id) => opened.push(id);
  const div = host('<button data-rail-orvik="o2">o2</button><button data-rail="groups">g</button>');
  click(div.querySelector('[data-rail-orvik]'));
  await settle();
  assert.equal(state.view, 'chats');
  assert.equal(state.chats.railSelection, 'o2');
  assert.deepEqual(opened, ['o2']);
  click(div.querySelector('[data-rail]'));
  await settle();
  assert.equal(state.chats.railSelection, 'groups');
  dispatch.dispatchHooks.openDirectLine = null;
});

test('an approval deadline repaints once at its crossing and the painted set follows the line', () => {
  const note = (id, expiresAt) => ({ confirmation: { open: true, pending_id: id, expires_at: expiresAt } });
  // An owner line is the store's list of notes, as every screen reads it.
  state.ownerLines = { o1: [note('p1', 100), note('p2', 200), { confirmation: { open: false, pending_id: 'p3', expires_at: 1 } }] };
  assert.equal(dispatch.approvalDeadlineJustPassed(99_000), false);
  assert.equal(dispatch.approvalDeadlineJustPassed(100_000), true);
  assert.equal(dispatch.approvalDeadlineJustPassed(150_000), false, 'the same crossing never repaints twice');
  assert.equal(dispatch.approvalDeadlineJustPassed(200_500), true);
  state.ownerLines = { o1: [note('p1', 100)] };
  assert.equal(dispatch.approvalDeadlineJustPassed(300_000), false);
  state.ownerLines = { o1: [note('p2', 200)] };
  assert.equal(dispatch.approvalDeadlineJustPassed(300_000), true, 'a card that left the line was forgotten');
});

test('the workspace budget repaints once per connecting target, when its minute runs out', () => {
  state.workspaceSubscription = { targetId: 'o1', connectedId: '', state: 'connecting' };
  state.workspaceConnectingSince = { targetId: 'o1', atMs: 1_000 };
  assert.equal(dispatch.workspaceBudgetJustExpired(26_000), false, 'the 25 s connect bound is not the starting budget');
  assert.equal(dispatch.workspaceBudgetJustExpired(60_999), false);
  assert.equal(dispatch.workspaceBudgetJustExpired(61_000), true);
  assert.equal(dispatch.workspaceBudgetJustExpired(70_000), false, 'the same crossing never repaints twice');
  state.workspaceConnectingSince = { targetId: 'o1', atMs: 80_000 };
  assert.equal(dispatch.workspaceBudgetJustExpired(139_999), false);
  assert.equal(dispatch.workspaceBudgetJustExpired(140_000), true, 'a new attempt is a new crossing');
  state.workspaceConnectingSince = { targetId: 'o1', atMs: 200_000 };
  state.workspaceSubscription = { targetId: 'o1', connectedId: 'o1', state: 'current' };
  assert.equal(dispatch.workspaceBudgetJustExpired(300_000), false, 'a workspace that started shows no starting card');
  state.workspaceConnectingSince = null;
  assert.equal(dispatch.workspaceBudgetJustExpired(400_000), false);
  state.workspaceSubscription = null;
});

test('the tick repaints the starting card into the retry card at the budget, not before', () => {
  const painted = [];
  const before = dispatch.dispatchHooks.render;
  dispatch.dispatchHooks.render = () => painted.push(state.now);
  state.workspaceSubscription = { targetId: 'o2', connectedId: '', state: 'connecting' };
  state.workspaceConnectingSince = { targetId: 'o2', atMs: 5_000 };
  for (const now of [10_000, 30_000, 30_001, 64_999, 65_000, 66_000]) dispatch.patchTimeSensitiveUi(now);
  dispatch.dispatchHooks.render = before;
  assert.deepEqual(painted, [65_000]);
  state.workspaceSubscription = null;
  state.workspaceConnectingSince = null;
});

test('the tick sets the clock, repaints at a ready Send again and rewrites countdowns in place', () => {
  const div = host('<button data-send-again-at-ms="5000">Send again</button><span data-cv-expiry-ms="9000">old</span>'
    + '<span data-cv-expiry-ms="0">kept</span>');
  dispatch.dispatchHooks.expiryLabel = (leftMs) => `${Math.round(leftMs / 1000)} s left`;
  dispatch.patchTimeSensitiveUi(4_000);
  assert.equal(state.now, 4_000);
  assert.equal(renders, 0, 'an ordinary second never repaints');
  assert.equal(div.querySelector('[data-cv-expiry-ms="9000"]').textContent, '5 s left');
  assert.equal(div.querySelector('[data-cv-expiry-ms="0"]').textContent, 'kept');
  dispatch.patchTimeSensitiveUi(5_000);
  assert.equal(renders, 1);
  dispatch.dispatchHooks.expiryLabel = null;
});

test('Enter or Space on a chat row opens it; the keyboard menu opens only on a row or message', () => {
  assert.equal(dispatch.chatConversationRowKeyFromKeyboard('Enter', host('<div data-cv-open="dl:o1"></div>').firstChild), 'dl:o1');
  assert.equal(dispatch.chatConversationRowKeyFromKeyboard('a', host('<div data-cv-open="x"></div>').firstChild), '');
  assert.equal(dispatch.chatConversationRowKeyFromKeyboard(' ', host('<div><span>in</span></div>').firstChild), '');
  const opened = [];
  dispatch.dispatchHooks.openChatCtxMenu = (target, x, y) => {
    opened.push([target.getAttribute('data-cv-row'), x, y]);
    return true;
  };
  const div = host('<div data-cv-row="r1" tabindex="0"><button id="inside">i</button></div><button id="outside">o</button>');
  const outside = key(div.querySelector('#outside'), { key: 'ContextMenu' });
  assert.equal(outside.defaultPrevented, false);
  const inside = key(div.querySelector('#inside'), { key: 'F10', shiftKey: true });
  assert.equal(inside.defaultPrevented, true);
  assert.deepEqual(opened, [['r1', 0, 0]]);
  dispatch.dispatchHooks.openChatCtxMenu = null;
});

test('arrow keys move among the enabled items of an open menu', () => {
  state.chats.ctxMenu = { triggerSelector: '#t' };
  const div = host('<div class="ctx-menu"><button role="menuitem" id="a">a</button>'
    + '<button role="menuitem" id="b" disabled>b</button><button role="menuitem" id="c">c</button></div>');
  div.querySelector('#a').focus();
  key(document.activeElement, { key: 'ArrowDown' });
  assert.equal(document.activeElement.id, 'c');
  assert.equal(state.chats.ctxMenu.activeIndex, 1);
  key(document.activeElement, { key: 'ArrowDown' });
  assert.equal(document.activeElement.id, 'a');
  key(document.activeElement, { key: 'End' });
  assert.equal(document.activeElement.id, 'c');
  assert.deepEqual(Array.from(div.querySelectorAll('[role="menuitem"]:not([disabled])'), (el) => el.tabIndex), [-1, 0]);
});

test('a click outside an open menu closes it; a click inside or on its opener does not', async () => {
  const div = host('<div class="ctx-menu"><button role="menuitem">a</button></div><button data-ux7-rowmenu>open</button>'
    + '<button id="elsewhere">x</button>');
  state.chats.ctxMenu = { triggerSelector: '' };
  click(div.querySelector('[role="menuitem"]'));
  click(div.querySelector('[data-ux7-rowmenu]'));
  assert.ok(state.chats.ctxMenu);
  click(div.querySelector('#elsewhere'));
  assert.equal(state.chats.ctxMenu, null);
  await settle();
  assert.ok(renders >= 1);
});

test('the conversation dispatcher tries registered cases in the order their feature states', async () => {
  const { orderChatsCases } = await import('../src/conversations/chats-case-order.js');
  const hooks = dispatch.dispatchHooks;
  const saved = { cases: hooks.conversationCases, order: hooks.orderCases };
  const ran = [];
  // Registered the wrong way round: the row before the message's ⋯ inside it.
  hooks.conversationCases = [
    { selector: '[data-cv-open]', handle: () => ran.push('open') },
    { selector: '[data-cv-msgmore]', handle: () => ran.push('more') },
  ];
  const div = host('<div data-cv-open="c:o1:c1"><span id="name">Ana</span>'
    + '<button id="more" data-cv-msgmore="m1"><span id="dots">⋯</span></button></div>');
  try {
    hooks.orderCases = null;
    await dispatch.conversationClickDispatcher({ target: div.querySelector('#dots') });
    hooks.orderCases = (cases, dispatcher) => (dispatcher === 'conversation' ? orderChatsCases(cases) : cases);
    await dispatch.conversationClickDispatcher({ target: div.querySelector('#dots') });
    await dispatch.conversationClickDispatcher({ target: div.querySelector('#name') });
  } finally {
    hooks.conversationCases = saved.cases;
    hooks.orderCases = saved.order;
  }
  assert.deepEqual(ran, ['open', 'more', 'open']);
});
