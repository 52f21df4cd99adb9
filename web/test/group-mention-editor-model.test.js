// The group draft model as tables: what a pick, a replace, a removal and a
// quote do to a draft, and which ids a draft sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as m from '../src/groups/group-mention-editor-model.js';

const bob = { kind: 'mention', label: 'Bob', targetIds: ['c-bob'] };
const ann = { kind: 'mention', label: 'Ann', targetIds: ['c-ann'] };
const text = (value) => ({ kind: 'text', text: value });

test('picking a member replaces the typed fragment with a chip and one space', () => {
  const cases = [
    { name: 'inline fragment', draft: [text('Hi @Bo')], start: 3, end: 6,
      segments: [text('Hi '), bob, text(' ')], caret: 8, message: 'Hi @Bob ' },
    { name: 'before text that begins with a space', draft: [text('Hi @Bo there')], start: 3, end: 6,
      segments: [text('Hi '), bob, text(' there')], caret: 8, message: 'Hi @Bob there' },
    { name: 'before a word', draft: [text('@Bxthere')], start: 0, end: 2,
      segments: [bob, text(' xthere')], caret: 5, message: '@Bob xthere' },
    { name: 'a token without ids changes nothing', draft: [text('Hi')], start: 2, token: { label: 'Bob' },
      segments: [text('Hi')], caret: 2, message: 'Hi' },
  ];
  for (const c of cases) {
    const draft = Object.freeze(c.draft.map(Object.freeze));
    const out = m.groupMentionInsertTokenWithCaret(draft, { start: c.start, end: c.end, token: c.token ?? bob });
    assert.deepEqual(out.segments, c.segments, c.name);
    assert.equal(out.caret, c.caret, c.name);
    assert.equal(m.groupMentionMessageText(out.segments), c.message, c.name);
    assert.ok(Object.isFrozen(out), c.name);
    assert.deepEqual(m.groupMentionInsertToken(draft, { start: c.start, end: c.end, token: c.token ?? bob }), c.segments,
      `${c.name}: the segments alone`);
  }
  const picked = m.groupMentionInsertToken([text('Hi @Bo')], { start: 3, end: 6, token: bob });
  assert.deepEqual(m.groupMentionTargets(picked), ['c-bob']);
});

test('the inline trigger opens only on an "@" that starts a word, for a short query', () => {
  const cases = [
    { value: 'Hi @Bo', caret: 6, want: { at: 3, query: 'Bo' } },
    { value: '@', caret: 1, want: { at: 0, query: '' } },
    { value: 'mail ann@example', caret: 16, want: null },
    { value: 'Hi @Bo ', caret: 7, want: null },
    { value: `@${'x'.repeat(32)}`, caret: 33, want: { at: 0, query: 'x'.repeat(32) } },
    { value: `@${'x'.repeat(33)}`, caret: 34, want: null },
    { value: 'a\n@Bo', caret: 5, want: { at: 2, query: 'Bo' } },
    { value: 'Hi @Bo later', caret: 6, want: { at: 3, query: 'Bo' } },
  ];
  for (const c of cases) assert.deepEqual(m.groupMentionQueryAt(c.value, c.caret), c.want, JSON.stringify(c));
});

test('a replace that clips a token turns what survives into text without ids', () => {
  const draft = [text('Hi '), bob, text(' and '), ann];
  const cases = [
    { name: 'one character deleted inside the chip', start: 5, end: 6, text: '',
      message: 'Hi @Bb and @Ann', targets: ['c-ann'] },
    { name: 'range wholly outside both tokens', start: 7, end: 12, text: ' or ',
      message: 'Hi @Bob or @Ann', targets: ['c-bob', 'c-ann'] },
    { name: 'whole token replaced', start: 3, end: 7, text: 'Bo',
      message: 'Hi Bo and @Ann', targets: ['c-ann'] },
    { name: 'bounds clamped', start: -5, end: 500, text: 'x', message: 'x', targets: [] },
    { name: 'pasted "@Bob" is text', start: 16, end: 16, text: ' @Bob',
      message: 'Hi @Bob and @Ann @Bob', targets: ['c-bob', 'c-ann'] },
  ];
  for (const c of cases) {
    const out = m.groupMentionReplaceRange(draft, c.start, c.end, c.text);
    assert.equal(m.groupMentionMessageText(out), c.message, c.name);
    assert.deepEqual(m.groupMentionTargets(out), c.targets, c.name);
  }
  const pasted = m.groupMentionReplaceRange([], 0, 0, '@Bo hello');
  assert.deepEqual(m.groupMentionTargets(pasted), []);
});

