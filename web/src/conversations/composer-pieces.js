// Shared pieces of every Chats composer: the icons, menu entries, paperclip,
// round Send and From chip they draw, the tray above the box with its red
// chips, why a dropped or picked file was refused, whether Send may go while
// the tray holds file chips, the task composer's hint, and the tray targets
// of a row. The pieces only draw; each press lands on the handler its data
// attribute names.

import { displayError } from '../core/main-wording.js';
import { botById, formatBytes, state, timeLabel } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { chatGroupPrimaryIdentity, chatIdentityCodename } from './chats-clusters.js';
import { fileTypeLetters, middleEllipsis } from '../core/conversation-stream-model.js';

export const TRAY_FILE_LIMIT = 8;
export const TRAY_FILE_BYTES = 100_000_000;
const TASK_COMPOSER_ATTACHMENT_FALLBACK = 'That attachment could not be used. Choose it again or send the task without it.';

const REFUSALS = {
  too_large: `Over ${TRAY_FILE_BYTES / 1_000_000} MB`,
  directory: 'A folder — attach the files inside it',
  unreadable: "Couldn't be read",
  duplicate: 'Already attached',
  over_limit: `Only ${TRAY_FILE_LIMIT} files at once`,
};

export function trayRefusalReason(verdict, detail) {
  if (Object.hasOwn(REFUSALS, verdict)) return REFUSALS[verdict];
  return detail === 'web_text' ? 'Not a file from this computer' : "Couldn't be added";
}

// The file tray of a target, as the file composer keeps it: `count` of
// chips, `busy` while they are being sent, `ready` when every chip's
// estimate allows it, and the tray's own `reason` when it does not.
export const composerEnv = {
  trayState: () => ({ count: 0, busy: false, ready: true, reason: '' }),
};

/** Whether a composer's Send may go, and why not. */
export function traySendGate(targets, draft, pending) {
  if (pending) return { enabled: false, reason: '' };
  const trays = (Array.isArray(targets) ? targets : []).filter(Boolean).map((target) => composerEnv.trayState(target) ?? {});
  const withChips = trays.filter((tray) => Number(tray.count) > 0);
  if (!withChips.length) return { enabled: String(draft ?? '').trim() !== '', reason: '' };
  if (withChips.some((tray) => tray.busy)) return { enabled: false, reason: 'Sending…' };
  const waiting = withChips.find((tray) => !tray.ready);
  if (waiting) return { enabled: false, reason: String(waiting.reason ?? '') };
  return { enabled: true, reason: '' };
}

export function contactTrayTarget(row) {
  if (row?.kind !== 'contact' || !row.identity || !row.contactId) return null;
  return { orvikId: row.identity, targetKind: 'contact', targetId: row.contactId };
}

export function taskComposerHintState(validation, attachmentError) {
  if (validation?.reason === 'sending') return 'pending';
  if (attachmentError) return 'attachment-error';
  return validation?.ok ? 'valid' : 'invalid';
}

export function taskComposerHintText(validation, attachmentError) {
  if (validation?.reason === 'sending') return '';
  if (attachmentError) return displayError(attachmentError, TASK_COMPOSER_ATTACHMENT_FALLBACK) || TASK_COMPOSER_ATTACHMENT_FALLBACK;
  if (validation?.ok || validation?.reason === 'empty') return '';
  return String(validation?.hint ?? '');
}

/** The time window the journal's session filter shows for a work session. */
export function sessionWindowLabel(session) {
  const start = Number(session?.startedAtMs) || 0;
  const end = Number(session?.endedAtMs) || 0;
  if (!start && !end) return 'time unknown';
  if (!start || !end || start === end) return timeLabel(end || start);
  return `${timeLabel(start)} - ${timeLabel(end)}`;
}

// ---------------------------------------------------------------------------
// Drawing

const esc = escapeHtml;

