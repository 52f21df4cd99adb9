#!/usr/bin/env node
// The memory of the desktop process and of its web content process over an
// owner's session in the real window, run by hand:
//
//   node bench/window_session_memory_bench.mjs [-n rounds] [--idle=seconds] [<checkout>]
//
// The built application (QUILLMERE_BIN_DIR, else <checkout>/build/bin) runs
// on a private Xvfb display over a planted account that its own stand-in
// daemon serves: one orvik `o1` with 40 contact conversations of 500 messages
// each, a Direct line of 2,000 notes and a group room of 2,000 entries. The
// page is driven through the web engine's remote inspector, with the same
// session steps as the page's memory bench (session_memory_bench.mjs): every
// conversation, the Direct line and the room opened and scrolled to its top
// and back, then the orvik's profile and the Team screen, `rounds` times.
// Measured: each process's proportional and resident set size (smaps_rollup),
// and beside them the page's JavaScript heap (the engine's own count) after a
// forced collection:
//   idle   the orvik's own list in Chats, its Direct line open, its reads
//          answered, before the session;
//   peak   the largest seen during the session, after each conversation
//          opened and scrolled (not collected), each process on its own;
//   kept   back on the same list and the Direct line, after `--idle`
//          seconds (60 by default: "within a minute").
// Beside idle and kept, each process's CPU over the `--idle` seconds before
// each (idle: waited before the session); beside the peak, the session's
// length and the CPU time each process spent in it.
// Printed: the three with their ratios to idle (goals: kept ≤ 1.1×, peak
// ≤ 1.5×), and the machine's load.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, sized, smoke } from './page_bench_kit.mjs';
import { installSession } from './session_memory_bench.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'web', 'package.json'));
const WebSocket = require('ws');

const CONTACTS = sized(40, 4);
const MESSAGES = sized(500, 50);
const LINE_NOTES = sized(2000, 100);
const ROOM_ENTRIES = sized(2000, 100);
const idleArgument = process.argv.find((arg) => arg.startsWith('--idle='));
const IDLE_SECONDS = idleArgument ? Number(idleArgument.slice(7)) : smoke ? 0 : 60;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The account the application finds in its HOME, as the stand-in daemon reads it.
function plantAccount(home) {
  const now = Math.floor(Date.now() / 1000);
  const root = path.join(home, '.quillmere');
  const data = path.join(root, 'bots', 'o1');
  mkdirSync(data, { recursive: true, mode: 0o700 });
  mkdirSync(path.join(root, 'standin'), { recursive: true });
  const json = (file, value) => writeFileSync(file, JSON.stringify(value));
  json(path.join(root, 'orviks.json'), { schema_version: 2, default_orvik: 'o1', orviks: [{ orvik_id: 'o1',
    display_name: 'Pim', data_dir: data, ipc_transport: 'uds', ipc_endpoint: path.join(data, 'agentd.sock') }] });
  const contacts = Array.from({ length: CONTACTS }, (_, i) => ({ contact_id: `c${i}`, name: `Contact ${i}`,
    name_source: 'peer_display_name' }));
  json(path.join(data, 'contacts.json'), { contacts });
  json(path.join(data, 'conversations.json'), { source: 'live', direct: { identity: 'o1', owner_unread: 0 },
    conversations: [...contacts.map((contact, i) => ({ kind: 'contact', conversation_id: contact.contact_id,
      identity: 'o1', display_name: contact.name, last_message_preview: `Preview ${i}`, last_activity_at: now - i * 60,
      owner_unread_count: 0 })),
    { kind: 'group', conversation_id: 'g1', identity: 'o1', display_name: 'Plans', last_message_preview: 'Message',
      last_activity_at: now, owner_unread_count: 0 }] });
  json(path.join(data, 'messages.json'), { page_size: MESSAGES, messages: contacts.flatMap(({ contact_id: id }) =>
    Array.from({ length: MESSAGES }, (_, i) => ({ message_id: `${id}-m${i}`, contact_id: id,
      direction: i % 3 === 0 ? 'outgoing' : 'incoming', content_type: 'text',
      body: `Message ${i} to ${id} about the plans for the week, with a few more words.`,
      created_at: now - (MESSAGES - i) * 240, ...(i % 3 === 0 ? { delivery_state: 'read' } : {}) }))) });
  json(path.join(data, 'owner-line.json'), { notes: Array.from({ length: LINE_NOTES }, (_, i) => ({
    note_id: `n${i}`, created_at: now - (LINE_NOTES - i) * 240, direction: i % 2 ? 'report' : 'order',
    ...(i % 2 ? {} : { origin: 'owner', kind: 'agenda', files: [],
      owner_state: { contract_version: 2, state: 'replied', since: now - (LINE_NOTES - i) * 240 + 60 } }),
    body: `Task ${i}: look into the plans for the week, with a few more words.` })) });
  json(path.join(root, 'standin', 'script.json'), { rules: [] });
  json(path.join(root, 'standin', 'groups.json'), { rooms: [{ group_id: 'g1', name: 'Plans', lifecycle_state: 'active',
    carriers: ['o1'], members: [{ quillmere_id: 'self-o1', is_self: true, display_name: 'Pim' },
      { quillmere_id: 'q-bo', display_name: 'Bo' }],
    settings: { join_mode: 'invite_only', metadata: { name: 'Plans' } },
    history: Array.from({ length: ROOM_ENTRIES }, (_, i) => ({ message_id: `g${i}`,
      direction: i % 5 === 0 ? 'outgoing' : 'incoming', content_type: 'text',
      body: `Message ${i} about the week's plan`,
      created_at: (now - (ROOM_ENTRIES - i) * 30) * 1000,
      ...(i % 5 === 0 ? { sender_orvik: 'o1' } : { sender_quillmere_id: 'q-bo' }) })).reverse() }] });
}

