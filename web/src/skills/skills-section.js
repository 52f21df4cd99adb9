// The page's side of importing a skill: the five legs that run the phases of
// desktop_skill_import, the one import controller of the page, the presses
// of the Profile's Skills section, the drawing of its entry, review card and
// sentences, and the admission of a dropped SKILL.md or skill folder.

import { formatBytes, state } from '../core/app-state.js';
import { caughtErrorText, presentError } from '../core/error-presentation.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { desktopSkillImport } from '../core/projection-api.js';
import { openPathPicker, pathPickerAvailable } from '../frame/navigation.js';
import { createSkillImportController } from './skill-import-controller.js';
import {
  attachMenuEnv, attachMenuOpenFor, dismissAttachMenu, dispatchAttachMenu, runAttachMenuAction, SKILL_IMPORT_SETTLED_LINE,
  syncAttachMenuReview,
} from '../conversations/attachment-menu.js';
import { composerHooks } from '../conversations/contact-composer.js';
import { v7MenuItem } from '../conversations/composer-pieces.js';
import { parseConversationKey } from '../conversations/conversation-list-model.js';

const MANIFEST = 'SKILL.md';
const PICK_TITLE = "Choose the skill's SKILL.md";

const hooks = {
  render: () => {},
  loadSkillCatalog: () => {},
  // The share picker, opened on a skill just imported from a conversation.
  openSharePick: () => {},
};

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const inApp = () => typeof (globalThis.window?.QuillmereShell ?? globalThis.QuillmereShell)?.core?.invoke === 'function';
const skillDialogAvailable = () => inApp() || pathPickerAvailable();

/** A command's failure as the controller reads it: its code, its whole text and only a presentable sentence. */
export function skillImportFailure(failure) {
  const own = isObject(failure) && !(failure instanceof Error) ? failure.code : undefined;
  const code = typeof own === 'string' || (typeof own === 'number' && Number.isFinite(own)) ? String(own) : '';
  const message = caughtErrorText(failure);
  return { code, message, user_message: presentError(message, '') };
}

async function rethrowTyped(run) {
  try {
    return await run();
  } catch (failure) {
    throw skillImportFailure(failure);
  }
}

export async function skillImportPick() {
  if (inApp()) {
    let answer;
    try {
      answer = await desktopSkillImport({ orvikId: '', phase: 'pick' });
    } catch {
      return { refusal: 'pick_refused' };
    }
    if (!isObject(answer) || answer.cancelled === true || typeof answer.path !== 'string' || !answer.path) return null;
    return { path: answer.path, is_directory: false };
  }
  if (!pathPickerAvailable()) return { refusal: 'pick_refused' };
  const chosen = await openPathPicker({ title: PICK_TITLE, filters: [{ name: MANIFEST, extensions: ['md'] }] });
  return chosen ? { path: chosen, is_directory: false } : null;
}

export const skillImportInspect = (orvikId, path, kind) =>
  rethrowTyped(() => desktopSkillImport({ orvikId, phase: 'inspect', path, picked: kind === 'folder' ? 'folder' : 'manifest' }));

export function skillImportPreview(orvikId, path, unit) {
  hooks.render();
  return rethrowTyped(() => desktopSkillImport({ orvikId, phase: 'preview', path, picked: unit }));
}

export async function skillImportConfirm(orvikId, previewId) {
  hooks.render();
  const answer = await rethrowTyped(() => desktopSkillImport({ orvikId, phase: 'confirm', previewId }));
  const result = isObject(answer?.result) ? answer.result : null;
  const status = result && typeof result.status === 'string' ? result.status : answer?.status;
  if (typeof status === 'string' && status.trim() === 'included') return answer;
  const filter = (value) => presentError(typeof value === 'string' ? value : '', '');
  const out = isObject(answer) ? { ...answer, message: filter(answer.message) } : { message: '' };
  if (result) out.result = { ...result, message: filter(result.message) };
  return out;
}

export const skillImportDiscard = (orvikId, previewId) => desktopSkillImport({ orvikId, phase: 'discard', previewId });

// One controller for the page, made again when the dialog's availability
// changes, which starts every entry afresh.
let controller = null;
let controllerAvailable = null;
const everStarted = new Set();

export function skillImportController() {
  const available = skillDialogAvailable();
  if (!controller || available !== controllerAvailable) {
    controllerAvailable = available;
    controller = createSkillImportController({
      dialogAvailable: available,
      legs: { pick: skillImportPick, inspect: skillImportInspect, preview: skillImportPreview,
        confirm: skillImportConfirm, discard: skillImportDiscard },
    });
  }
  return controller;
}

