// Exact reads on the page: probing after a refused cursor write, collecting
// what was shown, the hold while operations are on the wire, verbatim
// redrives, refusals and the explicit mark.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';
import { fakeClock } from './fake-clock.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const marks = await import('../src/conversations/read-marks.js');
const exact = await import('../src/conversations/read-exact.js');

const A = 'a'.repeat(32);
const B = 'b'.repeat(32);
const readState = (capability = 'owner.read.exact.v1', revision = '3') => ({
  version: 1, capability, mode: 'exact', store_incarnation: A, request_epoch: B, read_revision: revision,
});
const row = { kind: 'contact', key: 'c:o1:c1', identity: 'o1', contactId: 'c1', unread: 2 };
const block = (id) => ({ message_id: id, read_exact: { v: 1, activity_version: A, seen: false } });

let clock;
let sent;
let outcomes; // queued answers of read-exact: 'lost', or a function of the request giving the result
let visible;
const applied = (request, revision = '4') => ({
  status: 'applied', operation_id: request.operation_id, conversation_kind: request.conversation_kind,
  conversation_id: request.conversation_id, store_incarnation: request.store_incarnation, request_epoch: request.request_epoch,
  request_digest: 'd'.repeat(64), receipt: { operation_id: request.operation_id, status: 'applied', read_revision: revision },
});

beforeEach(() => {
  clock = fakeClock(0);
  sent = { readState: 0, exact: [], cursor: 0, summaries: 0 };
  outcomes = [];
  visible = new Set(['message:m1', 'message:m2']);
  state.chats = { selected: row.key, summariesGeneration: 7, readOverrides: {} };
  state.contactHistory = { 'o1::c1': { loaded: true, loading: false, rows: [block('m1'), block('m2'), { message_id: 'm3' }] } };
  state.toast = null;
  Object.assign(marks.readMarksEnv, {
    wait: (ms) => new Promise((resolve) => clock.setTimer(resolve, ms)),
    render: () => {},
    loadSummaries: () => { sent.summaries += 1; },
    markConversation: async () => { sent.cursor += 1; throw marks.READ_UPGRADE_REQUIRED_ERROR; },
    readExactOwnsRow: exact.readExactOwnsRow,
    readExactOpenMixed: exact.readExactOpenMixed,
    readExactNoteLegacyRefusal: exact.readExactNoteLegacyRefusal,
  });
  Object.assign(exact.readExactEnv, {
    readState: async () => { sent.readState += 1; return { data: readState() }; },
    readExact: async ({ request }) => {
      sent.exact.push(request);
      const next = outcomes.shift() ?? ((r) => applied(r));
      if (next === 'lost') throw new Error('socket closed');
      return { orvik_id: 'o1', result: next(request) };
    },
    render: () => {},
    loadSummaries: () => { sent.summaries += 1; },
    rowByKey: (key) => (key === row.key ? row : null),
    afterPaint: (fn) => clock.setTimer(fn, 0),
    later: (fn, ms) => clock.setTimer(fn, ms),
    visibleKeys: () => visible,
    toast: (toast) => { state.toast = toast; },
  });
  state.chats.readExact = { byOrvik: {}, operations: {}, acked: new Map() };
});

test('without a refused cursor write nothing asks the read state', async () => {
  marks.readMarksEnv.markConversation = async () => { sent.cursor += 1; return {}; };
  await marks.markConversationRead(row);
  await clock.advance(10_000);
  assert.deepEqual([sent.cursor, sent.readState, sent.exact.length], [1, 0, 0]);
  assert.deepEqual(exact.readExactMenuTarget(row), {});
});

