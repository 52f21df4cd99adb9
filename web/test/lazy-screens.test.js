// Screens and panels loaded when first shown: a loader registered in a
// screen's or panel's slot draws the loading state for the paint that asked,
// imports the module once, installs it (it registers its own drawing) and
// paints again; hooks other features call answer before and after the
// module has come; a failed import is asked again by the next need. Then the
// whole page in jsdom: the Profile, its Journal and Settings › Backup come in
// when first opened, and what leads into them from Chats works before that.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, until } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', status: 'online', last_journal: 'today' }],
  default_orvik: 'a' };
const shell = fakeShell((command) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    // A running service: the Profile's service read then asks no second time.
    case 'desktop_agentd_status': return Promise.resolve({ state: 'ready' });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
const dom = installDom({ shell });
// An ordinary launch: the starter guide was seen before.
localStorage.setItem('quillmere.desktop.firstRun.v2', JSON.stringify({ version: 2, seen: true, completed: true,
  completedAt: '2026-01-01T00:00:00.000Z', showAgain: false, dutyLogBubbleSeen: true }));

const { lazyFeature, loadingState, LOADING_TEXT } = await import('../src/frame/lazy-feature.js');
const screens = await import('../src/frame/screens.js');

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A module on its way: the loader counts its imports and hands out the
// module when the test says so.
function fakeModule(module) {
  const imports = [];
  const feature = lazyFeature(() => {
    const gate = deferred();
    imports.push(gate);
    return gate.promise;
  });
  const log = [];
  feature.configure({
    install: (loaded) => log.push(['install', loaded === module]),
    repaint: () => log.push(['repaint', feature.loaded]),
    failed: (error) => log.push(['failed', String(error)]),
  });
  return { feature, imports, log, arrive: () => imports.at(-1).resolve(module) };
}

test('a screen and a panel draw the loading state once asked, then their own drawing', async () => {
  const slots = [
    { name: 'screen', register: screens.registerScreen, key: 'desktop', draw: () => screens.orviksScreen() },
    { name: 'panel', register: screens.registerSettingsPanel, key: 'updates', draw: () => screens.systemsGroupBody('updates') },
  ];
  for (const slot of slots) {
    const own = `<p data-own="${slot.name}">drawn</p>`;
    const module = {};
    const { feature, imports, log, arrive } = fakeModule(module);
    feature.configure({ install: (loaded) => {
      log.push(['install', loaded === module]);
      slot.register(slot.key, () => own);
    } });
    slot.register(slot.key, feature);
    assert.equal(imports.length, 0, `${slot.name}: registering imports nothing`);
    assert.ok(slot.draw().includes(loadingState()), slot.name);
    assert.ok(slot.draw().includes(loadingState()), `${slot.name}: a second paint while it loads`);
    assert.equal(imports.length, 1, `${slot.name}: one import for both paints`);
    arrive();
    await feature.load();
    assert.deepEqual(log, [['install', true], ['repaint', true]], `${slot.name}: installed before the repaint`);
    assert.ok(slot.draw().includes(own), slot.name);
    assert.ok(!slot.draw().includes(LOADING_TEXT), slot.name);
    assert.equal(imports.length, 1, slot.name);
  }
});

test('hooks forward before and after the module has come; what it alone brings about waits for nothing', async () => {
  const module = { total: (a, b) => a + b, banner: () => '<p>back</p>' };
  const { feature, imports, arrive } = fakeModule(module);
  const total = feature.forward('total');
  const banner = feature.whenLoaded('banner', () => '');
  assert.equal(banner(), '');
  assert.equal(imports.length, 0, 'whenLoaded never imports');
  const early = total(2, 3);
  assert.ok(early instanceof Promise);
  arrive();
  assert.equal(await early, 5);
  assert.equal(total(4, 5), 9, 'once here, the call is made at once');
  assert.equal(banner(), '<p>back</p>');
  assert.equal(imports.length, 1);
});

test('a failed import is said once and asked again by the next need', async () => {
  const module = { panel: () => 'drawn' };
  const { feature, imports, log } = fakeModule(module);
  const draw = feature.draw('panel');
  assert.equal(draw(), loadingState());
  imports[0].reject(new Error('no such chunk'));
  await assert.rejects(feature.load(), /no such chunk/);
  assert.deepEqual(log, [['failed', 'Error: no such chunk']]);
  assert.equal(draw(), loadingState());
  assert.equal(imports.length, 2, 'the next paint asks again');
  imports[1].resolve(module);
  await feature.load();
  assert.equal(draw(), 'drawn');
});

// ---------------------------------------------------------------------------
// The whole page

const gallery = () => document.querySelector('[data-shell-gallery]');

// A press made from another screen, as an owner's click reaches the document.
function press(attributes) {
  const button = document.createElement('button');
  for (const [name, value] of Object.entries(attributes)) button.setAttribute(name, value);
  gallery().append(button);
  button.click();
}

test('the Profile, its Journal and Settings › Backup come in when first opened, through their doors', async (t) => {
  t.after(() => dom.window.close());
  const { state } = await import('../src/main.js');
  const { profilePageFeature } = await import('../src/roster/profile-door.js');
  const { journalFeature } = await import('../src/focus/journal-door.js');
  const { backupHubFeature } = await import('../src/transfers/backup-hub-door.js');
  const loaded = () => [profilePageFeature.loaded, journalFeature.loaded, backupHubFeature.loaded];
  await until(() => state.projection?.roster?.length === 1, 'the first snapshot');

  assert.equal(state.view, 'chats');
  assert.deepEqual(loaded(), [false, false, false], 'Chats at start needs none of them');

  press({ 'data-cv-rolecard': 'a', type: 'button' });
  assert.equal(state.view, 'rolecard');
  assert.ok(gallery().querySelector('[data-feature-loading]'), 'the paint that opened it shows the loading state');
  await until(() => gallery().querySelector('[data-prof-page]'), 'the Profile drawn once its module came');
  assert.equal(gallery().querySelector('[data-feature-loading]'), null);
  assert.ok(gallery().querySelector('[data-prof-backup="a"]'), 'the backup line is drawn without the hub');
  assert.deepEqual(loaded(), [true, false, false], 'the overview needs neither the Journal nor the hub');

  // The header's work-log link opens the Journal, which comes on the way.
  gallery().querySelector('[data-journal-worklog="a"]').click();
  await until(() => state.prof?.tab === 'records' && gallery().querySelector('#prof-journal [data-journal-presentation]'),
    'the Journal drawn on the Records tab');
  assert.equal(gallery().querySelector('[data-feature-loading]'), null);
  assert.deepEqual(loaded(), [true, true, false]);

  // "Back up…" on the Profile opens the hub in Settings with this orvik chosen.
  state.prof.tab = 'overview';
  document.querySelector('[data-prof-tab="overview"]').click();
  await until(() => gallery().querySelector('[data-backup-target="a"]'), 'the overview again');
  gallery().querySelector('[data-backup-target="a"]').click();
  await until(() => state.view === 'systems' && gallery().querySelector('[data-move-restore]'), 'the Backup & Restore hub');
  assert.equal(state.systemsGroup, 'backup');
  assert.equal(state.backup.selectedId, 'a');
  assert.equal(gallery().querySelector('[data-feature-loading]'), null);
  assert.deepEqual(loaded(), [true, true, true]);
});
