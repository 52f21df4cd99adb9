// The command-surface generator: the real catalogue gives one wrapper a
// shell command; a row whose wrapper cannot be made stops the build with the
// reason and writes nothing.
//
//   node --test gen_command_surface_test.mjs   (QUILLMERE_SOURCE_DIR names the checkout)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const source = process.env.QUILLMERE_SOURCE_DIR ?? join(here, '..');
const generator = join(here, 'gen_command_surface.mjs');
const catalogue = join(source, 'web', 'src', 'core', 'command-catalogue.js');

// Runs the generator on a catalogue made from the real one with `change`
// applied to a copy of its wrapper shapes (and records).
function generate(change) {
  const dir = mkdtempSync(join(tmpdir(), 'gen-surface-'));
  try {
    let path = catalogue;
    if (change) {
      path = join(dir, 'catalogue.mjs');
      writeFileSync(path, [
        `import * as real from ${JSON.stringify(pathToFileURL(catalogue).href)};`,
        'const calls = real.DESKTOP_IPC_CALLS.map((call) => ({ ...call }));',
        'const shapes = { ...real.COMMAND_WRAPPER_SHAPES };',
        `(${change.toString()})(shapes, calls);`,
        'export const DESKTOP_IPC_CALLS = calls;',
        'export const COMMAND_WRAPPER_SHAPES = shapes;',
      ].join('\n'));
    }
    const out = join(dir, 'projection-api.js');
    const run = spawnSync(process.execPath, [generator, path, out], { encoding: 'utf8' });
    return { status: run.status, stderr: run.stderr, surface: existsSync(out) ? readFileSync(out, 'utf8') : null };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the real catalogue gives a wrapper for every row that names one', () => {
  const { status, stderr, surface } = generate(null);
  assert.equal(status, 0, stderr);
  for (const name of ['desktopGroupHistory', 'desktopUninstall', 'desktopSendAs', 'desktopFocus', 'desktopHostApprovals']) {
    assert.match(surface, new RegExp(`^export const ${name} = `, 'm'), name);
  }
  assert.match(surface, /^export \* from '\.\/commands-by-hand\.js';$/m);
  assert.match(surface, /focus_ref: focusRef|focusRef: focus_ref/);
});

const broken = [
  ['a shape it cannot read', (s) => { s.desktop_group_list = 'desktopGroupList(orvikId:text'; },
    /desktop_group_list: cannot read the wrapper shape/],
  ['a form the bridge does not know', (s) => { s.desktop_group_list = 'desktopGroupList(orvikId:texts)'; },
    /the form texts of orvikId is not one the bridge knows/],
  ['a default that is not a plain value', (s) => { s.desktop_uninstall = 'desktopUninstall({mode:text=remove})'; },
    /mode: remove is not a plain value/],
  ['one wrapper made for two commands', (s) => { s.desktop_group_members = 'desktopGroupList(orvikId:text)'; },
    /desktopGroupList is made twice/],
  ['a hand wrapper that is not written', (s) => { s.desktop_group_send = 'by hand desktopGroupSendByHand'; },
    /desktop_group_send: core\/commands-by-hand.js exports no desktopGroupSendByHand/],
  ['a hand wrapper no row names', (s) => { s.desktop_feedback_send = 'desktopFeedbackSend(orvikId, text:text)'; },
    /desktopFeedbackSend is both made and written by hand/],
  ['a shell command without a shape', (s) => { delete s.desktop_group_list; },
    /desktop_group_list has no wrapper shape/],
  ['a shape without its command', (s, calls) => { calls.splice(calls.findIndex((c) => c.id === 'desktop_group_list'), 1); },
    /desktop_group_list has a wrapper shape but no shell command row/],
];

for (const [name, change, reason] of broken) {
  test(`the build stops on ${name}`, () => {
    const { status, stderr, surface } = generate(change);
    assert.equal(status, 1);
    assert.match(stderr, reason);
    assert.equal(surface, null);
  });
}

// A surface checked in would be read by the page instead of the one the
// catalogue makes, until the next build wrote over it.
test('the made surface is not checked in', (t) => {
  const listed = spawnSync('git', ['-C', source, 'ls-files', '--', 'web/src/core/projection-api.js'], { encoding: 'utf8' });
  if (listed.status !== 0) {
    t.skip('not a git checkout');
    return;
  }
  assert.equal(listed.stdout.trim(), '');
});
