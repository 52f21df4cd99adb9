// The Profile header's rename and icon letters editors in jsdom, against a
// store that records what it is asked and answers as told.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, key, settle } from './frame-harness.js';

let state;
let profile;
let savedLetters = {};
const sent = [];
const store = {
  answer: null, error: '',
  async renameOrvik(orvikId, name) { sent.push(['rename', orvikId, name]); return this.answer; },
  async setOrvikIconLetters(orvikId, letters) { sent.push(['letters', orvikId, letters]); return this.answer; },
  getActionError() { return this.error; },
  clearActionError() { this.error = ''; },
};

function paint() {
  document.getElementById('app').innerHTML = profile.profileScreen();
  return document.getElementById('app');
}
const $ = (selector) => document.getElementById('app').querySelector(selector);
function type(selector, value) {
  const field = $(selector);
  field.value = value;
  field.dispatchEvent(new window.Event('input', { bubbles: true }));
}

before(async () => {
  installDom();
  ({ state } = await import('../src/core/app-state.js'));
  profile = await import('../src/roster/profile-page.js');
  const { profileParts } = await import('../src/page/profile-parts.js');
  const { setOrvikIconLettersSource } = await import('../src/frame/orvik-identity-icon.js');
  setOrvikIconLettersSource(() => savedLetters);
  const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
  const { installKeyboard } = await import('../src/frame/keyboard.js');
  installEventDispatch();
  installKeyboard();
  dispatchHooks.requestFrame = (fn) => fn();
  profile.installProfilePage({ registerScreen: () => {}, profileParts, dispatchHooks, render: paint, store, win: window });
  state.view = 'rolecard';
  state.prof = { tab: 'overview', secOpen: {} };
});

beforeEach(() => {
  sent.length = 0;
  Object.assign(store, { answer: null, error: '' });
  savedLetters = {};
  state.projection = { roster: [{ orvik_id: 'nova', display_name: 'Nova' }, { orvik_id: 'wren' }] };
  state.selectedOrvikId = 'nova';
  state.orvikRenaming = '';
  state.orvikNameDrafts = {};
  state.iconLetters = {};
  state.toast = null;
  paint();
});

test('rename opens on the saved name (the id when there is none); emptied, Enter says why and sends nothing', () => {
  state.selectedOrvikId = 'wren';
  paint();
  $('[data-orvik-rename-open="wren"]').click();
  assert.equal($('[data-orvik-rename-input="wren"]').value, 'wren');
  assert.equal($('[data-orvik-rename-input="wren"]').maxLength, 48, 'a name longer than the daemon takes is never typed');
  assert.equal($('.prof-header [data-orvik-governance]').disabled, true, 'Archive waits while the name is edited');
  assert.equal($('[data-prof-chat]').disabled, true);
  type('[data-orvik-rename-input="wren"]', '   ');
  assert.equal($('[data-orvik-rename-save="wren"]').disabled, true);
  key($('[data-orvik-rename-input="wren"]'), { key: 'Enter' });
  assert.deepEqual(state.toast, { title: 'Nothing to save', body: 'Type a name before saving.', tone: 'amber' });
  assert.deepEqual(sent, []);
  key($('[data-orvik-rename-input="wren"]'), { key: 'Escape' });
  assert.equal($('[data-orvik-rename-input]'), null);
  assert.deepEqual(state.orvikNameDrafts, {});
});

test('a refused rename keeps the editor and the typed name; an answered one toasts the saved form', async () => {
  $('[data-orvik-rename-open="nova"]').click();
  assert.equal($('[data-orvik-rename-input="nova"]').value, 'Nova');
  type('[data-orvik-rename-input="nova"]', '  Nova   Prime ');
  store.error = 'A name cannot contain line breaks.';
  $('[data-orvik-rename-save="nova"]').click();
  await settle();
  assert.deepEqual(sent, [['rename', 'nova', 'Nova   Prime']]);
  assert.deepEqual(state.toast, { title: 'Not saved', body: 'A name cannot contain line breaks.', tone: 'danger' });
  assert.equal($('[data-orvik-rename-input="nova"]').value, '  Nova   Prime ');

  store.answer = { status: 'updated', display_name: 'Nova Prime' };
  $('[data-orvik-rename-save="nova"]').click();
  await settle();
  assert.equal(state.toast.body, 'This ORvik is now Nova Prime. Its Quillmere ID and conversations are unchanged.');
  assert.equal($('[data-orvik-rename-input]'), null);
});

test('letters: the face\'s own letters leave Save off; a refusal stays in the editor, not in the banner', async () => {
  const link = $('[data-icon-letters-open="nova"]');
  assert.equal(link.textContent, 'Change letters');
  assert.match(link.getAttribute('aria-label'), /^Change the letters on (Nova|NOVA)'s icon$/);
  link.click();
  assert.equal($('[data-icon-letters-open]'), null, 'the link hides while the editor is open');
  assert.equal($('[data-icon-letters-reset]'), null, 'no saved letters: nothing to reset to');
  for (const [typed, enabled] of [['nov', false], [' NOV ', false], ['', false], ['qx', true]]) {
    type('[data-icon-letters-input="nova"]', typed);
    assert.equal($('[data-icon-letters-save="nova"]').disabled, !enabled, JSON.stringify(typed));
  }
  store.error = 'Use 1 to 3 letters or numbers.';
  $('[data-icon-letters-save="nova"]').click();
  await settle();
  assert.deepEqual(sent, [['letters', 'nova', 'qx']]);
  assert.equal($('[data-icon-letters-input="nova"]').value, 'qx');
  assert.equal($('.icon-letters-editor [role="alert"]').textContent, 'Use 1 to 3 letters or numbers.');
  assert.equal(store.error, '', 'the action error is cleared so the banner does not repeat it');
});

test('letters: with saved letters, the name\'s first three clear the choice, as does the reset button', async () => {
  savedLetters = { nova: 'QX' };
  paint();
  $('[data-icon-letters-open="nova"]').click();
  assert.equal($('[data-icon-letters-input="nova"]').value, 'QX');
  type('[data-icon-letters-input="nova"]', 'nov');
  store.answer = { status: 'saved', icon_letters: null };
  $('[data-icon-letters-save="nova"]').click();
  await settle();
  assert.deepEqual(sent, [['letters', 'nova', null]]);
  assert.deepEqual(state.toast, { title: 'Icon letters reset', body: 'Nova shows the first three letters of its name again.',
    tone: 'green' });

  sent.length = 0;
  $('[data-icon-letters-open="nova"]').click();
  $('[data-icon-letters-reset="nova"]').click();
  await settle();
  assert.deepEqual(sent, [['letters', 'nova', null]]);
});

test('Escape in either editor closes that editor and goes no further: an armed Remove elsewhere on the page stays armed', () => {
  for (const [open, field, closed] of [
    ['[data-orvik-rename-open="nova"]', '[data-orvik-rename-input="nova"]', () => state.orvikRenaming === ''],
    ['[data-icon-letters-open="nova"]', '[data-icon-letters-input="nova"]', () => !state.iconLetters.orvikId],
  ]) {
    state.prof.skillRemoveConfirm = 'nova:tidy';
    paint();
    $(open).click();
    key($(field), { key: 'Escape' });
    assert.ok(closed(), field);
    assert.equal(state.prof.skillRemoveConfirm, 'nova:tidy', field);
  }
  state.prof.skillRemoveConfirm = '';
});
