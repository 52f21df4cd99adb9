// Host approvals on the page: the readers refuse anything not exactly as
// described, a card's keys follow its details, a decision leaves a receipt,
// and the standing rules and history read and page as described.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { until } from './wait-until.js';
import {
  approvalDecision, approvalDecisionMessage, readApprovalAudit, readApprovalDetails, readApprovalPending,
  readApprovalRules,
} from '../src/focus/host-approval-model.js';
import {
  APPROVALS_UNREADABLE, createHostApprovalController, hostApprovalCountUntil, hostApprovalPendingCount, hostApprovals,
  hostApprovalsGeneration, setHostApprovalsChanged,
} from '../src/focus/host-approval-controller.js';
import { hostApprovalEvent, renderHostApprovals } from '../src/focus/host-approval-panel.js';

const scope = (over = {}) => ({
  orvik_id: 'o1',
  work: { source: 'owner_direct', work_ref: 'w1', generation: 1 },
  host: { session: { host_id: 'h1', session_ref: 'a'.repeat(64), binding_generation: 1 }, instance_ref: 'i1', turn_ref: 't1' },
  call_ref: 'c1',
  tool: { namespace: 'host', name: 'shell' },
  params_digest: `sha256:${'b'.repeat(64)}`,
  expires_at_ms: null,
  topic_ref: null,
  ...over,
});
const request = (ref, over = {}) => ({ request_ref: ref, scope: scope(), state: 'pending', parameters_json: '',
  created_at_ms: 1, updated_at_ms: 1, ...over });
const row = (ref, over = {}) => ({ request: request(ref), can_always: true, parameters_available: true,
  parameters_bytes: 10, ...over });
const answered = (data, orvikId = 'o1') => ({ outcome: 'answered', data, orvik_id: orvikId });
const PARAMS = '{"a":"é"}'; // 10 bytes of UTF-8

test('the pending reader fails the whole page on one bad row', () => {
  const ok = readApprovalPending(answered({ requests: [row('r1'), row('r2')], next_offset: null }), 'o1');
  assert.deepEqual(ok.rows.map((one) => one.request.request_ref), ['r1', 'r2']);
  const bad = [
    ['a repeated request', { requests: [row('r1'), row('r1')], next_offset: null }],
    ['parameters in the listing', { requests: [row('r1', { request: request('r1', { parameters_json: '{}' }) })], next_offset: null }],
    ['not pending', { requests: [row('r1', { request: request('r1', { state: 'allowed' }) })], next_offset: null }],
    ['another orvik', { requests: [row('r1', { request: { ...request('r1'), scope: scope({ orvik_id: 'o2' }) } })], next_offset: null }],
    ['a topic on a direct call', { requests: [row('r1', { request: { ...request('r1'), scope: scope({ topic_ref: 'x' }) } })], next_offset: null }],
    ['a negative offset', { requests: [], next_offset: -1 }],
  ];
  for (const [name, data] of bad) assert.equal(readApprovalPending(answered(data), 'o1'), null, name);
  assert.equal(readApprovalPending(answered({ requests: [], next_offset: null }, 'o2'), 'o1'), null);
});

test('details must match their row byte for byte', () => {
  const pending = readApprovalPending(answered({ requests: [row('r1')], next_offset: null }), 'o1').rows[0];
  const detail = readApprovalDetails(answered(request('r1', { parameters_json: PARAMS })), 'o1', pending);
  assert.equal(detail.request.parameters_json, PARAMS);
  assert.equal(detail.complete, true);
  assert.equal(readApprovalDetails(answered(request('r1', { parameters_json: `${PARAMS} ` })), 'o1', pending), null);
  assert.equal(readApprovalDetails(answered(request('r1', { parameters_json: PARAMS, scope: scope({ call_ref: 'c2' }) })),
    'o1', pending), null);

  // Deny needs nothing; the allow keys need the details; always needs canAlways.
  assert.deepEqual(approvalDecision(pending, null, 'deny'), { request_ref: 'r1', expected: scope(), choice: { kind: 'deny' } });
  assert.equal(approvalDecision(pending, null, 'allow_once'), null);
  assert.deepEqual(approvalDecision(pending, detail, 'allow_once').choice, { kind: 'allow_once' });
  assert.deepEqual(approvalDecision(pending, detail, 'always').choice, {
    kind: 'always', expires_at_ms: null,
    scope: { orvik_id: 'o1', session: scope().host.session, source: 'owner_direct', topic_ref: null,
      tool: scope().tool, object_pattern: { kind: 'exact_parameters', params_digest: scope().params_digest } },
  });
  assert.equal(approvalDecision({ ...pending, canAlways: false }, detail, 'always'), null);
});

