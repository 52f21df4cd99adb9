// A direct conversation's file card: the daemon's verdict read strictly, the
// four verbs only for bytes that are here, the one note line, and the
// unavailable answer of an action.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  AVAILABLE_LOCAL_FILE_ACTIONS, LOCAL_FILE_ACTION_LABELS, localFileActionRows, localFileResourceKey,
  localFileStatusNote, localResourceRefusal, normalizeTransferResource,
} from '../src/core/conversation-file-actions-model.js';

const available = { state: 'available', message: '', file_name: 'report.pdf', file_size: 2048, resource_ref: ' r1 ' };

test('a transfer view normalises only when a reference stands exactly beside an available state', () => {
  assert.deepEqual(normalizeTransferResource(available),
    { state: 'available', message: '', fileName: 'report.pdf', fileSize: 2048, resourceRef: 'r1' });
  assert.deepEqual(normalizeTransferResource({ data: { state: 'file_missing', message: ' Moved. ', resource_ref: null } }),
    { state: 'file_missing', message: 'Moved.', fileName: '', fileSize: null, resourceRef: '' });
  const refused = [
    { ...available, resource_ref: '  ' },
    { ...available, state: 'file_missing' },
    { ...available, state: ' ' },
    [available],
    'available',
    null,
  ];
  for (const answer of refused) assert.equal(normalizeTransferResource(answer), null, JSON.stringify(answer));
  for (const [size, want] of [[null, null], [undefined, null], ['12', 12], ['12 KB', null], [Infinity, null], [0, 0]]) {
    assert.equal(normalizeTransferResource({ ...available, file_size: size }).fileSize, want, String(size));
  }
});

test('an available view offers exactly Open, Show in folder, Save a copy…, Share…; any other none', () => {
  const view = normalizeTransferResource(available);
  assert.deepEqual(localFileActionRows(view), [
    { action: 'open', label: 'Open' }, { action: 'reveal', label: 'Show in folder' },
    { action: 'save_a_copy', label: 'Save a copy…' }, { action: 'share', label: 'Share…' },
  ]);
  assert.ok(Object.isFrozen(LOCAL_FILE_ACTION_LABELS) && Object.isFrozen(AVAILABLE_LOCAL_FILE_ACTIONS));
  for (const resource of [null, { state: 'file_missing', resourceRef: '' }, { state: 'available', resourceRef: '' },
    { state: 'file_missing', resourceRef: 'r' }]) {
    assert.deepEqual(localFileActionRows(resource), [], JSON.stringify(resource));
  }
});

test('the note line of a settled card, first match first', () => {
  const missing = { state: 'file_missing', message: ' It was moved. ', resourceRef: '' };
  const cases = [
    [{ hasTransferId: false, error: 'x', loaded: true, resource: missing },
      'Quillmere has a record of this file, but no copy of it on this computer.'],
    [{ error: ' That file status did not match this card. ', loaded: true }, 'That file status did not match this card.'],
    [{ loaded: false, resource: missing }, ''],
    [{ loaded: true, resource: null }, ''],
    [{ loaded: true, resource: { state: 'available', message: 'ignored', resourceRef: 'r' } }, ''],
    [{ loaded: true, resource: missing }, 'It was moved.'],
    [undefined, ''],
  ];
  for (const [options, note] of cases) assert.equal(localFileStatusNote(options), note, JSON.stringify(options));
});

test('the file key and the unavailable answer of an action', () => {
  assert.equal(localFileResourceKey(' a ', ' t1 '), 'a::t1');
  assert.deepEqual(localResourceRefusal({ status: ' unavailable ', reason: ' file_missing ', message: ' Gone. ' }),
    { reason: 'file_missing', message: 'Gone.' });
  for (const answer of [{ status: 'unavailable', reason: 'x' }, { status: 'unavailable', message: 'm' },
    { status: 'opened', file_name: 'a' }, { status: 'cancelled' }, null]) {
    assert.equal(localResourceRefusal(answer), null, JSON.stringify(answer));
  }
});
