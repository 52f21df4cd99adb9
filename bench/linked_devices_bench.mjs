#!/usr/bin/env node
// Settings › Linked devices with 500 phones in headless Chromium, run by hand:
//
//   node bench/linked_devices_bench.mjs [-n rounds] [<checkout>]
//
// The checkout's web/ folder is served from a local port; a stand-in shell
// answers one orvik and a phone list of 500 phones (450 active, 50
// unlinked; every tenth active one offline with its repair word), and turns
// every other command down. With the filter bar on screen and 50 phones
// selected, each round times one whole paint of the page (the rows' model,
// the panel's HTML and the morph into the page, then a forced layout) on
// the page's clock: once with nothing changed, once after one phone's
// presence changed in the list the page holds. Beside them, the floor: the
// same panel's whole HTML (every row drawn) put into an element by
// innerHTML, with a forced layout of the page. Printed: medians and p90 in ms against a
// budget of 16 ms per paint.
import { median, openPastFirstRun, p90, parseArgs, timedRounds, withBenchPage } from './page_bench_kit.mjs';

const PHONES = 500;
const SELECTED = 50;
const BUDGET_MS = 16;

function shellStandIn(count) {
  const now = Math.floor(Date.now() / 1000);
  const devices = Array.from({ length: count }, (_, i) => {
    const id = `phone-${String(i + 1).padStart(3, '0')}`;
    if (i >= count - 50) return { id, name: `Old phone ${i + 1}`, status: 'revoked', revoked_at: now - i * 60 };
    const offline = i % 10 === 9;
    return { id, name: `Phone ${i + 1}`, status: 'active', presence: offline ? 'offline' : 'online',
      recovery_action: offline ? 'reconnect' : 'none', last_seen_at: now - i * 30, last_heard_secs_ago: i * 30,
      coverage: { projection_version: 1, targets: [{ orvik_id: 'o1', state: 'applied' }] } };
  });
  const answers = {
    desktop_projection_snapshot: { roster: [{ orvik_id: 'o1', display_name: 'Ada', codename: 'Ada', status: 'online' }],
      default_orvik: 'o1', errors: [] },
    desktop_create_default_orvik: { status: 'has_orviks' },
    desktop_owner_device_list: { data: { devices, pairing_requests: [], audit: { total: 0, recent: [] } } },
    desktop_system_status: { data: { relay_authenticated: true, delivery_route_stalled: false } },
    desktop_owner_device_reconcile_jobs: { data: { jobs: [], incomplete: false, unavailable_count: 0 } },
  };
  window.QuillmereShell = {
    core: {
      invoke: (command) => (command in answers ? Promise.resolve(structuredClone(answers[command]))
        : Promise.reject(new Error('Not answered in this bench.'))),
    },
    event: { listen: async () => () => {} },
  };
}

async function installBench(selected) {
  const { state, render } = await import('/src/main.js');
  const { activateShellView } = await import('/src/frame/navigation.js');
  const { ownerDevicePanelMarkup } = await import('/src/devices/owner-device-panel.js');
  activateShellView('systems');
  state.systemsGroup = 'pair';
  render();
  const deadline = performance.now() + 20000;
  while (!(state.ownerDevices?.loaded && !state.ownerDevices.loading && state.ownerDeviceTeamSync?.loaded)) {
    if (performance.now() > deadline) throw new Error('the phone list never landed');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  state.ownerDevices.selectedIds = state.ownerDevices.payload.devices.slice(0, selected).map((row) => row.id);
  render();
  const timed = (step) => {
    const start = performance.now();
    step();
    void document.body.offsetHeight;
    return performance.now() - start;
  };
  let flip = 0;
  window.benchSteps = {
    shown: () => ({ rows: document.querySelectorAll('.owner-device-row').length,
      filter: Boolean(document.querySelector('[data-owner-device-find]')),
      selected: document.querySelectorAll('[data-owner-device-select]:checked').length }),
    paint: () => timed(() => render()),
    changedPaint: () => {
      flip += 1;
      const phone = state.ownerDevices.payload.devices[1];
      phone.presence = flip % 2 ? 'offline' : 'online';
      return timed(() => render());
    },
    markup: () => { const start = performance.now(); ownerDevicePanelMarkup(); return performance.now() - start; },
    floor: () => {
      // The panel's whole HTML as the paint left it, every row in place.
      const html = document.querySelector('.owner-device-panel').outerHTML;
      const holder = document.createElement('div');
      return timed(() => { holder.innerHTML = html; document.body.appendChild(holder); void holder.offsetHeight; holder.remove(); });
    },
  };
}

async function main() {
  const { rounds, root } = parseArgs(process.argv.slice(2));
  await withBenchPage(root, 'linked-devices-bench-', async (page, server) => {
    page.on('pageerror', (error) => console.error('page error:', error.message));
    await openPastFirstRun(page, server, shellStandIn, PHONES);
    await page.waitForFunction(() => document.getElementById('app')?.dataset.boot === 'ready', null, { timeout: 30000 });
    await page.evaluate(installBench, SELECTED);
    const shown = await page.evaluate(() => window.benchSteps.shown());
    if (shown.rows < PHONES - 50 || !shown.filter || shown.selected !== SELECTED) {
      throw new Error(`the panel drew ${JSON.stringify(shown)}`);
    }
    const paints = await timedRounds(rounds, () => page.evaluate(() => window.benchSteps.paint()));
    const changed = await timedRounds(rounds, () => page.evaluate(() => window.benchSteps.changedPaint()));
    const floor = await timedRounds(rounds, () => page.evaluate(() => window.benchSteps.floor()));
    const markup = await timedRounds(rounds, () => page.evaluate(() => window.benchSteps.markup()));
    const line = (what, list) => `${what}: median ${median(list).toFixed(2)} ms, p90 ${p90(list).toFixed(2)} ms`;
    console.log(`Linked devices, ${PHONES} phones, filter bar, ${SELECTED} selected (${rounds} rounds; budget ${BUDGET_MS} ms)`);
    console.log(line('  paint, nothing changed', paints));
    console.log(line('  paint, one phone changed', changed));
    console.log(line('  of which the panel\'s model and HTML', markup));
    console.log(line('  floor, the same HTML by innerHTML', floor));
  });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
