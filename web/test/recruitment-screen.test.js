// The New orvik screen on the real page in a jsdom document over a fake
// shell: the catalog read, the gallery and name steps, Create with its card
// patch and letters, a repeated Create that makes no second orvik, a refused
// Create that keeps the name step while only an unread snapshot gives it up
// to the service setup panel, the name step's wording when pool names are
// withheld, and a saved invite handed to the new orvik. The app tick and the
// standing poll are mocked intervals, so nothing runs by itself.
import { test, mock, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, settle, until, dismissToast } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const CATALOG = {
  schema: 'quillmere.orvik-templates', version: 2, default_template_id: 'aide', display_name_token: '{{NAME}}',
  templates: [
    { id: 'aide', label: 'Aide', summary: 'Everyday help.', preview: { role: '{{NAME}} helps.', ways: 'Plainly.', boundaries: 'No buys.' } },
    { id: 'writer', label: 'Writer', summary: 'Drafts.', preview: { role: '{{NAME}} writes.', ways: 'Early drafts.', boundaries: '' } },
  ],
  default_names: ['Nova', 'Atlas', 'Wren', 'Orion'],
};
const SNAPSHOT = { roster: [{ orvik_id: 'atlas', display_name: 'Atlas', status: 'online' }], default_orvik: 'atlas' };
const WRITES = ['desktop_recruitment_create_orvik', 'desktop_apply_card_patch', 'desktop_set_orvik_icon_letters',
  'desktop_invite_accept'];

// What the shell answers, by command: a value, or a function of the arguments.
let world = {};
const shell = fakeShell((command, args) => {
  const answer = world[command] ?? {
    desktop_projection_snapshot: SNAPSHOT,
    desktop_create_default_orvik: { status: 'has_orviks' },
    desktop_recruitment_templates: CATALOG,
    desktop_apply_card_patch: { status: 'saved' },
    desktop_set_orvik_icon_letters: { icon_letters: args?.letters },
  }[command];
  if (answer === undefined) return Promise.reject(`Command ${command} not found`);
  return typeof answer === 'function' ? answer(args) : Promise.resolve(structuredClone(answer));
});
const dom = installDom({ shell });
after(() => dom.window.close());

const { state, projectionStore, pageReady } = await import('../src/main.js');
// The page's store retries a failed read while its line is shown: stopped, the
// file ends with its last test instead of retrying for good.
after(() => projectionStore.stop());
after(() => dismissToast());
await pageReady;
const screen = await import('../src/roster/recruitment-screen.js');
const { activateShellView } = await import('../src/frame/navigation.js');
const { normalizedInviteUrl } = await import('../src/core/first-run-model.js');
const { htmlFragment, morphNode } = await import('../src/frame/dom-morph.js');
await until(() => state.projection?.roster?.length === 1, 'the first snapshot');
await until(() => state.defaultOrvik?.phase === 'has_orviks', 'the first-orvik ask');
await until(() => state.recruitment?.catalogPhase === 'ready', 'the role templates');

// The commands that write, each as [command, arguments], in the order sent.
const writes = () => shell.calls.filter((call) => WRITES.includes(call.command)).map((call) => [call.command, call.args]);
const $ = (selector) => document.getElementById('app').querySelector(selector);
function type(selector, value) {
  const field = $(selector);
  field.value = value;
  field.dispatchEvent(new window.Event('input', { bubbles: true }));
}
const created = (orvikId, runtime) => () => Promise.resolve({ orvik_id: orvikId, runtime });
// Presses Create and waits until the create it started has settled.
async function pressCreate() {
  $('[data-recruit-create]').click();
  assert.equal(state.recruitment.pending, true, 'the press started a create');
  await until(() => state.recruitment.pending === false, 'the create to settle');
}

