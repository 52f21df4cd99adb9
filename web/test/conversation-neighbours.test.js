// What the contact conversation borrows from its neighbours: the send-again
// words of the sending allowance, the feedback line's id, the one-line
// summary, the time limit of a step, and the notices and head of a pane.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const {
  accountTime, allowanceBackSince, endedUsedUpResetsAt, knownTime, notResendableLine, notSentResetsAt, sendAgainView,
} = await import('../src/core/official-account-resend.js');
const { FEEDBACK_LINE_CONTACT_ID, isFeedbackLineContact } = await import('../src/core/feedback-line-receipt.js');
const pieces = await import('../src/frame/conversation-pieces.js');
const { state } = await import('../src/core/app-state.js');

const RESET = 1_900_000_000;
const TIME = accountTime(RESET);

test('known times and their words', () => {
  const cases = [[1, true], [RESET, true], [8_640_000_000_000, true], [8_640_000_000_001, false], [0, false],
    [-1, false], [1.5, false], ['1900000000', false], [null, false]];
  for (const [value, known] of cases) assert.equal(knownTime(value), known, String(value));
  assert.equal(accountTime(0), 'Not yet known');
  assert.match(TIME, /^[A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2}\s[AP]M$/);
});

test('reset times are read only from a used-up refusal with a known time', () => {
  const answer = { status: 'not_sent', reason: 'send_allowance_used_up', resets_at_unix_secs: RESET };
  assert.equal(notSentResetsAt(answer), RESET);
  for (const other of [{ ...answer, status: 'sent' }, { ...answer, reason: 'other' }, { ...answer, resets_at_unix_secs: 0 },
    { ...answer, resets_at_unix_secs: 1.5 }, null]) assert.equal(notSentResetsAt(other), null);
  assert.equal(endedUsedUpResetsAt({ wait: 'send_quota_exhausted', resets_at_unix_secs: RESET }), RESET);
  assert.equal(endedUsedUpResetsAt({ wait: 'other', resets_at_unix_secs: RESET }), null);
  assert.equal(endedUsedUpResetsAt({ wait: 'send_quota_exhausted' }), null);
  assert.equal(allowanceBackSince(2_000, 1_000), true);
  assert.equal(allowanceBackSince(1_000, 1_000), false);
  assert.equal(allowanceBackSince(0, -5), false, 'never back');
});

test('Send again: ready, its line and its names', () => {
  const before = RESET * 1000 - 1;
  const cases = [
    [0, before, false, true, "Not sent — today's sending allowance is used up. You can send it again after it resets.",
      'Send this again', 0],
    [RESET, RESET * 1000, false, true,
      'Not sent — your daily sending allowance was used up. It has reset, so you can send it again now.',
      'Send this again', RESET * 1000],
    [RESET, before, true, true, 'Your sending allowance is available again, so you can send it again now.',
      'Send this again', RESET * 1000],
    [RESET, before, false, false, `Not sent — today's sending allowance is used up. You can send it again after ${TIME}.`,
      `Send again after ${TIME}`, RESET * 1000],
  ];
  for (const [resetsAt, now, back, ready, line, ariaLabel, resetsAtMs] of cases) {
    assert.deepEqual(sendAgainView(resetsAt, now, back), { ready, line, label: 'Send again', ariaLabel, resetsAtMs });
  }
  assert.equal(notResendableLine(RESET, before, false),
    `Not sent — today's sending allowance is used up. It can be sent again after ${TIME}.`);
  for (const [resetsAt, now, back] of [[0, before, false], [RESET, RESET * 1000, false], [RESET, before, true]]) {
    assert.equal(notResendableLine(resetsAt, now, back),
      'Not sent — the daily sending allowance was used up. It can be sent again now.');
  }
});

test('the feedback line is exactly its id', () => {
  assert.equal(FEEDBACK_LINE_CONTACT_ID, 'feedback-agent');
  assert.equal(isFeedbackLineContact('feedback-agent'), true);
  for (const other of [' feedback-agent ', 'Feedback-Agent', '', undefined]) assert.equal(isFeedbackLineContact(other), false);
});

