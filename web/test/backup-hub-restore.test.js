// The restore side of the Backup & Restore hub in jsdom, through the command
// wrappers and the data store over a shell that answers by command name:
// the preview, restore as a new orvik, the advanced replacement and Browse.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, settle } from './frame-harness.js';

const PASSWORD = 'correct horse battery';
const FILE = '/backups/nova.quillmere-backup';

const POLICY = {
  password: { minimum_characters: 12, minimum_strength_score: 3 },
  categories: [
    { id: 'conversations', consent_en: 'its conversations', optional: false, label_en: 'Conversations' },
    { id: 'journal', consent_en: 'its Journal', optional: true, label_en: 'Journal' },
  ],
  never_carried: [{ id: 'linked_devices', label_en: 'linked devices' }],
};

const PREVIEW = {
  archive: {
    identity_present: true, created_at: 1_700_000_000, schema_version: 3, contacts_count: 4, messages_count: 120,
    voice_asset_count: 2, source_display_name: 'Nova', source_canonical_id: 'abcdefgh0000000000000000stuvwxyz',
    agent_version: '0.9.1', categories: ['voice_messages'],
    coverage: [{ category: 'journal', included: true, entries: 3 }, { category: 'linked_devices', included: false }],
  },
  conflicts: [{ kind: 'identity_already_here', orvik_id: 'nova', active: true, display_name: 'Nova' }],
  suggested_orvik_id: 'nova-2',
};

const RECEIPT = {
  status: 'restored',
  receipt: {
    orvik_id: 'nova-2', display_name: 'Nova copy', active: false, identity_restored: true, contacts_restored: 4,
    messages_restored: 120, retire_first: [{ kind: 'identity_already_here', orvik_id: 'nova', active: true, display_name: 'Nova' }],
    journal: { included: true, restored: 3 },
  },
};

let state;
let hub;
let runs;
let shell;
let answers;
let snapshots;
let toasts;
let revealed;
let dialog;

const app = () => document.getElementById('app');
const q = (selector) => app().querySelector(selector);
// The hub as the empty roster draws it, or as the Settings tab's body.
let asPage = false;
let screens;
const paint = () => { app().innerHTML = asPage ? screens.systemsGroupBody('backup') : hub.moveRestorePanel(); };
const calls = (command) => shell.calls.filter((one) => one.command === command);

function type(selector, value) {
  const field = q(selector);
  field.value = value;
  field.dispatchEvent(new window.Event('input', { bubbles: true }));
}

function choose(selector, value) {
  const field = q(selector);
  field.value = value;
  field.dispatchEvent(new window.Event('change', { bubbles: true }));
}

async function press(selector) {
  click(q(selector));
  for (let i = 0; i < 4; i += 1) await settle();
}

async function openRestore() {
  click(q('[data-backup-restore-toggle]'));
  await settle();
  click(q('[data-sys-move-open="restore"]'));
  await settle();
  await settle();
}

async function previewed() {
  await openRestore();
  type('#restore-file', FILE);
  type('#restore-password', PASSWORD);
  await press('[data-restore-preview]');
  assert.ok(q('[data-restore-preview-card]'), 'the preview is shown');
}

before(async () => {
  shell = fakeShell((command, args) => {
    const answer = answers[command];
    if (typeof answer === 'function') return answer(args);
    if (answer === undefined) return Promise.reject(new Error(`no answer for ${command}`));
    return Promise.resolve(structuredClone(answer));
  });
  shell.dialog = { open: (options) => dialog(options) };
  installDom({ shell });
  ({ state } = await import('../src/core/app-state.js'));
  hub = await import('../src/transfers/backup-hub.js');
  runs = await import('../src/transfers/backup-runs.js');
  screens = await import('../src/frame/screens.js');
  const { createProjectionStore } = await import('../src/core/projection-store.js');
  const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
  installEventDispatch();
  const store = createProjectionStore({ eventSubscriber: () => () => {},
    snapshotLoader: async () => { snapshots += 1; return { roster: state.projection.roster }; } });
  hub.installBackupHub({ store, render: paint, dispatchHooks, registerSettingsPanel: screens.registerSettingsPanel,
    toast: (title, body, tone) => toasts.push({ title, body, tone }),
    revealArchivedOrvik: (id) => revealed.push(id) });
});

