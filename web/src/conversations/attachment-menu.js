// The page's one paperclip menu state and the acts around it: each intent
// reduced and stored, an owner's dismissal that may pass on a landed
// import as a toast, real operations run inside the model's fence, and the
// menu's one status line.

import { state, requestRender } from '../core/app-state.js';
import { escapeHtml } from '../core/markup.js';
import { within } from '../focus/conversation-pieces.js';
import { attachmentMenuReduce, attachmentMenuView, createAttachmentMenuState } from './attachment-menu-model.js';

export const ATTACH_MENU_ACTION_TIMEOUT_MS = 90_000;
export const ATTACH_MENU_PICKER_TIMEOUT_MS = 600_000;
export const SKILL_IMPORT_SETTLED_LINE = "That skill was added to this ORvik's skills.";
export const ATTACH_MENU_BUSY_LINE = "Still working — this stays open until it's done.";

export const attachMenuEnv = {
  render: () => requestRender(),
  within: (promise, ms, step) => within(promise, ms, step),
  selectedOwner: () => null,
};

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

export function attachMenuStatusRow(view) {
  const line = view.dismissBlockedReason ? ATTACH_MENU_BUSY_LINE : view.receipt?.kind === 'settled' ? view.receiptLine : '';
  if (!line) return '';
  return `<div class="attach-menu-status" data-attach-menu-status role="status">${escapeHtml(line)}</div>`;
}
