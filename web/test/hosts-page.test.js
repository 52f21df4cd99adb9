// The AI apps tab in a jsdom document over a fake shell script API that
// answers desktop_host_integrations as the service does: the rows with
// their words and buttons, a set-up in progress, copy diagnostics, the
// refresh rules, task pickup and the by-hand set-up.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeShell, click, settle, until as untilHolds } from './frame-harness.js';

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const ROWS = [
  { host: 'claude-code', host_name: 'Claude Code', stage: 'connected_now', detected: true, next_action_kind: 'none' },
  { host: 'vrq', host_name: 'Vrq', stage: 'blocked', detected: true, next_action_kind: 'copy_diagnostics',
    next_action: 'Copy the details and send them to support.', blocked_detail: 'config write refused: EACCES' },
  { host: 'vrq', host_name: 'Vrq', target_id: 'vrq-web', vrq_target: { home: '/home/o', profile: 'web' },
    stage: 'not_set_up', detected: true, next_action_kind: 'set_up_host', next_action: 'Set up Vrq for this profile.' },
  { host: 'ed', host_name: 'Ed', stage: 'not_set_up', detected: true, next_action_kind: 'set_up_host' },
  { host: 'zed', host_name: 'Zed', stage: 'setup_incomplete', detected: true, next_action_kind: 'open_host_once',
    next_action: 'Open Zed once.' },
];

// Each command answer is taken from this queue when one is parked there.
let answers = [];
const shell = fakeShell((command, args) => {
  if (command !== 'desktop_host_integrations') return Promise.reject(`Command ${command} not found`);
  const next = answers.shift();
  if (next) return typeof next === 'function' ? next(args) : next;
  return Promise.resolve(structuredClone(ROWS));
});
installDom({ shell });

const { state } = await import('../src/core/app-state.js');
const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
const { installHostIntegrationsPage } = await import('../src/provision/host-integrations-page.js');

installEventDispatch();
const app = document.getElementById('app');
let renders = 0;
let nowMs = 100_000;
let timers = [];
const clipboard = { writes: [], refuse: false };
const toasts = [];
const entrypointReads = [];
let panel = () => '';
const page = installHostIntegrationsPage({
  dispatchHooks,
  frameHooks: {},
  registerSettingsPanel: (id, fn) => { if (id === 'connect') panel = fn; },
  render: () => { renders += 1; app.innerHTML = panel(); },
  now: () => nowMs,
  setTimer: (fn, ms) => timers.push({ fn, ms }),
  writeClipboard: async (text) => {
    if (clipboard.refuse) throw new Error('denied');
    clipboard.writes.push(text);
  },
  toast: (...args) => toasts.push(args),
  loadAgentdEntrypoint: async (force) => {
    entrypointReads.push(force);
    state.agentdEntrypoint = { entrypoint: { schema: 'quillmere.desktop-agentd-entrypoint.v1',
      agentd: { path: '/home/o/.local/bin/quillmere-agentd', state: entrypointState } }, loading: false, loaded: true,
    at: nowMs, error: '' };
  },
});
let entrypointState = 'verified';

const calls = () => shell.calls.filter((call) => call.command === 'desktop_host_integrations');
const rowEl = (key) => app.querySelector(`[data-host-row="${key}"]`);
const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? '';
const setUpButtons = () => [...app.querySelectorAll('[data-host-action="setUp"]')];
const until = (condition, what) => untilHolds(condition, what, { pollMs: 0 });

beforeEach(() => {
  Object.assign(state.hostIntegrations, { rows: [], loaded: false, loading: false, loadedAt: 0, error: '',
    refreshQueued: false, refreshFeedback: false, settingUpHost: '', errorByHost: {}, pickupFailedByHost: {} });
  Object.assign(state, { connectAppHostId: '', connectAppMenuOpen: false, connectAppsExpanded: false,
    connectAnotherToolHostId: '', uninstall: {}, toast: null });
  state.agentdEntrypoint = { entrypoint: null, loading: false, loaded: false, at: 0, error: '' };
  answers = [];
  shell.calls.length = 0;
  timers = [];
  toasts.length = 0;
  clipboard.writes.length = 0;
  clipboard.refuse = false;
  entrypointReads.length = 0;
  entrypointState = 'verified';
  nowMs += 60_000;
});

