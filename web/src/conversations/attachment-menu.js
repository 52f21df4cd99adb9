// The page's one paperclip menu state and the acts around it: each intent
// reduced and stored, an owner's dismissal that may pass on a landed
// import as a toast, where focus goes after a close, real operations run
// inside the model's fence, the menu's one status line, and the presses,
// keys and clicks that reach it.

import { state, requestRender } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { within } from '../frame/conversation-pieces.js';
import { attachmentMenuReduce, attachmentMenuView, createAttachmentMenuState } from './attachment-menu-model.js';
import { chatGroupPrimaryIdentity, chatRowByKey } from './chats-clusters.js';
import { dismissTrayRefusal } from './composer-pieces.js';
import { chatsHooks } from './chats-hooks.js';

export const ATTACH_MENU_ACTION_TIMEOUT_MS = 90_000;
export const ATTACH_MENU_PICKER_TIMEOUT_MS = 600_000;
export const SKILL_IMPORT_SETTLED_LINE = "That skill was added to this ORvik's skills.";
export const ATTACH_MENU_BUSY_LINE = "Still working — this stays open until it's done.";

// The menu's effects and neighbours, replaced by tests; the skill import adds its preview.
export const attachMenuEnv = {
  render: () => requestRender(),
  within: (promise, ms, step) => within(promise, ms, step),
  // The conversation on screen as the menu names it: the menu belongs to it.
  selectedOwner: () => attachMenuOwner(),
  rowByKey: (key) => chatRowByKey(key),
  doc: () => globalThis.document ?? null,
  // The skill import controller's reviewed preview of an orvik: { previewId, name } or null.
  reviewedPreview: () => null,
  // What a paperclip press that changed the menu also closes (the Send-as
  // picker, the group mention picker, the skill import's refusals); each area adds its own.
  closers: [],
  // Sharing fills this at install: opens the Share picker for a pick.
  openSharePick: () => {},
  // The Direct line's phones fill this: the contact id of the phone an
  // orvik's Direct line writes to now, or ''.
  phoneTarget: () => '',
};

const text = (value) => (typeof value === 'string' ? value.trim() : '');

/** The owner of a Chats row: its key and the orvik carrying it; null for a row no menu belongs to. */
export function attachMenuOwnerForRow(row) {
  const conversationKey = text(row?.key);
  let orvikId = '';
  if (row?.kind === 'direct') orvikId = text(row.bot?.orvik_id);
  else if (row?.kind === 'group') orvikId = chatGroupPrimaryIdentity(row);
  else if (row?.kind === 'contact') orvikId = text(row.identity);
  return conversationKey && orvikId ? { conversationKey, orvikId } : null;
}

/** The owner of the conversation on screen. */
export function attachMenuOwner() {
  if (state.view !== 'chats') return null;
  const key = text(state.chats?.selected);
  return key ? attachMenuOwnerForRow(chatRowByKey(key)) : null;
}

const chats = () => {
  state.chats ??= {};
  return state.chats;
};

export function attachMenuState() {
  const c = chats();
  c.attachMenuState ??= createAttachmentMenuState();
  return c.attachMenuState;
}

export const attachMenuView = () => attachmentMenuView(attachMenuState());

export function attachMenuOpenFor(owner) {
  const view = attachMenuView();
  return view.open && view.owner.conversationKey === owner?.conversationKey && view.owner.orvikId === owner?.orvikId;
}

export function dispatchAttachMenu(intent) {
  const step = attachmentMenuReduce(attachMenuState(), intent);
  chats().attachMenuState = step.state;
  return step;
}

/** Every owner dismissal: a landed import on screen counts as read first. */
export function dismissAttachMenu(intent) {
  const before = attachMenuView();
  const selected = attachMenuEnv.selectedOwner();
  if (selected && attachMenuOpenFor(selected) && before.receipt?.kind === 'settled') dispatchAttachMenu({ type: 'acknowledge' });
  const step = dispatchAttachMenu(intent);
  if (step.handoff && step.handoff.line) {
    state.toast = { title: 'Skill import', body: step.handoff.line, tone: step.handoff.kind === 'settled' ? 'green' : 'amber' };
  }
  return { ...step, dismissedOwner: before.open ? before.owner : null };
}

