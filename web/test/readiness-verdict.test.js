// The Readiness card's pure rules: the service re-check schedule, the
// verdict's fourteen rules in order, the automatic-connect axis, the manual
// door, the two outcome chips, the duty-aware roster and the duty contract.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  activationActionKey, deriveAttestedProjection, deriveReadiness, hostOnAutomaticConnectAxis, hostTaskGuidance, manualSetupFallback,
  nextServiceCheck, normalizeDutyContract, wakeRouteChips, WAKE_CHIP_STATES, workspaceConnectBudgetView,
  WORKSPACE_CONNECT_BUDGET_MS,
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
  const { AUTHORITATIVE_SELECTION_SOURCE, BINDING_RECOVERY, bindingRecoveryView } = await import('../src/core/readiness-model.js');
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
    const blocked = kind === BINDING_RECOVERY.unverified;
    assert.deepEqual([view.blocksSwitch, view.durable, view.clearedBy, view.retryable], [blocked, false, blocked ? 'retry' : '', blocked]);
    if (!Array.isArray(input) && input) {
      // The selection source is carried for display and never decides, not even the authoritative one.
      const sourced = bindingRecoveryView({ ...input, selectionSource: AUTHORITATIVE_SELECTION_SOURCE });
      assert.deepEqual([sourced.kind, sourced.body, sourced.selectionSource], [kind, body, 'explicit_owner']);
    }
  }
  const first = bindingRecoveryView({ ...same, verifyAttempts: 2.9 });
  assert.deepEqual([first.title, first.actions.map((a) => a.label)], ["Can't verify yet", ['Retry']]);
  const stuck = bindingRecoveryView({ ...same, verifyAttempts: 3 });
  assert.equal(stuck.title, "Still can't check this");
  assert.ok(stuck.body.endsWith('Quillmere has tried 3 times. Opening that ORvik directly is the way to see where its work got to.'));
  assert.deepEqual(stuck.actions.map((a) => [a.key, a.label]), [['retry', 'Try once more'], ['review', 'Review']]);
  assert.equal(bindingRecoveryView({ ...same, verifyAttempts: 'many' }).title, "Can't verify yet");
});

test('the duty-aware roster: a row is on duty only on exact evidence, whatever the daemon said', () => {
  const partial = { ...ON_DUTY, owner_line_ready: false, next_action: 'finish_duty_check' };
  const rows = [
    // [row, activation state of its orvik, status, attested on duty, action key]
    ['the daemon alone says on', { status: 'on' }, undefined, 'standby', false, 'copy'],
    ['standby and attested', { status: 'standby' }, { evidence: ON_DUTY }, 'on', true, ''],
    ['off, the state itself the evidence', { status: 'off' }, ON_DUTY, 'on', true, ''],
    ['an entry with no evidence yet', { status: 'on' }, { phase: 'loading', evidence: null }, 'standby', false, 'copy'],
    ['one field short', { status: ' On ' }, { evidence: partial }, 'standby', false, 'finish-duty-check'],
    ['deploy requested', { status: 'off', deploy_requested: true }, undefined, 'requested', false, 'copy'],
    ['requested, written loosely', { status: ' REQUESTED ' }, undefined, 'requested', false, 'copy'],
    ['attested outranks requested', { status: 'requested' }, { evidence: ON_DUTY }, 'on', true, ''],
    ['archived by flag, attested', { status: 'on', archived: true }, { evidence: ON_DUTY }, 'archived', false, ''],
    ['archived by status', { status: 'Archived' }, undefined, 'archived', false, 'copy'],
    ['no status', {}, undefined, 'off', false, 'copy'],
    ['an unknown word', { status: 'busy' }, undefined, 'off', false, 'copy'],
  ];
  for (const [name, row, activation, status, onDuty, key] of rows) {
    const snapshot = { default_orvik: 'a', roster: [{ orvik_id: 'a', ...row }] };
    const states = activation === undefined ? {} : { a: activation };
    const out = deriveAttestedProjection(snapshot, states);
    assert.deepEqual([out.roster[0].status, out.roster[0].attested_on_duty, out.roster[0].readiness_action_key],
      [status, onDuty, key], name);
    assert.equal(out.default_orvik, 'a', name);
    assert.deepEqual(snapshot.roster[0], { orvik_id: 'a', ...row }, `${name}: the daemon's row is left as it was`);
  }
  // Evidence is looked up by the trimmed id, and only as the states' own key.
  const padded = deriveAttestedProjection({ roster: [{ orvik_id: ' b ', status: 'off' }, { orvik_id: 'constructor' }] },
    { b: { evidence: ON_DUTY } });
  assert.deepEqual(padded.roster.map((row) => row.status), ['on', 'off']);
  for (const passing of [null, undefined, 'snapshot', 7, [{ orvik_id: 'a' }]]) {
    assert.equal(deriveAttestedProjection(passing, { a: ON_DUTY }), passing);
  }
  const noRoster = { binding_store_state: 'unavailable' };
  assert.equal(deriveAttestedProjection(noRoster, {}), noRoster);
  const odd = deriveAttestedProjection({ roster: [null, 'x', { orvik_id: 'a', status: 'on' }] }, null);
  assert.deepEqual(odd.roster.slice(0, 2), [null, 'x']);
  assert.equal(odd.roster[2].status, 'standby');
});

