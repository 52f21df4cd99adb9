// The places the owner can go and how the page moves between them: routes
// and their old names, the rail's destinations, the Settings rows, the one
// toast, the only way out to an outside web page, and the native pickers.

import { T } from '../core/vocab.js';
import { state, bots, clearBackupJournalChoice, resetNotificationPermissionPhase } from '../core/app-state.js';
import { desktopOpenExternal } from '../core/projection-api.js';
import { presentServiceAlert } from '../core/error-presentation.js';
import { focusWhenDrawn } from './focus-keep.js';
import { DESKTOP_NAV_GROUPS, OFF_RAIL_DESTINATIONS, DestinationEmptyState, EmptyState, escapeHtml } from './components.js';

export const ROUTE_KEYS = Object.freeze(['chats', 'desktop', 'rolecard', 'systems', 'recruitment']);
export const ROUTE_TITLES = Object.freeze({ chats: 'Chats', desktop: 'Team', rolecard: 'Profile', systems: 'Settings',
  recruitment: T('newOrvik') });

export const LEGACY_ROUTE_ALIASES = Object.freeze({
  clearances: 'desktop',
  'team-templates': 'desktop',
  reception: 'desktop',
  brief: 'desktop',
  field: 'chats',
});

// Only the table's own keys count: "toString" is a name, not a route.
export function resolveRouteAlias(view) {
  return Object.prototype.hasOwnProperty.call(LEGACY_ROUTE_ALIASES, view) ? LEGACY_ROUTE_ALIASES[view] : view;
}

export const isRoute = (view) => ROUTE_KEYS.includes(view);

export function navItems() {
  return DESKTOP_NAV_GROUPS.flatMap((group) => group.items);
}

// The Chats count is the rail's only number; features report it here. A
// caller holding the rail's facts of this paint passes them on.
let chatsWaitingCount = () => 0;
export function setChatsWaitingCounter(counter) {
  chatsWaitingCount = typeof counter === 'function' ? counter : () => 0;
}

export function navBadges(railFacts) {
  const n = Math.floor(Number(chatsWaitingCount(railFacts)) || 0);
  return n > 0 ? { chats: n } : {};
}

export function destinationEmptyState(viewId) {
  const item = [...navItems(), ...OFF_RAIL_DESTINATIONS].find((one) => one.id === viewId) ?? null;
  return DestinationEmptyState({ item });
}

export function loadingOrEmpty(viewId) {
  if (!state.projection) {
    const body = state.projectionError ? presentServiceAlert(state.projectionError) : 'Waiting for your team to load.';
    return EmptyState({ title: 'Loading local roster', body });
  }
  const active = bots().filter((row) => row.archived !== true && row.status !== 'archived');
  if (!active.length) return destinationEmptyState(viewId);
  return '';
}

// ---------------------------------------------------------------------------
// Settings rows

const CONNECT_TAB_ID = 'connect';
export const SYSTEMS_DEFAULT_TAB = CONNECT_TAB_ID;
export const SYSTEMS_TITLE = 'Settings';

export function systemsTabs() {
  // The count of the last list read stands until a read fails or replaces it:
  // leaving Settings only marks the list due again.
  const listed = state.ownerDevices?.payload?.devices;
  const phones = Array.isArray(listed) ? listed.filter((device) => device?.status !== 'revoked').length : null;
  const account = typeof state.officialAccount?.hint === 'string' ? state.officialAccount.hint : '';
  return [
    { id: 'account', label: 'Account', icon: 'user', detail: account },
    { id: 'pair', label: 'Linked devices', icon: 'phone',
      detail: phones === null ? '' : `${phones} ${phones === 1 ? 'phone' : 'phones'}` },
    { id: CONNECT_TAB_ID, label: 'AI apps', icon: 'link', detail: '' },
    { id: 'notifications', label: 'Notifications', icon: 'bell', detail: '' },
    { id: 'backup', label: 'Backup', icon: 'backup', detail: '' },
    { id: 'runtime', label: 'Advanced', icon: 'advanced', detail: 'Quillmere service, network' },
    { id: 'updates', label: 'About & updates', icon: 'updates', detail: '' },
  ];
}

const isSystemsRow = (id) => systemsTabs().some((row) => row.id === id);

export function activeSystemsGroup() {
  return isSystemsRow(state.systemsGroup) ? state.systemsGroup : SYSTEMS_DEFAULT_TAB;
}

