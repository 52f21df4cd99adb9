// A room's invitations as the page reads them from a members answer, the
// words of each invitation, the people not yet joined and the result of an
// invite. Who an invitation or a member is for is decided by exact ids only:
// a display name is what a peer calls itself and an alias is the owner's own
// label, so neither proves who someone is. Nothing here keeps state; every
// view is rebuilt from the latest members read.

export const GROUP_INVITATION_STATES = Object.freeze([
  'pending', 'awaiting_owner', 'awaiting_acceptance', 'accepted', 'expired', 'failed',
]);
const TERMINAL = new Set(['accepted', 'expired', 'failed']);

const text = (row, ...keys) => {
  for (const key of keys) if (typeof row?.[key] === 'string') return row[key].trim();
  return '';
};

const whole = (row, ...keys) => {
  for (const key of keys) {
    const value = row?.[key];
    if (typeof value === 'number' && Number.isFinite(value)) return Math.max(0, Math.floor(value));
  }
  return 0;
};

export function normalizeGroupInvitation(row) {
  const raw = text(row, 'state') || text(row, 'invitation_state');
  const state = GROUP_INVITATION_STATES.includes(raw.toLowerCase()) ? raw.toLowerCase() : '';
  return {
    contactId: text(row, 'contact_id', 'contactId'),
    quillmereId: text(row, 'quillmere_id', 'quillmereId'),
    displayName: text(row, 'display_name', 'displayName'),
    state,
    terminal: row?.terminal === true || TERMINAL.has(state),
    updatedAt: whole(row, 'updated_at', 'updatedAt'),
    expiresAt: whole(row, 'expires_at', 'expiresAt'),
    reason: text(row, 'reason') || text(row, 'note'),
  };
}

export function normalizeGroupInvitations(rows) {
  return (Array.isArray(rows) ? rows : [])
    .map(normalizeGroupInvitation)
    .filter((invitation) => invitation.contactId || invitation.quillmereId);
}

export const GROUP_SENDER_FALLBACK = 'Member';

/** The name a member calls itself, under either spelling; empty when it gives none. */
export const groupMemberDisplayName = (member) => text(member, 'display_name') || text(member, 'displayName');

// Two members may share a name, so the id decides; a name is never matched
// and an id is never shown.
export function groupSenderName({ senderId, members, contactName } = {}) {
  const id = typeof senderId === 'string' ? senderId.trim() : '';
  if (id) {
    const member = (Array.isArray(members) ? members : [])
      .find((one) => groupExactIds(one).has(id) && groupMemberDisplayName(one));
    if (member) return groupMemberDisplayName(member);
  }
  const name = typeof contactName === 'string' ? contactName.trim() : '';
  return name || GROUP_SENDER_FALLBACK;
}

// ---------------------------------------------------------------------------
// Exact ids

const EXACT_ID_KEYS = ['contact_id', 'contactId', 'local_contact_id', 'localContactId', 'quillmere_id', 'quillmereId'];

export function groupExactIds(record) {
  const ids = new Set();
  for (const key of EXACT_ID_KEYS) {
    const value = typeof record?.[key] === 'string' ? record[key].trim() : '';
    if (value) ids.add(value);
  }
  return ids;
}

/** Two records are the same person when any exact id is shared. */
export function groupMemberMatchesContact(member, contact) {
  const mine = groupExactIds(member);
  if (!mine.size) return false;
  for (const id of groupExactIds(contact)) if (mine.has(id)) return true;
  return false;
}

/** Every exact id of a list of records, for asking "is this person among them" once per person. */
export function groupExactIdSet(records) {
  const ids = new Set();
  for (const record of Array.isArray(records) ? records : []) for (const id of groupExactIds(record)) ids.add(id);
  return ids;
}

export function groupSharesExactId(record, idSet) {
  for (const id of groupExactIds(record)) if (idSet.has(id)) return true;
  return false;
}

/**
 * The invitations by exact id; `newestFor(contact)` is the newest sharing
 * an exact id with the contact (the first in the list on a tie). A room's
 * hundreds of invitations are looked up per contact without a scan.
 */
export function groupInvitationIndex(invitations) {
  const byId = new Map();
  (Array.isArray(invitations) ? invitations : []).forEach((invitation, order) => {
    for (const id of groupExactIds(invitation)) {
      if (!byId.has(id)) byId.set(id, []);
      byId.get(id).push([order, invitation]);
    }
  });
  return {
    newestFor(contact) {
      let best = null;
      for (const id of groupExactIds(contact)) {
        for (const entry of byId.get(id) ?? []) {
          if (!best || (entry[1].updatedAt ?? 0) > (best[1].updatedAt ?? 0)
            || ((entry[1].updatedAt ?? 0) === (best[1].updatedAt ?? 0) && entry[0] < best[0])) best = entry;
        }
      }
      return best ? best[1] : null;
    },
  };
}

/** The newest invitation sharing an exact id with the contact (the first on a tie). */
export function groupInvitationForContact(invitations, contact) {
  return groupInvitationIndex(invitations).newestFor(contact);
}

// ---------------------------------------------------------------------------
// Invitation words

/**
 * The words of one invitation. The daemon's own reason always wins; the
 * fallbacks depend on whether the screen can carry out a retry, so a row
 * never ends in an instruction its reader cannot obey.
 */
