// The hold keys through the shell's invoke: the cached held list and its
// read guard, one decision at a time, the Delete question, receipts and
// errors under the row's transfer id, and the held row as the file row draws it.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { state } from '../src/core/app-state.js';
import {
  holdEnv, loadQuarantineItems, pressQuarantineHoldKey, quarantineState, runQuarantineDecision,
} from '../src/conversations/quarantine-hold.js';
import {
  filesEnv, installContactFiles, sharedHeldRowKeys, v6FileRow,
} from '../src/conversations/contact-files.js';

const { window } = new JSDOM('<!doctype html><body></body>');
globalThis.window = window;

const realReveal = holdEnv.reveal;
let calls;
let answers; // command -> [ (args) => value | throws ], used in turn
let renders;
let reloads;

function answerWith(command, ...steps) {
  answers.set(command, steps);
}

// A deferred answer the test settles by hand.
function deferred() {
  let settle;
  const promise = new Promise((resolve, reject) => { settle = { resolve, reject }; });
  return { promise, ...settle };
}

beforeEach(() => {
  state.quarantine = {};
  state.chats = { selected: 'c:a1:c1', ctxMenu: { open: true } };
  calls = [];
  answers = new Map();
  renders = 0;
  reloads = [];
  holdEnv.render = () => { renders += 1; };
  holdEnv.reloadConversationFiles = (orvikId, contactId) => reloads.push([orvikId, contactId]);
  holdEnv.closeContextMenu = () => { state.chats.ctxMenu = null; };
  holdEnv.reveal = realReveal;
  window.QuillmereShell = { core: { invoke: async (command, args) => {
    calls.push([command, args]);
    const steps = answers.get(command) ?? [];
    const step = steps.length > 1 ? steps.shift() : steps[0];
    if (!step) throw new Error(`unexpected ${command}`);
    return step(args);
  } } };
});

const flush = () => new Promise((resolve) => setImmediate(resolve));
const item = (id, name, size, status = 'quarantined') => ({ item_id: id, original_name: name, file_size: size, status });

function key(attributes) {
  const button = window.document.createElement('button');
  for (const [name, value] of Object.entries(attributes)) button.setAttribute(`data-cv-hold${name}`, value);
  return button;
}

test('the held list is read once per orvik, kept on failure, and read again only when forced', async () => {
  answerWith('desktop_quarantine_items', () => ({ data: { items: [item('q1', 'a.txt', 1)] } }),
    () => { throw 'The held store is busy.'; });
  await loadQuarantineItems('  ');
  const first = loadQuarantineItems(' a1 ');
  await loadQuarantineItems('a1'); // joins nothing: a read for a1 is in flight
  assert.equal(quarantineState().byOrvik.a1.loading, true);
  await first;
  await loadQuarantineItems('a1'); // loaded: not asked again
  assert.deepEqual(calls, [['desktop_quarantine_items', { orvikId: 'a1' }]]);
  assert.deepEqual(quarantineState().byOrvik.a1, { items: [item('q1', 'a.txt', 1)], loading: false, loaded: true, error: '' });

  await loadQuarantineItems('a1', true);
  assert.equal(calls.length, 2);
  const failed = quarantineState().byOrvik.a1;
  assert.deepEqual([failed.items, failed.loaded, failed.loading], [[item('q1', 'a.txt', 1)], true, false]);
  assert.ok(failed.error.length > 0);
  await loadQuarantineItems('a1'); // a failed read is not re-asked by repaints either
  assert.equal(calls.length, 2);
  assert.equal(renders, 2);
});

