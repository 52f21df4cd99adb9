// End to end in headless Chromium through the page host: the orvik chip a
// connection-request row draws names the orvik at 4.5:1 or more in every
// identity hue, on a plain and on a selected row, in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { faintTexts, inTheme, openReadyPage, withHostAndBrowser } from './e2e-harness.js';

let base;
let browser;
withHostAndBrowser('quillmere-e2e-id-chips-', (started) => ({ base, browser } = started));

test('an orvik chip reads at 4.5:1 in every hue on plain and selected rows, light and dark', { timeout: 90000 }, async () => {
  const page = await openReadyPage(browser, base);
  const hues = await page.evaluate(async () => {
    const { v6IdChip } = await import('/src/conversations/orvik-chip.js');
    const { IDENTITY_HUES, identityHue } = await import('/src/core/identity-hue.js');
    // One orvik id for each hue: the hue follows from the id alone.
    const idFor = new Map();
    for (let n = 0; idFor.size < IDENTITY_HUES.length && n < 10000; n += 1) {
      const id = `orvik-${n}`;
      if (!idFor.has(identityHue(id))) idFor.set(identityHue(id), id);
    }
    const holder = document.createElement('div');
    holder.className = 'chat-list';
    holder.dataset.testChips = '';
    holder.innerHTML = [...idFor.values()].flatMap((id) => ['', ' sel'].map((sel) =>
      `<div class="chat-row${sel}"><span class="chat-row-main">${v6IdChip(id)}</span></div>`)).join('');
    document.body.append(holder);
    return [...idFor.keys()].sort();
  });
  assert.deepEqual(hues, ['amber', 'blue', 'rose', 'teal', 'violet'], 'a chip of every hue is drawn');

  const found = [];
  for (const colorScheme of ['light', 'dark']) {
    await inTheme(page, colorScheme);
    for (const faint of await faintTexts(page, '[data-test-chips]')) found.push(`${colorScheme}: ${faint}`);
  }
  assert.deepEqual(found, []);
  await page.close();
});
