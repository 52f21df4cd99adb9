// The notification gate's group levels as a table: a room on Mute alerts
// for nothing, on Mentions only for a message that mentions one of the
// owner's orviks, on All for anything; an unknown level counts as Mentions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { groupNotificationMode, groupNotificationSuppression } from '../src/notify/notification-category-model.js';

test('group levels decide which room events may alert', () => {
  const modes = { 'g:a': 'all', 'g:m': 'mute', 'g:n': 'mentions', 'g:odd': 'loud' };
  const cases = [
    [{ groupKey: 'g:a', kind: 'group_message' }, ''],
    [{ groupKey: 'g:m', kind: 'group_message', mentionsOwnOrvik: true }, 'muted_room'],
    [{ groupKey: 'g:m', kind: 'group_invitation' }, 'muted_room'],
    [{ groupKey: 'g:n', kind: 'group_message' }, 'not_a_mention'],
    [{ groupKey: 'g:n', kind: 'group_message', mentionsOwnOrvik: true }, ''],
    [{ groupKey: 'g:n', kind: 'group_invitation' }, ''],
    [{ groupKey: 'g:odd', kind: 'group_message' }, 'not_a_mention'],
    [{ groupKey: 'g:none', kind: 'group_message' }, 'not_a_mention'],
    [{ kind: 'contact_message' }, ''],
  ];
  for (const [event, want] of cases) {
    assert.equal(groupNotificationSuppression(event, { group_modes: modes }), want, JSON.stringify(event));
  }
  assert.equal(groupNotificationMode(null, 'g:a'), 'mentions');
});
