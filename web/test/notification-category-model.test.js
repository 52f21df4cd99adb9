// The notification gate as a table: categories, room levels, mutes, the
// conversation on screen and the owner active elsewhere, first rule wins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  categorizeNotificationClass, conversationKey, decideNotificationEvent,
} from '../src/core/notification-category-model.js';

const room = { conversation_kind: 'group', conversation_id: 'g:g1' };
const contact = { conversation_kind: 'contact', conversation_id: 'c:o1:p1' };
const screen = (key, focused = true) => ({ surface: { focused, open_conversation_key: key } });

test('the gate decides each event by the first rule that applies', () => {
  const cases = [
    ['a group message, no stored level, no mention', { id: 'x', class: 'Message ', ...room }, {}, 'not_a_mention'],
    ['a group message mentioning this orvik', { id: 'x', class: 'message', ...room, is_mention: true }, {}, 'push'],
    ['a mention given as a word is no mention', { id: 'x', class: 'message', ...room, is_mention: 'true' }, {}, 'not_a_mention'],
    ['a message in a muted room', { id: 'x', class: 'message', ...room, is_mention: true },
      { group_modes: { 'g:g1': 'mute' } }, 'muted_room'],
    ['an approval in a muted room', { id: 'x', class: 'clearance', ...room }, { group_modes: { 'g:g1': 'mute' } }, 'muted_room'],
    ['an approval in a room at mentions', { id: 'x', class: 'clearance', ...room }, { group_modes: { 'g:g1': 'mentions' } }, 'push'],
    ['a level that is no level counts as mentions', { id: 'x', class: 'message', ...room },
      { group_modes: { 'g:g1': 'loud' } }, 'not_a_mention'],
    ['a room at all', { id: 'x', class: 'message', ...room }, { group_modes: { 'g:g1': 'all' } }, 'push'],
    ['a high security alert in a muted conversation',
      { id: 'x', class: 'security-alert', priority: 'high', ...contact }, { muted: { 'contact:c:o1:p1': true } }, 'push'],
    ['that alert while its own detail is open in a focused window',
      { id: 'x', class: 'security-alert', priority: 'high', ...contact }, screen('contact:c:o1:p1'), 'on_screen'],
    ['a brief', { id: 'x', class: 'brief', ...contact }, {}, 'quiet_category'],
    ['a journal line', { id: 'x', class: 'journal' }, {}, 'quiet_category'],
    ['an event already seen', { id: 'x', class: 'message', ...contact }, { seen: { x: true } }, 'seen'],
    ['a connect request whose line is muted through also_quieted_by',
      { id: 'x', class: 'contact-request', conversation_kind: 'request', conversation_id: 'rq:o1:r1',
        also_quieted_by: [' direct:dl:o1 ', ''] }, { muted: { 'direct:dl:o1': true } }, 'muted'],
    ['a mirror on screen is not the card being read',
      { id: 'x', class: 'contact-request', conversation_kind: 'request', conversation_id: 'rq:o1:r1',
        also_quieted_by: ['direct:dl:o1'] }, screen('direct:dl:o1'), 'push'],
    ['the open conversation in a focused window', { id: 'x', class: 'message', ...contact }, screen('contact:c:o1:p1'), 'on_screen'],
    ['the open conversation in a window without focus', { id: 'x', class: 'message', ...contact },
      screen('contact:c:o1:p1', false), 'push'],
    ['active on another device, window unfocused', { id: 'x', class: 'message', ...contact },
      { active_elsewhere: true, ...screen(null, false) }, 'active_elsewhere'],
    ['active on another device, window focused', { id: 'x', class: 'message', ...contact },
      { active_elsewhere: true, ...screen(null, true) }, 'push'],
  ];
  for (const [name, event, settings, reason] of cases) {
    const verdict = decideNotificationEvent(event, settings);
    assert.equal(verdict.reason, reason, name);
    assert.equal(verdict.push, reason === 'push', name);
  }
});

test('categories, keys and the id of an event without one', () => {
  assert.equal(categorizeNotificationClass(' Message '), 'message');
  assert.equal(categorizeNotificationClass('skill-update'), 'approval');
  assert.equal(categorizeNotificationClass('constructor'), 'quiet', 'only the table\'s own names');
  assert.equal(conversationKey('', ' id '), 'conversation:id');
  const at = (ms) => decideNotificationEvent({ class: 'message', ...contact, at_ms: ms });
  assert.equal(at(5).id, 'message:contact:c:o1:p1:5');
  assert.notEqual(at(5).id, at(6).id, 'two identical events at different times are different events');
  assert.deepEqual(decideNotificationEvent({ id: 'x', class: 'alert', ...contact }),
    { id: 'x', category: 'alert', conversation_key: 'contact:c:o1:p1', push: true, reason: 'push' });
});
