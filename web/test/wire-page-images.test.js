// The page's five images are drawn by tools/draw_page_images.mjs, run by
// hand; the committed PNGs must be exactly what the script draws, so a
// change to either is never left half done.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const script = path.resolve(webRoot, '..', 'tools', 'draw_page_images.mjs');
const IMAGES = ['crest.png', 'crest-orvik.png', 'src/assets/orvik-identity/layer-glow.png',
  'src/assets/orvik-identity/layer-fill.png', 'src/assets/orvik-identity/layer-structure.png'];

test('the drawing script reproduces the committed page images byte for byte', { timeout: 60000 }, () => {
  const out = mkdtempSync(path.join(os.tmpdir(), 'quillmere-page-images-'));
  try {
    execFileSync(process.execPath, [script, out], { stdio: ['ignore', 'ignore', 'inherit'] });
    for (const image of IMAGES) {
      const drawn = readFileSync(path.join(out, image));
      assert.equal(drawn.subarray(1, 4).toString('ascii'), 'PNG', image);
      assert.ok(drawn.equals(readFileSync(path.join(webRoot, image))), `${image} differs from the committed file`);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