test('a refused cursor write probes once, then the items on screen are read exactly under dt- ids', async () => {
  const first = marks.markConversationRead(row);
  await clock.advance(1);
  await first;
  assert.equal(sent.readState, 1);
  assert.equal(exact.readExactCarrierMode('o1'), 'exact');
  assert.deepEqual(exact.readExactMenuTarget(row), { read_exact: 'exact' });
  await clock.advance(1);
  assert.equal(sent.exact.length, 1);
  const [request] = sent.exact;
  assert.match(request.operation_id, /^dt-/);
  assert.deepEqual(request.items.map((item) => item.stable_id), ['m1', 'm2']);
  assert.equal(state.chats.readExact.byOrvik.o1.fence.readRevision, '4');
  assert.equal(state.chats.readOverrides[row.key].settledFrom, 8, 'dated once the last operation settled');

  // The same items are never asked again.
  exact.readExactOpen(row);
  await clock.advance(1);
  assert.equal(sent.exact.length, 1);
  // A second refusal while probing starts no second probe.
  state.chats.readExact.byOrvik.o2 = { mode: 'probing', fence: null };
  assert.throws(() => exact.readExactNoteLegacyRefusal('o2', row.key, marks.READ_UPGRADE_REQUIRED_ERROR));
  assert.equal(sent.readState, 1);
});

test('looks at a row before its paint schedule one collect, and the row is free again once it ran', async () => {
  state.chats.readExact.byOrvik.o1 = { mode: 'exact', fence: { storeIncarnation: A, requestEpoch: B, readRevision: '3' } };
  exact.readExactCollectScheduled.clear(); // a collect an earlier test left waiting on its own clock
  exact.readExactOpen(row);
  exact.readExactOpen(row);
  assert.deepEqual([...exact.readExactCollectScheduled], [row.key]);
  await clock.advance(1);
  assert.equal(sent.exact.length, 1);
  assert.equal(exact.readExactCollectScheduled.has(row.key), false);
});

test('a lost answer releases the hold; the next look resends the same operation; the third loss drops it', async () => {
  state.chats.readExact.byOrvik.o1 = { mode: 'exact', fence: { storeIncarnation: A, requestEpoch: B, readRevision: '3' } };
  outcomes = ['lost', 'lost'];
  exact.readExactOpen(row);
  await clock.advance(1);
  assert.equal(sent.exact.length, 1);
  assert.equal(marks.readOverrideAdjustedUnread(row), 0, 'the badge holds while the operation and its retry are pending');
  await clock.advance(5_000);
  assert.equal(sent.exact.length, 2);
  assert.equal(sent.exact[1].operation_id, sent.exact[0].operation_id);
  assert.equal(marks.readOverrideAdjustedUnread(row), 2, 'a lost answer gives the count back');
  const [entry] = Object.values(state.chats.readExact.operations);
  assert.equal(entry.state, 'unknown');

  exact.readExactOpen(row);
  await clock.advance(1);
  assert.deepEqual(sent.exact[2], sent.exact[0], 'resent verbatim');
  assert.deepEqual(state.chats.readExact.operations, {}, 'its answer settled it');
  assert.equal(state.chats.readExact.acked.size, 2);

  outcomes = ['lost', 'lost', 'lost', 'lost'];
  state.chats.readExact.acked.clear();
  visible = new Set(['message:m9']);
  const op = { ...entry.op };
  state.chats.readExact.operations = { [op.operationId]: { op, rowKey: row.key, state: 'unknown', fence: entry.fence, unknowns: 2 } };
  exact.readExactOpen(row);
  await clock.advance(5_001);
  assert.deepEqual(state.chats.readExact.operations, {}, 'dropped after the third lost answer');
});

test('a lost operation goes out again holding nothing: its count shows while it is on the wire, and its loss takes nothing from a new hold', async () => {
  state.chats.readExact.byOrvik.o1 = { mode: 'exact', fence: { storeIncarnation: A, requestEpoch: B, readRevision: '3' } };
  const three = { ...row, unread: 3 };
  exact.readExactEnv.rowByKey = (key) => (key === row.key ? three : null);
  outcomes = ['lost', 'lost'];
  exact.readExactOpen(three);
  await clock.advance(1);
  await clock.advance(5_000);
  const [lost] = Object.values(state.chats.readExact.operations);
  assert.equal(lost.state, 'unknown');
  assert.equal(marks.readOverrideAdjustedUnread(three), 3, 'the lost answer gave the count back');

  // The next look resends it and freezes the newly shown m4 on its own.
  state.contactHistory['o1::c1'].rows.push(block('m4'));
  visible = new Set(['message:m1', 'message:m2', 'message:m4']);
  outcomes = ['lost', 'lost', 'lost', (r) => applied(r)];
  exact.readExactOpen(three);
  await clock.advance(1);
  assert.equal(sent.exact.length, 4);
  assert.deepEqual(sent.exact[2], sent.exact[0], 'resent verbatim');
  assert.deepEqual(sent.exact[3].items.map((item) => item.stable_id), ['m4']);
  assert.deepEqual(state.chats.readOverrides[row.key].seenByCarrier, { o1: 1 }, 'only the new operation holds');
  assert.equal(marks.readOverrideAdjustedUnread(three), 2, 'the resent items still count while on the wire');
  await clock.advance(5_000);
  assert.equal(lost.state, 'unknown', 'lost again');
  assert.equal(lost.unknowns, 2);
  assert.equal(state.chats.readOverrides[row.key].seen, 1, 'its loss took nothing from the new hold');
  assert.equal(marks.readOverrideAdjustedUnread(three), 2);
});

