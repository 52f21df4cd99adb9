// The file send composer against a recording command bridge, a storage that
// can refuse, and a hand-moved clock: chips, the saved index, keep and send,
// settling, failures that never turn into a fresh send, Send again, the tray
// send, and the words of chips and cards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeClock } from './fake-clock.js';

const cost = {
  ...(await import('../src/conversations/file-send-composer.js')),
  ...(await import('../src/conversations/file-send-cards.js')),
};
const {
  createFileSendComposer, fileSendTarget, fileSendTrayRows, fileSendCardRows, fileSendTrayState, sendFileSendTray,
  fileSendTrayBusy, FILE_COMPOSE_STORAGE_KEY, FILE_COMPOSE_TEXT,
} = cost;
const { FILE_NOT_LOCAL_MESSAGE } = await import('../src/core/direct-line-drop-model.js');

const CONTACT = fileSendTarget('o1', 'contact', 'c1');

function memoryStorage({ refuseWrites = false, value = null } = {}) {
  const items = new Map(value === null ? [] : [[FILE_COMPOSE_STORAGE_KEY, value]]);
  return {
    refuseWrites,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem(key, text) {
      if (this.refuseWrites) throw new Error('QuotaExceededError');
      items.set(key, String(text));
    },
    saved: () => JSON.parse(items.get(FILE_COMPOSE_STORAGE_KEY) ?? 'null'),
  };
}

const quoteOf = (fields = {}) => ({
  file_name: 'x.bin', file_size: 2048, may_charge_bytes: null, recipient_count: 1, direct_max_bytes: 100_000_000,
  direct_size_eligible: true, relay_fallback_max_bytes: 20_971_520, route_assessment: 'undetermined',
  direct_payload_points: 3, relay_fallback: { size_eligible: true, single_attempt_points_upper_bound: null },
  turn_estimate: 'unknown', affordability: 'unknown', central_balance: null, ...fields,
});

const intent = (operationId, status, fields = {}) => ({
  operation_id: operationId, status, transfer_id: null, fanout_id: null, requires_explicit_retry: false, reason_code: null,
  retry_after_ms: null, message: '', ...fields,
});

// A bridge whose answers are functions of the call; each call is recorded.
function bridge(handlers = {}) {
  const calls = [];
  const api = {};
  for (const name of ['quote', 'defer', 'status', 'resume', 'cancel', 'stopGroup']) {
    api[name] = async (args) => {
      calls.push({ name, args });
      const handler = handlers[name];
      if (!handler) throw new Error(`no answer for ${name}`);
      return handler(args);
    };
  }
  return { api, calls, names: () => calls.map((call) => call.name) };
}

