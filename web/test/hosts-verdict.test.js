// The connect verdict on the chosen AI app: the capability reading, the
// panel split, the route of a message, the admission steps in their order,
// the picker entries with their labels, and the first-step notices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CONNECT_BLOCKED_LABEL, CONNECT_BLOCKED_REASON, CONNECT_UNKNOWN_TARGET_NOTE, connectAppAdmission, connectAppLabel,
  connectAppList, connectAppOptions, connectAppSetUpHost, connectCommandFallback, connectRouteFor, connectRouteForRow,
  connectSetUpScopeNote, connectStepOneNotices, connectTargetVariant, connectYourAgentPanel, hostCapabilityDetail,
  hostIntegrationRows, taskContinuationApprovalNote, taskContinuationBorrowedNote, taskContinuationDetail,
} from '../src/provision/host-integrations-model.js';

const leg = (id, status, extra = {}) => ({ id, title: id, status, required: true, detail: '', ...extra });
const READY_LEGS = [leg('router_entry', 'satisfied'), leg('session_adapter', 'satisfied')];
const capability = (extra = {}) => ({ host: 'ed', setup_axis: 'on_axis', legs: READY_LEGS,
  session_producer: { status: 'built_in' }, tool_check: { status: 'visible' }, command_producer: { status: 'unverified' },
  chat_tools: 'expected', ...extra });
const row = (raw = {}, cap = {}) => hostIntegrationRows([{ host: 'ed', host_name: 'Ed', stage: 'configured',
  detected: true, capability: capability(cap), ...raw }])[0];

test('the capability reading: steps, producers and outlook, each unknown word reading unknown', () => {
  const detail = hostCapabilityDetail({ row: row({}, { legs: [leg('router_entry', 'satisfied'),
    leg('notes_file', ' not_applicable '), leg('', 'unsatisfied'), leg('session_adapter', 'satisfied', { required: 'true' }),
    leg('x', 'weird', { required: false }), 'junk'] }) });
  assert.deepEqual(detail.legs.rows.map((s) => [s.id, s.required, s.state]), [
    ['router_entry', true, 'ready'], ['step_2', true, 'unknown'], ['session_adapter', true, 'unknown'],
    ['x', false, 'unknown'], ['step_5', true, 'unknown']]);
  assert.equal(detail.read, true);

  const producers = [
    ['built_in', 'ready', 'built_in'], ['adapter_required', 'waiting', 'adapter_required'],
    ['adapter_installed', 'unknown', 'adapter_installed'], ['adapter_ready', 'ready', 'adapter_ready'],
    ['unverified', 'unknown', 'unverified'], [' not_wired ', 'waiting', 'not_wired'], ['blocked', 'waiting', 'blocked'],
    ['magic', 'unknown', 'unknown'], [7, 'unknown', 'unknown'],
  ];
  for (const [status, session, tool] of producers) {
    const read = hostCapabilityDetail({ capability: capability({ session_producer: { status } }) });
    assert.deepEqual([read.session.state, read.paths.tool], [session, tool], String(status));
  }
  const checks = [['visible', 'ready'], ['not_visible', 'waiting'], ['known_issue', 'waiting'], ['maybe', 'unknown']];
  for (const [status, tools] of checks) {
    assert.equal(hostCapabilityDetail({ capability: capability({ tool_check: { status } }) }).tools.state, tools, status);
  }
  const outlooks = [['built_in', 'visible', 'ready'], ['built_in', 'not_visible', 'waiting'],
    ['not_wired', 'visible', 'waiting'], ['unverified', 'visible', 'unknown']];
  for (const [status, check, outlook] of outlooks) {
    const read = hostCapabilityDetail({ capability: capability({ session_producer: { status }, tool_check: { status: check } }) });
    assert.equal(read.outlook.state, outlook, `${status}/${check}`);
  }
  const words = hostCapabilityDetail({ capability: capability({ command_producer: { status: 'built_in' },
    chat_tools: 'may_be_missing' }) }).paths;
  assert.deepEqual([words.command, words.chatTools], ['built_in', 'may_be_missing']);
  assert.deepEqual(Object.values(hostCapabilityDetail({ capability: capability({ command_producer: { status: 'cli' },
    chat_tools: true }) }).paths).slice(1), ['unknown', 'unknown']);
});

