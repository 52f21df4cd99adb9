// Connection requests on the page: the reader across the roster (its single
// flight, forced re-runs, failures that keep an orvik's rows, the seeded
// outgoing request), the request row, badge and pane, Accept and Decline
// through the store, and the invite box of an orvik's contacts.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const requests = await import('../src/conversations/chats-requests.js');
const { fillChatsHooks } = await import('../src/conversations/chats-hooks.js');
const { pairingRequestView } = await import('../src/conversations/pairing-presentation-model.js');

const flush = async () => { for (let i = 0; i < 10; i += 1) await null; };

function deferred() {
  let resolve;
  const promise = new Promise((done) => { resolve = done; });
  return { promise, resolve };
}

const ROSTER = [
  { orvik_id: 'A', codename: 'Wren' }, { orvik_id: 'B', codename: 'Pike' },
  { orvik_id: 'Z', codename: 'Old', archived: true },
];

const incoming = (id, extra = {}) => ({ request_id: id, display_name: `Person ${id}`, role: 'inviter', state: 'pending',
  ...extra });

// A reader whose reads the test answers by hand, orvik by orvik.
function harness({ now = () => 1_000_000 } = {}) {
  const holder = { briefExtras: requests.emptyBriefExtras() };
  const reads = [];
  let stored = 0;
  const storedChanged = [];
  const loader = requests.createBriefExtrasLoader({
    holder,
    roster: () => ROSTER,
    readRequests: (id) => {
      const wait = deferred();
      reads.push({ id, answer: wait.resolve });
      return wait.promise;
    },
    readOffers: async () => ({ offers: [] }),
    now,
    onStored: (changed) => { stored += 1; storedChanged.push(changed); },
  });
  const answer = async (id, value) => {
    await flush();
    const at = reads.findIndex((one) => one.id === id);
    assert.ok(at >= 0, `a read of ${id} is waiting`);
    reads.splice(at, 1)[0].answer(value);
    await flush();
  };
  return { holder, reads, loader, answer, stored: () => stored, storedChanged };
}

test('a re-read that finds the same requests keeps the lists read before and says nothing changed', async () => {
  const h = harness();
  const reply = (id) => ({ requests: [incoming(`r-${id}`)], recent_incoming_requests: [], outgoing_requests: [],
    recent_outgoing_requests: [] });
  const whole = async (answerA = reply('A')) => {
    const done = h.loader.load(true);
    await h.answer('A', answerA);
    await h.answer('B', reply('B'));
    await done;
  };
  await whole();
  const first = h.holder.briefExtras;
  await whole();
  assert.equal(h.holder.briefExtras.pairing, first.pairing, 'the same requests keep their list');
  assert.equal(h.holder.briefExtras.loading, false);
  await whole({ ...reply('A'), requests: [incoming('r-A'), incoming('r-new')] });
  assert.deepEqual(h.storedChanged, [true, false, true], 'only the reads that found something else repaint');
  assert.equal(h.holder.briefExtras.pairing.length, 3);
});

test('a whole-roster read skips archived orviks, tags rows, and is not repeated within a minute unless forced', async () => {
  let clock = 1_000_000;
  const h = harness({ now: () => clock });
  const done = h.loader.load();
  await h.answer('A', { requests: [incoming('r1')], recent_incoming_requests: [incoming('r0', { state: 'approved' })],
    outgoing_requests: [{ request_id: 'o1', state: 'waiting' }], recent_outgoing_requests: [] });
  await h.answer('B', { requests: [], recent_incoming_requests: [], outgoing_requests: [], recent_outgoing_requests: [] });
  await done;
  assert.equal(h.reads.length, 0, 'the archived orvik is never read');
  const extras = h.holder.briefExtras;
  assert.deepEqual([extras.loaded, extras.loading], [true, false]);
  assert.deepEqual(extras.pairing.map((row) => [row.request_id, row.orvikId, row.botName]), [['r1', 'A', 'Wren']]);
  assert.deepEqual(extras.outgoing.map((row) => [row.request_id, row.bucket, row.role]), [['o1', 'pending', 'requester']]);
  assert.equal(h.stored(), 1);

  clock += 59_000;
  await h.loader.load();
  assert.equal(h.reads.length, 0, 'unforced within the window');
  clock += 2_000;
  const again = h.loader.load();
  await flush();
  assert.equal(h.reads.length, 1, 'unforced after the window reads again');
  await h.answer('A', null);
  await h.answer('B', null);
  await again;
  assert.deepEqual(h.holder.briefExtras.pairing.map((row) => row.request_id), ['r1'], 'a failed read keeps the rows');
});

