// The ignition gate of the page. While the workspace subscription is starting
// an orvik's daemon, or failed to, per-orvik reads park here as demands
// instead of failing against a service that is not up; they replay, forced,
// when the subscription becomes current. Conversation history and files are
// never parked. The subscription's transitions are the one trigger.

import { createWorkspaceDemandQueue, mergeWorkspaceDemands } from '../runtime/ignition-hydration.js';

export const WORKSPACE_RECOVERY_FALLBACK = "The local service could not be started. Retry when you're ready.";
const SELF_CONTACT_ID = '__self__';

const text = (value) => String(value ?? '').trim();

/**
 * `runners` maps a demand kind to `(orvikId, demand)`: `field-office`,
 * `owner-line`, `contacts`, `contact-history` (orvikId, contactId, force,
 * messageId), `contact-files`, `owner-line-pending`. A kind without a runner
 * does nothing. `presentServiceAlert` words a subscription's error.
 */
export function createWorkspaceDemands({ state, runners = {}, presentServiceAlert = (value) => String(value ?? ''),
  afterReplay = () => {} }) {
  const pendingWorkspaceLoads = createWorkspaceDemandQueue();
  const subscription = () => state.workspaceSubscription ?? {};

  const workspaceIgniting = (orvikId) => {
    const sub = subscription();
    return Boolean(text(orvikId)) && sub.targetId === text(orvikId) && sub.state === 'connecting';
  };
  const workspaceFailed = (orvikId) => {
    const sub = subscription();
    return Boolean(text(orvikId)) && sub.targetId === text(orvikId) && sub.state === 'error';
  };

  function workspaceRecoveryMessage(sub) {
    const error = text(sub?.error);
    return (error && presentServiceAlert(error)) || WORKSPACE_RECOVERY_FALLBACK;
  }

  /** True when the read was parked: the caller must not touch the daemon. */
  function deferWorkspaceLoad(orvikId, demand) {
    if (!workspaceIgniting(orvikId) && !workspaceFailed(orvikId)) return false;
    pendingWorkspaceLoads.remember(orvikId, demand);
    return true;
  }

  function call(kind, ...args) {
    const runner = runners[kind];
    if (typeof runner !== 'function') return;
    try {
      Promise.resolve(runner(...args)).catch(() => {});
    } catch {
      // Each read reports its own failure.
    }
  }

  function runWorkspaceDemand(orvikId, demand) {
    const kind = demand?.kind;
    if (kind === 'contact-history') {
      if (demand.messageIds?.length) {
        for (const id of demand.messageIds) call(kind, orvikId, demand.contactId, true, id);
      } else call(kind, orvikId, demand.contactId, true, '');
      return;
    }
    if (kind === 'contact-files') {
      call(kind, orvikId, demand.contactId, true);
      return;
    }
    if (['field-office', 'owner-line', 'contacts', 'owner-line-pending'].includes(kind)) call(kind, orvikId, true);
  }

  function replayWorkspaceDemands(orvikId) {
    const id = text(orvikId);
    if (!id) return [];
    const defaults = [
      { kind: 'field-office', force: true }, { kind: 'owner-line', force: true }, { kind: 'contacts', force: true },
    ];
    const selected = text(state.selectedContactByOrvik?.[id]);
    if (selected && selected !== SELF_CONTACT_ID) {
      defaults.push({ kind: 'contact-history', contactId: selected, force: true },
        { kind: 'contact-files', contactId: selected, force: true });
    }
    const demands = mergeWorkspaceDemands([...pendingWorkspaceLoads.take(id), ...defaults]);
    for (const demand of demands) runWorkspaceDemand(id, { ...demand, force: true });
    return demands;
  }

  /** Changes only what is shown; the demands stay queued for a later replay. */
  function settleWorkspaceDemands(orvikId, error) {
    const id = text(orvikId);
    for (const demand of pendingWorkspaceLoads.list(id)) {
      if (demand.kind === 'contacts') {
        const old = state.contactsByOrvik?.[id] ?? {};
        state.contactsByOrvik = { ...(state.contactsByOrvik ?? {}), [id]: {
          ...old, rows: old.rows, loading: false, loaded: old.loaded === true,
          settledGeneration: old.settledGeneration ?? null, error: String(error ?? ''),
        } };
      } else if (demand.kind === 'owner-line-pending') {
        const old = state.ownerLinePending?.[id] ?? {};
        state.ownerLinePending = { ...(state.ownerLinePending ?? {}), [id]: {
          ...old, loading: false, at: 0, error: String(error ?? ''),
        } };
      }
    }
  }

  // The store's subscription, as last seen; each publication is compared to it.
  let last = { targetId: '', state: 'idle' };
  function followSubscription(next = subscription()) {
    const before = last;
    const now = { targetId: text(next?.targetId), state: String(next?.state ?? 'idle') };
    last = now;
    if (before.targetId && before.targetId !== now.targetId) settleWorkspaceDemands(before.targetId, '');
    if (!now.targetId) return;
    const moved = before.targetId !== now.targetId;
    if (now.state === 'error' && (before.state !== 'error' || moved)) {
      settleWorkspaceDemands(now.targetId, workspaceRecoveryMessage(next));
    }
    if (now.state === 'current' && (before.state !== 'current' || moved)) {
      replayWorkspaceDemands(now.targetId);
      afterReplay(now.targetId);
    }
  }

  return {
    pendingWorkspaceLoads, workspaceIgniting, workspaceFailed, workspaceRecoveryMessage, deferWorkspaceLoad,
    runWorkspaceDemand, replayWorkspaceDemands, settleWorkspaceDemands, followSubscription,
  };
}
