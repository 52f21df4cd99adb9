// The page's one file send composer and what a contact conversation does
// with it: the attach menu's "File from this computer", the tray above the
// box, the cards in the stream, the Send gate, drops on the conversation,
// and the clicks on chips and cards. Group rooms reach the same composer
// through `fileSendComposer`.

import { state, formatBytes, timeLabel } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { displayError } from '../core/main-wording.js';
import {
  desktopFileSendCancel, desktopFileSendDefer, desktopFileSendQuote, desktopFileSendResume, desktopFileSendStatus,
  desktopGroupAttachmentCancel,
} from '../core/projection-api.js';
import { openPathPicker, pathPickerAvailable } from '../frame/navigation.js';
import { sendAllowancePreviewLine } from '../core/official-account-model.js';
import { admitDirectLineFiles } from '../core/direct-line-drop-model.js';
import {
  createFileSendComposer, fileSendTarget, fileSendTrayBusy, fileSendTrayRows, fileSendTrayState, FILE_SEND_LIMIT_LABEL,
  OWNER_PHONE_FILE_LIMIT_LABEL, sendFileSendTray,
} from './file-send-composer.js';
import { renderFileSendCards, renderFileSendTray } from './file-send-cards.js';
import { TRANSFER_PICKER_REFUSED, TRANSFER_SEND_FALLBACK, transferIsSettled } from '../core/transfer-presentation.js';
import { loadConversationSummaries } from './chats-summaries.js';
import { chatGroupPrimaryIdentity, chatRowByKey, chatRowByKeyUnfiltered } from './chats-clusters.js';
import { chatsHooks } from './chats-hooks.js';
import { composerHooks } from './contact-composer.js';
import { composerEnv, trayRefusalsOf } from './composer-pieces.js';
import {
  ATTACH_MENU_PICKER_TIMEOUT_MS, attachMenuOwnerForRow, closeAttachMenuForAction, runAttachMenuAction,
} from './attachment-menu.js';
import { contactFileRows, loadContactFiles, v6AttachmentBubble } from './contact-files.js';
import { paneEnv } from './contact-pane.js';
import { activeBot, sendEnv, SELF_CONTACT_ID } from './contact-send.js';

const esc = escapeHtml;
const str = (value) => (typeof value === 'string' ? value : '');
const list = (value) => (Array.isArray(value) ? value : []);

export let fileSendComposer = null;

/**
 * The online account as a file preview needs it: a fresh reading before the
 * allowance is worded, and the latest reading. The account panel's
 * controller fills it in.
 */
export const fileSendAccount = { precheck: () => Promise.resolve(), snapshot: () => null };

// The composer's effects, bound at install and replaced by tests.
export const fileSendEnv = {
  render: () => {},
  pickFile: (options) => openPathPicker(options),
  pickerAvailable: () => pathPickerAvailable(),
  // The row of the conversation on screen, or null: a guard read at the press,
  // since the menu's entry and the chips' writes act only for that conversation.
  selectedRow: () => (state.view === 'chats' ? chatRowByKey(str(state.chats?.selected)) : null),
  // Any conversation by its key, whatever the list's filters show.
  rowByKey: (key) => chatRowByKeyUnfiltered(key),
  doc: () => globalThis.document ?? null,
};

const chats = () => {
  state.chats ??= {};
  return state.chats;
};
const errors = () => {
  if (!state.contactFileError || typeof state.contactFileError !== 'object') state.contactFileError = {};
  return state.contactFileError;
};

const contactTarget = (orvikId, contactId) => fileSendTarget(orvikId, 'contact', contactId);
const isOwnerPhone = (row, orvikId, contactId) => row?.ownerDevice === true
  || list(sendEnv.sendablePhoneIds(orvikId)).includes(contactId);

// The card drawer of a conversation: the one file card, with its notes,
// the estimate under "Details", and the first action in view.
export function fileSendCardBubble({ title, detail, notes, details, error, main, more, stableKey }) {
  const noteMarkup = list(notes).map((note) => `<p class="file-note"${note.attr ? ` ${note.attr}` : ''}>${esc(note.text)}</p>`)
    .join('') + (details.length ? `<details class="file-compose-details"><summary>Details</summary>${details.map((line) =>
    `<p data-file-compose-quote-line>${esc(line)}</p>`).join('')}</details>` : '');
  const menu = more.length ? `<details class="file-card-more"><summary aria-label="${esc(`More actions for ${title}`)}">⋯</summary>`
    + `<div class="file-card-menu" role="menu">${more.join('')}</div></details>` : '';
  return v6AttachmentBubble({ title, detail, noteMarkup, error, actions: main + menu, tone: 'moving', stableKey });
}

