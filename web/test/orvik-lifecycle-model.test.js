// Lifecycle and journal invalidations: refused whole when unreadable, and
// never allowed to undo a newer generation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseOrvikLifecycleEvent, parseJournalChangedEvent, orvikLifecycleEventId, createGenerationGate,
  createOrvikLifecycleLog, orvikLifecycleLine, mergeDirectLineTimeline,
} from '../src/core/orvik-lifecycle-model.js';

const frame = (data, extra = {}) => ({ orvik_id: 'a', kind: 'orvik_lifecycle', payload: { id: '7', data }, ...extra });
const body = (over = {}) => ({ event_kind: 'binding_changed', lifecycle_state: 'agent_session_attached',
  generation: 42, occurred_at: 1_700_000_000_123.9, program_label: ' Claude  Code ', connection_ref: 'c1', ...over });

test('generations: whole positive numbers only', () => {
  const cases = [[42, true], ['42', false], [0, false], [-3, false], [1.5, false], [Number.MAX_SAFE_INTEGER + 1, false]];
  for (const [generation, accepted] of cases) {
    assert.equal(parseOrvikLifecycleEvent(frame(body({ generation })), 'a') !== null, accepted, String(generation));
  }
});

test('lifecycle frames: scope, body and shape', () => {
  const entry = parseOrvikLifecycleEvent(frame(body()), 'a');
  assert.deepEqual(entry, { orvikId: 'a', eventKind: 'binding_changed', state: 'agent_session_attached', generation: 42,
    occurredAtMs: 1_700_000_000_123, programLabel: 'Claude Code', connectionRef: 'c1', onDuty: true });
  const refused = [
    ['another orvik in the body', frame(body({ orvik_id: 'b' }))],
    ['payload is a list', { orvik_id: 'a', payload: [body()] }],
    ['data is a list', frame([body()])],
    ['data was not JSON', frame('{"event_kind":')],
    ['unknown kind', frame(body({ event_kind: 'mood_changed' }))],
    ['unknown state', frame(body({ lifecycle_state: 'sleeping' }))],
  ];
  for (const [name, event] of refused) assert.equal(parseOrvikLifecycleEvent(event, 'a'), null, name);
  assert.equal(parseOrvikLifecycleEvent({ payload: { data: body() } }), null, 'no scope');
  assert.equal(parseOrvikLifecycleEvent({ orvik_id: 'a', payload: body({ orvik_id: 'a' }) })?.generation, 42,
    'a payload without data is read from itself');
  assert.equal(parseOrvikLifecycleEvent(frame(body({ occurred_at: -5 })), 'a').occurredAtMs, 0);
});

test('journal frames', () => {
  const jf = (over) => ({ orvik_id: 'a', payload: { data: { event_kind: 'journal_changed', generation: 3, entry_id: 'e',
    kind: 'note', occurred_at: -5, ...over } } });
  assert.deepEqual(parseJournalChangedEvent(jf({}), 'a'), { orvikId: 'a', generation: 3, entryId: 'e', kind: 'note',
    occurredAt: -5 });
  for (const over of [{ entry_id: '  ' }, { event_kind: 'orvik_lifecycle' }, { generation: 0 }, { orvik_id: 'z' }]) {
    assert.equal(parseJournalChangedEvent(jf(over), 'a'), null, JSON.stringify(over));
  }
});

test('the gate is per orvik and strictly increasing', () => {
  const gate = createGenerationGate();
  assert.equal(gate.accept('a', 5), true);
  assert.equal(gate.accept('a', 5), false);
  assert.equal(gate.accept('b', 1), true, 'another orvik is never refused by a');
  assert.equal(gate.accept('', 9), false);
  assert.equal(gate.accept('a', 4), false);
  assert.equal(gate.current(' a '), 5);
  gate.forget('a');
  assert.equal(gate.accept('a', 2), true);
});