test('the tab lists every app with its stage word and its one button', async () => {
  await page.loadHostIntegrations('card_open');
  assert.equal(calls().length, 1);
  assert.equal(calls()[0].args, undefined, 'a plain listing sends no argument object');
  const expected = [
    ['claude-code', 'Connected now', ''],
    ['vrq', 'Setup stopped', 'Copy diagnostics'],
    ['vrq-web', 'Not set up', 'Set up'],
    ['ed', 'Not set up', 'Set up'],
    ['zed', 'Setup incomplete', 'Check again'],
  ];
  for (const [key, status, button] of expected) {
    const row = rowEl(key);
    assert.ok(row, key);
    assert.equal(text(row.querySelector('.host-status')), status, key);
    assert.equal(text(row.querySelector('[data-host-action]')), button, key);
  }
  assert.equal(text(rowEl('vrq-web').querySelector('strong')), 'Vrq · web');
  assert.equal(text(rowEl('zed').querySelector('.host-next')), 'Open Zed once.');
  assert.ok(!app.textContent.includes('EACCES'), 'the stopped set-up detail is never shown');
});

test('while one app is set up its button reads Setting up… and every set-up button is disabled', async () => {
  await page.loadHostIntegrations('card_open');
  const gate = deferred();
  answers.push(() => gate.promise);
  click(rowEl('vrq-web').querySelector('[data-host-action="setUp"]'));
  await until(() => state.hostIntegrations.settingUpHost === 'vrq-web', 'the set-up to start');
  assert.deepEqual(calls()[1].args, { setUp: 'vrq', vrqTarget: { home: '/home/o', profile: 'web' } });
  assert.equal(text(rowEl('vrq-web').querySelector('[data-host-action="setUp"]')), 'Setting up…');
  assert.equal(text(rowEl('ed').querySelector('[data-host-action="setUp"]')), 'Set up');
  assert.ok(setUpButtons().every((button) => button.disabled));
  assert.ok(app.querySelector('[data-host-integrations-refresh]').disabled);
  // A second set-up pressed meanwhile sends nothing.
  await page.setUpHostIntegration('ed');
  assert.equal(calls().length, 2);

  const answered = structuredClone(ROWS);
  answered[2].stage = 'configured';
  answered[2].next_action_kind = 'none';
  gate.resolve(answered);
  await until(() => state.hostIntegrations.settingUpHost === '', 'the set-up to end');
  assert.equal(text(rowEl('vrq-web').querySelector('.host-status')), 'Configured');
  assert.ok(setUpButtons().every((button) => !button.disabled));
});

test('a failed set-up keeps the rows and says so under that app only', async () => {
  await page.loadHostIntegrations('card_open');
  answers.push(Promise.reject(new Error('')));
  await page.setUpHostIntegration('ed');
  assert.equal(text(rowEl('ed').querySelector('.host-row-error')), 'Quillmere could not reach its own service to set this up.');
  assert.equal(rowEl('vrq-web').querySelector('.host-row-error'), null);
  assert.equal(app.querySelectorAll('[data-host-row]').length, 5);
  // A key no listed row carries, or a removal in progress, starts nothing.
  await page.setUpHostIntegration('nobody');
  state.uninstall = { mutationAdmissionLocked: true };
  await page.setUpHostIntegration('ed');
  state.uninstall = { pendingReportPath: '/h/r/result.json', result: { status: 'accepted', state: 'needs_attention' } };
  await page.setUpHostIntegration('ed');
  assert.equal(calls().length, 2);
});

