// The New orvik screen (route "recruitment", and the body of the starter
// guide): a gallery of role templates or a blank start, then the name step
// with suggestions, icon letters and the role card boxes, then Create. The
// creation is never undone by what follows it (card edits, letters, a saved
// invite); a repeated Create on the same visit never makes a second orvik.

import { state, bots, initialRecruitmentState } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { createMeasuredBoxes } from '../frame/measured-boxes.js';
import { T } from '../core/vocab.js';
import { presentError } from '../core/error-presentation.js';
import { serviceAlertsHtml } from '../core/main-wording.js';
import { desktopRecruitmentTemplates } from '../core/projection-api.js';
import { activateShellView, showToast } from '../frame/navigation.js';
import {
  CATALOG_UNAVAILABLE, buildCreateRequest, candidateById, codenameSlug, materializeTemplatePreview,
  normalizeTemplateCatalog, partitionTemplates, pickCodenameSuggestions, templateSourceLabel, validateCodename,
} from './recruitment-model.js';
import { createIconLettersFieldMarkup, createIconLettersToSave } from './icon-letters-editor.js';
import { sharedTemplateSenderName } from '../conversations/contacts-cache.js';

export const RECRUIT_CUSTOMIZE_FIELDS = Object.freeze([
  { key: 'role', label: 'ROLE', placeholder: 'Who are they, and what are they for? You can write this any time.' },
  { key: 'ways', label: 'WAYS OF WORKING', placeholder: 'How should they go about it, and how should they work with you?' },
  { key: 'boundaries', label: 'BOUNDARIES', placeholder: 'Where do they stop?' },
]);
export const UNNAMED_TEAMMATE = 'This ORvik';
const CREATE_FALLBACK = 'Quillmere could not create that ORvik yet. Try again.';
const NOT_STARTED_FALLBACK = 'Your ORvik was created, but could not start yet. Open the ORvik to try again.';
const CARD_FALLBACK = 'Your ORvik was created, but its customizations could not be saved yet. Open the ORvik to add them.';

// What the page gives the screen when it installs it.
const hooks = {
  render: () => {},
  store: null,
  firstRun: null,
  servicePanel: () => '',
};
// The page's clock, as the app tick last set it: the suggestions of one
// visit are picked by it.
const pageNow = () => Number(state.now) || Date.now();
const nextFrame = (fn) => (globalThis.requestAnimationFrame ?? ((cb) => setTimeout(cb, 0)))(fn);
const render = () => hooks.render();
const attr = (value) => escapeHtml(String(value ?? ''));
const isArchived = (row) => row?.archived === true || row?.status === 'archived';

const r = () => {
  if (!state.recruitment || typeof state.recruitment !== 'object') state.recruitment = {};
  return state.recruitment;
};
const set = (patch) => {
  state.recruitment = { ...r(), ...patch };
};

export const takenOrvikIds = () => bots().map((row) => String(row?.orvik_id ?? '').trim()).filter(Boolean);
export const chosenCodename = () => String(r().customCodename ?? '').trim() || String(r().selectedCodename ?? '');
export const currentCreateRequest = () => buildCreateRequest(r().catalog ?? null, r().selectedTemplateId,
  chosenCodename(), r().blankStart === true);
// The service is usable with a snapshot read without a snapshot error. A
// refused create says nothing of the service, so the name step stays with its
// reason and the setup panel never stands in for it.
const serviceUsable = () => Boolean(state.projection) && !hooks.store?.getSnapshotError?.();

// ---------------------------------------------------------------------------
// The catalog, visits and suggestions

let loadCounter = 0;

export async function loadRecruitmentTemplates() {
  loadCounter += 1;
  const mine = loadCounter;
  set({ catalogPhase: 'loading', catalogError: '' });
  render();
  try {
    const verdict = normalizeTemplateCatalog(await desktopRecruitmentTemplates({}));
    if (mine !== loadCounter) return;
    if (!verdict.ok) {
      set({ catalog: null, catalogPhase: 'error', catalogError: verdict.error });
    } else {
      const catalog = verdict.catalog;
      set({ catalog, catalogPhase: 'ready', selectedTemplateId: r().selectedTemplateId || catalog.defaultTemplateId });
      if (!(r().suggestions ?? []).length) {
        set({ suggestions: pickCodenameSuggestions(catalog, pageNow(), takenOrvikIds()) });
      }
    }
  } catch (failure) {
    if (mine !== loadCounter) return;
    set({ catalog: null, catalogPhase: 'error',
      catalogError: presentError(failure?.message ?? failure, CATALOG_UNAVAILABLE) || CATALOG_UNAVAILABLE });
  }
  if (mine === loadCounter) render();
}

