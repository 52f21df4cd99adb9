// The removal panel's pure rules: the result line, the alert after it, the
// attention box with its advice, the left-in-place block, the lock, the
// panel's gates, the poll's deadline and tracking, and when the application
// may close.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  UNINSTALL_ADMINISTRATOR_ADVICE, UNINSTALL_ON_HOLD_ADVICE, UNINSTALL_OTHER_ACCOUNT_ADVICE, UNINSTALL_RETRY_ADVICE,
  UNINSTALL_PREFLIGHT_FALLBACK_MESSAGE, applyUninstallTerminalResult, eraseConfirmationMatches,
  uninstallAttentionView, uninstallAutoExitAllowed, uninstallCancelActionable, uninstallExitAcknowledgementAllowed,
  uninstallHostStillOpen, uninstallKeepsRecoveryPath, uninstallLeftInPlaceView, uninstallLockRefusalSentence,
  uninstallMutationAdmissionLocked, uninstallPanelGates, uninstallPlanItems, uninstallPollDeadline,
  uninstallPreflightBlockedReason, uninstallPreviewNotes, uninstallResultCopy, uninstallRetainsReport,
  uninstallShouldKeepPolling, uninstallTerminalTransition, uninstallTimedOutResult, uninstallTrackedValues,
} from '../src/removal/uninstall-model.js';

const GEN = 'a'.repeat(32);
const TOKEN = 'b'.repeat(32);
const DIGEST = 'c'.repeat(64);
const PATH = '/home/o/.quillmere-desktop-runtime/quillmere-desktop-removal-aaaa/result.json';
const partial = (failures, locked = false, extra = {}) => ({ status: 'partial', failures, mutation_admission_locked: locked,
  ...extra });
const check = (item, error) => ({ category: 'integration_check', label: 'Integration', item, error });
const hostInUse = { category: 'host_in_use', label: 'Workspace', item: '/w', error: 'Close the AI app that has it open.' };
const ALERT_ATTENTION = 'Some items still need attention. Review the removal report before trying again.';

test('every status reads its result line and its alert', () => {
  const rows = [
    [{ status: 'clean' }, 'Removal finished.', ''],
    [{ status: 'exit_required' }, 'Quillmere is closing so removal can finish.', ''],
    [{ status: 'cancelled' }, 'Removal was cancelled safely.', ''],
    [{ status: 'plan_changed' }, 'The removal plan changed. Start the preview again in this window.',
      'Start the preview again in this window before trying again.'],
    [{ status: 'unknown' }, 'Quillmere could not confirm how removal finished.',
      'Quillmere could not confirm how removal finished. Review the report before trying again.'],
    [{ status: 'refused' }, 'Removal did not start.', 'Removal did not start. Review the report before trying again.'],
    [{ status: 'recovery_handoff_required' }, 'Removal did not start.',
      'Removal did not start. Review the report before trying again.'],
    [{ status: 'mutation_exclusion_active', failures: [{ error: 'busy' }] }, 'Removal did not start.',
      'Removal did not start. Review the report before trying again.'],
    [{ status: 'finalizing', state: 'done' }, 'Removal did not finish.',
      'Removal did not finish. Review the report before trying again.'],
    [{ status: 'something_new' }, 'Removal did not finish.', 'Removal did not finish. Review the report before trying again.'],
    [{ status: 'accepted', state: 'continuing', message: 'Removal is continuing in the background.' },
      'Removal is continuing in the background.',
      'Removal is still running. Other device changes stay unavailable until its saved report finishes.'],
    [{ status: 'cancel_requested', state: 'needs_attention' },
      'Removal is still running. You can close Quillmere and check again later.',
      'Removal is still running. Other device changes stay unavailable until its saved report finishes.'],
    // The worker cleaning up after its published result still runs.
    [{ status: 'finalizing', state: 'continuing', message: 'Removal is finalizing its private worker cleanup on this device.' },
      'Removal is finalizing its private worker cleanup on this device.',
      'Removal is still running. Other device changes stay unavailable until its saved report finishes.'],
  ];
  for (const [result, line, alert] of rows) {
    assert.equal(uninstallResultCopy(result), line, JSON.stringify(result));
    assert.equal(uninstallTerminalTransition(result).error, alert, JSON.stringify(result));
  }
  assert.equal(uninstallResultCopy(uninstallTimedOutResult(PATH, 5, GEN)),
    'Removal is still running. You can close Quillmere and check again later.');
});