beforeEach(() => {
  shell.calls.length = 0;
  answers = { desktop_backup_policy: POLICY, desktop_backup_preview: PREVIEW, desktop_backup_restore_new: RECEIPT };
  snapshots = 0;
  toasts = [];
  revealed = [];
  dialog = async () => null;
  state.projection = { roster: [
    { orvik_id: 'nova', display_name: 'Nova' },
    { orvik_id: 'mira', display_name: 'Mira' },
    { orvik_id: 'old', display_name: 'Old', archived: true },
  ] };
  state.view = 'systems';
  state.backupRestoreOpen = false;
  state.sysMoveOpen = '';
  state.backup = { policy: null, policyLoaded: false, policyLoading: false };
  state.restore = {};
  asPage = false;
  paint();
});

test('a preview sends the file and password as typed, shows what the backup holds, and fills the name', async () => {
  await previewed();
  assert.deepEqual(calls('desktop_backup_preview').map((one) => one.args), [{ filePath: FILE, password: PASSWORD }]);
  const card = q('[data-restore-preview-card]').textContent;
  for (const words of ['Backup from 2023-11-14 · Quillmere 0.9.1 · Readable here · backup format 3',
    '4 contacts · 120 messages · 2 voice items', 'Also includes voice messages', 'Includes the Journal: 3 entries.',
    'Not in this backup: linked devices.', 'Identity fingerprint · abcdefgh…stuvwxyz',
    'Nova already has this identity on this computer and must be archived before this copy can be activated.']) {
    assert.ok(card.includes(words), words);
  }
  assert.equal(q('#restore-new-name').value, 'Nova');
  assert.equal(q('[data-restore-preview]').textContent, 'Preview again');
  assert.equal(q('[data-restore-new]').disabled, false);

  type('#restore-password', `${PASSWORD}!`);
  assert.equal(q('[data-restore-preview-card]'), null, 'a changed password drops the preview');
  assert.equal(q('#restore-new-name'), null);
  assert.equal(q('[data-restore-new]'), null);
  assert.equal(q('[data-restore-preview]').textContent, 'Preview backup');
});

test('a preview shows only for the file and password it was read with, and a fingerprint only with its id', async () => {
  await openRestore();
  type('#restore-file', FILE);
  type('#restore-password', PASSWORD);
  let answer;
  answers.desktop_backup_preview = () => new Promise((resolve) => { answer = resolve; });
  click(q('[data-restore-preview]'));
  await settle();
  type('#restore-file', '/backups/other.quillmere-backup');
  answer(structuredClone(PREVIEW));
  for (let i = 0; i < 4; i += 1) await settle();
  assert.equal(q('[data-restore-preview-card]'), null, 'a file changed during the read leaves no preview');
  assert.equal(q('[data-restore-new]'), null);
  assert.equal(q('[data-restore-preview]').textContent, 'Preview backup');

  const cases = [
    { name: 'identity without its id', archive: { identity_present: true, source_canonical_id: '' }, shows: [],
      hides: ['Identity fingerprint', 'does not include an identity fingerprint'] },
    { name: 'older backup', archive: { identity_present: false },
      shows: ['This older backup does not include an identity fingerprint. You can still review its contents.'],
      hides: ['Identity fingerprint ·'] },
  ];
  for (const one of cases) {
    answers.desktop_backup_preview = { ...PREVIEW, archive: { ...PREVIEW.archive, ...one.archive } };
    await press('[data-restore-preview]');
    const card = q('[data-restore-preview-card]').textContent;
    for (const words of one.shows) assert.ok(card.includes(words), `${one.name}: ${words}`);
    for (const words of one.hides) assert.ok(!card.includes(words), `${one.name}: no ${words}`);
  }
});

