// The words of file send chips and cards: the estimate lines of a contact, an
// owner's phone and a group and how they split, every status and wait word,
// the group share line, what a card offers and when it steps aside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { fakeClock } from './fake-clock.js';

const cost = {
  ...(await import('../src/conversations/file-send-composer.js')),
  ...(await import('../src/conversations/file-send-cards.js')),
};
const {
  createFileSendComposer, fileSendTarget, fileCostQuoteLines, fileSendQuoteSplit, groupShareStatusLine, renderFileSendCards,
  renderFileSendTray, fileSendBytes, FILE_COMPOSE_STORAGE_KEY,
} = cost;

const quoteOf = (fields = {}) => ({
  file_name: 'x.bin', file_size: 1234567, may_charge_bytes: null, recipient_count: 1, direct_max_bytes: 100000000,
  direct_size_eligible: true, relay_fallback_max_bytes: 20971520, route_assessment: 'undetermined',
  direct_payload_points: 3, relay_fallback: { size_eligible: true, single_attempt_points_upper_bound: null },
  turn_estimate: 'unknown', affordability: 'unknown', central_balance: null, ...fields,
});

const CONTACT_LINES = [
  '1,234,567 bytes · 1 recipient',
  "A direct connection doesn't use your daily sending allowance.",
  'If Quillmere has to forward it, each recipient reached that way counts the whole file once against your daily sending '
    + 'allowance — even if part of it already went directly.',
  "The route is not known until sending starts. Retrying this same send doesn't count it again.",
];

test('estimate lines for a contact, a phone and a group, and their split between view and Details', () => {
  const cases = [
    { name: 'contact', quote: quoteOf(), phone: false, kind: 'contact', lines: CONTACT_LINES, view: [1, 2] },
    { name: 'contact over both limits', quote: quoteOf({ recipient_count: 0, direct_size_eligible: false,
      relay_fallback: { size_eligible: false, single_attempt_points_upper_bound: 1 } }), phone: false, kind: 'contact',
    lines: ['1,234,567 bytes · 0 recipients', CONTACT_LINES[1],
      'This file exceeds the 20,971,520 byte limit for sending through Quillmere. A direct connection may still work.',
      CONTACT_LINES[3], 'This file exceeds the 100,000,000 byte file limit.'], view: [1, 2, 4] },
    { name: 'phone too large to save', quote: quoteOf({ recipient_count: 2,
      relay_fallback: { size_eligible: false, single_attempt_points_upper_bound: null } }), phone: true, kind: 'contact',
    lines: ['1,234,567 bytes · 2 recipients', 'This file has a 20,971,520 byte limit for saving on this phone.',
      "If the phone and Home use the same account, this Home copy doesn't use your daily sending allowance. Otherwise, "
        + 'forwarding through Quillmere counts against it.',
      "This does not mean a direct connection. Files forwarded to other contacts still count against the sender's allowance.",
      'This file is too large to save on this phone. Choose a smaller file.'], view: [2, 3, 4] },
    { name: 'group stored copy', quote: quoteOf({ file_size: 1536, may_charge_bytes: 1536, recipient_count: 3 }), phone: false,
      kind: 'group',
      lines: ['1,536 bytes · 3 other members',
        "Sharing stores one encrypted copy on Quillmere's servers for 24 hours. It uses 1.5 KB of your daily allowance once, "
        + 'however many members download it. Members who download it from there use their own allowance; downloading '
        + "directly from your device is free while it's online. Quillmere can't read the stored copy."], view: [1] },
    { name: 'group empty file', quote: quoteOf({ file_size: 0, may_charge_bytes: 0, recipient_count: 1 }), phone: false,
      kind: 'group', lines: ['0 bytes · 1 other member', "An empty file isn't stored on Quillmere's servers. Members can "
        + "download it directly from your device while it's online, which is free."], view: [1] },
    { name: 'group no stored copy, too large, relay verdict ignored', quote: quoteOf({ may_charge_bytes: null,
      direct_size_eligible: false, file_size: -1, relay_fallback: { size_eligible: false } }), phone: false, kind: 'group',
    lines: ['Unknown bytes · 1 other member', "Quillmere won't store a copy of this file, so members can download it only "
        + "directly from your device while it's online, which is free.", 'This file exceeds the 100,000,000 byte file limit.'],
    view: [1, 2] },
  ];
  for (const { name, quote, phone, kind, lines, view } of cases) {
    assert.deepEqual(fileCostQuoteLines(quote, phone, kind), lines, name);
    const split = fileSendQuoteSplit(quote, phone, kind);
    assert.deepEqual(split.view, lines.filter((_, index) => view.includes(index)), name);
    assert.deepEqual(split.details, lines.filter((_, index) => !view.includes(index)), name);
  }
  assert.deepEqual(fileCostQuoteLines(null), []);
});

