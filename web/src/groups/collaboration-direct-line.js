// The two collaboration cards of an orvik's own chat: an invitation for it,
// answered here and nowhere else, and a proposal its agent made, started,
// changed or set aside here; each turns into a receipt in place. Escaped
// HTML only; the cards keep no state.

import { escapeHtml } from '../core/markup.js';
import { clockLabel, collaborationNameList, collaborationRunsSentence, firstLine, whenLabel } from './collaboration-model.js';
import { collabKey } from './collaboration-panel.js';

const e = escapeHtml;
const status = (text) => (text ? `<p class="collab-status" role="status">${e(text)}</p>` : '');
const orvikAttr = (orvikId) => `data-collaboration-orvik="${e(orvikId)}"`;

function subject(orvikId, origin) {
  const id = origin?.kind === 'group' ? origin.group_id : origin?.contact_id;
  return `${orvikAttr(orvikId)} data-collaboration-origin="${e(origin?.kind ?? '')}" data-collaboration-conversation="${e(id ?? '')}"`;
}

// Up to 220 characters in full; a longer text folds behind "Show all".
function workText(text) {
  const points = [...String(text ?? '')];
  if (points.length <= 220) return `<p class="collab-text">${e(text)}</p>`;
  return `<details class="collab-text"><summary>${e(points.slice(0, 200).join(''))}… <span>Show all</span></summary>`
    + `<p>${e(text)}</p></details>`;
}

export function renderInvitationCard({ orvikId, invite, orvikName, conversationName, starterName, otherNames = [],
  busy = false, note = '', unconfirmed = false, highlight = false, nowMs }) {
  const group = invite.origin.kind === 'group';
  const together = otherNames.length ? `, together with ${collaborationNameList(otherNames)}` : '';
  const sees = group ? 'everyone in the group sees its replies' : `${conversationName} sees its replies`;
  const ends = invite.expiresAtMs
    ? `<p>The invitation ends ${e(whenLabel(invite.expiresAtMs, nowMs))}. If you don't answer, ${e(orvikName)} stays out.</p>` : '';
  return `<article class="collab-card collab-tone-amber${highlight ? ' collab-highlight' : ''}" data-collaboration-invite-card="${e(invite.taskId)}"`
    + ` data-stable-key="${e(`collaboration-invite:${invite.taskId}`)}" tabindex="-1" ${subject(orvikId, invite.origin)}>`
    + `<p class="collab-kicker">Invitation · in ${e(conversationName)}</p><h4 class="collab-name">Join “${e(invite.name)}”?</h4>`
    + `<p>${e(starterName)} started it and invites ${e(orvikName)} to reply in it${e(together)}.</p>`
    + `<h5>What they'll work on</h5>${workText(invite.text)}`
    + `<ul><li>As soon as you join, this collaboration's messages go to ${e(orvikName)}'s AI chat, and its AI decides how to reply — as long as an AI chat is connected to ${e(orvikName)}. It replies only inside this collaboration, and ${e(sees)}.</li>`
    + `<li>${e(collaborationRunsSentence())}</li><li>You can make it leave at any time.</li></ul>`
    + `<div class="collab-keys">${collabKey(busy ? 'Working…' : 'Join', 'accept', invite.taskId, { primary: true, disabled: busy })}`
    + `${collabKey('Decline', 'decline', invite.taskId, { disabled: busy })}`
    + `${unconfirmed ? collabKey('Check your answer', 'check-choice', invite.taskId) : ''}</div>${ends}${status(note)}</article>`;
}

export function renderInvitationReceipt({ orvikId, receipt, orvikName }) {
  const clock = clockLabel(receipt.atMs);
  const body = receipt.choice === 'accept'
    ? `<p><span aria-hidden="true">✓</span> You said yes · ${e(clock)} — ${e(orvikName)} joined “${e(receipt.name)}”.</p>`
      + collabKey(receipt.origin?.kind === 'group' ? 'Open it in the group' : 'Open it in the chat', 'open', receipt.joinedTaskId)
    : `<p><span aria-hidden="true">✕</span> You declined · ${e(clock)} — ${e(orvikName)} stays out. The others see that ${e(orvikName)} declined.</p>`;
  return `<article class="collab-card collab-receipt" data-collaboration-invite-receipt="${e(receipt.taskId)}"`
    + ` data-stable-key="${e(`collaboration-invite:${receipt.taskId}`)}" ${subject(orvikId, receipt.origin)}>${body}</article>`;
}

