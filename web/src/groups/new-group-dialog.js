// The New group dialog: a room made as exactly one of the owner's orviks
// (its daemon owns the room), with invitations sent right away to people
// that orvik already knows. A failed invite neither undoes the room nor
// stops the others; the toast counts them. A create that is running cannot
// be stopped, so the dialog cannot be closed while busy.

import { state, bots } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { desktopGroupCreate, desktopGroupInvite } from '../core/projection-api.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { renderOrvikIdentityIcon, rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { chatsHooks } from '../conversations/chats-hooks.js';
import { AWAITED_ROW_BUDGET_MS } from '../conversations/chats-data.js';
import { chatIdentityCodename } from '../conversations/chats-clusters.js';
import { loadGroupHistory, loadGroupList } from './group-data.js';
import { normalizeGroupNameInput } from './group-metadata-model.js';
import { GROUP_INVITABLE_CONTACT_CLASS, groupContactName } from './group-invite-manager-model.js';

export { GROUP_INVITABLE_CONTACT_CLASS };

const esc = escapeHtml;
const str = (value) => (typeof value === 'string' ? value : '');
const text = (value) => str(value).trim();
const list = (value) => (Array.isArray(value) ? value : []);

export const NEW_GROUP_NAME_LIMIT = 64;
const SERVICE_ACCOUNT_CONTACT_ID = 'feedback-agent';

/** The page's seams: repaint, toasts, navigation and the summaries reads. */
export const newGroupEnv = {
  render: () => {},
  toast: () => {}, // (title, body, tone)
  syncSubscription: () => {}, // (orvikId)
  openRoom: () => {}, // (key): the Groups rail, the room selected
  refreshSummaries: () => {},
  later: (fn, ms) => globalThis.setTimeout(fn, ms),
  focusName: () => {},
  now: () => Date.now(),
};

const chats = () => {
  state.chats ??= {};
  return state.chats;
};

const roster = () => list(bots()).filter((bot) => bot?.archived !== true && bot?.status !== 'archived' && text(bot?.orvik_id));

/** Contacts a new room may invite: never the service account, and a class of exactly peer (never by name). */
export function groupInvitableContacts(rows) {
  return list(rows).filter((row) => text(row?.contact_id) && text(row.contact_id) !== SERVICE_ACCOUNT_CONTACT_ID
    && row.contact_class === GROUP_INVITABLE_CONTACT_CLASS);
}

/** list, checking, failed or empty; a failed refresh keeps loaded, so the error is checked before it. */
export function newGroupInvitePhase(entry) {
  if (groupInvitableContacts(entry?.rows).length) return 'list';
  if (entry?.loading) return 'checking';
  if (text(entry?.error)) return 'failed';
  if (entry?.loaded) return 'empty';
  return 'checking';
}

export function newGroupInviteNote(phase, codename) {
  if (phase === 'checking') return `Checking who ${codename} can invite…`;
  if (phase === 'failed') return `Couldn't check who ${codename} knows just now — the room still gets made, and invites can follow.`;
  return `${codename} has no contacts to invite yet — the room still gets made, and invites can follow.`;
}

export function openNewGroupModal() {
  const first = roster()[0];
  chats().newGroup = { createAs: text(first?.orvik_id), name: '', invites: {}, busy: false, error: '' };
  if (first) chatsHooks.loadContactList(first.orvik_id, { force: true });
  newGroupEnv.render();
  newGroupEnv.focusName();
}

export function closeNewGroupModal() {
  const draft = chats().newGroup;
  if (!draft || draft.busy) return false;
  chats().newGroup = null;
  return true;
}

export function chooseNewGroupCreator(orvikId) {
  const draft = chats().newGroup;
  if (!draft || draft.busy || !roster().some((bot) => bot.orvik_id === orvikId)) return false;
  if (draft.createAs !== orvikId) {
    draft.createAs = orvikId;
    draft.invites = {}; // contacts belong to the creator
  }
  chatsHooks.loadContactList(orvikId, { force: true });
  return true;
}

export function typeNewGroupName(value) {
  const draft = chats().newGroup;
  if (!draft || draft.busy) return false;
  draft.name = str(value);
  return true;
}

export function toggleNewGroupInvite(contactId) {
  const draft = chats().newGroup;
  if (!draft || draft.busy || !text(contactId)) return false;
  const invites = { ...draft.invites };
  if (invites[contactId]) delete invites[contactId];
  else invites[contactId] = true;
  draft.invites = invites;
  return true;
}

// The name is printed beside the mark, so the mark does not print it again.
const mark = (kind, id, name) => renderOrvikIdentityIcon({ kind, ...(id ? { id } : {}), name: name || 'Contact', size: 22,
  nameAlreadyVisible: true }, { decorative: true });

