// The page's one repaint entry. Every handler changes `state` and calls
// `render`; the frame around the screens is built once and then patched
// region by region, and the screen area is morphed, or replaced wholesale
// only when the route changes.

import { T } from '../core/vocab.js';
import { state, bots, summaryMetrics, installRepaint } from '../core/app-state.js';
import { NavRail, Toast, PairingWaitBar, escapeHtml, brandMark, shellGlyph, railCountBadge, DESKTOP_NAV_GROUPS } from './components.js';
import { forgetRegion, morphElement, patchStableRegion, replaceRegion } from './dom-morph.js';
import {
  armToastExpiry, bindNavigation, isRoute, navBadges, navItems, ROUTE_TITLES,
} from './navigation.js';
import { chatRailItemName, chatRailModel } from './nav-rail-model.js';
import { settleDialogFocus } from './keyboard.js';
import { holdFocus, restoreFocus } from './focus-keep.js';
import { viewScreens, chatsScreen } from './screens.js';
import * as firstRun from '../core/first-run-model.js';

// Hooks the feature modules fill in: the read-retry pass around each paint,
// the first-run entry and screens, the install banner and the pairing bar.
export const frameHooks = {
  beginPass: null,
  // (roster rows) -> how many are connected now: the title bar's "n online".
  onlineCount: null,
  endPass: null,
  installBanner: null,
  pairingWait: null,
  pendingInviteBanner: null,
  firstRunScreen: null,
  setWorkspaceSubscription: null,
  // The part of the screen that shows the workspace subscription (see renderPart).
  workspacePart: null,
  noOrvikShown: null,
  chatRailFacts: null,
  connectCardShown: null,
  connectCardHidden: null,
  mountOfficialAccountPanel: null,
  afterPaint: [],
};

let passOpen = false;

function mount() {
  return globalThis.document?.getElementById('app') ?? null;
}

// ---------------------------------------------------------------------------
// The chat part of the rail

// Each orvik's own identity mark comes with the Chats screen's facts; the
// frame alone (no Chats installed) has only the generic crest.
function railOrvikMark(facts, orvikId) {
  const own = facts?.perOrvik instanceof Map ? facts.perOrvik.get(orvikId)?.mark : '';
  return own || shellGlyph('orvik', { size: 26 });
}

const chatRailFacts = () => (typeof frameHooks.chatRailFacts === 'function' ? frameHooks.chatRailFacts() : {});

/**
 * The rail's chat part: Groups, the orviks shown and the fold, from the
 * facts the Chats screen keeps for each orvik (given when already worked
 * out for the same paint).
 */
export function chatRail(facts = chatRailFacts()) {
  return chatRailModel({
    roster: state.projection ? facts?.roster ?? bots() : [],
    selection: state.chats?.railSelection ?? 'all',
    expanded: state.chats?.railExpanded === true,
    perOrvik: facts?.perOrvik ?? {},
    groupsWaiting: 0,
    groupsNew: facts?.groupsNew === true,
  });
}

/**
 * The chat part's markup, and its items standing for the screen shown
 * (each by an attribute and its value) while on Chats.
 */
export function chatRailMarkup(routeKey = state.view, facts = chatRailFacts()) {
  const model = chatRail(facts);
  const onChats = routeKey === 'chats';
  const current = [];
  const count = (item) => (item.count > 0 ? railCountBadge(item.count)
    : item.dot ? '<span class="rail-dot" aria-hidden="true"></span>' : '');
  const parts = [];
  for (const item of model.items) {
    if (item.kind === 'all') continue;
    if (onChats && item.selected) current.push(item.kind === 'groups' ? ['data-rail', 'groups'] : ['data-rail-orvik', item.orvikId]);
    if (item.kind === 'groups') {
      parts.push(`<button type="button" class="rail-chat-item" data-rail="groups"`
        + ` aria-label="${escapeHtml(chatRailItemName(item))}">${shellGlyph('groups', { size: 20 })}`
        + `<span class="nav-code">Groups</span>${count(item)}</button>`);
    } else {
      // The name comes from the button's words: the name under the mark,
      // then the rest of it unseen. The mark's letters are drawn, not said,
      // and a label over them would not hold the words shown.
      const said = chatRailItemName(item);
      const rest = said.startsWith(item.name) ? said.slice(item.name.length) : '';
      const label = rest || said === item.name ? '' : ` aria-label="${escapeHtml(said)}"`;
      parts.push(`<button type="button" class="rail-chat-item rail-orvik" data-rail-orvik="${escapeHtml(item.orvikId)}"`
        + `${label} data-rail-tip="${escapeHtml(item.name)}">`
        + `<span class="rail-orvik-mark">${railOrvikMark(facts, item.orvikId)}`
        + `<span class="connection-dot ${item.connected ? 'on' : 'off'}" aria-hidden="true"></span></span>`
        + `<span class="nav-code">${escapeHtml(item.name)}</span>`
        + `${rest ? `<span class="sr-only">${escapeHtml(rest)}</span>` : ''}${count(item)}</button>`);
    }
  }
  if (model.fold) {
    parts.push(`<button type="button" class="rail-chat-item rail-fold" data-rail-fold="${model.fold.action}"`
      + ` aria-expanded="${model.fold.action === 'collapse'}" aria-label="${escapeHtml(chatRailItemName(model.fold))}"`
      + `${model.fold.holdsSelection ? ' data-holds-selection' : ''}>`
      + `<span class="nav-code">${escapeHtml(model.fold.label)}</span>${count(model.fold)}</button>`);
  }
  return { html: parts.join(''), current };
}

