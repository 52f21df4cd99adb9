// The two small editors of an orvik's Profile header: the inline rename of
// its name and the "Change letters" editor of its identity mark. Neither
// judges the text beyond emptiness; the daemon's refusal sentence is what
// the owner reads. Presses act on the orvik named by the pressed element.

import { state, bots } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { presentError } from '../core/error-presentation.js';
import { showToast } from '../frame/navigation.js';
import { orvikMarkName, savedOrvikIconLetters } from '../frame/orvik-identity-icon.js';
import {
  lettersFocusName, profileIconLettersInitialDraft, profileIconLettersMarkup, profileIconLettersSaveAction,
} from './icon-letters-editor.js';

const hooks = { render: () => {}, store: null, requestFrame: (fn) => (globalThis.requestAnimationFrame ?? setTimeout)(fn) };
const render = () => hooks.render();
const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const rowById = (orvikId) => bots().find((row) => row.orvik_id === orvikId) ?? null;
const doc = () => globalThis.document;
const marked = (name, value) => Array.from(doc()?.querySelectorAll(`[${name}]`) ?? [])
  .find((el) => el.getAttribute(name) === value) ?? null;

function focusSelected(name, value) {
  hooks.requestFrame(() => {
    const field = marked(name, value);
    field?.focus?.();
    field?.select?.();
  });
}

// ---------------------------------------------------------------------------
// Rename

// The page's own bound on a name's length; the daemon checks the name again.
export const ORVIK_NAME_MAX_CHARS = 48;

export const isRenaming = (row) => Boolean(row?.orvik_id) && state.orvikRenaming === row.orvik_id;

/** The typed name kept for this orvik, else its saved name. */
export function orvikNameDraft(row) {
  const drafts = state.orvikNameDrafts ?? {};
  if (row?.orvik_id && Object.hasOwn(drafts, row.orvik_id)) return String(drafts[row.orvik_id] ?? '');
  return trimmed(row?.display_name) || trimmed(row?.codename) || String(row?.orvik_id ?? '');
}

const renameSaveDisabled = (draft) => state.orvikRenamePending === true || !String(draft ?? '').trim();

/**
 * The header's name row: the heading with its pencil, or the open editor.
 * The pencil and the editor's controls share one focus name, so the focus
 * goes from either to the other as the row is drawn anew.
 */
export function renameRowMarkup(row, heading) {
  const id = escapeHtml(row.orvik_id);
  const keep = ` data-keep-focus="orvik-rename:${id}"`;
  if (!isRenaming(row)) {
    return `<h1 class="prof-name">${escapeHtml(heading)}</h1>`
      + `<button type="button" class="quiet-action compact" data-orvik-rename-open="${id}" title="Rename"`
      + ` aria-label="Rename"${keep}>✎</button>`;
  }
  const draft = orvikNameDraft(row);
  const pending = state.orvikRenamePending === true;
  return `<input class="prof-name-input" data-orvik-rename-input="${id}" aria-label="Name for this ORvik"`
    + ` maxlength="${ORVIK_NAME_MAX_CHARS}"`
    + ` value="${escapeHtml(draft)}"${keep}>`
    + `<button type="button" class="primary-action" data-orvik-rename-save="${id}"`
    + `${renameSaveDisabled(draft) ? ' disabled' : ''}${keep}>${pending ? 'Saving' : 'Save'}</button>`
    + `<button type="button" class="quiet-action" data-orvik-rename-cancel="${id}"${keep}>Cancel</button>`;
}

export function openRename(orvikId) {
  const row = rowById(orvikId);
  if (!row) return;
  state.orvikRenaming = row.orvik_id;
  state.orvikNameDrafts = { ...state.orvikNameDrafts,
    [row.orvik_id]: trimmed(row.display_name) || trimmed(row.codename) || row.orvik_id };
  render();
  focusSelected('data-orvik-rename-input', row.orvik_id);
}

function dropNameDraft(orvikId) {
  const drafts = { ...state.orvikNameDrafts };
  delete drafts[orvikId];
  state.orvikNameDrafts = drafts;
}

export function cancelRename(orvikId) {
  if (state.orvikRenaming !== orvikId) return;
  state.orvikRenaming = '';
  dropNameDraft(orvikId);
  render();
}

/** Typing keeps the draft and sets Save in place: a repaint would lose the caret. */
export function renameInput(target) {
  const id = target.getAttribute('data-orvik-rename-input') ?? '';
  if (!id) return;
  state.orvikNameDrafts = { ...state.orvikNameDrafts, [id]: target.value };
  const save = marked('data-orvik-rename-save', id);
  if (save) save.disabled = renameSaveDisabled(target.value);
}

export async function saveRename(orvikId) {
  if (state.orvikRenamePending === true || !hooks.store || !rowById(orvikId)) return;
  const name = orvikNameDraft(rowById(orvikId)).trim();
  if (!name) {
    showToast('Nothing to save', 'Type a name before saving.', 'amber');
    render();
    return;
  }
  state.orvikRenamePending = true;
  render();
  try {
    const answer = await hooks.store.renameOrvik(orvikId, name);
    if (answer) {
      dropNameDraft(orvikId);
      if (state.orvikRenaming === orvikId) state.orvikRenaming = '';
      const saved = trimmed(answer.display_name) || name;
      showToast('Name saved', `This ORvik is now ${saved}. Its Quillmere ID and conversations are unchanged.`, 'green');
    } else {
      showToast('Not saved', presentError(hooks.store.getActionError?.() ?? '', '')
        || 'That name could not be saved. Your text is kept — try again.', 'danger');
    }
  } finally {
    state.orvikRenamePending = false;
    render();
  }
}

// ---------------------------------------------------------------------------
// Icon letters

