// The word table: the words screens read through `T`, and the lint lists
// that keep retired words out of every other module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  T, VOCABULARY, STATUS_LABELS, VOCAB_CATEGORIES, statusLabelWord, seatRecoveryWords, vocabLintBans, retiredWords,
} from '../src/core/vocab.js';

test('the table holds 34 frozen entries of known categories', () => {
  assert.deepEqual(VOCAB_CATEGORIES, ['ui', 'host']);
  assert.ok(Object.isFrozen(VOCAB_CATEGORIES));
  assert.equal(Object.keys(VOCABULARY).length, 34);
  for (const [key, entry] of [...Object.entries(VOCABULARY), ...Object.entries(STATUS_LABELS)]) {
    assert.ok(Object.isFrozen(entry), key);
    assert.ok(VOCAB_CATEGORIES.includes(entry.category), key);
  }
  assert.equal(Object.values(VOCABULARY).filter((e) => e.category === 'host').length, 6);
});

test('T reads words and fails loudly on an unknown key', () => {
  const cases = [['orvikNoun', 'ORvik'], ['fieldOffice', 'Workspace'], ['handlerLine', 'Direct line'],
    ['agentConnecting', 'Connecting your Agent…']];
  for (const [key, word] of cases) assert.equal(T(key), word);
  assert.throws(() => T('missingKey'), { message: 'Unknown vocabulary key: missingKey' });
  assert.throws(() => T('toString'), { message: 'Unknown vocabulary key: toString' });
});

test('status words and seat recovery words', () => {
  assert.equal(Object.keys(STATUS_LABELS).length, 7);
  const statuses = [['on', 'On duty'], ['standby', 'Standing by'], ['connecting', 'Reconnecting'],
    ['requested', 'Deploy requested'], ['lapsed', 'Went idle'], ['off', 'Off duty'], ['quiet', 'Quiet watch'],
    // Unknown statuses, inherited names and non-texts all read as off duty.
    ['mystery', 'Off duty'], ['constructor', 'Off duty'], ['toString', 'Off duty'], ['', 'Off duty'],
    [undefined, 'Off duty'], [null, 'Off duty'], ['ON', 'Off duty']];
  for (const [status, word] of statuses) assert.equal(statusLabelWord(status), word, String(status));
  assert.equal(seatRecoveryWords().retry, 'Check again');
  assert.equal(seatRecoveryWords('zh').retry, '再检查一次');
  assert.equal(seatRecoveryWords('zh-CN').copy, '复制聊天引用');
  assert.equal(seatRecoveryWords('fr').copy, 'Copy chat reference');
  assert.deepEqual(Object.keys(seatRecoveryWords('zh')), Object.keys(seatRecoveryWords('en')));
});

test('lint bans: defaults, explicit lists and retired surfaces', () => {
  const bansOf = (key) => vocabLintBans.filter((b) => b.key === key).map((b) => b.literal);
  const cases = [
    ['newOrvik', ['New ORvik', 'Recruit ORvik']],
    ['rosterEyebrow', []],
    ['roleCard', ['Role card', 'role card']],
    ['handlerLine', ['Handler Line', 'handler line', 'Direct line', 'direct line']],
    ['sessionTranscript', ['Session transcript archive', 'Session recording', 'Full context', 'Session context']],
    ['status:lapsed', ['Went idle', 'Went off duty']],
    ['status:on', []],
    ['retired-surface:rollCall', ['Roll call', 'Roll Call', 'Check all']],
  ];
  for (const [key, expected] of cases) assert.deepEqual(bansOf(key), expected, key);
  assert.equal(bansOf('orvikNoun').length, 12);
  assert.ok(!bansOf('orvikNoun').includes('ORvik'));
  const keys = vocabLintBans.map((b) => b.key);
  assert.ok(keys.indexOf('status:lapsed') > keys.indexOf('agentAttention'), 'status words follow the table');
  assert.ok(keys.indexOf('retired-surface:connectSessionCard') > keys.indexOf('status:lapsed'));
});

test('retired words list every retired literal once per key', () => {
  const retiredOf = (key) => retiredWords.filter((b) => b.key === key).map((b) => b.literal);
  assert.deepEqual(retiredOf('sitrep'), ['sitrep']);
  assert.deepEqual(retiredOf('status:lapsed'), ['Went off duty']);
  assert.deepEqual(retiredOf('roleCard'), []);
  assert.equal(retiredOf('retired-surface:connectSessionCard').length, 12);
  // A word the product says now is never also a retired word.
  const said = new Set(Object.values(VOCABULARY).map((e) => e.word));
  for (const { literal } of retiredWords) assert.ok(!said.has(literal), literal);
});
