// The field office loader: the filter it sends, one read per key in flight,
// forced asks folded into one more read, and journal events folded into one
// forced read a second; the page's own task discovery.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell } from './frame-harness.js';

installDom({ shell: fakeShell(() => Promise.reject('no commands here')) });
const { state } = await import('../src/core/app-state.js');
const office = await import('../src/focus/field-office.js');
const { discoverTaskIds } = await import('../src/core/field-office-model.js');

// A store whose reads the test answers, and a clock the test moves.
const reads = [];
const store = {
  loadFieldOffice(orvikId, filter) {
    return new Promise((resolve) => reads.push({ orvikId, filter, answer: () => {
      state.fieldOffices[orvikId] = { orvik_id: orvikId };
      resolve({ orvik_id: orvikId });
    } }));
  },
};
let now = 0;
let timers = [];
const advance = (ms) => {
  now += ms;
  for (const timer of timers.filter((t) => t.at <= now)) {
    timers = timers.filter((t) => t !== timer);
    timer.fn();
  }
};
office.installFieldOffice({ store, defer: () => false, setTimer: (fn, ms) => timers.push({ fn, at: now + ms }) });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const reset = () => {
  reads.length = 0;
  state.fieldOffices = {};
  state.projectionEvents = [];
  state.dutyFilters = {};
};

test('the filter is the duty filter with the task ids of recent events naming the orvik', () => {
  reset();
  office.updateDutyFilter({ limit: 500, timeWindow: 'custom', query: ' ab ' }, 'o1');
  state.projectionEvents = [{ orvik_id: 'o1', kind: 'owner_line', data: { task_id: 7 } }, { orvik_id: 'o2', task_id: 'x' }];
  assert.deepEqual(office.fieldFilterFor('o1'),
    { query: 'ab', kind: 'all', provenance: 'all', timeWindow: 'week', limit: 200, cursor: '', taskIds: ['7'] });
});

test('an answer held for the same key costs no read; forced asks in flight give exactly one more', async () => {
  reset();
  office.loadFieldOffice('o1');
  reads[0].answer();
  await settle();
  office.loadFieldOffice('o1');
  assert.equal(reads.length, 1, 'the same filter with an answer held reads nothing');
  for (let i = 0; i < 3; i += 1) office.loadFieldOffice('o1', true);
  office.loadFieldOffice('o1', true);
  assert.equal(reads.length, 2);
  reads[1].answer();
  await settle();
  assert.equal(reads.length, 3, 'one further read after the one in flight');
  reads[2].answer();
  await settle();
  // A new event naming a task changes the key: the next plain render reads.
  state.projectionEvents = [{ orvik_id: 'o1', task_id: 't9' }];
  office.loadFieldOffice('o1');
  assert.equal(reads.length, 4);
  assert.deepEqual(reads[3].filter.taskIds, ['t9']);
  reads[3].answer();
  await settle();
});

test('journal events at 0, 300 and 900 ms give one read at 1,000 ms; one at 1,200 ms a second at 2,200 ms', async () => {
  reset();
  now = 0;
  office.scheduleJournalRefresh(' o1 ');
  advance(300);
  office.scheduleJournalRefresh('o1');
  advance(600);
  office.scheduleJournalRefresh('o1');
  assert.equal(reads.length, 0);
  advance(100);
  assert.equal(reads.length, 1);
  reads[0].answer();
  await settle();
  advance(200);
  office.scheduleJournalRefresh('o1');
  advance(999);
  assert.equal(reads.length, 1);
  advance(1);
  assert.equal(reads.length, 2);
  assert.ok(reads.every((read) => read.orvikId === 'o1'));
  office.scheduleJournalRefresh('  ');
  advance(5000);
  assert.equal(reads.length, 2);
});

test('the page finds task ids with their sources, numbers as text and envelopes where the id stands', () => {
  const rows = discoverTaskIds({
    taskIds: [' b ', ''],
    journalEntries: [{ task_id: 'b' }, { task_id: 'x'.repeat(161) }],
    history: [{ qm_agent_task: 'v1', nested: [{ task_id: 'inner' }] }, { taskId: 'a', deeper: { qm_agent_task: 'v1' } }],
    daemonEvents: [{ data: { task_id: 7 } }, { task_id: { task_id: 'hidden' } }],
  });
  assert.deepEqual(rows.map((row) => [row.task_id, row.sources.join('+'), row.envelope]),
    [['7', 'subscribe', false], ['a', 'history', true], ['b', 'filter+journal', false], ['inner', 'history', false]]);
});
