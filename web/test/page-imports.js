// The page's static import graph, read from the source files the way the
// browser follows them: `import … from '…'`, `export … from '…'`, a bare
// `import '…'` and `import('…')` with a string literal. Comments are blanked
// first so an import written in prose is never followed.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const srcRoot = path.join(webRoot, 'src');

function withoutComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(/(^|[^:'"`\\])\/\/[^\n]*/g, '$1');
}

const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(['"])([^'"\n]+)\1/g;

// The relative specifiers one module names, in source order.
export function importSpecifiers(text) {
  const found = [];
  for (const match of withoutComments(text).matchAll(SPECIFIER)) found.push(match[2]);
  return found;
}

// The modules one file imports, as paths relative to `root`.
function moduleTargets(file, root, read) {
  const targets = [];
  for (const specifier of importSpecifiers(read(file))) {
    if (!specifier.startsWith('./') && !specifier.startsWith('../')) continue;
    targets.push(path.relative(root, path.resolve(path.dirname(file), specifier.replace(/[?#].*$/, ''))));
  }
  return [...new Set(targets)];
}

// Every module reachable from `entry` (an absolute path): a map from the
// module's path relative to `root` to the relative paths it imports.
export function importGraph(entry = path.join(srcRoot, 'main.js'), { root = webRoot, read = (file) => readFileSync(file, 'utf8') } = {}) {
  const graph = new Map();
  const pending = [entry];
  while (pending.length > 0) {
    const file = pending.pop();
    const key = path.relative(root, file);
    if (graph.has(key)) continue;
    const targets = moduleTargets(file, root, read);
    for (const target of targets) pending.push(path.resolve(root, target));
    graph.set(key, targets);
  }
  return graph;
}

// The first import cycle found, as the list of modules around it (the first
// repeated at the end), or null when the graph has none.
export function findCycle(graph) {
  const state = new Map(); // module -> 'open' while on the path, 'done' after
  const trail = [];
  const visit = (node) => {
    state.set(node, 'open');
    trail.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') return [...trail.slice(trail.indexOf(next)), next];
      if (!state.has(next)) {
        const cycle = visit(next);
        if (cycle) return cycle;
      }
    }
    trail.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of [...graph.keys()].sort()) {
    if (state.has(node)) continue;
    const cycle = visit(node);
    if (cycle) return cycle;
  }
  return null;
}

// Every module under src/, reachable from main.js or not, with the modules
// it imports: the same map as importGraph's.
export function sourceGraph({ root = webRoot, dir = srcRoot, read = (file) => readFileSync(file, 'utf8') } = {}) {
  const graph = new Map();
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const file = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.name.endsWith('.js')) graph.set(path.relative(root, file), moduleTargets(file, root, read));
    }
  };
  walk(dir);
  return graph;
}
