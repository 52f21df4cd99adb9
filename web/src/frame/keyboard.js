// Keyboard and text-input rules that hold on every screen: Enter and Escape
// in one-line editors, Enter to send, the modal Tab trap, the page-wide
// Escape that closes one layer set at a time, and typing that never repaints
// the field under the caret. Every listener sits on the document and is
// registered once, in this order, while the main module is evaluated.

import { focusSuccessorOf } from './focus-keep.js';
import { state } from '../core/app-state.js';

export const COMPOSER_ENTER_SEND = Object.freeze([
  ['[data-order-input]', '[data-action="send-owner-order"]'],
  ['[data-contact-input]', '[data-action="contact-send-as"]'],
  ['[data-group-input]', '[data-cv-group-send]'],
  ['[data-phone-send-input]', '[data-action="contact-send-as"][data-send-contact]'],
]);

export const keyboardHooks = {
  render: () => {},
  // Feature rows of the field table: [{ match(target), handle(target, event) }].
  inputFields: [],
  // Feature rows of the choice table.
  changeFields: [],
  // Escape branches features add for their own layers, asked before the Chats layers.
  // The paperclip menu: whether it is on screen, and its dismissal by a key (true when it changed).
  attachMenuOpen: null,
  attachMenuDismiss: null,
  savePhoneName: null,
  // The group composer's chip keys, which must beat Enter sends.
  groupMentionKeydown: null,
  // The Share picker's Escape: true when a picker was open (closed or settling).
  shareEscape: null,
  // Told when Escape empties the Chats search, so a waiting message search is dropped.
  chatSearchCleared: null,
  // The session release dialog's Escape: true when it closed or settled the dialog.
  sessionReleaseEscape: null,
};

const render = () => keyboardHooks.render();
const closest = (target, selector) => (target && typeof target.closest === 'function' ? target.closest(selector) : null);
export const isComposing = (event) => event.isComposing === true || event.keyCode === 229;

function clickFirst(selector, root = globalThis.document) {
  const button = root?.querySelector(selector);
  if (button && !button.disabled) button.click();
  return button;
}

// ---------------------------------------------------------------------------
// One-line editors

// The control of the same subject (orvik or phone id) as the field.
function sameSubject(marker, id) {
  return Array.from(globalThis.document.querySelectorAll(`[${marker}]`)).find((el) => el.getAttribute(marker) === id) ?? null;
}

// A phone's name field answers before every other listener (capture phase).
function phoneNameKeydown(event) {
  const field = closest(event.target, '[data-owner-device-rename-input]');
  if (!field || event.repeat || isComposing(event)) return;
  const id = field.getAttribute('data-owner-device-rename-input') ?? '';
  if (event.key === 'Enter') {
    event.preventDefault();
    if (typeof keyboardHooks.savePhoneName === 'function') keyboardHooks.savePhoneName(id, field.value);
  } else if (event.key === 'Escape') {
    event.preventDefault();
    event.stopImmediatePropagation();
    sameSubject('data-owner-device-rename-cancel', id)?.click();
  }
}

function iconLettersKeydown(event) {
  const field = closest(event.target, '[data-icon-letters-input]');
  if (!field || event.repeat || isComposing(event)) return;
  const id = field.getAttribute('data-icon-letters-input') ?? '';
  if (event.key === 'Enter') {
    event.preventDefault();
    const save = sameSubject('data-icon-letters-save', id);
    if (save && !save.disabled) save.click();
  } else if (event.key === 'Escape') {
    event.preventDefault();
    event.stopImmediatePropagation();
    sameSubject('data-icon-letters-cancel', id)?.click();
  }
}

function editorKeydown(event) {
  if (event.repeat) return;
  const name = closest(event.target, '[data-cv-editnameinput]');
  if (name) {
    if (event.key === 'Enter') {
      event.preventDefault();
      clickFirst('[data-cv-editnamesave]');
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopImmediatePropagation();
      clickFirst('[data-cv-editnamecancel]');
    }
    return;
  }
  const note = closest(event.target, '[data-cv-editnoteinput]');
  if (note && event.key === 'Escape') {
    event.preventDefault();
    event.stopImmediatePropagation();
    clickFirst('[data-cv-editnotecancel]');
    return;
  }
  const meta = closest(event.target, '[data-cv-gmeta-input]');
  if (meta) {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopImmediatePropagation();
      clickFirst('[data-cv-gmeta-cancel]');
    } else if (event.key === 'Enter' && meta.getAttribute('data-cv-gmeta-input') === 'name' && !isComposing(event)
      && !event.altKey && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      clickFirst('[data-cv-gmeta-save]');
    }
    return;
  }
  const rename = closest(event.target, '[data-orvik-rename-input]');
  if (rename) {
    const id = rename.getAttribute('data-orvik-rename-input') ?? '';
    const own = (marker) => sameSubject(marker, id);
    if (event.key === 'Enter') {
      event.preventDefault();
      const save = own('data-orvik-rename-save');
      if (save && !save.disabled) save.click();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopImmediatePropagation();
      own('data-orvik-rename-cancel')?.click();
    }
  }
}

