// Reply requests: readings, freshness, the section's control and the toast
// after a change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  continuationRead, continuationNeedsRead, continuationEntry, continuationSectionMarkup, continuationNotice,
  CONTINUATION_READ_ERROR,
} from '../src/conversations/contact-continuation-model.js';
import { escapeHtml } from '../src/core/markup.js';

test('only a boolean reads as a state', () => {
  const cases = [[{ enabled: true }, 'on'], [{ enabled: false }, 'off'], [{ enabled: 'yes' }, 'unknown'],
    [{ enabled: 1 }, 'unknown'], [{}, 'unknown'], [null, 'unknown']];
  for (const [answer, state] of cases) assert.deepEqual(continuationRead(answer), { state }, JSON.stringify(answer));
  assert.deepEqual(continuationEntry({ enabled: 'yes' }, '', 9), { state: 'unknown', busy: false, readAtMs: 9, error: CONTINUATION_READ_ERROR });
  assert.deepEqual(continuationEntry({ enabled: 'yes' }, 'Busy.', 9).error, 'Busy.');
  assert.deepEqual(continuationEntry({ enabled: true }, 'Busy.', 9).error, '');
});

test('a reading is fresh for five seconds and never re-read while busy', () => {
  const cases = [[undefined, 0, true], [{ busy: true, readAtMs: 0 }, 99_999, false], [{ readAtMs: 1_000 }, 5_999, false],
    [{ readAtMs: 1_000 }, 6_000, true], [{}, 4_999, false], [{}, 5_000, true]];
  for (const [entry, now, expected] of cases) assert.equal(continuationNeedsRead(entry, now), expected, JSON.stringify([entry, now]));
});

test('the section draws a switch only for a known state', () => {
  const on = continuationSectionMarkup({ state: 'on' }, 'o1::c"1', escapeHtml);
  assert.match(on, /data-contact-continuation="on"/);
  assert.match(on, /class="toggle on" role="switch" aria-checked="true"/);
  assert.match(on, /data-cv-continuation="off" data-continuation-key="o1::c&quot;1"/);
  assert.match(continuationSectionMarkup({ state: 'off', busy: true }, 'k', escapeHtml), /data-cv-continuation="on"[^>]* disabled/);
  assert.match(continuationSectionMarkup(undefined, 'k', escapeHtml), /data-continuation-state="checking">Checking…/);
  const unread = continuationSectionMarkup({ state: 'unknown', error: '<b>' }, 'k', escapeHtml);
  assert.match(unread, /data-continuation-state="unread">&lt;b&gt;/);
  assert.match(unread, /data-cv-continuation-retry="k">Try again/);
  assert.doesNotMatch(unread, /role="switch"/);
});

test('the notice reads the state after the change against what was asked', () => {
  const cases = [
    ['on', { state: 'unknown' }, '', "Couldn't confirm the setting", 'amber'],
    ['on', { state: 'off' }, 'Refused.', 'Not changed', 'amber'],
    ['on', { state: 'on' }, 'Lost.', 'Reply requests on', 'green'],
    ['off', { state: 'off' }, '', 'Reply requests off', ''],
  ];
  for (const [asked, read, refusal, title, tone] of cases) {
    const notice = continuationNotice(asked, read, refusal);
    assert.deepEqual([notice.title, notice.tone], [title, tone]);
  }
  assert.equal(continuationNotice('on', { state: 'off' }, 'Refused.').body, 'Refused.');
  assert.equal(continuationNotice('on', { state: 'off' }, '').body, "Quillmere couldn't change this setting just now. Try again.");
});
