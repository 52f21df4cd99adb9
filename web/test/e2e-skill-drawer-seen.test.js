// End to end in headless Chromium through the page host: the skill drawer,
// drawn by its own module with the page's style sheets, reads at 4.5:1 or
// more in both themes, in each of its states: a catalog skill shown with its
// banners and buttons, the same skill in edit mode with a fork question and a
// save failure, a received skill, and a text that cannot be read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { faintTexts, inTheme, openReadyPage, withHostAndBrowser } from './e2e-harness.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-skill-drawer-', (started) => ({ base, browser } = started));

const readable = { status: 'ok', body: 'Say hello.\nThen wait.', body_omitted_reason: '',
  catalog: { name: 'Tidy', source_label: 'From Ana', in_sync: false, files: [{ path: 'SKILL.md', size_bytes: 120 },
    { path: 'run.sh', size_bytes: 40 }] } };

// [state, the text cache entry, the view, the edit state]
const STATES = [
  ['shown', { data: readable }, { catalogId: 'c1', skillName: 'Tidy', lifecycleEventId: 'k9' }, {}],
  ['editing', { data: readable }, { catalogId: 'c1', skillName: 'Tidy' }, { skillEditing: true, skillDraft: 'Say hi.',
    skillForkAsk: { catalogId: 'c1', hint: 'Saving your version stops the updates.', subscribedFrom: 'Ana' },
    skillSaveError: 'That didn’t save — your text is kept, try Save again.' }],
  ['received', { data: readable }, { messageId: 'm1', sourceView: '', conversationKey: '', skillName: 'Shared' }, {}],
  ['unreadable', { data: { status: 'not_found' } }, { catalogId: 'c2', skillName: 'Gone' }, {}],
];

test('the skill drawer reads at 4.5:1 in both themes, in every state, on the theme\'s own panel', { timeout: 90000 }, async () => {
  const page = await openReadyPage(browser, base);
  const found = [];
  for (const [name, entry, view, edit] of STATES) {
    await page.evaluate(async ([cached, shown, editState]) => {
      const { state } = await import('/src/core/app-state.js');
      const drawer = await import('/src/roster/skill-drawer.js');
      const row = { orvik_id: 'nova', codename: 'Nova' };
      state.prof ??= {};
      state.prof.skillContent ??= {};
      const key = drawer.skillContentKey('nova', shown.catalogId ?? '', shown.messageId ?? '');
      state.prof.skillContent[key] = { loading: false, loaded: true, error: '', ...cached };
      state.prof.skillView = { orvikId: 'nova', ...shown, sourceView: shown.messageId ? String(state.view ?? '') : undefined };
      if (!shown.messageId) delete state.prof.skillView.sourceView;
      Object.assign(state.prof, { skillEditing: false, skillDraft: '', skillForkAsk: null, skillSaveError: '' }, editState);
      let host = document.querySelector('[data-test-skill-drawer]');
      if (!host) {
        host = document.createElement('div');
        host.dataset.testSkillDrawer = '';
        document.body.append(host);
      }
      host.innerHTML = drawer.profSkillDrawer(row);
      host.querySelector('details')?.setAttribute('open', '');
    }, [entry, view, edit]);
    assert.equal(await page.locator('[data-test-skill-drawer] .skill-drawer').count(), 1, `${name}: the drawer is drawn`);
    for (const colorScheme of ['light', 'dark']) {
      await inTheme(page, colorScheme);
      const [ground, panel] = await page.evaluate(() => {
        const probe = document.createElement('div');
        probe.style.background = 'var(--panel)';
        document.body.append(probe);
        const colours = [getComputedStyle(document.querySelector('[data-test-skill-drawer] .skill-drawer')).backgroundColor,
          getComputedStyle(probe).backgroundColor];
        probe.remove();
        return colours;
      });
      if (ground !== panel) found.push(`${colorScheme} ${name}: drawer ground ${ground}, the panel is ${panel}`);
      for (const faint of await faintTexts(page, '[data-test-skill-drawer]')) found.push(`${colorScheme} ${name}: ${faint}`);
    }
  }
  assert.deepEqual(found, []);
  await page.close();
});
