// A contact conversation's files on a hand-driven clock: the cache and its
// read rules, the bounded re-reads of moving files, the accepted offer's
// read-back, the offer keys, and the words of the file row and offer card.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeClock } from './fake-clock.js';
import { freshGraph } from './fresh-graph.js';

// Each test, and each case that must start from no record, runs on a page of
// its own: the files' reads, re-pulls, read-backs and timers start empty.
let state;
let answerFileOffer;
let checkAcceptedOfferAgain;
let contactFileProjection;
let filesEnv;
let invalidateContactFiles;
let loadContactFiles;
let putTransferOfferSettlement;
let refreshContactFileOffers;
let scheduleAcceptedOfferReadback;
let transferOfferSettlementKey;
let v6ConversationFileOfferCard;
let v6FileRow;
let fillChatsHooks;
let load;

let clock;
let store;
let toasts;
let extras;

// A store whose history reads wait until the test answers them; an ask
// while the same read runs joins it and may make it urgent, as the store's
// read lane does.
function fakeStore() {
  const reads = [];
  return {
    reads,
    transferHistory(orvikId, contactId, { urgent = false } = {}) {
      const running = reads.find((r) => !r.done && r.orvikId === orvikId && r.contactId === contactId);
      if (running) {
        running.urgent ||= urgent;
        return running.promise;
      }
      const read = { orvikId, contactId, urgent, done: false };
      read.promise = new Promise((resolve) => {
        read.resolve = (value) => { read.done = true; resolve(value); };
      });
      reads.push(read);
      return read.promise;
    },
    getReadState: () => ({ error: { legacy_message: 'daemon returned HTTP 503' } }),
    getWriteState: () => null,
    getWriteRefusal: () => '',
    getWriteCooldownMs: () => 0,
    getError: () => '',
  };
}

const key = 'a1::c1';
const answer = (read, rows) => read.resolve(rows === null ? null : { transfers: rows });
const row = (id, status, over = {}) => ({ transfer_id: id, direction: 'incoming', status, file_name: `${id}.txt`,
  file_size: 10, ...over });

async function freshPage() {
  load = freshGraph();
  ({ state } = await load('core/app-state.js'));
  ({
    answerFileOffer, checkAcceptedOfferAgain, contactFileProjection, filesEnv, invalidateContactFiles, loadContactFiles,
    putTransferOfferSettlement, refreshContactFileOffers, scheduleAcceptedOfferReadback, transferOfferSettlementKey,
    v6ConversationFileOfferCard, v6FileRow,
  } = await load('conversations/contact-files.js'));
  ({ fillChatsHooks } = await load('conversations/chats-hooks.js'));
  clock = fakeClock(1_000);
  store = fakeStore();
  toasts = [];
  extras = [];
  state.contactFiles = {};
  state.transferOfferSettlements = {};
  state.briefExtras = { transfers: [] };
  state.view = 'chats';
  state.chats.selected = 'c:a1:c1';
  state.projectionGeneration = 4;
  Object.assign(filesEnv, {
    store, now: clock.now, setTimer: clock.setTimer, clearTimer: clock.clearTimer, render: () => {},
    toast: (title, body, tone) => toasts.push([title, body, tone]), loadBriefExtras: (force, id) => extras.push([force, id]),
    loadContactHistory: () => {}, loadSummaries: () => {},
  });
}

beforeEach(freshPage);