test('the module byte wording', () => {
  const table = [[0, '0 B'], [1023, '1023 B'], [1536, '1.5 KB'], [10240, '10 KB'], [1048576, '1.0 MB'],
    [5 * 1024 ** 4, '5120 GB'], [-1, ''], [Number.NaN, ''], ['12', '']];
  for (const [value, text] of table) assert.equal(fileSendBytes(value), text, String(value));
});

test('the group share line', () => {
  const time = (seconds) => `T${seconds}`;
  const table = [
    [{ fileShare: true, state: 'uploading' }, 'Uploading for the group.'],
    [{ fileShare: true, state: 'available', shareExpiresAt: 1700000000 }, 'Shared until T1700000000.'],
    [{ fileShare: true, state: 'direct_only' }, 'File shared. Members can download it from the group for 24 hours.'],
    [{ fileShare: true, state: 'ended', reason: 'closed' }, 'Sharing stopped. Quillmere is deleting any stored copy.'],
    [{ fileShare: true, state: 'ended', reason: 'file_changed', fileName: 'plan.pdf' },
      'plan.pdf changed after you shared it, so sharing stopped. Share it again to send the new version.'],
    [{ fileShare: true, state: 'ended', reason: 'file_changed' },
      'This file changed after you shared it, so sharing stopped. Share it again to send the new version.'],
    [{ fileShare: true, state: 'ended', reason: 'expired' }, 'Sharing ended after 24 hours.'],
    [{ fileShare: true, state: 'gone' }, ''],
    [{ fileShare: false, state: 'uploading' }, ''],
    [null, ''],
  ];
  for (const [share, line] of table) assert.equal(groupShareStatusLine(share, time), line, JSON.stringify(share));
});

// One saved entry per case, read through the composer as a status answer.
async function cardFor({ status, kind = 'contact', receipt = {}, options = {}, quote = null }) {
  const target = fileSendTarget('o1', kind, kind === 'group' ? 'g1' : 'c1');
  const storage = { getItem: () => JSON.stringify([{ operationId: 'op1', orvikId: 'o1', targetKind: kind,
    targetId: target.targetId, fileName: 'x.bin' }]), setItem() {} };
  const composer = createFileSendComposer({ storage, api: { status: async () => ({ operation_id: 'op1', status,
    transfer_id: null, fanout_id: null, requires_explicit_retry: false, reason_code: null, message: '', ...receipt }) } });
  if (status !== 'unknown') await composer.act('op1', 'check');
  if (quote) composer.entries.get('op1').quote = quote;
  const html = renderFileSendCards(composer, target, { formatTime: (s) => `T${s}`, ...options });
  const doc = new JSDOM(`<body>${html}</body>`).window.document;
  const card = doc.querySelector('[data-file-compose-card]');
  return {
    html,
    card,
    detail: card?.querySelector('.v7-file-detail')?.textContent ?? '',
    notes: [...(card?.querySelectorAll('.file-note') ?? [])].map((note) => note.textContent),
    actions: [...(card?.querySelectorAll('[data-file-compose-action]') ?? [])].map((b) => b.textContent),
  };
}