const freePort = () => new Promise((resolve) => {
  const server = createServer().listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

async function startDisplay(scratch) {
  const file = path.join(scratch, 'display');
  const xvfb = spawn('sh', ['-c', `exec Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"${file}"`],
    { stdio: 'ignore' });
  for (let i = 0; i < 100; i += 1) {
    const text = (() => { try { return readFileSync(file, 'utf8'); } catch { return ''; } })();
    if (text.includes('\n')) return { xvfb, display: `:${text.trim()}` };
    await sleep(100);
  }
  xvfb.kill();
  throw new Error('Xvfb did not start');
}

// The page, through the web engine's remote inspector: expressions evaluated
// in it (a promise waited for), its collector forced, its heap counted.
class Inspector {
  // The engine's inspector server ends the application when a socket asks
  // for a page before the server lists it: the listing is waited for first.
  static async connect(port, deadlineMs = 120_000) {
    const path = '/socket/1/1/WebPage';
    for (const end = Date.now() + deadlineMs; ;) {
      // Each ask has its own limit: one the server took in but never
      // answered hung the bench for the fetch's five minutes.
      const listing = await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(5000) })
        .then((answer) => answer.text()).catch(() => '');
      if (listing.includes(path)) break;
      if (Date.now() > end) throw new Error(`the inspector on port ${port} listed no page (${listing ? `it listed: ${listing.slice(0, 2000)}` : 'no answer'})`);
      await sleep(250);
    }
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(`ws://127.0.0.1:${port}${path}`);
      const timer = setTimeout(() => {
        socket.close();
        reject(new Error(`the inspector on port ${port} named no page in two minutes`));
      }, deadlineMs);
      void new Inspector(socket, (inspector) => {
        clearTimeout(timer);
        resolve(inspector);
      });
      socket.once('error', (error) => {
        clearTimeout(timer);
        reject(error);
      });
    });
  }

  constructor(socket, ready) {
    this.socket = socket;
    this.target = null;
    this.nextId = 0;
    this.pending = new Map();
    this.listeners = new Set();
    // An engine or application that ends fails every question still open.
    socket.on('close', () => {
      for (const waiting of this.pending.values()) waiting.reject(new Error('the page went away'));
      this.pending.clear();
    });
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.method === 'Target.targetCreated') {
        const first = this.target === null;
        this.target = message.params.targetInfo.targetId;
        if (first) ready(this);
      } else if (message.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(message.params.message);
        const waiting = this.pending.get(inner.id);
        if (waiting) {
          this.pending.delete(inner.id);
          if (inner.error) waiting.reject(new Error(inner.error.message));
          else waiting.resolve(inner.result);
        } else if (inner.method) for (const listener of this.listeners) listener(inner);
      }
    });
  }

  // A question to the page, failed once `limitMs` pass unanswered: one sent
  // to a page a reload has just replaced is never answered, and a loaded
  // machine can bring the new page's target after the question went out.
  send(method, params = {}, limitMs = 120_000) {
    const inner = { id: (this.nextId += 1), method, params };
    this.socket.send(JSON.stringify({ id: (this.nextId += 1), method: 'Target.sendMessageToTarget',
      params: { targetId: this.target, message: JSON.stringify(inner) } }));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(inner.id);
        reject(new Error(`${method} unanswered after ${limitMs / 1000} s`));
      }, limitMs);
      const settle = (then) => (value) => {
        clearTimeout(timer);
        then(value);
      };
      this.pending.set(inner.id, { resolve: settle(resolve), reject: settle(reject) });
    });
  }

  // The value of `expression`, a promise's once it settles.
  async evaluate(expression, limitMs = 120_000) {
    const { result, wasThrown } = await this.send('Runtime.evaluate', { expression, returnByValue: false }, limitMs);
    if (wasThrown) throw new Error(`${result.description} in: ${expression.slice(0, 80)}`);
    if (result.className === 'Promise') {
      const settled = await this.send('Runtime.awaitPromise', { promiseObjectId: result.objectId,
        returnByValue: true });
      if (settled.wasThrown) throw new Error(`${settled.result.description} in: ${expression.slice(0, 80)}`);
      return settled.result.value;
    }
    if (result.objectId) {
      const { result: value } = await this.send('Runtime.callFunctionOn', { objectId: result.objectId,
        functionDeclaration: 'function () { return this; }', returnByValue: true });
      return value.value;
    }
    return result.value;
  }

  // The engine's own count of the page's memory, in bytes by kind
  // (javascript, jit, images, layers, page, other).
  async engineBytes() {
    this.memoryOn ??= this.send('Memory.enable');
    await this.memoryOn;
    const sample = new Promise((resolve) => {
      const listener = (message) => {
        if (message.method !== 'Memory.trackingUpdate') return;
        this.listeners.delete(listener);
        resolve(Object.fromEntries(message.params.event.categories.map((kind) => [kind.type, kind.size])));
      };
      this.listeners.add(listener);
    });
    await this.send('Memory.startTracking');
    const kinds = await sample;
    await this.send('Memory.stopTracking');
    return kinds;
  }

  close() {
    this.socket.close();
  }
}

