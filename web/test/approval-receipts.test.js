// Approval cards as the Direct line reads them: the keys, the two axes of a
// receipt, retention, phone answers joined by exact pending id, and the
// owner's phones: which need the owner, the key "Not now" keeps, and where a
// phone's message stands against a note of the same second.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cardButtons, cardFromNote, cardReceipt, createPendingApprovals, partitionCards, pendingCardCount,
} from '../src/core/approval-card-model.js';
import {
  isPhoneDecisionReceiptRow, phoneDecisionForCard, phoneDecisionReceipt, phoneDecisionReceipts, phoneDecisionTone, unattachedPhoneDecisions,
} from '../src/focus/phone-decision-receipt.js';
import {
  directLinePhoneHasProblem, directLinePhoneProblemCopy, directLinePhoneProblemKey, mergeDirectLineStream,
} from '../src/focus/direct-line-model.js';
import { flattenOwnerLines, chooseFocusBot } from '../src/focus/s5-model.js';
import { ownerPhoneProblemCards } from '../src/devices/owner-phone-surface-model.js';

const NOW = 1_700_000_000_000;
const note = (confirmation, extra = {}) => ({ note_id: 'n1', created_at: 1_699_999_000, body: 'Will send the report.',
  confirmation: { pending_id: ' p1 ', ...confirmation }, ...extra });

test('a card is built only from a confirmation with a pending id, and offers Always only when told', () => {
  assert.equal(cardFromNote({ body: 'x' }), null);
  assert.equal(cardFromNote({ confirmation: { pending_id: '  ' } }), null);
  const card = cardFromNote(note({ open: true, expires_at: 0 }));
  assert.equal(card.pendingId, 'p1');
  assert.deepEqual(cardButtons(card, { nowMs: NOW }).map((key) => key.id), ['once', 'cancel']);
  assert.deepEqual(cardButtons({ ...card, canAlways: true }, { nowMs: NOW }).map((key) => key.id), ['once', 'always', 'cancel']);
  // No deadline: open forever by the clock; one second past a deadline: closed and expired.
  assert.equal(pendingCardCount([card], NOW * 10), 1);
  const late = cardFromNote(note({ open: true, expires_at: NOW / 1000 - 1 }));
  assert.deepEqual(cardButtons(late, { nowMs: NOW }), []);
  assert.equal(pendingCardCount([late], NOW), 0);
  assert.deepEqual([cardReceipt(late, NOW).tone, cardReceipt(late, NOW).label], ['no', 'This expired before anyone answered.']);
});

test('a receipt reads the decision and the effect apart', () => {
  const cases = [
    [{ outcome: 'confirmed', effect_state: 'no_effect', effect_message: 'The file was gone.' },
      ['no', 'You said yes, but this did not happen.', 'The file was gone.']],
    [{ outcome: 'confirmed', effect_state: 'unknown' }, ['ok', 'You approved this.', '']],
    [{ outcome: 'confirmed', effect_state: 5, effect_message: 'Sent, maybe.' },
      ['unsure', 'You said yes. Whether it happened has not been confirmed.', 'Sent, maybe.']],
    [{ outcome: 'confirmed', effect_state: 'weird' }, ['unsure', 'You said yes. Whether it happened has not been confirmed.', '']],
    [{ outcome: 'confirmed', effect_state: 'applied', effect_message: 'Sent.' }, ['ok', 'You approved this.', 'Sent.']],
    [{ outcome: 'cancelled', effect_state: 'no_effect', effect_message: 'You turned this down.' },
      ['no', 'You turned this down.', '']],
    [{ outcome: 'cancelled' }, ['no', 'You cancelled this.', '']],
    [{}, ['unsure', '', '']],
  ];
  for (const [confirmation, expected] of cases) {
    const receipt = cardReceipt(cardFromNote(note({ open: false, ...confirmation })), NOW);
    assert.deepEqual([receipt.tone, receipt.label, receipt.message], expected, JSON.stringify(confirmation));
  }
  assert.equal(cardReceipt(cardFromNote(note({ open: true })), NOW), null);
});

test('answered cards retire from the live part an hour after their anchor; open ones never', () => {
  const at = (askedAt, open = false) => ({ ...cardFromNote(note({ open })), askedAt });
  const { live, retired } = partitionCards([at(NOW / 1000 - 3_601), at(NOW / 1000 - 3_599), at(NOW / 1000 - 9_999, true), at(0)], NOW);
  assert.equal(live.length, 3);
  assert.equal(retired.length, 1);
});

