// Local delete on the page: the one reading of the daemon's report, the
// receipt the owner sees, and the selection bar's two-press Remove.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { localDeletePayload, localDeleteReceipt, localDeleteScope, selectionDeleteView } from '../src/conversations/local-delete-model.js';

const report = (extra = {}) => ({ deleted_notes: [], deleted_messages: ['m1'], message: ' Removed 1 message. ', ...extra });

test('receipts say exactly what the report says, per scope', () => {
  const cases = [
    [{ data: report() }, 'contact', 'green', 'Removed from this computer', 'Removed 1 message. The other person still has their copy.'],
    [report(), 'contact', 'green', 'Removed from this computer', 'Removed 1 message. The other person still has their copy.'],
    [{ data: report() }, 'group', 'green', 'Removed from this computer', 'Removed 1 message. The other members still have their copy.'],
    [{ data: report({ deleted_messages: [], deleted_notes: ['n1'] }) }, 'direct', 'green', 'Removed from this computer', 'Removed 1 message.'],
    [{ data: report({ still_running: ['m2'] }) }, 'contact', 'amber', 'Partly removed', 'Removed 1 message. The other person still has their copy.'],
    [{ data: report({ deleted_messages: [], still_running: ['m2'] }) }, 'contact', 'amber', 'Nothing removed', 'Removed 1 message.'],
    [{ data: report({ deleted_messages: ['  ', ''] }) }, 'contact', 'amber', 'Nothing removed', 'Removed 1 message.'],
  ];
  for (const [answer, scope, tone, title, body] of cases) {
    const receipt = localDeleteReceipt(answer, { scope });
    assert.deepEqual([receipt.ok, receipt.tone, receipt.title, receipt.body], [true, tone, title, body], JSON.stringify(answer));
  }
  assert.equal(localDeleteReceipt({ data: report({ deleted_notes: ['n1'] }) }).removed, 2);
});

test('a report it cannot read claims nothing', () => {
  const unreadable = [
    null, [], 'ok', { data: 'ok' }, { data: null }, { data: report({ deleted_messages: undefined }) },
    { data: report({ deleted_notes: 'n1' }) }, { data: report({ message: '  ' }) }, { data: report({ message: 5 }) },
    { data: report({ still_running: 'm2' }) }, { data: report({ already_absent: {} }) },
    // an unreadable envelope is not read past
    { data: 7, ...report() },
  ];
  for (const answer of unreadable) {
    const receipt = localDeleteReceipt(answer);
    assert.deepEqual(receipt, { ok: false, removed: 0, tone: 'amber', title: 'Delete not confirmed',
      body: 'Quillmere could not read what this delete did. Reopen this conversation to see what is still here.' }, JSON.stringify(answer));
    assert.equal(localDeletePayload(answer).ok, false);
  }
  const read = localDeletePayload({ data: report({ already_absent: [' a ', 3], still_running: undefined }) });
  assert.deepEqual([read.alreadyAbsent, read.stillRunning, read.message], [['a', '3'], [], 'Removed 1 message.']);
});

test('scopes follow the message kind, and the bar arms before it removes', () => {
  assert.deepEqual(['dl', 'g', 'c', ''].map(localDeleteScope), ['direct', 'group', 'contact', 'contact']);
  assert.deepEqual(selectionDeleteView({ count: 2 }), { label: 'Remove from this device', note: '', disabled: false });
  assert.deepEqual(selectionDeleteView({ count: 2, armed: true }), { label: 'Remove 2 from this device',
    note: "Removes from this device only — their copy isn't touched. Press Remove from this device again to confirm.", disabled: false });
  assert.match(selectionDeleteView({ count: 1, armed: true, hasRecords: true }).note,
    /touched\. A file you already saved stays on this device; this removes the record of it\. Press/);
  assert.deepEqual(selectionDeleteView({ count: 2, armed: true, busy: true }).label, 'Removing…');
  assert.equal(selectionDeleteView({ count: 2, busy: true }).disabled, true);
  assert.equal(selectionDeleteView({ count: 0 }).disabled, true);
});
