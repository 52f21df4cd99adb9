// Rooms invited to: one row per room whichever orvik's copy came first, the
// member list winning over an invitation, the expiry words, the filters and
// an invited device's members notice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  groupInvitationExpiryPhrase, groupInvitedRows, groupMembershipNotice, groupMembershipState,
} from '../src/groups/group-invited-rows-model.js';

const now = 1_700_000_000;
const live = { group_id: 'g1', name: 'Plans', membership_state: 'invited', invited_by: 'Ann', expires_at: now + 90_000 };
const ended = { group_id: 'g1', name: 'Plans', membership_state: 'invitation_expired', invited_by: 'Cy' };

test('one room invited to two orviks, one ended, gives one live row either way round', () => {
  for (const sources of [
    [{ orvikId: 'o1', invitedGroups: [ended] }, { orvikId: 'o2', invitedGroups: [live] }],
    [{ orvikId: 'o2', invitedGroups: [live] }, { orvikId: 'o1', invitedGroups: [ended] }],
  ]) {
    const rows = groupInvitedRows(sources, { nowSecs: now });
    assert.equal(rows.length, 1);
    assert.equal(rows[0].key, 'invited:g1');
    assert.equal(rows[0].expired, false);
    assert.equal(rows[0].invitedByLine, 'Invited by Ann');
    assert.equal(rows[0].statusLine, 'Waiting for their device to confirm · expires in 1 day');
    assert.deepEqual([...rows[0].myBots].sort(), ['o1', 'o2']);
  }
});

test('expiry words', () => {
  const cases = [
    [90_000, 'expires in 1 day'], [2 * 86_400, 'expires in 2 days'], [3_600, 'expires in 1 hour'],
    [7_300, 'expires in 2 hours'], [3_599, 'expires soon'], [0, ''], [-5, ''],
  ];
  for (const [left, want] of cases) assert.equal(groupInvitationExpiryPhrase(now + left, now), want, String(left));
  assert.equal(groupInvitationExpiryPhrase(0, now), '');
  assert.equal(groupInvitationExpiryPhrase(now + 10, 0), '');
});

test('rows that are memberships, rows without ids and filtered rows are left out', () => {
  const sources = [
    { orvikId: 'o1', invitedGroups: [
      { group_id: 'm', name: 'Already in', membership_state: 'invited' },
      { group_id: 'x', name: 'Says member', membership_state: 'member' },
      { name: 'No id' },
      { group_id: 'u', name: 'Unknown word', membership_state: 'pondering' },
      { group_id: 'p', name: 'Past', expires_at: now - 1 },
      { group_id: 'e', name: 'Aardvark', membership_state: 'invitation_expired' },
    ] },
    { orvikId: 'o2', invitedGroups: [{ group_id: 'b', name: 'Book club' }] },
  ];
  const rows = groupInvitedRows(sources, { memberGroupIds: ['m'], nowSecs: now });
  assert.deepEqual(rows.map((r) => r.groupId), ['b', 'p', 'u', 'e']);
  assert.equal(rows.find((r) => r.groupId === 'p').statusLine, "Waiting for the group owner's device to confirm");
  assert.equal(rows.find((r) => r.groupId === 'u').state, 'invited');
  const gone = rows.find((r) => r.groupId === 'e');
  assert.equal(gone.statusLine, 'That invitation ended before you could join');
  assert.equal(gone.invitedByLine, "You've been invited");

  assert.deepEqual(groupInvitedRows(sources, { selectedOrvikIds: ['o2'], nowSecs: now }).map((r) => r.groupId), ['b']);
  assert.deepEqual(groupInvitedRows(sources, { search: 'BOOK', nowSecs: now }).map((r) => r.groupId), ['b']);
  assert.equal(groupMembershipState({}, 'member'), 'member');
  assert.equal(groupMembershipState({ membership_state: ' Invited ' }, 'member'), 'invited');
});

test('an invited device is told why there is no roster', () => {
  const cases = [
    [{ membership_state: 'invited' }, "This room opens once the group owner's device confirms, and its members are listed then."],
    [{ membership_state: 'invitation_expired' }, 'That invitation ended before you could join, so there is no member list to show.'],
    [{ membership_state: 'someday', membership_message: 'Hold on.' }, 'Hold on.'],
    [{ membership_state: 'member' }, null],
    [{ membership_state: '', membership_message: '' }, null],
  ];
  for (const [entry, want] of cases) assert.equal(groupMembershipNotice(entry)?.message ?? null, want, JSON.stringify(entry));
  assert.equal(groupMembershipNotice({ membership_state: 'someday' }).state, 'someday');
});

test("a room's shared details: an absent block is unreadable, an unknown state still shows its text", async () => {
  const { readGroupMetadata, hasGroupAnnouncement } = await import('../src/groups/group-metadata-model.js');
  const cases = [
    [null, false, false],
    [{ join_mode: 'open' }, false, false],
    [{ metadata: { announcement: 'x', announcement_state: 'cleared' } }, true, false],
    [{ settings: { metadata: { announcement: 'Read me', announcement_state: 'set' } } }, true, true],
    [{ metadata: { announcement: ' hi ', announcement_state: 'pinned' } }, true, true],
    [{ metadata: { announcement: '  ', announcement_state: 'pinned' } }, true, false],
  ];
  for (const [settings, ok, has] of cases) {
    const view = readGroupMetadata(settings);
    assert.equal(view.ok, ok, JSON.stringify(settings));
    assert.equal(hasGroupAnnouncement(view), has, JSON.stringify(settings));
  }
  const view = readGroupMetadata({ metadata: { can_edit: 'true', your_role: 'Admin', revision: -3 } });
  assert.deepEqual([view.canEdit, view.yourRole, view.revision], [false, 'admin', 0]);
});
