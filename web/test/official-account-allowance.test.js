// The send-again words of a file refused for a used-up allowance, and when a
// new allowance round counts as the allowance coming back.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const resend = await import('../src/core/official-account-resend.js');
const { fileSendAgainView, chooseAgainLine, allowanceReturned, allowanceRoundKey, sendAgainView, groupSendAgainView } = resend;

const RESETS = 1_700_000_000;

test('a file refused for the allowance: try again after the reset, or now once it reset or came back', () => {
  const table = [
    [RESETS, RESETS * 1000 - 1, false, false, /^This file needed more sending allowance than was available\. Choose a smaller file, or try this file again after /],
    [RESETS, RESETS * 1000, false, true, /Check your current allowance before trying this file again, or choose a smaller file\.$/],
    [RESETS, RESETS * 1000 - 1, true, true, /Check your current allowance before trying this file again/],
    [null, 0, false, true, /Check your current allowance before trying this file again/],
  ];
  for (const [resetsAt, now, back, ready, line] of table) {
    const view = fileSendAgainView(resetsAt, now, back);
    assert.equal(view.ready, ready, String(now));
    assert.match(view.line, line);
    assert.equal(view.label, 'Send again');
    assert.equal(view.ariaLabel, ready ? 'Send this again' : sendAgainView(resetsAt, now, back).ariaLabel);
    assert.equal(view.resetsAtMs, resetsAt ? resetsAt * 1000 : 0);
  }
  assert.match(chooseAgainLine(RESETS, RESETS * 1000 - 1), /Choose a smaller file, or choose this file again after /);
  assert.match(chooseAgainLine(RESETS, RESETS * 1000), /Check your current allowance and choose the file again/);
  assert.match(chooseAgainLine(null, 0), /Check your current allowance and choose the file again/);
});

test('a group line starts with its count', () => {
  assert.match(groupSendAgainView(3, null, 0).line, /^3 members didn't get this — /);
  assert.match(groupSendAgainView(1, RESETS, RESETS * 1000).line, /^1 member didn't get this because /);
  assert.equal(groupSendAgainView(1, null, 0).ariaLabel, 'Send this to the group again');
});

test('a new round with bytes available is the allowance coming back; with none it is not', () => {
  const quota = (generation, revision, available) => ({ quota_generation: generation, policy_revision: revision,
    available_bytes: available });
  assert.equal(allowanceRoundKey(quota(4, 2, 0)), '4:2');
  assert.equal(allowanceRoundKey(quota(4, -1, 0)), null);
  assert.equal(allowanceRoundKey(null), null);
  const table = [
    ['4:2', quota(5, 2, 10), true],
    ['4:2', quota(4, 3, 10), true],
    ['4:2', quota(5, 2, 0), false],
    ['4:2', quota(4, 2, 10), false],
    [null, quota(5, 2, 10), false],
    ['4:2', null, false],
  ];
  for (const [before, after, returned] of table) {
    assert.equal(allowanceReturned(before, after), returned, JSON.stringify([before, after]));
  }
});
