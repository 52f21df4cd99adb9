// Document-level event routing and the app tick. No listener is ever put on
// a drawn element: controls carry `data-` markers and these listeners route
// each event by the nearest marked ancestor, first match wins. External
// links are taken before anything else, the rail before the generic
// destination buttons, and action words last.

import { state, selectedBot, clearBackupJournalChoice, resetNotificationPermissionPhase } from '../core/app-state.js';
import {
  activateShellView, activeSystemsGroup, enterChatsView, leaveSettingsRow, openExternalPage, showToast, systemsJumpTarget,
  SYSTEMS_DEFAULT_TAB,
} from './navigation.js';
import { CTX_MENU_MOVE_KEYS, isContextMenuKey, keyboardMenuAnchor, moveMenuFocus } from './context-menu-model.js';
import { WORKSPACE_CONNECT_BUDGET_MS, workspaceConnectBudgetView } from '../core/readiness-model.js';

const marked = (target, selector) => (target && typeof target.closest === 'function' ? target.closest(selector) : null);
const valueOf = (element, name) => element?.getAttribute(name) ?? '';

/**
 * The seams the frame's listeners call into: feature cases register
 * themselves here, and the frame's own repaint and store are bound at boot.
 */
export const dispatchHooks = {
  render: () => {},
  clearActionError: () => {},
  requestFrame: (fn) => (globalThis.requestAnimationFrame ?? ((cb) => globalThis.setTimeout(cb, 0)))(fn),
  // [{ selector, handle(element, event) }] tested in order inside the action dispatcher.
  featureCases: [],
  // [{ selector, handle(element, event) }] of the conversation dispatcher.
  conversationCases: [],
  actionWords: new Map(),
  // Loaders the tick lets re-read behind their own freshness windows.
  tickLoaders: [],
  expiryLabel: null,
  openChatCtxMenu: null,
  readBackWrite: null,
  dismissWriteState: null,
  // The read-retry driver's Try again, given the pressed key.
  retryReadNow: null,
  setChatRail: (value) => { state.chats.railSelection = value; },
  openDirectLine: null,
  // (orvikId) -> selects that orvik's Direct line as the conversation on screen, opening nothing else.
  selectDirectLine: null,
  // (element) -> the Chats row an element belongs to (the row, or the row of the wrap it sits in), or null.
  chatRowForTarget: null,
  // (cases, 'action' | 'conversation') -> the registered cases in the order to try them.
  orderCases: null,
  // Window focus and visibility: the re-reads of the features on screen.
  onWindowFocus: [],
  onVisibilityChange: [],
  // "Pair my phone": the phones' setup code request, installed by the phones.
  loadOwnerDevicePairOffer: null,
  // The shared Copy control's clipboard write (text) -> promise.
  writeClipboard: (value) => globalThis.navigator.clipboard.writeText(value),
};

function runAll(hooks, ...args) {
  for (const hook of hooks) {
    try {
      hook(...args);
    } catch {
      // Each re-read reports its own failure.
    }
  }
}

const render = () => dispatchHooks.render();

// ---------------------------------------------------------------------------
// The frame's own cases of the action dispatcher

function switchSystemsRow(element) {
  const next = valueOf(element, 'data-systems-group-select') || SYSTEMS_DEFAULT_TAB;
  clearBackupJournalChoice();
  if (next !== state.systemsGroup) {
    const network = state.localNetwork;
    if (network && (next === 'runtime' || state.systemsGroup === 'runtime')) {
      if (network.timer) globalThis.clearTimeout(network.timer);
      network.timer = null;
      network.loaded = false;
      if (!network.busy) {
        network.generation = (Number(network.generation) || 0) + 1;
        network.loading = false;
      }
    }
    resetNotificationPermissionPhase();
    // Another group folds the phones' codes, removed list, filter and
    // selection; the row left stops what it ran (the Team sync poll), and
    // the Team sync's open rows close.
    leaveSettingsRow(activeSystemsGroup());
    if (state.ownerDevices) {
      Object.assign(state.ownerDevices, { connectOffer: null, connectError: '', connectDeviceId: '', connectOrvikId: '',
        pairDisclosureOpen: false, removedOpen: false, filterStatus: 'all', filterName: '', selectedIds: [] });
    }
    if (next !== 'pair' && state.ownerDeviceTeamSync) state.ownerDeviceTeamSync.openDeviceIds = [];
    state.systemsGroup = next;
  }
  render();
}

