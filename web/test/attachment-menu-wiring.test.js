// The paperclip menu as the page wires it, in jsdom through the page's own
// click and key listeners and its morphing paint: the press opens it with focus on its first
// entry, a file dialog in flight holds it open against Escape and outside
// clicks with its busy line, and once the dialog answers Escape closes it
// and gives focus back to the paperclip. A contact's menu offers the
// orvik's skills; a press on one opens the Share picker with the contact ticked.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom, key, settle } from './frame-harness.js';

const shell = fakeShell(() => Promise.resolve({}));
installDom({ shell });
const { state } = await import('../src/core/app-state.js');
const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
const menu = await import('../src/conversations/attachment-menu.js');
const { openSharePick } = await import('../src/transfers/share-picker.js');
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
  menu.attachMenuEnv.openSharePick = (request) => openSharePick(request);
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

const SKILLS = [{ catalog_id: 'cat-a', name: 'Summaries' }, { catalog_id: 'cat-b', name: 'Recipes' }];

function openMenuMarkup(row, orvik, hooks) {
  const saved = { ...composerHooks };
  Object.assign(composerHooks, hooks);
  try {
    menu.dispatchAttachMenu({ type: 'open', conversationKey: row.key, orvikId: 'o1' });
    const node = document.createElement('div');
    node.innerHTML = chatAttachmentMenu('contact', row, orvik, 'o1');
    return { node };
  } finally {
    Object.assign(composerHooks, saved);
  }
}

test('a contact menu names the orvik\'s skills with their count and the paperclip says what the menu offers', () => {
  const PHONE = { ...ROW, key: 'c:o1:p1', contactId: 'p1', ownerDevice: true };
  const noFile = { fileItem: () => null };
  const cases = [
    { name: 'file, two skills, a person', row: ROW, orvik: { codename: 'Pim' }, hooks: { skillsOf: () => SKILLS },
      tip: 'Attach — a file, or a skill, or start a collaboration', label: "One of Pim's skills", count: '2 skills' },
    { name: 'one skill on a phone, no file', row: PHONE, orvik: {}, hooks: { ...noFile, skillsOf: () => SKILLS.slice(0, 1) },
      tip: 'Attach a skill', label: "One of your ORvik's skills", count: '1 skill' },
    { name: 'file and the import guide', row: ROW, orvik: { codename: 'Pim' },
      hooks: { skillImport: () => '<div data-import-guide></div>' },
      tip: 'Attach — a file, or import a skill, or start a collaboration', label: null, guide: true },
    { name: 'a phone offers the import guide too, never a collaboration', row: PHONE, orvik: { codename: 'Pim' },
      hooks: { skillImport: () => '<div data-import-guide></div>' },
      tip: 'Attach — a file, or import a skill', label: null, guide: true },
    { name: 'a skill without a catalog id is not offered', row: PHONE, orvik: { codename: 'Pim' },
      hooks: { ...noFile, skillsOf: () => [{ name: 'Loose' }] }, tip: null, label: null },
    { name: 'only a collaboration', row: ROW, orvik: {}, hooks: noFile, tip: 'Start a collaboration', label: null },
  ];
  for (const one of cases) {
    state.chats = {};
    const { node } = openMenuMarkup(one.row, one.orvik, one.hooks);
    const trigger = node.querySelector('[data-cv-attach]');
    assert.equal(trigger?.title ?? null, one.tip, one.name);
    const toggle = node.querySelector('[data-cv-attach-skill]');
    assert.equal(toggle?.querySelector('.v7-mi-label').textContent ?? null, one.label, one.name);
    if (one.guide) assert.ok(node.querySelector('[data-import-guide]'), `${one.name}: the import guide is in the menu`);
    if (!toggle) continue;
    assert.ok(toggle.textContent.includes(one.count), one.name);
    assert.deepEqual([toggle.getAttribute('data-cv-attach-skill'), toggle.getAttribute('aria-expanded')],
      [one.row.contactId, 'false'], one.name);
    assert.ok(toggle.textContent.trim().endsWith('▾'), one.name);
    assert.equal(node.querySelectorAll('[data-cv-attach-skill-send]').length, 0, `${one.name}: rows only when open`);
    state.chats.attachSkillsOpen = one.row.contactId;
    const shown = openMenuMarkup(one.row, one.orvik, one.hooks).node;
    const opened = shown.querySelector('[data-cv-attach-skill]');
    assert.equal(opened.getAttribute('aria-expanded'), 'true', one.name);
    assert.ok(opened.textContent.trim().endsWith('▴'), one.name);
    assert.deepEqual(Array.from(shown.querySelectorAll('[data-cv-attach-skill-send]'),
      (button) => [button.getAttribute('data-cv-attach-skill-send'), button.textContent.trim()]),
    one.hooks.skillsOf().map((skill) => [`${skill.catalog_id}:${one.row.contactId}`, skill.name]), one.name);
  }
});

