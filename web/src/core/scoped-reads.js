// The store's scoped reads: one read of one resource of one orvik (a
// conversation's history, its files, the file offers, the summaries) in
// flight at a time, handed to the read scheduler's lane of that orvik, with
// the state of its newest ask told to the page as it moves.

import { normalizeReadFailure } from './error-presentation.js';
import { asText } from './projection-texts.js';

const noop = () => {};

export function createScopedReads({ readScheduler, onReadState = noop }) {
  const readStates = new Map();
  const readFlights = new Map();
  const readAsks = new Map();
  const keyOf = (orvikId, resource) => JSON.stringify([asText(orvikId), resource]);

  function notifyReadState(readState) {
    try {
      onReadState({ ...readState });
    } catch {
      // A broken hook cannot break the read.
    }
  }

  function readScoped(orvikId, resource, read, priority, urgent = false) {
    const id = asText(orvikId);
    const key = keyOf(id, resource);
    const running = readFlights.get(key);
    if (running) {
      // A read not yet handed to the lane takes the ask with it; one already queued is promoted there.
      const asked = readAsks.get(key);
      if (asked) {
        asked.priority = Math.max(asked.priority, priority);
        asked.urgent = asked.urgent || Boolean(urgent);
      }
      readScheduler.promote?.(id, resource, priority, { urgent });
      return running;
    }
    const previous = readStates.get(key);
    const generation = (previous?.generation ?? 0) + 1;
    readStates.set(key, { orvikId: id, resource, generation, phase: 'loading', error: previous?.error ?? null });
    const isNewest = () => readStates.get(key)?.generation === generation;
    const settle = (phase, error) => {
      const next = { ...readStates.get(key), phase, error };
      readStates.set(key, next);
      notifyReadState(next);
    };
    let flight = null;
    const asked = { priority, urgent: Boolean(urgent) };
    readAsks.set(key, asked);
    flight = (async () => {
      await null;
      readAsks.delete(key);
      try {
        const answer = await readScheduler.read(id, resource, read, {
          priority: asked.priority,
          urgent: asked.urgent,
          onFailure: (failure, { retry } = {}) => {
            if (isNewest()) settle(retry ? 'waiting' : 'failed', normalizeReadFailure(failure));
          },
        });
        if (isNewest()) settle('succeeded', null);
        return answer;
      } catch {
        return null;
      } finally {
        if (readFlights.get(key) === flight) readFlights.delete(key);
      }
    })();
    readFlights.set(key, flight);
    return flight;
  }

  return {
    read: readScoped,
    state(orvikId, resource) {
      const found = readStates.get(keyOf(orvikId, resource));
      return found ? { ...found } : null;
    },
  };
}