// The shared Copy control: the clipboard write is the press's first awaited
// step, and only a write that succeeded is told "Copied".
async function copyMarkedValue(element) {
  if (element.disabled) return;
  try {
    await dispatchHooks.writeClipboard(valueOf(element, 'data-copy-value'));
    showToast('Copied', 'Copied to the clipboard.', 'green');
  } catch {
    showToast("Copy didn't work", 'Nothing was copied — try again.', 'amber');
  }
  render();
}

const FRAME_CASES = [
  ['[data-copy-value]', copyMarkedValue],
  ['[data-toast-dismiss]', () => { state.toast = null; render(); }],
  ['[data-systems-group-select]', switchSystemsRow],
  ['[data-alerts-expand]', () => { state.alertsExpanded = true; render(); }],
  ['[data-alerts-collapse]', () => { state.alertsExpanded = false; render(); }],
  // "Later" on the phone pairing nudge: put off until the page starts again.
  ['[data-pair-nudge-later]', () => { state.pairNudgeLater = true; render(); }],
  ['[data-alert-dismiss]', () => { dispatchHooks.clearActionError(); }],
  ['[data-decision-readback]', async (element) => {
    const orvikId = valueOf(element, 'data-decision-orvik');
    const target = valueOf(element, 'data-decision-target');
    const operation = valueOf(element, 'data-decision-operation');
    if (!orvikId || !target || !operation || typeof dispatchHooks.readBackWrite !== 'function') return;
    await dispatchHooks.readBackWrite({ orvikId, target, operation });
    render();
  }],
  ['[data-decision-dismiss]', (element) => {
    const orvikId = valueOf(element, 'data-decision-orvik');
    const target = valueOf(element, 'data-decision-target');
    const operation = valueOf(element, 'data-decision-operation');
    if (orvikId && target && operation && typeof dispatchHooks.dismissWriteState === 'function') {
      dispatchHooks.dismissWriteState({ orvikId, target, operation });
    }
    render();
  }],
];

const NAVIGATION_CASES = [
  ['[data-pair-phone-nav]', () => {
    state.view = 'systems';
    state.systemsGroup = 'pair';
    state.ownerDevices = Object.assign(state.ownerDevices ?? {}, { pairDisclosureOpen: true });
    // The setup code is asked for in the same step; it repaints when it lands.
    if (typeof dispatchHooks.loadOwnerDevicePairOffer === 'function') dispatchHooks.loadOwnerDevicePairOffer();
    render();
    dispatchHooks.requestFrame(() => globalThis.document?.querySelector('.owner-device-panel')
      ?.scrollIntoView?.({ block: 'start' }));
  }],
  ['[data-rail], [data-rail-orvik], [data-rail-fold]', (element) => {
    const fold = valueOf(element, 'data-rail-fold');
    if (fold) {
      state.chats.railExpanded = fold === 'expand';
      render();
      return;
    }
    const orvikId = valueOf(element, 'data-rail-orvik');
    dispatchHooks.setChatRail(orvikId || valueOf(element, 'data-rail') || 'all');
    if (state.view !== 'chats') enterChatsView();
    if (orvikId && typeof dispatchHooks.openDirectLine === 'function') {
      dispatchHooks.openDirectLine(orvikId);
      return;
    }
    render();
  }],
  ['.nav-item', (element) => {
    const target = valueOf(element, 'data-nav') || 'desktop';
    if (target === 'chats') dispatchHooks.setChatRail('all');
    activateShellView(target, { focusTarget: 'rail' });
  }],
  ['[data-nav]', (element) => {
    activateShellView(valueOf(element, 'data-nav') || 'desktop',
      { focusTarget: element.hasAttribute('data-empty-cta') ? 'content' : '' });
  }],
  ['[data-skill-link]', () => {
    enterChatsView();
    const orvikId = String(state.selectedOrvikId ?? '').trim();
    if (orvikId && typeof dispatchHooks.selectDirectLine === 'function') dispatchHooks.selectDirectLine(orvikId);
    showToast('Skill review', 'This opens the review path; nothing is imported or approved automatically.', 'amber');
    render();
  }],
];

// The registered cases in the order their feature states (registration
// order until one does).
function orderedCases(cases, dispatcher) {
  const ordered = typeof dispatchHooks.orderCases === 'function' ? dispatchHooks.orderCases(cases, dispatcher) : cases;
  return ordered.map(({ selector, handle }) => [selector, handle]);
}

function firstMatch(target, cases) {
  for (const [selector, handle] of cases) {
    const element = marked(target, selector);
    if (element) return { element, handle };
  }
  return null;
}

