// Where the toast floats over a screen of made-up controls: a 1000 by 600
// area, a 400 by 60 toast, 12 px from the edges and from any control.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { toastPlace } from '../src/frame/toast-place.js';

const AREA = { left: 0, top: 0, right: 1000, bottom: 600 };
const SIZE = { width: 400, height: 60 };
const overlaps = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
// The highest top among the controls under a rect, as the hit tests answer it.
const under = (controls) => (rect) => {
  const hit = controls.filter((box) => overlaps(rect, box));
  return hit.length ? Math.min(...hit.map((box) => box.top)) : null;
};

test('the toast takes the lowest place clear of every control, right before left', () => {
  const composer = { left: 0, top: 520, right: 1000, bottom: 600 };
  const cases = [
    ['a free foot: its right corner', [], { left: 588, top: 528 }],
    ['a button at the right of the foot: the left corner', [{ left: 900, top: 560, right: 980, bottom: 590 }],
      { left: 12, top: 528 }],
    ['a composer across the foot: lifted above it', [composer], { left: 588, top: 448 }],
    ['a composer and a button above its right: the left, above the composer',
      [composer, { left: 700, top: 470, right: 760, bottom: 500 }], { left: 12, top: 448 }],
    ['controls stacked at the right: lifted past each', [composer, { left: 620, top: 440, right: 990, bottom: 470 },
      { left: 0, top: 380, right: 420, bottom: 470 }], { left: 588, top: 368 }],
  ];
  for (const [what, controls, expected] of cases) {
    const place = toastPlace(AREA, SIZE, under(controls));
    assert.deepEqual(place, expected, what);
    const rect = { ...place, right: place.left + SIZE.width, bottom: place.top + SIZE.height };
    assert.ok(controls.every((box) => !overlaps(rect, box)), `${what}: over no control`);
    assert.ok(rect.left >= AREA.left && rect.right <= AREA.right && rect.top >= AREA.top && rect.bottom <= AREA.bottom,
      `${what}: inside the area`);
  }
});

test('a screen of controls with no room left keeps the toast at the foot, and a narrow area narrows it', () => {
  const wall = [{ left: 0, top: 0, right: 1000, bottom: 600 }];
  assert.deepEqual(toastPlace(AREA, SIZE, under(wall)), { left: 588, top: 528 });
  const narrow = { left: 100, top: 0, right: 300, bottom: 400 };
  assert.deepEqual(toastPlace(narrow, SIZE, under([])), { left: 112, top: 328 });
});
