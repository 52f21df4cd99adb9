// The phone card: one verdict about an owner phone for the conversation
// surfaces, from the daemon's words for it and the measured liveness of the
// orvik's local service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ownerDeviceConversationView } from '../src/devices/owner-phone-surface-model.js';

const NOW = 1_800_000_000_000;
const ready = { device_id: 'd1', contact_id: 'c1', device_label: 'Pixel', relation: 'current', lifecycle: 'active',
  phase: 'phone_confirmed', credential_origin: 'ceremony', sendable: true };
const view = (changes, options = {}) => ownerDeviceConversationView({ ...ready, ...changes }, { now: NOW, ...options });

test('status, next step and sending follow the first case that matches', () => {
  const cases = [
    ['a ready phone', {}, {}, 'Ready to send', 'Messages may wait here until this phone reconnects.', true, 'open_conversation'],
    ['sendable but nobody scanned yet', { phase: 'home_prepared' }, {}, 'Waiting for this phone to scan',
      'Scan the pairing code shown on this computer.', false, 'open_authorized_devices'],
    ['the home channel still connecting', { phase: ' Home_Prepared ', credential_origin: 'channel' }, {},
      'Pairing your phone…', 'Keep Quillmere open on your phone while pairing finishes.', false, 'open_conversation'],
    ['pending pairing', { lifecycle: 'pending', sendable: false }, {}, 'Pairing your phone…',
      'Keep Quillmere open on your phone while pairing finishes.', false, 'open_authorized_devices'],
    ['local service measured stopped', {}, { localServiceRunning: false }, 'Not sending',
      "Quillmere isn't running on this computer right now, so nothing can go out. Open Settings to start it again.", true,
      'open_authorized_devices'],
    ['liveness nobody measured', {}, { localServiceRunning: null }, 'Ready to send',
      'Messages may wait here until this phone reconnects.', true, 'open_conversation'],
    ['a minted code the phone has not confirmed', { credential_origin: 'mint', phase: 'legacy' }, {}, 'Ready to send',
      "This phone hasn't confirmed the last code made for it. You can confirm it from Linked devices.", true,
      'open_conversation'],
    ['a channel credential of an old pairing', { credential_origin: 'channel', phase: 'legacy' }, {}, 'Ready to send',
      'Messages may wait here until this phone reconnects.', true, 'open_conversation'],
    ['removed, whatever else it says', { lifecycle: 'Revoked', relation: 'conflict' }, {}, 'Removed',
      'This phone was removed. Its history stays here, but new messages are disabled.', false, 'open_authorized_devices'],
    ['a conflict', { relation: 'conflict' }, {}, 'Needs attention', "Messaging isn't ready.", false, 'open_authorized_devices'],
    ['suspended', { lifecycle: 'suspended' }, {}, 'Unavailable', "Messaging isn't ready.", false, 'open_authorized_devices'],
    ['current and active, not sendable', { sendable: 'true' }, {}, 'Needs attention', "Messaging isn't ready.", false,
      'open_authorized_devices'],
    ['words this page does not know', { relation: 'sibling', lifecycle: 'dormant' }, {}, 'Not available',
      "Messaging isn't ready.", false, 'open_authorized_devices'],
  ];
  for (const [what, changes, options, status, nextStep, canSend, kind] of cases) {
    const card = view(changes, options);
    assert.equal(card.status, status, what);
    assert.equal(card.nextStep, nextStep, what);
    assert.equal(card.canSend, canSend, what);
    assert.equal(card.primaryAction.kind, kind, what);
  }
  assert.equal(view({ lifecycle: 'pending', sendable: false }).primaryAction.label, 'View pairing progress');
});

test('label with its suffix, words read trimmed and lower-cased, last heard', () => {
  const card = view({ device_label: '  Work \n phone ', stable_suffix: 'x-9f-3a2b', relation: ' CURRENT ',
    lifecycle: 'Active', last_heard_at: NOW / 1000 - 7200 });
  assert.equal(card.label, 'Work phone · 3A2B');
  assert.equal(card.relation, 'current');
  assert.equal(card.lifecycle, 'active');
  assert.equal(card.lastHeard, 'Last heard 2h ago');
  assert.deepEqual({ ...card.primaryAction }, { kind: 'open_conversation', label: 'Open conversation', deviceId: 'd1',
    contactId: 'c1' });
  assert.ok(Object.isFrozen(card) && Object.isFrozen(card.primaryAction));

  const bare = ownerDeviceConversationView({ id: 'd2' }, { now: NOW });
  assert.equal(bare.label, 'Owner phone');
  assert.equal(bare.deviceId, 'd2');
  assert.equal(bare.relation, 'unknown');
  assert.equal(bare.lifecycle, 'unknown');
  assert.equal(bare.lastHeard, 'Last heard time unavailable');
  assert.equal(view({}, { localServiceRunning: false }).lastHeard, "Quillmere hasn't been listening on this computer");
  assert.equal(view({}, { localServiceRunning: false }).localServiceStopped, true);
  assert.equal(ownerDeviceConversationView(null).status, 'Not available');
});
