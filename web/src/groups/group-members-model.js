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