test('receipt sentences, rules and history', () => {
  assert.equal(approvalDecisionMessage(answered({ call_state: 'consumed', rule: { status: 'existing' } })),
    'Always allow was saved for these parameters. The original call was already handled.');
  assert.equal(approvalDecisionMessage(answered({ call_state: 'denied', rule: { status: 'inactive' } })),
    'The standing rule is no longer active. The original call was denied.');
  assert.equal(approvalDecisionMessage(answered({ call_state: 'gone' })),
    'Your answer could not be confirmed. Quillmere is checking the original call.');
  const rule = { rule_ref: 'x', scope: { orvik_id: 'o1', source: 'focus', tool: { name: 'shell' },
    object_pattern: { kind: 'exact_parameters', params_digest: `sha256:${'c'.repeat(64)}` } },
  created_at_ms: 1, expires_at_ms: null, revoked_at_ms: null };
  assert.equal(readApprovalRules(answered({ rules: [rule], next_offset: null }), 'o1').rows.length, 1);
  assert.equal(readApprovalRules(answered({ rules: [{ ...rule, revoked_at_ms: -1 }], next_offset: null }), 'o1'), null);
  assert.deepEqual(readApprovalAudit({ outcome: 'answered', data: [], orvik_id: 'o1' }, 'o1'), []);
  assert.equal(readApprovalAudit({ outcome: 'answered', data: [{ sequence: 1, event: '', created_at_ms: 1 }], orvik_id: 'o1' }, 'o1'), null);
});

// A provider over a small daemon: its pending rows, and every call noted.
function fakeDaemon({ rows = [], decide = null, pages = null } = {}) {
  const calls = [];
  return {
    calls,
    rows,
    pending: async (orvikId, options) => {
      calls.push(['pending', options]);
      if (pages) return pages(options);
      return answered({ requests: rows, next_offset: null }, orvikId);
    },
    details: async (orvikId, ref) => {
      calls.push(['details', ref]);
      return answered(request(ref, { parameters_json: PARAMS }), orvikId);
    },
    decide: async (orvikId, args) => {
      calls.push(['decide', args]);
      return decide ? decide(args) : answered({ call_state: 'allowed', rule: { status: 'inactive' } }, orvikId);
    },
    rules: async (orvikId) => answered({ rules: [], next_offset: null }, orvikId),
    audit: async (orvikId, options) => {
      calls.push(['audit', options]);
      return { outcome: 'answered', orvik_id: orvikId, data: Array.from({ length: options.limit }, (_, i) => ({
        sequence: options.afterSequence + i + 1, event: 'requested', created_at_ms: 1 })) };
    },
    revoke: async () => answered({ revoked: true }),
  };
}

const clock = (start = 1_000_000) => {
  let now = start;
  return { now: () => now, advance: (ms) => { now += ms; } };
};

test('a card keeps Allow once dead until its details are open, then leaves a receipt', async () => {
  const daemon = fakeDaemon({ rows: [row('r1')] });
  const time = clock();
  let ids = 0;
  const c = createHostApprovalController(daemon, () => {}, { now: time.now, newId: () => `id-${++ids}` });
  await c.load('o1');
  const dom = new JSDOM('<!doctype html><body></body>');
  const paint = () => {
    dom.window.document.body.innerHTML = renderHostApprovals(c.entry('o1'), { orvikId: 'o1', part: 'cards', now: time.now() });
    return dom.window.document;
  };
  let doc = paint();
  const allow = () => doc.querySelector('[data-host-approval-action="allow_once"]');
  assert.equal(allow().disabled, true);
  assert.equal(allow().getAttribute('aria-label'), 'Allow once — Run a command (shell)');
  assert.equal(doc.querySelector('[data-host-approval-action="deny"]').disabled, false);
  const root = doc.querySelector('[data-host-approvals]');
  assert.deepEqual(hostApprovalEvent(allow(), root), null, 'a dead key is no press');
  const show = hostApprovalEvent(doc.querySelector('[data-host-approval-action="details"]'), root);
  assert.deepEqual(show, { orvikId: 'o1', action: 'details', ref: 'r1' });

  await c.dispatch(show);
  doc = paint();
  assert.equal(allow().disabled, false);
  assert.equal(doc.querySelector('pre').textContent, PARAMS);

  daemon.rows.length = 0; // the daemon settles the call
  await c.dispatch({ orvikId: 'o1', action: 'allow_once', ref: 'r1' });
  const sent = daemon.calls.find(([kind]) => kind === 'decide')[1];
  assert.deepEqual(sent, { actionId: 'id-1', decision: { request_ref: 'r1', expected: scope(), choice: { kind: 'allow_once' } } });
  doc = paint();
  assert.equal(doc.querySelector('[data-host-approval-request]'), null);
  assert.match(doc.querySelector('[data-host-approval-receipt]').textContent, /You allowed this once/u);
  assert.equal(doc.querySelector('[data-stable-key]').getAttribute('data-stable-key'), 'host-approval:r1');
});

