// The host row views of the AI apps tab: the stage and action tables, the
// status rules, the lenient reading of every raw field, task pickup, the
// by-hand set-up view and the refresh rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  connectAnotherToolHostId, connectAnotherToolView, hostIntegrationRows, hostRefreshDecision, hostRowForId,
  mcpServerTuple, MCP_CONFIG_FORMAT_NOTE, ownerSetUpName, setupAvailability, taskPickupSetUp,
} from '../src/provision/host-integrations-model.js';

const one = (raw, roster) => hostIntegrationRows([raw], roster)[0];

test('each stage reads its label, tone and residence; an unknown stage reads Checking…', () => {
  const cases = [
    ['not_detected', 'Not on this computer', 'muted', false],
    ['not_set_up', 'Not set up', 'warning', true],
    ['setup_incomplete', 'Setup incomplete', 'warning', true],
    ['configured', 'Configured', 'ok', true],
    ['connected_now', 'Connected now', 'ok', true],
    ['blocked', 'Setup stopped', 'danger', true],
    ['paused', 'Checking…', 'muted', true],
    ['', 'Checking…', 'muted', true],
    ['toString', 'Checking…', 'muted', true],
  ];
  for (const [stage, label, tone, resident] of cases) {
    const row = one({ host: 'vrq', stage });
    assert.deepEqual([row.statusLabel, row.statusTone, row.resident], [label, tone, resident], stage);
  }
});

test('each action kind gives its one button; a kind outside the table gives none but keeps the sentence', () => {
  const cases = [
    ['none', '', ''],
    ['set_up_host', 'Set up', 'setUp'],
    ['complete_setup', 'Finish setup', 'setUp'],
    ['open_new_session_in_host', 'Check again', 'recheck'],
    ['open_host_once', 'Check again', 'recheck'],
    ['not_available_on_this_system', 'Check again', 'recheck'],
    ['fix_host_permissions', 'Set up again', 'setUp'],
    ['repair_host_config', 'Set up again', 'setUp'],
    ['reconnect_with_existing_setup', 'Check again', 'recheck'],
    ['try_again', 'Try again', 'setUp'],
    ['copy_diagnostics', 'Copy diagnostics', 'copyDiagnostics'],
    ['choose_project_folder', '', ''],
    ['repair_notes_file', '', ''],
    ['constructor', '', ''],
  ];
  for (const [kind, label, behavior] of cases) {
    const row = one({ host: 'vrq', stage: 'not_set_up', next_action_kind: kind, next_action: 'Pick a folder.' });
    assert.deepEqual([row.actionLabel, row.actionBehavior, row.nextAction], [label, behavior, 'Pick a folder.'], kind);
  }
});

test('a missing session component with an unsatisfied router entry reads Not set up, and its button Set up', () => {
  const legs = (status) => ({ legs: [{ id: 'router_entry', status, required: true }] });
  const base = { host: 'vrq', stage: 'setup_incomplete', reason_code: 'session_component_missing',
    next_action_kind: 'complete_setup' };
  const missing = one({ ...base, capability: legs('unsatisfied') });
  assert.deepEqual([missing.statusLabel, missing.statusTone, missing.actionLabel], ['Not set up', 'warning', 'Set up']);
  const satisfied = one({ ...base, capability: legs('satisfied') });
  assert.deepEqual([satisfied.statusLabel, satisfied.actionLabel], ['Setup incomplete', 'Finish setup']);
  const otherReason = one({ ...base, reason_code: 'router_missing', capability: legs('unsatisfied') });
  assert.equal(otherReason.statusLabel, 'Setup incomplete');
});

test('a catalogue-only row is never resident; an app Quillmere cannot set up reads Unavailable for setup', () => {
  const cases = [
    ['off_axis', 'Unavailable for setup', 'unavailable', 'Quillmere does not set this app up for you.'],
    ['unsupported_on_this_os', 'Unavailable for setup', 'unavailable',
      'Quillmere cannot set this app up on this kind of computer yet.'],
    ['on_axis', 'Checking…', 'available', ''],
    ['sideways', 'Checking…', 'unknown', "Quillmere hasn't checked this yet."],
  ];
  for (const [axis, label, availability, sentence] of cases) {
    const row = one({ host: 'ed', capability: { host: 'ed', setup_axis: axis } });
    assert.deepEqual([row.statusLabel, row.statusTone, row.resident], [label, 'muted', false], axis);
    assert.deepEqual(setupAvailability(row.capability), { axis: axis === 'sideways' ? 'unknown' : axis,
      state: availability, detail: sentence });
  }
  // A block that is not an object is no block at all: the row is an ordinary unknown stage.
  assert.equal(one({ host: 'ed', capability: ['off_axis'] }).resident, true);
  // The first not-applicable step that explains itself replaces the sentence.
  assert.equal(setupAvailability({ setup_axis: 'off_axis', legs: [{ status: 'not_applicable', detail: ' ' },
    { status: 'not_applicable', detail: 'Only on desktops.' }] }).detail, 'Only on desktops.');
});

