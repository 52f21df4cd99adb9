// The contact conversation pane over a fake data store: what the stream
// draws and never draws, how the history is read, and what Send, a used-up
// allowance and Send again do to the draft, the unsent items and the keys.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { drawnListContent, installDom, paintRegion, settle, testTimers } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const pane = await import('../src/conversations/contact-pane.js');
const send = await import('../src/conversations/contact-send.js');
const { createContactHydration } = await import('../src/conversations/contact-hydration.js');
const { keptContactStreamRows, keptStreamEntries, noteConversationOpened } = await import('../src/conversations/contact-stream.js');
const { patchStableRegion, replaceRegion } = await import('../src/frame/dom-morph.js');

const local = (y, mo, d, h, mi = 0) => new Date(y, mo, d, h, mi).getTime() / 1000;
const ROW = { kind: 'contact', identity: 'o1', contactId: 'c1', key: 'c:o1:c1', name: 'Ana', unread: 0 };

function fakeStore() {
  const store = {
    historyCalls: [],
    sendCalls: [],
    history: () => ({ messages: [] }),
    sendAnswer: () => ({ status: 'sent', result: { message_id: 'm-new' } }),
    error: '',
    gates: [],
    async contactHistory(orvikId, contactId, messageId) {
      store.historyCalls.push([orvikId, contactId, messageId]);
      if (store.gates.length) await store.gates.shift();
      return store.history(orvikId, contactId, messageId);
    },
    async sendAs(orvikId, contactId, body, key) {
      store.sendCalls.push({ orvikId, contactId, body, key });
      const answer = store.sendAnswer();
      if (answer === null) store.error = 'connect: No such file or directory (os error 2) /tmp/x.sock';
      return answer;
    },
    getError: () => store.error,
    getReadState: () => null,
  };
  return store;
}

let store;
let hydration;
// A missed read-back retries for seconds after its test is done.
const hydrationTimers = testTimers();
afterEach(() => hydrationTimers.end());
function reset() {
  store = fakeStore();
  state.projection = { roster: [{ orvik_id: 'o1', display_name: 'Pim' }] };
  Object.assign(state, { contactHistory: {}, contactHydration: {}, contactDrafts: {}, composerResetTokens: {},
    contactSendPending: false, toast: null, view: 'chats' });
  state.chats = { ...state.chats, allowanceUnsent: {}, sendAgain: {}, sendAgainPending: '',
    allowanceBackAtMs: 0, streamUnread: null, selected: ROW.key };
  hydration = createContactHydration({ state, read: (o, c, m) => pane.loadContactHistory(o, c, false, m),
    setTimer: hydrationTimers.setTimer, clearTimer: hydrationTimers.clearTimer });
  Object.assign(pane.paneEnv, { store, render: () => {}, noteHydrationRead: hydration.noteContactHydrationRead,
    forgetSettledHydration: hydration.forgetSettledHydration, igniting: () => false, failed: () => false });
  Object.assign(send.sendEnv, { store, render: () => {}, beginContactHydration: hydration.beginContactHydration, syncDelivery: () => {},
    openContactRow: () => ROW, now: () => 1_000_000,
    toast: (title, body, tone) => { state.toast = { title, body, tone }; } });
}

const drawn = () => {
  const root = document.createElement('div');
  replaceRegion(root, pane.chatContactPane(ROW));
  return root;
};

test('history reads oldest first with day dividers; envelopes and unknown types are never drawn', async () => {
  reset();
  store.history = () => ({ messages: [
    { message_id: 'm3', direction: 'outgoing', body: 'third <b>', created_at: local(2031, 5, 18, 9, 2), delivery_state: 'read' },
    { message_id: 'env', direction: 'incoming', body: '{"kind":"sync","v":1,"as_of":5,"payload":{}}', created_at: local(2031, 5, 18, 9, 1) },
    { message_id: 'ctl', direction: 'incoming', content_type: 'control', body: 'hi', created_at: local(2031, 5, 18, 9, 1) },
    { message_id: 'm2', direction: 'incoming', content_type: 'TEXT', body: '{"kind":"sync","payload":{}}', created_at: local(2031, 5, 17, 22) },
    { message_id: 'm1', direction: 'incoming', body: '', created_at: local(2031, 5, 16, 8) },
  ], connection_events: [{ event_id: 'e1', body: 'Connected with Ana', created_at: local(2031, 5, 16, 7) },
    { event_id: 'e2', body: '  ', created_at: local(2031, 5, 16, 7) }] });
  drawn();
  await settle();
  const root = drawn();
  const order = [...root.querySelectorAll('[data-cv-mid], [data-connection-event]')]
    .map((el) => el.getAttribute('data-cv-mid')?.split(':').pop() ?? el.getAttribute('data-connection-event'));
  assert.deepEqual(order, ['e1', 'm1', 'm2', 'm3']);
  assert.equal(root.querySelectorAll('[data-v7-day]').length, 3);
  assert.equal(root.querySelector('.bubble-missing').textContent, "The text of this message wasn't saved.");
  assert.ok(root.innerHTML.includes('third &lt;b&gt;'));
  assert.equal(root.querySelector('[data-cv-mid$=":m3"] [data-v7-tick]').getAttribute('aria-label'), 'Read');
  assert.equal(store.historyCalls.length, 1, 'a second paint does not read again');
  assert.equal(root.querySelector('.ux7-head-name').textContent, 'Ana');
});

