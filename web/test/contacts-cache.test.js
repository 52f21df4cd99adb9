// The page's contact caches: one read per orvik in flight, a forced read
// replayed once, answers that began before a write dropped, failures that
// keep the last good rows, the refresh timers, names and delivery words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { state as pageState } from '../src/core/app-state.js';
import {
  createContactsCache, contactDeliveryWord, contactDeliveryBadge, contactDisplayName, contactDraftFor, contactNameOrEmpty,
  sharedTemplateSenderName,
} from '../src/conversations/contacts-cache.js';

function harness({ deferred = false, igniting = false, openContact = () => '', showsPhone = () => false } = {}) {
  const state = { contactsByOrvik: {}, contactListGenerationByOrvik: {}, kvdKnownAbsentByOrvik: {}, contactDrafts: {} };
  const reads = [];
  const timers = [];
  const forced = { history: [] };
  let readError = '';
  let paints = 0;
  let othersPaints = 0;
  const cache = createContactsCache({
    state,
    contactList: (orvikId) => new Promise((resolve) => reads.push({ orvikId, resolve })),
    contactReadError: () => readError,
    defer: () => deferred,
    igniting: () => igniting,
    present: (message, fallback) => (message.includes('/') ? fallback : message),
    paint: () => { paints += 1; },
    paintsBegun: () => paints + othersPaints,
    forceHistory: (orvikId, contactId) => forced.history.push(`${orvikId}::${contactId}`),
    openContact, showsPhone,
    setTimer: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
    clearTimer: () => {},
  });
  const settle = async () => { for (let i = 0; i < 5; i += 1) await Promise.resolve(); };
  return { state, reads, timers, forced, cache, settle, setReadError: (t) => { readError = t; }, paints: () => paints,
    paintElsewhere: () => { othersPaints += 1; } };
}

const answer = (...ids) => ({ orvik_id: 'o1', contacts: ids.map((id) => ({ contact_id: id, name: `N ${id}` })) });

test('two forced reads during one in flight make exactly one more', async () => {
  const h = harness();
  h.cache.loadContacts('o1');
  h.cache.loadContacts('o1', true);
  h.cache.loadContacts('o1', true);
  assert.equal(h.reads.length, 1);
  assert.equal(h.state.contactsByOrvik.o1.loading, true);
  h.reads[0].resolve(answer('c1'));
  await h.settle();
  assert.equal(h.reads.length, 2);
  h.reads[1].resolve(answer('c1'));
  await h.settle();
  assert.equal(h.reads.length, 2);
  assert.equal(h.cache.contactListSettled('o1'), true);
  h.cache.loadContacts('o1');
  assert.equal(h.reads.length, 2, 'a loaded list answers unforced reads');
});

test('a read that began before a write is dropped; the re-read settles', async () => {
  const h = harness();
  h.cache.loadContacts('o1');
  h.reads[0].resolve(answer('c1'));
  await h.settle();
  h.cache.loadContacts('o1', true);
  h.cache.advanceContactListGeneration('o1');
  h.reads[1].resolve(answer('c1', 'c2'));
  await h.settle();
  assert.deepEqual(h.state.contactsByOrvik.o1.rows.map((row) => row.contact_id), ['c1']);
  assert.equal(h.state.contactsByOrvik.o1.loading, true);
  assert.equal(h.cache.contactListSettled('o1'), false);
  h.cache.loadContacts('o1', true);
  h.reads[2].resolve(answer('c2'));
  await h.settle();
  assert.equal(h.cache.contactListSettled('o1'), true);
  assert.equal(h.state.contactsByOrvik.o1.settledGeneration, 1);
});

test('a failure keeps rows, loaded and settled generation, and sets only its own error', async () => {
  const h = harness();
  h.cache.loadContacts('o1');
  h.reads[0].resolve(answer('c1'));
  await h.settle();
  assert.equal(h.state.kvdKnownAbsentByOrvik.o1, true);
  h.setReadError('read /tmp/x.sock: refused');
  h.cache.loadContacts('o1', true);
  h.reads[1].resolve(null);
  await h.settle();
  const entry = h.state.contactsByOrvik.o1;
  assert.deepEqual([entry.rows.length, entry.loaded, entry.settledGeneration, entry.error],
    [1, true, 0, "That ORvik is offline or can't be reached right now."]);
  assert.equal(h.cache.contactListSettled('o1'), true);
  assert.equal(h.state.kvdKnownAbsentByOrvik.o1, true);

  h.cache.loadContacts('o1', true);
  h.reads[2].resolve({ orvik_id: 'o1', contacts: [{ contact_id: 'feedback-agent' }] });
  await h.settle();
  assert.equal(h.state.kvdKnownAbsentByOrvik.o1, undefined);
  h.cache.loadContacts('o1', true);
  h.reads[3].resolve({ orvik_id: 'o1' });
  await h.settle();
  assert.equal(h.state.contactsByOrvik.o1.rows[0].contact_id, 'feedback-agent', 'no list keeps the rows');
  assert.equal(h.cache.contactListSettled('o1'), true);

  const fresh = harness();
  fresh.setReadError('');
  fresh.cache.loadContacts('o2');
  fresh.reads[0].resolve(null);
  await fresh.settle();
  assert.deepEqual([fresh.state.contactsByOrvik.o2.loaded, fresh.state.contactsByOrvik.o2.error], [false, 'Could not load contacts.']);
});

