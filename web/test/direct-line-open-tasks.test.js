// An orvik with a chat standing by, over the main module in jsdom and a
// fake shell: a task sent in its Direct line is confirmed with the standby
// sentence, the Readiness card's open-tasks chip carries the line's own
// summary, and a cancel answer this build cannot read steps aside once the
// task has left the open list.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, dismissToast, until, openDirectLineOf } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const STANDBY = 'Task saved. This ORvik is online and a chat is standing by for it.';
// One chat the orvik may hand tasks to, which takes them only when asked.
const CODEX = { state: 'active', retired: false, host_identity_disputed: false, live: true, durable_selection: false,
  host_program: 'Codex', receive_mode: 'manual', receiver: null, connection_reference: 'c1', host_id: 'codex' };
const SNAPSHOT = { default_orvik: 'a', roster: [{ orvik_id: 'a', display_name: 'Ada', codename: 'Ada', status: 'online',
  standby_sessions: 1, bindings: [CODEX] }] };
const notes = [];
const stated = (state) => ({ contract_version: 2, state, since: Math.floor(Date.now() / 1000) });
const openRows = () => notes.filter((note) => !['withdrawn', 'replied'].includes(note.owner_state?.state));
const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_projection_connect_bot': return Promise.resolve({ status: 'connected' });
    // The whole line each time, so a task's new word reaches its bubble.
    case 'desktop_owner_line_since': return Promise.resolve({ notes: structuredClone(notes), max_created_at: 0 });
    case 'desktop_owner_line_pending': return Promise.resolve({ data: { count: openRows().length, tasks: openRows() } });
    case 'desktop_owner_task_projection':
      return Promise.resolve({ version: 1, orvik_id: 'a', root_scope: 'r', observed_generation: { epoch: 'e', sequence: '1' },
        candidates: [CODEX], tasks: args.taskIds.map((id) => ({ task_id: id, owner_state: stated('queued'),
          target: { kind: 'orvik' }, delivery: { still_needs_delivery: true, signal: null,
            observed_generation: { epoch: 'e', sequence: '1' } }, launch: null, launch_unsupported: false })) });
    case 'desktop_owner_line_tell': {
      const note = { note_id: `n${notes.length + 1}`, created_at: Math.floor(Date.now() / 1000), direction: 'order',
        origin: 'owner', body: args.body, client_operation_id: args.clientOperationId, owner_state: stated('queued') };
      notes.push(note);
      return Promise.resolve({ outcome: 'answered', orvik_id: 'a', note, write: 'created' });
    }
    // An answer of another contract: this build reads it as "Update needed".
    case 'desktop_owner_line_cancel': return Promise.resolve({ data: { contract_version: 3, status: 'withdrawn' } });
    case 'desktop_projection_field_office': return Promise.resolve({ history: [] });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;
const { openProfile } = await import('../src/roster/profile-page.js');
const { installOwnerLinePending } = await import('../src/focus/field-office.js');
// The open list is read again at each paint: the test moves its clock on.
let skew = 0;
installOwnerLinePending({ now: () => Date.now() + skew });
const calls = (command) => shell.calls.filter((call) => call.command === command && call.args?.orvikId === 'a');
const pendingReadAfter = async (what) => {
  const before = calls('desktop_owner_line_pending').length;
  skew += 3_600_000;
  await until(() => { render(); return calls('desktop_owner_line_pending').length > before && !state.ownerLinePending?.a?.loading; },
    what);
  render();
};

test('a queued task with a chat standing by: the receipt, the tooltip, the open-tasks chip and a kept answer', async (t) => {
  t.after(() => projectionStore.stop());
  t.after(dismissToast);
  await openDirectLineOf('a');
  await until(() => state.workspaceSubscription.state === 'current', 'the daemon to serve');
  const box = () => document.querySelector('[data-order-input="a"]');
  await until(() => { render(); return box(); }, 'the task composer');
  for (const body of ['first', 'second']) {
    box().value = body;
    box().dispatchEvent(new window.Event('input', { bubbles: true }));
    click(document.querySelector('[data-action="send-owner-order"]'));
    await until(() => state.ownerTask?.settlement?.taskId === notes.at(-1).note_id && state.orderPending !== true,
      `the answer to "${body}"`);
  }
  const toast = () => document.querySelector('.toast .toast-text');
  await until(() => { render(); return toast()?.querySelector('h3')?.textContent === 'Sent'; }, 'the toast');
  assert.match(toast().textContent, new RegExp(`^Sent${STANDBY.replace(/[.?]/g, '\\$&')}$`));
  await until(() => projectionStore.getTaskCandidates('a')?.length === 1, 'the task projection');
  await pendingReadAfter('the open list with both tasks');
  const status = () => document.querySelector('[data-owner-task-id="n1"] [data-task-status]');
  await until(() => status(), 'the status line');
  assert.equal(status().getAttribute('title'), STANDBY);

  // The Readiness card counts the open tasks and says what they are.
  notes[1].owner_state = stated('sent');
  await pendingReadAfter('the open list with one sent');
  openProfile('a');
  state.prof.secOpen.readiness = true;
  render();
  const chip = document.querySelector('[data-readiness-chip="owner_tasks"]');
  assert.equal(chip.textContent.replace(/\s+/g, ' ').trim(), '◐ Open tasks · 2 1 waiting for a chat to deliver to · 1 sent');

  // A cancel answer this build cannot read stands while the task is open and
  // steps aside once the daemon withdrew it.
  await openDirectLineOf('a');
  state.chats.taskCancel = { armed: 'a\u001fn1', busy: '', notes: {} };
  render();
  click(document.querySelector('[data-cv-taskcancel="n1"]'));
  await until(() => state.chats.taskCancel.notes['a\u001fn1'] === 'update', 'the kept answer');
  const outcome = () => document.querySelector('[data-owner-task-id="n1"] [data-task-cancel-outcome]');
  await until(() => { render(); return outcome(); }, 'the kept answer under its bubble');
  assert.equal(outcome().textContent, 'Update Quillmere to see where this task stands.');
  notes[0].owner_state = stated('withdrawn');
  await pendingReadAfter('the open list without the task');
  await until(() => { render(); return status()?.textContent === 'Withdrawn'; }, 'the bubble to read Withdrawn');
  assert.equal(outcome(), null);
});