test('a block that is not an object reads as absent, and an explicitly given block wins over the row', () => {
  for (const block of [null, 'on_axis', ['x'], 3]) {
    const read = hostCapabilityDetail({ capability: block });
    assert.deepEqual([read.read, read.availability.state, read.legs.count, read.session.state, read.tools.state,
      read.outlook.state], [false, 'unknown', 0, 'unknown', 'unknown', 'unknown'], JSON.stringify(block));
  }
  assert.equal(hostCapabilityDetail({ row: row(), capability: 'broken' }).read, false);
  assert.equal(hostCapabilityDetail({ row: row() }).read, true);
});

test('the panel splits rows into apps, other apps and unavailable apps; off-axis catalogue rows are listed nowhere', () => {
  const rows = hostIntegrationRows([
    { host: 'a', stage: 'configured' },
    { host: 'b', stage: 'not_detected' },
    { host: 'c', capability: { host: 'c', setup_axis: 'off_axis' } },
    { host: 'd', capability: { host: 'd', setup_axis: 'unsupported_on_this_os' } },
    { host: 'e', stage: 'not_detected', capability: { host: 'e', setup_axis: 'off_axis' } },
    { host: 'f', stage: 'blocked' },
  ]);
  const panel = connectYourAgentPanel({ rows });
  const hosts = (group) => group.rows.map((r) => r.host);
  assert.deepEqual([hosts(panel.apps), hosts(panel.otherApps), hosts(panel.unavailableApps)], [['a', 'f'], ['b'], ['d', 'e']]);
  assert.deepEqual([panel.apps.collapsed, panel.otherApps.collapsed, panel.unavailableApps.collapsed], [false, true, true]);
  assert.deepEqual([panel.apps.count, panel.otherApps.count, panel.unavailableApps.count], [2, 1, 2]);
  assert.ok(panel.apps.rows[0].capabilityDetail, 'each row gains its capability reading');
});

test('the task-continuation chip: the row leg wins, claude-code falls back to the stop-hook flag', () => {
  const rows = hostIntegrationRows([
    { host: 'claude-code', host_name: 'Claude Code', stage: 'configured' },
    { host: 'vrq', host_name: 'Vrq', stage: 'configured', stop_hook: 'satisfied', hook_trust: 'not_recorded' },
    { host: 'ed', stage: 'configured' },
  ]);
  const chips = (flag) => connectYourAgentPanel({ rows, stopHookInstalled: flag }).apps.rows.map((r) => r.setupDetails);
  assert.deepEqual(chips(true)[0].map((c) => [c.label, c.detail]), [['Claude Code task continuation', 'Installed']]);
  assert.equal(chips(false)[0][0].detail, 'Not installed');
  assert.equal(chips(null)[0][0].detail, 'Not reported');
  assert.deepEqual(chips(false)[1].map((c) => [c.detail, c.awaitingApproval]), [['Waiting for your approval', true]]);
  assert.deepEqual(chips(true)[2], []);
});

