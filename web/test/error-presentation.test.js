// What the owner reads when something fails, and what goes to the log
// instead. Raw detail must never reach the screen; secrets must never reach
// the log.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  presentError, presentServiceAlert, presentReadFailure, presentCaughtError, caughtErrorText, normalizeReadFailure,
  setDiagnosticsSink, validateTaskDraft, redactSecrets, DEFAULT_ERROR_FALLBACK, SERVICE_ALERT_FALLBACK,
} from '../src/core/error-presentation.js';

let sink;
beforeEach(() => {
  sink = [];
  setDiagnosticsSink((surface, line) => sink.push([surface, line]));
});
afterEach(() => setDiagnosticsSink(null));

test('internal detail is masked and logged; plain sentences pass', () => {
  const masked = [
    'Failed to connect: ECONNREFUSED',
    'ERROR while reading',
    'could not open /Users/ann/notes.txt',
    'open failed: file:/home/ann/notes.txt',
    'path=/home/ann/.local/share/x',
    'daemon socket closed',
    'request id 123e4567-e89b-12d3-a456-426614174000 failed',
    'HTTP 502 from upstream',
    'TypeError: x is not a function',
    'value was Some(3)',
    '[json.exception.type_error.302] nlohmann says no',
    'parse daemon response: [json.exception.parse_error.101] parse error at line 1, column 109: syntax error',
    "syntax error while parsing value - invalid string: missing closing quote; last read: '\"Ann'",
    'invalid type: string, expected u64',
    'C:\\Users\\ann',
    'rate-limited by peer',
    'recovery_required:not_acknowledged',
    'service_busy',
    // A daemon's list answer that did not parse, in the backend's own words.
    'parse contact_list result: the answer is not valid JSON at line 1, column 14',
    'parse group_members result: duplicate key',
    'parse quillmere-agentd read role templates response: the answer is not valid JSON at line 1, column 1',
    'the answer is not valid JSON at line 2, column 6',
    // A daemon run that ended on an uncaught exception.
    "terminate called after throwing an instance of 'std::runtime_error' what(): boom",
    'std::bad_alloc',
    'opened ~/x then /home/ann/notes.txt',
    'see file:///home/ann/notes.txt',
  ];
  for (const text of masked) {
    sink = [];
    assert.equal(presentError(text), DEFAULT_ERROR_FALLBACK, text);
    assert.deepEqual(sink, [['error', text]], text);
  }
  const shown = ['Connection refused', 'Error reading the list', 'Saved in /tmp', 'The ORvik is busy; try again.',
    'Back at 12:30.',
    // Ordinary sentences that only look like the masked shapes.
    'Chapter 3, last read: Tuesday.', 'Filed under work/home/travel.', 'That file is not valid JSON.',
    'Please parse the result: it is short.', 'Folders: Home/Projects.'];
  for (const text of shown) {
    sink = [];
    assert.equal(presentError(text), text, text);
    assert.deepEqual(sink, [], text);
  }
});

// The failure texts the backend's daemon link hands up as they stand: the
// exchange, the stream's opening and the tool answer's unwrapping.
test('the daemon link\'s own failure texts are masked and logged, look-alike sentences pass', () => {
  const masked = [
    'daemon response had no HTTP body',
    'invalid HTTP status line: "HTTP/1.1"',
    'invalid HTTP status: invalid digit found in string',
    'invalid HTTP status: number too large to fit in target type',
    'ORvik has no tcp endpoint',
    'invalid local TCP endpoint "localhost:x"',
    'connect failed (ConnectionRefused): Connection refused',
    'configure failed (InvalidInput): Invalid argument',
    'connect failed (TimedOut, port vacant): connection timed out',
    'set TCP read timeout: Invalid argument',
    'skill_catalog returned no content',
    'skill_catalog returned no text content',
    'skill_catalog returned a non-object response',
    'tool call failed',
    'open event stream: connect failed (NotFound): entity not found',
    'read event headers: Connection reset by peer',
    'read event stream: Connection reset by peer',
    'liveness probe failed: timed out',
  ];
  for (const text of masked) {
    sink = [];
    assert.equal(presentError(text), DEFAULT_ERROR_FALLBACK, text);
    assert.deepEqual(sink, [['error', text]], text);
    assert.equal(presentCaughtError(new Error(text), 'Could not read.'), 'Could not read.', text);
  }
  const shown = ['Connection refused', 'The skill catalog is being rebuilt. Try again in a minute.',
    'Your request failed (twice): try later.', 'The letter returned no content we could use.',
    'That tool call failed on the other side; ask them to check.', 'The HTTP address is not allowed here.'];
  for (const text of shown) {
    sink = [];
    assert.equal(presentError(text), text, text);
    assert.deepEqual(sink, [], text);
  }
});

