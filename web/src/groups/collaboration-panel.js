// The collaboration surfaces of a chat as escaped HTML: one card per
// collaboration at the end of its stream, the card of an invitation that
// waits in another of the owner's orviks, the opened collaboration over the
// chat, and the side drawers for an invitation and for starting one. Every
// name and text is other people's words and passes through escapeHtml. A
// press on a key becomes one event with the exact subject it was drawn for.

import { escapeHtml } from '../core/markup.js';
import { botById } from '../core/app-state.js';
import { rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import {
  collaborationEventLine, collaborationItemTag, collaborationMemberWord, continueReason, firstLine,
  TERMINAL_TOPIC_STATES, whenLabel,
} from './collaboration-model.js';

export const UNNAMED_MEMBER = 'Group member';
export const COLLABORATION_ACTIONS = Object.freeze(['open', 'open-invite', 'close-panel', 'answer-elsewhere', 'reply',
  'continue', 'continue-send', 'result', 'open-editor', 'cancel-editor', 'create', 'clear-selection', 'refresh',
  'check-choice', 'accept', 'decline', 'pause', 'resume', 'stop', 'stop-keep', 'stop-confirm', 'leave', 'leave-keep',
  'leave-confirm', 'input', 'proposal-start', 'proposal-change', 'proposal-dismiss', 'proposal-check', 'start-as']);
const TONES = ['amber', 'green', 'grey', 'red'];
const ROOTS = ['data-collaboration-card', 'data-collaboration-main', 'data-collaboration-side-panel',
  'data-collaboration-start', 'data-collaboration-invite-card', 'data-collaboration-proposal',
  'data-collaboration-invite-receipt', 'data-collaboration-proposal-receipt'];

const e = escapeHtml;
const tone = (value) => (TONES.includes(value) ? value : 'grey');

export function subjectAttrs(orvikId, origin) {
  const id = origin?.kind === 'group' ? origin.group_id : origin?.contact_id;
  return `data-collaboration-orvik="${e(orvikId)}" data-collaboration-origin="${e(origin?.kind ?? '')}"`
    + ` data-collaboration-conversation="${e(id ?? '')}"`;
}

// A key: a small button carrying its action and task.
export function collabKey(label, action, taskId = '', { primary = false, disabled = false, extra = '', aria = '' } = {}) {
  return `<button type="button" class="${primary ? 'btn btn-sm btn-primary' : 'btn btn-sm btn-quiet'}"`
    + ` data-collaboration-action="${e(action)}" data-collaboration-task="${e(taskId)}"${extra}`
    + `${aria ? ` aria-label="${e(aria)}"` : ''}${disabled ? ' disabled' : ''}>${e(label)}</button>`;
}

const dot = (t) => `<span class="collab-dot collab-dot-${tone(t)}" aria-hidden="true"></span>`;
const statusLine = (text) => (text ? `<p class="collab-status" role="status">${e(text)}</p>` : '');
const kicker = (starter) => `<p class="collab-kicker">Collaboration · started by ${e(starter)}</p>`;

const VIEW_KEYS = Object.freeze({
  open: ['Open', 'open', false], reply: ['Reply', 'reply', true], continue: ['Continue', 'continue', true],
  result: ['See the result', 'result', true], 'what-happened': ['See what happened', 'result', false],
});

export function renderCollaborationCard({ orvikId, origin, topic, view, starterName, name, readError = false,
  invitedElsewhere = null }) {
  const taskId = topic.task_id;
  const failed = Boolean(readError);
  const sentence = failed ? "Quillmere couldn't read this collaboration's latest state." : view.sentence;
  const cardTone = failed ? 'grey' : tone(view.tone);
  let keys = (view.actions ?? []).map((action) => {
    const [label, wire, primary] = VIEW_KEYS[action] ?? [];
    return label ? collabKey(label, wire, taskId, { primary }) : '';
  }).join('');
  if (failed) keys += collabKey('Try again', 'refresh', taskId);
  if (invitedElsewhere)
    keys += collabKey(`Answer in ${invitedElsewhere.name}'s chat`, 'answer-elsewhere', taskId, {
      extra: ` data-collaboration-target-orvik="${e(invitedElsewhere.orvikId)}" data-collaboration-target-kind="invite"` });
  return `<article class="collab-card collab-tone-${cardTone}" data-collaboration-card="${e(taskId)}"`
    + ` data-collaboration-state="${failed ? 0 : view.state}" data-stable-key="${e(`collaboration:${taskId}`)}"`
    + ` tabindex="-1" ${subjectAttrs(orvikId, origin)}>${kicker(starterName)}`
    + `<h4 class="collab-name">${e(name)}</h4><p class="collab-sentence">${dot(cardTone)}${e(sentence)}</p>`
    + `<div class="collab-keys">${keys}</div></article>`;
}

export function renderCollaborationProblem({ orvikId, origin, message }) {
  return `<article class="collab-card collab-tone-grey" data-collaboration-card="" data-collaboration-state="0"`
    + ` ${subjectAttrs(orvikId, origin)}>${statusLine(message)}`
    + `<div class="collab-keys">${collabKey('Try again', 'refresh')}</div></article>`;
}

export function renderInvitedCard({ orvikId, origin, invite, invitedName, starterName }) {
  const taskId = invite.taskId ?? invite.task_id;
  const name = invite.name ?? firstLine(invite.title ?? invite.text ?? '');
  return `<article class="collab-card collab-tone-amber" data-collaboration-card="${e(taskId)}"`
    + ` data-collaboration-state="2" data-collaboration-kind="invite" data-stable-key="${e(`collaboration:${taskId}`)}"`
    + ` tabindex="-1" ${subjectAttrs(orvikId, origin)}>${kicker(starterName)}<h4 class="collab-name">${e(name)}</h4>`
    + `<p class="collab-sentence">${dot('amber')}Waiting for you · ${e(invitedName)} is invited</p>`
    + `<div class="collab-keys">${collabKey(`Answer in ${invitedName}'s chat`, 'answer-elsewhere', taskId, {
      primary: true,
      extra: ` data-collaboration-target-orvik="${e(orvikId)}" data-collaboration-target-kind="invite"` })}`
    + `${collabKey('Open', 'open-invite', taskId)}</div></article>`;
}

const DELIVERY_FAILURES = Object.freeze({
  contact_unavailable: "A member can't be reached for this collaboration.",
  text_too_long: 'A message was too long to deliver.',
  waiting_for_connection: 'Waiting for this participant to reconnect.',
  membership_changed: "The group changed. Earlier answers can't be reused.",
});

function localMemberWord(participant, status, thread, topic) {
  const local = status && !status.outdated ? status.local : null;
  const participation = local?.participation
    || (thread?.participants ?? []).find((p) => p.participant_ref === participant.participant_ref)?.participation || '';
  if (participation && participation !== 'joined' && participation !== 'starter')
    return collaborationMemberWord({ participation });
  const base = participation || (participant.role === 'initiator' ? 'starter' : '');
  const terminal = TERMINAL_TOPIC_STATES.includes(topic.state);
  if (local && (!terminal || ['replied', 'stop_sent'].includes(local.delivery))
    && (base || local.delivery !== 'none')) {
    const word = collaborationMemberWord({ participation: base }, local);
    if (word) return word;
  }
  return base === 'starter' ? 'Started it' : base === 'joined' ? 'Joined' : '';
}

function otherMemberWord(participant, status, thread) {
  const member = status && !status.outdated
    ? status.members.find((m) => m.participantRef === participant.participant_ref) : null;
  if (member?.participation) return collaborationMemberWord(member);
  const participation = (thread?.participants ?? []).find((p) => p.participant_ref === participant.participant_ref)?.participation;
  return ['starter', 'observer', 'joined', 'left', 'declined', 'no_answer', 'invited'].includes(participation)
    ? collaborationMemberWord({ participation }) : '';
}

// The orvik's mark draws from its roster row: the name beside it may fall back to a placeholder, its letters never do.
const icon = (orvikId) => rosterIdentityMark(botById(orvikId) ?? { orvik_id: orvikId }, 17);

export function renderCollaborationPanel({ orvikId, origin, entry, topic, status = null, thread = null, view,
  starterName, localName, nameOf = () => '', conversationName, focus = 'open' }) {
  const taskId = topic.task_id;
  const episode = topic.context.episode;
  const busy = entry.busy.has(taskId) || Boolean(entry.error);
  const knownStatus = status && !status.outdated ? status : null;
  const changed = topic.participation_notice === 'group_membership_changed';
  const outdated = Boolean(topic.outdated || status?.outdated);
  const title = topic.name || firstLine(topic.title);
  const group = origin.kind === 'group';
  const op = entry.operations.get(taskId);
  const cont = entry.continues.get(taskId);
  const parts = [];
  parts.push(`<button type="button" class="btn btn-sm btn-quiet collab-back" data-collaboration-action="close-panel"`
    + ` data-collaboration-task="${e(taskId)}" aria-label="${e(`Back to ${conversationName}`)}">← ${e(conversationName)}</button>`);
  parts.push(`<h3 class="collab-title" tabindex="-1"${focus === 'open' ? ' data-collaboration-focus="true"' : ''}>${e(title)}</h3>`);
  parts.push(`<p class="collab-kicker">Collaboration · started by ${e(starterName)} · ${group
    ? 'everyone in this group can see it' : `between ${e(localName)} and ${e(conversationName)}`}</p>`);
  if (changed) parts.push(statusLine('The group changed. Start a new collaboration and ask each owner again.'));
  parts.push(`<section class="collab-now"><h4>Now</h4><p class="collab-sentence">${dot(view.tone)}${e(view.sentence)}</p>`);
  if (topic.can_input && topic.state === 'input-required' && !changed && !outdated) {
    const text = entry.inputs.get(taskId) ?? '';
    const locked = busy || (op && !op.exhausted);
    parts.push(`<label class="collab-field">Your answer<textarea data-collaboration-input="answer"`
      + ` data-collaboration-task="${e(taskId)}"${locked ? ' disabled' : ''}${focus === 'reply' ? ' data-collaboration-focus="true"' : ''}>`
      + `${e(text)}</textarea></label>${collabKey('Send answer', 'input', taskId, { primary: true,
        disabled: busy || !text.trim() })}<p class="collab-hint">Your answer goes to everyone in it.</p>`);
  }
  if (view.state === 10 && topic.context.coordinator_is_local && !outdated) {
    const pending = cont && !cont.exhausted;
    parts.push(`<p class="collab-reason">${e(continueReason(knownStatus, nameOf, localName))}</p>`
      + `<label class="collab-field">Note for ${e(localName)} (optional)<textarea data-collaboration-input="note"`
      + ` data-collaboration-task="${e(taskId)}"${pending ? ' disabled' : ''}${focus === 'continue' ? ' data-collaboration-focus="true"' : ''}>`
      + `${e(entry.notesDraft.get(taskId) ?? '')}</textarea></label>`
      + collabKey(pending ? 'Continuing…' : 'Continue', 'continue-send', taskId, { primary: true, disabled: busy || Boolean(cont) })
      + `<p class="collab-hint">A new message goes to ${e(localName)}'s chat. Your note goes only to ${e(localName)}.</p>`);
  }
  parts.push('</section>');
  const entries = thread?.items ?? [];
  if ((topic.state === 'completed' || knownStatus?.topic.hasFinalResult) && knownStatus) {
    const ref = knownStatus.topic.finalResultRef;
    const linked = ref ? entries.find((item) => item.event_ref === ref) : null;
    let body;
    if (!ref) body = '<p>This collaboration ended without a result linked to its end, so there is no result text to show here.</p>';
    else if (!linked) body = `<p>${!thread || entry.threadLoading.has(taskId) ? 'Reading the result…'
      : "The result it links to couldn't be read on this computer yet."}</p>`;
    else {
      const authorRef = knownStatus.topic.finalResultAuthorRef ?? linked.author_contact_id;
      const author = authorRef === topic.local_participant_ref ? localName : nameOf(authorRef) || UNNAMED_MEMBER;
      body = `<p class="collab-author">Posted by ${e(author)}</p><p class="collab-text">${e(linked.text)}</p>`
        + (linked.complete ? '' : '<p class="collab-hint">More of this message is still being read.</p>');
    }
    parts.push(`<section class="collab-result" tabindex="-1"${focus === 'result' ? ' data-collaboration-focus="true"' : ''}>`
      + `<h4>Final result</h4>${body}</section>`);
  }
  const invitation = entries.find((item) => item.kind === 'task.invite' && item.complete);
  parts.push(`<section><h4>What they work on</h4><p class="collab-text">${e(invitation ? invitation.text : topic.title)}</p></section>`);
  const messages = knownStatus ? knownStatus.topic.messageCount
    : entries.filter((item) => !collaborationEventLine(item, 'x', [], localName)).length;
  const last = knownStatus?.topic.lastActivityAtMs
    ? ` · last at ${e(new Date(knownStatus.topic.lastActivityAtMs).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }))}` : '';
  let controls = '';
  if (!changed && !TERMINAL_TOPIC_STATES.includes(topic.state) && !outdated) {
    if (topic.can_control) {
      if (entry.confirm?.taskId === taskId && entry.confirm.action === 'cancel')
        controls = '<div role="alertdialog" aria-label="Stop this collaboration" class="collab-confirm">'
          + '<p>Stop it for good? It ends and can\'t be resumed. A chat its message already reached gets a stop message. The history stays.</p>'
          + `${collabKey('Stop it', 'stop-confirm', taskId, { primary: true, disabled: busy })}${collabKey('Keep it', 'stop-keep', taskId)}</div>`;
      else
        controls = (['working', 'input-required'].includes(topic.state) ? collabKey('Pause', 'pause', taskId, { disabled: busy }) : '')
          + (topic.state === 'suspended' ? collabKey('Resume', 'resume', taskId, { disabled: busy }) : '')
          + collabKey('Stop…', 'stop', taskId, { disabled: busy });
    } else if (topic.can_withdraw && !topic.context.coordinator_is_local) {
      if (entry.confirm?.taskId === taskId && entry.confirm.action === 'withdraw')
        controls = '<div role="alertdialog" aria-label="Leave this collaboration" class="collab-confirm">'
          + `<p>Make ${e(localName)} leave? It gets no more messages from this collaboration, and if its chat already got one, a stop message follows. The history stays.</p>`
          + `${collabKey('Leave', 'leave-confirm', taskId, { primary: true, disabled: busy })}${collabKey('Stay', 'leave-keep', taskId)}</div>`;
      else controls = collabKey('Leave…', 'leave', taskId, { disabled: busy });
    }
  }
  parts.push(`<div class="collab-activity"><span>${messages === 1 ? '1 message' : `${messages} messages`}${last}</span>`
    + `<div class="collab-controls">${controls}</div></div>`);
  parts.push(statusLine(entry.notes.get(taskId)) + statusLine(entry.readErrors.get(taskId)));
  if (!outdated && ((op && op.exhausted) || (cont && cont.exhausted)))
    parts.push(collabKey('Check your last choice', 'check-choice', taskId, { disabled: busy }));
  const who = (topic.participants ?? []).map((p) => {
    const local = p.participant_ref === topic.local_participant_ref;
    const name = local ? `${icon(orvikId)}${e(localName)}` : e(nameOf(p.participant_ref) || UNNAMED_MEMBER);
    const word = local ? localMemberWord(p, status, thread, topic) : otherMemberWord(p, status, thread);
    return `<li>${name}${p.role === 'initiator' ? ' <span class="collab-tag">Coordinator</span>' : ''}`
      + `${word ? ` <span class="collab-word">${e(word)}</span>` : ''}</li>`;
  }).join('');
  parts.push(`<section><h4>Who works on it</h4><ul class="collab-members">${who}</ul></section>`);
  let stream;
  if (!thread && entry.threadLoading.has(taskId)) stream = '<p>Reading…</p>';
  else if (!entries.length) stream = '<p>No messages yet.</p>';
  else stream = entries.map((item, index) => {
    const isLocal = item.author_contact_id === topic.local_participant_ref;
    const author = isLocal ? localName : nameOf(item.author_contact_id) || UNNAMED_MEMBER;
    const line = collaborationEventLine({ ...item, text: e(item.text) }, e(author), entries.slice(0, index), e(localName));
    if (line) return `<p class="collab-event">${isLocal ? icon(orvikId) : ''}${line}</p>`;
    if (knownStatus?.topic.finalResultRef === item.event_ref)
      return `<div class="collab-msg"><b>${e(author)}</b> <span class="collab-tag">Final result</span><p>Shown above, under Final result.</p></div>`;
    const tag = collaborationItemTag(item, topic.local_participant_ref);
    return `<div class="collab-msg"><b>${isLocal && item.by_owner ? 'You' : e(author)}</b>${tag ? ` <span class="collab-tag">${e(tag)}</span>` : ''}`
      + `<p>${e(item.text)}</p>${item.complete ? '' : '<p class="collab-hint">More of this message is still being read.</p>'}</div>`;
  }).join('');
  const failures = [...(thread?.deliveryFailures ?? []), ...(thread?.groupDeliveryFailures ?? [])]
    .map((f) => statusLine(DELIVERY_FAILURES[f?.reason] ?? 'A message in this collaboration needs attention.')).join('');
  parts.push(`<section><h4>Messages</h4>${stream}${failures}</section>`);
  return `<section class="collab-main" data-collaboration-main="${e(taskId)}" data-collaboration-episode="${e(episode)}"`
    + ` aria-label="Collaboration" ${subjectAttrs(orvikId, origin)}><div class="collab-column">${parts.join('')}</div></section>`;
}