export async function actionClickDispatcher(event) {
  const target = event.target;
  const external = marked(target, 'a[target="_blank"]');
  if (external) {
    event.preventDefault();
    await openExternalPage(external.getAttribute('href') ?? '');
    return;
  }
  const featureCases = orderedCases(dispatchHooks.featureCases, 'action');
  const found = firstMatch(target, [...FRAME_CASES, ...NAVIGATION_CASES, ...featureCases]);
  if (found) {
    await found.handle(found.element, event);
    return;
  }
  const action = marked(target, '[data-action]');
  if (!action) return;
  const handler = dispatchHooks.actionWords.get(valueOf(action, 'data-action'));
  if (handler) await handler(action, event);
  else render();
}

// The conversation dispatcher's cases the frame draws itself: the Try again
// of a read that retries on its own and a jump to a Settings row.
const CONVERSATION_FRAME_CASES = [
  ['[data-cv-readretry]', (element) => {
    if (typeof dispatchHooks.retryReadNow === 'function') dispatchHooks.retryReadNow(valueOf(element, 'data-cv-readretry'));
  }],
  ['[data-cv-jumpsystems]', (element) => {
    state.view = 'systems';
    state.systemsGroup = systemsJumpTarget(valueOf(element, 'data-cv-jumpsystems'));
    render();
  }],
];

export async function conversationClickDispatcher(event) {
  if (!event.target || event.target.nodeType !== 1) return;
  const cases = orderedCases(dispatchHooks.conversationCases, 'conversation');
  const found = firstMatch(event.target, [...CONVERSATION_FRAME_CASES, ...cases]);
  if (found) await found.handle(found.element, event);
}

// ---------------------------------------------------------------------------
// Context menu of Chats

let pendingCtxFocusReturn = '';

function ctxMenuOpen() {
  return Boolean(state.chats?.ctxMenu);
}

function closeCtxMenuOnOutsideClick(event) {
  const target = event.target;
  if (marked(target, '[data-ux7-rowmenu], [data-ux7-headmore]')) return;
  if (!ctxMenuOpen()) {
    if (state.chats) state.chats.ctxMenuPending = null;
    return;
  }
  if (marked(target, '.ctx-menu') || marked(target, '[data-cv-msgmore]')) return;
  const closed = state.chats.ctxMenu;
  state.chats.ctxMenu = null;
  queueMicrotask(() => {
    if (!state.chats.ctxMenu || state.chats.ctxMenu === closed) render();
  });
}

function openMenuAt(target, x, y) {
  if (state.view !== 'chats' || typeof dispatchHooks.openChatCtxMenu !== 'function') return false;
  return dispatchHooks.openChatCtxMenu(target, x, y) === true;
}

// ---------------------------------------------------------------------------
// The app tick

const approvalDeadlinesPainted = new Set();
let workspaceBudgetPainted = '';

export function approvalDeadlineJustPassed(now = Date.now()) {
  const bot = selectedBot();
  const notes = bot ? state.ownerLines?.[bot.orvik_id] : null;
  if (!Array.isArray(notes) || !notes.length) {
    approvalDeadlinesPainted.clear();
    return false;
  }
  const live = new Set();
  let crossed = false;
  for (const note of notes) {
    const confirmation = note?.confirmation;
    const id = typeof confirmation?.pending_id === 'string' ? confirmation.pending_id.trim() : '';
    const expires = Number(confirmation?.expires_at) || 0;
    if (confirmation?.open !== true || !id || !expires) continue;
    live.add(id);
    if (expires * 1000 <= now && !approvalDeadlinesPainted.has(id)) {
      approvalDeadlinesPainted.add(id);
      crossed = true;
    }
  }
  for (const id of approvalDeadlinesPainted) if (!live.has(id)) approvalDeadlinesPainted.delete(id);
  return crossed;
}

export function workspaceBudgetJustExpired(now = Date.now()) {
  const since = state.workspaceConnectingSince;
  if (!since?.targetId) {
    workspaceBudgetPainted = '';
    return false;
  }
  const key = `${since.targetId}:${since.atMs}`;
  const budget = workspaceConnectBudgetView({ subscription: state.workspaceSubscription, targetId: since.targetId,
    connectingSince: since, now, budgetMs: WORKSPACE_CONNECT_BUDGET_MS });
  if (!budget.exhausted || key === workspaceBudgetPainted) return false;
  workspaceBudgetPainted = key;
  return true;
}

