// The Profile of one active orvik (route "rolecard"): its header with the
// identity mark, name and public id, four tabs, and under each a column of
// sections that fold. The sections of other areas draw through profSection
// in their own modules; this one draws the frame and the role card.

import { state, bots } from '../core/app-state.js';
import { escapeHtml, isolatedText } from '../core/markup.js';
import { T } from '../core/vocab.js';
import { orviksScreen } from '../frame/screens.js';
import { orvikMarkName, renderOrvikIdentityIcon } from '../frame/orvik-identity-icon.js';
import { identityView } from './identity-display-model.js';
import { groupDossierSections } from '../core/field-office-model.js';
import { loadBriefExtras, openOrvikDirectLine, presenceView } from '../conversations/direct-line.js';
import { profileHeaderModel, profileName } from '../core/session-presentation.js';
import { loadOfflineHolding, profOfflineHoldingLine } from './offline-holding.js';
import { loadAgentdRuntime } from '../runtime/runtime-panel.js';
import { loadDaemonLiveness } from '../runtime/ignition-hydration.js';
import { loadHostIntegrations } from '../provision/host-integrations-page.js';
import {
  cancelCardEdit, cardEditInput, cardSectionEditor, installCardEditor, openCardEdit, resetCardEdit, saveCardEdit,
} from './card-editor.js';
import { keyboardHooks } from '../frame/keyboard.js';
import { profSkillImportSection } from '../skills/skills-section.js';
import { skillsCatalogParts } from './skills-catalog.js';
import { profSkillDrawer } from './skill-drawer.js';
import {
  changeLettersLinkMarkup, installOrvikNameEditors, isRenaming, lettersEditorMarkup, renameRowMarkup,
} from './orvik-name-editor.js';
import { archiveDialog } from './team-board-governance.js';
import { prof, profSection, profSectionIsOpen } from './profile-section.js';

export { profSection, profSectionIsOpen };

export const PROF_TABS = Object.freeze([
  { id: 'overview', label: 'Overview' },
  { id: 'contacts', label: 'Contacts' },
  { id: 'role', label: 'Role & skills' },
  { id: 'records', label: 'Records' },
]);

const SECTION_TABS = Object.freeze({ nc: 'contacts', role: 'role', skills: 'role', recording: 'records', rules: 'records',
  journal: 'records' });

const hooks = { render: () => {}, requestFrame: (fn) => (globalThis.requestAnimationFrame ?? setTimeout)(fn) };
const render = () => hooks.render();

// What the Profile draws and reads for the areas above the roster: the
// field office, focus, journal and approvals; the sessions, readiness and
// reception; backup and sharing. The page's wiring hands each in at install
// (page/profile-parts.js); until then a part draws nothing and reads nothing.
const noMarkup = () => '';
const nothing = () => {};
const PROFILE_PARTS = Object.freeze({
  // loadFieldOffice(orvikId, force), loadOwnerLine(orvikId), loadPublicContact(orvikId, force),
  // loadSessionContext(orvikId, force), leaveSessionRowsExcept(orvikId), withdrawSessionReleaseFor(orvikId)
  loadFieldOffice: nothing, loadOwnerLine: nothing, loadPublicContact: nothing, loadSessionContext: nothing,
  leaveSessionRowsExcept: nothing, withdrawSessionReleaseFor: nothing,
  // (row) -> html
  readinessSection: noMarkup, focusSection: noMarkup, contactsLine: noMarkup, backupSection: noMarkup,
  newContactSection: noMarkup, activityHistorySection: noMarkup, journalSection: noMarkup, inviteQrModal: noMarkup,
  // hostApprovals(orvikId, part), evidenceDrawer(orvikId), journalBack(orvikId) -> html
  hostApprovals: noMarkup, evidenceDrawer: noMarkup, journalBack: noMarkup,
  // () -> html of the dialogs open over the Profile
  sessionReleaseModal: noMarkup, handoffModal: noMarkup, sharePickModal: noMarkup,
});
const above = { ...PROFILE_PARTS };


const activeRow = (row) => row && row.archived !== true && row.status !== 'archived';

export function profBot() {
  return bots().find((row) => row.orvik_id === state.selectedOrvikId) ?? null;
}

export function profTab() {
  const tab = state.prof?.tab;
  return PROF_TABS.some((entry) => entry.id === tab) ? tab : 'overview';
}


export function profJournalShown() {
  return state.view === 'rolecard' && profTab() === 'records' && profSectionIsOpen('journal');
}

function scrollToSection(section) {
  const reduced = globalThis.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches === true;
  globalThis.document?.getElementById(`prof-${section}`)?.scrollIntoView?.({ behavior: reduced ? 'auto' : 'smooth' });
}

