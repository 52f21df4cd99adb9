// What the Chats screen asks about contacts, hidden rooms and menus, filled
// in from their own modules: the contact caches with their event refresh,
// the name and note editors and the removal dialog, the rooms kept off this
// computer's list, the room leave dialog, the context menu with its
// keyboard contract, and the message verbs; a selection of messages with its
// bar and local delete stands in chats-selection.js.

import { bots, persistChatPrefs, state } from '../core/app-state.js';
import {
  appendDesktopDiagnostic, desktopContactContinuation, desktopContactContinuationSet, desktopGroupLeavePreview,
  desktopGroupLeaveRequest, desktopHiddenRoomsList, desktopHiddenRoomsSet,
} from '../core/projection-api.js';
import { displayCaughtError, displayError } from '../core/main-wording.js';
import { escapeHtml } from '../core/markup.js';
import { featureActionErrorMessage } from '../core/runtime-acquisition-model.js';
import { showToast } from '../frame/navigation.js';
import { contextMenuFor } from '../frame/context-menu-model.js';
import { contactNoteView } from '../frame/components-dialogs.js';
import { takeMenuFocusReturn } from '../frame/dispatch.js';
import { chatsHooks, fillChatsHooks } from './chats-hooks.js';
import { loadConversationSummaries, scheduleInboxSummaryRefresh } from './chats-summaries.js';
import { chatGroupPrimaryIdentity, chatIdentityCodename, chatRowByKey } from './chats-clusters.js';
import { openConversation, selectConversationKey } from './chats-opening.js';
import { DIRECT_LINE_CONTACT } from './selectable-rows.js';
import { createContactsCache } from './contacts-cache.js';
import { skillPackageProjection } from '../core/skill-object-model.js';
import { collaborationChatAllowed, collaborationMenuAllowed } from './collaboration-menu.js';
import { createContactEditors } from './contact-editors.js';
import { createHiddenRooms } from './hidden-rooms.js';
import { createRoomLeave } from './room-leave.js';
import {
  CONTINUATION_READ_ERROR, continuationEntry, continuationNeedsRead, continuationNotice, continuationSectionMarkup,
} from './contact-continuation-model.js';
import { contactHistoryKey } from './contact-hydration.js';
import { messageQuote, withQuoteInFront } from './composer-pieces.js';
import { markComposerReset } from './contact-composer.js';
import { workspaceDemands } from './contact-conversation.js';
import { loadContactHistory } from './contact-pane.js';
import { closeV7MoreMenus } from './contact-stream.js';
import { chatCtxMenuMarkup, ctxMenuTriggerSelector, drawnMenuItems, syncCtxMenuFocus } from './chat-menu.js';
import {
  copySelection, installChatsSelection, leaveSelectMode, noteDrawnSelectable, removeOneMessage, removeSelection,
  selectAll, selectionBarOutsidePane, selectModeClick, startSelection,
} from './chats-selection.js';

const text = (value) => (value === undefined || value === null ? '' : String(value));
const chats = () => state.chats;
const rowId = (row) => text(row?.message_id) || text(row?.id);

let paint = () => {};
let store = null;
let cache = null;
let editors = null;
let hidden = null;
let leave = null;
// The Share picker opens over the page from above; the wiring hands its door in.
let openSharePick = () => {};
// The teammate introductions' cached verdicts of one orvik, read afresh when
// stale; the wiring hands the roster's reader in: (orvikId, repaint) -> rows.
let introductionOptions = () => [];

const toast = ({ title, body, tone }) => showToast(title, body, tone);

const PUBLIC_ID_LENGTH = 16;

/**
 * The owner's own orvik that a contact of `orvikId` is, or null: the
 * carrier's introduction verdict for that very contact says the two are
 * connected and may send, and the verdict's public id is that roster orvik's
 * own. A name never makes a contact one of the owner's orviks.
 */
export function ownOrvikForContact(orvikId, contactId) {
  const carrier = text(orvikId).trim();
  const id = text(contactId).trim();
  if (!carrier || !id || id === DIRECT_LINE_CONTACT) return null;
  const options = introductionOptions(carrier, () => paint());
  const verdict = (Array.isArray(options) ? options : [])
    .find((row) => row?.contact_id === id && row.state === 'connected' && row.action === 'send');
  const publicId = text(verdict?.quillmere_id);
  if (!verdict || publicId.length !== PUBLIC_ID_LENGTH) return null;
  return bots().find((row) => row?.orvik_id === verdict.orvik_id && row.orvik_id !== carrier
    && text(row.quillmere_id) === publicId) ?? null;
}
const forceSummaries = () => { loadConversationSummaries(true); };

