// The account reading the file composer asks for: what an answer's allowance
// is worth (whole or nothing), and the line under a file's estimate once the
// account has been read through the command wrapper.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const wiring = await import('../src/conversations/file-send-install.js');
const { installOfficialAccountReading } = await import('../src/devices/official-account-reading.js');
const { accountSendQuota, accountSnapshot } = await import('../src/devices/official-account-api.js');
const { renderFileSendTray, fileSendTarget } = await import('../src/transfers/file-send-cost.js');

const QUOTA = { limit_bytes: 100_000_000, committed_bytes: 30_000_000, reserved_bytes: 10_000_000,
  available_bytes: 60_000_000, quota_generation: 4, policy_revision: 2, scheduled_change: null, last_change: null };
const snapshot = (fields = {}) => ({ state: 'active', masked_email: 'o***@example.com', server_unix_secs: 1_700_000_000,
  utc_day: 19_675, resets_at_unix_secs: 19_676 * 86_400, daily_limit_points: 10, debited_points: 0,
  allocated_to_connections_points: 0, waiting_position: null, password_set: true, error: null, send_quota: QUOTA,
  pending_challenge: false, sign_in_again: false, ...fields });

test('an allowance is kept whole on an active account, or not at all', () => {
  const notice = { notice_ref: 'n-1', kind: 'raised', recorded_at_unix_secs: 1, effective_utc_day: 19_675,
    limit_bytes_before: 50, limit_bytes_after: 100, quota_generation: 4 };
  const cases = [
    { name: 'active and whole', answer: snapshot(), kept: true },
    { name: 'with a change notice', answer: snapshot({ send_quota: { ...QUOTA, last_change: notice } }), kept: true },
    { name: 'waitlisted', answer: snapshot({ state: 'waitlisted' }), kept: false },
    { name: 'a count missing', answer: snapshot({ send_quota: { ...QUOTA, policy_revision: undefined } }), kept: false },
    { name: 'a negative count', answer: snapshot({ send_quota: { ...QUOTA, available_bytes: -1 } }), kept: false },
    { name: 'a fractional count', answer: snapshot({ send_quota: { ...QUOTA, limit_bytes: 1.5 } }), kept: false },
    { name: 'an unknown change kind', answer: snapshot({ send_quota: { ...QUOTA, last_change: { ...notice, kind: 'grown' } } }),
      kept: false },
    { name: 'a scheduled change without its day', answer: snapshot({ send_quota: { ...QUOTA, scheduled_change: { limit_bytes: 5 } } }),
      kept: false },
    { name: 'no allowance', answer: snapshot({ send_quota: null }), kept: false },
  ];
  for (const one of cases) {
    const quota = accountSendQuota(one.answer);
    assert.equal(quota !== null, one.kept, one.name);
    if (quota) assert.equal(quota.available_bytes, 60_000_000, one.name);
  }
  assert.deepEqual(Object.keys(accountSendQuota(snapshot())), Object.keys(QUOTA));
  assert.throws(() => accountSnapshot({ send_quota: QUOTA }), 'an answer without a state is no snapshot');
});

let calls;
let account;

beforeEach(() => {
  calls = [];
  account = snapshot();
  globalThis.window.QuillmereShell = {
    core: {
      invoke: async (command, args) => {
        calls.push({ command, args });
        if (command === 'desktop_official_account') {
          if (account instanceof Error) throw { error: { code: 'service_unavailable', retry_after_secs: null, resets_at_unix_secs: null } };
          return structuredClone(account);
        }
        if (command === 'desktop_file_send_quote') {
          return { file_name: 'x.bin', file_size: 2_000_000, may_charge_bytes: 2_000_000, recipient_count: 1,
            direct_max_bytes: 100_000_000, direct_size_eligible: true, relay_fallback_max_bytes: 20_971_520,
            route_assessment: 'undetermined', direct_payload_points: 1,
            relay_fallback: { size_eligible: true, single_attempt_points_upper_bound: null }, turn_estimate: 'unknown',
            affordability: 'unknown', central_balance: null };
        }
        return {};
      },
    },
  };
  state.view = 'chats';
  state.chats = {};
  state.projection = { roster: [{ orvik_id: 'o1', codename: 'Pim' }] };
  const storage = new Map();
  wiring.installFileSend({ render: () => {}, storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) } });
  installOfficialAccountReading();
});

const settled = () => new Promise((resolve) => setTimeout(resolve, 10));
const target = fileSendTarget('o1', 'contact', 'c1');
const allowanceLine = () => {
  document.body.innerHTML = renderFileSendTray(wiring.fileSendComposer, target);
  return document.querySelector('[data-file-compose-allowance]')?.textContent ?? '';
};
const accountCalls = () => calls.filter((call) => call.command === 'desktop_official_account');

test('a previewed file reads the account through the bridge command and shows what is left of the allowance', async () => {
  await wiring.fileSendComposer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
  await settled();
  assert.deepEqual(accountCalls().map((call) => call.args), [{ operation: 'status', input: {} }]);
  assert.equal(allowanceLine(), 'Your daily sending allowance has 60.0 MB left of 100.0 MB today.');
});

test('an account that is not active, or a read that fails, leaves the line empty; only an active one is read again', async () => {
  account = snapshot({ state: 'signed_out', send_quota: null, password_set: false, masked_email: null });
  await wiring.fileSendComposer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
  await settled();
  assert.equal(allowanceLine(), '');
  await wiring.fileSendComposer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/y.bin' });
  await settled();
  assert.equal(accountCalls().length, 1, 'a signed-out account is not asked again on the next preview');

  installOfficialAccountReading();
  account = new Error('bridge down');
  await wiring.fileSendComposer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/z.bin' });
  await settled();
  assert.equal(accountCalls().length, 2);
  assert.equal(allowanceLine(), '');
});
