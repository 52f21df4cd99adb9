// The session records as the page reads them: the Activity records view and
// its reading's generations, the switch write's three outcomes, the records
// delete request; the Session details rows (program, tiers, levels, folding,
// record buckets); the kept copies, the keep answer, the preview and the
// session delete's choices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as m from '../src/core/session-context-model.js';
import { profileHeaderModel, sessionDetailsView } from '../src/core/session-presentation.js';

const CHATS = m.ACTIVITY_STORAGE_CHATS_NOTE;
const read = (data, generation = 1, atMs = 1_000) =>
  m.applySessionContextAnswer(m.beginSessionContextRead({}), { generation, reply: { data }, atMs }).entry;

test('formatBytes, storageFigure and storageNotice read sizes and never take an unknown figure for zero', () => {
  for (const [value, words] of [[0, '0 B'], [1023, '1023 B'], [1536, '1.5 KB'], [52_428_800, '50 MB'],
    [1_073_741_824, '1.0 GB'], [1024 ** 5 * 3, '3072 TB'], ['12', '0 B'], [-5, '0 B'], [NaN, '0 B']]) {
    assert.equal(m.formatBytes(value), words, String(value));
  }
  for (const value of ['0', true, [], -1, Infinity, undefined, null]) assert.equal(m.storageFigure(value).known, false);
  assert.deepEqual({ ...m.storageFigure(12.9) }, { known: true, bytes: 12 });
  const alert = m.storageNotice(m.storageFigure(1_073_741_824), true);
  assert.equal(alert.over, true);
  assert.ok(alert.text.startsWith('1.0 GB used by summaries and session copies on this device. Nothing is deleted automatically'
    + ' — you can clear some below.'));
  for (const [recording, words] of [[true, m.SUMMARIES_ON_WAITING_NOTE], [false, m.SUMMARIES_OFF_EMPTY_NOTE],
    [undefined, `No AI-session summaries or kept session copies are saved. ${CHATS}`]]) {
    assert.equal(m.storageNotice(m.storageFigure(0), recording).text, words);
  }
  assert.equal(m.storageNotice(m.storageFigure('0'), true).text, m.STORAGE_FIGURE_UNKNOWN_NOTE);
});

test('activityRecordsView draws only what the reading establishes', () => {
  const cases = [
    [{ categories: { context: false } }, 'size_unknown', false, 'Summaries off', m.STORAGE_FIGURE_UNKNOWN_NOTE],
    [{ storage_bytes: 0 }, 'on_waiting', false, 'Summaries on · nothing saved yet', m.SUMMARIES_ON_WAITING_NOTE],
    [{ categories: { context: false }, storage_bytes: 0 }, 'off_empty', false, 'Summaries off · nothing saved', m.SUMMARIES_OFF_EMPTY_NOTE],
    [{ categories: { context: false }, storage_bytes: 10 }, 'off_data', true, 'Summaries off', null],
    [{ storage_bytes: '0' }, 'size_unknown', false, 'Summaries on', m.STORAGE_FIGURE_UNKNOWN_NOTE],
  ];
  for (const [data, state, canDelete, summary, notice] of cases) {
    const view = m.activityRecordsView(read(data));
    assert.equal(view.state, state, JSON.stringify(data));
    assert.equal(view.canDelete, canDelete);
    assert.equal(view.summary, summary);
    if (notice) assert.equal(view.notice.text, notice);
  }
  const empty = m.activityRecordsView(read({}));
  assert.equal(empty.state, 'read_failed');
  assert.equal(empty.switchState, null);
  assert.equal(m.activityRecordsView({}).state, 'pending');
});

test('a reading applies only its latest generation and keeps a mark raised while it was out', () => {
  let entry = m.beginSessionContextRead(m.beginSessionContextRead({}));
  assert.equal(m.applySessionContextAnswer(entry, { generation: 1, reply: { storage_bytes: 1 }, atMs: 5 }).reason, 'superseded');
  assert.equal(m.applySessionContextAnswer(entry, { generation: 3, reply: { storage_bytes: 1 }, atMs: 5 }).reason, 'unasked');
  assert.equal(m.applySessionContextAnswer(entry, { reply: {} }).reason, 'no_generation');
  entry = m.applySessionContextAnswer(entry, { generation: 2, reply: { storage_bytes: 1 }, atMs: 5 }).entry;
  // A mark raised while read 3 is out: read 3 applies but cannot clear it; read 4 does.
  entry = m.beginSessionContextRead(entry);
  entry = m.invalidateSessionContext(entry, 'owner_write');
  entry = m.applySessionContextAnswer(entry, { generation: 3, reply: { storage_bytes: 2 }, atMs: 6 }).entry;
  assert.equal(entry.staleReason, 'owner_write');
  assert.equal(entry.data.storage_bytes, 2);
  entry = m.applySessionContextAnswer(m.beginSessionContextRead(entry), { generation: 4, reply: { storage_bytes: 2 }, atMs: 7 }).entry;
  assert.equal(entry.staleReason, '');
  // A failure behind a shown reading keeps it; with nothing shown it is the error.
  const behind = m.applySessionContextAnswer(m.beginSessionContextRead(entry), { generation: 5, failure: 'down', atMs: 8 });
  assert.equal(behind.reason, 'refresh_failed');
  assert.equal(behind.entry.data.storage_bytes, 2);
  assert.equal(m.summaryFreshnessNotice(m.activityRecordsView(behind.entry)), m.SUMMARY_REFRESH_FAILED_NOTE);
  const nothing = m.applySessionContextAnswer(m.beginSessionContextRead({}), { generation: 1, failure: { message: ' ' }, atMs: 8 });
  assert.equal(nothing.entry.error, m.RECORDING_READ_FAILED_NOTE);
});

