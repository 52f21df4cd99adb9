// One foldable section of an orvik's Profile, shared by the Profile page and
// the areas whose sections it places. A section is open unless the owner
// folded it.

import { state } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';

export function prof() {
  if (!state.prof || typeof state.prof !== 'object') state.prof = {};
  if (!state.prof.secOpen || typeof state.prof.secOpen !== 'object') state.prof.secOpen = {};
  return state.prof;
}

export function profSectionIsOpen(key) {
  return prof().secOpen[key] !== false;
}

/** One foldable section; the title is escaped, the hint and the summary are given as markup. */
export function profSection(key, title, hint, summary, body) {
  const open = profSectionIsOpen(key);
  const id = escapeHtml(key);
  return `<section class="prof-section${open ? '' : ' is-folded'}" id="prof-${id}">`
    + `<div class="prof-section-head" data-cv-sectoggle="${id}" role="button" tabindex="0" aria-expanded="${open}">`
    + `<span class="prof-caret" aria-hidden="true">▼</span><h2>${escapeHtml(title)}</h2>`
    + `<span class="prof-section-hint">${hint}</span>`
    + (open ? '' : `<span class="prof-section-summary">${summary}</span>`)
    + `</div>${open ? `<div class="prof-section-body">${body}</div>` : ''}</section>`;
}
