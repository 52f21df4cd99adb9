// The Backup & Restore hub: one folding section with the backup workflow
// (one orvik or every active one, one encrypted file each) and the restore
// workflow (preview a backup, restore it as a new orvik, or behind an
// advanced fold replace an existing one). The words come from the backup
// model; the daemon owns the password rule and the meaning of its codes.
// Typing never repaints: the hint, aria-invalid and the buttons follow in
// place, so text entry and input-method composition are not disturbed.

import { state, bots, clearBackupJournalChoice, timeLabel } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import {
  desktopBackupPolicy, desktopBackupPreview, desktopBackupRestoreNew, desktopRevealLocalFile,
} from '../core/projection-api.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { activateShellView, browseControl, openPathPicker, showToast } from '../frame/navigation.js';
import { BROWSE_REFUSED } from '../provision/network-page.js';
import { backupTargetsView, restoreTargetsView } from '../roster/roster-governance-model.js';
import { ACTIVITY_BACKUP_EXCLUSION_NOTE } from '../core/session-context-model.js';
import {
  backupContentsView, backupFailureView, backupPasswordView, backupSuccessView,
  journalRestoreSentence, normalizeBackupPolicy, normalizeRestorePreview, normalizeRestoreReceipt,
  restorePreviewView, restoreReceiptView, restoreResultJournal, restoreSuggestedDisplayName,
} from './backup-restore-model.js';

const POLICY_FAILED = 'Password requirements could not be checked. Try again.';
const PREVIEW_UNUSABLE = 'Quillmere could not verify this backup preview. Choose another backup copy.';
const RECEIPT_UNUSABLE = 'Quillmere could not verify the restore receipt. The roster will be refreshed before another attempt.';

/**
 * What the hub borrows, bound once by the wiring: the data store (export,
 * replacement, its kept failure and the snapshot refresh), the three command
 * wrappers, the repaint, the toast, the clock, the frame's next frame, the
 * file dialog, and the roster's profile and Archived list.
 */
