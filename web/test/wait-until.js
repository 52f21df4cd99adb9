// One wait for the page tests, in jsdom and in the browser alike.
import assert from 'node:assert/strict';

// The waits below read the real clock and timers whatever a test fakes.
const realSetTimeout = globalThis.setTimeout;
const realNow = () => performance.now();

// Long enough never to say anything about the page's speed, however busy the
// machine: it only turns a page that never gets there into a message naming
// what was awaited, well before the test runner's own limit ends the file.
export const WAIT_DEADLINE_MS = 120_000;

/**
 * Waits until `condition` holds, looking again every `pollMs` on real timers
 * and running `step` (a repaint, say) before each pause; `condition` may
 * answer through a promise.
 */
export async function until(condition, what, { step = null, pollMs = 5 } = {}) {
  const deadline = realNow() + WAIT_DEADLINE_MS;
  while (!(await condition())) {
    if (realNow() > deadline) assert.fail(`still waiting for ${what}`);
    if (step) await step();
    await new Promise((resolve) => realSetTimeout(resolve, pollMs));
  }
}
