// Puts the host approvals in their two homes: the waiting cards and receipts
// in an orvik's Direct line (its present cards), the always-allowed actions
// and history on its Profile's Records tab. Reads follow the page tick and a
// service that comes back; a press inside either home goes to the
// controller, or to the other home.

import { state } from '../core/app-state.js';
import { openOrvikDirectLine } from '../conversations/direct-line.js';
import { runtimeHooks } from '../runtime/ignition-hydration.js';
import { directLinePaneEnv } from './direct-line-pane.js';
import {
  hostApprovalCountUntil, hostApprovalPendingCount, hostApprovals, hostApprovalsGeneration, setHostApprovalsChanged,
} from './host-approval-controller.js';
import { hostApprovalEvent } from './host-approval-panel.js';
import { hostApprovalsMarkup } from './profile-sections.js';
import { directKey } from '../conversations/conversation-list-model.js';

export function installHostApprovals({ render = () => {}, dispatchHooks, openProfile = () => {},
  requestFrame = (step) => globalThis.requestAnimationFrame?.(step), doc = globalThis.document } = {}) {
  setHostApprovalsChanged(render);
  runtimeHooks.loadHostApprovals = (orvikId, force = false) => hostApprovals.load(orvikId, force);

  // The cards part is one of the Direct line's present cards; the calls
  // listed as waiting are the approvals part of its waiting count.
  Object.assign(directLinePaneEnv, {
    hostApprovalCards: (bot, { quietError = false } = {}) => hostApprovalsMarkup(bot?.orvik_id, 'cards', { quietError }),
    hostApprovalsWaiting: (orvikId) => hostApprovalPendingCount(orvikId),
    hostApprovalsWaitingUntil: (orvikId) => hostApprovalCountUntil(orvikId),
    hostApprovalsGeneration: () => hostApprovalsGeneration(),
  });

  dispatchHooks?.tickLoaders?.push(() => {
    for (const root of doc?.querySelectorAll?.('[data-host-approvals]') ?? []) {
      hostApprovals.load(root.getAttribute('data-host-approval-orvik'));
    }
  });

  function openChat(orvikId) {
    openOrvikDirectLine(orvikId);
    requestFrame(() => {
      if (state.view !== 'chats' || state.chats?.selected !== directKey(orvikId)) return;
      const root = [...(doc?.querySelectorAll?.('[data-host-approvals="cards"]') ?? [])]
        .find((one) => one.getAttribute('data-host-approval-orvik') === orvikId);
      const card = root?.querySelector('[data-host-approval-request]');
      card?.scrollIntoView?.({ block: 'center' });
      card?.querySelector?.('button:not([disabled])')?.focus?.();
    });
  }

  async function openRules(orvikId) {
    openProfile(orvikId, 'rules');
    if (state.view !== 'rolecard' || state.selectedOrvikId !== orvikId) return;
    await hostApprovals.dispatch({ orvikId, action: 'open-rules', ref: '' });
    requestFrame(() => doc?.getElementById?.('prof-rules')?.scrollIntoView?.({ block: 'start' }));
  }

  doc?.addEventListener?.('click', (event) => {
    const root = event.target?.closest?.('[data-host-approvals]');
    const press = root ? hostApprovalEvent(event.target, root) : null;
    if (!press) return;
    event.preventDefault();
    if (press.action === 'open-chat') openChat(press.orvikId);
    else if (press.action === 'open-rules') openRules(press.orvikId);
    else hostApprovals.dispatch(press);
  });
}
