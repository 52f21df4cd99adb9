// End to end: an empty orvik root, the real page in headless Chromium
// through the page host, the stand-in as every daemon. The first orvik is
// set up on its own; two more are made on the New ORvik screen. Then the
// Team board's order, the default, archive and unarchive, rename and icon
// letters on the Profile header, and the role card editor, each through the
// page's own controls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binDir, inTheme, launchBrowser, killStandins, makeScratchHome, removeScratch, startHost, stopChildren } from './e2e-harness.js';

const BOARD_KEY = 'quillmere.desktop.orviks.v1';

let scratch;
let home;
let host;
let base;
let browser;
let page;

const root = () => path.join(home, '.quillmere');
const standinLog = () => {
  const file = path.join(root(), 'standin', 'log.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
};
const cliRuns = (...words) => standinLog().filter((entry) => entry.kind === 'cli'
  && words.every((word) => entry.args.includes(word)));
const toolCalls = (tool) => standinLog().filter((entry) => entry.kind === 'http'
  && String(entry.request ?? '').includes(`"name":"${tool}"`));
const readCard = (id) => JSON.parse(readFileSync(path.join(root(), 'bots', id, 'card.json'), 'utf8'));

const shows = (text, timeout = 30000) => page.waitForFunction((t) => document.body.textContent.includes(t), text,
  { timeout });
const boardIds = () => page.$$eval('[data-orvik-card]', (cards) => cards.map((card) => card.getAttribute('data-orvik-card')));
const pageState = () => page.evaluate(async () => {
  const { state } = await import('/src/core/app-state.js');
  return { view: state.view, selected: state.selectedOrvikId };
});
const go = (view) => page.evaluate(async (v) => (await import('/src/frame/navigation.js')).activateShellView(v), view);

async function openProfile(id) {
  await go('desktop');
  await page.click(`[data-cv-rolecard="${id}"]`);
  await page.waitForSelector('[data-prof-page]');
}

async function createOnScreen({ template = '', name, role = '' }) {
  await go('recruitment');
  await page.waitForSelector('[data-recruit-next]:not([disabled])', { timeout: 30000 });
  await page.click(template ? `[data-recruit-template="${template}"]` : '[data-recruit-blank]');
  await page.click('[data-recruit-next]');
  await page.fill('#recruit-custom-codename', name);
  if (role) await page.fill('[data-recruit-customize-input="role"]', role);
  await page.click('[data-recruit-create]:not([disabled])');
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-e2e-board-'));
  ({ child: host, base } = await startHost(home, { env: {
    QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'),
  } }));
  browser = await launchBrowser(scratch, home);
  page = await browser.newPage();
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await shows('Your first ORvik is ready', 60000);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  // The orviks the page created were started by the page host; end them too.
  killStandins(home);
  removeScratch(scratch);
});

test('New ORvik: a template, a name and a typed role make an orvik whose card holds the role', { timeout: 120000 }, async () => {
  await createOnScreen({ template: 'writer', name: 'Nova 2', role: '  Writes the weekly letters.  ' });
  await shows('NOVA 2 joined Quillmere.', 60000);

  const creates = cliRuns('orvik', 'create', 'nova-2');
  assert.equal(creates.length, 1);
  const args = creates[0].args;
  assert.equal(args[args.indexOf('--display-name') + 1], 'NOVA 2');
  assert.equal(args[args.indexOf('--template') + 1], 'writer');
  const previews = toolCalls('orvik_template_apply_preview');
  assert.equal(previews.length, 1);
  assert.ok(previews[0].request.includes('"card_patch":{"role":"Writes the weekly letters."}'), previews[0].request);
  assert.equal(readCard('nova-2').role, 'Writes the weekly letters.');
  assert.deepEqual(await pageState(), { view: 'desktop', selected: 'nova-2' });

  // A second, blank start, so the board has two movable cards.
  await createOnScreen({ name: 'Atlas Prime' });
  await shows('ATLAS PRIME joined Quillmere.', 60000);
  assert.equal(cliRuns('orvik', 'create', 'atlas-prime').length, 1);
});

