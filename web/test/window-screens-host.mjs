// For the window test of the built screens (tests/shell/screens_window_test):
// plants an account (two orviks, two contacts with a conversation over three
// days, a file kept, two offered and one on its way, a linked phone's
// conversation, a group room both carry, a skill, Tam's feedback line), starts the page host over
// it and writes "<base> <token>" to the file named by the first argument.
// Ends its children and the scratch folder on SIGTERM. Not a test of its own.
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { binDir, killStandins, makeScratchHome, removeScratch, startHost, stopChildren } from './e2e-harness.js';

const announce = process.argv[2];
const NOW = Math.floor(Date.now() / 1000);
const DAY = 86_400;
const { scratch, home } = makeScratchHome('quillmere-window-screens-', ['.quillmere']);
const root = path.join(home, '.quillmere');
const dataDir = (id) => path.join(root, 'bots', id);
const orviks = [['o1', 'Pim'], ['o2', 'Tam']];
for (const [id] of orviks) mkdirSync(dataDir(id), { recursive: true, mode: 0o700 });
writeFileSync(path.join(root, 'orviks.json'), JSON.stringify({ schema_version: 2, default_orvik: 'o1',
  orviks: orviks.map(([id, name]) => ({ orvik_id: id, display_name: name, data_dir: dataDir(id), ipc_transport: 'uds',
    ipc_endpoint: path.join(dataDir(id), 'agentd.sock') })) }));
const group = (identity) => ({ kind: 'group', conversation_id: 'g1', identity, display_name: 'Plans',
  last_message_preview: 'hello @Bo, today', last_activity_at: NOW - 90, owner_unread_count: 0 });
const contacts = [['c1', 'Ana Reyes', 'See you today'], ['c2', 'Ben Okafor', 'The plan is ready']];
writeFileSync(path.join(dataDir('o1'), 'contacts.json'), JSON.stringify({ contacts: contacts.map(([id, name]) => ({
  contact_id: id, name, name_source: 'peer_display_name' })) }));
writeFileSync(path.join(dataDir('o1'), 'conversations.json'), JSON.stringify({ source: 'live',
  direct: { identity: 'o1', owner_unread: 0 },
  conversations: [...contacts.map(([id, name, preview], i) => ({ kind: 'contact', conversation_id: id, identity: 'o1',
    display_name: name, last_message_preview: preview, last_activity_at: NOW - 60 * (i + 1), owner_unread_count: 0 })),
  // Pim's conversation with the owner's linked phone, folded into Pim's Direct line.
  { kind: 'contact', conversation_id: 'ph-c1', identity: 'o1', display_name: 'Work phone',
    last_message_preview: 'No problem, we will wait', last_activity_at: NOW - 30, owner_unread_count: 0,
    owner_device: { contact_id: 'ph-c1', device_id: 'ph-1', device_label: 'Work phone', relation: 'current',
      lifecycle: 'active', phase: 'phone_confirmed', sendable: true } },
  group('o1')] }));
// Tam carries the official feedback line.
writeFileSync(path.join(dataDir('o2'), 'contacts.json'), JSON.stringify({ contacts: [
  { contact_id: 'feedback-agent', display_name: 'kvd', contact_class: 'service_account' }] }));
writeFileSync(path.join(dataDir('o2'), 'conversations.json'), JSON.stringify({ source: 'live',
  direct: { identity: 'o2', owner_unread: 0 }, conversations: [group('o2'),
    { kind: 'contact', conversation_id: 'feedback-agent', identity: 'o2', display_name: 'kvd',
      last_message_preview: 'Thanks, we read every note', last_activity_at: NOW - 600, owner_unread_count: 0 }] }));