/** Opens an active orvik's Profile, on the tab of `section` when one is given. */
export function openProfile(orvikId, section = '') {
  const row = bots().find((candidate) => candidate.orvik_id === orvikId && activeRow(candidate));
  if (!row) return;
  state.selectedOrvikId = row.orvik_id;
  state.view = 'rolecard';
  above.loadFieldOffice(row.orvik_id, false);
  above.loadOwnerLine(row.orvik_id);
  above.loadPublicContact(row.orvik_id, false);
  above.loadSessionContext(row.orvik_id, false);
  loadBriefExtras(true, row.orvik_id);
  loadAgentdRuntime(true)?.catch?.(() => {});
  loadDaemonLiveness(true)?.catch?.(() => {});
  loadOfflineHolding(row.orvik_id, true);
  loadHostIntegrations('card_open');
  const p = prof();
  p.tab = SECTION_TABS[section] ?? 'overview';
  p.journalFiltersOpen = false;
  if (section) p.secOpen[section] = true;
  above.leaveSessionRowsExcept(row.orvik_id);
  p.inviteQr = null;
  render();
  if (section) hooks.requestFrame(() => scrollToSection(section));
}

export function selectProfileTab(tab, focusSelector = '') {
  if (state.view !== 'rolecard' || !PROF_TABS.some((entry) => entry.id === tab)) return;
  const p = prof();
  if (p.tab !== tab) {
    p.evidenceKey = null;
    p.journalFiltersOpen = false;
  }
  p.tab = tab;
  render();
  hooks.requestFrame(() => {
    const doc = globalThis.document;
    const target = (focusSelector && doc?.querySelector(focusSelector)) || doc?.getElementById(`prof-tab-${tab}`);
    target?.focus?.();
  });
}

// ---------------------------------------------------------------------------
// The role card

/**
 * The older-layout notice: at the first field that needs migration, its
 * first issue that is not blank ('' when it has none); null when no field
 * needs it.
 */
export function cardMigrationNotice(groups) {
  for (const group of groups) {
    for (const field of group.fields) {
      if (field.needs_migration !== true) continue;
      const issue = (Array.isArray(field.issues) ? field.issues : []).find((text) => String(text ?? '').trim());
      return issue ?? '';
    }
  }
  return null;
}

const CARD_KEYS = new Set(['role', 'ways', 'boundaries']);

export function profRoleCardSection(row, payload) {
  const name = row.codename || profileName(row);
  const groups = groupDossierSections(payload?.dossier_sections);
  const notice = cardMigrationNotice(groups);
  // The daemon refuses a patch until it has moved an older card.
  const stale = notice !== null;
  let body;
  if (groups.length > 0) {
    const blocks = [];
    for (const group of groups) {
      for (const field of group.fields) {
        const label = group.fields.length > 1 && field.label !== group.label ? `${group.label} · ${field.label}` : group.label;
        const text = String(field.body ?? '');
        const editor = cardSectionEditor(row, field, CARD_KEYS.has(field.key) && !stale,
          `<p class="prof-card-body">${escapeHtml(text.trim() ? text : 'Not written yet.')}</p>`);
        blocks.push(`<div class="prof-card-block" data-card-section="${escapeHtml(field.key)}">`
          + `<p class="prof-card-label"><strong>${escapeHtml(label)}</strong>${editor.actions}</p>${editor.body}</div>`);
      }
    }
    body = `<div class="prof-card">${notice ? `<p class="small-muted prof-card-notice">${escapeHtml(notice)}</p>` : ''}`
      + `${blocks.join('')}</div>`;
  } else {
    body = `<p class="small-muted">The ${escapeHtml(T('roleCard').toLowerCase())} loads when ${escapeHtml(name)}'s`
      + ' service answers — open their line once and come back.</p>';
  }
  return profSection('role', T('roleCard'), `what ${isolatedText(name)} is for, how they work, where they stop`,
    'Role · Ways · Boundaries', body);
}

// ---------------------------------------------------------------------------
// The page

const hasJournal = (row) => Boolean(row.last_journal) || (row.lastJournal && row.lastJournal !== 'no journal yet');