test('a decision runs alone, files its receipt under the transfer id and re-reads what it changed', async () => {
  const decide = deferred();
  answerWith('desktop_quarantine_decide', () => decide.promise);
  answerWith('desktop_quarantine_items', () => ({ orvik_id: 'a1', items: [item('q1', 'a.txt', 1, 'released')] }));
  state.quarantine = { pendingDelete: 'q2', errors: { t1: 'old failure' } };
  const running = runQuarantineDecision({ orvikId: 'a1', contactId: 'c1' }, 'q1', 't1', 'keep');
  assert.deepEqual([quarantineState().busy, quarantineState().pendingDelete, quarantineState().errors.t1],
    ['q1', '', undefined]);
  await runQuarantineDecision({ orvikId: 'a1', contactId: 'c1' }, 'q2', 't2', 'delete'); // another row while one runs: nothing
  assert.deepEqual(calls, [['desktop_quarantine_decide', { orvikId: 'a1', itemId: 'q1', decision: 'keep' }]]);
  decide.resolve({ status: 'keep', orvik_id: 'a1', item_id: 'q1' });
  await running;
  await flush();
  assert.equal(quarantineState().busy, '');
  assert.deepEqual(quarantineState().outcomes, { t1: 'kept' });
  assert.deepEqual(calls.map(([command]) => command), ['desktop_quarantine_decide', 'desktop_quarantine_items']);
  assert.deepEqual(reloads, [['a1', 'c1']]);
});

test('a failed decision files the presented failure, or the fallback, and no receipt; a row without id gets neither',
  async () => {
    const rows = [
      ['keep', 't1', () => { throw 'The held store is busy.'; }, 'The held store is busy.'],
      ['keep', 't2', () => { throw {}; }, "That file couldn't be saved. It is still being kept aside."],
      ['delete', 't3', () => { throw {}; }, "That file couldn't be deleted. It is still being kept aside."],
    ];
    answerWith('desktop_quarantine_items', () => ({ items: [] }));
    for (const [decision, transferId, fail, shown] of rows) {
      answerWith('desktop_quarantine_decide', fail);
      await runQuarantineDecision({ orvikId: 'a1', contactId: 'c1' }, 'q1', transferId, decision);
      assert.equal(quarantineState().errors[transferId], shown, transferId);
      assert.equal(quarantineState().outcomes[transferId], undefined, transferId);
    }
    answerWith('desktop_quarantine_decide', () => ({ status: 'delete' }));
    await runQuarantineDecision({ orvikId: 'a1', contactId: 'c1' }, 'q1', '  ', 'delete');
    assert.deepEqual(Object.keys(quarantineState().outcomes), []);
    assert.deepEqual(Object.keys(quarantineState().errors), ['t1', 't2', 't3']);
  });

test('the keys: Delete only arms the question, Cancel puts it away, a missing item id changes nothing', async () => {
  await pressQuarantineHoldKey(key({ action: 'delete', orvik: 'a1', item: 'q1', transfer: 't1', file: 'a.txt' }));
  assert.equal(quarantineState().pendingDelete, 'q1');
  assert.equal(state.chats.ctxMenu, null);
  await pressQuarantineHoldKey(key({ action: 'cancel', orvik: 'a1', item: 'q1', transfer: 't1' }));
  assert.equal(quarantineState().pendingDelete, '');
  await pressQuarantineHoldKey(key({ action: 'delete-confirm', orvik: 'a1', item: '', transfer: 't1' }));
  await pressQuarantineHoldKey(key({ action: 'keep', orvik: '', item: 'q1', transfer: 't1' }));
  assert.deepEqual(calls, []);

  // Keep on another row clears an armed question and runs.
  answerWith('desktop_quarantine_decide', () => ({ status: 'keep' }));
  answerWith('desktop_quarantine_items', () => ({ items: [] }));
  await pressQuarantineHoldKey(key({ action: 'delete', orvik: 'a1', item: 'q1', transfer: 't1' }));
  await pressQuarantineHoldKey(key({ action: 'keep', orvik: 'a1', item: 'q2', transfer: 't2' }));
  assert.equal(quarantineState().pendingDelete, '');
  assert.deepEqual(calls[0], ['desktop_quarantine_decide', { orvikId: 'a1', itemId: 'q2', decision: 'keep' }]);
});

test('Show in folder asks for the file by name in the released folder, never by path', async () => {
  answerWith('desktop_reveal_local_file', () => ({ status: 'revealed', file_name: 'a.txt' }));
  await pressQuarantineHoldKey(key({ action: 'reveal', orvik: 'a1', item: 'q1', transfer: 't1', file: ' a.txt ' }));
  await pressQuarantineHoldKey(key({ action: 'reveal', orvik: 'a1', item: 'q1', transfer: 't1', file: '' }));
  assert.deepEqual(calls, [['desktop_reveal_local_file', { orvikId: 'a1', fileName: 'a.txt', scope: 'released' }]]);
  assert.deepEqual(quarantineState().errors, {});
});

