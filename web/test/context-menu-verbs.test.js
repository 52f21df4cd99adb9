// The verbs of the Chats menus: which items each row and message kind
// offers, in what order, which are greyed and why, and the snapshot outcome
// of an explicit Mark as read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  contextMenuFor, contactNoteVerb, MESSAGE_ATTACHMENT_KINDS, readExactSnapshotOutcome, READ_EXACT_MENU_COPY,
} from '../src/frame/context-menu-model.js';
import { JSDOM } from 'jsdom';
import { chatMenuRows } from '../src/conversations/chat-menu.js';

const ids = (items) => items.map((entry) => entry.id);
const byId = (items, id) => items.find((entry) => entry.id === id);

test('list rows offer their own verbs per kind, in order', () => {
  const cases = [
    [{ kind: 'direct', owner_unread_count: 0 }, ['mute', 'contacts', 'activity', 'always-allowed']],
    [{ kind: 'request', owner_unread_count: 0 }, ['pin']],
    [{ kind: 'request', owner_unread_count: 2 }, ['pin', 'mark-as-read']],
    [{ kind: 'contact', can_collaborate: true, owner_unread_count: 1 },
      ['pin', 'collaborate', 'mark-as-read', 'mute', 'edit-contact-name', 'edit-contact-note', 'remove-contact']],
    [{ kind: 'group', group_invite_phase: 'ready', group_metadata: { showsDoors: true, canEdit: true } },
      ['info', 'add-members', 'pin', 'mute', 'group-name', 'group-announcement', 'remove-group']],
    [{ kind: 'group', group_disbanded: true, group_invite_phase: 'ready', group_metadata: { showsDoors: true } },
      ['info', 'pin', 'mute', 'remove-group']],
    [{ kind: 'group', group_invite_phase: 'forbidden' }, ['info', 'pin', 'mute', 'remove-group']],
    [{ kind: 'archive', owner_unread_count: 3 }, []],
    [{ kind: 'constructor' }, []],
  ];
  for (const [target, expected] of cases) {
    assert.deepEqual(ids(contextMenuFor('list-row', target)), expected, JSON.stringify(target));
  }
  assert.deepEqual(contextMenuFor('bubble', { kind: 'contact' }), []);
  assert.deepEqual(contextMenuFor(undefined), []);
});

