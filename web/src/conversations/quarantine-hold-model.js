// What the page can honestly say about a file the daemon's safety check kept
// aside, and which keys it may offer. The daemon records no link between a
// transfer row and the held item that has its bytes, so the row is matched to
// an item by name and, when the row knows it, size; Delete is irreversible,
// so the rule is exactly one or nothing: keys only when exactly one held item
// is this file and no other held row could be bound to that same item.

export const QUARANTINE_HOLD = Object.freeze({
  checking: 'checking',
  held: 'held',
  notHeld: 'not_held',
  ambiguous: 'ambiguous',
  kept: 'kept',
  unreadable: 'unreadable',
});

export const QUARANTINE_HOLD_ACTION = Object.freeze({
  keep: 'keep',
  reveal: 'reveal',
  delete: 'delete',
  deleteConfirm: 'delete-confirm',
  cancel: 'cancel',
});

export const QUARANTINE_LIST_UNREADABLE = "The files kept aside couldn't be checked just now.";
export const QUARANTINE_KEPT_NOTE = 'You kept this file. It is saved on this computer.';
export const QUARANTINE_DELETE_QUESTION = 'Deleting it removes the file from this computer for good.';

const text = (value) => (typeof value === 'string' ? value.trim() : '');

// A number, or a numeric text, that is finite; anything else states no size.
function statedSize(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value);
    return Number.isFinite(number) ? number : null;
  }
  return null;
}

const rowSize = (row) => (typeof row?.fileSize === 'number' && Number.isFinite(row.fileSize) ? row.fileSize : null);

/**
 * Whether a held item could be this row's file: the same trimmed name and,
 * when the row knows its size, a stated size equal to it (null is not zero).
 */
export function itemIsFile(item, row) {
  const name = text(row?.fileName);
  if (!name || text(item?.original_name) !== name) return false;
  const size = rowSize(row);
  return size === null || statedSize(item?.file_size) === size;
}

/**
 * The row as the hold rules read it, from a transfer history row: its own
 * trimmed name (no stand-in word for a nameless file, which must match
 * nothing) and its size only when the daemon stated a number.
 */
export function quarantineRowOf(transferRow) {
  const size = transferRow?.file_size;
  return { fileName: text(transferRow?.file_name), fileSize: typeof size === 'number' && Number.isFinite(size) ? size : null };
}

/** The key under which a conversation counts its held rows: name, "::", size (empty when unknown). */
export const quarantineRowKey = (row) => `${text(row?.fileName)}::${rowSize(row) ?? ''}`;

const action = (name, label, destructive = false) => Object.freeze({ action: name, label, destructive });

function view(state, note, { itemId = '', actions = [], busy = false } = {}) {
  return Object.freeze({ state, itemId, note, actions: Object.freeze(actions), busy });
}

/**
 * The hold view of one held row. `row` is the presented row ({fileName,
 * fileSize}); `entry` the orvik's cached list ({items, loading, loaded,
 * error}); the options hold `pendingDelete`, `busy` (the item id in flight),
 * `outcome` (this row's receipt), `contactDisplayName` and `rowIsUnique`.
 */
export function quarantineHoldView(row, entry = {}, {
  pendingDelete = '', busy = '', outcome = '', contactDisplayName = '', rowIsUnique = true,
} = {}) {
  const who = text(contactDisplayName);
  const inFlight = text(busy) !== '';
  const reveal = () => [action(QUARANTINE_HOLD_ACTION.reveal, 'Show in folder')];
  // A decided row keeps its receipt until the re-read speaks: the item has
  // left the held list, which would otherwise read as never there.
  if (outcome === 'kept') return view(QUARANTINE_HOLD.kept, QUARANTINE_KEPT_NOTE, { actions: reveal() });
  if (outcome === 'deleted') return view(QUARANTINE_HOLD.notHeld, 'Deleted. This file is gone from this computer.');
  const list = entry && typeof entry === 'object' ? entry : {};
  if (text(list.error)) return view(QUARANTINE_HOLD.unreadable, QUARANTINE_LIST_UNREADABLE);
  if (list.loaded !== true) return view(QUARANTINE_HOLD.checking, 'Checking what was kept aside…');
  if (!text(row?.fileName)) {
    return view(QUARANTINE_HOLD.ambiguous, "This file can't be matched to what was kept aside, so nothing here will guess.");
  }
  const matches = (Array.isArray(list.items) ? list.items : []).filter((item) => itemIsFile(item, row));
  const held = matches.filter((item) => item?.status === 'quarantined');
  if (held.length > 1 || rowIsUnique === false) {
    return view(QUARANTINE_HOLD.ambiguous, 'More than one file kept aside could be this one, and nothing here can '
      + `tell them apart. Ask ${who || 'this ORvik'} in the chat to sort them out.`);
  }
  if (held.length === 0) {
    const released = matches.find((item) => item?.status === 'released');
    if (released) {
      return view(QUARANTINE_HOLD.kept, QUARANTINE_KEPT_NOTE,
        { itemId: text(released.item_id), actions: reveal(), busy: inFlight });
    }
    return view(QUARANTINE_HOLD.notHeld, "This file isn't being kept aside any more.");
  }
  const itemId = text(held[0].item_id);
  if (!itemId) return view(QUARANTINE_HOLD.ambiguous, "That file kept aside can't be acted on from here.");
  if (pendingDelete === itemId) {
    return view(QUARANTINE_HOLD.held, QUARANTINE_DELETE_QUESTION, {
      itemId, busy: inFlight,
      actions: [action(QUARANTINE_HOLD_ACTION.deleteConfirm, 'Delete for good', true),
        action(QUARANTINE_HOLD_ACTION.cancel, 'Cancel')],
    });
  }
  return view(QUARANTINE_HOLD.held,
    who ? `${who} sent this. Keeping it saves the file on this computer.` : 'Keeping it saves the file on this computer.', {
      itemId, busy: inFlight,
      actions: [action(QUARANTINE_HOLD_ACTION.keep, 'Keep it'), action(QUARANTINE_HOLD_ACTION.delete, 'Delete it', true)],
    });
}
