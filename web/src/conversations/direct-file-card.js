// A completed file of a direct conversation, sent or received: the daemon's
// verdict on whether its bytes are on this computer, read once per file and
// cached by orvik and exact transfer id, and the four verbs of an available
// file. A click carries only the orvik and the transfer id; one file action
// runs at a time for the whole page, and its failure stays under its card.

import { state, bots, joinRepaint } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { desktopLocalResourceAction, desktopTransferLocalResource } from '../core/projection-api.js';
import { presentCaughtError } from '../core/error-presentation.js';
import {
  localFileActionRows, localFileResourceKey, localFileStatusNote, localResourceRefusal, normalizeTransferResource,
} from '../core/conversation-file-actions-model.js';

export const LOCAL_FILE_ACTION_FALLBACKS = Object.freeze({
  open: "That file couldn't be opened with your usual app.",
  reveal: "That file's folder couldn't be opened.",
  save_a_copy: "That copy wasn't saved. Try again.",
});
const MISMATCH = 'That file status did not match this card.';
const UNCHECKED = 'This file cannot be checked right now.';

const text = (value) => (value === null || value === undefined ? '' : String(value).trim());

/** What the card borrows of the page; the entry module and tests bind it. */
export const directFileEnv = {
  render: () => {},
  toast: () => {},
  // Sharing fills it at install: (request) opens the Share picker on the file.
  openSharePick: () => {},
  // A starting workspace is read once it serves.
  workspaceIgniting: (orvikId) => state.workspaceSubscription?.targetId === orvikId
    && state.workspaceSubscription?.state === 'connecting',
  readTransferView: (args) => desktopTransferLocalResource(args),
  runAction: (args) => desktopLocalResourceAction(args),
};

const resources = () => {
  if (!state.fileResources || typeof state.fileResources !== 'object') state.fileResources = {};
  return state.fileResources;
};
const fileAction = () => {
  const now = state.fileAction;
  if (!now || typeof now !== 'object' || !('pending' in now)) state.fileAction = { pending: '', key: '', error: '' };
  return state.fileAction;
};
const generations = new Map();
const repaintCards = () => directFileEnv.render();

export const transferResourceState = (orvikId, transferId) => resources()[localFileResourceKey(orvikId, transferId)] ?? null;

/** Starts one read of the file's verdict unless one is running or done (`force` reads again). */
export function loadTransferResource(orvikId, transferId, force = false) {
  const orvik = text(orvikId);
  const transfer = text(transferId);
  if (!orvik || !transfer || directFileEnv.workspaceIgniting(orvik)) return;
  const key = localFileResourceKey(orvik, transfer);
  const entry = resources()[key];
  if (!force && (entry?.loading || entry?.loaded)) return;
  const generation = (generations.get(key) ?? 0) + 1;
  generations.set(key, generation);
  resources()[key] = { loading: true, loaded: entry?.loaded ?? false, view: entry?.view, error: '' };
  const current = () => generations.get(key) === generation;
  // A conversation asks for every completed file's verdict in one paint; the
  // verdicts then repaint once, when the last of them is in, not once each.
  const settled = joinRepaint(repaintCards);
  Promise.resolve().then(() => directFileEnv.readTransferView({ orvikId: orvik, transferId: transfer })).then((answer) => {
    if (!current()) return;
    const view = normalizeTransferResource(answer);
    resources()[key] = view ? { loading: false, loaded: true, view, error: '' }
      : { loading: false, loaded: true, view: resources()[key]?.view, error: MISMATCH };
  }, (failure) => {
    if (!current()) return;
    resources()[key] = { loading: false, loaded: true, view: resources()[key]?.view,
      error: presentCaughtError(failure, UNCHECKED) || UNCHECKED };
  }).finally(() => settled(current()));
}

/** The card of one file: its verbs, its note, whether its action runs, and its last failure. */
export function localFileCardView(orvikId, transferId, { completed = true } = {}) {
  const transfer = text(transferId);
  const key = localFileResourceKey(orvikId, transfer);
  const entry = transfer && completed ? resources()[key] ?? null : null;
  const action = fileAction();
  return {
    actions: localFileActionRows(entry?.view),
    note: localFileStatusNote({ resource: entry?.view ?? null, loaded: entry?.loaded === true, error: entry?.error ?? '',
      hasTransferId: transfer !== '' }),
    busy: transfer !== '' && action.pending === key,
    error: action.key === key ? action.error : '',
    fileName: entry?.view?.fileName ?? '',
  };
}

/** One button per verb, carrying only the verb, the orvik and the transfer id. */
export function localFileActionButtonList(orvikId, transferId, card) {
  return card.actions.map((row) => `<button type="button" class="btn ${row.action === 'open' ? 'btn-primary' : 'btn-quiet'} btn-sm"`
    + ` data-cv-fileaction="${escapeHtml(row.action)}" data-cv-fileorvik="${escapeHtml(orvikId)}"`
    + ` data-cv-filetransfer="${escapeHtml(transferId)}"${card.busy ? ' disabled' : ''}>${escapeHtml(row.label)}</button>`);
}

/** The orvik a verb acts for: the one its button carries, still on the roster. */
export function fileActionBot(element) {
  const wanted = text(element.getAttribute('data-cv-fileorvik'));
  return bots().find((row) => text(row?.orvik_id) === wanted) ?? null;
}

export function beginFileAction(orvikId, transferId) {
  Object.assign(fileAction(), { pending: localFileResourceKey(orvikId, transferId), key: '', error: '' });
  directFileEnv.render();
}

export function failFileAction(orvikId, transferId, error, floor) {
  Object.assign(fileAction(), { key: localFileResourceKey(orvikId, transferId), error: presentCaughtError(error, floor) || floor });
}

/** The conversation click on a file verb. */
export async function pressFileAction(element) {
  const action = text(element.getAttribute('data-cv-fileaction'));
  const transferId = text(element.getAttribute('data-cv-filetransfer'));
  const orvikId = text(fileActionBot(element)?.orvik_id);
  if (!orvikId || !transferId) return;
  const name = localFileCardView(orvikId, transferId).fileName || 'File';
  if (action === 'share') {
    directFileEnv.openSharePick({ kind: 'file', name, identity: orvikId, transferId });
    directFileEnv.render();
    return;
  }
  if (!Object.hasOwn(LOCAL_FILE_ACTION_FALLBACKS, action) || fileAction().pending) return;
  beginFileAction(orvikId, transferId);
  try {
    const answer = await directFileEnv.runAction({ orvikId, transferId, action });
    const refusal = localResourceRefusal(answer);
    if (refusal) {
      loadTransferResource(orvikId, transferId, true);
      directFileEnv.toast('File unavailable', refusal.message, 'amber');
    } else if (action === 'save_a_copy' && answer?.status === 'saved') {
      directFileEnv.toast('Copy saved', `“${name}” was copied where you chose.`, 'green');
    }
  } catch (failure) {
    failFileAction(orvikId, transferId, failure, LOCAL_FILE_ACTION_FALLBACKS[action]);
  } finally {
    fileAction().pending = '';
    directFileEnv.render();
  }
}
