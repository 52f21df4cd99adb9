// Group info drawn in jsdom from the loaders' records: a live room with its
// roster, people not yet joined, invite block, joining rule, owner control
// and Leave doors; a disbanded room keeping only what still holds; details
// without a metadata block; the details editor's steps against a clock of
// answers; the New group dialog's creator switch and busy close.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const { chatGroupDataKey } = await import('../src/groups/group-data.js');
const info = await import('../src/groups/group-info.js');
const details = await import('../src/groups/group-details.js');
const newGroup = await import('../src/groups/new-group-dialog.js');
const { fillChatsHooks } = await import('../src/conversations/chats-hooks.js');
const { replaceRegion } = await import('../src/frame/dom-morph.js');

const flush = async () => { for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r)); };

const members = [
  { quillmere_id: 'q-o1', is_self: true, display_name: 'Pim', role: 'owner' },
  { quillmere_id: 'q-bo', display_name: 'Bo', role: 'member' },
];
const metadata = { revision: 2, name: 'Plans', announcement: 'Read it', announcement_state: 'set', your_role: 'owner',
  can_edit: true, name_max_characters: 64 };
const row = { kind: 'group', key: 'g:g1', groupId: 'g1', name: 'Plans', myBots: ['o1'] };

let calls;
let answers;
beforeEach(() => {
  calls = [];
  answers = {};
  globalThis.window.QuillmereShell = { core: { invoke(command, args) {
    calls.push({ command, args });
    const answer = answers[command];
    if (typeof answer === 'function') return answer(args);
    return new Promise(() => {}); // every other read stays in flight
  } } };
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', quillmere_id: 'q-o1' },
    { orvik_id: 'o2', display_name: 'Tam', codename: 'Tam' }] };
  state.contactsByOrvik = { o1: { loaded: true, rows: [
    { contact_id: 'c-cy', name: 'Cy', contact_class: 'peer' },
    { contact_id: 'c-phone', name: 'Phone', contact_class: 'owner_device' },
  ] } };
  state.chats = { groups: {}, groupLists: {}, groupMembers: {}, summaries: { conversations: [
    { kind: 'group', conversation_id: 'g1', identity: 'o1', display_name: 'Plans' }] } };
  state.chats.groupMembers[chatGroupDataKey('o1', 'g1')] = {
    loaded: true, atMs: Date.now(), members, settings: { join_mode: 'invite_only', metadata },
    invitations: [{ contactId: 'c-di', quillmereId: '', displayName: 'Di', state: 'failed', terminal: true, updatedAt: 5,
      expiresAt: 0, reason: '' }],
  };
  fillChatsHooks({ loadContactList: () => {} });
});

const draw = (markup) => {
  const holder = document.createElement('div');
  replaceRegion(holder, markup);
  return holder;
};

test('a roster member is marked as the owner\'s own orvik by any of its public ids, and named under either spelling', () => {
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', quillmere_id: 'q-o1' },
    { orvik_id: 'o2', display_name: 'Tam', codename: 'Tam', canonical_id: 'k-o2' }] };
  const cases = [
    [{ quillmere_id: 'q-o1', display_name: 'One' }, 'One', 'yours'],
    [{ quillmereId: 'q-o1', display_name: 'Two' }, 'Two', 'yours'],
    [{ orvik_id: 'q-o1', display_name: 'Three' }, 'Three', 'yours'],
    [{ orvikId: 'q-o1', displayName: 'Four' }, 'Four', 'yours'],
    [{ canonical_id: 'k-o2', display_name: 'Five' }, 'Five', 'yours'],
    [{ canonicalId: 'k-o2', display_name: 'Six' }, 'Six', 'yours'],
    [{ local_orvik_id: 'o2', display_name: 'Seven' }, 'Seven', 'yours'],
    [{ orvikId: 'o1', display_name: 'Eight' }, 'Eight', ''],
    [{ quillmereId: 'q-far', displayName: '' }, 'Member', ''],
  ];
  state.chats.groupMembers[chatGroupDataKey('o1', 'g1')].members = cases.map(([member]) => ({ ...member, role: 'member' }));
  const panel = draw(info.groupMembersDrawer(row, 'o1'));
  assert.deepEqual([...panel.querySelectorAll('[data-group-roster] li')].map((li) => [
    li.querySelector('.group-member-name').textContent, li.querySelector('.tag')?.textContent ?? '']),
  cases.map(([, name, tag]) => [name, tag]));
});