function render() {
  hooks.render();
}

// The orvik of the Direct line on screen, else empty.
function directLineOrvikOnScreen() {
  const key = typeof state.chats?.selected === 'string' ? state.chats.selected : '';
  return state.view === 'chats' && key.startsWith('dl:') ? key.slice(3) : '';
}

// The conversation on screen as the paperclip menu names it, when its menu
// is open: chats operations then run inside the menu's fence.
function openMenuOwner(surface) {
  if (surface !== 'chats') return null;
  const owner = attachMenuEnv.selectedOwner();
  return owner && attachMenuOpenFor(owner) ? owner : null;
}

const heldReview = (entry) => (entry?.preview
  ? { previewId: entry.preview.preview_id, name: entry.preview.skill_name } : null);

// How a fenced preview settles the menu: the review now in hand, or none.
function previewSettled(entry) {
  const review = entry?.phase === 'ready' ? heldReview(entry) : null;
  return review ? { result: 'ok', review, previewId: review.previewId } : { result: 'failed' };
}

async function fenced(kind, owner, work, describe) {
  if (!owner) return work();
  const ran = await runAttachMenuAction(kind, owner, work, describe);
  if (ran.error !== undefined) throw ran.error;
  return ran.result;
}

export async function startSkillImport(orvikId, surface = 'profile', drop = null) {
  everStarted.add(orvikId);
  const flow = skillImportController();
  const work = () => (drop ? flow.startFromPath(orvikId, surface, drop.path, drop.kind) : flow.start(orvikId, surface, 'manifest'));
  const running = fenced('preview', openMenuOwner(surface), work, previewSettled);
  render();
  await running.catch(() => {});
  render();
  return flow.snapshot(orvikId);
}

export async function confirmSkillImport(orvikId, surface = 'profile') {
  everStarted.add(orvikId);
  const flow = skillImportController();
  const owner = openMenuOwner(surface);
  if (owner) syncAttachMenuReview(owner, orvikId);
  const running = fenced('confirm', owner, () => flow.confirm(orvikId), (entry) => {
    if (entry?.phase === 'imported') return { result: 'ok', line: SKILL_IMPORT_SETTLED_LINE };
    if (entry?.phase === 'repreview_required') return { result: 'repreview' };
    return { result: 'failed' };
  });
  render();
  await running.catch(() => {});
  const entry = flow.snapshot(orvikId);
  if (entry.phase === 'imported') {
    hooks.loadSkillCatalog(orvikId, true);
    // The owner has read the receipt when the same conversation is still
    // on screen: the menu closes.
    const now = attachMenuEnv.selectedOwner();
    if (owner && entry.catalog_id && now && attachMenuOpenFor(owner) && now.conversationKey === owner.conversationKey
      && now.orvikId === owner.orvikId) {
      dispatchAttachMenu({ type: 'acknowledge' });
      dismissAttachMenu({ type: 'escape' });
      // What was imported in a conversation is offered to share there, the
      // contact of a contact's conversation ticked; nothing is sent yet.
      const parsed = parseConversationKey(owner.conversationKey);
      const name = typeof entry.preview?.skill_name === 'string' ? entry.preview.skill_name.trim() : '';
      hooks.openSharePick({ kind: 'skill', name: name || 'Imported skill', catalogId: entry.catalog_id, identity: orvikId,
        imported: true, ...(parsed.kind === 'contact' ? { initialContactId: parsed.contactId } : {}) });
    }
  }
  render();
  return entry;
}

export async function setSkillImportScope(orvikId, unit) {
  const flow = skillImportController();
  const owner = openMenuOwner(flow.snapshot(orvikId).surface);
  // The menu lets go of the review of the old unit and holds itself open
  // while the new one is read, as for the first preview.
  if (owner) dispatchAttachMenu({ type: 'cancel' });
  const running = fenced('preview', owner, () => flow.setScope(orvikId, unit), previewSettled);
  render();
  await running.catch(() => {});
  render();
  return flow.snapshot(orvikId);
}

export function cancelSkillImport(orvikId, surface = 'profile') {
  skillImportController().cancel(orvikId);
  // The menu's own copy of the review goes with it.
  if (openMenuOwner(surface)) dispatchAttachMenu({ type: 'cancel' });
  render();
}

