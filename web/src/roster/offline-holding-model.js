// Whether an orvik's messages may be held by the service for an offline
// contact, as one read-only profile line. The sentence is composed here from
// the read's `enabled` flag alone; a read that failed or answered anything
// unexpected is never shown as on or off.

export const OFFLINE_HOLDING_LABEL = 'When a contact is offline';
export const OFFLINE_HOLDING_TTL_MS = 60_000;
export const OFFLINE_HOLDING_STATE = Object.freeze({ on: 'on', off: 'off', unknown: 'unknown', checking: 'checking' });

/** on / off only for a well-formed answer; unknown for everything else. */
export function offlineHoldingState(payload) {
  if (!payload || typeof payload !== 'object' || payload.status !== 'ok') return OFFLINE_HOLDING_STATE.unknown;
  if (payload.enabled === true) return OFFLINE_HOLDING_STATE.on;
  if (payload.enabled === false) return OFFLINE_HOLDING_STATE.off;
  return OFFLINE_HOLDING_STATE.unknown;
}

function sentence(state, who) {
  switch (state) {
    case 'on':
      return `Holding setting is on. Where the service offers holding, it can keep ${who}'s messages for up to 3 days `
        + 'while the contact is offline; otherwise your device retries them for a few days while it stays online. '
        + `Tell ${who} to change it.`;
    case 'off':
      return `Holding setting is off. The service holds none of the messages ${who} sends, except in a group hosted `
        + `by someone else, where the host's ORvik forwards ${who}'s group messages under its own setting. If a `
        + `contact is offline, your device retries ${who}'s one-to-one messages for a few days while it stays online. `
        + `Tell ${who} to change it.`;
    case 'unknown':
      return `Couldn't check this setting just now; it will show here once ${who} answers.`;
    default:
      return 'Checking…';
  }
}

/** The line to draw for one orvik's cache entry; `name` is its codename. */
export function offlineHoldingView(entry, name) {
  const who = (typeof name === 'string' ? name.trim() : '') || 'this ORvik';
  let state;
  if (!entry || (entry.loading && entry.payload == null && !entry.error)) state = OFFLINE_HOLDING_STATE.checking;
  else if (entry.error) state = OFFLINE_HOLDING_STATE.unknown;
  else state = offlineHoldingState(entry.payload);
  return { state, label: OFFLINE_HOLDING_LABEL, sentence: sentence(state, who) };
}

/**
 * Per-orvik reads of the setting: one read in flight per orvik, a settled
 * read reused for `ttlMs` unless forced, a failure kept as a failure.
 */
export function createOfflineHoldingReader(read, { ttlMs = OFFLINE_HOLDING_TTL_MS, now = () => Date.now(),
  onSettled = () => {} } = {}) {
  const entries = new Map();
  return {
    entry: (orvikId) => entries.get(orvikId) ?? null,
    load(orvikId, force = false) {
      if (!orvikId) return undefined;
      let entry = entries.get(orvikId);
      if (!entry) {
        entry = { payload: null, error: false, at: 0, loading: null };
        entries.set(orvikId, entry);
      }
      if (entry.loading) return entry.loading;
      if (!force && entry.at > 0 && now() - entry.at < ttlMs) return undefined;
      const settle = (payload, error) => {
        entry.payload = payload;
        entry.error = error;
        entry.at = now();
        entry.loading = null;
        onSettled(orvikId);
      };
      entry.loading = Promise.resolve()
        .then(() => read(orvikId))
        .then((payload) => settle(payload ?? null, false), () => settle(null, true));
      return entry.loading;
    },
  };
}
