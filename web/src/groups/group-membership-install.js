// Wires room membership into the page: Group info as the Info panel of a
// room, the disband card and banner in the room's stream, the room details
// editor and the New group dialog among the Chats dialogs, the row menu's
// facts and doors, and the clicks, typing and keys of all of them.

import { state } from '../core/app-state.js';
import { showToast } from '../frame/navigation.js';
import { syncWorkspaceSubscription } from '../frame/frame.js';
import { chatsHooks, fillChatsHooks } from '../conversations/chats-hooks.js';
import { loadConversationSummaries } from '../conversations/chats-summaries.js';
import { chatGroupPrimaryIdentity } from '../conversations/chats-clusters.js';
import { openConversation } from '../conversations/chats-opening.js';
import { openGroupLeaveConfirm } from '../conversations/chats-contacts.js';
import { setChatRail } from '../conversations/chats-rail.js';
import { groupRoomHooks } from './group-room.js';
import {
  chooseGroupInviteManager, groupInfoEnv, groupInviteMenuState, groupMembersDrawer, pressGroupLeave, sendGroupInvite,
  setGroupInviteQuery, toggleGroupInvitePicker,
} from './group-info.js';
import {
  applyGroupMetadataEdit, closeGroupMetadataEdit, groupDetailsEnv, groupMenuMetadata, groupMetadataEditModal,
  groupMetadataEditTyped, openGroupMetadataEditByKey,
} from './group-details.js';
import {
  beginGroupDisband, groupDisbandCardMarkup, groupDisbandEnv, groupDisbandTerminalBanner, settleGroupDisband,
} from './group-disband.js';
import {
  chooseNewGroupCreator, closeNewGroupModal, createNewGroup, newGroupEnv, newGroupModal, openNewGroupModal,
  toggleNewGroupInvite, typeNewGroupName,
} from './new-group-dialog.js';

const refreshSummaries = () => { loadConversationSummaries(true)?.catch?.(() => {}); };

// Focus after the paint that draws the field, with the caret at the end.
function focusLater(doc, selector) {
  const run = () => {
    const field = doc?.querySelector?.(selector);
    if (!field) return;
    field.focus?.();
    const end = typeof field.value === 'string' ? field.value.length : 0;
    field.setSelectionRange?.(end, end);
  };
  (globalThis.requestAnimationFrame ?? ((fn) => globalThis.setTimeout(fn, 0)))(run);
}

export function installGroupMembership({ render, dispatchHooks, keyboardHooks, doc = globalThis.document } = {}) {
  const repaint = typeof render === 'function' ? render : () => {};
  const toast = (title, body, tone) => showToast(title, body, tone);
  Object.assign(groupInfoEnv, { render: repaint, toast, openLeave: (row, orvikId) => openGroupLeaveConfirm(row, orvikId) });
  Object.assign(groupDetailsEnv, { render: repaint, refreshSummaries, focusInput: (selector) => focusLater(doc, selector) });
  Object.assign(groupDisbandEnv, { render: repaint, refreshSummaries });
  Object.assign(newGroupEnv, {
    render: repaint, toast, refreshSummaries, syncSubscription: (orvikId) => syncWorkspaceSubscription(orvikId),
    openRoom: (key) => {
      setChatRail('groups');
      openConversation(key, { setRail: setChatRail });
    },
    focusName: () => focusLater(doc, '#ngname'),
  });

  const dialogsBefore = chatsHooks.dialogsMarkup;
  fillChatsHooks({
    groupMembersPanel: (row) => groupMembersDrawer(row, chatGroupPrimaryIdentity(row)),
    openNewGroup: () => openNewGroupModal(),
    dialogsMarkup: () => dialogsBefore() + groupMetadataEditModal() + newGroupModal(),
    groupMenuFacts: (row) => {
      const invite = groupInviteMenuState(row);
      return { group_metadata: groupMenuMetadata(row), group_invite_phase: invite.phase, group_invite_reason: invite.reason };
    },
  });
  Object.assign(groupRoomHooks, {
    disbandBanner: (row) => groupDisbandTerminalBanner(row),
    disbandCard: (row) => groupDisbandCardMarkup(row),
  });

  if (dispatchHooks) {
    const words = dispatchHooks.actionWords;
    const then = (work) => (button) => {
      if (work(button) !== false) repaint();
    };
    words.set('invitepick', then((button) => toggleGroupInvitePicker(button.getAttribute('data-invite-pick') ?? '')));
    words.set('invitemanager', then((button) => chooseGroupInviteManager(button.getAttribute('data-invite-manager') ?? '')));
    words.set('invitesend', (button) => { void sendGroupInvite(button.getAttribute('data-invite-send') ?? ''); });
    words.set('leavegrp', (button) => { pressGroupLeave(button.getAttribute('data-leave-group') ?? ''); });
    words.set('gmeta', then((button) => openGroupMetadataEditByKey(button.getAttribute('data-gmeta-row') ?? '',
      button.getAttribute('data-gmeta-field') ?? '')));
    words.set('gmeta-cancel', then(() => closeGroupMetadataEdit()));
    words.set('gmeta-save', () => { void applyGroupMetadataEdit(); });
    words.set('gmeta-clear', () => { void applyGroupMetadataEdit({ clearing: true }); });
    for (const word of ['disband-start', 'disband-retry']) {
      words.set(word, (button) => { void beginGroupDisband(button.getAttribute('data-disband') ?? ''); });
    }
    words.set('disband-choice', (button) => { void settleGroupDisband(button.getAttribute('data-disband-choice') ?? ''); });
    words.set('ngclose', then(() => closeNewGroupModal()));
    words.set('ngcreator', then((button) => chooseNewGroupCreator(button.getAttribute('data-ng-creator') ?? '')));
    words.set('ngcreate', () => { void createNewGroup(); });
    // The row menu's doors to the room details editor.
    for (const [attr, field] of [['data-cv-gmetaname', 'name'], ['data-cv-gmetaann', 'announcement']]) {
      dispatchHooks.conversationCases.push({ selector: `[${attr}]`, handle: (element) => {
        state.chats.ctxMenu = null;
        openGroupMetadataEditByKey(element.getAttribute(attr) ?? '', field);
        repaint();
      } });
    }
  }
  keyboardHooks?.inputFields.push(
    { match: (target) => target.matches?.('[data-group-invite-search]'), handle: (target) => {
      if (setGroupInviteQuery(target.getAttribute('data-group-invite-search') ?? '', target.value)) repaint();
    } },
    { match: (target) => target.matches?.('[data-cv-gmeta-input]'), handle: (target) => groupMetadataEditTyped(target.value, doc) },
    { match: (target) => target.id === 'ngname', handle: (target) => { typeNewGroupName(target.value); } },
  );
  // A tick is the box's own state already: it is stored, and nothing is drawn again.
  keyboardHooks?.changeFields.push({ match: (target) => target.matches?.('[data-cv-nginvite]'), handle: (target) => {
    const id = target.getAttribute('data-cv-nginvite') ?? '';
    if (Boolean(state.chats?.newGroup?.invites?.[id]) !== target.checked) toggleNewGroupInvite(id);
  } });
  if (doc && !installGroupMembership.listening) {
    installGroupMembership.listening = true;
    // A click on a dialog's scrim itself (never on its box) closes it unless busy.
    doc.addEventListener('click', (event) => {
      const target = event.target;
      if (target?.hasAttribute?.('data-cv-ngclosebg') && closeNewGroupModal()) repaint();
      if (target?.hasAttribute?.('data-cv-gmeta-closebg') && closeGroupMetadataEdit()) repaint();
    });
  }
}
