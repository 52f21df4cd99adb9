// The account's words: durations, sign-in codes and passwords, refusals by
// request, saved errors, the panel state's title and detail, what a guest
// gets, and the daily sending allowance in megabytes with its notice key.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const words = await import('../src/core/official-account-words.js');
const model = await import('../src/core/official-account-model.js');

const NOW = 1_700_000_000;
const error = (code, fields = {}) => ({ code, retry_after_secs: null, resets_at_unix_secs: null, pending_challenge: false,
  sign_in_again: false, merged_by_phone: null, close_outcome: null, ...fields });

test('waitWords counts seconds, then minutes, then hours, rounding up', () => {
  const table = [[0, '1 second'], [-5, '1 second'], [1, '1 second'], [45, '45 seconds'], [119, '119 seconds'],
    [120, '2 minutes'], [121, '3 minutes'], [7_199, '120 minutes'], [7_200, '2 hours'], [7_201, '3 hours'],
    [1.5, '1 second']];
  for (const [seconds, text] of table) assert.equal(words.waitWords(seconds), text, String(seconds));
});

test('a typed code reads as eight ASCII digits; a password as 10 to 128 keyboard characters', () => {
  const codes = [['12345678', '12345678'], ['1234 5678', '12345678'], [' 1 2 3 4 5 6 7 8 ', '12345678'],
    ['1234-5678', '12345678'], ['12-34-5678', null], ['1234--5678', null], ['1234567', null], ['123456789', null],
    ['１２３４５６７８', null], ['١٢٣٤٥٦٧٨', null], ['', null], [null, null]];
  for (const [typed, code] of codes) assert.equal(words.loginCodeOrNull(typed), code, String(typed));
  const passwords = [['a'.repeat(9), false], ['a'.repeat(10), true], ['a b c d e!~', true], ['a'.repeat(128), true],
    ['a'.repeat(129), false], ['pässwörter-lang', false], ['line\nbreak12', false], [12345678901, false]];
  for (const [text, ok] of passwords) assert.equal(words.passwordAcceptable(text), ok, String(text));
});

test('a refusal is worded by its request: one code means different things at different requests', () => {
  const table = [
    ['passwordSet', error('service_unavailable', { retry_after_secs: 5 }), 'Quillmere is busy. Try again in a few seconds.'],
    ['passwordSet', error('service_unavailable'), 'Quillmere could not be reached. Check the network connection, then try again.'],
    ['status', error('local_vault_unavailable'), words.VAULT_UNUSABLE],
    ['refresh', error('recovery_required'), words.RECOVERING],
    ['start', error('waitlist_full'), words.SIGN_UP_FULL],
    ['verify', error('device_limit'), 'This account is signed in on 16 devices. Remove one in the device list, then try again.'],
    ['start', error('rate_limited'), 'Too many requests. Try again in 60 seconds.'],
    ['start', error('rate_limited', { retry_after_secs: 30 }), 'Too many requests. Try again in 30 seconds.'],
    ['start', error('invalid_request'), 'That is not an email address Quillmere can use. Check it for a typing mistake.'],
    ['verify', error('invalid_proof'), 'That code is not right.'],
    ['verify', error('rate_limited'), 'Too many requests. Try again in 60 seconds.'],
    ['verify', error('rate_limited', { resets_at_unix_secs: NOW + 7_200 }), 'Too many wrong codes today. Try again in 2 hours.'],
    ['passwordSignIn', error('waitlisted'), words.ACCOUNT_WAITS],
    ['verify', error('revoked'), words.ACCOUNT_UNUSABLE],
    ['verify', error('challenge_superseded'), 'A newer code was sent. Use the newest one.'],
    ['passwordSignIn', error('invalid_request'), words.REQUEST_NOT_ACCEPTED],
    ['passwordSignIn', error('invalid_proof'), 'Email or password is not right.'],
    ['passwordSignIn', error('rate_limited', { retry_after_secs: 10 }),
      'Too many attempts. Try again in 60 seconds, or sign in with an emailed code.'],
    ['passwordRemove', error('challenge_expired'), 'To change your password, sign in with an emailed code first, then try again.'],
    ['passwordSet', error('invalid_proof'), 'The current password is not right.'],
    ['passwordSet', error('invalid_request'), 'A password can be set after signing in with an email address.'],
    ['revoke', error('invalid_proof'), words.NOT_ACCEPTED],
    ['devices', error('expired'), words.NOT_SIGNED_IN],
    ['logout', error('quota_exhausted', { retry_after_secs: 300 }), 'Too many requests. Try again in 5 minutes.'],
    ['waitlistJoin', error('stale_day'), words.NOT_ACCEPTED],
  ];
  for (const [action, failure, text] of table) {
    assert.equal(words.refusalWords(action, failure, NOW), text, `${action} ${failure.code}`);
  }
});

