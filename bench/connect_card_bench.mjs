#!/usr/bin/env node
// One repaint of Settings › AI apps with the connect card open over 50 AI-app
// rows, in headless Chromium, run by hand:
//
//   node bench/connect_card_bench.mjs [-n rounds] [<checkout>]
//
// The checkout's web/ folder is served from a local port with a stand-in
// shell that answers the roster, the 50 rows, a minted code and its status.
// Each round is the page's own render (the card's view, steps and the whole
// connection message rebuilt, the preview fold open) and a forced layout.
// Beside it, the floor: the same screen repainted while no orvik is chosen,
// so the card draws its Choose step and the same 50 rows but builds no
// message. Printed: median and p90 in ms against a budget of 16 ms.
import { median, openPastFirstRun, p90, parseArgs, withBenchPage } from './page_bench_kit.mjs';

const ROWS = 50;
const BUDGET_MS = 16;

function shellStandIn(rowCount) {
  const roster = [{ orvik_id: 'ada', display_name: 'Ada', status: 'on', quillmere_id: 'ABCDEFGHJKMNPQRS' },
    { orvik_id: 'bo', display_name: 'Bo', status: 'on' }];
  const rows = Array.from({ length: rowCount }, (_, i) => ({ host: `app-${i}`, host_name: `App ${i}`,
    stage: i % 3 ? 'configured' : 'connected_now', detected: true, next_action_kind: 'none' }));
  const answers = {
    desktop_projection_snapshot: () => ({ roster, errors: [] }),
    desktop_host_integrations: () => rows,
    desktop_connect_code_create: () => ({ connect_code_id: 'cc1', code: 'QMABCDEFGH', expires_at_ms: Date.now() + 600_000 }),
    desktop_connect_code_status: (args) => ({ connect_code_id: 'cc1', orvik_id: args.orvikId, state: 'issued' }),
    desktop_seat_rules_list: (args) => ({ orvik_id: args.orvikId, rules: [], known_apps: ['codex', 'claude', 'cursor'] }),
    desktop_launch_apps_list: (args) => ({ orvik_id: args.orvikId, copy_text: 'x', apps: [] }),
    desktop_agentd_entrypoint: () => ({ schema: 'quillmere.desktop-agentd-entrypoint.v1', shell_kind: 'posix',
      agentd: { path: '/home/o/.local/bin/quillmere-agentd', state: 'verified' } }),
  };
  window.QuillmereShell = {
    core: {
      invoke: (command, args) => (answers[command] ? Promise.resolve(answers[command](args ?? {}))
        : Promise.reject(new Error('Not answered in this bench.'))),
    },
    event: { listen: async () => () => {} },
  };
}

async function run({ rounds }) {
  const { state, render } = await import('/src/main.js');
  const wait = async (condition) => {
    for (let i = 0; i < 400 && !condition(); i += 1) await new Promise((resolve) => setTimeout(resolve, 25));
    if (!condition()) throw new Error('the card did not settle');
  };
  state.view = 'systems';
  state.systemsGroup = 'connect';
  render();
  await wait(() => document.querySelector('[data-connect-seat="ada"]'));
  document.querySelector('[data-connect-seat="ada"]').click();
  await wait(() => state.hostIntegrations?.loaded && document.querySelector('[data-connect-card="ready"]'));
  state.chats.connect.ada.showMessage = true;
  render();
  const timed = () => {
    const start = performance.now();
    render();
    void document.body.offsetHeight;
    return performance.now() - start;
  };
  const { connectYourAgentMarkup } = await import('/src/sessions/connect-card.js');
  const markupOnly = [];
  const card = [];
  const floor = [];
  for (let round = 0; round < rounds + 3; round += 1) {
    // A note typed between paints: the message is built afresh either way.
    state.chats.connect.ada.note = `round ${round}`;
    const start = performance.now();
    connectYourAgentMarkup();
    const built = performance.now() - start;
    const whole = timed();
    state.connectSeatOrvikId = '';
    const bare = timed();
    state.connectSeatOrvikId = 'ada';
    if (round >= 3) {
      card.push(whole);
      markupOnly.push(built);
      floor.push(bare);
    }
  }
  render();
  return { card, floor, markupOnly, rows: document.querySelectorAll('[data-host-row]').length,
    preview: document.querySelector('[data-connect-preview]')?.textContent.split('\n').length ?? 0 };
}

async function main() {
  const { rounds, root } = parseArgs(process.argv.slice(2));
  await withBenchPage(root, 'connect-card-bench-', async (page, server) => {
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await openPastFirstRun(page, server, shellStandIn, ROWS);
    const result = await page.evaluate(run, { rounds });
    console.log(`Settings › AI apps, card open over ${result.rows} AI-app rows (preview of ${result.preview} lines): median`
      + ` ${median(result.card).toFixed(2)} ms, p90 ${p90(result.card).toFixed(2)} ms (${result.card.length} rounds;`
      + ` budget ${BUDGET_MS} ms); floor, no orvik chosen: median ${median(result.floor).toFixed(2)} ms,`
      + ` p90 ${p90(result.floor).toFixed(2)} ms; the card's markup alone median ${median(result.markupOnly).toFixed(2)} ms`);
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