test('one press per card at a time', () => {
  const pending = createPendingApprovals();
  assert.equal(pending.begin(' p1 '), true);
  assert.equal(pending.begin('p1'), false);
  assert.equal(pending.begin(''), false);
  assert.equal(pending.isPending('p1'), true);
  pending.end('p1');
  assert.equal(pending.size(), 0);
});

test('phone answers: only typed rows with a clearance id, the first read kept at one second, joined by exact id', () => {
  const row = (extra) => ({ type: 'phone_clearance_receipt', clearance_id: 'p1', decision: 'APPROVED', created_at: 10,
    receipt_id: 'r-secret', device_id: 'd-secret', action_id: 'a-secret', ...extra });
  assert.equal(phoneDecisionReceipt({ ...row(), type: 'note' }), null);
  assert.equal(phoneDecisionReceipt(row({ clearance_id: ' ' })), null);
  const one = phoneDecisionReceipt(row({ message: '  ' }));
  assert.deepEqual(one, { clearanceId: 'p1', decision: 'approved', message: 'Answered on your phone.', createdAt: 10 });
  const receipts = phoneDecisionReceipts([row({ message: 'first' }), row({ message: 'second' }),
    row({ clearance_id: 'p0', created_at: 5, decision: 'maybe' }), row({ message: 'newer', created_at: 11 })]);
  assert.deepEqual(receipts.map((r) => [r.clearanceId, r.message, r.decision]), [['p0', 'Answered on your phone.', ''],
    ['p1', 'newer', 'approved']]);
  // A line grown at its end, read on from what was kept, answers as the whole line does.
  const lineRows = [row({ message: 'first' }), row({ message: 'second' }),
    row({ clearance_id: 'p0', created_at: 5, decision: 'maybe' }), row({ message: 'newer', created_at: 11 })];
  for (const at of [1, 2, 3]) {
    const kept = new Map();
    phoneDecisionReceipts(lineRows.slice(0, at), kept);
    assert.deepEqual(phoneDecisionReceipts(lineRows, kept, at), receipts, `grown at ${at}`);
  }
  const card = cardFromNote(note({ open: true }));
  assert.equal(phoneDecisionForCard(receipts, ` ${card.pendingId} `).message, 'newer');
  assert.equal(phoneDecisionForCard(receipts, 'p'), null);
  assert.equal(phoneDecisionForCard(receipts, ' '), null);
  assert.deepEqual(unattachedPhoneDecisions(receipts, [card]).map((r) => r.clearanceId), ['p0']);
  assert.deepEqual(['approved', 'always', 'declined', ''].map((decision) => phoneDecisionTone({ decision })), ['ok', 'ok', 'no', 'unsure']);
});

test('a receipt row is told by its trimmed type alone; its decision word is read in any case', () => {
  const cases = [
    [{ type: 'phone_clearance_receipt ', clearance_id: 'p1', decision: 'ALWAYS' }, { decision: 'always', tone: 'ok' }],
    [{ type: 'phone_clearance_receipt', clearance_id: 'p1', decision: ' maybe ' }, { decision: '', tone: 'unsure' }],
    [{ type: 'phone_clearance_receipt', clearance_id: 'p1', created_at: '12' }, { decision: '', tone: 'unsure', createdAt: 0 }],
    [{ type: 'note', clearance_id: 'p1', decision: 'approved' }, null],
  ];
  for (const [row, expected] of cases) {
    const receipt = phoneDecisionReceipt(row);
    assert.equal(isPhoneDecisionReceiptRow(row), expected !== null, JSON.stringify(row));
    if (!expected) {
      assert.equal(receipt, null);
      continue;
    }
    assert.equal(receipt.decision, expected.decision);
    assert.equal(phoneDecisionTone(receipt), expected.tone);
    if ('createdAt' in expected) assert.equal(receipt.createdAt, expected.createdAt);
  }
});