test('an answer about another orvik is unconfirmed; receipts age out and only 32 stay', async () => {
  const daemon = fakeDaemon({ rows: [row('r0')], decide: () => answered({ call_state: 'allowed' }, 'o2') });
  const time = clock();
  const c = createHostApprovalController(daemon, () => {}, { now: time.now, newId: () => 'x' });
  await c.load('o1');
  await c.dispatch({ orvikId: 'o1', action: 'deny', ref: 'r0' });
  assert.equal(c.entry('o1').receipts.get('r0').confirmed, false);
  assert.equal(c.entry('o1').receipts.get('r0').note, 'Your answer could not be confirmed. Quillmere is checking the original call.');

  for (let i = 1; i <= 33; i += 1) {
    daemon.rows.splice(0, daemon.rows.length, row(`r${i}`));
    time.advance(1000);
    await c.load('o1', true);
    await c.dispatch({ orvikId: 'o1', action: 'deny', ref: `r${i}` });
  }
  const kept = [...c.entry('o1').receipts.keys()];
  assert.equal(kept.length, 32);
  assert.ok(!kept.includes('r0') && !kept.includes('r1') && kept.includes('r33'));
  time.advance(12 * 60 * 60 * 1000);
  await c.load('o1', true);
  assert.equal(c.entry('o1').receipts.size, 0);
});

test('a listing whose offsets do not grow fails the read and keeps the last rows', async () => {
  let broken = false;
  const daemon = fakeDaemon({ pages: ({ offset }) => answered({ requests: [row(`p${offset}`)], next_offset: broken ? 0 : null }) });
  const c = createHostApprovalController(daemon, () => {}, { now: clock().now });
  await c.load('o1');
  broken = true;
  await c.load('o1', true);
  assert.equal(c.entry('o1').error, APPROVALS_UNREADABLE);
  assert.equal(c.entry('o1').pending.length, 1);
  // Collaboration calls are read but neither drawn nor counted.
  const topic = { ...row('t1'), request: { ...request('t1'), scope: scope({ work: { source: 'peer_topic', work_ref: 'w', generation: 1 }, topic_ref: 'tp' }) } };
  const c2 = createHostApprovalController(fakeDaemon({ rows: [topic] }), () => {}, { now: clock().now });
  await c2.load('o1');
  assert.equal(c2.entry('o1').pending.length, 0);
  assert.equal(c2.entry('o1').error, '');
  assert.equal(renderHostApprovals(c2.entry('o1'), { orvikId: 'o1', part: 'cards' }), '');
});

test('a full history page offers more; a short one does not', async () => {
  const daemon = fakeDaemon();
  const c = createHostApprovalController(daemon, () => {}, { now: clock().now });
  await c.load('o1');
  await c.dispatch({ orvikId: 'o1', action: 'rules' });
  assert.equal(c.entry('o1').auditNext, true);
  const html = renderHostApprovals(c.entry('o1'), { orvikId: 'o1', part: 'rules' });
  assert.match(html, /Read more approval activity/u);
  assert.match(html, /No always-allowed actions\./u);
  daemon.audit = async (orvikId) => ({ outcome: 'answered', orvik_id: orvikId,
    data: Array.from({ length: 127 }, (_, i) => ({ sequence: 200 + i, event: 'allowed', created_at_ms: 1 })) });
  await c.dispatch({ orvikId: 'o1', action: 'audit-more' });
  assert.equal(c.entry('o1').audit.length, 255);
  assert.equal(c.entry('o1').auditNext, false);
});

