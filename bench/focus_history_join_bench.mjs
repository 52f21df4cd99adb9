#!/usr/bin/env node
// The page's history join of a Focus plan with 100 saved versions, run by hand:
//
//   build/bin/quillmere-focus-history-bench 31 /tmp/focus-pages.json
//   node bench/focus_history_join_bench.mjs /tmp/focus-pages.json [-n rounds]
//
// The ten history pages the stand-in answered, as the command answers them,
// joined by adaptFocusHistoryPages into one reading (entries, draft, active,
// latest); beside its floor, the same pages' revisions merely concatenated.
// Medians.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const roundsAt = args.indexOf('-n');
const rounds = roundsAt >= 0 ? Number(args[roundsAt + 1]) : 201;
const file = args.find((arg, i) => !arg.startsWith('-') && args[i - 1] !== '-n');
if (!file) {
  console.error('usage: node bench/focus_history_join_bench.mjs <pages.json> [-n rounds]');
  process.exit(2);
}
const { adaptFocusHistoryPages } = await import(pathToFileURL(path.join(here, '..', 'web/src/focus/focus-dto-adapter.js')).href);
const pages = JSON.parse(readFileSync(file, 'utf8'));
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const join = [];
const floor = [];
let read = null;
for (let round = 0; round < rounds + 5; round += 1) {
  let start = performance.now();
  read = adaptFocusHistoryPages(pages);
  const joined = performance.now() - start;
  start = performance.now();
  const bare = pages.flatMap((page) => page.data.revisions);
  const concat = performance.now() - start;
  if (bare.length !== 100) throw new Error('the pages do not hold 100 versions');
  if (round >= 5) {
    join.push(joined);
    floor.push(concat);
  }
}
if (read.kind !== 'ok' || read.entries.length !== 100 || !read.active) throw new Error(`join read ${read.kind}`);
console.log(`history join of ${pages.length} pages, ${read.entries.length} versions: median ${(median(join) * 1000).toFixed(1)} µs;`
  + ` floor (concatenation) ${(median(floor) * 1000).toFixed(1)} µs over ${rounds} rounds`);
