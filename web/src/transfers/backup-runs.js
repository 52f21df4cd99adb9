// The Backup & Restore hub's two workflows behind its screen: what the hub
// borrows, the backup and restore state it holds, the password rule with its
// feedback set in place (typing never repaints, so text entry and
// input-method composition are not disturbed), the runs of a backup, a
// preview and the two restores, and the file dialogs. The words come from
// the backup model; the daemon owns the password rule and the meaning of its
// codes.

import { state, bots, clearBackupJournalChoice } from '../core/app-state.js';
import {
  desktopBackupPolicy, desktopBackupPreview, desktopBackupRestoreNew,
} from '../core/projection-api.js';
import { appendDesktopDiagnostic } from '../core/commands-by-hand.js';
import { caughtErrorText } from '../core/error-presentation.js';
import { browseControl, openPathPicker, showToast } from '../frame/navigation.js';
import { PATH_PICKER_REFUSED } from '../provision/network-page.js';
import { backupTargetsView, restoreTargetsView } from '../roster/roster-governance-model.js';
import {
  backupFailureView, backupPasswordView, backupSuccessView, journalRestoreSentence, normalizeBackupPolicy,
  normalizeRestorePreview, normalizeRestoreReceipt, restoreResultJournal, restoreSuggestedDisplayName,
} from './backup-restore-model.js';

const POLICY_FAILED = 'Password requirements could not be checked. Try again.';
const PREVIEW_UNUSABLE = 'Quillmere could not verify this backup preview. Choose another backup copy.';
const RECEIPT_UNUSABLE = 'Quillmere could not verify the restore receipt. The roster will be refreshed before another attempt.';

/**
 * What the hub borrows, bound once by the wiring: the data store (export,
 * replacement, its kept failure and the snapshot refresh), the three command
 * wrappers, the repaint, the diagnostics log, the toast, the clock, the
 * frame's next frame, the file dialog, and the roster's profile and Archived
 * list.
 */
export const hubEnv = {
  store: null,
  policy: () => desktopBackupPolicy(),
  preview: (request) => desktopBackupPreview(request),
  restoreNew: (request) => desktopBackupRestoreNew(request),
  render: () => {},
  diagnostic: (surface, line) => appendDesktopDiagnostic(surface, line),
  toast: (title, body, tone) => showToast(title, body, tone),
  now: () => Date.now(),
  requestFrame: (fn) => (globalThis.requestAnimationFrame ?? ((cb) => globalThis.setTimeout(cb, 0)))(fn),
  pickPath: (options) => openPathPicker(options),
  browseControl: (attribute, label) => browseControl(attribute, label),
  openProfile: () => {},
  profileOrvikId: () => '', // the Profile on screen, read at the press to offer the way back to it
  revealArchivedOrvik: () => {},
};

const text = (value) => (typeof value === 'string' ? value : '');
const trimmed = (value) => text(value).trim();
const list = (value) => (Array.isArray(value) ? value : []);
const render = () => hubEnv.render();
const doc = () => globalThis.document ?? null;
const roster = () => bots();

const BACKUP_DEFAULTS = Object.freeze({
  selectedId: '', password: '', destDir: '', includeJournal: false, runIncludeJournal: false, running: false, error: '',
  runs: [], lastRunById: {}, returnToProfileId: '', policy: null, policyLoaded: false, policyLoading: false, policyError: '',
});
const RESTORE_DEFAULTS = Object.freeze({
  filePath: '', password: '', draftRevision: 0, previewRevision: -1, preview: null, displayName: '', running: false,
  operation: '', result: null, error: '', advancedOpen: false, advancedSelectedId: '', advancedConfirm: false,
  advancedResult: '',
});

// Filled in place: a run holds its state object across its awaits and the
// checks it calls, so asking for the state never hands out a new one.
function filled(key, defaults) {
  const held = state[key];
  if (held === null || typeof held !== 'object') state[key] = { ...defaults };
  else for (const [name, value] of Object.entries(defaults)) if (!(name in held)) held[name] = value;
  return state[key];
}

/** The hub's state, filled with its defaults where a key is missing. */
export const backupState = () => filled('backup', BACKUP_DEFAULTS);
export const restoreState = () => filled('restore', RESTORE_DEFAULTS);