test('the partial rows are tried in their order', () => {
  const rows = [
    ['host still open', partial([hostInUse]), 'Your data was not deleted. An app that uses Quillmere still has it open.', ''],
    ['a host and a check, both with their step', partial([hostInUse, check('Claude', 'Open Claude and remove it.')]),
      'Your data was not deleted. 2 items need a step from you.', ''],
    ['one check with its sentence', partial([check('Claude', 'Open Claude and remove the Quillmere entry.')]),
      'Removal finished. One item needs a step from you.', ''],
    ['two checks', partial([check('Claude', 'One.'), check('Codex', 'Two.')]),
      'Removal finished. 2 items need a step from you.', ''],
    ['a check without its sentence', partial([check('Claude', '')]),
      'Removal finished, but some items still need attention.', ALERT_ATTENTION],
    ['a host failure while locked', partial([hostInUse], true),
      'Removal finished, but some items still need attention.', ALERT_ATTENTION],
    // Shown with its sentence, yet an administrator's step is not the owner's own.
    ['administrator with a sentence', partial([{ category: 'needs_administrator', label: 'Files', error: 'Ask an admin.' }]),
      'Removal finished. One item needs a step from you.', ALERT_ATTENTION],
    ['no failures at all', partial([]), 'Removal finished, but some items still need attention.', ALERT_ATTENTION],
  ];
  for (const [name, result, line, alert] of rows) {
    assert.equal(uninstallResultCopy(result), line, name);
    assert.equal(uninstallTerminalTransition(result).error, alert, name);
  }
});

test('the attention box: labels, details, repeats and the next step', () => {
  const oneCheck = uninstallAttentionView(partial([check('Claude', ' Open Claude and remove it. ')]));
  assert.deepEqual(oneCheck, { heading: 'Still needs attention', items: [{ label: 'Claude', detail: 'Open Claude and remove it.' }],
    nextStep: '' });
  assert.equal(uninstallAttentionView(partial([check('', '')])).items[0].label, 'Integration');
  assert.equal(uninstallAttentionView(partial([check('Claude', '')])).nextStep, UNINSTALL_RETRY_ADVICE);

  const open = uninstallAttentionView(partial([hostInUse]));
  assert.deepEqual(open.items, [{ label: 'Workspace', detail: 'Close the AI app that has it open.' }]);
  assert.equal(uninstallHostStillOpen(partial([hostInUse])), true);
  // While the lock holds, the raw sentence stays hidden and the advice says why.
  const held = uninstallAttentionView(partial([hostInUse], true));
  assert.deepEqual(held.items, [{ label: 'Workspace', detail: '' }]);
  assert.equal(held.nextStep, UNINSTALL_ON_HOLD_ADVICE);
  assert.equal(uninstallHostStillOpen(partial([hostInUse], true)), false);

  // Raw error text of an ordinary failure never shows; repeats of a label fold.
  const plain = uninstallAttentionView(partial([{ error: 'EACCES /home/x' }, { label: '' }, { label: 'Launcher entry' },
    { label: 'Launcher entry', error: 'other' }]));
  assert.deepEqual(plain.items, [{ label: 'Quillmere component', detail: '' }, { label: 'Launcher entry', detail: '' }]);
  // The three kinds keep apart: the same label as a check and as a failure shows twice.
  const both = uninstallAttentionView(partial([check('', 'Remove it by hand.'), { label: 'Integration' }]));
  assert.equal(both.items.length, 2);
  assert.equal(uninstallAttentionView(partial([])), null);
  assert.equal(uninstallAttentionView({ status: 'partial', failures: 'no' }), null);
});

test('the account-wall advice of a failure list', () => {
  const other = { label: 'A', failure_reason: 'This folder BELONGS TO ANOTHER USER.' };
  const denied = { label: 'B', error: 'Access is denied.' };
  const rows = [
    ['another user with an access refusal', [other, denied], UNINSTALL_OTHER_ACCOUNT_ADVICE],
    ['access refused alone', [denied], UNINSTALL_ADMINISTRATOR_ADVICE],
    ['os error 5', [{ error: 'remove failed (os error 5)' }], UNINSTALL_ADMINISTRATOR_ADVICE],
    ['an administrator app', [{ failure_reason: 'Saved by an app running as administrator' }], UNINSTALL_ADMINISTRATOR_ADVICE],
    ['a program file kept open is no wall', [{ ...denied, category: 'binary' }], UNINSTALL_RETRY_ADVICE],
    ['the reason wins over the error', [{ failure_reason: 'background runtime', error: 'access is denied' }],
      UNINSTALL_RETRY_ADVICE],
    ['one failure without a wall', [denied, { label: 'C', error: 'gone wrong' }], UNINSTALL_RETRY_ADVICE],
    ['another account even for a program file', [{ category: 'desktop_app', error: 'belongs to another account' }],
      UNINSTALL_OTHER_ACCOUNT_ADVICE],
  ];
  for (const [name, failures, advice] of rows) {
    assert.equal(uninstallAttentionView(partial(failures)).nextStep, advice, name);
  }
});