test('a re-read that finds the list as it stood keeps its rows and paints only when a paint drew it as read then', async () => {
  const h = harness();
  h.cache.loadContacts('o1');
  h.reads[0].resolve(answer('c1', 'c2'));
  await h.settle();
  assert.equal(h.paints(), 1, 'the first answer paints');
  const rows = h.state.contactsByOrvik.o1.rows;
  const entry = () => h.state.contactsByOrvik.o1;

  // Each case reads the list again; `during` is what other paints do while
  // the read is out, `paints` whether its end paints.
  const cases = [
    ['the same list, nothing painted meanwhile', answer('c1', 'c2'), () => {}, false],
    ['the same list, a paint that drew nothing of it', answer('c1', 'c2'), () => h.paintElsewhere(), false],
    ['the same list, a paint that only drew its rows', answer('c1', 'c2'), () => { h.paintElsewhere(); void entry().rows; }, false],
    ['the same list, a paint that asked its error and found none', answer('c1', 'c2'),
      () => { h.paintElsewhere(); void entry().error; }, false],
    ['the same list, a paint that drew it checking', answer('c1', 'c2'),
      () => { h.paintElsewhere(); assert.equal(entry().loading, true); }, true],
    ['the list asked about outside any paint', answer('c1', 'c2'), () => { void entry().loading; }, false],
    ['a changed list', answer('c1', 'c3'), () => {}, true],
    ['a failure', null, () => {}, true],
    ['the same failure, nothing painted meanwhile', null, () => {}, false],
    ['the same failure, a paint that asked its error and drew none', null,
      () => { h.paintElsewhere(); assert.equal(entry().error, ''); }, true],
    ['the list back', answer('c1', 'c3'), () => {}, true],
  ];
  h.setReadError('refused');
  for (const [name, answered, during, paints] of cases) {
    const before = h.paints();
    h.cache.loadContacts('o1', true);
    during();
    h.reads.at(-1).resolve(answered);
    await h.settle();
    assert.equal(h.paints() - before, paints ? 1 : 0, name);
    assert.equal(entry().loading, false, `${name}: the read ended`);
    if (name === 'the same list, a paint that drew it checking') assert.equal(entry().rows, rows, 'the same rows stay the same objects');
  }
  assert.equal(entry().rows[0], rows[0], 'an unchanged row of a changed list stays the same object');
  assert.equal(entry().error, '');
});

test('a read held back while the service starts keeps old rows but answers for nothing', async () => {
  const h = harness({ deferred: true, igniting: true });
  h.state.contactsByOrvik.o1 = { rows: [{ contact_id: 'c1' }], loaded: true, settledGeneration: 0 };
  h.cache.loadContacts('o1', true);
  assert.equal(h.reads.length, 0);
  assert.deepEqual(h.state.contactsByOrvik.o1, { rows: [{ contact_id: 'c1' }], loading: true, loaded: false, settledGeneration: null, error: '' });
  assert.equal(h.cache.contactListSettled('o1'), false);
});

test('bursts of events fold into one read per orvik and one per conversation', () => {
  const h = harness();
  for (let i = 0; i < 10; i += 1) {
    h.cache.scheduleInboxContactsRefresh(' o1 ');
    h.cache.scheduleContactHistoryRefetch('o1', 'c1');
  }
  h.cache.scheduleInboxContactsRefresh('o2');
  h.cache.scheduleInboxContactsRefresh('  ');
  assert.deepEqual(h.timers.map((timer) => timer.ms), [100, 500, 100]);
  for (const timer of h.timers) timer.fn();
  assert.deepEqual(h.reads.map((read) => read.orvikId), ['o1', 'o2']);
  assert.deepEqual(h.forced.history, ['o1::c1']);
  h.cache.scheduleInboxContactsRefresh('o1');
  assert.equal(h.timers.length, 4, 'a fired timer makes room for the next burst');
});

