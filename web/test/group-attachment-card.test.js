// A room's attachment cards as the page reads them, and the room's delivery
// records: the card a body or the native side's reading holds, the merged
// transcript of every carrier, which record a row shows, the rows re-read on
// a cold reload and the allowance's reset time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  groupAttachmentFanoutIdOf, groupAttachmentMarkerFor, parseGroupAttachmentCardBody,
} from '../src/groups/group-attachment-model.js';
import { canonicalGroupTranscriptEntries } from '../src/groups/group-history-canon.js';
import {
  groupBroadcastEntryStatusMap, groupBroadcastRecoveryTargets, groupBroadcastUsedUp, normalizeGroupBroadcastStatus,
} from '../src/conversations/group-broadcast-model.js';

const FILE = Object.freeze({ qm_group_attachment: 'v2', kind: 'file', fanout_id: 'f1', file_name: 'plan.pdf',
  file_size: 2048, sha256: 'ab'.repeat(32), store: 'uploading', share_expires_at_ms: 1_700_000_000_000 });
const SKILL = Object.freeze({ qm_group_attachment: 'v1', kind: 'skill', fanout_id: 's1', skill_name: 'Tidy notes' });
const json = (value) => JSON.stringify(value);
const without = (object, key) => Object.fromEntries(Object.entries(object).filter(([k]) => k !== key));

test('a body is a file card, a skill card, a card this version cannot read, or no card', () => {
  const fileRead = { unsupported: false, version: 'v2', kind: 'file', fanout_id: 'f1', file_name: 'plan.pdf',
    file_size: 2048, store: 'uploading', share_expires_at_ms: 1_700_000_000_000, skill_name: '' };
  const skillRead = { unsupported: false, version: 'v1', kind: 'skill', fanout_id: 's1', file_name: '', file_size: null,
    skill_name: 'Tidy notes' };
  const cases = [
    // what, body, content type, the card (true: unsupported; null: none)
    ['a file card', json(FILE), 'json', fileRead],
    ['a file card, type in capitals and spaced', json(FILE), ' JSON ', fileRead],
    ['a file card kept only direct', json({ ...FILE, store: 'direct_only' }), 'json', { ...fileRead, store: 'direct_only' }],
    ['a file card with one key more', json({ ...FILE, note: 'x' }), 'json', true],
    ['a file card without its digest', json(without(FILE, 'sha256')), 'json', true],
    ['a file card with a blank digest', json({ ...FILE, sha256: ' ' }), 'json', true],
    ['a file card without a name', json({ ...FILE, file_name: ' ' }), 'json', true],
    ['a file card of negative size', json({ ...FILE, file_size: -1 }), 'json', true],
    ['a file card of fractional size', json({ ...FILE, file_size: 1.5 }), 'json', true],
    ['a file card of unsafe size', json({ ...FILE, file_size: 2 ** 53 }), 'json', true],
    ['a file card of size zero', json({ ...FILE, file_size: 0 }), 'json', { ...fileRead, file_size: 0 }],
    ['a file card stored elsewhere', json({ ...FILE, store: 'cloud' }), 'json', true],
    ['a file card whose expiry is text', json({ ...FILE, share_expires_at_ms: '9' }), 'json', true],
    ['a file card of the skill kind', json({ ...FILE, kind: 'skill' }), 'json', true],
    ['a file card without a fan-out id', json(without(FILE, 'fanout_id')), 'json', true],
    ['a skill card', json(SKILL), 'json', skillRead],
    ['a skill card with more keys', json({ ...SKILL, note: 'x' }), 'json', skillRead],
    ['a skill card without a name', json({ ...SKILL, skill_name: '' }), 'json', true],
    ['a skill card without a fan-out id', json(without(SKILL, 'fanout_id')), 'json', true],
    ['a card of a later version', json({ ...SKILL, qm_group_attachment: 'v3' }), 'json', true],
    ['a marker key without the exact card key', json({ qm_group_attachment_next: 'v1', kind: 'skill' }), 'json', true],
    ['cut card text', `${json(FILE).slice(0, 40)}`, 'json', true],
    ['text that only mentions the word', 'see qm_group_attachment docs', 'json', null],
    ['a card as plain text', json(FILE), 'text', null],
    ['a message envelope', json({ qm_group_message: 'v1', text: 'hi' }), 'json', null],
    ['a list', json([FILE]), 'json', null],
  ];
  for (const [what, body, type, want] of cases) {
    const card = parseGroupAttachmentCardBody(body, type);
    if (want === true) assert.equal(card?.unsupported, true, what);
    else assert.deepEqual(card, want, what);
  }
});

