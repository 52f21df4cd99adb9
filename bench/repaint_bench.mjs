#!/usr/bin/env node
// Repaint of a 2,000-row list in headless Chromium, run by hand:
//
//   node bench/repaint_bench.mjs [-n rounds] <checkout> [<checkout> ...]
//
// e.g. node bench/repaint_bench.mjs ../base-repaint .  (a worktree of the older commit beside this one)
// Each checkout's page files (its web/ folder) are served from their own
// local port and loaded in one browser, one tab each; the rounds go tab by
// tab, so a machine growing busier weighs on every checkout alike. The page
// runs with a stand-in shell that answers the roster (seven orviks) and
// turns every other command down, so no daemon or page host is needed.
//
// Timed per round, script and layout together (render, then a forced
// layout), on the wall clock inside the page and as the renderer main
// thread's CPU time: a full repaint where every row changed, and a repaint
// where one row changed. Beside them, in the same tab and on the same list,
// the floors: the list's HTML set as innerHTML of its container, and the
// screen's HTML built plus that one row parsed and put in place by hand (an
// untimed render then brings the list back). Printed: medians, p90, ratios.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sized } from './page_bench_kit.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'web', 'package.json'));
const { chromium } = require('playwright-core');

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];
const ROWS = sized(2000, 100);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.json': 'application/json' };

function parseArgs(argv) {
  let rounds = 30;
  const roots = [];
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '-n') rounds = Number(argv[(i += 1)]);
    else roots.push(path.resolve(argv[i]));
  }
  if (!roots.length || !(rounds > 0)) {
    console.error('usage: repaint_bench.mjs [-n rounds] <checkout> [<checkout> ...]');
    process.exit(2);
  }
  return { rounds, roots };
}