test('the task-continuation chip: its states, its host and its note, case by case', () => {
  const ORDINARY = 'Helps a running session pick up waiting tasks. Not required for manual use.';
  const APPROVE = 'Approve Quillmere in Claude Code to let it hand a waiting task to a session as that session finishes a reply.';
  const rows = [
    ['awaiting approval', { hostName: ' Claude Code ', receiveLeg: 'satisfied', hookTrust: 'not_recorded', host: ' cc ' },
      ['waiting', 'Waiting for your approval', true, 'cc', APPROVE]],
    ['the trust word in any case', { hostName: 'Claude Code', receiveLeg: 'Satisfied', hookTrust: 'NOT_RECORDED' },
      ['waiting', 'Waiting for your approval', true, 'claude-code', APPROVE]],
    ['an unnamed app awaiting approval', { receiveLeg: 'satisfied', hookTrust: 'not_recorded' },
      ['waiting', 'Waiting for your approval', true, 'claude-code',
        'Approve Quillmere in this app to let it hand a waiting task to a session as that session finishes a reply.']],
    ['an unread trust never demotes', { receiveLeg: 'satisfied', hookTrust: 'unknown' },
      ['ready', 'Installed', false, 'claude-code', ORDINARY]],
    ['not installed', { receiveLeg: 'unsatisfied', host: 'vrq' }, ['waiting', 'Not installed', false, 'vrq', ORDINARY]],
    ['not answered', { receiveLeg: 'unknown' }, ['unknown', 'Not reported', false, 'claude-code', ORDINARY]],
    ['the older flag', { stopHookInstalled: true }, ['ready', 'Installed', false, 'claude-code', ORDINARY]],
    ['a borrowed leg in place', { receiveLeg: 'satisfied', legHost: 'claude-code', legSetUpName: 'Claude Code', host: 'vrq' },
      ['ready', 'Installed', false, 'vrq', ORDINARY]],
    ['a borrowed leg missing, its set-up named',
      { receiveLeg: 'unsatisfied', legHost: 'claude-code', legSetUpName: ' Claude Code ', host: 'vrq' },
      ['waiting', 'Not installed', false, 'vrq', `Comes from setting up Claude Code. ${ORDINARY}`]],
    ['a borrowed leg missing, no set-up known', { receiveLeg: 'unsatisfied', legHost: 'claude-code', host: 'vrq' },
      ['waiting', 'Not installed', false, 'vrq', 'This app picks up tasks only while you are using it.']],
  ];
  for (const [name, input, expected] of rows) {
    const chip = taskContinuationDetail(input);
    assert.deepEqual([chip.state, chip.detail, chip.awaitingApproval, chip.host, chip.note], expected, name);
  }
  assert.equal(taskContinuationApprovalNote(''), taskContinuationDetail({ receiveLeg: 'satisfied', hookTrust: 'not_recorded' }).note);
  assert.equal(taskContinuationBorrowedNote(null, 'Claude Code'), ORDINARY, 'an unknown leg is not a missing one');
});

test('the approval notice of the connect card tells where to approve, from the row the daemon reported', () => {
  const [vrq] = hostIntegrationRows([{ host: 'vrq', host_name: 'Vrq', stage: 'configured', stop_hook: 'satisfied',
    hook_trust: 'NOT_RECORDED' }]);
  const [view] = connectYourAgentPanel({ rows: [vrq] }).apps.rows;
  const approval = connectStepOneNotices({ row: view, admission: { allowed: true } }).find((n) => n.kind === 'approval');
  assert.deepEqual([approval?.text, approval?.fine], ['Vrq task continuation · Waiting for your approval.',
    'Approve Quillmere in Vrq to let it hand a waiting task to a session as that session finishes a reply.']);
});

test('the route: a proven command with tools that cannot name a session goes by command by itself', () => {
  const cases = [
    [{ session: 'not_wired', command: 'built_in', binaryVerified: true }, { named: true, readable: true },
      { method: 'cli', automatic: true, commandProven: true, commandRecovery: false }],
    [{ session: 'built_in', command: 'built_in', binaryVerified: true }, { named: true, readable: true },
      { method: 'mcp', automatic: false, commandProven: true, commandRecovery: true }],
    [{ session: 'built_in', command: 'built_in', binaryVerified: true }, { named: true, readable: true, override: ' CLI ' },
      { method: 'cli', automatic: false, commandProven: true, commandRecovery: false }],
    [{ session: 'not_wired', command: 'built_in', binaryVerified: 'yes' }, { named: true, readable: true },
      { method: 'mcp', automatic: false, commandProven: false, commandRecovery: false }],
    [{ session: 'not_wired', command: 'built_in', binaryVerified: true }, { named: true, readable: false },
      { method: 'mcp', automatic: false, commandProven: false, commandRecovery: false }],
    [{ session: 'not_wired', command: 'built_in', binaryVerified: true }, { named: false, readable: true },
      { method: 'mcp', automatic: false, commandProven: false, commandRecovery: false }],
  ];
  for (const [evidence, target, expected] of cases) {
    assert.deepEqual(connectRouteFor(evidence, target), expected, JSON.stringify([evidence, target]));
  }
  assert.equal(connectRouteForRow(null, { connectionMethod: 'cli' }).method, 'cli');
  assert.equal(connectRouteForRow(row({}, { command_producer: { status: 'built_in' } }), { binaryVerified: true }).commandProven, true);
  assert.equal(connectRouteForRow(hostIntegrationRows([{ host: 'ed' }])[0], { binaryVerified: true }).commandProven, false,
    'a row without a capability block never proves a command');
});

