// What the page reads of collaborations: strict readers of the collaboration
// commands' answers (an answer with one bad row is rejected whole), the one
// sentence, tone and keys of each collaboration's card, and the words of the
// surface. Pure functions and frozen tables; the daemon owns every fact.

import { focusAnswer, plainObject } from '../focus/focus-dto-adapter.js';

export const TOPIC_STATES = Object.freeze(['submitted_draft', 'submitted', 'working', 'input-required', 'suspended',
  'ended', 'failed', 'completed']);
export const TERMINAL_TOPIC_STATES = Object.freeze(['completed', 'ended', 'failed']);
export const DELIVERY_IN_FLIGHT = Object.freeze(['queued', 'sent', 'delivered']);
const ROLES = Object.freeze(['initiator', 'responder', 'reviewer', 'observer', 'delegate']);
const DELIVERIES = Object.freeze(['none', 'queued', 'sent', 'delivered', 'replied', 'withdrawn', 'stop_sent']);
const PARTICIPATIONS = Object.freeze(['starter', 'observer', 'joined', 'left', 'declined', 'no_answer', 'invited']);
const COUNTED_KINDS = Object.freeze(['task.message', 'task.artifact', 'task.input_request', 'task.input_provide']);

export const COLLABORATION_STATUS_VERSION = 2;
export const OUTDATED_STATUS = Object.freeze({ outdated: true });
export const UPDATE_QUILLMERE_SENTENCE = 'Update Quillmere to see where this collaboration stands.';

export const TOPIC_STATE_WORDS = Object.freeze({
  submitted_draft: 'Not sent yet',
  submitted: 'Waiting for owners',
  working: 'Working',
  'input-required': 'Needs input',
  suspended: 'Paused · nobody works on it until it is resumed',
  ended: 'Ended · the history stays',
  canceled: 'Ended · the history stays',
  failed: 'Ended with a problem',
  completed: 'Result ready',
});

// ---------------------------------------------------------------------------
// Value tests.

const isRef = (value) => typeof value === 'string' && value.length >= 1;
const isNatural = (value) => Number.isSafeInteger(value) && value >= 0;
const isHash = (value) => value !== null && value !== undefined && /^[0-9a-f]{64}$/.test(String(value));
const isBool = (value) => typeof value === 'boolean';
const timeOf = (value) => (Number.isSafeInteger(value) && value > 0 ? value : 0);
const has = (list, value) => typeof value === 'string' && list.includes(value);

// ---------------------------------------------------------------------------
// Chats.

function chatId(origin) {
  if (!plainObject(origin)) return null;
  if (origin.kind === 'contact') return isRef(origin.contact_id) ? origin.contact_id : null;
  if (origin.kind === 'group') return isRef(origin.group_id) ? origin.group_id : null;
  return null;
}

export function sameConversation(a, b) {
  if (!plainObject(a) || !plainObject(b) || a.kind !== b.kind) return false;
  const left = chatId(a);
  return left !== null && left === chatId(b);
}

export function collaborationKey(orvikId, origin) {
  const kind = origin?.kind ?? '';
  const id = kind === 'contact' ? origin?.contact_id : origin?.group_id;
  return JSON.stringify([String(orvikId ?? ''), kind, String(id ?? '')]);
}

export function readTopicContext(value, origin) {
  const context = plainObject(value);
  if (!context || !sameConversation(context.origin, origin)) return null;
  if (!isRef(context.root_task_id) || !isRef(context.episode) || !isRef(context.invitation_ref)) return null;
  if (context.mode !== 'joint' && context.mode !== 'divided') return null;
  if (!has(ROLES, context.local_role)) return null;
  if (!isBool(context.coordinator_is_local) || !isBool(context.withdrawn)) return null;
  return context;
}

function participantsOk(rows, localRef) {
  if (!isRef(localRef) || !Array.isArray(rows)) return false;
  const seen = new Set();
  for (const row of rows) {
    if (!plainObject(row) || !isRef(row.participant_ref) || !has(ROLES, row.role)) return false;
    if (!isBool(row.accepted) || !isBool(row.available) || seen.has(row.participant_ref)) return false;
    seen.add(row.participant_ref);
  }
  return true;
}

