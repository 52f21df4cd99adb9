#!/usr/bin/env node
// An orvik's AI sessions on its Profile in headless Chromium, run by hand:
//
//   node bench/session_records_bench.mjs [-n rounds] [--profile] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers one orvik whose session details hold 1,000 sessions of history
// and 200 live seats, and whose recording reading holds a figure. Timed on
// the page's clock, each a whole repaint (markup, morph and a forced layout)
// with nothing changed:
//   - the Overview with the Readiness card's 200 live rows, its Session
//     details fold closed;
//   - the same with the fold open on the 1,000 rows of session history;
//   - the Records tab's Activity records section;
// beside the floor: the Overview with the Readiness card folded. Printed:
// medians and p90 in ms; the budget is 16 ms each. With `--profile` the
// fold's repaints run under the sampling profiler and the functions with the
// most time of their own are printed.
import { median, openPastFirstRun, p90, parseArgs, sized, timedRounds, topSelfTimes, withBenchPage } from './page_bench_kit.mjs';

const SESSIONS = sized(1000, 50);
const SEATS = sized(200, 10);
const BUDGET_MS = 16;

function shellStandIn({ sessions, seats }) {
  const now = Date.now();
  const hex = (n) => n.toString(16).toUpperCase().padStart(8, '0');
  const seat = (i) => ({ schema: 'quillmere.readiness_session.v1', status: 'active', orvik_id: 'o1', program_name: 'Codex',
    program_kind: 'named', session_reference: `SESS-${hex(i)}`, connection_reference: `CONN-${hex(i)}`,
    bound_at_ms: now - 600_000, last_active_ms: now - i * 1000, requires_reselection: false, seat_source: 'connect_code',
    connect_code_issuer: 'desktop',
    seat_recovery: { schema: 'quillmere.seat-recovery-row.v1', orvik_id: 'o1', session_reference: `SESS-${hex(i)}`,
      generation: `sr1:${'0'.repeat(32)}`, authority: 'saved_owner', identity_integrity: 'same', directory_instance: 'same',
      selection: 'usable', recovery_route: 'none', reason: 'none', next_step: 'none', identity_disclosure: 'safe_reference_only' } });
  const details = {
    sessions: Array.from({ length: sessions }, (_, i) => ({ session_id: `s${i}`, host_kind: 'codex', host_program: 'Codex',
      host_program_kind: 'named', identity_quality: i % 3 ? 'session' : 'workspace', session_reference: `SESS-${hex(i)}`,
      transcript_path: i % 4 ? `/home/owner/.codex/s${i}.jsonl` : '', transcript_bytes: 1000 + i * 37,
      last_seen_at: Math.floor(now / 1000) - i * 60, workspace_path: `/home/owner/projects/p${i % 20}` })),
    connections: Array.from({ length: seats }, (_, i) => ({ binding_id: `b${i}`, host_id: 'codex', host_program: 'Codex',
      host_program_kind: 'named', identity_level: 'session', exact_session_available: true, session_reference: `SESS-${hex(i)}`,
      connection_reference: `CONN-${hex(i)}`, live: true, connected_at_ms: now - 600_000, last_active_ms: now - i * 1000 })),
    activity_records: [],
    readiness_sessions: Array.from({ length: seats }, (_, i) => seat(i)),
    seat_recovery_read: { schema: 'quillmere.seat-recovery-read.v1', state: 'complete', reason: 'none' },
  };
  const roster = [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', status: 'on' }];
  window.QuillmereShell = {
    core: {
      invoke: (command) => {
        if (command === 'desktop_projection_snapshot') return Promise.resolve({ roster, default_orvik: 'o1', errors: [] });
        if (command === 'desktop_session_details_list') return Promise.resolve({ data: details });
        if (command === 'desktop_session_context_status') {
          return Promise.resolve({ data: { categories: { context: true }, storage_bytes: 52_428_800 } });
        }
        return Promise.reject(new Error('Not answered in this bench.'));
      },
    },
    event: { listen: async () => () => {} },
  };
}

async function installBench() {
  const { state, render } = await import('/src/main.js');
  const { openProfile } = await import('/src/roster/profile-page.js');
  const { openSessionDetails } = await import('/src/sessions/activity-history.js');
  openProfile('o1');
  for (let i = 0; i < 400 && document.querySelectorAll('[data-drive-row]').length === 0; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  window.benchSteps = {
    counts: () => ({ live: document.querySelectorAll('[data-drive-row]').length,
      history: document.querySelectorAll('[data-session-row]').length }),
    paint: () => {
      const start = performance.now();
      render();
      void document.body.offsetHeight;
      return performance.now() - start;
    },
    openFold: async () => {
      openSessionDetails('o1');
      render();
      for (let i = 0; i < 400 && document.querySelectorAll('[data-session-row]').length === 0; i += 1) {
        await new Promise((resolve) => setTimeout(resolve, 25));
        render();
      }
    },
    closeFold: () => {
      state.activity.foldOpen.o1 = false;
      const fold = document.querySelector('details[data-session-details]');
      if (fold) fold.open = false;
      render();
    },
    records: async () => {
      state.prof.tab = 'records';
      render();
      for (let i = 0; i < 400 && !document.querySelector('[data-cv-recswitch]'); i += 1) {
        await new Promise((resolve) => setTimeout(resolve, 25));
        render();
      }
    },
    overview: () => {
      state.prof.tab = 'overview';
      render();
    },
    foldReadiness: (open) => {
      state.prof.secOpen.readiness = open;
      render();
    },
  };
}

async function main() {
  const args = process.argv.slice(2);
  const profiling = args.includes('--profile');
  const { rounds, root } = parseArgs(args.filter((arg) => arg !== '--profile'));
  await withBenchPage(root, 'session-records-bench-', async (page, server) => {
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await openPastFirstRun(page, server, shellStandIn, { sessions: SESSIONS, seats: SEATS });
    await page.waitForFunction(() => document.getElementById('app')?.dataset.boot === 'ready', null, { timeout: 30000 });
    await page.evaluate(installBench);
    const measure = () => timedRounds(rounds, () => page.evaluate(() => window.benchSteps.paint()));
    const line = (name, list) => `${name}: median ${median(list).toFixed(2)} ms, p90 ${p90(list).toFixed(2)} ms`;
    const session = profiling ? await page.context().newCDPSession(page) : null;
    const card = await measure();
    const liveRows = (await page.evaluate(() => window.benchSteps.counts())).live;
    await page.evaluate(() => window.benchSteps.openFold());
    if (session) {
      await session.send('Profiler.enable');
      await session.send('Profiler.setSamplingInterval', { interval: 100 });
      await session.send('Profiler.start');
    }
    const fold = await measure();
    const historyRows = (await page.evaluate(() => window.benchSteps.counts())).history;
    const profile = session ? (await session.send('Profiler.stop')).profile : null;
    await page.evaluate(() => window.benchSteps.closeFold());
    await page.evaluate(() => window.benchSteps.records());
    const records = await measure();
    await page.evaluate(() => window.benchSteps.overview());
    await page.evaluate(() => window.benchSteps.foldReadiness(false));
    const floor = await measure();
    console.log(`live rows drawn: ${liveRows}; session history rows drawn: ${historyRows}`);
    console.log(`${line('Overview repaint, Readiness card with its live rows', card)} (budget ${BUDGET_MS} ms)`);
    console.log(`${line('Overview repaint, Session details open on the history', fold)} (budget ${BUDGET_MS} ms)`);
    console.log(`${line('Records tab repaint with Activity records', records)} (budget ${BUDGET_MS} ms)`);
    console.log(line('floor, Overview with the Readiness card folded', floor));
    if (profile) {
      console.log('most time of their own during the fold\'s repaints:');
      for (const [name, ms] of topSelfTimes(profile, 20)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${name}`);
    }
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
