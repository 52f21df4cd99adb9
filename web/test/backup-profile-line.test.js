// The profile's backup line: what it says before and after a backup made
// from this window, with the saved path escaped, and its door into the hub.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../src/core/app-state.js';
import { profBackupSection } from '../src/transfers/backup-hub.js';

test('the line says when and where the last backup from this window went, and its door names the orvik', () => {
  state.backup = { lastRunById: { o1: { atMs: Date.UTC(2026, 11, 16, 20, 40), path: '/home/a/<x>.quillmere-backup' },
    o2: { atMs: Date.UTC(2026, 11, 16, 20, 41), path: '' } } };
  const cases = [
    ['o1', /Backed up [^<]+ to \/home\/a\/&lt;x&gt;\.quillmere-backup\./],
    ['o2', /Backed up [^<]+\.<\/p>/],
    ['o3', /No backup made from this window yet\./],
  ];
  for (const [id, words] of cases) {
    const html = profBackupSection({ orvik_id: id });
    assert.match(html, words, id);
    assert.match(html, new RegExp(`<button type="button" class="quiet-action" data-backup-target="${id}">Back up…</button>`));
  }
  assert.equal(profBackupSection({ orvik_id: '  ' }), '');
});
