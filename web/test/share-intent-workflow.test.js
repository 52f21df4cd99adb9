// Introduce & share as one act: the intent captured once, one step at a
// time, the introduction's verdict read per leg, retries under one operation
// id, and any drift of the live picker cancelling instead of re-targeting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { captureShareIntent, createShareIntentWorkflow } from '../src/transfers/share-intent-workflow.js';

const INTENT = {
  kind: 'file', from_orvik_id: 'ada', teammate_orvik_id: 'bo', source_generation: '4', picker_id: 'pick-1-abc',
  source_conversation_key: 'c:ada:c1', source_item_id: 't1', resource_ref: '', transfer_id: 't1',
};
const OPTION = { orvik_id: 'bo', display_name: 'Bo', action: 'introduce', state: 'not_started', blocked_reason: null,
  message: 'You can introduce Bo.', contact_id: null };
const CONNECTED = { leg: 'complete', outcome: 'connected', contact_id: 'cb', orvik_id: 'ada' };

function setup({ answers = [CONNECTED], live = () => ({ ...INTENT }), ...config } = {}) {
  const calls = { introduce: [], share: [], phases: [] };
  let release = null;
  const flow = createShareIntentWorkflow({ intent: INTENT, option: OPTION, operation_id: '2f1c9d7e-aaaa-4bbb-8ccc-0123456789ab',
    consent: 'introduce_and_share', from_name: 'Ada', ...config }, {
    currentIntent: live,
    introduce: (args) => {
      calls.introduce.push(args);
      const next = answers.shift();
      if (next === 'hold') return new Promise((resolve) => { release = () => resolve(CONNECTED); });
      if (next instanceof Error) return Promise.reject(next);
      return Promise.resolve(next);
    },
    share: (args) => { calls.share.push(args); },
    onChange: (snap) => calls.phases.push(snap.phase),
  });
  return { flow, calls, release: () => release?.() };
}

test('an intent is captured only with every coordinate and one file reference, values untouched', () => {
  assert.deepEqual({ ...captureShareIntent({ ...INTENT, resource_ref: undefined, extra: 'x' }) },
    { ...INTENT, resource_ref: '' });
  assert.ok(Object.isFrozen(captureShareIntent(INTENT)));
  assert.equal(captureShareIntent({ ...INTENT, source_item_id: ' t1 ' }).source_item_id, ' t1 ');
  for (const broken of [{ kind: 'message' }, { picker_id: ' ' }, { source_generation: 4 }, { transfer_id: '', resource_ref: ' ' },
    { from_orvik_id: undefined }]) {
    assert.equal(captureShareIntent({ ...INTENT, ...broken }), null, JSON.stringify(broken));
  }
});

test('no controller for a malformed operation id, a foreign or blocked option, a non-combined consent, or missing ports', () => {
  const refused = [
    { operation_id: 'ABCDEFGH-1' }, { operation_id: 'abc1234' }, { operation_id: 'a'.repeat(129) }, { operation_id: 'has space' },
    { option: { ...OPTION, orvik_id: 'cy' } }, { option: { ...OPTION, orvik_id: 'ada' } },
    { option: { ...OPTION, action: 'send', state: 'connected', contact_id: 'c' } }, { option: { ...OPTION, message: '' } },
    { consent: 'introduce' }, { intent: { ...INTENT, picker_id: '' } },
  ];
  for (const config of refused) assert.equal(setup(config).flow, null, JSON.stringify(config));
  assert.ok(setup({ operation_id: 'abcd:1.2_3-4' }).flow);
  assert.equal(createShareIntentWorkflow({ intent: INTENT, option: OPTION, operation_id: 'op-12345678',
    consent: 'introduce_and_share' }, { currentIntent: () => INTENT, introduce: () => null }), null);
});

test('a settled introduction hands the file on once, under the act\'s operation id and the new contact', async () => {
  const { flow, calls } = setup();
  assert.deepEqual(flow.view(), { label: 'Introduce & send file offer to Bo', detail: '', retryable: false, action_label: '' });
  const first = flow.run();
  const second = flow.run(); // a second press while the introduction runs starts none
  assert.equal(first, second);
  await first;
  assert.equal(calls.introduce.length, 1);
  assert.deepEqual(calls.phases, ['introducing', 'sharing']);
  assert.deepEqual(calls.share.map((one) => [one.operation_id, one.contact_id, one.intent.transfer_id]),
    [['2f1c9d7e-aaaa-4bbb-8ccc-0123456789ab', 'cb', 't1']]);
  assert.equal(flow.view().label, 'Sending file offer…');
});

test('a failed introduction is retried under the same id unless the pair can never connect', async () => {
  const cases = [
    [{ leg: 'open', outcome: 'blocked', blocked_reason: 'no_open_introduction', message: 'Start again.' }, 'Start again.', true],
    [{ leg: 'open', outcome: 'blocked', blocked_reason: 'different_owner', message: 'Not yours.' }, 'Not yours.', false],
    [{ leg: 'open', outcome: 'blocked', blocked_reason: 'same_orvik', message: 'Same.' }, 'Same.', false],
    [new Error('socket closed'), 'Something went wrong introducing Bo. Start introducing Bo again.', true],
    [{ ...CONNECTED, teammate_orvik_id: 'cy' }, 'The connection could not be verified. Choose the recipient again.', false],
    [{ ...CONNECTED, orvik_id: 'zed' }, 'The connection could not be verified. Choose the recipient again.', false],
    [{ leg: 'accept', outcome: 'accepted', response: 'r', contact_id: 'x' }, 'Something went wrong introducing Bo. Start introducing Bo again.', true],
  ];
  for (const [answer, detail, retryable] of cases) {
    const { flow, calls } = setup({ answers: [answer, CONNECTED] });
    await flow.run();
    assert.deepEqual(flow.view(), { label: "Couldn't connect", detail, retryable, action_label: retryable ? 'Try again' : '' },
      String(answer?.message ?? answer));
    await flow.run();
    assert.equal(calls.introduce.length, retryable ? 2 : 1);
    assert.equal(calls.share.length, retryable ? 1 : 0);
    if (retryable) assert.equal(calls.introduce[0].operation_id, calls.introduce[1].operation_id);
  }
});

test('a live picker that moved on cancels the act and hands nothing on', async () => {
  const drifts = [
    () => ({ ...INTENT, picker_id: 'pick-2-abd' }),
    () => ({ ...INTENT, source_item_id: 't2', transfer_id: 't2' }),
    () => null,
    () => { throw new Error('gone'); },
  ];
  for (const drift of drifts) {
    let calls = 0;
    const { flow, calls: seen } = setup({ live: () => (calls++ === 0 ? { ...INTENT } : drift()) });
    await flow.run();
    assert.equal(flow.snapshot().phase, 'cancelled');
    assert.equal(seen.share.length, 0);
    assert.equal(flow.view().label, 'Share stopped');
    await flow.run(); // a cancelled act is never resumed
    assert.equal(seen.introduce.length, 1);
  }
  const { flow, calls, release } = setup({ answers: ['hold'] });
  const step = flow.run();
  flow.cancel(); // the picker closed while the introduction ran
  release();
  await step;
  assert.equal(calls.share.length, 0);
  assert.equal(flow.snapshot().phase, 'cancelled');
});
