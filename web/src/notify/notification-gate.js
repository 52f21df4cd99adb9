// Where the notification gate looks: the mutes and room levels the screens
// edit, whether the window has the focus, and what counts as on screen for a
// candidate, from the open conversation to the Profile section a result
// belongs to.

import { state } from '../core/app-state.js';
import { gateKeyOf, primaryCandidateConversation } from './notification-model.js';
import { chatClusters, chatNotificationSettings } from '../conversations/chats-clusters.js';
import { notifications, notifyEnv } from './notification-store.js';

const text = (value) => (typeof value === 'string' ? value : '');

// The gate's settings from the stores the screens edit: Chats mutes (hidden
// rooms count as muted), room levels, and what is on screen.
export function gateSettings() {
  const chats = chatNotificationSettings();
  const selected = text(state.chats?.selected);
  let openKey = null;
  if (state.view === 'chats' && selected) openKey = gateKeyOf({ kind: kindOfListKey(selected), key: selected });
  return { muted: chats.muted, group_modes: chats.group_modes, focused: notifyEnv.documentFocused(), openConversationKey: openKey };
}

const kindOfListKey = (key) => (key.startsWith('dl:') ? 'direct' : key.startsWith('g:') ? 'group'
  : key.startsWith('rq:') ? 'request' : key.startsWith('c:') ? 'contact' : '');

// Where a candidate counts as on screen beyond the open conversation.
function openKeyFor(candidate, computed) {
  const primary = gateKeyOf(primaryCandidateConversation(candidate));
  const shows = (yes) => (yes ? primary : null);
  switch (candidate.class) {
    case 'security-alert': {
      const open = notifications().openEvent;
      return shows(state.view === 'systems' && state.systemsGroup === 'notifications'
        && open?.orvikId === candidate.orvikId && open?.eventId === candidate.eventId);
    }
    case 'pairing-result': {
      const prof = state.prof ?? {};
      const earlier = candidate.pairingOutcome !== 'approved' || prof.outgoingEarlierOpen?.[candidate.orvikId] === true;
      return shows(state.view === 'rolecard' && state.selectedOrvikId === candidate.orvikId && prof.tab === 'contacts'
        && prof.secOpen?.nc !== false && earlier);
    }
    case 'unread-summary':
      return shows(state.view === 'chats' && state.selectedOrvikId === candidate.orvikId);
    case 'message': {
      const selected = text(state.chats?.selected);
      if (state.view === 'chats' && candidate.contactId && selected === `dl:${candidate.orvikId}` && !state.chats?.onlyWaiting
        && chatClusters({ filterSet: {}, search: '' }).ownerPhones
          .some((row) => row.identity === candidate.orvikId && row.contactId === candidate.contactId)) return primary;
      return computed;
    }
    default: return computed;
  }
}

/** The gate's settings for one candidate: the focus given and where it counts as on screen. */
export function settingsFor(candidate, base, focused) {
  return { ...base, focused, openConversationKey: openKeyFor(candidate, base.openConversationKey) };
}