test('a preview that cannot be verified or is refused says so and shows nothing', async () => {
  const cases = [
    { name: 'unusable', answer: { archive: { identity_present: true } },
      alert: 'Quillmere could not verify this backup preview. Choose another backup copy.', focus: null },
    { name: 'wrong password',
      answer: () => Promise.reject({ message: 'bad', error_code: 'backup_password_mismatch', field: 'password' }),
      alert: 'That password does not open this backup. Try the password used when it was made.', focus: 'restore-password' },
    { name: 'refused without words', answer: () => Promise.reject({}), alert: 'That backup could not be previewed.', focus: null },
  ];
  await openRestore();
  type('#restore-file', FILE);
  type('#restore-password', PASSWORD);
  for (const one of cases) {
    answers.desktop_backup_preview = one.answer;
    document.body.focus();
    await press('[data-restore-preview]');
    assert.equal(q('[data-restore-alert]').textContent, one.alert, one.name);
    assert.equal(q('[data-restore-preview-card]'), null, one.name);
    assert.equal(q('[data-restore-preview]').disabled, false, `${one.name}: the run has ended`);
    if (one.focus) assert.equal(document.activeElement?.id, one.focus, one.name);
  }
});

test('restore as a new orvik sends the trimmed name, shows the receipt and refreshes the roster', async () => {
  await previewed();
  type('#restore-new-name', '  Nova copy ');
  const before = snapshots;
  await press('[data-restore-new]');
  assert.deepEqual(calls('desktop_backup_restore_new').map((one) => one.args),
    [{ filePath: FILE, password: PASSWORD, orvikId: null, displayName: 'Nova copy' }]);
  const receipt = q('[data-restore-receipt]');
  assert.equal(receipt.querySelector('h3').textContent, 'Nova copy was restored as a new ORvik');
  assert.ok(receipt.textContent.includes('4 contacts and 120 messages restored. 3 Journal entries restored.'
    + ' Restored into Archived — your existing Nova was not changed.'));
  assert.ok(receipt.textContent.includes('Archive Nova before using Nova copy.'));
  assert.equal(receipt.querySelector('[data-restore-open-retire]').getAttribute('data-restore-open-retire'), 'nova');
  assert.deepEqual(toasts.at(-1), { title: 'Restore complete',
    body: 'Nova copy is in Archived as a separate copy. Your existing ORviks were not changed.', tone: 'green' });
  assert.ok(snapshots > before, 'the roster was read again');
  assert.deepEqual(revealed, [], 'on Settings the receipt stays in view');
  assert.equal(q('[data-restore-new]').disabled, true, 'restoring again needs a new preview');

  await press('[data-restore-open-restored]');
  assert.deepEqual(revealed, ['nova-2']);
});

test('while a preview or a restore runs its button says so and is disabled: a second press sends nothing', async () => {
  const held = {};
  const hold = (command) => () => new Promise((resolve) => { held[command] = () => resolve(structuredClone(
    command === 'desktop_backup_preview' ? PREVIEW : RECEIPT)); });
  const cases = [
    { command: 'desktop_backup_preview', button: '[data-restore-preview]', words: 'Reading the backup…' },
    { command: 'desktop_backup_restore_new', button: '[data-restore-new]', words: 'Restoring a new ORvik…',
      run: () => runs.runRestoreAsNew() },
  ];
  await openRestore();
  type('#restore-file', FILE);
  type('#restore-password', PASSWORD);
  for (const one of cases) {
    answers[one.command] = hold(one.command);
    await press(one.button);
    assert.equal(q(one.button).textContent, one.words, one.command);
    assert.equal(q(one.button).disabled, true, one.command);
    q(one.button).click();
    // The run guards itself too, whatever calls it.
    if (one.run) void one.run();
    await settle();
    assert.equal(calls(one.command).length, 1, `${one.command}: one press, one command`);
    held[one.command]();
    for (let i = 0; i < 4; i += 1) await settle();
    assert.equal(q(one.button).disabled, one.command === 'desktop_backup_restore_new', `${one.command} has ended`);
  }
  assert.ok(q('[data-restore-receipt]'), 'the one restore made its receipt');
});

