// No page module but the word table spells out a word the table bans (a
// flavoured word, and the words it retired): screens read each through `T`,
// so a renamed word changes in one place and a retired word never comes back.
// What a module spells out is its strings and the text of its templates;
// comments, names and regular expressions are not text it says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { sourceGraph, webRoot } from './page-imports.js';
import { vocabLintBans } from '../src/core/vocab.js';

const { parseAst } = createRequire(path.join(webRoot, 'package.json'))('rollup/parseAst');
const WORD_TABLE = 'src/core/vocab.js';

// Every string and template text of one module with the line it starts on.
function spelledTexts(code) {
  const texts = [];
  const lineAt = (offset) => code.slice(0, offset).split('\n').length;
  const visit = (node) => {
    if (Array.isArray(node)) {
      node.forEach(visit);
      return;
    }
    if (!node || typeof node !== 'object') return;
    if (node.type === 'Literal' && typeof node.value === 'string') texts.push({ text: node.value, line: lineAt(node.start) });
    if (node.type === 'TemplateElement') texts.push({ text: node.value.cooked ?? node.value.raw, line: lineAt(node.start) });
    for (const [key, value] of Object.entries(node)) if (key !== 'type' && value && typeof value === 'object') visit(value);
  };
  visit(parseAst(code));
  return texts;
}

// What one module spells out of the banned literals, as "line: key “literal”".
function bansSpelled(code, bans = vocabLintBans) {
  const found = [];
  for (const { text, line } of spelledTexts(code)) {
    for (const { key, literal } of bans) if (text.includes(literal)) found.push(`${line}: ${key} “${literal}”`);
  }
  return found;
}

test('a module spells out its strings and template text, never a comment, a name or a pattern', () => {
  const code = [
    '// The Handler Line, as it was called.',
    '/* Field Office */',
    'const introduceTeammate = (Teammates) => Teammates;',
    'const pattern = /Duty Log/u;',
    "const said = 'Send order now';",
    'const quoted = "Recruit ORvik";',
    'const drawn = `<b>${introduceTeammate(\'x\')}</b> Session recording ${said}`;',
    "const keyed = { 'Clearances': 1 };",
  ].join('\n');
  assert.deepEqual(bansSpelled(code), [
    '5: sendTask “Send order”',
    '6: newOrvik “Recruit ORvik”',
    '7: sessionTranscript “Session recording”',
    '8: approvalsEyebrow “Clearances”',
  ]);
  // Case counts: a ban is the exact literal.
  assert.deepEqual(bansSpelled("const a = 'send order';"), []);
});

test('no page module but the word table spells out a banned word', () => {
  const found = [];
  for (const file of [...sourceGraph().keys()].sort()) {
    if (file === WORD_TABLE) continue;
    for (const place of bansSpelled(readFileSync(path.join(webRoot, file), 'utf8'))) found.push(`${file}:${place}`);
  }
  assert.deepEqual(found, []);
});