test('a read again repaints only when what the cards and rules draw changed', async () => {
  const daemon = fakeDaemon({ rows: [row('r1')] });
  const time = clock();
  let signals = [];
  const c = createHostApprovalController(daemon, () => signals.push('changed'), {
    now: time.now, newId: () => 'x', settled: () => signals.push('settled') });
  await c.load('o1');
  assert.deepEqual(signals, ['changed'], 'the first answer paints');
  const held = c.entry('o1').pending;

  let fail = false;
  daemon.pending = async (orvikId) => {
    if (fail) throw new Error('connect: refused');
    return answered({ requests: daemon.rows, next_offset: null }, orvikId);
  };
  // Each case reads again after the one before; `paints` is whether its end repaints.
  const cases = [
    ['the same call, read anew', () => { daemon.rows = [row('r1')]; }, false],
    ['one more call', () => { daemon.rows = [row('r1'), row('r2')]; }, true],
    ['the same two calls', () => { daemon.rows = [row('r1'), row('r2')]; }, false],
    ['a call that changed alone', () => { daemon.rows = [row('r1'), row('r2', { can_always: false })]; }, true],
    ['a failure', () => { fail = true; }, true],
    ['the same failure again', () => {}, false],
    ['the calls back after the failure', () => { fail = false; }, true],
    ['the rules opened and read as they stand', async () => { await c.dispatch({ orvikId: 'o1', action: 'rules' }); }, false],
    ['a rule more', () => {
      daemon.rules = async (orvikId) => answered({ rules: [{ rule_ref: 'x', scope: { orvik_id: 'o1', source: 'focus',
        tool: { name: 'shell' }, object_pattern: { kind: 'exact_parameters', params_digest: `sha256:${'c'.repeat(64)}` } },
      created_at_ms: 1, expires_at_ms: null, revoked_at_ms: null }], next_offset: null }, orvikId);
    }, true],
    ['the rules as they stand again', () => {}, false],
    ['the rules unreadable', () => { daemon.rules = async () => { throw new Error('gone'); }; }, true],
    // Their words were cleared while they were read again.
    ['the rules unreadable again', () => {}, true],
  ];
  for (const [name, arrange, paints] of cases) {
    await arrange();
    signals = [];
    time.advance(1000);
    await c.load('o1', true);
    assert.deepEqual(signals, [paints ? 'changed' : 'settled'], name);
  }
  assert.deepEqual(c.entry('o1').pending.map((one) => one.request.request_ref), ['r1', 'r2']);

  // A card open on a call the daemon settled goes with it; a receipt that aged out goes too.
  const solo = fakeDaemon({ rows: [row('r1'), row('r2')] });
  const d = createHostApprovalController(solo, () => signals.push('changed'), {
    now: time.now, newId: () => 'x', settled: () => signals.push('settled') });
  await d.load('o1');
  await d.dispatch({ orvikId: 'o1', action: 'deny', ref: 'r1' });
  assert.equal(d.entry('o1').receipts.size, 1);
  signals = [];
  await d.load('o1', true);
  assert.deepEqual(signals, ['settled'], 'the receipt stands, the calls as they were');
  const kept = d.entry('o1').pending;
  time.advance(12 * 60 * 60 * 1000);
  signals = [];
  await d.load('o1', true);
  assert.deepEqual([signals, d.entry('o1').receipts.size], [['changed'], 0], 'an aged receipt goes');
  assert.equal(d.entry('o1').pending, kept, 'the calls as they were stay the very rows held');
  await d.dispatch({ orvikId: 'o1', action: 'details', ref: 'r2' });
  solo.rows.length = 0;
  signals = [];
  await d.load('o1', true);
  assert.deepEqual([signals, d.entry('o1').cards.size], [['changed'], 0], 'the open card goes with its call');
  assert.notEqual(held, c.entry('o1').pending);
});

test("a kept waiting count stands by time again once its read ends, one that repaints nothing too", async () => {
  let answer = () => answered({ requests: [row('r1')], next_offset: null }, 'o1');
  globalThis.QuillmereShell = { core: { invoke: async (command) => {
    assert.equal(command, 'desktop_host_approval_pending');
    return answer();
  } } };
  let repaints = 0;
  setHostApprovalsChanged(() => { repaints += 1; });
  try {
    const generation = hostApprovalsGeneration();
    assert.equal(hostApprovalPendingCount('o1'), 0, 'nothing read yet');
    assert.equal(hostApprovalCountUntil('o1'), Infinity, 'a count asked while its read runs stands until it ends');
    await until(() => !hostApprovals.entry('o1').loading, 'the first read');
    assert.deepEqual([hostApprovalPendingCount('o1'), repaints], [1, 1]);
    assert.ok(hostApprovalsGeneration() > generation);
    for (const [name, next, repaints_] of [
      ['the same call', () => answered({ requests: [row('r1')], next_offset: null }, 'o1'), 1],
      ['a call more', () => answered({ requests: [row('r1'), row('r2')], next_offset: null }, 'o1'), 2],
    ]) {
      answer = next;
      const load = hostApprovals.load('o1', true);
      const moved = hostApprovalsGeneration();
      assert.equal(hostApprovalCountUntil('o1'), Infinity, `${name}: while read`);
      await load;
      assert.ok(hostApprovalsGeneration() > moved, `${name}: the generation moves`);
      assert.ok(Number.isFinite(hostApprovalCountUntil('o1')), `${name}: the count stands by time again`);
      assert.equal(repaints, repaints_, `${name}: repaints`);
    }
  } finally {
    delete globalThis.QuillmereShell;
    setHostApprovalsChanged(null);
  }
});