test('a live room: roster with the own orvik marked, people not yet joined, invite block, join rule, owner and Leave', () => {
  const panel = draw(info.groupMembersDrawer(row, 'o1'));
  assert.equal(panel.querySelector('[data-group-info-summary]').textContent, '2 members · 1 not yet joined');
  assert.deepEqual([...panel.querySelectorAll('[data-group-roster] li')].map((li) => [li.querySelector('.group-member-name')
    .textContent, li.querySelector('.tag')?.textContent ?? '', li.querySelector('.muted').textContent]),
  [['Pim', 'yours', 'owner'], ['Bo', '', 'member']]);
  const pending = panel.querySelector('[data-group-pending] li');
  assert.match(pending.textContent, /Di/u);
  assert.match(pending.textContent, /Needs attention/u, 'Di is not among the contacts, so no button');
  assert.equal(pending.querySelector('button'), null);
  assert.ok(panel.querySelector('[data-invite-pick="g:g1"]'));
  assert.equal(panel.querySelector('[data-group-joining] strong').textContent, 'Invite only');
  assert.ok(panel.querySelector('[data-action="disband-start"]'));
  assert.ok(panel.querySelector('[data-leave-group="g:g1:o1"]'));
  assert.equal(panel.querySelectorAll('[data-group-details] [data-gmeta-field]').length, 2);

  info.toggleGroupInvitePicker('g:g1');
  const open = draw(info.groupMembersDrawer(row, 'o1'));
  assert.equal(open.querySelector('.group-invite-line').textContent, 'Inviting as Pim');
  assert.deepEqual([...open.querySelectorAll('.group-invite-candidates li')].map((li) => li.getAttribute('data-stable-key')),
    ['c-cy'], "the owner's phone is never offered");
  // The picker's room and its search are two keys of the Chats state.
  assert.deepEqual([state.chats.invitePickOpen, state.chats.inviteQuery], ['g:g1', '']);
  assert.equal(info.setGroupInviteQuery('g:g1', 'zz'), true);
  assert.equal(info.setGroupInviteQuery('g:g2', 'yy'), false, 'a room whose picker is closed keeps no search');
  assert.equal(state.chats.inviteQuery, 'zz');
  assert.equal(draw(info.groupMembersDrawer(row, 'o1')).querySelector('[data-group-invite-search]').value, 'zz');
  info.toggleGroupInvitePicker('g:g1');
  assert.deepEqual([state.chats.invitePickOpen, state.chats.inviteQuery], ['', '']);
});

test('a disbanded room keeps its roster and details, and shows nothing to join, invite or leave', () => {
  state.chats.groupMembers[chatGroupDataKey('o1', 'g1')].lifecycle_state = 'disbanded';
  const panel = draw(info.groupMembersDrawer(row, 'o1'));
  assert.equal(panel.querySelectorAll('[data-group-roster] li').length, 2);
  assert.ok(panel.querySelector('[data-group-details]'));
  for (const gone of ['[data-group-pending]', '[data-group-invite]', '[data-group-leaving]', '[data-action="disband-start"]']) {
    assert.equal(panel.querySelector(gone), null, gone);
  }
  assert.equal(panel.querySelector('[data-group-details-reason]').textContent,
    'You can still view its history, but new messages cannot be sent.');
  assert.ok([...panel.querySelectorAll('[data-group-details] [data-gmeta-field]')].every((button) => button.disabled));
});