// The invitation object of a chat's kind, naming that chat exactly.
function inviteOk(invite, origin) {
  if (!plainObject(invite) || invite.kind !== origin.kind) return false;
  const exact = plainObject(invite.exact);
  if (!exact || !isRef(exact.source_message_id) || !isHash(exact.body_sha256)) return false;
  return origin.kind === 'contact' ? exact.contact_id === origin.contact_id : exact.group_id === origin.group_id;
}

// ---------------------------------------------------------------------------
// Answers.

export function collabAnswer(answer) {
  const object = plainObject(answer);
  if (!object) return Object.freeze({ kind: 'lost' });
  if (object.route_missing === true) return Object.freeze({ kind: 'unsupported' });
  if (object.outcome === 'answered') {
    const data = plainObject(object.data);
    return data ? Object.freeze({ kind: 'ok', data }) : Object.freeze({ kind: 'lost' });
  }
  if (object.outcome === 'refused' || object.outcome === 'conflict') {
    const code = typeof object.code === 'string' && /^collaboration_[a-z_]+$/.test(object.code) ? object.code : '';
    return Object.freeze({ kind: 'refused', code });
  }
  return Object.freeze({ kind: 'lost' });
}

// The data of an "ok" answer for this orvik and this chat, else null.
function chatData(answer, orvikId, origin) {
  const reading = focusAnswer(answer);
  if (reading.kind !== 'ok' || !reading.data || answer.orvik_id !== orvikId) return null;
  return sameConversation(reading.data.origin, origin) ? reading.data : null;
}

function topicRow(row, origin) {
  if (!plainObject(row)) return null;
  const context = readTopicContext(row.context, origin);
  if (!context || !isRef(row.task_id) || typeof row.title !== 'string' || !isBool(row.title_truncated)) return null;
  if (!isRef(row.state) || !participantsOk(row.participants, row.local_participant_ref)) return null;
  if (row.approval_topic_ref !== context.episode) return null;
  if (!isBool(row.can_control) || !isBool(row.can_withdraw) || !isBool(row.can_input)) return null;
  return Object.freeze({
    ...row,
    outdated: !TOPIC_STATES.includes(row.state),
    task: Object.freeze({ task_id: row.task_id, topic: row.title, state: row.state,
      parent_task_id: row.parent_task_id ?? null }),
    context,
  });
}

export function readCollaborationPage(answer, orvikId, origin) {
  const data = chatData(answer, orvikId, origin);
  if (!data || !Array.isArray(data.topics) || !Array.isArray(data.invites)) return null;
  const group = origin.kind === 'group';
  if (data.group_visible !== group) return null;
  for (const cursor of [data.next_cursor, data.next_invite_cursor])
    if (cursor !== null && !isRef(cursor)) return null;
  const topics = [];
  const taskIds = new Set();
  for (const raw of data.topics) {
    const row = topicRow(raw, origin);
    if (!row || taskIds.has(row.task_id)) return null;
    taskIds.add(row.task_id);
    topics.push(row);
  }
  const invites = [];
  const inviteKeys = new Set();
  for (const row of data.invites) {
    if (!plainObject(row) || !isRef(row.task_id) || typeof row.title !== 'string' || !has(ROLES, row.role)) return null;
    if (!inviteOk(row.invite, origin)) return null;
    const key = JSON.stringify(row.invite);
    if (inviteKeys.has(key)) return null;
    inviteKeys.add(key);
    invites.push(Object.freeze(row));
  }
  const members = data.selectable_members === undefined ? [] : data.selectable_members;
  if (!Array.isArray(members)) return null;
  for (const member of members)
    if (!plainObject(member) || !isHash(member.member_ref) || typeof member.display_name !== 'string'
      || !isBool(member.is_local)) return null;
  let groupFence = null;
  if (group) {
    const fence = plainObject(data.group_fence);
    if (!fence || typeof fence.epoch !== 'string' || !/^\d+$/.test(fence.epoch) || !isHash(fence.roster_digest))
      return null;
    groupFence = fence;
  }
  return Object.freeze({
    topics: Object.freeze(topics), invites: Object.freeze(invites),
    nextCursor: data.next_cursor, nextInviteCursor: data.next_invite_cursor,
    selectableMembers: Object.freeze(members.map((m) => Object.freeze({ ...m }))), groupFence, groupVisible: group,
  });
}

