// The removal panel in a jsdom document on a page clock: the plan and its
// buttons, the confirmation field, a removal followed to its end, the poll's
// timing and its timed-out result, discovery after a restart, cancel, and the
// close after a left-in-place note. The five commands are scripted here.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, click } from './frame-harness.js';
import { fakeClock } from './fake-clock.js';

installDom();
const { state } = await import('../src/core/app-state.js');
const { dispatchHooks, installEventDispatch } = await import('../src/frame/dispatch.js');
const { installKeyboard, keyboardHooks } = await import('../src/frame/keyboard.js');
const { installUninstallPage } = await import('../src/removal/uninstall-page.js');
const { panelHooks } = await import('../src/runtime/runtime-panel.js');
const { UNINSTALL_STILL_RUNNING_LINE } = await import('../src/removal/uninstall-model.js');

installEventDispatch();
installKeyboard();
const app = document.getElementById('app');

const GEN = '0123456789abcdef0123456789abcdef';
const TOKEN = 'fedcba9876543210fedcba9876543210';
const DIGEST = 'ab'.repeat(32);
const PATH = '/home/o/.quillmere-desktop-runtime/quillmere-desktop-removal-0123/result.json';
const PLAN = {
  plan_digest: DIGEST,
  copy: { remove_button: 'Remove Quillmere', remove_heading: 'Remove Quillmere from this computer?',
    remove_body: 'Your data stays.', erase_button: 'Erase everything', erase_heading: 'Erase everything?',
    erase_body: 'Every profile and message goes.' },
  items: [{ label: 'Quillmere app', present: true }, { label: 'Old data', present: false },
    { label: '<img src=x onerror=alert(1)>' }],
  before_you_remove: [{ kind: 'runtimes_running', message: 'Two orviks are running.' }, { kind: 'app_open', message: 'x' }],
};
const running = (extra = {}) => ({ status: 'accepted', state: 'continuing', generation: GEN, owner_token: TOKEN,
  plan_digest: DIGEST, report_path: PATH, mutation_admission_locked: true, cancellation_available: true,
  message: 'Removal is continuing in the background. Its final report will be saved on this device.', ...extra });
const clean = (extra = {}) => ({ status: 'clean', generation: GEN, report_path: PATH, mutation_admission_locked: false,
  failures: [], ...extra });

let clock;
let calls;
let script;
let toasts;
let clipboard;
let page;

const paint = () => { app.innerHTML = page.uninstallPanel(); };
const q = (selector) => app.querySelector(selector);
const lineText = () => q('[data-uninstall-result]')?.textContent ?? '';
const named = (command) => calls.filter((call) => call[0] === command);
// Lets answered commands land without moving the clock.
const flush = () => clock.advance(0);

function command(name) {
  return (...args) => {
    calls.push([name, ...args]);
    const answer = script[name];
    if (typeof answer === 'function') return answer(...args);
    if (answer instanceof Error) return Promise.reject(answer);
    return answer === undefined ? Promise.reject(new Error(`no answer for ${name}`)) : Promise.resolve(structuredClone(answer));
  };
}

beforeEach(() => {
  clock = fakeClock(1_000_000);
  calls = [];
  toasts = [];
  clipboard = { text: null, refuse: false };
  script = { uninstall: (args) => Promise.resolve(args.dryRun ? structuredClone(PLAN) : running({ deadline_unix_ms: 1_010_000 })),
    pendingReport: { status: 'none' }, acknowledge: { status: 'acknowledged' } };
  state.uninstall = {};
  dispatchHooks.featureCases.length = 0;
  keyboardHooks.inputFields.length = 0;
  page = installUninstallPage({ dispatchHooks, keyboardHooks, panelHooks, render: paint,
    commands: { uninstall: command('uninstall'), report: command('report'), cancel: command('cancel'),
      acknowledge: command('acknowledge'), pendingReport: command('pendingReport') },
    now: clock.now, setTimer: clock.setTimer, clearTimer: clock.clearTimer,
    writeClipboard: async (value) => {
      if (clipboard.refuse) throw new Error('denied');
      clipboard.text = value;
    },
    toast: (title, body, tone) => toasts.push({ title, body, tone }) });
});

test('an opened fold stays open when a repaint draws the panel anew', async () => {
  paint();
  assert.equal(q('[data-uninstall-fold]').open, false, 'folded shut at first');
  q('[data-uninstall-fold]').open = true;
  await flush();
  paint();
  assert.equal(q('[data-uninstall-fold]').open, true, 'the plan landing kept the fold open');
  q('[data-uninstall-fold]').open = false;
  paint();
  assert.equal(q('[data-uninstall-fold]').open, false, 'and shut once the owner shut it');
});

