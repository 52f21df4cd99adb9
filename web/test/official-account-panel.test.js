// The Account panel: the controller's actions against a scripted adapter,
// the panel drawn from its state, one opening's notice and device-list
// bookkeeping, and the mount inside the frame's repaint, which keeps what
// the owner is typing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { renderOfficialAccountPanel } = await import('../src/devices/official-account-panel.js');
const { createOfficialAccountController, sameAccountAddress } = await import('../src/devices/official-account-controller.js');
const { createOfficialAccountOpenings, SENDING_NOTICES_KEY } = await import('../src/devices/official-account-openings.js');
const words = await import('../src/core/official-account-words.js');

const NOW = 1_700_000_000;
const MASK = 'o***@example.com';
const flags = { pending_challenge: false, sign_in_again: false, merged_by_phone: null };
const QUOTA = { limit_bytes: 100_000_000, committed_bytes: 30_000_000, reserved_bytes: 10_000_000,
  available_bytes: 60_000_000, quota_generation: 4, policy_revision: 2, scheduled_change: null, last_change: null };
const snapshot = (fields = {}) => ({ ...flags, state: 'active', masked_email: null, server_unix_secs: NOW, utc_day: 19_675,
  resets_at_unix_secs: 19_676 * 86_400, daily_limit_points: 100, debited_points: 1, allocated_to_connections_points: 0,
  waiting_position: null, password_set: false, error: null, send_quota: QUOTA, ...fields });
const member = (fields = {}) => snapshot({ masked_email: MASK, ...fields });
const device = (ref, fields = {}) => ({ device_ref: ref, created_at_unix_secs: NOW - 100, last_used_at_unix_secs: NOW,
  expires_at_unix_secs: NOW + 1_000, is_current: false, let_in_by_you: false, ...fields });
const list = (devices, fields = {}) => ({ ...flags, server_unix_secs: NOW, you_can_remove_others: true, devices,
  notice_scope: 'c615ca9a96883de0c69d7a6df725697a', ...fields });
const refusal = (code, fields = {}) => ({ ...flags, code, retry_after_secs: null, resets_at_unix_secs: null,
  close_outcome: null, ...fields });
const unanswered = (fields = {}) => refusal('service_unavailable', { pending_challenge: null, sign_in_again: null, ...fields });

// An adapter answering from `script` (a value, a function of the input, or
// `{ throw: error }`), recording every call.
function scriptedApi(script) {
  const calls = [];
  const api = {};
  for (const operation of ['status', 'refresh', 'start', 'verify', 'passwordSignIn', 'passwordSet', 'passwordRemove',
    'waitlistJoin', 'waitlistExit', 'devices', 'revoke', 'logout', 'startClose', 'close', 'entitlement']) {
    api[operation] = async (input) => {
      calls.push([operation, input]);
      let answer = script[operation];
      if (typeof answer === 'function') answer = answer(input);
      if (answer === undefined) throw unanswered();
      if (answer?.throw) throw answer.throw;
      return structuredClone(answer);
    };
  }
  return { api, calls, script };
}

const controllerWith = (script, now = () => NOW * 1000) => {
  const scripted = scriptedApi(script);
  const changes = [];
  const controller = createOfficialAccountController({ api: scripted.api, now, onChange: () => changes.push(controller.view.busy) });
  return { controller, ...scripted, changes };
};
const operations = (calls) => calls.map(([operation]) => operation).filter((name) => name !== 'entitlement');
const html = (view, opening) => {
  const host = document.createElement('div');
  host.innerHTML = renderOfficialAccountPanel(view, opening, NOW * 1000);
  return host.firstElementChild;
};

