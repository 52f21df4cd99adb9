// Build-time step: writes the page's build id, the twelve lower-case
// hexadecimal digits that name one build of the page, into a module the
// page imports (web/src/core/page-build-id.js, never checked in).
//
//   node tools/gen_page_build_id.mjs <web folder> <out module>
//
// The id is the start of a SHA-256 over every file the window serves of the
// page: the document, the crest images, the modules and style sheets under
// src/ (the command surface the build writes from the catalogue among them)
// and the images under src/assets/, each taken as its path (relative to the
// web folder, '/' between names), its length and its bytes, in path order.
// This module is left out, and so are the notes and data beside the page's
// files (a README, the catalogue, which reaches the page through the command
// surface): the same page gives the same id on any machine, and any change
// to what is served gives another. An unchanged id is left alone, so nothing
// rebuilds then.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeIfChanged } from './write_generated.mjs';

export const BUILD_ID_MODULE = 'src/core/page-build-id.js';
const TOP_FILES = ['index.html', 'crest.png', 'crest-orvik.png'];
const served = (name) => name !== BUILD_ID_MODULE
  && (name.endsWith('.js') || name.endsWith('.css') || name.startsWith('src/assets/'));

function filesUnder(root, folder) {
  const found = [];
  for (const entry of readdirSync(path.join(root, folder), { withFileTypes: true })) {
    const name = `${folder}/${entry.name}`;
    if (entry.isDirectory()) found.push(...filesUnder(root, name));
    else if (entry.isFile() && served(name)) found.push(name);
  }
  return found;
}

/** The page sources the id is made of, as paths relative to `webRoot`, in the order they are hashed. */
export function pageSources(webRoot) {
  const byByte = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  return [...TOP_FILES, ...filesUnder(webRoot, 'src')].sort(byByte);
}

/** The build id of the page whose web folder is `webRoot`. */
export function pageBuildId(webRoot) {
  const hash = createHash('sha256');
  for (const name of pageSources(webRoot)) {
    const bytes = readFileSync(path.join(webRoot, name));
    hash.update(`${name}\0${bytes.length}\0`);
    hash.update(bytes);
  }
  return hash.digest('hex').slice(0, 12);
}

export function buildIdModule(id) {
  return '// Written by the build (tools/gen_page_build_id.mjs) from the page\'s sources; never checked in.\n'
    + `export const DESKTOP_BUILD_ID = '${id}';\n`;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [webRoot, out] = process.argv.slice(2);
  if (!webRoot || !out) {
    console.error('usage: node tools/gen_page_build_id.mjs <web folder> <out module>');
    process.exit(2);
  }
  writeIfChanged(out, buildIdModule(pageBuildId(webRoot)));
}