// ---------------------------------------------------------------------------
// Contacts

/** The rows of one orvik's cached list; null while nothing was ever read for it. */
export function contactRowsOf(orvikId) {
  const entry = state.contactsByOrvik?.[text(orvikId)];
  if (!entry || !Array.isArray(entry.rows)) return null;
  return entry.rows;
}

/**
 * A message event of a running orvik: one forced contact-list read of that
 * orvik and one summaries read per burst, and the history of the sender's
 * conversation when it is on screen.
 */
export function contactsInboxMessage(orvikId, event = null) {
  if (!cache) return;
  cache.scheduleInboxContactsRefresh(orvikId);
  scheduleInboxSummaryRefresh();
  if (event) cache.scheduleInboxHistoryRefetch(orvikId, event);
}

// ---------------------------------------------------------------------------
// Targets of the menu

function directLineMessage(value) {
  const rest = value.slice(3);
  const cut = rest.indexOf(':');
  if (cut <= 0) return null;
  const orvikId = rest.slice(0, cut);
  const entryId = rest.slice(cut + 1);
  const line = state.ownerLines?.[orvikId];
  const notes = Array.isArray(line) ? line : Array.isArray(line?.notes) ? line.notes : [];
  const note = notes.find((one) => text(one?.note_id) === entryId)
    ?? notes.find((one) => !text(one?.note_id) && text(one?.id) === entryId);
  if (!note) return null;
  return { kind: 'dl', orvikId, contactId: DIRECT_LINE_CONTACT, messageId: entryId, text: text(note.body),
    attachmentKind: '' };
}

function messageOf(mid) {
  const value = text(mid);
  if (value.startsWith('g:')) return chatsHooks.groupMessage(value);
  if (value.startsWith('dl:')) return directLineMessage(value);
  if (!value.startsWith('c:')) return null;
  const [orvikId, contactId, ...rest] = value.slice(2).split(':');
  const messageId = rest.join(':');
  if (!orvikId || !contactId || !messageId) return null;
  const history = state.contactHistory?.[contactHistoryKey(orvikId, contactId)];
  // A shared skill is no words: the menu offers it as a skill, whatever its carrying message says.
  const skill = (history?.skillActivities ?? history?.skill_activities ?? [])
    .find((one) => text(one?.message_id) === messageId && skillPackageProjection(one) !== null);
  if (skill) return { kind: 'c', orvikId, contactId, messageId, text: '', attachmentKind: 'skill' };
  const row = (history?.rows ?? []).find((one) => rowId(one) === messageId);
  if (!row) return null;
  return { kind: 'c', orvikId, contactId, messageId, text: text(row.body) || text(row.preview), attachmentKind: '' };
}

/** A message key resolved to its facts; null when it no longer resolves. */
export function chatMessageById(mid) {
  return messageOf(mid);
}

function groupDisbanded(row) {
  return chatsHooks.groupLifecycle(row?.groupId)?.disbanded === true;
}

/** The facts a list-row menu is built from. */
export function chatListRowMenuTarget(row) {
  if (!row) return { kind: '' };
  const kind = text(row.kind);
  const target = {
    kind,
    can_collaborate: collaborationChatAllowed(row),
    display_name: kind === 'direct' ? chatIdentityCodename(text(row.bot?.orvik_id)) : text(row.name),
    is_service_account: row.sa === true,
    pinned: (kind === 'group' || kind === 'contact') && chats().pinned?.[row.key] === true,
    muted: chats().muted?.[row.key] === true,
    owner_unread_count: Number(row.unread) || 0,
    ...chatsHooks.readExactMenuTarget(row),
  };
  if (kind === 'group') {
    target.group_notification_mode = text(chats().groupNotif?.[row.key]) || 'mentions';
    target.group_disbanded = groupDisbanded(row);
    Object.assign(target, chatsHooks.groupMenuFacts(row));
  }
  if (kind === 'contact' && editors) {
    target.has_note = contactNoteView(editors.contactNoteFactsFor(row.identity, row.contactId)).hasNote;
  }
  return target;
}