export function renderProposalCard({ orvikId, proposal, orvikName, conversationName, memberNames = [], skippedNames = [],
  ownOrvikName = '', startable = true, confirming = false, busy = false, note = '' }) {
  const others = memberNames.length ? collaborationNameList(memberNames) : conversationName;
  const decides = ownOrvikName
    ? `${ownOrvikName} is your ORvik too, so one Start means both of your ORviks agree — ${ownOrvikName} joins without asking you again.`
    : memberNames.length ? `The owners of ${collaborationNameList(memberNames)} still decide whether to join.`
      : 'The other owners still decide whether to join.';
  const skipped = skippedNames.length
    ? `<p>${e(collaborationNameList(skippedNames))} ${skippedNames.length > 1 ? "aren't" : "isn't"} in ${e(conversationName)} any more and won't be invited.</p>` : '';
  const pid = proposal.proposalId;
  return `<article class="collab-card collab-tone-amber" data-collaboration-proposal="${e(pid)}"`
    + ` data-stable-key="${e(`collaboration-proposal:${pid}`)}" tabindex="-1" ${subject(orvikId, proposal.conversation)}>`
    + `<p class="collab-kicker">Collaboration proposal · from ${e(orvikName)}'s Agent</p>`
    + `<h4 class="collab-name">Start “${e(proposal.title)}”?</h4><p>With ${e(others)}, in ${e(conversationName)}. ${e(orvikName)} coordinates.</p>`
    + `<h5>What they'll work on</h5>${workText(proposal.text)}${skipped}<p>Nothing is sent until you start it. ${e(decides)}</p>`
    + `<div class="collab-keys">${startable ? collabKey(busy ? 'Starting…' : 'Start', 'proposal-start', '', { primary: true,
      disabled: busy || (!memberNames.length && proposal.conversation.kind === 'group' && !confirming) }) : ''}`
    + `${collabKey('Change…', 'proposal-change', '', { disabled: busy || confirming })}`
    + `${collabKey('Not now', 'proposal-dismiss', '', { disabled: busy || confirming })}</div>${status(note)}</article>`;
}

export function renderProposalPending({ orvikId, pending, orvikName, conversationName, busy = false, note = '' }) {
  const label = pending.name || firstLine(String(pending.action?.title ?? '').split('\n')[0]).trim() || 'the collaboration';
  const names = pending.memberNames?.length ? collaborationNameList(pending.memberNames) : conversationName;
  return `<article class="collab-card collab-tone-amber" data-collaboration-proposal="${e(pending.proposalId)}"`
    + ` data-stable-key="${e(`collaboration-proposal:${pending.proposalId}`)}" ${subject(orvikId, pending.conversation)}>`
    + `<p class="collab-kicker">Collaboration proposal · from ${e(orvikName)}'s Agent</p>`
    + `<h4 class="collab-name">Starting “${e(label)}” in ${e(conversationName)}</h4>`
    + `<p>${busy ? `Sending the invitations to the owners of ${e(names)}…`
      : `Sending the invitations to the owners of ${e(names)} isn't confirmed yet. Check again asks with the same request; it never sends a second one.`}</p>`
    + `<div class="collab-keys">${collabKey(busy ? 'Checking…' : 'Check again', 'proposal-check', '', { primary: true, disabled: busy })}</div>${status(note)}</article>`;
}

export function renderProposalReceipt({ orvikId, receipt, ownOrvikName = '', ownJoin = '' }) {
  const names = receipt.memberNames?.length ? collaborationNameList(receipt.memberNames) : 'the members';
  const tail = ownOrvikName
    ? ownJoin === 'joined' ? `${ownOrvikName} joined without asking you again.`
      : ownJoin === 'card' ? `${ownOrvikName}'s invitation is waiting in ${ownOrvikName}'s own chat.`
        : `${ownOrvikName} is your ORvik too, so it's joining without asking you again.`
    : `Invitations went to the owners of ${names}.`;
  return `<article class="collab-card collab-receipt" data-collaboration-proposal-receipt="${e(receipt.proposalId)}"`
    + ` data-collaboration-proposal="${e(receipt.proposalId)}"`
    + ` data-stable-key="${e(`collaboration-proposal:${receipt.proposalId}`)}" ${subject(orvikId, receipt.conversation)}>`
    + `<p><span aria-hidden="true">✓</span> You started it · ${e(clockLabel(receipt.atMs))} — ${e(tail)}</p>`
    + (receipt.dismissed === false ? '<p>Quillmere is still setting the proposal aside.</p>' : '')
    + `${collabKey('Open it', 'open', receipt.taskId)}</article>`;
}
