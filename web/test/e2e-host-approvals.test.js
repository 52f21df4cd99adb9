// End to end: a host approval in headless Chromium, through the page host and
// the real command handler, against a stand-in daemon serving Pim (o1) with
// one call waiting for the owner.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, makeScratchHome, openReadyPage, readStandinLog, removeScratch, startStandinRoster, stopChildren,
} from './e2e-harness.js';

let scratch;
let home;
let host;
let daemons = [];
let browser;
let page;

const SCOPE = {
  orvik_id: 'o1',
  work: { source: 'owner_direct', work_ref: 'w1', generation: 1 },
  host: { session: { host_id: 'h1', session_ref: 'a'.repeat(64), binding_generation: 1 }, instance_ref: 'i1', turn_ref: 't1' },
  call_ref: 'call-1',
  tool: { namespace: 'host', name: 'shell' },
  params_digest: `sha256:${'b'.repeat(64)}`,
  expires_at_ms: null,
  topic_ref: null,
};
const PARAMS = '{"command":"ls -la"}';

function decideBodies() {
  return readStandinLog(home).filter((entry) => entry.kind === 'http' && entry.target === '/api/v1/host-approval/decide')
    .map((entry) => JSON.parse(entry.request.slice(entry.request.indexOf('\r\n\r\n') + 4)));
}

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-approvals-', ['.quillmere']));
  const controlDir = path.join(home, '.quillmere', 'standin');
  mkdirSync(controlDir, { recursive: true });
  writeFileSync(path.join(controlDir, 'script.json'), JSON.stringify({ rules: [] }));
  let base;
  ({ host, base, daemons } = await startStandinRoster(home, [['o1', 'Pim']], {
    prepare: (id, dataDir) => writeFileSync(path.join(dataDir, 'host-approvals.json'), JSON.stringify({
      requests: [{ request_ref: 'r1', scope: SCOPE, state: 'pending', parameters_json: PARAMS,
        created_at_ms: Date.now() - 60_000, updated_at_ms: Date.now() - 60_000, can_always: true }],
    })),
  }));
  browser = await launchBrowser(scratch, home, { viewport: { width: 1280, height: 800 } });
  page = await openReadyPage(browser, base);
});

after(async () => {
  if (browser) await browser.close();
  await stopChildren([host, ...daemons]);
  removeScratch(scratch);
});

test('a waiting call keeps Allow once dead until its details are shown, and Allow once leaves a receipt', { timeout: 120000 }, async () => {
  await page.waitForSelector('.list-pane [data-cv-row="dl:o1"]', { timeout: 60000 });
  await page.click('.list-pane [data-cv-row="dl:o1"]');
  const card = '[data-host-approvals="cards"] [data-host-approval-request="r1"]';
  await page.waitForSelector(card, { timeout: 30000 });
  assert.equal(await page.$eval(`${card}`, (el) => el.getAttribute('data-host-approval-call')), 'call-1');
  const allow = `${card} [data-host-approval-action="allow_once"]`;
  assert.equal(await page.$eval(allow, (el) => el.disabled), true);
  assert.equal(await page.$eval(`${card} [data-host-approval-action="deny"]`, (el) => el.disabled), false);
  // The call waits in the line's count too.
  assert.match(await page.$eval('[data-direct-waiting-count]', (el) => el.textContent), /1\s*waiting/u);

  await page.click(`${card} [data-host-approval-action="details"]`);
  await page.waitForFunction((selector) => document.querySelector(selector)?.disabled === false, allow, { timeout: 15000 });
  assert.equal(await page.$eval(`${card} pre`, (el) => el.textContent), PARAMS);
  await page.click(allow);

  await page.waitForSelector('[data-host-approval-receipt="r1"]', { timeout: 15000 });
  assert.match(await page.$eval('[data-host-approval-receipt="r1"]', (el) => el.textContent), /You allowed this once/u);
  assert.equal(await page.$(card), null);
  const [sent] = decideBodies();
  assert.deepEqual(Object.keys(sent), ['action_id', 'decision']);
  assert.match(sent.action_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/u);
  assert.deepEqual(sent.decision, { request_ref: 'r1', expected: SCOPE, choice: { kind: 'allow_once' } });
});