test('a row\'s card: the native reading as written, else its body, else an older card nested in a message', () => {
  const projected = (attachment) => ({ message_id: 'm', body: '', content_type: 'json', attachment });
  const nested = (inner) => ({ message_id: 'm', content_type: 'json', attachment: null,
    body: json({ qm_group_message: 'v1', text: json(inner) }) });
  const cases = [
    // what, row, kind, unsupported, nested, fan-out id
    ['the native file reading', projected({ version: 'v2', kind: 'file', fanout_id: 'f1', file_name: 'plan.pdf',
      file_size: 10, store: 'uploading', share_expires_at_ms: 9 }), 'file', false, false, 'f1'],
    ['the native skill reading', projected({ version: 'v1', kind: 'skill', fanout_id: 's1', skill_name: 'Notes' }),
      'skill', false, false, 's1'],
    ['the native unsupported reading', projected({ version: 'unsupported', kind: 'unsupported' }),
      'unsupported', true, false, ''],
    ['a file reading of another version', projected({ version: 'v1', kind: 'file', fanout_id: 'f1' }),
      'unsupported', true, false, ''],
    ['a skill reading without a fan-out id', projected({ version: 'v1', kind: 'skill', skill_name: 'Notes' }),
      'unsupported', true, false, ''],
    ['a reading that says it is unsupported', projected({ unsupported: true, version: 'v1', kind: 'skill',
      fanout_id: 's1' }), 'unsupported', true, false, ''],
    ['a body read here', { message_id: 'm', content_type: 'json', body: json(SKILL) }, 'skill', false, false, 's1'],
    ['a skill card nested in a message', nested(SKILL), 'skill', false, true, ''],
    ['a broken card nested in a message', nested({ ...FILE, note: 'x' }), 'unsupported', true, true, ''],
  ];
  for (const [what, row, kind, unsupported, legacy, fanout] of cases) {
    const card = groupAttachmentMarkerFor(row);
    assert.deepEqual([card?.kind, card?.unsupported, card?.legacy_nested === true], [kind, unsupported, legacy], what);
    assert.equal(groupAttachmentFanoutIdOf(row), fanout, what);
  }
  for (const row of [{ message_id: 'm', content_type: 'json', body: json({ qm_group_message: 'v1', text: 'hi' }) },
    { message_id: 'm', body: 'hello' }, null]) {
    assert.equal(groupAttachmentMarkerFor(row), null, JSON.stringify(row));
  }
  // A row whose reading changes is read again.
  const row = projected({ version: 'v1', kind: 'skill', fanout_id: 's1', skill_name: 'Notes' });
  assert.equal(groupAttachmentMarkerFor(row).kind, 'skill');
  row.attachment = { version: 'unsupported', kind: 'unsupported' };
  assert.equal(groupAttachmentMarkerFor(row).unsupported, true);
});

