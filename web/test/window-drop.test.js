// Files dropped on the window, in jsdom through a fake shell: where the drop
// is aimed, the bounded wait on the native classification, what the skill
// import takes on the Profile and in a conversation, and what the Direct
// line's task admits from a drop or from its picker.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShell, installDom, settle } from './frame-harness.js';
import { freshGraph } from './fresh-graph.js';

let state;
let profile;
let skills;
let shell;
let classified;
let inspect;
let dropHandler;
let pointed;
let timer;
let picked;
const fallbacks = [];
let drops;
let pressCases;
let load;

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

// Each test, and each case that needs no import begun, loads the page afresh
// over a document of its own.
async function freshPage() {
  load = freshGraph();
  shell = fakeShell((command, args) => {
    if (command === 'desktop_classify_dropped_paths') return classified(args.paths);
    if (command === 'desktop_skill_catalog') return Promise.resolve({ orvik_id: 'nova', skills: [] });
    if (command === 'desktop_skill_import' && args.phase === 'inspect') return inspect(args);
    if (command === 'desktop_pick_task_files') return picked();
    return Promise.resolve({});
  });
  shell.webview = { onDragDropEvent: async (handler) => { dropHandler = handler; return () => {}; } };
  installDom({ shell });
  document.elementFromPoint = () => pointed();
  ({ state } = await load('core/app-state.js'));
  profile = await load('roster/profile-page.js');
  const { profileParts } = await load('page/profile-parts.js');
  skills = await load('skills/skills-section.js');
  const { dispatchHooks } = await load('frame/dispatch.js');
  pressCases = dispatchHooks.conversationCases;
  const { createReadRetryDriver } = await load('core/read-retry-surfaces.js');
  const readRetry = createReadRetryDriver({ state, render: paint });
  profile.installProfilePage({ registerScreen: () => {}, profileParts, dispatchHooks, render: paint, win: window });
  skills.installSkillImport({ dispatchHooks, render: paint, loadSkillCatalog: readRetry.loadSkillCatalog });
  drops = await load('focus/window-drop.js');
  // The bound is the test's: `timer` says when it runs out.
  const within = (promise, ms, step) => Promise.race([promise,
    Promise.resolve(timer(ms)).then(() => { throw new Error(`${step} did not answer`); })]);
  // The attachment menu's actions are bounded by the test's limit too: its
  // own 90 s timer would keep the process alive after the tests are done.
  (await load('conversations/attachment-menu.js')).attachMenuEnv.within = within;
  await drops.installDirectLineFileDrop({ shell, within, dispatchHooks,
    settleConversation: (rowKey, tray, payload, rawItems) => fallbacks.push({ rowKey, tray, payload, rawItems }) });
  state.projection = { roster: [
    { orvik_id: 'nova', display_name: 'Nova', role: 'Researcher', status: 'off' },
    { orvik_id: 'vega', display_name: 'Vega', role: 'Writer', status: 'off' },
  ] };
  fallbacks.length = 0;
  timer = () => new Promise(() => {});
  inspect = () => new Promise(() => {});
  classified = (paths) => Promise.resolve(paths.map((path) => (path.endsWith('/')
    ? { kind: 'os_directory', path, name: 'demo' }
    : { kind: 'os_file', path, name: path.split('/').pop(), sizeBytes: 3 })));
  state.chats.selected = '';
  state.chats.directFiles = {};
  state.chats.directAttachmentError = {};
  state.chats.trayRefused = {};
  state.orderPending = false;
  state.chats.summaries = { conversations: [{ kind: 'contact', conversation_id: 'contact-1', identity: 'vega',
    display_name: 'Ada', last_activity_at: Math.floor(Date.now() / 1000), owner_unread_count: 0 }] };
  state.chats.summariesAtMs = Date.now();
  state.chats.filterSet = {};
}

beforeEach(freshPage);

// A drop zone of the conversation on screen, as its pane draws it.
function zone(attribute, value) {
  document.getElementById('app').innerHTML = `<section class="convo-pane"><div ${attribute}="${value}"><p>stream</p></div></section>`;
  const inner = document.querySelector('#app p');
  pointed = () => inner;
  return inner;
}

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