// The rail's markup, and its items standing for the screen shown (each by
// an attribute and its value), which the page marks current.
function railDrawing(routeKey) {
  const active = navItems().some((item) => item.id === routeKey) ? routeKey : '';
  // Worked out once for the rail's items and the Chats count: with thousands
  // of orviks it is a pass over every one of them.
  const facts = chatRailFacts();
  const extras = chatRailMarkup(routeKey, facts);
  const html = NavRail({ groups: DESKTOP_NAV_GROUPS, active: null, badges: navBadges(facts), extras: extras.html });
  return { html, current: active ? [['data-nav', active], ...extras.current] : extras.current };
}

// The current items are marked on the page, not in the rail's markup: going
// from one screen to another moves the mark, where a rail drawn for each
// screen was patched and styled again item by item. Before a morph the
// marks go, so the rail shows exactly its last markup: a rail place reads
// "false" there, a chat item carries no mark.
const railPaints = new WeakMap();
const unmark = (item) => {
  if (item.classList.contains('nav-item')) item.setAttribute('aria-current', 'false');
  else item.removeAttribute('aria-current');
};
function paintRail(rail, { html, current }) {
  if (!rail) return;
  const painted = railPaints.get(rail) ?? { html: null, marked: [] };
  if (painted.html !== html) {
    for (const item of painted.marked) unmark(item);
    painted.marked = [];
    morphElement(rail, html);
    painted.html = html;
  }
  const wanted = [];
  for (const [name, value] of current) {
    for (const item of rail.querySelectorAll(`[${name}]`)) if (item.getAttribute(name) === value) wanted.push(item);
  }
  for (const item of painted.marked) if (!wanted.includes(item)) unmark(item);
  for (const item of wanted) if (item.getAttribute('aria-current') !== 'page') item.setAttribute('aria-current', 'page');
  painted.marked = wanted;
  railPaints.set(rail, painted);
}

// ---------------------------------------------------------------------------
// The stable frame

export function createStableShell() {
  const app = mount();
  if (!app) return null;
  app.innerHTML = '<main class="app-shell">'
    + `<header class="titlebar"><div class="brand-lockup">${brandMark(22)}<strong>Quillmere</strong>`
    + '<span class="muted" data-shell-active-label></span></div>'
    + '<div class="titlebar-meta"><span data-shell-total></span><span data-shell-on-duty></span></div></header>'
    + '<div class="install-slot" data-shell-install></div>'
    + '<div class="pairing-slot" data-shell-pairing></div>'
    + '<div class="body-shell"><nav class="nav-rail"></nav>'
    + '<div class="gallery orviks-workspace" data-shell-gallery></div></div>'
    + '<div class="toast-slot" data-shell-toast role="status" aria-live="polite"></div></main>';
  return app.firstElementChild;
}

function titleLabel(routeKey) {
  if (routeKey === 'starter-guide') return 'Starter guide';
  if (routeKey === 'invite-review') return 'Invite';
  const view = state.view;
  if (view === 'recruitment') return T('newOrvik');
  if (view === 'rolecard') return 'Profile';
  const item = navItems().find((one) => one.id === view);
  return item?.label ?? ROUTE_TITLES[view] ?? 'Quillmere';
}

