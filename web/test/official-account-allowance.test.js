// The allowance words a file send needs: the file's Send again reminder, a
// new allowance round, the line under an estimate, and the account
// controller's one reading at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const account = await import('../src/devices/official-account-model.js');
const { fileSendAgainView, allowanceReturned, allowanceRoundChanged, sendAllowancePreviewLine, createAccountController } = account;

const reading = (generation, revision, available, limit = 1_000_000_000) => ({ send_quota: { limit_bytes: limit,
  committed_bytes: 0, reserved_bytes: 0, available_bytes: available, quota_generation: generation, policy_revision: revision } });

test('the file Send again view: waiting, reset reached, allowance back, unknown time', () => {
  const resets = 1_700_000_000;
  const table = [
    [resets * 1000 - 1, false, false, /You can send it again after /],
    [resets * 1000, false, true, /It has reset, so you can send it again now\./],
    [resets * 1000 - 1, true, true, /^Your sending allowance is available again, so you can send this file again now\.$/],
  ];
  for (const [now, back, ready, line] of table) {
    const view = fileSendAgainView(resets, now, back);
    assert.equal(view.ready, ready);
    assert.match(view.line, line);
    assert.equal(view.label, 'Send again');
    assert.equal(view.resetsAtMs, resets * 1000);
  }
  const unknown = fileSendAgainView(null, 0);
  assert.equal(unknown.ready, true);
  assert.equal(unknown.resetsAtMs, 0);
});

test('a new allowance round with allowance left, and the line under an estimate', () => {
  const table = [
    [reading(1, 1, 5), reading(2, 1, 5), true, true],
    [reading(1, 1, 5), reading(1, 2, 5), true, true],
    [reading(1, 1, 5), reading(2, 1, 0), false, true],
    [reading(1, 1, 5), reading(1, 1, 9), false, false],
    [null, reading(2, 1, 5), false, false],
    [reading(1, 1, 5), { send_quota: null }, false, false],
  ];
  for (const [before, after, returned, changed] of table) {
    assert.equal(allowanceReturned(before, after), returned, JSON.stringify([before, after]));
    assert.equal(allowanceRoundChanged(before, after), changed);
  }
  assert.equal(sendAllowancePreviewLine(reading(1, 1, 250_000_000)),
    'Your daily sending allowance has 250.0 MB left of 1,000.0 MB today.');
  assert.equal(sendAllowancePreviewLine({ send_quota: null }), '');
  assert.equal(sendAllowancePreviewLine(null), '');
});

test('the account controller reads only for an active account, never twice at once', async () => {
  const answers = [reading(1, 1, 5), reading(2, 1, 5)];
  let reads = 0;
  let active = false;
  const seen = [];
  const controller = createAccountController({ read: async () => { reads += 1; return answers.shift(); }, active: () => active,
    onReading: (before, after) => seen.push([before, after]) });
  assert.equal(await controller.precheck(), null);
  assert.equal(reads, 0);
  active = true;
  const [a, b] = await Promise.all([controller.precheck(), controller.precheck()]);
  assert.equal(reads, 1);
  assert.equal(a, b);
  await controller.precheck();
  assert.equal(reads, 2);
  assert.equal(controller.view().snapshot.send_quota.quota_generation, 2);
  assert.equal(seen.length, 2);
  assert.equal(allowanceReturned(...seen[1]), true);
});