test('the merged transcript keeps the best copy of each message, in time order, then by id and carrier', () => {
  const at = 1_700_000_000;
  const byCarrier = [
    ['o2', [{ message_id: 'b', created_at: at, direction: 'incoming', body: 'b from o2' },
      { message_id: 'a', created_at: at, direction: 'outgoing', body: 'a from o2' },
      { message_id: 'c', created_at: at - 5, direction: 'incoming', body: 'c from o2' },
      { message_id: '', created_at: at, body: 'loose' }]],
    ['o1', [{ message_id: 'b', created_at: at, direction: 'incoming', body: 'b from o1' },
      { message_id: 'a', created_at: at, direction: 'outgoing', body: 'a from o1' },
      { message_id: 'c', created_at: at - 5, direction: 'incoming', body: 'c from o1' }]],
  ];
  const merged = canonicalGroupTranscriptEntries(byCarrier, { preferredIdentity: 'o1' });
  assert.deepEqual(merged.map((row) => [row.message_id, row.source_identity]),
    [['c', 'o1'], ['', 'o2'], ['a', 'o1'], ['b', 'o1']]);
  // The same rows from the carriers in the other order merge the same.
  assert.deepEqual(canonicalGroupTranscriptEntries([...byCarrier].reverse(), { preferredIdentity: 'o1' })
    .map((row) => [row.message_id, row.source_identity]), [['c', 'o1'], ['', 'o2'], ['a', 'o1'], ['b', 'o1']]);
  // An outgoing echo wins over the preferred carrier's incoming copy.
  const echo = canonicalGroupTranscriptEntries([
    ['o1', [{ message_id: 'x', created_at: at, direction: 'incoming' }]],
    ['o2', [{ message_id: 'x', created_at: at, direction: 'outgoing' }]],
  ], { preferredIdentity: 'o1' });
  assert.deepEqual(echo.map((row) => row.source_identity), ['o2']);
  // Two rows sharing a card draw one card: the one that comes first in that order.
  const card = { version: 'v1', kind: 'skill', fanout_id: 'f', skill_name: 'Notes' };
  const cards = canonicalGroupTranscriptEntries([['o1', [{ message_id: 'n2', created_at: at, attachment: card },
    { message_id: 'n1', created_at: at, attachment: card }]]], {});
  assert.deepEqual(cards.map((row) => row.message_id), ['n1']);
});

test('a row shows the first record of its id; a cold reload re-reads at most the floored limit of own rows', () => {
  const first = { broadcastId: 'm1', identity: 'o1' };
  const later = { broadcastId: 'm1', identity: 'o2', status: { state: 'completed' } };
  const map = groupBroadcastEntryStatusMap([{ message_id: 'm1' }], [first, later, { broadcastId: 'gone' }]);
  assert.deepEqual([...map.keys()], ['m1']);
  assert.equal(map.get('m1'), first);

  const rows = [1, 2, 3, 4].map((n) => ({ message_id: `m${n}`, direction: 'outgoing', created_at: n }))
    .concat([{ message_id: 'm4', direction: 'outgoing', created_at: 9 }, { message_id: 'in', direction: 'incoming',
      created_at: 10 }, { direction: 'outgoing', created_at: 11 }]);
  for (const [limit, want] of [[undefined, ['m4', 'm3', 'm2', 'm1']], [2, ['m4', 'm3']], [2.9, ['m4', 'm3']],
    [0.5, []], [0, []], [-1, []], ['x', []]]) {
    assert.deepEqual(groupBroadcastRecoveryTargets(rows, limit), want, String(limit));
  }
});

test('the allowance resets at the whole second the daemon gave, or at no known time', () => {
  for (const [given, want] of [[1_700_000_000, 1_700_000_000], [1_700_000_000.5, null], [0, null], [-5, null],
    ['1700000000', null], [2 ** 53, null], [undefined, null]]) {
    const status = normalizeGroupBroadcastStatus({ broadcast_id: 'b', state: 'completed', recipients: 1,
      failures: [{ member: 'Ann', reason_code: 'sender_quota_exhausted', resets_at_unix_secs: given }],
      members: [{ member: 'Ann', state: 'sender_quota_exhausted', resets_at_unix_secs: given }] });
    assert.equal(status.failures[0].resetsAt, want, String(given));
    assert.equal(status.members[0].resetsAt, want, String(given));
    assert.deepEqual(groupBroadcastUsedUp(status), { count: 1, resetsAt: want }, String(given));
  }
});