test('the command fallback and the set-up owner', () => {
  const notWired = row({ next_action_kind: 'set_up_host' }, { session_producer: { status: 'not_wired' },
    command_producer: { status: 'built_in' } });
  assert.equal(connectCommandFallback(notWired, { binaryVerified: true }), true);
  assert.equal(connectCommandFallback(notWired, { binaryVerified: false }), false);
  const maybeMissing = row({}, { command_producer: { status: 'built_in' }, chat_tools: 'may_be_missing' });
  assert.equal(connectCommandFallback(maybeMissing, { binaryVerified: true }), true);
  for (const [choice, expected] of [['', true], ['compatible', true], ['other', true], ['ed', false]]) {
    assert.equal(connectCommandFallback(null, { chosenHostId: choice }), expected, choice);
  }
  assert.equal(connectAppSetUpHost(notWired), '');
  assert.equal(connectAppSetUpHost(row({ next_action_kind: 'set_up_host', target_id: 't1' })), 't1');
  assert.equal(connectAppSetUpHost(row({ next_action_kind: 'open_host_once' })), '');
});

test('admission without a row: a named app is refused as unreadable, otherwise the generic entrance', () => {
  const cases = [
    [{ chosenHostId: 'ed' }, false, 'Checking…', "Quillmere can't check that app right now. Check your apps again.", '', 'app'],
    [{ chosenHostId: 'ed', connectionMethod: 'cli' }, false, 'Checking…',
      "Quillmere can't check that app right now. Check your apps again.", '', 'app'],
    [{}, true, 'Any compatible AI app', CONNECT_UNKNOWN_TARGET_NOTE, '', 'unknown'],
    [{ chosenHostId: 'other' }, true, 'Any compatible AI app', CONNECT_UNKNOWN_TARGET_NOTE, '', 'unknown'],
    [{ connectionMethod: 'cli' }, false, 'Any compatible AI app', 'Choose the app you are connecting before using a command.',
      'use_mcp', 'unknown'],
    [{ chosenHostId: 'compatible', connectionToolMissing: true }, false, 'Any compatible AI app',
      "Check this app's setup, or choose the app you are connecting.", '', 'unknown'],
  ];
  for (const [options, allowed, label, reason, recovery, target] of cases) {
    const verdict = connectAppAdmission(null, options);
    assert.deepEqual([verdict.allowed, verdict.label, verdict.reason, verdict.recovery, verdict.target, verdict.claimsReady,
      verdict.setUpHost], [allowed, label, reason, recovery, target, false, ''], JSON.stringify(options));
  }
  assert.equal(connectAppAdmission(null, { chosenHostId: 'ed', connectionMethod: 'cli' }).route, 'cli');
});

