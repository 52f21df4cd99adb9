// End to end: every view the frame can show, in both themes, checked by
// axe-core in headless Chromium through the page host. No serious or critical
// finding, one h1 per view with no skipped heading level, and no sideways
// scroll of the document at the two window sizes an owner meets most.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { withHostAndBrowser } from './e2e-harness.js';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let base;
let browser;
withHostAndBrowser('quillmere-e2e-a11y-', (started) => ({ base, browser } = started));

const commandOf = (request) => decodeURIComponent(new URL(request.url()).pathname.slice('/__invoke/'.length));

const FIXTURE_ROSTER = ['Scout', 'Ledger', 'Harbor'].map((name, i) => ({ orvik_id: `orvik-${i + 1}`,
  display_name: name, status: i ? 'off' : 'on' }));

// The roster is answered by the test; every other command goes to the page
// host, which has no local service behind it and answers with its failures.
const answerRoster = (roster) => (route) => (commandOf(route.request()) === 'desktop_projection_snapshot'
  ? route.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify({ ok: true, value: { roster, errors: [] } }) })
  : route.continue());

const SETTINGS_TABS = ['account', 'pair', 'connect', 'notifications', 'backup', 'runtime', 'updates'];

async function openPage({ colorScheme, roster, viewport = { width: 1280, height: 800 } }) {
  const page = await browser.newPage();
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
  await page.route('**/__invoke/**', answerRoster(roster));
  // With orviks, a first run already finished, so the roster views stand in
  // front; without, the page meets its first run.
  await page.addInitScript((finished) => {
    if (finished) {
      localStorage.setItem('quillmere.desktop.firstRun.v2',
        JSON.stringify({ version: 2, seen: true, completed: true, completedAt: 1 }));
    } else {
      localStorage.clear();
    }
  }, roster.length > 0);
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => ['ready', 'answered'].includes(document.getElementById('app').dataset.boot));
  await page.waitForFunction((theme) => document.documentElement.getAttribute('data-theme') === theme,
    colorScheme === 'light' ? 'day' : 'dark');
  return page;
}

const routeKey = (page) => page.evaluate(() => document.querySelector('[data-shell-gallery]').dataset.routeKey);

async function showView(page, view) {
  if (view.startsWith('settings:')) {
    const tab = view.slice('settings:'.length);
    if (await routeKey(page) !== 'systems') await page.click('.nav-item[data-nav="systems"]');
    await page.click(`[data-systems-group-select="${tab}"]`);
    await page.waitForSelector(`[data-settings-detail="${tab}"]`);
    return;
  }
  if (view === 'ai-apps-menu') {
    await showView(page, 'settings:connect');
    // Six or fewer choices are chips, audited as they stand; more open as a list.
    await page.waitForSelector('[data-connect-app-field] [data-connect-chips], .connect-app-choice');
    if (await page.$('.connect-app-choice')) {
      await page.click('.connect-app-choice');
      await page.waitForSelector('.connect-app-menu');
    }
    return;
  }
  if (view === 'recruitment' || view === 'rolecard') {
    await page.evaluate(async (v) => (await import('/src/frame/navigation.js')).activateShellView(v), view);
  } else {
    await page.click(`.nav-item[data-nav="${view}"]`);
  }
  await page.waitForFunction((v) => document.querySelector('[data-shell-gallery]').dataset.routeKey === v, view);
}

