// Settings › About & updates: the removal panel at the foot of the group.
// From it the owner previews a removal, confirms it, follows it to its end,
// cancels it, finds it again after a restart, and lets the application close
// once it finished. Everything the panel knows lives in `state.uninstall`;
// the rules and the wording are uninstall-model.js, the five removal
// commands the only way to the application.

import { state as pageState } from '../core/app-state.js';
import { displayCaughtError, displayError } from '../core/main-wording.js';
import { escapeHtml } from '../core/markup.js';
import { showToast } from '../frame/navigation.js';
import {
  desktopUninstall, desktopUninstallAcknowledge, desktopUninstallCancel, desktopUninstallPendingReport,
  desktopUninstallReport,
} from '../core/projection-api.js';
import {
  UNINSTALL_POLL_INTERVAL_MS, UNINSTALL_REPORT_PROBE_TIMEOUT_MS, UNTRACKED_UNINSTALL, applyUninstallTerminalResult,
  eraseConfirmationMatches,
  uninstallAttentionView, uninstallAutoExitAllowed, uninstallCancelActionable, uninstallConfirmationSent,
  uninstallExitAcknowledgementAllowed, uninstallLeftInPlaceView, uninstallMutationAdmissionLocked, uninstallPanelGates,
  uninstallPlanItems, uninstallPollDeadline, uninstallPreviewNotes, uninstallResultCopy, uninstallResultFollowable,
  uninstallRetainsReport, uninstallShouldKeepPolling, uninstallTimedOutResult, uninstallTrackedValues,
} from './uninstall-model.js';

export const UNINSTALL_PANEL_FALLBACK = 'Quillmere could not prepare removal. Please try again.';
const PLAN_FALLBACK = 'Quillmere could not prepare removal. Try again.';
const RUN_FALLBACK = 'Quillmere could not finish removal. Try again.';
const CANCEL_FALLBACK = 'Removal could not be stopped. Try again.';
const LOCKED_RUN = 'Removal is still running. Check its saved report before trying another device change.';
const NO_CURRENT_PLAN = 'Preview the current removal plan before continuing.';
const UNTRACKABLE = 'Quillmere could not track the removal report. Please try again.';
const PROBE_TIMED_OUT = 'Removal report probe timed out.';
const WINDOW_BOUNDARY = 'Confirm this preview in this window. If the plan changes, start the preview again here.';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const positiveSafeInteger = (value) => Number.isSafeInteger(value) && value > 0;
const disabledIf = (flag) => (flag ? ' disabled' : '');
const bdi = (value) => `<bdi>${escapeHtml(value)}</bdi>`;

const DEFAULTS = Object.freeze({
  mode: 'remove', plan: null, loadedMode: '', requestId: 0, loading: false, busy: false, confirmOpen: false,
  confirmation: '', result: null, error: '', ...UNTRACKED_UNINSTALL, cancelBusy: false,
});

/**
 * The panel and its flows over what the page lends: the state object and
 * repaint, the five commands, the clock and its timers, the clipboard and
 * the toast. Tests hand in their own.
 */
