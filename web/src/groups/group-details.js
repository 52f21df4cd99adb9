// A room's shared details on screen: the Room details section of Group
// info, its doors and the editor dialog. The page reads the details only
// from the daemon's metadata block, says what the daemon would say about an
// input before the round trip, refuses a stale edit, and reports a change
// handed to the room's owner as waiting, never as saved.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { desktopGroupMetadataUpdate } from '../core/projection-api.js';
import { presentCaughtError } from '../core/error-presentation.js';
import { chatGroupPrimaryIdentity, chatRowByKey } from '../conversations/chats-clusters.js';
import { chatGroupDataKey, groupLifecycleForRow, loadGroupMembers } from './group-data.js';
import {
  GROUP_METADATA_EDITING_UNAVAILABLE_LINE, GROUP_METADATA_SAVE_FAILED, GROUP_NAME_VERB, groupAnnouncementEmptyLine,
  groupAnnouncementVerb, groupMetadataEditability, groupMetadataEditorAnswered, groupMetadataEditorClosable,
  groupMetadataEditorCount, groupMetadataEditorEnded, groupMetadataEditorFailed, groupMetadataEditorSubmission,
  groupMetadataEditorSubmitting, groupMetadataEditorTyped, groupMetadataLastChangeLine, groupMetadataStaleness,
  groupMetadataWriteTool, hasGroupAnnouncement, openGroupMetadataEditor, readGroupMetadata, readGroupMetadataAcceptance,
  showsGroupMetadataDoors,
} from './group-metadata-model.js';
import { GROUP_DISBANDED_COPY, groupIsDisbanded } from './group-disband-model.js';

const esc = escapeHtml;
const str = (value) => (typeof value === 'string' ? value : '');
const text = (value) => str(value).trim();

/** The page's seams: repaint and the summaries read after a settled change. */
export const groupDetailsEnv = {
  render: () => {},
  refreshSummaries: () => {},
  focusInput: () => {}, // (selector): focus with the caret at the end, after the paint
};

const chats = () => {
  state.chats ??= {};
  return state.chats;
};

/** The details as one orvik's members read carries them. */
export function groupMetadataForRow(row, identity) {
  const entry = state.chats?.groupMembers?.[chatGroupDataKey(text(identity), text(row?.groupId))];
  return readGroupMetadata(entry?.settings ?? null);
}

const liveGroup = (key, groupId) => {
  const row = chatRowByKey(key);
  return row?.kind === 'group' && row.groupId === groupId && !groupIsDisbanded(groupLifecycleForRow(row)) ? row : null;
};

function door(action, field, label, enabled, reason, rowKey) {
  return `<button type="button" class="btn btn-sm" data-action="${action}" data-gmeta-field="${field}"`
    + ` data-gmeta-row="${esc(rowKey)}"${enabled ? '' : ` disabled title="${esc(reason)}"`}>${esc(label)}</button>`;
}

export function groupDetailsSection(row, metadata, disbanded) {
  const view = metadata ?? readGroupMetadata(null);
  const editable = groupMetadataEditability(view);
  const reason = disbanded ? GROUP_DISBANDED_COPY.detail : editable.reason;
  const enabled = editable.canEdit && !disbanded;
  const emptyLine = groupAnnouncementEmptyLine(view);
  let body = '<h4>Room details</h4>';
  if (view.ok && text(view.name)) body += `<p class="group-details-name">${esc(text(view.name))}</p>`;
  body += hasGroupAnnouncement(view)
    ? `<p class="group-details-announcement" data-group-details-announcement>${esc(view.announcement).replace(/\n/g, '<br>')}</p>`
    : `<p class="muted" data-group-details-empty>${esc(emptyLine)}</p>`;
  const last = groupMetadataLastChangeLine(view);
  if (last) body += `<p class="muted">${esc(last)}</p>`;
  if (showsGroupMetadataDoors(view)) {
    body += `<div class="group-details-doors">${door('gmeta', 'name', GROUP_NAME_VERB, enabled, reason, row.key)}`
      + `${door('gmeta', 'announcement', groupAnnouncementVerb(view), enabled, reason, row.key)}</div>`;
  }
  if ((!editable.canEdit || disbanded) && reason && reason !== emptyLine) body += `<p class="muted" data-group-details-reason>${esc(reason)}</p>`;
  return `<section class="group-info-section" data-group-details="${esc(row.key)}">${body}</section>`;
}

