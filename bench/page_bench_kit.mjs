// What the by-hand page benches share: the checkout's web/ folder served
// from a local port, headless Chromium with a private profile, and the
// median and p90 of a list of timings.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'web', 'package.json'));
const { chromium } = require('playwright-core');

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.json': 'application/json' };

/**
 * Whether this is CI's smoke run (QUILLMERE_BENCH_SMOKE=1): once, at the
 * smallest size, to show that the bench still starts; its figures are not
 * judged there.
 */
export const smoke = process.env.QUILLMERE_BENCH_SMOKE === '1';

/** A size: the one measured by hand, or the smallest in a smoke run. */
export const sized = (full, smallest) => (smoke ? smallest : full);

/** `-n rounds` and an optional checkout folder (this one by default). */
export function parseArgs(argv, rounds = 30) {
  let root = path.resolve(here, '..');
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '-n') rounds = Number(argv[(i += 1)]);
    else root = path.resolve(argv[i]);
  }
  return { rounds, root };
}

export function serve(root) {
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
  // The checkout served, for what a bench reads of its modules in node.
  server.root = root;
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

/**
 * Serves the checkout's page, opens one tab in a fresh browser profile and
 * gives both to `run`; the browser, the server and the profile go afterwards.
 */
export async function withBenchPage(root, prefix, run) {
  return withBenchBrowser(root, prefix, async (freshPage, server) => run(await freshPage(), server));
}

/**
 * As `withBenchPage`, for a bench of several runs each wanting a page of its
 * own: `run` is given `freshPage()`, which opens a tab in a context of its own
 * (its own storage), and the server; one browser serves them all.
 */
export async function withBenchBrowser(root, prefix, run) {
  const scratch = mkdtempSync(path.join(os.tmpdir(), prefix));
  let server = null;
  let browser = null;
  try {
    server = await serve(root);
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium', headless: true, args: FLAGS,
      env: { ...process.env, HOME: scratch, XDG_CONFIG_HOME: scratch, XDG_CACHE_HOME: scratch },
    });
    const freshPage = async () => (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    return await run(freshPage, server);
  } finally {
    if (browser) await browser.close();
    server?.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

/**
 * Opens the served page in `page` with the shell stand-in installed, past the
 * first run, as an owner who has finished it would see it, and waits for the
 * page to be ready. The finished first run is put in the page's storage
 * before its modules run, so the page loads once.
 */
export async function openPastFirstRun(page, server, shellStandIn, standInArgument) {
  await page.addInitScript(shellStandIn, standInArgument);
  const model = await import(pathToFileURL(path.join(server.root, 'web/src/core/first-run-model.js')).href);
  await page.addInitScript(([key, value]) => {
    if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
  }, [model.FIRST_RUN_KEY, JSON.stringify(model.firstRunCompletedState())]);
  await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
  // The page answers clicks once its features are in and its data store has
  // published; a click before then reaches no screen.
  await page.waitForFunction(() => ['ready', 'answered'].includes(document.getElementById('app')?.dataset.boot), null,
    { timeout: 60000 });
}

/** `rounds` timings of `step` (an async function answering ms) after `warm` untimed ones. */
export async function timedRounds(rounds, step, warm = sized(3, 0)) {
  const list = [];
  for (let round = 0; round < rounds + warm; round += 1) {
    const ms = await step();
    if (round >= warm) list.push(ms);
  }
  return list;
}

export const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
export const p90 = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length * 0.9)];

// The functions with the most time of their own in a CPU profile.
export function topSelfTimes(profile, count = 12) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map();
  const deltas = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const node = byId.get(id);
    const frame = node.callFrame;
    const name = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').slice(-2).join('/')}:${frame.lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (deltas[i] ?? 0) / 1000);
  });
  return [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, count);
}

/**
 * Waits until the keyed list `bodySelector` (its container) holds at least
 * `count` rows, or a row keyed `key`: a long list draws only the rows near
 * its view and holds the others in gaps, so its rows are counted where the
 * list keeps them.
 */
export async function waitForListed(page, bodySelector, { count = 1, key = '', timeout = 60000 } = {}) {
  await page.evaluate(async () => {
    window.benchWindowed ??= (await import('/src/frame/list-window.js')).windowedPlaces;
  });
  await page.waitForFunction(([selector, n, wanted]) => {
    const body = document.querySelector(selector);
    if (!body) return false;
    const keys = window.benchWindowed(body)?.map((place) => place.key)
      ?? Array.from(body.children, (row) => row.getAttribute('data-stable-key') ?? '');
    return wanted ? keys.includes(wanted) : keys.length >= n;
  }, [bodySelector, count, key], { timeout });
}

// The functions with the most time in a CPU profile, their callees' included
// (a function on the stack twice counted once).
export function topTotalTimes(profile, count = 12) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const total = new Map();
  profile.samples.forEach((id, i) => {
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const frame = byId.get(at).callFrame;
      const name = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').slice(-2).join('/')}:${frame.lineNumber + 1}`;
      if (seen.has(name)) continue;
      seen.add(name);
      total.set(name, (total.get(name) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
    }
  });
  return [...total.entries()].sort((a, b) => b[1] - a[1]).slice(0, count);
}

/**
 * The layouts and style recalculations the page ran while `run` ran, from a
 * trace of the tab (`session`, a CDP session): each one's kind, time and the
 * script frame that forced it (empty for the browser's own, at a frame).
 */
export async function tracedLayouts(session, run) {
  const events = [];
  const collect = ({ value }) => events.push(...value);
  session.on('Tracing.dataCollected', collect);
  await session.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: {
    includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline.stack'] } });
  let out;
  try {
    out = await run();
  } finally {
    const done = new Promise((resolve) => session.once('Tracing.tracingComplete', resolve));
    await session.send('Tracing.end');
    await done;
    session.off('Tracing.dataCollected', collect);
  }
  const frameName = (frame) => (frame ? `${frame.functionName || '(anonymous)'} ${String(frame.url).split('/').slice(-2).join('/')}`
    + `:${frame.lineNumber + 1}` : '');
  const layouts = events.filter((event) => (event.name === 'Layout' || event.name === 'UpdateLayoutTree') && event.ph === 'X')
    .map((event) => ({ kind: event.name === 'Layout' ? 'layout' : 'style', ms: (event.dur ?? 0) / 1000,
      from: (event.args?.beginData?.stackTrace ?? []).slice(0, 3).map(frameName).join(' < ') }));
  return { out, layouts };
}