function composerWith({ handlers = {}, storage = memoryStorage(), clock = fakeClock(1_700_000_000_000), ids = [], ...rest } = {}) {
  const { api, calls, names } = bridge(handlers);
  let n = 0;
  const received = [];
  const composer = createFileSendComposer({ api, storage, clock, now: clock.now, setTimer: clock.setTimer,
    uuid: () => ids[n++] ?? `op-${n}`, received: (entry) => received.push(entry.operationId), ...rest });
  return { composer, calls, names, storage, clock, received };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

test('two opens of one file make one chip and one quote; a second file is its own chip', async () => {
  const { composer, names } = composerWith({ handlers: { quote: () => quoteOf() } });
  const first = await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
  const second = await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
  await settled();
  assert.equal(first, second);
  assert.deepEqual(names(), ['quote']);
  assert.equal(fileSendTrayRows(composer, CONTACT).length, 1);
  const other = await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/y.bin' });
  await settled();
  assert.notEqual(other, first);
  assert.equal(fileSendTrayRows(composer, CONTACT).length, 2);
  assert.deepEqual(names(), ['quote', 'quote']);
});

test('the quote is asked with the source and the target, and names the chip', async () => {
  const { composer, calls } = composerWith({ handlers: { quote: () => quoteOf({ file_name: 'report.pdf' }) } });
  const id = await composer.open({ orvikId: 'o1', groupId: 'g1', filePath: ' /data/x.bin ', resourceRef: '', transferId: '' });
  await settled();
  assert.deepEqual(calls[0].args, { filePath: ' /data/x.bin ', orvikId: 'o1', groupId: 'g1' });
  const entry = composer.entries.get(id);
  assert.equal(entry.targetKind, 'group');
  assert.equal(entry.fileName, 'report.pdf');
  assert.equal(entry.ownerPhone, false);
});

test('Send whose defer answers owner_deferred is followed by exactly one resume; another status is not resumed', async () => {
  for (const [deferStatus, expected] of [['owner_deferred', ['quote', 'defer', 'resume']], ['queued', ['quote', 'defer']]]) {
    const { composer, calls, names, storage, received } = composerWith({ ids: ['op1'], handlers: {
      quote: () => quoteOf(),
      defer: (args) => intent(args.operationId, deferStatus),
      resume: (args) => intent(args.operationId, 'streaming', { transfer_id: 't1' }),
    } });
    const id = await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
    await settled();
    assert.equal(await sendFileSendTray(composer, CONTACT), 1);
    assert.deepEqual(names(), expected, deferStatus);
    assert.deepEqual(calls[1].args, { filePath: '/data/x.bin', orvikId: 'o1', contactId: 'c1', operationId: 'op1' });
    if (expected.length === 3) assert.deepEqual(calls[2].args, { orvikId: 'o1', operationId: 'op1', targetKind: 'contact' });
    const entry = composer.entries.get(id);
    assert.equal(entry.saved, true);
    assert.equal(entry.status, deferStatus === 'owner_deferred' ? 'streaming' : 'queued');
    assert.deepEqual(storage.saved(), [{ operationId: 'op1', orvikId: 'o1', targetKind: 'contact', targetId: 'c1',
      targetName: '', fileName: 'x.bin', saved: true }]);
    assert.equal(fileSendTrayRows(composer, CONTACT).length, 0);
    assert.equal(fileSendCardRows(composer, CONTACT).length, 1);
    assert.ok(received.includes('op1'));
  }
});

test('with storage refusing writes, Send and Keep for later send nothing and show the storage notice', async () => {
  for (const action of ['send', 'keep']) {
    const storage = memoryStorage();
    const { composer, names } = composerWith({ storage, handlers: { quote: () => quoteOf(), defer: () => assert.fail('sent') } });
    const id = await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
    await settled();
    storage.refuseWrites = true;
    await composer.act(id, action);
    assert.deepEqual(names(), ['quote'], action);
    assert.equal(composer.entries.get(id).saved, false);
    assert.equal(composer.storageError, 'Pending file details could not be saved on this device. Keep this window open and '
      + 'try again when local storage is available.');
    assert.match(cost.renderFileSendTray(composer, CONTACT), /role="alert">Pending file details could not be saved/);
    storage.refuseWrites = false;
    await composer.act(id, 'dismiss');
    assert.equal(composer.storageError, '', 'a good write clears the notice');
  }
});

test('the saved index restores well-formed records as unknown cards, skips the rest, and reports an unreadable value', () => {
  const records = [
    { operationId: 'a', orvikId: 'o1', targetKind: 'contact', targetId: 'c1', targetName: 'Ann', fileName: 'a.txt', saved: true },
    { operationId: 'b', orvikId: 'o1', targetKind: 'room', targetId: 'c1' },
    { operationId: 7, orvikId: 'o1', targetKind: 'contact', targetId: 'c1' },
    { operationId: 'c', orvikId: 'o1', targetKind: 'group', targetId: 'g1' },
  ];
  const { composer } = composerWith({ storage: memoryStorage({ value: JSON.stringify(records) }) });
  assert.deepEqual([...composer.entries.keys()], ['a', 'c']);
  const a = composer.entries.get('a');
  assert.deepEqual([a.status, a.saved, a.restored, a.source, a.quote, a.fileName, a.targetName],
    ['unknown', true, true, null, null, 'a.txt', 'Ann']);
  assert.equal(composer.storageError, '');
  for (const broken of ['{not json', '{"operationId":"a"}']) {
    const { composer: other } = composerWith({ storage: memoryStorage({ value: broken }) });
    assert.equal(other.entries.size, 0);
    assert.equal(other.storageError, 'Saved file checks could not be loaded.');
  }
});

test('a failed send never turns into not_found: the one status read that also fails leaves it unknown', async () => {
  const cases = [
    // [defer, status read, status after, error]
    [() => { throw 'The file result could not be confirmed. Check the saved operation.'; }, () => { throw new Error('down'); },
      'unknown', FILE_COMPOSE_TEXT.unconfirmed],
    [() => { throw 'gone'; }, (args) => intent(args.operationId, 'not_found'), 'not_found', FILE_COMPOSE_TEXT.unconfirmed],
    [() => ({ error: { code: 'rate_limited' } }), (args) => intent(args.operationId, 'owner_deferred'), 'owner_deferred',
      FILE_COMPOSE_TEXT.refused],
    [(args) => intent(`${args.operationId}x`, 'queued'), () => { throw new Error('down'); }, 'unknown', FILE_COMPOSE_TEXT.unconfirmed],
    [() => ({ error: { code: 'file_not_local' } }), () => { throw new Error('down'); }, 'unknown', FILE_NOT_LOCAL_MESSAGE],
  ];
  for (const [defer, status, after, error] of cases) {
    const { composer, names } = composerWith({ handlers: { quote: () => quoteOf(), defer, status } });
    const id = await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
    await settled();
    await composer.act(id, 'send');
    const entry = composer.entries.get(id);
    assert.deepEqual(names(), ['quote', 'defer', 'status']);
    assert.equal(entry.status, after);
    assert.equal(entry.error, error);
    assert.equal(entry.saved, true);
    assert.equal(entry.pending, '');
    // Only a status read that answered "not_found" lets the same entry be sent again.
    assert.equal(await composer.act(id, 'send'), after === 'not_found');
  }
});

test('a failed cancel is followed by one status read; a failed read leaves it unknown', async () => {
  const { composer, names } = composerWith({ ids: ['op1'], handlers: {
    quote: () => quoteOf(), defer: (args) => intent(args.operationId, 'owner_deferred'),
    cancel: () => { throw 'lost'; }, status: () => { throw 'lost too'; },
  } });
  const id = await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
  await settled();
  await composer.act(id, 'keep');
  assert.equal(composer.entries.get(id).status, 'owner_deferred');
  await composer.act(id, 'cancel');
  assert.deepEqual(names(), ['quote', 'defer', 'cancel', 'status']);
  assert.equal(composer.entries.get(id).status, 'unknown');
  assert.equal(composer.entries.get(id).error, FILE_COMPOSE_TEXT.unconfirmed);
});

test('send_quota: absent keeps the last view, null clears it; a used-up end is seen once', async () => {
  const quota = { net_bytes_per_copy: 10, legs_total: 1, legs_charged: 0, charged_bytes: 0, path: 'unknown',
    wait: 'send_quota_exhausted', resets_at_unix_secs: 1_700_000_100, completed: false, via_home: null,
    completed_without_charge: false };
  const answers = [
    intent('op1', 'failed', { send_quota: quota }),
    intent('op1', 'failed'),
    intent('op1', 'failed', { send_quota: null }),
  ];
  const clock = fakeClock(1_700_000_000_000);
  const { composer } = composerWith({ clock, storage: memoryStorage({ value: JSON.stringify([{ operationId: 'op1',
    orvikId: 'o1', targetKind: 'contact', targetId: 'c1' }]) }), handlers: { status: () => answers.shift() } });
  const entry = composer.entries.get('op1');
  await composer.act('op1', 'check');
  assert.deepEqual(entry.quota, quota);
  assert.equal(entry.usedUpSeenAtMs, 1_700_000_000_000);
  await clock.advance(5_000);
  await composer.act('op1', 'check');
  assert.deepEqual(entry.quota, quota);
  assert.equal(entry.usedUpSeenAtMs, 1_700_000_000_000, 'recorded once');
  await composer.act('op1', 'check');
  assert.equal(entry.quota, null);
});

test('open of a saved file reads its status once; a terminal one gives way to a new chip', async () => {
  let status = 'owner_deferred';
  const clock = fakeClock(0);
  const { composer, names } = composerWith({ clock, ids: ['op1', 'op2'], handlers: {
    quote: () => quoteOf(), defer: (args) => intent(args.operationId, 'owner_deferred'),
    status: (args) => intent(args.operationId, status),
  } });
  await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
  await settled();
  await composer.act('op1', 'keep');
  // Two overlapping opens end on the same operation.
  const both = Promise.all([composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' }),
    composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' })]);
  // The second open polls the first one's read on the clock.
  await clock.advance(200);
  const [a, b] = await both;
  assert.deepEqual([a, b], ['op1', 'op1']);
  assert.deepEqual(names(), ['quote', 'defer', 'status', 'status']);
  status = 'completed';
  const fresh = await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
  assert.equal(fresh, 'op2');
  assert.equal(composer.entries.get('op2').status, 'preview');
});

test('tray state and the Send gate: busy, not local, no estimate, too large; removing the refused chip readies Send', async () => {
  const quotes = {
    '/a': () => quoteOf(),
    '/b': () => quoteOf({ direct_size_eligible: false }),
    '/c': () => ({ error: { code: 'file_not_local' } }),
    '/d': () => { throw 'down'; },
  };
  const { composer } = composerWith({ handlers: { quote: (args) => quotes[args.filePath]() } });
  const ids = {};
  for (const path of Object.keys(quotes)) ids[path] = await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: path });
  let tray = fileSendTrayState(composer, CONTACT);
  assert.deepEqual([tray.busy, tray.ready, tray.reason], [true, false, 'Checking the estimate…']);
  await settled();
  tray = fileSendTrayState(composer, CONTACT);
  assert.deepEqual([tray.count, tray.busy, tray.ready, tray.reason],
    [4, false, false, "This file can't be sent. Remove it to send the rest."]);
  const expected = [['/b', FILE_NOT_LOCAL_MESSAGE], ['/c', FILE_COMPOSE_TEXT.estimateUnavailable], ['/d', '']];
  for (const [path, reasonAfter] of expected) {
    await composer.act(ids[path], 'dismiss');
    const now = fileSendTrayState(composer, CONTACT);
    assert.equal(now.reason, reasonAfter, path);
    assert.equal(now.ready, reasonAfter === '');
  }
});

test('two quick tray sends start one; the second answers zero and the key is free again after', async () => {
  let releaseDefer;
  const { composer, names } = composerWith({ handlers: {
    quote: () => quoteOf(),
    defer: (args) => new Promise((resolve) => { releaseDefer = () => resolve(intent(args.operationId, 'queued')); }),
  } });
  await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/a' });
  await settled();
  const first = sendFileSendTray(composer, CONTACT);
  const second = await sendFileSendTray(composer, CONTACT);
  assert.equal(second, 0);
  assert.equal(fileSendTrayBusy(CONTACT), true);
  await settled();
  releaseDefer();
  assert.equal(await first, 1);
  assert.equal(fileSendTrayBusy(CONTACT), false);
  assert.deepEqual(names(), ['quote', 'defer']);
  assert.equal(await sendFileSendTray(composer, fileSendTarget('', 'contact', 'c1')), 0, 'an empty key starts nothing');
});

test('retry, cancel and stop run only where they may, with their own commands', async () => {
  const { composer, names, calls } = composerWith({ storage: memoryStorage({ value: JSON.stringify([
    { operationId: 'k', orvikId: 'o1', targetKind: 'contact', targetId: 'c1' },
    { operationId: 'g', orvikId: 'o1', targetKind: 'group', targetId: 'g1' },
  ]) }), handlers: {
    status: (args) => (args.operationId === 'k' ? intent('k', 'resource_wait', { requires_explicit_retry: true })
      : intent('g', 'in_progress', { fanout_id: 'f1' })),
    resume: (args) => intent(args.operationId, 'streaming'),
    stopGroup: () => ({ ok: true }),
  } });
  assert.equal(await composer.act('k', 'retry'), false, 'unknown is not held');
  assert.equal(await composer.act('g', 'stop'), false);
  await composer.act('k', 'check');
  await composer.act('g', 'check');
  assert.equal(await composer.act('g', 'cancel'), false, 'a group share in progress is stopped, not cancelled');
  await composer.act('k', 'retry');
  await composer.act('g', 'stop');
  assert.deepEqual(names(), ['status', 'status', 'resume', 'stopGroup', 'status']);
  assert.deepEqual(calls[3].args, { orvikId: 'o1', fanoutId: 'f1' });
  assert.equal(composer.entries.get('k').status, 'streaming');
});

test('refresh reads each restored unknown card once, after the paint', async () => {
  const clock = fakeClock(0);
  const { composer, names } = composerWith({ clock, storage: memoryStorage({ value: JSON.stringify([
    { operationId: 'a', orvikId: 'o1', targetKind: 'contact', targetId: 'c1' },
    { operationId: 'b', orvikId: 'o1', targetKind: 'contact', targetId: 'c2' },
  ]) }), handlers: { status: () => { throw 'down'; } } });
  composer.refresh(CONTACT);
  composer.refresh(CONTACT);
  assert.deepEqual(names(), [], 'nothing inside the paint');
  await clock.advance(0);
  assert.deepEqual(names(), ['status']);
  composer.refresh(CONTACT);
  await clock.advance(10);
  assert.deepEqual(names(), ['status'], 'a failed read is not repeated');
});

test('recheckSendingWaits reads only saved idle entries that wait on the used-up allowance', async () => {
  const waiting = { wait: 'send_quota_exhausted' };
  const { composer, names, calls } = composerWith({ storage: memoryStorage({ value: JSON.stringify([
    { operationId: 'a', orvikId: 'o1', targetKind: 'contact', targetId: 'c1' },
    { operationId: 'b', orvikId: 'o1', targetKind: 'contact', targetId: 'c1' },
  ]) }), handlers: { status: (args) => intent(args.operationId, 'resource_wait') } });
  composer.entries.get('a').quota = waiting;
  await composer.recheckSendingWaits();
  assert.deepEqual(names(), ['status']);
  assert.equal(calls[0].args.operationId, 'a');
});

test('Send again: a failed new estimate removes the new chip and keeps Send again on the old card', async () => {
  const clock = fakeClock(1_700_000_000_000);
  const quota = { wait: 'send_quota_exhausted', resets_at_unix_secs: 1_700_000_000 - 10 };
  const quoteAnswers = [() => quoteOf(), () => { throw 'down'; }, () => quoteOf({ direct_size_eligible: false }),
    () => ({ error: { code: 'file_not_local' } }), () => quoteOf()];
  const { composer, names } = composerWith({ clock, ids: ['old', 'n1', 'n2', 'n3', 'n4'], handlers: {
    quote: () => quoteAnswers.shift()(),
    defer: (args) => intent(args.operationId, args.operationId === 'old' ? 'failed' : 'queued',
      args.operationId === 'old' ? { send_quota: quota } : {}),
  } });
  await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
  await settled();
  await composer.act('old', 'send');
  const old = composer.entries.get('old');
  assert.equal(cost.fileSendUsedUpResetsAt(old), quota.resets_at_unix_secs);
  for (const error of [FILE_COMPOSE_TEXT.againNoEstimate, FILE_COMPOSE_TEXT.againTooLarge, FILE_NOT_LOCAL_MESSAGE]) {
    assert.equal(await composer.act('old', 'again'), true);
    assert.equal(old.error, error);
    assert.deepEqual([...composer.entries.keys()], ['old']);
    assert.match(cost.renderFileSendCards(composer, CONTACT, { canSend: true }), /data-file-compose-action="again"/);
  }
  await composer.act('old', 'again');
  assert.equal(old.resentAs, 'n4');
  assert.equal(composer.entries.get('n4').status, 'queued');
  assert.equal(await composer.act('old', 'again'), false, 'one Send again per card');
  assert.deepEqual(names(), ['quote', 'defer', 'quote', 'quote', 'quote', 'quote', 'defer']);
});

test('Send again waits for the reset time unless the allowance came back after the end was seen', async () => {
  const clock = fakeClock(1_700_000_000_000);
  let backAt = 0;
  const quota = { wait: 'send_quota_exhausted', resets_at_unix_secs: 1_700_003_600 };
  const { composer, names } = composerWith({ clock, ids: ['old', 'n1'], allowanceBackAtMs: () => backAt, handlers: {
    quote: () => quoteOf(), defer: (args) => intent(args.operationId, 'failed', { send_quota: quota }),
  } });
  await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/data/x.bin' });
  await settled();
  await composer.act('old', 'send');
  assert.equal(await composer.act('old', 'again'), false);
  const html = cost.renderFileSendCards(composer, CONTACT, { canSend: true });
  assert.match(html, /data-send-again-at-ms="1700003600000"/);
  assert.match(html, /data-file-compose-action="again"[^>]*disabled/);
  backAt = clock.now() + 1;
  assert.equal(composer.backFor(composer.entries.get('old')), true);
  await composer.act('old', 'again');
  assert.deepEqual(names(), ['quote', 'defer', 'quote', 'defer']);
});