test('a mailed code signs in: the code is sent as its eight digits, a short one sends nothing', async () => {
  let signedIn = false;
  const { controller, calls } = controllerWith({
    status: () => (signedIn ? member() : snapshot()),
    start: { ...flags, pending_challenge: true, outcome: 'started', expires_at_unix_secs: NOW + 600, retry_after_secs: 60,
      next_request_at_unix_secs: NOW + 60 },
    verify: (input) => {
      signedIn = input.code === '12345678';
      return signedIn ? member() : { throw: refusal('invalid_proof') };
    },
    devices: list([device('dev_current_01', { is_current: true })]),
    entitlement: { state: 'guest' },
  });
  await controller.load();
  assert.equal(controller.view.loaded, true);
  await controller.run('start', { email: '  owner@example.com ' });
  assert.equal(controller.view.notice, words.CODE_ON_ITS_WAY);
  assert.equal(controller.view.challenge, true);
  assert.equal(controller.view.challengeEmail, 'owner@example.com');
  assert.equal(controller.view.startRetryAt, NOW + 60);

  await controller.run('verify', { code: '1234567' });
  assert.equal(controller.view.inputError, words.NOT_A_CODE);
  assert.deepEqual(operations(calls), ['status', 'start'], 'nothing sent for seven digits');

  const first = controller.run('verify', { code: '1234 5678' });
  const second = controller.run('refresh');
  await Promise.all([first, second]);
  assert.deepEqual(operations(calls), ['status', 'start', 'verify', 'devices'], 'a second action while busy does nothing');
  assert.deepEqual(calls.find(([operation]) => operation === 'verify')[1], { code: '12345678' });
  assert.equal(controller.view.notice, words.SIGNED_IN);
  assert.equal(controller.view.email, '');
  assert.equal(controller.view.devices.devices.length, 1);
  assert.equal(controller.recentCodeSignIn(), true);
  const drawn = html({ ...controller.view, recentCodeSignIn: true });
  assert.equal(drawn.getAttribute('data-account-state'), 'signed_in');
  assert.match(drawn.textContent, /o\*\*\*@example\.com/);
});