const STATUS_WORDS = [
  ['owner_deferred', 'Kept for later. Nothing has been offered or sent.'],
  ['resource_wait', 'Waiting for file delivery resources. Retry when you are ready; a balance refresh will not send this file.'],
  ['in_progress', 'Group file sharing is in progress. Check each recipient’s result in the conversation.'],
  ['queued', 'Saved to send. Delivery is not confirmed.'],
  ['pending', 'Preparing to send. Delivery is not confirmed.'],
  ['connecting', 'Connecting. Delivery is not confirmed.'],
  ['initiated', 'Sending. Delivery is not confirmed.'],
  ['streaming', 'Sending. Delivery is not confirmed.'],
  ['relay_submitted', 'Sending. Delivery is not confirmed.'],
  ['receiving', 'The recipient is saving this file. Delivery is not confirmed yet.'],
  ['finalizing', 'Waiting for the recipient to finish saving.'],
  ['offered', 'Waiting for the recipient to accept.'],
  ['awaiting_consent', 'Waiting for the recipient to accept.'],
  ['pending_consent', 'Waiting for the recipient to accept.'],
  ['completed', 'The file was delivered.'],
  ['completed_with_failures', 'This group file operation finished with some failed or stopped sends. Check each '
    + 'recipient’s result in the conversation.'],
  ['cancelled', 'Cancelled.'],
  ['declined', 'The recipient declined.'],
  ['expired', 'This file offer expired.'],
  ['failed', 'File delivery ended. Some bytes may already have been sent, and earlier attempts may have used official '
    + 'service resources.'],
  ['local_reference', 'Already on this device. Nothing was sent.'],
  ['quarantined_by_peer', "Kept aside for safety on the recipient's device."],
  ['not_found', 'No saved operation was found. You can remove this local entry and select the file again.'],
  ['a_future_word', 'The current result is unknown. Check before trying again.'],
];

// The detail holds the first sentence; the rest is the first note.
const ACTIVE_NOTE = 'Sending has started and cannot be cancelled here.';
function spoken(detail, notes) {
  const first = detail.replace(/^.* · /u, '');
  return { first, rest: notes.filter((note) => note !== ACTIVE_NOTE)[0] ?? '' };
}

test('every status word of a contact card, split into the detail and the first note', async () => {
  for (const [status, words] of STATUS_WORDS) {
    const { detail, notes } = await cardFor({ status, quote: quoteOf({ file_size: 2048 }) });
    assert.ok(detail.startsWith('2.0 KB · '), `${status}: ${detail}`);
    const { first, rest } = spoken(detail, notes);
    const joined = rest ? `${first}. ${rest}` : `${first}.`;
    assert.equal(joined, words, status);
  }
});

test('every wait word of resource_wait, and the group words', async () => {
  const waits = [
    ['quota_exhausted', "Waiting for Quillmere's official service resources. Retry when you are ready; a balance refresh "
      + 'will not send this file.'],
    ['file_class_rate_limited', 'The file delivery rate limit was reached. Retry later when you are ready; earlier attempts '
      + 'may have used official service resources.'],
    ['file_class_capacity', 'File delivery is busy. Retry later when you are ready; earlier attempts may have used official '
      + 'service resources.'],
    ['multiple_resource_limits', 'Some recipients are waiting for file delivery resources. Retry later when you are ready; '
      + 'completed recipients stay complete.'],
  ];
  for (const [reason, words] of waits) {
    const { detail, notes } = await cardFor({ status: 'resource_wait', receipt: { reason_code: reason } });
    const { first, rest } = spoken(detail, notes);
    assert.equal(`${first}. ${rest}`, words, reason);
  }
  const groupWords = [
    ['in_progress', 'File shared. Members can download it from the group for 24 hours.'],
    ['completed', 'This file is no longer shared.'],
    ['cancelled', 'Cancelled. Nothing was posted to the group.'],
  ];
  for (const [status, words] of groupWords) {
    const { detail, notes } = await cardFor({ status, kind: 'group' });
    const { first, rest } = spoken(detail, notes);
    assert.equal(rest ? `${first}. ${rest}` : `${first}.`, words, status);
  }
});