test('the lock refusal sentence holds 8 to 400 characters after its opening', () => {
  const refusal = (error) => ({ status: 'mutation_exclusion_active', failures: [{ error }, { error: 'second' }] });
  const opening = 'Removal did not start because ';
  for (const [rest, shown] of [['x'.repeat(8), true], ['x'.repeat(400), true], ['x'.repeat(7), false],
    ['x'.repeat(401), false]]) {
    const result = refusal(opening + rest);
    assert.equal(uninstallLockRefusalSentence(result), shown ? opening + rest : '', `${rest.length} characters`);
    assert.equal(uninstallResultCopy(result), shown ? opening + rest : 'Removal did not start.');
    assert.equal(uninstallTerminalTransition(result).error,
      shown ? '' : 'Removal did not start. Review the report before trying again.');
    assert.equal(uninstallAttentionView(result) === null, shown, `${rest.length}: box only without a sentence`);
  }
  // Whitespace collapses first (a line break becomes a space); another status has none.
  assert.equal(uninstallLockRefusalSentence(refusal(`  ${opening}another device\n change  runs.`)),
    `${opening}another device change runs.`);
  assert.equal(uninstallLockRefusalSentence({ status: 'refused', failures: [{ error: `${opening}it is busy now` }] }), '');
  assert.equal(uninstallLockRefusalSentence({ status: 'mutation_exclusion_active' }), '');
});

test('the left-in-place block', () => {
  const result = { status: 'clean', left_in_place: ['Remove the PATH line  from ~/.bashrc.', null,
    ' Remove the PATH line from ~/.bashrc. ', ''] };
  assert.deepEqual(uninstallLeftInPlaceView(result), { heading: 'Outside Quillmere itself',
    items: ['Remove the PATH line from ~/.bashrc.'], copyLabel: 'Copy this note',
    copyText: 'Remove the PATH line from ~/.bashrc.', closeLabel: 'Close Quillmere' });
  assert.equal(uninstallResultCopy(result), 'Removal finished.');
  const two = uninstallLeftInPlaceView({ left_in_place: ['One.', 'Two.'] });
  assert.equal(two.copyLabel, 'Copy these notes');
  assert.equal(two.copyText, 'One.\n\nTwo.');
  assert.equal(uninstallLeftInPlaceView({ left_in_place: [' ', null] }), null);
  assert.equal(uninstallLeftInPlaceView({ left_in_place: 'One.' }), null);
});

test('which results keep the report handle', () => {
  const rows = [
    [{ status: 'unknown' }, true, true],
    [{ status: 'exit_required' }, true, true],
    [{ status: 'accepted', state: 'continuing' }, true, true],
    [{ status: 'finalizing', state: 'continuing' }, true, true],
    [{ status: 'clean' }, false, false],
    [{ status: 'clean', left_in_place: ['Note.'] }, false, true],
    [{ status: 'finalizing', state: 'other' }, false, false],
  ];
  for (const [result, keeps, retains] of rows) {
    assert.equal(uninstallKeepsRecoveryPath(result), keeps, JSON.stringify(result));
    assert.equal(uninstallRetainsReport(result), retains, JSON.stringify(result));
  }
});

test('applying a result stores it and its alert, and a changed plan drops the cached one', () => {
  const u = { plan: { plan_digest: DIGEST }, loadedMode: 'erase', confirmation: 'erase', error: 'old' };
  assert.equal(applyUninstallTerminalResult(u, { status: 'clean' }), false);
  assert.equal(u.error, '');
  assert.ok(u.plan);
  assert.equal(applyUninstallTerminalResult(u, { status: 'plan_changed' }), true);
  assert.deepEqual([u.plan, u.loadedMode, u.confirmation, u.error],
    [null, '', '', 'Start the preview again in this window before trying again.']);
  assert.equal(u.result.status, 'plan_changed');
});

