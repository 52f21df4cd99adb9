// The role card editor on the Profile in jsdom: Edit, typing, Reset, Save
// and a refused save, against a store that records the patches it gets.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle } from './frame-harness.js';

let state;
let profile;
const sent = [];
const store = { answer: { status: 'saved' }, error: '',
  async applyCardPatch(orvikId, patch) { sent.push([orvikId, patch]); return this.answer; },
  getActionError() { return this.error; } };

function section(key, body) {
  return { key, label: key, body, cap: key === 'ways' ? 0 : 40, ok: true, issues: [], needs_migration: false };
}

function paint() {
  document.getElementById('app').innerHTML = profile.profileScreen();
  return document.getElementById('app');
}

const $ = (selector) => document.getElementById('app').querySelector(selector);
function type(value, key = 'ways') {
  const box = $(`[data-card-edit-input="${key}"]`);
  box.value = value;
  box.dispatchEvent(new window.Event('input', { bubbles: true }));
}

before(async () => {
  installDom();
  ({ state } = await import('../src/core/app-state.js'));
  profile = await import('../src/roster/profile-page.js');
  const { profileParts } = await import('../src/page/profile-parts.js');
  const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
  const { installKeyboard } = await import('../src/frame/keyboard.js');
  installEventDispatch();
  installKeyboard();
  dispatchHooks.requestFrame = (fn) => fn();
  profile.installProfilePage({ registerScreen: () => {}, profileParts, dispatchHooks, render: paint, store, win: window });
  state.projection = { roster: [{ orvik_id: 'nova', display_name: 'Nova', template_origin: 'aide' }] };
  state.selectedOrvikId = 'nova';
  state.view = 'rolecard';
  state.prof = { tab: 'role', secOpen: {} };
  state.fieldOffices = { nova: { dossier_sections: [section('role', 'Helps.'), section('ways', 'Daily notes.'),
    section('boundaries', '')] } };
});

test('Edit opens one section with its text; another Edit moves the editor; blanks disable Save', async () => {
  paint();
  $('[data-card-edit="role"]').click();
  await settle();
  assert.equal($('[data-card-edit-input="role"]').value, 'Helps.');
  assert.equal($('[data-card-edit-input="role"]').getAttribute('maxlength'), '40');
  $('[data-card-edit="ways"]').click();
  await settle();
  assert.equal($('[data-card-edit-input="role"]'), null);
  assert.equal($('[data-card-edit-input="ways"]').value, 'Daily notes.');
  assert.equal($('[data-card-edit-input="ways"]').getAttribute('maxlength'), '600', 'no cap: 600');
  assert.equal(document.activeElement, $('[data-card-edit-input="ways"]'));
  assert.equal($('[data-card-edit-reset]'), null, 'no catalog: no Reset');
  assert.equal($('.faint').textContent, "The role this ORvik came from can't be read right now.");
  type('   ');
  assert.equal($('[data-card-edit-save="ways"]').disabled, true);
  $('[data-card-edit-save="ways"]').disabled = false;
  $('[data-card-edit-save="ways"]').click();
  await settle();
  assert.equal(state.toast.title, 'Nothing to save');
  assert.equal(sent.length, 0);
});

test('Save sends the one section trimmed; a refusal keeps the text and the open editor', async () => {
  state.cardEditingByOrvik = { nova: 'ways' };
  state.cardDrafts = { 'nova::ways': 'x' };
  paint();
  type('  Weekly notes.  ');
  store.answer = null;
  store.error = 'That change couldn\'t be saved — please try again.';
  $('[data-card-edit-save="ways"]').click();
  await settle();
  assert.deepEqual(sent.at(-1), ['nova', { ways: 'Weekly notes.' }]);
  assert.deepEqual([state.toast.title, state.toast.body, state.toast.tone],
    ['Not saved', 'That change couldn\'t be saved — please try again.', 'danger']);
  assert.equal($('[data-card-edit-input="ways"]').value, '  Weekly notes.  ');

  store.answer = { status: 'saved' };
  $('[data-card-edit-save="ways"]').click();
  await settle();
  assert.equal(sent.length, 2);
  assert.deepEqual([state.toast.title, state.toast.body], ['Saved', 'Your change is saved and recorded in the Activity log.']);
  assert.equal($('[data-card-edit-input="ways"]'), null);
  assert.equal(state.cardDrafts['nova::ways'], undefined);
});

test('Reset fills the box with the template text and the orvik name; nothing is saved', async () => {
  state.recruitment = { ...state.recruitment, catalog: { displayNameToken: '{{N}}', templates: [{ id: 'aide',
    label: 'Aide', preview: { role: '{{N}} helps you.', ways: 'Asks {{N}}.', boundaries: '' } }] } };
  state.cardEditingByOrvik = { nova: 'role' };
  state.cardDrafts = { 'nova::role': 'mine' };
  paint();
  assert.equal($('[data-card-edit-reset="role"]').getAttribute('title'), 'Puts the Aide suggestion back in the box');
  const before = sent.length;
  $('[data-card-edit-reset="role"]').click();
  await settle();
  assert.equal($('[data-card-edit-input="role"]').value, 'Nova helps you.');
  assert.equal(sent.length, before);
});
