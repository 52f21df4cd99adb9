// The shared composer rules: refusal words, the tray's send gate, the task hint.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const pieces = await import('../src/conversations/composer-pieces.js');
const { validateTaskDraft } = await import('../src/core/error-presentation.js');

let trays;
beforeEach(() => {
  trays = {};
  pieces.composerEnv.trayState = (target) => trays[target.targetId] ?? { count: 0, busy: false, ready: true, reason: '' };
});

const contact = { orvikId: 'o1', targetKind: 'contact', targetId: 'c1' };
const group = { orvikId: 'o1', targetKind: 'group', targetId: 'g1' };

test("Send waits for every chip's estimate and says why", () => {
  const checking = { count: 1, busy: false, ready: false, reason: 'Checking the estimate…' };
  const cases = [
    [{}, '', false, { enabled: false, reason: '' }],
    [{}, '  ', false, { enabled: false, reason: '' }],
    [{}, 'hi', false, { enabled: true, reason: '' }],
    [{}, 'hi', true, { enabled: false, reason: '' }],
    [{ c1: checking }, 'hi', false, { enabled: false, reason: 'Checking the estimate…' }],
    [{ c1: { count: 1, busy: true, ready: true }, g1: checking }, '', false, { enabled: false, reason: 'Sending…' }],
    [{ c1: { count: 2, busy: false, ready: true } }, '', false, { enabled: true, reason: '' }],
    [{ c1: { count: 0, ready: false, reason: 'x' } }, 'hi', false, { enabled: true, reason: '' }],
  ];
  for (const [state, draft, pending, expected] of cases) {
    trays = state;
    assert.deepEqual(pieces.traySendGate([contact, group], draft, pending), expected, JSON.stringify([state, draft, pending]));
  }
});

test('a refused file says why in its own words', () => {
  const cases = [
    ['too_large', '', 'Over 100 MB'], ['directory', '', 'A folder — attach the files inside it'],
    ['unreadable', '', "Couldn't be read"], ['duplicate', '', 'Already attached'], ['over_limit', '', 'Only 8 files at once'],
    ['other', 'web_text', 'Not a file from this computer'], ['other', '', "Couldn't be added"],
  ];
  for (const [verdict, detail, words] of cases) assert.equal(pieces.trayRefusalReason(verdict, detail), words);
});

test("the task composer's hint follows the draft and the attachment error", () => {
  const sending = validateTaskDraft({ hasTeammate: true, body: 'x', pending: true });
  const empty = validateTaskDraft({ hasTeammate: true, body: ' ' });
  const ok = validateTaskDraft({ hasTeammate: true, body: 'do it' });
  const noOrvik = validateTaskDraft({ hasTeammate: false, body: 'do it' });
  const cases = [
    [sending, 'boom', 'pending', ''],
    [ok, 'That file is too big to attach.', 'attachment-error', 'That file is too big to attach.'],
    [ok, 'ENOENT: /Users/me/secret.txt', 'attachment-error', 'That attachment could not be used. Choose it again or send the task without it.'],
    [ok, '', 'valid', ''],
    [empty, '', 'invalid', ''],
    [noOrvik, '', 'invalid', 'Choose an ORvik first.'],
  ];
  for (const [validation, error, hintState, hintText] of cases) {
    assert.equal(pieces.taskComposerHintState(validation, error), hintState, error);
    assert.equal(pieces.taskComposerHintText(validation, error), hintText, error);
  }
});

test("a work session's window reads as one time, a range, or time unknown", () => {
  const at = Date.UTC(2026, 0, 5, 9, 30);
  assert.equal(pieces.sessionWindowLabel({}), 'time unknown');
  const one = pieces.sessionWindowLabel({ startedAtMs: at, endedAtMs: at });
  assert.equal(one, pieces.sessionWindowLabel({ endedAtMs: at }));
  assert.ok(!one.includes(' - '));
  assert.equal(pieces.sessionWindowLabel({ startedAtMs: at, endedAtMs: at + 3_600_000 }), `${one} - ${pieces.sessionWindowLabel({ startedAtMs: at + 3_600_000 })}`);
});