// The conversation row a resolved message belongs to.
function conversationRowOf(message) {
  if (message?.kind === 'g') return chatRowByKey(message.rowKey);
  if (message?.kind === 'dl') return chatRowByKey(`dl:${message.orvikId}`);
  return message ? chatRowByKey(`c:${message.orvikId}:${message.contactId}`) : null;
}

/** A resolved message's Direct-line extras: a task's cancel verb, a phone's bubble and its reply. */
export function directLineBubbleMenuTarget(message) {
  return {
    cancel_task: message.kind === 'dl' ? chatsHooks.directLineCancelVerb(message.orvikId, message.messageId) : '',
    phone_bubble: message.kind === 'c' && Boolean(conversationRowOf(message)?.ownerDevice),
    reply_on_phone: chatsHooks.replyOnPhone(message),
  };
}

function messageMenuItems(message) {
  return contextMenuFor('message', { has_text: Boolean(message.text), attachment_kind: message.attachmentKind,
    can_collaborate: collaborationMenuAllowed(message), ...directLineBubbleMenuTarget(message) });
}

const rowMenuItems = (row) => contextMenuFor('list-row', chatListRowMenuTarget(row));
const menuItemOf = (row, id) => rowMenuItems(row).find((item) => item.id === id) ?? null;

/** The menu verbs of a row for the doors outside the menu (head, Info panel). */
export function rowMenuVerbs(row) {
  if (!row) return [];
  return drawnMenuItems('list-row', rowMenuItems(row)).map((item) => ({
    verb: item.id, attr: item.attr, value: row.key, label: item.label, disabled: item.enabled === false,
    reason: item.reason ?? '',
  }));
}

// ---------------------------------------------------------------------------
// Opening, drawing and closing the menu

const win = () => globalThis.window;

function placeMenu(menu) {
  chats().ctxMenuPending = null;
  chats().ctxMenu = { ...menu, activeIndex: 0 };
  chats().ctxMenu.triggerSelector = ctxMenuTriggerSelector(chats().ctxMenu);
  paint();
}

/** The row a menu target belongs to: the row itself, or the row of the wrap it sits in. */
export function chatRowForTarget(target) {
  const row = target?.closest?.('[data-cv-row]');
  if (row) return row;
  return target?.closest?.('.row-wrap')?.querySelector?.('[data-cv-row]') ?? null;
}

/** The one opener for mouse and keyboard; true when it took the event. */
export function openChatCtxMenu(target, x, y, returnTo = '') {
  if (state.view !== 'chats') return false;
  const bubble = target?.closest?.('[data-cv-mid]');
  if (bubble) {
    if (state.selectMode?.on) return false;
    const mid = bubble.getAttribute('data-cv-mid');
    if (!chatMessageById(mid)) return false;
    placeMenu({ type: 'msg', mid, x, y, ...(returnTo ? { returnTo } : {}) });
    return true;
  }
  const rowElement = chatRowForTarget(target);
  if (!rowElement) return false;
  const key = rowElement.getAttribute('data-cv-row');
  const row = chatRowByKey(key);
  if (!row) return false;
  const request = { type: 'row', key, x, y, ...(returnTo ? { returnTo } : {}) };
  const stale = row.kind === 'group' ? chatsHooks.staleRoomCarriers(row) : [];
  if (!stale.length) {
    placeMenu(request);
    return true;
  }
  // Rows whose availability depends on who may invite never pop in under a
  // pointer that has not moved: the menu waits for every stale read.
  chats().ctxMenu = null;
  chats().ctxMenuPending = request;
  paint();
  Promise.allSettled(stale.map((orvikId) => chatsHooks.loadGroupMembers(orvikId, row.groupId))).then(() => {
    if (chats().ctxMenuPending !== request) return;
    if (chatRowByKey(key)) placeMenu(request);
    else {
      chats().ctxMenuPending = null;
      paint();
    }
  });
  return true;
}

function openFromButton(button, target, attr) {
  const rect = button?.getBoundingClientRect?.() ?? { left: 0, bottom: 0 };
  const value = button.getAttribute(attr);
  const returnTo = attr === 'data-cv-msgmore'
    ? `${ctxMenuTriggerSelector({ type: 'msg', mid: target.closest('[data-cv-mid]')?.getAttribute('data-cv-mid') })} [data-cv-msgmore]`
    : `[${attr}="${text(value).replace(/"/g, '\\"')}"]`;
  return openChatCtxMenu(target, Math.round(rect.left), Math.round(rect.bottom), returnTo);
}

