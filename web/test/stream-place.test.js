// The stream's scroll place over a stream with made-up geometry: rows of
// 50 px in a box 200 px tall. Opening pins to the newest row, a reader at
// the top stays there, a jump re-pins, and a rebuilt stream in the same
// stay returns to the reader's row while another stay opens at the bottom.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
// The resize observer the place keeps, run by hand.
const resized = [];
globalThis.ResizeObserver = class {
  constructor(report) { this.report = report; }
  observe(target) { resized.push(() => this.report([{ target }])); }
};
const { state } = await import('../src/core/app-state.js');
const place = await import('../src/conversations/stream-place.js');

const ROW = 50;
const HEIGHT = 200;

// A stream element whose rows lie 50 px apart and whose scroll box is 200 px.
function mountStream(rows) {
  document.body.innerHTML = `<div data-contacts-stream>${Array.from({ length: rows },
    (_, i) => `<div data-cv-mid="c:o1:c1:m${i}"></div>`).join('')}</div>`;
  const stream = document.body.firstElementChild;
  let top = 0;
  const count = () => stream.querySelectorAll('[data-cv-mid]').length;
  Object.defineProperties(stream, {
    scrollTop: { get: () => top, set: (v) => { top = Math.max(0, Math.min(v, count() * ROW - HEIGHT)); } },
    scrollHeight: { get: () => count() * ROW },
    clientHeight: { get: () => HEIGHT },
  });
  stream.getBoundingClientRect = () => ({ top: 0, bottom: HEIGHT });
  const layout = () => {
    [...stream.querySelectorAll('[data-cv-mid]')].forEach((row, i) => {
      row.getBoundingClientRect = () => ({ top: i * ROW - top, bottom: (i + 1) * ROW - top });
    });
  };
  layout();
  return { stream, addRow(at = count()) {
    const row = document.createElement('div');
    row.setAttribute('data-cv-mid', `c:o1:c1:new${at}`);
    stream.insertBefore(row, stream.children[at] ?? null);
    layout();
  }, layout };
}

let rowsShown = 20;
// One paint: the reading comes before the change reaches the document.
function paint(stream, change = () => {}) {
  const readings = place.readConversationStreams(document);
  change();
  stream?.layout();
  place.pinConversationStreamsToLatest(document, readings);
  stream?.layout();
}

function reset(key = 'c:o1:c1') {
  state.view = 'chats';
  state.chats.selected = key;
  state.conversationJumpNonce = 0;
  place.placeEnv.selectedKey = () => state.chats.selected;
  place.placeEnv.streamRows = () => ({ rows: Array.from({ length: rowsShown }, (_, i) => ({ created_at: i })), waiting: [] });
}

test('opening pins to the newest row; a reader at the top stays there; a send from the composer re-pins', () => {
  reset();
  const s = mountStream(20);
  paint(s);
  assert.equal(s.stream.scrollTop, 20 * ROW - HEIGHT);
  s.stream.scrollTop = 0;
  for (let i = 0; i < 3; i += 1) {
    rowsShown += 1;
    paint(s, () => s.addRow());
    assert.equal(s.stream.scrollTop, 0, 'the top holds through repaints');
  }
  state.conversationJumpNonce += 1;
  paint(s);
  assert.equal(s.stream.scrollTop, s.stream.scrollHeight - HEIGHT);
});

test('a resized stream follows its newest row; a box that became another pane\'s scroller keeps its place', () => {
  reset('c:o1:c2');
  const s = mountStream(20);
  paint(s);
  const newest = 20 * ROW - HEIGHT;
  assert.equal(s.stream.scrollTop, newest);
  assert.ok(resized.length > 0, 'the stream is watched');
  s.stream.scrollTop = newest - 10;
  resized.at(-1)();
  assert.equal(s.stream.scrollTop, newest, 'a following reader stays on the newest row');
  // A jump far up the stream in the frame the box changes size, before its scroll is reported.
  s.stream.scrollTop = 3 * ROW;
  resized.at(-1)();
  assert.equal(s.stream.scrollTop, 3 * ROW, 'the jump stands');
  s.stream.scrollTop = newest;
  resized.at(-1)();
  s.stream.scrollTop = newest - 10;
  resized.at(-1)();
  assert.equal(s.stream.scrollTop, newest, 'back at the newest row, it follows again');
  // The repaint that opens the Direct line morphs the same box into its scroller.
  s.stream.removeAttribute('data-contacts-stream');
  s.stream.scrollTop = 0;
  resized.at(-1)();
  assert.equal(s.stream.scrollTop, 0, 'the Direct line opens where it opens, not on the contact\'s newest row');
});

test('a reader in the history keeps their row when rows land above or below', () => {
  reset();
  const s = mountStream(20);
  paint(s);
  s.stream.scrollTop = 275;
  s.layout();
  paint(s, () => s.addRow(0));
  assert.equal(s.stream.scrollTop, 325, 'a row above pushes the view by its height');
  paint(s, () => s.addRow());
  assert.equal(s.stream.scrollTop, 325, 'a row below moves nothing');
});

test('a rebuilt stream in the same stay returns to the row; after another conversation it opens at the bottom', () => {
  reset();
  let s = mountStream(20);
  paint(s);
  s.stream.scrollTop = 300;
  s.layout();
  paint(s);
  s = mountStream(20);
  paint(s);
  assert.equal(s.stream.scrollTop, 300, 'the same stay comes back to the reader\'s row');
  s.stream.scrollTop = 100;
  s.layout();
  paint(s);
  state.chats.selected = 'c:o1:c2';
  s = mountStream(20);
  paint(s);
  state.chats.selected = 'c:o1:c1';
  s = mountStream(20);
  paint(s);
  assert.equal(s.stream.scrollTop, 20 * ROW - HEIGHT, 'a new stay opens on the newest row');
});
