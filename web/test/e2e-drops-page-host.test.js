// End to end through the page host and the real command handler, without a
// browser: a drag posted to /__drag feeds the window's drop scope exactly as
// the window does, so only paths the window saw are examined and only a real
// drop grants a skill folder; the task picker's seam answers several files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { makeScratchHome, removeScratch, startHost, stopChildren } from './e2e-harness.js';

let scratch;
let home;
const hosts = [];
let picking;
let dismissed;
let file;
let folder;

before(async () => {
  ({ scratch, home } = makeScratchHome('quillmere-drops-'));
  file = path.join(scratch, 'a.txt');
  writeFileSync(file, 'abcde');
  folder = path.join(scratch, 'skill');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'SKILL.md'), '---\nname: demo\n---\nSteps.\n');
  picking = await startHost(home, { env: { QUILLMERE_PAGE_HOST_PICK: `${file}\n${folder}` } });
  dismissed = await startHost(home);
  hosts.push(picking.child, dismissed.child);
});

after(async () => {
  await stopChildren(hosts);
  removeScratch(scratch);
});

async function post(host, route, body) {
  const answer = await fetch(`${host.base}${route}`, { method: 'POST', headers: { 'X-Quillmere-Token': host.token },
    body: JSON.stringify(body) });
  return answer.status === 204 ? null : answer.json();
}

const drag = (host, kind, paths) => post(host, '/__drag', { kind, paths, x: 10, y: 10 });
const invoke = (host, command, args) => post(host, `/__invoke/${command}`, args);

test('a dropped file is examined once; a folder only dragged in is examined but not granted', { timeout: 60000 }, async () => {
  assert.equal(await drag(picking, 'drop', [file]), null);
  assert.deepEqual(await invoke(picking, 'desktop_classify_dropped_paths', { paths: [file] }),
    { ok: true, value: [{ kind: 'os_file', path: file, name: 'a.txt', sizeBytes: 5 }] });
  assert.deepEqual(await invoke(picking, 'desktop_classify_dropped_paths', { paths: [file] }),
    { ok: true, value: [{ kind: 'os_unreadable', name: 'a.txt' }] });

  await drag(picking, 'enter', [folder]);
  await drag(picking, 'over', []);
  assert.deepEqual(await invoke(picking, 'desktop_classify_dropped_paths', { paths: [folder] }),
    { ok: true, value: [{ kind: 'os_directory', path: folder, name: 'skill' }] });
  const inspected = await invoke(picking, 'desktop_skill_import',
    { orvikId: '', phase: 'inspect', path: folder, picked: 'folder' });
  assert.equal(inspected.ok, false, 'a folder that was never dropped is no skill source the owner chose');

  // A drag that left takes its batch with it.
  await drag(picking, 'enter', [file]);
  await drag(picking, 'leave', []);
  assert.deepEqual(await invoke(picking, 'desktop_classify_dropped_paths', { paths: [file] }),
    { ok: true, value: [{ kind: 'os_unreadable', name: 'a.txt' }] });
});

test('the task picker answers each chosen entry in order, and nothing when dismissed', { timeout: 60000 }, async () => {
  assert.deepEqual(await invoke(picking, 'desktop_pick_task_files', {}), { ok: true, value: [
    { kind: 'os_file', path: file, name: 'a.txt', sizeBytes: 5 }, { kind: 'os_directory', path: folder, name: 'skill' }] });
  assert.deepEqual(await invoke(dismissed, 'desktop_pick_task_files', {}), { ok: true, value: [] });
});
