// The skill import controller: the default unit, the folder consistency
// check, superseded answers, the confirm's final and retryable failures, and
// the reading of what a pick answered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FOLDER_CHANGED_SENTENCE, SKILL_IMPORT_SENTENCES, createSkillImportController, readInspection, readSelection,
  skillImportDefaultScope,
} from '../src/skills/skill-import-controller.js';

function inspection(files, extra = {}) {
  return {
    phase: 'inspect', manifest_path: '/w/demo/SKILL.md', folder_path: '/w/demo', folder_name: 'demo',
    manifest_name: 'Other name', files: files.map(([path, size]) => ({ path, size_bytes: size })),
    files_complete: true, folder_importable: true, common_place: false, ...extra,
  };
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => { resolve = yes; reject = no; });
  return { promise, resolve, reject };
}

// Legs that record their calls and answer from the test.
function legs(overrides = {}) {
  const calls = [];
  const record = (name, answer) => async (...args) => {
    calls.push([name, ...args]);
    return typeof answer === 'function' ? answer(...args) : answer;
  };
  const base = {
    pick: record('pick', { path: '/w/demo/SKILL.md', is_directory: false }),
    inspect: record('inspect', inspection([['SKILL.md', 10], ['scripts/run.sh', 5]])),
    preview: record('preview', (id, path, unit) => ({ phase: 'preview', preview: {
      preview_id: `p-${unit}`, skill_name: 'Demo', canonical_path: '/w/demo',
      file_count: unit === 'manifest_only' ? 1 : 2, content_bytes: unit === 'manifest_only' ? 10 : 15 } })),
    confirm: record('confirm', { phase: 'confirmed', result: { status: 'included', catalog_id: 'c9', message: 'Added.' } }),
    discard: record('discard', { phase: 'discard', discarded: true }),
  };
  const made = { ...base };
  for (const [name, leg] of Object.entries(overrides)) {
    made[name] = async (...args) => {
      calls.push([name, ...args]);
      return leg(...args);
    };
  }
  return { legs: made, calls };
}

test('the default unit follows the folder rules', () => {
  const cases = [
    { files: [['SKILL.md', 1], ['scripts/run.sh', 1], ['README.md', 1]], want: 'folder' },
    { files: [['SKILL.md', 1], ['scripts/run.sh', 1], ['README.md', 1], ['notes.txt', 1]], want: 'manifest_only' },
    { files: [['SKILL.md', 1]], want: 'folder' },
    { files: [['SKILL.md', 1], ['notes.txt', 1]], extra: { manifest_name: 'DEMO' }, want: 'folder' },
    { files: [['SKILL.md', 1], ['notes.txt', 1]], extra: { manifest_name: 'demo', common_place: true }, want: 'manifest_only' },
    { files: [['SKILL.md', 1], ['assets/x.png', 1]], extra: { files_complete: false }, want: 'manifest_only' },
    { files: [['SKILL.md', 1], ['LICENSE', 1]], extra: { folder_importable: false }, want: 'manifest_only' },
    { files: [['SKILL.md', 1], ['docs/x.md', 1]], want: 'manifest_only' },
  ];
  for (const { files, extra, want } of cases) {
    assert.equal(skillImportDefaultScope(readInspection(inspection(files, extra))), want, JSON.stringify({ files, extra }));
  }
  assert.equal(skillImportDefaultScope(null), 'manifest_only');
  assert.equal(readInspection({ ...inspection([]), manifest_path: '/w/demo/skill.md' }), null);
});

test('a pick answer is read as a cancel, a refusal or a recognised path', () => {
  const cases = [
    [null, 'manifest', { kind: 'cancel' }],
    [false, 'any', { kind: 'cancel' }],
    [{ cancelled: true, path: '/x/SKILL.md' }, 'manifest', { kind: 'cancel' }],
    ['  ', 'any', { kind: 'cancel' }],
    [{ refusal: 'EACCES' }, 'manifest', { kind: 'refusal', outcome: 'permission_denied', line: '' }],
    [{ error: { code: 'busy', user_message: ' Wait. ' } }, 'manifest', { kind: 'refusal', outcome: 'pick_refused', line: 'Wait.' }],
    [{ path: '/x/skill.md', is_directory: false }, 'manifest', { kind: 'refusal', outcome: 'wrong_file', line: '' }],
    [{ path: '/x/SKILL.md/', kind: 'file' }, 'manifest', { kind: 'refusal', outcome: 'wrong_file', line: '' }],
    [{ selected_path: '/x/SKILL.md', kind: 'FILE' }, 'folder', { kind: 'refusal', outcome: 'unrecognized_selection', line: '' }],
    [{ path: '/x', kind: 'Dir' }, 'manifest', { kind: 'path', path: '/x', picked: 'folder' }],
    ['/x/ ', 'any', { kind: 'path', path: '/x/', picked: 'folder' }],
    ['C:\\x\\SKILL.md', 'any', { kind: 'path', path: 'C:\\x\\SKILL.md', picked: 'manifest' }],
    ['/x/notes.md', 'any', { kind: 'refusal', outcome: 'unrecognized_selection', line: '' }],
  ];
  for (const [answer, requested, want] of cases) {
    assert.deepEqual(readSelection(answer, requested), want, JSON.stringify(answer));
  }
});

