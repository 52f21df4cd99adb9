// The paperclip menu as the page wires it, in jsdom through the page's own
// click and key listeners and its morphing paint: the press opens it with focus on its first
// entry, a file dialog in flight holds it open against Escape and outside
// clicks with its busy line, and once the dialog answers Escape closes it
// and gives focus back to the paperclip.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, key, settle } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
const menu = await import('../src/conversations/attachment-menu.js');
const { chatAttachmentMenu, composerHooks } = await import('../src/conversations/contact-composer.js');
const { forgetRegion, patchStableRegion } = await import('../src/frame/dom-morph.js');
const { fillChatsHooks } = await import('../src/conversations/chats-hooks.js');

const ROW = { key: 'c:o1:c1', kind: 'contact', identity: 'o1', contactId: 'c1', name: 'Ana' };
const app = () => document.getElementById('app');
const paint = () => {
  patchStableRegion(app(), `<div class="crow v7-box">${chatAttachmentMenu('contact', ROW, { codename: 'Pim' }, 'o1')}`
    + '<textarea data-contact-input="o1::c1" data-stable-key="contact-composer-input"></textarea></div>'
    + '<p class="elsewhere">words</p>');
};
const $ = (selector) => document.querySelector(selector);
const menuShown = () => Boolean($('[data-attach-menu]'));
const started = [];

before(() => {
  dispatchHooks.render = paint;
  keyboardHooks.render = paint;
  installEventDispatch();
  installKeyboard();
  menu.installAttachMenu({ render: paint, dispatchHooks, keyboardHooks });
  menu.attachMenuEnv.selectedOwner = () => ({ conversationKey: ROW.key, orvikId: 'o1' });
  menu.attachMenuEnv.rowByKey = (key) => (key === ROW.key ? ROW : null);
  fillChatsHooks({ startCollaboration: (row) => started.push(row.key) });
  composerHooks.fileItem = () => ({ attrs: 'data-contact-file-send="c1"', busy: false, limit: '100 MB' });
});

beforeEach(() => {
  state.view = 'chats';
  state.chats = {};
  app().replaceChildren();
  forgetRegion(app());
  paint();
});

test('the paperclip opens the menu with focus on its first entry and closes it again', async () => {
  assert.equal($('[data-cv-attach]').title, 'Attach a file, or start a collaboration');
  $('[data-cv-attach]').click();
  await settle();
  assert.ok(menuShown());
  assert.equal($('[data-cv-attach]').getAttribute('aria-expanded'), 'true');
  assert.equal(document.activeElement, $('[data-attach-menu] [data-contact-file-send="c1"]'));
  $('[data-cv-attach]').click();
  await settle();
  assert.equal(menuShown(), false);
  assert.equal(document.activeElement, $('[data-cv-attach]'));
});

test('a file dialog in flight holds the menu open; once it answers, Escape closes it and returns to the paperclip', async () => {
  $('[data-cv-attach]').click();
  await settle();
  let answer;
  const running = menu.runAttachMenuAction('files', { conversationKey: ROW.key, orvikId: 'o1' },
    () => new Promise((resolve) => { answer = resolve; }), (result) => ({ result: result ? 'ok' : 'failed', line: '' }),
    menu.ATTACH_MENU_PICKER_TIMEOUT_MS);
  await settle();
  assert.equal($('[data-attach-menu-status]').textContent, menu.ATTACH_MENU_BUSY_LINE);
  assert.equal($('[data-contact-file-send="c1"]').disabled, true, 'no second dialog while one is open');

  key($('[data-contact-file-send="c1"]'), { key: 'Escape' });
  await settle();
  assert.ok(menuShown(), 'Escape is refused while the dialog runs');
  $('.elsewhere').click();
  await settle();
  assert.ok(menuShown(), 'an outside click is refused too');

  answer('/data/notes.pdf');
  const ran = await running;
  assert.deepEqual([ran.result, ran.fenced], ['/data/notes.pdf', true]);
  assert.equal($('[data-attach-menu-status]'), null, 'the busy line goes with the dialog');
  assert.equal($('[data-contact-file-send="c1"]').disabled, false);
  key($('[data-contact-file-send="c1"]'), { key: 'Escape' });
  await settle();
  assert.equal(menuShown(), false);
  assert.equal(document.activeElement, $('[data-cv-attach]'));
  key(document.body, { key: 'Escape' });
  assert.equal(menu.dismissAttachMenu({ type: 'escape' }).refused, 'already_closed', 'a second Escape has nothing to close');
});

test('an outside click on a text field closes the menu and leaves focus in the field', async () => {
  $('[data-cv-attach]').click();
  await settle();
  const field = $('[data-contact-input]');
  field.focus();
  field.click();
  await settle();
  assert.equal(menuShown(), false);
  assert.equal(document.activeElement, $('[data-contact-input]'));
});

test('Start a collaboration closes the menu and starts one for the conversation on screen', async () => {
  $('[data-cv-attach]').click();
  await settle();
  const entry = $('[data-attach-menu] [data-collaboration-menu-start="true"]');
  assert.deepEqual([entry.getAttribute('data-collaboration-orvik'), entry.getAttribute('data-collaboration-origin'),
    entry.getAttribute('data-collaboration-conversation'), entry.querySelector('.v7-mi-label').textContent],
  ['o1', 'contact', 'c1', 'Start a collaboration']);
  started.length = 0;
  entry.click();
  await settle();
  assert.deepEqual(started, ['c:o1:c1']);
  assert.equal(menuShown(), false);
});