test('raw fields are read leniently and normalised once', () => {
  const row = one({
    host: '  claude   code ', host_name: null, target_id: false, profile_reload: '', runtime_observations: {},
    detected: 'true', next_action: '  Open  it\nonce. ', blocked_detail: 'trace 1', stop_hook: 'unsatisfied',
    stop_hook_host: ' vrq ', hook_trust: 'not_recorded', session_adapter: { reload_pending: 'true' },
  });
  assert.equal(row.host, 'claude code');
  assert.equal(row.key, 'claude code');
  assert.equal(row.hostName, 'claude code');
  assert.equal(row.profileReload, 'unknown');
  assert.deepEqual(row.runtimeObservations, []);
  assert.equal(row.detected, false);
  assert.equal(row.nextAction, 'Open it once.');
  assert.equal(row.diagnostics, 'trace 1');
  assert.equal(row.receiveLegHost, 'vrq');
  assert.equal(row.reloadPending, false);
  assert.equal(row.vrqTarget, null);
  assert.equal(one({ host: 'a', target_id: 't-1' }).key, 't-1');
  assert.equal('receiveLegHost' in one({ host: 'a', stop_hook_host: 'vrq' }), false, 'no leg, no leg host');
  assert.equal(one({ host: 'a', session_adapter: { reload_pending: true } }).reloadPending, true);
});

test('rows with a blank host are dropped, and anything but a list gives no rows', () => {
  assert.deepEqual(hostIntegrationRows([{ host: '  ' }, 'text', null, { host: 'vrq' }]).map((r) => r.host), ['vrq']);
  for (const source of [null, undefined, {}, 'rows']) assert.deepEqual(hostIntegrationRows(source), []);
});

test('tool trust reads recorded, not_recorded, unknown or empty, nothing else', () => {
  const cases = [['recorded', 'recorded'], ['not_recorded', 'not_recorded'], ['unknown', 'unknown'],
    [' recorded', 'unknown'], [7, 'unknown'], [null, ''], [undefined, ''], ['', '']];
  for (const [given, expected] of cases) assert.equal(one({ host: 'a', tool_trust: given }).toolApproval, expected, String(given));
});

test('a Vrq install state needs a target profile and a known state; odd other profiles are dropped one by one', () => {
  const target = { home: '/h', profile: 'work' };
  const state = { state: 'migration_pending', generation: 3, other_profiles: [
    { profile: 'home', change: 'updated' }, { profile: 'old', change: 'deleted' }, 5, { profile: '', change: 'updated' },
    { profile: 'kid', change: 'removed_automation' }] };
  assert.deepEqual(one({ host: 'vrq', vrq_target: target, vrq_install_state: state }).vrqInstallState, {
    state: 'migration_pending', otherProfiles: [{ profile: 'home', change: 'updated' },
      { profile: 'kid', change: 'removed_automation' }] });
  assert.equal('vrqInstallState' in one({ host: 'vrq', vrq_install_state: state }), false);
  assert.equal('vrqInstallState' in one({ host: 'vrq', vrq_target: { home: '/h', profile: ' ' }, vrq_install_state: state }), false);
  assert.equal('vrqInstallState' in one({ host: 'vrq', vrq_target: target, vrq_install_state: { state: 'moved' } }), false);
});

test('connected names list the live, named, undisputed bindings of active orviks to this host only', () => {
  const binding = { live: true, retired: false, host_identity_disputed: false, host_program_kind: 'named', host_id: 'vrq' };
  const roster = [
    { codename: 'Ada', display_name: 'Ada L', bindings: [binding] },
    { display_name: 'Bo', bindings: [binding] },
    { display_name: 'Archived', archived: true, bindings: [binding] },
    { display_name: 'Status archived', status: 'archived', bindings: [binding] },
    { display_name: 'Retired', bindings: [{ ...binding, retired: true }] },
    { display_name: 'Disputed', bindings: [{ ...binding, host_identity_disputed: true }] },
    { display_name: 'Anonymous', bindings: [{ ...binding, host_program_kind: 'anonymous' }] },
    { display_name: 'Other host', bindings: [{ ...binding, host_id: 'ed' }] },
    { display_name: 'Not live', bindings: [{ ...binding, live: 'true' }] },
  ];
  assert.deepEqual(one({ host: 'vrq', stage: 'connected_now' }, roster).connectedNames, ['Ada', 'Bo']);
  assert.equal('connectedNames' in one({ host: 'vrq', stage: 'configured' }, roster), false);
  assert.equal('connectedNames' in one({ host: 'vrq', stage: 'connected_now', vrq_target: { home: '/h', profile: 'p' } },
    roster), false);
  assert.deepEqual(one({ host: 'ed', stage: 'connected_now' }, roster).connectedNames, ['Other host']);
  assert.equal('connectedNames' in one({ host: 'zed', stage: 'connected_now' }, roster), false);
});

