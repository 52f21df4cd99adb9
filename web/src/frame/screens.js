// The screens of the route map. Settings is the frame's own host of the
// feature panels; the other screens belong to their features. Until a feature
// registers its screen or panel, its slot is drawn as the frame's own empty
// state: never a fake row, id or number.

import { T } from '../core/vocab.js';
import { state } from '../core/app-state.js';
import { EmptyState, escapeHtml, shellGlyph } from './components.js';
import { activeSystemsGroup, loadingOrEmpty, systemsTabs, SYSTEMS_TITLE } from './navigation.js';
import { serviceAlertsHtml } from '../core/main-wording.js';
import { presentServiceAlert } from '../core/error-presentation.js';
import {
  chatListWidthBounds, chatSplitterA11y, clampChatListWidth,
} from './chat-splitter-model.js';

export const NOT_IN_THIS_BUILD = 'This part of Quillmere is not available in this build yet.';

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

const notYet = (title) => EmptyState({ title, body: NOT_IN_THIS_BUILD });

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

export function chatSidePanelWidth() {
  return 0;
}

// Chats has no visible page title: the rail names it. Its outline still
// starts at one h1.
const CHATS_HEADING = '<h1 class="sr-only">Chats</h1>';

function chatsWrap(width, wrapWidth) {
  const side = chatSidePanelWidth();
  const shown = clampChatListWidth(width, wrapWidth, side);
  const a11y = chatSplitterA11y(width, wrapWidth, side);
  const info = state.chats?.infoOpen
    ? `<aside class="chat-info" data-chat-info>${notYet('Conversation details')}</aside>` : '';
  return `<div class="chats-wrap" data-v6 style="--chat-list-width: ${shown}px; --chat-side-panel-width: ${side}px">`
    + CHATS_HEADING
    + `<section class="list-pane"><div class="list-scroll">${notYet('Conversations')}</div></section>`
    + `<div class="chat-splitter" data-chat-splitter role="${a11y.role}" tabindex="${a11y.tabIndex}"`
    + ` aria-disabled="${a11y.ariaDisabled}" aria-orientation="${a11y.ariaOrientation}" aria-label="${a11y.ariaLabel}"`
    + ` aria-valuemin="${a11y.ariaValueMin}" aria-valuemax="${a11y.ariaValueMax}" aria-valuenow="${a11y.ariaValueNow}"></div>`
    + `${emptyConversationPane()}${info}</div>`;
}

/** The conversation pane while no conversation is chosen. */
export function emptyConversationPane() {
  return `<section class="convo-pane">${EmptyState({ title: 'Pick a conversation',
    body: 'Everything from every ORvik lives in this one list.' })}</section>`;
}

export function chatsScreen() {
  const feature = featureScreens.get('chats');
  if (feature) return feature();
  const empty = loadingOrEmpty('chats');
  if (empty) return `<div class="flush-page chats-empty">${CHATS_HEADING}${serviceAlert()}${empty}</div>`;
  return chatsWrap(state.chats?.listWidth, measuredChatWrapWidth());
}

export const chatListBounds = () => chatListWidthBounds(measuredChatWrapWidth(), chatSidePanelWidth());

// ---------------------------------------------------------------------------
// Team, Profile and the creation flow

export function orviksScreen() {
  const feature = featureScreens.get('desktop');
  if (feature) return feature();
  const empty = loadingOrEmpty('desktop');
  return `${pageHeader('Team', 'Your ORviks')}${serviceAlert()}${empty || notYet('Team board')}`
    + (empty ? moveRestorePanel() : '');
}

export function profileScreen() {
  const feature = featureScreens.get('rolecard');
  if (feature) return feature();
  const empty = loadingOrEmpty('rolecard');
  return `${pageHeader('Profile')}${serviceAlert()}${empty || notYet('Profile')}`;
}

export function recruitmentScreen() {
  const feature = featureScreens.get('recruitment');
  if (feature) return feature();
  return `${pageHeader(T('newOrvik'))}${serviceAlertsHtml()}${notYet(T('newOrvik'))}`;
}

// ---------------------------------------------------------------------------
// Settings

// The Backup & Restore hub is the transfers feature's panel of the Settings
// row "backup"; the empty roster draws it too.
export function moveRestorePanel(options = {}) {
  const panel = settingsPanels.get('backup');
  return panel ? panel(options) : notYet('Backup & Restore');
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
  // The Backup tab is the hub's own page: it is drawn open there.
  if (group === 'backup') return moveRestorePanel({ page: true });
  const panel = settingsPanels.get(group);
  if (panel) return panel();
  if (group === 'account') return '<div class="official-account-slot" data-official-account-slot></div>';
  return notYet(PANEL_TITLES[group] ?? 'Settings');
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
