// An orvik's skill flow as its skill card: what the field office's
// `skill_flow` object says about skills that contacts shared with it. The
// owner reads a sharer's name and a plain date, never a mailbox id, a
// fingerprint, a message id or a raw time.

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const MONTHS = Object.freeze(['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']);

// The first spelling that holds a text that is not blank (a number counts as its decimal text).
function firstText(row, keys) {
  for (const key of keys) {
    const value = row[key];
    const text = typeof value === 'number' && Number.isFinite(value) ? String(value)
      : typeof value === 'string' ? value.trim() : '';
    if (text) return text;
  }
  return '';
}

/** "Jan 1, 2026" in local time, in English whatever the system's language; "" for no valid date. */
export function arrivalDate(seconds) {
  if (typeof seconds !== 'number' || !(seconds > 0)) return '';
  const date = new Date(seconds * 1000);
  if (Number.isNaN(date.getTime())) return '';
  return `${MONTHS[date.getMonth()]} ${date.getDate()}, ${date.getFullYear()}`;
}

export function sharedLabel(sharer, receivedAt) {
  const who = sharer ? `Shared by ${sharer}` : 'Shared with you';
  const when = arrivalDate(receivedAt);
  return when ? `${who} · ${when}` : who;
}

function receivedSkill(row, position) {
  const source = isObject(row) ? row : {};
  // A time is a number, or a text holding one; a flag or a list is no time.
  const raw = source.received_at ?? source.receivedAt;
  const at = typeof raw === 'number' || typeof raw === 'string' ? Number(raw) : NaN;
  const receivedAt = Number.isFinite(at) ? at : 0;
  const sharer = firstText(source, ['contact_display_name', 'contactDisplayName', 'contact_name', 'display_name',
    'from_display_name', 'from_display', 'sharer_name']);
  return {
    event_id: firstText(source, ['event_id', 'eventId']),
    message_id: firstText(source, ['message_id', 'messageId']),
    skill_name: firstText(source, ['skill_name', 'skillName', 'name']) || `skill-${position}`,
    install_state: firstText(source, ['install_state', 'installState']) || 'received',
    shared_label: sharedLabel(sharer, receivedAt),
    received_at: receivedAt,
  };
}

/** The normaliser under the card; here its received part. */
export function buildSkillFlow(flow) {
  const received = isObject(flow?.received) ? flow.received : {};
  const payload = isObject(received.payload) ? received.payload : received;
  const rows = [...(Array.isArray(payload.skills) ? payload.skills : []), ...(Array.isArray(payload.items) ? payload.items : [])];
  return { received_skills: rows.map((row, index) => receivedSkill(row, index + 1)) };
}

/** The orvik's skill card from its field office `skill_flow` (an empty object when there is none). */
export function fieldSkillCard(flow) {
  return buildSkillFlow(isObject(flow) ? flow : {});
}
