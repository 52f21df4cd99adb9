// Wires the group rooms into the page: the room lists, histories and
// lifecycles into the Chats screen's hooks, the room pane and its composer,
// the delivery follow-up's view of the Chats screen, and the clicks, keys
// and paste of the composer.

import { state, persistChatPrefs, bots } from '../core/app-state.js';
import { showToast } from '../frame/navigation.js';
import { isComposing } from '../frame/keyboard.js';
import { chatsHooks, fillChatsHooks } from '../conversations/chats-hooks.js';
import { loadConversationSummaries } from '../conversations/chats-summaries.js';
import {
  chatGroupPrimaryIdentity, chatRowByKey, chatRowByKeyUnfiltered, chatSummaryRows,
} from '../conversations/chats-clusters.js';
import { composerHooks } from '../conversations/contact-composer.js';
import { workspaceDemands } from '../conversations/contact-conversation.js';
import {
  groupHistoryLoading, groupLifecycleForRow, groupsEnv, loadGroupHistory, loadGroupListsForRoster, loadGroupMembers,
  staleRoomCarriers,
} from './group-data.js';
import { groupSelectableRows } from './group-selectable-rows.js';
import { deleteGroupTranscriptMessages, groupDeliveryEnv } from './group-delivery.js';
import {
  chatGroupPane, groupMessageByAddress, groupRoomHooks, redrawGroupRoomWindows, setGroupNotificationLevel,
} from './group-room.js';
import {
  changeFocusedGroupMention, chatGroupComposer, chooseGroupSpeaker, focusGroupMentionEditor, groupComposerEnv,
  groupMentionBoundaryRemoval, groupMentionEditorSelection, toggleGroupAsMenu, groupDraftSegmentsFor, groupDraftText,
  groupEditorInput, groupSendAgain, paintGroupMentionEditor, pasteIntoGroupEditor, pickGroupMention, pickGroupMentionAll,
  quoteGroupMessage, restoreGroupMentionCaret, sendGroupDraft,
} from './group-composer.js';
import { groupInvitedRows } from './group-invited-rows-model.js';
import { groupMentionTokenBoundaries } from './group-mention-editor-model.js';
import { installGroupMembership } from './group-membership-install.js';

const str = (value) => (typeof value === 'string' ? value : '');
const list = (value) => (Array.isArray(value) ? value : []);

// The room of a group id as the Chats list knows it, carriers included.
function groupRowOf(groupId) {
  const row = chatRowByKeyUnfiltered(`g:${groupId}`);
  if (row?.kind === 'group') return row;
  const carriers = [...new Set(list(chatSummaryRows()).filter((one) => one?.kind === 'group'
    && str(one.conversation_id) === groupId).map((one) => str(one.identity)).filter(Boolean))];
  return carriers.length ? { kind: 'group', key: `g:${groupId}`, groupId, myBots: carriers } : null;
}

export function chatInvitedGroupRows(clusters = null) {
  const roster = list(bots()).filter((bot) => bot?.archived !== true && bot?.status !== 'archived' && str(bot?.orvik_id));
  const sources = roster.map((bot) => ({
    orvikId: bot.orvik_id, invitedGroups: state.chats?.groupLists?.[bot.orvik_id]?.invitedGroups,
  }));
  const memberGroupIds = clusters ? [...list(clusters.groups), ...list(clusters.hiddenGroups)].map((row) => row.groupId) : [];
  const filter = Object.keys(state.chats?.filterSet ?? {}).filter((id) => state.chats.filterSet[id] === true);
  return groupInvitedRows(sources, {
    memberGroupIds, selectedOrvikIds: filter, search: str(state.chats?.search),
    nowSecs: Math.floor((Number(state.now) || Date.now()) / 1000),
  });
}

let installedRender = () => {};