test('a whole-folder review through the pick, then an import', async () => {
  const { legs: made, calls } = legs();
  const controller = createSkillImportController({ dialogAvailable: true, legs: made });
  const ready = await controller.start(' nova ', 'profile');
  assert.equal(ready.phase, 'ready');
  assert.equal(ready.scope, 'folder');
  assert.deepEqual(calls.slice(0, 3), [
    ['pick', 'nova', 'profile', 'manifest'],
    ['inspect', 'nova', '/w/demo/SKILL.md', 'manifest'],
    ['preview', 'nova', '/w/demo/SKILL.md', 'manifest'],
  ]);
  const view = controller.view('nova', { displayName: 'Nova', catalogRows: [] });
  assert.equal(view.card.name, 'Demo');
  assert.equal(view.card.contentsKnown, true);
  assert.equal(view.educationLine, '');
  assert.equal(view.action.enabled, false);

  const imported = await controller.confirm('nova');
  assert.equal(imported.phase, 'imported');
  assert.equal(imported.catalog_id, 'c9');
  assert.equal(controller.view('nova', { displayName: 'Nova' }).resultLine, 'Imported into Nova. Use Share to send a copy.');
  assert.deepEqual(calls.at(-1), ['confirm', 'nova', 'p-manifest']);
});

test('a whole-folder preview that counts other files than the listing is refused', async () => {
  const { legs: made } = legs({
    preview: async () => ({ preview: { preview_id: 'p1', skill_name: 'Demo', file_count: 3, content_bytes: 15 } }),
  });
  const controller = createSkillImportController({ dialogAvailable: true, legs: made });
  const entry = await controller.start('nova');
  assert.equal(entry.phase, 'error');
  assert.equal(entry.preview, null);
  assert.equal(entry.error_line, FOLDER_CHANGED_SENTENCE);
  assert.equal(controller.view('nova').errorLine, FOLDER_CHANGED_SENTENCE);
});

test('answers of superseded requests are dropped, and their staged copies handed back', async () => {
  const slow = deferred();
  const { legs: made, calls } = legs({
    inspect: async () => inspection([['SKILL.md', 10], ['notes.txt', 5]]),
    preview: async (id, path, unit) => (unit === 'manifest_only' ? slow.promise
      : { preview: { preview_id: 'p-folder', skill_name: 'Demo', file_count: 2, content_bytes: 15 } }),
  });
  const controller = createSkillImportController({ dialogAvailable: true, legs: made });
  const started = controller.start('nova');
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(controller.snapshot('nova').scope, 'manifest_only');
  // The owner switches to the whole folder while the first preview runs.
  const switched = await controller.setScope('nova', 'folder');
  assert.equal(switched.phase, 'ready');
  assert.equal(switched.preview.preview_id, 'p-folder');
  slow.resolve({ preview: { preview_id: 'p-late', skill_name: 'Late', file_count: 1, content_bytes: 10 } });
  await started;
  assert.equal(controller.snapshot('nova').preview.preview_id, 'p-folder');
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(calls.filter((call) => call[0] === 'discard'), [['discard', 'nova', 'p-late']]);

  // A cancel drops a late pick answer too.
  const pickLate = deferred();
  const other = createSkillImportController({ dialogAvailable: true, legs: { ...made, pick: () => pickLate.promise } });
  const picking = other.start('bee');
  other.cancel('bee');
  pickLate.resolve('/w/demo/SKILL.md');
  assert.equal((await picking).phase, 'idle');
  assert.equal(other.snapshot('bee').outcome, 'cancelled');
});

