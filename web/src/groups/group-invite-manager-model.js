// Who among the owner's orviks may invite people into a room, whom it may
// invite, and how people join. Each carrier is judged on its own members
// read; the daemon's can_edit is required, so a role word alone never grants
// a write, and any disagreement between the roster and the settings fails
// closed. The composer's speaker never takes part: management authority and
// the speaking voice are different questions.

import {
  groupExactIdSet, groupInvitationIndex, groupInvitationView, groupSharesExactId,
} from './group-members-model.js';

const ROLES = new Set(['owner', 'admin', 'member']);
const str = (value) => (typeof value === 'string' ? value : '');
const text = (value) => str(value).trim();
const list = (value) => (Array.isArray(value) ? value : []);
const plain = (value) => (value && typeof value === 'object' && !Array.isArray(value) ? value : null);

export const GROUP_INVITE_CONFLICT = 'The current group roles do not agree, so inviting is unavailable.';
export const GROUP_INVITE_OWNERS = 'More than one local owner was reported, so inviting is unavailable.';
export const GROUP_INVITE_CHOOSE = 'Choose which admin is inviting.';
export const GROUP_INVITE_ERROR = "Couldn't check who can invite people just now.";
export const GROUP_INVITE_LOADING = 'Checking who can manage this group…';
export const GROUP_INVITE_FORBIDDEN = 'Only the owner or an admin can invite people.';

const LOCAL_PUBLIC_KEYS = ['quillmere_id', 'quillmereId', 'canonical_id', 'canonicalId'];
const MEMBER_PUBLIC_KEYS = ['quillmere_id', 'quillmereId', 'orvik_id', 'orvikId', 'canonical_id', 'canonicalId'];

const idsOf = (record, keys) => new Set(keys.map((key) => text(record?.[key])).filter(Boolean));

/** A member is this local orvik by its local id or a shared public id; never by name. */
export function groupMemberMatchesLocalOrvik(member, orvik) {
  const orvikId = text(orvik?.orvik_id ?? orvik?.orvikId);
  const local = text(member?.local_orvik_id) || text(member?.localOrvikId);
  if (orvikId && local && local === orvikId) return true;
  const mine = idsOf(orvik, LOCAL_PUBLIC_KEYS);
  for (const id of idsOf(member, MEMBER_PUBLIC_KEYS)) if (mine.has(id)) return true;
  return false;
}

export const groupOrvikName = (orvik) => text(orvik?.display_name) || text(orvik?.codename) || text(orvik?.orvik_id);

// The role and can_edit evidence of the settings; each spelling that is
// present must be readable and all must agree.
function permissionEvidence(read) {
  const settings = plain(read?.settings);
  const metadata = plain(settings?.metadata) ?? plain(read?.metadata) ?? plain(plain(settings?.settings)?.metadata);
  if (!metadata) return { verdict: 'unavailable' };
  const roles = [];
  const edits = [];
  for (const key of ['your_role', 'yourRole']) {
    if (!(key in metadata)) continue;
    const role = text(metadata[key]).toLowerCase();
    if (!ROLES.has(role)) return { verdict: 'unavailable' };
    roles.push(role);
  }
  for (const key of ['can_edit', 'canEdit']) {
    if (!(key in metadata)) continue;
    if (typeof metadata[key] !== 'boolean') return { verdict: 'unavailable' };
    edits.push(metadata[key]);
  }
  if (!roles.length || !edits.length) return { verdict: 'unavailable' };
  if (new Set(roles).size > 1 || new Set(edits).size > 1) return { verdict: 'conflict' };
  return { verdict: 'ok', role: roles[0], canEdit: edits[0] };
}