export function installGroupRooms({
  store, render, dispatchHooks, keyboardHooks, frameHooks, doc = globalThis.document,
} = {}) {
  const repaint = typeof render === 'function' ? render : () => {};
  installedRender = repaint;
  const paneBefore = chatsHooks.conversationPane;
  fillChatsHooks({
    loadGroupLists: () => loadGroupListsForRoster(),
    loadGroupHistory: (orvikId, groupId, { force = false } = {}) => loadGroupHistory(orvikId, groupId, force),
    groupHistoryLoading: (orvikId, groupId) => groupHistoryLoading(orvikId, groupId),
    groupLifecycle: (groupId) => {
      const row = groupRowOf(groupId);
      if (!row) return null;
      const life = groupLifecycleForRow(row);
      return { disbanded: life.state === 'disbanded', disbandedAt: life.disbandedAtMs || null };
    },
    invitedRooms: () => chatInvitedGroupRows().map((room) => ({
      groupId: room.groupId, name: room.name, expired: room.expired, invitedBy: room.invitedByLine, status: room.statusLine,
    })),
    groupMessage: (mid) => groupMessageByAddress(mid, chatRowByKey),
    quoteGroupMessage: (rowKey, words) => {
      const caret = quoteGroupMessage(rowKey, words);
      if (caret !== null) restoreGroupMentionCaret(rowKey, caret, doc);
      return caret;
    },
    deleteGroupMessages: (groupId, ids, fallbackOrvikId) => deleteGroupTranscriptMessages(groupId, ids, fallbackOrvikId),
    staleRoomCarriers: (row) => staleRoomCarriers(row),
    loadGroupMembers: (orvikId, groupId) => loadGroupMembers(orvikId, groupId),
    groupSelectableRows: (orvikId, groupId, carriers) => groupSelectableRows(orvikId, groupId, carriers),
    // The contact pane answers for contacts; a room is drawn here.
    conversationPane: (row) => (row?.kind === 'group' ? chatGroupPane(row) : paneBefore(row)),
  });
  Object.assign(groupRoomHooks, {
    composer: (row, bot) => chatGroupComposer(row, bot),
    loadContacts: (orvikId) => chatsHooks.loadContactList(orvikId, { force: false }),
    contactRows: (orvikId) => chatsHooks.contactRowsOf(orvikId),
    ownOrvikForContact: (orvikId, contactId) => chatsHooks.ownOrvikForContact(orvikId, contactId),
    contactName: (orvikId, contactId) => {
      const contact = list(chatsHooks.contactRowsOf(orvikId)).find((one) => str(one?.contact_id) === contactId);
      return str(contact?.alias) || str(contact?.display_name);
    },
  });
  groupsEnv.workspaceIgniting = (orvikId) => workspaceDemands()?.workspaceIgniting(orvikId) === true;
  Object.assign(groupDeliveryEnv, {
    // While the orvik's daemon is starting its delivery reads skip; the next look reads again.
    workspaceIgniting: (orvikId) => workspaceDemands()?.workspaceIgniting(orvikId) === true,
    groupRow: groupRowOf,
    roomOpenAs: (groupId, orvikId) => {
      if (state.view !== 'chats' || state.chats?.selected !== `g:${groupId}`) return false;
      const row = chatRowByKey(`g:${groupId}`);
      return row?.kind === 'group' && chatGroupPrimaryIdentity(row) === orvikId;
    },
    refreshSummaries: () => { loadConversationSummaries(true).catch?.(() => {}); },
    localDelete: (request) => store?.localDelete?.(request),
  });
  Object.assign(groupComposerEnv, {
    render: repaint,
    toast: (title, body, tone) => showToast(title, body, tone),
    rowByKey: (key) => chatRowByKey(key),
    loadContacts: (orvikId) => chatsHooks.loadContactList(orvikId, { force: false }),
    refreshSummaries: () => { loadConversationSummaries(true).catch?.(() => {}); },
  });
  installGroupMembership({ render: repaint, dispatchHooks, keyboardHooks, doc });
  composerHooks.groupDraftText = (key) => groupDraftText(key);
  composerHooks.paintGroupEditor = (field, key) => paintGroupMentionEditor(field, key);

  if (dispatchHooks) {
    dispatchHooks.actionWords.set('group-send', (button) => sendGroupDraft(button.getAttribute('data-cv-group-send') ?? ''));
    dispatchHooks.actionWords.set('groupmentionpick', (button) => {
      const key = state.chats?.groupMentionPick ?? '';
      const caret = pickGroupMention(button.getAttribute('data-group-mention-pick') ?? '');
      repaint();
      if (caret !== null) restoreGroupMentionCaret(key, caret, doc);
    });
    dispatchHooks.actionWords.set('groupmentionall', (button) => {
      const key = button.getAttribute('data-group-mention-all') ?? '';
      const caret = pickGroupMentionAll(key);
      repaint();
      if (caret !== null) restoreGroupMentionCaret(key, caret, doc);
    });
    dispatchHooks.actionWords.set('group-asmenu', (button) => {
      toggleGroupAsMenu(button.getAttribute('data-group-asmenu') ?? '');
      repaint();
    });
    dispatchHooks.actionWords.set('group-speaker', (button) => {
      chooseGroupSpeaker(button.getAttribute('data-group-speaker') ?? '');
      repaint();
    });
    dispatchHooks.actionWords.set('group-send-again',
      (button) => groupSendAgain(button.getAttribute('data-group-send-again') ?? ''));
    dispatchHooks.actionWords.set('group-notif', (button) => {
      if (setGroupNotificationLevel(button.getAttribute('data-group-notif'), persistChatPrefs)) repaint();
    });
  }
  keyboardHooks?.inputFields.push({
    match: (target) => target.matches?.('[data-group-input]'),
    handle: (target, event) => {
      if (event?.isComposing) return;
      if (groupEditorInput(target)) repaint();
    },
  });
  // A long room draws the rows near its view: again after each paint of Chats and as the owner scrolls it.
  frameHooks?.afterPaint?.push((routeKey) => { if (routeKey === 'chats') redrawGroupRoomWindows(null, doc); });
  if (doc && !installGroupRooms.listening) {
    installGroupRooms.listening = true;
    doc.addEventListener('scroll', (event) => redrawGroupRoomWindows(event, doc), { capture: true, passive: true });
    doc.addEventListener('paste', (event) => {
      const field = event.target?.closest?.('[data-group-input]');
      if (!field) return;
      event.preventDefault();
      const key = field.getAttribute('data-group-input') ?? '';
      const pasted = event.clipboardData?.getData?.('text/plain') ?? '';
      const { start, end } = groupMentionEditorSelection(field);
      const caret = pasteIntoGroupEditor(key, start, end, pasted);
      repaint();
      restoreGroupMentionCaret(key, caret, doc);
    });
    // The webview may send no input after the input method lets go of the
    // text: one input then reads the editor back with what was committed.
    doc.addEventListener('compositionend', (event) => {
      const field = event.target?.closest?.('[data-group-input]');
      if (field) field.dispatchEvent(new field.ownerDocument.defaultView.Event('input', { bubbles: true }));
    });
    doc.addEventListener('dblclick', (event) => {
      const chip = event.target?.closest?.('[data-group-input] [data-group-mention-token]');
      if (chip) changeChip(chip, 'Enter', event);
    });
  }
  // The chip keys run before Enter sends (the keyboard rules call them first),
  // so Enter on a chip turns it into text instead of sending the draft.
  if (keyboardHooks) keyboardHooks.groupMentionKeydown = (event) => groupEditorKeydown(event, doc);
}