test('a read that changed messages in place repaints those rows alone; any other change still draws what a fresh pane draws', async () => {
  reset();
  const at = (i) => local(2031, 5, 18, 9) + i * 120;
  let messages = Array.from({ length: 40 }, (_, i) => ({ message_id: `m${i}`, direction: i % 3 ? 'incoming' : 'outgoing',
    body: `Message ${i}`, created_at: at(i), delivery_state: i % 3 ? '' : 'sent' }));
  store.history = () => ({ messages: structuredClone(messages).reverse() });
  const region = document.createElement('div');
  document.body.append(region);
  pane.chatContactPane(ROW);
  await settle();
  patchStableRegion(region, pane.chatContactPane(ROW));
  let fresh = 0;
  const cases = [
    // name, the change, rows touched, the rows the list is told changed ('every': every row is compared)
    ['a body changed', () => { messages[7] = { ...messages[7], body: 'Changed' }; }, ['message:m7'], [7]],
    ['a send was read', () => { messages[9] = { ...messages[9], delivery_state: 'read' }; }, ['message:m9'], [9]],
    ['two changed', () => { messages[0] = { ...messages[0], body: 'First' }; messages[39] = { ...messages[39], body: 'Last' }; },
      ['message:m0', 'message:m39'], [0, 39]],
    ['nothing changed', () => {}, [], []],
    ['a message picked', () => { state.selectMode = { on: true, scope: 'o1:c1', selection: { ids: ['m12'] } }; },
      ['message:m12'], 'every'],
    ['a send left unconfirmed', () => Object.assign(pane.paneEnv, { unconfirmedIds: () => ['m15'],
      isUnconfirmed: (scope, id) => id === 'm15' }), ['message:m15'], 'every'],
    // Sent within the run of the one before: that one's time moves under the new one.
    ['a new message last', () => { messages.push({ message_id: 'm40', direction: 'outgoing', body: 'New', created_at: at(40),
      delivery_state: 'sent' }); }, ['message:m39', 'message:m40'], 'every'],
    ['a message moved', () => { messages[5] = { ...messages[5], created_at: at(20) + 1 }; },
      ['message:m20', 'message:m4', 'message:m5'], 'every'],
  ];
  for (const [name, change, touchedRows, told] of cases) {
    change();
    pane.loadContactHistory('o1', 'c1', true);
    for (let i = 0; i < 3; i += 1) await settle();
    const painted = await paintRegion(region, pane.chatContactPane(ROW), 'contact-stream:o1::c1');
    assert.deepEqual(painted.touched, touchedRows, `${name}: rows touched`);
    assert.deepEqual(painted.told, told === 'every' ? painted.every : told, `${name}: rows the list is told of`);
    // A pane never drawn before, for the same conversation and state.
    fresh += 1;
    pane.chatContactPane({ ...ROW, key: `c:o1:c1#${fresh}` });
    assert.equal(region.querySelector('.v7-stream').innerHTML, await drawnListContent('contact-stream:o1::c1'),
      `${name}: as drawn fresh`);
  }
  state.selectMode = false;
  Object.assign(pane.paneEnv, { unconfirmedIds: () => [], isUnconfirmed: () => false });
  region.remove();
});


