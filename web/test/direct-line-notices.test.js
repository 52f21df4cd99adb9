// The Direct line's notices with the main module loaded whole in jsdom over
// a fake shell: a failed owner-line read folds into one notice once the
// orvik's service is measured stopped, the status line shows its first
// notice with "N more", connection receipts join the timeline, a start that
// outlasts its minute turns into a card, and an orvik whose workspace is
// gone gets the missing-workspace card with its Archive.
import { test, mock, after } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, until } from './frame-harness.js';

mock.timers.enable({ apis: ['setInterval'] });

const SNAPSHOT = {
  roster: [
    { orvik_id: 'a', display_name: 'Ada', codename: 'Ada', status: 'online' },
    { orvik_id: 'b', display_name: 'Bo', codename: 'Bo', status: 'online' },
    { orvik_id: 'c', display_name: 'Cy', codename: 'Cy', status: 'online', workspace_missing: true },
  ],
  default_orvik: 'a',
};
let readings = {};
let sinceAnswer = () => Promise.reject(new Error('The owner line could not be read.'));
const connects = [];
const invites = {};
const shell = fakeShell((command, args) => {
  switch (command) {
    case 'desktop_projection_snapshot': return Promise.resolve(structuredClone(SNAPSHOT));
    case 'desktop_create_default_orvik': return Promise.resolve({ status: 'has_orviks' });
    case 'desktop_owner_line_since': return sinceAnswer(args);
    case 'desktop_owner_line_pending': return Promise.resolve({ data: { count: 0, tasks: [] } });
    case 'desktop_projection_field_office': return Promise.resolve({ history: [] });
    case 'desktop_daemon_liveness_batch':
      return Promise.resolve({ results: Object.fromEntries(Object.entries(readings).map(([id, service]) => [id, { service }])),
        checked_at_ms: Date.now() });
    case 'desktop_projection_connect_bot': return new Promise((resolve, reject) => connects.push({ resolve, reject }));
    case 'desktop_projection_disconnect_bot': return Promise.resolve({ status: 'disconnected' });
    case 'desktop_collaboration_invites':
      return Promise.resolve({ outcome: 'answered', orvik_id: args.orvikId, data: { invites: invites[args.orvikId] ?? [] } });
    case 'desktop_collaboration_proposals':
      return Promise.resolve({ outcome: 'answered', orvik_id: args.orvikId, data: { proposals: [] } });
    case 'desktop_collaboration_action':
      invites[args.orvikId] = [];
      return Promise.resolve({ outcome: 'answered', orvik_id: args.orvikId, data: { declined: true } });
    default: return Promise.reject(`Command ${command} not found`);
  }
});
installDom({ shell });

const { state, render, projectionStore, pageReady } = await import('../src/main.js');
await pageReady;
const { directKey } = await import('../src/conversations/conversation-list-model.js');
const { loadDaemonLiveness } = await import('../src/runtime/ignition-hydration.js');
after(() => {
  projectionStore.stop();
  // A start still unanswered would hold its time limit, and the process, for 25 s.
  for (const pending of connects.splice(0)) pending.reject(new Error('The test is over.'));
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));
const pane = (id) => document.querySelector(`[data-direct-line="${id}"]`);
const notices = (id) => [...pane(id).querySelectorAll('[data-ux7-status-notice]')].map((row) => row.textContent);

async function openLine(id) {
  state.selectedOrvikId = id;
  state.view = 'chats';
  state.chats.selected = directKey(id);
  render();
  await until(() => connects.length && state.workspaceSubscription.targetId === id, `the start of ${id}`);
}

