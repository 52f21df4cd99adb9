// Which chats offer to start a collaboration from a message's menu, read
// from the Chats rows the summaries build: rooms the owner still speaks in
// and contact chats that are not the owner's phone, a service account or
// the feedback line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom({ width: 1400 });
const { state } = await import('../src/core/app-state.js');
const { fillChatsHooks } = await import('../src/conversations/chats-hooks.js');
const { collaborationMenuAllowed } = await import('../src/conversations/collaboration-menu.js');

test('a message\'s menu offers to start a collaboration only in a chat that collaborates', () => {
  const NOW = Math.floor(Date.now() / 1000);
  const contact = (id, extra = {}) => ({ kind: 'contact', conversation_id: id, identity: 'o1', display_name: id,
    last_activity_at: NOW, owner_unread_count: 0, ...extra });
  const room = (id) => ({ kind: 'group', conversation_id: id, identity: 'o1', display_name: id, last_activity_at: NOW,
    owner_unread_count: 0 });
  state.view = 'chats';
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim' }] };
  state.chats = { filterSet: { o1: true }, railView: 'all', hiddenGroupsLoaded: true, summariesAtMs: Date.now(),
    summaries: { conversations: [contact('c1'), contact('phone', { owner_device: { device_id: 'd1' } }),
      contact('svc'), contact('feedback-agent'), room('g1'), room('g2')] } };
  const contacts = [{ contact_id: 'c1', name: 'c1' }, { contact_id: 'svc', name: 'svc', contact_class: 'service_account' }];
  fillChatsHooks({ contactRowsOf: (orvikId) => (orvikId === 'o1' ? contacts : null),
    groupLifecycle: (groupId) => (groupId === 'g2' ? { disbanded: true, disbandedAt: NOW } : null) });
  const cases = [
    // the message, whether its menu offers the item
    [{ kind: 'c', orvikId: 'o1', contactId: 'c1', text: 'hi' }, true],
    [{ kind: 'c', orvikId: 'o1', contactId: 'phone', text: 'hi' }, false],
    [{ kind: 'c', orvikId: 'o1', contactId: 'svc', text: 'hi' }, false],
    [{ kind: 'c', orvikId: 'o1', contactId: 'feedback-agent', text: 'hi' }, false],
    [{ kind: 'c', orvikId: 'o1', contactId: 'nobody', text: 'hi' }, false],
    [{ kind: 'g', rowKey: 'g:g1', orvikId: 'o1', groupId: 'g1', text: 'hi' }, true],
    [{ kind: 'g', rowKey: 'g:g2', orvikId: 'o1', groupId: 'g2', text: 'hi' }, false],
    [{ kind: 'dl', orvikId: 'o1', contactId: 'direct-line', text: 'hi' }, false],
    [null, false],
  ];
  for (const [message, offered] of cases) assert.equal(collaborationMenuAllowed(message), offered, JSON.stringify(message));
});
