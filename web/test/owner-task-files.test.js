// The files under a Direct line task's bubbles: which side draws which
// file, that nothing but the name, size and state reaches the document, and
// how one press settles.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

let state;
let files;
const toasts = [];
const rereads = [];
let answer;
const sent = [];

const row = (fields = {}) => ({ ref_id: 'tf-1', task_id: 'n1', role: 'order_attachment', file_name: 'a.txt', size_bytes: 1536,
  status: 'available', message: null, actions: ['open', 'reveal', 'save_a_copy'], added_by: 'owner', task_label: 'Read it',
  location: '/home/me/.quillmere/o1/task-files/tf-1/a.txt', digest: 'ab'.repeat(32), ...fields });

before(async () => {
  installDom();
  ({ state } = await import('../src/core/app-state.js'));
  files = await import('../src/focus/owner-task-files.js');
  files.installOwnerTaskFiles({ render: () => {}, toast: (...args) => toasts.push(args), reread: (id) => rereads.push(id) });
  files.ownerTaskFilesEnv.action = (args) => {
    sent.push(args);
    return answer(args);
  };
});

beforeEach(() => {
  toasts.length = 0;
  rereads.length = 0;
  sent.length = 0;
  state.taskFiles = {};
  const report = row({ ref_id: 'tf-3', role: 'report_attachment', added_by: 'agent', file_name: 'out.pdf' });
  state.ownerLines = { o1: [
    { note_id: 'n1', direction: 'order', body: 'Read it\nsecond line', created_at: 1_700_000_000,
      files: [row(), row({ ref_id: 'tf-2', file_name: 'b.txt', status: 'file_missing', actions: [], message: 'at /x/y/z' }), report] },
    { note_id: 'r-n1', direction: 'report', reply_to: 'n1', body: 'Done.', created_at: 1_700_000_100,
      files: [row(), report] },
  ] };
});

const entry = (id) => ({ id, source: 'owner_line' });

test('each side draws its own files and nothing that locates them', () => {
  const order = files.ownerTaskFileBlock({ orvik_id: 'o1' }, entry('n1'));
  const report = files.ownerTaskFileBlock({ orvik_id: 'o1' }, entry('r-n1'));
  document.getElementById('app').innerHTML = order + report;
  const names = Array.from(document.querySelectorAll('.task-file-name')).map((node) => node.textContent);
  assert.deepEqual(names, ['a.txt', 'b.txt', 'out.pdf']);
  const groups = Array.from(document.querySelectorAll('.task-file[role="group"]')).map((node) => node.getAttribute('aria-label'));
  assert.deepEqual(groups, ['a.txt, 1.5 KB', 'b.txt, 1.5 KB, Quillmere no longer has a copy of this file.', 'out.pdf, 1.5 KB']);
  const buttons = Array.from(document.querySelectorAll('[data-cv-taskfileact]'));
  assert.deepEqual(buttons.slice(0, 3).map((node) => [node.textContent, node.className]), [
    ['Open', 'btn btn-primary btn-sm'], ['Show in folder', 'btn btn-ghost btn-sm'], ['Save a copy…', 'btn btn-ghost btn-sm']]);
  const html = document.getElementById('app').innerHTML;
  for (const secret of ['tf-1', 'tf-3', '.quillmere', 'abab', '/x/y']) assert.equal(html.includes(secret), false, secret);
  assert.equal(files.ownerTaskFileBlock({ orvik_id: 'o1' }, { id: 'n1', source: 'binding_history' }), '');
});

test('a press acts on the row found again by place and name, and settles its answer', async () => {
  const press = (verb, index = 0, name = 'a.txt', noteId = 'n1') => files.performOwnerTaskFileAction({ orvikId: 'o1', noteId,
    index: String(index), name, verb });
  answer = () => Promise.resolve({ status: 'saved', file_name: 'a.txt' });
  await press('save_a_copy');
  assert.deepEqual(sent, [{ orvikId: 'o1', refId: 'tf-1', taskId: 'n1', action: 'save_a_copy' }]);
  assert.deepEqual(toasts, [['Copy saved', '“a.txt” was copied where you chose.', 'green']]);

  // The file went: the daemon's sentence and a fresh read.
  toasts.length = 0;
  answer = () => Promise.resolve({ status: 'unavailable', reason: 'file_missing', message: 'It is gone.' });
  await press('open');
  assert.deepEqual(toasts, [['File unavailable', 'It is gone.', 'amber']]);
  assert.deepEqual(rereads, ['o1']);

  // A cancelled save says nothing; a failure stays on its row only.
  toasts.length = 0;
  answer = () => Promise.resolve({ status: 'cancelled' });
  await press('save_a_copy');
  assert.deepEqual(toasts, []);
  answer = () => Promise.reject('C:\\\\internal\\\\trace');
  await press('reveal');
  assert.equal(state.taskFiles.errorKey, 'o1:n1:0');
  assert.equal(state.taskFiles.error, "That file's folder couldn't be opened.");
  const block = files.ownerTaskFileBlock({ orvikId: 'o1', orvik_id: 'o1' }, entry('n1'));
  assert.equal((block.match(/role="alert"/g) ?? []).length, 1);

  // A row that moved, a verb it does not offer or a place that is no
  // integer: read again, never act on a neighbour.
  sent.length = 0;
  rereads.length = 0;
  await press('open', 1, 'a.txt');
  await press('open', 1, 'b.txt');
  await press('open', '0x0');
  await press('open', 0, 'a.txt', 'missing');
  assert.deepEqual(sent, []);
  assert.deepEqual(rereads, ['o1', 'o1', 'o1']);
});

test('one action at a time', async () => {
  let release;
  answer = () => new Promise((resolve) => { release = resolve; });
  const first = files.performOwnerTaskFileAction({ orvikId: 'o1', noteId: 'n1', index: 0, name: 'a.txt', verb: 'open' });
  await files.performOwnerTaskFileAction({ orvikId: 'o1', noteId: 'n1', index: 0, name: 'a.txt', verb: 'reveal' });
  assert.equal(sent.length, 1);
  assert.match(files.ownerTaskFileBlock({ orvik_id: 'o1' }, entry('n1')), /data-cv-taskfileact="open"[^>]* disabled/);
  release({ status: 'opened', file_name: 'a.txt' });
  await first;
  assert.equal(state.taskFiles.pending, '');
});

test('the Journal gets one record per attachment, each reference once', () => {
  const records = files.ownerTaskFileFingerprints('o1');
  assert.deepEqual(records.map((record) => [record.label, record.task, record.atMs, record.source, record.taskFile.side,
    record.taskFile.slot]), [
    ['a.txt', 'Read it', 1_700_000_000_000, 'owner', 'order', 0],
    ['b.txt', 'Read it', 1_700_000_000_000, 'owner', 'order', 1],
    ['out.pdf', 'Done.', 1_700_000_100_000, 'self', 'report', 0],
  ]);
  assert.ok(records.every((record) => record.transferId === '' && record.completed === false));
});
