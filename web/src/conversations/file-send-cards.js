// The file send composer's drawing: the words of a send's status, waits
// and estimate, the chips of a conversation's tray with the estimate under
// each, and the cards a saved send stands as in the stream until its
// finished file row takes its place. It draws what the composer holds and
// changes nothing.

import { escapeHtml } from '../core/markup.js';
import { fileTypeLetters, middleEllipsis } from '../core/conversation-stream-model.js';
import { chooseAgainLine, fileSendAgainView } from '../core/official-account-resend.js';
import { fileQuotaLines } from '../core/transfer-presentation.js';
import {
  CONTACT_ACTIVE_STATUSES, FILE_COMPOSE_TEXT, HELD_STATUSES, fileSendCardRows, fileSendIsTerminal, fileSendMayCancel,
  fileSendMayStop, fileSendTrayRows, fileSendUsedUpResetsAt,
} from './file-send-composer.js';

const str = (value) => (typeof value === 'string' ? value : '');
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isHeld = (status) => HELD_STATUSES.includes(status);

// ---------------------------------------------------------------------------
// Words

export const FILE_SEND_STATUS_WORDS = Object.freeze({
  owner_deferred: 'Kept for later. Nothing has been offered or sent.',
  resource_wait: 'Waiting for file delivery resources. Retry when you are ready; a balance refresh will not send this file.',
  in_progress: 'Group file sharing is in progress. Check each recipient’s result in the conversation.',
  queued: 'Saved to send. Delivery is not confirmed.',
  pending: 'Preparing to send. Delivery is not confirmed.',
  connecting: 'Connecting. Delivery is not confirmed.',
  initiated: 'Sending. Delivery is not confirmed.',
  streaming: 'Sending. Delivery is not confirmed.',
  relay_submitted: 'Sending. Delivery is not confirmed.',
  receiving: 'The recipient is saving this file. Delivery is not confirmed yet.',
  finalizing: 'Waiting for the recipient to finish saving.',
  offered: 'Waiting for the recipient to accept.',
  awaiting_consent: 'Waiting for the recipient to accept.',
  pending_consent: 'Waiting for the recipient to accept.',
  completed: 'The file was delivered.',
  completed_with_failures: 'This group file operation finished with some failed or stopped sends. Check each recipient’s '
    + 'result in the conversation.',
  cancelled: 'Cancelled.',
  declined: 'The recipient declined.',
  expired: 'This file offer expired.',
  failed: 'File delivery ended. Some bytes may already have been sent, and earlier attempts may have used official service '
    + 'resources.',
  local_reference: 'Already on this device. Nothing was sent.',
  quarantined_by_peer: "Kept aside for safety on the recipient's device.",
  not_found: 'No saved operation was found. You can remove this local entry and select the file again.',
});

export const FILE_SEND_WAIT_WORDS = Object.freeze({
  quota_exhausted: "Waiting for Quillmere's official service resources. Retry when you are ready; a balance refresh will "
    + 'not send this file.',
  file_class_rate_limited: 'The file delivery rate limit was reached. Retry later when you are ready; earlier attempts may '
    + 'have used official service resources.',
  file_class_capacity: 'File delivery is busy. Retry later when you are ready; earlier attempts may have used official '
    + 'service resources.',
  multiple_resource_limits: 'Some recipients are waiting for file delivery resources. Retry later when you are ready; '
    + 'completed recipients stay complete.',
});

export const FILE_SEND_GROUP_WORDS = Object.freeze({
  in_progress: 'File shared. Members can download it from the group for 24 hours.',
  completed: 'This file is no longer shared.',
  cancelled: 'Cancelled. Nothing was posted to the group.',
});

const own = (table, key) => (typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : '');

/** The status line of a group file share, from its own card status. */
export function groupShareStatusLine(share, formatTime = String) {
  if (!isObject(share) || share.fileShare !== true) return '';
  switch (share.state) {
    case 'uploading':
      return 'Uploading for the group.';
    case 'available':
    case 'direct_only':
      return Number.isSafeInteger(share.shareExpiresAt) && share.shareExpiresAt > 0
        ? `Shared until ${formatTime(share.shareExpiresAt)}.` : FILE_SEND_GROUP_WORDS.in_progress;
    case 'ended':
      if (share.reason === 'closed') return 'Sharing stopped. Quillmere is deleting any stored copy.';
      if (share.reason === 'file_changed') {
        return `${str(share.fileName) || 'This file'} changed after you shared it, so sharing stopped. Share it again to send `
          + 'the new version.';
      }
      return 'Sharing ended after 24 hours.';
    default:
      return '';
  }
}