test('away from Settings a restored copy is revealed; an unverifiable receipt refreshes instead', async () => {
  await previewed();
  state.view = 'orviks';
  await press('[data-restore-new]');
  assert.deepEqual(revealed, ['nova-2']);

  state.restore = {};
  revealed = [];
  paint();
  await previewed();
  answers.desktop_backup_restore_new = { status: 'restored', receipt: { orvik_id: 'x' } };
  const before = snapshots;
  await press('[data-restore-new]');
  assert.equal(q('[data-restore-alert]').textContent,
    'Quillmere could not verify the restore receipt. The roster will be refreshed before another attempt.');
  assert.equal(q('[data-restore-receipt]'), null);
  assert.ok(snapshots > before);
  assert.deepEqual(revealed, []);
});

test('the advanced replacement reviews first, then replaces the chosen orvik and tells the Journal outcome', async () => {
  answers.desktop_backup_restore = { status: 'ok', result: { journal: { included: true, restored: 2, already_here: 1 } } };
  await openRestore();
  await press('[data-restore-advanced-toggle]');
  assert.ok(q('.backup-warning').textContent.startsWith("Replacing an ORvik changes that ORvik's identity"));
  assert.deepEqual([...q('#restore-advanced-target').options].map((one) => one.value), ['', 'nova', 'mira'],
    'an archived orvik is never offered');
  assert.equal(q('[data-restore-advanced-arm]').disabled, true, 'no file and no password yet');
  type('#restore-file', FILE);
  type('#restore-password', PASSWORD);
  choose('#restore-advanced-target', 'mira');
  await press('[data-restore-advanced-arm]');
  assert.ok(q('.restore-review').textContent.startsWith('Replace Mira?'));
  await press('[data-restore-advanced-cancel]');
  assert.equal(q('.restore-review'), null);
  assert.equal(document.activeElement, q('[data-restore-advanced-arm]'), 'focus returns to the review button');
  assert.equal(calls('desktop_backup_restore').length, 0);

  await press('[data-restore-advanced-arm]');
  assert.equal(q('[data-restore-advanced-confirm]').textContent, 'Replace Mira permanently');
  const answer = answers.desktop_backup_restore;
  let finish;
  answers.desktop_backup_restore = () => new Promise((resolve) => { finish = () => resolve(structuredClone(answer)); });
  await press('[data-restore-advanced-confirm]');
  assert.deepEqual(calls('desktop_backup_restore').map((one) => one.args),
    [{ orvikId: 'mira', password: PASSWORD, filePath: FILE }]);
  // A replacement cannot be called back once it runs: no key of the review says otherwise.
  assert.equal(q('[data-restore-advanced-confirm]').textContent, 'Replacing…');
  assert.deepEqual([...q('.restore-review').querySelectorAll('button')].map((one) => one.disabled), [true, true]);
  finish();
  for (let i = 0; i < 4; i += 1) await settle();
  const line = 'Mira was replaced from the backup. The two histories were merged. 2 Journal entries restored; 1 already here.';
  assert.equal(q('[data-restore-advanced-result]').textContent, line);
  assert.deepEqual(toasts.at(-1), { title: 'Replacement complete', body: line, tone: 'green' });
  assert.equal(q('.restore-review'), null, 'the review step closes');
});

test('a refused replacement shows the daemon\'s code in words and keeps the review step', async () => {
  answers.desktop_backup_restore = () => Promise.reject({ message: 'damaged', error_code: 'backup_file_damaged',
    field: 'backup_file' });
  await openRestore();
  await press('[data-restore-advanced-toggle]');
  type('#restore-file', FILE);
  type('#restore-password', PASSWORD);
  await press('[data-restore-advanced-arm]');
  await press('[data-restore-advanced-confirm]');
  assert.equal(q('[data-restore-alert]').textContent, 'This backup file is damaged. Choose another copy.');
  assert.equal(document.activeElement?.id, 'restore-file');
  assert.equal(q('[data-restore-advanced-result]'), null);
  assert.equal(q('[data-restore-advanced-confirm]').disabled, false, 'the run has ended');
});

