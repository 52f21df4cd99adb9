#!/usr/bin/env node
// The Team board in headless Chromium, run by hand:
//
//   node bench/team_board_bench.mjs [-n rounds] [--profile] [--idle] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers a snapshot of active orviks, each with a public id, and leaves
// every other command unanswered, as daemons still busy would (so the
// teammates' introduction options stay unread, and the page's reads of each
// orvik stay out instead of repainting the page once per orvik). A long
// board draws only the lines of cards near its view. With 500 orviks, each
// round times one whole repaint of the board (the order and card model, the
// HTML and the morph into the page, then a forced layout) on the page's
// clock; then one pointer drag takes the first movable card down the board,
// the page scrolling under a pointer held still after the first 10 px: every
// movement is timed, and those that repainted (a new card or half under the
// pointer) are counted, and so is each scroll's drawing of the lines it
// brought near the view. With 2,000 orviks, the view in the middle of the
// board, each round publishes a new snapshot in which one drawn orvik's role
// changed (the answer parsed afresh, as each poll's is, and its unchanged
// rows kept by the data store, whose keeping is timed apart) and times the
// repaint (its publication, the roster re-statused from the duty checks, and
// the paint), beside its floor: that one card's HTML parsed and put in its
// place by hand. With `--idle`, each new snapshot comes once the page clock
// has moved on since the last paint, as a poll's does, after a second in
// which the page did nothing. Printed: medians, p90 and counts, in ms
// against a budget of 16 ms per repaint and 8 ms per changed card; with
// `--profile`, the functions that took the most time of their own in the
// changed-card steps, of their own and with what they called (each step profiled alone, with any page timer that
// fired while it was asked for; the time between steps left out).
import os from 'node:os';
import { median, p90, parseArgs, sized, topSelfTimes, topTotalTimes, withBenchPage } from './page_bench_kit.mjs';

const ORVIKS = sized(500, 20);
const MANY_ORVIKS = sized(2000, 50);
const BUDGET_MS = 16;
const ONE_CARD_BUDGET_MS = 8;

function shellStandIn(count) {
  const roster = Array.from({ length: count }, (_, i) => ({ orvik_id: `orvik-${String(i + 1).padStart(3, '0')}`,
    display_name: `Teammate ${i + 1}`, quillmere_id: `Q${String(i).padStart(15, '0')}`, role: 'Helps with everyday work.',
    status: i % 3 ? 'off' : 'on',
    last_activity_ms: 1_700_000_000_000 - i * 60_000 }));
  window.QuillmereShell = {
    core: {
      invoke: (command) => {
        if (command === 'desktop_projection_snapshot') return Promise.resolve({ roster, default_orvik: roster[0].orvik_id, errors: [] });
        return new Promise(() => {});
      },
    },
    event: { listen: async () => () => {} },
  };
}

