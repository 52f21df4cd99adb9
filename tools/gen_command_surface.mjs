#!/usr/bin/env node
// Writes the page's command surface from the command catalogue.
//
//   node gen_command_surface.mjs <web/src/core/command-catalogue.js> <out/projection-api.js>
//
// Each shell command's row in the catalogue carries its wrapper's shape (its
// name, its parameters and the form each argument is sent in); this writes
// one wrapper a row, and passes on the wrappers a row names `by hand` from
// core/commands-by-hand.js. Any row it cannot read, a wrapper named twice, a
// form the bridge does not know, or a hand wrapper that is missing or named
// by no row stops the build here, with the reason.

import { writeIfChanged } from './write_generated.mjs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const [cataloguePath, outPath] = process.argv.slice(2);
if (!cataloguePath || !outPath) {
  console.error('usage: gen_command_surface.mjs <command-catalogue.js> <projection-api.js>');
  process.exit(2);
}

// The bridge and the hand-written wrappers are the page's own modules; the
// catalogue may be read from elsewhere (the generator's tests give it one).
const coreFolder = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'web', 'src', 'core');
const load = (path) => import(pathToFileURL(path).href);
const { DESKTOP_IPC_CALLS, COMMAND_WRAPPER_SHAPES } = await load(resolve(cataloguePath));
const { SHAPES } = await load(resolve(coreFolder, 'command-bridge.js'));
const byHand = await load(resolve(coreFolder, 'commands-by-hand.js'));

const OWN_MODULE = 'by its own module';
const LITERAL = /^(?:null|true|false|-?\d+(?:\.\d+)?|"(?:[^"\\]|\\.)*"|\[\])$/;

// Splits a parameter list at its top-level commas.
function splitTop(text) {
  const parts = [];
  let depth = 0;
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '\\') i += 1;
      else if (c === '"') quoted = false;
    } else if (c === '"') quoted = true;
    else if (c === '{' || c === '[') depth += 1;
    else if (c === '}' || c === ']') depth -= 1;
    else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  const last = text.slice(start).trim();
  if (last) parts.push(last);
  return parts;
}

// key[:form[||literal]][=literal | ??literal][ as sentName]
const PARAM = /^(\w+)(?::([\w?]+)(?:\|\|(.+?))?)?(?:(=|\?\?)(.+?))?(?: as (\w+))?$/;

function parseKey(text, problem) {
  const m = PARAM.exec(text);
  if (!m) return problem(`cannot read the parameter "${text}"`);
  const [, key, form = 'raw', fallback, defaultKind, defaultValue, sentAs] = m;
  if (form !== 'raw' && !Object.hasOwn(SHAPES, form)) return problem(`the form ${form} of ${key} is not one the bridge knows`);
  for (const literal of [fallback, defaultValue]) {
    if (literal !== undefined && !LITERAL.test(literal)) return problem(`${key}: ${literal} is not a plain value`);
  }
  return { key, form, fallback, defaultKind, defaultValue, sentAs: sentAs ?? key };
}

function parseShape(id, shape, problem) {
  if (shape === OWN_MODULE) return { kind: 'own' };
  const hand = /^by hand ([\w$]+)$/.exec(shape);
  if (hand) return { kind: 'hand', name: hand[1] };
  const m = /^(?:(read|focus) )?([\w$]+)(?:\.([\w$]+))?\((.*)\)$/.exec(shape);
  if (!m) return problem(`${id}: cannot read the wrapper shape "${shape}"`);
  const [, via = 'plain', name, member, paramText] = m;
  const params = [];
  const fail = (message) => problem(`${id}: ${message}`);
  for (const part of splitTop(paramText)) {
    if (part === 'args') {
      params.push({ kind: 'whole' });
    } else if (part.startsWith('{') && part.endsWith('}')) {
      const inner = splitTop(part.slice(1, -1));
      if (inner[0] === '...') {
        const extras = inner.slice(1).map((k) => parseKey(k, fail));
        if (extras.some((e) => !e || e.defaultKind !== '??' || e.form !== 'raw')) {
          return fail('{...} takes only key??value extras');
        }
        params.push({ kind: 'defined', extras });
      } else {
        const keys = inner.map((k) => parseKey(k, fail));
        if (keys.some((k) => !k)) return null;
        params.push({ kind: 'group', keys });
      }
    } else {
      const key = parseKey(part, fail);
      if (!key) return null;
      if (key.defaultKind === '??') return fail(`?? defaults stand only inside a group: ${part}`);
      params.push({ kind: 'one', ...key });
    }
  }
  const kinds = params.map((p) => p.kind);
  if ((kinds.includes('whole') || kinds.includes('defined')) && params.length !== 1) {
    return fail('args and {...} stand alone');
  }
  return { kind: 'made', via, name, member, params };
}

// The expression a key is sent as, given the variable that holds it.
function valueOf(key, variable) {
  let value = variable;
  if (key.defaultKind === '??') value = `(${value} ?? ${key.defaultValue})`;
  if (key.form !== 'raw') value = /^\w+$/.test(key.form) ? `$shape.${key.form}(${value})` : `$shape[${JSON.stringify(key.form)}](${value})`;
  if (key.fallback !== undefined) value = `(${value} || ${key.fallback})`;
  return value;
}