test('Browse: absent without the dialog, a cancel changes nothing, a failure says so, a choice fills the field', async () => {
  await openRestore();
  const seen = [];
  const cases = [
    { name: 'cancelled', dialog: async () => null, file: FILE, alert: '' },
    { name: 'failed', dialog: async () => { throw new Error('no portal'); }, file: FILE,
      alert: "Browse isn't available right now. Type the location in the field instead." },
    { name: 'chosen', dialog: async () => '/picked/other.quillmere-backup', file: '/picked/other.quillmere-backup', alert: '' },
  ];
  for (const one of cases) {
    state.restore = {};
    paint();
    type('#restore-file', FILE);
    type('#restore-password', PASSWORD);
    await press('[data-restore-preview]');
    assert.ok(q('[data-restore-preview-card]'));
    dialog = async (options) => { seen.push(options); return one.dialog(); };
    await press('[data-restore-browse]');
    assert.equal(q('#restore-file').value, one.file, one.name);
    assert.equal(state.restore.filePath, one.file, one.name);
    assert.equal(q('[data-restore-alert]').textContent, one.alert, one.name);
    assert.equal(Boolean(q('[data-restore-preview-card]')), one.name !== 'chosen', `${one.name}: a new file drops the preview`);
  }
  assert.deepEqual(seen[0], { title: 'Choose the backup file', multiple: false,
    filters: [{ name: 'Quillmere backup', extensions: ['quillmere-backup'] }] });
  assert.equal(q('[data-restore-browse]').getAttribute('aria-label'), 'Browse for the backup file');

  click(q('[data-sys-move-open="backup"]'));
  await settle();
  dialog = async (options) => { seen.push(options); return '/picked/folder'; };
  await press('[data-backup-browse]');
  assert.deepEqual(seen.at(-1), { directory: true, title: 'Choose the backup folder', multiple: false });
  assert.equal(q('#backup-dest').value, '/picked/folder');
  assert.equal(state.backup.destDir, '/picked/folder');

  const open = shell.dialog;
  delete shell.dialog;
  paint();
  assert.equal(q('[data-backup-browse]'), null, 'no dialog facility, no Browse');
  shell.dialog = open;
});

test('a backup run\'s rows wait until each ends, a bar tells how far the run is; a saved backup offers no way into its folder', async () => {
  const waiting = {};
  answers.desktop_backup_export = (args) => new Promise((resolve) => { waiting[args.orvikId] = resolve; });
  click(q('[data-backup-restore-toggle]'));
  await settle();
  click(q('[data-sys-move-open="backup"]'));
  for (let i = 0; i < 4; i += 1) await settle();
  type('#backup-password', PASSWORD);
  await press('[data-backup-bundle]');
  const rows = () => [...app().querySelectorAll('[data-backup-run-row]')].map((row) => [row.getAttribute('data-backup-run-row'),
    row.getAttribute('data-run-status'), row.querySelector('.backup-run-words > span').textContent]);
  const progress = () => {
    const bar = q('[data-backup-progress]');
    return bar && [bar.getAttribute('role'), bar.getAttribute('aria-valuenow'), bar.getAttribute('aria-valuemax')];
  };
  assert.deepEqual(rows(), [['nova', 'pending', 'Waiting…'], ['mira', 'pending', 'Waiting…']]);
  assert.deepEqual(progress(), ['progressbar', '0', '2']);

  waiting.nova({ orvik_id: 'nova', result: { path: '/home/owner/Backups/nova-1.quillmere-backup' } });
  for (let i = 0; i < 4; i += 1) await settle();
  assert.deepEqual(rows().map(([id, status, words]) => [id, status, words]).slice(1), [['mira', 'pending', 'Waiting…']]);
  assert.deepEqual(rows()[0].slice(0, 2), ['nova', 'done']);
  assert.deepEqual(progress(), ['progressbar', '1', '2']);
  waiting.mira({ orvik_id: 'mira', result: { state: 'completed' } });
  for (let i = 0; i < 4; i += 1) await settle();
  assert.equal(q('[data-backup-progress]'), null, 'no bar once the run is over');
  assert.deepEqual(rows().map(([id, status]) => [id, status]), [['nova', 'done'], ['mira', 'done']]);
  assert.equal(app().querySelector('[data-backup-run-row] button'), null,
    'a finished row is only words: the file lies where the daemon put it');
  assert.deepEqual(calls('desktop_reveal_local_file'), []);
});