test('a stale epoch drops every operation of the carrier and asks its read state again', async () => {
  state.chats.readExact.byOrvik.o1 = { mode: 'exact', fence: { storeIncarnation: A, requestEpoch: B, readRevision: '3' } };
  outcomes = [() => ({ status: 'refused', reason: 'stale_epoch' })];
  exact.readExactOpen(row);
  await clock.advance(1);
  assert.equal(sent.readState, 1);
  assert.deepEqual(state.chats.readExact.operations, {});
  assert.equal(state.chats.readOverrides[row.key], undefined, 'nothing recorded, the badge comes back');
  assert.equal(sent.cursor, 0, 'a refusal is never answered with a cursor write');
});

test('the explicit mark tells what happened', async () => {
  const fence = { storeIncarnation: A, requestEpoch: B, readRevision: '3' };
  const item = (id) => ({ item_kind: 'message', stable_id: id, activity_version: A });
  const snapshot = (count) => async () => ({ status: 'applied', snapshot_id: 's1', item_count: count, store_incarnation: A, request_epoch: B });
  const cases = [
    ['nothing unread', { snapshot: snapshot(0) }, [], 'Marked as read.', 'Marked as read'],
    ['two pages, the second refused', {
      snapshot: snapshot(3),
      snapshotPage: async ({ afterOrdinal }) => (afterOrdinal === undefined
        ? { status: 'applied', items: [item('m1'), item('m2')], next_after_ordinal: 2 }
        : { status: 'applied', items: [item('m3')], next_after_ordinal: null }),
    }, [(r) => applied(r), () => ({ status: 'refused', reason: 'operation_conflict' })],
    'Some messages were marked as read. The rest are still unread — try again.', 'Mark as read'],
    ['no snapshot', { snapshot: async () => { throw new Error('down'); } }, [], 'This list changed. Choose Mark as read again.', 'Mark as read'],
  ];
  for (const [name, env, answers, copy, title] of cases) {
    state.chats.readExact.byOrvik.o1 = { mode: 'exact', fence };
    outcomes = [...answers];
    Object.assign(exact.readExactEnv, env);
    const outcome = await exact.readExactMarkRow(row);
    assert.equal(outcome.copy, copy, name);
    assert.equal(state.toast.title, title, name);
  }
  state.chats.readExact.byOrvik.o1 = { mode: 'upgrade_required', fence };
  assert.equal((await exact.readExactMarkRow(row)).copy, 'Update Quillmere on this computer to mark messages as read here.');
});