/** The ⋯ of a row or a conversation head. */
export function openRowMenu(key, anchor) {
  const doc = globalThis.document;
  const row = Array.from(doc?.querySelectorAll?.('[data-cv-row]') ?? []).find((el) => el.getAttribute('data-cv-row') === key);
  if (!anchor || !chatRowByKey(key)) return false;
  const attr = anchor.hasAttribute?.('data-ux7-headmore') ? 'data-ux7-headmore' : 'data-ux7-rowmenu';
  const rect = anchor.getBoundingClientRect?.() ?? { left: 0, bottom: 0 };
  if (row) return openFromButton(anchor, row, attr);
  placeMenu({ type: 'row', key, x: Math.round(rect.left), y: Math.round(rect.bottom),
    returnTo: `[${attr}="${text(key).replace(/"/g, '\\"')}"]` });
  return true;
}

/** The open menu's HTML, or empty. */
export function chatCtxMenu() {
  const menu = chats().ctxMenu;
  if (!menu) return '';
  const size = { width: win()?.innerWidth, height: win()?.innerHeight };
  if (menu.type === 'msg') {
    const message = chatMessageById(menu.mid);
    if (!message) return '';
    return chatCtxMenuMarkup({ surface: 'message', items: messageMenuItems(message),
      value: menu.mid, x: menu.x, y: menu.y, activeIndex: menu.activeIndex, ...size });
  }
  const row = chatRowByKey(menu.key);
  if (!row) return '';
  return chatCtxMenuMarkup({ surface: 'list-row', items: rowMenuItems(row), value: menu.key, x: menu.x, y: menu.y,
    activeIndex: menu.activeIndex, ...size });
}

/** An item's settled words, or empty: the words an action's toast gives once it is done. */
export function chatMenuSettledCopy(surface, target, actionId) {
  return text(contextMenuFor(surface, target).find((item) => item.id === actionId)?.settled_copy);
}

function closeMenu() {
  chats().ctxMenu = null;
  chats().ctxMenuPending = null;
}

/** Group info from the menu: the Info panel (never toggled closed), with its invite picker for Add members. */
export function openGroupInfoFromMenu(key, invite = false) {
  closeMenu();
  const row = chatRowByKey(key);
  if (row?.kind !== 'group') {
    paint();
    return;
  }
  if (chats().selected !== key) openConversation(key);
  chats().infoOpen = true;
  chats().membersOpen = true;
  if (invite) Object.assign(chats(), { invitePickOpen: key, inviteQuery: '' });
  paint();
  if (invite) {
    globalThis.requestAnimationFrame?.(() => {
      const section = globalThis.document.querySelector('[data-group-invite]');
      section?.scrollIntoView?.({ block: 'nearest' });
      (section?.querySelector('input') ?? section)?.focus?.();
    });
  }
}


// Escape closes the open "⋯" disclosure and puts focus on its summary.
function escapeMoreMenu(event) {
  if (event.key !== 'Escape') return;
  const doc = event.target?.ownerDocument ?? globalThis.document;
  const open = doc?.querySelector?.('details.v7-more[open]');
  if (!open) return;
  closeV7MoreMenus(null, doc);
  open.querySelector('summary')?.focus?.();
}

// ---------------------------------------------------------------------------
// Reply requests of a contact: only what the daemon answered is shown

const continuations = () => {
  if (!state.continuation) state.continuation = {};
  return state.continuation;
};
const nowMs = () => Date.now();

/** One read of the switch; always an entry, a failure being an unknown one with its sentence. */
export async function readContinuation(orvikId, contactId) {
  try {
    return continuationEntry(await desktopContactContinuation({ orvikId, contactId }), '', nowMs());
  } catch (error) {
    return continuationEntry(null, displayError(featureActionErrorMessage(error), CONTINUATION_READ_ERROR), nowMs());
  }
}

/** Reads the switch for `key`; only the newest request for the key writes its entry. */
export async function loadContinuation(orvikId, contactId, key) {
  const held = continuations()[key] ?? {};
  const token = (Number(held.token) || 0) + 1;
  continuations()[key] = { ...held, busy: true, token };
  const entry = await readContinuation(orvikId, contactId);
  if (continuations()[key]?.token !== token) return;
  continuations()[key] = { ...entry, token };
  paint();
}

