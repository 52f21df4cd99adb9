// Files dropped on the window, in jsdom through a fake shell: where the drop
// is aimed, the bounded wait on the native classification, and what the
// skill import takes on the Profile and in a conversation.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom, settle } from './frame-harness.js';

let state;
let profile;
let skills;
let shell;
let classified;
let inspect;
let dropHandler;
let pointed;
let timer;
const fallbacks = [];

const flush = async () => {
  for (let i = 0; i < 8; i += 1) await settle();
};

function paint() {
  document.getElementById('app').innerHTML = profile.profileScreen();
  return document.getElementById('app');
}

const commands = (name) => shell.calls.filter((call) => call.command === name).map((call) => call.args);

async function drop(paths) {
  dropHandler({ payload: { type: 'drop', paths, position: { x: 40, y: 60 } } });
  await flush();
}

before(async () => {
  shell = fakeShell((command, args) => {
    if (command === 'desktop_classify_dropped_paths') return classified(args.paths);
    if (command === 'desktop_skill_catalog') return Promise.resolve({ orvik_id: 'nova', skills: [] });
    if (command === 'desktop_skill_import' && args.phase === 'inspect') return inspect(args);
    return Promise.resolve({});
  });
  shell.webview = { onDragDropEvent: async (handler) => { dropHandler = handler; return () => {}; } };
  installDom({ shell });
  document.elementFromPoint = () => pointed();
  ({ state } = await import('../src/core/app-state.js'));
  profile = await import('../src/roster/profile-page.js');
  skills = await import('../src/skills/skills-section.js');
  const { dispatchHooks } = await import('../src/frame/dispatch.js');
  const { createReadRetryDriver } = await import('../src/core/read-retry-surfaces.js');
  const readRetry = createReadRetryDriver({ state, render: paint });
  profile.installProfilePage({ registerScreen: () => {}, dispatchHooks, render: paint, win: window });
  skills.installSkillImport({ dispatchHooks, render: paint, loadSkillCatalog: readRetry.loadSkillCatalog });
  const { installWindowDrop } = await import('../src/focus/window-drop.js');
  await installWindowDrop({ shell, timer: (ms) => timer(ms),
    fileFallback: (handed) => fallbacks.push(handed) });
  state.projection = { roster: [
    { orvik_id: 'nova', display_name: 'Nova', role: 'Researcher', status: 'off' },
    { orvik_id: 'vega', display_name: 'Vega', role: 'Writer', status: 'off' },
  ] };
});

beforeEach(() => {
  skills.resetSkillImportForTests();
  shell.calls.length = 0;
  fallbacks.length = 0;
  timer = () => new Promise(() => {});
  inspect = () => new Promise(() => {});
  classified = (paths) => Promise.resolve(paths.map((path) => (path.endsWith('/')
    ? { kind: 'os_directory', path, name: 'demo' }
    : { kind: 'os_file', path, name: path.split('/').pop(), sizeBytes: 3 })));
  state.chats.selected = '';
});

function onProfile(orvikId) {
  profile.openProfile(orvikId, 'skills');
  const zone = paint().querySelector(`[data-skill-drop-zone="${orvikId}"]`);
  assert.ok(zone, 'the Skills card takes drops');
  pointed = () => zone;
}

test('a folder dropped on the Skills card of the Profile on screen goes to the import', async () => {
  onProfile('nova');
  await drop(['/w/demo/']);
  assert.deepEqual(commands('desktop_classify_dropped_paths'), [{ paths: ['/w/demo/'] }]);
  assert.deepEqual(commands('desktop_skill_import').map((args) => [args.phase, args.path, args.picked]),
    [['inspect', '/w/demo/', 'folder']]);
  assert.equal(skills.skillImportController().snapshot('nova').surface, 'profile');
});

test('what is no skill, dropped on the Profile, still shows the import its own refusal', async () => {
  const cases = [
    // Two files: not a skill drop; the first path is tried as a SKILL.md.
    { paths: ['/w/a.txt', '/w/SKILL.md'], silent: false, inspected: [], outcome: 'wrong_file' },
    // No answer in time: every path unreadable, so the drop itself is not
    // taken, and the first path is tried as a SKILL.md.
    { paths: ['/w/demo/SKILL.md'], silent: true, inspected: [['inspect', '/w/demo/SKILL.md', 'manifest']], outcome: '' },
  ];
  for (const c of cases) {
    skills.resetSkillImportForTests();
    shell.calls.length = 0;
    if (c.silent) {
      classified = () => new Promise(() => {});
      timer = () => Promise.resolve();
    }
    onProfile('nova');
    await drop(c.paths);
    assert.deepEqual(commands('desktop_classify_dropped_paths'), [{ paths: c.paths }]);
    assert.deepEqual(commands('desktop_skill_import').map((args) => [args.phase, args.path, args.picked]), c.inspected);
    const entry = skills.skillImportController().snapshot('nova');
    if (c.outcome) {
      assert.equal(entry.outcome, c.outcome);
      assert.ok(paint().querySelector('#prof-skills [role="alert"]'), 'the refusal is drawn on the Profile');
    } else {
      assert.equal(entry.phase, 'previewing');
    }
  }
});

test('a drop aimed at nothing only spends the window batch', async () => {
  const cases = [
    ['another orvik\'s card', () => { onProfile('vega'); const zone = document.querySelector('[data-skill-drop-zone="vega"]'); zone.setAttribute('data-skill-drop-zone', 'nova'); pointed = () => zone; }],
    ['the board, no conversation', () => { state.view = 'desktop'; pointed = () => document.body; }],
    ['chats with nothing selected', () => { state.view = 'chats'; pointed = () => document.body; }],
  ];
  for (const [name, arrange] of cases) {
    shell.calls.length = 0;
    arrange();
    await drop(['/w/demo/SKILL.md']);
    assert.deepEqual(commands('desktop_classify_dropped_paths'), [{ paths: [] }], name);
    assert.deepEqual(commands('desktop_skill_import'), [], name);
    assert.deepEqual(fallbacks, [], name);
  }
});

test('on a conversation the import comes first and ordinary files follow when it declines', async () => {
  state.view = 'chats';
  pointed = () => document.body;
  const cases = [
    { key: 'dl:nova', paths: ['/w/demo/SKILL.md'], orvik: 'nova', inspected: 1, fallback: false },
    { key: 'c:vega:contact-1', paths: ['/w/demo/SKILL.md'], orvik: 'vega', inspected: 1, fallback: false },
    { key: 'dl:nova', paths: ['/w/a.txt', '/w/b.txt'], orvik: 'nova', inspected: 0, fallback: true },
    // A folder without a SKILL.md is not a skill: it falls back to files.
    { key: 'dl:nova', paths: ['/w/empty/'], orvik: 'nova', inspected: 1, fallback: true, noSkill: true },
  ];
  for (const c of cases) {
    skills.resetSkillImportForTests();
    shell.calls.length = 0;
    fallbacks.length = 0;
    inspect = c.noSkill ? () => Promise.reject(new Error('That folder has no SKILL.md in it.')) : () => new Promise(() => {});
    state.chats.selected = c.key;
    await drop(c.paths);
    assert.equal(commands('desktop_skill_import').length, c.inspected, c.key);
    assert.deepEqual(fallbacks.map((handed) => [handed.orvikId, handed.paths.length]), c.fallback ? [[c.orvik, c.paths.length]] : [], c.key);
    if (!c.fallback) assert.equal(skills.skillImportController().snapshot(c.orvik).surface, 'chats', c.key);
  }
});
