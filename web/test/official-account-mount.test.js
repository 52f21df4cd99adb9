// The Account panel inside the frame's repaint: Settings › Account shows it
// in its slot, a repaint while the owner types keeps the text, the focus and
// the selection, the Settings row carries its hint, and a file preview's
// allowance line reads the same controller, whose new allowance round marks
// the allowance as back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, until } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const { render, frameHooks } = await import('../src/frame/frame.js');
const { installOfficialAccount } = await import('../src/devices/official-account-panel.js');
const { fileSendAccount } = await import('../src/conversations/file-send-install.js');
const { sendAllowancePreviewLine } = await import('../src/core/official-account-model.js');

const NOW = 1_700_000_000;
const flags = { pending_challenge: false, sign_in_again: false, merged_by_phone: null };
const quota = (generation) => ({ limit_bytes: 100_000_000, committed_bytes: 0, reserved_bytes: 0,
  available_bytes: 100_000_000, quota_generation: generation, policy_revision: 1, scheduled_change: null, last_change: null });
const guest = (generation) => ({ ...flags, state: 'active', masked_email: null, server_unix_secs: NOW, utc_day: 19_675,
  resets_at_unix_secs: 19_676 * 86_400, daily_limit_points: 0, debited_points: 0, allocated_to_connections_points: 0,
  waiting_position: null, password_set: false, error: null, send_quota: quota(generation) });

const calls = [];
let generation = 1;
const answer = (operation) => async () => {
  calls.push(operation);
  return operation === 'entitlement' ? { state: 'guest', daily_send_limit_bytes: 100_000_000 } : guest(generation);
};
const api = Object.fromEntries(['status', 'refresh', 'entitlement'].map((operation) => [operation, answer(operation)]));
const later = () => new Promise((resolve) => setTimeout(resolve, 5));

test('Settings › Account mounts the panel; a repaint while typing keeps text, focus and selection', async (t) => {
  const { controller } = installOfficialAccount({ render, frameHooks, api, now: () => NOW * 1000,
    storage: { getItem: () => null, setItem: () => {} } });
  t.after(() => { state.view = 'chats'; });
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim', status: 'on' }] };
  state.view = 'systems';
  state.systemsGroup = 'account';
  render();
  await until(() => controller.view.loaded && !controller.view.busy, 'the account panel to load');
  await later();
  const slot = document.querySelector('[data-official-account-slot]');
  assert.ok(slot.querySelector('[data-official-account]'), 'the panel sits in its slot');
  assert.match(slot.textContent, /Using Quillmere without an account/);
  assert.match(document.querySelector('[data-systems-group-select="account"]').textContent, /Without an account/);

  const input = document.querySelector('[data-account-form="start"] input[name="email"]');
  input.focus();
  input.value = 'owner@exam';
  input.setSelectionRange(2, 6);
  await controller.run('closePasswordForm'); // a change of state: a new drawing
  render();
  const again = document.querySelector('[data-account-form="start"] input[name="email"]');
  assert.equal(again.value, 'owner@exam');
  assert.equal(document.activeElement, again);
  assert.deepEqual([again.selectionStart, again.selectionEnd], [2, 6]);

  const before = calls.length;
  generation = 2;
  await fileSendAccount.precheck();
  assert.deepEqual(calls.slice(before), ['refresh'], 'a preview asks for a fresh reading, nothing else');
  assert.match(sendAllowancePreviewLine(fileSendAccount.snapshot()), /^Your daily sending allowance had 100 MB available/);
  assert.equal(state.chats.allowanceBackAtMs, NOW * 1000, 'a new round with bytes available is the allowance back');

  state.systemsGroup = 'connect';
  render();
  assert.equal(document.querySelector('[data-official-account]'), null, 'no slot, no panel');
});
