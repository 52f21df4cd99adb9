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