test("an orvik's journal reads the files of every contact of the orvik once, never its own line's", async () => {
  const { ensureBotTransfersLoaded } = await load('conversations/contact-files.js');
  state.contactsByOrvik = { a1: { rows: [{ contact_id: 'c1' }, { contact_id: '__self__' }, { contact_id: 'c2' }, {}] },
    b1: { rows: [{ contact_id: 'c9' }] } };
  const asked = () => store.reads.map((read) => `${read.orvikId}/${read.contactId}`);
  ensureBotTransfersLoaded({ orvik_id: 'a1' });
  assert.deepEqual(asked(), ['a1/c1', 'a1/c2'], 'each contact of that orvik, no other orvik');
  ensureBotTransfersLoaded({ orvik_id: 'a1' });
  assert.deepEqual(asked(), ['a1/c1', 'a1/c2'], 'a read in flight is not asked again');
  for (const read of store.reads) answer(read, []);
  await clock.advance(0);
  ensureBotTransfersLoaded({ orvik_id: 'a1' });
  ensureBotTransfersLoaded({});
  assert.deepEqual(asked(), ['a1/c1', 'a1/c2'], 'a loaded history is not read again on the next paint');
});

test('concurrent asks share one read; a forced ask meanwhile owes exactly one more', async () => {
  loadContactFiles('a1', 'c1');
  loadContactFiles('a1', 'c1');
  loadContactFiles('a1', 'c1', true);
  loadContactFiles('a1', 'c1', true);
  assert.equal(store.reads.length, 1);
  assert.equal(state.contactFiles[key].loading, true);
  answer(store.reads[0], [row('t1', 'completed')]);
  await clock.advance(0);
  assert.equal(store.reads.length, 2);
  answer(store.reads[1], [row('t1', 'completed')]);
  await clock.advance(0);
  loadContactFiles('a1', 'c1');
  assert.equal(store.reads.length, 2, 'a cached answer is reused');
  assert.deepEqual(state.contactFiles[key].rows.map((r) => r.transfer_id), ['t1']);
  loadContactFiles('a1', '__self__', true);
  loadContactFiles('', 'c1', true);
  assert.equal(store.reads.length, 2);
});

test('a re-read that finds every file as it was repaints nothing and keeps the rows; a changed file repaints', async () => {
  let paints = 0;
  filesEnv.render = () => { paints += 1; };
  loadContactFiles('a1', 'c1');
  answer(store.reads[0], [row('t1', 'streaming'), row('t2', 'completed')]);
  await clock.advance(0);
  assert.equal(paints, 1, 'the first answer is drawn');
  const rows = state.contactFiles[key].rows;
  loadContactFiles('a1', 'c1', true);
  answer(store.reads[1], [row('t1', 'streaming'), row('t2', 'completed')]);
  await clock.advance(0);
  assert.equal(paints, 1, 'the same files read again repaint nothing');
  assert.equal(state.contactFiles[key].rows, rows, 'and the list read before stands');
  assert.equal(state.contactFiles[key].loading, false);
  loadContactFiles('a1', 'c1', true);
  answer(store.reads[2], [row('t1', 'completed'), row('t2', 'completed')]);
  await clock.advance(0);
  assert.equal(paints, 2, 'a file that moved on repaints');
  assert.equal(state.contactFiles[key].rows[1], rows[1], 'the file that stood keeps its object');
});

test('a failing read is quiet: earlier rows stay, repaints do not re-ask, opening does', async () => {
  loadContactFiles('a1', 'c1');
  answer(store.reads[0], [row('t1', 'completed')]);
  await clock.advance(0);
  loadContactFiles('a1', 'c1', true);
  answer(store.reads[1], null);
  await clock.advance(0);
  assert.deepEqual(state.contactFiles[key].rows.map((r) => r.transfer_id), ['t1']);
  assert.equal(state.contactFiles[key].loaded, true);
  assert.equal(state.contactFiles[key].error, "This conversation's files could not be checked just now.");
  state.contactFiles = {};
  loadContactFiles('a1', 'c1');
  answer(store.reads[2], null);
  await clock.advance(0);
  loadContactFiles('a1', 'c1');
  loadContactFiles('a1', 'c1');
  assert.equal(store.reads.length, 3);
  loadContactFiles('a1', 'c1', true);
  assert.equal(store.reads.length, 4);
});

