// Passive reads of an orvik's daemon are paced through one lane per orvik,
// so a burst of screens asking at once cannot flood a daemon, and a daemon
// that asks the page to wait makes the whole lane wait. Beside the lanes
// lives the daemon's file activity event: its reading, the window that folds
// a burst of landed files into one refresh per scope, what a fired window
// reads again, and which cached group file cards it makes stale.

const AGED_MS = 5_000;
export const STARVED_MS = 15_000;
const MAX_BLOCK_WAIT_MS = 120_000;
const MIN_BLOCK_MS = 1_000;
const MAX_RETRY_WAIT_SECONDS = 120;

function text(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/\s+/g, ' ').trim();
}

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export const FILE_ACTIVITY_EVENT_KIND = 'file_activity_changed';
export const FILE_ACTIVITY_REFRESH_DEBOUNCE_MS = 250;

export function parseFileActivityEvent(event, orvikId = '') {
  if (!isPlainObject(event)) return null;
  const payload = event.payload;
  const body = isPlainObject(payload) && isPlainObject(payload.data) ? payload.data
    : isPlainObject(payload) ? payload : null;
  if (!body || text(body.event_kind) !== FILE_ACTIVITY_EVENT_KIND) return null;
  const scope = text(orvikId) || text(event.orvik_id) || text(event.orvikId);
  const named = text(body.orvik_id);
  if (!scope || (named && named !== scope)) return null;
  const revision = body.revision;
  if (!Number.isSafeInteger(revision) || revision <= 0) return null;
  const contactId = text(body.contact_id);
  const groupId = text(body.group_id);
  if (Boolean(contactId) === Boolean(groupId)) return null;
  const occurredAt = typeof body.occurred_at === 'number' && Number.isFinite(body.occurred_at)
    ? Math.floor(body.occurred_at) : 0;
  return { orvikId: scope, contactId, groupId, revision, occurredAt };
}

/**
 * What one fired window of a contact reads again: the summaries always, the
 * history and the file history only when that conversation is the open one.
 * A group event has no contact plan.
 */
export function fileActivityRefreshPlan(activity, { openConversationKey = '' } = {}) {
  const orvikId = text(activity?.orvikId);
  const contactId = text(activity?.contactId);
  if (!orvikId || !contactId) return null;
  // The conversation list's key of a contact conversation.
  const open = String(openConversationKey ?? '') === `c:${orvikId}:${contactId}`;
  return { orvikId, contactId, force: true, summaries: true, history: open, files: open };
}

/**
 * One window per scope (orvik, contact, group): the first event arms it,
 * later ones within it only raise the revision, so a steady trickle still
 * fires once per window.
 */
export function createFileActivityScheduler({
  delayMs = FILE_ACTIVITY_REFRESH_DEBOUNCE_MS,
  onFire = () => {},
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (handle) => clearTimeout(handle),
} = {}) {
  const pending = new Map();

  function schedule(activity) {
    const orvikId = text(activity?.orvikId);
    const contactId = text(activity?.contactId);
    const groupId = text(activity?.groupId);
    if (!orvikId || (!contactId && !groupId)) return false;
    const key = `${orvikId}::${contactId}::g:${groupId}`;
    const revision = Number.isSafeInteger(activity.revision) ? activity.revision : 0;
    const held = pending.get(key);
    if (held) {
      held.revision = Math.max(held.revision, revision);
      return false;
    }
    // The entry goes in before the timer is armed, so a timer that fires at
    // once still finds (and removes) its own entry.
    const entry = { orvikId, contactId, groupId, revision, timer: null };
    pending.set(key, entry);
    entry.timer = setTimer(() => {
      if (pending.get(key) !== entry) return;
      pending.delete(key);
      onFire({ orvikId, contactId, groupId, revision: entry.revision });
    }, delayMs);
    return true;
  }

  function cancelAll() {
    for (const entry of pending.values()) if (entry.timer !== null) clearTimer(entry.timer);
    pending.clear();
  }

  return { schedule, pendingCount: () => pending.size, cancelAll };
}

