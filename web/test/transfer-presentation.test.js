// The words of a conversation's files: every state of a history row, the
// allowance lines, the placement of offers and the accepted-offer read-back
// on a hand-driven clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ACCEPTED_READBACK_DEADLINE_MS, KNOWN_TRANSFER_STATES, RECEIVING_IS_FREE, TRANSFER_STATE_COPY,
  conversationFileOfferProjection, fileQuotaLines, offersForConversation, presentTransfer, runAcceptedReadback,
  transferIsLocallyHeld, transferIsSettled,
} from '../src/core/transfer-presentation.js';
import { accountTime, sendAmount } from '../src/core/official-account-model.js';
import { chooseAgainLine } from '../src/core/official-account-resend.js';
import { fakeClock } from './fake-clock.js';

test('every known status reads its own words in both directions', () => {
  assert.equal(Object.keys(TRANSFER_STATE_COPY).length, 18);
  assert.deepEqual(KNOWN_TRANSFER_STATES, ['owner_deferred', 'resource_wait', 'pending', 'queued', 'connecting', 'streaming',
    'receiving', 'relay_submitted', 'pending_consent', 'awaiting_consent', 'awaiting_sender', 'finalizing', 'completed',
    'failed', 'cancelled', 'declined', 'quarantined', 'quarantined_by_peer'], 'the known words, in the table\'s order');
  assert.ok(Object.isFrozen(KNOWN_TRANSFER_STATES));
  assert.deepEqual(KNOWN_TRANSFER_STATES.filter((status) => TRANSFER_STATE_COPY[status].bytesInFlight === true),
    ['pending', 'queued', 'connecting', 'streaming', 'receiving', 'relay_submitted', 'pending_consent', 'awaiting_consent'],
    'the states that draw a bar while bytes are in flight');
  for (const [status, entry] of Object.entries(TRANSFER_STATE_COPY)) {
    for (const direction of ['outgoing', 'incoming']) {
      const view = presentTransfer({ transfer_id: 't', direction, status: ` ${status.toUpperCase()} `, progress: 0.5 });
      assert.equal(view.label, direction === 'outgoing' ? entry.sent : entry.received, status);
      assert.equal(view.tone, entry.tone, status);
      assert.equal(view.settled, entry.tone !== 'working', status);
      assert.equal(transferIsSettled(status), entry.tone !== 'working', status);
      assert.equal(view.progress, entry.tone === 'working' && entry.bytesInFlight ? 0.5 : null, status);
      // No sentence shows the raw status word.
      if (status.includes('_')) assert.ok(!view.label.includes(status), status);
    }
  }
  for (const direction of ['outgoing', 'incoming', undefined]) {
    const view = presentTransfer({ transfer_id: 't', direction, status: 'warp_drive', progress: 0.5 });
    assert.deepEqual([view.label, view.tone, view.settled, view.progress], ['Checking…', 'unknown', false, null]);
    if (direction !== 'outgoing') assert.deepEqual(view.quota, []);
  }
  assert.equal(transferIsSettled(undefined), false);
});

test('row views: direction, names, sizes, progress, next steps', () => {
  const cases = [
    [{ status: 'completed' }, { outgoing: false, label: 'Saved' }],
    [{ status: ' Completed ', direction: 'OUTGOING' }, { outgoing: true, label: 'Sent', tone: 'done', settled: true }],
    [{ status: 'quarantined' }, { label: "Bea's file was kept aside for safety on this device" }, 'Bea'],
    [{ status: 'quarantined' }, { label: 'Kept aside for safety on this device' }, 'them'],
    [{ status: 'quarantined' }, { label: 'Kept aside for safety on this device' }],
    [{ status: 'quarantined_by_peer', direction: 'outgoing' }, { label: "Kept aside for safety on Bea's device" }, ' Bea '],
    [{ status: 'awaiting_sender' }, { label: 'Waiting for Bea' }, 'Bea'],
    // Replacement patterns in a name are its text.
    [{ status: 'awaiting_sender' }, { label: 'Waiting for A$&B' }, 'A$&B'],
    [{ status: 'quarantined' }, { label: "$'x's file was kept aside for safety on this device" }, "$'x"],
    [{ status: 'finalizing', progress: 1 }, { progress: null }],
    [{ status: 'streaming', progress: 1.7 }, { progress: 1 }],
    [{ status: 'streaming', progress: -0.2 }, { progress: 0 }],
    [{ status: 'streaming', progress: 'lots' }, { progress: null }],
    [{ status: 'streaming' }, { progress: null }],
    [{ file_size: null, file_name: '   ' }, { fileSize: 0, fileName: 'File' }],
    [{}, { fileSize: null, createdAt: 0, transferId: '' }],
    [{ file_size: '12', file_name: ' a.txt ', created_at: 1700, transfer_id: 5 }, { fileSize: 12, fileName: 'a.txt',
      createdAt: 1700, transferId: '5' }],
    [{ file_size: 'big' }, { fileSize: null }],
    [{ direction: 'outgoing', status: 'failed', next_step: '  Open Account.  ' }, { nextStep: 'Open Account.' }],
    [{ direction: 'outgoing', status: 'completed', next_step: 'Open Account.' }, { nextStep: '' }],
    [{ direction: 'incoming', status: 'failed', next_step: 'Open Account.' }, { nextStep: '' }],
    [{ still_trying: 'true', still_trying_message: '  Retrying.  ' }, { stillTrying: false, stillTryingMessage: 'Retrying.' }],
    [{ still_trying: true }, { stillTrying: true, stillTryingMessage: '' }],
    [{ status: 'receiving' }, { quota: [RECEIVING_IS_FREE] }],
    [{ status: 'completed' }, { quota: [] }],
  ];
  for (const [row, expected, who] of cases) {
    const view = presentTransfer(row, who === undefined ? undefined : { contactDisplayName: who });
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(view[key], value, `${JSON.stringify(row)} ${key}`);
  }
});

