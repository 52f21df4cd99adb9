// End to end in headless Chromium through the page host: a chip or a toggle
// that cannot be pressed reads as unavailable in both themes. Its ink is
// not the ink it has when it can be pressed, it still reads at 4.5:1 or
// more, and hovering it lights nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { animationFrames, faintTexts, inTheme, openReadyPage, withHostAndBrowser } from './e2e-harness.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-disabled-chips-', (started) => ({ base, browser } = started));

// [name, the control's markup without its disabled attribute]
const CONTROLS = [
  ['chip', '<button type="button" class="chip">Pim</button>'],
  ['chosen chip (on)', '<button type="button" class="chip on">Pim</button>'],
  ['chosen chip (pressed)', '<button type="button" class="chip" aria-pressed="true">Pim</button>'],
  ['connect chip', '<button type="button" class="connect-chip" role="radio" aria-checked="false">Pim</button>'],
  ['chosen connect chip', '<button type="button" class="connect-chip" role="radio" aria-checked="true">Pim</button>'],
];

test('disabled chips and toggles read as unavailable yet at 4.5:1 in both themes', { timeout: 90000 }, async () => {
  const page = await openReadyPage(browser, base);
  await page.evaluate((controls) => {
    const modal = document.createElement('div');
    modal.className = 'modal';
    modal.dataset.testControls = '';
    modal.innerHTML = controls.map(([name, markup], index) => `<div data-row="${index}">${markup}${
      markup.replace('<button ', '<button disabled ')}</div>`).join('')
      + '<div data-toggles><button type="button" class="toggle on" role="switch" aria-checked="true"></button>'
      + '<button type="button" class="toggle on" role="switch" aria-checked="true" disabled></button></div>';
    document.body.append(modal);
  }, CONTROLS);

  const found = [];
  for (const colorScheme of ['light', 'dark']) {
    await inTheme(page, colorScheme);
    for (const [index, [name]] of CONTROLS.entries()) {
      const disabled = page.locator(`[data-test-controls] [data-row="${index}"] button:disabled`);
      const before = await disabled.evaluate((el) => getComputedStyle(el).backgroundColor);
      await disabled.hover({ force: true });
      await animationFrames(page);
      const drawn = await page.$eval(`[data-test-controls] [data-row="${index}"]`, (row) => {
        const [enabled, off] = row.querySelectorAll('button');
        return { enabled: getComputedStyle(enabled).color, off: getComputedStyle(off).color,
          background: getComputedStyle(off).backgroundColor };
      });
      if (drawn.off === drawn.enabled) found.push(`${colorScheme} ${name}: disabled ink ${drawn.off} is the enabled ink`);
      if (drawn.background !== before) found.push(`${colorScheme} ${name}: hover lights it (${before} to ${drawn.background})`);
      await page.mouse.move(0, 0);
    }
    for (const faint of await faintTexts(page, '[data-test-controls]')) found.push(`${colorScheme}: ${faint}`);
    const toggles = await page.$$eval('[data-test-controls] [data-toggles] button', (buttons) =>
      buttons.map((el) => `${getComputedStyle(el).opacity} ${getComputedStyle(el).borderStyle}`));
    if (toggles[0] === toggles[1]) found.push(`${colorScheme} toggle: disabled drawn as enabled (${toggles[1]})`);
  }
  assert.deepEqual(found, []);
  await page.close();
});
