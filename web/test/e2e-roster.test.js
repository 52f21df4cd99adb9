// End to end: two orviks served by stand-in daemons, the real page in
// headless Chromium through the page host. The page lists both orviks in its
// roster from the projection snapshot and polls the snapshot again every
// 20,000 ms.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, launchBrowser, makeScratchHome, privateEnv, removeScratch, startHost, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let base;
let browser;
const daemons = [];

async function startDaemon(id) {
  const dataDir = path.join(home, '.quillmere', 'bots', id);
  mkdirSync(path.join(dataDir, 'logs'), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(dataDir, 'ipc-token'), `token-${id}\n`, { mode: 0o600 });
  const socket = path.join(dataDir, 'agentd.sock');
  const child = spawn(
    path.join(binDir, 'quillmere-agentd'),
    ['serve', '--watchdog', '--log-file', path.join(dataDir, 'logs', 'agentd.log')],
    {
      cwd: dataDir,
      env: {
        ...privateEnv(home),
        QUILLMERE_DATA_DIR: dataDir,
        QUILLMERE_ORVIK_ID: id,
        QUILLMERE_IPC_TRANSPORT: 'uds',
        QUILLMERE_IPC_ADDR: socket,
      },
      stdio: 'ignore',
    },
  );
  daemons.push(child);
  await until(() => existsSync(socket), `the stand-in for ${id} to listen`, { pollMs: 50 });
  return {
    orvik_id: id,
    display_name: `Roster ${id.toUpperCase()} Stand-in`,
    data_dir: dataDir,
    ipc_transport: 'uds',
    ipc_endpoint: socket,
  };
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-roster-', ['.quillmere']));
  const records = [await startDaemon('alpha'), await startDaemon('beta')];
  writeFileSync(
    path.join(home, '.quillmere', 'orviks.json'),
    JSON.stringify({ schema_version: 2, default_orvik: 'alpha', orviks: records }),
  );
  ({ child: host, base } = await startHost(home));
  browser = await launchBrowser(scratch, home);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

test('the roster shows both orviks and the snapshot is polled every 20,000 ms', { timeout: 120000 }, async () => {
  const page = await browser.newPage();
  // Only the reads the poll timer makes are counted: a queued check after a
  // paint or an event may read the snapshot too, whenever a busy machine
  // brings it. The engine names what started each request; a poll is the
  // store's refresh called straight from a timer of the held clock.
  const polls = [];
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Debugger.enable');
  await cdp.send('Debugger.setAsyncCallStackDepth', { maxDepth: 32 });
  cdp.on('Network.requestWillBeSent', (sent) => {
    if (new URL(sent.request.url).pathname !== '/__invoke/desktop_projection_snapshot') return;
    const frames = (sent.initiator.stack?.callFrames ?? []).map((frame) => frame.functionName);
    const at = frames.indexOf('backgroundRefresh');
    if (at >= 0 && frames[at + 1] === '_callFirstTimer') polls.push(sent);
  });
  await page.clock.install();
  await page.goto(`${base}/`, { waitUntil: 'load' });

  // The snapshot answers through the backend's own command handler.
  const first = await page.evaluate(() =>
    window.QuillmereShell.core.invoke('desktop_projection_snapshot', {}).then(
      (value) => ({ value }),
      (error) => ({ error }),
    ),
  );
  assert.equal(first.error, undefined, JSON.stringify(first.error));
  assert.deepEqual(first.value.roster.map((row) => row.orvik_id), ['alpha', 'beta']);

  await page.waitForFunction(
    () => document.body.innerText.includes('Roster ALPHA Stand-in') && document.body.innerText.includes('Roster BETA Stand-in'),
    null,
    { timeout: 30000 },
  );

  // Hold time still and step it by hand: find a poll to one second, then
  // none follows for 18 s and the next one comes within 2 s more.
  const settle = async () => {
    for (let i = 0; i < 5; i += 1) await page.waitForTimeout(100);
  };
  await page.clock.pauseAt(Date.now() + 1000);
  let seen = polls.length;
  let steps = 0;
  for (; steps < 25 && polls.length === seen; steps += 1) {
    await page.clock.runFor(1000);
    await settle();
  }
  assert.ok(steps < 25, 'a poll comes within 25 s');
  seen = polls.length;
  await page.clock.runFor(18000);
  await settle();
  assert.equal(polls.length, seen, 'no snapshot poll before 20,000 ms');
  await page.clock.runFor(2000);
  await until(() => polls.length !== seen, 'the snapshot poll at 20,000 ms', { pollMs: 100 });
  assert.equal(polls.length, seen + 1, 'the snapshot is polled again at 20,000 ms');
  await page.close();
});
