// A selection of messages in Chats: the bar over the conversation with its
// count, Select all, Copy and the two-press Remove, starting a selection from
// a message's menu, a click that adds or takes a bubble, what the pane drew
// for it, and removing one message or the selected ones from this computer.

import { state } from '../core/app-state.js';
import { displayCaughtError } from '../core/main-wording.js';
import { escapeHtml } from '../core/markup.js';
import {
  resolveSelection, selectAllVisible, selectionCopyPlan, selectionSummary, toggleSelection,
} from '../frame/selection-model.js';
import { showToast } from '../frame/navigation.js';
import { rowHtml } from '../frame/keyed-list.js';
import { rowsBesideView } from '../frame/list-window.js';
import { chatsHooks } from './chats-hooks.js';
import { chatGroupTranscriptIdentity, chatRowByKey } from './chats-clusters.js';
import {
  currentSelectableRows, DIRECT_LINE_CONTACT, groupSelectionScope, parseSelectionScope,
} from './selectable-rows.js';
import { localDeleteReceipt, localDeleteScope, selectionDeleteView } from './local-delete-model.js';
import { loadContactHistory } from './contact-pane.js';

const text = (value) => (value === undefined || value === null ? '' : String(value));
const chats = () => state.chats;
const toast = ({ title, body, tone }) => showToast(title, body, tone);

// What the contacts part hands in at install: the store, the repaint, its
// menu's close, the message an address names and its contacts' reread.
let store = null;
let paint = () => {};
let closeMenu = () => {};
let messageById = () => null;
let reloadContacts = () => {};

export function installChatsSelection({
  store: theStore, render, closeMenu: close, messageById: byId, reloadContacts: reload,
}) {
  store = theStore;
  paint = typeof render === 'function' ? render : () => {};
  closeMenu = close;
  messageById = byId;
  reloadContacts = reload;
}

// ---------------------------------------------------------------------------
// Removing messages from this computer

function scopeOfSelection() {
  const scope = text(state.selectMode?.scope);
  return { scope, ...(parseSelectionScope(scope) ?? { kind: '', orvikId: '' }) };
}

// Only rows the owner can see at the moment of acting.
function resolvedSelection() {
  if (!scopeOfSelection().orvikId) return { ids: [], dropped: 0 };
  return resolveSelection(state.selectMode?.selection, currentSelectableRows());
}

export function leaveSelectMode() {
  state.selectMode = false;
  state.selectionDeleteConfirm = null;
  if (chats()) chats().selection = { ids: [] };
}

/** The bar over a contact conversation in select mode: its count and the two-press Remove. */
export function selectionBarMarkup() {
  const mode = state.selectMode;
  if (!mode?.on) return '';
  const { scope } = scopeOfSelection();
  const { ids, dropped } = resolvedSelection();
  const picked = new Set(ids);
  const hasRecords = currentSelectableRows().some((row) => picked.has(row.id) && row.kind === 'file');
  const copy = selectionCopyPlan(currentSelectableRows(), ids);
  const view = selectionDeleteView({ count: ids.length, armed: state.selectionDeleteConfirm === scope,
    busy: mode.busy === true, hasRecords });
  return `<div class="selection-bar" data-selection-bar="${escapeHtml(scope)}" role="toolbar" aria-label="Selected messages">`
    + `<span data-selection-count>${escapeHtml(selectionSummary(ids.length, dropped))}</span>`
    + `<button type="button" class="quiet-action" data-select-all="${escapeHtml(scope)}">Select all</button>`
    + `<button type="button" class="quiet-action" data-selection-copy="${escapeHtml(scope)}"`
    + `${copy.copyable ? '' : ' disabled'}>${escapeHtml(copy.label)}</button>`
    + `<button type="button" class="quiet-action" data-select-mode-off>Cancel</button>`
    + `<button type="button" class="btn danger-action" data-selection-delete="${escapeHtml(scope)}"`
    + `${view.disabled ? ' disabled' : ''}>${escapeHtml(view.label)}</button>`
    + (view.note ? `<p class="small-muted" data-selection-delete-note>${escapeHtml(view.note)}</p>` : '')
    + '</div>';
}

// A Direct line draws the bar of its own selection (or of one of its
// phones') inside its pane, between its status line and its stream; the
// page-wide place then stays empty for that paint.
let barInPane = '';

