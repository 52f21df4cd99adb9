// The command registry is what the backend's classification tables and the
// window's permission set are generated from; a wrong record here silently
// lets a device change run without admission, so its shape is checked hard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as api from '../src/core/projection-api.js';

const { DESKTOP_IPC_CALLS, INTERNAL_PREVIEW_COMMANDS } = api;
const commands = DESKTOP_IPC_CALLS.filter((r) => r.kind === 'shell_command');
const byId = new Map(DESKTOP_IPC_CALLS.map((r) => [r.id, r]));

const HANDOFF = ['desktop_notification_handoff_poll', 'desktop_notification_handoff_context',
  'desktop_notification_handoff_decide'];
const MUTATING_ACCESS = new Set(['write', 'gated_write', 'local_mutation', 'destructive_local_mutation']);

// The four generation rules the backend build applies.
function derivedTables(calls) {
  const cmds = calls.filter((r) => r.kind === 'shell_command');
  const sorted = (names) => [...new Set(names)].sort();
  const mutating = sorted(cmds.filter((r) => MUTATING_ACCESS.has(r.access)
    && r.id !== 'desktop_notification_handoff_decide').map((r) => r.id));
  const reads = sorted(cmds.filter((r) => r.access === 'read' && r.id !== 'desktop_notification_handoff_poll'
    && r.id !== 'desktop_notification_handoff_context').map((r) => r.id));
  const guidance = cmds.filter((r) => r.access === 'local_guidance').map((r) => r.id);
  const names = sorted([...mutating, ...reads, ...guidance]);
  const acquisition = sorted(calls.filter((r) => r.runtimeAcquisition === 'required').map((r) => r.id));
  return { mutating, reads, names, acquisition };
}

test('the list and every record are frozen', () => {
  assert.ok(Object.isFrozen(DESKTOP_IPC_CALLS));
  assert.ok(Object.isFrozen(INTERNAL_PREVIEW_COMMANDS));
  for (const r of DESKTOP_IPC_CALLS) assert.ok(Object.isFrozen(r), r.id);
});

test('counts by kind, access, method and runtime acquisition', () => {
  const count = (pred) => DESKTOP_IPC_CALLS.filter(pred).length;
  const cases = [
    ['all records', () => true, 265],
    ['shell_command', (r) => r.kind === 'shell_command', 229],
    ['daemon_ipc', (r) => r.kind === 'daemon_ipc', 33],
    ['cli', (r) => r.kind === 'cli', 3],
    ['read commands', (r) => r.kind === 'shell_command' && r.access === 'read', 95],
    ['read daemon', (r) => r.kind === 'daemon_ipc' && r.access === 'read', 15],
    ['read cli', (r) => r.kind === 'cli' && r.access === 'read', 3],
    ['write commands', (r) => r.kind === 'shell_command' && r.access === 'write', 116],
    ['write daemon', (r) => r.kind === 'daemon_ipc' && r.access === 'write', 15],
    ['gated_write commands', (r) => r.kind === 'shell_command' && r.access === 'gated_write', 4],
    ['gated_write daemon', (r) => r.kind === 'daemon_ipc' && r.access === 'gated_write', 1],
    ['local_mutation', (r) => r.access === 'local_mutation', 6],
    ['destructive_local_mutation', (r) => r.access === 'destructive_local_mutation', 3],
    ['local_guidance', (r) => r.access === 'local_guidance', 5],
    ['draft_only', (r) => r.access === 'draft_only', 2],
    ['GET routes', (r) => r.kind === 'daemon_ipc' && r.method === 'GET', 6],
    ['POST routes', (r) => r.kind === 'daemon_ipc' && r.method === 'POST', 10],
    ['tool calls', (r) => r.kind === 'daemon_ipc' && r.method === 'tool', 17],
    ['required', (r) => r.runtimeAcquisition === 'required', 28],
    ['opt_in', (r) => r.runtimeAcquisition === 'opt_in', 4],
    ['no acquisition', (r) => !('runtimeAcquisition' in r), 233],
  ];
  for (const [name, pred, expected] of cases) assert.equal(count(pred), expected, name);
});