/** The module's byte wording: binary units up to GB, one decimal below ten. */
export function fileSendBytes(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return '';
  const units = ['B', 'KB', 'MB', 'GB'];
  let amount = value;
  let unit = 0;
  while (amount >= 1024 && unit < units.length - 1) {
    amount /= 1024;
    unit += 1;
  }
  return `${amount >= 10 || unit === 0 ? Math.round(amount) : amount.toFixed(1)} ${units[unit]}`;
}

const count = (value) => (Number.isSafeInteger(value) && value >= 0 ? value.toLocaleString('en-US') : 'Unknown');
const plural = (n, word) => `${count(n)} ${word}${n === 1 ? '' : 's'}`;
const limitLine = (quote) => `This file exceeds the ${count(quote.direct_max_bytes)} byte file limit.`;

/** The estimate in words, for a contact, an owner's phone or a group; no figure of its own. */
export function fileCostQuoteLines(quote, ownerPhone = false, targetKind = 'contact') {
  if (!isObject(quote)) return [];
  const relayEligible = quote.relay_fallback?.size_eligible === true;
  if (targetKind === 'group') {
    const charge = quote.may_charge_bytes;
    let storage;
    if (Number.isSafeInteger(charge) && charge > 0) {
      storage = `Sharing stores one encrypted copy on Quillmere's servers for 24 hours. It uses ${fileSendBytes(charge)} of `
        + 'your daily allowance once, however many members download it. Members who download it from there use their '
        + "own allowance; downloading directly from your device is free while it's online. Quillmere can't read the "
        + 'stored copy.';
    } else if (quote.file_size === 0) {
      storage = "An empty file isn't stored on Quillmere's servers. Members can download it directly from your device "
        + "while it's online, which is free.";
    } else {
      storage = "Quillmere won't store a copy of this file, so members can download it only directly from your device "
        + "while it's online, which is free.";
    }
    const lines = [`${count(quote.file_size)} bytes · ${plural(quote.recipient_count, 'other member')}`, storage];
    if (quote.direct_size_eligible === false) lines.push(limitLine(quote));
    return lines;
  }
  const size = `${count(quote.file_size)} bytes · ${plural(quote.recipient_count, 'recipient')}`;
  if (ownerPhone) {
    const lines = [size,
      `This file has a ${count(quote.relay_fallback_max_bytes)} byte limit for saving on this phone.`,
      "If the phone and Home use the same account, this Home copy doesn't use your daily sending allowance. Otherwise, "
        + 'forwarding through Quillmere counts against it.',
      "This does not mean a direct connection. Files forwarded to other contacts still count against the sender's "
        + 'allowance.'];
    if (!relayEligible) lines.push('This file is too large to save on this phone. Choose a smaller file.');
    return lines;
  }
  const lines = [size, "A direct connection doesn't use your daily sending allowance.",
    relayEligible
      ? 'If Quillmere has to forward it, each recipient reached that way counts the whole file once against your daily '
        + 'sending allowance — even if part of it already went directly.'
      : `This file exceeds the ${count(quote.relay_fallback_max_bytes)} byte limit for sending through Quillmere. A direct `
        + 'connection may still work.',
    "The route is not known until sending starts. Retrying this same send doesn't count it again."];
  if (quote.direct_size_eligible === false) lines.push(limitLine(quote));
  return lines;
}

/** The estimate lines split into those in view and those under "Details", each once and in order. */
export function fileSendQuoteSplit(quote, ownerPhone = false, targetKind = 'contact') {
  const lines = fileCostQuoteLines(quote, ownerPhone, targetKind);
  let inView;
  if (targetKind === 'group') inView = (index) => index >= 1;
  else if (ownerPhone) inView = (index) => index === 2 || index === 3 || index >= 4;
  else inView = (index) => index === 1 || index === 2 || index >= 4;
  const view = [];
  const details = [];
  lines.forEach((line, index) => (inView(index) ? view : details).push(line));
  return { view, details };
}

