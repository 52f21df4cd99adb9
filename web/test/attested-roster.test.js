// The duty-aware roster on the page's surfaces: the title bar's online
// count and the roster rows the rail, the Team board and the connect card
// map follow a duty check's evidence, never the daemon's word alone, from
// the moment the evidence arrives, across polls, and back when it fails.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell } from './frame-harness.js';

installDom({ shell: fakeShell(() => new Promise(() => {})) });
const { state, applyStorePublication, bots, botById } = await import('../src/core/app-state.js');
const { render } = await import('../src/frame/frame.js');
const { presenceView } = await import('../src/conversations/conversation-list-model.js');
const card = await import('../src/sessions/readiness-card.js');
const { env: readinessEnv } = await import('../src/sessions/readiness-card-state.js');

const ON_DUTY = { state: 'on_duty', session_attached: true, identity_selected: true, runtime_healthy: true, bound: true,
  owner_line_ready: true, runtime_instance: 'ri-1' };
let attestation;

// Each poll parses a whole new answer: a snapshot of the same words, new objects.
const poll = () => applyStorePublication({ snapshot: JSON.parse(JSON.stringify({ default_orvik: 'a', roster: [
  // The daemon calls this one on duty; nothing attests it.
  { orvik_id: 'a', display_name: 'Ada', status: 'on', standby_sessions: 1 },
  { orvik_id: 'b', display_name: 'Bo', status: 'standby', live_binding_count: 1,
    bindings: [{ live: true, host_program: 'Codex' }] },
  { orvik_id: 'c', display_name: 'Cy', status: 'off' },
] })) });
const online = () => document.querySelector('[data-shell-on-duty]').textContent;
const statuses = () => bots().map((row) => row.status);

before(() => {
  Object.assign(readinessEnv, { render, attest: async () => attestation(), log: () => {} });
  state.view = 'chats';
});

test('only attested evidence puts an orvik on duty, on every surface, until the evidence fails', async () => {
  poll();
  render();
  assert.equal(online(), '0 online', "the daemon's own word counts nobody");
  assert.deepEqual(statuses(), ['standby', 'standby', 'off']);
  // An orvik's dot and word tell the connection the live probe counted (a's
  // standby session), not a duty verdict: duty evidence moves the status only.
  const presences = () => bots().map((row) => presenceView(row, 0).key);
  assert.deepEqual(presences(), ['on', 'recent', 'unknown']);
  assert.deepEqual(botById('b').brains, ['Codex']);

  // A duty check of b answers on duty: the roster follows at once, without a new poll.
  state.activationAttestations = { b: { orvikId: 'b', taskId: 'n1', taskCreatedAt: 1, expectedRuntimeInstance: '',
    evidence: null, phase: 'ready', error: '', lastCheckedAt: 0 } };
  attestation = () => ({ ...ON_DUTY });
  await card.loadActivationAttestation('b', true);
  assert.equal(online(), '1 online');
  assert.deepEqual(statuses(), ['standby', 'on', 'off']);
  assert.deepEqual(presences(), ['on', 'recent', 'unknown'], 'the attested orvik is on duty, its connection unchanged');
  assert.deepEqual([botById('b').attested_on_duty, botById('b').readiness_action_key, botById('b').ringStatus],
    [true, '', 'on']);
  assert.equal(state.projection.roster.find((row) => row.orvik_id === 'b').status, 'on',
    'the snapshot every screen reads carries the attested status');

  // The next poll, and the next reading of the same evidence, keep it.
  poll();
  render();
  assert.equal(online(), '1 online');
  const row = botById('b');
  await card.loadActivationAttestation('b', true);
  assert.equal(botById('b'), row, 'evidence that says the same leaves the row as it was');

  // A read that fails is fail-closed: b falls back to what the daemon said.
  attestation = () => { throw new Error('no answer'); };
  await card.loadActivationAttestation('b', true);
  assert.equal(online(), '0 online');
  assert.deepEqual(statuses(), ['standby', 'standby', 'off']);
  assert.deepEqual(presences(), ['on', 'recent', 'unknown']);
  assert.equal(botById('b').readiness_action_key, 'retry-attestation');
});