test('an active contact card says Delivery is not confirmed and that it cannot be cancelled here', async () => {
  const { detail, notes, actions } = await cardFor({ status: 'streaming', receipt: { transfer_id: 't1' } });
  assert.ok(detail.endsWith('Sending'), detail);
  assert.deepEqual(notes, ['Delivery is not confirmed.', 'Sending has started and cannot be cancelled here.']);
  assert.deepEqual(actions, ['Check again']);
});

test('a card steps aside for its finished row only when nothing is left to act on', async () => {
  const linked = new Set(['t1', 'f1']);
  const table = [
    [{ status: 'completed', receipt: { transfer_id: 't1' } }, false],
    [{ status: 'completed', receipt: { transfer_id: 't2' } }, true],
    [{ status: 'owner_deferred', receipt: { transfer_id: 't1' } }, true],
    [{ status: 'resource_wait', receipt: { transfer_id: 't1', requires_explicit_retry: true } }, true],
    [{ status: 'completed', kind: 'group', receipt: { fanout_id: 'f1' } }, false],
    [{ status: 'in_progress', kind: 'group', receipt: { fanout_id: 'f1' } }, false],
    [{ status: 'in_progress', kind: 'group', receipt: { fanout_id: 'f2' } }, true],
  ];
  // The finished rows as a set, or as anything that answers `has` (gathered only when a card asks).
  for (const given of [linked, { has: (id) => linked.has(id) }]) {
    for (const [fields, drawn] of table) {
      const { card } = await cardFor({ ...fields, options: { linked: given } });
      assert.equal(Boolean(card), drawn, JSON.stringify(fields));
    }
  }
});

test('what a restored card offers: Check again, then Cancel once read kept; Retry sending only when it may send', async () => {
  assert.deepEqual((await cardFor({ status: 'unknown' })).actions, ['Check again']);
  assert.deepEqual((await cardFor({ status: 'owner_deferred' })).actions, ['Check again', 'Cancel']);
  const held = { status: 'resource_wait', receipt: { requires_explicit_retry: true, reason_code: 'file_class_capacity' } };
  assert.deepEqual((await cardFor({ ...held, options: { canSend: true } })).actions, ['Retry sending', 'Check again', 'Cancel']);
  assert.deepEqual((await cardFor(held)).actions, ['Check again', 'Cancel']);
  const group = await cardFor({ status: 'in_progress', kind: 'group', receipt: { fanout_id: 'f1', message: 'daemon note' },
    options: { groupShare: () => ({ fileShare: true, state: 'uploading' }) } });
  assert.deepEqual(group.actions, ['Check again', 'Stop sharing']);
  assert.ok(group.detail.endsWith('Uploading for the group'), group.detail);
  assert.ok(!group.notes.includes('daemon note'), 'a started group share shows its line, not the note');
  assert.ok(group.notes.includes('Stop sharing ends the share and deletes any stored copy. Files members already '
    + 'downloaded stay with them.'));
  const kept = await cardFor({ status: 'owner_deferred', kind: 'group', receipt: { fanout_id: 'f1', message: 'daemon note' } });
  assert.deepEqual(kept.notes, ['Nothing has been offered or sent.', 'daemon note']);
  assert.deepEqual((await cardFor({ status: 'not_found' })).actions, ['Check again', 'Remove from list']);
  assert.deepEqual((await cardFor({ status: 'declined' })).actions, ['Remove from list']);
  const used = await cardFor({ status: 'failed', options: { canSend: true }, receipt: { send_quota: {
    wait: 'send_quota_exhausted', resets_at_unix_secs: 1_000 } } });
  assert.ok(!used.actions.includes('Send again'), 'a restored card has no source to send again');
  assert.match(used.html, /data-send-again-line[^>]*>This file needed more sending allowance than was available/);
});

