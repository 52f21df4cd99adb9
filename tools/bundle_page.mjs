// Build-time step of the context library: bundles the page's start-up graph.
//
//   node tools/bundle_page.mjs <entry module> <out folder>
//
// Everything the entry module reaches through static imports becomes one
// module, <out folder>/main.js, so the window fetches and parses one script
// instead of every module file. A module the page reaches only through a
// dynamic import becomes a chunk of its own under <out folder>/chunks/,
// fetched when first asked for; such a chunk imports what it shares with the
// start-up graph from main.js itself (the page's own instance of it), so the
// page never holds two copies of a module's state. The checked-in modules
// stay the source; the bundler is pinned in web/package-lock.json.
//
// Every script is minified (esbuild, also pinned there): the window's script
// engine reads every byte of it before the page's first statement runs, so
// comments, white space and long local names cost the owner launch time.
// Names a module exports to a chunk keep their exported names.
//
// Every script written is kept an 8-bit source (tools/bundle_latin1.mjs):
// characters above U+00FF become escapes wherever that keeps their meaning,
// and the step says how many it wrote and lists any it had to leave.
import { createRequire } from 'node:module';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { latin1Source } from './bundle_latin1.mjs';

const [entry, outFolder] = process.argv.slice(2);
if (!entry || !outFolder) {
  console.error('usage: node tools/bundle_page.mjs <entry module> <out folder>');
  process.exit(2);
}

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'web');
let rollup;
let minify;
try {
  const require = createRequire(path.join(webRoot, 'package.json'));
  ({ rollup } = require('rollup'));
  ({ transform: minify } = require('esbuild'));
} catch {
  console.error('bundle_page: the bundler or the minifier is missing; run scripts/setup.sh (npm ci in web/)');
  process.exit(1);
}

// A warning that means the bundle would run differently from the modules
// stops the build; the others are printed.
const FATAL = new Set(['MISSING_EXPORT', 'UNRESOLVED_IMPORT', 'CIRCULAR_DEPENDENCY', 'EVAL', 'SHIMMED_EXPORT']);
const fatal = [];

const report = [];
const latin1 = {
  name: 'latin1-source',
  async renderChunk(code, chunk) {
    // Syntax and names as the modules wrote them (no lowering to an older
    // language level); only the minifier's own escapes for wide characters.
    const minified = await minify(code, { format: 'esm', minify: true, charset: 'ascii', legalComments: 'none',
      sourcefile: chunk.fileName });
    for (const warning of minified.warnings) console.error(`bundle_page: ${chunk.fileName}: ${warning.text}`);
    const result = latin1Source(minified.code, (text) => this.parse(text));
    report.push({ file: chunk.fileName, escaped: result.escaped, left: result.left });
    return { code: result.code, map: null };
  },
};

const bundle = await rollup({
  input: { main: path.resolve(entry) },
  plugins: [latin1],
  // The entry's exports are for tests of the modules, not for the bundle:
  // without keeping them the chunks can import from main.js directly.
  preserveEntrySignatures: false,
  onwarn(warning) {
    if (FATAL.has(warning.code)) fatal.push(warning);
    else console.error(`bundle_page: ${warning.message}`);
  },
});
if (fatal.length > 0) {
  for (const warning of fatal) console.error(`bundle_page: ${warning.code}: ${warning.message}`);
  process.exit(1);
}

// A chunk left from an earlier build would be embedded with the new ones.
rmSync(outFolder, { recursive: true, force: true });
mkdirSync(outFolder, { recursive: true });
await bundle.write({
  dir: outFolder,
  format: 'es',
  entryFileNames: '[name].js',
  chunkFileNames: 'chunks/[name].js',
  sourcemap: false,
});
await bundle.close();

const escaped = report.reduce((sum, entry) => sum + entry.escaped, 0);
const left = report.flatMap((entry) => entry.left.map((item) => ({ file: entry.file, ...item })));
console.log(`bundle_page: ${report.length} script(s); ${escaped} character(s) above U+00FF written as escapes, `
  + `${left.length} left as written`);
for (const item of left) {
  const codePoint = item.char.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
  console.log(`bundle_page:   ${item.file}:${item.line}: U+${codePoint} left (${item.why})`);
}
