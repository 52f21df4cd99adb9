// Where a Journal record leads: its detail drawer, the task a task-file
// record belongs to (found again by its exact reference), every other
// destination a row opens, and the way back to the record it came from.

import { state } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { contactKey, directKey } from '../conversations/conversation-list-model.js';
import { openOrvikDirectLine } from '../conversations/direct-line.js';
import { activityAtomCta } from './activity-deep-link-model.js';
import { directLineHighlightFor, openDirectLineTask } from './direct-line-jumps.js';
import { directLineTargetSelector } from './direct-line-model.js';
import { activityHistoryScope, LOADED_WINDOW_SCOPE, WHOLE_HISTORY_SCOPE } from './journal-activity-model.js';
import { normalizeTaskFileRows, taskFileSizeLabel, taskFileStatusNote } from './owner-task-file-model.js';
import { ownerTaskFileFingerprints } from './owner-task-files.js';
import { journalSummaryLine } from '../frame/conversation-pieces.js';
import { connectionRowKeyFor, openSessionDetails } from '../sessions/activity-history.js';
import { showSkillView } from '../roster/skill-drawer.js';
import {
  JOURNAL_FIND_STEP_MS, JOURNAL_FIND_TRIES, journalEnv, keyOf, prof, render, TASK_FILE_ARRIVAL_TTL_MS, text,
} from './journal-env.js';
import { journalRouteFor } from './journal-route.js';
import {
  atomMemo, badge, captureJournalRouteUi, ctaMarkup, focusJournalViewKey, kindWords, reducedMotion,
  restoreScrollPlace, rowTime,
} from './journal-records.js';

// ---------------------------------------------------------------------------
// The detail drawer

function atomByViewKey(orvikId, key) {
  const drawn = state.journalRendered?.[orvikId];
  const reveal = state.journalRevealAtoms?.[orvikId];
  if (reveal?.viewKey === key) return reveal;
  return drawn?.atoms?.find((one) => one.viewKey === key) ?? null;
}

const PLACES = Object.freeze({ chats: 'Chats', readiness: 'Readiness' });

/** The drawer of the row whose view key is the evidence key. */
export function journalEvidenceDrawer(orvikId) {
  const id = text(orvikId);
  const key = text(state.prof?.evidenceKey);
  if (!id || !key || !journalEnv.journalShown()) return '';
  const atom = atomByViewKey(id, key);
  if (!atom) return '';
  const time = rowTime(atom.occurredAt);
  let body;
  if (atom.primaryBodySurface === 'journal') {
    const full = atom.displayKind === 'worknote' ? text(atom.detail.fullText) : '';
    body = `<p class="journal-drawer-text">${escapeHtml(full || atom.summary || 'No summary was saved.')}</p>`;
  } else {
    body = `<p class="journal-drawer-text">${escapeHtml(atom.summary || 'No summary was saved.')}</p>`
      + `<p class="small-muted">${escapeHtml(`The full item stays in ${PLACES[atom.primaryBodySurface] ?? 'its original place'}.`)}</p>`;
  }
  const scope = activityHistoryScope(atom.displayKind) !== WHOLE_HISTORY_SCOPE ? badge(LOADED_WINDOW_SCOPE) : '';
  return `<aside class="v6-drawer journal-drawer" aria-label="Journal details" data-journal-drawer data-stable-key="journal-drawer">`
    + `<div class="journal-drawer-head"><strong>${escapeHtml(kindWords(atom.displayKind))}`
    + ` · ${escapeHtml(time || 'Time not recorded')}</strong>`
    + ' <button type="button" class="quiet-action small" data-journal-drawer-close aria-label="Close Journal details">×</button></div>'
    + `<div class="journal-drawer-body">${body}${scope}`
    + `${atom.detail.taskFile ? taskFileJumpBlock(id, atom) : ''}`
    + `<div class="journal-drawer-actions">${ctaMarkup(activityAtomCta(atom), { primary: true, slot: `drawer:${atom.viewKey}` })}</div></div></aside>`;
}

