#!/usr/bin/env node
// The Direct line, run by hand:
//
//   node bench/direct_line_bench.mjs [-n rounds] [--rows=N] [--profile] [--beside=<checkout>] [<checkout>]
//
// First, in node, the store's owner-line sync: one forced sync that merges a
// 10,000-note line read in pages of 200 and publishes it (median of the
// rounds). Then, in headless Chromium with the checkout's web/ folder served
// from a local port and a stand-in shell answering one orvik whose line
// holds 2,000 notes: one repaint of the open Direct line after one new note
// arrived (markup, morph and layout; median, budget 16 ms), and its floor:
// the same repaint when the line holds 20 notes. Then the pane's markup
// alone after one note changed in place and after one new note, beside the
// same with 20 notes. `--rows` sets the line's notes (2,000 by default). With `--profile` the large
// line's repaints run under the browser's sampling profiler and the
// functions with the most time of their own are printed, then the layouts
// one more repaint runs, each by the script that forced it. With `--beside`
// another checkout's page (an earlier commit, say) opens in the same
// browser and its repaints take turns with this one's, round by round, so
// both meet the same load; each is printed beside its own floor.
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  median, openPastFirstRun, p90, parseArgs, serve, sized, topSelfTimes, topTotalTimes, tracedLayouts, withBenchBrowser,
  withBenchPage,
} from './page_bench_kit.mjs';

const LINE_NOTES = sized(10_000, 1_000);
const rowsArgument = process.argv.find((arg) => arg.startsWith('--rows='));
const PANE_ROWS = rowsArgument ? Number(rowsArgument.slice(7)) : sized(2000, 200);
const FLOOR_ROWS = 20;
const BUDGET_MS = 16;

function lineOf(count, now) {
  return Array.from({ length: count }, (_, i) => ({
    note_id: `n${i}`, created_at: now - (count - i) * 30, direction: i % 2 ? 'report' : 'order',
    origin: i % 2 ? '' : 'owner', body: `Note ${i}: look into the week's plans and write down what changed.`,
    delivered_at: i % 2 ? null : now - (count - i) * 30 + 5, replied_at: i % 2 ? null : now - (count - i) * 30 + 9,
    owner_state: i % 2 ? null : { contract_version: 2, state: 'replied', since: now - (count - i) * 30 + 9 },
  }));
}

async function syncBench(root, rounds) {
  const { createOwnerLineSync } = await import(pathToFileURL(path.join(root, 'web/src/core/owner-line-sync.js')).href);
  const notes = lineOf(LINE_NOTES, 1_700_000_000);
  const since = (orvikId, { lastCheckAt, limit }) => {
    const rows = [];
    for (const note of notes) {
      if (note.created_at > lastCheckAt) rows.push(note);
      if (rows.length >= limit) break;
    }
    return Promise.resolve({ notes: rows, max_created_at: notes.at(-1).created_at });
  };
  const times = [];
  for (let round = 0; round < rounds + 2; round += 1) {
    const ownerLines = new Map();
    let published = 0;
    const sync = createOwnerLineSync({
      ownerLines, ownerLineErrors: new Map(), publish: () => { published += 1; }, ownerLineLoader: since,
      taskProjectionLoader: async () => null,
    });
    const start = performance.now();
    // The drain takes five pages a sync and asks for one more at once.
    while ((ownerLines.get('o1')?.length ?? 0) < LINE_NOTES) await sync.loadOwnerLine('o1', { force: true });
    const ms = performance.now() - start;
    if (round >= 2) times.push(ms);
    void published;
  }
  console.log(`sync merge and publish of a ${LINE_NOTES}-note owner line: median ${median(times).toFixed(2)} ms,`
    + ` p90 ${p90(times).toFixed(2)} ms over ${times.length} rounds`);
}