function itemOk(item, localRef) {
  if (!plainObject(item) || !isRef(item.event_ref) || !isRef(item.author_contact_id)) return false;
  if (item.source !== 'local' && item.source !== 'peer_topic') return false;
  if ((item.source === 'local') !== (item.author_contact_id === localRef)) return false;
  if (typeof item.kind !== 'string' || typeof item.text !== 'string' || !isNatural(item.byte_offset)) return false;
  if (!isBool(item.complete) || !isHash(item.content_hash)) return false;
  return item.reply_to === null || isRef(item.reply_to);
}

// The data of one thread page ({origin, context, thread, collaboration_status}),
// or null.
export function readTopicThread(answer, orvikId, origin, taskId, episode) {
  const data = chatData(answer, orvikId, origin);
  if (!data) return null;
  const context = readTopicContext(data.context, origin);
  if (!context || context.episode !== episode) return null;
  const thread = plainObject(data.thread);
  if (!thread || thread.task_id !== taskId || !isRef(thread.state)) return null;
  if (!Array.isArray(thread.items) || !Array.isArray(thread.delivery_failures)) return null;
  if (!participantsOk(thread.participants, thread.local_participant_ref)) return null;
  if (thread.next !== null) {
    const next = plainObject(thread.next);
    if (!next || next.task_id !== taskId || next.episode !== episode) return null;
  }
  if (!thread.items.every((item) => itemOk(item, thread.local_participant_ref))) return null;
  return data;
}

const utf8Length = (text) => new TextEncoder().encode(text).length;