test('forced reads during a flight drop it and run once more for their orviks and the flight\'s', async () => {
  const h = harness();
  const first = h.loader.load(true, 'A');
  await flush();
  h.loader.load(true, 'B');
  h.loader.load(true, 'A');
  h.loader.load(false);
  await h.answer('A', { requests: [incoming('stale')] });
  await flush();
  assert.equal(h.holder.briefExtras.loaded, false, 'the dropped read is never stored');
  const order = h.reads.map((one) => one.id);
  assert.deepEqual(order, ['A'], 'the re-run reads in roster order');
  await h.answer('A', { requests: [incoming('fresh')] });
  await h.answer('B', { requests: [incoming('b1')] });
  await first;
  assert.deepEqual(h.holder.briefExtras.pairing.map((row) => row.request_id), ['fresh', 'b1']);
  assert.equal(h.stored(), 1);
});

test('a seeded outgoing request waits for the daemon and never overrides it', async () => {
  const h = harness();
  const accept = (status, id = 'q1') => ({ status: 'accepted', accept: { status, request_id: id } });
  assert.equal(h.loader.seed('A', accept('rejected')), false, 'a refusal seeds nothing');
  assert.equal(h.loader.seed('A', accept('delivery_unconfirmed')), true);
  const seeded = h.holder.briefExtras.outgoing[0];
  assert.deepEqual([seeded.request_id, seeded.optimistic, seeded.delivery_status], ['q1', true, 'local_saved']);

  // The next read of that orvik replaces the seed by the daemon's own rows.
  const read = h.loader.load(true, 'A');
  await h.answer('A', { requests: [], outgoing_requests: [{ request_id: 'q1', state: 'pending', delivery_status: 'inviter_received' }] });
  await read;
  assert.deepEqual(h.holder.briefExtras.outgoing.map((row) => [row.request_id, row.optimistic === true]), [['q1', false]]);
  assert.equal(h.loader.seed('A', accept('delivery_unconfirmed')), false, 'the daemon row stays');

  h.loader.seed('A', accept('delivery_unconfirmed', 'q2'));
  const gone = h.loader.load(true, 'A');
  await h.answer('A', { requests: [], outgoing_requests: [] });
  await gone;
  assert.deepEqual(h.holder.briefExtras.outgoing, [], 'a seed the daemon does not list is gone');
});

// ---------------------------------------------------------------------------
// Drawing

beforeEach(() => {
  state.projection = { roster: ROSTER.map(({ codename, ...row }) => ({ ...row, display_name: codename })) };
  state.chats = { ...state.chats, selected: '' };
  state.briefExtras = requests.emptyBriefExtras();
  state.toast = null;
  state.contactsInviteByOrvik = {};
});

const rowOf = (raw) => ({ ...pairingRequestView({ ...raw, orvikId: 'A' }), kind: 'request',
  key: `rq:A:${raw.request_id}` });

