// The account adapter: what each method sends, how every answer is read
// again into its fixed shape, and how any failure becomes the safe error.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createOfficialAccountApi, safeAccountError } from '../src/devices/official-account-api.js';

const SAFE_KEYS = ['pending_challenge', 'sign_in_again', 'merged_by_phone', 'code', 'retry_after_secs',
  'resets_at_unix_secs', 'close_outcome'];
const QUOTA = { limit_bytes: 100, committed_bytes: 30, reserved_bytes: 10, available_bytes: 60, quota_generation: 4,
  policy_revision: 2, scheduled_change: null, last_change: null };
const snapshot = (fields = {}) => ({ state: 'active', masked_email: 'o***@example.com', server_unix_secs: 1_700_000_000,
  utc_day: 19_675, resets_at_unix_secs: 1_700_006_400, daily_limit_points: 10, debited_points: 1,
  allocated_to_connections_points: 0, waiting_position: null, password_set: true, error: null, send_quota: QUOTA,
  pending_challenge: false, sign_in_again: false, ...fields });
const DEVICE = { device_ref: 'd-1', created_at_unix_secs: 1, last_used_at_unix_secs: 2, expires_at_unix_secs: 3,
  is_current: true, let_in_by_you: false, join_ref: 'j-1' };

// An adapter whose account transport answers `answer` and records what it was sent.
function adapter(answer) {
  const sent = [];
  const api = createOfficialAccountApi(async (operation, input) => {
    sent.push({ operation, input });
    if (answer instanceof Function) return answer();
    return structuredClone(answer);
  }, async () => structuredClone(answer));
  return { api, sent };
}

const failure = async (promise) => {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('resolved where a rejection was expected');
};

afterEach(() => {
  delete globalThis.window;
  delete globalThis.QuillmereShell;
});

test('the safe error always has its seven keys, whatever was thrown', () => {
  const cases = [
    { value: 'boom', expected: { code: 'service_unavailable' } },
    { value: undefined, expected: { code: 'service_unavailable' } },
    { value: new Error('bridge down'), expected: { code: 'service_unavailable' } },
    { value: { error: { code: 'rate_limited', retry_after_secs: 30, resets_at_unix_secs: -1 } },
      expected: { code: 'rate_limited', retry_after_secs: 30 } },
    { value: { pending_challenge: true, error: { code: 'invalid_proof', sign_in_again: false } },
      expected: { pending_challenge: true, sign_in_again: false, code: 'invalid_proof' } },
    { value: { error: { code: 'service_unavailable' }, close_outcome: 'unknown', merged_by_phone: 'yes' },
      expected: { code: 'service_unavailable', close_outcome: 'unknown' } },
    { value: { code: 7, retry_after_secs: 2 ** 53 }, expected: { code: 'service_unavailable' } },
    { value: { state: 'failed', category: 'not_running', message: 'The local service is not running.' },
      expected: { code: 'service_unavailable' } },
  ];
  for (const one of cases) {
    const safe = safeAccountError(one.value);
    assert.deepEqual(Object.keys(safe), SAFE_KEYS, String(one.value));
    const nulls = Object.fromEntries(SAFE_KEYS.map((key) => [key, null]));
    assert.deepEqual(safe, { ...nulls, ...one.expected }, JSON.stringify(one.value));
  }
});

