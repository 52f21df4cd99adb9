// The Readiness card's pure rules: the service re-check schedule, the
// verdict's fourteen rules in order, the automatic-connect axis, the manual
// door and the two outcome chips.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  activationActionKey, deriveReadiness, hostOnAutomaticConnectAxis, manualSetupFallback, nextServiceCheck, wakeRouteChips,
} from '../src/core/readiness-model.js';

test('the service re-check: 1 s for attempts 1-4, then 5 s without end; timed out only while starting', () => {
  const rows = [
    [{ serviceState: 'starting', attempts: 0 }, { attempts: 1, startingTimedOut: false, recheckInMs: 1000 }],
    [{ serviceState: 'starting', attempts: 3 }, { attempts: 4, startingTimedOut: false, recheckInMs: 1000 }],
    [{ serviceState: 'starting', attempts: 4 }, { attempts: 5, startingTimedOut: true, recheckInMs: 5000 }],
    [{ serviceState: ' Starting ', attempts: 999 }, { attempts: 1000, startingTimedOut: true, recheckInMs: 5000 }],
    [{ serviceState: 'ready', attempts: 7 }, { attempts: 0, startingTimedOut: false, recheckInMs: 0 }],
    [{ serviceState: '', serviceError: 'no answer', attempts: 9 }, { attempts: 10, startingTimedOut: false, recheckInMs: 5000 }],
    [{ serviceState: 'ready', serviceError: 'x', attempts: 'two' }, { attempts: 1, startingTimedOut: false, recheckInMs: 1000 }],
    [{ serviceState: 'starting', attempts: -3.5 }, { attempts: 1, startingTimedOut: false, recheckInMs: 1000 }],
  ];
  for (const [input, expected] of rows) assert.deepEqual({ ...nextServiceCheck(input) }, expected, JSON.stringify(input));
});

const READY = { serviceStatus: { state: 'ready' }, liveness: 'running', hostIntegrationState: 'router_ready' };
const ON_DUTY = { session_attached: true, identity_selected: true, runtime_healthy: true, bound: true, owner_line_ready: true };

