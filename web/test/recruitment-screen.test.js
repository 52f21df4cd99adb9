// The New orvik screen in jsdom against a store that records what it is
// asked: the catalog load, the gallery and name steps, Create with its card
// patch and letters, a repeated Create that makes no second orvik, and the
// name step's wording when pool names are withheld.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, settle } from './frame-harness.js';

let state;
let screen;
const calls = [];
const store = {
  createAnswer: null,
  error: '',
  async createOrvik(request) { calls.push(['create', request]); return this.createAnswer; },
  async applyCardPatch(orvikId, patch) { calls.push(['patch', orvikId, patch]); return { status: 'saved' }; },
  async setOrvikIconLetters(orvikId, letters) { calls.push(['letters', orvikId, letters]); return { icon_letters: letters }; },
  getActionError() { return this.error; },
  clearActionError() { this.error = ''; },
};

const CATALOG = {
  schema: 'quillmere.orvik-templates', version: 2, default_template_id: 'aide', display_name_token: '{{NAME}}',
  templates: [
    { id: 'aide', label: 'Aide', summary: 'Everyday help.', preview: { role: '{{NAME}} helps.', ways: 'Plainly.', boundaries: 'No buys.' } },
    { id: 'writer', label: 'Writer', summary: 'Drafts.', preview: { role: '{{NAME}} writes.', ways: 'Early drafts.', boundaries: '' } },
  ],
  default_names: ['Nova', 'Atlas', 'Wren', 'Orion'],
};

const $ = (selector) => document.getElementById('app').querySelector(selector);
function paint() {
  document.getElementById('app').innerHTML = screen.recruitmentScreen({ emptyRoster: false });
  return document.getElementById('app');
}
function type(selector, value) {
  const field = $(selector);
  field.value = value;
  field.dispatchEvent(new window.Event('input', { bubbles: true }));
}

before(async () => {
  installDom();
  ({ state } = await import('../src/core/app-state.js'));
  screen = await import('../src/roster/recruitment-screen.js');
  const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
  const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
  installEventDispatch();
  installKeyboard();
  dispatchHooks.requestFrame = (fn) => fn();
  screen.setRecruitmentHooks({ loadTemplates: async () => CATALOG, now: () => 0, navigate: (view) => { state.view = view; },
    requestFrame: (fn) => fn() });
  screen.installRecruitment({ dispatchHooks, keyboardHooks, render: paint, store, load: false });
  state.projection = { roster: [{ orvik_id: 'atlas', display_name: 'Atlas' }] };
  await screen.loadRecruitmentTemplates();
});

beforeEach(() => {
  calls.length = 0;
  store.error = '';
  state.defaultOrvik = { phase: 'has_orviks' };
  state.recruitment = { ...state.recruitment, transaction: (state.recruitment.transaction ?? 0) + 1 };
  state.view = 'recruitment';
  paint();
});

test('a visit starts on the default template with free pool names, and Next reaches the name step', () => {
  assert.equal(state.recruitment.selectedTemplateId, 'aide');
  assert.equal(state.recruitment.suggestions.length, 3);
  assert.ok(!state.recruitment.suggestions.includes('Atlas'), 'a taken name is never suggested');
  assert.equal($('[data-recruit-template="aide"]').getAttribute('aria-checked'), 'true');
  $('[data-recruit-template="writer"]').click();
  $('[data-recruit-next]').click();
  assert.equal(state.recruitment.step, 'name');
  assert.equal($('[data-recruit-customize-input="role"]').value, 'This ORvik writes.');
  assert.equal($('[data-recruit-create]').disabled, true, 'no name yet');
  type('#recruit-custom-codename', 'Nova 2');
  assert.equal($('[data-recruit-customize-input="role"]').value, 'NOVA 2 writes.');
  assert.equal($('[data-recruit-create]').disabled, false);
});

