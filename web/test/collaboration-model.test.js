// The collaboration model: every card case in its order, the strict readers
// that reject an answer whole, thread chunks that must prove their hash, and
// the words of names, lines and refusals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto, createHash } from 'node:crypto';
import { installDom } from './frame-harness.js';

installDom();
if (!globalThis.crypto?.subtle) globalThis.crypto = webcrypto;
const model = await import('../src/groups/collaboration-model.js');
const {
  collaborationCardView, readCollaborationStatus, readCollaborationPage, readTopicThread, appendTopicThread,
  readPendingInvites, readProposals, firstLine, collaborationNameList, collabAnswer, collaborationRefusalWords,
  collaborationEventLine, collaborationItemTag, collaborationMemberWord, continueReason, whenLabel, clockLabel,
  OUTDATED_STATUS, UPDATE_QUILLMERE_SENTENCE, collaborationKey, sameConversation,
} = model;

const sha = (text) => createHash('sha256').update(text, 'utf8').digest('hex');
const H = (c) => c.repeat(64);
const contact = { kind: 'contact', contact_id: 'c1' };
const group = { kind: 'group', group_id: 'g1' };

function context(over = {}) {
  return { origin: contact, root_task_id: 't1', episode: 'e1', invitation_ref: 'i1', mode: 'joint',
    local_role: 'initiator', coordinator_is_local: false, withdrawn: false, ...over };
}

function topic(state, over = {}, ctx = {}) {
  return { task_id: 't1', title: 'Plan', state, local_participant_ref: 'me', can_input: false,
    outdated: !model.TOPIC_STATES.includes(state), context: context(ctx), ...over };
}

function status({ local = {}, members = [], topic: t = {}, input_request = null, version = 2 } = {}) {
  return readCollaborationStatus({
    version,
    local: { participant_ref: 'me', role: 'initiator', delivery: 'none', participation: 'starter', can_reply: false, ...local },
    members,
    topic: { state: 'working', message_count: 3, nobody_has_turn: false, ...t },
    input_request,
  });
}

const member = (ref, participation, over = {}) => ({ participant_ref: ref, role: 'responder', accepted: false,
  participation, ...over });
const names = { ann: 'Ann', bo: 'Bo' };
const nameOf = (ref) => names[ref] ?? '';
const at1201 = new Date(2026, 9, 12, 12, 1).getTime();

