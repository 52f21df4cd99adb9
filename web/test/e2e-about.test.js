// End to end: Settings › About & updates and the network panel of
// Settings › Advanced in headless Chromium through the page host and the real
// command handler. The maker's release record comes from a small HTTPS server
// made here, with a certificate authority and an Ed25519 key made at test
// time; one orvik is served by the stand-in daemon. The version verdicts,
// the manual check with its least duration and toast, the command-line
// copy's confirm step and the network switch with its confirmation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from './wait-until.js';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import {
  binDir, launchBrowser, makeScratchHome, placeAppCopy, privateEnv, removeScratch, startHost, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let base;
let browser;
let page;
let recordServer;
const daemons = [];
const PLATFORM = 'x86_64-unknown-linux-gnu';
const MANAGED_VERSION_LINE = 'quillmere-agentd 0.1.58 (git 1111111)';

// What the record server answers next: a record text, or a closed socket.
const release = { mode: 'signed', latest: '0.1.58' };
let appCopy;
let signingKey;

function makeCertificates(folder) {
  const run = (args) => execFileSync('openssl', args, { cwd: folder, stdio: 'ignore' });
  run(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'ca.key',
    '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Quillmere test release CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'server.key',
    '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
  writeFileSync(path.join(folder, 'server.ext'),
    'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n');
  run(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem',
    '-days', '2', '-extfile', 'server.ext']);
  return { ca: path.join(folder, 'ca.pem'), key: readFileSync(path.join(folder, 'server.key')),
    cert: readFileSync(path.join(folder, 'server.pem')) };
}

// Signed the way the maker signs: over the compact text without the
// signature member, which is then appended as the last member.
function recordText(latest, signed) {
  const body = JSON.stringify({
    latest_version: latest,
    desktop_downloads: { desktop: { version: latest, platforms: { [PLATFORM]: {
      bundled_agentd: { version: appCopy.version, sha256: appCopy.sha256, embedded_git_sha: appCopy.git },
    } } } },
  });
  if (!signed) return body;
  const signature = sign(null, Buffer.from(body), signingKey).toString('hex');
  return `${body.slice(0, -1)},"signature":"${signature}"}`;
}