test('sessionContextReadPlan paces the passive read and lets the owner force one', () => {
  const shown = { ...read({ storage_bytes: 1 }, 1, 1_000) };
  const failed = m.applySessionContextAnswer(m.beginSessionContextRead({}), { generation: 1, failure: 'x', atMs: 1_000 }).entry;
  const cases = [
    [{}, 'bogus', 5_000, false, 'unknown_trigger'],
    [shown, 'manual_retry', 5_000, true, 'manual_retry'],
    [{ ...shown, loading: true }, 'view_open', 5_000, false, 'in_flight'],
    [{}, 'view_open', null, true, 'first_read'],
    [failed, 'view_open', 11_000, false, 'retry_too_soon'],
    [failed, 'view_open', 31_000, true, 'retry_after_failure'],
    [failed, 'view_open', null, false, 'age_unknown'],
    [m.invalidateSessionContext(shown, 'weird'), 'view_open', 2_000, true, 'ingest_observed'],
    [shown, 'view_open', 30_999, false, 'fresh'],
    [shown, 'view_open', 31_000, true, 'aged'],
  ];
  for (const [entry, trigger, now, wanted, reason] of cases) {
    const plan = m.sessionContextReadPlan(entry, trigger, now);
    assert.deepEqual([plan.read, plan.reason], [wanted, reason], `${trigger} at ${now}`);
  }
  assert.equal(m.sessionContextReadPlan(shown, 'view_open', 1_001, 0).reason, 'aged');
});

test('switchWriteOutcome: saved, refused by a 4xx, unconfirmed otherwise; the receipt moves only a settled switch', () => {
  const saved = m.switchWriteOutcome(false, true, { reply: { data: {} } });
  assert.deepEqual([saved.outcome, saved.message, saved.tone], ['saved',
    "Stops recording this. What's already saved stays until you delete it.", '']);
  for (const [failure, status, outcome, enabled] of [
    ['daemon returned HTTP 400', undefined, 'refused', true], ['daemon returned HTTP 500', undefined, 'unconfirmed', null],
    ['socket closed', undefined, 'unconfirmed', null], ['Projection request failed (409)', undefined, 'refused', true],
    [{ status: 422, message: 'x' }, undefined, 'refused', true], ['nothing', 404, 'refused', true],
    ['daemon returned HTTP 4000', undefined, 'unconfirmed', null]]) {
    const result = m.switchWriteOutcome(false, true, { failure }, status);
    assert.deepEqual([result.outcome, result.enabled, result.tone, result.mustReread], [outcome, enabled, 'amber', true],
      JSON.stringify(failure));
  }
  const entry = read({ categories: { context: true }, storage_bytes: 3 });
  const refused = m.applySwitchWriteReceipt(entry, 'context', m.switchWriteOutcome(false, true, { failure: 'daemon returned HTTP 400' }));
  assert.equal(refused.data.categories.context, true);
  assert.equal(refused.staleReason, 'owner_write');
  const lost = m.applySwitchWriteReceipt(entry, 'context', m.switchWriteOutcome(false, true, { failure: 'x' }));
  assert.equal(lost.data.categories.context, true);
  const off = m.applySwitchWriteReceipt(entry, 'context', m.switchWriteOutcome(false, true, { reply: {} }));
  assert.equal(off.data.categories.context, false);
  assert.equal(entry.data.categories.context, true, 'the entry given is not changed');
});