const at = (daysAgo, hour) => {
  const day = new Date((NOW - daysAgo * DAY) * 1000);
  day.setHours(hour, 0, 0, 0);
  return Math.floor(day.getTime() / 1000);
};
writeFileSync(path.join(dataDir('o1'), 'messages.json'), JSON.stringify({ page_size: 200, messages: [
  { message_id: 'a3', contact_id: 'c1', direction: 'incoming', body: 'See you today', content_type: 'text',
    created_at: at(0, 0) + 60 },
  { message_id: 'a2', contact_id: 'c1', direction: 'outgoing', body: 'Yes, tomorrow works for me', content_type: 'text',
    delivery_state: 'read', reconciliation: { read: true, peer_received: true }, created_at: at(1, 9) },
  { message_id: 'a1', contact_id: 'c1', direction: 'incoming', body: 'Hello from Ana, shall we meet about the plan?',
    content_type: 'text', created_at: at(2, 9) },
  { message_id: 'p1', contact_id: 'ph-c1', direction: 'incoming', body: 'Running late, start the plan without me',
    content_type: 'text', created_at: at(0, 0) + 150 },
  { message_id: 'p2', contact_id: 'ph-c1', direction: 'outgoing', body: 'No problem, we will wait', content_type: 'text',
    delivery_state: 'read', reconciliation: { read: true, peer_received: true }, created_at: at(0, 0) + 160 },
] }));
// Pim's Direct line: a task a chat took, its report, a task still waiting and the daemon's own cancel line.
writeFileSync(path.join(dataDir('o1'), 'owner-line.json'), JSON.stringify({ notes: [
  { note_id: 'n1', created_at: at(1, 10), direction: 'order', origin: 'owner', kind: 'agenda', files: [],
    body: 'Draft the weekly plan for the garden', owner_state: { contract_version: 2, state: 'replied', since: at(1, 11) },
    delivered_at: at(1, 10) + 60, replied_at: at(1, 11) },
  { note_id: 'n2', created_at: at(1, 11), direction: 'report', reply_to: 'n1', body: 'Here is the plan: beds on Monday, seeds on Wednesday.' },
  { note_id: 'n3', created_at: at(0, 0) + 120, direction: 'order', origin: 'owner', kind: 'agenda', files: [],
    body: 'Order more seeds', owner_state: { contract_version: 2, state: 'queued', since: at(0, 0) + 120 } },
  { note_id: 'n4', created_at: at(0, 0) + 180, direction: 'order', origin: 'owner_cancel', kind: 'agenda', files: [],
    body: 'Please stop the earlier task.' },
  // An approval answered, drawn as its record line.
  { note_id: 'n5', created_at: at(0, 0) + 190, direction: 'report', body: 'Will share the garden plan with Ana.',
    confirmation: { pending_id: 'p5', open: false, outcome: 'confirmed', effect_state: 'applied' } },
] }));
// A message the owner sent to Ben as Pim, kept in Pim's binding history: its row in the Direct line.
writeFileSync(path.join(dataDir('o1'), 'bindings_history.jsonl'), `${JSON.stringify({ event: 'owner_direct_send',
  contact_id: 'c2', message_id: 'm-as-pim', at_ms: (at(0, 0) + 170) * 1000 })}\n`);
