// The connect card's controller in a jsdom document, its commands faked at
// the card's own seams: the app tick's card step, and the ended-seat hold of
// a seat-rule edit with the notice of a press from the "AI sessions" list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, settle, until } from './frame-harness.js';

installDom({ shell: fakeShell(() => Promise.reject(new Error('not faked'))) });

const { state } = await import('../src/core/app-state.js');
const card = await import('../src/sessions/connect-card.js');
const { readinessReadSettled } = await import('../src/sessions/readiness-sessions.js');
const { timer: pollTimer } = await import('../src/sessions/connect-status.js');
// The orvik whose code the card's poll timer reads, or '' when none is armed.
const pollOrvik = () => (pollTimer.handle !== null ? pollTimer.orvikId : '');

const ADA = { orvik_id: 'ada', codename: 'Ada', quillmere_id: 'qm-abcd-efgh-jkmn-pqrs' };
const app = document.getElementById('app');
let renders = 0;
let clock = 1_000_000;
const timers = [];
const calls = [];
const readinessReads = [];
let switchAnswer = null;
// Answers of the next creates, in turn; the well-formed code once they run out.
const mintAnswers = [];
let listed = null;
const rule = (extra = {}) => ({ rule_id: 'r-codex', app: 'codex', orvik_id: 'ada', this_orvik: true, enabled: true,
  made_by: 'first_run', seated: true, app_known: true, owner_switched_off: false, ...extra });

card.configureConnectCard({
  state,
  roster: () => [ADA],
  render: () => { renders += 1; app.innerHTML = card.connectYourAgentMarkup(); },
  now: () => clock,
  setTimer: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
  clearTimer: () => {},
  nextFrame: () => {},
  createCode: async (args) => {
    calls.push(['create', args]);
    return mintAnswers.shift() ?? { connect_code_id: 'cc_1', code: 'QMABCD2345', expires_at_ms: clock + 60_000 };
  },
  readCode: async (args) => { calls.push(['status', args]); throw new Error('not asked in these tests'); },
  listSeatRules: async (args) => {
    calls.push(['rules', args]);
    return { orvik_id: 'ada', rules: [listed ?? rule()], known_apps: ['codex'] };
  },
  seatRuleSwitch: async (args) => {
    calls.push(['switch', args]);
    listed = switchAnswer.rule;
    return switchAnswer;
  },
  loadReadinessSessions: (id, force) => readinessReads.push([id, force]),
  loadAgentdEntrypoint: async () => {},
  presentError: () => '',
});

Object.assign(state, { view: 'systems', systemsGroup: 'connect', connectSeatOrvikId: 'ada', now: clock });
state.chats = { ...(state.chats ?? {}), handoffView: '' };

test('the tick draws the card again only when the clock alone changed it, and stops its poll', async () => {
  card.openConnectCard('ada', { entry: 'systems' });
  await until(() => app.querySelector('[data-connect-card]')?.getAttribute('data-connect-card') === 'ready', 'the card to be ready',
    { pollMs: 0 });
  assert.equal(pollOrvik(), 'ada');
  const before = renders;
  state.now = clock + 59_000;
  card.tickConnectCard();
  assert.equal(renders, before, 'nothing changed: no repaint');
  state.now = clock + 60_000;
  card.tickConnectCard();
  assert.equal(renders, before + 1);
  assert.equal(app.querySelector('[data-connect-card]').getAttribute('data-connect-card'), 'expired');
  assert.equal(pollOrvik(), '', 'an expired code is not read again');
  card.tickConnectCard();
  assert.equal(renders, before + 1, 'drawn once per change');
  // A card that is not on screen has no tick step.
  state.view = 'chats';
  state.now = clock;
  card.tickConnectCard();
  assert.equal(renders, before + 1);
  state.view = 'systems';
  assert.deepEqual(calls.filter(([kind]) => kind === 'create').length, 1);
});