function continuationSection(row) {
  const key = contactHistoryKey(row.identity, row.contactId);
  if (continuationNeedsRead(continuations()[key], nowMs())) loadContinuation(row.identity, row.contactId, key);
  return continuationSectionMarkup(continuations()[key], key, escapeHtml);
}

async function pressContinuation(element) {
  const asked = text(element.getAttribute('data-cv-continuation'));
  const key = text(element.getAttribute('data-continuation-key'));
  const row = chatRowByKey(text(chats().selected));
  if (row?.kind !== 'contact' || contactHistoryKey(row.identity, row.contactId) !== key) return;
  const held = continuations()[key] ?? {};
  const token = (Number(held.token) || 0) + 1;
  continuations()[key] = { ...held, busy: true, token };
  paint();
  let read = null;
  let refused = '';
  try {
    const answer = await desktopContactContinuationSet({ orvikId: row.identity, contactId: row.contactId,
      enabled: asked === 'on' });
    read = continuationEntry(answer, '', nowMs());
  } catch (error) {
    refused = displayError(featureActionErrorMessage(error), 'Try again.') || 'Try again.';
  }
  if (continuations()[key]?.token !== token) return;
  // The change answers from its own transaction; a read settles a lost answer.
  if (!read || read.state === 'unknown') {
    read = await readContinuation(row.identity, row.contactId);
    if (continuations()[key]?.token !== token) return;
  }
  continuations()[key] = { ...read, token };
  toast(continuationNotice(asked, read, refused));
  paint();
}

// ---------------------------------------------------------------------------
// The other message and row verbs

async function copyMessage(mid) {
  closeMenu();
  const message = chatMessageById(mid);
  paint();
  if (!message?.text) return;
  try {
    // A page without the clipboard throws here, so it is never told "Copied".
    await globalThis.navigator.clipboard.writeText(message.text);
    toast({ title: 'Copied', body: 'The message text is on your clipboard.', tone: 'green' });
  } catch {
    toast({ title: "Copy didn't work", body: 'Nothing was copied — try again.', tone: 'amber' });
  }
  paint();
}

function quoteMessage(mid) {
  closeMenu();
  const message = chatMessageById(mid);
  if (message?.kind === 'g') {
    // The room's composer takes focus with the caret at the draft's end.
    chatsHooks.quoteGroupMessage(message.rowKey, message.text);
    paint();
    return;
  }
  const quote = messageQuote(message?.text);
  if (!quote) {
    paint();
    return;
  }
  // A Direct line note is quoted into the line's task composer, a contact message into the contact's.
  const direct = message.kind === 'dl';
  const kind = direct ? 'order' : 'contact';
  const key = direct ? message.orvikId : contactHistoryKey(message.orvikId, message.contactId);
  const drafts = direct ? 'orderDrafts' : 'contactDrafts';
  state[drafts] = { ...(state[drafts] ?? {}), [key]: withQuoteInFront(state[drafts]?.[key], quote) };
  markComposerReset(kind, key);
  paint();
  const box = [...(globalThis.document?.querySelectorAll?.(direct ? '[data-order-input]' : '[data-contact-input]') ?? [])]
    .find((one) => one.getAttribute(direct ? 'data-order-input' : 'data-contact-input') === key);
  if (!box) return;
  box.focus?.();
  const end = String(box.value ?? '').length;
  box.setSelectionRange?.(end, end);
}

const FORWARD_NAME_MAX = 42;

/** The share picker's name of a forwarded text: its first 42 characters, "…" when longer. */
export function forwardPickName(words) {
  const points = [...text(words)];
  return points.length > FORWARD_NAME_MAX ? `${points.slice(0, FORWARD_NAME_MAX).join('')}…` : points.join('');
}

// Forward opens the share picker for a written message only; a card
// travels from its own card. The share goes from the conversation's orvik:
// a room's speaker, else the orvik the message sits with.
function forwardMessage(mid) {
  closeMenu();
  const message = chatMessageById(mid);
  if (message?.text) {
    const row = message.kind === 'g' ? chatRowByKey(message.rowKey) : null;
    const identity = row ? chatGroupPrimaryIdentity(row) || message.orvikId : message.orvikId;
    openSharePick({ kind: 'message', name: forwardPickName(message.text), text: message.text, identity });
  }
  paint();
}

