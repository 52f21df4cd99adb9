// End to end: the install banner of an unpacked copy whose move into the
// Applications folder fails, in headless Chromium through the page host run
// from ~/Downloads/Quillmere. ~/Applications is a plain file, so the move
// cannot make its folder and the banner says so under its text; that line
// is read at its contrast in both themes, over the banner as it is painted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, makeScratchHome, openReadyPage, placeAppCopy, removeScratch, startHost, stopChildren } from './e2e-harness.js';

let scratch;
let home;
let host;
let base;
let browser;

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-install-banner-', ['.quillmere']));
  writeFileSync(path.join(home, 'Applications'), 'not a folder\n');
  const executable = placeAppCopy(path.join(home, 'Downloads', 'Quillmere'));
  ({ child: host, base } = await startHost(home, { executable }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  removeScratch(scratch);
});

// The contrast of the element's text over what is painted under it: the
// first opaque background up its ancestors, translucent ones laid over it.
// Colours come as the engine computes them, rgb() or color(srgb …) for a mix.
function contrastOf(selector) {
  const parse = (value) => {
    const rgb = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/u.exec(value);
    if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), rgb[4] === undefined ? 1 : Number(rgb[4])];
    const srgb = /color\(srgb\s+([\d.e-]+)\s+([\d.e-]+)\s+([\d.e-]+)(?:\s*\/\s*([\d.]+))?\)/u.exec(value);
    if (srgb) {
      return [Number(srgb[1]) * 255, Number(srgb[2]) * 255, Number(srgb[3]) * 255,
        srgb[4] === undefined ? 1 : Number(srgb[4])];
    }
    throw new Error(`a colour this test cannot read: ${value}`);
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const luminance = (rgb) => {
    const [r, g, b] = rgb.slice(0, 3).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const el = document.querySelector(selector);
  const layers = [];
  for (let at = el; at; at = at.parentElement) {
    const bg = parse(getComputedStyle(at).backgroundColor);
    if (bg[3] > 0) layers.push(bg);
    if (bg[3] === 1) break;
  }
  let under = [255, 255, 255, 1];
  for (const layer of layers.reverse()) under = over(layer, under);
  const ink = over(parse(getComputedStyle(el).color), under);
  const [light, dark] = [luminance(ink), luminance(under)].sort((a, b) => b - a);
  return { ratio: Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100, opacity: getComputedStyle(el).opacity,
    size: getComputedStyle(el).fontSize };
}

test("a failed move's line reads at 4.5:1 under the banner's text in both themes", { timeout: 120000 }, async () => {
  const page = await openReadyPage(browser, base);
  await page.waitForSelector('[data-install-banner="move"] [data-install-move]:not([disabled])', { timeout: 30000 });
  await page.click('[data-install-move]');
  const line = '[data-install-banner="move"] .install-banner-error';
  await page.waitForSelector(line, { timeout: 30000 });
  assert.match(await page.textContent(line), /couldn't move itself automatically/);
  const found = {};
  for (const [colorScheme, theme] of [['light', 'day'], ['dark', 'dark']]) {
    await page.emulateMedia({ colorScheme });
    await page.waitForFunction((wanted) => document.documentElement.getAttribute('data-theme') === wanted, theme);
    const measured = await page.evaluate(contrastOf, line);
    assert.equal(measured.opacity, '1');
    found[colorScheme] = measured.ratio >= 4.5 ? 'readable' : `${measured.ratio}:1 at ${measured.size}`;
    if (process.env.QUILLMERE_SCREENSHOT_DIR) {
      await page.locator('[data-install-banner="move"]').screenshot({
        path: path.join(process.env.QUILLMERE_SCREENSHOT_DIR, `install-banner-${colorScheme}.png`) });
    }
  }
  assert.deepEqual(found, { light: 'readable', dark: 'readable' });
  await page.close();
});