export function systemsJumpTarget(group) {
  if (group === 'install') return 'updates';
  return isSystemsRow(group) ? group : SYSTEMS_DEFAULT_TAB;
}

// ---------------------------------------------------------------------------
// Moving between views

let renderPage = () => {};
let enterChatsHooks = [];
let suspendFirstRun = null;

/**
 * The frame hands its repaint entry here once, so navigation can paint; the
 * first-run flow hands its suspend step, so that leaving the starter guide
 * is remembered across restarts and not only for this run.
 */
export function bindNavigation({ render, suspendFirstRunRoute } = {}) {
  if (typeof render === 'function') renderPage = render;
  if (typeof suspendFirstRunRoute === 'function') suspendFirstRun = suspendFirstRunRoute;
}

// Chats screens register the reads a return to Chats must force.
export function onEnterChats(hook) {
  if (typeof hook === 'function') enterChatsHooks.push(hook);
}

export function enterChatsView() {
  const from = state.view;
  if (from !== 'chats' && state.chats) state.chats.phoneTarget = '';
  state.view = 'chats';
  for (const hook of enterChatsHooks) {
    try {
      hook({ from });
    } catch {
      // A Chats reader that fails reports through its own error state.
    }
  }
}

// What a Settings row runs only while it is shown (the phones' Team sync
// poll) stops when the owner leaves that row, for another row or another
// view: the row's feature registers the stop here.
const settingsRowLeaves = [];
export function onLeaveSettingsRow(hook) {
  if (typeof hook === 'function') settingsRowLeaves.push(hook);
}

export function leaveSettingsRow(row) {
  for (const hook of settingsRowLeaves) {
    try {
      hook(row);
    } catch {
      // A stop that fails leaves a poll that checks its row before it reads.
    }
  }
}

// What a visit to Settings leaves behind is dropped when the owner leaves it.
function leaveSystems() {
  leaveSettingsRow(activeSystemsGroup());
  const network = state.localNetwork;
  if (network?.timer) globalThis.clearTimeout(network.timer);
  if (network) Object.assign(network, { timer: null, loaded: false });
  // The phones panel lives for one visit: its view state goes, and neither
  // code stays on offer once the owner has left, whatever is still being
  // read. Unless a list read is on its way, the reads are due again; a read
  // in flight lands as the list of the next visit.
  const devices = state.ownerDevices;
  if (devices) {
    Object.assign(devices, { removedOpen: false, filterStatus: 'all', filterName: '', selectedIds: [], actionError: '' });
    if (!devices.loading) {
      devices.loaded = false;
      if (state.ownerLink && !state.ownerLink.loading) state.ownerLink.loaded = false;
    }
    Object.assign(devices, { connectOffer: null, connectError: '', connectDeviceId: '', connectOrvikId: '',
      pairDisclosureOpen: false, instantDismissedRendezvous: '', instantFocusRendezvous: '' });
  }
  if (state.ownerDeviceTeamSync) Object.assign(state.ownerDeviceTeamSync, { loaded: false, openDeviceIds: [] });
}

export function activateShellView(requestedView, { focusTarget = '' } = {}) {
  const view = resolveRouteAlias(String(requestedView ?? ''));
  resetNotificationPermissionPhase();
  if (state.view === 'systems') leaveSystems();
  if (suspendFirstRun) suspendFirstRun();
  state.firstRun = { ...(state.firstRun ?? {}), routeSuspended: true, inviteReviewOpen: false };
  if (view === 'recruitment') state.recruitment = { ...state.recruitment, transaction: (state.recruitment?.transaction ?? 0) + 1 };
  if (view === 'systems') state.systemsGroup = SYSTEMS_DEFAULT_TAB;
  state.backup = { ...state.backup, returnToProfileId: '' };
  clearBackupJournalChoice();
  if (view !== 'desktop') state.rosterRestoredHighlight = '';
  if (view === 'chats') enterChatsView();
  else state.view = view;
  if (focusTarget === 'rail') {
    focusWhenDrawn((doc) => Array.from(doc.querySelectorAll('.nav-item[data-nav]')).find((el) => el.dataset.nav === state.view));
  } else if (focusTarget === 'content') {
    focusWhenDrawn((doc) => {
      const target = doc.querySelector('[data-recruit-heading], [data-recruit-template]')
        ?? doc.querySelector('[data-shell-gallery] h1, [data-shell-gallery] h2');
      if (target && !target.hasAttribute('tabindex') && !target.matches('button, a, input, select, textarea')) {
        target.setAttribute('tabindex', '-1');
      }
      return target;
    });
  }
  renderPage();
}

