#!/usr/bin/env node
// One render of the Profile's Skills section rows with 1,000 catalog rows
// and 300 subscriptions, in headless Chromium, run by hand:
//
//   node bench/skills_section_bench.mjs [-n rounds] [<checkout>]
//
// The checkout's web/ folder is served from a local port. Each round builds
// the rows' markup (every row finds its own subscription) and paints it into
// the document the way the page does, as a repaint of a region whose markup
// changed, then forces a layout. Printed: median and p90 in ms against
// a budget of 16 ms, and the markup alone.
import { median, p90, parseArgs, sized, withBenchPage } from './page_bench_kit.mjs';

const ROWS = sized(1_000, 50);
const SUBSCRIPTIONS = sized(300, 20);
const BUDGET_MS = 16;

async function run({ rounds, counts }) {
  const { state } = await import('/src/core/app-state.js');
  const { skillsCatalogHooks, skillsCatalogParts } = await import('/src/roster/skills-catalog.js');
  const { forgetRegion, patchStableRegion } = await import('/src/frame/dom-morph.js');
  // The rows are drawn from the answers put in place here, not from reads.
  Object.assign(skillsCatalogHooks, { loadSkillCatalog: () => {}, loadSkillSubscriptions: () => {},
    loadHostIntegrations: () => {} });
  state.hostIntegrations = { loaded: true, rows: [{ host: 'claude', host_name: 'Claude Code' }] };
  state.prof = {
    skillCatalog: { nova: { key: 'skill-catalog:nova', loading: false, loaded: true, error: '', rows: Array.from(
      { length: counts.rows }, (_, i) => ({ catalog_id: `cat-${i}`, name: `skill ${i}`, host: i % 2 ? 'claude' : '',
        provenance_kind: 'local_import', reviewed_at: 1_767_268_800 + i })) } },
    skillSubscriptions: { nova: { key: 'skill-subscriptions:nova', loading: false, loaded: true, error: '',
      rows: Array.from({ length: counts.subscriptions }, (_, i) => ({ subscription_id: `s-${i}`, catalog_id: `cat-${i * 3}`,
        role: 'subscriber', state: 'active', contact_name: 'Ana', can_stop_updates: true })) } },
  };
  const host = document.createElement('div');
  document.body.append(host);
  const whole = [];
  const markup = [];
  for (let round = 0; round < rounds + 3; round += 1) {
    // A fresh answer each round, as a new read would bring.
    state.prof.skillSubscriptions.nova.rows = [...state.prof.skillSubscriptions.nova.rows];
    let start = performance.now();
    const parts = skillsCatalogParts({ orvik_id: 'nova', codename: 'Nova' }, null);
    const built = performance.now() - start;
    // Something else in the region changed: its markup is compared again.
    forgetRegion(host);
    patchStableRegion(host, parts.notices + parts.rows);
    void host.offsetHeight;
    if (round >= 3) {
      whole.push(performance.now() - start);
      markup.push(built);
    }
  }
  return { whole, markup, rows: host.querySelectorAll('[data-skill-row]').length,
    lines: host.querySelectorAll('.skill-subscription-line').length };
}

async function main() {
  const { rounds, root } = parseArgs(process.argv.slice(2));
  await withBenchPage(root, 'skills-bench-', async (page, server) => {
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.getElementById('app')?.dataset.boot, null, { timeout: 30000 });
    const result = await page.evaluate(run, { rounds, counts: { rows: ROWS, subscriptions: SUBSCRIPTIONS } });
    console.log(`skills section, ${result.rows} catalog rows, ${result.lines} subscription lines: median`
      + ` ${median(result.whole).toFixed(2)} ms, p90 ${p90(result.whole).toFixed(2)} ms (${result.whole.length} rounds;`
      + ` budget ${BUDGET_MS} ms); markup alone median ${median(result.markup).toFixed(2)} ms`);
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