// "<pss> <rss>" of a process, in MiB.
function memoryOf(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)[1]);
  return { pss: kib('Pss') / 1024, rss: kib('Rss') / 1024 };
}

// The CPU time a process has used, in seconds (user and system, at the
// kernel's usual 100 ticks a second).
function cpuSecondsOf(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// The processes whose parent is `pid`, with their command lines.
function childrenOf(pid) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) {
        children.push({ pid: Number(entry), command: readFileSync(`/proc/${entry}/cmdline`, 'utf8') });
      }
    } catch {
      // Gone while looked at.
    }
  }
  return children;
}

// The desktop process (the one started, or the child of the wrapper it was
// started under) and its web content process.
function processesOf(pid, program) {
  const desktop = readFileSync(`/proc/${pid}/cmdline`, 'utf8').startsWith(program) ? pid
    : childrenOf(pid).find((child) => child.command.startsWith(program))?.pid;
  const web = desktop && childrenOf(desktop).find((child) => child.command.includes('WebKitWebProcess'))?.pid;
  return web ? { desktop, web } : null;
}

// Counts the page's answers in flight, for the session's steps to wait for
// quiet: every command goes through the window's one message handler.
function countInFlight() {
  window.benchInFlight = 0;
  const handler = Object.getPrototypeOf(window.webkit.messageHandlers.quillmere);
  const post = handler.postMessage;
  handler.postMessage = function counted(...args) {
    window.benchInFlight += 1;
    return post.apply(this, args).finally(() => { window.benchInFlight -= 1; });
  };
  return true;
}