const quota = (over = {}) => ({ net_bytes_per_copy: 10, legs_total: 1, legs_charged: 0, charged_bytes: 0,
  path: 'unknown', wait: null, resets_at_unix_secs: null, completed: false, via_home: null,
  completed_without_charge: false, ...over });

test('allowance lines say only what the view shows', () => {
  const restore = ` It restores ${accountTime(1_700_000_000)}.`;
  const cases = [
    [null, []],
    ['view', []],
    [quota({ legs_total: 3, legs_charged: 2, charged_bytes: 2_500_000 }),
      ['Counted 2.5 MB against your daily sending allowance for 2 of 3 recipients.']],
    [quota({ legs_charged: 1, charged_bytes: 5_000 }), ['Counted less than 0.01 MB against your daily sending allowance. '
      + "Quillmere forwarding was needed because a direct connection wasn't possible on your side or theirs."]],
    [quota(), ["Connecting. A direct connection won't use your daily sending allowance."]],
    [quota({ wait: 'connecting' }), ["Connecting. A direct connection won't use your daily sending allowance."]],
    [quota({ path: 'direct' }), ["Sending directly. So far this isn't using your daily sending allowance."]],
    [quota({ path: 'official' }), ['Going through Quillmere. It counts against your daily sending allowance.']],
    [quota({ completed: true, path: 'direct', completed_without_charge: true }),
      ["Sent directly. This file didn't use your daily sending allowance."]],
    [quota({ completed: true, path: 'direct', completed_without_charge: true, via_home: { same_account: true } }),
      ["This Home copy didn't use your daily sending allowance."]],
    [quota({ via_home: { same_account: false }, legs_charged: 1, charged_bytes: 120_000, completed: true }),
      ['Reached your computer through Quillmere and was counted once (0.12 MB).']],
    [quota({ via_home: { same_account: false } }), ['Goes to your computer through Quillmere and counts once.']],
    [quota({ via_home: { same_account: true }, legs_charged: 1, charged_bytes: 1_000_000 }),
      ['Your linked computer needed Quillmere to forward it. Counted 1 MB against your daily sending allowance.']],
    [quota({ wait: 'send_quota_exhausted', resets_at_unix_secs: 1_700_000_000 }),
      [`Waiting: this file needs more sending allowance than is available.${restore}`]],
    [quota({ legs_charged: 1, charged_bytes: 10, wait: 'operation_limit' }), [
      "Counted less than 0.01 MB against your daily sending allowance. Quillmere forwarding was needed because a direct connection wasn't possible on your side or theirs.",
      'Waiting: there were too many sends in a short time.']],
    [quota({ completed: true, wait: 'future_word' }), []],
  ];
  for (const [view, lines] of cases) assert.deepEqual(fileQuotaLines(view), lines, JSON.stringify(view));
});

test('a failed send on a used-up allowance says only when to choose it again', () => {
  const later = Math.floor(Date.now() / 1000) + 3600;
  const ended = quota({ wait: 'send_quota_exhausted', resets_at_unix_secs: later });
  const row = { transfer_id: 't', direction: 'outgoing', status: 'failed', send_quota: ended };
  assert.deepEqual(presentTransfer(row).quota, [chooseAgainLine(later)]);
  assert.match(presentTransfer(row).quota[0], /choose this file again after/);
  const unknownReset = { ...row, send_quota: quota({ wait: 'send_quota_exhausted' }) };
  assert.equal(presentTransfer(unknownReset).quota.at(-1), 'Waiting: this file needs more sending allowance than is available.');
  assert.match(chooseAgainLine(later, (later + 1) * 1000), /^This file needed more sending allowance than was available\. Check/);
});

test('send amounts round as the allowance counts them', () => {
  const cases = [[-1, 'Not yet known'], [1.5, 'Not yet known'], ['10', 'Not yet known'], [0, '0 MB'],
    [9_999, 'less than 0.01 MB'], [10_000, '0.01 MB'], [994_999, '0.99 MB'], [1_000_000, '1 MB'], [999_999, '1 MB'],
    [2_549_999, '2.5 MB'], [1_234_560_000, '1,234.6 MB']];
  for (const [bytes, words] of cases) assert.equal(sendAmount(bytes), words, String(bytes));
});

