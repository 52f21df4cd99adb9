// The activity log's pure pieces: the duty filter, the Journal view, times,
// the one-line summary, connections with their attach intervals and lines,
// and the skill records.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildDutySessions, buildSkillJournalRecords, journalRecordFromEntry, journalSessionOptions, journalSummaryLine,
  journalTimeMs, normalizeDutyFilter, normalizeJournalView, sessionAttachSegments, sessionIsQuiet, sessionSegmentLine,
} from '../src/focus/duty-log-model.js';

// Times as the daemon writes them: milliseconds for history, seconds for notes.
const S = 1_700_000_000;
const B = S * 1000;

test('the duty filter keeps every field in range', () => {
  const cases = [
    [{ limit: 500 }, 'limit', 200], [{ limit: 0 }, 'limit', 60], [{ limit: -5 }, 'limit', 60],
    [{ limit: 'many' }, 'limit', 60], [{ limit: 7.9 }, 'limit', 7], [{}, 'limit', 60],
    [{ timeWindow: 'custom' }, 'timeWindow', 'week'], [{ provenance: 'unknown' }, 'provenance', 'all'],
    [{ kind: 'decision' }, 'kind', 'decision'], [{ query: '  ab ' }, 'query', 'ab'],
  ];
  for (const [input, key, expected] of cases) assert.equal(normalizeDutyFilter(input)[key], expected, JSON.stringify(input));
  const ids = normalizeDutyFilter({ task_ids: [' a ', '', 'x'.repeat(161), 'y'.repeat(160), 7] }).taskIds;
  assert.deepEqual(ids, ['a', 'y'.repeat(160)]);
  assert.deepEqual(normalizeDutyFilter({ taskIds: ['b'], task_ids: ['c'] }).taskIds, ['b']);
});

test('the Journal view keeps its kinds in order and never none', () => {
  assert.deepEqual(normalizeJournalView({ kinds: ['session', 'message', 'bogus'] }).kinds, ['message', 'session']);
  assert.deepEqual(normalizeJournalView({ kinds: [] }).kinds, ['skill', 'file', 'worknote', 'session']);
  assert.equal(normalizeJournalView({ sessionId: '  ' }).sessionId, 'all');
});

test('times and summaries', () => {
  assert.equal(journalTimeMs(1_700_000_000), 1_700_000_000_000);
  assert.equal(journalTimeMs(1_700_000_000_000), 1_700_000_000_000);
  for (const bad of [-1, 'soon', Number.NaN, 0]) assert.equal(journalTimeMs(bad), 0);
  const long = journalSummaryLine(`${'x'.repeat(200)}\nmore`);
  assert.equal(long.line.length, 160);
  assert.ok(long.line.endsWith('…') && long.truncated);
  assert.deepEqual(journalSummaryLine('first\r\nsecond'), { line: 'first', truncated: true });
  assert.deepEqual(journalSummaryLine('\n \n'), { line: '', truncated: false });
});

test('attach intervals say how each attachment ended, and each shows one line', () => {
  const label = (ms) => `t${(ms - B) / 1000}`;
  const session = (events) => ({ bindingId: 'b1', hostId: 'h', events });
  const twice = sessionAttachSegments(session([
    { event: 'bind', at_ms: B + 1000 }, { event: 'note', at_ms: B + 1500 }, { event: 'bind', at_ms: B + 2000 }, { event: 'unbind', at_ms: B + 3000 },
  ]));
  assert.deepEqual(twice.map((s) => [s.key, s.ending, s.startedAtMs, s.endedAtMs]),
    [['b1:0', 'unknown', B + 1000, 0], ['b1:1', 'closed', B + 2000, B + 3000]]);
  const orphan = sessionAttachSegments(session([{ event: 'unbind', at_ms: B + 4000 }]));
  assert.equal(sessionSegmentLine(orphan[0], { programLabel: 'Writer', timeLabel: label }), 'Writer · left t4');
  const swept = sessionAttachSegments(session([{ event: 'bind', at_ms: B + 1000 }, { event: 'ttl_expire', at_ms: B + 9000 }]));
  assert.equal(sessionSegmentLine(swept[0], { timeLabel: label }),
    'Unknown AI app · connected t1 · stopped answering, noticed t9 — it stopped some time before that');
  assert.equal(sessionSegmentLine(twice[0], { programLabel: 'Writer', timeLabel: label }),
    'Writer · connected t1 · connected again later, with no record of this one closing');
  const open = sessionAttachSegments(session([{ event: 'bind', at_ms: B + 5000 }]));
  assert.equal(sessionSegmentLine(open[0], { programLabel: 'Writer', timeLabel: label }), 'Writer · connected t5 · still connected');
  assert.deepEqual(sessionAttachSegments({ bindingId: 'unattributed', unattributed: true, events: [{ event: 'bind', at_ms: B + 1 }] }), []);
});