/** The name an entry is drawn under. */
export function fileSendEntryName(entry) {
  const path = str(entry?.source?.filePath);
  return str(entry?.quote?.file_name) || str(entry?.fileName) || path.split(/[/\\]/).pop() || 'Selected file';
}

// ---------------------------------------------------------------------------
// Chips

const esc = escapeHtml;
const button = (entry, action, label, { aria = '', title = '', disabled = false, extra = '' } = {}) =>
  `<button type="button" data-file-compose-action="${esc(action)}" data-file-compose-id="${esc(entry.operationId)}"`
  + `${aria ? ` aria-label="${esc(aria)}"` : ''}${title ? ` title="${esc(title)}"` : ''}${extra}`
  + `${disabled ? ' disabled' : ''}>${esc(label)}</button>`;

const lineList = (lines) => lines.map((line) => `<p data-file-compose-quote-line>${esc(line)}</p>`).join('');
const detailsBlock = (lines) => (lines.length
  ? `<details class="file-compose-details"><summary>Details</summary>${lineList(lines)}</details>` : '');

function chipMarkup(composer, entry, format) {
  const name = fileSendEntryName(entry);
  const quote = isObject(entry.quote) ? entry.quote : null;
  let sub = '';
  if (entry.pending === 'quote') sub = FILE_COMPOSE_TEXT.checkingEstimate;
  else if (entry.pending) sub = FILE_COMPOSE_TEXT.checkingOperation;
  else if (quote && Number.isSafeInteger(quote.file_size)) sub = format(quote.file_size);
  const refused = quote ? quote.direct_size_eligible === false : Boolean(entry.error);
  const menu = [];
  if (quote) menu.push(button(entry, 'keep', 'Keep for later', { disabled: Boolean(entry.pending) }));
  else if (!entry.pending) menu.push(button(entry, 'quote', 'Check estimate'));
  const split = fileSendQuoteSplit(quote, entry.ownerPhone, entry.targetKind);
  const allowanceLine = quote ? composer.allowance() : '';
  return `<div class="file-chip file-compose-chip${refused ? ' refused' : ''}" data-file-compose-row data-file-compose-chip`
    + ` data-stable-key="${esc(`chip:${entry.operationId}`)}">`
    + '<div class="file-chip-head">'
    + `<span class="v7-file-type" aria-hidden="true">${esc(fileTypeLetters(name))}</span>`
    + `<span class="file-chip-name" title="${esc(name)}">${esc(middleEllipsis(name, 28))}</span>`
    + `<span class="file-chip-sub">${esc(sub)}</span>`
    + (menu.length ? `<details class="file-chip-more"><summary title="More" aria-label="${esc(`More for ${name}`)}">⋯</summary>`
      + `<div class="file-chip-menu" role="menu">${menu.join('')}</div></details>` : '')
    + button(entry, 'dismiss', '×', { aria: `Remove ${name}`, title: 'Remove', disabled: Boolean(entry.pending) })
    + '</div>'
    + (quote ? `<div class="file-compose-quote" data-file-compose-quote>${lineList(split.view)}</div>` : '')
    + (allowanceLine ? `<p class="file-compose-allowance" data-file-compose-allowance>${esc(allowanceLine)}</p>` : '')
    + (entry.error ? `<p class="file-error" role="alert">${esc(entry.error)}</p>` : '')
    + detailsBlock(split.details)
    + '</div>';
}

/** The tray of a conversation: the storage notice, then one chip per file not sent yet. */
export function renderFileSendTray(composer, target, format = fileSendBytes) {
  const chips = fileSendTrayRows(composer, target);
  const notice = composer?.storageError ?? '';
  if (!chips.length && !notice) return '';
  return '<div class="file-compose-tray" data-file-compose-tray>'
    + (notice ? `<p class="receipt receipt-error" role="alert">${esc(notice)}</p>` : '')
    + chips.map((entry) => chipMarkup(composer, entry, format)).join('') + '</div>';
}

// ---------------------------------------------------------------------------
// Cards