const offer = (id, contact, over = {}) => ({ offer_id: id, orvikId: 'a1', contact_id: contact, file_name: `${id}.txt`,
  ...over });

test('offers live in their contact conversation, contactless ones on the direct line', () => {
  const offers = [offer('o1', 'c1'), offer('o2', ''), offer('o3', 'c2'), offer('o4', ' c1 ', { orvikId: ' a1 ' }),
    offer('o5', 'c1', { orvikId: 'b2' }), offer('o6', 'c1', { generation: 'g0' })];
  const ids = (scope) => offersForConversation(offers, scope).map((o) => o.offer_id);
  assert.deepEqual(ids({ orvikId: 'a1', contactId: 'c1' }), ['o1', 'o4', 'o6']);
  assert.deepEqual(ids({ orvikId: 'a1', contactId: 'c1', generation: 'g1' }), ['o1', 'o4']);
  assert.deepEqual(ids({ orvikId: 'a1', contactId: '' }), ['o2']);
  assert.deepEqual(ids({ orvikId: ' ', contactId: 'c1' }), []);
});

test('the offer projection joins a card to its saved row only by the returned transfer id', () => {
  const settle = (offerId, phase, decision, over = {}) => ({ orvikId: 'a1', contactId: 'c1', offerId, phase, decision,
    transferId: '', ...over });
  const rows = [
    { transfer_id: 't9', direction: 'incoming', status: 'receiving', file_name: 'o1.txt' },
    { transfer_id: 't8', direction: 'incoming', status: 'failed' },
    { transfer_id: 't9', direction: 'incoming', status: 'receiving' },
    { file_name: 'no id' }, { file_name: 'no id either' },
  ];
  const result = conversationFileOfferProjection({
    orvikId: 'a1', contactId: 'c1', historyRows: rows,
    offers: [offer('o1', 'c1'), offer('o1', 'c1'), offer('o2', 'c1'), offer('o3', 'c1'), offer('o4', 'c1'), offer('', 'c1')],
    settlements: [
      settle('o1', 'accepted', 'accept', { transferId: 't9' }),
      settle('o2', 'accepted', 'accept', { transferId: 't8' }),
      settle('o3', 'accepting', 'decline'),
      settle('o5', 'declining', 'decline', { offer: offer('o5', 'c1') }),
    ],
  });
  assert.deepEqual(result.fileCardIds, { t9: 'o1' });
  assert.equal(result.historyRows.length, 4);
  assert.deepEqual(result.offerCards.map((card) => [card.cardId, card.phase, card.actionable, card.retryable]), [
    ['o2', 'accepted', false, false], ['o3', 'unknown', false, false], ['o4', 'pending', true, false],
    ['o5', 'declining', false, false]]);
  const failed = conversationFileOfferProjection({ orvikId: 'a1', contactId: 'c1', offers: [offer('o1', 'c1')],
    settlements: [settle('o1', 'decision_failed', 'accept'), settle('o1', 'readback_failed', 'accept')] });
  assert.deepEqual(failed.offerCards[0], { cardId: 'o1', phase: 'readback_failed', actionable: false, retryable: true,
    retryKind: 'readback', retryDecision: null, offer: offer('o1', 'c1') });
});

test('the read-back stops at the first sight of the row, and gives up at the deadline', async () => {
  const clock = fakeClock();
  const sleep = (ms) => new Promise((resolve) => { clock.setTimer(resolve, ms); });
  let reads = 0;
  let matched = false;
  const quick = runAcceptedReadback({ isMatched: () => matched, sleep, startDeadline: sleep,
    read: async () => { reads += 1; if (reads === 2) matched = true; } });
  await clock.advance(250);
  assert.equal(await quick, 'matched');
  assert.equal(reads, 2);

  let exhausted = 0;
  let ended = null;
  const never = runAcceptedReadback({ sleep, startDeadline: sleep, read: () => new Promise(() => {}),
    onExhausted: () => { exhausted += 1; } }).then((verdict) => { ended = { verdict, at: clock.now() }; });
  await clock.advance(ACCEPTED_READBACK_DEADLINE_MS - 1);
  assert.equal(ended, null);
  await clock.advance(1);
  await never;
  assert.deepEqual(ended, { verdict: 'exhausted', at: 250 + ACCEPTED_READBACK_DEADLINE_MS });
  assert.equal(exhausted, 1);

  let abandoned = false;
  const given = runAcceptedReadback({ isAbandoned: () => abandoned, sleep, startDeadline: sleep,
    read: async () => { abandoned = true; } });
  await clock.advance(10);
  assert.equal(await given, 'abandoned');
  await assert.rejects(runAcceptedReadback({ sleep, startDeadline: sleep, read: async () => { throw new Error('x'); } }));
});

test('a locally held file is only one this computer kept aside', () => {
  assert.deepEqual(['quarantined', ' QUARANTINED ', 'quarantined_by_peer', 'failed'].map(transferIsLocallyHeld),
    [true, true, false, false]);
});
