// The workspace subscription settling under an open screen, with the main
// module loaded whole in a jsdom document over a fake shell: on Chats the
// open conversation alone is drawn again (the settling's paint builds no
// other part of the screen), and what it leaves is what a whole paint draws;
// on a profile, which shows the workspace in its readiness card, the screen
// is drawn whole. The app tick and the standing poll are mocked intervals,
// so nothing runs by itself.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, mutationsOf } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const SNAPSHOT = { roster: [{ orvik_id: 'a', display_name: 'Ada', status: 'online' }], default_orvik: 'a' };
let connect = null;
// Once set, every other read is left unanswered: no later paint can hide what the settling's paint drew.
let holdReads = false;
const shell = fakeShell((command) => {
  if (command === 'desktop_projection_connect_bot' && connect) return connect.promise;
  if (command === 'desktop_projection_disconnect_bot') return Promise.resolve({ status: 'disconnected' });
  if (holdReads) return new Promise(() => {});
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_owner_line_since': return Promise.resolve({ entries: [] });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;
const { frameHooks, paintingPart, render } = await import('../src/frame/frame.js');

// Each pass the frame ends, as whole or part.
const passes = [];
const endPass = frameHooks.endPass;
frameHooks.endPass = (pass) => {
  passes.push(paintingPart() ? 'part' : 'whole');
  return endPass(pass);
};

const app = document.getElementById('app');
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
const pane = () => document.querySelector('[data-direct-line="a"]');

// Shows `route` with the connect parked, so its first paint draws the workspace starting.
async function openStarting(route) {
  holdReads = false;
  connect = null;
  click(document.querySelector('.nav-item[data-nav="desktop"]'));
  await projectionStore.setWorkspaceSubscription('');
  await settled();
  connect = deferred();
  state.selectedOrvikId = 'a';
  if (route === 'chats') click(document.querySelector('.nav-item[data-nav="chats"]'));
  else {
    state.view = route;
    render();
  }
  assert.equal(state.workspaceSubscription.state, 'connecting');
  // Every read the screen asks for on its first paints is out before the settling.
  await settled();
  holdReads = true;
}

const CASES = [
  { name: 'a start that fails', settle: (gate) => gate.reject(new Error('The service did not start.')),
    shown: () => pane().querySelector('[data-workspace-failure="a"]')?.textContent ?? '', wanted: /did not start/ },
  { name: 'a start that comes up', settle: (gate) => gate.resolve({ status: 'connected' }),
    shown: () => (pane().querySelector('[data-workspace-starting]') ? 'starting' : 'up'), wanted: /^up$/ },
];

for (const { name, settle, shown, wanted } of CASES) {
  test(`on Chats, ${name} repaints the open conversation alone, as a whole paint draws it`, async () => {
    await openStarting('chats');
    assert.ok(pane().querySelector('[data-workspace-starting="a"]'), 'the first paint shows the workspace starting');
    const list = document.querySelector('.list-pane');
    passes.length = 0;
    const gate = connect;
    // A mark on the head, which no paint draws: a paint that drew the pane again takes it away.
    const head = pane().querySelector('header');
    head.setAttribute('data-probe', 'kept');
    // The message area's blocks as they stand: one the settling leaves as it was stays the element it was.
    const blocks = [...pane().querySelector('.convo-scroll').children].map((el) => ({ el, html: el.outerHTML }));
    const changed = [];
    const observer = new window.MutationObserver((records) => changed.push(...records));
    observer.observe(app, { subtree: true, childList: true, attributes: true, characterData: true });
    settle(gate);
    await projectionStore.setWorkspaceSubscription('a');
    changed.push(...observer.takeRecords());
    observer.disconnect();
    assert.deepEqual(passes, ['part'], 'the settling is one paint of a part');
    assert.match(shown(), wanted);
    assert.equal(document.querySelector('.list-pane'), list, 'the list stays the element it was');
    // Only the message area shows the workspace: it is all that is drawn again.
    assert.equal(head.getAttribute('data-probe'), 'kept', 'the head was not drawn again');
    const scroll = pane().querySelector('.convo-scroll');
    assert.ok(changed.length > 0 && changed.every((record) => scroll.contains(record.target)),
      'the paint changed the message area and nothing else');
    const drawn = new Set([...scroll.children].map((el) => el.outerHTML));
    const kept = blocks.filter(({ html }) => drawn.has(html));
    assert.ok(kept.some(({ el }) => el.matches('[data-keyed-list]')), 'the stream is among the blocks that stay');
    for (const { el, html } of kept) {
      assert.ok(el.parentNode === scroll, `a block the settling did not change is not drawn again: ${html.slice(0, 80)}`);
    }
    head.removeAttribute('data-probe');
    passes.length = 0;
    const whole = mutationsOf(app, () => render());
    assert.deepEqual(passes, ['whole']);
    assert.deepEqual(whole.records.map((record) => `${record.type} ${record.target.nodeName}`), [],
      'a whole paint after the part changes nothing');
  });
}

test('on a profile the settling paints the screen whole', async () => {
  await openStarting('rolecard');
  passes.length = 0;
  connect.reject(new Error('The service did not start.'));
  await projectionStore.setWorkspaceSubscription('a');
  assert.deepEqual(passes, ['whole']);
  assert.equal(state.workspaceSubscription.state, 'error');
});