// A slot of the frame among its parent's children, found without a search
// through the screen (the toast slot comes after it).
function slotOf(parent, mark) {
  for (let el = parent?.firstElementChild; el; el = el.nextElementSibling) {
    if (el.hasAttribute(mark) || el.classList.contains(mark)) return el;
  }
  return null;
}

function setText(node, text) {
  if (node && node.textContent !== text) node.textContent = text;
}

export function workspaceTargetForView(routeKey, selectedOrvikId) {
  return routeKey === 'chats' || routeKey === 'rolecard' ? String(selectedOrvikId ?? '').trim() : '';
}

let lastWorkspaceTarget = null;
export function syncWorkspaceSubscription(target) {
  const ask = frameHooks.setWorkspaceSubscription;
  if (typeof ask !== 'function') return;
  if (target === lastWorkspaceTarget) {
    if (target && state.workspaceSubscription?.state === 'connecting'
      && state.workspaceSubscription?.targetId === target) ask(target);
    return;
  }
  lastWorkspaceTarget = target;
  ask(target);
}

export function shell(content, routeKey = state.view) {
  const doc = globalThis.document;
  const metrics = summaryMetrics();
  const root = doc.documentElement;
  if (root.getAttribute('data-theme') !== state.theme) root.setAttribute('data-theme', state.theme);
  if (root.getAttribute('data-plain') !== 'true') root.setAttribute('data-plain', 'true');

  const app = mount();
  let frame = app?.querySelector(':scope > .app-shell');
  if (!frame) frame = createStableShell();
  if (!frame) return;
  const body = slotOf(frame, 'body-shell');
  const gallery = slotOf(body, 'data-shell-gallery');
  // A new route starts at the top. Scrolled back before anything is
  // written, the page is still laid out as the last frame left it; after
  // the new screen, the scroll laid the page out inside the paint.
  const newRoute = gallery.getAttribute('data-route-key') !== routeKey;
  if (newRoute) gallery.scrollTop = 0;

  setText(frame.querySelector('[data-shell-active-label]'), titleLabel(routeKey));
  setText(frame.querySelector('[data-shell-total]'), `${metrics.total} ${metrics.total === 1 ? 'ORvik' : 'ORviks'}`);
  const onDuty = frame.querySelector('[data-shell-on-duty]');
  if (state.projection?.binding_store_state === 'unavailable') onDuty.hidden = true;
  else {
    onDuty.hidden = false;
    // The Chats area counts who is connected now, the same count as each
    // header's "Online", so the two never disagree.
    const online = typeof frameHooks.onlineCount === 'function' ? frameHooks.onlineCount(bots()) : metrics.onDuty;
    setText(onDuty, `${online} online`);
  }

  const rail = slotOf(body, 'nav-rail');
  paintRail(rail, railDrawing(routeKey));

  const install = typeof frameHooks.installBanner === 'function' ? frameHooks.installBanner(routeKey) : '';
  patchStableRegion(slotOf(frame, 'data-shell-install'), install || '');
  const wait = typeof frameHooks.pairingWait === 'function' ? frameHooks.pairingWait() : null;
  patchStableRegion(slotOf(frame, 'data-shell-pairing'), PairingWaitBar(wait ?? {}));
  // A toast belongs to the screen it was first drawn over and leaves with it.
  if (state.toast) {
    const screen = screenOf(routeKey);
    if (!toastScreens.has(state.toast)) toastScreens.set(state.toast, screen);
    else if (toastScreens.get(state.toast) !== screen) state.toast = null;
  }
  const toastSlot = slotOf(frame, 'data-shell-toast');
  patchStableRegion(toastSlot, state.toast ? `<div class="toast-stack">${Toast(state.toast)}</div>` : '');
  armToastExpiry();

  const chrome = routeKey === 'chats' || routeKey === 'systems' ? 'flush' : 'page';
  if (gallery.getAttribute('data-chrome') !== chrome) gallery.setAttribute('data-chrome', chrome);
  const banner = typeof frameHooks.pendingInviteBanner === 'function' ? frameHooks.pendingInviteBanner(routeKey) : '';
  const screenRoot = `<div class="screen-root" data-stable-key="screen:${escapeHtml(routeKey)}"`
    + ` data-screen-root="${escapeHtml(routeKey)}">${banner || ''}${content}</div>`;
  if (newRoute) {
    replaceRegion(gallery, screenRoot);
    gallery.setAttribute('data-route-key', routeKey);
  } else {
    patchStableRegion(gallery, screenRoot);
  }
  afterScreen(doc, routeKey);
}