test('a moving file is re-read about 4 s and 12 s later, then no more', async () => {
  loadContactFiles('a1', 'c1');
  answer(store.reads[0], [row('t1', 'streaming')]);
  const started = clock.now();
  const times = [];
  for (let step = 0; step < 40; step += 1) {
    await clock.advance(500);
    while (store.reads.length > times.length + 1) {
      times.push(clock.now() - started);
      answer(store.reads.at(-1), [row('t1', 'streaming')]);
    }
  }
  assert.deepEqual(times, [4_000, 12_000]);
  // A second moving file is a new budget of two.
  loadContactFiles('a1', 'c1', true);
  answer(store.reads.at(-1), [row('t1', 'streaming'), row('t2', 'queued')]);
  await clock.advance(4_000);
  assert.equal(store.reads.length, 5);
  // Settled rows schedule nothing more.
  answer(store.reads.at(-1), [row('t1', 'completed'), row('t2', 'failed')]);
  await clock.advance(30_000);
  assert.equal(store.reads.length, 5);
  assert.equal(clock.pending(), 0);
});

test('a re-pull due while the conversation is off screen is spent without a read', async () => {
  loadContactFiles('a1', 'c1');
  answer(store.reads[0], [row('t1', 'mystery_state')]);
  state.chats.selected = 'c:a1:c2';
  await clock.advance(4_000);
  assert.equal(store.reads.length, 1);
  state.chats.selected = 'c:a1:c1';
  state.view = 'roster';
  await clock.advance(8_000);
  assert.equal(store.reads.length, 1);
  assert.equal(clock.pending(), 0);
});

test("a phone's re-pull is read while its orvik's Direct line shows that phone", async () => {
  // The Direct line's phones say which phone conversations it shows.
  fillChatsHooks({ directLineShowsPhone: (orvikId, contactId) => state.chats.selected === 'dl:a1'
    && orvikId === 'a1' && contactId === 'phone1' });
  state.chats.selected = 'dl:a1';
  loadContactFiles('a1', 'phone1');
  answer(store.reads[0], [row('t1', 'mystery_state')]);
  await clock.advance(4_000);
  assert.equal(store.reads.length, 2, 'the phone shown on the Direct line is read again');
  state.chats.selected = 'dl:b2';
  await clock.advance(8_000);
  assert.equal(store.reads.length, 2, 'another Direct line does not show it');
});

test('without a contact, exactly the cached conversations of that orvik are read again', () => {
  state.contactFiles = { 'a1::c1': { rows: [], loaded: true }, 'a1::c2': { rows: [], loaded: true },
    'b2::c1': { rows: [], loaded: true } };
  invalidateContactFiles('a1');
  assert.deepEqual(store.reads.map((r) => `${r.orvikId}/${r.contactId}`), ['a1/c1', 'a1/c2']);
});

test('the accepted offer graduates at once when its row is cached, and gives up after 6 s when reads never come', async () => {
  state.contactFiles[key] = { rows: [row('t9', 'receiving')], loaded: true };
  putTransferOfferSettlement({ orvikId: 'a1', contactId: 'c1', offerId: 'o1', decision: 'accept', phase: 'accepted',
    transferId: 't9' });
  assert.equal(await scheduleAcceptedOfferReadback('a1', 'c1', 'o1'), 'matched');
  assert.equal(store.reads.length, 0);

  putTransferOfferSettlement({ orvikId: 'a1', contactId: 'c1', offerId: 'o2', decision: 'accept', phase: 'accepted',
    transferId: 't10' });
  let verdict = null;
  scheduleAcceptedOfferReadback('a1', 'c1', 'o2').then((v) => { verdict = v; });
  assert.equal(scheduleAcceptedOfferReadback('a1', 'c1', 'o2'), null, 'one read-back per offer');
  await clock.advance(5_999);
  assert.equal(verdict, null);
  assert.equal(store.reads[0].urgent, true);
  await clock.advance(1);
  assert.equal(verdict, 'exhausted');
  assert.equal(state.transferOfferSettlements[transferOfferSettlementKey('a1', 'o2')].phase, 'readback_failed');
});