test('a file replaced in place repaints its row and the file rows alone, never the messages; any other change draws what a fresh pane draws', async () => {
  reset();
  const at = (i) => local(2031, 5, 18, 9) + i * 120;
  // Messages and files take turns: m0, f1, m2, f3, … (index i stands at place i).
  const messages = Array.from({ length: 20 }, (_, i) => ({ message_id: `m${2 * i}`, direction: i % 2 ? 'incoming' : 'outgoing',
    body: `Message ${2 * i}`, created_at: at(2 * i), delivery_state: i % 2 ? '' : 'sent' }));
  let files = Array.from({ length: 20 }, (_, i) => ({ transfer_id: `f${2 * i + 1}`, direction: i % 2 ? 'incoming' : 'outgoing',
    file_name: `report-${2 * i + 1}.pdf`, file_size: 2048, status: 'sending', created_at: at(2 * i + 1) }));
  store.history = () => ({ messages: structuredClone(messages).reverse() });
  const region = document.createElement('div');
  document.body.append(region);
  state.contactFiles = { 'o1::c1': { rows: files } };
  pane.chatContactPane(ROW);
  await settle();
  patchStableRegion(region, pane.chatContactPane(ROW));
  const fileRows = files.map((_, i) => 2 * i + 1);
  const change = (index, fields) => files.map((file, i) => (i === index ? { ...file, ...fields } : file));
  let fresh = 0;
  const cases = [
    // name, the new files, rows touched, the rows the list is told changed ('every': every row is compared)
    ['a file renamed', () => change(3, { file_name: 'renamed.pdf' }), ['file:f7'], fileRows],
    ['a file finished', () => change(9, { status: 'failed' }), ['file:f19'], fileRows],
    ['the same files read again', () => files.map((file) => file), [], fileRows],
    ['two files changed', () => change(0, { file_name: 'first.pdf' }).map((file, i) => (i === 19 ? { ...file, file_size: 4096 } : file)),
      ['file:f1', 'file:f39'], fileRows],
    ['a file moved in time', () => change(4, { created_at: at(12) + 1 }), ['file:f9', 'message:m8'], 'every'],
    ['a file came', () => [...files, { transfer_id: 'f41', direction: 'incoming', file_name: 'new.pdf', file_size: 1,
      status: 'sending', created_at: at(41) }], ['file:f39', 'file:f41'], 'every'],
  ];
  for (const [name, next, touchedRows, told] of cases) {
    files = next();
    state.contactFiles = { 'o1::c1': { rows: files } };
    const painted = await paintRegion(region, pane.chatContactPane(ROW), 'contact-stream:o1::c1');
    assert.deepEqual(painted.touched, touchedRows, `${name}: rows touched`);
    assert.deepEqual(painted.told, told === 'every' ? painted.every : told, `${name}: rows the list is told of`);
    fresh += 1;
    pane.chatContactPane({ ...ROW, key: `c:o1:c1#f${fresh}` });
    assert.equal(region.querySelector('.v7-stream').innerHTML, await drawnListContent('contact-stream:o1::c1'),
      `${name}: as drawn fresh`);
  }
  state.contactFiles = {};
  region.remove();
});
test('a conversation the owner left lets go of its drawn rows once a paint no longer shows it', async () => {
  reset();
  const row = { ...ROW, contactId: 'c7', key: 'c:o1:c7' };
  state.chats.selected = row.key;
  store.history = () => ({ messages: Array.from({ length: 30 }, (_, i) => ({ message_id: `m${i}`, direction: 'incoming',
    body: `Message ${i}`, created_at: local(2031, 5, 18, 9) + i * 120 })).reverse() });
  const region = document.createElement('div');
  document.body.append(region);
  pane.chatContactPane(row);
  await settle();
  const paint = async () => {
    const painted = await paintRegion(region, pane.chatContactPane(row), 'contact-stream:o1::c7');
    pane.redrawContactStreamWindows(null, document);
    return painted;
  };
  await paint();
  const shown = await paint();
  assert.deepEqual(shown.told, [], 'the conversation shown keeps its rows');
  region.remove();
  pane.redrawContactStreamWindows(null, document);
  document.body.append(region);
  const back = await paint();
  assert.deepEqual(back.told, back.every, 'the conversation left draws its rows anew when opened again');
  assert.ok(back.every.length >= 30);
  region.remove();
});

