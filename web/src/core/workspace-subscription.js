// The store's workspace subscription: the one orvik whose workspace the
// desktop keeps connected for the screen on show. Each change of target is a
// generation; one drain at a time walks the generations in order, leaving the
// old workspace before connecting the new, undoing a connect nobody wants any
// more, and publishing the state each step reaches.

import { errorMessage, trimmedId } from './projection-texts.js';

const noop = () => {};

// The refusal a connect answer carries in place of throwing, or ''.
export function connectFailure(answer) {
  if (answer === null || typeof answer !== 'object') return '';
  const error = answer.error;
  return typeof error === 'string' ? error : error ? errorMessage(error) : '';
}

/**
 * `publish()` hands the store's payload on; `onConnected(orvikId)` runs once
 * a workspace is connected, before that publication.
 */
export function createWorkspaceSubscription({ connectLoader, disconnectLoader, publish, onConnected = noop }) {
  let wsTarget = '';
  let wsConnected = '';
  let wsState = 'idle';
  let wsError = '';
  let wsGeneration = 0;
  let wsApplied = 0;
  let wsForceGeneration = 0;
  let drainClaim = null;

  function subscription() {
    return { targetId: wsTarget, connectedId: wsConnected, state: wsState, error: wsError };
  }

  function claimWorkspaceDrain() {
    if (drainClaim) return drainClaim;
    const claim = { started: false };
    claim.promise = new Promise((resolve, reject) => {
      claim.resolve = resolve;
      claim.reject = reject;
    });
    // Paints set the target without awaiting; a failure still reaches any
    // caller that does await it.
    claim.promise.catch(noop);
    drainClaim = claim;
    return claim;
  }

  function startClaimedDrain(claim) {
    if (claim.started) return;
    claim.started = true;
    drainWorkspaceSubscription(claim);
  }

  async function drainWorkspaceSubscription(claim) {
    let failure = null;
    let failed = false;
    try {
      while (wsApplied < wsGeneration) await drainPass();
    } catch (error) {
      failed = true;
      failure = error;
    }
    if (drainClaim === claim) drainClaim = null;
    if (wsApplied < wsGeneration && !drainClaim) startClaimedDrain(claimWorkspaceDrain());
    if (failed) claim.reject(failure);
    else claim.resolve(subscription());
  }

  function markApplied(generation) {
    wsApplied = Math.max(wsApplied, generation);
  }

  async function drainPass() {
    const generation = wsGeneration;
    const target = wsTarget;
    const forced = wsForceGeneration !== 0 && wsForceGeneration === generation;
    const isCurrent = () => wsGeneration === generation && wsTarget === target;

    if (wsConnected && (wsConnected !== target || forced)) {
      const leaving = wsConnected;
      try {
        await disconnectLoader(leaving);
        if (wsConnected === leaving) wsConnected = '';
      } catch (failure) {
        if (wsGeneration === generation) {
          wsState = 'error';
          wsError = errorMessage(failure);
          markApplied(generation);
          publish();
          return;
        }
      }
    }
    if (wsGeneration !== generation) {
      markApplied(generation);
      return;
    }
    if (!target) {
      wsState = 'idle';
      wsError = '';
      markApplied(generation);
      publish();
      return;
    }
    if (wsConnected === target && !forced) {
      wsState = 'current';
      wsError = '';
      markApplied(generation);
      publish();
      return;
    }

    let failure = null;
    let connected = false;
    try {
      const answer = await connectLoader(target);
      const refused = connectFailure(answer);
      if (refused) failure = refused;
      else connected = true;
    } catch (error) {
      failure = error;
    }

    if (connected && !isCurrent()) {
      // Connected although nobody wants it any more: undo it.
      wsConnected = target;
      try {
        await disconnectLoader(target);
        if (wsConnected === target) wsConnected = '';
        markApplied(generation);
      } catch (error) {
        wsState = 'error';
        wsError = errorMessage(error);
        markApplied(wsGeneration);
        publish();
      }
      return;
    }
    if (connected) {
      wsConnected = target;
      wsState = 'current';
      wsError = '';
      onConnected(target);
    } else if (isCurrent()) {
      wsState = 'error';
      wsError = errorMessage(failure);
    }
    markApplied(generation);
    publish();
  }

  function setWorkspaceSubscription(orvikId, { force = false } = {}) {
    const id = trimmedId(orvikId);
    if (!force && id === wsTarget) {
      if (drainClaim) return drainClaim.promise;
      // A `connecting` target whose drain was lost is re-armed below.
      if (wsState !== 'connecting') return Promise.resolve(subscription());
    }
    wsTarget = id;
    wsGeneration += 1;
    wsForceGeneration = force ? wsGeneration : 0;
    wsState = id ? 'connecting' : 'idle';
    wsError = '';
    // Ownership is settled before any page code runs, so a throwing
    // `onChange` cannot leave a generation without a drain.
    const claim = claimWorkspaceDrain();
    let thrown = null;
    try {
      publish();
    } catch (error) {
      thrown = { error };
    }
    startClaimedDrain(claim);
    if (thrown) throw thrown.error;
    return claim.promise;
  }

  function retryWorkspaceSubscription(orvikId) {
    const id = trimmedId(orvikId);
    if (!id) return Promise.reject(new Error('Choose which ORvik to check again.'));
    return setWorkspaceSubscription(id, { force: true });
  }

  return {
    set: setWorkspaceSubscription,
    retry: retryWorkspaceSubscription,
    view: subscription,
    target: () => wsTarget,
    connected: () => wsConnected,
    // What a daemon event of the connected workspace says of it.
    note(state, error = '') {
      wsState = state;
      wsError = error;
    },
  };
}
