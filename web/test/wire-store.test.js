// A failed background read keeps the failure's sentence, whatever shape the
// backend gave it: a text, an error, a typed failure object. The object's
// text form ("[object Object]") must never reach the alert.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createProjectionStore } from '../src/core/projection-store.js';

const settle = async (rounds = 10) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

afterEach(() => {
  delete globalThis.window;
});

const FAILURES = [
  ['a runtime surface error', { category: 'not_running', message: "Quillmere's local service isn't running." },
    "Quillmere's local service isn't running."],
  ['a wrapped error', { error: { message: 'The registry could not be read.' } }, 'The registry could not be read.'],
  ['a typed read failure', { kind: 'malformed', code: 'bad_reply', legacy_message: 'The answer was cut short.',
    typed_message: '', provenance: 'bridge' }, 'The answer was cut short.'],
  ['a typed failure with its own sentence', { kind: 'typed', code: 'busy', legacy_message: 'busy: lane full',
    typed_message: 'This ORvik is busy.' }, 'This ORvik is busy.'],
  ['an object with nothing to say', { code: 42 }, 'This request could not be completed.'],
  ['a plain text', 'Snapshot unavailable.', 'Snapshot unavailable.'],
  ['an error', new Error('The socket closed.'), 'The socket closed.'],
];

test('a failed snapshot read keeps the failure sentence', async () => {
  for (const [name, failure, sentence] of FAILURES) {
    const published = [];
    const store = createProjectionStore({
      snapshotLoader: () => Promise.reject(failure),
      onChange: (payload) => published.push(payload),
    });
    await store.refresh();
    assert.equal(store.getError(), sentence, name);
    assert.equal(published.at(-1).error, sentence, name);
  }
});

test('a failed snapshot read after a good one keeps the roster and says why', async () => {
  let answer = () => Promise.resolve({ roster: [{ orvik_id: 'a' }] });
  const store = createProjectionStore({ snapshotLoader: () => answer() });
  await store.refresh();
  answer = () => Promise.reject({ category: 'unreachable', message: 'The local service did not answer.' });
  await store.refresh();
  assert.deepEqual(store.getSnapshot(), { roster: [{ orvik_id: 'a' }] });
  assert.equal(store.getError(), 'The local service did not answer.');
  answer = () => Promise.resolve({ roster: [] });
  await store.refresh();
  assert.equal(store.getError(), '', 'the next good read empties it');
});

test('a failed field office read keeps the failure sentence, alone and in a batch', async () => {
  const failure = { category: 'runtime_crash', message: 'The local service stopped while handling this request.' };
  globalThis.window = {
    QuillmereShell: { core: { invoke: (cmd) => (cmd === 'desktop_projection_field_office'
      ? Promise.reject(failure) : Promise.resolve({})) } },
  };
  let published = null;
  const store = createProjectionStore({ onChange: (payload) => { published = payload; } });
  assert.equal(await store.loadFieldOffice('a'), null);
  assert.equal(published.fieldErrors.a, failure.message);
  const summary = await store.loadFieldOfficesBatch(['b'], () => ({}));
  await settle();
  assert.equal(summary.errors.b, failure.message);
  assert.equal(published.fieldErrors.b, failure.message);
});