async function installBench() {
  const { state, render } = await import('/src/main.js');
  const { applyStorePublication } = await import('/src/core/app-state.js');
  const { keepUnchangedRows } = await import('/src/core/projection-sameness.js');
  const { activateShellView } = await import('/src/frame/navigation.js');
  // Past the starter guide, straight to the board.
  activateShellView('desktop');
  const timed = (step) => {
    const start = performance.now();
    step();
    void document.body.offsetHeight;
    return performance.now() - start;
  };
  let turn = 0;
  // The snapshot as the data store keeps it, the daemon's own: the page's
  // `state.projection` is the attested one made of it by each publication.
  let daemon = null;
  // The board scrolls inside the page's own scrolling pane.
  const scrollingPane = (from) => {
    let pane = from.parentElement;
    while (pane && !(pane.scrollHeight > pane.clientHeight && /auto|scroll/.test(getComputedStyle(pane).overflowY))) {
      pane = pane.parentElement;
    }
    return pane ?? document.scrollingElement;
  };
  window.benchSteps = {
    cards: () => document.querySelectorAll('[data-orvik-card]').length,
    repaint: () => timed(() => render()),
    // The view in the middle of the board, its lines drawn as after the scroll's frame.
    toMiddle: async () => {
      const pane = scrollingPane(document.querySelector('[data-orvik-card]'));
      pane.scrollTop = (pane.scrollHeight - pane.clientHeight) / 2;
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return pane.scrollTop;
    },
    // A poll's snapshot comes seconds after the last paint: the page clock
    // has moved on since (its tick sets it each second).
    clockMoved: () => new Promise((resolve, reject) => {
      const before = state.now;
      const started = performance.now();
      const look = () => {
        if (state.now !== before) resolve();
        else if (performance.now() - started > 3000) reject(new Error('the page clock stood still'));
        else setTimeout(look, 20);
      };
      look();
    }),
    // One drawn orvik's role changed in a new snapshot, parsed afresh as each
    // poll's answer is and passed through the data store's keeping of the
    // rows that did not change (timed on its own); then the floor: the
    // changed card's HTML put in place by hand.
    oneCard: () => {
      turn += 1;
      daemon ??= state.projection;
      const roster = daemon.roster;
      const drawn = Array.from(document.querySelectorAll('[data-orvik-card]'), (el) => el.getAttribute('data-orvik-card'))
        .filter((id) => id !== state.projection.default_orvik);
      const wanted = drawn[(turn * 7) % drawn.length];
      const at = roster.findIndex((row) => row.orvik_id === wanted);
      const answer = JSON.parse(JSON.stringify({ ...daemon, roster: roster.map((row, i) => ({ ...row,
        ...(i === at ? { role: `Changed role ${turn}` } : {}) })) }));
      let next = null;
      const keep = timed(() => { next = keepUnchangedRows(daemon, answer); });
      // Published as a poll's snapshot is: the roster re-statused, then the repaint.
      const ms = timed(() => {
        applyStorePublication({ snapshot: next });
        render();
      });
      daemon = next;
      const card = Array.from(document.querySelectorAll('[data-orvik-card]'))
        .find((el) => el.getAttribute('data-orvik-card') === roster[at].orvik_id);
      if (!card?.textContent.includes(`Changed role ${turn}`)) throw new Error('the changed card was not repainted');
      const floor = timed(() => {
        const template = document.createElement('template');
        template.innerHTML = card.outerHTML;
        card.replaceWith(template.content);
      });
      return { ms, floor, keep };
    },
    drag: () => {
      const handle = document.querySelector('[data-orvik-drag]');
      const box = handle.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      const at = (type, dy) => new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 7, button: 0,
        clientX: x, clientY: y + dy });
      handle.dispatchEvent(at('pointerdown', 0));
      const moves = [];
      let renders = 0;
      let last = state.orvikBoard.drag;
      const move = (dy) => {
        const ms = timed(() => document.dispatchEvent(at('pointermove', dy)));
        if (state.orvikBoard.drag !== last) {
          renders += 1;
          moves.push(ms);
        }
        last = state.orvikBoard.drag;
      };
      for (let dy = 2; dy <= 10; dy += 2) move(dy);
      const pane = scrollingPane(handle);
      const scrolls = [];
      const lines = new MutationObserver(() => {});
      lines.observe(document.querySelector('[data-keyed-list="team-board"]'), { childList: true });
      let before = -1;
      while (pane.scrollTop !== before) {
        before = pane.scrollTop;
        pane.scrollTop += 24;
        // The scroll's own event, which the next frame would bring, draws the lines it brought near the view.
        const ms = timed(() => pane.dispatchEvent(new Event('scroll')));
        if (lines.takeRecords().length) scrolls.push(ms);
        move(10);
      }
      lines.disconnect();
      const commit = timed(() => document.dispatchEvent(at('pointerup', 10)));
      return { renders: renders + 1, times: [...moves, commit], scrolls, announce: state.orvikBoard.announce };
    },
  };
}

// The board with `count` orviks open in a fresh tab, its bench steps installed.
function withBoard(root, count, run) {
  return withBenchPage(root, 'board-bench-', async (page, server) => {
    await page.addInitScript(shellStandIn, count);
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.getElementById('app')?.dataset.boot === 'ready', null, { timeout: 60000 });
    await page.evaluate(installBench);
    const cards = await page.evaluate(() => window.benchSteps.cards());
    if (cards < 1 || cards > count) throw new Error(`the board drew ${cards} cards`);
    console.log(`${count} orviks: ${cards} cards drawn on opening`);
    return run(page);
  });
}

const load = () => os.loadavg().map((n) => n.toFixed(2)).join(' ');