// ---------------------------------------------------------------------------
// The toast

export const TOAST_EXPIRY_MS = 6_000;
let armedToast = null;
let toastTimer = null;

export function showToast(title, body = '', tone = 'green') {
  state.toast = { title, body, tone };
}

// A repaint of the same toast object does not restart its time.
export function armToastExpiry() {
  const toast = state.toast;
  if (!toast) {
    armedToast = null;
    if (toastTimer !== null) globalThis.clearTimeout(toastTimer);
    toastTimer = null;
    return;
  }
  if (toast === armedToast) return;
  armedToast = toast;
  if (toastTimer !== null) globalThis.clearTimeout(toastTimer);
  toastTimer = globalThis.setTimeout(() => {
    toastTimer = null;
    if (state.toast === toast) {
      state.toast = null;
      renderPage();
    }
  }, TOAST_EXPIRY_MS);
}

// ---------------------------------------------------------------------------
// Outside pages

export const EXTERNAL_OPEN_ALLOWED_HOSTS = Object.freeze(['quillmere.app', 'www.quillmere.app']);
const REFUSED_CHARACTERS = /[\s\u0000-\u001f\u007f&|<>^%()"'`]/;

function authorityOf(url) {
  const rest = url.slice('https://'.length);
  const end = rest.search(/[/?#]/);
  return end < 0 ? rest : rest.slice(0, end);
}

export function externalOpenAllowed(url) {
  const text = typeof url === 'string' ? url : '';
  if (!text.startsWith('https://') || REFUSED_CHARACTERS.test(text)) return false;
  const authority = authorityOf(text).toLowerCase();
  if (authority.includes('@') || authority.includes(':')) return false;
  return EXTERNAL_OPEN_ALLOWED_HOSTS.includes(authority);
}

export async function openExternalPage(url) {
  const text = typeof url === 'string' ? url : '';
  if (!externalOpenAllowed(text)) {
    state.externalOpen = { url: text, phase: 'failed' };
    showToast("Couldn't open that page", 'Quillmere only opens official Quillmere pages.', 'danger');
    renderPage();
    return false;
  }
  state.externalOpen = { url: text, phase: 'opening' };
  showToast('Opening your browser', 'Taking you to the official Quillmere page.', 'green');
  renderPage();
  try {
    await desktopOpenExternal({ url: text });
    state.externalOpen = { url: text, phase: 'opened' };
    showToast('Opened in your browser', 'Continue on the page that just opened.', 'green');
    renderPage();
    return true;
  } catch {
    state.externalOpen = { url: text, phase: 'failed' };
    showToast("Couldn't open your browser", `Visit ${authorityOf(text)} in your browser to continue.`, 'danger');
    renderPage();
    return false;
  }
}

// ---------------------------------------------------------------------------
// Native path pickers

function dialogOpen() {
  const dialog = globalThis.window?.QuillmereShell?.dialog ?? globalThis.QuillmereShell?.dialog;
  return typeof dialog?.open === 'function' ? dialog : null;
}

export const pathPickerAvailable = () => dialogOpen() !== null;

export function browseControl(attribute, label) {
  if (!pathPickerAvailable()) return '';
  return `<button type="button" class="quiet-action path-picker-browse" ${escapeHtml(attribute)}="true"`
    + ` aria-label="Browse ${escapeHtml(label)}">Browse…</button>`;
}

async function askDialog(options, multiple) {
  const dialog = dialogOpen();
  if (!dialog) return { ok: false };
  try {
    return { ok: true, answer: await dialog.open({ ...(options ?? {}), multiple }) };
  } catch {
    return { ok: false };
  }
}

const pathOf = (entry) => (typeof entry === 'string' ? entry
  : entry && typeof entry === 'object' && typeof entry.path === 'string' ? entry.path : '');

export async function openPathPicker(options = {}) {
  const { ok, answer } = await askDialog(options, false);
  if (!ok) return null;
  if (Array.isArray(answer)) return pathOf(answer[0]);
  return pathOf(answer);
}

export async function openPathsPicker(options = {}) {
  const { ok, answer } = await askDialog(options, true);
  if (!ok) return null;
  const list = Array.isArray(answer) ? answer : answer ? [answer] : [];
  return list.map(pathOf).filter(Boolean);
}