/** The reading the row menu hands its doors. */
export function groupMenuMetadata(row) {
  const view = groupMetadataForRow(row, chatGroupPrimaryIdentity(row));
  const editable = groupMetadataEditability(view);
  return { showsDoors: showsGroupMetadataDoors(view), canEdit: editable.canEdit, reason: editable.reason,
    hasAnnouncement: hasGroupAnnouncement(view) };
}

// ---------------------------------------------------------------------------
// Opening, typing, closing

/** Refused (false) for a non-group row, a disbanded room or details this orvik may not edit. */
export function openGroupMetadataEdit(row, field) {
  const c = chats();
  c.ctxMenu = null;
  if (row?.kind !== 'group' || groupIsDisbanded(groupLifecycleForRow(row))) return false;
  const identity = chatGroupPrimaryIdentity(row);
  const view = groupMetadataForRow(row, identity);
  if (!groupMetadataEditability(view).canEdit) return false;
  c.groupMetadataEdit = { key: row.key, identity, groupId: row.groupId, editor: openGroupMetadataEditor(view, field) };
  groupDetailsEnv.focusInput('[data-cv-gmeta-input]');
  return true;
}

/** What the dialog is drawn from, or null when its room is gone or closed. */
export function groupMetadataEditFacts() {
  const edit = state.chats?.groupMetadataEdit;
  if (!edit) return null;
  const row = liveGroup(edit.key, edit.groupId);
  if (!row) return null;
  const view = groupMetadataForRow(row, edit.identity);
  const editor = edit.editor;
  const ended = groupMetadataEditorEnded(editor);
  // Staleness guards a save still to come. Once the editor has ended, a
  // higher revision is most likely the owner's own applied change landing in
  // the re-read, not somebody else's.
  const stale = ended ? { stale: false, line: '' } : groupMetadataStaleness(editor.openedAtRevision, view);
  const verdict = groupMetadataEditorSubmission(editor, view);
  const clear = groupMetadataEditorSubmission(editor, view, { clearing: true });
  const feedback = stale.line || editor.error || verdict.inputError || editor.line || verdict.reason;
  const isError = Boolean(stale.line || editor.error || verdict.inputError);
  return {
    edit, row, view, editor, ended, stale: stale.stale, verdict, feedback, isError,
    title: editor.field === 'announcement' ? groupAnnouncementVerb(view) : GROUP_NAME_VERB,
    count: groupMetadataEditorCount(editor, view),
    canSave: !ended && !stale.stale && verdict.submittable,
    canClear: editor.field === 'announcement' && hasGroupAnnouncement(view) && !ended && !stale.stale && clear.submittable,
    clearReason: stale.line || clear.reason,
    closable: groupMetadataEditorClosable(editor),
  };
}

export function groupMetadataEditModal() {
  const facts = groupMetadataEditFacts();
  if (!facts) return '';
  const { editor, ended } = facts;
  const submitting = editor.phase === 'submitting';
  const off = submitting || ended ? ' disabled' : '';
  const field = editor.field === 'announcement'
    ? `<label class="field-label">Group announcement<textarea class="field" data-cv-gmeta-input="announcement" rows="4"${off}>${esc(editor.draft)}</textarea></label>`
    : `<label class="field-label">Group name<input type="text" class="field" data-cv-gmeta-input="name" value="${esc(editor.draft)}"${off}></label>`;
  const counter = ended ? '' : `<span class="gmeta-count${facts.count.over ? ' over' : ''}" data-gmeta-count>${esc(facts.count.label)}</span>`;
  const feedback = `<p class="gmeta-feedback${facts.isError ? ' receipt-error' : ''}" data-gmeta-feedback`
    + `${facts.isError ? ' role="alert"' : ' role="status"'}>${esc(facts.feedback)}</p>`;
  const clear = editor.field === 'announcement' && hasGroupAnnouncement(facts.view)
    ? `<button type="button" class="btn" data-action="gmeta-clear"${facts.canClear ? '' : ` disabled title="${esc(facts.clearReason)}"`}>Clear announcement</button>`
    : '';
  const saveReason = facts.stale ? facts.feedback : facts.verdict.reason;
  const save = `<button type="button" class="btn btn-primary" data-action="gmeta-save" data-cv-gmeta-save`
    + `${facts.canSave ? '' : ` disabled${saveReason ? ` title="${esc(saveReason)}"` : ''}`}>${submitting ? 'Saving…' : 'Save'}</button>`;
  return `<div class="v6-scrim" data-v6 data-cv-gmeta-closebg="true">`
    + `<div class="modal" style="width: min(480px, 94%)" role="dialog" aria-modal="true" aria-label="${esc(facts.title)}" data-gmeta-dialog="${esc(facts.edit.key)}">`
    + `<div class="modal-head"><h3>${esc(facts.title)}</h3><button type="button" class="icon-action" data-action="gmeta-cancel"`
    + ` aria-label="Close">✕</button></div>${field}${counter}${feedback}`
    + `<div class="modal-actions">${clear}<button type="button" class="btn" data-action="gmeta-cancel" data-cv-gmeta-cancel>${ended ? 'Close' : 'Cancel'}</button>${save}</div></div></div>`;
}