test('answering an offer: settlement, toast, reads and the read-back', async () => {
  const offers = [{ offer_id: 'o1', orvikId: 'a1', contact_id: 'c1', file_name: 'a.txt', size_bytes: 4 }];
  const press = (decision, offer = 'o1', contact = 'c1') => answerFileOffer({ getAttribute: (name) => ({
    'data-transfer-decide': decision, 'data-transfer-offer': offer, 'data-transfer-orvik': 'a1',
    'data-transfer-contact': contact })[name] ?? null });
  const cases = [
    [{ status: 'accept', transfer_id: 't9', final_state: 'completed' }, 'accepted',
      ['File saved', 'The file was checked and saved on this device.', 'green']],
    [{ status: 'accept', transfer_id: 't9', final_state: 'receiving' }, 'accepted', ['File accepted', 'Receiving', 'green']],
    [{ status: 'accept', transfer_id: null, final_state: 'quarantined' }, 'readback_failed',
      ['File accepted', 'Kept aside for safety on this device', 'amber']],
  ];
  for (const [result, phase, toast] of cases) {
    await freshPage();
    state.briefExtras.transfers = offers;
    let seen = null;
    store.transferDecide = async (orvikId, offerId, decision, contactId) => {
      seen = state.transferOfferSettlements[transferOfferSettlementKey('a1', 'o1')].phase;
      assert.deepEqual([orvikId, offerId, decision, contactId], ['a1', 'o1', 'accept', 'c1']);
      return result;
    };
    await press('accept');
    assert.equal(seen, 'accepting');
    assert.equal(state.transferOfferSettlements[transferOfferSettlementKey('a1', 'o1')].phase, phase);
    assert.deepEqual(toasts, [toast]);
  }
  assert.deepEqual(extras.at(-1), [true, 'a1']);

  store.transferDecide = async () => ({ status: 'decline', transfer_id: null, final_state: '' });
  state.transferOfferSettlements = {};
  toasts = [];
  await press('decline');
  assert.deepEqual(toasts, [['Offer declined', 'Nothing was saved.', 'green']]);

  // A decision that did not complete leaves the card to the store's record.
  store.transferDecide = async () => null;
  store.getWriteState = () => ({ outcome: 'rejected', provenance: 'handler', retryPermission: 'none', operation: 'transfer' });
  store.getError = () => 'That file offer already expired or was withdrawn. Ask the sender to send it again.';
  state.transferOfferSettlements = {};
  toasts = [];
  await press('accept');
  assert.deepEqual(toasts, [['Not done yet', 'That file offer already expired or was withdrawn. Ask the sender to send it again.',
    'amber']]);
  assert.deepEqual(state.transferOfferSettlements, {});

  // A refused press changes nothing.
  store.getWriteRefusal = () => 'This one is still being handled.';
  toasts = [];
  await press('accept');
  assert.deepEqual(toasts, [['Not sent', 'This one is still being handled.', 'amber']]);
  assert.deepEqual(state.transferOfferSettlements, {});

  // The Direct line's card names no contact: accepted, and nothing is followed.
  store.getWriteRefusal = () => '';
  store.getWriteState = () => null;
  store.transferDecide = async () => ({ status: 'accept', transfer_id: 't5', final_state: 'completed' });
  const before = store.reads.length;
  await press('accept', 'o7', '');
  assert.equal(state.transferOfferSettlements[transferOfferSettlementKey('a1', 'o7')].phase, 'accepted');
  await clock.advance(7_000);
  assert.equal(store.reads.length, before);
});