export function beginRecruitmentTransaction() {
  const { catalog = null, catalogPhase = 'loading', catalogError = '' } = r();
  state.recruitment = { ...initialRecruitmentState(), catalog, catalogPhase, catalogError, transaction: r().transaction ?? 0,
    seenTransaction: r().transaction ?? 0, selectedTemplateId: catalog?.defaultTemplateId ?? '',
    suggestions: pickCodenameSuggestions(catalog, pageNow(), takenOrvikIds()) };
}

export function reconcileRecruitmentSuggestions(roster = bots()) {
  const shown = r().suggestions ?? [];
  if (!shown.length) return;
  const ids = new Set(roster.map((row) => String(row?.orvik_id ?? '').trim()).filter(Boolean));
  const kept = shown.filter((name) => !ids.has(codenameSlug(name)));
  if (kept.length === shown.length) return;
  const extra = pickCodenameSuggestions(r().catalog ?? null, pageNow(), [...ids, ...kept.map(codenameSlug)]);
  const picked = kept.includes(r().selectedCodename) ? r().selectedCodename : '';
  set({ suggestions: [...kept, ...extra.slice(0, shown.length - kept.length)], selectedCodename: picked });
}

// Pool names may all be taken when the daemon refused the first orvik on a
// roster with nobody active: the owner then types a name of their own.
export function poolNamesWithheld() {
  const d = state.defaultOrvik ?? {};
  return d.phase === 'error' && d.refused === true && !bots().some((row) => !isArchived(row));
}

// ---------------------------------------------------------------------------
// The screen

function templateCard(template, chosen, reachable) {
  const source = templateSourceLabel(template, sharedTemplateSenderName);
  return `<button type="button" role="radio" class="recruit-template" data-recruit-template="${attr(template.id)}"`
    + ` aria-checked="${chosen}" tabindex="${reachable ? 0 : -1}"><strong>${escapeHtml(template.label)}</strong>`
    + `<span>${escapeHtml(template.summary)}</span>${source ? `<span class="small-muted">${escapeHtml(source)}</span>` : ''}</button>`;
}

function templatePreview(s, nameShown) {
  if (s.blankStart) {
    return '<div class="recruit-preview"><h3>Start blank</h3><p class="small-muted">You write the card</p><p>This ORvik starts'
      + ' from an empty card. Describe its role, ways of working, and boundaries in the next step — or skip and refine'
      + ' them later.</p></div>';
  }
  const template = candidateById(s.catalog, s.selectedTemplateId);
  if (!template) {
    return s.selectedTemplateId ? '<p class="recruit-preview">That role is no longer available. Choose a role again.</p>' : '';
  }
  const filled = materializeTemplatePreview(s.catalog, template.id, nameShown);
  return `<div class="recruit-preview"><h3>${escapeHtml(template.label)}</h3>`
    + `<p class="small-muted">${escapeHtml(templateSourceLabel(template, sharedTemplateSenderName) || 'Verified starter card')}</p>`
    + `<p>${escapeHtml(template.summary)}</p><details><summary>Role preview</summary><p>${escapeHtml(filled.role)}</p>`
    + '</details></div>';
}