test('record shape by kind', () => {
  const keys = ['id', 'kind', 'method', 'path', 'publicSurface', 'access'];
  for (const r of DESKTOP_IPC_CALLS) {
    const own = Object.keys(r);
    assert.deepEqual(own.slice(0, 6), keys, r.id);
    assert.ok(own.length === 6 || (own.length === 7 && own[6] === 'runtimeAcquisition'), r.id);
    for (const k of keys) assert.equal(typeof r[k], 'string', `${r.id}.${k}`);
    assert.ok(r.publicSurface.trim().length > 0, r.id);
    if (r.kind === 'shell_command') {
      assert.match(r.id, /^desktop_[a-z0-9]+(_[a-z0-9]+)*$/);
      assert.equal(r.method, 'invoke', r.id);
      assert.equal(r.path, r.id);
    } else if (r.kind === 'cli') {
      assert.equal(r.method, 'exec', r.id);
      assert.match(r.id, /^(daemon|skill|journal|field)_/);
    } else {
      assert.equal(r.kind, 'daemon_ipc', r.id);
      assert.ok(['GET', 'POST', 'tool'].includes(r.method), r.id);
      assert.match(r.id, /^(daemon|skill|journal|field)_/);
      if (r.method !== 'tool') assert.ok(r.path.startsWith('/api/v1/'), r.id);
    }
  }
  const placeholders = DESKTOP_IPC_CALLS.filter((r) => r.path.includes('{name}'));
  assert.deepEqual(placeholders.map((r) => r.id), ['daemon_group_metadata_update']);
});

test('ids are unique and the preview list names exactly the commands', () => {
  assert.equal(byId.size, DESKTOP_IPC_CALLS.length);
  assert.equal(new Set(INTERNAL_PREVIEW_COMMANDS).size, INTERNAL_PREVIEW_COMMANDS.length);
  assert.deepEqual([...INTERNAL_PREVIEW_COMMANDS].sort(), commands.map((r) => r.id).sort());
});

test('runtime acquisition rules', () => {
  for (const r of DESKTOP_IPC_CALLS) {
    if (r.runtimeAcquisition === 'required') {
      assert.ok(r.access === 'write' || r.access === 'gated_write', r.id);
    } else if (r.runtimeAcquisition === 'opt_in') {
      assert.equal(r.access, 'read', r.id);
    } else {
      assert.equal(r.runtimeAcquisition, undefined, r.id);
    }
  }
  const optIn = DESKTOP_IPC_CALLS.filter((r) => r.runtimeAcquisition === 'opt_in').map((r) => r.id).sort();
  assert.deepEqual(optIn, ['desktop_network_mode_get', 'desktop_owner_device_list',
    'desktop_owner_device_reconcile_jobs', 'desktop_upgrade_status']);
  // The first turn of a two-turn operation may start the runtime; the
  // confirming turn must not, and the polled readbacks never do.
  const cases = [
    ['desktop_contact_delete', 'required'], ['desktop_contact_delete_confirm', undefined],
    ['desktop_group_leave_preview', 'required'], ['desktop_group_leave_request', undefined],
    ['desktop_group_disband_preview', 'required'], ['desktop_group_disband_confirm', undefined],
    ['desktop_connect_code_create', 'required'], ['desktop_connect_code_status', undefined],
    ['desktop_connect_code_revoke_unused', undefined], ['desktop_seat_rules_list', undefined],
    ['desktop_owner_device_revoke_on_orvik', undefined], ['desktop_session_release_exact', undefined],
    ['desktop_projection_connect_bot', 'required'], ['desktop_orvik_service_start', 'required'],
  ];
  for (const [id, expected] of cases) assert.equal(byId.get(id).runtimeAcquisition, expected, id);
});

