// The inline editor of one role card section on an orvik's Profile: Edit
// fills a box with the section's current text, Reset puts the role
// template's text back in the box, Save writes the one section through the
// role card patch, Cancel drops the draft. One section per orvik is open;
// one save runs at a time for the whole page.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { T } from '../core/vocab.js';
import { presentError } from '../core/error-presentation.js';
import { showToast } from '../frame/navigation.js';
import { roleCardResetOption } from './recruitment-model.js';

export const CARD_PATCH_UI_FIELDS = Object.freeze(['role', 'ways', 'boundaries']);
const DEFAULT_CAP = 600;

// A saved card is read again with the rest of the field office, which the
// page's wiring hands in: loadFieldOffice(orvikId, force).
const hooks = { render: () => {}, store: null, requestFrame: (fn) => (globalThis.requestAnimationFrame ?? setTimeout)(fn),
  loadFieldOffice: () => {} };
const render = () => hooks.render();

export const cardDraftKey = (orvikId, section) => `${orvikId}::${section}`;

export function cardEditingSection(row) {
  const id = row?.orvik_id;
  return id ? String(state.cardEditingByOrvik?.[id] ?? '') : '';
}

export function cardDraftFor(row, section) {
  if (!row?.orvik_id || !section) return '';
  return String(state.cardDrafts?.[cardDraftKey(row.orvik_id, section)] ?? '');
}

export function profRoleCardReset(row, section) {
  const name = String(row?.display_name || row?.codename || '');
  return roleCardResetOption(state.recruitment?.catalog ?? null, row?.template_origin, section, name);
}

const saveDisabled = (draft) => state.cardSavePending === true || !String(draft ?? '').trim();

/** The heading line's right side and the body of one section of the role card. */
export function cardSectionEditor(row, field, editable, readOnlyBody) {
  const key = String(field?.key ?? '');
  if (!editable || !CARD_PATCH_UI_FIELDS.includes(key)) return { actions: '', body: readOnlyBody };
  if (cardEditingSection(row) !== key) {
    return { actions: ` <button type="button" class="quiet-action" data-card-edit="${escapeHtml(key)}">Edit</button>`,
      body: readOnlyBody };
  }
  const draft = cardDraftFor(row, key);
  const reset = profRoleCardReset(row, key);
  const pending = state.cardSavePending === true;
  const cap = Number(field.cap) > 0 ? Number(field.cap) : DEFAULT_CAP;
  const actions = ` <button type="button" class="primary-action" data-action="card-edit-save" data-card-edit-save="${escapeHtml(key)}"`
    + `${saveDisabled(draft) ? ' disabled' : ''}>${pending ? 'Saving' : 'Save'}</button>`
    + (reset?.state === 'ready' ? `<button type="button" class="quiet-action" data-card-edit-reset="${escapeHtml(key)}"`
      + ` title="${escapeHtml(`Puts the ${reset.templateLabel} suggestion back in the box`)}">Reset</button>` : '')
    + `<button type="button" class="quiet-action" data-card-edit-cancel="${escapeHtml(key)}">Cancel</button>`;
  const body = `<textarea class="prof-card-input" data-card-edit-input="${escapeHtml(key)}" maxlength="${cap}"`
    + ` aria-label="${escapeHtml(field.label ?? key)}">${escapeHtml(draft)}</textarea>`
    + (reset?.state === 'unreadable' ? `<p class="small-muted faint">${escapeHtml(reset.notice)}</p>` : '');
  return { actions, body };
}

function focusBox(key) {
  hooks.requestFrame(() => Array.from(globalThis.document?.querySelectorAll('[data-card-edit-input]') ?? [])
    .find((el) => el.getAttribute('data-card-edit-input') === key)?.focus());
}

function currentBody(orvikId, key) {
  const sections = state.fieldOffices?.[orvikId]?.dossier_sections;
  const found = Array.isArray(sections) ? sections.find((section) => section?.key === key) : null;
  return typeof found?.body === 'string' ? found.body : '';
}

export function openCardEdit(row, key) {
  if (!row?.orvik_id || !CARD_PATCH_UI_FIELDS.includes(key)) return;
  state.cardEditingByOrvik = { ...state.cardEditingByOrvik, [row.orvik_id]: key };
  state.cardDrafts = { ...state.cardDrafts, [cardDraftKey(row.orvik_id, key)]: currentBody(row.orvik_id, key) };
  render();
  focusBox(key);
}

export function resetCardEdit(row, key) {
  const option = profRoleCardReset(row, key);
  if (option?.state !== 'ready') return;
  state.cardDrafts = { ...state.cardDrafts, [cardDraftKey(row.orvik_id, key)]: option.text };
  render();
  focusBox(key);
}

export function cancelCardEdit(row, key) {
  if (!row?.orvik_id) return;
  if (cardEditingSection(row) === key) {
    const editing = { ...state.cardEditingByOrvik };
    delete editing[row.orvik_id];
    state.cardEditingByOrvik = editing;
  }
  const drafts = { ...state.cardDrafts };
  delete drafts[cardDraftKey(row.orvik_id, key)];
  state.cardDrafts = drafts;
  render();
}

export async function saveCardEdit(row, key) {
  if (state.cardSavePending === true || !row?.orvik_id || !hooks.store) return;
  const orvikId = row.orvik_id;
  const text = cardDraftFor(row, key).trim();
  if (!text) {
    showToast('Nothing to save', 'Type the new text before saving.', 'amber');
    render();
    return;
  }
  state.cardSavePending = true;
  render();
  try {
    const answer = await hooks.store.applyCardPatch(orvikId, { [key]: text });
    if (answer) {
      const drafts = { ...state.cardDrafts };
      delete drafts[cardDraftKey(orvikId, key)];
      state.cardDrafts = drafts;
      const editing = { ...state.cardEditingByOrvik };
      delete editing[orvikId];
      state.cardEditingByOrvik = editing;
      showToast('Saved', `Your change is saved and recorded in the ${T('dutyLog')}.`, 'green');
      hooks.loadFieldOffice(orvikId, true);
    } else {
      showToast('Not saved', presentError(hooks.store.getActionError?.() ?? '', '')
        || 'Your change could not be saved. Your text is kept — try again.', 'danger');
    }
  } finally {
    state.cardSavePending = false;
    render();
  }
}

/** Typing stores the draft and sets Save in place: a repaint would lose the caret. */
export function cardEditInput(target, row) {
  const key = target.getAttribute('data-card-edit-input') ?? '';
  if (!row?.orvik_id || !key) return;
  state.cardDrafts = { ...state.cardDrafts, [cardDraftKey(row.orvik_id, key)]: target.value };
  const save = Array.from(globalThis.document?.querySelectorAll('[data-card-edit-save]') ?? [])
    .find((el) => el.getAttribute('data-card-edit-save') === key);
  if (save) save.disabled = saveDisabled(target.value);
}

export function installCardEditor({ render: repaint, store, requestFrame, loadFieldOffice } = {}) {
  if (typeof repaint === 'function') hooks.render = repaint;
  if (typeof loadFieldOffice === 'function') hooks.loadFieldOffice = loadFieldOffice;
  if (store) hooks.store = store;
  if (typeof requestFrame === 'function') hooks.requestFrame = requestFrame;
}
