// The skill import from a conversation's paperclip menu, in jsdom through a
// fake shell: the pick, review and Confirm run inside the menu's fence, the
// menu holds the review and closes on a landed import, Cancel drops the
// menu's copy too, and the sweep of chats refusals leaves reviews and the
// Profile alone.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom, settle } from './frame-harness.js';
import { freshGraph } from './fresh-graph.js';

let state;
let skills;
let menu;
let shell;
let answers;
let catalogReads;
let chatsEnv;
let selectConversationKey;
const OWNER = { conversationKey: 'dl:nova', orvikId: 'nova' };
let onScreen = OWNER;
const picks = [];

const flush = async () => {
  for (let i = 0; i < 8; i += 1) await settle();
};

// Each test, and each case that needs no import begun, loads the page afresh
// over a document of its own.
async function freshPage() {
  const load = freshGraph();
  shell = fakeShell((command, args) => {
    if (command === 'desktop_skill_import') {
      const answer = answers[args.phase];
      return typeof answer === 'function' ? answer(args) : Promise.resolve(answer);
    }
    return Promise.resolve({});
  });
  installDom({ shell });
  ({ state } = await load('core/app-state.js'));
  skills = await load('skills/skills-section.js');
  menu = await load('conversations/attachment-menu.js');
  const { dispatchHooks, installEventDispatch } = await load('frame/dispatch.js');
  installEventDispatch();
  ({ chatsEnv } = await load('conversations/chats-data.js'));
  ({ selectConversationKey } = await load('conversations/chats-opening.js'));
  skills.installSkillImport({ dispatchHooks, render: () => {}, loadSkillCatalog: (id, force) => catalogReads.push([id, force]),
    chatsEnv, openSharePick: (record) => picks.push(record) });
  menu.attachMenuEnv.render = () => {};
  menu.attachMenuEnv.selectedOwner = () => onScreen;
  onScreen = OWNER;
  picks.length = 0;
  catalogReads = [];
  answers = {
    pick: { phase: 'pick', path: '/w/demo/SKILL.md', is_directory: false },
    inspect: { phase: 'inspect', manifest_path: '/w/demo/SKILL.md', folder_path: '/w/demo', folder_name: 'demo',
      manifest_name: 'Demo', files: [{ path: 'SKILL.md', size_bytes: 4 }], files_complete: true, folder_importable: true,
      common_place: false },
    preview: { phase: 'preview', orvik_id: 'nova', message: null,
      preview: { preview_id: 'p1', skill_name: 'Demo', canonical_path: '/w/demo', file_count: 1, content_bytes: 4 } },
    confirm: { phase: 'confirmed', orvik_id: 'nova', result: { status: 'included', catalog_id: 'c1', message: 'Added.' } },
    discard: { phase: 'discard', discarded: true },
  };
}

beforeEach(freshPage);

test('from an open menu the review and the Confirm run inside its fence and a landed import closes it', async () => {
  menu.dispatchAttachMenu({ type: 'open', ...OWNER });
  let pickAnswer;
  answers.pick = () => new Promise((resolve) => { pickAnswer = resolve; });
  const starting = skills.startSkillImport('nova', 'chats');
  await flush();
  assert.equal(menu.attachMenuView().busy, true, 'the pick runs fenced');
  assert.equal(menu.dismissAttachMenu({ type: 'escape' }).refused, 'in_flight');
  pickAnswer({ phase: 'pick', path: '/w/demo/SKILL.md', is_directory: false });
  await starting;
  assert.deepEqual(menu.attachMenuView().review, { previewId: 'p1', name: 'Demo' });

  let confirmAnswer;
  answers.confirm = () => new Promise((resolve) => { confirmAnswer = resolve; });
  const confirming = skills.confirmSkillImport('nova', 'chats');
  await flush();
  assert.equal(menu.attachMenuView().phase, 'confirming');
  // A second Confirm while the first runs imports nothing twice.
  await skills.confirmSkillImport('nova', 'chats');
  confirmAnswer({ phase: 'confirmed', orvik_id: 'nova', result: { status: 'included', catalog_id: 'c1', message: 'Added.' } });
  const entry = await confirming;
  assert.equal(entry.phase, 'imported');
  assert.equal(shell.calls.filter((call) => call.args?.phase === 'confirm').length, 1);
  assert.equal(menu.attachMenuView().open, false, 'the receipt was read on screen: the menu closed');
  assert.deepEqual(catalogReads, [['nova', true]]);
});