test('one line of a body', () => {
  const long = 'x'.repeat(200);
  const cases = [
    ['\n  first  \r\nsecond', { line: 'first', truncated: true }],
    ['only', { line: 'only', truncated: false }],
    [long, { line: `${'x'.repeat(159)}…`, truncated: true }],
    ['x'.repeat(160), { line: 'x'.repeat(160), truncated: false }],
    ['', { line: '', truncated: false }],
  ];
  for (const [body, expected] of cases) assert.deepEqual(pieces.journalSummaryLine(body), expected);
  assert.equal(pieces.journalSummaryLine(long).line.length, 160);
});

test('a step that does not answer in time is named, and the timer is always cleared', async () => {
  const cleared = [];
  const timers = { setTimer: (fn, ms) => setTimeout(fn, ms), clearTimer: (id) => { cleared.push(id); clearTimeout(id); } };
  assert.equal(await pieces.within(Promise.resolve(7), 1_000, 'history read', timers), 7);
  await assert.rejects(pieces.within(new Promise(() => {}), 5, 'history read', timers), { message: 'history read did not answer' });
  await assert.rejects(pieces.within(Promise.reject(new Error('no')), 1_000, 'x', timers), /^Error: no$/);
  assert.equal(cleared.length, 3);
});

test("a start's words: calm within its minute, a title and a body past it", () => {
  const cases = [
    [false, { exhausted: false, title: '', body: 'Starting Pim… messages load here in a moment.' }],
    [true, { exhausted: true, title: "⚠️ Pim still hasn't started",
      body: "Quillmere has been waiting for Pim's local service and it hasn't answered. Anything already sent is safe." }],
  ];
  for (const [exhausted, copy] of cases) {
    const made = pieces.workspaceStartingCopy('Pim', exhausted);
    assert.deepEqual({ ...made }, copy, `exhausted ${exhausted}`);
    assert.ok(Object.isFrozen(made));
  }
});

test('notices and the head escape what they are given', () => {
  const row = { orvik_id: 'o1', codename: 'Pim <b>' };
  const doc = document.createElement('div');
  doc.innerHTML = pieces.workspaceFailureCard(row, "The local service could not be started. Retry when you're ready.")
    + pieces.workspaceStartingReceipt(row) + pieces.liveUpdatesStartingReceipt(row) + pieces.conversationLoadingReceipt()
    + pieces.contactHistoryErrorCard('Could not open this conversation.', 'o1', 'c<1>');
  assert.equal(doc.querySelector('[data-workspace-failure] strong').textContent, '⚠️ Could not start Pim <b>');
  assert.equal(doc.querySelector('[data-readiness-retry]').textContent, 'Retry');
  assert.equal(doc.querySelector('[data-workspace-starting]').textContent,
    'Starting Pim <b>… messages load here in a moment.');
  assert.equal(doc.querySelector('[data-live-updates-starting]').textContent,
    "Still starting Pim <b> — new messages will appear here on their own once it's ready.");
  assert.equal(doc.querySelector('[data-cv-loading]').textContent, 'Loading this conversation…');
  assert.equal(doc.querySelector('[data-cv-history-retry]').getAttribute('data-cv-history-contact'), 'c<1>');
  state.chats.infoOpen = false;
  doc.innerHTML = pieces.ux7ConversationHead('c:o1:c1', 'Ana "A"', '<i class="mark"></i>', "Pim's contact");
  const open = doc.querySelector('[data-ux7-info-open]');
  assert.equal(open.getAttribute('aria-label'), 'Ana "A" — open contact info');
  assert.equal(doc.querySelector('[data-ux7-headmore]').getAttribute('aria-label'), 'More actions for Ana "A"');
  assert.ok(doc.querySelector('.mark'));
});

test('a folded run of records opens in place', () => {
  const rows = [1, 2, 3, 4].map((n) => ({ item: pieces.streamRecord(`r${n}`, n, false, false, () => `<p>r${n}</p>`) }));
  assert.equal(pieces.isStreamRecord(rows[0].item), true);
  assert.equal(pieces.isStreamRecord({ kind: 'message' }), false);
  const doc = document.createElement('div');
  doc.innerHTML = pieces.streamRecordRunMarkup({ key: 'r1', rows });
  assert.equal(doc.querySelector('[data-cv-record-run]').textContent, '4 updates · Show');
  assert.equal(doc.querySelectorAll('p').length, 0);
  pieces.toggleRecordRun('r1');
  doc.innerHTML = pieces.streamRecordRunMarkup({ key: 'r1', rows });
  assert.equal(doc.querySelector('[data-cv-record-run]').textContent, '4 updates · Hide');
  assert.equal(doc.querySelectorAll('p').length, 4);
});