test('a refused sign-in start names its wait only for a known reason with time left', () => {
  const sentence = words.START_REFUSALS.address_limit;
  assert.equal(words.startRefusedWords('address_limit', null, NOW + 90, NOW), `${sentence} You can ask again in 90 seconds.`);
  assert.equal(words.startRefusedWords('address_limit', 30, NOW - 5, NOW), sentence, 'a passed reset wins over the delay');
  assert.equal(words.startRefusedWords('daily_limit', 600, null, NOW),
    `${words.START_REFUSALS.daily_limit} You can ask again in 10 minutes.`);
  assert.equal(words.startRefusedWords('too_fast', 600, null, NOW), words.NOT_ACCEPTED);
});

test('times and saved errors never claim more than is known', () => {
  assert.equal(model.knownTime(0), false);
  assert.equal(model.knownTime(8_640_000_000_001), false);
  assert.equal(model.accountTime(0), 'Not yet known');
  assert.equal(model.accountCheckCaption(null, true), 'Saved reading time unknown');
  assert.match(model.accountCheckCaption(NOW, true), /^Checked [A-Z][a-z]{2} \d{1,2}, 2023, /);
  assert.match(model.accountCheckCaption(NOW, false), /^Last checked /);
  assert.match(model.accountRetryTime(NOW), /:\d\d:\d\d/, 'a retry time names its seconds');
  assert.equal(model.accountSavedErrorText({ code: 'revoked' }, null),
    "This computer's service access had been revoked (saved reading time unknown).");
  assert.equal(model.accountSavedErrorText({ code: 'revoked' }, NOW),
    `At or after the last check (${model.accountTime(NOW)}), this computer's service access had been revoked.`);
  assert.equal(model.accountSavedErrorText({ code: 'quota_exhausted' }, NOW), 'The service reported resource points used up.');
  assert.match(model.accountSavedErrorText({ code: 'stale_epoch' }, null), /^An account action could not be completed/);
});