test('the plan loads when the panel is first drawn and lists its present items once', async () => {
  paint();
  assert.equal(q('[data-uninstall-open="remove"]').disabled, true, 'nothing to open before the plan');
  assert.match(q('[data-uninstall-fold]').textContent, /Preparing the removal list\.\.\./);
  await flush();
  assert.deepEqual(named('uninstall'), [['uninstall', { mode: 'remove', dryRun: true }]]);
  const items = [...q('[data-uninstall-plan]').querySelectorAll('li')].map((li) => li.textContent);
  assert.deepEqual(items, ['Quillmere app', '<img src=x onerror=alert(1)>']);
  assert.equal(q('[data-uninstall-plan] img'), null, 'a label is text, never markup');
  assert.equal(q('[data-uninstall-open="remove"]').textContent, 'Remove Quillmere');
  assert.equal(q('[data-uninstall-open="erase"]').disabled, false);
  // Under the fold's line: the kicker, the two buttons, then the plan.
  assert.deepEqual([...q('[data-uninstall-fold] .uninstall-body').children].map((el) => el.className),
    ['uninstall-kicker', 'uninstall-actions', 'uninstall-plan']);
  assert.equal(q('.uninstall-kicker').textContent, 'Preview exactly what leaves this device.');
  paint();
  await flush();
  assert.equal(named('uninstall').length, 1, 'a loaded plan is not asked again');
});

test('a readiness refusal blocks both buttons, a failed load shows its alert', async () => {
  script.uninstall = { ...PLAN, removal_readiness: { ready: false, message: '' } };
  paint();
  await flush();
  assert.equal(q('[data-uninstall-blocked]').textContent,
    'Update or reinstall Quillmere from the official download before removing it.');
  assert.equal(q('[data-uninstall-open="remove"]').disabled, true);
  assert.equal(q('[data-uninstall-open="erase"]').disabled, true);

  state.uninstall = {};
  script.uninstall = new Error('spawn failed: ENOENT /usr/lib/quillmere/agentd');
  paint();
  await flush();
  assert.equal(q('[data-uninstall-error]').textContent, 'Quillmere could not prepare removal. Try again.');
});

test('erase waits for the typed word, and typing never repaints', async () => {
  paint();
  await flush();
  click(q('[data-uninstall-open="erase"]'));
  await flush();
  assert.equal(state.uninstall.mode, 'erase');
  assert.equal(q('[data-uninstall-confirm] strong').textContent, 'Erase everything?');
  assert.deepEqual([...q('[data-uninstall-preview-notes]').children].map((li) => li.textContent), ['Two orviks are running.']);
  const field = q('#uninstall-confirmation');
  const apply = q('[data-uninstall-apply]');
  assert.equal(apply.disabled, true);
  assert.equal(apply.className, 'danger-action');
  for (const [typed, enabled] of [['eras', false], [' Erase ', true], ['erase it', false], ['ERASE', true]]) {
    field.value = typed;
    field.dispatchEvent(new window.Event('input', { bubbles: true }));
    assert.equal(q('#uninstall-confirmation'), field, 'the field is the same element: no repaint');
    assert.equal(apply.disabled, !enabled, typed);
  }
  // The erase sends exactly what was typed.
  click(apply);
  await flush();
  const sent = named('uninstall').at(-1)[1];
  assert.deepEqual(sent, { mode: 'erase', dryRun: false, confirmation: 'ERASE', planDigest: DIGEST });
  await clock.advance(20_000);
});

test('a removal followed to its clean end lets the application close', async () => {
  let probes = 0;
  script.report = () => {
    probes += 1;
    return Promise.resolve(probes < 3 ? running({ deadline_unix_ms: 1_010_000 }) : clean());
  };
  paint();
  await flush();
  click(q('[data-uninstall-open="remove"]'));
  await flush();
  assert.equal(q('#uninstall-confirmation'), null, 'remove needs no typing');
  assert.equal(q('[data-uninstall-apply]').textContent, 'Remove');
  click(q('[data-uninstall-apply]'));
  await flush();
  assert.deepEqual(named('uninstall').at(-1)[1], { mode: 'remove', dryRun: false, confirmation: 'REMOVE', planDigest: DIGEST });
  assert.equal(lineText(), running().message, 'the handoff shows while it runs');
  assert.equal(q('[data-uninstall-apply]').textContent, 'Working...');
  assert.equal(state.uninstall.pendingReportPath, PATH);
  assert.equal(state.uninstall.mutationAdmissionLocked, true);
  assert.equal(q('[data-uninstall-open="remove"]').disabled, true, 'locked while it runs');
  await clock.advance(249);
  assert.equal(probes, 0, 'the first probe waits its interval');
  await clock.advance(1);
  assert.equal(probes, 1);
  await clock.advance(500);
  assert.equal(probes, 3);
  assert.equal(lineText(), 'Removal finished.');
  assert.deepEqual(named('acknowledge'), [['acknowledge', PATH, GEN]]);
  assert.equal(state.uninstall.pendingReportPath, '', 'a clean result drops the tracking');
  assert.equal(q('[data-uninstall-error]'), null);
});