/** The status text of a card, before it is split into its detail and its notes. */
export function fileSendStatusText(entry, { groupShare = () => null, formatTime = String } = {}) {
  const status = entry.status;
  const receipt = isObject(entry.receipt) ? entry.receipt : {};
  if (status === 'resource_wait' && own(FILE_SEND_WAIT_WORDS, receipt.reason_code)) return FILE_SEND_WAIT_WORDS[receipt.reason_code];
  const fanoutId = str(receipt.fanout_id);
  if (entry.targetKind === 'group' && fanoutId && status !== 'owner_deferred') {
    const line = groupShareStatusLine(groupShare(fanoutId), formatTime);
    if (line) return line;
  }
  if (entry.targetKind === 'group' && own(FILE_SEND_GROUP_WORDS, status)) return FILE_SEND_GROUP_WORDS[status];
  return own(FILE_SEND_STATUS_WORDS, status) || FILE_COMPOSE_TEXT.unknownStatus;
}

/** The first sentence (up to a period that white space follows) and the rest. */
export function splitFirstSentence(text) {
  const match = /\.\s/u.exec(text);
  if (match) return { first: text.slice(0, match.index), rest: text.slice(match.index + 1).trim() };
  return { first: text.endsWith('.') ? text.slice(0, -1) : text, rest: '' };
}

function reminderNote(composer, entry, resetsAt) {
  if (entry.resentAs) {
    const fresh = composer.entries.get(entry.resentAs);
    if (fresh && (fresh.status === 'unknown' || fresh.error)) return 'Sending it again — the new card here shows how it goes.';
    return 'You sent this file again.';
  }
  if (entry.resendingAs) return 'Preparing to send this file again…';
  if (!entry.source) return chooseAgainLine(resetsAt, composer.now());
  return fileSendAgainView(resetsAt, composer.now(), composer.backFor(entry)).line;
}