test('presentError of the offline text gives the offline sentence', () => {
  assert.equal(presentError('Failed to connect: ECONNREFUSED'), "That ORvik is offline or can't be reached right now.");
  assert.deepEqual(sink, [['error', 'Failed to connect: ECONNREFUSED']]);
});

test('lengths: 160 code points shown, 1,024 characters logged', () => {
  assert.equal(presentError('a'.repeat(300)), 'a'.repeat(160));
  const emoji = '😀'.repeat(200);
  const shown = presentError(emoji);
  assert.equal(Array.from(shown).length, 160);
  assert.ok(Array.from(shown).every((c) => c === '😀'));
  presentError(`ENOENT ${'x'.repeat(2000)}`);
  assert.equal(sink.at(-1)[1].length, 1024);
});

test('empty and whitespace-only messages', () => {
  for (const value of ['', '   \n\t', null, undefined, false]) assert.equal(presentError(value), '');
  assert.equal(presentCaughtError('   '), "That didn't work. Try again.");
  assert.equal(presentReadFailure('   '), 'This information could not be read just now.');
});

test('presentServiceAlert uses its own fallback and surface', () => {
  assert.equal(presentServiceAlert('sqlite busy'), SERVICE_ALERT_FALLBACK);
  assert.deepEqual(sink, [['service-alert', 'sqlite busy']]);
});

test('rate-limited read failures', () => {
  const cases = [
    [1, 'This ORvik is busy. Please wait 1 second.'],
    [7, 'This ORvik is busy. Please wait 7 seconds.'],
    [0, 'This ORvik is busy. Please wait 0 seconds.'],
    [-1, 'This ORvik is busy. Please try again in a moment.'],
    [1.5, 'This ORvik is busy. Please try again in a moment.'],
    ['3', 'This ORvik is busy. Please try again in a moment.'],
  ];
  for (const [wait, expected] of cases) {
    sink = [];
    const failure = { kind: 'rejected', code: 'rate_limited', wait_seconds: wait, legacy_message: 'Retry after 9s',
      typed_message: '' };
    assert.equal(presentReadFailure(failure), expected, String(wait));
    assert.deepEqual(sink, [['read', 'Retry after 9s']], 'the replaced text is logged');
  }
});

test('a typed message replaces the legacy one on screen and the legacy one is logged', () => {
  const failure = { kind: 'rejected', legacy_message: 'contact c-1 not found', typed_message: 'That contact is gone.' };
  assert.equal(presentReadFailure(failure), 'That contact is gone.');
  assert.deepEqual(sink, [['read', 'contact c-1 not found']]);
});

test('normalizeReadFailure fields', () => {
  const cases = [
    ['plain text', 'gone  away', { kind: 'legacy', code: null, legacy_message: 'gone away', typed_message: '',
      data: null, wait_seconds: null, provenance: null }],
    ['typed failure', { kind: 'malformed', code: 'x', legacy_message: 'L', typed_message: 'T', data: [1],
      wait_seconds: 2, provenance: 'transport' },
    { kind: 'malformed', code: 'x', legacy_message: 'L', typed_message: 'T', data: [1], wait_seconds: 2,
      provenance: 'transport' }],
    ['error object', new Error('broken pipe'), { kind: 'legacy', code: null, legacy_message: 'broken pipe',
      typed_message: '', data: null, wait_seconds: null, provenance: null }],
    ['bad fields', { code: 5, wait_seconds: -2, provenance: 'elsewhere', message: 'm' },
      { kind: 'legacy', code: null, legacy_message: 'm', typed_message: '', data: null, wait_seconds: null,
        provenance: null }],
  ];
  for (const [name, value, expected] of cases) assert.deepEqual(normalizeReadFailure(value), expected, name);
});

