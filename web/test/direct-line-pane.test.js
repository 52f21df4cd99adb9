// The Direct line pane with the main module loaded whole in jsdom over a
// fake shell: while the orvik's daemon starts, the pane asks nothing of the
// owner line, the open-task list or the task projection; once it serves,
// each is read once. Then a task is sent, its bubble shows the daemon's
// word, and Withdraw asks before it cancels.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, key, dismissToast, until, openDirectLineOf } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', codename: 'Ada', status: 'online' }], default_orvik: 'a' };
const connects = [];
const notes = [];
let cancelAnswer = () => Promise.resolve({ data: { contract_version: 2, status: 'withdrawn' } });
const openRows = () => notes.filter((note) => note.owner_state?.state === 'queued');
const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_owner_line_since':
      return Promise.resolve({ notes: notes.filter((note) => note.created_at > args.lastCheckAt), max_created_at: 0 });
    case 'desktop_owner_line_pending': return Promise.resolve({ data: { count: openRows().length, tasks: openRows() } });
    case 'desktop_owner_task_projection':
      return Promise.resolve({ version: 1, orvik_id: 'a', root_scope: 'r', observed_generation: { epoch: 'e', sequence: '1' },
        candidates: [], tasks: args.taskIds.map((id) => ({ task_id: id, owner_state: { contract_version: 2, state: 'queued', since: 1 },
          target: { kind: 'orvik' }, delivery: { still_needs_delivery: true, signal: null,
            observed_generation: { epoch: 'e', sequence: '1' } }, launch: null, launch_unsupported: false })) });
    case 'desktop_owner_line_tell': {
      const note = { note_id: `n${notes.length + 1}`, created_at: Math.floor(Date.now() / 1000), direction: 'order', origin: 'owner',
        body: args.body, client_operation_id: args.clientOperationId,
        owner_state: { contract_version: 2, state: 'queued', since: Math.floor(Date.now() / 1000) } };
      notes.push(note);
      return Promise.resolve({ outcome: 'answered', orvik_id: 'a', note, write: 'created' });
    }
    case 'desktop_owner_line_cancel': return cancelAnswer(args);
    case 'desktop_projection_field_office': return Promise.resolve({ history: [] });
    case 'desktop_projection_connect_bot': return new Promise((resolve, reject) => connects.push({ resolve, reject }));
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;
const { directKey } = await import('../src/conversations/conversation-list-model.js');
const { installOwnerLinePending, OWNER_LINE_PENDING_STALE_MS } = await import('../src/focus/field-office.js');
after(dismissToast);
// The open-task list is read again once its freshness window has passed: the
// test moves this clock past it rather than painting until real time has.
let skew = 0;
installOwnerLinePending({ now: () => Date.now() + skew });

const calls = (command) => shell.calls.filter((call) => call.command === command && call.args?.orvikId === 'a');
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));
const pane = () => document.querySelector('[data-direct-line="a"]');

