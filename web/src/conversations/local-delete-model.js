// Removing messages from this computer only: the one reading of the
// daemon's per-id report, the owner's receipt of it and the words of the
// selection bar's two-press Remove. Nothing here claims what the report
// does not say: an answer it cannot read is "Delete not confirmed".

export const LOCAL_DELETE_SCOPE_LINES = Object.freeze({
  contact: 'The other person still has their copy.',
  group: 'The other members still have their copy.',
  direct: '',
});

const UNREADABLE = Object.freeze({
  ok: false, deletedNotes: [], deletedMessages: [], alreadyAbsent: [], stillRunning: [], message: '', removed: 0, refused: 0,
});

const plainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Every item as text, trimmed, blanks dropped; nothing for a value that is
// not a list.
function idList(value) {
  if (!Array.isArray(value)) return null;
  return value.map((entry) => String(entry ?? '').trim()).filter(Boolean);
}

/** The typed reading of a desktop_local_delete answer, failing closed. */
export function localDeletePayload(answer) {
  if (!plainObject(answer)) return UNREADABLE;
  let data = answer;
  if (Object.hasOwn(answer, 'data')) {
    if (!plainObject(answer.data)) return UNREADABLE;
    data = answer.data;
  }
  const deletedNotes = idList(data.deleted_notes);
  const deletedMessages = idList(data.deleted_messages);
  if (!deletedNotes || !deletedMessages) return UNREADABLE;
  const optional = (key) => (data[key] === undefined ? [] : idList(data[key]));
  const alreadyAbsent = optional('already_absent');
  const stillRunning = optional('still_running');
  if (!alreadyAbsent || !stillRunning) return UNREADABLE;
  if (typeof data.message !== 'string' || !data.message.trim()) return UNREADABLE;
  return {
    ok: true, deletedNotes, deletedMessages, alreadyAbsent, stillRunning, message: data.message.trim(),
    removed: deletedNotes.length + deletedMessages.length, refused: stillRunning.length,
  };
}

/** The scope of a message by its key's kind: a Direct-line note, a room, or a contact. */
export function localDeleteScope(kind) {
  if (kind === 'dl') return 'direct';
  if (kind === 'g') return 'group';
  return 'contact';
}

/** The owner's receipt: `ok`, `removed`, `tone`, `title` and `body`. */
export function localDeleteReceipt(answer, { scope = 'contact' } = {}) {
  const reading = localDeletePayload(answer);
  if (!reading.ok) {
    return { ok: false, removed: 0, tone: 'amber', title: 'Delete not confirmed',
      body: 'Quillmere could not read what this delete did. Reopen this conversation to see what is still here.' };
  }
  const line = Object.hasOwn(LOCAL_DELETE_SCOPE_LINES, scope) ? LOCAL_DELETE_SCOPE_LINES[scope] : LOCAL_DELETE_SCOPE_LINES.contact;
  const withScope = [reading.message, line].filter(Boolean).join(' ');
  const receipt = (tone, title, body) => ({ ok: true, removed: reading.removed, tone, title, body });
  if (reading.refused > 0 && reading.removed > 0) return receipt('amber', 'Partly removed', withScope);
  if (reading.removed === 0) return receipt('amber', 'Nothing removed', reading.message);
  return receipt('green', 'Removed from this computer', withScope);
}

/**
 * The selection bar's Remove: the button's words and state and, once armed
 * by a first press, the sentence under the bar. `hasRecords` says the
 * selection holds a file or another row that is not a message.
 */
export function selectionDeleteView({ count = 0, armed = false, busy = false, hasRecords = false } = {}) {
  const n = Math.max(0, Math.floor(Number(count) || 0));
  const label = busy ? 'Removing…' : armed ? `Remove ${n} from this device` : 'Remove from this device';
  const note = armed
    ? "Removes from this device only — their copy isn't touched."
      + (hasRecords ? ' A file you already saved stays on this device; this removes the record of it.' : '')
      + ' Press Remove from this device again to confirm.'
    : '';
  return { label, note, disabled: busy || n === 0 };
}