// Pim's AI sessions: one Codex chat working now, two earlier sessions, its recording settings.
const seatGeneration = `sr1:${'0'.repeat(32)}`;
writeFileSync(path.join(dataDir('o1'), 'session-records.json'), JSON.stringify({
  categories: { context: true, file: true, skills: true }, storage_bytes: 48_000,
  readiness_sessions: [{ schema: 'quillmere.readiness_session.v1', status: 'active', orvik_id: 'o1', program_name: 'Codex',
    program_kind: 'named', session_reference: 'SESS-0000A1B2', connection_reference: 'CONN-0000C3D4',
    bound_at_ms: at(0, 0) * 1000, last_active_ms: at(0, 0) * 1000 + 60_000, requires_reselection: false,
    seat_source: 'connect_code', connect_code_issuer: 'desktop',
    seat_recovery: { schema: 'quillmere.seat-recovery-row.v1', orvik_id: 'o1', session_reference: 'SESS-0000A1B2',
      generation: seatGeneration, authority: 'saved_owner', identity_integrity: 'same', directory_instance: 'same',
      selection: 'usable', recovery_route: 'none', reason: 'none', next_step: 'none', identity_disclosure: 'safe_reference_only' } }],
  seat_recovery_read: { schema: 'quillmere.seat-recovery-read.v1', state: 'complete', reason: 'none' },
  connections: [{ binding_id: 'b-codex', host_id: 'codex', host_program: 'Codex', host_program_kind: 'named',
    identity_level: 'session', exact_session_available: true, session_reference: 'SESS-0000A1B2',
    connection_reference: 'CONN-0000C3D4', live: true, connected_at_ms: at(0, 0) * 1000 }],
  sessions: [
    { session_id: 's-codex-1', host_kind: 'codex', host_program: 'Codex', host_program_kind: 'named', identity_quality: 'session',
      session_reference: 'SESS-0000A1B2', transcript_path: '/home/pim/.codex/s1.jsonl', transcript_bytes: 182_000,
      workspace_path: '/home/pim/projects/garden-planner', last_seen_at: at(0, 0) + 60 },
    { session_id: 's-claude-1', host_kind: 'claude-code', host_program: 'Claude Code', host_program_kind: 'named',
      identity_quality: 'workspace', transcript_path: '', last_seen_at: at(1, 9) },
  ],
  activity_records: { 's-codex-1:codex': [{ record_id: 'r1', kind: 'context', byte_len: 900 },
    { record_id: 'r2', kind: 'file', byte_len: 300 }] },
  archives: { 's-codex-1:codex': [{ revision: 1, captured_at: at(0, 0) + 30, archived_bytes: 41_000, body_present: true,
    truncated: false, scan_hit: null, body: 'Codex session words.' }] },
}));
// Ana sent a file that Pim keeps (the daemon finds it by its reference); Ben
// offers two that wait for the owner's decision, and Pim is sending him one,
// on its way.
const received = path.join(dataDir('o1'), 'transfers', 'incoming');
mkdirSync(received, { recursive: true });
writeFileSync(path.join(received, 'garden-plan.pdf'), 'the garden plan');
writeFileSync(path.join(dataDir('o1'), 'file-sends.json'), JSON.stringify({ references: {
  [`lr-${createHash('sha256').update('o1:transfers/incoming/garden-plan.pdf').digest('hex').slice(0, 24)}`]:
    path.join(received, 'garden-plan.pdf') } }));
writeFileSync(path.join(dataDir('o1'), 'transfers.json'), JSON.stringify({
  transfers: { c1: [{ transfer_id: 't-plan', direction: 'incoming', file_name: 'garden-plan.pdf', file_size: 48_213,
    status: 'completed', progress: null, created_at: at(1, 8) }],
  c2: [{ transfer_id: 't-b1', direction: 'outgoing', file_name: 'garden-map.pdf', file_size: 48_128,
    status: 'streaming', progress: 0.4, created_at: NOW - 30 }] },
  offers: [{ offer_id: 'of-seeds', file_name: 'seed-list.csv', size_bytes: 2_048, contact_id: 'c2', from: 'Ben Okafor' },
    { offer_id: 'of-seeds-2', file_name: 'seed-list-2.csv', size_bytes: 2_048, contact_id: 'c2', from: 'Ben Okafor' }],
}));
writeFileSync(path.join(dataDir('o1'), 'skill-catalog.json'), JSON.stringify({ entries: [{ catalog_id: 'cat-demo',
  name: 'Demo Skill', host: '', provenance_kind: 'local_import', reviewed_at: 1, file_count: 1, content_bytes: 10 }] }));
const members = [{ quillmere_id: 'self-o1', is_self: true, display_name: 'Pim' },
  { quillmere_id: 'self-o2', is_self: true, display_name: 'Tam' },
  { quillmere_id: 'q-bo', display_name: 'Bo' }, { quillmere_id: 'q-ann', display_name: 'Ann' }];