test('the lock and the cancel', () => {
  const running = { status: 'accepted', state: 'continuing', cancellation_available: true };
  const tracked = { pendingReportPath: PATH, pendingGeneration: GEN, pendingOwnerToken: TOKEN, pendingPlanDigest: DIGEST };
  const rows = [
    [{}, false, false],
    [{ mutationAdmissionLocked: true }, true, false],
    [{ result: { status: 'clean', mutation_admission_locked: true } }, true, false],
    [{ result: running }, false, false],
    [{ ...tracked, result: running }, true, true],
    [{ ...tracked, result: { ...running, status: 'cancel_requested' } }, true, true],
    [{ ...tracked, result: { ...running, cancellation_available: 'true' } }, true, false],
    [{ ...tracked, pendingOwnerToken: '', result: running }, true, false],
    [{ ...tracked, pendingPlanDigest: 'c'.repeat(63), result: running }, true, false],
    [{ ...tracked, result: { status: 'finalizing', state: 'continuing', cancellation_available: false } }, true, false],
    [{ ...tracked, result: { status: 'clean' } }, false, false],
  ];
  for (const [u, locked, cancel] of rows) {
    assert.equal(uninstallMutationAdmissionLocked(u), locked, JSON.stringify(u));
    assert.equal(uninstallCancelActionable(u), cancel, JSON.stringify(u));
  }
  assert.equal(uninstallMutationAdmissionLocked(null), false);
});

test('the gates of the panel', () => {
  const copy = { remove_heading: 'Remove Quillmere', remove_body: 'Keeps data.', erase_heading: 'Erase', erase_body: 'All.' };
  const plan = { plan_digest: DIGEST, copy };
  const base = { mode: 'remove', plan, loadedMode: 'remove', confirmation: '' };
  const rows = [
    ['no plan', { mode: 'remove', plan: null }, { canOpen: false, canApply: false, blockedReason: '' }],
    ['a plan without a verdict', base, { canOpen: true, canApply: true, blockedReason: '' }],
    ['a plan for another mode', { ...base, loadedMode: 'erase' }, { canOpen: true, canApply: false }],
    ['refused with no words', { ...base, plan: { ...plan, removal_readiness: { ready: false, message: '  ' } } },
      { canOpen: false, canApply: false, blockedReason: UNINSTALL_PREFLIGHT_FALLBACK_MESSAGE }],
    ['ready', { ...base, plan: { ...plan, removal_readiness: { ready: true, message: 'no' } } }, { canOpen: true }],
    ['erase untyped', { ...base, mode: 'erase', loadedMode: 'erase' }, { canOpen: true, canApply: false }],
    ['erase typed', { ...base, mode: 'erase', loadedMode: 'erase', confirmation: ' Erase ' }, { canApply: true }],
    ['erase typed while locked', { ...base, mode: 'erase', loadedMode: 'erase', confirmation: 'ERASE',
      mutationAdmissionLocked: true }, { canOpen: false, canApply: false }],
    ['busy', { ...base, busy: true }, { canOpen: false, canApply: false }],
    ['loading', { ...base, loading: true }, { canOpen: true, canApply: false }],
    ['copy missing its body', { ...base, plan: { plan_digest: DIGEST, copy: { remove_heading: 'x' } } },
      { canOpen: true, canApply: false }],
  ];
  for (const [name, u, expected] of rows) {
    const gates = uninstallPanelGates(u);
    for (const [key, value] of Object.entries(expected)) assert.equal(gates[key], value, `${name}: ${key}`);
  }
  assert.deepEqual(uninstallPanelGates({ ...base, mode: 'erase' }).selectedCopy, { heading: 'Erase', body: 'All.' });
  assert.equal(uninstallPreflightBlockedReason({ removal_readiness: { ready: false, message: ' Repair first. ' } }),
    'Repair first.');
  for (const typed of ['erase', ' ERASE\n', 'Erase']) assert.equal(eraseConfirmationMatches(typed), true, typed);
  for (const typed of ['', 'erase now', 'eras', null]) assert.equal(eraseConfirmationMatches(typed), false, String(typed));
});

test('preview notes and plan items', () => {
  const plan = {
    before_you_remove: [
      { kind: 'runtimes_running', message: '  Two orviks   are running. ' },
      { kind: 'app_open', message: 'Quillmere is open.' },
      { kind: 'needs_administrator', message: 'Two orviks are running.' },
      { kind: 'runtimes_left_running', message: '' },
      { kind: 'needs_administrator', message: 'Some files need an administrator.' },
    ],
    items: [{ label: 'App' }, { label: 'Data', present: false }, { label: '' }, { label: 'App ' }, { present: true }],
  };
  assert.deepEqual(uninstallPreviewNotes(plan), ['Two orviks are running.', 'Some files need an administrator.']);
  assert.deepEqual(uninstallPlanItems(plan), ['App', 'Quillmere component']);
  assert.deepEqual(uninstallPreviewNotes(null), []);
});

