// Group info: who is in a room and who is on the way in, the invite
// picker, how people join, the room's shared details, the owner's disband
// control, this device's notification level and one Leave door per
// carrying orvik. Every view is rebuilt from the latest members reads and
// the roster; the panel keeps no ledger of its own.

import { state, bots, botById } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { KeyedList } from '../frame/keyed-list.js';
import { desktopGroupInvite } from '../core/projection-api.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { renderOrvikIdentityIcon, rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { chatsHooks } from '../conversations/chats-hooks.js';
import { chatIdentityCodename, chatRowByKey } from '../conversations/chats-clusters.js';
import { groupCarrierIds } from './group-carriers.js';
import { chatGroupDataKey, groupLifecycleForRow, loadGroupMembers } from './group-data.js';
import { groupMembershipNotice } from './group-invited-rows-model.js';
import { groupInviteResultView, groupMemberDisplayName, groupPendingInvitationRows } from './group-members-model.js';
import {
  groupContactName, groupInviteManagerUiModel, groupJoiningView, groupMemberMatchesLocalOrvik,
} from './group-invite-manager-model.js';
import { GROUP_DISBANDED_COPY, groupIsDisbanded } from './group-disband-model.js';
import { groupNotificationControl } from './group-room.js';
import { groupDetailsSection, groupMetadataForRow } from './group-details.js';
import { groupDisbandOwnerControl } from './group-disband.js';

const esc = escapeHtml;
const str = (value) => (typeof value === 'string' ? value : '');
const text = (value) => str(value).trim();
const list = (value) => (Array.isArray(value) ? value : []);

/** The page's seams: repaint, toasts and the leave dialog's first press. */
export const groupInfoEnv = {
  render: () => {},
  toast: () => {}, // (title, body, tone)
  openLeave: () => {}, // (row, orvikId)
};

const chats = () => {
  state.chats ??= {};
  return state.chats;
};

const activeBots = () => list(bots()).filter((bot) => bot?.archived !== true && bot?.status !== 'archived');

/** Every carrier's members read, asked for (so an unasked read never looks like one in flight). */
export function groupReadsForRow(row) {
  const reads = {};
  for (const carrier of groupCarrierIds(row)) {
    loadGroupMembers(carrier, row.groupId);
    reads[carrier] = state.chats?.groupMembers?.[chatGroupDataKey(carrier, row.groupId)] ?? null;
  }
  return reads;
}

/** The invite picker's model for a room, as of now. */
export function groupInviteModelFor(row, reads = groupReadsForRow(row)) {
  const c = chats();
  return groupInviteManagerUiModel({
    groupId: row.groupId, carriers: groupCarrierIds(row), localOrviks: activeBots(), groupReadsByOrvik: reads,
    contactsByOrvik: state.contactsByOrvik ?? {}, selectedManagerId: text(c.inviteManagerId?.[row.key]),
    query: c.invitePickOpen === row.key ? str(c.inviteQuery) : '', busyContactId: text(c.inviteBusy),
  });
}

/** The row menu's Add members state: the manager phase over every carrier's read. */
export function groupInviteMenuState(row) {
  if (row?.kind !== 'group') return { phase: '', reason: '' };
  const model = groupInviteModelFor(row);
  return { phase: model.phase, reason: model.blocked ? model.line : '' };
}

// ---------------------------------------------------------------------------
// Marks

function orvikMark(orvikId, size = 24) {
  return rosterIdentityMark(botById(orvikId) ?? { orvik_id: text(orvikId) }, size);
}

function personMark(name, size = 24) {
  return renderOrvikIdentityIcon({ kind: 'human', name: text(name) || 'Member', size, nameAlreadyVisible: true },
    { decorative: true });
}

// ---------------------------------------------------------------------------
// The invite block

function inviteRowButton(row, candidate) {
  const action = candidate.action;
  return `<button type="button" class="btn btn-sm" data-action="invitesend"`
    + ` data-invite-send="${esc(`${row.key}:${text(candidate.contact?.contact_id)}`)}"`
    + `${action.disabled ? ' disabled' : ''}>${esc(action.label)}</button>`;
}

