#!/usr/bin/env node
// The removal panel of Settings › About & updates in headless Chromium, run
// by hand:
//
//   node bench/removal_panel_bench.mjs [-n rounds] [--poll-seconds S] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers the removal commands: a plan of 200 items, a confirmed removal's
// handoff with a deadline two minutes away, and a report that stays at
// "running". Printed:
//   - one whole repaint (markup, morph and a forced layout) of About &
//     updates with the fold open on the 200-item plan, median and p90, beside
//     the floor of the same repaint with a one-item plan; the budget is 16 ms;
//   - a removal followed for S seconds (20 by default): the report probes
//     sent, and the longest main-thread task seen, both as the longest gap
//     between turns of a message-channel ping and by the long-task observer
//     (which names tasks of 50 ms and more only).
import { median, openPastFirstRun, p90, parseArgs, sized, timedRounds, withBenchPage } from './page_bench_kit.mjs';

const ITEMS = sized(200, 20);
const BUDGET_MS = 16;

function shellStandIn({ items }) {
  const digest = 'ab'.repeat(32);
  const generation = '0123456789abcdef0123456789abcdef';
  const path = '/home/owner/.quillmere-desktop-runtime/quillmere-desktop-removal-0123456789abcdef0123456789abcdef/result.json';
  const plan = (count) => ({
    mode: 'remove', plan_digest: digest,
    copy: { remove_button: 'Remove (keeps your data)', remove_heading: 'Remove Quillmere and keep your data?',
      remove_body: 'The app, background service, integrations and skill registrations will be removed.',
      erase_button: 'Erase everything', erase_heading: 'Erase everything?', erase_body: 'Every profile goes.' },
    items: Array.from({ length: count }, (_, i) => ({ label: `Quillmere component file number ${i} with a longer name`,
      path: `/home/owner/.local/share/quillmere/part-${i}`, present: true })),
    before_you_remove: [{ kind: 'runtimes_running', message: 'Two orviks are running and will be stopped.' }],
  });
  window.__removalBench = { items, probes: 0 };
  const running = () => ({ status: 'accepted', state: 'continuing', generation, owner_token: 'f'.repeat(32),
    plan_digest: digest, mutation_admission_locked: true, cancellation_available: true, mode: 'remove', report_path: path,
    deadline_unix_ms: window.__removalBench.deadline,
    message: 'Removal is continuing in the background. Its final report will be saved on this device.' });
  window.QuillmereShell = {
    core: {
      invoke: (command, args) => {
        if (command === 'desktop_projection_snapshot') {
          return Promise.resolve({ roster: [{ orvik_id: 'o1', display_name: 'Pim', codename: 'Pim', status: 'on' }],
            default_orvik: 'o1', errors: [] });
        }
        if (command === 'desktop_uninstall' && args?.dryRun) return Promise.resolve(plan(window.__removalBench.items));
        if (command === 'desktop_uninstall') {
          window.__removalBench.deadline = Date.now() + 120_000;
          return Promise.resolve({ ...running(),
            message: 'Removal has started. Quillmere will close while it continues.' });
        }
        if (command === 'desktop_uninstall_report') {
          window.__removalBench.probes += 1;
          return Promise.resolve(running());
        }
        if (command === 'desktop_uninstall_pending_report') return Promise.resolve({ status: 'none' });
        return Promise.reject(new Error('Not answered in this bench.'));
      },
    },
    event: { listen: async () => () => {} },
  };
}

async function installBench() {
  const { state, render } = await import('/src/main.js');
  const settle = async (done) => {
    for (let i = 0; i < 400 && !done(); i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 25));
      render();
    }
  };
  window.benchSteps = {
    open: async (items) => {
      window.__removalBench.items = items;
      state.view = 'systems';
      state.systemsGroup = 'updates';
      state.uninstall.loadedMode = '';
      render();
      await settle(() => document.querySelectorAll('[data-uninstall-plan] li').length === items);
      document.querySelector('[data-uninstall-fold]').open = true;
      return document.querySelectorAll('[data-uninstall-plan] li').length;
    },
    paint: () => {
      const start = performance.now();
      render();
      void document.body.offsetHeight;
      return performance.now() - start;
    },
    follow: async (seconds, idle = false) => {
      let longestGap = 0;
      let longTasks = 0;
      let longestTask = 0;
      const tasks = [];
      let clickedAt = performance.now();
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          tasks.push([Math.round(entry.startTime - clickedAt), Math.round(entry.duration)]);
          longTasks += 1;
          longestTask = Math.max(longestTask, entry.duration);
        }
      });
      observer.observe({ type: 'longtask', buffered: false });
      const channel = new MessageChannel();
      let last = performance.now();
      let running = true;
      channel.port1.onmessage = () => {
        const now = performance.now();
        longestGap = Math.max(longestGap, now - last);
        last = now;
        if (running) setTimeout(() => channel.port2.postMessage(0), 0);
      };
      channel.port2.postMessage(0);
      if (!idle) {
        document.querySelector('[data-uninstall-open="remove"]').click();
        await settle(() => !document.querySelector('[data-uninstall-apply]')?.disabled);
      }
      const before = window.__removalBench.probes;
      clickedAt = performance.now();
      if (!idle) document.querySelector('[data-uninstall-apply]').click();
      await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
      running = false;
      observer.disconnect();
      return { probes: window.__removalBench.probes - before, longestGap, longTasks, longestTask, tasks,
        line: document.querySelector('[data-uninstall-result]')?.textContent ?? '' };
    },
  };
}

async function main() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--poll-seconds');
  const seconds = at >= 0 ? Number(args[at + 1]) : sized(20, 1);
  const rest = at >= 0 ? args.filter((_, i) => i !== at && i !== at + 1) : args;
  const { rounds, root } = parseArgs(rest);
  await withBenchPage(root, 'removal-panel-bench-', async (page, server) => {
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await openPastFirstRun(page, server, shellStandIn, { items: ITEMS });
    await page.waitForFunction(() => document.getElementById('app')?.dataset.boot === 'ready', null, { timeout: 30000 });
    await page.evaluate(installBench);
    const line = (name, list) => `${name}: median ${median(list).toFixed(2)} ms, p90 ${p90(list).toFixed(2)} ms`;
    const floorItems = await page.evaluate(() => window.benchSteps.open(1));
    const floor = await timedRounds(rounds, () => page.evaluate(() => window.benchSteps.paint()));
    const shown = await page.evaluate((count) => window.benchSteps.open(count), ITEMS);
    const full = await timedRounds(rounds, () => page.evaluate(() => window.benchSteps.paint()));
    console.log(line(`About & updates, removal fold open on ${shown} plan items`, full)
      + (median(full) <= BUDGET_MS ? ' (within 16 ms)' : ' (over the 16 ms budget)'));
    console.log(line(`floor: the same with ${floorItems} plan item`, floor));
    const tasks = (one) => `longest main-thread task ${one.longestGap.toFixed(1)} ms (message-channel gap), `
      + `${one.longTasks} long tasks of 50 ms or more`
      + `${one.longTasks ? ` (ms after the start, ms: ${JSON.stringify(one.tasks)})` : ''}`;
    const idle = await page.evaluate((s) => window.benchSteps.follow(s, true), seconds);
    const follow = await page.evaluate((s) => window.benchSteps.follow(s), seconds);
    console.log(`a removal held at running, followed ${seconds} s: ${follow.probes} report probes `
      + `(one per 250 ms would be ${seconds * 4}); ${tasks(follow)}; line: "${follow.line}"`);
    console.log(`floor: the same page ${seconds} s without a removal: ${tasks(idle)}`);
  });
}

await main();