test('a conversation opened again with a new unread mark makes only the rows the mark moved, and draws what a fresh pane draws', async () => {
  reset();
  const row = { ...ROW, contactId: 'c8', key: 'c:o1:c8' };
  const opened = local(2031, 5, 18, 12) * 1000;
  state.chats.selected = row.key;
  // Every fourth message comes in; the others go out, each run within a few minutes.
  const messages = Array.from({ length: 30 }, (_, i) => ({ message_id: `m${i}`, direction: i % 4 === 3 ? 'incoming' : 'outgoing',
    body: `Message ${i}`, created_at: local(2031, 5, 18, 9) + i * 120, delivery_state: i % 4 === 3 ? '' : 'read' }));
  store.history = () => ({ messages: structuredClone(messages).reverse() });
  // Each outgoing bubble asks whether it is unconfirmed as it is drawn.
  const drawnIds = [];
  pane.paneEnv.isUnconfirmed = (scope, id) => {
    drawnIds.push(id);
    return false;
  };
  const region = document.createElement('div');
  const stream = () => region.querySelector('.v7-stream');
  const paint = async () => {
    drawnIds.length = 0;
    const painted = await paintRegion(region, pane.chatContactPane(row), 'contact-stream:o1::c8');
    pane.redrawContactStreamWindows(null, document);
    return { ...painted, drawn: drawnIds.slice().sort() };
  };
  const visit = async (unread) => {
    noteConversationOpened({ key: row.key, unread }, opened);
    document.body.append(region);
    return paint();
  };
  const leave = () => {
    region.remove();
    pane.redrawContactStreamWindows(null, document);
  };
  // The same conversation drawn by a pane that never drew it, under the same mark.
  let fresh = 0;
  const freshStream = () => {
    const mark = state.chats.streamUnread;
    fresh += 1;
    const key = `c:o1:c8#${fresh}`;
    state.chats.streamUnread = { ...mark, key };
    pane.chatContactPane({ ...row, key });
    state.chats.streamUnread = mark;
    return drawnListContent('contact-stream:o1::c8');
  };
  const unreadBefore = () => stream().querySelector('[data-v7-unread]')?.parentElement.querySelector('[data-cv-mid]')
    ?.getAttribute('data-cv-mid').split(':').pop();
  try {
    pane.chatContactPane(row);
    await settle();
    const first = await visit(1);
    assert.equal(first.drawn.length, 23, 'the first visit draws every outgoing bubble');
    assert.equal(unreadBefore(), 'm27');
    assert.equal(stream().innerHTML, await freshStream(), 'the first visit as drawn fresh');
    leave();

    // Three unread now: the divider moves from before m27 to before m19.
    const again = await visit(3);
    assert.equal(unreadBefore(), 'm19');
    assert.equal(stream().innerHTML, await freshStream(), 'the second visit as drawn fresh');
    assert.deepEqual(again.drawn, ['m18', 'm26'],
      'only the rows beside the divider, where it stood and where it stands, are drawn again');

    // The owner opens it once more while it is shown: the list is told of the rows the mark moved, no other.
    const rowIndex = (id) => messages.findIndex((message) => message.message_id === id);
    noteConversationOpened({ key: row.key, unread: 1 }, opened);
    const moved = await paint();
    assert.equal(unreadBefore(), 'm27');
    assert.equal(stream().innerHTML, await freshStream(), 'the mark moved back as drawn fresh');
    assert.deepEqual(moved.told, ['m18', 'm19', 'm26', 'm27'].map(rowIndex), 'the rows the list is told of');
    assert.ok(moved.touched.every((key) => ['message:m19', 'message:m26', 'message:m27'].includes(key)), moved.touched.join(' '));

    // A message comes in after the visit began: the divider stays on its row.
    messages.push({ message_id: 'm30', direction: 'incoming', body: 'Late', created_at: local(2031, 5, 18, 9) + 30 * 120 });
    pane.loadContactHistory('o1', 'c8', true);
    for (let i = 0; i < 3; i += 1) await settle();
    await paint();
    assert.equal(unreadBefore(), 'm27');
    assert.equal(stream().innerHTML, await freshStream(), 'a message come in as drawn fresh');
    leave();

    // A read gave the history anew, row for row the same: its stream is made anew from it.
    const key = 'o1::c8';
    state.contactHistory[key] = { ...state.contactHistory[key], rows: structuredClone(state.contactHistory[key].rows) };
    const reread = await visit(2);
    assert.equal(reread.drawn.length, 23, 'a history read since draws its rows anew');
    assert.equal(unreadBefore(), 'm27');
    assert.equal(stream().innerHTML, await freshStream(), 'the history read since as drawn fresh');
  } finally {
    leave();
    pane.paneEnv.isUnconfirmed = () => false;
  }
});

test('the next paint of a visit to a long conversation or Direct line finds its unread divider where it stands, reading no row again', () => {
  reset();
  const NONE = Object.freeze([]);
  const cases = [
    { name: 'contact', make: (id, i) => ({ direction: i % 3 === 0 ? 'outgoing' : 'incoming', body: `Message ${i}`, created_at: 1_900_000_000 + i * 60, message_id: id }),
      list: (rows) => rows.slice().reverse(), field: 'message_id',
      // What the history holds beside its messages stays the same arrays from paint to paint, as a history entry's do.
      paint: (key, rows) => keptContactStreamRows(key, { messages: rows, files: NONE, events: NONE, skills: NONE, name: 'Ana',
        context: NONE, draw: () => '' }),
      body: (kept, at) => kept.items[at].message.body },
    { name: 'Direct line', make: (id, i) => ({ direction: i % 3 === 0 ? 'order' : 'report', body: `Note ${i}`, created_at: 1_900_000_000 + i * 60, id }),
      list: (rows) => rows, field: 'id',
      paint: (key, rows, held) => keptStreamEntries(held ?? null, rows, { key, at: (entry) => entry.created_at,
        incoming: (entry) => entry.direction === 'report', draw: () => '' }),
      body: (kept, at) => kept.items[at].body },
  ];
  for (const { name, make, list, field, paint, body } of cases) {
    const key = `c:o1:long-${name}`;
    // Each row counts the reads of its id: finding the divider's row by its key reads every one.
    let reads = 0;
    const rows = list(Array.from({ length: 2000 }, (_, i) => {
      const row = make(`r${i}`, i);
      const id = row[field];
      Object.defineProperty(row, field, { enumerable: true, get: () => { reads += 1; return id; } });
      return row;
    }));
    noteConversationOpened({ key, unread: 2 }, 1_900_200_000 * 1000);
    const unreadAt = (kept) => kept.rows.findIndex((row) => row.entry.unreadStart);
    const first = paint(key, rows);
    assert.match(body(first, unreadAt(first)), /1997$/, `${name}: the divider stands before the second incoming row from the end`);
    reads = 0;
    const next = paint(key, rows, first);
    assert.equal(unreadAt(next), unreadAt(first), name);
    assert.ok(reads < 10, `${name}: ${reads} reads of a row's id for a paint that changed nothing`);
  }
});

