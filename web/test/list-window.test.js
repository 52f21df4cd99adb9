// A windowed list and a text selection: every row between the selection's
// ends is drawn, wherever each end lies (in a row, in a blank gap, on the
// list itself between two rows, or outside the list), so a copy takes the
// words of all of them; a selection that spans nothing far draws no more
// than its own rows beside the view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
// jsdom lays nothing out: the page and the scroller are given a height so the
// list draws only the rows near its view (rows guessed 40 px each).
Object.defineProperty(document.documentElement, 'clientHeight', { value: 800, configurable: true });
document.getElementById('app').innerHTML = '<p id="above">Above the list</p>'
  + '<div id="scroller"><div data-keyed-list="t"></div></div><p id="below">Below the list</p>';
const scroller = document.getElementById('scroller');
Object.defineProperty(scroller, 'clientHeight', { value: 800, configurable: true });

const { createListWindow, listBodyIn, listWindowFamily } = await import('../src/frame/list-window.js');
const { morphElement, replaceRegion } = await import('../src/frame/dom-morph.js');

const COUNT = 500;
const places = Array.from({ length: COUNT }, (_, i) => ({
  key: `r${i}`, html: `<div data-stable-key="r${i}"><span>row ${i}</span></div>`,
}));
const kept = new Set();
const list = createListWindow({
  list: { listKey: 't', tag: 'div' },
  scroller: (doc) => doc.getElementById('scroller'),
  body: (doc) => listBodyIn(doc.getElementById('scroller'), 't'),
  kept: () => kept,
  rowHeight: 40,
  gapClass: 'gap',
});
const body = () => listBodyIn(scroller, 't');
// A paint as the page makes one: the list drawn, then the window told the paint is done.
const paint = () => {
  morphElement(body(), list.markup(places, document));
  list.redraw(document);
};
const drawn = () => Array.from(body().children, (el) => el.getAttribute('data-stable-key'))
  .filter((key) => !key.startsWith('gap:'));
const element = (key) => Array.from(body().children).find((el) => el.getAttribute('data-stable-key') === key);
const textIn = (key) => element(key).querySelector('span').firstChild;
const indexOf = (key) => Array.from(body().childNodes).indexOf(element(key));
const rows = (from, to) => Array.from({ length: to - from + 1 }, (_, k) => `r${from + k}`);
// The view at the top draws rows 0-47 (a whole number of 16-row chunks
// reaching 800 px past the view).
const VIEW = rows(0, 47);

// Each case's selection is made while rows 300 and 450 are drawn (they stand
// between gaps: 48-299, 301-449, 451-499), then those rows stop being kept.
const CASES = [
  { name: 'a row to a far row', select: () => [textIn('r300'), 2, textIn('r450'), 3], wanted: [...VIEW, ...rows(300, 450)], copied: [301, 449] },
  { name: 'a row into the gap after it', select: () => [textIn('r300'), 0, element('gap:r301'), 0],
    wanted: [...VIEW, ...rows(300, 449)], copied: [300, 449] },
  { name: 'the gap before a row into that row', select: () => [element('gap:r48'), 0, textIn('r300'), 1],
    wanted: rows(0, 300), copied: [48, 299] },
  { name: 'the list itself, between rows', select: () => [body(), indexOf('r300'), body(), indexOf('r450') + 1],
    wanted: [...VIEW, ...rows(300, 450)], copied: [300, 450] },
  { name: 'a row past the list\'s end', select: () => [textIn('r300'), 0, document.getElementById('below').firstChild, 3],
    wanted: [...VIEW, ...rows(300, COUNT - 1)], copied: [300, COUNT - 1] },
  { name: 'before the list to a row', select: () => [document.getElementById('above').firstChild, 0, textIn('r300'), 2],
    wanted: rows(0, 300), copied: [0, 299] },
  { name: 'words of one far row', select: () => [textIn('r450'), 0, textIn('r450'), 5], wanted: [...VIEW, 'r450'] },
  { name: 'a caret in a far row', select: () => [textIn('r450'), 2, textIn('r450'), 2], wanted: VIEW },
];