test('the whole Skills card takes the drop, and only while the import is offered', async () => {
  onProfile('nova');
  // A line of the catalog, well below the import button, is still the card.
  const body = document.querySelector('#prof-skills .prof-section-body');
  const farthest = [...body.querySelectorAll('*')].filter((element) => !element.closest('.skill-import')).at(-1);
  assert.ok(farthest, 'the card draws more than its import control');
  pointed = () => farthest;
  await drop(['/w/demo/']);
  assert.deepEqual(commands('desktop_skill_import').map((args) => [args.phase, args.path]), [['inspect', '/w/demo/']]);

  // Without a way to pick a skill the import action is not offered, and the card takes nothing.
  await freshPage();
  const core = window.QuillmereShell.core;
  const { invoke } = core;
  core.invoke = undefined;
  try {
    profile.openProfile('nova', 'skills');
    assert.equal(paint().querySelector('[data-skill-drop-zone]'), null);
    assert.ok(document.querySelector('#prof-skills').textContent.trim(), 'the card is drawn');
  } finally {
    core.invoke = invoke;
  }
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
    await freshPage();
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
  const cases = [
    { key: 'dl:nova', paths: ['/w/demo/SKILL.md'], orvik: 'nova', inspected: 1, fallback: false },
    { key: 'c:vega:contact-1', paths: ['/w/demo/SKILL.md'], orvik: 'vega', inspected: 1, fallback: false },
    { key: 'dl:nova', paths: ['/w/a.txt', '/w/b.txt'], orvik: 'nova', inspected: 0, fallback: true },
    // A folder without a SKILL.md is not a skill: it falls back to files.
    { key: 'dl:nova', paths: ['/w/empty/'], orvik: 'nova', inspected: 1, fallback: true, noSkill: true },
  ];
  for (const c of cases) {
    await freshPage();
    inspect = c.noSkill ? () => Promise.reject(new Error('That folder has no SKILL.md in it.')) : () => new Promise(() => {});
    state.view = 'chats';
    state.chats.directFiles = {};
    state.chats.directAttachmentError = {};
    state.chats.selected = c.key;
    if (c.key.startsWith('dl:')) zone('data-file-drop-zone', `direct:${c.orvik}`);
    else zone('data-file-drop-zone', `conversation:${c.key}`);
    await drop(c.paths);
    assert.equal(commands('desktop_skill_import').length, c.inspected, c.key);
    // The Direct line's own admission holds the files or says why not.
    const admitted = state.chats.directFiles.nova || state.chats.directAttachmentError.nova;
    const handed = c.key.startsWith('dl:') ? (admitted ? [['nova', c.paths.length]] : [])
      : fallbacks.map((one) => [one.tray.orvikId, one.payload.items.length]);
    assert.deepEqual(handed, c.fallback ? [[c.orvik, c.paths.length]] : [], c.key);
    if (!c.fallback) assert.equal(skills.skillImportController().snapshot(c.orvik).surface, 'chats', c.key);
  }
});

test('a drop on the Direct line adds to the task; a folder and a network file are refused in order', async () => {
  state.view = 'chats';
  state.chats.selected = 'dl:nova';
  state.chats.directFiles.nova = [{ path: '/w/held.txt' }];
  zone('data-file-drop-zone', 'direct:nova');
  classified = (paths) => Promise.resolve(paths.map((path) => (path.endsWith('/')
    ? { kind: 'os_directory', path, name: 'dir' }
    : path.startsWith('//') ? { kind: 'os_not_local', name: 'file' }
      : { kind: 'os_file', path, name: path.split('/').pop(), sizeBytes: 5 })));
  await drop(['/w/a.txt', '/w/dir/', '//server/b.txt']);
  assert.deepEqual(state.chats.directFiles.nova, [{ path: '/w/held.txt' }, { path: '/w/a.txt' }]);
  assert.equal(state.chats.directAttachmentError.nova, "One folder wasn't added — attach the files inside it instead. "
    + "This file isn't on this computer. Copy it to a local folder (or download it) and try again.");
  assert.deepEqual(state.chats.trayRefused['dl:nova'].map((chip) => [chip.name, chip.reason]),
    [['dir', 'A folder — attach the files inside it'], ['file', "Couldn't be added"]]);
  assert.equal(state.chats.trayFileSizes['/w/a.txt'], 5);

  // A probe that never answers: nothing is forwarded as a file, no name is vouched for.
  classified = () => new Promise(() => {});
  timer = () => Promise.resolve();
  await drop(['/w/c.txt']);
  assert.deepEqual(state.chats.directFiles.nova, [{ path: '/w/held.txt' }, { path: '/w/a.txt' }]);
  assert.equal(state.chats.directAttachmentError.nova, "One file couldn't be read.");
  assert.deepEqual(state.chats.trayRefused['dl:nova'], [{ name: 'Item', reason: "Couldn't be read" }]);
});

