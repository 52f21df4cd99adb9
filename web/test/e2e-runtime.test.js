// End to end: the keepalive supervisor and Settings › Advanced against
// stand-in daemons. Two orviks are registered but not running; the page host
// runs from <home>/Applications/Quillmere (where a copy may start at login),
// with the stand-in as its daemon and a keepalive tick of an hour, so every
// pass after the launch pass is one the owner asked for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  binDir, killIfStillOurs, launchBrowser, makeScratchHome, placeAppCopy, removeScratch, startHost, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let hostPath;
let base;
let browser;
let page;
let hostStartedAt = 0;
const stderrLines = [];

const appData = () => path.join(home, '.local', 'share', 'app.quillmere.desktop');
const diagnostics = () => {
  const file = path.join(appData(), 'diagnostics.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};
const standinLog = () => {
  const file = path.join(home, '.quillmere', 'standin', 'log.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
};
// The stand-ins serving each orvik, in the order they began to listen.
const listening = (orvik) => standinLog().filter((entry) => entry.kind === 'listening' && entry.orvik === orvik);
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function waitFor(condition, what, timeoutMs = 30000) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`still waiting for ${what}`);
}

// The page host copied to where an installed copy lives, so start at login
// is offered to it.
function startInstalledHost() {
  hostPath = placeAppCopy(path.join(home, 'Applications', 'Quillmere'));
  return startHost(home, {
    executable: hostPath,
    env: {
      QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'),
      QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600',
    },
    onStderr: (line) => stderrLines.push(line),
  });
}

function registerStoppedOrvik(id) {
  const dataDir = path.join(home, '.quillmere', 'bots', id);
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  return {
    orvik_id: id,
    display_name: `Orvik ${id.toUpperCase()}`,
    data_dir: dataDir,
    ipc_transport: 'uds',
    ipc_endpoint: path.join(dataDir, 'agentd.sock'),
  };
}


before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-runtime-', ['.quillmere']));
  const records = [registerStoppedOrvik('a'), registerStoppedOrvik('b')];
  writeFileSync(
    path.join(home, '.quillmere', 'orviks.json'),
    JSON.stringify({ schema_version: 2, default_orvik: 'a', orviks: records }),
  );
  hostStartedAt = Date.now();
  ({ child: host, base } = await startInstalledHost());
  browser = await launchBrowser(scratch, home);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host]);
  for (const entry of standinLog()) if (entry.kind === 'listening') killIfStillOurs(entry.pid, entry.at_ms);
  removeScratch(scratch);
});

test('the first painted snapshot releases the launch pass, which starts both stopped orviks', { timeout: 90000 },
  async () => {
    // Without a page nothing is started: the launch pass waits for a snapshot.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.deepEqual([listening('a').length, listening('b').length], [0, 0]);
    assert.doesNotMatch(diagnostics(), /launch pass/);

    page = await browser.newPage();
    let snapshotAt = 0;
    page.on('requestfinished', (request) => {
      if (!snapshotAt && new URL(request.url()).pathname === '/__invoke/desktop_projection_snapshot') {
        snapshotAt = Date.now();
      }
    });
    await page.goto(`${base}/`, { waitUntil: 'load' });
    await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
    assert.ok(snapshotAt > 0, 'the page read its snapshot');

    await waitFor(() => listening('a').length === 1 && listening('b').length === 1, 'both orviks to serve');
    const served = Math.max(listening('a')[0].at_ms, listening('b')[0].at_ms);
    assert.ok(served - snapshotAt < 20000, `both serve shortly after the first snapshot (${served - snapshotAt} ms)`);
    assert.ok(snapshotAt - hostStartedAt < 45000, 'the snapshot came before the start-up fallback');
    for (const id of ['a', 'b']) assert.ok(alive(listening(id)[0].pid), `the stand-in of ${id} runs`);

    await waitFor(() => /launch pass: 2 records/.test(diagnostics()), 'the launch pass summary');
    const log = diagnostics();
    for (const line of [
      'keepalive | launch pass released by the first painted snapshot',
      'keepalive | ignited a: started its local service (1 this session)',
      'keepalive | ignited b: started its local service (1 this session)',
      'keepalive | launch pass: 2 records, 2 ignited, 0 already live, 0 failed, 0 deferred, 0 declined, enabled=true',
    ]) assert.ok(log.includes(line), `${line}\n--- diagnostics.log ---\n${log}`);
    assert.doesNotMatch(log, /startup fallback/);
    assert.ok(stderrLines.includes('[desktop] keepalive: launch pass released by the first painted snapshot'),
      stderrLines.join('\n'));
    // The page opened no orvik: the supervisor, not a workspace, started them.
    assert.equal(standinLog().filter((entry) => entry.kind === 'cli' && entry.args?.[0] === 'serve').length, 2);
  });

