// Who may invite into a room and whom, the invitation words and the people
// not yet joined, the room's shared details with their editor, and the
// disband card: the rules of the group membership modules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  groupInviteManagerUiModel, groupJoiningView, resolveGroupInviteManager,
} from '../src/groups/group-invite-manager-model.js';
import {
  GROUP_SENDER_FALLBACK, groupInviteResultView, groupInvitationView, groupPendingInvitationRows, groupSenderName,
  normalizeGroupInvitations,
} from '../src/groups/group-members-model.js';
import {
  groupAnnouncementEmptyLine, groupMetadataEditability, groupMetadataEditorAnswered, groupMetadataEditorCount,
  groupMetadataEditorSubmission, groupMetadataEditorTyped, groupMetadataLastChangeLine, groupMetadataStaleness,
  normalizeAnnouncementInput, normalizeGroupNameInput, openGroupMetadataEditor, readGroupMetadata,
  readGroupMetadataAcceptance, showsGroupMetadataDoors,
} from '../src/groups/group-metadata-model.js';
import {
  groupDisbandAuthority, groupDisbandCard, groupDisbandOpening, groupDisbandPending, groupDisbandSettled,
} from '../src/groups/group-disband-model.js';
import { cardButtons, cardReceipt } from '../src/core/approval-card-model.js';

const orvik = (id, extra = {}) => ({ orvik_id: id, codename: id.toUpperCase(), quillmere_id: `q-${id}`, ...extra });
const read = (id, role, canEdit, extra = {}) => ({
  loaded: true, loading: false, error: '',
  members: [{ quillmere_id: `q-${id}`, role, is_self: true }, { quillmere_id: 'q-ann', display_name: 'Ann', role: 'member' }],
  invitations: [], settings: { join_mode: 'invite_only', metadata: { your_role: role, can_edit: canEdit } }, ...extra,
});

test('who may invite, judged per carrier on its own read', () => {
  const cases = [
    { name: 'one owner', reads: { a: read('a', 'owner', true) }, phase: 'ready', manager: 'a' },
    { name: 'admin whose settings deny editing', reads: { a: read('a', 'admin', false) }, phase: 'conflict',
      reason: 'The current group roles do not agree, so inviting is unavailable.' },
    { name: 'two admins', reads: { a: read('a', 'admin', true), b: read('b', 'admin', true) }, phase: 'choose_manager',
      reason: 'Choose which admin is inviting.' },
    { name: 'two admins, one chosen', reads: { a: read('a', 'admin', true), b: read('b', 'admin', true) }, chosen: 'b',
      phase: 'ready', manager: 'b' },
    { name: 'two owners', reads: { a: read('a', 'owner', true), b: read('b', 'owner', true) }, phase: 'conflict',
      reason: 'More than one local owner was reported, so inviting is unavailable.' },
    { name: 'a member', reads: { a: read('a', 'member', false) }, phase: 'forbidden',
      reason: 'Only the owner or an admin can invite people.' },
    { name: 'role word without can_edit', reads: { a: read('a', 'owner', true, { settings: { metadata: { your_role: 'owner' } } }) },
      phase: 'error', reason: "Couldn't check who can invite people just now." },
    { name: 'spellings that disagree', reads: { a: read('a', 'owner', true, {
      settings: { metadata: { your_role: 'owner', yourRole: 'admin', can_edit: true } } }) }, phase: 'conflict' },
    { name: 'roster and settings disagree', reads: { a: read('a', 'owner', true, {
      settings: { metadata: { your_role: 'admin', can_edit: true } } }) }, phase: 'conflict' },
    { name: 'a read still loading', reads: { a: { loading: true } }, phase: 'loading',
      reason: 'Checking who can manage this group…' },
    { name: 'a read in error', reads: { a: { loaded: true, error: 'x' } }, phase: 'error' },
    { name: 'two self rows', reads: { a: read('a', 'owner', true, { members: [
      { quillmere_id: 'q-x', role: 'owner', is_self: true }, { quillmere_id: 'q-y', role: 'owner', is_self: true }] }) },
      phase: 'conflict' },
  ];
  for (const c of cases) {
    const carriers = Object.keys(c.reads);
    const resolved = resolveGroupInviteManager({ groupOrvikIds: carriers, localOrviks: carriers.map((id) => orvik(id)),
      groupReadsByOrvik: c.reads, selectedManagerId: c.chosen ?? '' });
    assert.equal(resolved.phase, c.phase, c.name);
    if (c.reason) assert.equal(resolved.reason, c.reason, c.name);
    if (c.manager) assert.equal(resolved.manager.orvikId, c.manager, c.name);
  }
  // The options offered are the managing candidates only.
  const two = resolveGroupInviteManager({ groupOrvikIds: ['a', 'b', 'c'], localOrviks: ['a', 'b', 'c'].map((id) => orvik(id)),
    groupReadsByOrvik: { a: read('a', 'admin', true), b: read('b', 'admin', true), c: read('c', 'member', false) } });
  assert.deepEqual(two.options.map((one) => one.orvikId), ['a', 'b']);
});