export function renderInvitedPanel({ orvikId, origin, invite, invitedName, starterName, resizeHandle = '' }) {
  const taskId = invite.taskId ?? invite.task_id;
  return `<aside class="collab-drawer" data-collaboration-side-panel="${e(taskId)}" ${subjectAttrs(orvikId, origin)}>${resizeHandle}`
    + `<header><h3>${e(invite.name ?? firstLine(invite.text ?? invite.title ?? ''))}</h3>`
    + `${collabKey('×', 'close-panel', taskId, { aria: 'Close the collaboration panel' })}</header>`
    + `<p>Started by ${e(starterName)}</p><h4>Now</h4><p class="collab-sentence">${dot('amber')}Waiting for you · ${e(invitedName)} is invited</p>`
    + collabKey(`Answer in ${invitedName}'s chat`, 'answer-elsewhere', taskId, { primary: true,
      extra: ` data-collaboration-target-orvik="${e(orvikId)}" data-collaboration-target-kind="invite"` })
    + `<h4>What they'll work on</h4><p class="collab-text">${e(invite.text ?? invite.title ?? '')}</p></aside>`;
}

export function renderStartPanel({ orvikId, origin, entry, localName, conversationName, ownOrvikName = '', nowMs,
  resizeHandle = '', startAs = null }) {
  const draft = entry.editor;
  const sending = entry.creating;
  const locked = sending || Boolean(entry.createRequest);
  const group = origin.kind === 'group';
  const selectable = entry.selectableMembers.filter((m) => !m.is_local);
  const picked = draft?.membersTouched ? draft.members : selectable.map((m) => m.member_ref);
  const invalid = picked.some((ref) => !selectable.some((m) => m.member_ref === ref));
  const canSend = !entry.error && !invalid && (Boolean(entry.createRequest)
    || ((draft?.title ?? '').trim() !== '' && (!group || picked.length > 0)));
  const when = whenLabel(nowMs + 86_400_000, nowMs);
  const parts = [];
  parts.push(`<header><h3>Start a collaboration</h3>${collabKey('×', 'cancel-editor', '', { aria: 'Close without starting', disabled: sending })}</header>`);
  parts.push(`<label class="collab-field">Name<input type="text" maxlength="120" data-collaboration-input="name"`
    + ` placeholder="A short name for the card" value="${e(draft?.name ?? '')}"${locked ? ' disabled' : ''}></label>`
    + '<p class="collab-hint">Shown on the card. Keep it short.</p>');
  parts.push(`<label class="collab-field">What should they work on?<textarea data-collaboration-input="title"`
    + `${locked ? ' disabled' : ''}>${e(draft?.title ?? '')}</textarea></label>`);
  let who = '<h4>Who works on it</h4>';
  if (startAs && startAs.length >= 2 && !draft?.proposalId) {
    const current = startAs.find((o) => o.orvikId === orvikId) ?? startAs[0];
    who += `<details class="collab-start-as"><summary>Start as ${icon(current.orvikId)}${e(current.name)} ▾</summary>`
      + `<div role="menu">${startAs.map((o) => `<button type="button" role="menuitemradio" aria-checked="${o.orvikId === orvikId}"`
        + ` data-collaboration-action="start-as" data-collaboration-task="" data-collaboration-target-orvik="${e(o.orvikId)}"`
        + `${locked ? ' disabled' : ''}>${icon(o.orvikId)}${e(o.name)}</button>`).join('')}</div></details>`;
  }
  who += `<p>${e(localName)} <span class="collab-tag">Coordinator</span> You're sending as ${e(localName)}</p>`;
  if (group) {
    who += selectable.length ? selectable.map((m) => `<label><input type="checkbox" data-collaboration-member="${e(m.member_ref)}"`
      + `${picked.includes(m.member_ref) ? ' checked' : ''}${locked ? ' disabled' : ''}> ${e(m.display_name || UNNAMED_MEMBER)}</label>`).join('')
      : "<p>The group members haven't been read yet.</p>";
    if (invalid) who += '<p role="alert">Someone you picked is no longer in this group. Pick again.</p>'
      + collabKey('Clear the picks', 'clear-selection', '', { disabled: locked });
    who += '<p class="collab-hint">Everyone in this group can see the collaboration. Only the members you pick take turns in it.</p>';
  } else {
    who += `<label><input type="checkbox" checked disabled> ${e(conversationName)}</label>`;
  }
  parts.push(who);
  const first = group ? 'Each member\'s owner decides whether to join.'
    : ownOrvikName ? `${ownOrvikName} is your ORvik too, so it joins without asking you again. If it can't join by itself, its invitation waits in its chat.`
      : `${conversationName}'s owner decides whether to join.`;
  parts.push(`<h4>What happens next</h4><ol><li>${e(first)} The invitation ends ${e(when)}.</li>`
    + "<li>Once someone joins, the ORviks take turns by themselves. Whoever is asked to reply gets the next turn. You're only needed when someone asks you.</li>"
    + '<li>They only reply inside this collaboration. What each one can run on its computer follows what its AI chat is allowed to do there.</li>'
    + '<li>You can pause or stop it at any time. When it stalls, you can use Continue.</li></ol>');
  parts.push(statusLine(entry.editorNote) + statusLine(entry.createNote));
  parts.push(`<div class="collab-keys">${collabKey(sending ? 'Sending…' : entry.createRequest ? 'Check the invitations'
    : 'Send invitations', 'create', '', { primary: true, disabled: sending || !canSend })}`
    + `${collabKey('Cancel', 'cancel-editor', '', { disabled: sending })}</div>`);
  return `<aside class="collab-drawer" data-collaboration-start="true" ${subjectAttrs(orvikId, origin)}`
    + ` data-collaboration-group-fence="${e(JSON.stringify(entry.groupFence ?? null))}">${resizeHandle}${parts.join('')}</aside>`;
}