function shellStandIn({ rows }) {
  const now = Math.floor(Date.now() / 1000);
  const notes = Array.from({ length: rows }, (_, i) => ({
    note_id: `n${i}`, created_at: now - (rows - i) * 240, direction: i % 2 ? 'report' : 'order', origin: i % 2 ? '' : 'owner',
    body: `Task ${i}: look into the plans for the week, with a few more words to wrap.`,
    owner_state: i % 2 ? null : { contract_version: 2, state: 'replied', since: now - (rows - i) * 240 + 60 },
  }));
  const answers = {
    desktop_projection_snapshot: () => ({ roster: [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', status: 'on' }],
      default_orvik: 'o1', errors: [] }),
    desktop_conversation_summaries: () => ({ conversations: [], direct: [], sources: [], cached: false, as_of_ms: 1 }),
    desktop_conversation_activity: () => ({ orviks: [] }),
    desktop_owner_line_since: (args) => ({ notes: notes.filter((note) => note.created_at > args.lastCheckAt).slice(0, args.limit),
      max_created_at: notes.at(-1).created_at }),
    desktop_owner_line_pending: () => ({ data: { count: 0, tasks: [] } }),
    desktop_projection_connect_bot: () => ({ status: 'connected' }),
    // Read once by the host on an owner's computer: turned down here, each
    // paint would ask again and log the failure.
    desktop_hidden_rooms_list: () => ({ hidden: [] }),
    desktop_projection_field_office: () => ({ history: [] }),
  };
  window.QuillmereShell = {
    core: {
      invoke: (command, args) => (answers[command] ? Promise.resolve(answers[command](args ?? {}))
        : Promise.reject(new Error('Not answered in this bench.'))),
    },
    event: { listen: async () => () => {} },
  };
}

async function installBench() {
  const { state } = await import('/src/core/app-state.js');
  const { render } = await import('/src/frame/frame.js');
  const pane = () => document.querySelector('[data-direct-line="o1"]');
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  let sent = 0;
  window.benchNewNote = async () => {
    const line = state.ownerLines.o1;
    sent += 1;
    state.ownerLines = { ...state.ownerLines, o1: [...line, { note_id: `bench-${sent}`, direction: 'report',
      body: `Bench ${sent}`, created_at: line.at(-1).created_at + 30 }] };
    const start = performance.now();
    render();
    void pane().scrollHeight;
    const ms = performance.now() - start;
    await frame();
    return ms;
  };
  // The pane's markup alone (what it filters, merges, annotates and draws),
  // after one note changed in place or one new note arrived; the layout is
  // the last frame's, left clean.
  const { chatDirectPane } = await import('/src/focus/direct-line-pane.js');
  let changed = 0;
  window.benchPaneMarkup = async (kind) => {
    const line = state.ownerLines.o1;
    changed += 1;
    let next;
    if (kind === 'new') {
      next = [...line, { note_id: `bench-${changed}`, direction: 'report', body: `Bench ${changed}`,
        created_at: line.at(-1).created_at + 30 }];
    } else {
      const at = line.length - 1;
      next = line.slice();
      next[at] = { ...line[at], body: `Changed ${changed}: look into the plans for the week.` };
    }
    state.ownerLines = { ...state.ownerLines, o1: next };
    const start = performance.now();
    const html = chatDirectPane({ orvikId: 'o1', key: 'dl:o1' });
    const ms = performance.now() - start;
    render();
    await frame();
    if (!html || !pane().textContent.includes(kind === 'new' ? `Bench ${changed}` : `Changed ${changed}`)) {
      throw new Error('the change is not drawn');
    }
    return ms;
  };
  window.benchRows = () => ({ drawn: pane()?.querySelectorAll('[data-cv-mid]').length ?? 0,
    notes: state.ownerLines.o1.length });
  window.benchScrollToEnd = async () => {
    const scroller = pane().querySelector('.convo-scroll');
    for (let tries = 0; tries < 5; tries += 1) {
      scroller.scrollTop = scroller.scrollHeight;
      await frame();
    }
  };
  window.benchKeepLast = async (count) => {
    state.ownerLines = { ...state.ownerLines, o1: state.ownerLines.o1.slice(-count) };
    render();
    await frame();
  };
}

async function paneMarkups(page, rounds, kind) {
  const times = [];
  for (let round = 0; round < rounds + 2; round += 1) {
    // The note changed or added is the newest: the owner reads there.
    await page.evaluate(() => window.benchScrollToEnd());
    const ms = await page.evaluate((one) => window.benchPaneMarkup(one), kind);
    if (round >= 2) times.push(ms);
  }
  return times;
}

async function repaints(page, rounds) {
  return (await repaintsInTurn([page], rounds))[0];
}

// The repaints of several pages taking turns, the first to go changing each round.
async function repaintsInTurn(pages, rounds) {
  const times = pages.map(() => []);
  for (let round = 0; round < rounds + 2; round += 1) {
    for (let k = 0; k < pages.length; k += 1) {
      const at = (round + k) % pages.length;
      const ms = await pages[at].evaluate(() => window.benchNewNote());
      if (round >= 2) times[at].push(ms);
    }
  }
  return times;
}

// A page showing the open Direct line of a long line, read from its newest notes.
async function openLine(page, server) {
  await openPastFirstRun(page, server, shellStandIn, { rows: PANE_ROWS });
  await page.evaluate(async () => {
    const { state } = await import('/src/core/app-state.js');
    const { render } = await import('/src/frame/frame.js');
    state.view = 'chats';
    state.selectedOrvikId = 'o1';
    state.chats.selected = 'dl:o1';
    render();
    window.benchState = state;
  });
  // A long line draws only the rows near its view: the wait is for the notes read, then a paint. The
  // test is synchronous: a promise would count as an answer at once.
  await page.waitForFunction((n) => (window.benchState.ownerLines?.o1?.length ?? 0) >= n
    && document.querySelector('[data-direct-line="o1"] [data-cv-mid]'), PANE_ROWS, { timeout: 120000 });
  await page.evaluate(installBench);
  // The owner reads the newest notes, where the new one lands.
  await page.evaluate(() => window.benchScrollToEnd());
}

const repaintLine = (label, times) => `${label}: median ${median(times).toFixed(2)} ms, p90 ${p90(times).toFixed(2)} ms`;

// This checkout's repaints and floor taking turns with those of the checkout beside it.
async function besideBench(freshPage, server, besideRoot, rounds) {
  const other = await serve(besideRoot);
  try {
    const pages = [await freshPage(), await freshPage()];
    await openLine(pages[0], server);
    await openLine(pages[1], other);
    const large = await repaintsInTurn(pages, rounds);
    for (const page of pages) await page.evaluate((count) => window.benchKeepLast(count), FLOOR_ROWS);
    const floor = await repaintsInTurn(pages, rounds);
    console.log(`repaints after a new note, taking turns round by round over ${rounds} rounds:`);
    ['this checkout', besideRoot].forEach((name, at) => {
      console.log(`  ${name}: ${repaintLine(`${PANE_ROWS} rows`, large[at])}; ${repaintLine(`floor, ${FLOOR_ROWS} rows`, floor[at])}`);
    });
  } finally {
    other.close();
  }
}

async function main() {
  const args = process.argv.slice(2);
  const profiling = args.includes('--profile');
  const besideArgument = args.find((arg) => arg.startsWith('--beside='));
  const { rounds, root } = parseArgs(args.filter((arg) => arg !== '--profile' && !arg.startsWith('--rows=')
    && arg !== besideArgument), 21);
  if (besideArgument) {
    await withBenchBrowser(root, 'direct-line-bench-', (freshPage, server) => besideBench(freshPage, server,
      path.resolve(besideArgument.slice(9)), rounds));
    return;
  }
  await syncBench(root, rounds);
  await withBenchPage(root, 'direct-line-bench-', async (page, server) => {
    await openLine(page, server);
    const session = profiling ? await page.context().newCDPSession(page) : null;
    if (session) {
      await session.send('Profiler.enable');
      await session.send('Profiler.setSamplingInterval', { interval: 100 });
      await session.send('Profiler.start');
    }
    const repaint = await repaints(page, rounds);
    const repaintProfile = session ? (await session.send('Profiler.stop')).profile : null;
    if (session) await session.send('Profiler.start');
    const markups = { changed: await paneMarkups(page, rounds, 'changed'), new: await paneMarkups(page, rounds, 'new') };
    const profile = session ? (await session.send('Profiler.stop')).profile : null;
    // The layouts one more large repaint runs, each by the script that forced it.
    const traced = session ? await tracedLayouts(session, () => page.evaluate(() => window.benchNewNote())) : null;
    const { drawn, notes } = await page.evaluate(() => window.benchRows());
    console.log(`notes in the line: ${notes}, bubbles drawn: ${drawn}`);
    await page.evaluate((count) => window.benchKeepLast(count), FLOOR_ROWS);
    const floor = await repaints(page, rounds);
    const floorMarkups = { changed: await paneMarkups(page, rounds, 'changed'), new: await paneMarkups(page, rounds, 'new') };
    for (const kind of ['changed', 'new']) {
      console.log(`the pane's markup after one ${kind === 'new' ? 'new' : 'changed'} note, ${PANE_ROWS} rows: median`
        + ` ${median(markups[kind]).toFixed(2)} ms, p90 ${p90(markups[kind]).toFixed(2)} ms; with ${FLOOR_ROWS} rows`
        + ` ${median(floorMarkups[kind]).toFixed(2)} ms`);
    }
    console.log(`one repaint of a ${PANE_ROWS}-row Direct line after a new note (markup, morph, layout): median`
      + ` ${median(repaint).toFixed(2)} ms, p90 ${p90(repaint).toFixed(2)} ms over ${repaint.length} rounds;`
      + ` budget ${BUDGET_MS} ms`);
    console.log(`floor, the same with ${FLOOR_ROWS} rows: median ${median(floor).toFixed(2)} ms,`
      + ` p90 ${p90(floor).toFixed(2)} ms`);
    if (profile) {
      console.log('most time of their own during the large repaints:');
      for (const [name, ms] of topSelfTimes(profile)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${name}`);
      console.log('most time with what they called, in the large repaints alone:');
      for (const [name, ms] of topTotalTimes(repaintProfile, 90)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${name}`);
      console.log('layouts and style recalculations of one more large repaint, by the script that forced them:');
      for (const { kind, ms, from } of traced.layouts) {
        console.log(`  ${ms.toFixed(2).padStart(8)} ms  ${kind} ${from || '(the browser, at a frame)'}`);
      }
    }
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