export function patchTimeSensitiveUi(now = Date.now()) {
  state.now = now;
  let repaint = approvalDeadlineJustPassed(now);
  const doc = globalThis.document;
  if (!repaint && doc) {
    repaint = Array.from(doc.querySelectorAll('[data-send-again-at-ms]'))
      .some((el) => Number(el.getAttribute('data-send-again-at-ms')) <= now);
  }
  if (workspaceBudgetJustExpired(now)) repaint = true;
  if (repaint) render();
  if (doc && typeof dispatchHooks.expiryLabel === 'function') {
    for (const el of doc.querySelectorAll('[data-cv-expiry-ms]')) {
      const at = Number(el.getAttribute('data-cv-expiry-ms')) || 0;
      if (!at) continue;
      const text = String(dispatchHooks.expiryLabel(at - now, el) ?? '');
      if (el.textContent !== text) el.textContent = text;
    }
  }
}

export const APP_TICK_MS = 1_000;

export function appTick(now = Date.now()) {
  patchTimeSensitiveUi(now);
  for (const loader of dispatchHooks.tickLoaders) {
    try {
      loader(now);
    } catch {
      // A loader stamps and reports its own failures; the tick goes on.
    }
  }
}

// ---------------------------------------------------------------------------
// Keyboard on chat rows and context menus

export function chatConversationRowKeyFromKeyboard(key, target) {
  if (key !== 'Enter' && key !== ' ') return '';
  if (!target || typeof target.hasAttribute !== 'function' || !target.hasAttribute('data-cv-open')) return '';
  return target.getAttribute('data-cv-open') ?? '';
}

export function handleChatConversationRowKeydown(event) {
  if (state.view !== 'chats') return;
  const key = chatConversationRowKeyFromKeyboard(event.key, event.target);
  if (!key) return;
  event.preventDefault();
  const open = dispatchHooks.conversationCases.find(({ selector }) => selector === '[data-cv-open]');
  if (open) open.handle(event.target, event);
}

function keyboardContextMenu(event) {
  if (state.view !== 'chats' || !isContextMenuKey(event)) return;
  const anchor = marked(event.target, '[data-cv-mid], [data-cv-row]')
    ?? (typeof dispatchHooks.chatRowForTarget === 'function' ? dispatchHooks.chatRowForTarget(event.target) : null);
  if (!anchor) return;
  const { x, y } = keyboardMenuAnchor(anchor.getBoundingClientRect());
  if (openMenuAt(anchor, x, y)) event.preventDefault();
}

function menuMovement(event) {
  if (!ctxMenuOpen() || !CTX_MENU_MOVE_KEYS.includes(event.key)) return;
  const menu = marked(event.target, '.ctx-menu');
  if (!menu) return;
  const index = moveMenuFocus(menu, event.key);
  if (index >= 0) {
    event.preventDefault();
    state.chats.ctxMenu = { ...state.chats.ctxMenu, activeIndex: index };
  }
}

// ---------------------------------------------------------------------------
// Installation: once, while the main module is evaluated.

export function installEventDispatch({ doc = globalThis.document, win = globalThis.window } = {}) {
  doc.addEventListener('click', (event) => {
    if (marked(event.target, '.list-pane .list-scroll') && state.chats) state.chats.listPaintKey = '';
  }, true);
  doc.addEventListener('click', (event) => {
    const inside = marked(event.target, 'details.v7-more');
    for (const open of doc.querySelectorAll('details.v7-more[open]')) if (open !== inside) open.open = false;
    if (inside && marked(event.target, '.v7-menu button')) inside.open = false;
  }, true);
  doc.addEventListener('click', (event) => {
    if (ctxMenuOpen() && marked(event.target, '.ctx-menu [role="menuitem"]')) {
      pendingCtxFocusReturn = state.chats.ctxMenu?.triggerSelector ?? '';
    }
  }, true);
  doc.addEventListener('click', (event) => { actionClickDispatcher(event); });
  doc.addEventListener('click', (event) => { conversationClickDispatcher(event); });
  doc.addEventListener('click', closeCtxMenuOnOutsideClick);
  doc.addEventListener('keydown', handleChatConversationRowKeydown);
  doc.addEventListener('contextmenu', (event) => {
    if (openMenuAt(event.target, event.clientX, event.clientY)) event.preventDefault();
  });
  doc.addEventListener('keydown', keyboardContextMenu);
  doc.addEventListener('keydown', menuMovement);
  win?.addEventListener?.('focus', () => runAll(dispatchHooks.onWindowFocus));
  doc.addEventListener('visibilitychange', () => runAll(dispatchHooks.onVisibilityChange, doc.visibilityState !== 'hidden'));
}

export function installAppTick({ setIntervalFn = globalThis.setInterval } = {}) {
  return setIntervalFn(() => appTick(Date.now()), APP_TICK_MS);
}

export function takeMenuFocusReturn() {
  const selector = pendingCtxFocusReturn;
  pendingCtxFocusReturn = '';
  return selector;
}