test('the verdict: the first rule that applies, fourteen in order', () => {
  const rows = [
    ['1 nothing read yet', { liveness: '' }, 'connecting', 'Connecting…', null],
    ['1 loading', { serviceLoading: true, serviceStatus: { state: 'ready' } }, 'connecting', 'Connecting…', null],
    ['2 this orvik stopped', { serviceStatus: { state: 'ready' }, liveness: 'stopped' }, 'needs-attention', 'Waking up', 'retry'],
    ['3 timed out', { serviceStatus: { state: 'starting' }, serviceTimedOut: true }, 'check-again', 'Checking hit a snag', 'retry'],
    ['4 starting', { serviceStatus: { state: 'starting' } }, 'connecting', 'Connecting…', null],
    ['5 missing outranks running', { serviceStatus: { state: 'missing' }, liveness: 'running' }, 'needs-attention',
      'Needs attention', 'resolve-setup'],
    ['5 error', { serviceStatus: { state: 'error' } }, 'needs-attention', 'Needs attention', 'retry'],
    ['6 checking the app', { ...READY, hostChecking: true }, 'connecting', 'Connecting your Agent…', null],
    ['7 reset question', { ...READY, hostIntegrationState: 'blocked', resetConfirmOpen: true }, 'needs-attention',
      'Reset Agent connection?', 'reset-host-confirm'],
    ['8 blocked', { ...READY, hostIntegrationState: 'blocked' }, 'needs-attention', 'Your Agent needs attention', 'reset-host'],
    ['9 asked and failed', { ...READY, hostIntegrationState: 'not_set_up', connectRequested: true, provisionPhase: 'failed' },
      'needs-attention', 'Your Agent needs attention', 'connect-host'],
    ['10 not connected', { ...READY, hostIntegrationState: 'not_set_up', provisionPhase: 'failed' }, 'needs-attention', 'Connect',
      'connect-host'],
    ['11 workspace error', { ...READY, orvikId: 'a1', workspace: { state: 'error', targetId: ' a1 ' } }, 'needs-attention',
      'Needs attention', 'retry'],
    ['12 no evidence', { ...READY }, 'ready', 'Ready for a new or connected task', 'copy'],
    ['13 on duty', { ...READY, evidence: ON_DUTY }, 'on-duty', 'On duty', null],
    ['14 downgrade', { ...READY, evidence: { ...ON_DUTY, bound: false, next_action: 'reselect' } }, 'needs-attention',
      'Needs attention', 'reselect'],
  ];
  for (const [name, input, key, label, actionKey] of rows) {
    const verdict = deriveReadiness(input);
    assert.deepEqual([verdict.key, verdict.label, verdict.action?.key ?? null], [key, label, actionKey], name);
  }
  // Bodies that carry a name or a second action.
  assert.match(deriveReadiness({ ...READY, hostIntegrationState: 'blocked' }).body, /update the Agent connection on this device/);
  assert.match(deriveReadiness({ ...READY, hostIntegrationState: 'blocked', hostName: 'Codex', hostKind: 'codex',
    hostIntegrationSupported: ['codex'] }).body, /the Codex connection/);
  assert.equal(deriveReadiness({ ...READY, orvikId: 'a1', workspace: { state: 'error', targetId: 'a1' }, liveBindings: 0 })
    .secondaryAction.key, 'copy');
  assert.equal(deriveReadiness({ ...READY, orvikId: 'a1', workspace: { state: 'error', targetId: 'a1' }, liveBindings: 2 })
    .secondaryAction, null);
  assert.equal(deriveReadiness({ ...READY, evidence: { ...ON_DUTY, bound: false, recovery: 'UPDATE_REQUIRED' } }).action, null);
  assert.equal(deriveReadiness({ ...READY, evidence: { ...ON_DUTY, bound: false, next_action: 'whatever' } }).action.label,
    'Copy for this task');
  // An app off the automatic axis skips the app rules.
  assert.equal(deriveReadiness({ ...READY, hostIntegrationState: 'blocked', hostKind: 'codex' }).key, 'ready');
  assert.deepEqual([activationActionKey(null), activationActionKey(ON_DUTY),
    activationActionKey({ session_attached: true, next_action: 'reattest' })], ['copy', '', 'reattest']);
});

test('the automatic axis, the manual door and the outcome chips', () => {
  assert.deepEqual([hostOnAutomaticConnectAxis([], 'claude-code'), hostOnAutomaticConnectAxis(undefined, 'claude-code'),
    hostOnAutomaticConnectAxis(undefined, 'codex'), hostOnAutomaticConnectAxis([' codex'], ' codex ')], [false, true, false, true]);
  const ready = deriveReadiness(READY);
  assert.equal(manualSetupFallback({ readiness: ready }).available, false, 'one door, not two');
  const onDuty = deriveReadiness({ ...READY, evidence: ON_DUTY });
  assert.deepEqual([manualSetupFallback({ readiness: onDuty }).available, manualSetupFallback({ readiness: onDuty }).summary],
    [true, 'Connect another Agent?']);
  assert.equal(manualSetupFallback({ readiness: onDuty, hostIntegrationState: 'blocked' }).summary, 'Having trouble?');

  const agent = (input) => {
    const found = wakeRouteChips(input)[0];
    return [found.state, found.detail];
  };
  const view = (connectedCount, generation) => ({ read: true, connectedCount, generation });
  assert.deepEqual(agent({ standbySessions: 0, drivingNow: view(1, 7), generation: 7 }), ['ready', 'Connected']);
  assert.deepEqual(agent({ standbySessions: 0, drivingNow: view(1, 7), generation: 8 }), ['unknown', 'Not reported']);
  assert.deepEqual(agent({ standbySessions: 0, drivingNow: view(1, null), generation: null }), ['unknown', 'Not reported']);
  assert.deepEqual(agent({ standbySessions: 3, drivingNow: view(1, 'g'), generation: 'g' }), ['ready', '3 connected']);
  assert.deepEqual(agent({ drivingNow: view(0, 2), generation: 2 }), ['unknown', 'Not reported']);
  assert.deepEqual(agent({ standbySessions: 0 }), ['waiting', 'Not connected']);
  assert.deepEqual(agent({}), ['unknown', 'Not reported']);
  const tasks = (input) => ({ ...wakeRouteChips(input)[1] });
  assert.deepEqual(tasks({ pendingTasks: 2.7, pendingOpenable: true }), { id: 'owner_tasks', label: 'Open tasks · 2',
    state: 'waiting', detail: '2 open', actionable: true });
  assert.equal(tasks({ pendingTasks: 0 }).detail, 'None');
  assert.equal(tasks({ pendingTasks: '3' }).state, 'unknown');
});