test('a row is found by its host id only, never by its display name', () => {
  const rows = hostIntegrationRows([{ host: 'Claude-Code', host_name: 'Claude Code' }, { host: 'vrq' }]);
  assert.equal(hostRowForId(rows, ' claude-code ')?.host, 'Claude-Code');
  assert.equal(hostRowForId(rows, 'Claude Code'), null);
  assert.equal(hostRowForId(rows, ''), null);
  assert.equal(hostRowForId('rows', 'vrq'), null);
});

test('the owner may be sent to a set-up by name only for a detected program with a real name', () => {
  const base = { host: 'vrq', host_name: 'Vrq Studio', detected: true, stage: 'not_set_up', next_action_kind: 'set_up_host' };
  assert.equal(ownerSetUpName(one(base)), 'Vrq Studio');
  assert.equal(ownerSetUpName(one({ ...base, host_name: undefined })), '');
  assert.equal(ownerSetUpName(one({ ...base, detected: false })), '');
  assert.equal(ownerSetUpName(one({ ...base, next_action_kind: 'open_host_once' })), '');
});

test('task pickup is offered only through a detected, set-up claude-code row that misses the entry itself', () => {
  const claude = { host: 'claude-code', host_name: 'Claude Code', detected: true, stage: 'configured',
    stop_hook: 'Unsatisfied', blocked_detail: 'hook missing' };
  const [row] = hostIntegrationRows([claude]);
  assert.deepEqual(taskPickupSetUp(row, [row]), {
    host: 'claude-code', label: 'Turn on task pickup',
    note: "Lets waiting tasks be handed over when a reply finishes. It changes only Claude Code's own settings.",
    failed: 'Task pickup could not be turned on.', canCopyDetails: true,
  });
  const refused = [
    { ...claude, stop_hook: 'satisfied' },
    { ...claude, detected: false },
    { ...claude, stage: 'setup_incomplete' },
    { ...claude, host: 'vrq' },
  ];
  for (const raw of refused) {
    const [view] = hostIntegrationRows([raw]);
    assert.equal(taskPickupSetUp(view, [view]), null, JSON.stringify(raw));
  }
  // Another program whose leg belongs to claude-code's set-up sends the owner there.
  const rows = hostIntegrationRows([{ host: 'vrq', stop_hook: 'unsatisfied', stop_hook_host: 'claude-code' },
    { ...claude, host_name: undefined, blocked_detail: '' }]);
  const offer = taskPickupSetUp(rows[0], rows);
  assert.equal(offer.host, 'claude-code');
  assert.match(offer.note, /It changes only that app's own settings\.$/);
  assert.equal(offer.canCopyDetails, false);
  // An owning row that itself points elsewhere offers nothing.
  const chained = hostIntegrationRows([{ host: 'vrq', stop_hook: 'unsatisfied', stop_hook_host: 'claude-code' },
    { ...claude, stop_hook_host: 'vrq' }]);
  assert.equal(taskPickupSetUp(chained[0], chained), null);
});

test('the short name keeps only lower-case letters, digits, dot, underscore and dash, at most 40', () => {
  const cases = [['My Editor/2', 'myeditor2'], ['a'.repeat(50), 'a'.repeat(40)], ['Zed.dev_v-1', 'zed.dev_v-1'],
    ['ÉDITEUR', 'diteur'], [null, ''], ['$(rm -rf)', 'rm-rf']];
  for (const [typed, cleaned] of cases) assert.equal(connectAnotherToolHostId(typed), cleaned, String(typed));
});

test('the server record is offered only for a verified, plain, absolute path', () => {
  const cases = [
    ['/home/o/.local/bin/quillmere-agentd', true, true],
    ['  /opt/q/quillmere-agentd  ', true, true],
    ['/opt/q/quillmere-agentd', 'true', false],
    ['/opt/q/quillmere-agentd', false, false],
    ['quillmere-agentd', true, false],
    ['/', true, false],
    ['//', true, false],
    ...['"', "'", '`', '$', '\n', ';', '|', '&', '<', '>'].map((ch) => [`/opt/q${ch}x`, true, false]),
  ];
  for (const [path, verified, available] of cases) {
    assert.equal(mcpServerTuple(path, verified, 'ed').available, available, JSON.stringify(path));
  }
  assert.deepEqual(mcpServerTuple(' /opt/my tools/agentd ', true, ' ed '), { available: true, name: 'quillmere',
    command: '/opt/my tools/agentd', args: ['mcp-server'], env: { QUILLMERE_HOST_KIND: 'ed' }, hostIdKnown: true });
  assert.deepEqual(mcpServerTuple('/opt/agentd', true, '').env, {});
});

test('set up by hand: a listed host gets its own steps, otherwise its counted values or nothing safe', () => {
  const rows = hostIntegrationRows([{ host: 'vrq', host_name: 'Vrq', next_action: 'Open Vrq once.',
    next_action_kind: 'open_host_once' }, { host: 'ed', host_name: 'Ed' }]);
  const known = connectAnotherToolView({ host: 'vrq', rows, binaryPath: '/opt/agentd', binaryVerified: true });
  assert.equal(known.kind, 'known_host');
  assert.equal(known.body, 'Open Vrq once.');
  assert.deepEqual([known.actionLabel, known.actionBehavior, known.tuple], ['Check again', 'recheck', null]);
  assert.equal(known.restartStep, 'Restart or reload Vrq so it picks up the connection.');
  assert.equal(connectAnotherToolView({ host: 'ed', rows }).body, "Quillmere knows Ed, but didn't get its setup steps just now.");

  const tuple = connectAnotherToolView({ host: 'myeditor2', rows, binaryPath: '/opt/agentd', binaryVerified: true });
  assert.equal(tuple.kind, 'neutral_tuple');
  assert.deepEqual(tuple.tuple, { command: '/opt/agentd', args: ['mcp-server'], env: { QUILLMERE_HOST_KIND: 'myeditor2' } });
  assert.equal(tuple.hostIdKnown, true);
  assert.equal(tuple.formatNote, MCP_CONFIG_FORMAT_NOTE);
  assert.match(tuple.body, /Give it these three values:$/);
  // Without a name the environment is empty and not drawn: the sentences say two.
  const unnamed = connectAnotherToolView({ host: '', rows, binaryPath: '/opt/agentd', binaryVerified: true });
  assert.deepEqual(unnamed.tuple.env, {});
  assert.match(unnamed.body, /Give it these two values:$/);
  assert.match(unnamed.formatNote, /Give these two values to the program the way its own setup asks for them\.$/);
  assert.equal(tuple.restartStep, 'Restart or reload that program so it picks up the connection.');
  assert.deepEqual(tuple.readback, { state: 'unknown', label: 'Not checked yet' });
  assert.equal(connectAnotherToolView({ host: '', rows, binaryPath: '/opt/agentd', binaryVerified: true }).hostIdKnown, false);

  for (const [binaryPath, binaryVerified] of [['/opt/agentd', false], ['bin/agentd', true]]) {
    const view = connectAnotherToolView({ host: 'myeditor2', rows, binaryPath, binaryVerified });
    assert.equal(view.kind, 'unavailable');
    assert.equal(view.tuple, null);
    assert.match(view.body, /^Quillmere can't confirm where it is installed on this computer/);
  }
});

test('a list read during a read is queued only for connected; a fresh read skips only automatic reasons', () => {
  const cases = [
    [{ reason: 'connected', loading: true }, 'queue'],
    [{ reason: 'manual', loading: true }, 'skip'],
    [{ reason: 'card_open', loading: true }, 'skip'],
    [{ reason: 'card_open', nowMs: 19_999, loadedAtMs: 10_000 }, 'skip'],
    [{ reason: 'card_open', nowMs: 20_000, loadedAtMs: 10_000 }, 'load'],
    [{ reason: 'window_focus', nowMs: 5, loadedAtMs: 0 }, 'load'],
    [{ reason: 'menu_open', nowMs: 10_001, loadedAtMs: 10_000 }, 'skip'],
    [{ reason: 'manual', nowMs: 10_001, loadedAtMs: 10_000 }, 'load'],
    [{ reason: 'connected', nowMs: 10_001, loadedAtMs: 10_000 }, 'load'],
  ];
  for (const [options, expected] of cases) assert.equal(hostRefreshDecision(options), expected, JSON.stringify(options));
});