test('request rows: an actionable one is amber with its count; a settled one shows its receipt; names are escaped', () => {
  const doc = globalThis.document;
  const draw = (html) => {
    const host = doc.createElement('div');
    host.innerHTML = html;
    return host;
  };
  const waiting = draw(requests.chatRequestRow(rowOf(incoming('r1', { display_name: '<b>Ana</b>' }))));
  const row = waiting.querySelector('[data-cv-open]');
  assert.ok(row.classList.contains('row') && row.classList.contains('row-request'));
  assert.equal(waiting.querySelector('b'), null, 'the name is text');
  assert.match(waiting.textContent, /<b>Ana<\/b>/);
  assert.match(waiting.textContent, /Wants to connect · needs your yes/);
  const badge = waiting.querySelector('[data-pairing-action-count]');
  assert.equal(badge.getAttribute('data-pairing-action-count'), '1');
  assert.equal(badge.getAttribute('aria-label'), '1 connection request waiting for your decision');
  assert.ok(badge.classList.contains('badge-pair') && !badge.classList.contains('chat-badge'));

  const settled = draw(requests.chatRequestRow(rowOf(incoming('r2', { state: 'declined', display_name: 'Bo' }))));
  assert.ok(!settled.querySelector('[data-cv-open]').classList.contains('row-request'));
  assert.equal(settled.querySelector('[data-pairing-receipt]').textContent, "You declined Bo's request.");
  assert.equal(settled.querySelector('[data-pairing-action-count]'), null);

  const outgoing = draw(requests.chatRequestRow(rowOf({ request_id: 'r3', role: 'requester', state: 'pending',
    delivery_status: 'inviter_received' })));
  assert.match(outgoing.textContent, /Waiting for their reply\./);
});

test("a request row names its orvik with the orvik's chip, and is marked while it is the open conversation", async () => {
  const { identityHue } = await import('../src/core/identity-hue.js');
  state.projection = { roster: [{ orvik_id: 'A', codename: 'Wren', display_name: 'Wren' }] };
  const host = globalThis.document.createElement('div');
  const draw = (raw) => {
    host.innerHTML = requests.chatRequestRow(rowOf(raw));
    return host.querySelector('[data-cv-open]');
  };
  const cases = [
    // selected key, request id, whether the row is marked
    ['', 'r1', false],
    ['rq:A:r1', 'r1', true],
    ['rq:A:r1', 'r2', false],
  ];
  for (const [selected, id, marked] of cases) {
    state.chats = { ...state.chats, selected };
    const row = draw(incoming(id));
    assert.equal(row.classList.contains('sel'), marked, `${selected || 'nothing'} open, row ${id}`);
    const chip = row.querySelector('.v6-id-chip');
    assert.ok(chip, 'the orvik chip');
    assert.equal(chip.querySelector('.v6-id-chip-name').textContent, 'Wren', 'the codename, never the raw id');
    assert.ok(chip.querySelector('.orvik-identity-mark'), 'with the orvik mark');
    const hue = identityHue('A');
    assert.match(chip.getAttribute('style'), new RegExp(`color: var\\(--id-${hue}\\); --chip-ink: var\\(--id-${hue}-ink\\); background: var\\(--id-${hue}-tint\\)`));
  }
  // An orvik no longer on the roster is named by its id.
  state.projection = { roster: [] };
  await null;
  assert.equal(draw(incoming('r3')).querySelector('.v6-id-chip-name').textContent, 'A');
});

test('the request pane carries keys only while the daemon lists the request as waiting', () => {
  const doc = globalThis.document;
  const raw = { ...incoming('r1'), orvikId: 'A' };
  state.briefExtras = { ...requests.emptyBriefExtras(), pairing: [raw], loaded: true };
  const host = doc.createElement('div');
  host.innerHTML = requests.chatRequestPane(rowOf(raw));
  const keys = [...host.querySelectorAll('[data-pairing-decide]')];
  assert.deepEqual(keys.map((el) => [el.getAttribute('data-pairing-decide'), el.getAttribute('data-pairing-request'),
    el.getAttribute('data-pairing-orvik')]), [['approve', 'r1', 'A'], ['decline', 'r1', 'A']]);
  assert.match(host.textContent, /Wants to connect with Wren/);
  assert.match(host.textContent, /Answer the request above to start this conversation\./);

  state.briefExtras = { ...requests.emptyBriefExtras(), pairing: [], loaded: true };
  host.innerHTML = requests.chatRequestPane(rowOf(raw));
  assert.equal(host.querySelectorAll('[data-pairing-decide]').length, 0, 'an id no longer listed draws no keys');

  const done = rowOf({ ...raw, state: 'approved' });
  host.innerHTML = requests.chatRequestPane(done);
  assert.match(host.textContent, /Connection request · Wren/);
  assert.match(host.textContent, /This request is settled\. Nothing here is waiting for you\./);
});