test('settings without a metadata block say the details cannot be read and offer no door', () => {
  state.chats.groupMembers[chatGroupDataKey('o1', 'g1')].settings = { join_mode: 'open' };
  const panel = draw(info.groupMembersDrawer(row, 'o1'));
  assert.equal(panel.querySelector('[data-group-details-empty]').textContent, "This room's shared details can't be read right now.");
  assert.equal(panel.querySelector('[data-group-details] [data-gmeta-field]'), null);
  assert.equal(details.openGroupMetadataEdit(row, 'name'), false);
});

test('the editor refuses a stale save, and a change waiting for the owner keeps the dialog with its line', async () => {
  assert.equal(details.openGroupMetadataEdit(row, 'name'), true);
  details.groupMetadataEditTyped('Plans 2', null);
  // Someone else's change lands while typing.
  state.chats.groupMembers[chatGroupDataKey('o1', 'g1')].settings = { metadata: { ...metadata, revision: 3 } };
  const stale = draw(details.groupMetadataEditModal());
  assert.equal(stale.querySelector('[data-gmeta-feedback]').textContent,
    'Somebody else changed this room while you were typing. Check the new version before saving.');
  assert.equal(stale.querySelector('[data-cv-gmeta-save]').disabled, true);
  await details.applyGroupMetadataEdit();
  assert.equal(calls.filter((call) => call.command === 'desktop_group_metadata_update').length, 0);

  details.closeGroupMetadataEdit();
  details.openGroupMetadataEdit(row, 'name');
  details.groupMetadataEditTyped('Plans 3', null);
  answers.desktop_group_metadata_update = () => Promise.resolve({ group_id: 'g1', state: 'awaiting_owner', revision: 4,
    inner_message_id: 'm', recipients: 1 });
  await details.applyGroupMetadataEdit();
  const sent = calls.find((call) => call.command === 'desktop_group_metadata_update');
  assert.deepEqual(sent.args, { orvikId: 'o1', groupId: 'g1', toolName: 'group_rename', arguments: { group_id: 'g1', name: 'Plans 3' } });
  const waiting = draw(details.groupMetadataEditModal());
  assert.equal(waiting.querySelector('[data-gmeta-feedback]').textContent,
    "Sent to the room's owner. It appears here once they accept it.");
  assert.equal(waiting.querySelector('[data-cv-gmeta-input]').disabled, true);
  assert.equal(waiting.querySelector('[data-gmeta-count]'), null);
});

test('an applied save ends on its own line, not the stale one, once the re-read brings the revision it made', async () => {
  const cases = [
    { recipients: 0, line: 'Saved.' },
    { recipients: 1, line: 'Saved. The other member will see it next.' },
    { recipients: 3, line: 'Saved. All 3 other members will see it next.' },
  ];
  for (const { recipients, line } of cases) {
    state.chats.groupMembers[chatGroupDataKey('o1', 'g1')].settings = { metadata };
    details.closeGroupMetadataEdit();
    assert.equal(details.openGroupMetadataEdit(row, 'name'), true);
    details.groupMetadataEditTyped('Plans 2', null);
    answers.desktop_group_metadata_update = () => Promise.resolve({ group_id: 'g1', state: 'applied', revision: 3,
      inner_message_id: 'm', recipients });
    await details.applyGroupMetadataEdit();
    // The forced members read after the save lands with the new canonical block.
    state.chats.groupMembers[chatGroupDataKey('o1', 'g1')].settings = { metadata: { ...metadata, name: 'Plans 2', revision: 3 } };
    const done = draw(details.groupMetadataEditModal());
    const feedback = done.querySelector('[data-gmeta-feedback]');
    assert.equal(feedback.textContent, line);
    assert.equal(feedback.getAttribute('role'), 'status');
    assert.equal(done.querySelector('[data-gmeta-dialog] .modal-actions .btn:not(.btn-primary)').textContent, 'Close');
    assert.equal(done.querySelector('[data-cv-gmeta-input]').disabled, true);
  }
});