const letters = () => state.iconLetters ?? {};

/**
 * The "Change letters" link under the face; hidden while the editor is open.
 * Its spoken name says whose icon it changes.
 * The link and the editor's controls share one focus name, so closing the
 * editor, by any way, gives the focus back to the link.
 */
export function changeLettersLinkMarkup(row) {
  if (letters().orvikId === row.orvik_id) return '';
  const name = trimmed(row.codename) || row.orvik_id;
  return `<button type="button" class="link-action" data-icon-letters-open="${escapeHtml(row.orvik_id)}"`
    + ` data-keep-focus="${escapeHtml(lettersFocusName(row.orvik_id))}"`
    + ` aria-label="${escapeHtml(`Change the letters on ${name}'s icon`)}">Change letters</button>`;
}

/** Below the header: the open editor, or at rest only the look-alike hint. */
export function lettersEditorMarkup(row) {
  const s = letters();
  const editing = s.orvikId === row.orvik_id;
  return profileIconLettersMarkup(row, editing, editing ? s.draft : '', s.pending === true, editing ? s.error : '',
    bots(), savedOrvikIconLetters(row.orvik_id));
}

export function openLetters(orvikId) {
  const row = rowById(orvikId);
  if (!row || letters().pending) return;
  state.iconLetters = { orvikId: row.orvik_id, draft: profileIconLettersInitialDraft(row), pending: false, error: '' };
  render();
  focusSelected('data-icon-letters-input', row.orvik_id);
}

export function cancelLetters() {
  if (letters().pending) return;
  state.iconLetters = { orvikId: '', draft: '', pending: false, error: '' };
  render();
}

/** Typing keeps the draft and repaints so the preview follows; not mid-composition. */
export function lettersInput(target, event) {
  const id = target.getAttribute('data-icon-letters-input') ?? '';
  if (!id || letters().orvikId !== id) return;
  state.iconLetters = { ...letters(), draft: target.value, error: '' };
  if (event?.isComposing !== true) render();
}

async function sendLetters(orvikId, chosen) {
  const row = rowById(orvikId);
  if (!row || letters().pending || !hooks.store) return;
  state.iconLetters = { ...letters(), pending: true, error: '' };
  render();
  try {
    const answer = await hooks.store.setOrvikIconLetters(orvikId, chosen);
    const name = trimmed(row.codename) || orvikId;
    if (answer) {
      state.iconLetters = { orvikId: '', draft: '', pending: false, error: '' };
      if (typeof answer.icon_letters === 'string') {
        showToast('Icon letters saved', `${name} now shows ${answer.icon_letters} on its icon.`, 'green');
      } else {
        showToast('Icon letters reset', `${name} shows the first three letters of its name again.`, 'green');
      }
    } else {
      const error = presentError(hooks.store.getActionError?.() ?? '', '')
        || 'Those letters could not be saved. Your text is kept — try again.';
      // The sentence stands in the editor, not also in the page's banner.
      hooks.store.clearActionError?.();
      state.iconLetters = { ...letters(), error };
    }
  } finally {
    state.iconLetters = { ...letters(), pending: false };
    render();
  }
}

export function saveLetters(orvikId) {
  const row = rowById(orvikId);
  if (!row || letters().orvikId !== orvikId) return undefined;
  // Save compares with what the face shows, drawn from the trusted name alone.
  const decision = profileIconLettersSaveAction(orvikMarkName(row), letters().draft, savedOrvikIconLetters(orvikId));
  if (decision.action === 'none') return undefined;
  // Sent as typed: the command and the daemon put it in normal form.
  return sendLetters(orvikId, decision.action === 'save' ? letters().draft : null);
}

export const resetLetters = (orvikId) => sendLetters(orvikId, null);

// ---------------------------------------------------------------------------

const attr = (name) => (element) => element.getAttribute(name) ?? '';

// Enter on an emptied name field still presses Save, whose disabled button
// the shared editor keys leave alone: the owner hears why nothing was sent.
function emptyRenameEnter(event) {
  const field = event.target?.closest?.('[data-orvik-rename-input]');
  if (!field || event.key !== 'Enter' || event.repeat || event.isComposing) return;
  if (field.value.trim() || state.orvikRenamePending === true) return;
  saveRename(field.getAttribute('data-orvik-rename-input') ?? '');
}

/** Registers the presses and the typing of both editors; called once at start. */
export function installOrvikNameEditors({ dispatchHooks, keyboardHooks, render: repaint, store, requestFrame,
  doc: target = globalThis.document } = {}) {
  target?.addEventListener?.('keydown', emptyRenameEnter);
  if (typeof repaint === 'function') hooks.render = repaint;
  if (store) hooks.store = store;
  if (typeof requestFrame === 'function') hooks.requestFrame = requestFrame;
  const cases = [
    ['data-orvik-rename-open', openRename], ['data-orvik-rename-cancel', cancelRename],
    ['data-orvik-rename-save', (id) => { saveRename(id); }],
    ['data-icon-letters-open', openLetters], ['data-icon-letters-cancel', () => cancelLetters()],
    ['data-icon-letters-save', (id) => { saveLetters(id); }], ['data-icon-letters-reset', (id) => { resetLetters(id); }],
  ];
  dispatchHooks?.featureCases.push(...cases.map(([name, act]) => ({ selector: `[${name}]`,
    handle: (element) => act(attr(name)(element)) })));
  keyboardHooks?.inputFields.push(
    { match: (target) => target.matches?.('[data-orvik-rename-input]'), handle: (target) => renameInput(target) },
    { match: (target) => target.matches?.('[data-icon-letters-input]'), handle: (target, event) => lettersInput(target, event) },
  );
}
