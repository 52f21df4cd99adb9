// Work session cards: keys and ids, the folded counts, the header button,
// keyboard activation, the open map, and which sessions show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  workSessionSummaryKey, workSessionSummaryDomId, workSessionSummaryCounts, workSessionSummaryHeader,
  workSessionSummaryCardMarkup, workSessionSummaryKeyboardActivation, toggleWorkSessionSummaryOpen,
  WORK_SESSION_SUMMARY_ACTIVATION_KEYS,
  createWorkSessionSummaryOpenState, isWorkSessionSummaryOpen, workSessionsShownToday,
} from '../src/conversations/work-session-summary-model.js';

test('the folded header counts tasks and decisions, and says when they were not counted', () => {
  const cases = [
    [2, 1, '2 tasks done, 1 decision'], [1, null, '1 task done, decisions not counted'], [0, 0, ''],
    ['3', 1, 'tasks not counted, 1 decision'], [null, null, ''], [1.9, 3, '1 task done, 3 decisions'], [0, NaN, 'decisions not counted'],
  ];
  for (const [deliveredCount, decidedCount, words] of cases) {
    assert.equal(workSessionSummaryCounts({ deliveredCount, decidedCount }), words, JSON.stringify([deliveredCount, decidedCount]));
  }
});

test('keys refuse bad windows; ids depend on the key alone', () => {
  assert.equal(workSessionSummaryKey({ orvikId: ' o1 ', fromSecs: 10, toSecs: 20 }), 'o1:10:20');
  for (const window of [{ fromSecs: 20, toSecs: 10 }, { fromSecs: -1, toSecs: 10 }, { fromSecs: 1.5, toSecs: 10 }]) {
    assert.equal(workSessionSummaryKey({ orvikId: 'o1', ...window }), '', JSON.stringify(window));
  }
  const long = 'x'.repeat(60);
  const a = workSessionSummaryDomId(`${long}:1:2`);
  const b = workSessionSummaryDomId(`${long}:1:3`);
  assert.notEqual(a, b);
  assert.equal(a.slice(0, -8), b.slice(0, -8), 'alike after the cut, apart by the hash');
  assert.match(workSessionSummaryDomId('O1:10:20'), /^work-session-summary-o1-10-20-[0-9a-f]{8}$/);
  assert.equal(workSessionSummaryDomId(''), '');
  const folded = workSessionSummaryHeader({ key: 'o1:10:20', open: false });
  const open = workSessionSummaryHeader({ key: 'o1:10:20', open: true, rangeLabel: ' 9:00 – 10:00 ' });
  assert.equal(folded.controlId, open.controlId);
  assert.deepEqual([folded.detail, folded.accessibleName, folded.ariaControls, folded.hint], ['', 'Work session', '', 'Show']);
  assert.deepEqual([open.detail, open.ariaExpanded, open.ariaControls, open.hint], ['9:00 – 10:00', 'true', `${open.domId}-panel`, 'Hide']);
  const foldedHtml = workSessionSummaryCardMarkup(folded, '<ul></ul>');
  assert.ok(foldedHtml.includes('<span>Work session</span>') && !foldedHtml.includes('wrap-card-panel'));
  assert.ok(workSessionSummaryCardMarkup(open, '<ul></ul>').includes(`role="region" aria-labelledby="${open.controlId}"><ul></ul></div>`));
});

test('only a native button or a focusable shim activates, and a shim on a button fires twice', () => {
  assert.deepEqual(WORK_SESSION_SUMMARY_ACTIVATION_KEYS, ['Enter', ' ']);
  const cases = [
    [{ tag: 'BUTTON', key: 'Enter' }, true, 'native-button', false],
    [{ tag: 'button', key: ' ' }, true, 'native-button', false],
    [{ tag: 'button', key: 'Spacebar', keydownShim: true }, true, 'native-button', true],
    [{ tag: 'button', key: 'Enter', disabled: true }, false, 'disabled', false],
    [{ tag: 'button', key: 'a' }, false, 'other-key', false],
    [{ tag: 'button', key: 'enter' }, false, 'other-key', false],
    [{ tag: 'div', key: 'Enter', tabIndex: '', keydownShim: true }, false, 'not-focusable', false],
    [{ tag: 'div', key: 'Enter', tabIndex: -1, keydownShim: true }, false, 'not-focusable', false],
    [{ tag: 'div', key: ' ', tabIndex: 0 }, false, 'no-keyboard-handler', false],
    [{ tag: 'div', key: ' ', tabIndex: 0, keydownShim: true, role: 'button' }, true, 'shim', false],
    [{ tag: 'div', key: 'Space', tabIndex: '2', keydownShim: true }, true, 'shim-without-role', false],
  ];
  for (const [control, activates, reason, doubleFire] of cases) {
    assert.deepEqual(workSessionSummaryKeyboardActivation(control), { activates, reason, doubleFire }, JSON.stringify(control));
  }
  // The header the card draws is such a button, with no handler of its own.
  const header = workSessionSummaryHeader({ key: workSessionSummaryKey({ orvikId: 'o1', fromSecs: 10, toSecs: 20 }) });
  assert.deepEqual([header.tag, header.keyboardActivation, header.synthesizeKeydown], ['button', 'native', false]);
});

test('the open map holds only open cards', () => {
  const map = createWorkSessionSummaryOpenState({ a: true, b: false, '': true });
  assert.deepEqual(map, { a: true });
  const opened = toggleWorkSessionSummaryOpen(map, 'b');
  assert.deepEqual(opened, { a: true, b: true });
  assert.deepEqual(toggleWorkSessionSummaryOpen(opened, 'a'), { b: true });
  assert.equal(toggleWorkSessionSummaryOpen(map, ''), map);
  assert.equal(isWorkSessionSummaryOpen(opened, 'b'), true);
  assert.equal(isWorkSessionSummaryOpen({ c: 'true' }, 'c'), false);
});

test('at most the last two sessions that ended today show', () => {
  const now = new Date(2026, 2, 10, 18, 0).getTime();
  const at = (hour, day = 10) => new Date(2026, 2, day, hour, 0).getTime();
  const session = (start, end, extra = {}) => ({ startedAtMs: start, endedAtMs: end, bindingId: `b${end}`, ...extra });
  const shown = workSessionsShownToday([
    session(at(11), at(12)), session(at(8), at(9)), session(at(13), at(14)),
    session(at(20, 9), at(23, 9)), session(0, at(15)), session(at(15), at(16), { unattributed: true }), session(at(17), at(19)),
  ], now);
  assert.deepEqual(shown.map((one) => one.endedAtMs), [at(12), at(14)]);
});