export function groupInviteBlock(row, model) {
  const c = chats();
  const open = c.invitePickOpen === row.key;
  if (!open) {
    return `<section class="group-info-section" data-group-invite="${esc(row.key)}"><button type="button" class="btn"`
      + ` data-action="invitepick" data-invite-pick="${esc(row.key)}">Invite someone</button></section>`;
  }
  let body = `<h4>Invite someone</h4><p class="group-invite-line">${esc(model.line)}</p>`;
  if (model.phase === 'choose_manager') {
    body += '<div class="group-invite-managers">' + model.options.map((option) => `<button type="button" class="btn btn-sm"`
      + ` data-action="invitemanager" data-invite-manager="${esc(`${row.key}:${option.orvikId}`)}">${esc(option.displayName)}</button>`)
      .join('') + '</div>';
  }
  if (model.blocked) {
    if (model.message && model.message !== model.line) body += `<p>${esc(model.message)}</p>`;
  } else {
    const label = esc(model.searchPlaceholder);
    body += `<input type="search" class="field" data-group-invite-search="${esc(row.key)}" data-search-key="${esc(model.searchKey)}"`
      + ` placeholder="${label}" aria-label="${label}" value="${esc(str(c.inviteQuery))}">`;
    if (model.candidates.length) {
      body += KeyedList({ listKey: `group-invite:${row.key}`, attrs: 'class="group-invite-candidates"',
        rows: model.candidates.map((candidate) => {
          const id = text(candidate.contact?.contact_id);
          const name = groupContactName(candidate.contact) || 'New contact';
          const { label, detail, disabled } = candidate.action;
          return { key: id, version: JSON.stringify([name, label, detail, disabled]),
            draw: () => `<li class="group-invite-candidate" data-stable-key="${esc(id)}">${personMark(name)}<span class="group-member-name">${esc(name)}</span>`
              + `${detail ? `<span class="muted">${esc(detail)}</span>` : ''}${inviteRowButton(row, candidate)}</li>` };
        }) });
    } else if (model.message) {
      body += `<p>${esc(model.message)}</p>`;
    }
  }
  body += `<button type="button" class="btn btn-sm" data-action="invitepick" data-invite-pick="${esc(row.key)}">Done</button>`;
  return `<section class="group-info-section" data-group-invite="${esc(row.key)}">${body}</section>`;
}

export function toggleGroupInvitePicker(key) {
  const c = chats();
  c.invitePickOpen = c.invitePickOpen === key ? '' : key;
  c.inviteQuery = '';
}

export function chooseGroupInviteManager(value) {
  const cut = str(value).lastIndexOf(':');
  if (cut <= 0) return false;
  const c = chats();
  c.inviteManagerId = { ...(c.inviteManagerId ?? {}), [value.slice(0, cut)]: value.slice(cut + 1) };
  return true;
}

export function setGroupInviteQuery(key, query) {
  const c = chats();
  if (c.invitePickOpen !== key) return false;
  c.inviteQuery = str(query);
  return true;
}

/** An invite pressed in the picker or a Not yet joined row; the manager is re-resolved now. */
export async function sendGroupInvite(value) {
  const c = chats();
  const raw = str(value);
  const cut = raw.lastIndexOf(':');
  if (cut <= 0 || text(c.inviteBusy)) return;
  const row = chatRowByKey(raw.slice(0, cut));
  const contactId = raw.slice(cut + 1);
  if (row?.kind !== 'group') return;
  if (groupIsDisbanded(groupLifecycleForRow(row))) {
    groupInfoEnv.toast(GROUP_DISBANDED_COPY.label, GROUP_DISBANDED_COPY.detail, 'amber');
    groupInfoEnv.render();
    return;
  }
  const model = groupInviteModelFor(row);
  const candidate = model.candidates.find((one) => text(one.contact?.contact_id) === contactId)
    ?? model.rows?.find((one) => !one.excluded && text(one.contact?.contact_id) === contactId);
  if (model.blocked || !candidate) {
    groupInfoEnv.toast("Invite didn't go through",
      (model.blocked ? model.line : '') || model.message || "That person can't be invited to this room right now.", 'amber');
    groupInfoEnv.render();
    return;
  }
  const managerId = model.manager.orvikId;
  c.inviteBusy = contactId;
  groupInfoEnv.render();
  try {
    const answer = await desktopGroupInvite({ orvikId: managerId, groupId: row.groupId, contactId });
    const read = await loadGroupMembers(managerId, row.groupId, true);
    const view = groupInviteResultView(answer, read ?? state.chats?.groupMembers?.[chatGroupDataKey(managerId, row.groupId)],
      candidate.contact ?? { contact_id: contactId });
    const title = view.added ? 'Added' : view.retry ? 'Invitation needs attention' : 'Invitation pending';
    groupInfoEnv.toast(title, view.detail || 'The latest invitation state is shown in Members.', view.retry ? 'amber' : 'green');
  } catch (failure) {
    groupInfoEnv.toast("Invite didn't go through", presentCaughtError(failure, 'Try again in a moment.'), 'amber');
  } finally {
    chats().inviteBusy = '';
    groupInfoEnv.render();
  }
}