test('a drop while a task is being sent keeps the list and says why', async () => {
  state.view = 'chats';
  state.chats.selected = 'dl:nova';
  state.chats.directFiles.nova = [{ path: '/w/held.txt' }];
  state.orderPending = true;
  const result = drops.settleDirectLineFileAdmission('nova', { source: 'os_drop', transport: 'native', disposition: 'delivered',
    items: [{ kind: 'os_file', path: '/w/new.txt', name: 'new.txt', sizeBytes: 1 }] });
  assert.equal(result.outcome, 'refused');
  assert.deepEqual(state.chats.directFiles.nova, [{ path: '/w/held.txt' }]);
  assert.equal(state.chats.directAttachmentError.nova, "Files can't be added while this is sending. Try again once it goes out.");
});

test('the picker replaces the held files, a dismissed one keeps them, and nothing from the page\'s own dialog is accepted', async () => {
  state.view = 'chats';
  state.chats.selected = 'dl:nova';
  state.chats.directFiles.nova = [{ path: '/w/old.txt' }];
  state.chats.directAttachmentError.nova = 'An old refusal.';
  picked = () => Promise.resolve([]);
  await drops.pickDirectLineFiles('nova');
  assert.deepEqual(state.chats.directFiles.nova, [{ path: '/w/old.txt' }]);
  assert.equal(state.chats.directAttachmentError.nova, '');

  picked = () => Promise.resolve([{ kind: 'os_file', path: '/w/a.txt', name: 'a.txt', sizeBytes: 5 },
    { kind: 'os_file', path: '/w/b.txt', name: 'b.txt', sizeBytes: 6 }]);
  await drops.pickDirectLineFiles('nova');
  assert.deepEqual(state.chats.directFiles.nova, [{ path: '/w/a.txt' }, { path: '/w/b.txt' }]);

  picked = () => Promise.reject(new Error('no dialog'));
  await drops.pickDirectLineFiles('nova');
  assert.equal(state.chats.directAttachmentError.nova, "Quillmere couldn't open the file chooser. Try again.");
  assert.deepEqual(state.chats.directFiles.nova, [{ path: '/w/a.txt' }, { path: '/w/b.txt' }]);

  // Without the native command the page's own dialog answers; its paths
  // were never examined, so none is held.
  const pick = drops.windowDropEnv.pick;
  const pagePick = drops.windowDropEnv.pagePick;
  drops.windowDropEnv.pick = async () => null;
  drops.windowDropEnv.pagePick = async () => ['/w/c.txt'];
  try {
    const result = await drops.pickDirectLineFiles('nova');
    assert.equal(result.outcome, 'refused');
    assert.equal(state.chats.directFiles.nova, undefined);
    assert.equal(state.chats.directAttachmentError.nova, "One item couldn't be added.");
  } finally {
    drops.windowDropEnv.pick = pick;
    drops.windowDropEnv.pagePick = pagePick;
  }
});

test('enter and over mark the target and its pane; leave and drop clear them', async () => {
  state.view = 'chats';
  state.chats.selected = 'dl:nova';
  const inner = zone('data-file-drop-zone', 'direct:nova');
  const target = inner.parentElement;
  dropHandler({ payload: { type: 'enter', paths: ['/w/a.txt'], position: { x: 1, y: 1 } } });
  await flush();
  assert.equal(target.getAttribute('data-file-drop-active'), 'true');
  assert.equal(target.closest('.convo-pane').getAttribute('data-file-drop-over'), 'true');
  // The phone box on screen for that orvik: no target.
  state.chats.phoneSend = { orvikId: 'nova', contactId: 'p1' };
  dropHandler({ payload: { type: 'over', paths: [], position: { x: 1, y: 1 } } });
  await flush();
  assert.equal(target.hasAttribute('data-file-drop-active'), false);
  state.chats.phoneSend = null;
  dropHandler({ payload: { type: 'over', paths: [], position: { x: 1, y: 1 } } });
  await flush();
  assert.equal(target.getAttribute('data-file-drop-active'), 'true');
  dropHandler({ payload: { type: 'leave', paths: [], position: { x: 0, y: 0 } } });
  await flush();
  assert.equal(document.querySelector('[data-file-drop-active], [data-file-drop-over]'), null);
  // A Direct line that is not the one on screen takes nothing.
  state.chats.selected = 'dl:vega';
  assert.equal(drops.directLineFileDropTargetForNode(inner), null);
});