test('the duty-aware roster keeps what did not move: only a row whose status moved is made again', () => {
  const rows = Array.from({ length: 5 }, (_, i) => ({ orvik_id: `o${i}`, status: i % 2 ? 'standby' : 'off' }));
  const snapshot = { roster: rows };
  const first = deriveAttestedProjection(snapshot, {});
  // Evidence that leaves every row where it stood changes nothing.
  assert.equal(deriveAttestedProjection(snapshot, { o1: { evidence: { ...ON_DUTY, owner_line_ready: false } } }), first);
  // One orvik attested: its row alone is new, in a new roster.
  const attested = deriveAttestedProjection(snapshot, { o3: { evidence: ON_DUTY } });
  assert.notEqual(attested, first);
  assert.deepEqual(attested.roster.map((row, i) => row === first.roster[i]), [true, true, true, false, true]);
  assert.equal(attested.roster[3].status, 'on');
  // The next poll's answer, a new object that says the same, keeps it all.
  assert.equal(deriveAttestedProjection(snapshot, { o3: { evidence: { ...ON_DUTY } } }), attested);
  // A new daemon roster that keeps four rows and changes one: those four stay the same objects.
  const changed = { ...rows[0], role: 'Scout' };
  const next = deriveAttestedProjection({ roster: [changed, ...rows.slice(1)] }, { o3: { evidence: ON_DUTY } });
  assert.deepEqual(next.roster.map((row, i) => row === attested.roster[i]), [false, true, true, true, true]);
  assert.equal(next.roster[0].role, 'Scout');
  // The evidence gone, the row falls back to what the daemon said.
  assert.equal(deriveAttestedProjection(snapshot, {}).roster[3].status, 'standby');
});

test('the duty contract: resident only for the exact contract, else the single shift; never model polling', () => {
  const guidance = { mode: 'park_event_watcher', task_delivery: 'wake_on_task', model_polling_allowed: false };
  const exact = { duty_style: 'resident', background_reinvoke_supported: true, single_shift: false,
    standby_guidance: guidance };
  const resident = { style: 'resident', mode: 'park_event_watcher', taskDelivery: 'wake_on_task', modelPollingAllowed: false };
  const single = { style: 'single_shift', mode: 'hand_back', taskDelivery: 'durable_until_next_shift',
    modelPollingAllowed: false };
  const { model_polling_allowed: _dropped, ...noPollingWord } = guidance;
  const { single_shift: _absent, ...noSingleShiftWord } = exact;
  const rows = [
    ['the exact contract', exact, resident],
    ['single_shift absent', noSingleShiftWord, resident],
    ['model polling not said', { ...exact, standby_guidance: noPollingWord }, single],
    ['model polling allowed', { ...exact, standby_guidance: { ...guidance, model_polling_allowed: true } }, single],
    ['model polling "false" as text', { ...exact, standby_guidance: { ...guidance, model_polling_allowed: 'false' } }, single],
    ['single shift too', { ...exact, single_shift: true }, single],
    ['no background re-invoke', { ...exact, background_reinvoke_supported: 'true' }, single],
    ['another duty style', { ...exact, duty_style: 'Resident' }, single],
    ['another standby mode', { ...exact, standby_guidance: { ...guidance, mode: 'poll' } }, single],
    ['another delivery', { ...exact, standby_guidance: { ...guidance, task_delivery: 'wake' } }, single],
    ['no guidance', { ...exact, standby_guidance: null }, single],
    ['nothing', undefined, single],
    ['a list', [exact], single],
  ];
  for (const [name, block, expected] of rows) assert.deepEqual({ ...normalizeDutyContract(block) }, expected, name);
});

