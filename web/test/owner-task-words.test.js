// The owner-task vocabulary, the Direct line rows, the open-task queue and
// the Direct line's pure helpers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isOwnerTaskRow, normalizeChatEntries, ownerTaskSince, ownerTaskState, ownerTaskStatus, OWNER_TASK_CANCEL_ANSWERS,
  OWNER_TASK_UPDATE_NEEDED,
} from '../src/core/field-office-model.js';
import {
  ownerTaskBacklogPickups, ownerTaskCancelAnswer, ownerTaskCancelOutcome, ownerTaskCancelKey, ownerTaskQueueGroups,
  ownerTaskQueueSummary, ownerTaskRowsOf,
} from '../src/focus/open-tasks-model.js';
import {
  directLineCssValue, directLineHeadStatus, directLineServiceNotice, directLineTargetSelector, directLineTaskComposer,
  directLineTaskStatus, directLineWaitingLine, directLineWaitingTotal,
} from '../src/focus/direct-line-model.js';

const text = (value) => String(value ?? '').trim();
const v2 = (state, since) => ({ contract_version: 2, state, since });

test("a row's known state and when it began", () => {
  const cases = [
    ['no row', null, null, null],
    ['no owner_state', { note_id: 'n' }, null, null],
    ['another contract', { owner_state: { contract_version: 3, state: 'sent', since: 7 } }, null, 7],
    ['an unknown word', { owner_state: v2('working', 7) }, null, 7],
    ['a known state', { owner_state: v2('delivered', 7) }, 'delivered', 7],
    ['a since of 0', { owner_state: v2('sent', 0) }, 'sent', null],
    ['a negative since', { owner_state: v2('sent', -4) }, 'sent', null],
    ['a since in text', { owner_state: v2('sent', '7') }, 'sent', null],
    ['an endless since', { owner_state: v2('sent', Infinity) }, 'sent', null],
    ['an owner_state that is a list', { owner_state: [] }, null, null],
  ];
  for (const [what, row, state, since] of cases) {
    assert.equal(ownerTaskState(row), state, what);
    assert.equal(ownerTaskSince(row), since, what);
  }
});

test('owner task statuses read only contract 2 and the eight words', () => {
  const cases = [
    [null, { status: 'absent', word: '', known: false, cancel: '' }],
    [undefined, { status: 'absent', word: '' }],
    [{ contract_version: '2', state: 'sent' }, { status: 'update', word: OWNER_TASK_UPDATE_NEEDED, known: false }],
    [{ contract_version: 3, state: 'sent' }, { status: 'update' }],
    [v2('working', 5), { status: 'update', since: null }],
    [[], { status: 'update' }],
    [v2('sent', 0), { status: 'sent', word: 'Sent', since: null, cancel: 'withdraw', known: true, terminal: false }],
    [v2('queued', 9), { word: 'Waiting for a chat to deliver to', since: 9, cancel: 'withdraw' }],
    [v2('delivered', 9), { word: 'Delivered to the chat', cancel: 'send_cancel_message' }],
    [v2('waiting_owner', 9), { word: 'Waiting for your approval', cancel: 'send_cancel_message' }],
    [v2('replied', 9), { word: 'Replied', terminal: true, cancel: '' }],
    [v2('cancel_sent', 9), { word: 'Cancel message sent', terminal: false, cancel: '' }],
    [v2('ended_without_reply', 9), { word: 'Session ended without a reply', terminal: true }],
  ];
  for (const [statement, expected] of cases) {
    const reading = ownerTaskStatus(statement);
    assert.ok(Object.isFrozen(reading));
    for (const [key, value] of Object.entries(expected)) assert.equal(reading[key], value, `${JSON.stringify(statement)} ${key}`);
  }
  assert.equal(isOwnerTaskRow({ origin: 'owner_cancel', owner_state: v2('sent', 1) }), false);
  assert.equal(isOwnerTaskRow({ direction: 'order' }), false);
  assert.equal(isOwnerTaskRow({ owner_state: { contract_version: 1, state: 'sent' } }), true);
  assert.equal(isOwnerTaskRow({ owner_state: v2('sent', 1) }), false);
  assert.equal(isOwnerTaskRow({ origin: 'owner', owner_state: null }), true);
});

