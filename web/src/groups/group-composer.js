// The group composer: the editor that shows a room's draft as text and
// mention chips, the picker that makes a chip from the room's roster, the
// From chip, and Send. Typing never repaints; only a change of the
// picker's room, query or offset does.

import { botById, state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { renderOrvikIdentityIcon, rosterIdentityMark } from '../frame/orvik-identity-icon.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { desktopGroupSend } from '../core/projection-api.js';
import { chatGroupPrimaryIdentity, chatIdentityCodename } from '../conversations/chats-clusters.js';
import { chatAttachmentMenu, markComposerReset, patchSendButton } from '../conversations/contact-composer.js';
import {
  attachMenuOpenFor, attachMenuOwnerForRow, closeAttachMenuForAction,
} from '../conversations/attachment-menu.js';
import {
  groupTrayTargets, messageQuote, traySendGate, v7FromChip, v7SendButton, v7Tray,
} from '../conversations/composer-pieces.js';
import { chatGroupDataKey, groupLifecycleForRow, loadGroupHistory, loadGroupMembers } from './group-data.js';
import { groupIsDisbanded } from './group-disband-model.js';
import { groupMemberMatchesLocalOrvik } from './group-invite-manager-model.js';
import { trackAcceptedGroupBroadcast } from './group-delivery.js';
import { groupSendAgainView } from '../core/official-account-resend.js';
import { groupBroadcastStateGet, groupBroadcastUsedUp } from '../conversations/group-broadcast-model.js';
import {
  groupMentionCandidates, groupMentionDetokenizeToken, groupMentionInsertTokenWithCaret, groupMentionMessageText,
  groupMentionPrependQuote, groupMentionQueryAt, groupMentionRemoveToken, groupMentionReplaceRange,
  groupMentionSegmentsFromText, groupMentionTargets, groupMentionTokenAtBoundary, groupMentionTokenBoundaries,
  groupMentionTokenText, groupMentionTokens, normalizeGroupMentionSegments,
} from './group-mention-editor-model.js';
import {
  closedComposer, groupEntryView, groupMemberMentionId, groupResentMarks, groupSendAgainSeenAtMs, markGroupResent,
} from './group-room.js';

const esc = escapeHtml;
const str = (value) => (typeof value === 'string' ? value : '');
const list = (value) => (Array.isArray(value) ? value : []);

// What the composer asks of the rest of the page, each given the room's row
// or key: filled by the group installs page/features.js calls.
export const groupComposerEnv = {
  render: () => {},
  toast: (title, body, tone) => { state.toast = { title, body, tone }; },
  rowByKey: () => null,
  refreshSummaries: () => {},
  jumpToNewest: () => { state.conversationJumpNonce = (Number(state.conversationJumpNonce) || 0) + 1; },
  setTimer: (fn, ms) => setTimeout(fn, ms),
  nextFrame: (fn) => (globalThis.requestAnimationFrame ?? ((f) => setTimeout(f, 0)))(fn),
  loadContacts: () => {},
  // The room's file tray, once the file send composer is installed.
  trayChips: () => '', // (row, speaker) -> html of the chips
  trayExtra: () => '', // (row, speaker) -> html under the chips (the last failed share)
  fileCount: () => 0, // (row, speaker) -> chips in the tray
  sendFiles: async () => 0, // (row, speaker) -> files handed to send
};

const roomGate = (row, draft, pending) => traySendGate(groupTrayTargets(row), draft, pending);

function chats() {
  state.chats ??= {};
  return state.chats;
}

function bucket(name) {
  chats()[name] ??= {};
  return chats()[name];
}

// ---------------------------------------------------------------------------
// The draft

export function groupDraftSegmentsFor(rowKey) {
  const held = bucket('groupDraftSegments')[rowKey];
  if (Array.isArray(held)) return held;
  const mirror = str(bucket('groupDrafts')[rowKey]);
  return mirror ? groupMentionSegmentsFromText(mirror) : [];
}

export function setGroupDraftSegments(rowKey, segments) {
  const normalized = normalizeGroupMentionSegments(segments);
  bucket('groupDraftSegments')[rowKey] = normalized;
  bucket('groupDrafts')[rowKey] = groupMentionMessageText(normalized);
  return normalized;
}

export const groupDraftText = (rowKey) => groupMentionMessageText(groupDraftSegmentsFor(rowKey));

// ---------------------------------------------------------------------------
// The roster the picker offers

function speakerMembers(row) {
  const speaker = chatGroupPrimaryIdentity(row);
  return state.chats?.groupMembers?.[chatGroupDataKey(speaker, row.groupId)] ?? null;
}

// A member's mark: the speaking orvik for the room's own member, the
// owner's orvik with the member's public id, else a person's mark. The name
// is printed beside it, so the mark does not print it again.
function memberMark(member, speaker, size = 16) {
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  const orvikId = member?.is_self === true ? speaker
    : str(roster.find((orvik) => groupMemberMatchesLocalOrvik(member, orvik))?.orvik_id);
  if (orvikId) return rosterIdentityMark(botById(orvikId) ?? { orvik_id: orvikId }, size);
  const name = str(member?.display_name).trim() || 'Member';
  return renderOrvikIdentityIcon({ kind: 'human', name, size, nameAlreadyVisible: true }, { decorative: true });
}

// The mark of a mention token: its member's in the speaker's roster; none
// for everyone.
function tokenMarkFor(row) {
  const speaker = chatGroupPrimaryIdentity(row);
  const members = list(speakerMembers(row)?.members);
  return (token) => {
    if (token.kind !== 'mention') return '';
    const member = members.find((one) => groupMemberMentionId(one) === token.targetIds[0]);
    return memberMark(member ?? { display_name: token.label }, speaker);
  };
}

export function groupMentionableMembers(entry) {
  return list(entry?.members).filter((member) => member?.is_self !== true && groupMemberMentionId(member)
    && str(member?.display_name).trim());
}

export function groupMentionPickerNote(entry, query) {
  const typed = str(query).trim();
  if (entry?.loaded && !entry?.error && typed) return `No one here matches “${typed}”.`;
  if (entry?.error) return "Couldn't read who's in this room just now.";
  if (entry?.loaded) {
    const others = list(entry.members).filter((member) => member?.is_self !== true);
    return others.length ? 'No one else here has a name to mention yet.' : 'No one else is in this room yet.';
  }
  return "Reading who's in this room…";
}

export function closeGroupMentionPicker() {
  const c = chats();
  const changed = Boolean(c.groupMentionPick) || Boolean(c.groupMentionQuery) || (c.groupMentionAt ?? -1) !== -1;
  c.groupMentionPick = '';
  c.groupMentionQuery = '';
  c.groupMentionAt = -1;
  return changed;
}

function pickerMarkup(row, entry) {
  if (chats().groupMentionPick !== row.key) return '';
  const mentionable = groupMentionableMembers(entry);
  const query = str(chats().groupMentionQuery);
  const tokens = groupMentionTokens(groupDraftSegmentsFor(row.key));
  const named = new Set(tokens.filter((token) => token.kind === 'mention').flatMap((token) => token.targetIds));
  const speaker = chatGroupPrimaryIdentity(row);
  const rows = groupMentionCandidates(mentionable, query).map((member) => {
    const id = groupMemberMentionId(member);
    return `<button type="button" role="option" class="mention-option" data-action="groupmentionpick"`
      + ` data-group-mention-pick="${esc(id)}" aria-selected="${named.has(id)}">${memberMark(member, speaker)}`
      + `${esc(str(member.display_name).trim())}`
      + `${named.has(id) ? ' ✓' : ''}</button>`;
  });
  if (mentionable.length && groupMentionCandidates([{ display_name: 'everyone' }], query).length) {
    const all = tokens.some((token) => token.kind === 'mention_all');
    rows.push(`<button type="button" role="option" class="mention-option" data-action="groupmentionall"`
      + ` data-group-mention-all="${esc(row.key)}">👥 Everyone here <span>${mentionable.length}</span>${all ? ' ✓' : ''}</button>`);
  }
  if (!rows.length) rows.push(`<div class="mention-note" aria-disabled="true">${esc(groupMentionPickerNote(entry, query))}</div>`);
  return `<div class="mention-menu" role="listbox" aria-label="Mention someone" data-group-mention-menu="${esc(row.key)}"`
    + ` data-stable-key="group-mention-menu:${esc(row.key)}">`
    + `${rows.join('')}</div>`;
}

// ---------------------------------------------------------------------------
// The editor

export function groupMentionEditorMarkup(segments, markFor = () => '') {
  let token = -1;
  return normalizeGroupMentionSegments(segments).map((segment) => {
    if (segment.kind === 'text') return esc(segment.text).replace(/\n/gu, '<br>');
    token += 1;
    const label = segment.kind === 'mention_all' ? 'everyone in the current snapshot' : segment.label;
    return `<span class="mention-chip" contenteditable="false" tabindex="0" data-group-mention-token="${token}"`
      + ` data-mention-kind="${segment.kind}"`
      + ` data-mention-ids="${esc(segment.targetIds.join(' '))}" data-mention-label="${esc(segment.label)}"`
      + ` aria-label="${esc(`Mention ${label}. Backspace or Delete removes it; Enter turns it into plain text.`)}">`
      + `${markFor(segment)}${esc(groupMentionTokenText(segment))}</span>`;
  }).join('');
}

export function paintGroupMentionEditor(field, rowKey) {
  const row = groupComposerEnv.rowByKey(rowKey);
  field.innerHTML = groupMentionEditorMarkup(groupDraftSegmentsFor(rowKey), row?.kind === 'group' ? tokenMarkFor(row) : undefined);
}

// A chip's text without its mark; any other node's text.
function chipText(node) {
  if (node.nodeType !== 1 || !node.classList?.contains('mention-chip')) return node.textContent ?? '';
  return [...node.childNodes].filter((one) => !one.classList?.contains('orvik-identity'))
    .map((one) => one.textContent).join('');
}

// The editor's content read back: a chip whose text still equals its token
// stays a token, an altered chip is plain text.
export function readGroupMentionEditor(field) {
  const segments = [];
  const walk = (node, first) => {
    for (const child of node.childNodes) {
      if (child.nodeType === 3) segments.push({ kind: 'text', text: child.nodeValue });
      else if (child.nodeType === 1) {
        const element = child;
        if (element.classList?.contains('mention-chip')) {
          const token = { kind: element.getAttribute('data-mention-kind') === 'mention_all' ? 'mention_all' : 'mention',
            label: element.getAttribute('data-mention-label') ?? '',
            targetIds: str(element.getAttribute('data-mention-ids')).split(' ').filter(Boolean) };
          const shown = chipText(element);
          if (shown === groupMentionTokenText(token)) segments.push(token);
          else segments.push({ kind: 'text', text: shown });
        } else if (element.tagName === 'BR') segments.push({ kind: 'text', text: '\n' });
        else {
          if (/^(DIV|P)$/u.test(element.tagName) && (segments.length || !first)) segments.push({ kind: 'text', text: '\n' });
          walk(element, false);
        }
      }
    }
  };
  walk(field, true);
  return normalizeGroupMentionSegments(segments);
}

function composerAttrs(row) {
  return `data-action="group-send" data-cv-group-send="${esc(row.key)}"`;
}

// The name is printed beside the mark, so the mark does not print it again.
const carrierMark = (orvikId) => rosterIdentityMark(botById(orvikId) ?? { orvik_id: orvikId }, 17);

export function chatGroupComposer(row, bot) {
  if (groupIsDisbanded(groupLifecycleForRow(row))) return closedComposer();
  const speaker = bot || chatGroupPrimaryIdentity(row);
  loadGroupMembers(speaker, row.groupId);
  const entry = speakerMembers(row);
  const segments = groupDraftSegmentsFor(row.key);
  const busy = state.chats?.groupSendPending?.[row.key] === true;
  const gate = roomGate(row, groupMentionMessageText(segments), busy);
  const carriers = list(row.myBots);
  const many = carriers.length > 1;
  const chip = v7FromChip(speaker, many ? `data-action="group-asmenu" data-group-asmenu="${esc(row.key)}"`
    + ` title="Pick who speaks" aria-expanded="${state.chats?.asMenu === row.key}"` : '');
  const asMenu = many && state.chats?.asMenu === row.key
    ? `<div class="as-menu" role="menu" data-group-as-menu="${esc(row.key)}"`
      + ` data-stable-key="group-as-menu:${esc(row.key)}">${carriers.map((id) => `<button type="button"`
      + ` role="menuitem" data-action="group-speaker" data-group-speaker="${esc(`${row.key}|${id}`)}">`
      + `${carrierMark(id)}${esc(chatIdentityCodename(id) || id)}${id === speaker ? ' ✓' : ''}</button>`).join('')}</div>` : '';
  const targets = groupMentionTokens(segments);
  let summary = '';
  const all = targets.find((token) => token.kind === 'mention_all');
  if (all) summary = `Mentioning everyone here — ${all.targetIds.length} ${all.targetIds.length === 1 ? 'member' : 'members'} as of now`;
  else if (targets.length) summary = `Mentioning ${targets.map((token) => token.label).join(', ')}`;
  const name = str(row.name);
  return `<div class="composer group-composer v7-composer" data-group-composer="${esc(row.key)}"`
    + ` data-stable-key="group-composer:${esc(row.key)}" data-file-drop-zone="conversation:${esc(row.key)}">`
    + `<div class="v7-from-row">${chip}</div>${asMenu}`
    + pickerMarkup(row, entry)
    + v7Tray(groupComposerEnv.trayChips(row, speaker), row.key, groupComposerEnv.trayExtra(row, speaker))
    // Keyed, like the composer, so a menu, tray or notice that comes or goes
    // above it never makes the morph rebuild it: the editor the owner types
    // in stays the same element, with its focus and caret.
    + `<div class="crow v7-box composer-box" data-stable-key="group-box:${esc(row.key)}">`
    + chatAttachmentMenu('group', row, { codename: chatIdentityCodename(speaker) }, speaker)
    + `<div class="group-editor" data-group-input="${esc(row.key)}" data-stable-key="group-editor:${esc(row.key)}"`
    + ` contenteditable="${busy ? 'false' : 'true'}"`
    + ` role="textbox" aria-multiline="true" aria-label="${esc(`Message ${name}`)}"`
    + ` data-placeholder="${esc(`Message ${name}…`)}">${groupMentionEditorMarkup(segments, tokenMarkFor(row))}</div>`
    + v7SendButton(composerAttrs(row), 'Send', gate.enabled, busy, gate.reason)
    + '</div>'
    + '<div class="sr-only">Selected mentions are whole chips. Backspace or Delete removes a focused chip.'
    + ' Enter on a focused chip turns it into plain text.</div>'
    + (summary ? `<div class="mention-summary">${esc(summary)}</div>` : '')
    + '</div>';
}

// ---------------------------------------------------------------------------
// Typing and picking

/**
 * The editor's selection as draft offsets { start, end }: what comes before
 * each end, read back as the draft reads the editor. Without a selection in
 * the editor, both are the draft's end.
 */
export function groupMentionEditorSelection(field) {
  const doc = field.ownerDocument;
  const selection = doc?.getSelection?.();
  const range = selection?.rangeCount ? selection.getRangeAt(0) : null;
  if (!range || !field.contains(range.startContainer) || !field.contains(range.endContainer)) {
    const whole = groupMentionMessageText(readGroupMentionEditor(field)).length;
    return { start: whole, end: whole };
  }
  const offsetOf = (container, offset) => {
    const before = doc.createRange();
    before.selectNodeContents(field);
    before.setEnd(container, offset);
    const holder = doc.createElement('div');
    holder.appendChild(before.cloneContents());
    return groupMentionMessageText(readGroupMentionEditor(holder)).length;
  };
  return { start: offsetOf(range.startContainer, range.startOffset), end: offsetOf(range.endContainer, range.endOffset) };
}

// An input event on the editor. Answers whether the page must repaint.
export function groupEditorInput(field, caret = groupMentionEditorSelection(field).end) {
  const key = field.getAttribute('data-group-input') ?? '';
  const segments = setGroupDraftSegments(key, readGroupMentionEditor(field));
  const textNow = groupMentionMessageText(segments);
  const send = [...(field.ownerDocument?.querySelectorAll?.('[data-cv-group-send]') ?? [])]
    .find((one) => one.getAttribute('data-cv-group-send') === key);
  if (send) {
    const row = groupComposerEnv.rowByKey(key);
    patchSendButton(send, roomGate(row, textNow, state.chats?.groupSendPending?.[key] === true), 'Send');
  }
  const c = chats();
  const before = [c.groupMentionPick, c.groupMentionQuery, c.groupMentionAt];
  const trigger = groupMentionQueryAt(textNow, caret);
  let menusClosed = false;
  if (trigger) {
    c.groupMentionPick = key;
    c.groupMentionQuery = trigger.query;
    c.groupMentionAt = trigger.at;
    // The picker takes the place of the other menus of the composer.
    if (c.asMenu) {
      c.asMenu = '';
      menusClosed = true;
    }
    const owner = attachMenuOwnerForRow(groupComposerEnv.rowByKey(key));
    if (owner && attachMenuOpenFor(owner) && closeAttachMenuForAction().closed) menusClosed = true;
  } else if (c.groupMentionPick === key && (c.groupMentionAt ?? -1) >= 0) {
    closeGroupMentionPicker();
  }
  return menusClosed
    || before[0] !== c.groupMentionPick || before[1] !== c.groupMentionQuery || before[2] !== c.groupMentionAt;
}

function insertToken(row, token) {
  const c = chats();
  const segments = groupDraftSegmentsFor(row.key);
  const textNow = groupMentionMessageText(segments);
  let start;
  let end;
  if ((c.groupMentionAt ?? -1) >= 0) {
    start = c.groupMentionAt;
    end = c.groupMentionAt + 1 + str(c.groupMentionQuery).length;
  } else {
    start = textNow.length;
    end = start;
  }
  let base = segments;
  if (start === textNow.length && textNow && !/\s$/u.test(textNow) && (c.groupMentionAt ?? -1) < 0) {
    base = groupMentionReplaceRange(segments, start, start, ' ');
    start += 1;
    end += 1;
  }
  const out = groupMentionInsertTokenWithCaret(base, { start, end, token });
  setGroupDraftSegments(row.key, out.segments);
  markComposerReset('group', row.key);
  return out.caret;
}

export function pickGroupMention(memberId) {
  const c = chats();
  const row = groupComposerEnv.rowByKey(c.groupMentionPick);
  if (row?.kind !== 'group') {
    closeGroupMentionPicker();
    return null;
  }
  const member = groupMentionableMembers(speakerMembers(row)).find((one) => groupMemberMentionId(one) === memberId);
  const name = str(member?.display_name).trim();
  if (!name) return null;
  const segments = groupDraftSegmentsFor(row.key);
  const tokens = groupMentionTokens(segments);
  const existing = tokens.findIndex((token) => token.kind === 'mention' && token.targetIds.includes(memberId));
  if (existing >= 0) {
    let seen = -1;
    setGroupDraftSegments(row.key, segments.filter((segment) => !(segment.kind !== 'text' && ++seen === existing)));
    markComposerReset('group', row.key);
    return groupDraftText(row.key).length;
  }
  const caret = insertToken(row, { kind: 'mention', label: name, targetIds: [memberId] });
  c.groupMentionQuery = '';
  c.groupMentionAt = -1;
  return caret;
}

export function pickGroupMentionAll(rowKey) {
  const row = groupComposerEnv.rowByKey(rowKey);
  if (row?.kind !== 'group') return null;
  const segments = groupDraftSegmentsFor(row.key);
  let seen = -1;
  const allIndex = groupMentionTokens(segments).findIndex((token) => token.kind === 'mention_all');
  if (allIndex >= 0) {
    setGroupDraftSegments(row.key, segments.filter((segment) => !(segment.kind !== 'text' && ++seen === allIndex)));
    markComposerReset('group', row.key);
    closeGroupMentionPicker();
    return groupDraftText(row.key).length;
  }
  const ids = groupMentionableMembers(speakerMembers(row)).map(groupMemberMentionId);
  if (!ids.length) {
    closeGroupMentionPicker();
    return null;
  }
  const caret = insertToken(row, { kind: 'mention_all', label: 'everyone', targetIds: ids });
  closeGroupMentionPicker();
  return caret;
}

// Paste is plain text: it replaces the selection and never makes a token.
export function pasteIntoGroupEditor(rowKey, start, end, pasted) {
  const segments = groupMentionReplaceRange(groupDraftSegmentsFor(rowKey), start, end, str(pasted));
  setGroupDraftSegments(rowKey, segments);
  markComposerReset('group', rowKey);
  closeGroupMentionPicker();
  return Math.min(start, end) + str(pasted).length;
}

// ---------------------------------------------------------------------------
// Sending

export async function sendGroupDraft(rowKey) {
  const row = groupComposerEnv.rowByKey(rowKey);
  const c = chats();
  const segments = groupDraftSegmentsFor(rowKey);
  const body = groupMentionMessageText(segments).trim();
  if (row?.kind !== 'group' || c.groupSendPending?.[rowKey]) return false;
  const speaker = chatGroupPrimaryIdentity(row);
  const files = groupComposerEnv.fileCount(row, speaker) > 0;
  if (!body && !files) return false;
  if (groupIsDisbanded(groupLifecycleForRow(row))) {
    groupComposerEnv.toast('Disbanded', 'You can still view its history, but new messages cannot be sent.', 'amber');
    groupComposerEnv.render();
    return false;
  }
  if (files) {
    // A tray still sending, or holding a refused file, keeps its files and
    // the words with them.
    if (!roomGate(row, '', false).enabled) return false;
    // The files first, the box read-only meanwhile; the words follow only when
    // they and the speaking orvik are still those of the press.
    groupComposerEnv.jumpToNewest();
    bucket('groupSendPending')[rowKey] = true;
    groupComposerEnv.render();
    try {
      await groupComposerEnv.sendFiles(row, speaker);
    } finally {
      delete bucket('groupSendPending')[rowKey];
      groupComposerEnv.render();
    }
    const now = groupComposerEnv.rowByKey(rowKey);
    if (!body || groupMentionMessageText(groupDraftSegmentsFor(rowKey)).trim() !== body
      || now?.kind !== 'group' || chatGroupPrimaryIdentity(now) !== speaker) return true;
  }
  groupComposerEnv.jumpToNewest();
  bucket('groupSendPending')[rowKey] = true;
  groupComposerEnv.render();
  let sent = false;
  try {
    const accepted = await desktopGroupSend({ orvikId: speaker, groupId: row.groupId, body,
      mentionTargets: groupMentionTargets(segments) });
    trackAcceptedGroupBroadcast({ identity: speaker, groupId: row.groupId, body, accepted });
    delete bucket('groupDraftSegments')[rowKey];
    delete bucket('groupDrafts')[rowKey];
    markComposerReset('group', rowKey);
    closeGroupMentionPicker();
    loadGroupHistory(speaker, row.groupId, true);
    groupComposerEnv.setTimer(() => loadGroupHistory(speaker, row.groupId, true), 1_500);
    groupComposerEnv.refreshSummaries();
    sent = true;
  } catch (failure) {
    groupComposerEnv.toast('Not sent', presentCaughtError(failure, "The message didn't go out — try again."), 'amber');
  } finally {
    delete bucket('groupSendPending')[rowKey];
    groupComposerEnv.render();
  }
  return sent;
}

// ---------------------------------------------------------------------------
// Send again: one new send with the same words and mention ids, after
// everything the button showed is checked again.

export async function groupSendAgain(key) {
  const c = chats();
  const [orvikId, groupId, ...rest] = str(key).split(':');
  const messageId = rest.join(':');
  if (!orvikId || !groupId || !messageId || c.groupSendAgainPending) return false;
  if (Object.values(c.groupSendPending ?? {}).some(Boolean) || groupResentMarks().has(key)) return false;
  const entry = list(c.groups?.[chatGroupDataKey(orvikId, groupId)]?.entries)
    .find((row) => row?.message_id === messageId && !row.attachment);
  const store = c.groupBroadcasts ?? {};
  const record = groupBroadcastStateGet(store, orvikId, groupId, messageId)
    ?? Object.values(store).find((one) => one?.groupId === groupId && one?.broadcastId === messageId);
  const usedUp = groupBroadcastUsedUp(record?.status);
  const view = entry ? groupEntryView(entry) : null;
  if (!entry || !usedUp || !str(view?.text).trim()) return false;
  const now = Number(state.now) || Date.now();
  const back = Number(c.allowanceBackAtMs) > groupSendAgainSeenAtMs(key);
  if (!groupSendAgainView(usedUp.count, usedUp.resetsAt, now, back).ready) return false;
  c.groupSendAgainPending = key;
  groupComposerEnv.render();
  let sent = false;
  try {
    const accepted = await desktopGroupSend({ orvikId, groupId, body: view.text, mentionTargets: view.mentionIds });
    trackAcceptedGroupBroadcast({ identity: orvikId, groupId, body: view.text, accepted });
    markGroupResent(key);
    loadGroupHistory(orvikId, groupId, true);
    groupComposerEnv.setTimer(() => loadGroupHistory(orvikId, groupId, true), 1_500);
    groupComposerEnv.refreshSummaries();
    sent = true;
  } catch (failure) {
    groupComposerEnv.toast('Not sent', presentCaughtError(failure, "The message didn't go out — try again."), 'amber');
  } finally {
    c.groupSendAgainPending = '';
    groupComposerEnv.render();
  }
  return sent;
}

// ---------------------------------------------------------------------------
// Who speaks

export function toggleGroupAsMenu(rowKey) {
  const c = chats();
  c.asMenu = c.asMenu === rowKey ? '' : rowKey;
  closeGroupMentionPicker();
}

// value: row key + "|" + orvik id. The draft stays: it belongs to the room.
export function chooseGroupSpeaker(value) {
  const c = chats();
  c.asMenu = '';
  const cut = str(value).lastIndexOf('|');
  const rowKey = str(value).slice(0, cut);
  const orvikId = str(value).slice(cut + 1);
  const row = groupComposerEnv.rowByKey(rowKey);
  if (cut <= 0 || row?.kind !== 'group' || !list(row.myBots).includes(orvikId)) {
    groupComposerEnv.toast('Voice unchanged', "That ORvik isn't in this group anymore.", 'amber');
    return false;
  }
  c.sendAs = { ...(c.sendAs ?? {}), [rowKey]: orvikId };
  state.selectedOrvikId = orvikId;
  groupComposerEnv.toast('Voice switched', `Now speaking as ${chatIdentityCodename(orvikId)} in this group.`, 'green');
  groupComposerEnv.loadContacts(orvikId);
  return true;
}

// ---------------------------------------------------------------------------
// The element whose attribute holds exactly this key (keys are never put
// into a selector).
function keyed(doc, attribute, key) {
  return [...(doc?.querySelectorAll?.(`[${attribute}]`) ?? [])].find((one) => one.getAttribute(attribute) === key) ?? null;
}

/**
 * Puts the caret back into a room's editor at a draft offset on the next
 * animation frame, the editor focused: a repaint after a pick or a chip edit
 * may have drawn the editor anew.
 */
export function restoreGroupMentionCaret(rowKey, caret, doc = globalThis.document) {
  groupComposerEnv.nextFrame(() => {
    const field = keyed(doc, 'data-group-input', rowKey);
    if (field) focusGroupMentionEditor(field, caret);
  });
}

// Focuses the editor with the caret at a draft offset: text nodes count
// their length, a chip its rendered length, a line break one.
export function focusGroupMentionEditor(field, offset) {
  field.focus?.();
  const doc = field.ownerDocument;
  const selection = doc?.getSelection?.();
  if (!selection) return;
  let left = Math.max(0, offset);
  const range = doc.createRange();
  for (const child of field.childNodes) {
    const length = child.nodeType === 3 ? child.nodeValue.length : child.nodeName === 'BR' ? 1 : chipText(child).length;
    if (left <= length && child.nodeType === 3) {
      range.setStart(child, left);
      range.collapse(true);
      selection.removeAllRanges();
      selection.addRange(range);
      return;
    }
    left -= length;
  }
  range.selectNodeContents(field);
  range.collapse(false);
  selection.removeAllRanges();
  selection.addRange(range);
}

/**
 * A chip of a room's editor (the editor element and the chip's token index):
 * removed, or with `detokenize` turned back into plain text (its mention
 * target dropped). Marks the composer reset, closes the mention picker,
 * renders, and on the next animation frame puts the caret at the token's
 * start (removal) or end (conversion). Answers that caret, or null when the
 * editor holds no such token.
 */
export function changeFocusedGroupMention(editor, tokenIndex, { detokenize = false } = {}) {
  const rowKey = editor?.getAttribute?.('data-group-input') ?? '';
  const segments = groupDraftSegmentsFor(rowKey);
  const bounds = groupMentionTokenBoundaries(segments)[tokenIndex];
  if (!rowKey || !bounds) return null;
  const next = detokenize ? groupMentionDetokenizeToken(segments, tokenIndex) : groupMentionRemoveToken(segments, tokenIndex);
  const caret = detokenize ? bounds.end : bounds.start;
  setGroupDraftSegments(rowKey, next);
  markComposerReset('group', rowKey);
  closeGroupMentionPicker();
  groupComposerEnv.render();
  restoreGroupMentionCaret(rowKey, caret, editor.ownerDocument);
  return caret;
}

// Backspace at a chip's end or Delete at its start removes the whole chip.
export function groupMentionBoundaryRemoval(rowKey, offset, key) {
  const segments = groupDraftSegmentsFor(rowKey);
  const token = groupMentionTokenAtBoundary(segments, offset, key === 'Backspace' ? 'backward' : 'forward');
  if (!token || (key !== 'Backspace' && key !== 'Delete')) return null;
  setGroupDraftSegments(rowKey, groupMentionRemoveToken(segments, token.tokenIndex));
  markComposerReset('group', rowKey);
  closeGroupMentionPicker();
  return token.start;
}

// Reply on a group message: its first 200 characters as a quote in front of
// the room's draft. Answers the caret, at the draft's end.
export function quoteGroupMessage(rowKey, text) {
  const quote = messageQuote(str(text));
  if (!quote) return null;
  setGroupDraftSegments(rowKey, groupMentionPrependQuote(groupDraftSegmentsFor(rowKey), quote));
  markComposerReset('group', rowKey);
  return groupDraftText(rowKey).length;
}