test('a conversation opened for the first time draws its messages, files and offer card together, in their order', async () => {
  reset();
  let release;
  store.history = () => ({ messages: [
    { message_id: 'm2', direction: 'incoming', body: 'Here it comes', created_at: local(2031, 5, 18, 9, 1) },
    { message_id: 'm1', direction: 'outgoing', body: 'Send me the plan?', created_at: local(2031, 5, 18, 9) }] });
  state.briefExtras = { transfers: [{ offer_id: 'of1', orvikId: 'o1', contact_id: 'c1', file_name: 'plan.pdf',
    size_bytes: 10 }] };
  const order = (root) => [...root.querySelectorAll('[data-cv-mid], [data-conversation-file-card]')]
    .map((el) => el.getAttribute('data-cv-mid')?.split(':').pop() ?? el.getAttribute('data-conversation-file-card'));
  // name, the file history's entry while the messages' first read runs and after it
  const cases = [
    ['files answered first', { rows: [], loaded: true }, { rows: [], loaded: true }],
    ['files still being read', { rows: [], loading: true }, { rows: [], loading: true }],
  ];
  for (const [name, filesWhile, filesAfter] of cases) {
    state.contactHistory = {};
    state.contactFiles = { 'o1::c1': filesWhile };
    store.gates.push(new Promise((resolve) => { release = resolve; }));
    const first = drawn();
    assert.deepEqual(order(first), [], `${name}: nothing stands alone before the messages`);
    assert.ok(first.querySelector('[data-cv-loading]'), `${name}: the conversation reads as loading`);
    release();
    for (let i = 0; i < 5; i += 1) await settle();
    state.contactFiles = { 'o1::c1': filesAfter };
    if (filesAfter.loading) {
      assert.deepEqual(order(drawn()), [], `${name}: the messages wait for the files`);
      state.contactFiles = { 'o1::c1': { rows: [], loaded: true } };
    }
    assert.deepEqual(order(drawn()), ['m1', 'm2', 'of1'], `${name}: the card follows the messages`);
  }
  // A conversation whose file read failed still draws its messages and the offer.
  state.contactFiles = { 'o1::c1': { rows: [], error: 'no', loading: true } };
  assert.deepEqual(order(drawn()), ['m1', 'm2', 'of1']);
  state.contactFiles = {};
  state.briefExtras = {};
});

test('reads: a forced read during a flight runs once after it; exact ids queue oldest first; a miss keeps the rows', async () => {
  reset();
  let release;
  store.gates.push(new Promise((resolve) => { release = resolve; }));
  store.history = (o, c, m) => (m ? { messages: [] } : { messages: [{ message_id: 'a', body: 'x', created_at: 5 }] });
  pane.loadContactHistory('o1', 'c1');
  pane.loadContactHistory('o1', 'c1', true);
  pane.loadContactHistory('o1', 'c1', true);
  pane.loadContactHistory('o1', 'c1', false, 'x1');
  pane.loadContactHistory('o1', 'c1', false, 'x2');
  pane.loadContactHistory('o1', 'c1', false, 'x1');
  assert.equal(store.historyCalls.length, 1);
  release();
  for (let i = 0; i < 10; i += 1) await settle();
  assert.deepEqual(store.historyCalls.map((call) => call[2]), ['', 'x1', 'x2', '']);
  const entry = state.contactHistory['o1::c1'];
  assert.deepEqual(entry.rows.map((row) => row.message_id), ['a']);
  assert.equal(entry.error, '');
});