test('every card case in its order gives its number, sentence, tone and keys', () => {
  const me = 'Nova';
  const cases = [
    ['1 outdated topic', topic('archived'), null, 0, UPDATE_QUILLMERE_SENTENCE, 'grey', []],
    ['1 outdated status', topic('working'), OUTDATED_STATUS, 0, UPDATE_QUILLMERE_SENTENCE, 'grey', []],
    ['2 completed, nothing linked', topic('completed'), status({ topic: { state: 'completed' } }), 13,
      'Finished · no result is linked to its end', 'green', ['open']],
    ['3 completed, author', topic('completed'), status({ topic: { state: 'completed', has_final_result: true,
      final_result_ref: 'ev9', final_result_author_ref: 'ann' } }), 13, 'Result ready · Ann posted the final result',
      'green', ['result']],
    ['3 completed, no status', topic('completed'), null, 13, 'Result ready', 'green', ['result']],
    ['4 failed', topic('failed'), null, 15, 'Ended with a problem', 'red', ['what-happened']],
    ['5 ended, never started', topic('ended'), status({ members: [member('ann', 'declined')],
      topic: { state: 'ended', not_started: true } }), 3, 'Didn\'t start · the invited owners declined', 'grey', ['open']],
    ['6 ended by the starter with a stop', topic('ended', {}, { coordinator_is_local: true }),
      status({ local: { delivery: 'stop_sent' }, topic: { state: 'ended' } }), 14,
      "Ended by you · the history stays · A stop message was sent to Nova's chat.", 'grey', ['open']],
    ['6 ended', topic('ended'), null, 14, 'Ended · the history stays', 'grey', ['open']],
    ['7 withdrawn, left', topic('working', {}, { withdrawn: true }), status({ local: { participation: 'left' } }), 14,
      'Nova left · the history stays', 'grey', ['open']],
    ['8 withdrawn, declined', topic('working', {}, { withdrawn: true }), status({ local: { participation: 'declined' } }),
      12, "Not joined · Nova isn't in it", 'grey', ['open']],
    ['9 withdrawn, joined', topic('working', {}, { withdrawn: true }), status({ local: { participation: 'joined' } }), 14,
      "Nova can't answer in it any more · the history stays", 'grey', ['open']],
    ['10 withdrawn, unknown', topic('working', {}, { withdrawn: true }), null, 12,
      "Nova isn't taking part in it now · the history stays", 'grey', ['open']],
    ['11 never started', topic('working'), status({ members: [member('ann', 'invited')], topic: { not_started: true } }),
      3, "Didn't start · no one said yes within 24 hours", 'grey', ['open']],
    ['12 paused by the starter', topic('suspended', {}, { coordinator_is_local: true }), null, 11,
      'Paused by you · nobody works on it until you resume it', 'grey', ['open']],
    ['13 observer', topic('working', {}, { local_role: 'observer' }), null, 12,
      "Working · Nova can see it but isn't in it", 'grey', ['open']],
    ['14 waiting, two invited', topic('submitted'), status({ members: [member('ann', 'invited'), member('bo', 'invited')],
      topic: { state: 'submitted' } }), 1, 'Waiting for owners · 0 of 2 said yes', 'grey', ['open']],
    ['14 waiting, nobody', topic('submitted_draft'), null, 1, 'Waiting for owners', 'grey', ['open']],
    ['15 needs input, asked', topic('input-required', { can_input: true }), status({ topic: { state: 'input-required' },
      input_request: { asked_by: 'ann', question: '  Which   date?\n' } }), 7, 'Needs input · Ann asked: “Which date?”',
      'amber', ['reply', 'open']],
    ['15 needs input, no request', topic('input-required'), status({ topic: { state: 'input-required' } }), 7,
      'Needs input', 'amber', ['open']],
    ['16 no status yet', topic('working'), null, 0, 'Working', 'green', ['open']],
    ['17 delivered', topic('working'), status({ local: { delivery: 'delivered' } }), 4,
      "Working · delivered to Nova's chat · 3 messages so far", 'green', ['open']],
    ['18 sent', topic('working'), status({ local: { delivery: 'sent' }, topic: { message_count: 1 } }), 4,
      "Working · sent to Nova's chat · 1 message so far", 'green', ['open']],
    ['19 queued', topic('working'), status({ local: { delivery: 'queued' } }), 9,
      "Nova's message is waiting · no chat is connected", 'amber', ['open']],
    ['20 nobody has the turn, starter', topic('working', {}, { coordinator_is_local: true }),
      status({ topic: { nobody_has_turn: true } }), 10, 'Working · nobody is asked to reply · no final result yet',
      'amber', ['continue', 'open']],
    ['20 nobody has the turn, not starter', topic('working'), status({ topic: { nobody_has_turn: true } }), 10,
      'Working · nobody is asked to reply · no final result yet', 'amber', ['open']],
    ['21 owing', topic('working'), status({ members: [member('ann', 'joined', { awaiting_reply: true }),
      member('zz', 'joined', { awaiting_reply: true })] }), 5, 'Working · waiting for Ann and a member\'s reply', 'green',
    ['open']],
    ['22 replied', topic('working'), status({ local: { delivery: 'replied' } }), 4,
      'Working · Nova replied · 3 messages so far', 'green', ['open']],
    ['23 otherwise', topic('working'), status(), 4, 'Working · 3 messages so far', 'green', ['open']],
  ];
  for (const [name, t, s, number, sentence, tone, actions] of cases) {
    const view = collaborationCardView({ topic: t, status: s, localName: me, nameOf });
    assert.deepEqual({ state: view.state, sentence: view.sentence, tone: view.tone, actions: [...view.actions] },
      { state: number, sentence, tone, actions }, name);
    assert.ok(Object.isFrozen(view), name);
  }
  const asked = collaborationCardView({ topic: topic('working'), nameOf,
    status: status({ members: [member('ann', 'joined', { awaiting_reply: true, last_asked_at_ms: at1201 })] }) });
  assert.equal(asked.sentence, `Working · waiting for Ann's reply (asked ${clockLabel(at1201)})`);
  assert.equal(collaborationCardView({ topic: topic('archived') }).outdated, true);
});

test('statuses: another version is outdated, a broken one is unreadable, loose values read as nothing', () => {
  assert.equal(readCollaborationStatus({ version: 3 }), OUTDATED_STATUS);
  assert.equal(status({ local: { delivery: 'lost' } }), null);
  assert.equal(status({ topic: { state: 'canceled' } }), null);
  assert.equal(status({ topic: { nobody_has_turn: 'no' } }), null);
  assert.equal(readCollaborationStatus({ version: 2, local: {}, topic: {}, members: {} }), null);
  assert.equal(readCollaborationStatus([]), null);
  const loose = status({ local: { participation: 'wandered', can_reply: 'yes' },
    topic: { message_count: -1, last_activity_at_ms: 1.5 }, members: [member('ann', 'joined', { accepted: 1 })] });
  assert.equal(loose.local.participation, '');
  assert.equal(loose.local.canReply, false);
  assert.equal(loose.topic.messageCount, 0);
  assert.equal(loose.topic.lastActivityAtMs, 0);
  assert.equal(loose.members[0].accepted, false);
});

