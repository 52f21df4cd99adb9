// The one reading of an owner-route answer, the Focus write record, and the
// value readers every owner-route model shares.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  focusAnswer, focusCardRefusalRecord, focusSameHandle, focusWriteGeneration, focusWriteNotSent, focusWriteRecord,
  focusWriteStatus,
} from '../src/focus/focus-dto-adapter.js';
import { bool, countWord, instant, oneOf, plainObject, text, u32 } from '../src/focus/focus-projection-model.js';

test('an owner-route answer reads as ok, unsupported, refused or lost', () => {
  const cases = [
    [{ route_missing: true, outcome: 'answered', data: {} }, { kind: 'unsupported' }],
    [{ outcome: 'answered', data: null }, { kind: 'ok', data: null }],
    [{ outcome: 'answered', data: { a: 1 } }, { kind: 'ok', data: { a: 1 } }],
    [{ outcome: 'answered' }, { kind: 'lost' }],
    [{ outcome: 'answered', data: [1] }, { kind: 'lost' }],
    [{ outcome: 'answered', data: 'x' }, { kind: 'lost' }],
    [{ outcome: 'refused', code: 'focus_version_conflict' }, { kind: 'refused', code: 'focus_version_conflict' }],
    [{ outcome: 'conflict', code: 'collaboration_full' }, { kind: 'refused', code: '' }],
    [{ outcome: 'refused', code: 'focus_Bad' }, { kind: 'refused', code: '' }],
    [{ outcome: 'refused', code: 7 }, { kind: 'refused', code: '' }],
    [{ outcome: 'transport_lost', error: 'x' }, { kind: 'lost' }],
    [{ outcome: 'weird' }, { kind: 'lost' }],
    [null, { kind: 'lost' }], [[], { kind: 'lost' }], ['answered', { kind: 'lost' }],
  ];
  for (const [answer, reading] of cases) {
    const read = focusAnswer(answer);
    assert.deepEqual({ ...read }, reading, JSON.stringify(answer));
    assert.ok(Object.isFrozen(read));
  }
});

test('a Focus write settles into its four facts', () => {
  const facts = (r) => [r.outcome, r.effect, r.provenance, r.retryPermission, r.failure?.code ?? null];
  const cases = [
    [{ outcome: 'answered', data: { generation: 5 } }, ['succeeded', 'applied', 'handler', 'none', null]],
    [{ route_missing: true }, ['rejected', 'none', 'handler', 'none', 'focus_requires_update']],
    [{ outcome: 'refused', code: 'focus_stale' }, ['rejected', 'none', 'handler', 'none', 'focus_stale']],
    [{ outcome: 'refused', code: 'nope' }, ['rejected', 'none', 'handler', 'none', '']],
    [{ outcome: 'transport_lost' }, ['unknown', 'unknown', 'transport', 'readback_only', null]],
  ];
  for (const [answer, expected] of cases) {
    assert.deepEqual(facts(focusWriteRecord(answer)), expected, JSON.stringify(answer));
    assert.deepEqual(facts(focusCardRefusalRecord(answer, 'ignored')), expected);
  }
  assert.deepEqual(facts(focusWriteNotSent()), ['failed', 'none', 'bridge', 'manual', null]);
  assert.equal(focusWriteGeneration({ outcome: 'answered', data: { generation: 5 } }), 5);
  assert.equal(focusWriteGeneration({ outcome: 'answered', data: { generation: -1 } }), null);
  assert.equal(focusWriteGeneration({ outcome: 'refused' }), null);
  assert.equal(focusWriteStatus({}), null);
});

test('a control write is settled, superseded or pending against the latest read', () => {
  const lost = focusWriteRecord({ outcome: 'transport_lost' });
  const answered = focusWriteRecord({ outcome: 'answered', data: { generation: 5 } });
  const write = (record, answerGeneration = null, intent = 'pause') => ({ intent, record, sentAtGeneration: 4, answerGeneration });
  const read = (state, generation) => ({ kind: 'focus', projection: { state, state_generation: generation } });
  const cases = [
    ['lost pause, read at 5 not paused', write(lost), read('active', 5), 'superseded'],
    ['lost pause, read still at 4', write(lost), read('active', 4), 'pending'],
    ['lost pause, read shows paused', write(lost), read('paused', 5), 'settled'],
    ['answered pause, its own generation not yet shown', write(answered, 5), read('active', 5), 'pending'],
    ['answered pause, a later generation without it', write(answered, 5), read('active', 6), 'superseded'],
    ['refused stop settles at once', write(focusWriteRecord({ outcome: 'refused', code: 'focus_x' }), null, 'stop'),
      read('active', 4), 'settled'],
    ['not sent stays until the plan moves', write(focusWriteNotSent()), read('active', 4), 'pending'],
    ['in flight', write({ inFlight: true }), read('paused', 9), 'pending'],
  ];
  for (const [name, w, r, status] of cases) assert.equal(focusWriteStatus({ write: w, read: r })?.status, status, name);
  const settled = focusWriteStatus({ write: write(lost), read: read('paused', 5) });
  assert.equal(settled.generation, 5);
  assert.equal(focusWriteStatus({ write: write(lost, null, 'shrink'), read: read('paused', 5) }), null);
  const pending = focusWriteStatus({ write: write(answered, 5), read: read('active', 5) });
  assert.equal(pending.view.keysLive, false, 'the keys stay off until a read shows the write');
});

test('handles and values', () => {
  assert.equal(focusSameHandle({ a: 1, b: 'x' }, { b: 'x', a: 1 }), true);
  assert.equal(focusSameHandle({ a: 1 }, { a: 1, b: undefined }), false);
  assert.equal(focusSameHandle({ a: 1 }, null), false);
  assert.equal(text('  a\n\t b '), 'a b');
  assert.equal(text(5), '');
  assert.equal(u32(4294967295), 4294967295);
  assert.equal(u32(4294967296), null);
  assert.equal(instant(0), null);
  assert.equal(instant(1), 1);
  assert.equal(bool(0), null);
  assert.equal(oneOf(['a'], 'a'), 'a');
  assert.equal(oneOf(['a'], 'b'), null);
  assert.equal(plainObject([]), null);
  assert.equal(countWord(1, 'approval'), '1 approval');
  assert.equal(countWord(1024, 'approval'), '1,024 approvals');
  assert.equal(countWord(2, 'person', 'people'), '2 people');
});