// ---------------------------------------------------------------------------
// Enter sends

export function enterSendsKeydown(event) {
  if (event.key !== 'Enter' || event.shiftKey || isComposing(event) || event.altKey || event.ctrlKey || event.metaKey) return;
  for (const [input, send] of COMPOSER_ENTER_SEND) {
    const field = closest(event.target, input);
    if (!field) continue;
    // Enter never adds a newline in a composer, even with nothing to send;
    // whether a send happens is the send button's own decision.
    event.preventDefault();
    const scope = closest(field, '[data-composer]') ?? globalThis.document;
    clickFirst(send, scope);
    return;
  }
}

// ---------------------------------------------------------------------------
// Typing without repainting

export function fieldInput(event) {
  const target = event.target;
  if (!target || typeof target.matches !== 'function') return;
  if (target.id === 'orviks-search') state.search = target.value;
  for (const row of keyboardHooks.inputFields) if (row.match(target)) row.handle(target, event);
}

function fieldChange(event) {
  const target = event.target;
  if (!target || typeof target.matches !== 'function') return;
  if (target.id === 'orviks-search') render();
  for (const row of keyboardHooks.changeFields) if (row.match(target)) row.handle(target, event);
}

// ---------------------------------------------------------------------------
// Modal dialogs: Tab stays inside the topmost one, which takes focus when it
// opens and gives it back when it closes.

export const MODAL_DIALOGS = '[role="dialog"][aria-modal="true"], [role="alertdialog"][aria-modal="true"],'
  + ' [data-orvik-archive-dialog], [data-session-release-dialog]';
const FOCUSABLE = 'button:not([disabled]), input:not([disabled]):not([type="hidden"]), textarea:not([disabled]),'
  + ' select:not([disabled]), a[href], [contenteditable="true"], [tabindex]:not([tabindex="-1"])';

// Every modal dialog the page draws carries the class "modal", and its
// backdrop one of the scrim classes: looking for them reads the class index
// (a few elements) instead of matching attributes on every element of a long
// conversation, which a paint cannot afford.
const MODAL_CLASSES = ['modal', 'v6-scrim', 'modal-scrim'];

/** The open modal dialogs (and, when `selector` names them, scrims), in document order. */
export function openModals(doc = globalThis.document, selector = MODAL_DIALOGS) {
  if (typeof doc?.getElementsByClassName !== 'function') return [];
  const found = new Set();
  for (const name of MODAL_CLASSES) {
    for (const el of doc.getElementsByClassName(name)) if (el.matches(selector)) found.add(el);
  }
  if (found.size < 2) return [...found];
  return [...found].sort((a, b) => (a.compareDocumentPosition(b) & 4 ? -1 : 1));
}

function topModal(doc) {
  const dialogs = openModals(doc);
  return dialogs.length ? dialogs[dialogs.length - 1] : null;
}

const focusStops = (dialog) => Array.from(dialog.querySelectorAll(FOCUSABLE))
  .filter((element) => !element.closest('[hidden], [inert]'));

// Where focus lands when a dialog opens: its own choice, else the safe answer
// of a confirmation (its first action, Cancel), else its first control.
function initialStop(dialog) {
  const chosen = dialog.querySelector('[autofocus]:not([disabled]), [data-initial-focus]:not([disabled])');
  if (chosen) return chosen;
  if (dialog.getAttribute('role') === 'alertdialog') {
    const action = dialog.querySelector('.modal-actions button:not([disabled])');
    if (action) return action;
  }
  return focusStops(dialog)[0] ?? null;
}

let dialogReturn = null;