test('greyed list verbs say why, and settled words name the row', () => {
  const upgrade = byId(contextMenuFor('list-row', { kind: 'contact', owner_unread_count: 1, read_exact: 'upgrade_required' }), 'mark-as-read');
  assert.equal(upgrade.enabled, false);
  assert.equal(upgrade.reason, READ_EXACT_MENU_COPY.upgrade);
  const exact = byId(contextMenuFor('list-row', { kind: 'group', owner_unread_count: 1, read_exact: 'exact' }), 'mark-as-read');
  assert.equal(exact.explicit_snapshot, true);
  assert.equal(exact.settled_copy, 'Marked as read.');

  const loading = byId(contextMenuFor('list-row', { kind: 'group', group_invite_phase: 'loading', group_invite_reason: '  ' }), 'add-members');
  assert.deepEqual([loading.enabled, loading.reason], [false, "Couldn't check who can invite people just now."]);
  const locked = contextMenuFor('list-row', { kind: 'group', group_metadata: { showsDoors: true, canEdit: false, reason: 'Only the owner can.', hasAnnouncement: true } });
  assert.deepEqual(['group-name', 'group-announcement'].map((id) => [byId(locked, id).label, byId(locked, id).enabled, byId(locked, id).reason]),
    [['Edit group name', false, 'Only the owner can.'], ['Edit group announcement', false, 'Only the owner can.']]);

  const room = byId(contextMenuFor('list-row', { kind: 'group', display_name: ' Atelier ' }), 'remove-group');
  assert.equal(room.danger, true);
  assert.equal(room.dialog.title, 'Remove Atelier from your list?');
  assert.equal(room.dialog.confirm_label, 'Remove from my list');
  assert.equal(room.settled_copy, 'Atelier is off your list. It stays removed; find it again under Removed rooms.');
  assert.equal(room.confirm_required, undefined);

  const direct = byId(contextMenuFor('list-row', { kind: 'direct', display_name: 'Kit' }), 'mute');
  assert.match(direct.settled_copy, /Kit's approvals and alerts/);
  for (const name of ['A$&B', "$'", '$`', '$$1']) {
    const named = byId(contextMenuFor('list-row', { kind: 'direct', display_name: name }), 'mute');
    assert.ok(named.settled_copy.includes(`; ${name}'s approvals and alerts stop`), name);
  }
  const mutedGroup = byId(contextMenuFor('list-row', { kind: 'group', group_notification_mode: ' MUTE ' }), 'mute');
  assert.equal(mutedGroup.label, 'Unmute');

  const sa = byId(contextMenuFor('list-row', { kind: 'contact', is_service_account: true }), 'remove-contact');
  assert.equal(sa.settled_copy, "This contact removed — it won't come back unless you add it again.");
  const note = byId(contextMenuFor('list-row', { kind: 'contact', has_note: true }), 'edit-contact-note');
  assert.equal(note.label, 'Edit private note');
  assert.equal(contactNoteVerb('true'), 'Add a private note');
});

test('message menus grey the text verbs of a card with the reason naming it', () => {
  const cases = [
    [{}, ['reply', 'copy-text', 'forward', 'select', 'delete'], []],
    [{ attachment_kind: ' FILE ', has_text: true }, ['reply', 'copy-text', 'forward', 'select', 'delete'],
      ['reply', 'copy-text', 'forward']],
    [{ attachment_kind: 'card', can_collaborate: true }, ['reply', 'copy-text', 'forward', 'collaborate', 'select', 'delete'],
      ['reply', 'copy-text', 'forward', 'collaborate']],
    [{ phone_bubble: true }, ['copy-text', 'forward', 'select', 'delete'], []],
    [{ reply_on_phone: 'Pixel', cancel_task: 'withdraw' }, ['reply-on-phone', 'copy-text', 'forward', 'select', 'delete', 'cancel-task'], []],
    [{ has_text: false, cancel_task: 'other' }, ['reply', 'copy-text', 'forward', 'select', 'delete'], ['reply', 'copy-text', 'forward']],
  ];
  for (const [target, expected, greyed] of cases) {
    const items = contextMenuFor('message', target);
    assert.deepEqual(ids(items), expected, JSON.stringify(target));
    assert.deepEqual(items.filter((entry) => !entry.enabled).map((entry) => entry.id), greyed, JSON.stringify(target));
  }
  const file = contextMenuFor('message', { attachment_kind: 'file' });
  for (const id of ['reply', 'copy-text', 'forward']) assert.match(byId(file, id).reason, / — this row is a file\.$/);
  assert.equal(byId(contextMenuFor('message', { attachment_kind: 'card' }), 'copy-text').reason,
    "There's nothing written here to copy — this row is a shared item.");
  // The kinds a card may name, each its own noun; any other word, the language's own included, a shared item.
  assert.deepEqual(MESSAGE_ATTACHMENT_KINDS, ['file', 'skill', 'attachment']);
  for (const [kind, noun] of [['file', 'file'], ['skill', 'skill'], ['attachment', 'shared item'], ['photo', 'shared item'],
    ['constructor', 'shared item'], ['toString', 'shared item'], ['__proto__', 'shared item']]) {
    assert.equal(byId(contextMenuFor('message', { attachment_kind: kind }), 'copy-text').reason,
      `There's nothing written here to copy — this row is a ${noun}.`, kind);
  }
  assert.equal(byId(contextMenuFor('message', { has_text: false }), 'forward').reason,
    "There's nothing written here to pass along — a file or skill travels from its own card.");
  assert.equal(byId(contextMenuFor('message', { reply_on_phone: ' Pixel ' }), 'reply-on-phone').label, 'Reply on Pixel');
  assert.equal(byId(file, 'copy-text').settled_copy, undefined);
  assert.equal(byId(contextMenuFor('message', {}), 'copy-text').settled_copy, 'Copied.');
  assert.equal(byId(contextMenuFor('message', { cancel_task: 'send_cancel_message' }), 'cancel-task').label, 'Send cancel message');
});

test('Direct line bubbles: a task order offers its cancel verb last, a phone\'s message answers on that phone', () => {
  const cases = [
    { target: { cancel_task: 'withdraw' }, labels: ['Reply', 'Copy', 'Forward…', 'Select', 'Remove from this device',
      'Withdraw'], attrs: ['data-cv-msgreply', 'data-cv-msgcopy', 'data-cv-msgforward', 'data-cv-msgselect',
      'data-cv-msgdelete', 'data-cv-msgcanceltask'] },
    { target: { cancel_task: 'send_cancel_message', has_text: true }, labels: ['Reply', 'Copy', 'Forward…', 'Select',
      'Remove from this device', 'Send cancel message'] },
    { target: { cancel_task: ' withdraw ' }, labels: ['Reply', 'Copy', 'Forward…', 'Select', 'Remove from this device'] },
    { target: { reply_on_phone: '  ' }, labels: ['Reply', 'Copy', 'Forward…', 'Select', 'Remove from this device'] },
    { target: { reply_on_phone: ' Ana\'s phone ', phone_bubble: true }, labels: ['Reply on Ana\'s phone', 'Copy',
      'Forward…', 'Select', 'Remove from this device'], attrs: ['data-cv-msgreplyphone', 'data-cv-msgcopy',
      'data-cv-msgforward', 'data-cv-msgselect', 'data-cv-msgdelete'] },
  ];
  for (const { target, labels, attrs } of cases) {
    const items = contextMenuFor('message', target);
    assert.deepEqual(items.map((entry) => entry.label), labels, JSON.stringify(target));
    assert.ok(items.every((entry) => entry.enabled), JSON.stringify(target));
    if (!attrs) continue;
    // Every verb is drawn with the attribute of its handler, carrying the message key.
    const holder = new JSDOM('').window.document.createElement('div');
    holder.innerHTML = chatMenuRows('message', items, 'dl:o1:n7');
    const drawn = Array.from(holder.querySelectorAll('[role="menuitem"]'));
    assert.deepEqual(drawn.map((button) => button.textContent), labels, JSON.stringify(target));
    assert.deepEqual(drawn.map((button) => attrs.find((attr) => button.getAttribute(attr) === 'dl:o1:n7')), attrs);
  }
  const cancel = byId(contextMenuFor('message', { cancel_task: 'withdraw' }), 'cancel-task');
  assert.equal(cancel.danger, true);
  assert.equal(cancel.settled_copy, undefined);
});

test('an explicit snapshot mark settles green only when every page applied', () => {
  const cases = [
    [{ upgrade: true, pages: [{ status: 'applied' }] }, 'amber', 'upgrade', false],
    [{ pages: [{ status: 'applied' }, { status: 'applied' }] }, 'green', 'applied', true],
    [{ pages: [{ status: 'applied' }, { status: 'refused' }] }, 'amber', 'partial', false],
    [{ created: false, pages: [{ status: 'applied' }] }, 'amber', 'partial', false],
    [{ created: false, pages: [] }, 'amber', 'changed', false],
    [{ pages: [{ status: 'refused', action: 'refresh_fence' }] }, 'amber', 'changed', false],
    [{ pages: [] }, 'amber', 'failed', false],
    [{ pages: 'x' }, 'amber', 'failed', false],
  ];
  for (const [input, tone, key, complete] of cases) {
    assert.deepEqual(readExactSnapshotOutcome(input), { tone, copy: READ_EXACT_MENU_COPY[key], complete }, JSON.stringify(input));
  }
  assert.equal(readExactSnapshotOutcome().copy, 'Nothing was marked as read. Try again.');
});