async function main() {
  const args = process.argv.slice(2);
  const { rounds, root } = parseArgs(args.filter((arg) => !arg.startsWith('--')), 3);
  const bin = process.env.QUILLMERE_BIN_DIR || path.join(root, 'build', 'bin');
  console.log(`load average at start: ${os.loadavg().map((n) => n.toFixed(2)).join(' ')} (${os.cpus().length} cores)`);
  const { makeScratchHome, privateEnv, killStandins, removeScratch } = await import(
    path.join(root, 'web', 'test', 'e2e-harness.js'));
  const { scratch, home } = makeScratchHome('quillmere-window-memory-', ['.quillmere']);
  plantAccount(home);
  let xvfb = null;
  let app = null;
  let inspector = null;
  try {
    const display = await startDisplay(scratch);
    xvfb = display.xvfb;
    const port = await freePort();
    const env = { ...privateEnv(home), DISPLAY: display.display, GDK_SCALE: '1', NO_AT_BRIDGE: '1',
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/quillmere-bench-bus',
      QUILLMERE_DESKTOP_AGENTD_BIN: path.join(bin, 'quillmere-agentd'),
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` };
    // QUILLMERE_BENCH_WRAP runs the application under another program (say
    // "heaptrack" or "gdb -batch -ex run -ex bt --args").
    const command = [...(process.env.QUILLMERE_BENCH_WRAP?.split(' ').filter(Boolean) ?? []),
      path.join(bin, 'quillmere-desktop')];
    app = spawn(command[0], command.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let log = '';
    for (const out of [app.stdout, app.stderr]) out.on('data', (chunk) => { log = (log + chunk).slice(-20_000); });
    app.once('exit', (code, signal) => {
      if (!app.ending) console.error(`the application ended (${code ?? signal}):\n${log}`);
    });
    // What the application said, when the page cannot be reached.
    inspector = await Inspector.connect(port).catch((failure) => {
      throw new Error(`${failure.message}; the application's last words:\n${log.slice(-4000)}`);
    });
    const ready = async () => {
      for (const end = Date.now() + 120_000; Date.now() < end; await sleep(100)) {
        // Asked again and again, each time of the page's latest target.
        const boot = await inspector.evaluate("document.getElementById('app')?.dataset.boot ?? ''", 5000)
          .catch(() => '');
        if (boot === 'ready') return;
      }
      throw new Error('the page did not boot');
    };
    await ready();
    // Past the first run, as an owner who finished it: written to the page's
    // storage, then the page loaded again.
    await inspector.evaluate(`import('/src/core/first-run-model.js').then((model) => {
      localStorage.setItem(model.FIRST_RUN_KEY, JSON.stringify(model.firstRunCompletedState())); return true; })`);
    await inspector.evaluate('location.reload(), true');
    await sleep(500);
    await ready();
    await inspector.evaluate(`(${countInFlight})()`);
    await inspector.evaluate(`window.benchContacts = ${CONTACTS}, true`);
    await inspector.evaluate(`(${installSession})().then(() => true)`);
    const found = processesOf(app.pid, path.join(bin, 'quillmere-desktop'));
    if (!found) throw new Error('no web content process');
    const { desktop, web } = found;
    // Each process's share of a core over `seconds` of waiting.
    const cpuOver = async (seconds) => {
      const before = { desktop: cpuSecondsOf(desktop), web: cpuSecondsOf(web) };
      await sleep(seconds * 1000);
      return Object.fromEntries(['desktop', 'web'].map((part) => [part,
        ((cpuSecondsOf(found[part]) - before[part]) / Math.max(seconds, 1)) * 100]));
    };
    const measure = async (collect = true) => {
      if (collect) await inspector.send('Heap.gc');
      const engine = await inspector.engineBytes();
      return { desktop: memoryOf(desktop), web: memoryOf(web), heap: engine.javascript / 2 ** 20, engine };
    };
    // The orvik's daemon is started by the application as it launches: its
    // conversations are listed once it serves.
    for (const end = Date.now() + 120_000; ; await sleep(250)) {
      await inspector.evaluate('window.benchSession.orvik().then(() => true)');
      if (await inspector.evaluate(`Boolean(document.querySelector('[data-cv-open="c:o1:c${CONTACTS - 1}"]'))`)) break;
      if (Date.now() > end) {
        const shown = await inspector.evaluate(
          "Array.from(document.querySelectorAll('[data-cv-open]'), (row) => row.dataset.cvOpen).join(' ')");
        throw new Error(`the orvik's conversations were not listed in two minutes; shown: ${shown}`);
      }
    }
    // The first collection's frees land in the processes' memory over a moment.
    await sleep(2000);
    const idle = await measure();
    const idleCpu = await cpuOver(IDLE_SECONDS);
    const peak = { desktop: { ...idle.desktop }, web: { ...idle.web }, heap: idle.heap, engine: idle.engine };
    const keys = await inspector.evaluate('window.benchSession.keys()');
    const sessionStart = { at: Date.now(), desktop: cpuSecondsOf(desktop), web: cpuSecondsOf(web) };
    for (let round = 0; round < rounds; round += 1) {
      for (const key of keys) {
        const drawn = await inspector.evaluate(`window.benchSession.open(${JSON.stringify(key)})`);
        if (!(drawn > 0)) throw new Error(`${key} drew nothing`);
        const now = await measure(false);
        for (const part of ['desktop', 'web']) {
          for (const kind of ['pss', 'rss']) peak[part][kind] = Math.max(peak[part][kind], now[part][kind]);
        }
        if (now.heap > peak.heap) Object.assign(peak, { heap: now.heap, engine: now.engine });
      }
      await inspector.evaluate('window.benchSession.leave().then(() => true)');
    }
    const session = { seconds: (Date.now() - sessionStart.at) / 1000,
      desktop: cpuSecondsOf(desktop) - sessionStart.desktop, web: cpuSecondsOf(web) - sessionStart.web };
    await inspector.evaluate("window.benchSession.open('dl:o1')");
    const keptCpu = await cpuOver(IDLE_SECONDS);
    const kept = await measure();
    const ratio = (value, base) => `${value.toFixed(1).padStart(7)} (${(value / base).toFixed(2)}x)`;
    const line = (name, m) => `  ${name.padEnd(6)} desktop pss ${ratio(m.desktop.pss, idle.desktop.pss)} rss`
      + ` ${ratio(m.desktop.rss, idle.desktop.rss)}   web pss ${ratio(m.web.pss, idle.web.pss)} rss`
      + ` ${ratio(m.web.rss, idle.web.rss)}   js heap ${ratio(m.heap, idle.heap)}`;
    console.log(`${rounds} rounds of ${keys.length} conversations (${CONTACTS} contacts of ${MESSAGES} messages, a`
      + ` ${LINE_NOTES}-note Direct line, a ${ROOM_ENTRIES}-entry room) in the window, MiB, kept measured`
      + ` ${IDLE_SECONDS} s after:`);
    console.log(line('idle', idle));
    const cpuLine = (name, cpu) => console.log(`  ${name.padEnd(6)} cpu over ${IDLE_SECONDS} s: desktop`
      + ` ${cpu.desktop.toFixed(2)}%, web ${cpu.web.toFixed(2)}% of a core`);
    cpuLine('idle', idleCpu);
    console.log(`  session ${session.seconds.toFixed(1)} s, cpu: desktop ${session.desktop.toFixed(1)} s, web`
      + ` ${session.web.toFixed(1)} s`);
    console.log(line('peak', peak) + '  goal 1.5x');
    console.log(line('kept', kept) + '  goal 1.1x');
    cpuLine('kept', keptCpu);
    // The web process's memory as its engine counts it (peak: where the heap was largest).
    for (const [name, m] of [['idle', idle], ['peak', peak], ['kept', kept]]) {
      console.log(`  ${name.padEnd(6)} engine: ${Object.entries(m.engine).map(([kind, bytes]) =>
        `${kind} ${(bytes / 2 ** 20).toFixed(1)}`).join(', ')} MiB`);
    }
  } finally {
    inspector?.close();
    if (app && app.exitCode === null) {
      app.ending = true;
      const ended = new Promise((resolve) => app.once('exit', resolve));
      app.kill('SIGTERM');
      const stuck = setTimeout(() => app.kill('SIGKILL'), 20_000);
      await ended;
      clearTimeout(stuck);
    }
    killStandins(home);
    xvfb?.kill();
    removeScratch(scratch);
  }
  console.log(`load average at end: ${os.loadavg().map((n) => n.toFixed(2)).join(' ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