// A static server of one checkout's web/ folder on a free local port.
function serve(root) {
  const web = path.join(root, 'web');
  const server = createServer((request, response) => {
    const wanted = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(web, wanted === '/' ? 'index.html' : wanted);
    try {
      if (!file.startsWith(web) || !statSync(file).isFile()) throw new Error('missing');
      response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store' });
      response.end(readFileSync(file));
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const ROSTER = Array.from({ length: 7 }, (_, i) => ({ orvik_id: `orvik-${i + 1}`,
  display_name: ['Scout', 'Ledger', 'Harbor', 'Quill', 'Atlas', 'Mosaic', 'Tern'][i], status: i < 3 ? 'on' : 'off' }));

function shellStandIn(roster) {
  window.QuillmereShell = {
    core: {
      invoke: (command) => (command === 'desktop_projection_snapshot'
        ? Promise.resolve({ roster, errors: [] })
        : Promise.reject(new Error('Not answered in this bench.'))),
    },
    event: { listen: async () => () => {} },
  };
}

// Installed in each tab: the screen drawing the list (through the keyed list
// where the checkout has one, as plain markup where it has not) and one
// timed step per kind.
async function installBench(rowCount) {
  const { registerScreen } = await import('/src/frame/screens.js');
  const { render } = await import('/src/frame/frame.js');
  const { state } = await import('/src/core/app-state.js');
  const { forgetRegion } = await import('/src/frame/dom-morph.js');
  let KeyedList = null;
  try {
    ({ KeyedList } = await import('/src/frame/keyed-list.js'));
  } catch {
    // A checkout from before keyed lists draws the rows inline.
  }
  // The screen's rows and the floor's rows each have their own generation
  // and changed row, so a floor step never changes what the next render draws.
  const drawn = { generation: 0, changedRow: -1 };
  const floor = { generation: 0, changedRow: -1 };
  let turn = 0;
  const rowHtml = (i, { generation, changedRow }) => `<li data-stable-key="row:${i}"><span class="name">Row ${i}</span>`
    + `<span class="meta">${i === changedRow ? `changed ${generation}` : `gen ${generation}`}</span></li>`;
  const rows = (at) => Array.from({ length: rowCount }, (_, i) => ({ key: `row:${i}`, html: rowHtml(i, at) }));
  const screen = () => (KeyedList ? KeyedList({ listKey: 'bench', attrs: 'class="bench-list"', rows: rows(drawn) })
    : `<ul class="bench-list">${rows(drawn).map((row) => row.html).join('')}</ul>`);
  registerScreen('desktop', screen);
  state.view = 'desktop';
  render();
  const list = () => document.querySelector('[data-screen-root="desktop"] .bench-list');
  if (list()?.children.length !== rowCount) {
    throw new Error(`the list is not what is on screen: ${document.querySelector('[data-shell-gallery]')?.dataset.routeKey} ${document.getElementById('app').dataset.boot}`);
  }
  const timed = (step) => {
    const start = performance.now();
    step();
    void document.body.offsetHeight;
    return performance.now() - start;
  };
  const nextRow = () => {
    turn += 1;
    return (turn * 97) % rowCount;
  };
  window.benchSteps = {
    full: () => timed(() => {
      drawn.generation += 1;
      render();
    }),
    one: () => timed(() => {
      drawn.changedRow = nextRow();
      render();
    }),
    // The floors change the same list in place by hand; an untimed restore
    // then brings it back to what the screen draws.
    fullFloor: () => timed(() => {
      floor.generation += 1;
      list().innerHTML = rows(floor).map((row) => row.html).join('');
    }),
    oneFloor: () => timed(() => {
      floor.changedRow = nextRow();
      // The screen's markup is built as a render builds it, then only the row is parsed.
      void screen();
      const template = document.createElement('template');
      template.innerHTML = rowHtml(floor.changedRow, floor);
      list().children[floor.changedRow].replaceWith(template.content);
    }),
    restore: () => {
      // The list was changed behind the morph's back, as a feature may.
      forgetRegion(document.querySelector('[data-shell-gallery]'));
      render();
      void document.body.offsetHeight;
    },
    check: () => ({ rows: list().children.length,
      changed: list().children[drawn.changedRow]?.querySelector('.meta')?.textContent ?? '' }),
  };
}

// The renderer main thread's CPU time in milliseconds: unlike the wall
// clock, it does not count the time other processes on a busy machine hold
// the core. It includes the small cost of the call that runs the step.
async function threadTime(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return 1000 * (metrics.find((metric) => metric.name === 'ThreadTime')?.value ?? NaN);
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const p90 = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length * 0.9)];

async function main() {
  const { rounds, roots } = parseArgs(process.argv.slice(2));
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'repaint-bench-'));
  const servers = [];
  let context = null;
  try {
    context = await chromium.launchPersistentContext(path.join(scratch, 'profile'), {
      executablePath: '/usr/bin/chromium', headless: true, args: FLAGS,
      env: { ...process.env, HOME: scratch, XDG_CONFIG_HOME: scratch, XDG_CACHE_HOME: scratch },
      viewport: { width: 1280, height: 800 },
    });
    const tabs = [];
    for (const root of roots) {
      const server = await serve(root);
      servers.push(server);
      const page = await context.newPage();
      await page.addInitScript(shellStandIn, ROSTER);
      await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
      // The starter guide is behind the owner, so the list is what is on screen.
      await page.evaluate(async () => {
        const { FIRST_RUN_KEY, firstRunCompletedState } = await import('/src/core/first-run-model.js');
        localStorage.setItem(FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState()));
      });
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => ['ready', 'answered'].includes(document.getElementById('app')?.dataset.boot));
      await page.evaluate(installBench, ROWS);
      const cdp = await context.newCDPSession(page);
      await cdp.send('Performance.enable');
      tabs.push({ root, page, cdp, times: {}, cpu: {} });
    }
    const kinds = ['full', 'fullFloor', 'one', 'oneFloor'];
    for (let round = 0; round < rounds + 3; round += 1) {
      for (const tab of round % 2 ? [...tabs].reverse() : tabs) {
        await tab.page.bringToFront();
        for (const kind of kinds) {
          const before = await threadTime(tab.cdp);
          const ms = await tab.page.evaluate((name) => window.benchSteps[name](), kind);
          const cpu = (await threadTime(tab.cdp)) - before;
          if (kind.endsWith('Floor')) await tab.page.evaluate(() => window.benchSteps.restore());
          // The first rounds warm the engine up and are not counted.
          if (round >= 3) {
            (tab.times[kind] ??= []).push(ms);
            (tab.cpu[kind] ??= []).push(cpu);
          }
        }
      }
    }
    for (const tab of tabs) {
      const check = await tab.page.evaluate(() => window.benchSteps.check());
      const line = (name, t, kind, floor) => `  ${name.padEnd(26)} median ${median(t[kind]).toFixed(2).padStart(7)} ms`
        + `  p90 ${p90(t[kind]).toFixed(2).padStart(7)} ms   floor ${median(t[floor]).toFixed(2).padStart(7)} ms`
        + `  (${(median(t[kind]) / median(t[floor])).toFixed(2)}x)`;
      console.log(`${tab.root}  (${check.rows} rows on screen, last changed row "${check.changed}", median of ${rounds})`);
      console.log(line('full repaint, wall', tab.times, 'full', 'fullFloor'));
      console.log(line('full repaint, main CPU', tab.cpu, 'full', 'fullFloor'));
      console.log(line('one changed row, wall', tab.times, 'one', 'oneFloor'));
      console.log(line('one changed row, main CPU', tab.cpu, 'one', 'oneFloor'));
    }
  } finally {
    if (context) await context.close();
    for (const server of servers) server.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await main();