test('a chip: refused when its estimate failed, with Check estimate and the error; the allowance line under a quote', async () => {
  const clock = fakeClock(0);
  const quotes = [() => { throw 'down'; }, () => quoteOf({ file_name: 'a-very-long-file-name-that-goes-on-and-on.pdf' })];
  const storage = { getItem: () => null, setItem() {} };
  const composer = createFileSendComposer({ storage, setTimer: clock.setTimer, allowance: () => 'Allowance line.',
    api: { quote: async () => quotes.shift()() } });
  const target = fileSendTarget('o1', 'contact', 'c1');
  await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/tmp/one.txt' });
  await composer.open({ orvikId: 'o1', contactId: 'c1', filePath: '/tmp/two.pdf' });
  await clock.advance(0);
  const doc = new JSDOM(`<body>${renderFileSendTray(composer, target, (n) => `${n} bytes`)}</body>`).window.document;
  const [failed, good] = doc.querySelectorAll('[data-file-compose-chip]');
  assert.ok(failed.classList.contains('refused'));
  assert.equal(failed.querySelector('.file-chip-name').textContent, 'one.txt');
  assert.deepEqual([...failed.querySelectorAll('[data-file-compose-action]')].map((b) => b.textContent), ['Check estimate', '×']);
  assert.equal(failed.querySelector('[role="alert"]').textContent, 'The file estimate is unavailable. Try checking it again.');
  assert.equal(failed.querySelector('[data-file-compose-allowance]'), null);
  assert.ok(!good.classList.contains('refused'));
  assert.equal([...good.querySelector('.file-chip-name').textContent].length, 28);
  assert.equal(good.querySelector('.file-chip-sub').textContent, '1234567 bytes');
  assert.equal(good.querySelector('[data-file-compose-allowance]').textContent, 'Allowance line.');
  assert.equal(good.querySelectorAll('[data-file-compose-quote] [data-file-compose-quote-line]').length, 2);
  assert.equal(good.querySelectorAll('details [data-file-compose-quote-line]').length, 2);
  assert.equal(good.querySelector('[data-file-compose-action="dismiss"]').getAttribute('aria-label'),
    'Remove a-very-long-file-name-that-goes-on-and-on.pdf');
  assert.equal(FILE_COMPOSE_STORAGE_KEY, 'quillmere.file-compose.v1');
});

test('every dynamic text of a card is escaped', async () => {
  const { html, notes } = await cardFor({ status: 'owner_deferred', receipt: { message: '<img src=x onerror=alert(1)>' } });
  assert.ok(!html.includes('<img'));
  assert.ok(notes.includes('<img src=x onerror=alert(1)>'));
});

test('a card drawn again follows its entry: a new status, a pending read, and the finished row it steps aside for', async () => {
  const answers = [{ status: 'owner_deferred' }, { status: 'streaming', transfer_id: 't1' }, { status: 'completed', transfer_id: 't1' }];
  const storage = { getItem: () => JSON.stringify([{ operationId: 'op1', orvikId: 'o1', targetKind: 'contact', targetId: 'c1' }]),
    setItem() {} };
  let release = () => {};
  const composer = createFileSendComposer({ storage, api: { status: () => new Promise((resolve) => {
    release = () => resolve({ operation_id: 'op1', transfer_id: null, fanout_id: null, requires_explicit_retry: false,
      ...answers.shift() });
  }) } });
  const target = fileSendTarget('o1', 'contact', 'c1');
  const linked = new Set();
  const detail = () => new JSDOM(renderFileSendCards(composer, target, { linked })).window.document
    .querySelector('.v7-file-detail')?.textContent ?? null;
  const words = [];
  for (let i = 0; i < 3; i += 1) {
    const read = composer.act('op1', 'check');
    words.push(detail());
    release();
    await read;
    words.push(detail());
  }
  assert.deepEqual(words, ['Checking the file operation…', 'Kept for later', 'Checking the file operation…', 'Sending',
    'Checking the file operation…', 'The file was delivered']);
  linked.add('t1');
  assert.equal(detail(), null, 'the finished row stands for it now');
});
