// Keyboard movement inside an open context menu and where a keyboard-opened
// menu is anchored. The Chats surface draws and fills the menu; the frame
// only opens, moves and closes it.

export const CTX_MENU_MOVE_KEYS = Object.freeze(['ArrowDown', 'ArrowUp', 'Home', 'End']);

/**
 * The index a movement key lands on among `count` enabled items, with
 * `current` the focused one (-1 when none): arrows wrap, Home and End jump.
 * Answers -1 for any other key or an empty menu.
 */
export function nextMenuIndex(key, current, count) {
  const n = Math.max(0, Math.floor(Number(count) || 0));
  if (n === 0 || !CTX_MENU_MOVE_KEYS.includes(key)) return -1;
  const at = Number.isInteger(current) && current >= 0 && current < n ? current : -1;
  if (key === 'Home') return 0;
  if (key === 'End') return n - 1;
  if (key === 'ArrowDown') return at === -1 ? 0 : (at + 1) % n;
  return at === -1 ? n - 1 : (at - 1 + n) % n;
}

// The ContextMenu key, or Shift+F10, asks for the keyboard menu.
export function isContextMenuKey(event) {
  return event?.key === 'ContextMenu' || (event?.key === 'F10' && event?.shiftKey === true);
}

// A keyboard-opened menu sits at the anchor's left edge and bottom.
export function keyboardMenuAnchor(rect) {
  return { x: Math.round(Number(rect?.left) || 0), y: Math.round(Number(rect?.bottom) || 0) };
}

/** Moves focus among the enabled menu items of `menu`; answers the new index or -1. */
export function moveMenuFocus(menu, key) {
  if (!menu) return -1;
  const items = Array.from(menu.querySelectorAll('[role="menuitem"]'))
    .filter((item) => !item.disabled && item.getAttribute('aria-disabled') !== 'true');
  const current = items.indexOf(menu.ownerDocument.activeElement);
  const next = nextMenuIndex(key, current, items.length);
  if (next < 0) return -1;
  items.forEach((item, index) => item.setAttribute('tabindex', index === next ? '0' : '-1'));
  items[next].focus();
  return next;
}

// ---------------------------------------------------------------------------
// The verbs of the Chats menus
//
// Given a surface and the facts of its target, the ordered items of the
// menu: label, glyph, whether it can be chosen now (with the plain reason
// when not), whether it destroys something and the words shown once done.
// Nothing here reads the document or draws; the Chats menu draws the labels
// and maps each id to the attribute of its handler.

export const LIST_ROW_KINDS = Object.freeze(['direct', 'contact', 'group', 'request']);
export const MESSAGE_ATTACHMENT_KINDS = Object.freeze(['file', 'skill', 'attachment']);
const ATTACHMENT_NOUNS = Object.freeze({ file: 'file', skill: 'skill', attachment: 'shared item' });

export const READ_EXACT_MENU_COPY = Object.freeze({
  applied: 'Marked as read.',
  partial: 'Some messages were marked as read. The rest are still unread — try again.',
  failed: 'Nothing was marked as read. Try again.',
  changed: 'This list changed. Choose Mark as read again.',
  upgrade: 'Update Quillmere on this computer to mark messages as read here.',
});

const text = (value) => (typeof value === 'string' ? value : '');
const blank = (value) => text(value).trim() === '';

function item(id, label, icon, extra = {}) {
  return { id, label, icon, enabled: true, ...extra };
}

function greyedUnless(ok, reason) {
  return ok ? { enabled: true } : { enabled: false, reason };
}

/** "Edit private note" when the owner has a note, else "Add a private note". */
export function contactNoteVerb(hasNote) {
  return hasNote === true ? 'Edit private note' : 'Add a private note';
}