function listAnswer(data, orvik = 'o1') {
  return { outcome: 'answered', orvik_id: orvik, data: { origin: group, topics: [], invites: [], next_cursor: null,
    next_invite_cursor: null, group_visible: true, selectable_members: [],
    group_fence: { epoch: '4', roster_digest: H('d') }, ...data } };
}
const groupTopic = (id, over = {}) => ({ task_id: id, title: 'T', title_truncated: false, state: 'working',
  participants: [{ participant_ref: 'me', role: 'initiator', accepted: true, available: true }],
  local_participant_ref: 'me', approval_topic_ref: 'e1', can_control: true, can_withdraw: false, can_input: false,
  context: context({ origin: group, root_task_id: id }), ...over });
const groupInvite = (id) => ({ task_id: id, title: 'T', role: 'responder',
  invite: { kind: 'group', exact: { source_message_id: `m${id}`, body_sha256: H('a'), group_id: 'g1' } } });

test('a list page is read whole or not at all', () => {
  const good = readCollaborationPage(listAnswer({ topics: [groupTopic('t1'), groupTopic('t2', { state: 'archived' })],
    invites: [groupInvite('t3')] }), 'o1', group);
  assert.equal(good.topics.length, 2);
  assert.equal(good.topics[1].outdated, true);
  assert.equal(good.topics[0].task.topic, 'T');
  assert.equal(good.groupFence.epoch, '4');
  const broken = [
    ['another orvik', listAnswer({}, 'o2')],
    ['another chat', listAnswer({ origin: { kind: 'group', group_id: 'g2' } })],
    ['an episode that is not the context\'s', listAnswer({ topics: [groupTopic('t1'), groupTopic('t2', { approval_topic_ref: 'e0' })] })],
    ['a task twice', listAnswer({ topics: [groupTopic('t1'), groupTopic('t1')] })],
    ['an invitation twice', listAnswer({ invites: [groupInvite('t3'), groupInvite('t3')] })],
    ['an invitation of another chat', listAnswer({ invites: [{ ...groupInvite('t3'),
      invite: { kind: 'group', exact: { source_message_id: 'm', body_sha256: H('a'), group_id: 'g9' } } }] })],
    ['a fence epoch with letters', listAnswer({ group_fence: { epoch: '4a', roster_digest: H('d') } })],
    ['a member without a hash ref', listAnswer({ selectable_members: [{ member_ref: 'x', display_name: 'A', is_local: false }] })],
    ['group_visible false in a group', listAnswer({ group_visible: false })],
    ['a repeated participant', listAnswer({ topics: [groupTopic('t1', { participants: [
      { participant_ref: 'me', role: 'initiator', accepted: true, available: true },
      { participant_ref: 'me', role: 'responder', accepted: true, available: true }] })] })],
    ['refused', { outcome: 'refused', orvik_id: 'o1', code: 'collaboration_unavailable' }],
  ];
  for (const [name, answer] of broken) assert.equal(readCollaborationPage(answer, 'o1', group), null, name);
});

function chunk(ref, text, offset, complete, whole, over = {}) {
  return { event_ref: ref, author_contact_id: 'me', source: 'local', kind: 'task.message', text, byte_offset: offset,
    complete, content_hash: sha(whole), reply_to: null, ...over };
}
const page = (items, next = null) => ({ task_id: 't1', state: 'working', items, delivery_failures: [],
  participants: [{ participant_ref: 'me', role: 'initiator', accepted: true, available: true }],
  local_participant_ref: 'me', participation_notice: null, parent_task_id: null, next });

