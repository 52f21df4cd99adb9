// Shared set-up of the end-to-end page tests: a private home, the headless
// page host started from the build, and headless Chromium with the flags
// this machine needs. Each test file gets its own scratch folder; nothing
// reaches the real home folder or a display.
import { after, before } from 'node:test';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { copyFileSync, existsSync, mkdtempSync, rmSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { until } from './wait-until.js';
import { chromium } from 'playwright-core';
import { FIRST_RUN_KEY, firstRunCompletedState } from '../src/core/first-run-model.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const binDir = process.env.QUILLMERE_BIN_DIR || path.resolve(here, '..', '..', 'build', 'bin');

export const CHROMIUM_FLAGS = Object.freeze([
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]);

/** A scratch folder holding a private home with its XDG folders (and `extraFolders`). */
/** Every line the stand-in daemons under `home` logged, oldest first. */
export function readStandinLog(home) {
  const file = path.join(home, '.quillmere', 'standin', 'log.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// The kernel hands a pid out again once its process is gone, on a busy
// machine within minutes: a pid read from a log or a lease is another test's
// process by then, unless that process began before the line was written.
const TICK_MS = 10;
function startedAtMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The start time is the 22nd field; the name before it may hold spaces.
    const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
    const uptimeMs = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
    return Number.isFinite(ticks) && Number.isFinite(uptimeMs) ? Date.now() - uptimeMs + ticks * TICK_MS : null;
  } catch {
    return null;
  }
}

/**
 * Kills `pid` and the process group it leads, only while `pid` is still the
 * process that wrote a line at `writtenAtMs` (a second's slack for clocks).
 */
export function killIfStillOurs(pid, writtenAtMs) {
  const started = pid > 0 ? startedAtMs(pid) : null;
  if (started === null || started > writtenAtMs + 1000) return false;
  for (const target of [-pid, pid]) {
    try {
      process.kill(target, 'SIGKILL');
      return true;
    } catch {
      // Not a group leader, or already gone.
    }
  }
  return false;
}

/** Ends every stand-in daemon that logged itself listening under `home`, the ones the page host started included. */
export function killStandins(home) {
  for (const entry of readStandinLog(home)) {
    if (entry.kind === 'listening') killIfStillOurs(entry.pid, entry.at_ms);
  }
}

export function makeScratchHome(prefix, extraFolders = []) {
  const scratch = mkdtempSync(path.join(os.tmpdir(), prefix));
  const home = path.join(scratch, 'home');
  for (const folder of ['.local/share', '.config', '.cache', 'run', ...extraFolders]) {
    mkdirSync(path.join(home, folder), { recursive: true, mode: 0o700 });
  }
  return { scratch, home };
}

/** The environment of every process a test starts: only the test's own home, no display. */
export function privateEnv(home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    QUILLMERE_TEST_ACCOUNT_HOME: home,
    // The maker's origin is never asked from a test: a closed local port,
    // unless the test serves its own release record.
    QUILLMERE_RELEASE_ORIGIN: process.env.QUILLMERE_RELEASE_ORIGIN || 'https://127.0.0.1:9',
  };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'QUILLMERE_ORVIK_ROOT_DIR', 'QUILLMERE_STANDIN_DIR']) delete env[name];
  return env;
}

/**
 * Copies the page host and the daemon it ships with into `folder`, as an
 * unpacked copy of the application lies there; returns the executable. The
 * install location is judged by where the running executable lies.
 */
export function placeAppCopy(folder) {
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  for (const name of ['quillmere-page-host', 'quillmere-agentd']) {
    copyFileSync(path.join(binDir, name), path.join(folder, name));
  }
  return path.join(folder, 'quillmere-page-host');
}

// Every page host started and every browser launched by this test file. Each
// browser is let into each page host as a person's browser is: by opening
// /?token=… once, which leaves the page host's cookie behind.
const liveHosts = new Set();
const liveBrowsers = new Set();

