// Unlinking phones and renaming them on the phones panel: the Unlink
// confirmation (one phone, or the selection), the removal with its fan-out
// to every running orvik and its receipt, and the name editor in place of a
// row's name. A confirmation names exactly the phones it will remove; what
// the owner read is what is applied.

import { state, requestRender } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import {
  desktopOwnerDeviceList, desktopOwnerDeviceRevoke, desktopOwnerDeviceRevokeOnOrvik, renameOwnerDevice,
} from '../core/projection-api.js';
import { featureActionErrorMessage } from '../core/runtime-acquisition-model.js';
import { displayCaughtError } from '../core/main-wording.js';
import { showToast } from '../frame/navigation.js';
import { ownerDevicePanelSelection } from './owner-device-panel.js';
import { beginOwnerDeviceWrite, ownerDeviceCurrentRows, settleOwnerDeviceWrite } from './owner-device-pairing.js';
import {
  ownerDeviceBatchRevokeConfirm, ownerDeviceHomeScope, ownerDeviceRemovalReceipt, ownerDeviceRenameProblem,
  ownerDeviceRevokeConfirm, removeOwnerDevice,
} from './owner-device-removal-flow.js';
import { ensureOwnerDeviceState, liveOrvikIds, loadOwnerDevices, publishOwnerDeviceRead } from './owner-devices.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const attr = (name, value) => ` ${name}="${escapeHtml(value)}"`;
const bdi = (value) => `<bdi>${escapeHtml(value)}</bdi>`;
const disabled = (flag) => (flag ? ' disabled' : '');
const failureText = (failure) => featureActionErrorMessage(failure) || displayCaughtError(failure, 'That phone could not be removed.');

/** Hooks of the page beyond the phones: the conversation summaries' forced read. */
export const ownerDeviceRemovalHooks = { refreshSummaries: null };

const homeScope = () => ownerDeviceHomeScope(liveOrvikIds(), state.daemonLiveness?.byId ?? {});

// ---------------------------------------------------------------------------
// Confirmations

function scrollOwnerDeviceConfirmIntoView() {
  globalThis.document?.querySelector('[data-owner-device-confirm]')?.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
}

function openConfirm(confirm) {
  const devices = ensureOwnerDeviceState();
  Object.assign(devices, { error: '', actionError: null, confirm });
  requestRender();
  scrollOwnerDeviceConfirmIntoView();
}

export function openOwnerDeviceRevoke(id) {
  const row = ownerDeviceCurrentRows().find((one) => one.id === id && one.canRevoke);
  if (row) openConfirm({ type: 'revoke', id, row });
}

/** "Unlink selected": the selected phones among the rows the filter shows now. */
export function openOwnerDeviceBatchRevoke() {
  const { targets } = ownerDevicePanelSelection();
  if (targets.length) openConfirm({ type: 'batch-revoke', targets });
}

// Cancel gives focus back to the control that opened the confirmation, so
// the keyboard does not fall to the top of the page with the box.
function cancelConfirm() {
  const devices = ensureOwnerDeviceState();
  const confirm = devices.confirm;
  devices.confirm = null;
  requestRender();
  const doc = globalThis.document;
  const opener = confirm?.type === 'batch-revoke' ? doc?.querySelector('[data-owner-device-unlink-selected]')
    : [...(doc?.querySelectorAll('[data-owner-device-unlink]') ?? [])]
      .find((one) => one.getAttribute('data-owner-device-unlink') === confirm?.id);
  opener?.focus();
}