test('the poll deadline counts from its start', () => {
  const S = 1_000_000;
  const rows = [
    ['no deadline', {}, S + 125_000],
    ['a deadline already past', { deadline_unix_ms: S - 1 }, S],
    ['a deadline now', { deadline_unix_ms: S }, S],
    ['a near deadline gets its grace', { deadline_unix_ms: S + 10_000 }, S + 12_000],
    ['a far deadline meets the local limit', { deadline_unix_ms: S + 500_000 }, S + 125_000],
    ['not a whole number', { deadline_unix_ms: S + 10.5 }, S + 125_000],
    ['text', { deadline_unix_ms: String(S + 10_000) }, S + 125_000],
  ];
  for (const [name, handoff, deadline] of rows) assert.equal(uninstallPollDeadline(handoff, S), deadline, name);
  const keep = (result, now) => uninstallShouldKeepPolling(result, now, S);
  assert.equal(keep({ status: 'accepted', state: 'continuing' }, S - 1), true);
  assert.equal(keep({ status: 'finalizing', state: 'continuing' }, S - 1), true);
  assert.equal(keep({ status: 'accepted', state: 'continuing' }, S), false);
  assert.equal(keep({ status: 'cancel_requested', state: 'continuing' }, 0), false);
  assert.equal(keep({ status: 'accepted', state: 'needs_attention' }, 0), false);
});

test('the timed-out result and what may be tracked', () => {
  assert.deepEqual(uninstallTimedOutResult(PATH, 1234, GEN), {
    status: 'accepted', state: 'needs_attention', generation: GEN, mutation_admission_locked: true,
    cancellation_available: false, mode: '', removed: [], already_absent: [], failures: [], self_healing: [],
    report_path: PATH, deadline_unix_ms: 1234, recovery_available: true, local_poll_deadline_reached: true,
  });
  assert.deepEqual(Object.keys(uninstallTimedOutResult()), Object.keys(uninstallTimedOutResult(PATH, 1, GEN)));
  assert.equal(uninstallTimedOutResult(undefined, 'x').deadline_unix_ms, 0);

  const longPath = `/${'d'.repeat(4_084)}/result.json`;
  assert.equal(longPath.length, 4_097);
  for (const [path, generation] of [[longPath, GEN], ['/x/result.json.tmp', GEN], ['', GEN], [PATH, GEN.slice(1)],
    [PATH, 'g'.repeat(32)]]) {
    assert.equal(uninstallTrackedValues(path, 1, generation), null, `${path.slice(-20)} ${generation}`);
  }
  assert.deepEqual(uninstallTrackedValues(longPath.slice(1), 7.5, GEN.toUpperCase(), 'true', TOKEN, 'nope'), {
    pendingReportPath: longPath.slice(1), pendingDeadlineUnixMs: 0, pendingGeneration: GEN.toUpperCase(),
    pendingOwnerToken: TOKEN, pendingPlanDigest: '', mutationAdmissionLocked: false,
  });
});

test('the application closes only for the tracked removal, and not by itself over a note', () => {
  const u = { pendingReportPath: PATH, pendingGeneration: GEN };
  const clean = { status: 'clean', generation: GEN };
  const rows = [
    [u, clean, PATH, GEN, true, true],
    [u, { status: 'exit_required', generation: GEN }, PATH, GEN, true, true],
    [u, { ...clean, left_in_place: ['Remove the line.'] }, PATH, GEN, true, false],
    [u, { status: 'partial', generation: GEN }, PATH, GEN, false, false],
    [u, clean, '/other/result.json', GEN, false, false],
    [u, { status: 'clean', generation: 'b'.repeat(32) }, PATH, 'b'.repeat(32), false, false],
    [{}, { status: 'clean', generation: '' }, '', '', false, false],
  ];
  for (const [state, result, path, generation, allowed, auto] of rows) {
    assert.equal(uninstallExitAcknowledgementAllowed(state, result, path, generation), allowed, JSON.stringify(result));
    assert.equal(uninstallAutoExitAllowed(state, result, path, generation), auto, JSON.stringify(result));
  }
});