test('the board keeps the default first and the owner order across reloads', { timeout: 120000 }, async () => {
  await go('desktop');
  await page.waitForFunction(() => document.querySelectorAll('[data-orvik-card]').length === 3);
  assert.deepEqual(await boardIds(), ['nova', 'nova-2', 'atlas-prime']);
  const first = page.locator('[data-orvik-card="nova"]');
  assert.match(await first.textContent(), /★ Default/);
  assert.equal(await first.locator('[data-orvik-drag], [data-orvik-move], [data-orvik-default-arm]').count(), 0);

  await page.click('[data-orvik-move="down"][data-orvik-id="nova-2"]');
  assert.deepEqual(await boardIds(), ['nova', 'atlas-prime', 'nova-2']);
  assert.equal(await page.textContent('[data-orvik-order-live]'), 'Moved NOVA 2 to position 3 of 3');
  const stored = JSON.parse(await page.evaluate((key) => localStorage.getItem(key), BOARD_KEY));
  assert.deepEqual(stored, { sort: 'custom', order: ['nova', 'atlas-prime', 'nova-2'] });

  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.boot === 'ready' || document.getElementById('app')?.dataset.boot === 'ready',
    null, { timeout: 30000 });
  await go('desktop');
  await page.waitForFunction(() => document.querySelectorAll('[data-orvik-card]').length === 3, null, { timeout: 30000 });
  assert.deepEqual(await boardIds(), ['nova', 'atlas-prime', 'nova-2']);

  // A lens this version does not know opens in the owner's order.
  await page.evaluate((key) => localStorage.setItem(key, JSON.stringify({ sort: 'alphabetical',
    order: ['nova', 'atlas-prime', 'nova-2'] })), BOARD_KEY);
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.boot === 'ready' || document.getElementById('app')?.dataset.boot === 'ready',
    null, { timeout: 30000 });
  await go('desktop');
  await page.waitForFunction(() => document.querySelectorAll('[data-orvik-card]').length === 3, null, { timeout: 30000 });
  assert.equal(await page.getAttribute('[data-orvik-sort="custom"]', 'aria-checked'), 'true');
  assert.deepEqual(await boardIds(), ['nova', 'atlas-prime', 'nova-2']);
});

test('the role-card boxes on the New ORvik screen are as tall as their words, growing and shrinking', { timeout: 60000 },
  async () => {
    await go('recruitment');
    await page.waitForSelector('[data-recruit-next]:not([disabled])', { timeout: 30000 });
    await page.click('[data-recruit-blank]');
    await page.click('[data-recruit-next]');
    const box = '[data-recruit-customize-input="role"]';
    const measure = () => page.$eval(box, (field) => {
      const style = getComputedStyle(field);
      const borders = parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
      return { height: field.getBoundingClientRect().height, scroll: field.scrollHeight, client: field.clientHeight,
        borders };
    });
    const seen = [];
    const fits = (m, when) => {
      assert.ok(Math.abs(m.height - (m.scroll + m.borders)) <= 1,
        `${when}: height ${m.height} is the words ${m.scroll} plus borders`);
      assert.ok(m.scroll <= m.client, `${when}: nothing scrolls inside the box`);
    };
    for (const words of [Array.from({ length: 9 }, (_, i) => `Line ${i + 1} of the role.`).join('\n'), 'One line.']) {
      // The box takes its words' height as they are typed, before anything else is painted.
      await page.fill(box, words);
      fits(await measure(), 'typed');
      // Typing a name repaints the screen around the box; the box keeps its height.
      await page.fill('#recruit-custom-codename', `Name ${seen.length}`);
      await page.waitForFunction((n) => document.querySelector('#recruit-custom-codename')?.value === n,
        `Name ${seen.length}`);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const m = await measure();
      fits(m, 'after the screen was painted again');
      seen.push(m.height);
    }
    assert.ok(seen[0] > seen[1] * 4, `nine lines stand taller than one: ${seen}`);
    await go('desktop');
  });