test('the poll keeps asking through "finalizing" and reads its message', async () => {
  const finalizing = running({ status: 'finalizing', cancellation_available: false,
    message: 'Removal is finalizing its private worker cleanup on this device.' });
  const answers = [finalizing, finalizing, clean()];
  script.report = () => Promise.resolve(answers.length > 1 ? answers.shift() : answers[0]);
  const polled = page.pollUninstallReport(PATH, GEN, running({ deadline_unix_ms: 1_010_000 }));
  state.uninstall.pendingReportPath = PATH;
  await clock.advance(250);
  state.uninstall.result = finalizing;
  paint();
  assert.equal(lineText(), 'Removal is finalizing its private worker cleanup on this device.');
  assert.equal(page.slice().error, '');
  await clock.advance(500);
  assert.equal((await polled).status, 'clean');
  assert.equal(named('report').length, 3);
});

test('the poll ends at its deadline with one last probe, and a silent probe ends it after 5 s', async () => {
  script.report = () => Promise.resolve(running({ deadline_unix_ms: 1_001_000 }));
  const polled = page.pollUninstallReport(PATH, GEN, running({ deadline_unix_ms: 1_001_000 }));
  let answer;
  polled.then((value) => { answer = value; });
  await clock.advance(3_000);
  // Deadline 1,001,000 + 2,000 grace: probes at 250 ms steps until 1,003,000, then one more.
  assert.equal(named('report').length, 13);
  assert.equal(answer.local_poll_deadline_reached, true);
  assert.equal(answer.deadline_unix_ms, 1_001_000);
  assert.equal(answer.report_path, PATH);

  calls = [];
  const past = await Promise.all([page.pollUninstallReport(PATH, GEN, running({ deadline_unix_ms: 5 })), flush()]);
  assert.equal(named('report').length, 1, 'a deadline already past gets its one last probe');
  assert.equal(past[0].local_poll_deadline_reached, true);

  calls = [];
  script.report = () => new Promise(() => {});
  const silent = page.pollUninstallReport(PATH, GEN, running({ deadline_unix_ms: 1_100_000 }));
  let late;
  silent.then((value) => { late = value; });
  await clock.advance(250 + 4_999);
  assert.equal(late, undefined);
  await clock.advance(1);
  assert.equal(late.local_poll_deadline_reached, true);
  assert.equal(named('report').length, 1);
  state.uninstall.result = late;
  paint();
  assert.equal(lineText(), UNINSTALL_STILL_RUNNING_LINE);
});

test('a handoff whose path cannot be tracked is never followed', async () => {
  script.uninstall = (args) => Promise.resolve(args.dryRun ? structuredClone(PLAN)
    : running({ report_path: `${PATH}.bak`, deadline_unix_ms: 1_001_000 }));
  script.report = running({ deadline_unix_ms: 1_001_000 });
  paint();
  await flush();
  click(q('[data-uninstall-open="remove"]'));
  await flush();
  click(q('[data-uninstall-apply]'));
  await clock.advance(5_000);
  assert.equal(state.uninstall.pendingReportPath, '');
  assert.equal(q('[data-uninstall-recover]'), null);

  state.uninstall = {};
  calls = [];
  script.uninstall = (args) => Promise.resolve(args.dryRun ? structuredClone(PLAN) : running({ report_path: '' }));
  paint();
  await flush();
  click(q('[data-uninstall-open="remove"]'));
  await flush();
  click(q('[data-uninstall-apply]'));
  await flush();
  assert.equal(q('[data-uninstall-error]').textContent, 'Quillmere could not track the removal report. Please try again.');
  assert.equal(named('report').length, 0);
});