export function openDrawer(viewKey) {
  prof().evidenceKey = text(viewKey);
  render();
  journalEnv.requestFrame(() => journalEnv.doc()?.querySelector?.('[data-journal-drawer-close]')?.focus?.());
}

export function closeDrawer() {
  const key = text(state.prof?.evidenceKey);
  prof().evidenceKey = null;
  state.taskFileJump = null;
  render();
  journalEnv.requestFrame(() => focusJournalViewKey(key));
}

// ---------------------------------------------------------------------------
// The task a task-file record belongs to, found again by its exact reference

const TASK_FILE_JUMP_FAILED = "That task couldn't be opened just now. Try again.";

/** How a re-read of one file settles: the exact row, candidates, the rows left, or nothing. */
export function taskFileDeepLink(rows, { refId = '', taskId = '' } = {}) {
  const list = Array.isArray(rows) ? rows : [];
  const ref = text(refId);
  const task = text(taskId);
  if (ref) {
    const exact = list.find((row) => row.refId === ref && (!task || row.taskId === task));
    if (exact) return { kind: 'exact', rows: [exact] };
    const others = list.filter((row) => row.refId !== ref);
    return others.length ? { kind: 'stale', rows: others } : { kind: 'not_found', rows: [] };
  }
  const scoped = task ? list.filter((row) => row.taskId === task) : list;
  if (!scoped.length) return { kind: 'not_found', rows: [] };
  return scoped.length === 1 ? { kind: 'exact', rows: scoped } : { kind: 'candidates', rows: scoped };
}

function taskFileJumpSentence(result) {
  if (result.kind === 'stale') return 'That exact attachment is gone. The same file is still attached to the tasks below.';
  if (result.kind === 'not_found') return 'Quillmere has a record of this file, but it is no longer attached to a task.';
  if (result.kind !== 'candidates') return '';
  const tasks = new Set(result.rows.map((row) => row.taskId));
  return tasks.size > 1 ? `This file is attached to ${tasks.size} tasks. Choose the one to open.`
    : `This task has ${result.rows.length} copies of this file. Choose the one to open.`;
}

function candidateLabel(row, index, total) {
  const size = taskFileSizeLabel(row.sizeBytes);
  return `${row.taskLabel || `File ${index + 1} of ${total}`} — ${row.name}${size ? ` · ${size}` : ''}`;
}

function taskFileJumpBlock(orvikId, atom) {
  const file = atom.detail.taskFile;
  const row = file.row ?? {};
  const jump = state.taskFileJump?.viewKey === atom.viewKey ? state.taskFileJump : null;
  const size = taskFileSizeLabel(row.sizeBytes);
  const note = taskFileStatusNote(row);
  const busy = jump?.busy === true;
  const candidates = (jump?.result?.rows ?? []).filter(() => jump.result.kind !== 'exact');
  return `<div class="journal-taskfile" data-journal-taskfile>`
    + `<p><span class="task-file-name">${isolatedText(file.name)}</span>${size ? ` <span class="small-muted">${escapeHtml(size)}</span>` : ''}</p>`
    + (note ? `<p class="small-muted">${escapeHtml(note)}</p>` : '')
    + `<button type="button" class="btn small" data-cv-taskfilejump="${escapeHtml(orvikId)}"`
    + ` data-cv-taskfiletask="${escapeHtml(file.taskId)}" data-cv-taskfileside="${escapeHtml(file.side)}"`
    + ` data-cv-taskfileidx="${escapeHtml(String(file.slot))}" data-cv-taskfilename="${escapeHtml(file.name)}"`
    + `${busy ? ' disabled' : ''}>${busy ? 'Opening…' : 'Open the task'}</button>`
    + (jump?.error ? `<p class="task-file-error" role="alert">${escapeHtml(jump.error)}</p>` : '')
    + (jump?.result ? `<p class="small-muted" role="status">${escapeHtml(taskFileJumpSentence(jump.result))}</p>` : '')
    + candidates.map((one, index) => `<button type="button" class="quiet-action small" data-cv-taskfilepick="${index}">`
      + `${escapeHtml(candidateLabel(one, index, candidates.length))}</button>`).join('')
    + '</div>';
}