/**
 * Runs one operation inside the menu's fence. A refused `files` or
 * `preview` still runs, unfenced, so the fence never kills a working
 * control; a refused `confirm` runs nothing: a Confirm already running or
 * already landed must never import the same skill twice.
 */
export async function runAttachMenuAction(kind, owner, work, describe, limitMs = ATTACH_MENU_ACTION_TIMEOUT_MS) {
  const start = dispatchAttachMenu({ type: 'actionStart', kind, ...owner });
  if (start.refused) {
    if (kind === 'confirm') return { result: undefined, error: undefined, fenced: false, refused: start.refused };
    try {
      return { result: await work(), error: undefined, fenced: false };
    } catch (error) {
      return { result: undefined, error, fenced: false };
    }
  }
  attachMenuEnv.render();
  let result;
  let error;
  try {
    result = await attachMenuEnv.within(Promise.resolve().then(work), limitMs, kind);
  } catch (caught) {
    error = caught ?? '';
  }
  dispatchAttachMenu({ type: 'actionSettle', requestId: start.requestId, ...describe(result, error) });
  attachMenuEnv.render();
  return { result, error, fenced: true };
}

/**
 * Makes the model hold the review the skill import controller holds for
 * the orvik, so a Confirm is fenced against the review it is about.
 */
export function syncAttachMenuReview(owner, orvikId) {
  const preview = attachMenuEnv.reviewedPreview(text(orvikId));
  const previewId = text(preview?.previewId);
  const view = attachMenuView();
  if (!previewId || view.review?.previewId === previewId || view.busy) return false;
  dispatchAttachMenu({ type: 'cancel' });
  const start = dispatchAttachMenu({ type: 'actionStart', kind: 'preview', ...owner });
  if (start.refused) return false;
  const review = { previewId, name: text(preview?.name) };
  dispatchAttachMenu({ type: 'actionSettle', requestId: start.requestId, result: 'ok', review });
  return true;
}

/**
 * A press on one of the orvik's skills in a contact's menu, or in a Direct
 * line's menu while it writes to a phone ("catalog id:contact id" of the
 * contact or phone on screen): the menu and its skill list close and the
 * Share picker opens for that skill with that contact ticked; nothing is
 * sent until the owner commits there. The pick, or null for a stale press.
 */
export function shareMenuSkill(value, name = '') {
  const owner = attachMenuEnv.selectedOwner();
  const row = owner ? attachMenuEnv.rowByKey(owner.conversationKey) : null;
  const contactId = row?.kind === 'contact' ? text(row.contactId)
    : row?.kind === 'direct' ? text(attachMenuEnv.phoneTarget(owner.orvikId)) : '';
  const suffix = `:${contactId}`;
  const raw = String(value ?? '');
  if (!contactId || !raw.endsWith(suffix) || !attachMenuOpenFor(owner)) return null;
  const catalogId = raw.slice(0, -suffix.length);
  if (!catalogId || attachMenuView().busy) return null;
  closeAttachMenuForAction();
  chats().attachSkillsOpen = '';
  const pick = attachMenuEnv.openSharePick({ kind: 'skill', name: text(name), catalogId, identity: owner.orvikId,
    initialContactId: contactId });
  attachMenuEnv.render();
  return pick ?? null;
}

export function attachMenuStatusRow(view) {
  const line = view.dismissBlockedReason ? ATTACH_MENU_BUSY_LINE
    : view.receipt?.kind === 'settled' ? view.receiptLine : '';
  if (!line) return '';
  return `<div class="attach-menu-status" data-attach-menu-status role="status">${escapeHtml(line)}</div>`;
}

const sameOwner = (a, b) => Boolean(a && b) && a.conversationKey === b.conversationKey && a.orvikId === b.orvikId;

/** Where focus goes after a step: the paperclip, the menu's first control, or nowhere. */
export function applyAttachMenuFocus(step, doc = attachMenuEnv.doc()) {
  if (!doc || !step) return;
  if (step.focus === 'trigger') {
    if (!sameOwner(step.dismissedOwner, attachMenuEnv.selectedOwner())) return;
    doc.querySelector('[data-cv-attach="true"]')?.focus();
  } else if (step.focus === 'menu') {
    const first = Array.from(doc.querySelectorAll('[data-attach-menu] button')).find((button) => !button.disabled);
    first?.focus();
  }
}