/** Typing: stored, then the Save state, counter and feedback patched in place without a repaint. */
export function groupMetadataEditTyped(value, doc = globalThis.document) {
  const edit = state.chats?.groupMetadataEdit;
  if (!edit) return;
  edit.editor = groupMetadataEditorTyped(edit.editor, value);
  const facts = groupMetadataEditFacts();
  if (!facts || !doc) return;
  const save = doc.querySelector('[data-cv-gmeta-save]');
  if (save) {
    save.disabled = !facts.canSave;
    const reason = facts.stale ? facts.feedback : facts.verdict.reason;
    if (!facts.canSave && reason) save.title = reason;
    else save.removeAttribute('title');
  }
  const count = doc.querySelector('[data-gmeta-count]');
  if (count) {
    count.textContent = facts.count.label;
    count.classList.toggle('over', facts.count.over);
  }
  const feedback = doc.querySelector('[data-gmeta-feedback]');
  if (feedback) {
    feedback.textContent = facts.feedback;
    feedback.classList.toggle('receipt-error', facts.isError);
  }
}

export function closeGroupMetadataEdit() {
  const edit = state.chats?.groupMetadataEdit;
  if (!edit || !groupMetadataEditorClosable(edit.editor)) return false;
  state.chats.groupMetadataEdit = null;
  return true;
}

// ---------------------------------------------------------------------------
// Saving

export async function applyGroupMetadataEdit({ clearing = false } = {}) {
  const edit = state.chats?.groupMetadataEdit;
  if (!edit || edit.editor.phase === 'submitting') return;
  const fail = (message) => {
    edit.editor = groupMetadataEditorFailed(edit.editor, message);
    groupDetailsEnv.render();
  };
  const row = liveGroup(edit.key, edit.groupId);
  if (!row) return fail(GROUP_DISBANDED_COPY.detail);
  const view = groupMetadataForRow(row, edit.identity);
  const stale = groupMetadataStaleness(edit.editor.openedAtRevision, view);
  if (stale.stale) return fail(stale.line);
  const verdict = groupMetadataEditorSubmission(edit.editor, view, { clearing });
  const tool = groupMetadataWriteTool(edit.editor.field, { clearing });
  if (!verdict.submittable || !tool) return fail(verdict.inputError || verdict.reason || GROUP_METADATA_EDITING_UNAVAILABLE_LINE);
  const args = { group_id: edit.groupId };
  if (!clearing) args[edit.editor.field === 'announcement' ? 'announcement' : 'name'] = verdict.value;
  edit.editor = groupMetadataEditorSubmitting(edit.editor);
  groupDetailsEnv.render();
  let answer;
  try {
    answer = await desktopGroupMetadataUpdate({ orvikId: edit.identity, groupId: edit.groupId, toolName: tool, arguments: args });
  } catch (failure) {
    if (state.chats?.groupMetadataEdit !== edit) return;
    return fail(presentCaughtError(failure, GROUP_METADATA_SAVE_FAILED));
  }
  const acceptance = readGroupMetadataAcceptance(answer);
  if (state.chats?.groupMetadataEdit === edit) edit.editor = groupMetadataEditorAnswered(edit.editor, acceptance);
  if (acceptance.settled) {
    loadGroupMembers(edit.identity, edit.groupId, true);
    groupDetailsEnv.refreshSummaries();
  }
  groupDetailsEnv.render();
}

export function openGroupMetadataEditByKey(key, field) {
  return openGroupMetadataEdit(chatRowByKey(key), field);
}
