// By-hand bench of one orvik's contact list of 2,000 contacts, through the
// page host and the real command handler against the stand-in daemon:
//   1. desktop_contact_list from the page, answer in hand;
//   2. that answer into the page's contact cache and the one Chats repaint
//      it causes (the list showing the orvik's 2,000 conversations).
// Prints the median and p90 of each in milliseconds.
//
//   QUILLMERE_BIN_DIR=build/bin node bench/contact_list_bench.mjs [-n rounds]
import { makeScratchHome, removeScratch, stopChildren } from '../web/test/e2e-harness.js';
import { killStandins, seedOrvik, startPage } from '../web/test/contacts-fixture.js';
import { median, p90, parseArgs, sized } from './page_bench_kit.mjs';

const COUNT = sized(2000, 100);
const { rounds } = parseArgs(process.argv.slice(2), 20);
const { scratch, home } = makeScratchHome('quillmere-contact-bench-', ['.quillmere']);
let host;
let browser;
try {
  seedOrvik(home, { contacts: Array.from({ length: COUNT }, (_, i) => ({
    contact_id: `c${i}`, name: `Contact ${i}`, name_source: 'peer_display_name', note: i % 10 === 0 ? 'met at the fair' : null,
  })) });
  let page;
  ({ host, browser, page } = await startPage(scratch, home));
  await page.waitForSelector('[data-rail-orvik="o1"]', { timeout: 60000 });
  await page.click('[data-rail-orvik="o1"]');
  await page.waitForSelector(`[data-cv-row="c:o1:c${COUNT - 1}"]`, { timeout: 60000 });
  const timings = await page.evaluate(async ({ rounds: n, count }) => {
    const { desktopContactList } = await import('/src/core/projection-api.js');
    const { createContactsCache } = await import('/src/conversations/contacts-cache.js');
    const { state } = await import('/src/core/app-state.js');
    const { render } = await import('/src/frame/frame.js');
    let answer = null;
    const cache = createContactsCache({ state, contactList: async () => answer, paint: render });
    const command = [];
    const repaint = [];
    for (let round = 0; round < n; round += 1) {
      const t0 = performance.now();
      answer = await desktopContactList('o1');
      command.push(performance.now() - t0);
      if (answer.contacts.length !== count) throw new Error(`expected ${count} contacts, got ${answer.contacts.length}`);
      // Each round names one contact anew, so the repaint has a change to draw.
      answer.contacts[round % answer.contacts.length] = { ...answer.contacts[round % answer.contacts.length], name: `Renamed ${round}` };
      const t1 = performance.now();
      await cache.loadContacts('o1', true);
      repaint.push(performance.now() - t1);
    }
    return { command, repaint };
  }, { rounds, count: COUNT });
  const line = (label, list) => `${label}: median ${median(list).toFixed(1)} ms, p90 ${p90(list).toFixed(1)} ms`;
  console.log(`contacts ${COUNT}, rounds ${rounds}`);
  console.log(line('desktop_contact_list', timings.command));
  console.log(line('cache update and one Chats repaint', timings.repaint));
} finally {
  if (browser) await browser.close();
  await stopChildren([host]);
  killStandins(home);
  removeScratch(scratch);
}