// ---------------------------------------------------------------------------
// Deciding

function decideButton(decision, requestId = 'r1', orvikId = 'A') {
  const el = globalThis.document.createElement('button');
  el.setAttribute('data-pairing-decide', decision);
  if (requestId) el.setAttribute('data-pairing-request', requestId);
  if (orvikId) el.setAttribute('data-pairing-orvik', orvikId);
  return el;
}

function decisionStore({ refusal = '', result = null, record = null } = {}) {
  const calls = [];
  return {
    calls,
    getWriteRefusal: () => refusal,
    pairingRequestDecide: async (...args) => { calls.push(['decide', ...args]); return result; },
    getWriteState: () => record,
    pairingRequests: async (id) => { calls.push(['requests', id]); return { requests: [] }; },
    transferOffers: async () => ({ offers: [] }),
  };
}

test('Accept and Decline: toasts by outcome and the reads each owes', async () => {
  const cases = [
    { name: 'store refusal', decision: 'approve', store: { refusal: 'This one is still being handled.' },
      toast: ['Not sent', 'This one is still being handled.', 'amber'], decided: false, contacts: false },
    { name: 'approved and paired', decision: 'approve', store: { result: { status: 'approve', paired: true } },
      toast: ['Request approved', 'You are connected now.', 'green'], decided: true, contacts: true },
    { name: 'approved, not yet paired', decision: 'approve', store: { result: { status: 'approve', paired: null } },
      toast: ['Request approved', 'Your answer was saved.', 'green'], decided: true, contacts: true },
    { name: 'declined', decision: 'decline', store: { result: { status: 'decline' } },
      toast: ['Request declined', 'The request was declined.', 'green'], decided: true, contacts: false },
    { name: 'outcome unknown', decision: 'approve',
      store: { record: { outcome: 'unknown', provenance: 'handler', retryPermission: 'readback_only', operation: 'pairing' } },
      toastTitle: 'Checking your answer', decided: true, contacts: false },
    { name: 'refused before the gate', decision: 'approve',
      store: { record: { outcome: 'rejected', provenance: 'pre_gate', retryPermission: 'manual', operation: 'pairing', waitSeconds: 3 } },
      toastTitle: 'ORvik is busy', decided: true, contacts: false },
    { name: 'another screen answered', decision: 'approve',
      store: { record: { outcome: 'rejected', provenance: 'handler', finalDecision: 'decline', finalState: 'declined',
        retryPermission: 'none', operation: 'pairing' } },
      toastTitle: 'Already answered', decided: true, contacts: false },
  ];
  for (const c of cases) {
    state.toast = null;
    const store = decisionStore(c.store);
    const contactReads = [];
    const summaryReads = [];
    requests.installChatsRequests({ store, render: () => {}, loadSummaries: (force) => summaryReads.push(force) });
    fillChatsHooks({ loadContactList: (id, opts) => contactReads.push([id, opts.force]) });
    await requests.decidePairingRequest(decideButton(c.decision), { store });
    await flush();
    const title = c.toast ? c.toast[0] : c.toastTitle;
    assert.equal(state.toast?.title, title, c.name);
    if (c.toast) assert.deepEqual([state.toast.title, state.toast.body, state.toast.tone], c.toast, c.name);
    else assert.equal(state.toast.tone, 'amber', c.name);
    assert.equal(store.calls.some((call) => call[0] === 'decide'), c.decided, c.name);
    assert.deepEqual(contactReads, c.contacts ? [['A', true]] : [], c.name);
    assert.deepEqual(summaryReads, c.contacts ? [true] : [], c.name);
    assert.equal(store.calls.some((call) => call[0] === 'requests'), c.name !== 'store refusal', `${c.name}: extras re-read`);
  }
  const store = decisionStore({ result: { status: 'approve' } });
  state.toast = null;
  await requests.decidePairingRequest(decideButton('approve', '', 'A'), { store });
  assert.equal(store.calls.length, 0, 'no request id, nothing happens');
  assert.equal(state.toast, null);
});

