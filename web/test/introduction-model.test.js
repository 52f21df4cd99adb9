// Teammate introductions as the page reads them: option rows that keep the
// engine's rules, and the answer of the leg that ended an introduction.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { introductionOptionRows, readIntroductionAnswer } from '../src/conversations/introduction-model.js';

const option = (extra) => ({ orvik_id: 'o2', display_name: 'Pike', action: 'introduce', state: 'not_started',
  blocked_reason: null, message: 'Pike can be introduced.', ...extra });

test('option rows count only when they keep the rules and carry a message', () => {
  const cases = [
    // [row, counts]
    [option({}), true],
    [option({ action: 'send', state: 'connected', contact_id: 'c1' }), true],
    [option({ action: 'send', state: 'connected' }), false],
    [option({ state: 'offered', contact_id: 'c1' }), false],
    [option({ action: 'unavailable', blocked_reason: 'different_owner' }), true],
    [option({ action: 'unavailable' }), false],
    [option({ blocked_reason: 'same_orvik' }), false],
    [option({ action: 'unavailable', blocked_reason: 'tired' }), false],
    [option({ message: '  ' }), false],
    [option({ action: 'wave' }), false],
    ['not a row', false],
  ];
  for (const [row, counts] of cases) {
    assert.equal(introductionOptionRows({ options: [row] }).length, counts ? 1 : 0, JSON.stringify(row));
  }
  assert.deepEqual(introductionOptionRows({ options: 'none' }), []);
});

test('an introduce answer is read by its leg and outcome', () => {
  const cases = [
    [{ leg: 'complete', outcome: 'connected', contact_id: 'c9', was_already_connected: false },
      { kind: 'connected', contactId: 'c9', wasAlreadyConnected: false }],
    [{ leg: 'complete', outcome: 'connected', contact_id: 'c9', was_already_connected: true },
      { kind: 'connected', contactId: 'c9', wasAlreadyConnected: true }],
    [{ leg: 'open', outcome: 'already_connected', contact_id: 'c9' },
      { kind: 'connected', contactId: 'c9', wasAlreadyConnected: true }],
    [{ leg: 'complete', outcome: 'connected' }, { kind: 'unreadable' }],
    [{ leg: 'open', outcome: 'connected', contact_id: 'c9' }, { kind: 'unreadable' }],
    [{ leg: 'complete', outcome: 'already_connected', contact_id: 'c9' }, { kind: 'unreadable' }],
    [{ leg: 'accept', outcome: 'blocked', blocked_reason: 'different_teammate', message: '<b>Not this one</b>' },
      { kind: 'blocked', reason: 'different_teammate', message: '<b>Not this one</b>', restart: true }],
    [{ leg: 'open', outcome: 'blocked', blocked_reason: 'different_owner', message: 'Another owner.' },
      { kind: 'blocked', reason: 'different_owner', message: 'Another owner.', restart: false }],
    [{ leg: 'open', outcome: 'blocked', blocked_reason: 'odd', message: 'x' }, { kind: 'unreadable' }],
    [{ leg: 'open', outcome: 'blocked', blocked_reason: 'same_orvik' }, { kind: 'unreadable' }],
    [{ leg: 'open', outcome: 'offer' }, { kind: 'unreadable' }],
    [{ leg: 'accept', outcome: 'accepted', contact_id: 'c9' }, { kind: 'unreadable' }],
    [null, { kind: 'unreadable' }],
  ];
  for (const [answer, read] of cases) assert.deepEqual(readIntroductionAnswer(answer), read, JSON.stringify(answer));
});