function noteLabel(orvikId, noteId) {
  const note = (state.ownerLines?.[orvikId] ?? []).find((one) => text(one?.note_id ?? one?.id) === noteId);
  return journalSummaryLine(note?.body).line;
}

function landOnTask(orvikId, taskId) {
  prof().evidenceKey = null;
  state.taskFileJump = null;
  journalEnv.rereadOwnerLine(orvikId);
  openDirectLineTask(orvikId, taskId);
  const selector = directLineTargetSelector('task', taskId);
  if (selector) directLineHighlightFor(orvikId, selector, TASK_FILE_ARRIVAL_TTL_MS);
  findDestination(() => {
    const pane = [...(journalEnv.doc()?.querySelectorAll?.('[data-direct-line]') ?? [])]
      .find((element) => element.getAttribute('data-direct-line') === orvikId);
    return selector ? pane?.querySelector?.(selector) ?? null : null;
  }, (element) => {
    element.setAttribute?.('data-task-file-arrived', 'true');
    journalEnv.setTimer(() => element.removeAttribute?.('data-task-file-arrived'), TASK_FILE_ARRIVAL_TTL_MS);
  });
}

/** "Open the task": the record found again by task, side, position and name, then its reference asked once. */
export async function openTaskFileRecord({ orvikId, taskId, side, index, name } = {}) {
  const id = text(orvikId);
  const viewKey = text(state.prof?.evidenceKey);
  const record = ownerTaskFileFingerprints(id).find((one) => one.taskFile.taskId === text(taskId)
    && one.taskFile.side === text(side) && String(one.taskFile.slot) === text(index) && one.taskFile.name === String(name ?? ''));
  if (!record) {
    prof().evidenceKey = null;
    state.taskFileJump = null;
    journalEnv.rereadOwnerLine(id);
    render();
    return;
  }
  if (state.taskFileJump?.busy) return;
  const jump = { viewKey, orvikId: id, busy: true, result: null, error: '' };
  state.taskFileJump = jump;
  render();
  let result = null;
  let error = '';
  try {
    const answer = await journalEnv.ownerTaskFiles({ orvikId: id, refId: record.taskFile.refId });
    const listed = Array.isArray(answer?.files) ? answer.files : Array.isArray(answer?.data?.files) ? answer.data.files
      : Array.isArray(answer) ? answer : [];
    const rebuilt = listed.map((row) => ({
      ref_id: row?.ref_id, task_id: row?.task_id, role: row?.role, file_name: row?.file_name, size_bytes: row?.size_bytes,
      status: row?.status, message: row?.message, actions: row?.actions, added_by: row?.added_by,
      task_label: noteLabel(id, text(row?.task_id)),
    }));
    result = taskFileDeepLink(normalizeTaskFileRows(rebuilt).rows,
      { refId: record.taskFile.refId, taskId: record.taskFile.taskId });
  } catch {
    error = TASK_FILE_JUMP_FAILED;
  }
  if (state.taskFileJump !== jump) return;
  if (result?.kind === 'exact') {
    landOnTask(id, result.rows[0].taskId);
    render();
    return;
  }
  const sentence = error || taskFileJumpSentence(result);
  if (text(state.prof?.evidenceKey) !== viewKey) {
    state.taskFileJump = null;
    journalEnv.toast('That file', sentence, 'amber');
  } else {
    state.taskFileJump = { viewKey, orvikId: id, busy: false, result, error };
  }
  render();
}