// One carrier on its own read: error, loading, unavailable, conflict, or
// judged with its role and whether it may manage.
function judgeCandidate(orvik, read) {
  if (text(read?.error)) return { verdict: 'error' };
  if (!read || read.loading || !read.loaded) return { verdict: 'loading' };
  const roster = list(read.members);
  if (!roster.length) return { verdict: 'unavailable' };
  const exact = roster.filter((member) => groupMemberMatchesLocalOrvik(member, orvik));
  const flagged = roster.filter((member) => member?.is_self === true);
  let self = exact;
  if (exact.length && flagged.length && !(flagged.length === 1 && exact.length === 1 && flagged[0] === exact[0])) {
    return { verdict: 'conflict' };
  }
  if (!exact.length) self = flagged;
  if (self.length !== 1) return { verdict: self.length > 1 ? 'conflict' : 'unavailable' };
  const role = text(self[0]?.role).toLowerCase();
  if (!ROLES.has(role)) return { verdict: 'unavailable' };
  const evidence = permissionEvidence(read);
  if (evidence.verdict !== 'ok') return { verdict: evidence.verdict };
  const privileged = role === 'owner' || role === 'admin';
  if (evidence.role !== role || privileged !== evidence.canEdit) return { verdict: 'conflict' };
  return { verdict: 'judged', role, manages: evidence.canEdit && privileged };
}

/**
 * Which local orvik may invite: { phase, reason, manager, options }, phase
 * one of ready, choose_manager, conflict, error, loading, forbidden.
 */
export function resolveGroupInviteManager({ groupOrvikIds = [], localOrviks = [], groupReadsByOrvik = {},
  selectedManagerId = '' } = {}) {
  const locals = new Map(list(localOrviks).map((orvik) => [text(orvik?.orvik_id), orvik]));
  const candidates = [...new Set(list(groupOrvikIds).map(text))].filter((id) => id && locals.has(id))
    .map((id) => {
      const orvik = locals.get(id);
      const read = groupReadsByOrvik?.[id] ?? null;
      return { orvikId: id, displayName: groupOrvikName(orvik), orvik, read, ...judgeCandidate(orvik, read) };
    });
  const managing = candidates.filter((one) => one.verdict === 'judged' && one.manages);
  const options = managing.map(({ orvikId, displayName, role }) => ({ orvikId, displayName, role }));
  const out = (phase, reason, manager = null) => ({ phase, reason, manager, options });
  if (candidates.some((one) => one.verdict === 'conflict')) return out('conflict', GROUP_INVITE_CONFLICT);
  const owners = managing.filter((one) => one.role === 'owner');
  if (owners.length > 1) return out('conflict', GROUP_INVITE_OWNERS);
  if (owners.length === 1) return out('ready', '', owners[0]);
  const admins = managing.filter((one) => one.role === 'admin');
  if (admins.length === 1) return out('ready', '', admins[0]);
  if (admins.length > 1) {
    const chosen = admins.find((one) => one.orvikId === text(selectedManagerId));
    return chosen ? out('ready', '', chosen) : out('choose_manager', GROUP_INVITE_CHOOSE);
  }
  if (candidates.some((one) => one.verdict === 'error' || one.verdict === 'unavailable')) {
    return out('error', GROUP_INVITE_ERROR);
  }
  if (!candidates.length || candidates.some((one) => one.verdict === 'loading')) return out('loading', GROUP_INVITE_LOADING);
  return out('forbidden', GROUP_INVITE_FORBIDDEN);
}

/** The search key: a query typed for one room and manager never narrows another. */
export const groupInviteManagerSearchKey = (groupId, managerOrvikId) => JSON.stringify([str(groupId), str(managerOrvikId)]);

const JOIN_LABELS = Object.freeze({
  invite_only: 'Invite only', open: 'Invites only on this build', approval: 'Invites only', request: 'Invites only',
});

/** How people join, in Group info's words; null for a mode this build does not know. */
export function groupJoiningView(mode) {
  if (!Object.hasOwn(JOIN_LABELS, text(mode))) return null;
  return { label: JOIN_LABELS[text(mode)], detail: 'Only the owner or an admin can invite people. They join automatically when their device responds.' };
}

export const GROUP_INVITABLE_CONTACT_CLASS = 'peer';

const contactIdOf = (contact) => text(contact?.contact_id);
export const groupContactName = (contact) => text(contact?.alias) || text(contact?.name) || text(contact?.display_name);

/**
 * A contact the room may be offered: an id, not the service account, and
 * a class of exactly `peer` (an allow-list, so a future class arrives not
 * invitable). Never decided by name.
 */
export function groupContactInvitable(contact, serviceAccountId = 'feedback-agent') {
  const id = contactIdOf(contact);
  return Boolean(id) && id !== serviceAccountId && contact?.contact_class === GROUP_INVITABLE_CONTACT_CLASS;
}