export const orvikNameOf = (row) => trimmed(row?.display_name) || trimmed(row?.codename) || trimmed(row?.orvik_id);
export const rosterRowOf = (orvikId) => roster().find((row) => row?.orvik_id === orvikId) ?? null;
export const previewIsCurrent = (restore) => restore.preview !== null && restore.previewRevision === restore.draftRevision;

// ---------------------------------------------------------------------------
// The password rule

export function backupPasswordPresentation(password) {
  const backup = backupState();
  return backupPasswordView(password, backup.policy, backup.policyLoading, backup.policyError);
}

export async function loadBackupPolicy(force = false) {
  const backup = backupState();
  if (backup.policyLoading || (backup.policyLoaded && !force)) return;
  Object.assign(backup, { policyLoading: true, policyError: '' });
  render();
  let policy = null;
  try {
    policy = normalizeBackupPolicy(await hubEnv.policy());
  } catch (failure) {
    // The owner reads the one fixed sentence below; what the daemon said
    // (a run's last words on standard error, say) is kept in the log.
    const said = caughtErrorText(failure);
    if (said) hubEnv.diagnostic('backup-policy', said);
    policy = null;
  }
  Object.assign(backupState(), policy
    ? { policy, policyLoaded: true, policyLoading: false, policyError: '' }
    : { policy: null, policyLoaded: false, policyLoading: false, policyError: POLICY_FAILED });
  render();
}

const FIELD_IDS = Object.freeze({ password: 'password', destination: 'backup-dest', backup_file: 'restore-file',
  display_name: 'restore-new-name' });

export function focusBackupField(field, workflow = 'backup') {
  const id = field === 'password' ? `${workflow}-password` : FIELD_IDS[field];
  if (!id) return;
  hubEnv.requestFrame(() => doc()?.getElementById(id)?.focus?.());
}

/** Refuses a run while the password is not ready, saying why where the owner looks. */
export function prepareBackupPassword(workflow) {
  const holder = workflow === 'restore' ? restoreState() : backupState();
  const view = backupPasswordPresentation(holder.password);
  if (view.canSubmit) return true;
  holder.error = view.message;
  const backup = backupState();
  if (!backup.policyLoaded && !backup.policyLoading) loadBackupPolicy(true);
  render();
  focusBackupField('password', workflow);
  return false;
}

// The restore side's inputs before a run: a chosen file (else `noFile`, shown
// with the file field focused) and a password the policy accepts.
function restoreInputsReady(restore, noFile) {
  if (!trimmed(restore.filePath)) {
    restore.error = noFile;
    render();
    focusBackupField('backup_file');
    return false;
  }
  return prepareBackupPassword('restore');
}

export function backupRunBlocked(view, backup) {
  return backup.running || !view.canAct || !backupPasswordPresentation(backup.password).canSubmit;
}

/** The hint, the field's aria-invalid and the buttons, in place. */
export function syncBackupPasswordFeedback(workflow) {
  const page = doc();
  if (!page) return;
  const holder = workflow === 'restore' ? restoreState() : backupState();
  const view = backupPasswordPresentation(holder.password);
  const hint = page.querySelector(`[data-backup-password-hint="${workflow}"]`);
  if (hint) {
    if (hint.textContent !== view.message) hint.textContent = view.message;
    hint.setAttribute('data-password-state', view.state);
  }
  page.getElementById(`${workflow}-password`)?.setAttribute('aria-invalid', view.state === 'error' ? 'true' : 'false');
  const enable = (selector, blocked) => {
    const button = page.querySelector(selector);
    if (button) button.disabled = blocked;
  };
  if (workflow === 'backup') {
    const backup = backupState();
    const targets = backupTargetsView(roster(), backup.selectedId);
    enable('[data-backup-run]', backupRunBlocked(targets, backup));
    enable('[data-backup-bundle]', backup.running || !view.canSubmit);
  } else {
    const restore = restoreState();
    const fileBlank = !trimmed(restore.filePath);
    enable('[data-restore-preview]', restore.running || fileBlank || !view.canSubmit);
    enable('[data-restore-advanced-arm]', restore.running || fileBlank || !view.canSubmit
      || !restoreTargetsView(roster(), restore.advancedSelectedId).canAct);
    enable('[data-restore-new]', restore.running || restore.result !== null || !trimmed(restore.displayName));
  }
}


// ---------------------------------------------------------------------------
// Runs

