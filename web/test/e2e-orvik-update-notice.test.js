// End to end: the resident orviks' update notice reaches a page that stays on
// Chats. One stand-in orvik serves; the page host's keepalive tick is an
// hour, so the only passes are the launch pass and the ones the test asks
// for. The managed daemon (a stand-in copy in ~/.local/bin) appears only
// after the launch pass, so its refresh reports arrive while the page sits on
// Chats, which reads no liveness of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { until } from './wait-until.js';
import {
  binDir, killStandins, launchBrowser, makeScratchHome, readStandinLog, removeScratch, startStandinRoster, stopChildren,
} from './e2e-harness.js';
import { FIRST_RUN_KEY, firstRunCompletedState } from '../src/core/first-run-model.js';

let scratch;
let home;
let host;
let daemons = [];
let browser;
let page;
const listens = { sent: 0, done: 0 };

const controlDir = () => path.join(home, '.quillmere', 'standin');
const diagnostics = () => {
  const file = path.join(home, '.local', 'share', 'app.quillmere.desktop', 'diagnostics.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};
const refreshRuns = () => readStandinLog(home).filter((entry) => entry.kind === 'cli'
  && entry.args?.[0] === 'daemon' && entry.args?.[1] === 'refresh-orviks').length;
const isKeepaliveListen = (request) => request.url().includes('/__invoke/')
  && decodeURIComponent(new URL(request.url()).pathname).endsWith('plugin:event|listen')
  && (request.postData() ?? '').includes('desktop-keepalive://changed');
// Every toast the page put up since the launch pass, in order, and every one
// it drew (recorded as it lands in the document: a toast expires on its own).
const toastsShown = () => page.evaluate(() => window.__toastsShown);
const toastsDrawn = () => page.evaluate(() => window.__toastsDrawn);
const askForPass = () => page.evaluate(() => window.QuillmereShell.core.invoke('desktop_keepalive_set', { enabled: true }));

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-update-notice-', ['.quillmere', '.local/bin']));
  mkdirSync(controlDir(), { recursive: true });
  const report = (body) => `${JSON.stringify(body)}\n`;
  writeFileSync(path.join(controlDir(), 'script.json'), JSON.stringify({ rules: [
    { cli: ['daemon', 'refresh-orviks'], times: 1,
      stdout: report({ updated: 1, entries: [{ orvik_id: 'o2', outcome: 'failed' }] }) },
    { cli: ['daemon', 'refresh-orviks'], stdout: report({ updated: 1, entries: [] }) },
  ] }));
  let base;
  ({ host, base, daemons } = await startStandinRoster(home, [['o1', 'Pim']]));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
  page = await browser.newPage();
  page.on('request', (request) => {
    if (isKeepaliveListen(request)) listens.sent += 1;
  });
  page.on('requestfinished', (request) => {
    if (isKeepaliveListen(request)) listens.done += 1;
  });
  await page.addInitScript(([key, value]) => localStorage.setItem(key, value),
    [FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState())]);
  await page.goto(`${base}/`, { waitUntil: 'load' });
  await page.waitForSelector('#app[data-boot="ready"]', { timeout: 30000 });
  await until(() => /launch pass: 1 records/.test(diagnostics()), 'the launch pass', { pollMs: 50 });
  // Whatever keepalive listening the page asked for at its start is in place.
  await until(() => listens.done === listens.sent, 'the page\'s keepalive listening', { pollMs: 20 });
  await page.evaluate(async () => {
    const { state } = await import('/src/core/app-state.js');
    window.__toastsShown = [];
    window.__toastsDrawn = [];
    let drawn = null;
    new MutationObserver(() => {
      const toast = document.querySelector('.toast');
      const now = toast ? { title: toast.querySelector('h3')?.textContent ?? '',
        body: toast.querySelector('p')?.textContent ?? '', tone: toast.dataset.tone } : null;
      if (now && JSON.stringify(now) !== JSON.stringify(drawn)) window.__toastsDrawn.push(now);
      drawn = now;
    }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    let current = state.toast;
    Object.defineProperty(state, 'toast', { configurable: true, get: () => current, set: (value) => {
      current = value;
      if (value) window.__toastsShown.push({ ...value });
    } });
  });
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  killStandins(home);
  removeScratch(scratch);
});

test('a page left on Chats shows each update notice once, amber when one failed and green otherwise',
  { timeout: 240000 }, async () => {
    assert.equal(await page.evaluate(async () => (await import('/src/core/app-state.js')).state.view), 'chats');
    assert.equal(refreshRuns(), 0, 'no managed daemon yet, so no refresh ran');
    const managed = path.join(home, '.local', 'bin', 'quillmere-agentd');
    copyFileSync(path.join(binDir, 'quillmere-agentd'), managed);
    chmodSync(managed, 0o755);

    const cases = [
      ['one orvik failed to update', { title: 'Your ORviks',
        body: 'Updated 1 of your ORviks to the latest version. 1 will update a little later; Quillmere will try again shortly.',
        tone: 'amber' }],
      ['every orvik updated', { title: 'Your ORviks', body: 'Updated 1 of your ORviks to the latest version.',
        tone: 'green' }],
    ];
    for (const [index, [what, expected]] of cases.entries()) {
      await askForPass();
      await until(async () => (await toastsDrawn()).length > index, `the toast when ${what}`, { pollMs: 50 });
      assert.equal(refreshRuns(), index + 1, what);
      assert.deepEqual((await toastsDrawn())[index], expected, what);
      assert.equal(await page.evaluate(async () => (await import('/src/core/app-state.js')).state.view), 'chats');
    }
    const expected = cases.map(([, toast]) => toast);
    assert.deepEqual(await toastsShown(), expected, 'each notice put up once, nothing else');
    assert.deepEqual(await toastsDrawn(), expected, 'each notice drawn once, nothing else');
  });