test('generated tables hold 128, 93, 226 and 28 names with their invariants', () => {
  const t = derivedTables(DESKTOP_IPC_CALLS);
  assert.equal(t.mutating.length, 128);
  assert.equal(t.reads.length, 93);
  assert.equal(t.names.length, 226);
  assert.equal(t.acquisition.length, 28);
  const mutating = new Set(t.mutating);
  for (const name of t.reads) assert.ok(!mutating.has(name), name);
  for (const name of t.acquisition) assert.ok(mutating.has(name), name);
  for (const name of HANDOFF) assert.ok(!t.names.includes(name), name);
  assert.deepEqual(t.names, commands.map((r) => r.id).filter((id) => !HANDOFF.includes(id)).sort());
});

test('a new command lands in the table its access class names', () => {
  const base = derivedTables(DESKTOP_IPC_CALLS);
  const cases = [
    ['write', { mutating: true, reads: false, names: true }],
    ['gated_write', { mutating: true, reads: false, names: true }],
    ['read', { mutating: false, reads: true, names: true }],
    ['local_guidance', { mutating: false, reads: false, names: true }],
  ];
  for (const [access, where] of cases) {
    const id = 'desktop_zz_added_' + access;
    const t = derivedTables([...DESKTOP_IPC_CALLS,
      { id, kind: 'shell_command', method: 'invoke', path: id, publicSurface: 'x', access }]);
    for (const table of ['mutating', 'reads', 'names']) {
      assert.equal(t[table].includes(id), where[table], `${access} in ${table}`);
      assert.equal(t[table].length, base[table].length + (where[table] ? 1 : 0), `${access} ${table} size`);
    }
  }
});

test('records the rest of the application relies on', () => {
  const cases = [
    ['desktop_projection_snapshot', 'read', 'orvik list --json + orvik sessions --json + orvik card proposals --json'],
    ['desktop_conversation_summaries', 'read', 'orvik conversations'],
    ['desktop_contact_history', 'read', 'message_history'],
    ['desktop_contact_delete_confirm', 'gated_write', 'confirm'],
    ['desktop_orvik_service_start', 'write', 'serve --watchdog'],
    ['desktop_open_external', 'local_guidance', 'integrated external page opener'],
    ['desktop_append_diagnostic', 'write', 'desktop app-data local diagnostics log'],
    ['desktop_conversation_mark_read', 'write', 'conversation read cursor (owner-side, no agent tool)'],
    ['desktop_uninstall', 'destructive_local_mutation', 'setup_uninstall_diagnostic + setup_uninstall'],
    ['desktop_notification_handoff_decide', 'write', undefined],
    ['desktop_copy_pairing_code', 'local_guidance', undefined],
    ['skill_import_review', 'gated_write', 'skill_install + confirm'],
    ['skill_share_draft', 'draft_only', 'skill_share'],
    ['daemon_events_subscribe', 'read', 'watch --json / subscribe'],
    ['field_dossier_card_read', 'read', 'orvik card show + orvik card history + orvik card lint + orvik card proposals'],
  ];
  for (const [id, access, surface] of cases) {
    const r = byId.get(id);
    assert.ok(r, id);
    assert.equal(r.access, access, id);
    if (surface !== undefined) assert.equal(r.publicSurface, surface, id);
  }
  assert.deepEqual(byId.get('daemon_group_metadata_update'), {
    id: 'daemon_group_metadata_update', kind: 'daemon_ipc', method: 'POST', path: '/api/v1/tool/{name}',
    publicSurface: 'group_rename + group_announcement_set + group_announcement_clear', access: 'write',
  });
  assert.deepEqual(byId.get('journal_worklog_search'), {
    id: 'journal_worklog_search', kind: 'cli', method: 'exec', path: 'orvik worklog search',
    publicSurface: 'orvik worklog search --json', access: 'read',
  });
});

test('the short-key map stays private to the module', () => {
  assert.equal(api.COMMANDS, undefined);
});
