// The conversations' attachment menus offer an orvik's reviewed skills from
// the same catalog entry the Profile's Skills section reads: a skill imported
// or removed there (a forced read) is what the next menu offers, with no
// catalog copy of the menus' own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, until } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const { createReadRetryDriver } = await import('../src/core/read-retry-surfaces.js');
const { installGroupFiles } = await import('../src/groups/group-files-install.js');
const { composerHooks } = await import('../src/conversations/contact-composer.js');

const skill = (id, reviewedAt = 1_700_000_000) => ({ catalog_id: id, name: `Skill ${id}`, host: 'claude',
  provenance_kind: 'imported', reviewed_at: reviewedAt, file_count: 1, content_bytes: 10 });

test('the attachment menu offers what the shared catalog holds after an import and a removal', async () => {
  let skills = [skill('a'), skill('pending', null)];
  const shell = fakeShell((command, args) => (command === 'desktop_skill_catalog'
    ? Promise.resolve({ orvik_id: args.orvikId, skills: skills.slice() })
    : new Promise(() => {})));
  globalThis.window.QuillmereShell = shell;
  const driver = createReadRetryDriver({ state, setTimer: () => 0, clearTimer: () => {} });
  installGroupFiles({ render: () => {}, loadSkillCatalog: driver.loadSkillCatalog });
  const offered = () => composerHooks.skillsOf('o1').map((one) => one.catalog_id);
  const catalogReads = () => shell.calls.filter((call) => call.command === 'desktop_skill_catalog').length;

  const steps = [
    ['first opening', null, ['a']],
    ['an import finished on the Profile', [skill('a'), skill('b')], ['a', 'b']],
    ['a removal confirmed on the Profile', [skill('b')], ['b']],
  ];
  for (const [name, catalog, expected] of steps) {
    const before = catalogReads();
    if (catalog) {
      skills = catalog;
      driver.loadSkillCatalog('o1', true);
    }
    await until(() => catalogReads() > before && state.prof?.skillCatalog?.o1?.loaded === true
      && JSON.stringify(offered()) === JSON.stringify(expected), `${name}: the menu offers ${expected}`,
    { step: () => offered() });
    assert.deepEqual(offered(), expected, name);
    assert.deepEqual(state.prof.skillCatalog.o1.rows.map((one) => one.catalog_id).filter((id) => id !== 'pending'),
      expected, `${name}: the menu and the Profile read one entry`);
  }
  const settled = catalogReads();
  for (let paint = 0; paint < 5; paint += 1) offered();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(catalogReads(), settled, 'painting an open menu again reuses the held answer');
});