test('Direct line rows come in one shape from the line and from the owner\'s sends in the binding history', () => {
  const rows = normalizeChatEntries({
    ownerLine: [
      { note_id: ' n1 ', direction: 'order', body: ' do it ', created_at: 10, delivered_at: 0, origin: 'owner',
        owner_state: v2('queued', 10) },
      { id: 'r1', direction: 'report', kind: '', body: 'done', created_at: 11, owner_state: v2('sent', 1), origin: 'x' },
    ],
    // A chat binding, leaving and going quiet are no messages of the line;
    // neither is a row that names no event or only a kind.
    history: [
      { event: 'bind', binding_id: 'b1', host_id: 'ed', at_ms: 10_000 },
      { event: 'unbind', binding_id: 'b1', at_ms: 11_000 },
      { event: 'ttl_expire', binding_id: 'b2', at_ms: 11_500 },
      { binding_id: '', event: 'owner_direct_send', at_ms: 12_345 },
      { kind: 'owner_direct_send', at_ms: 13_000 },
      { event: 'focus_change', at_ms: 14_000 },
      { event: 'owner_direct_send', binding_id: ' b3 ', at_ms: 999 },
    ],
    botName: '',
  });
  // Oldest first, whichever list a row came from.
  assert.equal(rows.length, 4);
  const [early, order, report, sent] = rows;
  assert.deepEqual([order.id, order.direction, order.kind, order.body, order.delivered_at, order.delivery, order.origin],
    ['n1', 'order', 'reply', 'do it', null, 'queued', 'owner']);
  assert.deepEqual([report.direction, report.owner_state, report.origin, report.delivery], ['report', null, '', '']);
  assert.deepEqual([sent.id, sent.direction, sent.kind, sent.body, sent.created_at, sent.crown, sent.source],
    ['owner_direct_send-12345', 'send-as', 'owner_direct_send', 'You sent this as ORvik.', 12, true, 'binding_history']);
  assert.deepEqual([early.id, early.created_at, early.body], ['b3', 0, 'You sent this as ORvik.']);
  assert.equal(normalizeChatEntries({ history: [{ event: 'owner_direct_send', at_ms: 5000 }], botName: ' Pim ' })[0].body,
    'You sent this as Pim.');
});

test('a line note with no words is no Direct line row, unless files came with it', () => {
  const cases = [
    ['an empty body', { body: '' }, false],
    ['white space only', { body: ' \n\t ' }, false],
    ['no body at all', {}, false],
    ['an empty body with a file', { body: '', files: [{ path: '/tmp/a.txt' }] }, true],
    ['an empty body with an empty file list', { body: '', files: [] }, false],
    ['words', { body: 'Check the logs' }, true],
  ];
  for (const [name, note, kept] of cases) {
    const rows = normalizeChatEntries({ ownerLine: [{ note_id: 'n1', direction: 'order', created_at: 1, ...note }] });
    assert.equal(rows.length, kept ? 1 : 0, name);
    if (kept) assert.equal(rows[0].body, text(note.body), name);
  }
});

test('the open-task summary, backlog and cancel answers', () => {
  const rows = [
    { origin: 'owner', owner_state: v2('sent', 5) }, { origin: 'owner', owner_state: v2('sent', 5) },
    { origin: 'owner', owner_state: v2('waiting_owner', 5) }, { origin: 'owner', owner_state: { contract_version: 7 } },
    { owner_state: v2('delivered', 5) },
  ];
  assert.equal(ownerTaskQueueSummary(ownerTaskQueueGroups(ownerTaskRowsOf({ rows }))),
    '1 waiting for your approval · 2 sent · 1 needs an Quillmere update');
  assert.equal(ownerTaskQueueSummary(ownerTaskQueueGroups([{ origin: 'owner', owner_state: null }])), '1 with no status yet');
  assert.equal(ownerTaskRowsOf({ rows: null }), null);
  assert.equal(ownerTaskQueueSummary(ownerTaskQueueGroups(null)), '');

  const delivered = (created, since) => ({ origin: 'owner', created_at: created, owner_state: v2('delivered', since) });
  assert.deepEqual(ownerTaskBacklogPickups([delivered(1000, 1119)]), []);
  assert.equal(ownerTaskBacklogPickups([delivered(1000, 1120)]).length, 1);
  assert.deepEqual(ownerTaskBacklogPickups([delivered(0, 1120)]), []);

  for (const [payload, word] of [
    [{ data: { contract_version: 2, status: ' withdrawn ' } }, 'withdrawn'],
    [{ contract_version: 1, status: 'withdrawn' }, 'update'],
    [{ contract_version: 2, status: 'gone' }, 'update'],
    ['withdrawn', 'update'],
  ]) assert.equal(ownerTaskCancelAnswer(payload), word, JSON.stringify(payload));
  assert.equal(ownerTaskCancelOutcome('update').title, 'Update needed');
  assert.equal(ownerTaskCancelOutcome('zzz').title, 'Nothing changed');
  assert.equal(ownerTaskCancelKey('o1', 'n1'), 'o1\u001fn1');
});