/** Repaints after a step that changed something and applies its focus answer; focus elsewhere is kept. */
export function settleAttachMenu(step) {
  const doc = attachMenuEnv.doc();
  const held = step?.focus === 'none' ? doc?.activeElement ?? null : null;
  if (step?.changed) attachMenuEnv.render();
  applyAttachMenuFocus(step, doc);
  if (held && held !== doc.body && held.isConnected && doc.activeElement !== held) held.focus?.();
  return step;
}

/** The close that is a side effect of another act: focus is left where that act put it. */
export const closeAttachMenuForAction = () => dismissAttachMenu({ type: 'escape' });

/** The close on opening another conversation: its notice never interrupts the one just opened. */
export function closeAttachMenuForNavigation(rowKey) {
  const owner = attachMenuOwnerForRow(chatRowByKey(text(rowKey)));
  if (!owner) return closeAttachMenuForAction();
  const step = dispatchAttachMenu({ type: 'conversationChange', ...owner });
  return step.refused ? closeAttachMenuForAction() : step;
}

/** A press on the paperclip: open or close the menu of the conversation on screen. */
export function toggleAttachMenu() {
  const owner = attachMenuEnv.selectedOwner();
  if (!owner) return null;
  const step = dismissAttachMenu({ type: 'toggle', ...owner });
  if (step.changed) for (const close of attachMenuEnv.closers) close();
  return settleAttachMenu(step);
}

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]';

/** A click outside the open menu and its paperclip. */
export function attachMenuOutsideClick(target) {
  if (!attachMenuView().open || !target || typeof target.closest !== 'function') return null;
  if (target.closest('[data-attach-menu]') || target.closest('[data-cv-attach]')) return null;
  if (!target.isConnected) return null;
  return settleAttachMenu(dismissAttachMenu({ type: 'outsideClick', intoFocusable: Boolean(target.closest(FOCUSABLE)) }));
}

/** Registers the paperclip's presses, Escape, outside clicks and the close on navigation; once at start. */
export function installAttachMenu({ render, dispatchHooks, keyboardHooks, chatsEnv, doc = globalThis.document } = {}) {
  if (typeof render === 'function') attachMenuEnv.render = render;
  if (doc) attachMenuEnv.doc = () => doc;
  chatsEnv?.selectionListeners?.push((key) => { closeAttachMenuForNavigation(key); });
  if (keyboardHooks) {
    keyboardHooks.attachMenuOpen = () => attachMenuView().open;
    keyboardHooks.attachMenuDismiss = (type) => {
      const step = settleAttachMenu(dismissAttachMenu({ type }));
      return step.changed;
    };
  }
  dispatchHooks?.conversationCases.push(
    { selector: '[data-cv-attach]', handle: () => { toggleAttachMenu(); } },
    { selector: '[data-cv-attach-skill]', handle: (element) => {
      const target = element.getAttribute('data-cv-attach-skill') ?? '';
      chats().attachSkillsOpen = chats().attachSkillsOpen === target ? '' : target;
      attachMenuEnv.render();
    } },
    { selector: '[data-cv-attach-skill-send]', handle: (element) => {
      shareMenuSkill(element.getAttribute('data-cv-attach-skill-send') ?? '',
        element.getAttribute('data-skill-name') ?? '');
    } },
    { selector: '[data-collaboration-menu-start]', handle: (element) => {
      const owner = attachMenuEnv.selectedOwner();
      const row = owner ? attachMenuEnv.rowByKey(owner.conversationKey) : null;
      const id = element.getAttribute('data-collaboration-conversation') ?? '';
      closeAttachMenuForAction();
      // Only for the conversation on screen, spoken by the orvik the entry names.
      if (row && owner.orvikId === element.getAttribute('data-collaboration-orvik')
        && (row.kind === 'group' ? row.groupId : row.contactId) === id) chatsHooks.startCollaboration(row);
      attachMenuEnv.render();
    } },
    { selector: '[data-v7-refused-dismiss]', handle: (element) => {
      if (dismissTrayRefusal(element.getAttribute('data-v7-refused-dismiss') ?? '',
        element.getAttribute('data-v7-refused-index'))) attachMenuEnv.render();
    } },
  );
  // Before the dispatchers act on the click: the menu that was open then is the one an outside click closes.
  doc?.addEventListener?.('click', (event) => { attachMenuOutsideClick(event.target); }, true);
}