beforeEach(() => {
  world = {};
  shell.calls.length = 0;
  projectionStore.clearActionError();
  state.defaultOrvik = { phase: 'has_orviks' };
  // The page's clock, which picks a visit's suggestions.
  state.now = 1_800_000_000_000;
  // Each test is a visit of its own, opened as the owner's "New ORvik" opens it.
  activateShellView('recruitment');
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
  world.desktop_recruitment_create_orvik = created('nova-2', { state: 'ready' });
  await pressCreate();
  assert.deepEqual(writes(), [
    ['desktop_recruitment_create_orvik', { request: { orvikId: 'nova-2', displayName: 'NOVA 2', template: 'writer' } }],
    ['desktop_apply_card_patch', { orvikId: 'nova-2', cardPatch: { ways: 'Friday drafts.' } }],
    ['desktop_set_orvik_icon_letters', { orvikId: 'nova-2', letters: 'NX' }],
  ]);
  assert.equal(state.recruitment.createdOrvikId, 'nova-2');
  assert.equal(state.selectedOrvikId, 'nova-2');
  assert.equal(state.view, 'desktop');
  assert.deepEqual(state.toast, { title: 'ORvik created', body: 'NOVA 2 joined Quillmere.', tone: 'green' });

  // Create again on the same visit, with the name since made invalid (its
  // key is off the screen by now): no second orvik, no second patch or letters.
  shell.calls.length = 0;
  state.recruitment = { ...state.recruitment, customCodename: 'x' };
  await screen.runRecruitmentCreate();
  assert.deepEqual(writes(), []);
  assert.equal(state.selectedOrvikId, 'nova-2');
});

test('a refused create keeps the owner on the name step with the reason; a runtime not ready is an amber note', async () => {
  $('[data-recruit-blank]').click();
  $('[data-recruit-next]').click();
  type('#recruit-custom-codename', 'Wren');
  world.desktop_recruitment_create_orvik = () => Promise.reject(new Error('An ORvik named wren already exists on this computer.'));
  await pressCreate();
  assert.equal(state.recruitment.createdOrvikId, '');
  assert.equal(state.recruitment.error, 'An ORvik named wren already exists on this computer.');
  assert.ok($('.recruit-errors').textContent.includes('already exists'));
  assert.equal($('.service-setup'), null, 'a refused create says nothing of the service');
  await settle();
  assert.equal(shell.calls.filter((call) => call.command === 'desktop_provision_agentd').length, 0,
    'nor does it start the automatic provisioning pass');
  assert.deepEqual(writes(), [['desktop_recruitment_create_orvik',
    { request: { orvikId: 'wren', displayName: 'WREN', blankStart: true } }]]);

  shell.calls.length = 0;
  world.desktop_recruitment_create_orvik = created('wren', { state: 'not_ready', message: 'It could not start yet.' });
  await pressCreate();
  assert.deepEqual(state.toast, { title: 'ORvik created', body: 'It could not start yet.', tone: 'amber' });
  assert.deepEqual(writes().map((call) => call[0]), ['desktop_recruitment_create_orvik'], 'nothing typed: no patch, no letters');
});

test('while the snapshot cannot be read, the name step gives way to the service setup panel', async () => {
  $('[data-recruit-next]').click();
  assert.ok($('.recruit-name'));
  world.desktop_projection_snapshot = () => Promise.reject(new Error('The local service is not running.'));
  await projectionStore.refresh();
  assert.equal($('.recruit-name'), null);
  assert.ok($('.service-setup'));
  delete world.desktop_projection_snapshot;
  await projectionStore.refresh();
  assert.ok($('.recruit-name'), 'the name step is back once the snapshot reads again');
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
  world.desktop_recruitment_templates = { ...CATALOG, version: 3 };
  await screen.loadRecruitmentTemplates();
  assert.equal(state.recruitment.catalogPhase, 'error');
  assert.ok($('.recruit-gallery').textContent.includes('Role templates need a newer Quillmere version. Update the app and try again.'));
  delete world.desktop_recruitment_templates;
  $('[data-recruit-retry]').click();
  await settle();
  assert.equal(state.recruitment.catalogPhase, 'ready');
});