test('a starting daemon is asked nothing; once it serves each read runs once; a task is sent and withdrawn', async (t) => {
  // Queued tasks keep the reconcile timer going: the store stops with the test, passed or failed.
  t.after(() => projectionStore.stop());
  await openDirectLineOf('a');
  await until(() => connects.length === 1 && state.workspaceSubscription.state === 'connecting', 'the start');
  await settle();
  const before = ['desktop_owner_line_since', 'desktop_owner_line_pending', 'desktop_owner_task_projection']
    .map((command) => calls(command).length);
  render();
  await settle();
  assert.ok(pane(), 'the Direct line pane is drawn');
  assert.match(pane().textContent, /Starting Ada… messages load here in a moment\./);
  assert.deepEqual(['desktop_owner_line_since', 'desktop_owner_line_pending', 'desktop_owner_task_projection']
    .map((command) => calls(command).length), before, 'nothing reached the starting daemon');

  notes.push({ note_id: 'n0', created_at: 100, direction: 'order', origin: 'owner', body: 'earlier',
    owner_state: { contract_version: 2, state: 'queued', since: 100 } });
  connects[0].resolve({ status: 'connected' });
  await until(() => state.workspaceSubscription.state === 'current', 'the daemon to serve');
  await until(() => calls('desktop_owner_task_projection').length > before[2], 'the task projection');
  await settle();
  assert.equal(calls('desktop_owner_line_pending').length, before[1] + 1, 'the open list was read once');
  render();
  await settle();
  assert.equal(calls('desktop_owner_line_pending').length, before[1] + 1, 'a repaint inside the freshness window reads nothing');

  // The task composer: the placeholder and the send. Sent with the arrow or
  // with Enter, the task leaves the box empty and the focus in it.
  const box = () => document.querySelector('[data-order-input="a"]');
  const sendButton = () => document.querySelector('[data-action="send-owner-order"]');
  assert.equal(box().getAttribute('placeholder'), 'Give Ada a task…');
  const ways = [
    ['the arrow', () => { sendButton().focus(); click(sendButton()); }],
    ['Enter', () => key(box(), { key: 'Enter' })],
  ];
  for (const [index, [way, press]] of ways.entries()) {
    box().focus();
    box().value = `write report ${index + 1}`;
    box().dispatchEvent(new window.Event('input', { bubbles: true }));
    press();
    await until(() => calls('desktop_owner_line_tell').length === index + 1, `the tell sent with ${way}`);
    const filed = notes.at(-1).note_id;
    await until(() => state.orderPending !== true && state.ownerTask?.settlement?.outcome === 'accepted'
      && state.ownerTask.settlement.taskId === filed, `the answer of ${way}`);
    render();
    assert.equal(calls('desktop_owner_line_tell')[index].args.body, `write report ${index + 1}`, way);
    assert.equal(box().value, '', `the box is empty after ${way}`);
    assert.equal(document.activeElement, box(), `the box keeps the focus after ${way}`);
    assert.equal(sendButton().disabled, true, `nothing is left to send after ${way}`);
  }
  assert.match(calls('desktop_owner_line_tell')[0].args.clientOperationId, /^[0-9a-f]{32}$/);
  assert.notEqual(calls('desktop_owner_line_tell')[1].args.clientOperationId,
    calls('desktop_owner_line_tell')[0].args.clientOperationId);
  await settle();
  render();
  const bubble = () => document.querySelector('[data-owner-task-id="n0"]');
  await until(() => bubble()?.querySelector('[data-task-status]'), 'the status line');
  assert.match(bubble().querySelector('[data-task-status]').textContent, /^Waiting for a chat to deliver to/);
  // The list's row ticks the owner's last task by its open-list word, once
  // the open list is read again.
  skew += OWNER_LINE_PENDING_STALE_MS;
  const rowTick = () => [...document.querySelectorAll('[data-cv-row]')]
    .find((one) => one.getAttribute('data-cv-row') === directKey('a'))?.querySelector('.chat-tick');
  await until(() => { render(); return rowTick(); }, 'the row\'s tick');
  assert.equal(rowTick().getAttribute('aria-label'), 'Queued');

  // Withdraw: the first press asks, the second cancels, the answer is kept.
  state.chats.taskCancel = { armed: 'a\u001fn0', busy: '', notes: {} };
  render();
  assert.match(pane().textContent, /Withdraw this task\? No chat has read it yet\./);
  click(document.querySelector('[data-cv-taskcancel="n0"]'));
  await until(() => calls('desktop_owner_line_cancel').length === 1, 'the cancel');
  await settle();
  assert.equal(state.chats.taskCancel.notes['a\u001fn0'], 'withdrawn');

  // A rejected cancel shows the presented error, never the transport's own text.
  cancelAnswer = () => Promise.reject(new Error('write IPC request: Broken pipe (os error 32)'));
  state.chats.taskCancel = { armed: 'a\u001fn2', busy: '', notes: {} };
  render();
  const toasts = [];
  const observer = new window.MutationObserver(() => toasts.push(document.body.textContent));
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  click(document.querySelector('[data-cv-taskcancel="n2"]'));
  await until(() => calls('desktop_owner_line_cancel').length === 2, 'the second cancel');
  await settle();
  observer.disconnect();
  assert.ok(toasts.some((body) => body.includes('Nothing changed')), 'the toast was drawn');
  assert.ok(!toasts.some((body) => body.includes('Broken pipe')), 'the transport text stays off the screen');
  assert.equal(state.chats.taskCancel.notes['a\u001fn2'], undefined, 'a rejected call keeps nothing');
});