function recruitmentTemplatePanel(s) {
  const head = '<h2 data-recruit-heading tabindex="-1">Choose a role</h2>';
  if (s.catalogPhase === 'loading') return `<section class="recruit-gallery">${head}<p>Loading verified starter cards…</p></section>`;
  if (s.catalogPhase !== 'ready' || !s.catalog) {
    return `<section class="recruit-gallery">${head}<p>Starter cards are not available yet.</p>`
      + `<p class="small-muted">${escapeHtml(s.catalogError || CATALOG_UNAVAILABLE)}</p>`
      + '<button type="button" class="quiet-action" data-recruit-retry="true">Try again</button></section>';
  }
  const { builtIn, imported } = partitionTemplates(s.catalog);
  const chosen = candidateById(s.catalog, s.selectedTemplateId);
  const blankReachable = s.blankStart || !chosen;
  const cards = [...builtIn, ...imported].map((t) => templateCard(t, !s.blankStart && chosen?.id === t.id,
    !blankReachable && chosen?.id === t.id)).join('');
  const name = validateCodename(chosenCodename());
  const nameShown = chosenCodename() ? name.display.toUpperCase() : UNNAMED_TEAMMATE;
  const canNext = s.blankStart || Boolean(chosen);
  return `<section class="recruit-gallery">${head}<p>${imported.length
    ? 'Start blank to write the card yourself, pick a verified starter card, or use a role someone shared with you.'
    : 'Start blank to write the card yourself, or pick a verified starter card.'}</p>`
    + '<div role="radiogroup" aria-label="Choose a role" class="recruit-templates">'
    + `<button type="button" role="radio" class="recruit-template" data-recruit-blank="true" aria-checked="${s.blankStart === true}"`
    + ` tabindex="${blankReachable ? 0 : -1}"><strong>Start blank</strong><span>Begin from an empty card and describe this`
    + ' ORvik yourself in the next step.</span></button>'
    + `${cards}</div>`
    + (imported.length ? '' : '<p class="small-muted">Imported templates appear here. When someone shares a role with you'
      + ' and you approve it, it joins this list and you can build an ORvik from it.</p>')
    + templatePreview(s, nameShown)
    + `<button type="button" class="primary-action" data-recruit-next="true"${canNext ? '' : ' disabled'}>`
    + 'Next: name this ORvik</button></section>';
}

function boxValue(s, key, filled) {
  if (Object.hasOwn(s.cardDraft ?? {}, key)) return s.cardDraft[key];
  if (s.blankStart) return '';
  return filled?.[key] ?? '';
}

function starterNamePanel(s) {
  const withheld = poolNamesWithheld();
  const verdict = validateCodename(chosenCodename());
  const request = currentCreateRequest();
  const capital = chosenCodename() ? verdict.display.toUpperCase() : '';
  const suggestions = withheld ? '' : `<div class="recruit-suggestions">${(s.suggestions ?? []).map((name) => {
    const pressed = !String(s.customCodename ?? '').trim() && s.selectedCodename === name;
    return `<button type="button" class="chip" data-recruit-suggestion="${attr(name)}" aria-pressed="${pressed}">`
      + `${escapeHtml(name.toUpperCase())}</button>`;
  }).join('')}</div>`;
  const placeholder = withheld ? '' : ` placeholder="${attr((s.catalog?.defaultNames ?? [])[0] ?? '')}"`;
  const template = s.blankStart ? null : candidateById(s.catalog, s.selectedTemplateId);
  const filled = template ? materializeTemplatePreview(s.catalog, template.id, capital || UNNAMED_TEAMMATE) : null;
  const boxes = RECRUIT_CUSTOMIZE_FIELDS.map((field) => `<label class="recruit-box"><span>${field.label}</span>`
    + `<textarea class="recruit-card-box" rows="1" data-recruit-customize-input="${field.key}" placeholder="${attr(field.placeholder)}">`
    + `${escapeHtml(boxValue(s, field.key, filled))}</textarea></label>`).join('');
  const roleLine = s.blankStart ? 'Start blank (you write the card)' : template?.label ?? 'Choose a role';
  const stops = [...(chosenCodename() ? verdict.errors : []), ...request.errors.slice(verdict.errors.length)];
  const problems = [stops.join(' '), s.error].filter(Boolean);
  const canCreate = request.ok && serviceUsable() && !s.pending;
  const invite = hooks.firstRun?.inviteWaiting?.() ? '<p class="small-muted">After creation, this ORvik will receive your'
    + ' saved invite.</p>' : '';
  return '<section class="recruit-name">'
    + '<h2 data-recruit-name-heading tabindex="-1">Name your ORvik</h2>'
    + `<p class="small-muted">${withheld ? 'Enter a name of your own.' : 'Choose a suggestion, or enter your own name.'}</p>`
    + (withheld ? '' : '<button type="button" class="quiet-action" data-recruit-new-names="true">New names</button>')
    + suggestions
    + '<label for="recruit-custom-codename">Custom name</label>'
    + `<input id="recruit-custom-codename" maxlength="24"${placeholder} value="${attr(s.customCodename)}">`
    + '<p class="small-muted">Names are shown in capitals.</p>'
    + createIconLettersFieldMarkup(verdict.ok ? verdict.slug : '', capital, s.iconLetters, s.iconLettersEdited === true,
      bots())
    + `<dl class="recruit-summary"><dt>Role</dt><dd>${escapeHtml(roleLine)}</dd><dt>Name</dt>`
    + `<dd>${escapeHtml(capital || 'Choose a name')}</dd></dl>`
    + `<div class="recruit-card"><h3>Their ${escapeHtml(T('roleCard').toLowerCase())}</h3>`
    + '<p class="small-muted">take it as is, or shape it now — nothing here is required</p>'
    + '<button type="button" class="quiet-action" data-recruit-reset="true">Reset</button>'
    + `${boxes}<p class="small-muted">All of this stays editable on their card, any time.</p></div>${invite}`
    + (problems.length ? `<p class="recruit-errors" role="status">${escapeHtml(problems.join(' '))}</p>` : '')
    + '<div class="recruit-actions"><button type="button" class="quiet-action" data-recruit-back="true">Back</button>'
    + `<button type="button" class="primary-action" data-recruit-create="true"${canCreate ? '' : ' disabled'}>`
    + `${s.pending ? 'Creating…' : 'Create'}</button></div></section>`;
}

