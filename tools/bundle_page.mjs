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
import { createRequire } from 'node:module';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [entry, outFolder] = process.argv.slice(2);
if (!entry || !outFolder) {
  console.error('usage: node tools/bundle_page.mjs <entry module> <out folder>');
  process.exit(2);
}

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'web');
let rollup;
try {
  ({ rollup } = createRequire(path.join(webRoot, 'package.json'))('rollup'));
} catch {
  console.error('bundle_page: the bundler is missing; run scripts/setup.sh (npm ci in web/)');
  process.exit(1);
}

// A warning that means the bundle would run differently from the modules
// stops the build; the others are printed.
const FATAL = new Set(['MISSING_EXPORT', 'UNRESOLVED_IMPORT', 'CIRCULAR_DEPENDENCY', 'EVAL', 'SHIMMED_EXPORT']);
const fatal = [];

const bundle = await rollup({
  input: { main: path.resolve(entry) },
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