test('copy diagnostics copies the stopped set-up detail, or says the clipboard was refused', async () => {
  await page.loadHostIntegrations('card_open');
  click(rowEl('vrq').querySelector('[data-host-action="copyDiagnostics"]'));
  await until(() => toasts.length === 1, 'the copied toast');
  assert.deepEqual(clipboard.writes, ['config write refused: EACCES']);
  assert.deepEqual(toasts[0], ['Details copied', 'Paste them into your message to support.', 'green']);

  clipboard.refuse = true;
  await page.copyHostDiagnostics('vrq');
  assert.equal(text(rowEl('vrq').querySelector('.host-row-error')), 'Quillmere could not use the clipboard.');
  clipboard.refuse = false;
  await page.copyHostDiagnostics('ed');
  assert.deepEqual(clipboard.writes, ['config write refused: EACCES'], 'nothing to copy for a row without details');
});

test('a manual refresh shows Apps up to date, then the label alone goes back to Refresh', async () => {
  click(app.querySelector('[data-host-integrations-refresh]') ?? (() => {
    app.innerHTML = panel();
    return app.querySelector('[data-host-integrations-refresh]');
  })());
  await until(() => state.hostIntegrations.loaded, 'the read to end');
  const refresh = () => app.querySelector('[data-host-integrations-refresh]');
  assert.equal(text(refresh()), 'Apps up to date');
  assert.equal(timers.length, 1);
  assert.equal(timers[0].ms, 2000);
  const before = renders;
  timers[0].fn();
  assert.equal(text(refresh()), 'Refresh');
  assert.equal(renders, before, 'the label is rewritten without a repaint');
});

test('a read in between ends the feedback, and the old timer then changes nothing', async () => {
  await page.loadHostIntegrations('manual');
  nowMs += 500;
  answers.push(Promise.reject(new Error('')));
  await page.loadHostIntegrations('manual');
  assert.equal(state.hostIntegrations.refreshFeedback, false);
  assert.deepEqual(state.hostIntegrations.rows, []);
  assert.equal(text(app.querySelector('[data-notice="read_error"]')), "Quillmere couldn't check your AI programs just now. Try again.");
  timers[0].fn();
  assert.equal(text(app.querySelector('[data-host-integrations-refresh]')), 'Refresh');
});

test('a fresh read skips card_open, and connected requests during a read collapse into one follow-up', async () => {
  await page.loadHostIntegrations('card_open');
  nowMs += 9_999;
  await page.loadHostIntegrations('card_open');
  assert.equal(calls().length, 1);
  const gate = deferred();
  answers.push(() => gate.promise);
  const first = page.loadHostIntegrations('manual');
  page.loadHostIntegrations('connected');
  page.loadHostIntegrations('connected');
  page.loadHostIntegrations('window_focus');
  gate.resolve(structuredClone(ROWS));
  await first;
  await until(() => !state.hostIntegrations.loading, 'the follow-up read');
  assert.equal(calls().length, 3);
});

test('task pickup: a press that leaves the entry missing says so, with a way to copy details', async () => {
  const claude = { host: 'claude-code', host_name: 'Claude Code', stage: 'configured', detected: true,
    stop_hook: 'unsatisfied', setup_message: 'hook not written' };
  answers.push(Promise.resolve([claude]));
  await page.loadHostIntegrations('card_open');
  const button = rowEl('claude-code').querySelector('[data-task-pickup-setup]');
  assert.equal(text(button), 'Turn on task pickup');
  assert.match(page.taskPickupMarkup('claude-code'), /data-task-pickup-setup="claude-code"/);
  answers.push(Promise.resolve([claude]));
  click(button);
  await until(() => state.hostIntegrations.pickupFailedByHost?.['claude-code'] === true, 'the pickup verdict');
  assert.deepEqual(calls()[1].args, { setUp: 'claude-code' });
  assert.match(text(rowEl('claude-code')), /Task pickup could not be turned on\./);
  assert.equal(rowEl('claude-code').querySelector('[data-task-pickup-setup]'), null);
  assert.ok(rowEl('claude-code').querySelector('[data-host-action="copyDiagnostics"]'));
  // The connect card draws the same offer for the chosen app, its failure included; an app without one draws none.
  assert.match(page.taskPickupMarkup('claude-code'), /Task pickup could not be turned on\./);
  assert.equal(page.taskPickupMarkup('vrq'), '');

  // With a set-up error the error is shown instead of the pickup sentence.
  state.hostIntegrations.pickupFailedByHost = {};
  answers.push(Promise.reject(new Error('')));
  await page.setUpTaskPickup('claude-code');
  assert.equal(state.hostIntegrations.pickupFailedByHost['claude-code'], false);
  assert.match(text(rowEl('claude-code')), /Quillmere could not reach its own service to set this up\./);
});

