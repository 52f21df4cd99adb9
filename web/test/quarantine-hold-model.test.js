// The hold view of a row whose file was kept aside: each rule in its order,
// the exactly-one matching of a row to a held item, and the keys offered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  QUARANTINE_HOLD, itemIsFile, quarantineHoldView, quarantineRowKey,
} from '../src/conversations/quarantine-hold-model.js';

const item = (id, name, size, status = 'quarantined') => ({ item_id: id, original_name: name, file_size: size, status });
const loaded = (...items) => ({ items, loaded: true, loading: false, error: '' });
const report = { fileName: 'report.pdf', fileSize: 12 };
const keys = (view) => view.actions.map((one) => `${one.action}:${one.label}${one.destructive ? '!' : ''}`);

test('each rule answers in its order with its words and keys', () => {
  const AMBIGUOUS_TWO = 'More than one file kept aside could be this one, and nothing here can tell them apart. '
    + 'Ask Bea in the chat to sort them out.';
  const rows = [
    // 1 and 2: the row's own receipt comes before any list, even a failed one.
    ['1 kept receipt', report, { error: 'x', loaded: true, items: [] }, { outcome: 'kept', busy: 'q9' },
      ['kept', '', 'You kept this file. It is saved on this computer.', ['reveal:Show in folder'], false]],
    ['2 deleted receipt', report, { loaded: false }, { outcome: 'deleted' },
      ['not_held', '', 'Deleted. This file is gone from this computer.', [], false]],
    // 3 before 4: a failed read is the more specific answer.
    ['3 unreadable', report, { loaded: false, error: ' refused ', items: [item('q1', 'report.pdf', 12)] }, {},
      ['unreadable', '', "The files kept aside couldn't be checked just now.", [], false]],
    ['4 checking', report, {}, {}, ['checking', '', 'Checking what was kept aside…', [], false]],
    ['4 loading', report, { loading: true, loaded: false, error: '  ' }, {},
      ['checking', '', 'Checking what was kept aside…', [], false]],
    ['5 no name', { fileName: '  ', fileSize: 12 }, loaded(item('q1', '', 12)), {},
      ['ambiguous', '', "This file can't be matched to what was kept aside, so nothing here will guess.", [], false]],
    ['6 two held items', report, loaded(item('q1', 'report.pdf', 12), item('q2', ' report.pdf ', 12)),
      { contactDisplayName: ' Bea ' }, ['ambiguous', '', AMBIGUOUS_TWO, [], false]],
    ['6 row not unique', report, loaded(item('q1', 'report.pdf', 12)), { rowIsUnique: false },
      ['ambiguous', '', 'More than one file kept aside could be this one, and nothing here can tell them apart. '
        + 'Ask this ORvik in the chat to sort them out.', [], false]],
    ['7 released', report, loaded(item(' q1 ', 'report.pdf', 12, 'released'), item('q2', 'report.pdf', 12, 'released')),
      { busy: 'q5' }, ['kept', 'q1', 'You kept this file. It is saved on this computer.', ['reveal:Show in folder'], true]],
    ['8 nothing matches', report, loaded(item('q1', 'other.pdf', 12), item('q2', 'report.pdf', 13)), {},
      ['not_held', '', "This file isn't being kept aside any more.", [], false]],
    ['8 expired', report, loaded(item('q1', 'report.pdf', 12, 'expired')), {},
      ['not_held', '', "This file isn't being kept aside any more.", [], false]],
    ['9 blank id', report, loaded(item('  ', 'report.pdf', 12)), {},
      ['ambiguous', '', "That file kept aside can't be acted on from here.", [], false]],
    ['10 question', report, loaded(item(' q1 ', 'report.pdf', 12)), { pendingDelete: 'q1' },
      ['held', 'q1', 'Deleting it removes the file from this computer for good.',
        ['delete-confirm:Delete for good!', 'cancel:Cancel'], false]],
    ['11 with sender', report, loaded(item('q1', 'report.pdf', 12)), { contactDisplayName: 'Bea', pendingDelete: 'q2' },
      ['held', 'q1', 'Bea sent this. Keeping it saves the file on this computer.', ['keep:Keep it', 'delete:Delete it!'],
        false]],
    ['11 without sender, another row busy', report, loaded(item('q1', 'report.pdf', 12)), { busy: 'q7' },
      ['held', 'q1', 'Keeping it saves the file on this computer.', ['keep:Keep it', 'delete:Delete it!'], true]],
    // A released and a quarantined item of the same file: the held one wins.
    ['11 held beside released', report, loaded(item('q0', 'report.pdf', 12, 'released'), item('q1', 'report.pdf', 12)),
      {}, ['held', 'q1', 'Keeping it saves the file on this computer.', ['keep:Keep it', 'delete:Delete it!'], false]],
  ];
  for (const [name, row, entry, options, [state, itemId, note, actions, busy]] of rows) {
    const view = quarantineHoldView(row, entry, options);
    assert.deepEqual([view.state, view.itemId, view.note, keys(view), view.busy], [state, itemId, note, actions, busy], name);
    assert.ok(Object.isFrozen(view) && Object.isFrozen(view.actions), name);
  }
  assert.deepEqual(new Set(rows.map(([, , , , [state]]) => state)), new Set(Object.values(QUARANTINE_HOLD)));
});

