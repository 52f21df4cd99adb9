// The conversation stream's pure model: times, the timeline with its day,
// unread and run marks, record merging and folding, delivery ticks and the
// file card helpers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  byteProgressLabel, deliveryTick, deliveryTickKind, fileTypeLetters, keepUnchangedRows, mergeStreamRecords,
  middleEllipsis, recordRequestPhrase, replacedInPlace, sameJsonValue, streamDayLabel, streamDividers, streamMs, streamRecordRuns, streamRunLabel, streamTimeline,
  streamTimeLabel, streamTimeMarkup, streamUnreadAt, TICK_KINDS, beforeUnreadRow, unreadStartRow,
} from '../src/core/conversation-stream-model.js';

const local = (y, mo, d, h = 12, mi = 0, s = 0, ms = 0) => new Date(y, mo, d, h, mi, s, ms).getTime();
const NOW = local(2031, 5, 18, 15);
const MIN = 60_000;

test('times in seconds or milliseconds, and what is no time', () => {
  const cases = [
    [1_700_000_000, 1_700_000_000_000],
    [1_700_000_000.4, 1_700_000_000_400],
    [1_700_000_000_000, 1_700_000_000_000],
    [99_999_999_999, 99_999_999_999_000],
    [100_000_000_000, 100_000_000_000],
    ['1700000000', 1_700_000_000_000],
    [8_640_000_000_000_000, 8_640_000_000_000_000],
    [8_640_000_000_000_001, 0],
    [0, 0], [-5, 0], ['soon', 0], ['', 0], [null, 0], [undefined, 0], [NaN, 0], [Infinity, 0], [{}, 0],
  ];
  for (const [value, expected] of cases) assert.equal(streamMs(value), expected, String(value));
});

test('day labels: today, yesterday, this year and another year', () => {
  assert.equal(streamDayLabel(0, NOW), '');
  assert.equal(streamDayLabel(local(2031, 5, 18, 0, 1), NOW), 'Today');
  assert.equal(streamDayLabel(local(2031, 5, 17, 23, 59), NOW), 'Yesterday');
  assert.equal(streamDayLabel(local(2031, 5, 16, 9), NOW), 'Mon, Jun 16');
  assert.equal(streamDayLabel(local(2030, 10, 9, 9), NOW), 'Sat, Nov 9, 2030');
  assert.match(streamTimeLabel(local(2031, 5, 18, 20, 14) / 1000), /^8:14\sPM$/);
  assert.equal(streamTimeLabel(0), '');
});

test('a run writes its time once, under its last row', () => {
  const t = local(2031, 5, 18, 9, 5);
  assert.match(streamTimeMarkup(t), /^<span class="mtime">9:05\sAM<\/span>$/);
  assert.equal(streamTimeMarkup(t, { runEnd: false }), '');
  assert.match(streamTimeMarkup(t, { runEnd: true }), /mtime/);
  assert.equal(streamTimeMarkup(0), '');
});

const msg = (id, at, author, incoming = false) => ({ id, at, author, incoming });
const timeline = (items, options = {}) => streamTimeline(items, {
  at: (item) => item.at, author: (item) => item.author, incoming: (item) => item.incoming, keyOf: (item) => item.id,
  nowMs: NOW, ...options,
});
const runs = (rows) => rows.map((row) => `${row.item.id}${row.runStart ? '[' : ''}${row.runEnd ? ']' : ''}`).join(' ');

test('runs join one sender within five minutes on one day, and nothing else', () => {
  const base = local(2031, 5, 18, 10);
  const cases = [
    ['exactly five minutes apart', [msg('a', base, 'in'), msg('b', base + 5 * MIN, 'in')], 'a[ b]'],
    ['five minutes and 1 ms apart', [msg('a', base, 'in'), msg('b', base + 5 * MIN + 1, 'in')], 'a[] b[]'],
    ['second earlier than first', [msg('a', base, 'in'), msg('b', base - 1000, 'in')], 'a[] b[]'],
    ['two senders', [msg('a', base, 'in'), msg('b', base + 1000, 'out')], 'a[] b[]'],
    ['no author never joins', [msg('a', base, ''), msg('b', base + 1000, '')], 'a[] b[]'],
    ['untimed row', [msg('a', base, 'in'), msg('b', 0, 'in')], 'a[] b[]'],
    ['three in a run', [msg('a', base, 'in'), msg('b', base + MIN, 'in'), msg('c', base + 2 * MIN, 'in')], 'a[ b c]'],
  ];
  for (const [name, items, expected] of cases) assert.equal(runs(timeline(items)), expected, name);
});

