#!/usr/bin/env node
// Writes the page's command surface from the command catalogue.
//
//   node gen_command_surface.mjs <web/src/core/command-catalogue.json> <out/projection-api.js>
//
// The catalogue is the one list of commands. `shellCommands` holds a row a
// command the backend answers: [name, public surface, access, wrapper shape,
// runtime acquisition if any]; `daemonRoutesAndCommandLines` a row a daemon
// route or command line the desktop reaches through them: [id, kind, method,
// path, public surface, access]; `packagedCommands` the names the packaged
// application registers.
//
// A wrapper shape is `[read |focus ]wrapperName(parameters)`, or
// `familyName.member(parameters)` for a member of one frozen object.
// `read` wrappers hand their failures over normalised, `focus` ones need the
// installed app's command bridge. A parameter is `key` (sent as given),
// `key:form`, a group `{key, key:form, ...}` read from one argument object,
// `{...}` (the argument object's defined keys as they stand, with
// `key??value` extras) or `args` (the object itself). `=value` is the
// default of a key left undefined, `??value` of one left undefined or null,
// `||value` what replaces a form's empty result, `as name` the key the
// command is sent. The forms are the bridge's SHAPES (core/command-bridge.js);
// a form ending in `?` leaves its key out when the value gives nothing to
// send. `by hand NAME` is a wrapper whose logic no row can say
// (core/commands-by-hand.js), `by its own module` a command a feature module
// calls itself.
//
// The surface written holds the registry (DESKTOP_IPC_CALLS and
// INTERNAL_PREVIEW_COMMANDS, marked pure: the page's bundle never reads them
// and leaves them out), the private map COMMANDS from a short key to a
// command name, the wrappers made from the rows, and the hand-written ones
// passed on. A row it cannot read, a wrapper named twice, a form the bridge
// does not know, or a hand wrapper missing or named by no row stops the
// build here, with the reason, and nothing is written. The command tables
// of the backend are made from the surface's registry in turn
// (tools/gen_command_tables.mjs).

import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { writeIfChanged } from './write_generated.mjs';

const [cataloguePath, outPath] = process.argv.slice(2);
if (!cataloguePath || !outPath) {
  console.error('usage: gen_command_surface.mjs <command-catalogue.json> <projection-api.js>');
  process.exit(2);
}

const problems = [];
const problem = (message) => {
  problems.push(message);
  return null;
};
const fail = (message) => {
  console.error(`gen_command_surface: the command catalogue ${cataloguePath} cannot make the page's command surface:`);
  console.error(`  - ${message}`);
  process.exit(1);
};

let catalogue;
try {
  catalogue = JSON.parse(readFileSync(cataloguePath, 'utf8'));
} catch (error) {
  fail(`it cannot be read: ${error.message}`);
}
const listOf = (name) => (Array.isArray(catalogue?.[name]) ? catalogue[name] : fail(`it has no list ${name}`));
const shellRows = listOf('shellCommands');
const otherRows = listOf('daemonRoutesAndCommandLines');
const packaged = listOf('packagedCommands');

// The bridge and the hand-written wrappers are the page's own modules; the
// catalogue may be read from elsewhere (the generator's tests give it one).
const coreFolder = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'web', 'src', 'core');
const load = (file) => import(pathToFileURL(resolve(coreFolder, file)).href);
const { SHAPES } = await load('command-bridge.js');
const byHand = await load('commands-by-hand.js');

const OWN_MODULE = 'by its own module';
const LITERAL = /^(?:null|true|false|-?\d+(?:\.\d+)?|"(?:[^"\\]|\\.)*"|\[\])$/;
const isText = (value) => typeof value === 'string' && value.length > 0;

// The registry's records, as the build's other generator and the page's
// tests read them.
const records = [];
for (const row of shellRows) {
  const [id, publicSurface, access, shape, runtimeAcquisition, ...rest] = Array.isArray(row) ? row : [];
  if (![id, publicSurface, access, shape].every(isText) || rest.length > 0
      || (runtimeAcquisition !== undefined && !isText(runtimeAcquisition))) {
    problem(`a shell command row is not [name, public surface, access, wrapper shape, acquisition?]: ${JSON.stringify(row)}`);
    continue;
  }
  const record = { id, kind: 'shell_command', method: 'invoke', path: id, publicSurface, access };
  if (runtimeAcquisition) record.runtimeAcquisition = runtimeAcquisition;
  records.push({ record, shape });
}
for (const row of otherRows) {
  const fields = Array.isArray(row) ? row : [];
  if (fields.length !== 6 || !fields.every(isText)) {
    problem(`a route or command-line row is not [id, kind, method, path, public surface, access]: ${JSON.stringify(row)}`);
    continue;
  }
  const [id, kind, method, path, publicSurface, access] = fields;
  records.push({ record: { id, kind, method, path, publicSurface, access } });
}
if (!packaged.every(isText)) problem('packagedCommands holds something that is not a command name');

