// The Backup & Restore hub: one folding section with the backup workflow
// (one orvik or every active one, one encrypted file each) and the restore
// workflow (preview a backup, restore it as a new orvik, or behind an
// advanced fold replace an existing one), drawn from the workflows' state,
// with its doors, its presses and its typing. The runs and the password
// rule are the workflows' own.

import { state, bots, clearBackupJournalChoice, timeLabel } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { activateShellView } from '../frame/navigation.js';
import { backupTargetsView, restoreTargetsView } from '../roster/roster-governance-model.js';
import { ACTIVITY_BACKUP_EXCLUSION_NOTE } from '../core/session-context-model.js';
import { backupContentsView, restorePreviewView, restoreReceiptView } from './backup-restore-model.js';
import {
  backupPasswordPresentation, backupRunBlocked, backupState, browseBackupFile, browseBackupFolder, hubEnv,
  invalidateRestorePreview, loadBackupPolicy, orvikNameOf, previewIsCurrent, restoreState, rosterRowOf,
  runAdvancedRestore, runBackup, runBackupPreview, runRestoreAsNew, syncBackupPasswordFeedback,
} from './backup-runs.js';

const text = (value) => (typeof value === 'string' ? value : '');
const trimmed = (value) => text(value).trim();
const list = (value) => (Array.isArray(value) ? value : []);
const esc = escapeHtml;
const render = () => hubEnv.render();
const doc = () => globalThis.document ?? null;
const roster = () => bots();
const attr = (name, value) => ` ${name}="${esc(String(value))}"`;
const disabledIf = (on) => (on ? ' disabled' : '');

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

// One row of the run: a row not finished yet waits, a finished one says how
// it ended.
function runLine(row) {
  const words = row.status === 'pending' ? 'Waiting…'
    : row.message || (row.status === 'done' ? 'Saved.' : 'Did not finish.');
  return `<li${attr('data-backup-run-row', row.orvikId)}${attr('data-run-status', row.status)}>`
    + `<span class="backup-run-words"><strong>${isolatedText(row.name)}</strong> <span>${esc(words)}</span></span></li>`;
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
  const chosen = rosterRowOf(view.selectedId);
  const password = backupPasswordPresentation(backup.password);
  const contents = backupContentsView(backup.policy, backup.includeJournal);
  const back = backup.returnToProfileId
    ? `<button type="button" class="link-action" data-backup-return="true">← Back to ${esc(orvikNameOf(rosterRowOf(backup.returnToProfileId))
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
    + `${backup.running ? 'Working' : `Back up ${esc(orvikNameOf(chosen) || 'this ORvik')}`}</button>`;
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
    ? `${progress}<ul class="backup-runs" data-backup-runs>${runs.map((row) => runLine(row)).join('')}</ul>`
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
  const target = rosterRowOf(view.selectedId);
  const name = orvikNameOf(target);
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

// The same folding section on the Settings tab and under the empty roster's
// first-run hero. Each workflow's key opens its form and, as "Cancel backup"
// or "Cancel restore" while the form is open, closes it; closing the form
// only hides it: a backup under way goes on over every orvik it was started
// for, and its rows are there when the form is opened again.
export function moveRestorePanel() {
  const open = state.backupRestoreOpen === true;
  const moving = state.sysMoveOpen;
  const workflow = moving === 'backup' ? backupPanel() : moving === 'restore' ? moveWizard() : '';
  const head = `<h2 class="backup-hub-head"><button type="button" class="backup-hub-toggle" data-backup-restore-toggle="true"`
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