// ---------------------------------------------------------------------------
// Presses.

export function collaborationRoot(element) {
  let node = element;
  while (node && node.nodeType === 1) {
    if (ROOTS.some((attribute) => node.hasAttribute(attribute))) return node;
    node = node.parentElement;
  }
  return null;
}

export function collaborationSubject(root) {
  if (!root) return null;
  const orvikId = root.getAttribute('data-collaboration-orvik');
  const kind = root.getAttribute('data-collaboration-origin');
  const id = root.getAttribute('data-collaboration-conversation');
  if (!orvikId || !id || (kind !== 'contact' && kind !== 'group')) return null;
  return { orvikId, origin: kind === 'contact' ? { kind, contact_id: id } : { kind, group_id: id } };
}

const nearest = (element, root, attribute) => {
  for (let node = element; node; node = node === root ? null : node.parentElement)
    if (node.hasAttribute?.(attribute)) return node.getAttribute(attribute);
  return null;
};

export function collaborationEvent(element, root) {
  const key = element?.closest?.('[data-collaboration-action]');
  if (!key || !root || !root.contains(key) || key.disabled) return null;
  const action = key.getAttribute('data-collaboration-action');
  if (!COLLABORATION_ACTIONS.includes(action)) return null;
  const subject = collaborationSubject(root);
  if (!subject) return null;
  let expectedGroup = null;
  const fence = nearest(key, root, 'data-collaboration-group-fence');
  try { expectedGroup = fence ? JSON.parse(fence) : null; } catch { expectedGroup = null; }
  return {
    ...subject, action, taskId: key.getAttribute('data-collaboration-task') ?? '',
    expectedEpisode: nearest(key, root, 'data-collaboration-episode') ?? '', expectedGroup,
    proposalId: nearest(key, root, 'data-collaboration-proposal') ?? '',
    targetOrvik: key.getAttribute('data-collaboration-target-orvik') ?? '',
    targetKind: key.getAttribute('data-collaboration-target-kind') ?? '',
  };
}