async function sha256Hex(text) {
  const digest = await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// Thread entries arrive in chunks, possibly across pages; an entry's text
// must prove itself against its hash once complete.
export async function appendTopicThread(sofar, page, taskId, episode) {
  if (!plainObject(page) || page.task_id !== taskId) return null;
  if (sofar && (sofar.taskId !== taskId || sofar.episode !== episode)) return null;
  if (page.next && page.next.episode !== episode) return null;
  const items = (sofar?.items ?? []).map((entry) => ({ ...entry }));
  const byRef = new Map(items.map((entry) => [entry.event_ref, entry]));
  for (const chunk of page.items ?? []) {
    let entry = byRef.get(chunk.event_ref);
    if (!entry) {
      if (chunk.byte_offset !== 0) return null;
      entry = { ...chunk, text: '', complete: false };
      items.push(entry);
      byRef.set(chunk.event_ref, entry);
    }
    for (const key of ['author_contact_id', 'source', 'kind', 'reply_to', 'content_hash'])
      if (entry[key] !== chunk[key]) return null;
    if (entry.complete || utf8Length(entry.text) !== chunk.byte_offset) return null;
    entry.text += chunk.text;
    entry.complete = chunk.complete;
    if (entry.complete && await sha256Hex(entry.text) !== chunk.content_hash) return null;
  }
  return Object.freeze({
    taskId, episode, state: page.state, parentTaskId: page.parent_task_id ?? null,
    items: Object.freeze(items.map((entry) => Object.freeze(entry))), next: page.next ?? null,
    deliveryFailures: page.delivery_failures ?? [], groupDeliveryFailures: page.group_delivery_failures ?? [],
    participants: page.participants, localParticipantRef: page.local_participant_ref,
    participationNotice: page.participation_notice ?? null,
  });
}

export function readCollaborationStatus(value) {
  const status = plainObject(value);
  if (!status) return null;
  if (status.version !== COLLABORATION_STATUS_VERSION) return OUTDATED_STATUS;
  const local = plainObject(status.local);
  const topic = plainObject(status.topic);
  if (!local || !topic || !Array.isArray(status.members)) return null;
  if (!has(DELIVERIES, local.delivery) || !has(TOPIC_STATES, topic.state) || !isBool(topic.nobody_has_turn)) return null;
  if (!status.members.every((m) => plainObject(m) && isRef(m.participant_ref))) return null;
  const participation = (value) => (has(PARTICIPATIONS, value) ? value : '');
  const refOrNull = (value) => (isRef(value) ? value : null);
  const request = plainObject(status.input_request);
  return Object.freeze({
    local: Object.freeze({ participantRef: local.participant_ref ?? '', role: local.role ?? '',
      delivery: local.delivery, participation: participation(local.participation), canReply: local.can_reply === true }),
    members: Object.freeze(status.members.map((m) => Object.freeze({
      participantRef: m.participant_ref, role: m.role ?? '', accepted: m.accepted === true,
      participation: participation(m.participation), lastAskedAtMs: timeOf(m.last_asked_at_ms),
      lastRepliedAtMs: timeOf(m.last_replied_at_ms), awaitingReply: m.awaiting_reply === true }))),
    topic: Object.freeze({ state: topic.state, messageCount: isNatural(topic.message_count) ? topic.message_count : 0,
      lastActivityAtMs: timeOf(topic.last_activity_at_ms), hasFinalResult: topic.has_final_result === true,
      notStarted: topic.not_started === true, inviteExpiresAtMs: timeOf(topic.invite_expires_at_ms),
      nobodyHasTurn: topic.nobody_has_turn === true, finalResultRef: refOrNull(topic.final_result_ref),
      finalResultAuthorRef: refOrNull(topic.final_result_author_ref) }),
    inputRequest: request && typeof request.question === 'string'
      ? Object.freeze({ askedBy: isRef(request.asked_by) ? request.asked_by : '',
        askedByLocal: request.asked_by_local === true || (isRef(request.asked_by) && request.asked_by === local.participant_ref),
        question: request.question, truncated: request.truncated === true, askedAtMs: timeOf(request.asked_at_ms) })
      : null,
  });
}

function listOf(answer, orvikId, key) {
  const reading = collabAnswer(answer);
  if (reading.kind !== 'ok' || answer.orvik_id !== orvikId || !Array.isArray(reading.data[key])) return null;
  return reading.data[key];
}

function originOf(value) {
  const origin = plainObject(value);
  if (!origin) return null;
  if (origin.kind === 'contact' && isRef(origin.contact_id)) return Object.freeze({ kind: 'contact', contact_id: origin.contact_id });
  if (origin.kind === 'group' && isRef(origin.group_id)) return Object.freeze({ kind: 'group', group_id: origin.group_id });
  return null;
}

export function readPendingInvites(answer, orvikId) {
  const rows = listOf(answer, orvikId, 'invites');
  if (!rows) return null;
  const out = [];
  const keys = new Set();
  for (const row of rows) {
    const origin = plainObject(row) ? originOf(row.origin) : null;
    if (!origin || !isRef(row.task_id) || typeof row.title !== 'string' || !inviteOk(row.invite, origin)) return null;
    const key = JSON.stringify(row.invite);
    if (keys.has(key)) return null;
    keys.add(key);
    out.push(Object.freeze({
      origin, taskId: row.task_id, invite: row.invite,
      name: typeof row.name === 'string' && row.name.trim() ? row.name : firstLine(row.title),
      text: row.title, mode: row.mode === 'divided' ? 'divided' : 'joint', expiresAtMs: timeOf(row.expires_at_ms), key,
    }));
  }
  return Object.freeze(out);
}

export const PROPOSAL_ID = /^cp1_[0-9a-f]{32}$/;

export function readProposals(answer, orvikId) {
  const rows = listOf(answer, orvikId, 'proposals');
  if (!rows) return null;
  const out = [];
  const ids = new Set();
  for (const row of rows) {
    const conversation = plainObject(row) ? originOf(row.conversation) : null;
    if (!conversation || typeof row.proposal_id !== 'string' || !PROPOSAL_ID.test(row.proposal_id)) return null;
    if (typeof row.title !== 'string' || typeof row.text !== 'string' || !Array.isArray(row.members)) return null;
    if (ids.has(row.proposal_id)) return null;
    ids.add(row.proposal_id);
    out.push(Object.freeze({
      proposalId: row.proposal_id, conversation, title: row.title, text: row.text,
      members: Object.freeze(row.members.map((m) => {
        const valid = plainObject(m) !== null && m.valid === true && isHash(m.member_ref);
        return Object.freeze({ memberRef: valid ? m.member_ref : null,
          displayName: plainObject(m) && typeof m.display_name === 'string' && m.display_name.trim() ? m.display_name : '',
          valid });
      })),
      createdAtMs: timeOf(row.created_at_ms),
    }));
  }
  return Object.freeze(out);
}

// ---------------------------------------------------------------------------
// Words.

export function firstLine(text) {
  const line = String(text ?? '').split(/\r?\n/).map((l) => l.trim()).find((l) => l) ?? '';
  const points = [...line];
  return points.length > 60 ? `${points.slice(0, 59).join('')}…` : line;
}

export function clockLabel(time) {
  const at = timeOf(time);
  if (!at) return '';
  return new Date(at).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

export function whenLabel(time, nowMs) {
  const at = timeOf(time);
  if (!at) return '';
  const day = (ms) => { const d = new Date(ms); return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(); };
  const days = Math.round((day(at) - day(nowMs)) / 86_400_000);
  const clock = clockLabel(at);
  if (days === 0) return `today at ${clock}`;
  if (days === 1) return `tomorrow at ${clock}`;
  return `on ${new Date(at).toLocaleDateString(undefined, { day: 'numeric', month: 'short' })} at ${clock}`;
}

export function collaborationNameList(names) {
  const list = (names ?? []).filter((name) => typeof name === 'string' && name !== '');
  if (list.length <= 1) return list[0] ?? '';
  return `${list.slice(0, -1).join(', ')} and ${list[list.length - 1]}`;
}

export function shortenQuestion(text) {
  const flat = String(text ?? '').replace(/\s+/g, ' ').trim();
  const points = [...flat];
  return points.length > 90 ? `${points.slice(0, 89).join('')}…` : flat;
}

const messages = (n) => (n === 1 ? '1 message' : `${n} messages`);

function invitees(status) {
  return (status?.members ?? []).filter((m) => m.participation !== 'starter' && m.participation !== 'observer');
}

function notStartedSentence(status) {
  const invited = invitees(status);
  return invited.length > 0 && invited.every((m) => m.participation === 'declined')
    ? "Didn't start · the invited owners declined"
    : "Didn't start · no one said yes within 24 hours";
}

function card(state, sentence, tone, actions, extra = {}) {
  return Object.freeze({ state, sentence, tone, actions: Object.freeze(actions), ...extra });
}

export function collaborationCardView({ topic, status = null, localName = 'Your ORvik', nameOf = () => '' } = {}) {
  const me = localName;
  if (topic?.outdated || status?.outdated) return card(0, UPDATE_QUILLMERE_SENTENCE, 'grey', [], { outdated: true });
  const state = topic?.state;
  const context = topic?.context ?? {};
  const starter = context.coordinator_is_local === true;
  const known = status && !status.outdated ? status : null;
  const stopNote = known?.local.delivery === 'stop_sent' ? ` · A stop message was sent to ${me}'s chat.` : '';
  const name = (ref) => (ref ? nameOf(ref) || '' : '');
  if (state === 'completed' && known && !known.topic.finalResultRef)
    return card(13, 'Finished · no result is linked to its end', 'green', ['open']);
  if (state === 'completed' || known?.topic.hasFinalResult) {
    const ref = known?.topic.finalResultAuthorRef;
    const author = !ref ? '' : ref === topic.local_participant_ref ? me : name(ref);
    return card(13, author ? `Result ready · ${author} posted the final result` : 'Result ready', 'green', ['result']);
  }
  if (state === 'failed') return card(15, 'Ended with a problem', 'red', ['what-happened']);
  if (state === 'ended' && known?.topic.notStarted) return card(3, notStartedSentence(known), 'grey', ['open']);
  if (state === 'ended')
    return card(14, `${starter ? 'Ended by you · the history stays' : 'Ended · the history stays'}${stopNote}`, 'grey', ['open']);
  const participation = known?.local.participation ?? '';
  if (context.withdrawn === true) {
    if (participation === 'left') return card(14, `${me} left · the history stays${stopNote}`, 'grey', ['open']);
    if (['declined', 'no_answer', 'invited', 'observer'].includes(participation))
      return card(12, `Not joined · ${me} isn't in it`, 'grey', ['open']);
    if (participation === 'joined' || participation === 'starter')
      return card(14, `${me} can't answer in it any more · the history stays${stopNote}`, 'grey', ['open']);
    return card(12, `${me} isn't taking part in it now · the history stays${stopNote}`, 'grey', ['open']);
  }
  if (known?.topic.notStarted) return card(3, notStartedSentence(known), 'grey', ['open']);
  if (state === 'suspended')
    return card(11, starter ? 'Paused by you · nobody works on it until you resume it'
      : 'Paused · nobody works on it until it is resumed', 'grey', ['open']);
  if (context.local_role === 'observer') return card(12, `Working · ${me} can see it but isn't in it`, 'grey', ['open']);
  if (state === 'submitted' || state === 'submitted_draft') {
    const invited = invitees(known);
    const yes = invited.filter((m) => m.participation === 'joined').length;
    return card(1, invited.length ? `Waiting for owners · ${yes} of ${invited.length} said yes` : 'Waiting for owners',
      'grey', ['open']);
  }
  if (state === 'input-required') {
    const request = known?.inputRequest;
    const who = !request ? '' : request.askedByLocal ? me : name(request.askedBy) || 'An ORvik';
    return card(7, request ? `Needs input · ${who} asked: “${shortenQuestion(request.question)}”` : 'Needs input',
      'amber', topic.can_input ? ['reply', 'open'] : ['open']);
  }
  if (!known) return card(0, TOPIC_STATE_WORDS[state] ?? 'Working', 'green', ['open']);
  const n = messages(known.topic.messageCount);
  const delivery = known.local.delivery;
  if (delivery === 'delivered') return card(4, `Working · delivered to ${me}'s chat · ${n} so far`, 'green', ['open']);
  if (delivery === 'sent') return card(4, `Working · sent to ${me}'s chat · ${n} so far`, 'green', ['open']);
  if (delivery === 'queued') return card(9, `${me}'s message is waiting · no chat is connected`, 'amber', ['open']);
  if (known.topic.nobodyHasTurn)
    return card(10, 'Working · nobody is asked to reply · no final result yet', 'amber',
      starter ? ['continue', 'open'] : ['open']);
  const owing = known.members.filter((m) => m.awaitingReply);
  if (owing.length) {
    const names = collaborationNameList(owing.map((m) => name(m.participantRef) || 'a member'));
    const asked = clockLabel(owing[0].lastAskedAtMs);
    return card(5, `Working · waiting for ${names}'s reply${asked ? ` (asked ${asked})` : ''}`, 'green', ['open']);
  }
  if (delivery === 'replied') return card(4, `Working · ${me} replied · ${n} so far`, 'green', ['open']);
  return card(4, `Working · ${n} so far`, 'green', ['open']);
}

const DELIVERY_WORDS = Object.freeze({ queued: 'Waiting for a chat', sent: 'Sent to its chat',
  delivered: 'Delivered to its chat', replied: 'Replied', stop_sent: 'Stop message sent' });
const PARTICIPATION_WORDS = Object.freeze({ declined: 'Declined', no_answer: "Didn't answer", left: 'Left',
  invited: 'Waiting for its owner', observer: 'Can see it' });

export function collaborationMemberWord(member, local = null) {
  if (local && DELIVERY_WORDS[local.delivery]) return DELIVERY_WORDS[local.delivery];
  if (PARTICIPATION_WORDS[member?.participation]) return PARTICIPATION_WORDS[member.participation];
  if (member?.awaitingReply) {
    const clock = clockLabel(member.lastAskedAtMs);
    return clock ? `Asked to reply ${clock}` : 'Asked to reply';
  }
  if (member?.lastRepliedAtMs) return `Replied ${clockLabel(member.lastRepliedAtMs)}`;
  return member?.participation === 'starter' ? 'Started it' : 'Joined';
}

const ITEM_TAGS = Object.freeze({ 'task.input_request': 'Asked for owner input', 'task.complete': 'Final result',
  'task.result': 'Final result', 'task.artifact': 'Shared a result', 'task.accept': 'Joined', 'task.decline': 'Declined',
  'task.suspend': 'Paused', 'task.resume': 'Resumed', 'task.cancel': 'Ended', 'task.invite': 'Invitation' });

export function collaborationItemTag(entry, localRef) {
  const kind = entry?.kind;
  if (kind === 'task.input_provide') return entry.author_contact_id === localRef ? 'Your answer' : 'Answer from its owner';
  if (kind === 'owner.continue') return entry.by_owner === true ? 'Continue' : '';
  if (ITEM_TAGS[kind]) return ITEM_TAGS[kind];
  return entry?.reply_to ? 'Reply' : '';
}

const EVENT_VERBS = Object.freeze({ 'task.accept': 'joined', 'task.suspend': 'paused it', 'task.resume': 'resumed it',
  'task.cancel': 'ended it', 'task.complete': 'marked it complete', 'task.complete_round': 'finished a round',
  'task.fail': 'ended it with a problem', 'task.delegate': 'handed it on' });

export function collaborationEventLine(entry, author, before = [], localName = '') {
  const kind = entry?.kind;
  if (COUNTED_KINDS.includes(kind)) return '';
  let verb = EVENT_VERBS[kind] ?? '';
  if (kind === 'task.invite') verb = before.some((e) => e.kind === 'task.invite') ? 'invited them again' : 'started it';
  if (kind === 'task.decline') {
    const invite = before.find((e) => e.kind === 'task.invite');
    if (invite && invite.author_contact_id === entry.author_contact_id) verb = 'withdrew the invitation';
    else if (before.some((e) => e.kind === 'task.accept' && e.author_contact_id === entry.author_contact_id)) verb = 'left';
    else verb = 'declined';
  }
  if (kind === 'owner.continue' && entry.by_owner === true) verb = `asked ${localName || 'your ORvik'} to continue`;
  if (!verb) return '';
  const who = author || 'Someone';
  const text = String(entry.text ?? '').trim();
  return text && kind !== 'task.invite' ? `${who} ${verb}: ${text}` : `${who} ${verb}`;
}

export function continueReason(status, nameOf = () => '', coordinatorName = 'your ORvik') {
  const replied = (status?.members ?? [])
    .filter((m) => m.participation !== 'starter' && m.lastRepliedAtMs)
    .sort((a, b) => a.lastRepliedAtMs - b.lastRepliedAtMs);
  if (!replied.length) return `Nobody was asked to reply, and ${coordinatorName} hasn't posted a final result.`;
  const names = collaborationNameList(replied.map((m) => nameOf(m.participantRef) || 'a member'));
  const times = collaborationNameList(replied.map((m) => clockLabel(m.lastRepliedAtMs)));
  return `${names} replied at ${times} but didn't ask anyone to go on, and ${coordinatorName} hasn't posted a final result.`;
}

export const collaborationRunsSentence = () => 'What it can run on this computer follows what its AI chat is allowed to do here.';

const REFUSAL_WORDS = Object.freeze({
  collaboration_name_refused: "That name can't be used. Try different words.",
  collaboration_name_too_long: 'That name is too long. Make it shorter.',
  collaboration_note_empty: 'The note is empty. Write a note or leave it out.',
  collaboration_continue_not_starter: 'Only the one who started this collaboration can ask it to continue.',
  collaboration_continue_finished: 'This collaboration has already ended.',
  collaboration_continue_has_result: 'This collaboration already has a final result.',
  collaboration_continue_not_running: "This collaboration is paused or not running, so it can't continue now.",
  collaboration_continue_nobody_in: "Nobody else is in this collaboration any more, so it can't continue.",
  collaboration_continue_turn_held: 'A message is still on its way, or someone still owes a reply. Wait for them before continuing.',
  collaboration_owner_only: "On this computer, collaboration changes go through your agent's confirmation step.",
  collaboration_settings_unreadable: "Quillmere couldn't read this computer's ORvik settings. Try again in a moment.",
  collaboration_proposals_unavailable: "Proposals couldn't be read just now. Try again in a moment.",
});

export function collaborationRefusalWords(code) {
  return Object.hasOwn(REFUSAL_WORDS, code) ? REFUSAL_WORDS[code]
    : 'This changed or is no longer available. Quillmere is reading the latest state.';
}
