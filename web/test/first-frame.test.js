// A start-up step waits for the first drawn frame, but never for a frame that
// a hidden or frameless view will not draw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { afterFirstFrame } from '../src/frame/first-frame.js';

// A window whose frames and timers run only when the test says so.
function fakeWindow({ frames = true, visibilityState = 'visible' } = {}) {
  const frameCallbacks = [];
  const timers = [];
  const win = {
    document: { visibilityState },
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    drawFrame() {
      for (const fn of frameCallbacks.splice(0)) fn();
    },
    runTimers(upToMs) {
      const due = timers.filter((timer) => timer.ms <= upToMs);
      for (const timer of due) timers.splice(timers.indexOf(timer), 1);
      for (const timer of due) timer.fn();
    },
  };
  if (frames) win.requestAnimationFrame = (fn) => frameCallbacks.push(fn);
  return win;
}

test('the step runs after the first frame is drawn, once', () => {
  const win = fakeWindow();
  let runs = 0;
  afterFirstFrame(() => runs++, { win, fallbackMs: 1000 });
  win.runTimers(0);
  assert.equal(runs, 0, 'nothing runs before the frame');
  win.drawFrame();
  assert.equal(runs, 0, 'nor inside the frame callback, before the frame is drawn');
  win.runTimers(0);
  assert.equal(runs, 1);
  win.runTimers(1000);
  assert.equal(runs, 1, 'the fallback does not run it again');
});

test('a frame that never comes holds the step back only until the fallback', () => {
  const win = fakeWindow();
  let runs = 0;
  afterFirstFrame(() => runs++, { win, fallbackMs: 1000 });
  win.runTimers(999);
  assert.equal(runs, 0);
  win.runTimers(1000);
  assert.equal(runs, 1);
});

test('a hidden view or one without frames runs the step at once', () => {
  for (const options of [{ visibilityState: 'hidden' }, { frames: false }]) {
    let runs = 0;
    afterFirstFrame(() => runs++, { win: fakeWindow(options) });
    assert.equal(runs, 1, JSON.stringify(options));
  }
});