export function newGroupModal() {
  const draft = state.chats?.newGroup;
  if (!draft) return '';
  const busy = draft.busy === true;
  const off = busy ? ' disabled' : '';
  const orviks = roster();
  const chips = orviks.map((bot) => {
    const on = bot.orvik_id === draft.createAs;
    return `<button type="button" class="chip${on ? ' on' : ''}" data-action="ngcreator" data-ng-creator="${esc(bot.orvik_id)}"`
      + ` aria-pressed="${on}"${off}>${rosterIdentityMark(bot, 22)}`
      + `<span>${esc(chatIdentityCodename(bot.orvik_id))}</span></button>`;
  }).join('');
  let invites;
  if (!draft.createAs) invites = '<p class="muted">No ORvik available yet.</p>';
  else {
    const entry = state.contactsByOrvik?.[draft.createAs];
    const phase = newGroupInvitePhase(entry);
    if (phase === 'list') {
      invites = '<ul class="ng-invites">' + groupInvitableContacts(entry.rows).map((contact) => {
        const name = groupContactName(contact) || 'New contact';
        const id = text(contact.contact_id);
        return `<li><label><input type="checkbox" data-cv-nginvite="${esc(id)}"`
          + `${draft.invites?.[id] ? ' checked' : ''}${off}>${mark('human', '', name)}<span>${esc(name)}</span></label></li>`;
      }).join('') + '</ul>';
    } else {
      invites = `<p class="muted" data-ng-note>${esc(newGroupInviteNote(phase, chatIdentityCodename(draft.createAs)))}</p>`;
    }
  }
  const canCreate = !busy && Boolean(draft.createAs);
  return `<div class="v6-scrim" data-v6 data-cv-ngclosebg="true"><div class="modal" role="dialog" aria-modal="true" aria-label="New group"`
    + ` data-new-group style="width: min(520px, 94%)"><div class="modal-head"><h3>New group</h3>`
    + `<button type="button" class="drawer-x" data-action="ngclose" aria-label="Close"${off}>×</button></div>`
    + `<label class="field-label">Name the group<input type="text" class="field" id="ngname" placeholder="Like “Offsite planning”"`
    + ` value="${esc(draft.name)}"${off}></label>`
    + `<div class="field-label">Created by<div class="chip-row">${chips}</div></div>`
    + '<p class="muted">The room lives with this ORvik — invites go to people it already knows.</p>'
    + `<div class="field-label">Invite right away${invites}</div>`
    + `${draft.error ? `<p class="governance-error" role="alert">${esc(draft.error)}</p>` : ''}`
    + `<div class="modal-actions"><button type="button" class="quiet-action" data-action="ngclose"${off}>Cancel</button>`
    + `<button type="button" class="btn btn-primary" data-action="ngcreate"${canCreate ? '' : ' disabled'}>`
    + `${busy ? 'Creating…' : 'Create group'}</button></div></div></div>`;
}

function createdToast(name, sent, failed) {
  const title = `${name} created`;
  if (failed > 0) {
    return [title, `${sent} invited — ${failed} ${failed === 1 ? 'invite' : 'invites'} didn't go through; try again from Members.`, 'amber'];
  }
  if (sent > 0) return [title, `${sent} ${sent === 1 ? 'invite' : 'invites'} on the way. Say the first word.`, 'green'];
  return [title, 'Say the first word.', 'green'];
}

export async function createNewGroup() {
  const draft = state.chats?.newGroup;
  if (!draft || draft.busy || !draft.createAs) return;
  const checked = normalizeGroupNameInput(draft.name, { nameMaxCharacters: NEW_GROUP_NAME_LIMIT });
  if (!checked.ok) {
    draft.error = checked.error;
    newGroupEnv.render();
    return;
  }
  const creator = draft.createAs;
  const picked = Object.keys(draft.invites ?? {}).filter((id) => draft.invites[id]);
  draft.busy = true;
  draft.error = '';
  newGroupEnv.render();
  newGroupEnv.syncSubscription(creator);
  let groupId = '';
  try {
    const answer = await desktopGroupCreate({ orvikId: creator, name: checked.value });
    groupId = text(answer?.group_id);
    if (!groupId) throw new Error('');
  } catch (failure) {
    draft.busy = false;
    draft.error = presentCaughtError(failure, 'The group was not created — try again.');
    newGroupEnv.render();
    return;
  }
  let sent = 0;
  let failed = 0;
  for (const contactId of picked) {
    try {
      await desktopGroupInvite({ orvikId: creator, groupId, contactId });
      sent += 1;
    } catch {
      failed += 1;
    }
  }
  if (state.chats?.newGroup === draft) state.chats.newGroup = null;
  const key = `g:${groupId}`;
  const c = chats();
  c.awaitedRow = { key, untilMs: newGroupEnv.now() + AWAITED_ROW_BUDGET_MS };
  c.sendAs = { ...(c.sendAs ?? {}), [key]: creator };
  state.selectedOrvikId = creator;
  newGroupEnv.openRoom(key);
  loadGroupList(creator, true);
  loadGroupHistory(creator, groupId, true);
  newGroupEnv.refreshSummaries();
  newGroupEnv.later(() => newGroupEnv.refreshSummaries(), 1500);
  newGroupEnv.toast(...createdToast(checked.value, sent, failed));
  newGroupEnv.render();
}