test('midnight splits a run and opens the new day before the second message', () => {
  const rows = timeline([msg('a', local(2031, 5, 17, 23, 58), 'in'), msg('b', local(2031, 5, 18, 0, 1), 'in')]);
  assert.deepEqual(rows.map((row) => row.day), ['Yesterday', 'Today']);
  assert.equal(runs(rows), 'a[] b[]');
  assert.equal(timeline([msg('a', 0, 'in'), msg('b', local(2031, 5, 18, 1), 'in')])[0].day, '',
    'an untimed row opens no day');
});

test('the unread divider: counted from the end of incoming rows before the cut-off, or held by its anchor', () => {
  const base = local(2031, 5, 18, 10);
  const items = [msg('i1', base, 'in', true), msg('o1', base + MIN, 'out'), msg('i2', base + 2 * MIN, 'in', true),
    msg('i3', base + 3 * MIN, 'in', true), msg('late', base + 20 * MIN, 'in', true)];
  const at = (rows) => rows.findIndex((row) => row.unreadStart);
  const cut = base + 10 * MIN;
  assert.equal(at(timeline(items, { unreadCount: 2, unreadBeforeMs: cut })), 2, 'second-to-last incoming before cut-off');
  assert.equal(at(timeline(items, { unreadCount: 4, unreadBeforeMs: cut })), -1, 'more than there are');
  assert.equal(at(timeline(items, { unreadCount: 0, unreadBeforeMs: cut })), -1);
  assert.equal(at(timeline(items, { unreadCount: 1.5, unreadBeforeMs: cut })), -1);
  assert.equal(at(timeline(items, { unreadCount: 1 })), 4, 'no cut-off counts every incoming row');
  assert.equal(at(timeline(items, { unreadCount: 1, unreadBeforeMs: cut, unreadAnchor: 'i2' })), 2, 'anchor wins');
  assert.equal(at(timeline(items, { unreadCount: 1, unreadBeforeMs: cut, unreadAnchor: 'gone' })), 3,
    'a missing anchor falls back to the count');
  const rows = timeline(items, { unreadCount: 2, unreadBeforeMs: cut });
  assert.equal(rows[2].runStart, true, 'the unread start never joins the run before it');
  assert.equal(rows[3].runStart, false);
  assert.match(streamDividers(rows[2]), /data-v7-unread="true"><span>Unread messages/);
  assert.match(streamDividers(rows[0]), /^<div class="v7-day" role="separator" data-v7-day="Today"><span>Today<\/span><\/div>$/);
});

test('a timeline made without the unread mark, with the mark put on where it stands, is the timeline made with it', () => {
  const base = local(2031, 5, 18, 10);
  // Runs of each side, a day change, an untimed row, one outside any run and a late one past the cut-off.
  const items = [msg('a', local(2031, 5, 17, 23, 58), 'in', true), msg('b', base, 'in', true),
    msg('c', base + MIN, 'in', true), msg('d', base + 2 * MIN, 'out'), msg('e', base + 3 * MIN, 'out'),
    msg('f', base + 4 * MIN, 'in', true), msg('g', 0, 'in', true), msg('h', base + 5 * MIN, 'in', true),
    msg('i', base + 6 * MIN, 'in', true), msg('j', base + 30 * MIN, 'in', true), msg('k', base + 31 * MIN, 'in', true)];
  const plain = timeline(items);
  const marks = [];
  for (const unreadBeforeMs of [0, base + 10 * MIN]) {
    for (let unreadCount = 0; unreadCount <= 10; unreadCount += 1) marks.push({ unreadCount, unreadBeforeMs });
    for (const unreadAnchor of ['a', 'c', 'e', 'g', 'k', 'gone']) marks.push({ unreadCount: 2, unreadBeforeMs, unreadAnchor });
  }
  const starts = new Set();
  for (const mark of marks) {
    const marked = timeline(items, mark);
    const at = streamUnreadAt(items, { at: (item) => item.at, incoming: (item) => item.incoming, keyOf: (item) => item.id,
      ...mark });
    assert.equal(at, marked.findIndex((row) => row.unreadStart), JSON.stringify(mark));
    const put = plain.map((row, i) => (i === at ? unreadStartRow(row) : i === at - 1 ? beforeUnreadRow(row) : row));
    assert.deepEqual(put, marked, JSON.stringify(mark));
    starts.add(at);
  }
  // The divider stood at the first row, inside runs of both sides, after the untimed row and nowhere.
  for (const at of [-1, 0, 2, 4, 7, 8]) assert.ok(starts.has(at), `a mark at ${at}`);
});

