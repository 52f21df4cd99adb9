#!/usr/bin/env node
// Generates the backend's command tables from the page's command registry.
//
//   node gen_command_tables.mjs <web/src/core/projection-api.js> <out/command_tables.h>
//
// The registry DESKTOP_IPC_CALLS, which the build writes into the page's
// command surface from the command catalogue, is the one list of commands. From it come the
// four classification tables the gates search (device changes, reads, every
// classified name, runtime acquisition) and the full list of shell commands
// that the handler registers and the permission set grants. Any count or
// rule that no longer holds stops the build here, with the reason, so a
// command added on one side and not the other never ships.

import { writeIfChanged } from './write_generated.mjs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [registryPath, outPath] = process.argv.slice(2);
if (!registryPath || !outPath) {
  console.error('usage: gen_command_tables.mjs <projection-api.js> <command_tables.h>');
  process.exit(2);
}

const problems = [];
const check = (condition, message) => {
  if (!condition) problems.push(message);
};

const { DESKTOP_IPC_CALLS, INTERNAL_PREVIEW_COMMANDS } = await import(pathToFileURL(resolve(registryPath)).href);
check(Array.isArray(DESKTOP_IPC_CALLS), 'DESKTOP_IPC_CALLS is not exported as a list');
check(Array.isArray(INTERNAL_PREVIEW_COMMANDS), 'INTERNAL_PREVIEW_COMMANDS is not exported as a list');
const calls = Array.isArray(DESKTOP_IPC_CALLS) ? DESKTOP_IPC_CALLS : [];

const MUTATING_ACCESS = new Set(['write', 'gated_write', 'local_mutation', 'destructive_local_mutation']);
const HANDOFF_DECIDE = 'desktop_notification_handoff_decide';
const HANDOFF_READS = new Set(['desktop_notification_handoff_poll', 'desktop_notification_handoff_context']);
const RECOVERY_READS = [
  'desktop_network_mode_get',
  'desktop_owner_device_list',
  'desktop_owner_device_reconcile_jobs',
  'desktop_upgrade_status',
];
const KNOWN_ACCESS = new Set([...MUTATING_ACCESS, 'read', 'local_guidance', 'draft_only']);
const COMMAND_NAME = /^desktop_[a-z0-9]+(_[a-z0-9]+)*$/;

// Byte order of UTF-8, the order the backend's tables are searched in.
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
const sorted = (names) => [...names].sort(byteOrder);

const ids = new Set();
for (const call of calls) {
  check(!ids.has(call.id), `record id ${call.id} occurs twice`);
  ids.add(call.id);
  check(KNOWN_ACCESS.has(call.access), `record ${call.id} has an unknown access ${call.access}`);
  if (call.runtimeAcquisition === 'required') {
    check(call.access !== 'read', `record ${call.id} is a read that requires runtime acquisition`);
  } else if (call.runtimeAcquisition === 'opt_in') {
    check(call.access === 'read', `record ${call.id} opts in to runtime acquisition but is not a read`);
  } else {
    check(call.runtimeAcquisition === undefined, `record ${call.id} has runtimeAcquisition ${call.runtimeAcquisition}`);
  }
  if (call.kind === 'shell_command') {
    check(COMMAND_NAME.test(call.id), `command ${call.id} is not desktop_ followed by snake_case words`);
    check(call.method === 'invoke' && call.path === call.id, `command ${call.id} must have method invoke and path ${call.id}`);
  } else if (call.kind === 'cli') {
    check(call.method === 'exec', `command-line record ${call.id} must have method exec`);
  } else if (call.kind === 'daemon_ipc') {
    check(['GET', 'POST', 'tool'].includes(call.method), `daemon record ${call.id} has method ${call.method}`);
  } else {
    problems.push(`record ${call.id} has an unknown kind ${call.kind}`);
  }
}

