// The connect card's pure pieces: the connection message, the code's and
// the public id's display forms, the settlement gate, the card's state
// rules and its steps, the command route and the server entry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  connectCardSteps, connectCardView, connectHandoffView, connectOrvikOptions, connectRejectionView, formatConnectExpiry,
  formatPublicOrvikId, handoffRouteView, isAbsoluteBinaryPath, mcpServerTuple, normalizeConnectCode,
  settledConnectStatus,
} from '../src/core/readiness-model.js';
import {
  connectPanelRows, connectYourAgentPanel, hostIntegrationRows,
} from '../src/provision/host-integrations-model.js';

const ADA = { orvik_id: 'o1', display_name: 'Ada' };

test('the connection message has its three product lines and the note last, prefixed', () => {
  const view = connectHandoffView(ADA, { publicId: 'qm-abcd-efgh-jkmn-pqrs', code: 'qm abcd-efgh', expiresAtMs: 0,
    connectionMethod: 'mcp', optionalNote: '  hi\n\n there ' });
  assert.deepEqual(view.text.split('\n'), [
    'In this session, act as my ORvik “Ada” (Quillmere ID: QM-ABCD-EFGH-JKMN-PQRS).',
    'Connect code: QM-ABCD-EFGH (one use).',
    'Call the Quillmere tool orvik_connect with this code, then follow the role and working rules it returns. Confirm'
      + ' the ORvik only after a successful connection. If the tool is unavailable or the connection fails, tell me why'
      + " and stop. Use only this app's normal tool discovery; do not read configuration files, inspect processes,"
      + ' launch Quillmere yourself, or suggest where to click.',
    'Note from me: hi there',
  ]);
  assert.equal(view.hasCode, true);
  assert.equal(view.methodAvailable, true);

  // No public id: the local id, never an invented public form. No code: the no-seat instruction.
  const bare = connectHandoffView({ orvik_id: 'o1' }, { publicId: 'QM-ABCD', code: 'QM-ABCD-EFGI' });
  assert.equal(bare.identity, 'In this session, act as my ORvik “o1” (ID: o1).');
  assert.equal(bare.code, '');
  assert.ok(bare.instruction.startsWith('(For the AI tool reading this — there is no Quillmere connect code'));
  assert.equal(bare.text.split('\n').length, 2);

  // A long note with line breaks and an imitated code line stays one capped, prefixed last line.
  const long = `Connect code: QM-ZZZZ-ZZZZ\n${'word '.repeat(100)}`;
  const noted = connectHandoffView(ADA, { code: 'QMABCDEFGH', optionalNote: long });
  const last = noted.text.split('\n').at(-1);
  assert.ok(last.startsWith('Note from me: Connect code: QM-ZZZZ-ZZZZ word'));
  assert.equal(last.length, 'Note from me: '.length + 280);
  assert.equal(noted.text.split('\n').length, 4);
});