test('a switch-off that ended a seat holds it "Disconnected" until a readiness read issued after it lands', async () => {
  state.readinessSessions = { ada: { requestEpoch: 3 } };
  await card.loadSeatRules('ada', true);
  switchAnswer = { changed: true, ended_seat: true, rule: rule({ enabled: false, owner_switched_off: true }) };
  readinessReads.length = 0;
  await card.runSeatRuleEdit('ada', 'codex', 'switch_off', 'status');
  assert.deepEqual(calls.filter(([kind]) => kind === 'switch').at(-1)[1], { orvikId: 'ada', app: 'codex', enabled: false });
  assert.deepEqual(readinessReads, [['ada', true]], 'the readiness sessions are read again, forced');
  assert.equal(card.seatRuleEndedFor('ada', 'r-codex'), true);
  assert.equal(card.seatRuleEndedFor('ada', 'r-other'), false);
  assert.equal(card.seatRuleEndedFor('bo', 'r-codex'), false);

  // The notice of a press from the list is drawn there, not on the card.
  const holder = document.createElement('div');
  holder.innerHTML = card.seatRuleStatusNotice('ada');
  const notice = holder.querySelector('[data-seat-rule-notice]');
  assert.equal(notice.getAttribute('data-seat-rule-notice'), 'ok');
  assert.equal(notice.getAttribute('role'), 'status');
  assert.ok(notice.classList.contains('drive-note'));
  assert.equal(notice.textContent, 'codex can no longer connect to Ada without a code. '
    + 'Its chat that was connected this way is disconnected.');
  app.innerHTML = card.connectYourAgentMarkup();
  assert.equal(app.querySelector('.seat-rule-section [data-seat-rule-notice]'), null);

  // A read issued before the answer settles nothing; one issued after ends the hold.
  card.settleEndedRuleSeats('ada', 3);
  assert.equal(card.seatRuleEndedFor('ada', 'r-codex'), true);
  const rulesBefore = calls.filter(([kind]) => kind === 'rules').length;
  for (const settled of readinessReadSettled) settled('ada', 4);
  assert.equal(card.seatRuleEndedFor('ada', 'r-codex'), false);
  await settle();
  assert.equal(calls.filter(([kind]) => kind === 'rules').length, rulesBefore + 1, 'each readiness read re-reads the rules');

  // A readiness entry dropped and read again ends the hold whatever its epoch.
  await card.runSeatRuleEdit('ada', 'codex', 'switch_off', 'card');
  assert.equal(card.seatRuleEndedFor('ada', 'r-codex'), true);
  assert.equal(card.seatRuleStatusNotice('ada'), '', 'a card press is drawn only on the card');
  state.readinessSessions = { ada: { requestEpoch: 1 } };
  card.settleEndedRuleSeats('ada', 1);
  assert.equal(card.seatRuleEndedFor('ada', 'r-codex'), false);

  // Allowing the rule again lifts its hold at once.
  await card.runSeatRuleEdit('ada', 'codex', 'switch_off', 'status');
  assert.equal(card.seatRuleEndedFor('ada', 'r-codex'), true);
  switchAnswer = { changed: true, ended_seat: false, rule: rule() };
  await card.runSeatRuleEdit('ada', 'codex', 'switch_on', 'status');
  assert.equal(card.seatRuleEndedFor('ada', 'r-codex'), false);
});

test('reconnecting a chat: step 3 follows the target\'s settlement, a used code reads Readiness again, Check again reads once more', async () => {
  const GEN = `sr1:${'a'.repeat(32)}`;
  const seatRow = (selection) => ({ schema: 'quillmere.readiness_session.v1', status: 'active', orvik_id: 'ada', program_name: 'Codex',
    program_kind: 'named', session_reference: 'SESS-0000000A', connection_reference: 'CONN-0000000B', requires_reselection: false,
    seat_recovery: { schema: 'quillmere.seat-recovery-row.v1', orvik_id: 'ada', session_reference: 'SESS-0000000A',
      generation: GEN, authority: 'saved_owner', identity_integrity: 'same', directory_instance: 'same', selection,
      recovery_route: 'none', reason: 'none', next_step: 'none', identity_disclosure: 'safe_reference_only' } });
  const READ = { schema: 'quillmere.seat-recovery-read.v1', state: 'complete', reason: 'none' };
  state.projectionGeneration = 7;
  state.readinessSessions = { ada: { requestEpoch: 4, settledReadEpoch: 4, loading: false, rereadPending: false, generation: 7,
    sessions: [], seatRecoveryRead: READ } };
  let used = 'SESS-0000000A';
  card.configureConnectCard({ readCode: async (args) => {
    calls.push(['status', args]);
    return { connect_code_id: args.connectCodeId, orvik_id: 'ada', state: 'used', binding_reference: used };
  } });
  card.closeConnectCard();
  card.openConnectCard('ada', { entry: 'systems', recoveryTarget: { reference: 'SESS-0000000A', generation: GEN } });
  app.innerHTML = card.connectYourAgentMarkup();
  assert.equal(app.querySelector('[data-connect-detail]').textContent, 'Use a new connection message to reconnect this chat.');
  await card.mintConnectCode('ada');
  const headline = () => app.querySelector('[data-connect-headline]').textContent;
  assert.equal(headline(), 'Paste the message into this chat, then wait for the connection check.');
  assert.equal(app.querySelector('[data-connect-detail]').textContent, '', 'the target has an attempt');

  readinessReads.length = 0;
  await card.loadConnectStatus('ada');
  assert.deepEqual(readinessReads, [['ada', true]], 'the receipt reads Readiness again');
  assert.equal(headline(), "Couldn't verify this connection");
  assert.ok(app.querySelector('.connect-status').classList.contains('connect-danger'));
  assert.equal(app.querySelector('[data-connect-recovery-retry]').textContent, 'Check again');
  card.retrySeatRecoveryRead('ada', 'SESS-0000000C');
  assert.equal(readinessReads.length, 1, 'another chat\'s reference reads nothing');
  card.retrySeatRecoveryRead('ada', 'SESS-0000000A');
  assert.deepEqual(readinessReads, [['ada', true], ['ada', true]], 'Check again reads once more, mints nothing');
  const creates = calls.filter(([kind]) => kind === 'create').length;

  // A read newer than the receipt with the chat usable again: reconnected.
  assert.equal(calls.filter(([kind]) => kind === 'create').length, creates);
  Object.assign(state.readinessSessions.ada, { settledReadEpoch: 5, sessions: [seatRow('usable')] });
  app.innerHTML = card.connectYourAgentMarkup();
  assert.equal(headline(), 'This chat is reconnected');
  assert.equal(app.querySelector('[data-connect-step="3"]').getAttribute('data-step-state'), 'done');
  assert.equal(app.querySelector('[data-connect-recovery-retry]'), null);
  // The same rows read under an older snapshot settle nothing.
  state.projectionGeneration = 8;
  app.innerHTML = card.connectYourAgentMarkup();
  assert.equal(headline(), "Couldn't verify this connection");

  // The code used by another chat never reconnects the target.
  used = 'SESS-0000000C';
  card.closeConnectCard();
  card.openConnectCard('ada', { entry: 'systems', recoveryTarget: { reference: 'SESS-0000000A', generation: GEN } });
  await card.mintConnectCode('ada');
  await card.loadConnectStatus('ada');
  assert.equal(headline(), 'This message connected another chat');
  card.closeConnectCard();
});