const commands = calls.filter((call) => call.kind === 'shell_command');
const shellCommands = sorted(commands.map((call) => call.id));
const mutating = sorted(
  commands.filter((c) => MUTATING_ACCESS.has(c.access) && c.id !== HANDOFF_DECIDE).map((c) => c.id),
);
const reads = sorted(commands.filter((c) => c.access === 'read' && !HANDOFF_READS.has(c.id)).map((c) => c.id));
const guidance = commands.filter((c) => c.access === 'local_guidance').map((c) => c.id);
const names = sorted([...mutating, ...reads, ...guidance]);
const acquisition = sorted(commands.filter((c) => c.runtimeAcquisition === 'required').map((c) => c.id));
const optIn = sorted(commands.filter((c) => c.runtimeAcquisition === 'opt_in').map((c) => c.id));

check(calls.length === 265, `DESKTOP_IPC_CALLS holds ${calls.length} records, not 265`);
check(shellCommands.length === 229, `${shellCommands.length} shell commands, not 229`);
check(mutating.length === 128, `${mutating.length} mutating commands, not 128`);
check(reads.length === 93, `${reads.length} read commands, not 93`);
check(names.length === 226, `${names.length} classified command names, not 226`);
check(acquisition.length === 28, `${acquisition.length} runtime acquisition commands, not 28`);
check(guidance.length === 5, `${guidance.length} local guidance commands, not 5`);

const mutatingSet = new Set(mutating);
for (const name of reads) check(!mutatingSet.has(name), `${name} is both a device change and a read`);
for (const name of acquisition) check(mutatingSet.has(name), `${name} acquires a runtime but is not a device change`);
const handoff = [HANDOFF_DECIDE, ...HANDOFF_READS];
for (const name of handoff) {
  check(shellCommands.includes(name), `${name} is missing from the registry`);
  check(!names.includes(name), `${name} must stand in no classification table`);
}
check(
  JSON.stringify(optIn) === JSON.stringify(sorted(RECOVERY_READS)),
  `the opt-in reads are ${optIn.join(', ')}, not the four recovery reads`,
);
for (const name of RECOVERY_READS) check(reads.includes(name), `recovery read ${name} is not in the read table`);

const preview = new Set(Array.isArray(INTERNAL_PREVIEW_COMMANDS) ? INTERNAL_PREVIEW_COMMANDS : []);
check(preview.size === shellCommands.length, `INTERNAL_PREVIEW_COMMANDS holds ${preview.size} names`);
for (const name of shellCommands) check(preview.has(name), `${name} is missing from INTERNAL_PREVIEW_COMMANDS`);
for (const name of preview) check(ids.has(name), `${name} of INTERNAL_PREVIEW_COMMANDS has no registry record`);

if (problems.length > 0) {
  console.error(`gen_command_tables: the command registry ${registryPath} breaks the backend's rules:`);
  for (const problem of problems) console.error(`  - ${problem}`);
  process.exit(1);
}

const table = (name, entries, comment) =>
  [
    `// ${comment}`,
    `inline constexpr std::array<std::string_view, ${entries.length}> ${name} = {`,
    ...entries.map((entry) => `    ${JSON.stringify(entry)},`),
    '};',
    '',
  ].join('\n');

const header = [
  '#pragma once',
  '// Generated at build time by tools/gen_command_tables.mjs from the page\'s',
  '// command registry (web/src/core/projection-api.js, itself made from the',
  '// command catalogue web/src/core/command-catalogue.json). Do not edit: change',
  '// the catalogue and build again. Every table is sorted in byte order.',
  '',
  '#include <array>',
  '#include <string_view>',
  '',
  'namespace quillmere::generated {',
  '',
  table('kMutatingCommands', mutating, 'Device changes: write, gated_write, local_mutation, destructive_local_mutation.'),
  table('kReadCommands', reads, 'Passive reads.'),
  table('kCommandNames', names, 'Every classified command: device changes, reads and local guidance.'),
  table('kRuntimeAcquisitionCommands', acquisition, 'Device changes that may first start a resting orvik.'),
  table('kShellCommands', shellCommands, 'Every command the handler registers and the window may call.'),
  '}',
  '',
].join('\n');

writeIfChanged(outPath, header);
