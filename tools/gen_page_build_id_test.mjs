// The page's build id: twelve lower-case hexadecimal digits, the same for
// the same page, another one when anything the window serves of it changes
// (a byte, a name, a file added, the command surface the build writes),
// untouched by the module it is written to and by the notes and data beside
// the page's files; and the page built from this checkout carries the id of
// its sources.
//
//   node --test gen_page_build_id_test.mjs   (QUILLMERE_SOURCE_DIR names the checkout)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { buildIdModule, pageBuildId } from './gen_page_build_id.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const source = process.env.QUILLMERE_SOURCE_DIR ?? join(here, '..');
const generator = join(here, 'gen_page_build_id.mjs');
const ID = /^[0-9a-f]{12}$/;

// A small web folder: the document, the crests and a few sources.
function webFolder() {
  const root = mkdtempSync(join(tmpdir(), 'page-build-id-'));
  mkdirSync(join(root, 'src', 'core'), { recursive: true });
  mkdirSync(join(root, 'src', 'styles'), { recursive: true });
  writeFileSync(join(root, 'index.html'), '<!doctype html><div id="app"></div>');
  writeFileSync(join(root, 'crest.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 1]));
  writeFileSync(join(root, 'crest-orvik.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 2]));
  writeFileSync(join(root, 'src', 'main.js'), "import './core/a.js';\n");
  writeFileSync(join(root, 'src', 'core', 'a.js'), 'export const a = 1;\n');
  writeFileSync(join(root, 'src', 'styles', 'tokens.css'), ':root { --bg: #0f1a16; }\n');
  return root;
}

test('the same sources give the same id; any change to a source gives another; the written files count for nothing', () => {
  const root = webFolder();
  try {
    const first = pageBuildId(root);
    assert.match(first, ID);
    assert.equal(pageBuildId(root), first, 'the same sources, the same id');
    // [what changes, the change, whether the id moves]
    const cases = [
      ['the build id module itself', () => writeFileSync(join(root, 'src', 'core', 'page-build-id.js'), 'y'), false],
      ['a note beside the modules', () => writeFileSync(join(root, 'src', 'README.md'), '# The areas'), false],
      ['the command catalogue', () => writeFileSync(join(root, 'src', 'core', 'command-catalogue.json'), '{}'), false],
      ['the command surface the build writes', () => writeFileSync(join(root, 'src', 'core', 'projection-api.js'), 'x'), true],
      ['one byte of a module', () => writeFileSync(join(root, 'src', 'core', 'a.js'), 'export const a = 2;\n'), true],
      ['a style sheet', () => writeFileSync(join(root, 'src', 'styles', 'tokens.css'), ':root { --bg: #0f1a17; }\n'), true],
      ['the document', () => writeFileSync(join(root, 'index.html'), '<!doctype html><div id="app"> </div>'), true],
      ['a crest', () => writeFileSync(join(root, 'crest.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 3])), true],
      ['a module renamed', () => renameSync(join(root, 'src', 'core', 'a.js'), join(root, 'src', 'core', 'b.js')), true],
      ['an empty module added', () => writeFileSync(join(root, 'src', 'core', 'c.js'), ''), true],
      ['a folder of its own', () => {
        mkdirSync(join(root, 'src', 'assets'));
        writeFileSync(join(root, 'src', 'assets', 'mask.png'), Buffer.from([1, 2, 3]));
      }, true],
    ];
    let before = first;
    for (const [what, change, moves] of cases) {
      change();
      const after = pageBuildId(root);
      assert.match(after, ID, what);
      if (moves) assert.notEqual(after, before, what);
      else assert.equal(after, before, what);
      before = after;
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('the step writes the module the page imports, and leaves an unchanged one alone', async () => {
  const root = webFolder();
  try {
    const out = join(root, 'src', 'core', 'page-build-id.js');
    const run = () => spawnSync(process.execPath, [generator, root, out], { encoding: 'utf8' });
    assert.equal(run().status, 0);
    const written = readFileSync(out, 'utf8');
    assert.equal(written, buildIdModule(pageBuildId(root)));
    const { DESKTOP_BUILD_ID } = await import(`${pathToFileURL(out).href}?first`);
    assert.match(DESKTOP_BUILD_ID, ID);
    const stamp = statSync(out).mtimeMs;
    assert.equal(run().status, 0);
    assert.equal(statSync(out).mtimeMs, stamp, 'an unchanged id is not written again');
    writeFileSync(join(root, 'src', 'main.js'), '// another page\n');
    assert.equal(run().status, 0);
    const { DESKTOP_BUILD_ID: next } = await import(`${pathToFileURL(out).href}?second`);
    assert.match(next, ID);
    assert.notEqual(next, DESKTOP_BUILD_ID, 'a changed source writes another id');
    assert.equal(spawnSync(process.execPath, [generator], { encoding: 'utf8' }).status, 2, 'no folder named: usage');
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test("the page of this checkout carries its sources' id", async () => {
  const web = join(source, 'web');
  const copy = mkdtempSync(join(tmpdir(), 'page-build-id-copy-'));
  try {
    const { DESKTOP_BUILD_ID } = await import(pathToFileURL(join(web, 'src', 'core', 'page-build-id.js')).href);
    assert.match(DESKTOP_BUILD_ID, ID);
    assert.equal(DESKTOP_BUILD_ID, pageBuildId(web), 'the build wrote the id of the sources as they stand');
    // The main module's constant is that id.
    const wording = readFileSync(join(web, 'src', 'core', 'main-wording.js'), 'utf8');
    assert.match(wording, /import \{ DESKTOP_BUILD_ID as PAGE_BUILD_ID \} from '\.\/page-build-id\.js';[\s\S]*export const DESKTOP_BUILD_ID = PAGE_BUILD_ID;/);
    // A copy of the sources with one style changed is another build.
    for (const name of ['index.html', 'crest.png', 'crest-orvik.png']) cpSync(join(web, name), join(copy, name));
    cpSync(join(web, 'src'), join(copy, 'src'), { recursive: true });
    assert.equal(pageBuildId(copy), DESKTOP_BUILD_ID);
    const tokens = join(copy, 'src', 'styles', 'tokens.css');
    writeFileSync(tokens, `${readFileSync(tokens, 'utf8')}\n`);
    assert.notEqual(pageBuildId(copy), DESKTOP_BUILD_ID);
  } finally {
    rmSync(copy, { recursive: true, force: true });
  }
});