for (const one of CASES) {
  test(`a selection from ${one.name} draws the rows it spans`, () => {
    document.getSelection().removeAllRanges();
    kept.clear();
    kept.add('r300').add('r450');
    paint();
    assert.deepEqual(drawn(), [...VIEW, 'r300', 'r450']);
    const [startNode, startOffset, endNode, endOffset] = one.select();
    const range = document.createRange();
    range.setStart(startNode, startOffset);
    range.setEnd(endNode, endOffset);
    document.getSelection().addRange(range);
    kept.clear();
    paint();
    assert.deepEqual(drawn(), one.wanted);
    if (one.copied) {
      // A copy takes every row between the ends, and none past them.
      const [from, to] = one.copied;
      const words = document.getSelection().toString();
      const missing = rows(from, to).filter((key) => !words.includes(`row ${key.slice(1)}`));
      assert.deepEqual(missing, [], 'rows missing from the copy');
      for (const beside of [from - 1, to + 1]) {
        if (beside >= 0 && beside < COUNT) assert.ok(!words.includes(`row ${beside}`), `row ${beside} copied`);
      }
    }
    // Drawing the span moves no end of the selection out of it: the next
    // paint draws the same rows.
    paint();
    assert.deepEqual(drawn(), one.wanted);
    // Let go, the list is back to the rows near its view.
    document.getSelection().removeAllRanges();
    paint();
    assert.deepEqual(drawn(), VIEW);
  });
}

test('a selection changed after the paint draws its rows at once, and lets them go when it ends', async () => {
  document.getSelection().removeAllRanges();
  kept.clear();
  kept.add('r450');
  paint();
  const range = document.createRange();
  range.setStart(textIn('r10'), 0);
  range.setEnd(textIn('r450'), 2);
  document.getSelection().addRange(range);
  kept.clear();
  // No paint of the page: the selection's own change redraws the list.
  await new Promise((resolve) => setTimeout(resolve, 10));
  assert.deepEqual(drawn(), rows(0, 450));
  document.getSelection().removeAllRanges();
  await new Promise((resolve) => setTimeout(resolve, 10));
  assert.deepEqual(drawn(), VIEW);
});

// A long list whose places were replaced in place (one note edited in a
// 10,000-note line) or grew at its end (a new note) finds the rows near its
// view from what it laid out last: it looks again at the replaced and added
// places only, and draws what a window seeing those places for the first
// time draws.
test('places replaced in place or added at the end of a long list are drawn as new ones, looking at those only', () => {
  const far = document.createElement('div');
  document.getElementById('app').append(far);
  let scrollTop = 0;
  Object.defineProperty(far, 'clientHeight', { value: 800, configurable: true });
  Object.defineProperty(far, 'scrollTop', { get: () => scrollTop, configurable: true });
  const LONG = 10_000;
  // Every 1,000th place a label between rows, drawn wherever it is.
  const keyOf = (i) => (i % 1000 === 500 ? `label${i}` : `m${i}`);
  const longPlaces = Array.from({ length: LONG }, (_, i) => ({ key: keyOf(i), html: `<div data-stable-key="${keyOf(i)}">${i}</div>` }));
  let looked = 0;
  const keptFar = new Set();
  const make = () => createListWindow({
    list: { listKey: 'long', tag: 'div' }, scroller: () => far, body: () => null, kept: () => keptFar,
    isRow: (place) => {
      looked += 1;
      return !place.key.startsWith('label');
    },
    rowHeight: 40, otherHeight: 24, gapClass: 'gap',
  });
  const seen = (drawing) => ({ keys: drawing.places.map((place) => place.key),
    gaps: drawing.places.filter((place) => place.key.startsWith('gap:')).map((place) => place.html), sign: drawing.sign });
  const CASES_LONG = [
    { name: 'at the end, near the view', top: 9_500 * 40, at: [9_990] },
    { name: 'at the top, far from the view', top: 0, at: [7_000, 7_001] },
    { name: 'in the middle, with a far row kept', top: 5_000 * 40, at: [5_010], kept: 'm123' },
    { name: 'nowhere (the same places again)', top: 2_000 * 40, at: [] },
    // New places after the last (a stream's new notes), its last row drawn anew.
    { name: 'added at the end, in view', top: (LONG - 10) * 40, at: [LONG - 1], added: 2 },
    { name: 'added at the end, far from the view', top: 3_000 * 40, at: [], added: 3 },
  ];
  for (const one of CASES_LONG) {
    scrollTop = one.top;
    keptFar.clear();
    if (one.kept) keptFar.add(one.kept);
    const windowed = make();
    windowed.placesToDraw(longPlaces, document);
    const next = longPlaces.slice();
    for (const at of one.at) next[at] = { key: next[at].key, html: `<div data-stable-key="${next[at].key}">edited</div>` };
    for (let at = LONG; at < LONG + (one.added ?? 0); at += 1) next.push({ key: `m${at}`, html: `<div data-stable-key="m${at}">${at}</div>` });
    looked = 0;
    const drawing = windowed.placesToDraw(next, document, one.added ? null : { rows: longPlaces, changed: one.at });
    const changedCount = one.at.length + (one.added ?? 0);
    assert.ok(looked <= changedCount, `${one.name}: ${looked} places looked at for ${changedCount} replaced or added`);
    const fresh = seen(make().placesToDraw(next, document));
    assert.deepEqual(seen(drawing), fresh, one.name);
    assert.ok(fresh.keys.length < 200 && fresh.keys.includes('label9500') && fresh.gaps.length > 0, one.name);
    for (const at of [...one.at, ...Array.from({ length: one.added ?? 0 }, (_, k) => LONG + k)]) {
      const inView = Math.abs(at * 40 - one.top) < 2_000;
      assert.equal(drawing.places.includes(next[at]), inView, `${one.name}: place ${at}`);
    }
    if (one.kept) assert.ok(fresh.keys.includes(one.kept), one.name);
  }
  far.remove();
});