function header(row) {
  const name = profileName(row);
  const id = escapeHtml(row.orvik_id);
  const view = identityView(row);
  const expanded = view.available && state.identityExpanded === row.orvik_id;
  const model = profileHeaderModel({ row, identity: { ...view, expanded }, renaming: isRenaming(row),
    archiving: state.orvikGovernance?.busy === true });
  const presence = presenceView(row);
  // Only the trusted name gives letters: a nameless orvik gets the neutral helmet, never letters of its id.
  const mark = renderOrvikIdentityIcon({ kind: 'orvik', id: row.orvik_id, name: orvikMarkName(row),
    size: 64, nameAlreadyVisible: true });
  const badge = hasJournal(row)
    ? `<button type="button" class="prof-verified" title="Proof of real work on this computer"`
      + ` aria-label="Open ${escapeHtml(name)}'s work log" data-journal-worklog="${id}">`
      + '✓ Work verified</button>' : '';
  const primary = model.primary;
  const actions = model.actions.map((action) => {
    if (action.id === 'toggle') return `<button type="button" class="quiet-action" data-prof-identity-toggle="${id}">${action.label}</button>`;
    if (action.id === 'copy') {
      return `<button type="button" class="quiet-action" data-copy-value="${escapeHtml(action.copyValue)}"`
        + ` title="${escapeHtml(action.tip)}">Copy</button>`;
    }
    return `<button type="button" class="quiet-action" data-orvik-governance="archive" data-orvik-id="${id}"`
      + ` aria-label="${escapeHtml(action.ariaLabel)}"${action.disabled ? ' disabled' : ''}>Archive</button>`;
  }).join('');
  return `<header class="prof-header" data-stable-key="prof-header:${id}">`
    + `<div class="prof-face"><span class="prof-face-mark identity-ringed">${mark}`
    + `<span class="presence-ring ${escapeHtml(presence.key)}" aria-hidden="true"></span></span>`
    + `${changeLettersLinkMarkup(row)}</div>`
    + '<div class="prof-head-text"><div class="prof-name-row">'
    + `${renameRowMarkup(row, name)}${badge}`
    + `<button type="button" class="primary-action prof-primary" data-prof-chat="${id}"`
    + ` aria-label="${escapeHtml(primary.ariaLabel)}"${primary.disabled ? ' disabled' : ''}>${primary.label}</button></div>`
    + `<p class="prof-identity-line"><span>${escapeHtml(row.role)}</span><span aria-hidden="true"> · </span>`
    + `<code>${escapeHtml(expanded ? view.full : view.short)}</code>${actions}</p></div></header>`
    + lettersEditorMarkup(row);
}

function tabList(row) {
  const shown = profTab();
  const tabs = PROF_TABS.map((tab) => {
    const on = tab.id === shown;
    return `<button type="button" role="tab" id="prof-tab-${tab.id}" data-prof-tab="${tab.id}" aria-selected="${on}"`
      + `${on ? ` aria-controls="prof-panel-${tab.id}"` : ''} tabindex="${on ? 0 : -1}">${tab.label}</button>`;
  }).join('');
  return `<div class="prof-tabs" role="tablist" aria-label="${escapeHtml(`${profileName(row)}'s ${T('orvikProfile')}`)}">${tabs}</div>`;
}

function panel(row, tab) {
  const id = row.orvik_id;
  if (tab === 'contacts') return above.newContactSection(row);
  if (tab === 'role') {
    return `<div class="prof-columns"><div class="prof-column">${profRoleCardSection(row, state.fieldOffices?.[id])}</div>`
      + `<div class="prof-column">${profSkillsSection(row)}</div></div>`;
  }
  if (tab === 'records') {
    return `<div class="prof-columns"><aside class="prof-column">${above.activityHistorySection(row)}`
      + `${above.hostApprovals(id, 'rules')}</aside><div class="prof-column">${above.journalSection(row)}</div></div>`;
  }
  return `${above.readinessSection(row)}<div class="prof-lines">${above.focusSection(row)}${profOfflineHoldingLine(row)}`
    + `${above.contactsLine(row)}${above.backupSection(row)}</div>`;
}

function profSkillsSection(row) {
  const parts = profSkillImportSection(row);
  const catalog = skillsCatalogParts(row, state.fieldOffices?.[row.orvik_id] ?? null);
  return profSection('skills', 'Skills', parts.hint, escapeHtml(catalog.summary),
    parts.card(catalog.notices + parts.body + catalog.rows));
}

export function profileScreen() {
  const row = profBot();
  if (!row) {
    state.view = 'desktop';
    return orviksScreen();
  }
  const id = row.orvik_id;
  above.withdrawSessionReleaseFor(id);
  above.loadFieldOffice(id, false);
  above.loadPublicContact(id, false);
  above.loadSessionContext(id, false);
  loadDaemonLiveness(false)?.catch?.(() => {});
  const tab = profTab();
  return `<div class="prof-page" data-prof-page="${tab}">`
    + `<button type="button" class="prof-back" data-nav="desktop">← Team</button>`
    + above.journalBack(id)
    + header(row)
    + tabList(row)
    + `<section class="prof-panel" role="tabpanel" id="prof-panel-${tab}" aria-labelledby="prof-tab-${tab}">${panel(row, tab)}</section>`
    + archiveDialog()
    + above.inviteQrModal(row) + above.sessionReleaseModal() + above.handoffModal() + above.sharePickModal()
    + above.evidenceDrawer(id)
    + profSkillDrawer(row)
    + '</div>';
}