test('New group: switching the creator clears the ticks and rereads its contacts; a running create cannot be closed', async () => {
  const reads = [];
  fillChatsHooks({ loadContactList: (orvikId, options) => reads.push([orvikId, options?.force]) });
  newGroup.openNewGroupModal();
  assert.deepEqual(reads, [['o1', true]]);
  newGroup.toggleNewGroupInvite('c-cy');
  assert.equal(draw(newGroup.newGroupModal()).querySelector('[data-cv-nginvite="c-cy"]').checked, true);
  newGroup.chooseNewGroupCreator('o2');
  assert.deepEqual(state.chats.newGroup.invites, {});
  assert.deepEqual(reads.at(-1), ['o2', true]);
  assert.equal(draw(newGroup.newGroupModal()).querySelector('[data-ng-note]').textContent, 'Checking who Tam can invite…');
  state.contactsByOrvik.o2 = { loaded: true, error: 'gone', rows: [] };
  assert.match(draw(newGroup.newGroupModal()).querySelector('[data-ng-note]').textContent, /^Couldn't check who Tam knows/u);

  newGroup.typeNewGroupName('😀'.repeat(65));
  await newGroup.createNewGroup();
  assert.equal(state.chats.newGroup.error, 'Group names can be up to 64 characters.');
  assert.equal(calls.length, 0);
  newGroup.typeNewGroupName('Offsite');
  void newGroup.createNewGroup(); // the create stays in flight
  await flush();
  assert.equal(state.chats.newGroup.busy, true);
  assert.equal(newGroup.closeNewGroupModal(), false);
  assert.ok(state.chats.newGroup);
  assert.equal(draw(newGroup.newGroupModal()).querySelector('[data-action="ngcreate"]').textContent, 'Creating…');
});

test('the details editor keys: Enter saves a name only when no input method composes, Escape closes it and leaves Info open', async () => {
  const { installEventDispatch, dispatchHooks } = await import('../src/frame/dispatch.js');
  const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
  const { installGroupMembership } = await import('../src/groups/group-membership-install.js');
  // In the page's order: the frame's listeners while the main module loads, the feature's with the features.
  installEventDispatch();
  installKeyboard({ doc: document, win: null });
  installGroupMembership({ render: () => {}, dispatchHooks, keyboardHooks, doc: document });
  const holder = document.createElement('div');
  document.body.append(holder);
  const press = (init) => holder.querySelector('[data-cv-gmeta-input]')
    .dispatchEvent(new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  const updates = () => calls.filter((call) => call.command === 'desktop_group_metadata_update').length;
  state.view = 'chats';
  state.chats.infoOpen = true;
  const cases = [
    { field: 'name', init: { key: 'Enter', keyCode: 229 }, updates: 0, open: true },
    { field: 'name', init: { key: 'Enter', isComposing: true }, updates: 0, open: true },
    { field: 'announcement', init: { key: 'Enter' }, updates: 0, open: true },
    { field: 'name', init: { key: 'Escape' }, updates: 0, open: false },
    { field: 'name', init: { key: 'Enter' }, updates: 1, open: true },
  ];
  for (const c of cases) {
    const name = `${c.field} ${JSON.stringify(c.init)}`;
    details.closeGroupMetadataEdit();
    calls = [];
    assert.equal(details.openGroupMetadataEdit(row, c.field), true, name);
    details.groupMetadataEditTyped(c.field === 'name' ? 'Plans 2' : 'Read it again', null);
    holder.innerHTML = details.groupMetadataEditModal();
    press(c.init);
    await flush();
    assert.equal(updates(), c.updates, name);
    assert.equal(Boolean(state.chats.groupMetadataEdit), c.open, name);
    assert.equal(state.chats.infoOpen, true, `${name}: Info stays open`);
  }
  holder.remove();
});