test('the picker offers peers only, by exact ids, and says why a search is empty', () => {
  const contacts = { a: { loaded: true, rows: [
    { contact_id: 'c1', name: 'Bea Ray', contact_class: 'peer' },
    { contact_id: 'c2', name: 'Phone', contact_class: 'owner_device' },
    { contact_id: 'feedback-agent', name: 'Feedback', contact_class: 'peer' },
    { contact_id: 'c3', name: 'No Class' },
    { contact_id: 'c4', name: 'Ann', contact_class: 'peer' }, // named like a member, other ids
    { contact_id: 'q-ann', name: 'Ann again', contact_class: 'peer' }, // the member's own id
    { contact_id: 'c1', name: 'Bea twice', contact_class: 'peer' },
    { contact_id: 'c5', name: 'Abe Bell', contact_class: 'peer' },
    { contact_id: 'c6', name: 'Eve Ro', contact_class: 'peer' },
  ] } };
  const base = { groupId: 'g', carriers: ['a'], localOrviks: [orvik('a')], groupReadsByOrvik: { a: read('a', 'owner', true) },
    contactsByOrvik: contacts };
  const model = groupInviteManagerUiModel(base);
  assert.equal(model.line, 'Inviting as A');
  assert.equal(model.searchKey, '["g","a"]');
  assert.deepEqual(model.joining?.label, 'Invite only');
  assert.deepEqual(model.candidates.map((row) => row.contact.contact_id), ['c5', 'c4', 'c1', 'c6']);
  assert.deepEqual(Object.fromEntries(model.rows.filter((row) => row.excluded).map((row) => [row.contact.name, row.excluded])), {
    Phone: 'not_invitable', Feedback: 'not_invitable', 'No Class': 'not_invitable', 'Ann again': 'existing_member',
    'Bea twice': 'duplicate_contact',
  });
  assert.deepEqual(model.candidates[0].command, { orvikId: 'a', groupId: 'g', contactId: 'c5' });
  // A term that starts with the query comes before one that only contains it.
  assert.deepEqual(groupInviteManagerUiModel({ ...base, query: 'E' }).candidates.map((row) => row.contact.contact_id),
    ['c6', 'c5', 'c1']);
  assert.equal(groupInviteManagerUiModel({ ...base, query: 'zed' }).message, 'No eligible contacts match “zed”.');
  const busy = groupInviteManagerUiModel({ ...base, busyContactId: 'c1' });
  assert.deepEqual(busy.candidates.map((row) => [row.action.label, row.action.disabled]),
    [['Invite', true], ['Invite', true], ['Inviting…', true], ['Invite', true]]);
  assert.equal(groupInviteManagerUiModel({ ...base, contactsByOrvik: { a: { loaded: true, error: 'x', rows: [] } } }).message,
    "Couldn't read A's contacts just now.");
  assert.equal(groupInviteManagerUiModel({ ...base, contactsByOrvik: {} }).message, "Reading A's contacts…");
  assert.equal(groupInviteManagerUiModel({ ...base, groupId: ' ' }).message, "This group isn't available just now.");
  const blocked = groupInviteManagerUiModel({ ...base, groupReadsByOrvik: { a: read('a', 'admin', false) } });
  assert.equal(blocked.blocked, true);
  assert.equal(blocked.line, 'The current group roles do not agree, so inviting is unavailable.');
  assert.equal(blocked.searchPlaceholder, 'Search contacts');
  assert.deepEqual([groupJoiningView('open')?.label, groupJoiningView('request')?.label, groupJoiningView('toString')],
    ['Invites only on this build', 'Invites only', null]);
});

