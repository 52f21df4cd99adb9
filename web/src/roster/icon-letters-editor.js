// The icon letters field of the Profile header and of the New orvik screen:
// a draft shown the way it would be saved, in the mark itself, with a hint
// when another orvik would look the same. What may be saved is the daemon's
// to judge; this module only decides what Save would send.

import { escapeHtml } from '../core/markup.js';
import {
  firstThreeNameGraphemes, orvikIconLookAlikes, orvikIconLookAlikeSentence, orvikMarkName, previewOrvikIconLetters,
  renderOrvikIdentityIcon, savedOrvikIconLetters,
} from '../frame/orvik-identity-icon.js';

export const ICON_LETTERS_HELP_CREATE = '1 to 3 letters or numbers. The color comes from the name.';
export const ICON_LETTERS_HELP_PROFILE = '1 to 3 letters or numbers. The color stays as it is.';
export const ICON_LETTERS_MAX_INPUT = 12;

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');
const FIELD_SETTINGS = `maxlength="${ICON_LETTERS_MAX_INPUT}" autocomplete="off" spellcheck="false"`
  + ' autocapitalize="characters"';

export function iconLettersPreviewMarkup(id, name, letters) {
  const orvikId = trimmed(id);
  const shown = trimmed(name);
  if (!orvikId || !shown) return '';
  const draft = previewOrvikIconLetters(letters);
  const mark = (size, visible) => renderOrvikIdentityIcon({ kind: 'orvik', id: orvikId, name: shown, size,
    nameAlreadyVisible: visible, ...(draft ? { letters: draft } : {}) });
  return `<div class="icon-letters-preview">${mark(64, true)}${mark(34, false)}</div>`;
}

function lookAlikeHint(id, name, letters, roster) {
  const sentence = orvikIconLookAlikeSentence(orvikIconLookAlikes({ id, name, letters }, roster));
  return sentence ? `<p class="small-muted icon-letters-hint" role="status">${escapeHtml(sentence)}</p>` : '';
}

export function createIconLettersToSave(name, draft, edited) {
  if (!edited) return '';
  const chosen = previewOrvikIconLetters(draft);
  return chosen === firstThreeNameGraphemes(name) ? '' : chosen;
}

export function createIconLettersFieldMarkup(id, name, draft, edited, roster) {
  const value = edited ? String(draft ?? '') : firstThreeNameGraphemes(name);
  const known = trimmed(id) && trimmed(name);
  const preview = known ? iconLettersPreviewMarkup(id, name, value) : '<div class="icon-letters-preview is-empty"></div>';
  return '<div class="icon-letters-field"><label for="recruit-icon-letters">Icon letters</label>'
    + `<input id="recruit-icon-letters" data-recruit-icon-letters placeholder="ABC" ${FIELD_SETTINGS}`
    + ` value="${escapeHtml(value)}">`
    + `<p class="small-muted">${escapeHtml(ICON_LETTERS_HELP_CREATE)}</p>${preview}`
    + (known ? lookAlikeHint(id, name, value, roster) : '') + '</div>';
}

export function profileIconLettersSaveAction(name, draft, saved) {
  const chosen = previewOrvikIconLetters(draft);
  if (!chosen) return { action: 'none' };
  const nameLetters = firstThreeNameGraphemes(name);
  const savedLetters = trimmed(saved);
  if (chosen === (savedLetters || nameLetters)) return { action: 'none' };
  if (chosen === nameLetters) return { action: 'clear' };
  return { action: 'save', letters: chosen };
}

// The letters the face shows now: a nameless orvik's face shows none.
export function profileIconLettersInitialDraft(row) {
  const name = orvikMarkName(row);
  return name ? savedOrvikIconLetters(row?.orvik_id) || firstThreeNameGraphemes(name) : '';
}

/** The focus name the "Change letters" link shares with the editor it opens. */
export const lettersFocusName = (orvikId) => `orvik-letters:${orvikId}`;

export function profileIconLettersMarkup(row, editing, draft, pending, error, roster, saved) {
  const id = trimmed(row?.orvik_id);
  if (!id) return '';
  const name = trimmed(row?.codename) || id;
  // The preview and the hint are of the mark, whose letters never come from the id the shown name may be.
  const markName = orvikMarkName(row);
  if (!editing) return lookAlikeHint(id, markName, '', roster);
  const decision = profileIconLettersSaveAction(markName, draft, saved);
  const busy = pending ? ' disabled' : '';
  const keep = ` data-keep-focus="${escapeHtml(lettersFocusName(id))}"`;
  return `<section class="icon-letters-editor" aria-label="${escapeHtml(`Icon letters for ${name}`)}"`
    + ` data-icon-letters-editor="${escapeHtml(id)}"><label for="orvik-icon-letters-input">Icon letters</label>`
    + `<input id="orvik-icon-letters-input" data-icon-letters-input="${escapeHtml(id)}" ${FIELD_SETTINGS}`
    + ` value="${escapeHtml(draft ?? '')}"${keep}>`
    + `<p class="small-muted">${escapeHtml(ICON_LETTERS_HELP_PROFILE)}</p>${iconLettersPreviewMarkup(id, markName, draft)}`
    + lookAlikeHint(id, markName, draft, roster)
    + (error ? `<p class="governance-error" role="alert">${escapeHtml(error)}</p>` : '')
    + '<div class="icon-letters-actions">'
    + `<button type="button" class="primary-action" data-icon-letters-save="${escapeHtml(id)}"`
    + `${pending || decision.action === 'none' ? ' disabled' : ''}${keep}>${pending ? 'Saving' : 'Save'}</button>`
    + (trimmed(saved) ? `<button type="button" class="quiet-action" data-icon-letters-reset="${escapeHtml(id)}"${busy}${keep}>`
      + 'Use the name\'s first three</button>' : '')
    + `<button type="button" class="quiet-action" data-icon-letters-cancel="${escapeHtml(id)}"${busy}${keep}>Cancel</button>`
    + '</div></section>';
}
