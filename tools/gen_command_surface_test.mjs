// The command-surface generator: the real catalogue gives the registry and
// one wrapper a shell command; a row whose wrapper cannot be made stops the
// build with the reason and writes nothing.
//
//   node --test gen_command_surface_test.mjs   (QUILLMERE_SOURCE_DIR names the checkout)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const source = process.env.QUILLMERE_SOURCE_DIR ?? join(here, '..');
const generator = join(here, 'gen_command_surface.mjs');
const cataloguePath = join(source, 'web', 'src', 'core', 'command-catalogue.json');

// Runs the generator on the real catalogue, or on a copy of it with `change`
// applied: change(shapes, catalogue), where shapes maps a command name to
// its row's wrapper shape and writes through to the row.
function generate(change) {
  const dir = mkdtempSync(join(tmpdir(), 'gen-surface-'));
  try {
    let path = cataloguePath;
    if (change) {
      const catalogue = JSON.parse(readFileSync(cataloguePath, 'utf8'));
      const rows = new Map(catalogue.shellCommands.map((row) => [row[0], row]));
      const shapes = new Proxy({}, {
        get: (_, id) => rows.get(id)?.[3],
        set: (_, id, shape) => { rows.get(id)[3] = shape; return true; },
        deleteProperty: (_, id) => { rows.get(id).splice(3, 1); return true; },
      });
      change(shapes, catalogue);
      path = join(dir, 'catalogue.json');
      writeFileSync(path, JSON.stringify(catalogue));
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
  assert.match(surface, /focusRef: focus_ref/);
  assert.match(surface, /^const COMMANDS = Object\.freeze\(\{$/m);
  assert.equal((surface.match(/^  [a-zA-Z]+: "desktop_[a-z0-9_]+",$/gm) ?? []).length, 222);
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
    /a shell command row is not \[name, public surface, access, wrapper shape, acquisition\?\]: \["desktop_group_list"/],
  ['a made wrapper for a command that has no short key', (s) => { s.desktop_copy_pairing_code = 'desktopCopyPairingCode(reference:text)'; },
    /desktop_copy_pairing_code has no short key/],
  ['a route row of the wrong length', (s, catalogue) => { catalogue.daemonRoutesAndCommandLines[0].pop(); },
    /a route or command-line row is not \[id, kind, method, path, public surface, access\]/],
  ['a catalogue that is not JSON', (s, catalogue) => { catalogue.shellCommands = 'rows'; },
    /it has no list shellCommands/],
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
