// Every place that draws an orvik's identity mark, drawn in jsdom for one
// orvik three ways: named, named with saved letters, and nameless. The
// letters come from the saved choice, else the name; a nameless orvik, whose
// shown name falls back to its id, never wears letters of that id.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, until } from './frame-harness.js';

installDom();
// The share picker's teammate verdicts are answered; every other read a
// drawing starts stays in flight: only the drawing is asked about.
window.QuillmereShell = { core: { invoke: (command) => (command === 'desktop_introduction_options'
  ? Promise.resolve({ options: [{ orvik_id: 'nova-x', display_name: 'nova-x', action: 'send', state: 'connected',
    blocked_reason: null, message: 'Already connected.', contact_id: 'c-n' }] })
  : new Promise(() => {})) } };
const { state, botById } = await import('../src/core/app-state.js');
const { setOrvikIconLettersSource } = await import('../src/frame/orvik-identity-icon.js');
const { replaceRegion } = await import('../src/frame/dom-morph.js');
const { v7FromChip } = await import('../src/conversations/composer-pieces.js');
const { contactConversationHead } = await import('../src/conversations/contact-pane.js');
const { chatDirectRow, contactRowPlace } = await import('../src/conversations/chats-rows.js');
const { chatMessageSearchSection } = await import('../src/conversations/chats-search.js');
const { emptyMessageSearch } = await import('../src/conversations/message-search-controller.js');
const { fillChatsHooks } = await import('../src/conversations/chats-hooks.js');
const room = await import('../src/groups/group-room.js');
const composer = await import('../src/groups/group-composer.js');
const { groupMembersDrawer } = await import('../src/groups/group-info.js');
const { newGroupModal } = await import('../src/groups/new-group-dialog.js');
const { chatGroupDataKey } = await import('../src/groups/group-data.js');
const { renderCollaborationPanel, renderStartPanel } = await import('../src/groups/collaboration-panel.js');
const { collaborationCardView } = await import('../src/groups/collaboration-model.js');
const { openApprovalCard } = await import('../src/focus/approval-cards.js');
const { directLineHead } = await import('../src/focus/direct-line-pane.js');
const { cardFromNote } = await import('../src/core/approval-card-model.js');
const picker = await import('../src/transfers/share-picker.js');
const { profileIconLettersInitialDraft, profileIconLettersMarkup } = await import('../src/roster/icon-letters-editor.js');
const { profileScreen, openProfile } = await import('../src/roster/profile-page.js');
const { v6OrvikCard } = await import('../src/roster/team-board-cards.js');

const ID = 'nova-x';
const group = { kind: 'group', key: 'g:g1', groupId: 'g1', name: 'Plans', myBots: [ID, 'gone'] };
const contact = { kind: 'contact', contact_id: 'c1' };
const bot = () => botById(ID);
const entry = () => ({ busy: new Set(), error: '', operations: new Map(), continues: new Map(), inputs: new Map(),
  notes: new Map(), notesDraft: new Map(), readErrors: new Map(), threadLoading: new Set(), confirm: null,
  selectableMembers: [], groupFence: null, editor: { name: '', title: '', members: [], membersTouched: false },
  createRequest: null, creating: false, createNote: '', editorNote: '' });
const topic = { task_id: 't1', title: 'Plan', name: 'Plan', state: 'working', outdated: false, can_control: true,
  can_withdraw: false, can_input: false, local_participant_ref: 'me', participation_notice: null,
  participants: [{ participant_ref: 'me', role: 'initiator', accepted: true, available: true }],
  context: { origin: contact, root_task_id: 't1', episode: 'e1', invitation_ref: 'i', mode: 'joint',
    local_role: 'initiator', coordinator_is_local: true, withdrawn: false } };
const localName = () => bot().codename;

// Each place as the page draws it, given the orvik's roster row as the page holds it.
// A drawing as the page paints it into a region of its own, rows included.
function painted(html) {
  const holder = document.createElement('div');
  replaceRegion(holder, html);
  return holder;
}

