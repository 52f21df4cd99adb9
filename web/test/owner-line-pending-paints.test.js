// The open-task list of an orvik read again with the whole page loaded in
// jsdom over a fake shell: an answer that finds the list as it was paints
// nothing and keeps the rows held; a changed answer, a failure, or a read
// whose time a shown screen draws from (a sent task's receipt) still paints.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, dismissToast, until, openDirectLineOf } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', codename: 'Ada', status: 'online' }], default_orvik: 'a' };
// One sent task in the line, made at 3 s on the page's clock of the open list.
const NOTE = { note_id: 'n1', created_at: 3, direction: 'order', origin: 'owner', body: 'write the report',
  owner_state: { contract_version: 2, state: 'queued', since: 3 } };
const task = (id) => ({ task_id: id, note_id: id, body: `task ${id}`, owner_state: { contract_version: 2, state: 'queued', since: 1 } });
let pending = () => Promise.resolve({ data: { count: 1, tasks: [task('t1')] } });
const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_owner_line_since':
      return Promise.resolve({ notes: [NOTE].filter((note) => note.created_at > args.lastCheckAt), max_created_at: 0 });
    case 'desktop_owner_line_pending': return pending();
    case 'desktop_owner_task_projection':
      return Promise.resolve({ version: 1, orvik_id: 'a', root_scope: 'r', observed_generation: { epoch: 'e', sequence: '1' },
        candidates: [], tasks: [] });
    case 'desktop_projection_field_office': return Promise.resolve({ history: [] });
    case 'desktop_projection_connect_bot': return Promise.resolve({ status: 'connected' });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;
const { paintsBegun } = await import('../src/frame/frame.js');
const { installOwnerLinePending, loadOwnerLinePending } = await import('../src/focus/field-office.js');
after(dismissToast);
after(() => projectionStore.stop());
// The open list's clock: kept inside one freshness window, so no paint reads it on its own.
let clockMs = 1_000;
installOwnerLinePending({ now: () => clockMs });

const record = () => state.ownerLinePending?.a;
// One forced read answered; the passes it caused.
async function readAgain(answer) {
  pending = answer;
  const at = record().at;
  const passes = paintsBegun();
  clockMs += 1;
  loadOwnerLinePending('a', true);
  await until(() => record().loading === false && record().at !== at, 'the open list read again');
  return paintsBegun() - passes;
}

test('a re-read of the open list paints only when what it answers changes what is drawn', async () => {
  await openDirectLineOf('a');
  await until(() => Array.isArray(record()?.rows) && record().rows.length === 1, 'the first open list');
  const held = record().rows;

  // Each case answers after the last one; `paints` is whether its answer paints.
  const cases = [
    ['the same tasks, read anew', () => ({ data: { count: 1, tasks: [task('t1')] } }), false],
    ['one more task', () => ({ data: { count: 2, tasks: [task('t1'), task('t2')] } }), true],
    ['the same two tasks', () => ({ data: { count: 2, tasks: [task('t1'), task('t2')] } }), false],
    ['a count that moved alone', () => ({ data: { count: 3, tasks: [task('t1'), task('t2')] } }), true],
    ['a failure', () => { throw new Error('connect: refused'); }, true],
    ['the same failure again', () => { throw new Error('connect: refused'); }, true],
    ['the list back after the failure', () => ({ data: { count: 3, tasks: [task('t1'), task('t2')] } }), true],
  ];
  for (const [name, answer, paints] of cases) {
    const passes = await readAgain(async () => answer());
    assert.equal(passes > 0, paints, `${name}: ${passes} passes`);
  }
  await readAgain(async () => ({ data: { count: 1, tasks: [task('t1')] } }));
  const rows = record().rows;
  assert.equal(await readAgain(async () => ({ data: { count: 1, tasks: [task('t1')] } })), 0);
  assert.equal(record().rows, rows, 'the rows as they were stay the rows held');
  assert.notEqual(rows, held, 'a changed list was taken');
});

test("a sent task's receipt goes with a read made after it that no longer lists it, the same list or not", async () => {
  state.orderReceipts = { a: { noteId: 'n1', text: 'Sent to Ada.', live: false } };
  render();
  const receipt = () => document.querySelector('[data-direct-line="a"] [data-order-receipt]');
  await until(() => receipt(), 'the receipt drawn while the last read was before the task');
  // The open list read after the task was made, answering the list as it stood.
  clockMs = 5_000;
  const passes = await readAgain(async () => ({ data: { count: 1, tasks: [task('t1')] } }));
  assert.ok(passes > 0, 'the read paints');
  assert.equal(receipt(), null, 'the receipt is gone');
});