test('normalizing, targets, removal and boundaries', () => {
  assert.deepEqual(m.normalizeGroupMentionSegments('x'), []);
  assert.deepEqual(m.normalizeGroupMentionSegments([text('a'), text(''), text('b'),
    { kind: 'mention', label: ' Cy ', id: ' c-cy ' }, { kind: 'mention', label: 'No ids', targetIds: [' '] },
    { kind: 'other', text: 'z' }, { kind: 'mention_all', label: '', targetIds: ['a'] }]),
  [text('ab'), { kind: 'mention', label: 'Cy', targetIds: ['c-cy'] }, text('@No ids')]);

  const twice = [bob, text(' '), { kind: 'mention', label: 'Bobby', targetIds: ['c-bob', ' c-bob'] },
    text(' '), { kind: 'mention_all', label: 'everyone', targetIds: ['c-ann', 'c-bob', 'c-cy'] }];
  assert.deepEqual(m.groupMentionTargets(twice), ['c-bob', 'c-ann', 'c-cy']);

  const draft = [text('Hi '), bob, text(' '), ann];
  assert.deepEqual(m.groupMentionTokenBoundaries(draft),
    [{ tokenIndex: 0, start: 3, end: 7 }, { tokenIndex: 1, start: 8, end: 12 }]);
  assert.equal(m.groupMentionTokenAtBoundary(draft, 7, 'backward').tokenIndex, 0);
  assert.equal(m.groupMentionTokenAtBoundary(draft, 8, 'forward').tokenIndex, 1);
  assert.equal(m.groupMentionTokenAtBoundary(draft, 5, 'forward'), null);
  assert.deepEqual(m.groupMentionRemoveToken(draft, 1), [text('Hi '), bob, text(' ')]);
  const plain = m.groupMentionDetokenizeToken(draft, 0);
  assert.equal(m.groupMentionMessageText(plain), 'Hi @Bob @Ann');
  assert.deepEqual(m.groupMentionTargets(plain), ['c-ann']);
});

test('a quote goes in front and replaces an earlier quote block', () => {
  const cases = [
    { draft: [text('hello')], quote: '> a\n\n', want: '> a\n\nhello' },
    { draft: [text('> old\n> two\n\nhello')], quote: '> new\n\n', want: '> new\n\nhello' },
    { draft: [bob, text(' hi')], quote: '> q\n\n', want: '> q\n\n@Bob hi' },
    { draft: [text('hello')], quote: '', want: 'hello' },
  ];
  for (const c of cases) {
    assert.equal(m.groupMentionMessageText(m.groupMentionPrependQuote(c.draft, c.quote)), c.want, JSON.stringify(c));
  }
});

test('candidates keep roster order for no query, else those starting with it first', () => {
  const roster = [{ display_name: 'Zoe Bo' }, { display_name: 'Bob' }, { display_name: 'Abe' }, { display_name: 'Bo' }];
  assert.deepEqual(m.groupMentionCandidates(roster, '').map((r) => r.display_name), ['Zoe Bo', 'Bob', 'Abe', 'Bo']);
  assert.deepEqual(m.groupMentionCandidates(roster, ' bo ').map((r) => r.display_name), ['Bo', 'Bob', 'Zoe Bo']);
});