/** The screen; `emptyRoster` words it for the first orvik, `guide` when the starter guide holds it. */
export function recruitmentScreen({ emptyRoster = !bots().length, guide = false } = {}) {
  if (r().seenTransaction !== r().transaction || r().step === undefined) beginRecruitmentTransaction();
  reconcileRecruitmentSuggestions();
  const s = r();
  const head = '<header class="recruit-head">'
    + `<p class="eyebrow">${escapeHtml(emptyRoster ? 'Quillmere setup' : T('newOrvik'))}</p>`
    // Inside the starter guide the guide's own title is the page's one h1.
    + (guide ? '<h2>' : '<h1 data-recruit-title>') + (emptyRoster ? 'Create your first ORvik' : 'Create a new ORvik')
    + (guide ? '</h2>' : '</h1>')
    + '<p class="small-muted">Two quick steps: pick a role, then a name. Nothing else is required — you can change the '
    + `${escapeHtml(T('roleCard').toLowerCase())} later.</p></header>`;
  const failure = hooks.firstRun?.defaultOrvikErrorHtml?.() ?? '';
  const body = s.step === 'name'
    ? (serviceUsable() ? starterNamePanel(s) : hooks.servicePanel())
    : recruitmentTemplatePanel(s) + (serviceUsable() ? '' : hooks.servicePanel());
  return `<div class="recruit-page" data-recruitment="${attr(s.step)}">${head}${serviceAlertsHtml()}`
    + `${guide ? '' : failure}${body}</div>`;
}

// ---------------------------------------------------------------------------
// Creating

function presented(text, fallback) {
  return presentError(text ?? '', fallback) || fallback;
}

