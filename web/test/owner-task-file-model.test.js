// The files a task carries, as the page may show them: sizes and names
// bounded, rows the page cannot explain refused, and the daemon's prose
// dropped whenever it looks like a location or a digest.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const model = await import('../src/focus/owner-task-file-model.js');

const row = (fields = {}) => ({ ref_id: 'tf-1', task_id: 'n1', role: 'order_attachment', file_name: 'a.txt', size_bytes: 10,
  status: 'available', message: null, actions: ['open', 'reveal', 'save_a_copy'], added_by: 'owner', ...fields });

test('size labels', () => {
  for (const [value, label] of [[1_048_575, '1 MB'], [1_536, '1.5 KB'], [0, '0 B'], [1023, '1023 B'], [10_240, '10 KB'],
    [1_073_741_824, '1 GB'], [5.5 * 1024 ** 5, '5632 TB'], [null, ''], [undefined, ''], ['', ''], [-1, ''], [Number.NaN, ''],
    [Infinity, ''], ['2048', '2 KB']]) {
    assert.equal(model.taskFileSizeLabel(value), label, String(value));
  }
});

test('names keep their last segment and a long one its head and its last 24', () => {
  const long = `${'a'.repeat(276)}${'z'.repeat(24)}`;
  const shown = model.taskFileDisplayName(long);
  assert.equal(shown, `${'a'.repeat(175)}…${'z'.repeat(24)}`);
  assert.equal(Array.from(shown).length, 200);
  assert.equal(model.taskFileDisplayName('x'.repeat(200)), 'x'.repeat(200));
  for (const [value, name] of [['/home/me/Reports/q3.pdf', 'q3.pdf'], ['C:\\x\\y.doc', 'y.doc'], ['a/', ''], ['..', ''],
    ['dir/.', ''], ['  b.txt\n', 'b.txt'], ['e\u202Egnp.exe', 'egnp.exe'], [42, '']]) {
    assert.equal(model.taskFileDisplayName(value), name, JSON.stringify(value));
  }
});

test('a row the page cannot explain is not drawn', () => {
  const refused = [
    row({ actions: [] }), // available without actions
    row({ status: 'file_missing' }), // missing but still offering open
    row({ actions: ['open', 'open'] }),
    row({ actions: ['toString'] }),
    row({ actions: 'open' }),
    row({ status: 'gone' }),
    row({ role: 'spare' }),
    row({ added_by: 'someone' }),
    row({ ref_id: ' ' }),
    row({ task_id: 'n2' }), // pinned to another task
    row({ file_name: '../' }),
    'a row',
  ];
  for (const one of refused) assert.equal(model.normalizeTaskFileRow(one, { taskId: 'n1' }), null, JSON.stringify(one));
  const kept = model.normalizeTaskFileRow({ data: row({ file_name: '/tmp/x/a.txt', size_bytes: 'big', role: '',
    status: 'blocked', actions: [] }) });
  assert.deepEqual({ ...kept, actions: [...kept.actions] }, { refId: 'tf-1', taskId: 'n1', name: 'a.txt', sizeBytes: null,
    status: 'blocked', role: '', addedBy: 'owner', taskLabel: '', actions: [], message: '' });
  const { rows, dropped } = model.normalizeTaskFileRows([row(), row({ file_name: 'b.txt' }), row({ ref_id: 'tf-2' }), null]);
  assert.deepEqual(rows.map((one) => [one.refId, one.name]), [['tf-1', 'a.txt'], ['tf-2', 'a.txt']]);
  assert.equal(dropped, 2);
});

test('a message or label that holds a location, a drive or a digest is dropped', () => {
  const hidden = ['Saved at /home/me/.quillmere/x/a.txt', 'see ~/Downloads/a', 'C:\\Users\\me', 'C:/x', 'under a\\b',
    'in reports/2024/q3', 'file notes/a.pdf was kept', `digest ${'ab'.repeat(20)}`, `ref ${'F'.repeat(32)}`];
  for (const text of hidden) {
    assert.equal(model.containsHiddenLocator(text), true, text);
    const one = model.normalizeTaskFileRow(row({ status: 'file_missing', actions: [], message: text, task_label: text }));
    assert.equal(one.message, '', text);
    assert.equal(one.taskLabel, '', text);
    assert.equal(model.taskFileStatusNote(one), 'Quillmere no longer has a copy of this file.', text);
  }
  for (const text of ['read and/or write', '50 km/h', 'on 9/11', 'over TCP/IP', 'It moved.']) {
    assert.equal(model.containsHiddenLocator(text), false, text);
  }
  const long = model.normalizeTaskFileRow(row({ status: 'unreadable', actions: [], message: 'x'.repeat(301) }));
  assert.equal(model.taskFileStatusNote(long), 'This file could not be read.');
  const own = model.normalizeTaskFileRow(row({ status: 'blocked', actions: [], message: ' Held\u0007 back. ',
    task_label: 'L'.repeat(130) }));
  assert.equal(model.taskFileStatusNote(own), 'Held back.');
  assert.equal(own.taskLabel, 'L'.repeat(120));
});

test('actions, requests and the view of a row', () => {
  const one = model.normalizeTaskFileRow(row({ actions: ['save_a_copy', 'open'], size_bytes: 1536 }));
  assert.deepEqual(model.taskFileActionRows(one).map((a) => [a.action, a.label]), [['save_a_copy', 'Save a copy…'], ['open', 'Open']]);
  assert.deepEqual(model.taskFileActionRequest(one, ' open '), { ref_id: 'tf-1', task_id: 'n1', action: 'open' });
  assert.equal(model.taskFileActionRequest(one, 'reveal'), null);
  assert.equal(model.taskFileActionRequest(one, 'Open'), null);
  const view = model.taskFileRowView(one, 3);
  assert.equal(view.index, 3);
  assert.equal(view.accessibleName, 'a.txt, 1.5 KB');
  const missing = model.taskFileRowView(model.normalizeTaskFileRow(row({ status: 'file_missing', actions: [], size_bytes: null })));
  assert.equal(missing.accessibleName, 'a.txt, Quillmere no longer has a copy of this file.');
  assert.deepEqual(missing.actions, []);
});