test('a read that throws after an answered offer escapes no press: the repaint and the read-back still come', async () => {
  state.briefExtras.transfers = [{ offer_id: 'o1', orvikId: 'a1', contact_id: 'c1', file_name: 'a.txt', size_bytes: 4 }];
  let painted = 0;
  Object.assign(filesEnv, { render: () => { painted += 1; }, loadBriefExtras: () => { throw new Error('not now'); } });
  store.transferDecide = async () => ({ status: 'accept', transfer_id: 't9', final_state: 'receiving' });
  assert.equal(store.reads.length, 0);
  await answerFileOffer({ getAttribute: (name) => ({ 'data-transfer-decide': 'accept', 'data-transfer-offer': 'o1',
    'data-transfer-orvik': 'a1', 'data-transfer-contact': 'c1' })[name] ?? null });
  assert.ok(painted > 0, 'the card is painted again');
  assert.equal(state.transferOfferSettlements[transferOfferSettlementKey('a1', 'o1')].phase, 'accepted');
  assert.ok(store.reads.some((read) => read.urgent), 'the accepted offer is read back');
});

test('Check again acts only on a saved file whose row never showed', async () => {
  const press = (offer) => checkAcceptedOfferAgain({ getAttribute: (name) => ({ 'data-transfer-readback-retry': offer,
    'data-transfer-orvik': 'a1', 'data-transfer-contact': 'c1' })[name] ?? null });
  putTransferOfferSettlement({ orvikId: 'a1', contactId: 'c1', offerId: 'o1', decision: 'accept', phase: 'accepted',
    transferId: 't1' });
  press('o1');
  assert.equal(store.reads.length, 0);
  putTransferOfferSettlement({ orvikId: 'a1', contactId: 'c1', offerId: 'o1', decision: 'accept',
    phase: 'readback_failed', transferId: 't1' });
  press('o1');
  assert.equal(state.transferOfferSettlements[transferOfferSettlementKey('a1', 'o1')].phase, 'accepted');
  assert.equal(store.reads.length, 1);
  assert.equal(store.reads[0].urgent, true, "the read-back's ask puts the running read first");
  answer(store.reads[0], [row('t1', 'completed')]);
  await clock.advance(0);
  assert.equal(state.transferOfferSettlements[transferOfferSettlementKey('a1', 'o1')].phase, 'accepted');
});

test('offers are kept fresh at most every 5 s unless forced', async () => {
  refreshContactFileOffers('a1', 'c1');
  refreshContactFileOffers('a1', 'c1');
  await clock.advance(4_999);
  refreshContactFileOffers('a1', 'c1');
  refreshContactFileOffers('a1', 'c1', true);
  await clock.advance(5_000);
  refreshContactFileOffers('a1', 'c1');
  refreshContactFileOffers('a1', '__self__', true);
  refreshContactFileOffers(' ', 'c1', true);
  assert.deepEqual(extras, [[true, 'a1'], [true, 'a1'], [true, 'a1']]);
});