test('a forced history read that finds the conversation as it stands repaints nothing; anything else it finds repaints', async () => {
  reset();
  let renders = 0;
  pane.paneEnv.render = () => { renders += 1; };
  const message = (id, body) => ({ message_id: id, body, created_at: 5, direction: 'incoming' });
  let messages = [message('a', 'x')];
  let fails = false;
  store.history = (o, c, m) => {
    if (fails) throw new Error('connect: refused');
    return { messages: m ? messages.filter((one) => one.message_id === m) : messages };
  };
  const read = async (...args) => {
    const before = renders;
    await pane.loadContactHistory('o1', 'c1', ...args);
    for (let i = 0; i < 5; i += 1) await settle();
    return renders - before;
  };
  // Each case reads after the one before: how it reads, what the daemon now holds, whether its end repaints.
  const cases = [
    ['the first read', [true], () => {}, true],
    ['the same messages', [true], () => {}, false],
    ['a message edited', [true], () => { messages = [message('a', 'y')]; }, true],
    ['the same again', [true], () => {}, false],
    ['a message more', [true], () => { messages = [...messages, message('b', 'z')]; }, true],
    ['a read for one message', [false, 'b'], () => {}, true],
    ['a sent message settled by a read that finds it', [true],
      () => { state.contactHydration['o1::c1'] = { b: { messageId: 'b', body: 'z', createdAt: 1, attempts: 0, failed: false } }; },
      true],
    ['a failure', [true], () => { fails = true; }, true],
    ['the same messages back after the failure', [true], () => { fails = false; }, true],
    ['an empty conversation', [true], () => { messages = []; }, true],
    ['still empty', [true], () => {}, false],
  ];
  for (const [name, args, arrange, repaints] of cases) {
    arrange();
    const held = state.contactHistory['o1::c1']?.rows;
    const painted = await read(...args);
    assert.equal(painted > 0, repaints, `${name}: ${painted} repaints`);
    if (!repaints && held.length) assert.equal(state.contactHistory['o1::c1'].rows, held, `${name}: the rows held stay`);
  }
  assert.equal(state.contactHydration['o1::c1']?.b, undefined, 'the settled send was let go of');
});

test('histories are kept for the conversations read last; the open one and one being read are kept whatever their age', async () => {
  reset();
  store.history = (orvikId, contactId) => ({ messages: [{ message_id: `${contactId}-m`, direction: 'incoming',
    content_type: 'text', body: `hello from ${contactId}`, created_at: 10 }] });
  const held = pane.CONTACT_HISTORIES_HELD;
  // The open conversation was read first of all, and one more is still being read.
  state.chats.selected = 'c:o1:open';
  await pane.loadContactHistory('o1', 'open', true);
  let release;
  store.gates.push(new Promise((resolve) => { release = resolve; }));
  const slow = pane.loadContactHistory('o1', 'slow', true);
  for (let i = 0; i < held + 3; i += 1) await pane.loadContactHistory('o1', `c${i}`, true);
  const keys = Object.keys(state.contactHistory);
  assert.ok(keys.includes('o1::open'), 'the open conversation is kept');
  assert.ok(keys.includes('o1::slow'), 'a conversation being read is kept');
  assert.equal(keys.length, held, keys.join(' '));
  for (let i = 0; i < held + 3; i += 1) {
    assert.equal(keys.includes(`o1::c${i}`), i >= 5, `c${i}: the ${held - 2} read last are kept beside the two`);
  }
  release();
  await slow;
  assert.equal(state.contactHistory['o1::slow'].rows[0].body, 'hello from slow');
  assert.equal(Object.keys(state.contactHistory).length, held);
  // A conversation opened again is read again, and kept.
  await pane.loadContactHistory('o1', 'c0', false);
  assert.equal(state.contactHistory['o1::c0'].rows[0].body, 'hello from c0');
});

test('a search jump: the read asks for its message; a miss clears it and says so unless silent; the route keeps the id', async () => {
  const missed = [];
  const cases = [
    // [answer has the target, silent, words toasted, jump left]
    [true, false, [], true],
    [false, false, [''], false],
    [false, true, [], false],
  ];
  for (const [has, silent, toasted, jumpLeft] of cases) {
    reset();
    missed.length = 0;
    pane.paneEnv.searchJumpMissed = (words) => missed.push(words);
    state.chats.messageJump = { orvikId: 'o1', contactId: 'c1', messageId: 'm7', ...(silent ? { silentOnMiss: true } : {}) };
    store.history = () => ({ messages: has ? [{ message_id: 'm7', body: 'hit', created_at: 5 }] : [] });
    await pane.loadContactHistory('o1', 'c1', true);
    assert.deepEqual(store.historyCalls.map((call) => call[2]), ['m7']);
    assert.deepEqual(missed, toasted, `has ${has} silent ${silent}`);
    assert.equal(Boolean(state.chats.messageJump), jumpLeft);
  }
  // Once the jump is reached, the route back keeps asking for its message while that conversation is shown.
  reset();
  state.chats.messageJump = null;
  state.chats.searchRouteStack = [{ focus: { orvikId: 'o1', contactId: 'c1', messageId: 'm7' } }];
  await pane.loadContactHistory('o1', 'c1', true);
  state.chats.selected = 'c:o1:c2';
  await pane.loadContactHistory('o1', 'c1', true);
  assert.deepEqual(store.historyCalls.map((call) => call[2]), ['m7', '']);
  state.chats.searchRouteStack = [];
});