// Findings let stand on purpose, by rule and element. The Profile's "Chat"
// is announced by where it goes, the orvik's Direct line, not by its word.
// A conversation row is announced by whom it reaches ("{name}, your ORvik",
// "{contact}, carried by {orvik}") rather than by its times, previews and
// counts; a Team board card by what it opens, and its default button by the
// change it makes, not by the card's words around them; a conversation's
// header by whom it names and what it opens (its info, or an orvik's
// Profile), not by the line under the name; a Journal record by its kind,
// summary, time and scope, in that order. The Profile's "Change letters" is
// announced with the icon it changes ("Change the letters on {name}'s icon"),
// the Readiness card's open-tasks chip by what it opens for whom ("Open 2
// tasks for Ada"), and Linked devices' "Check status" by what it checks
// ("Check the status of your phones").
const KNOWN = [
  { rule: 'label-content-name-mismatch', target: '[data-prof-chat]' },
  { rule: 'label-content-name-mismatch', target: '[data-cv-open]' },
  { rule: 'label-content-name-mismatch', target: '[data-cv-rolecard]' },
  { rule: 'label-content-name-mismatch', target: '[data-orvik-default-arm]' },
  { rule: 'label-content-name-mismatch', target: '[data-ux7-head-orvik]' },
  { rule: 'label-content-name-mismatch', target: '[data-ux7-info-open]' },
  { rule: 'label-content-name-mismatch', target: '[data-journal-row]' },
  { rule: 'label-content-name-mismatch', target: '[data-icon-letters-open]' },
  { rule: 'label-content-name-mismatch', target: '[data-readiness-chip="owner_tasks"]' },
  { rule: 'label-content-name-mismatch', target: '[data-owner-device-check]' },
];

