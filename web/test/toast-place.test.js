// Where the toast floats over a screen of made-up controls: a 1000 by 600
// window whose screen starts 200 px from its left, a 340 by 60 toast, at
// 18 px from the right and 58 px from the top unless a control lies there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { toastPlace } from '../src/frame/toast-place.js';

const AREA = { left: 200, top: 0, right: 1000, bottom: 600 };
const SIZE = { width: 340, height: 60 };
const overlaps = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
// The lowest bottom among the controls under a rect, as the hit tests answer it.
const below = (controls) => (rect) => {
  const hit = controls.filter((box) => overlaps(rect, box));
  return hit.length ? Math.max(...hit.map((box) => box.bottom)) : null;
};

test('the toast stands at the top right, else the first place clear of every control, right before left', () => {
  const header = { left: 200, top: 50, right: 1000, bottom: 90 };
  const cases = [
    ['a free top right: the toast place itself', [], { left: 642, top: 58 }],
    ['a button at the top right: moved down past it', [{ left: 900, top: 60, right: 980, bottom: 96 }],
      { left: 642, top: 104 }],
    ['a header of buttons and a column of them at the right: past both', [header,
      { left: 700, top: 100, right: 990, bottom: 300 }], { left: 642, top: 308 }],
    ['the right full of controls: the left of the screen, below the header',
      [header, { left: 600, top: 90, right: 1000, bottom: 600 }], { left: 218, top: 98 }],
  ];
  for (const [what, controls, expected] of cases) {
    const place = toastPlace(AREA, SIZE, below(controls));
    assert.deepEqual(place, expected, what);
    const rect = { ...place, right: place.left + SIZE.width, bottom: place.top + SIZE.height };
    assert.ok(controls.every((box) => !overlaps(rect, box)), `${what}: over no control`);
    assert.ok(rect.left >= AREA.left && rect.right <= AREA.right && rect.top >= AREA.top && rect.bottom <= AREA.bottom,
      `${what}: inside the area`);
  }
});

test('a screen of controls with no room left keeps the toast at the top right, and a narrow window narrows it', () => {
  const wall = [{ left: 0, top: 0, right: 1000, bottom: 600 }];
  assert.deepEqual(toastPlace(AREA, SIZE, below(wall)), { left: 642, top: 58 });
  const narrow = { left: 0, top: 0, right: 300, bottom: 400 };
  assert.deepEqual(toastPlace(narrow, SIZE, below([])), { left: 18, top: 58 });
});