test('the "Introduce teammates" disclosure opens to buttons that stand apart, each inside the window', { timeout: 90000 },
  async () => {
    await go('desktop');
    await page.waitForFunction(() => document.querySelectorAll('[data-team-introduce]').length === 3, null,
      { timeout: 60000 });
    const summary = 'details.orvik-introductions > summary';
    assert.equal(await page.textContent(summary), 'Introduce teammates');
    await page.click(summary);
    await page.waitForFunction(() => document.querySelector('details.orvik-introductions')?.open === true);
    const boxes = await page.$$eval('[data-team-introduce]', (buttons) => buttons.map((button) => {
      const box = button.getBoundingClientRect();
      const hit = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
      return { text: button.textContent, left: box.left, top: box.top, right: box.right, bottom: box.bottom,
        reachable: Boolean(hit && button.contains(hit)), inside: box.left >= 0 && box.top >= 0
          && box.right <= innerWidth && box.bottom <= innerHeight };
    }));
    const faults = boxes.filter((box) => !box.inside || !box.reachable).map((box) => `${box.text}: outside or covered`);
    // Two buttons are apart when a clear gap of at least 4 px runs between them, across or down.
    boxes.forEach((a, i) => boxes.slice(i + 1).forEach((b) => {
      const gap = Math.max(b.left - a.right, a.left - b.right, b.top - a.bottom, a.top - b.bottom);
      if (gap < 4) faults.push(`"${a.text}" and "${b.text}" ${gap < 0 ? 'overlap' : `stand ${gap.toFixed(1)} px apart`}`);
    }));
    assert.deepEqual(faults, []);
    await page.click(summary);
    await page.waitForFunction(() => document.querySelector('details.orvik-introductions')?.open === false);
  });

test('Introduce on the board connects two teammates across their two daemons', { timeout: 90000 }, async () => {
  await go('desktop');
  const pair = '[data-team-introduce="nova"][data-team-introduce-mate="atlas-prime"],'
    + ' [data-team-introduce="atlas-prime"][data-team-introduce-mate="nova"]';
  await page.waitForFunction(() => document.querySelectorAll('[data-team-introduce]').length === 3, null,
    { timeout: 60000 });
  await page.evaluate((selector) => {
    const button = document.querySelector(selector);
    button.closest('details')?.setAttribute('open', '');
  }, pair);
  await page.click(pair);
  await page.waitForFunction((selector) => !document.querySelector(selector)
    && document.querySelectorAll('[data-team-introduce]').length === 2, pair, { timeout: 60000 });
  const introductions = (id) => JSON.parse(readFileSync(path.join(root(), 'bots', id, 'introductions.json'), 'utf8'));
  assert.deepEqual(Object.keys(introductions('nova').connected), ['atlas-prime']);
  assert.deepEqual(Object.keys(introductions('atlas-prime').connected), ['nova']);
  const legs = standinLog().filter((entry) => entry.kind === 'http'
    && /\/api\/v1\/introduction\/(open|accept|complete)/.test(String(entry.request ?? '')))
    .map((entry) => String(entry.request).match(/introduction\/(\w+)/)[1]);
  assert.deepEqual(legs, ['open', 'accept', 'complete']);
});

test('Make default moves the badge once the snapshot bears it out', { timeout: 60000 }, async () => {
  await go('desktop');
  await page.click('[data-orvik-default-arm="atlas-prime"]');
  await page.click('[data-orvik-default-confirm="atlas-prime"]');
  await shows('Default ORvik changed');
  await page.waitForFunction(() => document.querySelector('[data-orvik-card]')?.getAttribute('data-orvik-card') === 'atlas-prime');
  assert.match(await page.textContent('[data-orvik-card="atlas-prime"]'), /★ Default/);
  assert.doesNotMatch(await page.textContent('[data-orvik-card="nova"]'), /★ Default/);
});

test('archive from the Profile lands on the board with the Archived list open; unarchive brings it back',
  { timeout: 60000 }, async () => {
    await openProfile('nova');
    await page.click('.prof-header [data-orvik-governance="archive"]');
    await page.click('[data-orvik-governance-apply]');
    await shows('ORvik archived');
    await shows('Archived · 1');
    assert.equal((await pageState()).view, 'desktop');
    assert.deepEqual(await boardIds(), ['atlas-prime', 'nova-2']);

    await page.click('[data-archived-orvik="nova"] [data-orvik-governance="unarchive"]');
    await page.click('[data-orvik-governance-apply]');
    await shows('ORvik restored');
    await page.waitForFunction(() => document.querySelectorAll('[data-orvik-card]').length === 3);
    // Restored into its old slot of the owner's order.
    assert.deepEqual(await boardIds(), ['atlas-prime', 'nova', 'nova-2']);
  });