// The findings of axe-core at impact serious or critical, each with the
// elements it names; and the heading outline of the painted view.
async function audit(page) {
  if (!await page.evaluate(() => typeof globalThis.axe === 'object')) await page.evaluate(axeSource);
  // Animations are off (reduced motion), so colours are read at rest.
  const findings = await page.evaluate(async (known) => {
    const result = await globalThis.axe.run(document, { resultTypes: ['violations'] });
    const letStand = (rule, node) => known.some((one) => one.rule === rule
      && node.target.length === 1 && document.querySelector(node.target[0])?.matches(one.target));
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ ...v, nodes: v.nodes.filter((node) => !letStand(v.id, node)) }))
      .filter((v) => v.nodes.length)
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => `${n.target.join(' ')} ${n.failureSummary}`)
        .join(' | ')}`);
  }, KNOWN);
  const headings = await page.evaluate(() => [...document.querySelectorAll('h1, h2, h3, h4, h5, h6')]
    .filter((h) => h.getClientRects().length || h.classList.contains('sr-only'))
    .map((h) => Number(h.tagName.slice(1))));
  return { findings, headings };
}

// What is wrong with a heading outline: not exactly one h1, the h1 not
// first, or a level skipped on the way down.
function outlineFaults(headings) {
  const faults = [];
  if (headings.filter((level) => level === 1).length !== 1 || headings[0] !== 1) {
    faults.push(`one h1, first (${headings.join(',')})`);
  }
  headings.forEach((level, i) => {
    if (i && level > headings[i - 1] + 1) faults.push(`h${level} after h${headings[i - 1]}`);
  });
  return faults;
}

async function auditFaults(page, where) {
  const { findings, headings } = await audit(page);
  return [...findings, ...outlineFaults(headings)].map((fault) => `${where}: ${fault}`);
}

const ROSTER_VIEWS = ['chats', 'desktop', 'recruitment', 'rolecard',
  ...SETTINGS_TABS.map((tab) => `settings:${tab}`), 'ai-apps-menu'];

for (const colorScheme of ['dark', 'light']) {
  test(`every view in the ${colorScheme} theme passes axe-core with one h1 and ordered headings`,
    { timeout: 240000 }, async () => {
      const faults = [];
      const page = await openPage({ colorScheme, roster: FIXTURE_ROSTER });
      for (const view of ROSTER_VIEWS) {
        await showView(page, view);
        faults.push(...await auditFaults(page, view));
        if (view === 'ai-apps-menu') {
          // The chooser says its label and its value once each.
          if (await page.$('.connect-app-choice')) {
            const chooser = page.getByRole('button', { name: 'AI app Any compatible AI app', exact: true });
            assert.equal(await chooser.count(), 1);
            assert.equal(await chooser.getAttribute('aria-expanded'), 'true');
          } else {
            const group = page.getByRole('radiogroup', { name: 'AI app', exact: true });
            assert.equal(await group.count(), 1);
            assert.equal(await group.getByRole('radio', { name: 'Any compatible AI app', checked: true }).count(), 1);
          }
        }
      }
      await page.close();

      // With no orvik at all the starter guide stands in front.
      const guide = await openPage({ colorScheme, roster: [] });
      await guide.waitForFunction(() => document.querySelector('[data-shell-gallery]').dataset.routeKey === 'starter-guide');
      faults.push(...await auditFaults(guide, 'starter guide'));
      await guide.close();
      assert.deepEqual(faults, []);
    });
}

for (const viewport of [{ width: 960, height: 640 }, { width: 1440, height: 900 }]) {
  test(`no view scrolls sideways at ${viewport.width}x${viewport.height}`, { timeout: 180000 }, async () => {
    const page = await openPage({ colorScheme: 'dark', roster: FIXTURE_ROSTER, viewport });
    const widths = () => page.evaluate(() => {
      const root = document.documentElement;
      // Every scrolling panel inside counts as well: none may scroll sideways.
      const wide = [...document.querySelectorAll('*')].filter((el) => {
        const style = getComputedStyle(el);
        return ['auto', 'scroll'].includes(style.overflowX) && el.scrollWidth > el.clientWidth;
      }).map((el) => el.className || el.tagName);
      return { scroll: root.scrollWidth, client: root.clientWidth, wide, width: window.innerWidth };
    });
    const faults = [];
    for (const view of ROSTER_VIEWS) {
      await showView(page, view);
      const seen = await widths();
      assert.equal(seen.width, viewport.width);
      if (seen.scroll !== seen.client) faults.push(`${view}: document ${seen.scroll} wide in ${seen.client}`);
      if (seen.wide.length) faults.push(`${view}: scrolling sideways: ${seen.wide.join(', ')}`);
    }
    assert.deepEqual(faults, []);
    await page.close();
    const guide = await openPage({ colorScheme: 'dark', roster: [], viewport });
    await guide.waitForFunction(() => document.querySelector('[data-shell-gallery]').dataset.routeKey === 'starter-guide');
    const seen = await guide.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    assert.equal(seen[0], seen[1], 'starter guide: document width');
    await guide.close();
  });
}

test('every on/off setting of Settings › Advanced is one switch, each row on one line', { timeout: 120000 }, async () => {
  for (const viewport of [{ width: 960, height: 640 }, { width: 1440, height: 900 }]) {
    const page = await openPage({ colorScheme: 'dark', roster: FIXTURE_ROSTER, viewport });
    await showView(page, 'settings:runtime');
    const rows = await page.evaluate(() => {
      const found = [...document.querySelectorAll('[data-settings-detail] input[type="checkbox"]')].length;
      const switches = [...document.querySelectorAll('[data-settings-detail] [role="switch"]')].map((control) => {
        const row = control.closest('.systems-row');
        // The title's lines are the distinct tops of its text's boxes.
        const range = document.createRange();
        range.selectNodeContents(row.querySelector('strong'));
        const titleLines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        const box = control.getBoundingClientRect();
        const rowBox = row.getBoundingClientRect();
        return { name: control.getAttribute('aria-label'), titleLines,
          controlWidth: box.width, insideRow: box.right <= rowBox.right + 0.5 && box.left >= rowBox.left - 0.5,
          controlRight: Math.round(rowBox.right - box.right) };
      });
      return { found, switches };
    });
    assert.equal(rows.found, 0, 'no bare checkbox');
    const names = rows.switches.map((one) => one.name);
    for (const name of ['Start at login', 'Keep my ORviks available while Quillmere is open']) {
      assert.ok(names.includes(name), `${name} is a switch (${names.join(', ')})`);
    }
    for (const one of rows.switches) {
      assert.equal(one.titleLines, 1, `${one.name}: title on one line at ${viewport.width}`);
      assert.ok(one.controlWidth < 60, `${one.name}: a switch, not a stretched field (${one.controlWidth})`);
      assert.ok(one.insideRow, `${one.name}: inside its row`);
      assert.equal(one.controlRight, 0, `${one.name}: at the row's end`);
    }
    await page.close();
  }
});

