// The old local service: what the owner reads of an inspect answer, of an
// archive receipt and of a refused archive.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  legacyRuntimeInventoryView, legacyRuntimeReceiptView, legacyRuntimeFailureMessage, LEGACY_ARCHIVE_LABEL,
} from '../src/runtime/legacy-runtime-model.js';

const FP = 'ab'.repeat(32);

test('the inventory view', () => {
  const present = { state: 'present', retirable: true, blocker_count: 0, fingerprint: FP, health: 'readable' };
  const cases = [
    ['absent', { state: 'absent' }, 'absent', 'No old local service found', 'This device is already using the current setup.'],
    ['retired', { state: 'retired' }, 'retired', 'Old local service archived', 'Your current ORviks and AI apps are unchanged.'],
    ['adopted', { state: 'adopted_by_runtime' }, 'adopted_by_runtime', 'Current ORvik data stays in place',
      'Quillmere found that this local service belongs to an active ORvik, so it will not archive it.'],
    ['readable and archivable', present, 'available', 'Old local service can be archived',
      'Archive it into a folder you choose. Your current ORviks and AI apps stay in place.'],
    ['upper-case fingerprint', { ...present, fingerprint: FP.toUpperCase() }, 'available',
      'Old local service can be archived', 'Archive it into a folder you choose. Your current ORviks and AI apps stay in place.'],
    ['unreadable data', { ...present, health: 'unreadable' }, 'available', 'Old local service can be archived',
      'Quillmere could not read its saved data, so the original files will be preserved as-is in the folder you choose.'],
    ['encrypted data', { ...present, health: 'encrypted' }, 'available', 'Old local service can be archived',
      'Its protected saved data will be preserved as-is in the folder you choose.'],
    ['two blockers', { ...present, blocker_count: 2 }, 'blocked', 'Old local service will stay in place',
      'Quillmere found something still in use, so it will not archive it.'],
    ['a 63-character fingerprint', { ...present, fingerprint: FP.slice(1) }, 'unknown',
      'Could not check the old local service', 'Check again before trying to archive it.'],
    ['not retirable', { ...present, retirable: 'true' }, 'unknown', 'Could not check the old local service',
      'Check again before trying to archive it.'],
    ['unknown blocker count', { ...present, blocker_count: -3 }, 'unknown', 'Could not check the old local service',
      'Check again before trying to archive it.'],
    ['no answer', null, 'unknown', 'Could not check for an old local service', 'Check again in a moment.'],
    ['another state word', { state: 'haunted' }, 'unknown', 'Could not check for an old local service',
      'Check again in a moment.'],
  ];
  for (const [name, answer, state, title, body] of cases) {
    const view = legacyRuntimeInventoryView(answer);
    assert.deepEqual([view.state, view.title, view.body], [state, title, body], name);
    assert.equal(view.actionable, state === 'available', name);
    assert.equal(view.actionLabel, state === 'available' ? LEGACY_ARCHIVE_LABEL : '', name);
    assert.equal(view.fingerprint, state === 'available' ? answer.fingerprint : '', name);
  }
});

test('the receipt view', () => {
  const cases = [
    [{ moved_data_count: 1, moved_service_count: 0, retained_count: 1 }, 'archived',
      'Archived 1 old item. Kept 1 current item in place. A recovery record was saved in the folder you chose.', 1],
    [{ moved_data_count: 2, moved_service_count: 1, retained_count: 0 }, 'archived',
      'Archived 3 old items. Kept 0 current items in place. A recovery record was saved in the folder you chose.', 3],
    [{ moved_data_count: 'x', moved_service_count: -1 }, 'archived',
      'Archived 0 old items. Kept 0 current items in place. A recovery record was saved in the folder you chose.', 0],
    [{ already_retired: true, moved_data_count: 4 }, 'already_retired',
      'It was already archived. Your current items stayed in place.', 0],
  ];
  for (const [answer, state, body, moved] of cases) {
    const view = legacyRuntimeReceiptView(answer);
    assert.deepEqual([view.state, view.body, view.movedCount], [state, body, moved], JSON.stringify(answer));
  }
  assert.equal(legacyRuntimeReceiptView({ already_retired: true }).title, 'Old local service already archived');
});

test('the refused archive in the owner words', () => {
  const cases = [
    ['The inventory CHANGED since it was inspected', 'The old local service changed after the check. Check again, then try once more.'],
    [new Error('service is still in use by launchd'), 'That local service is still in use, so nothing was archived.'],
    [{ message: 'Still In Use' }, 'That local service is still in use, so nothing was archived.'],
    ['old local service archive worker stopped: panic', 'Quillmere could not archive the old local service. '
      + 'Nothing was archived. Check again or choose another folder.'],
    [null, 'Quillmere could not archive the old local service. Nothing was archived. Check again or choose another folder.'],
  ];
  for (const [failure, expected] of cases) assert.equal(legacyRuntimeFailureMessage(failure), expected, String(failure));
});
