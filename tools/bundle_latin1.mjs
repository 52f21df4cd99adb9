// Keeps a bundled script an 8-bit source. A JavaScript engine may hold a
// source whose characters all lie at or below U+00FF one byte a character;
// one character above that (a dash, an ellipsis, a typographic quote, a word
// of another script) makes it hold the whole source at two bytes a character.
// So every such character is written as an escape where an escape means the
// same: in string literals, in the text of untagged template literals, in
// regular expressions and in identifiers. Comments keep their words as escape
// text (a comment has no meaning to keep). What an escape would change is
// left as it is and listed: the text of a tagged template (a tag such as
// String.raw sees what was written), a line continuation made of U+2028 or
// U+2029, and a character in any other place.
//
//   latin1Source(code, parse) -> { code, escaped, left: [{ at, line, char, why }] }
//
// `parse` gives an ESTree program whose node offsets count UTF-16 code units
// (rollup's parseAst, or a plugin's this.parse).

const WIDE = /[^\u0000-\u00ff]/u;

const hex4 = (unit) => `\\u${unit.toString(16).padStart(4, '0')}`;

// The escape of one code point: four hex digits a code unit, or, where the
// pattern reads code points (a regular expression with the u or v flag), one
// braced escape.
function escapeOf(codePoint, braced) {
  if (codePoint <= 0xffff) return hex4(codePoint);
  if (braced) return `\\u{${codePoint.toString(16)}}`;
  const high = 0xd800 + ((codePoint - 0x10000) >> 10);
  const low = 0xdc00 + ((codePoint - 0x10000) & 0x3ff);
  return hex4(high) + hex4(low);
}

const isLineSeparator = (codePoint) => codePoint === 0x2028 || codePoint === 0x2029;

function visit(node, enter) {
  if (!node || typeof node !== 'object') return;
  if (Array.isArray(node)) {
    for (const item of node) visit(item, enter);
    return;
  }
  if (typeof node.type === 'string' && enter(node) === false) return;
  for (const key of Object.keys(node)) {
    if (key !== 'type') visit(node[key], enter);
  }
}

// The pieces of source whose characters may be escaped, and the text of
// tagged templates, which must stay, each as [start, end).
function literalRanges(program) {
  const ranges = [];
  const collect = (root) => visit(root, (node) => {
    if (node.type === 'TaggedTemplateExpression') {
      for (const quasi of node.quasi.quasis) ranges.push({ start: quasi.start, end: quasi.end, kind: 'kept' });
      collect(node.tag);
      for (const expression of node.quasi.expressions) collect(expression);
      return false;
    }
    if (node.type === 'Literal' && typeof node.value === 'string') {
      ranges.push({ start: node.start, end: node.end, kind: 'string' });
    } else if (node.type === 'Literal' && node.regex) {
      ranges.push({ start: node.start, end: node.end, kind: 'regex', braced: /[uv]/.test(String(node.regex.flags ?? '')) });
    } else if (node.type === 'TemplateElement') {
      ranges.push({ start: node.start, end: node.end, kind: 'template' });
    } else if (node.type === 'Identifier' || node.type === 'PrivateIdentifier') {
      ranges.push({ start: node.start, end: node.end, kind: 'identifier' });
    }
    return true;
  });
  collect(program);
  return ranges.sort((a, b) => a.start - b.start);
}

export function latin1Source(code, parse) {
  if (!WIDE.test(code)) return { code, escaped: 0, left: [] };
  // Every range by where it starts; a position inside none of them is code
  // between tokens, where only comments can hold such characters.
  const ranges = literalRanges(parse(code));

  let out = '';
  let escaped = 0;
  const left = [];
  const leave = (at, codePoint, why) => left.push({ at, codePoint, why });

  // Copies [from, to) of a literal, escaping what can be escaped. Inside a
  // string, template text or pattern a wide character may stand after an odd
  // run of backslashes (a needless escape such as "\—"): the backslash and the
  // character become the one escape.
  const copyLiteral = (from, to, range) => {
    let backslashes = 0;
    for (let at = from; at < to;) {
      const codePoint = code.codePointAt(at);
      const width = codePoint > 0xffff ? 2 : 1;
      if (codePoint <= 0xff) {
        out += code[at];
        backslashes = code[at] === '\\' ? backslashes + 1 : 0;
        at += 1;
        continue;
      }
      const afterBackslash = backslashes % 2 === 1;
      backslashes = 0;
      if (range.kind === 'kept' || (afterBackslash && isLineSeparator(codePoint))) {
        out += code.slice(at, at + width);
        leave(at, codePoint, range.kind === 'kept' ? 'tagged template' : 'line continuation');
      } else if (range.kind === 'identifier' && width === 2) {
        // An identifier's escape names one code point.
        if (afterBackslash) out = out.slice(0, -1);
        out += `\\u{${codePoint.toString(16)}}`;
        escaped += 1;
      } else {
        if (afterBackslash) out = out.slice(0, -1);
        out += escapeOf(codePoint, range.kind === 'regex' && range.braced);
        escaped += 1;
      }
      at += width;
    }
  };

  // Copies code between literals: comments lose their wide characters to
  // escape text; anything else is left and listed.
  const copyBetween = (from, to) => {
    let at = from;
    while (at < to) {
      const two = code.slice(at, at + 2);
      if (two === '//' || two === '/*') {
        const block = two === '/*';
        let end = block ? code.indexOf('*/', at + 2) : at + 2;
        if (block) end = end < 0 ? to : Math.min(to, end + 2);
        else while (end < to && !/[\n\r\u2028\u2029]/u.test(code[end])) end += 1;
        for (let inner = at; inner < end;) {
          const codePoint = code.codePointAt(inner);
          const width = codePoint > 0xffff ? 2 : 1;
          if (codePoint <= 0xff) out += code[inner];
          else if (isLineSeparator(codePoint)) {
            out += code[inner];
            leave(inner, codePoint, 'line separator');
          } else {
            out += escapeOf(codePoint, true);
            escaped += 1;
          }
          inner += width;
        }
        at = end;
        continue;
      }
      const codePoint = code.codePointAt(at);
      const width = codePoint > 0xffff ? 2 : 1;
      if (codePoint > 0xff) leave(at, codePoint, 'outside any literal or comment');
      out += code.slice(at, at + width);
      at += width;
    }
  };

  let at = 0;
  for (const range of ranges) {
    if (range.start < at) continue; // a range inside one already copied
    copyBetween(at, range.start);
    copyLiteral(range.start, range.end, range);
    at = range.end;
  }
  copyBetween(at, code.length);

  const lineOf = (offset) => {
    let line = 1;
    for (let i = code.indexOf('\n'); i >= 0 && i < offset; i = code.indexOf('\n', i + 1)) line += 1;
    return line;
  };
  return {
    code: out,
    escaped,
    left: left.map(({ at: offset, codePoint, why }) => ({
      at: offset, line: lineOf(offset), char: String.fromCodePoint(codePoint), why,
    })),
  };
}