test('a failed first read shows the error card with Try again, not "Loading"; a gone orvik says so', async () => {
  reset();
  store.history = () => null;
  pane.loadContactHistory('o1', 'c1');
  await settle();
  const root = drawn();
  assert.match(root.querySelector('[data-cv-history-error]').textContent, /Could not open this conversation\.\s*Try again/);
  assert.equal(root.querySelector('[data-cv-loading]'), null);
  state.projection = { roster: [] };
  assert.match(pane.chatContactPane(ROW), /This ORvik is gone/);
});

function composerButton() {
  const root = drawn();
  document.body.replaceChildren(root);
  return root.querySelector('[data-action="contact-send-as"]');
}

test('Send: a durable id empties the box and shows the words as "Saving…" until the row arrives', async () => {
  reset();
  store.history = (o, c, m) => (m ? { messages: [] } : { messages: [] });
  state.contactDrafts['o1::c1'] = '  hello  ';
  const pending = send.sendFromComposer(composerButton());
  assert.equal(state.contactSendPending, true);
  await pending;
  assert.deepEqual(store.sendCalls.map(({ body, key }) => [body, key]), [['hello', undefined]], 'an ordinary Send has no key');
  assert.equal(state.contactDrafts['o1::c1'], undefined);
  assert.equal(state.composerResetTokens['contact:o1::c1'], 1);
  assert.equal(state.contactSendPending, false);
  await settle();
  const root = drawn();
  const bubble = root.querySelector('[data-pending-send="m-new"]');
  assert.equal(bubble.querySelector('.bubble').textContent, 'hello');
  assert.equal(bubble.querySelector('[data-v7-tick]').getAttribute('aria-label'), 'Saving…');
  store.history = () => ({ messages: [{ message_id: 'm-new', direction: 'outgoing', body: 'hello', delivery_state: 'queued',
    created_at: 9 }] });
  await pane.loadContactHistory('o1', 'c1', true);
  assert.equal(drawn().querySelector('[data-pending-send]'), null, 'the durable row replaces the bubble');
  assert.deepEqual(state.contactHydration, {});
});

test('Send: an answer without a durable id is "Not sent", the draft stays and nothing waits for a row', async () => {
  const cases = [
    ['a lost answer', null, 'connect: No such file or directory'],
    ['"sent" with an empty payload', { status: 'sent', orvik_id: 'o1', contact_id: 'c1', result: {} }, ''],
    ['"sent" with a payload lacking message_id', { status: 'sent', orvik_id: 'o1', contact_id: 'c1',
      result: { status: 'queued' } }, ''],
  ];
  for (const [label, answer] of cases) {
    reset();
    store.sendAnswer = () => answer;
    state.contactDrafts['o1::c1'] = 'hello';
    await send.sendFromComposer(composerButton());
    assert.deepEqual([state.toast?.title, state.toast?.tone], ['Not sent', 'danger'], label);
    if (answer !== null) assert.equal(state.toast.body, 'The message could not be sent. Your text is kept — try again.', label);
    assert.equal(state.contactDrafts['o1::c1'], 'hello', `${label}: the draft stays`);
    assert.deepEqual(state.contactHydration, {}, `${label}: no pending bubble`);
    assert.deepEqual(store.historyCalls.filter(([, , messageId]) => messageId), [], `${label}: no exact read-back`);
    assert.equal(state.contactSendPending, false, label);
  }
  // A second press is one new send, still without a key.
  await send.sendFromComposer(composerButton());
  assert.deepEqual(store.sendCalls.map((call) => call.key), [undefined, undefined]);
});

