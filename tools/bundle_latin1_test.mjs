// The bundle's 8-bit source: characters above U+00FF become escapes that
// mean the same, and what an escape would change is left and listed.
//
//   node --test bundle_latin1_test.mjs   (QUILLMERE_SOURCE_DIR names the checkout)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { latin1Source } from './bundle_latin1.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const source = process.env.QUILLMERE_SOURCE_DIR ?? join(here, '..');
const { parseAst } = createRequire(join(source, 'web', 'package.json'))('rollup/parseAst');

const wide = (text) => [...text].filter((char) => char.codePointAt(0) > 0xff);
const run = (code) => new Function(`return (${code});`)();

// Each case is one expression: the escaped source gives the same value, and
// holds no character above U+00FF but those it says it left.
const cases = [
  { name: 'string literals in either quote', code: `['a—b', "“quoted” …"]` },
  { name: 'untagged template text around expressions', code: '`${1}…${"x"}— ‘end’`' },
  { name: 'a template nested in an expression', code: '`a${`—${"›"}`}b`' },
  { name: 'a character outside the first plane', code: `['😀'.length, '😀'.codePointAt(0)]` },
  { name: 'a needless escape before the character', code: `['\\—', '\\\\—']` },
  { name: 'a pattern without flags, a class and a group', code: `[/[…—]+/.exec('x——y')[0], /^(…)$/.test('…')]` },
  { name: 'a pattern with a needless escape', code: `/\\—/.test('—')` },
  { name: 'a pattern reading code points', code: `[/^😀$/u.test('😀'), /^[😀]$/u.test('😀'), /^😀$/.test('😀')]` },
  { name: 'an object key and an identifier', code: `(() => { const π = 3; return { '—': π }; })()` },
  { name: 'comments lose nothing of meaning', code: `/* “block” … */ 1 + // — line\n 1` },
  { name: 'a tagged template keeps its text', code: 'String.raw`—\\n`', left: ['tagged template'] },
  { name: 'a tagged template\'s expressions are escaped', code: 'String.raw`a${"—"}b${`…`}`', left: [] },
  { name: 'a line continuation stays', code: `'a\\\u2028b'`, left: ['line continuation'] },
];

test('each kind of literal keeps its value with its wide characters escaped', () => {
  for (const { name, code, left = [] } of cases) {
    const result = latin1Source(code, parseAst);
    assert.deepEqual(run(result.code), run(code), name);
    assert.deepEqual(result.left.map((entry) => entry.why), left, name);
    assert.deepEqual(wide(result.code), result.left.map((entry) => entry.char), name);
    assert.equal(result.escaped, wide(code).length - left.length, name);
  }
});

test('a pattern written with escapes matches as the written one did', () => {
  const { code } = latin1Source(`[/(…|\\.\\.\\.)$/, /[“”]/g]`, parseAst);
  const [ellipsis, quotes] = run(code);
  assert.equal('Loading…'.replace(ellipsis, ''), 'Loading');
  assert.equal('Loading...'.replace(ellipsis, ''), 'Loading');
  assert.equal('“a” “b”'.replace(quotes, '"'), '"a" "b"');
});

test('a left character names its line, and source without wide characters is returned as it is', () => {
  const { left } = latin1Source('const a = 1;\nconst b = String.raw`x—`;\n', parseAst);
  assert.deepEqual(left.map(({ line, char, why }) => ({ line, char, why })),
    [{ line: 2, char: '—', why: 'tagged template' }]);
  const plain = 'const a = "café";';
  assert.equal(latin1Source(plain, () => assert.fail('nothing to parse')).code, plain);
});
