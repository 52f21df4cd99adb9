// The end-to-end tests end the daemons their logs name. A pid in a log may
// belong to another process by the time a test ends (the kernel hands pids
// out again): only a process that began before its line was written is
// ended, with the group it leads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { killIfStillOurs } from './e2e-harness.js';

function sleeper(t) {
  // A group of its own, as the page host starts each daemon.
  const child = spawn('sleep', ['60'], { detached: true, stdio: 'ignore' });
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal)));
  t.after(() => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // Already ended by the test.
    }
  });
  return { child, ended };
}

test('a pid is ended only while it is still the process that wrote the line', async (t) => {
  const { child, ended } = sleeper(t);
  const now = Date.now();
  // Above any pid the kernel gives out.
  const unused = 0x3fffffff;
  const cases = [
    ['a line written a minute before the process began: the pid was another process then', child.pid, now - 60_000, false],
    ['no such process', unused, now, false],
    ['a line written after the process began', child.pid, now + 100, true],
  ];
  for (const [why, pid, writtenAtMs, kills] of cases) {
    assert.equal(killIfStillOurs(pid, writtenAtMs), kills, why);
    if (!kills) assert.equal(child.exitCode === null && child.signalCode === null, true, `${why}: still running`);
  }
  assert.equal(await ended, 'SIGKILL');
});