test('a used-up refusal keeps the words as "Not sent" with Send again, which turns on at the reset and resends with one key', async () => {
  reset();
  const resetsAt = 1_000 + 60;
  store.sendAnswer = () => ({ status: 'not_sent', reason: 'send_allowance_used_up', resets_at_unix_secs: resetsAt,
    orvik_id: 'o1', contact_id: 'c1' });
  state.contactDrafts['o1::c1'] = 'hello';
  await send.sendFromComposer(composerButton());
  assert.equal(state.toast.title, 'Not sent');
  let root = drawn();
  const unsent = root.querySelector('[data-allowance-unsent]');
  assert.equal(unsent.querySelector('.bubble').textContent, 'hello');
  assert.equal(unsent.querySelector('.deliv.retry').textContent, 'Not sent');
  let again = unsent.querySelector('[data-action="send-again"]');
  assert.equal(again.disabled, true);
  assert.equal(again.getAttribute('data-send-again-at-ms'), String(resetsAt * 1000));
  await send.sendAgain(again);
  assert.equal(store.sendCalls.length, 1, 'a press before the reset sends nothing');
  send.sendEnv.now = () => resetsAt * 1000;
  root = drawn();
  again = root.querySelector('[data-action="send-again"]');
  assert.equal(again.disabled, false);
  assert.equal(again.hasAttribute('data-send-again-at-ms'), false);
  await send.sendAgain(again);
  await send.sendAgain(drawn().querySelector('[data-action="send-again"]'));
  const itemId = again.getAttribute('data-send-again-item');
  assert.deepEqual(store.sendCalls.slice(1).map((call) => call.key), [`resend:${itemId}`, `resend:${itemId}`]);
  store.sendAnswer = () => ({ status: 'sent', result: {} });
  await send.sendAgain(drawn().querySelector('[data-action="send-again"]'));
  assert.deepEqual([state.toast.title, state.toast.tone, state.toast.body],
    ['Not sent', 'danger', 'The message could not be sent. It is kept here — try again.'], 'no durable id is no send');
  assert.equal(drawn().querySelectorAll('[data-allowance-unsent]').length, 1, 'the item stays');
  store.sendAnswer = () => ({ status: 'sent', result: { message_id: 'm9' } });
  await send.sendAgain(drawn().querySelector('[data-action="send-again"]'));
  assert.equal(drawn().querySelector('[data-allowance-unsent]'), null);
  assert.equal(state.contactDrafts['o1::c1'], undefined, 'the kept draft with the same words is cleared');
});

test('a stream puts its items oldest first, and items of one time in the order they stand', async () => {
  const { conversationStream } = await import('../src/conversations/contact-stream.js');
  const message = (id, at, body = id) => ({ message_id: id, direction: 'incoming', content_type: 'text', body, created_at: at });
  // The daemon's page is newest first: of one second, its first row is the newest.
  const messages = [message('m4', 20), message('m3b', 10), message('m3a', 10), message('hidden', 10, '{"kind":"x","v":1,"as_of":1,"payload":{}}'),
    message('m1', 5), message('untimed', 'soon')];
  const files = [{ transfer_id: 't1', created_at: 10 }, { transfer_id: 't0', created_at: 5 }];
  const order = conversationStream(messages, files, [], [], 'Ann')
    .map((item) => item.message?.message_id ?? item.file?.transfer_id);
  assert.deepEqual(order, ['untimed', 'm1', 't0', 'm3a', 'm3b', 't1', 'm4']);
});

test('the stream\'s markup: day and unread dividers before their rows, runs of one side, finished records folded', async () => {
  const { conversationStreamMarkup } = await import('../src/conversations/contact-stream.js');
  const { streamRecord } = await import('../src/frame/conversation-pieces.js');
  const day = 1_900_000_000;
  const message = (id, at, direction) => ({ kind: 'message', at, message: { message_id: id, direction } });
  const items = [message('m1', day, 'incoming'), message('m2', day + 60, 'incoming'), message('m3', day + 120, 'incoming'),
    message('m4', day + 86_400, 'outgoing')];
  const records = [1, 2, 3, 4].map((n) => streamRecord(`r${n}`, day + 200 + n, false, false, () => `<i>r${n}</i>`));
  noteConversationOpened({ key: 'c:o1:c1', unread: 1 }, (day + 90_000) * 1000);
  const host = document.createElement('div');
  host.innerHTML = conversationStreamMarkup(items, { key: 'c:o1:c1', records,
    incoming: (item) => item.message.direction !== 'outgoing',
    draw: (item, row) => `<p data-id="${item.message.message_id}" data-run="${row.runStart}"></p>` });
  const read = [...host.querySelectorAll('.v7-day, .v7-unread, p, .v7-record-run-toggle')].map((el) => {
    if (el.matches('.v7-day')) return 'day';
    if (el.matches('.v7-unread')) return 'unread';
    if (el.matches('p')) return `${el.dataset.id}${el.dataset.run === 'true' ? ' starts a run' : ''}`;
    return el.textContent;
  });
  assert.deepEqual(read, ['day', 'm1 starts a run', 'm2', 'unread', 'm3 starts a run', '4 updates · Show', 'day',
    'm4 starts a run']);
  noteConversationOpened({ key: 'c:o1:other', unread: 0 });
});
