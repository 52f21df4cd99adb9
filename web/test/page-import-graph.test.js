// The page's modules import one way: no module imports one that imports it
// back, and the shared layers (core/, frame/) never reach into a feature
// area. The graph is walked from main.js exactly as the browser would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { findCycle, importGraph, importSpecifiers, srcRoot } from './page-imports.js';

const SHARED_LAYERS = ['src/core/', 'src/frame/'];
const FEATURE_AREAS = ['runtime', 'provision', 'conversations', 'groups', 'transfers', 'roster', 'focus', 'sessions',
  'notify', 'devices', 'removal'];

// Module paths that name a shared layer reaching into a feature area.
function layerBreaches(graph) {
  const breaches = [];
  for (const [from, targets] of graph) {
    if (!SHARED_LAYERS.some((layer) => from.startsWith(layer))) continue;
    for (const to of targets) {
      if (FEATURE_AREAS.some((area) => to.startsWith(`src/${area}/`))) breaches.push(`${from} -> ${to}`);
    }
  }
  return breaches;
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

test('a shared layer importing a feature area is named', () => {
  const graph = new Map([
    ['src/frame/frame.js', ['src/core/app-state.js', 'src/runtime/runtime-panel.js']],
    ['src/runtime/runtime-panel.js', ['src/frame/frame.js']],
    ['src/core/app-state.js', []],
  ]);
  assert.deepEqual(layerBreaches(graph), ['src/frame/frame.js -> src/runtime/runtime-panel.js']);
});

test('the page from main.js: every module exists, no import cycle, no shared layer imports a feature area', () => {
  const graph = importGraph(path.join(srcRoot, 'main.js'));
  assert.ok(graph.size > 40, `only ${graph.size} modules reached from main.js`);
  const cycle = findCycle(graph);
  assert.equal(cycle, null, `import cycle: ${cycle?.join(' -> ')}`);
  assert.deepEqual(layerBreaches(graph), []);
});
