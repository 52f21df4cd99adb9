// The offline holding line: states, sentences and the per-orvik reader.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createOfflineHoldingReader, OFFLINE_HOLDING_LABEL, offlineHoldingState, offlineHoldingView,
} from '../src/roster/offline-holding-model.js';

test('only a well-formed answer reads as on or off', () => {
  const cases = [
    [{ status: 'ok', enabled: true }, 'on'],
    [{ status: 'ok', enabled: false, message: 'ignored' }, 'off'],
    [{ status: 'ok', enabled: 'true' }, 'unknown'],
    [{ status: 'ok' }, 'unknown'],
    [{ status: 'error', enabled: false }, 'unknown'],
    [{ status: 'OK', enabled: true }, 'unknown'],
    [null, 'unknown'],
    ['ok', 'unknown'],
  ];
  for (const [payload, state] of cases) assert.equal(offlineHoldingState(payload), state, JSON.stringify(payload));
});

test('sentences name the orvik, or this ORvik without a codename', () => {
  const settled = (payload) => ({ payload, error: false, at: 1, loading: null });
  const cases = [
    [settled({ status: 'ok', enabled: true }), ' Wren ', 'on',
      "Holding setting is on. Where the service offers holding, it can keep Wren's messages for up to 3 days while "
      + 'the contact is offline; otherwise your device retries them for a few days while it stays online. '
      + 'Tell Wren to change it.'],
    [settled({ status: 'ok', enabled: false }), '', 'off',
      'Holding setting is off. The service holds none of the messages this ORvik sends, except in a group hosted by '
      + "someone else, where the host's ORvik forwards this ORvik's group messages under its own setting. If a contact "
      + "is offline, your device retries this ORvik's one-to-one messages for a few days while it stays online. "
      + 'Tell this ORvik to change it.'],
    [{ payload: null, error: true, at: 1, loading: null }, '  ', 'unknown',
      "Couldn't check this setting just now; it will show here once this ORvik answers."],
    [settled({ status: 'ok', enabled: 1 }), 'Wren', 'unknown',
      "Couldn't check this setting just now; it will show here once Wren answers."],
    [null, 'Wren', 'checking', 'Checking…'],
    [settled(null), 'Wren', 'unknown', "Couldn't check this setting just now; it will show here once Wren answers."],
    [{ payload: null, error: false, at: 0, loading: Promise.resolve() }, 'Wren', 'checking', 'Checking…'],
    // A re-read keeps showing what the last read said until it settles.
    [{ payload: null, error: true, at: 1, loading: Promise.resolve() }, 'Wren', 'unknown',
      "Couldn't check this setting just now; it will show here once Wren answers."],
    [{ payload: { status: 'ok', enabled: true }, error: false, at: 1, loading: Promise.resolve() }, undefined, 'on', null],
  ];
  for (const [entry, name, state, sentence] of cases) {
    const view = offlineHoldingView(entry, name);
    assert.equal(view.state, state, `${state} ${name}`);
    assert.equal(view.label, OFFLINE_HOLDING_LABEL);
    if (sentence) assert.equal(view.sentence, sentence);
    else assert.match(view.sentence, /this ORvik's messages/);
  }
});

test('the reader reads once a minute, at once when forced, one read at a time', async () => {
  let clock = 1_000;
  const answers = [];
  const calls = [];
  const settled = [];
  const read = (id) => {
    calls.push(id);
    const next = answers.shift();
    return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
  };
  const reader = createOfflineHoldingReader(read, { ttlMs: 60_000, now: () => clock, onSettled: (id) => settled.push(id) });

  assert.equal(reader.load(''), undefined);
  answers.push({ status: 'ok', enabled: true });
  const first = reader.load('a');
  assert.equal(reader.load('a'), first, 'a second load shares the read in flight');
  assert.equal(offlineHoldingView(reader.entry('a'), 'A').state, 'checking');
  await first;
  assert.deepEqual(calls, ['a']);
  assert.deepEqual(settled, ['a']);
  assert.equal(offlineHoldingView(reader.entry('a'), 'A').state, 'on');

  clock += 59_000;
  assert.equal(reader.load('a'), undefined, 'a paint within the minute reads nothing');
  assert.deepEqual(calls, ['a']);

  answers.push(new Error('offline holding status needs the desktop app'));
  await reader.load('a', true);
  assert.deepEqual(calls, ['a', 'a']);
  assert.deepEqual({ payload: reader.entry('a').payload, error: reader.entry('a').error }, { payload: null, error: true });
  assert.equal(offlineHoldingView(reader.entry('a'), 'A').state, 'unknown', 'a failure is never on or off');

  clock += 60_000;
  answers.push({ status: 'ok', enabled: false });
  await reader.load('a');
  assert.equal(offlineHoldingView(reader.entry('a'), 'A').state, 'off');
  assert.equal(reader.entry('b'), null);
});