function writeWrapper(id, made) {
  const signature = [];
  const lines = [];
  const fields = [];
  let body;
  made.params.forEach((param, index) => {
    if (param.kind === 'whole') {
      signature.push('args');
      body = 'args';
    } else if (param.kind === 'defined') {
      signature.push('args = {}');
      const extras = param.extras.map((e) => `${JSON.stringify(e.key)}: args?.${e.key} ?? ${e.defaultValue}`);
      body = extras.length ? `$compact({ ...args, ${extras.join(', ')} })` : '$compact(args)';
    } else if (param.kind === 'one') {
      signature.push(param.defaultKind === '=' ? `${param.key} = ${param.defaultValue}` : param.key);
      fields.push([param.sentAs, valueOf(param, param.key)]);
    } else {
      const holder = index === 0 ? 'options' : `options${index}`;
      signature.push(holder);
      const names = param.keys.map((k) => (k.defaultKind === '=' ? `${k.key} = ${k.defaultValue}` : k.key));
      lines.push(`const { ${names.join(', ')} } = ${holder} ?? {};`);
      for (const k of param.keys) fields.push([k.sentAs, valueOf(k, k.key)]);
    }
  });
  if (body === undefined) {
    const object = `{ ${fields.map(([name, value]) => `${name}: ${value}`).join(', ')} }`;
    const leaves = made.params.some((p) => (p.kind === 'one' ? [p] : p.keys ?? [])
      .some((k) => k.form.endsWith('?')));
    body = fields.length === 0 ? '{}' : leaves ? `$sent(${object})` : object;
  }
  const call = `${{ plain: '$invoke', read: '$invokeRead', focus: '$focusInvoke' }[made.via]}(${JSON.stringify(id)}, ${body})`;
  const head = `async (${signature.join(', ')}) =>`;
  if (lines.length === 0) return `${head} ${call}`;
  return `${head} {\n  ${lines.join('\n  ')}\n  return ${call};\n}`;
}

const problems = [];
const problem = (message) => {
  problems.push(message);
  return null;
};

const shellIds = DESKTOP_IPC_CALLS.filter((r) => r.kind === 'shell_command').map((r) => r.id);
const shapeIds = Object.keys(COMMAND_WRAPPER_SHAPES ?? {});
for (const id of shellIds) if (typeof COMMAND_WRAPPER_SHAPES?.[id] !== 'string') problem(`${id} has no wrapper shape`);
for (const id of shapeIds) if (!shellIds.includes(id)) problem(`${id} has a wrapper shape but no shell command row`);

const wrappers = [];
const families = new Map();
const handNames = new Set();
const madeNames = new Set();
for (const id of shellIds) {
  const shape = COMMAND_WRAPPER_SHAPES?.[id];
  if (typeof shape !== 'string') continue;
  const parsed = parseShape(id, shape, problem);
  if (!parsed || parsed.kind === 'own') continue;
  if (parsed.kind === 'hand') {
    if (handNames.has(parsed.name)) problem(`${parsed.name} is named by hand by two rows`);
    handNames.add(parsed.name);
    if (typeof byHand[parsed.name] !== 'function') problem(`${id}: core/commands-by-hand.js exports no ${parsed.name}`);
    continue;
  }
  const fullName = parsed.member ? `${parsed.name}.${parsed.member}` : parsed.name;
  if (madeNames.has(fullName) || madeNames.has(parsed.name) && !parsed.member) problem(`${fullName} is made twice`);
  madeNames.add(fullName);
  if (Object.hasOwn(byHand, parsed.name)) problem(`${parsed.name} is both made and written by hand`);
  const code = writeWrapper(id, parsed);
  if (parsed.member) {
    if (!families.has(parsed.name)) families.set(parsed.name, []);
    families.get(parsed.name).push(`  ${parsed.member}: ${code},`);
  } else {
    wrappers.push(`export const ${parsed.name} = ${code};`);
  }
}
for (const name of families.keys()) if (madeNames.has(name)) problem(`${name} is both a wrapper and a family`);
for (const [name, value] of Object.entries(byHand)) {
  if (typeof value === 'function' && /^desktop[A-Z]/.test(name) && !handNames.has(name)) {
    problem(`core/commands-by-hand.js exports ${name}, which no row names`);
  }
}

if (problems.length > 0) {
  console.error(`gen_command_surface: the command catalogue ${cataloguePath} cannot make the page's command surface:`);
  for (const message of problems) console.error(`  - ${message}`);
  process.exit(1);
}

const familyCode = [...families].map(([name, members]) =>
  `export const ${name} = Object.freeze({\n${members.join('\n')}\n});`);

const source = [
  '// The page\'s command surface. Generated at build time by',
  '// tools/gen_command_surface.mjs from the command catalogue',
  '// (core/command-catalogue.js): do not edit, change the catalogue\'s rows or',
  '// core/commands-by-hand.js and build again.',
  '',
  'import { SHAPES as $shape, compact as $compact, focusInvoke as $focusInvoke, invoke as $invoke,',
  '  invokeRead as $invokeRead, sent as $sent } from \'./command-bridge.js\';',
  '',
  'export * from \'./commands-by-hand.js\';',
  '',
  ...wrappers,
  '',
  ...familyCode,
  '',
].join('\n');

writeIfChanged(outPath, source);