test('switching from the SKILL.md alone to the whole folder discards the staged copy first', async () => {
  const { legs: made, calls } = legs({ inspect: async () => inspection([['SKILL.md', 10], ['notes.txt', 5]]) });
  const controller = createSkillImportController({ dialogAvailable: true, legs: made });
  assert.equal((await controller.start('nova')).preview.staged, true);
  await controller.setScope('nova', 'folder');
  const names = calls.map((call) => call[0]);
  assert.ok(names.indexOf('discard') < names.lastIndexOf('preview'));
  assert.deepEqual(calls.find((call) => call[0] === 'discard'), ['discard', 'nova', 'p-manifest_only']);
});

test('confirm failures: retryable ones keep the preview, final ones drop it', async () => {
  const cases = [
    { failure: { code: '', message: 'x', user_message: 'That skill couldn\'t be added. Preview the folder again and retry.' },
      phase: 'error', line: 'That skill couldn\'t be added. Preview the folder again and retry.', kept: true },
    { failure: { code: 'timeout', message: 'daemon timed out', user_message: '' },
      phase: 'error', line: SKILL_IMPORT_SENTENCES.import_unconfirmed, kept: true },
    { failure: { code: 'preview_expired', message: '', user_message: '' },
      phase: 'repreview_required', line: SKILL_IMPORT_SENTENCES.repreview_required, kept: false },
    { failure: { code: '', message: 'The preview expired.', user_message: 'The preview expired.' },
      phase: 'repreview_required', line: 'The preview expired.', kept: false },
    { answer: { phase: 'confirmed', result: { status: 'refused', message: 'Nothing to add here.' } },
      phase: 'repreview_required', line: 'Nothing to add here.', kept: false },
  ];
  for (const c of cases) {
    let tries = 0;
    const { legs: made, calls } = legs({
      confirm: async () => {
        tries += 1;
        if (c.answer) return c.answer;
        throw c.failure;
      },
    });
    const controller = createSkillImportController({ dialogAvailable: true, legs: made });
    await controller.start('nova');
    const after = await controller.confirm('nova');
    assert.equal(after.phase, c.phase, JSON.stringify(c));
    assert.equal(after.error_line, c.line, JSON.stringify(c));
    assert.equal(!!after.preview, c.kept, JSON.stringify(c));
    if (c.kept) {
      assert.equal(controller.view('nova').action.enabled, false);
      await controller.retry('nova');
      assert.equal(tries, 2);
      assert.deepEqual(calls.filter((call) => call[0] === 'confirm').map((call) => call[2]), ['p-manifest', 'p-manifest']);
    }
  }
});

test('cancel is refused while confirming; busy entries refuse a second start', async () => {
  const pending = deferred();
  const { legs: made } = legs({ confirm: () => pending.promise });
  const controller = createSkillImportController({ dialogAvailable: true, legs: made });
  await controller.start('nova');
  assert.equal((await controller.start('nova')).phase, 'ready');
  const confirming = controller.confirm('nova');
  assert.equal(controller.cancel('nova').phase, 'confirming');
  pending.resolve({ result: { status: 'included', catalog_id: 'c1' } });
  assert.equal((await confirming).phase, 'imported');
  assert.equal(controller.cancel('').phase, 'idle');
});

test('preview failures are sorted by code and sentence', async () => {
  const cases = [
    [{ code: 'EACCES' }, 'permission_denied', SKILL_IMPORT_SENTENCES.permission_denied],
    [{ message: 'open: Permission denied' }, 'permission_denied', SKILL_IMPORT_SENTENCES.permission_denied],
    [{ message: 'x', user_message: 'That folder has no SKILL.md in it.' }, 'empty_folder', SKILL_IMPORT_SENTENCES.empty_folder],
    [{ message: 'We did not find a. SKILL.md' }, 'preview_failed', SKILL_IMPORT_SENTENCES.preview_failed],
    [{ message: 'raw', user_message: 'Choose the skill again.' }, 'preview_failed', 'Choose the skill again.'],
  ];
  for (const [failure, outcome, line] of cases) {
    const controller = createSkillImportController({ dialogAvailable: true, legs: legs({ inspect: async () => { throw failure; } }).legs });
    const entry = await controller.start('nova');
    assert.equal(entry.outcome, outcome, JSON.stringify(failure));
    assert.equal(entry.error_line, line, JSON.stringify(failure));
  }
  const none = createSkillImportController({ dialogAvailable: false, legs: legs().legs });
  assert.equal((await none.start('nova')).outcome, 'picker_unavailable');
  assert.equal(none.view('nova').action.shown, false);
});