async function main() {
  const args = process.argv.slice(2);
  const profiled = args.includes('--profile');
  const idle = args.includes('--idle');
  const { rounds, root } = parseArgs(args.filter((arg) => arg !== '--profile' && arg !== '--idle'));
  console.log(`load average at start: ${load()} (${os.cpus().length} cores)`);
  await withBoard(root, ORVIKS, async (page) => {
    const repaints = [];
    for (let round = 0; round < rounds + 3; round += 1) {
      const ms = await page.evaluate(() => window.benchSteps.repaint());
      if (round >= 3) repaints.push(ms);
    }
    const drag = await page.evaluate(() => window.benchSteps.drag());
    console.log(`board repaint, ${ORVIKS} orviks: median ${median(repaints).toFixed(2)} ms, p90 ${p90(repaints).toFixed(2)} ms`
      + ` (${repaints.length} rounds; budget ${BUDGET_MS} ms)`);
    console.log(`one drag down the board: ${drag.renders} repaints, median ${median(drag.times).toFixed(2)} ms,`
      + ` p90 ${p90(drag.times).toFixed(2)} ms, worst ${Math.max(...drag.times).toFixed(2)} ms; "${drag.announce}"`);
    if (drag.scrolls.length) {
      console.log(`  its scrolls drew new lines ${drag.scrolls.length} times: median ${median(drag.scrolls).toFixed(2)} ms,`
        + ` worst ${Math.max(...drag.scrolls).toFixed(2)} ms`);
    }
  });
  await withBoard(root, MANY_ORVIKS, async (page) => {
    const repaints = [];
    const ones = [];
    const floors = [];
    const keeps = [];
    await page.evaluate(() => window.benchSteps.toMiddle());
    const session = profiled ? await page.context().newCDPSession(page) : null;
    if (session) {
      await session.send('Profiler.enable');
      await session.send('Profiler.setSamplingInterval', { interval: 100 });
    }
    // The profile covers the changed-card steps alone, not the whole
    // repaints between them nor the page's timers.
    const selfTimes = new Map();
    const totalTimes = new Map();
    for (let round = 0; round < rounds + 3; round += 1) {
      const whole = await page.evaluate(() => window.benchSteps.repaint());
      if (idle) await page.evaluate(() => window.benchSteps.clockMoved());
      if (session && round >= 3) await session.send('Profiler.start');
      const one = await page.evaluate(() => window.benchSteps.oneCard());
      if (session && round >= 3) {
        const { profile } = await session.send('Profiler.stop');
        for (const [fn, ms] of topSelfTimes(profile, Infinity)) selfTimes.set(fn, (selfTimes.get(fn) ?? 0) + ms);
        for (const [fn, ms] of topTotalTimes(profile, Infinity)) totalTimes.set(fn, (totalTimes.get(fn) ?? 0) + ms);
      }
      if (session && round === rounds + 2) {
        console.log('one changed card: most time of their own, all rounds');
        const top = [...selfTimes].filter(([fn]) => !fn.startsWith('(program)') && !fn.startsWith('(idle)'))
          .sort((a, b) => b[1] - a[1]).slice(0, 20);
        for (const [fn, ms] of top) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${fn}`);
        console.log('one changed card: most time with what they called, all rounds');
        const totals = [...totalTimes].filter(([fn]) => !fn.startsWith('(')).sort((a, b) => b[1] - a[1]).slice(0, 50);
        for (const [fn, ms] of totals) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${fn}`);
      }
      if (round < 3) continue;
      repaints.push(whole);
      ones.push(one.ms);
      floors.push(one.floor);
      keeps.push(one.keep);
    }
    console.log(`board repaint, ${MANY_ORVIKS} orviks: median ${median(repaints).toFixed(2)} ms,`
      + ` p90 ${p90(repaints).toFixed(2)} ms`);
    console.log(`one changed card of ${MANY_ORVIKS}: median ${median(ones).toFixed(2)} ms, p90 ${p90(ones).toFixed(2)} ms,`
      + ` floor ${median(floors).toFixed(2)} ms (${(median(ones) / median(floors)).toFixed(2)}x; the card put in place`
      + ` by hand); budget ${ONE_CARD_BUDGET_MS} ms`);
    console.log(`  the data store's keeping of its ${MANY_ORVIKS - 1} unchanged rows: median ${median(keeps).toFixed(2)} ms`);
  });
  console.log(`load average at end: ${load()}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
