// The Profile's way in. The Profile page (route "rolecard") is not on screen
// at start, so its module is imported when it is first drawn; what other
// features call of it before then (which orvik's Profile is open, opening
// one, the Journal's place on it) lives here, in the start-up graph.

import { state, bots } from '../core/app-state.js';
import { lazyFeature } from '../frame/lazy-feature.js';
import { loadFieldOffice, loadOwnerLine } from '../focus/field-office.js';
import { loadBriefExtras } from '../conversations/direct-line.js';
import { leaveSessionRowsExcept, loadPublicContact, loadSessionContext } from '../sessions/profile-sections.js';
import { loadOfflineHolding } from '../notify/offline-holding.js';
import { loadAgentdRuntime } from '../runtime/runtime-panel.js';
import { loadDaemonLiveness } from '../runtime/ignition-hydration.js';
import { loadHostIntegrations } from '../provision/host-integrations-page.js';
import { prof, profSectionIsOpen } from './profile-section.js';

export const profilePageFeature = lazyFeature(() => import('./profile-page.js'));

export const PROF_TABS = Object.freeze([
  { id: 'overview', label: 'Overview' },
  { id: 'contacts', label: 'Contacts' },
  { id: 'role', label: 'Role & skills' },
  { id: 'records', label: 'Records' },
]);

const SECTION_TABS = Object.freeze({ nc: 'contacts', role: 'role', skills: 'role', recording: 'records', rules: 'records',
  journal: 'records' });

/** How the Profile paints and waits for a frame; the page's entry module (or a test) sets them. */
export const profileHooks = { render: () => {}, requestFrame: (fn) => (globalThis.requestAnimationFrame ?? setTimeout)(fn) };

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
  loadFieldOffice(row.orvik_id);
  loadOwnerLine(row.orvik_id);
  loadPublicContact(row.orvik_id, false);
  loadSessionContext(row.orvik_id, false);
  loadBriefExtras(true, row.orvik_id);
  loadAgentdRuntime(true)?.catch?.(() => {});
  loadDaemonLiveness(true)?.catch?.(() => {});
  loadOfflineHolding(row.orvik_id, true);
  loadHostIntegrations('card_open');
  const p = prof();
  p.tab = SECTION_TABS[section] ?? 'overview';
  p.journalFiltersOpen = false;
  if (section) p.secOpen[section] = true;
  leaveSessionRowsExcept(row.orvik_id);
  p.inviteQr = null;
  profileHooks.render();
  if (section) profileHooks.requestFrame(() => scrollToSection(section));
}

/**
 * The presses that reach the Profile from other screens (an orvik card, the
 * Direct line's header) or fold a section another area draws: they need no
 * more of the Profile than this.
 */
export const PROFILE_DOOR_CASES = Object.freeze([
  { selector: '[data-cv-rolecard]', handle: (element) => openProfile(element.getAttribute('data-cv-rolecard') ?? '') },
  { selector: '[data-cv-sectoggle]', handle: (element) => {
    const key = element.getAttribute('data-cv-sectoggle') ?? '';
    prof().secOpen[key] = !profSectionIsOpen(key);
    profileHooks.render();
  } },
]);