/**
 * The cached group file cards an event makes stale: of that orvik, of that
 * group for a group event, of every group for a contact event (which cannot
 * say which card changed); those of the open group are read again at once.
 */
export function groupFileActivityInvalidationPlan(activity, cached, openGroupId = '') {
  const orvikId = text(activity?.orvikId);
  const groupId = text(activity?.groupId);
  if (!orvikId || (!groupId && !text(activity?.contactId))) return [];
  const open = text(openGroupId);
  const plan = [];
  for (const [key, entry] of Object.entries(isPlainObject(cached) ? cached : {})) {
    const entryGroup = text(entry?.groupId);
    const fanoutId = text(entry?.fanoutId);
    if (text(entry?.identity) !== orvikId || !entryGroup || !fanoutId) continue;
    if (groupId && entryGroup !== groupId) continue;
    plan.push({ key, identity: orvikId, groupId: entryGroup, fanoutId, reload: Boolean(open) && entryGroup === open });
  }
  return plan;
}

// The contact a `files:` or `history:` resource names, up to the next colon.
function conversationOf(resource) {
  const match = /^(?:files|history):([^:]+)/.exec(String(resource));
  return match ? match[1] : '';
}

export function createReadScheduler({
  intervalMs = 1_500,
  maxRetries = 3,
  now = () => Date.now(),
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (handle) => clearTimeout(handle),
} = {}) {
  const lanes = new Map();
  const requests = new Map();
  let sequence = 0;
  let focus = null;

  const keyOf = (orvikId, resource) => JSON.stringify([String(orvikId ?? ''), String(resource)]);

  function laneFor(id) {
    let lane = lanes.get(id);
    if (!lane) {
      lane = { id, queue: [], running: false, timer: null, nextAt: 0, blockedUntil: 0, blockedError: null };
      lanes.set(id, lane);
    }
    return lane;
  }

  function band(lane, request) {
    const contact = conversationOf(request.resource);
    if (!contact || focus === null) return 1;
    const inFocus = focus.get(lane.id);
    return inFocus && inFocus.has(contact) ? 0 : 2;
  }

  function compare(lane, at) {
    return (a, b) => {
      if (a.urgent !== b.urgent) return a.urgent ? -1 : 1;
      const aStarved = at - a.queuedAt >= STARVED_MS;
      const bStarved = at - b.queuedAt >= STARVED_MS;
      if (aStarved !== bStarved) return aStarved ? -1 : 1;
      if (aStarved) return a.order - b.order;
      const bandDiff = band(lane, a) - band(lane, b);
      if (bandDiff) return bandDiff;
      const aAged = at - a.queuedAt >= AGED_MS;
      const bAged = at - b.queuedAt >= AGED_MS;
      if (aAged || bAged) {
        if (aAged !== bAged) return aAged ? -1 : 1;
        return a.order - b.order;
      }
      if (a.priority !== b.priority) return b.priority - a.priority;
      return a.order - b.order;
    };
  }

  function tell(request, failure, retry) {
    if (typeof request.onFailure !== 'function') return;
    try {
      request.onFailure(failure, { retry, attempt: request.attempts + 1 });
    } catch {
      // A caller's hook cannot stall the lane.
    }
  }

  function pump(lane) {
    if (lane.running) return;
    if (lane.timer !== null) {
      clearTimer(lane.timer);
      lane.timer = null;
    }
    if (!lane.queue.length) return;
    const at = now();
    lane.queue.sort(compare(lane, at));
    const first = lane.queue[0];
    const startAt = first.urgent ? lane.blockedUntil : Math.max(lane.nextAt, lane.blockedUntil);
    const wait = startAt - at;
    if (wait > MAX_BLOCK_WAIT_MS && lane.blockedError) {
      // No promise stays pending for so long, and an oversized wait never
      // turns into a busy loop.
      const failure = lane.blockedError;
      for (const request of lane.queue.splice(0)) {
        requests.delete(request.key);
        tell(request, failure, false);
        request.reject(failure);
      }
      return;
    }
    if (wait > 0) {
      lane.timer = setTimer(() => {
        lane.timer = null;
        pump(lane);
      }, wait);
      return;
    }
    lane.queue.shift();
    lane.running = true;
    lane.nextAt = at + intervalMs;
    let pending;
    try {
      pending = Promise.resolve(first.read());
    } catch (failure) {
      pending = Promise.reject(failure);
    }
    // A lane dropped while its read was with the daemon is no lane any more:
    // the read settles its caller and is not tried again.
    const dropped = () => lanes.get(lane.id) !== lane;
    const forget = () => {
      if (requests.get(first.key) === first) requests.delete(first.key);
    };
    pending.then(
      (value) => {
        forget();
        first.resolve(value);
        lane.running = false;
        pump(lane);
      },
      (failure) => {
        const rateLimited = failure !== null && typeof failure === 'object' && failure.code === 'rate_limited';
        const waitSeconds = rateLimited ? failure.wait_seconds : undefined;
        const validWait = Number.isSafeInteger(waitSeconds) && waitSeconds >= 0;
        if (rateLimited && validWait) {
          lane.blockedUntil = Math.max(lane.blockedUntil, now() + Math.max(MIN_BLOCK_MS, waitSeconds * 1000));
          lane.blockedError = failure;
        }
        const retry = rateLimited && validWait && waitSeconds <= MAX_RETRY_WAIT_SECONDS && first.attempts < maxRetries
          && !dropped();
        tell(first, failure, retry);
        if (retry) {
          first.attempts += 1;
          lane.queue.push(first);
        } else {
          forget();
          first.reject(failure);
        }
        lane.running = false;
        pump(lane);
      },
    );
  }

  function read(orvikId, resource, readFn, { priority = 0, onFailure = null, urgent = false } = {}) {
    const id = String(orvikId ?? '');
    const key = keyOf(id, resource);
    const existing = requests.get(key);
    if (existing) {
      existing.priority = Math.max(existing.priority, Number(priority) || 0);
      if (urgent && !existing.urgent) {
        existing.urgent = true;
        pump(laneFor(id));
      }
      return existing.promise;
    }
    const lane = laneFor(id);
    const request = {
      key, resource: String(resource), read: readFn, priority: Number(priority) || 0, urgent: Boolean(urgent),
      onFailure, order: sequence++, queuedAt: now(), attempts: 0,
    };
    request.promise = new Promise((resolve, reject) => {
      request.resolve = resolve;
      request.reject = reject;
    });
    requests.set(key, request);
    lane.queue.push(request);
    pump(lane);
    return request.promise;
  }

  function promote(orvikId, resource, priority = 0, { urgent = false } = {}) {
    const request = requests.get(keyOf(orvikId, resource));
    if (!request) return;
    request.priority = Math.max(request.priority, Number(priority) || 0);
    if (urgent && !request.urgent) {
      request.urgent = true;
      pump(laneFor(String(orvikId ?? '')));
    }
  }

  // Drops every read still waiting in a lane, and the lane's timer: its
  // caller gets `failure`. What the lanes knew (spacing, a rate limit's
  // block) goes with them.
  function dropQueued(failure) {
    for (const lane of lanes.values()) {
      if (lane.timer !== null) clearTimer(lane.timer);
      lane.timer = null;
      for (const request of lane.queue.splice(0)) {
        requests.delete(request.key);
        request.reject(failure);
      }
    }
    lanes.clear();
  }

  function setFocus(map) {
    if (map === null || typeof map !== 'object') {
      focus = null;
      return;
    }
    focus = new Map();
    for (const [id, contacts] of Object.entries(map)) {
      focus.set(String(id), new Set((Array.isArray(contacts) ? contacts : []).map(String)));
    }
  }

  return { read, promote, setFocus, dropQueued };
}