test('a sender is named by the member whose exact id it is, under any spelling of the id or the name', () => {
  const cases = [
    { member: { quillmere_id: 'S1', display_name: 'Ada' }, name: 'Ada' },
    { member: { quillmereId: 'S1', display_name: 'Ada' }, name: 'Ada' },
    { member: { contact_id: 'S1', display_name: 'Ada' }, name: 'Ada' },
    { member: { contactId: 'S1', display_name: 'Ada' }, name: 'Ada' },
    { member: { local_contact_id: 'S1', display_name: 'Ada' }, name: 'Ada' },
    { member: { localContactId: ' S1 ', displayName: ' Ada ' }, name: 'Ada' },
    { member: { contact_id: 'S1', display_name: '', displayName: 'Ada' }, name: 'Ada' },
    { member: { contact_id: 'S1', display_name: '  ' }, name: 'Cy' },
    { member: { contact_id: 'S2', display_name: 'Bo' }, name: 'Cy' },
    { member: { display_name: 'S1' }, name: 'Cy' },
  ];
  for (const { member, name } of cases) {
    assert.equal(groupSenderName({ senderId: 'S1', members: [member], contactName: 'Cy' }), name, JSON.stringify(member));
  }
  assert.equal(groupSenderName({ senderId: 'S1', members: [{ contact_id: 'S2', display_name: 'Bo' }] }), GROUP_SENDER_FALLBACK);
});

test('invitation words and the people not yet joined', () => {
  const cases = [
    [{ state: 'pending' }, {}, ['Pending', 'The invitation is queued.', true]],
    [{ state: 'awaiting_acceptance', displayName: 'Bea' }, {}, ['Waiting for Bea', "They'll join automatically once their device accepts the invitation.", true]],
    [{ state: 'expired', reason: 'They declined politely.' }, { canAct: false }, ['Retry', 'They declined politely.', true]],
    [{ state: 'failed' }, { canAct: false }, ['Retry', "That invitation didn't go through.", true]],
    [{ state: 'failed' }, {}, ['Retry', "That invitation didn't go through. Try again.", false]],
    [{ state: 'pending' }, { inRoster: true, contactName: 'Bo' }, ['Added', 'Bo is in this room.', true]],
    [{ state: '' }, { busy: true }, ['Inviting…', '', true]],
  ];
  for (const [invitation, options, [label, detail, disabled]] of cases) {
    const view = groupInvitationView(invitation, options);
    assert.deepEqual([view.label, view.detail, view.disabled], [label, detail, disabled], JSON.stringify(invitation));
  }
  const invitations = normalizeGroupInvitations([
    { contact_id: 'c1', display_name: 'Bea', state: 'failed', updated_at: 10 },
    { contact_id: 'c1', display_name: 'Bea', state: 'pending', updated_at: 20 },
    { contact_id: 'c2', display_name: 'Cy', state: 'failed', updated_at: 5 },
    { contact_id: 'c3', display_name: 'Di', state: 'accepted' },
    { contact_id: 'q-ann', state: 'pending' },
    { contact_id: 'c4', state: 'weird' },
  ]);
  const rows = groupPendingInvitationRows(invitations, [{ quillmere_id: 'q-ann' }], new Set());
  assert.deepEqual(rows.map((row) => [row.displayName, row.statusLabel, row.detail, row.canAct]), [
    ['Cy', 'Needs attention', "That invitation didn't go through.", false],
    ['Bea', 'Pending', 'The invitation is queued.', false],
  ]);
  assert.equal(groupPendingInvitationRows(invitations, [], ['c2'])[0].canAct, true);

  const result = groupInviteResultView({ status: 'sent', result: { invitation_state: 'awaiting_owner', note: 'Queued at the owner.' } },
    { members: [], invitations: [] }, { contact_id: 'c9', name: 'Ed' });
  assert.deepEqual([result.label, result.detail], ['Waiting for owner', 'Queued at the owner.']);
  const durable = groupInviteResultView({ invitation_state: 'pending' },
    { members: [], invitations: normalizeGroupInvitations([{ contact_id: 'c9', state: 'failed', updated_at: 3 }]) },
    { contact_id: 'c9', name: 'Ed' });
  assert.equal(durable.tone, 'retry');
});