test('the switch fence: the first rule that applies, and three attempts turn the retry into a way out', async () => {
  const { bindingRecoveryView } = await import('../src/core/readiness-model.js');
  const same = { currentSessionId: 'SESS-0000000A', recoverySessionId: 'SESS-0000000A', priorOrvikName: ' Ada ' };
  const cases = [
    [null, 'unverified', 'Quillmere could not read what the previous ORvik was doing, so it cannot say yet whether anything is still open.'],
    [[], 'unverified', 'Quillmere could not read what the previous ORvik was doing, so it cannot say yet whether anything is still open.'],
    [{ currentSessionId: ' ', recoverySessionId: 'x' }, 'unverified',
      "Quillmere can't tell whether that ORvik's unfinished work belongs to this Agent session or another one."],
    [{ ...same, recoverySessionId: 'SESS-0000000B', targetOrvikName: 'Bo' }, 'none',
      'That earlier Ada work belongs to a different Agent session, so it does not affect this one. Switching to Bo now.'],
    [{ ...same, authorityReachable: 'true' }, 'unverified',
      "Quillmere couldn't reach Ada to check whether anything is still open. Quillmere has changed nothing."],
    [{ ...same, authorityReachable: true, pendingCount: 0 }, 'none', 'Ada has nothing open. Switching to the one you asked for now.'],
    [{ ...same, authorityReachable: true, taskState: 'terminal', receipt: { id: 'r' } }, 'none',
      'Ada has nothing open. Switching to the one you asked for now.'],
    [{ ...same, authorityReachable: true, taskState: 'absent', pendingCount: '' }, 'unverified',
      'Ada reports no task, but Quillmere has nothing that confirms it finished.'],
    [{ ...same, authorityReachable: true, pendingCount: 2 }, 'unverified', "Quillmere can't tell what Ada is doing with that task yet."],
  ];
  for (const [input, kind, body] of cases) {
    const view = bindingRecoveryView(input);
    assert.deepEqual([view.kind, view.body], [kind, body], JSON.stringify(input));
    assert.equal(view.blocks, kind !== 'none');
  }
  const first = bindingRecoveryView({ ...same, verifyAttempts: 2.9 });
  assert.deepEqual([first.title, first.actions.map((a) => a.label)], ["Can't verify yet", ['Retry']]);
  const stuck = bindingRecoveryView({ ...same, verifyAttempts: 3 });
  assert.equal(stuck.title, "Still can't check this");
  assert.ok(stuck.body.endsWith('Quillmere has tried 3 times. Opening that ORvik directly is the way to see where its work got to.'));
  assert.deepEqual(stuck.actions.map((a) => [a.id, a.label]), [['retry', 'Try once more'], ['review', 'Review']]);
  assert.equal(bindingRecoveryView({ ...same, verifyAttempts: 'many' }).title, "Can't verify yet");
});