export async function runRecruitmentCreate() {
  if (r().pending || !hooks.store) return;
  const built = currentCreateRequest();
  set({ error: '', runtimeNote: '', cardPatchNote: '', iconLettersNote: '' });
  const already = String(r().createdOrvikId ?? '');
  if (!already && !built.ok) {
    set({ error: built.errors.join(' ') });
    render();
    return;
  }
  const firstRun = hooks.firstRun;
  set({ pending: true });
  const withInvite = firstRun?.beginCreationWithInvite?.() === true;
  render();
  try {
    let orvikId = already;
    if (!already) {
      const request = built.request;
      const answer = await hooks.store.createOrvik(request);
      if (!answer) {
        set({ error: presented(hooks.store.getActionError?.(), CREATE_FALLBACK) });
        return;
      }
      orvikId = String(answer.orvik_id ?? '').trim() || request.orvikId;
      set({ createdOrvikId: orvikId });
      if (answer.runtime?.state !== 'ready') {
        set({ runtimeNote: presented(answer.runtime?.message, NOT_STARTED_FALLBACK) });
      }
      const draft = r().cardDraft ?? {};
      const patch = {};
      for (const { key } of RECRUIT_CUSTOMIZE_FIELDS) {
        if (typeof draft[key] === 'string' && draft[key].trim()) patch[key] = draft[key];
      }
      if (Object.keys(patch).length && !(await hooks.store.applyCardPatch(orvikId, patch))) {
        set({ cardPatchNote: presented(hooks.store.getActionError?.(), CARD_FALLBACK) });
      }
      const letters = createIconLettersToSave(request.displayName, r().iconLetters, r().iconLettersEdited === true);
      if (letters && !(await hooks.store.setOrvikIconLetters(orvikId, letters))) {
        const reason = presentError(hooks.store.getActionError?.() ?? '', '');
        hooks.store.clearActionError?.();
        set({ iconLettersNote: `Your ORvik was created, but its icon letters were not saved.${reason ? ` ${reason}` : ''}`
          + ` Change them later on its ${T('orvikProfile')}.` });
      }
    }
    state.selectedOrvikId = orvikId;
    state.statusFilter = 'all';
    if (withInvite) {
      // Only an answer says the accept reached the new orvik; after a failure its runtime note still holds.
      const answered = await firstRun.finishCreationWithInvite(orvikId, { note: r().iconLettersNote });
      if (answered) set({ runtimeNote: '' });
      hooks.store.refresh?.()?.catch?.(() => {});
      return;
    }
    if (state.firstRun) state.firstRun = { ...state.firstRun, selectedTargetId: orvikId };
    firstRun?.completeFirstRun?.();
    activateShellView('desktop');
    const notes = [r().runtimeNote, r().cardPatchNote, r().iconLettersNote].filter(Boolean);
    const named = built.request.displayName || built.request.orvikId || orvikId;
    showToast('ORvik created', notes.length ? notes.join(' ') : `${named} joined Quillmere.`, notes.length ? 'amber' : 'green');
  } finally {
    set({ pending: false });
    if (withInvite && state.firstRun?.busy) state.firstRun = { ...state.firstRun, busy: false };
    render();
  }
}

// ---------------------------------------------------------------------------
// Presses and typing

function chooseTemplate(id) {
  const s = r();
  if (!candidateById(s.catalog, id)) return;
  set({ selectedTemplateId: id, blankStart: false, cardDraft: {}, error: '' });
  render();
  nextFrame(() => Array.from(globalThis.document?.querySelectorAll('[data-recruit-template]') ?? [])
    .find((el) => el.getAttribute('data-recruit-template') === id)?.focus());
}

function chooseBlank() {
  set({ blankStart: true, selectedTemplateId: r().catalog?.defaultTemplateId ?? '', cardDraft: {}, error: '' });
  render();
  nextFrame(() => globalThis.document?.querySelector('[data-recruit-blank]')?.focus());
}

function goStep(step) {
  set({ step, error: '' });
  render();
  nextFrame(() => (step === 'name' ? globalThis.document?.getElementById('recruit-custom-codename')
    : globalThis.document?.querySelector('[data-recruit-heading]'))?.focus());
}

function resetBoxes() {
  const s = r();
  set({ cardDraft: {} });
  const template = s.blankStart ? null : candidateById(s.catalog, s.selectedTemplateId);
  const capital = chosenCodename() ? validateCodename(chosenCodename()).display.toUpperCase() : UNNAMED_TEAMMATE;
  const filled = template ? materializeTemplatePreview(s.catalog, template.id, capital) : null;
  for (const box of globalThis.document?.querySelectorAll('[data-recruit-customize-input]') ?? []) {
    box.value = filled?.[box.getAttribute('data-recruit-customize-input')] ?? '';
    syncRoleBoxHeight(box);
  }
}

// ---------------------------------------------------------------------------
// Role box heights: the card boxes are as tall as their words, with no line
// cap and no scrolling inside, so the owner reads the whole card at once.

export const ROLE_BOX_SELECTOR = '.recruit-card-box';
const px = (value) => {
  const n = Number.parseFloat(value);
  return Number.isFinite(n) ? n : 0;
};
// What each box held and how wide it was when last measured: a paint that
// changed neither leaves it alone, since measuring lays the page out.
const measuredRoleBoxes = createMeasuredBoxes((box) => syncRoleBoxHeight(box));
const roleBoxWords = (box) => String(box.value ?? '');