const view = (metadata) => readGroupMetadata({ metadata });

test('names and announcements are checked as the daemon checks them', () => {
  const limited = view({ name: 'Plans', can_edit: true, your_role: 'owner', name_max_characters: 64, announcement_max_characters: 10 });
  const astral = '😀'.repeat(64);
  const cases = [
    [normalizeGroupNameInput('\uFEFFPlans', limited), 'That group name contains characters that could make it look like a different group. Try a simpler name.'],
    [normalizeGroupNameInput(astral, limited), ''],
    [normalizeGroupNameInput(`${astral}😀`, limited), 'Group names can be up to 64 characters.'],
    [normalizeGroupNameInput('  \u00A0 ', limited), 'Give the group a name before saving.'],
    [normalizeGroupNameInput('a\nb', limited), 'A group name has to be a single line of text.'],
    [normalizeGroupNameInput('Team\u200Dmates', limited), ''],
    [normalizeAnnouncementInput('tab\there', limited), 'Remove the special formatting characters from the announcement and try again.'],
    [normalizeAnnouncementInput('one\ntwo', limited), ''],
    [normalizeAnnouncementInput('a\u202Eb', limited), 'That announcement contains characters that can hide or reverse text. Try plain text instead.'],
    [normalizeAnnouncementInput('eleven char', limited), 'Announcements can be up to 10 characters.'],
    [normalizeAnnouncementInput('  ', limited), 'Write the announcement, or use Clear announcement to take it down.'],
  ];
  for (const [result, error] of cases) assert.equal(result.error, error);
  assert.equal(normalizeGroupNameInput(' Plans ', limited).value, 'Plans');

  const editor = openGroupMetadataEditor(limited, 'name');
  assert.equal(groupMetadataEditorSubmission(editor, limited).reason, 'Nothing has changed yet.');
  const typed = groupMetadataEditorTyped(editor, 'New plans');
  assert.equal(groupMetadataEditorSubmission(typed, limited).submittable, true);
  assert.equal(groupMetadataEditorCount(groupMetadataEditorTyped(editor, astral), limited).label, '64/64');
  const moved = view({ name: 'Plans', can_edit: true, your_role: 'owner', revision: 3 });
  assert.deepEqual(groupMetadataStaleness(editor.openedAtRevision, moved).stale, true);
  assert.equal(groupMetadataEditorSubmission(typed, view({ your_role: 'member', can_edit: false })).reason,
    "Only the room's owner or an admin can change the name and announcement.");
});