function startRecordServer(tls) {
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (request, response) => {
    if (release.mode === 'silent') {
      request.socket.destroy();
      return;
    }
    if (request.url !== '/.well-known/quillmere.json') {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(recordText(release.latest, release.mode === 'signed'));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function startDaemon(id) {
  const dataDir = path.join(home, '.quillmere', 'bots', id);
  mkdirSync(path.join(dataDir, 'logs'), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(dataDir, 'ipc-token'), `token-${id}\n`, { mode: 0o600 });
  const socket = path.join(dataDir, 'agentd.sock');
  const child = spawn(path.join(binDir, 'quillmere-agentd'),
    ['serve', '--watchdog', '--log-file', path.join(dataDir, 'logs', 'agentd.log')], {
      cwd: dataDir,
      env: { ...privateEnv(home), QUILLMERE_DATA_DIR: dataDir, QUILLMERE_ORVIK_ID: id, QUILLMERE_IPC_TRANSPORT: 'uds',
        QUILLMERE_IPC_ADDR: socket },
      stdio: 'ignore',
    });
  daemons.push(child);
  await until(() => existsSync(socket), `the stand-in for ${id} to listen`, { pollMs: 50 });
  return { orvik_id: id, display_name: 'About Stand-in', data_dir: dataDir, ipc_transport: 'uds', ipc_endpoint: socket };
}

function readAppCopy() {
  const file = path.join(binDir, 'quillmere-agentd');
  const line = execFileSync(file, ['--version'], { encoding: 'utf8' });
  const match = /(\d+\.\d+\.\d+)\S*\s+\(git ([0-9a-f]+)/.exec(line);
  assert.ok(match, `the app copy names its version and revision: ${line}`);
  return { file, version: match[1], git: match[2], sha256: createHash('sha256').update(readFileSync(file)).digest('hex') };
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-about-', ['.quillmere', '.local/bin', 'tls']));
  appCopy = readAppCopy();
  const keys = generateKeyPairSync('ed25519');
  signingKey = keys.privateKey;
  const tls = makeCertificates(path.join(home, 'tls'));
  recordServer = await startRecordServer(tls);
  // The command line's copy: the same version as the app's, another build.
  const managed = path.join(home, '.local', 'bin', 'quillmere-agentd');
  writeFileSync(managed, `#!/bin/sh\necho '${MANAGED_VERSION_LINE}'\n`);
  chmodSync(managed, 0o755);
  Object.assign(process.env, {
    QUILLMERE_RELEASE_ORIGIN: `https://127.0.0.1:${recordServer.address().port}`,
    QUILLMERE_RELEASE_CA_FILE: tls.ca,
    QUILLMERE_RELEASE_PUBLIC_KEY: keys.publicKey.export({ type: 'spki', format: 'der' }).toString('hex'),
    QUILLMERE_AGENTD_BIN: appCopy.file,
  });
  const record = await startDaemon('alpha');
  writeFileSync(path.join(home, '.quillmere', 'orviks.json'),
    JSON.stringify({ schema_version: 2, default_orvik: 'alpha', orviks: [record] }));
  // An unpacked copy in the downloads folder: the move is offered to it.
  const executable = placeAppCopy(path.join(home, 'Downloads', 'Quillmere'));
  ({ child: host, base } = await startHost(home, { executable }));
  browser = await launchBrowser(scratch, home);
  page = await browser.newPage();
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  await new Promise((resolve) => (recordServer ? recordServer.close(resolve) : resolve()));
  removeScratch(scratch);
});

const verdictOf = () => page.evaluate(() => document.querySelector('[data-version-verdict]')?.getAttribute('data-version-verdict') ?? '');
const waitForVerdict = (verdict) => page.waitForFunction(
  (wanted) => document.querySelector('[data-version-verdict]')?.getAttribute('data-version-verdict') === wanted,
  verdict, { timeout: 30000 });
const cardText = () => page.evaluate(() => document.querySelector('[data-component="VersionUpdatesCard"]')?.innerText ?? '');

// Presses "Check for updates" and watches the page: whether the button said
// "Checking…" at once, and how long until the "Checked" toast came.
function manualCheck() {
  return page.evaluate(() => new Promise((resolve, reject) => {
    document.querySelector('[data-toast-dismiss]')?.click();
    const started = performance.now();
    let sawChecking = false;
    const look = () => {
      if (document.querySelector('[data-version-check]')?.textContent.includes('Checking…')) sawChecking = true;
      const toast = document.querySelector('[data-component="Toast"]');
      if (toast?.querySelector('h3')?.textContent === 'Checked') {
        observer.disconnect();
        resolve({ elapsed: performance.now() - started, sawChecking, body: toast.querySelector('p')?.textContent ?? '' });
      }
    };
    const observer = new MutationObserver(look);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    setTimeout(() => { observer.disconnect(); reject(new Error('no Checked toast within 30 s')); }, 30000);
    document.querySelector('[data-version-check]').click();
    look();
  }));
}

async function openSettingsTab(tab) {
  await page.click('.nav-item[data-nav="systems"]');
  await page.waitForSelector(`[data-systems-group-select="${tab}"]`, { timeout: 30000 });
  await page.click(`[data-systems-group-select="${tab}"]`);
}

test('the version card: Checking, Up to date, Update available, Repair needed, Unable to check', { timeout: 180000 },
  async () => {
    // The update check is held in the browser until the card has been seen
    // waiting for it: the card says Checking, never Up to date, meanwhile.
    let releaseHeld;
    const held = new Promise((resolve) => { releaseHeld = resolve; });
    await page.route('**/__invoke/desktop_update_check', async (route) => {
      await held;
      await route.continue().catch(() => {});
    });
    await page.goto(`${base}/`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.innerText.includes('About Stand-in'), null, { timeout: 30000 });
    // The page host runs from its build folder, so the move is offered
    // first; put away for this run, it makes room for the version nudge.
    await page.waitForSelector('[data-install-banner="move"]', { timeout: 30000 });
    assert.match(await page.innerText('[data-install-banner="move"]'), /Finish installing Quillmere/);
    await page.click('[data-install-dismiss="move"]');
    await page.waitForSelector('[data-install-banner="move"]', { state: 'detached' });
    await openSettingsTab('updates');
    await page.waitForSelector('[data-component="VersionUpdatesCard"]', { timeout: 30000 });
    assert.equal(await verdictOf(), 'checking');
    assert.match(await cardText(), /Quillmere is checking this copy and the official release list\./);
    releaseHeld();

    await waitForVerdict('up_to_date');
    const upToDate = await cardText();
    assert.match(upToDate, /Up to date/);
    assert.match(upToDate, /You're running the latest Quillmere\./);
    assert.match(upToDate, /Installed v0\.1\.58 · build [0-9a-f]{7,40}/);
    assert.match(upToDate, /Last checked \d\d:\d\d:\d\d\./);

    release.latest = '0.1.60';
    const newer = await manualCheck();
    assert.ok(newer.sawChecking, 'the button said Checking… while the check ran');
    assert.ok(newer.elapsed >= 500, `the check lasted ${newer.elapsed} ms`);
    assert.equal(newer.body, 'Quillmere v0.1.60 is available.');
    assert.equal(await verdictOf(), 'update_available');
    assert.match(await cardText(), /Quillmere v0\.1\.60 is available\. Get it from the official downloads page/);
    await page.waitForSelector('[data-install-banner="version"]', { timeout: 10000 });

    release.mode = 'unsigned';
    const unsigned = await manualCheck();
    assert.ok(unsigned.elapsed >= 500);
    assert.equal(unsigned.body, 'This copy still needs to be installed again.');
    assert.equal(await verdictOf(), 'repair_needed');
    assert.match(await cardText(), /Repair needed/);

    release.mode = 'silent';
    const silent = await manualCheck();
    assert.ok(silent.elapsed >= 500);
    assert.equal(silent.body, "Still can't reach the official release list. Your install is unchanged.");
    assert.equal(await verdictOf(), 'unable_to_check');
    assert.match(await cardText(), /Quillmere couldn't reach the official release list/);

    release.mode = 'signed';
    release.latest = '0.1.58';
    const current = await manualCheck();
    assert.ok(current.elapsed >= 500, 'an instant answer still shows the check for 500 ms');
    assert.equal(current.body, "You're up to date.");
    assert.equal(await verdictOf(), 'up_to_date');
  });

test('the command-line copy: the switch is offered, confirmed, then done', { timeout: 120000 }, async () => {
  // The status read behind the card was made while the record was
  // reachable; Check again reads it afresh.
  const card = '[data-cli-alignment-card]';
  await page.waitForSelector(`${card} [data-cli-align-start], ${card} [data-cli-align-recheck]`, { timeout: 30000 });
  if (await page.$(`${card} [data-cli-align-recheck]`)) await page.click(`${card} [data-cli-align-recheck]`);
  await page.waitForSelector('[data-cli-align-start]', { timeout: 30000 });
  const offer = await page.innerText(card);
  assert.match(offer, /Command line out of step/);
  assert.match(offer, /a different build of version 0\.1\.58 than the copy that came with this app/);
  assert.doesNotMatch(offer, /1111111|\.local|sha256/i, 'no build id, checksum or path');

  await page.click('[data-cli-align-start]');
  await page.waitForSelector('[data-cli-alignment-confirm]');
  assert.match(await page.innerText('[data-cli-alignment-confirm]'), /Switch the command line to this app's copy\?/);
  await page.click('[data-cli-align-cancel]');
  await page.waitForSelector('[data-cli-alignment-confirm]', { state: 'detached' });
  const managed = path.join(home, '.local', 'bin', 'quillmere-agentd');
  assert.match(readFileSync(managed, 'utf8'), /1111111/, 'nothing is switched before the confirm step');

  await page.click('[data-cli-align-start]');
  await page.click('[data-cli-align-confirm]');
  await page.waitForFunction(() => document.querySelector('[data-cli-alignment-title]')?.textContent === 'Command line switched',
    null, { timeout: 60000 });
  const switched = createHash('sha256').update(readFileSync(managed)).digest('hex');
  assert.equal(switched, appCopy.sha256, "the command line now runs the app's copy");
  const kept = findFile(home, 'previous-quillmere-agentd');
  assert.ok(kept, 'the previous copy is kept in the app data');
  assert.match(readFileSync(kept, 'utf8'), /1111111/);
});

test('the network switch asks before it changes anything', { timeout: 120000 }, async () => {
  await page.click('[data-systems-group-select="runtime"]');
  await page.waitForSelector('[data-network-toggle]', { timeout: 30000 });
  const toggle = '[data-network-toggle]';
  assert.equal(await page.getAttribute(toggle, 'aria-checked'), 'true', 'the stand-in starts on the internet');
  await page.click(toggle);
  await page.waitForSelector('[data-network-confirm="lan"]');
  const confirm = await page.innerText('[data-network-confirm="lan"]');
  assert.match(confirm, /Switch to local network only\?/);
  assert.match(confirm, /Anyone you talk to over the internet won't be reachable until you switch back\./);
  await page.click('[data-network-cancel]');
  await page.waitForSelector('[data-network-confirm]', { state: 'detached' });
  assert.equal(await page.getAttribute(toggle, 'aria-checked'), 'true', 'Cancel changes nothing');

  await page.click(toggle);
  await page.click('[data-network-apply]');
  await page.waitForFunction(() => document.querySelector('[data-network-toggle]')?.getAttribute('aria-checked') === 'false'
    && !document.querySelector('[data-network-confirm]'), null, { timeout: 30000 });
  assert.match(await page.innerText('[data-network-panel]'), /Uses the local network only/);
  assert.ok(await page.$('[data-network-note]'), 'the change says what it did');
  // The mode was read back from the service, not taken from the request.
  const read = await page.evaluate(() => window.QuillmereShell.core.invoke('desktop_network_mode_get', { recover: false }));
  assert.equal((read.data ?? read).mode, 'lan');
});

function findFile(folder, name) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isFile() && entry.name === name) return full;
    if (entry.isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    }
  }
  return '';
}