/** After a paint: focus moves into a dialog that opened, and back to where it was when the dialog closed. */
export function settleDialogFocus(doc = globalThis.document) {
  if (!doc?.querySelectorAll) return;
  const dialog = topModal(doc);
  const active = doc.activeElement;
  if (!dialog) {
    const back = dialogReturn;
    dialogReturn = null;
    // What opened the dialog, or its successor when a paint replaced it.
    if (back && (!active || active === doc.body || !active.isConnected)) focusSuccessorOf(back, doc);
    return;
  }
  if (active && active !== dialog && dialog.contains(active)) return;
  if (active && active !== doc.body && !active.closest?.(MODAL_DIALOGS) && !dialogReturn) dialogReturn = active;
  const stop = initialStop(dialog);
  if (stop) stop.focus();
  else if (active !== dialog) {
    // Every control is busy: the dialog itself holds focus until one is back.
    if (!dialog.hasAttribute('tabindex')) dialog.setAttribute('tabindex', '-1');
    dialog.focus();
  }
}

// The Tab key, forwards or back. Shift+Tab may come as the key "Unidentified"
// (an X keymap that gives it a symbol of its own), with the Tab key's code.
export const isTabKey = (event) => event.key === 'Tab' || (event.key === 'Unidentified' && event.code === 'Tab');

export function modalTabTrap(event) {
  if (!isTabKey(event)) return;
  const dialog = topModal(globalThis.document);
  if (!dialog) return;
  const stops = focusStops(dialog);
  event.preventDefault();
  if (!stops.length) {
    dialog.focus();
    return;
  }
  const at = stops.indexOf(globalThis.document.activeElement);
  let next;
  if (at < 0) next = event.shiftKey ? stops.length - 1 : 0;
  else if (event.shiftKey) next = at === 0 ? stops.length - 1 : at - 1;
  else next = at === stops.length - 1 ? 0 : at + 1;
  stops[next].focus();
}

// ---------------------------------------------------------------------------
// Escape, page-wide

// The Chats layers; the Info panel closes only when none of them is open.
// The send-as menu (`asMenu`), the group mention picker (`groupMentionPick`)
// and the invite picker (`invitePickOpen`) hold the key of the conversation
// they are open on.
const CHAT_LAYERS = ['nameEdit', 'noteEdit', 'groupMetadataEdit', 'removeDialog', 'leaveDialog', 'removeGroupDialog',
  'invitePickOpen', 'newGroup', 'ctxMenu', 'ctxMenuPending', 'handoffView', 'asMenu', 'groupMentionPick', 'attachMenu'];
// Closed together in one press; a dialog whose call is in flight stays open.
const IDLE_ONLY = new Set(['leaveDialog', 'removeGroupDialog', 'newGroup', 'nameEdit', 'noteEdit', 'removeDialog']);
const CLOSE_ORDER = ['asMenu', 'groupMentionPick', 'leaveDialog', 'removeGroupDialog',
  'hiddenGroupsOpen', 'handoffView', 'newGroup', 'invitePickOpen', 'ctxMenu', 'ctxMenuPending',
  'nameEdit', 'noteEdit', 'groupMetadataEdit', 'removeDialog'];
// What a closed layer reads as.
const CLOSED = { asMenu: false, hiddenGroupsOpen: false, groupMentionPick: '', invitePickOpen: '' };

const isOpen = (value) => value !== null && value !== undefined && value !== false && value !== '';

function escapeChats(event) {
  const chats = state.chats;
  if (!chats) return;
  const menuTrigger = closest(event.target, '.ctx-menu') ? chats.ctxMenu?.triggerSelector ?? '' : '';
  let changed = false;
  const attachOpen = typeof keyboardHooks.attachMenuOpen === 'function' ? keyboardHooks.attachMenuOpen() === true
    : isOpen(chats.attachMenu);
  if (chats.infoOpen && !attachOpen && !CHAT_LAYERS.some((layer) => isOpen(chats[layer]))) {
    chats.infoOpen = false;
    changed = true;
  }
  if (attachOpen && typeof keyboardHooks.attachMenuDismiss === 'function') {
    if (keyboardHooks.attachMenuDismiss('escape')) changed = true;
  }
  if (isOpen(chats.search)) {
    chats.search = '';
    chats.searchOpen = false;
    if (typeof keyboardHooks.chatSearchCleared === 'function') keyboardHooks.chatSearchCleared();
    changed = true;
  }
  for (const layer of CLOSE_ORDER) {
    const value = chats[layer];
    if (!isOpen(value)) continue;
    if (IDLE_ONLY.has(layer) && value?.busy) continue;
    if (layer === 'groupMetadataEdit' && value?.editor?.phase === 'submitting') continue;
    chats[layer] = Object.hasOwn(CLOSED, layer) ? CLOSED[layer] : null;
    // The picker's query and place go with it.
    if (layer === 'groupMentionPick') Object.assign(chats, { groupMentionQuery: '', groupMentionAt: -1 });
    if (layer === 'invitePickOpen') chats.inviteQuery = '';
    changed = true;
  }
  if (state.selectMode) {
    state.selectMode = false;
    state.chats.selection = { ids: [] };
    state.selectionDeleteConfirm = null;
    changed = true;
  }
  if (changed) render();
  else if (typeof keyboardHooks.focusEscape === 'function') keyboardHooks.focusEscape();
  if (menuTrigger) globalThis.document.querySelector(menuTrigger)?.focus();
}