test('a shared role names its sender from any orvik\'s cached contacts, never by the id', async () => {
  const shared = (id, contactId) => ({ id, label: `Role ${id}`, summary: 'Shared.', source_contact_id: contactId,
    preview: { role: '{{NAME}} helps.', ways: '', boundaries: '' } });
  world.desktop_recruitment_templates = { ...CATALOG, templates: [...CATALOG.templates,
    shared('custom-ann', ' c-ann '), shared('custom-named-by-id', 'c-id'), shared('custom-stranger', 'c-zz')] };
  state.contactsByOrvik = {
    atlas: { rows: [{ contact_id: 'c-id', name: 'c-id' }, { contact_id: 'c-ann', name: '  ' }] },
    other: { rows: [{ contact_id: 'c-ann', name: ' Ann ' }] },
  };
  try {
    await screen.loadRecruitmentTemplates();
    activateShellView('recruitment');
    const source = (id) => $(`[data-recruit-template="${id}"] .small-muted`)?.textContent;
    assert.deepEqual(['custom-ann', 'custom-named-by-id', 'custom-stranger'].map(source),
      ['from Ann', 'Shared with you', 'Shared with you']);
    $('[data-recruit-template="custom-ann"]').click();
    assert.equal($('.recruit-preview .small-muted').textContent, 'from Ann');
  } finally {
    delete state.contactsByOrvik;
    delete world.desktop_recruitment_templates;
    await screen.loadRecruitmentTemplates();
  }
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

test('a role box is as tall as its words plus its borders, shrinks again, and the gallery keeps its place', (t) => {
  const holder = document.body.appendChild(document.createElement('div'));
  t.after(() => holder.remove());
  holder.innerHTML = '<div class="gallery"><textarea class="recruit-card-box"></textarea></div>';
  const gallery = holder.querySelector('.gallery');
  const box = holder.querySelector('.recruit-card-box');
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
  (t) => {
  $('[data-recruit-template="writer"]').click();
  $('[data-recruit-next]').click();
  const boxes = Array.from(document.getElementById('app').querySelectorAll('[data-recruit-customize-input]'));
  assert.equal(boxes.length, 3);
  for (const box of boxes) assert.ok(box.classList.contains('recruit-card-box'), box.getAttribute('data-recruit-customize-input'));
  // The page's gallery, which scrolls the screen the boxes are drawn in.
  const gallery = boxes[0].closest('.gallery');
  assert.equal(gallery, document.querySelector('[data-shell-gallery]'));
  t.after(() => { delete gallery.scrollTop; });
  const reads = boxes.map((box) => fakeLayout(box, gallery));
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
  const markup = htmlFragment(boxes[1].outerHTML.replace(/ style="[^"]*"/, '')).firstElementChild;
  markup.textContent = boxes[1].value;
  morphNode(boxes[1], markup);
  assert.equal(boxes[1].style.height, '76px', 'the morph kept the measured height');
  screen.syncRoleBoxHeights(document);
  assert.deepEqual(reads.map((r) => r.count), [1, 2, 2], 'an unchanged box is not measured again');
});

test('with a saved invite, the new orvik receives it, and the runtime note goes only once the accept answered', async () => {
  const invite = normalizedInviteUrl('A'.repeat(34));
  for (const [name, accept, note] of [
    ['the accept failed', () => Promise.reject(new Error('The invite could not reach its sender.')), 'It could not start yet.'],
    ['the accept answered', { accept: { status: 'paired', contact_id: 'c1' }, check: {} }, ''],
  ]) {
    // An invite the owner saved waits for an orvik to receive it.
    state.firstRun = { ...state.firstRun, inviteDraft: invite };
    activateShellView('recruitment');
    world.desktop_invite_accept = accept;
    world.desktop_recruitment_create_orvik = created('orion', { state: 'not_ready', message: 'It could not start yet.' });
    $('[data-recruit-blank]').click();
    $('[data-recruit-next]').click();
    type('#recruit-custom-codename', 'Orion');
    assert.ok($('.recruit-name').textContent.includes('After creation, this ORvik will receive your saved invite.'), name);
    await pressCreate();
    assert.equal(state.recruitment.runtimeNote, note, name);
  }
  assert.deepEqual(writes().filter(([command]) => command === 'desktop_invite_accept'),
    [['desktop_invite_accept', { invite, orvikId: 'orion' }], ['desktop_invite_accept', { invite, orvikId: 'orion' }]]);
  assert.equal(state.firstRun.inviteDraft, '', 'an accepted invite is no longer kept');
});
