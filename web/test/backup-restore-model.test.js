import test from 'node:test';
import assert from 'node:assert/strict';

import {
  backupContentsView, backupFailureView, backupPasswordView, backupSuccessView, coverageLines, journalRestoreSentence,
  normalizeBackupPolicy, normalizeRestorePreview, normalizeRestoreReceipt, restorePreviewView, restoreReceiptView,
  restoreResultJournal, restoreSuggestedDisplayName,
} from '../src/transfers/backup-restore-model.js';

const POLICY_DOC = {
  password: { minimum_characters: 12, minimum_strength_score: 2 },
  categories: [
    { id: 'conversations', consent_en: 'its contacts and conversations', optional: false, label_en: 'Conversations' },
    { id: 'journal', consent_en: 'its Journal', optional: true, label_en: 'Journal' },
  ],
  never_carried: [{ id: 'linked_devices', label_en: 'linked phones' }],
};
const policy = normalizeBackupPolicy(POLICY_DOC);

const previewDoc = (extra = {}) => ({
  archive: {
    identity_present: true, source_display_name: 'Ada', source_canonical_id: 'qm-0123456789abcdefXYZ', created_at: 0,
    agent_version: '1.2.3', schema_version: 4, contacts_count: 2, messages_count: 5, voice_asset_count: 0,
    categories: ['voice_messages', 'sky'], coverage: [{ category: 'journal', included: true, entries: 1 }],
  },
  conflicts: [],
  suggested_orvik_id: 'ada-restored',
  ...extra,
});

test('the password line follows the daemon minimum, counted in characters', () => {
  const cases = [
    ['', { state: 'ready', canSubmit: false, message: 'Use at least 12 characters and make the password strong and unique.' }],
    ['a'.repeat(11), { state: 'error', canSubmit: false, message: 'Use at least 12 characters. Add 1 more.' }],
    ['a'.repeat(12), { state: 'ready', canSubmit: true, message: 'Length ready (12 characters). Keep this password strong and unique.' }],
    ['😀'.repeat(12), { state: 'ready', canSubmit: true, message: 'Length ready (12 characters). Keep this password strong and unique.' }],
  ];
  for (const [password, expected] of cases) {
    const view = backupPasswordView(password, policy);
    for (const [key, value] of Object.entries(expected)) assert.equal(view[key], value, `${password}: ${key}`);
    assert.equal(view.field, 'password');
  }
  assert.equal(backupPasswordView('x', null, true).message, 'Checking the password requirements…');
  assert.equal(backupPasswordView('x', null, false).message, 'Password requirements are not available yet. Try again.');
  const failed = backupPasswordView('x', null, false, 'Password requirements could not be checked. Try again.');
  assert.deepEqual([failed.state, failed.canSubmit], ['error', false]);
});

test('the policy is usable only whole', () => {
  assert.equal(policy.minimumCharacters, 12);
  assert.equal(normalizeBackupPolicy({ data: POLICY_DOC }).minimumCharacters, 12);
  for (const broken of [
    { ...POLICY_DOC, password: { minimum_characters: 0, minimum_strength_score: 1 } },
    { ...POLICY_DOC, categories: [] },
    { ...POLICY_DOC, categories: [{ id: 'journal', consent_en: 'x', optional: true, label_en: ' ' }] },
    { ...POLICY_DOC, never_carried: undefined },
  ]) assert.equal(normalizeBackupPolicy(broken), null);
});

test('contents and coverage sentences', () => {
  assert.equal(backupContentsView(policy, false).sentence,
    'This file will hold: its contacts and conversations. Not included: Journal, linked phones.');
  assert.equal(backupContentsView(policy, true).sentence,
    'This file will hold: its contacts and conversations; its Journal. Not included: linked phones.');
  assert.equal(backupContentsView(policy, false).journalOffered, true);
  assert.deepEqual(coverageLines([{ category: 'journal', included: true, entries: 1 }, { category: 'linked_devices', included: false },
    { category: 'sky', included: false }], policy), ['Includes the Journal: 1 entry.', 'Not in this backup: linked phones, sky.']);
  assert.deepEqual(coverageLines([{ category: 'journal', included: 'yes' }], policy), []);
});

test('failure words for every form of rejection', () => {
  const cases = [
    [{ message: 'x', error_code: 'backup_password_too_short', minimum_characters: 12 }, 'Use at least 12 characters.', 'password_too_short'],
    [{ message: 'Daemon says too short.', error_code: 'backup_password_too_short' }, 'Daemon says too short.', 'own words'],
    [{ message: 'x', error_code: 'backup_not_enough_space' }, 'Free up some space, then try again.', 'space without number'],
    [{ error: { message: 'x', data: { error_code: 'backup_not_enough_space', megabytes_short: 30 } } }, 'Free up at least 30 MB, then try again.', 'nested'],
    [{ message: 'x', error_code: 'backup_password_mismatch', field: 'password' },
      'That password does not open this backup. Try the password used when it was made.', 'mismatch'],
    [{ class: 'backup_file_damaged' }, 'This backup file is damaged. Choose another copy.', 'class'],
    [{}, 'That backup could not be made.', 'nothing at all'],
    ['The daemon stopped.', 'The daemon stopped.', 'a text'],
    // A daemon run's last words on standard error are no sentence for the owner.
    ["terminate called after throwing an instance of 'std::runtime_error'\n  what():  boom", 'That backup could not be made.',
      'a crash text'],
    [{ message: "terminate called after throwing an instance of 'std::runtime_error'" }, 'That backup could not be made.',
      'a crash message'],
    [{ message: 'parse quillmere-agentd backup preview response: the answer is not valid JSON at line 1, column 1',
      error_code: 'backup_password_too_short' }, 'That backup could not be made.', 'own words that are a reader text'],
  ];
  for (const [rejection, words, name] of cases) {
    assert.equal(backupFailureView(rejection, 'That backup could not be made.').message, words, name);
  }
  const view = backupFailureView({ message: 'x', error_code: 'backup_destination_unusable', field: 'destination' });
  assert.deepEqual([view.code, view.field], ['backup_destination_unusable', 'destination']);
});