test('a snapshot is read again into its shape; what does not hold is dropped or refused', async () => {
  const notice = { notice_ref: 'n-1', kind: 'raised', recorded_at_unix_secs: 1, effective_utc_day: 19_675,
    limit_bytes_before: 50, limit_bytes_after: 100, quota_generation: 4 };
  const cases = [
    { name: 'a waiting place while active', answer: snapshot({ waiting_position: 3 }), check: (s) => s.waiting_position === null },
    { name: 'a waiting place while waitlisted', answer: snapshot({ state: 'waitlisted', waiting_position: 3 }),
      check: (s) => s.waiting_position === 3 && s.send_quota === null },
    { name: 'a password without an address', answer: snapshot({ masked_email: null }),
      check: (s) => s.password_set === false },
    { name: 'a change of an unknown kind', answer: snapshot({ send_quota: { ...QUOTA, last_change: { ...notice, kind: 'grown' } } }),
      check: (s) => s.send_quota === null && s.state === 'active' && s.debited_points === 1 },
    { name: 'a known change', answer: snapshot({ send_quota: { ...QUOTA, last_change: notice } }),
      check: (s) => s.send_quota.last_change.kind === 'raised' },
    { name: 'a kept error and extra keys', answer: snapshot({ error: { code: 'revoked' }, plan: 'gold', merged_by_phone: true }),
      check: (s) => s.error.code === 'revoked' && !('plan' in s) && s.merged_by_phone === true },
    { name: 'no facts sent', answer: snapshot({ pending_challenge: 'true', sign_in_again: undefined }),
      check: (s) => s.pending_challenge === false && s.sign_in_again === false && s.merged_by_phone === null },
  ];
  for (const one of cases) {
    const { api } = adapter(one.answer);
    const read = await api.status();
    assert.ok(one.check(read), `${one.name}: ${JSON.stringify(read)}`);
    assert.deepEqual(Object.keys(read), ['pending_challenge', 'sign_in_again', 'merged_by_phone', 'state', 'masked_email',
      'server_unix_secs', 'utc_day', 'resets_at_unix_secs', 'daily_limit_points', 'debited_points',
      'allocated_to_connections_points', 'waiting_position', 'password_set', 'error', 'send_quota'], one.name);
  }
  const refused = [
    [snapshot({ state: 'paused' }), 'service_unavailable'],
    [snapshot({ utc_day: -1 }), 'service_unavailable'],
    [snapshot({ debited_points: 1.5 }), 'service_unavailable'],
    [[], 'service_unavailable'],
    [null, 'service_unavailable'],
    // An error without a state is the command's failure, told as such.
    [{ error: { code: 'revoked' } }, 'revoked'],
  ];
  for (const [answer, code] of refused) {
    assert.equal((await failure(adapter(answer).api.refresh())).code, code, JSON.stringify(answer));
  }
});

test('sign-in starts, devices and completions have their own shapes', async () => {
  const started = { outcome: 'started', expires_at_unix_secs: 10, retry_after_secs: 60, next_request_at_unix_secs: 5,
    pending_challenge: true };
  assert.deepEqual(await adapter(started).api.start({ email: 'a@b.c' }), { pending_challenge: true, sign_in_again: false,
    merged_by_phone: null, outcome: 'started', expires_at_unix_secs: 10, retry_after_secs: 60, next_request_at_unix_secs: 5 });
  assert.deepEqual(await adapter({ outcome: 'refused', reason: 'daily_limit', retry_after_secs: -1 }).api.startClose({ email: 'a@b.c' }),
    { pending_challenge: false, sign_in_again: false, merged_by_phone: null, outcome: 'refused', reason: 'daily_limit',
      retry_after_secs: null, resets_at_unix_secs: null });
  assert.equal((await failure(adapter({ outcome: 'refused', reason: '' }).api.start({ email: 'x' }))).code, 'service_unavailable');

  const list = { server_unix_secs: 9, devices: [DEVICE], you_can_remove_others: true, notice_scope: 'a'.repeat(32) };
  const devices = await adapter(list).api.devices();
  assert.deepEqual(devices.devices, [{ device_ref: 'd-1', created_at_unix_secs: 1, last_used_at_unix_secs: 2,
    expires_at_unix_secs: 3, is_current: true, let_in_by_you: false }], 'join_ref never reaches the panel');
  assert.equal(devices.notice_scope, 'a'.repeat(32));
  for (const scope of ['A'.repeat(32), 'a'.repeat(64), 7]) {
    assert.equal((await adapter({ ...list, notice_scope: scope }).api.devices()).notice_scope, null, String(scope));
  }
  const { let_in_by_you: _, ...withoutLetIn } = DEVICE;
  assert.equal((await failure(adapter({ ...list, devices: [DEVICE, withoutLetIn] }).api.devices())).code,
    'service_unavailable');

  assert.deepEqual(await adapter({ completed: true }).api.logout(),
    { pending_challenge: false, sign_in_again: false, merged_by_phone: null, completed: true });
  assert.equal((await failure(adapter({ completed: 'true' }).api.revoke({ device_ref: 'd-1' }))).code, 'service_unavailable');
  const closing = await failure(adapter(() => {
    throw { error: { code: 'service_unavailable' }, close_outcome: 'unknown' };
  }).api.close({ email_reverification: '123456' }));
  assert.equal(closing.close_outcome, 'unknown');
});