export function ownerDeviceRemovalConfirmation() {
  const devices = ensureOwnerDeviceState();
  const confirm = devices.confirm;
  if (!isObject(confirm)) return '';
  const batch = confirm.type === 'batch-revoke';
  const words = batch ? ownerDeviceBatchRevokeConfirm(confirm.targets, homeScope()) : ownerDeviceRevokeConfirm(confirm.row, homeScope());
  const busy = devices.busy === true;
  const names = batch && words.count > 1
    ? `<ul class="owner-device-confirm-names">${words.names.map((name) => `<li>${bdi(name)}</li>`).join('')}</ul>` : '';
  return '<div class="owner-device-confirm" role="alertdialog" aria-labelledby="owner-device-confirm-title"'
    + ' aria-describedby="owner-device-confirm-body" data-owner-device-confirm data-stable-key="owner-device-confirm">'
    + `<h4 id="owner-device-confirm-title">${escapeHtml(words.title)}</h4>`
    + `<p id="owner-device-confirm-body">${escapeHtml(words.body)}</p>${names}`
    + '<div class="owner-device-moves">'
    + `<button type="button" class="btn-quiet btn-sm" data-owner-device-confirm-cancel${disabled(busy)}>Cancel</button>`
    + `<button type="button" class="btn-danger btn-sm" data-owner-device-confirm-apply${disabled(busy)}>`
    + `${busy ? 'Working...' : escapeHtml(words.confirmLabel)}</button></div></div>`;
}

// ---------------------------------------------------------------------------
// Removal

export function publishOwnerDeviceRemovalAnswer(list) {
  // A removal states the list and its moment, never the health of the local service.
  publishOwnerDeviceRead(list, { probe: false });
  requestRender();
}

/** Tells every orvik not archived to drop the phone now; a stopped one drops it when it starts. Never fails. */
export async function fanOutOwnerDeviceRevoke(id, answer) {
  const targets = liveOrvikIds();
  if (!targets.length) return answer;
  await Promise.allSettled(targets.map((orvikId) => desktopOwnerDeviceRevokeOnOrvik({ orvikId, id, confirm: true })));
  try {
    const list = await desktopOwnerDeviceList({ recover: false });
    return isObject(list) && isObject(list.data) ? list.data : list;
  } catch {
    return answer;
  }
}

const removal = (id) => removeOwnerDevice(id, {
  revoke: (one) => desktopOwnerDeviceRevoke({ id: one, confirm: true }),
  fanOut: fanOutOwnerDeviceRevoke,
  publish: publishOwnerDeviceRemovalAnswer,
  current: () => ensureOwnerDeviceState().payload,
});

const removedToast = (count) => (count === 1
  ? showToast('Phone removed', 'That phone can no longer approve owner actions.', 'green')
  : showToast(`${count} phones removed`, 'Those phones can no longer approve owner actions.', 'green'));

export async function applyOwnerDeviceRevoke(id) {
  const phone = trimmed(id);
  if (!phone) return;
  const devices = ensureOwnerDeviceState();
  beginOwnerDeviceWrite();
  let payload = null;
  let failure = null;
  try {
    payload = await removal(phone);
    devices.confirm = null;
    devices.result = ownerDeviceRemovalReceipt(payload, { removedCount: 1 }).result;
    removedToast(1);
  } catch (caught) {
    failure = { ids: [phone], message: failureText(caught) };
  }
  settleOwnerDeviceWrite({ freshPayload: payload, failure, published: true });
}

export async function applyOwnerDeviceBatchRevoke(targets) {
  const wanted = (Array.isArray(targets) ? targets : []).filter((target) => trimmed(target?.id));
  if (!wanted.length) return;
  const devices = ensureOwnerDeviceState();
  beginOwnerDeviceWrite();
  const removed = [];
  const failed = [];
  let payload = null;
  let lastError = '';
  for (const target of wanted) {
    try {
      const result = await removal(trimmed(target.id));
      removed.push(target);
      if (result) payload = result;
    } catch (caught) {
      failed.push(target);
      lastError = failureText(caught);
    }
  }
  devices.selectedIds = failed.map((target) => trimmed(target.id));
  devices.confirm = null;
  if (removed.length) {
    devices.result = ownerDeviceRemovalReceipt(payload, { removedCount: removed.length }).result;
    removedToast(removed.length);
  }
  let failure = null;
  if (failed.length) {
    const names = failed.map((target) => trimmed(target.name)).filter(Boolean);
    const who = names.length ? `${names.join(', ')} could not be removed.` : 'One of those phones could not be removed.';
    failure = { ids: devices.selectedIds, message: [who, lastError].filter(Boolean).join(' ') };
  }
  settleOwnerDeviceWrite({ freshPayload: payload, failure, published: true });
}