test('Create sends the request, then the typed boxes as one patch and the typed letters', async () => {
  $('[data-recruit-template="writer"]').click();
  $('[data-recruit-next]').click();
  type('#recruit-custom-codename', 'Nova 2');
  type('[data-recruit-customize-input="ways"]', 'Friday drafts.');
  type('[data-recruit-customize-input="boundaries"]', '   ');
  type('#recruit-icon-letters', 'nx');
  store.createAnswer = { orvik_id: 'nova-2', runtime: { state: 'ready' } };
  await screen.runRecruitmentCreate();
  assert.deepEqual(calls, [
    ['create', { orvikId: 'nova-2', displayName: 'NOVA 2', template: 'writer' }],
    ['patch', 'nova-2', { ways: 'Friday drafts.' }],
    ['letters', 'nova-2', 'NX'],
  ]);
  assert.equal(state.recruitment.createdOrvikId, 'nova-2');
  assert.equal(state.selectedOrvikId, 'nova-2');
  assert.equal(state.view, 'desktop');
  assert.deepEqual(state.toast, { title: 'ORvik created', body: 'NOVA 2 joined Quillmere.', tone: 'green' });

  // Create again on the same visit, with the name since made invalid: no
  // second orvik, no second patch or letters.
  calls.length = 0;
  state.recruitment = { ...state.recruitment, customCodename: 'x' };
  await screen.runRecruitmentCreate();
  assert.deepEqual(calls, []);
  assert.equal(state.selectedOrvikId, 'nova-2');
});

test('a refused create keeps the owner on the name step with the reason; a runtime not ready is an amber note', async () => {
  $('[data-recruit-blank]').click();
  $('[data-recruit-next]').click();
  type('#recruit-custom-codename', 'Wren');
  store.createAnswer = null;
  store.error = 'An ORvik named wren already exists on this computer.';
  await screen.runRecruitmentCreate();
  assert.equal(state.recruitment.createdOrvikId, '');
  assert.equal(state.recruitment.error, 'An ORvik named wren already exists on this computer.');
  assert.ok($('.recruit-errors').textContent.includes('already exists'));
  assert.deepEqual(calls, [['create', { orvikId: 'wren', displayName: 'WREN', blankStart: true }]]);

  calls.length = 0;
  store.createAnswer = { orvik_id: 'wren', runtime: { state: 'not_ready', message: 'It could not start yet.' } };
  await screen.runRecruitmentCreate();
  assert.deepEqual(state.toast, { title: 'ORvik created', body: 'It could not start yet.', tone: 'amber' });
  assert.deepEqual(calls.map((call) => call[0]), ['create'], 'nothing typed: no patch, no letters');
});

test('after the daemon refused the first orvik on an empty roster, pool names are withheld', async () => {
  const saved = state.projection;
  state.projection = { roster: [{ orvik_id: 'old', display_name: 'Old', archived: true }] };
  state.defaultOrvik = { phase: 'error', refused: true };
  $('[data-recruit-next]').click();
  assert.equal($('.recruit-name > p.small-muted').textContent, 'Enter a name of your own.');
  assert.equal($('[data-recruit-new-names]'), null);
  assert.equal($('[data-recruit-suggestion]'), null);
  assert.equal($('#recruit-custom-codename').hasAttribute('placeholder'), false);
  state.projection = saved;
  await settle();
});

test('a catalog the page cannot use leaves the gallery on its error with Try again', async () => {
  screen.setRecruitmentHooks({ loadTemplates: async () => ({ ...CATALOG, version: 3 }) });
  await screen.loadRecruitmentTemplates();
  assert.equal(state.recruitment.catalogPhase, 'error');
  assert.ok($('.recruit-gallery').textContent.includes('Role templates need a newer Quillmere version. Update the app and try again.'));
  screen.setRecruitmentHooks({ loadTemplates: async () => CATALOG });
  $('[data-recruit-retry]').click();
  await settle();
  assert.equal(state.recruitment.catalogPhase, 'ready');
});

// A stand-in for layout: a box's scroll height is its lines of words (20 px
// each) plus 16 px of padding, never less than its set height, as a browser
// reports it; shrinking a box to `auto` clamps the gallery's scroll to what
// the shorter page allows.
function fakeLayout(box, gallery, { clampTo = 0 } = {}) {
  let galleryTop = 0;
  const reads = { count: 0 };
  Object.defineProperty(gallery, 'scrollTop', {
    configurable: true, get: () => galleryTop, set: (value) => { galleryTop = value; } });
  Object.defineProperty(box, 'scrollHeight', {
    configurable: true,
    get: () => {
      reads.count += 1;
      const words = box.value === '' ? 20 : box.value.split('\n').length * 20;
      if (box.style.height === 'auto') {
        galleryTop = Math.min(galleryTop, clampTo);
        return words + 16;
      }
      return Math.max(words + 16, Number.parseFloat(box.style.height) || 0);
    },
  });
  return reads;
}
const borders = () => ({ borderTopWidth: '1px', borderBottomWidth: '1.5px' });