test('each method sends its operation with exactly its input keys', async () => {
  const { api, sent } = adapter(snapshot());
  await api.status();
  await api.verify({ code: '123456', extra: 'x' });
  await api.passwordSignIn({ email: 'a@b.c', password: 'pw' });
  await api.passwordSet({ new_password: 'n', current_password: '' });
  await api.passwordSet({ new_password: 'n', current_password: 'old' });
  await api.passwordRemove();
  await api.waitlistJoin({ anything: 1 });
  assert.deepEqual(sent, [
    { operation: 'status', input: {} },
    { operation: 'verify', input: { code: '123456' } },
    { operation: 'passwordSignIn', input: { email: 'a@b.c', password: 'pw' } },
    { operation: 'passwordSet', input: { new_password: 'n' } },
    { operation: 'passwordSet', input: { new_password: 'n', current_password: 'old' } },
    { operation: 'passwordRemove', input: {} },
    { operation: 'waitlistJoin', input: {} },
  ]);
  assert.ok(Object.isFrozen(api));
  assert.deepEqual(Object.keys(api).sort(), ['close', 'devices', 'entitlement', 'logout', 'passwordRemove', 'passwordSet',
    'passwordSignIn', 'refresh', 'revoke', 'start', 'startClose', 'status', 'verify', 'waitlistExit', 'waitlistJoin']);
});

test('the entitlement keeps only its own facts', async () => {
  const { api } = adapter({ state: 'premium', turn_relay: true, next_step: '   ', daily_send_limit_bytes: -1,
    resets_at_unix_secs: 1_700_000_000, runtime_acquisition: { state: 'available' } });
  assert.deepEqual(await api.entitlement(), { state: 'unknown', turn_relay: true, relay_file_fallback: null,
    guest_service_open: null, daily_send_limit_bytes: null, resets_at_unix_secs: 1_700_000_000, read_at_unix_secs: null,
    next_step: null });
  const stopped = createOfficialAccountApi(undefined, async () => {
    throw { state: 'failed', category: 'not_running', message: 'The local service is not running.' };
  });
  assert.equal((await failure(stopped.entitlement())).code, 'service_unavailable');
});

test('without the shell command interface every method fails unavailable and sends nothing', async () => {
  const invoked = [];
  globalThis.window = { QuillmereShell: { core: { call: (...args) => invoked.push(args) } } };
  const api = createOfficialAccountApi();
  for (const method of Object.keys(api)) {
    const error = await failure(api[method]({ email: 'a@b.c', code: '1', new_password: 'n' }));
    assert.equal(error.code, 'service_unavailable', method);
    assert.equal(error.pending_challenge, null, method);
  }
  assert.deepEqual(invoked, []);

  globalThis.window = { QuillmereShell: { core: { invoke: async (command, args) => {
    invoked.push([command, args]);
    return command === 'desktop_official_account' ? snapshot() : { state: 'guest' };
  } } } };
  await createOfficialAccountApi().status();
  await createOfficialAccountApi().entitlement();
  assert.deepEqual(invoked, [['desktop_official_account', { operation: 'status', input: {} }],
    ['desktop_official_account_entitlement', undefined]]);
});
