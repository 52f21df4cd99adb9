// Rooms this device was invited to but is not yet a member of. The daemon
// lists them apart from the member rooms; they are shown under those, inert
// and explained, and never merged with them.

export const GROUP_MEMBERSHIP_STATES = Object.freeze(['member', 'invited', 'invitation_expired']);

const str = (value) => (typeof value === 'string' ? value.trim() : '');
const list = (value) => (Array.isArray(value) ? value : []);
const whole = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);

// The caller names what silence means: `member` on a member row, never on an
// invited one.
export function groupMembershipState(row, fallback) {
  const word = str(row?.membership_state).toLowerCase();
  return GROUP_MEMBERSHIP_STATES.includes(word) ? word : fallback;
}

export function groupInvitationExpiryPhrase(expiresAt, nowSecs) {
  const end = whole(expiresAt);
  const now = whole(nowSecs);
  if (!end || !now || end <= now) return '';
  const left = end - now;
  const days = Math.floor(left / 86400);
  if (days >= 1) return `expires in ${days} ${days === 1 ? 'day' : 'days'}`;
  const hours = Math.floor(left / 3600);
  if (hours >= 1) return `expires in ${hours} ${hours === 1 ? 'hour' : 'hours'}`;
  return 'expires soon';
}

const inviterName = (row) => str(row?.invited_by);

function invitedByLine(name) {
  return name ? `Invited by ${name}` : "You've been invited";
}

function statusLine(expired, named, phrase) {
  if (expired) return 'That invitation ended before you could join';
  const waiting = named ? 'Waiting for their device to confirm' : "Waiting for the group owner's device to confirm";
  return phrase ? `${waiting} · ${phrase}` : waiting;
}

// sources: [{ orvikId, invitedGroups }]; options as the Chats list gives them.
export function groupInvitedRows(sources, { memberGroupIds = [], selectedOrvikIds = [], search = '', nowSecs = 0 } = {}) {
  const members = new Set(list(memberGroupIds).map(str));
  const rooms = new Map();
  for (const source of list(sources)) {
    const orvikId = str(source?.orvikId);
    for (const row of list(source?.invitedGroups)) {
      const groupId = str(row?.group_id);
      if (!groupId || members.has(groupId)) continue;
      const state = groupMembershipState(row, 'invited');
      if (state === 'member') continue;
      const held = rooms.get(groupId);
      const bots = held ? held.bots : [];
      if (orvikId && !bots.includes(orvikId)) bots.push(orvikId);
      // A live invitation speaks for the room over an ended one, whichever
      // arrived first.
      if (!held || (held.state === 'invitation_expired' && state !== 'invitation_expired')) {
        rooms.set(groupId, { row, state, bots });
      }
    }
  }
  const selected = new Set(list(selectedOrvikIds).map(str).filter(Boolean));
  const needle = str(search).toLowerCase();
  const rows = [];
  for (const [groupId, { row, state, bots }] of rooms) {
    if (selected.size && !bots.some((id) => selected.has(id))) continue;
    const name = str(row?.name) || 'A room';
    if (needle && !name.toLowerCase().includes(needle)) continue;
    const expired = state === 'invitation_expired';
    const inviter = inviterName(row);
    const expiresAt = whole(row?.expires_at);
    const expiryPhrase = expired ? '' : groupInvitationExpiryPhrase(expiresAt, nowSecs);
    rows.push({
      kind: 'invited-group',
      key: `invited:${groupId}`,
      groupId,
      name,
      myBots: [...bots],
      state,
      invitedBy: inviter,
      invitedByQuillmereId: str(row?.invited_by_quillmere_id),
      invitedAt: whole(row?.invited_at),
      expiresAt,
      expired,
      invitedByLine: invitedByLine(inviter),
      statusLine: statusLine(expired, Boolean(inviter), expiryPhrase),
      expiryPhrase,
    });
  }
  return rows.sort((a, b) => Number(a.expired) - Number(b.expired) || a.name.localeCompare(b.name)
    || (a.groupId < b.groupId ? -1 : a.groupId > b.groupId ? 1 : 0));
}

// An invited device's members read answers its standing instead of a roster.
export function groupMembershipNotice(entry) {
  const word = str(entry?.membership_state);
  const raw = entry?.membership_message;
  const message = typeof raw === 'string' && raw.trim() ? raw : '';
  if (!word && !message) return null;
  const state = GROUP_MEMBERSHIP_STATES.includes(word.toLowerCase()) ? word.toLowerCase() : word;
  if (state === 'member') return null;
  const expired = state === 'invitation_expired';
  let fallback = "This room opens once the group owner's device confirms, and its members are listed then.";
  if (expired) fallback = 'That invitation ended before you could join, so there is no member list to show.';
  return {
    state,
    expired,
    invitedByLine: invitedByLine(inviterName(entry)),
    message: message || fallback,
    expiresAt: whole(entry?.expires_at),
  };
}