/** The selection bar for a pane, when the selection is one of the given scopes. */
export function paneSelectionBar(scopes) {
  const scope = state.selectMode?.on ? text(state.selectMode.scope) : '';
  if (!scope || !scopes.includes(scope)) return '';
  barInPane = scope;
  return selectionBarMarkup();
}

/** The selection bar for the page-wide place: none when a pane drew it on this paint. */
export function selectionBarOutsidePane() {
  const drawnInPane = barInPane !== '' && barInPane === text(state.selectMode?.scope);
  barInPane = '';
  return drawnInPane ? '' : selectionBarMarkup();
}

// A Direct line's rows are owner-line notes: removed by note id, and the
// store reads the line again itself; a contact's are messages of its history.
async function deleteMessages({ orvikId, contactId, ids, fallback }) {
  const direct = contactId === DIRECT_LINE_CONTACT;
  let answer;
  try {
    answer = await store.localDelete(direct ? { orvikId, noteIds: ids, messageIds: [] }
      : { orvikId, noteIds: [], messageIds: ids });
  } catch (error) {
    toast({ title: 'Not removed', body: displayCaughtError(error, fallback), tone: 'amber' });
    return false;
  }
  const receipt = localDeleteReceipt(answer, { scope: localDeleteScope(direct ? 'dl' : 'c') });
  toast({ title: receipt.title, body: receipt.body, tone: receipt.tone });
  if (!direct) loadContactHistory(orvikId, contactId, true);
  return true;
}

export async function removeOneMessage(mid) {
  closeMenu();
  paint();
  const message = messageById(mid);
  if (!message) return;
  if (message.kind === 'g') {
    await removeGroupMessage(message);
    paint();
    return;
  }
  await deleteMessages({ orvikId: message.orvikId, contactId: message.contactId, ids: [message.messageId],
    fallback: 'That could not be removed from this device yet.' });
  paint();
}

async function removeGroupMessage(message) {
  try {
    const receipt = await chatsHooks.deleteGroupMessages(message.groupId, [message.messageId], message.orvikId);
    if (receipt) toast({ title: receipt.title, body: receipt.body, tone: receipt.tone });
  } catch (error) {
    toast({ title: 'Not removed', body: displayCaughtError(error, 'That could not be removed from this device yet.'),
      tone: 'amber' });
  }
}

const SELECTION_FALLBACK = 'Those could not be removed from this device yet.';

async function deleteGroupSelection(groupId, ids, orvikId) {
  try {
    const receipt = await chatsHooks.deleteGroupMessages(groupId, ids, orvikId);
    if (!receipt) return false;
    toast({ title: receipt.title, body: receipt.body, tone: receipt.tone });
    return true;
  } catch (error) {
    toast({ title: 'Not removed', body: displayCaughtError(error, SELECTION_FALLBACK), tone: 'amber' });
    return false;
  }
}

async function deleteSelected({ kind, orvikId, contactId, groupId }, ids) {
  const done = kind === 'group' ? await deleteGroupSelection(groupId, ids, orvikId)
    : await deleteMessages({ orvikId, contactId: kind === 'direct' ? DIRECT_LINE_CONTACT : contactId, ids,
      fallback: SELECTION_FALLBACK });
  // Whatever the conversation, what the orvik lists of its contacts may have moved with the delete.
  if (done) reloadContacts(orvikId);
  return done;
}

export async function removeSelection(button) {
  const target = scopeOfSelection();
  const ids = resolvedSelection().ids;
  if (!target.orvikId || !ids.length || state.selectMode?.busy
    || text(button.getAttribute('data-selection-delete')) !== target.scope) return;
  if (state.selectionDeleteConfirm !== target.scope) {
    state.selectionDeleteConfirm = target.scope;
    paint();
    return;
  }
  state.selectMode = { ...state.selectMode, busy: true };
  paint();
  const done = await deleteSelected(target, ids);
  if (done) leaveSelectMode();
  else if (state.selectMode) state.selectMode = { ...state.selectMode, busy: false };
  paint();
}