export const hubEnv = {
  store: null,
  policy: () => desktopBackupPolicy(),
  preview: (request) => desktopBackupPreview(request),
  restoreNew: (request) => desktopBackupRestoreNew(request),
  reveal: (orvikId, fileName) => desktopRevealLocalFile({ orvikId, fileName, scope: 'backup' }),
  render: () => {},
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
const esc = escapeHtml;
const render = () => hubEnv.render();
const doc = () => globalThis.document ?? null;
const roster = () => bots();
const attr = (name, value) => ` ${name}="${esc(String(value))}"`;
const disabledIf = (on) => (on ? ' disabled' : '');

const BACKUP_DEFAULTS = Object.freeze({
  selectedId: '', password: '', destDir: '', includeJournal: false, runIncludeJournal: false, running: false, error: '',
  currentId: '', stopRequested: false,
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

const nameOf = (row) => trimmed(row?.display_name) || trimmed(row?.codename) || trimmed(row?.orvik_id);
const rowOf = (orvikId) => roster().find((row) => row?.orvik_id === orvikId) ?? null;
const previewIsCurrent = (restore) => restore.preview !== null && restore.previewRevision === restore.draftRevision;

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
  } catch {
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

function backupRunBlocked(view, backup) {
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
// Markup

function passwordField(workflow, label, value) {
  const view = backupPasswordPresentation(value);
  return `<label class="field"><span>${esc(label)}</span><input type="password" id="${workflow}-password"`
    + ` autocomplete="new-password" value="${esc(value)}" aria-invalid="${view.state === 'error'}"`
    + ` aria-describedby="${workflow}-password-hint"></label>`
    + `<p class="small-muted" id="${workflow}-password-hint"${attr('data-backup-password-hint', workflow)}`
    + `${attr('data-password-state', view.state)}>${esc(view.message)}</p>`;
}

const alertLine = (message, marker) => `<p class="backup-alert" role="alert"${attr(marker, 'true')}>${esc(message)}</p>`;

const REVEAL_FAILED = "That file's folder couldn't be opened.";

// One row of the run: the orvik being backed up right now says so (the
// others wait), and a saved file can be shown in its folder.
function runLine(row, currentId) {
  const now = row.status === 'pending' && row.orvikId === currentId;
  const words = now ? 'Backing up…' : row.status === 'pending' ? 'Waiting…'
    : row.message || (row.status === 'done' ? 'Saved.' : 'Did not finish.');
  const reveal = row.status === 'done' && row.fileName
    ? `<button type="button" class="btn btn-quiet btn-sm"${attr('data-backup-reveal', row.orvikId)}>Show in folder</button>`
    : '';
  return `<li${attr('data-backup-run-row', row.orvikId)}${attr('data-run-status', now ? 'running' : row.status)}>`
    + `<span class="backup-run-words"><strong>${isolatedText(row.name)}</strong> <span>${esc(words)}</span></span>${reveal}</li>`;
}

// While a run goes on: how many of its rows have finished, as a bar that
// also moves while the current one is under way.
function runProgress(runs) {
  const finished = runs.filter((row) => row.status !== 'pending').length;
  const share = runs.length ? Math.round((finished / runs.length) * 100) : 0;
  return `<div class="backup-progress" role="progressbar" aria-label="Backup progress" aria-valuemin="0"`
    + `${attr('aria-valuemax', runs.length)}${attr('aria-valuenow', finished)}`
    + `${attr('aria-valuetext', `${finished} of ${runs.length} finished`)} data-backup-progress>`
    + `<span class="backup-progress-done" style="width: ${share}%"></span><span class="backup-progress-moving"></span></div>`;
}

export function backupPanel() {
  const backup = backupState();
  const view = backupTargetsView(roster(), backup.selectedId);
  const chosen = rowOf(view.selectedId);
  const password = backupPasswordPresentation(backup.password);
  const contents = backupContentsView(backup.policy, backup.includeJournal);
  const back = backup.returnToProfileId
    ? `<button type="button" class="link-action" data-backup-return="true">← Back to ${esc(nameOf(rowOf(backup.returnToProfileId))
      || backup.returnToProfileId)}</button>` : '';
  const notice = view.notice ? `<p class="backup-notice" data-backup-notice>${esc(view.notice)}</p>` : '';
  const options = view.targets.map((row) => `<option value="${esc(row.orvik_id)}"`
    + `${row.orvik_id === view.selectedId ? ' selected' : ''}>${esc(trimmed(row.display_name) || row.orvik_id)}</option>`).join('');
  const choice = view.targets.length
    ? `<label class="field"><span>ORvik</span><select id="backup-target"${disabledIf(backup.running)}>`
      + `${view.canAct ? '' : '<option value="" disabled selected>Choose an ORvik</option>'}${options}</select></label>` : '';
  const dest = `<label class="field"><span>Destination folder</span><input type="text" id="backup-dest"`
    + ` placeholder="Default backups folder" value="${esc(backup.destDir)}"></label>`
    + hubEnv.browseControl('data-backup-browse', 'for the backup folder');
  const journal = contents?.journalOffered
    ? `<label class="check"><input type="checkbox" id="backup-include-journal"${backup.includeJournal ? ' checked' : ''}`
      + `${disabledIf(backup.running)}> Include each ORvik's Journal — what it wrote down as it worked</label>` : '';
  const sentence = contents?.sentence ? `<p class="small-muted" data-backup-contents>${esc(contents.sentence)}</p>` : '';
  const one = `<button type="button" class="primary" data-backup-run="true"${disabledIf(backupRunBlocked(view, backup))}>`
    + `${backup.running ? 'Working' : `Back up ${esc(nameOf(chosen) || 'this ORvik')}`}</button>`;
  const count = view.targets.length;
  const all = count
    ? `<button type="button" class="quiet-action" data-backup-bundle="true"${disabledIf(backup.running || !password.canSubmit)}>`
      + `${backup.running ? 'Working' : `Back up all ${count} active ORvik${count === 1 ? '' : 's'}`}</button>`
      + '<p class="small-muted">One encrypted file per ORvik, all with the password above. Archived ORviks are not included.</p>'
    : '';
  const runs = list(backup.runs);
  const failed = runs.filter((row) => row.status === 'failed').length;
  const progress = backup.running && runs.length ? runProgress(runs) : '';
  const runList = runs.length
    ? `${progress}<ul class="backup-runs" data-backup-runs>${runs.map((row) => runLine(row, backup.currentId)).join('')}</ul>`
    : '';
  const retry = failed
    ? `<button type="button" class="quiet-action" data-backup-retry-failed="true"${disabledIf(backup.running)}>`
      + `Retry the ${failed} that did not finish</button>` : '';
  return `<div class="backup-flow" data-backup-flow>${back}${notice}${choice}${dest}`
    + `${passwordField('backup', 'Backup password', backup.password)}${journal}${sentence}`
    + `<div class="backup-actions">${one}${all}</div>${alertLine(backup.error, 'data-backup-alert')}${runList}${retry}</div>`;
}

export function restorePreviewMarkup(preview) {
  const view = restorePreviewView(preview, backupState().policy);
  const also = view.categories.length ? `<p>Also includes ${esc(view.categories.join(', '))}</p>` : '';
  const coverage = view.coverage.map((line) => `<p class="small-muted">${esc(line)}</p>`).join('');
  // An identity without its canonical id has no fingerprint to show, and is
  // not the older backup without one either.
  const identity = view.fingerprint ? `<p>Identity fingerprint · ${esc(view.fingerprint)}</p>`
    : preview.identityPresent ? ''
      : '<p>This older backup does not include an identity fingerprint. You can still review its contents.</p>';
  const conflicts = view.conflicts.length
    ? `<ul class="restore-conflicts">${view.conflicts.map((line) => `<li>${esc(line)}</li>`).join('')}</ul>`
    : '<p>No conflicts on this computer.</p>';
  return `<div class="restore-preview" data-restore-preview-card><h3>${esc(view.title)}</h3>`
    + `<p>Backup from ${esc(view.date)} · Quillmere ${esc(view.version)} · ${esc(view.compatibility)}</p>`
    + `<p>${view.counts.contacts} contacts · ${view.counts.messages} messages · ${view.counts.voice} voice items</p>`
    + `${also}${coverage}${identity}${conflicts}</div>`;
}

export function restoreReceiptMarkup(receipt) {
  const view = restoreReceiptView(receipt);
  const retire = view.retireFirst.length
    ? `<ul>${view.retireFirst.map((row) => `<li>${esc(row.sentence)} <button type="button" class="link-action"`
      + `${attr('data-restore-open-retire', row.orvikId)}>Open ${esc(row.name)}</button></li>`).join('')}</ul>`
    : '<p>No other ORvik on this computer needs to be archived first.</p>';
  return `<div class="restore-receipt" data-restore-receipt><h3>${esc(view.title)}</h3><p>${esc(view.summary)}</p>`
    + `<button type="button" class="link-action"${attr('data-restore-open-restored', receipt.orvikId)}>${esc(view.link)}</button>`
    + `${retire}</div>`;
}

function advancedFold(restore) {
  const open = restore.advancedOpen === true;
  const toggle = `<button type="button" class="link-action" data-restore-advanced-toggle="true" aria-expanded="${open}">`
    + `${open ? 'Hide advanced replacement' : 'Advanced: replace an existing ORvik'}</button>`;
  if (!open) return `<div class="restore-advanced">${toggle}</div>`;
  const view = restoreTargetsView(roster(), restore.advancedSelectedId);
  const target = rowOf(view.selectedId);
  const name = nameOf(target);
  const password = backupPasswordPresentation(restore.password);
  const choice = view.targets.length
    ? `<label class="field"><span>ORvik to replace</span><select id="restore-advanced-target"${disabledIf(restore.running)}>`
      + `<option value="" disabled${view.canAct ? '' : ' selected'}>Choose an existing ORvik</option>`
      + view.targets.map((row) => `<option value="${esc(row.orvik_id)}"${row.orvik_id === view.selectedId && view.canAct
        ? ' selected' : ''}>${esc(trimmed(row.display_name) || row.orvik_id)}</option>`).join('')
      + '</select></label>'
    : '<p>There is no active ORvik to replace.</p>';
  const arm = `<button type="button" class="quiet-action" data-restore-advanced-arm="true"`
    + `${disabledIf(restore.running || !view.canAct || !trimmed(restore.filePath) || !password.canSubmit)}>Review replacement</button>`;
  const review = restore.advancedConfirm && target
    ? `<div class="restore-review" role="group"><p><strong>Replace ${esc(name)}?</strong></p>`
      + `<p>${esc(`${name}'s identity will be replaced by the backup identity, and both histories will be merged. This cannot`
        + ' be undone, and this version will not make a safety backup first.')}</p>`
      + `<button type="button" class="ghost" data-restore-advanced-cancel="true"${disabledIf(restore.running)}>Cancel</button>`
      + `<button type="button" class="danger" data-restore-advanced-confirm="true"${disabledIf(restore.running)}>`
      + `${restore.running && restore.operation === 'replace' ? 'Replacing…' : `Replace ${esc(name)} permanently`}</button></div>`
    : '';
  const result = restore.advancedResult ? `<p data-restore-advanced-result>${esc(restore.advancedResult)}</p>` : '';
  return `<div class="restore-advanced">${toggle}<p class="backup-warning">Replacing an ORvik changes that ORvik's identity`
    + ' and merges the backup history, and its Journal when it has one, with what is already there. It cannot be undone.'
    + ` This version does not create a safety backup first.</p>${choice}${arm}${review}${result}</div>`;
}

export function moveWizard() {
  const restore = restoreState();
  const password = backupPasswordPresentation(restore.password);
  const current = previewIsCurrent(restore);
  const previewLabel = restore.running && restore.operation === 'preview' ? 'Reading the backup…'
    : current ? 'Preview again' : 'Preview backup';
  const file = `<label class="field"><span>Backup file</span><input type="text" id="restore-file"`
    + ` placeholder="Choose an Quillmere backup" value="${esc(restore.filePath)}"></label>`
    + hubEnv.browseControl('data-restore-browse', 'for the backup file');
  const preview = `<button type="button" class="primary" data-restore-preview="true"`
    + `${disabledIf(restore.running || !trimmed(restore.filePath) || !password.canSubmit)}>${previewLabel}</button>`;
  const shown = current
    ? `${restorePreviewMarkup(restore.preview)}<label class="field"><span>Name for the restored ORvik</span>`
      + `<input type="text" id="restore-new-name" value="${esc(restore.displayName)}"></label>`
      + '<p class="small-muted">You can change the name before anything is written.</p>'
      + `<button type="button" class="primary" data-restore-new="true"`
      + `${disabledIf(restore.running || restore.result !== null || !trimmed(restore.displayName))}>`
      + `${restore.running && restore.operation === 'restore-new' ? 'Restoring a new ORvik…' : 'Restore as a new ORvik'}</button>`
    : '';
  const receipt = restore.result ? restoreReceiptMarkup(restore.result) : '';
  return '<div class="restore-flow" data-restore-new-flow><h3>Bring an ORvik back</h3>'
    + '<p class="small-muted">Look inside the encrypted backup first, then restore it as a new ORvik.</p>'
    + '<ol class="restore-steps"><li>Choose the backup and enter its password</li><li>Preview the ORvik and any conflicts</li>'
    + '<li>Confirm the new ORvik\'s name, then restore</li></ol>'
    + `${file}${passwordField('restore', 'Backup password', restore.password)}${preview}${shown}${receipt}`
    + `${alertLine(restore.error, 'data-restore-alert')}${advancedFold(restore)}</div>`;
}

// On the Settings tab the hub is the whole page: it stands open there, with
// a plain heading, rather than as one folded line; the empty roster folds it
// under its first-run hero. Each workflow's key opens its form and, as
// "Cancel backup" or "Cancel restore" while the form is open, closes it; a
// backup under way stops after the file being written.
export function moveRestorePanel({ page = false } = {}) {
  const open = page || state.backupRestoreOpen === true;
  const moving = state.sysMoveOpen;
  const workflow = moving === 'backup' ? backupPanel() : moving === 'restore' ? moveWizard() : '';
  const head = page ? '<h2 class="backup-hub-head">Backup &amp; Restore</h2>'
    : `<h2 class="backup-hub-head"><button type="button" class="backup-hub-toggle" data-backup-restore-toggle="true"`
      + ` aria-expanded="${open}" aria-controls="backup-restore-body"><span aria-hidden="true">${open ? '▾' : '▸'}</span>`
      + ' Backup &amp; Restore</button></h2>';
  const backupKey = `<button type="button" class="quiet-action" data-sys-move-open="backup" aria-expanded="${moving === 'backup'}">`
    + `${moving === 'backup' ? 'Cancel backup' : 'Back up…'}</button>`;
  return '<section class="backup-hub" data-move-restore data-backup-hub>'
    + `${head}<p class="small-muted">make an encrypted copy, or bring an ORvik back on this computer</p>`
    + `<div id="backup-restore-body"${open ? '' : ' hidden'}><div class="backup-hub-actions">${backupKey}`
    + `<button type="button" class="quiet-action" data-sys-move-open="restore">${moving === 'restore' ? 'Cancel restore'
      : 'Bring an ORvik back…'}</button></div>${open ? workflow : ''}</div></section>`;
}

// ---------------------------------------------------------------------------
// Runs

const detailOf = () => hubEnv.store?.getErrorDetail?.() ?? hubEnv.store?.getError?.() ?? '';

export async function runBackup(ids, { keepPrevious = false, includeJournal = false } = {}) {
  if (!prepareBackupPassword('backup')) return;
  const backup = backupState();
  backup.runIncludeJournal = includeJournal === true;
  clearBackupJournalChoice();
  Object.assign(backupState(), { running: true, error: '', stopRequested: false });
  const rows = keepPrevious ? [...list(backupState().runs)] : [];
  for (const id of ids) {
    const row = { orvikId: id, name: nameOf(rowOf(id)) || id, status: 'pending', message: '' };
    const at = rows.findIndex((one) => one.orvikId === id);
    if (at >= 0) rows[at] = row;
    else rows.push(row);
  }
  backupState().runs = rows;
  render();
  let firstField = '';
  for (const id of ids) {
    // A cancelled run ends between files: the file being written finishes,
    // the orviks not yet started leave the list.
    const now = backupState();
    if (now.stopRequested) {
      now.runs = list(now.runs).filter((one) => !(ids.includes(one.orvikId) && one.status === 'pending'));
      break;
    }
    const current = backupState();
    current.currentId = id;
    render();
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
      // Only a file whose place was reported can be shown in its folder.
      if (row) Object.assign(row, { status: 'done', message: success.message, fileName: path ? success.fileName : '' });
      after.lastRunById = { ...after.lastRunById, [id]: { atMs: hubEnv.now(), path } };
    }
    after.runs = runs;
    render();
  }
  const finished = backupState();
  finished.running = false;
  finished.stopRequested = false;
  finished.currentId = '';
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

/** Shows a saved backup's file in the file manager; a failure takes the alert line. */
export async function revealBackupFile(orvikId) {
  const row = list(backupState().runs).find((one) => one.orvikId === orvikId && one.status === 'done' && one.fileName);
  if (!row) return;
  try {
    await hubEnv.reveal(orvikId, row.fileName);
  } catch (failure) {
    backupState().error = presentCaughtError(failure, REVEAL_FAILED) || REVEAL_FAILED;
    render();
  }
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
  if (restore.result) return;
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
  const target = rowOf(view.selectedId);
  const name = nameOf(target) || view.selectedId;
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
      holder.error = BROWSE_REFUSED;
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

// ---------------------------------------------------------------------------
// Opening and closing

function forgetWayBack() {
  backupState().returnToProfileId = '';
}

export function toggleHub() {
  state.backupRestoreOpen = state.backupRestoreOpen !== true;
  clearBackupJournalChoice();
  if (state.backupRestoreOpen) loadBackupPolicy();
  else {
    state.sysMoveOpen = '';
    forgetWayBack();
  }
  render();
}

export function openWorkflow(wanted) {
  const closing = state.sysMoveOpen === wanted;
  if (closing && wanted === 'backup' && backupState().running) backupState().stopRequested = true;
  clearBackupJournalChoice();
  state.backupRestoreOpen = true;
  state.sysMoveOpen = closing ? '' : wanted;
  if (closing || wanted !== 'backup') forgetWayBack();
  if (!closing) loadBackupPolicy();
  render();
  if (closing) hubEnv.requestFrame(() => doc()?.querySelector('[data-backup-restore-toggle]')?.focus?.());
}

function scrollHub(focusPassword) {
  hubEnv.requestFrame(() => {
    const hub = doc()?.querySelector('[data-move-restore]');
    hub?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
    if (focusPassword) doc()?.getElementById('backup-password')?.focus?.({ preventScroll: true });
  });
}

/**
 * The profile's backup line: the last backup made from this window for the
 * orvik (when and where it was saved) and the door into the hub with that
 * orvik chosen. Nothing else keeps a record of backups.
 */
export function profBackupSection(row) {
  const id = trimmed(row?.orvik_id);
  if (!id) return '';
  const last = backupState().lastRunById?.[id];
  const when = Number(last?.atMs) > 0 ? timeLabel(Number(last.atMs)) : '';
  const where = trimmed(last?.path);
  const sentence = !last ? 'No backup made from this window yet.'
    : `Backed up ${when}${where ? ` to ${where}` : ''}.`;
  return `<section class="psection" id="prof-backup" data-prof-backup="${escapeHtml(id)}">`
    + '<div class="settings-row"><div class="settings-row-text"><p class="settings-row-title">Backup</p>'
    + `<p class="settings-row-desc">${escapeHtml(sentence)}</p>`
    + `<p class="settings-row-desc small-muted" data-backup-exclusion>${escapeHtml(ACTIVITY_BACKUP_EXCLUSION_NOTE)}</p></div>`
    + `<button type="button" class="quiet-action" data-backup-target="${escapeHtml(id)}">Back up…</button></div></section>`;
}

export function openBackupFor(orvikId) {
  const id = trimmed(orvikId);
  const fromProfile = state.view === 'rolecard' && hubEnv.profileOrvikId() === id;
  if (state.view !== 'systems') activateShellView('systems');
  state.systemsGroup = 'backup';
  const backup = backupState();
  backup.selectedId = id;
  clearBackupJournalChoice();
  backupState().returnToProfileId = fromProfile ? id : '';
  state.backupRestoreOpen = true;
  state.sysMoveOpen = 'backup';
  loadBackupPolicy();
  render();
  scrollHub(true);
}

export function openRestoreJump() {
  state.backupRestoreOpen = true;
  state.sysMoveOpen = 'restore';
  forgetWayBack();
  clearBackupJournalChoice();
  loadBackupPolicy();
  render();
  scrollHub(false);
}

// ---------------------------------------------------------------------------
// Events

const valueOf = (element, name) => element?.getAttribute(name) ?? '';

const backupIds = () => backupTargetsView(roster(), backupState().selectedId);
const liveJournalChoice = () => doc()?.getElementById('backup-include-journal')?.checked === true;

/** Cases of the conversation dispatcher, whose stated order keeps them last. */
export const HUB_CONVERSATION_CASES = Object.freeze([
  { selector: '[data-move-restore-jump]', handle: () => openRestoreJump() },
  { selector: '[data-backup-restore-toggle]', handle: () => toggleHub() },
  { selector: '[data-sys-move-open]', handle: (element) => openWorkflow(valueOf(element, 'data-sys-move-open')) },
]);

export const HUB_ACTION_CASES = Object.freeze([
  { selector: '[data-backup-target]', handle: (element) => openBackupFor(valueOf(element, 'data-backup-target')) },
  { selector: '[data-backup-browse]', handle: () => browseBackupFolder() },
  { selector: '[data-restore-browse]', handle: () => browseBackupFile() },
  { selector: '[data-backup-run]', handle: async () => {
    const view = backupIds();
    if (!view.canAct) {
      backupState().error = view.notice;
      render();
      return;
    }
    await runBackup([view.selectedId], { includeJournal: liveJournalChoice() });
  } },
  { selector: '[data-backup-bundle]', handle: async () => {
    const view = backupIds();
    if (!view.targets.length) {
      backupState().error = view.notice;
      render();
      return;
    }
    await runBackup(view.targets.map((row) => row.orvik_id), { includeJournal: liveJournalChoice() });
  } },
  { selector: '[data-backup-retry-failed]', handle: async () => {
    const backup = backupState();
    const failed = list(backup.runs).filter((row) => row.status === 'failed').map((row) => row.orvikId);
    if (failed.length) await runBackup(failed, { keepPrevious: true, includeJournal: backup.runIncludeJournal });
  } },
  { selector: '[data-backup-reveal]', handle: (element) => revealBackupFile(valueOf(element, 'data-backup-reveal')) },
  { selector: '[data-backup-return]', handle: () => {
    const id = backupState().returnToProfileId;
    forgetWayBack();
    if (id) hubEnv.openProfile(id, 'backup');
  } },
  { selector: '[data-restore-preview]', handle: () => runBackupPreview() },
  { selector: '[data-restore-new]', handle: () => runRestoreAsNew() },
  { selector: '[data-restore-open-restored]', handle: (element) => hubEnv.revealArchivedOrvik(valueOf(element, 'data-restore-open-restored')) },
  { selector: '[data-restore-open-retire]', handle: (element) => hubEnv.openProfile(valueOf(element, 'data-restore-open-retire')) },
  { selector: '[data-restore-advanced-toggle]', handle: () => {
    const restore = restoreState();
    restore.advancedOpen = !restore.advancedOpen;
    if (!restore.advancedOpen) restore.advancedConfirm = false;
    render();
  } },
  { selector: '[data-restore-advanced-arm]', handle: () => {
    restoreState().advancedConfirm = true;
    render();
  } },
  { selector: '[data-restore-advanced-cancel]', handle: () => {
    restoreState().advancedConfirm = false;
    render();
    hubEnv.requestFrame(() => doc()?.querySelector('[data-restore-advanced-arm]')?.focus?.());
  } },
  { selector: '[data-restore-advanced-confirm]', handle: () => runAdvancedRestore() },
]);

/** Typing in the hub's fields: state first, then at most the hint and the buttons, in place. */
export function hubInput(field) {
  const id = field?.id ?? '';
  if (id === 'backup-password') {
    backupState().password = field.value;
    syncBackupPasswordFeedback('backup');
  } else if (id === 'backup-dest') {
    backupState().destDir = field.value;
  } else if (id === 'restore-file' || id === 'restore-password') {
    const restore = restoreState();
    if (id === 'restore-file') restore.filePath = field.value;
    else restore.password = field.value;
    if (invalidateRestorePreview()) render();
    syncBackupPasswordFeedback('restore');
  } else if (id === 'restore-new-name') {
    restoreState().displayName = field.value;
    syncBackupPasswordFeedback('restore');
  } else return false;
  return true;
}

export function hubChange(field, { composing = false } = {}) {
  const id = field?.id ?? '';
  if (id === 'backup-target') {
    backupState().selectedId = field.value;
    clearBackupJournalChoice();
    render();
  } else if (id === 'backup-include-journal') {
    backupState().includeJournal = field.checked === true;
    render();
  } else if (id === 'restore-advanced-target') {
    Object.assign(restoreState(), { advancedSelectedId: field.value, advancedConfirm: false, advancedResult: '' });
    if (!composing) render();
  } else return false;
  return true;
}

// ---------------------------------------------------------------------------
// Installation: once, while the main module is evaluated.

let listening = false;

export function installBackupHub({ store, render: repaint, dispatchHooks, registerSettingsPanel, ...borrowed } = {}) {
  Object.assign(hubEnv, { store, render: typeof repaint === 'function' ? repaint : hubEnv.render }, borrowed);
  if (dispatchHooks?.requestFrame && !borrowed.requestFrame) hubEnv.requestFrame = (fn) => dispatchHooks.requestFrame(fn);
  registerSettingsPanel?.('backup', moveRestorePanel);
  dispatchHooks?.conversationCases?.push(...HUB_CONVERSATION_CASES);
  dispatchHooks?.featureCases?.push(...HUB_ACTION_CASES);
  const page = doc();
  if (page && !listening) {
    listening = true;
    page.addEventListener('input', (event) => hubInput(event.target));
    page.addEventListener('change', (event) => hubChange(event.target, { composing: event.isComposing === true }));
  }
}