test('a phone needs the owner when it cannot reach the orvik, unless it was removed', () => {
  const cases = [
    [{ lifecycle: 'revoked', relation: 'orphaned' }, false],
    [{ lifecycle: 'active', relation: 'conflict' }, true],
    [{ lifecycle: 'suspended', relation: 'current' }, true],
    [{ lifecycle: 'pairing', relation: 'current' }, false],
    [{ lifecycle: 'active', relation: 'current' }, false],
  ];
  for (const [view, problem] of cases) assert.equal(directLinePhoneHasProblem(view), problem, JSON.stringify(view));
  const conflict = { view: { deviceId: 'd1', relation: 'conflict', lifecycle: 'active', label: 'Pixel · 4f2a' } };
  const orphaned = { view: { ...conflict.view, relation: 'orphaned' } };
  assert.equal(directLinePhoneProblemKey(conflict), 'd1\u001fconflict\u001factive');
  assert.notEqual(directLinePhoneProblemKey(conflict), directLinePhoneProblemKey(orphaned));
  const [card] = ownerPhoneProblemCards([{ deviceId: 'd2', label: 'iPad', action: 'change_access',
    body: 'This phone is not allowed to reach Ada.', note: 'You can change that in Linked devices.',
    actionLabel: 'Manage access' }], ' ');
  assert.equal(directLinePhoneProblemKey({ home: card }), 'home\u001fd2\u001fchange_access');
  assert.deepEqual(directLinePhoneProblemCopy(conflict, 'Ada'), {
    title: "Your Pixel · 4f2a can't reach Ada", body: 'Messages between Pixel · 4f2a and Ada stop here until you pair it again.',
    primary: 'Pair again', secondary: 'Not now' });
  assert.deepEqual(directLinePhoneProblemCopy({ home: card }, 'Ada'), { title: "Your iPad isn't allowed to reach this ORvik",
    body: 'This phone is not allowed to reach Ada. You can change that in Linked devices.', primary: 'Manage access',
    secondary: 'Not now' });
});

test('a phone message and a note of the same second: the note first; a message being saved goes last', () => {
  const merged = mergeDirectLineStream([{ id: 'n', created_at: 5 }, { id: 'm', created_at: 9 }],
    [{ id: 'p', created_at: 5 }, { id: 'q', created_at: Number.MAX_SAFE_INTEGER }, { id: 'z', created_at: 'soon' }]);
  assert.deepEqual(merged.map((entry) => entry.id), ['z', 'n', 'p', 'm', 'q']);
});

test('every note of every line in one list, and the orvik opened first', () => {
  assert.deepEqual(flattenOwnerLines({ a: [{ note_id: 'x' }, null], b: [{ note_id: 'y', orvik_id: 'c' }] }),
    [{ note_id: 'x', orvik_id: 'a' }, { note_id: 'y', orvik_id: 'c' }]);
  const roster = [{ orvik_id: 'a' }, { orvik_id: 'b', live_binding_count: 1 }, { orvik_id: 'c' }];
  assert.equal(chooseFocusBot({ roster, active_connections: [{ orvik_id: 'c' }] }).orvik_id, 'c');
  assert.equal(chooseFocusBot({ roster }).orvik_id, 'b');
  assert.equal(chooseFocusBot({ roster: [roster[0], roster[2]], default_orvik: 'c' }).orvik_id, 'c');
  assert.equal(chooseFocusBot({ roster: [] }), null);
});

test('a line grown at its end reads the cards and phone answers the whole line read afresh reads', async () => {
  const { installDom } = await import('./frame-harness.js');
  installDom();
  const { state } = await import('../src/core/app-state.js');
  const { approvalLineOf } = await import('../src/focus/approval-cards.js');
  const card = (id, at) => ({ note_id: id, created_at: at, body: 'Will send.', confirmation: { pending_id: `p-${id}`, open: true } });
  const plain = (id, at) => ({ note_id: id, created_at: at, direction: 'report', body: 'A report.' });
  const answer = (id, clearance, at, decision) => ({ type: 'phone_clearance_receipt', id, clearance_id: clearance, decision,
    message: `${decision} on your phone.`, created_at: at });
  const first = [card('a', 1), plain('b', 2), answer('r1', 'p-a', 3, 'declined'), answer('r2', 'p-x', 4, 'approved')];
  // [what, the line after the last one]
  const steps = [
    ['the first read', () => first],
    ['a plain note added', (line) => [...line, plain('c', 5)]],
    ['a card and a newer answer to an earlier card', (line) => [...line, card('d', 6), answer('r3', 'p-a', 7, 'approved')]],
    ['an answer of the same second as the one kept', (line) => [...line, answer('r4', 'p-x', 4, 'declined')]],
    ['a note changed in the middle', (line) => line.map((row, at) => (at === 1 ? card('z', 2) : row))],
    ['the line read shorter', (line) => line.slice(0, 3)],
    ['notes added again', (line) => [...line, card('e', 9), answer('r5', 'p-e', 10, 'always')]],
  ];
  let line = [];
  steps.forEach(([what, next], at) => {
    line = next(line);
    state.ownerLines = { o: line, [`afresh-${at}`]: [...line] };
    const read = approvalLineOf('o');
    assert.deepEqual(read, approvalLineOf(`afresh-${at}`), what);
    assert.equal(approvalLineOf('o'), read, `${what}: read once`);
  });
  assert.deepEqual(approvalLineOf('o').receipts.map((one) => one.clearanceId), ['p-a', 'p-e']);
  state.ownerLines = {};
});