test('on its Settings tab the hub folds like anywhere else; "Cancel backup" closes the form onto the toggle, and a run under way goes on over every orvik', async () => {
  asPage = true;
  paint();
  const toggle = () => q('[data-backup-restore-toggle]');
  const head = () => [toggle().textContent, toggle().getAttribute('aria-expanded'), toggle().getAttribute('aria-controls'),
    q('#backup-restore-body').hidden];
  assert.ok(toggle(), 'the Settings tab draws the hub with its toggle');
  assert.deepEqual(head(), ['▸ Backup & Restore', 'false', 'backup-restore-body', true], 'the hub starts folded');
  click(toggle());
  await settle();
  assert.deepEqual(head(), ['▾ Backup & Restore', 'true', 'backup-restore-body', false]);

  const key = () => [q('[data-sys-move-open="backup"]').textContent, q('[data-sys-move-open="backup"]').getAttribute('aria-expanded')];
  const focusOnToggle = async () => {
    for (let i = 0; i < 20 && document.activeElement !== toggle(); i += 1) await settle();
    return document.activeElement === toggle();
  };
  assert.deepEqual(key(), ['Back up…', 'false']);
  click(q('[data-sys-move-open="backup"]'));
  for (let i = 0; i < 4; i += 1) await settle();
  assert.deepEqual(key(), ['Cancel backup', 'true'], 'the open form says how to close it');
  assert.ok(q('#backup-password'));
  q('[data-sys-move-open="backup"]').focus();
  click(q('[data-sys-move-open="backup"]'));
  assert.equal(await focusOnToggle(), true, 'closing the form puts the focus on the hub toggle');
  assert.deepEqual(key(), ['Back up…', 'false']);
  assert.equal(q('#backup-password'), null, 'Cancel backup closes the form');
  click(q('[data-sys-move-open="backup"]'));
  for (let i = 0; i < 4; i += 1) await settle();

  const waiting = {};
  answers.desktop_backup_export = (args) => new Promise((resolve) => { waiting[args.orvikId] = resolve; });
  type('#backup-password', PASSWORD);
  await press('[data-backup-bundle]');
  const rows = () => state.backup.runs.map((row) => [row.orvikId, row.status]);
  assert.deepEqual(key(), ['Cancel backup', 'true']);
  q('[data-sys-move-open="backup"]').focus();
  click(q('[data-sys-move-open="backup"]'));
  assert.equal(await focusOnToggle(), true);
  assert.equal(q('#backup-password'), null, 'the form closes while the run goes on');
  // Every orvik of the run is still backed up, one after the other.
  waiting.nova({ orvik_id: 'nova', result: { path: '/home/owner/Backups/nova-1.quillmere-backup' } });
  for (let i = 0; i < 20 && !waiting.mira; i += 1) await settle();
  assert.deepEqual(calls('desktop_backup_export').map((one) => one.args.orvikId), ['nova', 'mira']);
  assert.deepEqual(rows(), [['nova', 'done'], ['mira', 'pending']]);
  waiting.mira({ orvik_id: 'mira', result: { path: '/home/owner/Backups/mira-1.quillmere-backup' } });
  for (let i = 0; i < 20 && state.backup.running; i += 1) await settle();
  assert.deepEqual(rows(), [['nova', 'done'], ['mira', 'done']]);
  assert.equal(state.backup.running, false);
  assert.deepEqual(toasts, [{ title: 'Backup complete', body: '2 ORviks are backed up — one file each.', tone: 'green' }]);
  click(q('[data-sys-move-open="backup"]'));
  for (let i = 0; i < 4; i += 1) await settle();
  assert.deepEqual([...app().querySelectorAll('[data-backup-run-row]')].map((row) => row.getAttribute('data-run-status')),
    ['done', 'done'], 'the form opened again shows how the run ended');
});