test('a Direct line file receipt shown in its contact conversation is read as a note held on the Direct line', async () => {
  const line = { kind: 'direct', key: 'dl:o1', bot: { orvik_id: 'o1' }, unread: 1, unreadKnown: true };
  const receipt = (patch = {}) => ({
    note_id: 'n1', body: 'Save report.pdf?', created_at: 10,
    confirmation: { pending_id: 'p1', open: false, outcome: 'confirmed', effect_state: 'applied',
      effect_ref: { kind: 'contact_file', contact_id: 'c1', transfer_id: 't1' } },
    read_exact: { v: 1, activity_version: A, seen: false },
    ...patch,
  });
  const confirmation = (patch) => ({ confirmation: { ...receipt().confirmation, ...patch } });
  const listed = { conversations: [{ kind: 'contact', identity: 'o1', conversation_id: 'c1' }] };
  const prepare = ({ note = receipt(), summaries = listed, roster = [{ orvik_id: 'o1' }], shown = ['transfer:t1'] } = {}) => {
    state.projection = { roster };
    state.ownerLines = { o1: [note] };
    state.chats = { selected: row.key, summariesGeneration: 7, readOverrides: {}, summaries,
      readExact: { byOrvik: { o1: { mode: 'exact', fence: { storeIncarnation: A, requestEpoch: B, readRevision: '3' } } },
        operations: {}, acked: new Map() } };
    state.contactHistory = { 'o1::c1': { loaded: true, loading: false, rows: [] } };
    visible = new Set(shown);
    sent.exact = [];
    exact.readExactEnv.rowByKey = (key) => (key === row.key ? row : key === line.key ? line : null);
  };
  const look = async () => {
    exact.readExactOpen(row);
    await clock.advance(1);
    return sent.exact.filter((request) => request.conversation_kind === 'direct');
  };

  prepare();
  outcomes = ['lost', 'lost'];
  exact.readExactOpen(row);
  await clock.advance(1);
  assert.equal(state.chats.readOverrides[line.key].seen, 1, 'held on the Direct line while on the wire');
  assert.equal(state.chats.readOverrides[row.key], undefined, 'the contact row holds nothing for it');
  await clock.advance(5_000);
  const [sentReceipt] = sent.exact;
  assert.deepEqual([sentReceipt.conversation_kind, sentReceipt.conversation_id, sentReceipt.mode], ['direct', 'owner-line', 'visible']);
  assert.deepEqual(sentReceipt.items, [{ item_kind: 'note', stable_id: 'n1', activity_version: A }]);
  assert.equal(sent.exact[1].operation_id, sentReceipt.operation_id, 'the retry sends the same operation');
  assert.equal(state.chats.readOverrides[line.key], undefined, 'a lost answer gives the count back');
  assert.equal(Object.values(state.chats.readExact.operations)[0].rowKey, line.key);

  // The redrive belongs to the Direct line's own collect; the contact's look only
  // leaves out what is already owed.
  assert.equal((await look()).length, 2, 'nothing new while the operation is owed');
  state.chats.selected = line.key;
  exact.readExactOpen(line);
  await clock.advance(1);
  assert.deepEqual(sent.exact[2], sentReceipt, 'resent verbatim from the Direct line');
  assert.deepEqual(state.chats.readExact.operations, {});
  state.chats.selected = row.key;
  assert.equal((await look()).length, 3, 'recorded, so never asked again');

  const cases = [
    ['the transfer is not on screen', { shown: ['message:m1'] }],
    ['the card is still open', { note: receipt(confirmation({ open: true })) }],
    ['the action did not happen', { note: receipt(confirmation({ effect_state: 'no_effect' })) }],
    ['the effect names another kind', { note: receipt(confirmation({ effect_ref: { kind: 'group_share_file', contact_id: 'c1', transfer_id: 't1' } })) }],
    ['the file is another contact\'s', { note: receipt(confirmation({ effect_ref: { kind: 'contact_file', contact_id: 'c2', transfer_id: 't1' } })) }],
    ['the contact is not listed', { summaries: { conversations: [] } }],
    ['the orvik left the roster', { roster: [] }],
    ['the note was already read', { note: receipt({ read_exact: { v: 1, activity_version: A, seen: true } }) }],
    ['the note has no exact block', { note: receipt({ read_exact: undefined }) }],
    ['the note has no note id', { note: receipt({ note_id: undefined, id: 'n1' }) }],
  ];
  for (const [name, setup] of cases) {
    prepare(setup);
    assert.deepEqual(await look(), [], name);
    assert.equal(state.chats.readOverrides[line.key], undefined, name);
  }
});