test('admission with a row: the first step that applies decides', () => {
  const notWiredCli = { session_producer: { status: 'not_wired' }, command_producer: { status: 'built_in' } };
  const cases = [
    ['unavailable availability',
      row({ next_action_kind: 'set_up_host' }, { setup_axis: 'off_axis' }), {},
      { allowed: false, reason: 'Quillmere does not set this app up for you.', setUpHost: '' }],
    ['blocked tools, even with Set up offered',
      row({ next_action_kind: 'set_up_host' }, { session_producer: { status: 'blocked' } }), {},
      { allowed: false, label: CONNECT_BLOCKED_LABEL, reason: CONNECT_BLOCKED_REASON, setUpHost: '', recovery: '' }],
    ['not on this computer',
      row({ stage: 'not_detected' }), {},
      { allowed: false, label: 'Not on this computer', reason: 'Open this AI app on this computer, then press Refresh.' }],
    ['waiting session component with a fix',
      row({ stage: 'setup_incomplete', next_action_kind: 'complete_setup', next_action: 'Finish Ed setup.' },
        { legs: [leg('router_entry', 'satisfied'), leg('session_adapter', 'unsatisfied', { detail: 'Adapter missing.' })] }), {},
      { allowed: false, label: 'Session component needs setup', reason: 'Finish Ed setup.', setUpHost: 'ed' }],
    ['waiting router entry without a fix or detail',
      row({ stage: 'setup_incomplete' }, { legs: [leg('router_entry', 'unsatisfied')] }), {},
      { allowed: false, label: 'Setup incomplete', reason: 'Add Quillmere to this app before connecting a session.', setUpHost: '' }],
    ['command route, proven automatically',
      row({ next_action_kind: 'set_up_host' }, notWiredCli), { cliAvailable: true },
      { allowed: true, route: 'cli', reason: 'The AI session must verify that this app identifies the current task for commands.',
        setUpHost: '', recovery: '' }],
    ['command route asked for without a verified command',
      row(), { connectionMethod: 'cli' },
      { allowed: false, route: 'cli', reason: 'A verified command is not available on this computer.', recovery: 'use_mcp' }],
    ['command route asked for, command verified but not proven for this app',
      row(), { connectionMethod: 'cli', cliRouteAvailable: true },
      { allowed: false, route: 'cli', reason: 'This app has not been confirmed to identify its sessions for commands.',
        recovery: 'use_mcp' }],
    ['stopped set-up with an unreadable router entry',
      row({ stage: 'blocked', next_action: 'Copy the details for support.' }, { legs: [leg('router_entry', 'odd')] }), {},
      { allowed: false, label: 'Setup stopped', reason: 'Copy the details for support.' }],
    ['incomplete set-up whose first-binding steps are ready',
      row({ stage: 'setup_incomplete' }, { legs: [...READY_LEGS, leg('notes_file', 'unsatisfied')] }), {},
      { allowed: true, claimsReady: true }],
    ['no connection tool, command offered as recovery',
      row({}, { command_producer: { status: 'built_in' } }), { connectionToolMissing: true, cliAvailable: true },
      { allowed: false, recovery: 'use_cli', reason: 'This conversation has no connection tool. Check app setup, or connect'
        + " with a command instead. This app's commands identify the exact conversation." }],
    ['no connection tool, set-up irrelevant',
      row({}, { session_producer: { status: 'not_wired' } }), { connectionToolMissing: true },
      { allowed: false, recovery: '', reason: 'This conversation has no connection tool.' }],
    ['no connection tool otherwise',
      row(), { connectionToolMissing: true },
      { allowed: false, recovery: '', reason: 'This conversation has no connection tool. Check app setup.' }],
    ['tools cannot name a session and no verified command',
      row({}, notWiredCli), {},
      { allowed: false, route: 'mcp', reason: "The current connection tools cannot identify this app's sessions yet."
        + ' A verified command is not available on this computer.' }],
    ['tools not visible, command proven as recovery',
      row({}, { tool_check: { status: 'not_visible' }, command_producer: { status: 'built_in' } }), { cliAvailable: true },
      { allowed: false, recovery: 'use_cli', reason: 'The current connection tools are not ready for this app.'
        + ' Check app setup or choose an advanced connection method.' }],
    ['tools not visible otherwise',
      row({}, { tool_check: { status: 'known_issue' } }), {},
      { allowed: false, recovery: '', reason: 'The current connection tools are not ready for this app. Check app setup.' }],
    ['adapter installed but never seen naming a session',
      row({}, { session_producer: { status: 'adapter_installed' } }), {},
      { allowed: true, claimsReady: false,
        reason: "Quillmere hasn't confirmed a session in this app yet. Using this message once is how it finds out." }],
    ['everything ready',
      row(), {},
      { allowed: true, claimsReady: true, label: 'Set up',
        reason: 'App setup does not confirm the tools are available in the session where you paste this message.' }],
    ['everything ready but the tools not trusted',
      row({ tool_trust: 'not_recorded' }), {}, { allowed: true, claimsReady: false }],
  ];
  for (const [name, given, options, expected] of cases) {
    const verdict = connectAppAdmission(given, options);
    const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, verdict[k]]));
    assert.deepEqual(picked, expected, name);
    assert.equal(verdict.target, 'app', name);
  }
});

test('the label names the connected orviks, or an ORvik when none is known', () => {
  const roster = [{ display_name: 'Ada', bindings: [{ live: true, host_program_kind: 'named', host_id: 'ed' }] },
    { display_name: 'Bo', bindings: [{ live: true, host_program_kind: 'named', host_id: 'ed' }] }];
  const [connected] = hostIntegrationRows([{ host: 'ed', stage: 'connected_now', capability: capability() }], roster);
  assert.equal(connectAppAdmission(connected).label, 'Connected to Ada, Bo');
  assert.equal(connectAppAdmission(row({ stage: 'connected_now' })).label, 'Connected to an ORvik');
});

