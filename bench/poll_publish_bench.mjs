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
// parse alone. Then the owner-line copy of one orvik: a line of 10,000 notes
// read in, then each round one note changed in place and read again. Timed:
// the forced sync in the store (the merge, the line's rows put in order, the
// publication with its check of what changed); its floor, the same sync with
// a publication that does nothing. Printed: medians and p90 in ms, and the
// machine's load.
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { median, p90, sized } from './page_bench_kit.mjs';

const ORVIKS = sized(2000, 100);
const LINE_NOTES = sized(10_000, 500);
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

const note = (i, body) => ({ note_id: `n${i}`, created_at: 1_700_000_000 + i * 30, direction: i % 2 ? 'report' : 'order',
  origin: i % 2 ? '' : 'owner', body, delivered_at: i % 2 ? null : 1_700_000_000 + i * 30 + 5,
  owner_state: i % 2 ? null : { contract_version: 2, state: 'replied', since: 1_700_000_000 + i * 30 + 9 } });

// A daemon whose line changes one note at a time: the whole line on the
// first read, then the changed note alone, then nothing new.
function lineDaemon() {
  let waiting = Array.from({ length: LINE_NOTES }, (_, i) => note(i, `Note ${i}: what changed this week.`));
  return {
    change(round) {
      waiting = [note((round * 37) % LINE_NOTES, `Changed in round ${round}.`)];
    },
    loader: async () => {
      const notes = waiting;
      waiting = [];
      return JSON.parse(JSON.stringify({ notes, max_created_at: 0 }));
    },
  };
}

async function measureOwnerLine(root, rounds) {
  globalThis.window = { QuillmereShell: { core: { invoke: () => new Promise(() => {}) } } };
  const src = path.join(root, 'web', 'src', 'core');
  const { createProjectionStore } = await import(pathToFileURL(path.join(src, 'projection-store.js')).href);
  const { createOwnerLineSync } = await import(pathToFileURL(path.join(src, 'owner-line-sync.js')).href);
  const daemon = lineDaemon();
  let published = 0;
  const store = createProjectionStore({ snapshotLoader: () => new Promise(() => {}), eventSubscriber: () => () => {},
    onChange: () => { published += 1; }, ownerLineLoader: daemon.loader, taskProjectionLoader: async () => null });
  const bare = lineDaemon();
  const sync = createOwnerLineSync({ ownerLines: new Map(), ownerLineErrors: new Map(), publish: () => {},
    ownerLineLoader: bare.loader, taskProjectionLoader: async () => null });
  // The two in turns, round by round, so a machine growing busier weighs on both alike.
  const timed = async (load) => {
    const start = performance.now();
    await load({ force: true });
    return performance.now() - start;
  };
  const inStore = [];
  const floor = [];
  const beyond = [];
  try {
    await store.loadOwnerLine('o1', { force: true });
    await sync.loadOwnerLine('o1', { force: true });
    for (let round = 0; round < rounds + WARMUP; round += 1) {
      daemon.change(round);
      bare.change(round);
      const one = await timed((opts) => store.loadOwnerLine('o1', opts));
      const bareOne = await timed((opts) => sync.loadOwnerLine('o1', opts));
      if (round < WARMUP) continue;
      inStore.push(one);
      floor.push(bareOne);
      beyond.push(one - bareOne);
    }
  } finally {
    store.stop();
  }
  if (published !== rounds + WARMUP + 1) throw new Error(`${published} publications for ${rounds + WARMUP + 1} changes`);
  console.log(`${root}: one owner-line sync of a ${LINE_NOTES}-note line, one note changed, published:`
    + ` median ${median(inStore).toFixed(2)} ms, p90 ${p90(inStore).toFixed(2)} ms; the same sync publishing nothing`
    + ` ${median(floor).toFixed(2)} ms; the store beyond the sync, round by round: median ${median(beyond).toFixed(2)} ms`);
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
  for (const root of roots) await measureOwnerLine(root, rounds);
  console.log(`load average at end: ${os.loadavg().map((n) => n.toFixed(2)).join(' ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