test('the task paperclip offers files, the skill import and each phone, with the tip its entries give', async () => {
  const attach = await load('conversations/attachment-menu.js');
  const menu = (fileDialogs) => {
    document.getElementById('app').innerHTML = drops.directLineAttachMenu('nova', fileDialogs);
    return document.getElementById('app');
  };
  const tip = () => document.querySelector('[data-cv-attach]')?.getAttribute('aria-label') ?? null;
  state.chats.selected = 'dl:nova';
  const original = drops.windowDropEnv.phones;
  try {
    drops.windowDropEnv.phones = () => [];
    assert.equal(menu(false).innerHTML, '', 'no dialogs and no phones: no paperclip');
    menu(true);
    assert.equal(tip(), 'Attach files or import a skill');
    attach.dispatchAttachMenu({ type: 'open', conversationKey: 'dl:nova', orvikId: 'nova' });
    const open = menu(true);
    assert.ok(open.querySelector('[data-direct-attach-menu] [data-cv-direct-file-pick]'));
    const importRow = open.querySelector('[data-cv-direct-skill-pick="nova"]');
    assert.ok(importRow?.classList.contains('v7-mi'), 'the skill import is a menu entry of the task composer');
    drops.windowDropEnv.phones = () => [{ contactId: 'phone-1', label: 'Pixel · 7Q2F' }, { contactId: '', label: 'none' }];
    const withPhones = menu(true);
    assert.equal(tip(), 'Attach files, import a skill, or send to your phone');
    const phones = [...withPhones.querySelectorAll('[data-cv-phonesend]')];
    assert.deepEqual(phones.map((entry) => [entry.getAttribute('data-cv-phonesend'), entry.querySelector('.v7-mi-label').textContent]),
      [['phone-1', 'Send to Pixel · 7Q2F…']]);
    const phoneOnly = menu(false);
    assert.equal(tip(), 'Send to your phone');
    assert.equal(phoneOnly.querySelector('[data-cv-direct-file-pick], [data-cv-direct-skill-pick]'), null);
    assert.equal(phoneOnly.querySelectorAll('[data-cv-phonesend]').length, 1);
  } finally {
    drops.windowDropEnv.phones = original;
    attach.dispatchAttachMenu({ type: 'close' });
  }
});

test('a Direct line\'s Files entry and file chips act for the line that drew them, whichever is selected by the press', async () => {
  const attach = await load('conversations/attachment-menu.js');
  const { directLineTrayChips } = await load('conversations/composer-pieces.js');
  const press = (selector, element) => pressCases.find((one) => one.selector === selector).handle(element);
  state.view = 'chats';
  state.chats.selected = 'dl:nova';
  state.chats.directFiles = { nova: [{ path: '/w/n1.txt' }, { path: '/w/n2.txt' }], vega: [{ path: '/w/v1.txt' }] };
  attach.dispatchAttachMenu({ type: 'open', conversationKey: 'dl:nova', orvikId: 'nova' });
  try {
    document.getElementById('app').innerHTML = `<div class="v6-composer" data-direct-task-drop-target="nova">`
      + `${directLineTrayChips(state.chats.directFiles.nova)}${drops.directLineAttachMenu('nova', true)}</div>`;
    const entry = document.querySelector('[data-cv-direct-file-pick]');
    const chip = document.querySelector('[data-cv-direct-file-remove="0"]');
    // The owner has opened Vega's line before the press lands on Nova's.
    state.chats.selected = 'dl:vega';
    picked = () => Promise.resolve([{ kind: 'os_file', path: '/w/x.txt', name: 'x.txt', sizeBytes: 1 }]);
    press('[data-cv-direct-file-pick]', entry);
    await flush();
    assert.deepEqual(commands('desktop_pick_task_files'), [], 'no picker for a line no longer on screen');
    press('[data-cv-direct-file-remove]', chip);
    assert.deepEqual(state.chats.directFiles, { nova: [{ path: '/w/n2.txt' }], vega: [{ path: '/w/v1.txt' }] });
    // Back on Nova's line the same entry picks for Nova; its menu closes and
    // the focus goes to Nova's paperclip.
    state.chats.selected = 'dl:nova';
    const closes = [];
    drops.windowDropEnv.closeMenu = () => closes.push(attach.attachMenuOpenFor({ conversationKey: 'dl:nova', orvikId: 'nova' }));
    press('[data-cv-direct-file-pick]', entry);
    await flush();
    assert.equal(commands('desktop_pick_task_files').length, 1);
    assert.deepEqual(state.chats.directFiles, { nova: [{ path: '/w/x.txt' }], vega: [{ path: '/w/v1.txt' }] });
    assert.deepEqual(closes, [true]);
    assert.equal(document.activeElement, document.querySelector('[data-direct-task-drop-target="nova"] [data-cv-attach]'));
  } finally {
    drops.windowDropEnv.closeMenu = () => {};
    attach.dispatchAttachMenu({ type: 'close' });
  }
});