test('the shared details read, fail closed, and an acceptance waiting for the owner is not a save', () => {
  const none = readGroupMetadata({ join_mode: 'open' });
  assert.equal(groupAnnouncementEmptyLine(none), "This room's shared details can't be read right now.");
  assert.equal(showsGroupMetadataDoors(none), false);
  assert.equal(groupMetadataEditability(none).canEdit, false);
  assert.equal(groupAnnouncementEmptyLine(view({ announcement_state: 'cleared' })), 'The announcement was taken down.');
  assert.equal(groupMetadataLastChangeLine(view({ last_change: { kind: 'name', by_name: 'Ann', by: 'id-1' } })), 'Ann renamed this room.');
  const cases = [
    [{ state: 'applied', recipients: 0 }, 'done', 'Saved.'],
    [{ result: { state: 'applied', recipients: 1 } }, 'done', 'Saved. The other member will see it next.'],
    [{ state: 'applied', recipients: 4 }, 'done', 'Saved. All 4 other members will see it next.'],
    [{ state: 'awaiting_owner', recipients: 2 }, 'awaiting_owner', "Sent to the room's owner. It appears here once they accept it."],
    [{ state: 'Applied' }, 'editing', "The room didn't confirm the change. Nothing was saved — try again."],
  ];
  const editor = openGroupMetadataEditor(view({ name: 'x' }), 'name');
  for (const [answer, phase, line] of cases) {
    const next = groupMetadataEditorAnswered(editor, readGroupMetadataAcceptance(answer));
    assert.equal(next.phase, phase);
    assert.equal(next.line || next.error, line);
  }
});

test('only a room owner of this computer may disband, and only proof settles the card', () => {
  const reads = { a: { loaded: true, members: [{ is_self: true, role: 'Admin ' }] },
    b: { loaded: true, members: [{ is_self: true, role: ' OWNER' }] } };
  assert.deepEqual(groupDisbandAuthority({ carriers: ['a', 'b'], readsByOrvik: reads }), { orvikId: 'b' });
  assert.equal(groupDisbandAuthority({ carriers: ['a', 'b'], readsByOrvik: reads, disbanded: true }), null);
  assert.equal(groupDisbandAuthority({ carriers: ['b'], readsByOrvik: { b: { ...reads.b, error: 'x' } } }), null);

  const opening = groupDisbandOpening('b', 'g');
  assert.equal(groupDisbandPending(opening, { pending_confirmation_id: 'p' }).error, 'That confirmation could not be opened. Try again.');
  const pending = groupDisbandPending(opening, { pending_confirmation_id: 'p', consequences: 'Ends it.', expires_at_unix: 1000.7 });
  assert.equal(pending.expiresAt, 1000);
  const card = groupDisbandCard(pending);
  assert.deepEqual(cardButtons(card, { nowMs: 999_000 }).map((button) => button.label), ['Just this time', 'Cancel']);
  assert.deepEqual(cardButtons(card, { busy: true, nowMs: 999_000 }).map((button) => [button.label, button.disabled]),
    [['Working…', true], ['Cancel', true]]);
  assert.deepEqual(cardButtons(card, { nowMs: 1_000_000 }), []);
  assert.equal(cardReceipt(card, 999_000), null);
  assert.equal(cardReceipt(card, 1_000_000).label, 'This expired before anyone answered.');
  const outcomes = [
    [{ status: 'disbanded', history_preserved: true }, 'You approved this.', 'This group was disbanded. Its history is still available.'],
    [{ status: 'cancelled' }, 'Nothing changed. The group is still active.', ''],
  ];
  for (const [payload, label, message] of outcomes) {
    const receipt = cardReceipt(groupDisbandCard(groupDisbandSettled(pending, payload)), 0);
    assert.deepEqual([receipt.label, receipt.message], [label, message]);
  }
  assert.equal(groupDisbandSettled(pending, { status: 'disbanded', history_preserved: 'yes' }).phase, 'error');
  assert.equal(cardReceipt({ open: false }, 0).label, '');
});