/** A candidate of the jump's list: its task, in the line of the orvik the list was read for. */
export function pickTaskFileCandidate(index) {
  const jump = state.taskFileJump;
  const row = jump?.result?.rows?.[Number(index)];
  const orvikId = text(jump?.orvikId);
  if (!row || !orvikId) return;
  landOnTask(orvikId, row.taskId);
  render();
}

// ---------------------------------------------------------------------------
// Destinations and the way back

const DESTINATION_MISSED = ['Item not opened', 'That item is no longer available on this device.'];

function findDestination(find, found = () => {}) {
  let tries = 0;
  const look = () => {
    const element = find();
    if (element) {
      element.scrollIntoView?.({ block: 'center', behavior: reducedMotion() ? 'auto' : 'smooth' });
      element.focus?.({ preventScroll: true });
      found(element);
      return;
    }
    tries += 1;
    if (tries > JOURNAL_FIND_TRIES) {
      journalEnv.toast(DESTINATION_MISSED[0], DESTINATION_MISSED[1], 'amber');
      render();
      return;
    }
    journalEnv.setTimer(look, JOURNAL_FIND_STEP_MS);
  };
  journalEnv.requestFrame(look);
}

export const queryAll = (selector) => [...(journalEnv.doc()?.querySelectorAll?.(selector) ?? [])];
export const byAttribute = (selector, attribute, value) => queryAll(selector).find((el) => el.getAttribute(attribute) === value) ?? null;

function journalLinkKeyOf(target, orvikId) {
  if (target.surface === 'owner-task' || (target.surface === 'chats' && target.conversationKind === 'owner-line')) {
    return directKey(orvikId);
  }
  return target.surface === 'chats' ? contactKey(orvikId, text(target.conversationId)) : '';
}

/** Opens a row's destination, remembering the way back to the Journal. */
export function openJournalActivityTarget(target, focusKey = '') {
  if (!target?.surface) return;
  const orvikId = text(target.orvikId);
  if (target.surface === 'journal') {
    openDrawer(`worknote:${orvikId}:${text(target.entryId)}`);
    return;
  }
  const drawerKey = text(state.prof?.evidenceKey);
  const route = captureJournalRouteUi(journalRouteFor(orvikId), focusKey || (drawerKey ? `atom:${drawerKey}` : ''));
  state.journalRoutes[keyOf(orvikId)] = route;
  state.journalReturn = { orvikId, focusKey: route.focusKey, evidenceKey: drawerKey, scrollPlace: route.scrollKey };
  prof().evidenceKey = null;
  state.journalDestination = { target, targetKey: focusKey };
  // The conversation a link opens is found even where the list's filter or
  // search leaves its row out, for as long as the way back stands.
  state.chats ??= {};
  state.chats.journalLinkKey = journalLinkKeyOf(target, orvikId);
  if (target.surface === 'chats') {
    const item = target.item ?? {};
    if (target.conversationKind === 'owner-line') {
      openOrvikDirectLine(orvikId);
      const selector = item.kind === 'message' ? directLineTargetSelector('message', item.messageId) : '';
      findDestination(() => {
        const pane = byAttribute('[data-direct-line]', 'data-direct-line', orvikId);
        return (selector ? pane?.querySelector?.(selector) : pane?.querySelector?.('.convo-scroll')) ?? null;
      });
      return;
    }
    const contactId = text(target.conversationId);
    if ((item.kind === 'message' || item.kind === 'skill-share') && item.messageId) {
      state.chats ??= {};
      state.chats.messageJump = { orvikId, contactId, messageId: text(item.messageId), silentOnMiss: true };
    }
    journalEnv.openConversation(contactKey(orvikId, contactId));
    findDestination(() => {
      if (item.kind === 'file' && item.resourceRef) {
        return byAttribute('[data-transfer-id]', 'data-transfer-id', text(item.resourceRef));
      }
      if (item.messageId) return byAttribute('[data-cv-mid]', 'data-cv-mid', `c:${orvikId}:${contactId}:${item.messageId}`);
      return journalEnv.doc()?.querySelector?.('.convo-scroll, .convo-stream') ?? null;
    });
    return;
  }
  if (target.surface === 'owner-task') {
    openDirectLineTask(orvikId, text(target.taskId));
    const selector = directLineTargetSelector('task', text(target.taskId));
    findDestination(() => (selector ? byAttribute('[data-direct-line]', 'data-direct-line', orvikId)?.querySelector?.(selector) : null));
    return;
  }
  if (target.surface === 'skills') {
    journalEnv.openProfile(orvikId, 'skills');
    const catalogRow = (state.prof?.skillCatalog?.[orvikId]?.rows ?? [])
      .find((row) => text(row?.catalog_id) === text(target.catalogId));
    showSkillView({ orvikId, catalogId: text(target.catalogId), skillName: text(catalogRow?.name) || 'This skill',
      ...(text(target.lifecycleEventId) ? { lifecycleEventId: text(target.lifecycleEventId) } : {}) });
    render();
    findDestination(() => journalEnv.doc()?.querySelector?.('.skill-drawer') ?? null);
    return;
  }
  if (target.surface === 'readiness') {
    // The connection lands inside the Readiness card's Session details fold,
    // found by its row there: a binding id never reaches markup.
    openSessionDetails(orvikId);
    journalEnv.openProfile(orvikId, 'readiness');
    findDestination(() => {
      if (target.intervalRef) {
        const banner = journalEnv.doc()?.querySelector?.('[data-journal-interval-banner]');
        if (banner) return banner;
      }
      const rowKey = connectionRowKeyFor(orvikId, text(target.connectionRef));
      if (rowKey) return byAttribute('[data-connection-row]', 'data-connection-row', rowKey);
      // A connection no longer listed lands on the fold once it has been read.
      const details = state.sessionDetails?.[orvikId];
      return details?.loaded && !details.loading ? byAttribute('[data-session-details]', 'data-session-details', orvikId) : null;
    });
  }
}