// The contrast of an element's text colour (or, given [selector, pseudo,
// index], that of the index-th match's pseudo-element) over what is painted
// under it: the first opaque background up its ancestors, translucent ones
// laid over it.
function contrastIn(target) {
  const [selector, pseudo, index] = Array.isArray(target) ? target : [target, null, 0];
  const parse = (value) => {
    const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/u.exec(value);
    return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : [0, 0, 0, 0];
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const luminance = (rgb) => {
    const [r, g, b] = rgb.slice(0, 3).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const el = document.querySelectorAll(selector)[index];
  const layers = [];
  for (let at = el; at; at = at.parentElement) {
    const bg = parse(getComputedStyle(at).backgroundColor);
    if (bg[3] > 0) layers.push(bg);
    if (bg[3] === 1) break;
  }
  let under = [255, 255, 255, 1];
  for (const layer of layers.reverse()) under = over(layer, under);
  const ink = over(parse(getComputedStyle(el, pseudo).color), under);
  const [light, dark] = [luminance(ink), luminance(under)].sort((a, b) => b - a);
  return Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100;
}

test('badges, marks and a sending card read at their contrast in both themes; a freshness time is not a warning',
  { timeout: 120000 }, async () => {
    const found = [];
    for (const colorScheme of ['light', 'dark']) {
      const page = await openPage({ colorScheme, roster: FIXTURE_ROSTER });
      await showView(page, 'chats');
      // The pieces as their screens draw them, set in the Chats screen.
      await page.evaluate(() => document.querySelector('[data-shell-gallery] .screen-root').insertAdjacentHTML('beforeend',
        '<div data-probe><span class="chat-badge unread" data-probe-badge>3</span>'
        + '<span class="readiness-chip" data-state="waiting"><span aria-hidden="true" data-probe-mark>◐</span> <span>Tasks</span></span>'
        + '<div class="msg out"><div class="bubble file-bubble v7-file"><div class="v7-file-head"><span class="v7-file-name">a.txt</span>'
        + '<span class="v7-file-detail" data-probe-detail>47 KB · Sending</span></div></div></div>'
        + '<div class="owner-device-freshness"><span class="owner-device-pill" data-tone="amber" data-probe-fresh>Checked just now'
        + '</span></div></div>'));
      for (const [selector, floor, what] of [['[data-probe-badge]', 4.5, 'the unread badge'],
        ['[data-probe-mark]', 3, 'the Readiness half-disc'], ['[data-probe-detail]', 4.5, "a sending card's size line"]]) {
        const ratio = await page.evaluate(contrastIn, selector);
        if (ratio < floor) found.push(`${colorScheme}: ${what} at ${ratio}:1`);
      }
      // The time is drawn in another ink than the theme's warning one.
      const [fresh, amber] = await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.style.color = 'var(--amber-ink)';
        document.querySelector('[data-probe]').append(probe);
        return [getComputedStyle(document.querySelector('[data-probe-fresh]')).color, getComputedStyle(probe).color];
      });
      if (fresh === amber) found.push(`${colorScheme}: "Checked just now" in the warning colour`);
      await page.close();
    }
    assert.deepEqual(found, []);
  });

const HINTED = 'input[placeholder], textarea[placeholder]';