// ---------------------------------------------------------------------------
// Leaving

const LEAVE_LINE = "A request to leave goes to the group owner's device — it updates the member list automatically, so no approval is needed.";

function leavingSection(row, carriers) {
  const c = chats();
  const now = Number(state.now) || Date.now();
  const rows = carriers.map((orvikId) => {
    const target = `${row.key}:${orvikId}`;
    const sending = c.leaveDialog?.target === target && c.leaveDialog?.busy === true && Boolean(c.leaveDialog?.pendingId);
    const outcome = c.leaveOutcome?.[target];
    const deadline = Number(outcome?.expiresAt) || 0;
    const waiting = outcome?.waiting === true && !(deadline > 0 && now / 1000 > deadline);
    return `<li class="group-leave-row">${orvikMark(orvikId)}<span>${esc(chatIdentityCodename(orvikId))}</span>`
      + `<button type="button" class="btn btn-sm" data-action="leavegrp" data-leave-group="${esc(target)}"`
      + `${sending ? ' disabled' : ''}>${sending ? 'Sending…' : 'Leave'}</button>`
      + `${waiting ? `<p class="muted" data-leave-waiting>${esc(outcome.body)}</p>` : ''}</li>`;
  }).join('');
  return `<section class="group-info-section" data-group-leaving><h4>Leaving</h4><ul>${rows}</ul>`
    + `<p class="muted">${esc(LEAVE_LINE)}</p></section>`;
}

/** The press of a carrier's Leave: value row key + ":" + orvik id, cut at the last colon. */
export function pressGroupLeave(value) {
  const raw = str(value);
  const cut = raw.lastIndexOf(':');
  if (cut <= 0) return false;
  const row = chatRowByKey(raw.slice(0, cut));
  const orvikId = raw.slice(cut + 1);
  if (row?.kind !== 'group' || !list(row.myBots).includes(orvikId)) return false;
  if (groupIsDisbanded(groupLifecycleForRow(row))) return false;
  groupInfoEnv.openLeave(row, orvikId);
  return true;
}

// ---------------------------------------------------------------------------
// The drawer

// Long rosters are keyed lists: a repaint touches only the rows that changed.
function rosterSection(row, members, primary) {
  if (!members.length) return '';
  const ownBots = activeBots();
  const rows = members.map((member, index) => {
    const ids = ['quillmere_id', 'quillmereId', 'orvik_id', 'orvikId', 'canonical_id', 'canonicalId']
      .map((key) => text(member?.[key])).filter(Boolean);
    const own = member?.is_self === true ? primary
      : text(ownBots.find((bot) => groupMemberMatchesLocalOrvik(member, bot))?.orvik_id);
    const name = groupMemberDisplayName(member) || 'Member';
    const role = text(member?.role) || 'Member';
    const key = ids[0] || text(member?.local_contact_id) || `member-${index}`;
    return { key, version: JSON.stringify([own, name, role]),
      draw: () => `<li class="group-member" data-stable-key="${esc(key)}">${own ? orvikMark(own) : personMark(name)}`
        + `<span class="group-member-name">${esc(name)}</span>${own ? '<span class="tag">yours</span>' : ''}`
        + `<span class="muted">${esc(role)}</span></li>` };
  });
  return `<section class="group-info-section" data-group-roster><h4>Members</h4>`
    + `${KeyedList({ listKey: `group-roster:${row.key}`, rows: uniqueKeys(rows) })}</section>`;
}

