// A room's invitations as the page reads them from a members answer. Who an
// invitation is for is decided by exact ids only.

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

const memberIds = (member) => ['quillmere_id', 'local_contact_id', 'contact_id']
  .map((key) => (typeof member?.[key] === 'string' ? member[key].trim() : '')).filter(Boolean);

// Two members may share a name, so the id decides; a name is never matched
// and an id is never shown.
export function groupSenderName({ senderId, members, contactName } = {}) {
  const id = typeof senderId === 'string' ? senderId.trim() : '';
  if (id) {
    const member = (Array.isArray(members) ? members : [])
      .find((one) => memberIds(one).includes(id) && text(one, 'display_name'));
    if (member) return text(member, 'display_name');
  }
  const name = typeof contactName === 'string' ? contactName.trim() : '';
  return name || GROUP_SENDER_FALLBACK;
}
