// The Profile's skill import in jsdom, through a fake shell: the presses,
// the review card with its scope choice, the result line, the forced catalog
// read after an import, and which window drops the import takes.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom, settle } from './frame-harness.js';
import { freshGraph } from './fresh-graph.js';

let state;
let profile;
let skills;
let shell;
let answers;

const INSPECTION = {
  phase: 'inspect', manifest_path: '/w/demo/SKILL.md', folder_path: '/w/demo', folder_name: 'demo', manifest_name: 'Demo Skill',
  files: [{ path: 'SKILL.md', size_bytes: 10 }, { path: 'notes.txt', size_bytes: 5 }],
  files_complete: true, folder_importable: true, common_place: false,
};

function paint() {
  document.getElementById('app').innerHTML = profile.profileScreen();
  return document.getElementById('app');
}

const flush = async () => {
  for (let i = 0; i < 5; i += 1) await settle();
};

const importCalls = () => shell.calls.filter((call) => call.command === 'desktop_skill_import').map((call) => call.args);

// Each test loads the page afresh, over a document of its own: the import's
// controller starts with no import begun.
beforeEach(async () => {
  const load = freshGraph();
  shell = fakeShell((command, args) => {
    if (command === 'desktop_skill_catalog') return Promise.resolve({ orvik_id: 'nova', skills: answers.catalog });
    if (command === 'desktop_skill_import') {
      const answer = answers[args.phase];
      return typeof answer === 'function' ? answer(args) : Promise.resolve(answer);
    }
    return Promise.resolve({});
  });
  installDom({ shell });
  ({ state } = await load('core/app-state.js'));
  profile = await load('roster/profile-page.js');
  const { profileParts } = await load('page/profile-parts.js');
  skills = await load('skills/skills-section.js');
  const { dispatchHooks, installEventDispatch } = await load('frame/dispatch.js');
  const { createReadRetryDriver } = await load('core/read-retry-surfaces.js');
  installEventDispatch();
  const readRetry = createReadRetryDriver({ state, render: paint });
  profile.installProfilePage({ registerScreen: () => {}, profileParts, dispatchHooks, render: paint, win: window });
  skills.installSkillImport({ dispatchHooks, render: paint, loadSkillCatalog: readRetry.loadSkillCatalog });
  state.projection = { roster: [{ orvik_id: 'nova', display_name: 'Nova', role: 'Researcher', status: 'off' }] };
  answers = {
    catalog: [],
    pick: { phase: 'pick', path: '/w/demo/SKILL.md', is_directory: false },
    inspect: INSPECTION,
    preview: (args) => Promise.resolve({ phase: 'preview', orvik_id: 'nova', message: null, preview: {
      preview_id: `p-${args.picked}`, skill_name: 'Demo', canonical_path: '/w/demo',
      file_count: args.picked === 'manifest_only' ? 1 : 2, content_bytes: args.picked === 'manifest_only' ? 10 : 15 } }),
    confirm: { phase: 'confirmed', orvik_id: 'nova', result: { status: 'included', catalog_id: 'c1', message: 'Added.' } },
    discard: { phase: 'discard', discarded: true },
  };
});