const verdict = () => page.$eval('[data-runtime-verdict]', (el) => ({
  state: el.dataset.runtimeVerdict,
  text: el.textContent,
}));
async function verdictIs(state) {
  await page.waitForFunction((want) => document.querySelector('[data-runtime-verdict]')?.dataset.runtimeVerdict === want,
    state, { timeout: 30000 }).catch(async () => assert.fail(`verdict ${state}, shown ${JSON.stringify(await verdict())}`));
  return verdict();
}
// A switch settles when it is enabled again: the page then shows the answer.
async function settledSwitch(id) {
  await page.waitForFunction((selector) => {
    const box = document.querySelector(selector);
    return box && !box.disabled;
  }, `#${id}`, { timeout: 20000 });
  return page.$eval(`#${id}`, (control) => control.getAttribute('aria-checked') === 'true');
}
// The page again from the start, with none of its stored records, so it
// reads every setting anew and opens on the starter guide, not on an
// orvik's workspace.
async function freshPage() {
  await page.evaluate(() => localStorage.clear());
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 20000 });
}
async function openAdvanced() {
  await page.click('[data-nav="systems"]');
  await page.click('[data-systems-group-select="runtime"]');
  await page.waitForSelector('[data-runtime-panel]', { timeout: 20000 });
}
const residency = () => JSON.parse(readFileSync(path.join(appData(), 'residency-state.json'), 'utf8'));

test('Settings › Advanced: Ready and Needs action follow the orviks, and Keep my ORviks available round-trips',
  { timeout: 120000 }, async () => {
    assert.ok(page, 'the page of the first test is open');
    await openAdvanced();
    const ready = await verdictIs('ready');
    assert.match(ready.text, /^Ready\s*Quillmere is ready on this device\.$/);
    assert.equal(await settledSwitch('keepalive-toggle'), true);

    // Both daemons die; switching Keep my ORviks available off saves it and
    // re-reads the roster at once, so the panel says what to do.
    for (const id of ['a', 'b']) killIfStillOurs(listening(id)[0].pid, listening(id)[0].at_ms);
    await waitFor(() => !alive(listening('a')[0].pid) && !alive(listening('b')[0].pid), 'both stand-ins to end');
    await page.click('#keepalive-toggle');
    assert.equal(await settledSwitch('keepalive-toggle'), false);
    assert.equal(residency().keep_orviks_available, false);
    const stopped = await verdictIs('action');
    assert.match(stopped.text, /Needs action\s*Quillmere is not running on this device, so nothing can be sent or received\./);
    assert.equal(await page.textContent('[data-runtime-repair]'), 'Repair');

    // Check status measures again: still nothing runs, and nothing was
    // started behind the owner's back.
    await page.click('[data-runtime-refresh]');
    await page.waitForFunction(() => document.querySelector('.runtime-checked')?.textContent.startsWith('Checked'),
      null, { timeout: 20000 });
    assert.equal((await verdict()).state, 'action');
    assert.deepEqual([listening('a').length, listening('b').length], [1, 1]);

    // On again: the supervisor runs a pass at once and starts both; its event
    // brings the panel back to Ready.
    await page.click('#keepalive-toggle');
    assert.equal(await settledSwitch('keepalive-toggle'), true);
    assert.equal(residency().keep_orviks_available, true);
    await waitFor(() => listening('a').length === 2 && listening('b').length === 2, 'both orviks to serve again');
    await page.waitForFunction(() => document.querySelector('[data-runtime-verdict="ready"]')?.textContent
      .endsWith('Quillmere is ready on this device.'), null, { timeout: 30000 });
    // The supervisor says what it started once it has found each daemon
    // ready, which may be after the daemon listens and the page says Ready.
    const lines = [
      'keepalive | setting: keep ORviks available = false',
      'keepalive | setting: keep ORviks available = true',
      'keepalive | ignited a: started its local service (2 this session)',
      'keepalive | ignited b: started its local service (2 this session)',
    ];
    try {
      await waitFor(() => lines.every((line) => diagnostics().includes(line)), 'the supervisor\'s lines');
    } catch {
      const log = diagnostics();
      for (const line of lines) assert.ok(log.includes(line), `${line}\n--- diagnostics.log ---\n${log}`);
    }

    // Off once more: a fresh page reads it back from the application.
    await page.click('#keepalive-toggle');
    assert.equal(await settledSwitch('keepalive-toggle'), false);
    await freshPage();
    await openAdvanced();
    assert.equal(await settledSwitch('keepalive-toggle'), false);
    await verdictIs('ready');
  });

test('Start at login round-trips through the login item of this copy', { timeout: 60000 }, async () => {
  assert.ok(page, 'the page of the first test is open');
  const entry = path.join(home, '.config', 'autostart', 'app.quillmere.desktop.desktop');
  assert.equal(await settledSwitch('autostart-toggle'), false);
  assert.equal(existsSync(entry), false);

  await page.click('#autostart-toggle');
  assert.equal(await settledSwitch('autostart-toggle'), true);
  const written = readFileSync(entry, 'utf8');
  const exec = written.split('\n').find((line) => line.startsWith('Exec='));
  assert.ok(exec.includes(hostPath) && exec.endsWith(' --hidden'), exec);

  // A fresh page reads the login item again: it is still on.
  await freshPage();
  await openAdvanced();
  assert.equal(await settledSwitch('autostart-toggle'), true);
  assert.equal(await page.$eval('#autostart-toggle', (box) => box.closest('.runtime-switch').textContent.includes(
    'Quillmere starts in the background when you sign in, so alerts still reach you.')), true);

  await page.click('#autostart-toggle');
  assert.equal(await settledSwitch('autostart-toggle'), false);
  assert.equal(existsSync(entry), false);
  await page.close();
});
