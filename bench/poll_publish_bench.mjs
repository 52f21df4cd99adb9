#!/usr/bin/env node
// The data store's work on each poll of a large team, in node, run by hand:
//
//   node bench/poll_publish_bench.mjs [-n rounds] [<checkout> ...]
//
// Each checkout's data store (web/src/core/projection-store.js, one checkout
// after the other in the same run; this one by default) reads snapshots of
// 2,000 orviks, each row as a daemon writes it (bindings, deploy intents, a
// journal line and other nested fields), one row changed from one answer to
// the next. Each answer is parsed from its text inside the read, as a poll's
// answer arrives. Timed, each round: the refresh (the parse, whatever the
// store does with the new snapshot, and its check of whether anything a
// screen shows changed) with nothing listening; its floor, the answer's
// parse alone. Printed: medians and p90 in ms, and the machine's load.
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { median, p90 } from './page_bench_kit.mjs';

const ORVIKS = 2000;
const WARMUP = 5;

const row = (i, role) => ({ orvik_id: `orvik-${i}`, display_name: `Teammate ${i}`, quillmere_id: `Q${i}`, role,
  status: i % 3 ? 'off' : 'on', last_activity_ms: 1_700_000_000_000 - i * 60_000, archived: false, division: 'Ops',
  focus: 'Plans the week', card_version: 3, unread_count: i % 5, live_binding_count: 1, storage_bytes: 1234 + i,
  daemon_version: '1.2.3',
  bindings: [{ binding_id: `b${i}`, state: 'active', live: true, host_program: 'App', host_identity_disputed: false,
    retired: false }],
  deploy_intents: [{ created_at: 1_700_000_000_000, ttl_secs: 1800 }], last_journal: { summary: 'Filed the report', at: 5 },
  boundary_state: { mode: 'open', rules: [1, 2, 3] }, duty: { on: i % 3 === 0, since: 7 } });

// Answers in which one row after another has a new role.
function answers(count) {
  return Array.from({ length: count }, (_, turn) => JSON.stringify({ default_orvik: 'orvik-0', errors: [],
    roster: Array.from({ length: ORVIKS }, (_, i) => row(i, i === turn ? `Changed role ${turn}` : 'Helps with everyday work.')) }));
}

async function measure(root, rounds) {
  // The store asks nothing of the shell here: every read is its own loader.
  globalThis.window = { QuillmereShell: { core: { invoke: () => new Promise(() => {}) } } };
  const module = pathToFileURL(path.join(root, 'web', 'src', 'core', 'projection-store.js')).href;
  const { createProjectionStore } = await import(module);
  const texts = answers(rounds + WARMUP + 1);
  let next = 0;
  let published = 0;
  const store = createProjectionStore({ snapshotLoader: async () => JSON.parse(texts[next++]),
    eventSubscriber: () => () => {}, onChange: () => { published += 1; } });
  const polls = [];
  const parses = [];
  try {
    for (let round = 0; round < rounds + WARMUP; round += 1) {
      const text = texts[next];
      const start = performance.now();
      await store.refresh();
      const ms = performance.now() - start;
      const parseStart = performance.now();
      JSON.parse(text);
      const parse = performance.now() - parseStart;
      if (round < WARMUP) continue;
      polls.push(ms);
      parses.push(parse);
    }
  } finally {
    store.stop();
  }
  if (published !== rounds + WARMUP) throw new Error(`${published} publications for ${rounds + WARMUP} changed snapshots`);
  console.log(`${root}: one poll of ${ORVIKS} orviks, one row changed: median ${median(polls).toFixed(2)} ms,`
    + ` p90 ${p90(polls).toFixed(2)} ms; its parse alone ${median(parses).toFixed(2)} ms`
    + ` (${(median(polls) / median(parses)).toFixed(2)}x)`);
}

async function main() {
  const args = process.argv.slice(2);
  let rounds = 30;
  const roots = [];
  for (let i = 0; i < args.length; i += 1) {
    if (args[i] === '-n') rounds = Number(args[(i += 1)]);
    else roots.push(path.resolve(args[i]));
  }
  if (!roots.length) roots.push(path.resolve(path.dirname(new URL(import.meta.url).pathname), '..'));
  console.log(`load average at start: ${os.loadavg().map((n) => n.toFixed(2)).join(' ')} (${os.cpus().length} cores)`);
  for (const root of roots) await measure(root, rounds);
  console.log(`load average at end: ${os.loadavg().map((n) => n.toFixed(2)).join(' ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