function toggleMute(key) {
  closeMenu();
  const row = chatRowByKey(key);
  if (!row) {
    paint();
    return;
  }
  const target = chatListRowMenuTarget(row);
  const item = menuItemOf(row, 'mute');
  if (row.kind === 'group') {
    const levels = { ...(chats().groupNotif ?? {}) };
    levels[key] = text(target.group_notification_mode).toLowerCase() === 'mute' ? 'mentions' : 'mute';
    chats().groupNotif = levels;
  } else {
    const muted = { ...(chats().muted ?? {}) };
    if (muted[key] === true) delete muted[key];
    else muted[key] = true;
    chats().muted = muted;
  }
  persistChatPrefs();
  if (item) {
    toast({ title: item.label === 'Mute' ? 'Muted' : 'Unmuted', body: chatMenuSettledCopy('list-row', target, 'mute'),
      tone: 'green' });
  }
  paint();
}

function rowOf(element, attr) {
  closeMenu();
  return chatRowByKey(element.getAttribute(attr));
}

// A click on a dialog's scrim itself (never on its box) closes the dialog
// unless it is busy. Not a dispatcher case: a case takes the nearest marked
// ancestor, and every button of the box has the scrim above it.
const SCRIM_CLOSERS = [
  ['data-cv-editnamebg', () => editors.closeNameEditor()],
  ['data-cv-editnotebg', () => editors.closeNoteEditor()],
  ['data-cv-removebg', () => editors.closeRemoveConfirm()],
  ['data-cv-groupremovebg', () => hidden.closeGroupRemoveConfirm()],
  ['data-cv-leavebg', () => leave.closeLeaveConfirm()],
];

function scrimClick(event) {
  const target = event.target;
  if (!target || typeof target.hasAttribute !== 'function') return;
  for (const [attr, close] of SCRIM_CLOSERS) if (target.hasAttribute(attr)) close();
}

// The conversation dispatcher's cases of this part.
function conversationCases() {
  return [
    ['[data-cv-msgmore]', (element) => {
      const bubble = element.closest('[data-cv-mid]');
      if (bubble) openFromButton(element, bubble, 'data-cv-msgmore');
    }],
    ['[data-cv-msgdelete]', (element) => removeOneMessage(element.getAttribute('data-cv-msgdelete'))],
    ['[data-cv-msgselect]', (element) => startSelection(element.getAttribute('data-cv-msgselect'))],
    ['[data-cv-msgcopy]', (element) => copyMessage(element.getAttribute('data-cv-msgcopy'))],
    ['[data-cv-msgreply]', (element) => quoteMessage(element.getAttribute('data-cv-msgreply'))],
    ['[data-cv-msgcollab]', (element) => {
      closeMenu();
      const message = chatMessageById(element.getAttribute('data-cv-msgcollab'));
      const row = conversationRowOf(message);
      if (row && message.text && collaborationMenuAllowed(message)) chatsHooks.startCollaboration(row, { seed: message.text });
      paint();
    }],
    ['[data-cv-msgforward]', (element) => forwardMessage(element.getAttribute('data-cv-msgforward'))],
    ['[data-cv-rowcollab]', (element) => {
      const row = rowOf(element, 'data-cv-rowcollab');
      if (row) chatsHooks.startCollaboration(row);
      paint();
    }],
    ['[data-cv-rowread]', (element) => {
      const row = rowOf(element, 'data-cv-rowread');
      if (row && !chatsHooks.markRowRead(row)) {
        toast({ title: 'Marked as read', body: 'The badge clears without opening it.', tone: 'green' });
      }
      paint();
    }],
    ['[data-cv-rowmute]', (element) => toggleMute(element.getAttribute('data-cv-rowmute'))],
    ['[data-cv-rowinfo]', (element) => openGroupInfoFromMenu(element.getAttribute('data-cv-rowinfo'), false)],
    ['[data-cv-rowaddmembers]', (element) => openGroupInfoFromMenu(element.getAttribute('data-cv-rowaddmembers'), true)],
    ...[['data-cv-rowcontacts', 'nc'], ['data-cv-rowactivity', 'recording'], ['data-cv-rowrules', 'rules']]
      .map(([attr, section]) => [`[${attr}]`, (element) => {
        const row = rowOf(element, attr);
        if (row?.kind === 'direct') chatsHooks.openProfile(text(row.bot?.orvik_id), section);
        paint();
      }]),
    ['[data-cv-editnamesave]', () => editors.applyContactNameEdit()],
    ['[data-cv-editnamecancel]', () => editors.closeNameEditor()],
    ['[data-cv-editname]', (element) => {
      const row = rowOf(element, 'data-cv-editname');
      if (!editors.openContactNameEditor(row)) paint();
    }],
    ['[data-cv-editnotesave]', () => editors.applyContactNoteEdit()],
    ['[data-cv-editnotecancel]', () => editors.closeNoteEditor()],
    ['[data-cv-editnote]', (element) => {
      const row = rowOf(element, 'data-cv-editnote');
      if (!editors.openContactNoteEditor(row)) paint();
    }],
    ['[data-cv-removeconfirm]', () => editors.applyContactRemove()],
    ['[data-cv-removecancel]', () => editors.closeRemoveConfirm()],
    ['[data-cv-rowremovegroup]', (element) => {
      const row = rowOf(element, 'data-cv-rowremovegroup');
      hidden.openGroupRemoveConfirm(row, row ? menuItemOf(row, 'remove-group') : null);
    }],
    ['[data-cv-rowremove]', (element) => {
      const row = rowOf(element, 'data-cv-rowremove');
      if (row?.kind === 'contact') editors.openContactRemoveConfirm(row);
      else paint();
    }],
    ['[data-cv-groupremoveconfirm]', () => hidden.applyGroupRemoveFromList()],
    ['[data-cv-groupremovecancel]', () => hidden.closeGroupRemoveConfirm()],
    ['[data-cv-hiddenrooms]', () => hidden.toggleRemovedRooms()],
    ['[data-cv-unhidegrp]', (element) => {
      const groupId = element.getAttribute('data-cv-unhidegrp');
      const row = chatRowByKey(`g:${groupId}`);
      hidden.putBack(groupId, row?.name ?? element.closest('li')?.querySelector('span')?.textContent ?? '');
    }],
    ['[data-cv-continuation-retry]', (element) => {
      delete continuations()[text(element.getAttribute('data-cv-continuation-retry'))];
      paint();
    }],
    ['[data-cv-continuation]', (element) => pressContinuation(element)],
    ['[data-cv-leaveconfirm]', () => leave.applyGroupLeave()],
    ['[data-cv-leavecancel]', () => leave.closeLeaveConfirm()],
  ];
}

