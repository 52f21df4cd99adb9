// End to end: the page host stopped while a command of the page still waits
// on its daemon. It stops accepting, the command's late reply has nowhere to
// land and is dropped, and the process ends with status 0, not a signal, as
// it does when nothing is running.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { makeScratchHome, readStandinLog, removeScratch, startStandinRoster, stopChildren } from './e2e-harness.js';

const ROUTE = '/api/v1/pairing/code-create';
let scratch;
let children = [];

after(async () => {
  await stopChildren(children);
  removeScratch(scratch);
});

const ended = (child) => new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

async function until(check, what) {
  for (let tries = 0; !check(); tries += 1) {
    if (tries >= 600) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('stopped during a slow command, the page host ends with status 0', { timeout: 120000 }, async () => {
  let home;
  ({ scratch, home } = makeScratchHome('quillmere-e2e-host-exit-', ['.quillmere/standin']));
  // The daemon answers the code only after the page host was told to stop.
  writeFileSync(path.join(home, '.quillmere', 'standin', 'script.json'), JSON.stringify({
    rules: [{ method: 'POST', path: ROUTE, delay_ms: 3000, status: 200, body: { data: { code: 'QM-LATE' } } }],
  }));
  const { host, base, token, daemons } = await startStandinRoster(home, [['ada', 'Ada']]);
  children = [host, ...daemons];

  // Whether the call is answered or cut off with the host is not the question here.
  fetch(`${base}/__invoke/desktop_pairing_code_create`, {
    method: 'POST', headers: { 'X-Quillmere-Token': token }, body: JSON.stringify({ orvikId: 'ada' }),
  }).catch(() => {});
  await until(() => readStandinLog(home).some((line) => line.kind === 'http' && line.target === ROUTE),
    'the command to reach the daemon');

  const exit = ended(host);
  host.kill('SIGTERM');
  assert.deepEqual(await exit, { code: 0, signal: null });
});
