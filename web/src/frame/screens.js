// The screens of the route map. Settings is the frame's own host of the
// feature panels; the other screens belong to their features, which register
// them at install. Before then (the frame's first paint) a screen draws only
// its heading and what the frame itself knows: loading, the empty roster,
// a service alert; never a fake row, id or number.

import { T } from '../core/vocab.js';
import { state } from '../core/app-state.js';
import { EmptyState, escapeHtml, shellGlyph } from './components.js';
import { activeSystemsGroup, loadingOrEmpty, systemsTabs, SYSTEMS_TITLE } from './navigation.js';
import { serviceAlertsHtml } from '../core/main-wording.js';
import { presentServiceAlert } from '../core/error-presentation.js';

// Features plug their screens and panels in here.
const featureScreens = new Map();
const settingsPanels = new Map();

export function registerScreen(route, screen) {
  if (typeof screen === 'function') featureScreens.set(route, screen);
}

export function registerSettingsPanel(row, panel) {
  if (typeof panel === 'function') settingsPanels.set(row, panel);
}

// The panel Settings keeps under its empty state while the device has no
// orvik: whether Quillmere is installed and running on this device needs no
// orvik to answer, and it is where the installer and Repair are offered.
export const DEVICE_SERVICE_PANEL = 'device-service';

function serviceAlert() {
  return state.projectionError
    ? `<div class="projection-alert">${escapeHtml(presentServiceAlert(state.projectionError))}</div>` : '';
}

function pageHeader(title, eyebrow = '') {
  return `<header class="gallery-header"><div>${eyebrow ? `<p class="eyebrow">${escapeHtml(eyebrow)}</p>` : ''}`
    + `<h1>${escapeHtml(title)}</h1></div><div class="toolbar"></div></header>`;
}

// ---------------------------------------------------------------------------
// Chats: the list, the splitter and the conversation pane.

export function measuredChatWrapWidth(doc = globalThis.document) {
  const wrap = doc?.querySelector?.('.chats-wrap[data-v6]');
  const own = wrap?.getBoundingClientRect?.().width;
  if (own > 0) return own;
  const root = doc?.querySelector?.('[data-screen-root]')?.getBoundingClientRect?.().width;
  if (root > 0) return root;
  return Math.max(0, (Number(globalThis.window?.innerWidth) || 0) - 72);
}

// The open conversation's side panels as the Chats screen lays them out:
// `column`, the drawer column beside the pane (the wrap's
// --chat-side-panel-width), and `reserved`, all the room the panels take
// beside the conversation (a drawer or the Focus panel, and an in-flow Info
// panel). The screen's paint and the splitter's drags, keys and in-place
// repaints all read this one measure, so the list never takes room a panel
// holds. Nothing beside the pane until the Chats feature says otherwise.
let measureSidePanels = () => ({ column: 0, reserved: 0 });

export function registerChatSidePanels(measure) {
  if (typeof measure === 'function') measureSidePanels = measure;
}

export function chatSidePanels() {
  const given = measureSidePanels() ?? {};
  const px = (value) => Math.max(0, Math.floor(Number(value) || 0));
  const column = px(given.column);
  return { column, reserved: Math.max(column, px(given.reserved)) };
}

export function chatSidePanelWidth() {
  return chatSidePanels().reserved;
}

// Chats has no visible page title: the rail names it. Its outline still
// starts at one h1.
const CHATS_HEADING = '<h1 class="sr-only">Chats</h1>';

/** The conversation pane while no conversation is chosen. */
export function emptyConversationPane() {
  return `<section class="convo-pane">${EmptyState({ title: 'Pick a conversation',
    body: 'Everything from every ORvik lives in this one list.' })}</section>`;
}

export function chatsScreen() {
  const feature = featureScreens.get('chats');
  if (feature) return feature();
  return `<div class="flush-page">${CHATS_HEADING}${serviceAlert()}${loadingOrEmpty('chats')}</div>`;
}

// ---------------------------------------------------------------------------
// Team, Profile and the creation flow

export function orviksScreen() {
  const feature = featureScreens.get('desktop');
  if (feature) return feature();
  const empty = loadingOrEmpty('desktop');
  return `${pageHeader('Team', 'Your ORviks')}${serviceAlert()}${empty}${empty ? moveRestorePanel() : ''}`;
}

export function profileScreen() {
  const feature = featureScreens.get('rolecard');
  if (feature) return feature();
  return `${pageHeader('Profile')}${serviceAlert()}${loadingOrEmpty('rolecard')}`;
}

export function recruitmentScreen() {
  const feature = featureScreens.get('recruitment');
  if (feature) return feature();
  return `${pageHeader(T('newOrvik'))}${serviceAlertsHtml()}`;
}

// ---------------------------------------------------------------------------
// Settings

// The Backup & Restore hub is the transfers feature's panel of the Settings
// row "backup"; the empty roster draws it too.
export function moveRestorePanel(options = {}) {
  const panel = settingsPanels.get('backup');
  return panel ? panel(options) : '';
}

export function systemsGroupNav(active) {
  const rows = systemsTabs().map((row) => `<button type="button" class="systems-list-row" data-settings-row`
    + ` data-systems-group-select="${escapeHtml(row.id)}"${row.id === active ? ' aria-current="page"' : ''}>`
    + `${shellGlyph(row.icon, { size: 18 })}<span class="systems-list-text"><span>${escapeHtml(row.label)}</span>`
    + (row.detail ? `<span class="small-muted">${escapeHtml(row.detail)}</span>` : '')
    + '</span></button>').join('');
  return `<nav class="systems-list" aria-label="Settings" data-settings-list>${rows}</nav>`;
}

const PANEL_TITLES = { account: 'Account', pair: 'Linked devices', connect: 'AI apps', notifications: 'Notifications',
  backup: 'Backup', runtime: 'Advanced', updates: 'About & updates' };

export function systemsGroupBody(group) {
  const panel = settingsPanels.get(group);
  if (panel) return panel();
  if (group === 'account') return '<div class="official-account-slot" data-official-account-slot></div>';
  return '';
}

export function systemsScreen() {
  const empty = loadingOrEmpty('systems');
  if (empty) {
    const service = state.projection ? settingsPanels.get(DEVICE_SERVICE_PANEL)?.() ?? '' : '';
    return `<div class="flush-page">${pageHeader(SYSTEMS_TITLE)}${serviceAlert()}<div class="systems-stack">`
      + `<div class="official-account-slot" data-official-account-slot></div>${empty}${service}</div></div>`;
  }
  const active = activeSystemsGroup();
  return `<div class="systems-layout" data-v6>${systemsGroupNav(active)}`
    + `<section class="systems-detail" data-settings-detail="${escapeHtml(active)}">`
    + `<h1 class="sr-only">${escapeHtml(SYSTEMS_TITLE)}</h1>`
    + `<h2>${escapeHtml(PANEL_TITLES[active])}</h2>${serviceAlert()}${systemsGroupBody(active)}</section></div>`;
}

export const viewScreens = Object.freeze({
  chats: chatsScreen,
  desktop: orviksScreen,
  rolecard: profileScreen,
  systems: systemsScreen,
  recruitment: recruitmentScreen,
});