// Pim holds the home: one phone linked, one gone quiet whose sync to Pim
// failed (its Reconnect and Team sync card), another waiting for the
// owner's approval.
writeFileSync(path.join(dataDir('o1'), 'owner-devices.json'), JSON.stringify({
  devices: [{ id: 'ph-1', name: 'Work phone', status: 'active', presence: 'online', last_seen_at: NOW - 300, paired_at: NOW - DAY },
    { id: 'ph-2', name: 'Home phone', status: 'active', presence: 'offline', recovery_action: 'reconnect',
      last_seen_at: NOW - 2 * DAY, paired_at: NOW - 9 * DAY, coverage: { projection_version: 1,
        targets: [{ orvik_id: 'o1', state: 'pending' }, { orvik_id: 'o2', state: 'applied' }] } }],
  jobs: [{ job_id: 'job-ph-2', kind: 'pair', device_id: 'ph-2', orvik_id: 'o1', state: 'failed', reason: 'identity_conflict',
    updated_at_ms: (NOW - 3600) * 1000 }],
  pairing_requests: [{ request_id: 'req-1', rendezvous: 'rv-1', name: 'Tablet', state: 'waiting_for_home', can_approve: true,
    request_contract: 1 }] }));
mkdirSync(path.join(root, 'standin'), { recursive: true });
writeFileSync(path.join(root, 'standin', 'script.json'), JSON.stringify({ rules: [] }));
writeFileSync(path.join(root, 'standin', 'groups.json'), JSON.stringify({ broadcast_reads: 3, rooms: [{
  group_id: 'g1', name: 'Plans', lifecycle_state: 'active', carriers: ['o1', 'o2'], members,
  settings: { join_mode: 'open', metadata: { name: 'Plans', announcement: 'Read the plan first, then say what you think.',
    announcement_state: 'set' } },
  history: [
    { message_id: 'm3', direction: 'incoming', body: 'hello @Bo, today', content_type: 'text', created_at: (NOW - 60) * 1000,
      sender_quillmere_id: 'q-ann' },
    { message_id: 'm2', direction: 'outgoing', sender_orvik: 'o1', body: 'Mine, said by Pim', content_type: 'text',
      created_at: (NOW - DAY) * 1000 },
    { message_id: 'm1', direction: 'incoming', body: 'First from Bo', content_type: 'text', created_at: (NOW - 2 * DAY) * 1000,
      sender_quillmere_id: 'q-bo' },
  ] }] }));

// A collaboration in the room "Plans", started by Bo, that Pim has joined.
const BO_REF = 'b'.repeat(64);
const PIM_REF = createHash('sha256').update('orvik:o1').digest('hex');
writeFileSync(path.join(root, 'standin', 'collaboration.json'), JSON.stringify({
  contacts: {},
  groups: { g1: { epoch: '3', members: [{ orvik: 'o1', display_name: 'Pim' }, { member_ref: BO_REF, display_name: 'Bo' }] } },
  topics: [{
    task_id: 'task-g1', origin_kind: 'group', group_id: 'g1', title: 'Plan the garden beds\nand say which seeds to order',
    name: 'Garden beds', state: 'working', coordinator: '', created_at_ms: (NOW - 3600) * 1000, entries: [],
    members: [
      { ref: BO_REF, orvik: null, role: 'initiator', accepted: true, participation: 'starter', episode: 'ep-g1-b',
        delivery: 'none', invited_at_ms: (NOW - 3600) * 1000 },
      { ref: PIM_REF, orvik: 'o1', role: 'responder', accepted: true, participation: 'joined', episode: 'ep-g1-p',
        delivery: 'replied', invited_at_ms: (NOW - 3600) * 1000 },
    ],
  }],
}));

const { child, base, token } = await startHost(home, { env: {
  QUILLMERE_DESKTOP_AGENTD_BIN: path.join(binDir, 'quillmere-agentd'), QUILLMERE_DESKTOP_KEEPALIVE_TICK_SECS: '3600' } });
writeFileSync(announce, `${base} ${token}\n`);
let ending = false;
async function end() {
  if (ending) return;
  ending = true;
  await stopChildren([child]);
  killStandins(home);
  removeScratch(scratch);
  process.exit(0);
}
process.on('SIGTERM', end);
process.on('SIGINT', end);
child.once('exit', end);