test('discovery after a restart tracks the removal, and cancel keeps it tracked and locked', async () => {
  script.pendingReport = { ...running({ deadline_unix_ms: 1_001_000 }), status: 'pending' };
  script.report = running({ deadline_unix_ms: 1_001_000 });
  script.cancel = running({ status: 'cancel_requested',
    message: 'Quillmere will stop after the current removal step has a saved result.' });
  const found = page.discoverPendingUninstallReport();
  await flush();
  assert.equal(state.uninstall.pendingReportPath, PATH);
  assert.equal(q('[data-uninstall-recover]')?.disabled, true, 'Check removal status waits for the check in flight');
  await clock.advance(4_000);
  await found;
  assert.equal(lineText(), UNINSTALL_STILL_RUNNING_LINE, 'a removal still running past its deadline');
  assert.equal(q('[data-uninstall-recover]').disabled, false);
  assert.equal(q('[data-uninstall-cancel-active]'), null, 'the timed-out result offers no cancel');

  // Checking again finds it running and cancellable.
  script.report = running({ deadline_unix_ms: 1_900_000 });
  click(q('[data-uninstall-recover]'));
  await flush();
  assert.equal(q('[data-uninstall-cancel-active]').textContent, 'Cancel removal');
  click(q('[data-uninstall-cancel-active]'));
  await flush();
  assert.deepEqual(named('cancel'), [['cancel', PATH, GEN, TOKEN, DIGEST]]);
  assert.equal(lineText(), 'Quillmere will stop after the current removal step has a saved result.');
  assert.equal(state.uninstall.pendingReportPath, PATH);
  assert.equal(panelHooks.uninstallMutationAdmissionLocked(state.uninstall), true);
  await clock.advance(130_000);
});

test('discovery that finds nothing or fails leaves the panel idle', async () => {
  for (const answer of [{ status: 'none' }, new Error('uncertain'), { status: 'pending', report_path: '/x/other.json',
    generation: GEN }]) {
    state.uninstall = {};
    calls = [];
    script.pendingReport = answer;
    await page.discoverPendingUninstallReport();
    assert.equal(state.uninstall.pendingReportPath ?? '', '', JSON.stringify(answer));
    assert.equal(named('report').length, 0);
  }
});

test('a left-in-place note waits for its close button, and copies through the clipboard', async () => {
  const noted = clean({ left_in_place: ['Remove the PATH line from ~/.bashrc.', 'Remove the PATH line  from ~/.bashrc.'] });
  script.report = noted;
  page.trackPendingUninstallReport(PATH, 1_001_000, GEN, true, TOKEN, DIGEST);
  await page.resumePendingUninstallReport();
  assert.equal(named('acknowledge').length, 0, 'never closed by itself over a note');
  assert.equal(lineText(), 'Removal finished.');
  assert.equal(state.uninstall.pendingReportPath, PATH, 'the note keeps the report handle');
  assert.equal(panelHooks.uninstallMutationAdmissionLocked(state.uninstall), false);
  const block = q('[data-uninstall-left-in-place]');
  assert.deepEqual([...block.querySelectorAll('li')].map((li) => li.textContent), ['Remove the PATH line from ~/.bashrc.']);
  click(q('[data-uninstall-left-in-place-copy]'));
  await flush();
  assert.equal(clipboard.text, 'Remove the PATH line from ~/.bashrc.');
  assert.deepEqual(toasts.pop(), { title: 'Copied', body: 'The note is on your clipboard, including the command to run.',
    tone: 'green' });
  clipboard.refuse = true;
  click(q('[data-uninstall-left-in-place-copy]'));
  await flush();
  assert.deepEqual(toasts.pop(), { title: "Copy didn't work", body: 'Nothing was copied — try again.', tone: 'amber' });
  click(q('[data-uninstall-left-in-place-close]'));
  await flush();
  assert.deepEqual(named('acknowledge'), [['acknowledge', PATH, GEN]]);
});

test('a clean result of another removal is never acknowledged; a failed status check turns into the timed-out result',
  async () => {
    script.report = clean({ generation: 'f'.repeat(32) });
    page.trackPendingUninstallReport(PATH, 1_001_000, GEN, true);
    await page.resumePendingUninstallReport();
    assert.equal(named('acknowledge').length, 0);

    script.report = clean();
    script.acknowledge = new Error('not current');
    page.trackPendingUninstallReport(PATH, 1_001_000, GEN, true);
    await page.resumePendingUninstallReport();
    assert.equal(state.uninstall.result.local_poll_deadline_reached, true);
    assert.equal(state.uninstall.pendingReportPath, PATH);
    assert.equal(q('[data-uninstall-error]').textContent,
      'Removal is still running. Other device changes stay unavailable until its saved report finishes.');
  });

test('worker sentences show word for word, always escaped', async () => {
  state.uninstall.result = { status: 'partial', mutation_admission_locked: false, failures: [
    { category: 'host_in_use', label: '<b>Workspace</b>', item: '/w', error: 'Close <script>x</script> first.' }] };
  paint();
  assert.equal(lineText(), 'Your data was not deleted. An app that uses Quillmere still has it open.');
  const box = q('[data-uninstall-attention]');
  assert.match(box.textContent, /<b>Workspace<\/b> — Close <script>x<\/script> first\./);
  assert.equal(box.querySelector('script, b b'), null);
});