// A Profile's "— sure?" buttons: Escape takes the question back, focus stays on the button.
function escapeArmedSkill() {
  const prof = state.prof;
  if (!prof || (!prof.skillRemoveConfirm && !prof.skillStopConfirm)) return false;
  const [marker, key] = prof.skillRemoveConfirm ? ['data-cv-skillremove', prof.skillRemoveConfirm]
    : ['data-cv-skillstop', prof.skillStopConfirm];
  prof.skillRemoveConfirm = '';
  prof.skillStopConfirm = '';
  render();
  sameSubject(marker, key)?.focus();
  return true;
}

export function pageEscape(event) {
  if (event.key !== 'Escape') return;
  const doc = globalThis.document;
  // The picker sits above the Chats layers and the Info panel beneath it.
  if (typeof keyboardHooks.shareEscape === 'function' && keyboardHooks.shareEscape(event)) return;
  if (escapeArmedSkill()) return;
  const archive = doc.querySelector('[data-orvik-archive-dialog]');
  const governance = state.orvikGovernance ?? {};
  if (archive && governance.confirm && !governance.busy) {
    const id = governance.confirm.orvikId;
    state.orvikGovernance = { ...governance, confirm: null, error: '' };
    render();
    Array.from(doc.querySelectorAll('[data-orvik-governance]')).find((el) => el.getAttribute('data-orvik-id') === id)
      ?.focus();
    return;
  }
  if (doc.querySelector('[data-session-release-dialog]') && typeof keyboardHooks.sessionReleaseEscape === 'function'
    && keyboardHooks.sessionReleaseEscape(event)) {
    event.preventDefault();
    return;
  }
  if (state.view === 'systems') {
    // The phones' codes first: the setup code, then a reconnect code.
    const devices = state.ownerDevices ?? {};
    if (devices.pairDisclosureOpen) {
      devices.pairDisclosureOpen = false;
      render();
      doc.querySelector('[data-owner-device-pair-toggle]')?.focus();
    } else if (devices.connectOffer || devices.connectError) {
      const phone = String(devices.connectDeviceId ?? '');
      Object.assign(devices, { connectOffer: null, connectError: '', connectDeviceId: '', connectOrvikId: '' });
      render();
      sameSubject('data-owner-device-reconnect', phone)?.focus();
    }
    return;
  }
  if (state.view !== 'chats') return;
  escapeChats(event);
}

// ---------------------------------------------------------------------------

export function installKeyboard({ doc = globalThis.document, win = globalThis.window, onResize = () => {} } = {}) {
  doc.addEventListener('keydown', iconLettersKeydown);
  doc.addEventListener('keydown', phoneNameKeydown, true);
  doc.addEventListener('keydown', editorKeydown);
  doc.addEventListener('keydown', (event) => keyboardHooks.groupMentionKeydown?.(event));
  doc.addEventListener('keydown', enterSendsKeydown);
  win?.addEventListener?.('resize', () => onResize());
  doc.addEventListener('input', fieldInput);
  doc.addEventListener('compositionend', (event) => {
    const target = event.target;
    if (target?.id === 'recruit-custom-codename' || target?.id === 'recruit-icon-letters'
      || target?.id === 'orvik-icon-letters-input') render();
  });
  doc.addEventListener('change', fieldChange);
  doc.addEventListener('keydown', modalTabTrap);
  doc.addEventListener('keydown', pageEscape);
}