test('rename toasts the daemon\'s form of the name; letters equal to the name\'s first three clear the choice',
  { timeout: 60000 }, async () => {
    await openProfile('nova-2');
    await page.click('[data-orvik-rename-open="nova-2"]');
    assert.equal(await page.inputValue('[data-orvik-rename-input="nova-2"]'), 'NOVA 2');
    assert.equal(await page.isDisabled('.prof-header [data-orvik-governance]'), true);
    await page.fill('[data-orvik-rename-input="nova-2"]', 'Nova    Prime');
    await page.press('[data-orvik-rename-input="nova-2"]', 'Enter');
    await shows('This ORvik is now Nova Prime. Its Quillmere ID and conversations are unchanged.');
    await page.waitForFunction(() => document.querySelector('.prof-name')?.textContent === 'Nova Prime');

    await page.click('[data-icon-letters-open="nova-2"]');
    assert.equal(await page.inputValue('[data-icon-letters-input="nova-2"]'), 'NOV');
    assert.equal(await page.isDisabled('[data-icon-letters-save="nova-2"]'), true);
    await page.fill('[data-icon-letters-input="nova-2"]', 'qx');
    await page.click('[data-icon-letters-save="nova-2"]:not([disabled])');
    await shows('Nova Prime now shows QX on its icon.');
    assert.equal(cliRuns('icon-letters', 'nova-2').filter((run) => !run.args.includes('--clear')).length, 1);

    await page.click('[data-icon-letters-open="nova-2"]');
    await page.waitForFunction(() => document.querySelector('[data-icon-letters-input="nova-2"]')?.value === 'QX');
    await page.fill('[data-icon-letters-input="nova-2"]', 'nov');
    await page.click('[data-icon-letters-save="nova-2"]:not([disabled])');
    await shows('Nova Prime shows the first three letters of its name again.');
    assert.equal(cliRuns('icon-letters', 'nova-2', '--clear').length, 1);
  });

test('the role card editor saves one section and shows the new text', { timeout: 60000 }, async () => {
  await openProfile('nova-2');
  await page.click('#prof-tab-role');
  await page.waitForSelector('#prof-role [data-card-edit="ways"]', { timeout: 30000 });
  await page.click('#prof-role [data-card-edit="ways"]');
  await page.fill('[data-card-edit-input="ways"]', 'Sends a draft every Friday.');
  await page.click('[data-card-edit-save="ways"]');
  await shows('Your change is saved and recorded in the Activity log.');
  await page.waitForFunction(() => document.querySelector('#prof-role')?.textContent.includes('Sends a draft every Friday.')
    && !document.querySelector('[data-card-edit-input]'), null, { timeout: 30000 });
  assert.equal(readCard('nova-2').ways, 'Sends a draft every Friday.');
});