test('a change of unit from the open menu runs fenced like the first preview, and the menu then holds the new review', async () => {
  answers.inspect = { ...answers.inspect, files: [{ path: 'SKILL.md', size_bytes: 4 }, { path: 'notes.txt', size_bytes: 2 }] };
  const counts = (unit) => (unit === 'manifest_only' ? { file_count: 1, content_bytes: 4 } : { file_count: 2, content_bytes: 6 });
  answers.preview = (args) => Promise.resolve({ phase: 'preview', orvik_id: 'nova', message: null, preview: {
    preview_id: `p-${args.picked}`, skill_name: 'Demo', canonical_path: '/w/demo', ...counts(args.picked) } });
  menu.dispatchAttachMenu({ type: 'open', ...OWNER });
  await skills.startSkillImport('nova', 'chats');
  const first = menu.attachMenuView().review;
  assert.ok(first?.previewId, 'the first review is in the menu');
  const other = skills.skillImportController().snapshot('nova').scope === 'folder' ? 'manifest_only' : 'folder';

  let previewAnswer;
  answers.preview = (args) => new Promise((resolve) => { previewAnswer = () => resolve({ phase: 'preview', orvik_id: 'nova',
    message: null, preview: { preview_id: `p2-${args.picked}`, skill_name: 'Demo', canonical_path: '/w/demo',
      ...counts(args.picked) } }); });
  const changing = skills.setSkillImportScope('nova', other);
  await flush();
  assert.equal(menu.attachMenuView().busy, true, 'the new preview runs fenced');
  assert.equal(menu.dismissAttachMenu({ type: 'escape' }).refused, 'in_flight');
  assert.equal(menu.attachMenuView().review, null, 'the old review is no longer the menu\'s');
  previewAnswer();
  await changing;
  const held = skills.skillImportController().snapshot('nova').preview.preview_id;
  assert.notEqual(held, first.previewId);
  assert.deepEqual(menu.attachMenuView().review, { previewId: held, name: 'Demo' });
  assert.equal(menu.attachMenuView().busy, false);
});

test('Cancel from the menu drops its copy of the review as well', async () => {
  menu.dispatchAttachMenu({ type: 'open', ...OWNER });
  await skills.startSkillImport('nova', 'chats');
  assert.ok(menu.attachMenuView().review);
  skills.cancelSkillImport('nova', 'chats');
  assert.equal(skills.skillImportController().snapshot('nova').phase, 'idle');
  assert.equal(menu.attachMenuView().review, null);
  assert.equal(menu.attachMenuView().open, true);
});

test('the sweep cancels only chats refusals and reviews that must be made again', async () => {
  const cases = [
    { name: 'chats refusal', surface: 'chats', arrange: () => { answers.pick = () => Promise.reject(new Error('no dialog')); }, swept: true },
    { name: 'chats review to make again', surface: 'chats', confirm: { phase: 'confirmed', result: { status: 'rejected' } }, swept: true },
    { name: 'chats review in hand', surface: 'chats', swept: false },
    { name: 'chats confirm that timed out keeps its review', surface: 'chats', confirm: () => Promise.reject(new Error('timed out')), swept: false },
    { name: 'Profile refusal', surface: 'profile', arrange: () => { answers.pick = () => Promise.reject(new Error('no dialog')); }, swept: false },
  ];
  for (const c of cases) {
    await freshPage();
    c.arrange?.();
    await skills.startSkillImport('nova', c.surface);
    if (c.confirm) {
      answers.confirm = c.confirm;
      await skills.confirmSkillImport('nova', c.surface);
    }
    const before = skills.skillImportController().snapshot('nova').phase;
    assert.equal(skills.clearSkillImportRefusals(), c.swept, c.name);
    const after = skills.skillImportController().snapshot('nova').phase;
    assert.equal(after, c.swept ? 'idle' : before, c.name);
  }
});

const paintMenu = (direct) => {
  document.getElementById('app').innerHTML = `<div role="menu">${skills.skillImportMenuSection('nova', { direct })}</div>`;
  return document.getElementById('app');
};