test('a message event re-reads its sender\'s conversation only where it is on screen, once per burst', () => {
  const event = (data) => ({ kind: 'new_message', payload: { id: 'e', data } });
  const cases = [
    // [the contact open in o1's workspace, phones inside o1's open Direct line, event data, conversations re-read]
    ['c1', [], { sender_id: ' c1 ', contact_id: 'c9' }, ['o1::c1']],
    ['c1', [], { contact_id: 'c1' }, ['o1::c1']],
    ['c1', [], { sender_id: 'c2' }, []],
    ['__self__', [], { sender_id: '__self__' }, []],
    ['', ['p1'], { sender_id: 'p1' }, ['o1::p1']],
    ['', ['p1'], { sender_id: 'c1' }, []],
    ['c1', [], {}, []],
  ];
  for (const [open, phones, data, reread] of cases) {
    const h = harness({ openContact: (orvikId) => (orvikId === 'o1' ? open : ''),
      showsPhone: (orvikId, contactId) => orvikId === 'o1' && phones.includes(contactId) });
    for (let i = 0; i < 3; i += 1) h.cache.scheduleInboxHistoryRefetch('o1', event(data));
    h.cache.scheduleInboxHistoryRefetch('o2', event(data));
    assert.deepEqual(h.timers.map((timer) => timer.ms), reread.map(() => 500), JSON.stringify([open, data]));
    for (const timer of h.timers) timer.fn();
    assert.deepEqual(h.forced.history, reread, JSON.stringify([open, data]));
  }
});

test('contacts are named from the page\'s cached lists, never by their id', () => {
  pageState.contactsByOrvik = {
    o1: { rows: [{ contact_id: 'c1', name: ' Ann ' }, { contact_id: 'c9', name: 'c9' }, { contact_id: 'c3', name: ' ' }] },
    o2: { rows: [{ contact_id: 'c9', name: ' Nine ' }] },
  };
  pageState.contactDrafts = { 'o1::c1': 'draft', 'o1::__self__': 'mine' };
  const cases = [
    ['name of a cached contact', contactNameOrEmpty({ orvik_id: 'o1' }, 'c1'), 'Ann'],
    ['an orvik id stands for its row', contactNameOrEmpty('o1', 'c1'), 'Ann'],
    ['a blank name is no name', contactNameOrEmpty({ orvik_id: 'o1' }, 'c3'), ''],
    ['display name of a cached contact', contactDisplayName({ orvik_id: 'o1' }, 'c1'), 'Ann'],
    ['display name of one not cached', contactDisplayName({ orvik_id: 'o1' }, 'c2'), 'them'],
    ['display name under another orvik', contactDisplayName({ orvik_id: 'o2' }, 'c1'), 'them'],
    ['sender named by a later list when the first only knows the id', sharedTemplateSenderName(' c9 '), 'Nine'],
    ['sender nobody knows', sharedTemplateSenderName('zz'), ''],
    ['sender without an id', sharedTemplateSenderName('  '), ''],
    ['draft of a conversation', contactDraftFor({ orvik_id: 'o1' }, 'c1'), 'draft'],
    ['no draft for the self contact', contactDraftFor({ orvik_id: 'o1' }, '__self__'), ''],
    ['no draft without a bot', contactDraftFor(null, 'c1'), ''],
  ];
  try {
    for (const [label, got, want] of cases) assert.equal(got, want, label);
  } finally {
    delete pageState.contactsByOrvik;
    delete pageState.contactDrafts;
  }
  const h = harness();
  h.state.contactsByOrvik = { o1: { rows: [{ contact_id: 'c1', name: 'Ann' }, { contact_id: 'c9', name: 'c9' }] } };
  h.cache.removeCachedContact('o1', 'c1');
  assert.deepEqual(h.state.contactsByOrvik.o1.rows.map((row) => row.contact_id), ['c9']);
});

test('delivery words claim delivery only when the daemon says so', () => {
  const cases = [['', ''], ['relay_routed', 'Sent'], ['queued_local', 'Sending'], ['send_failed', 'Not delivered'],
    ['READ', 'Read'], ['peer_received', 'Delivered'], ['delivered', 'Delivered'], ['confirmed', 'Delivered'],
    ['unconfirmed', ''], ['relay_unconfirmed', 'Sent'], ['sent', 'Sent'], ['sending', 'Sending'], ['odd', '']];
  for (const [state, word] of cases) assert.equal(contactDeliveryWord(state), word, state);
  assert.equal(contactDeliveryBadge('', 'c1'), '');
  assert.match(contactDeliveryBadge('failed', 'c1'), /class="deliv retry"[^>]*>Not delivered/);
  assert.match(contactDeliveryBadge('relay_routed', 'c1'), /aria-label="Sent"/);
  assert.match(contactDeliveryBadge('queued', 'c1'), /queued/);
  const receipt = { word: 'Received', phase: 'received', badgeClass: 'ok', line: 'Got it.', confirmed: true };
  assert.equal(contactDeliveryBadge('sent', 'feedback-agent', receipt),
    '<span class="deliv ok" data-feedback-receipt="received" title="Got it.">✓ Received</span>');
  assert.equal(contactDeliveryBadge('sent', 'feedback-agent'), '');
});
