#!/usr/bin/env node
// The Team board with 500 orviks in headless Chromium, run by hand:
//
//   node bench/team_board_bench.mjs [-n rounds] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers a snapshot of 500 active orviks, each with a public id, and turns
// every other command down (so the teammates' introduction options stay
// unread). Each round times one whole repaint of the board (the order and
// card model, the HTML and the morph into the page, then a forced layout)
// on the page's clock. Then one pointer drag takes the first movable card
// down the board, the page scrolling under a pointer held still after the
// first 10 px: every movement is timed, and those that repainted (a new
// card or half under the pointer) are counted. Printed: medians, p90 and
// counts, in ms against a budget of 16 ms per repaint.
import { median, p90, parseArgs, withBenchPage } from './page_bench_kit.mjs';

const ORVIKS = 500;
const BUDGET_MS = 16;

function shellStandIn(count) {
  const roster = Array.from({ length: count }, (_, i) => ({ orvik_id: `orvik-${String(i + 1).padStart(3, '0')}`,
    display_name: `Teammate ${i + 1}`, quillmere_id: `Q${String(i).padStart(15, '0')}`, role: 'Helps with everyday work.',
    status: i % 3 ? 'off' : 'on',
    last_activity_ms: 1_700_000_000_000 - i * 60_000 }));
  window.QuillmereShell = {
    core: {
      invoke: (command) => {
        if (command === 'desktop_projection_snapshot') return Promise.resolve({ roster, default_orvik: roster[0].orvik_id, errors: [] });
        return Promise.reject(new Error('Not answered in this bench.'));
      },
    },
    event: { listen: async () => () => {} },
  };
}

async function installBench() {
  const { state, render } = await import('/src/main.js');
  const { activateShellView } = await import('/src/frame/navigation.js');
  // Past the starter guide, straight to the board.
  activateShellView('desktop');
  const timed = (step) => {
    const start = performance.now();
    step();
    void document.body.offsetHeight;
    return performance.now() - start;
  };
  window.benchSteps = {
    cards: () => document.querySelectorAll('[data-orvik-card]').length,
    repaint: () => timed(() => render()),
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
      // The board scrolls inside the page's own scrolling pane.
      let pane = handle.parentElement;
      while (pane && !(pane.scrollHeight > pane.clientHeight && /auto|scroll/.test(getComputedStyle(pane).overflowY))) {
        pane = pane.parentElement;
      }
      pane ??= document.scrollingElement;
      let before = -1;
      while (pane.scrollTop !== before) {
        before = pane.scrollTop;
        pane.scrollTop += 24;
        move(10);
      }
      const commit = timed(() => document.dispatchEvent(at('pointerup', 10)));
      return { renders: renders + 1, times: [...moves, commit], announce: state.orvikBoard.announce };
    },
  };
}

async function main() {
  const { rounds, root } = parseArgs(process.argv.slice(2));
  await withBenchPage(root, 'board-bench-', async (page, server) => {
    await page.addInitScript(shellStandIn, ORVIKS);
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.getElementById('app')?.dataset.boot === 'ready', null, { timeout: 30000 });
    await page.evaluate(installBench);
    const cards = await page.evaluate(() => window.benchSteps.cards());
    if (cards !== ORVIKS) throw new Error(`the board drew ${cards} cards`);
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
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
