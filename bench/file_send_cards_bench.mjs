#!/usr/bin/env node
// One contact conversation with 500 saved file send operations, on the
// composer model in jsdom, run by hand:
//
//   node bench/file_send_cards_bench.mjs [-n rounds] [<checkout>]
//
// The saved index sits in the window's local storage as a restart leaves it.
// Each round settles one status answer (the answer is already there, so
// what is timed is the settle itself with its rewrite of the whole index)
// and draws the conversation's cards with renderFileSendCards as the page
// does, its byte format and card drawer included. Printed: the median, p90
// and worst of both, against a budget of 20 ms each.
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { median, p90, parseArgs, sized, smoke } from './page_bench_kit.mjs';

const ENTRIES = sized(500, 20);
const BUDGET_MS = 20;
const STATUSES = ['owner_deferred', 'streaming', 'resource_wait', 'completed', 'failed', 'queued', 'offered', 'not_found'];

async function main() {
  const { rounds, root } = parseArgs(process.argv.slice(2), 60);
  const web = path.join(root, 'web');
  const require = createRequire(path.join(web, 'package.json'));
  const { JSDOM } = require('jsdom');
  const dom = new JSDOM('<!DOCTYPE html><html><body></body></html>', { url: 'https://page.test/' });
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;

  const src = (file) => import(pathToFileURL(path.join(web, 'src', file)).href);
  const cost = {
    ...(await src('conversations/file-send-composer.js')),
    ...(await src('conversations/file-send-cards.js')),
  };
  const { formatBytes } = await src('core/app-state.js');
  const { fileSendCardBubble } = await src('conversations/file-send-install.js');

  const storage = dom.window.localStorage;
  storage.setItem(cost.FILE_COMPOSE_STORAGE_KEY, JSON.stringify(Array.from({ length: ENTRIES }, (_, i) => ({
    operationId: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, orvikId: 'o1', targetKind: 'contact',
    targetId: 'c1', targetName: 'Ana', fileName: `quarterly report ${i}.pdf`, saved: true }))));

  const answerOf = (operationId, i) => ({
    operation_id: operationId, status: STATUSES[i % STATUSES.length], transfer_id: i % 3 ? `t${i}` : null, fanout_id: null,
    requires_explicit_retry: i % 5 === 0, reason_code: i % 7 === 0 ? 'file_class_capacity' : null, retry_after_ms: null,
    message: i % 4 ? '' : 'The daemon keeps this send.',
    send_quota: { net_bytes_per_copy: 1_000_000 + i, legs_total: 1, legs_charged: i % 2, charged_bytes: (1_000_000 + i) * (i % 2),
      path: i % 2 ? 'official' : 'direct', wait: null, resets_at_unix_secs: null, completed: false, via_home: null,
      completed_without_charge: false },
  });
  let index = 0;
  const composer = cost.createFileSendComposer({
    storage,
    api: { status: (args) => Promise.resolve(answerOf(args.operationId, index)) },
    setTimer: () => 0,
  });
  if (composer.entries.size !== ENTRIES) throw new Error(`restored ${composer.entries.size} entries`);
  const ids = [...composer.entries.keys()];
  // Every card read once, so the drawing has the answers a conversation shows.
  for (index = 0; index < ENTRIES; index += 1) await composer.act(ids[index], 'check');

  const target = cost.fileSendTarget('o1', 'contact', 'c1');
  const linked = new Set(Array.from({ length: ENTRIES }, (_, i) => `t${i}`).filter((_, i) => i % 2));
  const draw = () => cost.renderFileSendCards(composer, target, { format: formatBytes, linked, canSend: true,
    fileCard: fileSendCardBubble, formatTime: String });

  const settles = [];
  const paints = [];
  let drawn = 0;
  for (let round = 0; round < rounds; round += 1) {
    index = round % ENTRIES;
    const started = performance.now();
    await composer.act(ids[index], 'check');
    settles.push(performance.now() - started);
    const paintStart = performance.now();
    drawn = draw().length;
    paints.push(performance.now() - paintStart);
  }
  const saved = JSON.parse(storage.getItem(cost.FILE_COMPOSE_STORAGE_KEY));
  if (saved.length !== ENTRIES) throw new Error(`index holds ${saved.length} records`);
  const line = (label, list) => `${label}: median ${median(list).toFixed(2)} ms, p90 ${p90(list).toFixed(2)} ms, `
    + `worst ${Math.max(...list).toFixed(2)} ms (budget ${BUDGET_MS} ms)`;
  console.log(`${ENTRIES} saved operations in one conversation, ${rounds} rounds, ${drawn} characters of cards`);
  console.log(line('settle with index rewrite', settles));
  console.log(line('renderFileSendCards', paints));
  const over = [median(settles), median(paints)].some((value) => value > BUDGET_MS);
  process.exitCode = over && !smoke ? 1 : 0;
}

await main();