// What follows the screen's paint, whole or in part.
function afterScreen(doc, routeKey) {
  if (state.orderPending === true) {
    for (const button of doc.querySelectorAll('[data-action="send-owner-order"]')) {
      button.disabled = true;
      button.textContent = 'Sending';
    }
  }
  const target = workspaceTargetForView(routeKey, state.selectedOrvikId);
  // A route that shows no orvik, Settings aside, tells the features that
  // watch one orvik's state to stop.
  if (!target && routeKey !== 'systems' && typeof frameHooks.noOrvikShown === 'function') frameHooks.noOrvikShown();
  syncWorkspaceSubscription(target);
  for (const hook of frameHooks.afterPaint) hook(routeKey);
}

// A pass that repaints one part of the screen: the frame's other regions
// are what the last whole paint drew.
let partPass = false;
export const paintingPart = () => partPass;

// Every pass begun, whole or in part: a feature that changed nothing since
// a count it noted knows the screen still shows what it drew then.
let passesBegun = 0;
export const paintsBegun = () => passesBegun;

// What the owner sees as one screen: a route, and within it the Settings
// group, the open conversation or the profile shown.
const toastScreens = new WeakMap();
function screenOf(routeKey) {
  const within = routeKey === 'systems' ? state.systemsGroup
    : routeKey === 'chats' ? state.chats?.selected
      : routeKey === 'rolecard' ? state.selectedOrvikId : '';
  return `${routeKey}:${within ?? ''}`;
}

function firstRunEntryKind() {
  if (typeof firstRun.resolveEntryRoute !== 'function' || typeof frameHooks.firstRunScreen !== 'function') return 'desktop';
  return firstRun.resolveEntryRoute({
    projectionLoaded: Boolean(state.projection), roster: state.projection ? bots() : [], firstRun: state.firstRun,
    inviteValue: state.firstRun?.inviteDraft ?? '',
  })?.kind;
}

// The route this paint shows, and what builds its screen.
function currentRoute() {
  if (state.firstRun?.inviteReviewOpen && typeof frameHooks.firstRunScreen === 'function') {
    return { routeKey: 'invite-review', screen: () => frameHooks.firstRunScreen('invite-review') };
  }
  // The first-run rules decide whether the starter guide stands in front.
  const entry = state.firstRun?.routeSuspended ? 'desktop' : firstRunEntryKind();
  if (entry === 'starter_guide' && typeof frameHooks.firstRunScreen === 'function') {
    state.view = 'desktop';
    return { routeKey: 'starter-guide', screen: () => frameHooks.firstRunScreen('starter-guide') };
  }
  if (!isRoute(state.view)) state.view = 'chats';
  return { routeKey: state.view, screen: viewScreens[state.view] ?? chatsScreen };
}

// While the workspace the route shows is asked for ahead of its screen: the
// store publishes at once, and the repaint it asks for is this very paint.
let askingAhead = false;

export function renderCurrentRoute() {
  const { routeKey, screen } = currentRoute();
  // Asked for before the screen is built, the workspace's publication (its
  // "connecting") is drawn in this paint; asked for at the end of the paint,
  // it painted every screen twice.
  askingAhead = true;
  try {
    syncWorkspaceSubscription(workspaceTargetForView(routeKey, state.selectedOrvikId));
  } finally {
    askingAhead = false;
  }
  shell(screen(), routeKey);
}

// The release flow leaves a one-shot focus instruction; it is applied to the
// tree this pass painted and cleared, so a stale one never steals focus later.
// Each fallback goes outward to the surface that held the missing element.
export function applySessionReleaseFocus(doc = globalThis.document) {
  const instruction = state.sessionReleaseFocus;
  if (!instruction) return;
  state.sessionReleaseFocus = null;
  const enabled = (el) => el && !el.disabled;
  const focusSection = () => {
    const driving = doc.querySelector('[data-driving-now]');
    driving?.focus();
    if (driving && doc.activeElement === driving) return;
    const card = doc.querySelector('[data-readiness-state]');
    if (!card) return;
    if (!card.hasAttribute('tabindex')) card.setAttribute('tabindex', '-1');
    card.focus();
  };
  if (instruction.kind === 'dialog') {
    const dialog = doc.querySelector('[data-session-release-dialog]');
    if (!dialog) return;
    const cancel = dialog.querySelector('[data-session-release-cancel]');
    const confirm = dialog.querySelector('[data-session-release-confirm]');
    const target = (instruction.initialFocus === 'cancel' && enabled(cancel) ? cancel : null)
      ?? (enabled(confirm) ? confirm : null)
      ?? Array.from(dialog.querySelectorAll('button')).find(enabled) ?? dialog;
    target.focus();
  } else if (instruction.kind === 'row-release') {
    const pressed = instruction.ref ? doc.getElementById(instruction.ref) : null;
    if (pressed) pressed.focus();
    else focusSection();
  } else if (instruction.kind === 'section' && instruction.ref === 'driving-now') {
    focusSection();
  }
}