// Line drawings on a 20 by 20 grid, stroked in the text colour.
export const V7_ICON_PATHS = Object.freeze({
  clip: 'M13.5 6.5l-5.8 5.8a1.6 1.6 0 0 0 2.3 2.3l6.2-6.2a3.2 3.2 0 0 0-4.5-4.5L5.4 10.2a4.8 4.8 0 0 0 6.8 6.8l4.3-4.3',
  send: 'M10 16V4M5 9l5-5 5 5',
  file: 'M5 2.5h6.5L15 6v11.5H5zM11.5 2.5V6H15',
  skill: 'M10 2.5l2.3 4.8 5.2.7-3.8 3.6.9 5.2L10 14.3l-4.6 2.5.9-5.2L2.5 8l5.2-.7z',
  collab: 'M6 4.5a5.5 5.5 0 0 0 0 11M14 4.5a5.5 5.5 0 0 1 0 11M6.5 10h7',
  phone: 'M6.5 2.5h7a1 1 0 0 1 1 1v13a1 1 0 0 1-1 1h-7a1 1 0 0 1-1-1v-13a1 1 0 0 1 1-1zM9 15h2',
  pair: 'M8 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM2.5 17a5.5 5.5 0 0 1 11 0M15.5 6v6M12.5 9h6',
});

export function v7Icon(name) {
  const path = Object.hasOwn(V7_ICON_PATHS, name) ? `<path d="${V7_ICON_PATHS[name]}"/>` : '';
  return '<span class="v7-icon" aria-hidden="true"><svg viewBox="0 0 20 20" width="20" height="20" fill="none"'
    + ' stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" focusable="false">'
    + `${path}</svg></span>`;
}

/** A menu entry: icon, label, the sub line under it, and a trailing mark. `attrs` is trusted markup. */
export function v7MenuItem(icon, label, sub = '', attrs = '', trail = '') {
  return `<button type="button" role="menuitem" class="v7-mi"${attrs ? ` ${attrs.trim()}` : ''}>${v7Icon(icon)}`
    + `<span class="v7-mi-text"><span class="v7-mi-label">${esc(label)}</span>`
    + `${sub ? `<span class="v7-mi-sub">${esc(sub)}</span>` : ''}</span>`
    + `${trail ? `<span class="v7-mi-trail" aria-hidden="true">${esc(trail)}</span>` : ''}</button>`;
}

/** The paperclip: its tip is its tooltip and its name. */
export function v7AttachButton(tip, open, extraClass = '') {
  const classes = ['btn-ghost', 'tip', 'v7-attach', String(extraClass ?? '').trim()].filter(Boolean).join(' ');
  return `<button type="button" class="${esc(classes)}" title="${esc(tip)}" aria-label="${esc(tip)}" data-cv-attach="true"`
    + ` aria-haspopup="menu" aria-expanded="${open ? 'true' : 'false'}">${v7Icon('clip')}</button>`;
}

/** The round Send: its disabled state is the one rule of whether a send may start. `attrs` is trusted markup. */
export function v7SendButton(attrs, label, enabled, busy, reason = '') {
  const name = busy ? 'Sending…' : String(label ?? 'Send');
  const why = !enabled && reason ? String(reason) : '';
  return `<button type="button" class="v7-send tip"${attrs ? ` ${String(attrs).trim()}` : ''} aria-label="${esc(name)}"`
    + ` title="${esc(why || name)}"${why ? ` aria-description="${esc(why)}"` : ''}${enabled ? '' : ' disabled'}>`
    + `${v7Icon('send')}</button>`;
}

/** "From", the orvik's mark and codename; a switch with a caret when `switchAttrs` are given. */
export function v7FromChip(orvikId, switchAttrs = '') {
  const id = String(orvikId ?? '');
  const codename = chatIdentityCodename(id);
  const mark = rosterIdentityMark(botById(id) ?? { orvik_id: id }, 17);
  const inner = `${mark}<span class="v7-from-name">${esc(codename)}</span>`;
  const chip = switchAttrs
    ? `<button type="button" class="v7-from tip" ${String(switchAttrs).trim()}>${inner}<span aria-hidden="true">▾</span></button>`
    : `<span class="v7-from">${inner}</span>`;
  return `<span class="v7-from-label">From</span> ${chip}`;
}

/** The files a drop or pick refused for a conversation: `{ name, reason }` each. */
export const trayRefusedFor = (key) => {
  const held = key ? state.chats?.trayRefused?.[key] : null;
  return Array.isArray(held) ? held : [];
};