test('records merge at their time: after an item of the same second, untimed ones last', () => {
  const items = [{ id: 'm1', at: 100 }, { id: 'm2', at: 200 }, { id: 'm3', at: 0 }, { id: 'm4', at: 300 }];
  const records = [{ id: 'r-none', at: 0 }, { id: 'r200', at: 200 }, { id: 'r50', at: 50 }, { id: 'r250', at: 250 },
    { id: 'r999', at: 999 }, { id: 'r250b', at: 250 }];
  const merged = mergeStreamRecords(items, records, { at: (x) => x.at }).map((x) => x.id);
  assert.deepEqual(merged, ['r50', 'm1', 'm2', 'm3', 'r200', 'r250', 'r250b', 'm4', 'r999', 'r-none']);
  assert.deepEqual(mergeStreamRecords([], [{ id: 'x', at: 0 }], { at: (x) => x.at }).map((x) => x.id), ['x']);
});

test('quiet records fold from three; a waiting one, a day or the unread start splits them', () => {
  const rec = (id, extra = {}) => ({ item: { id, record: true, waiting: false, ...extra }, day: '', unreadStart: false,
    ...(extra.row ?? {}) });
  const fold = (rows) => streamRecordRuns(rows, {
    isRecord: (item) => item.record === true, standsAlone: (item) => item.waiting, keyOf: (item) => item.id,
  }).map((entry) => (entry.fold ? `fold:${entry.key}x${entry.rows.length}` : entry.item.id)).join(' ');
  const m = { item: { id: 'm' }, day: '', unreadStart: false };
  assert.equal(fold([rec('a'), rec('b'), rec('c'), rec('d')]), 'fold:ax4');
  assert.equal(fold([rec('a'), rec('b'), rec('w', { waiting: true }), rec('c'), rec('d')]), 'a b w c d');
  assert.equal(fold([rec('a'), rec('b'), rec('c'), rec('d', { row: { day: 'Today' } }), rec('e'), rec('f')]),
    'fold:ax3 fold:dx3');
  assert.equal(fold([rec('a'), rec('b'), m, rec('c')]), 'a b m c');
  assert.equal(fold([rec('a'), rec('b'), rec('c', { row: { unreadStart: true } })]), 'a b c');
  assert.equal(streamRunLabel(4, false), '4 updates · Show');
  assert.equal(streamRunLabel(1, true), '1 update · Hide');
  assert.equal(streamRunLabel(-2, false), '0 updates · Show');
});

test('delivery words: the tick table and how each word is drawn', () => {
  assert.ok(Object.isFrozen(TICK_KINDS));
  assert.deepEqual(Object.entries(TICK_KINDS), [['Sending', 'clock'], ['Saving…', 'clock'], ['Sending…', 'clock'],
    ['Sent', 'sent'], ['Delivered', 'delivered'], ['Read', 'read']]);
  for (const word of ['Not delivered', 'Still unconfirmed', '3', 'toString', 'read', '']) {
    assert.equal(deliveryTickKind(word), '', word);
  }
  assert.equal(deliveryTick(''), '');
  assert.equal(deliveryTick('Not delivered', { tone: 'retry' }), '<span class="deliv retry">Not delivered</span>');
  assert.equal(deliveryTick('<b>', { attrs: 'data-x="1"' }), '<span class="deliv" data-x="1">&lt;b&gt;</span>');
  const read = deliveryTick('Read', { tone: 'read' });
  assert.match(read, /^<span class="deliv v7-tick v7-tick--read read" role="img" aria-label="Read" title="Read" data-v7-tick="read">/);
  assert.equal((read.match(/<path/g) ?? []).length, 2, 'two check marks');
  assert.match(read, /viewBox="0 0 20 16"/);
  assert.match(deliveryTick('Sent'), /v7-tick--sent[^>]*>.*viewBox="0 0 16 16".*<path/);
  assert.match(deliveryTick('Saving…', { tone: 'queued' }), /v7-tick--clock queued.*<circle/);
});

test('file type letters', () => {
  const cases = [
    ['report.pdf', 'PDF'], ['archive.tar.gz', 'GZ'], ['photo.jpeg', 'JPEG'], ['notes.markdown', 'MAR'],
    ['.bashrc', 'FILE'], ['trailing.', 'FILE'], ['README', 'FILE'], ['dir.v2/file', 'FILE'], ['C:\\x\\a.Docx', 'DOCX'],
    ['odd.+-_', 'FILE'], ['mixed.t-x_t', 'TXT'], ['', 'FILE'],
  ];
  for (const [name, expected] of cases) assert.equal(fileTypeLetters(name), expected, name);
});