test('a refused archive and a refused default change read in the owner\'s words, not the daemon\'s',
  { timeout: 60000 }, async () => {
    const script = path.join(root(), 'standin', 'script.json');
    const refusal = JSON.stringify({ outcome: 'error', message: 'nova has an active Codex session' });
    writeFileSync(script, JSON.stringify({ rules: [
      { cli: ['orvik', 'archive'], times: 1, exit_code: 1, stdout: refusal },
      { cli: ['orvik', 'default'], times: 1, exit_code: 1, stdout: refusal },
    ] }));
    const archives = cliRuns('orvik', 'archive', 'nova').length;
    const defaults = cliRuns('orvik', 'default', 'nova').length;
    try {
      const words = 'Close the active session before archiving this ORvik.';
      await openProfile('nova');
      await page.click('.prof-header [data-orvik-governance="archive"]');
      await page.click('[data-orvik-governance-apply]');
      await page.waitForFunction((t) => document.querySelector('[data-orvik-archive-dialog="nova"]')?.textContent.includes(t),
        words);
      assert.doesNotMatch(await page.textContent('[data-orvik-archive-dialog="nova"]'), /Codex session/);
      assert.equal(cliRuns('orvik', 'archive', 'nova').length, archives + 1, 'the refused run reached the daemon');
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-orvik-archive-dialog]', { state: 'detached' });

      await go('desktop');
      await page.click('[data-orvik-default-arm="nova"]');
      await page.click('[data-orvik-default-confirm="nova"]');
      await page.waitForFunction((t) => document.querySelector('[data-orvik-default-dialog="nova"] .governance-error')
        ?.textContent === t, words);
      assert.equal(cliRuns('orvik', 'default', 'nova').length, defaults + 1);
      assert.doesNotMatch(await page.textContent('[data-orvik-default-dialog="nova"]'), /Codex session/);
      await page.keyboard.press('Escape');
    } finally {
      writeFileSync(script, JSON.stringify({ rules: [] }));
    }
  });

const focused = () => page.evaluate(() => {
  const active = document.activeElement;
  return active ? [...active.attributes].map((a) => `${a.name}=${a.value}`).join(' ') : '';
});

test('Tab in the Make default dialog walks both buttons, forwards and back', { timeout: 60000 }, async () => {
  await go('desktop');
  await page.click('[data-orvik-default-arm="nova"]');
  await page.waitForFunction(() => document.activeElement?.matches('[data-orvik-default-confirm="nova"]'));
  try {
    for (const [key, lands] of [['Tab', 'data-orvik-default-cancel'], ['Tab', 'data-orvik-default-confirm'],
      ['Shift+Tab', 'data-orvik-default-cancel'], ['Shift+Tab', 'data-orvik-default-confirm']]) {
      await page.keyboard.press(key);
      assert.match(await focused(), new RegExp(lands), `${key} lands on ${lands}`);
    }
  } finally {
    await page.keyboard.press('Escape');
  }
  await page.waitForSelector('[data-orvik-default-dialog]', { state: 'detached' });
  await page.waitForFunction(() => document.activeElement?.matches('[data-orvik-default-arm="nova"]'));
});

test('the drop mark stands on the edge of the card where the drop lands', { timeout: 60000 }, async () => {
  await go('desktop');
  await page.waitForFunction(() => document.querySelectorAll('[data-orvik-drag]').length === 2);
  const [dragged, over] = await page.$$eval('[data-orvik-drag]', (handles) => handles
    .map((handle) => handle.closest('[data-orvik-card]').getAttribute('data-orvik-card')));
  for (const [before, sign] of [[true, -1], [false, 1]]) {
    const shadow = await page.evaluate(async ({ id, overId, before: b }) => {
      const { state } = await import('/src/core/app-state.js');
      state.orvikBoard.drag = { id, overId, before: b };
      (await import('/src/frame/frame.js')).render();
      const card = document.querySelector(`[data-orvik-card="${overId}"]`);
      return getComputedStyle(card).boxShadow;
    }, { id: dragged, overId: over, before });
    // "rgb(...) 0px -3px 0px 0px": no sideways offset, and up for a drop above, down for one below.
    const [x, y] = shadow.replace(/rgba?\([^)]*\)/, '').trim().split(/\s+/).map(parseFloat);
    assert.equal(x, 0, `${before ? 'above' : 'below'}: ${shadow}`);
    assert.equal(Math.sign(y), sign, `${before ? 'above' : 'below'}: ${shadow}`);
  }
  await page.evaluate(async () => {
    const { state } = await import('/src/core/app-state.js');
    state.orvikBoard.drag = null;
    (await import('/src/frame/frame.js')).render();
  });
});