// One chip: the type-letter tile, the name cut in the middle (the whole
// name as its title), a line under it, and its "×".
function chip(attrs, name, sub, button) {
  return `<div class="v7-chip${attrs.refused ? ' is-refused' : ''}" ${attrs.identity}>`
    + `<span class="v7-file-type" aria-hidden="true">${esc(fileTypeLetters(name))}</span>`
    + `<span class="v7-chip-text"><span class="v7-chip-name" title="${esc(name)}">${esc(middleEllipsis(name, 28))}</span>`
    + `${sub ? `<span class="v7-chip-sub">${esc(sub)}</span>` : ''}</span>${button}</div>`;
}

function refusedChip(key, item, index) {
  const name = String(item?.name ?? '') || 'File';
  return chip({ refused: true, identity: `data-v7-refused="${index}"` }, name, String(item?.reason ?? ''),
    `<button type="button" class="v7-chip-x" data-v7-refused-dismiss="${esc(key)}" data-v7-refused-index="${index}"`
    + ` aria-label="${esc(`Dismiss ${name}`)}" title="Dismiss">×</button>`);
}

/** The task's held files as chips, each with its size when the probe measured it and a remove "×". */
export function directLineTrayChips(files) {
  const pending = state.orderPending === true;
  return (Array.isArray(files) ? files : []).map((file, index) => {
    const path = String(file?.path ?? '');
    const name = path.split('/').filter(Boolean).pop() || 'Selected file';
    const bytes = state.chats?.trayFileSizes?.[path];
    const size = typeof bytes === 'number' && Number.isFinite(bytes) ? formatBytes(bytes) : '';
    return chip({ refused: false, identity: `data-direct-file-chip="${index}"` }, name, size,
      `<button type="button" class="v7-chip-x" data-cv-direct-file-remove="${index}" aria-label="${esc(`Remove ${name}`)}"`
      + ` title="Remove"${pending ? ' disabled' : ''}>×</button>`);
  }).join('');
}

/** The tray above the box: the chips, then the red chips, then the extra; nothing when all are empty. */
export function v7Tray(chipMarkup = '', refusedKey = '', extra = '') {
  const refused = trayRefusedFor(refusedKey).map((item, index) => refusedChip(refusedKey, item, index)).join('');
  if (!chipMarkup && !refused && !extra) return '';
  return `<div class="v7-tray" data-v7-tray>${chipMarkup}${refused}${extra}</div>`;
}

/** Drops the red chip the owner dismissed; answers whether one was removed. */
export function dismissTrayRefusal(key, index) {
  const held = trayRefusedFor(key);
  const at = Number(index);
  if (!Number.isInteger(at) || at < 0 || at >= held.length) return false;
  const next = held.filter((_, i) => i !== at);
  if (next.length) state.chats.trayRefused[key] = next;
  else delete state.chats.trayRefused[key];
  return true;
}

/** The red chips of a drop or pick: every item the admission did not accept, in its own words. */
export function trayRefusalsOf(items) {
  return (Array.isArray(items) ? items : []).filter((item) => item && item.verdict !== 'accepted')
    .map((item) => ({ name: String(item.name ?? '') || 'Item', reason: trayRefusalReason(item.verdict, item.detail) }));
}

/** The tray target of a room: its primary identity among the owner's orviks. */
export function groupTrayTargets(row) {
  if (row?.kind !== 'group' || !row.groupId) return [];
  const orvikId = chatGroupPrimaryIdentity(row);
  return orvikId ? [{ orvikId, targetKind: 'group', targetId: row.groupId }] : [];
}

// ---------------------------------------------------------------------------
// A reply's quote

export const QUOTE_MAX_CHARS = 200;

/** "> " and the message's first 200 characters, each line break followed by "> ", then an empty line. */
export function messageQuote(words) {
  const cut = String(words ?? '').slice(0, QUOTE_MAX_CHARS);
  return cut ? `> ${cut.replace(/\n/gu, '\n> ')}\n\n` : '';
}

// A quote block at the front of a draft: lines beginning "> " up to the
// first blank line, that blank line included.
const QUOTE_BLOCK = /^(?:> [^\n]*\n)*> [^\n]*\n\n?/u;

/** The draft with the quote in front, in place of a quote already there. */
export function withQuoteInFront(draft, quote) {
  return `${quote}${String(draft ?? '').replace(QUOTE_BLOCK, '')}`;
}