test('the connect verdict of the chosen app shows its refusal and set-up action', async () => {
  await page.loadHostIntegrations('card_open');
  click(app.querySelector('[data-connect-app-menu]'));
  await settle();
  const options = [...app.querySelectorAll('[data-connect-app-option]')].map((el) => el.getAttribute('data-connect-app-option'));
  assert.deepEqual(options, ['compatible', 'claude-code', 'vrq', 'vrq-web', 'ed', 'zed', 'other']);
  click(app.querySelector('[data-connect-app-option="ed"]'));
  await settle();
  assert.equal(state.connectAppMenuOpen, false);
  // Ed has no capability block: its stage decides, and setting it up is the fix.
  const notice = app.querySelector('[data-notice="admission"]');
  assert.ok(notice);
  assert.equal(text(notice.querySelector('[data-connect-repair-host]')), 'Set up');
  click(notice.querySelector('[data-connect-repair-host]'));
  await until(() => calls().length === 2, 'the set-up from the notice');
  assert.deepEqual(calls()[1].args, { setUp: 'ed' });
  await until(() => state.hostIntegrations.settingUpHost === '', 'the set-up to end');
  // A set-up that fails says so inside the refusal notice too.
  answers.push(Promise.reject(new Error('')));
  click(app.querySelector('[data-notice="admission"] [data-connect-repair-host]'));
  await until(() => app.querySelector('[data-notice="admission"] .host-row-error'), 'the set-up error in the notice');
  assert.equal(text(app.querySelector('[data-notice="admission"] .host-row-error')),
    'Quillmere could not reach its own service to set this up.');
});

test('set up by hand: the verified entry point gives its values, counted, and typing cleans the short name in place', async () => {
  await page.loadHostIntegrations('card_open');
  page.chooseConnectApp('other');
  await until(() => entrypointReads.length === 1, 'the forced entry point read');
  assert.deepEqual(entrypointReads, [true]);
  app.innerHTML = panel();
  const section = app.querySelector('[data-connect-another-tool]');
  assert.equal(section.getAttribute('data-connect-another-tool'), 'neutral_tuple');
  // Each value stands under its own label with a copy key that copies it alone and names it.
  const values = () => [...section.querySelectorAll('.connect-value')].map((el) => [text(el.querySelector('dt')),
    text(el.querySelector('dd code')), el.querySelector('dd button').getAttribute('data-copy-value'),
    el.querySelector('dd button').getAttribute('aria-label')]);
  // The sentences count the values drawn: two until the program has a name.
  const counted = () => [text(section.querySelector('[data-connect-another-body]')).match(/these (\w+) values/)[1],
    text(section.querySelector('[data-connect-another-format]')).match(/these (\w+) values/)[1], values().length];
  assert.deepEqual(values(), [
    ['Command', '/home/o/.local/bin/quillmere-agentd', '/home/o/.local/bin/quillmere-agentd', 'Copy Command'],
    ['Arguments', 'mcp-server', 'mcp-server', 'Copy Arguments']]);
  assert.deepEqual(counted(), ['two', 'two', 2]);
  assert.ok(section.querySelector('[data-mcp-shared-id]'));

  const field = section.querySelector('[data-connect-another-tool-host]');
  field.focus();
  const before = renders;
  field.value = 'My Editor/2';
  field.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(field.value, 'myeditor2');
  assert.equal(state.connectAnotherToolHostId, 'My Editor/2');
  assert.deepEqual(values()[2], ['Environment', 'QUILLMERE_HOST_KIND=myeditor2', 'QUILLMERE_HOST_KIND=myeditor2',
    'Copy Environment']);
  assert.deepEqual(counted(), ['three', 'three', 3]);
  assert.equal(section.querySelector('[data-mcp-shared-id]'), null);
  assert.equal(document.activeElement, field);
  assert.equal(renders, before, 'typing never repaints the screen');

  assert.equal(section.querySelector('[data-mcp-command] dd code').textContent, '/home/o/.local/bin/quillmere-agentd');

  // Typing a listed host id turns the section into that program's own set-up, in place.
  field.value = 'Zed';
  field.dispatchEvent(new window.Event('input', { bubbles: true }));
  assert.equal(section.getAttribute('data-connect-another-tool'), 'known_host');
  assert.match(text(section), /Open Zed once\./);
  assert.equal(section.querySelector('[data-mcp-command]'), null, 'a known program gets no hand-over record');
  assert.equal(section.querySelector('[data-connect-another-restart]'), null);
  assert.equal(document.activeElement, field);
  assert.equal(renders, before, 'typing never repaints the screen');
  const drawn = (el) => [el.getAttribute('data-connect-another-tool'), el.querySelector('[data-connect-another-body]').outerHTML,
    el.querySelector('[data-connect-another-record]').outerHTML];
  const patched = drawn(section);
  app.innerHTML = panel();
  assert.deepEqual(drawn(app.querySelector('[data-connect-another-tool]')), patched, 'the patch draws what a paint draws');
});