const places = {
  'composer From chip': () => v7FromChip(ID),
  'group sender line': () => room.groupSenderLine(ID, { direction: 'outgoing', source_identity: ID }, []),
  'group composer voice menu': () => {
    state.chats.asMenu = group.key;
    return composer.chatGroupComposer(group, ID);
  },
  'group info members and leaving': () => groupMembersDrawer(group, ID),
  'new group creator chips': () => {
    state.chats.newGroup = { createAs: ID, name: '', invites: {}, busy: false, error: '' };
    return newGroupModal();
  },
  'approval card': () => openApprovalCard(bot(), cardFromNote({ note_id: 'n1', created_at: 1, direction: 'report',
    body: 'Will send the file.', confirmation: { pending_id: 'p1', open: true, expires_at: 0 } }), null),
  'Direct line head': () => directLineHead(bot(), 0),
  'contact conversation head': () => contactConversationHead({ key: `c:${ID}:c1`, identity: ID, name: 'Carol' }, bot()),
  'Chats Direct line row': () => chatDirectRow({ key: `d:${ID}`, bot: bot() }),
  'Chats contact row': () => contactRowPlace({ key: `c:${ID}:c1`, identity: ID, contactId: 'c1', name: 'Carol',
    preview: 'hi', lastActivityAt: 1 }).draw(),
  'search hit': () => {
    state.chats.search = 'hello';
    state.chats.messageSearch = { ...emptyMessageSearch('hello'), loaded: true,
      rows: [{ orvikId: ID, contactId: 'c1', messageId: 'm1', snippet: 'hello there', direction: 'incoming', createdAt: 1 }] };
    return chatMessageSearchSection();
  },
  'share picker teammate': async () => {
    picker.openSharePick({ kind: 'message', name: 'Note', text: 'hi', identity: 'ada' });
    await until(() => painted(picker.chatSharePickModal()).innerHTML.includes('mate:nova-x'), 'the teammate row');
    return picker.chatSharePickModal();
  },
  'collaboration panel': () => renderCollaborationPanel({ orvikId: ID, origin: contact, entry: entry(), topic,
    view: collaborationCardView({ topic, localName: localName() }), starterName: localName(), localName: localName(),
    nameOf: () => 'Ann', conversationName: 'Carol' }),
  'collaboration start as': () => renderStartPanel({ orvikId: ID, origin: contact, entry: entry(), localName: localName(),
    conversationName: 'Carol', nowMs: 1e12, startAs: [{ orvikId: ID, name: localName() }, { orvikId: 'ada', name: 'Ada' }] }),
  'icon letters editor': () => profileIconLettersMarkup(bot(), true, profileIconLettersInitialDraft(bot()), false, '',
    [bot()], ''),
  'Profile header': () => {
    openProfile(ID);
    return profileScreen();
  },
  'Team board card': () => v6OrvikCard(bot(), { isDefault: false, position: 0, total: 1, movableIndex: 0, movableCount: 1,
    movable: false }),
};

const looks = [
  { display_name: 'Pim', saved: {}, wears: 'PIM', never: [] },
  { display_name: 'Pim', saved: { [ID]: 'ZQ' }, wears: 'ZQ', never: ['PIM'] },
  { display_name: '', saved: {}, wears: null, never: ['NOV'] },
  { display_name: '  ', saved: { [ID]: 'ZQ' }, wears: null, never: ['NOV', 'ZQ'] },
];

test('every mark of an orvik takes its letters from the saved choice or the name, never from its id', async () => {
  fillChatsHooks({ loadContactList: () => {} });
  picker.shareEnv.contactRowsOf = () => [{ contact_id: 'c-n', name: 'Nova' }];
  picker.shareEnv.render = () => {};
  composer.groupComposerEnv.rowByKey = (key) => (key === group.key ? group : null);
  for (const look of looks) {
    // Ada sends the share and is the other voice offered; her mark wears letters of her own.
    state.projection = { roster: [{ orvik_id: ID, display_name: look.display_name, role: 'Researcher', status: 'off' },
      { orvik_id: 'ada', display_name: 'Ada', status: 'off' }] };
    setOrvikIconLettersSource(() => look.saved);
    state.chats = { groups: {}, groupLists: {}, groupMembers: {} };
    state.chats.groupMembers[chatGroupDataKey(ID, 'g1')] = { loaded: true, atMs: Date.now(), settings: {},
      members: [{ quillmere_id: 'q-self', is_self: true, display_name: 'Me', role: 'owner' }] };
    state.contactsByOrvik = { ada: { loaded: true, rows: [{ contact_id: 'c-n', name: 'Nova', contact_class: 'peer' }] } };
    for (const [where, draw] of Object.entries(places)) {
      // A paint keeps a mark for the rest of its task: each drawing is a paint of its own.
      await null;
      const holder = painted(await draw());
      const worn = [...holder.querySelectorAll('.orvik-identity-letters text')].map((node) => node.textContent);
      const label = `${where}, named ${JSON.stringify(look.display_name)}, saved ${JSON.stringify(look.saved)}`;
      if (look.wears) assert.ok(worn.includes(look.wears), `${label}: ${JSON.stringify(worn)}`);
      for (const letters of look.never) assert.ok(!worn.includes(letters), `${label}: ${JSON.stringify(worn)}`);
    }
    picker.closeSharePick();
  }
});

test("a contact that is one of the owner's own orviks heads its conversation with that orvik's own mark", async () => {
  const { rosterIdentityMark } = await import('../src/frame/orvik-identity-icon.js');
  state.projection = { roster: [{ orvik_id: ID, display_name: 'Pim', codename: 'Pim' },
    { orvik_id: 'ada', display_name: 'Ada', codename: 'Ada' }] };
  const row = { key: `c:${ID}:c-own`, identity: ID, contactId: 'c-own', name: 'Ada' };
  try {
    fillChatsHooks({ ownOrvikForContact: (orvikId, contactId) => (orvikId === ID && contactId === 'c-own' ? botById('ada') : null) });
    const head = contactConversationHead(row, bot());
    assert.ok(head.includes(rosterIdentityMark(botById('ada'), 40)), "Ada's own mark");
    assert.ok(!head.includes(rosterIdentityMark(bot(), 40)), "never the carrier's");
    fillChatsHooks({ ownOrvikForContact: () => null });
    assert.ok(contactConversationHead(row, bot()).includes(rosterIdentityMark(bot(), 40)), "a peer: the carrier's mark");
  } finally {
    fillChatsHooks({ ownOrvikForContact: () => null });
  }
});