test('a failed reveal is filed under the row with its fallback; the kept receipt stays', async () => {
  const asked = [];
  holdEnv.reveal = async (orvikId, fileName) => { asked.push([orvikId, fileName]); throw {}; };
  state.quarantine = { outcomes: { t1: 'kept' } };
  await pressQuarantineHoldKey(key({ action: 'reveal', orvik: 'a1', item: '', transfer: 't1', file: 'a.txt' }));
  assert.deepEqual(asked, [['a1', 'a.txt']]);
  assert.equal(quarantineState().errors.t1, "That file isn't where Quillmere put it — it may have been moved since you kept it.");
  assert.equal(quarantineState().outcomes.t1, 'kept');
});

test('the file row of a held file draws the hold view, its keys and its error', () => {
  const held = (id, over = {}) => ({ transfer_id: id, direction: 'incoming', status: 'quarantined',
    file_name: 'report.pdf', file_size: 12, ...over });
  const draw = (row, sharedHeld = new Set()) => {
    const host = window.document.createElement('div');
    host.innerHTML = v6FileRow(row, { contactName: 'Bea', orvikId: 'a1', sharedHeld });
    return host;
  };
  answerWith('desktop_quarantine_items', () => new Promise(() => {}));
  state.quarantine = { byOrvik: { a1: { loaded: true, items: [item('q1', 'report.pdf', 12)] } }, errors: { t1: 'Not now.' } };
  const one = draw(held('t1'));
  assert.deepEqual([...one.querySelectorAll('[data-cv-holdaction]')].map((b) => [b.textContent,
    b.getAttribute('data-cv-holditem'), b.getAttribute('data-cv-holdtransfer'), b.disabled]),
  [['Keep it', 'q1', 't1', false], ['Delete it', 'q1', 't1', false]]);
  assert.match(one.textContent, /Bea sent this\. Keeping it saves the file on this computer\./);
  assert.equal(one.querySelector('.file-error').textContent, 'Not now.');

  // Two held rows of the same name and size: neither is bound to the one item.
  const shared = sharedHeldRowKeys('a1', [held('t1'), held('t2'), held('t3', { file_name: 'other.pdf' }),
    { ...held('t4'), status: 'completed' }]);
  assert.deepEqual([...shared], ['report.pdf::12']);
  // The owner phone's rows are each their own.
  assert.deepEqual([...sharedHeldRowKeys('a1', [held('t1'), held('t2')], { counted: false })], []);
  assert.equal(draw(held('t2'), shared).querySelectorAll('[data-cv-holdaction]').length, 0);

  // Another row's decision in flight disables this row's keys.
  quarantineState().busy = 'q9';
  assert.ok([...draw(held('t1')).querySelectorAll('[data-cv-holdaction]')].every((b) => b.disabled));
  // A row that is not held, or drawn without its orvik, gets no hold keys.
  assert.equal(draw(held('t5', { status: 'completed' })).querySelectorAll('[data-cv-holdaction]').length, 0);
});

test('a decision re-reads the files of the conversation its row sits in, even after the owner opened another', async () => {
  const reads = [];
  const transferHistory = async (orvikId, contactId) => {
    reads.push([orvikId, contactId]);
    return { transfers: [] };
  };
  installContactFiles({ store: { transferHistory }, render: () => {} });
  state.contactFiles = {};
  state.quarantine = { byOrvik: { a1: { loaded: true, items: [item('q1', 'report.pdf', 12)] } } };
  const host = window.document.createElement('div');
  host.innerHTML = v6FileRow({ transfer_id: 't1', direction: 'incoming', status: 'quarantined', file_name: 'report.pdf',
    file_size: 12 }, { contactName: 'Bea', orvikId: 'a1', contactId: 'c1' });
  const keep = host.querySelector('[data-cv-holdaction="keep"]');
  const decide = deferred();
  answerWith('desktop_quarantine_decide', () => decide.promise);
  answerWith('desktop_quarantine_items', () => ({ items: [] }));
  const pressing = pressQuarantineHoldKey(keep);
  state.chats.selected = 'c:a1:c2';
  decide.resolve({ status: 'keep' });
  await pressing;
  await flush();
  assert.deepEqual(reads, [['a1', 'c1']]);
  filesEnv.store = null;
});
