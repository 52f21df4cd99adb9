// The direct file card on the page: one verdict read per file, stale
// answers dropped, the four verbs only for bytes that are here, one action
// at a time for the whole page, a refusal reading the verdict again, and a
// cancelled save showing nothing.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const card = await import('../src/conversations/direct-file-card.js');
const { directFileEnv } = card;
const { openSharePick } = await import('../src/transfers/share-picker.js');

let reads;
let actions;
let toasts;
let answers;
const flush = async () => { for (let i = 0; i < 6; i += 1) await Promise.resolve(); };
const available = (id) => ({ state: 'available', message: '', file_name: `${id}.pdf`, file_size: 10, resource_ref: `r-${id}` });

beforeEach(() => {
  state.fileResources = {};
  state.fileAction = { pending: '', key: '', error: '' };
  state.projection = { roster: [{ orvik_id: 'a1', display_name: 'Ada' }] };
  reads = [];
  actions = [];
  toasts = [];
  answers = { view: (args) => available(args.transferId), action: () => ({ status: 'opened', file_name: 'x' }) };
  Object.assign(directFileEnv, {
    render: () => {},
    toast: (...args) => toasts.push(args),
    workspaceIgniting: () => false,
    readTransferView: async (args) => { reads.push(args.transferId); return answers.view(args); },
    runAction: async (args) => { actions.push([args.transferId, args.action]); return answers.action(args); },
    openSharePick: (request) => openSharePick(request),
  });
});

const button = (action, transferId, orvik = 'a1') => {
  const el = document.createElement('button');
  el.setAttribute('data-cv-fileaction', action);
  el.setAttribute('data-cv-filetransfer', transferId);
  el.setAttribute('data-cv-fileorvik', orvik);
  return el;
};

test('a completed file is read once, and only an available verdict gives the four verbs', async () => {
  answers.view = ({ transferId }) => (transferId === 't2'
    ? { state: 'file_missing', message: 'It was moved.', resource_ref: null } : available(transferId));
  for (let i = 0; i < 3; i += 1) {
    card.loadTransferResource('a1', 't1');
    card.loadTransferResource(' a1 ', 't2 ');
  }
  assert.deepEqual(card.localFileCardView('a1', 't1').actions, []); // no controls while the first read runs
  await flush();
  assert.deepEqual(reads, ['t1', 't2']);
  const ready = card.localFileCardView('a1', 't1');
  assert.deepEqual(ready.actions.map((row) => row.label), ['Open', 'Show in folder', 'Save a copy…', 'Share…']);
  assert.deepEqual([ready.note, ready.fileName], ['', 't1.pdf']);
  const html = card.localFileActionButtonList('a1', 't1', ready).join('');
  assert.equal((html.match(/data-cv-fileaction=/g) ?? []).length, 4);
  assert.ok(!/r-t1|t1\.pdf/.test(html), 'a button carries no reference or name');
  assert.deepEqual(card.localFileCardView('a1', 't2'), { actions: [], note: 'It was moved.', busy: false, error: '', fileName: '' });
  assert.deepEqual(card.localFileCardView('a1', 't1', { completed: false }).actions, []);
  assert.equal(card.localFileCardView('a1', '').note, 'Quillmere has a record of this file, but no copy of it on this computer.');
});

test('a verdict that does not normalise or a failed read becomes the card note; a newer read wins', async () => {
  answers.view = () => ({ state: 'available', resource_ref: '' });
  card.loadTransferResource('a1', 't1');
  await flush();
  assert.equal(card.localFileCardView('a1', 't1').note, 'That file status did not match this card.');
  answers.view = () => Promise.reject(new Error('socket closed'));
  card.loadTransferResource('a1', 't1', true);
  await flush();
  assert.equal(card.localFileCardView('a1', 't1').note, 'This file cannot be checked right now.');
  let release;
  answers.view = () => new Promise((resolve) => { release = () => resolve({ state: 'file_missing', message: 'Old.' }); });
  card.loadTransferResource('a1', 't1', true);
  await flush();
  const first = release;
  answers.view = () => available('t1');
  card.loadTransferResource('a1', 't1', true);
  await flush();
  first();
  await flush();
  assert.equal(card.localFileCardView('a1', 't1').actions.length, 4);
});