/** Every open chat dialog of this part, the selection bar and the menu. */
export function dialogsMarkup() {
  if (!editors) return '';
  return selectionBarOutsidePane() + editors.chatNameEditModal() + editors.chatNoteEditModal()
    + editors.chatRemoveConfirmModal() + hidden.removeGroupDialogMarkup() + leave.chatLeaveConfirmModal() + chatCtxMenu();
}

function liveRoom(key, groupId) {
  const row = chatRowByKey(key);
  return row?.kind === 'group' && text(row.groupId) === text(groupId) && !groupDisbanded(row);
}

/** The leave dialog's first press, for a member's Leave in the room's drawer. */
export function openGroupLeaveConfirm(row, orvikId) {
  return leave?.openGroupLeaveConfirm(row, orvikId, chatIdentityCodename(orvikId));
}

/**
 * Installs the contact caches, editors, hidden rooms, room leave, menu and
 * selection bar into the Chats screen, once.
 */
export function installChatsContacts({ store: theStore, render, paintsBegun, frameHooks, dispatchHooks, keyboardHooks,
  doc = globalThis.document, sharePick = () => {}, teammateVerdicts = () => [] } = {}) {
  store = theStore;
  openSharePick = sharePick;
  introductionOptions = teammateVerdicts;
  paint = typeof render === 'function' ? render : () => {};
  const present = (message, fallback) => displayError(text(message), fallback) || fallback;
  cache = createContactsCache({
    state,
    contactList: (orvikId) => store.contactList(orvikId),
    contactReadError: (orvikId) => store.getContactReadError?.(orvikId) ?? '',
    defer: (orvikId, demand) => workspaceDemands()?.deferWorkspaceLoad(orvikId, demand) === true,
    igniting: (orvikId) => workspaceDemands()?.workspaceIgniting(orvikId) === true,
    present, paint, paintsBegun,
    forceHistory: (orvikId, contactId) => loadContactHistory(orvikId, contactId, true),
    openContact: (orvikId) => state.selectedContactByOrvik?.[orvikId],
    showsPhone: (orvikId, contactId) => chatsHooks.directLineShowsPhone(orvikId, contactId),
  });
  editors = createContactEditors({
    state, store, contacts: cache, present, actionMessage: featureActionErrorMessage, toast, paint, closeMenu,
    forceSummaries,
    forgetHistory: (orvikId, contactId) => { if (state.contactHistory) delete state.contactHistory[contactHistoryKey(orvikId, contactId)]; },
    selectedKey: () => text(chats().selected),
    clearSelection: () => selectConversationKey(''),
    onFeedbackLineRemoved: (orvikId, key) => chatsHooks.feedbackLineRemoved(orvikId, key),
    nextFrame: (fn) => (globalThis.requestAnimationFrame ?? ((cb) => setTimeout(cb, 0)))(fn),
  });
  hidden = createHiddenRooms({
    state, list: () => desktopHiddenRoomsList(), set: (args) => desktopHiddenRoomsSet(args),
    diagnostic: (surface, line) => appendDesktopDiagnostic(surface, line),
    present: (error, fallback) => displayCaughtError(error, fallback), toast, paint,
    selectedKey: () => text(chats().selected), clearSelection: () => selectConversationKey(''), escape: escapeHtml,
  });
  installChatsSelection({ store, render: paint, closeMenu, messageById: chatMessageById,
    reloadContacts: (orvikId) => cache.loadContacts(orvikId, true) });
  leave = createRoomLeave({
    state,
    preview: (orvikId, groupId) => desktopGroupLeavePreview({ orvikId, groupId }),
    request: (orvikId, groupId, pendingConfirmationId) => desktopGroupLeaveRequest({ orvikId, groupId, pendingConfirmationId }),
    liveRoom, present, actionMessage: featureActionErrorMessage, toast, paint, forceSummaries,
    loadMembers: (orvikId, groupId) => chatsHooks.loadGroupHistory(orvikId, groupId, { force: true }),
  });
  fillChatsHooks({
    contactRowsOf,
    loadContactList: (orvikId, { force = false } = {}) => { cache.loadContacts(orvikId, force); },
    hiddenGroupIds: () => hidden.hiddenGroupIds(),
    loadHiddenRooms: () => { hidden.loadHiddenRooms(); },
    removedRoomsMarkup: (clusters) => hidden.removedRoomsMarkup(clusters?.hiddenGroups ?? []),
    dialogsMarkup,
    contactInfoSections: (row) => continuationSection(row),
    ownOrvikForContact,
    rowMenuVerbs,
    openRowMenu,
  });
  if (dispatchHooks) {
    dispatchHooks.openChatCtxMenu = (target, x, y) => openChatCtxMenu(target, x, y);
    for (const [selector, handle] of conversationCases()) dispatchHooks.conversationCases.push({ selector, handle });
    dispatchHooks.featureCases.push(
      { selector: '[data-selection-delete]', handle: (element) => removeSelection(element) },
      { selector: '[data-select-mode-off]', handle: () => { leaveSelectMode(); paint(); } },
      { selector: '[data-select-all]', handle: (element) => selectAll(element) },
      { selector: '[data-selection-copy]', handle: (element) => { void copySelection(element); } },
    );
  }
  if (frameHooks) {
    frameHooks.afterPaint.push((routeKey) => {
      if (routeKey !== 'chats') return;
      const menu = chats().ctxMenu;
      syncCtxMenuFocus(menu, { doc, pendingReturn: menu ? '' : takeMenuFocusReturn() });
      noteDrawnSelectable(doc);
    });
  }
  keyboardHooks?.inputFields.push({
    match: (target) => target.matches?.('[data-cv-editnameinput], [data-cv-editnoteinput]'),
    handle: (target) => {
      const slot = target.matches('[data-cv-editnameinput]') ? 'nameEdit' : 'noteEdit';
      const patch = editors.typeDraft(slot, target.value);
      const button = doc?.querySelector(slot === 'nameEdit' ? '[data-cv-editnamesave]' : '[data-cv-editnotesave]');
      if (!patch || !button) return;
      button.disabled = patch.disabled;
      if (button.textContent !== patch.label) button.textContent = patch.label;
    },
  });
  doc?.addEventListener?.('click', selectModeClick);
  doc?.addEventListener?.('keydown', escapeMoreMenu);
  doc?.addEventListener?.('click', scrimClick);
  return { cache, editors, hidden, leave };
}