test('a role box is as tall as its words plus its borders, shrinks again, and the gallery keeps its place', () => {
  document.getElementById('app').innerHTML = '<div class="gallery"><textarea class="recruit-card-box"></textarea></div>';
  const gallery = $('.gallery');
  const box = $('.recruit-card-box');
  fakeLayout(box, gallery);
  const cases = [
    ['one line', 'Plainly.', '38.5px'],
    ['eight lines: no cap', 'a\nb\nc\nd\ne\nf\ng\nh', '178.5px'],
    ['back to two lines: it shrinks', 'a\nb', '58.5px'],
  ];
  for (const [why, value, height] of cases) {
    box.value = value;
    gallery.scrollTop = 400;
    assert.equal(screen.syncRoleBoxHeight(box, borders), true, why);
    assert.equal(box.style.height, height, why);
    assert.equal(box.style.overflowY, 'hidden', why);
    assert.equal(gallery.scrollTop, 400, `${why}: the gallery's place is put back`);
  }
});

test('a role box that cannot be measured keeps its height', () => {
  const box = document.createElement('textarea');
  box.className = 'recruit-card-box';
  box.style.height = '61px';
  assert.equal(screen.syncRoleBoxHeight(box, borders), false, 'a detached box has no scroll height');
  assert.equal(box.style.height, '61px');
});

test('the name step draws its card boxes as role boxes; only a typed or changed box is measured again, never a repainted one',
  async () => {
  $('[data-recruit-template="writer"]').click();
  $('[data-recruit-next]').click();
  const app = document.getElementById('app');
  const boxes = Array.from(app.querySelectorAll('[data-recruit-customize-input]'));
  assert.equal(boxes.length, 3);
  for (const box of boxes) assert.ok(box.classList.contains('recruit-card-box'), box.getAttribute('data-recruit-customize-input'));
  app.classList.add('gallery');
  const reads = boxes.map((box) => fakeLayout(box, app));
  screen.syncRoleBoxHeights(document);
  assert.deepEqual(boxes.map((box) => box.style.height), ['36px', '36px', '36px'], 'one line each, no borders styled');
  assert.deepEqual(reads.map((r) => r.count), [1, 1, 1]);
  screen.syncRoleBoxHeights(document);
  assert.deepEqual(reads.map((r) => r.count), [1, 1, 1], 'nothing changed: nothing measured');
  type('[data-recruit-customize-input="ways"]', 'Early drafts.\nLate edits.\nNo rush.');
  assert.equal($('[data-recruit-customize-input="ways"]').style.height, '76px');
  boxes[2].value = 'x\ny';
  screen.syncRoleBoxHeights(document);
  assert.deepEqual(reads.map((r) => r.count), [1, 2, 2], 'the typed box was measured on input, the changed one now');
  assert.equal(boxes[2].style.height, '56px');
  // A repaint morphs the screen back to its markup, which carries no height:
  // the box keeps the height it was measured at, and the next paint
  // measures nothing.
  const { htmlFragment, morphNode } = await import('../src/frame/dom-morph.js');
  const markup = htmlFragment(boxes[1].outerHTML.replace(/ style="[^"]*"/, '')).firstElementChild;
  markup.textContent = boxes[1].value;
  morphNode(boxes[1], markup);
  assert.equal(boxes[1].style.height, '76px', 'the morph kept the measured height');
  screen.syncRoleBoxHeights(document);
  assert.deepEqual(reads.map((r) => r.count), [1, 2, 2], 'an unchanged box is not measured again');
  app.classList.remove('gallery');
});

test('with a saved invite, the runtime note goes only once the accept answered', async () => {
  const finished = [];
  for (const [name, answer, note] of [
    ['the accept failed', null, 'It could not start yet.'],
    ['the accept answered', { status: 'accepted' }, ''],
  ]) {
    state.recruitment = { ...state.recruitment, step: 'gallery', createdOrvikId: '', pending: false };
    paint();
    screen.setRecruitmentHooks({ firstRun: { beginCreationWithInvite: () => true, inviteWaiting: () => true,
      finishCreationWithInvite: async (orvikId) => { finished.push(orvikId); return answer; } } });
    $('[data-recruit-blank]').click();
    $('[data-recruit-next]').click();
    type('#recruit-custom-codename', 'Orion');
    store.createAnswer = { orvik_id: 'orion', runtime: { state: 'not_ready', message: 'It could not start yet.' } };
    await screen.runRecruitmentCreate();
    assert.equal(state.recruitment.runtimeNote, note, name);
    state.view = 'recruitment';
  }
  assert.deepEqual(finished, ['orion', 'orion']);
  screen.setRecruitmentHooks({ firstRun: null });
});