// ---------------------------------------------------------------------------
// A contact conversation

/** The chips above a contact's box: the files waiting to be sent. */
export function contactFileTray(row) {
  if (!fileSendComposer) return '';
  return renderFileSendTray(fileSendComposer, contactTarget(str(row?.identity), str(row?.contactId)), formatBytes);
}

// The settled transfers of a read of a conversation's files, gathered once
// per read and only when a card asks: most paints draw no card, and a long
// conversation's files are thousands.
const settledIds = new WeakMap();
function settledTransfers(rows) {
  let ids = settledIds.get(rows);
  if (!ids) {
    ids = new Set(rows.filter((row) => transferIsSettled(row?.status)).map((row) => str(row?.transfer_id).trim())
      .filter(Boolean));
    settledIds.set(rows, ids);
  }
  return ids;
}

/**
 * A conversation's saved file-send cards, drawn as attachment bubbles after
 * its stream. `settled` holds the transfer ids the stream already shows as
 * finished: a card with nothing left to act on steps aside for that file's row.
 */
export function conversationFileSendCards(orvikId, targetKind, targetId, settled, { groupShare, canSend = true } = {}) {
  if (!fileSendComposer) return '';
  const target = fileSendTarget(orvikId, targetKind, targetId);
  fileSendComposer.refresh(target);
  return renderFileSendCards(fileSendComposer, target, { format: formatBytes, linked: settled, canSend,
    fileCard: fileSendCardBubble, formatTime: (seconds) => timeLabel(seconds, true),
    ...(typeof groupShare === 'function' ? { groupShare } : {}) });
}

/** The cards of a contact conversation, drawn after its stream; a card leaves once its row is settled. */
export function contactFileCards(orvikId, contactId) {
  const rows = contactFileRows(orvikId, contactId);
  return conversationFileSendCards(orvikId, 'contact', contactId, { has: (id) => settledTransfers(rows).has(id) });
}

/** The card of a file send that failed to start, above the stream. */
export function contactFileErrorCard(row) {
  const error = str(state.contactFileError?.[str(row?.key)]);
  if (!error) return '';
  return `<div class="event-card receipt-error" role="alert" data-contact-file-error>`
    + `${esc(displayError(error, TRANSFER_SEND_FALLBACK))}</div>`;
}

/** The paperclip menu's "File from this computer" of a contact's box, only while the chooser exists. */
export function contactFileItem(row) {
  if (!fileSendComposer || !fileSendEnv.pickerAvailable() || row?.feedbackLine) return null;
  const phone = row?.ownerDevice === true;
  const orvikId = str(row?.identity);
  const contactId = str(row?.contactId);
  return {
    attrs: `data-contact-file-send="${esc(contactId)}"${phone ? ` data-send-orvik="${esc(orvikId)}"` : ''}`,
    busy: fileSendTrayBusy(contactTarget(orvikId, contactId)),
    limit: phone ? OWNER_PHONE_FILE_LIMIT_LABEL : FILE_SEND_LIMIT_LABEL,
  };
}

/** A tray as the composers' Send gate reads it: `busy` while its chips are being sent. */
export function fileSendTrayView(target) {
  if (!fileSendComposer) return { count: 0, busy: false, ready: true, reason: '' };
  const tray = fileSendTrayState(fileSendComposer, target);
  return { count: tray.count, busy: fileSendTrayBusy(target), ready: tray.ready, reason: tray.reason };
}