test('picker order puts set-up apps first, then detected ones, keeping the given order within each', () => {
  const rows = hostIntegrationRows([
    { host: 'a', stage: 'not_set_up' }, { host: 'b', stage: 'not_set_up', detected: true },
    { host: 'c', stage: 'connected_now' }, { host: 'd', stage: 'blocked', detected: true }, { host: 'e', stage: 'configured' },
  ]);
  assert.deepEqual(connectAppList(rows).map((r) => r.host), ['c', 'e', 'b', 'd', 'a']);
});

test('app labels add the profile, and the home only when one host and profile has several homes', () => {
  const rows = hostIntegrationRows([
    { host: 'vrq', host_name: 'Vrq', target_id: 't1', vrq_target: { home: '/a', profile: 'desktop' } },
    { host: 'vrq', host_name: 'Vrq', target_id: 't2', vrq_target: { home: '/b', profile: 'desktop' } },
    { host: 'vrq', host_name: 'Vrq', target_id: 't3', vrq_target: { home: '/a', profile: 'web' } },
    { host: 'ed', host_name: 'Ed' },
  ]);
  assert.deepEqual(connectAppLabel(rows[0], rows), { name: 'Vrq · desktop', baseName: 'Vrq', variant: 'Desktop app',
    location: '/a', label: 'Vrq · desktop · /a' });
  assert.equal(connectAppLabel(rows[1], rows).label, 'Vrq · desktop · /b');
  assert.deepEqual(connectAppLabel(rows[2], rows), { name: 'Vrq · web', baseName: 'Vrq', variant: 'Browser', location: '',
    label: 'Vrq · web' });
  assert.deepEqual(connectAppLabel(rows[3], rows), { name: 'Ed', baseName: 'Ed', variant: '', location: '', label: 'Ed' });
  assert.equal(connectTargetVariant('beta'), 'beta');
});

test('picker entries: any app, a loading note, the apps, Show all apps… until expanded, then the by-hand choice', () => {
  const rows = hostIntegrationRows([{ host: 'a', host_name: 'A', stage: 'configured', capability: capability({ host: 'a' }) },
    { host: 'b', host_name: 'B', stage: 'not_detected' }]);
  const panel = connectYourAgentPanel({ rows });
  const shape = (entries) => entries.map((e) => (e.kind === 'choice' ? `${e.value}:${e.label}:${e.status}` : e.kind));
  assert.deepEqual(shape(connectAppOptions({ panel, loading: true })), ['compatible:Any compatible AI app:', 'note',
    'a:A:Set up', 'expand', 'divider', 'other:Another app (set up by hand)…:']);
  assert.deepEqual(shape(connectAppOptions({ panel, expanded: true })), ['compatible:Any compatible AI app:',
    'a:A:Set up', 'b:B:Not on this computer', 'divider', 'other:Another app (set up by hand)…:']);
  assert.equal(connectAppOptions({ panel }).find((e) => e.value === 'a').tone, 'ok');
});