const detailOf = () => hubEnv.store?.getErrorDetail?.() ?? hubEnv.store?.getError?.() ?? '';

export async function runBackup(ids, { keepPrevious = false, includeJournal = false } = {}) {
  if (!prepareBackupPassword('backup')) return;
  const backup = backupState();
  backup.runIncludeJournal = includeJournal === true;
  clearBackupJournalChoice();
  Object.assign(backupState(), { running: true, error: '' });
  const rows = keepPrevious ? [...list(backupState().runs)] : [];
  for (const id of ids) {
    const row = { orvikId: id, name: orvikNameOf(rosterRowOf(id)) || id, status: 'pending', message: '' };
    const at = rows.findIndex((one) => one.orvikId === id);
    if (at >= 0) rows[at] = row;
    else rows.push(row);
  }
  backupState().runs = rows;
  render();
  let firstField = '';
  for (const id of ids) {
    const current = backupState();
    const answer = await hubEnv.store.backupExport({ orvikId: id, password: current.password, destDir: current.destDir,
      includeJournal: current.runIncludeJournal });
    const after = backupState();
    const runs = list(after.runs).map((one) => ({ ...one }));
    const row = runs.find((one) => one.orvikId === id);
    if (!answer) {
      const failure = backupFailureView(detailOf(), 'That backup could not be made.');
      if (row) Object.assign(row, { status: 'failed', message: failure.message });
      if (!after.error) after.error = failure.message;
      if (!firstField) firstField = failure.field || 'none';
    } else {
      const success = backupSuccessView(answer, Boolean(trimmed(after.destDir)), after.policy);
      const path = trimmed(answer?.result?.path) || trimmed(answer?.path);
      if (row) Object.assign(row, { status: 'done', message: success.message });
      after.lastRunById = { ...after.lastRunById, [id]: { atMs: hubEnv.now(), path } };
    }
    after.runs = runs;
    render();
  }
  const finished = backupState();
  finished.running = false;
  const done = finished.runs.filter((row) => row.status === 'done');
  const failedAny = finished.runs.some((row) => row.status === 'failed');
  if (!failedAny && done.length) {
    hubEnv.toast('Backup complete', done.length === 1 ? `${done[0].name} is backed up.`
      : `${done.length} ORviks are backed up — one file each.`, 'green');
  } else if (failedAny) {
    hubEnv.toast(done.length ? 'Some backups did not finish' : 'Backup did not finish',
      `${done.length} of ${finished.runs.length} finished. The list below says which, and you can retry just those.`, 'amber');
  }
  render();
  if (firstField && firstField !== 'none') focusBackupField(firstField);
}

/** Drops what was read for the old file or password: a preview is current only for what it was read from. */
export function invalidateRestorePreview() {
  const restore = restoreState();
  const shown = restore.preview !== null || restore.result !== null || restore.advancedConfirm || restore.advancedResult;
  Object.assign(restore, { draftRevision: restore.draftRevision + 1, preview: null, result: null, displayName: '',
    advancedConfirm: false, advancedResult: '' });
  return Boolean(shown);
}

export async function runBackupPreview() {
  const restore = restoreState();
  if (!restoreInputsReady(restore, 'Choose a backup file before previewing it.')) return;
  Object.assign(restore, { running: true, operation: 'preview', error: '', preview: null, displayName: '', result: null });
  // The preview belongs to the file and password it was read with: a change
  // typed while the daemon reads leaves it not current, so no restore can
  // pair one file's preview with another file.
  const readFor = restore.draftRevision;
  render();
  try {
    const answer = await hubEnv.preview({ filePath: restore.filePath, password: restore.password });
    const preview = normalizeRestorePreview(answer);
    const now = restoreState();
    if (!preview) now.error = PREVIEW_UNUSABLE;
    else Object.assign(now, { preview, previewRevision: readFor, displayName: restoreSuggestedDisplayName(preview) });
  } catch (rejection) {
    const failure = backupFailureView(rejection, 'That backup could not be previewed.');
    restoreState().error = failure.message;
    focusBackupField(failure.field, 'restore');
  } finally {
    Object.assign(restoreState(), { running: false, operation: '' });
    render();
  }
}