test('a skill of the menu closes it and opens the Share picker for that skill, the contact ticked; nothing is sent',
  async () => {
    composerHooks.skillsOf = () => SKILLS;
    try {
      $('[data-cv-attach]').click();
      await settle();
      $('[data-cv-attach-skill]').click();
      await settle();
      const before = shell.calls.length;
      $('[data-cv-attach-skill-send="cat-b:c1"]').click();
      await settle();
      assert.equal(menuShown(), false, 'the menu closed');
      assert.equal(state.chats.attachSkillsOpen, '', 'its skill list closed');
      const { pickerId, ...pick } = state.chats.sharePick ?? {};
      assert.deepEqual(pick, { kind: 'skill', name: 'Recipes', identity: 'o1', catalogId: 'cat-b', initialContactId: 'c1',
        imported: false });
      assert.match(pickerId, /^pick-\d+-/);
      assert.deepEqual(shell.calls.slice(before).map((call) => call.command), [], 'nothing goes out before the picker commits');
    } finally {
      composerHooks.skillsOf = () => [];
    }
  });

test('a stale skill press opens no picker', () => {
  const cases = [
    { name: 'another contact\'s skill value', open: true, value: 'cat-b:c2' },
    { name: 'no catalog id', open: true, value: ':c1' },
    { name: 'the menu is closed', open: false, value: 'cat-b:c1' },
  ];
  for (const one of cases) {
    state.chats = {};
    if (one.open) menu.dispatchAttachMenu({ type: 'open', conversationKey: ROW.key, orvikId: 'o1' });
    assert.equal(menu.shareMenuSkill(one.value, 'Recipes'), null, one.name);
    assert.equal(state.chats.sharePick ?? null, null, one.name);
  }
});

test('before a Confirm the menu takes the review the import controller holds, unless it has it or is busy', () => {
  const owner = { conversationKey: ROW.key, orvikId: 'o1' };
  const saved = menu.attachMenuEnv.reviewedPreview;
  let held = { previewId: 'pv-1', name: 'Demo' };
  menu.attachMenuEnv.reviewedPreview = (orvikId) => (orvikId === 'o1' ? held : null);
  try {
    state.chats = {};
    menu.dispatchAttachMenu({ type: 'open', ...owner });
    assert.equal(menu.syncAttachMenuReview(owner, 'o1'), true);
    assert.deepEqual(menu.attachMenuView().review, { previewId: 'pv-1', name: 'Demo' });
    assert.equal(menu.attachMenuView().busy, false);
    assert.equal(menu.syncAttachMenuReview(owner, 'o1'), false, 'already held');
    held = { previewId: 'pv-2', name: 'Demo 2' };
    assert.equal(menu.syncAttachMenuReview(owner, 'o1'), true, 'a stale review is replaced');
    assert.equal(menu.attachMenuView().review.previewId, 'pv-2');
    assert.equal(menu.syncAttachMenuReview(owner, 'o2'), false, 'no preview for that orvik');
    held = { previewId: 'pv-3', name: 'X' };
    menu.dispatchAttachMenu({ type: 'actionStart', kind: 'confirm', ...owner });
    assert.equal(menu.syncAttachMenuReview(owner, 'o1'), false, 'not while an operation runs');
    assert.equal(menu.attachMenuView().review.previewId, 'pv-2');
  } finally {
    menu.attachMenuEnv.reviewedPreview = saved;
  }
});