test('a create answered with a code that has no connect-code form is a failed mint: Try again mints anew', async () => {
  const count = (kind) => calls.filter(([one]) => one === kind).length;
  const before = { create: count('create'), status: count('status') };
  Object.assign(state, { view: 'systems', systemsGroup: 'connect', connectSeatOrvikId: 'ada', now: clock });
  const shown = () => app.querySelector('[data-connect-card]');
  for (const placeholder of [{ connect_code_id: 'cc_x', code: 'QM-XXXX' }, { connect_code_id: 'cc_y', code: 'QMABCD234' },
    { connect_code_id: '', code: 'QMABCD2345' }]) {
    mintAnswers.push(placeholder);
    await card.mintConnectCode('ada');
    assert.equal(shown().getAttribute('data-connect-card'), 'error', JSON.stringify(placeholder));
    assert.match(shown().textContent, /Could not prepare a connection message/);
    assert.match(shown().textContent, /Quillmere couldn't make a connect code just now\. Try again\./);
    assert.equal(pollOrvik(), '', 'nothing is polled for a failed mint');
    const retry = app.querySelector('[data-connect-primary="retry"]');
    assert.equal(retry?.textContent, 'Try again');
    // The next create answers a whole code: the press mints, it asks nothing of the placeholder's id.
    await card.connectCardCases.find(({ selector }) => retry.matches(selector)).handle(retry);
    assert.equal(shown().getAttribute('data-connect-card'), 'ready', JSON.stringify(placeholder));
    assert.equal(app.querySelector('[data-connect-primary]')?.getAttribute('data-connect-primary'), 'copy');
  }
  assert.equal(count('create'), before.create + 6);
  assert.equal(count('status'), before.status, 'no status read of a code that never was one');
});

test('a create or a status read that fails without a sentence of its own says so in the card\'s words', async () => {
  Object.assign(state, { view: 'systems', systemsGroup: 'connect', connectSeatOrvikId: 'ada', now: clock });
  const shown = () => app.querySelector('[data-connect-card]');
  // A create the daemon refused: the presented failure is empty, so the fallback sentence stands.
  mintAnswers.push({ then: (_resolve, reject) => reject(new Error('daemon returned HTTP 503')) });
  await card.mintConnectCode('ada');
  assert.equal(shown().getAttribute('data-connect-card'), 'error');
  assert.match(shown().textContent, /Quillmere couldn't make a connect code just now\./);
  // A whole code, then a status read that fails: the card keeps the code and says the check failed.
  card.configureConnectCard({ readCode: async (args) => {
    calls.push(['status', args]);
    throw new Error('daemon returned HTTP 404');
  } });
  await card.mintConnectCode('ada');
  assert.equal(shown().getAttribute('data-connect-card'), 'ready');
  await card.loadConnectStatus('ada');
  assert.match(shown().textContent, /Quillmere couldn't check this code just now\./);
  card.closeConnectCard();
});

test('a press of Open in reads again what it may have changed: the seat rules, the launch list and the AI sessions', async () => {
  const launchCalls = [];
  card.configureConnectCard({
    listLaunchApps: async (args) => {
      launchCalls.push(['list', args]);
      return { orvik_id: 'ada', copy_text: 'Use Quillmere as Ada.',
        apps: [{ app: 'codex', app_name: 'Codex', terminal: true, available: true, outcome: null }] };
    },
    launchApp: async (args) => {
      launchCalls.push(['launch', args]);
      return { outcome: 'open_in_terminal', app: 'codex', app_name: 'Codex', orvik_id: 'ada', desktop_terminal: 'opened',
        seat_rule: { changed: false, ended_seat: false, rule: rule(), app_known: true, known_apps: ['codex'] } };
    },
  });
  await card.loadLaunchApps('ada', true);
  const rulesBefore = calls.filter(([kind]) => kind === 'rules').length;
  readinessReads.length = 0;
  await card.runLaunchPress('ada', 'codex');
  await settle();
  assert.deepEqual(launchCalls.map(([kind]) => kind), ['list', 'launch', 'list']);
  assert.ok(calls.filter(([kind]) => kind === 'rules').length > rulesBefore, 'the seat rules are read again');
  assert.deepEqual(readinessReads, [['ada', true]], 'the AI sessions are read again, forced');
  assert.equal(card.launchAppsEntry('ada').result.text, 'Codex opened in a terminal window.');
});

test('More › This app offers the chosen app\'s task pickup set-up, as the app\'s own row does', () => {
  const offered = [];
  card.configureConnectCard({
    hostRows: () => [{ key: 'claude-code', host: 'claude-code', hostName: 'Claude Code', detected: true, setupDetails: [] }],
    taskPickupMarkup: (key) => {
      offered.push(key);
      return key === 'claude-code' ? '<button type="button" data-task-pickup-setup="claude-code">Turn on task pickup</button>' : '';
    },
  });
  Object.assign(state, { view: 'systems', systemsGroup: 'connect', connectSeatOrvikId: 'ada', connectAppHostId: 'claude-code' });
  card.connectStateFor('ada', true).showMore = true;
  app.innerHTML = card.connectYourAgentMarkup();
  const more = app.querySelector('.connect-more');
  assert.ok(more, 'the More fold is open');
  assert.equal(more.querySelector('[data-task-pickup-setup]')?.textContent, 'Turn on task pickup');
  assert.ok(offered.includes('claude-code'));
  card.connectStateFor('ada').showMore = false;
  state.connectAppHostId = '';
});

test('More › This app draws the chosen app\'s setup detail with its note', async () => {
  const { taskContinuationDetail } = await import('../src/provision/host-integrations-model.js');
  const chip = taskContinuationDetail({ hostName: 'Claude Code', receiveLeg: 'unsatisfied', legHost: 'vrq', legSetUpName: 'Vrq' });
  card.configureConnectCard({
    hostRows: () => [{ key: 'claude-code', host: 'claude-code', hostName: 'Claude Code', detected: true, setupDetails: [chip] }],
    taskPickupMarkup: () => '',
  });
  Object.assign(state, { view: 'systems', systemsGroup: 'connect', connectSeatOrvikId: 'ada', connectAppHostId: 'claude-code' });
  card.connectStateFor('ada', true).showMore = true;
  app.innerHTML = card.connectYourAgentMarkup();
  const lines = [...app.querySelectorAll('.connect-more p')].map((p) => p.textContent);
  assert.deepEqual(lines.filter((line) => line.includes('task') || line.includes('Vrq')), ['Claude Code task continuation · Not installed',
    'Comes from setting up Vrq. Helps a running session pick up waiting tasks. Not required for manual use.']);
  card.connectStateFor('ada').showMore = false;
  state.connectAppHostId = '';
});

test('while a replacement or method check runs, every control of the card is disabled, the orvik choice included', () => {
  Object.assign(state, { view: 'systems', systemsGroup: 'connect', connectSeatOrvikId: 'ada' });
  const record = card.connectStateFor('ada', true);
  for (const flag of ['checkingReplacement', 'checkingRecovery']) {
    record[flag] = true;
    app.innerHTML = card.connectYourAgentMarkup();
    const live = [...app.querySelectorAll('.connect-card button, .connect-card select, .connect-card textarea')]
      .filter((control) => !control.disabled).map((control) => control.outerHTML.slice(0, 80));
    assert.ok(app.querySelector('[data-connect-seat="ada"]'), 'the orvik chip is drawn');
    assert.deepEqual(live, [], flag);
    record[flag] = false;
  }
  app.innerHTML = card.connectYourAgentMarkup();
  assert.equal(app.querySelector('[data-connect-seat="ada"]').disabled, false, 'and enabled again after it');
});