test('the outcome chips take only their three states', () => {
  assert.deepEqual(WAKE_CHIP_STATES, ['ready', 'waiting', 'unknown']);
  const cases = [
    [{}, ['unknown', 'unknown']],
    [{ standbySessions: 0, pendingTasks: 0 }, ['waiting', 'ready']],
    [{ standbySessions: 2, pendingTasks: 3 }, ['ready', 'waiting']],
  ];
  for (const [input, states] of cases) {
    const chips = wakeRouteChips(input);
    assert.deepEqual(chips.map((one) => one.state), states, JSON.stringify(input));
    for (const one of chips) assert.ok(WAKE_CHIP_STATES.includes(one.state), one.id);
  }
});

test('the starting budget: only this target while connecting, from its own stamp, against the given budget', () => {
  const connecting = { targetId: 'o1', connectedId: '', state: 'connecting' };
  const since = { targetId: 'o1', atMs: 10_000 };
  const quiet = { connecting: false, exhausted: false, elapsedMs: 0, expiresAtMs: 0 };
  const rows = [
    ['within the minute', { subscription: connecting, targetId: 'o1', connectingSince: since, now: 69_999 },
      { connecting: true, exhausted: false, elapsedMs: 59_999, expiresAtMs: 70_000 }],
    ['at the minute', { subscription: connecting, targetId: ' o1 ', connectingSince: since, now: 70_000 },
      { connecting: true, exhausted: true, elapsedMs: 60_000, expiresAtMs: 70_000 }],
    ['a clock behind the stamp', { subscription: connecting, targetId: 'o1', connectingSince: since, now: 5_000 },
      { connecting: true, exhausted: false, elapsedMs: 0, expiresAtMs: 70_000 }],
    ['a given budget', { subscription: connecting, targetId: 'o1', connectingSince: since, now: 15_000, budgetMs: 5_000 },
      { connecting: true, exhausted: true, elapsedMs: 5_000, expiresAtMs: 15_000 }],
    ['no positive budget', { subscription: connecting, targetId: 'o1', connectingSince: since, now: 99_000, budgetMs: 0 },
      { ...quiet, connecting: true }],
    ["another orvik's stamp", { subscription: connecting, targetId: 'o1', connectingSince: { targetId: 'o2', atMs: 1 },
      now: 99_000 }, { ...quiet, connecting: true }],
    ['another target', { subscription: connecting, targetId: 'o2', connectingSince: since, now: 99_000 }, quiet],
    ['not connecting', { subscription: { ...connecting, state: 'error' }, targetId: 'o1', connectingSince: since,
      now: 99_000 }, quiet],
    ['no target', { subscription: { ...connecting, targetId: '' }, targetId: '  ', connectingSince: since, now: 99_000 }, quiet],
  ];
  for (const [name, input, expected] of rows) assert.deepEqual({ ...workspaceConnectBudgetView(input) }, expected, name);
  assert.equal(WORKSPACE_CONNECT_BUDGET_MS, 60_000);
});

test('the host task words come from the word table, and the copy door of the verdict uses them', () => {
  assert.deepEqual({ ...hostTaskGuidance() }, { taskLabel: 'Agent session', copyLabel: 'Copy for an Agent session' });
  assert.deepEqual({ ...deriveReadiness(READY).action }, { key: 'copy', label: hostTaskGuidance().copyLabel });
});
