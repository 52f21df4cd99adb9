// The confirmation card's items as the model words them from the daemon's
// card, revision and limits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { focusConfirmCard } from '../src/focus/focus-confirm-card-model.js';

const LIMITS = { default_trial_term_days: 7, rolling_attempt_quota: 24, rolling_window_secs: 86400 };

function termText(timezone, at) {
  const revision = { body: 'Check the build', timezone, trigger: { kind: 'daily_at', times: ['09:00'] },
    run_count_kind: 'continuous', term: { kind: 'until', at } };
  return focusConfirmCard({ card: { status: 'open' }, revision, limits: LIMITS }).items.find((item) => item.key === 'term').text;
}

test('an end date reads as the day it falls on in the plan\'s own time zone', () => {
  for (const [timezone, at, words] of [
    ['America/New_York', Date.UTC(2026, 0, 11, 3, 30), 'Ends Jan 10, 2026.'],
    ['Asia/Tokyo', Date.UTC(2026, 0, 10, 20, 0), 'Ends Jan 11, 2026.'],
    ['UTC', Date.UTC(2026, 0, 10, 20, 0), 'Ends Jan 10, 2026.'],
  ]) {
    assert.equal(termText(timezone, at), words, timezone);
  }
});

test('"This confirmation" reads the whole binding note, and only for handles that are the card\'s own', async () => {
  const { focusConfirmHandles } = await import('../src/focus/focus-dto-adapter.js');
  const note = 'This confirmation covers this version of the plan and its schedule. Changing the plan requires a new confirmation.';
  const revisionId = `frv_${'a'.repeat(32)}`;
  const good = { status: 'open', card_ref: 'card-1', revision_id: revisionId, arrangement_digest: `sha256:${'0'.repeat(64)}`,
    arrangement: { revision_id: revisionId } };
  const cases = [
    ['the card\'s own handles', {}, note],
    ['no card reference', { card_ref: '' }, ''],
    ['a revision id in capitals', { revision_id: `frv_${'A'.repeat(32)}` }, ''],
    ['a short digest', { arrangement_digest: `sha256:${'0'.repeat(63)}` }, ''],
    ['an arrangement of another revision', { arrangement: { revision_id: `frv_${'b'.repeat(32)}` } }, ''],
  ];
  for (const [name, change, words] of cases) {
    const card = { ...good, ...change };
    const view = focusConfirmCard({ card, revision: null, limits: LIMITS });
    assert.equal(view.items.find((item) => item.key === 'binding').text, words, name);
    assert.equal(view.note, note, name);
    // The handles a confirmation sends back are never part of what is drawn.
    assert.ok(!JSON.stringify(view).includes('card-1'), `${name}: no handle drawn`);
  }
  assert.deepEqual(focusConfirmHandles({ ...good, generation: 3 }),
    { card_ref: 'card-1', revision_id: revisionId, arrangement_digest: good.arrangement_digest });
  assert.equal(focusConfirmHandles({ ...good, arrangement_digest: 'sha256:x' }), null);
});