test('a failed read folds into one notice once the service is measured stopped; "N more" unfolds the rest', async () => {
  await until(() => state.projection?.roster?.length === 3, 'the first snapshot');
  click(document.querySelector('.nav-item[data-nav="desktop"]'));
  await openLine('a');
  connects.shift().resolve({ status: 'connected' });
  await until(() => state.workspaceSubscription.state === 'current', 'the daemon to serve');
  await until(() => state.ownerLineErrors?.a, 'the failed owner-line read');
  render();
  // Not measured: the read's own error card speaks.
  assert.ok(pane('a').querySelector('[data-cv-history-error]'), 'the error card while unmeasured');
  assert.equal(pane('a').querySelector('[data-direct-service-notice]'), null);

  // Ada stopped, Bo running: "Ada isn't running" with the retry, and no error card.
  readings = { a: 'stopped', b: 'running', c: 'stopped' };
  await loadDaemonLiveness(true);
  render();
  assert.equal(pane('a').querySelector('[data-cv-history-error]'), null, 'the fold silences the read error');
  assert.deepEqual(notices('a'), ["Ada isn't running Try again"]);
  assert.match(pane('a').querySelector('[data-ux7-status-notice="service"]').getAttribute('title'),
    /^Ada's messages, approvals, shared templates and invitations can't load until it's running\./);
  assert.ok(pane('a').querySelector('[data-ux7-status-notice="service"] [data-readiness-retry="a"]'));

  // Nothing on this computer runs: the device notice opens Advanced.
  readings = { a: 'stopped', b: 'stopped', c: 'stopped' };
  await loadDaemonLiveness(true);
  render();
  assert.deepEqual(notices('a'), ["Quillmere isn't running on this computer Open Advanced"]);
  assert.ok(pane('a').querySelector('[data-cv-jumpsystems="runtime"]'));

  // A second notice waits behind "1 more"; pressing it shows both, then "Show less".
  // A new snapshot, as the data store reads one.
  state.projection = { ...state.projection, binding_store_state: 'ok',
    roster: state.projection.roster.map((row) => (row.orvik_id === 'a' ? { ...row, bindings: [] } : row)) };
  render();
  assert.equal(notices('a').length, 1);
  const more = () => pane('a').querySelector('[data-ux7-status-more]');
  assert.equal(more().textContent, '1 more');
  click(more());
  assert.deepEqual(notices('a'), ["Quillmere isn't running on this computer Open Advanced",
    'Not connected to an AI chat — tasks wait Connect an AI app']);
  assert.equal(more().textContent, 'Show less');
  click(more());
  assert.equal(notices('a').length, 1);

  // The service comes back and the line reads: the notices and the error go.
  sinceAnswer = () => Promise.resolve({ notes: [], max_created_at: 0 });
  readings = { a: 'running', b: 'running', c: 'stopped' };
  await loadDaemonLiveness(true);
  await until(() => !state.ownerLineErrors?.a, 'the owner line read again');
  render();
  assert.equal(pane('a').querySelector('[data-ux7-status-notice="service"]'), null);
  assert.equal(pane('a').querySelector('[data-cv-history-error]'), null);
});

test('connection receipts join the timeline and hide the empty hero', async () => {
  render();
  assert.match(pane('a').textContent, /This line is ready/);
  state.lifecycleEvents = { a: [{ eventId: 'ev1', orvikId: 'a', state: 'agent_session_attached', programLabel: 'Claude',
    occurredAtMs: Date.now() - 60_000 }] };
  render();
  const receipt = pane('a').querySelector('[data-lifecycle-receipt="ev1"]');
  assert.match(receipt.textContent, /^Claude connected to Ada · Connected · /);
  assert.equal(receipt.closest('[data-cv-mid]'), null, 'a receipt has nothing to select');
  assert.doesNotMatch(pane('a').textContent, /This line is ready/);
});

test('a start past its minute becomes a card with Try again; a missing workspace offers Archive', async () => {
  await openLine('b');
  render();
  assert.match(pane('b').querySelector('[data-workspace-starting="b"]').textContent,
    /^Starting Bo… messages load here in a moment\.$/);
  state.now = state.workspaceConnectingSince.atMs + 60_000;
  render();
  const card = pane('b').querySelector('[data-workspace-starting="b"]');
  assert.match(card.textContent, /⚠️ Bo still hasn't started/);
  assert.match(card.textContent, /Anything already sent is safe\./);
  assert.ok(card.querySelector('[data-readiness-retry="b"]'));
  state.now = 0;

  connects.shift().reject(new Error('The local service could not be started.'));
  await until(() => state.workspaceSubscription.state === 'error', 'the failed start of b');
  // The failure card's Retry starts b again.
  render();
  click(pane('b').querySelector('[data-workspace-failure="b"] [data-readiness-retry="b"]'));
  await until(() => connects.length === 1 && state.workspaceSubscription.targetId === 'b'
    && state.workspaceSubscription.state === 'connecting', 'the retried start of b');
  connects.shift().reject(new Error('The local service could not be started.'));
  await until(() => state.workspaceSubscription.state === 'error', 'the failed retry of b');
  await openLine('c');
  connects.shift().reject(new Error('The local service could not be started.'));
  await until(() => state.workspaceSubscription.state === 'error' && state.workspaceSubscription.targetId === 'c',
    'the failed start of c');
  render();
  const missing = pane('c').querySelector('[data-workspace-missing="c"]');
  assert.ok(missing, 'the missing-workspace card');
  assert.match(missing.textContent, /⚠️ Cy's workspace isn't on this computer/);
  assert.match(missing.textContent, /Archive Cy to take it off your list\. Your other ORviks are not affected\./);
  assert.equal(pane('c').querySelector('[data-workspace-failure]'), null);
  click(missing.querySelector('[data-orvik-governance="archive"]'));
  assert.ok(document.querySelector('[data-orvik-archive-dialog="c"], [data-orvik-archive-scrim="c"]'),
    'Archive asks first');
});

test('a collaboration invitation waits in the line: "Show only these" keeps only it; answered, the view ends', async () => {
  invites.a = [{ task_id: 't1', title: 'Plan the trip\nwith stops', name: 'Trip', origin: { kind: 'contact', contact_id: 'c1' },
    invite: { kind: 'contact', exact: { source_message_id: 'm1', body_sha256: 'f'.repeat(64), contact_id: 'c1' } } }];
  const { collaboration } = await import('../src/groups/collaboration-screens.js');
  await collaboration().loadOrvik('a', true);
  await openLine('a');
  render();
  const card = () => pane('a').querySelector('[data-collaboration-invite-card="t1"]');
  assert.ok(card(), 'the invitation is a present card');
  assert.match(card().textContent, /Join “Trip”\?/);
  assert.deepEqual(Array.from(card().querySelectorAll('li'), (li) => li.textContent).slice(1),
    ['What it can run on this computer follows what its AI chat is allowed to do here.', 'You can make it leave at any time.']);
  const pill = () => pane('a').querySelector('[data-cv-onlywaiting="a"]');
  assert.equal(pill().textContent, '1 waiting');
  assert.equal(pill().getAttribute('title'), '1 thing is waiting for you');
  assert.equal(pill().getAttribute('aria-label'), '1 thing is waiting for you. Show only these');

  click(pill());
  assert.equal(pane('a').getAttribute('data-direct-only-waiting'), 'true');
  assert.equal(pill().getAttribute('aria-pressed'), 'true');
  assert.equal(pill().getAttribute('aria-label'), '1 thing is waiting for you. Show everything');
  assert.ok(card(), 'the card stays');
  assert.equal(pane('a').querySelector('[data-lifecycle-receipt]'), null, 'the timeline is folded away');

  click(card().querySelector('[data-collaboration-action="decline"]'));
  await until(() => { render(); return pane('a').querySelector('[data-collaboration-invite-receipt="t1"]'); }, 'the receipt');
  assert.match(pane('a').querySelector('[data-collaboration-invite-receipt="t1"]').textContent,
    /^✕ You declined · .+ — Ada stays out\. The others see that Ada declined\.$/);
  assert.equal(pane('a').getAttribute('data-direct-only-waiting'), null, 'with nothing waiting the view ends');
  assert.equal(state.chats.onlyWaiting, '');
  assert.equal(pill(), null);
});