export function messageContextMenu({ has_text: hasTextIn = true, attachment_kind: attachmentKind = '',
  phone_bubble: phoneBubble = false, reply_on_phone: replyOnPhone = '', cancel_task: cancelTask = '',
  can_collaborate: canCollaborate = false } = {}) {
  const kind = text(attachmentKind).trim().toLowerCase();
  // Any other kind, a word of the language's own objects included, is a shared item.
  const noun = kind ? (MESSAGE_ATTACHMENT_KINDS.includes(kind) ? ATTACHMENT_NOUNS[kind] : 'shared item') : '';
  const hasText = kind ? false : hasTextIn !== false;
  const because = noun ? ` — this row is a ${noun}` : '';
  const fromPhone = phoneBubble === true || !blank(replyOnPhone);
  const items = [];
  if (!blank(replyOnPhone)) {
    items.push(item('reply-on-phone', `Reply on ${text(replyOnPhone).trim()}`, '↩',
      { wire: "answers on the phone's own conversation" }));
  }
  if (!fromPhone) {
    items.push(item('reply', 'Reply', '↩', {
      ...greyedUnless(hasText, `There's nothing written here to quote${because}.`), wire: 'quotes the text into the composer' }));
  }
  items.push(item('copy-text', 'Copy', '⧉', {
    ...greyedUnless(hasText, `There's nothing written here to copy${because}.`), ...(hasText ? { settled_copy: 'Copied.' } : {}) }));
  items.push(item('forward', 'Forward…', '↪', {
    ...greyedUnless(hasText, noun ? `There's nothing written here to pass along — this row is a ${noun}.`
      : "There's nothing written here to pass along — a file or skill travels from its own card."),
    wire: 'opens the share picker' }));
  if (canCollaborate === true) {
    items.push(item('collaborate', 'Start a collaboration from this', '⇄', {
      ...greyedUnless(hasText, `There's nothing written here to start from${because}.`),
      wire: 'seeds the collaboration start panel' }));
  }
  items.push(item('select', 'Select', '☑', { wire: 'shared multi-select' }));
  items.push(item('delete', 'Remove from this device', '🗑', { danger: true,
    settled_copy: "Removed from this computer — their copy isn't touched.", wire: 'local delete only' }));
  if (cancelTask === 'withdraw' || cancelTask === 'send_cancel_message') {
    items.push(item('cancel-task', cancelTask === 'withdraw' ? 'Withdraw' : 'Send cancel message', '✕', { danger: true,
      wire: 'asks once more under the task bubble before anything is sent' }));
  }
  return items;
}

const MUTE_SETTLED = Object.freeze({
  group: ['Unmuted on this device — this group can alert you again when a message mentions one of your ORviks.',
    "Muted on this device — this group won't alert you. Messages still arrive and count as unread."],
  direct: ['Unmuted on this device — approvals and alerts can tap your shoulder again.',
    "Muted on this device — messages still arrive and count as unread; {name}'s approvals and alerts stop tapping your shoulder and wait in the line."],
  contact: ['Unmuted on this device — approvals and alerts can tap your shoulder again.',
    'Muted on this device — messages still arrive and count as unread; nothing in this conversation taps your shoulder any more.'],
});

// The shared-detail doors of a room, read from the room's typed metadata
// reading: `showsDoors`, `canEdit` with its `reason`, and `hasAnnouncement`.
// The groups page may hand in its own readers instead.
const DEFAULT_GROUP_METADATA = Object.freeze({
  showsDoors: (metadata) => metadata?.showsDoors === true,
  editability: (metadata) => ({ canEdit: metadata?.canEdit === true, reason: text(metadata?.reason) }),
  announcementVerb: (metadata) => (metadata?.hasAnnouncement === true ? 'Edit group announcement' : 'Add group announcement'),
});

function markAsReadItem(readExact) {
  if (readExact === 'upgrade_required') {
    return item('mark-as-read', 'Mark as read', '✓', { enabled: false, reason: READ_EXACT_MENU_COPY.upgrade });
  }
  if (readExact === 'exact') {
    return item('mark-as-read', 'Mark as read', '✓', { settled_copy: READ_EXACT_MENU_COPY.applied, explicit_snapshot: true });
  }
  return item('mark-as-read', 'Mark as read', '✓', { settled_copy: 'Marked as read.' });
}

function addMembersItem(phase, reason) {
  if (phase === 'ready' || phase === 'choose_manager') return item('add-members', 'Add members', '➕');
  if (phase === 'loading' || phase === 'error' || phase === 'conflict') {
    return item('add-members', 'Add members', '➕', { enabled: false,
      reason: text(reason).trim() || "Couldn't check who can invite people just now." });
  }
  return null;
}

