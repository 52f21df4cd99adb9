// End to end: the Chats controls that lead to an orvik's Profile, in
// headless Chromium through the page host and the real command handler,
// against stand-in daemons serving Pim (o1) and Rue (o2): the Direct line
// row's "More actions" items Contacts, Activity and Always-allowed actions,
// the line head's avatar, and the New menu's New contact with its pick of
// an orvik. Each lands on its Profile tab, with its section drawn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, makeScratchHome, openDirectLine, openReadyPage, removeScratch, startStandinRoster, stopChildren } from './e2e-harness.js';

let scratch;
let host;
let daemons = [];
let browser;
let page;

before(async () => {
  let home;
  let base;
  ({ scratch, home } = makeScratchHome('quillmere-line-profile-', ['.quillmere']));
  ({ host, base, daemons } = await startStandinRoster(home, [['o1', 'Pim'], ['o2', 'Rue']]));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1440, height: 900 } });
  page = await openReadyPage(browser, base);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

const showDirectLine = (orvikId) => openDirectLine(page, orvikId);

async function fromRowMenu(item) {
  await showDirectLine('o1');
  await page.click('[data-ux7-rowmenu="dl:o1"]');
  await page.click(`.ctx-menu [${item}]`);
}

test('each control that opens a Profile lands on its orvik\'s tab and section', { timeout: 180000 }, async () => {
  const cases = [
    ['More actions › Contacts', () => fromRowMenu('data-cv-rowcontacts'), 'o1', 'contacts', 'prof-nc'],
    ['More actions › Activity', () => fromRowMenu('data-cv-rowactivity'), 'o1', 'records', 'prof-recording'],
    ['More actions › Always-allowed actions', () => fromRowMenu('data-cv-rowrules'), 'o1', 'records', 'prof-rules'],
    ['the line head\'s avatar', async () => {
      await showDirectLine('o1');
      await page.click('[data-ux7-head-orvik="o1"]');
    }, 'o1', 'overview', 'prof-readiness'],
    ['New › New contact › Rue', async () => {
      await showDirectLine('o1');
      await page.click('.list-new-anchor [data-ux7-new]');
      await page.click('[data-ux7-new-menu] [data-ux7-new-item="contact"]');
      await page.click('[data-ux7-new-menu] [data-ux7-new-contact-for="o2"]');
    }, 'o2', 'contacts', 'prof-nc'],
  ];
  for (const [name, press, orvikId, tab, section] of cases) {
    await press();
    await page.waitForFunction(([wanted, id]) => document.querySelector(`#prof-tab-${wanted}`)?.getAttribute('aria-selected')
      === 'true' && document.getElementById(id) !== null, [tab, section], { timeout: 30000 })
      .catch(async () => {
        const seen = await page.evaluate(async () => {
          const { state } = await import('/src/core/app-state.js');
          return JSON.stringify({ view: state.view, sel: state.selectedOrvikId, tab: state.prof?.tab,
            menu: document.querySelector('.ctx-menu')?.outerHTML?.slice(0, 1500) });
        });
        assert.fail(`${name}: the ${tab} tab with #${section} never showed: ${seen}`);
      });
    const landed = await page.evaluate(async () => {
      const { state } = await import('/src/core/app-state.js');
      return { view: state.view, orvikId: state.selectedOrvikId, tab: state.prof?.tab };
    });
    assert.deepEqual(landed, { view: 'rolecard', orvikId, tab }, name);
  }
});