test('the records delete request holds only what was given, and its sentence follows it', () => {
  const all = m.deleteRequestFor('o1', 'all', '  ', 'codex', 0, undefined);
  assert.deepEqual(all, { orvikId: 'o1' });
  assert.equal(m.deleteConfirmation(all), "Delete everything recorded for this ORvik? This can't be undone.");
  const one = m.deleteRequestFor('o1', 'context', ' s1 ', ' codex ', 12.7, 99);
  assert.deepEqual(one, { orvikId: 'o1', kind: 'context', sessionId: 's1', hostKind: 'codex', since: 12, until: 99 });
  assert.equal(m.deleteConfirmation(one, 'Ada'),
    "Delete the recorded conversations · this session · this time range for Ada? This can't be undone.");
  assert.equal(m.deleteConfirmation(m.deleteRequestFor('o1', 'context', ''), 'Ada'),
    "Delete the recorded conversations for Ada? This can't be undone.");
});

test('session rows resolve downwards when their claims disagree', () => {
  const [untagged] = m.connectionRows({ connections: [{ identity_level: 'session', exact_session_available: true,
    session_reference: '', connection_reference: 'CONN-00000001', live: true, retired: true, connected_at_ms: 0,
    binding_id: 'b1', host_program: 'Codex', host_program_kind: 'named' }] });
  assert.deepEqual([untagged.level, untagged.exact, untagged.copyValue, untagged.live, untagged.stateLabel, untagged.connectedKnown],
    ['connection', false, 'CONN-00000001', false, 'Ended', false]);
  const exact = m.connectionRowView({ identity_level: 'session', exact_session_available: true, session_reference: 'SESS-0000000A',
    connection_reference: 'CONN-0000000B', live: true });
  assert.deepEqual([exact.exact, exact.copyValue, exact.stateLabel], [true, 'SESS-0000000A', 'Connected now']);
  assert.equal(m.identityTierView('constructor').tier, 'unknown');
  const folder = m.sessionRowView({ identity_quality: 'workspace', session_reference: 'SESS-0000000A', transcript_path: '' });
  assert.deepEqual([folder.tag, folder.identity.label, folder.canArchive], ['', 'Folder only', false]);
  assert.ok(folder.noTranscriptNote);
  const disputed = m.hostProgramView({ host_program: 'Codex', host_program_kind: 'named', host_identity_disputed: 'true' });
  assert.deepEqual([disputed.name, disputed.isProgram, disputed.note], ['Unknown AI app', false, m.DISPUTED_PROGRAM_NOTE]);
  const summary = m.recordSummary([{ kind: 'context', byte_len: 5 }, { kind: 'context', byte_len: -1 }, { kind: 'mystery' }]);
  assert.equal(summary.total, 3);
  assert.deepEqual(summary.kinds.map((k) => [k.title, k.count, k.bytes]), [['Conversations', 2, 5], ['Other activity', 1, 0]]);
  assert.deepEqual(m.splitSessionAttr('s:1:codex'), ['s:1', 'codex']);
  assert.equal(m.sessionRowKey('s1', ''), 's1');
});

test('the Session details fold merges tagged connections only, and says "none" only after a read', () => {
  const payload = { connections: [
    { connection_reference: 'CONN-00000001', last_active_ms: 5, binding_id: 'b1' },
    { connection_reference: 'CONN-00000001', last_active_ms: 9, live: true, binding_id: 'b2' },
    { last_active_ms: 1 }, { last_active_ms: 2 }], sessions: [{ identity_quality: 'session', session_reference: 'SESS-0000000C' }, {}] };
  const view = sessionDetailsView({ payload });
  assert.equal(view.state, 'read');
  const [merged, a, b] = view.appConnections.rows;
  assert.deepEqual([merged.mergedCount, merged.lastActiveMs, merged.live, merged.stateLabel, merged.detail],
    [2, 9, true, 'Session not identified', 'Connected app; session not identified.']);
  assert.deepEqual(merged.bindingIds, ['b1', 'b2']);
  assert.deepEqual([a.key, b.key], ['pos:2', 'pos:3']);
  assert.deepEqual(view.sessionHistory.rows.map((row) => [row.key, row.stateLabel]),
    [['tag:SESS-0000000C', 'Earlier session'], ['pos:1', 'Earlier session']]);
  const none = sessionDetailsView({ payload: { connections: [], sessions: [] } });
  assert.deepEqual([none.appConnections.empty, none.sessionHistory.empty], ['No app connections recorded.', 'No session history.']);
  const failed = sessionDetailsView({ payload: null, error: ' down ' });
  assert.deepEqual([failed.state, failed.appConnections.empty, failed.sessionHistory.empty], ['failed', '', '']);
  assert.equal(sessionDetailsView({ loading: true, payload: {} }).state, 'loading');
});