// The short keys: the command's words after desktop_ in camel case, but for
// these five; no key for the commands named directly by their wrappers or
// called by a module of their own.
const KEY_EXCEPTIONS = new Map([
  ['desktop_projection_snapshot', 'snapshot'],
  ['desktop_projection_connect_bot', 'connect'],
  ['desktop_projection_disconnect_bot', 'disconnect'],
  ['desktop_projection_field_office', 'fieldOffice'],
  ['desktop_recruitment_create_orvik', 'recruitmentCreate'],
]);
const UNKEYED = new Set(['desktop_copy_pairing_code', 'desktop_owner_device_pair_decline',
  'desktop_notification_handoff_poll', 'desktop_notification_handoff_decide', 'desktop_notification_handoff_context',
  'desktop_official_account', 'desktop_official_account_entitlement']);
const shortKey = (id) => KEY_EXCEPTIONS.get(id)
  ?? id.replace(/^desktop_/, '').replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());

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

function writeWrapper(id, made, commandKey) {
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
  const call = `${{ plain: 'invokeOrFetch', read: 'invokeRead', focus: 'focusInvoke' }[made.via]}(COMMANDS.${commandKey}, ${body})`;
  const head = `async (${signature.join(', ')}) =>`;
  if (lines.length === 0) return `${head} ${call}`;
  return `${head} {\n  ${lines.join('\n  ')}\n  return ${call};\n}`;
}


const wrappers = [];
const families = new Map();
const handNames = new Set();
const madeNames = new Set();
const commandKeys = [];
for (const { record, shape } of records) {
  if (record.kind !== 'shell_command') continue;
  if (!UNKEYED.has(record.id)) commandKeys.push([shortKey(record.id), record.id]);
  const parsed = parseShape(record.id, shape, problem);
  if (!parsed || parsed.kind === 'own') continue;
  if (parsed.kind === 'hand') {
    if (handNames.has(parsed.name)) problem(`${parsed.name} is named by hand by two rows`);
    handNames.add(parsed.name);
    if (typeof byHand[parsed.name] !== 'function') problem(`${record.id}: core/commands-by-hand.js exports no ${parsed.name}`);
    continue;
  }
  if (UNKEYED.has(record.id)) {
    problem(`${record.id} has no short key: its wrapper is written by hand or by its own module`);
    continue;
  }
  const fullName = parsed.member ? `${parsed.name}.${parsed.member}` : parsed.name;
  if (madeNames.has(fullName)) problem(`${fullName} is made twice`);
  madeNames.add(fullName);
  if (Object.hasOwn(byHand, parsed.name)) problem(`${parsed.name} is both made and written by hand`);
  const code = writeWrapper(record.id, parsed, shortKey(record.id));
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
const keys = new Set(commandKeys.map(([key]) => key));
if (keys.size !== commandKeys.length) problem('two commands share a short key');
if (commandKeys.length !== 222) problem(`COMMANDS would hold ${commandKeys.length} pairs, not 222`);

if (problems.length > 0) {
  console.error(`gen_command_surface: the command catalogue ${cataloguePath} cannot make the page's command surface:`);
  for (const message of problems) console.error(`  - ${message}`);
  process.exit(1);
}

const pure = '/* @__PURE__ */ ';
const frozenRecord = (record) => `${pure}Object.freeze(${JSON.stringify(record)})`;
const familyCode = [...families].map(([name, members]) =>
  `export const ${name} = Object.freeze({\n${members.join('\n')}\n});`);

const source = [
  '// The page\'s command surface. Written at build time by',
  '// tools/gen_command_surface.mjs from the command catalogue',
  '// (core/command-catalogue.json): do not edit; change the catalogue\'s rows or',
  '// core/commands-by-hand.js and build again.',
  '',
  'import { SHAPES as $shape, compact as $compact, sent as $sent, focusInvoke, invokeOrFetch, invokeRead }',
  '  from \'./command-bridge.js\';',
  '',
  'export * from \'./commands-by-hand.js\';',
  '',
  '// Every command the backend answers and every daemon route and command line',
  '// the desktop reaches; the backend\'s command tables are made from it.',
  `export const DESKTOP_IPC_CALLS = ${pure}Object.freeze([`,
  ...records.map(({ record }) => `  ${frozenRecord(record)},`),
  ']);',
  '',
  '// The command names the packaged application registers.',
  `export const INTERNAL_PREVIEW_COMMANDS = ${pure}Object.freeze(${JSON.stringify(packaged)});`,
  '',
  '// Short keys through which the made wrappers name their commands.',
  'const COMMANDS = Object.freeze({',
  ...commandKeys.map(([key, id]) => `  ${key}: ${JSON.stringify(id)},`),
  '});',
  '',
  ...wrappers,
  '',
  ...familyCode,
  '',
].join('\n');

writeIfChanged(outPath, source);