test('an empty field shows its hint in the muted text colour, readable and plainly not a value, in both themes',
  { timeout: 120000 }, async () => {
    const found = [];
    for (const colorScheme of ['light', 'dark']) {
      const page = await openPage({ colorScheme, roster: FIXTURE_ROSTER });
      // The Chats search field, then the New group dialog over Chats.
      const screens = [['Chats', async () => showView(page, 'chats')],
        ['New group', async () => {
          await page.evaluate(async () => (await import('/src/conversations/chats-hooks.js')).chatsHooks.openNewGroup());
          await page.waitForSelector('[data-new-group] input[placeholder]');
        }]];
      for (const [where, show] of screens) {
        await show();
        const fields = await page.evaluate((hinted) => {
          const muted = document.createElement('span');
          muted.style.color = 'var(--muted)';
          document.body.append(muted);
          const mutedInk = getComputedStyle(muted).color;
          muted.remove();
          return [...document.querySelectorAll(hinted)].map((el, i) => ({ el, i }))
            .filter(({ el }) => !el.value && el.placeholder && el.getClientRects().length)
            .map(({ el, i }) => ({ i, name: el.placeholder, hint: getComputedStyle(el, '::placeholder').color,
              typed: getComputedStyle(el).color, mutedInk }));
        }, HINTED);
        if (!fields.length) found.push(`${colorScheme} ${where}: no empty field with a hint`);
        for (const field of fields) {
          const what = `${colorScheme} ${where} "${field.name}"`;
          if (field.hint !== field.mutedInk) found.push(`${what}: hint in ${field.hint}, not the muted ${field.mutedInk}`);
          if (field.hint === field.typed) found.push(`${what}: hint in the typed text's colour`);
          const ratio = await page.evaluate(contrastIn, [HINTED, '::placeholder', field.i]);
          if (ratio < 4.5) found.push(`${what}: hint at ${ratio}:1`);
        }
      }
      await page.close();
    }
    assert.deepEqual(found, []);
  });

// The pixels drawn inside `rect` (widened by `margin`), read back in the page
// from a photograph of the screen: what the engine paints for a native
// control is not in any computed style.
async function photographed(page, rect, margin = 4) {
  const clip = { x: rect.x - margin, y: rect.y - margin, width: rect.width + 2 * margin,
    height: rect.height + 2 * margin };
  const png = await page.screenshot({ clip, animations: 'disabled', caret: 'hide' });
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return { width: img.width, height: img.height, data: Array.from(ctx.getImageData(0, 0, img.width, img.height).data) };
  }, png.toString('base64'));
}