function applyConfirm() {
  const confirm = ensureOwnerDeviceState().confirm;
  if (!isObject(confirm)) return undefined;
  if (confirm.type === 'batch-revoke') return applyOwnerDeviceBatchRevoke(confirm.targets);
  return applyOwnerDeviceRevoke(confirm.id);
}

export function ownerDeviceRemovalRowMoves(row) {
  if (!row?.canRevoke || !row.id || row.synthetic) return '';
  return `<button type="button" class="btn-danger btn-sm"${attr('data-owner-device-unlink', row.id)}`
    + `${attr('aria-label', `Unlink phone: ${row.name}`)}${disabled(ensureOwnerDeviceState().busy === true)}>Unlink phone</button>`;
}

// ---------------------------------------------------------------------------
// Rename

const pencilFor = (id) => [...(globalThis.document?.querySelectorAll('[data-owner-device-rename]') ?? [])]
  .find((element) => element.getAttribute('data-owner-device-rename') === id);
const fieldFor = (id) => [...(globalThis.document?.querySelectorAll('[data-owner-device-rename-input]') ?? [])]
  .find((element) => element.getAttribute('data-owner-device-rename-input') === id);

// The field takes a little more than the longest name it allows, so a pasted
// name shows the owner why it is refused instead of being cut short silently.
export const OWNER_DEVICE_NAME_TYPING_MAX = 80;

/** The row's name, with its pencil; the editor in its place while it is open. */
export function ownerDeviceRenameSlot(row, { controls = true } = {}) {
  const devices = ensureOwnerDeviceState();
  const allow = controls !== false && Boolean(row.id) && !row.synthetic && row.persistentStatus === 'active';
  if (!allow) return `<h4 class="owner-device-name">${bdi(row.name)}</h4>`;
  const rename = devices.rename;
  if (isObject(rename) && rename.id === row.id) {
    const saveOff = rename.busy === true || Boolean(ownerDeviceRenameProblem(rename.draft));
    // While a save is out the field only stops taking typing: it keeps the
    // keyboard, so Escape (and Cancel) still close the edit; a late answer
    // then finds the edit gone and changes nothing on screen.
    return `<form class="owner-device-rename"${attr('data-owner-device-rename-form', row.id)}>`
      + `<input type="text" class="owner-device-rename-field"${attr('data-owner-device-rename-input', row.id)}`
      + `${attr('value', rename.draft)} aria-label="Phone name" maxlength="${OWNER_DEVICE_NAME_TYPING_MAX}"`
      + ` autocomplete="off"${rename.busy === true ? ' readonly aria-busy="true"' : ''}>`
      + `<button type="button" class="btn-primary btn-sm"${attr('data-owner-device-rename-save', row.id)}${disabled(saveOff)}>`
      + `${rename.busy ? 'Saving…' : 'Save'}</button>`
      + `<button type="button" class="btn-quiet btn-sm"${attr('data-owner-device-rename-cancel', row.id)}>Cancel</button>`
      + `<p class="owner-device-rename-was">Was “${bdi(rename.was ?? '')}”</p>`
      + (rename.error ? `<p class="owner-device-rename-error" role="alert">${escapeHtml(rename.error)}</p>` : '')
      + '</form>';
  }
  // The name itself opens the editor too; the pencil is its keyboard road.
  return `<div class="owner-device-name-line"><h4 class="owner-device-name"${attr('data-owner-device-rename-name', row.id)}>`
    + `${bdi(row.name)}</h4><button type="button" class="btn-quiet btn-sm owner-device-rename-pencil"`
    + `${attr('data-owner-device-rename', row.id)} title="Rename"${attr('aria-label', `Rename ${row.name}`)}`
    + `${disabled(devices.busy === true)}><span aria-hidden="true">✎</span></button></div>`;
}

function openRename(id) {
  const devices = ensureOwnerDeviceState();
  if (devices.busy === true) return;
  const row = ownerDeviceCurrentRows().find((one) => one.id === id);
  if (!row) return;
  devices.rename = { id, draft: row.name, was: row.name, busy: false, error: '' };
  requestRender();
  const field = fieldFor(id);
  field?.focus();
  field?.select?.();
}

