// The keys of a row whose file was kept aside, and what they do: the cached
// held list of each orvik, one keep or delete at a time in the whole page,
// the Delete question asked once, and the kept file shown in its folder.
// Receipts and errors are filed under the row's transfer id, never under
// the item id: a decided item leaves the held list at once.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { presentCaughtError } from '../core/error-presentation.js';
import {
  desktopQuarantineDecide, desktopQuarantineItems, desktopRevealLocalFile,
} from '../core/projection-api.js';
import { QUARANTINE_HOLD_ACTION, QUARANTINE_LIST_UNREADABLE } from './quarantine-hold-model.js';

const KEEP_FAILED = "That file couldn't be saved. It is still being kept aside.";
const DELETE_FAILED = "That file couldn't be deleted. It is still being kept aside.";
const REVEAL_FAILED = "That file isn't where Quillmere put it — it may have been moved since you kept it.";

const text = (value) => (value === null || value === undefined ? '' : String(value).trim());
const list = (value) => (Array.isArray(value) ? value : []);
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * What the keys borrow, bound by the conversation that draws them: the
 * repaint, the re-read of a conversation's files after a decision on one of
 * its rows, and the closing of its context menu.
 */
export const holdEnv = {
  render: () => {},
  reloadConversationFiles: () => {}, // (orvikId, contactId)
  closeContextMenu: () => {},
  // By name in the released folder: the file's path never enters the page.
  reveal: (orvikId, fileName) => desktopRevealLocalFile({ orvikId, fileName, scope: 'released' }),
};

/** The page's quarantine state, its fields made whole. */
export function quarantineState() {
  if (!isObject(state.quarantine)) state.quarantine = {};
  const held = state.quarantine;
  if (!isObject(held.byOrvik)) held.byOrvik = {};
  if (typeof held.pendingDelete !== 'string') held.pendingDelete = '';
  if (typeof held.busy !== 'string') held.busy = '';
  if (!isObject(held.outcomes)) held.outcomes = {};
  if (!isObject(held.errors)) held.errors = {};
  return held;
}

const reading = new Set();

/**
 * Reads and caches one orvik's held list. Unless forced, a list already
 * read, or one that failed, is not asked again: a daemon that keeps refusing
 * would otherwise turn every repaint into another read.
 */
export async function loadQuarantineItems(orvikId, force = false) {
  const id = text(orvikId);
  if (!id || reading.has(id)) return;
  const before = quarantineState().byOrvik[id] ?? {};
  if (!force && (before.loaded === true || text(before.error))) return;
  quarantineState().byOrvik[id] = { items: list(before.items), loading: true, loaded: before.loaded === true, error: '' };
  reading.add(id);
  try {
    const answer = await desktopQuarantineItems(id);
    const data = isObject(answer?.data) ? answer.data : answer;
    quarantineState().byOrvik[id] = { items: list(data?.items), loading: false, loaded: true, error: '' };
  } catch (failure) {
    // A read that did not answer says nothing about what is held.
    const previous = quarantineState().byOrvik[id] ?? before;
    quarantineState().byOrvik[id] = { items: list(previous.items), loading: false, loaded: previous.loaded === true,
      error: presentCaughtError(failure, QUARANTINE_LIST_UNREADABLE) || QUARANTINE_LIST_UNREADABLE };
  } finally {
    reading.delete(id);
  }
  holdEnv.render();
}

/**
 * Runs one keep or delete of a row in the conversation of `target`
 * ({ orvikId, contactId }); at most one decision is in flight in the whole page.
 */
export async function runQuarantineDecision({ orvikId, contactId = '' }, itemId, transferId, decision) {
  const held = quarantineState();
  if (held.busy) return;
  const row = text(transferId);
  held.busy = text(itemId) || 'decision';
  held.pendingDelete = '';
  if (row) delete held.errors[row];
  holdEnv.render();
  try {
    await desktopQuarantineDecide(orvikId, itemId, decision);
    if (row) quarantineState().outcomes[row] = decision === 'keep' ? 'kept' : 'deleted';
  } catch (failure) {
    if (row) quarantineState().errors[row] = presentCaughtError(failure, decision === 'keep' ? KEEP_FAILED : DELETE_FAILED);
  }
  quarantineState().busy = '';
  // The re-reads are what the row settles on: those of the row's own
  // conversation, whichever the owner has opened meanwhile.
  loadQuarantineItems(orvikId, true);
  if (text(contactId)) holdEnv.reloadConversationFiles(text(orvikId), text(contactId));
  holdEnv.render();
}

/** The keys of a row in the conversation of `target`: one per action of the view, all disabled while any decision runs. */
export function quarantineHoldButtons({ orvikId, contactId = '' }, transferId, view, fileName) {
  const carry = ` data-cv-holdorvik="${escapeHtml(text(orvikId))}" data-cv-holdcontact="${escapeHtml(text(contactId))}"`
    + ` data-cv-holditem="${escapeHtml(view?.itemId ?? '')}"`
    + ` data-cv-holdtransfer="${escapeHtml(text(transferId))}" data-cv-holdfile="${escapeHtml(text(fileName))}"`
    + (view?.busy ? ' disabled' : '');
  return list(view?.actions).map((one) => `<button type="button"`
    + ` class="${one.destructive ? 'quiet-action' : 'primary-action'} compact"`
    + ` data-cv-holdaction="${escapeHtml(one.action)}"${carry}>${escapeHtml(one.label)}</button>`).join('');
}

/** The one handler of the hold keys. */
export async function pressQuarantineHoldKey(button) {
  const read = (name) => text(button?.getAttribute?.(`data-cv-hold${name}`));
  const [action, orvikId, contactId, itemId, transferId, fileName] = ['action', 'orvik', 'contact', 'item', 'transfer', 'file']
    .map(read);
  holdEnv.closeContextMenu();
  const held = quarantineState();
  if (action === QUARANTINE_HOLD_ACTION.cancel) {
    held.pendingDelete = '';
  } else if (action === QUARANTINE_HOLD_ACTION.delete) {
    // Only arms the question: nothing reaches the daemon yet.
    held.pendingDelete = itemId;
  } else if (action === QUARANTINE_HOLD_ACTION.reveal) {
    if (orvikId && fileName) {
      try {
        await holdEnv.reveal(orvikId, fileName);
        if (transferId) delete quarantineState().errors[transferId];
      } catch (failure) {
        if (transferId) quarantineState().errors[transferId] = presentCaughtError(failure, REVEAL_FAILED);
      }
    }
  } else if (action === QUARANTINE_HOLD_ACTION.keep || action === QUARANTINE_HOLD_ACTION.deleteConfirm) {
    if (orvikId && itemId) {
      await runQuarantineDecision({ orvikId, contactId }, itemId, transferId,
        action === QUARANTINE_HOLD_ACTION.keep ? 'keep' : 'delete');
      return;
    }
  }
  holdEnv.render();
}

/** Registers the hold keys with the page's dispatcher and binds what they borrow. */
export function installQuarantineHold({ render, dispatchHooks, reloadConversationFiles, closeContextMenu } = {}) {
  if (typeof render === 'function') holdEnv.render = render;
  if (typeof reloadConversationFiles === 'function') holdEnv.reloadConversationFiles = reloadConversationFiles;
  if (typeof closeContextMenu === 'function') holdEnv.closeContextMenu = closeContextMenu;
  const cases = dispatchHooks?.featureCases;
  if (Array.isArray(cases) && !cases.some((one) => one.selector === '[data-cv-holdaction]')) {
    cases.push({ selector: '[data-cv-holdaction]', handle: (element) => { pressQuarantineHoldKey(element); } });
  }
}