test('set up by hand offers nothing for an unverified entry point', async () => {
  entrypointState = 'unverified';
  page.chooseConnectApp('other');
  await until(() => entrypointReads.length === 1, 'the entry point read');
  app.innerHTML = panel();
  const section = app.querySelector('[data-connect-another-tool]');
  assert.equal(section.getAttribute('data-connect-another-tool'), 'unavailable');
  assert.equal(text(section.querySelector('[data-connect-another-values]')), '');
  assert.ok(!text(section).includes('mcp-server'));
});

test('a click outside the AI-app field closes its menu; focus re-reads only while the card is on screen', async () => {
  await page.loadHostIntegrations('card_open');
  click(app.querySelector('[data-connect-app-menu]'));
  await settle();
  assert.ok(app.querySelector('.connect-app-menu'));
  click(app.querySelector('[data-host-rows]'));
  await settle();
  assert.equal(state.connectAppMenuOpen, false);
  assert.equal(app.querySelector('.connect-app-menu'), null);

  const before = calls().length;
  nowMs += 10_000;
  state.hostIntegrations.cardVisible = false;
  window.dispatchEvent(new window.Event('focus'));
  await settle();
  assert.equal(calls().length, before);
  state.hostIntegrations.cardVisible = true;
  window.dispatchEvent(new window.Event('focus'));
  await until(() => calls().length === before + 1, 'the focus re-read');
});

test('six or fewer choices are chips: a folded chosen app is drawn pressed before the unfold chip', async () => {
  const few = [ROWS[0], ROWS[3], { host: 'zed', host_name: 'Zed', stage: 'not_detected', detected: false,
    next_action_kind: 'set_up_host' }];
  answers.push(Promise.resolve(structuredClone(few)));
  await page.loadHostIntegrations('card_open');
  const chips = () => [...app.querySelectorAll('[data-connect-chips] [role="radio"]')]
    .map((el) => [el.getAttribute('data-connect-app-option'), el.getAttribute('aria-checked'), el.tabIndex]);
  app.innerHTML = page.connectAppField();
  assert.equal(app.querySelector('[data-connect-app-menu]'), null, 'no list button');
  assert.deepEqual(chips(), [['compatible', 'true', 0], ['claude-code', 'false', -1], ['ed', 'false', -1],
    ['other', 'false', -1]]);
  assert.ok(app.querySelector('[data-connect-chips] [data-connect-app-expand]'));
  assert.equal(app.querySelector('[data-connect-first-setups]'), null, 'set-up buttons only on the first visit');
  // Zed sits in the folded part; chosen, it is drawn pressed before the unfold chip.
  state.connectAppHostId = 'zed';
  app.innerHTML = page.connectAppField();
  assert.deepEqual(chips().map(([key, on]) => [key, on]), [['compatible', 'false'], ['claude-code', 'false'],
    ['ed', 'false'], ['zed', 'true'], ['other', 'false']]);
  const group = [...app.querySelector('[data-connect-chips]').children].map((el) => el.getAttribute('data-connect-app-option')
    ?? (el.hasAttribute('data-connect-app-expand') ? 'expand' : ''));
  assert.ok(group.indexOf('zed') < group.indexOf('expand'));
  // A chip press chooses through the same case as the list's options.
  state.connectAppHostId = '';
  app.innerHTML = page.connectAppField();
  click(app.querySelector('[data-connect-app-option="ed"]'));
  await settle();
  assert.equal(state.connectAppHostId, 'ed');

  // The first visit after an orvik was created: each app here that can be set up has its own button.
  app.innerHTML = page.connectAppField({ firstLaunch: true });
  const setups = [...app.querySelectorAll('[data-connect-first-setups] li')]
    .map((li) => [text(li.querySelector('bdi')), li.querySelector('button').getAttribute('data-connect-repair-host'),
      text(li.querySelector('button'))]);
  assert.deepEqual(setups, [['Ed', 'ed', 'Set up']]);
  // Pressed, it chooses Ed on the card, then sets Ed up.
  state.connectAppHostId = '';
  const before = calls().length;
  click(app.querySelector('[data-connect-first-setups] button'));
  assert.equal(state.connectAppHostId, 'ed');
  await until(() => calls().length === before + 1, 'the set-up of Ed');
  assert.equal(calls().at(-1).args.setUp, 'ed');
  await settle();
});