// ---------------------------------------------------------------------------
// Listeners

function onWindowClick(event) {
  const target = event.target?.closest?.('[data-prof-tab], [data-prof-tab-to]');
  if (!target) return;
  if (target.hasAttribute('data-prof-tab')) {
    selectProfileTab(target.getAttribute('data-prof-tab'));
    return;
  }
  const section = target.getAttribute('data-prof-tab-section');
  if (section) prof().secOpen[section] = true;
  selectProfileTab(target.getAttribute('data-prof-tab-to'), target.getAttribute('data-prof-tab-focus') ?? '');
}

// A section head is a button the page draws as a block (it holds a heading),
// so Enter and Space press it here as they would a native button.
function pressSectionHead(event) {
  const head = event.target?.closest?.('[data-cv-sectoggle]');
  if (!head || head !== event.target || (event.key !== 'Enter' && event.key !== ' ')) return false;
  if (event.repeat || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return false;
  event.preventDefault();
  head.click();
  return true;
}

function onWindowKeydown(event) {
  if (pressSectionHead(event)) return;
  const tab = event.target?.closest?.('[data-prof-tab]');
  if (!tab || state.view !== 'rolecard' || event.altKey || event.ctrlKey || event.metaKey) return;
  const at = PROF_TABS.findIndex((entry) => entry.id === profTab());
  const moves = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: PROF_TABS.length - 1 };
  if (!Object.hasOwn(moves, event.key)) return;
  event.preventDefault();
  const next = (moves[event.key] + PROF_TABS.length) % PROF_TABS.length;
  selectProfileTab(PROF_TABS[next].id);
}

/**
 * Registers the route's screen and the Profile's presses; called once at
 * start. `profileParts` holds the parts the areas above the roster draw
 * and read, by the names PROFILE_PARTS gives them.
 */
export function installProfilePage({ registerScreen, dispatchHooks, render: repaint, store = null,
  win = globalThis.window, profileParts = {} } = {}) {
  if (typeof repaint === 'function') hooks.render = repaint;
  if (typeof dispatchHooks?.requestFrame === 'function') hooks.requestFrame = dispatchHooks.requestFrame;
  for (const [name, part] of Object.entries(profileParts)) if (name in PROFILE_PARTS && typeof part === 'function') above[name] = part;
  installCardEditor({ render: repaint, store, requestFrame: hooks.requestFrame,
    loadFieldOffice: (orvikId, force) => above.loadFieldOffice(orvikId, force) });
  installOrvikNameEditors({ dispatchHooks, keyboardHooks, render: repaint, store, requestFrame: hooks.requestFrame });
  const cardKey = (name) => (element) => element.getAttribute(name) ?? '';
  dispatchHooks?.featureCases.push(
    { selector: '[data-card-edit]', handle: (element) => openCardEdit(profBot(), cardKey('data-card-edit')(element)) },
    { selector: '[data-card-edit-reset]', handle: (element) => resetCardEdit(profBot(), cardKey('data-card-edit-reset')(element)) },
    { selector: '[data-card-edit-cancel]', handle: (element) => cancelCardEdit(profBot(), cardKey('data-card-edit-cancel')(element)) },
    { selector: '[data-card-edit-save]', handle: (element) => saveCardEdit(profBot(), cardKey('data-card-edit-save')(element)) },
  );
  keyboardHooks.inputFields.push({ match: (target) => target.matches?.('[data-card-edit-input]'),
    handle: (target) => cardEditInput(target, profBot()) });
  registerScreen?.('rolecard', profileScreen);
  dispatchHooks?.conversationCases.push(
    { selector: '[data-cv-rolecard]', handle: (element) => openProfile(element.getAttribute('data-cv-rolecard') ?? '') },
    { selector: '[data-cv-sectoggle]', handle: (element) => {
      const key = element.getAttribute('data-cv-sectoggle') ?? '';
      prof().secOpen[key] = !profSectionIsOpen(key);
      render();
    } },
    { selector: '[data-prof-chat]', handle: (element) => openOrvikDirectLine(element.getAttribute('data-prof-chat') ?? '') },
    { selector: '[data-prof-identity-toggle]', handle: (element) => {
      const id = element.getAttribute('data-prof-identity-toggle') ?? '';
      state.identityExpanded = state.identityExpanded === id ? '' : id;
      render();
    } },
  );
  win?.addEventListener?.('click', onWindowClick);
  win?.addEventListener?.('keydown', onWindowKeydown);
}