// ---------------------------------------------------------------------------
// The invite box

test('the invite box: a bad paste sends nothing, a refusal keeps the paste, a cancelled press shows nothing', async () => {
  const sent = [];
  let reply = null;
  const accept = (invite, orvikId) => { sent.push([invite, orvikId]); return reply.promise; };
  const dispatchHooks = { featureCases: [] };
  requests.installChatsRequests({ store: decisionStore(), render: () => {}, dispatchHooks });
  const caseFor = (selector) => dispatchHooks.featureCases.find((one) => one.selector === selector).handle;
  const { updateContactsInviteState, contactsInviteStateFor } = await import('../src/core/app-state.js');

  updateContactsInviteState('A', { open: true, draft: 'hello there' });
  await requests.submitContactsInvite('A', { accept, render: () => {} });
  assert.deepEqual(sent, []);
  assert.ok(contactsInviteStateFor('A').error);

  const link = 'a'.repeat(34);
  updateContactsInviteState('A', { draft: link, error: '' });
  reply = deferred();
  let press = requests.submitContactsInvite('A', { accept, render: () => {} });
  assert.equal(contactsInviteStateFor('A').busy, true);
  reply.resolve({ status: 'rejected', accept: { status: 'rejected', hint: 'That invite was revoked.' }, check: null,
    check_readback: { state: 'skipped' } });
  await press;
  const refused = contactsInviteStateFor('A');
  assert.equal(sent.length, 1);
  assert.deepEqual([refused.open, refused.draft, refused.busy], [true, link, false]);
  assert.match(refused.error, /\. /);

  // Cancel while a press is out: its answer changes nothing in the box.
  reply = deferred();
  press = requests.submitContactsInvite('A', { accept, render: () => {} });
  const cancel = globalThis.document.createElement('button');
  cancel.setAttribute('data-contacts-invite-cancel', 'A');
  caseFor('[data-contacts-invite-cancel]')(cancel);
  reply.resolve({ status: 'accepted', accept: { status: 'paired', contact_id: 'c9', request_id: 'q9' },
    check: { completed_pairings: [{ contact_id: 'c9', name: 'Ana' }] }, check_readback: { state: 'available' } });
  await press;
  assert.deepEqual([contactsInviteStateFor('A').open, contactsInviteStateFor('A').error], [false, '']);
  assert.equal(state.briefExtras.outgoing[0]?.request_id, 'q9', 'the accept still seeds its request');

  // An archived orvik is never asked.
  updateContactsInviteState('Z', { open: true, draft: link });
  await requests.submitContactsInvite('Z', { accept, render: () => {} });
  assert.equal(sent.length, 2);
});

