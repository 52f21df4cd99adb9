// The page's boot order with the main module loaded whole in jsdom over a
// fake shell: a paint of an orvik's Direct line before the features are in
// (a screen restored from the last session, a bench, a quick click) reaches
// no feature and publishes nothing; the orvik it showed is the one the
// workspace subscription opens once the data store has started. Once the
// features are in, the start-up calls follow one another in their order.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, until } from './frame-harness.js';

// The page's standing timers would keep the test process alive.
mock.timers.enable({ apis: ['setInterval'] });

const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', codename: 'Ada', status: 'online' }], default_orvik: 'a' };
const connects = [];
const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_owner_line_since': return Promise.resolve({ notes: [], max_created_at: 0 });
    case 'desktop_owner_line_pending': return Promise.resolve({ data: { count: 0, tasks: [] } });
    case 'desktop_projection_field_office': return Promise.resolve({ history: [] });
    case 'desktop_projection_connect_bot':
      connects.push(args?.orvikId ?? args?.orvik_id);
      return Promise.resolve({ status: 'connected' });
    case 'desktop_projection_disconnect_bot': return Promise.resolve({ status: 'disconnected' });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
// The window's file drop subscribes among the start-up calls: noted with them.
shell.webview = { onDragDropEvent: async () => {
  shell.calls.push({ command: 'the file drop subscribed' });
  return () => {};
} };
installDom({ shell });
// An owner past the first run, as the page shows itself to one.
const { FIRST_RUN_KEY, firstRunCompletedState } = await import('../src/core/first-run-model.js');
localStorage.setItem(FIRST_RUN_KEY, JSON.stringify(firstRunCompletedState()));

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
const { directKey } = await import('../src/conversations/conversation-list-model.js');


test('a Direct line painted before the features are in opens its workspace once the store has started', async (t) => {
  t.after(() => projectionStore.stop());
  assert.equal(projectionStore.isStopped(), true, 'the store has not started: the features are not in yet');
  const publishedBefore = projectionStore.diagnostics().publishCount;
  state.selectedOrvikId = 'a';
  state.view = 'chats';
  state.chats.selected = directKey('a');
  assert.doesNotThrow(() => render());
  assert.doesNotThrow(() => render());
  assert.equal(projectionStore.diagnostics().publishCount, publishedBefore, 'nothing was published before the start');
  assert.equal(projectionStore.getWorkspaceSubscription().targetId, '', 'no workspace is opened before the start');

  await pageReady;
  await until(() => state.workspaceSubscription?.targetId === 'a' && state.workspaceSubscription?.state === 'current',
    "the Direct line's workspace");
  assert.deepEqual(connects, ['a']);
});

test('after the features load, the start-up calls follow one another in their order', async () => {
  await pageReady;
  const seen = () => shell.calls.map((call) => call.command);
  const calls = ['the file drop subscribed', 'desktop_projection_snapshot', 'desktop_uninstall_pending_report',
    'desktop_recruitment_templates', 'desktop_notification_state_load'];
  await until(() => calls.every((call) => seen().includes(call)), () => `every start-up call, seen: ${seen().join(', ')}`);
  const firsts = calls.map((call) => seen().indexOf(call));
  assert.deepEqual(firsts, [...firsts].sort((a, b) => a - b), seen().join(', '));
});