test('a task status line speaks from the cancel answer, the open list, then a final line statement', () => {
  const now = 10_000_000_000;
  const at = (minutesAgo) => Math.floor(now / 1000) - minutesAgo * 60;
  const open = (state, since) => ({ note_id: 'n1', owner_state: v2(state, since) });
  const owner = { isOwnerTaskRow };
  assert.equal(directLineTaskStatus(open('delivered', at(90)), null, '', now, owner).text, 'Delivered to the chat · 1 h');
  assert.equal(directLineTaskStatus(open('delivered', Math.floor(now / 1000) - 30), null, '', now, owner).text,
    'Delivered to the chat');
  const queued = directLineTaskStatus(open('queued', at(5)), null, '', now, owner);
  assert.deepEqual([queued.text, queued.tone, queued.cancel], ['Waiting for a chat to deliver to · 5 min', 'grey', 'withdraw']);
  assert.equal(directLineTaskStatus(open('sent', at(3 * 24 * 60)), null, '', now, owner).text, 'Sent · 3 days');
  // The kept answer wins even while an older list still holds the task.
  assert.equal(directLineTaskStatus(open('queued', at(1)), null, 'withdrawn', now, owner).text, 'Withdrawn');
  // A row of the open list without a statement draws nothing, whatever the line says.
  assert.equal(directLineTaskStatus({ note_id: 'n1' }, { origin: 'owner', owner_state: v2('replied', 1) }, '', now, owner), null);
  // A line row's non-final statement is stale; its final one stands, without a verb.
  assert.equal(directLineTaskStatus(null, { origin: 'owner', owner_state: v2('sent', 1) }, '', now, owner), null);
  const replied = directLineTaskStatus(null, { origin: 'owner', owner_state: v2('replied', at(2)) }, '', now, owner);
  assert.deepEqual([replied.text, replied.cancel, replied.tone], ['Replied', '', 'green']);
  const unreadable = directLineTaskStatus({ owner_state: { contract_version: 1, state: 'sent' } }, null, '', now, owner);
  assert.deepEqual([unreadable.state, unreadable.text, unreadable.tone, unreadable.cancel],
    ['update', OWNER_TASK_UPDATE_NEEDED, 'amber', '']);
});

test('the Direct line helpers', () => {
  assert.deepEqual({ ...directLineTaskComposer(' o1 ', ' Wren ') },
    { orvikId: 'o1', placeholder: 'Give Wren a task…', sendLabel: 'Send task', inputAttribute: 'data-order-input' });
  assert.equal(directLineTaskComposer('  ', 'Wren'), null);
  assert.equal(directLineWaitingTotal({ approvals: 1.7, requests: -2, tasksToCheck: 'x', collaborations: 2 }), 3);
  assert.deepEqual([0, 1, 3].map(directLineWaitingLine),
    ['', '1 thing is waiting for you', '3 things are waiting for you']);
  assert.equal(directLineHeadStatus(false), 'Not connected to an AI chat — tasks wait');
  assert.equal(directLineHeadStatus(true, 'Zed'), 'works in your Zed chat');
  assert.equal(directLineHeadStatus(true, ''), 'works in your AI chat');
  for (const [input, fold, kind] of [
    [{ serviceRunning: null, readFailed: true }, false, ''],
    [{ serviceRunning: false }, true, ''],
    [{ serviceRunning: false, readFailed: true, starting: true }, true, ''],
    [{ serviceRunning: false, readFailed: true, nothingRuns: true }, true, 'device'],
    [{ serviceRunning: false, readFailed: true }, true, 'teammate'],
  ]) assert.deepEqual({ ...directLineServiceNotice(input) }, { fold, kind }, JSON.stringify(input));
  assert.equal(directLineTargetSelector('task', 'a"b\\c\n<'), '[data-owner-task-id="a\\"b\\\\c \\3c "]');
  assert.equal(directLineTargetSelector('nope', 'x'), '');
  assert.equal(directLineCssValue('plain'), 'plain');
});

test("the daemon's three cancel answers are read only under contract version 2", () => {
  assert.deepEqual(OWNER_TASK_CANCEL_ANSWERS, ['withdrawn', 'cancel_sent', 'already_closed']);
  const cases = [
    [{ contract_version: 2, status: 'withdrawn' }, 'withdrawn'],
    [{ data: { contract_version: 2, status: ' cancel_sent ' } }, 'cancel_sent'],
    [{ contract_version: 2, status: 'already_closed' }, 'already_closed'],
    [{ contract_version: 3, status: 'withdrawn' }, 'update'],
    [{ contract_version: 2, status: 'replied' }, 'update'],
    [{ contract_version: 2, status: 'constructor' }, 'update'],
    [{ status: 'withdrawn' }, 'update'],
    [null, 'update'],
  ];
  for (const [answer, word] of cases) assert.equal(ownerTaskCancelAnswer(answer), word, JSON.stringify(answer));
});