test('the panel state, its title and detail, follow the first rule that matches', () => {
  const snap = (fields) => ({ state: 'active', masked_email: null, error: null, ...fields });
  const table = [
    [{ closedConfirmed: true, snapshot: null }, 'closed', 'Account closed'],
    [{ snapshot: null }, 'unknown', 'Account'],
    [{ snapshot: snap({ state: 'signed_out' }), signInAgain: true }, 'sign_in_again', 'Sign in again'],
    [{ snapshot: snap({ state: 'signed_out' }), entitlement: { state: 'none', next_step: 'Wait for the network.' } },
      'guest_unavailable', "Not connected to Quillmere's service"],
    [{ snapshot: snap({ state: 'signed_out' }) }, 'guest_pending', 'Using Quillmere without an account'],
    [{ snapshot: snap({ state: 'unavailable', masked_email: 'o***@x.org' }) }, 'unavailable', 'Service unavailable'],
    [{ snapshot: snap({ state: 'recovery_required' }) }, 'recovering', 'Service recovering'],
    [{ snapshot: snap({}) }, 'guest', 'Using Quillmere without an account'],
    [{ snapshot: snap({ state: 'suspended' }) }, 'suspended', 'Account suspended'],
    [{ snapshot: snap({ state: 'waitlisted' }) }, 'unavailable', 'Service unavailable'],
    [{ snapshot: snap({ masked_email: 'o***@x.org' }), mergedByPhone: true }, 'merged', "Using your phone's account"],
    [{ snapshot: snap({ masked_email: 'o***@x.org' }) }, 'signed_in', 'Signed in'],
    [{ snapshot: snap({ state: 'waitlisted', masked_email: 'o***@x.org' }) }, 'waiting', 'Waiting for a place'],
  ];
  for (const [view, state, title] of table) {
    const status = model.accountStatusView(view);
    assert.equal(status.state, state, JSON.stringify(view));
    assert.equal(status.title, title, state);
  }
  assert.equal(model.accountStatusView(table[3][0]).detail, 'Wait for the network. This computer tries again on its own.');
  const saved = { snapshot: snap({ masked_email: 'o***@x.org', error: { code: 'expired' } }) };
  assert.match(model.accountStatusView(saved).detail, /^Signed in, but this computer's last request/);
  assert.equal(model.accountStatusView({ ...saved, error: { code: 'rate_limited' } }).detail,
    "This computer uses Quillmere's service with your account.");
});

test('what a guest gets: nothing claimed on null facts, the closed line when the service is closed to guests', () => {
  assert.equal(model.guestIncludesView({ state: 'member' }), null);
  assert.deepEqual(model.guestIncludesView({ state: 'guest', guest_service_open: null, daily_send_limit_bytes: null,
    turn_relay: null, relay_file_fallback: null }), { includes: '', excludes: '', closed: '' });
  const open = model.guestIncludesView({ state: 'guest', daily_send_limit_bytes: 5_000_000, turn_relay: false });
  assert.match(open.includes, /^Without an account, Quillmere's service carries/);
  assert.match(open.excludes, /^Files and voice go only over a direct connection/);
  assert.match(model.guestIncludesView({ state: 'guest', guest_service_open: false }).closed, /^The official service is not/);
});

test('amounts in megabytes: steps of 0.01 MB below 1 MB and 0.1 MB above, rounded or floored, no trailing zeros', () => {
  const table = [[-1, false, 'Not yet known'], [1.5, false, 'Not yet known'], [0, false, '0 MB'],
    [9_999, false, 'less than 0.01 MB'], [9_999, true, 'less than 0.01 MB'], [10_000, false, '0.01 MB'],
    [15_000, false, '0.02 MB'], [15_000, true, '0.01 MB'], [999_999, false, '1 MB'], [999_999, true, '0.99 MB'],
    [1_000_000, false, '1 MB'], [1_234_567, false, '1.2 MB'], [2_500_000, false, '2.5 MB'],
    [1_234_560_000, false, '1,234.6 MB'], [1_999_999, true, '1.9 MB']];
  for (const [bytes, floor, text] of table) assert.equal(model.sendAmount(bytes, floor), text, `${bytes} ${floor}`);
});

const QUOTA = { limit_bytes: 100_000_000, committed_bytes: 30_000_000, reserved_bytes: 10_000_000,
  available_bytes: 60_000_000, quota_generation: 4, policy_revision: 2, scheduled_change: null, last_change: null };
const active = (quota = {}) => ({ state: 'active', masked_email: 'o***@x.org', server_unix_secs: NOW, utc_day: 19_675,
  resets_at_unix_secs: 19_676 * 86_400, daily_limit_points: 10, debited_points: 12, send_quota: { ...QUOTA, ...quota } });
const notice = (fields) => ({ notice_ref: 'notice_A1', kind: 'raised', recorded_at_unix_secs: NOW, effective_utc_day: 19_675,
  limit_bytes_before: 50_000_000, limit_bytes_after: 100_000_000, quota_generation: 4, ...fields });

test('the allowance view: what is left floored, what is held, a plan only when the notice does not name it', () => {
  const view = model.sendAllowanceView(active());
  assert.equal(view.available, '60 MB');
  assert.equal(view.terms, `Daily allowance 100 MB · Used 30 MB · Restores ${model.accountTime(19_676 * 86_400)}`);
  assert.match(view.held, /^Available already leaves out 10 MB held for sends in progress/);
  assert.equal(view.plan, '');
  const plan = { limit_bytes: 40_000_000, effective_utc_day: 19_677 };
  assert.match(model.sendAllowanceView(active({ scheduled_change: plan })).plan, /the daily sending allowance will be 40 MB\.$/);
  const named = model.sendAllowanceView(active({ scheduled_change: plan, last_change: notice({ kind: 'lowering_scheduled',
    limit_bytes_after: 40_000_000, effective_utc_day: 19_677 }) }));
  assert.equal(named.plan, '', 'the notice already names the plan');
  assert.match(named.notice, /^The daily sending allowance will change from 50 MB to 40 MB from /);
  assert.match(model.sendAllowanceView(active({ last_change: notice({ kind: 'reset' }) })).terms, /· Used since the restore 30 MB ·/);
  assert.equal(model.sendAllowanceView({ ...active(), state: 'waitlisted' }), null);
  assert.equal(model.sendAllowanceView({ ...active(), send_quota: null }), null);
  assert.equal(model.sendAllowancePreviewLine(active()),
    `Your daily sending allowance had 60 MB available at the last check (${model.accountTime(NOW)}).`);
  assert.equal(model.sendAllowancePreviewLine(null), '');
});

test('a notice key names the sign-in scope, a digest of the reference and the kind', () => {
  const scope = 'c615ca9a96883de0c69d7a6df725697a';
  assert.equal(model.sendAllowanceNoticeKey(active({ last_change: notice() }), scope), `${scope}:65cace40:raised`);
  assert.equal(model.sendAllowanceNoticeKey(active({ last_change: notice() }), null), null);
  assert.equal(model.sendAllowanceNoticeKey(active(), scope), null);
  assert.notEqual(model.sendAllowanceNoticeKey(active({ last_change: notice({ notice_ref: 'notice_Ā1' }) }), scope),
    model.sendAllowanceNoticeKey(active({ last_change: notice({ notice_ref: 'notice_\u00001' }) }), scope),
    'a code point above 255 is taken whole');
});

test('resource points: left never below zero, counts grouped', () => {
  assert.equal(model.accountPointsLeft(active()), 0);
  assert.equal(model.accountPointsLeft({ daily_limit_points: 1_500, debited_points: 20 }), 1_480);
  assert.equal(model.accountPointsLeft({ daily_limit_points: 1_500 }), null);
  assert.equal(model.accountNumber(1_234), '1,234');
  assert.equal(model.accountNumber(-1), 'Not yet known');
  assert.match(model.accountDailyReset(19_676 * 86_400), /^\d{1,2}:\d\d [AP]M$/);
  assert.equal(model.accountDailyReset(0), 'Not yet known');
});