export function listRowContextMenu({ kind: kindIn = '', display_name: displayName = '',
  is_service_account: serviceAccount = false, pinned = false, muted = false, group_notification_mode: groupMode = '',
  owner_unread_count: unread = 0, read_exact: readExact = '', has_note: hasNote = false,
  group_metadata: metadata = null, group_disbanded: disbanded = false, group_invite_phase: invitePhase = '',
  group_invite_reason: inviteReason = '', can_collaborate: canCollaborate = false } = {}, groupMetadata = {}) {
  const kind = LIST_ROW_KINDS.includes(kindIn) ? kindIn : 'unknown';
  if (kind === 'unknown') return [];
  const meta = { ...DEFAULT_GROUP_METADATA, ...groupMetadata };
  const name = text(displayName).trim() || (kind === 'direct' ? 'Your ORvik' : kind === 'group' ? 'This room' : 'This contact');
  const isMuted = kind === 'group' ? text(groupMode).trim().toLowerCase() === 'mute' : muted === true;
  const items = [];
  if (kind !== 'direct') {
    items.push(item('pin', pinned === true ? 'Unpin' : 'Pin', '📌', {
      settled_copy: pinned === true ? 'Unpinned.' : 'Pinned — it stays at the top of your conversations.' }));
  }
  if (canCollaborate === true && (kind === 'contact' || kind === 'group')) {
    items.push(item('collaborate', 'Start a collaboration', '⇄'));
  }
  if (Number(unread) > 0) items.push(markAsReadItem(readExact));
  if (kind !== 'request') {
    const [unmuted, mutedCopy] = MUTE_SETTLED[kind];
    items.push(item('mute', isMuted ? 'Unmute' : 'Mute', '🔇', {
      settled_copy: (isMuted ? unmuted : mutedCopy).replace('{name}', () => name) }));
  }
  if (kind === 'direct') {
    items.push(item('contacts', 'Contacts', '👥'), item('activity', 'Activity', '🗒'),
      item('always-allowed', 'Always-allowed actions', '✅'));
  }
  if (kind === 'group') {
    const front = [item('info', 'Group info', 'ℹ️')];
    const add = disbanded === true ? null : addMembersItem(invitePhase, inviteReason);
    if (add) front.push(add);
    items.unshift(...front);
    if (disbanded !== true && meta.showsDoors(metadata)) {
      const editable = meta.editability(metadata) ?? {};
      const greyed = greyedUnless(editable.canEdit === true, text(editable.reason));
      items.push(item('group-name', 'Edit group name', '✏️', greyed),
        item('group-announcement', meta.announcementVerb(metadata), '📣', greyed));
    }
    const confirmCopy = `Remove ${name} from your list? You stay in the room — your ORviks keep receiving it and the other members still see them there.`;
    items.push(item('remove-group', 'Remove from my list', '🗂', {
      danger: true,
      confirm_copy: confirmCopy,
      dialog: { role: 'alertdialog', title: `Remove ${name} from your list?`, impact_copy: confirmCopy,
        scope_copy: 'This hides the room from Chats on this computer.',
        recovery_copy: 'You can put it back under Removed rooms.', cancel_label: 'Cancel',
        confirm_label: 'Remove from my list' },
      settled_copy: `${name} is off your list. It stays removed; find it again under Removed rooms.`,
    }));
  }
  if (kind === 'contact') {
    items.push(item('edit-contact-name', 'Edit contact name', '✎', {
      settled_copy: `${name} is now the name you see. It stays on this computer — they never see it.` }));
    items.push(item('edit-contact-note', contactNoteVerb(hasNote), '📝'));
    items.push(item('remove-contact', 'Remove contact', '🗑', { danger: true,
      settled_copy: serviceAccount === true ? `${name} removed — it won't come back unless you add it again.`
        : `${name} removed from your contacts — they keep their copy of the conversation.` }));
  }
  return items;
}

/** The items of `surface` ("message" or "list-row"); any other surface has none. */
export function contextMenuFor(surface, target = {}, groupMetadata = {}) {
  if (surface === 'message') return messageContextMenu(target ?? {});
  if (surface === 'list-row') return listRowContextMenu(target ?? {}, groupMetadata);
  return [];
}

/** The words and tone of an explicit "Mark as read" snapshot once its pages settled. */
export function readExactSnapshotOutcome({ created = true, pages = [], upgrade = false } = {}) {
  const out = (tone, key, complete = false) => ({ tone, copy: READ_EXACT_MENU_COPY[key], complete });
  if (upgrade === true) return out('amber', 'upgrade');
  const list = Array.isArray(pages) ? pages : [];
  const applied = list.filter((page) => page?.status === 'applied').length;
  if (created && list.length > 0 && applied === list.length) return out('green', 'applied', true);
  if (applied > 0) return out('amber', 'partial');
  if (!created) return out('amber', 'changed');
  if (list.some((page) => page?.action === 'refresh' || page?.action === 'refresh_fence')) return out('amber', 'changed');
  return out('amber', 'failed');
}
