// The order in which the click dispatchers try the cases of the Chats
// surfaces. Each case takes the nearest element carrying its attribute
// above the clicked one, so the first case in this order that finds one
// wins: a message's ⋯ inside an openable area opens its menu, never the
// conversation, and the row ⋯ (a sibling of the row, handled by the shell's
// own listener) is matched by no case here at all.

const cv = (...names) => names.map((name) => `[data-cv-${name}]`);
const plain = (...names) => names.map((name) => `[data-${name}]`);

export const CHATS_CONVERSATION_CASE_ORDER = Object.freeze([
  ...plain('file-compose-action', 'v7-refused-dismiss'),
  ...cv('msgmore', 'message-search-hit', 'open', 'pin', 'searchclose', 'members', 'attach', 'group-attachment-file',
    'direct-file-pick', 'direct-file-remove', 'direct-skill-pick', 'direct-skill-confirm', 'direct-skill-cancel',
    'kvd-asmenu', 'aspicksa', 'groupmentionall', 'groupmentionpick', 'asmenu', 'aspick', 'gnotif', 'rowread', 'rowinfo',
    'rowaddmembers', 'rowcontacts', 'rowactivity', 'rowrules', 'rowmute', 'gmetaname', 'gmetaann', 'gmeta',
    'gmeta-cancel', 'gmeta-closebg', 'gmeta-save', 'gmeta-clear', 'editname', 'editnamecancel', 'editnamebg',
    'editnamesave', 'editnote', 'editnotecancel', 'editnotebg', 'editnotesave', 'rowremovegroup', 'groupremovecancel',
    'groupremovebg', 'groupremoveconfirm', 'unhidegrp', 'hiddenrooms', 'rowremove', 'removecancel', 'removebg',
    'removeconfirm', 'msgreply', 'msgcopy', 'rowcollab', 'msgcollab', 'msgforward', 'msgselect', 'msgcanceltask',
    'msgreplyphone', 'msgdelete'),
]);

// The backup-and-restore fold of Settings closes the conversation dispatcher.
export const CHATS_CONVERSATION_TAIL_ORDER = Object.freeze(plain('move-restore-jump', 'backup-restore-toggle',
  'sys-move-open'));

// The frame's own keys (the alerts fold, an alert's dismissal, a decision's
// read-back) are tried before every feature's case and take no place here.
export const CHATS_ACTION_CASE_ORDER = Object.freeze(plain('select-mode-on', 'select-mode-off', 'selection-toggle',
  'select-all', 'selection-copy', 'selection-delete', 'paste-invite', 'contacts-invite-cancel',
  'contacts-invite-open-systems', 'contacts-invite-submit', 'contacts-invite-retry', 'card-edit', 'card-edit-reset',
  'card-edit-cancel', 'icon-letters-edit', 'icon-letters-save', 'icon-letters-reset', 'icon-letters-cancel',
  'orvik-rename', 'orvik-rename-cancel', 'pair-phone-later', 'pairing-decide', 'transfer-readback-retry',
  'transfer-decide', 'contact-file-send'));

/**
 * Registered cases ({selector, handle}) in the stated order: the listed ones
 * first by their place, then any other in the order it was registered, then
 * the tail.
 */
export function orderChatsCases(cases, order = CHATS_CONVERSATION_CASE_ORDER, tail = CHATS_CONVERSATION_TAIL_ORDER) {
  const place = (selector) => {
    const head = order.indexOf(selector);
    if (head >= 0) return head;
    const end = tail.indexOf(selector);
    return end >= 0 ? order.length + 1 + end : order.length;
  };
  return (Array.isArray(cases) ? cases : [])
    .map((entry, index) => ({ entry, index, at: place(entry.selector) }))
    .sort((a, b) => a.at - b.at || a.index - b.index)
    .map(({ entry }) => entry);
}