test('the log keeps 5 and 7, refuses 6 and a replay, and caps per orvik', () => {
  const log = createOrvikLifecycleLog();
  const at = (generation) => parseOrvikLifecycleEvent(frame(body({ generation })), 'a');
  assert.equal(log.record(at(5)), true);
  assert.equal(log.record(at(7)), true);
  assert.equal(log.record(at(6)), false);
  assert.equal(log.record(at(7)), false);
  assert.deepEqual(log.eventsFor('a').map((e) => e.generation), [5, 7]);
  assert.equal(log.states().a.eventId, 'a:binding_changed:agent_session_attached:7');
  for (let g = 8; g <= 48; g += 1) log.record(at(g));
  assert.equal(log.eventsFor('a').length, 40);
  assert.equal(log.eventsFor('a')[0].generation, 9);
  assert.equal(log.generationFor('a'), 48);
  const limits = [[0, 40], ['x', 40], [2.7, 2], [-3, 1]];
  for (const [limit, cap] of limits) {
    const small = createOrvikLifecycleLog({ limit });
    for (let g = 1; g <= 45; g += 1) small.record(at(g));
    assert.equal(small.eventsFor('a').length, cap, String(limit));
  }
  const copy = log.eventsFor('a');
  copy.pop();
  assert.equal(log.eventsFor('a').length, 40, 'callers get copies');
});

test('event ids keep both halves', () => {
  const binding = parseOrvikLifecycleEvent(frame(body({ generation: 3 })), 'a');
  const duty = parseOrvikLifecycleEvent(frame(body({ generation: 3, event_kind: 'duty_changed' })), 'a');
  assert.notEqual(orvikLifecycleEventId(binding), orvikLifecycleEventId(duty));
  assert.equal(orvikLifecycleEventId(null), '');
});

test('Direct line sentences', () => {
  const entry = (state, programLabel = 'Codex', orvikId = 'a') => ({ state, programLabel, orvikId });
  const cases = [
    [entry('on_duty'), { displayName: 'Ann' }, 'Codex is working as Ann · Connected'],
    [entry('agent_session_resumed'), { displayName: 'Ann' }, 'Codex reconnected to Ann · Connected'],
    [entry('unbound'), {}, 'Codex disconnected from a · Disconnected'],
    [entry('on_duty', ''), { displayName: 'Ann' },
      'An AI app is working as Ann · Connected · Agent program not identified'],
    [entry('stand_down', 'Codex', ''), {}, 'Codex disconnected from this ORvik · Disconnected'],
    [entry('napping'), {}, ''],
  ];
  for (const [e, options, expected] of cases) assert.equal(orvikLifecycleLine(e, options), expected);
});

test('merging receipts keeps the Direct line rows first on equal times', () => {
  const rows = [{ id: 'n1', created_at: 100, body: 'hello' }, { id: 'n2', created_at: 300 }];
  const receipts = [
    { orvikId: 'a', eventKind: 'binding_changed', state: 'agent_session_attached', generation: 1, occurredAtMs: 100_999,
      programLabel: 'Codex', eventId: 'r1' },
    { orvikId: 'a', eventKind: 'duty_changed', state: 'mystery', generation: 2, occurredAtMs: 50_000, eventId: 'r2' },
    { orvikId: 'a', eventKind: 'duty_changed', state: 'stand_down', generation: 3, occurredAtMs: 200_000,
      programLabel: 'Codex', eventId: 'r3' },
  ];
  const merged = mergeDirectLineTimeline(rows, receipts, { displayName: 'Ann' });
  assert.deepEqual(merged.map((r) => r.id || r.eventId), ['n1', 'r1', 'r3', 'n2']);
  assert.deepEqual(merged[1], { id: '', eventId: 'r1', direction: 'system', kind: 'lifecycle',
    body: 'Codex connected to Ann · Connected', created_at: 100, delivery: '', source: 'lifecycle_event' });
  assert.deepEqual(mergeDirectLineTimeline(), []);
});