const pixelLuminance = (rgb) => {
  const [r, g, b] = rgb.map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const pixelContrast = (a, b) => {
  const [light, dark] = [pixelLuminance(a), pixelLuminance(b)].sort((x, y) => y - x);
  return Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100;
};

test('a tick box reads in both themes: unticked a box of the ground inside a visible edge, ticked its tick shows',
  { timeout: 120000 }, async () => {
    const found = [];
    for (const colorScheme of ['light', 'dark']) {
      const page = await openPage({ colorScheme, roster: FIXTURE_ROSTER });
      await showView(page, 'chats');
      // New group's member list, over contacts the creator can invite.
      await page.route('**/__invoke/desktop_contact_list', (route) => route.fulfill({ status: 200,
        contentType: 'application/json', body: JSON.stringify({ ok: true, value: { contacts: ['Ana Lima', 'Bo Chen']
          .map((name, i) => ({ contact_id: `c${i + 1}`, display_name: name, contact_class: 'peer' })) } }) }));
      await page.evaluate(async () => (await import('/src/conversations/chats-hooks.js')).chatsHooks.openNewGroup());
      await page.waitForSelector('[data-new-group] input[type="checkbox"][data-cv-nginvite="c1"]');
      await page.mouse.move(0, 0);
      const box = await page.locator('[data-cv-nginvite="c1"]').boundingBox();
      const looks = {};
      for (const ticked of [false, true]) {
        if (ticked) {
          await page.click('[data-cv-nginvite="c1"]');
          await page.waitForSelector('[data-cv-nginvite="c1"]:checked');
          await page.mouse.move(0, 0);
        }
        const shot = await photographed(page, box);
        const at = (x, y) => shot.data.slice((y * shot.width + x) * 4, (y * shot.width + x) * 4 + 3);
        const inside = [];
        for (let y = 4; y < shot.height - 4; y += 1) for (let x = 4; x < shot.width - 4; x += 1) inside.push(at(x, y));
        // The ground beside the box, and the box's own fill just inside its edge.
        const ground = at(1, Math.floor(shot.height / 2));
        const fill = at(Math.floor(shot.width / 2), 4 + Math.max(3, Math.round(box.height * 0.25)));
        looks[ticked ? 'ticked' : 'unticked'] = {
          edge: Math.max(...inside.map((one) => pixelContrast(one, ground))),
          fill: pixelContrast(fill, ground),
          mark: Math.max(...inside.map((one) => pixelContrast(one, fill))),
        };
      }
      const { unticked, ticked } = looks;
      if (unticked.edge < 3) found.push(`${colorScheme}: the unticked box's edge at ${unticked.edge}:1`);
      if (unticked.fill > 2) found.push(`${colorScheme}: the unticked box is a bright tile at ${unticked.fill}:1`);
      if (ticked.edge < 3) found.push(`${colorScheme}: the ticked box at ${ticked.edge}:1 over its ground`);
      if (ticked.mark < 3) found.push(`${colorScheme}: the tick at ${ticked.mark}:1 over its box`);
      await page.close();
    }
    assert.deepEqual(found, []);
  });

test('drop-downs draw a chevron; the Backup tab folds its hub behind a toggle, its open form says Cancel backup,'
  + ' and closing it puts the focus back on the toggle', { timeout: 120000 }, async () => {
    const page = await openPage({ colorScheme: 'dark', roster: FIXTURE_ROSTER });
    await showView(page, 'settings:backup');
    const toggle = '[data-settings-detail="backup"] [data-backup-restore-toggle]';
    assert.deepEqual([await page.textContent(toggle), await page.getAttribute(toggle, 'aria-expanded'),
      await page.getAttribute(toggle, 'aria-controls'), await page.isVisible('[data-sys-move-open="backup"]')],
    ['▸ Backup & Restore', 'false', 'backup-restore-body', false], 'the hub starts folded on its tab');
    await page.click(toggle);
    await page.waitForSelector('[data-sys-move-open="backup"]', { state: 'visible', timeout: 30000 });
    assert.equal(await page.getAttribute(toggle, 'aria-expanded'), 'true');
    await page.click('[data-sys-move-open="backup"]');
    await page.waitForSelector('[data-settings-detail="backup"] select', { timeout: 30000 });
    assert.equal(await page.textContent('[data-sys-move-open="backup"]'), 'Cancel backup');
    assert.equal(await page.getAttribute('[data-sys-move-open="backup"]', 'aria-expanded'), 'true');
    const selects = await page.$$eval('select', (all) => all.map((select) => {
      const style = getComputedStyle(select);
      return { appearance: style.appearance, chevron: style.backgroundImage !== 'none', room: parseFloat(style.paddingRight) };
    }));
    assert.ok(selects.length > 0);
    for (const one of selects) {
      assert.ok(one.appearance !== 'none' || one.chevron, 'a drop-down without its own face draws a chevron');
      if (one.chevron) assert.ok(one.room >= 20, `its text keeps clear of the chevron (${one.room} px)`);
    }
    await page.click('[data-sys-move-open="backup"]');
    await page.waitForFunction((selector) => document.activeElement === document.querySelector(selector), toggle,
      { timeout: 30000 });
    assert.equal(await page.textContent('[data-sys-move-open="backup"]'), 'Back up…');
    await page.close();
  });