test('middle ellipsis by code points, keeping the extension', () => {
  const forty = `${'a'.repeat(36)}.pdf`;
  const cut = middleEllipsis(forty);
  assert.equal(Array.from(cut).length, 34);
  assert.ok(cut.endsWith('aaaaaaa.pdf') && cut.includes('…'));
  const exact = `${'b'.repeat(30)}.txt`;
  assert.equal(middleEllipsis(exact), exact);
  const emoji = '😀'.repeat(40);
  const short = middleEllipsis(emoji, 10);
  assert.equal(Array.from(short).length, 10);
  assert.ok(Array.from(short).every((ch) => ch === '😀' || ch === '…'), 'no half characters');
  assert.equal(middleEllipsis(`${'c'.repeat(40)}.verylongext`, 20), `${'c'.repeat(13)}…ongext`,
    'an extension over 8 characters is not kept whole');
  assert.equal(byteProgressLabel(2048, 1024, (n) => `${n}B`), '1024B of 1024B');
  for (const args of [[1, 0], [-1, 10], [NaN, 10], [1, Infinity]]) assert.equal(byteProgressLabel(...args, String), '');
  assert.equal(byteProgressLabel(1, 2, null), '');
});

test('a request the daemon words as "Will …" reads after "You approved:"', () => {
  assert.equal(recordRequestPhrase('Will  Accept   the pairing invitation. '), 'accept the pairing invitation');
  assert.equal(recordRequestPhrase('Will'), 'Will');
  assert.equal(recordRequestPhrase('Share the file..'), 'Share the file.');
  assert.equal(recordRequestPhrase('  Willow grows.'), 'Willow grows');
});

test('a list replaced in place: the indexes of the entries that keep their place, else nothing', () => {
  const [a, b, c] = [{ id: 'a', at: 1 }, { id: 'b', at: 2 }, { id: 'c', at: 3 }];
  const keepsPlace = (before, after) => before.id === after.id && before.at === after.at;
  const cases = [
    ['the same entries', [a, b, c], [a, b, c], []],
    ['one replaced', [a, b, c], [a, { ...b, body: 'new' }, c], [1]],
    ['first and last replaced', [a, b, c], [{ ...a }, b, { ...c }], [0, 2]],
    ['one replaced by one that moves', [a, b, c], [a, { ...b, at: 9 }, c], null],
    ['one replaced by another entry', [a, b, c], [a, { id: 'd', at: 2 }, c], null],
    ['one added', [a, b], [a, b, c], null],
    ['one taken', [a, b, c], [a, b], null],
    ['no list before', undefined, [a], null],
  ];
  for (const [name, before, after, expected] of cases) assert.deepEqual(replacedInPlace(before, after, keepsPlace), expected, name);
});

test('a new read keeps the objects of the rows it did not change, and the whole list when nothing changed', () => {
  const idOf = (row) => row?.message_id ?? '';
  const read = () => [
    { message_id: 'm1', body: 'one', reconciliation: { read: true } },
    { message_id: 'm2', body: 'two', tags: ['a', 'b'] },
    { body: 'no id' },
  ];
  const before = read();
  const same = read();
  const mixed = keepUnchangedRows(before, same, idOf);
  assert.deepEqual([mixed[0] === before[0], mixed[1] === before[1], mixed[2] === same[2], mixed === before],
    [true, true, true, false], 'a row without an id is never kept, so the list is a new one');
  const [one, two] = before;
  const earlier = [one, two];
  const cases = [
    // name, the new read, which of its rows come back as the earlier object
    ['one body changed', [structuredClone(one), { ...two, body: 'TWO' }], [one, null]],
    ['a nested member changed', [{ ...one, reconciliation: { read: false } }, structuredClone(two)], [null, two]],
    ['an array member changed', [structuredClone(one), { ...two, tags: ['a'] }], [one, null]],
    ['a member added', [{ ...one, extra: null }, structuredClone(two)], [null, two]],
    ['a new row first', [{ message_id: 'm0', body: 'zero' }, structuredClone(one)], [null, one]],
  ];
  for (const [name, next, kept] of cases) {
    const out = keepUnchangedRows(earlier, next, idOf);
    assert.deepEqual(out, next, `${name}: the new data`);
    out.forEach((row, i) => assert.equal(row === (kept[i] ?? next[i]), true, `${name}: row ${i}`));
  }
  assert.equal(keepUnchangedRows(earlier, earlier.map((row) => structuredClone(row)), idOf), earlier,
    'nothing changed: the earlier list itself');
  assert.deepEqual([sameJsonValue([1, { a: 2 }], [1, { a: 2 }]), sameJsonValue({ a: [] }, { a: {} }),
    sameJsonValue(null, {}), sameJsonValue({ a: undefined }, { b: undefined })], [true, false, false, false]);
});