// A key seen twice (a daemon that repeats a member) is made distinct.
function uniqueKeys(rows) {
  const seen = new Set();
  for (const one of rows) {
    let key = one.key;
    for (let n = 2; seen.has(key); n += 1) key = `${one.key}#${n}`;
    seen.add(key);
    if (key !== one.key) {
      const draw = one.draw;
      const from = `data-stable-key="${esc(one.key)}"`;
      one.draw = () => draw().replace(from, `data-stable-key="${esc(key)}"`);
      one.key = key;
    }
  }
  return rows;
}

function pendingSection(row, pending, model) {
  if (!pending.length) return '';
  const rows = pending.map((person, index) => {
    const listed = person.canAct && model.candidates.find((one) => text(one.contact?.contact_id) === person.contactId);
    const end = listed ? inviteRowButton(row, listed) : `<span class="tag">${esc(person.statusLabel)}</span>`;
    const key = person.contactId || person.quillmereId || `pending-${index}`;
    return { key, version: JSON.stringify([person.displayName, person.detail, end]),
      draw: () => `<li class="group-pending" data-stable-key="${esc(key)}">${personMark(person.displayName)}`
        + `<span class="group-member-name">${esc(person.displayName)}</span><span class="muted">${esc(person.detail)}</span>${end}</li>` };
  });
  return `<section class="group-info-section" data-group-pending><h4>Not yet joined</h4>`
    + `${KeyedList({ listKey: `group-pending:${row.key}`, rows: uniqueKeys(rows) })}</section>`;
}

export function groupMembersDrawer(row, primary) {
  if (row?.kind !== 'group') return '';
  const speaker = text(primary);
  if (speaker) loadGroupMembers(speaker, row.groupId);
  const reads = groupReadsForRow(row);
  const entry = state.chats?.groupMembers?.[chatGroupDataKey(speaker, row.groupId)] ?? null;
  const members = list(entry?.members);
  const carriers = groupCarrierIds(row);
  const disbanded = groupIsDisbanded(groupLifecycleForRow(row));
  const metadata = groupMetadataForRow(row, speaker);
  for (const carrier of carriers) chatsHooks.loadContactList(carrier, { force: false });
  const model = groupInviteModelFor(row, reads);
  if (model.manager) chatsHooks.loadContactList(model.manager.orvikId, { force: false });
  const joining = model.joining ?? groupJoiningView(entry?.settings?.join_mode);

  const retryable = new Set();
  if (!disbanded) {
    for (const candidate of model.candidates) {
      if (!candidate.action?.retry && candidate.action?.state !== 'submitting') continue;
      for (const key of ['contact_id', 'quillmere_id']) if (text(candidate.contact?.[key])) retryable.add(text(candidate.contact[key]));
    }
  }
  const pending = disbanded ? [] : groupPendingInvitationRows(list(entry?.invitations), members, retryable);
  const notice = groupMembershipNotice(entry);

  const summary = [];
  if (!members.length) summary.push('members not shown yet');
  else {
    summary.push(`${members.length} ${members.length === 1 ? 'member' : 'members'}`);
    if (pending.length) summary.push(`${pending.length} not yet joined`);
  }
  let body = `<p class="group-info-summary" data-group-info-summary>${esc(summary.join(' · '))}</p>`;
  if (text(entry?.error)) body += `<p class="receipt-error" role="alert">${esc(entry.error)}</p>`;
  if (notice) {
    body += `<div class="group-membership-notice">${notice.invitedByLine ? `<p>${esc(notice.invitedByLine)}</p>` : ''}`
      + `<p>${esc(notice.message)}</p></div>`;
  }
  if ((!entry || entry.loading || !entry.loaded) && !members.length && !notice) body += '<p class="muted">Reading the member list…</p>';
  body += groupDetailsSection(row, metadata, disbanded);
  body += rosterSection(row, members, speaker);
  body += pendingSection(row, pending, model);
  if (!disbanded) body += groupInviteBlock(row, model);
  if (joining) {
    body += `<section class="group-info-section" data-group-joining><h4>Joining</h4><p><strong>${esc(joining.label)}</strong></p>`
      + `<p class="muted">${esc(joining.detail)}</p></section>`;
  }
  body += groupDisbandOwnerControl(row, reads);
  body += groupNotificationControl(row.key);
  if (!disbanded) body += leavingSection(row, carriers);
  return `<div class="group-info" data-group-info="${esc(row.key)}">${body}</div>`;
}