test('the invite box: a runtime that could not start offers Try again and Settings', async () => {
  const { updateContactsInviteState, contactsInviteStateFor } = await import('../src/core/app-state.js');
  const link = 'b'.repeat(34);
  updateContactsInviteState('B', { open: true, draft: link });
  const failure = { message: 'not running', category: 'not_running', next_action: 'Try again. If this keeps happening, check Systems.',
    state: 'failed' };
  await requests.submitContactsInvite('B', { accept: async () => { throw failure; }, render: () => {} });
  const box = contactsInviteStateFor('B');
  assert.deepEqual([box.error, box.recovery, box.busy], ["Quillmere couldn't get Pike ready.", true, false]);
  assert.equal(box.errorAction, 'Try again. If this keeps happening, check Systems.');
  const host = globalThis.document.createElement('div');
  host.innerHTML = requests.contactsInviteBox('B');
  assert.ok(host.querySelector('[data-contacts-invite-retry="B"]'));
  assert.ok(host.querySelector('[data-contacts-invite-open-systems]'));
  assert.equal(host.querySelector('[data-contacts-invite-input]').value, link);
});

test('the Chats list counts waiting requests per orvik from the store', async () => {
  const { chatsHooks } = await import('../src/conversations/chats-hooks.js');
  const { directLineDecisionCounts, directLineWaitingCount, directLineWaitingSentence } = await import('../src/conversations/chats-rail.js');
  requests.installChatsRequests({ store: decisionStore(), render: () => {} });
  state.briefExtras = { ...requests.emptyBriefExtras(), loaded: true,
    pairing: [{ ...incoming('r1'), orvikId: 'A' }, { ...incoming('r2'), orvikId: 'A' }, { ...incoming('r3'), orvikId: 'B' }],
    pairingTerminal: [{ ...incoming('r3', { state: 'approved' }), orvikId: 'B' }],
    outgoing: [{ request_id: 'o1', role: 'requester', state: 'declined', orvikId: 'A', bucket: 'recent' },
      { request_id: 'o2', role: 'requester', state: 'pending', orvikId: 'A', bucket: 'pending' }] };
  assert.deepEqual(chatsHooks.requests.countByOrvik(chatsHooks.pairingRequestRows()), { A: 2 },
    'a request settled since is no longer counted');
  assert.deepEqual(chatsHooks.pairingRequestRows().map((row) => row.request_id), ['r1', 'r2', 'r3', 'r3', 'o1']);
  const counts = directLineDecisionCounts({ orvik_id: 'A' });
  assert.equal(counts.requests, 2);
  assert.equal(directLineWaitingSentence(counts), '2 connection requests are waiting for you');
  assert.equal(directLineDecisionCounts({ orvik_id: 'B' }).requests, 0);
  assert.deepEqual(['A', 'B'].map((id) => directLineWaitingCount({ orvik_id: id })), [2, 0]);
  // The counts are kept per request list: the next read, where r1 was
  // answered and a request came in for B, is counted again.
  state.briefExtras = { ...state.briefExtras, pairing: [{ ...incoming('r2'), orvikId: 'A' }, { ...incoming('r4'), orvikId: 'B' }],
    pairingTerminal: [{ ...incoming('r1', { state: 'approved' }), orvikId: 'A' }] };
  assert.deepEqual(['A', 'B'].map((id) => directLineDecisionCounts({ orvik_id: id }).requests), [1, 1]);
});

test('the list names a waiting request by who sent it, else "Someone new"', async () => {
  const { chatsHooks } = await import('../src/conversations/chats-hooks.js');
  requests.installChatsRequests({ store: decisionStore(), render: () => {} });
  // Waiting rows as the command answers them: the sender in `from`, blank when the daemon had none.
  const waiting = (id, from) => ({ request_id: id, from, created_at: 10, expires_at_unix: null, orvikId: 'A' });
  state.briefExtras = { ...requests.emptyBriefExtras(), loaded: true,
    pairing: [waiting('r1', ' Ana '), waiting('r2', '  '), waiting('r3', ''),
      { ...waiting('r4', ''), display_name: 'Bo' }] };
  const rows = chatsHooks.pairingRequestRows();
  assert.deepEqual(rows.map((row) => pairingRequestView(row).name), ['Ana', 'Someone new', 'Someone new', 'Bo']);
  assert.equal(chatsHooks.pairingRequestRows()[0], rows[0], 'the same read gives the same rows');
});
