// The Direct line's header as the page wires it: whether a chat of the
// orvik can be reached now, from the store's task candidates and the app
// each candidate's roster binding names, and the one app the active
// bindings name.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './frame-harness.js';

let state;
let install;
let pane;
let candidates;

before(async () => {
  installDom();
  ({ state } = await import('../src/core/app-state.js'));
  install = await import('../src/focus/direct-line-install.js');
  pane = await import('../src/focus/direct-line-pane.js');
  install.installDirectLinePane({ store: { getTaskCandidates: () => candidates, getTaskObservation: () => null },
    render: () => {}, doc: document });
});

const binding = (fields) => ({ state: 'active', retired: false, host_program_kind: 'named', host_program: 'Codex',
  connection_reference: 'CONN-1', host_id: 'h1', ...fields });
const candidate = (receiver, fields = {}) => ({ state: 'active', retired: false, host_identity_disputed: false,
  connection_reference: 'CONN-1', host_id: 'h1', receiver: { state: receiver }, ...fields });

beforeEach(() => {
  state.projection = { roster: [] };
  state.now = Date.now();
  candidates = undefined;
});

function head(bot) {
  document.body.innerHTML = pane.directLineHead(bot, 0);
  const sub = document.querySelector('.ux7-head-sub');
  return { sub: sub.textContent, status: sub.getAttribute('data-direct-status'),
    reach: sub.getAttribute('data-direct-reachability') };
}

test('the header says whether a chat of the orvik picks up tasks now, in the words of its app', () => {
  const bot = { orvik_id: 'o1', codename: 'Pim', status: 'online', bindings: [binding()] };
  const cases = [
    { name: 'a chat receiving', candidates: [candidate('connected')], status: 'connected', reach: 'reachable',
      sub: /· works in your Codex chat$/ },
    { name: 'a chat that is offline', candidates: [candidate('offline')], status: 'connected', reach: 'offline',
      sub: /· Codex isn't running this conversation right now\. New tasks wait here until you open it again\.$/ },
    { name: 'a candidate of another connection', candidates: [candidate('offline', { connection_reference: 'CONN-2' })],
      status: 'connected', reach: 'offline', sub: /· Its app isn't running this conversation right now\./ },
    { name: 'no candidates read', candidates: undefined, status: 'connected', reach: null, sub: /· works in your Codex chat$/ },
  ];
  for (const c of cases) {
    candidates = c.candidates;
    const drawn = head(bot);
    assert.match(drawn.sub, c.sub, c.name);
    assert.equal(drawn.status, c.status, c.name);
    assert.equal(drawn.reach, c.reach, c.name);
  }
  // The binding store unreadable: nothing is told of reach.
  candidates = [candidate('connected')];
  state.projection.binding_store_state = 'unavailable';
  assert.equal(install.directLineReachability(bot), null);
});

test('the app is named only when the active bindings name exactly one', () => {
  const cases = [
    [[binding()], 'Codex'],
    [[binding(), binding({ host_program: ' Codex ' })], 'Codex'],
    [[binding(), binding({ host_program: 'Zed' })], ''],
    [[binding(), binding({ host_program: 'Zed', retired: true }), binding({ host_program: 'Zed', state: 'ended' })], 'Codex'],
    [[binding({ host_program_kind: 'unknown' })], ''],
    [[binding({ host_program: '  ' })], ''],
    [[], ''],
  ];
  for (const [bindings, name] of cases) assert.equal(install.directLineAppName({ bindings }), name, JSON.stringify(bindings));
});

test("the line's newest record is its newest note, the later of equal times; nothing without notes", () => {
  const bot = { orvik_id: 'o1', codename: 'Pim' };
  state.ownerLines = { o1: [] };
  assert.equal(install.lastDirectLineNote(bot), undefined);
  const notes = [{ id: 1, created_at: 10, body: 'first' }, { id: 2, created_at: 30, body: 'newest' },
    { id: 3, created_at: 20, body: 'between' }, { id: 4, created_at: 30, body: 'newest, listed later' }];
  state.ownerLines = { o1: notes };
  assert.equal(install.lastDirectLineNote(bot), notes[3]);
  assert.equal(install.directLineLatest(bot).snippet, 'newest, listed later');
});