// The account panel keeps its own element across repaints: it is taken out
// before the route is morphed (which would empty its slot) and mounted again
// after, with the element that had the focus inside it.
function byClass(name, attribute, doc = globalThis.document) {
  if (typeof doc?.getElementsByClassName !== 'function') return null;
  for (const el of doc.getElementsByClassName(name)) if (el.hasAttribute(attribute)) return el;
  return null;
}

function takeAccountPanel() {
  // Found by its class, which costs a few elements, not every element of a long list.
  const panel = byClass('official-account', 'data-official-account');
  if (!panel) return null;
  const active = globalThis.document.activeElement;
  panel.remove();
  return active && panel.contains(active) ? active : null;
}

function paintRoute() {
  const mountPanel = frameHooks.mountOfficialAccountPanel;
  const focused = typeof mountPanel === 'function' ? takeAccountPanel() : null;
  renderCurrentRoute();
  if (typeof mountPanel === 'function') mountPanel(focused);
}

/**
 * Repaints one part of the screen after a change that shows nowhere else.
 * `part(doc)` gives the element of the screen on the page and the markup a
 * whole paint would draw for it now, or null: then the screen is painted
 * whole, as is a route that changed since the last paint. The rest of the
 * gallery is compared afresh at the next whole paint.
 */
export function renderPart(part) {
  const doc = globalThis.document;
  const gallery = doc?.querySelector?.('[data-shell-gallery]');
  const { routeKey } = currentRoute();
  if (passOpen || !gallery || gallery.getAttribute('data-route-key') !== routeKey) {
    render();
    return;
  }
  passOpen = true;
  partPass = true;
  passesBegun += 1;
  holdFocus();
  const pass = typeof frameHooks.beginPass === 'function' ? frameHooks.beginPass() : null;
  let completed = false;
  try {
    const drawn = part(doc);
    if (drawn) {
      morphElement(drawn.element, drawn.html);
      forgetRegion(gallery);
      afterScreen(doc, routeKey);
    } else {
      partPass = false;
      noteHostIntegrationsCard();
      paintRoute();
    }
    completed = true;
  } finally {
    passOpen = false;
    if (completed && typeof frameHooks.endPass === 'function') frameHooks.endPass(pass);
    partPass = false;
  }
  applySessionReleaseFocus();
  settleDialogFocus();
  restoreFocus();
}

function noteHostIntegrationsCard() {
  if (!state.hostIntegrations) return;
  const was = state.hostIntegrations.cardVisible === true;
  const visible = Boolean(state.chats?.handoffView) || (state.view === 'systems' && state.systemsGroup === 'connect');
  state.hostIntegrations.cardVisible = visible;
  // The AI-app card's feature closes its menu when hidden and reads the
  // AI programs when the card has just come into view.
  if (!visible && typeof frameHooks.connectCardHidden === 'function') frameHooks.connectCardHidden();
  if (visible && !was && typeof frameHooks.connectCardShown === 'function') frameHooks.connectCardShown('card_open');
}

export function render() {
  noteHostIntegrationsCard();
  if (passOpen) {
    if (!askingAhead) paintRoute();
    return;
  }
  passOpen = true;
  passesBegun += 1;
  holdFocus();
  const pass = typeof frameHooks.beginPass === 'function' ? frameHooks.beginPass() : null;
  let completed = false;
  try {
    paintRoute();
    completed = true;
  } finally {
    passOpen = false;
    if (completed && typeof frameHooks.endPass === 'function') frameHooks.endPass(pass);
  }
  applySessionReleaseFocus();
  settleDialogFocus();
  restoreFocus();
}

bindNavigation({ render });
installRepaint(render);
