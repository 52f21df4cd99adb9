// The handoff's page rules: offers to candidates, verdicts to decision
// reasons, legacy events to classes, coverage, scopes and the group
// membership frames (only a well-formed frame asks for a re-read).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  groupMembershipSignal, handoffCandidate, handoffCovers, handoffLegacyClass, handoffSuppression, sameHandoffScope,
  GROUP_MEMBERSHIP_KINDS,
} from '../src/core/notification-handoff-model.js';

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

const scope = { daemon_boot: 'b1', data_root: '/d/o1', orvik_id: 'o1' };
const STARTED = 1_700_000_000_500;
function offer(kind, fields = {}, data = {}, over = {}) {
  return { scope, generation: 'gen:0', delivery_id: 'd1', remaining_ms: 900, origin: { kind, ...fields },
    push: { method: 'notifications/quillmere/message', params: { timestamp: 1_700_000_001, preview: 'hi', ...data } },
    ...over };
}

test('an offer becomes a candidate only when its origin and push agree', () => {
  const message = handoffCandidate(offer('new_message', { contact_id: 'p1' },
    { type: 'new_message', sender_id: 'p1', message_id: 'm1', contact_name: 'Ana', merged_count: 3 }), 'Ada', STARTED);
  assert.deepEqual(message, { id: 'message:o1:m1', orvikId: 'o1', owner: 'Ada', at_ms: 1_700_000_001_000,
    conversations: [{ kind: 'contact', key: 'c:o1:p1' }], eventId: 'd1', body: 'hi',
    handoff: { delivery_id: 'd1', generation: 'gen:0', scope }, class: 'message', contactId: 'p1', messageId: 'm1',
    sender: 'Ana', preview: 'hi', mergedCount: 3 });
  const group = handoffCandidate(offer('group_message', { group_id: 'g1' },
    { type: 'group_message', group_id: 'g1', group_public_id: 'pub', message_id: 'm2', mentions_me: true }), 'Ada', STARTED);
  assert.equal(group.id, 'group:g1:pub');
  assert.equal(group.isMention, true);
  assert.deepEqual(group.handoff.scope, scope);
  const alert = handoffCandidate(offer('security_alert', { alert_type: 'session_resync' },
    { type: 'system', priority: 'high' }), 'Ada', STARTED);
  assert.deepEqual([alert.class, alert.securitySubtype, alert.conversations[0].key],
    ['security-alert', 'session_resync', 'runtime:o1:d1']);
  assert.equal(handoffCandidate(offer('owner_order', { task_id: 't1' }, { type: 'owner_order', message_id: 't1' }),
    'Ada', STARTED).title, 'Ada — task waiting');
  assert.equal(handoffCandidate(offer('owner_digest', {}, { type: 'owner_order' }), 'Ada', STARTED).title,
    'Ada — tasks waiting');
  assert.equal(handoffCandidate(offer('friend_request', {}, { type: 'friend_request' }), 'Ada', STARTED).body,
    'Someone wants to connect. Open Chats to review the request.');
  const summaryAt = (seconds) => handoffCandidate(offer('unread_summary', {}, { type: 'unread_summary', timestamp: seconds }),
    'Ada', STARTED);
  assert.equal(summaryAt(1_700_000_000)?.class, 'unread-summary', 'stamped in the second the page started');
  const refused = [
    ['remaining 0', offer('friend_request', {}, { type: 'friend_request' }, { remaining_ms: 0 })],
    ['another method', { ...offer('friend_request', {}, { type: 'friend_request' }),
      push: { method: 'other', params: { type: 'friend_request', timestamp: 1 } } }],
    ['no origin', { ...offer('friend_request', {}, { type: 'friend_request' }), origin: null }],
    ['time 0', offer('friend_request', {}, { type: 'friend_request', timestamp: 0 })],
    ['sender differs', offer('new_message', { contact_id: 'p1' }, { type: 'new_message', sender_id: 'p2', message_id: 'm' })],
    ['room differs', offer('group_message', { group_id: 'g1' },
      { type: 'group_message', group_id: 'g2', group_public_id: 'p', message_id: 'm' })],
    ['summary before the page', null],
    ['alert at normal priority', offer('security_alert', { alert_type: 'session_resync' }, { type: 'system', priority: 'normal' })],
    ['unknown alert type', offer('security_alert', { alert_type: 'other' }, { type: 'system', priority: 'high' })],
    ['pairing outcome expired', offer('pairing_decision', { contact_id: 'p1', outcome: 'expired' }, { type: 'system' })],
    ['unknown kind', offer('unknown', {}, { type: 'new_message' })],
    ['no data root', offer('friend_request', {}, { type: 'friend_request' }, { scope: { ...scope, data_root: ' ' } })],
  ];
  for (const [name, given] of refused) {
    const result = given ? handoffCandidate(given, 'Ada', STARTED) : summaryAt(1_699_999_999);
    assert.equal(result, null, name);
  }
});

test('suppressions, legacy classes, coverage and scopes', () => {
  const reasons = [['muted', 'muted'], ['muted_room', 'muted'], ['on_screen', 'on_screen'], ['grouped', 'grouped'],
    ['active_elsewhere', 'intensity'], ['category_off', 'intensity'], ['not_a_mention', 'intensity'],
    ['seen', 'unavailable'], ['queued', 'unavailable'], [undefined, 'unavailable']];
  for (const [given, want] of reasons) assert.equal(handoffSuppression(given), want, String(given));
  const system = (sender) => ({ kind: 'system', payload: { data: { sender_id: sender } } });
  const legacy = [[{ kind: 'new_message' }, 'new_message'], [{ kind: 'pairing_decision' }, 'pairing_decision'],
    [system('system:session_resync'), 'security_alert'], [system('system:other'), ''],
    [system('pairing-decision:r1:approved'), 'pairing_decision'], [{ kind: 'group_invited' }, ''], [null, '']];
  for (const [event, want] of legacy) assert.equal(handoffLegacyClass(event), want, JSON.stringify(event));
  const coverage = [{ scope, generation: 'gen:1', classes: ['new_message'] }];
  assert.equal(handoffCovers(coverage, 'o1', 'new_message', 'gen:1'), true);
  assert.equal(handoffCovers(coverage, 'o1', 'new_message', 'gen:0'), false, 'an older generation');
  assert.equal(handoffCovers(coverage, 'o1', '', 'gen:1'), false, 'an empty class');
  assert.equal(handoffCovers(coverage, 'o1', 'friend_request', 'gen:1'), false);
  assert.equal(sameHandoffScope(scope, { ...scope }), true);
  assert.equal(sameHandoffScope(scope, { ...scope, daemon_boot: 'b2' }), false);
  assert.equal(sameHandoffScope(scope, null), false);
});

test('a membership signal is read only for the two membership kinds', () => {
  assert.deepEqual(GROUP_MEMBERSHIP_KINDS, ['group_invited', 'group_joined']);
  const event = (kind) => ({ kind, orvik_id: 'o1', payload: { id: 'o1:7', data: { type: kind, group_id: 'g1' } } });
  const cases = [['group_invited', 'invited'], ['group_joined', 'joined'], ['group_message', null], ['constructor', null],
    ['toString', null]];
  for (const [kind, read] of cases) assert.equal(groupMembershipSignal(event(kind), 'o1')?.kind ?? null, read, kind);
});
