#!/usr/bin/env node
// The app tick over 200 orviks, on the page model in jsdom, run by hand:
//
//   node bench/skill_updates_tick_bench.mjs [-n minutes] [<checkout>]
//
// A stand-in shell answers every orvik's skill updates (three rows each)
// and its team template inbox (two offers) at once. The page's own tick
// runs once a second of a clock the bench moves, on the Chats view, with
// the skill update and team template loaders installed as the entry module
// installs them. Printed: the tick's own time (median, p90, worst; the
// answers are handled between ticks and not counted), the two loaders
// alone (their worst is the tick that starts 200 reads), and the
// desktop_skill_updates calls in each minute, which may be at most one per
// orvik.
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { median, p90, parseArgs, sized } from './page_bench_kit.mjs';

const ORVIKS = sized(200, 20);

async function main() {
  const { rounds: minutes, root } = parseArgs(process.argv.slice(2), 10);
  const web = path.join(root, 'web');
  const require = createRequire(path.join(web, 'package.json'));
  const { JSDOM } = require('jsdom');
  const dom = new JSDOM('<!DOCTYPE html><html><body><div id="app"></div></body></html>', { url: 'https://page.test/' });
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  globalThis.localStorage = dom.window.localStorage;

  const calls = [];
  let now = 1_800_000_000_000;
  const rows = (orvikId) => Array.from({ length: 3 }, (_, i) => ({ update_id: `${orvikId}-u${i}`, contact_id: `c${i}`,
    from: 'Ana', skill_name: 'notes', status: i ? 'clean_auto_installed' : 'held_needs_decision', inspectable: true }));
  dom.window.QuillmereShell = {
    core: {
      invoke(command, args) {
        calls.push({ command, at: now });
        if (command === 'desktop_skill_updates') {
          return Promise.resolve({ orvik_id: args.orvikId, count: 3, held_count: 1, updates: rows(args.orvikId) });
        }
        if (command === 'desktop_team_template_inbox') {
          return Promise.resolve({ items: [{ import_id: 'i1', source_contact_id: 'c0', state: 'quarantined' },
            { import_id: 'i2', state: 'accepted' }] });
        }
        return Promise.reject(new Error('Not answered in this bench.'));
      },
    },
    event: { listen: async () => () => {} },
  };

  const load = (file) => import(pathToFileURL(path.join(web, 'src', file)).href);
  const { state } = await load('core/app-state.js');
  const { appTick, dispatchHooks } = await load('frame/dispatch.js');
  const { eventCardHooks } = await load('frame/conversation-pieces.js');
  const { installSkillUpdates } = await load('roster/skill-updates.js');
  const { installTeamTemplates } = await load('roster/team-templates.js');
  state.projection = { roster: Array.from({ length: ORVIKS }, (_, i) => ({ orvik_id: `orvik-${i + 1}`,
    display_name: `Teammate ${i + 1}`, status: 'on' })) };
  state.view = 'chats';
  dispatchHooks.tickLoaders.length = 0;
  const clock = () => now;
  installTeamTemplates({ dispatchHooks, render: () => {}, now: clock, eventCardHooks, subscribeKeepalive: () => {} });
  installSkillUpdates({ dispatchHooks, render: () => {}, now: clock, eventCardHooks });

  const ticks = [];
  const loaders = [];
  const start = now;
  for (let second = 0; second < minutes * 60; second += 1) {
    // The loaders first, alone (this is where the reads start), then the
    // whole tick, whose loaders then find every orvik loading or fresh.
    let begin = performance.now();
    for (const loader of dispatchHooks.tickLoaders) loader(now);
    loaders.push(performance.now() - begin);
    begin = performance.now();
    appTick(now);
    ticks.push(performance.now() - begin);
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
    await new Promise((resolve) => setImmediate(resolve));
    now += 1_000;
  }
  const perMinute = Array.from({ length: minutes }, (_, minute) => calls.filter((call) => call.command === 'desktop_skill_updates'
    && call.at >= start + minute * 60_000 && call.at < start + (minute + 1) * 60_000).length);
  const inboxes = calls.filter((call) => call.command === 'desktop_team_template_inbox').length;
  console.log(`app tick, ${ORVIKS} orviks: median ${median(ticks).toFixed(3)} ms, p90 ${p90(ticks).toFixed(3)} ms,`
    + ` worst ${Math.max(...ticks).toFixed(3)} ms over ${ticks.length} ticks;`
    + ` the loaders alone: median ${median(loaders).toFixed(3)} ms, p90 ${p90(loaders).toFixed(3)} ms,`
    + ` worst ${Math.max(...loaders).toFixed(3)} ms`);
  console.log(`desktop_skill_updates calls per minute: ${perMinute.join(', ')} (at most ${ORVIKS});`
    + ` team template inbox reads: ${inboxes} in all`);
  if (perMinute.some((count) => count > ORVIKS)) {
    console.error('more than one skill update read per orvik in a minute');
    process.exit(1);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