test('step-one notices: a refusal with its set-up and recovery actions, optional set-up, reload and trust', () => {
  const refusedRow = row({ stage: 'setup_incomplete', next_action_kind: 'complete_setup', next_action: 'Finish Ed setup.' },
    { legs: [leg('router_entry', 'unsatisfied')] });
  const refused = connectAppAdmission(refusedRow);
  const [admission] = connectStepOneNotices({ row: refusedRow, admission: refused, setupError: 'It failed.' });
  assert.deepEqual([admission.kind, admission.tone, admission.text, admission.fine, admission.error],
    ['admission', 'warning', 'Finish Ed setup.', connectSetUpScopeNote('Ed'), 'It failed.']);
  assert.deepEqual(admission.actions, [{ kind: 'setup', host: 'ed', label: 'Finish setup' }]);
  assert.deepEqual(connectStepOneNotices({ row: refusedRow, admission: refused, terminal: true }), []);

  const stopped = row({ stage: 'blocked', next_action_kind: 'copy_diagnostics' }, { legs: [leg('router_entry', 'odd')] });
  assert.deepEqual(connectStepOneNotices({ row: stopped, admission: connectAppAdmission(stopped) })[0].actions,
    [{ kind: 'diagnostics', host: 'ed', label: 'Copy diagnostics' }]);
  const cli = connectAppAdmission(row(), { connectionMethod: 'cli' });
  assert.deepEqual(connectStepOneNotices({ row: row(), admission: cli })[0].actions,
    [{ kind: 'recovery', recovery: 'use_mcp', label: 'Use the connection tool' }]);

  assert.deepEqual(connectStepOneNotices({ hostsError: 'Quillmere couldn’t read.', setupResult: 'Done.' })
    .map((n) => [n.kind, n.tone, n.text]), [['read_error', 'warning', 'Quillmere couldn’t read.'], ['setup_result', 'neutral', 'Done.']]);

  const optional = row({ next_action_kind: 'set_up_host' }, { session_producer: { status: 'not_wired' },
    command_producer: { status: 'built_in' } });
  const optionalNotices = connectStepOneNotices({ row: optional, admission: connectAppAdmission(optional, { cliAvailable: true }) });
  assert.deepEqual(optionalNotices.map((n) => n.kind), ['optional_setup']);
  assert.equal(optionalNotices[0].text, "Optional: Set up adds the Quillmere tools to Ed. Connecting a session here doesn't need it.");

  const reload = (raw) => {
    const r = row({ session_adapter: { reload_pending: true }, ...raw });
    return connectStepOneNotices({ row: r, admission: connectAppAdmission(r) });
  };
  assert.deepEqual(reload({}).map((n) => [n.kind, n.text, n.fine]), [['reload', 'Quillmere hasn’t seen Ed load its current setup yet.',
    'If Ed was open when it was set up or updated, quit and reopen it before you paste.']]);
  const target = { target_id: 't', vrq_target: { home: '/h', profile: 'p' } };
  assert.equal(reload({ ...target, profile_reload: 'live' })[0].fine, 'Refresh after this app has loaded its updated setup.');
  assert.equal(reload({ ...target, profile_reload: 'manual' })[0].fine, 'Check this app’s setup instructions before you paste.');

  const untrusted = row({ tool_trust: 'not_recorded', next_action: 'Trust Quillmere in Ed.' });
  assert.deepEqual(connectStepOneNotices({ row: untrusted, admission: connectAppAdmission(untrusted) })
    .map((n) => [n.kind, n.text, n.fine]), [['tool_approval', "Ed hasn't trusted Quillmere yet.", 'Trust Quillmere in Ed.']]);
  const unsure = row({ tool_trust: 'maybe' });
  assert.equal(connectStepOneNotices({ row: unsure, admission: connectAppAdmission(unsure) })[0].text,
    "Quillmere couldn't confirm that Ed trusts it.");
});

test('Vrq install notices: migration (not after a restart reload), residue and each other profile', () => {
  const notices = (stateWord, reload = 'manual', pending = false) => {
    const r = row({ target_id: 't', vrq_target: { home: '/h', profile: 'work' }, profile_reload: reload,
      session_adapter: { reload_pending: pending }, vrq_install_state: { state: stateWord, other_profiles: [
        { profile: 'a', change: 'updated' }, { profile: 'b', change: 'removed_automation' },
        { profile: 'c', change: 'removed_switched_off' }, { profile: 'd', change: 'left_unchanged' }] } });
    return connectStepOneNotices({ row: r, admission: connectAppAdmission(r) });
  };
  assert.deepEqual(notices('migration_pending').map((n) => n.text), [
    'Reopen Ed to finish updating the work profile.',
    'Quillmere also updated the a profile.',
    'Quillmere was removed from the b profile because that profile runs tasks on its own.',
    'Quillmere was removed from the c profile because you had switched it off there.',
    "Quillmere couldn't change the d profile, so it was left as it was."]);
  assert.deepEqual(notices('migration_pending', 'restart', true).map((n) => n.kind),
    ['reload', 'vrq_other_profile', 'vrq_other_profile', 'vrq_other_profile', 'vrq_other_profile']);
  const residue = notices('residue')[0];
  assert.deepEqual([residue.kind, residue.text, residue.fine], ['vrq_residue', "Quillmere couldn't update the work profile.",
    "Fix or remove Quillmere in that profile's settings in Ed."]);
});