test('caught errors: person-facing fields win, machine words never show', () => {
  const withCause = new Error('ENOENT: no such file or directory');
  withCause.cause = { user_message: 'The file was moved.' };
  const cyclic = { error: null };
  cyclic.error = cyclic;
  const throwing = {};
  Object.defineProperty(throwing, 'message', { get() { throw new Error('boom'); } });
  const cases = [
    ['cause user_message', withCause, 'The file was moved.'],
    ['object Object text', { message: '[object Object]' }, "That didn't work. Try again."],
    ['snake-case reason', { reason: 'quota_exceeded' }, "That didn't work. Try again."],
    ['token-like reason', { reason: 'E.x:1' }, "That didn't work. Try again."],
    ['nested error message', { error: { message: 'The room is full.' } }, 'The room is full.'],
    ['cycle ends', cyclic, "That didn't work. Try again."],
    ['throwing getter', throwing, "That didn't work. Try again."],
    ['internal message', new Error('socket hang up'), "That didn't work. Try again."],
    ['typed read failure', { legacy_message: 'x', code: 'rate_limited', wait_seconds: 2 },
      'This ORvik is busy. Please wait 2 seconds.'],
  ];
  for (const [name, value, expected] of cases) assert.equal(presentCaughtError(value), expected, name);
  assert.equal(caughtErrorText({ detail: 'Plain words here' }), 'Plain words here');
});

test('a broken sink never breaks presentation', () => {
  setDiagnosticsSink(() => {
    throw new Error('log gone');
  });
  assert.equal(presentError('EACCES'), DEFAULT_ERROR_FALLBACK);
  setDiagnosticsSink('not a function');
  assert.equal(presentError('EACCES'), DEFAULT_ERROR_FALLBACK);
});

test('secrets are cut out of logged lines', () => {
  const cases = [
    ['auth failed: token=abc.def password: hunter2', 'auth failed: token=[redacted] password: [redacted]'],
    ['{"ipc_token":"s3cr3t","name":"x"}', '{"ipc_token":"[redacted]","name":"x"}'],
    ['Authorization: Bearer AbC123', 'Authorization: Bearer [redacted]'],
    ['GET /pair?pairing_code=123456&x=1', 'GET /pair?pairing_code=[redacted]&x=1'],
    ['connect_code: QX-7781 refused', 'connect_code: [redacted] refused'],
    [`read failed for ${'ab12'.repeat(16)} at step 3`, 'read failed for [redacted] at step 3'],
    ['short hex deadbeef stays', 'short hex deadbeef stays'],
    ['no secrets in this line', 'no secrets in this line'],
  ];
  for (const [raw, expected] of cases) assert.equal(redactSecrets(raw), expected, raw);
  presentError('token=abcdef rejected by ipc');
  assert.deepEqual(sink, [['error', 'token=[redacted] rejected by ipc']]);
});

test('validateTaskDraft', () => {
  const cases = [
    [{ pending: true, hasTeammate: false, body: '' }, { ok: false, reason: 'sending', hint: 'Sending…' }],
    [{ hasTeammate: false, body: 'do it' }, { ok: false, reason: 'no-teammate', hint: 'Choose an ORvik first.' }],
    [{ hasTeammate: true, body: '   ' }, { ok: false, reason: 'empty', hint: 'Describe one task before sending.' }],
    [{ hasTeammate: true, body: 'do it' }, { ok: true, reason: '', hint: '' }],
    [undefined, { ok: false, reason: 'no-teammate', hint: 'Choose an ORvik first.' }],
  ];
  for (const [input, expected] of cases) assert.deepEqual(validateTaskDraft(input), expected);
});