test('a family lets go of what a list a paint no longer shows drew, and of what was kept beside it', () => {
  const home = document.createElement('div');
  document.getElementById('app').append(home);
  const made = [];
  const forgotten = [];
  const family = listWindowFamily((key) => {
    made.push(key);
    return createListWindow({
      list: { listKey: key, tag: 'div' }, scroller: (doc) => doc.getElementById(`box-${key}`),
      body: (doc) => listBodyIn(doc.getElementById(`box-${key}`), key), rowHeight: 40, gapClass: 'gap',
    });
  }, 8, (key, detail) => forgotten.push(`${key}:${detail}`));
  // A conversation's paint: its list in the page, drawn by its window, then the windows told.
  const show = (key) => {
    home.innerHTML = `<div id="box-${key}"></div>`;
    const box = document.getElementById(`box-${key}`);
    Object.defineProperty(box, 'clientHeight', { value: 800, configurable: true });
    box.innerHTML = family.of(key, `detail-${key}`).markup(places, document);
    family.redraw(null, document);
  };
  show('a');
  show('a');
  assert.deepEqual([made, forgotten], [['a'], []], 'the list shown keeps its window');
  const a = family.of('a');
  show('b');
  assert.deepEqual(forgotten, ['a:detail-a'], 'the list left goes with what was kept for it');
  assert.equal(a.whole(), null, 'the window of the list left holds none of its places');
  family.redraw({ target: document.getElementById('box-b') }, document);
  show('b');
  assert.deepEqual(forgotten, ['a:detail-a'], 'a scroll, or another paint of the other list, lets nothing more go');
  show('a');
  assert.deepEqual([made, forgotten], [['a', 'b'], ['a:detail-a', 'b:detail-b']],
    'a list shown again is drawn by its window, and the list left lets go in its turn');
  home.remove();
});

test('a list shown again draws the rows its view shows at the heights they measured, not at the guess', () => {
  const home = document.createElement('div');
  document.getElementById('app').append(home);
  // Every row measures 100 px (the guess is 40): the view and its margins hold 16 of them.
  const offset = Object.getOwnPropertyDescriptor(window.HTMLElement.prototype, 'offsetHeight');
  Object.defineProperty(window.HTMLElement.prototype, 'offsetHeight', { configurable: true,
    get() { return /^r\d/.test(this.getAttribute('data-stable-key') ?? '') ? 100 : 0; } });
  try {
    const family = listWindowFamily((key) => createListWindow({
      list: { listKey: key, tag: 'div' }, scroller: (doc) => doc.getElementById(`box-${key}`),
      body: (doc) => listBodyIn(doc.getElementById(`box-${key}`), key), rowHeight: 40, gapClass: 'gap',
    }));
    // The rows the paint's own markup draws, before the windows are told of it.
    const show = (key) => {
      home.innerHTML = `<div id="box-${key}"></div>`;
      const box = document.getElementById(`box-${key}`);
      Object.defineProperty(box, 'clientHeight', { value: 800, configurable: true });
      replaceRegion(box, family.of(key).markup(places, document));
      const first = Array.from(listBodyIn(box, key).children, (el) => el.getAttribute('data-stable-key'))
        .filter((one) => !one.startsWith('gap:'));
      family.redraw(null, document);
      return first;
    };
    assert.deepEqual(show('a'), rows(0, 47), 'first drawn at the guess');
    show('b');
    assert.deepEqual(show('a'), rows(0, 15), 'drawn again at the heights measured');
  } finally {
    Object.defineProperty(window.HTMLElement.prototype, 'offsetHeight', offset);
    home.remove();
  }
});