test('an Archived row puts name, role and dates on lines of their own, its panel at the right', { timeout: 60000 },
  async () => {
    await openProfile('nova');
    await page.click('.prof-header [data-orvik-governance="archive"]');
    await page.click('[data-orvik-governance-apply]');
    await shows('Archived · 1');
    await page.waitForSelector('[data-archived-orvik="nova"]');
    const boxes = await page.$eval('[data-archived-orvik="nova"]', (row) => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
      const text = row.querySelector('.archived-row-text');
      return { lines: [...text.children].map((line) => ({ text: line.textContent, ...box(line) })), text: box(text),
        panel: box(row.querySelector('[data-orvik-governance="unarchive"]')) };
    });
    assert.equal(boxes.lines.length, 3, JSON.stringify(boxes.lines));
    assert.match(boxes.lines[2].text, /^Created .+ · Archived .+/);
    boxes.lines.slice(1).forEach((line, i) => assert.ok(line.top >= boxes.lines[i].bottom - 0.5,
      `"${line.text}" stands below "${boxes.lines[i].text}"`));
    assert.ok(boxes.panel.left >= boxes.text.right, 'the panel stands right of the texts');
    await page.click('[data-archived-orvik="nova"] [data-orvik-governance="unarchive"]');
    await page.click('[data-orvik-governance-apply]');
    await shows('ORvik restored');
  });

test('Profile section heads fold on Enter and Space, and keep the focus', { timeout: 60000 }, async () => {
  await openProfile('atlas-prime');
  await page.click('#prof-tab-role');
  const head = '[data-cv-sectoggle="role"]';
  await page.waitForSelector(head);
  await page.focus(head);
  for (const [key, folded] of [['Enter', true], ['Enter', false], [' ', true], [' ', false]]) {
    await page.keyboard.press(key === ' ' ? 'Space' : key);
    await page.waitForFunction(({ h, f }) => document.querySelector(h)?.getAttribute('aria-expanded') === String(!f),
      { h: head, f: folded });
    assert.equal(await page.$eval(head, (el) => el.textContent.includes('Role · Ways · Boundaries')), folded);
    assert.match(await focused(), /data-cv-sectoggle=role/, `${JSON.stringify(key)} keeps the focus on the head`);
  }
});

test('the letters editor gives the focus back to its link however it closes, and stays narrow', { timeout: 60000 },
  async () => {
    await openProfile('atlas-prime');
    const link = '[data-icon-letters-open="atlas-prime"]';
    const field = '[data-icon-letters-input="atlas-prime"]';
    const closings = [
      ['Escape', () => page.press(field, 'Escape')],
      ['Cancel', () => page.click('[data-icon-letters-cancel="atlas-prime"]')],
      ['Enter', async () => { await page.fill(field, 'AX'); await page.press(field, 'Enter'); }],
      ['Save', async () => { await page.fill(field, 'AY'); await page.click('[data-icon-letters-save="atlas-prime"]'); }],
    ];
    for (const [way, close] of closings) {
      await page.click(link);
      await page.waitForFunction((f) => document.activeElement?.matches(f), field);
      const widths = await page.$eval(field, (input) => [input.getBoundingClientRect().width,
        input.closest('.prof-page, [data-prof-page]').getBoundingClientRect().width]);
      assert.ok(widths[0] < widths[1] / 3, `${way}: the field is ${widths[0]} px of ${widths[1]}`);
      await close();
      await page.waitForFunction((l) => document.activeElement?.matches(l), link, { timeout: 30000 });
    }
    await shows('ATLAS PRIME now shows AY on its icon.');
  });

test('every mark paints its structure lines and letters in the one line colour, in both themes', { timeout: 60000 },
  async () => {
    await openProfile('atlas-prime');
    try {
      for (const theme of ['light', 'dark']) {
        await inTheme(page, theme);
        const paints = await page.$$eval('.orvik-identity-mark--orvik', (marks) => ({
          lines: marks.map((mark) => getComputedStyle(mark.querySelector('.is-structure')).backgroundColor),
          letters: marks.flatMap((mark) => [...mark.querySelectorAll('.orvik-identity-letters')])
            .map((svg) => getComputedStyle(svg).fill),
        }));
        assert.ok(paints.lines.length > 0 && paints.letters.length > 0, theme);
        assert.deepEqual([...new Set([...paints.lines, ...paints.letters])], ['rgb(255, 249, 239)'], theme);
      }
    } finally {
      await page.emulateMedia({ colorScheme: null });
    }
  });