test('a run where every export is refused: each row keeps its words, Retry repeats the run\'s Journal choice', async () => {
  const refusals = {
    nova: { error_code: 'backup_not_enough_space', megabytes_short: 40, field: 'destination', message: 'Disk full.' },
    mira: { error_code: 'backup_password_too_weak', field: 'password', message: 'Weak.' },
  };
  answers.desktop_backup_export = (args) => (refusals[args.orvikId] ? Promise.reject(refusals[args.orvikId])
    : Promise.resolve({ orvik_id: args.orvikId, result: { path: `/b/${args.orvikId}.quillmere-backup` } }));
  click(q('[data-backup-restore-toggle]'));
  await settle();
  click(q('[data-sys-move-open="backup"]'));
  for (let i = 0; i < 4; i += 1) await settle();
  type('#backup-password', PASSWORD);
  q('#backup-include-journal').checked = true;
  await press('[data-backup-bundle]');

  assert.deepEqual(calls('desktop_backup_export').map((one) => [one.args.orvikId, one.args.includeJournal]),
    [['nova', true], ['mira', true]], 'the box as ticked at the press, for every orvik of the run');
  assert.equal(q('#backup-include-journal').checked, false, 'a run starts with the box cleared');
  const words = () => [...app().querySelectorAll('[data-backup-run-row]')].map((row) => [row.getAttribute('data-run-status'),
    row.querySelector('.backup-run-words > span').textContent]);
  assert.deepEqual(words(), [['failed', 'Free up at least 40 MB, then try again.'],
    ['failed', 'Use a stronger, unique password that is harder to guess.']]);
  assert.equal(q('[data-backup-alert]').textContent, 'Free up at least 40 MB, then try again.', 'the first failure');
  assert.deepEqual(toasts.at(-1), { title: 'Backup did not finish',
    body: '0 of 2 finished. The list below says which, and you can retry just those.', tone: 'amber' });
  await settle();
  assert.equal(document.activeElement?.id, 'backup-dest', "the first failure's field");
  assert.equal(q('[data-backup-retry-failed]').textContent, 'Retry the 2 that did not finish');

  delete refusals.nova;
  await press('[data-backup-retry-failed]');
  assert.deepEqual(calls('desktop_backup_export').slice(2).map((one) => [one.args.orvikId, one.args.includeJournal]),
    [['nova', true], ['mira', true]], 'a retry repeats the Journal choice of the run it retries');
  assert.deepEqual(words().map(([status]) => status), ['done', 'failed']);
  assert.deepEqual(toasts.at(-1), { title: 'Some backups did not finish',
    body: '1 of 2 finished. The list below says which, and you can retry just those.', tone: 'amber' });
  assert.equal(q('[data-backup-alert]').textContent, 'Use a stronger, unique password that is harder to guess.');
});

test('with every orvik archived there is no orvik choice and no Back up all, and the roster says why', async () => {
  state.projection = { roster: [{ orvik_id: 'old', display_name: 'Old', archived: true },
    { orvik_id: 'gone', display_name: 'Gone', status: 'archived' }] };
  click(q('[data-backup-restore-toggle]'));
  await settle();
  click(q('[data-sys-move-open="backup"]'));
  for (let i = 0; i < 4; i += 1) await settle();
  assert.equal(q('#backup-target'), null);
  assert.equal(q('[data-backup-bundle]'), null);
  assert.equal(q('[data-backup-notice]').textContent,
    'Every ORvik is archived. Bring one back from the Archived list, or add a new ORvik, and you can back them up.');
  type('#backup-password', PASSWORD);
  assert.equal(q('[data-backup-run]').disabled, true);
  assert.equal(q('[data-backup-run]').textContent, 'Back up this ORvik');
});