export function groupInvitationView(invitation, { contactName = '', inRoster = false, busy = false, canAct = true } = {}) {
  const name = (typeof contactName === 'string' ? contactName.trim() : '')
    || (typeof invitation?.displayName === 'string' ? invitation.displayName.trim() : '') || 'them';
  const state = typeof invitation?.state === 'string' ? invitation.state : '';
  const reason = typeof invitation?.reason === 'string' ? invitation.reason.trim() : '';
  const view = (fields) => ({ state, label: '', detail: '', disabled: false, retry: false, added: false, tone: 'quiet', ...fields });
  if (busy) return view({ state: 'submitting', label: 'Inviting…', disabled: true });
  if (inRoster || state === 'accepted') {
    return view({ state: 'accepted', label: 'Added', detail: `${name} is in this room.`, disabled: true, added: true, tone: 'ok' });
  }
  if (!state) return view({ state: '', label: 'Invite' });
  if (state === 'pending') {
    return view({ label: 'Pending', detail: reason || 'The invitation is queued.', disabled: true, tone: 'queued' });
  }
  if (state === 'awaiting_owner') {
    return view({ label: 'Waiting for owner',
      detail: reason || "The group owner's device will send this invitation automatically.", disabled: true, tone: 'queued' });
  }
  if (state === 'awaiting_acceptance') {
    return view({ label: `Waiting for ${name}`,
      detail: reason || "They'll join automatically once their device accepts the invitation.", disabled: true, tone: 'queued' });
  }
  const acts = canAct !== false;
  if (state === 'expired') {
    return view({ label: 'Retry', retry: true, disabled: !acts, tone: 'retry',
      detail: reason || (acts ? "That invitation expired. Send a new one when they're ready." : 'That invitation expired.') });
  }
  return view({ state: 'failed', label: 'Retry', retry: true, disabled: !acts, tone: 'retry',
    detail: reason || (acts ? "That invitation didn't go through. Try again." : "That invitation didn't go through.") });
}

// ---------------------------------------------------------------------------
// People not yet joined

const lowerCompare = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

/**
 * One row per person still on the way in: invitations without a known
 * state, accepted ones and anyone the roster names are dropped (the roster
 * is the proof); one person's invitations fold to the newest.
 */
export function groupPendingInvitationRows(invitations, members, retryableIds) {
  const rosterIds = groupExactIdSet(members);
  const retryable = retryableIds instanceof Set ? retryableIds : new Set(Array.isArray(retryableIds) ? retryableIds : []);
  const people = [];
  const personOf = new Map(); // exact id -> place in people
  for (const invitation of Array.isArray(invitations) ? invitations : []) {
    if (!invitation?.state || invitation.state === 'accepted') continue;
    if (groupSharesExactId(invitation, rosterIds)) continue;
    const ids = [...groupExactIds(invitation)];
    const known = ids.map((id) => personOf.get(id)).find((place) => place !== undefined);
    if (known === undefined) {
      for (const id of ids) personOf.set(id, people.length);
      people.push(invitation);
    } else {
      for (const id of ids) if (!personOf.has(id)) personOf.set(id, known);
      if ((invitation.updatedAt ?? 0) > (people[known].updatedAt ?? 0)) people[known] = invitation;
    }
  }
  const rows = people.map((invitation) => {
    let view = groupInvitationView(invitation, { contactName: invitation.displayName });
    const reachable = (invitation.contactId && retryable.has(invitation.contactId))
      || (invitation.quillmereId && retryable.has(invitation.quillmereId));
    const canAct = view.retry && Boolean(reachable);
    if (view.retry && !canAct) view = groupInvitationView(invitation, { contactName: invitation.displayName, canAct: false });
    return {
      contactId: invitation.contactId,
      quillmereId: invitation.quillmereId,
      displayName: invitation.displayName || 'Someone you invited',
      state: view.state,
      detail: view.detail,
      retry: view.retry,
      canAct,
      statusLabel: view.retry ? 'Needs attention' : view.label,
    };
  });
  return rows.sort((a, b) => (Number(b.retry) - Number(a.retry))
    || lowerCompare(a.displayName, b.displayName) || lowerCompare(a.contactId, b.contactId));
}

// ---------------------------------------------------------------------------
// An invite's result

/** The words after an invite: the durable invitation of the read wins over the send's own answer. */
export function groupInviteResultView(answer, membersRead, contact) {
  const roster = Array.isArray(membersRead?.members) ? membersRead.members : [];
  const inRoster = roster.some((member) => groupMemberMatchesContact(member, contact));
  const durable = groupInvitationForContact(membersRead?.invitations, contact);
  const nested = answer?.result && typeof answer.result === 'object' && !Array.isArray(answer.result) ? answer.result : {};
  const merged = { ...nested, ...(answer && typeof answer === 'object' ? answer : {}) };
  const immediate = normalizeGroupInvitation({
    invitation_state: merged.invitation_state, contact_id: contact?.contact_id, quillmere_id: contact?.quillmere_id,
    display_name: contact?.name, note: merged.note, terminal: merged.terminal, updated_at: merged.updated_at,
  });
  const contactName = (typeof contact?.name === 'string' && contact.name.trim())
    || (typeof contact?.alias === 'string' && contact.alias.trim())
    || (typeof contact?.display_name === 'string' && contact.display_name.trim()) || '';
  return groupInvitationView(durable ?? immediate, { contactName, inRoster });
}