export async function runRestoreAsNew() {
  const restore = restoreState();
  // One restore at a time, whoever asks: a second would make a second copy.
  if (restore.result || restore.running) return;
  if (!previewIsCurrent(restore)) {
    restore.error = 'Preview this backup again before restoring it.';
    render();
    focusBackupField('backup_file');
    return;
  }
  if (!prepareBackupPassword('restore')) return;
  const name = trimmed(restore.displayName);
  if (!name) {
    restore.error = 'Choose a name for the new ORvik.';
    render();
    focusBackupField('display_name');
    return;
  }
  Object.assign(restore, { running: true, operation: 'restore-new', error: '' });
  render();
  let restored = null;
  try {
    const answer = await hubEnv.restoreNew({ filePath: restore.filePath, password: restore.password, displayName: name });
    const receipt = normalizeRestoreReceipt(answer);
    if (!receipt) {
      restoreState().error = RECEIPT_UNUSABLE;
      hubEnv.store?.refresh?.()?.catch?.(() => {});
    } else {
      restoreState().result = receipt;
      restored = receipt;
      hubEnv.toast('Restore complete', `${receipt.displayName} is in Archived as a separate copy. Your existing ORviks were not changed.`,
        'green');
      await hubEnv.store?.refresh?.();
    }
  } catch (rejection) {
    const failure = backupFailureView(rejection, 'That backup could not be restored as a new ORvik.');
    restoreState().error = failure.message;
    focusBackupField(failure.field, 'restore');
  } finally {
    Object.assign(restoreState(), { running: false, operation: '' });
    render();
  }
  if (restored && state.view !== 'systems') hubEnv.revealArchivedOrvik(restored.orvikId);
}

export async function runAdvancedRestore() {
  const restore = restoreState();
  const view = restoreTargetsView(roster(), restore.advancedSelectedId);
  if (!view.canAct) {
    restore.error = view.notice || 'Choose the ORvik to replace.';
    render();
    return;
  }
  if (!restoreInputsReady(restore, 'Choose a backup file before reviewing a replacement.')) return;
  const target = rosterRowOf(view.selectedId);
  const name = orvikNameOf(target) || view.selectedId;
  Object.assign(restore, { running: true, operation: 'replace', error: '', advancedResult: '' });
  render();
  const answer = await hubEnv.store.backupRestore({ orvikId: view.selectedId, password: restore.password,
    filePath: restore.filePath });
  const now = restoreState();
  if (!answer) {
    const failure = backupFailureView(detailOf(), 'That ORvik could not be replaced from this backup.');
    now.error = failure.message;
    focusBackupField(failure.field, 'restore');
  } else {
    const journal = restoreResultJournal(answer);
    const line = `${name} was replaced from the backup. The two histories were merged.`
      + (journal ? ` ${journalRestoreSentence(journal)}` : '');
    Object.assign(now, { advancedConfirm: false, advancedResult: line });
    hubEnv.toast('Replacement complete', line, 'green');
  }
  Object.assign(restoreState(), { running: false, operation: '' });
  render();
}

// ---------------------------------------------------------------------------
// Browse

function markStale(field) {
  // The render cache keeps what it drew last; a path written straight into
  // the field is drawn again on the next repaint even when it is the same.
  if (field) field.setAttribute('data-render-stale', String(hubEnv.now()));
}

async function browse(kind) {
  const folder = kind === 'folder';
  const holder = folder ? backupState() : restoreState();
  let chosen;
  try {
    chosen = await hubEnv.pickPath(folder ? { directory: true, title: 'Choose the backup folder' }
      : { title: 'Choose the backup file', filters: [{ name: 'Quillmere backup', extensions: ['quillmere-backup'] }] });
  } catch {
    chosen = null;
  }
  if (chosen === null || chosen === undefined) {
    // Cancelled answers an empty choice; a dialog that failed answers nothing at all.
    if (chosen === null) {
      holder.error = PATH_PICKER_REFUSED;
      render();
    }
    return;
  }
  if (!chosen) return;
  const field = doc()?.getElementById(folder ? 'backup-dest' : 'restore-file');
  if (folder) backupState().destDir = chosen;
  else {
    restoreState().filePath = chosen;
    invalidateRestorePreview();
    restoreState().error = '';
  }
  if (field) field.value = chosen;
  markStale(field);
  render();
}

export const browseBackupFolder = () => browse('folder');
export const browseBackupFile = () => browse('file');