export function createUninstallPage({
  state = pageState,
  render = () => {},
  commands = {
    uninstall: desktopUninstall, report: desktopUninstallReport, cancel: desktopUninstallCancel,
    acknowledge: desktopUninstallAcknowledge, pendingReport: desktopUninstallPendingReport,
  },
  now = () => Date.now(),
  setTimer = (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimer = (id) => globalThis.clearTimeout(id),
  writeClipboard = (value) => globalThis.navigator.clipboard.writeText(value),
  toast = showToast,
  doc = () => globalThis.document,
} = {}) {
  function slice() {
    if (!isObject(state.uninstall)) state.uninstall = {};
    const u = state.uninstall;
    for (const [key, value] of Object.entries(DEFAULTS)) if (!(key in u)) u[key] = value;
    return u;
  }
  const sleep = (ms) => new Promise((resolve) => { setTimer(resolve, ms); });

  // ---- The plan

  async function loadUninstallPlan(mode = slice().mode, force = false, preserveError = false) {
    const u = slice();
    if (u.loading || (!force && u.loadedMode === mode)) return;
    u.loading = true;
    u.requestId += 1;
    const ticket = u.requestId;
    if (!preserveError) u.error = '';
    const current = () => u.requestId === ticket && u.mode === mode;
    try {
      const plan = await commands.uninstall({ mode, dryRun: true });
      if (current()) {
        u.plan = plan;
        u.loadedMode = mode;
      }
    } catch (failure) {
      if (current()) {
        u.plan = null;
        u.loadedMode = mode;
        u.error = displayCaughtError(failure, PLAN_FALLBACK);
      }
    } finally {
      if (u.requestId === ticket) {
        u.loading = false;
        render();
      }
    }
  }

  // ---- Tracking the removal the page follows

  function trackPendingUninstallReport(reportPath, deadlineUnixMs, generation, admissionLocked = true, ownerToken = '',
    planDigest = '') {
    const values = uninstallTrackedValues(reportPath, deadlineUnixMs, generation, admissionLocked, ownerToken, planDigest);
    if (values) Object.assign(slice(), values);
    return values !== null;
  }

  function clearPendingUninstallReport() {
    Object.assign(slice(), UNTRACKED_UNINSTALL);
  }

  // Each value from the answer, else the one already tracked.
  function trackFrom(result, reportPath = '') {
    const u = slice();
    const own = (key) => text(result?.[key]);
    return trackPendingUninstallReport(
      String(reportPath || own('report_path')),
      positiveSafeInteger(result?.deadline_unix_ms) ? result.deadline_unix_ms : u.pendingDeadlineUnixMs,
      own('generation') || u.pendingGeneration,
      result?.mutation_admission_locked === true,
      own('owner_token') || u.pendingOwnerToken,
      own('plan_digest') || u.pendingPlanDigest,
    );
  }

  function retainUninstallRecovery(result, reportPath) {
    if (uninstallRetainsReport(result)) trackFrom(result, reportPath);
    else clearPendingUninstallReport();
  }

  // ---- Following a removal

  // The report, or a rejection when it did not come within the probe's time.
  function probeUninstallReport(reportPath, expectedGeneration) {
    return new Promise((resolve, reject) => {
      let settled = false;
      const timer = setTimer(() => {
        if (settled) return;
        settled = true;
        reject(new Error(PROBE_TIMED_OUT));
      }, UNINSTALL_REPORT_PROBE_TIMEOUT_MS);
      Promise.resolve()
        .then(() => commands.report(reportPath, expectedGeneration))
        .then((answer) => {
          if (settled) return;
          settled = true;
          clearTimer(timer);
          resolve(answer);
        }, (failure) => {
          if (settled) return;
          settled = true;
          clearTimer(timer);
          reject(failure);
        });
    });
  }

  // Asks every 250 ms until the removal ends or the deadline passes; no
  // repaint between probes.
  async function pollUninstallReport(reportPath, expectedGeneration, initialResult) {
    const deadline = uninstallPollDeadline(initialResult, now());
    const timedOut = () => uninstallTimedOutResult(reportPath, initialResult?.deadline_unix_ms, expectedGeneration);
    let result = initialResult;
    try {
      while (uninstallShouldKeepPolling(result, now(), deadline)) {
        const wait = Math.min(UNINSTALL_POLL_INTERVAL_MS, Math.max(0, deadline - now()));
        if (wait > 0) await sleep(wait);
        result = await probeUninstallReport(reportPath, expectedGeneration);
      }
      if (!uninstallResultFollowable(result)) return result;
      result = await probeUninstallReport(reportPath, expectedGeneration);
    } catch {
      return timedOut();
    }
    return uninstallResultFollowable(result) ? timedOut() : result;
  }

  // Answers whether the acknowledgement was sent; its failure goes to the caller.
  async function acknowledgeCurrentUninstallExit(result, reportPath, expectedGeneration, { automatic = true } = {}) {
    const u = slice();
    const allowed = automatic
      ? uninstallAutoExitAllowed(u, result, reportPath, expectedGeneration)
      : uninstallExitAcknowledgementAllowed(u, result, reportPath, expectedGeneration);
    if (!allowed) return false;
    await commands.acknowledge(reportPath, expectedGeneration);
    return true;
  }

  // ---- Running a removal

  async function runDesktopUninstall() {
    const u = slice();
    const gates = uninstallPanelGates(u);
    if (uninstallMutationAdmissionLocked(u)) {
      u.error = LOCKED_RUN;
      render();
      return;
    }
    if (gates.blockedReason) {
      u.error = gates.blockedReason;
      render();
      return;
    }
    if (u.mode === 'erase' && !eraseConfirmationMatches(u.confirmation)) return;
    if (u.loadedMode !== u.mode || !text(u.plan?.plan_digest)) {
      u.error = NO_CURRENT_PLAN;
      render();
      return;
    }
    if (u.busy) return;
    const mode = u.mode;
    let freshPlan = false;
    u.busy = true;
    u.error = '';
    u.result = null;
    render();
    try {
      const handoff = await commands.uninstall({ mode, dryRun: false,
        confirmation: uninstallConfirmationSent(mode, u.confirmation), planDigest: u.plan.plan_digest });
      u.result = handoff;
      render();
      let result = handoff;
      if (uninstallResultFollowable(handoff)) {
        if (!text(handoff.report_path)) throw new Error(UNTRACKABLE);
        trackPendingUninstallReport(handoff.report_path, handoff.deadline_unix_ms, handoff.generation,
          handoff.mutation_admission_locked === true, handoff.owner_token, handoff.plan_digest);
        render();
        result = await pollUninstallReport(handoff.report_path, handoff.generation, handoff);
        u.result = result;
      }
      freshPlan = applyUninstallTerminalResult(u, result);
      await acknowledgeCurrentUninstallExit(result, handoff?.report_path, handoff?.generation, { automatic: true });
      retainUninstallRecovery(result, handoff?.report_path);
    } catch (failure) {
      u.error = displayCaughtError(failure, RUN_FALLBACK);
    } finally {
      u.busy = false;
      if (freshPlan) loadUninstallPlan(mode, true, true);
      render();
    }
  }

  // ---- Checking a tracked removal

  async function resumePendingUninstallReport() {
    const u = slice();
    if (!u.pendingReportPath || u.busy) return;
    trackPendingUninstallReport(u.pendingReportPath, u.pendingDeadlineUnixMs, u.pendingGeneration,
      u.mutationAdmissionLocked, u.pendingOwnerToken, u.pendingPlanDigest);
    const path = u.pendingReportPath;
    const generation = u.pendingGeneration;
    const deadline = u.pendingDeadlineUnixMs;
    u.busy = true;
    u.error = '';
    render();
    try {
      let result = await probeUninstallReport(path, generation);
      if (uninstallResultFollowable(result)) {
        u.result = result;
        trackFrom(result);
        render();
        const from = positiveSafeInteger(result.deadline_unix_ms) ? result : { ...result, deadline_unix_ms: deadline };
        result = await pollUninstallReport(path, generation, from);
      }
      applyUninstallTerminalResult(u, result);
      await acknowledgeCurrentUninstallExit(result, path, generation, { automatic: true });
      retainUninstallRecovery(result, path);
    } catch {
      const timedOut = uninstallTimedOutResult(path, deadline, generation);
      applyUninstallTerminalResult(u, timedOut);
      retainUninstallRecovery(timedOut, path);
    } finally {
      u.busy = false;
      render();
    }
  }

  // Once at start: a removal an earlier run left pending is followed again.
  async function discoverPendingUninstallReport() {
    try {
      const answer = await commands.pendingReport();
      if (!isObject(answer) || answer.status !== 'pending' || !text(answer.report_path)) return;
      if (!trackPendingUninstallReport(answer.report_path, answer.deadline_unix_ms, answer.generation,
        answer.mutation_admission_locked === true, answer.owner_token, answer.plan_digest)) return;
      await resumePendingUninstallReport();
    } catch {
      // Discovery only reads; a later removal is tracked when it starts.
    }
  }

  async function cancelPendingUninstall() {
    const u = slice();
    if (!uninstallCancelActionable(u) || u.cancelBusy) return;
    const path = u.pendingReportPath;
    u.cancelBusy = true;
    u.error = '';
    render();
    try {
      const answer = await commands.cancel(path, u.pendingGeneration, u.pendingOwnerToken, u.pendingPlanDigest);
      applyUninstallTerminalResult(u, answer);
      retainUninstallRecovery(answer, path);
    } catch (failure) {
      u.error = displayCaughtError(failure, CANCEL_FALLBACK);
    } finally {
      u.cancelBusy = false;
      render();
    }
  }

  // ---- Presses

  function openConfirmation(mode) {
    const u = slice();
    if (!uninstallPanelGates(u).canOpen) return;
    u.mode = mode === 'erase' ? 'erase' : 'remove';
    u.confirmOpen = true;
    u.confirmation = '';
    u.result = null;
    u.error = '';
    loadUninstallPlan(u.mode, true);
    render();
  }

  function closeConfirmation() {
    const u = slice();
    u.confirmOpen = false;
    u.confirmation = '';
    u.error = '';
    render();
  }

  async function copyLeftInPlace() {
    const view = uninstallLeftInPlaceView(slice().result);
    if (!view) return;
    try {
      await writeClipboard(view.copyText);
      toast('Copied', 'The note is on your clipboard, including the command to run.', 'green');
    } catch {
      toast("Copy didn't work", 'Nothing was copied — try again.', 'amber');
    }
    render();
  }

  async function closeAfterLeftInPlace() {
    const u = slice();
    try {
      await acknowledgeCurrentUninstallExit(u.result, u.pendingReportPath, u.pendingGeneration, { automatic: false });
    } catch {
      // The close button says nothing; the note stays for another try.
    }
  }

  // Typing stores the word and sets the apply button alone: a repaint would
  // disturb the caret and an input method's composition.
  function confirmationInput(field) {
    const u = slice();
    u.confirmation = String(field.value ?? '');
    const apply = doc()?.querySelector?.('[data-uninstall-apply]');
    if (apply) apply.disabled = !uninstallPanelGates(u).canApply;
  }

  const clickCases = Object.freeze([
    { selector: '[data-uninstall-open]', handle: (el) => openConfirmation(el.getAttribute('data-uninstall-open')) },
    { selector: '[data-uninstall-cancel]', handle: () => closeConfirmation() },
    { selector: '[data-uninstall-apply]', handle: () => runDesktopUninstall() },
    { selector: '[data-uninstall-recover]', handle: () => resumePendingUninstallReport() },
    { selector: '[data-uninstall-cancel-active]', handle: () => cancelPendingUninstall() },
    { selector: '[data-uninstall-left-in-place-copy]', handle: () => copyLeftInPlace() },
    { selector: '[data-uninstall-left-in-place-close]', handle: () => closeAfterLeftInPlace() },
  ]);

  // ---- The panel

  function confirmBox(u, gates) {
    const erase = u.mode === 'erase';
    const copy = isObject(u.plan?.copy) ? u.plan.copy : {};
    const notes = uninstallPreviewNotes(u.plan);
    const applyLabel = u.busy ? 'Working...' : erase ? text(copy.erase_button) || 'Erase' : 'Remove';
    const field = erase
      ? '<label class="uninstall-field">Type ERASE to confirm'
        + `<input id="uninstall-confirmation" type="text" autocomplete="off" autocapitalize="off" spellcheck="false" value="${
          escapeHtml(u.confirmation)}"></label>`
      : '';
    return '<div class="uninstall-confirm" data-uninstall-confirm="true">'
      + `<p><strong>${escapeHtml(gates.selectedCopy.heading)}</strong></p>`
      + `<p>${escapeHtml(gates.selectedCopy.body)}</p>`
      + (notes.length ? `<ul class="uninstall-notes" data-uninstall-preview-notes="true">${
        notes.map((note) => `<li>${bdi(note)}</li>`).join('')}</ul>` : '')
      + `<p data-uninstall-window-boundary="true">${escapeHtml(WINDOW_BOUNDARY)}</p>`
      + field
      + '<div class="uninstall-actions">'
      + `<button type="button" class="quiet-action" data-uninstall-cancel="true"${disabledIf(u.busy)}>Cancel</button>`
      + `<button type="button" class="${erase ? 'danger-action' : 'primary-action'}" data-uninstall-apply="true"${
        disabledIf(!gates.canApply)}>${escapeHtml(applyLabel)}</button>`
      + '</div></div>';
  }

  function attentionBox(box) {
    if (!box) return '';
    const items = box.items.map((item) => `<li><strong>${bdi(item.label)}</strong>${
      item.detail ? ` — ${bdi(item.detail)}` : ''}</li>`).join('');
    return '<div class="projection-alert uninstall-attention" role="alert" data-uninstall-attention="true">'
      + `<strong>${escapeHtml(box.heading)}</strong><ul>${items}</ul>`
      + `${box.nextStep ? `<p>${escapeHtml(box.nextStep)}</p>` : ''}</div>`;
  }

  function leftInPlaceBlock(view) {
    if (!view) return '';
    return '<div class="uninstall-left-in-place" data-uninstall-left-in-place="true">'
      + `<strong>${escapeHtml(view.heading)}</strong>`
      + `<ul>${view.items.map((item) => `<li>${bdi(item)}</li>`).join('')}</ul>`
      + '<div class="uninstall-left-in-place-actions">'
      + `<button type="button" class="quiet-action" data-uninstall-left-in-place-copy="true">${escapeHtml(view.copyLabel)}</button>`
      + `<button type="button" class="primary-action" data-uninstall-left-in-place-close="true">${
        escapeHtml(view.closeLabel)}</button></div></div>`;
  }

  function uninstallPanel() {
    const u = slice();
    loadUninstallPlan(u.mode).catch(() => {});
    const gates = uninstallPanelGates(u);
    const copy = isObject(u.plan?.copy) ? u.plan.copy : {};
    const items = uninstallPlanItems(u.plan);
    const result = isObject(u.result) ? u.result : null;
    const line = result ? uninstallResultCopy(result) : '';
    const error = displayError(u.error, UNINSTALL_PANEL_FALLBACK);
    const follow = (u.pendingReportPath
      ? `<button type="button" class="quiet-action" data-uninstall-recover="true"${disabledIf(u.busy)}>Check removal status</button>`
      : '')
      + (uninstallCancelActionable(u)
        ? `<button type="button" class="danger-action" data-uninstall-cancel-active="true"${disabledIf(u.cancelBusy)}>${
          u.cancelBusy ? 'Cancelling…' : 'Cancel removal'}</button>`
        : '');
    // A repaint that draws a new fold keeps it as the owner left it: folded
    // shut, the list they opened would close under them as the plan lands.
    const open = doc()?.querySelector?.('[data-uninstall-fold]')?.open === true;
    return `<section class="systems-panel uninstall-panel" data-uninstall-panel="true" data-mode="${escapeHtml(u.mode)}">`
      + `<details class="systems-fold uninstall-fold" data-uninstall-fold="true"${open ? ' open' : ''}>`
      + '<summary class="uninstall-reveal" data-uninstall-reveal="true">Remove Quillmere from this computer…</summary>'
      + '<div class="uninstall-body">'
      + '<p class="uninstall-kicker">Preview exactly what leaves this device.</p>'
      + '<div class="uninstall-actions">'
      + `<button type="button" class="quiet-action" data-uninstall-open="remove"${disabledIf(!gates.canOpen)}>${
        escapeHtml(text(copy.remove_button) || 'Remove')}</button>`
      + `<button type="button" class="danger-action" data-uninstall-open="erase"${disabledIf(!gates.canOpen)}>${
        escapeHtml(text(copy.erase_button) || 'Erase')}</button></div>`
      + (gates.blockedReason
        ? `<p class="projection-alert" role="alert" data-uninstall-blocked="true">${escapeHtml(gates.blockedReason)}</p>` : '')
      + (u.loading ? '<p class="small-muted" role="status">Preparing the removal list...</p>' : '')
      + (items.length ? `<ul class="uninstall-plan" data-uninstall-plan="true">${
        items.map((label) => `<li>${bdi(label)}</li>`).join('')}</ul>` : '')
      + (u.confirmOpen ? confirmBox(u, gates) : '')
      + '</div></details>'
      + (line ? `<p class="uninstall-result" role="status" data-uninstall-result="true">${escapeHtml(line)}</p>` : '')
      + (follow ? `<div class="uninstall-follow">${follow}</div>` : '')
      + attentionBox(result ? uninstallAttentionView(result) : null)
      + leftInPlaceBlock(result ? uninstallLeftInPlaceView(result) : null)
      + (error ? `<p class="projection-alert" role="alert" data-uninstall-error="true">${escapeHtml(error)}</p>` : '')
      + '</section>';
  }

  return {
    slice, loadUninstallPlan, uninstallPanel, runDesktopUninstall, pollUninstallReport, probeUninstallReport,
    trackPendingUninstallReport, clearPendingUninstallReport, retainUninstallRecovery, resumePendingUninstallReport,
    discoverPendingUninstallReport, cancelPendingUninstall, acknowledgeCurrentUninstallExit, confirmationInput,
    clickCases,
  };
}

/**
 * Puts the panel at the foot of About & updates, its presses and its field
 * into the page's dispatch, lends the lock to the runtime panels, and
 * answers the page so main.js can start discovery after the first paint.
 */
export function installUninstallPage({ dispatchHooks, keyboardHooks, panelHooks, render, ...options } = {}) {
  const page = createUninstallPage({ render, ...options });
  for (const one of page.clickCases) {
    if (!dispatchHooks.featureCases.some((known) => known.selector === one.selector)) dispatchHooks.featureCases.push(one);
  }
  keyboardHooks?.inputFields.push({ match: (target) => target.id === 'uninstall-confirmation',
    handle: (target) => page.confirmationInput(target) });
  if (panelHooks) {
    panelHooks.uninstallPanel = () => page.uninstallPanel();
    panelHooks.uninstallMutationAdmissionLocked = (uninstall) => uninstallMutationAdmissionLocked(uninstall);
  }
  return page;
}
