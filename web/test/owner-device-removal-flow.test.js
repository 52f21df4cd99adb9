// Unlinking phones, pure: the list answers a removal shows and in which
// order, the fence a revoked phone keeps against a late re-read, the
// confirmation words, the receipt, and the rename editor's check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ownerDeviceBatchRevokeConfirm, ownerDeviceFenceStands, ownerDeviceHomeRemovalLabel, ownerDeviceHomeScope,
  ownerDeviceListAnswer, ownerDeviceReadWins, ownerDeviceRemovalPublication, ownerDeviceRemovalReceipt, ownerDeviceRenameProblem,
  ownerDeviceRevokeConfirm, removeOwnerDevice,
} from '../src/devices/owner-device-removal-flow.js';

const phone = (id, status = 'active', extra = {}) => ({ id, name: `Phone ${id}`, status, ...extra });

test('a list answer is read at the top level first, then under data', () => {
  const top = { devices: [phone('a')], data: { devices: [phone('b')] } };
  assert.equal(ownerDeviceListAnswer(top), top);
  assert.equal(ownerDeviceListAnswer({ data: { devices: [] } }).devices.length, 0, 'an empty list is a list');
  for (const raw of [null, [], { data: { devices: {} } }, { devices: 'no' }]) assert.equal(ownerDeviceListAnswer(raw), null);
});

test('a removal answer is laid over the list on screen', () => {
  const onScreen = { devices: [phone('p1', 'active', { presence: 'online' }), phone('p2')], pairing_requests: [{ rendezvous: 'rv' }],
    active_count: 2 };
  const answer = { devices: [phone('p1', 'revoked'), phone('p3')], active_count: 1 };
  const shown = ownerDeviceRemovalPublication(onScreen, answer);
  assert.deepEqual(shown.devices.map((row) => [row.id, row.status, row.presence]), [['p1', 'revoked', 'online'], ['p3', 'active', undefined]]);
  assert.deepEqual(shown.pairing_requests, [{ rendezvous: 'rv' }], 'requests the answer leaves out stay');
  assert.equal(shown.active_count, 1);
  assert.equal(ownerDeviceRemovalPublication(null, answer), answer);
  assert.equal(ownerDeviceRemovalPublication(onScreen, null), null);
});

test('a phone the removal saw revoked stays revoked against a late re-read, counts recounted', () => {
  const fenced = { devices: [phone('p1', 'revoked', { home_revocation: { pending_on: 0, revoked_on: 2 } }), phone('p2')] };
  const late = { devices: [phone('p1'), phone('p2'), phone('p3')], active_count: 3, revoked_count: 0 };
  const held = ownerDeviceFenceStands(fenced, late);
  assert.deepEqual(held.devices.map((row) => row.status), ['revoked', 'active', 'active']);
  assert.equal(held.active_count, 2);
  assert.equal(held.revoked_count, 1);
  const bare = ownerDeviceFenceStands(fenced, { devices: [phone('p1')] });
  assert.equal('active_count' in bare, false, 'counts are never added');
  const caughtUp = { devices: [phone('p2')] };
  assert.equal(ownerDeviceFenceStands(fenced, caughtUp), caughtUp, 'a list that no longer names the phone is taken as it is');
  assert.equal(ownerDeviceReadWins(3, 4), true);
  assert.equal(ownerDeviceReadWins(4, 4), false);
});

test('removeOwnerDevice publishes the answer at once and the home re-read when it is another list', async () => {
  const cases = [
    { name: 'no orvik running: the fan-out hands the answer back', fanOut: (id, answer) => answer, published: 1 },
    { name: 'a re-read', fanOut: async () => ({ data: { devices: [phone('p2')] } }), published: 2 },
    { name: 'a failed re-read', fanOut: async () => ({ error: 'x' }), published: 1 },
  ];
  for (const c of cases) {
    const shown = [];
    const result = await removeOwnerDevice('p1', {
      revoke: async (id) => ({ data: { devices: [phone(id, 'revoked')] }, runtime_acquisition: {} }),
      fanOut: c.fanOut,
      publish: (list) => shown.push(list),
      current: () => ({ devices: [phone('p1'), phone('p2')] }),
    });
    assert.equal(shown.length, c.published, c.name);
    assert.equal(result, shown.at(-1), c.name);
  }
  const shown = [];
  await assert.rejects(removeOwnerDevice('p1', { revoke: async () => { throw new Error('refused'); },
    fanOut: async () => assert.fail('no fan-out'), publish: (list) => shown.push(list), current: () => null }), /refused/);
  assert.equal(shown.length, 0, 'a refused removal shows nothing');
});