test('a file row and an offer card say their state in words', () => {
  const moving = v6FileRow({ transfer_id: 't1', direction: 'outgoing', status: 'streaming', file_name: 'a.txt',
    file_size: 2048, progress: 0.5, still_trying: true, still_trying_message: 'Still trying to reach them.' },
  { cardId: 'o1', contactName: 'Bea' });
  assert.match(moving, /data-conversation-file-transfer="t1" data-conversation-file-card="o1"/);
  assert.match(moving, /2\.0 KB · Sending/);
  assert.match(moving, /width: 50%/);
  assert.match(moving, /1\.0 KB of 2\.0 KB/);
  assert.match(moving, /Still trying to reach them\./);
  const failed = v6FileRow({ transfer_id: 't2', direction: 'outgoing', status: 'failed', next_step: ' Check your plan. ',
    send_quota: null });
  assert.match(failed, /Not sent/);
  assert.doesNotMatch(failed, /v7-file-progress/);
  assert.match(failed, /Check your plan\.<\/p>.*data-cv-jumpsystems="account"[^>]*>Open Account/);
  assert.match(failed, /<p class="file-note" data-file-next-step>Check your plan\.<\/p>/);
  assert.match(failed, /<button [^>]*data-file-next-step-account>Open Account<\/button>/);
  // The allowance lines stand in the card itself, in their own block.
  const receiving = v6FileRow({ transfer_id: 't4', direction: 'incoming', status: 'receiving', file_name: 'b.txt' });
  assert.match(receiving, /<div class="bubble [^"]*"[^>]*>.*<div class="file-note file-quota" data-file-quota><p>Receiving files doesn&#39;t use your daily sending allowance\.<\/p><\/div><\/div><\/div>$/);
  assert.match(v6FileRow({ transfer_id: 't3', status: 'quarantined' }, { contactName: 'Bea' }),
    /<bdi>Bea<\/bdi>&#39;s file was kept aside for safety on this device/, 'the name is isolated from the words after it');

  state.briefExtras.transfers = [{ offer_id: 'o1', orvikId: 'a1', contact_id: 'c1', file_name: 'a.txt', size_bytes: 2048 }];
  const [card] = contactFileProjection('a1', 'c1').offerCards;
  const pending = v6ConversationFileOfferCard(card);
  assert.match(pending, /2\.0 KB · Waiting for your decision/);
  assert.match(pending, /Nothing is saved until you accept\./);
  assert.match(pending, /data-transfer-decide="accept" data-transfer-offer="o1" data-transfer-orvik="a1" data-transfer-contact="c1">Accept/);
  assert.match(pending, /data-v7-tone="waiting"/);
  store.getWriteState = () => ({ inFlight: true, outcome: 'unknown', retryPermission: 'readback_only' });
  assert.match(v6ConversationFileOfferCard(card), /data-transfer-decide="accept"[^>]*disabled/);
  store.getWriteState = () => null;
  putTransferOfferSettlement({ orvikId: 'a1', contactId: 'c1', offerId: 'o1', decision: 'accept', phase: 'readback_failed',
    transferId: 't9', offer: state.briefExtras.transfers[0] });
  const saved = v6ConversationFileOfferCard(contactFileProjection('a1', 'c1').offerCards[0]);
  assert.match(saved, /Saved — actions aren&#39;t ready yet|Saved — actions aren't ready yet/);
  assert.match(saved, /data-transfer-readback-retry="o1"[^>]*>Check again/);
  assert.doesNotMatch(saved, /data-transfer-decide/);
  assert.equal(v6ConversationFileOfferCard({ cardId: ' ', offer: {} }), '');
});

test('a completed row drawn while its orvik was starting asks for its verdict once it may, and shows it', async () => {
  const { directFileEnv } = await load('conversations/direct-file-card.js');
  const asked = [];
  let starting = true;
  let paints = 0;
  Object.assign(directFileEnv, { workspaceIgniting: () => starting, render: () => { paints += 1; },
    readTransferView: async ({ transferId }) => {
      asked.push(transferId);
      return { state: 'available', message: '', file_name: 'a.pdf', file_size: 3, resource_ref: `r-${transferId}` };
    } });
  state.fileResources = {};
  const row = { transfer_id: 'done-1', direction: 'incoming', status: 'completed', file_name: 'a.pdf', file_size: 3 };
  assert.doesNotMatch(v6FileRow(row, { orvikId: 'o1' }), /data-cv-fileaction/);
  v6FileRow(row, { orvikId: 'o1' });
  assert.deepEqual(asked, [], 'nothing is asked while the orvik starts');
  starting = false;
  v6FileRow(row, { orvikId: 'o1' });
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.deepEqual([asked, paints], [['done-1'], 1]);
  assert.match(v6FileRow(row, { orvikId: 'o1' }), /data-cv-fileaction="open"/);
  v6FileRow(row, { orvikId: 'o1' });
  assert.deepEqual(asked, ['done-1'], 'asked once');
});