/** "File from this computer" of a contact conversation or an owner phone's box. */
export async function pickContactFile(button) {
  const contactId = str(button?.getAttribute?.('data-contact-file-send'));
  const named = button?.getAttribute?.('data-send-orvik');
  const open = composerHooks.openContact();
  let orvikId = '';
  let row = null;
  if (named !== null && named !== undefined) {
    row = fileSendEnv.selectedRow();
    // The phone must still be one this orvik can send to.
    if (!activeBot(named) || !row || row.identity !== named || row.contactId !== contactId || !isOwnerPhone(row, named, contactId)) {
      fileSendEnv.render();
      return false;
    }
    orvikId = named;
  } else if (open && open.contactId === contactId) {
    orvikId = open.orvikId;
    row = fileSendEnv.selectedRow();
  }
  if (!orvikId || !contactId || contactId === SELF_CONTACT_ID) return false;
  const key = str(row?.key) || `c:${orvikId}:${contactId}`;
  // The dialog runs inside the menu's fence: the menu cannot be dismissed under it.
  const owner = attachMenuOwnerForRow(row ?? { key, kind: 'contact', identity: orvikId });
  const pick = () => fileSendEnv.pickFile({ title: 'Choose a file to send' });
  const { result: chosen } = owner
    ? await runAttachMenuAction('files', owner, pick, (answer, error) => ({
      result: error === undefined && answer !== null && answer !== undefined ? 'ok' : 'failed', line: '' }),
    ATTACH_MENU_PICKER_TIMEOUT_MS)
    : { result: await pick() };
  if (chosen === '') return false;
  if (chosen === null || chosen === undefined) {
    errors()[key] = TRANSFER_PICKER_REFUSED;
    fileSendEnv.render();
    return false;
  }
  closeAttachMenuForAction();
  delete errors()[key];
  fileSendEnv.render();
  const phoneView = row?.ownerDevice ? paneEnv.phoneView(row, orvikId) : null;
  const targetName = str(phoneView?.label).trim() || str(row?.name).trim() || 'them';
  await fileSendComposer.open({ orvikId, contactId, filePath: chosen, ownerPhone: isOwnerPhone(row, orvikId, contactId),
    targetName });
  return true;
}

/** Sends a contact's tray; answers the number of files handed to send. */
export const sendContactFiles = (orvikId, contactId) => (fileSendComposer
  ? sendFileSendTray(fileSendComposer, contactTarget(orvikId, contactId)) : Promise.resolve(0));

export const contactFileCount = (orvikId, contactId) => (fileSendComposer
  ? fileSendTrayRows(fileSendComposer, contactTarget(orvikId, contactId)).length : 0);

// ---------------------------------------------------------------------------
// Drops on a conversation

/**
 * The conversation a drop was aimed at, found again by its row key whatever
 * the list's filters show, with the tray the drop fixed: it must still be a
 * contact's or a group's conversation that the tray's orvik carries.
 */
function dropConversation(rowKey, tray) {
  const row = fileSendEnv.rowByKey(rowKey);
  const orvikId = str(tray?.orvikId);
  if (!row || !orvikId || row.ownerDevice || row.feedbackLine) return null;
  if (row.kind === 'group') {
    if (!str(row.groupId) || str(tray.groupId) !== row.groupId || !list(row.myBots).includes(orvikId)) return null;
    return { row, target: fileSendTarget(orvikId, 'group', row.groupId), name: str(row.name).trim() || 'the group' };
  }
  if (row.kind !== 'contact' || row.identity !== orvikId || !str(row.contactId) || row.contactId === SELF_CONTACT_ID
    || str(tray.contactId) !== row.contactId) return null;
  return { row, target: contactTarget(orvikId, row.contactId), name: str(row.name).trim() || 'them' };
}

function focusConversationInput(rowKey) {
  const zone = `conversation:${rowKey}`;
  for (const element of Array.from(fileSendEnv.doc()?.querySelectorAll?.('[data-file-drop-zone]') ?? [])) {
    const input = element.getAttribute('data-file-drop-zone') === zone ? element.querySelector('.cinput, [data-group-input]') : null;
    if (input) {
      input.focus?.();
      return;
    }
  }
}

/**
 * A drop the skill import did not take, into the tray of the conversation
 * and orvik fixed when it was dropped (the owner may have opened another
 * since): admitted against that tray, each accepted file opened as a chip
 * there. Answers the admission, or null, changing nothing, when that
 * conversation is gone.
 */