test('success words name the file, not the folder', () => {
  const answer = { orvik_id: 'o1', result: { path: '/home/me/Backups/ada-1.quillmere-backup', coverage: [{ category: 'journal', included: true, entries: 3 }] } };
  assert.equal(backupSuccessView(answer, false, policy).message,
    'ada-1.quillmere-backup was saved in your default Quillmere backups folder. Includes the Journal: 3 entries.');
  assert.equal(backupSuccessView({ result: { file: 'C:\\x\\y.bak' } }, true).message, 'y.bak was saved in the folder you chose.');
  assert.equal(backupSuccessView({ result: {} }).fileName, 'Backup file');
});

test('previews are shown only when verified', () => {
  const preview = normalizeRestorePreview(previewDoc());
  const view = restorePreviewView(preview, policy);
  assert.equal(view.date, '1970-01-01');
  assert.equal(view.fingerprint, 'qm-01234…bcdefXYZ');
  assert.deepEqual(view.categories, ['voice messages', 'additional ORvik data']);
  assert.equal(view.compatibility, 'Readable here · backup format 4');
  assert.equal(restoreSuggestedDisplayName(preview), 'Ada');
  const withoutIdentity = normalizeRestorePreview(previewDoc({ archive: { ...previewDoc().archive, identity_present: false } }));
  assert.equal(restorePreviewView(withoutIdentity).fingerprint, '');
  for (const broken of [
    previewDoc({ conflicts: [{ kind: 'something_else', orvik_id: 'x' }] }),
    previewDoc({ archive: { ...previewDoc().archive, contacts_count: -1 } }),
    previewDoc({ suggested_orvik_id: ' ' }),
  ]) assert.equal(normalizeRestorePreview(broken), null);
  const conflicts = restorePreviewView(normalizeRestorePreview(previewDoc({ conflicts: [
    { kind: 'identity_already_here', orvik_id: 'o1', active: true, display_name: 'Ada' },
    { kind: 'identity_already_here', orvik_id: 'o2', active: false },
    { kind: 'name_taken', orvik_id: 'ada-restored' },
  ] }))).conflicts;
  assert.deepEqual(conflicts, [
    'Ada already has this identity on this computer and must be archived before this copy can be activated.',
    'Another archived copy (o2) also has this identity — no action is needed.',
    'The suggested local name ada-restored is already in use. Quillmere will choose a free ORvik name before writing.',
  ]);
});

test('receipts and Journal sentences', () => {
  const doc = { status: 'restored', receipt: { orvik_id: 'ada-2', display_name: 'Ada copy', active: false, identity_restored: true,
    contacts_restored: 2, messages_restored: 5,
    retire_first: [{ kind: 'identity_already_here', orvik_id: 'o1', active: true, display_name: 'Ada' },
      { kind: 'identity_already_here', orvik_id: 'o1', active: true, display_name: 'Ada' }],
    journal: { included: true, restored: 1, already_here: 2, conflicts: 0 } } };
  const view = restoreReceiptView(normalizeRestoreReceipt(doc));
  assert.equal(view.title, 'Ada copy was restored as a new ORvik');
  assert.equal(view.summary, '2 contacts and 5 messages restored. 1 Journal entry restored; 2 already here. '
    + 'Restored into Archived — your existing Ada was not changed.');
  assert.deepEqual(view.retireFirst.map((row) => row.sentence), ['Archive Ada before using Ada copy.']);
  assert.equal(normalizeRestoreReceipt({ ...doc, receipt: { ...doc.receipt, active: true } }), null);
  assert.equal(journalRestoreSentence(null), 'The backup had no Journal.');
  assert.equal(journalRestoreSentence({ included: true, restored: 3, alreadyHere: 0, conflicts: 1 }),
    '3 Journal entries restored; 1 kept as they were here, because this ORvik already had different text under the same entry.');
  assert.equal(restoreResultJournal({ result: { deep: { journal: { included: true, restored: 2 } } } }).restored, 2);
  const nested = (keys) => keys.reduceRight((inner, key) => ({ [key]: inner }), { journal: { included: true, restored: 4 } });
  assert.equal(restoreResultJournal(nested(['a', 'b', 'c', 'd', 'e']))?.restored, 4, 'journal as the sixth member');
  assert.equal(restoreResultJournal(nested(['a', 'b', 'c', 'd', 'e', 'f'])), null, 'journal as the seventh member');
});