test('kept copies: tombstones, the keep answer, the preview and the delete choices', () => {
  const reply = { data: { archives: [{ revision: 2, body_present: false, archived_bytes: 2048 },
    { revision: 1, archived_bytes: 10, truncated: 1, scan_hit: ' api key ' }] } };
  const [gone, kept] = m.keptTranscripts(reply);
  assert.deepEqual([gone.bodyPresent, Boolean(gone.goneNote), kept.truncationNote !== '', kept.scanClass],
    [false, true, true, 'api key']);
  assert.equal(m.keptTranscriptCount(reply), 1);
  assert.equal(m.keptTranscriptCount([{ body_present: false }]), 0);
  const ask = m.archiveOutcomeView({ data: { outcome: 'confirmation_required', scan_hit: 'api key', source_sha256: ' ab ' } });
  assert.deepEqual([ask.needsConfirmation, ask.sourceSha256], [true, 'ab']);
  assert.ok(ask.message.endsWith('Keep it anyway?') && ask.message.includes('shaped like a api key'));
  assert.equal(m.archiveOutcomeView({ outcome: 'confirmation_required' }).message,
    'The check wants you to look at this session before a copy is kept. Keep it anyway?');
  assert.deepEqual(['created', 'unchanged', 'kept', ''].map((outcome) => m.archiveOutcomeView({ outcome }).ok),
    [true, true, false, false]);
  const long = m.transcriptPreview('x'.repeat(20_001), 30_000);
  assert.deepEqual([long.text.length, long.notice], [20_000, 'Showing the beginning of this copy. 29 KB is saved on this device.']);
  assert.equal(m.transcriptPreview('', 5).notice, 'This copy has no text in it.');
  assert.equal(m.transcriptPreview('hi', 'x').notice, '');
  // Never half of a surrogate pair at the cut.
  assert.equal(m.transcriptPreview(`${'x'.repeat(19_999)}😀y`, 0).text.length, 19_999);

  const none = m.sessionDeleteSelection(0, false, 'kept_copies', '');
  assert.deepEqual([none.scope, none.blocked, none.choices[0].note], ['activity', false, 'No copies are kept for this session.']);
  const seated = m.sessionDeleteSelection(2, true, 'everything', 'everything');
  assert.equal(seated.scope, 'kept_copies');
  assert.equal(m.sessionDeleteSelection(2, false, 'activity', 'everything').scope, 'activity');
  assert.equal(m.sessionDeleteSelection(2, false, '', 'everything').scope, 'everything');
  assert.equal(m.sessionDeleteConfirmation('kept_copies', 2), "Delete the 2 copies kept for this session? This can't be undone.");
  assert.equal(m.sessionDeleteConfirmation('kept_copies', 1), "Delete the copy kept for this session? This can't be undone.");
  assert.ok(m.ACTIVITY_BACKUP_EXCLUSION_NOTE.startsWith('Activity records and any copies you kept never travel with a backup'));
});

test('kept copies: whether any still has its words, and the delete scopes narrowest first', () => {
  const header = (revision, bodyPresent) => ({ revision, captured_at: 1_700_000_000, archived_bytes: 2048,
    body_present: bodyPresent });
  const cases = [
    ['no copy', [], false, 0],
    ['a tombstone only', [header(1, false)], false, 0],
    ['a copy with its words', [header(1, true)], true, 1],
    ['a tombstone and a copy', [header(1, false), header(2, true)], true, 1],
    ['a reply wrapping them', { data: { archives: [header(1, true), header(2, true)] } }, true, 2],
  ];
  for (const [name, reply, has, count] of cases) {
    assert.equal(m.hasKeptTranscript(reply), has, name);
    assert.equal(m.keptTranscriptCount(reply), count, name);
  }
  assert.deepEqual(m.SESSION_DELETE_SCOPES, ['kept_copies', 'activity', 'everything']);
  assert.deepEqual(m.sessionDeleteChoices(1, false).map((choice) => choice.scope), m.SESSION_DELETE_SCOPES);
});

test('the profile header: its name from codename, display name or either id field, archived in any case', () => {
  const rows = [
    [{ orvik_id: 'a1', codename: ' Ada ', status: 'online' }, 'Ada', true],
    [{ orvik_id: 'a1', display_name: 'Ada D', status: 'Archived' }, 'Ada D', false],
    [{ orvik_id: 'a1', status: ' ARCHIVED ' }, 'a1', false],
    [{ orvikId: 'b2' }, 'b2', true],
    [{ orvik_id: ' ', orvikId: 'b2', archived: true }, 'b2', false],
    [{ status: 'standby' }, 'this ORvik', true],
  ];
  for (const [row, name, archivable] of rows) {
    const header = profileHeaderModel({ row });
    const archive = header.actions.find((action) => action.id === 'archive');
    assert.deepEqual([header.primary.ariaLabel.startsWith(`Open ${name}'s `), archive?.ariaLabel ?? null],
      [true, archivable ? `Archive ${name}` : null], JSON.stringify(row));
  }
});
