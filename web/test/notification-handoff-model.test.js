// Group membership signals: only a well-formed frame asks for a re-read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { groupMembershipSignal } from '../src/core/notification-handoff-model.js';

test('group membership signals', () => {
  const ev = (over = {}, data = {}) => ({ orvik_id: 'a', kind: 'group_invited',
    payload: { id: 'evt:42', data: { type: 'group_invited', group_id: ' g1 ', ...data } }, ...over });
  assert.deepEqual(groupMembershipSignal(ev(), ''), { orvikId: 'a', kind: 'invited', groupId: 'g1', eventId: 'evt:42' });
  assert.equal(groupMembershipSignal(ev(), 'stream')?.orvikId, 'stream', 'the stream names the orvik');
  const refused = [
    ['other kind', ev({ kind: 'new_message' })],
    ['id without digits', ev({ payload: { id: 'evt:x', data: { type: 'group_invited', group_id: 'g' } } })],
    ['id with a blank', ev({ payload: { id: 'e t:1', data: { type: 'group_invited', group_id: 'g' } } })],
    ['type mismatch', ev({}, { type: 'group_joined' })],
    ['blank group', ev({}, { group_id: '  ' })],
    ['no orvik', ev({ orvik_id: '' })],
  ];
  for (const [name, event] of refused) assert.equal(groupMembershipSignal(event, ''), null, name);
});

test('waiting connection requests become one candidate each, synced once per turn', async () => {
  const { contactRequestCandidates, createNotificationSyncQueue } = await import('../src/core/notification-handoff-model.js');
  const rows = [{ orvikId: ' o1 ', request_id: 'r1', from: 'Ana' }, { orvik_id: 'o1', requestId: ' r1 ' },
    { orvikId: 'o2', request_id: 'r1' }, { orvikId: 'o3' }, null];
  assert.deepEqual(contactRequestCandidates(rows), [
    { class: 'contact-request', key: 'contact-request:o1:r1', orvikId: 'o1', requestId: 'r1', conversationKey: 'rq:o1:r1' },
    { class: 'contact-request', key: 'contact-request:o2:r1', orvikId: 'o2', requestId: 'r1', conversationKey: 'rq:o2:r1' },
  ]);
  let pairing = [];
  const delivered = [];
  const sync = createNotificationSyncQueue({ readPairingRows: () => pairing, deliver: (c) => delivered.push(c) });
  sync();
  pairing = [{ orvikId: 'o1', request_id: 'r9' }];
  sync();
  await Promise.resolve();
  assert.deepEqual(delivered.map((list) => list.map((c) => c.key)), [['contact-request:o1:r9']]);
  sync();
  await Promise.resolve();
  assert.equal(delivered.length, 2);
});
