// Duty, standby, the task-notification link, the queue badge's freshness,
// the readiness sessions read and the four readiness axes read together.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell } from './frame-harness.js';

let notifyAnswer = () => Promise.resolve({ data: { state: 'linked', stop_hook_installed: true } });
let sessionsAnswer = () => Promise.resolve({ data: { readiness_sessions: [{ session_id: 's1', status: 'active' }] } });
const shell = fakeShell((command) => {
  if (command === 'desktop_task_notification_status') return notifyAnswer();
  if (command === 'desktop_session_details_list') return sessionsAnswer();
  if (command === 'desktop_daemon_liveness_batch') return Promise.resolve({ results: {}, checked_at_ms: 1 });
  return Promise.reject(`Command ${command} not found`);
});
installDom({ shell });

const { state } = await import('../src/core/app-state.js');
const duty = await import('../src/focus/task-duty.js');
const { installOwnerLinePending } = await import('../src/focus/field-office.js');
const { loadReadinessSessions } = await import('../src/sessions/profile-sections.js');
const { notificationPanel } = await import('../src/notify/notifications.js');

const settle = () => new Promise((resolve) => setTimeout(resolve, 10));
const calls = (command) => shell.calls.filter((call) => call.command === command);

test('on duty and standby: archived is off, an unreadable binding store is not known, a missing count is no zero', () => {
  state.projection = { binding_store_state: 'ok', roster: [] };
  const cases = [
    [null, false, null],
    [{ orvik_id: 'a', archived: true, standby_sessions: 2 }, false, 2],
    [{ orvik_id: 'a', standby_sessions: 1 }, true, 1],
    [{ orvik_id: 'a', standby_sessions: 0 }, false, 0],
    [{ orvik_id: 'a' }, null, null],
    [{ orvik_id: 'a', standby_sessions: '3' }, null, null],
  ];
  for (const [bot, onDuty, standby] of cases) {
    assert.equal(duty.botIsOnDuty(bot), onDuty, JSON.stringify(bot));
    assert.equal(duty.botStandbyCount(bot), standby, JSON.stringify(bot));
  }
  state.projection.binding_store_state = 'unavailable';
  assert.equal(duty.botIsOnDuty({ orvik_id: 'a', standby_sessions: 1 }), null);
});

test('the notification link: read once unless forced; a word outside the four is unknown, a text flag is not known', async () => {
  const cases = [
    [{ data: { state: 'linked', stop_hook_installed: true } }, 'linked', true],
    [{ state: 'waiting_first', stop_hook_installed: false }, 'waiting_first', false],
    [{ data: { state: 'sleeping', stop_hook_installed: 'yes' } }, 'unknown', null],
    [null, 'unknown', null],
  ];
  for (const [payload, word, hook] of cases) {
    notifyAnswer = () => (payload ? Promise.resolve(payload) : Promise.reject(new Error('lost')));
    await duty.loadTaskNotificationStatus(true);
    assert.equal(duty.taskNotifyState(), word);
    assert.equal(duty.stopHookInstalledState(), hook);
    const panel = document.createElement('div');
    panel.innerHTML = notificationPanel();
    assert.equal(panel.querySelector('[data-task-notify-state]')?.getAttribute('data-task-notify-state'), word,
      "the Task alerts strip says the link's word");
  }
  const before = calls('desktop_task_notification_status').length;
  await duty.loadTaskNotificationStatus(false);
  duty.stopHookInstalledState();
  await settle();
  assert.equal(calls('desktop_task_notification_status').length, before, 'loaded once: no second read');
});

test('the queue badge asks nothing within a minute of the last finished read, even a failed one', async () => {
  const reads = [];
  installOwnerLinePending({ read: (orvikId) => { reads.push(orvikId); return Promise.reject(new Error('lost')); } });
  let now = 1_000_000;
  duty.taskDutyEnv.now = () => now;
  state.ownerLinePending = { a: { count: null, rows: null, loading: false, at: now - 59_999, error: 'lost' } };
  duty.refreshOwnerTaskQueueBadge('a');
  assert.deepEqual(reads, []);
  now += 1;
  state.ownerLinePending.a.at = now - 60_000;
  duty.refreshOwnerTaskQueueBadge('a');
  await settle();
  assert.deepEqual(reads, ['a']);
});

test('readiness sessions: one read per projection generation; a forced ask during a read reads once more after it', async () => {
  state.projectionGeneration = 5;
  state.readinessSessions = { other: { sessions: [] } };
  loadReadinessSessions('a');
  assert.deepEqual(Object.keys(state.readinessSessions), ['a'], "another orvik's entry is dropped");
  loadReadinessSessions('a', true);
  loadReadinessSessions('a', true);
  await settle();
  await settle();
  assert.equal(calls('desktop_session_details_list').length, 2, 'the flight, then one re-read');
  assert.deepEqual(calls('desktop_session_details_list')[0].args, { orvikId: 'a', sessionId: '', hostKind: '', limit: 200 });
  assert.deepEqual(state.readinessSessions.a.sessions, [{ status: 'active' }], 'the rows keep their listed fields, never the raw id');
  assert.equal(state.readinessSessions.a.generation, 5);
  loadReadinessSessions('a');
  await settle();
  assert.equal(calls('desktop_session_details_list').length, 2, 'the same generation reads nothing');

  sessionsAnswer = () => Promise.reject(new Error('connect: /run/q.sock refused'));
  state.projectionGeneration = 6;
  loadReadinessSessions('a');
  await settle();
  assert.equal(state.readinessSessions.a.sessions, null);
  assert.equal(state.readinessSessions.a.error, 'Could not read which Agent sessions are driving this ORvik.');
});

test('the readiness axes move together: the open list, the liveness and the sessions, each forced', async () => {
  const reads = [];
  installOwnerLinePending({ read: (orvikId) => { reads.push(orvikId); return Promise.resolve({ data: { count: 0, tasks: [] } }); } });
  let snapshots = 0;
  duty.taskDutyEnv.refreshSnapshot = () => { snapshots += 1; };
  state.projection = { binding_store_state: 'ok', roster: [{ orvik_id: 'a' }] };
  state.ownerLinePending = { a: { count: 0, rows: [], loading: false, at: Date.now(), error: '' } };
  const sessionsBefore = calls('desktop_session_details_list').length;
  duty.refreshOrvikDutyAxes('  ');
  duty.refreshOrvikDutyAxes('a', { snapshot: true });
  await settle();
  assert.equal(snapshots, 1);
  assert.deepEqual(reads, ['a'], 'the fresh open list is read again, forced');
  assert.equal(calls('desktop_daemon_liveness_batch').length, 1);
  assert.equal(calls('desktop_session_details_list').length, sessionsBefore + 1);
});
