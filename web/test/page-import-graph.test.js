// The page's modules import one way: no module imports one that imports it
// back, and the areas under src/ stand in the order src/README.md lists them,
// each importing only from the areas above it. The graph is walked from
// main.js exactly as the browser would, and every module under src/ is read
// for the order, whether main.js reaches it or not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { findCycle, importGraph, importSpecifiers, sourceGraph, srcRoot } from './page-imports.js';

// The folders src/README.md lists, lowest first.
function areaOrder(readme) {
  return [...readme.matchAll(/^\d+\. `([a-z-]+)\/`/gm)].map((match) => match[1]);
}

// An import against the order, as "from -> to": a module of one area
// importing a module of an area listed after it. main.js stands above all.
function orderBreaches(graph, order) {
  const rank = (module) => {
    const area = module.split('/')[1];
    return area.endsWith('.js') ? order.length : order.indexOf(area);
  };
  const breaches = [];
  for (const [from, targets] of graph) {
    for (const to of targets) if (rank(to) > rank(from)) breaches.push(`${from} -> ${to}`);
  }
  return breaches.sort();
}

test('the reader finds every form of import and none written in a comment', () => {
  const text = [
    "import { a } from './a.js';",
    'import {\n  b,\n} from "../b.js";',
    "import './c.js';",
    "export { d } from './d.js';",
    "const e = await import('./e.js');",
    "// import { f } from './f.js';",
    "/* import('./g.js') */",
    "const url = 'https://example.test/h.js';",
  ].join('\n');
  assert.deepEqual(importSpecifiers(text), ['./a.js', '../b.js', './c.js', './d.js', './e.js']);
});

test('a cycle of any length is found and named; a diamond is no cycle', () => {
  const cases = [
    [{ a: ['b'], b: ['a'] }, ['a', 'b', 'a']],
    [{ a: ['b'], b: ['c'], c: ['a'] }, ['a', 'b', 'c', 'a']],
    [{ a: ['a'] }, ['a', 'a']],
    [{ a: ['b', 'c'], b: ['d'], c: ['d'], d: [] }, null],
  ];
  for (const [edges, cycle] of cases) assert.deepEqual(findCycle(new Map(Object.entries(edges))), cycle);
});

test('an import from an area to one listed after it is named, main.js above all', () => {
  const order = areaOrder('1. `core/` — a\n2. `frame/` — b\n\n3. `roster/` — c\n');
  assert.deepEqual(order, ['core', 'frame', 'roster']);
  const graph = new Map([
    ['src/frame/frame.js', ['src/core/app-state.js', 'src/roster/board.js']],
    ['src/roster/board.js', ['src/frame/frame.js', 'src/core/app-state.js']],
    ['src/core/app-state.js', ['src/core/words.js']],
    ['src/main.js', ['src/roster/board.js']],
  ]);
  assert.deepEqual(orderBreaches(graph, order), ['src/frame/frame.js -> src/roster/board.js']);
});

test('the page from main.js: every module exists and no import cycle', () => {
  const graph = importGraph(path.join(srcRoot, 'main.js'));
  assert.ok(graph.size > 40, `only ${graph.size} modules reached from main.js`);
  const cycle = findCycle(graph);
  assert.equal(cycle, null, `import cycle: ${cycle?.join(' -> ')}`);
});

test('every area under src/ is listed in src/README.md and imports only from the areas above it', () => {
  const order = areaOrder(readFileSync(path.join(srcRoot, 'README.md'), 'utf8'));
  const folders = readdirSync(srcRoot, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && readdirSync(path.join(srcRoot, entry.name), { recursive: true }).some((name) => name.endsWith('.js')))
    .map((entry) => entry.name);
  assert.deepEqual(folders.filter((folder) => !order.includes(folder)), [], 'areas src/README.md does not list');
  assert.deepEqual(orderBreaches(sourceGraph(), order), [], 'imports against the order of src/README.md');
});