test('confirmation words', () => {
  const cases = [
    [ownerDeviceRevokeConfirm({ name: ' Work  phone ' }, ownerDeviceHomeScope(['a', 'b', 'c'], { b: 'stopped', c: 'unknown' })),
      'Unlink this phone?', 'Work phone will lose access to all 3 ORviks on this computer. 1 of them isn\'t running right now; it will drop it the next time it starts.',
      'Unlink phone'],
    [ownerDeviceRevokeConfirm({ name: '' }, { total: 1, stopped: 0 }), 'Unlink this phone?',
      'This phone will stop approving owner actions on this computer.', 'Unlink phone'],
    [ownerDeviceRevokeConfirm({ name: 'A' }, { total: 2, stopped: 5 }), 'Unlink this phone?',
      "A will lose access to all 2 ORviks on this computer. 2 of them aren't running right now; they will drop it the next time they start.",
      'Unlink phone'],
    [ownerDeviceBatchRevokeConfirm([{ name: 'Work phone' }, { name: ' ' }, { name: 'Home phone' }], { total: 3, stopped: 0 }),
      'Unlink 2 phones?', 'These phones will lose access to all 3 ORviks on this computer.', 'Unlink 2 phones'],
    [ownerDeviceBatchRevokeConfirm([{ name: 'Work phone' }, { name: '' }], { total: 1 }), 'Unlink this phone?',
      'Work phone will stop approving owner actions on this computer.', 'Unlink phone'],
  ];
  for (const [confirm, title, body, label] of cases) {
    assert.equal(confirm.title, title);
    assert.equal(confirm.body, body);
    assert.equal(confirm.confirmLabel, label);
  }
  const long = 'A phone with a very long name that is never shortened anywhere at all';
  assert.deepEqual(ownerDeviceBatchRevokeConfirm([{ name: long }, { name: 'B' }], { total: 1 }).names, [long, 'B']);
});

test('receipts and the removed row\'s line', () => {
  const receipts = [
    [{ home_revocation: { pending_on: 2 } }, 1, 'Phone removed. Your other 2 ORviks are still catching up.'],
    [{ data: { devices: [], home_revocation: { pending_on: 1 } } }, 1, 'Phone removed. Your other ORvik is still catching up.'],
    [{ home_revocation: { pending_on: 0 }, removal_convergence: { pending_bots: 6 } }, 1, 'Phone removed.'],
    [{ removal_convergence: { pending_bots: 3 } }, 2, '2 phones removed. Your other 3 ORviks are still catching up.'],
    [null, 0, 'Phone removed.'],
  ];
  for (const [payload, count, result] of receipts) assert.equal(ownerDeviceRemovalReceipt(payload, { removedCount: count }).result, result);
  const labels = [
    [{ pending_on: 0, revoked_on: 3 }, 'Removed from this computer'],
    [{ pending_on: 1, revoked_on: 2 }, 'Removed · 1 more ORvik is still catching up'],
    [{ pending_on: 4, revoked_on: 0 }, 'Removed · 4 more ORviks are still catching up'],
    [{ pending_on: -1, revoked_on: 0 }, ''],
    [{ pending_on: 1 }, ''],
    ['x', ''],
  ];
  for (const [home, label] of labels) assert.equal(ownerDeviceHomeRemovalLabel({ home_revocation: home }), label, JSON.stringify(home));
});

test('a name is checked collapsed, counted in code points', () => {
  const cases = [
    ['', 'Type a name for this phone.'],
    ['  \t ', 'Type a name for this phone.'],
    ['a'.repeat(40), ''],
    ['a'.repeat(41), 'Use a name of 40 characters or fewer.'],
    ['😀'.repeat(40), ''],
    [`${'a'.repeat(20)}      ${'b'.repeat(19)}`, ''],
  ];
  for (const [draft, problem] of cases) assert.equal(ownerDeviceRenameProblem(draft), problem, draft);
});