function defaultFileCard({ title, detail, notes, details, error, main, more, stableKey }) {
  return `<div class="bubble file-bubble v7-file" data-stable-key="${esc(stableKey)}">`
    + `<div class="v7-file-head"><span class="v7-file-name">${esc(title)}</span>`
    + `<span class="v7-file-detail">${esc(detail)}</span></div>`
    + notes.map((note) => `<p class="file-note"${note.attr ? ` ${note.attr}` : ''}>${esc(note.text)}</p>`).join('')
    + detailsBlock(details)
    + (error ? `<p class="file-error" role="alert">${esc(error)}</p>` : '')
    + `<div class="v7-file-actions">${main}${more.length ? `<details class="file-card-more"><summary aria-label="`
      + `${esc(`More actions for ${title}`)}">⋯</summary>${more.join('')}</details>` : ''}</div></div>`;
}

function cardMarkup(composer, entry, options) {
  const { format, linked, canSend, fileCard, groupShare, formatTime } = options;
  const receipt = isObject(entry.receipt) ? entry.receipt : {};
  const resetsAt = fileSendUsedUpResetsAt(entry);
  const againExists = resetsAt !== null && entry.source !== null && !entry.resendingAs && !entry.resentAs;
  const terminal = fileSendIsTerminal(entry.status);
  const mayCancel = fileSendMayCancel(entry);
  const fanoutId = str(receipt.fanout_id);
  const stopHere = fileSendMayStop(entry) && !linked.has(fanoutId);
  const waitsRetry = isHeld(entry.status) && entry.requiresRetry;
  const actionable = againExists || resetsAt !== null || Boolean(entry.error) || Boolean(entry.pending)
    || entry.status === 'not_found' || waitsRetry || mayCancel || stopHere;
  const rowId = str(receipt.transfer_id) || fanoutId;
  if (!actionable && rowId && linked.has(rowId)) return '';

  const statusText = fileSendStatusText(entry, { groupShare, formatTime });
  const { first, rest } = splitFirstSentence(statusText);
  let statusPart = first;
  if (entry.pending === 'quote') statusPart = FILE_COMPOSE_TEXT.checkingEstimate;
  else if (entry.pending) statusPart = FILE_COMPOSE_TEXT.checkingOperation;
  const size = isObject(entry.quote) && Number.isSafeInteger(entry.quote.file_size) ? format(entry.quote.file_size) : '';
  const detail = size ? `${size} · ${statusPart}` : statusPart;

  const notes = [];
  const note = (text, attr = '') => { if (text) notes.push({ text, attr }); };
  note(rest);
  if (resetsAt !== null) note(reminderNote(composer, entry, resetsAt), 'data-send-again-line');
  else for (const line of fileQuotaLines(entry.quota)) note(line, 'data-file-compose-quota');
  if (entry.targetKind !== 'group' || entry.status === 'owner_deferred') note(str(receipt.message));
  if (entry.targetKind === 'contact' && CONTACT_ACTIVE_STATUSES.includes(entry.status)) {
    note('Sending has started and cannot be cancelled here.');
  }
  if (stopHere) note('Stop sharing ends the share and deletes any stored copy. Files members already downloaded stay with them.');

  const busy = Boolean(entry.pending);
  const actions = [];
  if (canSend && againExists) {
    const view = fileSendAgainView(resetsAt, composer.now(), composer.backFor(entry));
    actions.push(button(entry, 'again', view.label, { aria: view.ariaLabel, disabled: busy || !view.ready,
      extra: view.ready ? '' : ` data-send-again-at-ms="${esc(String(view.resetsAtMs))}"` }));
  }
  if (canSend && waitsRetry) actions.push(button(entry, 'retry', 'Retry sending', { disabled: busy }));
  if (!terminal) actions.push(button(entry, 'check', 'Check again', { disabled: busy }));
  if (mayCancel) actions.push(button(entry, 'cancel', 'Cancel', { disabled: busy }));
  if (stopHere) actions.push(button(entry, 'stop', 'Stop sharing', { disabled: busy }));
  if (entry.status === 'not_found') actions.push(button(entry, 'remove', 'Remove from list', { disabled: busy }));
  else if (terminal) actions.push(button(entry, 'dismiss', 'Remove from list', { disabled: busy }));

  const card = fileCard({ title: fileSendEntryName(entry), detail, notes, details: fileCostQuoteLines(entry.quote,
    entry.ownerPhone, entry.targetKind), error: entry.error, main: actions[0] ?? '', more: actions.slice(1),
  stableKey: `op:${entry.operationId}` });
  return `<div class="msg out file-compose-card" data-file-compose-row data-file-compose-card`
    + ` data-file-compose-card-id="${esc(entry.operationId)}">${card}</div>`;
}

// A card drawn once is kept with its entry and everything it was drawn from,
// so a repaint of a long conversation only draws the cards that changed. A
// card ended on the allowance follows the clock and is never kept.
const cardMemo = new WeakMap();

function cardInputs(composer, entry, options) {
  const receipt = isObject(entry.receipt) ? entry.receipt : {};
  const fanoutId = str(receipt.fanout_id);
  const fresh = entry.resentAs ? composer.entries.get(entry.resentAs) : null;
  return [entry.status, entry.pending, entry.error, entry.saved, entry.requiresRetry, entry.resentAs, entry.resendingAs,
    entry.fileName, entry.ownerPhone, entry.source, entry.receipt, entry.quota, entry.quote, fresh?.status, fresh?.error,
    options.canSend, options.format, options.fileCard, options.formatTime, options.linked.has(str(receipt.transfer_id)),
    options.linked.has(fanoutId), entry.targetKind === 'group' && fanoutId ? options.groupShare(fanoutId) : null];
}

function keptCard(composer, entry, options) {
  if (fileSendUsedUpResetsAt(entry) !== null) return cardMarkup(composer, entry, options);
  const inputs = cardInputs(composer, entry, options);
  const held = cardMemo.get(entry);
  if (held && held.inputs.length === inputs.length && held.inputs.every((value, i) => value === inputs[i])) return held.html;
  const html = cardMarkup(composer, entry, options);
  cardMemo.set(entry, { inputs, html });
  return html;
}

/** The cards of a conversation's saved operations, except those a finished file row already stands for. */
export function renderFileSendCards(composer, target, {
  format = fileSendBytes, linked = new Set(), canSend = false, fileCard = defaultFileCard, groupShare = () => null,
  formatTime = String,
} = {}) {
  // Anything that answers `has` stands for the set: a caller may gather it only when a card asks.
  const settled = typeof linked?.has === 'function' ? linked : new Set(linked ?? []);
  const options = { format, linked: settled, canSend: canSend === true, fileCard, groupShare, formatTime };
  return fileSendCardRows(composer, target).map((entry) => keptCard(composer, entry, options)).join('');
}
