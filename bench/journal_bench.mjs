#!/usr/bin/env node
// The Journal over 2,000 atoms in headless Chromium, run by hand:
//
//   node bench/journal_bench.mjs [-n rounds] [--profile] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers a snapshot of one orvik and its field office with 2,000 work
// notes over four connections, and turns every other command down. Timed on
// the page's clock: the activity model alone (the atoms made from the
// payload, then the filtered, sorted view), and one whole repaint of the
// Profile's Records tab drawing the Journal's 160 rows (markup, morph and a
// forced layout): once after a kind is ticked or unticked (every row drawn
// again), once with nothing changed, beside the same repaint with the
// Journal folded (the floor). Printed: medians and p90 in ms; the paint's
// budget is 16 ms. With `--profile` the kind repaints run under the sampling
// profiler and the functions with the most time of their own are printed.
import { median, openPastFirstRun, p90, parseArgs, sized, topSelfTimes, withBenchPage } from './page_bench_kit.mjs';

const NOTES = sized(2000, 100);
const BUDGET_MS = 16;

function shellStandIn(count) {
  const now = Math.floor(Date.now() / 1000);
  const kinds = ['input', 'output', 'decision', 'note'];
  const journal = Array.from({ length: count }, (_, i) => ({ entry_id: `w${i}`, kind: kinds[i % 4],
    provenance: i % 3 ? 'self' : 'owner', created_at: now - i * 60, binding_id: `b${i % 4}`,
    task_id: i % 5 ? `t${i % 40}` : undefined, text: `Work note ${i}: sorted the invoices of batch ${i}\nwith details` }));
  const history = [0, 1, 2, 3].flatMap((b) => [{ event: 'bind', binding_id: `b${b}`, at_ms: (now - count * 60) * 1000 },
    { event: 'unbind', binding_id: `b${b}`, at_ms: now * 1000 }]);
  const roster = [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', status: 'on', last_journal: 'today' }];
  const field = { orvik_id: 'o1', history, journal_entries: journal, next_cursor: '', skill_flow: {}, dossier_sections: [] };
  window.__benchField = field;
  window.QuillmereShell = {
    core: {
      invoke: (command) => {
        if (command === 'desktop_projection_snapshot') return Promise.resolve({ roster, default_orvik: 'o1', errors: [] });
        if (command === 'desktop_projection_field_office') return Promise.resolve(field);
        return Promise.reject(new Error('Not answered in this bench.'));
      },
    },
    event: { listen: async () => () => {} },
  };
}

async function installBench() {
  const { state, render } = await import('/src/main.js');
  const { openProfile } = await import('/src/roster/profile-page.js');
  const { normalizeActivityAtoms, projectActivityView } = await import('/src/focus/journal-activity-model.js');
  openProfile('o1', 'journal');
  for (let i = 0; i < 200 && !document.querySelector('[data-journal-row]'); i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  const timed = (step) => {
    const start = performance.now();
    step();
    void document.body.offsetHeight;
    return performance.now() - start;
  };
  window.benchSteps = {
    rows: () => document.querySelectorAll('[data-journal-row]').length,
    model: () => {
      const start = performance.now();
      const atoms = normalizeActivityAtoms({ bot: { orvik_id: 'o1' }, field: window.__benchField },
        { programLabel: () => 'Ed', timeLabel: (ms) => String(ms), eventLabel: (name) => name });
      const view = projectActivityView({ atoms, filter: { timeWindow: 'all' }, timeZone: 'UTC', nowMs: Date.now() });
      return { ms: performance.now() - start, atoms: atoms.length, matching: view.matching.length };
    },
    paint: () => timed(() => render()),
    // A kind ticked or unticked: the view projected again and every row drawn again.
    toggle: async () => {
      const { toggleJournalKind } = await import('/src/focus/journal-screen.js');
      const start = performance.now();
      toggleJournalKind('session', 'o1');
      void document.body.offsetHeight;
      return performance.now() - start;
    },
    fold: (open) => {
      state.prof.secOpen.journal = open;
      render();
    },
  };
}

async function main() {
  const args = process.argv.slice(2);
  const profiling = args.includes('--profile');
  const { rounds, root } = parseArgs(args.filter((arg) => arg !== '--profile'));
  await withBenchPage(root, 'journal-bench-', async (page, server) => {
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await openPastFirstRun(page, server, shellStandIn, NOTES);
    await page.waitForFunction(() => document.getElementById('app')?.dataset.boot === 'ready', null, { timeout: 30000 });
    await page.evaluate(installBench);
    const rows = await page.evaluate(() => window.benchSteps.rows());
    // All time, so every note is in the stream.
    await page.evaluate(async () => (await import('/src/focus/journal-screen.js')).applyJournalFilterChip('time', 'all', 'o1'));
    const model = [];
    let atoms = 0;
    for (let round = 0; round < rounds + 3; round += 1) {
      const figure = await page.evaluate(() => window.benchSteps.model());
      atoms = figure.atoms;
      if (round >= 3) model.push(figure.ms);
    }
    const measure = async () => {
      const list = [];
      for (let round = 0; round < rounds + 3; round += 1) {
        const ms = await page.evaluate(() => window.benchSteps.paint());
        if (round >= 3) list.push(ms);
      }
      return list;
    };
    const paint = await measure();
    const session = profiling ? await page.context().newCDPSession(page) : null;
    if (session) {
      await session.send('Profiler.enable');
      await session.send('Profiler.setSamplingInterval', { interval: 100 });
      await session.send('Profiler.start');
    }
    const changed = [];
    for (let round = 0; round < rounds + 3; round += 1) {
      const ms = await page.evaluate(() => window.benchSteps.toggle());
      if (round >= 3) changed.push(ms);
    }
    const profile = session ? (await session.send('Profiler.stop')).profile : null;
    const drawn = await page.evaluate(() => window.benchSteps.rows());
    await page.evaluate(() => window.benchSteps.fold(false));
    const floor = await measure();
    console.log(`atoms: ${atoms}; Journal rows drawn: ${drawn} (first paint drew ${rows})`);
    console.log(`activity model (atoms and view): median ${median(model).toFixed(2)} ms, p90 ${p90(model).toFixed(2)} ms`);
    console.log(`repaint after a kind is ticked or unticked (model, 160 rows drawn, morph, layout): median`
      + ` ${median(changed).toFixed(2)} ms, p90 ${p90(changed).toFixed(2)} ms (budget ${BUDGET_MS} ms)`);
    console.log(`Records tab repaint with the Journal, nothing changed: median ${median(paint).toFixed(2)} ms, p90 ${p90(paint).toFixed(2)} ms`
      + ` (budget ${BUDGET_MS} ms); floor, Journal folded: median ${median(floor).toFixed(2)} ms, p90 ${p90(floor).toFixed(2)} ms`);
    if (profile) {
      console.log('most time of their own during the kind repaints:');
      for (const [name, ms] of topSelfTimes(profile, 25)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${name}`);
    }
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