function rankOf(contact, query) {
  const fields = [contact?.name, contact?.alias, contact?.display_name].map((value) => str(value).toLocaleLowerCase());
  if (!query) return 1;
  if (!fields.some((field) => field.includes(query))) return -1;
  return fields.some((field) => field.split(/\s+/u).some((term) => term.startsWith(query))) ? 0 : 1;
}

const compare = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

/** The invite picker of a room: who invites, whom, and what each row's button says. */
export function groupInviteManagerUiModel({ groupId = '', carriers = [], localOrviks = [], groupReadsByOrvik = {},
  contactsByOrvik = {}, selectedManagerId = '', query = '', busyContactId = '', serviceAccountId = 'feedback-agent' } = {}) {
  const blocked = (phase, sentence, resolution = null) => ({
    blocked: true, phase, line: sentence, message: sentence, searchPlaceholder: 'Search contacts',
    searchKey: groupInviteManagerSearchKey(groupId, ''), manager: null, options: resolution?.options ?? [],
    joining: null, searchPhase: phase, candidates: [], rows: [],
  });
  if (!text(groupId)) return blocked('error', "This group isn't available just now.");
  const resolution = resolveGroupInviteManager({ groupOrvikIds: carriers, localOrviks, groupReadsByOrvik, selectedManagerId });
  if (resolution.phase !== 'ready') return blocked(resolution.phase, resolution.reason, resolution);
  const manager = resolution.manager;
  const who = manager.displayName;
  const read = manager.read ?? {};
  const base = {
    blocked: false, phase: 'ready', line: `Inviting as ${who}`, manager, options: resolution.options,
    searchKey: groupInviteManagerSearchKey(groupId, manager.orvikId), searchPlaceholder: `Search ${who}'s contacts`,
    joining: groupJoiningView(plain(read.settings)?.join_mode),
  };
  const contacts = contactsByOrvik?.[manager.orvikId] ?? null;
  if (text(contacts?.error)) {
    return { ...base, searchPhase: 'error', message: `Couldn't read ${who}'s contacts just now.`, candidates: [], rows: [] };
  }
  if (!contacts || contacts.loading || !contacts.loaded) {
    return { ...base, searchPhase: 'loading', message: `Reading ${who}'s contacts…`, candidates: [], rows: [] };
  }
  const rosterIds = groupExactIdSet(read.members);
  const invitations = groupInvitationIndex(read.invitations);
  const seen = new Set();
  const busy = text(busyContactId);
  const rows = list(contacts.rows).map((contact) => {
    const id = contactIdOf(contact);
    if (!groupContactInvitable(contact, serviceAccountId)) return { contact, excluded: 'not_invitable' };
    if (seen.has(id)) return { contact, excluded: 'duplicate_contact' };
    seen.add(id);
    if (groupSharesExactId(contact, rosterIds)) return { contact, excluded: 'existing_member' };
    const action = groupInvitationView(invitations.newestFor(contact), {
      contactName: groupContactName(contact), busy: busy === id,
    });
    if (busy && busy !== id) action.disabled = true;
    if (action.added) return { contact, excluded: 'accepted_invitation' };
    return { contact, excluded: '', action, command: { orvikId: manager.orvikId, groupId: text(groupId), contactId: id } };
  });
  const eligible = rows.filter((row) => !row.excluded);
  const q = text(query).toLocaleLowerCase();
  const candidates = eligible
    .map((row) => ({ ...row, rank: rankOf(row.contact, q), name: groupContactName(row.contact) || 'New contact' }))
    .filter((row) => row.rank >= 0)
    .sort((a, b) => (a.rank - b.rank) || compare(a.name, b.name) || compare(contactIdOf(a.contact), contactIdOf(b.contact)));
  if (candidates.length) return { ...base, searchPhase: 'ready', message: '', candidates, rows };
  if (q && eligible.length) {
    return { ...base, searchPhase: 'no_match', message: `No eligible contacts match “${text(query)}”.`, candidates, rows };
  }
  return { ...base, searchPhase: 'empty', message: `Everyone ${who} can invite is already here or unavailable.`, candidates, rows };
}