test('forms refuse before sending: passwords, the repeat, and another account\'s address', async () => {
  const { controller, calls } = controllerWith({ status: member({ password_set: true }), entitlement: { state: 'member' } });
  await controller.load();
  await controller.run('passwordSignIn', { email: 'o@example.com', password: 'short9char' .slice(0, 9) });
  assert.equal(controller.view.inputError, words.PW_RULE);
  await controller.run('passwordSet', { new_password: 'längeres-passwort', repeat_password: 'längeres-passwort' });
  assert.equal(controller.view.inputError, words.PW_RULE);
  await controller.run('passwordSet', { new_password: 'long enough 1', repeat_password: 'long enough 2' });
  assert.equal(controller.view.inputError, words.PW_PAIR_DIFFERS);
  await controller.run('freshCode', { email: 'p@example.com' });
  assert.match(controller.view.inputError, /^That is not this account's email address/);
  await controller.run('freshCode', { email: 'o@example.org' });
  assert.match(controller.view.inputError, /^That is not this account's email address/);
  assert.deepEqual(operations(calls), ['status']);
  const table = [['O@Example.com', MASK, true], ['oliver@mail.example.com', MASK, false], ['ö@example.com', MASK, true],
    ['o@example.com', 'masked', true], ['nobody', MASK, true]];
  for (const [typed, mask, same] of table) assert.equal(sameAccountAddress(typed, mask), same, typed);
});

test('a close that may have happened keeps Close account disabled until a check finds the account', async () => {
  const { controller, script } = controllerWith({
    status: member(), refresh: member(), devices: list([device('d1', { is_current: true })]),
    startClose: { ...flags, outcome: 'started', expires_at_unix_secs: NOW + 600, retry_after_secs: 60,
      next_request_at_unix_secs: NOW + 60 },
    close: { throw: unanswered({ close_outcome: 'unknown' }) },
    entitlement: { state: 'member' },
  });
  await controller.load();
  await controller.run('startClose', { email: 'o@example.com' });
  assert.equal(controller.view.closeChallenge, true);
  await controller.run('close', { email_reverification: '1234-5678' });
  assert.equal(controller.view.closeUnknown, true);
  const drawn = html(controller.view);
  assert.match(drawn.textContent, /Account closure is not confirmed\./);
  assert.equal(drawn.querySelector('[data-account-form="close"] button[type="submit"]').disabled, true);
  await controller.run('refresh');
  assert.equal(controller.view.closeUnknown, false);
  script.close = { ...flags, completed: true };
  await controller.run('close', { email_reverification: '12345678' });
  assert.equal(controller.view.closedConfirmed, true);
  assert.equal(html(controller.view).getAttribute('data-account-state'), 'closed');
});

test('a sign-out the service did not confirm says so; a lost sign-in offers to go on without an account', async () => {
  const { controller, script } = controllerWith({ status: member(), devices: list([device('d1', { is_current: true })]),
    logout: { throw: unanswered() }, entitlement: { state: 'member' } });
  await controller.load();
  script.status = snapshot({ state: 'signed_out', send_quota: null });
  await controller.run('logout');
  assert.equal(controller.view.notice, 'Signed out on this computer. Quillmere could not confirm it with the service yet.');
  script.status = snapshot({ state: 'signed_out', send_quota: null, sign_in_again: true });
  script.refresh = { throw: refusal('revoked', { sign_in_again: true }) };
  await controller.run('refresh');
  const drawn = html(controller.view);
  assert.equal(drawn.getAttribute('data-account-state'), 'sign_in_again');
  assert.equal(drawn.querySelector('[role="alert"].account-alert'), null, 'the state itself says it');
  assert.ok(drawn.querySelector('[data-account-action="logout"]'));
  script.logout = { ...flags, completed: true };
  script.status = snapshot();
  await controller.run('logout');
  assert.equal(controller.view.notice, 'This computer goes on without an account. It keeps your ORviks and conversations.');
});

test('the device list: removal only where allowed, the sentence without the right, three rows fold', async () => {
  const view = { snapshot: member(), devices: list([device('a', { is_current: true }), device('b'),
    device('c', { let_in_by_you: true })], { you_can_remove_others: false }) };
  const opening = { fresh: false, checking: false, newNotice: false,
    devices: { opening: 1, devices: view.devices, check: true, secs: NOW } };
  const drawn = html(view, opening);
  const rows = [...drawn.querySelectorAll('[data-account-device-row]')];
  assert.deepEqual(rows.map((row) => row.querySelector('button')?.textContent ?? null), ['Remove this computer', null, 'Remove']);
  assert.match(drawn.textContent, /To remove another device, sign in on this computer first\./);
  assert.ok(drawn.querySelector('details[data-account-fold="devices"] summary').textContent.includes('(3)'));
  const two = { ...view, devices: list([device('a', { is_current: true }), device('b')]) };
  const open = html(two, { ...opening, devices: { ...opening.devices, devices: two.devices } });
  assert.equal(open.querySelector('details[data-account-fold="devices"]'), null);
  assert.equal(html(view, { ...opening, devices: null }).querySelector('[data-account-device-row]'), null,
    'a list not fetched in this opening is not shown');
});

test('one opening: a failed removal credits its list to "your last action"; a notice is new once, stored among 16', async () => {
  const storage = new Map([[SENDING_NOTICES_KEY, JSON.stringify(Array.from({ length: 16 }, (_, i) => `old-${i}`))]]);
  const store = { getItem: (key) => storage.get(key) ?? null, setItem: (key, value) => storage.set(key, value) };
  const notice = { notice_ref: 'notice_A1', kind: 'raised', recorded_at_unix_secs: NOW, effective_utc_day: 19_675,
    limit_bytes_before: 50_000_000, limit_bytes_after: 100_000_000, quota_generation: 4 };
  const { controller } = controllerWith({
    status: member({ send_quota: { ...QUOTA, last_change: notice } }),
    refresh: member({ send_quota: { ...QUOTA, last_change: notice } }),
    devices: list([device('a', { is_current: true }), device('b')]),
    revoke: { throw: refusal('service_access_required') },
    entitlement: { state: 'member' },
  });
  const later = [];
  const openings = createOfficialAccountOpenings(controller, { storage: store, every: () => 1, stop: () => {},
    visible: () => true, later: (fn) => later.push(fn) });
  assert.equal(openings.open(), true);
  assert.equal(openings.paint().newNotice, false, 'no scope before the device list');
  await controller.load();
  later.splice(0).forEach((fn) => fn());
  await new Promise((resolve) => setTimeout(resolve, 0));
  let painted = openings.paint();
  assert.equal(painted.fresh, true, 'the check of this opening');
  assert.match(painted.devices ? 'From the check' : '', /From the check/);
  assert.equal(painted.newNotice, true);
  const stored = JSON.parse(storage.get(SENDING_NOTICES_KEY));
  assert.equal(stored.length, 16);
  assert.equal(stored.at(-1), 'c615ca9a96883de0c69d7a6df725697a:65cace40:raised');
  assert.equal(openings.paint().newNotice, true, 'still new in the opening that announced it');

  openings.beforeRun('revoke');
  await controller.run('revoke', { device_ref: 'b' });
  painted = openings.paint();
  assert.equal(painted.devices.action, null);
  const drawn = html({ ...controller.view }, painted);
  assert.match(drawn.textContent, /Updated after your last action/);
  assert.match(drawn.querySelector('[role="alert"]').textContent, /^Sign in on this computer to remove another device\.$/);

  openings.close();
  assert.equal(openings.paint().newNotice, false, 'a closed panel says nothing');
  openings.open();
  assert.equal(openings.paint().newNotice, false, 'not new in the next opening');
});