function cancelRename(id) {
  ensureOwnerDeviceState().rename = null;
  requestRender();
  pencilFor(id)?.focus();
}

export async function saveOwnerDeviceRename(id) {
  const devices = ensureOwnerDeviceState();
  const editor = devices.rename;
  if (!isObject(editor) || editor.id !== id || editor.busy) return;
  const problem = ownerDeviceRenameProblem(editor.draft);
  if (problem) {
    editor.error = problem;
    requestRender();
    fieldFor(id)?.focus();
    return;
  }
  Object.assign(editor, { busy: true, error: '' });
  requestRender();
  const outcome = await renameOwnerDevice(id, String(editor.draft).trim());
  if (devices.rename !== editor) return; // closed or replaced meanwhile
  if (!outcome.ok) {
    Object.assign(editor, { busy: false, error: outcome.error });
    requestRender();
    fieldFor(id)?.focus();
    return;
  }
  devices.rename = null;
  const name = outcome.device.name;
  if (outcome.changed) showToast('Name saved', `This phone is now “${name}”. It shows this name after its next update.`, 'green');
  else showToast('Name unchanged', `This phone is still “${name}”.`, 'green');
  requestRender();
  loadOwnerDevices(true, false);
  if (typeof ownerDeviceRemovalHooks.refreshSummaries === 'function') ownerDeviceRemovalHooks.refreshSummaries();
  pencilFor(id)?.focus();
}

/**
 * Typing keeps the draft without a repaint under the caret: a shown error
 * leaves, and Save is on only while the draft may be sent.
 */
export function ownerDeviceRenameInput(event) {
  const field = event.target?.closest?.('[data-owner-device-rename-input]');
  if (!field) return;
  const id = field.getAttribute('data-owner-device-rename-input');
  const editor = ensureOwnerDeviceState().rename;
  if (!isObject(editor) || editor.id !== id) return;
  editor.draft = field.value;
  editor.error = '';
  const form = field.closest('[data-owner-device-rename-form]');
  form?.querySelector('.owner-device-rename-error')?.remove();
  const save = form?.querySelector('[data-owner-device-rename-save]');
  if (save) save.disabled = editor.busy === true || Boolean(ownerDeviceRenameProblem(editor.draft));
}

/** Enter in the name field (the keyboard rules hand it here) saves what is typed. */
export function ownerDeviceRenameEnter(id, value) {
  const editor = ensureOwnerDeviceState().rename;
  if (!isObject(editor) || editor.id !== id) return;
  if (!editor.busy && typeof value === 'string') editor.draft = value;
  saveOwnerDeviceRename(id);
}

export function ownerDeviceRenameSubmit(event) {
  const form = event.target?.closest?.('[data-owner-device-rename-form]');
  if (!form) return;
  event.preventDefault();
  saveOwnerDeviceRename(form.getAttribute('data-owner-device-rename-form'));
}

// ---------------------------------------------------------------------------
// Moves

const valueOf = (element, name) => trimmed(element.getAttribute(name) ?? '');

export const OWNER_DEVICE_REMOVAL_CASES = Object.freeze([
  { selector: '[data-owner-device-unlink]', handle: (element) => openOwnerDeviceRevoke(valueOf(element, 'data-owner-device-unlink')) },
  { selector: '[data-owner-device-unlink-selected]', handle: () => openOwnerDeviceBatchRevoke() },
  { selector: '[data-owner-device-confirm-apply]', handle: () => applyConfirm() },
  { selector: '[data-owner-device-confirm-cancel]', handle: () => cancelConfirm() },
  { selector: '[data-owner-device-rename]', handle: (element) => openRename(valueOf(element, 'data-owner-device-rename')) },
  { selector: '[data-owner-device-rename-name]', handle: (element) => openRename(valueOf(element, 'data-owner-device-rename-name')) },
  { selector: '[data-owner-device-rename-cancel]', handle: (element) => cancelRename(valueOf(element, 'data-owner-device-rename-cancel')) },
  { selector: '[data-owner-device-rename-save]', handle: (element) => saveOwnerDeviceRename(valueOf(element, 'data-owner-device-rename-save')) },
]);