test('Import skill…, Only SKILL.md, Confirm import: the result line and a fresh catalog read', async () => {
  profile.openProfile('nova', 'skills');
  let app = paint();
  await flush();
  app = paint();
  const entry = app.querySelector('[data-cv-prof-skill-import="nova"]');
  assert.equal(entry.textContent, 'Import skill…');
  assert.ok(app.querySelector('#prof-skills').textContent.includes('choose its SKILL.md, or drop'));

  entry.click();
  await flush();
  app = document.getElementById('app');
  const card = app.querySelector('[data-skill-import-card="nova"]');
  assert.ok(card.textContent.includes('This SKILL.md is in the folder “demo” with 1 other file.'));
  assert.equal(app.querySelector('input[value="manifest_only"]').checked, true, 'notes.txt is not usual for a skill');
  assert.equal(app.querySelector('ul[aria-label="Files in demo"]').children.length, 2);
  assert.ok(card.textContent.includes('1 file · 10 B'));

  app.querySelector('input[value="folder"]').click();
  await flush();
  app = document.getElementById('app');
  assert.ok(app.querySelector('[data-skill-import-card]').textContent.includes('2 files · 15 B'));
  app.querySelector('input[value="manifest_only"]').click();
  await flush();
  const confirm = document.querySelector('[data-cv-prof-skill-confirm="nova"]');
  assert.equal(confirm.textContent, 'Confirm import');
  const readsBefore = shell.calls.filter((call) => call.command === 'desktop_skill_catalog').length;
  confirm.click();
  await flush();
  app = document.getElementById('app');
  assert.equal(app.querySelector('.skill-import-result').textContent, 'Imported into Nova. Use Share to send a copy.');
  assert.equal(app.querySelector('[data-skill-import-card]'), null);
  assert.ok(shell.calls.filter((call) => call.command === 'desktop_skill_catalog').length > readsBefore);

  const phases = importCalls().map((args) => [args.phase, args.picked ?? args.previewId ?? '']);
  assert.deepEqual(phases, [
    ['pick', ''], ['inspect', 'manifest'], ['preview', 'manifest_only'], ['discard', 'p-manifest_only'], ['preview', 'manifest'],
    ['preview', 'manifest_only'], ['confirm', 'p-manifest_only'],
  ]);
});

test('a confirm that times out keeps the card and retries the same preview', async () => {
  answers.confirm = () => Promise.reject(new Error('read IPC response: Resource temporarily unavailable (os error 11)'));
  profile.openProfile('nova', 'skills');
  paint();
  document.querySelector('[data-cv-prof-skill-import="nova"]').click();
  await flush();
  document.querySelector('[data-cv-prof-skill-confirm="nova"]').click();
  await flush();
  const button = document.querySelector('[data-cv-prof-skill-confirm="nova"]');
  assert.equal(button.textContent, 'Try import again');
  assert.ok(document.querySelector('[data-skill-import-card]').textContent
    .includes("Quillmere couldn't confirm the result. Retry checks the same reviewed skill."));
  button.click();
  await flush();
  const confirms = importCalls().filter((args) => args.phase === 'confirm').map((args) => args.previewId);
  assert.deepEqual(confirms, ['p-manifest_only', 'p-manifest_only']);
});

test('a drop is taken only as one SKILL.md or one folder', async () => {
  const cases = [
    [[{ kind: 'os_file', path: '/w/demo/SKILL.md', name: 'SKILL.md' }, { kind: 'os_file', path: '/w/b.txt', name: 'b.txt' }], false],
    [[{ kind: 'os_file', path: '/w/demo/notes.md', name: 'notes.md' }], false],
    [[{ kind: 'os_unreadable', path: '/w/demo', name: 'demo' }], false],
    [[{ kind: 'os_file', path: '', name: 'SKILL.md' }], false],
  ];
  for (const [paths, taken] of cases) {
    assert.equal(await skills.admitSkillDrop({ orvikId: 'nova', paths, surface: 'chats', fallback: true }), taken);
  }
  assert.deepEqual(importCalls(), []);

  // A folder without a skill falls back to files on chats, and shows its
  // sentence on the Profile.
  answers.inspect = () => Promise.reject(new Error('That folder has no SKILL.md in it.'));
  const folder = [{ kind: 'os_directory', path: '/w/empty', name: 'empty' }];
  assert.equal(await skills.admitSkillDrop({ orvikId: 'nova', paths: folder, surface: 'chats', fallback: true }), false);
  assert.equal(skills.skillImportController().snapshot('nova').phase, 'idle');
  assert.equal(await skills.admitSkillDrop({ orvikId: 'nova', paths: folder, surface: 'profile' }), true);
  profile.openProfile('nova', 'skills');
  assert.ok(paint().querySelector('#prof-skills [role="alert"]').textContent.includes('found none'));
  assert.deepEqual(importCalls().map((args) => [args.phase, args.path, args.picked]),
    [['inspect', '/w/empty', 'folder'], ['inspect', '/w/empty', 'folder']]);
});