test('the verdicts one paint asks for repaint once, when the last is in; a superseded read adds no repaint', async () => {
  let paints = 0;
  directFileEnv.render = () => { paints += 1; };
  const releases = new Map();
  answers.view = ({ transferId }) => new Promise((resolve) => { releases.set(transferId, () => resolve(available(transferId))); });
  for (let i = 0; i < 50; i += 1) card.loadTransferResource('a1', `t${i}`);
  await flush();
  for (let i = 0; i < 49; i += 1) releases.get(`t${i}`)();
  await flush();
  assert.equal(paints, 0, 'no repaint while a verdict of the paint is still out');
  assert.equal(card.localFileCardView('a1', 't3').actions.length, 4, 'each verdict is kept as it lands');
  releases.get('t49')();
  await flush();
  assert.equal(paints, 1);

  // A forced read of one file, then a newer one before it answers: only the newer repaints.
  card.loadTransferResource('a1', 't1', true);
  await flush();
  const stale = releases.get('t1');
  await new Promise((resolve) => setTimeout(resolve, 0));
  card.loadTransferResource('a1', 't1', true);
  await flush();
  stale();
  await flush();
  assert.equal(paints, 1);
  releases.get('t1')();
  await flush();
  assert.equal(paints, 2);
});

test('one action at a time for the page; a refusal reads the verdict again; a cancelled save shows nothing', async () => {
  card.loadTransferResource('a1', 't1');
  card.loadTransferResource('a1', 't2');
  await flush();
  let release;
  answers.action = () => new Promise((resolve) => { release = resolve; });
  const opening = card.pressFileAction(button('open', 't1'));
  assert.equal(card.localFileCardView('a1', 't1').busy, true);
  await card.pressFileAction(button('reveal', 't2')); // another card's verb waits its turn: nothing
  card.pressFileAction(button('share', 't2')); // but Share still opens the picker
  assert.equal(state.chats.sharePick.transferId, 't2');
  assert.equal(state.chats.sharePick.name, 't2.pdf');
  release({ status: 'opened', file_name: 't1.pdf' });
  await opening;
  assert.deepEqual(actions, [['t1', 'open']]);
  assert.deepEqual(toasts, []);

  answers.action = () => ({ status: 'cancelled' });
  await card.pressFileAction(button('save_a_copy', 't1'));
  assert.deepEqual(toasts, []);
  assert.equal(card.localFileCardView('a1', 't1').error, '');

  answers.action = () => ({ status: 'saved', file_name: 't1.pdf' });
  await card.pressFileAction(button('save_a_copy', 't1'));
  assert.deepEqual(toasts.pop(), ['Copy saved', '“t1.pdf” was copied where you chose.', 'green']);

  const before = reads.length;
  answers.action = () => ({ status: 'unavailable', reason: 'file_missing', message: 'It was moved.' });
  await card.pressFileAction(button('reveal', 't1'));
  assert.deepEqual(toasts.pop(), ['File unavailable', 'It was moved.', 'amber']);
  await flush();
  assert.equal(reads.length, before + 1);

  answers.action = () => Promise.reject('');
  await card.pressFileAction(button('reveal', 't2'));
  assert.equal(card.localFileCardView('a1', 't2').error, "That file's folder couldn't be opened.");
  answers.action = () => Promise.reject(new Error('Choose one exact file to act on.'));
  await card.pressFileAction(button('reveal', 't2'));
  assert.equal(card.localFileCardView('a1', 't2').error, 'Choose one exact file to act on.');
  assert.equal(card.localFileCardView('a1', 't1').error, '');
  await card.pressFileAction(button('bogus', 't2'));
  await card.pressFileAction(button('open', 't2', 'nobody'));
  assert.deepEqual(actions.slice(-1), [['t2', 'reveal']]);
});
