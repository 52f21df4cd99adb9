// The command-table generator: the real registry gives the five tables; a
// registry that breaks a count or a rule stops the build with the reason.
//
//   node --test gen_command_tables_test.mjs   (QUILLMERE_SOURCE_DIR names the checkout)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const source = process.env.QUILLMERE_SOURCE_DIR ?? join(here, '..');
const generator = join(here, 'gen_command_tables.mjs');
const registry = join(source, 'web', 'src', 'core', 'projection-api.js');

function generate(registryPath) {
  const dir = mkdtempSync(join(tmpdir(), 'gen-tables-'));
  try {
    const out = join(dir, 'command_tables.h');
    const run = spawnSync(process.execPath, [generator, registryPath, out], { encoding: 'utf8' });
    let header = null;
    try {
      header = readFileSync(out, 'utf8');
    } catch {
      header = null;
    }
    return { status: run.status, stderr: run.stderr, header };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A registry module made from the real one with `change` applied to a copy
// of its records.
function variant(change) {
  const dir = mkdtempSync(join(tmpdir(), 'gen-registry-'));
  const path = join(dir, 'registry.mjs');
  writeFileSync(
    path,
    [
      `import * as real from ${JSON.stringify(pathToFileURL(registry).href)};`,
      'const calls = real.DESKTOP_IPC_CALLS.map((call) => ({ ...call }));',
      'let preview = [...real.INTERNAL_PREVIEW_COMMANDS];',
      `(${change.toString()})(calls, (next) => { preview = next; }, preview);`,
      'export const DESKTOP_IPC_CALLS = calls;',
      'export const INTERNAL_PREVIEW_COMMANDS = preview;',
    ].join('\n'),
  );
  return { path, dispose: () => rmSync(dir, { recursive: true, force: true }) };
}

const tableSize = (header, name) => {
  const match = header.match(new RegExp(`std::array<std::string_view, (\\d+)> ${name} =`));
  return match ? Number(match[1]) : null;
};

test('the real registry gives the five tables', () => {
  const { status, stderr, header } = generate(registry);
  assert.equal(status, 0, stderr);
  assert.equal(tableSize(header, 'kMutatingCommands'), 128);
  assert.equal(tableSize(header, 'kReadCommands'), 93);
  assert.equal(tableSize(header, 'kCommandNames'), 226);
  assert.equal(tableSize(header, 'kRuntimeAcquisitionCommands'), 28);
  assert.equal(tableSize(header, 'kShellCommands'), 229);
});

const broken = [
  {
    name: 'a read turned into a write',
    change: (calls) => {
      calls.find((c) => c.id === 'desktop_group_list').access = 'write';
    },
    reason: /129 mutating commands, not 128/,
  },
  {
    name: 'a read that requires runtime acquisition',
    change: (calls) => {
      calls.find((c) => c.id === 'desktop_group_members').runtimeAcquisition = 'required';
    },
    reason: /desktop_group_members is a read that requires runtime acquisition/,
  },
  {
    name: 'a command added to the registry only',
    change: (calls, setPreview, preview) => {
      calls.push({ id: 'desktop_new_thing', kind: 'shell_command', method: 'invoke', path: 'desktop_new_thing',
        publicSurface: 'new', access: 'write' });
      setPreview([...preview, 'desktop_new_thing']);
    },
    reason: /230 shell commands, not 229/,
  },
  {
    name: 'a command missing from the preview list',
    change: (calls, setPreview, preview) => {
      setPreview(preview.filter((name) => name !== 'desktop_open_external'));
    },
    reason: /desktop_open_external is missing from INTERNAL_PREVIEW_COMMANDS/,
  },
  {
    name: 'a handoff command classified',
    change: (calls) => {
      calls.find((c) => c.id === 'desktop_notification_handoff_decide').access = 'read';
    },
    reason: /desktop_notification_handoff_decide must stand in no classification table/,
  },
  {
    name: 'an id given twice',
    change: (calls) => {
      calls.push({ ...calls.find((c) => c.id === 'skill_catalog_read') });
    },
    reason: /record id skill_catalog_read occurs twice/,
  },
];

for (const { name, change, reason } of broken) {
  test(`the build stops on ${name}`, () => {
    const module = variant(change);
    try {
      const { status, stderr, header } = generate(module.path);
      assert.equal(status, 1);
      assert.match(stderr, reason);
      assert.equal(header, null);
    } finally {
      module.dispose();
    }
  });
}