// Select all takes every row the pane drew on its last paint, nothing hidden.
export function selectAll(button) {
  const mode = state.selectMode;
  if (!mode?.on || mode.busy || text(button.getAttribute('data-select-all')) !== text(mode.scope)) return;
  state.selectMode = { ...mode, selection: selectAllVisible(mode.selection, currentSelectableRows()) };
  state.selectionDeleteConfirm = null;
  paint();
}

// The selected rows' words, in the order they are shown, one blank line apart.
export async function copySelection(button) {
  const mode = state.selectMode;
  if (!mode?.on || text(button.getAttribute('data-selection-copy')) !== text(mode.scope)) return;
  const plan = selectionCopyPlan(currentSelectableRows(), resolvedSelection().ids);
  if (!plan.copyable) return;
  try {
    await globalThis.navigator.clipboard.writeText(plan.text);
    const all = plan.copyable === plan.total;
    toast({ title: 'Copied', body: !all ? `${plan.copyable} of ${plan.total} copied — the rest have no text to copy.`
      : `${plan.copyable} ${plan.copyable === 1 ? 'message' : 'messages'} copied.`, tone: 'green' });
  } catch {
    toast({ title: "Copy didn't work", body: 'Nothing was copied — try again.', tone: 'amber' });
  }
  paint();
}

// A message address read as the selection it belongs to: its scope and id.
function selectionTargetOf(address) {
  const value = text(address);
  if (value.startsWith('g:')) {
    const [, groupId, ...rest] = value.slice(2).split(':');
    const row = chatRowByKey(`g:${groupId}`);
    if (row?.kind !== 'group') return null;
    return { scope: groupSelectionScope(chatGroupTranscriptIdentity(row), groupId), id: rest.join(':') };
  }
  const message = messageById(value);
  return message ? { scope: `${message.orvikId}:${message.contactId}`, id: message.messageId } : null;
}

export function startSelection(mid) {
  closeMenu();
  const target = selectionTargetOf(mid);
  if (!target?.id) {
    paint();
    return;
  }
  state.selectMode = { on: true, scope: target.scope, selection: { ids: [target.id] } };
  state.selectionDeleteConfirm = null;
  paint();
}

export function selectModeClick(event) {
  const mode = state.selectMode;
  if (!mode?.on || mode.busy) return;
  const bubble = event.target?.closest?.('[data-cv-mid], [data-msg]');
  if (!bubble || event.target.closest('button, a, input, textarea')) return;
  const target = selectionTargetOf(bubble.getAttribute('data-cv-mid') ?? bubble.getAttribute('data-msg'));
  if (!target || target.scope !== mode.scope) return;
  if (!currentSelectableRows().some((row) => row.id === target.id)) return;
  state.selectMode = { ...mode, selection: toggleSelection(mode.selection, target.id) };
  state.selectionDeleteConfirm = null;
  paint();
}

const MESSAGE_MARKUP_ID = / data-cv-mid="([^"]*)"/g;
const MARKUP_ENTITIES = { __proto__: null, '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };
const markupText = (value) => value.replace(/&(?:amp|lt|gt|quot|#39);/g, (entity) => MARKUP_ENTITIES[entity]);

// What the pane drew on this paint, for a Direct line or contact selection:
// an action then touches only rows the owner could see. A long stream draws
// only the rows near its view; the rows standing beside it belong to what the
// owner sees as much as the drawn ones, so their bubbles count too. A room is
// never narrowed this way (its rows come from its merged transcript).
export function noteDrawnSelectable(doc) {
  const mode = state.selectMode;
  const target = mode?.on ? parseSelectionScope(mode.scope) : null;
  if (!target || target.kind === 'group') return;
  const prefix = target.kind === 'direct' ? `dl:${target.orvikId}:` : `c:${target.orvikId}:${target.contactId}:`;
  const mids = Array.from(doc?.querySelectorAll?.('[data-cv-mid]') ?? [], (element) => element.getAttribute('data-cv-mid'));
  for (const row of rowsBesideView(doc)) {
    for (const [, mid] of rowHtml(row).matchAll(MESSAGE_MARKUP_ID)) mids.push(markupText(mid));
  }
  const ids = mids.map(text).filter((mid) => mid.startsWith(prefix)).map((mid) => mid.slice(prefix.length));
  mode.drawn = { scope: mode.scope, selected: text(chats().selected), ids };
}