test('only rows painted inside the conversation viewport count as shown, found by halving a long stream', () => {
  const VIEW = { top: 100, bottom: 300, height: 200 };
  let measured = 0;
  const layout = (boxes) => boxes.map(([top, height], i) => ({
    id: i,
    getBoundingClientRect: () => { measured += 1; return { top, bottom: top + height, height }; },
  }));
  const brute = (elements) => elements.filter((one) => {
    const box = one.getBoundingClientRect();
    return box.height > 0 && box.bottom > VIEW.top && box.top < VIEW.bottom;
  }).map((one) => one.id);
  const rows = (count, from = 0, height = 50) => Array.from({ length: count }, (_, i) => [from + i * height, height]);
  const hidden = [0, 0];
  const cases = [
    ['nothing drawn', []],
    ['everything above', rows(5, -400)],
    ['everything below', rows(5, 300)],
    ['edges that only touch the viewport are not shown', [[50, 50], [100, 50], [250, 50], [300, 50]]],
    ['a row taller than the viewport', [[0, 50], [50, 400], [450, 50]]],
    ['unpainted rows between, before and after', [hidden, [0, 50], hidden, [50, 50], hidden, hidden, [100, 50], hidden,
      [150, 50], [200, 50], hidden, [250, 50], [300, 50], hidden]],
    ['only unpainted rows', [hidden, hidden, hidden]],
    ['a long stream scrolled to its end', rows(400, 300 - 400 * 30, 30)],
    ['a long stream scrolled to its middle', rows(401, -5_900, 30)],
  ];
  for (const [name, boxes] of cases) {
    const elements = layout(boxes);
    const expected = brute(elements);
    assert.deepEqual(exact.readExactShownElements(elements, VIEW).map((one) => one.id), expected, name);
  }
  const long = layout(rows(2_000, 300 - 2_000 * 30, 30));
  measured = 0;
  assert.equal(exact.readExactShownElements(long, VIEW).length, 7);
  assert.ok(measured < 40, `measured ${measured} boxes of 2,000`);
});

test('what the owner can see: the selected conversation\'s painted rows, only while the window is shown and nothing covers it', () => {
  const saved = exact.readExactEnv.document;
  const host = document.createElement('div');
  document.body.append(host);
  host.innerHTML = '<div id="convoScroll">'
    + '<div data-cv-mid="c:o1:c1:m0" data-top="20"></div>'
    + '<div data-cv-mid="c:o1:c1:m1" data-top="120"></div>'
    + '<div data-cv-mid="c:o1:c2:x1" data-top="130"></div>'
    + '<div data-cv-mid="c:o9:c1:y1" data-top="140"></div>'
    + '<div data-conversation-file-transfer="t0" data-top="30"></div>'
    + '<div data-conversation-file-transfer="t1" data-top="150"></div>'
    + '<div data-cv-mid="c:o1:c1:m2" data-top="400"></div>'
    + '</div>';
  const scroll = host.querySelector('#convoScroll');
  scroll.getBoundingClientRect = () => ({ top: 100, bottom: 300, height: 200 });
  for (const element of scroll.children) {
    const top = Number(element.dataset.top);
    element.getBoundingClientRect = () => ({ top, bottom: top + 10, height: 10 });
  }
  const view = { visibilityState: 'visible', focused: true };
  exact.readExactEnv.document = () => ({
    visibilityState: view.visibilityState,
    hasFocus: () => view.focused,
    querySelector: (selector) => document.querySelector(selector),
    getElementById: (id) => document.getElementById(id),
    getElementsByClassName: (name) => document.getElementsByClassName(name),
  });
  try {
    const keys = () => [...exact.readExactVisibleKeys(row)].sort();
    assert.deepEqual(keys(), ['message:m1', 'transfer:t1']);
    const hiders = [
      ['the window is hidden', () => { view.visibilityState = 'hidden'; }, () => { view.visibilityState = 'visible'; }],
      ['the window is not focused', () => { view.focused = false; }, () => { view.focused = true; }],
      ['another row is selected', () => { state.chats.selected = 'c:o1:c2'; }, () => { state.chats.selected = row.key; }],
      ['a dialog is open', () => host.insertAdjacentHTML('beforeend', '<div class="modal" role="dialog" aria-modal="true" id="d"></div>'),
        () => document.getElementById('d').remove()],
      ['a collaboration covers the chat', () => host.classList.add('collab-main-open'), () => host.classList.remove('collab-main-open')],
    ];
    for (const [name, hide, show] of hiders) {
      hide();
      assert.deepEqual(keys(), [], name);
      show();
    }
    assert.deepEqual(keys(), ['message:m1', 'transfer:t1']);
  } finally {
    exact.readExactEnv.document = saved;
    host.remove();
  }
});
