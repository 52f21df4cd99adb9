// The Direct line's timeline kept between paints: a note changed in place, a
// new note, a note that moves and a note that becomes a card each show on
// the next paint exactly as a line drawn from nothing shows them (its runs,
// times and day dividers included), and in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const { chatDirectPane } = await import('../src/focus/direct-line-pane.js');
const { replaceRegion } = await import('../src/frame/dom-morph.js');

const DAY = 86_400;
const start = Math.floor(new Date(2026, 11, 14, 9, 0, 0).getTime() / 1000);
state.now = new Date(2026, 11, 18, 12, 0, 0).getTime();
const note = (id, at, direction, body = `Note ${id}`) => ({ note_id: id, created_at: at, direction,
  origin: direction === 'order' ? 'owner' : '', body });

let fresh = 0;
// The pane of `line` for `orvikId` as the page paints it, rows included, as the markup of the orvik 'kept'.
function paneOf(orvikId, line) {
  state.projection = { roster: [{ orvik_id: orvikId, display_name: 'Ada', codename: 'Ada', status: 'on' }] };
  state.ownerLines = { [orvikId]: line };
  const box = document.createElement('div');
  replaceRegion(box, chatDirectPane({ orvikId, key: `dl:${orvikId}` }));
  return box.innerHTML.replaceAll(orvikId, 'kept');
}
// The same line drawn by an orvik never drawn before, from new note objects.
const fromNothing = (line) => paneOf(`cold${(fresh += 1)}`, structuredClone(line));

// The stream's own markup: the rows, their dividers and bubbles.
function stream(html) {
  const box = document.createElement('div');
  box.innerHTML = html;
  return box.querySelector('.v7-stream').outerHTML;
}

function bubbles(html) {
  const box = document.createElement('div');
  box.innerHTML = html;
  return [...box.querySelectorAll('.v7-row')].map((row) => {
    const day = row.querySelector('.v7-day')?.textContent ?? '';
    const bubble = row.querySelector('.bubble')?.textContent ?? '';
    const time = row.querySelector('.mtime') ? '·' : '';
    return `${day ? `[${day}] ` : ''}${bubble}${time}`;
  });
}

test('each change of the line shows on the next paint as a line drawn from nothing shows it', () => {
  let line = [
    note('n1', start, 'order'), note('n2', start + 60, 'report'), note('n3', start + 120, 'report'),
    note('n4', start + DAY, 'order'), note('n5', start + DAY + 30, 'report'),
  ];
  const steps = [
    { name: 'the first paint', change: (rows) => rows },
    { name: 'a note changed in place', change: (rows) => rows.map((one) => (one.note_id === 'n3'
      ? { ...one, body: 'Changed words' } : one)), shows: 'Changed words' },
    { name: 'a new note joining the last run', change: (rows) => [...rows, note('n6', start + DAY + 90, 'report')],
      shows: 'Note n6' },
    { name: 'a new note on the next day', change: (rows) => [...rows, note('n7', start + 2 * DAY, 'order')],
      shows: 'Note n7' },
    { name: 'the last note changed in place', change: (rows) => rows.map((one) => (one.note_id === 'n7'
      ? { ...one, body: 'Last words' } : one)), shows: 'Last words' },
    { name: 'a new note older than the newest', change: (rows) => [...rows, note('n8', start + 90, 'report')],
      shows: 'Note n8' },
    { name: 'a note that moved', change: (rows) => rows.map((one) => (one.note_id === 'n2'
      ? { ...one, created_at: start + DAY + 60 } : one)) },
    { name: 'a note that became a card', change: (rows) => rows.map((one) => (one.note_id === 'n5'
      ? { ...one, confirmation: { open: true, pending_id: 'p1', tool_name: 'write' } } : one)), hides: 'Note n5' },
  ];
  for (const step of steps) {
    line = step.change(line);
    const kept = paneOf('keep', line);
    assert.deepEqual(bubbles(kept), bubbles(fromNothing(line)), step.name);
    assert.equal(stream(kept), stream(fromNothing(line)), step.name);
    if (step.shows) assert.ok(bubbles(kept).some((one) => one.includes(step.shows)), step.name);
    if (step.hides) assert.ok(!bubbles(kept).some((one) => one.includes(step.hides)), step.name);
  }
  // Oldest first, each note once.
  assert.deepEqual(bubbles(paneOf('keep', line)).map((one) => one.replace(/^\[[^\]]*\] /, '').replace('·', '')),
    ['Note n1', 'Note n8', 'Changed words', 'Note n4', 'Note n2', 'Note n6', 'Last words']);
});

test('a new note by the same side within minutes joins the run: the bubble before it no longer shows its time', () => {
  const line = [note('m1', start, 'order'), note('m2', start + 60, 'report')];
  assert.deepEqual(bubbles(paneOf('run', line)), ['[Mon, Dec 14] Note m1·', 'Note m2·']);
  const joined = bubbles(paneOf('run', [...line, note('m3', start + 120, 'report')]));
  assert.deepEqual(joined.slice(1), ['Note m2', 'Note m3·']);
});

test("a Direct line entry's run author: phones by their own, the owner's tasks, the orvik's notes, and nobody", async () => {
  const { directLineStreamAuthor, directLinePaneEnv } = await import('../src/focus/direct-line-pane.js');
  const phone = (contactId, direction, pending = false) => ({ phone: { row: { contactId } }, pending,
    item: { kind: 'message', message: { direction } } });
  const cases = [
    // [what, entry, author]
    ['a task', note('t', start, 'order'), 'owner'],
    ['a note', note('n', start, 'report'), 'orvik'],
    ['a system entry', note('s', start, 'system'), ''],
    ['a focus fact', { ...note('f', start, 'report'), focusFact: true }, ''],
    ['a focus row', { ...note('r', start, 'report'), focus: true }, ''],
    ['a line the core sent', { ...note('c', start, 'report'), origin: 'owner_cancel' }, ''],
    ["a phone's message in", phone('p1', 'incoming'), 'phone:p1:in'],
    ["a phone's message out", phone('p1', 'outgoing'), 'phone:p1:out'],
    ['a phone row still being saved', phone('p1', 'outgoing', true), ''],
  ];
  const { directLinePhoneAuthor } = await import('../src/focus/direct-line-phones.js');
  const saved = { isPhoneEntry: directLinePaneEnv.isPhoneEntry, phoneAuthor: directLinePaneEnv.phoneAuthor };
  Object.assign(directLinePaneEnv, { isPhoneEntry: (entry) => Boolean(entry?.phone), phoneAuthor: directLinePhoneAuthor });
  try {
    for (const [what, entry, author] of cases) assert.equal(directLineStreamAuthor(entry), author, what);
  } finally {
    Object.assign(directLinePaneEnv, saved);
  }
});