test('the menu rows: Import skill…, the review card with its Confirm, and a landed import closing the menu', async () => {
  state.projection = { roster: [{ orvik_id: 'nova', display_name: 'Nova' }] };
  menu.dispatchAttachMenu({ type: 'open', ...OWNER });
  let app = paintMenu(true);
  const row = app.querySelector('[data-cv-direct-skill-pick="nova"]');
  assert.equal(row.textContent, 'Import skill…');
  assert.equal(app.querySelector('[data-cv-attach-skill-import]'), null);
  row.click();
  await flush();
  app = paintMenu(true);
  // The Direct line holds the reviewed card inside its menu.
  const review = app.querySelector('[data-direct-skill-preview="nova"]');
  assert.ok(review.classList.contains('attach-review') && review.textContent.includes('Demo'));
  assert.equal(app.querySelector('[data-cv-direct-skill-pick]').disabled, true, 'no second pick while a review is held');
  const confirm = app.querySelector('[data-cv-direct-skill-confirm="nova"]');
  assert.equal(confirm.textContent, 'Confirm import');
  assert.equal(confirm.className, 'btn btn-primary btn-sm');
  confirm.click();
  await flush();
  assert.equal(skills.skillImportController().snapshot('nova').phase, 'imported');
  assert.equal(menu.attachMenuView().open, false);
  assert.equal(paintMenu(true).querySelector('[data-direct-skill-preview]'), null);
  assert.equal(paintMenu(false).querySelector('[data-cv-attach-skill-import="nova"]').textContent, 'Import skill…');
});

test('a refusal shows where it was made: in the menu and the Direct line hint for chats, never for the Profile', async () => {
  const cases = [
    { surface: 'chats', shown: true },
    { surface: 'profile', shown: false },
  ];
  for (const c of cases) {
    await freshPage();
    answers.pick = () => Promise.reject(new Error('no dialog'));
    await skills.startSkillImport('nova', c.surface);
    const alert = paintMenu(false).querySelector('[role="alert"]');
    assert.equal(Boolean(alert), c.shown, c.surface);
    const hint = skills.skillImportComposerHint('nova');
    assert.equal(Boolean(hint), c.shown, c.surface);
    if (c.shown) assert.equal(alert.textContent, hint);
    // An attachment error of the Direct line holds the hint line first.
    assert.equal(skills.skillImportComposerHint('nova', 'That file is too big.'), 'That file is too big.');
  }
});

test('a skill dropped on the conversation opens its menu to hold the review; a folder without one closes it again', async () => {
  const cases = [
    { name: 'a SKILL.md', paths: [{ kind: 'os_file', path: '/w/demo/SKILL.md', name: 'SKILL.md' }], taken: true, open: true },
    { name: 'a folder without a skill', paths: [{ kind: 'os_directory', path: '/w/empty', name: 'empty' }],
      inspect: () => Promise.reject(new Error('That folder has no SKILL.md in it.')), taken: false, open: false },
  ];
  for (const c of cases) {
    await freshPage();
    if (c.inspect) answers.inspect = c.inspect;
    const taken = await skills.admitSkillDrop({ orvikId: 'nova', paths: c.paths, surface: 'chats', fallback: true });
    assert.equal(taken, c.taken, c.name);
    const view = menu.attachMenuView();
    assert.equal(view.open, c.open, c.name);
    if (c.open) assert.deepEqual(view.review, { previewId: 'p1', name: 'Demo' }, c.name);
    else assert.deepEqual(view.owed, [], `${c.name}: nothing left owed under the conversation`);
  }
});

test('choosing a conversation sweeps a chats refusal', async () => {
  answers.pick = () => Promise.reject(new Error('no dialog'));
  await skills.startSkillImport('nova', 'chats');
  assert.equal(skills.skillImportController().snapshot('nova').phase, 'error');
  selectConversationKey('c:nova:contact-1');
  assert.equal(skills.skillImportController().snapshot('nova').phase, 'idle');
});

test('a skill imported in a conversation is offered to share there, nothing sent; from the Profile it is not', async () => {
  const cases = [
    { name: "a contact's conversation", owner: { conversationKey: 'c:nova:c-ana', orvikId: 'nova' }, surface: 'chats',
      picks: [{ kind: 'skill', name: 'Demo', catalogId: 'c1', identity: 'nova', imported: true, initialContactId: 'c-ana' }] },
    { name: 'the Direct line', owner: OWNER, surface: 'chats',
      picks: [{ kind: 'skill', name: 'Demo', catalogId: 'c1', identity: 'nova', imported: true }] },
    { name: 'the Profile', owner: OWNER, surface: 'profile', picks: [] },
  ];
  for (const c of cases) {
    await freshPage();
    onScreen = c.owner;
    if (c.surface === 'chats') menu.dispatchAttachMenu({ type: 'open', ...c.owner });
    await skills.startSkillImport('nova', c.surface);
    await skills.confirmSkillImport('nova', c.surface);
    assert.deepEqual(picks, c.picks, c.name);
    assert.equal(shell.calls.some((call) => call.command === 'desktop_skill_share'), false, c.name);
  }
});