test('the open list: its chosen option takes focus, arrows, Home and End move, Escape and Tab close it', async () => {
  await page.loadHostIntegrations('card_open');
  state.connectAppHostId = 'vrq-web';
  app.innerHTML = panel();
  click(app.querySelector('[data-connect-app-menu]'));
  await settle();
  const focused = () => document.activeElement?.getAttribute('data-connect-app-option')
    ?? (document.activeElement?.hasAttribute('data-connect-app-menu') ? 'button' : document.activeElement?.tagName);
  assert.equal(focused(), 'vrq-web');
  const key = (name) => document.activeElement.dispatchEvent(new window.KeyboardEvent('keydown', { key: name, bubbles: true,
    cancelable: true }));
  key('ArrowDown');
  assert.equal(focused(), 'ed');
  key('Home');
  assert.equal(focused(), 'compatible');
  key('ArrowUp');
  assert.equal(focused(), 'other', 'moving up from the first option wraps');
  key('End');
  assert.equal(focused(), 'other');
  key('ArrowUp');
  assert.equal(focused(), 'zed');
  assert.equal(key('Escape'), false, 'Escape is taken by the list');
  assert.equal(state.connectAppMenuOpen, false);
  assert.equal(app.querySelector('.connect-app-menu'), null);
  assert.equal(focused(), 'button');
  click(app.querySelector('[data-connect-app-menu]'));
  await settle();
  key('Tab');
  assert.equal(state.connectAppMenuOpen, false);
  assert.equal(focused(), 'button', 'Tab moves on from the list button');
});

test('while the connect card checks, every control of its AI-app field is disabled: choices, notices and the set-up by hand', async () => {
  await page.loadHostIntegrations('card_open');
  const live = () => [...app.querySelectorAll('button, input, select, textarea')].filter((el) => !el.disabled)
    .map((el) => el.outerHTML.slice(0, 70));
  for (const choice of ['ed', 'other']) {
    state.connectAppHostId = choice;
    state.agentdEntrypoint = { entrypoint: { schema: 'quillmere.desktop-agentd-entrypoint.v1',
      agentd: { path: '/home/o/.local/bin/quillmere-agentd', state: 'verified' } }, loading: false, loaded: true, at: nowMs,
    error: '' };
    app.innerHTML = page.connectAppField({ locked: true });
    assert.ok(app.querySelector(choice === 'ed' ? '[data-notice="admission"] [data-connect-repair-host]'
      : '[data-connect-another-tool] [data-copy-value]'), `${choice}: its actions are drawn`);
    assert.deepEqual(live(), [], choice);
    app.innerHTML = page.connectAppField();
    assert.notDeepEqual(live(), [], `${choice}: unlocked again`);
  }
});