test('connections gather history and journal rows; the bucket never has a span', () => {
  const sessions = buildDutySessions({
    bot: { orvik_id: 'o1', bindings: [{ binding_id: 'live', host_id: 'h1', live: true }] },
    field: {
      history: [{ event: 'bind', binding_id: 'old', host_id: 'h2', at_ms: B + 2000 }, { event: 'unbind', binding_id: 'old', at_ms: B + 5000 }],
      journal_entries: [{ entry_id: 'n1', binding_id: 'live', created_at: S + 9 }, { entry_id: 'n2', created_at: S + 20 }],
    },
  });
  assert.deepEqual(sessions.map((s) => [s.bindingId, s.startedAtMs, s.endedAtMs]),
    [['live', B + 9000, B + 9000], ['old', B + 2000, B + 5000], ['unattributed', 0, 0]]);
  assert.equal(sessions[1].hostId, 'h2');
  assert.equal(sessions[0].journalEntries[0].__key, `o1:n1:live:${S + 9}`);
  assert.equal(sessionIsQuiet(sessions[1]), true);
  assert.equal(sessionIsQuiet(sessions[0]), false);
  assert.deepEqual(journalSessionOptions(sessions, { programLabel: (s) => (s.bindingId === 'live' ? 'Writer' : '') })
    .map((option) => option.label), ['All connections', 'Writer', 'Unknown AI app', 'Not tied to a connection']);
});

test('skill records: lifecycle rows once each, then received skills still waiting', () => {
  const id = `skill-${'a'.repeat(32)}`;
  assert.equal(journalRecordFromEntry({ kind: ' Skill ', entry_id: 'e' }).kind, 'skill');
  assert.equal(journalRecordFromEntry({ kind: 'decision', entry_id: 'e' }).kind, 'worknote');
  const short = journalRecordFromEntry({ kind: 'skill', entry_id: 'e', skill_catalog_id: `skill-${'a'.repeat(31)}`,
    skill_action: 'imported', text: 'Imported \u201cPlanner\u201d' }, { orvikId: 'o1' });
  assert.deepEqual([short.skillAction, short.skillCatalogId, short.skillRef, short.key], [null, '', 'Planner', 'o1:journal:e']);
  const records = buildSkillJournalRecords({
    orvikId: 'o1',
    journalEntries: [
      { kind: 'skill', event_id: 'e1', message_id: 'm1', skill_catalog_id: id, skill_action: 'installed', created_at: 5 },
      { kind: 'skill', event_id: 'e1' },
      { kind: 'skill', event_id: 'e2', message_id: 'm1' },
      { kind: 'skill' },
    ],
    receivedSkills: [
      { event_id: 'e2', skill_name: 'Dup' }, { message_id: 'm9', install_state: ' Installed ' },
      { message_id: 'm8', skill_name: ' ', received_at: 7 },
    ],
  });
  assert.deepEqual(records.map((r) => [r.key, r.skillAction, r.pending, r.text]), [
    ['o1:journal:e1', 'installed', false, ''],
    ['o1:journal:e2', null, false, ''],
    ['o1:skill-pending:m8', null, true, 'Shared skill · waiting for review'],
  ]);
});