// Keys in the group editor while no input method composes: a focused chip's
// own keys, and a Backspace or Delete that reaches a chip. Escape is the
// page's: it closes the mention picker with the other Chats layers.
function groupEditorKeydown(event, doc) {
  const field = event.target?.closest?.('[data-group-input]');
  if (!field || isComposing(event)) return;
  const chip = event.target.closest('[data-group-mention-token]');
  if (chip && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
    // A focused chip holds no caret: the arrows put it back into the text,
    // at the chip's start or end.
    const rowKey = field.getAttribute('data-group-input') ?? '';
    const bounds = groupMentionTokenBoundaries(groupDraftSegmentsFor(rowKey))[Number(chip.getAttribute('data-group-mention-token'))];
    if (!bounds) return;
    event.preventDefault();
    focusGroupMentionEditor(field, event.key === 'ArrowLeft' ? bounds.start : bounds.end);
    return;
  }
  if (chip) {
    if (changeChip(chip, event.key, event)) event.stopImmediatePropagation();
    return;
  }
  if ((event.key === 'Backspace' || event.key === 'Delete') && !event.repeat) {
    const { start, end } = groupMentionEditorSelection(field);
    const key = field.getAttribute('data-group-input') ?? '';
    const caret = start === end ? groupMentionBoundaryRemoval(key, start, event.key) : null;
    if (caret !== null) {
      event.preventDefault();
      installedRender();
      restoreGroupMentionCaret(key, caret, doc);
    }
    return;
  }
}

// A key on a focused chip, by its token index: Backspace or Delete removes
// it, Enter or F2 (and a double click) turns it into plain text; true when
// the key changed it.
const CHIP_KEYS = { Backspace: false, Delete: false, Enter: true, F2: true };
function changeChip(chip, key, event) {
  if (!Object.hasOwn(CHIP_KEYS, key)) return false;
  const field = chip.closest('[data-group-input]');
  const index = Number(chip.getAttribute('data-group-mention-token'));
  if (changeFocusedGroupMention(field, index, { detokenize: CHIP_KEYS[key] }) === null) return false;
  event.preventDefault();
  return true;
}