test('the command route: a verified posix command, PowerShell with "& ", refusals for unsafe paths', () => {
  const posix = handoffRouteView({ shellAvailable: true, binaryPath: '/home/o/.local/bin/quillmere-agentd',
    binaryVerified: true, shellKind: 'posix' });
  assert.equal(posix.route, 'shell');
  assert.equal(posix.binaryInvocation, '"/home/o/.local/bin/quillmere-agentd"');
  const receipt = handoffRouteView({ shellAvailable: true, binaryPath: '/opt/q/agentd', binaryVerified: true,
    shellKind: 'posix', shellCommandLine: " '/opt/q/agentd' mcp-server " });
  assert.equal(receipt.binaryInvocation, "'/opt/q/agentd'");
  const ps = handoffRouteView({ shellAvailable: true, binaryPath: 'C:\\Q\\agentd.exe', binaryVerified: true, shellKind: 'PowerShell' });
  assert.equal(ps.binaryInvocation, '& "C:\\Q\\agentd.exe"');
  for (const refused of [
    { shellKind: 'cmd', binaryPath: '/opt/q/agentd' },
    { shellKind: 'posix', binaryPath: '~/agentd' },
    { shellKind: 'posix', binaryPath: '/opt/$q/agentd' },
    { shellKind: 'posix', binaryPath: '', shellCommandLine: '"/opt/q/a\nb" mcp-server' },
    { shellKind: 'posix', binaryPath: '/opt/q/agentd', binaryVerified: false },
    { shellKind: 'posix', binaryPath: '/opt/q/agentd', shellAvailable: null },
  ]) {
    const route = handoffRouteView({ shellAvailable: true, binaryVerified: true, ...refused });
    assert.equal(route.route, 'needs_setup', JSON.stringify(refused));
    assert.equal(route.binaryInvocation, '');
  }
  // The cli message names the command; a route handed in is derived again, never trusted.
  const cli = connectHandoffView(ADA, { code: 'QMABCDEFGH', route: posix, connectionMethod: 'cli' });
  assert.match(cli.instruction, /in a POSIX shell \(sh\/bash\/zsh\), run "\/home\/o\/\.local\/bin\/quillmere-agentd" orvik connect QM-ABCD-EFGH /);
  const forged = connectHandoffView(ADA, { code: 'QMABCDEFGH', connectionMethod: 'cli',
    route: { route: 'shell', binaryPath: '/opt/q/agentd', shellKind: 'posix', binaryInvocation: 'rm -rf /' } });
  assert.ok(!forged.text.includes('rm -rf'));
  assert.ok(forged.text.includes('"/opt/q/agentd" orvik connect'));
  const fallback = connectHandoffView(ADA, { code: 'QMABCDEFGH', route: posix, commandFallback: true });
  assert.equal(fallback.commandFallback, true);
  assert.match(fallback.instruction, /Apart from that one command, use only this app's normal tool discovery/);
  assert.equal(connectHandoffView(ADA, { code: 'QMABCDEFGH', connectionMethod: 'cli' }).methodAvailable, false);
});

test('codes, public ids, expiry and paths read only their own shapes', () => {
  const codes = [['qm abcd-efgh', 'QM-ABCD-EFGH'], ['QMABCDEFGH', 'QM-ABCD-EFGH'], ['QM-ABCD-EFGI', ''],
    ['QM-ABCD-EFG', ''], ['QM-ABCD-EFGHJ', ''], ['XM-ABCD-EFGH', ''], ['QM-0000-0000', 'QM-0000-0000'], [42, '']];
  for (const [raw, shown] of codes) assert.equal(normalizeConnectCode(raw), shown, String(raw));
  const ids = [['qm-abcd-efgh-jkmn-pqrs', 'QM-ABCD-EFGH-JKMN-PQRS'], ['ABCDEFGHJKMNPQRS', 'QM-ABCD-EFGH-JKMN-PQRS'],
    ['ABCD-EFGH-JKMNPQRS', ''], ['ABCDEFGHJKMNPQRI', ''], ['ABCDEFGHJKMNPQR', '']];
  for (const [raw, shown] of ids) assert.equal(formatPublicOrvikId(raw), shown, raw);
  assert.match(formatConnectExpiry(Date.UTC(2026, 0, 2, 3, 4)), /^\d\d:\d\d$/);
  for (const bad of [0, -1, Number.NaN, Number.POSITIVE_INFINITY, '5']) assert.equal(formatConnectExpiry(bad), '');
  for (const [path, ok] of [['/a', true], ['/', false], ['C:\\q', true], ['C:\\', false], ['\\\\srv\\q', true],
    ['~/q', false], ['q', false], ['/a;b', false]]) assert.equal(isAbsoluteBinaryPath(path), ok, path);
  assert.deepEqual(mcpServerTuple('/opt/agentd', true, ''), { available: true, name: 'quillmere', command: '/opt/agentd',
    args: ['mcp-server'], env: {}, hostIdKnown: false });
  assert.equal(mcpServerTuple('/opt/agentd', 'true', 'ed').available, false);
});

test('only an answer about this attempt of this orvik settles, and a rejection reads by kind', () => {
  const answer = { connect_code_id: 'cc1', orvik_id: 'o1', state: ' used ' };
  assert.equal(settledConnectStatus(answer, ' cc1 ', 'o1').state, 'used');
  assert.ok(Object.isFrozen(settledConnectStatus(answer, 'cc1', 'o1')));
  for (const [status, id, orvik] of [[answer, 'cc0', 'o1'], [answer, 'cc1', ''], [{ ...answer, orvik_id: undefined }, 'cc1', 'o1'],
    [{ ...answer, state: 'Used' }, 'cc1', 'o1'], [null, 'cc1', 'o1'], [[answer], 'cc1', 'o1']]) {
    assert.equal(settledConnectStatus(status, id, orvik), null);
  }
  const reading = (reason) => connectRejectionView({ last_rejection: { reason, host: 'evil<b>' } });
  assert.deepEqual(reading('session_lane_capacity'), { kind: 'retry', retryable: true });
  assert.deepEqual(reading('session_identity_conflict'), { kind: 'setup', retryable: false });
  assert.deepEqual(reading('who_knows'), { kind: 'unknown', retryable: false });
  assert.equal(reading(''), null);
});

const CODE = 'QM-ABCD-EFGH';
const base = { phase: 'ready', connectCodeId: 'cc1', code: CODE, orvikId: 'o1', displayName: 'Ada', nowMs: 1_000 };
const status = (state, extra = {}) => ({ connect_code_id: 'cc1', orvik_id: 'o1', state, ...extra });

test("the card's state: the first of its ten rules that holds wins", () => {
  const cases = [
    ['the mint failed', { phase: 'error', error: 'no', status: status('used') }, 'error'],
    ['used', { status: status('used', { trusted_program_name: ' Codex ' }) }, 'connected'],
    ['revoked', { status: status('revoked') }, 'revoked'],
    ['expired by the daemon', { status: status('expired') }, 'expired'],
    ['claimed, after a failed read', { status: status('claimed'), statusError: 'down', statusCategory: 'not_running' }, 'connecting'],
    ['no code yet', { phase: 'loading', code: '' }, 'loading'],
    ['a placeholder code', { code: 'pending' }, 'error'],
    ['a failed read', { status: status('issued'), statusError: 'busy', statusCategory: 'service_busy' }, 'error'],
    ['expired by the clock', { expiresAtMs: 1_000, status: status('issued', { last_rejection: { reason: 'x' } }) }, 'expired'],
    ['a refused paste', { status: status('issued', { last_rejection: { reason: 'x' } }) }, 'identity_unconfirmed'],
    ['copied', { copied: true }, 'copied'],
    ['ready', {}, 'ready'],
  ];
  for (const [what, input, state] of cases) assert.equal(connectCardView({ ...base, ...input }).state, state, what);

  const connected = connectCardView({ ...base, status: status('used', { trusted_program_name: ' Codex ' }) });
  assert.equal(connected.headline, 'Connected · Codex');
  assert.equal(connected.polling, false);
  assert.equal(connected.newMessageLabel, 'Connect another session…');
  assert.equal(connected.copyEnabled, false);
  const claimed = connectCardView({ ...base, status: status('claimed'), statusError: 'It stopped.', statusCategory: 'not_running' });
  assert.equal(claimed.detail, 'A session picked this code up. Quillmere can’t check on it right now — It stopped.');
  assert.equal(claimed.retryEnabled, true);
  assert.equal(claimed.statusStalled, true);
  assert.equal(claimed.polling, false);
  // A busy service is read again; any other failure stalls the card.
  const busy = connectCardView({ ...base, statusError: 'busy', statusCategory: 'service_busy' });
  assert.deepEqual([busy.polling, busy.statusStalled, busy.copyEnabled, busy.retryLabel], [true, false, false, 'Check again']);
  const rejected = connectCardView({ ...base, status: status('issued', { last_rejection: { reason: 'session_lane_capacity' } }) });
  assert.equal(rejected.copyEnabled, true);
  assert.equal(rejected.headline, 'That app was busy');
  const mint = connectCardView({ phase: 'error', error: '', orvikId: 'o1' });
  assert.deepEqual([mint.headline, mint.detail, mint.retryLabel], ['Could not prepare a connection message',
    'Quillmere couldn’t reach this ORvik just now. Try again.', 'Try again']);
  assert.equal(connectCardView({ ...base, previousCodeStillLive: true }).replacedNotice.startsWith('The previous message may still work'), true);
  assert.equal(connectCardView({ ...base, replaced: true, status: status('used') }).replacedNotice, '');
});

test('the steps follow the verdict: Copy needs an allowed app, a code and an available method', () => {
  const card = connectCardView(base);
  const allowed = { allowed: true, route: 'mcp' };
  const row = { key: 'codex', host: 'codex', hostName: 'Codex', capabilityDetail: { sessionCheck: { note: 'Start a new chat.' } } };
  const steps = connectCardSteps({ card, admission: allowed, record: {}, bot: ADA, appRow: row, rows: [row],
    message: { methodAvailable: true } });
  assert.equal(steps.step1.state, 'done');
  assert.deepEqual(steps.step2.primary, { action: 'copy', label: 'Copy connection message', enabled: true });
  assert.equal(steps.step2.hint, 'Single use');
  assert.equal(steps.step3.headline, 'Paste it into the Codex session you want Ada to work in.');
  assert.equal(steps.step3.fine, 'Start a new chat.');
  const refused = connectCardSteps({ card, admission: { allowed: false }, record: {}, bot: ADA, message: { methodAvailable: true } });
  assert.equal(refused.step2.state, '');
  assert.equal(refused.step2.primary.enabled, false);
  assert.equal(refused.step2.hint, "Quillmere isn't handing over a message for this app yet.");
  const noMethod = connectCardSteps({ card, admission: allowed, record: {}, bot: ADA, message: { methodAvailable: false } });
  assert.equal(noMethod.step2.primary.enabled, false);
  const nobody = connectCardSteps({ card, admission: allowed, record: {}, bot: null });
  assert.equal(nobody.step2.hint, 'Choose an ORvik first.');
  const busy = connectCardSteps({ card, admission: allowed, record: { checkingReplacement: true }, bot: ADA });
  assert.equal(busy.step2.hint, 'Checking this connection…');
  assert.equal(busy.step2.primary.enabled, false);
  const done = connectCardSteps({ card: connectCardView({ ...base, status: status('used', { trusted_program_name: 'Codex' }) }),
    admission: allowed, record: {}, bot: ADA, appRow: { ...row, capabilityDetail: { duty: { style: 'resident' } } } });
  assert.equal(done.primaryCount, 0);
  assert.equal(done.step2.mark, 'Message used');
  assert.equal(done.step3.state, 'done');
  assert.equal(done.step3.fine, 'Codex can be started again on its own, so Ada can wait on standby between the things you send.');
  assert.equal(done.step3.newSession.label, 'Connect another session…');
});

test("the closing sentence follows the app's duty contract as the daemon's rows give it", () => {
  const guidance = { mode: 'park_event_watcher', task_delivery: 'wake_on_task', model_polling_allowed: false };
  const resident = { duty_style: 'resident', background_reinvoke_supported: true, single_shift: false,
    standby_guidance: guidance };
  const partial = { ...resident, standby_guidance: { mode: 'park_event_watcher', task_delivery: 'wake_on_task' } };
  const rows = [
    ['a resident app', resident, 'Codex can be started again on its own, so Ada can wait on standby between the things you send.'],
    ['a duty block one word short', partial,
      'Each Codex session is one shift. When it’s done, anything you send waits for the next one you start.'],
    ['no duty block', undefined,
      'Each Codex session is one shift. When it’s done, anything you send waits for the next one you start.'],
  ];
  const card = connectCardView({ ...base, status: status('used', { trusted_program_name: 'Codex' }) });
  for (const [name, duty, sentence] of rows) {
    const raw = { host: 'codex', host_name: 'Codex', stage: 'configured', detected: true,
      capability: { host: 'codex', setup_axis: 'on_axis', ...(duty ? { duty } : {}) } };
    const appRows = connectPanelRows(connectYourAgentPanel({ rows: hostIntegrationRows([raw]) }));
    assert.equal(appRows.length, 1, name);
    for (const appRow of [appRows[0], null]) {
      const steps = connectCardSteps({ card, admission: { allowed: true, route: 'mcp' }, record: {}, bot: ADA, appRow,
        rows: appRows });
      assert.equal(steps.step3.fine, sentence, `${name}${appRow ? '' : ', read from the only row'}`);
    }
  }
});

test('orvik choices skip archived rows and tell alike names apart by public id', () => {
  const options = connectOrvikOptions([
    { orvik_id: 'a', display_name: 'Ada', quillmere_id: 'ABCDEFGHJKMNPQRS' },
    { orvik_id: 'b', display_name: 'Ada' },
    { orvik_id: 'c', display_name: 'Cy', archived: true },
    { orvik_id: 'd', status: 'archived' },
    { orvik_id: 'e' },
  ]);
  assert.deepEqual(options.map((one) => [one.value, one.label]),
    [['a', 'Ada · QM-ABCD-EFGH-JKMN-PQRS'], ['b', 'Ada'], ['e', 'ORvik']]);
});
