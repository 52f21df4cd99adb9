#!/usr/bin/env node
// The Share picker of an orvik with 2,000 contacts and 200 groups, and the
// reads a burst of landed-file events costs, in headless Chromium, run by
// hand:
//
//   node bench/share_picker_bench.mjs [-n rounds] [<checkout>]
//
// The checkout's web/ folder is served from a local port. Each round builds
// the selector and the modal's markup from fresh contact and room answers
// and paints it the way the page paints a region it has not drawn before,
// then forces a layout, then waits for the next painted frame. Printed:
// median and p90 in ms against a budget of 50 ms, to the layout and to the
// frame, and the selector alone. Then 500 file activity events over 20
// contacts arrive one per millisecond on a hand-moved clock; printed: the
// windows fired and the reads they asked for (summaries, histories, file
// histories), against at most one read set per contact per window.
import { median, p90, parseArgs, sized, withBenchPage } from './page_bench_kit.mjs';

const CONTACTS = sized(2_000, 100);
const GROUPS = sized(200, 10);
const BUDGET_MS = 50;
const EVENTS = sized(500, 20);
const EVENT_CONTACTS = 20;

async function run({ rounds, counts }) {
  const { state } = await import('/src/core/app-state.js');
  const { shareEnv, openSharePick, chatSharePickModal, chatShareContext } = await import('/src/transfers/share-picker.js');
  const { buildShareSelector } = await import('/src/core/share-selector-model.js');
  const { patchStableRegion } = await import('/src/frame/dom-morph.js');
  const { installFileActivityRefresh } = await import('/src/transfers/file-activity-refresh.js');
  state.projection = { ...(state.projection ?? {}), roster: [{ orvik_id: 'nova', codename: 'Nova', display_name: 'Nova',
    quillmere_id: 'Q-NOVA' }] };
  const contacts = () => Array.from({ length: counts.contacts }, (_, i) => ({ contact_id: `c-${i}`, name: `Contact ${i}`,
    contact_class: i === 7 ? 'service_account' : 'person' }));
  const rooms = () => Array.from({ length: counts.groups }, (_, i) => ({ groupId: `g-${i}`, name: `Room ${i}`,
    myBots: ['nova'] }));
  let contactAnswer = contacts();
  let roomAnswer = rooms();
  Object.assign(shareEnv, { render: () => {}, contactRowsOf: () => contactAnswer, loadContactList: () => {},
    groupRooms: () => roomAnswer });
  openSharePick({ kind: 'file', name: 'report.pdf', identity: 'nova', transferId: 't1' });
  let host = document.createElement('div');
  document.body.append(host);
  const whole = [];
  const framed = [];
  const selector = [];
  const markup = [];
  for (let round = 0; round < rounds + 3; round += 1) {
    // Fresh answers each round, as new reads would bring.
    contactAnswer = contacts();
    roomAnswer = rooms();
    const start = performance.now();
    const view = buildShareSelector(state.chats.sharePick, chatShareContext('nova', true));
    const built = performance.now() - start;
    void view;
    const html = chatSharePickModal();
    const drawn = performance.now() - start;
    // A new element each round: nothing of the last round's rows is reused.
    const fresh = document.createElement('div');
    host.replaceWith(fresh);
    host = fresh;
    patchStableRegion(host, html);
    void host.offsetHeight;
    const laidOut = performance.now() - start;
    // Rows laid out lazily show up only at the next frame, so the time to
    // that frame is what the owner waits for.
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    if (round >= 3) {
      whole.push(laidOut);
      framed.push(performance.now() - start);
      selector.push(built);
      markup.push(drawn);
    }
  }
  const buttons = host.querySelectorAll('[data-share-target]').length;
  // The open picker painted again after fresh answers, as a read coming back repaints it.
  const repaint = [];
  for (let round = 0; round < rounds + 3; round += 1) {
    contactAnswer = contacts();
    roomAnswer = rooms();
    const start = performance.now();
    buildShareSelector(state.chats.sharePick, chatShareContext('nova', true));
    patchStableRegion(host, chatSharePickModal());
    void host.offsetHeight;
    if (round >= 3) repaint.push(performance.now() - start);
  }

  // The burst: the hand-moved clock fires each window when its time comes.
  let now = 0;
  const timers = new Map();
  let seq = 0;
  const tally = { summaries: 0, history: 0, files: 0, groupCards: 0, windows: 0 };
  state.view = 'chats';
  state.chats.selected = 'c:nova:c-3';
  const { onFileActivity } = installFileActivityRefresh({
    setTimer: (fn, ms) => { seq += 1; timers.set(seq, { at: now + ms, fn }); return seq; },
    clearTimer: (id) => timers.delete(id),
    reads: {
      summaries: () => { tally.summaries += 1; tally.windows += 1; },
      history: () => { tally.history += 1; },
      files: () => { tally.files += 1; },
      phoneShown: () => false,
      groupCards: () => { tally.groupCards += 1; },
    },
  });
  const runDue = () => {
    for (const [id, timer] of [...timers].sort((a, b) => a[1].at - b[1].at)) {
      if (timer.at > now) break;
      timers.delete(id);
      timer.fn();
    }
  };
  for (let i = 0; i < counts.events; i += 1) {
    now = i;
    runDue();
    onFileActivity('nova', { orvikId: 'nova', contactId: `c-${i % counts.eventContacts}`, groupId: '', revision: i + 1,
      occurredAt: 0 });
  }
  now += 1_000;
  runDue();
  return { whole, framed, repaint, selector, markup, buttons, tally, spanMs: counts.events };
}

async function main() {
  const { rounds, root } = parseArgs(process.argv.slice(2));
  await withBenchPage(root, 'share-bench-', async (page, server) => {
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.getElementById('app')?.dataset.boot, null, { timeout: 30000 });
    const result = await page.evaluate(run, { rounds, counts: { contacts: CONTACTS, groups: GROUPS, events: EVENTS,
      eventContacts: EVENT_CONTACTS } });
    console.log(`share picker opened, ${CONTACTS} contacts and ${GROUPS} groups (${result.buttons} send buttons): median`
      + ` ${median(result.whole).toFixed(2)} ms, p90 ${p90(result.whole).toFixed(2)} ms (${result.whole.length} rounds;`
      + ` budget ${BUDGET_MS} ms); selector alone median ${median(result.selector).toFixed(2)} ms,`
      + ` selector and markup median ${median(result.markup).toFixed(2)} ms; to the next painted frame median`
      + ` ${median(result.framed).toFixed(2)} ms, p90 ${p90(result.framed).toFixed(2)} ms`);
    console.log(`share picker open, repainted after fresh answers: median ${median(result.repaint).toFixed(2)} ms,`
      + ` p90 ${p90(result.repaint).toFixed(2)} ms (budget ${BUDGET_MS} ms)`);
    const { tally } = result;
    const windows = Math.ceil(result.spanMs / 250);
    console.log(`file activity burst, ${EVENTS} events over ${EVENT_CONTACTS} contacts in ${result.spanMs} ms:`
      + ` ${tally.windows} windows fired; reads asked: ${tally.summaries} summaries (the store folds forced ones into`
      + ` one running and one queued), ${tally.history} histories and ${tally.files} file histories of the open`
      + ` conversation, ${tally.groupCards} group card checks; ceiling ${EVENT_CONTACTS * windows} read sets`
      + ` (one per contact per window over ${windows} windows)`);
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