/**
 * Opens `/?token=…` of the page host `{ base, token }` in the browser
 * `context`. Only the opening answer is asked for, not the page it sends the
 * browser on to: loading the page would run it, and its first snapshot
 * releases work a test may be waiting to watch.
 */
export async function admitBrowser(context, { base, token }) {
  const opened = await context.request.get(`${base}/?token=${encodeURIComponent(token)}`, { maxRedirects: 0 });
  if (opened.status() !== 303) throw new Error(`the page host did not open its page (${opened.status()})`);
  await opened.dispose();
}

function announcement(home, executable, env, onStderr, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(executable, ['--port', '0', ...args], {
      env: { ...privateEnv(home), ...env },
      stdio: ['ignore', 'pipe', onStderr ? 'pipe' : 'inherit'],
    });
    if (onStderr) createInterface({ input: child.stderr }).on('line', onStderr);
    const timer = setTimeout(() => reject(new Error('the page host did not announce itself')), 15000);
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the page host exited early (${code})`));
    });
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const match = /^listening (http:\/\/127\.0\.0\.1:\d+) token ([0-9a-f]{64})$/.exec(line);
      if (!match) {
        reject(new Error(`unexpected first line: ${line}`));
        return;
      }
      child.removeAllListeners('exit');
      resolve({ child, base: match[1], token: match[2] });
    });
  });
}

/**
 * Starts `quillmere-page-host` (or the copy `executable`) with the test's
 * private environment plus `env`, and reads its first line:
 * `{ child, base, token }`. `onStderr`, when given, receives each line of
 * its standard error; `args` are further arguments (`--hidden`; `--bundled`:
 * the page as the window loads it, not its module graph). Every
 * browser this file has launched is let in.
 */
export async function startHost(home, { executable = path.join(binDir, 'quillmere-page-host'), env = {}, onStderr,
  args = [] } = {}) {
  const started = await announcement(home, executable, env, onStderr, args);
  const entry = { base: started.base, token: started.token };
  liveHosts.add(entry);
  started.child.once('exit', () => liveHosts.delete(entry));
  for (const context of liveBrowsers) await admitBrowser(context, entry);
  return started;
}

/**
 * Headless Chromium with a fresh profile inside the scratch folder, let into
 * every page host this file has started (and those it starts later) unless
 * `admit: false` is given.
 */
export async function launchBrowser(scratch, home, { admit = true, ...options } = {}) {
  const context = await chromium.launchPersistentContext(path.join(scratch, 'chromium-profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_FLAGS],
    env: privateEnv(home),
    ...options,
  });
  if (admit) {
    liveBrowsers.add(context);
    context.once('close', () => liveBrowsers.delete(context));
    for (const entry of liveHosts) await admitBrowser(context, entry);
  }
  return context;
}

/** Sets the page host's window: on screen or not, focused or not (the native context epoch rises on a change). */
export async function setHostWindow({ base, token }, visible, focused) {
  const answer = await fetch(`${base}/__window`, { method: 'POST', headers: { 'X-Quillmere-Token': token },
    body: JSON.stringify({ visible, focused }) });
  if (answer.status !== 204) throw new Error(`the page host refused the window state (${answer.status})`);
}

/** Ends the child processes (page host, stand-ins) and waits for each. */
export async function stopChildren(children) {
  for (const child of children) {
    if (child && child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    }
  }
}

/**
 * Puts `text` in place of a file a running stand-in reads, whole, by rename:
 * a stand-in that reads a half-written state file takes it for none and
 * starts an empty one.
 */
export function replaceFile(file, text) {
  writeFileSync(`${file}.replacing`, text);
  renameSync(`${file}.replacing`, file);
}

export function removeScratch(scratch) {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
}

/**
 * The common life of a test file: one scratch home, one page host and one
 * browser, started before its tests and ended after them. `started` receives
 * `{ base, browser }` once both run; `hostOptions` go to `startHost`.
 */
export function withHostAndBrowser(prefix, started, hostOptions = {}) {
  let scratch;
  let host;
  let browser;
  before(async () => {
    let home;
    ({ scratch, home } = makeScratchHome(prefix));
    let base;
    ({ child: host, base } = await startHost(home, hostOptions));
    browser = await launchBrowser(scratch, home);
    started({ base, browser });
  });
  after(async () => {
    if (browser) await browser.close();
    await stopChildren([host]);
    removeScratch(scratch);
  });
}

/**
 * Starts a stand-in daemon serving one orvik on the Unix socket
 * "agentd.sock" of its data folder, as the registry of the test will name
 * it, and waits until it listens; returns the child and the socket path.
 */
export async function serveStandin(home, orvikId, dataDir) {
  const socket = path.join(dataDir, 'agentd.sock');
  mkdirSync(path.join(dataDir, 'logs'), { recursive: true, mode: 0o700 });
  const child = spawn(path.join(binDir, 'quillmere-agentd'), ['serve', '--log-file', path.join(dataDir, 'logs', 'agentd.log')], {
    cwd: dataDir,
    env: { ...privateEnv(home), QUILLMERE_DATA_DIR: dataDir, QUILLMERE_ORVIK_ID: orvikId, QUILLMERE_IPC_TRANSPORT: 'uds',
      QUILLMERE_IPC_ADDR: socket },
    stdio: 'ignore',
  });
  await until(() => existsSync(socket), `the stand-in for ${orvikId} to listen`, { pollMs: 50 });
  return { child, socket };
}

/**
 * POSTs `body` to `route` of the stand-in serving `orvikId` from `dataDir`
 * (its socket and token as `startStandinRoster` lays them out): its own
 * control routes, as a peer or a chat would reach the daemon.
 */
export function standinPost(dataDir, orvikId, route, body) {
  return new Promise((resolve, reject) => {
    const payload = JSON.stringify(body);
    const request = http.request({ socketPath: path.join(dataDir, 'agentd.sock'), path: route, method: 'POST',
      headers: { Authorization: `Bearer token-${orvikId}`, 'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(payload) } }, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body: text }));
    });
    request.on('error', reject);
    request.end(payload);
  });
}

/**
 * Serves one stand-in daemon per `[orvikId, displayName]` from the folder
 * `.quillmere/bots/<id>` (made, with its token, beforehand by `prepare`
 * when given), writes the registry naming them with the first as default,
 * and starts the page host on that daemon: `{ host, base, token, daemons, dataDirs }`.
 */
export async function startStandinRoster(home, orviks, { prepare = () => {} } = {}) {
  const dataDirs = {};
  const daemons = [];
  const records = [];
  for (const [id, name] of orviks) {
    dataDirs[id] = path.join(home, '.quillmere', 'bots', id);
    mkdirSync(dataDirs[id], { recursive: true, mode: 0o700 });
    writeFileSync(path.join(dataDirs[id], 'ipc-token'), `token-${id}\n`, { mode: 0o600 });
    prepare(id, dataDirs[id]);
    const { child, socket } = await serveStandin(home, id, dataDirs[id]);
    daemons.push(child);
    records.push({ orvik_id: id, display_name: name, data_dir: dataDirs[id], ipc_transport: 'uds', ipc_endpoint: socket });
  }
  writeFileSync(path.join(home, '.quillmere', 'orviks.json'), JSON.stringify({ schema_version: 2,
    default_orvik: orviks[0][0], orviks: records }));
  const { child: host, base, token } = await startHost(home, {
    env: { QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' },
  });
  return { host, base, token, daemons, dataDirs };
}

// Browsers in which a page installed the page clock. The clock belongs to the
// whole browser, so a page opened there later inherits it, paused where an
// earlier test left it, and its timers (the page's start among them) would
// never fire.
const clockedBrowsers = new WeakSet();

/**
 * A new page past the first run, loaded and painted from its first snapshot;
 * `clock` installs the page clock first. Without `clock`, a clock an earlier
 * page installed in this browser is let run.
 */
export async function openReadyPage(browser, base, { clock = false } = {}) {
  const page = await browser.newPage();
  await page.route('**/favicon.ico', (route) => route.fulfill({ status: 404, body: '' }));
  await page.addInitScript(([key, value]) => localStorage.setItem(key, value),
    [FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState())]);
  if (clock) {
    await page.clock.install();
    clockedBrowsers.add(browser);
  } else if (clockedBrowsers.has(browser)) {
    await page.clock.resume();
  }
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 30000 });
  return page;
}

/**
 * Opens an orvik's Direct line from its rail button and waits until it is
 * drawn. The row is found by its `dl:` key, else by any open key naming the
 * orvik.
 */
export async function openDirectLine(page, orvikId) {
  await page.waitForSelector(`[data-rail-orvik="${orvikId}"]`, { timeout: 30000 });
  await page.click(`[data-rail-orvik="${orvikId}"]`);
  await page.click(`[data-cv-open="dl:${orvikId}"]`).catch(async () => {
    const key = await page.evaluate((orvik) => [...document.querySelectorAll('[data-cv-open]')]
      .map((one) => one.getAttribute('data-cv-open')).find((value) => value.includes(orvik)), orvikId);
    await page.click(`[data-cv-open="${key}"]`);
  });
  await page.waitForSelector(`[data-direct-line="${orvikId}"]`, { timeout: 30000 });
}

/**
 * A new 1280×800 page past the first run whose commands `answer(command,
 * args)` answers (a command it answers with `undefined` goes on to the page
 * host), loaded until its start is over (the first snapshot answered).
 * `unanchored` names the scrolling boxes whose engine scroll anchoring is
 * turned off, as WebKitGTK has none: the page's own keeping of the reader's
 * place is then what a test sees.
 */
export async function openAnsweredPage(browser, base, answer, { unanchored = [] } = {}) {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.route('**/__invoke/**', (route) => {
    const command = decodeURIComponent(new URL(route.request().url()).pathname.slice('/__invoke/'.length));
    const value = answer(command, JSON.parse(route.request().postData() || '{}'));
    return value === undefined || value === null ? route.continue()
      : route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });
  });
  await page.addInitScript(([key, value]) => localStorage.setItem(key, value),
    [FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState())]);
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => ['ready', 'answered'].includes(document.getElementById('app').dataset.boot));
  if (unanchored.length) {
    // Through the style sheet's object model, which the page's policy leaves open.
    await page.evaluate((rule) => document.styleSheets[0].insertRule(rule, document.styleSheets[0].cssRules.length),
      `${unanchored.join(', ')} { overflow-anchor: none; }`);
  }
  return page;
}

/** Asks the page until `check` (it may await the page's modules) answers true. */
export function pageUntil(page, check, arg, what = String(check)) {
  return until(() => page.evaluate(check, arg), what, { pollMs: 100 });
}

/** Waits for `count` of the page's animation frames. */
export const animationFrames = (page, count = 3) => page.evaluate((n) => new Promise((resolve) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : resolve());
  step(n);
}), count);

/** Puts the page in the light or the dark theme and waits until it is drawn so. */
export async function inTheme(page, colorScheme) {
  await page.emulateMedia({ colorScheme });
  await page.waitForFunction((theme) => document.documentElement.getAttribute('data-theme') === theme,
    colorScheme === 'light' ? 'day' : 'dark');
  await animationFrames(page);
}

// Every text under `selector` whose contrast over what is painted under it,
// at the opacity it is drawn with (its own and its ancestors'), is below
// 4.5:1, with that contrast.
export const faintTexts = (page, selector) => page.evaluate((root) => {
  const parse = (value) => {
    const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/u.exec(value ?? '');
    return m ? [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])] : [0, 0, 0, 0];
  };
  const over = (top, alpha, under) => [0, 1, 2].map((i) => top[i] * alpha + under[i] * (1 - alpha));
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const fade = (el) => {
    let alpha = 1;
    for (let at = el; at; at = at.parentElement) alpha *= Number(getComputedStyle(at).opacity);
    return alpha;
  };
  // The backgrounds from the document down to the element, each at the opacity it is drawn with.
  const under = (el) => {
    const chain = [];
    for (let at = el; at; at = at.parentElement) chain.unshift(at);
    let colour = [255, 255, 255];
    for (const at of chain) {
      const bg = parse(getComputedStyle(at).backgroundColor);
      if (bg[3] > 0) colour = over(bg, bg[3] * fade(at), colour);
    }
    return colour;
  };
  const faint = [];
  const walker = document.createTreeWalker(document.querySelector(root), NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!node.textContent.trim() || !el.getClientRects().length || el.closest('[aria-hidden="true"], svg')) continue;
    const fg = parse(getComputedStyle(el).color);
    const ground = under(el);
    const ink = over(fg, fg[3] * fade(el), ground);
    const [light, dark] = [luminance(ink), luminance(ground)].sort((a, b) => b - a);
    const ratio = (light + 0.05) / (dark + 0.05);
    if (ratio < 4.5) faint.push(`"${node.textContent.trim()}" at ${ratio.toFixed(2)}:1`);
  }
  return faint;
}, selector);

/**
 * Keeps every daemon event the page receives from now on, in order: its kind
 * in `window.__daemonEventKinds` and its orvik, kind and arrival time (the
 * page's `Date.now()`) in `window.__daemonEvents`, so a test can wait until
 * an event it wrote arrived.
 */
export function recordDaemonEvents(page) {
  return page.addInitScript(() => {
    window.__daemonEventKinds = [];
    window.__daemonEvents = [];
    const Original = window.EventSource;
    window.EventSource = class extends Original {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (message) => {
          try {
            const frame = JSON.parse(message.data);
            if (frame?.event !== 'desktop-projection://daemon-event') return;
            window.__daemonEventKinds.push(frame.payload?.kind);
            window.__daemonEvents.push([frame.payload?.orvik_id, frame.payload?.kind, Date.now()]);
          } catch {
            // Not a page event.
          }
        });
      }
    };
  });
}

/**
 * A private session bus in `scratch` with the fake notification server on
 * it (build/bin/fake-notification-server): `{ address, records(), invoke(id,
 * action), stop() }`. `records()` reads every Notify and CloseNotification
 * the server took; `invoke` plays the owner's click. Pass `address` to a
 * page host as DBUS_SESSION_BUS_ADDRESS; stop the page host before the bus.
 */
export async function startFakeNotificationBus(scratch, { caps = 'body,body-markup,actions' } = {}) {
  const folder = path.join(scratch, 'notify-bus');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const firstLine = (child, what) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 15000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended early (${code})`));
    });
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve(line);
    });
  });
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1',
    `--address=unix:path=${path.join(folder, 'bus')}`], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await firstLine(bus, 'the private session bus');
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const program = path.join(binDir, 'fake-notification-server');
  const recordFile = path.join(folder, 'notify.jsonl');
  const server = spawn(program, ['--record', recordFile, '--caps', caps], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const ready = await firstLine(server, 'the fake notification server');
  if (ready !== 'ready') throw new Error(`the fake notification server said ${ready}`);
  return {
    address,
    records() {
      if (!existsSync(recordFile)) return [];
      return readFileSync(recordFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    invoke(id, action) {
      return new Promise((resolve, reject) => {
        const child = spawn(program, ['--invoke', String(id), action], { env, stdio: 'ignore' });
        child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`invoke ended ${code}`))));
      });
    },
    stop: () => stopChildren([server, bus]),
  };
}