/**
 * Cancels every chats import that ended in a refusal without a review, or
 * that needs a new review; Profile entries are never swept. Runs when the
 * paperclip opens or closes the menu and whenever a conversation is chosen.
 */
export function clearSkillImportRefusals() {
  const flow = skillImportController();
  let swept = false;
  for (const orvikId of everStarted) {
    const entry = flow.snapshot(orvikId);
    if (entry.surface !== 'chats') continue;
    if ((entry.phase === 'error' && !entry.preview) || entry.phase === 'repreview_required') {
      flow.cancel(orvikId);
      swept = true;
    }
  }
  return swept;
}

/**
 * A window drop offered to the import: taken only when exactly one SKILL.md
 * or one folder was dropped. A folder that holds no skill is handed back
 * (false) when the caller may fall back to ordinary files.
 */
export async function admitSkillDrop({ orvikId, paths, surface = 'chats', fallback = false } = {}) {
  const list = Array.isArray(paths) ? paths : [];
  if (list.length !== 1 || !isObject(list[0])) return false;
  const { kind, path, name } = list[0];
  if (typeof path !== 'string' || !path) return false;
  const isFolder = kind === 'os_directory';
  if (!isFolder && !(kind === 'os_file' && name === MANIFEST)) return false;
  // On the conversation of this orvik the menu opens to hold the review.
  let openedMenu = false;
  const owner = surface === 'chats' ? attachMenuEnv.selectedOwner() : null;
  if (owner && owner.orvikId === orvikId && !attachMenuOpenFor(owner)) {
    openedMenu = dispatchAttachMenu({ type: 'open', ...owner }).opened;
  }
  const entry = await startSkillImport(orvikId, surface, { path, kind: isFolder ? 'folder' : 'manifest' });
  if (fallback && isFolder && entry.outcome === 'empty_folder' && !entry.preview) {
    cancelSkillImport(orvikId, surface);
    if (openedMenu) dismissAttachMenu({ type: 'escape' });
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Drawing

export const fileCountLabel = (count) => (count === 1 ? '1 file' : `${count ?? 0} files`);

function skillImportScopeMarkup(orvikId, choice, confirming) {
  const others = Math.max(0, choice.files.length - 1);
  const folder = escapeHtml(choice.folderName);
  const lead = choice.complete
    ? `This SKILL.md is in the folder “${folder}” with ${others} other ${others === 1 ? 'file' : 'files'}.`
    : `This SKILL.md is in the folder “${folder}” with more than ${others} other files — not all of them are listed.`;
  const id = escapeHtml(orvikId);
  const radio = (value, label, disabled, extra = '') => `<label class="skill-import-scope-option">`
    + `<input type="radio" name="skill-import-scope-${id}" value="${value}" data-skill-import-scope="${id}"`
    + `${choice.selected === value ? ' checked' : ''}${disabled ? ' disabled' : ''}> ${label}${extra}</label>`;
  const reason = choice.folderAllowed ? '' : ` <em>${escapeHtml(choice.reason)}</em>`;
  const files = choice.files.map((row) => `<li><span>${escapeHtml(row.path)}</span>`
    + `${row.size_bytes === null ? '' : ` <span class="small-muted">${escapeHtml(formatBytes(row.size_bytes))}</span>`}</li>`).join('');
  return `<p class="small-muted">${lead}</p>`
    + `<fieldset class="skill-import-scope"><legend>What to import</legend>`
    + radio('folder', 'Import the whole skill folder', confirming || !choice.folderAllowed, reason)
    + radio('manifest_only', 'Only SKILL.md', confirming)
    + `</fieldset><ul class="skill-import-files" aria-label="Files in ${folder}">${files}</ul>`;
}

export function skillImportCardBody(orvikId, view) {
  const card = view.card;
  const name = card.name || 'Selected skill';
  const where = card.pickedPath || card.canonicalPath;
  let contents = '';
  if (card.contentsKnown) contents = `<p class="small-muted">${escapeHtml(`${fileCountLabel(card.fileCount)} · ${formatBytes(card.contentBytes)}`)}</p>`;
  else if (card.reading) contents = '<p class="small-muted" role="status">Reading the skill…</p>';
  return `<p class="skill-import-name"><strong>${escapeHtml(name)}</strong></p>`
    + (where ? `<p class="small-muted skill-import-path">${escapeHtml(where)}</p>` : '')
    + (card.scopeChoice ? skillImportScopeMarkup(orvikId, card.scopeChoice, view.confirming) : '')
    + contents
    + (view.errorLine ? `<p class="projection-alert compact-alert" role="alert">${escapeHtml(view.errorLine)}</p>` : '');
}

export const skillImportConfirmDisabled = (view) => view.confirming || !!view.card?.reading || !view.card?.previewId;

export function skillImportConfirmLabel(view) {
  if (view.confirming) return 'Importing…';
  return view.phase === 'error' ? 'Try import again' : 'Confirm import';
}

function catalogEntry(orvikId) {
  return state.prof?.skillCatalog?.[orvikId] ?? null;
}

/** The Skills section's import rows for a Profile row: { hint, summary, body }. */
function importViewFor(orvikId, name) {
  const catalog = catalogEntry(orvikId);
  const rows = Array.isArray(catalog?.rows) ? catalog.rows : [];
  return { catalog, rows, view: skillImportController().view(orvikId, { displayName: name, catalogRows: rows }) };
}

function rosterName(orvikId) {
  const roster = Array.isArray(state.projection?.roster) ? state.projection.roster : [];
  const row = roster.find((candidate) => candidate?.orvik_id === orvikId);
  return row?.codename || row?.display_name || orvikId;
}

function reviewCardMarkup(orvikId, view, attribute) {
  const id = escapeHtml(orvikId);
  return `<div class="skill-import-card" data-skill-import-card="${id}">${skillImportCardBody(orvikId, view)}`
    + `<div class="skill-import-actions"><button type="button" class="primary-action" data-cv-${attribute}-skill-confirm="${id}"`
    + `${skillImportConfirmDisabled(view) ? ' disabled' : ''}>${escapeHtml(skillImportConfirmLabel(view))}</button>`
    + ` <button type="button" class="quiet-action" data-cv-${attribute}-skill-cancel="${id}"${view.confirming ? ' disabled' : ''}>Cancel</button>`
    + '</div></div>';
}

// The Direct line's reviewed card, held inside its paperclip menu.
function directReviewMarkup(orvikId, view) {
  const id = escapeHtml(orvikId);
  return `<div class="attach-review" data-direct-skill-preview="${id}">${skillImportCardBody(orvikId, view)}`
    + `<div class="skill-import-actions"><button type="button" class="btn btn-primary btn-sm" data-cv-direct-skill-confirm="${id}"`
    + `${skillImportConfirmDisabled(view) ? ' disabled' : ''}>${escapeHtml(skillImportConfirmLabel(view))}</button>`
    + ` <button type="button" class="quiet-action" data-cv-direct-skill-cancel="${id}"${view.confirming ? ' disabled' : ''}>Cancel</button>`
    + '</div></div>';
}

/**
 * The import's part of a conversation's paperclip menu: the import row,
 * then the review card, or the chats refusal under the row when no card is
 * shown. `direct` marks the orvik's own Direct line, whose rows are menu
 * entries of the task composer.
 */
export function skillImportMenuSection(orvikId, { direct = false } = {}) {
  const { view } = importViewFor(orvikId, rosterName(orvikId));
  const id = escapeHtml(orvikId);
  let html = '';
  if (view.action.shown) {
    const marker = direct ? 'data-cv-direct-skill-pick' : 'data-cv-attach-skill-import';
    html += v7MenuItem('skill', view.action.label, '', `${marker}="${id}"${view.action.enabled ? '' : ' disabled'}`);
  }
  const cardShown = view.card && view.phase !== 'imported';
  if (cardShown) html += direct ? directReviewMarkup(orvikId, view) : reviewCardMarkup(orvikId, view, 'direct');
  else if (view.errorLine && view.surface === 'chats') {
    html += `<p class="projection-alert compact-alert" role="alert"${direct ? ' data-direct-skill-import-error' : ''}>`
      + `${escapeHtml(view.errorLine)}</p>`;
  }
  return html;
}

/** The Direct line composer's hint while the menu is closed: an attachment error first, else the import's chats refusal. */
export function skillImportComposerHint(orvikId, attachmentError = '') {
  if (attachmentError) return attachmentError;
  const { view } = importViewFor(orvikId, rosterName(orvikId));
  const cardShown = view.card && view.phase !== 'imported';
  return !cardShown && view.surface === 'chats' ? view.errorLine : '';
}

export function profSkillImportSection(row) {
  const orvikId = row.orvik_id;
  hooks.loadSkillCatalog(orvikId, false);
  const name = row.codename || row.display_name || orvikId;
  const { catalog, rows, view } = importViewFor(orvikId, name);
  const id = escapeHtml(orvikId);
  const catalogRead = !!catalog?.loaded && !catalog?.error;
  let body = '<div class="skill-import">';
  if (view.action.shown) {
    body += `<div class="skill-import-entry"><button type="button" class="quiet-action small" data-cv-prof-skill-import="${id}"`
      + `${view.action.enabled ? '' : ' disabled'}>${escapeHtml(view.action.label)}</button>`
      + (catalogRead && view.educationLine ? ` <span class="small-muted">${escapeHtml(view.educationLine)}</span>` : '')
      + '</div>';
  } else if (view.setupNote) {
    body += `<p class="small-muted">${escapeHtml(view.setupNote)}</p>`;
  }
  const cardShown = view.card && view.phase !== 'imported';
  if (cardShown) body += reviewCardMarkup(orvikId, view, 'prof');
  if (view.resultLine) {
    body += `<p class="skill-import-result" role="status">${escapeHtml(view.resultLine)}</p>`;
  } else if (!cardShown && view.errorLine && view.surface === 'profile') {
    body += `<p class="projection-alert compact-alert" role="alert">${escapeHtml(view.errorLine)}</p>`;
  }
  body += '</div>';
  const count = rows.length;
  return {
    hint: `what ${isolatedText(name)} can do`,
    summary: escapeHtml(catalogRead ? `${count} ${count === 1 ? 'skill' : 'skills'}` : ''),
    body,
    // The whole card takes a dropped skill, but only while the import is
    // offered: without the import action a drop would start what no button can.
    card: (inner) => (view.action.shown ? `<div class="skill-drop-zone" data-skill-drop-zone="${id}">${inner}</div>` : inner),
  };
}

/** Registers the import's presses; called once at start. */
export function installSkillImport({ dispatchHooks, render: repaint, loadSkillCatalog, chatsEnv, openSharePick } = {}) {
  if (typeof repaint === 'function') hooks.render = repaint;
  if (typeof openSharePick === 'function') hooks.openSharePick = openSharePick;
  // Choosing a conversation sweeps the chats refusals.
  chatsEnv?.selectionListeners?.push(() => { clearSkillImportRefusals(); });
  if (typeof loadSkillCatalog === 'function') hooks.loadSkillCatalog = loadSkillCatalog;
  // The import's rows and reviewed card in a conversation's paperclip menu.
  composerHooks.skillImport = (orvikId) => skillImportMenuSection(orvikId);
  attachMenuEnv.reviewedPreview = (orvikId) => heldReview(skillImportController().snapshot(orvikId));
  attachMenuEnv.closers.push(() => { clearSkillImportRefusals(); });
  const valueOf = (element, name) => element.getAttribute(name) ?? '';
  dispatchHooks?.conversationCases.push(
    { selector: '[data-cv-prof-skill-import]', handle: (element) => startSkillImport(valueOf(element, 'data-cv-prof-skill-import'), 'profile') },
    { selector: '[data-cv-prof-skill-confirm]', handle: (element) => confirmSkillImport(valueOf(element, 'data-cv-prof-skill-confirm'), 'profile') },
    { selector: '[data-cv-prof-skill-cancel]', handle: (element) => cancelSkillImport(valueOf(element, 'data-cv-prof-skill-cancel')) },
    { selector: '[data-cv-direct-skill-pick]', handle: (element) => {
      const orvikId = valueOf(element, 'data-cv-direct-skill-pick') || directLineOrvikOnScreen();
      return orvikId ? startSkillImport(orvikId, 'chats') : undefined;
    } },
    { selector: '[data-cv-attach-skill-import]', handle: (element) => startSkillImport(valueOf(element, 'data-cv-attach-skill-import'), 'chats') },
    { selector: '[data-cv-direct-skill-confirm]', handle: (element) => confirmSkillImport(valueOf(element, 'data-cv-direct-skill-confirm'), 'chats') },
    { selector: '[data-cv-direct-skill-cancel]', handle: (element) => cancelSkillImport(valueOf(element, 'data-cv-direct-skill-cancel'), 'chats') },
    { selector: '[data-skill-import-scope]', handle: (element) => {
      if (element.disabled) return undefined;
      return setSkillImportScope(valueOf(element, 'data-skill-import-scope'), element.value);
    } },
  );
}