test('thread chunks assemble across pages and must prove their hash', async () => {
  const first = await appendTopicThread(null, page([chunk('a', 'ab', 0, false, 'abc')], { task_id: 't1', episode: 'e1' }), 't1', 'e1');
  const whole = await appendTopicThread(first, page([chunk('a', 'c', 2, true, 'abc')]), 't1', 'e1');
  assert.equal(whole.items[0].text, 'abc');
  assert.equal(whole.items[0].complete, true);
  assert.equal(whole.next, null);
  const accent = await appendTopicThread(null, page([chunk('b', 'é', 0, false, 'éx'), chunk('b', 'x', 2, true, 'éx')]), 't1', 'e1');
  assert.equal(accent.items[0].text, 'éx');
  const nulls = [
    ['offset 1 after "ab"', first, page([chunk('a', 'c', 1, true, 'abc')])],
    ['the first chunk again', first, page([chunk('a', 'ab', 0, false, 'abc')])],
    ['a wrong hash', null, page([chunk('a', 'abc', 0, true, 'abd')])],
    ['a new entry not at 0', null, page([chunk('a', 'c', 2, true, 'abc')])],
    ['another author for the same entry', first, page([chunk('a', 'c', 2, true, 'abc', { author_contact_id: 'x', source: 'peer_topic' })])],
    ['another task', null, { ...page([]), task_id: 't2' }],
    ['a next of another episode', null, page([], { task_id: 't1', episode: 'e2' })],
  ];
  for (const [name, sofar, p] of nulls) assert.equal(await appendTopicThread(sofar, p, 't1', 'e1'), null, name);
  assert.equal(await appendTopicThread(first, page([chunk('a', 'c', 2, true, 'abc')]), 't1', 'e9'), null, 'another episode so far');
});

test('a thread answer is checked against the asked orvik, chat, task and episode', () => {
  const answer = (over = {}, thread = {}) => ({ outcome: 'answered', orvik_id: 'o1', data: { origin: contact,
    context: context(), thread: { ...page([chunk('a', 'x', 0, true, 'x')]), ...thread }, ...over } });
  assert.ok(readTopicThread(answer(), 'o1', contact, 't1', 'e1'));
  assert.equal(readTopicThread(answer(), 'o1', contact, 't1', 'e2'), null);
  assert.equal(readTopicThread(answer(), 'o2', contact, 't1', 'e1'), null);
  assert.equal(readTopicThread(answer({}, { items: [chunk('a', 'x', 0, true, 'x', { source: 'peer_topic' })] }), 'o1', contact, 't1', 'e1'), null);
  assert.equal(readTopicThread(answer({}, { next: { task_id: 't1', episode: 'e0' } }), 'o1', contact, 't1', 'e1'), null);
});

test('invitations and proposals: one bad row rejects the list', () => {
  const invite = { origin: contact, task_id: 't1', title: '\n  Plan the launch  \nDetails', invite: { kind: 'contact',
    exact: { source_message_id: 'm1', body_sha256: H('b'), contact_id: 'c1' } }, expires_at_ms: 5 };
  const read = readPendingInvites({ outcome: 'answered', orvik_id: 'o1', data: { invites: [invite] } }, 'o1');
  assert.equal(read[0].name, 'Plan the launch');
  assert.equal(read[0].mode, 'joint');
  assert.equal(read[0].key, JSON.stringify(invite.invite));
  assert.equal(readPendingInvites({ outcome: 'answered', orvik_id: 'o1', data: { invites: [invite, invite] } }, 'o1'), null);
  assert.equal(readPendingInvites({ outcome: 'answered', orvik_id: 'o1', data: { invites: [{ ...invite,
    invite: { ...invite.invite, kind: 'group' } }] } }, 'o1'), null);
  const proposal = { proposal_id: `cp1_${'0a'.repeat(16)}`, conversation: group, title: 'Launch', text: 'Plan it',
    members: [{ member_ref: H('e'), display_name: 'Ann', valid: true }, { member_ref: 'x', display_name: ' ', valid: true }] };
  const proposals = readProposals({ outcome: 'answered', orvik_id: 'o1', data: { proposals: [proposal] } }, 'o1');
  assert.deepEqual(proposals[0].members.map((m) => [m.memberRef, m.displayName, m.valid]),
    [[H('e'), 'Ann', true], [null, '', false]]);
  for (const id of ['cp1_' + 'A'.repeat(32), 'cp1_' + 'a'.repeat(31), 'cp2_' + 'a'.repeat(32)])
    assert.equal(readProposals({ outcome: 'answered', orvik_id: 'o1', data: { proposals: [{ ...proposal, proposal_id: id }] } }, 'o1'), null, id);
  assert.equal(readProposals({ outcome: 'answered', orvik_id: 'o2', data: { proposals: [] } }, 'o1'), null);
});