/** Sets one box to its scroll height plus its borders; answers whether it could be measured. */
export function syncRoleBoxHeight(box, getStyle = globalThis.getComputedStyle) {
  if (!box?.style) return false;
  // Shrinking the box to measure it can shorten the page for a moment, and
  // the gallery would clamp its scroll; the owner's place is put back.
  const gallery = box.closest?.('.gallery') ?? null;
  const galleryTop = gallery ? gallery.scrollTop : 0;
  const style = typeof getStyle === 'function' ? getStyle(box) : null;
  const borders = px(style?.borderTopWidth) + px(style?.borderBottomWidth);
  const oldHeight = box.style.height;
  box.style.height = 'auto';
  const content = box.scrollHeight;
  // Read while the page is still laid out from the scroll height.
  const width = box.clientWidth;
  const measured = Number.isFinite(content) && content > 0;
  if (measured) {
    box.style.height = `${content + borders}px`;
    box.style.overflowY = 'hidden';
    measuredRoleBoxes.noteMeasured(box, roleBoxWords(box), width);
  } else {
    box.style.height = oldHeight;
  }
  if (gallery && gallery.scrollTop !== galleryTop) gallery.scrollTop = galleryTop;
  return measured;
}

/** Every role box on screen whose words or width changed since it was last measured. */
export function syncRoleBoxHeights(root = globalThis.document) {
  for (const box of root?.querySelectorAll?.(ROLE_BOX_SELECTOR) ?? []) {
    if (measuredRoleBoxes.stale(box, roleBoxWords(box))) syncRoleBoxHeight(box);
  }
}

function templateKeydown(event) {
  const card = event.target?.closest?.('[data-recruit-template]');
  const templates = r().catalog?.templates ?? [];
  if (!card || !templates.length) return;
  const at = templates.findIndex((t) => t.id === card.getAttribute('data-recruit-template'));
  const n = templates.length;
  const moves = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: n - 1,
    ' ': at, Enter: at };
  if (!Object.hasOwn(moves, event.key) || at < 0) return;
  event.preventDefault();
  chooseTemplate(templates[(moves[event.key] + n) % n].id);
}

const CASES = [
  ['[data-recruit-template]', (el) => chooseTemplate(el.getAttribute('data-recruit-template') ?? '')],
  ['[data-recruit-blank]', () => chooseBlank()],
  ['[data-recruit-next]', () => goStep('name')],
  ['[data-recruit-back]', () => goStep('gallery')],
  ['[data-recruit-retry]', () => { loadRecruitmentTemplates(); }],
  ['[data-recruit-suggestion]', (el) => {
    set({ selectedCodename: el.getAttribute('data-recruit-suggestion') ?? '', customCodename: '', error: '' });
    render();
  }],
  ['[data-recruit-new-names]', () => {
    set({ suggestions: pickCodenameSuggestions(r().catalog ?? null, pageNow() + Math.random() * 1000, takenOrvikIds()),
      selectedCodename: '', error: '' });
    render();
  }],
  ['[data-recruit-reset]', () => resetBoxes()],
  ['[data-recruit-create]', () => { runRecruitmentCreate(); }],
];

const INPUTS = [
  { match: (t) => t.id === 'recruit-custom-codename', handle: (t, event) => {
    set({ customCodename: t.value, error: '' });
    if (event?.isComposing !== true) render();
  } },
  { match: (t) => t.matches?.('[data-recruit-customize-input]'), handle: (t) => {
    set({ cardDraft: { ...r().cardDraft, [t.getAttribute('data-recruit-customize-input')]: t.value } });
    syncRoleBoxHeight(t);
  } },
  { match: (t) => t.id === 'recruit-icon-letters', handle: (t, event) => {
    set({ iconLetters: t.value, iconLettersEdited: true });
    if (event?.isComposing !== true) render();
  } },
];

/** Registers the screen, its presses and typing; the page loads the catalog among its start-up calls. */
export function installRecruitment({ registerScreen, dispatchHooks, keyboardHooks, render: repaint, store, firstRun,
  servicePanel, doc: target = globalThis.document } = {}) {
  if (typeof repaint === 'function') hooks.render = repaint;
  if (store) hooks.store = store;
  if (firstRun) hooks.firstRun = firstRun;
  if (typeof servicePanel === 'function') hooks.servicePanel = servicePanel;
  registerScreen?.('recruitment', () => recruitmentScreen({ guide: false }));
  dispatchHooks?.featureCases.push(...CASES.map(([selector, handle]) => ({ selector, handle })));
  keyboardHooks?.inputFields.push(...INPUTS);
  target?.addEventListener?.('keydown', templateKeydown);
}