export function settleConversationFileAdmission(rowKey, tray, payload = {}, rawItems = []) {
  const found = fileSendComposer ? dropConversation(str(rowKey), tray) : null;
  if (!found) return null;
  const attached = fileSendTrayRows(fileSendComposer, found.target)
    .map((entry) => ({ path: str(entry.source?.filePath) })).filter((entry) => entry.path);
  const result = admitDirectLineFiles(payload, { attached, busy: false });
  const c = chats();
  c.trayRefused ??= {};
  const refused = trayRefusalsOf(result.items);
  if (refused.length) c.trayRefused[found.row.key] = refused;
  else delete c.trayRefused[found.row.key];
  c.trayFileSizes ??= {};
  for (const item of list(rawItems)) {
    if (item?.kind === 'os_file' && typeof item.path === 'string' && Number.isFinite(item.sizeBytes)) {
      c.trayFileSizes[item.path] = item.sizeBytes;
    }
  }
  fileSendEnv.render();
  const { target } = found;
  for (const { path } of result.accepted) {
    void fileSendComposer.open({ orvikId: target.orvikId, [target.targetKind === 'group' ? 'groupId' : 'contactId']: target.targetId,
      filePath: path, targetName: found.name });
  }
  if (result.added) focusConversationInput(found.row.key);
  return result;
}

// ---------------------------------------------------------------------------
// Clicks

// A write on a contact entry waits while a group is on screen; one on a
// group entry only for its own room spoken by its own orvik.
function writeAllowed(entry) {
  const row = fileSendEnv.selectedRow();
  if (entry.targetKind === 'contact') return row?.kind !== 'group';
  return row?.kind === 'group' && row.groupId === entry.targetId && chatGroupPrimaryIdentity(row) === entry.orvikId;
}

export function fileComposeClick(element) {
  const action = str(element?.getAttribute?.('data-file-compose-action'));
  const id = str(element?.getAttribute?.('data-file-compose-id'));
  const entry = fileSendComposer?.entries.get(id);
  if (!entry) return Promise.resolve(false);
  if (['retry', 'again', 'send', 'keep'].includes(action) && !writeAllowed(entry)) return Promise.resolve(false);
  return fileSendComposer.act(id, action);
}

// ---------------------------------------------------------------------------
// Wiring

export function installFileSend({ render, dispatchHooks, storage = globalThis.localStorage ?? null, now, setTimer } = {}) {
  if (typeof render === 'function') fileSendEnv.render = render;
  const repaint = () => fileSendEnv.render();
  fileSendComposer = createFileSendComposer({
    api: {
      quote: desktopFileSendQuote, defer: desktopFileSendDefer, status: desktopFileSendStatus, resume: desktopFileSendResume,
      cancel: desktopFileSendCancel, stopGroup: desktopGroupAttachmentCancel,
    },
    storage,
    changed: repaint,
    received: (entry) => {
      if (entry.targetKind === 'group') chatsHooks.loadGroupHistory(entry.orvikId, entry.targetId, { force: true });
      else loadContactFiles(entry.orvikId, entry.targetId, true);
      loadConversationSummaries(true)?.catch?.(() => {});
    },
    precheck: () => fileSendAccount.precheck(),
    allowance: () => sendAllowancePreviewLine(fileSendAccount.snapshot()),
    allowanceBackAtMs: () => Number(state.chats?.allowanceBackAtMs) || 0,
    ...(typeof now === 'function' ? { now } : {}),
    ...(typeof setTimer === 'function' ? { setTimer } : {}),
  });
  Object.assign(composerHooks, {
    fileTray: (row) => contactFileTray(row),
    fileItem: (kind, row) => (kind === 'contact' ? contactFileItem(row) : null),
  });
  composerEnv.trayState = (target) => fileSendTrayView(target);
  Object.assign(paneEnv, {
    fileCards: (orvikId, contactId) => contactFileCards(orvikId, contactId),
    fileErrorCard: (row) => contactFileErrorCard(row),
  });
  Object.assign(sendEnv, {
    fileCount: (orvikId, contactId) => contactFileCount(orvikId, contactId),
    sendFiles: (orvikId, contactId) => sendContactFiles(orvikId, contactId),
  });
  if (!dispatchHooks) return fileSendComposer;
  dispatchHooks.featureCases.push({ selector: '[data-file-compose-action]', handle: (element) => fileComposeClick(element) });
  dispatchHooks.featureCases.push({ selector: '[data-contact-file-send]', handle: (element) => pickContactFile(element) });
  return fileSendComposer;
}