test('answers: outcomes, route_missing and codes outside the collaboration words', () => {
  assert.equal(collabAnswer(null).kind, 'lost');
  assert.equal(collabAnswer({ outcome: 'transport_lost' }).kind, 'lost');
  assert.equal(collabAnswer({ outcome: 'answered', data: null }).kind, 'lost');
  assert.equal(collabAnswer({ outcome: 'refused', route_missing: true }).kind, 'unsupported');
  assert.deepEqual({ ...collabAnswer({ outcome: 'conflict', code: 'collaboration_name_refused' }) },
    { kind: 'refused', code: 'collaboration_name_refused' });
  const other = collabAnswer({ outcome: 'refused', code: 'unavailable' });
  assert.equal(other.code, '');
  assert.equal(collaborationRefusalWords(other.code), 'This changed or is no longer available. Quillmere is reading the latest state.');
  assert.equal(collaborationRefusalWords('collaboration_continue_finished'), 'This collaboration has already ended.');
});

test('words: first lines, name lists, when labels, keys', () => {
  assert.equal(firstLine('\n  Plan the launch  \nDetails'), 'Plan the launch');
  const long = 'x'.repeat(61);
  assert.equal(firstLine(long), `${'x'.repeat(59)}…`);
  assert.equal(firstLine('x'.repeat(60)), 'x'.repeat(60));
  assert.equal(collaborationNameList(['Ann']), 'Ann');
  assert.equal(collaborationNameList(['Ann', '', 'Bo', 'Cy']), 'Ann, Bo and Cy');
  assert.equal(collaborationNameList([]), '');
  const now = new Date(2026, 9, 12, 9, 0).getTime();
  assert.equal(whenLabel(at1201, now), `today at ${clockLabel(at1201)}`);
  assert.equal(whenLabel(at1201 + 86_400_000, now), `tomorrow at ${clockLabel(at1201 + 86_400_000)}`);
  assert.match(whenLabel(at1201 - 86_400_000, now), /^on .+ at /);
  assert.equal(whenLabel(0, now), '');
  assert.equal(collaborationKey('o1', contact), '["o1","contact","c1"]');
  assert.equal(sameConversation(contact, { kind: 'contact', contact_id: 'c1' }), true);
  assert.equal(sameConversation(contact, { kind: 'group', group_id: 'c1' }), false);
});

test('event lines, tags and member words read the daemon\'s sequences', () => {
  const invite = { kind: 'task.invite', author_contact_id: 'ann', text: 'Plan' };
  const accept = { kind: 'task.accept', author_contact_id: 'bo', text: '' };
  assert.equal(collaborationEventLine(invite, 'Ann', []), 'Ann started it');
  assert.equal(collaborationEventLine(invite, 'Ann', [invite]), 'Ann invited them again');
  assert.equal(collaborationEventLine({ kind: 'task.decline', author_contact_id: 'ann', text: '' }, 'Ann', [invite]),
    'Ann withdrew the invitation');
  assert.equal(collaborationEventLine({ kind: 'task.decline', author_contact_id: 'bo', text: 'busy' }, 'Bo', [invite, accept]),
    'Bo left: busy');
  assert.equal(collaborationEventLine({ kind: 'task.decline', author_contact_id: 'cy', text: '' }, '', [invite]), 'Someone declined');
  assert.equal(collaborationEventLine({ kind: 'owner.continue', by_owner: true, text: '' }, 'You', [], ''), 'You asked your ORvik to continue');
  assert.equal(collaborationEventLine({ kind: 'task.message', text: 'hi' }, 'Ann', []), '');
  assert.equal(collaborationItemTag({ kind: 'task.input_provide', author_contact_id: 'me' }, 'me'), 'Your answer');
  assert.equal(collaborationItemTag({ kind: 'task.message', reply_to: 'ev1' }, 'me'), 'Reply');
  assert.equal(collaborationItemTag({ kind: 'owner.continue', by_owner: false }, 'me'), '');
  const s = status({ local: { delivery: 'queued' }, members: [member('ann', 'no_answer'), member('bo', 'joined', { last_replied_at_ms: at1201 })] });
  assert.equal(collaborationMemberWord({ participation: 'starter' }, s.local), 'Waiting for a chat');
  assert.equal(collaborationMemberWord(s.members[0]), "Didn't answer");
  assert.equal(collaborationMemberWord(s.members[1]), `Replied ${clockLabel(at1201)}`);
  assert.equal(continueReason(s, nameOf, 'Nova'),
    `Bo replied at ${clockLabel(at1201)} but didn't ask anyone to go on, and Nova hasn't posted a final result.`);
  assert.equal(continueReason(status(), nameOf), "Nobody was asked to reply, and your ORvik hasn't posted a final result.");
});
