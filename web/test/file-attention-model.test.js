// The rules on the owner's answers to file offers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fileArrivalReadCandidates, fileAttention, fileAttentionRefreshPlan, fileOfferSettlementState,
  scopedFileOfferSettlements,
} from '../src/core/file-attention-model.js';

const scope = { orvikId: 'a1', contactId: 'c1', generation: '3' };
const record = (offerId, phase, decision = 'accept', over = {}) => ({ orvikId: 'a1', contactId: 'c1', offerId, phase,
  decision, generation: '3', ...over });

test('a decision count drops the moment one offer is answered, not while it is pressed', () => {
  const pending = ['o1', 'o2'];
  assert.equal(fileAttention(pending, [], scope, 0).decisionLabel, '2 files need your decision');
  assert.equal(fileAttention(pending, [record('o1', 'accepting')], scope, 0).decisionCount, 2);
  const one = fileAttention(pending, [record('o1', 'accepted')], scope, 0);
  assert.deepEqual([one.decisionCount, one.decisionLabel, one.decisionText, one.pendingOfferIds],
    [1, '1 file needs your decision', '\u{1F4CE} 1', ['o2']]);
  assert.equal(fileAttention(pending, [record('o1', 'readback_failed')], scope, 0).decisionCount, 1);
  assert.equal(fileAttention(pending, [record('o2', 'declined', 'decline')], scope, 0).decisionCount, 1);
  // A record of an earlier projection lifetime no longer counts.
  assert.equal(fileAttention(pending, [record('o1', 'accepted', 'accept', { generation: '2' })], scope, 0).decisionCount, 2);
  assert.equal(fileAttention(pending, [record('o1', 'accepted', 'accept', { contactId: 'c2' })], scope, 0).decisionCount, 2);
  const none = fileAttention([], [], scope, 0);
  assert.deepEqual([none.decisionLabel, none.decisionText], ['', '']);
});

test('pending ids are trimmed and counted once', () => {
  assert.deepEqual(fileAttention(['o1', ' o1 ', '', '  '], [], scope, 2).pendingOfferIds, ['o1']);
  for (const unread of [-1, 1.5, '3', null]) {
    assert.deepEqual([fileAttention([], [], scope, unread).unread, fileAttention([], [], scope, unread).unreadKnown],
      [null, false], String(unread));
  }
  assert.deepEqual([fileAttention([], [], scope, 4).unread, fileAttention([], [], scope, 4).unreadKnown], [4, true]);
});

test('a terminal record gives way only to another terminal one', () => {
  const kept = scopedFileOfferSettlements([record('o1', 'accepted'), record('o1', 'accepting'), record('o2', 'accepting'),
    record('o2', 'declined', 'decline'), record(' ', 'accepted'), record('o3', 'accepted', 'accept', { orvikId: 'b' })], scope);
  assert.deepEqual(kept.map((one) => [one.offerId, one.phase]), [['o1', 'accepted'], ['o2', 'declined']]);
  assert.deepEqual([
    fileOfferSettlementState(record('o', 'accepted')), fileOfferSettlementState(record('o', 'readback_failed')),
    fileOfferSettlementState(record('o', 'declined', 'decline')), fileOfferSettlementState(record('o', 'declined')),
    fileOfferSettlementState(record('o', 'accepting')), fileOfferSettlementState(null)],
  ['accepted', 'accepted', 'declined', null, null, null]);
});

test('a decision of a contact conversation makes four reads stale', () => {
  assert.deepEqual(fileAttentionRefreshPlan(record(' o1 ', 'accepted'), scope), { orvikId: 'a1', contactId: 'c1',
    offerId: 'o1', generation: '3', force: true, offers: true, history: true, files: true, summaries: true,
    terminal: 'accepted' });
  assert.equal(fileAttentionRefreshPlan(record('o1', 'accepted', 'keep'), scope), null);
  assert.equal(fileAttentionRefreshPlan(record('o1', 'accepted', 'accept', { contactId: '' }),
    { ...scope, contactId: '' }), null);
});

test('only incoming rows with an id are read-exact candidates', () => {
  const rows = [{ transfer_id: ' t1 ', direction: ' incoming ' }, { transfer_id: 't2', direction: 'outgoing' },
    { transfer_id: '', direction: 'incoming' }, { direction: 'incoming' }];
  assert.deepEqual(fileArrivalReadCandidates(rows), [{ item_kind: 'transfer', stable_id: 't1', row: rows[0] }]);
});
