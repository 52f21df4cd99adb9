// A page started afresh within one test process: `freshGraph()` hands an
// import function whose modules under web/src, and every page module they
// import in turn, are new instances shared only by that graph. Each graph
// starts from module evaluation, exactly as a page load does, so a test
// needs no reset of what an earlier one left in module state.
import { register } from 'node:module';

const SOURCES = new URL('../src/', import.meta.url).href;

// Runs in the loader's own thread: a page module imported from a module of
// graph N is graph N's own copy of it.
const hooks = `
const SOURCES = ${JSON.stringify(SOURCES)};
export async function resolve(specifier, context, nextResolve) {
  const resolved = await nextResolve(specifier, context);
  if (!context.parentURL || !resolved.url.startsWith(SOURCES)) return resolved;
  const graph = new URL(context.parentURL).searchParams.get('graph');
  if (!graph || new URL(resolved.url).search) return resolved;
  return { ...resolved, url: resolved.url + '?graph=' + graph };
}
`;
register(`data:text/javascript,${encodeURIComponent(hooks)}`);

let graphs = 0;

/** An import of paths under web/src (e.g. 'core/app-state.js') from one new graph. */
export function freshGraph() {
  graphs += 1;
  const graph = graphs;
  return (path) => import(`${new URL(path, SOURCES).href}?graph=${graph}`);
}