test('a row matches an item by trimmed name and, when the row knows it, a stated equal size', () => {
  const cases = [
    [{ fileName: 'a.txt', fileSize: 0 }, item('q', 'a.txt', null), false], // null is not zero
    [{ fileName: 'a.txt', fileSize: 0 }, { item_id: 'q', original_name: 'a.txt' }, false],
    [{ fileName: 'a.txt', fileSize: 0 }, item('q', 'a.txt', 0), true],
    [{ fileName: 'a.txt', fileSize: 5 }, item('q', 'a.txt', '5'), true],
    [{ fileName: 'a.txt', fileSize: 5 }, item('q', 'a.txt', true), false],
    [{ fileName: 'a.txt', fileSize: 0 }, item('q', 'a.txt', ''), false],
    [{ fileName: 'a.txt', fileSize: 0 }, item('q', 'a.txt', []), false],
    [{ fileName: 'a.txt', fileSize: 5 }, item('q', 'a.txt', 6), false],
    [{ fileName: 'a.txt', fileSize: null }, item('q', 'a.txt', 123456), true],
    [{ fileName: 'a.txt', fileSize: NaN }, item('q', 'a.txt', null), true],
    [{ fileName: ' a.txt ', fileSize: null }, item('q', '\ta.txt', 1), true],
    [{ fileName: 'a.txt', fileSize: null }, item('q', 'A.txt', 1), false],
    [{ fileName: '', fileSize: null }, item('q', '', 1), false],
    [{ fileName: 'a.txt', fileSize: null }, null, false],
  ];
  for (const [row, held, matches] of cases) assert.equal(itemIsFile(held, row), matches, JSON.stringify([row, held]));
});

test('a row of size 0 and a same-named item without a size is no match, so nothing is offered', () => {
  const view = quarantineHoldView({ fileName: 'a.txt', fileSize: 0 }, loaded(item('q1', 'a.txt', null)));
  assert.equal(view.state, 'not_held');
  assert.deepEqual(view.actions, []);
});

test('held rows are counted by name and size, the size empty when unknown', () => {
  assert.deepEqual([
    quarantineRowKey({ fileName: ' report.pdf ', fileSize: 12 }),
    quarantineRowKey({ fileName: 'report.pdf', fileSize: null }),
    quarantineRowKey({ fileName: 'report.pdf', fileSize: Infinity }),
  ], ['report.pdf::12', 'report.pdf::', 'report.pdf::']);
});