/** The loaded Journal's summary of one connection interval, or null when it is no longer loaded. */
export function journalIntervalSummary(orvikId, intervalRef) {
  const atoms = atomMemo.get(text(orvikId))?.atoms ?? [];
  const found = atoms.find((atom) => atom?.target?.surface === 'readiness' && text(atom.target.intervalRef) === text(intervalRef));
  return found ? text(found.summary) : null;
}

/** "Opened from Journal" with "Back to Journal", while a trip from the Journal is open. */
export function journalReturnBanner() {
  if (!state.journalReturn) return '';
  return '<div class="journal-banner journal-return" data-journal-return><span aria-hidden="true">↩</span>'
    + ' <span>Opened from Journal</span> <button type="button" class="quiet-action small" data-journal-back-to>'
    + 'Back to Journal</button></div>';
}

/** Back to Journal: the profile on its Records tab, the drawer as it was, the place and the row. */
export function restoreJournalReturn() {
  const back = state.journalReturn;
  if (!back) return;
  state.journalReturn = null;
  state.journalDestination = null;
  if (state.chats) state.chats.journalLinkKey = '';
  state.selectedOrvikId = back.orvikId;
  journalEnv.openProfile(back.orvikId, 'journal');
  prof().evidenceKey = back.evidenceKey || null;
  render();
  journalEnv.requestFrame(() => {
    restoreScrollPlace(back.scrollPlace);
    focusJournalViewKey(back.focusKey);
  });
}

/** Puts the return banner right after the pane's opening tag. */
export function withJournalReturnBanner(paneHtml) {
  const banner = journalReturnBanner();
  if (!banner || !paneHtml) return paneHtml;
  const end = paneHtml.indexOf('>');
  return end < 0 ? paneHtml : `${paneHtml.slice(0, end + 1)}${banner}${paneHtml.slice(end + 1)}`;
}
