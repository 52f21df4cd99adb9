// The ignition gate as the page wires it, with the main module loaded whole
// in jsdom over a fake shell: while the Profile's orvik is being started, its
// field office and owner line reads park as demands instead of reaching the
// daemon (conversation history still reads); a failed start keeps them
// parked; the retry that brings the daemon up replays each once, forced.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, until } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', status: 'online' }], default_orvik: 'a' };
// Each connect waits until the test answers it.
const connects = [];
const fieldOfficeAnswer = () => Promise.resolve({ sessions: [] });
const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_owner_line_since': return Promise.resolve({ entries: [] });
    case 'desktop_projection_field_office': return fieldOfficeAnswer(args);
    // The Readiness card's session details read retries a failure on its own timer: it gets a plain answer.
    case 'desktop_session_details_list': return Promise.resolve({ data: { sessions: [], connections: [] } });
    case 'desktop_projection_connect_bot': return new Promise((resolve, reject) => connects.push({ resolve, reject }));
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, projectionStore, render, pageReady } = await import('../src/main.js');
// The page's store retries a failed read while its line is shown: stopped, the
// file ends with its last test instead of retrying for good.
after(() => projectionStore.stop());
await pageReady;
const { chatsHooks } = await import('../src/conversations/chats-hooks.js');
const { workspaceDemands } = await import('../src/conversations/contact-conversation.js');

const calls = (command, orvikId = 'a') => shell.calls.filter((call) => call.command === command
  && call.args?.orvikId === orvikId);
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));
// The waiting-task record of the orvik, as the Direct line draws it.
const pendingShown = () => {
  const { loading, error, at } = state.ownerLinePending?.a ?? {};
  return { loading, error, at };
};
const parkedKinds = () => workspaceDemands().pendingWorkspaceLoads.list('a').map((demand) => `${demand.kind}:${demand.force}`)
  .sort();

test('reads of a starting orvik park, a failed start keeps them parked, and the retry replays each once', async () => {
  await until(() => state.projection?.roster?.length === 1, 'the first snapshot');
  // Past the starter guide, onto Ada's Profile: the paint asks for the
  // workspace, whose connect waits.
  click(document.querySelector('.nav-item[data-nav="desktop"]'));
  state.selectedOrvikId = 'a';
  state.view = 'rolecard';
  render();
  await until(() => connects.length === 1 && state.workspaceSubscription.state === 'connecting', 'the start to begin');
  await settle();
  const fieldOffice = calls('desktop_projection_field_office').length;
  const ownerLine = calls('desktop_owner_line_since').length;
  const history = calls('desktop_contact_history').length;

  // While starting: forced asks from Chats and a publication (which reads
  // every roster owner line) reach no daemon.
  render();
  chatsHooks.loadFieldOffice('a', { force: true });
  chatsHooks.loadOwnerLine('a', { force: true });
  await projectionStore.refresh();
  chatsHooks.loadContactHistory('a', 'c1', { force: true });
  await settle();
  assert.equal(calls('desktop_projection_field_office').length, fieldOffice, 'the field office was parked');
  assert.equal(calls('desktop_owner_line_since').length, ownerLine, 'the owner line was parked');
  assert.equal(calls('desktop_contact_history').length, history + 1, 'conversation history is never parked');
  assert.deepEqual(parkedKinds(), ['field-office:true', 'owner-line-pending:false', 'owner-line:true'], 'one demand per kind, forced when any ask was');
  assert.deepEqual(pendingShown(), { loading: true, error: '', at: 0 }, 'the waiting tasks load while the daemon starts');

  // The start fails: the demands stay, and reads keep parking.
  connects[0].reject(new Error('The local service did not start.'));
  await until(() => state.workspaceSubscription.state === 'error', 'the failed start');
  chatsHooks.loadFieldOffice('a', { force: true });
  await settle();
  assert.equal(calls('desktop_projection_field_office').length, fieldOffice, 'still parked after the failure');
  assert.deepEqual(parkedKinds(), ['field-office:true', 'owner-line-pending:false', 'owner-line:true']);
  // The waiting tasks settle into the quiet error, and later asks (every
  // paint asks) park without setting them loading again.
  const recovery = workspaceDemands().workspaceRecoveryMessage(state.workspaceSubscription);
  assert.ok(recovery);
  assert.deepEqual(pendingShown(), { loading: false, error: recovery, at: 0 });
  render();
  chatsHooks.loadOwnerLinePending('a', { force: true });
  await settle();
  assert.deepEqual(pendingShown(), { loading: false, error: recovery, at: 0 }, 'asked again after the failed start');

  // Retry brings the daemon up: each parked read runs once, forced.
  projectionStore.retryWorkspaceSubscription('a').catch(() => {});
  await until(() => connects.length === 2, 'the retried start');
  connects[1].resolve({ status: 'connected' });
  await until(() => state.workspaceSubscription.state === 'current', 'the daemon to serve');
  await until(() => calls('desktop_projection_field_office').length > fieldOffice, 'the replayed field office read');
  await until(() => calls('desktop_owner_line_since').length > ownerLine, 'the replayed owner line read');
  await settle();
  render();
  await settle();
  assert.equal(calls('desktop_projection_field_office').length, fieldOffice + 1,
    'the parked asks became one read; a repaint reads no held answer again');
  assert.deepEqual(parkedKinds(), [], 'the replay took the demands');
});
